/*
 * Connects a search candidate with the page of the printed book it came from.
 * hydrate_result_sources fills in paths, pages and recorded identities from the catalogue's
 * chunks; find_source_file then looks for the PDF in fixed places and takes a file only if it
 * agrees with the recorded sizes and digests. reference_evidence turns the outcome into a status
 * and a reason for display, and open_source_file hands a file to the desktop opener. The lookup
 * works without a catalogue, with fewer folders to search. File digests are cached for the whole
 * process under a mutex.
 */
#include "catalogue/evidence.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>

#include "catalogue/source_policy.h"
#include "catalogue/store.h"
#include "core/atomic_file.h"
#include "core/digest.h"
#include "core/number_format.h"
#include "core/text.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "platform/processes.h"

namespace yh::catalogue {

namespace fs = std::filesystem;

namespace {

// Created at the first call, so it does not depend on the order in which static objects are
// initialised.
const foundation::Logger& evidence_log() {
    static const foundation::Logger log("catalogue.evidence");
    return log;
}

// The last component of a registered path, whichever slash it uses.
std::string file_name_of(std::string_view path) {
    const std::size_t cut = path.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// A file system error counts as "no file" and does not throw. Links are followed, so a link to a
// regular file passes.
bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && !ec;
}

// Bounds of the search for a bare name below the sources folders: deep
// enough for edition/discipline layouts, small enough to stay quick.
constexpr int NAME_SEARCH_DEPTH = 6;
constexpr std::size_t NAME_SEARCH_ENTRIES = 20000;

// Every file below `folder` (sub-folders included, links not followed) whose
// name is `name`, letter case ignored.
std::vector<fs::path> files_named(const fs::path& folder, const std::string& name) {
    std::vector<fs::path> found;
    std::error_code ec;
    if (!fs::is_directory(folder, ec) || ec) return found;
    const std::string wanted = core::casefold(name);
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    std::size_t seen = 0;
    // Stops at the first error of the iterator and returns what was found until then.
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        // Folders and files with other names count as well. Past the bound the result may be
        // incomplete.
        if (++seen > NAME_SEARCH_ENTRIES) break;
        // Depth 0 is the folder's own content, so entries at depth 6 are still compared, but
        // folders found there are not entered.
        if (it.depth() >= NAME_SEARCH_DEPTH) it.disable_recursion_pending();
        const fs::path candidate = it->path();
        // The name is compared first, so the file system is asked only about files with the right
        // name.
        if (core::casefold(candidate.filename().string()) == wanted && is_file(candidate)) found.push_back(candidate);
    }
    return found;
}

fs::path absolute_of(const fs::path& path) {
    // Normalising is done on the text alone, without resolving links. It gives one spelling per
    // path, which the duplicate tests in find_source_file compare.
    std::error_code ec;
    fs::path out = fs::absolute(path, ec);
    return ec ? path.lexically_normal() : out.lexically_normal();
}

// The part of a registered path that lies below a "sources" folder: a
// relative path less a leading "sources", an absolute one what follows its
// last "sources" folder (none when it has none). Empty for a path that
// climbs out with "..".
std::string below_sources(const std::string& registered) {
    // Examples: "D:\books\sources\2016\a.pdf" and "sources/2016/a.pdf" both give "2016/a.pdf".
    // find_source_file has turned away paths with ".." before it calls this.
    const std::string slashed = core::replace_all(registered, "\\", "/");
    std::vector<std::string> parts;
    for (const std::string& part : core::split(slashed, "/")) {
        if (!part.empty() && part != ".") parts.push_back(part);
    }
    // A drive letter counts as absolute although it is not so on this platform, because registered
    // paths may use that form.
    const bool absolute =
        core::starts_with(slashed, "/") ||
        (slashed.size() > 1 && slashed[1] == ':' && std::isalpha(static_cast<unsigned char>(slashed[0])) != 0);
    std::vector<std::string> rest;
    if (absolute) {
        std::size_t last = parts.size();
        for (std::size_t i = 0; i < parts.size(); ++i) {
            // Runs to the end without a break, so that the last "sources" folder wins when there
            // are several.
            if (core::casefold(parts[i]) == "sources") last = i;
        }
        if (last == parts.size()) return {};
        rest.assign(parts.begin() + static_cast<std::ptrdiff_t>(last + 1), parts.end());
    } else {
        const bool leading = !parts.empty() && core::casefold(parts.front()) == "sources";
        rest.assign(parts.begin() + (leading ? 1 : 0), parts.end());
    }
    if (rest.size() < 2) return {};  // a bare name is tried on its own
    return core::join(rest, "/");
}

bool climbs_out(const std::string& registered) {
    // Only a whole component counts, so a file name such as "a..b.pdf" is accepted.
    for (const std::string& part : core::split(core::replace_all(registered, "\\", "/"), "/")) {
        if (part == "..") return true;
    }
    return false;
}

bool has_pdf_header(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    // The marker may stand anywhere in the first 1024 bytes, as some PDF files have other bytes
    // ahead of it. A shorter file is searched as far as it goes.
    std::string head(1024, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head.find("%PDF-") != std::string::npos;
}

// Digests of files already read, by path, size and modification time: a
// book is hundreds of megabytes and is asked for again and again.
std::optional<std::string> file_digest(const fs::path& file, std::uintmax_t size) {
    static std::mutex mutex;
    static std::map<std::tuple<std::string, std::uintmax_t, long long>, std::string> digests;
    std::error_code ec;
    const auto modified = fs::last_write_time(file, ec);
    // If the time cannot be read, the stamp is 0, and path and size alone tell the entries apart.
    const long long stamp = ec ? 0 : static_cast<long long>(modified.time_since_epoch().count());
    const auto key = std::make_tuple(file.string(), size, stamp);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (const auto found = digests.find(key); found != digests.end()) return found->second;
    }
    // Hashing runs without the lock, so a large book does not hold up other lookups. Two threads
    // may hash the same file at once; they then store the same entry twice.
    std::optional<std::string> digest = core::sha256_file_hex(file.string(), true);
    // A failed read is not cached, so the next call tries again.
    if (!digest) return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex);
    digests[key] = *digest;
    return digest;
}

