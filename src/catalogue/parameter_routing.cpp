/*
 * Compares the parameter conditions of each link with a work item's attributes and source text,
 * and copies the link into the allowed or the excluded list. link_conditions brings both ways a
 * link can carry conditions into one list form; the router then checks that list field by field
 * and gathers conflicts and missing fields. One conflict excludes the link, while a missing field
 * leaves it allowed and is reported. The input links stay unchanged, because the results are
 * written into copies.
 */
#include "catalogue/parameter_routing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "core/number_format.h"
#include "core/regex.h"
#include "core/text.h"

namespace yh::catalogue {

namespace {

// Fields decided by looking for the condition's value as a substring of the source text, not by
// comparing an attribute.
constexpr std::array<std::string_view, 8> TEXT_BRANCH_FIELDS = {"root_type",      "grate_type",      "paver_type",
                                                                "text_token",     "height_band",     "bedding_type",
                                                                "action_variant", "material_variant"};

// Each name here must also be a key of the `actual` map in the router, which is read with at() and
// throws on an unknown key. It must also end in "_mm", because without_mm cuts three characters.
constexpr std::array<std::string_view, 4> NUMERIC_FIELDS = {"thickness_mm", "depth_mm", "diameter_mm", "height_mm"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& set, std::string_view value) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

// "thickness_mm" becomes "thickness". The suffix is not checked, so the caller must pass a name
// that has it.
std::string without_mm(const std::string& field) { return field.substr(0, field.size() - 3); }

// The link's conditions; the older flat form stands in when the list is empty.
std::vector<Json> link_conditions(const Json& link) {
    std::vector<Json> conditions;
    const Json& listed = core::get_list(link, "parameter_conditions");
    if (!listed.empty()) {
        for (const Json& condition : listed) conditions.push_back(condition);
        return conditions;
    }
    const Json& flat = core::get_map(link, "applicability");
    for (const auto& item : flat.items()) {
        // An entry {"thickness_mm": 200} becomes field thickness_mm, operator "=", value 200, so
        // the router handles it like a listed condition.
        Json condition = Json::object();
        condition["field"] = item.key();
        condition["operator"] = core::ends_with(item.key(), "_step_mm") ? "STEP" : "=";
        condition["value"] = item.value();
        condition["unit"] = "mm";
        conditions.push_back(std::move(condition));
    }
    return conditions;
}

}  // namespace

Json ParameterRoute::to_dict() const {
    Json out = Json::object();
    out["allowed"] = Json(allowed);
    out["excluded"] = Json(excluded);
    out["missing_fields"] = core::to_json_list(missing_fields);
    out["accuracy_basis"] = accuracy_basis;
    return out;
}

ParameterRoute route_parameter_candidates(const Json& work_item, const Json& links) {
    static const core::Regex layer_count_text(R"((?:[一二两三四五]|\d+)\s*[层道遍])");

    Json attributes = Json::object();
    // Flattens the attribute list into a key-to-value map; when a key occurs twice, the later
    // entry wins.
    for (const Json& attribute : core::get_list(work_item, "attributes")) {
        if (attribute.is_object()) attributes[core::get_text(attribute, "key")] = core::get(attribute, "value");
    }
    const std::string text = core::get_text(work_item, "source_span");
    const auto scaled = [&](std::string_view key, double factor) -> std::optional<double> {
        const std::optional<double> value = core::get_opt_real(attributes, key);
        if (!value) return std::nullopt;
        return *value * factor;
    };
    // The conditions are in millimetres. Depth is multiplied by 1000, so an attribute of 1.5 is
    // compared as 1500; the other three are taken as they stand. An attribute without a number
    // stays absent, which is different from zero.
    const std::map<std::string, std::optional<double>> actual = {{"thickness_mm", scaled("thickness", 1.0)},
                                                                 {"depth_mm", scaled("depth", 1000.0)},
                                                                 {"diameter_mm", scaled("diameter", 1.0)},
                                                                 {"height_mm", scaled("height", 1.0)}};
    ParameterRoute route;
    if (!links.is_array()) return route;
    // Looked up over the whole list before the loop, because a base link may stand before the
    // adjustment link that makes it usable.
    const bool has_adjustment = std::any_of(links.begin(), links.end(), [](const Json& link) {
        return link.is_object() && core::get_text(link, "role") == "adjustment";
    });

    std::set<std::string> all_missing;
    for (const Json& link : links) {
        if (!link.is_object()) continue;
        Json routed = link;
        const bool is_adjustment = core::get_text(link, "role") == "adjustment";
        std::vector<std::string> conflicts;
        std::vector<std::string> missing;
        for (const Json& condition : link_conditions(link)) {
            const std::string field = core::get_text(condition, "field");
            const std::string op = core::get_text(condition, "operator");
            const Json& value = core::get(condition, "value");
            if (one_of(TEXT_BRANCH_FIELDS, field)) {
                // A condition may name one token or a list of alternatives; finding one of them in
                // the text is enough.
                const std::vector<std::string> tokens =
                    value.is_array() ? core::text_list(value) : std::vector<std::string>{core::as_text(value)};
                if (field == "root_type" && !core::contains_any(text, {"土球", "裸根"})) {
                    missing.emplace_back("root_type");
                    continue;
                }
                // Without a comparison word the text says nothing about the band, so the condition
                // is passed over and no missing field is reported.
                if (field == "height_band" &&
                    !core::contains_any(text, {"以内", "以外", "不超过", "超过", "小于等于", "大于"})) {
                    continue;
                }
                if (field == "material_variant" &&
                    !core::contains_any(text, {"中粒式", "细粒式", "粗粒式", "透水", "OCFG"})) {
                    // A permeable or open-graded variant must be named; a plain
                    // grade left unsaid does not exclude the link.
                    if (std::any_of(tokens.begin(), tokens.end(),
                                    [](const std::string& t) { return t == "透水" || t == "OCFG"; })) {
                        conflicts.push_back("PDF文本分支不匹配：" + field);
                    }
                    continue;
                }
                const bool token_found = std::any_of(tokens.begin(), tokens.end(), [&](const std::string& token) {
                    return !token.empty() && core::contains(text, token);
                });
                if (!token_found) conflicts.push_back("PDF文本分支不匹配：" + field);
            } else if (one_of(NUMERIC_FIELDS, field)) {
                const std::string name = without_mm(field);
                const std::optional<double> a = actual.at(field);
                if (!a) {
                    // A step (每增减1cm) only scales a base that asks for the value itself.
                    if (op != "STEP") missing.push_back(name);
                    continue;
                }
                // Verified manifests hold numbers; a condition without one cannot be compared.
                const std::optional<double> e = core::to_opt_real(value);
                if (!e) continue;
                const std::string expected = core::fmt_g(*e);
                const std::string input = core::fmt_g(*a);
                // The tolerance serves the equality checks (BASE and "="); the bounds below
                // compare the values directly.
                const bool differs = std::abs(*a - *e) > 0.000001;
                // A text such as "3600以外" states the bound itself as the input. With the condition
                // >3600 the check below would see 3600 <= 3600 and report a conflict, so the
                // wording settles it here first.
                if (field == "height_mm" && op == ">" && core::contains_any(text, {"以外", "超过", "大于"})) continue;
                if (op == "STEP") continue;
                // A base of 200 with an input of 180 is a conflict only when no link in the list
                // is an adjustment. Otherwise the base is kept and marked as needing one.
                // Adjustment links themselves are not held to the base value.
                if (op == "BASE") {
                    if (differs && !is_adjustment) {
                        if (has_adjustment) {
                            routed["parameter_route_status"] = "BASE_REQUIRES_ADJUSTMENT";
                        } else {
                            conflicts.push_back("PDF基准" + name + "为" + expected + "mm，输入为" + input + "mm");
                        }
                    }
                } else if (op == "<=" && *a > *e) {
                    conflicts.push_back("PDF" + name + "上限为" + expected + "mm，输入为" + input + "mm");
                } else if (op == ">=" && *a < *e) {
                    conflicts.push_back("PDF" + name + "下限为" + expected + "mm，输入为" + input + "mm");
                } else if (op == ">" && *a <= *e) {
                    conflicts.push_back("PDF" + name + "下限（不含）为" + expected + "mm，输入为" + input + "mm");
                } else if (op == "=" && differs) {
                    conflicts.push_back("PDF" + name + "为" + expected + "mm，输入为" + input + "mm");
                }
            } else if (field == "construction_method") {
                // A method the text does not name counts as missing, not as a conflict, so the
                // link stays allowed.
                if (!core::contains(text, core::as_text(value))) missing.emplace_back("construction_method");
            } else if (field == "layer_count") {
                if (core::get(attributes, "layers").is_null() && !layer_count_text.test(text)) {
                    missing.emplace_back("layer_count");
                }
            }
        }
        // Conflicts outrank everything gathered so far: CONFLICT replaces a base status set above,
        // and the missing fields of an excluded link do not reach the route's list.
        if (!conflicts.empty()) {
            routed["parameter_route_status"] = "CONFLICT";
            routed["parameter_route_conflicts"] = core::to_json_list(conflicts);
            route.excluded.push_back(std::move(routed));
            continue;
        }
        // Keeps BASE_REQUIRES_ADJUSTMENT when a base condition has set it; the missing fields are
        // still recorded next to it.
        if (!core::truthy_at(routed, "parameter_route_status")) {
            routed["parameter_route_status"] = missing.empty() ? "RESOLVED" : "MISSING";
        }
        routed["parameter_route_missing_fields"] = core::to_json_list(missing);
        all_missing.insert(missing.begin(), missing.end());
        route.allowed.push_back(std::move(routed));
    }
    // The set has merged fields reported by several links and put them in order, whereas each
    // link's own list keeps the order of its conditions.
    route.missing_fields.assign(all_missing.begin(), all_missing.end());
    return route;
}

}  // namespace yh::catalogue
