/*
 * Walks JSON records for keys, source types and paths that name the reference product, and checks
 * that evidence entries point to registered, hashed PDF pages. The record checks rest on
 * collect_findings: reference_findings lists its results, assert_our_source_only turns them into
 * an exception, and the provenance validators call that in turn. The two registry checks load the
 * owned-PDF list into a map keyed by normalised path, so lookups must use the same normalisation.
 * The two scans work on files instead and share the marker test. Validators gather error texts
 * where they can, and throw where there is nothing left to check. The only state kept between
 * calls is static tables and patterns and a per-thread memo of keys.
 */
#include "catalogue/source_policy.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_map>

#include "core/atomic_file.h"
#include "core/regex.h"
#include "core/text.h"
#include "foundation/paths.h"

namespace yh::catalogue {

namespace fs = std::filesystem;

namespace {

// ---- the reference vocabulary ------------------------------------------------------

// Searched in text with letter case ignored.
constexpr std::array<std::string_view, 3> MARKERS = {"vorta", "vorte", "沃塔"};

// The key alone gives a finding, whatever its value, even null. Entries must be lower case because
// they are compared with folded keys.
constexpr std::array<std::string_view, 6> REFERENCE_KEYS = {
    "vorta", "vorta_result", "reference_value", "reference_result", "external_reference", "commercial_reference"};

// Here the key is harmless and its value decides, by way of REFERENCE_SOURCE_TYPES or a marker.
constexpr std::array<std::string_view, 4> SOURCE_TYPE_KEYS = {"origin_type", "source_kind", "source_type",
                                                              "data_source_type"};

// Kept in upper case because the value is upper-cased before the comparison, and it must match in
// full.
constexpr std::array<std::string_view, 4> REFERENCE_SOURCE_TYPES = {"VORTA_REFERENCE", "REFERENCE_RESULT",
                                                                    "EXTERNAL_REFERENCE", "COMMERCIAL_REFERENCE"};

// The value under one of these keys is searched for markers at every depth, so a list of paths is
// covered as well as a single one.
constexpr std::array<std::string_view, 6> PATH_LIKE_KEYS = {"connector",  "cache_path",  "index_path",
                                                            "source_pdf", "source_path", "database_path"};

// The comparison is exact, so the caller must first bring the value to the case of the table:
// folded for extensions, upper case for source types.
template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& set, std::string_view value) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

bool has_byte(std::string_view text, char c) { return std::memchr(text.data(), c, text.size()) != nullptr; }

bool has_marker(std::string_view text) {
    // Case folding yields "v" only from "v" and "V", and "沃" only from
    // itself, so a text with neither holds no marker; most texts are spared
    // the fold.
    if (!has_byte(text, 'v') && !has_byte(text, 'V') && text.find("沃") == std::string_view::npos) return false;
    // For example "Old_VORTA.xlsx" folds to "old_vorta.xlsx", which contains "vorta". A marker
    // counts anywhere in the text, not just as a whole word.
    const std::string folded = core::casefold(text);
    return std::any_of(MARKERS.begin(), MARKERS.end(), [&](std::string_view m) { return core::contains(folded, m); });
}

// Any text inside a value (keys and scalar values at every depth).
bool any_text_has_marker(const Json& value) {
    // Unlike collect_findings, this looks at every key and scalar without asking what role a key
    // has. It is meant for values already known to hold paths.
    if (value.is_object()) {
        for (const auto& item : value.items()) {
            if (has_marker(item.key()) || any_text_has_marker(item.value())) return true;
        }
        return false;
    }
    if (value.is_array()) {
        return std::any_of(value.begin(), value.end(), [](const Json& child) { return any_text_has_marker(child); });
    }
    if (value.is_null()) return false;
    // Numbers and booleans are tested through their text form too, so no scalar type needs a
    // branch of its own.
    return has_marker(core::as_text(value));
}

// Where a value stands: its parent's place and its own key or index. The text
// form is built only for a finding, not for every value walked.
struct FindingPath {
    // The places form a chain of objects on the call stack of collect_findings, from the innermost
    // value back to the root. A place must not be kept after the walk, since both parent and name
    // refer to storage it does not own.
    enum Kind { ROOT, MEMBER, ELEMENT } kind;
    const FindingPath* parent;
    std::string_view name;  // the root's text or the member's key
    std::size_t index;      // the element's position

