#include "pipeline/segmentation.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "pipeline/trade_vocabulary.h"

namespace yh::pipeline {
namespace {

using core::Json;

std::vector<std::string> spans_of(const std::vector<WorkItem>& items) {
    std::vector<std::string> spans;
    for (const auto& item : items) spans.push_back(item.source_span);
    return spans;
}

const TypedAttribute* find_attribute(const WorkItem& item, std::string_view key) {
    for (const auto& attribute : item.attributes) {
        if (attribute.key == key) return &attribute;
    }
    return nullptr;
}

// Each span is made of pieces of the description itself (joined by "，").
void expect_spans_from_description(const std::string& description, const std::vector<WorkItem>& items) {
    const std::string original = core::collapse_spaces(description);
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].id, "W" + std::to_string(i + 1)) << description;
        EXPECT_FALSE(items[i].source_span.empty()) << description;
        for (const auto& piece : core::split(items[i].source_span, "，")) {
            EXPECT_TRUE(core::contains(original, piece)) << description << " / " << piece;
        }
    }
}

struct SpanCase {
    const char* name;
    std::string description;
    std::vector<std::string> spans;
};

TEST(SegmentDescription, SpansOfTheDescription) {
    const std::vector<SpanCase> cases = {
        {"one clause", "砌筑砖墙", {"砌筑砖墙"}},
        {"tile replacement shares the area",
         "拆除原地砖后铺新地砖，面积按30平方米",
         {"拆除原地砖，面积按30平方米", "铺新地砖，面积按30平方米"}},
        {"a new item after a comma", "砌筑砖墙，墙面抹灰20mm", {"砌筑砖墙", "墙面抹灰20mm"}},
        {"a clause without an object word joins", "砌筑砖墙，表面清理干净", {"砌筑砖墙，表面清理干净"}},
        // An object the vocabulary's families know starts work of its own.
        {"a clause with a family's object word", "砌筑砖墙，铺设地砖", {"砌筑砖墙", "铺设地砖"}},
        // A measurement that opens a clause naming its own object is no
        // condition of the clause before, nor a detail of it.
        {"layers of their own",
         "20cm水稳碎石基层，4cm细粒式沥青混凝土面层",
         {"20cm水稳碎石基层", "4cm细粒式沥青混凝土面层"}},
        {"strong boundary splits even a detail", "墙面抹灰20mm。厚度20mm", {"墙面抹灰20mm", "厚度20mm"}},
        {"conditions join the clause before", "挖沟槽土方，人工开挖，运距5km", {"挖沟槽土方，人工开挖，运距5km"}},
        {"detail continuation joins", "墙面抹灰，面积50平方米", {"墙面抹灰，面积50平方米"}},
        {"bare concrete grade joins", "现浇混凝土柱，C30混凝土", {"现浇混凝土柱，C30混凝土"}},
        {"leading condition takes the next clause", "人工开挖，砌筑砖墙", {"人工开挖，砌筑砖墙"}},
        {"line breaks are strong", "砌筑砖墙\r\n铺设地砖\r厚度20mm", {"砌筑砖墙", "铺设地砖", "厚度20mm"}},
        {"explicit split request", "砌筑屋面砖墙、铺设地砖，请拆成两项", {"砌筑屋面砖墙", "铺设地砖"}},
        {"request with a lead-in",
         "工程包含砌筑砖墙、墙面抹灰和铺设地砖，请分别匹配",
         {"砌筑砖墙", "墙面抹灰", "铺设地砖"}},
        {"request naming the secondary structure",
         "构造柱、圈梁、过梁这三种二次结构混凝土混在一张签证里，请拆成三项",
         {"构造柱", "圈梁", "过梁"}},
        {"another item that must stay apart",
         "墙面抹灰20mm，另外墙面刷乳胶漆两遍，别合在一项里",
         {"墙面抹灰20mm", "墙面刷乳胶漆两遍"}},
        {"layered pours are no request; the containment list splits",
         "包含浇筑垫层、砌筑砖墙、墙面抹灰，再做垫层，请拆成三项",
         {"浇筑垫层", "砌筑砖墙", "墙面抹灰", "再做垫层"}},
        {"two-piece containment goes to clause joining",
         "包含砌筑砖墙和墙面抹灰，请拆成两项，再做垫层",
         {"包含砌筑砖墙和墙面抹灰，请拆成两项，再做垫层"}},
        {"walkway bedding joins the paving",
         "人行道铺设透水砖，30mm厚砂浆结合层",
         {"人行道铺设透水砖，30mm厚砂浆结合层"}},
    };
    for (const auto& c : cases) {
        const auto items = segment_description(c.description);
        EXPECT_EQ(spans_of(items), c.spans) << c.name;
        expect_spans_from_description(c.description, items);
    }
}

