#include "catalogue/evidence.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <system_error>
#include <thread>

#include "catalogue/store.h"
#include "core/number_format.h"
#include "core/text.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "platform/processes.h"

namespace yh::catalogue {

namespace fs = std::filesystem;

namespace {

const foundation::Logger& evidence_log() {
    static const foundation::Logger log("catalogue.evidence");
    return log;
}

// The last component of a registered path, whichever slash it uses.
std::string file_name_of(std::string_view path) {
    const std::size_t cut = path.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && !ec;
}

// The entry of `folder` named `name`, letter case ignored (an exact name is
// tried first so the common case lists nothing).
std::optional<fs::path> find_in_folder(const fs::path& folder, const std::string& name) {
    if (name.empty()) return std::nullopt;
    if (is_file(folder / name)) return folder / name;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    const std::string wanted = core::casefold(name);
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::nullopt;
        const fs::path candidate = it->path();
        if (core::casefold(candidate.filename().string()) == wanted && is_file(candidate)) return candidate;
    }
    return std::nullopt;
}

// The catalogue file when one is known: the given path, else the usual
// location when a catalogue exists there.
std::optional<fs::path> known_catalogue(const std::optional<fs::path>& catalogue_path) {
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

struct ChunkSource {
    Json source_path;
    Json pdf_page;
};

std::map<std::string, ChunkSource> read_chunk_sources(const std::vector<std::string>& ids,
                                                      const std::optional<fs::path>& catalogue_path) {
    std::map<std::string, ChunkSource> rows;
    if (ids.empty()) return rows;
    const std::optional<fs::path> catalogue = known_catalogue(catalogue_path);
    if (!catalogue || !is_file(*catalogue)) return rows;
    try {
        Connection connection = open_readonly(*catalogue);
        for (const std::vector<std::string>& batch : detail::id_batches(ids)) {
            std::string sql = "SELECT chunk_id, source_path, pdf_page FROM chunks WHERE chunk_id IN (";
            for (std::size_t i = 0; i < batch.size(); ++i) sql += i == 0 ? "?" : ",?";
            sql += ")";
            Statement statement = connection.prepare(sql);
            for (std::size_t i = 0; i < batch.size(); ++i) statement.bind(static_cast<int>(i + 1), batch[i]);
            while (statement.step()) {
                rows[statement.text(0)] = ChunkSource{statement.value(1), statement.value(2)};
            }
        }
    } catch (const std::exception& e) {
        // The copy is still returned, with the candidates' own sources.
        evidence_log().warning(std::string("source lookup failed: ") + e.what());
        rows.clear();
    }
    return rows;
}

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
    out["pdf_page"] = pdf_page ? Json(*pdf_page) : Json();
    out["status"] = status;
    out["reason"] = reason;
    out["located"] = located;
    return out;
}

std::optional<long long> positive_page(const Json& value) {
    std::optional<long long> page;
    if (value.is_number_float()) {
        // A fractional page is truncated, as a whole-number conversion does.
        const double x = core::to_real(value);
        if (std::isfinite(x) && std::fabs(x) < 9.0e18) page = static_cast<long long>(std::trunc(x));
    } else {
        page = core::to_opt_int(value);
    }
    if (page && *page > 0) return page;
    return std::nullopt;
}

std::optional<fs::path> resolve_source_path(const Json& registered_path,
                                            const std::optional<fs::path>& catalogue_path) {
    const std::string registered = core::strip(id_text(registered_path));
    if (registered.empty()) return std::nullopt;
    // Network shares and device paths are never touched; on this platform a
    // "//" prefix reads the same way.
    const std::string windows_form = core::replace_all(registered, "/", "\\");
    if (core::starts_with(windows_form, "\\\\") || core::starts_with(windows_form, "\\?\\") ||
        core::starts_with(windows_form, "\\.\\")) {
        return std::nullopt;
    }
    const std::string name = file_name_of(registered);
    const std::string folded_name = core::casefold(name);
    if (folded_name.size() <= 4 || !core::ends_with(folded_name, ".pdf")) return std::nullopt;

    std::optional<fs::path> found;
    const auto absolute = [](const fs::path& path) {
        std::error_code ec;
        fs::path out = fs::absolute(path, ec);
        return ec ? path : out;
    };
    const fs::path as_given = core::replace_all(registered, "\\", "/");
    if (is_file(as_given)) return absolute(as_given);

    std::vector<fs::path> folders = {foundation::writable_path({"sources"}), foundation::resource_path({"sources"})};
    if (const std::optional<fs::path> catalogue = known_catalogue(catalogue_path)) {
        const fs::path folder = absolute(*catalogue).parent_path();
        folders.push_back(folder / "sources");
        folders.push_back(folder.parent_path() / "sources");
    }
    for (const fs::path& folder : folders) {
        if (const std::optional<fs::path> hit = find_in_folder(folder, name)) return absolute(*hit);
    }
    return std::nullopt;
}

Json hydrate_result_sources(const Json& result, const std::optional<fs::path>& catalogue_path) {
    if (!core::truthy(result)) return result;
    Json copy = result;
    if (!copy.is_object()) return copy;
    static constexpr std::array<const char*, 4> GROUPS = {"bills", "quotas", "links", "guidance"};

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
            const Json source = first_truthy({own ? &own->source_path : nullptr, quota ? &quota->source_path : nullptr,
                                              &core::get(candidate, "source_path")});
            const Json page = first_truthy({own ? &own->pdf_page : nullptr, quota ? &quota->pdf_page : nullptr,
                                            &core::get(candidate, "pdf_page")});
            const std::string source_text = id_text(source);
            if (!source_text.empty()) candidate["source_path"] = source_text;
            if (const std::optional<long long> positive = positive_page(page)) candidate["pdf_page"] = *positive;
        }
    }
    return copy;
}

