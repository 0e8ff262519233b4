// Staging: the downloaded archive, unpacked safely beside the installation.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "core/posix_file.h"
#include "core/text.h"
#include "core/uuid.h"
#include "foundation/logging.h"
#include "services/update_download.h"
#include "services/update_download_detail.h"

namespace yh::services {

namespace fs = std::filesystem;

namespace {

constexpr const char* OUT_OF_BOUNDS = "更新包包含越界路径，已拒绝安装。";
constexpr const char* OVER_LIMIT = "更新包解压后的大小或文件数量超限。";
// The file type fills the top four bits of a 16-bit Unix mode: 0xA1FF, a link with mode 0777,
// masks to 0xA000, while a regular file gives 0x8000.
constexpr zip_uint32_t UNIX_TYPE_MASK = 0xF000;
constexpr zip_uint32_t UNIX_SYMLINK = 0xA000;

// A failure of the archive library or the file system while unpacking.
class ExtractFailure : public core::Error {
  public:
    using core::Error::Error;
};

// "更新包解压失败：" and why in Chinese; the library's own words go to the
// update log.
UpdateError unpack_failure(const std::exception& error) {
    foundation::Logger("update").warning(std::string("unpacking failed: ") + error.what());
    std::string reason;
    // Only the archive library's failures and a folder name already taken arrive as
    // ExtractFailure; file system errors get their sentence from update_failure_text.
    if (dynamic_cast<const ExtractFailure*>(&error) != nullptr) {
        reason = "更新包不是有效的压缩文件或已损坏，请重新下载更新。";
    } else {
        reason = update_failure_text(error);
        // That text can bring a beginning of its own, which would stand in the middle of the
        // sentence built below. The length is in bytes, as erase needs for UTF-8.
        if (core::starts_with(reason, "更新失败：")) reason.erase(0, std::string_view("更新失败：").size());
    }
    return UpdateError("更新包解压失败：" + reason);
}

// The archive is only read, so it is closed by discarding, which never writes back to the file.
struct ZipDiscard {
    void operator()(zip_t* z) const { zip_discard(z); }
};
using Zip = std::unique_ptr<zip_t, ZipDiscard>;

struct ZipFileClose {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

struct Entry {
    zip_uint64_t index = 0;
    // Can be empty: the name "./" leaves no parts and means the destination folder itself.
    std::vector<std::string> parts;  // relative path, "." parts dropped
    bool directory = false;
    int mode = 0644;
};

// The entry's relative path, or absent when the name leaves the folder: an
// absolute name, a drive letter or any ":", a ".." part or an empty part.
std::optional<std::vector<std::string>> entry_parts(std::string_view name, bool& directory) {
    // One trailing separator marks a folder and is taken off so that it does not count as an empty
    // part: "app/lib/" gives "app" and "lib". "app//" still ends in a separator afterwards and is
    // refused, and "/" alone becomes empty and is refused too.
    directory = !name.empty() && (name.back() == '/' || name.back() == '\\');
    if (directory) name.remove_suffix(1);
    if (name.empty() || name.find(':') != std::string_view::npos) return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = name.find_first_of("/\\", start);
        // A leading separator makes the first part empty, which is how "/etc/x" is refused;
        // "a/./b" passes as "a" and "b".
        const std::string_view part = name.substr(start, end == std::string_view::npos ? end : end - start);
        if (part.empty() || part == "..") return std::nullopt;
        if (part != ".") parts.emplace_back(part);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

fs::path joined(const fs::path& root, const std::vector<std::string>& parts) {
    fs::path p = root;
    for (const auto& part : parts) p /= part;
    return p;
}

// Checks every entry; nothing is written unless all of them pass.
std::vector<Entry> check_entries(zip_t* archive, const fs::path& destination, const StagingLimits& limits) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0) throw ExtractFailure(zip_error_strerror(zip_get_error(archive)));
    if (count > limits.max_entries) throw UpdateError(OVER_LIMIT);
    long long declared = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0)
            throw ExtractFailure(zip_error_strerror(zip_get_error(archive)));
        // An entry without a recorded size adds nothing here; write_entry still counts its bytes.
        if ((st.valid & ZIP_STAT_SIZE) != 0) {
            // A size above the limit counts as the limit plus one. The cast then cannot turn
            // negative, and the sum, at most the limit before each addition, cannot overflow. The
            // limit itself must not be negative.
            const long long size = st.size > static_cast<zip_uint64_t>(limits.max_extracted_bytes)
                                       ? limits.max_extracted_bytes + 1
                                       : static_cast<long long>(st.size);
            declared += size;
            if (declared > limits.max_extracted_bytes) throw UpdateError(OVER_LIMIT);
        }
    }

