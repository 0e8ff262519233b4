/*
 * Pins down how a quota's role beside a work item is decided, and how units, thicknesses and other
 * attributes are read from titles, work items and result maps. Roles are checked in layers: from
 * the title alone, then with the work item, then for a link whose stored role may be overruled.
 * The measuring checks build on one another in the same way, since a thickness factor needs a
 * unit's dimension and scale, the item's thickness and the lengths written in two titles. The
 * tests share no state and build their inputs in place. Input that cannot be read gives
 * std::nullopt, an empty text or the role "main".
 */
#include "pipeline/quota_roles.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "pipeline/test_items.h"

namespace yh::pipeline {
namespace {

using core::Json;
using namespace detail;

// The thickness is the item's one attribute, so a factor computed from this item can take it from
// nowhere else.
WorkItem with_thickness(double mm) { return work_item("找平层", "找平层", {attribute("thickness", mm, "mm")}); }

TEST(QuotaRole, ReadFromTheTitle) {
    // 增加 alone does not settle the role: 增加一层 is an adjustment, while the fee 泵送增加费 is a
    // supplement. An empty title falls back to main.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"人工运土方 运距1km以内", "transport"},
        {"找平层 每增减5mm", "adjustment"},
        {"卷材防水 增加一层", "adjustment"},
        {"砂浆换算", "conversion"},
        {"泵送增加费", "supplement"},
        {"细石混凝土保护层", "supplement"},
        {"现浇混凝土柱", "main"},
        {"", "main"},
    };
    for (const auto& [title, role] : cases) EXPECT_EQ(quota_role(title), role) << title;
}

TEST(QuotaRole, ScaffoldAndFormworkItemsAreTheirOwnMainWork) {
    // The item decides here: the same title 综合脚手架 is main for scaffolding work and a supplement
    // for the brick wall below.
    EXPECT_EQ(quota_role_for_item("综合脚手架", work_item("外墙脚手架", "脚手架")), "main");
    EXPECT_EQ(quota_role_for_item("柱模板", work_item("柱模板", "模板")), "main");
    EXPECT_EQ(quota_role_for_item("综合脚手架", work_item("砌筑砖墙", "砖墙")), "supplement");
    // The formwork of a member named as the work, not as a part of it.
    EXPECT_EQ(quota_role_for_item("有梁板 复合模板 钢支撑", work_item("有梁板模板 支模高度4.2m", "有梁板")), "main");
    // The title is the one above, but this item casts the slab and mentions formwork after 含, so
    // the formwork only supports it.
    EXPECT_EQ(quota_role_for_item("有梁板 复合模板 钢支撑", work_item("C30有梁板 含模板", "有梁板")), "supplement");
}

TEST(QuotaRole, CementStabilisedBaseWorkflow) {
    const WorkItem base = work_item("水稳基层摊铺 厚20cm", "水稳基层");
    EXPECT_TRUE(is_water_stabilized_base(base));
    EXPECT_FALSE(is_water_stabilized_transport(base));
    // An increment such as 每增运1km or 每增减1cm turns transport or paving into its adjustment role, so
    // the increment has to outweigh the plain word. Watering by its title 洒水车洒水 stays main here;
    // the link test below gets curing from a link that also carries a code.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"水泥稳定碎石 运输 每增运1km", "transport_adjustment"},
        {"混合料运输 运距1km", "transport"},
        {"摊铺 每增减1cm", "paving_adjustment"},
        {"水泥稳定碎石基层 摊铺 厚度20cm", "paving"},
        {"基层养生", "curing"},
        {"洒水车洒水", "main"},
    };
    for (const auto& [title, role] : cases) EXPECT_EQ(quota_role_for_item(title, base), role) << title;

