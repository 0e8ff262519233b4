/*
 * Exercises the message feed, which stacks conversation cards in a layout that ends in a stretch.
 * The feed holds at most one transient card, a status or next-step notice, which a later system
 * card replaces while a user card leaves it in place. Clarification answers bubble up from a panel
 * through the feed's signals, and the owner replies by turn id to refuse, lock or invalidate.
 * Removal, content_added and scrolling finish later in the event loop, so the tests call
 * drain_events before checking them. The last group covers the texts, widths and accessible names
 * of individual cards.
 */
#include "components/message_feed.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>

#include "components/clarification_panel.h"
#include "components/themed_controls.h"
#include "widget_test_support.h"

namespace yh::components {
namespace {

using test::drain_events;
using test::parse;

// A result that asks one question about the membrane's method.
Json asking_result(const char* question_id = "Q1") {
    // Two questions on one work item, so that a test can tell the answered panel from its sibling.
    // The source span names no method or layer count, and an answer to Q1 therefore goes out
    // without a conflict step.
    Json result = parse(R"({
        "query": "屋面防水卷材",
        "work_items": [{"id": "W1", "source_span": "屋面防水卷材"}],
        "proposals": [],
        "clarification_questions": [
            {"id": "Q1", "work_item_id": "W1", "field": "method", "question": "请确认本项采用的施工方式。",
             "options": ["热熔法", "冷粘法", "自粘法"]},
            {"id": "Q2", "work_item_id": "W1", "field": "layers", "question": "请确认本项设计层数或施工遍数。",
             "options": ["一层", "两层"]}
        ]})");
    // Replaces the id of the first question only. Results built with the default share the ids Q1
    // and Q2, so only the turn id tells their panels apart.
    result["clarification_questions"][0]["id"] = question_id;
    return result;
}

// The cards of the feed in layout order (the trailing stretch left out).
std::vector<QWidget*> cards(MessageFeed& feed) {
    // widget() is null for a spacer item, which is how the stretch drops out.
    std::vector<QWidget*> out;
    for (int i = 0; i < feed.layout()->count(); ++i)
        if (QWidget* widget = feed.layout()->itemAt(i)->widget()) out.push_back(widget);
    return out;
}

// Searches choice buttons only, by a part of the label, so 热熔 finds 热熔法. Gives nullptr if none
// matches.
QPushButton* choice(ClarificationPanel* panel, const char* text) {
    for (QPushButton* button : test::named<QPushButton>(panel, "choiceButton"))
        if (button->text().contains(QString::fromUtf8(text))) return button;
    return nullptr;
}

TEST(MessageFeed, TheTransientCardIsReplacedInPlace) {
    MessageFeed feed;
    // A QPointer becomes null when its widget is destroyed, so the deletion can be checked without
    // touching a dangling pointer.
    QPointer<QWidget> status = feed.add_status("正在分析", "", "0 秒", {"读取描述"});
    EXPECT_EQ(feed.transient_card(), status.data());
    EXPECT_TRUE(feed.update_status("正在分析", "检索清单", "1 秒"));
    feed.add_warning("资料库未找到");
    drain_events();
    EXPECT_TRUE(status.isNull());
    // The warning took the place of the status card, so there is nothing left to update and the
    // call reports false.
    EXPECT_FALSE(feed.update_status("正在分析"));

    QPointer<QWidget> notice = feed.add_next_step("请补充描述", "写清材料和规格");
    // A next-step notice is transient too, but it is not a status card, so an update must not
    // write into it. The status added next still replaces it.
    EXPECT_FALSE(feed.update_status("正在分析"));
    QWidget* next_status = feed.add_status("正在分析");
    drain_events();
    EXPECT_TRUE(notice.isNull());

    // A user card leaves the status card standing, above it.
    QWidget* user = feed.add_user("地面找平");
    EXPECT_EQ(feed.transient_card(), next_status);
    const std::vector<QWidget*> order = cards(feed);
    // The warning, the status and the user card. Both replaced cards are gone from the layout.
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[1], next_status);
    EXPECT_EQ(order[2], user);
    // The stretch must stay last, with new cards inserted before it; it keeps the cards packed at
    // the top.
    EXPECT_EQ(feed.layout()->itemAt(feed.layout()->count() - 1)->spacerItem() != nullptr, true);
}

