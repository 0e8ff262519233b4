#include "pipeline/conflict_gate.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "core/regex.h"
#include "core/text.h"
#include "pipeline/quota_roles.h"
#include "pipeline/catalogue_names.h"
#include "pipeline/span_text.h"
#include "pipeline/subject_conflicts.h"
#include "pipeline/trade_vocabulary.h"

namespace yh::pipeline {

using core::Json;
using core::Regex;

namespace detail {

const std::vector<ExclusiveActions> MUTUALLY_EXCLUSIVE_ACTIONS = {
    {"拆除", {"安装", "新建", "栽植"}}, {"安装", {"拆除"}}, {"新建", {"拆除"}}, {"砍伐", {"栽植"}}, {"栽植", {"砍伐"}},
    {"移植", {"栽植", "砍伐"}},         {"开挖", {"回填"}}, {"回填", {"开挖"}},
};

const std::vector<std::pair<std::string, std::string>> METHOD_PAIRS = {
    {"人工", "机械"}, {"干挂", "湿贴"}, {"螺纹", "沟槽"}, {"焊接", "法兰"}, {"现浇", "预制"},
};

const std::vector<std::string> EXCLUSIVE_OBJECTS = {
    "CFG桩",      "乔木",         "保温",           "圈梁",     "平板",       "抹灰",       "桥架",       "植筋",
    "涂饰",       "清表",         "灌木",           "灯具",     "电缆",       "砌筑",       "箱涵",       "配管",
    "防水",       "顶管",         "风机",           "风管",     "信号灯",     "冷却塔",     "凿桩头",     "土钉墙",
    "散热器",     "板构件",       "构造柱",         "柱构件",   "框架梁",     "桩承台",     "梁构件",     "消火栓",
    "灌注桩",     "配电箱",       "集水坑",         "雨篷板",   "强夯地基",   "抗浮锚杆",   "换填地基",   "排水管道",
    "无梁楼盖",   "条形基础",     "消防喷头",       "电力排管", "盆式支座",   "空调水管",   "给水管道",   "设备基础",
    "通信排管",   "通风风管",     "钢筋接头",       "静载检测", "交通标志牌", "人工挖孔桩", "低应变检测", "旋挖钻孔桩",
    "预应力管桩", "水泥土搅拌桩", "喷射混凝土支护",
};

}  // namespace detail

namespace {

using Labels = std::set<std::string>;

// Texts are lower-cased by the trade normalisation, so a word is looked for in
// lower case too.
bool holds(std::string_view text, std::string_view word) { return core::contains(text, core::to_lower(word)); }

bool holds_any(std::string_view text, const std::vector<std::string>& words) {
    return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return holds(text, w); });
}

bool in(const Labels& labels, std::string_view label) { return labels.count(std::string(label)) > 0; }

bool in_any(const Labels& labels, std::initializer_list<std::string_view> wanted) {
    return std::any_of(wanted.begin(), wanted.end(), [&](std::string_view w) { return in(labels, w); });
}

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> options) {
    return std::find(options.begin(), options.end(), value) != options.end();
}

std::string joined(const Labels& labels) {
    return core::join(std::vector<std::string>(labels.begin(), labels.end()), "/");
}

void withdraw_if(std::vector<std::string>& texts, bool (*pred)(const std::string&)) {
    texts.erase(std::remove_if(texts.begin(), texts.end(), pred), texts.end());
}

bool is_material_text(const std::string& text) { return core::starts_with(text, "材料不一致"); }

// Rebar named as rebar: the 钢筋 of 钢筋混凝土 (which the trade wording also
// appends to every cast-in-place column) is concrete, not a rebar item.
bool names_rebar(std::string_view text) { return core::contains(core::replace_all(text, "钢筋混凝土", ""), "钢筋"); }

}  // namespace

