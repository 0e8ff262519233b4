/*
 * Checks the texts of the two status strips, the capability summary and panel, and the number
 * format they display. One strip is built from a finished state view or straight from a result,
 * the other from special analyses such as version scope, quantities and method options. Expected
 * texts are compared exactly, including the accessible names, so changed wording or punctuation
 * shows up here. The last test covers display_number alone.
 */
#include "presentation/task_strip_texts.h"

#include <gtest/gtest.h>

#include "presentation/presentation_test_support.h"

namespace yh::presentation {
namespace {

using test::parse;

TEST(TaskStrip, TextsOfAView) {
    const Json view = parse(R"({"state": "ready_to_review", "tone": "accent", "usable": false,
        "label": "结果已生成，等待人工确认", "detail": "清单与定额候选已经形成。", "next_action": "人工确认结果",
        "question_count": 0, "formal_readiness": {"status": "READY_FOR_INTERNAL_PRICING", "evidence_coverage": {}}})");
    // An empty evidence_coverage still yields the coverage line, with each count shown as zero.
    EXPECT_EQ(task_state_strip_texts(view), parse(R"({"state": "ready_to_review", "tone": "accent", "marker": "!",
        "title": "结果已生成，等待人工确认", "detail": "清单与定额候选已经形成。",
        "formal_readiness": "正式成果：仍缺工程量、价格记录和取费规则",
        "coverage": "证据覆盖：施工事项 0 项；已核验定额 0 条；机器候选 0 条；工程量 0/0；实际使用价格 0/0。",
        "coverage_tooltip": "正式成果还需要关系证据、工程量、价格记录、取费规则和审计链同时闭环。",
        "followup": null, "action": "下一步：人工确认结果",
        "accessible_name": "结果已生成，等待人工确认。清单与定额候选已经形成。。下一步：人工确认结果"})"));

    // The counts arrive as an integer, a float and text, and all print as whole numbers.
    // Quantities are set against the proposal count (1/2) and used prices against the recorded
    // prices (1/4). The unknown status "x" reads as 待核对, and the missing state, tone and title get
    // defaults.
    const Json usable = task_state_strip_texts(parse(R"({"usable": true, "formal_readiness": {"status": "x",
        "evidence_coverage": {"proposal_count": 2, "verified_quota_line_count": 3.0, "quantity_item_count": "1",
                              "price_record_count": 4, "used_price_record_count": 1}}})"));
    EXPECT_EQ(usable["marker"], "✓");
    EXPECT_EQ(usable["state"], "draft");
    EXPECT_EQ(usable["tone"], "warning");
    EXPECT_EQ(usable["title"], "当前结果状态");
    EXPECT_EQ(usable["formal_readiness"], "正式成果：待核对");
    EXPECT_EQ(usable["coverage"],
              "证据覆盖：施工事项 2 项；已核验定额 3 条；机器候选 0 条；工程量 1/2；实际使用价格 1/4。");
    EXPECT_EQ(usable["action"], "下一步：查看结果");
    EXPECT_EQ(usable["accessible_name"], "下一步：");

    // A blank status counts as no readiness at all, so the coverage line and its tooltip are empty
    // too.
    const Json bare = task_state_strip_texts(parse(R"({"formal_readiness": {"status": " "}})"));
    EXPECT_EQ(bare["formal_readiness"], "");
    EXPECT_EQ(bare["coverage"], "");
    EXPECT_EQ(bare["coverage_tooltip"], "");
}

TEST(TaskStrip, FollowupBoxOnlyWithoutQuestions) {
    const Json guided = task_state_strip_texts(parse(R"({"state": "no_match", "question_count": 0,
        "followup_guidance": {"title": "", "fields": ["", " 井型 "], "example": " 例如 ", "note": ""}})"));
    // Blank field names are dropped and the others trimmed. An empty title is replaced by a
    // default, while an empty note stays empty.
    EXPECT_EQ(guided["followup"], parse(R"({"title": "下一步填写", "fields": "需要填写：井型", "example": "例如",
        "note": ""})"));
    EXPECT_TRUE(
        task_state_strip_texts(parse(R"({"state": "needs_input", "question_count": 1})"))["followup"].is_null());

    // Without guidance of its own the strip asks for the result's.
    const Json built =
        task_state_strip_texts(parse(R"({"state": "needs_input"})"), parse(R"({"query": "更换给水管"})"));
    // The view holds no guidance, so the box is filled from the result passed as the second
    // argument.
    EXPECT_EQ(built["followup"]["title"], "先补充管道的关键条件");

    // Takes the raw result and derives the state itself: a work item without proposals gives
    // no_match.
    const Json strip = build_task_state_strip(parse(R"({"query": "室内消火栓安装", "work_items": [{"id": "W1"}]})"));
    EXPECT_EQ(strip["state"], "no_match");
    EXPECT_EQ(strip["followup"]["title"], "先确认消防系统范围");
    EXPECT_EQ(strip["formal_readiness"], "正式成果：当前阻断，先处理复核问题");
}

