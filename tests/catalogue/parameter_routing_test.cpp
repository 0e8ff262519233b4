/*
 * Checks how route_parameter_candidates sorts links into allowed and excluded ones by comparing
 * their parameter_conditions with the facts of one work item. Small builders make the item and the
 * links as JSON; the route then holds both lists plus missing_fields, and the assertions read the
 * status, missing-field and conflict keys found on the returned links. Indexes into the two lists
 * rely on links keeping their input order within each list. A fact that is absent leaves a link
 * allowed but marked, while a fact that contradicts a condition moves it to the excluded list.
 */
#include "catalogue/parameter_routing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"

namespace yh::catalogue {
namespace {

using Strings = std::vector<std::string>;

// Facts can reach the router by two ways: free text in source_span and measured values in
// attributes. The tests use either or both, and the default empty array keeps a span-only item in
// the same shape.
Json work_item(const std::string& span, const Json& attributes = Json::array()) {
    return Json{{"id", "W1"}, {"source_span", span}, {"attributes", attributes}};
}

Json attribute(const char* key, const Json& value) { return Json{{"key", key}, {"value", value}}; }

// Conditions are passed as JSON text so that a case can list several fields and mix numbers,
// strings and arrays as values.
Json routed_link(const char* code, const char* role, const char* conditions) {
    Json l = {{"code", code}, {"role", role}};
    l["parameter_conditions"] = Json::parse(conditions);
    return l;
}

TEST(ParameterRouting, NumericConditions) {
    const Json depth = Json::array({routed_link("A1-9", "main", R"([{"field": "depth_mm", "operator": "<=",
                                                                     "value": 2000.0}])")});
    // The attribute has no unit. A depth is taken in metres, so 1.5 becomes 1500 mm and stays
    // within the limit of 2000.
    ParameterRoute shallow =
        route_parameter_candidates(work_item("沟槽挖土", Json::array({attribute("depth", 1.5)})), depth);
    ASSERT_EQ(shallow.allowed.size(), 1u);
    EXPECT_EQ(core::get_text(shallow.allowed[0], "parameter_route_status"), "RESOLVED");
    EXPECT_EQ(core::get(shallow.allowed[0], "parameter_route_missing_fields"), Json::array());

    // Of the depths 1.0 and 2.5 the conflict quotes 2500 mm. That value is both the larger and the
    // later one, so this case does not tell which of the two rules picks it.
    ParameterRoute deep = route_parameter_candidates(
        work_item("沟槽挖土", Json::array({attribute("depth", 1.0), attribute("depth", 2.5)})), depth);
    ASSERT_EQ(deep.excluded.size(), 1u);
    EXPECT_TRUE(deep.allowed.empty());
    EXPECT_EQ(core::get_text(deep.excluded[0], "parameter_route_status"), "CONFLICT");
    EXPECT_EQ(core::get_text_list(deep.excluded[0], "parameter_route_conflicts"),
              Strings{"PDFdepth上限为2000mm，输入为2500mm"});

    // Thickness attributes are already in millimetres, unlike depth: 40.0 is reported as 40mm. On
    // its own a BASE of 30 admits no other thickness, so the link is excluded.
    const char* base = R"([{"field": "thickness_mm", "operator": "BASE", "value": 30.0}])";
    const Json thick = work_item("找平层", Json::array({attribute("thickness", 40.0)}));
    ParameterRoute alone = route_parameter_candidates(thick, Json::array({routed_link("B1-1", "main", base)}));
    ASSERT_EQ(alone.excluded.size(), 1u);
    EXPECT_EQ(core::get_text_list(alone.excluded[0], "parameter_route_conflicts"),
              Strings{"PDF基准thickness为30mm，输入为40mm"});

    const char* step = R"([{"field": "thickness_mm", "operator": "STEP", "value": 5.0}])";
    // The same base survives once a STEP link with the adjustment role is offered beside it. The
    // input lies 10 mm above the base, two steps of 5, and the base link is marked as needing that
    // adjustment.
    ParameterRoute paired = route_parameter_candidates(
        thick, Json::array({routed_link("B1-1", "main", base), routed_link("B1-2", "adjustment", step)}));
    ASSERT_EQ(paired.allowed.size(), 2u);
    EXPECT_EQ(core::get_text(paired.allowed[0], "parameter_route_status"), "BASE_REQUIRES_ADJUSTMENT");
    EXPECT_EQ(core::get_text(paired.allowed[1], "parameter_route_status"), "RESOLVED");

    // A null conflict means the link must be allowed. The rows pin the edges at an input of 40:
    // "<=" 40 accepts it, ">" 40 does not, and "=" forgives a difference of 0.0000001 but not one
    // of 0.5.
    const struct {
        const char* op;
        double value;
        const char* conflict;
    } bounds[] = {{">=", 50.0, "PDFthickness下限为50mm，输入为40mm"},
                  {">", 40.0, "PDFthickness下限（不含）为40mm，输入为40mm"},
                  {"=", 40.5, "PDFthickness为40.5mm，输入为40mm"},
                  {"=", 40.0000001, nullptr},
                  {"<=", 40.0, nullptr}};
    for (const auto& b : bounds) {
        Json conditions = Json::array({Json{{"field", "thickness_mm"}, {"operator", b.op}, {"value", b.value}}});
        Json l = {{"code", "C1"}, {"role", "main"}, {"parameter_conditions", conditions}};
        ParameterRoute r = route_parameter_candidates(thick, Json::array({l}));
        if (b.conflict) {
            ASSERT_EQ(r.excluded.size(), 1u) << b.op;
            EXPECT_EQ(core::get_text_list(r.excluded[0], "parameter_route_conflicts"), Strings{b.conflict});
        } else {
            EXPECT_EQ(r.allowed.size(), 1u) << b.op;
        }
    }
}

// D1 and D4 lack facts and stay allowed, while D2 is excluded because its text branch 透水 is not in
// the span. D5 resolves because one of its listed values, 花岗岩, is enough.
TEST(ParameterRouting, MissingFieldsAndTextBranches) {
    const Json links = Json::array({
        routed_link("D1", "main", R"([{"field": "thickness_mm", "operator": "=", "value": 3.0},
                                      {"field": "construction_method", "operator": "IN", "value": "热熔"},
                                      {"field": "layer_count", "operator": ">=", "value": 2},
                                      {"field": "material", "operator": "IN", "value": "沥青"}])"),
        routed_link("D2", "main", R"([{"field": "material_variant", "operator": "=", "value": ["透水"]}])"),
        routed_link("D3", "main", R"([{"field": "material_variant", "operator": "=", "value": "中粒式"}])"),
        routed_link("D4", "main", R"([{"field": "root_type", "operator": "=", "value": "土球"},
                                      {"field": "height_mm", "operator": ">", "value": 100.0}])"),
        routed_link("D5", "main", R"([{"field": "paver_type", "operator": "=", "value": ["花岗岩", "大理石"]}])"),
    });
    ParameterRoute r = route_parameter_candidates(work_item("屋面卷材防水 花岗岩"), links);
    ASSERT_EQ(r.allowed.size(), 4u);
    EXPECT_EQ(core::get_text(r.allowed[0], "code"), "D1");
    EXPECT_EQ(core::get_text(r.allowed[0], "parameter_route_status"), "MISSING");
    // Names are reported without the _mm suffix and in condition order. The material condition 沥青
    // is not listed, although the span does not mention it.
    EXPECT_EQ(core::get_text_list(r.allowed[0], "parameter_route_missing_fields"),
              (Strings{"thickness", "construction_method", "layer_count"}));
    EXPECT_EQ(core::get_text(r.allowed[1], "code"), "D3") << "an unnamed grade does not exclude";
    EXPECT_EQ(core::get_text_list(r.allowed[2], "parameter_route_missing_fields"), (Strings{"root_type", "height"}));
    EXPECT_EQ(core::get_text(r.allowed[3], "parameter_route_status"), "RESOLVED");
    ASSERT_EQ(r.excluded.size(), 1u);
    EXPECT_EQ(core::get_text_list(r.excluded[0], "parameter_route_conflicts"),
              Strings{"PDF文本分支不匹配：material_variant"});
    // The route's own list merges the fields of D1 and D4 and is sorted by name, unlike the lists
    // on the links.
    EXPECT_EQ(r.missing_fields, (Strings{"construction_method", "height", "layer_count", "root_type", "thickness"}));
    EXPECT_EQ(core::get_text(r.to_dict(), "accuracy_basis"), "PDF applicability fields only");

