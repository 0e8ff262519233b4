/*
 * Checks how the facts known about a work item are gathered under "resolved_attributes", one entry
 * per field with its value, source and confidence. Typed attributes, parsed item fields,
 * normalised wording, router results and selected quotas all feed the same map. Lengths whose unit
 * is understood move to a field name ending in _mm, while the others keep their plain name.
 * Callers then ask bus_has_high whether a field is settled, so a value that could not be converted
 * must not look settled.
 */
#include "pipeline/attribute_bus.h"

#include <gtest/gtest.h>

#include "pipeline/test_items.h"

namespace yh::pipeline {
namespace {

// Returns a reference into the bus passed in, so keep the bus in a named variable while the result
// is in use; a temporary bus would leave it dangling.
const Json& resolved(const Json& bus, const char* field) {
    return core::get(core::get_map(bus, "resolved_attributes"), field);
}

TEST(AttributeBus, UserLengthsAreEnteredInMillimetres) {
    // Depth 1.5 without a unit is read as metres and becomes 1500, while the width of 300 passed
    // with no unit stays 300. The attribute with an empty name must not disturb the others.
    const Json bus = build_resolved_attribute_bus(work_item("测试", "",
                                                            {
                                                                attribute("thickness", 2, "cm", "厚2cm"),
                                                                attribute("depth", 1.5, std::nullopt, "深1.5"),
                                                                attribute("width", 300),
                                                                attribute("diameter", "若干", "mm", "直径若干"),
                                                                attribute("strength_grade", "C30", std::nullopt, "C30"),
                                                                attribute("", 5),
                                                                attribute("layers", Json()),
                                                            }));
    EXPECT_EQ(core::get(bus, "schema_version"), 1);
    EXPECT_EQ(core::get(bus, "events"), Json::array());

    const Json& thickness = resolved(bus, "thickness_mm");
    // Comparing the dumped text pins the key order and the number form as well as the values: 2 cm
    // becomes 20.0, not 20.
    EXPECT_EQ(core::dumps_compact(thickness),
              R"({"value":20.0,"source":"user_input","confidence":"HIGH","unit":"mm","source_text":"厚2cm"})");
    EXPECT_TRUE(core::get(resolved(bus, "depth_mm"), "value").is_number_float());
    EXPECT_EQ(core::get_real(resolved(bus, "depth_mm"), "value"), 1500.0);
    EXPECT_EQ(core::get_real(resolved(bus, "width_mm"), "value"), 300.0);

    // A value that is no number stays under its own name with its own unit.
    EXPECT_EQ(core::get_text(resolved(bus, "diameter"), "value"), "若干");
    EXPECT_EQ(core::get_text(resolved(bus, "diameter"), "unit"), "mm");
    EXPECT_FALSE(bus_has_high(bus, "diameter"));
    // The question uses the plain name although the converted value sits under thickness_mm.
    EXPECT_TRUE(bus_has_high(bus, "thickness"));
    EXPECT_TRUE(bus_has_high(bus, "strength_grade"));
    EXPECT_TRUE(core::get(resolved(bus, "strength_grade"), "unit").is_null());
    // A null value leaves no entry at all, not an entry holding null.
    EXPECT_FALSE(core::has_key(core::get_map(bus, "resolved_attributes"), "layers"));
}

// 5 km keeps both its number and its unit under "distance". Under distance_mm the same 5 would
// pass for five millimetres, and a HIGH confidence would let later steps rely on it.
TEST(AttributeBus, ValueInUnknownUnitIsNotReadAsMillimetres) {
    const Json bus = build_resolved_attribute_bus(
        work_item("测试", "", {attribute("distance", 5, "km", "运距5km"), attribute("thickness", 3, "寸", "3寸")}));
    EXPECT_FALSE(core::has_key(core::get_map(bus, "resolved_attributes"), "distance_mm"));
    EXPECT_FALSE(core::has_key(core::get_map(bus, "resolved_attributes"), "thickness_mm"));
    EXPECT_EQ(core::get(resolved(bus, "distance"), "value"), 5);
    EXPECT_EQ(core::get_text(resolved(bus, "distance"), "unit"), "km");
    EXPECT_FALSE(bus_has_high(bus, "distance"));
    EXPECT_FALSE(bus_has_high(bus, "thickness"));
}

TEST(AttributeBus, NormalisationWinsOverTheParser) {
    WorkItem item = work_item("测试", "", {});
    item.material = "卷材";
    item.object = "防水层";
    item.action = "铺贴";
    // The empty object must not hide the parsed one, so "防水层" survives with the parser as its
    // source, while the filled material replaces "卷材".
    item.semantic_normalization = Json{{"material", "SBS防水卷材"}, {"object", ""}, {"canonical_query", "SBS 防水"}};
    const Json bus = build_resolved_attribute_bus(item);
    EXPECT_EQ(core::get_text(resolved(bus, "material"), "value"), "SBS防水卷材");
    EXPECT_EQ(core::get_text(resolved(bus, "material"), "source"), "semantic_normalization");
    EXPECT_EQ(core::get_text(resolved(bus, "object"), "value"), "防水层");
    EXPECT_EQ(core::get_text(resolved(bus, "object"), "source"), "work_item_parser");
    EXPECT_EQ(core::get_text(resolved(bus, "canonical_query"), "source"), "semantic_normalization");
    // The item was given no location, so the bus has no such field.
    EXPECT_FALSE(core::has_key(core::get_map(bus, "resolved_attributes"), "location"));
}

TEST(AttributeBus, RouterAndVerifiedRelationCodes) {
    // 9-1-1 is allowed twice but listed once, and 9-1-2 is left out because its status is MISSING.
    // The excluded 9-1-3 gives its status to the list, but not its code.
    const Json router = {
        {"allowed", Json::array({Json{{"code", "9-1-1"}, {"parameter_route_status", "RESOLVED"}},
                                 Json{{"code", "9-1-2"}, {"parameter_route_status", "MISSING"}},
                                 Json{{"code", "9-1-1"}, {"parameter_route_status", "BASE_REQUIRES_ADJUSTMENT"}}})},
        {"excluded", Json::array({Json{{"code", "9-1-3"}, {"parameter_route_status", "CONFLICT"}}})},
    };
    // Either mark is enough: 9-1-1 passes by its review status and 9-1-4 by its linked source
    // page, while 9-1-5 has neither.
    const Json selected = Json::array({Json{{"code", "9-1-1"}, {"review_status", "VERIFIED"}},
                                       Json{{"code", "9-1-4"}, {"source_status", "source_page_linked"}},
                                       Json{{"code", "9-1-5"}, {"review_status", "UNREVIEWED"}}});
    const Json bus = build_resolved_attribute_bus(work_item("测试", "", {}), router, selected);
    EXPECT_EQ(core::dumps_compact(resolved(bus, "quota_route")),
              R"({"value":["9-1-1"],"source":"parameter_router","confidence":"HIGH",)"
              R"("statuses":["RESOLVED","MISSING","BASE_REQUIRES_ADJUSTMENT","CONFLICT"]})");
    EXPECT_EQ(core::get(resolved(bus, "verified_quota_route"), "value"), Json::array({"9-1-1", "9-1-4"}));

    // When no allowed code is usable the field is absent, so a reader never meets an empty route.
    const Json unresolved = {
        {"allowed", Json::array({Json{{"code", "9-1-2"}, {"parameter_route_status", "MISSING"}}})}};
    EXPECT_FALSE(core::has_key(
        core::get_map(build_resolved_attribute_bus(work_item("测试", "", {}), unresolved), "resolved_attributes"),
        "quota_route"));
}

TEST(AttributeBus, CanonicalFieldsAndMissingEntries) {
    EXPECT_EQ(canonical_field("thickness"), "thickness_mm");
    EXPECT_EQ(canonical_field("distance"), "distance_mm");
    EXPECT_EQ(canonical_field("material"), "material");
    EXPECT_EQ(canonical_field(""), "");
    // A null bus and one without attributes both answer false, so callers need no check
    // beforehand.
    EXPECT_FALSE(bus_has_high(Json(), "material"));
    EXPECT_FALSE(bus_has_high(Json::object(), "material"));
    const Json low = {{"resolved_attributes", {{"material", {{"value", "x"}, {"confidence", "medium"}}}}}};
    EXPECT_FALSE(bus_has_high(low, "material"));
    // Confidence is compared without regard to case, so "high" counts as HIGH.
    const Json lower_case = {{"resolved_attributes", {{"material", {{"value", "x"}, {"confidence", "high"}}}}}};
    EXPECT_TRUE(bus_has_high(lower_case, "material"));
}

}  // namespace
}  // namespace yh::pipeline
