// The result card on fixture results, with the strips, panels, bill sheet and
// pricing rows it is built of.

#include <gtest/gtest.h>

#include <QPushButton>
#include <QSignalSpy>
#include <algorithm>
#include <memory>

#include "card_fixtures.h"
#include "components/bill_sheet.h"
#include "components/clarification_panel.h"
#include "components/copy_buttons.h"
#include "components/message_feed.h"
#include "components/review_panel.h"
#include "widget_test_support.h"

namespace yh::components {
namespace {

using test::first_named;
using test::label_texts;
using test::named;
using test::parse;
using test::text_of;
using Texts = std::vector<std::string>;

// Builds one card from the membrane fixture through MessageFeed and reads it back by object name,
// as the other ResultCard tests do. Object names, dynamic properties and the exact Chinese texts
// are all part of what is held here, so a renamed widget fails these checks even when the card
// looks the same.
TEST(ResultCard, AReadyProposalWithAllItsRows) {
    MessageFeed feed;
    const Json result = test::membrane_result();
    const Json stored = result;
    QWidget* card = feed.add_result(result, "turn-1");
    // Adding a result must not alter the caller's JSON, although the card shows texts derived from
    // it. The copy taken before the call makes a change visible.
    EXPECT_EQ(result, stored);
    EXPECT_EQ(card->objectName(), QStringLiteral("resultCard"));
    EXPECT_EQ(text_of(card, "resultEyebrow"), "本地资料匹配  /  待复核底稿");
    EXPECT_EQ(text_of(card, "countBadge"), "方案 01");
    // The feed's demoMode property is unset here. RevisionReadinessAndDemoBadge sets it and gets a
    // badge text.
    EXPECT_EQ(text_of(card, "demoBadge"), "<none>");
    EXPECT_EQ(text_of(card, "resultSummary"), "建筑专业，识别 1 个工作项，形成 1 个候选方案");
    EXPECT_EQ(named(card, "taskStateStrip").size(), 1u);
    EXPECT_EQ(named(card, "resultReviewPanel").size(), 1u);
    EXPECT_TRUE(named(card, "clarificationSection").empty());
    EXPECT_EQ(first_named<QLabel>(card, "aiProvenanceLabel")->property("state").toString(),
              QStringLiteral("not_enabled"));

    // The first three entries read filled over total, and the total is 1 because there is one
    // proposal. The quota entry is a bare count of the two quota lines and leaves the review
    // candidate out.
    EXPECT_EQ(label_texts(card, "resultCompletionItem"),
              (Texts{"清单描述 1/1", "项目特征 1/1", "计算规则 1/1", "定额 2条"}));
    for (QLabel* item : named<QLabel>(card, "resultCompletionItem")) EXPECT_TRUE(item->property("complete").toBool());
    EXPECT_EQ(text_of(card, "resultCompletionState"), "可复核");
    EXPECT_TRUE(first_named<QLabel>(card, "resultCompletionState")->property("ready").toBool());

    QWidget* block = first_named(card, "primaryProposal");
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(text_of(block, "rankBadge"), "01");
    EXPECT_EQ(text_of(block, "proposalTitle"), "屋面卷材防水");
    EXPECT_EQ(text_of(block, "proposalMeta"), "项目编码  010902001     计量单位  m2");
    // Twelve references: the first four.
    EXPECT_EQ(text_of(block, "proposalEvidence"), "资料依据 · R1 / R2 / R3 / R4");
    EXPECT_EQ(text_of(block, "billSheetCaption"), "工程量清单候选");
    // One heading belongs to the related bill and one to the review candidate. Neither counts as a
    // quota line, so the section says 2 条 while four pricing rows follow.
    EXPECT_EQ(label_texts(block, "candidateHeading"),
              (Texts{"相关清单候选，供专业人员判断", "其他相关候选，供专业人员判断"}));
    EXPECT_EQ(text_of(block, "quotaSectionCount"), "2 条");

    const auto rows = named<QFrame>(block, "aiPricingLine");
    // ASSERT rather than EXPECT, because rows[0] to rows[3] are indexed from here on.
    ASSERT_EQ(rows.size(), 4u);  // related bill, two quota lines, one review candidate
    EXPECT_TRUE(rows[0]->property("candidate").toBool());
    EXPECT_EQ(text_of(rows[0], "aiPricingName"), "楼（地）面 卷材防水 · 建筑专业");
    EXPECT_EQ(text_of(rows[0], "aiPricingBillDetail"), "项目特征：同为卷材防水，部位不同");
    EXPECT_EQ(label_texts(rows[1], "aiPricingFactor"), (Texts{"×1.05 换算"}));
    EXPECT_EQ(first_named<QLabel>(rows[1], "aiPricingFactor")->accessibleName(), QStringLiteral("定额换算系数 1.05"));
    EXPECT_EQ(text_of(rows[1], "aiPricingWork"), "工作内容：清理基层、铺贴卷材、收头");
    EXPECT_TRUE(named(rows[2], "aiPricingFactor").empty());  // "abc" counts as 1
    EXPECT_EQ(text_of(rows[2], "aiPricingRole"), "调整");
    EXPECT_TRUE(first_named<QLabel>(rows[2], "aiPricingUnit")->property("missing").toBool());
    EXPECT_EQ(text_of(rows[3], "aiPricingRole"), "备选");
    EXPECT_EQ(text_of(rows[3], "aiPricingCandidate"), "候选，需人工选定");

    // The copy rows: the quotas' record wins over the links' for page and edition.
    const auto copy = [](QFrame* row) { return first_named<CopyFeedbackButton>(row, "copyRowButton")->item(); };
    EXPECT_EQ(copy(rows[1])["version"], "2025");
    EXPECT_EQ(copy(rows[1])["pdf_page"], "112");
    // The review candidate keeps an edition and page of its own, 2024 and 114, against 2025 and
    // 112 on the first quota line.
    EXPECT_EQ(copy(rows[3])["version"], "2024");
    EXPECT_EQ(copy(rows[3])["pdf_page"], "114");
    EXPECT_EQ(copy(rows[2])["discipline"], "building");
    // The front button is the bill's, which makes the order of the buttons in the block matter.
    // Its item keeps the line break between the features; the break becomes "；" when the row is
    // written to the clipboard, as the CopyButtons test shows.
    const auto bill_buttons = named<CopyFeedbackButton>(block, "copyRowButton");
    EXPECT_EQ(bill_buttons.front()->item()["feature_description"], "1. 卷材品种：SBS改性沥青\n2. 厚度：4mm");
}

// Three work items: a no-bill item that asks, a hidden proposal, and the
// ready membrane; one question of no work item.
Json three_items() {
    Json result = test::membrane_result();
    // Copied by value before the proposals are replaced below, since the fixture's proposal comes
    // back as the last entry of the new list.
    Json ready = result["proposals"][0];
    ready["work_item_id"] = "W3";
    result["work_items"] = parse(R"([{"id": "W1", "source_span": "外墙\n  真石漆"},
        {"id": "W2", "source_span": "隐藏的一项"}, {"id": "W3", "source_span": "屋面SBS卷材"}])");
    // The order matters: W1, the hidden W2 and the ready W3 get the indexes 0, 1 and 2, and the
    // confirm signal is later checked against that last index.
    result["proposals"] = Json::array(
        {parse(R"({"work_item_id": "W1", "status": "ready_for_review", "bill_record_id": "", "quota_lines": [],
                   "bill_feature_description": "", "bill_calculation_rule": "", "bill_work_content": ""})"),
         parse(R"({"work_item_id": "W2", "status": "no_reliable_match", "bill_title": "隐藏"})"), ready});
    // Q2 has no work_item_id key at all, and this is what keeps it out of the items' blocks.
    result["clarification_questions"] = parse(R"([
        {"id": "Q1", "work_item_id": "W1", "field": "material", "question": "请填写本项实际使用的材料。",
         "options": ["真石漆", "乳胶漆"]},
        {"id": "Q2", "field": "location", "question": "请确认施工部位。", "options": ["室内", "室外"]}])");
    result["query"] = result["original_query"] = "外墙真石漆；屋面SBS卷材";
    return result;
}

