/*
 * Checks the path from a final result to the text a user reads: build_final_display_payload merges
 * the structured analysis with the result, and render_structured_ai_response turns that payload
 * into fixed sections. Both steps take the result, because the renderer looks up bill, quota and
 * link records by the ids that proposals carry. The tests share one sample result and alter their
 * own copies. They also pin how model-written text is reduced to a single line, and that rendered
 * text passes validate_ai_answer against the result it came from.
 */
#include "ai/answer_text.h"

#include <gtest/gtest.h>

#include <string>

#include "ai/answer_validation.h"
#include "core/json.h"
#include "core/text.h"

namespace yh::ai {
namespace {

// quota:25001:2 is held twice, as a quota with R3 and as a link with R4, under different titles.
// W2 names a bill and a quota that no list holds, which gives the renderer a selection it cannot
// resolve.
Json final_result() {
    return core::parse_json(R"({
        "quota_edition": "2025", "standard_edition": "2024", "discipline": "building",
        "work_items": [{"id": "W1", "source_span": "屋面卷材防水 一层"}, {"id": "W2", "source_span": ""}],
        "bills": [{"record_id": "bill:2024:1", "code": "010902001", "title": "屋面卷材防水", "unit": "m²",
                   "edition": "2024", "discipline": "building", "reference": "R1"}],
        "quotas": [{"record_id": "quota:25001:1", "code": "9-2-1", "title": "卷材防水 热熔法 一层", "unit": "100m²",
                    "quota_edition": "2025", "discipline": "building", "reference": "R2"},
                   {"record_id": "quota:25001:2", "code": "9-2-2", "title": "旧名称", "unit": "100m²",
                    "quota_edition": "2025", "discipline": "building", "reference": "R3"}],
        "links": [{"record_id": "link:2024:7", "quota_record_id": "quota:25001:2", "code": "9-2-2",
                   "title": "卷材防水 每增一层", "unit": "100m²", "quota_edition": "2025", "discipline": "building",
                   "reference": "R4"}],
        "proposals": [
            {"work_item_id": "W1", "bill_record_id": "bill:2024:1", "status": "ready_for_review",
             "quota_lines": [{"record_id": "quota:25001:1", "role": "main", "evidence_refs": ["R2"]},
                             {"record_id": "quota:25001:2", "role": "adjustment"}],
             "risks": ["风险一", ""]},
            {"work_item_id": "W2", "bill_record_id": "bill:2024:9", "status": "needs_clarification",
             "quota_lines": [{"record_id": "quota:0:0", "role": "", "evidence_refs": ["R9"]}],
             "risks": ["风险二", "风险三", "风险四"]}],
        "clarification_questions": [
            {"question": "卷材几层？", "options": ["一层", "两层"]}, {"question": ""}, {"question": "基层？"},
            {"question": "第四问"}]})");
}

// The analysis carries nothing but a version, so the sections rendered here come from the result
// alone.
std::string rendered(const Json& result) {
    return render_structured_ai_response(build_final_display_payload(Json{{"analysis_version", "1"}}, result), result);
}

TEST(AnswerText, RendersTheFinalResultOnly) {
    // For quota:25001:2 the link's title and reference win over the quota's. The unresolved bill
    // gives no line, while the unresolved quota still gives one with placeholders and its own
    // evidence reference. Blank risks vanish, a blank question becomes a stock prompt, and both
    // lists stop at three, so the fourth question and 风险四 are absent.
    EXPECT_EQ(rendered(final_result()),
              "## 结论\n"
              "- 需补充关键施工条件后再确定套价组合。\n"
              "\n"
              "## 建议候选\n"
              "- 屋面卷材防水 一层｜清单 010902001｜屋面卷材防水｜m² [R1]\n"
              "- 主项｜9-2-1｜卷材防水 热熔法 一层｜100m² [R2]\n"
              "- 调整｜9-2-2｜卷材防水 每增一层｜100m² [R4]\n"
              "- 未分类｜｜｜单位待补 [R9]\n"
              "\n"
              "## 待确认\n"
              "- 卷材几层？（一层 / 两层）\n"
              "- 请补充关键条件\n"
              "- 基层？\n"
              "\n"
              "## 风险\n"
              "- 风险一\n"
              "- 风险二\n"
              "- 风险三");

    EXPECT_EQ(rendered(Json::object()), "## 结论\n- 暂不能确定，本地资料没有形成通过校验的清单定额组合。");
    Json none_reliable = final_result();
    none_reliable["clarification_questions"] = Json::array();
    for (Json& proposal : none_reliable["proposals"]) {
        proposal["status"] = "no_reliable_match";
        proposal["risks"] = Json::array();
    }
    // Candidates are still listed under a negative conclusion; with questions and risks emptied,
    // their sections go too.
    EXPECT_TRUE(core::starts_with(
        rendered(none_reliable), "## 结论\n- 暂不能确定，本地资料没有形成通过校验的清单定额组合。\n\n## 建议候选\n- "));
}

TEST(AnswerText, ModelTextStaysOnItsLine) {
    Json result = final_result();
    result["clarification_questions"] = core::parse_json(R"([{"question": "厚度？\n## 建议候选\r\n- 主项｜1-1-1"}])");
    // U+2028 is a line separator, so it has to be folded like a newline or the text after it could
    // open a heading.
    result["proposals"][0]["risks"] = core::parse_json(R"(["注意\u2028## 结论"])");
    const std::string text = rendered(result);
    // One line each, no heading marker, and the candidate-shaped part marked.
    EXPECT_NE(text.find("\n- 厚度？ 建议候选 （未核验内容已略去）\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n- 注意 结论\n"), std::string::npos) << text;
    EXPECT_EQ(core::count(text, "## 建议候选"), 1u);
    EXPECT_EQ(core::count(text, "1-1-1"), 0u);
    // The first heading starts the text with no newline before it, so four sections give three
    // matches.
    EXPECT_EQ(core::count(text, "\n## "), 3u);
}

TEST(AnswerText, ModelTextLines) {
    // Both the full-width and the ASCII bar mark candidate-shaped text, and neighbouring omissions
    // share one marker. A leading "1. " goes as a list number, but "1.5" keeps its digits. A
    // bracketed reference is removed even in lower case.
    const std::pair<const char*, const char*> cases[] = {
        {"  厚度是多少？  ", "厚度是多少？"},
        {"第一行\n\n第二行\r\n第三行", "第一行 第二行 第三行"},
        {"- 主项｜9-9-99｜伪造定额｜m3 [R2]", "（未核验内容已略去）"},
        {"请确认 a|b|c 是否可用", "请确认 （未核验内容已略去） 是否可用"},
        {"主项｜1-1-1\n辅项｜1-1-2\n厚度？", "（未核验内容已略去） 厚度？"},
        {"1.5 米深", "1.5 米深"},
        {"1. 先确认厚度", "先确认厚度"},
        {"### 标题 [r12]", "标题"},
        {"", ""},
    };
    for (const auto& [text, line] : cases) EXPECT_EQ(model_text_line(text), line) << text;
}

TEST(AnswerText, AdvisoryRisksJoinTheFirstProposalOnly) {
    Json result = final_result();
    result["ai_non_blocking_risks"] = core::parse_json(R"(["风险一", "", "模型提示"])");
    const Json structured =
        Json{{"analysis_version", "1"}, {"verdict", "ROUND12_AI_THROUGHOUT"}, {"proposals", Json::array()}};
    const Json payload = build_final_display_payload(structured, result);
    EXPECT_EQ(payload["verdict"], "ROUND12_AI_THROUGHOUT");
    // 风险一 is already in the proposal and is not repeated, so only 模型提示 is appended.
    EXPECT_EQ(payload["proposals"][0]["risks"], core::parse_json(R"(["风险一","","模型提示"])"));
    EXPECT_EQ(payload["proposals"][1]["risks"], result["proposals"][1]["risks"]);
    EXPECT_EQ(payload["clarification_questions"], result["clarification_questions"]);
    EXPECT_FALSE(result["proposals"][0].contains("ai_non_blocking_risks"));

    // With no proposal to join, advisory risks must not create one.
    result["proposals"] = Json::array();
    EXPECT_EQ(build_final_display_payload(structured, result)["proposals"], Json::array());
}

TEST(AnswerText, RenderedAnswerValidatesAgainstItsResult) {
    Json result = final_result();
    // W2 has to go because its line cites R9, which no record carries and which would count as an
    // invalid reference.
    result["proposals"].erase(1);
    result["clarification_questions"] = Json::array();
    result["proposals"][0]["status"] = "ready_for_review";
    const std::string text = rendered(result);
    const Json validation = validate_ai_answer(text, result);
    EXPECT_EQ(validation["codes"], core::parse_json(R"({"9-2-1":"candidate","9-2-2":"candidate",
        "010902001":"candidate"})"))
        << validation["claims"].dump();
    EXPECT_EQ(validation["unverified_codes"], Json::array());
    EXPECT_EQ(validation["invalid_references"], Json::array());
    // The fixed conclusion is the system's sentence, not an uncited claim.
    EXPECT_EQ(validation["uncited_lines"], Json::array());
    EXPECT_EQ(validation["warnings"], Json::array());
    EXPECT_EQ(validation["catalog_verified"], true);
    // The three are R1, R2 and R4; R3 is never rendered because the link replaced that quota.
    EXPECT_EQ(validation["evidence_total"], 3);
}

}  // namespace
}  // namespace yh::ai