TEST(MessageFeed, RemovingAndClearing) {
    MessageFeed feed;
    QWidget* user = feed.add_user("一");
    QPointer<QWidget> status = feed.add_status("正在分析");
    feed.remove_widget(status);
    // Removing null is allowed and does nothing. Removing the status card also makes the feed
    // forget it as its transient card.
    feed.remove_widget(nullptr);
    EXPECT_EQ(feed.transient_card(), nullptr);
    QWidget* warning = feed.add_warning("失败", true);
    EXPECT_EQ(warning->objectName(), QStringLiteral("errorText"));
    drain_events();
    EXPECT_TRUE(status.isNull());
    EXPECT_EQ(cards(feed), (std::vector<QWidget*>{user, warning}));

    QPointer<QWidget> old = user;
    feed.add_status("正在分析");
    feed.clear_feed();
    // Only the stretch is left, and that holds at once, before the event loop has run.
    EXPECT_EQ(feed.layout()->count(), 1);
    EXPECT_EQ(feed.transient_card(), nullptr);
    EXPECT_FALSE(feed.update_status("正在分析"));
    // Added while the cleared cards may still await deletion. Draining afterwards shows that the
    // late cleanup removes the old card and leaves the new ones and their order alone.
    QWidget* a = feed.add_user("甲");
    QWidget* b = feed.add_warning("乙");
    drain_events();
    EXPECT_TRUE(old.isNull());
    EXPECT_EQ(cards(feed), (std::vector<QWidget*>{a, b}));
}

TEST(MessageFeed, ContentAddedIsPostedForEveryCardAndNothingFadesOffscreen) {
    MessageFeed feed;
    QSignalSpy added(&feed, &MessageFeed::content_added);
    QWidget* user = feed.add_user("屋面防水");
    QWidget* result = feed.add_result(parse("{}"));
    QWidget* warning = feed.add_warning("注意");
    // The signal is posted and not emitted inside the add call. After draining it has arrived once
    // for each of the three cards.
    EXPECT_EQ(added.count(), 0);
    drain_events();
    EXPECT_EQ(added.count(), 3);
    // The feed was never shown, so no fade may start and no graphics effect may be left on a card.
    for (QWidget* card : {user, result, warning}) EXPECT_EQ(card->graphicsEffect(), nullptr);
    EXPECT_EQ(feed.running_fades(), 0);
}