// Follows the three items through titles, questions, blank bill fields and the confirm toggle. W1
// has no bill title, so its source span becomes the block title, with the line break and the two
// spaces folded into one space: "外墙\n  真石漆" reads "外墙 真石漆".
TEST(ResultCard, SeveralItemsReadItemByItem) {
    MessageFeed feed;
    QWidget* card = feed.add_result(three_items(), "turn-9");
    QWidget* first = first_named(card, "primaryProposal");
    const auto others = named(card, "proposalRow");
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(others.size(), 1u);  // the hidden proposal has no block
    QWidget* second = others[0];

    // Each block can be told apart: the item's own text stands for a bill.
    EXPECT_EQ(text_of(first, "proposalTitle"), "外墙 真石漆");
    EXPECT_EQ(text_of(second, "proposalTitle"), "屋面卷材防水");

    // The item's question stands in its block; the one of no item above.
    const auto panels = named<ClarificationPanel>(card, "clarificationSection");
    ASSERT_EQ(panels.size(), 2u);
    std::vector<QString> in_first;
    for (auto* panel : named<ClarificationPanel>(first, "clarificationSection"))
        in_first.push_back(panel->question_id());
    // The card holds two panels. With exactly Q1 in the first block and none in the second, Q2 has
    // to stand outside both blocks.
    EXPECT_EQ(in_first, std::vector<QString>{QStringLiteral("Q1")});
    EXPECT_TRUE(named(second, "clarificationSection").empty());
    // The position counts through the whole card, not the block: Q1 is alone in its block and
    // still reads 1 / 2.
    EXPECT_EQ(label_texts(first, "clarificationKicker"), (Texts{"还需确认  ·  1 / 2"}));
    EXPECT_EQ(text_of(card, "clarificationHeading"), "请先补充关键信息  ·  2 项");

    // No bill: nothing reads as filled, nothing ready, nothing to confirm.
    EXPECT_EQ(text_of(first, "proposalStatus"), "暂不可确认");
    EXPECT_EQ(text_of(first, "proposalMeta"), "项目编码  待确认清单     计量单位  单位待补");
    EXPECT_EQ(text_of(first, "billSheetState"), "待补字段");
    EXPECT_FALSE(first_named(first, "billSheetState")->property("filled").toBool());
    for (QLabel* cell : named<QLabel>(first, "billSheetValue")) {
        // The "01" cell has its text even for an empty bill, as the BillSheet test shows, so it
        // says nothing about filled fields. The other cells hold placeholders, which must not be
        // marked as filled.
        if (cell->text() == QStringLiteral("01")) continue;
        EXPECT_FALSE(cell->property("filled").toBool()) << utf8(cell->text());
    }
    EXPECT_EQ(first_named(first, "confirmButton"), nullptr);
    EXPECT_TRUE(named(first, "lineSource").empty());
    // The copied item holds empty strings where the labels show placeholders. Otherwise a paste
    // would carry words such as 待确认清单 in the code column.
    const Json copied = first_named<CopyFeedbackButton>(first, "copyRowButton")->item();
    EXPECT_EQ(copied["code"], "");
    EXPECT_EQ(copied["name"], "");
    // One item without a bill is enough to keep the whole card from 可复核, although W3 is ready.
    // Copying everything stays possible.
    EXPECT_NE(text_of(card, "resultCompletionState"), "可复核");
    EXPECT_NE(first_named(card, "copyAllButton"), nullptr);

    // The ready proposal: its bill's place in the book, and the confirm toggle
    // that names its place in the stored list (the hidden one counts).
    EXPECT_EQ(text_of(second, "proposalStatus"), "可复核");
    auto* confirm = first_named<QPushButton>(second, "confirmButton");
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), QStringLiteral("人工确认"));
    // The spy has to be connected before the click, or the first emission is lost.
    QSignalSpy confirmed(&feed, &MessageFeed::confirmation_changed);
    confirm->click();
    ASSERT_EQ(confirmed.count(), 1);
    EXPECT_EQ(confirmed[0][0].toString(), QStringLiteral("turn-9"));
    // Counting the visible blocks would give 1, which is the index of the hidden W2 in the stored
    // list. A listener that looks the proposal up by this number would then mark the wrong one.
    EXPECT_EQ(confirmed[0][1].toInt(), 2);
    EXPECT_TRUE(confirmed[0][2].toBool());
    EXPECT_EQ(confirm->text(), QStringLiteral("已人工确认"));
    EXPECT_EQ(text_of(second, "billSheetCaption"), "已确认清单底稿");
    // The toggle works both ways: the second click emits false and the caption goes back to the
    // candidate wording.
    confirm->click();
    EXPECT_FALSE(confirmed[1][2].toBool());
    EXPECT_EQ(text_of(second, "billSheetCaption"), "工程量清单候选");
}