    const fs::path root = fs::weakly_canonical(destination);
    std::vector<Entry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    for (zip_int64_t i = 0; i < count; ++i) {
        Entry entry;
        entry.index = static_cast<zip_uint64_t>(i);
        // The library guesses the name's encoding and hands it back as UTF-8. The pointer stays
        // the archive's own; entry_parts copies the parts out of it.
        const char* name = zip_get_name(archive, entry.index, ZIP_FL_ENC_GUESS);
        if (name == nullptr) throw ExtractFailure(zip_error_strerror(zip_get_error(archive)));
        auto parts = entry_parts(name, entry.directory);
        if (!parts) throw UpdateError(OUT_OF_BOUNDS);
        entry.parts = std::move(*parts);

        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive, entry.index, 0, &opsys, &attributes) != 0)
            throw ExtractFailure(zip_error_strerror(zip_get_error(archive)));
        // The upper 16 bits carry the Unix mode. The link test below applies whatever system the
        // entry claims to come from, while the execute bits count only for a Unix entry.
        const zip_uint32_t unix_mode = attributes >> 16;
        if ((unix_mode & UNIX_TYPE_MASK) == UNIX_SYMLINK) throw UpdateError("更新包包含不受支持的符号链接。");
        // One execute bit for anyone is enough for 0755: mode 0100744 becomes 0755 and 0100600
        // becomes 0644. Set-user-ID and the other special bits are dropped.
        entry.mode = (opsys == ZIP_OPSYS_UNIX && (unix_mode & 0111) != 0) ? 0755 : 0644;

        // entry_parts judged the name alone; this compares the path as the file system resolves
        // it.
        if (!detail::is_within(root, fs::weakly_canonical(joined(destination, entry.parts))))
            throw UpdateError(OUT_OF_BOUNDS);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Writes one file entry, counting the bytes actually written against the
// limit: the sizes an archive declares can lie.
void write_entry(zip_t* archive, const Entry& entry, const fs::path& target, long long& written,
                 const StagingLimits& limits, std::vector<char>& block) {
    std::unique_ptr<zip_file_t, ZipFileClose> file(zip_fopen_index(archive, entry.index, 0));
    if (!file) throw ExtractFailure(zip_error_strerror(zip_get_error(archive)));
    // The file stays private to the user until its content is complete. When two entries share a
    // name, the later one overwrites the earlier, and the bytes of both count against the limit.
    core::Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) core::throw_os_error(errno, target);
    for (;;) {
        const zip_int64_t n = zip_fread(file.get(), block.data(), block.size());
        if (n < 0) throw ExtractFailure(zip_file_strerror(file.get()));
        if (n == 0) break;
        written += n;
        // Tested before the block is written, so no more than the limit reaches the disk.
        if (written > limits.max_extracted_bytes) throw UpdateError(OVER_LIMIT);
        core::write_all(out.get(), std::string_view(block.data(), static_cast<std::size_t>(n)), target);
    }
    // fchmod sets the exact mode, which the umask would otherwise narrow. The result of close
    // counts as well, since a write error may show only there.
    if (::fchmod(out.get(), static_cast<mode_t>(entry.mode)) != 0 || out.close() != 0)
        core::throw_os_error(errno, target);
}

void safe_extract(zip_t* archive, const fs::path& destination, const StagingLimits& limits) {
    const std::vector<Entry> entries = check_entries(archive, destination, limits);
    // One total for the whole archive, passed by reference through each write_entry call.
    long long written = 0;
    std::vector<char> block(UPDATE_READ_BLOCK);
    for (const Entry& entry : entries) {
        const fs::path target = joined(destination, entry.parts);
        if (entry.directory) {
            fs::create_directories(target);
            continue;
        }
        // An archive may list a file before its folder, or have no entry for the folder at all.
        fs::create_directories(target.parent_path());
        write_entry(archive, entry, target, written, limits, block);
    }
}

