#include "pipeline/conflict_gate.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/regex.h"
#include "core/text.h"
#include "pipeline/catalogue_names.h"
#include "pipeline/clause_reading.h"
#include "pipeline/lexicon.h"
#include "pipeline/quota_roles.h"
#include "pipeline/shape_signals.h"
#include "pipeline/site_parts.h"
#include "pipeline/span_text.h"
#include "pipeline/subject_conflicts.h"
#include "pipeline/trade_vocabulary.h"
#include "pipeline/work_head.h"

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
using Conflicts = std::vector<std::string>;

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

void withdraw_if(Conflicts& texts, bool (*pred)(const std::string&)) {
    texts.erase(std::remove_if(texts.begin(), texts.end(), pred), texts.end());
}

bool is_material_text(const std::string& text) { return core::starts_with(text, "材料不一致"); }

// Rebar named as rebar: the 钢筋 of 钢筋混凝土 (which the trade wording also
// appends to every cast-in-place column) is concrete, not a rebar item.
bool names_rebar(std::string_view text) { return core::contains(core::replace_all(text, "钢筋混凝土", ""), "钢筋"); }

// What the rules read of the work item alone: the same for every candidate
// the item is judged against, so it is read once per item (see
// described_reading).
struct DescribedReading {
    std::string description;  // the item's search text
    Labels objects;           // the description's object families, less those it only seems to name
    Labels actions;           // the description's action families
    Labels materials;         // the description's material groups, longest entity first
};

// What the rules read of the work item and the candidate, each read once, in
// trade wording.
struct GateReading {
    const WorkItem& work_item;
    const Json& candidate;
    bool as_main;                                       // judged as the item's main quota line
    bool is_bill;                                       // the candidate is a bill
    const std::string& object;                          // the item's object word
    std::shared_ptr<const DescribedReading> described;  // the item's side, shared by its candidates
    const std::string& description = described->description;
    std::string title = {};                 // the candidate's title
    std::string condition = {};             // its condition text
    std::string candidate_text = {};        // its title, condition, bill title and work content
    std::string work_content = {};          // its work content
    std::string candidate_discipline = {};  // its discipline, or empty
    const Labels& described_objects = described->objects;
    Labels candidate_objects = {};  // the object families of the candidate's text
    const Labels& described_actions = described->actions;
    Labels title_actions = {};  // the action families of the title
    const Labels& described_materials = described->materials;
    Labels candidate_materials = {};  // ... of the candidate's text
};

// Whether every object family a word names is named only by a letter of it
// (梁构件 by the 梁 of 桥梁), no alias of two characters or more.
bool names_families_by_letters_only(const std::string& word) {
    const std::string text = detail::normalized_trade_text(word);
    bool any = false;
    for (const auto& group : detail::OBJECT_FAMILIES) {
        for (const std::string& alias : group.aliases) {
            const std::string normal = detail::normalized_trade_text(alias);
            if (normal.empty() || !core::contains(text, normal)) continue;
            if (core::to_u32(normal).size() > 1) return false;
            any = true;
        }
    }
    return any;
}

// Whether every name of an object family the description writes runs into
// the item's object word from before it (the 混凝土路 of 混凝土路牙): the
// head is what is built, and a modifier read with the head's first letters
// names no other thing.
bool named_only_into_object(const std::string& description, const std::string& object, const std::string& label) {
    if (object.empty()) return false;
    const SpanText reading(description);
    const std::u32string head = SpanText(object).chars();
    if (head.size() < 2) return false;
    std::vector<std::size_t> heads;
    for (std::size_t at = reading.find(head); at != SpanText::npos; at = reading.find(head, at + 1))
        heads.push_back(at);
    bool into = false;
    for (const auto& group : detail::OBJECT_FAMILIES) {
        if (group.label != label) continue;
        for (const std::string& alias : group.aliases) {
            const std::u32string name = SpanText(alias).chars();
            if (name.empty()) continue;
            for (std::size_t at = reading.find(name); at != SpanText::npos; at = reading.find(name, at + 1)) {
                const std::size_t end = at + name.size();
                const bool crosses = std::any_of(heads.begin(), heads.end(), [&](std::size_t h) {
                    return at < h && h < end && end < h + head.size();
                });
                if (!crosses) return false;
                into = true;
            }
        }
    }
    return into;
}

// The description's object families, less the families its wording only
// seems to name (a 板 in 石膏板, a 梁 in a pipe run ...).
Labels described_object_families(const std::string& object, const std::string& description,
                                 const std::optional<std::string>& discipline) {
    static const Regex BOARD_FINISH(R"(吊顶|矿棉板|铝扣板|石膏板|地砖|花岗(?:岩|石)板|人行道板)", Regex::CASELESS);
    static const Regex BOX_FACE(R"(面板|底盒|插座盒|开关盒)", Regex::CASELESS);
    static const Regex STONE_BOARD(R"(花岗(?:岩|石)板|石材板|人行道板)", Regex::CASELESS);
    static const Regex GRANITE(R"(花岗(?:岩|石))", Regex::CASELESS);
    // A plain word standing as a word of its own (the 板 of 老板) names no
    // object of the work.
    std::string without_plain = description;
    {
        const SpanText reading(description);
        for (const std::u32string& word : plain_words().readings()) {
            if (word.size() < 2 || reading.find_word(word) == SpanText::npos) continue;
            const auto entries = plain_words().entries_of(word);
            if (std::none_of(entries.begin(), entries.end(), [](const LexiconEntry* e) { return e->value == "plain"; }))
                continue;
            without_plain = core::replace_all(without_plain, core::from_u32(word), " ");
        }
    }
    Labels families = detail::family_hits(without_plain, detail::OBJECT_FAMILIES);
    if (object == "路灯杆") families.erase("灯具");
    if (BOARD_FINISH.test(description)) families.erase("板构件");
    if (is_one_of(object, {"开关", "插座", "配电箱"}) && BOX_FACE.test(description)) families.erase("板构件");
    if (STONE_BOARD.test(description)) families.erase("板构件");
    if (is_one_of(object, {"园路", "人行道", "交通标志牌"}) || GRANITE.test(description)) families.erase("板构件");
    if (in_any(families, {"电线", "配管", "排水管道", "电力电缆", "给水管道"})) {
        for (const char* label : {"砌筑", "板构件", "柱构件", "梁构件", "混凝土"}) families.erase(label);
    }
    if (is_one_of(object, {"楼梯", "过梁", "有梁板"})) {
        families.erase("板构件");
        families.erase("梁构件");
    }
    // A family only a setting of another trade than the one the item's words
    // give names (the 道路 of 道路两边种行道树, whose words are landscape's) is
    // where the work is done, not its object, unless the object is of it; so
    // is one a setting of the item's own trade names only by one of its
    // letters (the 梁 of 桥梁), where a setting that is itself the name of a
    // work (人行道) still names it.
    if (!families.empty() && discipline) {
        std::string without_settings = description;
        for (const std::u32string& word : place_words().readings()) {
            const auto entries = place_words().entries_of(word);
            const bool other_trade = std::any_of(entries.begin(), entries.end(), [&discipline](const LexiconEntry* e) {
                return e->value == "setting" && e->trade != "all" && e->trade != *discipline;
            });
            const bool own_trade = std::any_of(entries.begin(), entries.end(), [&discipline](const LexiconEntry* e) {
                return e->value == "setting" && e->trade == *discipline;
            });
            if (!other_trade && !(own_trade && names_families_by_letters_only(core::from_u32(word)))) continue;
            without_settings = core::replace_all(without_settings, core::from_u32(word), " ");
        }
        const Labels left = detail::family_hits(without_settings, detail::OBJECT_FAMILIES);
        const Labels own = detail::family_hits(detail::normalized_trade_text(object), detail::OBJECT_FAMILIES);
        std::erase_if(families, [&](const std::string& label) { return !left.count(label) && !own.count(label); });
    }
    std::erase_if(families,
                  [&](const std::string& label) { return named_only_into_object(description, object, label); });
    return families;
}

