/*
 * Checks the short texts and counts that summarize a result: the summary line, the completion
 * counts, a proposal's status, meta line and title, the source label of a line, and the entries of
 * the session list. Each function is fed small JSON values and compared with the exact text or
 * object it must return. Many inputs are null, blank or of the wrong type on purpose, because
 * these functions must still give readable text for them. Hidden proposals, marked
 * _display_suppressed, must stay out of every count.
 */
#include "presentation/result_summaries.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "presentation/presentation_test_support.h"

namespace yh::presentation {
namespace {

using test::parse;

TEST(ResultSummary, DisciplineWorkItemsAndVisibleProposals) {
    // The value unknown is still a stated discipline and is shown as 建筑. The requested discipline
    // steps in only when the result's own is empty, as in the next check.
    EXPECT_EQ(result_summary(parse(R"({"discipline": "unknown", "requested_discipline": "municipal"})")),
              "建筑专业，识别 0 个工作项，形成 0 个候选方案");
    EXPECT_EQ(result_summary(parse(R"({"discipline": "", "requested_discipline": "municipal"})")),
              "市政专业，识别 0 个工作项，形成 0 个候选方案");
    // A hidden proposal counts nowhere, every work-item entry counts.
    const Json result = parse(R"({"discipline": "decoration", "work_items": [{"id": "W1"}, "stray"],
        "proposals": [{"bill_title": "墙面涂料"}, {"_display_suppressed": true, "bill_title": "x"}, 3]})");
    // The stray string still counts as a work item, giving 2. Of the three proposal entries one is
    // hidden and one is a number, which leaves 1.
    EXPECT_EQ(result_summary(result), "装饰专业，识别 2 个工作项，形成 1 个候选方案");
    EXPECT_EQ(result_summary(nullptr), "建筑专业，识别 0 个工作项，形成 0 个候选方案");
    // Items of several trades and no discipline of the whole: each trade, in item order.
    EXPECT_EQ(result_summary(parse(R"({"discipline": null, "work_items": [{"discipline": "installation"},
        {"discipline": "building"}, {"discipline": "installation"}, {"discipline": null}]})")),
              "安装、建筑专业，识别 4 个工作项，形成 0 个候选方案");
}

TEST(ResultSummary, CompletionCounts) {
    // Ready counts only what can be confirmed: the first proposal says ready
    // but has neither a bill record nor a main quota.
    const Json result = parse(R"({"proposals": [
        {"status": "ready_for_review", "bill_title": "管道", "bill_feature_description": " ",
         "bill_calculation_rule": "按长度", "quota_lines": [{}, {}, {}]},
        {"status": "needs_clarification", "bill_title": " ", "bill_feature_description": "材质"},
        {"status": "ready_for_review", "bill_record_id": "bill:2024:7", "bill_code": "031001006",
         "bill_title": "塑料管", "quota_lines": [{"role": "main", "record_id": "quota:25002:3"}]},
        {"_display_suppressed": true, "bill_title": "隐藏", "quota_lines": [{}]}]})");
    // The hidden proposal is left out, so total is 3. Titles that are not blank give bill 2, and
    // the blank description of the first leaves feature at 1. quota counts lines, 3 + 1 = 4, while
    // quota_ready counts proposals with at least one line, 2.
    EXPECT_EQ(result_completion(result), parse(R"({"bill": 2, "feature": 1, "rule": 1, "quota": 4,
        "quota_ready": 2, "total": 3, "ready": 1})"));
    EXPECT_EQ(result_completion(nullptr)["total"], 0);
    EXPECT_EQ(completion_label("清单描述", 1, 2), "清单描述 1/2");
    // With the last argument set, the label gives a plain number of lines. A proposal can hold
    // several quota lines, so 3/2 would make no sense as progress.
    EXPECT_EQ(completion_label("定额", 3, 2, true), "定额 3条");
}

