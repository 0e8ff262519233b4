/*
 * Covers pricing when no bill can be tied to the work: quotas are filtered and ranked as machine
 * candidates, and the best of them becomes a proposal for human review. The ranking adds a link
 * relevance to the retrieval score, so tests that need exact totals first measure the relevance
 * and subtract it from the total they want. A proposal ends either ready for review or waiting for
 * an answer, depending on whether a question was raised. Question ids count up from the number the
 * caller passes in.
 */
#include "pipeline/quota_only.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json.h"
#include "pipeline/bill_selection.h"
#include "pipeline/confirmation_gate.h"
#include "pipeline/link_relevance.h"
#include "pipeline/recognition.h"
#include "pipeline/segmentation.h"

namespace yh::pipeline {
namespace {

using namespace detail;
using testing::ElementsAre;

// Used both as the item's text and as the quota's title, so quotas with this title share one
// relevance and differ only by the score a test gives them.
constexpr const char* LAMP = "嵌入式筒灯安装";

// The score is the retrieval part only; the relevance is added later. Page 101 comes back as the
// evidence page 定额第101页, and the default code is what the links in a later test refer to.
Json probe_quota(int ordinal, std::string title, double score, std::string code = "4-14-5") {
    return Json{{"record_id", "quota:25002:" + std::to_string(ordinal)},
                {"code", std::move(code)},
                {"title", std::move(title)},
                {"unit", "10套"},
                {"score", score},
                {"source_path", "定额/2025/通用安装工程消耗量定额.pdf"},
                {"pdf_page", 101}};
}

WorkItem lamp_item() { return extract_work_item(LAMP, "W1", std::string("installation")); }

// The link relevance a quota titled like the lamp quota earns for the item,
// so that retrieval scores can be placed exactly around the bar.
double lamp_relevance(const WorkItem& item) {
    Json probe = probe_quota(1, LAMP, 0);
    // The function scores links, and a link names its quota in this field, whereas a bare quota
    // record holds the same id as its record_id.
    probe["quota_record_id"] = "quota:25002:1";
    return link_relevance(probe, item);
}

std::vector<std::string> ids(const std::vector<Json>& probes) {
    std::vector<std::string> out;
    for (const auto& p : probes) out.push_back(core::get_text(p, "record_id"));
    return out;
}

// The bar is 240 and inclusive. With relevance r, a retrieval score of 240 - r adds up to 240 and
// is kept, while 239.9 - r falls just short and is dropped.
TEST(QuotaOnlyCandidates, BarOfTheCombinedScore) {
    const WorkItem item = lamp_item();
    const double r = lamp_relevance(item);
    const auto kept = quota_only_candidates(item, Json::array({probe_quota(1, LAMP, 240 - r), probe_quota(2, LAMP, 239.9 - r)}));
    ASSERT_THAT(ids(kept), ElementsAre("quota:25002:1"));
    // The relation id is a fixed prefix followed by the quota's record id, so it can be traced
    // back to the quota.
    EXPECT_EQ(core::get_text(kept[0], "relation_id"), "candidate:quota-only:quota:25002:1");
    EXPECT_EQ(core::get_text(kept[0], "source_status"), "MACHINE_CANDIDATE");
    EXPECT_TRUE(core::truthy_at(kept[0], "machine_candidate"));
}

// At most three survive, best first: 600, 550, then one of the two at 500. The tie goes to quota 1
// because it comes earlier in the input. The stray string is skipped without failing the call.
TEST(QuotaOnlyCandidates, BestThreeWithInputOrderOnTies) {
    const WorkItem item = lamp_item();
    const auto kept = quota_only_candidates(
        item, Json::array({probe_quota(1, LAMP, 500), probe_quota(2, LAMP, 500), probe_quota(3, LAMP, 600), probe_quota(4, LAMP, 550), "x"}));
    EXPECT_THAT(ids(kept), ElementsAre("quota:25002:3", "quota:25002:4", "quota:25002:1"));
}

TEST(QuotaOnlyCandidates, RoofScreedInCementMortarHasNone) {
    WorkItem item = extract_work_item("屋面水泥砂浆找平层", "W1", std::string("building"));
    // Object and location are set by hand so that the case does not depend on what extraction
    // makes of the text. The score of 900 is far above the bar, so the empty answer comes from a
    // rule about this work and not from ranking.
    item.object = "找平层";
    item.location = "屋面";
    EXPECT_TRUE(quota_only_candidates(item, Json::array({probe_quota(1, "水泥砂浆找平层 1:3 厚度20mm", 900)})).empty());
}

TEST(QuotaOnlyCandidates, AQuotaThatWritesNoneOfTheWorkPricesNothing) {
    const WorkItem item = lamp_item();
    Json ceiling = probe_quota(1, "天棚抹灰 混凝土天棚", 900);
    // A share of zero rules the ceiling quota out even though its retrieval score equals the
    // lamp's. A high score alone cannot bring back a quota that covers none of the work.
    ceiling[CONTENT_SHARE] = 0.0;
    Json lamp = probe_quota(2, LAMP, 900);
    lamp[CONTENT_SHARE] = 1.0;
    EXPECT_THAT(ids(quota_only_candidates(item, Json::array({ceiling, lamp}))), ElementsAre("quota:25002:2"));
}

TEST(QuotaOnlyProposal, MachineCandidateWithoutBill) {
    const WorkItem item = lamp_item();
    Json result = Json::object();
    result["quotas"] = Json::array({probe_quota(1, LAMP, 600)});
    // A bill is present but no link joins the quota to it, so the proposal still counts as having
    // no bill.
    result["bills"] = Json::array({Json{{"record_id", "bill:2024:206"}, {"code", "030412001"}, {"title", "普通灯具"}}});
    // Maps a quota's record id to its evidence label; R4 must reappear both on the proposal and on
    // its quota line.
    const Json references = Json{{"quota:25002:1", "R4"}};
    const auto out = quota_only_proposal(item, result, references, 3);
    ASSERT_TRUE(out);
    const Json p = out->proposal.to_dict();
    EXPECT_TRUE(core::get(p, "bill_record_id").is_null());
    EXPECT_EQ(core::get_text(p, "status"), "ready_for_review");
    EXPECT_EQ(core::get_text(p, "business_status"), "QUOTA_ONLY_NEEDS_REVIEW");
    EXPECT_EQ(core::get_text(p, "resolution_reason"), "QUOTA_CANDIDATE_WITHOUT_BILL");
    EXPECT_EQ(core::get_text(p, "match_level"), "medium");
    EXPECT_EQ(core::get_text(p, "data_basis"), "candidate_relation");
    EXPECT_THAT(core::get_text_list(p, "source_review_reasons"),
                ElementsAre("NO_BILL_RECORD", "MACHINE_RELATION_CANDIDATE"));
    EXPECT_THAT(core::get_text_list(p, "assumptions"),
                ElementsAre("当前清单目录未提供对应清单行；定额仅作为机器候选，须由造价人员复核。"));
    EXPECT_THAT(core::get_text_list(p, "evidence_refs"), ElementsAre("R4"));
    EXPECT_THAT(core::get_text_list(p, "evidence_pages"), ElementsAre("定额第101页"));
    const Json& line = core::get_list(p, "quota_lines")[0];
    // Compares the whole serialized line, which also fixes the key order, the factor written as
    // 1.0, and that the missing link id and confidence appear as null and are not left out.
    EXPECT_EQ(core::dumps_compact(line),
              R"({"record_id":"quota:25002:1","code":"4-14-5","title":"嵌入式筒灯安装","unit":"10套","role":"main",)"
              R"("factor":1.0,"reason":"机器候选：施工主体与定额目录语义一致，但当前清单目录无对应清单行",)"
              R"("evidence_refs":["R4"],"source_link_record_id":null,"data_basis":"candidate_relation",)"
              R"("source_status":"machine_candidate","review_status":"UNREVIEWED",)"
              R"("relation_id":"candidate:quota-only:quota:25002:1","candidate_confidence":null})");
    // Ready for review, but never confirmable.
    EXPECT_FALSE(proposal_confirmable(p));
    EXPECT_TRUE(out->questions.empty());
}

// A quota the catalogue links to a bill of the item's candidates means the
// catalogue does hold a bill for the work: the proposal asks which, and
// never says the catalogue has none.
TEST(QuotaOnlyProposal, AQuotaLinkedToACandidateBillAsksForTheBill) {
    const WorkItem item = lamp_item();
    Json result = Json::object();
    result["quotas"] = Json::array({probe_quota(1, LAMP, 600)});
    result["bills"] = Json::array({Json{{"record_id", "bill:2024:206"}, {"code", "030412001"}, {"title", "普通灯具"}},
                                   Json{{"record_id", "bill:2024:207"}, {"code", "030412002"}, {"title", "工厂灯"}}});
    // A link of another book's quota of the same code is no link of this one.
    result["links"] = Json::array({Json{{"code", "4-14-5"}, {"bill_code", "030412001"}},
                                   Json{{"code", "4-14-9"}, {"bill_code", "030412002"}},
                                   Json{{"code", "4-14-5"}, {"quota_record_id", "quota:25003:1"},
                                        {"bill_code", "030412002"}}});
    const auto out = quota_only_proposal(item, result, Json::object(), 3);
    ASSERT_TRUE(out);
    const Json p = out->proposal.to_dict();
    EXPECT_EQ(core::get_text(p, "status"), "needs_clarification");
    ASSERT_EQ(out->questions.size(), 1U);
    const ClarificationQuestion& question = out->questions.front();
    EXPECT_EQ(question.id, "Q3");
    EXPECT_EQ(question.field, "bill_item");
    // Offers the title of the linked bill plus a way out. 工厂灯 must not appear, since neither link
    // to it belongs to this quota.
    EXPECT_THAT(question.options, ElementsAre("普通灯具", "其他或不确定"));
    EXPECT_THAT(core::get_text_list(p, "unresolved_question_ids"), ElementsAre("Q3"));
    // The claim that the catalogue has no matching bill would contradict the question, so it is
    // looked for in the assumptions here and in the quota line's reason below.
    for (const std::string& text : core::get_text_list(p, "assumptions")) {
        EXPECT_EQ(text.find("未提供对应清单行"), std::string::npos) << text;
    }
    EXPECT_EQ(core::get_text(core::get_list(p, "quota_lines")[0], "reason").find("无对应清单行"), std::string::npos);
}

// Scores count as equal when they agree to three decimals: 300.0004 becomes 300.000 and ties with
// 300, while 300.0006 becomes 300.001 and does not. A gap of 50 is near enough to list an
// alternative only when the item is bare; a described item keeps the leader alone.
TEST(QuotaOnlyProposal, EquallyRankedAndNearAlternatives) {
    struct Case {
        const char* name;
        bool described;          // the item names an action (安装); else it has no object, action or location
        double primary, second;  // combined scores
        std::vector<std::string> reasons;
    };
    const std::vector<Case> cases = {
        {"same after rounding", true, 300.0004, 300.0, {"与主候选同分，需按施工方法人工选择"}},
        {"apart after rounding", true, 300.0006, 300.0, {}},
        {"near, bare item", false, 300, 250, {"相近专业/厚度候选，需按施工部位和做法人工选择"}},
        {"near, described item", true, 300, 250, {}},
    };
    for (const auto& c : cases) {
        WorkItem item = lamp_item();
        ASSERT_EQ(item.action, "安装");
        if (!c.described) item.action.clear();
        // Measured after the action may have been cleared, because the relevance depends on the
        // item and the totals must still come out as the table states.
        const double r = lamp_relevance(item);
        Json result = Json::object();
        // The third quota totals 230, below the bar of 240, so it must not show up as an
        // alternative in any case.
        result["quotas"] =
            Json::array({probe_quota(1, LAMP, c.primary - r), probe_quota(2, LAMP, c.second - r), probe_quota(3, LAMP, 230 - r)});
        const auto out = quota_only_proposal(item, result, Json::object(), 1);
        ASSERT_TRUE(out) << c.name;
        std::vector<std::string> reasons;
        for (const auto& candidate : out->proposal.review_candidates) {
            reasons.push_back(candidate.reason);
            EXPECT_EQ(candidate.role, "alternative");
            EXPECT_EQ(candidate.record_id, "quota:25002:2");
        }
        EXPECT_EQ(reasons, c.reasons) << c.name;
    }
}

// The title names both manual work and machinery while the item's text names neither, so the
// method has to be asked. The open question also moves the status away from ready for review.
TEST(QuotaOnlyProposal, ManualAgainstMachineAsksTheMethod) {
    const WorkItem item = lamp_item();
    Json result = Json::object();
    result["quotas"] = Json::array({probe_quota(1, "嵌入式筒灯安装 人工配合机械", 600)});
    const auto out = quota_only_proposal(item, result, Json::object(), 4);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->questions.size(), 1u);
    EXPECT_EQ(out->questions[0].id, "Q4");
    EXPECT_EQ(out->questions[0].field, "method");
    EXPECT_EQ(out->questions[0].reason, "候选区分人工/机械施工方法，请补充施工方法");
    EXPECT_THAT(out->proposal.unresolved_question_ids, ElementsAre("Q4"));
    EXPECT_EQ(out->proposal.status, "needs_clarification");
}

TEST(QuotaOnlyProposal, LayerIncrementOfTheSameMaterial) {
    // Three layers need the base plus 3 - 1 = 2 increments. A count of 1.9 adds no increment line,
    // so a fractional count is not rounded up to a second layer.
    for (double layers : {3.0, 1.9}) {
        WorkItem item = extract_work_item("屋面SBS改性沥青防水卷材 热熔法", "W1", std::string("building"));
        TypedAttribute attribute;
        attribute.key = "layers";
        attribute.value = layers;
        attribute.unit = "layer";
        // The text gives no layer count, so this attribute is what supplies it.
        item.attributes.push_back(attribute);
        Json result = Json::object();
        result["quotas"] = Json::array({probe_quota(38, "屋面SBS改性沥青防水卷材 热熔法 一层", 900, "9-2-1"),
                                        probe_quota(39, "屋面SBS改性沥青防水卷材 热熔法 每增一层", 0, "9-2-2")});
        const auto out = quota_only_proposal(item, result, Json::object(), 1);
        ASSERT_TRUE(out);
        const auto& lines = out->proposal.quota_lines;
        if (layers == 3.0) {
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_EQ(lines[1].code, "9-2-2");
            EXPECT_EQ(lines[1].role, "adjustment");
            EXPECT_EQ(lines[1].factor, 2.0);
            EXPECT_EQ(lines[1].reason, "机器候选：设计层数需要同材料、同部位的每增一层子目");
            EXPECT_EQ(lines[1].relation_id, "candidate:quota-only:quota:25002:39");
        } else {
            EXPECT_EQ(lines.size(), 1u);
        }
    }
}

}  // namespace
}  // namespace yh::pipeline
