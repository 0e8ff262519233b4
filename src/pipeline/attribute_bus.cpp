/*
 * Gathers the facts about one work item into a JSON map and answers whether a field is among them.
 * The builder writes its sources in a fixed order: user attributes first, then the normalised
 * words, which replace an entry of the same name, then the parsed words, which only fill gaps, and
 * last the quota codes. The lookup goes through canonical_field, because lengths that could be
 * converted are stored under a name ending in "_mm".
 */
#include "pipeline/attribute_bus.h"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "core/text.h"

namespace yh::pipeline {

namespace {

// Millimetres per length unit, matched after lower-casing.
constexpr std::array<std::pair<std::string_view, double>, 6> UNIT_TO_MM{{
    {"mm", 1.0},
    {"毫米", 1.0},
    {"cm", 10.0},
    {"厘米", 10.0},
    {"m", 1000.0},
    {"米", 1000.0},
}};

// Millimetres per unit, or none for a unit the table does not know. A value in
// an unknown unit is left unconverted rather than read as millimetres.
std::optional<double> millimetres_per(std::string_view unit) {
    // Upper-case forms such as "MM" match as well; blanks around the unit are not removed.
    const std::string key = core::to_lower(unit);
    for (const auto& [name, factor] : UNIT_TO_MM) {
        if (name == key) return factor;
    }
    return std::nullopt;
}

// The unit a length attribute is read in when it carries none.
std::optional<std::string_view> default_length_unit(std::string_view key) {
    // A bare thickness of 240 is read as 240 mm, a bare depth of 1.5 as 1.5 m, stored as 1500.
    // Having a default also marks the key as a length; other keys are never converted.
    if (key == "width" || key == "length" || key == "diameter" || key == "thickness") return "mm";
    if (key == "depth" || key == "distance") return "m";
    return std::nullopt;
}

// Only null and the empty string count as no value; 0 and false are facts and are kept.
bool has_value(const Json& value) {
    return !value.is_null() && !(value.is_string() && value.get_ref<const std::string&>().empty());
}

// The fixed confidence is what bus_has_high looks for. Callers add fields such as the unit
// afterwards.
Json entry(Json value, std::string_view source) {
    Json out = Json::object();
    out["value"] = std::move(value);
    out["source"] = std::string(source);
    out["confidence"] = "HIGH";
    return out;
}

Json unit_json(const std::optional<std::string>& unit) { return unit ? Json(*unit) : Json(); }

// Keeps codes in the order first seen and skips empty and repeated ones.
void add_code(std::vector<std::string>& codes, const Json& link) {
    const std::string code = core::get_text(link, "code");
    if (code.empty()) return;
    for (const auto& known : codes) {
        if (known == code) return;
    }
    codes.push_back(code);
}

}  // namespace

Json build_resolved_attribute_bus(const WorkItem& work_item, const Json& parameter_router, const Json& selected_links,
                                  const Json& quota_lines) {
    Json resolved = Json::object();

    for (const auto& attribute : work_item.attributes) {
        if (attribute.key.empty() || !has_value(attribute.value)) continue;
        const auto default_unit = default_length_unit(attribute.key);
        if (default_unit) {
            const std::string unit =
                attribute.unit && !attribute.unit->empty() ? *attribute.unit : std::string(*default_unit);
            const auto number = core::to_opt_real(attribute.value);
            const auto factor = millimetres_per(unit);
            // 24 with unit "cm" is stored as 240 under "thickness_mm". If the number or the unit
            // cannot be read, the attribute falls through to the plain entry under "thickness"
            // with its own unit, and bus_has_high does not report it as known.
            if (number && factor) {
                Json converted = entry(*number * *factor, "user_input");
                converted["unit"] = "mm";
                converted["source_text"] = attribute.source;
                resolved[attribute.key + "_mm"] = std::move(converted);
                continue;
            }
        }
        Json plain = entry(attribute.value, "user_input");
        plain["unit"] = unit_json(attribute.unit);
        plain["source_text"] = attribute.source;
        resolved[attribute.key] = std::move(plain);
    }

    // Assigns without looking, so a normalised word replaces a user attribute of the same key.
    for (const char* key : {"action", "object", "material", "location", "canonical_query"}) {
        const Json& value = core::get(work_item.semantic_normalization, key);
        if (core::truthy(value)) resolved[key] = entry(value, "semantic_normalization");
    }

    const std::array<std::pair<const char*, const std::string*>, 4> parsed{{
        {"action", &work_item.action},
        {"object", &work_item.object},
        {"material", &work_item.material},
        {"location", &work_item.location},
    }};
    for (const auto& [key, value] : parsed) {
        if (value->empty() || resolved.contains(key)) continue;
        resolved[key] = entry(*value, "work_item_parser");
    }

    // Both groups are read, so an excluded link that needs an adjustment still contributes its
    // code. The two lists do not run in parallel: statuses keeps each non-empty status with
    // repeats, route_codes only the distinct codes of the two accepted ones.
    std::vector<std::string> statuses;
    std::vector<std::string> route_codes;
    for (const char* group : {"allowed", "excluded"}) {
        for (const auto& link : core::get_list(parameter_router, group)) {
            if (!link.is_object()) continue;
            const std::string status = core::get_text(link, "parameter_route_status");
            if (status.empty()) continue;
            statuses.push_back(status);
            if (status == "RESOLVED" || status == "BASE_REQUIRES_ADJUSTMENT") add_code(route_codes, link);
        }
    }
    // Without a code there is no entry at all, and the collected statuses are dropped.
    if (!route_codes.empty()) {
        Json route = entry(core::to_json_list(route_codes), "parameter_router");
        route["statuses"] = core::to_json_list(statuses);
        resolved["quota_route"] = std::move(route);
    }

    std::vector<std::string> verified_codes;
    // Either mark is enough for a link to count. A code found in both lists is kept once, and a
    // list that is null is skipped.
    for (const Json* list : {&selected_links, &quota_lines}) {
        if (!list->is_array()) continue;
        for (const auto& link : *list) {
            if (!link.is_object()) continue;
            if (core::get_text(link, "review_status") == "VERIFIED" ||
                core::get_text(link, "source_status") == "source_page_linked") {
                add_code(verified_codes, link);
            }
        }
    }
    if (!verified_codes.empty()) {
        resolved["verified_quota_route"] = entry(core::to_json_list(verified_codes), "verified_relation");
    }

    Json bus = Json::object();
    bus["schema_version"] = 1;
    bus["resolved_attributes"] = std::move(resolved);
    bus["events"] = Json::array();
    return bus;
}

// Other names pass through unchanged, so a name that is already canonical, such as "thickness_mm",
// can be given too.
std::string canonical_field(std::string_view field) {
    if (field == "thickness") return "thickness_mm";
    if (field == "diameter") return "diameter_mm";
    if (field == "depth") return "depth_mm";
    if (field == "distance") return "distance_mm";
    return std::string(field);
}

bool bus_has_high(const Json& bus, std::string_view field) {
    // Anything but a map counts as not known. The confidence is compared in upper case, so "high"
    // in a bus from elsewhere also matches.
    const Json& entry = core::get(core::get_map(bus, "resolved_attributes"), canonical_field(field));
    return entry.is_object() && core::to_upper(core::get_text(entry, "confidence")) == "HIGH";
}

}  // namespace yh::pipeline
