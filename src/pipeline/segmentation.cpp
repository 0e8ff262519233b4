#include "pipeline/segmentation.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <utility>

#include "catalogue/query_conditions.h"
#include "catalogue/semantic_normalization.h"
#include "core/number_format.h"
#include "core/regex.h"
#include "core/text.h"
#include "pipeline/clause_reading.h"
#include "pipeline/description_lists.h"
#include "pipeline/lexicon.h"
#include "pipeline/number_reading.h"
#include "pipeline/span_text.h"
#include "pipeline/trade_vocabulary.h"
#include "pipeline/work_item_terms.h"

namespace yh::pipeline {

namespace {

using detail::chinese_number;
using detail::containment_pieces;
using detail::explicit_split_fragments;
using detail::list_mark_pattern;
using detail::numbered_list;
using detail::NumberedList;
using detail::NumberReading;
using detail::read_measured_number;
using detail::states_no_work;
using detail::to_millimetres;
using detail::trim_decimal;

using core::Regex;
using detail::TermList;

const TermList& ACTION_TERMS = detail::action_terms();
const TermList& OBJECT_TERMS = detail::object_term_list();
const TermList& LOCATION_TERMS = detail::location_term_list();
const TermList& MATERIAL_TERMS = detail::material_term_list();
const std::vector<std::pair<std::string, std::string>>& CONTEXTUAL_OBJECTS = detail::contextual_object_rows();

// The first term of the list that the text contains (white space removed,
// lower case), or empty.
std::string first_term(std::string_view text, const TermList& list) {
    const std::string hay = core::to_lower(core::remove_spaces(text));
    for (std::size_t i = 0; i < list.terms.size(); ++i) {
        if (core::contains(hay, list.folded[i])) return list.terms[i];
    }
    return {};
}

// The object term that heads the text: among the object terms that are no
// material words, the one that ends last (the head noun of the clause: 路牙
// in "园路花岗岩路牙"), the longer and then the earlier in the list on a tie;
// a term inside a longer material word (板 of 花岗岩板) does not count.
// Without such a term, the first term of the list.
std::string head_object_term(std::string_view text, const TermList& objects, const TermList& materials) {
    const SpanText reading(text, SpanText::Wording::PLAIN);
    const std::u32string& hay = reading.chars();
    std::vector<std::pair<std::size_t, std::size_t>> material_spans;
    for (const auto& folded : materials.folded) {
        const std::u32string word = core::to_u32(folded);
        for (std::size_t at = hay.find(word); at != std::u32string::npos; at = hay.find(word, at + 1)) {
            material_spans.emplace_back(at, at + word.size());
        }
    }
    // A setting or a room the lexicon names (桥梁, 楼梯间) holds no object of
    // the work: the 梁 of 桥梁 is where the work is, not a beam.
    std::vector<std::pair<std::size_t, std::size_t>> place_spans;
    for (const std::u32string& word : place_words().readings()) {
        const auto entries = place_words().entries_of(word);
        if (std::none_of(entries.begin(), entries.end(),
                         [](const LexiconEntry* e) { return e->value == "setting" || e->value == "room"; })) {
            continue;
        }
        for (std::size_t at = hay.find(word); at != std::u32string::npos; at = hay.find(word, at + 1)) {
            place_spans.emplace_back(at, at + word.size());
        }
    }
    // Whether [at, end) lies inside a longer one of the spans.
    const auto inside = [](const std::vector<std::pair<std::size_t, std::size_t>>& spans, std::size_t at,
                           std::size_t end) {
        return std::any_of(spans.begin(), spans.end(), [&](const auto& s) {
            return s.first <= at && end <= s.second && s.second - s.first > end - at;
        });
    };
    std::size_t best = objects.terms.size();
    std::size_t best_end = 0;
    std::size_t best_length = 0;
    for (std::size_t i = 0; i < objects.terms.size(); ++i) {
        const std::u32string word = core::to_u32(objects.folded[i]);
        if (word.empty() ||
            std::find(materials.folded.begin(), materials.folded.end(), objects.folded[i]) != materials.folded.end()) {
            continue;
        }
        for (std::size_t at = hay.find(word); at != std::u32string::npos; at = hay.find(word, at + 1)) {
            const std::size_t end = at + word.size();
            if (inside(material_spans, at, end) || inside(place_spans, at, end)) continue;
            // A one-character term counts only as a word of its own: 门 of 阀门
            // is no door.
            if (word.size() == 1) {
                const auto [start, stop] = reading.word_around(at);
                if (stop - start != 1) continue;
            }
            // A term before a locative names the place of the work, not the work.
            if (reading.locative_after(end)) continue;
            if (best == objects.terms.size() || end > best_end || (end == best_end && word.size() > best_length)) {
                best = i;
                best_end = end;
                best_length = word.size();
            }
        }
    }
    if (best < objects.terms.size()) return objects.terms[best];
    std::string first = first_term(text, objects);
    if (!first.empty()) {
        const std::u32string word = SpanText(first, SpanText::Wording::PLAIN).chars();
        bool outside = word.empty();
        for (std::size_t at = hay.find(word); !outside && at != std::u32string::npos; at = hay.find(word, at + 1)) {
            outside = !inside(place_spans, at, at + word.size());
        }
        if (!outside) first.clear();
    }
    return first;
}

bool is_term(std::string_view word, const TermList& list) {
    const std::string folded = core::to_lower(core::remove_spaces(word));
    return std::find(list.folded.begin(), list.folded.end(), folded) != list.folded.end();
}

// Plain, case-sensitive: does the text hold any term of the list?
bool holds_term(std::string_view text, const TermList& list) {
    return std::any_of(list.terms.begin(), list.terms.end(),
                       [&](const std::string& term) { return core::contains(text, term); });
}

const Regex& condition_only_pattern() {
    static const Regex re(
        R"(^(?:一二三四类土|[一二三四]类土|普通土|坚土|砂砾坚土|人工|机械|机械开挖|人工开挖|深(?:度)?\s*\d|槽深\s*\d|坑深\s*\d|运距\s*\d|DN\s*\d|直径\s*\d|(?:墙厚|板厚|壁厚|厚度|厚)\s*\d|土球(?:直径)?\s*\d|土坨\s*\d|根坨(?:直径)?\s*\d|根球(?:直径)?\s*\d|\d+(?:\.\d+)?\s*(?:m|米|mm|毫米|cm|厘米|km|公里))(?:.*)$)",
        Regex::CASELESS);
    return re;
}

const Regex& compaction_pattern() {
    static const Regex re(R"(^(?:人工|机械|泵送|现浇|商品|现场|热熔|自粘|湿铺|干铺)?(?:夯实|压实|振捣)$)");
    return re;
}

// ---- attributes --------------------------------------------------------------------

class AttributeList {
  public:
    bool has(std::string_view key) const {
        return std::any_of(items_.begin(), items_.end(), [&](const TypedAttribute& a) { return a.key == key; });
    }
    // The first value found for a key is the one kept.
    void add(std::string key, Json value, std::optional<std::string> unit, std::string source) {
        if (has(key)) return;
        TypedAttribute attribute;
        attribute.key = std::move(key);
        attribute.value = std::move(value);
        attribute.unit = std::move(unit);
        attribute.source = std::move(source);
        items_.push_back(std::move(attribute));
    }
    std::vector<TypedAttribute> take() { return std::move(items_); }

