/*
 * Turns a task-state view or a result into finished display texts, held in JSON maps. Both strips
 * end in strip(), which alone fixes their keys, while the capability panel and the one-line
 * summary read the result directly. The panel, the summary and has_capability_answer rest on the
 * same tests, non_empty_map on three keys plus method_options, so they agree on what counts as a
 * capability answer. The strip, panel and summary entry points hand guarded() the normal build
 * together with a fallback that needs no caller data. No state is kept between calls.
 */
#include "presentation/task_strip_texts.h"

#include <vector>

#include "core/number_format.h"
#include "core/text.h"
#include "presentation/display_text.h"
#include "presentation/followup_guidance.h"
#include "presentation/result_view_models.h"

namespace yh::presentation {

namespace {

// Reaches the strip only together with a coverage line: strip() leaves the tooltip empty when the
// coverage text is empty.
constexpr std::string_view COVERAGE_TOOLTIP = "正式成果还需要关系证据、工程量、价格记录、取费规则和审计链同时闭环。";

// Empty parts are dropped before joining, so a missing detail leaves no doubled separator. Only a
// truly empty string is dropped; one made of spaces still counts as text.
std::string joined_nonempty(const std::vector<std::string>& parts, std::string_view separator) {
    std::vector<std::string> kept;
    for (const std::string& part : parts) {
        if (!part.empty()) kept.push_back(part);
    }
    return core::join(kept, separator);
}

// The match is exact, and an unknown status falls through to the "to be checked" wording, so a new
// status never reads as ready by accident. The caller passes a trimmed, non-empty status.
std::string readiness_line(std::string_view status) {
    if (status == "READY_FOR_FORMAL_OUTPUT") return "正式成果：条件已满足";
    if (status == "READY_FOR_INTERNAL_PRICING") return "正式成果：仍缺工程量、价格记录和取费规则";
    if (status == "BLOCKED") return "正式成果：当前阻断，先处理复核问题";
    return "正式成果：待核对";
}

// The 0 is the default handed to to_int, so the coverage line still has a figure where a count is
// absent.
std::string count_of(const Json& coverage, std::string_view key) {
    return std::to_string(core::to_int(core::get(coverage, key), 0));
}

// The proposal count serves twice, as the number of work items and as the denominator of the
// quantity ratio. With proposal_count 3 and quantity_item_count 2 the line holds "施工事项 3 项" and
// "工程量 2/3". The ratios are only printed, never divided, so zero proposals simply gives "0/0".
std::string coverage_line(const Json& coverage) {
    const std::string proposals = count_of(coverage, "proposal_count");
    return "证据覆盖：施工事项 " + proposals + " 项；已核验定额 " + count_of(coverage, "verified_quota_line_count") +
           " 条；机器候选 " + count_of(coverage, "machine_candidate_line_count") + " 条；工程量 " +
           count_of(coverage, "quantity_item_count") + "/" + proposals + "；实际使用价格 " +
           count_of(coverage, "used_price_record_count") + "/" + count_of(coverage, "price_record_count") + "。";
}

// Missing entries become empty strings rather than missing keys, so a reader finds all four keys;
// only the title has a default wording. Fields "厚度" and "面积" give "需要填写：厚度、面积".
Json followup_box(const Json& guidance) {
    std::string title = field_trimmed(guidance, "title");
    const std::vector<std::string> fields = trimmed_texts_at(guidance, "fields");
    return Json{{"title", title.empty() ? "下一步填写" : title},
                {"fields", fields.empty() ? std::string() : "需要填写：" + core::join(fields, "、")},
                {"example", field_trimmed(guidance, "example")},
                {"note", field_trimmed(guidance, "note")}};
}

// The marker follows `usable` alone, not the state or tone, so a caller must keep the three
// consistent.
Json strip(std::string state, std::string tone, bool usable, std::string title, std::string detail,
           std::string readiness, std::string coverage, Json followup, std::string action, std::string accessible) {
    // The list is evaluated from top to bottom. `coverage` is therefore copied, not moved: the
    // tooltip entry after it still tests whether the text is empty.
    return Json{{"state", std::move(state)},
                {"tone", std::move(tone)},
                {"marker", usable ? "✓" : "!"},
                {"title", std::move(title)},
                {"detail", std::move(detail)},
                {"formal_readiness", std::move(readiness)},
                {"coverage", coverage},
                {"coverage_tooltip", coverage.empty() ? std::string() : std::string(COVERAGE_TOOLTIP)},
                {"followup", std::move(followup)},
                {"action", std::move(action)},
                {"accessible_name", std::move(accessible)}};
}

// All texts come from the view; `result` is read only to build follow-up guidance. An empty view
// still gives a complete strip: state "draft", tone "warning", title "当前结果状态" and action
// "下一步：查看结果".
Json task_strip(const Json& view_in, const Json& result) {
    const Json& view = map_or_empty(view_in);
    std::string state = field_text(view, "state");
    std::string tone = field_text(view, "tone");
    const std::string label = field_text(view, "label");
    const std::string detail = field_text(view, "detail");
    const std::string next_action = field_text(view, "next_action");

    std::string readiness;
    std::string coverage;
    const Json& report = core::get_map(view, "formal_readiness");
    // The status gates both lines: a report that has evidence coverage but a blank status shows
    // neither readiness nor coverage.
    if (const std::string status = field_trimmed(report, "status"); !status.empty()) {
        readiness = readiness_line(status);
        if (core::get(report, "evidence_coverage").is_object())
            coverage = coverage_line(core::get_map(report, "evidence_coverage"));
    }

    // Stays null unless the state is no_match or needs_input and no question is open, so the box
    // never stands beside counted questions.
    Json followup;
    if ((state == "no_match" || state == "needs_input") && core::to_int(core::get(view, "question_count"), 0) == 0) {
        const Json& carried = core::get(view, "followup_guidance");
        // Guidance carried by the view wins, even as an empty object, which then shows just the
        // default title. The result is consulted only when the view carries no object.
        followup = followup_box(carried.is_object() ? carried : build_followup_guidance(result));
    }
    const std::string accessible = joined_nonempty({label, detail, "下一步：" + next_action}, "。");
    return strip(state.empty() ? "draft" : state, tone.empty() ? "warning" : tone, core::truthy_at(view, "usable"),
                 label.empty() ? "当前结果状态" : label, detail, readiness, coverage, std::move(followup),
                 "下一步：" + (next_action.empty() ? std::string("查看结果") : next_action), accessible);
}

// An empty object counts as absent, so a key that is present but unfilled does not make a
// capability answer.
bool non_empty_map(const Json& result, std::string_view key) {
    const Json& value = core::get(result, key);
    return value.is_object() && !value.empty();
}

// Hands back pointers rather than copies: use them only while `result` is alive and unchanged.
std::vector<const Json*> method_options(const Json& result) { return maps_at(result, "multiple_valid_options"); }

Json capability_strip(const Json& result) {
    std::vector<std::string> completed;
    if (core::get(result, "version_scope").is_object()) completed.emplace_back("版本核验");
    if (core::get(result, "quantity_calculation").is_object()) completed.emplace_back("工程量计算");
    if (core::get(result, "quantity_conversion").is_object()) completed.emplace_back("工程量换算");
    const std::string title = "专项结果已生成，正式计价仍未开始";
    // With a calculation and a conversion present this reads "当前只完成工程量计算、工程量换算，…". A result
    // holding method options alone names no finished step and gets "专项分析".
    const std::string detail = "当前只完成" +
                               (completed.empty() ? std::string("专项分析") : core::join(completed, "、")) +
                               "，不含具体清单定额成果。";
    const std::string readiness = "正式成果：当前阻断，尚无具体清单定额成果";
    const std::string action = "下一步：补充具体工程对象后再做清单定额匹配";
    // `usable` is true, so the marker is "✓" although the readiness line says blocked: the tick
    // speaks for the special analysis, not for formal output. The empty coverage also keeps the
    // tooltip empty.
    return strip("capability_complete", "accent", true, title, detail, readiness, "", Json(), action,
                 core::join({title, detail, readiness, action}, "。"));
}

// With `from_result`, an edition that is blank in the scope is looked up under the same key at the
// top of the result. The panel asks for this, the summary does not. If nothing is found, "-" keeps
// the sentence readable.
std::string edition_text(const Json& scope, const Json& result, std::string_view key, bool from_result) {
    std::string edition = field_trimmed(scope, key);
    if (edition.empty() && from_result) edition = field_trimmed(result, key);
    return edition.empty() ? "-" : edition;
}

// The first match wins, in the order scope, calculation, conversion, options, so a result with
// several parts is summed up by one sentence. The text is empty when none of the four is present.
std::string summary_of(const Json& result) {
    if (non_empty_map(result, "version_scope")) {
        const Json& scope = core::get_map(result, "version_scope");
        return "已锁定清单 " + edition_text(scope, result, "standard_edition", false) + " 与定额 " +
               edition_text(scope, result, "quota_edition", false) + "，关系候选仍按资料可信度复核。";
    }
    if (non_empty_map(result, "quantity_calculation")) {
        return "工程量计算已完成：" +
               display_number(core::get(core::get_map(result, "quantity_calculation"), "volume_m3")) +
               " m³；公式和单位换算见下方。";
    }
    if (non_empty_map(result, "quantity_conversion")) {
        return "厚度换算已完成：每平方米对应 " +
               display_number(core::get(core::get_map(result, "quantity_conversion"), "quota_quantity_per_m2")) +
               " 个定额计量单位。";
    }
    if (const std::size_t n = method_options(result).size(); n > 0) {
        return "已形成 " + std::to_string(n) + " 个可比较方案；施工方法和作业条件会改变主定额。";
    }
    return {};
}

// Unlike the summary, the panel adds a section for each part that is present, so one result can
// fill all three sections and the options.
Json panel_of(const Json& result) {
    if (!has_capability_answer(result)) return nullptr;
    const std::string title = "专项分析结果";
    const std::string boundary = "该结果用于复核和继续补充资料，不打开正式成果输出门禁。";
    Json sections = Json::array();
    std::vector<std::string> accessible = {title};
    // The texts are copied into `accessible` first because the push into `sections` moves them
    // away; swapping the two steps would read moved-from strings.
    auto add_section = [&](std::string section_title, std::string value, std::string detail) {
        accessible.insert(accessible.end(), {section_title, value});
        if (!detail.empty()) accessible.push_back(detail);
        sections.push_back(
            Json{{"title", std::move(section_title)}, {"value", std::move(value)}, {"detail", std::move(detail)}});
    };
    if (non_empty_map(result, "version_scope")) {
        const Json& scope = core::get_map(result, "version_scope");
        add_section("版本与关系策略",
                    "清单 " + edition_text(scope, result, "standard_edition", true) + "  ·  定额 " +
                        edition_text(scope, result, "quota_edition", true),
                    text_or(scope, "relation_policy", "无可靠关系时仅保留待复核候选。"));
    }
    if (non_empty_map(result, "quantity_calculation")) {
        const Json& calc = core::get_map(result, "quantity_calculation");
        // The volume is shown as stored, not recomputed from the sides. Length 10, width 5,
        // thickness 0.2 and volume 10 give "长 × 宽 × 厚：10m × 5m × 0.2m = 10m³" when the result has
        // no formula of its own.
        add_section("工程量计算",
                    text_or(calc, "formula", "长 × 宽 × 厚") + "：" + display_number(core::get(calc, "length_m")) +
                        "m × " + display_number(core::get(calc, "width_m")) + "m × " +
                        display_number(core::get(calc, "thickness_m")) +
                        "m = " + display_number(core::get(calc, "volume_m3")) + "m³",
                    text_or(calc, "unit_conversion", "长度统一换算为米，体积单位为立方米。"));
    }
    if (non_empty_map(result, "quantity_conversion")) {
        const Json& conversion = core::get_map(result, "quantity_conversion");
        // The per-square-metre figure is also taken as stored. For a thickness of 200 mm the
        // default formula means 1 × 0.2 ÷ 10, so a matching stored value is 0.02, shown as "= 0.02
        // 定额单位/m²".
        add_section("工程量换算",
                    text_or(conversion, "formula", "1m² × 厚度(m) ÷ 10m³") + " = " +
                        display_number(core::get(conversion, "quota_quantity_per_m2")) + " 定额单位/m²",
                    core::strip("设计厚度 " + display_number(core::get(conversion, "thickness_mm")) + "mm。" +
                                field_text(conversion, "unit_conversion")));
    }
    Json options = Json::array();
    std::string heading;
    const std::vector<const Json*> methods = method_options(result);
    if (!methods.empty()) {
        heading = "可比较施工方案";
        accessible.push_back(heading);
        for (const Json* option : methods) {
            std::string option_title = first_trimmed(*option, {"label", "method"});
            if (option_title.empty()) option_title = "施工方案";
            const std::string impact = field_trimmed(*option, "main_quota_impact");
            const std::vector<std::string> conditions = trimmed_texts_at(*option, "required_conditions");
            const std::string impact_line = impact.empty() ? std::string() : "主定额影响：" + impact;
            const std::string conditions_line =
                conditions.empty() ? std::string() : "成立条件：" + core::join(conditions, "、");
            // The accessible text names impact and conditions before the title. The title always
            // has a fallback by now, so the empty test matters only for the other two.
            for (const std::string& part : {impact_line, conditions_line, option_title}) {
                if (!part.empty()) accessible.push_back(part);
            }
            options.push_back(Json{{"title", option_title}, {"impact", impact_line}, {"conditions", conditions_line}});
        }
    }
    accessible.push_back(boundary);
    return Json{{"title", title},
                {"sections", std::move(sections)},
                {"options_heading", heading},
                {"options", std::move(options)},
                {"boundary", boundary},
                {"accessible_name", core::join(accessible, "。")}};
}

}  // namespace

// The fallback runs the same builder on two empty objects, so the caller still gets a map with the
// full set of keys.
Json task_state_strip_texts(const Json& view, const Json& result) {
    return guarded(
        "task_state_strip_texts", [&] { return task_strip(view, result); },
        [] { return task_strip(Json::object(), Json::object()); });
}

// The result is used twice: to derive the view, and as the source of guidance if that view carries
// none.
Json build_task_state_strip(const Json& result) {
    return guarded(
        "build_task_state_strip", [&] { return task_strip(build_task_state_view_model(result), result); },
        [] { return task_strip(build_task_state_view_model(Json()), Json()); });
}

Json detail::task_state_strip_of_display_copy(const Json& display) {
    return guarded(
        "build_task_state_strip", [&] { return task_strip(detail::task_state_of_display_copy(display), display); },
        [] { return task_strip(build_task_state_view_model(Json()), Json()); });
}

Json build_capability_strip(const Json& result) {
    return guarded(
        "build_capability_strip", [&] { return capability_strip(map_or_empty(result)); },
        [] { return capability_strip(Json::object()); });
}

bool has_capability_answer(const Json& result) {
    return non_empty_map(result, "version_scope") || non_empty_map(result, "quantity_calculation") ||
           non_empty_map(result, "quantity_conversion") || !method_options(result).empty();
}

// A failure yields an empty string, which a caller cannot tell from a result without a capability
// answer.
std::string capability_summary(const Json& result) {
    return guarded(
        "capability_summary", [&] { return summary_of(map_or_empty(result)); }, [] { return std::string(); });
}

// Null stands both for "no capability answer" and for a failed build, so a caller needs one check.
Json build_capability_panel(const Json& result) {
    return guarded(
        "build_capability_panel", [&] { return panel_of(map_or_empty(result)); }, [] { return Json(); });
}

// Numeric text is normalised as well, so "12.50" shows as "12.5". Text that does not convert is
// returned untrimmed; stripping serves only to detect a blank value.
std::string display_number(const Json& value) {
    if (value.is_number() || value.is_boolean()) return core::fmt_g(core::to_real(value));
    const std::string text = core::strip(text_of(value));
    if (text.empty()) return "-";
    if (const std::optional<double> number = core::to_opt_real(value)) return core::fmt_g(*number);
    return text_of(value);
}

}  // namespace yh::presentation
