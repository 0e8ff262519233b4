/*
 * Plays a list of JSON steps against the main window, one attempt per timer tick. tick() passes
 * the current step to run_step(), whose true moves the script on and whose false leaves the same
 * step for the next tick, until that step's own timeout turns the wait into a failure. Widgets are
 * looked up afresh on each attempt, in the modal dialog first, so a step can wait for something
 * that does not exist yet. Failures go through fail(), which sets finished_, and tick() tests that
 * flag after each step because a step may fail and still return true. The send step and the
 * window's became_idle signal share three time stamps, which the elapsed step later writes out.
 */
#include "app/ui_script.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QTextEdit>
#include <cstdio>
#include <cstdlib>

#include "app/main_window.h"
#include "components/composer.h"
#include "components/message_feed.h"
#include "components/session_list.h"
#include "components/widget_dump.h"
#include "components/widget_text.h"
#include "core/atomic_file.h"
#include "core/clock.h"

namespace yh::app {

using components::qs;
using components::utf8;
using core::Json;

namespace {

constexpr int TICK_MS = 20;
// Counted for each step from the moment it became current, not for the script as a whole.
constexpr double DEFAULT_TIMEOUT_MS = 60000.0;

// Covers dynamic properties only, those set at run time by name; properties declared in a class
// are not listed.
Json properties_of(const QObject* object) {
    Json properties = Json::object();
    for (const QByteArray& name : object->dynamicPropertyNames()) {
        // Qt keeps its own bookkeeping under this reserved prefix, which would only be noise in a
        // dump.
        if (name.startsWith("_q_")) continue;
        const QVariant value = object->property(name.constData());
        // Booleans and integers keep their JSON type. Everything else goes through its string
        // form, so a double 1.5 is written as "1.5", and a value with no string form becomes an
        // empty string.
        if (value.typeId() == QMetaType::Bool) {
            properties[name.toStdString()] = value.toBool();
        } else if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong) {
            properties[name.toStdString()] = value.toLongLong();
        } else {
            properties[name.toStdString()] = utf8(value.toString());
        }
    }
    return properties;
}

// The child search is recursive, so labels and buttons are found at any depth below the widget and
// listed flat, without their nesting.
Json describe(QWidget* widget) {
    Json entry = Json::object();
    entry["object_name"] = utf8(widget->objectName());
    entry["accessible_name"] = utf8(widget->accessibleName());
    // A card that is itself a label or button (a warning line) has its own text.
    entry["text"] = utf8(components::widget_text(widget));
    entry["properties"] = properties_of(widget);
    Json labels = Json::array();
    Json buttons = Json::array();
    for (QLabel* label : widget->findChildren<QLabel*>()) {
        // Visibility is asked relative to the widget being described, so a label counts even when
        // the widget itself is not on screen at the moment.
        if (!label->isVisibleTo(widget) || label->text().isEmpty()) continue;
        labels.push_back(Json{{"object_name", utf8(label->objectName())},
                              {"text", utf8(label->text())},
                              {"properties", properties_of(label)}});
    }
    for (QAbstractButton* button : widget->findChildren<QAbstractButton*>()) {
        // Buttons without text stay in the list, unlike labels, since an icon button can still be
        // told by its accessible name.
        if (!button->isVisibleTo(widget)) continue;
        buttons.push_back(Json{{"object_name", utf8(button->objectName())},
                               {"text", utf8(button->text())},
                               {"accessible_name", utf8(button->accessibleName())},
                               {"properties", properties_of(button)}});
    }
    entry["labels"] = std::move(labels);
    entry["buttons"] = std::move(buttons);
    return entry;
}

// The order matters to find_visible(): the active modal dialog comes first, so a name found both
// there and in the main window means the one the user could reach.
std::vector<QWidget*> visible_top_levels() {
    std::vector<QWidget*> out;
    if (QWidget* modal = QApplication::activeModalWidget()) out.push_back(modal);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // Keeps the modal dialog from being listed twice. Without one, the front is the first
        // window added, which Qt lists once, so nothing is lost.
        if (widget->isVisible() && (out.empty() || widget != out.front())) out.push_back(widget);
    }
    return out;
}

