/*
 * Finds out whether the user's description already answers a question. One function chooses the
 * text that counts for the question, the other strips placeholder words from it and searches it
 * with the pattern of the field. An empty text is the one negative answer throughout: no usable
 * source, an unknown field, no match and a caught exception all look alike to the caller. Patterns
 * are compiled on first use and kept for the life of the program.
 */
#include "presentation/known_answers.h"

#include <vector>

#include "core/regex.h"
#include "core/text.h"
#include "presentation/clarification_wording.h"
#include "presentation/display_safety.h"
#include "presentation/display_text.h"

namespace yh::presentation {

using core::Regex;

namespace {

// One row of the table below. The field is compared exactly, so a question field that is spelt
// differently finds no pattern and counts as unanswered.
struct FieldPattern {
    std::string_view field;
    std::string_view pattern;
};

// Fields whose answer is one of a set of words, and fields whose answer is a
// keyword or a number with its unit; the first match is the answer.
// clang-format off
constexpr FieldPattern ANSWER_PATTERNS[] = {
    {"system_scope", "室内给水|室外给水|给水|排水|雨水|消防|喷淋|消火栓|采暖|燃气|通风|工艺"},
    {"fire_subsystem", "消火栓|自动喷淋|喷淋|火灾报警|消防水炮|防排烟|气体灭火"},
    {"drain_grate_scope", "仅制作或安装成品篦子|只做篦子|单独(?:制作|安装)(?:成品)?篦子|成品篦子(?:安装)?|新做完整雨水口(?:（含井体）|\\(含井体\\))?|完整雨水口|雨水口[^，,；;。]{0,8}(?:井体|主体)|新做排水沟并安装篦子|排水沟[^，,；;。]{0,8}(?:安装)?篦子"},
    {"rain_inlet_type", "平箅式|联合式|平箅|联合箅|单箅(?:式)?|双箅(?:式)?"},
    {"wall_process", "抹灰|刮腻子|腻子|乳胶漆|涂料|刷漆|贴砖|面砖|墙纸|壁布"},
    {"concrete_member", "构造柱|矩形柱|异形柱|柱|梁|楼板|板|墙|基础|垫层|承台|楼梯"},
    {"road_material", "水泥稳定碎石|级配碎石|水泥混凝土|沥青混凝土|石灰稳定土|二灰碎石"},
    {"pavement_material", "透水砖|花岗岩|花岗石|混凝土砖|沥青混凝土|青石板|石材"},
    {"laying_method", "穿管(?:敷设)?|桥架内敷设|线槽内敷设|直埋(?:敷设)?|直敷|明配|暗配"},
    {"fixture_type", "吸顶灯|筒灯|射灯|格栅灯|应急灯|壁灯|路灯|灯带|荧光灯|LED灯"},
    {"door_type", "木门|钢质门|防火门|玻璃门|卷帘门|防盗门|铝合金门"},
    {"grass_method", "满铺(?:草皮)?|点铺(?:草皮)?|条铺(?:草皮)?|播种|撒播|喷播"},
    {"opening_repair_scope", "结构(?:恢复|封堵)|楼地面恢复|顶棚恢复|饰面恢复"},
    {"location", "地下室外墙|地下室|卫生间|厨房|走廊|室内|室外|屋面|墙面|地面|顶棚|埋地|架空|吊顶内|墙内"},
    {"soil_type", "[一二三四]类土|松土|普通土|坚土|砂砾坚土"},
    {"planting_method", "裸根|带土球|土球|栽植|移植|移栽"},
    {"thickness", R"(\d+(?:\.\d+)?\s*(?:mm|毫米|cm|厘米|m|米)\s*(?:厚)?)"},
    {"diameter", R"((?:DN|De|Φ|φ|直径|管径)\s*\d+(?:\.\d+)?\s*(?:mm|毫米)?)"},
    {"depth", R"((?:深度|挖深|槽深|坑深|深)\s*\d+(?:\.\d+)?\s*(?:m|米|cm|厘米|mm|毫米))"},
    {"distance", R"((?:运距|运输距离)\s*\d+(?:\.\d+)?\s*(?:km|公里|千米|m|米))"},
    {"plant_height", R"((?:苗高|高度|冠幅|胸径)\s*\d+(?:\.\d+)?\s*(?:m|米|cm|厘米|mm|毫米)?)"},
    {"soil_ball", R"((?:土球|根球|根坨)(?:直径)?\s*\d+(?:\.\d+)?\s*(?:m|米|cm|厘米|mm|毫米)?)"},
    {"plant_spec", R"(胸径\s*\d+(?:\.\d+)?\s*(?:cm|厘米|mm|毫米)?|苗高\s*\d+(?:\.\d+)?\s*(?:m|米|cm|厘米)?|冠幅\s*\d+(?:\.\d+)?\s*(?:m|米|cm|厘米)?)"},
};

// Each alternative wrapped in a group of its own, tried in this order.
constexpr std::string_view MATERIAL_ALTERNATIVES[] = {
    "不锈钢(?:管|板|材)?",
    "薄壁不锈钢",
    "镀锌(?:钢|铁)(?:管|板)?",
    "铸铁(?:管|件)?",
    "铝塑复合管|复合管",
    "PPR(?:管)?|PP-R(?:管)?",
    "PVC(?:管)?|UPVC(?:管)?",
    "PE(?:管)?|HDPE(?:管)?",
    "铜管|铝管|钢管|塑料管|玻璃钢管",
    "SBS(?:改性沥青)?(?:防水)?(?:卷材)?",
    "瓷砖|地砖|面砖|加气混凝土砌块|砖|岩棉板|挤塑板",
    "沥青(?:混合料|混凝土)|水泥稳定碎石|级配碎石|水泥砂浆|混凝土",
};
// clang-format on

const Regex* answer_pattern(std::string_view field) {
    // Compiled in table order, so index i means the same field in both lists; skipping or sorting
    // rows here would pair fields with foreign patterns. The vector never changes afterwards,
    // which keeps the returned pointers valid.
    static const std::vector<Regex> COMPILED = [] {
        std::vector<Regex> out;
        for (const FieldPattern& row : ANSWER_PATTERNS) out.push_back(caseless(row.pattern));
        return out;
    }();
    for (std::size_t i = 0; i < std::size(ANSWER_PATTERNS); ++i) {
        if (ANSWER_PATTERNS[i].field == field) return &COMPILED[i];
    }
    return nullptr;
}

// Joins the alternatives into one pattern, so the earliest material in the text wins: "沥青混凝土路面"
// gives "沥青混凝土", not the "混凝土" inside it.
const Regex& material_pattern() {
    static const Regex RE = [] {
        std::vector<std::string> groups;
        for (std::string_view alternative : MATERIAL_ALTERNATIVES)
            groups.push_back("(?:" + std::string(alternative) + ")");
        return caseless(core::join(groups, "|"));
    }();
    return RE;
}

// The text without white space and the punctuation that may separate the
// pieces of a description.
std::string reduced(std::string_view text) {
    // This form serves only for comparison. It is applied to both the span and the user text, so
    // spacing and punctuation cannot make the same words differ.
    std::string out = core::remove_spaces(text);
    for (std::string_view mark : {"，", "。", "；", "、", "：", ",", ";", ":"}) out = core::replace_all(out, mark, "");
    return out;
}

// Words that only mean "something else" or "later" must not be taken for an answer, so they are
// cut before the search. The cut leaves no gap: the text on both sides becomes adjacent.
std::string without_placeholder_words(std::string text) {
    for (std::string_view word : CUSTOM_CLARIFICATION_OPTIONS) text = core::replace_all(text, word, "");
    for (std::string_view word : DEFER_CLARIFICATION_OPTIONS) text = core::replace_all(text, word, "");
    return core::replace_all(text, OTHER_OR_UNSURE_OPTION, "");
}

std::string first_match(const Regex& pattern, std::string_view text) {
    auto match = pattern.search(text);
    return match ? match->str() : std::string();
}

// Fields with special treatment come first, then the table; a field known to neither gives the
// empty text.
std::string answer_from(std::string_view field, const std::string& text) {
    if (field == "method" || field == "paving_method") {
        static const Regex METHOD = caseless(METHOD_CLARIFICATION_PATTERN);
        std::string word = first_match(METHOD, text);
        // Only a match that is exactly one of these bare words is completed, for example "热熔" to
        // "热熔法"; other methods stay as matched.
        if (word == "冷粘" || word == "热熔" || word == "自粘") word += "法";
        return word;
    }
    if (field == "material" || field == "material_application") {
        return core::remove_spaces(first_match(material_pattern(), text));
    }
    if (field == "layers") {
        // The unit is required, so a bare number is no answer. "两 遍" matches and is returned as
        // "两遍".
        static const Regex LAYERS = caseless(R"((?:\d+|[一二两双三四五六七八九十]+)\s*(?:道|层|遍))");
        return core::replace_all(first_match(LAYERS, text), " ", "");
    }
    // Some patterns allow blanks before an optional ending. "20mm 细石" matches with the blank after
    // "mm", and the strip returns "20mm"; inner blanks, as in "DN 25", stay.
    if (const Regex* pattern = answer_pattern(field)) return core::strip(first_match(*pattern, text));
    return {};
}

}  // namespace

std::string known_clarification_source(const Json& question, const Json& result) {
    return guarded(
        "known_clarification_source",
        [&]() -> std::string {
            const std::vector<const Json*> items = maps_at(result, "work_items");
            const std::string user_text = trusted_user_text(result);
            // With one item or none, the whole text can only be about that work, so no id has to
            // match.
            if (items.size() <= 1) return user_text;
            const std::string work_item = field_trimmed(question, "work_item_id");
            const Json* item = nullptr;
            for (const Json* candidate : items) {
                if (field_trimmed(*candidate, "id") == work_item) {
                    item = candidate;
                    break;
                }
            }
            // A question that names no existing item gets no source. Searching the whole text
            // instead could answer it with a value that belongs to another item.
            if (!item) return {};
            std::string span = first_trimmed(*item, {"source_span", "raw_span"});
            const std::string reduced_span = reduced(span);
            // The empty test is needed because every text contains the empty one, and a span of
            // punctuation alone reduces to that. With the user text "屋面防水；挖沟槽土方 深2m", the span
            // "挖沟槽土方，深2m" is accepted, since both sides hold "挖沟槽土方深2m".
            if (!reduced_span.empty() && core::contains(reduced(user_text), reduced_span)) return span;
            return {};
        },
        [] { return std::string(); });
}

// A failure reads as "not stated", so the question is still asked instead of being dropped with a
// made-up answer.
std::string known_clarification_answer(std::string_view field, const Json& result, const Json& question) {
    return guarded(
        "known_clarification_answer",
        [&] { return answer_from(field, without_placeholder_words(known_clarification_source(question, result))); },
        [] { return std::string(); });
}

}  // namespace yh::presentation