TEST(SegmentDescription, TileReplacementItemsBothCarryTheArea) {
    const auto items = segment_description("拆除原地砖后铺新地砖，面积按30平方米", "building");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].action, "拆除");
    EXPECT_EQ(items[1].action, "铺");
    for (const auto& item : items) {
        EXPECT_TRUE(core::contains(item.source_span, "面积按30平方米"));
        EXPECT_EQ(item.discipline, "building");
    }
}

TEST(SegmentDescription, AtMostEightItemsAndTheDroppedCount) {
    std::vector<std::string> clauses;
    for (int i = 1; i <= 11; ++i) clauses.push_back("砌筑砖墙" + std::to_string(i) + "段");
    const std::string description = core::join(clauses, "；");
    const Segmentation segmentation = segment_description_report(description);
    ASSERT_EQ(segmentation.work_items.size(), 8u);
    EXPECT_EQ(segmentation.work_items.front().id, "W1");
    EXPECT_EQ(segmentation.work_items.back().id, "W8");
    EXPECT_EQ(segmentation.work_items.back().source_span, "砌筑砖墙8段");
    EXPECT_EQ(segmentation.dropped_work_items, 3u);
    EXPECT_EQ(segmentation.dropped_work_item_texts,
              (std::vector<std::string>{"砌筑砖墙9段", "砌筑砖墙10段", "砌筑砖墙11段"}));
    EXPECT_EQ(segment_description(description).size(), 8u);

    const Segmentation few = segment_description_report("砌筑砖墙；铺设地砖");
    EXPECT_EQ(few.dropped_work_items, 0u);

    // An explicit list of ten pieces keeps eight as well, and says so.
    const Segmentation listed =
        segment_description_report("砖墙、地砖、抹灰、吊顶、门、窗、开关、插座、地漏、灯具，请拆成十项");
    EXPECT_EQ(listed.work_items.size(), 8u);
    EXPECT_EQ(listed.dropped_work_items, 2u);
    EXPECT_EQ(listed.dropped_work_item_texts.size(), 2u);
}

TEST(SegmentDescription, LocationIsInheritedOnlyByJoinedClauses) {
    const auto joined = segment_description("屋面砌筑砖墙；铺设地砖");
    ASSERT_EQ(joined.size(), 2u);
    EXPECT_EQ(joined[0].location, "屋面");
    EXPECT_EQ(joined[1].location, "屋面");

    // A place named for the work of one trade is no place of another trade's work.
    struct Case {
        const char* description;
        std::vector<std::string> locations;
    };
    for (const Case& c : {Case{"墙面乳胶漆；配电箱安装；乔木栽植", {"墙面", "", ""}},
                          Case{"屋面SBS防水卷材；配电箱安装；屋面保温层", {"屋面", "", "屋面"}},
                          Case{"卫生间：地面防水涂料；给水管安装", {"卫生间", "卫生间"}},
                          // nor of a work that writes a place of its own
                          Case{"墙面乳胶漆；天棚刮腻子刷乳胶漆", {"墙面", ""}},
                          Case{"屋面SBS防水卷材；卫生间铺设地砖", {"屋面", ""}}}) {
        const auto items = segment_description(c.description);
        std::vector<std::string> locations;
        for (const WorkItem& item : items) locations.push_back(item.location);
        EXPECT_EQ(locations, c.locations) << c.description;
    }

    const auto split = segment_description("砌筑屋面砖墙、铺设地砖，请拆成两项");
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[0].location, "屋面");
    EXPECT_EQ(split[1].location, "");
}

