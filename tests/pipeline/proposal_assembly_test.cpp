/*
 * Runs assemble_proposal from a work item and a search result to a finished proposal and checks
 * which way out it takes. Hand-made items first lead to early exits: a question, a plain refusal,
 * or a quota without a bill. One roof bill with its link then goes through the main path in
 * several variants, and the last tests search the fixture catalogue. The search result is passed
 * by mutable reference and collects scores and conflicts on the way, so a test that compares runs
 * gives each its own copy.
 */
#include "pipeline/proposal_assembly.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalogue/knowledge.h"
#include "catalogue/links.h"
#include "catalogue/search.h"
#include "core/json.h"
#include "core/text.h"
#include "fixtures/fixture_catalog.h"
#include "fixtures/fixture_knowledge.h"
#include "foundation/paths.h"
#include "pipeline/bill_selection.h"
#include "pipeline/confirmation_gate.h"
#include "pipeline/retrieval_aliases.h"
#include "pipeline/segmentation.h"
#include "pipeline/test_items.h"
#include "support/support.h"

namespace yh::pipeline {
namespace {

using namespace detail;
using testing::ElementsAre;
using testing::HasSubstr;

// Sets the fields directly and skips extract_work_item, so nothing is read out of the span. A test
// that needs a location or an attribute has to add it itself.
WorkItem manual_item(std::string span, std::string object, std::optional<std::string> discipline = std::nullopt) {
    WorkItem item;
    item.id = "W1";
    item.source_span = std::move(span);
    item.object = std::move(object);
    item.discipline = std::move(discipline);
    return item;
}

// Keeps the order of the questions, so comparisons with this list also check which question comes
// first.
std::vector<std::string> fields_of(const std::vector<ClarificationQuestion>& questions) {
    std::vector<std::string> out;
    for (const auto& q : questions) out.push_back(q.field);
    return out;
}

std::vector<std::string> ids_of(const std::vector<ClarificationQuestion>& questions) {
    std::vector<std::string> out;
    for (const auto& q : questions) out.push_back(q.id);
    return out;
}

std::vector<std::string> line_codes(const PricingProposal& proposal) {
    std::vector<std::string> out;
    for (const auto& line : proposal.quota_lines) out.push_back(line.code);
    return out;
}

// What every proposal promises its caller.
void expect_consistent(const AssembledProposal& out, int question_start, const std::string& name) {
    // Compares whole lists, so the proposal must name exactly the questions returned with it, in
    // the same order.
    EXPECT_EQ(out.proposal.unresolved_question_ids, ids_of(out.questions)) << name;
    for (std::size_t i = 0; i < out.questions.size(); ++i) {
        // Ids run on from the caller's start number: a start of 4 with three questions gives Q4,
        // Q5 and Q6. This lets several work items share one numbering without clashes.
        EXPECT_EQ(out.questions[i].id, "Q" + std::to_string(question_start + static_cast<int>(i))) << name;
    }
    // Waiting for an answer requires something to answer. The reverse, questions under another
    // status, is not checked here.
    if (out.proposal.status == "needs_clarification") {
        EXPECT_FALSE(out.questions.empty()) << name;
    }
}

// Takes the search result by value, so whatever assembly writes stays in this copy and is lost on
// return. Tests that read those records call assemble_proposal directly.
AssembledProposal assemble(const WorkItem& item, Json search_result = Json::object(), int start = 1,
                           const Json& references = Json::object()) {
    return assemble_proposal(item, search_result, references, start);
}

TEST(ProposalExits, QuestionExitsBeforeAnyBill) {
    struct Case {
        const char* name;
        WorkItem item;
        int start;
        const char* resolution;
        std::vector<std::string> fields;
    };
    WorkItem sloped = manual_item("坡屋面板 现浇", "板");
    sloped.location = "屋面";
    // Copies the sloped slab with its location and changes the span alone, from 现浇 to 叠合, so the
    // stated variant is what makes the difference.
    WorkItem composite = sloped;
    composite.source_span = "坡屋面板 叠合";
    // The start numbers differ from case to case, so a numbering that ignored the argument would
    // fail. The search result is empty throughout, which means these exits depend on the work item
    // alone.
    const std::vector<Case> cases = {
        {"sloped roof slab", sloped, 3, "STRUCTURAL_VARIANT_REQUIRED", {"critical_condition"}},
        {"power cabinet",
         manual_item("动力配电柜安装", "配电柜", "installation"),
         1,
         "SOURCE_EVIDENCE_REQUIRED",
         {"source_evidence"}},
        {"duct with fan, no sheet",
         manual_item("通风风管连接风机安装", "通风风管"),
         4,
         "CRITICAL_PARAMETER_MISSING",
         {"material", "thickness", "equipment_capacity"}},
        {"rain inlet without type",
         manual_item("雨水口安装", "雨水口", "municipal"),
         2,
         "CRITICAL_PARAMETER_MISSING",
         {"rain_inlet_type"}},
    };
    for (const auto& c : cases) {
        const AssembledProposal out = assemble(c.item, Json::object(), c.start);
        EXPECT_EQ(out.proposal.resolution_reason, c.resolution) << c.name;
        EXPECT_EQ(out.proposal.status, "needs_clarification") << c.name;
        EXPECT_EQ(out.proposal.business_status, "NO_RELIABLE_BILL") << c.name;
        // Tests the optional itself: no bill id may be set at all on these exits.
        EXPECT_FALSE(out.proposal.bill_record_id) << c.name;
        EXPECT_EQ(fields_of(out.questions), c.fields) << c.name;
        expect_consistent(out, c.start, c.name);
    }
    // A composite slab is a known variant: assembly goes on (here to the fallback).
    EXPECT_NE(assemble(composite).proposal.resolution_reason, "STRUCTURAL_VARIANT_REQUIRED");
}

TEST(ProposalExits, FallbackWithNothingToAskIsNoReliableMatch) {
    // The inlet type is stated, so no fallback question fits; the item is not
    // left waiting for an answer nobody asks for.
    const AssembledProposal out = assemble(manual_item("平箅式雨水口安装", "雨水口", "municipal"));
    EXPECT_TRUE(out.questions.empty());
    // Compared with the rain inlet case above, the reason stays the same and just the status
    // changes, because no question is left to wait for.
    EXPECT_EQ(out.proposal.status, "no_reliable_match");
    EXPECT_EQ(out.proposal.resolution_reason, "CRITICAL_PARAMETER_MISSING");
}

TEST(ProposalExits, WorkTheCatalogueHoldsNothingForIsSaidPlainly) {
    // No bill and no quota fits: the item says the catalogue holds nothing
    // for it, and asks no question that more words would not answer.
    for (const char* span : {"钻孔灌注桩 桩径800", "其他零星工作", "绿篱修剪"}) {
        // The object is left empty, unlike the inlet below, whose known object gives assembly
        // something to ask about.
        const AssembledProposal out = assemble(manual_item(span, "", "building"));
        EXPECT_TRUE(out.questions.empty()) << span;
        EXPECT_EQ(out.proposal.status, "no_reliable_match") << span;
        EXPECT_EQ(out.proposal.resolution_reason, "NO_CATALOGUE_MATCH") << span;
        // The item's own span is put into the sentence unchanged, so the reader sees which work
        // was not found.
        EXPECT_THAT(out.proposal.assumptions, ElementsAre("资料库中没有与" + std::string(span) + "对应的清单或定额。"))
            << span;
    }
    // A known object's deciding fact is still asked.
    const AssembledProposal inlet = assemble(manual_item("雨水口安装", "雨水口", "municipal"));
    ASSERT_EQ(inlet.questions.size(), 1u);
    EXPECT_EQ(inlet.questions.front().field, "rain_inlet_type");
}

// The ordinal becomes part of the record id, and both the references and the relation id below are
// built on that id.
Json workflow_quota(int ordinal, const char* code, const char* title) {
    return Json{
        {"record_id", "quota:25003:" + std::to_string(ordinal)}, {"code", code}, {"title", title}, {"unit", "1000m3"}};
}

TEST(ProposalExits, MixTransportPricesTheHaulOrAsksBeyondTheScope) {
    struct Case {
        double metres;
        std::vector<std::string> codes;
        std::optional<double> increments;
    };
    // One quota covers the first kilometre and the other each further kilometre, so a longer haul
    // needs both lines.
    const Json quotas = Json::array({workflow_quota(9, "2-1-24", "厂拌基层混合料运输 运距1km内"),
                                     workflow_quota(10, "2-1-25", "厂拌基层混合料运输 每增运1km")});
    // A started kilometre beyond the first counts in full: 1000 m needs no increment, 1001 m needs
    // 1, 5000 m needs 4 and 25000 m needs 24. At 30000 m the increment line is left out and a
    // question takes its place.
    for (const Case& c : {Case{1000, {"2-1-24"}, std::nullopt}, Case{1001, {"2-1-24", "2-1-25"}, 1.0},
                          Case{5000, {"2-1-24", "2-1-25"}, 4.0}, Case{25000, {"2-1-24", "2-1-25"}, 24.0},
                          Case{30000, {"2-1-24"}, std::nullopt}}) {
        WorkItem item = manual_item("水稳基层材料运输", "", "municipal");
        // manual_item does not read distances, so the haul length is given in metres as an
        // attribute.
        item.attributes = {attribute("distance", c.metres, "m")};
        // References map a record id to its evidence number. The first quota has one and the
        // increment quota has none.
        const AssembledProposal out = assemble(item, Json{{"quotas", quotas}}, 1, Json{{"quota:25003:9", "R2"}});
        const PricingProposal& p = out.proposal;
        EXPECT_EQ(line_codes(p), c.codes) << c.metres;
        EXPECT_EQ(p.resolution_reason, "QUOTA_CANDIDATE_WITHOUT_BILL") << c.metres;
        EXPECT_EQ(p.business_status, "QUOTA_ONLY_NEEDS_REVIEW") << c.metres;
        EXPECT_THAT(p.assumptions, ElementsAre("本项仅描述材料运输，定额以机器候选进入内部复核，未拼接基层面积清单。"));
        // With no bill to join, the words quota-only stand where the bill's id would be, followed
        // by the quota's record id.
        EXPECT_EQ(p.quota_lines.front().relation_id, "candidate:quota-only:quota:25003:9");
        EXPECT_THAT(p.quota_lines.front().evidence_refs, ElementsAre("R2"));
        if (c.increments) {
            // The increment line comes last, and its factor carries the number of further
            // kilometres.
            EXPECT_EQ(p.quota_lines.back().factor, *c.increments) << c.metres;
        }
        // The limit itself is still inside the scope: 25000 m is priced without a question, and
        // anything longer asks for the transport scope.
        if (c.metres > 25000) {
            EXPECT_EQ(fields_of(out.questions), std::vector<std::string>{"transport_scope"});
            EXPECT_EQ(p.status, "needs_clarification");
        } else {
            EXPECT_TRUE(out.questions.empty());
            EXPECT_EQ(p.status, "ready_for_review");
        }
        expect_consistent(out, 1, "transport");
    }
    // Without the haul quota assembly goes on.
    WorkItem item = manual_item("水稳基层材料运输", "", "municipal");
    item.attributes = {attribute("distance", 5000.0, "m")};
    // The increment quota alone has no first kilometre to add to, so this exit must not be taken.
    EXPECT_NE(assemble(item, Json{{"quotas", Json::array({quotas[1]})}}).proposal.resolution_reason,
              "QUOTA_CANDIDATE_WITHOUT_BILL");
}

TEST(ProposalExits, ScaffoldQuotaWithoutBill) {
    auto scaffold = [](int ordinal, const char* code, const char* title) {
        return Json{{"record_id", "quota:25001:" + std::to_string(ordinal)},
                    {"code", code},
                    {"title", title},
                    {"unit", "100m2"},
                    {"source_path", "定额/2025/房屋建筑与装饰工程消耗量定额.pdf"},
                    {"pdf_page", 300}};
    };
    // The matching row is listed last, after a full-hall and a double-row scaffold, so taking the
    // first scaffold quota would fail the test.
    const Json result = Json{
        {"quotas", Json::array({scaffold(90, "17-2-1", "满堂脚手架"), scaffold(91, "17-1-3", "双排外脚手架 15m以内"),
                                scaffold(92, "17-1-1", "单排外脚手架 6m以内")})}};
    const AssembledProposal out =
        assemble(manual_item("外墙脚手架", "脚手架"), result, 2, Json{{"quota:25001:92", "R7"}});
    const PricingProposal& p = out.proposal;
    EXPECT_THAT(line_codes(p), ElementsAre("17-1-1"));
    // Even with a quota line the item waits: the specification is still asked, and the line is a
    // suggestion for manual confirmation.
    EXPECT_EQ(p.status, "needs_clarification");
    EXPECT_EQ(p.business_status, "QUOTA_ONLY_NEEDS_REVIEW");
    EXPECT_EQ(p.match_level, "medium");
    EXPECT_THAT(fields_of(out.questions), ElementsAre("scaffold_spec"));
    EXPECT_THAT(p.evidence_refs, ElementsAre("R7"));
    // The page text is made from the quota's pdf_page, with 定额 in front to tell it from a bill's
    // page.
    EXPECT_THAT(p.evidence_pages, ElementsAre("定额第300页"));
    EXPECT_THAT(p.assumptions, ElementsAre("当前清单目录未提供脚手架清单行，定额为机器候选，待人工确认。"));
    expect_consistent(out, 2, "scaffold");
}

TEST(ProposalExits, SolarGardenLampKeepsTheBillAndAsksForTheQuota) {
    // Goes through extract_work_item, so the object is read from the text and not set by hand.
    const WorkItem item = extract_work_item("太阳能庭院灯安装", "W1", std::string("municipal"));
    const Json bill = Json{{"record_id", "bill:2024:320"},
                           {"code", "040807004"},
                           {"title", "太阳能庭院灯"},
                           {"unit", "套"},
                           {"source_path", "清单/2024/市政工程工程量计算标准.pdf"},
                           {"pdf_page", 88}};
    const AssembledProposal out =
        assemble(item, Json{{"bills", Json::array({bill})}}, 1, Json{{"bill:2024:320", "R1"}});
    const PricingProposal& p = out.proposal;
    // The open question concerns the quota, so the bill found for the lamp is kept, with its own
    // reference and page as evidence, while the quota lines stay empty.
    EXPECT_EQ(p.bill_record_id, "bill:2024:320");
    EXPECT_EQ(p.bill_title, "太阳能庭院灯");
    EXPECT_EQ(p.resolution_reason, "SOURCE_EVIDENCE_REQUIRED");
    EXPECT_EQ(p.business_status, "BILL_CONFIRMED_QUOTA_NEEDS_CLARIFICATION");
    EXPECT_THAT(fields_of(out.questions), ElementsAre("source_evidence"));
    EXPECT_THAT(p.evidence_refs, ElementsAre("R1"));
    EXPECT_THAT(p.evidence_pages, ElementsAre("清单第88页"));
    EXPECT_THAT(p.source_review_reasons, ElementsAre("SOURCE_EVIDENCE_REQUIRED"));
    EXPECT_TRUE(p.quota_lines.empty());
}

// ---- the main path, on hand-made search results ----

Json roof_bill() {
    // The numbered characteristics matter: 部位 comes back with the item's value as 部位：屋面 in the
    // feature description of the main path test.
    return Json{{"record_id", "bill:2024:116"},
                {"code", "010902001"},
                {"title", "屋面卷材防水"},
                {"unit", "m2"},
                {"characteristics", "1.部位\n2.材料品种、规格"},
                {"calculation_rule", "按设计图示尺寸以面积计算"},
                {"source_path", "清单/2024/房屋建筑与装饰工程工程量计算标准.pdf"},
                {"pdf_page", 45}};
}

// bill_record_id has to equal the record id in roof_bill, as that ties the link to the bill. The
// factor is a parameter so the variants can move it away from 1.0.
Json roof_link(double factor = 1.0) {
    return Json{{"record_id", "link:2024:34"},
                {"code", "9-2-1"},
                {"title", "屋面SBS改性沥青防水卷材 热熔法 一层"},
                {"unit", "m2"},
                {"factor", factor},
                {"source_path", "定额/2025/房屋建筑与装饰工程消耗量定额.pdf"},
                {"pdf_page", 160},
                {"bill_record_id", "bill:2024:116"},
                {"quota_record_id", "quota:25001:38"},
                {"review_status", "VERIFIED"}};
}

// A null link stands for a bill without relations and gives an empty links array, not an array
// that holds a null.
Json roof_result(Json link) {
    Json result = Json::object();
    result["quotas"] = Json::array();
    result["bills"] = Json::array({roof_bill()});
    result["links"] = link.is_null() ? Json::array() : Json::array({link});
    return result;
}

// The keys are the record ids of roof_bill and roof_link. The quota's own id is not listed, so the
// line's evidence R3 comes through the link.
const Json ROOF_REFERENCES = Json{{"bill:2024:116", "R1"}, {"link:2024:34", "R3"}};

TEST(ProposalMainPath, VerifiedMainLinkIsReadyAndConfirmable) {
    const WorkItem item = extract_work_item("屋面SBS改性沥青防水卷材 热熔法 一层", "W1", std::string("building"));
    // Kept as a named object because assembly adds its records to it, and the end of the test
    // reads them.
    Json result = roof_result(roof_link());
    const AssembledProposal out = assemble_proposal(item, result, ROOF_REFERENCES, 1);
    const PricingProposal& p = out.proposal;
    EXPECT_EQ(p.status, "ready_for_review");
    EXPECT_EQ(p.business_status, "BILL_CONFIRMED_QUOTA_CONFIRMED");
    EXPECT_EQ(p.match_level, "high");
    EXPECT_EQ(p.bill_record_id, "bill:2024:116");
    EXPECT_EQ(p.resolution_reason, "VERIFIED_RELATION_AVAILABLE");
    EXPECT_EQ(p.data_basis, "pdf_verified_relation");
    ASSERT_THAT(line_codes(p), ElementsAre("9-2-1"));
    // A verified link gives a line in the main role that points back to the link record. Its
    // source status is source_page_linked, where the fixture's downlight line has
    // machine_candidate.
    EXPECT_EQ(p.quota_lines[0].role, "main");
    EXPECT_EQ(p.quota_lines[0].source_link_record_id, "link:2024:34");
    EXPECT_EQ(p.quota_lines[0].source_status, "source_page_linked");
    // The bill's evidence comes before the quota's, in the references as well as in the pages.
    EXPECT_THAT(p.evidence_refs, ElementsAre("R1", "R3"));
    EXPECT_THAT(p.evidence_pages, ElementsAre("清单第45页", "定额第160页"));
    EXPECT_TRUE(p.evidence_located);
    EXPECT_TRUE(p.source_review_reasons.empty());
    EXPECT_FALSE(p.source_review_required);
    EXPECT_THAT(p.bill_feature_description, HasSubstr("部位：屋面"));
    EXPECT_TRUE(proposal_confirmable(p.to_dict()));
    // The search result carries the stage's records too.
    for (const char* key : {"parameter_router", "resolved_attribute_bus", "clarification_suppressed",
                            "clarification_required", "clarification_reason_codes", "review_notes"}) {
        EXPECT_TRUE(result.contains(key)) << key;
    }
    // The score is written onto the link inside the search result, which is why separate work
    // items must not share one result.
    EXPECT_TRUE(core::get(core::get_list(result, "links")[0], "proposal_score").is_number());
}

TEST(ProposalMainPath, StatusAndSourceReviewVariants) {
    struct Case {
        const char* name;
        const char* span;
        Json link;
        const char* status;
        std::vector<std::string> reasons;
    };
    Json unpaged = roof_link();
    // Without its page the link is still verified, so the status should hold and just a review
    // reason should be added.
    unpaged.erase("pdf_page");
    // The first two cases sit on either side of the tolerance: 0.999999999 is about 1e-9 from one
    // and passes as one, while 0.99 gives a review reason. Neither changes the status. In the last
    // case the words 不确定 in the span do change it, although the link is the same.
    const std::vector<Case> cases = {
        {"factor within 1e-9 of one",
         "屋面SBS改性沥青防水卷材 热熔法 一层",
         roof_link(0.999999999),
         "ready_for_review",
         {}},
        {"factor 0.99",
         "屋面SBS改性沥青防水卷材 热熔法 一层",
         roof_link(0.99),
         "ready_for_review",
         {"方案包含非 1.0 系数"}},
        {"main quota without a page",
         "屋面SBS改性沥青防水卷材 热熔法 一层",
         unpaged,
         "ready_for_review",
         {"主定额暂无对应原书页"}},
        {"the user is unsure", "屋面SBS改性沥青防水卷材 热熔法 一层 不确定", roof_link(), "multiple_valid_options", {}},
    };
    for (const auto& c : cases) {
        const WorkItem item = extract_work_item(c.span, "W1", std::string("building"));
        Json result = roof_result(c.link);
        const AssembledProposal out = assemble_proposal(item, result, ROOF_REFERENCES, 1);
        EXPECT_EQ(out.proposal.status, c.status) << c.name;
        EXPECT_EQ(out.proposal.source_review_reasons, c.reasons) << c.name;
        // Evidence counts as located with two pages, 45 for the bill and 160 for the quota. The
        // link without a page leaves one, so the flag must be false there.
        EXPECT_EQ(out.proposal.evidence_located, out.proposal.evidence_pages.size() >= 2) << c.name;
    }
}

TEST(ProposalMainPath, BillWithoutLinksAsksAndSaysWhy) {
    const WorkItem item = extract_work_item("屋面SBS改性沥青防水卷材 热熔法 一层", "W1", std::string("building"));
    // A default Json is null, which roof_result turns into an empty links array.
    Json result = roof_result(Json());
    const AssembledProposal out = assemble_proposal(item, result, ROOF_REFERENCES, 5);
    const PricingProposal& p = out.proposal;
    EXPECT_TRUE(p.quota_lines.empty());
    // The bill answers what the work is: no request for more words about it,
    // only the plain state that no quota line could be formed.
    EXPECT_TRUE(out.questions.empty());
    EXPECT_EQ(p.status, "no_reliable_match");
    EXPECT_EQ(p.business_status, "BILL_CONFIRMED_QUOTA_UNRESOLVED");
    EXPECT_EQ(p.match_level, "low");
    EXPECT_EQ(p.resolution_reason, "QUOTA_NOT_IN_CANDIDATE_POOL");
    EXPECT_THAT(p.assumptions, ElementsAre("本地没有可进入生产的 PDF 证据化定额关系，未将全文候选直接拼入方案。",
                                           "已识别清单，但当前定额候选池为空"));
    // The reason code comes first, and the second entry follows from the assumptions recorded just
    // above.
    EXPECT_THAT(p.source_review_reasons, ElementsAre("QUOTA_NOT_IN_CANDIDATE_POOL", "方案包含假设或换算"));
    EXPECT_EQ(p.data_basis, "");
    // The start number is 5 but no question is asked, so the proposal's list of ids has to be
    // empty too.
    expect_consistent(out, 5, "no links");
}

TEST(ProposalMainPath, RefusedBillsShowWhyOnTheItemsOwnView) {
    const WorkItem item = extract_work_item("屋面SBS改性沥青防水卷材 热熔法 一层", "W1", std::string("building"));
    Json result = roof_result(roof_link());
    // A floor bill is placed after the fitting roof bill, so the choice is already clear and the
    // test can look at what happens to the loser.
    result["bills"].push_back(Json{{"record_id", "bill:2024:120"},
                                   {"type", "bill_item"},
                                   {"code", "011101001"},
                                   {"title", "水泥砂浆楼地面"},
                                   {"unit", "m2"},
                                   {"discipline", "building"}});
    const AssembledProposal out = assemble_proposal(item, result, ROOF_REFERENCES, 1);
    EXPECT_EQ(out.proposal.bill_code, "010902001");
    // Read from the caller's result after assembly: the refusal is written onto the bill record in
    // place, in both conflict lists, and the chosen bill gets no hard conflicts.
    const Json& refused = result["bills"][1];
    const std::string why = "施工部位冲突：屋面主体不得套用楼地面、墙面、基础或天沟檐沟清单";
    EXPECT_THAT(core::get_text_list(refused, "hard_conflicts"), testing::Contains(why));
    EXPECT_THAT(core::get_text_list(refused, "conflicts"), testing::Contains(why));
    EXPECT_FALSE(result["bills"][0].contains("hard_conflicts"));
}

TEST(ProposalMainPath, ACheckThatClearsEveryLineLeavesItsQuestion) {
    // 双箅 names the grates, not the inlet type the quotas are printed by.
    const WorkItem item = extract_work_item("双箅雨水口 砖砌", "W1", std::string("municipal"));
    Json result = Json::object();
    // The bill alone is supplied, without links or quotas, so the item has a bill but no ready
    // line.
    result["bills"] = Json::array({Json{{"record_id", "bill:2024:313"},
                                        {"type", "bill_item"},
                                        {"code", "040504010"},
                                        {"title", "雨水口"},
                                        {"unit", "座"},
                                        {"discipline", "municipal"}}});
    const AssembledProposal out = assemble(item, result);
    EXPECT_EQ(out.proposal.bill_code, "040504010");
    EXPECT_TRUE(out.proposal.quota_lines.empty());
    EXPECT_THAT(fields_of(out.questions), ElementsAre("rain_inlet_type"));
    // The roof bill without links ended as no_reliable_match. Here a question remains that can
    // settle the matter, so the item waits for the answer.
    EXPECT_EQ(out.proposal.status, "needs_clarification");
    expect_consistent(out, 1, "double-grate inlet");
}

TEST(ProposalMainPath, PreferredBillCodesTakeTheFirstListed) {
    const WorkItem item = extract_work_item("现浇楼梯 C30", "W1", std::string("building"));
    Json result = Json::object();
    // The second title repeats the item's words 现浇楼梯 exactly, yet the first code has to win, so
    // the closeness of the title does not decide.
    result["bills"] =
        Json::array({Json{{"record_id", "bill:2024:7"}, {"code", "010502020-000"}, {"title", "直形楼梯"}},
                     Json{{"record_id", "bill:2024:8"}, {"code", "010504010-000"}, {"title", "现浇楼梯"}}});
    EXPECT_EQ(assemble(item, result).proposal.bill_code, "010502020-000");
}

TEST(ProposalMainPath, JudgementStaysOnTheWorkItemsOwnCopy) {
    // Two work items read the same catalogue records; each judges its own copy.
    const WorkItem sure = extract_work_item("屋面SBS改性沥青防水卷材 热熔法 一层", "W1", std::string("building"));
    const WorkItem unsure = extract_work_item("屋面SBS防水卷材", "W2", std::string("building"));
    const Json shared = roof_result(roof_link());
    // The control run: the unsure item is judged on a copy that no other item has touched, and its
    // proposal is what the later run must reproduce.
    Json alone_copy = shared;
    const Json alone = assemble_proposal(unsure, alone_copy, ROOF_REFERENCES, 1).proposal.to_dict();

    // Both copies are taken before either run, and the sure item goes first, so anything it left
    // behind outside its own copy could show in the second result.
    Json first_copy = shared;
    Json second_copy = shared;
    assemble_proposal(sure, first_copy, ROOF_REFERENCES, 1);
    const Json after = assemble_proposal(unsure, second_copy, ROOF_REFERENCES, 1).proposal.to_dict();
    // The proposal and the annotated search result are compared in full, so leaked scores,
    // conflicts or reasons would be noticed as well as a changed line.
    EXPECT_TRUE(core::json_equal(after, alone));
    EXPECT_TRUE(core::json_equal(second_copy, alone_copy));
    EXPECT_FALSE(core::get_list(shared, "links")[0].contains("proposal_score"));
}

// ---- on the fixture catalogue, as the driver searches it ----

class ProposalOnFixture : public test::FixtureCatalogueSuite {
  protected:
    // The search of one work item with its aliases merged, the chosen bill's
    // links reloaded, and the records numbered.
    AssembledProposal propose(const std::string& description, const std::string& discipline) {
        // The tests describe one piece of work each. EXPECT is used because ASSERT returns without
        // a value and does not compile in a function that returns one.
        const std::vector<WorkItem> items = segment_description(description, discipline);
        EXPECT_EQ(items.size(), 1u);
        const WorkItem& item = items.front();
        // The order matters: the item's text is searched first, alias results are merged in next,
        // and the bill is chosen after that, so a bill found through an alias alone can still be
        // selected.
        Json result = catalogue::search_catalog(item.search_text(), "2025", std::string("2024"), discipline, 20);
        for (const auto& alias : retrieval_aliases(item)) {
            // This text was already searched above, so a second search would bring nothing new.
            if (alias == item.search_text()) continue;
            merge_search_results(result, catalogue::search_catalog(alias, "2025", std::string("2024"), discipline, 20));
        }
        // Once a bill is chosen, its own links replace those the searches collected. Without a
        // bill the collected links stay as they are.
        if (const auto bill = select_bill_candidate(item, core::get_list(result, "bills"))) {
            result["links"] = Json(catalogue::load_bill_links({*bill}, "2025", "2024", discipline));
        }
        Json references = Json::object();
        int next = 1;
        // Numbers run from R1 through bills, then quotas, then links. A record without an id gets
        // none, and a repeated id keeps the number it got first.
        for (const char* group : {"bills", "quotas", "links"}) {
            for (const auto& record : core::get_list(result, group)) {
                const std::string id = core::get_text(record, "record_id");
                if (!id.empty() && !references.contains(id)) references[id] = "R" + std::to_string(next++);
            }
        }
        return assemble_proposal(item, result, references, 1);
    }