// Items past the analysis's limit are said under the summary, and only then.
TEST(ResultCard, ItemsLeftOutPastTheLimitAreSaid) {
    // The same result is added three times with more said about the dropped items each time. With
    // no dropped_work_items key there is no warning at all.
    MessageFeed feed;
    Json result = three_items();
    EXPECT_TRUE(label_texts(feed.add_result(result, "turn-1"), "warningText").empty());
    // The count alone gives a full sentence. The 3 comes from this field, while the 8 does not
    // come from the fixture, which lists just three work items.
    result["dropped_work_items"] = 3;
    EXPECT_EQ(label_texts(feed.add_result(result, "turn-2"), "warningText"),
              (Texts{"本次只分析前 8 个工作项，其余 3 项请分开提交。"}));
    // The texts are optional. When present they follow the same sentence, each one in 「」, and the
    // count still comes from dropped_work_items.
    result["dropped_work_item_texts"] = Json::array({"开关安装", "插座安装", "地漏安装"});
    EXPECT_EQ(label_texts(feed.add_result(result, "turn-3"), "warningText"),
              (Texts{"本次只分析前 8 个工作项，其余 3 项请分开提交：「开关安装」「插座安装」「地漏安装」。"}));
}

// The one proposal is turned into a hidden one. Its block and the completion row disappear with
// it, while the state strip and the review panel do not depend on a visible proposal.
TEST(ResultCard, HiddenProposalsLeaveStripReviewAndTheEmptyLine) {
    Json result = test::membrane_result();
    result["proposals"][0]["status"] = "no_reliable_match";
    result["proposals"][0]["data_basis"] = "";
    result["proposals"][0]["evidence_located"] = false;
    MessageFeed feed;
    QWidget* card = feed.add_result(result);
    EXPECT_EQ(text_of(card, "countBadge"), "等待补充");
    EXPECT_TRUE(named(card, "resultCompletion").empty());
    EXPECT_TRUE(named(card, "primaryProposal").empty());
    EXPECT_EQ(named(card, "taskStateStrip").size(), 1u);
    EXPECT_EQ(named(card, "resultReviewPanel").size(), 1u);
    // The card either asks or shows the line about missing candidates. EXPECT_NE on two bools is
    // an exclusive or, so showing both fails just as showing neither does.
    const bool asks = !named(card, "clarificationSection").empty();
    const auto lines = label_texts(card, "secondaryText");
    const bool empty_line =
        std::find(lines.begin(), lines.end(), "当前没有可靠候选。请补充实际施工对象、材料、规格或做法后重新分析。") !=
        lines.end();
    EXPECT_NE(asks, empty_line);
}

