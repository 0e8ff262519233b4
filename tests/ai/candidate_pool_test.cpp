/*
 * Checks which records of a pricing result are offered to the model as candidates, and how each is
 * presented. Ranked records pass through filters and caps, semantic candidates are added, and then
 * whatever the proposals selected, along with its links, is added beyond the caps. Further tests
 * cover the roles read from a quota title and the coverage matrix that compares a work item's text
 * with its proposed quota lines. The last test runs the real pipeline on a fixture catalogue and
 * checks that selected records reach the pool.
 */
#include "ai/candidate_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "fixtures/fixture_knowledge.h"
#include "pipeline/driver.h"
#include "support/support.h"

namespace yh::ai {
namespace {

using Ids = std::vector<std::string>;

// get_text_list reads a list through an object and a key, so the bare array is wrapped under a
// throwaway key.
Ids texts(const Json& list) { return core::get_text_list(Json{{"l", list}}, "l"); }

// Carries only the generic edition key. The pool has to report it as quota_edition for a quota and
// as standard_edition for a bill, which the view tests rely on.
Json record(const std::string& id, const std::string& discipline, const std::string& edition) {
    return Json{
        {"record_id", id}, {"code", id}, {"title", "题" + id}, {"discipline", discipline}, {"edition", edition}};
}

// The title differs from the one record() gives, and the record id is under quota_record_id, as
// the pool may have to build a quota from the link alone.
Json link(const std::string& bill, const std::string& quota, const std::string& edition = "2025") {
    return Json{{"bill_record_id", bill},
                {"quota_record_id", quota},
                {"discipline", "building"},
                {"quota_edition", edition},
                {"title", "关联" + quota}};
}

// A result of discipline building, editions 2024/2025, with records that the
// filters keep out, selections beyond the caps and links of several kinds.
Json sample_result() {
    Json bills = Json::array(
        {record("b1", "building", "2024"), record("b2", "installation", "2024"), record("b3", "building", "2013")});
    // b4 and b5 match on discipline and edition, so only the evidence flag and the padding mark
    // can keep them out.
    Json refused = record("b4", "building", "2024");
    refused["positive_evidence"] = false;
    bills.push_back(refused);
    Json padding = record("b5", "building", "2024");
    padding["padding_classification"] = "channel_backfill";
    bills.push_back(padding);
    // These push the selected b12 well past a cap of 3, so it can enter the pool only through its
    // proposal.
    for (int i = 6; i <= 15; ++i) bills.push_back(record("b" + std::to_string(i), "building", "2024"));

    Json quotas = Json::array({record("q1", "building", "2025"), record("q2", "installation", "2025")});
    Json diagnostic = record("q3", "building", "2025");
    diagnostic["pool_layer"] = "diagnostic_fallback";
    quotas.push_back(diagnostic);
    for (int i = 4; i <= 9; ++i) quotas.push_back(record("q" + std::to_string(i), "building", "2025"));
    // A blank and a repeated channel, to be cleaned out in the candidate view.
    quotas[0]["retrieval_channels"] = Json::array({"FTS_LIKE", "", "QUERY_REWRITE", "FTS_LIKE"});

    // The kind is given by entity_type or by type, and both must be understood. s1 is municipal in
    // a building result and is still admitted, so the discipline filter does not apply to semantic
    // records.
    Json semantic = Json::array({Json{{"record_id", "s1"}, {"entity_type", "bill_item"}, {"discipline", "municipal"}},
                                 Json{{"record_id", "s2"}, {"type", "quota_item"}},
                                 Json{{"record_id", "s3"}, {"type", "bill_item"}}});
    // Of these, b12's q5 has a quota record and qR has none, b1 is never selected, q7 has the
    // wrong edition, and qL hangs on a bill that is not in the result.
    Json links = Json::array(
        {link("b12", "q5"), link("b12", "qR"), link("b1", "q6"), link("b12", "q7", "2016"), link("b99", "qL")});
    // W1 selects q9 from beyond the quota cap, qX which exists nowhere, and qL through
    // review_candidates, where only a link describes it. W2 selects a bill of another discipline.
    Json proposals = Json::parse(R"([
        {"work_item_id": "W1", "bill_record_id": "b12",
         "quota_lines": [{"record_id": "q9", "role": "main"}, {"record_id": "qX", "role": "adjustment"}],
         "review_candidates": [{"record_id": "qL"}]},
        {"work_item_id": "W2", "bill_record_id": "b2", "quota_lines": []}])");
    Json result = Json::object();
    result["query"] = "屋面防水";
    result["discipline"] = "building";
    result["standard_edition"] = "2024";
    result["quota_edition"] = "2025";
    result["bills"] = bills;
    result["quotas"] = quotas;
    result["links"] = links;
    result["semantic_candidates"] = semantic;
    result["proposals"] = proposals;
    result["semantic_rewrites"] = Json::array({"改写"});
    return result;
}

TEST(CandidatePool, CapsFiltersAndSelections) {
    const Json pool = build_ai_candidate_pool(sample_result(), 3, 2);
    // Ranked bills of the discipline and edition up to the cap, the semantic
    // bills up to the cap, then the selected bills whatever their discipline.
    EXPECT_EQ(texts(pool["allowed_bill_record_ids"]), (Ids{"b1", "b6", "b7", "s1", "s3", "b12", "b2"}));
    // Ranked and semantic quotas, the linked quotas of the selected bill
    // (its own record, else the link), then the selected quotas; a selected
    // quota the result holds nowhere is left out.
    EXPECT_EQ(texts(pool["allowed_quota_record_ids"]), (Ids{"q1", "q4", "s2", "q5", "qR", "q9", "qL"}));
    EXPECT_EQ(pool["bill_limit"], 3);
    EXPECT_EQ(pool["quota_limit"], 2);
    EXPECT_EQ(pool["version"], "pricing-candidates-v2");
    EXPECT_EQ(pool["retrieval_queries"],
              Json::parse(R"({"original_query":"屋面防水","canonical_query":null,"semantic_rewrites":["改写"]})"));

    std::vector<std::string> keys;
    for (const auto& [key, value] : pool.items()) keys.push_back(key);
    // Compared as a list, so key order matters too; it is not alphabetical, and a container that
    // sorts its keys would fail here.
    EXPECT_EQ(keys,
              (Ids{"version", "bill_limit", "quota_limit", "discipline", "standard_edition", "quota_edition", "bills",
                   "quotas", "allowed_bill_record_ids", "allowed_quota_record_ids", "retrieval_queries"}));
}

TEST(CandidatePool, CandidateViews) {
    const Json pool = build_ai_candidate_pool(sample_result(), 3, 2);
    // q1 is the first ranked quota. Its source record has few fields, so most keys here must
    // appear even when the record lacks them.
    const Json& q1 = pool["quotas"][0];
    std::vector<std::string> keys;
    for (const auto& [key, value] : q1.items()) keys.push_back(key);
    EXPECT_EQ(keys, (Ids{"record_id",
                         "code",
                         "title",
                         "unit",
                         "discipline",
                         "edition",
                         "standard_edition",
                         "quota_edition",
                         "chapter",
                         "characteristics",
                         "work_content",
                         "description",
                         "condition_text",
                         "reference",
                         "pdf_page",
                         "data_basis",
                         "candidate_source",
                         "retrieval_channels",
                         "role_candidates",
                         "role",
                         "applicability",
                         "exclusions",
                         "review_status",
                         "relation_evidence_status",
                         "source_pdf",
                         "source_pages",
                         "evidence_hash",
                         "conflicts"}));
    EXPECT_EQ(q1["retrieval_channels"], Json::parse(R"(["FTS_LIKE","QUERY_REWRITE"])"));
    EXPECT_EQ(q1["quota_edition"], "2025");
    // A quota fills only its quota edition and a bill only its standard edition, so the two kinds
    // of edition cannot be confused.
    EXPECT_TRUE(q1["standard_edition"].is_null());
    EXPECT_EQ(q1["role"], "main");
    EXPECT_EQ(q1["review_status"], "PENDING_HUMAN_REVIEW");
    EXPECT_EQ(q1["data_basis"], "structured_catalog");

    // Index 4 depends on q1, q4, s2 and q5 coming before it. The assertion on the id stops the
    // test if that order changes, before the fields of another record are checked.
    const Json& relation = pool["quotas"][4];
    ASSERT_EQ(relation["record_id"], "qR");
    EXPECT_EQ(relation["candidate_source"], "relation");
    EXPECT_EQ(relation["retrieval_channels"], Json::parse(R"(["Relation"])"));
    EXPECT_EQ(relation["edition"], "2025");

    const Json& bill = pool["bills"][0];
    EXPECT_EQ(bill["candidate_source"], "bill");
    EXPECT_EQ(bill["standard_edition"], "2024");
    EXPECT_TRUE(bill["quota_edition"].is_null());
    EXPECT_EQ(bill["role"], "");
    EXPECT_EQ(bill["role_candidates"], Json::array());
    // b1 names no channel, so this is the default for bills, as Relation is for quotas built from
    // a link.
    EXPECT_EQ(bill["retrieval_channels"], Json::parse(R"(["FTS"])"));
}

TEST(CandidatePool, LimitOfZeroStillKeepsOneOfEach) {
    Json result = sample_result();
    result["proposals"] = Json::array();
    // Zero and negative limits both act as one, applied separately to ranked and semantic records,
    // which gives two bills and two quotas.
    const Json pool = build_ai_candidate_pool(result, 0, -5);
    EXPECT_EQ(texts(pool["allowed_bill_record_ids"]), (Ids{"b1", "s1"}));
    // Without proposals no link joins: links come in only for selected bills.
    EXPECT_EQ(texts(pool["allowed_quota_record_ids"]), (Ids{"q1", "s2"}));
    // The limit is reported as it was passed, not as it was applied.
    EXPECT_EQ(pool["bill_limit"], 0);
    EXPECT_EQ(build_ai_candidate_pool(Json::object())["bills"], Json::array());
}

TEST(CandidatePool, QuotaRoleRules) {
    // Transport or paving together with an increment gives only the adjustment role, in whichever
    // order the words come. Paving alone and an additional layer keep main as a second role, but
    // curing, a plain adjustment and a conversion do not. A title with no known word, or an empty
    // one, falls back to main.
    const std::vector<std::pair<std::string, Ids>> cases = {
        {"自卸汽车运输 每增1km", {"transport_adjustment"}},
        {"每增1km 运输", {"transport_adjustment"}},
        {"土方运距 1km以内", {"transport"}},
        {"沥青混凝土摊铺 每增减1cm", {"paving_adjustment"}},
        {"水泥稳定碎石摊铺", {"paving", "main"}},
        {"基层养生", {"curing", "supplement"}},
        {"卷材防水 增加一层", {"adjustment"}},
        {"砂浆配合比换算", {"conversion"}},
        {"屋面卷材防水 附加层", {"supplement", "main"}},
        {"屋面卷材防水 热熔法", {"main"}},
        {"", {"main"}},
    };
    for (const auto& [title, roles] : cases) EXPECT_EQ(quota_role_candidates(title), roles) << title;
}

TEST(CoverageMatrix, RolesRequiredByTheWorkItemText) {
    // W1's text asks for a double layer, paving, curing and a haul distance, which with main makes
    // five rows. W2 and W3 ask for main alone, so seven rows are expected.
    Json result = Json::parse(R"({
        "work_items": [{"id": "W1", "source_span": "双层卷材 摊铺 养护 运距5km"}, {"id": "W2", "source_span": "抹灰"},
                       {"id": "W3", "source_span": "垫层"}],
        "quotas": [{"record_id": "q:main", "title": "卷材", "work_content": "清理、摊铺、养护"}],
        "clarification_questions": [{"id": "Q1", "work_item_id": "W3"}]})");
    const Json proposals = Json::parse(R"([
        {"work_item_id": "W1", "quota_lines": [{"record_id": "q:main", "role": "main", "title": "卷材"},
                                                {"record_id": "q:add", "role": "paving_adjustment"}]},
        {"work_item_id": "W2", "quota_lines": [{"record_id": "q:s", "role": "supplement"}]},
        {"work_item_id": "W3", "quota_lines": []}])");
    const Json rows = build_coverage_matrix(result, proposals);
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0], Json::parse(R"({"work_item_id":"W1","work_requirement":"main","covered_by":["q:main"],
                                       "coverage_basis":"explicit_role","status":"covered"})"));
    EXPECT_EQ(rows[1]["work_requirement"], "adjustment");
    // A specialised role such as paving_adjustment satisfies the general need for an adjustment.
    EXPECT_EQ(rows[1]["covered_by"], Json::parse(R"(["q:add"])"));
    EXPECT_EQ(rows[2]["work_requirement"], "transport");
    // A haul distance is asked for, but no line has a transport role and the main quota's work
    // content does not mention it.
    EXPECT_EQ(rows[2]["status"], "missing");
    // Paving and curing are covered by the main quota's catalogued work content.
    EXPECT_EQ(rows[3]["work_requirement"], "paving");
    EXPECT_EQ(rows[3]["coverage_basis"], "main_work_content");
    EXPECT_EQ(rows[4]["work_requirement"], "curing");
    EXPECT_EQ(rows[4]["status"], "covered");
    // A supplement does not stand in for the main quota, so W2 stays uncovered although it has a
    // line.
    EXPECT_EQ(rows[5], Json::parse(R"({"work_item_id":"W2","work_requirement":"main","covered_by":[],
                                       "coverage_basis":"none","status":"missing"})"));
    // W3 has no lines either, but an open question names it, so the gap waits for an answer
    // instead of counting as missing.
    EXPECT_EQ(rows[6]["status"], "needs_clarification");
}

