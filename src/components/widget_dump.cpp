/*
 * Walks a widget tree depth first and appends one map per visible widget to a flat JSON array.
 * dump_widget_tree starts dump_one at the root, and dump_one calls itself for the child widgets,
 * passing the same root, scale and output array down. Positions are mapped to the root before
 * scaling, so nested widgets share one coordinate system.
 */
#include "components/widget_dump.h"

#include <QAbstractButton>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRawFont>
#include <QTextLayout>
#include <cmath>

#include "components/widget_text.h"
#include "core/text.h"

namespace yh::components {

namespace {

// Types without a case of their own are written as strings; one that QVariant cannot convert
// becomes an empty string.
Json property_value(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Bool:
            return value.toBool();
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            return value.toLongLong();
        case QMetaType::Double:
            return value.toDouble();
        default:
            return utf8(value.toString());
    }
}

void dump_one(QWidget* widget, QWidget* root, double scale, Json& out) {
    // isVisibleTo asks whether the widget would show if root were shown, so root need not be on
    // screen. Returning here also leaves out everything below a hidden widget.
    if (widget != root && !widget->isVisibleTo(root)) return;
    const QPoint origin = widget == root ? QPoint(0, 0) : widget->mapTo(root, QPoint(0, 0));
    // Rounds to the nearest pixel, halves away from zero: 33 at scale 1.5 is 49.5 and gives 50.
    auto scaled = [scale](int value) { return static_cast<long long>(std::lround(value * scale)); };
    Json properties = Json::object();
    for (const QByteArray& name : widget->dynamicPropertyNames()) {
        // Qt reserves this prefix for its own internal properties.
        if (name.startsWith("_q_")) continue;
        properties[name.toStdString()] = property_value(widget->property(name.constData()));
    }
    const QString text = widget_text(widget);
    const QFontInfo info(widget->font());
    out.push_back(Json{{"object_name", utf8(widget->objectName())},
                       {"accessible_name", utf8(widget->accessibleName())},
                       {"text", utf8(text)},
                       {"geometry", Json::array({scaled(origin.x()), scaled(origin.y()), scaled(widget->width()),
                                                 scaled(widget->height())})},
                       {"properties", std::move(properties)},
                       {"font_family", utf8(info.family())},
                       {"font_size", info.pixelSize()},
                       {"cjk_family", utf8(cjk_family(widget->font(), text))}});
    for (QObject* child : widget->children()) {
        // children() also holds layouts and other objects that are not widgets. A child that is a
        // window of its own, such as a dialog, is skipped with its subtree.
        if (auto* child_widget = qobject_cast<QWidget*>(child); child_widget != nullptr && !child_widget->isWindow())
            dump_one(child_widget, root, scale, out);
    }
}

}  // namespace

QString widget_text(const QWidget* widget) {
    if (const auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
    // This is the stored text, so an "&" doubled by button_text is still doubled here.
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
    if (const auto* line = qobject_cast<const QLineEdit*>(widget)) return line->text();
    if (const auto* edit = qobject_cast<const QPlainTextEdit*>(widget)) return edit->toPlainText();
    return {};
}

QString cjk_family(const QFont& font, const QString& text) {
    int position = -1;
    for (int i = 0; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
        if (core::is_cjk(c)) {
            position = i;
            break;
        }
        // Skips the low half of a surrogate pair, which was already read with the high half.
        if (c > 0xFFFF) ++i;
    }
    if (position < 0) return {};
    QTextLayout layout(text, font);
    layout.beginLayout();
    // The huge width keeps the text from wrapping. Lines can only be created between beginLayout
    // and endLayout.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) line.setLineWidth(1e6);
    layout.endLayout();
    // The glyph run names the font really used for this character, which may be a fallback and not
    // the family `font` asks for.
    const QList<QGlyphRun> runs = layout.glyphRuns(position, 1);
    if (runs.isEmpty()) return {};
    // The engine may report the family in lower case; give the database's spelling.
    const QString family = runs.front().rawFont().familyName();
    for (const QString& known : QFontDatabase::families())
        if (known.compare(family, Qt::CaseInsensitive) == 0) return known;
    return family;
}

Json dump_widget_tree(QWidget* root, double scale) {
    Json widgets = Json::array();
    if (root != nullptr) dump_one(root, root, scale, widgets);
    return Json{{"widgets", std::move(widgets)}};
}

}  // namespace yh::components
