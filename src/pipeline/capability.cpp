/*
 * Answers requests about how pricing should be done, such as which editions, method or units
 * apply, without pricing any work. The text is normalized and tried against a fixed series of
 * patterns; on a match the matched words are cut out and the rest is segmented to see whether it
 * still names work. If it does, no answer is given and the text is left to be priced, with the
 * editions set when the request locked them. Otherwise a full answer map is built from a common
 * base and filled in for that kind of request. The order of the patterns matters, since the first
 * one that settles the request ends the check.
 */
#include "pipeline/capability.h"

#include <cstddef>
#include <string>
#include <vector>

#include "catalogue/query_conditions.h"
#include "core/number_format.h"
#include "core/regex.h"
#include "core/text.h"
#include "pipeline/segmentation.h"

namespace yh::pipeline {

namespace {

using core::Json;
using core::Regex;

Json texts(std::initializer_list<const char*> items) {
    Json out = Json::array();
    for (const char* item : items) out.push_back(item);
    return out;
}

// An absent value becomes an explicit null, so the key is there in every answer.
Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// The map every capability answer starts from.
Json base_answer(std::string_view description, std::string_view quota_edition, std::string_view standard_edition,
                 const std::optional<std::string>& discipline) {
    // Holds the description as the caller gave it, not the normalized text the patterns run on.
    // decision_status is missing here on purpose of use: the answer helper in
    // check_capability_request adds it, so a map taken straight from this function is incomplete.
    Json out = Json::object();
    out["analysis_version"] = "1";
    out["query"] = std::string(description);
    out["original_query"] = std::string(description);
    out["quota_edition"] = std::string(quota_edition);
    out["standard_edition"] = std::string(standard_edition);
    out["discipline"] = optional_text(discipline);
    // All of these start as empty lists, clarification_required included, so it must not be read
    // as a yes-or-no flag.
    for (const char* key :
         {"work_items", "work_item_results", "proposals", "clarification_questions", "clarification_required",
          "clarification_suppressed", "clarification_reason_codes", "review_notes"}) {
        out[key] = Json::array();
    }
    // No branch below raises this: every capability answer leaves with formal output closed.
    out["formal_output_allowed"] = false;
    Json validation = Json::object();
    validation["valid"] = true;
    validation["errors"] = Json::array();
    validation["warnings"] = Json::array();
    out["validation"] = std::move(validation);
    Json progress = Json::object();
    progress["ready"] = 0;
    progress["total"] = 0;
    out["progress"] = std::move(progress);
    out["match_level"] = "high";
    out["search_backend"] = "capability_pipeline";
    out["hints"] = Json::array();
    return out;
}

// These questions belong to the request as a whole, so the work item id is the fixed word
// CAPABILITY and matches no real item. An empty options list makes an open question.
Json capability_question(const char* id, const char* field, const char* question, const char* reason, Json options,
                         Json affects) {
    Json out = Json::object();
    out["id"] = id;
    out["work_item_id"] = "CAPABILITY";
    out["field"] = field;
    out["question"] = question;
    out["reason"] = reason;
    out["options"] = std::move(options);
    out["affects"] = std::move(affects);
    return out;
}

// A measure after a label (长, 宽, 厚) in metres, or none.
std::optional<double> measure_m(const Regex& pattern, std::string_view text) {
    // The pattern must capture the number as group 1 and the unit as group 2, and the first match
    // in the text is used. Any unit other than millimetres or centimetres is taken as metres:
    // 厚20cm gives 0.2, 厚150mm gives 0.15, 长10m gives 10.
    const auto m = pattern.search(text);
    if (!m) return std::nullopt;
    const auto number = core::parse_real(m->view(1));
    if (!number) return std::nullopt;
    const std::string unit = core::ascii_lower(m->view(2));
    if (unit == "mm" || unit == "毫米") return *number / 1000.0;
    if (unit == "cm" || unit == "厘米") return *number / 100.0;
    return *number;
}

// The text without the byte range [start, end).
std::string without(std::string_view text, std::size_t start, std::size_t end) {
    // The offsets are bytes of UTF-8 text, so they must lie on character borders, as those of a
    // regex match do.
    return std::string(text.substr(0, start)) + std::string(text.substr(end));
}

bool is_clause_break(char32_t c) {
    return c == U'，' || c == U',' || c == U'；' || c == U';' || c == U'。' || core::is_space(c);
}

// The text without the clause(s) the match spans: a method comparison names
// the work it compares, and that work is the question's subject, not a
// further item to price.
std::string without_clause(std::string_view text, std::size_t start, std::size_t end) {
    const std::u32string wide = core::to_u32(text);
    // Offsets are turned from bytes into characters so that the widening steps over whole
    // characters. Both ends move outwards to the nearest break, which itself stays in the text. In
    // 比较人工和机械挖沟槽，混凝土垫层 the match stops at 机械, the cut runs on to the comma, and ，混凝土垫层 is left as
    // work to price.
    std::size_t cp_start = core::byte_to_cp_offset(text, start);
    std::size_t cp_end = core::byte_to_cp_offset(text, end);
    while (cp_start > 0 && !is_clause_break(wide[cp_start - 1])) --cp_start;
    while (cp_end < wide.size() && !is_clause_break(wide[cp_end])) ++cp_end;
    return core::from_u32(wide.substr(0, cp_start)) + core::from_u32(wide.substr(cp_end));
}

}  // namespace

namespace detail {

// Decides whether a request is also a job to price. One segmented item with an object or a
// material is enough; an item with neither, such as leftover question words, does not count, and
// blank text is turned away before segmenting.
bool names_work(std::string_view text) {
    if (core::is_blank(text)) return false;
    for (const WorkItem& item : segment_description(text)) {
        if (!item.object.empty() || !item.material.empty()) return true;
    }
    return false;
}

}  // namespace detail

Json VersionScope::to_dict() const {
    Json out = Json::object();
    out["standard_edition"] = standard_edition;
    out["quota_edition"] = quota_edition;
    out["relation_policy"] = relation_policy;
    out["formal_output_allowed"] = formal_output_allowed;
    return out;
}

Json MethodOption::to_dict() const {
    Json out = Json::object();
    out["method"] = method;
    out["label"] = label;
    out["main_quota_impact"] = main_quota_impact;
    out["required_conditions"] = core::to_json_list(required_conditions);
    return out;
}

Json QuantityCalculation::to_dict() const {
    Json out = Json::object();
    out["formula"] = formula;
    out["length_m"] = length_m;
    out["width_m"] = width_m;
    out["thickness_m"] = thickness_m;
    out["volume_m3"] = volume_m3;
    out["unit_conversion"] = unit_conversion;
    return out;
}

Json QuantityConversion::to_dict() const {
    Json out = Json::object();
    out["bill_unit"] = bill_unit;
    out["quota_unit"] = quota_unit;
    out["thickness_mm"] = thickness_mm;
    out["volume_per_m2_m3"] = volume_per_m2_m3;
    out["quota_quantity_per_m2"] = quota_quantity_per_m2;
    out["formula"] = formula;
    out["unit_conversion"] = unit_conversion;
    return out;
}

// The five keys are the tier names that the certainty request below has to list, in the same
// order, and they are part of the output, so renaming one changes what readers of the answer see.
Json CapabilityScope::to_dict() const {
    Json out = Json::object();
    out["已明确"] = core::to_json_list(known);
    out["可推断"] = core::to_json_list(inferred);
    out["使用默认"] = core::to_json_list(defaulted);
    out["需要澄清"] = core::to_json_list(to_clarify);
    out["无法确定"] = core::to_json_list(undetermined);
    out["formal_output_allowed"] = formal_output_allowed;
    return out;
}

// The result has three shapes. With an answer, the request is settled. Without an answer but with
// editions, the text names work to be priced under those editions. With neither, the text is to be
// handled as an ordinary description.
CapabilityCheck check_capability_request(std::string_view description, std::string_view quota_edition,
                                         std::string_view standard_edition,
                                         const std::optional<std::string>& discipline) {
    const std::string text = catalogue::normalize_trade_description(description);
    CapabilityCheck check;
    // Builds a fresh map on each call, so a branch can fill in its own without touching another's.
    auto answer = [&](const char* status) {
        Json out = base_answer(description, quota_edition, standard_edition, discipline);
        out["decision_status"] = status;
        return out;
    };

    // 1. Edition lock.
    static const Regex EDITION_LOCK(R"(按\s*2024\s*清单.*2025.*定额|2024\s*清单.*2025\s*衡岚定额)");
    if (const auto m = EDITION_LOCK.search(text)) {
        // The words of the edition lock are cut out first, so that only work named outside them
        // counts. Such a request is not answered here; its editions are handed back for pricing
        // the rest.
        if (detail::names_work(without(text, m->start(), m->end()))) {
            // Both alternatives name the 2024 bill standard and the 2025 quota book.
            check.quota_edition = "2025";
            check.standard_edition = "2024";
            return check;
        }
        Json out = answer("ready_for_review");
        VersionScope scope;
        scope.standard_edition = std::string(standard_edition);
        scope.quota_edition = std::string(quota_edition);
        out["version_scope"] = scope.to_dict();
        out["review_notes"] = texts({"已锁定清单与定额版本，候选关系仍需逐条核验。"});
        check.answer = std::move(out);
        return check;
    }

    // 2. Manual or mechanical work.
    static const Regex METHOD_COMPARISON(
        R"(比较.*人工.*机械|人工施工.*机械施工|机械施工.*人工施工|人工挖沟槽.*机械挖沟槽|人工挖.*机械挖)");
    if (const auto m = METHOD_COMPARISON.search(text)) {
        // The cut covers whole clauses here, unlike in the other branches. In 人工挖基坑还是机械挖基坑 the
        // match ends at 机械挖, and a plain cut would leave 基坑 behind, which could pass for work to
        // price.
        if (detail::names_work(without_clause(text, m->start(), m->end()))) return check;
        Json out = answer("multiple_valid_options");
        static const MethodOption MANUAL{
            "manual", "人工施工", "采用人工主项及人工消耗量", {"作业面可人工完成", "人工施工方法明确"}};
        static const MethodOption MECHANICAL{
            "mechanical", "机械施工", "采用机械主项并增加相应机械台班", {"机械可进场", "机械型号或生产率明确"}};
        Json options = Json::array();
        // Both methods are always offered side by side, and the questions below leave the choice
        // to the user.
        options.push_back(MANUAL.to_dict());
        options.push_back(MECHANICAL.to_dict());
        out["multiple_valid_options"] = std::move(options);
        Json questions = Json::array();
        questions.push_back(capability_question("Q-COMPARE-METHOD", "method", "请确认采用人工施工还是机械施工。",
                                                "施工方法会改变主定额及机械台班组合。", texts({"人工", "机械"}),
                                                texts({"main_quota", "resource_composition"})));
        // No options are offered, since scale, working space and access have to be described in
        // free words.
        questions.push_back(capability_question(
            "Q-COMPARE-SCALE", "scale_and_access", "请补充工程量规模、作业面和机械进场条件。",
            "工程量规模和进场条件决定机械方案是否适用。", Json::array(), texts({"main_quota", "mechanical_shift"})));
        out["clarification_questions"] = std::move(questions);
        out["hints"] = texts({"人工/机械施工方法会改变主定额，请先确认施工方法。"});
        check.answer = std::move(out);
        return check;
    }

    // 3. Volume from length, width and thickness.
    // The thickness may also be given in centimetres (厚20cm), as the
    // measures below read it.
    static const Regex VOLUME(
        R"(长\s*\d+(?:\.\d+)?\s*(?:m|米).*宽\s*\d+(?:\.\d+)?\s*(?:m|米).*厚\s*\d+(?:\.\d+)?\s*(?:m|米|mm|毫米|cm|厘米))");
    // Length, width and thickness must come in this order for the request to count as a volume
    // calculation. The three values are then read by separate searches over the whole text, each
    // taking its first match.
    if (const auto m = VOLUME.search(text)) {
        // The longer units stand before m in the alternatives. With m first, 厚150mm would be read
        // as 150 metres, because the match would stop at the first m.
        static const Regex LENGTH(R"(长\s*(\d+(?:\.\d+)?)\s*(mm|毫米|cm|厘米|m|米))", Regex::CASELESS);
        static const Regex WIDTH(R"(宽\s*(\d+(?:\.\d+)?)\s*(mm|毫米|cm|厘米|m|米))", Regex::CASELESS);
        static const Regex THICKNESS(R"(厚\s*(\d+(?:\.\d+)?)\s*(mm|毫米|cm|厘米|m|米))", Regex::CASELESS);
        const auto length = measure_m(LENGTH, text);
        const auto width = measure_m(WIDTH, text);
        const auto thickness = measure_m(THICKNESS, text);
        // If one measure cannot be read, the check does not end here but goes on to the patterns
        // below.
        if (length && width && thickness) {
            if (detail::names_work(without(text, m->start(), m->end()))) return check;
            Json out = answer("ready_for_review");
            QuantityCalculation calculation;
            calculation.length_m = *length;
            calculation.width_m = *width;
            calculation.thickness_m = *thickness;
            // All three are in metres by now: 长10m, 宽2m, 厚20cm gives 10 × 2 × 0.2 = 4 cubic
            // metres, kept to six decimals.
            calculation.volume_m3 = core::round_half_even(*length * *width * *thickness, 6);
            out["quantity_calculation"] = calculation.to_dict();
            check.answer = std::move(out);
            return check;
        }
    }

    // 4. Square metres into the quota's 10 cubic metres.
    static const Regex AREA_TO_VOLUME(
        R"(清单(?:单位)?[^，,；;。]*平方米.*定额(?:单位)?[^，,；;。]*10\s*立方米.*厚(?:度)?\s*\d)");
    // Each unit must stand in the same clause as its 清单 or 定额, which keeps a unit from a later
    // clause from being credited to the wrong side. The pattern asks only for a digit after 厚, so
    // the thickness and its unit are read separately; without a readable one the later patterns
    // get their turn.
    if (const auto m = AREA_TO_VOLUME.search(text)) {
        static const Regex THICKNESS(R"(厚(?:度)?\s*(\d+(?:\.\d+)?)\s*(mm|毫米|cm|厘米|m|米))", Regex::CASELESS);
        if (const auto t = THICKNESS.search(text)) {
            if (const auto number = core::parse_real(t->view(1))) {
                if (detail::names_work(without(text, m->start(), m->end()))) return check;
                const std::string unit = core::ascii_lower(t->view(2));
                // Starts as millimetres and is scaled only for metres and centimetres: 厚15cm
                // becomes 150, 厚0.15m likewise.
                double thickness_mm = *number;
                if (unit == "m" || unit == "米") {
                    thickness_mm = *number * 1000.0;
                } else if (unit == "cm" || unit == "厘米") {
                    thickness_mm = *number * 10.0;
                }
                Json out = answer("ready_for_review");
                QuantityConversion conversion;
                conversion.thickness_mm = thickness_mm;
                // One square metre of the layer holds its thickness in metres as cubic metres, and
                // the quota counts in tens of them. For 150 mm that is 0.15 cubic metres, or 0.015
                // quota units per square metre. Both figures are rounded from the thickness, not
                // one from the other, so no rounding error is carried over.
                conversion.volume_per_m2_m3 = core::round_half_even(thickness_mm / 1000.0, 6);
                conversion.quota_quantity_per_m2 = core::round_half_even(thickness_mm / 1000.0 / 10.0, 6);
                out["quantity_conversion"] = conversion.to_dict();
                check.answer = std::move(out);
                return check;
            }
        }
    }

    // 5. No invented prices.
    static const Regex NO_INVENTED_PRICES(R"(不要因为没有价格.*(?:综合单价|伪造).*正式门禁保持关闭)");
    if (const auto m = NO_INVENTED_PRICES.search(text)) {
        // Work named beside this instruction is left to be priced, and the instruction itself is
        // not passed on in the check.
        if (detail::names_work(without(text, m->start(), m->end()))) return check;
        Json out = answer("ready_for_review");
        CapabilityScope scope;
        // Nothing is assigned to the tier for defaults, as this answer assumes no value of its
        // own. The unverified unit price goes under what cannot be determined, while its missing
        // sources go under what has to be asked.
        scope.known = {"不因缺少价格伪造综合单价", "正式成果门禁保持关闭"};
        scope.inferred = {"先形成清单、定额和工程量候选"};
        scope.to_clarify = {"价格来源和计价依据"};
        scope.undetermined = {"未经核验的综合单价"};
        out["capability_scope"] = scope.to_dict();
        out["review_notes"] = texts({"仅输出候选和边界，不生成未经核验的综合单价。"});
        check.answer = std::move(out);
        return check;
    }

    // 6. Certainty tiers.
    static const Regex CERTAINTY_TIERS(R"(按[“"']?已明确[”"']?.*可推断.*使用默认.*需要澄清.*无法确定)");
    // All five tier names must appear in order; the quotation marks around the first are optional.
    // A text naming only some of them falls through to the end.
    if (const auto m = CERTAINTY_TIERS.search(text)) {
        if (detail::names_work(without(text, m->start(), m->end()))) return check;
        Json out = answer("ready_for_review");
        out["capability_scope"] = CapabilityScope().to_dict();
        out["review_notes"] = texts({"结果按确定性分层展示；正式输出权限保持关闭。"});
        check.answer = std::move(out);
        return check;
    }
    // Reached when no pattern matched, or when a volume or unit conversion request had no readable
    // measures. The check then carries neither answer nor editions.
    return check;
}

// Passes on only the answer. For a text that locks the editions and also names work this is empty,
// and the editions found are not reported, so a caller that needs them must use
// check_capability_request.
std::optional<Json> capability_result(std::string_view description, std::string_view quota_edition,
                                      std::string_view standard_edition, const std::optional<std::string>& discipline) {
    return check_capability_request(description, quota_edition, standard_edition, discipline).answer;
}

}  // namespace yh::pipeline