// A card that waits for information shows what it waits for: a question to
// answer, or, for work the catalogue holds nothing for, that plain statement
// with nothing to answer and no state that waits.
TEST(ResultCard, AnItemWaitingShowsAQuestionOrWhatItWaitsFor) {
    // The item is hidden by no_reliable_match as in the test above, but business_status and
    // resolution_reason also say that the catalogue has nothing for it. A question would be
    // pointless, since no answer could bring up a bill.
    const Json nothing = parse(R"({"query": "电梯安装", "discipline": "",
        "work_items": [{"id": "W1", "source_span": "电梯安装", "discipline": null}],
        "proposals": [{"work_item_id": "W1", "bill_record_id": null, "quota_lines": [], "status": "no_reliable_match",
                       "business_status": "NO_RELIABLE_BILL", "resolution_reason": "NO_CATALOGUE_MATCH",
                       "match_level": "low", "assumptions": ["资料库中没有与电梯安装对应的清单或定额。"]}],
        "clarification_questions": []})");
    MessageFeed feed;
    QWidget* card = feed.add_result(nothing);
    EXPECT_TRUE(named(card, "clarificationSection").empty());
    // The detail matches the proposal's assumption word for word, so the user reads the reason
    // given by the analysis.
    EXPECT_EQ(text_of(card, "taskStateDetail"), "资料库中没有与电梯安装对应的清单或定额。");
    EXPECT_EQ(text_of(card, "resultSummary"), "识别 1 个工作项，资料库中没有对应的清单或定额");
    // This has to differ from 待补信息, the state of the waiting card below, because here there is
    // nothing the user could add.
    EXPECT_EQ(text_of(card, "resultCompletionState"), "暂无可靠方案");

    // An item still waiting for a fact asks for it.
    Json waiting = test::membrane_result();
    // The proposal is now a waiting one, and the question list holds a single question for it.
    // Both cards below reuse this result.
    waiting["proposals"][0]["status"] = "needs_clarification";
    waiting["clarification_questions"] = Json::array({test::layers_question()});
    QWidget* asking = feed.add_result(waiting);
    ASSERT_EQ(named(asking, "clarificationSection").size(), 1u);
    EXPECT_EQ(text_of(asking, "resultCompletionState"), "待补信息");
    // Marked waiting with no question of the analysis left, it still asks.
    waiting["clarification_questions"] = Json::array();
    // The question list is empty now, yet one panel is still expected. The needs_clarification
    // status alone has to bring up a question, or the card would wait for something it never
    // names.
    EXPECT_EQ(named(feed.add_result(waiting), "clarificationSection").size(), 1u);
}

