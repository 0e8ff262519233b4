#include "catalogue/semantic_normalization.h"

#include <optional>

#include "core/number_format.h"
#include "core/regex.h"
#include "core/text.h"

namespace yh::catalogue {

namespace {

using core::Regex;

// ---- concept table -------------------------------------------------------------

const char* const MUNICIPAL_BOOK =
    R"(衡岚2025\市政4本11册\衡岚省市政工程消耗量定额 第一册 通用工程 第二册 道路工程 第三册 桥涵工程 第四册 隧道工程.pdf)";
const char* const INSTALLATION_BOOK = R"(衡岚2025\安装12册\衡岚省安装工程消耗量定额 第四册 电气设备安装工程.pdf)";
const char* const LANDSCAPE_BOOK = R"(衡岚2025\衡岚省园林绿化工程消耗量定额.pdf)";
const char* const MUNICIPAL_STANDARD = R"(清单\GBT50857-2024市政工程工程量计算标准（可检索版）.pdf)";

struct ConceptRule {
    const char* field;
    const char* canonical;
    std::vector<std::string> aliases;   // tried in this order
    std::vector<std::string> required;  // one of them must occur (none: no requirement)
    std::vector<std::string> excludes;  // none of them may occur
    const char* evidence;
    const char* source_path;
    std::vector<int> source_pages;
};

// Tried in this order; the first rule that matches a field gives its concept.
const std::vector<ConceptRule>& concept_rules() {
    // clang-format off
    static const std::vector<ConceptRule> rules = {
        {"action", "铺装", {"镶铺", "铺设", "铺贴", "铺装", "铺"}, {"人行道", "人行步道", "步道", "步行道", "步砖", "方砖", "异型砖", "花岗"}, {}, "衡岚省市政工程消耗量定额（2025）道路工程，人行道章节工作内容使用安砌/铺装语义", MUNICIPAL_BOOK, {211, 214}},
        {"object", "人行道", {"人行道路面", "人行步道", "人行道", "步行道", "步道"}, {}, {}, "GB/T 50857-2024 市政工程工程量计算标准列有人行道块料铺设", MUNICIPAL_STANDARD, {20}},
        {"material", "花岗岩板", {"天然花岗岩板", "天然石材板", "花岗石板", "花岗岩板", "花岗石", "花岗岩"}, {}, {}, "衡岚省市政工程消耗量定额原书使用花岗岩/石材路面表述", MUNICIPAL_BOOK, {206}},
        {"material", "透水砖", {"透水步砖", "透水方砖", "彩色透水砖", "透水砖"}, {}, {}, "衡岚省园林绿化工程消耗量定额（2025）列预制混凝土砖路面彩色透水砖", LANDSCAPE_BOOK, {90}},
        {"action", "敷设", {"埋地敷设", "直埋", "地埋铺设", "埋地铺", "下地走", "地埋", "埋地"}, {"电缆", "YJV", "KVV"}, {}, "衡岚省安装工程消耗量定额（2025）电缆章节按埋地敷设分类", INSTALLATION_BOOK, {179, 208}},
        {"object", "电力电缆", {"铜芯电力电缆", "电力电缆", "YJV"}, {}, {}, "衡岚省安装工程消耗量定额（2025）电力电缆埋地敷设子目", INSTALLATION_BOOK, {179}},
        {"object", "控制电缆", {"控制电缆", "KVV"}, {}, {}, "衡岚省安装工程消耗量定额（2025）控制电缆埋地敷设子目", INSTALLATION_BOOK, {208}},
        {"action", "安装", {"吸顶安装", "贴顶", "顶上装", "安装", "装"}, {"吸顶灯", "贴顶灯", "吸顶", "球灯"}, {}, "衡岚省安装工程消耗量定额（2025）照明器具吸顶灯安装子目", INSTALLATION_BOOK, {339}},
        {"object", "吸顶灯", {"半圆球吸顶灯", "圆球吸顶灯", "吸顶灯", "贴顶灯", "圆球灯", "半球吸顶灯"}, {}, {}, "衡岚省安装工程消耗量定额（2025）圆球及半圆球吸顶灯子目", INSTALLATION_BOOK, {339}},
        {"object", "道路基层", {"道路水泥稳定级配碎石基层", "水泥稳定碎石基层", "水稳碎石基层", "水稳基层", "水稳层", "路底下"}, {}, {}, "衡岚省市政工程消耗量定额（2025）水泥稳定碎石基层子目", MUNICIPAL_BOOK, {183}},
        {"material", "水泥稳定碎石", {"水泥稳定级配碎石", "水泥稳定碎石", "水稳碎石", "水稳"}, {}, {}, "衡岚省市政工程消耗量定额（2025）使用水泥稳定碎石名称", MUNICIPAL_BOOK, {183}},
        {"object", "道路面层", {"透水沥青混凝土路面", "透水沥青面层", "透水沥青路面", "透水沥青砼面层", "OCFG-13面层", "OCFG13透沥面层", "透沥面层", "路上铺"}, {}, {}, "衡岚省市政工程消耗量定额（2025）透水沥青混凝土路面子目", MUNICIPAL_BOOK, {202}},
        {"material", "透水沥青混凝土", {"开级配透水沥青混合料", "会透水的沥青料", "透水沥青混凝土", "透水沥青砼", "透水沥青", "OCFG-13", "OCFG13", "透沥"}, {}, {}, "衡岚省市政工程消耗量定额（2025）列OCFG-13透水沥青混凝土", MUNICIPAL_BOOK, {202}},
        {"material", "混凝土铺路砖", {"混凝土彩色步砖", "混凝土彩色方砖", "彩色步砖", "彩色方砖", "步道砖", "异型砖", "异形砖"}, {}, {}, "衡岚省市政工程消耗量定额（2025）人行道章节列彩色步砖、方砖及异型砖", MUNICIPAL_BOOK, {211, 212}},
        {"object", "雨水口", {"单箅雨水口", "双箅雨水口", "单箅口", "双箅口", "收水口", "雨水口", "雨口"}, {}, {}, "衡岚省市政工程消耗量定额（2025）列单箅、双箅雨水口升高及加固", MUNICIPAL_BOOK, {217, 218}},
        {"object", "排水篦子", {"不锈钢排水篦子", "排水篦子", "雨水篦子", "排水篦板", "雨水篦板", "篦子", "篦板"}, {}, {}, "GB/T 50857-2024 雨水口清单工作内容明确包含雨水篦子安装", MUNICIPAL_STANDARD, {20}},
        {"action", "栽植", {"栽植", "种植", "栽", "种"}, {"乔木", "灌木", "树", "灌木球", "栽乔", "栽灌"}, {"移栽", "移植", "移乔"}, "衡岚省园林绿化工程消耗量定额（2025）苗木栽植章节", LANDSCAPE_BOOK, {34, 38}},
        {"action", "移栽", {"移栽", "移植", "移乔"}, {"乔木", "树", "移乔"}, {}, "衡岚省园林绿化工程消耗量定额（2025）移植由起挖与栽植记录覆盖", LANDSCAPE_BOOK, {32, 34}},
        {"object", "乔木", {"乔木", "栽乔", "移乔", "树"}, {}, {}, "衡岚省园林绿化工程消耗量定额（2025）乔木分类", LANDSCAPE_BOOK, {32, 34}},
        {"object", "灌木", {"灌木球", "栽灌", "灌木"}, {}, {}, "衡岚省园林绿化工程消耗量定额（2025）灌木分类", LANDSCAPE_BOOK, {37, 38}},
    };
    // clang-format on
    return rules;
}

struct ConceptMatches {
    std::string action;
    std::string object;
    std::string material;
    std::vector<ConceptEvidence> evidence;