EvidenceEntry reference_evidence(const Json& reference, const Json& candidate,
                                 const std::optional<fs::path>& catalogue_path) {
    EvidenceEntry entry;
    entry.reference = core::to_upper(id_text(reference));
    entry.record_id = id_text(core::get(candidate, "record_id"));
    entry.code = id_text(core::get(candidate, "code"));
    entry.title = id_text(core::get(candidate, "title"));

    const std::string registered = core::strip(id_text(core::get(candidate, "source_path")));
    const std::optional<long long> page = positive_page(core::get(candidate, "pdf_page"));
    const std::optional<fs::path> file =
        registered.empty() ? std::nullopt : resolve_source_path(Json(registered), catalogue_path);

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
    entry.source_path = file ? file->string() : registered;
    entry.source_name = entry.source_path.empty() ? "" : file_name_of(entry.source_path);
    entry.pdf_page = page;
    entry.located = entry.status == EVIDENCE_LOCATED;
    return entry;
}

bool launch_detached(const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    std::vector<std::string> args = argv;
    std::vector<char*> pointers;
    for (std::string& arg : args) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    // The opener gets our environment without the AI keys.
    std::vector<std::string> environment = platform::child_environment();
    std::vector<char*> variables;
    for (std::string& entry : environment) variables.push_back(entry.data());
    variables.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, pointers[0], nullptr, nullptr, pointers.data(), variables.data()) != 0) return false;
    // The desktop opener may outlive this call; reap it in the background so
    // no zombie is left behind.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return true;
}

bool open_source_page(const Json& registered_path, const Json& page, const ProcessLauncher& launcher) {
    const std::optional<fs::path> file = resolve_source_path(registered_path);
    if (!file || !launcher) return false;
    std::string uri = detail::file_uri(*file);
    if (const std::optional<long long> positive = positive_page(page)) uri += "#page=" + core::int_text(*positive);
    if (launcher({"xdg-open", uri})) return true;
    return launcher({"xdg-open", file->string()});
}

namespace detail {

std::vector<std::vector<std::string>> id_batches(const std::vector<std::string>& ids, std::size_t batch_size) {
    std::vector<std::string> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::vector<std::vector<std::string>> batches;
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
