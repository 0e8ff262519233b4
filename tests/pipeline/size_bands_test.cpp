/*
 * Checks how size bands are read from titles, how a work item's own size of the same kind is
 * found, and how the two are compared. title_sizes yields a kind, a bound and a value; item_size
 * answers for a kind name on an item; size_fit weighs a title against an item and reports a score,
 * conflicts and missing conditions. Most items are built by extract_work_item from raw text, so a
 * change in extraction can break these expectations too.
 */
#include "pipeline/size_bands.h"

#include <gtest/gtest.h>

#include "core/number_format.h"
#include "core/text.h"
#include "pipeline/segmentation.h"

namespace yh::pipeline {
namespace {

// Flattens the bands into one string, such as "thickness≤1.2 long_side≤320", so a case checks
// kind, bound, value and order together; a title without bands gives "".
std::string bands_text(std::string_view title) {
    std::vector<std::string> parts;
    for (const TitleSize& size : title_sizes(title)) {
        const char* bound = size.bound == TitleSize::Bound::AT_MOST    ? "≤"
                            : size.bound == TitleSize::Bound::BELOW    ? "<"
                            : size.bound == TitleSize::Bound::AT_LEAST ? "≥"
                                                                       : ">";
        parts.push_back(size.kind + bound + core::fmt_g(size.value));
    }
    return core::join(parts, " ");
}

TEST(TitleSizes, ReadTheBandsATitlePrints) {
    // Lengths are expected in millimetres, so 半周长≤1.0m reads as 1000, while section_area stays in
    // square metres.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"管内穿线 照明线路 铜芯 截面≤2.5mm2", "cross_section≤2.5"},
        {"照明穿线 铜芯截面 1.5", "cross_section≤1.5"},  // a section alone closes its band
        {"铜芯电力电缆敷设 截面(mm²以内) 35", "cross_section≤35"},
        {"墙面 陶瓷面砖 水泥砂浆粘贴 周长≤1200mm", "perimeter≤1200"},
        {"成套配电箱安装 悬挂、嵌入式 半周长≤1.0m", "half_perimeter≤1000"},
        {"钢制槽式桥架安装 宽+高≤400mm", "half_perimeter≤400"},
        {"镀锌薄钢板矩形风管 δ=1.2mm以内咬口 长边长≤320mm", "thickness≤1.2 long_side≤320"},
        {"现浇混凝土 直形墙 墙厚>200mm C30", "thickness>200"},
        {"室内 镀锌钢管 螺纹连接 DN25", "diameter≤25"},
        {"静压预应力混凝土管桩 桩径≤400mm", "diameter≤400"},
        {"矩形柱 截面积≤0.1m2", "section_area≤0.1"},
        // Left to the query conditions, or no band at all.
        {"室内 镀锌钢管 螺纹连接 公称直径≤25mm", ""},
        {"平面砂浆找平层 厚度20mm", ""},
        {"实心砖墙 标准砖 墙厚240mm", ""},
    };
    for (const auto& [title, expected] : cases) EXPECT_EQ(bands_text(title), expected) << title;
}

TEST(ItemSizes, ComeFromTheItemsAttributesItsSidesOrABandItsTextNames) {
    const WorkItem tile = extract_work_item("卫生间墙面瓷砖 400×800 水泥砂浆粘贴", "W1", std::string("building"));
    // From sides 400 and 800: perimeter 2 × (400 + 800) = 2400, half of it 1200, long side 800,
    // and area 0.4 × 0.8 = 0.32 m2.
    EXPECT_EQ(item_size(tile, "perimeter")->value, 2400.0);
    EXPECT_EQ(item_size(tile, "half_perimeter")->value, 1200.0);
    EXPECT_EQ(item_size(tile, "long_side")->value, 800.0);
    EXPECT_DOUBLE_EQ(item_size(tile, "section_area")->value, 0.32);
    EXPECT_EQ(item_size(tile, "perimeter")->text, "400×800 周长2400mm");
    EXPECT_FALSE(item_size(tile, "cross_section"));

    const WorkItem wire = extract_work_item("BV4穿线", "W1", std::string("installation"));
    EXPECT_EQ(item_size(wire, "cross_section")->value, 4.0);
    const WorkItem answered = extract_work_item("管内穿线 截面≤10mm2", "W1", std::string("installation"));
    // The item's text gives a band, not an exact figure; its limit, 10, serves as the size.
    EXPECT_EQ(item_size(answered, "cross_section")->value, 10.0);
    // A band label written as a feature heading ("桩径：1.5m").
    const WorkItem pile = extract_work_item("泥浆护壁成孔灌注桩，桩长：40m；桩径：1.5m", "W1", std::string("building"));
    EXPECT_EQ(item_size(pile, "diameter")->value, 1500.0);
}

TEST(SizeFit, ATighterBandFitsBetterAndASizeOutsideTheBandIsAConflict) {
    const WorkItem wire = extract_work_item("BV4穿线", "W1", std::string("installation"));
    const SizeFit tight = size_fit("管内穿线 铜芯 截面≤4mm2", wire);
    const SizeFit loose = size_fit("管内穿线 铜芯 截面≤10mm2", wire);
    const SizeFit small = size_fit("管内穿线 铜芯 截面≤2.5mm2", wire);
    // Both bands admit 4mm2, but the limit of 4 lies closer than 10 and must rank higher; 2.5 is
    // exceeded, which gives one conflict and a zero score.
    EXPECT_GT(tight.score, loose.score);
    EXPECT_TRUE(tight.conflicts.empty());
    ASSERT_EQ(small.conflicts.size(), 1U);
    EXPECT_EQ(small.conflicts.front(), "截面4mm2 超出子目“截面≤2.5mm2”分档");
    EXPECT_EQ(small.score, 0.0);

    const WorkItem wall = extract_work_item("C30混凝土直形墙 墙厚180", "W1", std::string("building"));
    // A lower bound excludes too: 180 is not above 200.
    EXPECT_EQ(size_fit("直形墙 墙厚>200mm", wall).conflicts.size(), 1U);
    EXPECT_TRUE(size_fit("直形墙 墙厚≤200mm", wall).conflicts.empty());

    // No size for a printed band: a missing condition in the words of its question.
    const WorkItem bare = extract_work_item("地砖楼地面", "W1", std::string("building"));
    const SizeFit open = size_fit("陶瓷地砖楼地面 周长≤2400mm", bare);
    EXPECT_EQ(open.missing, std::vector<std::string>{"未说明规格尺寸，候选按周长分档“周长≤2400mm”"});
}

}  // namespace
}  // namespace yh::pipeline