// Looks at the top of the archive first, then one level down: "app/<program>" is found,
// "a/b/<program>" is not. Two matching folders are refused because nothing tells which one to
// install.
fs::path find_app_dir(const fs::path& extracted, std::string_view exe_name) {
    if (detail::holds_program(extracted, exe_name)) return extracted;
    std::optional<fs::path> found;
    for (const auto& item : fs::directory_iterator(extracted)) {
        if (!item.is_directory() || item.is_symlink() || !detail::holds_program(item.path(), exe_name)) continue;
        if (found) throw UpdateError("更新包结构无效，未找到唯一的主程序。");
        found = item.path();
    }
    if (!found) throw UpdateError("更新包结构无效，未找到唯一的主程序。");
    return *found;
}

}  // namespace

StagedUpdate stage_update_package(const fs::path& package_path, const fs::path& staging_parent,
                                  std::string_view expected_exe_name, std::string_view expected_sha256,
                                  const StagingLimits& limits) {
    constexpr const char* MISSING = "更新包不存在或大小超限。";
    // One open file serves the digest and the unpacking, so the bytes that
    // were checked are the bytes that are installed.
    core::Fd fd(::open(package_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw UpdateError(MISSING);
    struct stat st {};
    // Examines the open file, not the path again, and refuses an oversized one before any of it is
    // read.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limits.max_archive_bytes)
        throw UpdateError(MISSING);
    std::string digest;
    try {
        digest = detail::sha256_fd(fd.get(), package_path, UPDATE_READ_BLOCK);
    } catch (const core::OsError& e) {
        throw unpack_failure(e);
    }
    // The digest is lower-case hex, so the expected value is trimmed and lowered to match; an
    // empty one never matches.
    if (digest != core::ascii_lower(core::strip(expected_sha256))) throw UpdateError(UPDATE_SHA256_MISMATCH);

    const fs::path transaction = staging_parent / (".update-staging-" + core::uuid4_hex());
    const fs::path extracted = transaction / "extracted";
    try {
        fs::create_directories(staging_parent);
        // A new name every time: a folder that exists already is not ours to remove.
        if (!fs::create_directory(transaction)) throw ExtractFailure("exists: " + transaction.string());
    } catch (const std::exception& e) {
        throw unpack_failure(e);
    }
    // From here on the transaction folder is this call's own, so both handlers below delete it.
    try {
        if (!fs::create_directory(extracted)) throw ExtractFailure("exists: " + extracted.string());
        // Computing the digest left the position at the end of the file, and a duplicated
        // descriptor shares that position.
        if (::lseek(fd.get(), 0, SEEK_SET) != 0) core::throw_os_error(errno, package_path);
        // The library takes over the descriptor it is given once opening succeeds, so it gets a
        // duplicate and fd keeps its own. When opening fails, the duplicate is still ours to
        // close.
        const int zip_fd = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
        if (zip_fd < 0) core::throw_os_error(errno, package_path);
        int error_code = 0;
        Zip archive(zip_fdopen(zip_fd, 0, &error_code));
        if (!archive) {
            ::close(zip_fd);
            zip_error_t error;
            zip_error_init_with_code(&error, error_code);
            // Copied, because the text belongs to the error object released on the next line.
            const std::string text = zip_error_strerror(&error);
            zip_error_fini(&error);
            throw ExtractFailure(text);
        }
        safe_extract(archive.get(), extracted, limits);
        return {find_app_dir(extracted, expected_exe_name), transaction};
    } catch (const UpdateError&) {
        // The error code keeps a failed removal from replacing the error being reported. This
        // handler must come before the general one, which would wrap a finished sentence in a
        // second one.
        std::error_code ec;
        fs::remove_all(transaction, ec);
        throw;
    } catch (const std::exception& e) {
        std::error_code ec;
        fs::remove_all(transaction, ec);
        throw unpack_failure(e);
    }
}

}  // namespace yh::services
