/*
 * Decides which clarification questions a card shows. The questions of the result are merged when
 * they ask the same thing, then dropped when they do not fit the user's text, are too generic or
 * are already answered there. Only when none survives may a single question be generated from the
 * text, and not when the proposals are usable as they stand or only catalogue gaps are open. The
 * generator runs an ordered chain of rules like the follow-up guidance, and asks the known-answer
 * search before it returns a question. The public functions at the end wrap this work in the
 * shared guard.
 */
#include "presentation/presentation_questions.h"

#include <array>
#include <map>
#include <tuple>
#include <utility>

#include "core/regex.h"
#include "core/text.h"
#include "presentation/clarification_wording.h"
#include "presentation/display_safety.h"
#include "presentation/display_text.h"
#include "presentation/known_answers.h"

namespace yh::presentation {

using core::Regex;

namespace {

using Options = std::vector<std::string>;

// Texts that name a kind of work of their own: a generic "which condition"
// question adds nothing there, the generated question asks better.
// clang-format off
constexpr std::string_view SCOPE_PATTERNS[] = {
    "消防|消火栓|喷淋|火灾报警|防排烟",
    "检查井|雨水井|污水井|井室",
    R"(混凝土\s*(?:浇筑|施工)|浇筑\s*混凝土)",
    "强电改造|强电工程",
    "墙面(?:处理|翻新|修整|重新做)|墙体处理",
    "(?:新砌|砌筑).*(?:砖墙|墙体)|砖墙",
    "灯具|灯管|照明|吸顶灯|筒灯|路灯|换几个灯",
    "人行道|步道|铺装|铺地|广场|外面.*地面",
    "道路|路面|基层|路基",
    "工程|项目|这个|那项",
};
// clang-format on

// A question of these fields fits only a text that holds one of the words.
struct CompatibilityRule {
    std::vector<std::string_view> fields;
    bool named_in_text;  // also applies when the question's own texts name a field
    // Plain substrings of the user's text; one of them is enough.
    std::vector<std::string_view> words;
};

// A field listed in no rule is unrestricted. When several rules apply to one question, the text
// has to satisfy each of them.
const std::vector<CompatibilityRule>& compatibility_rules() {
    static const std::vector<CompatibilityRule> RULES = {
        {{"bridge_spec"}, true, {"桥架"}},
        {{"soil_ball", "plant_spec", "plant_height", "crown_diameter", "trunk_diameter"},
         true,
         {"乔木", "灌木", "苗木", "树", "栽植", "移植", "草坪", "绿化"}},
        {{"depth", "soil_type"}, false, {"土方", "沟槽", "管沟", "基坑", "开挖", "回填", "挖土"}},
        {{"curing_method", "layering_plan", "paving_method", "road_material", "cement_content"},
         false,
         {"道路", "路面", "基层", "路基", "摊铺", "水稳", "水泥稳定"}},
        {{"pavement_material"}, false, {"人行道", "步道", "铺装", "铺地", "地面", "路面", "面层", "广场"}},
        {{"inspection_well_scope"}, false, {"检查井", "雨水井", "污水井", "井室"}},
        {{"drain_grate_scope"}, false, {"篦子", "篦板", "雨水篦", "排水篦"}},
        {{"road_demolition_scope"}, false, {"道路", "路面", "路基", "人行道"}},
        {{"planting_method"}, false, {"乔木", "灌木", "苗木", "栽植", "种植", "移植"}},
    };
    return RULES;
}

// The branch patterns are compiled once, on first use, by the shared cache.
bool matches(std::string_view pattern, std::string_view text) {
    return core::cached_regex(pattern, Regex::CASELESS)->test(text);
}

// Only whether some pattern hits matters here, so the order of the table has no effect, unlike the
// order of the generator's rules.
bool any_scope_pattern(std::string_view text) {
    static const std::vector<Regex> COMPILED = [] {
        std::vector<Regex> out;
        for (std::string_view pattern : SCOPE_PATTERNS) out.push_back(caseless(pattern));
        return out;
    }();
    for (const Regex& pattern : COMPILED) {
        if (pattern.test(text)) return true;
    }
    return false;
}

// An option that states a fact ("其他或不确定" counts: it opens the editor).
bool is_actionable_option(const Json& option) {
    const std::string text = core::strip(text_of(option));
    return !text.empty() && !is_custom_word(text) && !is_defer_word(text);
}

// The stock prompt counts as no prompt, since it does not tell the user what to answer.
bool has_specific_prompt(const Json& question) {
    const std::string prompt = field_trimmed(question, "question");
    return !prompt.empty() && prompt != GENERIC_QUESTION_PROMPT;
}

std::size_t actionable_option_count(const Json& question) {
    std::size_t count = 0;
    for (const Json& option : core::get_list(question, "options")) count += is_actionable_option(option) ? 1 : 0;
    return count;
}

using Score = std::tuple<int, std::size_t, std::size_t, std::size_t>;

// Tuples compare from the left, so a prompt of its own outranks any number of options: (1, 0, 0,
// 0) beats (0, 5, 3, 2). The later counts only break ties.
Score question_score(const Json& question) {
    return {has_specific_prompt(question) ? 1 : 0, actionable_option_count(question),
            core::get_list(question, "affects").size(), core::get_list(question, "possible_outcomes").size()};
}

// The primary's entries followed by the secondary's that it lacks; set only
// when the combined list is not empty.
void merge_list(Json& merged, const Json& secondary, const char* key) {
    Json combined = core::get_list(merged, key);
    for (const Json& entry : core::get_list(secondary, key)) {
        // Whole values are compared, so only exact duplicates are left out: a, b merged with b, c
        // gives a, b, c.
        if (std::find(combined.begin(), combined.end(), entry) == combined.end()) combined.push_back(entry);
    }
    if (!combined.empty()) merged[key] = std::move(combined);
}

// An id is required whatever else the question offers. After that, a specific prompt, one real
// option or a stated reason is enough to keep it.
bool actionable_generic_question(const Json& question) {
    if (field_text(question, "id").empty()) return false;
    if (has_specific_prompt(question) || actionable_option_count(question) > 0) return true;
    return !field_trimmed(question, "reason").empty();
}

// At least one proposal still shows a candidate and none of those waits for
// information or found nothing reliable.
bool has_usable_visible_proposal(const Json& result) {
    // Tracked separately because a result without visible candidates would otherwise pass as
    // usable, with no proposal there to contradict it.
    bool any_visible = false;
    bool all_usable = true;
    for (const Json* proposal : visible_proposals(result)) {
        // A proposal with neither bill, quota lines nor review candidates shows the user nothing,
        // so its status is not allowed to count either way.
        if (field_trimmed(*proposal, "bill_title").empty() && !has_entries(*proposal, "quota_lines") &&
            !has_entries(*proposal, "review_candidates")) {
            continue;
        }
        any_visible = true;
        const std::string status = core::to_lower(field_text(*proposal, "status"));
        if (status == "no_reliable_match" || status == "needs_clarification") all_usable = false;
    }
    return any_visible && all_usable;
}

// One possible question of a rule. Empty options mean that the question is asked without choices.
struct Ask {
    std::string_view field;
    Options options;
};

// Holds the result by reference and is meant to live for one call. The rule that applies settles
// the outcome: if its facts are already stated, the run ends without a question and no later rule
// is tried.
class Generator {
  public:
    Generator(const Json& result, std::string_view user_text) : result_(result), text_(user_text) {
        const std::vector<const Json*> items = maps_at(result, "work_items");
        item_count_ = items.size();
        // The first item is the default owner of a generated question; without items the id stays
        // empty.
        if (!items.empty()) work_item_ = field_trimmed(*items.front(), "id");
    }

