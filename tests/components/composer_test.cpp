/*
 * Drives the message composer with real key events and reads back its signal, focus and guidance
 * lines. The Composer turns keys and button clicks into send_requested and leaves the decision to
 * the listener, so it also emits when the text is empty or an analysis is running. While idle, the
 * hint, checklist and step lines are derived from the current text. set_busy replaces them with
 * fixed progress texts until it is switched off. The fixture shows and activates a window first,
 * since the focus checks need one.
 */
#include "components/composer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "components/svg_icons.h"
#include "widget_test_support.h"

namespace yh::components {
namespace {

// A composer in a shown window, between two other focusable widgets.
class ComposerFixture : public ::testing::Test {
  protected:
    // The order matters: focus_input comes last because a widget receives keyboard focus once its
    // window is shown and active. The line edit is added ahead of the composer, so Backtab has
    // somewhere to go.
    void SetUp() override {
        auto* column = new QVBoxLayout(&window);
        before = new QLineEdit();
        composer = new Composer();
        column->addWidget(before);
        column->addWidget(composer);
        window.show();
        QApplication::setActiveWindow(&window);
        composer->focus_input();
    }
    // Owns the other two: adding them to its layout makes them its children, so they are deleted
    // with it and the raw pointers below need no cleanup.
    QWidget window;
    QLineEdit* before = nullptr;
    Composer* composer = nullptr;
};

TEST_F(ComposerFixture, ReturnSendsShiftReturnBreaksTheLine) {
    QSignalSpy sent(composer, &Composer::send_requested);
    // The editor is still empty here. The request goes out regardless, so the receiver has to
    // handle empty text.
    QTest::keyClick(composer->edit(), Qt::Key_Return);
    EXPECT_EQ(sent.count(), 1);
    composer->edit()->insertPlainText(QStringLiteral("屋面"));
    QTest::keyClick(composer->edit(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(sent.count(), 1);
    EXPECT_EQ(composer->edit()->toPlainText(), QStringLiteral("屋面\n"));
    // Ctrl+Return and the keypad Enter also send, taking the count from 1 to 3. Only the Shift
    // combination broke the line.
    QTest::keyClick(composer->edit(), Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(composer->edit(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(sent.count(), 3);
    // text() is trimmed: the editor holds 屋面 plus a line break, as checked above, and the break is
    // not returned.
    EXPECT_EQ(composer->text(), QStringLiteral("屋面"));
    composer->send_button()->click();
    EXPECT_EQ(sent.count(), 4);
}

TEST_F(ComposerFixture, TabMovesTheFocusAndTypesNothing) {
    // A multi-line editor would normally insert a tab character, so the composer has to turn Tab
    // into a focus change.
    QTest::keyClick(composer->edit(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), composer->send_button());
    EXPECT_TRUE(composer->edit()->toPlainText().isEmpty());
    composer->focus_input();
    // Qt reports Shift+Tab as Key_Backtab with the Shift modifier, so that pair is what the test
    // sends.
    QTest::keyClick(composer->edit(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), before);
    EXPECT_TRUE(composer->edit()->toPlainText().isEmpty());
}

TEST_F(ComposerFixture, GuidanceFollowsTheTextWhileIdle) {
    QLabel* hint = composer->hint_line();
    EXPECT_EQ(hint->text(), QStringLiteral("先输入材料/对象和规格即可分析 · 有具体施工内容时再补充，结果会更精准"));
    composer->set_text(QStringLiteral("abc"));
    EXPECT_EQ(QApplication::focusWidget(), composer->edit());
    // Nothing in abc is recognised, so all three required elements are listed. The work content is
    // left out because it is optional, as the checklist text further down says.
    EXPECT_EQ(hint->text(), QStringLiteral("还可补充：施工部位、材料或施工对象、规格或尺寸"));
    EXPECT_TRUE(hint->property("needsInput").toBool());
    EXPECT_FALSE(hint->property("ready").toBool());
    EXPECT_EQ(composer->step_line()->text(), QStringLiteral("步骤 1/4  ·  已填写施工做法"));
    // Contains a location, a material, a size and a work method, so every checklist entry is
    // recognised.
    composer->set_text(QStringLiteral("屋面卷材防水 4mm 热熔"));
    EXPECT_TRUE(hint->property("ready").toBool());
    EXPECT_EQ(
        composer->checklist_line()->text(),
        QStringLiteral("输入检查：施工部位已识别  材料或施工对象已识别  规格或尺寸已识别  施工内容（可选）已识别"));
    composer->clear();
    EXPECT_EQ(composer->step_line()->text(), QStringLiteral("步骤 1/4  ·  输入施工做法"));
    EXPECT_EQ(composer->step_line()->accessibleName(), QStringLiteral("当前步骤：输入施工做法"));
    // An empty composer is neither ready nor in need of input; both flags must be reset, not just
    // swapped.
    EXPECT_FALSE(hint->property("needsInput").toBool());
    EXPECT_FALSE(hint->property("ready").toBool());
}

TEST_F(ComposerFixture, AnOverLongTextAsksToShortenAndAnEmptySendSaysSo) {
    QLabel* hint = composer->hint_line();
    // These 13 characters satisfy every element. Padding with 488 more gives 501, so only the
    // length can keep the text from being ready.
    QString text = QStringLiteral("屋面卷材防水 4mm 热熔");
    while (text.size() < 501) text += QStringLiteral("土");
    composer->set_text(text);
    EXPECT_EQ(hint->text(), QStringLiteral("已超过 500 字（当前 501 字），请删减或分开提交后再分析"));
    EXPECT_FALSE(hint->property("ready").toBool());
    EXPECT_TRUE(hint->property("needsInput").toBool());
    // Down to exactly 500, which is still accepted: the limit is inclusive.
    text.chop(1);
    composer->set_text(text);
    EXPECT_EQ(hint->text(), QStringLiteral("描述要素较完整，可以开始分析"));
    EXPECT_TRUE(hint->property("ready").toBool());

    composer->set_text(QStringLiteral("  \n "));
    // Takes the focus away first, so that the check below proves the notice brought it back.
    before->setFocus();
    composer->show_empty_send_notice();
    EXPECT_TRUE(hint->text().startsWith(QStringLiteral("还没有输入施工描述"))) << utf8(hint->text());
    EXPECT_TRUE(hint->property("needsInput").toBool());
    EXPECT_EQ(QApplication::focusWidget(), composer->edit());
    // Typing brings the live guidance back.
    QTest::keyClicks(composer->edit(), QStringLiteral("abc"));
    EXPECT_EQ(hint->text(), QStringLiteral("还可补充：施工部位、材料或施工对象、规格或尺寸"));
}

TEST_F(ComposerFixture, BusyTextsStayWhileTyping) {
    composer->set_busy(true);
    EXPECT_EQ(composer->hint_line()->text(), QStringLiteral("AI 正在理解、检索、选择并校验…"));
    EXPECT_EQ(composer->step_line()->text(), QStringLiteral("步骤 2-3/4  ·  AI 正在主导分析"));
    EXPECT_EQ(composer->send_button()->accessibleName(), QStringLiteral("停止当前分析"));
    EXPECT_EQ(composer->send_button()->toolTip(), QStringLiteral("开始分析"));
    EXPECT_TRUE(composer->send_button()->property("busy").toBool());
    QTest::keyClicks(composer->edit(), QStringLiteral("abc"));
    // Text changes must not bring the idle guidance back during an analysis.
    EXPECT_EQ(composer->hint_line()->text(), QStringLiteral("AI 正在理解、检索、选择并校验…"));
    // Return still asks to send while busy; the window decides.
    QSignalSpy sent(composer, &Composer::send_requested);
    QTest::keyClick(composer->edit(), Qt::Key_Return);
    EXPECT_EQ(sent.count(), 1);

    // The second colour is the one used while busy, together with the x icon.
    composer->apply_icon_color(QStringLiteral("#FFFFFF"), QStringLiteral("#AA0000"));
    EXPECT_EQ(composer->send_button()->icon_name, QStringLiteral("x"));
    const QImage expected = svg_pixmap(QStringLiteral("x"), QStringLiteral("#AA0000"), 18).toImage();
    // Compared as images because QPixmap has no equality operator. The icon is requested at 18 by
    // 18 with a device pixel ratio of 2.
    EXPECT_EQ(composer->send_button()->icon().pixmap(QSize(18, 18), 2.0).toImage(), expected);

    composer->set_busy(false);
    // The hint is worked out again from the abc typed during the analysis, not restored from
    // before it.
    EXPECT_EQ(composer->hint_line()->text(), QStringLiteral("还可补充：施工部位、材料或施工对象、规格或尺寸"));
    EXPECT_EQ(composer->send_button()->accessibleName(), QStringLiteral("开始分析"));
    EXPECT_EQ(composer->send_button()->icon_name, QStringLiteral("send"));
}

TEST_F(ComposerFixture, BusyTextsSpeakOfTheLocalAnalysisWithAiOff) {
    // The second argument selects the local wording. None of the three lines may then mention AI.
    composer->set_busy(true, false);
    for (QLabel* line : {composer->hint_line(), composer->checklist_line(), composer->step_line()}) {
        EXPECT_FALSE(line->text().contains(QStringLiteral("AI"))) << utf8(line->text());
    }
    EXPECT_EQ(composer->step_line()->text(), QStringLiteral("步骤 2-3/4  ·  正在进行本地分析"));
    EXPECT_EQ(composer->step_line()->accessibleName(), QStringLiteral("当前步骤：正在进行本地分析"));
    EXPECT_EQ(composer->send_button()->accessibleName(), QStringLiteral("停止当前分析"));
    // The wording can change without leaving the busy state first.
    composer->set_busy(true, true);
    EXPECT_EQ(composer->step_line()->text(), QStringLiteral("步骤 2-3/4  ·  AI 正在主导分析"));
    // With busy off the second argument makes no difference to the step line, which returns to the
    // idle text.
    composer->set_busy(false, false);
    EXPECT_EQ(composer->step_line()->text(), QStringLiteral("步骤 1/4  ·  输入施工做法"));
}

TEST_F(ComposerFixture, FocusMarksTheInputShell) {
    auto* shell = test::first_named<QFrame>(composer, "composerInputShell");
    // The fixture has already focused the editor, so the mark is expected before anything is done.
    EXPECT_TRUE(shell->property("focused").toBool());
    before->setFocus();
    EXPECT_FALSE(shell->property("focused").toBool());
}

}  // namespace
}  // namespace yh::components