TEST(SegmentDescription, OddInputNeverThrows) {
    const std::vector<std::string> inputs = {
        "",
        "   \n\t ",
        "，，。；;,\n",
        core::repeat("砌筑砖墙厚240mm", 50),  // 500 characters, one clause
        core::repeat("，", 500),
        "墙厚２４０ｍｍ砌筑砖墙，运距５km，十二层",
        "\xE5\xA2\x99\xFF\xFE",  // cut and invalid UTF-8
        "包含、、、请拆成",
        "另外别合，另外",
    };
    for (const auto& input : inputs) {
        std::vector<WorkItem> items;
        EXPECT_NO_THROW(items = segment_description(input)) << input;
        EXPECT_LE(items.size(), MAX_WORK_ITEMS);
        for (const auto& item : items) {
            EXPECT_FALSE(item.source_span.empty()) << input;
            EXPECT_NO_THROW(item.to_dict());
        }
    }
    EXPECT_TRUE(segment_description("").empty());
    EXPECT_TRUE(segment_description("  \n ").empty());
    EXPECT_TRUE(segment_description("，，。；").empty());
    EXPECT_EQ(segment_description(core::repeat("砌筑砖墙厚240mm", 50)).size(), 1u);
}

struct AttributeCase {
    std::string span;
    std::string key;
    Json value;
    Json unit;
    std::string source;
};

TEST(ExtractWorkItem, TypedAttributes) {
    const std::vector<AttributeCase> cases = {
        {"挖沟槽土方挖深1500mm", "depth", 1.5, "m", "挖深1500mm"},
        {"开挖深度 2.5 米", "depth", 2.5, "m", "开挖深度 2.5 米"},
        {"余土外运，运距5km", "distance", 5000.0, "m", "运距5km"},
        {"C20混凝土垫层厚5cm", "thickness", 50.0, "mm", "厚5cm"},
        // A wall's thickness written before the wall.
        {"240实心砖墙", "thickness", 240.0, "mm", "240"},
        {"M10水泥砂浆砌筑370砖墙", "thickness", 370.0, "mm", "370"},
        {"120厚加气混凝土砌块墙", "thickness", 120.0, "mm", "120厚"},
        {"20mm厚水泥砂浆找平层", "thickness", 20.0, "mm", "20mm厚"},
        {"面层0.05m厚", "thickness", 50.0, "mm", "0.05m厚"},
        {"水泥稳定碎石基层五个点水泥", "cement_content", 5, "%", "五个点水泥"},
        {"水泥稳定碎石基层十二个点", "cement_content", 12, "%", "十二个点"},
        {"水泥稳定碎石基层水泥含量4.5%", "cement_content", 4.5, "%", "水泥含量4.5%"},
        {"水泥稳定碎石基层5个点", "cement_content", 5.0, "%", "5个点"},
        {"刷乳胶漆两遍", "layers", 2, "layer", "两遍"},
        {"十二层卷材", "layers", 12, "layer", "十二层"},
        {"二十层卷材", "layers", 20, "layer", "二十层"},
        {"3道防水", "layers", 3, "layer", "3道"},
        {"1:2.50水泥砂浆抹灰", "mortar_ratio", "1:2.5", nullptr, "1:2.50"},
        {"2.0：1 砂浆", "mortar_ratio", "2:1", nullptr, "2.0：1"},
        {"c30 混凝土柱", "strength_grade", "C30", nullptr, "c30"},
        {"HRB 400钢筋", "strength_grade", "HRB400", nullptr, "HRB 400"},
        {"给水管DN100", "diameter", 100.0, "mm", "DN100"},
        {"土球直径8cm", "diameter", 80.0, "mm", "土球直径8cm"},
        {"路灯杆高8m", "height", 8000.0, "mm", "杆高8m"},
        {"人工挖一二类土", "soil_type", "一二类土", nullptr, "一二类土"},
        {"人工配合机械挖土方", "method", "manual", nullptr, "人工"},
        {"机械挖土方", "method", "mechanical", nullptr, "机械"},
        {"泵送商品混凝土", "pump", "pump", nullptr, "泵送"},
        {"泵送商品混凝土", "commercial", "commercial", nullptr, "商品混凝土"},
        {"PPR给水管热熔连接", "hot_melt", "hot_melt", nullptr, "热熔"},
        // A mortar grade keeps its decimal part.
        {"M7.5混合砂浆砌筑", "strength_grade", "M7.5", nullptr, "M7.5"},
        {"M2.5砂浆", "strength_grade", "M2.5", nullptr, "M2.5"},
        // Diameters as engineers write them.
        {"钢筋直径22", "diameter", 22.0, "mm", "直径22"},
        {"HPB300 φ10钢筋", "diameter", 10.0, "mm", "φ10"},
        {"Φ25螺纹钢", "diameter", 25.0, "mm", "Φ25"},
        {"HDPE双壁波纹管d110", "diameter", 110.0, "mm", "d110"},
        {"栽植香樟 胸径10cm", "diameter", 100.0, "mm", "胸径10cm"},
        // Thicknesses: the number written next to 厚, never one that 宽,
        // 长 or 高 claims.
        {"30厚细石混凝土", "thickness", 30.0, "mm", "30厚"},
        {"找平层30厚", "thickness", 30.0, "mm", "30厚"},
        {"卷材δ=1.2", "thickness", 1.2, "mm", "δ=1.2"},
        {"路面宽5m厚200mm", "thickness", 200.0, "mm", "厚200mm"},
        {"水泥稳定碎石基层 宽8m厚20cm", "thickness", 200.0, "mm", "厚20cm"},
        {"基层宽 8m 厚 20cm", "thickness", 200.0, "mm", "厚 20cm"},
    };
    for (const auto& c : cases) {
        const WorkItem item = extract_work_item(c.span, "W1");
        const TypedAttribute* attribute = find_attribute(item, c.key);
        ASSERT_NE(attribute, nullptr) << c.span << " / " << c.key;
        const Json map = attribute->to_dict();
        EXPECT_EQ(core::dumps(map["value"]), core::dumps(c.value)) << c.span;  // reals stay reals, counts stay whole
        EXPECT_EQ(map["unit"], c.unit) << c.span;
        EXPECT_EQ(attribute->source, c.source) << c.span;
        EXPECT_EQ(attribute->confidence_level, "high");
    }
}