    // Recurses to the root first and then appends its own step on the way back. The element at
    // index 2 of "relations", with a member "source_pdf", gives "input.relations[2].source_pdf".
    std::string text() const {
        if (kind == ROOT) return std::string(name);
        std::string out = parent->text();
        if (kind == ELEMENT) return out + "[" + std::to_string(index) + "]";
        out += '.';
        out.append(name);
        return out;
    }
};

// A key as the checks compare it: stripped and case-folded. Keys are nearly
// always short ASCII words, which take the quick road with the same result.
std::string folded_key(const std::string& key) {
    const auto ascii = std::all_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // Letters outside ASCII need the library's full folding and stripping; the byte loop below
    // would leave them unchanged.
    if (!ascii) return core::casefold(core::strip(key));
    // The white space of the ASCII range: U+0009-000D, U+001C-001F, U+0020.
    const auto space = [](char c) { return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20); };
    std::size_t begin = 0, end = key.size();
    while (begin < end && space(key[begin])) ++begin;
    while (end > begin && space(key[end - 1])) --end;
    std::string out = key.substr(begin, end - begin);
    for (char& c : out) {
        // Within ASCII only A to Z change under case folding, so this gives the same result as
        // casefold.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// What a folded key is to the reference check.
enum KeyRole : unsigned { REFERENCE_KEY = 1, SOURCE_TYPE_KEY = 2, PATH_LIKE_KEY = 4 };

unsigned key_roles(std::string_view key_text) {
    // The views used as map keys point at string literals, which last as long as the program.
    // Building by OR lets a key listed in several tables carry all its roles.
    static const std::unordered_map<std::string_view, unsigned> roles = [] {
        std::unordered_map<std::string_view, unsigned> out;
        for (std::string_view k : REFERENCE_KEYS) out[k] |= REFERENCE_KEY;
        for (std::string_view k : SOURCE_TYPE_KEYS) out[k] |= SOURCE_TYPE_KEY;
        for (std::string_view k : PATH_LIKE_KEYS) out[k] |= PATH_LIKE_KEY;
        return out;
    }();
    const auto found = roles.find(key_text);
    return found == roles.end() ? 0u : found->second;
}

// What the check makes of one key: its roles and whether it names a marker.
// Manifests and records repeat a few dozen keys many thousand times, so the
// answer is remembered per thread for the keys met.
struct KeyFacts {
    unsigned roles = 0;
    bool marker = false;
};

// The returned reference points into the memo and is valid only until the memo is cleared, which a
// later call on the same thread may do. Callers must finish with it before looking up another key.
const KeyFacts& key_facts(const std::string& key) {
    thread_local std::unordered_map<std::string, KeyFacts> memo;
    if (const auto found = memo.find(key); found != memo.end()) return found->second;
    // Bounds the memory used when the input has endless different keys, such as ids used as keys.
    // Dropping everything costs only recomputation.
    if (memo.size() >= 4096) memo.clear();
    const std::string key_text = folded_key(key);
    // The memo is indexed by the key as written, so "Vorta" and "vorta" take two entries, though
    // their facts are worked out from the same folded text.
    return memo.emplace(key, KeyFacts{key_roles(key_text), has_marker(key_text)}).first->second;
}

// Judges members by their key and then descends. Text under a key without a role is not examined,
// nor are bare strings in a list, so a free-text note that mentions a marker gives no finding. One
// member may break several rules, but the set keeps its path once.
void collect_findings(const Json& value, const FindingPath& path, std::set<std::string>& out) {
    if (value.is_object()) {
        for (const auto& item : value.get_ref<const Json::object_t&>()) {
            const std::string& key = item.first;
            const Json& child = item.second;
            const KeyFacts& facts = key_facts(key);
            // Lives in this stack frame, which outlasts the recursive call below that points back
            // to it.
            const FindingPath child_path{FindingPath::MEMBER, &path, key, 0};
            if ((facts.roles & REFERENCE_KEY) || facts.marker) out.insert(child_path.text());
            if (facts.roles & SOURCE_TYPE_KEY) {
                const std::string kind = core::to_upper(core::strip(core::as_text(child)));
                // The table catches exact types such as "EXTERNAL_REFERENCE", which contain no
                // marker. The marker test catches variants such as "VORTA_EXPORT", which the table
                // lacks.
                if (one_of(REFERENCE_SOURCE_TYPES, kind) || has_marker(kind)) out.insert(child_path.text());
            }
            // The finding names the member and not the inner element: a marker in the second path
            // of a "source_pdf" list is reported as "input.source_pdf".
            if ((facts.roles & PATH_LIKE_KEY) && any_text_has_marker(child)) out.insert(child_path.text());
            // Must stay the last step of the loop body. The recursion looks up more keys and may
            // clear the memo, after which facts would refer to a destroyed entry.
            if (child.is_structured()) collect_findings(child, child_path, out);
        }
    } else if (value.is_array()) {
        std::size_t index = 0;
        for (const Json& child : value) {
            // The temporary place lives until the end of this full expression, and so through the
            // whole recursive call.
            if (child.is_structured()) collect_findings(child, FindingPath{FindingPath::ELEMENT, &path, {}, index}, out);
            // Scalars are counted although they are not visited, so the index in a finding is the
            // element's real position.
            ++index;
        }
    }
}

// Keeps exception messages short when a large record yields hundreds of findings. Anything after
// the eighth is dropped without a note.
std::string first_eight(const std::vector<std::string>& items, std::string_view separator) {
    const std::size_t n = std::min<std::size_t>(items.size(), 8);
    return core::join(std::vector<std::string>(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(n)),
                      separator);
}

bool is_hex_digest(std::string_view text) {
    // A SHA-256 digest has 32 bytes, written as two hexadecimal digits each. Both letter cases
    // pass.
    if (text.size() != 64) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

bool is_blank_value(const Json& value) {
    // Only null and the empty string count as blank. A page of 0 or a string of spaces does not,
    // and is left to the rules for the single fields.
    return value.is_null() || (value.is_string() && core::as_text(value).empty());
}

// ---- policy inputs ---------------------------------------------------------------------

Json read_policy_input(const fs::path& path) {
    // Read and parse failures both leave as PolicyViolation with the path in the message, so
    // callers handle a single exception type.
    try {
        core::ParseOptions options;
        options.allow_bom = true;
        return core::parse_json(core::read_file(path), options);
    } catch (const std::exception& e) {
        throw PolicyViolation("cannot read policy input " + path.string() + ": " + e.what());
    }
}

// Normalised path -> the whole source entry; a later entry wins.
std::map<std::string, Json> read_registry(const fs::path& path) {
    const Json registry = read_policy_input(path);
    if (!registry.is_object() || !core::get(registry, "sources").is_array()) {
        throw PolicyViolation("invalid source registry: " + path.string());
    }
    // Holds copies of the entries, because the parsed registry is destroyed when the function
    // returns.
    std::map<std::string, Json> by_path;
    for (const Json& source : core::get_list(registry, "sources")) {
        if (!source.is_object()) continue;
        // An entry can be found under either of its two paths, so a relation may cite whichever
        // form it has.
        for (const char* key : {"source_path", "local_relative_path"}) {
            const std::string normalized = normalize_source_path(core::get_text(source, key));
            if (!normalized.empty()) by_path[normalized] = source;
        }
    }
    return by_path;
}

// ---- scanning files ------------------------------------------------------------------

// File text as UTF-8 with undecodable bytes dropped and a leading BOM removed.
std::string lossy_text(std::string_view bytes) {
    // The three bytes are U+FFFD in UTF-8. A replacement character that really stood in the file
    // is therefore removed as well.
    std::string text = core::replace_all(core::sanitize_utf8(bytes), "\xEF\xBF\xBD", "");
    if (core::starts_with(text, "\xEF\xBB\xBF")) text.erase(0, 3);
    return text;
}

// An empty optional means the file could not be read, which differs from an empty file. The
// callers pass over such files.
std::optional<std::string> read_lossy(const fs::path& path) {
    auto bytes = core::try_read_file(path);
    if (!bytes) return std::nullopt;
    return lossy_text(*bytes);
}

std::string relative_name(const fs::path& path, const fs::path& root) {
    // Purely lexical, without touching the disk, and with forward slashes on every platform, so
    // findings read the same everywhere.
    return path.lexically_relative(root).generic_string();
}

// Our program's source files: the C++ sources and headers under src/.
constexpr std::array<std::string_view, 5> SOURCE_EXTENSIONS = {".h", ".hpp", ".cpp", ".cc", ".cxx"};

// Texts a release may carry: the listed documentation and configuration
// forms, our source files and the CMake build descriptions.
constexpr std::array<std::string_view, 19> TEXT_EXTENSIONS = {".md",  ".bat", ".cfg", ".cmd",  ".csv",  ".ini",  ".ps1",
                                                              ".txt", ".xml", ".yml", ".json", ".toml", ".yaml", ".h",
                                                              ".hpp", ".cpp", ".cc",  ".cxx",  ".cmake"};

// Data files; the program writes no serialised object files of its own.
constexpr std::array<std::string_view, 9> DATA_EXTENSIONS = {".7z",    ".db",     ".zip",     ".xlsx",   ".cache",
                                                             ".index", ".sqlite", ".parquet", ".sqlite3"};

// Searches undecoded bytes, because data files are binary and may hold the Chinese name in UTF-8
// or in UTF-16.
bool raw_marker(std::string_view bytes) {
    static const std::string utf8_name = "沃塔";
    static const std::string utf16le_name = [] {
        std::string out;
        // Writes each character low byte first: U+6C83 becomes 83 6C and U+5854 becomes 54 58. Two
        // bytes suffice because both characters lie below U+10000.
        for (char32_t cp : core::to_u32(utf8_name)) {
            out.push_back(static_cast<char>(cp & 0xFF));
            out.push_back(static_cast<char>((cp >> 8) & 0xFF));
        }
        return out;
    }();
    // Only the Latin names are sought in the lowered copy. The UTF-16 form must be sought in the
    // original bytes, since its 54 58 are also the ASCII letters "TX" and would be lowered to 74
    // 78.
    const std::string lowered = core::ascii_lower(bytes);
    return lowered.find("vorta") != std::string::npos || lowered.find("vorte") != std::string::npos ||
           bytes.find(utf8_name) != std::string_view::npos || bytes.find(utf16le_name) != std::string_view::npos;
}

// A mere mention of the product in a text is not enough. It must be assigned as a source type, as
// in "source_type = vorta", or stand at most four separators before an asset word, as in
// "vorta_cache" or "vorta / index".
bool asset_reference(std::string_view text) {
    static const core::Regex source_type_assignment(
        R"((?:source_type|source_kind|data_source|origin_type)\s*[:=]\s*['"]?(?:VORTA|VORTE|COMMERCIAL_REFERENCE|EXTERNAL_REFERENCE|VORTA_REFERENCE))",
        core::Regex::CASELESS);
    static const core::Regex named_asset(
        R"((?:vorta|vorte|沃塔)[\s_./\\-]{0,4}(?:connector|database|export|cache|embedding|index|credential|runtime|reference|sdk|dependency|连接器|数据库|导出|缓存|向量|索引|凭据|运行时|参考库|资料库|依赖))",
        core::Regex::CASELESS);
    return source_type_assignment.test(text) || named_asset.test(text);
}

std::vector<fs::path> files_below(const fs::path& folder) {
    std::vector<fs::path> files;
    // With an error code the iterator does not throw. A folder that cannot be opened gives an
    // empty list, and an error on the way ends the walk with the files found so far.
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Separate from ec, so that a file whose type cannot be read is skipped without ending the
        // loop.
        std::error_code type_ec;
        if (it->is_regular_file(type_ec)) files.push_back(it->path());
    }
    // Directory iteration has no specified order; sorting makes every run visit the files alike.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

fs::path source_registry_path() { return foundation::manifests_dir() / "source-pdfs.json"; }

// ---- the reference check -------------------------------------------------------------

std::vector<std::string> reference_findings(const Json& value) {
    // The set both removes duplicates and sorts. It compares bytes, which for UTF-8 is the same as
    // code point order.
    std::set<std::string> found;
    collect_findings(value, FindingPath{FindingPath::ROOT, nullptr, "input", 0}, found);
    return {found.begin(), found.end()};
}

void assert_our_source_only(const Json& value, std::string_view purpose) {
    const std::vector<std::string> findings = reference_findings(value);
    if (findings.empty()) return;
    throw PolicyViolation(std::string(purpose) + " rejects commercial reference input: " + first_eight(findings, ", "));
}

// ---- provenance ------------------------------------------------------------------------

std::vector<std::string> validate_production_provenance(const Json& entry) {
    // Every rule runs even after an earlier one fails, so one entry can give several messages. A
    // null page, for instance, is reported both as a missing field and as not being a positive
    // integer.
    std::vector<std::string> errors;
    std::vector<std::string> missing;
    for (std::string_view field : REQUIRED_PROVENANCE_FIELDS) {
        if (is_blank_value(core::get(entry, field))) missing.emplace_back(field);
    }
    if (!missing.empty()) errors.push_back("missing fields: " + core::join(missing, ", "));
    if (core::to_upper(core::strip(core::get_text(entry, "source_type"))) != OUR_PDF_EVIDENCE) {
        errors.emplace_back("source_type must be OUR_PDF_EVIDENCE");
    }
    const Json& page = core::get(entry, "source_page");
    // The type is tested first, so the text "12" and the number 12.0 are refused along with 0 and
    // negative pages.
    if (!(page.is_number_integer() && page > 0)) errors.emplace_back("source_page must be a positive integer");
    if (!is_hex_digest(core::get_text(entry, "source_sha256"))) {
        errors.emplace_back("source_sha256 must be a 64-character hexadecimal digest");
    }
    if (core::to_upper(core::strip(core::get_text(entry, "verification_status"))) != "VERIFIED") {
        errors.emplace_back("verification_status must be VERIFIED");
    }
    // The reference check throws, but here its message becomes one more error in the list, so that
    // callers get the results of all rules together.
    try {
        assert_our_source_only(entry, "PRODUCTION_PROVENANCE");
    } catch (const PolicyViolation& e) {
        errors.emplace_back(e.what());
    }
    return errors;
}

void validate_final_answer_evidence(const Json& entries) {
    // An empty list is refused outright; otherwise the loop below would find no errors and an
    // answer without evidence would pass.
    if (!entries.is_array() || entries.empty()) {
        throw PolicyViolation("FINAL_ANSWER_EVIDENCE requires OUR_PDF_EVIDENCE");
    }
    // Runs over the whole list before the single entries, so a reference finding stops at once and
    // its path gives the entry's index, such as "input[1].source_pdf".
    assert_our_source_only(entries, "FINAL_ANSWER_EVIDENCE");
    std::vector<std::string> errors;
    std::size_t index = 0;
    for (const Json& entry : entries) {
        for (const std::string& error : validate_production_provenance(entry)) {
            errors.push_back("evidence[" + std::to_string(index) + "]: " + error);
        }
        ++index;
    }
    if (!errors.empty()) throw PolicyViolation(first_eight(errors, "; "));
}

Json reference_disagreement(const Json& record_id) {
    const std::string id = core::strip(core::as_text(record_id));
    // Tested after stripping, so an id of nothing but white space is refused too.
    if (id.empty()) throw core::ValueError("record_id is required");
    Json event = Json::object();
    event["record_id"] = id;
    event["event"] = REFERENCE_DISAGREEMENT;
    event["review_status"] = REVIEW_REQUIRED;
    return event;
}

std::string normalize_source_path(std::string_view path) {
    // For example "Docs\Quota.PDF " becomes "docs/quota.pdf". Registry keys and cited paths both
    // pass through here, so a change affects both sides of every lookup alike.
    return core::casefold(core::strip(core::replace_all(path, "\\", "/")));
}

namespace detail {

Json provenance_entry(const Json& relation, int end, const std::string& sha256,
                      const std::string& verification_status) {
    // The end number also serves as the index into source_pdf and source_pages, so those lists
    // must hold the bill first and the quota second.
    const bool bill_end = end == 0;
    const Json& pdfs = core::get(relation, "source_pdf");
    const Json& pages = core::get(relation, "source_pages");
    const auto index = static_cast<std::size_t>(end);
    Json entry = Json::object();
    entry["source_type"] = OUR_PDF_EVIDENCE;
    // A missing path becomes an empty string, and a missing page becomes null below. Both count as
    // blank, so validate_production_provenance reports them instead of this function failing.
    entry["source_pdf"] = pdfs.is_array() && index < pdfs.size() ? core::as_text(pdfs[index]) : std::string();
    entry["source_page"] = pages.is_array() && index < pages.size() ? pages[index] : Json(nullptr);
    entry["source_sha256"] = sha256;
    entry["edition"] = core::get_text(relation, bill_end ? "bill_edition" : "quota_edition");
    entry["discipline"] = core::get_text(relation, "discipline");
    entry["extract_version"] = RELATION_EXTRACT_VERSION;
    entry["record_id"] = core::get_text(relation, bill_end ? "bill_record_id" : "quota_record_id");
    entry["verification_status"] = verification_status;
    return entry;
}

}  // namespace detail

// ---- offline maintainer checks ------------------------------------------------------------

Json build_relation_provenance(const Json& relation, const fs::path& registry_path) {
    assert_our_source_only(relation, "BILL_QUOTA_RELATION");
    // Compared exactly, without the trimming and upper-casing that the provenance rules apply:
    // "verified" is refused here.
    if (core::get_text(relation, "review_status") != "VERIFIED") {
        throw PolicyViolation("non-VERIFIED relation cannot receive production provenance");
    }
    const Json& pdfs = core::get(relation, "source_pdf");
    const Json& pages = core::get(relation, "source_pages");
    // The loop below indexes the PDF list at 0 and 1 without checking bounds, so this test must
    // come first.
    if (!pdfs.is_array() || pdfs.size() != 2 || !pages.is_array() || pages.size() != 2) {
        throw PolicyViolation("relation must contain exactly two source_pdf/source_pages entries");
    }
    const std::map<std::string, Json> registry = read_registry(registry_path);
    Json entries = Json::array();
    std::vector<std::string> errors;
    for (int end = 0; end < 2; ++end) {
        const std::string pdf = core::as_text(pdfs[static_cast<std::size_t>(end)]);
        const auto found = registry.find(normalize_source_path(pdf));
        // Stops at once, since the digest can come only from the registry. Failures of the field
        // rules are instead gathered over both ends and thrown together after the loop.
        if (found == registry.end()) throw PolicyViolation("owned source registry has no entry for " + pdf);
        Json entry = detail::provenance_entry(relation, end, core::to_upper(core::get_text(found->second, "sha256")),
                                              "VERIFIED");
        // Validation must come before the entry is moved into the result. It also catches a
        // registry digest that is not 64 hexadecimal characters.
        for (std::string& error : validate_production_provenance(entry)) errors.push_back(std::move(error));
        entries.push_back(std::move(entry));
    }
    if (!errors.empty()) throw PolicyViolation("invalid relation provenance: " + core::join(errors, "; "));
    return entries;
}

Json validate_relation_manifest(const fs::path& manifest_path, const fs::path& registry_path) {
    const Json manifest = read_policy_input(manifest_path);
    // A manifest of the wrong shape gives an invalid report, not an exception, and does so before
    // the registry is read.
    if (!manifest.is_object() || !core::get(manifest, "relations").is_array()) {
        Json report = Json::object();
        report["valid"] = false;
        report["relation_count"] = 0;
        report["provenance_count"] = 0;
        report["errors"] = Json::array({"relations must be a list"});
        return report;
    }
    const std::map<std::string, Json> registry = read_registry(registry_path);
    const Json& relations = core::get_list(manifest, "relations");
    std::vector<std::string> errors;
    long long provenance_count = 0;
    std::size_t index = 0;
    for (const Json& relation : relations) {
        // The index advances here so that the early continue statements below cannot put later
        // labels out of step.
        const std::string label = "relation[" + std::to_string(index++) + "]";
        if (!relation.is_object()) {
            errors.push_back(label + ": relation must be an object");
            continue;
        }
        try {
            assert_our_source_only(relation, "BILL_QUOTA_RELATION");
        } catch (const PolicyViolation& e) {
            // The relation is not abandoned after a reference finding; the remaining checks still
            // add their own errors.
            errors.push_back(label + ": " + e.what());
        }
        const Json& provenance = core::get(relation, "production_provenance");
        if (!provenance.is_array() || provenance.size() != 2) {
            errors.push_back(label + ": production_provenance must contain bill and quota PDF entries");
            continue;
        }
        // Counts the entries of each complete pair, whether or not they turn out valid. Three
        // relations of which one lacks its pair give 4.
        provenance_count += 2;

        // Pairs each expected record id with its edition, bill first. Entries are matched by id
        // and not by position, so their order in the manifest does not matter.
        const std::vector<std::pair<std::string, std::string>> expected = {
            {core::get_text(relation, "bill_record_id"), core::get_text(relation, "bill_edition")},
            {core::get_text(relation, "quota_record_id"), core::get_text(relation, "quota_edition")}};
        std::vector<std::string> relation_pdfs;
        for (const Json& pdf : core::get_list(relation, "source_pdf")) {
            // The order of the list is kept, because a PDF's position here selects the page it is
            // compared with.
            relation_pdfs.push_back(normalize_source_path(core::as_text(pdf)));
        }
        const Json& relation_pages = core::get_list(relation, "source_pages");

        std::set<std::string> seen_ids;
        std::size_t entry_index = 0;
        for (const Json& entry : provenance) {
            const std::string entry_label = label + ".production_provenance[" + std::to_string(entry_index++) + "]";
            if (!entry.is_object()) {
                errors.push_back(entry_label + ": provenance must be an object");
                continue;
            }
            for (const std::string& error : validate_production_provenance(entry)) {
                errors.push_back(entry_label + ": " + error);
            }
            const std::string record_id = core::get_text(entry, "record_id");
            seen_ids.insert(record_id);
            const auto end = std::find_if(expected.begin(), expected.end(),
                                          [&](const auto& item) { return item.first == record_id; });
            if (end == expected.end()) {
                errors.push_back(entry_label + ": record_id is not the relation bill/quota record");
            } else if (core::get_text(entry, "edition") != end->second) {
                errors.push_back(entry_label + ": edition does not match relation record");
            }
            if (!core::json_equal(core::get(entry, "discipline"), core::get(relation, "discipline"))) {
                errors.push_back(entry_label + ": discipline does not match relation");
            }
            const std::string pdf = normalize_source_path(core::get_text(entry, "source_pdf"));
            const auto position = std::find(relation_pdfs.begin(), relation_pdfs.end(), pdf);
            if (position == relation_pdfs.end()) {
                errors.push_back(entry_label + ": source_pdf is not relation evidence");
            } else {
                const auto page_index = static_cast<std::size_t>(position - relation_pdfs.begin());
                // The length is tested first, since the page list may be shorter than the PDF
                // list. With PDFs a and b and pages 12 and 87, an entry citing b must give page
                // 87.
                if (page_index >= relation_pages.size() ||
                    !core::json_equal(relation_pages[page_index], core::get(entry, "source_page"))) {
                    errors.push_back(entry_label + ": source_page does not match relation evidence");
                }
            }
            const auto owned = registry.find(pdf);
            if (owned == registry.end()) {
                errors.push_back(entry_label + ": source_pdf is absent from owned source registry");
            } else if (core::to_upper(core::get_text(entry, "source_sha256")) !=
                       core::to_upper(core::get_text(owned->second, "sha256"))) {
                errors.push_back(entry_label + ": source_sha256 does not match owned source registry");
            }
        }
        const std::set<std::string> expected_ids = {expected[0].first, expected[1].first};
        // Catches what the checks on single entries cannot see: two entries that both name the
        // bill record are each acceptable, but leave the quota record without evidence.
        if (seen_ids != expected_ids) errors.push_back(label + ": provenance must cover both relation record IDs");
    }
    Json report = Json::object();
    // Valid means that no error was gathered, so an empty relations list gives a valid report with
    // both counts at zero.
    report["valid"] = errors.empty();
    report["relation_count"] = static_cast<long long>(relations.size());
    report["provenance_count"] = provenance_count;
    report["errors"] = core::to_json_list(errors);
    return report;
}

std::vector<std::string> scan_runtime_dependencies(const fs::path& root) {
    std::set<std::string> findings;

    // Dependency manifests: the build's package lookups and the installer's package list.
    for (const char* manifest : {"CMakeLists.txt", "scripts/install-deps"}) {
        const auto text = read_lossy(root / manifest);
        // Any mention counts in these two manifests, even in a remark, and the finding is just the
        // manifest's name. A manifest that is absent or unreadable is passed over.
        if (text && has_marker(*text)) findings.insert(manifest);
    }

    // Imports: the #include lines of our sources (the entry point lives there too).
    static const core::Regex include_line(R"(^[ \t]*#[ \t]*include[ \t]*[<"]([^>"\n]+)[>"])", core::Regex::MULTILINE);
    const fs::path src = root / "src";
    std::error_code ec;
    if (fs::is_directory(src, ec)) {
        for (const fs::path& file : files_below(src)) {
            const std::string ext = core::casefold(file.extension().string());
            if (!one_of(SOURCE_EXTENSIONS, ext)) continue;
            const auto text = read_lossy(file);
            if (!text) continue;
            // Only include targets are tested, not the rest of the source. This very file spells
            // the markers in its tables and would otherwise be reported.
            for (const core::Match& m : include_line.finditer(*text)) {
                const std::string module = core::strip(m.str(1));
                // A finding looks like "src/a.cpp:import:vorta/client.h", so each offending
                // include of a file is listed separately.
                if (has_marker(module)) findings.insert(relative_name(file, root) + ":import:" + module);
            }
        }
    }

    // Packaged data: the build copies everything under resources/ beside the program.
    const fs::path resources = root / "resources";
    if (fs::is_directory(resources, ec)) {
        for (const fs::path& file : files_below(resources)) {
            const std::string name = relative_name(file, root);
            // Resources are judged by name alone, including their folders; their contents are not
            // opened here.
            if (has_marker(name)) findings.insert(name + ":datas");
        }
    }
    return {findings.begin(), findings.end()};
}

std::vector<std::string> scan_release_package(const fs::path& release) {
    std::error_code ec;
    // A missing path is itself a finding, because an empty result would look like a scan that
    // found nothing.
    if (!fs::exists(release, ec)) return {"release path does not exist: " + release.string()};

    std::vector<std::pair<fs::path, std::string>> files;  // path, name in findings
    if (fs::is_directory(release, ec)) {
        for (const fs::path& file : files_below(release)) files.emplace_back(file, relative_name(file, release));
    } else {
        // For a single file the bare file name is used, since its path relative to itself would be
        // just ".".
        files.emplace_back(release, release.filename().string());
    }

    std::set<std::string> findings;
    for (const auto& [file, name] : files) {
        if (has_marker(name)) {
            findings.insert(name);
            // A marker in the name or a folder settles the matter, so the contents need not be
            // read.
            continue;
        }
        const std::string ext = core::casefold(file.extension().string());
        const bool data = one_of(DATA_EXTENSIONS, ext);
        // Files of other types, such as executables and images, are judged by their name only.
        if (!data && !one_of(TEXT_EXTENSIONS, ext)) continue;
        std::string bytes;
        try {
            bytes = core::read_file(file);
        } catch (const std::exception& e) {
            // A file that cannot be read is reported, so that a gap in the scan shows in the
            // result.
            findings.insert(name + ": unreadable: " + e.what());
            continue;
        }
        // The bare marker counts only in data files. Texts may mention the product, for instance
        // in a statement of this policy, and are left to the narrower test below.
        if (data && raw_marker(bytes)) {
            findings.insert(name);
            continue;
        }
        // Data files without a raw marker come here as well, which catches an assignment such as
        // "source_type=COMMERCIAL_REFERENCE" that contains no marker.
        if (asset_reference(lossy_text(bytes))) findings.insert(name);
    }
    return {findings.begin(), findings.end()};
}

}  // namespace yh::catalogue