    // When hauling is itself the work, the roles shift: the basic haul becomes main and its
    // increment a plain adjustment, not transport_adjustment. The increment is still recognised
    // when written 每增1 KM, with a space and capitals.
    const WorkItem transport = work_item("水稳基层材料运输，运距5km");
    EXPECT_TRUE(is_water_stabilized_transport(transport));
    EXPECT_EQ(quota_role_for_item("自卸汽车运输 每增1 KM", transport), "adjustment");
    EXPECT_EQ(quota_role_for_item("水稳料运输 运距1km以内", transport), "main");
    // Titles that neither rule decides fall through to the base rules.
    EXPECT_EQ(quota_role_for_item("基层养生", transport), "curing");

    EXPECT_FALSE(is_water_stabilized_base(work_item("C30混凝土路面")));
}

TEST(QuotaRole, LinkRole) {
    const WorkItem base = work_item("水稳基层摊铺", "水稳基层");
    const WorkItem wall = work_item("砌筑砖墙", "砖墙");
    // The stored role "alternative" does not come through as a role; the link ends as main.
    EXPECT_EQ(quota_role_for_link(Json{{"role", "alternative"}, {"title", "洒水"}}, wall), "main");
    // A specific stored role such as paving is kept, even without a title and on an item that is
    // no road base.
    EXPECT_EQ(quota_role_for_link(Json{{"role", "paving"}}, wall), "paving");
    // A stored "primary" does not shield a link from its title, which names a conversion.
    EXPECT_EQ(quota_role_for_link(Json{{"role", "primary"}, {"title", "砂浆换算"}}, wall), "conversion");
    // The same link is curing on the stabilised base and main on the wall, so its code and title
    // do not decide without the item.
    EXPECT_EQ(quota_role_for_link(Json{{"code", "2-1-52"}, {"title", "洒水"}}, base), "curing");
    EXPECT_EQ(quota_role_for_link(Json{{"code", "2-1-52"}, {"title", "洒水"}}, wall), "main");
    // A null link must yield main instead of throwing.
    EXPECT_EQ(quota_role_for_link(Json(nullptr), wall), "main");
}

TEST(QuotaRole, SupportingLinesAreNeverTheMembersMainLine) {
    const WorkItem column = work_item("C30混凝土矩形柱", "柱");
    const WorkItem door = work_item("钢质防火门安装", "防火门");
    // The name is printed on failure, because several cases share a title or an item and could not
    // be told apart otherwise.
    struct Case {
        const char* name;
        Json link;
        WorkItem item;
        const char* role;
    };
    // For the column, the title overrules a relation's "main" or "alternative" where it names
    // formwork, scaffolding or hauling. A condition_text makes a door fitting a supplement even
    // when no role is stored, unless the item itself names that fitting, as the last case does.
    const std::vector<Case> cases = {
        // A relation that calls a column's formwork its main line.
        {"formwork", Json{{"role", "main"}, {"title", "矩形柱 复合模板"}}, column, "supplement"},
        {"scaffold", Json{{"role", "main"}, {"title", "单排外脚手架"}}, column, "supplement"},
        {"haul", Json{{"role", "main"}, {"title", "混凝土运输 运距1km"}}, column, "transport"},
        {"haul as an alternative", Json{{"role", "alternative"}, {"title", "运输"}}, column, "transport"},
        {"concrete", Json{{"role", "main"}, {"title", "现浇混凝土 矩形柱 C30"}}, column, "main"},
        // A formwork item keeps its formwork as main, also from a supplement relation.
        {"own formwork", Json{{"role", "supplement"}, {"title", "矩形柱 复合模板"}}, work_item("矩形柱模板", "模板"),
         "main"},
        // A fitting priced only where the design has it.
        {"accessory", Json{{"role", "main"}, {"title", "电子锁安装"}, {"condition_text", "设计有电子锁时"}}, door,
         "supplement"},
        {"accessory without role", Json{{"title", "闭门器安装"}, {"condition_text", "设计有闭门器时另计"}}, door,
         "supplement"},
        {"the fitting itself", Json{{"title", "电子锁安装"}, {"condition_text", "设计有电子锁时"}},
         work_item("防火门电子锁安装", "防火门"), "main"},
    };
    for (const auto& c : cases) EXPECT_EQ(quota_role_for_link(c.link, c.item), c.role) << c.name;
}