TEST(ResultSummary, ProposalStatusAndMeta) {
    // A ready status is shown as ready only when the proposal can be confirmed.
    EXPECT_EQ(proposal_status(parse(R"({"status": "ready_for_review"})")), "暂不可确认");
    EXPECT_EQ(proposal_status(parse(R"({"status": "ready_for_review", "bill_record_id": "bill:2024:7",
        "bill_code": "031001006", "quota_lines": [{"role": "main", "record_id": "quota:25002:3"}]})")),
              "可复核");
    // Same proposal as above except for the source_status of its main quota line. A machine
    // candidate does not count as a confirmed source, so the ready status is not shown.
    EXPECT_EQ(proposal_status(parse(R"({"status": "ready_for_review", "bill_record_id": "bill:2024:7",
        "bill_code": "031001006", "quota_lines": [{"role": "main", "record_id": "quota:25002:3",
        "source_status": "MACHINE_CANDIDATE"}]})")),
              "暂不可确认");
    EXPECT_EQ(proposal_status(parse("{}")), "本地候选");
    // The unit is trimmed before it is joined to the status. Without a unit, as in the next check,
    // the separator is left out too.
    EXPECT_EQ(proposal_meta(parse(R"({"status": "needs_clarification", "bill_unit": " m2 "})")), "m2 · 待补信息");
    EXPECT_EQ(proposal_meta(parse("{}")), "本地候选");
}

TEST(ResultSummary, AProposalWithoutABillIsTitledWithItsOwnWorkItem) {
    const Json result = parse(R"({"work_items": [
        {"id": "W1", "source_span": "屋面SBS防水卷材\n 热熔法"},
        {"id": "W2", "source_span": "挖沟槽土方，三类土，深度 2.5m，机械开挖，运距 5km，人工配合修整边坡底面和槽底"},
        {"id": "W3", "source_span": "  "}]})");
    struct Case {
        const char* proposal;
        const char* title;
    };
    // The bill title wins when there is one, and otherwise the item's source_span is used with its
    // line break folded into one space. A long span is cut and ends in an ellipsis; a blank span,
    // an unknown id or no id gives the fixed placeholder.
    const Case cases[] = {
        {R"({"work_item_id": "W1", "bill_title": " 屋面卷材防水 "})", "屋面卷材防水"},
        {R"({"work_item_id": "W1"})", "屋面SBS防水卷材 热熔法"},
        {R"({"work_item_id": "W2"})", "挖沟槽土方，三类土，深度 2.5m，机械开挖，运距 5km，人工配合修整边坡底…"},
        {R"({"work_item_id": "W3"})", "未命名工作项"},
        {R"({"work_item_id": "W9"})", "未命名工作项"},
        {R"({})", "未命名工作项"},
    };
    for (const Case& c : cases) EXPECT_EQ(proposal_title(result, parse(c.proposal)), c.title) << c.proposal;
    // The ellipsis counts towards the limit, so a cut title is exactly as long as the limit and
    // not one character longer.
    EXPECT_EQ(core::length(proposal_title(result, parse(R"({"work_item_id": "W2"})"))), PROPOSAL_TITLE_CHARS);
}

TEST(ResultSummary, SourceLabelOfALine) {
    struct Case {
        const char* kind;
        // Edition and page are Json because results hold them as numbers, strings or null, and the
        // label has to cope with each.
        Json edition;
        Json page;
        const char* label;
    };
    // A page is shown only if it is a positive number, be it 93 or the string "12"; 0, null and
    // abc drop it. If edition and page are both unusable the label is empty, since the kind alone
    // names no source.
    const Case cases[] = {
        {"定额", "2025", 93, "定额 2025 · 第 93 页"},
        {"清单", "2024", "12", "清单 2024 · 第 12 页"},
        {"定额", "2025", 0, "定额 2025"},
        {"定额", "2025", nullptr, "定额 2025"},
        {"定额", "", 7, "定额 · 第 7 页"},
        {"定额", "", "abc", ""},
        {"定额", nullptr, nullptr, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(source_label(c.kind, c.edition, c.page), c.label) << c.label;
}

TEST(SessionList, EntriesOfTheHistory) {
    // An empty history still gives one row, marked as not selectable and with an empty id, so the
    // list can show it without offering a session to open.
    const Json placeholder = parse(R"([{"text": "暂无历史分析", "id": "", "tooltip": "", "selectable": false}])");
    EXPECT_EQ(session_list_entries(Json::array()), placeholder);
    EXPECT_EQ(session_list_entries(nullptr), placeholder);
    const Json summaries = parse(R"([{"id": "s1", "title": "屋面防水"}, {"id": "s2", "title": ""}, 5])");
    const Json expected = parse(R"([{"text": "屋面防水", "id": "s1", "tooltip": "屋面防水", "selectable": true},
        {"text": "新的检索", "id": "s2", "tooltip": "新的检索", "selectable": true}])");
    // The stray 5 gives no entry. An empty title is replaced in both text and tooltip, so the row
    // stays readable and can still be selected by its id.
    EXPECT_EQ(session_list_entries(summaries), expected);
}

}  // namespace
}  // namespace yh::presentation