TEST(ResultCard, CapabilityAnswers) {
    // With no work items, proposals or questions the calculation is the whole answer: 2 m × 3 m ×
    // 0.1 m = 0.6 m³. The card then counts as a finished capability result and has neither a
    // question nor a review panel.
    const Json calculation = parse(R"({"query": "长2米宽3米厚0.1米", "work_items": [], "proposals": [],
        "clarification_questions": [],
        "quantity_calculation": {"length_m": 2, "width_m": 3, "thickness_m": 0.1, "volume_m3": 0.6}})");
    MessageFeed feed;
    QWidget* only = feed.add_result(calculation);
    EXPECT_EQ(text_of(only, "countBadge"), "专项结果");
    EXPECT_EQ(text_of(only, "resultSummary"), "工程量计算已完成：0.6 m³；公式和单位换算见下方。");
    EXPECT_EQ(text_of(only, "taskStateLabel"), "专项结果已生成，正式计价仍未开始");
    EXPECT_EQ(first_named(only, "taskStateStrip")->property("state").toString(), QStringLiteral("capability_complete"));
    EXPECT_EQ(text_of(only, "capabilityResultValue"), "长 × 宽 × 厚：2m × 3m × 0.1m = 0.6m³");
    EXPECT_TRUE(named(only, "clarificationSection").empty());
    EXPECT_TRUE(named(only, "resultReviewPanel").empty());

    // The same calculation next to a work item with an open question. The result panel stays, but
    // the strip may no longer call the answer complete, and the question and review panels come
    // back.
    Json asked = calculation;
    asked["work_items"] = parse(R"([{"id": "W1", "source_span": "垫层"}])");
    asked["clarification_questions"] = parse(R"([{"id": "R12-W1-thickness", "work_item_id": "W1",
        "field": "thickness", "question": "请填写本项设计厚度。", "options": ["100mm", "150mm"]}])");
    QWidget* with_questions = feed.add_result(asked);
    EXPECT_NE(text_of(with_questions, "taskStateLabel"), "专项结果已生成，正式计价仍未开始");
    EXPECT_EQ(named(with_questions, "capabilityResultPanel").size(), 1u);
    EXPECT_EQ(named(with_questions, "clarificationSection").size(), 1u);
    EXPECT_EQ(named(with_questions, "resultReviewPanel").size(), 1u);
}

