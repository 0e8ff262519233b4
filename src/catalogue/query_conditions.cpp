/*
 * Turns a free-text work description into conditions and scores catalogue titles against them. The
 * description is first respelled and extended with catalogue terms; parse_query_conditions then
 * removes the blanks and runs a reader for each condition, which leaves it absent when its pattern
 * finds nothing. The ranking adds or subtracts points per condition and collects reasons,
 * conflicts and missing details as text. Depth and distance are held in metres, thickness and
 * diameter in millimetres, on both the query and the title side, so the ranking compares plain
 * numbers. The limits read from titles are shared between calls in a locked memo.
 */
#include "catalogue/query_conditions.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "core/number_format.h"
#include "core/regex.h"
#include "core/text.h"

namespace yh::catalogue {

namespace {

using core::Regex;

// Tried in this order; the first one found is the work's object.
const std::vector<std::string>& object_terms() {
    // The order is a priority: a text naming both 基坑 and 沟槽 gets 沟槽, wherever the words stand. The
    // ranking walks the same list to find a contradicting object in a title, so a new term affects
    // both sides.
    static const std::vector<std::string> terms = {
        "沟槽", "管沟", "基坑", "地坑", "桩孔", "一般土方", "单独土方", "平整场地",
    };
    return terms;
}

// Any one of them marks the text as tree planting.
const std::vector<std::string>& tree_species() {
    static const std::vector<std::string> species = {
        "香樟", "法桐", "国槐", "白蜡", "银杏", "栾树", "广玉兰", "雪松", "黑松", "油松",
        "垂柳", "旱柳", "榉树", "朴树", "榆树", "枫杨", "合欢",   "樱花", "海棠", "桂花",
    };
    return species;
}

const std::vector<std::string>& machine_words() {
    // Used for the description and for candidate titles alike, so a word added here changes both
    // how a query is read and which titles count as machine work.
    static const std::vector<std::string> words = {"机械", "挖掘机", "装载机", "推土机", "铲运机", "自卸车"};
    return words;
}

bool holds_machine_word(std::string_view text) { return core::contains_any(text, machine_words()); }

// A number as matched by the patterns below; absent when it does not read
// as one (never throws).
std::optional<double> number(std::string_view digits) { return core::parse_real(digits); }

// ---- measurements ------------------------------------------------------------

// A label, an optional "为"/"约"/"约为"/colon/"=", a number and a length unit.
std::string labelled_length_pattern(std::string_view labels) {
    // `labels` is a regex alternation placed inside a group, so it may hold several labels
    // separated by "|" and lookarounds, but no capturing group: callers rely on group 1 being the
    // number and group 2 the unit. A number without a unit does not match.
    return "(?:" + std::string(labels) +
           R"()\s*(?:为|约|约为|[:：]|=)?\s*(\d+(?:\.\d+)?)\s*(km|公里|千米|cm|厘米|mm|毫米|m|米)(?![A-Za-z]))";
}

// The first labelled length of the text, in metres.
std::optional<double> measurement(std::string_view text, const Regex& labelled) {
    auto m = labelled.search(text);
    if (!m) return std::nullopt;
    auto value = number(m->view(1));
    if (!value) return std::nullopt;
    // Folding the case lets "KM" or "CM", which the caseless patterns accept, meet the lower-case
    // comparisons. "150cm" gives 1.5, "2km" gives 2000, and a value in metres falls through
    // unchanged.
    const std::string unit = core::casefold(m->view(2));
    if (unit == "km" || unit == "公里" || unit == "千米") return *value * 1000;
    if (unit == "cm" || unit == "厘米") return *value / 100;
    if (unit == "mm" || unit == "毫米") return *value / 1000;
    return *value;
}

std::optional<double> measurement_mm(std::string_view text, const Regex& labelled) {
    auto metres = measurement(text, labelled);
    if (!metres) return std::nullopt;
    return *metres * 1000;
}

// "槽深≤3m" in a candidate title, in metres.
std::optional<double> depth_limit_m(std::string_view title) {
    // The number must follow the sign directly and be in metres, so a title that states its depth
    // in another form has no depth class.
    static const Regex re(R"((?:槽深|坑深|深度|深)\s*[≤<](\d+(?:\.\d+)?)(?:m|米)(?![A-Za-z]))", Regex::CASELESS);
    auto m = re.search(title);
    if (!m) return std::nullopt;
    return number(m->view(1));
}

// "运距≤1km" in a candidate title, in metres.
std::optional<double> distance_limit_m(std::string_view title) {
    static const Regex re(R"(运距\s*[≤<](\d+(?:\.\d+)?)(km|公里|千米|m|米)(?![A-Za-z]))", Regex::CASELESS);
    auto m = re.search(title);
    if (!m) return std::nullopt;
    auto value = number(m->view(1));
    if (!value) return std::nullopt;
    const std::string unit = core::casefold(m->view(2));
    if (unit == "km" || unit == "公里" || unit == "千米") return *value * 1000;
    return *value;
}

// Number group 1 with its unit in group 2, in millimetres.
std::optional<double> mm_value(const core::Match& m) {
    auto value = number(m.view(1));
    if (!value) return std::nullopt;
    const std::string unit = core::casefold(m.view(2));
    if (unit == "cm" || unit == "厘米") return *value * 10;
    if (unit == "m" || unit == "米") return *value * 1000;
    return *value;
}

// Selects the label set used by limit_mm; only THICKNESS also accepts the form with the label
// behind the number, such as "200mm厚".
enum class LimitKind { THICKNESS, DIAMETER };

// A thickness or diameter class of a candidate title, in millimetres.
std::optional<double> limit_mm(std::string_view title, LimitKind kind) {
    // \D* skips whatever stands between the label and the first digit, including a "≤", so
    // "板厚≤20cm" and "板厚20cm" both give 200.
    static const Regex thickness(R"((?:厚度|板厚|壁厚)\D*(\d+(?:\.\d+)?)(mm|毫米|cm|厘米|m|米)(?![A-Za-z]))",
                                 Regex::CASELESS);
    static const Regex diameter(R"((?:直径|管径|公称直径|外径)\D*(\d+(?:\.\d+)?)(mm|毫米|cm|厘米|m|米)(?![A-Za-z]))",
                                Regex::CASELESS);
    static const Regex thick_suffix(R"((\d+(?:\.\d+)?)(mm|毫米|cm|厘米|m|米)厚)", Regex::CASELESS);
    if (auto m = (kind == LimitKind::THICKNESS ? thickness : diameter).search(title)) return mm_value(*m);
    if (kind == LimitKind::THICKNESS) {
        if (auto m = thick_suffix.search(title)) return mm_value(*m);
    }
    return std::nullopt;
}

// ---- reading conditions ----------------------------------------------------------

std::optional<std::string> read_soil_type(std::string_view text) {
    const std::string folded = core::casefold(text);
    auto any_of = [&](std::initializer_list<std::string_view> words) {
        return std::any_of(words.begin(), words.end(),
                           [&](std::string_view w) { return core::contains(folded, core::casefold(w)); });
    };
    // The order matters because 砂砾坚土 contains 坚土: tested later, it would be read as the middle
    // class. The result is one of three catalogue names, so 三类土 comes back as 坚土.
    if (any_of({"四类土", "Ⅳ类土", "砂砾坚土"})) return "砂砾坚土";
    if (any_of({"三类土", "Ⅲ类土", "坚土"})) return "坚土";
    if (any_of({"一类土", "二类土", "一二类土", "Ⅰ类土", "Ⅱ类土", "普通土"})) return "普通土";
    return std::nullopt;
}

// A labelled length with its unit goes first, then the form with 厚 behind the number. There the
// unit is optional and a bare number is taken as millimetres: "20cm厚" gives 200, "20厚" gives 20.
std::optional<double> read_thickness_mm(std::string_view text) {
    static const Regex labelled(labelled_length_pattern("厚度|板厚|壁厚|厚|δ"), Regex::CASELESS);
    static const Regex suffixed(R"((?<!\d)(\d+(?:\.\d+)?)(cm|厘米|mm|毫米|m|米)?厚)", Regex::CASELESS);
    if (auto mm = measurement_mm(text, labelled)) return mm;
    if (auto m = suffixed.search(text)) return mm_value(*m);
    return std::nullopt;
}

std::optional<double> read_diameter_mm(std::string_view text) {
    static const Regex labelled(labelled_length_pattern("土球直径|土球|胸径|地径|干径|公称直径|外径|管径|直径"), Regex::CASELESS);
    static const Regex dn(R"((?<![A-Za-z])(?:DN|De|D|[ΦφØø])=?(\d+(?:\.\d+)?))", Regex::CASELESS);
    static const Regex conduit(R"((?:JDG|KBG|SC|PVC)(\d+(?:\.\d+)?))", Regex::CASELESS);
    // A diameter written without its unit is in millimetres (直径22).
    static const Regex bare(R"((?:公称直径|外径|管径|直径)(?:为|约|[:：]|=)?(\d+(?:\.\d+)?)(?![\d.]))");
    // From the most explicit form to the least: "胸径8cm" gives 80 through its unit, then come a
    // labelled number without a unit, a DN or Φ size, and last a conduit code such as JDG20. The
    // last three are taken as millimetres without conversion.
    if (auto mm = measurement_mm(text, labelled)) return mm;
    if (auto m = bare.search(text)) return number(m->view(1));
    if (auto m = dn.search(text)) return number(m->view(1));
    if (auto m = conduit.search(text)) return number(m->view(1));
    return std::nullopt;
}

std::optional<std::string> read_strength_grade(std::string_view text) {
    static const Regex re(R"((?<![A-Za-z])(C\d{2,3}|M\d{1,3}(?:\.\d+)?|HRB\d{3})(?!\d))", Regex::CASELESS);
    auto m = re.search(text);
    if (!m) return std::nullopt;
    // Upper case makes the grade comparable with the set from title_grades, which is matched by
    // exact string.
    return core::to_upper(m->view(1));
}

std::optional<double> read_cement_content(std::string_view text) {
    // The percentage may stand behind its label (灰剂量5%) or before 水泥 (5%水泥). Each form has its own
    // group, so the code below must ask which one took part.
    static const Regex re(R"((?:水泥|水泥含量|灰剂量)(\d+(?:\.\d+)?)%|(\d+(?:\.\d+)?)%水泥)");
    auto m = re.search(text);
    if (!m) return std::nullopt;
    return number(m->matched(1) ? m->view(1) : m->view(2));
}

// 1:2.50 -> "1:2.5", 1.0:3 -> "1:3".
std::string ratio_part(std::string_view digits) {
    // Whole numbers must return here, since stripping trailing zeros would turn "10" into "1".
    if (!core::contains(digits, ".")) return std::string(digits);
    return core::rstrip_chars(core::rstrip_chars(digits, "0"), ".");
}

std::optional<std::string> read_mortar_ratio(std::string_view text) {
    // A ratio counts only when 砂浆 follows within eight characters of the same clause, or when it
    // ends the text. This keeps other colon pairs, such as a drawing scale in mid-sentence, from
    // being read as mortar.
    static const Regex re(R"((?<![\d.])(\d+(?:\.\d+)?)[:：](\d+(?:\.\d+)?)(?=[^，,；;。]{0,8}砂浆|\Z))");
    auto m = re.search(text);
    if (!m) return std::nullopt;
    return ratio_part(m->view(1)) + ":" + ratio_part(m->view(2));
}

// An absent condition is written as null, so to_dict gives the same keys for every query.
Json optional_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
Json optional_json(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

// ---- scoring -----------------------------------------------------------------------

// Grades named in a title, blanks removed, in ascending code-point order.
// The depth, distance and diameter classes a candidate title states, which
// every ranking of a candidate reads. The same titles are ranked again and
// again (by every recall of a search and by the searches of one analysis),
// so they are remembered per title (bounded: all forgotten when full).
struct TitleLimits {
    std::optional<double> depth_m;
    std::optional<double> distance_m;
    std::optional<double> diameter_mm;
};

// The shared lock is released before the patterns run, and it must be, because taking the
// exclusive lock while still holding it would deadlock. Two threads may therefore compute the same
// title; the results are equal and emplace keeps the first.
TitleLimits title_limits(const std::string& title) {
    static std::shared_mutex mutex;
    static std::unordered_map<std::string, TitleLimits> memo;
    {
        std::shared_lock<std::shared_mutex> lock(mutex);
        if (const auto it = memo.find(title); it != memo.end()) return it->second;
    }
    const TitleLimits limits{depth_limit_m(title), distance_limit_m(title), limit_mm(title, LimitKind::DIAMETER)};
    std::unique_lock<std::shared_mutex> lock(mutex);
    // Clearing drops every entry, which is why lookups hand out copies and not references into the
    // map.
    if (memo.size() >= 20000) memo.clear();
    memo.emplace(title, limits);
    return limits;
}

std::set<std::string> title_grades(std::string_view title) {
    static const Regex re(R"(C\s*\d{2,3}|M\s*\d{1,3}(?:\.\d+)?|HRB\s*\d{3})");
    std::set<std::string> grades;
    // Blanks are removed so that "C 30" in a title equals the "C30" of a query.
    for (const auto& g : re.findall(title)) grades.insert(core::to_upper(core::remove_spaces(g)));
    return grades;
}

// The ratio "a:b" occurs in the text, its colon ASCII or full-width with
// optional blanks around it.
bool holds_ratio(std::string_view text, const std::string& ratio) {
    const auto parts = core::split(ratio, ":");
    if (parts.size() != 2) return core::contains(text, ratio);
    // The parts are escaped because the dot in "2.5" would otherwise match any character.
    const auto re = core::cached_regex(Regex::escape(parts[0]) + R"(\s*[:：]\s*)" + Regex::escape(parts[1]));
    return re->test(text);
}

}  // namespace

Json QueryConditions::to_dict() const {
    Json d = Json::object();
    d["object_type"] = optional_json(object_type);
    d["soil_type"] = optional_json(soil_type);
    d["depth_m"] = optional_json(depth_m);
    d["distance_m"] = optional_json(distance_m);
    d["method"] = optional_json(method);
    d["thickness_mm"] = optional_json(thickness_mm);
    d["diameter_mm"] = optional_json(diameter_mm);
    d["strength_grade"] = optional_json(strength_grade);
    d["cement_content_percent"] = optional_json(cement_content_percent);
    d["mortar_ratio"] = optional_json(mortar_ratio);
    return d;
}

namespace {

// A bare size on a layer is its thickness: "垫层 10cm" -> "垫层 厚度10cm".
std::string mark_layer_thickness(std::string t) {
    // Text that already carries a labelled thickness is left alone. This also makes a second pass
    // harmless: normalize_trade_description runs this step again on text that
    // respell_trade_description may have marked.
    static const Regex labelled_thickness(R"((?:厚度|板厚|壁厚|厚)\s*\d)");
    static const Regex bare_size(R"((?<![A-Za-z\d])(\d+(?:\.\d+)?)\s*(mm|cm|毫米|厘米)(?![A-Za-z]))", Regex::CASELESS);
    if (core::contains_any(t, {"垫层", "基层", "路面", "保温", "防水"}) && !labelled_thickness.test(t)) {
        // Only the first bare size is marked; later sizes in the text may measure something else.
        t = bare_size.sub(t, R"(厚度\1\2)", 1);
    }
    return t;
}

}  // namespace

std::string respell_trade_description(std::string_view text) {
    std::string t = core::collapse_spaces(core::sanitize_utf8(text));
    if (t.empty()) return t;

    struct Rewrite {
        Regex re;
        const char* replacement;
    };
    // Applied from top to bottom, each on the result of the one before. 公分 has to become cm before
    // the thickness step at the end, which does not know 公分: "垫层10公分" turns into "垫层10cm" and then
    // "垫层厚度10cm".
    static const Rewrite rewrites[] = {
        {Regex("屋顶", Regex::CASELESS), "屋面"},
        {Regex("水稳(?:碎石)?", Regex::CASELESS), "水泥稳定碎石"},
        {Regex("公分", Regex::CASELESS), "cm"},
        {Regex("电线管", Regex::CASELESS), "电气配管"},
        {Regex("埋(?:在)?墙里|墙里暗埋|埋墙内", Regex::CASELESS), "墙内暗配"},
        {Regex("种一(?:棵|株)", Regex::CASELESS), "栽植一棵"},
        {Regex("(?<!浇筑)浇一层", Regex::CASELESS), "浇筑一层"},
    };
    for (const auto& r : rewrites) t = r.re.sub(t, r.replacement);

    // "20的JDG" is how a conduit size is said on site: JDG20.
    static const Regex conduit_size(R"((\d+(?:\.\d+)?)\s*的\s*(JDG|KBG|SC|PVC))", Regex::CASELESS);
    // Must run before the two patterns below, which expect the code in front of the number:
    // "20的jdg" becomes "JDG20" here and then receives its full name. A function is used because
    // the code also has to be put in upper case.
    t = conduit_size.sub(t, [](const core::Match& m) { return core::to_upper(m.view(2)) + m.str(1); });
    // A conduit's code is followed by the name the catalogue writes it by.
    static const Regex jdg(R"(\bJDG\s*(\d+(?:\.\d+)?))", Regex::CASELESS);
    static const Regex kbg(R"(\bKBG\s*(\d+(?:\.\d+)?))", Regex::CASELESS);
    t = jdg.sub(t, R"(JDG\1 紧定式钢导管)");
    t = kbg.sub(t, R"(KBG\1 扣压式钢导管)");

    return mark_layer_thickness(std::move(t));
}

std::string normalize_trade_description(std::string_view text) {
    std::string t = respell_trade_description(text);
    if (t.empty()) return t;

    // A concrete road inside an estate is priced as a cement-concrete pavement.
    // A 路 that opens the name of a road's edge or fitting (路牙, 路缘石, 路肩,
    // 路灯) writes that thing, not a road.
    static const Regex road(
        R"(小区.*(?:道路|内部路|路面)|(?:混凝土路|内部路)(?![牙缘肩灯])|(?:建|修|铺|做)[^，,；;。]{0,10}(?:一条|一段)?路(?![牙缘肩灯]))");
    static const Regex concrete_grade(R"(C\s*\d{2,3})", Regex::CASELESS);
    // The road wording alone is not enough: the text must also show concrete by name or by a grade
    // such as C30. 沥青 rules the term out, and a text that already has it is not extended twice.
    if (road.test(t) && (core::contains_any(t, {"混凝土", "砼"}) || concrete_grade.test(t)) &&
        !core::contains(t, "沥青") && !core::contains(t, "水泥混凝土路面")) {
        // The added term also affects the last step. "小区修一条C30路 20cm" names no layer at first, but
        // with 路面 appended its 20cm is marked as 厚度20cm.
        t += " 水泥混凝土路面";
    }

    // "种一棵香樟" arrives as "栽植一棵香樟" and gains 乔木. A text that already states one of the three plant
    // classes keeps its own.
    if (core::contains_any(t, tree_species()) && !core::contains_any(t, {"乔木", "灌木", "水生植物"})) {
        t += " 乔木";
    }

    static const Regex under_foundation("基础(?:下|下面|底下)");
    if (under_foundation.test(t) && core::contains(t, "混凝土") && !core::contains(t, "垫层")) t += " 基础垫层";

    if (core::contains(t, "现浇") && core::contains(t, "柱") && !core::contains(t, "钢筋混凝土柱")) {
        t += " 钢筋混凝土柱";
    }
    // An appended 基础垫层 makes a bare size the layer's thickness.
    return mark_layer_thickness(std::move(t));
}

QueryConditions parse_query_conditions(std::string_view description) {
    QueryConditions c;
    // Blanks go last, after the rewriting that inserts them. The readers can then match forms such
    // as "DN 100" with patterns that allow no blank.
    const std::string t = core::remove_spaces(normalize_trade_description(description));
    if (t.empty()) return c;

    for (const auto& term : object_terms()) {
        if (core::contains(t, term)) {
            c.object_type = term;
            break;
        }
    }
    c.soil_type = read_soil_type(t);

    // The lookbehind keeps 进深 and 纵深, which are horizontal dimensions, from being read as an
    // excavation depth.
    static const Regex depth(labelled_length_pattern("深度|挖深|槽深|坑深|开挖深度|(?<![进纵])深"), Regex::CASELESS);
    static const Regex distance(labelled_length_pattern("运距|运输距离|弃土运距|取土运距"), Regex::CASELESS);
    c.depth_m = measurement(t, depth);
    c.distance_m = measurement(t, distance);

    // 人工 is tested first, so a description naming both manual work and a machine is treated as
    // manual.
    if (core::contains(t, "人工")) {
        c.method = "人工";
    } else if (holds_machine_word(t)) {
        c.method = "机械";
    }
    c.thickness_mm = read_thickness_mm(t);
    c.diameter_mm = read_diameter_mm(t);
    c.strength_grade = read_strength_grade(t);
    c.cement_content_percent = read_cement_content(t);
    c.mortar_ratio = read_mortar_ratio(t);
    return c;
}

ConditionRanking rank_conditions(const Json& candidate, const QueryConditions& conditions) {
    return rank_title_conditions(core::get_text_truthy(candidate, "title"),
                                 core::get_text_truthy(candidate, "condition_text"), conditions);
}

ConditionRanking rank_title_conditions(std::string_view candidate_title, std::string_view condition_text,
                                       const QueryConditions& conditions) {
    using core::contains;
    using core::fmt_g;
    ConditionRanking r;
    const std::string title = core::sanitize_utf8(candidate_title);
    // Object, soil, mortar ratio and cement hits may come from the title or the condition text.
    // Object and soil contradictions are looked for in the title alone, so a word in the longer
    // condition text cannot cost a candidate points.
    const std::string text = title + " " + core::sanitize_utf8(condition_text);

    if (const auto& object = conditions.object_type) {
        if (contains(text, *object)) {
            r.score += 28;
            r.reasons.push_back("作业对象命中“" + *object + "”");
        } else {
            // The break limits this to one deduction, for the first other term in list order, even
            // if the title names several. A title that names no object at all keeps its score.
            for (const auto& term : object_terms()) {
                if (term != *object && contains(title, term)) {
                    r.score -= 45;
                    r.conflicts.push_back("作业对象为“" + term + "”，与“" + *object + "”不一致");
                    break;
                }
            }
        }
    }

    if (const auto& soil = conditions.soil_type) {
        if (contains(text, *soil)) {
            r.score += 26;
            r.reasons.push_back("土类命中“" + *soil + "”" + (*soil == "坚土" ? "（三类土映射）" : ""));
        } else if (*soil == "坚土" && contains(title, "普通土")) {
            r.score -= 42;
            r.conflicts.push_back("子目为普通土，用户条件为三类土/坚土");
        } else if (*soil == "普通土" && (contains(title, "坚土") || contains(title, "砂砾坚土"))) {
            r.score -= 42;
            // 砂砾坚土 is tested first because it contains 坚土 and would otherwise be reported under
            // the shorter name.
            r.conflicts.push_back(std::string("子目为") + (contains(title, "砂砾坚土") ? "砂砾坚土" : "坚土") +
                                  "，用户条件为普通土");
        }
    } else if (core::contains_any(title, {"普通土", "坚土", "砂砾坚土"})) {
        r.missing.push_back("未说明土类别");
    }

    const TitleLimits limits = title_limits(title);
    const auto& depth_limit = limits.depth_m;
    if (conditions.depth_m && depth_limit) {
        const double depth = *conditions.depth_m;
        const double limit = *depth_limit;
        if (depth <= limit) {
            // The bonus favours the tightest class that still covers the depth. For 2.5m, a ≤3m
            // class scores 26 + 7 = 33 and a ≤6m class 26 + 1 = 27; from a distance of 4m on, the
            // bonus is zero.
            r.score += 26 + std::max(0.0, 8 - 2 * (limit - depth));
            r.reasons.push_back("深度 " + fmt_g(depth) + "m 落在≤" + fmt_g(limit) + "m分档");
        } else {
            r.score -= 55;
            r.conflicts.push_back("深度 " + fmt_g(depth) + "m 超过子目≤" + fmt_g(limit) + "m分档");
        }
    } else if (!conditions.depth_m && depth_limit) {
        r.missing.push_back("未说明开挖深度");
    }

    if (const auto& method = conditions.method) {
        // Matches are tested before contradictions, so a title that mentions both manual and
        // machine work scores as a hit for either query.
        if (*method == "人工" && contains(title, "人工")) {
            r.score += 18;
            r.reasons.push_back("施工方法命中“人工”");
        } else if (*method == "机械" && holds_machine_word(title)) {
            r.score += 18;
            r.reasons.push_back("施工方法命中“机械”");
        } else if (*method == "人工" && holds_machine_word(title)) {
            r.score -= 30;
            r.conflicts.push_back("子目为机械施工，用户指定人工");
        } else if (*method == "机械" && contains(title, "人工")) {
            r.score -= 30;
            r.conflicts.push_back("子目为人工施工，用户指定机械");
        }
    }

    const auto& distance_limit = limits.distance_m;
    if (conditions.distance_m) {
        const double distance = *conditions.distance_m;
        if (distance_limit) {
            const double limit = *distance_limit;
            // Tested before the limit, because an extra-haul item is combined with a base item and
            // so is not rejected for a distance beyond its own class.
            if (contains(title, "每增运")) {
                r.score += 14;
                r.reasons.push_back("命中增运组合项，需与基础运距子目组合");
            } else if (distance <= limit) {
                // Any class that covers the distance scores the same; unlike depth, there is no
                // bonus for a tight fit.
                r.score += 24;
                r.reasons.push_back("运距 " + fmt_g(distance) + "m 在≤" + fmt_g(limit) + "m范围内");
            } else {
                r.score -= 46;
                r.conflicts.push_back("运距 " + fmt_g(distance) + "m 超过子目≤" + fmt_g(limit) + "m范围");
            }
        } else if (contains(title, "挖") || (conditions.object_type && contains(title, *conditions.object_type))) {
            // An excavation title without a haul class still gets a few points, with a note that
            // the haul needs its own item.
            r.score += 4;
            r.missing.push_back("运距 " + fmt_g(distance) + "m 需另行组合运输/增运子目");
        }
    } else if (distance_limit) {
        r.missing.push_back("未说明运输距离");
    }

    if (conditions.thickness_mm) {
        const double thickness = *conditions.thickness_mm;
        if (const auto limit = limit_mm(title, LimitKind::THICKNESS)) {
            const double gap = std::fabs(*limit - thickness);
            // The small tolerance absorbs rounding from the conversion through metres.
            if (gap <= 0.01) {
                r.score += 24;
                r.reasons.push_back("厚度 " + fmt_g(thickness) + "mm 命中");
            } else if (contains(title, "每增减")) {
                r.score += 12;
                r.reasons.push_back("厚度为增减调整项，需与基础厚度子目组合");
            } else {
                // A different thickness lowers the gain but is not a conflict: 180 against 200
                // gives 14 - 4 = 10, and from a gap of 70mm on nothing is added.
                r.score += std::max(0.0, 14 - gap / 5);
                r.reasons.push_back("输入厚度 " + fmt_g(thickness) + "mm 接近定额 " + fmt_g(*limit) +
                                    "mm分档，需核对相邻厚度档");
            }
        } else if (contains(title, "厚度")) {
            r.missing.push_back("需确认定额基础厚度分档");
        }
    }

    if (const auto& ratio = conditions.mortar_ratio) {
        // A title without the ratio loses nothing; only a match changes the score.
        if (holds_ratio(text, *ratio)) {
            r.score += 16;
            r.reasons.push_back("砂浆配合比命中“" + *ratio + "”");
        }
    }

    const auto& diameter_limit = limits.diameter_mm;
    if (conditions.diameter_mm) {
        const double diameter = *conditions.diameter_mm;
        // A known diameter against a title without a class costs a little and asks for a check, so
        // such a candidate ranks below one whose class fits.
        if (!diameter_limit) {
            r.score -= 12;
            r.missing.push_back("子目未标直径分档，需核对 DN" + fmt_g(diameter) + " 适用规格");
        } else if (*diameter_limit >= diameter) {
            const double gap = *diameter_limit - diameter;
            // The nearest class above wins: diameter 22 against ≤25 gives 18 + 10.5 = 28.5, an
            // exact match gives 30, and the bonus ends at a gap of 24mm.
            r.score += 18 + std::max(0.0, 12 - gap / 2);
            r.reasons.push_back("直径 " + fmt_g(diameter) + "mm 在≤" + fmt_g(*diameter_limit) + "mm范围内" +
                                (gap == 0 ? "，精确命中分档" : ""));
        } else {
            r.score -= 32;
            r.conflicts.push_back("直径 " + fmt_g(diameter) + "mm 超过子目≤" + fmt_g(*diameter_limit) + "mm范围");
        }
    } else if (diameter_limit) {
        r.missing.push_back("未说明管径或直径分档");
    }

    if (const auto& grade = conditions.strength_grade) {
        const auto grades = title_grades(title);
        // One matching grade is enough when the title names several. A title without a grade is
        // neither rewarded nor penalised.
        if (grades.count(*grade)) {
            r.score += 22;
            r.reasons.push_back("强度等级命中“" + *grade + "”");
        } else if (!grades.empty()) {
            r.score -= 24;
            r.conflicts.push_back("强度等级为" +
                                  core::join(std::vector<std::string>(grades.begin(), grades.end()), ",") + "，与" +
                                  *grade + "不一致");
        }
    }

    if (conditions.cement_content_percent) {
        static const Regex re(R"(水泥含量(\d+(?:\.\d+)?)%)");
        if (auto m = re.search(text)) {
            if (auto base = number(m->view(1))) {
                const double content = *conditions.cement_content_percent;
                if (std::fabs(*base - content) <= 0.01) {
                    r.score += 18;
                    r.reasons.push_back("水泥含量 " + fmt_g(content) + "% 命中");
                } else {
                    // A different cement content is noted as a reason without points, since the
                    // text asks for a conversion and does not rule the item out.
                    r.reasons.push_back("输入水泥含量" + fmt_g(content) + "%与定额基准" + fmt_g(*base) +
                                        "%不同，需换算复核");
                }
            }
        }
    }

    r.missing = core::dedupe(r.missing);
    r.conflicts = core::dedupe(r.conflicts);
    return r;
}

}  // namespace yh::catalogue