// The item's side of the reading. Every input is part of the key (the search
// text, the feature headings it copies, its object and the trade its words
// give), so an item whose words or reading differ never shares another's.
std::shared_ptr<const DescribedReading> described_reading(const WorkItem& work_item) {
    const std::string search_text = work_item.search_text();
    const std::vector<std::string> headings = core::get_text_list(work_item.semantic_normalization, FEATURE_HEADINGS);
    const std::string cue = core::get_text(work_item.semantic_normalization, CUE_DISCIPLINE);
    std::string key = search_text + '\x1f' + work_item.object + '\x1f' + cue;
    for (const std::string& heading : headings) key += '\x1e' + heading;
    static std::shared_mutex mutex;
    static std::unordered_map<std::string, std::shared_ptr<const DescribedReading>> memo;
    {
        std::shared_lock<std::shared_mutex> lock(mutex);
        if (const auto it = memo.find(key); it != memo.end()) return it->second;
    }
    auto reading = std::make_shared<DescribedReading>();
    reading->description = detail::normalized_trade_text(search_text);
    // The headings of a bill's feature column the item copies (路面厚度、宽度、
    // 材料种类 of 园路) name no work of it: the gate reads what follows them.
    for (const std::string& heading : headings) {
        if (!heading.empty()) reading->description = core::replace_all(reading->description, heading, "，");
    }
    reading->objects = described_object_families(work_item.object, reading->description,
                                                 cue.empty() ? std::nullopt : std::optional<std::string>(cue));
    reading->actions = detail::family_hits(reading->description, detail::ACTION_FAMILIES);
    reading->materials = detail::longest_entity_hits(reading->description, detail::MATERIAL_GROUPS);
    std::unique_lock<std::shared_mutex> lock(mutex);
    // Bounded: the keys come from descriptions.
    if (memo.size() >= 4096) memo.clear();
    return memo.emplace(std::move(key), std::move(reading)).first->second;
}

GateReading read_for_gate(const WorkItem& work_item, const Json& candidate, bool as_main) {
    using detail::family_hits;
    using detail::longest_entity_hits;
    using detail::normalized_trade_text;
    const std::string title = core::get_text_truthy(candidate, "title");
    const std::string work_content = core::get_text_truthy(candidate, "work_content");
    GateReading reading{work_item,        candidate,
                        as_main,          detail::candidate_is_bill(candidate),
                        work_item.object, described_reading(work_item)};
    reading.title = normalized_trade_text(title);
    reading.condition = normalized_trade_text(core::get_text_truthy(candidate, "condition_text"));
    reading.candidate_text =
        normalized_trade_text(core::join({title, core::get_text_truthy(candidate, "condition_text"),
                                          core::get_text_truthy(candidate, "bill_title"), work_content},
                                         " "));
    reading.work_content = normalized_trade_text(work_content);
    reading.candidate_discipline = core::get_text_truthy(candidate, "discipline");
    reading.candidate_objects = family_hits(reading.candidate_text, detail::OBJECT_FAMILIES);
    reading.title_actions = family_hits(reading.title, detail::ACTION_FAMILIES);
    reading.candidate_materials = longest_entity_hits(reading.candidate_text, detail::MATERIAL_GROUPS);
    return reading;
}

// ---- rules as rows ----
// A row fires when every condition it gives holds; every pattern ignores
// case. The rows of a table are tried in order, each adding its text.

enum class Judged { ANY, MAIN_LINE, BILL, QUOTA };

struct ConflictRow {
    const char* object = "";            // the item's object is this
    const char* described = "";         // the description matches this
    const char* unless_described = "";  // ... and does not match this
    const char* in_title = "";          // the candidate's title matches this
    const char* not_in_title = "";      // ... does not match this
    const char* in_candidate = "";      // its title, condition, bill title or work content match this
    Judged judged = Judged::ANY;        // whom the row judges
    const char* conflict = "";
};

class ConflictTable {
  public:
    template <std::size_t N>
    explicit ConflictTable(const ConflictRow (&rows)[N]) {
        for (const ConflictRow& row : rows) {
            rows_.push_back({row, pattern(row.described), pattern(row.unless_described), pattern(row.in_title),
                             pattern(row.not_in_title), pattern(row.in_candidate)});
        }
    }

    void apply(const GateReading& reading, Conflicts& out) const {
        for (const Compiled& row : rows_) {
            if (fires(row, reading)) out.emplace_back(row.row.conflict);
        }
    }

  private:
    struct Compiled {
        ConflictRow row;
        std::optional<Regex> described, unless_described, in_title, not_in_title, in_candidate;
    };

    static std::optional<Regex> pattern(std::string_view text) {
        if (text.empty()) return std::nullopt;
        return Regex(text, Regex::CASELESS);
    }

