#include "pipeline/machine_links.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/number_format.h"
#include "core/regex.h"
#include "core/text.h"
#include "pipeline/link_relevance.h"
#include "pipeline/quota_roles.h"
#include "pipeline/relation_candidates.h"
#include "pipeline/trade_vocabulary.h"

namespace yh::pipeline::detail {

using core::Json;
using core::Regex;

namespace {

// Rows beyond this many are left for review rather than proposed.
constexpr std::size_t MAX_SELECTED = 3;
// The score a row needs to be proposed; lamps, conduits and boxes, whose
// titles share fewer words with a description, need less.
constexpr double ROW_THRESHOLD = 165.0;
constexpr double LOW_ROW_THRESHOLD = 130.0;
// Where no row reaches its threshold and no title token picks one, the best
// row is still proposed from this score on.
constexpr double BEST_ROW_FLOOR = 40.0;
// Above the largest single trade term (380 for a door or window kind).
constexpr double OWN_LINK = 400.0;

struct TokenGroup {
    std::string_view family;
    std::vector<std::string_view> tokens;
};

// Title tokens tried, in this order, when no row reaches the threshold.
const std::vector<TokenGroup>& fallback_token_groups() {
    static const std::vector<TokenGroup> GROUPS = {
        {"找平层", {"找平层", "找平"}},
        {"吊顶", {"矿棉板", "铝扣板", "天棚", "吊顶"}},
        {"涂饰", {"乳胶漆", "腻子", "涂料"}},
        {"砌筑", {"加气混凝土砌块墙", "砌块墙", "实心砖墙", "砖基础", "砖墙"}},
        {"保温", {"岩棉", "挤塑", "聚苯", "保温板"}},
        {"窗", {"铝合金", "推拉窗", "平开窗", "金属窗"}},
        {"门", {"防火门", "防盗门", "钢质防火门"}},
        {"配管", {"焊接钢管", "钢导管", "PVC保护管", "配管"}},
        {"电缆", {"电力电缆", "控制电缆"}},
        {"给水管道", {"给水管", "热熔连接", "镀锌钢管"}},
        {"排水管道", {"排水管", "铸铁排水管", "HDPE"}},
        {"地漏", {"地漏安装", "地漏"}},
        {"洁具", {"大便器", "洗脸盆"}},
        {"道路路面", {"沥青混凝土", "水泥混凝土", "传力杆"}},
        {"水稳基层", {"水泥稳定碎石", "稳定碎石"}},
        {"雨水检查井", {"雨水检查井", "井室", "砌筑井"}},
        {"雨水口", {"雨水口"}},
        {"雨水管", {"钢筋混凝土管", "混凝土管"}},
        {"污水管", {"HDPE", "聚乙烯"}},
        {"路灯", {"路灯", "照明灯", "庭院灯"}},
        {"种植土", {"种植土", "栽植土"}},
        {"乔木", {"乔木", "带土球"}},
        {"灌木", {"灌木", "红叶石楠"}},
        {"绿篱", {"绿篱"}},
        {"草籽", {"草籽", "播植草", "播种"}},
        {"园路", {"石材路面", "花岗岩板", "园路"}},
        {"防水", {"防水涂料", "聚合物水泥", "防水层"}},
    };
    return GROUPS;
}

// Title tokens of objects whose catalogue titles name them differently.
const std::vector<TokenGroup>& explicit_tokens() {
    static const std::vector<TokenGroup> TOKENS = {
        {"雨水口", {"单箅雨水口", "双箅雨水口"}},
        {"红叶石楠球", {"栽植灌木"}},
        {"坐便器", {"大便器"}},
        {"侧石", {"侧石 石质", "侧石"}},
        {"人行道", {"花岗岩板", "透水砖", "石材路面"}},
        {"电力电缆", {"电力电缆", "其他敷设"}},
    };
    return TOKENS;
}

const TokenGroup* explicit_tokens_of(std::string_view name) {
    for (const auto& group : explicit_tokens()) {
        if (group.family == name) return &group;
    }
    return nullptr;
}

std::optional<double> sum_of(const std::optional<double>& a, const std::optional<double>& b) {
    if (!a || !b) return std::nullopt;
    return *a + *b;
}

// What scoring needs of the work item, read once per call.
struct ItemView {
    const WorkItem& item;
    std::string s;  // trade-normalised, lower-case search text
    std::set<std::string> families;
    Json attributes;
    std::optional<double> tray_half_perimeter;
    std::optional<double> box_half_perimeter;
    std::optional<double> wire_section;
    std::optional<double> diameter;
    std::optional<double> height;
    std::optional<double> thickness;

    explicit ItemView(const WorkItem& work_item)
        : item(work_item),
          s(normalized_trade_text(work_item.search_text())),
          families(family_hits(s, OBJECT_FAMILIES)),
          attributes(attribute_values(work_item)) {
        const auto length = core::get_opt_number(attributes, "length");
        const auto width = core::get_opt_number(attributes, "width");
        if (item.object == "桥架" || item.object == "线槽") tray_half_perimeter = sum_of(length, width);
        if (item.object == "配电箱") box_half_perimeter = sum_of(length, width);
        if (item.object == "电线" || item.object == "电力电缆")
            wire_section = core::get_opt_number(attributes, "cross_section");
        diameter = core::get_opt_number(attributes, "diameter");
        height = core::get_opt_number(attributes, "height");
        thickness = core::get_opt_number(attributes, "thickness");
    }