    std::string& slot(std::string_view field) {
        if (field == "action") return action;
        if (field == "object") return object;
        return material;
    }
};

// Concepts of a normalised text, compared in lower case with white space removed.
ConceptMatches concept_matches(std::string_view normalized) {
    const std::string compact = core::to_lower(core::remove_spaces(normalized));
    auto occurs = [&](const std::string& word) { return core::contains(compact, core::to_lower(word)); };
    auto any_occurs = [&](const std::vector<std::string>& words) {
        for (const auto& w : words) {
            if (occurs(w)) return true;
        }
        return false;
    };
    ConceptMatches out;
    for (const auto& rule : concept_rules()) {
        if (!rule.required.empty() && !any_occurs(rule.required)) continue;
        if (!rule.excludes.empty() && any_occurs(rule.excludes)) continue;
        const std::string* alias = nullptr;
        for (const auto& a : rule.aliases) {
            if (occurs(a)) {
                alias = &a;
                break;
            }
        }
        std::string& slot = out.slot(rule.field);
        if (!alias || !slot.empty()) continue;
        slot = rule.canonical;
        out.evidence.push_back(
            {rule.field, *alias, rule.canonical, rule.evidence, rule.source_path, rule.source_pages});
    }
    return out;
}

// ---- dimensions ------------------------------------------------------------------

// Pattern pieces: N a number, U an optional length unit (any case), AREA a
// cross-section unit, NEAR the start of "followed within eight characters
// other than separators by" (close it with the words and "))").
constexpr std::string_view N = R"((\d+(?:\.\d+)?))";
constexpr std::string_view U = R"(((?i:mm|cm|m|毫米|厘米|米))?)";
constexpr std::string_view UNIT = R"(((?i:mm|cm|m|毫米|厘米|米)))";
constexpr std::string_view AREA = R"((?i:mm2|mm²|平方毫米|平方))";
constexpr std::string_view NEAR = R"((?=[^，,；;。]{0,8}(?:)";

std::string pattern(std::initializer_list<std::string_view> pieces) {
    std::string p;
    for (auto piece : pieces) p += piece;
    return p;
}

// A length in millimetres; no unit means millimetres.
double to_mm(double value, std::string_view unit) {
    const std::string u = core::casefold(unit);
    if (u == "公分" || u == "厘米" || u == "cm") return value * 10;
    if (u == "米" || u == "m") return value * 1000;
    return value;
}

std::optional<double> number(std::string_view digits) { return core::parse_real(digits); }

void put(DimensionMap& dims, const std::string& name, double value, const std::string& source,
         const std::string& unit = "mm") {
    dims.emplace_back(name, DimensionValue{value, source, unit});
}

// Number in group `g`, its optional length unit in group `g + 1`.
bool put_length(DimensionMap& dims, const std::string& name, const core::Match& m, int g = 1) {
    auto value = number(m.view(g));
    if (!value) return false;
    put(dims, name, to_mm(*value, m.view(g + 1)), m.str());
    return true;
}

// Sizes joined by "×": each value without its own unit takes the last unit given.
bool put_sizes(DimensionMap& dims, const core::Match& m, const std::vector<std::string>& names) {
    std::vector<double> values;
    std::string fallback = "mm";
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto value = number(m.view(static_cast<int>(2 * i + 1)));
        if (!value) return false;
        values.push_back(*value);
        if (m.matched(static_cast<int>(2 * i + 2))) fallback = m.str(static_cast<int>(2 * i + 2));
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        const int unit_group = static_cast<int>(2 * i + 2);
        const std::string unit = m.matched(unit_group) ? m.str(unit_group) : fallback;
        put(dims, names[i], to_mm(values[i], unit), m.str());
    }
    return true;
}

// The first pattern of the list that matches and reads.
template <typename Fn>
bool first_of(std::string_view text, std::initializer_list<const Regex*> patterns, Fn&& take) {
    for (const Regex* re : patterns) {
        if (auto m = re->search(text)) {
            if (take(*m)) return true;
        }
    }
    return false;
}

}  // namespace