    std::optional<Json> run() const {
        // With several items it must first be clear whether they are one job. This test does not
        // go through hit, so no pattern is remembered and the question goes to the first item. It
        // is also returned without a search for a known answer.
        if (item_count_ > 1 && core::contains(text_, "管")) {
            return question("work_item_grouping", {"按一个完整施工事项分析", "按多个事项分别分析"});
        }
        if (hit("楼板.*(?:开洞|洞口)|(?:开洞|洞口).*(?:恢复|封堵)")) {
            return ask({"opening_repair_scope",
                        {"仅恢复洞口结构", "恢复结构和楼地面", "恢复结构和顶棚", "结构、楼地面和顶棚均恢复"}});
        }
        if (hit("消防|消火栓|喷淋|火灾报警|防排烟")) {
            return ask({"fire_subsystem", {"消火栓系统", "自动喷淋系统", "火灾报警系统", "防排烟系统"}});
        }
        if (hit("检查井|雨水井|污水井|井室")) {
            return ask({"inspection_well_scope", {"雨水检查井", "污水检查井", "给水阀门井", "其他井室"}});
        }
        if (hit("篦子|篦板|雨水篦|排水篦")) {
            // These wordings already settle the scope, so nothing is asked. The gap of up to
            // twelve characters excludes punctuation, so ditch and grate must stand in the same
            // clause.
            if (hit("仅制作或安装成品篦子|只做篦子|成品篦子(?:安装)?|完整雨水口|新做排水沟并安装篦子|排水沟[^，,；;。]{"
                    "0,12}(?:安装)?篦子")) {
                return std::nullopt;
            }
            return ask({"drain_grate_scope",
                        {"仅制作或安装成品篦子", "新做完整雨水口（含井体）", "新做排水沟并安装篦子", "其他或不确定"}});
        }
        // An inlet whose type is named needs no question. Without a type the text goes on and can
        // still meet the pipe rule through "雨水".
        if (core::contains(text_, "雨水口") && hit("平箅式|联合式|平箅|联合箅|单箅(?:式)?|双箅(?:式)?"))
            return std::nullopt;
        // Must precede the planting rule, which shares words with it: a transplant ends with the
        // transport distance, a planting with the method.
        if (hit("移植|移栽|移乔")) {
            return first_missing(
                {{"plant_spec", {}}, {"plant_height", {}}, {"soil_ball", {}}, {"transport_distance", {}}});
        }
        // Lawn texts are held back for the grass rule further down: "种植草坪" is asked how the turf
        // is laid, not how large the root ball is.
        if (hit("栽植|种植|乔木|灌木|苗木") && !core::contains_any(text_, {"草坪", "草皮"})) {
            return first_missing(
                {{"plant_spec", {}}, {"plant_height", {}}, {"soil_ball", {}}, {"planting_method", {}}});
        }
        // Comes before the pipe rule because of texts like "电缆穿管". There "穿管" already answers the
        // laying method, so no question results.
        if (hit(R"(弱电(?:线路|线缆|电线)|网线|通信线|信号线|电缆|电线|导线|BV\s*线)")) {
            return ask({"laying_method", {"穿管敷设", "桥架内敷设", "线槽内敷设", "直埋敷设"}});
        }
        if (hit(R"(混凝土\s*(?:浇筑|施工)|浇筑\s*混凝土)")) {
            return ask({"concrete_member", {"柱", "梁", "板", "墙", "基础", "垫层"}});
        }
        if (hit("强电改造|强电工程")) {
            return ask({"electrical_scope", {"配电箱/配电柜", "照明", "插座", "配管配线", "拆除和恢复"}});
        }
        if (hit("配电柜|配电箱|控制柜|开关柜"))
            return ask({"equipment_type", {"配电箱", "配电柜", "控制柜", "开关柜"}});
        if (hit("墙面(?:处理|翻新|修整|重新做)|墙体处理")) {
            return ask({"wall_process", {"墙面抹灰", "刮腻子", "刷乳胶漆", "墙面贴砖", "仅基层修补"}});
        }
        if (hit("(?:新砌|砌筑).*(?:砖墙|墙体)|砖墙")) {
            return ask({"masonry_type", {"加气混凝土砌块", "实心砖", "空心砖", "其他砌体"}});
        }
        if (hit("瓷砖|地砖|面砖|贴砖")) {
            return first_missing(
                {{"location", {"墙面铺贴", "地面铺贴", "台阶铺贴", "零星部位铺贴"}}, {"material", {}}});
        }
        // Has to stand before the road material rule, which "路面" alone would trigger, asking for a
        // new material where something is to be removed.
        if (hit("(?:路面|道路).*(?:拆除|破碎|铣刨)|(?:拆除|破碎|铣刨).*(?:路面|道路)")) {
            return ask({"road_demolition_scope", {"仅拆除面层", "面层和基层一并拆除", "拆除后清运"}});
        }
        if (hit("道路|路面|基层|路基")) {
            // The last option follows the text: asphalt is offered as a base when a base or
            // subgrade is mentioned, otherwise as a surface layer.
            const bool base_course = core::contains_any(text_, {"基层", "路基"});
            return ask({"road_material",
                        {"水泥稳定碎石基层", "级配碎石基层", "水泥混凝土基层",
                         base_course ? "沥青混凝土基层" : "沥青混凝土面层"}});
        }
        if (hit("人行道|步道|铺装|铺地|铺.{0,4}地面|广场")) {
            return ask({"pavement_material", {"透水砖", "花岗岩板", "混凝土砖", "沥青混凝土", "其他面层材料"}});
        }
        if (hit("管|阀|给水|排水|雨水|不锈钢|PPR|PVC")) {
            // The order is the order of asking, one fact at a time. "室内给水管 DN32" states the system
            // but no material, so the material is asked; once that is stated, the diameter counts
            // as known and the method is next.
            return first_missing({{"system_scope", {"室内给水", "室外给水", "室内排水", "室外排水", "雨水", "消防"}},
                                  {"material", {"塑料管", "钢管", "不锈钢管", "铸铁管"}},
                                  {"diameter", {}},
                                  {"method", {}},
                                  {"location", {"室内明装", "室内暗装", "室外埋地", "室外架空"}}});
        }
        if (hit("灯具|灯管|照明|吸顶灯|筒灯|路灯|换几个灯|装灯|安装灯")) {
            return ask({"fixture_type", {"吸顶灯", "筒灯", "格栅灯", "应急灯", "路灯"}});
        }
        if (hit("门.*(?:拆|装|换|恢复)|拆.*门|安装.*门")) {
            return ask({"door_type", {"木门", "钢质门", "防火门", "玻璃门", "卷帘门"}});
        }
        if (hit("草坪|草皮|铺草|种草")) return ask({"grass_method", {"满铺草皮", "点铺草皮", "条铺草皮", "播种"}});
        if (hit("土方|沟槽|管沟|基坑|开挖|回填")) {
            // "三类土挖沟槽" already gives the soil, so the depth is asked, without options because it
            // is a measure.
            return first_missing({{"soil_type", {"一类土", "二类土", "三类土", "四类土"}}, {"depth", {}}});
        }
        // The second test keeps the question about the project type away from texts that name a
        // concrete object; those reach the general question below.
        if (hit("工程|项目|这个|那项") && !hit("管|墙|路|面|地面|砌|混凝土|灯|电|门|树|草|消防|防水|涂料|抹灰|铺")) {
            return ask({"project_type", {"建筑安装", "市政道路", "园林绿化", "维修改造"}});
        }
        // The last resort is returned directly, without options and without a known-answer check,
        // so a text that matches no rule still gets a question.
        return question("construction_scope", {});
    }

