#pragma once
// Fonts of the conversation widgets.
//
// The theme names families that Debian does not ship ("Source Han Serif SC",
// "SimSun", "Microsoft YaHei UI", "Consolas"), and Qt draws Chinese from the
// Japanese CJK face unless a simplified-Chinese family is named. The
// substitutions below map each theme family to the Noto CJK SC face of the
// same kind (fonts-noto-cjk), so Chinese always comes from the SC glyphs.
// They are installed once, before any widget exists: by the program entry,
// the test main and the render tool.

#include <QFont>

namespace yh::components {

// "Source Han Serif SC" and "SimSun" to "Noto Serif CJK SC"; "Source Han Sans
// SC" and "Microsoft YaHei UI" to "Noto Sans CJK SC"; "Consolas" to "DejaVu
// Sans Mono", then "Noto Sans Mono CJK SC". Safe to call again.
void install_font_substitutions();

// The card fonts: the display list (serif titles) or the text list, the
// first family the font's own and the others its fallbacks in order, at
// `pixel_size` pixels and `weight`.
QFont card_font(int pixel_size, QFont::Weight weight = QFont::Normal, bool display = false);
inline QFont text_font(int pixel_size, QFont::Weight weight = QFont::Normal) {
    return card_font(pixel_size, weight, false);
}
inline QFont display_font(int pixel_size, QFont::Weight weight = QFont::Normal) {
    return card_font(pixel_size, weight, true);
}

}  // namespace yh::components