// A storey number (二层楼面, 地下一层) says where the work is, not how many
// layers it has; the work's own count still stands beside it.
TEST(ExtractWorkItem, AStoreyIsNoCountOfLayers) {
    for (const char* span : {"二层楼面水泥砂浆找平", "地下一层车库地面环氧地坪", "第三层屋面保温"}) {
        EXPECT_EQ(find_attribute(extract_work_item(span, "W1"), "layers"), nullptr) << span;
    }
    for (const auto& [span, source] : std::vector<std::pair<std::string, std::string>>{
             {"三层卫生间地面刷两遍防水涂料", "两遍"}, {"三层SBS卷材防水", "三层"}}) {
        const WorkItem item = extract_work_item(span, "W1");
        const TypedAttribute* layers = find_attribute(item, "layers");
        ASSERT_NE(layers, nullptr) << span;
        EXPECT_EQ(layers->source, source) << span;
    }
}

TEST(ExtractWorkItem, ACountOrAreaBeforeAWallIsNoThickness) {
    for (const char* span : {"12层住宅外墙涂料", "100平方米墙面抹灰", "C25混凝土挡土墙"}) {
        EXPECT_EQ(find_attribute(extract_work_item(span, "W1"), "thickness"), nullptr) << span;
    }
}

TEST(ExtractWorkItem, FirstValueOfAKeyIsKept) {
    const WorkItem item = extract_work_item("厚度30mm，找平层20mm厚", "W1");
    ASSERT_NE(find_attribute(item, "thickness"), nullptr);
    EXPECT_EQ(find_attribute(item, "thickness")->value, 30.0);
    int count = 0;
    for (const auto& attribute : item.attributes) count += attribute.key == "thickness";
    EXPECT_EQ(count, 1);

    const WorkItem both = extract_work_item("人工配合机械挖土方", "W1");
    EXPECT_EQ(both.method(), "manual");
}