// ---- on the fixture catalogue --------------------------------------------------------

class PoolOnFixture : public test::FixtureCatalogueSuite {
  protected:
    // GoogleTest builds a new fixture object for each test, so this lives exactly as long as one
    // test.
    test::ScopedAppData appdata_;
};

TEST_F(PoolOnFixture, SelectedRecordsAreCitable) {
    const Json result = pipeline::analyze_pricing_description("屋面SBS改性沥青防水卷材热熔法一层；C15混凝土垫层厚100mm",
                                                              "2025", "2024", std::nullopt, 20);
    // Small limits make it likelier that a selected record lies outside the ranked cut and must be
    // added on its own.
    const Json pool = build_ai_candidate_pool(result, 2, 3);
    const Ids bills = texts(pool["allowed_bill_record_ids"]);
    const Ids quotas = texts(pool["allowed_quota_record_ids"]);
    // Ids of the quotas and bills the result can describe, including quotas known only through a
    // link.
    std::set<std::string> held;
    for (const char* group : {"bills", "quotas", "links"}) {
        for (const Json& item : result[group]) {
            held.insert(core::get_text(item, "record_id"));
            held.insert(core::get_text(item, "quota_record_id"));
        }
    }
    std::size_t selected = 0;
    for (const Json& proposal : result["proposals"]) {
        const std::string bill = core::get_text_truthy(proposal, "bill_record_id");
        if (!bill.empty()) {
            ++selected;
            EXPECT_NE(std::find(bills.begin(), bills.end(), bill), bills.end()) << bill;
        }
        for (const Json& line : proposal["quota_lines"]) {
            const std::string id = core::get_text(line, "record_id");
            // A selected quota that the result holds nowhere is left out of the pool, like qX
            // above, so it must not be expected here.
            if (!held.count(id)) continue;
            EXPECT_NE(std::find(quotas.begin(), quotas.end(), id), quotas.end()) << id;
        }
    }
    // Without a selected bill the loop would check nothing and pass.
    EXPECT_GT(selected, 0u);
    // A record may arrive by rank, semantic match, link and selection at once; equal sizes show it
    // was kept only once.
    EXPECT_EQ(std::set<std::string>(bills.begin(), bills.end()).size(), bills.size());
    EXPECT_EQ(std::set<std::string>(quotas.begin(), quotas.end()).size(), quotas.size());
    for (const Json& bill : pool["bills"]) EXPECT_EQ(bill["candidate_source"], "bill");
}

}  // namespace
}  // namespace yh::ai
