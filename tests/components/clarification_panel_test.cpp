/*
 * Checks a clarification panel from the outside: what it displays for a question, and when an
 * answer leaves it through answer_submitted. An answer is chosen from the option buttons or typed
 * into the editor. One that disagrees with the work item's description goes through a conflict
 * frame first, and one equal to the answer in use is turned down with an explanation. Emitting an
 * answer does not lock the panel; that takes a later set_revision_pending or set_stale call from
 * the owner. The tests share two constant inputs, and the helpers reach child widgets by object
 * name or visible text.
 */
#include "components/clarification_panel.h"

#include <gtest/gtest.h>

#include <QGridLayout>
#include <QSignalSpy>
#include <QTest>

#include "widget_test_support.h"

namespace yh::components {
namespace {

using test::first_named;
using test::parse;

// The source span states 4mm, and the conflict tests depend on that: 3mm or 5mm disagrees with it,
// while 4mm厚 repeats it.
const Json RESULT =
    parse(R"({"query": "屋面SBS卷材4mm厚", "work_items": [{"id": "W1", "source_span": "屋面SBS卷材4mm厚"}]})");
// Four options give only two choice buttons. 其他厚度 is served by the custom button and 不确定 by the
// defer button.
const Json THICKNESS = parse(R"({"id": "Q1", "work_item_id": "W1", "field": "thickness",
    "options": ["4mm厚", "3mm", "其他厚度", "不确定"]})");

// Matches a substring of the visible label among all buttons of the panel, and the first hit wins.
// The text must therefore be distinctive, and written as the label displays it, not as the option
// was supplied. Gives nullptr when nothing matches.
QPushButton* option(ClarificationPanel& panel, const char* text) {
    for (QPushButton* button : panel.findChildren<QPushButton*>())
        if (button->text().contains(QString::fromUtf8(text))) return button;
    return nullptr;
}

QPushButton* button_named(ClarificationPanel& panel, const char* name) {
    return first_named<QPushButton>(&panel, name);
}

// Goes through the custom button, as a user would, then sends Return straight to the input.
// setText replaces earlier content, so repeated calls in one test do not add up. On a locked panel
// the click has no effect, but the key is still sent.
void type_answer(ClarificationPanel& panel, const char* text) {
    button_named(panel, "clarificationCustomButton")->click();
    auto* input = first_named<QLineEdit>(&panel, "clarificationInput");
    input->setText(QString::fromUtf8(text));
    QTest::keyClick(input, Qt::Key_Return);
}

TEST(ClarificationPanel, BuildsFromTheViewModel) {
    ClarificationPanel panel(THICKNESS, RESULT, 1, 0);
    EXPECT_EQ(panel.objectName(), QStringLiteral("clarificationSection"));
    EXPECT_EQ(panel.question_id(), QStringLiteral("Q1"));
    EXPECT_EQ(first_named<QLabel>(&panel, "clarificationKicker")->text(), QStringLiteral("还需确认  ·  1 / 1"));
    EXPECT_EQ(first_named<QLabel>(&panel, "clarificationChoiceHeading")->text(), QStringLiteral("请选择材料厚度"));
    EXPECT_EQ(first_named<QLabel>(&panel, "clarificationContext")->text(),
              QStringLiteral("对应施工事项  ·  屋面SBS卷材4mm厚"));
    const auto choices = test::named<QPushButton>(&panel, "choiceButton");
    // Fatal on purpose, because the next lines index into the vector.
    ASSERT_EQ(choices.size(), 2u);
    // 4mm厚 occurs in the source span and is marked as suggested; 3mm does not occur there.
    EXPECT_TRUE(choices[0]->property("suggested").toBool());
    EXPECT_FALSE(choices[1]->property("suggested").toBool());
    EXPECT_EQ(choices[1]->accessibleName(), QStringLiteral("补充条件：3mm"));
    // The panel is never shown, so isVisible would be false for every child. isHidden tells
    // whether the widget itself was hidden.
    EXPECT_TRUE(panel.selection_preview()->isHidden());
    EXPECT_TRUE(panel.editor()->isHidden());
    EXPECT_TRUE(panel.state_line()->isHidden());
    EXPECT_TRUE(panel.accessibleName().startsWith(QStringLiteral("还需确认  ·  1 / 1。")));
    EXPECT_TRUE(panel.accessibleName().contains(QStringLiteral("定额尚待确定")));

    // Only a custom and a defer option: no heading, both in the first row.
    ClarificationPanel unsure(parse(R"({"id": "Q2", "field": "distance", "options": ["其他或不确定"]})"));
    // The single option 其他或不确定 yields both the custom and the defer button, but no choice button
    // to put a heading over.
    EXPECT_EQ(first_named<QLabel>(&unsure, "clarificationChoiceHeading"), nullptr);
    auto* grid = unsure.findChild<QGridLayout*>();
    ASSERT_NE(grid, nullptr);
    // The -1 start values survive if the button is not in the grid, since getItemPosition then
    // writes nothing, and the checks below fail. Both span outputs go to one variable because
    // neither is read.
    int row = -1, column = -1, span = 0;
    grid->getItemPosition(grid->indexOf(button_named(unsure, "clarificationDeferButton")), &row, &column, &span, &span);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(column, 1);
}

TEST(ClarificationPanel, SelectingConfirmingAndChangingTheChoice) {
    ClarificationPanel panel(THICKNESS, RESULT);
    // A spy records only what is emitted after its construction, so both are set up before the
    // first click.
    QSignalSpy submitted(&panel, &ClarificationPanel::answer_submitted);
    QSignalSpy revealed(&panel, &ClarificationPanel::action_area_revealed);
    QPushButton* suggested = option(panel, "沿用原描述");
    QPushButton* other = option(panel, "3mm");
    suggested->click();
    other->click();
    // The choices exclude each other. The checked state and the selected property have to move
    // together, so both are checked on both buttons.
    EXPECT_FALSE(suggested->isChecked());
    EXPECT_FALSE(suggested->property("selected").toBool());
    EXPECT_TRUE(other->isChecked());
    EXPECT_TRUE(other->property("selected").toBool());
    EXPECT_EQ(first_named<QLabel>(&panel, "clarificationSelected")->text(),
              QStringLiteral("已选择：3mm。确认后才会开始重新分析。"));
    EXPECT_FALSE(panel.selection_preview()->isHidden());
    // Each of the two selections asks for the action area to be revealed, yet selecting alone
    // submits nothing.
    EXPECT_EQ(revealed.count(), 2);
    EXPECT_EQ(submitted.count(), 0);

    // Changing the choice leaves no button checked, not even the last one, so a new selection has
    // to be made before submitting.
    button_named(panel, "clarificationChoiceChangeButton")->click();
    EXPECT_TRUE(panel.selection_preview()->isHidden());
    EXPECT_FALSE(other->isChecked());
    EXPECT_FALSE(other->property("selected").toBool());

    // 3mm differs from the 4mm the description states: confirm first.
    other->click();
    button_named(panel, "clarificationChoiceSubmitButton")->click();
    // The submit click opened the conflict frame instead of emitting. The answer goes out with the
    // confirm click below.
    EXPECT_EQ(submitted.count(), 0);
    EXPECT_FALSE(first_named<QFrame>(&panel, "clarificationConflict")->isHidden());
    EXPECT_EQ(first_named<QLabel>(&panel, "clarificationConflictDetail")->text(),
              QStringLiteral("原描述为“4mm厚”，本次补充为“3mm”。两者可能对应不同定额，请确认是否以补充内容为准。"));
    button_named(panel, "clarificationConflictConfirm")->click();
    ASSERT_EQ(submitted.count(), 1);
    EXPECT_EQ(submitted[0][0].toString(), QStringLiteral("Q1"));
    EXPECT_EQ(submitted[0][1].toString(), QStringLiteral("3mm"));
    // Nobody took the answer: the panel stays answerable, and says why when
    // it is told.
    EXPECT_FALSE(panel.is_final());
    // A refusal is only a message: the submit button stays enabled and the same selection can be
    // sent again.
    panel.show_refusal(QStringLiteral("请等待当前分析结束后再提交"));
    EXPECT_EQ(panel.state_line()->text(), QStringLiteral("请等待当前分析结束后再提交"));
    EXPECT_FALSE(panel.state_line()->isHidden());
    EXPECT_TRUE(button_named(panel, "clarificationChoiceSubmitButton")->isEnabled());
    // The retry takes the same two clicks, submit and confirm, and must add exactly one emission,
    // from 1 to 2.
    button_named(panel, "clarificationChoiceSubmitButton")->click();
    button_named(panel, "clarificationConflictConfirm")->click();
    ASSERT_EQ(submitted.count(), 2);

    // Taken: the window locks the panel, and nothing more is accepted.
    panel.set_revision_pending(QStringLiteral("Q1"), QStringLiteral("3mm"));
    EXPECT_TRUE(panel.is_final());
    EXPECT_EQ(panel.state_line()->text(),
              QStringLiteral("已补充：3mm。正在重新分析；新结果生成后请重新核对其余问题。"));
    // Once the panel is final, a late refusal must not overwrite the line that reports the
    // accepted answer.
    panel.show_refusal(QStringLiteral("不再显示"));
    EXPECT_NE(panel.state_line()->text(), QStringLiteral("不再显示"));
    for (QPushButton* button : panel.findChildren<QPushButton*>()) {
        // Matches the confirm and cancel buttons of the conflict frame by prefix; their enabled
        // state is not part of this check.
        if (button->objectName().startsWith(QStringLiteral("clarificationConflict"))) continue;
        EXPECT_FALSE(button->isEnabled()) << utf8(button->objectName());
    }
    // Tries both ways in after the lock. click() does nothing on a disabled button, and the Return
    // key is sent directly to the input, so neither may raise the count above 2.
    suggested->click();
    QTest::keyClick(first_named<QLineEdit>(&panel, "clarificationInput"), Qt::Key_Return);
    EXPECT_EQ(submitted.count(), 2);
}

TEST(ClarificationPanel, TypedAnswersEmptyMatchingAndConflicting) {
    ClarificationPanel panel(THICKNESS, RESULT);
    QSignalSpy submitted(&panel, &ClarificationPanel::answer_submitted);
    // Blank input counts as empty: the input error appears and nothing is emitted.
    type_answer(panel, "   ");
    EXPECT_FALSE(first_named<QLabel>(&panel, "clarificationInputError")->isHidden());
    EXPECT_EQ(submitted.count(), 0);

    type_answer(panel, "5mm");
    EXPECT_FALSE(first_named<QFrame>(&panel, "clarificationConflict")->isHidden());
    // Cancelling drops the conflict but keeps the editor open, so the user can correct the text.
    button_named(panel, "clarificationConflictCancel")->click();
    EXPECT_TRUE(first_named<QFrame>(&panel, "clarificationConflict")->isHidden());
    EXPECT_FALSE(panel.editor()->isHidden());
    EXPECT_EQ(submitted.count(), 0);

    // An answer that names the stated fact needs no confirmation.
    type_answer(panel, " 4mm厚 ");
    // The typed text is trimmed before it is compared and sent: " 4mm厚 " leaves as 4mm厚, without
    // the conflict step that 5mm went through.
    ASSERT_EQ(submitted.count(), 1);
    EXPECT_EQ(submitted[0][1].toString(), QStringLiteral("4mm厚"));
}

TEST(ClarificationPanel, RepeatingTheAnswerInUseIsExplained) {
    // Names the same question id as THICKNESS, which makes 3mm the answer already in use for this
    // panel.
    const Json revision = parse(R"({"question_id": "Q1", "answer": "3mm"})");
    ClarificationPanel panel(THICKNESS, RESULT, 1, 1, revision);
    QSignalSpy submitted(&panel, &ClarificationPanel::answer_submitted);
    QPushButton* chosen = option(panel, "沿用原描述");
    chosen->click();
    QPushButton* repeated = option(panel, "3mm");
    repeated->click();
    // The click would normally check the button, so the panel has to undo that when it turns the
    // repeated answer down.
    EXPECT_FALSE(repeated->isChecked());
    EXPECT_EQ(panel.state_line()->text(),
              QStringLiteral("“3mm”已经用于当前结果，重复提交不会改变匹配。请改选其他条件，或暂不确定保留草案。"));
    // The earlier selection and its preview stay.
    EXPECT_TRUE(chosen->isChecked());
    EXPECT_FALSE(panel.selection_preview()->isHidden());
    button_named(panel, "clarificationChoiceChangeButton")->click();
    // Dropping the selection does not clear the explanation, which concerns the repeated answer
    // and not the selection.
    EXPECT_FALSE(panel.state_line()->isHidden());

    // The typed route ends in the same refusal, but its wording asks for other text (改填) where the
    // button route asks for another choice (改选).
    type_answer(panel, "3mm");
    EXPECT_EQ(panel.state_line()->text(),
              QStringLiteral("“3mm”已经用于当前结果，重复提交不会改变匹配。请改填其他条件，或暂不确定保留草案。"));
    EXPECT_EQ(submitted.count(), 0);
}

TEST(ClarificationPanel, DeferLockAndStale) {
    ClarificationPanel panel(THICKNESS, RESULT);
    QSignalSpy submitted(&panel, &ClarificationPanel::answer_submitted);
    // Deferring is purely local: it explains itself in the state line, emits nothing and leaves
    // the options usable.
    button_named(panel, "clarificationDeferButton")->click();
    EXPECT_EQ(panel.state_line()->text(),
              QStringLiteral("当前结果保持待补充，不会重新分析。确定现场条件后可继续选择或填写。"));
    EXPECT_TRUE(option(panel, "3mm")->isEnabled());

    ClarificationPanel own(THICKNESS, RESULT);
    // The id decides the message. Q1 is this panel's own question, so its trimmed answer is
    // quoted; Q7 further down is another question, so the panel locks with a text that does not
    // quote the answer.
    own.set_revision_pending(QStringLiteral("Q1"), QStringLiteral("  5mm "));
    EXPECT_EQ(own.state_line()->text(), QStringLiteral("已补充：5mm。正在重新分析；新结果生成后请重新核对其余问题。"));
    EXPECT_FALSE(own.is_stale());
    panel.set_revision_pending(QStringLiteral("Q7"), QStringLiteral("5mm"));
    EXPECT_EQ(panel.state_line()->text(),
              QStringLiteral("另一项补充已提交。新结果生成后再重新核对本项，避免把回答写入旧草案。"));
    EXPECT_FALSE(option(panel, "3mm")->isEnabled());

    ClarificationPanel stale(THICKNESS, RESULT);
    stale.set_stale(QStringLiteral("结果已更新"));
    EXPECT_TRUE(stale.is_stale());
    EXPECT_EQ(stale.state_line()->text(), QStringLiteral("结果已更新"));
    EXPECT_TRUE(stale.property("stale").toBool());
    EXPECT_TRUE(stale.state_line()->property("stale").toBool());
    ClarificationPanel plain_stale(THICKNESS, RESULT);
    plain_stale.set_stale();
    // The default message is a UTF-8 char string, hence the conversion before comparing.
    EXPECT_EQ(plain_stale.state_line()->text(), QString::fromUtf8(ClarificationPanel::DEFAULT_STALE_MESSAGE));
    QSignalSpy stale_submitted(&stale, &ClarificationPanel::answer_submitted);
    // The custom button no longer opens the editor on a stale panel, and the Return key sent to
    // the hidden input must not submit either.
    type_answer(stale, "5mm");
    EXPECT_TRUE(stale.editor()->isHidden());
    EXPECT_EQ(stale_submitted.count(), 0);
    EXPECT_EQ(submitted.count(), 0);
}

TEST(ClarificationPanel, DataTextStaysPlain) {
    // Id, question and option all carry markup characters, to show that data is displayed
    // literally and handed back unchanged.
    const Json question = parse(R"({"id": "Q&<b>", "field": "method", "question": "<b>确认</b>做法 & 工艺",
        "options": ["<b>x</b>&y", "冷粘法"]})");
    ClarificationPanel panel(question);
    auto* title = first_named<QLabel>(&panel, "clarificationTitle");
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_EQ(title->text(), QStringLiteral("<b>确认</b>做法 & 工艺"));
    QPushButton* markup = option(panel, "<b>x</b>");
    ASSERT_NE(markup, nullptr);
    // Qt reads a single & in a button label as a shortcut marker, so it is doubled for display.
    // The tooltip instead holds HTML escapes, because tooltips may be rendered as rich text.
    EXPECT_EQ(markup->text(), QStringLiteral("<b>x</b>&&y"));
    EXPECT_TRUE(markup->toolTip().contains(QStringLiteral("&lt;b&gt;x&lt;/b&gt;&amp;y")));
    QSignalSpy submitted(&panel, &ClarificationPanel::answer_submitted);
    // No result was passed, so there is no description to disagree with and the submit click emits
    // at once.
    markup->click();
    button_named(panel, "clarificationChoiceSubmitButton")->click();
    ASSERT_EQ(submitted.count(), 1);
    EXPECT_EQ(submitted[0][0].toString(), QStringLiteral("Q&<b>"));
    // The signal carries the original option, with one & and no escaping, not the text of the
    // label.
    EXPECT_EQ(submitted[0][1].toString(), QStringLiteral("<b>x</b>&y"));
}

}  // namespace
}  // namespace yh::components