TEST(ExtractWorkItem, ParsedDimensionsAfterTheThicknessPattern) {
    const WorkItem item = extract_work_item("人行道铺设花岗岩板 600x300x30", "W2", "municipal");
    ASSERT_NE(find_attribute(item, "length"), nullptr);
    EXPECT_EQ(find_attribute(item, "length")->value, 600.0);
    EXPECT_EQ(find_attribute(item, "width")->value, 300.0);
    EXPECT_EQ(find_attribute(item, "thickness")->value, 30.0);
    EXPECT_EQ(item.object, "人行道");
    EXPECT_EQ(item.material, "花岗岩板");
    EXPECT_EQ(item.action, "铺装");
    EXPECT_EQ(item.discipline, "municipal");
    EXPECT_EQ(core::get_text(item.semantic_normalization, "object"), "人行道");

    const WorkItem cable = extract_work_item("YJV-4x95电力电缆敷设", "W1");
    ASSERT_NE(find_attribute(cable, "cross_section"), nullptr);
    EXPECT_EQ(find_attribute(cable, "cross_section")->unit, "mm2");
}

TEST(ExtractWorkItem, NegativeConstraintsInTableOrder) {
    const WorkItem item = extract_work_item("挖土方不做保护层，不含土方外运，无需脚手架", "W1");
    ASSERT_EQ(item.negative_constraints.size(), 3u);
    EXPECT_EQ(item.negative_constraints[0].key, "transport");
    EXPECT_EQ(item.negative_constraints[0].source, "不含土方外运");
    EXPECT_EQ(item.negative_constraints[0].value, false);
    EXPECT_EQ(item.negative_constraints[1].key, "protection_layer");
    EXPECT_EQ(item.negative_constraints[2].key, "scaffold");
    EXPECT_TRUE(extract_work_item("土方外运", "W1").negative_constraints.empty());
}

struct WordCase {
    std::string span;
    std::string action;
    std::string object;
    std::string location;
    std::string material;
    std::string confidence;
};

TEST(ExtractWorkItem, CanonicalWords) {
    const std::vector<WordCase> cases = {
        {"砌筑砖墙", "砌筑", "砖墙", "", "", "high"},
        {"边坡喷射C20混凝土100mm厚", "", "喷射混凝土支护", "", "混凝土", "high"},
        {"地下室外墙外侧SBS防水卷材", "", "防水层", "地下室外墙外侧", "SBS防水卷材", "high"},
        {"室内给水PPR管安装", "安装", "给水管道", "室内", "PPR", "medium"},
        {"传力杆采用圆钢", "", "传力杆", "", "圆钢", "high"},
        {"传力杆 钢筋", "", "传力杆", "", "圆钢", "high"},
        {"卫生间吸顶灯", "安装", "吸顶灯", "", "", "medium"},
        {"人工开挖", "开挖", "", "", "", "medium"},
        {"给水 PE 管", "", "给水管道", "", "", "medium"},
        // 接闪带 is the lightning strip by its current name.
        {"屋面接闪带 镀锌圆钢 沿女儿墙敷设", "敷设", "避雷带", "屋面", "镀锌圆钢", "high"},
    };
    for (const auto& c : cases) {
        const WorkItem item = extract_work_item(c.span, "W1");
        EXPECT_EQ(item.action, c.action) << c.span;
        EXPECT_EQ(item.object, c.object) << c.span;
        EXPECT_EQ(item.location, c.location) << c.span;
        EXPECT_EQ(item.material, c.material) << c.span;
        EXPECT_EQ(item.confidence_level, c.confidence) << c.span;
        EXPECT_TRUE(item.unknown_critical_fields.empty());
    }
}

