#pragma once
// Evidence lookup: a cited candidate ([R3] in an answer) must lead the user to
// the printed page it comes from. The source path and page of every candidate
// of a result are restored from the catalogue by record id, the registered
// source PDF is found on this machine without scanning the disk, and each
// cited reference states whether its file and page are available.
//
// Nothing here raises: unreadable catalogues, missing files, bad pages and
// refused paths end in a status or in an unchanged candidate.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace yh::catalogue {

using core::Json;

inline constexpr const char* EVIDENCE_LOCATED = "located";
inline constexpr const char* EVIDENCE_FILE_MISSING = "file_missing";
inline constexpr const char* EVIDENCE_PAGE_MISSING = "page_missing";
inline constexpr const char* EVIDENCE_UNREGISTERED = "unregistered";

// One cited reference and where its printed page can be found.
struct EvidenceEntry {
    std::string reference;  // upper case, such as R3
    std::string record_id;
    std::string code;
    std::string title;
    std::string source_path;  // the resolved file, else the registered path, else empty
    std::string source_name;  // the file name of source_path, or empty
    std::optional<long long> pdf_page;
    std::string status;  // one of the four EVIDENCE_* statuses
    std::string reason;
    bool located = false;

    Json to_dict() const;
};

// A positive page: an integer, a fractional number truncated, a text holding
// an integer, true as 1; absent unless greater than 0.
std::optional<long long> positive_page(const Json& value);

// The registered source PDF as an existing absolute file, or absent. Refuses
// network shares and device paths (also "//"-prefixed ones), and anything that
// is not a ".pdf". Looks only at the registered path itself and at the file
// name in "sources" beside the program, under the resources, beside the
// catalogue and one folder above it (names there match case-insensitively).
// Without `catalogue_path` the catalogue's usual location is used when it exists.
std::optional<std::filesystem::path> resolve_source_path(
    const Json& registered_path, const std::optional<std::filesystem::path>& catalogue_path = std::nullopt);

// A deep copy of the result whose `bills`, `quotas`, `links` and `guidance`
// carry the source path and page of their catalogue chunk (by `record_id`,
// then `quota_record_id`, then their own). A null or empty result is returned
// as given; an unreadable catalogue leaves the candidates unchanged.
Json hydrate_result_sources(const Json& result,
                            const std::optional<std::filesystem::path>& catalogue_path = std::nullopt);

// The evidence of one cited reference for its candidate.
EvidenceEntry reference_evidence(const Json& reference, const Json& candidate,
                                 const std::optional<std::filesystem::path>& catalogue_path = std::nullopt);

// Starts a program from an argument vector (never through a shell); true when
// it started.
using ProcessLauncher = std::function<bool(const std::vector<std::string>& argv)>;

// The default launcher: posix_spawnp of argv[0], the child reaped in the
// background.
bool launch_detached(const std::vector<std::string>& argv);

// Asks the desktop (xdg-open) to open the resolved source file at the page:
// first its file URI with "#page=" and the page when positive, then the plain
// path. True when a request was accepted; false for a path that does not
// resolve.
bool open_source_page(const Json& registered_path, const Json& page = Json(),
                      const ProcessLauncher& launcher = launch_detached);

namespace detail {
// The sorted, de-duplicated ids in batches of at most `batch_size`.
std::vector<std::vector<std::string>> id_batches(const std::vector<std::string>& ids, std::size_t batch_size = 500);
// "file://" and the percent-encoded absolute path.
std::string file_uri(const std::filesystem::path& path);
}  // namespace detail

}  // namespace yh::catalogue
