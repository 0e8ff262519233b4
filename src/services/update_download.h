#pragma once
// Bringing a chosen release onto the disk in a form the update helper can
// swap in. The download streams the archive over HTTPS into the update
// folder, checking content type, size and SHA-256 on the way, and moves it
// into place only when every check passed. Staging unpacks an archive into a
// new folder beside the installation, refusing archives that are too large,
// have too many entries, hold links or names that leave the folder, and finds
// the folder inside that holds the program file.
//
// Every refusal is an UpdateError whose text is a complete Chinese sentence
// for the user.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "services/release_check.h"

namespace yh::services {

class UpdateError : public core::RuntimeError {
  public:
    using core::RuntimeError::RuntimeError;
    std::string name() const override { return "UpdateError"; }
};

inline constexpr long long MAX_EXTRACTED_BYTES = 3221225472;  // 3 GiB
inline constexpr long long MAX_ARCHIVE_ENTRIES = 100000;
inline constexpr std::size_t UPDATE_READ_BLOCK = 1048576;  // 1 MiB

inline constexpr const char* UPDATE_SHA256_MISMATCH = "更新包 SHA-256 校验失败，文件可能已损坏或被替换。";

// The Chinese sentence for a failure of the update (the network, the archive,
// the files), without the English of the library that failed: that detail
// belongs in the log. An UpdateError's own text is Chinese already and kept.
std::string update_failure_text(const std::exception& error);

// "Yanheng-updates" in the per-user temporary folder (which is created and
// checked; the update folder itself is created by the download).
std::filesystem::path update_download_dir();
// "henglan-quota-update-" + the version, every character but an ASCII letter,
// a digit, ".", "-" or "_" written "_", + ".zip".
std::string update_archive_name(std::string_view version);

// The trimmed address, or UpdateError "更新包地址必须是不带账号信息的 HTTPS 地址。".
std::string validate_https_url(std::string_view value);

inline constexpr double DEFAULT_DOWNLOAD_TIMEOUT_SECONDS = 30;

// Called with -1 once when neither the release nor the server gives the
// archive's size, else with 0 at the start and percentages (0 to 99) while
// receiving; then with 100 once the archive is in place.
using DownloadProgress = std::function<void(int percent)>;

// Downloads the release's archive into `destination_dir` (created when
// missing; a failure to create it is a core::OsError) as
// update_archive_name(version) and returns its path. Refused before any
// request: an address that is not safe https, a sha256 that is not 64 hex
// digits, a size outside 0..MAX_UPDATE_BYTES. The body arrives under
// `timeout_seconds` for each network wait (a slow but steady transfer may
// take as long as it needs), redirects only to safe https addresses; content
// type, length, received size and SHA-256 are checked, and the body goes to
// "<archive>.part", which becomes the archive only when every check passed
// and is deleted on any failure. Blocks of `block_size` bytes: progress is
// reported after each, whatever pieces the network delivers. Every failure
// is an UpdateError.
std::filesystem::path download_release(const ReleaseInfo& release, const std::filesystem::path& destination_dir,
                                       const DownloadProgress& progress = {},
                                       double timeout_seconds = DEFAULT_DOWNLOAD_TIMEOUT_SECONDS,
                                       std::size_t block_size = UPDATE_READ_BLOCK);

// Lower-case hex SHA-256 of a file read block by block; core::OsError when it
// cannot be read.
std::string sha256_file(const std::filesystem::path& path, std::size_t block_size = UPDATE_READ_BLOCK);

// The limits of staging; tests lower them to reach them with small archives.
struct StagingLimits {
    long long max_archive_bytes = MAX_UPDATE_BYTES;
    long long max_entries = MAX_ARCHIVE_ENTRIES;
    long long max_extracted_bytes = MAX_EXTRACTED_BYTES;  // bytes actually written, not the declared sizes
};

struct StagedUpdate {
    std::filesystem::path app_dir;          // the folder holding the program file: the new installation
    std::filesystem::path transaction_dir;  // ".update-staging-<hex>", removed by the caller afterwards
};

// Unpacks the archive into "<staging_parent>/.update-staging-<hex>/extracted".
// The archive's SHA-256 must equal `expected_sha256` (the file read once:
// the bytes digested are the bytes unpacked). Entry names split on "/" and
// "\"; absolute names, drive letters or any ":", ".." and empty parts are
// refused, and so are links. Files keep their Unix mode as 0755 or 0644.
// A failure removes the transaction folder and throws UpdateError.
StagedUpdate stage_update_package(const std::filesystem::path& package_path,
                                  const std::filesystem::path& staging_parent, std::string_view expected_exe_name,
                                  std::string_view expected_sha256, const StagingLimits& limits = {});

}  // namespace yh::services
