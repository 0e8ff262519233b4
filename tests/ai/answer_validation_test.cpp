/*
 * Checks how an answer's text is judged against the result of the same round. Codes and bracketed
 * references are pulled from the text, each code is matched to a cited record within the result's
 * editions and discipline, and the outcome is reported as claims, evidence, warnings and source
 * review notes. The same small result feeds nearly every test, with sources or questions added to
 * a copy where needed. Several cases pass a null result, under which no code can be verified.
 */
#include "ai/answer_validation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "support/support.h"

namespace yh::ai {
namespace {

using Ids = std::vector<std::string>;

// Only R1 and R3 are in scope. R2 and R4 have the wrong edition, R5 the wrong discipline, and R6
// is guidance, which cannot back a code even though its edition and discipline fit.
Json result() {
    return core::parse_json(R"({
        "quota_edition": "2025", "standard_edition": "2024", "discipline": "building",
        "bills": [{"record_id": "bill:2024:1", "code": "010902001", "title": "屋面卷材防水", "unit": "m2",
                   "edition": "2024", "discipline": "building", "reference": "R1"},
                  {"record_id": "bill:2013:1", "code": "010902002", "title": "屋面涂膜防水", "unit": "m2",
                   "edition": "2013", "discipline": "building", "reference": "R2"}],
        "quotas": [{"record_id": "quota:25001:1", "code": "9-2-1", "title": "卷材防水 热熔法 一层", "unit": "100m2",
                    "quota_edition": "2025", "discipline": "building", "reference": "R3"},
                   {"record_id": "quota:16001:1", "code": "9-2-3", "title": "旧版卷材", "unit": "100m2",
                    "quota_edition": "2016", "discipline": "building", "reference": "R4"},
                   {"record_id": "quota:25002:1", "code": "4-11-2", "title": "配管", "unit": "100m",
                    "quota_edition": "2025", "discipline": "installation", "reference": "R5"}],
        "guidance": [{"record_id": "guide:1", "code": "9-2-9", "quota_edition": "2025", "discipline": "building",
                      "reference": "R6"}],
        "proposals": [{"source_review_required": true, "source_review_reasons": [" 涉及换算 ", "", "涉及换算"]},
                      {"source_review_required": false, "source_review_reasons": ["不计"]}]})");
}

TEST(AnswerValidation, CodesAreExtractedWithoutYears) {
    // A bill code loses its three-digit suffix, so 010902001-001 gives 010902001, and repeats
    // collapse to the first. Without hyphens 1-9-10 and 20-24 spell 1910 and 2024, and neither is
    // taken as a code. From 2024-01-05 only the year is dropped, leaving 01-05. A trailing letter
    // or hyphen, an oversized group or a 13-digit run yields nothing.
    const std::pair<const char*, Ids> cases[] = {
        {"套 9-2-1 与 12-3-45-6，清单 010902001-001", {"9-2-1", "12-3-45-6", "010902001"}},
        {"2024 年版 1-9-10 与 20-24 都像年份", {}},
        {"日期 2024-01-05", {"01-05"}},
        {"9-2-1b 9-2-1- 123-4 1-2345", {}},
        {"重复 9-2-1、9-2-1 和 0109020011234", {"9-2-1"}},
        {"清单 030411001 与 030411001-002", {"030411001"}},
    };
    for (const auto& [text, codes] : cases) EXPECT_EQ(extract_codes(text), codes) << text;
}

TEST(AnswerValidation, ClaimsNeedTheirOwnRecordInScope) {
    struct Case {
        const char* text;
        const char* status;
        const char* reason;
    };
    // A bare code needs only a matching citation, but a full candidate row must also agree on
    // title and unit, and a quoted record id must be the cited one. Spelling is forgiven where
    // meaning is equal: m² matches m2 and r3 matches R3. A shortened title is not. Citing R1 for
    // 9-2-1 counts as uncited because R1 belongs to another code, whereas 9-2-3 with its own R4
    // fails on scope.
    const Case cases[] = {
        {"主项 9-2-1 [R3]", "candidate", "本轮候选、版本、专业、单位与引用一致"},
        {"主项｜9-2-1｜卷材防水 热熔法 一层｜100m² [r3]", "candidate", "本轮候选、版本、专业、单位与引用一致"},
        {"主项｜9-2-1｜卷材防水｜100m2 [R3]", "unverified", "名称或单位与引用候选不一致"},
        {"主项｜9-2-1｜卷材防水 热熔法 一层｜m3 [R3]", "unverified", "名称或单位与引用候选不一致"},
        {"主项 9-2-1 quota:25001:9 [R3]", "unverified", "记录 ID 与引用候选不一致"},
        {"主项 9-2-1 quota:25001:1 [R3]", "candidate", "本轮候选、版本、专业、单位与引用一致"},
        {"主项 9-2-1", "unverified", "未引用与该编号一致的本轮本地候选"},
        {"主项 9-2-1 [R1]", "unverified", "未引用与该编号一致的本轮本地候选"},
        {"旧版 9-2-3 [R4]", "unverified", "当前筛选口径下没有该编号"},
        {"安装 4-11-2 [R5]", "unverified", "当前筛选口径下没有该编号"},
        {"说明 9-2-9 [R6]", "unverified", "当前筛选口径下没有该编号"},
        {"清单 010902001-003 [R1]", "candidate", "本轮候选、版本、专业、单位与引用一致"},
        {"清单 010902002 [R2]", "unverified", "当前筛选口径下没有该编号"},
    };
    for (const Case& c : cases) {
        const Json validation = validate_ai_answer(c.text, result());
        ASSERT_EQ(validation["claims"].size(), 1u) << c.text;
        const Json& claim = validation["claims"][0];
        EXPECT_EQ(claim["status"], c.status) << c.text;
        EXPECT_EQ(claim["reason"], c.reason) << c.text;
    }
    const Json claim = validate_ai_answer("主项 9-2-1 [R3]", result())["claims"][0];
    // A quota claim fills edition and leaves standard_edition null.
    EXPECT_EQ(claim, core::parse_json(R"({"code":"9-2-1","status":"candidate","record_id":"quota:25001:1",
        "edition":"2025","standard_edition":null,"discipline":"building","unit":"100m2",
        "reason":"本轮候选、版本、专业、单位与引用一致"})"));
    EXPECT_EQ(validate_ai_answer("主项 9-2-1", result())["claims"][0]["record_id"], nullptr);
    // verify_codes sees no text and so no citations; it judges by scope alone, which is why 9-2-1
    // is a candidate here yet unverified when an answer leaves out its reference.
    EXPECT_EQ(verify_codes({"9-2-1", "9-2-3", "010902001"}, result()),
              core::parse_json(R"({"9-2-1":"candidate","9-2-3":"unverified","010902001":"candidate"})"));
    EXPECT_EQ(verify_codes({"9-2-1"}, nullptr), core::parse_json(R"({"9-2-1":"unverified"})"));
}

TEST(AnswerValidation, ReferencesWarningsAndSourceReview) {
    const Json invalid = validate_ai_answer("参考 [R99] 与 [R3]，另见 [R010]", result());
    EXPECT_EQ(invalid["invalid_references"], Json::array({"R010", "R99"}));
    // One reference that exists, R3, is enough to set this; with R99 alone it stays false.
    EXPECT_EQ(invalid["referenced"], true);
    EXPECT_EQ(invalid["catalog_verified"], false);
    Ids order;
    for (const Json& entry : invalid["evidence"]) order.push_back(core::get_text(entry, "reference"));
    // Evidence follows the numbers 3, 10, 99 rather than the order in the text. A plain string
    // sort would put R010 ahead of R3.
    EXPECT_EQ(order, (Ids{"R3", "R010", "R99"}));
    // An unknown reference still gets an entry, with null record fields, so it stays visible to
    // the reader.
    EXPECT_EQ(invalid["evidence"][2],
              core::parse_json(R"({"reference":"R99","record_id":null,"code":null,"title":null,"source_path":"",
                  "source_name":"","pdf_page":null,"status":"invalid_reference","reason":"本轮候选中不存在该引用",
                  "located":false})"));
    EXPECT_EQ(invalid["warnings"], Json::array({"AI 使用了本轮结果中不存在的资料编号：R010、R99。"}));
    // Reasons are trimmed and deduplicated, blanks are dropped, and 不计 is left out because its
    // proposal does not require review. They come from the result, whatever the answer says.
    EXPECT_EQ(invalid["source_review_reasons"], Json::array({"涉及换算"}));
    EXPECT_EQ(invalid["source_review_note"],
              "结构化候选可正常使用；本方案涉及换算、系数或重点条件，建议结合原书复核。");
    EXPECT_EQ(invalid["source_pages_optional"], false);

    const Json only_invalid = validate_ai_answer("参考 [R99]", result());
    EXPECT_EQ(only_invalid["referenced"], false);
    EXPECT_EQ(only_invalid["evidence_status"], "unlocated");

    const Json nothing = validate_ai_answer("没有编号的文字", result());
    EXPECT_EQ(nothing["codes"], Json::object());
    EXPECT_EQ(nothing["evidence"], Json::array());
    EXPECT_EQ(nothing["evidence_status"], "unlocated");
    EXPECT_EQ(nothing["catalog_verified"], false);

    // Only the model's own sentences can be its unbacked conclusions: the
    // question it asked counts, the program's notes and conclusions do not.
    Json asked = result();
    asked["clarification_questions"] = core::parse_json(
        R"([{"id": "R12-W1-thickness", "question": "建议套用 9-2-3 与 8-8-8", "written_by_model": true},
            {"id": "Q1", "question": "是否建议按一层套用？"}])");
    const std::string answer =
        "## 结论\n- 已形成可复核的清单与定额组合建议。\n\n## 待确认\n- 建议套用 9-2-3 与 8-8-8\n"
        "- 是否建议按一层套用？\n\n## 风险\n- AI建议已记录，未替换本地跨专业定额候选，供人工判断。\n"
        "- 推荐选用卷材防水一层做法 [R3]";
    const Json unverified = validate_ai_answer(answer, asked);
    // The codes come back sorted, not in text order. 9-2-3 is in the result, but only under the
    // 2016 edition, so it is as unverified as 8-8-8.
    EXPECT_EQ(unverified["unverified_codes"], Json::array({"8-8-8", "9-2-3"}));
    EXPECT_EQ(unverified["uncited_lines"], Json::array({"建议套用 9-2-3 与 8-8-8"}));
    EXPECT_EQ(unverified["warnings"],
              Json::array({"AI 提到了未能在本轮结构化资料中核验的编号：8-8-8、9-2-3。这些编号不作为建议候选。",
                           "AI 部分关键结论未标注本地候选编号，属于模型推断，不可直接作为套项依据。"}));
    Json program_only = result();
    program_only["clarification_questions"] = core::parse_json(R"([{"id": "Q1", "question": "是否建议按一层套用？"}])");
    const Json own_lines = validate_ai_answer(answer, program_only);
    EXPECT_EQ(own_lines["uncited_lines"], Json::array());
    // The remaining warning is about the unverified codes: they are reported whoever wrote the
    // line, while the uncited check depends on authorship.
    EXPECT_EQ(own_lines["warnings"].size(), 1u);
    // Without a result every line is judged.
    EXPECT_EQ(validate_ai_answer(answer, nullptr)["uncited_lines"].size(), 3u);

