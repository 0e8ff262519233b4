#include "pipeline/site_parts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/test_items.h"

namespace yh::pipeline {
namespace {

TEST(OtherSetting, ATitleForAnotherPartOfTheSite) {
    struct Case {
        const char* span;
        const char* title;
        const char* expected;
    };
    for (const Case& c : {
             Case{"路床整形碾压，车行道范围", "人行道整形碾压", "人行道"},
             Case{"非机动车道 沥青面层", "人行道块料铺设", "人行道"},
             // The road bed is a part of the road of its own.
             Case{"路床整形碾压", "人行道整形碾压", "人行道"},
             // The item names no setting, or the title's own, or none of the
             // title's trade: no contradiction.
             Case{"整形碾压", "人行道整形碾压", ""},
             Case{"人行道 透水砖 铺设", "人行道块料铺设", ""},
             Case{"车行道 沥青面层", "沥青混凝土", ""},
         }) {
        EXPECT_EQ(detail::names_other_setting(work_item(c.span), c.title), c.expected) << c.span << " / " << c.title;
    }
}

TEST(OtherSurface, ATitleForAnotherPartOfTheBuilding) {
    struct Case {
        const char* span;
        const char* title;
        bool other;
    };
    const std::vector<Case> cases = {
        {"厨房地面聚氨酯防水涂料两遍", "屋面涂膜防水", true},
        // A room's work that names no surface is work on its floor.
        {"卫生间聚氨酯防水涂膜", "屋面涂膜防水", true},
        {"卫生间聚氨酯防水涂膜", "墙面涂膜防水", true},
        {"卫生间聚氨酯防水涂膜", "楼(地)面涂膜防水", false},
        {"卫生间墙面聚氨酯防水涂膜", "墙面涂膜防水", false},
        {"内墙面刷乳胶漆", "墙面喷刷涂料", false},  // an inner wall is a wall
        {"外墙面砖", "楼(地)面卷材防水", true},
        {"厨房地面防水", "楼(地)面涂膜防水", false},
        {"聚氨酯防水涂膜 2mm", "屋面涂膜防水", false},  // the span names no part
        {"屋面防水", "涂膜防水", false},                // the title names none
        // Stairs, steps and skirtings are parts of their own; a stairwell is
        // a room, not a stair.
        {"地面做水泥砂浆面层", "块料楼梯面层", true},
        {"地面铺防滑地砖", "块料踢脚线", true},
        {"楼梯踏步贴防滑地砖", "块料楼梯面层", false},
        {"楼梯踏步贴防滑地砖", "块料楼地面", true},
        {"楼梯间地面铺地砖", "块料楼地面", false},
        {"楼梯间地面铺地砖", "块料台阶面", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::names_other_surface(work_item(c.span), c.title), c.other) << c.span << " / " << c.title;
    }
}

TEST(OtherSurface, AMaterialIsLaidByABillThatWorksWhereTheItemLaysIt) {
    // A coat on a wall is laid by a wall's bill, not by a road's marking or
    // a ceiling's; an item that names no face of the building takes any, and
    // a stair is a thing a coat goes on, no face.
    EXPECT_TRUE(detail::works_on_item_surface(work_item("外墙涂料"), {"墙面喷刷涂料", "外墙 真石漆"}));
    EXPECT_FALSE(detail::works_on_item_surface(work_item("外墙涂料"), {"标线", "热熔标线 涂料"}));
    EXPECT_FALSE(detail::works_on_item_surface(work_item("内墙刷乳胶漆"), {"天棚喷刷涂料"}));
    EXPECT_TRUE(detail::works_on_item_surface(work_item("刷乳胶漆两遍"), {"标线"}));
    EXPECT_TRUE(detail::works_on_item_surface(work_item("钢楼梯刷防锈漆"), {"金属面油漆"}));
}

}  // namespace
}  // namespace yh::pipeline
