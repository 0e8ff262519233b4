/*
 * Prepares text so that labels, tooltips and buttons show its literal characters, and makes the
 * style sheet notice property changes. Each kind of widget reads markup differently, so each has
 * its own helper.
 */
#include "components/widget_text.h"

#include <QStyle>

namespace yh::components {

QLabel* plain_label(const QString& text, const char* object_name, bool wrap, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Set before the text, so setText never has to guess the format.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    if (object_name != nullptr) label->setObjectName(QString::fromUtf8(object_name));
    label->setWordWrap(wrap);
    return label;
}

QString tooltip_text(const QString& text) {
    if (text.isEmpty()) return {};
    // "<qt>" makes Qt take the text as rich text whatever it holds, so the
    // escaped markup shows as the characters the text contains.
    QString escaped = text.toHtmlEscaped();
    // Done after escaping, which would otherwise turn the "<br>" into visible characters.
    escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return QStringLiteral("<qt>") + escaped + QStringLiteral("</qt>");
}

// "R&D" becomes "R&&D", which a button shows as "R&D".
QString button_text(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return out;
}

std::string join_nonempty(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const std::string& part : parts) {
        if (part.empty()) continue;
        // Testing `out` puts separators only between kept parts: "a", "", "b" gives "a。b".
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

void repolish(QWidget* widget) {
    if (widget == nullptr) return;
    QStyle* style = widget->style();
    style->unpolish(widget);
    style->polish(widget);
    widget->update();
}

void set_style_property(QWidget* widget, const char* name, const QVariant& value) {
    if (widget == nullptr) return;
    widget->setProperty(name, value);
    repolish(widget);
}

}  // namespace yh::components