// A doubled ampersand stands for a literal one and is parked as a control character while the
// single ones go: "&Save && Close" becomes "Save & Close".
QString without_mnemonic(QString text) {
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return text;
}

// Tests each window itself before its descendants and returns the first match, or null. Duplicate
// names are not reported; the earlier window wins.
template <typename Widget, typename Match>
Widget* find_visible(Match&& match) {
    for (QWidget* top : visible_top_levels()) {
        if (auto* self = qobject_cast<Widget*>(top); self != nullptr && match(self)) return self;
        for (Widget* child : top->findChildren<Widget*>()) {
            if (child->isVisible() && match(child)) return child;
        }
    }
    return nullptr;
}

QWidget* named_target(const QString& target) {
    return find_visible<QWidget>(
        [&](QWidget* w) { return w->accessibleName() == target || w->objectName() == target; });
}

// Turns any exception into false, so that the calling step can fail with the path in its message.
bool write_file(const std::string& path, const std::string& text) {
    try {
        core::write_file_atomic(path, text);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

Json dump_window_state(QuotaQtApp& window) {
    Json dump = Json::object();
    dump["window_title"] = utf8(window.windowTitle());
    dump["pill"] = Json{{"text", utf8(window.ai_status()->text())},
                        {"state", utf8(window.ai_status()->property("state").toString())}};
    dump["composer"] = Json{{"busy", window.composer()->is_busy()}, {"text", utf8(window.composer()->text())}};
    Json history = Json::array();
    for (int i = 0; i < window.sessions()->count(); ++i) {
        const QListWidgetItem* item = window.sessions()->item(i);
        const QVariant id = components::SessionList::session_id_of(item);
        // Rows without a session id are left out, so a position in this list can differ from the
        // row number that pick_history takes. With a plain row 0 and a session in row 1, the
        // session is history[0] here but row 1 there.
        if (id.isNull()) continue;
        history.push_back(Json{{"title", utf8(item->text())}, {"session_id", utf8(id.toString())}});
    }
    dump["history"] = std::move(history);
    dump["library_label"] = utf8(window.library_label()->text());
    Json cards = Json::array();
    QLayout* layout = window.feed()->layout();
    for (int i = 0; layout != nullptr && i < layout->count(); ++i) {
        QWidget* card = layout->itemAt(i)->widget();
        // Layout entries that are not widgets, such as stretches, give null. isHidden() is true
        // only for explicitly hidden cards, so cards scrolled out of view are still dumped.
        if (card != nullptr && !card->isHidden()) cards.push_back(describe(card));
    }
    dump["cards"] = std::move(cards);
    Json dialogs = Json::array();
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible() || qobject_cast<QDialog*>(top) == nullptr) continue;
        Json entry = describe(top);
        entry["title"] = utf8(top->windowTitle());
        dialogs.push_back(std::move(entry));
    }
    dump["dialogs"] = std::move(dialogs);
    return dump;
}

UiScript::UiScript(QuotaQtApp* window, Json steps, QObject* parent)
    : QObject(parent), window_(window), steps_(std::move(steps)) {
    timer_.setInterval(TICK_MS);
    connect(&timer_, &QTimer::timeout, this, &UiScript::tick);
    if (window_) {
        connect(window_, &QuotaQtApp::became_idle, this, [this] {
            // Only the first idle moment after a send counts; idle signals before any send, or
            // later ones, must not overwrite the measurement.
            if (sent_at_ < 0 || idle_at_ >= 0) return;
            idle_at_ = core::monotonic_ms();
            // The posted layout and paint of what the result added run
            // before a zero timer does.
            QTimer::singleShot(0, this, [this] { shown_at_ = core::monotonic_ms(); });
        });
    }
}

