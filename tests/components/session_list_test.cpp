// The history list and the copy buttons.

#include "components/session_list.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>
#include <memory>

#include "components/copy_buttons.h"
#include "widget_test_support.h"

namespace yh::components {
namespace {

using test::parse;

// Gives the list malformed sessions beside a good one, then checks that clicks and activation both
// end in session_selected. Four entries make three items, because the bare 7 is not an object and
// is dropped.
TEST(SessionList, EntriesIdsAndTheEmptyList) {
    SessionList list;
    list.set_sessions(
        parse(R"([{"id": "a1", "title": "屋面防水"}, {"id": "b2", "title": "  "}, 7, {"title": "<b>x</b>"}])"));
    ASSERT_EQ(list.count(), 3);
    EXPECT_EQ(list.item(0)->text(), QStringLiteral("屋面防水"));
    EXPECT_EQ(list.item(1)->text(), QStringLiteral("新的检索"));
    EXPECT_EQ(SessionList::session_id_of(list.item(1)).toString(), QStringLiteral("b2"));
    EXPECT_TRUE(list.item(1)->toolTip().contains(QStringLiteral("新的检索")));
    EXPECT_EQ(SessionList::session_id_of(list.item(2)).toString(), QString());
    // Tooltips render text that looks like markup, so the title is escaped there.
    EXPECT_TRUE(list.item(2)->toolTip().contains(QStringLiteral("&lt;b&gt;x&lt;/b&gt;")));

    QSignalSpy selected(&list, &SessionList::session_selected);
    emit list.itemClicked(list.item(0));
    emit list.itemActivated(list.item(1));
    ASSERT_EQ(selected.count(), 2);
    EXPECT_EQ(selected[0][0].toString(), QStringLiteral("a1"));
    EXPECT_EQ(selected[1][0].toString(), QStringLiteral("b2"));

    list.set_sessions(Json::array());
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list.item(0)->text(), QStringLiteral("暂无历史分析"));
    EXPECT_EQ(list.item(0)->flags(), Qt::NoItemFlags);
    // Emitting the signal by hand bypasses the item flags, so this checks that the handler itself
    // ignores the placeholder: the count stays at 2.
    emit list.itemClicked(list.item(0));
    EXPECT_EQ(selected.count(), 2);
}

TEST(CopyButtons, RowsOnTheClipboardAndTheFeedback) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    ASSERT_NE(clipboard, nullptr);
    std::unique_ptr<CopyFeedbackButton> bill(copy_bill_row_button(
        parse(R"({"code": "010902001", "name": "A<&>", "feature_description": "a\r\nb", "unit": "m2"})")));
    EXPECT_EQ(bill->objectName(), QStringLiteral("copyRowButton"));
    EXPECT_EQ(bill->accessibleName(), QStringLiteral("复制整行到剪贴板"));
    // A row has 15 columns and therefore 14 tabs, six up to the unit and eight after it. The first
    // two hold the item number and text in "复制全部" and stay empty for a single row. The line break
    // becomes "；" and m2 becomes m².
    bill->click();
    // The columns of "复制全部": kind, code, name, features, unit, and the rest empty.
    EXPECT_EQ(clipboard->mimeData()->text(), QStringLiteral("\t\t清单\t010902001\tA<&>\ta；b\tm²\t\t\t\t\t\t\t\t"));
    EXPECT_TRUE(clipboard->mimeData()->html().contains(QStringLiteral("A&lt;&amp;&gt;")));
    EXPECT_EQ(bill->text(), QStringLiteral("已复制"));
    EXPECT_FALSE(bill->isEnabled());
    EXPECT_TRUE(bill->feedback_timer()->isActive());
    EXPECT_EQ(bill->feedback_timer()->interval(), CopyFeedbackButton::FEEDBACK_MS);

    // A second click while the feedback shows does nothing.
    clipboard->setText(QStringLiteral("other"));
    // The button is disabled during the feedback, and click() does nothing on a disabled button.
    // The marker text would be overwritten otherwise.
    bill->click();
    EXPECT_EQ(clipboard->text(), QStringLiteral("other"));

    // After the feedback it copies again, from the row's current values.
    bill->feedback_timer()->start(0);
    // start(0) replaces the running wait, so the timeout arrives while the events are drained and
    // the test need not sit through FEEDBACK_MS.
    test::drain_events();
    EXPECT_EQ(bill->text(), QStringLiteral("复制整行"));
    EXPECT_TRUE(bill->isEnabled());
    bill->set_item(parse(R"({"code": "X"})"));
    bill->click();
    // Three tabs before X and eleven after it make the same 14.
    EXPECT_EQ(clipboard->text(), QStringLiteral("\t\t清单\tX") + QString(11, QLatin1Char('\t')));

    // An empty quota row still holds every column.
    std::unique_ptr<CopyFeedbackButton> empty(copy_row_button(Json::object()));
    empty->click();
    EXPECT_EQ(clipboard->text(), QStringLiteral("\t\t定额") + QString(12, QLatin1Char('\t')));

    // "复制全部" puts the whole result there and comes back to its own label.
    std::unique_ptr<CopyFeedbackButton> all(copy_all_button(parse(R"({"work_items": [{"id": "W1",
        "source_span": "配管"}], "proposals": [{"work_item_id": "W1", "bill_code": "030411001", "bill_title": "配管",
        "quota_lines": [{"code": "4-11-2", "title": "钢导管", "role": "main", "factor": 1}]}]})")));
    EXPECT_EQ(all->objectName(), QStringLiteral("copyAllButton"));
    EXPECT_EQ(all->text(), QStringLiteral("复制全部"));
    all->click();
    const QStringList lines = clipboard->mimeData()->text().split(QLatin1Char('\n'));
    // A header, the bill and one quota line. A trailing line break would split into a fourth,
    // empty entry.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("01\t配管\t清单\t030411001\t配管")));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("01\t配管\t定额\t4-11-2\t钢导管")));
    EXPECT_EQ(clipboard->mimeData()->html().count(QStringLiteral("<tr>")), 3);
    all->feedback_timer()->start(0);
    test::drain_events();
    // The label returns to this button's own text, not to the 复制整行 of the row buttons.
    EXPECT_EQ(all->text(), QStringLiteral("复制全部"));
}

}  // namespace
}  // namespace yh::components
