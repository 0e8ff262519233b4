/*
 * Turns the wording of a work item into catalogue search texts and bill codes, and joins search
 * results into one. Tables of wording rules are compiled once, on first use, into two ordered
 * lists that later calls share. Both lookups normalise the item's source text and test rules in
 * list order: the alias lookup gathers the texts of every rule that fires, while the bill lookup
 * stops at the first. Row order therefore sets only the order of the aliases, but it decides which
 * bill codes come out. The merge is independent of the rules; it keeps the first record of each
 * identity and fills scalar keys that the base lacks.
 */
#include "pipeline/retrieval_aliases.h"

#include <algorithm>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_set>

#include "catalogue/query_conditions.h"
#include "core/regex.h"
#include "core/text.h"
#include "pipeline/catalogue_names.h"
#include "pipeline/span_text.h"

namespace yh::pipeline::detail {

using core::Json;
using core::Regex;

namespace {

// A pattern of a rule, and whether it ignores case.
struct RulePattern {
    // An empty text means the rule sets no such condition; it is never compiled, see
    // compile_rule_pattern.
    std::string_view text = {};
    bool caseless = false;
};
// Gives the second member of RulePattern a readable name in the table rows; a row without it
// matches case exactly.
constexpr bool IGNORE_CASE = true;

// One rule of site wording: it fires when every condition it gives holds of
// the item's own words, and yields its texts (search texts or bill codes).
// A word is written as a word of its own: 开关 is no 开关柜.
struct WordingRule {
    // The rows use designated initialisers, which must follow the order of these fields, so moving
    // a field stops the rows from compiling. The views point at string literals; a row built from
    // a temporary string would be left dangling. An empty list sets no condition.
    std::vector<std::string_view> words = {};      // one of these words is written
    std::vector<std::string_view> and_words = {};  // ... and each of these
    // Given together with `words`, both must hold: the 水泥砂浆 row also needs 地面 and 找平层 in the text,
    // in either order.
    RulePattern pattern = {};                      // the text matches this
    // A second pattern lets two facts be asked for independently of their order, such as LED吸顶灯
    // and a size like 300×300, without spelling out both orders in one expression.
    RulePattern and_pattern = {};                  // ... and this
    // Tested as a whole word like `words`, whereas `unless` is a pattern and can exclude several
    // wordings at once.
    std::string_view unless_word = {};             // this word is not written
    RulePattern unless = {};                       // the text does not match this
    // Compared for full equality with the item's field, not looked up in the text, so a row with
    // only `object` or `action` can fire whatever the text says.
    std::string_view object = {};                  // the item's object is this
    std::string_view action = {};                  // the item's action is this
    // The order is kept in the output. An empty list has an effect only in the bill code tables,
    // where it ends the search without a code.
    std::vector<std::string_view> yields = {};
};

// ---- retrieval aliases, per trade; the tables are tried in this order and
// within a table row by row; every alias text is kept once, where it first
// came.

// Texts that more than one way of writing the work brings in.
const std::vector<std::string_view> PPR_SUPPLY_PIPE = {"031001008-000", "塑料管", "10-1-147 室外塑料给水管 热熔连接",
                                                       "10-1-213 室内塑料给水管 热熔连接",
                                                       "10-1-215 室内塑料给水管(热熔连接) 外径32mm以内"};
// These shared lists are copied into the tables while the tables are initialised, and globals of
// one source file are initialised from top to bottom. A shared list must therefore stand above
// every table that uses it.
const std::vector<std::string_view> SPRINKLER_HEAD = {"030901003-000", "水喷淋喷头", "9-1-49 有吊顶 公称直径15"};
// Carries two bill codes, 031003014-000 and 040504010-000, so a grate is searched for both as a
// drainage accessory and as part of a street inlet.
const std::vector<std::string_view> DRAIN_GRATE = {"031003014-000", "给、排水附件", "排水篦子 雨水篦子 不锈钢 成品附件",
                                                   "040504010-000", "雨水口",       "雨水口 雨水篦子 不锈钢 箅子"};
const std::vector<std::string_view> HDPE_SEWER = {"040701011-000", "高密度聚乙烯(HDPE)管道敷设",
                                                  "5-1-1 HDPE污水管道敷设", "5-1-135 塑料管安装(对口熔接)",
                                                  "5-1-103 承插塑料管安装"};

// clang-format off
const std::vector<WordingRule> BUILDING_ALIASES = {
    {.words = {"独立基础"}, .yields = {"5-1-6 独立基础 混凝土"}},
    {.pattern = {R"(圆形柱|圆柱)"}, .yields = {"5-1-17 圆形柱"}},
    {.pattern = {R"((?:铝合金|断桥铝).*窗|推拉窗|平开窗)"},
     .yields = {"010807001-000", "金属(塑钢)窗", "8-7-1 铝合金 推拉窗", "8-7-2 铝合金 平开窗"}},
    {.words = {"有梁板"}, .yields = {"其他板", "现浇混凝土板", "5-1-33 平板"}},
    {.words = {"现浇楼梯", "楼梯混凝土"}, .yields = {"010502020-000", "楼梯", "5-1-37 直形楼梯段 无斜梁"}},
    {.words = {"过梁"},
     .yields = {"010504001-000", "过梁", "5-2-1 过梁", "5-5-59 过梁 构件单体体积", "预制混凝土过梁"}},
    {.pattern = {R"(加气混凝土砌块墙|蒸压加气.*砌块墙)"},
     .yields = {"010401011-000", "贴砌砖墙", "4-2-1 加气混凝土砌块墙", "加气混凝土砌块墙"}},
    {.pattern = {R"(烧结普通砖|普通砖.*墙|砖墙)"},
     .yields = {"010401011-000", "砖墙", "4-1-8 实心砖墙 墙厚365mm", "4-1-5 实心砖墙", "4-1-1 砖基础"}},
    {.words = {"砖基础"}, .yields = {"4-1-1 砖基础"}},
    {.pattern = {R"(屋面.*(?:挤塑|聚苯|保温))"},
     .yields = {"011001001-000", "保温隔热 屋面", "10-1-21 干铺聚苯保温板", "9-1-21 屋面保温层"}},
    {.pattern = {R"(外墙.*(?:岩棉|保温))"},
     .yields = {"011001003-000", "保温隔热 墙面", "10-1-64 粘结剂满粘岩棉保温板", "10-1-26 粘贴岩棉板"}},
    {.words = {"木质防火门"}, .yields = {"010801004-000", "木质防火门", "8-1-4 木质防火门安装"}},
    {.words = {"钢质防火门"},
     .unless_word = "木质防火门",
     .yields = {"010804003-000", "全钢板大门 防护铁丝门", "8-2-7 钢质防火门"}},
    {.words = {"防盗安全门"}, .yields = {"010804005-000", "金属格栅门", "8-2-9 钢质防盗门"}},
    {.words = {"轻钢龙骨石膏板隔墙"}, .yields = {"011207001-000", "轻质隔墙", "12-3-36 轻钢龙骨上铺钉 石膏板"}},
    {.words = {"矿棉板吊顶"}, .yields = {"011001002-000", "天棚", "12-5-2 矿棉板", "13-3-35 矿棉板 搁在龙骨上"}},
    {.words = {"铝扣板吊顶"}, .yields = {"011001002-000", "天棚", "13-3-25 天棚金属面层 方形铝扣板"}},
    {.words = {"乳胶漆"},
     .yields = {"011201001-000", "墙、柱面一般抹灰", "14-3-7 室内乳胶漆二遍 墙、柱面 光面",
                "ZN-1-11 内墙面乳胶漆 二遍"}},
    {.pattern = {R"(楼地面.*地砖|地砖.*楼地面|干硬性水泥砂浆)"},
     .yields = {"011101006-000", "块料楼地面", "11-3-35 楼地面干硬性水泥砂浆 周长3200mm以内",
                "11-3-3 楼地面 干硬性水泥砂浆 不分色", "地砖"}},
    {.words = {"水泥砂浆"},
     .pattern = {R"(地面.*找平层|找平层.*地面)"},
     .yields = {"011101001-000", "水泥砂浆 楼地面", "11-2-1 水泥砂浆 楼地面20mm"}},
};

// Several rows may fire for one wording, and their texts add up. 坐便器 has two rows: the first gives
// the code, 大便器, 10-6-36 and 10-6-37; the second repeats the code and 大便器, so only its 10-6-30
// text is new, and the two rows together give five texts.
const std::vector<WordingRule> INSTALLATION_ALIASES = {
    {.words = {"单联单控开关"}, .yields = {"030413013-000", "照明开关、按钮", "4-14-414 跷板暗开关 单控 单联"}},
    {.words = {"插座"},
     .yields = {"030413014-000", "插座", "4-14-445 暗插座30A 单相", "4-14-446 暗插座30A 单相带接地",
                "4-14-443 暗插座15A以下 单相带接地"}},
    {.words = {"插座"}, .and_words = {"插座盒", "地面"}, .yields = {"地面插座盒", "4-12-197 暗装 开关（插座）盒"}},
    {.words = {"户内照明配电箱", "照明配电箱"},
     .yields = {"030402011-000", "成套配电箱", "4-2-87 嵌入式半周长0.5m以下", "4-2-88 嵌入式半周长1.0m以下",
                "4-2-89 嵌入式半周长1.5m以下"}},
    {.words = {"接地极"}, .yields = {"030410001-000", "接地极", "4-10-55 角钢接地极 普通土", "4-10-56 角钢接地极 坚土"}},
    // PPR supply pipe, written in any of three ways.
    {.words = {"PPR冷水管"}, .yields = PPR_SUPPLY_PIPE},
    {.words = {"PPR"}, .and_words = {"给水管"}, .yields = PPR_SUPPLY_PIPE},
    {.pattern = {R"(PPR.*管)", IGNORE_CASE}, .yields = PPR_SUPPLY_PIPE},
    {.pattern = {R"(镀锌钢管.*给水|给水.*镀锌钢管)", IGNORE_CASE},
     .yields = {"031001002-000", "镀锌钢管", "9-1-29 镀锌钢管(螺纹连接) 公称直径100mm以内",
                "10-2-16 室内镀锌钢管(螺纹连接)"}},
    {.words = {"柔性铸铁排水管"}, .yields = {"031001008-000", "塑料管", "10-1-137 室内无承口柔性铸铁排水管 卡箍连接"}},
    {.words = {"粘接"},
     .pattern = {R"(PVC-?U.*排水管|排水管.*PVC-?U)", IGNORE_CASE},
     .yields = {"031001008-000", "塑料管", "10-1-263 室内塑料排水管 粘接 外径110mm以内"}},
    {.pattern = {R"(避雷带|接闪带)"}, .yields = {"030410005-000", "接闪带", "4-10-48 沿女儿墙支架敷设"}},
    {.words = {"地漏"},
     .yields = {"031003008-000", "其他成品卫生器具", "10-6-40 地漏安装 公称直径 100mm以内",
                "10-6-39 地漏安装 公称直径 80mm以内", "10-6-38 地漏安装"}},
    {.words = {"等电位联结箱"}, .yields = {"030410007-000", "等电位端子箱、测试板", "4-10-74 等电位端子箱安装"}},
    {.words = {"PVC阻燃"}, .yields = {"030412001-000", "配管", "4-12-155 塑料管敷设 砖混凝土结构暗配 外径20mm以下"}},
    {.pattern = {R"(SC\s*\d+.*(?:钢管|明配)|焊接钢管.*明配)", IGNORE_CASE},
     .yields = {"031001004-000", "焊接钢管", "4-12-64 焊接钢管砖、混凝土结构明配"}},
    {.pattern = {R"(BV-|绝缘导线)", IGNORE_CASE}, .yields = {"030411004-000", "导线", "4-13-2 照明穿线铜芯截面 2.5"}},
    {.pattern = {R"(电力电缆|YJV|YJY)", IGNORE_CASE}, .yields = {"030409001-000", "电力电缆", "5-1-1 电力电缆敷设"}},
    {.words = {"配电柜"}, .yields = {"040801004-000", "成套配电柜", "10-1-26 常规电气配电柜 动力分柜"}},
    {.words = {"镀锌线槽"}, .yields = {"030412002-000", "线槽", "4-12-181 金属线槽 半周长 220"}},
    {.words = {"钢制电缆桥架"},
     .pattern = {R"(200\s*(?:mm)?\s*[×x]\s*100\s*mm)", IGNORE_CASE},
     .yields = {"030412003-000", "桥架", "4-9-38 钢制桥架槽式 高+宽400mm以下"}},
    {.words = {"接地干线"}, .yields = {"030410002-000", "接地母线", "4-10-61 明敷设 沿砖 混凝土"}},
    {.words = {"喷淋喷头"}, .yields = SPRINKLER_HEAD},
    {.pattern = {R"(自动喷水灭火系统.*喷头)"}, .yields = SPRINKLER_HEAD},
    {.words = {"坐便器"}, .yields = {"031003006-000", "大便器", "10-6-36 带存水弯", "10-6-37 不带存水弯"}},
    {.words = {"BV-"}, .yields = {"030411004-000", "导线", "4-13-2 照明穿线铜芯截面 2.5"}},
    {.words = {"电力电缆", "YJV", "YJY"},
     .yields = {"030409001-000", "电力电缆", "4-9-117 铜芯电力电缆其他敷设", "4-10-62 明敷设 沿电缆沟支架、桥架"}},
    {.words = {"坐便器"}, .yields = {"031003006-000", "大便器", "10-6-30 坐便器安装", "大便器"}},
    {.words = {"洗脸盆"}, .yields = {"031003003-000", "洗脸盆", "10-6-11 台下式 冷热水"}},
    // A ceiling lamp given by its size is a square one.
    {.pattern = {R"(LED吸顶灯)", IGNORE_CASE},
     .and_pattern = {R"(\d+\s*[×x]\s*\d+)"},
     .yields = {"030413001-000", "普通灯具", "4-14-6 方型吸顶灯 矩型罩", "4-14-7 方型吸顶灯 大口方罩"}},
    {.pattern = {R"(双管.*(?:荧光灯|LED)|(?:荧光灯|LED).*双管)", IGNORE_CASE},
     .yields = {"030413003-000", "荧光灯", "4-14-210 成套型荧光灯吸顶式 双管"}},
};

// The row for medium grain is held back by its `unless` pattern when the text names another grade
// or kind, for example 细粒式 or SMA. A new grade with a row of its own belongs in that pattern too,
// or the medium grain texts are added beside its own.
const std::vector<WordingRule> MUNICIPAL_ALIASES = {
    {.words = {"道路侧石"}, .yields = {"040204004-000", "安砌侧(平、缘)石", "2-3-68 浆砌花岗岩石"}},
    {.words = {"预制混凝土平石"}, .yields = {"040204004-000", "安砌侧(平、缘)石", "2-3-69 预制混凝土平石"}},
    {.words = {"路灯杆", "庭院灯"},
     .yields = {"040805001-000", "常规照明灯", "10-5-80 照明灯具 普通", "10-5-112 路灯柱上安装 柱高 12m以内"}},
    {.words = {"太阳能庭院灯"},
     .yields = {"040805004-000", "景观照明灯", "4-14-372 太阳能庭院柱灯", "4-14-373 太阳能庭院柱灯"}},
    {.words = {"沟槽回填"},
     .yields = {"040103001-000", "沟槽、基坑回填方", "1-1-222 槽坑回填夯实 砂 人工", "1-1-229 槽坑回填夯实 砂 机械"}},
    {.words = {"级配碎石垫层"},
     .yields = {"040202010-000", "碎石", "级配碎石垫层", "2-1-20 级配碎石 厚度15", "2-1-21 级配碎石 每增减1"}},
    {.words = {"传力杆"}, .yields = {"040901001-000", "构件钢筋", "1-5-44 道路传力杆 不带套筒", "1-5-43 道路传力杆 带套筒"}},
    {.words = {"雨水检查井"}, .yields = {"040504001-000", "砌筑井", "6-6-473 圆形雨水检查井井室", "雨水检查井"}},
    {.words = {"双箅雨水口", "单箅雨水口"}, .yields = {"040504010-000", "雨水口", "2-3-35 双箅雨水口", "2-3-33 单箅雨水口"}},
    // A grate, named as the item's object or in the text.
    {.object = "排水篦子", .yields = DRAIN_GRATE},
    {.pattern = {R"(排水篦子|雨水篦子|篦板|篦子)"}, .yields = DRAIN_GRATE},
    // An HDPE sewer, by its name or by its two words.
    {.words = {"HDPE污水管"}, .yields = HDPE_SEWER},
    {.words = {"聚乙烯"}, .and_words = {"污水管"}, .yields = HDPE_SEWER},
    {.words = {"雨水管"},
     .and_words = {"钢筋混凝土"},
     .yields = {"040501001-000", "混凝土管", "5-1-4 预应力钢筋砼管安装 公称直径600"}},
    {.words = {"路灯基础"}, .yields = {"040303002-000", "混凝土基础", "8-1-121 设备基础"}},
    {.words = {"检查井盖板"}, .yields = {"6-6-524 井室盖板"}},
    {.pattern = {R"(沥青混凝土.*(?:下面层|中面层|上面层))"},
     .yields = {"040203006-000", "沥青混凝土", "2-2-45 细粒式 厚度(cm) 3 机械摊铺",
                "2-2-46 细粒式 厚度(cm) 每增1 机械摊铺", "2-2-41 温拌中粒式沥青混凝土"}},
    {.words = {"AC-25", "粗粒式"},
     .yields = {"040203006-000", "沥青混凝土", "2-2-35 粗粒式 厚度(cm) 6 机械摊铺",
                "2-2-36 粗粒式 厚度(cm) 每增1 机械摊铺"}},
    // Asphalt concrete of no other grade or kind is of medium grain.
    {.words = {"沥青混凝土"},
     .unless = {R"(透水|OCFG|OGFC|玛蹄脂|\bSMA\b|粗粒式|细粒式)", IGNORE_CASE},
     .yields = {"040203006-000", "沥青混凝土", "2-2-39 中粒式 厚度(cm) 4 机械摊铺",
                "2-2-40 中粒式 厚度(cm) 每增1 机械摊铺"}},
    {.words = {"AC-13", "细粒式"},
     .yields = {"040203006-000", "沥青混凝土", "2-2-45 细粒式 厚度(cm) 3 机械摊铺",
                "2-2-46 细粒式 厚度(cm) 每增1 机械摊铺"}},
    {.words = {"水泥稳定碎石基层"},
     .yields = {"040202014-000", "水泥稳定碎(砾)石", "2-1-18 水泥稳定碎石", "2-1-19 水泥稳定碎石 每增减1"}},
    {.pattern = {R"(水(?:泥)?稳(?:定)?(?:碎石)?基层.*(?:材料?运输|运距|运输量))"},
     .yields = {"040202014-000", "水泥稳定碎(砾)石", "2-1-24 厂拌多合土运输 1km以内", "2-1-25 厂拌多合土运输 每增1km"}},
    {.words = {"花岗岩"},
     .pattern = {R"(侧石|平石|缘石)"},
     .yields = {"040204004-000", "安砌侧(平、缘)石", "2-3-68 浆砌花岗岩石"}},
    {.words = {"人行道"},
     .and_words = {"花岗岩"},
     .yields = {"040204001-000", "人行道块料铺设", "2-1-35 石材路面 花岗岩板浆垫"}},
    {.words = {"透水砖"},
     .yields = {"040204001-000", "人行道块料铺设", "2-3-5 砂垫层 混凝土彩色步砖", "2-3-2 水泥砂浆垫层 混凝土彩色步砖"}},
    {.words = {"钢筋混凝土雨水管"}, .yields = {"040501001-000", "混凝土管", "5-1-4 预应力钢筋砼管安装 公称直径600"}},
};

// A tree can be recognised by its text (移植 with 香樟) or by the item's fields (乔木 with 移栽). When
// both rows fire, the shared code and 移植乔木 are kept once, so four texts and three new ones make
// seven.
const std::vector<WordingRule> LANDSCAPE_ALIASES = {
    {.words = {"整理绿化用地"}, .yields = {"050101005-000", "整理绿化用地", "1-1-109 整理绿化用地"}},
    {.words = {"草坪卷"}, .yields = {"050103015-000", "铺种草皮", "1-2-148 铺种草坪 铺成品草皮"}},
    {.words = {"草籽"}, .yields = {"050103016-000", "播植草(灌木)籽", "1-2-147 铺种草坪 播种"}},
    {.words = {"园路铺设"}, .yields = {"050201003-000", "园路面层", "2-1-35 石材路面 花岗岩板浆垫 30mm厚"}},
    {.words = {"红叶石楠球"},
     .yields = {"050103002-000", "栽植单株灌木", "1-2-68 栽植灌木（带土球）", "1-2-80 栽植灌木（裸根）"}},
    {.words = {"种植土回填"}, .yields = {"050101003-000", "栽植土回填", "1-1-115 人工回填种植土", "1-1-116 机械回填种植土"}},
    {.words = {"移植"},
     .and_words = {"香樟"},
     .yields = {"050102001-000", "移植乔木", "1-2-8 起挖乔木（带土球）", "1-2-32 栽植乔木（带土球）"}},
    {.object = "乔木",
     .action = "移栽",
     .yields = {"050102001-000", "移植乔木", "起挖乔木 带土球", "栽植乔木 带土球", "乔木运输"}},
    {.words = {"绿篱"}, .yields = {"050103004-000", "栽植绿篱", "1-2-100 栽植绿篱"}},
    {.words = {"水池防水"}, .yields = {"050101008-000", "栽植设施顶面防水阻根层", "4-4-60 聚合物水泥防水涂料 厚1mm 平面"}},
};

// ---- preferred bill codes, per trade: the first rule that fires decides,
// and one that yields no code says the item has no preferred bill.

const std::vector<WordingRule> BUILDING_BILL_CODES = {
    {.pattern = {R"((?:铝合金|断桥铝).*窗|推拉窗|平开窗)"}, .yields = {"010807001-000"}},
    {.words = {"木质防火门"}, .yields = {"010801004-000"}},
    {.words = {"钢质防火门"}, .yields = {"010804003-000"}},
    {.words = {"防盗安全门"}, .yields = {"010804005-000"}},
    {.words = {"矿棉板吊顶", "铝扣板吊顶"}, .yields = {"011001002-000"}},
    {.words = {"乳胶漆"}, .yields = {"011201001-000"}},
    {.pattern = {R"(屋面.*找平层|细石混凝土找平层)"}, .yields = {"011101002-000", "050101007-000"}},
    {.words = {"水泥砂浆"}, .pattern = {R"(地面.*找平层|找平层.*地面)"}, .yields = {"011101001-000"}},
    {.words = {"内墙一般抹灰", "外墙水泥砂浆抹灰"}, .yields = {"011201001-000"}},
    {.words = {"楼地面"}, .and_words = {"地砖"}, .yields = {}},
    {.words = {"有梁板"}, .yields = {"010502019-000"}},
    {.words = {"现浇楼梯"}, .yields = {"010502020-000", "010504010-000"}},
    {.words = {"过梁"}, .yields = {}},
    {.pattern = {R"(加气混凝土砌块墙|蒸压加气.*砌块墙|烧结普通砖.*墙|砖墙)"}, .yields = {"010401011-000"}},
    {.words = {"砖基础"}, .yields = {}},
    {.words = {"屋面"}, .pattern = {R"(挤塑|聚苯|保温)"}, .yields = {"011001001-000"}},
    {.words = {"外墙"}, .pattern = {R"(岩棉|保温)"}, .yields = {"011001003-000"}},
};

// Here the row order settles overlaps. A text with both BV-2.5 and SC20 is decided by the conduit
// row at the top, so the wire code 030411004-000 is not returned. A text naming both 开关 and 插座 is
// refused by the switch row through its `unless` and falls to the socket row below.
const std::vector<WordingRule> INSTALLATION_BILL_CODES = {
    {.pattern = {R"(JDG|KBG|SC\s*\d+|PVC阻燃.*导管|电气配管)", IGNORE_CASE}, .yields = {"030412001-000", "031001004-000"}},
    {.pattern = {R"(BV-|绝缘导线)", IGNORE_CASE}, .yields = {"030411004-000"}},
    {.pattern = {R"(电力电缆|YJV|YJY)", IGNORE_CASE}, .yields = {"030409001-000"}},
    {.words = {"配电柜"}, .yields = {"040801004-000"}},
    {.pattern = {R"(双管.*(?:荧光灯|LED)|(?:荧光灯|LED).*双管)", IGNORE_CASE}, .yields = {"030413003-000"}},
    {.words = {"普通灯具", "LED灯具", "吸顶灯"}, .yields = {"030413001-000"}},
    {.words = {"开关"}, .unless = {R"(插座)"}, .yields = {"030413013-000"}},
    {.words = {"插座"}, .yields = {"030413014-000"}},
    {.words = {"线槽"}, .yields = {"030412002-000"}},
    {.words = {"桥架"}, .yields = {"030412003-000"}},
    {.words = {"接地干线"}, .yields = {"030410002-000", "030416027-000"}},
    {.words = {"避雷带"}, .yields = {"030410005-000", "030410003-000"}},
    {.words = {"等电位联结箱"}, .yields = {"030410007-000"}},
    {.words = {"地漏"}, .yields = {"031003008-000"}},
    {.object = "排水篦子", .yields = {"031003014-000"}},
    {.pattern = {R"(排水篦子|雨水篦子|篦板|篦子)"}, .yields = {"031003014-000"}},
    {.words = {"柔性铸铁排水管"}, .yields = {"031001008-000"}},
    {.pattern = {R"(给水管|PPR.*管|镀锌钢管)", IGNORE_CASE},
     .and_pattern = {R"(镀锌钢管|PPR|PVC|塑料)", IGNORE_CASE},
     .yields = {"031001002-000", "031001008-000"}},
    {.words = {"坐便器"}, .yields = {"031003006-000"}},
    {.words = {"洗脸盆"}, .yields = {"031003003-000"}},
    {.words = {"消火栓箱"}, .yields = {"030901010-000"}},
    {.words = {"喷淋喷头"}, .yields = {"030901003-000"}},
    {.words = {"接闪带"}, .yields = {"030410005-000"}},
};

// Narrow wording must stand above wider wording: 太阳能庭院灯 comes before 庭院灯 so that it yields one
// code instead of two. Likewise the kerb row stands above 人行道, so a text with 侧石 and 人行道 gets the
// kerb code 040204004-000. Grate wordings such as 雨水篦子 are already decided by the installation
// table, which is tried earlier.
const std::vector<WordingRule> MUNICIPAL_BILL_CODES = {
    {.words = {"沟槽回填"}, .yields = {"040103001-000"}},
    {.words = {"级配碎石垫层"}, .yields = {"040202010-000"}},
    {.words = {"水泥稳定碎石基层"}, .yields = {"040202014-000"}},
    {.words = {"沥青混凝土"}, .yields = {"040203006-000"}},
    {.words = {"传力杆"}, .yields = {"040901001-000"}},
    {.pattern = {R"(侧石|平石|缘石)"}, .yields = {"040204004-000"}},
    {.words = {"人行道"}, .yields = {"040204001-000"}},
    {.words = {"雨水检查井"}, .yields = {"040504001-000"}},
    {.words = {"雨水口"}, .yields = {"040504010-000"}},
    {.words = {"钢筋混凝土雨水管"}, .yields = {"040501001-000"}},
    {.words = {"HDPE污水管"}, .yields = {"040701011-000"}},
    {.words = {"聚乙烯"}, .and_words = {"污水管"}, .yields = {"040701011-000"}},
    {.words = {"路灯基础"}, .yields = {"040303002-000"}},
    {.words = {"太阳能庭院灯"}, .yields = {"040805004-000"}},
    {.words = {"路灯杆", "庭院灯"}, .yields = {"040805001-000", "040805004-000"}},
    {.words = {"检查井盖板"}, .yields = {}},
};

// Tried last, so a row here counts only when no building, installation or municipal row has fired.
// A text with 园路 and 花岗岩 that also writes 人行道 as a word has been decided by the municipal table
// before this one is reached.
const std::vector<WordingRule> LANDSCAPE_BILL_CODES = {
    {.words = {"种植土回填"}, .yields = {"050101003-000"}},
    {.words = {"香樟"}, .and_words = {"移植"}, .yields = {"050102001-000"}},
    {.object = "乔木", .action = "移栽", .yields = {"050102001-000"}},
    {.words = {"红叶石楠球"}, .yields = {"050103002-000"}},
    {.words = {"绿篱"}, .yields = {"050103004-000"}},
    {.words = {"草籽"}, .yields = {"050103016-000"}},
    {.words = {"园路"}, .and_words = {"花岗岩"}, .yields = {"050201003-000"}},
    {.words = {"水池防水"}, .yields = {"050101008-000"}},
};
// clang-format on

// A rule with its patterns compiled.
struct CompiledWordingRule {
    // Not owned: points at a row of one of the constant tables above. Those vectors are never
    // changed after initialisation, so the address holds for as long as the rules are used.
    const WordingRule* rule;
    // Without a value the condition was not given and is skipped when the rule is tested; the same
    // holds for the two patterns below.
    std::optional<Regex> pattern;
    std::optional<Regex> and_pattern;
    std::optional<Regex> unless;
};

// An absent pattern has to stay distinct from an empty expression. An empty expression matches
// every text, so as an `unless` pattern it would stop every rule that gives none.
std::optional<Regex> compile_rule_pattern(const RulePattern& pattern) {
    if (pattern.text.empty()) return std::nullopt;
    return Regex(pattern.text, pattern.caseless ? Regex::CASELESS : Regex::NONE);
}

// The rows of the tables in order, each pattern compiled.
std::vector<CompiledWordingRule> compile_wording_rules(std::initializer_list<const std::vector<WordingRule>*> tables) {
    std::vector<CompiledWordingRule> rules;
    // The tables are passed by pointer because an initializer_list of vectors would hold copies,
    // and the row addresses stored below would die with them.
    for (const auto* table : tables) {
        for (const WordingRule& rule : *table) {
            // Takes the address of the row in the table itself, which is why the loop above must
            // bind by reference. The initialisers follow the field order of CompiledWordingRule;
            // three of them have the same type, so a swap would compile unnoticed.
            rules.push_back({&rule, compile_rule_pattern(rule.pattern), compile_rule_pattern(rule.and_pattern),
                             compile_rule_pattern(rule.unless)});
        }
    }
    return rules;
}

// A local static is compiled on the first call and its initialisation is thread-safe by the
// language. That first call must not come from the initialiser of a global in another source file,
// since the tables might not exist yet.
const std::vector<CompiledWordingRule>& alias_rules() {
    static const std::vector<CompiledWordingRule> rules =
        compile_wording_rules({&BUILDING_ALIASES, &INSTALLATION_ALIASES, &MUNICIPAL_ALIASES, &LANDSCAPE_ALIASES});
    return rules;
}

// Kept apart from the alias rules because the two lookups are independent: 过梁 yields search texts
// there but deliberately no code here. The order of the tables in this list is the priority
// between trades.
const std::vector<CompiledWordingRule>& bill_code_rules() {
    static const std::vector<CompiledWordingRule> rules = compile_wording_rules(
        {&BUILDING_BILL_CODES, &INSTALLATION_BILL_CODES, &MUNICIPAL_BILL_CODES, &LANDSCAPE_BILL_CODES});
    return rules;
}

// A rule that names a word fires on that word, not on a longer word that
// merely begins with it (开关 is no 开关柜).
bool writes_word(std::string_view text, std::string_view word) { return span_text(text)->holds_as_word(word); }

// Whether every condition the rule gives holds of the item and its text.
bool rule_fires(const CompiledWordingRule& compiled, const std::string& text, const WorkItem& item) {
    const WordingRule& rule = *compiled.rule;
    // Each condition that is given can only reject the rule, so their order does not change the
    // outcome. The plain field comparisons come first and spare the word and pattern tests.
    if (!rule.object.empty() && item.object != rule.object) return false;
    if (!rule.action.empty() && item.action != rule.action) return false;
    const auto written = [&text](std::string_view word) { return writes_word(text, word); };
    // The check for an empty list is needed: none_of is true for an empty range and would reject
    // every rule without words.
    if (!rule.words.empty() && std::none_of(rule.words.begin(), rule.words.end(), written)) return false;
    // No such check is needed here, since all_of is true for an empty range.
    if (!std::all_of(rule.and_words.begin(), rule.and_words.end(), written)) return false;
    if (compiled.pattern && !compiled.pattern->test(text)) return false;
    if (compiled.and_pattern && !compiled.and_pattern->test(text)) return false;
    // For example, a text that writes both 钢质防火门 and 木质防火门 does not fire the alias row for steel
    // doors.
    if (!rule.unless_word.empty() && written(rule.unless_word)) return false;
    // A row without any condition would get this far and fire for every item, so each new row
    // needs at least one.
    return !(compiled.unless && compiled.unless->test(text));
}

// The rules read the item's own words in trade wording, case kept.
std::string rule_text(const WorkItem& item) { return catalogue::normalize_trade_description(item.source_span); }

}  // namespace

// Goes through all rules of all trades without stopping, because the item's trade is not
// consulted; an item may collect texts from several tables.
std::vector<std::string> retrieval_aliases(const WorkItem& item) {
    const std::string text = rule_text(item);
    std::vector<std::string> aliases;
    for (const CompiledWordingRule& rule : alias_rules()) {
        if (!rule_fires(rule, text, item)) continue;
        for (const std::string_view alias : rule.rule->yields) {
            // Searches the result itself, which keeps the order of first occurrence without a
            // second container. Only identical whole texts count as repeats, so two titles under
            // the same quota number both stay. An owned string is made only for a text that is
            // new.
            if (std::find(aliases.begin(), aliases.end(), alias) == aliases.end()) aliases.emplace_back(alias);
        }
    }
    return aliases;
}

// The result is empty both when no rule fires and when the deciding rule yields nothing; the
// caller cannot tell the two apart.
std::vector<std::string> preferred_bill_codes(const WorkItem& item) {
    const std::string text = rule_text(item);
    for (const CompiledWordingRule& rule : bill_code_rules()) {
        // Returns even when the row yields nothing: a text with 楼地面 and 地砖 that no earlier row has
        // claimed ends here with an empty list, and no later row can supply a code. The iterator
        // pair builds an owned string from each view.
        if (rule_fires(rule, text, item)) return {rule.rule->yields.begin(), rule.rule->yields.end()};
    }
    return {};
}
namespace {

// A record's identity within a group: its record id, quota record id (or
// code) and bill code, each with its length before it so that no two
// different triples run together into one text.
std::string record_key(const Json& entry) {
    // Takes the second key only when the first gives an empty text, so records that use either
    // name for their id can be compared.
    const auto first_text = [&entry](std::string_view a, std::string_view b) {
        std::string value = core::get_text_truthy(entry, a);
        return value.empty() ? core::get_text_truthy(entry, b) : value;
    };
    std::string key;
    for (const std::string& part : {first_text("record_id", "bill_record_id"), first_text("quota_record_id", "code"),
                                    core::get_text_truthy(entry, "bill_code")}) {
        // The length is counted in bytes. The parts "a", "b" and "" give "1:a1:b0:", while "ab",
        // "" and "" give "2:ab0:0:"; without the lengths both would read "ab". An entry with none
        // of the ids gives "0:0:0:", so only the first such entry of a group is kept.
        key += std::to_string(part.size());
        key += ':';
        key += part;
    }
    return key;
}

// The merge itself, of every extra in their order, in one pass over `base`:
// the same as merging them one after another. The entries of the extras are
// moved when they are not const (the caller is done with them), copied
// otherwise, and those of `base` moved.
template <typename Extra>
Json& merge_into(Json& base, std::span<Extra* const> extras) {
    // Must come before any change to `base`: the steps below would replace a base that is no
    // object, create all five groups and remove repeats within the base.
    if (extras.empty()) return base;
    // Whatever a base of another type held is discarded, and the result is built from the extras
    // alone.
    if (!base.is_object()) base = Json::object();
    // Identities are compared within one group only, so the same record may stand in both `bills`
    // and `quotas`. After a merge all five groups exist as arrays, empty ones included.
    for (const char* group : {"bills", "quotas", "links", "guidance", "semantic_candidates"}) {
        Json merged = Json::array();
        std::unordered_set<std::string> seen;
        // The base's own entries go in first and so win over an extra's entry of the same
        // identity, even if its other fields differ. A group that is not an array counts as empty
        // and is replaced below.
        if (const auto own = base.find(group); own != base.end() && own->is_array()) {
            for (Json& entry : *own) {
                // The key is built before the entry is moved away. Entries that are not objects,
                // and repeats already within the base, are dropped here.
                if (entry.is_object() && seen.insert(record_key(entry)).second) merged.push_back(std::move(entry));
            }
        }
        // Earlier extras win over later ones, as they would in successive merges. The pointers are
        // dereferenced unchecked, so none may be null.
        for (Extra* extra : extras) {
            if (!extra->is_object()) continue;
            const auto more = extra->find(group);
            if (more == extra->end() || !more->is_array()) continue;
            for (auto& entry : *more) {
                if (!entry.is_object() || !seen.insert(record_key(entry)).second) continue;
                // Decided at compile time by the constness of the extra: a const one must stay
                // intact for its owner, so its entry is copied.
                if constexpr (std::is_const_v<Extra>) {
                    merged.push_back(entry);
                } else {
                    // Only entries that are kept are moved. The extra's array keeps its length
                    // with moved-from entries in it, so its groups should not be read after the
                    // merge.
                    merged.push_back(std::move(entry));
                }
            }
        }
        // Assigned only after the extras are read, since until here the old array in `base` still
        // holds the entries that were moved from.
        base[group] = std::move(merged);
    }
    // These keys are taken whole, never joined. If the base has no truthy `hints` and the second
    // and third extras do, the second one's value is copied in; the base is then truthy at that
    // key and the third is ignored.
    for (Extra* extra : extras) {
        for (const char* key : {"conditions", "hints", "canonical_query", "semantic_rewrites"}) {
            if (!core::truthy_at(base, key) && core::truthy_at(*extra, key)) base[key] = core::get(*extra, key);
        }
    }
    return base;
}

}  // namespace

Json& merge_search_results(Json& base, const Json& extra) {
    const Json* const extras[] = {&extra};
    // The span type is written out because template deduction does not convert an array to a span.
    // Its const element type selects the copying branch of the merge.
    return merge_into(base, std::span<const Json* const>(extras));
}

Json& merge_search_results(Json& base, Json&& extra) {
    // The named parameter is an lvalue, so its address can be taken; the pointer to non-const Json
    // is what lets the merge move the records out.
    Json* const extras[] = {&extra};
    return merge_into(base, std::span<Json* const>(extras));
}

Json& merge_search_results(Json& base, std::span<Json* const> extras) { return merge_into(base, extras); }

}  // namespace yh::pipeline::detail
