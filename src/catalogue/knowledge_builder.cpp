/*
 * Turns the catalogue's links between bills and quotas into relation records, writes them out as a
 * manifest or a review table, and checks a manifest on disk. knowledge_from_links joins the tables
 * in memory and keeps one winning row per key; relation_from_row then reads the role and the
 * conditions out of the quota title and condition text and hashes the evidence. The role has to be
 * known before the conditions are read, and the evidence has to be complete before it is hashed.
 * write_manifest refuses pending relations, while write_review_csv lists them too.
 * validate_manifest applies the loader's own acceptance first and holds what passes against its
 * evidence and the catalogue.
 */
#include "catalogue/knowledge_builder.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <unordered_map>

#include "catalogue/knowledge.h"
#include "catalogue/source_policy.h"
#include "catalogue/store.h"
#include "core/atomic_file.h"
#include "core/digest.h"
#include "core/number_format.h"
#include "core/regex.h"
#include "core/text.h"
#include "foundation/paths.h"

namespace yh::catalogue {

namespace fs = std::filesystem;
using core::Regex;

namespace {

// ---- units and numbers in printed titles ------------------------------------------

double unit_factor(std::string_view unit) {
    // The unit patterns match without regard to case, so "CM" or "M" can arrive here and has to be
    // lowered before it is compared.
    const std::string lower = core::to_lower(unit);
    if (lower == "cm" || lower == "厘米") return 10.0;
    if (lower == "m" || lower == "米") return 1000.0;
    return 1.0;  // "mm", "毫米", and an unknown or missing unit
}

const Regex& unit_right_after() {
    // "mm" stands before "m" in the alternation; the other way round "57mm" would give the unit
    // "m" and a value a thousand times too large.
    static const Regex re(R"(\s*(mm|毫米|cm|厘米|m|米))", Regex::CASELESS);
    return re;
}

const Regex& unit_token() {
    // The same tokens without the leading blanks, for collecting every unit in a stretch of text
    // rather than the one at a fixed place.
    static const Regex re("(mm|毫米|cm|厘米|m|米)", Regex::CASELESS);
    return re;
}

// The unit token written right after the number ending at byte `end`, or empty.
std::string unit_after(std::string_view text, std::size_t end) {
    const std::optional<core::Match> m = unit_right_after().match(text, end);
    return m ? m->str(1) : std::string();
}

// A number found after a label, with two stretches of text around it: the wide one is searched for
// upper-bound marks, the narrow one for lower-bound marks, so that a ">" belonging to an earlier
// number is less likely to be taken for this one's.
struct LabelledNumber {
    double number = 0.0;
    std::string unit;    // as matched, empty when none
    std::string window;  // 16 characters before the number, the number, 8 after
    std::string near;    // the 3 characters before the number, the number, 8 after
};

// The last of the non-overlapping occurrences of a label followed by at most
// 24 non-digits and a number.
std::optional<LabelledNumber> last_number_after(std::string_view text, const Regex& labelled) {
    std::optional<LabelledNumber> last;
    // Each match overwrites the one before, so a title that states the label twice yields the
    // later number with its own unit and surroundings.
    for (const core::Match& m : labelled.finditer(text)) {
        LabelledNumber found;
        found.number = core::parse_real(m.str(1)).value_or(0.0);
        // Two kinds of offset are in use: the slices count characters (cp_start, cp_end), while
        // unit_after takes a byte offset (end). In Chinese text they differ, so they must not be
        // swapped.
        const auto start = static_cast<long long>(m.cp_start(1));
        const auto end = static_cast<long long>(m.cp_end(1));
        found.unit = unit_after(text, m.end(1));
        // Titles such as "厚度(mm) 200" put the unit ahead of the number. With none right after it,
        // the nearest unit among the 16 characters before is taken, which is the last one found.
        if (found.unit.empty()) {
            const std::vector<std::string> before =
                unit_token().findall(core::slice(text, std::max(0LL, start - 16), start));
            if (!before.empty()) found.unit = before.back();
        }
        // The start is held at 0, so a number near the beginning of the text gets a shorter window
        // instead of a negative start.
        found.window = core::slice(text, std::max(0LL, start - 16), end + 8);
        found.near = core::slice(text, std::max(0LL, start - 3), end + 8);
        last = std::move(found);
    }
    return last;
}

// The value is stored in millimetres and the printed number and unit are kept beside it: 15 with
// "cm" gives value 150, source_value 15 and source_unit "cm". A caller fills in its default unit
// beforehand, because an empty one would count as millimetres.
Json numeric_condition(const std::string& field, const std::string& op, double number, const std::string& unit) {
    Json condition = Json::object();
    condition["field"] = field;
    condition["operator"] = op;
    condition["value"] = number * unit_factor(unit);
    condition["source"] = "quota_title";
    condition["unit"] = "mm";
    condition["source_value"] = number;
    condition["source_unit"] = unit;
    return condition;
}

// A condition that rests on a word in the text, not on a measured number, so it carries no unit or
// source value.
Json text_condition(const std::string& field, const std::string& op, const Json& value) {
    Json condition = Json::object();
    condition["field"] = field;
    condition["operator"] = op;
    condition["value"] = value;
    condition["source"] = "condition_text";
    return condition;
}

// ---- fixed word tables ------------------------------------------------------------------

struct RoleRule {
    std::vector<std::string_view> words;
    std::string_view role;
};

// The order of the rules decides, since relation_role stops at the first word it finds. "每增运"
// contains "每增", so transport has to come before adjustment or haulage steps would be read as
// thickness steps.
const std::vector<RoleRule>& role_rules() {
    static const std::vector<RoleRule> rules = {
        {{"每增运", "增运", "运距", "运输", "装运"}, "transport"},
        {{"养生", "养护"}, "curing"},
        {{"每增减", "每增加", "每减少", "每增", "增减", "增加一层", "第二层"}, "adjustment"},
        {{"摊铺"}, "additional"},
    };
    return rules;
}

// These words lead to the role "alternative" only together with a bill code that starts with
// "050"; see relation_role.
constexpr std::array<std::string_view, 4> TREE_WORDS = {"带土球", "裸根", "胸径", "土球直径"};

constexpr std::array<std::string_view, 4> LAYER_WORDS = {"两层", "二层", "每增一层", "增加一层"};

// Words are looked for as plain substrings, and a text holding several of them gives one condition
// for each.
constexpr std::array<std::string_view, 13> METHOD_WORDS = {
    "热熔", "冷粘", "自粘", "干铺", "砂垫", "浆垫", "座浆", "机械摊铺", "人工摊铺", "明配", "暗配", "粘接", "法兰"};

constexpr std::array<std::string_view, 8> MATERIAL_WORDS = {
    "花岗岩", "花岗石", "混凝土彩色步砖", "水泥稳定碎石", "沥青混凝土", "塑料给水管", "塑料排水管", "钢导管"};

template <std::size_t N>
bool contains_any_of(std::string_view text, const std::array<std::string_view, N>& words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return core::contains(text, w); });
}

