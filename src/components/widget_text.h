#pragma once
// Text at the widget boundary.
//
// Texts of the user, a model, a file or the catalogue are shown as plain
// text, never as markup: Qt would read "<b>" or "<img>" in a label or a
// tooltip as rich text, and a "&" in a button text as a shortcut mark. These
// helpers are the one way the widgets put such text on screen; they also
// convert UTF-8 to QString and back, and re-polish a widget after a dynamic
// property change so the style sheet follows it.

#include <QLabel>
#include <QString>
#include <QVariant>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace yh::components {

inline QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
inline std::string utf8(const QString& text) { return text.toStdString(); }

// A label that shows `text` as plain text, named `object_name` (none when
// null), optionally word-wrapped.
QLabel* plain_label(const QString& text, const char* object_name = nullptr, bool wrap = false,
                    QWidget* parent = nullptr);
inline QLabel* plain_label(std::string_view text, const char* object_name = nullptr, bool wrap = false,
                           QWidget* parent = nullptr) {
    return plain_label(qs(text), object_name, wrap, parent);
}

// `label`, its text selectable by mouse.
inline QLabel* selectable(QLabel* label) {
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// `text`, or `fallback` when it is empty.
inline std::string or_default(std::string text, std::string_view fallback) {
    return text.empty() ? std::string(fallback) : text;
}

// A tooltip that shows `text` literally: escaped and marked as rich text so
// Qt neither interprets nor guesses at markup; line breaks are kept. Empty
// text gives an empty tooltip.
QString tooltip_text(const QString& text);
inline QString tooltip_text(std::string_view text) { return tooltip_text(qs(text)); }

// A button text that shows every "&" and makes no shortcut.
QString button_text(const QString& text);
inline QString button_text(std::string_view text) { return button_text(qs(text)); }

// The non-empty parts joined by `separator` (the accessible names of
// composite lines join their visible texts with "。").
std::string join_nonempty(const std::vector<std::string>& parts, std::string_view separator = "。");

// Unpolish and polish `widget` with its style, so rules that select a
// dynamic property follow its new value.
void repolish(QWidget* widget);
// Sets the property and re-polishes.
void set_style_property(QWidget* widget, const char* name, const QVariant& value);

}  // namespace yh::components