TEST(ExtractWorkItem, AWordBeforeInsideNamesThePlaceNotTheWork) {
    // The cable is laid in the tray: 桥架 before 内 is where, not what.
    for (const auto& [span, object] :
         std::vector<std::pair<std::string, std::string>>{{"桥架内敷设控制电缆 KVV-4×1.5", "控制电缆"},
                                                          {"YJV-4×35 电力电缆 桥架内敷设", "电力电缆"},
                                                          {"钢制槽式桥架 200×100", "桥架"}}) {
        EXPECT_EQ(extract_work_item(span, "W1").object, object) << span;
    }
}

TEST(ExtractWorkItem, ASettingOrARoomHoldsNoObject) {
    // The 梁 of 桥梁 is the setting of the work, not a beam.
    for (const auto& [span, object] : std::vector<std::pair<std::string, std::string>>{
             {"桥梁承台基坑开挖 三类土 坑深3m", ""}, {"框架梁 C30", "框架梁"}, {"桥梁盖梁 C40", "梁"}}) {
        EXPECT_EQ(extract_work_item(span, "W1").object, object) << span;
    }
}

TEST(ExtractWorkItem, CleansTheSpan) {
    const WorkItem item = extract_work_item("  ，砌筑\t\t砖墙 。；\n", "W3");
    EXPECT_EQ(item.id, "W3");
    EXPECT_EQ(item.source_span, "砌筑 砖墙");
    EXPECT_EQ(item.to_dict()["raw_span"], "砌筑 砖墙");
}

TEST(SegmentDescription, DisciplineOfTheExamplePipe) {
    EXPECT_EQ(infer_discipline("给水管PPR热熔连接"), "installation");
    const auto items = segment_description("给水管PPR热熔连接", "installation");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].discipline, "installation");
    EXPECT_EQ(items[0].object, "给水管道");
    EXPECT_EQ(items[0].method(), "hot_melt");
}

}  // namespace
}  // namespace yh::pipeline