Json DimensionValue::to_dict() const {
    Json d = Json::object();
    d["value_mm"] = value_mm;
    d["source"] = source;
    d["unit"] = unit;
    return d;
}

const DimensionValue* find_dimension(const DimensionMap& dimensions, std::string_view name) {
    for (const auto& [key, value] : dimensions) {
        if (key == name) return &value;
    }
    return nullptr;
}

Json dimensions_to_dict(const DimensionMap& dimensions) {
    Json d = Json::object();
    for (const auto& [key, value] : dimensions) d[key] = value.to_dict();
    return d;
}

Json ConceptEvidence::to_dict() const {
    Json d = Json::object();
    d["field"] = field;
    d["matched_alias"] = matched_alias;
    d["canonical"] = canonical;
    d["evidence"] = evidence;
    d["source_path"] = source_path;
    d["source_pages"] = Json(source_pages);
    return d;
}

Json SemanticNormalization::to_dict() const {
    Json d = Json::object();
    d["original_query"] = original_query;
    d["normalized_text"] = normalized_text;
    d["canonical_query"] = canonical_query;
    d["semantic_rewrites"] = core::to_json_list(semantic_rewrites);
    d["action"] = action;
    d["object"] = object;
    d["material"] = material;
    d["dimensions"] = dimensions_to_dict(dimensions);
    Json evidence = Json::array();
    for (const auto& e : ontology_evidence) evidence.push_back(e.to_dict());
    d["ontology_evidence"] = std::move(evidence);
    return d;
}

