// The AI suggestion card on fixture answers and results.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include "card_fixtures.h"
#include "components/message_feed.h"
#include "widget_test_support.h"

namespace yh::components {
namespace {

using test::first_named;
using test::label_texts;
using test::named;
using test::parse;
using test::text_of;
using Texts = std::vector<std::string>;

constexpr const char* READY_ANSWER = "## 结论\n- 已形成可复核的清单与定额组合建议。[R1]\n";

// With a null result the card is built from the answer text alone, and the fourth argument
// supplies the user's reply that led to this revision.
TEST(AiCard, AnAnswerWithoutAResult) {
    MessageFeed feed;
    QWidget* card = feed.add_ai(READY_ANSWER, nullptr, "turn-1", parse(R"({"answer": "热熔法", "label": "施工方式"})"));
    EXPECT_EQ(card->objectName(), QStringLiteral("aiSuggestionCard"));
    EXPECT_EQ(card->accessibleName(), QStringLiteral("AI 套价建议"));
    EXPECT_EQ(text_of(card, "aiKicker"), "AI 主分析结论");
    EXPECT_NE(text_of(card, "aiHeadline"), "<none>");
    // The heading, the list dash and the citation [R1] are stripped, leaving just the sentence.
    EXPECT_EQ(text_of(card, "aiNote"), "已形成可复核的清单与定额组合建议。");
    EXPECT_NE(text_of(card, "aiMatchLevel"), "<none>");
    EXPECT_TRUE(first_named(card, "aiMatchLevel")->toolTip().contains(QStringLiteral("不代表套对概率")));
    // The label and answer of the reply are joined as 施工方式：热熔法 inside the fixed wording.
    EXPECT_EQ(text_of(card, "resultRevisionDetail"), "当前施工事项 · 施工方式：热熔法 · 形成当前结果。");
    // Parts that depend on a structured result must not exist at all; a hidden or empty widget of
    // that name would fail here.
    for (const char* absent : {"aiProvenanceLabel", "taskStateStrip", "resultReviewPanel", "aiPricingSummary",
                               "aiDetailsButton", "confirmButton"})
        EXPECT_TRUE(named(card, absent).empty()) << absent;
}

TEST(AiCard, ConfirmTogglesAndDetails) {
    MessageFeed feed;
    QWidget* card = feed.add_ai(READY_ANSWER, test::membrane_result(), "turn-7");
    EXPECT_EQ(first_named(card, "aiState")->property("state").toString(), QStringLiteral("ready"));
    EXPECT_EQ(named(card, "taskStateStrip").size(), 1u);
    EXPECT_EQ(named(card, "resultReviewPanel").size(), 1u);
    QWidget* summary = first_named(card, "aiPricingSummary");
    ASSERT_NE(summary, nullptr);
    // The fixture's review candidate gets no row of its own, otherwise there would be four.
    EXPECT_EQ(named(summary, "aiPricingLine").size(), 3u);  // the bill and two quotas

    auto* confirm = first_named<QPushButton>(card, "confirmButton");
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), QStringLiteral("人工确认"));
    // The spy has to exist before the first click, because it records only the signals emitted
    // after its creation.
    QSignalSpy changed(&feed, &MessageFeed::confirmation_changed);
    confirm->click();
    EXPECT_EQ(confirm->text(), QStringLiteral("已人工确认"));
    // The visible text states the current condition while the accessible name states what the next
    // click does, so the two differ once confirmed.
    EXPECT_EQ(confirm->accessibleName(), QStringLiteral("取消人工确认"));
    confirm->click();
    EXPECT_EQ(confirm->text(), QStringLiteral("人工确认"));
    // A hard assertion, since the next two lines index the recorded signals and would read past
    // the end if one were absent.
    ASSERT_EQ(changed.count(), 2);
    // The signal carries the turn id given to add_ai, then 0, then the new state: true after the
    // first click and false after the second.
    EXPECT_EQ(changed[0], (QList<QVariant>{QStringLiteral("turn-7"), 0, true}));
    EXPECT_EQ(changed[1], (QList<QVariant>{QStringLiteral("turn-7"), 0, false}));