TEST(UnitMeasure, DimensionAndScale) {
    struct Case {
        // Held as Json so that a null unit can be tested beside the texts.
        Json unit;
        std::string dimension;
        double scale;
    };
    // The leading number is the scale and the rest gives the dimension, so 10m3 is volume at 10.
    // An unknown unit such as 座 is its own dimension, which keeps it from matching another unit. A
    // number that does not parse (1.2.3m) leaves the scale at 1 but keeps the dimension, and words
    // after the unit (100m单线) are ignored.
    const std::vector<Case> cases = {
        {"10m3", "volume", 10.0},
        {"㎡", "area", 1.0},
        {"个(组)", "count", 1.0},
        {"100m", "length", 100.0},
        {"", "", 1.0},
        {"100 M2", "area", 100.0},
        {"10m²", "area", 10.0},
        {"座", "座", 1.0},
        {"t", "mass", 1.0},
        {"项", "lump_sum", 1.0},
        {"盆", "count", 1.0},
        {Json(nullptr), "", 1.0},
        {"1.2.3m", "length", 1.0},
        {"100m单线", "length", 100.0},
    };
    for (const auto& c : cases) {
        const auto [dimension, scale] = unit_measure(c.unit);
        EXPECT_EQ(dimension, c.dimension) << core::dumps(c.unit);
        EXPECT_DOUBLE_EQ(scale, c.scale) << core::dumps(c.unit);
    }
    // Needed when one side is an area and the other a volume, in either order. A difference of
    // scale alone, as between m2 and 100m2, needs no thickness.
    EXPECT_TRUE(requires_thickness_conversion("m2", "10m3"));
    EXPECT_TRUE(requires_thickness_conversion("m3", "100m2"));
    EXPECT_FALSE(requires_thickness_conversion("m2", "100m2"));
}

TEST(ThicknessFactors, ConversionBetweenAreaAndVolume) {
    // 1 m2 at 20 mm is 0.02 m3, which is 0.002 of a 10 m3 unit.
    EXPECT_EQ(thickness_conversion_factor("m2", "10m3", with_thickness(20.0)), 0.002);
    // The other way round the thickness divides: 1 m3 at 50 mm covers 20 m2, which is 0.2 of a 100
    // m2 unit.
    EXPECT_EQ(thickness_conversion_factor("m3", "100m2", with_thickness(50.0)), 0.2);
    // Two areas give no factor at all, not a factor of 1, so a caller must handle the empty
    // result.
    EXPECT_EQ(thickness_conversion_factor("m2", "100m2", with_thickness(50.0)), std::nullopt);
    EXPECT_EQ(thickness_conversion_factor("m2", "10m3", work_item("找平层")), std::nullopt);
    // A zero scale would be a divisor, so it yields no factor.
    EXPECT_EQ(thickness_conversion_factor("m2", "0m3", with_thickness(20.0)), std::nullopt);
}

TEST(ThicknessFactors, AdjustmentIncrements) {
    const Json main = {{"title", "找平层 厚度20mm"}};
    const Json adjustment = {{"title", "找平层 每增减5mm"}};
    // The factor counts steps from the quota's own thickness to the item's: (30 - 20) / 5 = 2.
    EXPECT_EQ(thickness_adjustment_factor(with_thickness(30.0), main, adjustment), 2.0);
    // A thinner layer gives a negative count, (15 - 20) / 5 = -1, which a caller must read as a
    // deduction.
    EXPECT_EQ(thickness_adjustment_factor(with_thickness(15.0), main, adjustment), -1.0);
    // (27 - 20) / 3 does not end, and the exact comparison holds because the factor is rounded to
    // six decimals.
    EXPECT_EQ(thickness_adjustment_factor(with_thickness(27.0), main, Json{{"title", "每增减3mm"}}), 2.333333);
    // From here on one input is missing each time: the main quota, the item's thickness, the main
    // title's thickness, and last a usable step, as 0 mm would be a divisor.
    EXPECT_EQ(thickness_adjustment_factor(with_thickness(30.0), Json(nullptr), adjustment), std::nullopt);
    EXPECT_EQ(thickness_adjustment_factor(work_item("找平层"), main, adjustment), std::nullopt);
    EXPECT_EQ(thickness_adjustment_factor(with_thickness(30.0), Json{{"title", "找平层"}}, adjustment), std::nullopt);
    EXPECT_EQ(thickness_adjustment_factor(with_thickness(30.0), main, Json{{"title", "每增减0mm"}}), std::nullopt);
}

