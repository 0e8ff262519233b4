/*
 * Decides what a card may show by testing a result against the user's own words with
 * regular-expression tables. The path runs from sanitize_result_for_display into sanitize, which
 * copies the result, takes the trusted text from that copy, cleans the work-item facts and then
 * judges each proposal that is not hidden yet. Facts are compared in compacted lower case, while
 * the scope checks on proposals read the text as it was written. The tables are constants compiled
 * on first use and then shared by later calls. The count and reason in display_safety are carried
 * from one pass to the next, which keeps a repeated pass stable.
 */
#include "presentation/display_safety.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/regex.h"
#include "core/text.h"
#include "presentation/display_text.h"

namespace yh::presentation {

using core::Regex;

namespace {

// What the two patterns are matched against depends on the table. In the material and object
// tables the first is tested on the fact's value and the second on the user text; in
// QUALIFIER_PAIRS the first is tested on the user text and the second on the candidate, then on
// the user text again.
struct PatternPair {
    std::string_view first;
    std::string_view second;
};

struct CompiledPair {
    Regex first;
    Regex second;
};

// Keeps the order of the rows, which object_is_supported relies on, since there the first matching
// row decides. The caller must pass the true row count, because the pointer carries no length.
std::vector<CompiledPair> compile_pairs(const PatternPair* rows, std::size_t count) {
    std::vector<CompiledPair> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) out.push_back({caseless(rows[i].first), caseless(rows[i].second)});
    return out;
}

// Material families: the value's pattern, then the pattern the user text must hold.
// clang-format off
constexpr PatternPair MATERIAL_FAMILIES[] = {
    {"花岗|石材", "花岗|花石|石材|芝麻灰"},
    {"透水砖|步砖|方砖", "透水砖|步砖|方砖|异型砖|异形砖"},
    {"ppr", "ppr|pp-r"},
    {"pvc|upvc", "pvc|upvc"},
    {"pe|聚乙烯", R"(\bpe\b|pe管|聚乙烯|hdpe)"},
    {"塑料", "塑料|ppr|pvc|pe管|upvc"},
    {"不锈钢", "不锈钢"},
    {"钢管|钢材", "钢管|钢材|镀锌|不锈钢|钢导管"},
    {"涂料|乳胶漆", "涂料|乳胶漆|刷漆|粉刷|涂刷"},
    {"混凝土|砼", R"(混凝土|砼|c\s*\d{2,3})"},
    {"沥青", "沥青"},
    {"砂浆", "砂浆"},
};

// Objects whose own row decides alone, tried in order.
constexpr PatternPair SPECIFIC_OBJECTS[] = {
    {"配电柜", "配电柜"},
    {"配电箱", "配电箱|控制箱|插座箱"},
    {"吸顶灯", "吸顶灯|吸顶|球灯"},
    {"给水", "给水|供水"},
    {"排水", "排水"},
    {"消防", "消防|消火栓|喷淋"},
    {"人行道", "人行道|步道|道路"},
};

// Objects backed when any row holds.
constexpr PatternPair GENERAL_OBJECTS[] = {
    {"灯具", "灯具|照明|灯"},
    {"乔木|灌木", "乔木|灌木|苗木|树"},
    {"人行道|路面|基层", "人行道|道路|路面|基层|路基"},
    {"砖墙|墙体", "砖墙|墙体|砌筑|砌体"},
    {"混凝土", "混凝土|砼"},
    {"管道|管", "管道|给水|排水|雨水|消防|水管|风管|电缆"},
};

// A user-text pattern and a candidate qualifier the candidate may not bring
// in on its own: the pair fires when the user text holds the first, the
// candidate text the second, and the user text not the second.
constexpr PatternPair QUALIFIER_PAIRS[] = {
    {"检查井|雨水井|污水井", "树池|树穴|花池"},  // 1
    {"雨水管|污水管|给水管", "架空跨越|跨越"},  // 2
    {"(?:室外|外面).*(?:铺|地面)|人行道|道路", "玻璃钢|聚氯乙烯板|PVC板|防腐面层"},  // 3
    {"新砌|砌筑.*(?:砖墙|墙体)|砖墙", "贴砌|饰面砖|面砖"},  // 4
    {R"(给水|排水|雨水|消防.*管|冷热水.*不锈钢|管道|不锈钢管|PE\s*管|PVC\s*(?:给水|排水)?管)", "广角镜|制粉管|煤粉管|送粉管|通风管|风管|烟道"},  // 5
    {"电缆.*(?:敷设|安装)|敷设.*电缆", "移动软电缆"},  // 6
    {"墙面.*(?:乳胶漆|涂料|粉刷|刷漆)|乳胶漆", "保温|隔热|防火涂料|金属面"},  // 7
    {"混凝土.*(?:浇筑|施工)|浇筑混凝土", "(?:矩形|异形|圆形)?柱|梁|板|墙"},  // 8
    {"给水.*(?:不锈钢)?管|不锈钢给水管", "低压.*不锈钢|工业管道|工艺管道"},  // 9
    {R"((?:安装|敷设|施工)?\s*不锈钢管)", "低压.*不锈钢|工业管道|工艺管道"},  // 10
    {"(?:家里|住宅|卫生间|厨房)?.*排水管.*(?:坏|换|更换|改造)|(?:坏|换|更换).{0,8}排水管", "PVC|UPVC|塑料管"},  // 11
    {"弱电(?:线路|线缆|电线)|网线|通信线|信号线", "桥架"},  // 12
    {R"((?:做|施工|搞|弄)\s*消防(?:工程|系统)?$)", "管道|钢管|喷淋头|消火栓箱|报警主机"},  // 13
    {"配电柜", "配电箱|成套配电箱"},  // 14
    {"(?:楼梯间|换几个|更换).{0,8}(?:灯|灯具)", "吸顶灯|筒灯|格栅灯|应急灯"},  // 15
    {R"((?:安装|装|更换|换新)?\s*(?:灯具|照明|灯)\s*(?:安装|更换|改造)?$)", "吸顶灯|筒灯|格栅灯|应急灯|壁灯|路灯"},  // 16
    {"(?:卫生间|房间)?管道", "PPR|PVC|UPVC|PE管|塑料管"},  // 17
    {"(?:人行道|室外|外面).*(?:铺装|铺地|地面)", "花岗岩|花岗石|石材"},  // 18
    {"(?:路面)?拆除", "道路混凝土|水泥混凝土(?!.*拆除)"},  // 19
    {"(?:管子|管道).*(?:坏|换|更换|替换)", "制粉管|煤粉管|送粉管|工艺管道"},  // 20
    {"(?:强电改造|强电工程)", R"(仅配管|配管\s*安装)"},  // 21
    {"(?:给水|排水|雨水)?管(?:道)?(?:.*(?:改造|更换|安装))?", "PPR|PVC|UPVC|PE管|塑料管"},  // 22
    {"新砌|砌筑.*墙|砌墙", "加气块|加气混凝土|实心砖|空心砖|砖墙|砌块"},  // 23
    {"瓷砖|地砖|面砖|贴砖", "墙面.*防水|卷材防水|涂膜防水|防水层"},  // 24
    {"楼板.*(?:开洞|洞口).*(?:恢复|封堵)|(?:开洞|洞口).*(?:恢复|封堵)", "后浇|现浇有梁板|现浇无梁板|现浇平板"},  // 25
    {"道路基层|路面基层|路基处理|做.{0,6}基层", "水泥混凝土基层|混凝土基层"},  // 26
    {"雨水管", "沟槽土方|沟槽挖土|挖沟槽|土方开挖|沟槽回填"},  // 27
    {"墙面(?:处理|翻新|修整|重新做)(?!.*(?:乳胶漆|涂料|刷漆|抹灰|腻子|贴砖))", "乳胶漆|涂料|抹灰|腻子|贴砖"},  // 28
};
// clang-format on

constexpr std::string_view LOCATION_WORDS =
    "室内|室外|卫生间|厨房|走廊|屋面|地下室|墙面|地面|顶棚|埋地|架空|吊顶|墙内|外面";

// Attributes that only count when the user wrote the measure.
constexpr std::array<std::string_view, 7> MEASURE_KEYS = {"depth",    "height",    "layers",        "diameter",
                                                          "distance", "thickness", "strength_grade"};

// The members that suppress blanks. A bill field added to proposals has to be listed here too, or
// a hidden proposal would still carry it.
constexpr std::array<std::string_view, 8> BILL_FIELDS = {"bill_record_id",
                                                         "bill_code",
                                                         "bill_title",
                                                         "bill_unit",
                                                         "bill_characteristics",
                                                         "bill_feature_description",
                                                         "bill_calculation_rule",
                                                         "bill_work_content"};

// The function-local static compiles the patterns once, at the first call, and its initialisation
// is thread-safe. The three accessors below work the same way.
const std::vector<CompiledPair>& material_families() {
    static const std::vector<CompiledPair> ROWS = compile_pairs(MATERIAL_FAMILIES, std::size(MATERIAL_FAMILIES));
    return ROWS;
}

const std::vector<CompiledPair>& specific_objects() {
    static const std::vector<CompiledPair> ROWS = compile_pairs(SPECIFIC_OBJECTS, std::size(SPECIFIC_OBJECTS));
    return ROWS;
}

const std::vector<CompiledPair>& general_objects() {
    static const std::vector<CompiledPair> ROWS = compile_pairs(GENERAL_OBJECTS, std::size(GENERAL_OBJECTS));
    return ROWS;
}

const std::vector<CompiledPair>& qualifier_pairs() {
    static const std::vector<CompiledPair> ROWS = compile_pairs(QUALIFIER_PAIRS, std::size(QUALIFIER_PAIRS));
    return ROWS;
}

// Fact values and user text both pass through this, so spacing and letter case cannot keep them
// apart: "PP-R 管" and "pp-r管" become the same string.
std::string compact_lower(std::string_view text) { return core::to_lower(core::remove_spaces(text)); }

// One row must match on both sides; a value that fits several rows needs only one of them backed.
// For "upvc塑料管" and the user text "换pe管" the pvc row fails, but the "塑料" row accepts "pe管", so the
// result is true. A value that no row recognises counts as not backed.
bool any_pair_backs(const std::vector<CompiledPair>& rows, std::string_view value, std::string_view user) {
    for (const CompiledPair& row : rows) {
        if (row.first.test(value) && row.second.test(user)) return true;
    }
    return false;
}

// The first specific row that matches the value returns at once, even with false, so the broader
// rows cannot rescue it. With the value "给水管道" and the user text "更换水管", the "给水" row finds
// neither "给水" nor "供水" and the answer is false, although the general "管道|管" row would accept
// "水管".
bool object_is_supported(std::string_view value, std::string_view user) {
    for (const CompiledPair& row : specific_objects()) {
        if (row.first.test(value)) return row.second.test(user);
    }
    return any_pair_backs(general_objects(), value, user);
}

bool is_measure_key(std::string_view key) {
    for (std::string_view measure : MEASURE_KEYS) {
        if (key == measure) return true;
    }
    return false;
}

// The attribute's wording: its source, else its value.
std::string attribute_wording(const Json& attribute) {
    std::string source = field_text(attribute, "source");
    return source.empty() ? field_text(attribute, "value") : source;
}

// Changes the work item in place. An unbacked fact becomes an empty string and its key stays, so
// readers still find the member. The caller runs this only when the user text is not blank; with
// blank text no stated fact would be backed and all three would be emptied.
void sanitize_work_item_facts(Json& work_item, std::string_view user_text) {
    for (std::string_view field : {"object", "material", "location"}) {
        const std::string value = field_text(work_item, field);
        if (!value.empty() && !detail::fact_is_supported_by_user_text(field, value, user_text)) {
            work_item[std::string(field)] = "";
        }
    }
    const std::string compact_user = core::to_lower(core::remove_spaces(user_text));
    Json kept = Json::array();
    for (const Json* attribute : maps_at(work_item, "attributes")) {
        const std::string wording = attribute_wording(*attribute);
        // Only a measure with some wording is checked; other attributes, and measures without any
        // wording, are kept as they are.
        if (is_measure_key(field_text(*attribute, "key")) && !wording.empty()) {
            const std::string literal = core::to_lower(core::replace_all(wording, " ", ""));
            // The wording must occur literally in the user text once blanks and case are removed.
            // A thickness with the source "厚 20mm" becomes "厚20mm" and is found in "地面找平 厚20MM"; a
            // source of "厚 30mm" is not, and that attribute is dropped.
            if (!core::contains(compact_user, literal)) continue;
        }
        kept.push_back(*attribute);
    }
    // Replaced only after the loop, because the pointers from maps_at refer into the old list. The
    // member ends up as an array even when it was missing before, and entries that are not maps
    // are gone.
    work_item["attributes"] = std::move(kept);
}

// Adds to the caller's counter and only ever sets the flag to true, so both must be initialised
// before the call. The role is compared exactly, the source status without regard to case.
void count_quota_lines(const Json& proposal, std::size_t& main_count, bool& machine_candidate) {
    for (const Json* line : maps_at(proposal, "quota_lines")) {
        if (field_text(*line, "role") == "main") ++main_count;
        if (core::to_lower(field_text(*line, "source_status")) == "machine_candidate") machine_candidate = true;
    }
}

// A verified relation as data basis is enough by itself. Located evidence counts only together
// with at least one evidence reference and one quota line, so a bare flag does not make a proposal
// reliable.
bool proposal_has_reliable_evidence(const Json& proposal) {
    if (core::to_lower(field_trimmed(proposal, "data_basis")) == "pdf_verified_relation") return true;
    if (core::truthy_at(proposal, "evidence_located") && has_entries(proposal, "evidence_refs") &&
        has_entries(proposal, "quota_lines")) {
        return true;
    }
    std::size_t main_count = 0;
    bool machine_candidate = false;
    count_quota_lines(proposal, main_count, machine_candidate);
    return field_text(proposal, "status") == "ready_for_review" &&
           field_text(proposal, "business_status") == "QUOTA_ONLY_NEEDS_REVIEW" &&
           field_trimmed(proposal, "bill_record_id").empty() && !has_entries(proposal, "unresolved_question_ids") &&
           main_count == 1 && machine_candidate;
}

// One firing pair is enough. For "安装配电柜" and a candidate titled "成套配电箱安装", pair 14 fires: the user
// names the cabinet, the candidate brings in "配电箱", and the user never wrote it. If the user text
// also holds "配电箱", that pair stays silent. Blank user text gives false, since there are no words
// to contradict.
bool proposal_has_obvious_scope_conflict(std::string_view user_text, std::string_view candidate_text) {
    if (core::is_blank(user_text)) return false;
    for (const CompiledPair& pair : qualifier_pairs()) {
        if (pair.first.test(user_text) && pair.second.test(candidate_text) && !pair.second.test(user_text)) {
            return true;
        }
    }
    return false;
}

// Collects the wording that the scope checks read. The titles of quota lines and review candidates
// are joined with the bill texts, so one conflicting title is enough to make the whole proposal
// conflict.
std::string candidate_text(const Json& proposal) {
    std::vector<std::string> parts = {field_text(proposal, "bill_title"),
                                      field_text(proposal, "bill_feature_description"),
                                      field_text(proposal, "bill_work_content")};
    for (std::string_view list : {"quota_lines", "review_candidates"}) {
        for (const Json* line : maps_at(proposal, list)) parts.push_back(field_text(*line, "title"));
    }
    return core::join(parts, " ");
}

// Tells whether hiding would remove anything. All the members tested here are emptied by suppress,
// so a proposal that was just hidden answers false.
bool still_shows_candidate(const Json& proposal) {
    return !field_text(proposal, "bill_title").empty() || !field_text(proposal, "bill_code").empty() ||
           !field_text(proposal, "bill_record_id").empty() || has_entries(proposal, "quota_lines") ||
           has_entries(proposal, "review_candidates");
}

// Empties the proposal but leaves it in the list, with its other members such as work_item_id
// untouched. The flag set first is what is_suppressed reads, so later passes and visible_proposals
// skip it.
void suppress(Json& proposal) {
    proposal["_display_suppressed"] = true;
    for (std::string_view field : BILL_FIELDS) proposal[std::string(field)] = "";
    for (const char* list : {"quota_lines", "review_candidates", "evidence_refs", "evidence_pages"}) {
        proposal[list] = Json::array();
    }
    proposal["status"] = "no_reliable_match";
    Json& risks = proposal["risks"];
    // Indexing creates a missing member as null, and appending needs an array. Existing risks are
    // kept and the note is added after them.
    if (!risks.is_array()) risks = Json::array();
    risks.push_back(std::string(SUPPRESSED_PROPOSAL_RISK));
}

Json sanitize(const Json& result) {
    // Every member but the per-item search results: no view reads those
    // working papers of the analysis, and they are half of a large result.
    Json copy = Json::object();
    if (result.is_object()) {
        // The extra place is for display_safety, which is added at the end when the input does not
        // hold it yet.
        core::reserve_members(copy, result.size() + 1);
        for (auto it = result.begin(); it != result.end(); ++it) {
            if (it.key() != "work_item_results") copy[it.key()] = *it;
        }
    }
    const std::string user_text = trusted_user_text(copy);

    if (!core::is_blank(user_text)) {
        auto items = copy.find("work_items");
        if (items != copy.end() && items->is_array()) {
            for (Json& item : *items) {
                if (item.is_object()) sanitize_work_item_facts(item, user_text);
            }
        }
    }

    // Count and reason are copied into locals before display_safety is overwritten below. On a
    // copy that already hides two proposals the loop skips both, so without the carried count the
    // second pass would report zero. A negative stored count is read as zero.
    const Json& previous = core::get_map(copy, "display_safety");
    long long count = std::max(0LL, core::to_int(core::get(previous, "suppressed_proposal_count"), 0));
    const std::string previous_reason = field_trimmed(previous, "reason");

    auto proposals = copy.find("proposals");
    if (proposals != copy.end() && proposals->is_array()) {
        for (Json& proposal : *proposals) {
            if (!proposal.is_object() || is_suppressed(proposal)) continue;
            const std::string candidate = candidate_text(proposal);
            // A fallback is the analysis with AI off and is shown as AI off
            // shows it: a failed AI run never hides what the local one found.
            const bool weak = proposal_has_obvious_scope_conflict(user_text, candidate) ||
                              is_generic_concrete_scope_conflict(user_text, candidate) ||
                              (core::to_lower(field_text(proposal, "status")) == "no_reliable_match" &&
                               !proposal_has_reliable_evidence(proposal));
            // A weak proposal with nothing left to show is neither changed nor counted, so the
            // count covers only proposals from which something was removed.
            if (!weak || !still_shows_candidate(proposal)) continue;
            suppress(proposal);
            ++count;
        }
    }

    std::string reason;
    // An earlier reason wins over the default, and with a count of zero the reason is empty
    // whatever was stored before.
    if (count > 0) reason = previous_reason.empty() ? std::string(DEFAULT_SUPPRESSION_REASON) : previous_reason;
    copy["display_safety"] =
        Json{{"candidates_suppressed", count > 0}, {"suppressed_proposal_count", count}, {"reason", reason}};
    return copy;
}

}  // namespace