    // The details: factors 1.05 and "abc" (counted as 1).
    auto* button = first_named<QPushButton>(card, "aiDetailsButton");
    ASSERT_NE(button, nullptr);
    QWidget* details = first_named(card, "aiDetails");
    EXPECT_TRUE(details->isHidden());
    // The detail lines are already built while the panel is hidden, so their texts can be read
    // before it is opened.
    const Texts lines = label_texts(details, "aiDetailLine");
    EXPECT_EQ(lines.front(), "清单名称  ·  屋面卷材防水");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "换算系数  ·  ×1.05"), 1);
    // The match is on the whole line, so ×1.05 is not counted here and the single hit comes from
    // the factor "abc".
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "换算系数  ·  ×1"), 1);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "定额 2 名称  ·  卷材每增一层"), lines.end());
    // Created after the confirm clicks, so the count of two at the end covers just opening and
    // closing the details.
    QSignalSpy interaction(&feed, &MessageFeed::interaction_started);
    button->click();
    EXPECT_FALSE(details->isHidden());
    EXPECT_EQ(button->text(), QStringLiteral("收起专业明细"));
    button->click();
    EXPECT_TRUE(details->isHidden());
    EXPECT_EQ(button->accessibleName(), QStringLiteral("展开专业套价明细"));
    EXPECT_EQ(interaction.count(), 2);
}

TEST(AiCard, TheModelsNotesAndTheChecksWarningsAreShownAsPlainLines) {
    MessageFeed feed;
    Json result = test::membrane_result();
    // The fixture returns a new value on each call, so this edit does not reach the plain card
    // built further down.
    result["proposals"][0]["ai_review_notes"] =
        parse(R"(["AI 未认可本地已核实的套项，仍保留本地结果供人工判断。", "AI 建议补充：卷材厚度是多少？"])");
    const Json validation = parse(R"({"warnings": [
        "AI 提到了未能在本轮结构化资料中核验的编号：9-9-99。这些编号不作为建议候选。",
        "AI 部分关键结论未标注本地候选编号，属于模型推断，不可直接作为套项依据。"]})");
    // The warnings travel in a separate validation argument, not inside the result; nullptr fills
    // the place of the user's reply.
    QWidget* card = feed.add_ai(READY_ANSWER, result, "turn-3", nullptr, validation);
    EXPECT_EQ(label_texts(card, "aiReviewNote"),
              (Texts{"AI 未认可本地已核实的套项，仍保留本地结果供人工判断。", "AI 建议补充：卷材厚度是多少？"}));
    // The warning about uncited conclusions is never shown.
    EXPECT_EQ(label_texts(card, "aiValidationWarning"),
              Texts{"AI 提到了未能在本轮结构化资料中核验的编号：9-9-99。这些编号不作为建议候选。"});
    // Plain text format keeps Qt from interpreting markup in a warning, which may quote what the
    // model wrote.
    EXPECT_EQ(first_named<QLabel>(card, "aiValidationWarning")->textFormat(), Qt::PlainText);

    // Without notes or warnings nothing of the kind is shown.
    QWidget* plain = feed.add_ai(READY_ANSWER, test::membrane_result(), "turn-4");
    EXPECT_TRUE(named(plain, "aiReviewNote").empty());
    EXPECT_TRUE(named(plain, "aiValidationWarning").empty());
}

TEST(AiCard, AShownQuestionTakesThePlaceOfTheSummary) {
    Json result = test::membrane_result();
    result["clarification_questions"] = Json::array({test::layers_question()});
    // The fixture's query ends in 一层, which states the layer count. Both query fields drop it here
    // so that the query does not already answer the question about layers.
    result["query"] = "屋面SBS改性沥青防水卷材 4mm 热熔法";
    result["original_query"] = "屋面SBS改性沥青防水卷材 4mm 热熔法";
    MessageFeed feed;
    QWidget* card = feed.add_ai(READY_ANSWER, result, "turn-2");
    EXPECT_EQ(named(card, "clarificationSection").size(), 1u);
    EXPECT_EQ(text_of(card, "clarificationHeading"), "请先补充关键信息  ·  1 项");
    // While a question is open the card gives no block reason either; the question section stands
    // in for the summary and for the explanation of the absent button.
    for (const char* absent : {"aiPricingSummary", "confirmButton", "aiBlockReason"})
        EXPECT_TRUE(named(card, absent).empty()) << absent;
}