// What the catalogue and the owned-source registry record of one book.
struct RecordedIdentity {
    std::vector<std::uintmax_t> sizes;
    std::vector<std::string> digests;  // upper case
    bool empty() const { return sizes.empty() && digests.empty(); }
};

void record_identity(RecordedIdentity& identity, const Json& holder, std::string_view size_key,
                     std::string_view digest_key) {
    // A missing, unreadable or negative size is not recorded and so does not restrict the choice
    // of file.
    if (const std::optional<long long> size = core::to_opt_int(core::get(holder, size_key)); size && *size >= 0) {
        identity.sizes.push_back(static_cast<std::uintmax_t>(*size));
    }
    const std::string digest = core::to_upper(core::strip(core::get_text(holder, digest_key)));
    if (!digest.empty()) identity.digests.push_back(digest);
}

RecordedIdentity recorded_identity(const Json& candidate, const std::string& registered) {
    RecordedIdentity identity;
    // The candidate's own record comes first, and matching registry entries are added to it. They
    // do not replace it, and refusal_of asks a file to agree with them all.
    record_identity(identity, candidate, "source_size", "source_sha256");
    const fs::path registry = source_registry_path();
    if (!is_file(registry)) return identity;
    try {
        core::ParseOptions options;
        options.allow_bom = true;
        const Json parsed = core::parse_json(core::read_file(registry, core::READ_FILE_LIMIT), options);
        const std::string wanted = normalize_source_path(registered);
        for (const Json& source : core::get_list(parsed, "sources")) {
            if (!source.is_object()) continue;
            for (const char* key : {"source_path", "local_relative_path"}) {
                // The test for an empty `wanted` keeps an entry without a path from matching a
                // path that normalises to nothing.
                if (normalize_source_path(core::get_text(source, key)) == wanted && !wanted.empty()) {
                    record_identity(identity, source, "size", "sha256");
                    // One matching key is enough; going on would record the same source twice when
                    // both paths match.
                    break;
                }
            }
        }
    } catch (const std::exception& e) {
        // An unreadable registry records nothing; the dialog then says so.
        evidence_log().warning(std::string("source registry not read: ") + e.what());
    }
    return identity;
}