TEST(TitleMeasurement, ReadsLengthsAfterALabel) {
    const std::string labels = "厚度|厚";
    // A sum of layers is read even though neither label stands in this title.
    EXPECT_EQ(title_measurement_mm("找平层 20+10mm", labels), 30.0);
    // The unit after the sum applies to both terms: (2 + 1.5) cm is 35 mm.
    EXPECT_EQ(title_measurement_mm("找平层 2 + 1.5 CM", labels), 35.0);
    EXPECT_EQ(title_measurement_mm("水泥砂浆找平层 厚度(14+6)mm", labels), 20.0);
    // The number stands before the label here, so it is not read.
    EXPECT_EQ(title_measurement_mm("40mm厚", labels), std::nullopt);
    EXPECT_EQ(title_measurement_mm("厚度2cm", labels), 20.0);
    EXPECT_EQ(title_measurement_mm("厚度 0.1 米", labels), 100.0);
    EXPECT_EQ(title_measurement_mm("厚度(mm) 20", labels), 20.0);  // unit before the number
    // Without a unit before or after it, the number is not taken for millimetres.
    EXPECT_EQ(title_measurement_mm("厚度 20", labels), std::nullopt);
    // At most 24 characters may stand between the label and the number.
    EXPECT_EQ(title_measurement_mm("厚度" + core::repeat("层", 24) + "20mm", labels), 20.0);
    // The limit counts characters, not bytes: 层 takes three bytes in UTF-8, so a byte count would
    // already have refused the 24 above.
    EXPECT_EQ(title_measurement_mm("厚度" + core::repeat("层", 25) + "20mm", labels), std::nullopt);
    EXPECT_EQ(title_measurement_mm("混凝土垫层", labels), std::nullopt);
}

TEST(TitleMeasurement, PlainNumbersAfterALabel) {
    EXPECT_EQ(title_numeric_value("电力电缆 截面(mm²) 35", "截面"), 35.0);
    // The bracket form fails at the sign; the plain form reads past it.
    EXPECT_EQ(title_numeric_value("截面（平方毫米）≤ 120", "截面"), 120.0);
    // Of a product such as 4×95 the first number is returned.
    EXPECT_EQ(title_numeric_value("规格(mm) 4×95", "规格"), 4.0);
    EXPECT_EQ(title_numeric_value("配电箱 电流 100A", "电流"), 100.0);
    EXPECT_EQ(title_numeric_value("配电箱", "电流"), std::nullopt);
}

