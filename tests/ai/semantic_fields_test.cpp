/*
 * Checks the field compilers that turn loose model readings and description text into fixed
 * concepts: discipline, action, object, material and typed attributes. Each takes a reading, the
 * description or both, and the cases pin down which source wins when they disagree. Input that
 * matches nothing must come back marked as unknown or unresolved, or be left out, and not be
 * forced into a near match. Most checks are tables of input and expected concept, while
 * comparisons against whole JSON objects also fail on an extra or missing key.
 */
#include "ai/semantic_fields.h"

#include <gtest/gtest.h>

#include <string>

namespace yh::ai {
namespace {

TEST(SemanticFields, AliasScanOrderIsLongestFirstThenTableOrder) {
    const auto& order = action_alias_scan_order();
    // Pins the table sizes, as the concept count at the end does: adding an alias or a concept
    // means updating these numbers.
    ASSERT_EQ(order.size(), 74u);
    // Length order matters because short aliases can occur inside longer ones. The full phrase has
    // to be tried before its parts.
    EXPECT_EQ(order.front().alias, "铺设防水卷材");
    EXPECT_EQ(order.front().action->concept_id, "membrane_lay");
    // Aliases of equal length keep table order: the curb ones, then the pipe ones.
    EXPECT_EQ(order[1].alias, "安砌路缘石");
    EXPECT_EQ(order[4].alias, "安装管道");
    // 栽 also occurs in 栽植, so a single character may match only after the longer aliases have
    // failed.
    EXPECT_EQ(order.back().alias, "栽");
    EXPECT_EQ(action_ontology().size(), 25u);
}

TEST(SemanticFields, DisciplineTable) {
    struct Case {
        const char* text;
        Json reading;
        const char* value;
        const char* reason;
    };
    // An allowed enum value from the reading normally beats the text: 屋面防水 stays municipal. 防水卷材
    // is the exception and forces building. Without a usable enum the text is mapped, and 乔木 wins
    // over 给水 when both occur. The last row shows that the enum may also arrive as an object with
    // a canonical key.
    const Case cases[] = {
        {"屋面防水", Json{{"discipline", "municipal"}}, "municipal", "AI supplied an allowed production enum"},
        {"地下室顶板", Json{{"discipline", "landscape"}}, "landscape", "AI supplied an allowed production enum"},
        {"防水卷材", Json{{"discipline", "municipal"}}, "building", "building waterproofing context override"},
        {"乔木 给水", Json::object(), "landscape", "deterministic domain/context mapping"},
        {"铝合金窗", Json::object(), "unknown", "no safe discipline mapping"},
        // Letter case counts for the enum, so the hint is only a term source.
        {"道路", Json{{"discipline", "Municipal"}}, "municipal", "deterministic domain/context mapping"},
        {"", Json{{"discipline_hint", Json{{"canonical", "installation"}}}}, "installation",
         "AI supplied an allowed production enum"},
    };
    for (const Case& c : cases) {
        const Json compiled = compile_discipline(c.text, c.reading);
        EXPECT_EQ(compiled["value"], c.value) << c.text;
        EXPECT_EQ(compiled["reason"], c.reason) << c.text;
        EXPECT_EQ(compiled["confidence"], std::string(c.value) == "unknown" ? "LOW" : "HIGH") << c.text;
    }
    // The hint 绿化 is no enum value, so it goes through the term mapping, where it outweighs 屋面
    // from the description. It is also returned unchanged.
    const Json hinted = compile_discipline("屋面", Json{{"domain_hint", "绿化"}});
    EXPECT_EQ(hinted["value"], "landscape");
    EXPECT_EQ(hinted["domain_hint"], "绿化");
}

TEST(SemanticFields, ActionRules) {
    struct Case {
        // Json rather than a string, since an action may arrive as plain text or as an object with
        // raw, canonical or action_meaning.
        Json raw;
        const char* input;
        const char* concept_id;
    };
    // In the second row the item says 安装, but 拆除 in the description makes it demolish. When the
    // description is empty, the item's own phrase is used. Text without a known verb can still
    // resolve through its object, as 侧石 and 苗木 do.
    const Case cases[] = {
        // The whole description decides before the item's own phrase.
        {"栽植", "移植乔木；栽植灌木", "transplant"},
        {"安装", "拆除旧管道，安装新管道", "demolish"},
        {"清理", "砍伐树木", "demolish"},
        {Json{{"raw", "铺贴"}}, "", "tile_lay"},
        {"", "顶板防水层施工", "membrane_lay"},
        {"做", "侧石", "curb_install"},
        {"", "电缆敷设", "pipe_install"},
        {"", "苗木", "new_plant"},
        {Json{{"action_meaning", "勾缝"}}, "", "joint_fill"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compile_action(c.raw, c.input)["concept_id"], c.concept_id) << c.input;
    }
    // The description is empty and the object comes in as the third argument. The result keeps the
    // wording 敷设 in raw, while the label is the concept's own and not the canonical 安装 that was
    // passed in.
    const Json known = compile_action(Json{{"raw", "敷设"}, {"canonical", "安装"}}, "", "管道");
    EXPECT_EQ(known, Json::parse(R"({"concept_id":"pipe_install","parent":"INSTALL","label":"安装管道",
                                      "raw":"敷设","source":"AI","confidence":"HIGH"})"));
    // An unresolved action has no parent key, and raw falls back to canonical because the reading
    // has no raw.
    const Json unknown = compile_action(Json{{"canonical", "检查"}}, "门窗检查");
    EXPECT_EQ(unknown, Json::parse(R"({"concept_id":"ACTION_UNKNOWN","label":"动作未确定","raw":"检查",
                                        "source":"AI","confidence":"LOW"})"));
}

TEST(SemanticFields, ObjectRefinements) {
    // The label is normalised to 弧梁, while raw keeps the wording of the input.
    EXPECT_EQ(compile_object("弧形梁"), Json::parse(R"({"family":"STRUCTURAL_MEMBER","label":"弧梁","raw":"弧形梁",
        "confidence":"HIGH","type":"BEAM","subtype":"CURVED_BEAM"})"));
    const Json pipe = compile_object("PPR给水管");
    EXPECT_EQ(pipe["family"], "PIPE");
    EXPECT_EQ(pipe["type"], "PLASTIC_PIPE");
    EXPECT_EQ(pipe["subtype"], "PPR");
    // Matching ignores letter case, but the subtype is written in capitals.
    EXPECT_EQ(compile_object("pvc排水管")["subtype"], "PVC");
    // The species name does not settle whether the plant is a shrub or a tree, so the class is
    // flagged. The word 灌木 in the later check settles it, and the flag disappears.
    const Json shrub = compile_object("紫薇");
    EXPECT_EQ(shrub["family"], "SHRUB_OR_TREE");
    EXPECT_EQ(shrub["species"], "紫薇");
    EXPECT_EQ(shrub["class_status"], "OBJECT_CLASS_UNRESOLVED");
    EXPECT_FALSE(compile_object("灌木 紫薇").contains("class_status"));
    const Json column = compile_object("构造柱");
    EXPECT_EQ(column["family"], "STRUCTURAL_MEMBER");
    EXPECT_EQ(column["type"], "COLUMN");
    // 侧石 decides the family; the stone named before it does not.
    EXPECT_EQ(compile_object("花岗岩侧石")["family"], "CURB");
    // Without a known class, label comes from object_meaning and raw from phrase, and the family
    // field itself carries the unresolved marker.
    EXPECT_EQ(compile_object(Json{{"object_meaning", "门"}, {"phrase", "防盗门"}}),
              Json::parse(R"({"family":"OBJECT_CLASS_UNRESOLVED","label":"门","raw":"防盗门","confidence":"LOW"})"));
}

TEST(SemanticFields, MaterialFamiliesAndRefinement) {
    // A strength grade is enough to recognise concrete without the word itself.
    EXPECT_EQ(compile_material("C30")["family"], "CONCRETE");
    EXPECT_EQ(compile_material("sbs")["family"], "WATERPROOF_MEMBRANE");
    const Json self_adhesive = compile_material("自粘卷材");
    EXPECT_EQ(self_adhesive["type"], "SELF_ADHESIVE_MEMBRANE");
    EXPECT_EQ(self_adhesive["label"], "自粘防水卷材");
    EXPECT_EQ(compile_material("不锈钢管")["family"], "METAL");
    EXPECT_EQ(compile_material("透水砖")["family"], "MATERIAL_FAMILY_UNRESOLVED");
    // The material is empty, so it is read from the second argument. That text contains 混凝土, yet
    // the block must not be classed as plain concrete.
    EXPECT_EQ(compile_material("", "蒸压加气混凝土砌块墙")["family"], "CONCRETE_PRODUCT");
}

// Wraps a list in the item shape that typed_attributes reads.
Json item_with(Json attributes) { return Json{{"attributes", std::move(attributes)}}; }

TEST(SemanticFields, TypedAttributesConvertMeasures) {
    // The attribute name may sit under name, key or field, and the value under value or canonical.
    // Units may be part of the value or stand apart: 3cm becomes 30 and 0.5 with m becomes 500,
    // both in millimetres.
    const Json attrs = typed_attributes("", item_with(Json::parse(R"([
        {"name": "厚度", "value": "3cm", "raw": "厚3cm"},
        {"key": "depth", "value": 0.5, "unit": "m"},
        {"field": "胸径", "canonical": "12", "inferred": true},
        {"name": "层数", "value": "两层"},
        {"raw": "层数二", "value": 2},
        {"name": "颜色", "value": ""},
        {"value": "无名"}
    ])")));
    // The source prefers the entry's raw text, 厚3cm, to its value, 3cm.
    EXPECT_EQ(attrs["thickness"], Json::parse(R"({"value":30.0,"unit":"mm","source":"厚3cm","type":"thickness",
                                                  "inferred":false})"));
    EXPECT_EQ(attrs["depth"]["value"], 500.0);
    EXPECT_EQ(attrs["diameter"]["value"], 12.0);
    EXPECT_EQ(attrs["diameter"]["inferred"], true);
    // A named count keeps its text; an unnamed one is named from its raw text.
    EXPECT_EQ(attrs["layer_count"], Json::parse(R"({"value":2,"unit":null,"source":"层数二","type":"layer_count",
                                                    "inferred":false})"));
    EXPECT_FALSE(attrs.contains("颜色"));
    // Seven entries leave four attributes: both counts share layer_count and the later one stands,
    // while the empty colour and the value without a name are dropped.
    EXPECT_EQ(attrs.size(), 4u);
}

TEST(SemanticFields, TypedAttributesFromTheWholeDescription) {
    const Json four = typed_attributes("4厚 SBS 一层 7公分 裸根", Json::object());
    EXPECT_EQ(four["thickness"]["value"], 4.0);
    EXPECT_EQ(four["thickness"]["source"], "4厚");
    EXPECT_EQ(four["layer_count"]["value"], 1);
    EXPECT_EQ(four["layer_count"]["unit"], "layer");
    // 7公分 is 70 millimetres but names no dimension, so it is stored as a plain size, and size_type
    // records that its meaning is open.
    EXPECT_EQ(four["size"]["value"], 70.0);
    EXPECT_EQ(four["size_type"], Json::parse(R"({"value":"unresolved","unit":null,"source":"尺寸口径未明确",
                                                 "type":"size_type","inferred":false})"));
    EXPECT_EQ(four["root_type"]["value"], "bare_root");

    // A thickness of the item itself is not replaced by the text rule.
    const Json own = typed_attributes("4厚", item_with(Json::parse(R"([{"name": "厚度", "value": "20mm"}])")));
    EXPECT_EQ(own["thickness"]["value"], 20.0);
    // Dimensions the normalisation reads come first, in millimetres.
    const Json dims = typed_attributes("DN100 钢管", Json::object());
    ASSERT_TRUE(dims.contains("diameter"));
    EXPECT_EQ(dims["diameter"]["value"], 100.0);
}

TEST(SemanticFields, NumberBeyondADoubleStaysText) {
    // 400 nines is close to 1e400, beyond the largest double of about 1.8e308.
    const std::string huge(400, '9');
    const Json attrs = typed_attributes("", item_with(Json::array({Json{{"name", "厚度"}, {"value", huge + "mm"}}})));
    EXPECT_EQ(attrs["thickness"]["value"], huge + "mm");
    // The null unit tells readers that the value is unconverted text and not millimetres.
    EXPECT_TRUE(attrs["thickness"]["unit"].is_null());
    // The description-wide thickness rule skips such a number as well.
    EXPECT_FALSE(typed_attributes("厚度" + huge + "mm", Json::object()).contains("thickness"));
}

}  // namespace
}  // namespace yh::ai
