/*
 * Checks how theme colours become the numbers of frame attributes. The first test covers the hex
 * parser alone, with spellings it takes and spellings it refuses. The second builds the attribute
 * list of whole themes, which rests on that parser, so most expected values there call it instead
 * of repeating its results.
 */
#include "themes/frame_colors.h"

#include <gtest/gtest.h>

#include "core/errors.h"

namespace yh::themes {
namespace {

TEST(FrameColors, HexToColorref) {
    // Red ends up in the lowest byte: E9 EB E7 becomes 0x00E7EBE9. Leading # signs, even two, and
    // letter case make no difference.
    EXPECT_EQ(hex_to_colorref("#E9EBE7"), 0x00E7EBE9u);
    EXPECT_EQ(hex_to_colorref("E9EBE7"), 0x00E7EBE9u);
    EXPECT_EQ(hex_to_colorref("##E9EBE7"), 0x00E7EBE9u);
    EXPECT_EQ(hex_to_colorref("#ff0000"), 0x000000FFu);
    EXPECT_EQ(hex_to_colorref("#0000Ff"), 0x00FF0000u);

    struct Case {
        const char* value;
        const char* message;
    };
    // Length is judged before digits, and in characters, not bytes. The last row has five letters
    // and digits plus one three-byte character: six characters, so it passes the length check and
    // fails on the digits.
    const Case refused[] = {
        {"#FFF", "expected a six-digit hex color"},
        {"", "expected a six-digit hex color"},
        {"#", "expected a six-digit hex color"},
        {"#E9EBE7A", "expected a six-digit hex color"},
        {"#GG0000", "expected hexadecimal digits in a color"},
        // Characters a lenient number reader would take.
        {"+10000", "expected hexadecimal digits in a color"},
        {" 10000", "expected hexadecimal digits in a color"},
        {"1_0000", "expected hexadecimal digits in a color"},
        {"0x1000", "expected hexadecimal digits in a color"},
        {"#E9EB\xE7\x81\xB0", "expected a six-digit hex color"},  // five characters, seven bytes
        {"E9EBE\xE7\x81\xB0", "expected hexadecimal digits in a color"},
    };
    for (const Case& c : refused) {
        try {
            hex_to_colorref(c.value);
            ADD_FAILURE() << "accepted " << c.value;
        } catch (const core::ValueError& error) {
            EXPECT_STREQ(error.what(), c.message) << c.value;
        }
    }
}

TEST(FrameColors, AttributesInOrder) {
    EXPECT_EQ(corner_attribute(), (FrameAttribute{33, 2}));
    const auto dark = frame_color_attributes(DARK);
    EXPECT_EQ(dark[0], (FrameAttribute{20, 1}));
    EXPECT_EQ(dark[1], (FrameAttribute{34, hex_to_colorref(DARK.colors.border)}));
    EXPECT_EQ(dark[2], (FrameAttribute{35, hex_to_colorref(DARK.colors.sidebar)}));
    EXPECT_EQ(dark[3], (FrameAttribute{36, hex_to_colorref(DARK.colors.text)}));

    // Only the theme named "dark" asks for the dark-mode frame; the other dark
    // themes get their caption from the colours alone.
    const ThemeTokens night = get_theme("night");
    const auto attributes = frame_color_attributes(night);
    EXPECT_EQ(attributes[0], (FrameAttribute{20, 0}));
    EXPECT_EQ(attributes[2], (FrameAttribute{35, hex_to_colorref(night.colors.sidebar)}));
    EXPECT_EQ(frame_color_attributes(LIGHT)[2].value, 0x00E7EBE9u);

    // One malformed field, here with five digits, must make the whole call throw.
    ThemeTokens broken = LIGHT;
    broken.colors.text = "#12345";
    EXPECT_THROW(frame_color_attributes(broken), core::ValueError);
}

}  // namespace
}  // namespace yh::themes