namespace yh::pipeline {
namespace {

// The names of work a catalogue would give: any text holding one of these
// names work; a join inside one of the longer names is inside a name.
class FakeWorkNames final : public WorkNames {
  public:
    bool names_work(std::string_view text) const override {
        for (const char* name : {"墙面涂膜防水", "楼地面涂膜防水", "人工挖孔桩", "桩承台", "基础梁", "接地极",
                                 "接地母线", "刷油", "管道支架", "满堂基础", "进出场", "安拆", "矩形柱", "异形柱"}) {
            if (core::contains(text, name)) return true;
        }
        return false;
    }
    bool joins_one_name(std::string_view left, std::string_view joining, std::string_view right) const override {
        const std::string joined = std::string(left) + std::string(joining) + std::string(right);
        return core::contains(joined, "进出场及安拆");
    }
};

std::vector<std::string> spans_of(std::string_view description, const WorkNames* names) {
    std::vector<std::string> spans;
    for (const WorkItem& item : segment_description(description, std::nullopt, names))
        spans.push_back(item.source_span);
    return spans;
}

TEST(SegmentLists, NumberedWorksAreItemsOfTheirOwn) {
    using Spans = std::vector<std::string>;
    EXPECT_EQ(spans_of("(1)矩形柱C30 (2)矩形梁C30 (3)有梁板C30", nullptr),
              (Spans{"矩形柱C30", "矩形梁C30", "有梁板C30"}));
    EXPECT_EQ(spans_of("①构造柱C25②圈梁C25", nullptr), (Spans{"构造柱C25", "圈梁C25"}));
    EXPECT_EQ(spans_of("1、平整场地\n2、挖基坑土方 三类土 深2m", nullptr),
              (Spans{"平整场地", "挖基坑土方 三类土 深2m"}));
    EXPECT_EQ(spans_of("1.C15混凝土垫层 2.C30独立基础", nullptr), (Spans{"C15混凝土垫层", "C30独立基础"}));
    // A figure that goes on is no number: one work.
    EXPECT_EQ(spans_of("1.5厚聚氨酯防水涂膜", nullptr).size(), 1U);
    // A mark may stand before a figure: after 、 always, after a point where
    // it numbers on from the mark before (2 after 1.), not 1.5 after 1.
    EXPECT_EQ(spans_of("1、5cm AC-16C；2、6cm AC-20C", nullptr), (Spans{"5cm AC-16C", "6cm AC-20C"}));
    EXPECT_EQ(spans_of("1.配电箱安装 2.10kV电缆敷设", nullptr), (Spans{"配电箱安装", "10kV电缆敷设"}));
    EXPECT_EQ(spans_of("1.防水层 1.5厚 2.保护层 20厚", nullptr), (Spans{"防水层 1.5厚", "保护层 20厚"}));
    // Figures that count down from the first mark to 1 are its list's marks;
    // ones that do not reach 1 are sizes, and so is a lone 1.5 (a thickness
    // as much as a number), not a lone 1.20. A ratio's 2.5 counts nothing.
    EXPECT_EQ(spans_of("1.20厚1:3水泥砂浆找平 2.50厚岩棉板 3.真石漆", nullptr),
              (Spans{"20厚1:3水泥砂浆找平", "50厚岩棉板", "真石漆"}));
    EXPECT_EQ(spans_of("1.15厚1:3水泥砂浆 2.5厚1:2.5水泥砂浆 3.乳胶漆", nullptr),
              (Spans{"15厚1:3水泥砂浆", "5厚1:2.5水泥砂浆", "乳胶漆"}));
    EXPECT_EQ(spans_of("1.20厚水泥砂浆找平 2.地砖", nullptr), (Spans{"20厚水泥砂浆找平", "地砖"}));
    EXPECT_EQ(spans_of("1.5厚防水涂料 2.保护层", nullptr).size(), 1U);
    EXPECT_EQ(spans_of("屋面 2.5厚防水涂料 3.保护层", nullptr).size(), 1U);
    // A sentence naming no work takes no place.
    EXPECT_EQ(spans_of("本工程为六层砖混住宅。\n1、实心砖墙240厚\n2、构造柱C20", nullptr),
              (Spans{"实心砖墙240厚", "构造柱C20"}));
    // A heading's place passes to the numbered works; nothing else does.
    const std::vector<WorkItem> roof = segment_description("屋面做法：1、SBS卷材防水 2、挤塑板保温50厚");
    ASSERT_EQ(roof.size(), 2U);
    EXPECT_EQ(roof[0].location, "屋面");
    EXPECT_EQ(roof[1].location, "屋面");
}

TEST(SegmentLists, JoinedWorksAreCutWhereEachSideNamesItsOwn) {
    using Spans = std::vector<std::string>;
    const FakeWorkNames names;
    EXPECT_EQ(spans_of("墙面涂膜防水和楼地面涂膜防水", &names), (Spans{"墙面涂膜防水", "楼地面涂膜防水"}));
    EXPECT_EQ(spans_of("人工挖孔桩、桩承台、基础梁", &names), (Spans{"人工挖孔桩", "桩承台", "基础梁"}));
    EXPECT_EQ(spans_of("接地极及接地母线", &names), (Spans{"接地极", "接地母线"}));
    EXPECT_EQ(spans_of("管道支架制作安装并刷油", &names), (Spans{"管道支架制作安装", "刷油"}));
    // A size opening a clause is its thing's when a head noun ends it, and
    // a condition of the work before only where it names nothing.
    EXPECT_EQ(spans_of("DN300球墨铸铁管，DN300法兰蝶阀", &names), (Spans{"DN300球墨铸铁管", "DN300法兰蝶阀"}));
    EXPECT_EQ(spans_of("镀锌钢管螺纹连接，DN100", &names).size(), 1U);
    // A property or part of the work names no work of its own.
    EXPECT_EQ(spans_of("C30和P6抗渗混凝土满堂基础", &names).size(), 1U);
    // A join inside one name of the catalogue.
    EXPECT_EQ(spans_of("塔吊进出场及安拆", &names).size(), 1U);
    // A bill named in answer qualifies the work before it.
    EXPECT_EQ(spans_of("框架柱浇混凝土，C30，按异形柱计列", &names).size(), 1U);
    // Without the catalogue's names the clause stays whole.
    EXPECT_EQ(spans_of("墙面涂膜防水和楼地面涂膜防水", nullptr).size(), 1U);
}

}  // namespace
}  // namespace yh::pipeline
