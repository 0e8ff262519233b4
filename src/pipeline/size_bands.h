#pragma once
// The sizes a quota title prints as its band (截面≤2.5mm2, 周长≤1200mm,
// 宽+高≤400mm, 半周长≤1.0m, 长边长≤630mm, DN25, 墙厚>200mm) held against the
// work item's own sizes: a size the item gives, or one computed from the
// sides it gives (a 400×800 tile has the perimeter 2400mm, the half-perimeter
// 1200mm and the long side 800mm), or a band its text names (an answer such as
// 截面≤4mm2). A size inside the band fits, the tighter band the better; a
// size outside it rules the quota out as a conflict; a band the item gives no
// size for is a missing condition.
//
// Diameters labelled 直径, 管径, 公称直径 or 外径 and thicknesses without a
// bound are left to the query conditions, which read them already.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/records.h"

namespace yh::pipeline {

// One band of a title. `kind` is one of cross_section (mm2), diameter (mm),
// perimeter (mm), half_perimeter (mm), long_side (mm), thickness (mm) and
// section_area (m2); `value` is in that unit.
struct TitleSize {
    enum class Bound { AT_MOST, BELOW, AT_LEAST, ABOVE };
    std::string kind;
    double value = 0.0;
    Bound bound = Bound::AT_MOST;
    std::string text;  // as the title prints it
};

// The bands a title prints, in title order.
std::vector<TitleSize> title_sizes(std::string_view title);

// A size of the work item.
struct ItemSize {
    double value = 0.0;  // in the kind's unit
    std::string text;    // how the item gives it (400×800 → 周长2400mm)
};

// The item's size of a kind, or none: its own attribute, else computed from
// its two sides, else a band of that kind its text states.
std::optional<ItemSize> item_size(const WorkItem& item, std::string_view kind);

// How the bands of one title fit the item: a score for the bands the item's
// sizes fall in (none for those they miss), and the texts.
struct SizeFit {
    double score = 0.0;
    std::vector<std::string> reasons;
    std::vector<std::string> conflicts;
    std::vector<std::string> missing;
};

SizeFit size_fit(std::string_view title, const WorkItem& item);

// The Chinese name of a size kind (截面, 周长, ...).
std::string size_kind_label(std::string_view kind);

}  // namespace yh::pipeline
