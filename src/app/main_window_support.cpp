/*
 * Contains failures of window actions and asks or informs the user through modal boxes. A failing
 * action is logged first and then, if wanted, announced in the feed. The boxes block until
 * answered and show their text as plain text, so markup in a title or message is not interpreted.
 */
#include "app/main_window_support.h"

#include <QMessageBox>

#include "app/main_window.h"
#include "components/message_feed.h"
#include "components/widget_text.h"
#include "foundation/logging.h"

namespace yh::app {

using components::qs;

void guarded(QuotaQtApp* window, const char* context, const std::function<void()>& body, bool warn) noexcept {
    try {
        body();
        return;
    } catch (...) {
        foundation::log_exception(context);
    }
    if (!warn || window == nullptr) return;
    try {
        // Adding the warning may fail as well. It has its own handler because an exception leaving
        // a noexcept function ends the program.
        if (window->feed() != nullptr) window->feed()->add_warning(UNEXPECTED_FAILURE_TEXT, true);
    } catch (...) {
        foundation::log_exception("qt warning failed");
    }
}

namespace {

void message_box(QWidget* parent, QMessageBox::Icon icon, const std::string& title, const std::string& text) {
    QMessageBox box(icon, qs(title), qs(text), QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace

void show_information(QWidget* parent, const std::string& title, const std::string& text) {
    message_box(parent, QMessageBox::Information, title, text);
}

void show_warning(QWidget* parent, const std::string& title, const std::string& text) {
    message_box(parent, QMessageBox::Warning, title, text);
}

bool ask_delete_confirmation(QWidget* parent, const QString& title) {
    const QString name = title.isEmpty() ? QStringLiteral("这条历史记录") : title;
    QMessageBox box(QMessageBox::Question, QStringLiteral("删除历史记录"),
                    QStringLiteral("确定删除“") + name + QStringLiteral("”吗？\n删除后将从历史列表移除。"),
                    QMessageBox::Yes | QMessageBox::Cancel, parent);
    box.setTextFormat(Qt::PlainText);
    // Cancel is the default, so pressing Enter by habit deletes nothing.
    box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Yes;
}

}  // namespace yh::app