    const Json without_result = validate_ai_answer("主项 9-2-1 [R3]", nullptr);
    EXPECT_EQ(without_result["unverified_codes"], Json::array({"9-2-1"}));
    EXPECT_EQ(without_result["invalid_references"], Json::array({"R3"}));
    EXPECT_EQ(without_result["source_review_required"], false);
}

TEST(AnswerValidation, UncitedConclusions) {
    // The two fixed conclusions and the cited line are skipped, quote and list marks are stripped,
    // and a bare 推荐 is too short to count. The long line qualifies through a keyword after its
    // hundredth character, so the keyword is sought before the cut to 80. Five lines are kept at
    // most, which drops 结论四.
    const std::string text =
        "## 结论\n"
        "- 已形成可复核的清单与定额组合建议。\n"
        "- 需补充关键施工条件后再确定套价组合。\n"
        "> 1. 建议按照热熔法一层套用\n"
        "- 建议按照热熔法一层套用 [R3]\n"
        "- 推荐\n" +
        std::string(100, 'x') + "推荐\n" + "结论一二三四五六\n结论二二三四五六\n结论三二三四五六\n结论四二三四五六";
    const Ids lines = find_uncited_lines(text);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "建议按照热熔法一层套用");
    EXPECT_EQ(lines[1], std::string(80, 'x'));
    EXPECT_EQ(lines[4], "结论三二三四五六");
}