    static bool fires(const Compiled& row, const GateReading& reading) {
        switch (row.row.judged) {
            case Judged::ANY:
                break;
            case Judged::MAIN_LINE:
                if (!reading.as_main) return false;
                break;
            case Judged::BILL:
                if (!reading.is_bill) return false;
                break;
            case Judged::QUOTA:
                if (reading.is_bill) return false;
                break;
        }
        if (*row.row.object && reading.object != row.row.object) return false;
        if (row.described && !row.described->test(reading.description)) return false;
        if (row.unless_described && row.unless_described->test(reading.description)) return false;
        if (row.in_title && !row.in_title->test(reading.title)) return false;
        if (row.not_in_title && row.not_in_title->test(reading.title)) return false;
        return !(row.in_candidate && !row.in_candidate->test(reading.candidate_text));
    }

    std::vector<Compiled> rows_;
};

// Ways of working that the candidate's title contradicts.
const ConflictTable& method_conflicts() {
    // clang-format off
    static constexpr ConflictRow ROWS[] = {
        // waterproofing membranes
        {.described = "自粘", .in_title = R"(热熔|热风焊接|冷粘)",
         .conflict = "防水做法冲突：自粘法不得套用热熔、热风焊接或冷粘子目"},
        {.described = "热熔", .in_title = R"(自粘|冷粘|热风焊接)",
         .conflict = "防水做法冲突：热熔法不得套用自粘、冷粘或热风焊接子目"},
        // pipe joints
        {.described = "粘接", .in_title = R"(热熔连接|电熔连接|对口熔接)",
         .conflict = "管道连接冲突：粘接管不得套用热熔、电熔或对口熔接子目"},
        {.described = "热熔", .in_title = R"(粘接|电熔连接|对口熔接)",
         .conflict = "管道连接冲突：热熔管不得套用粘接、电熔或对口熔接子目"},
        {.described = "电熔", .in_title = R"(粘接|热熔连接|对口熔接)",
         .conflict = "管道连接冲突：电熔管不得套用粘接、热熔或对口熔接子目"},
    };
    // clang-format on
    static const ConflictTable table(ROWS);
    return table;
}

// Electrical and fire equipment, and lamps on poles, that a look-alike title
// would price as something else.
const ConflictTable& equipment_conflicts() {
    // clang-format off
    static constexpr ConflictRow ROWS[] = {
        {.object = "配管", .described = R"(PVC|塑料)", .in_title = R"(管道保护管制作|太阳能光导管)",
         .judged = Judged::MAIN_LINE, .conflict = "配管对象冲突：电气塑料导管不得套用管道保护管制作或太阳能光导管子目"},
        {.object = "开关", .in_title = R"(开关[（(]?插座[)）]?盒|开关盒|底盒)",
         .conflict = "开关主体不得套用开关盒或底盒附件"},
        {.object = "插座", .described = "五孔", .in_title = "多联插座", .conflict = "五孔电源插座不得套用多联组合插座子目"},
        {.described = "消火栓", .in_title = R"(系统|调试|报警按钮)", .judged = Judged::MAIN_LINE,
         .conflict = "消火栓箱主体不得套用系统调试或报警按钮子目"},
        {.object = "配电柜", .unless_described = R"(JP柜|智能)", .in_title = R"(JP柜|智能化低压综合)",
         .conflict = "普通动力配电柜不得套用智能化JP柜子目"},
        {.object = "配电柜", .in_title = "配电箱", .judged = Judged::BILL,
         .conflict = "配电设备冲突：落地动力配电柜不得套用成套配电箱清单"},
        {.object = "配电箱", .in_title = "程序控制箱", .conflict = "配电设备冲突：照明或成套配电箱不得套用程序控制箱子目"},
        {.object = "路灯杆", .not_in_title = R"(路灯柱上|路灯杆|柱高)", .judged = Judged::MAIN_LINE,
         .conflict = "路灯杆主体不得只套用灯具或标牌子目"},
        {.described = "太阳能庭院灯", .not_in_title = "太阳能庭院柱灯", .judged = Judged::MAIN_LINE,
         .conflict = "灯具能源类型冲突：太阳能庭院灯不得套用普通庭院灯子目"},
    };
    // clang-format on
    static const ConflictTable table(ROWS);
    return table;
}

// Lamps: shape, emergency lighting and twin tubes.
const ConflictTable& lamp_conflicts() {
    // clang-format off
    static constexpr ConflictRow ROWS[] = {
        {.described = R"(600\s*[×x]\s*600|方形|矩形|平板)", .in_title = R"(圆球|半圆球|灯罩直径)",
         .conflict = "方形或矩形灯具不得套用圆球、半圆球灯具子目"},
        {.unless_described = "应急", .in_title = "应急", .conflict = "普通照明灯具不得套用应急照明子目"},
        {.described = R"(双管.*(?:荧光灯|LED)|(?:荧光灯|LED).*双管)", .not_in_title = R"(双管|双支)",
         .judged = Judged::QUOTA, .conflict = "双管灯具不得套用未体现双管规格的子目"},
    };
    // clang-format on
    static const ConflictTable table(ROWS);
    return table;
}

// Base courses and rain inlets: what the description specifies and the title
// contradicts.
const ConflictTable& road_drainage_conflicts() {
    // clang-format off
    static constexpr ConflictRow ROWS[] = {
        {.described = "级配碎石", .not_in_title = "级配碎石", .judged = Judged::MAIN_LINE,
         .conflict = "级配碎石不得套用未体现级配要求的普通碎石垫层"},
        {.object = "雨水口", .described = "单箅", .in_title = "双箅", .conflict = "雨水口箅数冲突：单箅与双箅子目不得互套"},
        {.object = "雨水口", .described = "双箅", .in_title = "单箅", .conflict = "雨水口箅数冲突：单箅与双箅子目不得互套"},
        {.object = "雨水口", .described = R"(以外|超过|大于)", .in_title = R"(以内|不超过|小于等于)",
         .conflict = "雨水口升高分档冲突：描述为30cm以外，候选为30cm以内"},
        {.object = "雨水口", .described = R"(以内|不超过|小于等于)", .in_title = R"(以外|超过|大于)",
         .conflict = "雨水口升高分档冲突：描述为30cm以内，候选为30cm以外"},
        {.object = "雨水口", .described = R"(升高|抬高|提高)", .in_title = "加固",
         .conflict = "雨水口作业冲突：升高不得套用加固子目"},
        {.object = "雨水口", .described = "加固", .in_title = R"(升高|抬高|提高)",
         .conflict = "雨水口作业冲突：加固不得套用升高子目"},
    };
    // clang-format on
    static const ConflictTable table(ROWS);
    return table;
}