// ---- catalogue rows ---------------------------------------------------------------------
//
// The links of one standard edition are joined to their bill, the bill's
// chunk (for its page) and the quotas of one quota edition in the bill's
// discipline with the link's code. The join is made in memory, each table
// read once: the catalogue's indexes do not serve a lookup by discipline and
// code, and a database plan for it visits every quota of a discipline for
// every link (and every link for every bill), which grows with the square of
// the catalogue.

// A quota of the quota edition, as a relation's quota end reads it.
struct QuotaEnd {
    // The edition is read back from the row although the query filters on it, because it goes into
    // the relation and into the key that merges duplicates.
    std::string edition;
    long long ordinal = 0;
    std::string name;
    // Path and page stay Json, so an SQL null survives until relation_from_row decides whether the
    // link's own values replace them.
    Json source_path;
    Json pdf_page;
};

// The source of a bill chunk.
struct BillPage {
    Json source_path;
    Json pdf_page;
};

struct BillRow {
    std::string code;
    std::string name;
    std::string discipline;
};

struct LinkRow {
    long long link_id = 0;
    long long bill_item_id = 0;
    long long kind_id = 0;
    std::string quota_code;
    std::string condition;
    std::string raw_json;
    // Points into the bill lists built in knowledge_from_links; those must stay unchanged for as
    // long as the links are in use.
    const BillRow* bill = nullptr;
};

// One row of the join: a link with its bill, one of its bill's chunks (or
// none) and one matching quota.
struct JoinedRow {
    // The three pointers are borrowed from the containers of knowledge_from_links, so a row has to
    // be turned into a relation before that function returns. The page may be null; the link and
    // the quota may not.
    const LinkRow* link = nullptr;
    const BillPage* page = nullptr;
    const QuotaEnd* quota = nullptr;
};

// The line break keeps the parts apart: without it "ab" with "c" and "a" with "bc" would make the
// same key.
std::string pair_key(const std::string& a, const std::string& b) { return a + '\n' + b; }

// A link's quota is the one of its kind with its code in the bill's
// discipline, as every reader joins a link to its quota: a code that recurs
// in another kind of the same edition would otherwise give the relation a
// record id (the link's kind with that other record's ordinal) naming a
// record that is not the quota.
std::string quota_key(const std::string& discipline, const std::string& code, long long kind_id) {
    return pair_key(discipline, code) + '\n' + std::to_string(kind_id);
}

// A page as a whole number (a fractional one truncated), 0 when unknown.
long long page_number(const Json& value) {
    // A page of 12.7 becomes 12. The bound of 9.0e18 lies below the largest long long, so the cast
    // is defined; NaN, infinity and larger values count as unknown and give 0.
    if (value.is_number_float()) {
        const double x = core::to_real(value);
        return std::isfinite(x) && std::fabs(x) < 9.0e18 ? static_cast<long long>(std::trunc(x)) : 0;
    }
    return core::to_int(value, 0);
}

// Takes the fallback when the preferred value is not truthy, not merely when it is absent, and
// gives an empty text when neither serves.
std::string first_text(const Json& preferred, const Json& fallback) {
    if (core::truthy(preferred)) return core::as_text(preferred);
    if (core::truthy(fallback)) return core::as_text(fallback);
    return "";
}

// Returns a reference to one of its arguments, so the result must not be kept longer than they
// live; relation_from_row uses it up within the same expression.
const Json& first_value(const Json& preferred, const Json& fallback) {
    return core::truthy(preferred) ? preferred : fallback;
}

Json end_evidence(const std::string& code, const std::string& name, long long page, const std::string& source) {
    Json end = Json::object();
    end["code"] = code;
    end["name"] = name;
    end["page"] = page;
    end["source_pdf"] = source;
    return end;
}