  private:
    bool hit(std::string_view pattern) const {
        if (!matches(pattern, text_)) return false;
        // Remembers the latest successful match, also when the caller negates the result or a
        // further condition then fails. The next successful hit overwrites it.
        last_hit_ = pattern;
        return true;
    }

    // The question belongs to the work item whose own text holds what the
    // rule found (the trench of "屋面防水；挖沟槽土方" is the second item),
    // else to the first one.
    Json question(std::string_view field, const Options& options) const {
        std::string work_item = work_item_;
        if (!last_hit_.empty()) {
            for (const Json* item : maps_at(result_, "work_items")) {
                // The pattern must match within the span of one item; words spread over two items
                // leave the question with the default. The first matching item is taken.
                if (matches(last_hit_, field_text(*item, "source_span"))) {
                    work_item = field_trimmed(*item, "id");
                    break;
                }
            }
        }
        return presentation_question(field, work_item, options);
    }

    // The question when its field is still missing from the user's text.
    std::optional<Json> ask(const Ask& step) const {
        // Built before the check because the known-answer search reads the work item id from the
        // question to choose the right part of the text.
        Json q = question(step.field, step.options);
        if (!known_clarification_answer(step.field, result_, q).empty()) return std::nullopt;
        return q;
    }

    // Returns the first step the user has not answered, and nothing when all are answered.
    std::optional<Json> first_missing(const std::vector<Ask>& steps) const {
        for (const Ask& step : steps) {
            if (auto q = ask(step)) return q;
        }
        return std::nullopt;
    }