// Where the work is done: outside or inside, buried or not.
const ConflictTable& location_conflicts() {
    // clang-format off
    static constexpr ConflictRow ROWS[] = {
        {.described = R"(外墙|室外)", .in_candidate = R"(内墙|室内)",
         .conflict = "施工部位冲突：室外/外墙做法不得套用室内/内墙子目"},
        {.described = R"(内墙|室内)", .in_candidate = R"(外墙|室外)",
         .conflict = "施工部位冲突：室内/内墙做法不得套用室外/外墙子目"},
        {.object = "排水管道", .described = R"(立管|地下室|户内|室内)", .in_title = "室外",
         .conflict = "室内排水立管或地下室管道不得套用室外排水管子目"},
        {.unless_described = R"(直埋|埋地)", .in_candidate = R"(直埋|埋地)",
         .conflict = "施工部位冲突：候选为直埋/埋地做法，施工描述未说明直埋或埋地"},
    };
    // clang-format on
    static const ConflictTable table(ROWS);
    return table;
}

// ---- procedural rules ----

void discipline_conflict(const GateReading& r, Conflicts& out) {
    const std::string item_discipline = r.work_item.discipline.value_or("");
    if (r.is_bill && !r.candidate_discipline.empty() && !item_discipline.empty() &&
        r.candidate_discipline != item_discipline) {
        out.emplace_back("专业冲突：清单候选与当前施工事项专业不一致");
    }
}

// The description's actions form a set; they are walked in the order of the
// action family table so the texts come in a fixed order.
void exclusive_action_conflicts(const GateReading& r, Conflicts& out) {
    static const Regex PLANTED_TREE(R"(栽植乔木|带土球)", Regex::CASELESS);
    for (const auto& family : detail::ACTION_FAMILIES) {
        const std::string& action = family.label;
        if (!in(r.described_actions, action)) continue;
        for (const auto& row : detail::MUTUALLY_EXCLUSIVE_ACTIONS) {
            if (row.action != action) continue;
            Labels opposite;
            for (const auto& other : row.opposites) {
                if (in(r.title_actions, other)) opposite.insert(other);
            }
            if (action == "移植" && PLANTED_TREE.test(r.title)) opposite.clear();
            if (!opposite.empty()) out.push_back("施工动作冲突：描述为" + action + "，候选为" + joined(opposite));
        }
    }
}

// Method pairs, both directions. A name that joins the two (焊接法兰 of
// 焊接法兰阀门) is one method wherever it is written, that of its last word:
// a welded-on flange is a flange, so a flanged valve is no conflict of it
// and a welded pipe still is. A method is a word of its own: 机械 of 机械设备 is
// machinery, no way of working. Most texts hold no method word at all, and
// are not copied.
void method_pair_conflicts(const GateReading& r, Conflicts& out) {
    const auto method = [](std::string_view text, const std::string& word) {
        return span_text(text)->holds_as_word(word);
    };
    for (const auto& [first, second] : detail::METHOD_PAIRS) {
        const bool described_first = holds(r.description, first);
        const bool described_second = holds(r.description, second);
        if (!described_first && !described_second) continue;
        const bool candidate_first = holds(r.candidate_text, first);
        const bool candidate_second = holds(r.candidate_text, second);
        if (!(described_first && candidate_second) && !(described_second && candidate_first)) continue;
        std::string description = r.description;
        std::string candidate = r.candidate_text;
        for (const auto& [qualifier, head] : {std::pair{first, second}, std::pair{second, first}}) {
            const std::string compound = qualifier + head;
            const std::string read_as = " " + head + " ";
            if (holds(description, compound)) description = core::replace_all(description, compound, read_as);
            if (holds(candidate, compound)) candidate = core::replace_all(candidate, compound, read_as);
        }
        if (method(description, first) && method(candidate, second)) {
            out.push_back("施工方式冲突：描述为" + first + "，候选为" + second);
        }
        if (method(description, second) && method(candidate, first)) {
            out.push_back("施工方式冲突：描述为" + second + "，候选为" + first);
        }
    }
}

// Generic names of pipes, bills, and the abbreviated quota titles that show
// a decisive object without naming its family.
bool shows_object_by_generic_name(const GateReading& r, const Labels& decisive) {
    static const Regex PIPE(R"((?:^|[^风])管(?:道)?)", Regex::CASELESS);
    static const Regex SUPPLY(R"(给水|供水)", Regex::CASELESS);
    const std::string& text = r.candidate_text;
    if (in_any(decisive, {"给水管道", "排水管道"}) && PIPE.test(text) &&
        !holds_any(r.title, detail::NON_MAIN_ACTION_TERMS) && !(in(decisive, "给水管道") && holds(text, "排水")) &&
        !(in(decisive, "排水管道") && SUPPLY.test(text))) {
        bool foreign_pipe = false;
        for (const char* pipe : {"给水管道", "排水管道"}) {
            if (in(r.candidate_objects, pipe) && !in(decisive, pipe)) foreign_pipe = true;
        }
        const bool pipe_material = holds(text, "钢管") || holds(text, "塑料管") || holds(text, "铸铁管") ||
                                   holds(text, "HDPE") || in_any(r.candidate_objects, {"给水管道", "排水管道"});
        if (!foreign_pipe && pipe_material) return true;
    }
    static const Regex PAINT_BILL(R"(墙、柱面一般抹灰|墙面|天棚)", Regex::CASELESS);
    static const Regex LAMP_BILL(R"(荧光灯|普通灯具|照明灯)", Regex::CASELESS);
    if (r.is_bill &&
        ((in(decisive, "涂饰") && PAINT_BILL.test(r.title)) || (in(decisive, "灯具") && LAMP_BILL.test(r.title)))) {
        return true;
    }
    if (!r.is_bill) {
        static const Regex SPRINKLER(R"((?:有|无)吊顶.*公称直径)", Regex::CASELESS);
        static const Regex PLASTER(R"((?:水泥|混合)砂浆.*(?:内墙面|外墙面|墙面|天棚|柱面))", Regex::CASELESS);
        static const Regex PAINT(R"((?:乳胶漆|涂料|墙面|天棚|柱面))", Regex::CASELESS);
        static const Regex LAMP(R"(荧光灯|吸顶灯|灯具)", Regex::CASELESS);
        static const Regex CONDUIT_RUN(
            R"((?:焊接钢管|镀锌钢管|钢导管|塑料管).*(?:明配|暗配)|(?:明配|暗配).*(?:焊接钢管|镀锌钢管|钢导管|塑料管))",
            Regex::CASELESS);
        static const Regex NOT_CONDUIT(R"(管道保护管制作|太阳能光导管)", Regex::CASELESS);
        static const Regex BOARD_BOX(R"(嵌入式.*半周长|半周长.*嵌入式)", Regex::CASELESS);
        const std::string& title = r.title;
        if (r.object == "喷淋喷头" && SPRINKLER.test(title)) return true;
        if (is_one_of(r.object, {"抹灰", "内墙抹灰", "外墙抹灰"}) && PLASTER.test(title)) return true;
        if (is_one_of(r.object, {"涂饰", "乳胶漆"}) && PAINT.test(title)) return true;
        if (in(decisive, "灯具") && LAMP.test(title)) return true;
        if (in(decisive, "配管") && CONDUIT_RUN.test(title) && !NOT_CONDUIT.test(title)) return true;
        if (in(decisive, "配电箱") && BOARD_BOX.test(title)) return true;
    }
    static const Regex PROTECTIVE_CONDUIT(R"(PVC保护管|保护管|塑料.*管)", Regex::CASELESS);
    return in(decisive, "配管") && PROTECTIVE_CONDUIT.test(r.title);
}

