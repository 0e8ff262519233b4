/*
 * Builds the colour values of the themes and answers lookups by key. Two palettes are written out
 * in full; the other themes are short rows of overrides that derive() lays over one of those
 * palettes, with shade() computing the hover and pressed colours. theme_table() does this on its
 * first call and keeps the result in a function-local static, which get_theme() searches before
 * handing out a copy. The table follows the order of THEME_KEYS, and "light" has to stay the first
 * key because get_theme() falls back to the first entry.
 */
#include "themes/theme_tokens.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/number_format.h"

namespace yh::themes {

namespace {

// The values are matched to the members of Colors by position alone. All members are strings, so a
// swapped pair still compiles, and a missing last value would leave user_text empty; keep this
// list in step with the declaration when a field is added or moved.
Colors light_colors() {
    return Colors{
        "#F3F4F1",  // background
        "#E9EBE7",  // sidebar
        "#D2D5CF",  // sidebar_border
        "#FAFAF8",  // surface
        "#FFFFFF",  // elevated
        "#ECEEEA",  // subtle
        "#DADDD7",  // border
        "#BFC4BC",  // border_strong
        "#272A27",  // text
        "#5B605B",  // text_secondary
        "#6B6A64",  // text_muted
        "#5F6D60",  // accent
        "#556356",  // accent_fill
        "#FFFFFF",  // on_accent
        "#485548",  // accent_hover
        "#3D473E",  // accent_pressed
        "#E0E6DF",  // accent_soft
        "#657765",  // focus
        "#4F755C",  // success
        "#E2EBE4",  // success_soft
        "#80642F",  // warning
        "#F2EBD9",  // warning_soft
        "#9E504A",  // danger
        "#F1E3E1",  // danger_soft
        "#E6E9E4",  // user_surface
        "#303430",  // user_text
    };
}

Colors dark_colors() {
    return Colors{
        "#1C1E1B",  // background
        "#161815",  // sidebar
        "#343834",  // sidebar_border
        "#232622",  // surface
        "#292C28",  // elevated
        "#2D312D",  // subtle
        "#393E39",  // border
        "#555C55",  // border_strong
        "#ECEFEA",  // text
        "#BCC2BC",  // text_secondary
        "#8F9790",  // text_muted
        "#AAB7A8",  // accent
        "#5E6E60",  // accent_fill
        "#FFFFFF",  // on_accent
        "#6D7D6F",  // accent_hover
        "#4C594E",  // accent_pressed
        "#303832",  // accent_soft
        "#BECBBC",  // focus
        "#8FB69A",  // success
        "#29372E",  // success_soft
        "#D5B06B",  // warning
        "#3C3425",  // warning_soft
        "#D9958F",  // danger
        "#422C2A",  // danger_soft
        "#2F332F",  // user_surface
        "#ECEFEA",  // user_text
    };
}

// One derived theme: the colours that replace those of its base palette. `dark` picks the base and
// also the direction in which the hover colour moves.
struct Variant {
    const char* key;
    bool dark;
    const char* background;
    const char* sidebar;
    const char* surface;
    const char* accent;
    const char* accent_fill;
    const char* accent_soft;
    const char* on_accent;  // nullptr: the base's
};

// key, base, background, sidebar, surface, accent, accent_fill, accent_soft, on_accent
const std::vector<Variant>& variants() {
    // Each key has to equal one of THEME_KEYS, since theme_table() looks rows up by key; a row
    // with another key is never used. The order of the rows has no effect on the menu.
    static const std::vector<Variant> table = {
        {"scroll", false, "#F7F3E9", "#EEE6D5", "#FFFDF8", "#9A5B27", "#87501F", "#F1E1C9", nullptr},
        {"cherry", false, "#FBF3F5", "#F2E1E6", "#FFF9FA", "#B7445B", "#A53D52", "#F5DCE3", nullptr},
        {"lavender", false, "#F7F4FB", "#ECE5F5", "#FEFBFF", "#7659A8", "#674D98", "#E9DFF5", nullptr},
        {"ocean", false, "#F0F7F8", "#DDECEF", "#FBFEFF", "#1A7890", "#146B81", "#D5EDF1", nullptr},
        {"sunset", false, "#FFF5EF", "#F8E3D3", "#FFFCF9", "#C75B32", "#B24E2B", "#F6D8C9", nullptr},
        {"meadow", false, "#F4F7ED", "#E6EDD8", "#FCFFF7", "#5D783C", "#526C35", "#DCE8CF", nullptr},
        {"mist", false, "#F2F5F6", "#E2E9EC", "#FCFEFF", "#5B7484", "#506A7A", "#DDE8ED", nullptr},
        {"celadon", false, "#F0F7F3", "#DCECE4", "#FAFFFC", "#3F7867", "#356B5B", "#D6E9E0", nullptr},
        {"sharp", false, "#FFFFFF", "#F1F1F1", "#FFFFFF", "#1C2938", "#121D2A", "#E4E8EC", nullptr},
        {"embers", true, "#211F26", "#17151B", "#292630", "#E07A42", "#B85A2D", "#493027", nullptr},
        {"navy", true, "#111A2A", "#0A111D", "#19263A", "#75ACDE", "#3F79AC", "#203A55", nullptr},
        {"amber", true, "#241B14", "#18110D", "#30231A", "#DDA95E", "#9B6D32", "#4A3520", nullptr},
        {"bamboo", true, "#121C18", "#0C1411", "#1D2A24", "#A9C58E", "#58754F", "#2A402F", nullptr},
        {"dao", true, "#172231", "#0E1722", "#213248", "#8CB6E5", "#47739C", "#29445E", nullptr},
        {"lacquer", true, "#24161B", "#170D11", "#342027", "#D88796", "#984A5C", "#4B2833", nullptr},
        {"ink", true, "#17191D", "#0E1013", "#24282D", "#AAB7C5", "#5E6C7D", "#303941", nullptr},
        {"smoke", true, "#282028", "#181219", "#352B35", "#D596B0", "#91566F", "#492C3D", nullptr},
        {"night", true, "#07090B", "#030405", "#121518", "#F2F4F6", "#AEB8C2", "#293039", "#111820"},
    };
    return table;
}

// Colours that the row does not name, such as the text, border, success and danger colours, stay
// those of the base. Only the colours are taken from `base`: spacing, radii, typography and font
// family come from the defaults of ThemeTokens, so a geometry value changed in a base theme would
// not reach its variants.
ThemeTokens derive(const ThemeTokens& base, const Variant& v) {
    ThemeTokens out;
    out.name = v.key;
    Colors c = base.colors;
    c.background = v.background;
    c.sidebar = v.sidebar;
    c.surface = v.surface;
    c.accent = v.accent;
    c.accent_fill = v.accent_fill;
    c.accent_soft = v.accent_soft;
    // Needs c.surface to be set already. A dark variant raises its cards to its own surface
    // colour, so "navy" gets #19263A instead of the base's #292C28, while a light one keeps the
    // base's white.
    c.elevated = v.dark ? c.surface : base.colors.elevated;
    if (v.on_accent) c.on_accent = v.on_accent;
    // Derived from the variant's own fill, so accent_fill has to be assigned first. Hover darkens
    // a light theme and lightens a dark one: "ocean" goes from #146B81 to #126074, "navy" from
    // #3F79AC to #5286B4.
    c.accent_hover = shade(c.accent_fill, v.dark ? 0.1 : -0.1);
    // Pressed darkens in both cases, so on a dark theme it moves the opposite way from hover:
    // "navy" goes from #3F79AC to #356690.
    c.accent_pressed = shade(c.accent_fill, v.dark ? -0.16 : -0.18);
    c.focus = c.accent;
    // The user's message surface follows the soft accent, whereas user_text stays that of the
    // base, so a new accent_soft has to remain readable under that text.
    c.user_surface = c.accent_soft;
    out.colors = std::move(c);
    return out;
}

// All twenty themes in menu order, built once.
const std::vector<ThemeTokens>& theme_table() {
    static const std::vector<ThemeTokens> table = [] {
        // Made afresh rather than read from the LIGHT and DARK variables, so the table does not
        // depend on those being initialised.
        const ThemeTokens light = detail::make_light();
        const ThemeTokens dark = detail::make_dark();
        std::vector<ThemeTokens> themes;
        for (const auto& key : THEME_KEYS) {
            if (key == "light") {
                themes.push_back(light);
                continue;
            }
            if (key == "dark") {
                themes.push_back(dark);
                continue;
            }
            // A key without a row adds nothing and raises no error; get_theme() would then answer
            // it with the light theme. A new theme therefore needs both a label entry and a row.
            for (const auto& v : variants())
                if (key == v.key) themes.push_back(derive(v.dark ? dark : light, v));
        }
        return themes;
    }();
    return table;
}

}  // namespace

namespace detail {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

ThemeTokens make_light() {
    ThemeTokens t;
    t.name = "light";
    t.colors = light_colors();
    return t;
}

ThemeTokens make_dark() {
    ThemeTokens t;
    t.name = "dark";
    t.colors = dark_colors();
    return t;
}

}  // namespace detail

// The keys are typed by hand and nothing ties them to the members, so a field added to Colors
// needs a line here too.
Json Colors::to_dict() const {
    Json out = Json::object();
    out["background"] = background;
    out["sidebar"] = sidebar;
    out["sidebar_border"] = sidebar_border;
    out["surface"] = surface;
    out["elevated"] = elevated;
    out["subtle"] = subtle;
    out["border"] = border;
    out["border_strong"] = border_strong;
    out["text"] = text;
    out["text_secondary"] = text_secondary;
    out["text_muted"] = text_muted;
    out["accent"] = accent;
    out["accent_fill"] = accent_fill;
    out["on_accent"] = on_accent;
    out["accent_hover"] = accent_hover;
    out["accent_pressed"] = accent_pressed;
    out["accent_soft"] = accent_soft;
    out["focus"] = focus;
    out["success"] = success;
    out["success_soft"] = success_soft;
    out["warning"] = warning;
    out["warning_soft"] = warning_soft;
    out["danger"] = danger;
    out["danger_soft"] = danger_soft;
    out["user_surface"] = user_surface;
    out["user_text"] = user_text;
    return out;
}

FontSpec ThemeTokens::font(int pixel_size, std::string_view weight) const {
    // The weight is compared exactly, so "Bold" or a misspelt name quietly ends up as normal.
    FontWeight w = FontWeight::normal;
    if (weight == "bold")
        w = FontWeight::bold;
    else if (weight == "medium" || weight == "semibold")
        w = FontWeight::demi_bold;
    return FontSpec{font_family, pixel_size, w};
}

Json ThemeTokens::to_dict() const {
    Json out = Json::object();
    out["name"] = name;
    out["colors"] = colors.to_dict();
    Json steps = Json::array();
    for (int s : spacing) steps.push_back(s);
    out["spacing"] = steps;
    out["radius_xs"] = radius_xs;
    out["radius_sm"] = radius_sm;
    out["radius_md"] = radius_md;
    out["radius_lg"] = radius_lg;
    out["control_height"] = control_height;
    out["control_height_sm"] = control_height_sm;
    out["sidebar_width"] = sidebar_width;
    out["main_min_width"] = main_min_width;
    out["content_max_width"] = content_max_width;
    out["icon_sm"] = icon_sm;
    out["icon_md"] = icon_md;
    out["transition_fast"] = transition_fast;
    out["transition_normal"] = transition_normal;
    out["transition_slow"] = transition_slow;
    out["font_family"] = font_family;
    Json type = Json::object();
    type["caption"] = typography.caption;
    type["meta"] = typography.meta;
    type["body"] = typography.body;
    type["section"] = typography.section;
    type["title"] = typography.title;
    out["typography"] = type;
    return out;
}

bool is_theme_key(std::string_view key) {
    for (const auto& k : THEME_KEYS)
        if (k == key) return true;
    return false;
}

bool is_font_family(std::string_view family) {
    for (const auto& f : FONT_FAMILIES)
        if (f == family) return true;
    return false;
}

// The returned view points into a string literal of the constant table, so it stays valid for the
// whole run.
std::string_view theme_label(std::string_view key) {
    for (const auto& row : THEME_LABELS)
        if (row.key == key) return row.text;
    return {};
}

std::string_view theme_description(std::string_view key) {
    for (const auto& row : THEME_DESCRIPTIONS)
        if (row.key == key) return row.text;
    return {};
}

// Always returns "#" and six digits, whatever the input. The first character of `color` is skipped
// unchecked. With amount 0 the factor is 0 and each channel keeps its value.
std::string shade(std::string_view color, double amount) {
    static const char* HEX = "0123456789ABCDEF";
    const double target = amount > 0 ? 255.0 : 0.0;
    const double factor = std::fabs(amount);
    std::string out = "#";
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t at = 1 + 2 * i;
        // Digit pairs start at 1, 3 and 5. A pair that runs past the end counts as 0, and the max
        // turns the -1 of a non-hex character into 0, so malformed input yields darker channels
        // instead of an error.
        const int channel = at + 1 < color.size() ? std::max(0, detail::hex_digit(color[at])) * 16 +
                                                        std::max(0, detail::hex_digit(color[at + 1]))
                                                  : 0;
        // Moves the channel by `factor` of its distance to the target: 0x50 is 80, and with -0.1
        // it becomes 80 - 8 = 72, written as "48".
        const double moved = channel + (target - channel) * factor;
        int value = static_cast<int>(core::round_half_even(moved, 0));
        // Matters when |amount| is above 1, where the step overshoots the target; HEX may only be
        // indexed with 0 to 15.
        value = value < 0 ? 0 : (value > 255 ? 255 : value);
        out.push_back(HEX[value / 16]);
        out.push_back(HEX[value % 16]);
    }
    return out;
}

ThemeTokens get_theme(std::string_view key, std::optional<std::string_view> font_family) {
    const auto& table = theme_table();
    // Starts from the fallback, so an unknown key needs no branch of its own. It is a copy, and
    // changing the font below leaves the shared table untouched.
    ThemeTokens theme = table.front();
    for (const auto& t : table)
        if (t.name == key) {
            theme = t;
            break;
        }
    // A family that is not offered is ignored, and the theme keeps its default one.
    if (font_family && is_font_family(*font_family)) theme.font_family = std::string(*font_family);
    return theme;
}

}  // namespace yh::themes
