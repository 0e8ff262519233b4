#pragma once
// SVG icons tinted in a theme colour.
//
// Icons are the files "<name>.svg" of the resource folder "assets/icons";
// every "currentColor" of a file (strokes and fills alike) takes the tint,
// other colours stay. A pixmap is rendered once at twice its logical size
// and marked with a device pixel ratio of 2, so it is sharp on high-density
// screens; the 128 most recently used (name, colour, size) results are kept,
// so re-tinting on a theme change reads no file again. GUI thread only.
//
// A missing file, one that cannot be read, one that is not UTF-8 text and
// SVG content Qt cannot render all give a fully transparent pixmap of twice
// the size without the pixel-ratio mark: the control keeps its size and
// shows nothing. Such results are cached like any other.

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace yh::components {

inline constexpr int SVG_ICON_CACHE_SIZE = 128;

// The tinted pixmap of icon `name` in `color` (a colour text) at `size`
// logical pixels. A colour written in another letter case is another entry.
QPixmap svg_pixmap(const QString& name, const QString& color, int size);
// A Qt icon made from that pixmap.
QIcon svg_icon(const QString& name, const QString& color, int size = 17);

// Number of cached pixmaps (for tests).
int svg_icon_cache_count();

}  // namespace yh::components