// Whether the candidate shows one of the decisive objects of the description.
bool shows_decisive_object(const GateReading& r, const Labels& decisive) {
    using detail::normalized_trade_text;
    if (decisive.empty()) return true;
    for (const auto& label : decisive) {
        if (in(r.candidate_objects, label) || detail::writes_object_family(r.candidate_text, label)) return true;
    }
    // What the catalogue itself ties to the description: a bill that a quota
    // title the description writes links to (or the quota its words rank
    // first), or a candidate whose whole name the description writes (the
    // words the vocabulary reads as the object can be parts of other words:
    // 跷板 is no slab).
    if (core::truthy_at(r.candidate, detail::NAMED_BY_LINKED_QUOTA) ||
        core::truthy_at(r.candidate, detail::BACKED_BY_BEST_QUOTA)) {
        return true;
    }
    // The object the description names is where this bill's work is done
    // (the 条形基础 of 条形基础挖槽 for 挖沟槽土方).
    if (core::truthy_at(r.candidate, detail::WORK_AT_HOST)) return true;
    // A candidate named after the head noun the description's words end on:
    // the object word before it says whose that work is.
    if (detail::ends_on_head_after_object(r.work_item, detail::title_of(r.candidate))) return true;
    // One named after the material the item builds, which it writes after
    // the member the material goes into (预制构件钢筋 for 过梁钢筋).
    if (core::truthy_at(r.candidate, detail::NAME_ENDS_ON_HEAD)) return true;
    // One whose name is the item's head after its material only (混凝土墩身
    // for 墩柱, read 墩身): the family words around it are that thing's.
    if (core::truthy_at(r.candidate, detail::NAME_IS_HEAD)) return true;
    if (const auto mention =
            detail::title_mention(normalized_trade_text(r.work_item.source_span), detail::title_of(r.candidate));
        mention && mention->whole) {
        return true;
    }
    return shows_object_by_generic_name(r, decisive);
}

void decisive_object_conflict(const GateReading& r, Conflicts& out) {
    Labels decisive;
    for (const auto& label : detail::EXCLUSIVE_OBJECTS) {
        if (in(r.described_objects, label)) decisive.insert(label);
    }
    if (!shows_decisive_object(r, decisive)) {
        out.push_back("作业对象不一致：施工描述为" + joined(decisive) + "，候选未体现该对象");
    }
}

void main_line_action_conflicts(const GateReading& r, Conflicts& out) {
    if (!r.as_main) return;
    if (in_any(r.described_actions, {"保温", "安装", "抹灰", "涂刷"}) && in_any(r.title_actions, {"试验", "拆除"})) {
        out.emplace_back("施工动作冲突：主体施工不得套用试验、拆除或安拆子目");
    }
    if (in_any(r.described_actions, {"保温", "抹灰", "涂刷"}) && in(r.candidate_objects, "混凝土")) {
        out.emplace_back("施工动作冲突：面层或保温做法不得套用混凝土实体子目");
    }
}

// A quota title of concrete alone that names the described member: its
// concrete is the member's own.
bool concrete_member_title(const GateReading& r) {
    static const Regex MEMBER_TITLE(R"(楼梯|过梁|盖板)", Regex::CASELESS);
    const Labels title_materials = detail::family_hits(r.title, detail::MATERIAL_GROUPS);
    const bool concrete_only = std::all_of(title_materials.begin(), title_materials.end(),
                                           [](const std::string& group) { return group == "混凝土"; });
    const Labels& described = r.described_objects;
    const bool member_title = (is_one_of(r.object, {"楼梯", "过梁", "检查井盖板"}) && MEMBER_TITLE.test(r.title)) ||
                              (in(described, "柱构件") && holds(r.title, "柱")) ||
                              (in(described, "梁构件") && holds(r.title, "梁")) ||
                              (in(described, "板构件") && holds(r.title, "板"));
    return concrete_only && member_title;
}