// One result is shown twice, first as a revision with the main analysis still running and then as
// a plain revision with nearly empty data. The differences between the two cards come from the
// arguments, since the result itself is the same.
TEST(ResultCard, RevisionReadinessAndDemoBadge) {
    Json result = test::membrane_result();
    result["clarification_questions"] = Json::array({test::layers_question()});
    result["query"] = "屋面SBS改性沥青防水卷材 4mm 热熔法";
    result["original_query"] = "屋面SBS改性沥青防水卷材 4mm 热熔法";
    MessageFeed feed;
    // Set before add_result, so that the card is already built in demo mode.
    feed.setProperty("demoMode", true);
    // The answer has spaces around it that the detail line must trim. The replaces_turn_id is what
    // leads to the closing words 替代上一版草案; the second revision has none and ends in 形成当前结果.
    const Json revision = parse(R"({"question_id": "Q0", "label": "施工方式", "answer": " 热熔法 ",
        "work_item_context": "屋面防水", "replaces_turn_id": "abc"})");
    // The last argument marks the main analysis as still running. It holds the card at 待资料复核,
    // while the second card below, without it, reads 可复核 from the same result, although the
    // question list is not empty.
    QWidget* card = feed.add_result(result, "turn-2", revision, true);
    EXPECT_EQ(text_of(card, "demoBadge"), "演示资料");
    EXPECT_EQ(text_of(card, "resultCompletionState"), "待资料复核");
    EXPECT_EQ(text_of(card, "resultRevisionDetail"), "屋面防水 · 施工方式：热熔法 · 替代上一版草案。");
    EXPECT_EQ(text_of(card, "resultRuntimeTitle"), "AI 主分析进行中 · 暂不发布结论");
    EXPECT_EQ(text_of(card, "clarificationHeading"), "请先补充关键信息  ·  1 项");

    // Each missing part has its own fallback: no context gives 当前施工事项, no label gives 补充条件 and an
    // empty answer gives 已补充.
    QWidget* fresh = feed.add_result(result, "turn-3", parse(R"({"answer": ""})"));
    EXPECT_EQ(text_of(fresh, "resultRevisionDetail"), "当前施工事项 · 补充条件：已补充 · 形成当前结果。");
    EXPECT_EQ(text_of(fresh, "resultCompletionState"), "可复核");
}

TEST(ResultCard, ReadinessNeedsEveryVisibleProposalReady) {
    Json result = test::membrane_result();
    Json second = result["proposals"][0];
    second["status"] = "multiple_valid_options";
    // The list becomes ready, multiple_valid_options, ready. The odd one sits in the middle, so
    // looking at just the first or the last proposal would wrongly give 可复核. The first block is
    // named primaryProposal, which leaves two proposalRow blocks out of three.
    result["proposals"].push_back(second);
    result["proposals"].push_back(result["proposals"][0]);
    MessageFeed feed;
    QWidget* mixed = feed.add_result(result);
    EXPECT_EQ(text_of(mixed, "countBadge"), "方案 03");
    EXPECT_EQ(named(mixed, "proposalRow").size(), 2u);
    EXPECT_EQ(text_of(mixed, "resultCompletionState"), "待补信息");
    EXPECT_FALSE(first_named(mixed, "resultCompletionState")->property("ready").toBool());
    // Index 1 was the one proposal not ready, so changing it alone must turn the whole card.
    result["proposals"][1]["status"] = "ready_for_review";
    QWidget* ready = feed.add_result(result);
    EXPECT_EQ(text_of(ready, "resultCompletionState"), "可复核");
}

