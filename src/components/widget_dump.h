#pragma once
// A description of a widget tree as JSON, for looking at rendered cards
// without a screen: per visible widget in tree order its object name,
// accessible name, text, geometry, dynamic properties, resolved font and
// the font family that draws its first Chinese character. The render tool
// writes it beside its PNG.

#include <QFont>
#include <QString>
#include <QWidget>

#include "core/json.h"

namespace yh::components {

using core::Json;

// `widgets`: one map per widget visible within `root` (root first, then its
// descendants depth first in child order): `object_name`, `accessible_name`,
// `text`, `geometry` ([x, y, w, h] relative to root, multiplied by `scale`
// and rounded), `properties` (dynamic properties), `font_family` and
// `font_size` (QFontInfo, pixels), `cjk_family` (empty without Chinese).
Json dump_widget_tree(QWidget* root, double scale = 1.0);

// The family of the font that draws the first Chinese character of `text`
// in `font`, or empty when the text holds none.
QString cjk_family(const QFont& font, const QString& text);

// The text a widget shows: label, button, line edit or plain-text edit
// text; empty for other widgets.
QString widget_text(const QWidget* widget);

}  // namespace yh::components
