/*
 * Turns trade wording into comparable sets of labels and picks a discipline for a description by
 * weighted scoring. Text and table aliases pass through one normaliser, so a plain substring
 * search can match different spellings; family_hits reports each row that matches, while
 * longest_entity_hits lets longer words claim their characters first. Normalised texts and the
 * hits for the three fixed tables sit in process-wide memos behind shared mutexes, and the aliases
 * of those tables are normalised once, on first use. Discipline inference takes a separate path:
 * regex signals and a recognised object add points per discipline, and an answer comes back only
 * when the leader is strong enough and far enough ahead.
 */
#include "pipeline/trade_vocabulary.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <tuple>
#include <unordered_map>

#include "catalogue/query_conditions.h"
#include "catalogue/semantic_normalization.h"
#include "core/regex.h"
#include "core/text.h"

namespace yh::pipeline {

namespace detail {

// These codes also seed the score list in infer_discipline, whose add step only updates names
// already there. A signal with a code missing here would score nothing, without an error.
const std::vector<std::pair<std::string, std::string>> DISCIPLINE_LABELS = {
    {"building", "建筑"},
    {"installation", "安装"},
    {"municipal", "市政"},
    {"landscape", "园林"},
};

// A row gives its weight once, however many of its alternatives match, but different rows of one
// discipline add up. 塑料给水管 matches 给水 (6) and the plastic pipe row (4), so installation gets 10.
// Moving a word between rows therefore changes which words can stack.
const std::vector<DisciplineSignal> DISCIPLINE_SIGNALS = {
    {"building", 9, R"(混凝土垫层|基础垫层)"},
    {"building", 5, R"(防水|砌筑|抹灰|模板|钢筋|屋面|楼地面|墙面|土方)"},
    {"building", 2, R"(\bC\s*\d{2,3}\b)"},
    {"installation", 8, R"(电缆|电线|桥架|配管|风管|通风|消防|设备安装|管道安装|篦子|篦板|给排水附件)"},
    {"installation", 6, R"(给排水|给水|排水|采暖|燃气|弱电|照明|配电)"},
    {"installation", 4, R"(PPR|PVC|PE管|塑料给水管|塑料排水管|热熔连接)"},
    {"installation", 3, R"(\bDN\s*\d+\b)"},
    {"municipal", 10,
     R"(市政|道路|内部路|小区路|混凝土路|人行道|人行步道|步道|路基|路面|桥涵|隧道|检查井|雨水井|污水井|路灯)"},
    {"municipal", 10, R"(透水沥青|沥青砼面层|OCFG-?13|透沥面层)"},
    {"municipal", 8, R"(雨水管|污水管|市政管网)"},
    {"landscape", 10, R"(园林|绿化|苗木|乔木|灌木|草坪|栽植|假山|园路)"},
};

// Rows overlap: 喷淋喷头 shows both 喷淋喷头 and 消防喷头. One-character aliases such as 板 or 门 match inside
// longer words, so 石膏板 also shows 板构件 in family_hits. Row order has no effect on either lookup,
// since results are sets and ties are settled by label.
const FamilyTable OBJECT_FAMILIES = {
    {"喷射混凝土支护", {"喷射混凝土支护", "喷射混凝土", "喷锚支护"}},
    {"土钉墙", {"土钉墙", "土钉"}},
    {"预应力管桩", {"预应力管桩", "管桩", "PHC"}},
    {"灌注桩", {"灌注桩", "泥浆护壁"}},
    {"旋挖钻孔桩", {"旋挖钻孔桩", "旋挖钻机钻孔"}},
    {"人工挖孔桩", {"人工挖孔桩"}},
    {"凿桩头", {"凿桩头", "截桩头"}},
    {"低应变检测", {"低应变检测", "低应变"}},
    {"静载检测", {"静载检测", "静载"}},
    {"水泥土搅拌桩", {"水泥土搅拌桩", "深层水泥搅拌桩", "粉喷桩", "浆喷桩"}},
    {"CFG桩", {"CFG桩", "水泥粉煤灰碎石桩"}},
    {"强夯地基", {"强夯地基", "夯击能"}},
    {"换填地基", {"换填地基", "换填"}},
    {"抗浮锚杆", {"抗浮锚杆", "锚杆", "锚固段"}},
    {"条形基础", {"条形基础"}},
    {"设备基础", {"设备基础"}},
    {"集水坑", {"集水坑", "明排水"}},
    {"桩承台", {"桩承台"}},
    {"构造柱", {"构造柱"}},
    {"圈梁", {"圈梁"}},
    {"框架梁", {"框架梁"}},
    {"平板", {"现浇平板", "平板"}},
    {"无梁楼盖", {"无梁楼盖", "无梁板"}},
    {"雨篷板", {"雨篷板", "雨棚板", "悬挑板"}},
    {"钢筋接头", {"钢筋接头", "直螺纹套筒", "螺纹套筒钢筋接头"}},
    {"植筋", {"植筋"}},
    {"清表", {"清表", "清除表土"}},
    {"箱涵", {"箱涵"}},
    {"顶管", {"顶管", "顶进"}},
    {"交通标志牌", {"标志牌", "限速标志", "指路标志"}},
    {"信号灯", {"信号灯"}},
    {"盆式支座", {"盆式支座"}},
    {"冷却塔", {"冷却塔"}},
    {"散热器", {"散热器"}},
    {"空调水管", {"空调水管", "冷冻水管", "冷却水管"}},
    {"通风风管", {"通风风管", "通风管道", "风管"}},
    {"风机", {"风机", "通风机"}},
    {"电力排管", {"电力排管", "MPP管"}},
    {"通信排管", {"通信排管", "梅花管"}},
    {"窗", {"铝合金推拉窗", "断桥铝合金窗", "铝合金平开窗", "推拉窗", "平开窗", "金属窗", "窗"}},
    {"门", {"防火门", "防盗安全门", "木质门", "钢质门", "门"}},
    {"吊顶", {"矿棉板吊顶", "铝扣板吊顶", "吊顶", "天棚"}},
    {"隔墙", {"隔墙", "石膏板隔墙"}},
    {"开关", {"单控开关", "照明开关", "开关"}},
    {"插座", {"插座"}},
    {"接地极", {"接地极"}},
    {"接地系统", {"接地干线", "避雷带", "接闪带", "等电位联结箱", "接地装置"}},
    {"线槽", {"线槽"}},
    {"地漏", {"地漏"}},
    {"排水篦子", {"排水篦子", "雨水篦子", "排水篦板", "雨水篦板", "篦子", "篦板"}},
    {"洁具", {"坐便器", "大便器", "洗脸盆"}},
    {"喷淋喷头", {"喷淋喷头", "水喷淋", "喷头"}},
    {"侧石", {"侧石", "平石", "缘石", "路牙"}},
    {"路灯", {"路灯杆", "路灯", "庭院灯", "照明灯"}},
    {"草坪", {"草坪", "草皮"}},
    {"草籽", {"草籽", "草种"}},
    {"园路", {"园路"}},
    {"绿化用地", {"绿化用地"}},
    {"地面面层", {"地面面层", "楼地面", "地砖"}},
    {"涂饰", {"涂料", "涂饰", "刷漆", "乳胶漆", "喷涂", "涂刷"}},
    {"抹灰", {"抹灰", "抹面"}},
    {"保温", {"保温", "橡塑", "绝热", "隔热"}},
    {"给水管道", {"给水管", "给水管道", "供水管"}},
    {"排水管道", {"排水管", "排水管道"}},
    {"配管", {"配管", "穿线管", "电线管", "导管"}},
    {"电缆", {"电缆"}},
    {"风管", {"风管"}},
    {"桥架", {"桥架", "电缆桥架"}},
    {"灯具", {"灯具", "吸顶灯", "壁灯", "吊灯", "普通灯具", "照明灯"}},
    {"消防喷头", {"喷淋喷头", "水喷淋", "喷淋", "喷头"}},
    {"消火栓", {"消火栓箱", "消火栓"}},
    {"配电箱", {"配电箱", "控制箱", "插座箱"}},
    {"柱构件", {"矩形柱", "圆形柱", "异形柱", "柱子", "柱"}},
    {"梁构件", {"有梁板", "矩形梁", "异形梁", "悬挑梁", "梁板", "梁"}},
    {"板构件", {"有梁板", "无梁板", "平板", "楼板", "板"}},
    {"防水", {"防水", "卷材", "涂膜"}},
    {"混凝土", {"混凝土", "现浇", "预制"}},
    {"道路路面", {"道路", "内部路", "小区路", "混凝土路", "路面"}},
    {"人行道", {"人行道路面", "人行步道", "人行道", "步行道", "步道"}},
    {"砌筑", {"砌筑", "砖墙", "砌体", "实心砖", "空心砖", "砌块墙", "加气混凝土砌块", "砖基础"}},
    {"土方", {"土方", "沟槽", "基坑", "挖土", "回填"}},
    {"乔木", {"乔木"}},
    {"灌木", {"灌木"}},
    {"有梁板", {"有梁板"}},
    {"楼梯", {"楼梯"}},
    {"过梁", {"过梁"}},
    {"砌块墙", {"加气混凝土砌块墙", "砌块墙", "砌块"}},
    {"砖基础", {"砖基础"}},
    {"砖墙", {"砖墙", "砖砌体"}},
    {"保温屋面", {"保温屋面", "屋面保温", "保温隔热屋面"}},
    {"保温墙面", {"保温墙面", "外墙保温", "保温隔热墙面"}},
    {"水稳基层", {"水泥稳定碎石基层", "水稳基层", "水泥稳定碎石"}},
    {"沥青路面", {"沥青混凝土", "沥青路面"}},
    {"传力杆", {"传力杆"}},
    {"雨水检查井", {"雨水检查井", "污水检查井", "检查井"}},
    {"雨水口", {"雨水口"}},
    {"排水沟", {"排水沟", "截水沟"}},
    {"雨水管", {"雨水管"}},
    {"污水管", {"污水管"}},
    {"路灯基础", {"路灯基础"}},
    {"配电柜", {"配电柜", "动力配电柜"}},
    {"电力电缆", {"电力电缆", "YJV", "YJY"}},
    {"电线", {"绝缘导线", "铜芯绝缘导线", "BV-"}},
    {"种植土", {"种植土", "栽植土"}},
    {"香樟", {"香樟"}},
    {"红叶石楠球", {"红叶石楠球"}},
    {"绿篱", {"绿篱"}},
    {"水池防水", {"水池防水", "景观水池防水"}},
};

// Some aliases are nouns that imply the action: 配管 counts as 安装 and 涂料 as 涂刷. 安拆 is listed under
// 拆除 only, but a text such as 安拆 with 敷设 beside it shows both actions.
const FamilyTable ACTION_FAMILIES = {
    {"安装", {"安装", "敷设", "铺设", "铺贴", "配管"}},
    {"试验", {"试验", "液压", "水压", "气密", "吹扫", "冲洗", "充气保护"}},
    {"拆除", {"拆除", "拆卸", "安拆"}},
    {"涂刷", {"涂刷", "喷涂", "涂饰", "涂料", "刷漆"}},
    {"抹灰", {"抹灰", "抹面"}},
    {"保温", {"保温", "绝热", "隔热"}},
    {"浇筑", {"浇筑", "现浇", "灌注"}},
    {"栽植", {"栽植", "种植"}},
    {"移植", {"移植", "移栽", "移种", "移乔"}},
    {"砍伐", {"砍伐", "伐除", "砍除", "挖除", "移除"}},
    {"开挖", {"开挖", "挖土", "挖沟槽", "挖基坑"}},
    {"回填", {"回填", "填土", "夯填"}},
    {"新建", {"新建", "新做", "砌筑"}},
};

// Case in the aliases is free, because both sides are lowered before comparing. General rows match
// along with specific ones: 水泥混凝土 shows its own row and 混凝土. Short codes match anywhere, so PE is
// found in any run of letters containing "pe".
const FamilyTable MATERIAL_GROUPS = {
    {"铝合金窗材", {"铝合金窗", "铝合金", "断桥铝", "Low-E中空玻璃"}},
    {"防火门材", {"防火门", "甲级", "乙级"}},
    {"吊顶板材", {"矿棉板", "铝扣板", "石膏板"}},
    {"接地钢材", {"角钢", "扁钢", "圆钢", "镀锌扁钢", "镀锌圆钢"}},
    {"铸铁管材", {"铸铁管", "柔性铸铁"}},
    {"不锈钢材", {"不锈钢"}},
    {"花岗岩材", {"花岗岩", "花岗石"}},
    {"草坪材", {"草坪卷", "草皮"}},
    {"草籽材", {"草籽", "草种"}},
    {"种植土材", {"种植土"}},
    {"钢导管", {"JDG", "KBG", "紧定式", "扣压式", "钢导管"}},
    {"塑料导管", {"PVC电线管", "PVC导管", "塑料管", "塑料导管"}},
    {"塑料管材", {"PPR", "PVC", "PE", "PVC排水管", "PVC给水管", "PE管", "塑料给水管", "塑料排水管", "塑料管"}},
    {"镀锌钢管", {"SC管", "镀锌钢管"}},
    {"橡塑", {"橡塑"}},
    {"挤塑板", {"挤塑板", "xps"}},
    {"聚氨酯", {"聚氨酯"}},
    {"改性沥青", {"改性沥青", "sbs"}},
    {"水泥砂浆", {"水泥砂浆"}},
    {"混合砂浆", {"混合砂浆"}},
    {"涂料", {"涂料", "乳胶漆"}},
    {"沥青混凝土", {"沥青混凝土", "沥青砼", "中粒式", "细粒式", "粗粒式", "砂粒式"}},
    {"水泥混凝土", {"水泥混凝土"}},
    {"混凝土", {"混凝土"}},
    {"花岗岩板", {"天然花岗岩板", "花岗石板", "花岗岩板", "花岗石", "花岗岩"}},
    {"透水砖", {"透水步砖", "透水方砖", "彩色透水砖", "透水砖", "混凝土彩色步砖", "混凝土彩色方砖"}},
    {"实心砖", {"实心砖"}},
};
// Repeats the whole 试验 row of ACTION_FAMILIES and takes 拆除 and 安拆, but not 拆卸, from the 拆除 row;
// 进出场 belongs to no action family. The lists are independent, so a term added to one does not
// reach the other.
const std::vector<std::string> NON_MAIN_ACTION_TERMS = {
    "试验", "液压", "水压", "气密", "吹扫", "冲洗", "充气保护", "拆除", "安拆", "进出场",
};

namespace {

// The rewrite order matters. 商砼 has to come before 砼, or it would turn into 商混凝土 instead of 商品混凝土;
// and 砼 has to come before the 砖、混凝土结构 rule, so that 砖、砼结构 is caught by it as well.
std::string compute_normalized_trade_text(std::string_view value) {
    // Shorthand that the trade normaliser leaves alone but catalogue titles
    // spell out; applied in this order.
    static const std::vector<std::pair<std::string_view, std::string_view>> REWRITES = {
        {"sbs", "改性沥青"},
        {"三七灰土", "3:7灰土"},
        {"3∶7灰土", "3:7灰土"},
        {"商砼", "商品混凝土"},
        {"砼", "混凝土"},
        {"水泥稳定碎(砾)石", "水泥稳定碎石"},
        {"水泥稳定碎砾石", "水泥稳定碎石"},
        {"砖、混凝土结构", "砖混凝土结构"},
        {"砖混结构", "砖混凝土结构"},
    };
    // Lowering comes before the rewrites because the sbs rule is written in lower case and would
    // miss SBS.
    std::string text = core::to_lower(catalogue::respell_trade_description(value));
    for (const auto& [from, to] : REWRITES) text = core::replace_all(text, from, to);
    // Material codes are written with or without their hyphen (pp-r, ppr).
    static const core::Regex CODE_HYPHEN(R"((?<=[a-z])-(?=[a-z]))");
    // Only a hyphen with a letter on both sides goes. One before a digit stays, as in ocfg-13, and
    // so does the trailing one of the alias bv-, which keeps that alias from matching a bare "bv".
    return CODE_HYPHEN.sub(text, "");
}

}  // namespace

std::string normalized_trade_text(std::string_view value) {
    // The same titles and spans are compared again and again while one
    // result is judged (every bill, quota and link against every rule), and
    // the trade rewriter is a long chain of patterns: remember the answers.
    // Bounded, since the texts come from descriptions and catalogue rows.
    static std::shared_mutex mutex;
    // Shared by all threads and keyed by the raw text, so two spellings of one title take two
    // entries even when their normalised forms agree.
    static std::unordered_map<std::string, std::string> memo;
    const std::string key(value);
    {
        std::shared_lock<std::shared_mutex> lock(mutex);
        if (const auto it = memo.find(key); it != memo.end()) return it->second;
    }
    // Worked out with no lock held, so slow rewriting does not block readers. Two threads may
    // compute the same text at once; emplace then keeps the first entry, and both results are
    // equal.
    std::string normalized = compute_normalized_trade_text(value);
    std::unique_lock<std::shared_mutex> lock(mutex);
    // The whole memo is dropped at the limit instead of evicting single entries, which costs only
    // recomputation. Callers receive copies, so clearing cannot invalidate a string already
    // returned.
    if (memo.size() >= 50000) memo.clear();
    memo.emplace(key, normalized);
    return normalized;
}

std::string normalized_trade_text(const core::Json& value) { return normalized_trade_text(core::as_text(value)); }

namespace {

// The normalised aliases of a table, row by row.
using NormalizedTable = std::vector<std::vector<std::string>>;

// Rows and aliases keep the order and number of the source table. The lookups rely on this when
// they read (*fixed)[row][i] beside groups[row].aliases[i], so nothing may be skipped or sorted
// here.
NormalizedTable normalize_table(const FamilyTable& groups) {
    NormalizedTable out;
    out.reserve(groups.size());
    for (const auto& group : groups) {
        std::vector<std::string> aliases;
        aliases.reserve(group.aliases.size());
        for (const auto& alias : group.aliases) aliases.push_back(normalized_trade_text(alias));
        out.push_back(std::move(aliases));
    }
    return out;
}

// The fixed tables are normalised once; other tables alias by alias.
const NormalizedTable* fixed_table(const FamilyTable& groups) {
    // Tables are recognised by address, not by content. A copy of OBJECT_FAMILIES gets nullptr and
    // has its aliases normalised on each call, with the same hits but more work.
    if (&groups == &OBJECT_FAMILIES) {
        static const NormalizedTable objects = normalize_table(OBJECT_FAMILIES);
        return &objects;
    }
    if (&groups == &ACTION_FAMILIES) {
        static const NormalizedTable actions = normalize_table(ACTION_FAMILIES);
        return &actions;
    }
    if (&groups == &MATERIAL_GROUPS) {
        static const NormalizedTable materials = normalize_table(MATERIAL_GROUPS);
        return &materials;
    }
    return nullptr;
}

}  // namespace

namespace {

// Relaxed ordering is enough, since the flag guards no other data and both settings give the same
// hits. It governs only the memo in family_hits; normalized_trade_text goes on remembering its
// answers.
std::atomic<bool> g_use_family_memo{true};

// The fixed table's position in the memo key, or absent for another table.
std::optional<char> fixed_table_tag(const FamilyTable& groups) {
    // The tag becomes the first character of the memo key, so the same text asked of two tables
    // gets two entries. Another fixed table would need its own letter here and a branch in
    // fixed_table.
    if (&groups == &OBJECT_FAMILIES) return 'o';
    if (&groups == &ACTION_FAMILIES) return 'a';
    if (&groups == &MATERIAL_GROUPS) return 'm';
    return std::nullopt;
}

std::set<std::string> compute_family_hits(std::string_view text, const FamilyTable& groups);

}  // namespace

std::set<std::string> family_hits(std::string_view text, const FamilyTable& groups) {
    // Every bill, quota and link of a result is held against the same few
    // texts and titles, table by table: the answers for the fixed tables are
    // remembered (bounded, like the normalised texts they come from).
    const std::optional<char> tag = fixed_table_tag(groups);
    // A table without a tag must not reach the memo, because its key could not tell it apart from
    // other tables.
    if (!tag || !g_use_family_memo.load(std::memory_order_relaxed)) return compute_family_hits(text, groups);
    static std::shared_mutex mutex;
    static std::unordered_map<std::string, std::set<std::string>> memo;
    // The key holds the text as given, so a remembered answer skips normalising as well as the
    // search.
    std::string key(1, *tag);
    key += text;
    {
        std::shared_lock<std::shared_mutex> lock(mutex);
        if (const auto it = memo.find(key); it != memo.end()) return it->second;
    }
    std::set<std::string> hits = compute_family_hits(text, groups);
    std::unique_lock<std::shared_mutex> lock(mutex);
    if (memo.size() >= 50000) memo.clear();
    memo.emplace(std::move(key), hits);
    return hits;
}

void use_family_memo_for_testing(bool enabled) { g_use_family_memo.store(enabled, std::memory_order_relaxed); }

namespace {

// Rows are judged independently, so one word can show several labels: a normalised text with 有梁板
// in it yields 有梁板, 梁构件 and 板构件. longest_entity_hits is the lookup that makes them compete.
std::set<std::string> compute_family_hits(std::string_view text, const FamilyTable& groups) {
    const std::string normalized = normalized_trade_text(text);
    std::set<std::string> hits;
    const NormalizedTable* fixed = fixed_table(groups);
    for (std::size_t row = 0; row < groups.size(); ++row) {
        const auto& group = groups[row];
        for (std::size_t i = 0; i < group.aliases.size(); ++i) {
            const bool found = fixed ? core::contains(normalized, (*fixed)[row][i])
                                     : core::contains(normalized, normalized_trade_text(group.aliases[i]));
            if (found) {
                hits.insert(group.label);
                // One alias is enough for a row, as the set holds its label only once.
                break;
            }
        }
    }
    return hits;
}

}  // namespace

// Collects the occurrences of all aliases, ranks them, then accepts each one that touches no
// character already claimed. A normalised text of just 有梁板 has three equal spans of length 3,
// labelled 有梁板, 梁构件 and 板构件; the label tie-break puts 有梁板 first, and the other two, like the
// shorter 梁板, 梁 and 板, overlap it and drop out.
std::set<std::string> longest_entity_hits(std::string_view text, const FamilyTable& groups) {
    // Spans are half-open and counted in code points, matching core::length and cp_find. The label
    // points into the caller's table, which outlives the call.
    struct Occurrence {
        std::size_t start;
        std::size_t end;
        const std::string* label;
    };
    const std::string normalized = normalized_trade_text(text);
    std::vector<Occurrence> occurrences;
    const NormalizedTable* fixed = fixed_table(groups);
    for (std::size_t row = 0; row < groups.size(); ++row) {
        const auto& group = groups[row];
        for (std::size_t i = 0; i < group.aliases.size(); ++i) {
            const std::string needle = fixed ? (*fixed)[row][i] : normalized_trade_text(group.aliases[i]);
            // An empty needle would give spans of no width that name nothing.
            if (needle.empty()) continue;
            const std::size_t width = core::length(needle);
            // The search resumes one code point after the last start, not after its end, so
            // overlapping occurrences of the same alias are recorded too.
            for (std::size_t at = core::cp_find(normalized, needle); at != core::npos;
                 at = core::cp_find(normalized, needle, at + 1)) {
                occurrences.push_back({at, at + width, &group.label});
            }
        }
    }
    std::stable_sort(occurrences.begin(), occurrences.end(), [](const Occurrence& a, const Occurrence& b) {
        const std::size_t la = a.end - a.start;
        const std::size_t lb = b.end - b.start;
        // The lengths are swapped between the two sides to rank longer spans first, while start
        // and label stay ascending. With the label as last key, the outcome does not depend on
        // table order.
        return std::forward_as_tuple(lb, a.start, *a.label) < std::forward_as_tuple(la, b.start, *b.label);
    });
    // Points into occurrences, which must not grow or be sorted again from here on.
    std::vector<const Occurrence*> kept;
    std::set<std::string> hits;
    for (const auto& occurrence : occurrences) {
        const bool overlaps = std::any_of(kept.begin(), kept.end(), [&](const Occurrence* other) {
            // Spans that merely meet do not overlap: with one ending at 3 and the next starting at
            // 3, both are kept. A label refused at one place can still be accepted at another.
            return occurrence.start < other->end && other->start < occurrence.end;
        });
        if (overlaps) continue;
        kept.push_back(&occurrence);
        hits.insert(*occurrence.label);
    }
    return hits;
}

}  // namespace detail

// With no owned words the exclusion check returns false at once, so each matching signal counts.
std::optional<std::string> infer_discipline(std::string_view description) { return infer_discipline(description, {}); }

namespace {

// Whether every match of a signal in the text lies inside a word the
// reviewed lists give to other trades only.
bool only_inside_other_trades_words(const core::Regex& pattern, const std::string& text, const std::string& discipline,
                                    const std::vector<TradeWord>& owned) {
    // False lets the signal score, so each early return here falls back to plain signal matching.
    if (owned.empty()) return false;
    // The owned words are in their trade reading, which is lower case.
    const std::string lowered = core::to_lower(text);
    // The word spans are found in the lowered copy but compared with matches in the original text.
    // If lowering changed the byte length, the offsets would no longer line up, so the exclusion
    // is given up.
    if (lowered.size() != text.size()) return false;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (const TradeWord& word : owned) {
        // Words that the tested discipline shares are passed over, as they cannot speak against
        // it. If 雨水篦子 is given to municipal alone, its span silences the installation signal 篦子
        // but is ignored when a municipal signal is tested.
        if (word.word.empty() || word.trades.count(discipline)) continue;
        for (std::size_t at = lowered.find(word.word); at != std::string::npos; at = lowered.find(word.word, at + 1)) {
            spans.emplace_back(at, at + word.word.size());
        }
    }
    if (spans.empty()) return false;
    const std::vector<core::Match> matches = pattern.finditer(text);
    // A single match outside the spans, or reaching past the edge of one, keeps the signal alive.
    // The emptiness check is needed because all_of is true for an empty list.
    return !matches.empty() && std::all_of(matches.begin(), matches.end(), [&spans](const core::Match& m) {
        return std::any_of(spans.begin(), spans.end(),
                           [&m](const auto& span) { return span.first <= m.start() && m.end() <= span.second; });
    });
}

}  // namespace

std::optional<std::string> infer_discipline(std::string_view description, const std::vector<TradeWord>& owned) {
    struct CompiledSignal {
        std::string discipline;
        int weight;
        core::Regex pattern;
    };
    // Compiled once on the first call and reused afterwards, since building the patterns for each
    // description would repeat the same work.
    static const std::vector<CompiledSignal> SIGNALS = [] {
        std::vector<CompiledSignal> out;
        for (const auto& signal : detail::DISCIPLINE_SIGNALS) {
            out.push_back({signal.discipline, signal.weight, core::Regex(signal.pattern, core::Regex::CASELESS)});
        }
        return out;
    }();
    // A clearly named pre-retrieval object decides even without signal words.
    static const std::vector<std::tuple<std::string_view, std::string_view, int>> SEMANTIC_BOOSTS = {
        {"installation", "吸顶灯", 12}, {"installation", "控制电缆", 12}, {"installation", "电力电缆", 12},
        {"municipal", "道路基层", 12},  {"municipal", "道路面层", 12},    {"municipal", "人行道", 12},
        {"municipal", "雨水口", 12},    {"landscape", "乔木", 12},        {"landscape", "灌木", 12},
    };

    // Signals run on this normalised description, not on normalized_trade_text, so the shorthand
    // rewrites above do not apply here. A pattern has to list the spellings it wants, as 沥青砼面层
    // does.
    const std::string text = catalogue::normalize_trade_description(description);
    std::vector<std::pair<std::string, int>> scores;
    for (const auto& [code, label] : detail::DISCIPLINE_LABELS) scores.emplace_back(code, 0);
    auto add = [&scores](std::string_view code, int points) {
        for (auto& [name, score] : scores) {
            if (name == code) score += points;
        }
    };
    for (const auto& signal : SIGNALS) {
        // The plain test comes first, so the costlier span comparison runs only for signals that
        // match.
        if (signal.pattern.test(text) &&
            !only_inside_other_trades_words(signal.pattern, text, signal.discipline, owned)) {
            add(signal.discipline, signal.weight);
        }
    }
    const std::string object = catalogue::normalize_pre_retrieval(description).object;
    for (const auto& [code, boosted_object, points] : SEMANTIC_BOOSTS) {
        // The recognised object must equal the listed one exactly; containing it is not enough.
        // The 12 points come on top of any signal weights and pass the threshold of 5 by
        // themselves.
        if (object == boosted_object) add(code, points);
    }

    std::stable_sort(scores.begin(), scores.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second > b.second;
        return a.first < b.first;
    });
    // Reading scores[0] relies on DISCIPLINE_LABELS not being empty.
    const int top = scores[0].second;
    const int second = scores.size() > 1 ? scores[1].second : 0;
    // The winner needs at least 5 points and a lead of at least 2. A lone concrete grade (2) gives
    // none, a lone 防水 (5) gives building, 8 against 6 is decided, and 10 against 10 gives none, so
    // the name order used for ties in the sort never picks a winner.
    if (top < 5 || top - second < 2) return std::nullopt;
    return scores[0].first;
}

}  // namespace yh::pipeline