TEST(AnswerValidation, EvidenceOfCitedRecords) {
    test::TempDir dir;
    test::write_text(dir / "屋面.pdf", "%PDF-1.4");
    Json with_sources = result();
    with_sources["quotas"][0]["source_path"] = (dir / "屋面.pdf").string();
    with_sources["quotas"][0]["pdf_page"] = 12;
    // This file is never created, so the record has a path and a page but nothing on disk.
    with_sources["bills"][0]["source_path"] = (dir / "未安装.pdf").string();
    with_sources["bills"][0]["pdf_page"] = 3;
    const Json validation = validate_ai_answer("主项 9-2-1 [R3]，清单 010902001 [R1]", with_sources);
    EXPECT_EQ(validation["evidence"][0]["status"], "file_missing");
    EXPECT_EQ(validation["evidence"][1]["status"], "located");
    // A recorded path and page count as located even where the file is absent, so R1 is included
    // and the overall status is verified.
    EXPECT_EQ(validation["evidence_located"], 2);
    EXPECT_EQ(validation["evidence_status"], "verified");
    EXPECT_EQ(validation["evidence_verified"], true);
    EXPECT_EQ(validation["catalog_verified"], true);

    // The reverse case: the file exists but the page is unknown, and without a page the reference
    // is not located.
    with_sources["quotas"][0].erase("pdf_page");
    const Json partial = validate_ai_answer("主项 9-2-1 [R3]", with_sources);
    EXPECT_EQ(partial["evidence"][0]["status"], "page_missing");
    EXPECT_EQ(partial["evidence_status"], "unlocated");
    EXPECT_EQ(partial["unlocated_references"].size(), 1u);
}

}  // namespace
}  // namespace yh::ai