std::string normalize_symbols_and_units(std::string_view text) {
    std::string t = core::strip(core::sanitize_utf8(text));
    static const Regex times("[＊*xX]");
    t = times.sub(t, "×");
    t = core::replace_all(t, "乘以", "×");
    t = core::replace_all(t, "乘", "×");
    // Only a free-standing unit word: in "20毫米" the number keeps its unit word.
    static const Regex mm_word(R"(\b毫米\b)");
    static const Regex cm_word(R"(\b厘米\b)");
    t = mm_word.sub(t, "mm");
    t = cm_word.sub(t, "cm");
    t = core::replace_all(t, "公分", "cm");
    static const Regex around_times(R"(\s*×\s*)");
    t = around_times.sub(t, "×");
    return core::collapse_spaces(t);
}

DimensionMap parse_dimensions(std::string_view text) {
    const std::string t = normalize_symbols_and_units(text);
    DimensionMap dims;

    static const Regex three(pattern({N, R"(\s*)", U, "×", N, R"(\s*)", U, "×", N, R"(\s*)", U}));
    if (auto m = three.search(t)) {
        if (put_sizes(dims, *m, {"length", "width", "thickness"})) return dims;
    }

    static const Regex two(pattern({N, R"(\s*)", U, "×", N, R"(\s*)", U}));
    static const Regex square(pattern({N, U, "(?:见方|方)"}));
    if (auto m = two.search(t)) {
        put_sizes(dims, *m, {"length", "width"});
    } else if (auto sq = square.search(t)) {
        put_length(dims, "length", *sq);
        put_length(dims, "width", *sq);
    }

    // A number that 宽, 长 or 高 claims is no thickness (宽8m厚20cm).
    static const Regex thick_suffix(pattern({R"((?<![\d.宽长高])(?<![宽长高]\s))", N, U, "厚"}));
    static const Regex thick_label(pattern({"(?:厚度|板厚|厚)", N, U}));
    static const Regex thick_layer(pattern({N, UNIT, NEAR, "水稳|水泥稳定|会?透水(?:的)?沥青|OCFG|面层|基层))"}));
    static const Regex thick_h(pattern({"[Hh]=?", N, U}));
    first_of(t, {&thick_suffix, &thick_label, &thick_layer, &thick_h},
             [&](const core::Match& m) { return put_length(dims, "thickness", m); });

    static const Regex diameter(
        pattern({"(?:DN|De|de|灯罩直径|土球(?:直径)?|土坨|根坨(?:直径)?|直径|口径|罩子|[Φφ]|[Dd])=?", N, U}));
    if (auto m = diameter.search(t)) put_length(dims, "diameter", *m);

    static const Regex height(pattern({"(?:升高|抬高|提高|灌丛高|苗高|高度)=?", N, U}));
    if (auto m = height.search(t)) put_length(dims, "height", *m);

    // Cable cross-sections and core counts keep the number as written.
    auto take_as_written = [&](const char* name, const char* unit) {
        return [&dims, name, unit](const core::Match& m) {
            auto value = number(m.view(1));
            if (!value) return false;
            put(dims, name, *value, m.str(), unit);
            return true;
        };
    };
    static const Regex section_cable(pattern(
        {R"((?:(?:WDZ|WDZN|NH|ZR)-?)?(?:YJV|YJY|BYJ|BVR|BV|RVV)(?:22|32)?-?(?:\d+\s*[×x]\s*)?)", N, AREA, "?"}));
    static const Regex section_label(pattern({"(?:截面|截面积|规格|YJV)", N, AREA}));
    static const Regex section_near(pattern({N, AREA, NEAR, "电力电缆|YJV))"}));
    first_of(t, {&section_cable, &section_label, &section_near}, take_as_written("cross_section", "mm2"));

    static const Regex cores_label(pattern({"(?:规格|芯数|KVV)", N, "(?i:芯|C)"}));
    static const Regex cores_near(pattern({N, "(?i:芯|C)", NEAR, "控制电缆|KVV))"}));
    first_of(t, {&cores_label, &cores_near}, take_as_written("cores", "core"));

    return dims;
}

