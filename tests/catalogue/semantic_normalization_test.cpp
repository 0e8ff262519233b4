/*
 * Checks how a free-form Chinese work description becomes structured search input. Symbols and
 * unit words are brought to one spelling, sizes are read into named dimensions, and
 * normalize_pre_retrieval returns the action, object and material together with a canonical query,
 * rewrites and the evidence for each match. Three tests walk tables of input and expected output;
 * the other two check the map form and that noisy or malformed text throws nothing. The tests
 * share no state, so their order does not matter.
 */
#include "catalogue/semantic_normalization.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yh::catalogue {
namespace {

using Strings = std::vector<std::string>;

TEST(NormalizeSymbolsAndUnits, UnifiesSignsAndFreeStandingUnitWords) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // The rows fix when a rewrite applies. A multiplication sign takes the spaces around it away,
    // and 乘以 has to be consumed as a whole, or "2 乘以 3" would become "2×以3". The letter x is
    // replaced even without digits beside it, hence "BO×". 毫米 changes only when it stands alone:
    // "20 毫米" becomes "20 mm", while "20毫米" and "毫米厚" stay. 公分 is replaced even when attached to
    // its number.
    const std::vector<Case> cases = {
        {"", ""},
        {" \u3000 ", ""},
        {"  600x300X30 ", "600×300×30"},
        {"600 ＊ 300 * 30", "600×300×30"},
        {"2 乘以 3", "2×3"},
        {"2乘3", "2×3"},
        {"BOX", "BO×"},
        {"20毫米", "20毫米"},
        {"20 毫米", "20 mm"},
        {"3 厘米 厚", "3 cm 厚"},
        {"毫米厚", "毫米厚"},
        {"10公分", "10cm"},
        {"a \t\n b", "a b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_symbols_and_units(c.input), c.expected) << c.input;
    }
}

// {name, value, source, unit} per dimension, in order.
Json dims(std::initializer_list<std::tuple<const char*, double, const char*, const char*>> rows) {
    // Starts as an object, not null, so that a call without rows equals Json::object().
    Json d = Json::object();
    for (const auto& [name, value, source, unit] : rows) {
        // The key stays value_mm whatever the unit is: a cross section of 95 mm2 and a count of 4
        // cores are stored under it as well.
        d[name] = {{"value_mm", value}, {"source", source}, {"unit", unit}};
    }
    return d;
}

TEST(ParseDimensions, ReadsSizesInMillimetres) {
    struct Case {
        std::string input;
        Json expected;
    };
    // A bare size counts as millimetres, but beside a size with a unit it takes that unit. In
    // "2mx3" the 3 is read as 3 m, giving 3000, and in "600x300x3cm" the lengths become 6000 and
    // 3000 while 3 cm gives 30. The source text is the normalized spelling, so it holds × even
    // where the input had x. A depth followed by a comma, as in "5cm，沥青面层", yields no dimension at
    // all.
    const std::vector<Case> cases = {
        {"人行道铺设花岗岩板 600x300x30", dims({{"length", 600, "600×300×30", "mm"},
                                                {"width", 300, "600×300×30", "mm"},
                                                {"thickness", 30, "600×300×30", "mm"}})},
        // Three sizes: nothing else is read.
        {"600x300x3cm DN100", dims({{"length", 6000, "600×300×3cm", "mm"},
                                    {"width", 3000, "600×300×3cm", "mm"},
                                    {"thickness", 30, "600×300×3cm", "mm"}})},
        {"20x30", dims({{"length", 20, "20×30", "mm"}, {"width", 30, "20×30", "mm"}})},
        {"2mx3", dims({{"length", 2000, "2m×3", "mm"}, {"width", 3000, "2m×3", "mm"}})},
        {"20 x 30CM", dims({{"length", 200, "20×30CM", "mm"}, {"width", 300, "20×30CM", "mm"}})},
        {"0.6米见方", dims({{"length", 600, "0.6米见方", "mm"}, {"width", 600, "0.6米见方", "mm"}})},
        {"200mm厚 C30", dims({{"thickness", 200, "200mm厚", "mm"}})},
        {"板厚120", dims({{"thickness", 120, "板厚120", "mm"}})},
        {"铺20cm会透水的沥青", dims({{"thickness", 200, "20cm", "mm"}})},
        {"5cm，沥青面层", Json::object()},
        {"H=150", dims({{"thickness", 150, "H=150", "mm"}})},
        {"DN25 钢管", dims({{"diameter", 25, "DN25", "mm"}})},
        {"移栽乔木 土球直径80cm", dims({{"diameter", 800, "土球直径80cm", "mm"}})},
        {"Φ12", dims({{"diameter", 12, "Φ12", "mm"}})},
        {"de110", dims({{"diameter", 110, "de110", "mm"}})},
        {"雨水口升高20cm", dims({{"height", 200, "升高20cm", "mm"}})},
        {"YJV-4x95",
         dims({{"length", 4, "4×95", "mm"}, {"width", 95, "4×95", "mm"}, {"cross_section", 95, "YJV-4×95", "mm2"}})},
        {"截面积95mm²", dims({{"cross_section", 95, "截面积95mm²", "mm2"}})},
        {"95平方 电力电缆", dims({{"cross_section", 95, "95平方", "mm2"}})},
        {"KVV4C", dims({{"cores", 4, "KVV4C", "core"}})},
        {"4芯控制电缆", dims({{"cores", 4, "4芯", "core"}})},
        {"", Json::object()},
        {"没有尺寸", Json::object()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dimensions_to_dict(parse_dimensions(c.input)), c.expected) << c.input;
    }
}

// The evidence list as "field:alias:canonical" entries.
Strings evidence_of(const SemanticNormalization& s) {
    // Keeps the order of the evidence list, so a comparison also checks that order. Source path
    // and pages are left out here; the map form test covers them.
    Strings out;
    for (const auto& e : s.ontology_evidence) out.push_back(e.field + ":" + e.matched_alias + ":" + e.canonical);
    return out;
}

TEST(NormalizePreRetrieval, ConceptsCanonicalQueryAndRewrites) {
    struct Case {
        std::string input;
        std::string action, object, material;
        // Built as object, material, action and then the dimensions, whatever order the input
        // uses: 移栽乔木 gives "乔木 移栽". When no concept is recognised it is the normalized text
        // instead, so "20 毫米" gives "20 mm".
        std::string canonical;
        Strings rewrites;
        // Holds only what was matched in the text. An implied action is missing here: 吸顶灯 alone
        // yields the action 安装 but just the object entry, while 装吸顶灯 has both.
        Strings evidence;
    };
    // Different aliases must meet in one canonical name, as 移栽 and 移植 do. The alias reported is
    // the table's own spelling, so the input "yjv" appears in the evidence as "YJV".
    const std::vector<Case> cases = {
        {"人行道铺设花岗岩板 600x300x30",
         "铺装",
         "人行道",
         "花岗岩板",
         "人行道 花岗岩板 铺装 length 600mm width 300mm thickness 30mm",
         {"人行道 花岗岩板 铺装", "人行道 块料 铺设", "天然石材 人行道 铺装", "石材路面"},
         {"action:铺设:铺装", "object:人行道:人行道", "material:花岗岩板:花岗岩板"}},
        // A rewrite equal to the canonical query is dropped.
        {"人行道铺设花岗岩板",
         "铺装",
         "人行道",
         "花岗岩板",
         "人行道 花岗岩板 铺装",
         {"人行道 块料 铺设", "天然石材 人行道 铺装", "石材路面"},
         {"action:铺设:铺装", "object:人行道:人行道", "material:花岗岩板:花岗岩板"}},
        {"人行道铺透水砖",
         "铺装",
         "人行道",
         "透水砖",
         "人行道 透水砖 铺装",
         {"人行道 块料 铺设", "人行道 透水砖路面", "预制混凝土砖路面 透水砖", "混凝土彩色步砖 60mm 人行道"},
         {"action:铺:铺装", "object:人行道:人行道", "material:透水砖:透水砖"}},
        {"花岗石",
         "",
         "",
         "花岗岩板",
         "花岗岩板",
         {"园路面层", "硬质地面面层", "块料面层", "人行道块料铺设", "石材零星项目"},
         {"material:花岗石:花岗岩板"}},
        // An object with a material implies paving, without evidence of its own.
        {"透水沥青路面 OCFG-13",
         "铺装",
         "道路面层",
         "透水沥青混凝土",
         "道路面层 透水沥青混凝土 铺装",
         {},
         {"object:透水沥青路面:道路面层", "material:透水沥青:透水沥青混凝土"}},
        {"移栽乔木 土球直径80cm",
         "移栽",
         "乔木",
         "",
         "乔木 移栽 diameter 800mm",
         {"起挖乔木 土球直径800mm", "栽植乔木 土球直径800mm", "乔木运输 土球直径800mm"},
         {"action:移栽:移栽", "object:乔木:乔木"}},
        {"移植乔木",
         "移栽",
         "乔木",
         "",
         "乔木 移栽",
         {"起挖乔木", "栽植乔木", "乔木运输"},
         {"action:移植:移栽", "object:乔木:乔木"}},
        {"种树", "栽植", "乔木", "", "乔木 栽植", {}, {"action:种:栽植", "object:树:乔木"}},
        {"吸顶灯", "安装", "吸顶灯", "", "吸顶灯 安装", {}, {"object:吸顶灯:吸顶灯"}},
        {"装吸顶灯", "安装", "吸顶灯", "", "吸顶灯 安装", {}, {"action:装:安装", "object:吸顶灯:吸顶灯"}},
        // Aliases compare in lower case with white space removed.
        {"yjv 电缆 直 埋", "敷设", "电力电缆", "", "电力电缆 敷设", {}, {"action:直埋:敷设", "object:YJV:电力电缆"}},
        {"YJV-4x95",
         "",
         "电力电缆",
         "",
         "电力电缆 length 4mm width 95mm cross_section 95mm2",
         {},
         {"object:YJV:电力电缆"}},
        {"KVV4C", "", "控制电缆", "", "控制电缆 cores 4core", {}, {"object:KVV:控制电缆"}},
        // Height never enters the canonical query.
        {"雨水口升高20cm", "", "雨水口", "", "雨水口", {}, {"object:雨水口:雨水口"}},
        {"  随便 写点 什么  ", "", "", "", "随便 写点 什么", {}, {}},
        {"20 毫米", "", "", "", "20 mm", {}, {}},
        {"", "", "", "", "", {}, {}},
    };
    for (const auto& c : cases) {
        // One call fills every field compared below, so a wrong concept usually fails the
        // canonical query of the same row too.
        const SemanticNormalization s = normalize_pre_retrieval(c.input);
        EXPECT_EQ(s.action, c.action) << c.input;
        EXPECT_EQ(s.object, c.object) << c.input;
        EXPECT_EQ(s.material, c.material) << c.input;
        EXPECT_EQ(s.canonical_query, c.canonical) << c.input;
        EXPECT_EQ(s.semantic_rewrites, c.rewrites) << c.input;
        EXPECT_EQ(evidence_of(s), c.evidence) << c.input;
    }
}

TEST(NormalizePreRetrieval, MapFormCarriesEvidenceAndDimensions) {
    Json d = normalize_pre_retrieval("  人行道铺设花岗岩板 600x300x30 ").to_dict();
    Strings keys;
    for (const auto& [key, value] : d.items()) keys.push_back(key);
    // The names are not in alphabetical order, so this holds only if the map keeps the order in
    // which its keys were added. Adding or moving a key in to_dict means changing this list.
    EXPECT_EQ(keys, (Strings{"original_query", "normalized_text", "canonical_query", "semantic_rewrites", "action",
                             "object", "material", "dimensions", "ontology_evidence"}));
    // The original query is trimmed but otherwise untouched: it still has x where the normalized
    // text below has ×.
    EXPECT_EQ(d["original_query"], "人行道铺设花岗岩板 600x300x30");
    EXPECT_EQ(d["normalized_text"], "人行道铺设花岗岩板 600×300×30");
    // Whole sizes such as 600 must still be stored as floating point, which a comparison by value
    // alone might not show.
    EXPECT_TRUE(d["dimensions"]["length"]["value_mm"].is_number_float());
    const Json expected_first = {
        {"field", "action"},
        {"matched_alias", "铺设"},
        {"canonical", "铺装"},
        {"evidence", "衡岚省市政工程消耗量定额（2025）道路工程，人行道章节工作内容使用安砌/铺装语义"},
        {"source_path",
         "衡岚2025\\市政4本11册\\衡岚省市政工程消耗量定额 第一册 通用工程 第二册 道路工程 第三册 桥涵工程 第四册 "
         "隧道工程.pdf"},
        {"source_pages", {211, 214}},
    };
    // Entry 0 belongs to the action and entry 1 to the object, so the indices depend on the order
    // in which the concepts are collected.
    EXPECT_EQ(d["ontology_evidence"][0], expected_first);
    EXPECT_EQ(d["ontology_evidence"][1]["source_path"], "清单\\GBT50857-2024市政工程工程量计算标准（可检索版）.pdf");
    EXPECT_EQ(d["ontology_evidence"][1]["source_pages"], Json({20}));
}

TEST(NormalizePreRetrieval, NoiseNeverThrows) {
    std::string noise;
    const Strings pieces = {"，", "x", "×", "乘", "毫米", " ", "DN", "=", "9", ".", "厚", "YJV", "芯", "方", "Φ", "铺"};
    // The pick is fixed, so a failure can be repeated. With 16 pieces, 31 steps forward equal one
    // step back, and i / 3 cancels that step on every third turn: the indices run 0, 15, 14, 14,
    // 13, 12, 12. The size is counted in bytes, and since no piece is empty the loop ends.
    for (std::size_t i = 0; noise.size() < 1500; ++i) noise += pieces[(i * 31 + i / 3) % pieces.size()];
    EXPECT_NO_THROW(normalize_pre_retrieval(noise).to_dict());
    // The byte FF never occurs in UTF-8, and C3 opens a two-byte character whose second byte is
    // absent. Both must pass through normalization and the map form without an exception.
    EXPECT_NO_THROW(normalize_pre_retrieval("\xff 人行道\xc3").to_dict());
}

}  // namespace
}  // namespace yh::catalogue