    // The result has to outlive the generator, since only a reference is kept; the text below is
    // copied.
    const Json& result_;
    std::string text_;
    std::size_t item_count_ = 0;
    std::string work_item_;
    // The pattern of the rule that applies, for finding its work item.
    mutable std::string_view last_hit_;
};

Json build_questions(const Json& result) {
    // Merging comes first, so the filters below judge a question with the options collected from
    // all its duplicates.
    const Json merged = dedupe_clarification_questions(core::get_list(result, "clarification_questions"));
    const std::string user_text = trusted_user_text(result);
    bool generic_dropped = false;
    Json kept = Json::array();
    for (const Json& question : merged) {
        if (!presentation_question_is_compatible(question, user_text)) continue;
        const std::string raw_field = field_trimmed(question, "field");
        const std::string field = question_field(question);
        // Either form of the field marks the question as generic. Where the text already names a
        // kind of work, it is dropped and the drop is remembered, which allows a better question
        // to be generated in its place.
        if ((field == "construction_scope" || field == GENERIC_FIELD || raw_field == GENERIC_FIELD) &&
            any_scope_pattern(user_text)) {
            generic_dropped = true;
            continue;
        }
        if (field == GENERIC_FIELD && !actionable_generic_question(question)) {
            generic_dropped = true;
            continue;
        }
        // Unlike the drops above, an answered question leaves the flag alone: it needs no
        // replacement.
        if (!known_clarification_answer(field, result, question).empty()) continue;
        kept.push_back(question);
    }
    // Without user text there is nothing to generate from, so the list is returned even when it is
    // empty.
    if (!kept.empty() || user_text.empty()) return kept;
    // Usable candidates need no further question, unless a generic one was dropped: then something
    // was being asked, and the generator may put it more precisely.
    if (has_usable_visible_proposal(result) && !generic_dropped) return Json::array();
    // Work the catalogue holds nothing for is said plainly: no words the
    // user could add would change what it holds, so nothing is asked.
    if (only_catalogue_gaps_open(result)) return Json::array();
    if (auto generated = generated_first_question(result, user_text)) return Json::array({std::move(*generated)});
    return Json::array();
}

// Keeps one question per work item and field, in order of first appearance. Entries that are not
// maps disappear here.
Json dedupe(const Json& questions) {
    const std::vector<const Json*> entries = maps_in(questions);
    std::string inferred;
    bool several = false;
    // Looks for a single work item id shared by all questions that name one. With the ids A,
    // blank, A the blank question is counted to A; with A and B it could belong to either, so
    // nothing is inferred.
    for (const Json* question : entries) {
        const std::string work_item = field_trimmed(*question, "work_item_id");
        if (work_item.empty()) continue;
        if (inferred.empty()) {
            inferred = work_item;
        } else if (inferred != work_item) {
            several = true;
        }
    }
    if (several) inferred.clear();

    // The scope kinds keep a work-item id, a question id and a position apart.
    using Key = std::tuple<int, std::string, std::string>;
    // Stores positions instead of pointers, because the vector may move its elements as it grows.
    std::map<Key, std::size_t> slot_of;
    std::vector<Json> slots;
    for (std::size_t position = 0; position < entries.size(); ++position) {
        const Json& question = *entries[position];
        Key key;
        const std::string field = question_field(question);
        if (std::string work_item = field_trimmed(question, "work_item_id"); !work_item.empty()) {
            key = {0, work_item, field};
        } else if (!inferred.empty()) {
            key = {0, inferred, field};
        } else if (std::string id = field_trimmed(question, "id"); !id.empty()) {
            key = {1, id, field};
        } else {
            // The position is unique, so a question with neither work item nor id is never merged
            // with another.
            key = {2, std::to_string(position), field};
        }
        // An existing key is left untouched, and the returned position leads to the question
        // stored first.
        auto [at, fresh] = slot_of.emplace(key, slots.size());
        if (fresh) {
            slots.push_back(question);
            continue;
        }
        Json& stored = slots[at->second];
        // Strictly greater, so on a tie the earlier question stays. The stored side may already
        // hold merged options, and a third duplicate has to beat that richer score.
        const bool replace = question_score(question) > question_score(stored);
        Json merged = replace ? question : stored;
        // Refers to the stored question when the new one wins, so the stored one must stay intact
        // until both lists are merged; it is overwritten only after that.
        const Json& secondary = replace ? stored : question;
        merge_list(merged, secondary, "options");
        merge_list(merged, secondary, "affects");
        stored = std::move(merged);
    }
    Json out = Json::array();
    for (Json& question : slots) out.push_back(std::move(question));
    return out;
}

bool is_compatible(const Json& question, std::string_view user_text) {
    const std::string field = question_field(question);
    // Lower-cased because the rule fields are lower-case names. A question on another field whose
    // reason mentions "soil_ball" thus still falls under the planting rule.
    const std::string machine_text = core::to_lower(
        field_text(question, "field") + " " + field_text(question, "reason") + " " + field_text(question, "question"));
    for (const CompatibilityRule& rule : compatibility_rules()) {
        bool applies = false;
        for (std::string_view name : rule.fields) {
            if (field == name || (rule.named_in_text && core::contains(machine_text, name))) applies = true;
        }
        if (!applies) continue;
        bool fits = false;
        for (std::string_view word : rule.words) fits = fits || core::contains(user_text, word);
        // One applying rule without a fitting word rejects the question, whatever the other rules
        // say.
        if (!fits) return false;
    }
    return true;
}

}  // namespace

Json presentation_question(std::string_view field, std::string_view work_item_id,
                           const std::vector<std::string>& options) {
    const QuestionCopy* copy = question_copy(field);
    // The id depends on the field alone, so questions on the same field for different work items
    // share it and are told apart by their work item id.
    return Json{{"id", "PRESENTATION-" + std::string(field)},
                {"field", std::string(field)},
                {"work_item_id", std::string(work_item_id)},
                {"question", copy ? std::string(copy->prompt) : std::string()},
                {"options", core::to_json_list(options)},
                {"impact", "changes_top_candidate"},
                {"affects", Json::array({"bill_selection", "quota_selection", "decision_status"})},
                {"_presentation_only", true}};
}

std::optional<Json> generated_first_question(const Json& result, std::string_view user_text) {
    return guarded(
        "generated_first_question", [&] { return Generator(map_or_empty(result), user_text).run(); },
        [] { return std::optional<Json>(); });
}

// A failed check answers true, so a question is kept when its fit cannot be decided.
bool presentation_question_is_compatible(const Json& question, std::string_view user_text) {
    return guarded(
        "presentation_question_is_compatible", [&] { return is_compatible(question, user_text); }, [] { return true; });
}

Json dedupe_clarification_questions(const Json& questions) {
    return guarded(
        "dedupe_clarification_questions", [&] { return dedupe(questions); }, [] { return Json::array(); });
}

// Null or a value that is not a map is treated as an empty result, which gives an empty list.
Json build_presentation_clarification_questions(const Json& result) {
    return guarded(
        "build_presentation_clarification_questions", [&] { return build_questions(map_or_empty(result)); },
        [] { return Json::array(); });
}

}  // namespace yh::presentation