// Builds the full relation from one joined row. Source paths and pages come from the link's raw
// JSON where it has them and otherwise from the bill's chunk or the quota record.
BillQuotaKnowledge relation_from_row(const JoinedRow& row, const std::string& bill_edition) {
    const LinkRow& link = *row.link;
    const BillRow& bill = *link.bill;
    const QuotaEnd& quota = *row.quota;
    // Stands in for the path and page when the bill has no chunk; being static, it can be handed
    // on by reference.
    static const Json NONE;
    const Json raw = core::parse_object_or_empty(link.raw_json);
    const std::string& quota_name = quota.name;

    BillQuotaKnowledge r;
    r.bill_code = normalize_code(Json(bill.code));
    r.quota_code = normalize_code(Json(link.quota_code));
    const std::string bill_source =
        first_text(core::get(raw, "bill_source_path"), row.page ? row.page->source_path : NONE);
    const std::string quota_source = first_text(core::get(raw, "quota_source_path"), quota.source_path);
    const long long bill_page =
        page_number(first_value(core::get(raw, "bill_pdf_page"), row.page ? row.page->pdf_page : NONE));
    const long long quota_page = page_number(first_value(core::get(raw, "quota_pdf_page"), quota.pdf_page));

    const std::string condition = core::strip(link.condition);
    // Title and condition are read as one text, so a role word or a measure counts wherever it
    // stands.
    const std::string text = quota_name + " " + condition;
    // The role comes first because parameter_conditions uses it to tell a base thickness from an
    // exact one.
    r.role = detail::relation_role(text, r.bill_code);
    r.parameter_conditions = detail::parameter_conditions(text, r.role);

    const std::string validation = core::get_text(raw, "validation_status");
    // The flag has to be a real JSON true; a text "true" or the number 1 does not verify a
    // relation. Beyond that the status must be one of the two accepted words, and both ends need a
    // source and a page other than 0, the mark for unknown.
    const Json& independent = core::get(raw, "independent_source");
    const bool verified = independent.is_boolean() && core::truthy(independent) &&
                          (validation == "verified" || validation == "manually_verified") && !bill_source.empty() &&
                          !quota_source.empty() && bill_page != 0 && quota_page != 0;

    // Both ids have three parts split by colons, for example "bill:2024:17" and "quota:3:120".
    // CatalogueRecords::check splits them again and needs exactly three, so an edition must not
    // contain a colon.
    r.bill_record_id = "bill:" + bill_edition + ":" + core::int_text(link.bill_item_id);
    r.quota_record_id = "quota:" + core::int_text(link.kind_id) + ":" + core::int_text(quota.ordinal);
    r.bill_name = bill.name;
    r.quota_name = quota_name;
    r.discipline = bill.discipline;
    r.bill_edition = bill_edition;
    r.quota_edition = quota.edition;
    r.applicability = detail::flat_applicability(r.parameter_conditions);
    r.exclusions = Json::object();
    // An end without a source or page is left out, so a single entry in source_pdf or source_pages
    // does not say which end it belongs to; the evidence below keeps the two ends apart.
    for (const std::string& source : {bill_source, quota_source}) {
        if (!source.empty()) r.source_pdf.push_back(source);
    }
    for (const long long page : {bill_page, quota_page}) {
        if (page != 0) r.source_pages.push_back(page);
    }
    Json evidence = Json::object();
    // The evidence repeats the codes and names as they stand in the relation, which lets
    // evidence_errors notice when one of them is changed later.
    evidence["bill"] = end_evidence(r.bill_code, r.bill_name, bill_page, bill_source);
    evidence["condition"] = condition;
    evidence["parameter_conditions"] = Json(r.parameter_conditions);
    evidence["quota"] = end_evidence(r.quota_code, r.quota_name, quota_page, quota_source);
    r.evidence = detail::evidence_text(evidence);
    // The hash covers the exact text stored in r.evidence, so nothing may be added to the evidence
    // or reformatted after this step.
    r.evidence_hash = core::sha256_hex(r.evidence, true);
    r.review_status = verified ? "VERIFIED" : "PENDING_HUMAN_REVIEW";
    r.review_note = verified ? "已有独立 PDF 端点人工核验记录" : "缺少完整的独立 PDF 端点证据";
    r.condition_text = condition;
    return r;
}

// ---- output -------------------------------------------------------------------------------