// Has three outcomes: no value when the variable is unset or empty, a JSON null with the error
// filled in when the script is unusable, and otherwise the list. A caller has to test for null
// before running the steps.
std::optional<Json> UiScript::read_from_environment(std::string* error) {
    const char* path = std::getenv("YH_UI_SCRIPT");
    if (path == nullptr || *path == '\0') return std::nullopt;
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = std::string("cannot read ") + path;
        return Json(nullptr);
    }
    const QByteArray bytes = file.readAll();
    // The view points into bytes, which has to outlive the parse.
    std::optional<Json> steps = core::try_parse_json(std::string_view(bytes.constData(), bytes.size()));
    if (!steps || !steps->is_array()) {
        if (error) *error = std::string("not a JSON list of steps: ") + path;
        return Json(nullptr);
    }
    return steps;
}

// Runs no step itself; the first attempt comes with the first timeout, once the event loop is
// running.
void UiScript::start() {
    index_ = 0;
    step_started_ = core::monotonic_ms();
    timer_.start();
}

// Returns to its caller: exit() only tells the event loop to end, so the code after a call still
// runs and has to return by itself. The step number printed counts from one.
void UiScript::fail(const std::string& reason) {
    timer_.stop();
    finished_ = true;
    std::fprintf(stderr, "ui script: step %zu: %s\n", index_ + 1, reason.c_str());
    std::fflush(stderr);
    QCoreApplication::exit(UI_SCRIPT_FAILURE_EXIT);
}

void UiScript::tick() {
    if (finished_) return;
    if (!window_) return fail("the main window is gone");
    // Running out of steps ends the script but not the program; only a quit step or a failure does
    // that. An empty list ends on the first tick.
    if (index_ >= steps_.size()) {
        timer_.stop();
        finished_ = true;
        return;
    }
    bool done = false;
    // An exception must not travel out into Qt's event loop, so it becomes a failure of the
    // current step.
    try {
        done = run_step(steps_[index_]);
    } catch (const std::exception& error) {
        return fail(error.what());
    }
    // Checked before done, because several branches of run_step() call fail() and then return
    // true.
    if (finished_) return;
    if (done) {
        ++index_;
        // The next step's timeout and pause start here, so time spent on earlier steps is not
        // charged to it.
        step_started_ = core::monotonic_ms();
    }
}

