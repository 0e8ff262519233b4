/*
 * Checks the theme tables and the tokens built from them. The tests go from the shading
 * arithmetic, through the accent colours derived with it, to the fields a variant takes over from
 * its light or dark base. The last ones cover lookups with unknown keys or font families, and the
 * mapping of weight names.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "themes/themes.h"

namespace yh::themes {
namespace {

// A positive amount moves each channel towards 255 by that share of the remaining distance, a
// negative one towards 0. Exact halves show the rounding rule: 148.5 must give 148 (94), where
// rounding halves up would give 149 (95).
TEST(ThemeTokens, ShadeRoundsHalvesToEven) {
    struct Case {
        const char* color;
        double amount;
        const char* expected;
    };
    const Case cases[] = {
        {"#A50000", -0.1, "#940000"},  // 165 - 16.5 = 148.5 -> 148
        {"#870000", -0.1, "#7A0000"},  // 135 - 13.5 = 121.5 -> 122
        {"#005A00", 0.1, "#1A6A1A"},   // 90 + 16.5 = 106.5 -> 106; 0 + 25.5 -> 26
        {"#000000", 1.0, "#FFFFFF"},  {"#FFFFFF", -1.0, "#000000"}, {"#123456", 0.0, "#123456"},
    };
    for (const auto& c : cases) EXPECT_EQ(shade(c.color, c.amount), c.expected) << c.color << " " << c.amount;
}

TEST(ThemeTokens, DerivedVariantColours) {
    struct Case {
        const char* key;
        const char* hover;
        const char* pressed;
        const char* on_accent;
    };
    // Light variants darken by 0.1 / 0.18, dark ones lighten by 0.1 and darken by 0.16.
    const Case cases[] = {
        {"scroll", "#7A481C", "#6F4219", "#FFFFFF"}, {"cherry", "#94374A", "#873243", "#FFFFFF"},
        {"sharp", "#101A26", "#0F1822", "#FFFFFF"},  {"embers", "#BF6A42", "#9B4C26", "#FFFFFF"},
        {"navy", "#5286B4", "#356690", "#FFFFFF"},   {"night", "#B6BFC8", "#929BA3", "#111820"},
    };
    for (const auto& c : cases) {
        const ThemeTokens t = get_theme(c.key);
        EXPECT_EQ(t.name, c.key);
        EXPECT_EQ(t.colors.accent_hover, c.hover) << c.key;
        EXPECT_EQ(t.colors.accent_pressed, c.pressed) << c.key;
        EXPECT_EQ(t.colors.on_accent, c.on_accent) << c.key;
    }
}

TEST(ThemeTokens, VariantsKeepTheBaseWhereNotGiven) {
    for (std::size_t i = 0; i < THEME_KEYS.size(); ++i) {
        const auto key = THEME_KEYS[i];
        const ThemeTokens t = get_theme(key);
        ASSERT_EQ(t.name, key);
        if (key == "light" || key == "dark") continue;
        // Relies on "dark" standing at index 10, which TablesAndFonts checks. Moving it in the
        // menu order means changing this bound, or variants are compared with the wrong base.
        const bool dark = i > 10;  // menu order: light themes, then "dark" and its variants
        const ThemeTokens& base = dark ? DARK : LIGHT;
        const Colors& c = t.colors;
        // Raised areas differ by kind: a dark variant reuses its own surface colour, a light one
        // takes pure white.
        EXPECT_EQ(c.elevated, dark ? c.surface : std::string("#FFFFFF")) << key;
        EXPECT_EQ(c.focus, c.accent) << key;
        EXPECT_EQ(c.user_surface, c.accent_soft) << key;
        for (const char* field :
             {"sidebar_border", "subtle", "border", "border_strong", "text", "text_secondary", "text_muted", "success",
              "success_soft", "warning", "warning_soft", "danger", "danger_soft", "user_text"})
            EXPECT_EQ(c.to_dict()[field], base.colors.to_dict()[field]) << key << " " << field;
        EXPECT_EQ(t.font_family, "Source Han Serif SC");
        EXPECT_EQ(t.typography, Typography{});
        EXPECT_EQ(t.sidebar_width, 252);
    }
}

// Neither fallback is an error: an unknown key gives the light theme, and a family that is not
// offered gives the default one. An offered family changes the font and leaves the colours alone.
TEST(ThemeTokens, GetThemeFallsBackAndTakesOnlyOfferedFamilies) {
    EXPECT_EQ(get_theme("no-such-theme"), LIGHT);
    EXPECT_EQ(get_theme("dark"), DARK);
    const ThemeTokens navy = get_theme("navy", "SimSun");
    EXPECT_EQ(navy.font_family, "SimSun");
    EXPECT_EQ(navy.colors, get_theme("navy").colors);
    EXPECT_EQ(get_theme("navy", "Arial").font_family, "Source Han Serif SC");
    EXPECT_EQ(LIGHT.colors.to_dict().size(), 26u);
    EXPECT_EQ(std::string(LIGHT.colors.to_dict().begin().key()), "background");
}

TEST(ThemeTokens, TablesAndFonts) {
    // A set drops duplicates, so a size of 20 proves that many distinct keys.
    EXPECT_EQ(std::set<std::string_view>(THEME_KEYS.begin(), THEME_KEYS.end()).size(), 20u);
    EXPECT_EQ(THEME_KEYS[10], "dark");
    EXPECT_EQ(theme_label("dao"), "问道");
    EXPECT_EQ(theme_description("dao"), "品牌蓝");
    EXPECT_TRUE(is_font_family("Microsoft YaHei UI"));
    EXPECT_FALSE(is_font_family("microsoft yahei ui"));
    EXPECT_FALSE(is_theme_key("Light"));

    const ThemeTokens t = get_theme("ink", "Source Han Sans SC");
    EXPECT_EQ(t.font(15), (FontSpec{"Source Han Sans SC", 15, FontWeight::normal}));
    EXPECT_EQ(t.font(17, "bold").weight, FontWeight::bold);
    // Both "medium" and "semibold" map to demi_bold, while "light", which has no weight of its own
    // here, falls back to normal.
    EXPECT_EQ(t.font(17, "medium").weight, FontWeight::demi_bold);
    EXPECT_EQ(t.font(17, "semibold").weight, FontWeight::demi_bold);
    EXPECT_EQ(t.font(17, "light").weight, FontWeight::normal);
}

}  // namespace
}  // namespace yh::themes