TEST(MessageFeed, AnAnswerLocksItsOwnCardOnly) {
    MessageFeed feed;
    // Both cards carry the same question ids, so a lock that looked only at Q1 would hit the wrong
    // turn as well.
    QWidget* first = feed.add_result(asking_result(), "turn-a");
    QWidget* second = feed.add_result(asking_result(), "turn-b");
    const auto first_panels = test::named<ClarificationPanel>(first, "clarificationSection");
    const auto second_panels = test::named<ClarificationPanel>(second, "clarificationSection");
    ASSERT_EQ(first_panels.size(), 2u);
    ASSERT_EQ(second_panels.size(), 2u);
    EXPECT_EQ(first_panels[0]->property("contextId").toString(), QStringLiteral("turn-a"));

    // Both handlers append to one list, which records the order between the two signals; separate
    // spies would show only counts.
    std::vector<std::string> order;
    QObject::connect(&feed, &MessageFeed::clarification_selected, [&](const QString& id, const QString& answer) {
        order.push_back("selected " + utf8(id) + " " + utf8(answer));
    });
    QObject::connect(&feed, &MessageFeed::clarification_context_selected,
                     [&](const QString& context, const QString& id, const QString& answer) {
                         order.push_back("context " + utf8(context) + " " + utf8(id) + " " + utf8(answer));
                     });
    QPushButton* hot_melt = choice(first_panels[0], "热熔");
    ASSERT_NE(hot_melt, nullptr);
    hot_melt->click();
    test::first_named<QPushButton>(first_panels[0], "clarificationChoiceSubmitButton")->click();

    // The answer leaves the feed; nothing is locked before the window takes it.
    EXPECT_EQ(order, (std::vector<std::string>{"selected Q1 热熔法", "context turn-a Q1 热熔法"}));
    for (ClarificationPanel* panel : first_panels) EXPECT_FALSE(panel->is_final());
    // Addressed by turn and question: the sibling Q2 in the same card shows no message, and
    // neither panel is locked.
    feed.refuse_clarification("turn-a", QStringLiteral("Q1"), QStringLiteral("请等待当前分析结束后再提交"));
    EXPECT_EQ(first_panels[0]->state_line()->text(), QStringLiteral("请等待当前分析结束后再提交"));
    EXPECT_TRUE(first_panels[1]->state_line()->isHidden());
    for (ClarificationPanel* panel : first_panels) EXPECT_FALSE(panel->is_final());

    // Locking covers every panel of the turn, unlike a refusal. The answered one quotes the
    // answer, while the sibling says that another answer was submitted.
    feed.lock_clarifications("turn-a", QStringLiteral("Q1"), QStringLiteral("热熔法"));
    EXPECT_TRUE(first_panels[0]->is_final());
    EXPECT_TRUE(first_panels[1]->is_final());
    EXPECT_EQ(first_panels[0]->state_line()->text(),
              QStringLiteral("已补充：热熔法。正在重新分析；新结果生成后请重新核对其余问题。"));
    EXPECT_EQ(first_panels[1]->state_line()->text(),
              QStringLiteral("另一项补充已提交。新结果生成后再重新核对本项，避免把回答写入旧草案。"));
    for (ClarificationPanel* panel : second_panels) EXPECT_FALSE(panel->is_final());
    EXPECT_TRUE(choice(second_panels[0], "热熔")->isEnabled());
}

TEST(MessageFeed, InvalidateKeepsOnlyTheNamedTurn) {
    MessageFeed feed;
    QWidget* kept = feed.add_result(asking_result(), "turn-a");
    QWidget* other = feed.add_result(asking_result(), "turn-b");
    // The argument names the turn to spare, not the one to invalidate. Without an argument, as
    // further down, no turn is spared.
    feed.invalidate_clarifications("turn-a");
    for (auto* panel : test::named<ClarificationPanel>(kept, "clarificationSection")) EXPECT_FALSE(panel->is_stale());
    for (auto* panel : test::named<ClarificationPanel>(other, "clarificationSection")) {
        EXPECT_TRUE(panel->is_stale());
        EXPECT_EQ(panel->state_line()->text(), QString::fromUtf8(ClarificationPanel::DEFAULT_STALE_MESSAGE));
    }
    feed.invalidate_clarifications();
    for (auto* panel : test::named<ClarificationPanel>(kept, "clarificationSection")) EXPECT_TRUE(panel->is_stale());
}

TEST(MessageFeed, RevealScrollsTheActionAreaAndSparesARemovedCard) {
    SmoothScrollArea area;
    // Created on the heap because setWidget hands ownership to the scroll area.
    auto* feed = new MessageFeed();
    area.setWidget(feed);
    area.setWidgetResizable(true);
    // Kept low, with six filler cards above the result, so that the result's action area lies
    // below the visible part and revealing it has to scroll.
    area.resize(700, 300);
    for (int i = 0; i < 6; ++i) feed->add_user("占位的请求 " + std::to_string(i));
    QWidget* card = feed->add_result(asking_result(), "turn-a");
    area.show();
    drain_events();
    QSignalSpy interaction(feed, &MessageFeed::interaction_started);
    auto* panel = test::named<ClarificationPanel>(card, "clarificationSection")[0];
    choice(panel, "冷粘")->click();
    // The interaction is reported during the click itself, while the scrolling is checked only
    // after the events have run.
    EXPECT_EQ(interaction.count(), 1);
    drain_events();
    EXPECT_GT(area.verticalScrollBar()->value(), 0);

    // The reveal posted for a card that is removed first never runs on it.
    QPointer<QWidget> doomed = feed->add_result(asking_result(), "turn-b");
    // Posts a reveal and removes the card before the event loop can run it. The pending work must
    // not reach the deleted panel.
    choice(test::named<ClarificationPanel>(doomed, "clarificationSection")[0], "自粘")->click();
    feed->remove_widget(doomed);
    drain_events();
    EXPECT_TRUE(doomed.isNull());
}