bool UiScript::run_step(const Json& step) {
    if (!step.is_object() || step.empty()) {
        fail("a step must be an object with one step key");
        return false;
    }
    // The first member in iteration order names the step; options such as timeout_ms or count have
    // to come after it.
    const std::string key = step.begin().key();
    const Json& value = step.begin().value();
    const double timeout = core::get_real(step, "timeout_ms", DEFAULT_TIMEOUT_MS);
    // Worked out before the attempt but consulted only when the attempt did not succeed, so a
    // condition met on a late tick still passes.
    const bool timed_out = core::monotonic_ms() - step_started_ > timeout;
    QuotaQtApp& window = *window_;

    if (key == "send") {
        // Clears the previous measurement, so a later elapsed step waits for this request and not
        // for an older one.
        idle_at_ = shown_at_ = -1.0;
        // Stamped before send(), since became_idle may come while that call is still running and
        // is ignored without a send time.
        sent_at_ = core::monotonic_ms();
        window.composer()->set_text(qs(core::as_text(value)));
        window.send();
        return true;
    }
    if (key == "elapsed") {
        if (sent_at_ < 0) {
            fail("elapsed without an earlier send");
            return false;
        }
        // shown_at_ is set a loop turn after idle_at_, so waiting for it means both are there.
        if (shown_at_ < 0) {
            if (timed_out) fail("timed out waiting for the request to end");
            return false;
        }
        // With a send at 1000, idle at 3500 and shown at 3512, this writes 2500 and 2512.
        const Json times = Json{{"send_to_idle_ms", idle_at_ - sent_at_}, {"send_to_shown_ms", shown_at_ - sent_at_}};
        if (!write_file(core::as_text(value), core::dumps_pretty(times))) fail("cannot write " + core::as_text(value));
        return true;
    }
    if (key == "wait") {
        const std::string what = core::as_text(value);
        bool reached = false;
        if (what == "idle") {
            reached = !window.busy() && window.pending().empty();
        } else if (what == "history") {
            // A minimum, not an exact number: a count of 2 is met by three sessions. Only rows
            // with a session id are counted.
            const long long want = core::get_int(step, "count", 1);
            long long have = 0;
            for (int i = 0; i < window.sessions()->count(); ++i) {
                if (!components::SessionList::session_id_of(window.sessions()->item(i)).isNull()) ++have;
            }
            reached = have >= want;
        } else {
            // Fails at once, since no amount of waiting makes an unknown condition true.
            fail("unknown wait: " + what);
            return false;
        }
        if (!reached && timed_out) fail("timed out waiting for " + what);
        return reached;
    }
    if (key == "wait_for") {
        const QString target = qs(core::as_text(value));
        const QString text = qs(core::get_text(step, "text"));
        // The target is an object name or the title of a window; unlike in click and type, an
        // accessible name does not match. The optional text may be any part of the widget's text
        // or accessible name.
        const bool found = find_visible<QWidget>([&](QWidget* w) {
                               const bool named =
                                   w->objectName() == target || (w->isWindow() && w->windowTitle() == target);
                               return named && (text.isEmpty() || components::widget_text(w).contains(text) ||
                                                w->accessibleName().contains(text));
                           }) != nullptr;
        if (!found && timed_out) fail("timed out waiting for " + core::as_text(value));
        return found;
    }
    // Checked only on ticks, so a pause of 50 ends on the third one, at about 60 ms. It has no
    // timeout.
    if (key == "pause") return core::monotonic_ms() - step_started_ >= core::to_real(value, 0.0);
    if (key == "click") {
        const QString target = qs(core::as_text(value));
        // A disabled button does not match, so the step waits for it to become enabled and times
        // out if it never does.
        QAbstractButton* button = find_visible<QAbstractButton>([&](QAbstractButton* b) {
            return b->isEnabled() && (b->accessibleName() == target || without_mnemonic(b->text()) == target);
        });
        if (button == nullptr) {
            if (timed_out) fail("no button " + core::as_text(value));
            return false;
        }
        // Clicked on the next turn of the loop: a click that opens a modal
        // dialog must not block this step.
        QTimer::singleShot(0, button, [button] { button->click(); });
        // Done here means the click is queued, not that its effect has shown; a step that relies
        // on the effect should wait for it.
        return true;
    }
    if (key == "type" || key == "choose") {
        const QString target = qs(core::get_text(value, "target"));
        QWidget* widget = named_target(target);
        // Only a missing widget is waited for. One of the wrong kind fails at once below.
        if (widget == nullptr) {
            if (timed_out) fail("no input " + core::get_text(value, "target"));
            return false;
        }
        const QString text = qs(core::get_text(value, "text"));
        if (key == "type") {
            // An editable combo box is typed into through its line edit.
            if (auto* combo = qobject_cast<QComboBox*>(widget); combo != nullptr && combo->isEditable())
                widget = combo->lineEdit();
            // setText() emits textChanged but not textEdited, so a slot connected only to the
            // latter does not see this step.
            if (auto* line = qobject_cast<QLineEdit*>(widget)) {
                line->setText(text);
            } else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) {
                plain->setPlainText(text);
            } else if (auto* rich = qobject_cast<QTextEdit*>(widget)) {
                rich->setPlainText(text);
            } else {
                fail("not a text input: " + core::get_text(value, "target"));
            }
            return true;
        }
        auto* combo = qobject_cast<QComboBox*>(widget);
        if (combo == nullptr) {
            fail("not a choice: " + core::get_text(value, "target"));
            return true;
        }
        // data wins when both are given. Either search gives -1 when no item matches, and text has
        // to match the whole item.
        const int index =
            core::has_key(value, "data") ? combo->findData(qs(core::get_text(value, "data"))) : combo->findText(text);
        if (index < 0) {
            fail("no such item in " + core::get_text(value, "target"));
            return true;
        }
        // Emits currentIndexChanged if the index differs, but not activated, which Qt keeps for
        // the user's own choice.
        combo->setCurrentIndex(index);
        return true;
    }
    if (key == "scroll_to") {
        QWidget* widget = named_target(qs(core::as_text(value)));
        if (widget == nullptr) {
            if (timed_out) fail("no widget " + core::as_text(value));
            return false;
        }
        // Walks up to the nearest enclosing scroll area and stops there; outer areas are not
        // moved. Without one the step is done and changes nothing.
        for (QWidget* ancestor = widget->parentWidget(); ancestor != nullptr; ancestor = ancestor->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(ancestor)) {
                area->ensureWidgetVisible(widget);
                break;
            }
        }
        return true;
    }
    if (key == "pick_history") {
        // An index outside the list gives null, which is treated like a row without a session: the
        // step waits for it to be filled.
        const QListWidgetItem* item = window.sessions()->item(static_cast<int>(core::to_int(value, 0)));
        const QVariant id = item ? components::SessionList::session_id_of(item) : QVariant();
        if (id.isNull()) {
            if (timed_out) fail("no history entry " + core::as_text(value));
            return false;
        }
        // The id was copied out above, so the item pointer is not needed once the selection starts
        // to change things.
        window.sessions()->setCurrentRow(static_cast<int>(core::to_int(value, 0)));
        window.select_session(id.toString());
        return true;
    }
    if (key == "resize") {
        // Anything but a two-element list hands over null, with 1280 by 820 as the fallback size.
        window.resize(static_cast<int>(core::to_int(value.is_array() && value.size() == 2 ? value[0] : Json(), 1280)),
                      static_cast<int>(core::to_int(value.is_array() && value.size() == 2 ? value[1] : Json(), 820)));
        return true;
    }
    if (key == "screenshot") {
        // An open modal dialog is captured instead of the main window. grab() renders the widget
        // itself, so other windows on top of it do not appear.
        QWidget* target = QApplication::activeModalWidget();
        if (target == nullptr) target = &window;
        if (!target->grab().save(qs(core::as_text(value)), "PNG")) fail("cannot write " + core::as_text(value));
        return true;
    }
    if (key == "dump") {
        // The state is taken at this tick; a preceding wait step is what makes it settled.
        if (!write_file(core::as_text(value), core::dumps_pretty(dump_window_state(window)))) {
            fail("cannot write " + core::as_text(value));
        }
        return true;
    }
    if (key == "mark") {
        // The counterpart of wait_file: an outside process can watch for this file, then create
        // the one the script waits for.
        if (!write_file(core::as_text(value), "mark\n")) fail("cannot write " + core::as_text(value));
        return true;
    }
    if (key == "wait_file") {
        const bool present = QFileInfo::exists(qs(core::as_text(value)));
        if (!present && timed_out) fail("timed out waiting for file " + core::as_text(value));
        return present;
    }
    if (key == "quit") {
        // The timer stops before the window closes, so no further step can run against a closing
        // window.
        timer_.stop();
        finished_ = true;
        const int code = static_cast<int>(core::to_int(value, 0));
        window.close();
        QCoreApplication::exit(code);
        return true;
    }
    // A misspelt key fails straight away and does not use up the timeout.
    fail("unknown step " + key);
    return false;
}

}  // namespace yh::app
