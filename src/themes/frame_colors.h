#pragma once
// The colours of the native window frame. On Windows the caption bar, the
// outer border and the corners belong to the window manager, which the style
// sheet cannot reach; these are the attribute values that make the frame
// follow the theme. Plain numbers: applying them is the platform layer's job.

#include <array>
#include <cstdint>
#include <string_view>

#include "themes/theme_tokens.h"

namespace yh::themes {

// A colour "#RRGGBB" as the window manager's colour value: red in the lowest
// byte, then green, then blue, 0 in the top byte (0x00BBGGRR). Every leading
// "#" is removed; exactly six hexadecimal digits must remain. Fewer or more
// characters raise core::ValueError("expected a six-digit hex color"); six
// characters that are not all hexadecimal digits (a sign or a blank
// included) raise core::ValueError("expected hexadecimal digits in a color").
std::uint32_t hex_to_colorref(std::string_view value);

// One window attribute: its number and its value. Every value is passed as
// 4 bytes (the corner and dark-mode values as signed integers, the colours
// unsigned; for these values the bytes are the same either way).
struct FrameAttribute {
    std::uint32_t attribute = 0;
    std::uint32_t value = 0;

    bool operator==(const FrameAttribute&) const = default;
};

inline constexpr std::uint32_t FRAME_CORNER_PREFERENCE = 33;  // value 2: round corners
inline constexpr std::uint32_t FRAME_DARK_MODE = 20;
inline constexpr std::uint32_t FRAME_BORDER_COLOR = 34;
inline constexpr std::uint32_t FRAME_CAPTION_COLOR = 35;
inline constexpr std::uint32_t FRAME_TEXT_COLOR = 36;

// Round corners: the attribute that is set first, before any colour is read.
FrameAttribute corner_attribute();

// The four attributes that follow the corners, in the order they are set:
// dark mode (1 only for the theme named exactly "dark"), border colour
// (`border`), caption colour (`sidebar`) and caption text (`text`). Raises
// the errors of hex_to_colorref for a malformed colour.
std::array<FrameAttribute, 4> frame_color_attributes(const ThemeTokens& tokens);

}  // namespace yh::themes
