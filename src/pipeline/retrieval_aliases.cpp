#include "pipeline/retrieval_aliases.h"

#include <algorithm>
#include <initializer_list>
#include <set>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "catalogue/query_conditions.h"
#include "core/regex.h"
#include "core/text.h"
#include "pipeline/catalogue_names.h"
#include "pipeline/span_text.h"

namespace yh::pipeline::detail {

using core::Json;
using core::Regex;

namespace {

// A rule that names a word fires on that word, not on a longer word that
// merely begins with it (开关 is no 开关柜).
bool writes_word(std::string_view text, std::string_view word) { return span_text(text)->holds_as_word(word); }

// The rules read the item's own words in trade wording, case kept.
std::string rule_text(const WorkItem& item) { return catalogue::normalize_trade_description(item.source_span); }

}  // namespace

std::vector<std::string> retrieval_aliases(const WorkItem& item) {
    const std::string t = rule_text(item);
    std::vector<std::string> aliases;
    auto add = [&aliases](std::initializer_list<std::string_view> texts) {
        for (const auto text : texts) {
            if (text.empty()) continue;
            if (std::find(aliases.begin(), aliases.end(), text) == aliases.end()) aliases.emplace_back(text);
        }
    };

    // Rule 1
    if (writes_word(t, "独立基础")) add({"5-1-6 独立基础 混凝土"});
    // Rule 2
    static const Regex R2_1(R"(圆形柱|圆柱)");
    if (R2_1.test(t)) add({"5-1-17 圆形柱"});
    // Rule 3
    static const Regex R3_1(R"((?:铝合金|断桥铝).*窗|推拉窗|平开窗)");
    if (R3_1.test(t)) add({"010807001-000", "金属(塑钢)窗", "8-7-1 铝合金 推拉窗", "8-7-2 铝合金 平开窗"});
    // Rule 4
    if (writes_word(t, "有梁板")) add({"其他板", "现浇混凝土板", "5-1-33 平板"});
    // Rule 5
    if (writes_word(t, "现浇楼梯") || writes_word(t, "楼梯混凝土")) add({"010502020-000", "楼梯", "5-1-37 直形楼梯段 无斜梁"});
    // Rule 6
    if (writes_word(t, "过梁")) add({"010504001-000", "过梁", "5-2-1 过梁", "5-5-59 过梁 构件单体体积", "预制混凝土过梁"});
    // Rule 7
    static const Regex R7_1(R"(加气混凝土砌块墙|蒸压加气.*砌块墙)");
    if (R7_1.test(t)) add({"010401011-000", "贴砌砖墙", "4-2-1 加气混凝土砌块墙", "加气混凝土砌块墙"});
    // Rule 8
    static const Regex R8_1(R"(烧结普通砖|普通砖.*墙|砖墙)");
    if (R8_1.test(t)) add({"010401011-000", "砖墙", "4-1-8 实心砖墙 墙厚365mm", "4-1-5 实心砖墙", "4-1-1 砖基础"});
    // Rule 9
    if (writes_word(t, "砖基础")) add({"4-1-1 砖基础"});
    // Rule 10
    static const Regex R10_1(R"(屋面.*(?:挤塑|聚苯|保温))");
    if (R10_1.test(t)) add({"011001001-000", "保温隔热 屋面", "10-1-21 干铺聚苯保温板", "9-1-21 屋面保温层"});
    // Rule 11
    static const Regex R11_1(R"(外墙.*(?:岩棉|保温))");
    if (R11_1.test(t)) add({"011001003-000", "保温隔热 墙面", "10-1-64 粘结剂满粘岩棉保温板", "10-1-26 粘贴岩棉板"});
    // Rule 12
    const bool wooden_fire_door = writes_word(t, "木质防火门");
    if (wooden_fire_door) add({"010801004-000", "木质防火门", "8-1-4 木质防火门安装"});
    // Rule 13
    if (!wooden_fire_door && writes_word(t, "钢质防火门")) add({"010804003-000", "全钢板大门 防护铁丝门", "8-2-7 钢质防火门"});
    // Rule 14
    if (writes_word(t, "防盗安全门")) add({"010804005-000", "金属格栅门", "8-2-9 钢质防盗门"});
    // Rule 15
    if (writes_word(t, "轻钢龙骨石膏板隔墙")) add({"011207001-000", "轻质隔墙", "12-3-36 轻钢龙骨上铺钉 石膏板"});
    // Rule 16
    if (writes_word(t, "矿棉板吊顶")) add({"011001002-000", "天棚", "12-5-2 矿棉板", "13-3-35 矿棉板 搁在龙骨上"});
    // Rule 17
    if (writes_word(t, "铝扣板吊顶")) add({"011001002-000", "天棚", "13-3-25 天棚金属面层 方形铝扣板"});
    // Rule 18
    if (writes_word(t, "乳胶漆"))
        add({"011201001-000", "墙、柱面一般抹灰", "14-3-7 室内乳胶漆二遍 墙、柱面 光面", "ZN-1-11 内墙面乳胶漆 二遍"});
    // Rule 19
    static const Regex R19_1(R"(楼地面.*地砖|地砖.*楼地面|干硬性水泥砂浆)");
    if (R19_1.test(t))
        add({"011101006-000", "块料楼地面", "11-3-35 楼地面干硬性水泥砂浆 周长3200mm以内",
             "11-3-3 楼地面 干硬性水泥砂浆 不分色", "地砖"});
    // Rule 20
    if (writes_word(t, "单联单控开关")) add({"030413013-000", "照明开关、按钮", "4-14-414 跷板暗开关 单控 单联"});
    // Rule 21
    if (writes_word(t, "插座"))
        add({"030413014-000", "插座", "4-14-445 暗插座30A 单相", "4-14-446 暗插座30A 单相带接地",
             "4-14-443 暗插座15A以下 单相带接地"});
    // Rule 22
    if (writes_word(t, "插座") && writes_word(t, "插座盒") && writes_word(t, "地面")) add({"地面插座盒", "4-12-197 暗装 开关（插座）盒"});
    // Rule 23
    static const Regex R23_1(R"(地面.*找平层|找平层.*地面)");
    if (R23_1.test(t) && writes_word(t, "水泥砂浆")) add({"011101001-000", "水泥砂浆 楼地面", "11-2-1 水泥砂浆 楼地面20mm"});
    // Rule 24
    if (writes_word(t, "户内照明配电箱") || writes_word(t, "照明配电箱"))
        add({"030402011-000", "成套配电箱", "4-2-87 嵌入式半周长0.5m以下", "4-2-88 嵌入式半周长1.0m以下",
             "4-2-89 嵌入式半周长1.5m以下"});
    // Rule 25
    if (writes_word(t, "接地极")) add({"030410001-000", "接地极", "4-10-55 角钢接地极 普通土", "4-10-56 角钢接地极 坚土"});
    // Rule 26
    static const Regex R26_1(R"(PPR.*管)", Regex::CASELESS);
    if (writes_word(t, "PPR冷水管") || (writes_word(t, "PPR") && writes_word(t, "给水管")) || R26_1.test(t))
        add({"031001008-000", "塑料管", "10-1-147 室外塑料给水管 热熔连接", "10-1-213 室内塑料给水管 热熔连接",
             "10-1-215 室内塑料给水管(热熔连接) 外径32mm以内"});
    // Rule 27
    static const Regex R27_1(R"(镀锌钢管.*给水|给水.*镀锌钢管)", Regex::CASELESS);
    if (R27_1.test(t))
        add({"031001002-000", "镀锌钢管", "9-1-29 镀锌钢管(螺纹连接) 公称直径100mm以内",
             "10-2-16 室内镀锌钢管(螺纹连接)"});
    // Rule 28
    if (writes_word(t, "柔性铸铁排水管")) add({"031001008-000", "塑料管", "10-1-137 室内无承口柔性铸铁排水管 卡箍连接"});
    // Rule 29
    static const Regex R29_1(R"(PVC-?U.*排水管|排水管.*PVC-?U)", Regex::CASELESS);
    if (R29_1.test(t) && writes_word(t, "粘接")) add({"031001008-000", "塑料管", "10-1-263 室内塑料排水管 粘接 外径110mm以内"});
    // Rule 30
    static const Regex R30_1(R"(避雷带|接闪带)");
    if (R30_1.test(t)) add({"030410005-000", "接闪带", "4-10-48 沿女儿墙支架敷设"});
    // Rule 31
    if (writes_word(t, "地漏"))
        add({"031003008-000", "其他成品卫生器具", "10-6-40 地漏安装 公称直径 100mm以内",
             "10-6-39 地漏安装 公称直径 80mm以内", "10-6-38 地漏安装"});
    // Rule 32
    if (writes_word(t, "等电位联结箱")) add({"030410007-000", "等电位端子箱、测试板", "4-10-74 等电位端子箱安装"});
    // Rule 33
    if (writes_word(t, "PVC阻燃")) add({"030412001-000", "配管", "4-12-155 塑料管敷设 砖混凝土结构暗配 外径20mm以下"});
    // Rule 34
    static const Regex R34_1(R"(SC\s*\d+.*(?:钢管|明配)|焊接钢管.*明配)", Regex::CASELESS);
    if (R34_1.test(t)) add({"031001004-000", "焊接钢管", "4-12-64 焊接钢管砖、混凝土结构明配"});
    // Rule 35
    static const Regex R35_1(R"(BV-|绝缘导线)", Regex::CASELESS);
    if (R35_1.test(t)) add({"030411004-000", "导线", "4-13-2 照明穿线铜芯截面 2.5"});
    // Rule 36
    static const Regex R36_1(R"(电力电缆|YJV|YJY)", Regex::CASELESS);
    if (R36_1.test(t)) add({"030409001-000", "电力电缆", "5-1-1 电力电缆敷设"});
    // Rule 37
    if (writes_word(t, "配电柜")) add({"040801004-000", "成套配电柜", "10-1-26 常规电气配电柜 动力分柜"});
    // Rule 38
    if (writes_word(t, "等电位联结箱")) add({"030410007-000", "等电位端子箱、测试板", "4-10-74 等电位端子箱安装"});
    // Rule 39
    if (writes_word(t, "镀锌线槽")) add({"030412002-000", "线槽", "4-12-181 金属线槽 半周长 220"});
    // Rule 40
    static const Regex R40_1(R"(200\s*(?:mm)?\s*[×x]\s*100\s*mm)", Regex::CASELESS);
    if (writes_word(t, "钢制电缆桥架") && R40_1.test(t)) add({"030412003-000", "桥架", "4-9-38 钢制桥架槽式 高+宽400mm以下"});
    // Rule 41
    if (writes_word(t, "接地干线")) add({"030410002-000", "接地母线", "4-10-61 明敷设 沿砖 混凝土"});
    // Rule 42
    static const Regex R42_1(R"(自动喷水灭火系统.*喷头)");
    if (writes_word(t, "喷淋喷头") || R42_1.test(t)) add({"030901003-000", "水喷淋喷头", "9-1-49 有吊顶 公称直径15"});
    // Rule 43
    if (writes_word(t, "道路侧石")) add({"040204004-000", "安砌侧(平、缘)石", "2-3-68 浆砌花岗岩石"});
    // Rule 44
    if (writes_word(t, "预制混凝土平石")) add({"040204004-000", "安砌侧(平、缘)石", "2-3-69 预制混凝土平石"});
    // Rule 45
    if (writes_word(t, "路灯杆") || writes_word(t, "庭院灯"))
        add({"040805001-000", "常规照明灯", "10-5-80 照明灯具 普通", "10-5-112 路灯柱上安装 柱高 12m以内"});
    // Rule 46
    if (writes_word(t, "太阳能庭院灯"))
        add({"040805004-000", "景观照明灯", "4-14-372 太阳能庭院柱灯", "4-14-373 太阳能庭院柱灯"});
    // Rule 47
    if (writes_word(t, "整理绿化用地")) add({"050101005-000", "整理绿化用地", "1-1-109 整理绿化用地"});
    // Rule 48
    if (writes_word(t, "草坪卷")) add({"050103015-000", "铺种草皮", "1-2-148 铺种草坪 铺成品草皮"});
    // Rule 49
    if (writes_word(t, "草籽")) add({"050103016-000", "播植草(灌木)籽", "1-2-147 铺种草坪 播种"});
    // Rule 50
    if (writes_word(t, "坐便器")) add({"031003006-000", "大便器", "10-6-36 带存水弯", "10-6-37 不带存水弯"});
    // Rule 51
    if (writes_word(t, "园路铺设")) add({"050201003-000", "园路面层", "2-1-35 石材路面 花岗岩板浆垫 30mm厚"});
    // Rule 52
    if (writes_word(t, "沟槽回填"))
        add({"040103001-000", "沟槽、基坑回填方", "1-1-222 槽坑回填夯实 砂 人工", "1-1-229 槽坑回填夯实 砂 机械"});
    // Rule 53
    if (writes_word(t, "级配碎石垫层"))
        add({"040202010-000", "碎石", "级配碎石垫层", "2-1-20 级配碎石 厚度15", "2-1-21 级配碎石 每增减1"});
    // Rule 54
    if (writes_word(t, "传力杆")) add({"040901001-000", "构件钢筋", "1-5-44 道路传力杆 不带套筒", "1-5-43 道路传力杆 带套筒"});
    // Rule 55
    if (writes_word(t, "雨水检查井")) add({"040504001-000", "砌筑井", "6-6-473 圆形雨水检查井井室", "雨水检查井"});
    // Rule 56
    if (writes_word(t, "双箅雨水口") || writes_word(t, "单箅雨水口"))
        add({"040504010-000", "雨水口", "2-3-35 双箅雨水口", "2-3-33 单箅雨水口"});
    // Rule 57
    static const Regex R57_1(R"(排水篦子|雨水篦子|篦板|篦子)");
    if (item.object == "排水篦子" || R57_1.test(t))
        add({"031003014-000", "给、排水附件", "排水篦子 雨水篦子 不锈钢 成品附件", "040504010-000", "雨水口",
             "雨水口 雨水篦子 不锈钢 箅子"});
    // Rule 58
    if (writes_word(t, "HDPE污水管") || (writes_word(t, "聚乙烯") && writes_word(t, "污水管")))
        add({"040701011-000", "高密度聚乙烯(HDPE)管道敷设", "5-1-1 HDPE污水管道敷设", "5-1-135 塑料管安装(对口熔接)",
             "5-1-103 承插塑料管安装"});
    // Rule 59
    if (writes_word(t, "雨水管") && writes_word(t, "钢筋混凝土"))
        add({"040501001-000", "混凝土管", "5-1-4 预应力钢筋砼管安装 公称直径600"});
    // Rule 60
    if (writes_word(t, "路灯基础")) add({"040303002-000", "混凝土基础", "8-1-121 设备基础"});
    // Rule 61
    if (writes_word(t, "检查井盖板")) add({"6-6-524 井室盖板"});
    // Rule 62
    if (writes_word(t, "BV-")) add({"030411004-000", "导线", "4-13-2 照明穿线铜芯截面 2.5"});
    // Rule 63
    if (writes_word(t, "电力电缆") || writes_word(t, "YJV") || writes_word(t, "YJY"))
        add({"030409001-000", "电力电缆", "4-9-117 铜芯电力电缆其他敷设", "4-10-62 明敷设 沿电缆沟支架、桥架"});
    // Rule 64
    if (writes_word(t, "坐便器")) add({"031003006-000", "大便器", "10-6-30 坐便器安装", "大便器"});
    // Rule 65
    if (writes_word(t, "洗脸盆")) add({"031003003-000", "洗脸盆", "10-6-11 台下式 冷热水"});
    // Rule 66
    if (writes_word(t, "双箅雨水口") || writes_word(t, "单箅雨水口"))
        add({"040504010-000", "雨水口", "2-3-35 双箅雨水口", "2-3-33 单箅雨水口"});
    // Rule 67
    if (writes_word(t, "红叶石楠球"))
        add({"050103002-000", "栽植单株灌木", "1-2-68 栽植灌木（带土球）", "1-2-80 栽植灌木（裸根）"});
    // Rule 68
    static const Regex R68_1(R"(沥青混凝土.*(?:下面层|中面层|上面层))");
    if (R68_1.test(t))
        add({"040203006-000", "沥青混凝土", "2-2-45 细粒式 厚度(cm) 3 机械摊铺",
             "2-2-46 细粒式 厚度(cm) 每增1 机械摊铺", "2-2-41 温拌中粒式沥青混凝土"});
    // Rule 69
    if (writes_word(t, "AC-25") || writes_word(t, "粗粒式"))
        add({"040203006-000", "沥青混凝土", "2-2-35 粗粒式 厚度(cm) 6 机械摊铺",
             "2-2-36 粗粒式 厚度(cm) 每增1 机械摊铺"});
    // Rule 70
    static const Regex R70_1(R"(透水|OCFG|OGFC|玛蹄脂|\bSMA\b|粗粒式|细粒式)", Regex::CASELESS);
    if (writes_word(t, "沥青混凝土") && !R70_1.test(t))
        add({"040203006-000", "沥青混凝土", "2-2-39 中粒式 厚度(cm) 4 机械摊铺",
             "2-2-40 中粒式 厚度(cm) 每增1 机械摊铺"});
    // Rule 71
    if (writes_word(t, "AC-13") || writes_word(t, "细粒式"))
        add({"040203006-000", "沥青混凝土", "2-2-45 细粒式 厚度(cm) 3 机械摊铺",
             "2-2-46 细粒式 厚度(cm) 每增1 机械摊铺"});
    // Rule 72
    if (writes_word(t, "水泥稳定碎石基层"))
        add({"040202014-000", "水泥稳定碎(砾)石", "2-1-18 水泥稳定碎石", "2-1-19 水泥稳定碎石 每增减1"});
    // Rule 73
    static const Regex R73_1(R"(水(?:泥)?稳(?:定)?(?:碎石)?基层.*(?:材料?运输|运距|运输量))");
    if (R73_1.test(t))
        add({"040202014-000", "水泥稳定碎(砾)石", "2-1-24 厂拌多合土运输 1km以内", "2-1-25 厂拌多合土运输 每增1km"});
    // Rule 74
    static const Regex R74_1(R"(侧石|平石|缘石)");
    if (writes_word(t, "花岗岩") && R74_1.test(t)) add({"040204004-000", "安砌侧(平、缘)石", "2-3-68 浆砌花岗岩石"});
    // Rule 75
    if (writes_word(t, "人行道") && writes_word(t, "花岗岩")) add({"040204001-000", "人行道块料铺设", "2-1-35 石材路面 花岗岩板浆垫"});
    // Rule 76
    if (writes_word(t, "透水砖"))
        add({"040204001-000", "人行道块料铺设", "2-3-5 砂垫层 混凝土彩色步砖", "2-3-2 水泥砂浆垫层 混凝土彩色步砖"});
    // Rule 77
    if (writes_word(t, "钢筋混凝土雨水管")) add({"040501001-000", "混凝土管", "5-1-4 预应力钢筋砼管安装 公称直径600"});
    // Rule 78
    if (writes_word(t, "种植土回填")) add({"050101003-000", "栽植土回填", "1-1-115 人工回填种植土", "1-1-116 机械回填种植土"});
    // Rule 79
    if (writes_word(t, "移植") && writes_word(t, "香樟"))
        add({"050102001-000", "移植乔木", "1-2-8 起挖乔木（带土球）", "1-2-32 栽植乔木（带土球）"});
    // Rule 80
    if (item.action == "移栽" && item.object == "乔木")
        add({"050102001-000", "移植乔木", "起挖乔木 带土球", "栽植乔木 带土球", "乔木运输"});
    // Rule 81
    if (writes_word(t, "红叶石楠球")) add({"050103002-000", "栽植单株灌木", "1-2-68 栽植灌木（带土球）"});
    // Rule 82
    if (writes_word(t, "绿篱")) add({"050103004-000", "栽植绿篱", "1-2-100 栽植绿篱"});
    // Rule 83
    if (writes_word(t, "草籽")) add({"050103016-000", "播植草(灌木)籽", "1-2-147 铺种草坪 播种"});
    // Rule 84
    if (writes_word(t, "水池防水")) add({"050101008-000", "栽植设施顶面防水阻根层", "4-4-60 聚合物水泥防水涂料 厚1mm 平面"});
    // Rule 85
    static const Regex R85_1(R"(LED吸顶灯)", Regex::CASELESS);
    static const Regex R85_2(R"(\d+\s*[×x]\s*\d+)");
    if (R85_1.test(t) && R85_2.test(t))
        add({"030413001-000", "普通灯具", "4-14-6 方型吸顶灯 矩型罩", "4-14-7 方型吸顶灯 大口方罩"});
    // Rule 86
    static const Regex R86_1(R"(双管.*(?:荧光灯|LED)|(?:荧光灯|LED).*双管)", Regex::CASELESS);
    if (R86_1.test(t)) add({"030413003-000", "荧光灯", "4-14-210 成套型荧光灯吸顶式 双管"});

    return aliases;
}

std::vector<std::string> preferred_bill_codes(const WorkItem& item) {
    const std::string t = rule_text(item);

    // Rule 1
    static const Regex R1_1(R"((?:铝合金|断桥铝).*窗|推拉窗|平开窗)");
    if (R1_1.test(t)) return {"010807001-000"};
    // Rule 2
    if (writes_word(t, "木质防火门")) return {"010801004-000"};
    // Rule 3
    if (writes_word(t, "钢质防火门")) return {"010804003-000"};
    // Rule 4
    if (writes_word(t, "防盗安全门")) return {"010804005-000"};
    // Rule 5
    if (writes_word(t, "矿棉板吊顶") || writes_word(t, "铝扣板吊顶")) return {"011001002-000"};
    // Rule 6
    if (writes_word(t, "乳胶漆")) return {"011201001-000"};
    // Rule 7
    static const Regex R7_1(R"(屋面.*找平层|细石混凝土找平层)");
    if (R7_1.test(t)) return {"011101002-000", "050101007-000"};
    // Rule 8
    static const Regex R8_1(R"(地面.*找平层|找平层.*地面)");
    if (R8_1.test(t) && writes_word(t, "水泥砂浆")) return {"011101001-000"};
    // Rule 9
    if (writes_word(t, "内墙一般抹灰") || writes_word(t, "外墙水泥砂浆抹灰")) return {"011201001-000"};
    // Rule 10
    if (writes_word(t, "楼地面") && writes_word(t, "地砖")) return {};
    // Rule 11
    if (writes_word(t, "有梁板")) return {"010502019-000"};
    // Rule 12
    if (writes_word(t, "现浇楼梯")) return {"010502020-000", "010504010-000"};
    // Rule 13
    if (writes_word(t, "过梁")) return {};
    // Rule 14
    static const Regex R14_1(R"(加气混凝土砌块墙|蒸压加气.*砌块墙|烧结普通砖.*墙|砖墙)");
    if (R14_1.test(t)) return {"010401011-000"};
    // Rule 15
    if (writes_word(t, "砖基础")) return {};
    // Rule 16
    static const Regex R16_1(R"(挤塑|聚苯|保温)");
    if (writes_word(t, "屋面") && R16_1.test(t)) return {"011001001-000"};
    // Rule 17
    static const Regex R17_1(R"(岩棉|保温)");
    if (writes_word(t, "外墙") && R17_1.test(t)) return {"011001003-000"};
    // Rule 18
    static const Regex R18_1(R"(JDG|KBG|SC\s*\d+|PVC阻燃.*导管|电气配管)", Regex::CASELESS);
    if (R18_1.test(t)) return {"030412001-000", "031001004-000"};
    // Rule 19
    static const Regex R19_1(R"(BV-|绝缘导线)", Regex::CASELESS);
    if (R19_1.test(t)) return {"030411004-000"};
    // Rule 20
    static const Regex R20_1(R"(电力电缆|YJV|YJY)", Regex::CASELESS);
    if (R20_1.test(t)) return {"030409001-000"};
    // Rule 21
    if (writes_word(t, "配电柜")) return {"040801004-000"};
    // Rule 22
    static const Regex R22_1(R"(双管.*(?:荧光灯|LED)|(?:荧光灯|LED).*双管)", Regex::CASELESS);
    if (R22_1.test(t)) return {"030413003-000"};
    // Rule 23
    if (writes_word(t, "普通灯具") || writes_word(t, "LED灯具") || writes_word(t, "吸顶灯")) return {"030413001-000"};
    // Rule 24
    if (writes_word(t, "开关") && !core::contains(t, "插座")) return {"030413013-000"};
    // Rule 25
    if (writes_word(t, "插座")) return {"030413014-000"};
    // Rule 26
    if (writes_word(t, "线槽")) return {"030412002-000"};
    // Rule 27
    if (writes_word(t, "桥架")) return {"030412003-000"};
    // Rule 28
    if (writes_word(t, "接地干线")) return {"030410002-000", "030416027-000"};
    // Rule 29
    if (writes_word(t, "避雷带")) return {"030410005-000", "030410003-000"};
    // Rule 30
    if (writes_word(t, "等电位联结箱")) return {"030410007-000"};
    // Rule 31
    if (writes_word(t, "地漏")) return {"031003008-000"};
    // Rule 32
    static const Regex R32_1(R"(排水篦子|雨水篦子|篦板|篦子)");
    if (item.object == "排水篦子" || R32_1.test(t)) return {"031003014-000"};
    // Rule 33
    if (writes_word(t, "柔性铸铁排水管")) return {"031001008-000"};
    // Rule 34
    static const Regex R34_1(R"(给水管|PPR.*管|镀锌钢管)", Regex::CASELESS);
    static const Regex R34_2(R"(镀锌钢管|PPR|PVC|塑料)", Regex::CASELESS);
    if (R34_1.test(t) && R34_2.test(t)) return {"031001002-000", "031001008-000"};
    // Rule 35
    if (writes_word(t, "坐便器")) return {"031003006-000"};
    // Rule 36
    if (writes_word(t, "洗脸盆")) return {"031003003-000"};
    // Rule 37
    if (writes_word(t, "消火栓箱")) return {"030901010-000"};
    // Rule 38
    if (writes_word(t, "喷淋喷头")) return {"030901003-000"};
    // Rule 39
    if (writes_word(t, "沟槽回填")) return {"040103001-000"};
    // Rule 40
    if (writes_word(t, "级配碎石垫层")) return {"040202010-000"};
    // Rule 41
    if (writes_word(t, "水泥稳定碎石基层")) return {"040202014-000"};
    // Rule 42
    if (writes_word(t, "沥青混凝土")) return {"040203006-000"};
    // Rule 43
    if (writes_word(t, "传力杆")) return {"040901001-000"};
    // Rule 44
    static const Regex R44_1(R"(侧石|平石|缘石)");
    if (R44_1.test(t)) return {"040204004-000"};
    // Rule 45
    if (writes_word(t, "人行道")) return {"040204001-000"};
    // Rule 46
    if (writes_word(t, "雨水检查井")) return {"040504001-000"};
    // Rule 47
    if (writes_word(t, "雨水口")) return {"040504010-000"};
    // Rule 48
    if (writes_word(t, "钢筋混凝土雨水管")) return {"040501001-000"};
    // Rule 49
    if (writes_word(t, "HDPE污水管") || (writes_word(t, "聚乙烯") && writes_word(t, "污水管"))) return {"040701011-000"};
    // Rule 50
    if (writes_word(t, "路灯基础")) return {"040303002-000"};
    // Rule 51
    if (writes_word(t, "太阳能庭院灯")) return {"040805004-000"};
    // Rule 52
    if (writes_word(t, "路灯杆") || writes_word(t, "庭院灯")) return {"040805001-000", "040805004-000"};
    // Rule 53
    if (writes_word(t, "种植土回填")) return {"050101003-000"};
    // Rule 54
    if (writes_word(t, "香樟") && writes_word(t, "移植")) return {"050102001-000"};
    // Rule 55
    if (item.action == "移栽" && item.object == "乔木") return {"050102001-000"};
    // Rule 56
    if (writes_word(t, "红叶石楠球")) return {"050103002-000"};
    // Rule 57
    if (writes_word(t, "绿篱")) return {"050103004-000"};
    // Rule 58
    if (writes_word(t, "草籽")) return {"050103016-000"};
    // Rule 59
    if (writes_word(t, "园路") && writes_word(t, "花岗岩")) return {"050201003-000"};
    // Rule 60
    if (writes_word(t, "水池防水")) return {"050101008-000"};
    // Rule 61
    if (writes_word(t, "检查井盖板")) return {};
    // Rule 62
    if (writes_word(t, "接闪带")) return {"030410005-000"};
    // Rule 63: otherwise none
    return {};
}

namespace {

// The merge itself; the entries of `extra` are moved when it is an rvalue
// (the caller is done with it), copied otherwise, and those of `base` moved.
template <typename Extra>
Json& merge_into(Json& base, Extra&& extra) {
    if (!base.is_object()) base = Json::object();
    auto key_of = [](const Json& entry) {
        auto first_text = [&entry](std::string_view a, std::string_view b) {
            std::string value = core::get_text_truthy(entry, a);
            return value.empty() ? core::get_text_truthy(entry, b) : value;
        };
        return std::make_tuple(first_text("record_id", "bill_record_id"), first_text("quota_record_id", "code"),
                               core::get_text_truthy(entry, "bill_code"));
    };
    for (const char* group : {"bills", "quotas", "links", "guidance", "semantic_candidates"}) {
        Json merged = Json::array();
        std::set<std::tuple<std::string, std::string, std::string>> seen;
        if (const auto own = base.find(group); own != base.end() && own->is_array()) {
            for (Json& entry : *own) {
                if (entry.is_object() && seen.insert(key_of(entry)).second) merged.push_back(std::move(entry));
            }
        }
        if (extra.is_object()) {
            if (const auto more = extra.find(group); more != extra.end() && more->is_array()) {
                for (auto& entry : *more) {
                    if (!entry.is_object() || !seen.insert(key_of(entry)).second) continue;
                    if constexpr (std::is_const_v<std::remove_reference_t<Extra>>) {
                        merged.push_back(entry);
                    } else {
                        merged.push_back(std::move(entry));
                    }
                }
            }
        }
        base[group] = std::move(merged);
    }
    for (const char* key : {"conditions", "hints", "canonical_query", "semantic_rewrites"}) {
        if (!core::truthy_at(base, key) && core::truthy_at(extra, key)) base[key] = core::get(extra, key);
    }
    return base;
}

}  // namespace

Json& merge_search_results(Json& base, const Json& extra) { return merge_into(base, extra); }

Json& merge_search_results(Json& base, Json&& extra) { return merge_into(base, std::move(extra)); }

}  // namespace yh::pipeline::detail