    bool f(std::string_view family) const { return families.count(std::string(family)) > 0; }
    // The search text is lower case, so words and patterns on it ignore case.
    bool s_holds(std::string_view word) const { return core::contains(s, core::to_lower(word)); }
    bool s_matches(std::string_view pattern) const { return core::re_search(pattern, s, Regex::CASELESS); }
};

bool holds(std::string_view text, std::string_view word) { return core::contains(text, word); }
bool matches(std::string_view text, std::string_view pattern, unsigned flags = Regex::NONE) {
    return core::re_search(pattern, text, flags);
}

// A title band with upper bound `upper` fits an item size it covers; among
// fitting bands the smallest bound scores highest: the reward falls by one
// point per BAND_MM_PER_POINT of the bound.
constexpr double BAND_MM_PER_POINT = 1000.0;

double size_band(const std::optional<double>& upper, const std::optional<double>& size, double reward, double penalty) {
    if (!upper || !size) return 0.0;
    return *upper >= *size ? reward - *upper / BAND_MM_PER_POINT : penalty;
}

// The weights of each trade's terms, one table per scoring function below.
// The largest of them decide between variants of one work (a size band, a
// mounting); the smaller ones only lift the trade's own titles above others.

struct GeneralWeights {
    double unasked_explosion_proof;  // 防爆 the item does not ask for
    double self_adhesive_method;     // 自粘卷材 by 自粘法 for a self-adhesive membrane
    double scaffold;                 // a scaffold title for a scaffold
    double lintel_by_volume;         // lintels installed, banded by member volume
};

// clang-format off
constexpr GeneralWeights GENERAL = {
    .unasked_explosion_proof = -500,
    .self_adhesive_method    = 1200,
    .scaffold                =  220,
    .lintel_by_volume        = 1500,
};
// clang-format on

double general_terms(const ItemView& v, const std::string& title) {
    double score = 0.0;
    if (holds(title, "防爆") && !v.s_holds("防爆")) score += GENERAL.unasked_explosion_proof;
    if (v.s_holds("自粘") && matches(title, "自粘卷材.*自粘法")) score += GENERAL.self_adhesive_method;
    if (v.item.object == "脚手架" && holds(title, "脚手架")) score += GENERAL.scaffold;
    if (v.item.object == "过梁" && v.s_holds("安装") && matches(title, "过梁.*构件单体体积|构件单体体积.*过梁")) {
        score += GENERAL.lintel_by_volume;
    }
    return score;
}

struct LightingWeights {
    double ceiling_lamp;        // a ceiling lamp title for a lamp
    double globe_ceiling_lamp;  // ... a globe one
    double unsized_plain_lamp;  // ... the plain lamp quota where no size is written
    double square_panel;        // a square or panel lamp written and titled
    double twin_tube;           // a twin-tube fitting written and titled
    double street_lamp;         // a street or garden lamp title for a street lamp
};

// clang-format off
constexpr LightingWeights LIGHTING = {
    .ceiling_lamp       =  220,
    .globe_ceiling_lamp =   24,
    .unsized_plain_lamp =   40,
    .square_panel       = 1200,
    .twin_tube          = 1400,
    .street_lamp        =  400,
};
// clang-format on

double lighting_terms(const ItemView& v, const std::string& title, const std::string& code) {
    double score = 0.0;
    if (v.f("灯具") && holds(title, "吸顶灯")) {
        score += LIGHTING.ceiling_lamp;
        if (holds(title, "圆球吸顶灯")) score += LIGHTING.globe_ceiling_lamp;
        if (code == "4-14-1" && !v.s_matches("直径|规格|250|300|350")) score += LIGHTING.unsized_plain_lamp;
    }
    if (v.f("灯具") && v.s_matches(R"(600\s*[×x]\s*600|方形|矩形|平板)") &&
        matches(title, "方型吸顶灯|方形吸顶灯|矩型罩|嵌入式平板灯")) {
        score += LIGHTING.square_panel;
    }
    if (v.f("灯具") && v.s_matches("双管.*(?:荧光灯|LED)|(?:荧光灯|LED).*双管") &&
        matches(title, R"(成套型荧光灯吸顶式\s*双管)")) {
        score += LIGHTING.twin_tube;
    }
    if (v.f("路灯") && matches(title, "路灯|庭院灯|照明灯")) score += LIGHTING.street_lamp;
    return score;
}

struct BoxAndSwitchWeights {
    double recessed_box;           // a recessed mounting title (not a box's own) for a box
    double recessed_box_quota;     // ... the recessed box quota itself
    double other_recessed_device;  // a fan coil, speaker or lamp title for a box
    double single_switch;          // the one-gang one-way rocker switch
    double socket_current_fits;    // a socket title of at least the written current
    double socket_current_short;   // ... of a lower current
    double power_cabinet;          // the power distribution cabinet
};

// clang-format off
constexpr BoxAndSwitchWeights BOX_AND_SWITCH = {
    .recessed_box          =   200,
    .recessed_box_quota    =    30,
    .other_recessed_device =  -240,
    .single_switch         =  1600,
    .socket_current_fits   =  1400,
    .socket_current_short  = -1200,
    .power_cabinet         =  1600,
};
// clang-format on

double box_and_switch_terms(const ItemView& v, const std::string& title, const std::string& code) {
    double score = 0.0;
    if (v.f("配电箱")) {
        if (holds(title, "嵌入式") && !holds(title, "配电箱")) {
            score += BOX_AND_SWITCH.recessed_box;
            if (code == "4-2-87") score += BOX_AND_SWITCH.recessed_box_quota;
        } else if (holds(title, "风机盘管") || holds(title, "音箱") || holds(title, "灯具")) {
            score += BOX_AND_SWITCH.other_recessed_device;
        }
    }
    if (v.item.object == "开关" && matches(title, "跷板暗开关.*单控.*单联")) score += BOX_AND_SWITCH.single_switch;
    if (v.item.object == "插座" && v.s_holds("五孔") && matches(title, "暗插座(?:15A以下|30A).*单相带接地")) {
        static const Regex CURRENT(R"((\d+(?:\.\d+)?)\s*A)", Regex::CASELESS);
        std::optional<double> requested;
        if (auto m = CURRENT.search(v.s)) requested = core::parse_real(m->str(1));
        const auto offered = title_numeric_value(title, "暗插座");
        if (requested && offered) {
            score += *offered >= *requested ? BOX_AND_SWITCH.socket_current_fits : BOX_AND_SWITCH.socket_current_short;
        }
    }
    if (v.item.object == "配电柜" && matches(title, R"(常规电气配电柜\s*动力分柜)")) {
        score += BOX_AND_SWITCH.power_cabinet;
    }
    return score;
}

struct ConduitWeights {
    double steel_conduit;             // a concealed steel conduit title for a steel conduit
    double conduit_size;              // the 20 mm band for a DN20 conduit
    double welded_pipe_exposed;       // welded steel pipe laid exposed, for a welded pipe
    double welded_explosion_proof;    // ... an explosion-proof title for it
    double thin_wall_steel;           // JDG / KBG and a concealed steel conduit title
    double plastic_for_steel_run;     // a plastic title where the run also names PVC
    double pvc_conduit;               // a PVC or plastic conduit title for PVC
    double steel_for_pvc;             // a steel title for PVC
    double pvc_protective_pipe;       // a PVC protective or plastic pipe title for PVC
};

// clang-format off
constexpr ConduitWeights CONDUIT = {
    .steel_conduit          =  180,
    .conduit_size           =   80,
    .welded_pipe_exposed    =  420,
    .welded_explosion_proof = -260,
    .thin_wall_steel        =  420,
    .plastic_for_steel_run  =  300,
    .pvc_conduit            =  780,
    .steel_for_pvc          = -240,
    .pvc_protective_pipe    =  640,
};
// clang-format on

double conduit_terms(const ItemView& v, const std::string& title) {
    if (!v.f("配管")) return 0.0;
    double score = 0.0;
    const bool steel_conduit_title = matches(title, "钢导管|紧定式|扣压式") && holds(title, "暗配");
    if (v.s_matches("JDG|KBG|钢导管|紧定式|扣压式")) {
        if (steel_conduit_title) score += CONDUIT.steel_conduit;
        if (matches(title, R"(20\s*mm)") && v.s_matches(R"((?:20|DN\s*20))")) score += CONDUIT.conduit_size;
        if (v.s_matches(R"(SC\s*\d+|焊接钢管)")) {
            if (holds(title, "焊接钢管") && holds(title, "明配")) score += CONDUIT.welded_pipe_exposed;
            if (holds(title, "防爆")) score += CONDUIT.welded_explosion_proof;
        }
        if (v.s_matches("JDG|KBG") && steel_conduit_title) score += CONDUIT.thin_wall_steel;
        if (v.s_holds("PVC") && holds(title, "塑料")) score += CONDUIT.plastic_for_steel_run;
    }
    if (v.s_holds("PVC")) {
        if (matches(title, "PVC|塑料.*导管|保护管", Regex::CASELESS)) score += CONDUIT.pvc_conduit;
        if (holds(title, "钢管") && !matches(title, "PVC", Regex::CASELESS)) score += CONDUIT.steel_for_pvc;
        if (matches(title, "PVC保护管|塑料.*管", Regex::CASELESS)) score += CONDUIT.pvc_protective_pipe;
    }
    return score;
}

struct WaterWeights {
    double pipe_material;  // a supply or drain pipe title of the written material
    double floor_drain;    // a floor drain title for a floor drain
    double sanitary_ware;  // a closet, basin or under-counter title for sanitary ware
    double closet;         // a closet title for a 坐便器
    double sewer;          // an HDPE, polyethylene or sewer title for a sewer
};

// clang-format off
constexpr WaterWeights WATER = {
    .pipe_material = 420,
    .floor_drain   = 520,
    .sanitary_ware = 520,
    .closet        = 760,
    .sewer         = 400,
};
// clang-format on

double water_terms(const ItemView& v, const std::string& title) {
    double score = 0.0;
    if (v.f("给水管道")) {
        if (v.s_matches("PPR|PVC|塑料") && matches(title, "塑料给水管|给水管.*热熔")) score += WATER.pipe_material;
        if (v.s_holds("镀锌钢管") && holds(title, "镀锌钢管") && holds(title, "螺纹")) score += WATER.pipe_material;
    }
    if (v.f("排水管道")) {
        if (v.s_matches("HDPE|聚乙烯") && matches(title, "HDPE|聚乙烯|塑料排水管|塑料管安装", Regex::CASELESS)) {
            score += WATER.pipe_material;
        }
        if (v.s_holds("铸铁") && holds(title, "铸铁排水管")) score += WATER.pipe_material;
    }
    if (v.f("地漏") && holds(title, "地漏")) score += WATER.floor_drain;
    if (v.f("洁具") && (holds(title, "大便器") || holds(title, "台下式") || holds(title, "洗脸盆"))) {
        score += WATER.sanitary_ware;
    }
    if (v.s_holds("坐便器") && holds(title, "大便器")) score += WATER.closet;
    if (v.f("污水管") && matches(title, "HDPE|聚乙烯|污水", Regex::CASELESS)) score += WATER.sewer;
    return score;
}

struct LevellingAndWallWeights {
    double mortar_floor_screed;   // a cement mortar floor title for a screed
    double roof_screed_elsewhere; // a screed on a roof, titled for elsewhere
    double brick_wall;            // a solid brick wall title for a brick wall
    double wall_thickness_fits;   // a wall thickness within the tolerance, less the gap in mm
    double wall_thickness_off;    // ... beyond it
    double wall_thickness_mm;     // the tolerance
    double mortar_brick_wall;     // a cement mortar brick wall for a wall in cement mortar
    double block_wall;            // a block wall title for a block wall
};

// clang-format off
constexpr LevellingAndWallWeights LEVELLING_AND_WALL = {
    .mortar_floor_screed   =  1600,
    .roof_screed_elsewhere = -1200,
    .brick_wall            =   520,
    .wall_thickness_fits   =  1800,
    .wall_thickness_off    = -1800,
    .wall_thickness_mm     =    15,
    .mortar_brick_wall     =   420,
    .block_wall            =   560,
};
// clang-format on

double levelling_and_wall_terms(const ItemView& v, const std::string& title) {
    const LevellingAndWallWeights& w = LEVELLING_AND_WALL;
    double score = 0.0;
    if (v.item.object == "找平层") {
        if (matches(title, "水泥砂浆.*楼地面|楼地面.*水泥砂浆")) score += w.mortar_floor_screed;
        if (v.item.location == "屋面" && !holds(title, "屋面")) score += w.roof_screed_elsewhere;
    }
    if (v.f("砖墙") && matches(title, "实心砖墙|烧结普通砖|砖墙")) {
        score += w.brick_wall;
        const auto wall = title_measurement_mm(title, "墙厚");
        if (v.thickness && wall) {
            const double gap = std::abs(*v.thickness - *wall);
            score += gap <= w.wall_thickness_mm ? w.wall_thickness_fits - gap : w.wall_thickness_off;
        }
    }
    if (v.f("砖墙") && v.s_holds("水泥砂浆") && matches(title, "水泥砂浆.*(?:砖墙|实心砖)|实心砖墙")) {
        score += w.mortar_brick_wall;
    }
    if (v.f("砌块墙") && matches(title, "砌块墙|加气混凝土")) score += w.block_wall;
    return score;
}

struct WireAndEarthingWeights {
    double wire;                  // a copper wire or cable drawn in, for a wire
    double power_cable;           // a power cable or tray laying title for a power cable
    double cable_in_tray;         // ... laid in the tray the text writes
    double lightning_strip;       // an air-termination strip for an earthing system
    double bonding_box;           // an equipotential bonding box for an earthing system
    double earth_conductor;       // an earth conductor laid exposed, concealed or buried
    double earth_conductor_kind;  // ... the way the text writes (exposed along a wall)
    double roof_conductor;        // a lightning conductor along a parapet or roof
    double roof_conductor_kind;   // ... along the parapet the text writes
};

// clang-format off
constexpr WireAndEarthingWeights WIRE_AND_EARTHING = {
    .wire                 = 520,
    .power_cable          = 520,
    .cable_in_tray        = 640,
    .lightning_strip      = 520,
    .bonding_box          = 640,
    .earth_conductor      = 420,
    .earth_conductor_kind = 640,
    .roof_conductor       = 420,
    .roof_conductor_kind  = 640,
};
// clang-format on

double wire_and_earthing_terms(const ItemView& v, const std::string& title) {
    const WireAndEarthingWeights& w = WIRE_AND_EARTHING;
    double score = 0.0;
    if (v.f("电线") && matches(title, "铜芯.*(?:电缆|导线)|穿管敷设|照明穿线|动力穿线")) score += w.wire;
    if (v.f("电力电缆") && matches(title, "电力电缆|沿.*桥架|桥架")) score += w.power_cable;
    if (v.f("电力电缆") && v.s_holds("桥架") && matches(title, "其他敷设|沿.*桥架|桥架")) score += w.cable_in_tray;
    if (v.f("接地系统") && holds(title, "接闪带")) score += w.lightning_strip;
    if (v.f("接地系统") && holds(title, "等电位端子箱安装")) score += w.bonding_box;
    if (v.item.object == "接地干线" && matches(title, "明敷设|暗敷设|埋地敷设")) {
        score += v.s_matches("沿.*(?:墙|砖|混凝土)|明敷") && holds(title, "明敷设") ? w.earth_conductor_kind
                                                                                     : w.earth_conductor;
    }
    if (v.item.object == "避雷带" && matches(title, "沿女儿墙|沿屋面|沿坡屋顶|沿混凝土块|沿折板")) {
        score += v.s_holds("女儿墙") && holds(title, "女儿墙") ? w.roof_conductor_kind : w.roof_conductor;
    }
    return score;
}

// A size band's reward where it fits and its penalty where it does not.
struct BandWeights {
    double fits;
    double misses;
};

struct SizeBandWeights {
    BandWeights drawn_wire_section;   // a wire's cross-section against the drawn-in bands
    BandWeights cable_section;        // a power cable's cross-section
    BandWeights tray_half_perimeter;  // a tray's or trunking's half-perimeter
    BandWeights box_half_perimeter;   // a recessed box's half-perimeter
    BandWeights pipe_diameter;        // a conduit's or pipe's diameter
    BandWeights post_height;          // a street lamp post's height
    double post_without_height;       // a post title where no height can be compared
    double solar_garden_lamp;         // a solar garden post lamp written and titled
    BandWeights garden_lamp_height;   // ... its post height
    BandWeights hedge_height;         // a double-row hedge's height band
};

// clang-format off
constexpr SizeBandWeights SIZE_BAND = {
    .drawn_wire_section  = {.fits =  600, .misses =  -600},
    .cable_section       = {.fits = 1800, .misses = -1800},
    .tray_half_perimeter = {.fits = 1800, .misses = -1800},
    .box_half_perimeter  = {.fits = 1800, .misses = -1800},
    .pipe_diameter       = {.fits = 1600, .misses = -1800},
    .post_height         = {.fits = 1800, .misses = -1800},
    .post_without_height = 1200,
    .solar_garden_lamp   = 1800,
    .garden_lamp_height  = {.fits = 1800, .misses = -1800},
    .hedge_height        = {.fits = 1800, .misses = -1800},
};
// clang-format on

double band(const std::optional<double>& upper, const std::optional<double>& size, const BandWeights& weights) {
    return size_band(upper, size, weights.fits, weights.misses);
}

double size_band_terms(const ItemView& v, const std::string& title) {
    const SizeBandWeights& w = SIZE_BAND;
    double score = 0.0;
    if (v.wire_section && matches(title, "照明穿线|动力穿线")) {
        score += band(title_numeric_value(title, "截面"), v.wire_section, w.drawn_wire_section);
    }
    if (v.wire_section && v.f("电力电缆") && matches(title, "电力电缆.*截面")) {
        score += band(title_numeric_value(title, "截面"), v.wire_section, w.cable_section);
    }
    if ((v.item.object == "桥架" || v.item.object == "线槽") && v.tray_half_perimeter) {
        score += band(title_measurement_mm(title, R"(半周长|高\+宽)"), v.tray_half_perimeter, w.tray_half_perimeter);
    }
    if (v.box_half_perimeter && matches(title, "嵌入式.*半周长")) {
        score += band(title_measurement_mm(title, "半周长"), v.box_half_perimeter, w.box_half_perimeter);
    }
    if (v.diameter && (v.f("配管") || v.f("排水管道") || v.f("消防喷头") || v.f("给水管道")) &&
        matches(title, "外径|公称直径")) {
        score += band(title_measurement_mm(title, "外径|公称直径"), v.diameter, w.pipe_diameter);
    }
    if (v.item.object == "路灯杆" && matches(title, "路灯柱上安装")) {
        const auto post = title_measurement_mm(title, "柱高");
        // A post title without a readable height still names the right work.
        score += post && v.height ? band(post, v.height, w.post_height) : w.post_without_height;
    }
    if (v.s_holds("太阳能庭院灯") && matches(title, "太阳能庭院柱灯")) {
        score += w.solar_garden_lamp;
        score += band(title_measurement_mm(title, "柱高"), v.height, w.garden_lamp_height);
    }
    if (v.item.object == "绿篱" && matches(title, "栽植双排绿篱")) {
        const auto bound = title_measurement_mm(title, "高度");
        if (bound && v.height) {
            const bool lower_band = matches(title, "以上|以外|超过|大于");
            const bool fits = lower_band ? *v.height >= *bound : *v.height <= *bound;
            score += fits ? w.hedge_height.fits - *bound / BAND_MM_PER_POINT : w.hedge_height.misses;
        }
    }
    return score;
}

struct PavingAndRoadWeights {
    double granite_kerb;             // a granite, kerb or edging title for a granite kerb
    double concrete_kerb;            // ... a concrete one
    double granite_footway;          // granite slabs or stone paving for a granite footway
    double permeable_footway;        // a permeable brick title for a permeable footway
    double permeable_brick;          // ... the permeable brick itself
    double permeable_concrete;       // ... permeable concrete instead
    double any_permeable_brick;      // a permeable brick title wherever the text writes one
    double any_permeable_concrete;   // ... permeable concrete instead
    double garden_path_bedded;       // bedded granite or stone paving for a garden path
    double garden_path_stone;        // stone paving or granite slabs for a garden path
    double fine_asphalt;             // fine-graded asphalt written and titled
    double ac13_not_fine;            // AC-13 written, the title not fine-graded
    double coarse_asphalt;           // coarse-graded asphalt written and in title or context
    double plain_asphalt_quota;      // the plain asphalt quotas for asphalt of no special mix
    double graded_macadam;           // graded macadam written and titled
};

// clang-format off
constexpr PavingAndRoadWeights PAVING_AND_ROAD = {
    .granite_kerb           =   900,
    .concrete_kerb          =  -520,
    .granite_footway        =  1200,
    .permeable_footway      =  1200,
    .permeable_brick        =  1500,
    .permeable_concrete     =  -500,
    .any_permeable_brick    =  1800,
    .any_permeable_concrete = -1200,
    .garden_path_bedded     =   560,
    .garden_path_stone      =   400,
    .fine_asphalt           =   560,
    .ac13_not_fine          =  -160,
    .coarse_asphalt         =  1600,
    .plain_asphalt_quota    =   600,
    .graded_macadam         =  1600,
};
// clang-format on

double paving_and_road_terms(const ItemView& v, const std::string& title, const Json& quota) {
    const PavingAndRoadWeights& w = PAVING_AND_ROAD;
    double score = 0.0;
    if (v.f("侧石") && v.s_holds("花岗岩")) {
        if (matches(title, "花岗岩|侧石|缘石")) score += w.granite_kerb;
        if (holds(title, "混凝土")) score += w.concrete_kerb;
    }
    if (v.f("人行道") && v.s_holds("花岗岩") && matches(title, "花岗岩板|石材路面")) score += w.granite_footway;
    if (v.f("人行道") && v.s_holds("透水砖")) {
        if (matches(title, "透水砖|彩色透水")) score += w.permeable_footway;
        if (matches(title, "透水砖|彩色透水砖")) score += w.permeable_brick;
        if (holds(title, "透水混凝土")) score += w.permeable_concrete;
    }
    if (v.s_holds("透水砖")) {
        if (matches(title, "彩色透水砖|透水砖")) score += w.any_permeable_brick;
        if (holds(title, "透水混凝土")) score += w.any_permeable_concrete;
    }
    if (v.f("园路")) {
        if (matches(title, "花岗岩板浆垫|石材路面")) score += w.garden_path_bedded;
        if (matches(title, "石材路面|花岗岩板")) score += w.garden_path_stone;
    }

    if (v.f("道路路面") && v.s_holds("细粒式") && holds(title, "细粒式")) score += w.fine_asphalt;
    if (v.f("道路路面") && v.s_holds("AC-13") && !holds(title, "细粒式")) score += w.ac13_not_fine;
    if (v.f("沥青路面") && v.s_matches("AC-25|粗粒式") &&
        holds(title + " " + core::get_text(quota, "context"), "粗粒式")) {
        score += w.coarse_asphalt;
    }
    const std::string code = core::get_text(quota, "code");
    if (v.f("沥青路面") && v.s_holds("沥青") && !v.s_matches(R"(透水|OCFG|OGFC|玛蹄脂|\bSMA\b|温拌|粗粒式|细粒式)") &&
        (code == "2-2-39" || code == "2-2-40")) {
        score += w.plain_asphalt_quota;
    }
    if (v.s_holds("级配碎石") && holds(title, "级配碎石")) score += w.graded_macadam;
    return score;
}

struct DrainageWeights {
    double rain_inlet;             // a rain inlet title for a rain inlet
    double grated_inlet;           // a single- or double-grate inlet title
    double grate_count;            // ... of the grate count the text writes
    double other_grate_count;      // ... of another grate count
    double raise_fits;             // a raising band that fits the written raise
    double raise_misses;           // ... that does not
    double unasked_raise;          // a raising title where the text asks for none
    double storm_manhole;          // a storm manhole, chamber or masonry well title
};

// clang-format off
constexpr DrainageWeights DRAINAGE = {
    .rain_inlet        =   960,
    .grated_inlet      =   900,
    .grate_count       =   900,
    .other_grate_count = -1200,
    .raise_fits        =  1200,
    .raise_misses      = -1600,
    .unasked_raise     = -1400,
    .storm_manhole     =   400,
};
// clang-format on

double drainage_terms(const ItemView& v, const std::string& title) {
    const DrainageWeights& w = DRAINAGE;
    double score = 0.0;
    if (v.f("雨水口") && holds(title, "雨水口")) score += w.rain_inlet;
    if (v.f("雨水口") && matches(title, "单箅雨水口|双箅雨水口")) {
        score += w.grated_inlet;
        std::string_view grate;
        if (v.s_holds("双箅")) {
            grate = "双箅";
        } else if (v.s_holds("单箅")) {
            grate = "单箅";
        }
        if (!grate.empty()) score += holds(title, grate) ? w.grate_count : w.other_grate_count;
        if (v.s_matches("升高|抬高|提高")) {
            const auto bound = title_measurement_mm(title, "升高");
            if (v.height && bound) {
                const bool outside_band = matches(title, "以外|超过|大于");
                const bool says_outside = v.s_matches("以外|超过|大于");
                const bool says_inside = v.s_matches("以内|不超过|小于等于");
                const bool fits =
                    (says_outside && outside_band) || (says_inside && !outside_band) ||
                    (!says_outside && !says_inside && (outside_band ? *v.height > *bound : *v.height <= *bound));
                score += fits ? w.raise_fits : w.raise_misses;
            }
        } else if (holds(title, "升高")) {
            score += w.unasked_raise;
        }
    }
    if (v.f("雨水检查井") && matches(title, "雨水检查井|井室|砌筑井")) score += w.storm_manhole;
    return score;
}

struct LandscapeAndDoorWeights {
    double grass_seed;        // a sowing or grass seed title for grass seed
    double shrub;             // a shrub planting title for a shrub
    double photinia_ball;     // a shrub planting title for a red-tip photinia ball
    double aluminium_window;  // a sliding or casement aluminium or metal window
    double fire_door;         // a fire, security or grille door
};

// clang-format off
constexpr LandscapeAndDoorWeights LANDSCAPE_AND_DOOR = {
    .grass_seed       =  960,
    .shrub            =  560,
    .photinia_ball    = 2360,
    .aluminium_window =  380,
    .fire_door        =  380,
};
// clang-format on

double landscape_and_door_terms(const ItemView& v, const std::string& title) {
    const LandscapeAndDoorWeights& w = LANDSCAPE_AND_DOOR;
    double score = 0.0;
    if (v.f("草籽") && matches(title, "播种|草籽|播植草")) score += w.grass_seed;
    if (v.f("灌木") && holds(title, "栽植灌木")) score += w.shrub;
    if (v.f("红叶石楠球") && holds(title, "栽植灌木")) score += w.photinia_ball;
    if (v.f("窗") && matches(title, "铝合金.*(?:推拉|平开)|金属.*窗")) score += w.aluminium_window;
    if (v.f("门") && matches(title, "防火门|防盗门|格栅门")) score += w.fire_door;
    return score;
}

double terms_for(const ItemView& v, const Json& quota) {
    const std::string title = core::get_text(quota, "title");
    const std::string code = core::get_text(quota, "code");
    return general_terms(v, title) + lighting_terms(v, title, code) + box_and_switch_terms(v, title, code) +
           conduit_terms(v, title) + water_terms(v, title) + levelling_and_wall_terms(v, title) +
           wire_and_earthing_terms(v, title) + size_band_terms(v, title) + paving_and_road_terms(v, title, quota) +
           drainage_terms(v, title) + landscape_and_door_terms(v, title);
}

bool refused(const ItemView& v) {
    const WorkItem& item = v.item;
    if (is_water_stabilized_base(item)) return true;  // priced by its own workflow
    if (matches(item.source_span, "移植|移栽") && (item.object == "乔木" || item.object == "香樟")) return true;
    if (item.object == "找平层" && item.location == "屋面" && v.s_holds("水泥砂浆")) return true;
    if (item.object == "插座" && v.s_holds("插座盒") && v.s_holds("地面")) return true;
    // A tray of unstated material and form has no safe quota to stage.
    return v.f("桥架") && !v.f("电力电缆") && !v.s_matches("钢制|铝合金|玻璃钢|不锈钢|槽式|梯式|托盘式|组合式");
}

struct Ranked {
    Json row;
    double score;
};

bool title_holds_any(const Json& row, const std::vector<std::string_view>& tokens) {
    const std::string title = core::get_text(row, "title");
    return std::any_of(tokens.begin(), tokens.end(), [&](std::string_view token) { return holds(title, token); });
}

// Indexes of the first three ranked rows that pass `test`.
template <typename Test>
std::vector<std::size_t> first_three(const std::vector<Ranked>& ranking, Test test) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < ranking.size() && out.size() < MAX_SELECTED; ++i) {
        if (test(ranking[i])) out.push_back(i);
    }
    return out;
}