// Why `file` is not the book, or empty when it may be taken.
std::string refusal_of(const fs::path& file, const RecordedIdentity& identity) {
    // The tests run from cheap to dear: header, size, then the digest, which reads the whole file
    // and is skipped when none is recorded. With an empty identity any file with a PDF header is
    // taken, and find_source_file reports it as not checked.
    if (!has_pdf_header(file)) return "这个文件不是 PDF";
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec) return "这个文件无法读取";
    for (const std::uintmax_t expected : identity.sizes) {
        // Every recorded size must match, so records that contradict each other rule out any file.
        if (expected != size) return "文件大小与登记的原书不同";
    }
    if (!identity.digests.empty()) {
        const std::optional<std::string> digest = file_digest(file, size);
        if (!digest) return "这个文件无法读取";
        for (const std::string& expected : identity.digests) {
            if (expected != *digest) return "文件内容摘要与登记的原书不同";
        }
    }
    return {};
}

// The catalogue file when one is known: the given path, else the usual
// location when a catalogue exists there.
std::optional<fs::path> known_catalogue(const std::optional<fs::path>& catalogue_path) {
    // A given path is returned without a look at the disk; callers that open it test for the file
    // themselves.
    if (catalogue_path) return catalogue_path;
    try {
        return foundation::database_path();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string id_text(const Json& value) {
    if (value.is_null()) return "";
    return core::as_text(value);
}

// What one chunk row tells about its book. Path and page keep their database values, so a null
// stays distinguishable until first_truthy skips it.
struct ChunkSource {
    Json source_path;
    Json pdf_page;
    Json metadata;  // the chunk's metadata map, when the catalogue has one
};

std::map<std::string, ChunkSource> read_chunk_sources(const std::vector<std::string>& ids,
                                                      const std::optional<fs::path>& catalogue_path) {
    std::map<std::string, ChunkSource> rows;
    if (ids.empty()) return rows;
    const std::optional<fs::path> catalogue = known_catalogue(catalogue_path);
    // Without a catalogue file the result is empty, and the candidates keep the sources they came
    // with.
    if (!catalogue || !is_file(*catalogue)) return rows;
    try {
        Connection connection = open_readonly(*catalogue);
        // The metadata may record the book's size and digest; a catalogue
        // without the column still gives path and page.
        bool with_metadata = true;
        try {
            // Preparing fails when the column does not exist, so this tests the schema without
            // reading a row.
            connection.prepare("SELECT metadata_json FROM chunks LIMIT 0");
        } catch (const std::exception&) {
            with_metadata = false;
        }
        // Batches keep the number of bound values in one statement limited, as SQLite allows only
        // so many.
        for (const std::vector<std::string>& batch : detail::id_batches(ids)) {
            std::string sql = with_metadata ? "SELECT chunk_id, source_path, pdf_page, metadata_json FROM chunks"
                                            : "SELECT chunk_id, source_path, pdf_page FROM chunks";
            sql += " WHERE chunk_id IN (";
            // Three ids give "?,?,?". The ids are bound and not pasted into the SQL, so quotes in
            // them do no harm.
            for (std::size_t i = 0; i < batch.size(); ++i) sql += i == 0 ? "?" : ",?";
            sql += ")";
            Statement statement = connection.prepare(sql);
            for (std::size_t i = 0; i < batch.size(); ++i) statement.bind(static_cast<int>(i + 1), batch[i]);
            while (statement.step()) {
                Json metadata = Json::object();
                if (with_metadata) {
                    try {
                        metadata = core::parse_json(statement.text(3));
                    } catch (const std::exception&) {
                        // Malformed metadata costs this row only its size and digest; path and
                        // page are still used.
                        metadata = Json::object();
                    }
                }
                rows[statement.text(0)] = ChunkSource{statement.value(1), statement.value(2), std::move(metadata)};
            }
        }
    } catch (const std::exception& e) {
        // The copy is still returned, with the candidates' own sources.
        evidence_log().warning(std::string("source lookup failed: ") + e.what());
        // Rows from earlier batches are dropped too, so a failed lookup does not leave some
        // candidates filled and others not.
        rows.clear();
    }
    return rows;
}

// Returns a reference to the value itself or to a shared null, so the values must outlive its use.
// Null pointers, empty text and zero are passed over.
const Json& first_truthy(std::initializer_list<const Json*> values) {
    for (const Json* value : values) {
        if (value != nullptr && core::truthy(*value)) return *value;
    }
    return core::json_null();
}

}  // namespace

Json EvidenceEntry::to_dict() const {
    Json out = Json::object();
    out["reference"] = reference;
    out["record_id"] = record_id;
    out["code"] = code;
    out["title"] = title;
    out["source_path"] = source_path;
    out["source_name"] = source_name;
    // A missing page is written as null, not as 0, so the key is present in either case.
    out["pdf_page"] = pdf_page ? Json(*pdf_page) : Json();
    out["status"] = status;
    out["reason"] = reason;
    out["located"] = located;
    out["identity"] = identity;
    return out;
}

std::optional<long long> positive_page(const Json& value) {
    std::optional<long long> page;
    if (value.is_number_float()) {
        // A fractional page is truncated, as a whole-number conversion does.
        const double x = core::to_real(value);
        // The bound lies below the largest long long, about 9.22e18, because converting a larger
        // double is undefined. 12.7 gives 12, while 0.5 gives 0 and so counts as no page.
        if (std::isfinite(x) && std::fabs(x) < 9.0e18) page = static_cast<long long>(std::trunc(x));
    } else {
        page = core::to_opt_int(value);
    }
    if (page && *page > 0) return page;
    return std::nullopt;
}

// Describes the search itself. The accepted file is not among the keys; `match` tells how it was
// found.
Json SourceLookup::to_dict() const {
    const auto texts = [](const std::vector<fs::path>& paths) {
        Json out = Json::array();
        for (const fs::path& path : paths) out.push_back(path.string());
        return out;
    };
    Json out = Json::object();
    out["match"] = match;
    out["identity_checked"] = identity_checked;
    out["looked_for"] = texts(looked_for);
    out["name_folders"] = texts(name_folders);
    out["suggested"] = suggested ? Json(suggested->string()) : Json();
    out["refusal"] = refusal;
    out["refused"] = refused ? Json(refused->string()) : Json();
    return out;
}

// Tries the registered path as given, then its part below each sources folder, and last the bare
// name. The first file that passes refusal_of ends the search; an empty `file` in the result means
// that none did.
SourceLookup find_source_file(const Json& candidate, const std::optional<fs::path>& catalogue_path) {
    SourceLookup lookup;
    const std::string registered = core::strip(id_text(core::get(candidate, "source_path")));
    if (registered.empty()) return lookup;
    // Network shares and device paths are never touched; on this platform a
    // "//" prefix reads the same way.
    const std::string windows_form = core::replace_all(registered, "/", "\\");
    // Slashes were turned round first, so "//server/a.pdf" and "\\server\a.pdf" are both caught.
    // This must stay ahead of any file access below.
    if (core::starts_with(windows_form, "\\\\") || core::starts_with(windows_form, "\\?\\") ||
        core::starts_with(windows_form, "\\.\\") || climbs_out(registered)) {
        return lookup;
    }
    const std::string name = file_name_of(registered);
    const std::string folded_name = core::casefold(name);
    // The length test refuses a name that is only ".pdf".
    if (folded_name.size() <= 4 || !core::ends_with(folded_name, ".pdf")) return lookup;

    const RecordedIdentity identity = recorded_identity(candidate, registered);
    // Takes `file` when it is the book; else remembers the first refusal.
    const auto take = [&](const fs::path& file, const char* match) {
        const std::string refusal = refusal_of(file, identity);
        if (refusal.empty()) {
            lookup.file = absolute_of(file);
            lookup.match = match;
            lookup.identity_checked = !identity.empty();
            return true;
        }
        // Only the first refusal is kept. It belongs to the most exact place tried, which says
        // more than a later one found by name.
        if (lookup.refusal.empty()) {
            lookup.refusal = refusal;
            lookup.refused = absolute_of(file);
        }
        return false;
    };

    // Backslashes become slashes so that the path has folders on this platform. A relative path is
    // tried against the current directory.
    const fs::path as_given = core::replace_all(registered, "\\", "/");
    lookup.looked_for.push_back(absolute_of(as_given));
    if (is_file(as_given) && take(as_given, "path")) return lookup;

    std::vector<fs::path> folders;
    const auto add_folder = [&folders](const fs::path& folder) {
        const fs::path normal = absolute_of(folder);
        // Folders may coincide, for example when the catalogue lies in the writable folder; a
        // repeated one would be searched twice.
        if (std::find(folders.begin(), folders.end(), normal) == folders.end()) folders.push_back(normal);
    };
    // The order of these calls is the order of the search.
    add_folder(foundation::writable_path({"sources"}));
    add_folder(foundation::resource_path({"sources"}));
    std::optional<fs::path> beside_catalogue;
    if (const std::optional<fs::path> catalogue = known_catalogue(catalogue_path)) {
        const fs::path folder = absolute_of(*catalogue).parent_path();
        beside_catalogue = folder / "sources";
        add_folder(folder / "sources");
        // For "/data/db/c.sqlite" the two folders are "/data/db/sources" and "/data/sources".
        add_folder(folder.parent_path() / "sources");
    }
    const std::string nested = below_sources(registered);
    const fs::path relative = nested.empty() ? fs::path(name) : fs::path(nested);
    // The place to name to a user who wants to add the book, preferably beside the catalogue.
    // `folders` has at least one entry here, so front() is valid.
    lookup.suggested = absolute_of((beside_catalogue ? *beside_catalogue : folders.front()) / relative);
    if (!nested.empty()) {
        for (const fs::path& folder : folders) {
            const fs::path path = folder / relative;
            lookup.looked_for.push_back(path);
            // A file that is refused here does not end the search; the next folder may hold the
            // right one.
            if (is_file(path) && take(path, "path")) return lookup;
        }
    }

    // The bare name only where it names one file.
    std::vector<fs::path> named;
    for (const fs::path& folder : folders) {
        lookup.name_folders.push_back(folder);
        for (const fs::path& file : files_named(folder, name)) {
            const fs::path normal = absolute_of(file);
            // A folder may lie inside another, so one file can turn up twice; counted twice, it
            // would look ambiguous.
            if (std::find(named.begin(), named.end(), normal) == named.end()) named.push_back(normal);
        }
    }
    if (named.size() == 1) {
        // The result can be ignored because nothing is left to try: take has already stored either
        // the file or the refusal.
        take(named.front(), "name");
    } else if (named.size() > 1 && lookup.refusal.empty()) {
        lookup.refusal =
            "sources 文件夹里有 " + std::to_string(named.size()) + " 个名为 " + name + " 的文件，无法判断哪一本是原书";
    }
    return lookup;
}

std::optional<fs::path> resolve_source_path(const Json& registered_path,
                                            const std::optional<fs::path>& catalogue_path) {
    // The made-up candidate has only a path, so a size or digest to compare can come from the
    // source registry alone.
    return find_source_file(Json{{"source_path", registered_path}}, catalogue_path).file;
}

Json hydrate_result_sources(const Json& result, const std::optional<fs::path>& catalogue_path) {
    if (!core::truthy(result)) return result;
    Json copy = result;
    if (!copy.is_object()) return copy;
    static constexpr std::array<const char*, 4> GROUPS = {"bills", "quotas", "links", "guidance"};

    // The ids of all groups are collected first, so the catalogue is opened once for the whole
    // result and not for each candidate.
    std::vector<std::string> ids;
    for (const char* group : GROUPS) {
        for (const Json& candidate : core::get_list(copy, group)) {
            if (!candidate.is_object()) continue;
            for (const char* key : {"record_id", "quota_record_id"}) {
                std::string id = id_text(core::get(candidate, key));
                if (!id.empty()) ids.push_back(std::move(id));
            }
        }
    }
    const std::map<std::string, ChunkSource> rows = read_chunk_sources(ids, catalogue_path);
    // The returned pointers refer into `rows`, which must not change while they are in use.
    const auto chunk_of = [&rows](const Json& candidate, const char* key) -> const ChunkSource* {
        const std::string id = id_text(core::get(candidate, key));
        if (id.empty()) return nullptr;
        const auto it = rows.find(id);
        return it == rows.end() ? nullptr : &it->second;
    };

    for (const char* group : GROUPS) {
        if (!copy.contains(group) || !copy[group].is_array()) continue;
        for (Json& candidate : copy[group]) {
            if (!candidate.is_object()) continue;
            const ChunkSource* own = chunk_of(candidate, "record_id");
            const ChunkSource* quota = chunk_of(candidate, "quota_record_id");
            // The candidate's own chunk comes first, then its quota's chunk, then what the
            // candidate already held. The value is copied because it may lie inside the candidate,
            // which is changed below.
            const Json source = first_truthy({own ? &own->source_path : nullptr, quota ? &quota->source_path : nullptr,
                                              &core::get(candidate, "source_path")});
            // Chosen apart from the path: if the own chunk has a path but no page, the page comes
            // from the quota's chunk.
            const Json page = first_truthy({own ? &own->pdf_page : nullptr, quota ? &quota->pdf_page : nullptr,
                                            &core::get(candidate, "pdf_page")});
            const std::string source_text = id_text(source);
            if (!source_text.empty()) candidate["source_path"] = source_text;
            // What the catalogue records of the book itself, from the chunk
            // the source came from.
            const ChunkSource* origin = own && core::truthy(own->source_path)       ? own
                                        : quota && core::truthy(quota->source_path) ? quota
                                                                                    : nullptr;
            if (origin != nullptr && origin->metadata.is_object()) {
                for (const char* key : {"source_size", "source_sha256"}) {
                    const Json& value = core::get(origin->metadata, key);
                    if (core::truthy(value)) candidate[key] = value;
                }
            }
            // With no positive page the candidate's existing value stays as it was.
            if (const std::optional<long long> positive = positive_page(page)) candidate["pdf_page"] = *positive;
        }
    }
    return copy;
}

EvidenceEntry reference_evidence(const Json& reference, const Json& candidate,
                                 const std::optional<fs::path>& catalogue_path, SourceLookup* lookup_out) {
    EvidenceEntry entry;
    entry.reference = core::to_upper(id_text(reference));
    entry.record_id = id_text(core::get(candidate, "record_id"));
    entry.code = id_text(core::get(candidate, "code"));
    entry.title = id_text(core::get(candidate, "title"));

    const std::string registered = core::strip(id_text(core::get(candidate, "source_path")));
    const std::optional<long long> page = positive_page(core::get(candidate, "pdf_page"));
    // Without a registered path there is nothing to look for, and an empty lookup stands in.
    SourceLookup lookup = registered.empty() ? SourceLookup{} : find_source_file(candidate, catalogue_path);
    const std::optional<fs::path>& file = lookup.file;

    // File and page together decide the status. A path with neither a usable file nor a page ends
    // in the last branch, like a candidate without any source.
    if (file && page) {
        entry.status = EVIDENCE_LOCATED;
        entry.reason = "已定位到原书第 " + core::int_text(*page) + " 页";
    } else if (!registered.empty() && page && !file) {
        entry.status = EVIDENCE_FILE_MISSING;
        entry.reason = "页码已登记，但来源文件未安装";
    } else if (file && !page) {
        entry.status = EVIDENCE_PAGE_MISSING;
        entry.reason = "已找到来源文件，但原书页码待补";
    } else {
        entry.status = EVIDENCE_UNREGISTERED;
        entry.reason = "原书文件和页码尚未挂载";
    }
    // The path of the file found replaces the registered one, so the name shown is that of the
    // actual file.
    entry.source_path = file ? file->string() : registered;
    entry.source_name = entry.source_path.empty() ? "" : file_name_of(entry.source_path);
    entry.pdf_page = page;
    entry.located = entry.status == EVIDENCE_LOCATED;
    // "unverified" means that no size or digest was on record to compare. Without a file the field
    // keeps its default.
    if (file) entry.identity = lookup.identity_checked ? "verified" : "unverified";
    // `file` refers into `lookup`, so the move has to come after its last use.
    if (lookup_out != nullptr) *lookup_out = std::move(lookup);
    return entry;
}

bool launch_detached(const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    std::vector<std::string> args = argv;
    std::vector<char*> pointers;
    // posix_spawnp wants writable strings and a null pointer at the end. The pointers lead into
    // `args`, which must not change before the call.
    for (std::string& arg : args) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    // The opener gets our environment without the AI keys.
    std::vector<std::string> environment = platform::child_environment();
    std::vector<char*> variables;
    for (std::string& entry : environment) variables.push_back(entry.data());
    variables.push_back(nullptr);
    pid_t pid = 0;
    // The program is looked up on PATH. True means only that it started; its exit status is not
    // reported.
    if (posix_spawnp(&pid, pointers[0], nullptr, nullptr, pointers.data(), variables.data()) != 0) return false;
    // The desktop opener may outlive this call; reap it in the background so
    // no zombie is left behind.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return true;
}

bool open_source_file(const fs::path& file, const Json& page, const ProcessLauncher& launcher) {
    // An empty launcher would throw when called.
    if (!launcher) return false;
    std::string uri = detail::file_uri(file);
    if (const std::optional<long long> positive = positive_page(page)) uri += "#page=" + core::int_text(*positive);
    // The plain path is tried only when the launcher reports failure for the address with the
    // page; the page is then lost.
    if (launcher({"xdg-open", uri})) return true;
    return launcher({"xdg-open", file.string()});
}

bool open_source_page(const Json& registered_path, const Json& page, const ProcessLauncher& launcher) {
    const std::optional<fs::path> file = resolve_source_path(registered_path);
    // Without an accepted file the launcher is not called.
    if (!file) return false;
    return open_source_file(*file, page, launcher);
}

namespace detail {

std::vector<std::vector<std::string>> id_batches(const std::vector<std::string>& ids, std::size_t batch_size) {
    // Sorting brings equal ids together so that unique can drop them: "b", "a", "b" with a batch
    // size of 1 gives "a" and "b". No ids give no batches.
    std::vector<std::string> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::vector<std::vector<std::string>> batches;
    // A step of 0 would keep the loop below from ever advancing.
    if (batch_size == 0) batch_size = 1;
    for (std::size_t start = 0; start < sorted.size(); start += batch_size) {
        const std::size_t end = std::min(sorted.size(), start + batch_size);
        batches.emplace_back(sorted.begin() + static_cast<std::ptrdiff_t>(start),
                             sorted.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return batches;
}

std::string file_uri(const fs::path& path) { return "file://" + core::percent_encode_path(path.string()); }

}  // namespace detail

}  // namespace yh::catalogue
