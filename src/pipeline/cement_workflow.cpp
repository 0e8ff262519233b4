/*
 * Chooses the linked quota lines that together price a cement-stabilised base course, and turns
 * what the item leaves open into questions or notes. Staging adds unreviewed rows for workflow
 * codes found among the search's quotas but not yet linked. Selection reads links grouped by role,
 * picks lines for mixing, haul, paving and curing, sets computed factors on adjustments, and names
 * the missing fields. The field policy splits those names into blocking fields and notes, and the
 * question builder looks them up in a fixed table. The field names are the key shared by these
 * steps, so they must agree.
 */
#include "pipeline/cement_workflow.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <set>

#include "core/regex.h"
#include "core/text.h"
#include "pipeline/quota_roles.h"
#include "pipeline/relation_candidates.h"

namespace yh::pipeline {

using core::Json;
using core::Regex;

namespace detail {

namespace {

// Goes into `match_reasons` of each staged row: the code exists in the catalogue, but its relation
// to the bill has not been reviewed.
constexpr std::string_view STAGING_REASON = "水稳工作流代码存在于当前定额库，但清单关系尚未审核";
// run_question_stage in clarification.cpp compares suppression reasons with this same literal, so
// the two texts must change together.
constexpr std::string_view NO_RELATION_REASON = "NO_VERIFIED_RELATION_FOR_FIELD";
// Starts with a space because the field name is put directly before it to form the review note.
constexpr std::string_view NO_RELATION_NOTE_TAIL = " 未进入本轮PDF证据化关系，降为非阻断复核备注。";

// Thickness and distance limits of the workflow's chapter: layers above
// 200 mm are laid in two courses, and plant-mix transport covers 25 km.
constexpr double SINGLE_LAYER_LIMIT_MM = 200.0;
// The test against this limit is strict, so a haul of exactly 25000 m is still in scope.
constexpr double TRANSPORT_SCOPE_LIMIT_M = 25000.0;
// An adjustment factor no larger than this in size counts as zero, so a rounding remainder adds no
// line.
constexpr double ZERO_FACTOR = 1e-9;

// The views point at string literals of the static table and own no text;
// water_stabilized_base_questions copies them into strings.
struct WorkflowQuestion {
    std::string_view field;
    std::string_view question;
    std::vector<std::string_view> options;
    std::string_view reason;
};

// Each `field` must equal a name the selection puts in `missing_fields`. A name without a row is
// skipped without an error, so a new missing field needs a row here before it can be asked.
const std::vector<WorkflowQuestion>& workflow_questions() {
    // clang-format off
    static const std::vector<WorkflowQuestion> QUESTIONS = {
        {"transport_distance", "基层混合料需要计取多远的运输距离？", {"不计运输", "运距1km以内", "运距3km", "其他运距"}, "运输距离会决定是否套用基础运输及每增1km子目"},
        {"thickness", "水稳基层的设计压实厚度是多少？", {"厚度15cm", "厚度18cm", "厚度20cm", "其他厚度"}, "设计厚度会决定厚度增减子目的倍率以及是否需要分层铺筑"},
        {"cement_content", "水稳基层的设计水泥含量是多少？", {"水泥含量4%", "水泥含量5%", "水泥含量6%", "其他含量"}, "设计配合比与定额基准不同时需要换算水泥用量"},
        {"paving_method", "基层采用哪种摊铺方式？", {"摊铺机摊铺", "人工摊铺", "其他或不确定"}, "人工摊铺与摊铺机摊铺对应不同定额子目"},
        {"curing_method", "基层采用哪种养生方式？", {"棉毡+洒水车洒水", "棉毡+人工洒水", "草袋养生", "塑料布养生"}, "养生覆盖材料和洒水方式会改变定额子目"},
        {"layering_plan", "压实厚度超过20cm，基层如何分层铺筑？", {"分两层各15cm", "分两层并补充各层厚度", "其他分层方案", "人工复核"}, "章节说明规定压实厚度20cm以上应按两层结构层铺筑"},
        {"transport_scope", "运输距离超过本章25km适用范围，如何处理？", {"调整为25km以内", "超出部分另行计价", "采用其他运输方案", "人工复核"}, "章节说明规定厂拌多合土场外运输运距在25km以内"},
    };
    // clang-format on
    return QUESTIONS;
}

// The roles whose links a field's question would choose between; a field
// without such a link cannot change the proposal and only becomes a note.
const std::vector<std::string_view>* roles_deciding(std::string_view field) {
    // A null result means the field blocks whatever links exist, as with thickness, cement
    // content, layering and transport scope.
    static const std::vector<std::string_view> TRANSPORT = {"transport", "transport_adjustment"};
    static const std::vector<std::string_view> PAVING = {"paving", "paving_adjustment"};
    static const std::vector<std::string_view> CURING = {"curing"};
    if (field == "transport_distance") return &TRANSPORT;
    if (field == "paving_method") return &PAVING;
    if (field == "curing_method") return &CURING;
    return nullptr;
}

// An absent role reads as an empty list. The result refers to the caller's map or to a static
// list, so pointers taken into it hold as long as the map is left unchanged.
const std::vector<Json>& links_of(const RoleLinks& by_role, const std::string& role) {
    static const std::vector<Json> NONE;
    const auto found = by_role.find(role);
    return found == by_role.end() ? NONE : found->second;
}

// The lists come in ranked order, so the first title that passes belongs to the best ranked link;
// null when none passes.
const Json* first_where(const std::vector<Json>& links, const std::function<bool(const std::string&)>& test) {
    for (const Json& link : links) {
        if (test(title_of(link))) return &link;
    }
    return nullptr;
}

const Json* first_matching(const std::vector<Json>& links, const Regex& pattern) {
    return first_where(links, [&](const std::string& title) { return pattern.test(title); });
}

// A title must hold all the words given, in any order, so {棉毡, 人工} rejects a title with 棉毡 alone.
const Json* first_holding(const std::vector<Json>& links, std::initializer_list<std::string_view> words) {
    return first_where(links, [&](const std::string& title) {
        return std::all_of(words.begin(), words.end(),
                           [&](std::string_view word) { return core::contains(title, word); });
    });
}

// The attribute's value when it is a number (not a boolean, not a text).
std::optional<double> numeric_attribute(const Json& attributes, std::string_view key) {
    // A distance given as text is not null yet yields no number here: the selection then counts it
    // as stated but computes no increments from it.
    const Json& value = core::get(attributes, key);
    if (!value.is_number()) return std::nullopt;
    return core::to_real(value);
}

// Additional 1 km increments beyond the first kilometre of haul.
long long transport_increments(double distance_m) {
    // A started kilometre counts as a full one: 3000 m gives 3 - 1 = 2, 3200 m gives 4 - 1 = 3.
    // The lower bound matters at 0 m, which would otherwise give -1.
    return std::max(0LL, static_cast<long long>(std::ceil(distance_m / 1000.0)) - 1);
}

// Works on a copy, so the link held in the role map keeps no factor from this item.
Json with_factor(const Json& link, const Json& factor) {
    Json copy = link;
    copy["computed_factor"] = factor;
    return copy;
}

// A thickness adjustment for `main`: dropped when its factor is zero, kept
// without a factor when none can be read, else carrying the factor.
void add_thickness_adjustment(const WorkItem& item, const Json& main, const Json& adjustment,
                              std::vector<Json>& selected) {
    const auto factor = thickness_adjustment_factor(item, main, adjustment);
    if (!factor) {
        selected.push_back(adjustment);
    } else if (std::abs(*factor) > ZERO_FACTOR) {
        selected.push_back(with_factor(adjustment, *factor));
    }
}

bool excludes_transport(const WorkItem& item) {
    return std::any_of(item.negative_constraints.begin(), item.negative_constraints.end(),
                       [](const NegativeConstraint& constraint) { return constraint.key == "transport"; });
}

// For a pure haul the transport line is the main work, so it is looked up under "main" and its
// increments under "adjustment", not under the transport roles the full workflow uses.
WorkflowSelection transport_only_selection(const RoleLinks& by_role, const Json& attributes) {
    static const Regex HAUL(R"(运输|运料)");
    static const Regex EXTRA_DISTANCE(R"(每增运|增运|每增\s*1\s*km)", Regex::CASELESS);
    WorkflowSelection out;
    const Json* transport = first_matching(links_of(by_role, "main"), HAUL);
    // With a distance stated but no haul title among the mains, both lists stay empty: there is no
    // line to select and no fact to ask for.
    if (!transport) {
        if (core::get(attributes, "distance").is_null()) out.missing_fields.emplace_back("transport_distance");
        return out;
    }
    out.selected.push_back(*transport);
    const auto distance = numeric_attribute(attributes, "distance");
    // No 25 km limit here: a pure haul is priced for whatever distance it names.
    if (distance && *distance > 1000.0) {
        // Past 1000 m the increment count is at least 1 (1200 m gives 1, 30000 m gives 29), so no
        // zero factor can be set here.
        if (const Json* extra = first_matching(links_of(by_role, "adjustment"), EXTRA_DISTANCE)) {
            out.selected.push_back(with_factor(*extra, transport_increments(*distance)));
        }
    }
    return out;
}

}  // namespace

// Filters the search's quotas down to workflow codes that no viable link carries, turns each into
// a link-shaped row, then has the relation-candidate engine judge the rows and copies each verdict
// back. An item that fails one of the opening gates gives two empty lists.
MachineLinks water_machine_relation_links(const WorkItem& item, const Json& bill, const Json& quotas,
                                          const std::vector<Json>& viable_links) {
    static const Regex PAVING_STATED(R"(摊铺机|机械摊铺|人工摊铺)");
    static const Regex CURING_STATED(R"(棉毡|塑料布|草袋|洒水车|人工洒水)");
    MachineLinks out;
    if (!is_water_stabilized_base(item)) return out;
    if (core::get(attribute_values(item), "distance").is_null()) return out;
    const bool transport_only = is_water_stabilized_transport(item);
    // Paving and curing words must both occur in the source span itself: a base course that names
    // 摊铺机 but no curing gets no staged rows at all.
    if (!transport_only && !(PAVING_STATED.test(item.source_span) && CURING_STATED.test(item.source_span))) {
        return out;
    }

    // A pure haul needs just the base kilometre and its increment; the paving and curing codes
    // would stage work the item does not ask for.
    std::vector<std::string_view> codes = {WATER_TRANSPORT_CODE, WATER_TRANSPORT_INCREMENT_CODE};
    if (!transport_only) {
        codes = {WATER_MACHINE_PAVING_CODE, WATER_PAVING_CODE, WATER_TRANSPORT_CODE, WATER_TRANSPORT_INCREMENT_CODE,
                 WATER_CURING_CODE};
    }
    // Codes already linked are left out below, so an existing link is not doubled by a
    // machine-made one.
    std::set<std::string> linked_codes;
    for (const Json& link : viable_links) linked_codes.insert(core::get_text(link, "code"));

    const std::string bill_record_id = core::get_text(bill, "record_id");
    for (const Json& quota : quotas.is_array() ? quotas : core::json_empty_list()) {
        if (!quota.is_object()) continue;
        const std::string code = core::get_text(quota, "code");
        if (std::find(codes.begin(), codes.end(), code) == codes.end() || linked_codes.count(code) > 0) continue;
        const std::string quota_record_id = core::get_text(quota, "record_id");
        // The quota's own fields are kept and the link's fields laid over them, so the row can
        // stand beside the viable links.
        Json row = quota;
        row["bill_record_id"] = bill_record_id;
        row["quota_record_id"] = quota_record_id;
        row["bill_code"] = core::get_text(bill, "code");
        row["review_status"] = "UNREVIEWED";
        row["source_status"] = "MACHINE_CANDIDATE";
        row["data_basis"] = "candidate_relation";
        row["machine_candidate"] = true;
        // Built from both record ids alone, so the same bill and quota give the same id each time.
        row["relation_id"] = "candidate:" + bill_record_id + ":" + quota_record_id;
        row["match_reasons"] = Json::array({STAGING_REASON});
        out.links.push_back(std::move(row));
    }
    if (out.links.empty()) return out;

    // Runs once all rows are complete, since it reads them; its results are matched back by
    // `quota_record_id`, not by position.
    out.candidates = generate_relation_candidates(bill, out.links, static_cast<long long>(out.links.size()));
    for (Json& row : out.links) {
        const std::string quota_record_id = core::get_text(row, "quota_record_id");
        const auto candidate = std::find_if(out.candidates.begin(), out.candidates.end(), [&](const Json& record) {
            return core::get_text(record, "quota_record_id") == quota_record_id;
        });
        // A row without a candidate falls back to an empty record: confidence 0, no reasons or
        // conflicts, status CANDIDATE.
        const Json& found = candidate == out.candidates.end() ? core::json_empty_map() : *candidate;
        row["candidate_confidence"] = core::get_real(found, "confidence", 0.0);
        row["candidate_reasons"] = core::get_list(found, "reasons");
        row["candidate_conflicts"] = core::get_list(found, "conflicts");
        row["relation_status"] = core::get_text_truthy(found, "status", "CANDIDATE");
    }
    return out;
}

// Goes through the roles in workflow order, so `selected` reads mixing, transport, paving, curing,
// each followed by its adjustment. Past the pure-haul branch, a missing field comes from the
// item's text and attributes, not from the links: a stated method with no fitting link adds
// neither a line nor a missing field.
WorkflowSelection water_stabilized_base_selection(const WorkItem& item, const RoleLinks& by_role) {
    const Json attributes = attribute_values(item);
    if (is_water_stabilized_transport(item)) return transport_only_selection(by_role, attributes);

    static const Regex LAYERED(R"(分\s*[两二2三3四4]\s*层)");
    static const Regex FIRST_KILOMETRE(R"(1\s*km\s*内)", Regex::CASELESS);
    static const Regex MACHINE_PAVING(R"(摊铺机|机械摊铺)");
    const std::string& span = item.source_span;
    WorkflowSelection out;

    // Thickness.
    const auto thickness = numeric_attribute(attributes, "thickness");
    // 180 mm leaves nothing open, 300 mm asks for the layering plan, and 300 mm with 分两层 in the
    // span asks nothing. Exactly 200 mm still counts as one course.
    if (!thickness) {
        out.missing_fields.emplace_back("thickness");
    } else if (*thickness > SINGLE_LAYER_LIMIT_MM && !LAYERED.test(span)) {
        out.missing_fields.emplace_back("layering_plan");
    }
    // An unknown or thicker layer gets no thickness adjustment, neither for mixing nor for paving.
    const bool single_layer = thickness && *thickness <= SINGLE_LAYER_LIMIT_MM;

    // Cement content.
    if (core::get(attributes, "cement_content").is_null()) out.missing_fields.emplace_back("cement_content");

    // Mixing, with its thickness adjustment.
    const std::vector<Json>& mains = links_of(by_role, "main");
    const Json* mixing = first_where(mains, [](const std::string& title) { return core::contains(title, "拌合"); });
    // When no main title holds 拌合, the best ranked main stands in for mixing.
    if (!mixing && !mains.empty()) mixing = &mains.front();
    if (mixing) {
        out.selected.push_back(*mixing);
        const std::vector<Json>& adjustments = links_of(by_role, "adjustment");
        if (single_layer && !adjustments.empty()) {
            add_thickness_adjustment(item, *mixing, adjustments.front(), out.selected);
        }
    }

    // Transport: the base kilometre and the increments beyond it.
    const Json& distance_value = core::get(attributes, "distance");
    // A missing distance is asked for unless the item rules transport out, in which case the haul
    // is simply left off.
    if (distance_value.is_null()) {
        if (!excludes_transport(item)) out.missing_fields.emplace_back("transport_distance");
    } else {
        const std::vector<Json>& transports = links_of(by_role, "transport");
        const Json* transport = first_matching(transports, FIRST_KILOMETRE);
        // A base haul line is wanted for any stated distance, even one that is not a number; only
        // the increments below need the number.
        if (!transport && !transports.empty()) transport = &transports.front();
        if (transport) out.selected.push_back(*transport);
        const auto distance = numeric_attribute(attributes, "distance");
        // Past the limit the base line stays selected but no increments are added, as the scope
        // has to be settled first. At exactly 25000 m, 24 increments still apply.
        if (distance && *distance > TRANSPORT_SCOPE_LIMIT_M) {
            out.missing_fields.emplace_back("transport_scope");
        } else if (distance) {
            const long long increments = transport_increments(*distance);
            const std::vector<Json>& extras = links_of(by_role, "transport_adjustment");
            // Zero increments, as for 800 m or 1000 m, must add no line, or an increment with
            // factor 0 would enter the selection.
            if (increments != 0 && !extras.empty()) out.selected.push_back(with_factor(extras.front(), increments));
        }
    }

    // Paving, with its thickness adjustment for the same method.
    const std::vector<Json>& pavings = links_of(by_role, "paving");
    const Json* paving = nullptr;
    // Machine wording is tested first, so a span naming both methods counts as machine paving. A
    // span with 机械摊铺 also leads to titles holding 摊铺机.
    if (MACHINE_PAVING.test(span)) {
        paving = first_holding(pavings, {"摊铺机"});
    } else if (core::contains(span, "人工摊铺")) {
        paving = first_holding(pavings, {"人工摊铺"});
    } else {
        out.missing_fields.emplace_back("paving_method");
    }
    if (paving) {
        out.selected.push_back(*paving);
        // The method is read back from the chosen title, so that the adjustment is of the same
        // kind as the line it adjusts.
        const std::string_view method = core::contains(title_of(*paving), "摊铺机") ? "摊铺机" : "人工摊铺";
        if (single_layer) {
            if (const Json* adjustment = first_holding(links_of(by_role, "paving_adjustment"), {method})) {
                add_thickness_adjustment(item, *paving, *adjustment, out.selected);
            }
        }
    }

    // Curing, by the covering and the watering the text names.
    const std::vector<Json>& curings = links_of(by_role, "curing");
    const Json* curing = nullptr;
    // The coverings are tested in a fixed order and the first hit decides. 棉毡 needs its watering
    // too: named alone it leaves curing open, since the lines for 人工 and 洒水车 are separate.
    if (core::contains(span, "草袋")) {
        curing = first_holding(curings, {"草袋"});
    } else if (core::contains(span, "塑料布")) {
        curing = first_holding(curings, {"塑料布"});
    } else if (core::contains(span, "棉毡") && core::contains(span, "人工")) {
        curing = first_holding(curings, {"棉毡", "人工"});
    } else if (core::contains(span, "棉毡") && core::contains(span, "洒水车")) {
        curing = first_holding(curings, {"棉毡", "洒水车"});
    } else {
        out.missing_fields.emplace_back("curing_method");
    }
    if (curing) out.selected.push_back(*curing);
    return out;
}

// With the fields thickness and paving_method and no paving link, thickness blocks, while
// paving_method gets a suppression record and a note.
WorkflowFieldPolicy water_stabilized_base_field_policy(const std::vector<std::string>& missing_fields,
                                                       const RoleLinks& by_role) {
    WorkflowFieldPolicy out;
    for (const std::string& field : missing_fields) {
        const auto* roles = roles_deciding(field);
        // `!roles` has to come first: it lets fields without deciding roles block, and it guards
        // the dereference after it.
        const bool decides = !roles || std::any_of(roles->begin(), roles->end(), [&](std::string_view role) {
            return !links_of(by_role, std::string(role)).empty();
        });
        if (decides) {
            out.blocking_fields.push_back(field);
            continue;
        }
        Json record = Json::object();
        record["field"] = field;
        record["reason"] = NO_RELATION_REASON;
        out.suppressed.push_back(std::move(record));
        out.review_notes.push_back(field + std::string(NO_RELATION_NOTE_TAIL));
    }
    return out;
}

std::vector<ClarificationQuestion> water_stabilized_base_questions(const WorkItem& item,
                                                                   const std::vector<std::string>& fields,
                                                                   long long first_number) {
    std::vector<ClarificationQuestion> out;
    for (const std::string& field : fields) {
        const auto& table = workflow_questions();
        const auto row = std::find_if(table.begin(), table.end(),
                                      [&](const WorkflowQuestion& entry) { return entry.field == field; });
        if (row == table.end()) continue;
        ClarificationQuestion question;
        // Numbered by the questions built so far, not by the field's position, so a skipped field
        // leaves no gap in the ids.
        question.id = "Q" + std::to_string(first_number + static_cast<long long>(out.size()));
        question.work_item_id = item.id;
        question.field = field;
        question.question = std::string(row->question);
        for (std::string_view option : row->options) question.options.emplace_back(option);
        question.reason = std::string(row->reason);
        out.push_back(std::move(question));
    }
    return out;
}

}  // namespace detail

}  // namespace yh::pipeline
