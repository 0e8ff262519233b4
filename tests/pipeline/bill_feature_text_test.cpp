#include "pipeline/bill_feature_text.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "pipeline/test_items.h"

namespace yh::pipeline {
namespace {

TEST(BillFeatureDescription, FillsTheCharacteristicLines) {
    WorkItem roof = work_item("屋面SBS防水卷材3mm", "", {attribute("thickness", 3.0, "mm", "3mm")});
    roof.location = "屋面";
    roof.material = "SBS防水卷材";
    EXPECT_EQ(detail::bill_feature_description(roof, "1.部位\r\n2.材料品种、规格\n\n  3.厚度"),
              "部位：屋面\n材料品种、规格：SBS防水卷材；规格未明确\n厚度：3mm");

    WorkItem joint = work_item("路面");
    joint.material = "C30混凝土";
    EXPECT_EQ(detail::bill_feature_description(joint, "(1)嵌缝材料品种\n2、做法"),
              "嵌缝材料品种：未明确（原描述未提供）\n做法：做法未明确");

    WorkItem methods = work_item("人工铺贴", "", {attribute("method", "manual"), attribute("pump", "pump")});
    methods.location = "地下室";
    EXPECT_EQ(detail::bill_feature_description(methods, "1.运距"),
              "施工部位：地下室\n运距：未明确（原描述未提供）\n施工方式：人工；泵送");
}

TEST(BillFeatureDescription, FeaturesListedOnOneLineAreSplit) {
    WorkItem roof = work_item("屋面SBS防水卷材3mm", "", {attribute("thickness", 3.0, "mm", "3mm")});
    roof.location = "屋面";
    roof.material = "SBS防水卷材";
    const std::string lines = "部位：屋面\n材料品种、规格：SBS防水卷材；规格未明确\n厚度：3mm";
    // The same three requirements however the catalogue lays them out.
    for (const char* characteristics :
         {"1.部位；2.材料品种、规格；3.厚度", "1.部位;2.材料品种、规格;3.厚度", "1.部位 2.材料品种、规格 3.厚度",
          "1.部位\n2.材料品种、规格；3.厚度", "（1）部位 （2）材料品种、规格 （3）厚度"}) {
        EXPECT_EQ(detail::bill_feature_description(roof, characteristics), lines) << characteristics;
    }

    // A number mark followed by a digit is a size, no new requirement.
    WorkItem pipe = work_item("PPR管 DN25", "", {attribute("diameter", 25.0, "mm", "DN25")});
    pipe.material = "PPR管";
    EXPECT_EQ(detail::bill_feature_description(pipe, "1.材质 2.规格 3.压力等级 1.6MPa"),
              "材质：PPR管\n规格：25mm\n压力等级 1.6MPa：未明确（原描述未提供）");
}

TEST(BillFeatureDescription, ASizeTheDescriptionGivesAnswersTheSizeLine) {
    struct Case {
        std::vector<TypedAttribute> attributes;
        const char* characteristics;
        const char* expected;
    };
    const std::vector<Case> cases = {
        // No line of its own asks for the thickness: it is the size.
        {{attribute("thickness", 4.0, "mm", "4mm")}, "1.材料品种、规格", "材料品种、规格：SBS防水卷材；4mm"},
        // One line asks for both: the thickness found, no "规格未明确" beside it.
        {{attribute("thickness", 4.0, "mm", "4mm")},
         "1.材料品种、规格、厚度",
         "材料品种、规格、厚度：SBS防水卷材；4mm"},
        // A line of its own takes the thickness; 规格 stays open.
        {{attribute("thickness", 4.0, "mm", "4mm")},
         "1.材料品种、规格\n2.厚度",
         "材料品种、规格：SBS防水卷材；规格未明确\n厚度：4mm"},
        // A cross-section answers 规格.
        {{attribute("cross_section", 500.0, "mm", "500×500mm")},
         "1.材料品种、规格",
         "材料品种、规格：SBS防水卷材；500×500mm"},
        // Nothing of a size: the note stays, and in its place among the notes.
        {{}, "1.规格、厚度", "规格、厚度：规格未明确；厚度未明确"},
    };
    for (const Case& c : cases) {
        WorkItem item = work_item("防水", "", c.attributes);
        item.material = "SBS防水卷材";
        EXPECT_EQ(detail::bill_feature_description(item, c.characteristics), c.expected) << c.characteristics;
    }
}

TEST(BillFeatureDescription, LinesSayWhatTheTextWritesInItsWords) {
    struct Case {
        const char* span;
        const char* discipline;
        const char* characteristics;
        const char* expected;
    };
    const std::vector<Case> cases = {
        // The longest word where words overlap, and every way the text writes, in its order.
        {"PPR给水管 热熔连接", "installation", "1.连接形式", "连接形式：热熔连接"},
        {"排水铸铁管 承插 水泥接口", "installation", "1.接口材料、连接方式", "接口材料、连接方式：水泥；承插"},
        {"电线管敷设 暗配", "installation", "1.配置形式", "配置形式：暗配"},
        {"开关安装 明装", "installation", "1.安装方式", "安装方式：明装"},
        {"墙面石材 干挂", "building", "1.安装方式", "安装方式：干挂"},
        // A trade's own word counts only in its trade.
        {"墙面石材 干挂", "installation", "1.安装方式", "安装方式：未明确（原描述未提供）"},
        // The material the text names, where the item records none.
        {"墙面贴瓷砖", "building", "1.面层材料品种", "面层材料品种：瓷砖"},
        // A facing is what the text names it made of; its mortar beds it.
        {"地砖 600×600 水泥砂浆铺贴", "building", "1.结合层厚度、砂浆配合比 2.面层材料品种",
         "结合层厚度、砂浆配合比：水泥砂浆；厚度未明确\n面层材料品种：地砖"},
        // Nothing written: the line still says so.
        {"开关安装", "installation", "1.安装方式", "安装方式：未明确（原描述未提供）"},
    };
    for (const Case& c : cases) {
        WorkItem item = work_item(c.span);
        item.discipline = c.discipline;
        EXPECT_EQ(detail::bill_feature_description(item, c.characteristics), c.expected) << c.span;
    }

    // Sides written together are the size of the work itself, once.
    WorkItem box = work_item("配电箱 暗装 600×400", "配电箱",
                             {attribute("length", 600.0, "mm", "600×400"), attribute("width", 400.0, "mm", "600×400")});
    box.discipline = "installation";
    EXPECT_EQ(detail::bill_feature_description(box, "1.规格 2.接线端子材质、规格 3.安装方式"),
              "规格：600×400\n接线端子材质、规格：材料未明确；规格未明确\n安装方式：暗装");

    // A method a line already says in the text's words needs no line of its own.
    WorkItem pipe = work_item("PPR管 热熔连接", "", {attribute("hot_melt", "hot_melt", std::nullopt, "热熔")});
    pipe.discipline = "installation";
    pipe.material = "PPR管";
    EXPECT_EQ(detail::bill_feature_description(pipe, "1.材质 2.连接形式"), "材质：PPR管\n连接形式：热熔连接");
}

TEST(BillFeatureDescription, WithoutCharacteristics) {
    WorkItem concrete = work_item("C30混凝土", "", {attribute("strength_grade", "C30", std::nullopt, "C30")});
    concrete.material = "C30混凝土";
    EXPECT_EQ(detail::bill_feature_description(concrete, Json()), "材料：C30混凝土\n混凝土强度等级：C30");

    WorkItem base = work_item("水稳基层", "", {attribute("cement_content", 5.0, "%", "5%水泥")});
    base.material = "水泥稳定碎石";
    EXPECT_EQ(detail::bill_feature_description(base, ""), "材料：水泥稳定碎石\n水泥含量：5%");

    EXPECT_EQ(detail::bill_feature_description(work_item("零星修补"), ""), "施工描述：零星修补");
    EXPECT_EQ(detail::bill_feature_description(work_item(""), ""), "施工描述：未明确（原描述未提供）");
}

}  // namespace
}  // namespace yh::pipeline