std::vector<std::string> semantic_conflicts(const WorkItem& work_item, const Json& candidate, bool main) {
    using detail::BACKED_BY_BEST_QUOTA;
    using detail::family_hits;
    using detail::longest_entity_hits;
    using detail::NAMED_BY_LINKED_QUOTA;
    using detail::normalized_trade_text;
    using detail::title_mention;
    using detail::writes_material_group;
    using detail::writes_object_family;

    const std::string& O = work_item.object;
    const std::string S = normalized_trade_text(work_item.search_text());
    const std::string T = normalized_trade_text(core::get_text_truthy(candidate, "title"));
    const std::string G = normalized_trade_text(
        core::join({core::get_text_truthy(candidate, "title"), core::get_text_truthy(candidate, "condition_text"),
                    core::get_text_truthy(candidate, "bill_title"), core::get_text_truthy(candidate, "work_content")},
                   " "));
    const std::string W = normalized_trade_text(core::get_text_truthy(candidate, "work_content"));
    const bool bill = detail::candidate_is_bill(candidate);

    // The subject rules open the list.
    std::vector<std::string> out = detail::specific_subject_conflicts(work_item, candidate, main);
    auto add = [&out](std::string text) { out.push_back(std::move(text)); };

    // The description's object families, less the families its wording
    // only seems to name (a 板 in 石膏板, a 梁 in a pipe run ...).
    Labels SO = family_hits(S, detail::OBJECT_FAMILIES);
    const Labels TO = family_hits(G, detail::OBJECT_FAMILIES);
    const Labels SA = family_hits(S, detail::ACTION_FAMILIES);
    const Labels TA = family_hits(T, detail::ACTION_FAMILIES);
    const Labels SM = longest_entity_hits(S, detail::MATERIAL_GROUPS);
    const Labels TM = longest_entity_hits(G, detail::MATERIAL_GROUPS);

    static const Regex BOARD_FINISH(R"(吊顶|矿棉板|铝扣板|石膏板|地砖|花岗(?:岩|石)板|人行道板)", Regex::CASELESS);
    static const Regex BOX_FACE(R"(面板|底盒|插座盒|开关盒)", Regex::CASELESS);
    static const Regex STONE_BOARD(R"(花岗(?:岩|石)板|石材板|人行道板)", Regex::CASELESS);
    static const Regex GRANITE(R"(花岗(?:岩|石))", Regex::CASELESS);
    if (O == "路灯杆") SO.erase("灯具");
    if (BOARD_FINISH.test(S)) SO.erase("板构件");
    if (is_one_of(O, {"开关", "插座", "配电箱"}) && BOX_FACE.test(S)) SO.erase("板构件");
    if (STONE_BOARD.test(S)) SO.erase("板构件");
    if (is_one_of(O, {"园路", "人行道", "交通标志牌"}) || GRANITE.test(S)) SO.erase("板构件");
    if (in_any(SO, {"电线", "配管", "排水管道", "电力电缆", "给水管道"})) {
        for (const char* label : {"砌筑", "板构件", "柱构件", "梁构件", "混凝土"}) SO.erase(label);
    }
    if (is_one_of(O, {"楼梯", "过梁", "有梁板"})) {
        SO.erase("板构件");
        SO.erase("梁构件");
    }

    // Discipline.
    const std::string candidate_discipline = core::get_text_truthy(candidate, "discipline");
    const std::string item_discipline = work_item.discipline.value_or("");
    if (bill && !candidate_discipline.empty() && !item_discipline.empty() && candidate_discipline != item_discipline) {
        add("专业冲突：清单候选与当前施工事项专业不一致");
    }

    // Exclusive actions. The description's actions form a set; they are
    // walked in the order of the action family table so the texts come in a
    // fixed order.
    static const Regex PLANTED_TREE(R"(栽植乔木|带土球)", Regex::CASELESS);
    for (const auto& family : detail::ACTION_FAMILIES) {
        const std::string& action = family.label;
        if (!in(SA, action)) continue;
        for (const auto& row : detail::MUTUALLY_EXCLUSIVE_ACTIONS) {
            if (row.action != action) continue;
            Labels opposite;
            for (const auto& other : row.opposites) {
                if (in(TA, other)) opposite.insert(other);
            }
            if (action == "移植" && PLANTED_TREE.test(T)) opposite.clear();
            if (!opposite.empty()) add("施工动作冲突：描述为" + action + "，候选为" + joined(opposite));
        }
    }

    // Method pairs, both directions. A name that joins the two (焊接法兰 of
    // 焊接法兰阀门), written alike on both sides, is one method: its words
    // contradict nothing. A method is a word of its own: 机械 of 机械设备 is
    // machinery, no way of working. Most texts hold no method word at all,
    // and are not copied.
    const auto method = [](std::string_view text, const std::string& word) { return span_text(text)->holds_as_word(word); };
    for (const auto& [a, b] : detail::METHOD_PAIRS) {
        const bool s_a = holds(S, a);
        const bool s_b = holds(S, b);
        if (!s_a && !s_b) continue;
        const bool g_a = holds(G, a);
        const bool g_b = holds(G, b);
        if (!(s_a && g_b) && !(s_b && g_a)) continue;
        std::string source = S;
        std::string other = G;
        for (const std::string& compound : {a + b, b + a}) {
            if (holds(source, compound) && holds(other, compound)) {
                source = core::replace_all(source, compound, " ");
                other = core::replace_all(other, compound, " ");
            }
        }
        if (method(source, a) && method(other, b)) add("施工方式冲突：描述为" + a + "，候选为" + b);
        if (method(source, b) && method(other, a)) add("施工方式冲突：描述为" + b + "，候选为" + a);
    }

    // Waterproofing method.
    static const Regex NOT_SELF_ADHESIVE(R"(热熔|热风焊接|冷粘)", Regex::CASELESS);
    static const Regex NOT_TORCH_ON(R"(自粘|冷粘|热风焊接)", Regex::CASELESS);
    if (holds(S, "自粘") && NOT_SELF_ADHESIVE.test(T)) add("防水做法冲突：自粘法不得套用热熔、热风焊接或冷粘子目");
    if (holds(S, "热熔") && NOT_TORCH_ON.test(T)) add("防水做法冲突：热熔法不得套用自粘、冷粘或热风焊接子目");

    // Pipe joints.
    static const Regex NOT_GLUED(R"(热熔连接|电熔连接|对口熔接)", Regex::CASELESS);
    static const Regex NOT_FUSED(R"(粘接|电熔连接|对口熔接)", Regex::CASELESS);
    static const Regex NOT_ELECTROFUSED(R"(粘接|热熔连接|对口熔接)", Regex::CASELESS);
    if (holds(S, "粘接") && NOT_GLUED.test(T)) add("管道连接冲突：粘接管不得套用热熔、电熔或对口熔接子目");
    if (holds(S, "热熔") && NOT_FUSED.test(T)) add("管道连接冲突：热熔管不得套用粘接、电熔或对口熔接子目");
    if (holds(S, "电熔") && NOT_ELECTROFUSED.test(T)) add("管道连接冲突：电熔管不得套用粘接、热熔或对口熔接子目");

    // Decisive object.
    Labels D;
    for (const auto& label : detail::EXCLUSIVE_OBJECTS) {
        if (in(SO, label)) D.insert(label);
    }
    const bool passes_object = [&] {
        if (D.empty()) return true;
        for (const auto& label : D) {
            if (in(TO, label) || writes_object_family(G, label)) return true;
        }
        // What the catalogue itself ties to the description: a bill that a
        // quota title the description writes links to (or the quota its words
        // rank first), or a candidate whose whole name the description writes (the words the vocabulary reads
        // as the object can be parts of other words: 跷板 is no slab).
        if (core::truthy_at(candidate, NAMED_BY_LINKED_QUOTA) || core::truthy_at(candidate, BACKED_BY_BEST_QUOTA)) {
            return true;
        }
        // A candidate named after the head noun the description's words end
        // on: the object word before it says whose that work is.
        if (detail::ends_on_head_after_object(work_item, detail::title_of(candidate))) return true;
        if (const auto mention =
                title_mention(normalized_trade_text(work_item.source_span), detail::title_of(candidate));
            mention && mention->whole) {
            return true;
        }
        // Generic pipe.
        static const Regex PIPE(R"((?:^|[^风])管(?:道)?)", Regex::CASELESS);
        static const Regex SUPPLY(R"(给水|供水)", Regex::CASELESS);
        if (in_any(D, {"给水管道", "排水管道"}) && PIPE.test(G) && !holds_any(T, detail::NON_MAIN_ACTION_TERMS) &&
            !(in(D, "给水管道") && holds(G, "排水")) && !(in(D, "排水管道") && SUPPLY.test(G))) {
            bool foreign_pipe = false;
            for (const char* pipe : {"给水管道", "排水管道"}) {
                if (in(TO, pipe) && !in(D, pipe)) foreign_pipe = true;
            }
            const bool pipe_material = holds(G, "钢管") || holds(G, "塑料管") || holds(G, "铸铁管") ||
                                       holds(G, "HDPE") || in_any(TO, {"给水管道", "排水管道"});
            if (!foreign_pipe && pipe_material) return true;
        }
        // Generic bill object.
        static const Regex PAINT_BILL(R"(墙、柱面一般抹灰|墙面|天棚)", Regex::CASELESS);
        static const Regex LAMP_BILL(R"(荧光灯|普通灯具|照明灯)", Regex::CASELESS);
        if (bill && ((in(D, "涂饰") && PAINT_BILL.test(T)) || (in(D, "灯具") && LAMP_BILL.test(T)))) return true;
        // Abbreviated quota titles.
        if (!bill) {
            static const Regex SPRINKLER(R"((?:有|无)吊顶.*公称直径)", Regex::CASELESS);
            static const Regex PLASTER(R"((?:水泥|混合)砂浆.*(?:内墙面|外墙面|墙面|天棚|柱面))", Regex::CASELESS);
            static const Regex PAINT(R"((?:乳胶漆|涂料|墙面|天棚|柱面))", Regex::CASELESS);
            static const Regex LAMP(R"(荧光灯|吸顶灯|灯具)", Regex::CASELESS);
            static const Regex CONDUIT_RUN(
                R"((?:焊接钢管|镀锌钢管|钢导管|塑料管).*(?:明配|暗配)|(?:明配|暗配).*(?:焊接钢管|镀锌钢管|钢导管|塑料管))",
                Regex::CASELESS);
            static const Regex NOT_CONDUIT(R"(管道保护管制作|太阳能光导管)", Regex::CASELESS);
            static const Regex BOARD_BOX(R"(嵌入式.*半周长|半周长.*嵌入式)", Regex::CASELESS);
            if (O == "喷淋喷头" && SPRINKLER.test(T)) return true;
            if (is_one_of(O, {"抹灰", "内墙抹灰", "外墙抹灰"}) && PLASTER.test(T)) return true;
            if (is_one_of(O, {"涂饰", "乳胶漆"}) && PAINT.test(T)) return true;
            if (in(D, "灯具") && LAMP.test(T)) return true;
            if (in(D, "配管") && CONDUIT_RUN.test(T) && !NOT_CONDUIT.test(T)) return true;
            if (in(D, "配电箱") && BOARD_BOX.test(T)) return true;
        }
        static const Regex PROTECTIVE_CONDUIT(R"(PVC保护管|保护管|塑料.*管)", Regex::CASELESS);
        return in(D, "配管") && PROTECTIVE_CONDUIT.test(T);
    }();
    if (!passes_object) add("作业对象不一致：施工描述为" + joined(D) + "，候选未体现该对象");

    // Main-line actions.
    if (main && in_any(SA, {"保温", "安装", "抹灰", "涂刷"}) && in_any(TA, {"试验", "拆除"})) {
        add("施工动作冲突：主体施工不得套用试验、拆除或安拆子目");
    }
    if (main && in_any(SA, {"保温", "抹灰", "涂刷"}) && in(TO, "混凝土")) {
        add("施工动作冲突：面层或保温做法不得套用混凝土实体子目");
    }

    // Required material.
    Labels R = SM;
    if (in(SO, "涂饰")) R.erase("涂料");
    {
        static const Regex FLOOR_DRAIN(R"(地漏)", Regex::CASELESS);
        static const Regex SEEDING(R"(播种|播植草)", Regex::CASELESS);
        static const Regex MASONRY_WALL(R"(砖墙|砌块墙|加气混凝土|砖基础)", Regex::CASELESS);
        static const Regex PLASTIC_CONDUIT(R"(PVC保护管|塑料.*管)", Regex::CASELESS);
        static const Regex PLASTIC_SEWER(R"(塑料管安装|HDPE|聚乙烯)", Regex::CASELESS);
        static const Regex KERB_TITLE(R"(侧|缘|花岗岩)", Regex::CASELESS);
        static const Regex STONE_PATH(R"(花岗岩板|石材路面)", Regex::CASELESS);
        static const Regex GRANITE_TITLE(R"(花岗(?:岩|石)|石材路面|汀步)", Regex::CASELESS);
        static const Regex CONCRETE(R"((?:水泥)?混凝土)", Regex::CASELESS);
        static const Regex CONCRETE_MEMBER(R"(道路混凝土|井室净尺寸|检查井|箱涵|基础|梁|板|柱|墙)", Regex::CASELESS);
        static const Regex KERB_STONE(R"(侧石|石质|花岗岩)", Regex::CASELESS);
        static const Regex MEMBER_TITLE(R"(楼梯|过梁|盖板)", Regex::CASELESS);
        static const Regex EARTHING_RUN(R"(明敷设|暗敷设|埋地敷设|沿女儿墙|沿屋面|沿坡屋顶|沿混凝土块|沿折板)",
                                        Regex::CASELESS);
        static const Regex FOOTWAY_PAVING(R"(花岗岩板|石材路面|透水砖)", Regex::CASELESS);

        if (in(SO, "地漏") && FLOOR_DRAIN.test(T)) R.erase("不锈钢材");
        if (in(SO, "草籽") && SEEDING.test(T)) R.erase("草籽材");
        if (in(SO, "砌筑") && MASONRY_WALL.test(T)) R.erase("水泥砂浆");
        if (in(SO, "配管") && PLASTIC_CONDUIT.test(T)) R.erase("塑料管材");
        if (in(SO, "污水管") && PLASTIC_SEWER.test(T)) R.erase("塑料管材");
        if (in(SO, "侧石") && KERB_TITLE.test(T)) R.erase("花岗岩材");
        if (in(SO, "园路") && STONE_PATH.test(T)) R.erase("花岗岩材");
        if (GRANITE.test(S) && GRANITE_TITLE.test(T)) R.erase("花岗岩材");
        if (CONCRETE.test(S) && CONCRETE_MEMBER.test(T)) {
            R.erase("水泥混凝土");
            R.erase("混凝土");
        }
        if (in(SO, "侧石") && KERB_STONE.test(T)) R.erase("花岗岩材");
        if (main && !bill && in(R, "混凝土")) {
            const Labels title_materials = family_hits(T, detail::MATERIAL_GROUPS);
            const bool concrete_only = std::all_of(title_materials.begin(), title_materials.end(),
                                                   [](const std::string& g) { return g == "混凝土"; });
            const bool member_title = (is_one_of(O, {"楼梯", "过梁", "检查井盖板"}) && MEMBER_TITLE.test(T)) ||
                                      (in(SO, "柱构件") && holds(T, "柱")) || (in(SO, "梁构件") && holds(T, "梁")) ||
                                      (in(SO, "板构件") && holds(T, "板"));
            if (concrete_only && member_title) R.erase("混凝土");
        }
        if (is_one_of(O, {"避雷带", "接地干线"}) && EARTHING_RUN.test(T)) R.erase("接地钢材");
        if (O == "传力杆" && holds(T, "传力杆")) R.clear();
        if (in(SO, "人行道") && FOOTWAY_PAVING.test(T)) R.erase("花岗岩材");
        // A reviewed link whose title names the item's object and writes no
        // material at all (户内接地母线敷设 for 镀锌扁钢接地母线) contradicts
        // no material the description writes: it is the object's own work.
        const std::string object = normalized_trade_text(O);
        if (!object.empty() && core::get_text(candidate, "review_status") == "VERIFIED" && holds(T, object) &&
            TM.empty()) {
            R.clear();
        }
    }
    {
        static const Regex PAVER_WORDS(R"(步道砖|步砖|方砖|异[型形]砖|块料)", Regex::CASELESS);
        static const Regex PAVER_TITLE(R"(块料|砖|铺设)", Regex::CASELESS);
        const bool pavers = in(SO, "人行道") && (work_item.material == "混凝土铺路砖" || PAVER_WORDS.test(S));
        if (bill && pavers && !PAVER_TITLE.test(T)) add("人行道铺砖属于块料铺设，不得套用现浇水泥混凝土清单");
    }
    if (main && !bill && !R.empty()) {
        const bool shared = std::any_of(R.begin(), R.end(),
                                        [&](const std::string& g) { return in(TM, g) || writes_material_group(G, g); });
        if (!shared) add("材料不一致：候选未体现“" + joined(R) + "”");
    }

    // Non-main work and adjustments as main lines.
    if (main && holds_any(T, detail::NON_MAIN_ACTION_TERMS) && !holds_any(S, detail::NON_MAIN_ACTION_TERMS)) {
        add("候选为试验、拆除或保护工序，不是施工主体");
    }
    static const Regex ADJUSTMENT(R"(每增减|每增加|每减少|每增|增减)", Regex::CASELESS);
    if (main && ADJUSTMENT.test(T)) add("候选为增减调整项，不得单独作为施工主体");

    // Lintels.
    if (O == "过梁") {
        static const Regex PRECAST_WORK(R"(安装|就位|起重机|构件.*体积)", Regex::CASELESS);
        if (bill && holds(T, "模板")) add("过梁主体不得套用过梁模板清单");
        if (main && !bill && holds(S, "安装") && !PRECAST_WORK.test(G)) add("预制过梁安装不得套用现浇或仅制作子目");
        if (main && !bill && holds(T, "过梁")) withdraw_if(out, is_material_text);
    }

    // Object-specific rules.
    {
        static const Regex PLASTIC_OR_PVC(R"(PVC|塑料)", Regex::CASELESS);
        static const Regex NOT_CONDUIT(R"(管道保护管制作|太阳能光导管)", Regex::CASELESS);
        if (O == "配管" && main && PLASTIC_OR_PVC.test(S) && NOT_CONDUIT.test(T)) {
            add("配管对象冲突：电气塑料导管不得套用管道保护管制作或太阳能光导管子目");
        }
    }
    {
        static const Regex SWITCH_BOX(R"(开关[（(]?插座[)）]?盒|开关盒|底盒)", Regex::CASELESS);
        if (O == "开关" && SWITCH_BOX.test(T)) add("开关主体不得套用开关盒或底盒附件");
    }
    {
        static const Regex MULTI_SOCKET(R"(多联插座)", Regex::CASELESS);
        if (O == "插座" && holds(S, "五孔") && MULTI_SOCKET.test(T)) add("五孔电源插座不得套用多联组合插座子目");
    }
    {
        static const Regex HYDRANT_SYSTEM(R"(系统|调试|报警按钮)", Regex::CASELESS);
        if (holds(S, "消火栓") && main && HYDRANT_SYSTEM.test(T)) add("消火栓箱主体不得套用系统调试或报警按钮子目");
    }
    {
        static const Regex JP_CABINET(R"(JP柜|智能化低压综合)", Regex::CASELESS);
        static const Regex SMART(R"(JP柜|智能)", Regex::CASELESS);
        static const Regex CONTROL_BOX(R"(程序控制箱)", Regex::CASELESS);
        if (O == "配电柜" && JP_CABINET.test(T) && !SMART.test(S)) add("普通动力配电柜不得套用智能化JP柜子目");
        if (O == "配电柜" && bill && holds(T, "配电箱")) add("配电设备冲突：落地动力配电柜不得套用成套配电箱清单");
        if (O == "配电箱" && CONTROL_BOX.test(T)) add("配电设备冲突：照明或成套配电箱不得套用程序控制箱子目");
    }
    {
        static const Regex POLE(R"(路灯柱上|路灯杆|柱高)", Regex::CASELESS);
        if (O == "路灯杆" && main && !POLE.test(T)) add("路灯杆主体不得只套用灯具或标牌子目");
        if (holds(S, "太阳能庭院灯") && main && !holds(T, "太阳能庭院柱灯")) {
            add("灯具能源类型冲突：太阳能庭院灯不得套用普通庭院灯子目");
        }
    }
    // A fluorescent lamp is a lamp even where the description names no lamp family word.
    if (in(SO, "灯具") || holds(S, "荧光灯")) {
        static const Regex SQUARE_LAMP(R"(600\s*[×x]\s*600|方形|矩形|平板)", Regex::CASELESS);
        static const Regex ROUND_LAMP(R"(圆球|半圆球|灯罩直径)", Regex::CASELESS);
        static const Regex TWIN_TUBE(R"(双管.*(?:荧光灯|LED)|(?:荧光灯|LED).*双管)", Regex::CASELESS);
        static const Regex TWIN_TITLE(R"(双管|双支)", Regex::CASELESS);
        if (SQUARE_LAMP.test(S) && ROUND_LAMP.test(T)) add("方形或矩形灯具不得套用圆球、半圆球灯具子目");
        if (holds(T, "应急") && !holds(S, "应急")) add("普通照明灯具不得套用应急照明子目");
        if (!bill && TWIN_TUBE.test(S) && !TWIN_TITLE.test(T)) add("双管灯具不得套用未体现双管规格的子目");
    }
    {
        static const Regex GRADED(R"(级配碎石)", Regex::CASELESS);
        if (GRADED.test(S) && main && !GRADED.test(T)) add("级配碎石不得套用未体现级配要求的普通碎石垫层");
    }
    if (O == "雨水口") {
        static const Regex ABOVE(R"(以外|超过|大于)", Regex::CASELESS);
        static const Regex WITHIN(R"(以内|不超过|小于等于)", Regex::CASELESS);
        static const Regex RAISE(R"(升高|抬高|提高)", Regex::CASELESS);
        if ((holds(S, "单箅") && holds(T, "双箅")) || (holds(S, "双箅") && holds(T, "单箅"))) {
            add("雨水口箅数冲突：单箅与双箅子目不得互套");
        }
        if (ABOVE.test(S) && WITHIN.test(T)) add("雨水口升高分档冲突：描述为30cm以外，候选为30cm以内");
        if (WITHIN.test(S) && ABOVE.test(T)) add("雨水口升高分档冲突：描述为30cm以内，候选为30cm以外");
        if (RAISE.test(S) && holds(T, "加固")) add("雨水口作业冲突：升高不得套用加固子目");
        if (holds(S, "加固") && RAISE.test(T)) add("雨水口作业冲突：加固不得套用升高子目");
    }
    {
        static const Regex ANY_GRADE(R"(粗粒式|中粒式|细粒式)", Regex::CASELESS);
        static const Regex COARSE(R"(AC-25|粗粒式)", Regex::CASELESS);
        static const Regex MEDIUM(R"(AC-20|中粒式)", Regex::CASELESS);
        static const Regex FINE(R"(AC-13|细粒式)", Regex::CASELESS);
        const std::vector<std::pair<const Regex*, std::string>> rows = {
            {&COARSE, "粗粒式"}, {&MEDIUM, "中粒式"}, {&FINE, "细粒式"}};
        for (const auto& [pattern, grade] : rows) {
            if (pattern->test(S) && ANY_GRADE.test(T) && !holds(T, grade)) {
                add("沥青粒径冲突：描述为" + grade + "，候选为其他粒径档");
                break;
            }
        }
    }
    {
        static const Regex OUTDOOR(R"(外墙|室外)", Regex::CASELESS);
        static const Regex INDOOR(R"(内墙|室内)", Regex::CASELESS);
        static const Regex INDOOR_DRAIN(R"(立管|地下室|户内|室内)", Regex::CASELESS);
        static const Regex BURIED(R"(直埋|埋地)", Regex::CASELESS);
        if (OUTDOOR.test(S) && INDOOR.test(G)) add("施工部位冲突：室外/外墙做法不得套用室内/内墙子目");
        if (INDOOR.test(S) && OUTDOOR.test(G)) add("施工部位冲突：室内/内墙做法不得套用室外/外墙子目");
        if (O == "排水管道" && INDOOR_DRAIN.test(S) && holds(T, "室外")) {
            add("室内排水立管或地下室管道不得套用室外排水管子目");
        }
        if (BURIED.test(G) && !BURIED.test(S)) add("施工部位冲突：候选为直埋/埋地做法，施工描述未说明直埋或埋地");
    }
    if (in(SO, "道路路面")) {
        static const Regex CEMENT(R"((?:水泥)?混凝土)", Regex::CASELESS);
        if (!candidate_discipline.empty() && candidate_discipline != "municipal") {
            add("专业冲突：道路路面主体项目必须使用市政专业候选");
        }
        const bool asphalt_s = holds(S, "沥青");
        const bool asphalt_g = holds(G, "沥青");
        if (asphalt_s && CEMENT.test(G) && !asphalt_g) {
            add("路面材料冲突：描述为沥青混凝土，不得套用水泥混凝土路面");
        } else if (CEMENT.test(S) && asphalt_g && !asphalt_s) {
            add("路面材料冲突：描述为水泥混凝土，不得套用沥青混凝土路面");
        }
        for (const char* term : {"隧道", "人行道", "基层", "铣刨", "凿毛", "板桩", "支撑", "构件运输"}) {
            if (holds(T, term) && !holds(S, term)) {
                add(std::string("道路类型冲突：候选为") + term + "专用项目，施工描述未说明该做法");
                break;
            }
        }
        static const Regex POROUS(R"(透水沥青|OCFG|OGFC)", Regex::CASELESS);
        static const Regex MASTIC(R"(玛蹄脂|\bSMA\b)", Regex::CASELESS);
        static const Regex WARM_MIX(R"(温拌)", Regex::CASELESS);
        const std::vector<std::pair<const Regex*, std::string>> specialities = {
            {&POROUS, "透水沥青"}, {&MASTIC, "沥青玛蹄脂"}, {&WARM_MIX, "温拌沥青"}};
        for (const auto& [pattern, label] : specialities) {
            if (pattern->test(T) && !pattern->test(S))
                add("沥青类型冲突：候选为" + label + "专用子目，施工描述未说明该材料");
        }
    }
    {
        static const Regex POROUS_FINE(R"(透水沥青|OCFG)", Regex::CASELESS);
        if (holds(S, "细粒式") && POROUS_FINE.test(T)) add("沥青类型冲突：细粒式AC-13不得套用透水沥青OCFG子目");
        if (holds(S, "细粒式") && holds(T, "细粒式")) {
            withdraw_if(out, [](const std::string& text) {
                return core::contains(text, "透水沥青") || is_material_text(text);
            });
        }
    }
    {
        static const Regex KERB_STONE(R"(侧石|石质|花岗岩)", Regex::CASELESS);
        static const Regex FOOTWAY_PAVING(R"(花岗岩板|石材路面|透水砖)", Regex::CASELESS);
        if (in(SO, "侧石") && KERB_STONE.test(T)) withdraw_if(out, is_material_text);
        if (in(SO, "人行道") && FOOTWAY_PAVING.test(T)) withdraw_if(out, is_material_text);
    }
    {
        static const Regex MEMBER(R"((?:柱|梁|板))", Regex::CASELESS);
        static const Regex SPECIAL_STRUCTURE(R"(琉璃|木构|钢结构)", Regex::CASELESS);
        if (MEMBER.test(S)) {
            if (names_rebar(T) && !names_rebar(S)) add("构件类型冲突：描述为混凝土构件，不得套用钢筋制作项目");
            if (SPECIAL_STRUCTURE.test(T) && !holds(S, "琉璃") && !holds(S, "木") && !holds(S, "钢结构")) {
                add("构件材料冲突：描述未说明琉璃、木构或钢结构做法");
            }
        }
    }
    {
        static const Regex PRECAST_FITTING(R"(构件就位|安装)", Regex::CASELESS);
        // A candidate whose own title says cast-in-place (现浇构件钢筋, whose
        // work content installs the bars) is no precast fitting.
        if (holds(S, "现浇") && PRECAST_FITTING.test(W) && !holds(W, "浇筑") && !holds(T, "现浇") &&
            !(holds(S, "检查井盖板") && holds(T, "现浇混凝土"))) {
            add("施工方式冲突：现浇构件不得套用预制构件安装清单");
        }
    }
    if (in_any(SO, {"给水管道", "排水管道"})) {
        static const Regex OTHER_MEDIUM(R"(制粉|原煤|送粉|烟道|风道|煤管|通风|燃气|蒸汽|油管|气体驱动)",
                                        Regex::CASELESS);
        static const Regex METAL_PIPE(R"(钢管|铜管|铸铁管|复合管)", Regex::CASELESS);
        if (OTHER_MEDIUM.test(G)) add("介质用途冲突：给排水管道不得套用制粉、风道、燃气、蒸汽或工艺管道子目");
        if (in(SM, "塑料管材") && METAL_PIPE.test(T)) {
            add("管材冲突：PPR、PVC或PE塑料管不得套用钢管、铜管、铸铁管或复合管清单");
        }
        for (const char* accessory : {"消声器", "阻火圈", "伸缩节", "清扫口", "地漏"}) {
            if (holds(T, accessory) && !holds(S, accessory)) {
                add(std::string("管道对象冲突：描述为管道主体，不得套用") + accessory + "附件清单");
                break;
            }
        }
    }
    {
        static const Regex EXPOSED(R"(落地式|明装)", Regex::CASELESS);
        if (holds(S, "暗装") && EXPOSED.test(T)) add("安装方式冲突：暗装或嵌入式设备不得套用落地式、明装子目");
    }
    if (main && is_one_of(O, {"土方", "沟槽土方"})) {
        const Json attributes = detail::attribute_values(work_item);
        const Json& depth = core::get(attributes, "depth");
        if (depth.is_number()) {
            const auto limit_mm = detail::title_measurement_mm(T, "深度");
            if (limit_mm && core::to_real(depth) * 1000.0 - *limit_mm > 1e-9) {
                add("开挖深度冲突：输入深度超过候选子目上限");
            }
        }
    }

    // Each text once.
    return core::dedupe(out);
}