std::vector<std::size_t> select_rows(const ItemView& v, const std::vector<Ranked>& ranking) {
    const double threshold = v.f("灯具") || v.f("配管") || v.f("配电箱") ? LOW_ROW_THRESHOLD : ROW_THRESHOLD;
    auto chosen = first_three(ranking, [&](const Ranked& r) { return r.score >= threshold; });
    if (!chosen.empty()) return chosen;

    for (const auto& group : fallback_token_groups()) {
        if (v.f(group.family) || v.item.object == group.family) {
            chosen = first_three(ranking, [&](const Ranked& r) { return title_holds_any(r.row, group.tokens); });
            break;
        }
    }
    if (!chosen.empty()) return chosen;

    // The object's own title tokens, else those of its first family (in
    // table order) that has any.
    const TokenGroup* tokens = explicit_tokens_of(v.item.object);
    for (auto family = OBJECT_FAMILIES.begin(); !tokens && family != OBJECT_FAMILIES.end(); ++family) {
        if (v.f(family->label)) tokens = explicit_tokens_of(family->label);
    }
    if (tokens) chosen = first_three(ranking, [&](const Ranked& r) { return title_holds_any(r.row, tokens->tokens); });
    if (!chosen.empty()) return chosen;

    if (v.item.object == "坐便器") {
        for (std::size_t i = 0; i < ranking.size(); ++i) {
            const std::string code = core::get_text(ranking[i].row, "code");
            if (code == "10-6-36" || code == "10-6-37") return {i};
        }
    }
    if (!ranking.empty() && ranking.front().score >= BEST_ROW_FLOOR) return {0};
    return {};
}