std::string sorted_json(const Json& value) {
    core::DumpOptions options;
    // Sorted keys make equal content give equal text whatever order the keys were set in, which
    // the evidence hash relies on.
    options.sort_keys = true;
    options.ensure_ascii = false;
    return core::dumps(value, options);
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside it: a,b becomes "a,b" and 5" becomes "5""".
std::string csv_field(const std::string& field) {
    if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
    return "\"" + core::replace_all(field, "\"", "\"\"") + "\"";
}

std::string csv_line(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) line += ',';
        line += csv_field(fields[i]);
    }
    return line + "\r\n";
}

bool is_relation_role(const Json& role) {
    // The type is tested first so that a number or another value is not turned into text and
    // compared as if it had been a role.
    if (!role.is_string()) return false;
    const std::string text = core::as_text(role);
    return std::find(RELATION_ROLES.begin(), RELATION_ROLES.end(), text) != RELATION_ROLES.end();
}

bool is_verification_method(const Json& method) {
    if (!method.is_string()) return false;
    const std::string text = core::as_text(method);
    return std::find(VERIFICATION_METHODS.begin(), VERIFICATION_METHODS.end(), text) != VERIFICATION_METHODS.end();
}

// The checks of one relation the loader accepted, as error texts after the prefix.
std::vector<std::string> relation_errors(const Json& relation) {
    // The errors are gathered instead of stopping at the first, so one validation run shows
    // everything to be mended in a relation.
    std::vector<std::string> errors;
    if (core::get(relation, "review_status") != Json("VERIFIED")) {
        errors.emplace_back("non-VERIFIED relation in production manifest");
    }
    if (!is_relation_role(core::get(relation, "role"))) errors.emplace_back("invalid role");
    if (!core::truthy_at(relation, "source_pdf") || !core::truthy_at(relation, "source_pages") ||
        !core::truthy_at(relation, "evidence_hash")) {
        errors.emplace_back("missing evidence");
    }
    if (!is_verification_method(core::get(relation, "verification_method"))) {
        errors.emplace_back("invalid verification_method");
    }
    if (!core::truthy_at(relation, "reviewer") || !core::truthy_at(relation, "reviewed_at")) {
        errors.emplace_back("missing review metadata");
    }
    // Only a missing or null source_page is an error here; a page of 0 passes this test.
    if (core::get(relation, "source_page").is_null()) errors.emplace_back("missing source_page");
    const Json& conditions = core::get(relation, "parameter_conditions");
    if (!conditions.is_array()) {
        errors.emplace_back("missing parameter_conditions schema");
    } else {
        // An empty list passes, since a title may state no conditions at all. A condition's value
        // merely has to be present, because 0 is a legitimate value, while field and operator have
        // to be truthy. Every malformed entry adds its own error.
        for (const Json& condition : conditions) {
            if (!condition.is_object() || !core::truthy_at(condition, "field") ||
                !core::truthy_at(condition, "operator") || !core::has_key(condition, "value")) {
                errors.emplace_back("malformed parameter condition");
            }
        }
    }
    return errors;
}

// Whether the relation's evidence is the text its hash was made of and names
// the relation's own codes and names: a relation whose codes or names were
// changed after the review keeps the old evidence, which no longer covers them.
std::vector<std::string> evidence_errors(const Json& relation) {
    std::vector<std::string> errors;
    const std::string evidence = core::get_text(relation, "evidence");
    // The stored text is hashed as it is and not serialised again, so a change in how JSON is
    // written does not invalidate relations already reviewed. The stored hash may be in either
    // letter case.
    if (core::sha256_hex(evidence, true) != core::to_upper(core::get_text(relation, "evidence_hash")))
        errors.emplace_back("evidence_hash does not match the evidence");
    const std::optional<Json> parsed = core::try_parse_json(evidence);
    if (!parsed || !parsed->is_object()) {
        errors.emplace_back("evidence is not a JSON object");
        // Without an object there are no ends to compare, so the checks below would add nothing
        // but follow-on errors.
        return errors;
    }
    for (const char* end : {"bill", "quota"}) {
        const Json& side = core::get_map(*parsed, end);
        const std::string prefix(end);
        // Both codes are normalised, so a trailing "-000" on one side is not a difference; names
        // are compared after trimming.
        if (normalize_code(core::get(side, "code")) != normalize_code(core::get(relation, prefix + "_code")))
            errors.push_back("evidence does not cover " + prefix + "_code");
        if (core::strip(core::get_text(side, "name")) != core::strip(core::get_text(relation, prefix + "_name")))
            errors.push_back("evidence does not cover " + prefix + "_name");
    }
    return errors;
}

// The catalogue records a manifest's relations are held against.
class CatalogueRecords {
  public:
    // Throws when the catalogue cannot be opened or a query cannot be prepared; validate_manifest
    // turns that into an error in its result. The two statements are prepared once and used again
    // for every relation.
    explicit CatalogueRecords(const fs::path& path)
        : db_(open_readonly(path)),
          bill_(db_.prepare("SELECT code, name, unit FROM bill_items WHERE standard_edition = ? AND item_id = ?")),
          quota_(db_.prepare("SELECT code, name, unit FROM quota_items WHERE quota_kind_id = ? AND ordinal = ?")) {}

    // Whether the records the relation's ids name carry its codes and names
    // (and units where the relation states them).
    std::vector<std::string> errors(const Json& relation) {
        std::vector<std::string> out;
        check(relation, "bill", "bill:", bill_, out);
        check(relation, "quota", "quota:", quota_, out);
        return out;
    }

  private:
    static void check(const Json& relation, const std::string& end, std::string_view kind, Statement& query,
                      std::vector<std::string>& out) {
        const std::string id = core::get_text(relation, end + "_record_id");
        const std::vector<std::string> parts = core::split(id, ":");
        // An id that does not split into exactly three parts leaves the number empty and is
        // reported as naming no record.
        const std::optional<long long> number = parts.size() == 3 ? core::parse_int(parts[2]) : std::nullopt;
        if (!core::starts_with(id, kind) || !number) {
            out.push_back(end + "_record_id names no catalogue record");
            return;
        }
        // The statement still holds the previous relation's row and values, so it is reset before
        // new ones are bound.
        query.reset();
        // The middle part is an edition bound as text for a bill, but a numeric kind id for a
        // quota, so "quota:x:5" is rejected here.
        if (end == "bill") {
            query.bind(1, parts[1]);
        } else if (const std::optional<long long> kind_id = core::parse_int(parts[1])) {
            query.bind(1, *kind_id);
        } else {
            out.push_back(end + "_record_id names no catalogue record");
            return;
        }
        query.bind(2, *number);
        if (!query.step()) {
            out.push_back(end + "_record_id names no catalogue record");
            return;
        }
        // The message shows what the catalogue holds, so the maintainer can see the right value
        // without looking it up.
        const auto differs = [&](const std::string& field, const std::string& stored, const std::string& claimed) {
            if (stored != claimed)
                out.push_back(end + "_" + field + " differs from catalogue record " + id + " (" + stored + ")");
        };
        differs("code", normalize_code(query.value(0)), normalize_code(core::get(relation, end + "_code")));
        differs("name", core::strip(query.text(1)), core::strip(core::get_text(relation, end + "_name")));
        // Units are optional: to_dict writes none, so a relation built here is held to its codes
        // and names alone.
        if (core::has_key(relation, end + "_unit"))
            differs("unit", core::strip(query.text(2)), core::strip(core::get_text(relation, end + "_unit")));
    }

    // The connection is declared before the statements because members are initialised in this
    // order and the statements are prepared from it; they are also destroyed before it.
    Connection db_;
    Statement bill_;
    Statement quota_;
};

// The catalogue to hold the relations against: the given one, else the
// program's own when there is one.
std::optional<fs::path> records_catalogue(const std::optional<fs::path>& given) {
    // A given path is returned unchecked, so a wrong one later shows up as an error. When no path
    // is given and the program's own cannot be found, the result is empty and the relations are
    // not compared with catalogue records, without an error being added.
    if (given) return given;
    try {
        return foundation::database_path();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The count covers the relations the loader accepted, including those for which errors are listed;
// a single error of any kind makes the manifest invalid.
Json validation_result(const std::vector<std::string>& errors, long long relation_count) {
    Json out = Json::object();
    out["valid"] = errors.empty();
    out["relation_count"] = relation_count;
    out["errors"] = core::to_json_list(errors);
    return out;
}

}  // namespace

// ---- the record ----------------------------------------------------------------------------

Json BillQuotaKnowledge::to_dict() const {
    Json out = Json::object();
    out["bill_record_id"] = bill_record_id;
    out["quota_record_id"] = quota_record_id;
    out["bill_code"] = bill_code;
    out["bill_name"] = bill_name;
    out["quota_code"] = quota_code;
    out["quota_name"] = quota_name;
    out["role"] = role;
    out["discipline"] = discipline;
    out["bill_edition"] = bill_edition;
    out["quota_edition"] = quota_edition;
    out["parameter_conditions"] = Json(parameter_conditions);
    out["applicability"] = applicability;
    out["exclusions"] = exclusions;
    out["source_pdf"] = core::to_json_list(source_pdf);
    out["source_pages"] = Json(source_pages);
    out["evidence"] = evidence;
    out["evidence_hash"] = evidence_hash;
    out["review_status"] = review_status;
    out["review_note"] = review_note;
    out["condition_text"] = condition_text;
    // The policy check and the provenance both read the finished record, so new fields they depend
    // on must be set above this line. Building the provenance can throw PolicyViolation, which
    // makes to_dict throw as well.
    assert_our_source_only(out, "BILL_QUOTA_RELATION");
    out["production_provenance"] = rebuild_relation_provenance(out);
    return out;
}

// ---- building ------------------------------------------------------------------------------

std::vector<BillQuotaKnowledge> build_verified_knowledge(const std::optional<fs::path>& catalogue_path) {
    // The result may also hold relations marked PENDING_HUMAN_REVIEW, and write_manifest throws
    // when it is given one.
    return detail::knowledge_from_links(catalogue_path ? *catalogue_path : foundation::database_path(), "2024", "2025");
}

std::vector<BillQuotaKnowledge> detail::knowledge_from_links(const fs::path& path, const std::string& link_edition,
                                                             const std::string& quota_edition) {
    // Only reads are made; the catalogue is opened read-only.
    Connection connection = open_readonly(path);

    // Quotas of the edition by discipline, code and kind, each list in the order
    // of their names (equal names in table order).
    std::unordered_map<std::string, std::vector<QuotaEnd>> quotas;
    {
        // Each statement lives in its own block, so it is finished before the next table is read.
        Statement rows = connection.prepare(
            "SELECT discipline, code, quota_kind_id, edition, ordinal, name, source_path, pdf_page FROM quota_items "
            "WHERE edition = ?1");
        rows.bind_all(quota_edition);
        while (rows.step()) {
            quotas[quota_key(rows.text(0), rows.text(1), rows.integer(2))].push_back(
                {rows.text(3), rows.integer(4), rows.text(5), rows.value(6), rows.value(7)});
        }
    }
    for (auto& [key, list] : quotas) {
        // The join below takes the last entry of a list, so this order chooses the quota: the one
        // with the greatest name, and among equal names the later in the table. A sort that is not
        // stable would make that choice arbitrary.
        std::stable_sort(list.begin(), list.end(),
                         [](const QuotaEnd& a, const QuotaEnd& b) { return a.name < b.name; });
    }
    // The chunks of the edition's bills by code and discipline, in table order.
    std::unordered_map<std::string, std::vector<BillPage>> pages;
    {
        Statement rows = connection.prepare(
            "SELECT code, discipline, source_path, pdf_page FROM chunks WHERE chunk_type = 'bill_item' AND edition = "
            "?1");
        rows.bind_all(link_edition);
        while (rows.step()) pages[pair_key(rows.text(0), rows.text(1))].push_back({rows.value(2), rows.value(3)});
    }
    // The value is a list, so that an item id occurring more than once in the edition yields a
    // link row for each of its bills.
    std::unordered_map<long long, std::vector<BillRow>> bills;
    {
        Statement rows =
            connection.prepare("SELECT item_id, code, name, discipline FROM bill_items WHERE standard_edition = ?1");
        rows.bind_all(link_edition);
        while (rows.step()) bills[rows.integer(0)].push_back({rows.text(1), rows.text(2), rows.text(3)});
    }
    // The links with their bills, ordered by discipline, bill code and link id.
    std::vector<LinkRow> links;
    {
        Statement rows = connection.prepare(
            "SELECT link_id, bill_item_id, quota_kind_id, quota_code, condition_text, raw_json "
            "FROM bill_quota_links WHERE link_edition = ?1");
        rows.bind_all(link_edition);
        while (rows.step()) {
            const auto found = bills.find(rows.integer(1));
            // A link whose bill is not in this edition is dropped without a message.
            if (found == bills.end()) continue;
            for (const BillRow& bill : found->second) {
                // A null condition or raw JSON becomes an empty text. The address of the bill
                // stays valid because the map is not changed after it has been filled.
                links.push_back({rows.integer(0), rows.integer(1), rows.integer(2), rows.text(3),
                                 rows.is_null(4) ? std::string() : rows.text(4),
                                 rows.is_null(5) ? std::string() : rows.text(5), &bill});
            }
        }
    }
    // This order settles duplicates: for the same discipline and bill code the link with the
    // highest id comes last and therefore wins below.
    std::stable_sort(links.begin(), links.end(), [](const LinkRow& a, const LinkRow& b) {
        return std::tie(a.bill->discipline, a.bill->code, a.link_id) <
               std::tie(b.bill->discipline, b.bill->code, b.link_id);
    });

    // One relation per bill code, quota code, discipline and quota edition:
    // the last row of the join wins, at the place of the first. Only the
    // winning rows are turned into relations.
    std::vector<JoinedRow> winners;
    // Maps a relation's key to its place in winners, so a later duplicate can replace the earlier
    // row where it stands.
    std::unordered_map<std::string, std::size_t> positions;
    for (const LinkRow& link : links) {
        // The quota is looked up by the code as stored, while the key further down uses normalised
        // codes, so differently written codes find their own quota and are merged afterwards.
        const auto matched = quotas.find(quota_key(link.bill->discipline, link.quota_code, link.kind_id));
        if (matched == quotas.end() || matched->second.empty()) continue;
        const auto paged = pages.find(pair_key(link.bill->code, link.bill->discipline));
        const BillPage* page = nullptr;
        // Of several chunks for a bill the last in table order supplies the page; a bill without
        // one keeps a null page and stays in the join.
        if (paged != pages.end() && !paged->second.empty()) page = &paged->second.back();
        const QuotaEnd* quota = &matched->second.back();
        // Bill codes "A1" and "A1-000" linked to the same quota code share a key. "A1" sorts first
        // and takes the place; "A1-000" follows and replaces the whole row there, so one relation
        // results, read from the second link.
        const std::string key = normalize_code(Json(link.bill->code)) + '\n' + normalize_code(Json(link.quota_code)) +
                                '\n' + link.bill->discipline + '\n' + quota->edition;
        // When the key is already present emplace changes nothing and returns the existing entry,
        // whose index is then the place to overwrite.
        const auto [found, fresh] = positions.emplace(key, winners.size());
        if (fresh) {
            winners.push_back({&link, page, quota});
        } else {
            winners[found->second] = {&link, page, quota};
        }
    }
    std::vector<BillQuotaKnowledge> relations;
    relations.reserve(winners.size());
    // The rows still point into the containers above, so this has to happen before they go out of
    // scope.
    for (const JoinedRow& row : winners) relations.push_back(relation_from_row(row, link_edition));
    return relations;
}

fs::path write_manifest(const std::vector<BillQuotaKnowledge>& relations, const fs::path& path) {
    Json converted = Json::array();
    // Everything is converted and checked before the file is touched, so a relation that fails its
    // provenance or is not verified leaves the existing manifest as it was.
    for (const BillQuotaKnowledge& relation : relations) converted.push_back(relation.to_dict());
    for (const Json& relation : converted) {
        if (core::get_text(relation, "review_status") != "VERIFIED") {
            throw PolicyViolation("non-VERIFIED relation cannot enter the production manifest");
        }
    }
    Json manifest = Json::object();
    manifest["schema_version"] = KNOWLEDGE_SCHEMA_VERSION;
    manifest["production_policy"] = KNOWLEDGE_PRODUCTION_POLICY;
    manifest["relations"] = std::move(converted);
    // A reader (the running program re-reads the manifest per link) never
    // sees a half-written file.
    core::write_file_atomic(path, core::dumps_pretty(manifest) + "\n");
    // The index is made from the file just written, so it has to come after it. The returned flag
    // is not used, as a manifest may stand without an index; an OsError reaches the caller when
    // the new manifest is already in place.
    write_knowledge_scopes(path);
    return path;
}

// Reads the relations directly and not through to_dict, so pending ones that could not pass the
// provenance check can still be listed for review.
std::vector<Json> review_rows(const std::vector<BillQuotaKnowledge>& relations) {
    std::vector<Json> rows;
    for (const BillQuotaKnowledge& relation : relations) {
        std::vector<std::string> pages;
        for (const long long page : relation.source_pages) pages.push_back(core::int_text(page));
        const bool verified = relation.review_status == "VERIFIED";
        Json row = Json::object();
        row["bill_code"] = relation.bill_code;
        row["bill_name"] = relation.bill_name;
        row["discipline"] = relation.discipline;
        row["quota_code"] = relation.quota_code;
        row["quota_name"] = relation.quota_name;
        row["role"] = relation.role;
        // Nested values go into a single cell as JSON text with sorted keys, so unchanged
        // conditions look the same from one table to the next.
        row["conditions"] = sorted_json(Json(relation.parameter_conditions));
        row["exclusions"] = sorted_json(relation.exclusions);
        row["source_pdf"] = core::join(relation.source_pdf, " | ");
        row["source_pages"] = core::join(pages, ",");
        // Not a measured figure: it restates the review status as one of two fixed values.
        row["confidence"] = verified ? "1.0" : "0.5";
        row["review_status"] = relation.review_status;
        row["review_note"] = relation.review_note;
        row["evidence_hash"] = relation.evidence_hash;
        rows.push_back(std::move(row));
    }
    return rows;
}

fs::path write_review_csv(const std::vector<BillQuotaKnowledge>& relations, const fs::path& path) {
    // The UTF-8 byte order mark lets spreadsheet programs recognise the encoding and show the
    // Chinese text properly.
    std::string csv = "\xEF\xBB\xBF";
    csv += csv_line(std::vector<std::string>(REVIEW_COLUMNS.begin(), REVIEW_COLUMNS.end()));
    for (const Json& row : review_rows(relations)) {
        std::vector<std::string> fields;
        // Heading and cells both follow REVIEW_COLUMNS, so the columns stay aligned; a column
        // added there needs a field of the same name in review_rows.
        for (const std::string_view column : REVIEW_COLUMNS) fields.push_back(core::get_text(row, column));
        csv += csv_line(fields);
    }
    core::write_file_atomic(path, csv);
    return path;
}

Json validate_manifest(const fs::path& path, const std::optional<fs::path>& catalog) {
    // Used for faults of the whole file, where no relation can be looked at: one error and a count
    // of 0.
    const auto rejected = [](const std::string& why) {
        return validation_result({"manifest rejected by knowledge loader: " + why}, 0);
    };
    std::error_code ec;
    // With the error code the test does not throw; a path that cannot be examined is reported as
    // not found.
    if (!fs::exists(path, ec)) return rejected("file not found");
    Json manifest;
    try {
        // Read exactly as the loader reads it.
        manifest = core::parse_json(core::read_file(path));
    } catch (const std::exception& e) {
        return rejected(std::string("cannot be read: ") + e.what());
    }
    if (!manifest.is_object()) return rejected("not a JSON object");
    if (!core::get(manifest, "relations").is_array()) return rejected("relations is not a list");

    std::vector<std::string> errors;
    std::optional<CatalogueRecords> records;
    if (const std::optional<fs::path> source = records_catalogue(catalog)) {
        try {
            records.emplace(*source);
        } catch (const std::exception& e) {
            // An unreadable catalogue does not end the run: the remaining checks are still made,
            // but this entry makes the result invalid.
            errors.push_back("catalogue " + source->string() + " cannot be read: " + e.what());
        }
    }
    long long accepted = 0;
    for (const Json& relation : core::get_list(manifest, "relations")) {
        const std::string prefix =
            core::get_text(relation, "bill_code") + "->" + core::get_text(relation, "quota_code") + ": ";
        // The loader's verdict comes first. A rejected relation is not counted and gets no further
        // checks, since lookups would not use it anyway.
        if (const std::optional<std::string> reason = detail::relation_rejection(relation)) {
            errors.push_back(prefix + "rejected by knowledge loader: " + *reason);
            continue;
        }
        ++accepted;
        std::vector<std::string> found = relation_errors(relation);
        for (std::string& error : evidence_errors(relation)) found.push_back(std::move(error));
        if (records) {
            for (std::string& error : records->errors(relation)) found.push_back(std::move(error));
        }
        for (const std::string& error : found) errors.push_back(prefix + error);
    }
    return validation_result(errors, accepted);
}

// ---- reading titles ----------------------------------------------------------------------------

namespace detail {

std::string relation_role(std::string_view text, std::string_view bill_code) {
    // The rules are tried in table order, whatever the order of the words in the text:
    // "摊铺厚度每增减1cm" is an adjustment although "摊铺" stands first, because that rule comes later.
    for (const RoleRule& rule : role_rules()) {
        for (const std::string_view word : rule.words) {
            if (core::contains(text, word)) return std::string(rule.role);
        }
    }
    if (contains_any_of(text, TREE_WORDS) && core::starts_with(bill_code, "050")) return "alternative";
    return "main";
}

// Whether a text marks its number as an upper bound: 以内, or the sign
// ≤ that many quota titles print instead ("管道外径≤57mm").
bool marks_upper_bound(std::string_view text) {
    // The callers ask this before marks_lower_bound and skip that one when it holds, so a text
    // with both kinds of mark counts as an upper bound.
    return core::contains(text, "以内") || core::contains(text, "≤") || core::contains(text, "<=");
}

// Whether a text marks its number as a lower bound: the band above it
// ("墙厚>200mm", "直径200mm以上").
bool marks_lower_bound(std::string_view text) {
    return core::contains_any(text, {">", "＞", "以上", "以外", "超过", "大于"});
}

// Reads depth, diameter and thickness, then layers, methods, materials and places. Numbers without
// a unit get a default by kind: metres for depth, centimetres for diameter and steps, millimetres
// for thickness.
std::vector<Json> parameter_conditions(std::string_view text, std::string_view role) {
    // Between the first number and 以上 at least one other character is required, so in
    // "深度150cm以上200cm以内" the filler takes "cm" and the unit group stays empty. unit_after then
    // recovers it, and the band becomes >= 1500 and <= 2000.
    static const Regex depth_band(
        R"(深度\D*(\d+(?:\.\d+)?)\s?(mm|毫米|cm|厘米|m|米)?\D+以上\D*(\d+(?:\.\d+)?)\s?(mm|毫米|cm|厘米|m|米)?\D*以内)",
        Regex::CASELESS);
    static const Regex depth(R"(深度\D{0,24}(\d+(?:\.\d+)?))");
    static const Regex diameter(R"((?:土球直径|胸径|外径|公称直径|直径)\D{0,24}(\d+(?:\.\d+)?))");
    // 每增1cm is a step as much as 每增减1cm.
    static const Regex step(R"((?:每增减|每增加|每减少|每增|增减)\D{0,24}(\d+(?:\.\d+)?))");
    static const Regex thickness(R"((?:厚度|板厚|壁厚|厚)\D{0,24}(\d+(?:\.\d+)?))");

    std::vector<Json> conditions;
    if (const std::optional<core::Match> band = depth_band.search(text)) {
        // The unit written right after a number is its unit, even where the
        // band's filler could otherwise swallow it ("深度150cm以上...").
        std::string low_unit = band->matched(2) ? band->str(2) : unit_after(text, band->end(1));
        if (low_unit.empty()) low_unit = "m";
        std::string high_unit = band->matched(4) ? band->str(4) : unit_after(text, band->end(3));
        // An upper end without a unit takes over that of the lower end, as both belong to one
        // range.
        if (high_unit.empty()) high_unit = low_unit;
        conditions.push_back(
            numeric_condition("depth_mm", ">=", core::parse_real(band->str(1)).value_or(0.0), low_unit));
        conditions.push_back(
            numeric_condition("depth_mm", "<=", core::parse_real(band->str(3)).value_or(0.0), high_unit));
    } else if (const std::optional<LabelledNumber> found = last_number_after(text, depth)) {
        // The pattern begins with this word, so a match guarantees that it is found. The 32
        // characters from its first occurrence are searched as well, because 以内 can stand further
        // from the number than the window reaches.
        const std::size_t first = core::cp_find(text, "深度");
        const bool within =
            marks_upper_bound(found->window) ||
            marks_upper_bound(core::slice(text, static_cast<long long>(first), static_cast<long long>(first) + 32));
        conditions.push_back(
            numeric_condition("depth_mm", within ? "<=" : "=", found->number, found->unit.empty() ? "m" : found->unit));
    }

    if (const std::optional<LabelledNumber> found = last_number_after(text, diameter)) {
        // The whole text is searched for an upper-bound mark, but just the surroundings of the
        // number for a lower one. "胸径10以内" has no unit, so it is read as centimetres and gives <=
        // 100.
        const bool within = marks_upper_bound(found->window) || marks_upper_bound(text);
        const bool above = !within && marks_lower_bound(found->near);
        conditions.push_back(numeric_condition("diameter_mm", within ? "<=" : above ? ">" : "=", found->number,
                                               found->unit.empty() ? "cm" : found->unit));
    }

    // A step takes precedence over a thickness: "厚度20cm每增减1cm" gives STEP with 10 and no condition
    // for the 20 cm, which is the base the step refers to.
    if (const std::optional<LabelledNumber> found = last_number_after(text, step)) {
        conditions.push_back(
            numeric_condition("thickness_mm", "STEP", found->number, found->unit.empty() ? "cm" : found->unit));
    } else if (const std::optional<LabelledNumber> found = last_number_after(text, thickness)) {
        const bool within = marks_upper_bound(found->window);
        const bool above = !within && marks_lower_bound(found->near);
        std::string op = within ? "<=" : above ? ">" : "=";
        // For a main or additional quota a plain thickness is the base that steps add to, so
        // "厚度20cm" gives BASE with 200; the other roles keep "=". A stated bound is not replaced.
        if ((role == "main" || role == "additional") && !within && !above) op = "BASE";
        conditions.push_back(
            numeric_condition("thickness_mm", op, found->number, found->unit.empty() ? "mm" : found->unit));
    }

    // The 2 is fixed and not read from the text; any of the words means that there is more than
    // one layer.
    if (contains_any_of(text, LAYER_WORDS)) conditions.push_back(text_condition("layer_count", ">=", 2));
    for (const std::string_view word : METHOD_WORDS) {
        if (core::contains(text, word)) conditions.push_back(text_condition("construction_method", "IN", word));
    }
    for (const std::string_view word : MATERIAL_WORDS) {
        if (core::contains(text, word)) conditions.push_back(text_condition("material", "IN", word));
    }
    if (core::contains(text, "立面") || core::contains(text, "墙面")) {
        conditions.push_back(text_condition("location", "=", "vertical"));
    }
    if (core::contains(text, "人行道") || core::contains(text, "步道")) {
        conditions.push_back(text_condition("object", "=", "pedestrian_paving"));
    }
    return conditions;
}

// Reduces the conditions to one value per field. The operators are dropped, so whoever needs to
// tell a bound from an exact value must read parameter_conditions.
Json flat_applicability(const std::vector<Json>& conditions) {
    Json flat = Json::object();
    for (const Json& condition : conditions) {
        const std::string field = core::get_text(condition, "field");
        const std::string op = core::get_text(condition, "operator");
        const Json& value = core::get(condition, "value");
        if (core::ends_with(field, "_mm") && op == "STEP") {
            // A step is an increment and not a thickness, so it gets a key of its own:
            // "thickness_mm" loses its last three characters and becomes "thickness_step_mm".
            flat[field.substr(0, field.size() - 3) + "_step_mm"] = value;
        } else if (field == "material" || field == "construction_method") {
            // These two fields can occur several times in a title, so their values are gathered in
            // a list, even when there is just one.
            if (!flat.contains(field) || !flat[field].is_array()) flat[field] = Json::array();
            flat[field].push_back(value);
        } else {
            // A millimetre bound ("=", "BASE", "<=", ">=") and any other field
            // take the value; a later condition overwrites, so a depth band
            // keeps its upper bound.
            flat[field] = value;
        }
    }
    return flat;
}

// The evidence hash is taken over this text, so a change to its format gives newly built relations
// other hashes for the same content.
std::string evidence_text(const Json& evidence) { return sorted_json(evidence); }

}  // namespace detail

}  // namespace yh::catalogue
