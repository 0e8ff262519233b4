/*
 * Reads the size bands printed in a quota title and judges a work item's sizes against them. For
 * each title, size_fit takes the bands from title_sizes, asks item_size for the item's size of the
 * same kind, and files each band as a scored reason, a conflict or a missing condition. Both sides
 * are brought to the unit of the kind before they are compared: mm for lengths, mm2 or m2 for
 * sections. The label table drives the reading: its order settles overlapping labels, and its
 * index ties each compiled pattern to its kind.
 */
#include "pipeline/size_bands.h"

#include <algorithm>
#include <cmath>

#include "core/number_format.h"
#include "core/regex.h"
#include "core/text.h"

namespace yh::pipeline {

using core::Regex;

namespace {

// A band label and the kind of size it prints. Longer labels first, so that
// 半周长 is not read as 周长 and 截面积 not as 截面.
struct BandLabel {
    // Regex source, not plain text; it is set inside a named group, so its alternatives need no
    // brackets of their own.
    std::string_view pattern;
    std::string_view kind;
};
// clang-format off
constexpr BandLabel BAND_LABELS[] = {
    {R"(半周长|宽\s*\+\s*高|高\s*\+\s*宽)", "half_perimeter"},
    {R"(断面周长|灯罩周长|周长)", "perimeter"},
    {R"(长边长|长边)", "long_side"},
    {R"(截面积|断面积|截面面积)", "section_area"},
    {R"(截面)", "cross_section"},
    {R"((?<![A-Za-z])(?:DN|De|dn)(?![A-Za-z])|桩径|孔径)", "diameter"},
    {R"(墙厚|板厚|壁厚|厚度|δ)", "thickness"},
};
// clang-format on

struct KindName {
    std::string_view kind;
    std::string_view label;
    std::string_view unit;
};
// Each kind a band can have needs a row here: item_size finds no size for a kind without one, and
// its bands would then all be reported as missing.
constexpr KindName KIND_NAMES[] = {
    {"cross_section", "截面", "mm2"},   {"diameter", "直径", "mm"},  {"perimeter", "周长", "mm"},
    {"half_perimeter", "半周长", "mm"}, {"long_side", "长边", "mm"}, {"thickness", "厚度", "mm"},
    {"section_area", "截面积", "m2"},
};

const KindName* kind_name(std::string_view kind) {
    for (const KindName& name : KIND_NAMES) {
        if (name.kind == kind) return &name;
    }
    return nullptr;
}

// The whole band: label, an optional note in brackets ((mm以内)), an
// operator, the number, its unit and a trailing 以内 / 以上.
const std::vector<Regex>& band_patterns() {
    // Compiled once, on the first call, in the order of BAND_LABELS; title_sizes looks up the kind
    // by the same index, so the two must stay in step.
    static const std::vector<Regex> PATTERNS = [] {
        std::vector<Regex> out;
        for (const BandLabel& label : BAND_LABELS) {
            out.emplace_back(
                "(?P<label>" + std::string(label.pattern) +
                    R"()\s*[:：]?\s*(?:[(（](?P<note>[^)）]{0,10})[)）])?\s*(?P<op>≤|<=|＜|<|≥|>=|＞|>|=)?\s*)"
                    R"((?P<number>\d+(?:\.\d+)?)\s*)"
                    R"((?P<unit>mm2|mm²|m2|m²|平方毫米|平方米|mm|毫米|cm|厘米|m|米)?)"
                    R"((?P<suffix>\s*(?:以内|以下|以上|以外))?)",
                Regex::NONE);
        }
        return out;
    }();
    return PATTERNS;
}

// Factor to millimetres. An empty unit counts as mm, and the comparison is case-sensitive.
double length_factor(std::string_view unit) {
    if (unit == "cm" || unit == "厘米") return 10.0;
    if (unit == "m" || unit == "米") return 1000.0;
    return 1.0;
}

bool is_area_unit(std::string_view unit) {
    return unit == "mm2" || unit == "mm²" || unit == "m2" || unit == "m²" || unit == "平方毫米" || unit == "平方米";
}

// Returns none for a match that is no usable band: a thickness without a bound, or a unit that
// does not suit the kind.
std::optional<TitleSize> read_band(const core::Match& m, std::string_view kind) {
    const std::string op = m.str("op");
    const std::string note = m.str("note");
    // The suffix group also takes the blanks before the word, which would defeat the exact
    // comparisons below.
    const std::string suffix = core::strip(m.str("suffix"));
    const std::string unit = m.str("unit");
    const auto number = core::parse_real(m.str("number"));
    if (!number) return std::nullopt;

    TitleSize size;
    size.kind = std::string(kind);
    // The pattern can end on blanks after the number, so the match is stripped before it is quoted
    // in messages.
    size.text = core::strip(m.str());
    bool bounded = true;
    // A printed operator outranks the words around the number. A plain = sets no direction and
    // falls through to the words, then to the default: DN=25 is read as at most 25.
    if (op == "≤" || op == "<=") {
        size.bound = TitleSize::Bound::AT_MOST;
    } else if (op == "<" || op == "＜") {
        size.bound = TitleSize::Bound::BELOW;
    } else if (op == "≥" || op == ">=") {
        size.bound = TitleSize::Bound::AT_LEAST;
    } else if (op == ">" || op == "＞") {
        size.bound = TitleSize::Bound::ABOVE;
    } else if (suffix == "以上" || suffix == "以外" || core::contains_any(note, {"以上", "以外"})) {
        size.bound = TitleSize::Bound::ABOVE;
    } else if (suffix == "以内" || suffix == "以下" || core::contains_any(note, {"以内", "以下"})) {
        size.bound = TitleSize::Bound::AT_MOST;
    } else {
        // Books print a section or a nominal size alone for the band it
        // closes (截面 2.5, DN25); a thickness alone is a base thickness with
        // its own increments, no band.
        bounded = kind != "thickness";
        size.bound = TitleSize::Bound::AT_MOST;
    }
    if (!bounded) return std::nullopt;

    // The unit decides between the two section kinds, not the label: 截面≤0.5m2 becomes section_area
    // and 截面积≤4mm2 cross_section.
    if (kind == "section_area" || kind == "cross_section") {
        // A section in square metres is a member's area; one in square
        // millimetres (or with no unit) a conductor's.
        const bool metres = unit == "m2" || unit == "m²" || unit == "平方米";
        size.kind = metres ? "section_area" : "cross_section";
        // A section followed by a length, as in 截面 400mm, is no area and gives no band.
        if (!metres && !unit.empty() && !is_area_unit(unit)) return std::nullopt;
        size.value = *number;
        return size;
    }
    if (is_area_unit(unit)) return std::nullopt;
    // 半周长≤1.0m is kept as 1000, so it compares directly with sides in mm.
    size.value = *number * length_factor(unit);
    return size;
}

// The first attribute with the key wins. The pointer leads into the item's own list and lasts no
// longer than that.
const TypedAttribute* attribute_of(const WorkItem& item, std::string_view key) {
    for (const auto& attribute : item.attributes) {
        if (attribute.key == key) return &attribute;
    }
    return nullptr;
}

std::optional<double> attribute_mm(const WorkItem& item, std::string_view key) {
    const TypedAttribute* attribute = attribute_of(item, key);
    if (!attribute) return std::nullopt;
    const auto value = core::to_opt_real(attribute->value);
    // Written as a negated test so that NaN is refused along with zero and negative values.
    if (!value || !(*value > 0)) return std::nullopt;
    return *value * length_factor(core::to_lower(attribute->unit.value_or("mm")));
}

std::string number_text(double value) { return core::fmt_g(value); }

bool inside(const TitleSize& band, double value) {
    constexpr double EPSILON = 1e-9;
    // The slack grows with the band (1e-6 at 1000), so that rounding in a converted or computed
    // size does not push it over an edge. For the strict bounds it works the other way: a size
    // equal to the edge stays outside.
    const double slack = EPSILON * std::max(1.0, std::fabs(band.value));
    switch (band.bound) {
        case TitleSize::Bound::AT_MOST:
            return value <= band.value + slack;
        case TitleSize::Bound::BELOW:
            return value < band.value - slack;
        case TitleSize::Bound::AT_LEAST:
            return value >= band.value - slack;
        case TitleSize::Bound::ABOVE:
            return value > band.value + slack;
    }
    return false;
}

bool upper_bound(const TitleSize& band) {
    return band.bound == TitleSize::Bound::AT_MOST || band.bound == TitleSize::Bound::BELOW;
}

// The words a missing size is asked with; each reads as the question of its
// field (截面分档, 规格尺寸, 箱体尺寸, 管径, 厚度).
std::string missing_text(const TitleSize& band) {
    // The diameter question is the one that does not quote the band.
    const std::string printed = "“" + band.text + "”";
    if (band.kind == "cross_section") return "未说明导线或电缆截面，候选按截面分档" + printed;
    if (band.kind == "diameter") return "未说明管径或直径分档";
    if (band.kind == "half_perimeter") return "未说明箱体尺寸，候选按半周长分档" + printed;
    if (band.kind == "thickness") return "未说明设计厚度，候选按厚度分档" + printed;
    return "未说明规格尺寸，候选按" + size_kind_label(band.kind) + "分档" + printed;
}

}  // namespace

std::string size_kind_label(std::string_view kind) {
    const KindName* name = kind_name(kind);
    return name ? std::string(name->label) : std::string(kind);
}

std::vector<TitleSize> title_sizes(std::string_view title) {
    struct Found {
        std::size_t start;
        std::size_t end;
        TitleSize size;
    };
    std::vector<Found> found;
    const auto& patterns = band_patterns();
    for (std::size_t k = 0; k < patterns.size(); ++k) {
        // Patterns run in table order, so in 半周长≤1.0m the half-perimeter claims its range first
        // and the later 周长 match, which overlaps it, is dropped.
        for (const core::Match& m : patterns[k].finditer(title)) {
            // A shorter label inside a longer one already read (周长 of 半周长).
            const bool covered = std::any_of(found.begin(), found.end(),
                                             [&](const Found& f) { return m.start() < f.end && f.start < m.end(); });
            if (covered) continue;
            // A match that read_band refuses is not recorded and so blocks no later pattern from
            // the same stretch.
            if (auto size = read_band(m, BAND_LABELS[k].kind)) found.push_back({m.start(), m.end(), std::move(*size)});
        }
    }
    // Bands were found label by label; sorting by start restores the title's order.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.start < b.start; });
    std::vector<TitleSize> out;
    for (auto& f : found) out.push_back(std::move(f.size));
    return out;
}

std::optional<ItemSize> item_size(const WorkItem& item, std::string_view kind) {
    const KindName* name = kind_name(kind);
    if (!name) return std::nullopt;
    const std::string unit(name->unit);
    auto given = [&](double value) { return ItemSize{value, std::string(name->label) + number_text(value) + unit}; };

    if (kind == "cross_section") {
        if (const TypedAttribute* attribute = attribute_of(item, "cross_section")) {
            if (const auto value = core::to_opt_real(attribute->value); value && *value > 0) return given(*value);
        }
    } else if (kind == "diameter" || kind == "thickness") {
        if (const auto value = attribute_mm(item, kind)) return given(*value);
    }

    // Computed from the two sides the item gives.
    const auto a = attribute_mm(item, "length");
    const auto b = attribute_mm(item, "width");
    if (a && b) {
        const std::string sides = number_text(*a) + "×" + number_text(*b);
        // Stays empty for cross_section, diameter and thickness, which two sides do not determine;
        // these go on to the item's text.
        std::optional<double> value;
        if (kind == "perimeter") value = 2.0 * (*a + *b);
        if (kind == "half_perimeter") value = *a + *b;
        if (kind == "long_side") value = std::max(*a, *b);
        // Sides in mm give mm2, and 1e6 of those make one m2: 400×800 gives 0.32.
        if (kind == "section_area") value = *a * *b / 1e6;
        if (value) return ItemSize{*value, sides + " " + std::string(name->label) + number_text(*value) + unit};
    }

    // A band the item's own text names (an answer such as 截面≤4mm2): a size
    // at the band's edge.
    for (const TitleSize& band : title_sizes(item.source_span)) {
        // The direction of the bound is dropped and the first band of the kind counts: 截面≤4mm2
        // stands for a size of 4, which fits a title's ≤4 or ≤6 but not ≤2.5.
        if (band.kind == kind) return ItemSize{band.value, band.text};
    }
    return std::nullopt;
}

SizeFit size_fit(std::string_view title, const WorkItem& item) {
    SizeFit fit;
    for (const TitleSize& band : title_sizes(title)) {
        const auto size = item_size(item, band.kind);
        // An unknown size is neither a fit nor a conflict: it leaves the score alone and adds a
        // question.
        if (!size) {
            fit.missing.push_back(missing_text(band));
            continue;
        }
        if (!inside(band, size->value)) {
            fit.conflicts.push_back(size->text + (upper_bound(band) ? " 超出" : " 不足") + "子目“" + band.text +
                                    "”分档");
            continue;
        }
        // Inside: the tighter an upper band closes on the size, the better.
        double score = 40.0;
        // A size of 4 scores 40 + 30 = 70 in a band ≤4 but 40 + 20 = 60 in ≤6; a lower bound gives
        // a flat 40. The test on the band's value guards the division, and the cap keeps a size
        // let in by the slack from scoring above 70.
        if (upper_bound(band) && band.value > 0) score += 30.0 * std::min(1.0, size->value / band.value);
        // Scores add up over the bands, so a title with two fitting bands outscores one with
        // either band alone.
        fit.score += score;
        fit.reasons.push_back(size->text + " 落在子目“" + band.text + "”分档");
    }
    return fit;
}

}  // namespace yh::pipeline