  private:
    std::vector<TypedAttribute> items_;
};

void read_attributes(const std::string& text, const catalogue::SemanticNormalization& semantic,
                     AttributeList& attributes) {
    // The number that belongs to 厚 is the one written next to it (厚200mm,
    // 200厚, 200mm厚, δ=1.2), never one that 宽, 长 or 高 claims (宽5m厚200mm).
    static const Regex THICKNESS(
        R"((?:(?:厚度|板厚|壁厚|(?<!\d)厚|δ\s*=?)\s*(?P<value>\d+(?:\.\d+)?)\s*(?P<unit>mm|毫米|cm|厘米|m|米)?|(?<![\d.宽长高])(?<![宽长高]\s)(?P<value2>\d+(?:\.\d+)?)\s*(?P<unit2>mm|毫米|cm|厘米|m|米|厚)(?=\s*(?:SBS|防水|水泥|砂浆|混凝土|灰土|保温|保护|基层|面层))|(?<![\d.宽长高])(?<![宽长高]\s)(?P<value3>\d+(?:\.\d+)?)\s*(?P<unit3>mm|毫米|cm|厘米|m|米)?\s*厚))",
        Regex::CASELESS);
    // A wall's thickness written before it, as in 240实心砖墙 or 370墙, in
    // millimetres; a count or an area before a wall (12层, 100平方米) is none.
    static const Regex WALL_THICKNESS(
        R"((?<![\d.A-Za-z])(?P<value>\d{2,3})(?P<unit>mm|毫米)?厚?(?![层遍道号个米平立方次处套樘根座块])(?=[\x{4E00}-\x{9FFF}]{0,8}墙(?!砖|纸|布)))",
        Regex::CASELESS);
    // A layer's bare figure in centimetres or millimetres after its name is
    // its thickness (细粒式沥青混凝土面层 AC-13 4cm); a figure of a width,
    // length, height, depth or diameter is none.
    static const Regex LAYER_THICKNESS(
        R"((?:面层|基层|底基层|垫层|找平层|保护层|结合层|防水层|保温层|刚性层|沥青混凝土)[^，,；;。]{0,16}?(?<![\d.宽长高深径])(?P<value>\d+(?:\.\d+)?)\s*(?P<unit>mm|毫米|cm|厘米)(?![\d×xX*]))",
        Regex::CASELESS);
    if (auto reading = read_measured_number(THICKNESS, text)) {
        attributes.add("thickness", to_millimetres(*reading), "mm", reading->source);
    } else if (auto wall = read_measured_number(WALL_THICKNESS, text)) {
        attributes.add("thickness", to_millimetres(*wall), "mm", wall->source);
    } else if (auto layer = read_measured_number(LAYER_THICKNESS, text)) {
        attributes.add("thickness", to_millimetres(*layer), "mm", layer->source);
    }

    for (const char* key : {"length", "width", "thickness", "diameter", "height", "cross_section", "cores"}) {
        if (attributes.has(key)) continue;
        if (const auto* dimension = catalogue::find_dimension(semantic.dimensions, key)) {
            attributes.add(key, dimension->value_mm, dimension->unit, dimension->source);
        }
    }

    static const Regex HEIGHT(
        R"((?:(?:高度|柱高|杆高|高)\s*(?P<value>\d+(?:\.\d+)?)\s*(?P<unit>mm|毫米|cm|厘米|m|米)|(?P<value2>\d+(?:\.\d+)?)\s*(?P<unit2>mm|毫米|cm|厘米|m|米)\s*高))",
        Regex::CASELESS);
    if (!attributes.has("height")) {
        if (auto reading = read_measured_number(HEIGHT, text)) {
            attributes.add("height", to_millimetres(*reading), "mm", reading->source);
        }
    }

    static const Regex DIAMETER(
        R"((?:DN|De|de|土球(?:直径)?|土坨(?:直径)?|根坨(?:直径)?|根球(?:直径)?|胸径|地径|干径|直径|管径|公称直径|外径|JDG|KBG|SC|PVC|[ΦφØø]|(?<![A-Za-z])[Dd](?=\s*\d))\s*(?:不超过|以内|≤|小于等于)?\s*(?P<value>\d+(?:\.\d+)?)\s*(?P<unit>mm|毫米|cm|厘米)?)",
        Regex::CASELESS);
    if (!attributes.has("diameter")) {
        if (auto reading = read_measured_number(DIAMETER, text)) {
            attributes.add("diameter", to_millimetres(*reading), "mm", reading->source);
        }
    }

    static const Regex STRENGTH(R"((?<![A-Za-z])(?:C\s*\d{2,3}|M\s*\d{1,3}(?:\.\d+)?|HRB\s*\d{3})(?!\d))",
                                Regex::CASELESS);
    if (auto m = STRENGTH.search(text)) {
        attributes.add("strength_grade", core::to_upper(core::remove_spaces(m->str())), std::nullopt, m->str());
    }

    static const Regex CEMENT(R"((?:水泥(?:含量)?|灰剂量)\s*(\d+(?:\.\d+)?)\s*%|(\d+(?:\.\d+)?)\s*%\s*水泥)",
                              Regex::CASELESS);
    static const Regex SPOKEN_CEMENT(R"((?P<value>[一二两三四五六七八九十]+|\d+(?:\.\d+)?)\s*个点(?:水泥|灰剂量)?)",
                                     Regex::CASELESS);
    if (auto m = CEMENT.search(text)) {
        if (auto value = core::parse_real(m->matched(1) ? m->str(1) : m->str(2))) {
            attributes.add("cement_content", *value, "%", m->str());
        }
    } else if (auto spoken = SPOKEN_CEMENT.search(text)) {
        const std::string number = spoken->str("value");
        if (core::is_digit_text(core::replace_all(number, ".", ""))) {
            if (auto value = core::parse_real(number)) attributes.add("cement_content", *value, "%", spoken->str());
        } else if (auto value = chinese_number(number)) {
            attributes.add("cement_content", *value, "%", spoken->str());
        }
    }

    static const Regex MORTAR(
        R"((?<![\d.])(?P<a>\d+(?:\.\d+)?)\s*[:：]\s*(?P<b>\d+(?:\.\d+)?)(?=\s*[^，,；;。]{0,8}砂浆|$))",
        Regex::CASELESS);
    if (auto m = MORTAR.search(text)) {
        attributes.add("mortar_ratio", trim_decimal(m->str("a")) + ":" + trim_decimal(m->str("b")), std::nullopt,
                       m->str());
    }

    if (auto layers = detail::read_layer_count(text)) attributes.add("layers", layers->count, "layer", layers->source);

    static const Regex DEPTH(
        R"((?:深度|挖深|槽深|坑深|开挖深度|深)\s*(?P<value>\d+(?:\.\d+)?)\s*(?P<unit>mm|毫米|cm|厘米|m|米))",
        Regex::CASELESS);
    if (auto reading = read_measured_number(DEPTH, text)) {
        double metres = reading->value;
        if (reading->unit == "cm") metres = reading->value / 100.0;
        if (reading->unit == "mm") metres = reading->value / 1000.0;
        attributes.add("depth", metres, "m", reading->source);
    }

    static const Regex DISTANCE(
        R"((?:运距|运输距离|弃土运距|取土运距)\s*(?P<value>\d+(?:\.\d+)?)\s*(?P<unit>km|公里|千米|m|米))",
        Regex::CASELESS);
    if (auto reading = read_measured_number(DISTANCE, text)) {
        const double metres = reading->unit == "km" ? reading->value * 1000.0 : reading->value;
        attributes.add("distance", metres, "m", reading->source);
    }

    static const std::vector<std::tuple<std::string_view, std::string_view, std::string_view>> METHOD_WORDS = {
        {"人工", "method", "manual"},
        {"机械", "method", "mechanical"},
        {"泵送", "pump", "pump"},
        {"现浇", "cast_in_place", "cast_in_place"},
        {"商品混凝土", "commercial", "commercial"},
        {"热熔", "hot_melt", "hot_melt"},
        {"自粘", "self_adhesive", "self_adhesive"},
    };
    for (const auto& [word, key, value] : METHOD_WORDS) {
        if (core::contains(text, word))
            attributes.add(std::string(key), std::string(value), std::nullopt, std::string(word));
    }

    static const Regex SOIL(R"((?:一二类土|[一二三四]类土|普通土|坚土|砂砾坚土))");
    if (auto m = SOIL.search(text)) attributes.add("soil_type", m->str(), std::nullopt, m->str());
}

std::vector<NegativeConstraint> read_negative_constraints(const std::string& text) {
    static const std::vector<std::pair<std::string, Regex>> ROWS = [] {
        const std::string lead = R"((?:不含|不做|不计|无需|已有)\s*(?:[^，,；;。]{0,8})?)";
        std::vector<std::pair<std::string, Regex>> rows;
        rows.emplace_back("transport", Regex(lead + "(外运|运输|运土)"));
        rows.emplace_back("protection_layer", Regex(lead + "(保护层)"));
        rows.emplace_back("scaffold", Regex(lead + "(脚手架)"));
        rows.emplace_back("formwork", Regex(lead + "(模板)"));
        rows.emplace_back("loading", Regex(lead + "(装卸)"));
        return rows;
    }();
    std::vector<NegativeConstraint> out;
    for (const auto& [key, pattern] : ROWS) {
        if (auto m = pattern.search(text)) out.push_back(NegativeConstraint{key, false, m->str()});
    }
    return out;
}

std::string contextual_object(const std::string& text) {
    static const std::vector<std::pair<std::string, Regex>> ROWS = [] {
        std::vector<std::pair<std::string, Regex>> rows;
        for (const auto& [word, pattern] : CONTEXTUAL_OBJECTS) rows.emplace_back(word, Regex(pattern, Regex::CASELESS));
        return rows;
    }();
    for (const auto& [word, pattern] : ROWS) {
        // A word before a locative names the place of the work (电缆 laid in
        // 桥架内 is cable work), not the work itself.
        for (const core::Match& m : pattern.finditer(text)) {
            if (!starts_with_locative(std::string_view(text).substr(std::min(m.end(), text.size())))) return word;
        }
    }
    return {};
}

// Runs of white space become one blank; separators and blanks are stripped
// from both ends.
std::string clean_span(std::string_view span) {
    static const Regex SPACES(R"(\s+)");
    return core::strip_chars(SPACES.sub(span, " "), " ，,；;。\n\t");
}

// ---- clause joining -----------------------------------------------------------------

// An alias of an object family of two or more characters that names a thing,
// not a way of working (砌筑) or a material.
bool is_object_alias(const std::string& alias) {
    if (core::length(alias) < 2 || is_term(alias, ACTION_TERMS)) return false;
    // The concrete family names a material and its casting (现浇, 预制), no thing.
    static const std::set<std::string> CONCRETE = [] {
        std::set<std::string> words;
        for (const auto& family : detail::OBJECT_FAMILIES) {
            if (family.label == "混凝土") words.insert(family.aliases.begin(), family.aliases.end());
        }
        return words;
    }();
    return CONCRETE.count(alias) == 0;
}

// The object words a text holds: the object terms, and the aliases of two or
// more characters of the trade vocabulary's object families.
bool holds_object_word(std::string_view text) {
    if (holds_term(text, OBJECT_TERMS)) return true;
    for (const auto& family : detail::OBJECT_FAMILIES) {
        for (const auto& alias : family.aliases) {
            if (is_object_alias(alias) && core::contains(text, alias)) return true;
        }
    }
    return false;
}

// Whether a text holds an object term of two or more characters that names
// no place (人工挖孔桩, 桩承台): work of its own by the vocabulary's words.
bool holds_whole_object_term(std::string_view text) {
    const std::string folded = core::to_lower(core::remove_spaces(text));
    for (std::size_t i = 0; i < OBJECT_TERMS.terms.size(); ++i) {
        if (core::length(OBJECT_TERMS.folded[i]) < 2 || is_term(OBJECT_TERMS.terms[i], LOCATION_TERMS)) continue;
        if (core::contains(folded, OBJECT_TERMS.folded[i])) return true;
    }
    return false;
}

// Whether a fragment names an object word that the current span does not.
bool names_object_of_its_own(std::string_view current, std::string_view fragment) {
    // An object before a locative is where the work is done (桥架内敷设).
    const auto own = [&](const std::string& word) {
        if (!is_object_alias(word) || core::contains(current, word)) return false;
        for (std::size_t at = fragment.find(word); at != std::string_view::npos; at = fragment.find(word, at + 1)) {
            if (!starts_with_locative(fragment.substr(at + word.size()))) return true;
        }
        return false;
    };
    if (std::any_of(OBJECT_TERMS.terms.begin(), OBJECT_TERMS.terms.end(), own)) return true;
    for (const auto& family : detail::OBJECT_FAMILIES) {
        if (std::any_of(family.aliases.begin(), family.aliases.end(), own)) return true;
    }
    return false;
}

// A clause that only states a condition of the work around it: it reads as
// one (人工开挖, 运距5km, 厚度20mm ...) and names no object of its own; a
// clause that opens with a measurement but names its object (20cm水稳碎石基层)
// is work of its own.
bool is_condition_clause(std::string_view text) {
    const std::string compact = core::remove_spaces(text);
    // A size before a thing ending on its head noun (DN300法兰蝶阀) is that
    // thing's size.
    return condition_only_pattern().test(compact) && !holds_object_word(compact) &&
           !detail::names_work_by_words(compact);
}

bool starts_new_item(std::string_view fragment) {
    const std::string text = core::remove_spaces(fragment);
    if (text.empty() || is_condition_clause(text) || compaction_pattern().test(text)) return false;

    // A bare grade or thickness of concrete belongs to the work before it.
    static const Regex GRADE_OR_THICKNESS(R"((?:C\s*\d{2,3}|\d+(?:\.\d+)?\s*(?:mm|毫米|cm|厘米|m|米)\s*厚))",
                                          Regex::CASELESS);
    if (!holds_term(text, ACTION_TERMS) && core::contains(text, "混凝土") && GRADE_OR_THICKNESS.test(text)) {
        const bool other_object =
            std::any_of(OBJECT_TERMS.terms.begin(), OBJECT_TERMS.terms.end(),
                        [&](const std::string& term) { return term != "混凝土" && core::contains(text, term); });
        if (!other_object) return false;
    }

    // Sized: a thickness or length with its unit, or a size such as 300×300.
    static const Regex SIZED(R"(\d+(?:\.\d+)?(?:mm|毫米|cm|厘米|厚)|\d+\s*[×xX*]\s*\d+)");
    return holds_object_word(text) &&
           (holds_term(text, ACTION_TERMS) || !first_term(text, MATERIAL_TERMS).empty() || SIZED.test(text));
}

bool is_detail_continuation(std::string_view current, std::string_view fragment) {
    static const Regex REINFORCEMENT(R"(^(?:挂钢筋网|绑钢筋网|支护面积|喷面面积|钢筋网))");
    static const Regex DETAIL_LEAD(
        R"(^(?:底层|面层|基层|表层|腻子|乳胶漆|第?[一二两三四五六七八九十\d]+遍|厚度?|板厚|壁厚|面积|工程量|数量|长度|高度|共\d|采用|规格|洞口尺寸|房间|厨房|卫生间|按图示|设计|含|连接方式|施工方法|吊顶内|墙内|地下室|屋面))");
    static const Regex LAYERED_WORK(R"((?:抹灰|涂料|乳胶漆|防水|保温|吊顶|管道|配管|基层|面层|路面|混凝土))");
    static const Regex LAYER_DETAIL(
        R"((?:\d+(?:\.\d+)?\s*(?:mm|毫米|cm|厘米|m|米|平方米|立方米|个|套|根|座|樘|块|道)|一层|两层|三遍|两遍|热熔|自粘|明敷|暗敷|铺))");
    static const Regex LINE_WORK(R"((?:钢管|导管|电线|导线|电缆|桥架|线槽|接地|避雷|给水管|排水管))");
    static const Regex ROUTING(R"((?:沿|内|外|墙|板|顶|沟|槽|明|暗).*敷设|刷防锈漆|连接)");
    static const Regex POOL_WATERPROOFING(R"((?:水池|景观).*防水)");
    static const Regex POOL_DETAIL(R"(聚合物|水泥基|涂料|卷材|砂浆|一遍|两遍|三遍|厚度|面积)");

    const std::string text = core::remove_spaces(fragment);
    // A measurement or a routing read as a detail of the work before it
    // belongs to work of its own when the fragment names another object
    // (20cm水稳碎石基层，4cm细粒式沥青混凝土面层 is two layers).
    const bool own_object = names_object_of_its_own(current, text);
    return REINFORCEMENT.test(text) || DETAIL_LEAD.test(text) ||
           (!own_object && LAYERED_WORK.test(current) && LAYER_DETAIL.test(text)) ||
           (!own_object && LINE_WORK.test(current) && ROUTING.test(text)) ||
           (POOL_WATERPROOFING.test(current) && POOL_DETAIL.test(text));
}

bool is_paving_layer_continuation(std::string_view current, std::string_view fragment) {
    static const Regex WALKWAY(R"(人行道|人行步道|步道|步行道)");
    static const Regex PAVING(R"(铺|砖|块料)");
    static const Regex BEDDING(R"(垫层|结合层|座浆)");
    static const Regex SEPARATE_WORK(R"(另做|单独|新建|浇筑|浇捣)");
    const std::string span = core::remove_spaces(current);
    const std::string text = core::remove_spaces(fragment);
    return WALKWAY.test(span) && PAVING.test(span) && BEDDING.test(text) && !SEPARATE_WORK.test(text);
}

// Whether a text names work, as the catalogue's names or the words
// engineers list works in tell it.
bool names_work(std::string_view text, const WorkNames& names) {
    return names.names_work(text) || detail::names_work_by_words(text);
}

// Whether a fragment after a comma names work of its own, as the catalogue's
// names tell it: both it and the span before it name work.
bool names_its_own_work(std::string_view current, std::string_view fragment, const WorkNames* names) {
    // "按矩形柱计列" says which bill the work before it is priced by.
    static const Regex BILL_STATEMENT(R"(^按.{1,40}计列$)");
    return names && !is_condition_clause(fragment) && !BILL_STATEMENT.test(core::remove_spaces(fragment)) &&
           names_work(fragment, *names) && names_work(current, *names);
}

// Whether a text is a feature of the work before it written "label：value":
// a heading of the feature column, or a label that is no place over a value
// that names no work of its own (but 外墙：真石漆, 排水：HDPE双壁波纹管).
bool names_a_feature(std::string_view text, const WorkNames& names) {
    if (detail::is_feature_clause(text)) return true;
    const auto label = detail::clause_label(text);
    if (!label || detail::is_place_label(*label)) return false;
    return names.prints_feature_label(*label) || !names_work(detail::after_label(text), names);
}

// The byte ranges of the features a clause writes under a heading the
// catalogue prints ("基础、垫层：材料品种、厚度：30厚中砂、150厚…"), each from
// its label to the end of its value: a join inside one cuts nothing.
std::vector<std::pair<std::size_t, std::size_t>> printed_feature_spans(std::string_view clause,
                                                                       const WorkNames& names) {
    static const Regex FEATURE(R"((?:^|[，,；;\n])\s*([^，,；;。：:\n\d]{1,24})[：:][^，,；;。\n]*)");
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (const core::Match& m : FEATURE.finditer(clause)) {
        const std::string label = m.str(1);
        if (!detail::is_place_label(label) && names.prints_feature_label(label)) out.emplace_back(m.start(1), m.end());
    }
    return out;
}

bool is_strong(const std::string& separator) {
    return separator == "。" || separator == "；" || separator == ";" || separator == "\n";
}

// Whether a fragment only says more of the work before it, as the words tell
// it once the catalogue's names are known: one of its features as a bill
// prints them (混凝土强度等级：C30; 垫层：100厚C15混凝土; 挖土深度4.5m), what it
// is for, uses or holds (收集路面雨水, 用JDG管, 内配钢筋网), or the bill it
// opens with going on (实心砖墙，…). Only a full stop ends all of them.
bool only_qualifies(const std::string& current, std::string_view fragment, const std::string& separator,
                    const WorkNames& names, bool layer_of_its_own) {
    if (separator == "。") return false;
    if (names_a_feature(fragment, names)) return true;
    // A label before its figure qualifies unless what it writes before the
    // heading is work of its own (余方弃置运距10km).
    if (const auto prefix = detail::sized_feature_prefix(fragment); prefix && !names_work(*prefix, names)) return true;
    const bool comma = separator == "，" || separator == ",";
    if (comma && (detail::is_purpose_clause(fragment) || detail::is_instrument_clause(fragment) ||
                  detail::is_part_clause(fragment))) {
        return true;
    }
    // A layer with its own thickness after one with its own is no feature of
    // it (级配碎石底基层15cm；二灰碎石基层20cm).
    return !layer_of_its_own && names.continues_bill(current, fragment);
}

// Whether a fragment goes on with the same finish as the span before it: a
// material of a group the span writes, with no thickness, no name of work
// and no object of its own but that material (腻子两遍，刷乳胶漆).
bool same_finish(const std::string& current, const std::string& fragment, const WorkNames& names) {
    if (detail::writes_thickness(fragment) || names.names_work(fragment)) return false;
    if (!detail::shares_material_group(current, fragment)) return false;
    // An object word that is a material too (乳胶漆) is the finish itself.
    const auto own = [&](const std::string& word) {
        return is_object_alias(word) && !detail::writes_material(word) && core::contains(fragment, word) &&
               !core::contains(current, word);
    };
    return std::none_of(OBJECT_TERMS.terms.begin(), OBJECT_TERMS.terms.end(), own);
}

// Whether a fragment only says something of the work before it: a phrase
// of 的 with no thing after it (镀锌铁皮盖缝加嵌缝胶泥的, 感应冲洗阀的), or words
// that each say how or where a work is done (热熔连接，埋地; 悬浮铺设).
bool only_says_how_or_where(const std::string& fragment) {
    const SpanText reading(fragment, SpanText::Wording::PLAIN);
    const std::u32string& chars = reading.chars();
    std::size_t last = chars.size();
    while (last > 0 && !core::is_cjk(chars[last - 1])) --last;
    if (last == 0) return false;
    if (chars[last - 1] == U'的') return true;
    const std::vector<bool> covered = covered_by_words(reading, {&method_words(), &place_words(), &plain_words()});
    for (std::size_t k = 0; k < chars.size(); ++k) {
        if (core::is_cjk(chars[k]) && !covered[k]) return false;
    }
    return true;
}

// Whether a text counts the pieces of its thing (2台, 1座, 10株): two
// clauses that each count their own are two things ("ISG离心泵2台，不锈钢组合水箱1座"),
// and so are a counted thing and a bill written after it (…1座，DN100焊接钢管).
bool counts_pieces(std::string_view text) {
    static const Regex PIECES(R"((?<![\d.×xX*])\d+\s*(?:台|座|套|樘|组|株|盏|只|副)(?![\x{4E00}-\x{9FFF}]))");
    return PIECES.test(text);
}

// Whether a fragment starts a work item of its own after the span before it.
// Without the catalogue's names the vocabulary's rules decide alone.
bool starts_another_work(const std::string& current, const std::string& fragment, const std::string& separator,
                         const WorkNames* names) {
    if (current.empty()) return false;
    if (!is_strong(separator) && only_says_how_or_where(fragment)) return false;
    // Two layers each with its own thickness are two works even where the
    // second only names a material (4cm细粒式…，6cm中粒式沥青混凝土).
    const bool layer_of_its_own = names && detail::writes_thickness(current) && detail::writes_thickness(fragment) &&
                                  names_work(fragment, *names);
    if (names) {
        if (only_qualifies(current, fragment, separator, *names, layer_of_its_own)) return false;
        // A text written as a bill goes on with its features until a mark
        // ends it, another bill is written the same way or the catalogue
        // names other work than the bill's (实木复合门 after 木质门 is its
        // kind; 地漏 after 洗脸盆 is work of its own).
        if (!is_strong(separator) && names->opens_bill_form(current) && !names->opens_bill_form(fragment) &&
            (!names_work(fragment, *names) || names->continues_bill(current, fragment) ||
             names->says_more_of_bill(current, fragment))) {
            return false;
        }
        // A fragment that opens with a joining word (及C25混凝土压顶, 并加铺…)
        // adds a work when the rest names one.
        if (const std::string rest = detail::after_joining_word(fragment);
            !is_strong(separator) && rest.size() < fragment.size() && names_work(rest, *names)) {
            return true;
        }
        if (names->names_other_bill(current, fragment)) return true;
        // A bill named after a thing the catalogue and the lists do not know
        // is work of its own beside it (成品隔断，台下式洗脸盆).
        if (!is_strong(separator) && names->names_a_bill(fragment) && !names_work(current, *names) &&
            !is_condition_clause(current) && detail::ends_on_unlisted_thing(current)) {
            return true;
        }
        if (!is_strong(separator) && counts_pieces(current) &&
            (counts_pieces(fragment) || names->names_a_bill(fragment))) {
            return true;
        }
    }
    if (is_strong(separator)) return true;
    if (is_paving_layer_continuation(current, fragment)) return false;
    if (is_detail_continuation(current, fragment) && !layer_of_its_own) return false;
    if (names && same_finish(current, fragment, *names)) return false;
    if (is_condition_clause(current)) return false;
    // With the catalogue's names, a fragment the vocabulary would start an
    // item with must name work too, unless the work before it is of another
    // material already: a material alone is the property of a work that
    // names none (外墙保温，岩棉板), and a layer of its own after one of
    // another material (聚氨酯防水涂膜，300×300防滑地砖).
    const bool starts_work = starts_new_item(fragment) &&
                             (!names || names_work(fragment, *names) ||
                              (detail::writes_material(current) && !detail::shares_material_group(current, fragment)));
    return starts_work || names_its_own_work(current, fragment, names);
}

std::vector<std::string> join_clauses(const std::string& text, const WorkNames* names) {
    static const Regex SEPARATOR(R"(([，,；;。\n]))");
    auto is_separator = [](const std::string& token) {
        return token == "，" || token == "," || token == "；" || token == ";" || token == "。" || token == "\n";
    };
    auto close = [](const std::string& span) { return core::strip_chars(span, " ，,"); };

    std::vector<std::string> spans;
    std::string current;
    std::string last_separator;
    for (const auto& token : SEPARATOR.split(text)) {
        if (token.empty()) continue;
        if (is_separator(token)) {
            last_separator = token;
            continue;
        }
        const std::string fragment = core::strip(token);
        if (fragment.empty()) continue;
        if (starts_another_work(current, fragment, last_separator, names)) {
            spans.push_back(close(current));
            // 及C25混凝土压顶 is the work 混凝土压顶.
            current = names ? core::strip(detail::after_joining_word(fragment)) : fragment;
        } else {
            current = current.empty() ? fragment : current + "，" + fragment;
        }
        last_separator.clear();
    }
    if (!current.empty()) spans.push_back(close(current));
    if (spans.empty()) spans.push_back(text);
    return spans;
}

// The joining words of two works written in one clause, longest first.
constexpr std::string_view JOINING_WORDS[] = {"以及", "、", "和", "及", "并", "与"};

// Whether clause[at, at + length) lies inside a word the lexicon lists (the
// 和 of 调和漆): such a join joins nothing. The dictionary's own cut is no
// guide here: it reads 平和 in 找平和铺地砖.
bool inside_a_word(const std::string& clause, std::size_t at, std::size_t length) {
    const std::string_view join(clause.data() + at, length);
    for (const WordList* list : {&material_words(), &thesaurus(), &method_words(), &place_words(), &action_words(),
                                 &layer_words(), &plain_words(), &instrument_words()}) {
        for (const LexiconEntry& entry : list->entries()) {
            const std::string& word = entry.word;
            if (word.size() <= length) continue;
            for (std::size_t p = word.find(join); p != std::string::npos; p = word.find(join, p + 1)) {
                if (p <= at && clause.compare(at - p, word.size(), word) == 0) return true;
            }
        }
    }
    return false;
}

// What a text writes after its last comma.
std::string last_clause(const std::string& text) {
    const std::size_t wide = text.rfind("，");
    const std::size_t narrow = text.rfind(',');
    std::size_t cut = wide == std::string::npos ? std::string::npos : wide + std::string_view("，").size();
    if (narrow != std::string::npos && (cut == std::string::npos || narrow + 1 > cut)) cut = narrow + 1;
    return cut == std::string::npos ? text : core::strip(text.substr(cut));
}

// A clause cut where two works are joined (墙面涂膜防水和楼地面涂膜防水,
// 人工挖孔桩、桩承台、基础梁): where each side names work of its own and the
// join lies inside no name of the catalogue. One side that is a property
// or a part of the other (C30和P6抗渗混凝土) names none.
std::vector<std::string> split_joined_works(const std::string& clause, const WorkNames* names) {
    if (!names) return {clause};
    struct Join {
        std::size_t at;
        std::size_t length;
    };
    std::vector<Join> joins;
    for (std::size_t at = 0; at < clause.size();) {
        std::size_t matched = 0;
        for (std::string_view word : JOINING_WORDS) {
            if (clause.compare(at, word.size(), word) == 0 && !inside_a_word(clause, at, word.size())) {
                matched = word.size();
                break;
            }
        }
        if (matched) {
            joins.push_back({at, matched});
            at += matched;
        } else {
            ++at;
        }
    }
    // What follows 含 or 包括 is what the work holds, and a feature (砖品种、
    // 规格、强度等级：MU10砖) names no work: no join there cuts.
    const std::size_t parts = detail::parts_start(clause);
    auto labels = detail::feature_spans(clause);
    for (const auto& printed : printed_feature_spans(clause, *names)) labels.push_back(printed);
    std::erase_if(joins, [&](const Join& join) {
        return (parts != std::string::npos && join.at > parts) ||
               std::any_of(labels.begin(), labels.end(),
                           [&join](const auto& label) { return label.first <= join.at && join.at < label.second; });
    });
    std::vector<std::string> works;
    std::size_t start = 0;
    for (std::size_t k = 0; k < joins.size(); ++k) {
        const std::size_t next = k + 1 < joins.size() ? joins[k + 1].at : clause.size();
        const std::string left = core::strip_chars(clause.substr(start, joins[k].at - start), " ，,");
        const std::size_t right_from = joins[k].at + joins[k].length;
        const std::string right = core::strip_chars(clause.substr(right_from, next - right_from), " ，,");
        const std::string joining = clause.substr(joins[k].at, joins[k].length);
        const auto side_names_work = [names](const std::string& side) {
            return names_work(side, *names) || holds_whole_object_term(side) || names->heads_on_bill(side) ||
                   names->opens_bill_name_alone(side);
        };
        // Two layers each of its own material and thickness (中粒式沥青6cm及
        // 细粒式沥青4cm) are two works, though neither names one.
        const auto layer = [](const std::string& side) {
            return detail::writes_thickness(side) && detail::writes_material(side);
        };
        const bool two_layers = layer(left) && layer(right);
        // A list that opens with how or along what the work runs (…，沿墙、楼板暗敷)
        // lists more of the same, not works.
        const std::string lead = last_clause(left);
        if (left.empty() || right.empty() || detail::is_instrument_clause(lead) || only_says_how_or_where(lead) ||
            names->joins_one_name(left, joining, right) || names->names_one_bill(left, right) ||
            (names->prints_as_part(left, right) && !names->heads_on_bill(right)) ||
            (!two_layers && (!side_names_work(left) || !side_names_work(right)))) {
            continue;
        }
        works.push_back(left);
        start = right_from;
    }
    const std::string last = core::strip_chars(clause.substr(start), " ，,");
    if (!last.empty()) works.push_back(last);
    return works.empty() ? std::vector<std::string>{clause} : works;
}

// The clauses of a text as clause joining cuts them, each cut again where it
// joins works of their own, without the sentences that name no work.
std::vector<std::string> clauses_of(const std::string& text, const WorkNames* names) {
    std::vector<std::string> out;
    for (const std::string& clause : join_clauses(text, names)) {
        if (states_no_work(clause)) continue;
        for (std::string& work : split_joined_works(clause, names)) out.push_back(std::move(work));
    }
    return out;
}

// ---- building the items -----------------------------------------------------------------

// Builds the items of the pieces, W1 onward; pieces whose cleaned text is
// empty make no item, and those past the eighth are counted as dropped.
Segmentation build_items(const std::vector<std::string>& pieces, const std::optional<std::string>& discipline) {
    Segmentation out;
    for (const auto& piece : pieces) {
        std::string cleaned = clean_span(piece);
        if (cleaned.empty()) continue;
        if (out.work_items.size() == MAX_WORK_ITEMS) {
            ++out.dropped_work_items;
            out.dropped_work_item_texts.push_back(std::move(cleaned));
            continue;
        }
        // 其 of "构造柱C25及其模板" is the thing of the work before (its
        // object, else the first words it writes before its figures): the
        // formwork is the column's.
        std::string own = piece;
        if (const std::string_view its = "其"; core::starts_with(cleaned, its) && !out.work_items.empty()) {
            static const Regex FIRST_WORDS(R"([\x{4E00}-\x{9FFF}]{2,})");
            std::string thing = out.work_items.back().object;
            if (thing.empty()) {
                if (const auto m = FIRST_WORDS.search(out.work_items.back().source_span)) thing = m->str(0);
            }
            if (!thing.empty()) own = thing + cleaned.substr(its.size());
        }
        out.work_items.push_back(extract_work_item(own, "W" + std::to_string(out.work_items.size() + 1), discipline));
    }
    return out;
}

}  // namespace

bool is_material_term(std::string_view word) { return is_term(word, MATERIAL_TERMS); }

const std::vector<std::string>& room_words() {
    static const std::vector<std::string> ROOMS = {"卫生间", "厨房", "阳台", "走廊", "室内", "楼梯间", "地下室"};
    return ROOMS;
}

std::string place_heading(std::string_view description) {
    static const Regex HEADING(R"(^\s*([^：:，,；;。\n]{1,10})[：:])");
    const auto m = HEADING.search(description);
    if (!m) return {};
    const std::string heading = core::strip(m->str(1));
    if (!first_term(heading, LOCATION_TERMS).empty()) return first_term(heading, LOCATION_TERMS);
    for (const std::string& room : room_words()) {
        if (core::contains(heading, room)) return room;
    }
    return {};
}
bool is_action_term(std::string_view word) { return is_term(word, ACTION_TERMS); }
const std::vector<std::string>& location_terms() { return LOCATION_TERMS.terms; }
const std::vector<std::string>& object_terms() { return OBJECT_TERMS.terms; }

WorkItem extract_work_item(std::string_view source_span, std::string_view item_id,
                           const std::optional<std::string>& discipline) {
    const std::string span = clean_span(source_span);
    const std::string text = catalogue::normalize_trade_description(span);
    const catalogue::SemanticNormalization semantic = catalogue::normalize_pre_retrieval(span);

    AttributeList attributes;
    read_attributes(text, semantic, attributes);

    std::string object =
        !semantic.object.empty() ? semantic.object : head_object_term(text, OBJECT_TERMS, MATERIAL_TERMS);
    if (std::string contextual = contextual_object(text); !contextual.empty()) object = std::move(contextual);
    // A thing named only after 含 or 包括 is what the work holds (构造柱 of
    // 砖墙 含构造柱): the object is read before it.
    if (!object.empty()) {
        const SpanText reading(text);
        const std::size_t parts = reading.parts_from();
        const std::size_t named_at = reading.find(SpanText(object).chars());
        if (parts != SpanText::npos && named_at != SpanText::npos && named_at >= parts) {
            const std::string before = core::from_u32(reading.chars().substr(0, parts));
            const catalogue::SemanticNormalization own = catalogue::normalize_pre_retrieval(before);
            std::string head =
                !own.object.empty() ? own.object : head_object_term(before, OBJECT_TERMS, MATERIAL_TERMS);
            if (!head.empty()) object = std::move(head);
        }
    }

    std::string material = !semantic.material.empty() ? semantic.material : first_term(text, MATERIAL_TERMS);
    static const Regex DOWEL_STEEL(R"(传力杆[^，,；;。]{0,16}(?:圆钢|钢筋))");
    if (object == "传力杆" && DOWEL_STEEL.test(text)) material = "圆钢";

    bool object_from_size = false;
    if (object.empty()) object = detail::pipe_object(text, object_from_size);

    std::string action = !semantic.action.empty() ? semantic.action : first_term(text, ACTION_TERMS);
    // A layer is often written by its work alone: 找平 for 找平层, 保护 for
    // 保护层.
    if (object.empty() && !action.empty() && is_term(action + "层", OBJECT_TERMS)) object = action + "层";

    WorkItem item;
    item.id = std::string(item_id);
    item.source_span = span;
    item.discipline = discipline;
    item.action = std::move(action);
    item.object = std::move(object);
    item.location = first_term(text, LOCATION_TERMS);
    item.material = std::move(material);
    item.semantic_normalization = semantic.to_dict();
    if (object_from_size) item.semantic_normalization[OBJECT_FROM_SIZE] = true;
    item.attributes = attributes.take();
    item.negative_constraints = read_negative_constraints(text);
    // Judged by the term lists alone, whatever the object rules found.
    const bool has_object_term = !first_term(text, OBJECT_TERMS).empty();
    const bool has_action_or_material =
        !first_term(text, ACTION_TERMS).empty() || !first_term(text, MATERIAL_TERMS).empty();
    item.confidence_level = has_object_term && has_action_or_material ? "high" : "medium";
    return item;
}

Segmentation segment_description_report(std::string_view description, const std::optional<std::string>& discipline,
                                        const WorkNames* names) {
    std::string text = core::replace_all(description, "\r\n", "\n");
    text = core::strip(core::replace_all(text, "\r", "\n"));
    if (text.empty()) return {};
    // A plus sign set apart by blanks joins works as a comma does ("落地柜XL-21 +
    // C20砼基础"); one between figures (6+12A+6) is part of a size.
    static const Regex PLUS(R"([ \t\x{3000}]+[+＋][ \t\x{3000}]+)");
    text = PLUS.sub(text, "，");

    if (auto fragments = explicit_split_fragments(text); !fragments.empty()) return build_items(fragments, discipline);
    // A row of a bill sheet is one bill with its features.
    if (auto rows = detail::sheet_rows(text); !rows.empty()) return build_items(rows, discipline);
    text = detail::without_sheet_headings(text);
    // A statement that only leads in to the works ("本系统包括：…") takes no
    // item's place.
    if (const std::size_t lead_in = detail::statement_lead_in(text); lead_in > 0 && lead_in < text.size()) {
        text = core::strip(text.substr(lead_in));
    }
    if (auto pieces = containment_pieces(text); !pieces.empty()) return build_items(pieces, discipline);

    // A numbered list is one work a number, each cut again as a clause is;
    // what the first number follows is a heading, a sentence naming no work,
    // or a work of its own. A place passes from one numbered work to the
    // next only where the heading names it.
    if (const std::optional<NumberedList> list = numbered_list(text)) {
        std::vector<std::string> pieces;
        // A preamble that names work (块料楼地面 before its numbered
        // features) is that work, not a place heading, though it names a
        // surface. A room or a setting alone (楼梯间：) is only where.
        const LexiconEntry* where = place_words().find(core::strip_chars(list->preamble, "：: "));
        const bool preamble_works = names && !list->preamble.empty() && names_work(list->preamble, *names) &&
                                    !(where && (where->value == "room" || where->value == "setting"));
        const std::string heading = preamble_works ? std::string() : place_heading(list->preamble + "：");
        // A heading that names work over entries that name none of their
        // own ("沟槽开挖：1.三类土 2.槽深3.5m") is that work with its
        // features, though it reads as a label.
        // An entry that ends on a bill's name of its own (15cm级配碎石底基层:
        // 碎石) is a work, unless that bill is a part the heading's bill
        // prints; one that names no thing of the catalogue but says more of
        // the heading's bill (花岗岩贴面 under 景墙) is a feature.
        const std::string lead = core::strip_chars(list->preamble, "：: ");
        const auto feature_entry = [&](const std::string& work) {
            // A layer the heading's bill prints in its feature column (垫层
            // of 散水's 垫层材料种类、厚度) is one of its features, though a
            // bill of that name stands elsewhere.
            if (names->prints_as_part(lead, work) && !names->names_other_bill(lead, work)) return true;
            if (names->names_a_bill(work) || names->names_other_bill(lead, work) ||
                (names->heads_on_bill(work) && !names->continues_bill(lead, work))) {
                return false;
            }
            return !detail::names_work_by_words(work) || detail::is_part_clause(work) ||
                   names->continues_bill(lead, work);
        };
        const bool heads_features =
            preamble_works && states_no_work(list->preamble) && feature_entry(list->works.front());
        if (!list->preamble.empty() && (heads_features || !states_no_work(list->preamble)) && heading.empty()) {
            for (std::string& clause : clauses_of(lead, names)) pieces.push_back(std::move(clause));
        }
        for (const std::string& work : list->works) {
            // A numbered feature of a bill (1.混凝土种类：商品混凝土; 3.垫层：
            // 100厚C15混凝土) belongs to the work it follows.
            if (names && !pieces.empty() && names_a_feature(work, *names)) {
                pieces.back() += "，" + work;
                continue;
            }
            // Under a heading that names work (外墙保温：, 钢质防火门：), an
            // entry that names no bill and no thing of its own (岩棉板60厚,
            // 粘锚结合, 含闭门器) is one of its features; 防火门 under 门窗：
            // is a work.
            if (preamble_works && !pieces.empty() && feature_entry(work)) {
                pieces.back() += "，" + work;
                continue;
            }
            for (std::string& clause : clauses_of(work, names)) pieces.push_back(std::move(clause));
        }
        Segmentation out = build_items(pieces, discipline);
        if (!heading.empty()) {
            for (auto& item : out.work_items) {
                if (item.location.empty()) item.location = heading;
            }
        }
        return out;
    }

    const std::vector<std::string> clauses = clauses_of(text, names);
    Segmentation out = build_items(clauses.empty() ? std::vector<std::string>{text} : clauses, discipline);
    // A clause without its own location works where the one before it did,
    // as long as it is work of the same trade (the wall of "墙面乳胶漆" is no
    // place of the switchboard or the tree that follows it) and it writes no
    // place of its own (天棚 of 天棚刮腻子); a description headed by a place
    // ("卫生间：…") works there throughout.
    const std::string heading = place_heading(text);
    std::string inherited = heading;
    std::optional<std::string> inherited_discipline;
    const auto trade_of = [](const WorkItem& item) {
        return item.discipline ? item.discipline : infer_discipline(item.source_span);
    };
    for (auto& item : out.work_items) {
        if (!item.location.empty()) {
            inherited = item.location;
            inherited_discipline = trade_of(item);
        } else if (!inherited.empty() && (inherited == heading || !detail::writes_own_place(item.source_span))) {
            const std::optional<std::string> trade = trade_of(item);
            const bool other_trade =
                inherited != heading && inherited_discipline && trade && *inherited_discipline != *trade;
            if (!other_trade) item.location = inherited;
        }
    }
    return out;
}

std::vector<WorkItem> segment_description(std::string_view description, const std::optional<std::string>& discipline,
                                          const WorkNames* names) {
    return segment_description_report(description, discipline, names).work_items;
}

}  // namespace yh::pipeline