    // A step only scales a base: without a thickness it asks for nothing.
    const ParameterRoute step = route_parameter_candidates(
        work_item("水泥稳定碎石基层"),
        Json::array(
            {routed_link("S1", "adjustment", R"([{"field": "thickness_mm", "operator": "STEP", "value": 10.0}])")}));
    ASSERT_EQ(step.allowed.size(), 1u);
    EXPECT_EQ(core::get_text(step.allowed[0], "parameter_route_status"), "RESOLVED");
    EXPECT_TRUE(step.missing_fields.empty());

    // A height band is a branch only where the description bounds the height.
    const Json band =
        Json::array({routed_link("H1", "main", R"([{"field": "height_band", "operator": "=", "value": "1.5m以内"}])")});
    const ParameterRoute unbounded = route_parameter_candidates(work_item("栽植灌木 冠丛高1.2m"), band);
    ASSERT_EQ(unbounded.allowed.size(), 1u);
    EXPECT_EQ(core::get_text(unbounded.allowed[0], "parameter_route_status"), "RESOLVED");
    // 2m以外 does state a bound, and it differs from 1.5m以内, so the band now acts as a branch and
    // excludes the link.
    const ParameterRoute other_band = route_parameter_candidates(work_item("栽植灌木 冠丛高2m以外"), band);
    ASSERT_EQ(other_band.excluded.size(), 1u);
    EXPECT_EQ(core::get_text_list(other_band.excluded[0], "parameter_route_conflicts"),
              Strings{"PDF文本分支不匹配：height_band"});