// The material groups of the description that a main quota must show, less
// those the candidate's title already accounts for in its own words.
Labels required_materials(const GateReading& r) {
    static const Regex FLOOR_DRAIN(R"(地漏)", Regex::CASELESS);
    static const Regex SEEDING(R"(播种|播植草)", Regex::CASELESS);
    static const Regex MASONRY_WALL(R"(砖墙|砌块墙|加气混凝土|砖基础)", Regex::CASELESS);
    static const Regex PLASTIC_CONDUIT(R"(PVC保护管|塑料.*管)", Regex::CASELESS);
    static const Regex PLASTIC_SEWER(R"(塑料管安装|HDPE|聚乙烯)", Regex::CASELESS);
    static const Regex KERB_TITLE(R"(侧|缘|花岗岩)", Regex::CASELESS);
    static const Regex STONE_PATH(R"(花岗岩板|石材路面)", Regex::CASELESS);
    static const Regex GRANITE(R"(花岗(?:岩|石))", Regex::CASELESS);
    static const Regex GRANITE_TITLE(R"(花岗(?:岩|石)|石材路面|汀步)", Regex::CASELESS);
    static const Regex CONCRETE(R"((?:水泥)?混凝土)", Regex::CASELESS);
    static const Regex CONCRETE_MEMBER(R"(道路混凝土|井室净尺寸|检查井|箱涵|基础|梁|板|柱|墙)", Regex::CASELESS);
    static const Regex KERB_STONE(R"(侧石|石质|花岗岩)", Regex::CASELESS);
    static const Regex EARTHING_RUN(R"(明敷设|暗敷设|埋地敷设|沿女儿墙|沿屋面|沿坡屋顶|沿混凝土块|沿折板)",
                                    Regex::CASELESS);
    static const Regex FOOTWAY_PAVING(R"(花岗岩板|石材路面|透水砖)", Regex::CASELESS);
    const Labels& described = r.described_objects;
    const std::string& title = r.title;
    Labels required = r.described_materials;
    if (in(described, "涂饰")) required.erase("涂料");
    if (in(described, "地漏") && FLOOR_DRAIN.test(title)) required.erase("不锈钢材");
    if (in(described, "草籽") && SEEDING.test(title)) required.erase("草籽材");
    if (in(described, "砌筑") && MASONRY_WALL.test(title)) required.erase("水泥砂浆");
    if (in(described, "配管") && PLASTIC_CONDUIT.test(title)) required.erase("塑料管材");
    if (in(described, "污水管") && PLASTIC_SEWER.test(title)) required.erase("塑料管材");
    if (in(described, "侧石") && KERB_TITLE.test(title)) required.erase("花岗岩材");
    if (in(described, "园路") && STONE_PATH.test(title)) required.erase("花岗岩材");
    if (GRANITE.test(r.description) && GRANITE_TITLE.test(title)) required.erase("花岗岩材");
    if (CONCRETE.test(r.description) && CONCRETE_MEMBER.test(title)) {
        required.erase("水泥混凝土");
        required.erase("混凝土");
    }
    if (in(described, "侧石") && KERB_STONE.test(title)) required.erase("花岗岩材");
    if (r.as_main && !r.is_bill && in(required, "混凝土") && concrete_member_title(r)) required.erase("混凝土");
    if (is_one_of(r.object, {"避雷带", "接地干线"}) && EARTHING_RUN.test(title)) required.erase("接地钢材");
    if (r.object == "传力杆" && holds(title, "传力杆")) required.clear();
    if (in(described, "人行道") && FOOTWAY_PAVING.test(title)) required.erase("花岗岩材");
    // A reviewed link whose title names the item's object and writes no
    // material at all (户内接地母线敷设 for 镀锌扁钢接地母线) contradicts
    // no material the description writes: it is the object's own work.
    const std::string object = detail::normalized_trade_text(r.object);
    if (!object.empty() && core::get_text(r.candidate, "review_status") == "VERIFIED" && holds(title, object) &&
        r.candidate_materials.empty()) {
        required.clear();
    }
    return required;
}

void material_conflicts(const GateReading& r, Conflicts& out) {
    const Labels required = required_materials(r);
    static const Regex PAVER_WORDS(R"(步道砖|步砖|方砖|异[型形]砖|块料)", Regex::CASELESS);
    static const Regex PAVER_TITLE(R"(块料|砖|铺设)", Regex::CASELESS);
    const bool pavers = in(r.described_objects, "人行道") &&
                        (r.work_item.material == "混凝土铺路砖" || PAVER_WORDS.test(r.description));
    if (r.is_bill && pavers && !PAVER_TITLE.test(r.title)) {
        out.emplace_back("人行道铺砖属于块料铺设，不得套用现浇水泥混凝土清单");
    }
    if (r.as_main && !r.is_bill && !required.empty()) {
        const bool shared = std::any_of(required.begin(), required.end(), [&](const std::string& group) {
            return in(r.candidate_materials, group) || detail::writes_material_group(r.candidate_text, group);
        });
        if (!shared) out.push_back("材料不一致：候选未体现“" + joined(required) + "”");
    }
}

void non_main_work_conflicts(const GateReading& r, Conflicts& out) {
    if (!r.as_main) return;
    // Work that removes its thing (铣刨, 凿除) is priced by a removal title.
    const bool removal_work = detail::writes_removal(r.description) && detail::writes_removal(r.title);
    if (holds_any(r.title, detail::NON_MAIN_ACTION_TERMS) && !holds_any(r.description, detail::NON_MAIN_ACTION_TERMS) &&
        !removal_work) {
        out.emplace_back("候选为试验、拆除或保护工序，不是施工主体");
    }
    static const Regex ADJUSTMENT(R"(每增减|每增加|每减少|每增|增减)", Regex::CASELESS);
    if (ADJUSTMENT.test(r.title)) out.emplace_back("候选为增减调整项，不得单独作为施工主体");
}

void lintel_conflicts(const GateReading& r, Conflicts& out) {
    if (r.object != "过梁") return;
    static const Regex PRECAST_WORK(R"(安装|就位|起重机|构件.*体积)", Regex::CASELESS);
    if (r.is_bill && holds(r.title, "模板")) out.emplace_back("过梁主体不得套用过梁模板清单");
    if (r.as_main && !r.is_bill && holds(r.description, "安装") && !PRECAST_WORK.test(r.candidate_text)) {
        out.emplace_back("预制过梁安装不得套用现浇或仅制作子目");
    }
    if (r.as_main && !r.is_bill && holds(r.title, "过梁")) withdraw_if(out, is_material_text);
}

// The first asphalt grain grade the description writes that a graded title
// does not.
void asphalt_grade_conflict(const GateReading& r, Conflicts& out) {
    static const Regex ANY_GRADE(R"(粗粒式|中粒式|细粒式)", Regex::CASELESS);
    static const Regex COARSE(R"(AC-25|粗粒式)", Regex::CASELESS);
    static const Regex MEDIUM(R"(AC-20|中粒式)", Regex::CASELESS);
    static const Regex FINE(R"(AC-13|细粒式)", Regex::CASELESS);
    const std::pair<const Regex*, std::string_view> grades[] = {
        {&COARSE, "粗粒式"}, {&MEDIUM, "中粒式"}, {&FINE, "细粒式"}};
    for (const auto& [pattern, grade] : grades) {
        if (pattern->test(r.description) && ANY_GRADE.test(r.title) && !holds(r.title, grade)) {
            out.push_back("沥青粒径冲突：描述为" + std::string(grade) + "，候选为其他粒径档");
            return;
        }
    }
}

