#pragma once
// The visual values of the program: twenty themes (two hand-made base
// palettes and eighteen variants derived from them), the type scale, the
// geometry defaults and the offered font families. Plain data: the widget
// layers turn these into style sheets and fonts.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace yh::themes {

using core::Json;

// Every colour is "#RRGGBB" with upper-case hex digits.
struct Colors {
    std::string background;
    std::string sidebar;
    std::string sidebar_border;
    std::string surface;
    std::string elevated;
    std::string subtle;
    std::string border;
    std::string border_strong;
    std::string text;
    std::string text_secondary;
    std::string text_muted;
    std::string accent;
    std::string accent_fill;
    std::string on_accent;
    std::string accent_hover;
    std::string accent_pressed;
    std::string accent_soft;
    std::string focus;
    std::string success;
    std::string success_soft;
    std::string warning;
    std::string warning_soft;
    std::string danger;
    std::string danger_soft;
    std::string user_surface;
    std::string user_text;

    Json to_dict() const;  // the 26 fields in field order
    bool operator==(const Colors&) const = default;
};

// Font sizes in pixels.
struct Typography {
    int caption = 12;
    int meta = 13;
    int body = 15;
    int section = 17;
    int title = 22;

    bool operator==(const Typography&) const = default;
};

enum class FontWeight { normal, demi_bold, bold };

// What a widget layer needs to build a font: family, pixel size and weight.
struct FontSpec {
    std::string family;
    int pixel_size = 0;
    FontWeight weight = FontWeight::normal;

    bool operator==(const FontSpec&) const = default;
};

inline constexpr const char* DEFAULT_FONT_FAMILY = "Source Han Serif SC";

struct ThemeTokens {
    std::string name;
    Colors colors;
    std::array<int, 8> spacing = {4, 8, 12, 16, 20, 24, 32, 40};
    int radius_xs = 5;
    int radius_sm = 8;
    int radius_md = 10;
    int radius_lg = 12;
    int control_height = 40;
    int control_height_sm = 32;
    int sidebar_width = 252;
    int main_min_width = 760;
    int content_max_width = 820;
    int icon_sm = 16;
    int icon_md = 18;
    int transition_fast = 150;
    int transition_normal = 220;
    int transition_slow = 300;
    std::string font_family = DEFAULT_FONT_FAMILY;
    Typography typography;

    // A font of this theme's family at `pixel_size`: bold for "bold",
    // demi-bold for "medium" and "semibold", normal otherwise.
    FontSpec font(int pixel_size, std::string_view weight = "regular") const;
    Json to_dict() const;
    bool operator==(const ThemeTokens&) const = default;
};

struct KeyedText {
    std::string_view key;
    std::string_view text;
};

// The twenty theme keys in menu order (light themes, then dark themes) with
// their labels and descriptions.
// clang-format off
inline constexpr std::array<KeyedText, 20> THEME_LABELS = {{
    {"light", "秋日"},
    {"scroll", "书卷"},
    {"cherry", "樱花"},
    {"lavender", "薰衣草"},
    {"ocean", "远洋"},
    {"sunset", "夕照"},
    {"meadow", "草原"},
    {"mist", "晨雾"},
    {"celadon", "青瓷"},
    {"sharp", "锐光"},
    {"dark", "沧源"},
    {"embers", "余烬"},
    {"navy", "藏蓝"},
    {"amber", "琥珀"},
    {"bamboo", "墨竹"},
    {"dao", "问道"},
    {"lacquer", "朱漆"},
    {"ink", "墨砚"},
    {"smoke", "烟霞"},
    {"night", "锐夜"},
}};
// clang-format on

// clang-format off
inline constexpr std::array<KeyedText, 20> THEME_DESCRIPTIONS = {{
    {"light", "橄木余晖"},
    {"scroll", "灯下书页"},
    {"cherry", "四月花瓣"},
    {"lavender", "黄昏花田"},
    {"ocean", "海风午后"},
    {"sunset", "黄昏暖光"},
    {"meadow", "青草晨光"},
    {"mist", "北欧清晨"},
    {"celadon", "雨过天青"},
    {"sharp", "清晰易读"},
    {"dark", "林间深夜"},
    {"embers", "余烬橙檀"},
    {"navy", "冷静专注"},
    {"amber", "炉火书房"},
    {"bamboo", "水墨文房"},
    {"dao", "品牌蓝"},
    {"lacquer", "剔红描金"},
    {"ink", "文房冷石"},
    {"smoke", "梅子夜色"},
    {"night", "夜色专注"},
}};
// clang-format on

inline constexpr std::array<std::string_view, 20> THEME_KEYS = [] {
    std::array<std::string_view, 20> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = THEME_LABELS[i].key;
    return out;
}();

struct FontOption {
    std::string_view family;
    std::string_view label;
};

// The offered font families in menu order.
inline constexpr std::array<FontOption, 4> FONT_OPTIONS = {{
    {"Source Han Serif SC", "思源宋体"},
    {"Source Han Sans SC", "思源黑体"},
    {"Microsoft YaHei UI", "微软雅黑"},
    {"SimSun", "宋体"},
}};

inline constexpr std::array<std::string_view, 4> FONT_FAMILIES = [] {
    std::array<std::string_view, 4> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = FONT_OPTIONS[i].family;
    return out;
}();

// Membership in THEME_KEYS and FONT_FAMILIES.
bool is_theme_key(std::string_view key);
bool is_font_family(std::string_view family);
// Label and description of a theme key; empty for an unknown key.
std::string_view theme_label(std::string_view key);
std::string_view theme_description(std::string_view key);

// `color` moved toward white (amount > 0) or black (amount <= 0) by |amount|,
// each channel rounded half to even.
std::string shade(std::string_view color, double amount);

namespace detail {
// The value of one hexadecimal digit, -1 for any other character.
int hex_digit(char c);
ThemeTokens make_light();
ThemeTokens make_dark();
}  // namespace detail

// Inline variables: initialised before any later static of a file that
// includes this header, so other static tables may use them.
inline const ThemeTokens LIGHT = detail::make_light();
inline const ThemeTokens DARK = detail::make_dark();

// The theme of `key` (LIGHT for an unknown key), with `font_family` replaced
// when it names one of the offered families.
ThemeTokens get_theme(std::string_view key, std::optional<std::string_view> font_family = std::nullopt);

}  // namespace yh::themes