TEST(ConversationCards, StatusCardShowsTheNewestFourActivities) {
    MessageFeed feed;
    // Seven activities, one of them blank. Six remain after the blank is dropped, and the last
    // four, 三 to 六, fill rows 0 to 3.
    QWidget* card =
        feed.add_status("正在分析", "读取描述", "0 秒", {"一", "二", " ", "三", "四", "五", "六"}, "完成后发布结论");
    // The temporary string lives until the end of the whole expression, so its c_str() stays valid
    // during the lookup.
    const auto marker = [&](int k) {
        return test::first_named<QLabel>(card, ("statusActivityMarker" + std::to_string(k)).c_str());
    };
    const auto text = [&](int k) {
        return test::first_named<QLabel>(card, ("statusActivity" + std::to_string(k)).c_str());
    };
    EXPECT_EQ(text(0)->text(), QStringLiteral("三"));
    EXPECT_EQ(text(3)->text(), QStringLiteral("六"));
    // The newest activity sits in the last used row and carries the filled marker and the current
    // property.
    EXPECT_EQ(marker(3)->text(), QStringLiteral("●"));
    EXPECT_EQ(marker(0)->text(), QStringLiteral("•"));
    EXPECT_TRUE(marker(3)->property("current").toBool());
    EXPECT_FALSE(text(2)->property("current").toBool());
    // The accessible name reads out all six activities, including the two that have no visible
    // row. Title, detail and promise come before them and the elapsed time after.
    EXPECT_EQ(card->accessibleName(),
              QStringLiteral("正在分析。读取描述。完成后发布结论。一。二。三。四。五。六。0 秒"));

    // An empty detail hides its label. The promise is not among the arguments of an update, so the
    // text given at creation stays.
    ASSERT_TRUE(feed.update_status("正在检索", "", "3 秒", {"检索清单"}));
    auto* detail = test::first_named<QLabel>(card, "statusDetail");
    EXPECT_TRUE(detail->isHidden());
    EXPECT_EQ(test::first_named<QLabel>(card, "statusPromise")->text(), QStringLiteral("完成后发布结论"));
    // A row is hidden as a whole through the parent of its label. With a single activity, row 0 is
    // also the newest one and takes over the current mark.
    EXPECT_FALSE(text(0)->parentWidget()->isHidden());
    EXPECT_TRUE(text(1)->parentWidget()->isHidden());
    EXPECT_TRUE(marker(0)->property("current").toBool());
    EXPECT_EQ(card->accessibleName(), QStringLiteral("正在检索。完成后发布结论。检索清单。3 秒"));

    ASSERT_TRUE(feed.update_status("正在检索", "", "", {}));
    EXPECT_TRUE(test::first_named<QFrame>(card, "statusActivityList")->isHidden());
    EXPECT_TRUE(test::first_named<QLabel>(card, "statusElapsed")->isHidden());
}