TEST(CapabilityTexts, StripSummaryAndPanel) {
    const Json options = parse(R"({"multiple_valid_options": [
        {"method": "manual", "label": "人工施工", "main_quota_impact": " 套人工子目 ", "required_conditions": [" 场地狭小 ", ""]},
        {"method": "mechanical"}, "stray"]})");
    const Json strip = build_capability_strip(options);
    EXPECT_EQ(strip["detail"], "当前只完成专项分析，不含具体清单定额成果。");
    EXPECT_EQ(strip["state"], "capability_complete");
    EXPECT_EQ(strip["tone"], "accent");
    EXPECT_EQ(strip["marker"], "✓");
    EXPECT_EQ(strip["accessible_name"],
              "专项结果已生成，正式计价仍未开始。当前只完成专项分析，不含具体清单定额成果。。正式成果：当"
              "前阻断，尚无具体清单定额成果。下一步：补充具体工程对象后再做清单定额匹配");
    // The stray string in the list is not counted, which leaves two options.
    EXPECT_EQ(capability_summary(options), "已形成 2 个可比较方案；施工方法和作业条件会改变主定额。");
    const Json panel = build_capability_panel(options);
    EXPECT_EQ(panel["sections"], Json::array());
    EXPECT_EQ(panel["options_heading"], "可比较施工方案");
    // A missing label falls back to the method name. Blank conditions are dropped, and an option
    // without an impact or conditions gets empty texts instead of a bare prefix.
    EXPECT_EQ(panel["options"],
              parse(R"([{"title": "人工施工", "impact": "主定额影响：套人工子目", "conditions": "成立条件：场地狭小"},
        {"title": "mechanical", "impact": "", "conditions": ""}])"));
    // Within an option the impact and conditions come before the title, unlike the key order in
    // the panel.
    EXPECT_EQ(panel["accessible_name"],
              "专项分析结果。可比较施工方案。主定额影响：套人工子目。成立条件：场地狭小。人工施工。"
              "mechanical。该结果用于复核和继续补充资料，不打开正式成果输出门禁。");

    const Json both = parse(R"({"standard_edition": "2024", "quota_edition": "2025",
        "version_scope": {"standard_edition": "2013", "relation_policy": ""},
        "quantity_calculation": {"length_m": 2, "width_m": 3.0, "thickness_m": 0.1, "volume_m3": 0.6}})");
    // The scope's 2013 wins over the result's 2024. The scope names no quota edition, so the
    // summary prints "-", while the panel section below shows the result's 2025.
    EXPECT_EQ(capability_summary(both), "已锁定清单 2013 与定额 -，关系候选仍按资料可信度复核。");
    EXPECT_EQ(build_capability_strip(both)["detail"], "当前只完成版本核验、工程量计算，不含具体清单定额成果。");
    const Json sections = build_capability_panel(both)["sections"];
    EXPECT_EQ(sections, parse(R"([
        {"title": "版本与关系策略", "value": "清单 2013  ·  定额 2025", "detail": "无可靠关系时仅保留待复核候选。"},
        {"title": "工程量计算", "value": "长 × 宽 × 厚：2m × 3m × 0.1m = 0.6m³", "detail": "长度统一换算为米，体积单位为立方米。"}])"));

    // With the scope gone, the calculation becomes the first section and also supplies the
    // summary. The missing volume prints as "-" in both.
    Json missing_volume = both;
    missing_volume["quantity_calculation"].erase("volume_m3");
    missing_volume.erase("version_scope");
    EXPECT_EQ(build_capability_panel(missing_volume)["sections"][0]["value"], "长 × 宽 × 厚：2m × 3m × 0.1m = -m³");
    EXPECT_EQ(capability_summary(missing_volume), "工程量计算已完成：- m³；公式和单位换算见下方。");

    const Json conversion = parse(R"({"quantity_conversion": {"thickness_mm": 50, "quota_quantity_per_m2": 0.005,
        "unit_conversion": "按厚度换算。"}})");
    // The expected figure is 1m² at 50mm, or 0.05m³, divided by the 10m³ quota unit, which gives
    // 0.005.
    EXPECT_EQ(build_capability_panel(conversion)["sections"][0],
              parse(R"({"title": "工程量换算", "value": "1m² × 厚度(m) ÷ 10m³ = 0.005 定额单位/m²",
                        "detail": "设计厚度 50mm。按厚度换算。"})"));
    EXPECT_EQ(capability_summary(conversion), "厚度换算已完成：每平方米对应 0.005 个定额计量单位。");

    const Json nothing = parse(R"({"version_scope": {}, "multiple_valid_options": ["x"]})");
    EXPECT_EQ(capability_summary(nothing), "");
    // An empty scope and a list holding only a stray string count as no answer, so the panel is
    // null, not an object with empty sections.
    EXPECT_TRUE(build_capability_panel(nothing).is_null());
    EXPECT_FALSE(has_capability_answer(nothing));
    EXPECT_EQ(build_capability_strip(nothing)["detail"], "当前只完成版本核验，不含具体清单定额成果。");
}

TEST(DisplayNumber, GeneralFormOfSixDigits) {
    struct Case {
        Json value;
        const char* text;
    };
    // Six significant digits, as with %g: 1234567 is rounded to 1.23457e+06, 123456.0 just fits,
    // and 0.000012 is small enough to need an exponent. Numeric text is trimmed and reformatted,
    // other text is kept, and empty text, null and lists become "-".
    const Case cases[] = {
        {12.0, "12"},   {0.000012, "1.2e-05"}, {1234567, "1.23457e+06"}, {"", "-"},
        {nullptr, "-"}, {"abc", "abc"},        {" 2.50 ", "2.5"},        {0.6, "0.6"},
        {true, "1"},    {Json::array(), "-"},  {123456.0, "123456"},
    };
    for (const Case& c : cases) EXPECT_EQ(display_number(c.value), c.text) << c.value;
}

}  // namespace
}  // namespace yh::presentation
