// The test hook: what its dump holds and what its type step reaches.

#include "app/ui_script.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/main_window.h"
#include "app/window_test_support.h"
#include "core/atomic_file.h"
#include "support/support.h"

namespace yh::app {
namespace {

// Runs the steps on the window until the script ends (or a minute passes).
bool run_script(QuotaQtApp& window, const Json& steps) {
    UiScript script(&window, steps);
    script.start();
    const bool ended = test::wait_until(
        [&] {
            QApplication::processEvents();
            return script.finished();
        },
        60);
    drain();
    return ended;
}

TEST(UiScript, TheDumpHoldsACardsOwnTextAndTypeReachesAnEditableComboBox) {
    test::ScopedAppData app_data;
    test::ScopedEnv catalogue("HENGLAN_QUOTA_DB", "/nonexistent/henglan_quota.sqlite");
    test::TempDir files;
    QuotaQtApp window([](const JobSpec&, WorkerSignals*) {});
    window.show();

    // An editable combo box of a dialog, as the settings dialog's model field.
    QComboBox model;
    model.setEditable(true);
    model.setAccessibleName(QStringLiteral("模型"));
    model.show();

    // A scroll area whose last row lies below its view.
    QScrollArea area;
    auto* rows = new QWidget;
    auto* column = new QVBoxLayout(rows);
    for (int i = 0; i < 40; ++i) column->addWidget(new QLabel(QStringLiteral("行")));
    auto* last = new QPushButton(QStringLiteral("最后一行"));
    last->setAccessibleName(QStringLiteral("最后一行"));
    column->addWidget(last);
    area.setWidget(rows);
    area.resize(200, 120);
    area.show();

    std::string too_long;
    for (int i = 0; i < 501; ++i) too_long += "土";
    const std::string dump = (files / "dump.json").string();
    ASSERT_TRUE(run_script(window, Json::array({Json{{"send", too_long}}, Json{{"dump", dump}},
                                                Json{{"type", Json{{"target", "模型"}, {"text", "deepseek-chat"}}}},
                                                Json{{"scroll_to", "最后一行"}}})));
    EXPECT_GT(area.verticalScrollBar()->value(), 0);
    EXPECT_FALSE(last->visibleRegion().isEmpty());
    EXPECT_EQ(model.currentText(), QStringLiteral("deepseek-chat"));
    EXPECT_EQ(model.lineEdit()->text(), QStringLiteral("deepseek-chat"));

    const Json state = core::parse_json(test::read_text(dump));
    bool found = false;
    for (const Json& card : core::get_list(state, "cards")) {
        if (core::get_text(card, "object_name") != "errorText") continue;
        found = true;
        // The refusal is a label card: its text is in the dump, not only its children's.
        EXPECT_EQ(core::get_text(card, "text"),
                  "施工描述请控制在 500 字以内（当前 501 字）。内容已保留在输入框，请删减后再发送。");
    }
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace yh::app