// Titles come from data and may hold characters that look like markup. They must reach the screen
// unchanged, neither rendered nor escaped a second time.
TEST(ResultCard, DataTextShowsLiterally) {
    Json result = test::membrane_result();
    result["proposals"][0]["bill_title"] = "<b>x</b>&y";
    // "&amp;" is there on purpose: decoding would shorten it to "&" and a second escaping would
    // lengthen it.
    result["proposals"][0]["quota_lines"][0]["title"] = "<img src=x>&amp;";
    MessageFeed feed;
    QWidget* card = feed.add_result(result);
    auto* title = first_named<QLabel>(card, "proposalTitle");
    // QLabel starts with Qt::AutoText, which guesses from the content and would draw this title as
    // a bold x. The format has to be set explicitly.
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_EQ(title->text(), QStringLiteral("<b>x</b>&y"));
    // Other rows, such as the related bill, use the same object name, so the changed quota title
    // is searched for among them instead of being expected at a fixed index.
    bool found = false;
    for (QLabel* name : named<QLabel>(card, "aiPricingName")) {
        EXPECT_EQ(name->textFormat(), Qt::PlainText);
        found = found || name->text() == QStringLiteral("<img src=x>&amp;");
    }
    EXPECT_TRUE(found);
    // Covers the labels with fixed wording too. A new QLabel added anywhere in this card needs
    // Qt::PlainText to pass.
    for (QLabel* label : card->findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

TEST(ReviewPanel, SixIssuesTwoShownFourBehindTheToggle) {
    Json issues = Json::array();
    // One list covers the fallbacks: issue 0 is blocking, issue 1 has no label, and issues 1 to 5
    // have an empty severity.
    for (int i = 0; i < 6; ++i)
        issues.push_back(Json{{"label", i == 1 ? "" : "问题" + std::to_string(i)},
                              {"detail", "详情"},
                              {"severity", i == 0 ? "blocking" : ""}});
    // No parent is passed, so the unique_ptr is what deletes the frame and its children.
    std::unique_ptr<QFrame> panel(review_panel_of_view(Json{{"state", ""},
                                                            {"status_label", "不可确认"},
                                                            {"issues", issues},
                                                            {"boundary", "仅为底稿"},
                                                            {"next_action", "补充资料"}}));
    // The view's state is empty, and the panel still has to set a definite one.
    EXPECT_EQ(panel->property("state").toString(), QStringLiteral("blocked"));
    EXPECT_EQ(text_of(panel.get(), "resultReviewTitle"), "复核提醒");
    // The summary counts all six issues but names the two that are shown. Issue 1 appears under
    // its fallback 待核对, which leaves 6 - 2 = 4 for the button and the hidden part.
    EXPECT_EQ(text_of(panel.get(), "resultReviewSummary"), "当前候选有 6 项需要核对，先处理问题0、待核对。");
    auto* button = first_named<QPushButton>(panel.get(), "resultReviewDetailsButton");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("查看另外 4 项复核提醒"));
    QWidget* details = first_named(panel.get(), "resultReviewDetails");
    // isHidden() is used because the panel itself is never shown. isVisible() would be false
    // before and after the click and prove nothing.
    EXPECT_TRUE(details->isHidden());
    EXPECT_EQ(named(details, "resultReviewIssue").size(), 4u);
    EXPECT_EQ(text_of(details, "resultReviewNextAction"), "建议下一步  ·  补充资料");
    button->click();
    EXPECT_FALSE(details->isHidden());
    EXPECT_EQ(button->text(), QStringLiteral("收起复核详情"));
    button->click();
    EXPECT_EQ(button->accessibleName(), QStringLiteral("展开其余复核提醒"));
    // Indexes 0 and 1 rely on the two shown issues coming before those in the details. An empty
    // severity reads as warning, an empty label as 待核对.
    const auto labels = named<QLabel>(panel.get(), "resultReviewIssueLabel");
    EXPECT_EQ(labels[0]->property("severity").toString(), QStringLiteral("blocking"));
    EXPECT_EQ(labels[1]->property("severity").toString(), QStringLiteral("warning"));
    EXPECT_EQ(labels[1]->text(), QStringLiteral("待核对"));
    // The accessible name joins the boundary and the next action with "。". The second panel has no
    // boundary and must end in the next action alone.
    EXPECT_TRUE(panel->accessibleName().endsWith(QStringLiteral("成果边界  ·  仅为底稿。补充资料")));

    std::unique_ptr<QFrame> none(review_panel_of_view(Json{{"state", "clear"}, {"next_action", "人工确认"}}));
    EXPECT_EQ(text_of(none.get(), "resultReviewTitle"), "本轮复核");
    EXPECT_EQ(text_of(none.get(), "resultReviewSummary"), "<none>");
    EXPECT_EQ(first_named(none.get(), "resultReviewDetailsButton"), nullptr);
    EXPECT_TRUE(none->accessibleName().endsWith(QStringLiteral("人工确认")));
}

// An empty object still gives a sheet of four cells, with a placeholder where a value is missing.
// The filled property tells the two apart, since a placeholder is a non-empty text as well.
TEST(BillSheet, CellsAndTheirFilledMarks) {
    std::unique_ptr<QFrame> empty(bill_sheet(Json::object()));
    const auto values = named<QLabel>(empty.get(), "billSheetValue");
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[0]->text(), QStringLiteral("01"));
    EXPECT_EQ(values[3]->text(), QStringLiteral("单位待补"));
    EXPECT_FALSE(values[3]->property("filled").toBool());
    EXPECT_FALSE(first_named(empty.get(), "billSheetState")->property("filled").toBool());

    std::unique_ptr<QFrame> filled(bill_sheet(parse(R"({"code": "010902001", "title": "屋面卷材防水", "unit": "m2"})"),
                                              QStringLiteral("已确认清单底稿")));
    // Code, title and unit are enough for the sheet to count as filled. The missing work content
    // is marked on its own label and does not hold the state back.
    EXPECT_TRUE(first_named(filled.get(), "billSheetState")->property("filled").toBool());
    EXPECT_EQ(text_of(filled.get(), "billSheetCaption"), "已确认清单底稿");
    auto* work = first_named<QLabel>(filled.get(), "billWorkContent");
    EXPECT_EQ(work->text(), QStringLiteral("未明确"));
    EXPECT_FALSE(work->property("filled").toBool());
}

