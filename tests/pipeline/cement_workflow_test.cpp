/*
 * Pins down how a cement-stabilized base course item is turned into quota lines, missing-field
 * reports, questions and staged machine candidates. Small builders make a work item and a ranked
 * list of quota links; the links are grouped by role, and the selection picks lines from those
 * groups and reports which facts are missing. Missing fields then go through two further steps,
 * checked here on their own: a policy that splits blocking fields from notes, and a builder that
 * words the questions. The staging tests skip the grouping and go straight from a bill and a
 * search result to unreviewed relation rows. Expected codes are compared as ordered lists, so a
 * change of order fails a test just as a wrong line does.
 */
#include "pipeline/cement_workflow.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/number_format.h"
#include "core/text.h"
#include "pipeline/quota_roles.h"
#include "pipeline/relation_candidates.h"
#include "pipeline/test_items.h"

namespace yh::pipeline {
namespace {

using core::Json;
using namespace detail;

// States each fact the workflow looks for: thickness, cement content, haul, paving method and
// curing method. The numbers are repeated as attributes by base_item, but the paving and curing
// methods exist only in this text, so shortening it changes what gets selected.
constexpr const char* FULL_SPAN = "水泥稳定碎石基层 厚180mm 水泥含量5% 运距3km 摊铺机摊铺 棉毡覆盖洒水车洒水";

// Builds the base course item with thickness in mm, cement content in percent and distance in
// metres. The span and the attributes are set independently and may disagree, which some tests use
// to show which of the two decides. Passing nullptr makes a null Json, which leaves that attribute
// out altogether instead of storing a null value.
WorkItem base_item(std::string span = FULL_SPAN, Json thickness = 180, Json cement = 5, Json distance = 3000) {
    WorkItem item;
    item.id = "W2";
    item.source_span = std::move(span);
    item.object = "基层";
    if (!thickness.is_null()) item.attributes.push_back(attribute("thickness", thickness, "mm"));
    if (!cement.is_null()) item.attributes.push_back(attribute("cement_content", cement, "%"));
    if (!distance.is_null()) item.attributes.push_back(attribute("distance", distance, "m"));
    return item;
}

// The record id is the code with a prefix, for example "quota:2-1-24", so two links built from the
// same code count as the same quota even when their titles differ.
Json cement_link(std::string code, std::string title) {
    return Json{{"record_id", "quota:" + code}, {"code", code}, {"title", title}, {"unit", "m2"}};
}

// Every workflow link a catalogue could offer, as assembly would rank them.
std::vector<Json> workflow_links() {
    // The order is deliberate: the 5km haul precedes the 1km one, manual paving precedes machine
    // paving, and the wanted curing line comes third of four. Taking the first link of a role
    // would therefore fail the tests. One test also replaces the second entry by index, so keep
    // 2-1-11 there.
    return {
        cement_link("2-1-10", "厂拌水泥稳定碎石基层 水泥含量5% 厚度15cm"),
        cement_link("2-1-11", "厂拌水泥稳定碎石基层 每增减1cm"),
        cement_link("2-1-23", "水泥稳定碎石 运输 运距5km内"),
        cement_link("2-1-24", "水泥稳定碎石 运输 运距1km内"),
        cement_link("2-1-25", "水泥稳定碎石 运输 每增运1km"),
        cement_link("2-1-29", "水泥稳定碎石基层 人工摊铺 厚度15cm"),
        cement_link("2-1-28", "水泥稳定碎石基层 摊铺机摊铺 厚度15cm"),
        cement_link("2-1-31", "人工摊铺 每增减1cm"),
        cement_link("2-1-30", "摊铺机摊铺 每增减1cm"),
        cement_link("2-1-50", "基层养生 草袋覆盖"),
        cement_link("2-1-51", "基层养生 棉毡覆盖 人工洒水"),
        cement_link("2-1-52", "基层养生 棉毡覆盖 洒水车洒水"),
        cement_link("2-1-53", "基层养生 塑料布覆盖"),
    };
}

// Links grouped by the role the item gives their titles, in input order.
RoleLinks group(const WorkItem& item, const std::vector<Json>& links) {
    RoleLinks by_role;
    // Indexing creates a role's entry when its first link arrives, so a role without links has no
    // key at all. Appending keeps the ranking within each role.
    for (const Json& l : links) by_role[quota_role_for_link(l, item)].push_back(l);
    return by_role;
}

std::vector<std::string> codes_of(const std::vector<Json>& links) {
    std::vector<std::string> out;
    for (const Json& l : links) out.push_back(core::get_text(l, "code"));
    return out;
}

// Returns a reference into the given list, which must outlive the result. A code that is not found
// gives the shared null value, so a test that expects a field to be absent should first make sure
// the line itself is there.
const Json& by_code(const std::vector<Json>& links, std::string_view code) {
    for (const Json& l : links) {
        if (core::get_text(l, "code") == code) return l;
    }
    return core::json_null();
}

using Codes = std::vector<std::string>;
using Fields = std::vector<std::string>;

TEST(CementWorkflowSelection, FullBaseCourseChoosesEveryLineWithItsFactor) {
    const WorkItem item = base_item();
    ASSERT_TRUE(is_water_stabilized_base(item));
    ASSERT_FALSE(is_water_stabilized_transport(item));
    const auto [selected, missing] = water_stabilized_base_selection(item, group(item, workflow_links()));

    // The order is mixing, mixing adjustment, haul, haul increment, paving, paving adjustment,
    // curing.
    EXPECT_EQ(codes_of(selected), (Codes{"2-1-10", "2-1-11", "2-1-24", "2-1-25", "2-1-28", "2-1-30", "2-1-52"}));
    EXPECT_TRUE(missing.empty());
    // (180 - 150) / 10 on mixing and on machine paving; 3 km is two increments.
    EXPECT_DOUBLE_EQ(core::get_real(by_code(selected, "2-1-11"), "computed_factor"), 3.0);
    EXPECT_DOUBLE_EQ(core::get_real(by_code(selected, "2-1-30"), "computed_factor"), 3.0);
    EXPECT_EQ(core::get(by_code(selected, "2-1-25"), "computed_factor"), Json(2));
    // A base line is taken once as it stands, so it carries no factor key, not even a factor of 1.
    EXPECT_FALSE(core::has_key(by_code(selected, "2-1-10"), "computed_factor"));
}

TEST(CementWorkflowSelection, TransportIncrementsFollowTheDistance) {
    struct Case {
        double distance;
        Codes transport;
        long long increments;
        Fields missing;
    };
    // The first kilometre is covered by the base haul line and any started kilometre beyond it
    // counts in full: 1000.5 m gives one increment and 25000 m gives 25 - 1 = 24. Beyond 25 km the
    // base line stays, but the increments are dropped and the scope is asked about instead.
    const std::vector<Case> cases = {
        {800, {"2-1-24"}, 0, {}},
        {1000, {"2-1-24"}, 0, {}},
        {1000.5, {"2-1-24", "2-1-25"}, 1, {}},
        {25000, {"2-1-24", "2-1-25"}, 24, {}},
        {30000, {"2-1-24"}, 0, {"transport_scope"}},
    };
    for (const auto& c : cases) {
        // The span still says 3km in each case, so the expected counts can only come from the
        // distance attribute.
        const WorkItem item = base_item(FULL_SPAN, 180, 5, c.distance);
        const auto [selected, missing] = water_stabilized_base_selection(item, group(item, workflow_links()));
        Codes transport;
        for (const auto& code : codes_of(selected)) {
            // The 5km line is collected too, so that choosing it by mistake shows up in the
            // comparison.
            if (code == "2-1-24" || code == "2-1-25" || code == "2-1-23") transport.push_back(code);
        }
        EXPECT_EQ(transport, c.transport) << c.distance;
        EXPECT_EQ(missing, c.missing) << c.distance;
        // With no increments the line is not selected, so there is no factor to read; the code
        // list above already proves its absence.
        if (c.increments > 0) {
            EXPECT_EQ(core::get_int(by_code(selected, "2-1-25"), "computed_factor"), c.increments) << c.distance;
        }
    }
}

TEST(CementWorkflowSelection, ThicknessDecidesLayeringAndAdjustments) {
    // 250 mm without a layering statement: asked, and no thickness increments.
    {
        const WorkItem item = base_item("水泥稳定碎石基层 厚250mm 摊铺机摊铺 棉毡覆盖洒水车洒水", 250);
        const auto [selected, missing] = water_stabilized_base_selection(item, group(item, workflow_links()));
        EXPECT_EQ(missing, (Fields{"layering_plan"}));
        // Both thickness adjustments, 2-1-11 and 2-1-30, are gone while the base lines remain.
        // 2-1-25 stays because the default haul of 3000 m is unaffected by the layering question.
        EXPECT_EQ(codes_of(selected), (Codes{"2-1-10", "2-1-24", "2-1-25", "2-1-28", "2-1-52"}));
    }
    // 分2层 settles the layering.
    {
        const WorkItem item = base_item("水泥稳定碎石基层 厚250mm 分2层 摊铺机摊铺 棉毡覆盖洒水车洒水", 250);
        EXPECT_TRUE(water_stabilized_base_selection(item, group(item, workflow_links())).missing_fields.empty());
    }
    // A thickness equal to the base thickness needs no increments.
    {
        const WorkItem item = base_item(FULL_SPAN, 150);
        const auto selected = water_stabilized_base_selection(item, group(item, workflow_links())).selected;
        // (150 - 150) / 10 is zero, and a zero adjustment is left out rather than listed with a
        // factor of 0.
        EXPECT_EQ(codes_of(selected), (Codes{"2-1-10", "2-1-24", "2-1-25", "2-1-28", "2-1-52"}));
    }
    // An increment that cannot be read keeps the line without a factor.
    {
        const WorkItem item = base_item();
        std::vector<Json> links = workflow_links();
        // The title loses its "1cm" step, so there is nothing to divide the 30 mm difference by.
        links[1] = cement_link("2-1-11", "厂拌水泥稳定碎石基层 每增减");
        const auto selected = water_stabilized_base_selection(item, group(item, links)).selected;
        // Must come before the factor check: a line that had been dropped would come back as null,
        // and the absence of a factor would then say nothing about the line.
        ASSERT_FALSE(by_code(selected, "2-1-11").is_null());
        EXPECT_FALSE(core::has_key(by_code(selected, "2-1-11"), "computed_factor"));
    }
}

TEST(CementWorkflowSelection, MissingFactsAreListedInWorkflowOrder) {
    // The three nulls remove the attributes and the short span names no method, which leaves every
    // fact open.
    const WorkItem item = base_item("水泥稳定碎石基层", nullptr, nullptr, nullptr);
    const auto [selected, missing] = water_stabilized_base_selection(item, group(item, workflow_links()));
    EXPECT_EQ(missing, (Fields{"thickness", "cement_content", "transport_distance", "paving_method", "curing_method"}));
    // Mixing is chosen even without a cement content or thickness, while haul, paving and curing
    // wait for their facts.
    EXPECT_EQ(codes_of(selected), (Codes{"2-1-10"}));
}

TEST(CementWorkflowSelection, ExcludedTransportIsNeitherAskedNorChosen) {
    // The distance is left out on purpose. Without the exclusion this item would report
    // transport_distance, so an empty missing list shows that the constraint silences the
    // question. The haul links are still offered, and none may be picked.
    WorkItem item = base_item("水泥稳定碎石基层 厚180mm 不含运输 摊铺机摊铺 棉毡覆盖洒水车洒水", 180, 5, nullptr);
    item.negative_constraints.push_back(NegativeConstraint{"transport", true, "不含运输"});
    const auto [selected, missing] = water_stabilized_base_selection(item, group(item, workflow_links()));
    EXPECT_TRUE(missing.empty());
    EXPECT_EQ(codes_of(selected), (Codes{"2-1-10", "2-1-11", "2-1-28", "2-1-30", "2-1-52"}));
}

TEST(CementWorkflowSelection, PavingAndCuringFollowTheStatedMethods) {
    struct Case {
        std::string methods;
        Codes paving_and_curing;
        Fields missing;
    };
    // The wording need not match the title: 机械摊铺 selects the 摊铺机摊铺 lines, and 草袋养生 selects 草袋覆盖.
    // When the paving method is missing, its thickness adjustment is left out as well.
    const std::vector<Case> cases = {
        {"人工摊铺 草袋养生", {"2-1-29", "2-1-31", "2-1-50"}, {}},
        {"机械摊铺 塑料布覆盖", {"2-1-28", "2-1-30", "2-1-53"}, {}},
        {"摊铺机摊铺 棉毡覆盖人工洒水", {"2-1-28", "2-1-30", "2-1-51"}, {}},
        // 棉毡 alone does not say how the covering is watered.
        {"摊铺机摊铺 棉毡覆盖", {"2-1-28", "2-1-30"}, {"curing_method"}},
        {"棉毡覆盖洒水车洒水", {"2-1-52"}, {"paving_method"}},
    };
    for (const auto& c : cases) {
        // At 1000 m there is no haul increment, so exactly three lines come before paving: 2-1-10,
        // 2-1-11 and 2-1-24. A longer distance would break the fixed cut below.
        const WorkItem item = base_item("水泥稳定碎石基层 厚180mm " + c.methods, 180, 5, 1000);
        const auto [selected, missing] = water_stabilized_base_selection(item, group(item, workflow_links()));
        Codes tail = codes_of(selected);
        // Erasing three entries from a shorter list would be undefined behaviour, so the test
        // stops here if the list is too short.
        ASSERT_GE(tail.size(), 3u) << c.methods;
        tail.erase(tail.begin(), tail.begin() + 3);  // mixing, its adjustment, transport
        EXPECT_EQ(tail, c.paving_and_curing) << c.methods;
        EXPECT_EQ(missing, c.missing) << c.methods;
    }
}

TEST(CementWorkflowSelection, AStatedMethodWithoutItsLinkChoosesAndAsksNothing) {
    const WorkItem item = base_item();
    std::vector<Json> links = workflow_links();
    // Removes 2-1-28, 2-1-30 and 2-1-52 but leaves the manual paving and other curing links in
    // place. The selection must not fall back on those, since they contradict the stated method.
    links.erase(std::remove_if(links.begin(), links.end(),
                               [](const Json& l) {
                                   const std::string title = core::get_text(l, "title");
                                   return core::contains(title, "摊铺机") || core::contains(title, "洒水车");
                               }),
                links.end());
    const auto [selected, missing] = water_stabilized_base_selection(item, group(item, links));
    EXPECT_EQ(codes_of(selected), (Codes{"2-1-10", "2-1-11", "2-1-24", "2-1-25"}));
    EXPECT_TRUE(missing.empty());
}

TEST(CementWorkflowSelection, PureTransportCountsIncrementsWithoutUpperLimit) {
    const std::vector<Json> links = {cement_link("2-1-24", "水泥稳定碎石 运输 运距1km内"),
                                     cement_link("2-1-25", "水泥稳定碎石 运输 每增运1km")};
    // The first kilometre is in the base line, so 5 km gives 4 increments and 30 km gives 29. The
    // second distance would be out of scope for a base course item, but here it is neither cut off
    // nor reported.
    for (const auto& [distance, factor] : std::vector<std::pair<double, long long>>{{5000, 4}, {30000, 29}}) {
        WorkItem item;
        item.id = "W1";
        item.source_span = "水稳基层材料运输 运距" + core::fmt_g(distance / 1000) + "km";
        item.attributes.push_back(attribute("distance", distance, "m"));
        ASSERT_TRUE(is_water_stabilized_transport(item));
        const auto [selected, missing] = water_stabilized_base_selection(item, group(item, links));
        EXPECT_EQ(codes_of(selected), (Codes{"2-1-24", "2-1-25"})) << distance;
        EXPECT_EQ(core::get_int(by_code(selected, "2-1-25"), "computed_factor"), factor) << distance;
        EXPECT_TRUE(missing.empty());
    }
    // Without a haul line only a missing distance is reported.
    WorkItem item;
    item.source_span = "水稳基层材料运输";
    const auto [selected, missing] = water_stabilized_base_selection(item, {});
    EXPECT_TRUE(selected.empty());
    EXPECT_EQ(missing, (Fields{"transport_distance"}));
}

TEST(CementWorkflowFieldPolicy, FieldsWithoutDecidingLinksBecomeReviewNotes) {
    const WorkItem item = base_item();
    RoleLinks by_role = group(item, workflow_links());
    by_role.erase("curing");
    by_role.erase("transport");  // the increment alone still decides the distance
    by_role.erase("paving");
    by_role.erase("paving_adjustment");
    // The fields are deliberately not in workflow order, which shows that the policy keeps the
    // order it is given.
    const Fields missing = {"thickness",      "transport_distance", "paving_method",
                            "cement_content", "curing_method",      "transport_scope"};
    const auto [blocking, suppressed, notes] = water_stabilized_base_field_policy(missing, by_role);
    EXPECT_EQ(blocking, (Fields{"thickness", "transport_distance", "cement_content", "transport_scope"}));
    ASSERT_EQ(suppressed.size(), 2u);
    // Suppressed entries and notes run in parallel, both in input order: paving comes before
    // curing.
    EXPECT_EQ(suppressed[0], (Json{{"field", "paving_method"}, {"reason", "NO_VERIFIED_RELATION_FOR_FIELD"}}));
    EXPECT_EQ(suppressed[1], (Json{{"field", "curing_method"}, {"reason", "NO_VERIFIED_RELATION_FOR_FIELD"}}));
    EXPECT_EQ(notes, (Fields{"paving_method 未进入本轮PDF证据化关系，降为非阻断复核备注。",
                             "curing_method 未进入本轮PDF证据化关系，降为非阻断复核备注。"}));
}

TEST(CementWorkflowQuestions, OneQuestionPerFieldNumberedOn) {
    const WorkItem item = base_item();
    const Fields fields = {"transport_distance", "thickness",     "cement_content", "paving_method",
                           "curing_method",      "layering_plan", "transport_scope"};
    // The last argument is the number of the first question, so these seven run from Q3 to Q9 and
    // can continue an earlier list.
    const auto questions = water_stabilized_base_questions(item, fields, 3);
    // Stops the test before the indexed checks below could read past the end.
    ASSERT_EQ(questions.size(), fields.size());
    for (std::size_t i = 0; i < questions.size(); ++i) {
        EXPECT_EQ(questions[i].id, "Q" + std::to_string(3 + i));
        EXPECT_EQ(questions[i].work_item_id, "W2");
        EXPECT_EQ(questions[i].field, fields[i]);
        EXPECT_FALSE(questions[i].question.empty());
        EXPECT_EQ(questions[i].impact, "changes_top_candidate");
    }
    EXPECT_EQ(questions[6].question, "运输距离超过本章25km适用范围，如何处理？");
    EXPECT_EQ(questions[6].options, (Fields{"调整为25km以内", "超出部分另行计价", "采用其他运输方案", "人工复核"}));
    EXPECT_EQ(questions[6].reason, "章节说明规定厂拌多合土场外运输运距在25km以内");
    EXPECT_EQ(questions[3].options, (Fields{"摊铺机摊铺", "人工摊铺", "其他或不确定"}));

    // A field outside the workflow is not asked and takes no number.
    const auto mixed = water_stabilized_base_questions(item, {"depth", "curing_method"}, 1);
    // The skipped field comes first in the input, so the curing question would be Q2 if numbers
    // followed the input position.
    ASSERT_EQ(mixed.size(), 1u);
    EXPECT_EQ(mixed[0].id, "Q1");
    EXPECT_EQ(mixed[0].question, "基层采用哪种养生方式？");
}

Json cement_bill() {
    // The record id is what the staged rows carry as their bill reference and build their relation
    // id from.
    return Json{{"record_id", "bill:040202015"},
                {"code", "040202015"},
                {"title", "水泥稳定碎(砾)石"},
                {"unit", "m2"},
                {"discipline", "municipal"}};
}

// Offers one quota more than the staging test expects for mixing (2-1-10) and one for manual
// paving (2-1-29), so a filter that let everything through would be noticed.
Json search_quotas() {
    Json quotas = Json::array();
    for (const auto& [code, title] : std::vector<std::pair<std::string, std::string>>{
             {"2-1-10", "厂拌水泥稳定碎石基层"},
             {"2-1-28", "水泥稳定碎石基层 摊铺机摊铺 厚度15cm"},
             {"2-1-29", "水泥稳定碎石基层 人工摊铺 厚度15cm"},
             {"2-1-24", "水泥稳定碎石 运输 运距1km内"},
             {"2-1-25", "水泥稳定碎石 运输 每增运1km"},
             {"2-1-52", "基层养生 棉毡覆盖 洒水车洒水"},
         }) {
        Json quota = cement_link(code, title);
        quota["discipline"] = "municipal";
        // A status the catalogue put on the quota never survives staging.
        quota["review_status"] = "VERIFIED";
        quotas.push_back(quota);
    }
    return quotas;
}

TEST(CementWorkflowStagingLinks, WorkflowQuotasBecomeUnreviewedMachineCandidates) {
    const WorkItem item = base_item();
    const std::vector<Json> viable = {cement_link("2-1-29", "水泥稳定碎石基层 人工摊铺 厚度15cm")};
    const auto [rows, candidates] = water_machine_relation_links(item, cement_bill(), search_quotas(), viable);

    // Rows come in the order of the search result, which puts paving ahead of haul, unlike the
    // order used by the selection. The mixing quota is not staged, and neither is manual paving,
    // which is already viable and does not fit the stated machine paving.
    EXPECT_EQ(codes_of(rows), (Codes{"2-1-28", "2-1-24", "2-1-25", "2-1-52"}));
    ASSERT_EQ(candidates.size(), rows.size());
    for (const Json& row : rows) {
        const std::string quota_id = core::get_text(row, "quota_record_id");
        EXPECT_EQ(quota_id, core::get_text(row, "record_id"));
        EXPECT_EQ(core::get_text(row, "bill_record_id"), "bill:040202015");
        EXPECT_EQ(core::get_text(row, "bill_code"), "040202015");
        EXPECT_EQ(core::get_text(row, "review_status"), "UNREVIEWED");
        EXPECT_EQ(core::get_text(row, "source_status"), "MACHINE_CANDIDATE");
        EXPECT_EQ(core::get_text(row, "data_basis"), "candidate_relation");
        EXPECT_EQ(core::get(row, "machine_candidate"), Json(true));
        // For the machine paving quota this gives "candidate:bill:040202015:quota:2-1-28".
        EXPECT_EQ(core::get_text(row, "relation_id"), "candidate:bill:040202015:" + quota_id);
        EXPECT_EQ(core::get(row, "match_reasons"), Json::array({"水稳工作流代码存在于当前定额库，但清单关系尚未审核"}));

        // Matches by quota id rather than by position, so the test does not require rows and
        // candidates to share an order.
        const auto candidate = std::find_if(candidates.begin(), candidates.end(), [&](const Json& c) {
            return core::get_text(c, "quota_record_id") == quota_id;
        });
        // The iterator is dereferenced below, so a missing candidate has to end the test here.
        ASSERT_NE(candidate, candidates.end());
        const std::string status = core::get_text(row, "relation_status");
        EXPECT_EQ(status, core::get_text(*candidate, "status"));
        EXPECT_NE(status, "VERIFIED");
        // The status has to be one of the known relation statuses, and the check before it rules
        // out the verified one.
        EXPECT_NE(std::find(RELATION_STATUSES.begin(), RELATION_STATUSES.end(), status), RELATION_STATUSES.end());
        EXPECT_EQ(core::get(row, "candidate_confidence"), core::get(*candidate, "confidence"));
        EXPECT_EQ(core::get(row, "candidate_reasons"), core::get(*candidate, "reasons"));
        EXPECT_EQ(core::get(row, "candidate_conflicts"), core::get(*candidate, "conflicts"));
    }
    // The search result's quotas are copied, not changed.
    EXPECT_FALSE(core::has_key(search_quotas()[1], "machine_candidate"));
}

TEST(CementWorkflowStagingLinks, StagedOnlyForAStatedWorkflow) {
    const std::vector<Json> none;
    // No distance, no stated paving, no stated curing, or no base course at all.
    EXPECT_TRUE(water_machine_relation_links(base_item(FULL_SPAN, 180, 5, nullptr), cement_bill(), search_quotas(), none)
                    .links.empty());
    // The helper's default distance of 3000 m still applies, so the paving method is the one fact
    // missing here; the next check does the same for curing.
    EXPECT_TRUE(
        water_machine_relation_links(base_item("水泥稳定碎石基层 棉毡覆盖洒水车洒水"), cement_bill(), search_quotas(), none)
            .links.empty());
    EXPECT_TRUE(water_machine_relation_links(base_item("水泥稳定碎石基层 摊铺机摊铺"), cement_bill(), search_quotas(), none)
                    .links.empty());
    // The helper still sets the object to 基层 and the haul to 3000 m, so the item differs from a
    // staged one only in its span.
    EXPECT_TRUE(
        water_machine_relation_links(base_item("沥青混凝土路面 摊铺机摊铺 洒水车"), cement_bill(), search_quotas(), none)
            .links.empty());
    // Nothing to stage when every workflow quota is linked already.
    const auto all = water_machine_relation_links(base_item(), cement_bill(), Json::array({cement_link("2-1-24", "运输")}),
                                                  {cement_link("2-1-24", "运输")});
    // The search result and the viable list hold the same quota, which leaves nothing new to
    // stage, even though the item itself states the full workflow.
    EXPECT_TRUE(all.links.empty());
    EXPECT_TRUE(all.candidates.empty());

    // A pure haul stages only the transport codes, without naming methods.
    WorkItem haul;
    haul.source_span = "水稳基层材料运输 运距5km";
    haul.attributes.push_back(attribute("distance", 5000, "m"));
    // The same six quotas are offered as before, yet paving and curing stay out because the item
    // is a haul and not a base course.
    EXPECT_EQ(codes_of(water_machine_relation_links(haul, cement_bill(), search_quotas(), none).links),
              (Codes{"2-1-24", "2-1-25"}));
}

}  // namespace
}  // namespace yh::pipeline