void road_surface_conflicts(const GateReading& r, Conflicts& out) {
    if (!in(r.described_objects, "道路路面")) return;
    static const Regex CEMENT(R"((?:水泥)?混凝土)", Regex::CASELESS);
    if (!r.candidate_discipline.empty() && r.candidate_discipline != "municipal") {
        out.emplace_back("专业冲突：道路路面主体项目必须使用市政专业候选");
    }
    // Asphalt as a material of the lexicon's: 沥青玛蹄脂 seals a concrete
    // pavement's joints, it lays no asphalt.
    const auto asphalt = [](const std::string& text) { return material_groups(SpanText(text)).count("沥青") > 0; };
    const bool described_asphalt = asphalt(r.description);
    const bool candidate_asphalt = asphalt(r.candidate_text);
    if (described_asphalt && CEMENT.test(r.candidate_text) && !candidate_asphalt) {
        out.emplace_back("路面材料冲突：描述为沥青混凝土，不得套用水泥混凝土路面");
    } else if (CEMENT.test(r.description) && candidate_asphalt && !described_asphalt) {
        out.emplace_back("路面材料冲突：描述为水泥混凝土，不得套用沥青混凝土路面");
    }
    for (const char* term : {"隧道", "人行道", "基层", "铣刨", "凿毛", "板桩", "支撑", "构件运输"}) {
        if (holds(r.title, term) && !holds(r.description, term)) {
            out.push_back(std::string("道路类型冲突：候选为") + term + "专用项目，施工描述未说明该做法");
            break;
        }
    }
    static const Regex POROUS(R"(透水沥青|OCFG|OGFC)", Regex::CASELESS);
    static const Regex MASTIC(R"(玛蹄脂|\bSMA\b)", Regex::CASELESS);
    static const Regex WARM_MIX(R"(温拌)", Regex::CASELESS);
    const std::pair<const Regex*, std::string_view> specialities[] = {
        {&POROUS, "透水沥青"}, {&MASTIC, "沥青玛蹄脂"}, {&WARM_MIX, "温拌沥青"}};
    for (const auto& [pattern, label] : specialities) {
        if (pattern->test(r.title) && !pattern->test(r.description)) {
            out.push_back("沥青类型冲突：候选为" + std::string(label) + "专用子目，施工描述未说明该材料");
        }
    }
}

// Fine asphalt against porous asphalt; a title of the described fine grade,
// kerb stones and footway paving withdraw what contradicts them only in name.
void asphalt_and_paving_withdrawals(const GateReading& r, Conflicts& out) {
    static const Regex POROUS_FINE(R"(透水沥青|OCFG)", Regex::CASELESS);
    if (holds(r.description, "细粒式") && POROUS_FINE.test(r.title)) {
        out.emplace_back("沥青类型冲突：细粒式AC-13不得套用透水沥青OCFG子目");
    }
    if (holds(r.description, "细粒式") && holds(r.title, "细粒式")) {
        withdraw_if(out,
                    [](const std::string& text) { return core::contains(text, "透水沥青") || is_material_text(text); });
    }
    static const Regex KERB_STONE(R"(侧石|石质|花岗岩)", Regex::CASELESS);
    static const Regex FOOTWAY_PAVING(R"(花岗岩板|石材路面|透水砖)", Regex::CASELESS);
    if (in(r.described_objects, "侧石") && KERB_STONE.test(r.title)) withdraw_if(out, is_material_text);
    if (in(r.described_objects, "人行道") && FOOTWAY_PAVING.test(r.title)) withdraw_if(out, is_material_text);
}

void member_conflicts(const GateReading& r, Conflicts& out) {
    static const Regex MEMBER(R"((?:柱|梁|板))", Regex::CASELESS);
    static const Regex SPECIAL_STRUCTURE(R"(琉璃|木构|钢结构)", Regex::CASELESS);
    if (MEMBER.test(r.description)) {
        if (names_rebar(r.title) && !names_rebar(r.description)) {
            out.emplace_back("构件类型冲突：描述为混凝土构件，不得套用钢筋制作项目");
        }
        if (SPECIAL_STRUCTURE.test(r.title) && !holds(r.description, "琉璃") && !holds(r.description, "木") &&
            !holds(r.description, "钢结构")) {
            out.emplace_back("构件材料冲突：描述未说明琉璃、木构或钢结构做法");
        }
    }
    static const Regex PRECAST_FITTING(R"(构件就位|安装)", Regex::CASELESS);
    // A candidate whose own title says cast-in-place (现浇构件钢筋, whose
    // work content installs the bars) is no precast fitting, nor one whose
    // texts fit nothing precast: formwork, a hoist's base or a door is
    // installed too.
    if (holds(r.description, "现浇") && PRECAST_FITTING.test(r.work_content) && !holds(r.work_content, "浇筑") &&
        holds(r.candidate_text, "预制") && !holds(r.title, "现浇") &&
        !(holds(r.description, "检查井盖板") && holds(r.title, "现浇混凝土"))) {
        out.emplace_back("施工方式冲突：现浇构件不得套用预制构件安装清单");
    }
}

void pipe_conflicts(const GateReading& r, Conflicts& out) {
    if (!in_any(r.described_objects, {"给水管道", "排水管道"})) return;
    static const Regex OTHER_MEDIUM(R"(制粉|原煤|送粉|烟道|风道|煤管|通风|燃气|蒸汽|油管|气体驱动)", Regex::CASELESS);
    static const Regex METAL_PIPE(R"(钢管|铜管|铸铁管|复合管)", Regex::CASELESS);
    if (OTHER_MEDIUM.test(r.candidate_text)) {
        out.emplace_back("介质用途冲突：给排水管道不得套用制粉、风道、燃气、蒸汽或工艺管道子目");
    }
    if (in(r.described_materials, "塑料管材") && METAL_PIPE.test(r.title)) {
        out.emplace_back("管材冲突：PPR、PVC或PE塑料管不得套用钢管、铜管、铸铁管或复合管清单");
    }
    for (const char* accessory : {"消声器", "阻火圈", "伸缩节", "清扫口", "地漏"}) {
        if (holds(r.title, accessory) && !holds(r.description, accessory)) {
            out.push_back(std::string("管道对象冲突：描述为管道主体，不得套用") + accessory + "附件清单");
            break;
        }
    }
}