// One further layer line when the item has more layers than the selected
// titles already cover.
void add_layer_adjustment(const ItemView& v, const std::vector<Ranked>& ranking, std::vector<std::size_t>& chosen) {
    static const Regex TWO_LAYERS(R"([二两2]\s*(?:层|遍|道))");
    static const Regex EXTRA_LAYER(R"(每增(?:加)?\s*(?:一|1)\s*(?:层|遍|道)|增加一层|第二层)");
    const auto layers = core::get_opt_number(v.attributes, "layers");
    if (!layers || !(std::trunc(*layers) > 1)) return;
    std::vector<std::string> titles;
    for (std::size_t i : chosen) titles.push_back(core::get_text(ranking[i].row, "title"));
    if (TWO_LAYERS.test(core::join(titles, " "))) return;
    for (std::size_t i = 0; i < ranking.size(); ++i) {
        if (std::find(chosen.begin(), chosen.end(), i) != chosen.end()) continue;
        if (EXTRA_LAYER.test(core::get_text(ranking[i].row, "title"))) {
            chosen.push_back(i);
            return;
        }
    }
}

}  // namespace

double machine_link_terms(const WorkItem& item, const Json& quota) { return terms_for(ItemView(item), quota); }

MachineLinks machine_relation_links(const WorkItem& item, const Json& bill, const Json& quotas,
                                    const std::set<std::string>& own_links) {
    MachineLinks out;
    if (!quotas.is_array() || quotas.empty()) return out;
    const ItemView view(item);
    if (refused(view)) return out;

    std::vector<Json> pool;
    for (const Json& quota : quotas) {
        if (quota.is_object() && !core::get_text_truthy(quota, "record_id").empty()) pool.push_back(quota);
    }
    if (view.f("配电箱")) {
        const auto is_box_chapter = [](const Json& row) {
            return core::starts_with(core::get_text(row, "code"), "4-2-");
        };
        if (std::any_of(pool.begin(), pool.end(), is_box_chapter)) {
            std::vector<Json> boxes;
            std::copy_if(pool.begin(), pool.end(), std::back_inserter(boxes), is_box_chapter);
            pool = std::move(boxes);
        }
    }
    if (pool.empty()) return out;

    const std::string bill_record_id = core::get_text(bill, "record_id");
    std::vector<Ranked> ranking;
    for (Json& row : pool) {
        row["bill_record_id"] = bill_record_id;
        row["quota_record_id"] = core::get_text(row, "record_id");
        row["bill_code"] = core::get_text(bill, "code");
        row["review_status"] = "UNREVIEWED";
        row["source_status"] = "MACHINE_CANDIDATE";
        double score = link_relevance(row, item) + terms_for(view, row);
        // What the catalogue itself links to the bill outweighs a trade
        // term's guess (成品木门扇 for 木质门, not 钢质防火门 for any door).
        if (own_links.count(core::get_text(row, "record_id")) > 0) score += OWN_LINK;
        if (core::truthy_at(row, "hard_conflicts") || core::truthy_at(row, "conflicts")) continue;
        ranking.push_back({std::move(row), score});
    }
    std::stable_sort(ranking.begin(), ranking.end(),
                     [](const Ranked& a, const Ranked& b) { return a.score > b.score; });

    std::vector<std::size_t> chosen = select_rows(view, ranking);
    if (chosen.empty()) return out;
    add_layer_adjustment(view, ranking, chosen);

    for (std::size_t i : chosen) out.links.push_back(ranking[i].row);
    out.candidates = generate_relation_candidates(bill, out.links, static_cast<long long>(out.links.size()));
    for (Json& row : out.links) {
        const std::string quota_record_id = core::get_text(row, "quota_record_id");
        const auto candidate = std::find_if(out.candidates.begin(), out.candidates.end(), [&](const Json& record) {
            return core::get_text(record, "quota_record_id") == quota_record_id;
        });
        const Json& found = candidate == out.candidates.end() ? core::json_empty_map() : *candidate;
        row["relation_id"] =
            core::get_text_truthy(found, "relation_id", "candidate:" + bill_record_id + ":" + quota_record_id);
        row["relation_status"] = core::get_text_truthy(found, "status", "CANDIDATE");
        row["candidate_confidence"] = core::get_real(found, "confidence", 0.0);
        row["candidate_reasons"] = core::get_list(found, "reasons");
        row["candidate_conflicts"] = core::get_list(found, "conflicts");
        row["data_basis"] = "candidate_relation";
        row["review_status"] = "UNREVIEWED";
        row["source_status"] = "MACHINE_CANDIDATE";
        row["machine_candidate"] = true;
    }
    return out;
}

}  // namespace yh::pipeline::detail