namespace detail {

// The answer depends on the field: material and object compare the value with the user text
// through the tables, whereas location only asks whether the user text holds one of the location
// words. An empty value is never backed, and a field name other than these three is accepted.
bool fact_is_supported_by_user_text(std::string_view field, std::string_view value, std::string_view user_text) {
    const std::string compact_value = compact_lower(value);
    const std::string compact_user = compact_lower(user_text);
    if (compact_value.empty()) return false;
    if (field == "material") return any_pair_backs(material_families(), compact_value, compact_user);
    if (field == "object") return object_is_supported(compact_value, compact_user);
    if (field == "location") {
        static const Regex LOCATION = caseless(LOCATION_WORDS);
        return LOCATION.test(compact_user);
    }
    return true;
}

}  // namespace detail

// With only two keys, comparing with the last kept part is enough to catch a repeat: the same text
// in both fields appears once, not twice.
std::string trusted_user_text(const Json& result) {
    return guarded(
        "trusted_user_text",
        [&] {
            std::vector<std::string> parts;
            for (std::string_view key : {"original_query", "query"}) {
                std::string text = field_trimmed(result, key);
                if (text.empty() || (!parts.empty() && parts.back() == text)) continue;
                parts.push_back(std::move(text));
            }
            return core::join(parts, " ");
        },
        [] { return std::string(); });
}