TEST(PricingRows, FactorsUnitsAndKinds) {
    struct Case {
        Json factor;
        const char* badge;  // null: none
    };
    // A factor may be a number, a numeric string, null or unreadable text. The badge appears when
    // the value differs from 1: "1.2" gives ×1.2 and 0.5 gives ×0.5, while "abc" and null count as
    // 1. The 1.0000000001 is off by 1e-10 and stands for rounding noise, so an exact comparison
    // with 1 would fail here.
    const Case cases[] = {{1, nullptr},     {"1.0", nullptr},        {nullptr, nullptr},  {0.5, "×0.5 换算"},
                          {"abc", nullptr}, {1.0000000001, nullptr}, {"1.2", "×1.2 换算"}};
    for (const Case& c : cases) {
        std::unique_ptr<QFrame> row(pricing_summary_row(QStringLiteral("定额"), Json{{"factor", c.factor}}));
        // Comparing the list of labels also catches a badge that exists but is blank, or a second
        // one.
        const Texts badges = label_texts(row.get(), "aiPricingFactor");
        EXPECT_EQ(badges, c.badge ? Texts{c.badge} : Texts{}) << c.factor;
    }
    // A row without any data keeps its columns and says in each what is missing, so rows stay
    // comparable.
    std::unique_ptr<QFrame> placeholder(pricing_summary_row(QStringLiteral("定额"), Json::object()));
    EXPECT_EQ(text_of(placeholder.get(), "aiPricingCode"), "未提供");
    EXPECT_EQ(text_of(placeholder.get(), "aiPricingName"), "未提供");
    EXPECT_EQ(text_of(placeholder.get(), "aiPricingRole"), "未分类");
    EXPECT_EQ(text_of(placeholder.get(), "aiPricingUnit"), "单位待补");
    EXPECT_EQ(first_named(placeholder.get(), "aiPricingUnit")->accessibleName(), QStringLiteral("计量单位待补"));

    // A work_summary is shown as it is, without the 工作内容： prefix seen on the membrane's first
    // quota line. The unit here is the placeholder text itself, arriving as data, and has to count
    // as missing rather than as a unit.
    std::unique_ptr<QFrame> summary_only(pricing_summary_row(
        QStringLiteral("定额"), parse(R"({"work_summary": "简单说，含基层清理。", "unit": "单位待补"})")));
    EXPECT_EQ(text_of(summary_only.get(), "aiPricingWork"), "简单说，含基层清理。");
    EXPECT_TRUE(first_named(summary_only.get(), "aiPricingUnit")->property("missing").toBool());

    // Factor 2, a reason and the candidate flag are all given, so their absence below follows from
    // the 清单 kind and not from missing data.
    std::unique_ptr<QFrame> bill(pricing_summary_row(
        QStringLiteral("清单"),
        parse(
            R"({"code": "010902001", "unit": "m2", "factor": 2, "reason": "r", "work_content": "铺贴", "is_candidate": true})")));
    EXPECT_TRUE(named(bill.get(), "aiPricingRole").empty());
    EXPECT_TRUE(named(bill.get(), "aiPricingFactor").empty());
    EXPECT_TRUE(named(bill.get(), "aiPricingCandidate").empty());
    EXPECT_TRUE(named(bill.get(), "aiPricingReason").empty());
    // The detail line of a bill shows the features when there are some, as in the first test. Here
    // it falls back to the work content, and detailKind records which of the two was used.
    EXPECT_EQ(text_of(bill.get(), "aiPricingBillDetail"), "工作内容：铺贴");
    EXPECT_EQ(first_named(bill.get(), "aiPricingBillDetail")->property("detailKind").toString(),
              QStringLiteral("work"));
    EXPECT_EQ(first_named(bill.get(), "aiPricingUnit")->accessibleName(), QStringLiteral("计量单位 m2"));
}

}  // namespace
}  // namespace yh::components
