/*
 * Pins the path from a pasted description to a condition score. Shorthand is rewritten into trade
 * wording, facts are parsed into a map of ten fixed keys, and a candidate's title and condition
 * text are scored against those facts. The stages are driven by tables of input and expected
 * output. Ranking cases build their facts with the real parser, so a change in parsing can move
 * scores as well. Noise and malformed candidates check that normalising, parsing and ranking do
 * not throw.
 */
#include "catalogue/query_conditions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/text.h"

namespace yh::catalogue {
namespace {

using Strings = std::vector<std::string>;

// Noise a user might paste: punctuation, Latin, digits and CJK mixed, 500 characters.
std::string noise_500() {
    // Kept as UTF-32 so that an index picks a whole character; picking bytes from UTF-8 would cut
    // the CJK ones apart.
    const std::u32string pieces =
        U"，。；：！？（）【】《》、,.;:!?()[]<>=+-*/%#@&^~|\\\"' abcXYZ0123456789０１２３沟槽深度米厚cmmm≤<：";
    std::u32string out;
    // The order looks random but is the same in each run. 7919 is prime and larger than the number
    // of pieces, so the index visits each piece once before it repeats, and 500 characters are
    // enough to use them all.
    for (std::size_t i = 0; out.size() < 500; ++i) out.push_back(pieces[(i * 7919) % pieces.size()]);
    return core::from_u32(out);
}

// Two kinds of change are mixed here: words replaced where they stand, such as 屋顶 to 屋面, and trade
// phrases added at the end, such as 乔木 after 香樟. The added phrase is left out when the text
// already names the thing, as in 桂花灌木.
TEST(NormalizeTradeDescription, RewritesShorthandIntoTradeWording) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // Ideographic spaces collapse like ASCII ones, while full-width digits are kept: １０ 公分 becomes
    // 厚度１０cm. 水稳基层 20cm gains 厚度 but 水稳层 20cm does not, so the wording before a size decides, not
    // the size alone.
    const std::vector<Case> cases = {
        {"", ""},
        {" \t\u3000 ", ""},
        {"  屋顶   防水  ", "屋面 防水"},
        {"水稳碎石基层", "水泥稳定碎石基层"},
        {"水稳层 20cm", "水泥稳定碎石层 20cm"},
        {"水稳基层 20cm", "水泥稳定碎石基层 厚度20cm"},
        {"垫层 10公分", "垫层 厚度10cm"},
        {"垫层\u3000１０ 公分", "垫层 厚度１０cm"},
        {"穿线管埋在墙里", "穿线管墙内暗配"},
        {"电线管墙里暗埋", "电气配管墙内暗配"},
        {"种一株香樟", "栽植一棵香樟 乔木"},
        {"种一棵桂花灌木", "栽植一棵桂花灌木"},
        {"浇一层混凝土", "浇筑一层混凝土"},
        {"浇筑一层混凝土", "浇筑一层混凝土"},
        // Concrete roads get the pavement phrase; asphalt and existing wording do not.
        {"小区内修一条混凝土路", "小区内修一条混凝土路 水泥混凝土路面"},
        {"小区道路 c30", "小区道路 c30 水泥混凝土路面"},
        {"小区道路 C30 沥青", "小区道路 C30 沥青"},
        {"小区道路 铺砖", "小区道路 铺砖"},
        {"做一段路，厚度20cm，C25", "做一段路，厚度20cm，C25 水泥混凝土路面"},
        // A 路 opening a road's edge or fitting writes that thing, not a road.
        {"园路边上铺混凝土预制路牙", "园路边上铺混凝土预制路牙"},
        {"混凝土路缘石安砌", "混凝土路缘石安砌"},
        {"修路灯基础 C20混凝土", "修路灯基础 C20混凝土"},
        // Conduit sizes: "20的jdg" is JDG20; JDG at a word start gets its trade name.
        {"穿20的JDG管", "穿JDG20管"},
        {"JDG20电气配管", "JDG20 紧定式钢导管电气配管"},
        {"20 的 jdg", "JDG20 紧定式钢导管"},
        {"kbg 25 电线管", "KBG25 扣压式钢导管 电气配管"},
        {"穿25的pvc管", "穿PVC25管"},
        {"基础下面浇混凝土", "基础下面浇混凝土 基础垫层"},
        {"基础下面混凝土垫层", "基础下面混凝土垫层"},
        {"现浇柱 C30", "现浇柱 C30 钢筋混凝土柱"},
        {"现浇钢筋混凝土柱", "现浇钢筋混凝土柱"},
        // A bare size on a layer becomes its thickness: only the first, never after letters.
        {"防水 3mm", "防水 厚度3mm"},
        {"保温 50 毫米 挤塑板", "保温 厚度50毫米 挤塑板"},
        {"垫层 100mm 200mm", "垫层 厚度100mm 200mm"},
        {"防水 SBS3mm", "防水 SBS3mm"},
        {"防水 厚 3mm", "防水 厚 3mm"},
        {"防水 3mmx", "防水 3mmx"},
        {"墙面 20mm", "墙面 20mm"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after one fails, and the streamed
    // input names the row.
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_trade_description(c.input), c.expected) << c.input;
    }
}

// The respelling is a text to compare names in: it rewrites in place and
// appends nothing, so a title keeps its own words and ends where it ends.
TEST(RespellTradeDescription, RewritesInPlaceAndAppendsNothing) {
    // 现浇柱 C30, 小区道路 c30 and 种一株香樟 gain a closing phrase under normalize_trade_description but none
    // here. 厚度 and 紧定式钢导管 still appear, since they are written at the place of the size and the
    // conduit code.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"现浇混凝土花架柱、梁", "现浇混凝土花架柱、梁"},
        {"现浇柱 C30", "现浇柱 C30"},
        {"种一株香樟", "栽植一棵香樟"},
        {"小区道路 c30", "小区道路 c30"},
        {"基础下面浇混凝土", "基础下面浇混凝土"},
        {"屋顶防水 3mm", "屋面防水 厚度3mm"},
        {"20 的 jdg", "JDG20 紧定式钢导管"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(respell_trade_description(input), expected) << input;
}

TEST(NormalizeTradeDescription, NoiseNeverThrows) {
    const std::string noise = noise_500();
    EXPECT_NO_THROW(normalize_trade_description(noise));
    // The bytes 0xFF and 0xFE cannot occur in valid UTF-8, so this input checks that undecodable
    // text is tolerated.
    EXPECT_NO_THROW(normalize_trade_description("\xff\xfe 垫层 10公分"));
    // The rewrite must still reach wording that follows 500 characters of noise. A search is used
    // because the result for the noise itself is not pinned.
    EXPECT_NE(normalize_trade_description(noise + " 垫层 10公分").find("垫层 厚度10cm"), std::string::npos);
}

// The full map of conditions: every key absent except those given.
Json conditions(const Json& given) {
    // Starting from a default QueryConditions gives the full set of null keys. A misspelt key in a
    // case would be added as an eleventh one and make the comparison fail, so it cannot pass
    // unnoticed.
    Json all = QueryConditions{}.to_dict();
    for (const auto& [key, value] : given.items()) all[key] = value;
    return all;
}

// Comparing the collected keys as a vector checks their number and their order together. It also
// needs Json to keep insertion order, since sorted keys would begin with cement_content_percent.
TEST(ParseQueryConditions, MapHasTheTenKeysInOrderWithNulls) {
    const Json d = QueryConditions{}.to_dict();
    const Strings keys = {"object_type", "soil_type",      "depth_m",
                          "distance_m",  "method",         "thickness_mm",
                          "diameter_mm", "strength_grade", "cement_content_percent",
                          "mortar_ratio"};
    Strings actual;
    for (const auto& [key, value] : d.items()) {
        actual.push_back(key);
        EXPECT_TRUE(value.is_null()) << key;
    }
    EXPECT_EQ(actual, keys);
    // A whole number must still come out as a floating-point value, 2.0 rather than 2, so that the
    // type of the field does not depend on the input.
    EXPECT_TRUE(parse_query_conditions("深度2m").to_dict()["depth_m"].is_number_float());
}

// Values come out in the unit their key names: 1200mm gives depth_m 1.2, 5 KM gives distance_m
// 5000 and 80cm gives diameter_mm 800. Where both methods appear, as in 挖掘机 人工配合, the manual one
// is taken.
TEST(ParseQueryConditions, ReadsEachConditionAndItsBoundary) {
    struct Case {
        std::string input;
        Json expected;
    };
    // Neighbouring characters decide whether a number counts, so 深度2mx, ADN100 and C3000 give
    // nothing. A ratio is read whole, 21.5:3 and not 1.5:3, and loses trailing zeros, so 1：2.50
    // becomes 1:2.5.
    const std::vector<Case> cases = {
        {"挖沟槽 三类土 深度2.5m 人工",
         {{"object_type", "沟槽"}, {"soil_type", "坚土"}, {"depth_m", 2.5}, {"method", "人工"}}},
        // Object terms in table order; soil classes from the hardest down.
        {"基坑 沟槽", {{"object_type", "沟槽"}}},
        {"砂砾坚土 基坑 挖深3米", {{"object_type", "基坑"}, {"soil_type", "砂砾坚土"}, {"depth_m", 3.0}}},
        {"ⅳ类土 平整场地", {{"object_type", "平整场地"}, {"soil_type", "砂砾坚土"}}},
        {"Ⅲ类土", {{"soil_type", "坚土"}}},
        {"一二类土 管沟", {{"object_type", "管沟"}, {"soil_type", "普通土"}}},
        // Labelled lengths: blanks, "为"/"约为", ASCII and full-width colons, "=", any unit case.
        {"开挖深度 约为 1.5 M", {{"depth_m", 1.5}}},
        {"槽深：1200mm", {{"depth_m", 1.2}}},
        {"深度２.５m", {{"depth_m", 2.5}}},
        {"人工挖沟槽 坚土 深2.5m",
         {{"object_type", "沟槽"}, {"soil_type", "坚土"}, {"depth_m", 2.5}, {"method", "人工"}}},
        {"深度2mx", {}},
        {"弃土运距：800米", {{"distance_m", 800.0}}},
        {"运距 = 5 KM 自卸车", {{"distance_m", 5000.0}, {"method", "机械"}}},
        {"挖掘机 人工配合", {{"method", "人工"}}},
        // Thickness: labelled, then "100厚" and "20cm厚".
        {"垫层 10公分", {{"thickness_mm", 100.0}}},
        {"板厚 120mm", {{"thickness_mm", 120.0}}},
        {"100厚 C20 细石混凝土", {{"thickness_mm", 100.0}, {"strength_grade", "C20"}}},
        {"20cm厚", {{"thickness_mm", 200.0}}},
        {"0.2米厚", {{"thickness_mm", 200.0}}},
        // Diameter: labelled, DN, then a conduit size.
        {"土球直径80cm", {{"diameter_mm", 800.0}}},
        {"DN100 镀锌钢管", {{"diameter_mm", 100.0}}},
        {"dn25", {{"diameter_mm", 25.0}}},
        {"ADN100", {}},
        {"穿20的JDG管", {{"diameter_mm", 20.0}}},
        {"SC20", {{"diameter_mm", 20.0}}},
        // A labelled diameter without its unit is in millimetres; φ, Φ and
        // d before a number name a diameter too.
        {"钢筋直径22", {{"diameter_mm", 22.0}}},
        {"φ10钢筋", {{"diameter_mm", 10.0}}},
        {"Φ25", {{"diameter_mm", 25.0}}},
        {"HDPE管d110", {{"diameter_mm", 110.0}}},
        {"卷材δ=1.2mm", {{"thickness_mm", 1.2}}},
        // Grades: upper-cased, no Latin letter before, no digit after.
        {"M7.5砂浆", {{"strength_grade", "M7.5"}}},
        {"M2.5混合砂浆", {{"strength_grade", "M2.5"}}},
        {"c 25 混凝土", {{"strength_grade", "C25"}}},
        {"HRB400钢筋", {{"strength_grade", "HRB400"}}},
        {"C3000", {}},
        {"ABC30", {}},
        // Cement content.
        {"5%水泥稳定碎石", {{"cement_content_percent", 5.0}}},
        {"水泥含量 5.5 %", {{"cement_content_percent", 5.5}}},
        {"灰剂量6%", {{"cement_content_percent", 6.0}}},
        // Mortar ratio: before "砂浆" within eight characters, or at the end.
        {"1:3水泥砂浆", {{"mortar_ratio", "1:3"}}},
        {"1：2.50 水泥砂浆 找平", {{"mortar_ratio", "1:2.5"}}},
        {"配合比 1.0:3", {{"mortar_ratio", "1:3"}}},
        {"1:3一二三四五六七八砂浆", {{"mortar_ratio", "1:3"}}},
        {"1:3一二三四五六七八九砂浆", {}},
        {"1:3，砂浆", {}},
        {"1:3 抹灰", {}},
        {"21.5:3砂浆", {{"mortar_ratio", "21.5:3"}}},
        // Nothing to read.
        {"", {}},
        {"   ", {}},
        {"？？！！@@##……", {}},
    };
    for (const auto& c : cases) {
        // The whole map is compared, so a row also fails when a condition it does not list is read
        // by mistake.
        EXPECT_EQ(parse_query_conditions(c.input).to_dict(), conditions(c.expected)) << c.input;
    }
}

TEST(ParseQueryConditions, FactsSurviveSurroundingNoise) {
    const std::string noise = noise_500();
    EXPECT_NO_THROW(parse_query_conditions(noise));
    // The facts follow unrelated words and a hundred blanks, and the depth has blanks around its
    // number, so neither position nor spacing may hide them.
    Json d = parse_query_conditions("随便写写" + std::string(100, ' ') + "挖沟槽，深度 2 m，人工").to_dict();
    EXPECT_EQ(d["object_type"], "沟槽");
    EXPECT_EQ(d["depth_m"], 2.0);
    EXPECT_EQ(d["method"], "人工");
}

// Expected scores are often written as sums, one term for each factor that applies, so a changed
// weight can be traced to its factor. An empty condition_text means the candidate has no such key
// at all.
struct RankCase {
    std::string description;
    std::string title;
    std::string condition_text;
    double score;
    Strings reasons;
    Strings missing;
    Strings conflicts;
};

void expect_ranks(const std::vector<RankCase>& cases) {
    for (const auto& c : cases) {
        Json candidate = {{"title", c.title}};
        if (!c.condition_text.empty()) candidate["condition_text"] = c.condition_text;
        // The binding goes by the order of the result's members, not by their names. Reordering
        // them would put the wrong lists under these names.
        const auto [score, reasons, missing, conflicts] =
            rank_conditions(candidate, parse_query_conditions(c.description));
        const std::string where = c.description + " | " + c.title;
        EXPECT_DOUBLE_EQ(score, c.score) << where;
        EXPECT_EQ(reasons, c.reasons) << where;
        EXPECT_EQ(missing, c.missing) << where;
        EXPECT_EQ(conflicts, c.conflicts) << where;
    }
}

TEST(RankConditions, ObjectSoilDepthAndMethod) {
    // The first row's 105 is 28 for the object, 26 for the soil, 33 for the depth and 18 for the
    // method. The depth part fits 26 plus 8 less 2 per metre of slack, with that extra stopping at
    // 0: 3m in ≤3m gives 34, 2.5m gives 33 and 1m in ≤6m gives 26. Soil is not symmetric: a 普通土
    // title against a 砂砾坚土 request neither gains nor loses.
    expect_ranks({
        {"挖沟槽 三类土 深度2.5m 人工",
         "人工挖沟槽 坚土 槽深≤3m",
         "",
         105,
         {"作业对象命中“沟槽”", "土类命中“坚土”（三类土映射）", "深度 2.5m 落在≤3m分档", "施工方法命中“人工”"},
         {},
         {}},
        {"挖沟槽 深度3.5m",
         "人工挖沟槽 槽深≤3m",
         "",
         28 - 55,
         {"作业对象命中“沟槽”"},
         {},
         {"深度 3.5m 超过子目≤3m分档"}},
        {"挖沟槽 深度3m", "人工挖沟槽 槽深 <3米", "", 28 + 34, {"作业对象命中“沟槽”", "深度 3m 落在≤3m分档"}, {}, {}},
        {"挖沟槽 深度1m", "挖沟槽 深≤6m", "", 28 + 26, {"作业对象命中“沟槽”", "深度 1m 落在≤6m分档"}, {}, {}},
        {"挖沟槽", "人工挖沟槽 坚土 槽深≤3m", "", 28, {"作业对象命中“沟槽”"}, {"未说明土类别", "未说明开挖深度"}, {}},
        {"挖基坑", "人工挖沟槽 普通土", "", -45, {}, {"未说明土类别"}, {"作业对象为“沟槽”，与“基坑”不一致"}},
        {"挖基坑", "挖土方", "基坑", 28, {"作业对象命中“基坑”"}, {}, {}},
        {"沟槽 三类土",
         "挖沟槽 普通土",
         "",
         28 - 42,
         {"作业对象命中“沟槽”"},
         {},
         {"子目为普通土，用户条件为三类土/坚土"}},
        {"沟槽 普通土",
         "挖沟槽 砂砾坚土",
         "",
         28 - 42,
         {"作业对象命中“沟槽”"},
         {},
         {"子目为砂砾坚土，用户条件为普通土"}},
        {"沟槽 普通土", "挖沟槽 坚土", "", 28 - 42, {"作业对象命中“沟槽”"}, {}, {"子目为坚土，用户条件为普通土"}},
        {"沟槽 砂砾坚土", "挖沟槽 普通土", "", 28, {"作业对象命中“沟槽”"}, {}, {}},
        {"机械挖沟槽", "人工挖沟槽", "", 28 - 30, {"作业对象命中“沟槽”"}, {}, {"子目为人工施工，用户指定机械"}},
        {"人工挖沟槽", "挖掘机挖沟槽", "", 28 - 30, {"作业对象命中“沟槽”"}, {}, {"子目为机械施工，用户指定人工"}},
        {"推土机推土", "机械推土", "", 18, {"施工方法命中“机械”"}, {}, {}},
    });
}

TEST(RankConditions, DistanceAndThickness) {
    // A distance within the limit earns 24 and one beyond it costs 46, unless the title has an 增运
    // part, which earns 14 instead. An exact thickness earns 24; otherwise the points shrink with
    // the gap: 50 mm off gives 4, 65 gives 1 and 200 gives 0. A near miss is listed as a reason to
    // check, not as a conflict.
    expect_ranks({
        {"自卸车运土 运距800m",
         "自卸车运土方 运距≤1km",
         "",
         18 + 24,
         {"施工方法命中“机械”", "运距 800m 在≤1000m范围内"},
         {},
         {}},
        {"自卸车运土 运距5km",
         "自卸车运土方 运距≤1km",
         "",
         18 - 46,
         {"施工方法命中“机械”"},
         {},
         {"运距 5000m 超过子目≤1000m范围"}},
        {"自卸车运土 运距5km",
         "自卸车运土方 运距≤1km 每增运1km",
         "",
         18 + 14,
         {"施工方法命中“机械”", "命中增运组合项，需与基础运距子目组合"},
         {},
         {}},
        {"人工运土 运距150m",
         "人工运土方 运距≤200m",
         "",
         18 + 24,
         {"施工方法命中“人工”", "运距 150m 在≤200m范围内"},
         {},
         {}},
        {"人工运土 运距300m",
         "人工运土方 运距≤200m",
         "",
         18 - 46,
         {"施工方法命中“人工”"},
         {},
         {"运距 300m 超过子目≤200m范围"}},
        {"挖沟槽 运距50m", "人工挖沟槽", "", 28 + 4, {"作业对象命中“沟槽”"}, {"运距 50m 需另行组合运输/增运子目"}, {}},
        {"运距50m", "装车", "", 0, {}, {}, {}},
        {"自卸车运土", "自卸车运土方 运距≤1km", "", 18, {"施工方法命中“机械”"}, {"未说明运输距离"}, {}},
        {"垫层 10公分", "混凝土垫层 厚度100mm", "", 24, {"厚度 100mm 命中"}, {}, {}},
        {"垫层 10公分", "混凝土垫层 厚度每增减10mm", "", 12, {"厚度为增减调整项，需与基础厚度子目组合"}, {}, {}},
        {"垫层 10公分", "混凝土垫层 厚度150mm", "", 4, {"输入厚度 100mm 接近定额 150mm分档，需核对相邻厚度档"}, {}, {}},
        {"垫层 10公分", "混凝土垫层 厚度 3.5cm", "", 1, {"输入厚度 100mm 接近定额 35mm分档，需核对相邻厚度档"}, {}, {}},
        {"垫层 10公分", "混凝土垫层 厚度300mm", "", 0, {"输入厚度 100mm 接近定额 300mm分档，需核对相邻厚度档"}, {}, {}},
        {"找平 20mm厚", "水泥砂浆找平层 20mm厚", "", 24, {"厚度 20mm 命中"}, {}, {}},
        {"垫层 10公分", "混凝土垫层 厚度", "", 0, {}, {"需确认定额基础厚度分档"}, {}},
        {"垫层", "混凝土垫层 厚度100mm", "", 0, {}, {}, {}},
    });
}

TEST(RankConditions, RatioDiameterGradeAndCement) {
    // Diameter points fall as the limit moves away: 32 in ≤32 gives 30, 25 in ≤32 gives 26.5 and
    // 25 in ≤100 gives 18. Differing grades are listed sorted and without repeats, so C25 C 20 C25
    // reads C20,C25, and 每10m3 is not taken for grade M10. A different mortar ratio costs nothing,
    // and a different cement content just adds a reason.
    expect_ranks({
        {"1:3水泥砂浆找平", "水泥砂浆找平层 1 ： 3", "", 16, {"砂浆配合比命中“1:3”"}, {}, {}},
        {"1:3水泥砂浆找平", "水泥砂浆找平层", "配合比1:3", 16, {"砂浆配合比命中“1:3”"}, {}, {}},
        {"1:3水泥砂浆找平", "水泥砂浆找平层 1:2", "", 0, {}, {}, {}},
        {"DN25 镀锌钢管", "镀锌钢管 螺纹连接", "", -12, {}, {"子目未标直径分档，需核对 DN25 适用规格"}, {}},
        {"DN25 镀锌钢管", "镀锌钢管 公称直径≤32mm", "", 26.5, {"直径 25mm 在≤32mm范围内"}, {}, {}},
        {"DN32 镀锌钢管", "镀锌钢管 公称直径≤32mm", "", 30, {"直径 32mm 在≤32mm范围内，精确命中分档"}, {}, {}},
        {"DN40 镀锌钢管", "镀锌钢管 公称直径≤32mm", "", -32, {}, {}, {"直径 40mm 超过子目≤32mm范围"}},
        {"DN25", "钢管 管径≤0.1m", "", 18, {"直径 25mm 在≤100mm范围内"}, {}, {}},
        {"镀锌钢管", "镀锌钢管 公称直径≤32mm", "", 0, {}, {"未说明管径或直径分档"}, {}},
        {"C30混凝土", "现浇混凝土 C30", "", 22, {"强度等级命中“C30”"}, {}, {}},
        {"C30混凝土", "现浇混凝土 C25 C 20 C25", "", -24, {}, {}, {"强度等级为C20,C25，与C30不一致"}},
        {"M10砂浆", "砌筑砂浆 M 10", "", 22, {"强度等级命中“M10”"}, {}, {}},
        {"C30混凝土", "现浇混凝土 每10m3", "", 0, {}, {}, {}},
        {"5%水泥稳定碎石", "水泥稳定碎石基层", "水泥含量5%", 18, {"水泥含量 5% 命中"}, {}, {}},
        {"5%水泥稳定碎石",
         "水泥稳定碎石基层",
         "水泥含量6.0%",
         0,
         {"输入水泥含量5%与定额基准6%不同，需换算复核"},
         {},
         {}},
        {"5%水泥稳定碎石", "水泥稳定碎石基层", "", 0, {}, {}, {}},
    });
}

TEST(RankConditions, OddCandidatesNeverThrow) {
    const QueryConditions dn25 = parse_query_conditions("DN25");
    // These candidates are null, not an object, or hold values that are not text. They all end at
    // -12, the same penalty as a title that gives no diameter for a DN25 request.
    for (const Json& candidate : {Json(nullptr), Json::array({1, 2}), Json("text"), Json{{"title", 42}},
                                  Json{{"title", nullptr}, {"condition_text", Json::object()}}}) {
        const auto r = rank_conditions(candidate, dn25);
        EXPECT_DOUBLE_EQ(r.score, -12) << candidate.dump();
    }
    const auto none = rank_conditions(Json{{"title", noise_500()}}, parse_query_conditions(noise_500()));
    // Noise on both sides has no score worth pinning; what matters is that it is neither infinite
    // nor NaN, which would upset sorting.
    EXPECT_TRUE(std::isfinite(none.score));
}

}  // namespace
}  // namespace yh::catalogue