    // Named facts resolve the same links.
    ParameterRoute named =
        route_parameter_candidates(work_item("热熔法 两层 卷材 透水 带土球 高度200mm以外",
                                             Json::array({attribute("thickness", 3.0), attribute("height", 200)})),
                                   links);
    // The span supplies 热熔, 两层 and 土球, and the attributes supply thickness 3 and height 200, which
    // is above 100. D1, D2 and D4 are therefore allowed with nothing left to ask.
    EXPECT_TRUE(named.missing_fields.empty());
    EXPECT_EQ(named.allowed.size(), 3u);
    ASSERT_EQ(named.excluded.size(), 2u);
    // D3 was allowed while no variant was named; now that the span says 透水, its 中粒式 is a mismatch.
    // D5 drops out because this span no longer mentions 花岗岩.
    EXPECT_EQ(core::get_text(named.excluded[0], "code"), "D3");
    EXPECT_EQ(core::get_text(named.excluded[1], "code"), "D5");
}

// With an empty condition list the flat applicability map is used instead. Its thickness_mm acts
// as an equality, so 40 against 30 conflicts, while the step and the material add no conflict of
// their own.
TEST(ParameterRouting, FlatApplicabilityStandsInForEmptyConditions) {
    Json l = {{"code", "E1"}, {"role", "main"}, {"parameter_conditions", Json::array()}};
    l["applicability"] = Json::parse(R"({"thickness_mm": 30.0, "thickness_step_mm": 10.0, "material": ["花岗岩"]})");
    ParameterRoute r =
        route_parameter_candidates(work_item("垫层", Json::array({attribute("thickness", 40.0)})), Json::array({l}));
    ASSERT_EQ(r.excluded.size(), 1u);
    EXPECT_EQ(core::get_text_list(r.excluded[0], "parameter_route_conflicts"),
              Strings{"PDFthickness为30mm，输入为40mm"});

    Json kept = l;
    // A status already on the link survives when routing has nothing to add: the applicability
    // holds just a step, and the item states no thickness.
    kept["parameter_route_status"] = "BASE_REQUIRES_ADJUSTMENT";
    kept["applicability"] = Json::parse(R"({"thickness_step_mm": 10.0})");
    ParameterRoute again = route_parameter_candidates(work_item("垫层"), Json::array({kept}));
    ASSERT_EQ(again.allowed.size(), 1u);
    EXPECT_EQ(core::get_text(again.allowed[0], "parameter_route_status"), "BASE_REQUIRES_ADJUSTMENT");
}

}  // namespace
}  // namespace yh::catalogue