SemanticNormalization normalize_pre_retrieval(std::string_view description) {
    SemanticNormalization s;
    s.original_query = core::strip(core::sanitize_utf8(description));
    s.normalized_text = normalize_symbols_and_units(s.original_query);
    ConceptMatches concepts = concept_matches(s.normalized_text);
    s.action = concepts.action;
    s.object = concepts.object;
    s.material = concepts.material;
    s.ontology_evidence = std::move(concepts.evidence);

    // Implied actions carry no evidence of their own.
    if (s.action.empty()) {
        if (s.object == "吸顶灯") {
            s.action = "安装";
        } else if ((s.object == "人行道" || s.object == "道路面层") && !s.material.empty()) {
            s.action = "铺装";
        }
    }
    s.dimensions = parse_dimensions(s.normalized_text);

    std::vector<std::string> parts = {s.object, s.material, s.action};
    for (const char* name : {"length", "width", "thickness", "diameter", "cross_section", "cores"}) {
        if (const DimensionValue* d = find_dimension(s.dimensions, name)) {
            parts.push_back(std::string(name) + " " + core::fmt_g(d->value_mm) + d->unit);
        }
    }
    std::vector<std::string> filled;
    for (auto& p : parts) {
        if (!p.empty()) filled.push_back(std::move(p));
    }
    s.canonical_query = filled.empty() ? s.normalized_text : core::join(filled, " ");

    std::vector<std::string> rewrites;
    if (s.object == "人行道" && !s.material.empty()) {
        rewrites.push_back("人行道 " + s.material + " 铺装");
        rewrites.push_back("人行道 块料 铺设");
    }
    if (s.object == "人行道" && s.material == "花岗岩板") {
        rewrites.insert(rewrites.end(), {"天然石材 人行道 铺装", "石材路面"});
    }
    if (s.material == "花岗岩板" && s.object.empty()) {
        rewrites.insert(rewrites.end(), {"园路面层", "硬质地面面层", "块料面层", "人行道块料铺设", "石材零星项目"});
    }
    if (s.object == "人行道" && s.material == "透水砖") {
        rewrites.insert(rewrites.end(), {"人行道 透水砖路面", "预制混凝土砖路面 透水砖", "混凝土彩色步砖 60mm 人行道"});
    }
    if (s.object == "乔木" && s.action == "移栽") {
        const DimensionValue* diameter = find_dimension(s.dimensions, "diameter");
        const std::string ball = diameter ? " 土球直径" + core::fmt_g(diameter->value_mm) + "mm" : "";
        for (const char* r : {"起挖乔木", "栽植乔木", "乔木运输"}) rewrites.push_back(r + ball);
    }
    for (const auto& r : core::dedupe(rewrites)) {
        if (!r.empty() && r != s.canonical_query) s.semantic_rewrites.push_back(r);
    }
    return s;
}

}  // namespace yh::catalogue
