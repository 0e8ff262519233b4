#pragma once
// Evidence lookup: a cited candidate ([R3] in an answer) must lead the user to
// the printed page it comes from. The source path and page of every candidate
// of a result are restored from the catalogue by record id, the registered
// source PDF is found on this machine in the "sources" folders only (never
// anywhere else on the disk), and each cited reference states whether its
// file and page are available.
//
// Book file names repeat across editions and disciplines, so a file is taken
// for the book only where its place or its name leaves no doubt: the
// registered path below a "sources" folder, else the bare name when exactly
// one file of that name lies in the sources folders. A file that is no PDF,
// or whose size or SHA-256 differs from what the catalogue (the candidate's
// `source_size`, `source_sha256`) or the owned-source registry (`size`,
// `sha256` of its entry) records, is not the book.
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
    // How a found file was taken for the book: "verified" (its recorded size
    // or digest matched) or "unverified" (nothing records the book's
    // identity); empty when no file was taken.
    std::string identity;

    Json to_dict() const;
};

// What the lookup of one registered source PDF came to.
struct SourceLookup {
    std::optional<std::filesystem::path> file;        // the book, absolute
    std::string match;                                // "path" or "name": how `file` was found
    bool identity_checked = false;                    // a recorded size or digest matched
    std::vector<std::filesystem::path> looked_for;    // the exact paths tested, in order
    std::vector<std::filesystem::path> name_folders;  // folders searched (with sub-folders) for the bare name
    std::optional<std::filesystem::path> suggested;   // where the book belongs: beside the catalogue
    std::string refusal;                              // why a file found is not the book (Chinese); else empty
    std::optional<std::filesystem::path> refused;     // that file

    // The lookup as the evidence dialog reads it: `match`,
    // `identity_checked`, `looked_for`, `name_folders`, `suggested`,
    // `refusal`, `refused` (paths as text).
    Json to_dict() const;
};

// Looks for the registered source PDF of `candidate` (its `source_path`,
// checked against its own `source_size` / `source_sha256` and the registry).
// Refuses network shares and device paths (also "//"-prefixed ones), a path
// with a ".." component, and anything that is not a ".pdf". Tests, in order:
// the registered path itself; the registered path (less a leading "sources"
// folder, or for an absolute path what follows its last "sources" folder)
// below "sources" beside the program, under the resources, beside the
// catalogue and one folder above it; then the bare name, letter case
// ignored, in those folders and their sub-folders, taken only when exactly
// one such file exists. Without `catalogue_path` the catalogue's usual
// location is used when it exists.
SourceLookup find_source_file(const Json& candidate,
                              const std::optional<std::filesystem::path>& catalogue_path = std::nullopt);

// A positive page: an integer, a fractional number truncated, a text holding
// an integer, true as 1; absent unless greater than 0.
std::optional<long long> positive_page(const Json& value);

// The registered source PDF as an existing absolute file taken for the book
// (find_source_file of a candidate with only that path), or absent.
std::optional<std::filesystem::path> resolve_source_path(
    const Json& registered_path, const std::optional<std::filesystem::path>& catalogue_path = std::nullopt);

// A deep copy of the result whose `bills`, `quotas`, `links` and `guidance`
// carry the source path and page of their catalogue chunk (by `record_id`,
// then `quota_record_id`, then their own). A null or empty result is returned
// as given; an unreadable catalogue leaves the candidates unchanged.
Json hydrate_result_sources(const Json& result,
                            const std::optional<std::filesystem::path>& catalogue_path = std::nullopt);

// The evidence of one cited reference for its candidate; `lookup`, when
// given, receives what the file lookup came to.
EvidenceEntry reference_evidence(const Json& reference, const Json& candidate,
                                 const std::optional<std::filesystem::path>& catalogue_path = std::nullopt,
                                 SourceLookup* lookup = nullptr);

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
// The same for a file already found.
bool open_source_file(const std::filesystem::path& file, const Json& page = Json(),
                      const ProcessLauncher& launcher = launch_detached);

namespace detail {
// The sorted, de-duplicated ids in batches of at most `batch_size`.
std::vector<std::vector<std::string>> id_batches(const std::vector<std::string>& ids, std::size_t batch_size = 500);
// "file://" and the percent-encoded absolute path.
std::string file_uri(const std::filesystem::path& path);
}  // namespace detail

}  // namespace yh::catalogue