TEST(ThicknessOfItems, WorkItemAndResultMaps) {
    EXPECT_EQ(thickness_mm(with_thickness(20.0)), 20.0);
    // A number written as text counts, and without a unit it is read as millimetres.
    EXPECT_EQ(thickness_mm(work_item("x", "", {attribute("thickness", "30")})), 30.0);
    EXPECT_EQ(thickness_mm(work_item("x", "", {attribute("thickness", "厚")})), std::nullopt);
    // Zero is treated as no thickness, which keeps it out of the factors that divide by it.
    EXPECT_EQ(thickness_mm(work_item("x", "", {attribute("thickness", 0.0)})), std::nullopt);
    EXPECT_EQ(thickness_mm(work_item("x")), std::nullopt);

    // The first entry is no map and must be skipped without ending the search. W1 lists layers
    // first, so the attribute has to be found by its key and not by its position.
    const Json result = core::parse_json(R"({"work_items": [
        "not a map",
        {"id": "W1", "attributes": [{"key": "layers", "value": 2}, {"key": "thickness", "value": 2, "unit": "CM"}]},
        {"id": "W2", "attributes": [{"key": "thickness", "value": 0.05, "unit": "米"}]},
        {"id": "W3", "attributes": [{"key": "thickness", "value": 40, "unit": null}]},
        {"id": "W4", "attributes": [{"key": "thickness", "value": "abc"}]},
        {"id": "W5", "attributes": [{"key": "thickness", "value": -3}]}]})");
    // Units are converted to millimetres whatever their case: 2 CM is 20, and 0.05 米 below is 50.
    // A null unit, as in W3, counts as millimetres.
    EXPECT_EQ(result_thickness_mm(result, "W1"), 20.0);
    EXPECT_EQ(result_thickness_mm(result, "W2"), 50.0);
    EXPECT_EQ(result_thickness_mm(result, "W3"), 40.0);
    EXPECT_EQ(result_thickness_mm(result, "W4"), std::nullopt);
    // A negative thickness is refused like an unreadable one.
    EXPECT_EQ(result_thickness_mm(result, "W5"), std::nullopt);
    EXPECT_EQ(result_thickness_mm(result, "W9"), std::nullopt);
    // A result that is no map gives nothing instead of throwing.
    EXPECT_EQ(result_thickness_mm(Json("no result"), "W1"), std::nullopt);
}

TEST(AttributeReaders, FormattedAttributes) {
    const WorkItem item =
        work_item("x", "",
                  {attribute("thickness", 200.0, "mm", "厚200mm"), attribute("layers", 2, "layer", "两层"),
                   attribute("depth", 1.5, "m"), attribute("distance", 5000.0, "m"), attribute("strength_grade", "c30"),
                   attribute("soil_type", "坚土", std::nullopt, " 三类土 "), attribute("diameter", "大", std::nullopt),
                   attribute("mortar_ratio", "1:3")});
    // Whole numbers lose their decimals (200.0 becomes 200mm), the unit layer is written 层, and
    // the grade is put in capitals. Metres stay metres, so 5000 is not turned into kilometres. For
    // soil_type the trimmed text 三类土 wins over the value 坚土, and a missing key gives an empty
    // text.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"thickness", "200mm"}, {"layers", "2层"},         {"depth", "1.5m"},
        {"distance", "5000m"},  {"strength_grade", "C30"}, {"soil_type", "三类土"},
        {"diameter", "大"},     {"mortar_ratio", "1:3"},   {"height", ""},
    };
    for (const auto& [key, text] : cases) EXPECT_EQ(formatted_attribute(item, key), text) << key;

    // Unlike the formatted texts, these are the raw values under their keys, without units.
    const Json values = attribute_values(item);
    EXPECT_EQ(values["thickness"], 200.0);
    EXPECT_EQ(values["layers"], 2);
}

TEST(AttributeReaders, MethodLabels) {
    const WorkItem item =
        work_item("x", "",
                  {attribute("method", "manual", std::nullopt, "人工"), attribute("commercial", "commercial"),
                   attribute("pump", "pump", std::nullopt, "泵送"), attribute("hot_melt", "hot_melt"),
                   attribute("method", "manual"), attribute("cast_in_place", "其他", std::nullopt, " 现场浇 ")});
    // The labels follow the order of the attributes. The bare hot_melt still gets its label 热熔法,
    // 现场浇 is trimmed and normalised to 现浇, the commercial attribute adds nothing, and the second
    // manual entry does not repeat 人工.
    EXPECT_EQ(method_values(item), (std::vector<std::string>{"人工", "泵送", "热熔法", "现浇"}));
    EXPECT_TRUE(method_values(work_item("x")).empty());
}

}  // namespace
}  // namespace yh::pipeline