namespace detail {

bool adjustment_matches_main(const WorkItem& work_item, const Json& main_quota, const Json& adjustment_quota) {
    if (!main_quota.is_object() || main_quota.empty()) return false;
    if (!semantic_conflicts(work_item, adjustment_quota, false).empty()) return false;
    const std::string source = normalized_trade_text(work_item.source_span);
    const std::string title = normalized_trade_text(core::get_text_truthy(adjustment_quota, "title"));
    const std::string main_title = normalized_trade_text(core::get_text_truthy(main_quota, "title"));
    static const Regex BOARD_INSULATION(R"(挤塑|聚苯.*板|保温板)");
    static const Regex MODIFIED_BITUMEN(R"(改性沥青|SBS)", Regex::CASELESS);
    if (core::contains(source, "屋面") && core::contains(title, "墙面")) return false;
    if (core::contains(source, "岩棉") && !core::contains(title, "岩棉")) return false;
    if (BOARD_INSULATION.test(source) && core::contains(title, "颗粒")) return false;
    if (core::contains(source, "聚合物水泥") && !core::contains(title, "聚合物水泥")) return false;
    if (core::contains(source, "聚氨酯") && !core::contains(title, "聚氨酯")) return false;
    if (MODIFIED_BITUMEN.test(source) && !MODIFIED_BITUMEN.test(title)) {
        if (!(MODIFIED_BITUMEN.test(main_title) && core::contains(title, "卷材防水"))) return false;
    }
    if (core::contains(main_title, "石膏板") && !core::contains(title, "石膏板")) return false;
    return true;
}

}  // namespace detail

}  // namespace yh::pipeline