std::string result_source_text(const Json& result) {
    return guarded(
        "result_source_text",
        [&] {
            std::vector<std::string> parts = {field_text(result, "original_query"), field_text(result, "query")};
            const Json& conditions = core::get_map(result, "conditions");
            // Values that are neither text nor number, such as lists or booleans, add an empty
            // part here.
            for (const auto& [key, value] : conditions.items()) parts.push_back(text_of(value));
            for (const Json* item : maps_at(result, "work_items")) {
                for (std::string_view key : {"source_span", "raw_span", "object", "material", "location"}) {
                    parts.push_back(field_text(*item, key));
                }
                for (const Json* attribute : maps_at(*item, "attributes"))
                    parts.push_back(attribute_wording(*attribute));
            }
            return core::join(parts, " ");
        },
        [] { return std::string(); });
}

// Goes beyond qualifier pair 8 by knowing members such as "垫层" and "楼梯". For "浇筑混凝土" and a
// candidate with "垫层" this returns true while that pair finds no "柱", "梁", "板" or "墙". A user text
// that names any member, such as "基础混凝土浇筑", makes it false.
bool is_generic_concrete_scope_conflict(std::string_view user_text, std::string_view candidate_text) {
    static const Regex OPERATION = caseless(R"(混凝土\s*(?:浇筑|施工)|浇筑\s*混凝土)");
    static const Regex MEMBER = caseless("柱|梁|板|墙|基础|垫层|承台|楼梯|构造柱");
    return OPERATION.test(user_text) && !MEMBER.test(user_text) && MEMBER.test(candidate_text);
}

// The fallback runs the same function on a null value, which yields a map holding only
// display_safety with false, zero and an empty reason, so callers get the usual shape.
Json sanitize_result_for_display(const Json& result) {
    return guarded(
        "sanitize_result_for_display", [&] { return sanitize(result); }, [] { return sanitize(Json()); });
}

}  // namespace yh::presentation
