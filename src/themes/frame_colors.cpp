#include "themes/frame_colors.h"

#include "core/errors.h"

namespace yh::themes {

std::uint32_t hex_to_colorref(std::string_view value) {
    while (!value.empty() && value.front() == '#') value.remove_prefix(1);
    // Six bytes of which one is not ASCII are fewer than six characters, and
    // a non-ASCII byte is no digit either way: both are refused below.
    std::size_t characters = 0;
    for (unsigned char c : value) {
        if ((c & 0xC0) != 0x80) ++characters;
    }
    if (characters != 6) throw core::ValueError("expected a six-digit hex color");
    std::uint32_t channels[3] = {};
    for (int i = 0; i < 3; ++i) {
        const int high = detail::hex_digit(value[2 * i]);
        const int low = detail::hex_digit(value[2 * i + 1]);
        if (high < 0 || low < 0) throw core::ValueError("expected hexadecimal digits in a color");
        channels[i] = static_cast<std::uint32_t>(high * 16 + low);
    }
    return channels[0] | (channels[1] << 8) | (channels[2] << 16);
}

FrameAttribute corner_attribute() { return {FRAME_CORNER_PREFERENCE, 2}; }

std::array<FrameAttribute, 4> frame_color_attributes(const ThemeTokens& tokens) {
    const std::uint32_t dark = tokens.name == "dark" ? 1 : 0;
    // Caption, border and text are converted before any of them is handed on.
    const std::uint32_t caption = hex_to_colorref(tokens.colors.sidebar);
    const std::uint32_t border = hex_to_colorref(tokens.colors.border);
    const std::uint32_t text = hex_to_colorref(tokens.colors.text);
    return {{{FRAME_DARK_MODE, dark},
             {FRAME_BORDER_COLOR, border},
             {FRAME_CAPTION_COLOR, caption},
             {FRAME_TEXT_COLOR, text}}};
}

}  // namespace yh::themes