// The header and the provenance line of a completed AI run: only the
// model's own choice, adopted and accepted by the final audit, is headed as
// its conclusion; every other ending says in one line what happened.
TEST(AiCard, HeaderAndProvenanceFollowHowMuchOfTheModelsChoiceStands) {
    // The first three fields are written into the result and the last two are the expected texts.
    // The reason is filled only for not_adopted, where the provenance line appends it after a
    // colon.
    struct Case {
        const char* state;
        const char* reason;
        const char* final_source;
        const char* kicker;
        const char* provenance;
    };
    const Case cases[] = {
        {"adopted_audited", "", "AI_GUARDED", "AI 主分析结论", "AI 主分析已完成 · 已通过最终校验"},
        {"adopted_unaudited", "", "AI_GUARDED", "AI 主分析记录", "AI 的建议已采用 · 未经最终复核"},
        {"not_adopted", "AI 建议的套项与本地已核实的套项不一致", "LOCAL", "AI 主分析记录",
         "AI 的建议未采用，显示本地结果：AI 建议的套项与本地已核实的套项不一致。"},
        {"asked", "", "LOCAL", "AI 主分析记录", "AI 提出了需要确认的问题 · 未经最终复核"},
    };
    MessageFeed feed;
    for (const Case& c : cases) {
        Json result = test::membrane_result();
        result["runtime_mode"] = "AI_THROUGHOUT";
        result["final_source"] = c.final_source;
        // Keeps the two source fields consistent: LOCAL stays LOCAL, and AI_GUARDED becomes AI.
        result["decision_source"] = std::string(c.final_source) == "LOCAL" ? "LOCAL" : "AI";
        result["ai_adoption"] = Json{{"state", c.state}, {"reason", c.reason}};
        // All four cards share one feed and one turn id, so the checks go through the returned
        // pointer and not through a search of the feed.
        QWidget* card = feed.add_ai(READY_ANSWER, result, "turn-9");
        EXPECT_EQ(text_of(card, "aiKicker"), c.kicker) << c.state;
        EXPECT_EQ(text_of(card, "aiProvenanceLabel"), c.provenance) << c.state;
        if (std::string(c.state) != "adopted_audited") {
            // Searches every label of the card, not just the provenance line, so the claim of a
            // completed analysis cannot slip in elsewhere.
            for (QLabel* label : card->findChildren<QLabel*>())
                EXPECT_FALSE(label->text().contains(QStringLiteral("AI 主分析已完成")))
                    << c.state << " " << utf8(label->text());
        }
    }
}

TEST(AiCard, FallbackProvenancePartialAndBlockedSummaries) {
    Json result = test::membrane_result();
    result["final_source"] = "LOCAL_FALLBACK";
    result["runtime_mode"] = "LOCAL_SAFE_FALLBACK";
    result["decision_trace"] =
        parse(R"({"ai_called": true, "final_source": "LOCAL_FALLBACK", "failure_category": "TIMEOUT"})");
    MessageFeed feed;
    QWidget* card = feed.add_ai(READY_ANSWER, result, "turn-3");
    // Any of three source states is accepted for a call that timed out, but the provenance label
    // below must carry the same one as the state label.
    const QString state = first_named(card, "aiState")->property("sourceState").toString();
    EXPECT_TRUE(state == QStringLiteral("called_failed") || state == QStringLiteral("called_not_adopted") ||
                state == QStringLiteral("local_fallback"))
        << utf8(state);
    EXPECT_EQ(text_of(card, "aiKicker"), "AI 主分析记录");
    EXPECT_EQ(first_named(card, "aiProvenanceLabel")->property("state").toString(), state);

    // A bill without quota lines: the summary holds the bill and one empty quota row.
    Json bill_only = test::membrane_result();
    // The review candidates are emptied along with the quota lines, so no quota is left that could
    // fill the second row.
    bill_only["proposals"][0]["quota_lines"] = Json::array();
    bill_only["proposals"][0]["review_candidates"] = Json::array();
    bill_only["proposals"][0]["status"] = "multiple_valid_options";
    QWidget* partial = feed.add_ai(READY_ANSWER, bill_only, "turn-4");
    if (first_named(partial, "aiState")->property("state").toString() == QStringLiteral("partial")) {
        const auto rows = named<QFrame>(first_named(partial, "aiPricingSummary"), "aiPricingLine");
        // Guards the access to rows[1]: the bill is row 0 and the placeholder for the missing
        // quota is row 1.
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(text_of(rows[1], "aiPricingName"), "未提供");
        EXPECT_EQ(text_of(rows[1], "aiPricingRole"), "未分类");
        EXPECT_TRUE(named(partial, "confirmButton").empty());
        // rfind with position 0 tests for a prefix, leaving the specific reason after the colon
        // free to change.
        EXPECT_TRUE(text_of(partial, "aiBlockReason").rfind("当前候选不能确认：", 0) == 0);
    } else {
        // Any other state fails the test and prints the state and headline found, instead of
        // running row checks against a different layout.
        ADD_FAILURE() << "expected a partial suggestion for a bill without quotas, got "
                      << utf8(first_named(partial, "aiState")->property("state").toString()) << " "
                      << text_of(partial, "aiHeadline");
    }
}

}  // namespace
}  // namespace yh::components