    // GoogleTest builds a new fixture object for each test, so this member starts afresh each time
    // and lasts until that test ends.
    test::ScopedAppData appdata_;
};

TEST_F(ProposalOnFixture, RoofMembraneWithVerifiedMainLink) {
    const AssembledProposal out = propose("屋面SBS改性沥青防水卷材 热熔法 一层", "building");
    const PricingProposal& p = out.proposal;
    // The same outcome as with the hand-made roof records, reached this time through segmentation,
    // search and the reloaded links.
    EXPECT_EQ(p.status, "ready_for_review");
    EXPECT_EQ(p.bill_code, "010902001");
    ASSERT_EQ(p.quota_lines.size(), 1u);
    EXPECT_EQ(p.quota_lines[0].role, "main");
    EXPECT_EQ(p.quota_lines[0].code, "9-2-1");
    EXPECT_EQ(p.data_basis, "pdf_verified_relation");
    EXPECT_TRUE(proposal_confirmable(p.to_dict()));
    EXPECT_THAT(p.bill_feature_description, HasSubstr("部位：屋面"));
}

TEST_F(ProposalOnFixture, RoofMembraneWithoutMethodAsksIt) {
    const AssembledProposal out = propose("屋面SBS防水卷材", "building");
    ASSERT_FALSE(out.questions.empty());
    // The description names the membrane but not how it is laid, so the method has to be the first
    // question. Its last option leaves room for an answer outside the listed methods.
    const ClarificationQuestion& q = out.questions.front();
    EXPECT_EQ(q.id, "Q1");
    EXPECT_EQ(q.field, "method");
    EXPECT_THAT(q.options, ElementsAre("热熔法", "冷粘法", "自粘法", "其他或不确定"));
    EXPECT_EQ(out.proposal.status, "needs_clarification");
    EXPECT_FALSE(proposal_confirmable(out.proposal.to_dict()));
}

TEST_F(ProposalOnFixture, WaterPipeWithoutMaterialTakesThePipeMaterialExit) {
    // Neither text names a pipe material, and the second adds a diameter, so both take the same
    // exit but need not ask the same questions.
    for (const char* description : {"室内给水管道安装", "给水管道 DN25"}) {
        const AssembledProposal out = propose(description, "installation");
        EXPECT_EQ(out.proposal.resolution_reason, "PARAMETER_ROUTE_MISSING") << description;
        EXPECT_EQ(out.proposal.status, "needs_clarification") << description;
        ASSERT_FALSE(out.questions.empty()) << description;
        EXPECT_LE(out.questions.size(), 3u) << description;
        EXPECT_EQ(out.questions.front().field, "material") << description;
        for (const auto& field : fields_of(out.questions)) {
            // The added parentheses are needed: the preprocessor would otherwise split the braced
            // list at its commas into separate macro arguments.
            EXPECT_THAT((std::vector<std::string>{"material", "diameter", "connection_method"}),
                        testing::Contains(field));
        }
        expect_consistent(out, 1, description);
    }
    // A stated diameter is not asked again.
    EXPECT_THAT(fields_of(propose("给水管道 DN25", "installation").questions),
                ElementsAre("material", "connection_method"));
}

TEST_F(ProposalOnFixture, QuotaOnlyWhenNoBillIsSafe) {
    const AssembledProposal out = propose("嵌入式筒灯安装", "installation");
    const PricingProposal& p = out.proposal;
    EXPECT_FALSE(p.bill_record_id);
    EXPECT_EQ(p.business_status, "QUOTA_ONLY_NEEDS_REVIEW");
    EXPECT_EQ(p.resolution_reason, "QUOTA_CANDIDATE_WITHOUT_BILL");
    ASSERT_THAT(line_codes(p), ElementsAre("4-14-5"));
    // The line comes from a machine candidate, so its status must say so and not claim a linked
    // source page.
    EXPECT_EQ(p.quota_lines[0].source_status, "machine_candidate");
    EXPECT_FALSE(p.evidence_refs.empty());
    // Having evidence references is not enough to be confirmable: this proposal has them, but it
    // lacks a bill and still needs review.
    EXPECT_FALSE(proposal_confirmable(p.to_dict()));
}

}  // namespace
}  // namespace yh::pipeline
