/*
 * Decides which role a quota plays for a work item, and reads units, printed sizes and attributes
 * to work out conversion factors. Role lookup is layered: quota_role judges the title alone,
 * quota_role_for_item puts the item's special cases in front of it, and quota_role_for_link starts
 * from the role stated on the link and corrects it. The factor functions combine unit_measure,
 * title_measurement_mm and thickness_mm, and return no factor as soon as one needed value is
 * absent. The inputs are not modified, and the order of the pattern tests carries much of the
 * meaning.
 */
#include "pipeline/quota_roles.h"

#include <algorithm>
#include <array>
#include <set>

#include "catalogue/query_conditions.h"
#include "core/number_format.h"
#include "core/regex.h"
#include "core/text.h"

namespace yh::pipeline {

using core::Json;
using core::Regex;

// The first matching group wins, so the order is part of the result. 运距每增1km fits both the
// transport and the adjustment pattern and is transport. A title that fits no group counts as
// main.
std::string quota_role(std::string_view title) {
    static const Regex TRANSPORT(R"(每增运|增运|运距|运输|装运)");
    static const Regex ADJUSTMENT(R"(每增减|每增加|每减少|每增|增减|增加一层|增加厚度|第二层)");
    static const Regex SUPPLEMENT(R"(附加|保护层|基层处理|泵送|脚手|模板)");
    if (TRANSPORT.test(title)) return "transport";
    if (ADJUSTMENT.test(title)) return "adjustment";
    if (core::contains(title, "换算")) return "conversion";
    if (SUPPLEMENT.test(title)) return "supplement";
    return "main";
}

namespace detail {

namespace {

// mm stands before m because a regex takes the first alternative that fits; with m first, 20mm
// would be read as 20 metres.
constexpr std::string_view LENGTH_UNITS = "mm|毫米|cm|厘米|m|米";
constexpr std::string_view NUMBER = R"(\d+(?:\.\d+)?)";

std::string base_text(const WorkItem& item) { return catalogue::normalize_trade_description(item.search_text()); }

// Millimetres per unit of a length unit word (case already folded by the caller or not).
double millimetres_per(std::string_view unit_word) {
    const std::string unit = core::to_lower(unit_word);
    if (unit == "cm" || unit == "厘米") return 10.0;
    if (unit == "m" || unit == "米") return 1000.0;
    // A word that is neither centimetre nor metre counts as millimetres.
    return 1.0;
}

std::optional<double> read_number(std::string_view text) { return core::parse_real(text); }

// With duplicate keys the first attribute wins. The pointer leads into the item and must not
// outlive it.
const TypedAttribute* first_attribute(const WorkItem& item, std::string_view key) {
    for (const auto& attribute : item.attributes) {
        if (attribute.key == key) return &attribute;
    }
    return nullptr;
}

}  // namespace

bool is_water_stabilized_base(const WorkItem& item) {
    static const Regex BASE_MATERIAL(R"(水泥稳定(?:碎石|碎砾石|碎\(砾\)石))");
    const std::string text = base_text(item);
    // Both the material and the word 基层 are required; the material alone does not make the item a
    // base course.
    return BASE_MATERIAL.test(text) && core::contains(text, "基层");
}

// A construction word vetoes the match, so an item that paves as well as hauls is not treated as
// pure transport. 水泥稳定碎石基层运输 satisfies this test and is_water_stabilized_base alike, which is why
// quota_role_for_item asks this one first.
bool is_water_stabilized_transport(const WorkItem& item) {
    static const Regex BASE(R"(水(?:泥)?稳(?:定)?(?:碎石)?基层)");
    static const Regex TRANSPORT(R"(材料?运输|运输量|运距)");
    static const Regex CONSTRUCTION(R"(摊铺|铺筑|压实|基层施工)");
    const std::string text = base_text(item);
    return BASE.test(text) && TRANSPORT.test(text) && !CONSTRUCTION.test(text);
}

namespace {

// A scaffold or formwork item is its own main work: its object is the
// measure, or it names the measure as its work (有梁板模板), not as a part
// of the work it comes with (含模板).
bool own_measure(std::string_view title, const WorkItem& item) {
    static const Regex NAMED_FORMWORK(R"((?<!含|带|及|和|包括|包含)模板)");
    static const Regex NAMED_SCAFFOLD(R"((?<!含|带|及|和|包括|包含)脚手架)");
    // Spaces are removed so that the look-behind still sees the 含 in "含 模板".
    const std::string span = core::remove_spaces(item.source_span);
    // The title must be of the same kind as the item's measure: a scaffold item does not claim a
    // formwork quota as its own work.
    return ((item.object == "脚手架" || NAMED_SCAFFOLD.test(span)) && core::contains(title, "脚手")) ||
           ((item.object == "模板" || NAMED_FORMWORK.test(span)) && core::contains(title, "模板"));
}

}  // namespace

std::string quota_role_for_item(std::string_view title, const WorkItem& item) {
    // When hauling is the work itself, the haul quota is the main line and extra distance adjusts
    // it. Extra distance is tested first because 运输每增运1km fits both patterns. A title that fits
    // neither falls through to the rules below.
    if (is_water_stabilized_transport(item)) {
        static const Regex EXTRA_DISTANCE(R"(每增运|增运|每增\s*1\s*km)", Regex::CASELESS);
        static const Regex HAUL(R"(运输|运料)");
        if (EXTRA_DISTANCE.test(title)) return "adjustment";
        if (HAUL.test(title)) return "main";
    }
    // Base course titles are split into workflow stages, with the narrower test before the wider
    // one: 摊铺厚度每增减1cm is paving_adjustment and would end as plain paving if the two lines were
    // swapped. Titles without a stage word go on to the general rules.
    if (is_water_stabilized_base(item)) {
        static const Regex TRANSPORT_EXTRA(R"(运输.*(?:每增|增运)|(?:每增|增运).*运输)");
        static const Regex INCREMENT(R"(每增减|每增加|每减少|每增|增减)");
        if (TRANSPORT_EXTRA.test(title)) return "transport_adjustment";
        if (core::contains(title, "运输")) return "transport";
        if (core::contains(title, "摊铺") && INCREMENT.test(title)) return "paving_adjustment";
        if (core::contains(title, "摊铺")) return "paving";
        if (core::contains(title, "养生")) return "curing";
    }
    std::string role = quota_role(title);
    if (role == "supplement" && own_measure(title, item)) role = "main";
    return role;
}

namespace {

// A link priced only "when the design has" some fitting (设计有电子锁时): an
// accessory of the item, unless the item is that very fitting.
bool conditional_accessory(const Json& link, const WorkItem& item) {
    // The capture ends at the first 时 and cannot cross punctuation, so 设计有电子锁时 yields 电子锁. The
    // link is an accessory unless the item's text contains that word.
    static const Regex CONDITIONAL(R"(设计有([^，,；;。]+?)时)");
    const std::string condition = core::get_text(link, "condition_text");
    const auto m = CONDITIONAL.search(condition);
    return m && !core::contains(item.search_text(), m->str(1));
}

}  // namespace

std::string quota_role_for_link(const Json& link, const WorkItem& item) {
    const std::string role = core::get_text(link, "role");
    std::string resolved;
    if (is_valid_quota_role(role)) {
        // An alternative competes for the main line's place, so it is grouped with the main links.
        resolved = role == "alternative" ? "main" : role;
        // A relation may call any line of a member's bill its main one; a
        // formwork, scaffold or transport line still is not the member's.
        const std::string title = core::get_text(link, "title");
        if (resolved == "main") {
            const std::string by_title = quota_role_for_item(title, item);
            // Only these two title roles overrule a stated main role. A title that reads as an
            // adjustment or a stage leaves the link main.
            if (by_title == "supplement" || by_title == "transport") resolved = by_title;
        } else if (resolved == "supplement" && own_measure(title, item)) {
            resolved = "main";
        }
    } else if (core::get_text(link, "code") == "2-1-52" && is_water_stabilized_base(item)) {
        // For this code on a base course item the role is fixed without reading the title, but
        // only when the link states no valid role of its own.
        resolved = "curing";
    } else {
        resolved = quota_role_for_item(core::get_text(link, "title"), item);
    }
    // This comes last because each branch above can yield main.
    if (resolved == "main" && conditional_accessory(link, item)) resolved = "supplement";
    return resolved;
}

// ---- units -----------------------------------------------------------------------

std::pair<std::string, double> unit_measure(const Json& unit) {
    static const Regex SCALED(R"(^([\d.]*)(.*)$)", Regex::DOTALL);
    static const Regex COUNT(R"(^(?:个|套|台|组|樘|株|根|丛|盆)(?:\([^()]*\))?$)");
    // Case, square and cubic signs and spaces are unified first, so the comparisons below need one
    // spelling per unit. "100㎡" becomes "100m2" and gives area with scale 100; the 2 stays in the
    // unit because only the leading digits are taken as scale.
    std::string text = core::to_lower(core::strip(core::as_text(unit)));
    text = core::replace_all(text, "㎡", "m2");
    text = core::replace_all(text, "m²", "m2");
    text = core::replace_all(text, "m³", "m3");
    text = core::remove_spaces(text);

    double scale = 1.0;
    std::string base = text;
    if (auto m = SCALED.match(text)) {
        const std::string run = m->str(1);
        base = m->str(2);
        // A run that is no number (two points) keeps the scale 1.
        if (!run.empty()) scale = read_number(run).value_or(1.0);
    }

    // The wiring books count conductors by the metre of single wire (100m单线).
    static const std::array<std::pair<std::string_view, std::string_view>, 13> DIMENSIONS = {{
        {"m2", "area"},
        {"平方米", "area"},
        {"m3", "volume"},
        {"立方米", "volume"},
        {"m", "length"},
        {"米", "length"},
        {"m单线", "length"},
        {"米单线", "length"},
        {"t", "mass"},
        {"吨", "mass"},
        {"kg", "mass"},
        {"千克", "mass"},
        {"项", "lump_sum"},
    }};
    for (const auto& [word, dimension] : DIMENSIONS) {
        if (base == word) return {std::string(dimension), scale};
    }
    if (COUNT.test(base)) return {"count", scale};
    // An unknown unit is its own dimension with its scale kept. Two equal unknown units therefore
    // still compare equal, and neither passes for an area or a volume.
    return {base, scale};
}

std::string unit_dimension(const Json& unit) { return unit_measure(unit).first; }

bool requires_thickness_conversion(const Json& bill_unit, const Json& quota_unit) {
    const std::set<std::string> dimensions = {unit_dimension(bill_unit), unit_dimension(quota_unit)};
    // The set makes the test independent of which side is which; two areas collapse into one
    // element and fail it.
    return dimensions == std::set<std::string>{"area", "volume"};
}

// ---- measurements in titles ---------------------------------------------------------

std::optional<double> title_measurement_mm(std::string_view title, std::string_view label_pattern) {
    // The group keeps an alternation such as 厚度|厚 together when more pattern is appended, and
    // being non-capturing it leaves the group numbers unchanged.
    const std::string label = "(?:" + std::string(label_pattern) + ")";
    const std::string units = "(" + std::string(LENGTH_UNITS) + ")";
    const std::string number = "(" + std::string(NUMBER) + ")";

    // 20+10mm or (14+6)mm: a two-layer thickness written as a sum.
    const auto sum = core::cached_regex(label + R"(?\D*)" + number + R"(\s*\+\s*)" + number + R"(\s*[)）]?\s*)" + units,
                                        Regex::CASELESS);
    // The label is optional in this pattern, and the sum is tried before the labelled single
    // value: 厚度(14+6)mm gives 20, where the single reading would stop at 14.
    if (auto m = sum->search(title)) {
        const auto a = read_number(m->str(1));
        const auto b = read_number(m->str(2));
        if (a && b) return (*a + *b) * millimetres_per(m->str(3));
    }

    const auto label_re = core::cached_regex(label, Regex::CASELESS);
    const auto found = label_re->search(title);
    if (!found) return std::nullopt;
    // Matched right behind the label, so the number must follow within 24 non-digit characters; a
    // figure further away is not taken as the label's value.
    static const Regex AFTER_LABEL(R"(\D{0,24}(\d+(?:\.\d+)?))");
    const auto number_match = AFTER_LABEL.match(title, found->end());
    if (!number_match) return std::nullopt;
    const auto value = read_number(number_match->str(1));
    if (!value) return std::nullopt;

    static const Regex UNIT_AFTER(R"(^\s*(mm|毫米|cm|厘米|m|米))", Regex::CASELESS);
    static const Regex UNIT_ANY(R"(mm|毫米|cm|厘米|m|米)", Regex::CASELESS);
    const std::size_t number_start = number_match->cp_start(1);
    const std::size_t number_end = number_match->cp_end(1);
    const std::string after =
        core::slice(title, static_cast<long long>(number_end), static_cast<long long>(number_end + 8));
    std::string unit;
    // A unit directly behind the number takes precedence over one printed before it.
    if (auto m = UNIT_AFTER.search(after)) {
        unit = m->str(1);
    } else {
        const long long window_start = std::max<long long>(0, static_cast<long long>(number_start) - 24);
        const std::string before = core::slice(title, window_start, static_cast<long long>(number_start));
        const auto units_before = UNIT_ANY.finditer(before);
        if (units_before.empty()) return std::nullopt;
        // For titles that print the unit ahead of the number, the last unit before it is the
        // nearest: 厚度(cm)3 gives 30. With no unit on either side there is no measurement, as the
        // scale would be unknown.
        unit = units_before.back().str();
    }
    return *value * millimetres_per(unit);
}

std::optional<double> title_numeric_value(std::string_view title, std::string_view label_pattern) {
    const std::string label = "(?:" + std::string(label_pattern) + ")";
    // Tried first so that digits inside the brackets are skipped: 厚度(2层)30 gives 30, while the
    // plain pattern would give 2. No unit is applied to the result.
    const auto bracketed = core::cached_regex(label + R"([^)）]*[)）]\s*(\d+(?:\.\d+)?))", Regex::CASELESS);
    if (auto m = bracketed->search(title)) return read_number(m->str(1));
    const auto plain = core::cached_regex(label + R"(\D{0,24}(\d+(?:\.\d+)?))", Regex::CASELESS);
    if (auto m = plain->search(title)) return read_number(m->str(1));
    return std::nullopt;
}

std::string quota_chapter(const Json& quota, std::string_view record_key) {
    const std::vector<std::string> id = core::split(core::get_text(quota, record_key), ":");
    std::vector<std::string> code = core::split(core::get_text(quota, "code"), "-");
    // The chapter is the second part of the record id plus the code without its last number: an id
    // "quota:B1:77" with code "2-1-52" gives "B1:2-1". An id of under three parts or a code
    // without a dash gives empty text.
    if (id.size() < 3 || code.size() < 2 || code.front().empty()) return {};
    code.pop_back();
    return id[1] + ":" + core::join(code, "-");
}

// ---- thickness ------------------------------------------------------------------------

std::optional<double> thickness_mm(const WorkItem& item) {
    // The value is taken as millimetres and the attribute's unit is not consulted, unlike in
    // result_thickness_mm.
    const TypedAttribute* attribute = first_attribute(item, "thickness");
    if (!attribute) return std::nullopt;
    const auto value = core::to_opt_real(attribute->value);
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    if (!value || !(*value > 0)) return std::nullopt;
    return value;
}

std::optional<double> result_thickness_mm(const Json& result, std::string_view work_item_id) {
    for (const auto& work_item : core::get_list(result, "work_items")) {
        // The first item with this id and its first thickness attribute settle the answer; if that
        // value is unusable the result is empty, and no later one is tried.
        if (!work_item.is_object() || core::get_text(work_item, "id") != work_item_id) continue;
        for (const auto& attribute : core::get_list(work_item, "attributes")) {
            if (!attribute.is_object() || core::get_text(attribute, "key") != "thickness") continue;
            const auto value = core::to_opt_real(core::get(attribute, "value"));
            if (!value) return std::nullopt;
            // A missing unit means millimetres, so 2 with "cm" gives 20 and a bare 20 stays 20.
            const std::string unit = core::to_lower(core::get_text_truthy(attribute, "unit", "mm"));
            const double millimetres = *value * millimetres_per(unit);
            if (!(millimetres > 0)) return std::nullopt;
            return millimetres;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<double> thickness_adjustment_factor(const WorkItem& item, const Json& main_quota,
                                                  const Json& adjustment_quota) {
    const auto thickness = thickness_mm(item);
    if (!thickness || !core::truthy(main_quota)) return std::nullopt;
    const auto base = title_measurement_mm(core::get_text(main_quota, "title"), "厚度|厚");
    const auto increment =
        title_measurement_mm(core::get_text(adjustment_quota, "title"), "每增减|每增加|每减少|每增|增减");
    if (!base || !increment || !(*increment > 0)) return std::nullopt;
    // Counts the increments between the printed and the designed thickness. With a 20 mm main
    // quota and steps of 5 mm, 30 mm gives 2 and 15 mm gives -1; a negative factor stands for a
    // reduction.
    return core::round_half_even((*thickness - *base) / *increment, 6);
}

std::optional<double> thickness_conversion_factor(const Json& bill_unit, const Json& quota_unit, const WorkItem& item) {
    const auto thickness = thickness_mm(item);
    if (!thickness) return std::nullopt;
    const auto [bill_dimension, bill_scale] = unit_measure(bill_unit);
    const auto [quota_dimension, quota_scale] = unit_measure(quota_unit);
    // A zero scale would divide by zero; such a unit carries no factor.
    if (quota_scale == 0.0) return std::nullopt;
    const double metres = *thickness / 1000.0;
    if (bill_dimension == "volume" && quota_dimension == "area") {
        if (bill_scale == 0.0) return std::nullopt;
        // The volume is divided by the thickness to get the area: 1 m3 at 200 mm is 5 m2, which
        // for a quota per 100 m2 gives 0.05.
        return core::round_half_even(bill_scale / metres / quota_scale, 6);
    }
    if (bill_dimension == "area" && quota_dimension == "volume") {
        // The reverse case multiplies: 1 m2 at 200 mm is 0.2 m3, which for a quota per 10 m3 gives
        // 0.02.
        return core::round_half_even(bill_scale * metres / quota_scale, 6);
    }
    // Equal dimensions end here too, since thickness plays no part between them.
    return std::nullopt;
}

// ---- attribute readers -------------------------------------------------------------------

Json attribute_values(const WorkItem& item) {
    Json out = Json::object();
    // With duplicate keys the last value stays, whereas first_attribute returns the first.
    for (const auto& attribute : item.attributes) out[attribute.key] = attribute.value;
    return out;
}

std::string formatted_attribute(const WorkItem& item, std::string_view key) {
    const TypedAttribute* attribute = first_attribute(item, key);
    if (!attribute) return {};
    const Json& value = attribute->value;
    if (key == "layers") {
        return (value.is_number() ? core::fmt_g(core::to_real(value)) : core::as_text(value)) + "层";
    }
    if (key == "strength_grade") {
        // An empty value falls back to the source words, and upper case makes c30 and C30 read
        // alike.
        return core::to_upper(core::truthy(value) ? core::as_text(value) : attribute->source);
    }
    if (key == "depth" || key == "diameter" || key == "distance" || key == "thickness") {
        const std::string number = value.is_number() ? core::fmt_g(core::to_real(value)) : core::as_text(value);
        return number + attribute->unit.value_or("");
    }
    // Other keys show the words of the description first and the stored value only when no source
    // text was kept.
    return core::strip(!attribute->source.empty() ? attribute->source : core::as_text(value));
}

std::vector<std::string> method_values(const WorkItem& item) {
    static const std::array<std::pair<std::string_view, std::string_view>, 6> LABELS = {{
        {"manual", "人工"},
        {"mechanical", "机械"},
        {"pump", "泵送"},
        {"cast_in_place", "现浇"},
        {"hot_melt", "热熔法"},
        {"self_adhesive", "自粘法"},
    }};
    static const std::array<std::string_view, 5> KEYS = {"pump", "method", "hot_melt", "cast_in_place",
                                                         "self_adhesive"};
    auto label_of = [](std::string_view word) -> std::string {
        for (const auto& [name, label] : LABELS) {
            if (name == word) return std::string(label);
        }
        return {};
    };
    std::vector<std::string> labels;
    for (const auto& attribute : item.attributes) {
        if (std::find(KEYS.begin(), KEYS.end(), attribute.key) == KEYS.end()) continue;
        // The value is looked up before the key: method with value "manual" gives 人工, while pump
        // with a value that is no known word takes its label from the key, 泵送. If neither is
        // known, the attribute's own text is used.
        std::string label = label_of(core::as_text(attribute.value));
        if (label.empty()) label = label_of(attribute.key);
        if (label.empty()) {
            label = core::strip(!attribute.source.empty() ? attribute.source : core::as_text(attribute.value));
        }
        if (!label.empty()) labels.push_back(label);
    }
    // Two attributes can lead to one label, such as method with value "pump" beside the key pump;
    // it is listed once.
    return core::dedupe(labels);
}

}  // namespace detail

}  // namespace yh::pipeline