TEST(ConversationCards, UserBubbleWidthAndSupplements) {
    MessageFeed feed;
    QWidget* short_card = feed.add_user("砌墙");
    QWidget* long_card = feed.add_user(std::string(300, 'x') + "\n短", {"  热熔法 ", "", "  "});
    const auto text_label = [](QWidget* card) { return card->findChildren<QLabel*>().front(); };
    // Short text keeps a minimum width of at least 96. The run of 300 characters reaches the cap
    // of 584, which leaves room for margins within the card's limit of 620.
    EXPECT_GE(text_label(short_card)->minimumWidth(), 96);
    EXPECT_LT(text_label(short_card)->minimumWidth(), 200);
    EXPECT_EQ(text_label(long_card)->minimumWidth(), 584);
    // Supplements are trimmed and blank ones skipped, so three entries give one label.
    EXPECT_EQ(test::label_texts(long_card, "userMessageSupplement"), (std::vector<std::string>{"已补充 · 热熔法"}));
    EXPECT_EQ(utf8(long_card->accessibleName()), std::string(300, 'x') + "\n短。热熔法");
    EXPECT_LE(long_card->maximumWidth(), 620);
}

TEST(ConversationCards, WelcomePracticeAndNextStep) {
    MessageFeed feed;
    std::vector<std::string> picked;
    QWidget* welcome =
        feed.add_welcome({"屋面防水 & 保温", "地面找平"}, [&](const std::string& text) { picked.push_back(text); });
    const auto examples = test::named<QPushButton>(welcome, "exampleButton");
    ASSERT_EQ(examples.size(), 2u);
    // The label doubles the & so that Qt does not take it as a shortcut marker, while the callback
    // receives the original text.
    EXPECT_EQ(examples[0]->text(), QStringLiteral("屋面防水 && 保温"));
    examples[0]->click();
    EXPECT_EQ(picked, (std::vector<std::string>{"屋面防水 & 保温"}));
    // A null callback is accepted here with no examples to click. The heading is then the last
    // label, with nothing listed below it.
    QWidget* empty_welcome = feed.add_welcome({}, nullptr);
    const QList<QLabel*> labels = empty_welcome->findChildren<QLabel*>();
    EXPECT_EQ(labels.back()->text(), QStringLiteral("可以这样问"));

    scenarios::PracticeScenario scenario;
    scenario.title = "现浇混凝土柱";
    scenario.discipline = "建筑";
    // Only a bill is expected, so the reference card prints 无 for the quotas.
    scenario.expected_bills = {"010502001"};
    scenarios::ScenarioComparison comparison;
    comparison.missing_bills = {"010502001"};
    comparison.missing_quotas = {"5-12"};
    comparison.missing_questions = {"concrete_member"};
    QWidget* feedback = feed.add_practice_feedback(scenario, comparison);
    EXPECT_EQ(test::label_texts(feedback, "practiceResult"), (std::vector<std::string>{"结果与参考关键项有差异"}));
    EXPECT_EQ(test::label_texts(feedback, "practiceReference"),
              (std::vector<std::string>{"参考清单：010502001\n参考定额：无"}));
    // The three missing lists are joined in one sentence in the order bills, quotas, questions.
    EXPECT_EQ(
        test::label_texts(feedback, "practiceNote"),
        (std::vector<std::string>{
            "未出现的参考项：010502001、5-12、concrete_member。这不等于软件结果必错，请结合现场条件和原资料复核。"}));
    // Resets all the missing lists before marking the comparison as passed.
    comparison = {};
    comparison.passed = true;
    QWidget* passed = feed.add_practice_feedback(scenario, comparison);
    EXPECT_TRUE(test::first_named<QLabel>(passed, "practiceResult")->property("passed").toBool());

    QWidget* plain = feed.add_next_step("请补充描述", "写清材料和规格", false, "", "turn-1");
    // The empty fourth argument adds nothing to the accessible name, not even a trailing full
    // stop. The warned card below passes a text there and gets a third part.
    EXPECT_EQ(plain->accessibleName(), QStringLiteral("请补充描述。写清材料和规格"));
    EXPECT_EQ(plain->property("contextId").toString(), QStringLiteral("turn-1"));
    QWidget* warned = feed.add_next_step("AI 未完成", "已显示本地结果", true, "可稍后重试");
    EXPECT_EQ(warned->accessibleName(), QStringLiteral("AI 未完成。已显示本地结果。可稍后重试"));
    EXPECT_TRUE(warned->property("warning").toBool());
}

}  // namespace
}  // namespace yh::components