// A title may spell its mounting short (跷板明开关) and leave 明装 to the
// link's condition; a condition that admits 暗装 too is no conflict.
void mounting_conflict(const GateReading& r, Conflicts& out) {
    static const Regex EXPOSED(R"(落地式|明装)", Regex::CASELESS);
    const bool exposed = EXPOSED.test(r.title) || (EXPOSED.test(r.condition) && !holds(r.condition, "暗装"));
    if (holds(r.description, "暗装") && exposed) {
        out.emplace_back("安装方式冲突：暗装或嵌入式设备不得套用落地式、明装子目");
    }
}

void excavation_depth_conflict(const GateReading& r, Conflicts& out) {
    if (!r.as_main || !is_one_of(r.object, {"土方", "沟槽土方"})) return;
    const Json attributes = detail::attribute_values(r.work_item);
    const Json& depth = core::get(attributes, "depth");
    if (!depth.is_number()) return;
    const auto limit_mm = detail::title_measurement_mm(r.title, "深度");
    if (limit_mm && core::to_real(depth) * 1000.0 - *limit_mm > 1e-9) {
        out.emplace_back("开挖深度冲突：输入深度超过候选子目上限");
    }
}

// Earth and rock are dug under bills of their own: an item that names a rock
// class (软岩, 较硬岩 …: the materials list's 岩石) is no 土方 work, however
// its cut is written (大开挖, 基坑开挖).
void rock_conflict(const GateReading& r, Conflicts& out) {
    if (!r.is_bill || !holds(r.title, "土方") || holds(r.title, "石方")) return;
    const SpanText reading(r.description);
    for (const std::u32string& word : material_words().readings()) {
        const auto entries = material_words().entries_of(word);
        if (std::none_of(entries.begin(), entries.end(), [](const LexiconEntry* e) { return e->value == "岩石"; }))
            continue;
        if (reading.holds(word)) {
            out.emplace_back("岩土类别冲突：描述为岩石，候选为土方");
            return;
        }
    }
}

// A curved wall or stair is billed apart from a straight one: a bill whose
// name says the one plan shape is no bill for a member of the other.
void plan_shape_conflict(const GateReading& r, Conflicts& out) {
    if (!r.is_bill) return;
    const std::string titled = detail::plan_shape(SpanText(r.title));
    if (titled.empty()) return;
    const std::string written = detail::plan_shape(SpanText(r.description));
    if (!written.empty() && written != titled) {
        out.push_back(std::string("平面形状冲突：描述为") + (written == "curved" ? "弧形" : "直形") + "，候选为" +
                      (titled == "curved" ? "弧形" : "直形"));
    }
}

// A bridge or a road has no face of a building: a bill for one (屋面变形缝,
// 墙面卷材防水) is no bill for the joint or the membrane of a bridge deck.
void roofless_setting_conflict(const GateReading& r, Conflicts& out) {
    if (!r.is_bill) return;
    if (const std::string setting = detail::roofless_setting(r.work_item, r.title); !setting.empty()) {
        out.push_back("部位冲突：描述为" + setting + "，候选为房屋的屋面、墙面、楼地面或天棚");
    }
}

// A bill whose name says what its thing is made of (金属扶手、栏杆、栏板,
// 塑料管) is no bill for a thing the item makes of another material only
// (a 木制栏杆). What binds, seals, feeds or coats the thing (砂浆, 胶粘剂,
// 油漆) says nothing of its make.
void bill_make_conflict(const GateReading& r, Conflicts& out) {
    // (An item that opens with the bill's whole name names its make too; a
    // pipe's make is judged by the pipe rules, which also read its trade.)
    if (!r.is_bill || in_any(r.described_objects, {"给水管道", "排水管道"}) ||
        detail::opens_with_whole_name(r.work_item, core::get_text_truthy(r.candidate, "title"))) {
        return;
    }
    static const std::set<std::string> SAYS_NO_MAKE = {"砂浆", "胶凝材料", "胶粘剂", "密封材料", "增强材料",
                                                       "肥料", "涂料",     "油漆",   "防水材料", "保温材料"};
    const auto makes = [](const std::string& text) {
        std::set<std::string> groups = material_groups(SpanText(text));
        for (const std::string& group : SAYS_NO_MAKE) groups.erase(group);
        return groups;
    };
    const std::set<std::string> titled = makes(r.title);
    if (titled.empty()) return;
    std::set<std::string> written = makes(r.description);
    // A concrete's strength grade (阳台栏板 现浇C25) writes concrete, though
    // no word of it does.
    static const Regex CONCRETE_GRADE(R"((?<![A-Za-z])C\d{2}(?!\d))", Regex::CASELESS);
    if (CONCRETE_GRADE.test(r.description)) written.insert("混凝土");
    if (written.empty()) return;
    if (std::none_of(written.begin(), written.end(), [&titled](const std::string& g) { return titled.count(g) > 0; })) {
        out.push_back("材料不一致：描述为" +
                      core::join(std::vector<std::string>(written.begin(), written.end()), "、") + "，清单名称为" +
                      core::join(std::vector<std::string>(titled.begin(), titled.end()), "、"));
    }
}

}  // namespace

std::vector<std::string> semantic_conflicts(const WorkItem& work_item, const Json& candidate, bool main) {
    const GateReading reading = read_for_gate(work_item, candidate, main);
    // The subject rules open the list.
    Conflicts out = detail::specific_subject_conflicts(work_item, candidate, main);
    discipline_conflict(reading, out);
    exclusive_action_conflicts(reading, out);
    method_pair_conflicts(reading, out);
    method_conflicts().apply(reading, out);
    decisive_object_conflict(reading, out);
    main_line_action_conflicts(reading, out);
    material_conflicts(reading, out);
    non_main_work_conflicts(reading, out);
    lintel_conflicts(reading, out);
    equipment_conflicts().apply(reading, out);
    // A fluorescent lamp is a lamp even where the description names no lamp
    // family word.
    if (in(reading.described_objects, "灯具") || holds(reading.description, "荧光灯")) {
        lamp_conflicts().apply(reading, out);
    }
    road_drainage_conflicts().apply(reading, out);
    asphalt_grade_conflict(reading, out);
    location_conflicts().apply(reading, out);
    road_surface_conflicts(reading, out);
    asphalt_and_paving_withdrawals(reading, out);
    member_conflicts(reading, out);
    pipe_conflicts(reading, out);
    mounting_conflict(reading, out);
    excavation_depth_conflict(reading, out);
    rock_conflict(reading, out);
    bill_make_conflict(reading, out);
    plan_shape_conflict(reading, out);
    roofless_setting_conflict(reading, out);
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
