#include "pipeline/bill_selection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "catalogue/search.h"
#include "core/text.h"
#include "fixtures/fixture_catalog.h"
#include "pipeline/conflict_gate.h"
#include "pipeline/link_relevance.h"
#include "pipeline/catalogue_names.h"
#include "pipeline/retrieval_aliases.h"
#include "pipeline/segmentation.h"
#include "pipeline/test_items.h"
#include "support/support.h"

namespace yh::pipeline {
namespace {

using core::Json;

Json bill(std::string id, std::string code, std::string title, double score = 0.0) {
    return Json{{"record_id", std::move(id)}, {"type", "bill_item"}, {"code", std::move(code)},
                {"title", std::move(title)},  {"unit", "m2"},        {"score", score}};
}

double relevance(Json bill_map, const WorkItem& work) { return detail::bill_relevance(bill_map, work); }

TEST(BillRelevance, CodeInTheDescriptionDecidesAlone) {
    WorkItem work = work_item("010807001-000 铝合金窗");
    work.discipline = "building";
    Json conflicting = bill("b1", "010807001-000", "木门");
    conflicting["discipline"] = "installation";
    EXPECT_EQ(detail::bill_relevance(conflicting, work), 1000.0);
    EXPECT_FALSE(conflicting.contains("hard_conflicts"));
    EXPECT_EQ(relevance(bill("b2", "010807001-000", "木门"), work_item("清单010807001 铝合金窗")), 1000.0);
}

TEST(BillRelevance, FixedStepsDecideWhichBillWins) {
    // A place the title shares is no evidence of the work.
    EXPECT_FALSE(
        select_bill_candidate(work_item("墙面做法", "", {}, "墙面"), Json::array({bill("b", "1", "墙体加固")})));
    // The slab's own name wins over a bill of the slab family only; 平板
    // shares the family but not the subject, and the gate refuses it even
    // where the retrieval favours it. The item's own words are never avoided:
    // 板 of 其他板 costs nothing for 现浇有梁板.
    const WorkItem slab = work_item("现浇有梁板", "有梁板");
    const Json slabs =
        Json::array({bill("flat", "1", "平板", 9), bill("other", "2", "其他板", 5), bill("ribbed", "3", "有梁板", 1)});
    EXPECT_EQ((*select_bill_candidate(slab, slabs))["record_id"], "ribbed");
    EXPECT_EQ((*select_bill_candidate(slab, Json::array({slabs[0], slabs[1]})))["record_id"], "other");
    EXPECT_FALSE(select_bill_candidate(slab, Json::array({slabs[0]})));
    // 开关柜 is avoided unless the item names it.
    const Json switches = Json::array({bill("cabinet", "1", "照明开关 开关柜", 9), bill("plain", "2", "照明开关", 1)});
    EXPECT_EQ((*select_bill_candidate(work_item("单联单控开关", "开关"), switches))["record_id"], "plain");
    EXPECT_EQ(relevance(bill("b", "1", "照明开关 开关柜"), work_item("单联单控开关 开关柜", "开关")),
              relevance(bill("b", "1", "照明开关"), work_item("单联单控开关 开关柜", "开关")));
}

TEST(BillRelevance, HardConflictsAreWrittenAndRefuseTheBill) {
    WorkItem work = work_item("铝合金推拉窗");
    work.discipline = "building";
    Json other = bill("b", "1", "铝合金推拉窗");
    other["discipline"] = "installation";
    other["conflicts"] = Json::array({"条件不符"});
    const Json as_given = other;
    const double clean = relevance(bill("b", "1", "铝合金推拉窗"), work);
    EXPECT_LT(detail::bill_relevance(other, work), clean);
    EXPECT_EQ(other["hard_conflicts"], Json::array({"专业冲突：清单候选与当前施工事项专业不一致"}));
    EXPECT_EQ(other["conflicts"], Json::array({"条件不符", "专业冲突：清单候选与当前施工事项专业不一致"}));
    // Refused even as the only bill, and whatever the retrieval says.
    EXPECT_FALSE(select_bill_candidate(work, Json::array({as_given})));
    Json favoured = as_given;
    favoured["score"] = 99;
    EXPECT_EQ((*select_bill_candidate(work, Json::array({favoured, bill("a", "2", "铝合金推拉窗")})))["record_id"],
              "a");
}

TEST(SelectBill, ThresholdOf60) {
    const WorkItem window = work_item("铝合金推拉窗");
    Json at_threshold = bill("b1", "010807001-000", "钢管窗");
    at_threshold["relation_preferred"] = true;
    const auto chosen = select_bill_candidate(window, Json::array({at_threshold}));
    ASSERT_TRUE(chosen);
    EXPECT_EQ((*chosen)["proposal_bill_score"], 60.0);
    EXPECT_EQ((*chosen)["match_reasons"], Json::array({"施工事项语义与清单名称一致"}));
    // Without the link backing the same bill falls below the threshold.
    EXPECT_FALSE(select_bill_candidate(window, Json::array({bill("b1", "010807001-000", "钢管窗")})));
    EXPECT_FALSE(select_bill_candidate(window, Json::array()));
    EXPECT_FALSE(select_bill_candidate(window, Json::object()));
}

TEST(SelectBill, TiesGoToRetrievalScoreThenCode) {
    const WorkItem window = work_item("铝合金推拉窗");
    const Json tied =
        Json::array({bill("a", "010807001-002", "铝合金推拉窗", 3), bill("b", "010807001-003", "铝合金推拉窗", 5)});
    EXPECT_EQ((*select_bill_candidate(window, tied))["record_id"], "b");
    const Json same_score =
        Json::array({bill("a", "010807001-002", "铝合金推拉窗", 5), bill("b", "010807001-001", "铝合金推拉窗", 5)});
    EXPECT_EQ((*select_bill_candidate(window, same_score))["record_id"], "b");
}

TEST(SelectBill, AmongTiedBillsTheOneWhoseQuotasWriteTheFiguresWins) {
    // Two look-alike wall bills tie on their titles; the retrieval score
    // favours "b". The figures the description writes are what their linked
    // quotas tell apart, each read as a figure of its own.
    struct Case {
        const char* span;
        std::vector<std::string> quotas_a;
        std::vector<std::string> quotas_b;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"M7.5水泥砂浆砌筑砖墙 240厚", {"甲种砖墙 墙厚240mm 砂浆M7.5"}, {"乙种砖墙 墙厚240mm 砂浆M5"}, "a"},
        // Best single quota counts, not the figures spread over several.
        {"砖墙 240厚 M5砂浆",
         {"甲种砖墙 墙厚240mm 砂浆M7.5", "甲种砖墙 墙厚120mm 砂浆M5"},
         {"乙种砖墙 墙厚240mm 砂浆M5"},
         "b"},
        // 240 inside 1240 and M5 inside M5.5 are other figures: a tie, so
        // the retrieval score decides.
        {"砖墙 240厚 M5砂浆", {"甲种砖墙 墙厚1240mm 砂浆M5.5"}, {"乙种砖墙 墙厚370mm"}, "b"},
        // No figure in the description: the retrieval score decides.
        {"砖墙砌筑", {"甲种砖墙 墙厚240mm"}, {"乙种砖墙"}, "b"},
    };
    for (const Case& c : cases) {
        Json a = bill("a", "010401003", "砖墙", 1);
        a[detail::LINKED_QUOTA_TITLES] = core::to_json_list(c.quotas_a);
        Json b = bill("b", "010401004", "砖墙", 5);
        b[detail::LINKED_QUOTA_TITLES] = core::to_json_list(c.quotas_b);
        const auto chosen = select_bill_candidate(work_item(c.span), Json::array({a, b}));
        ASSERT_TRUE(chosen) << c.span;
        EXPECT_EQ((*chosen)["record_id"], c.expected) << c.span;
    }
}

TEST(BillRelevance, OneCharacterInsideAnotherWordIsNoHit) {
    // 门 of 碳钢阀门 is a valve's, not the door's the span names; 门 of 木质门
    // stands as a word of its own.
    const WorkItem shutter = work_item("卷帘门安装", "门");
    EXPECT_FALSE(select_bill_candidate(shutter, Json::array({bill("v", "030703001", "碳钢阀门")})));
    EXPECT_GT(relevance(bill("d", "010801001", "木质门"), shutter),
              relevance(bill("v", "030703001", "碳钢阀门"), shutter));
    // The longer word written in the span is its own.
    EXPECT_TRUE(
        select_bill_candidate(work_item("碳钢阀门安装", "门"), Json::array({bill("v", "030703001", "碳钢阀门")})));
}

TEST(BillRelevance, ASharedPlaceAloneIsNoHit) {
    // 屋面 is the only word 屋面卷材防水 shares with the span: where, not what.
    const WorkItem panels = work_item("屋面光伏组件安装", "", {}, "屋面");
    EXPECT_FALSE(select_bill_candidate(panels, Json::array({bill("a", "010902001", "屋面卷材防水")})));
    // With a word of the work beside it, the place adds to the evidence.
    const WorkItem rigid = work_item("屋面细石混凝土刚性层", "", {}, "屋面");
    EXPECT_GT(relevance(bill("a", "010902003", "屋面刚性层"), rigid),
              relevance(bill("a", "010902003", "屋面刚性层"), work_item("细石混凝土刚性层")));
}

TEST(SelectBill, AmongTiedBillsOneInAPlaceTheDescriptionNeverNamesLoses) {
    // 基础梁 and 矩形梁 tie for "框架梁 C30" and the code order favours the
    // first; 基础 is a place the description does not name.
    const Json beams = Json::array({bill("f", "010503001", "基础梁"), bill("r", "010503002", "矩形梁")});
    EXPECT_EQ((*select_bill_candidate(work_item("框架梁 C30", "梁"), beams))["record_id"], "r");
    // Named, the place wins.
    EXPECT_EQ((*select_bill_candidate(work_item("基础梁 C30", "梁"), beams))["record_id"], "f");
}

TEST(SelectBill, DistributionBoxPreferenceOnlyForAnAdmissibleBill) {
    WorkItem box = work_item("030404017 照明配电箱安装", "配电箱");
    box.discipline = "installation";
    const Json cabinet = bill("cabinet", "030404017-000", "配电柜");  // the code shortcut makes it the best bill
    const Json box_bill = bill("box", "030404018-000", "成套配电箱");
    EXPECT_EQ((*select_bill_candidate(box, Json::array({cabinet, box_bill})))["record_id"], "box");

    // A box bill in hard conflict does not move to the top ...
    Json conflicting = box_bill;
    conflicting["discipline"] = "building";
    EXPECT_EQ((*select_bill_candidate(box, Json::array({cabinet, conflicting})))["record_id"], "cabinet");
    // ... nor does one below the threshold (a conflict already noted, an
    // unasked 钢管, 单独 in its title only).
    Json weak = bill("weak", "030404019-000", "钢管 配电箱 单独");
    weak["conflicts"] = Json::array({"条件不符"});
    EXPECT_FALSE(select_bill_candidate(box, Json::array({weak})));
    EXPECT_EQ((*select_bill_candidate(box, Json::array({cabinet, weak})))["record_id"], "cabinet");
}

TEST(SelectBill, JudgesOnCopies) {
    WorkItem work = work_item("铝合金推拉窗");
    work.discipline = "building";
    Json other = bill("x", "1", "铝合金推拉窗");
    other["discipline"] = "installation";
    const Json bills = Json::array({bill("a", "010807001-000", "铝合金推拉窗"), other});
    const Json before = bills;
    const auto chosen = select_bill_candidate(work, bills);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(bills, before);
    EXPECT_EQ((*chosen)["record_id"], "a");
    // Another work item sees the records as the catalogue gave them.
    const auto again = select_bill_candidate(work, bills);
    EXPECT_EQ(*again, *chosen);
}

TEST(RelatedBills, AtMostSixDistinctAdmissibleBills) {
    WorkItem work = work_item("铝合金推拉窗");
    work.discipline = "building";
    Json bills = Json::array();
    for (int i = 0; i < 8; ++i) {
        bills.push_back(bill("r" + std::to_string(i % 7), "0108070" + std::to_string(10 + i), "铝合金推拉窗", i));
    }
    // Each is scored by its bill relevance.
    const double each = relevance(bills[0], work);
    Json conflicting = bill("conflict", "010807099", "铝合金推拉窗", 100);
    conflicting["discipline"] = "installation";
    bills.push_back(conflicting);
    bills.push_back(Json{{"title", "铝合金推拉窗"}});  // no record id
    const auto related = detail::related_bill_candidates(work, bills);
    ASSERT_EQ(related.size(), 6u);
    // Equal relevance: higher retrieval score first; r0 appears at 0 and 7 and is kept once (score 7).
    const std::vector<std::string> expected = {"r0", "r6", "r5", "r4", "r3", "r2"};
    for (std::size_t i = 0; i < related.size(); ++i) {
        EXPECT_EQ(related[i]["record_id"], expected[i]);
        EXPECT_EQ(related[i]["candidate_score"], each);
        EXPECT_EQ(related[i]["candidate_reason"], "相关清单候选，仅供所属专业人员判断；未形成清单-定额确认关系");
    }
    EXPECT_EQ(detail::related_bill_candidates(work, bills, 0).size(), 1u);
}

TEST(RelatedBills, MortarWaterproofingAndGranite) {
    const WorkItem mortar = work_item("墙基防水砂浆防潮层", "防水");
    const Json bills =
        Json::array({bill("rigid", "1", "刚性防水层"), bill("plain", "2", "防水涂膜"), bill("other", "3", "找平层")});
    const auto related = detail::related_bill_candidates(mortar, bills);
    std::map<std::string, double> scores;
    for (const auto& b : related) scores[b["record_id"]] = b["candidate_score"];
    EXPECT_FALSE(scores.count("other"));
    ASSERT_TRUE(scores.count("rigid") && scores.count("plain"));
    // Waterproofing titles gain on their bill relevance, a rigid one most.
    EXPECT_EQ(related[0]["record_id"], "rigid");
    EXPECT_GT(scores["plain"], relevance(bills[1], mortar));
    EXPECT_GT(scores["rigid"] - relevance(bills[0], mortar), scores["plain"] - relevance(bills[1], mortar));

    WorkItem granite = work_item("花岗岩板铺装");
    granite.material = "花岗岩板";
    const auto stones = detail::related_bill_candidates(
        granite,
        Json::array({bill("paving", "1", "石材楼地面"), bill("milling", "2", "石材铣刨"), bill("tile", "3", "瓷砖")}));
    ASSERT_FALSE(stones.empty());
    EXPECT_EQ(stones[0]["record_id"], "paving");
    for (const auto& b : stones) EXPECT_NE(b["record_id"], "tile");
}

TEST(SourceStatus, FromStatusAlignmentAndPage) {
    const std::vector<std::pair<Json, std::string>> cases = {
        {{{"source_status", "MACHINE_CANDIDATE"}}, "machine_candidate"},
        {{{"source_status", "machine_relation_candidate"}, {"alignment_status", "master_pdf"}}, "machine_candidate"},
        {{{"alignment_status", "master_only"}, {"source_path", "a.pdf"}, {"pdf_page", 3}}, "structured_only"},
        {{{"metadata", {{"alignment", "master_pdf"}}}}, "source_page_linked"},
        {{{"source_path", "a.pdf"}, {"pdf_page", 3}}, "source_page_linked"},
        {{{"source_path", "a.pdf"}}, "structured_only"},
        {Json::object(), "structured_only"},
    };
    for (const auto& [record, status] : cases) EXPECT_EQ(detail::source_status(record), status) << record.dump();
}

// ---- on the fixture catalogue, with a real catalogue search ----

// The search the driver runs for one work item: its search text, then every
// retrieval alias merged in.
Json search_for(const WorkItem& item, const std::string& discipline) {
    Json result = catalogue::search_catalog(item.search_text(), "2025", std::string("2024"), discipline, 8);
    for (const auto& alias : detail::retrieval_aliases(item)) {
        if (alias == item.search_text()) continue;
        detail::merge_search_results(result,
                                     catalogue::search_catalog(alias, "2025", std::string("2024"), discipline, 8));
    }
    return result;
}

const Json* link_with_code(const Json& result, std::string_view bill_code, std::string_view code) {
    for (const auto& link : core::get_list(result, "links")) {
        if (core::get_text(link, "bill_code") == bill_code && core::get_text(link, "code") == code) return &link;
    }
    return nullptr;
}

class BillChoiceOnFixture : public testing::Test {
  protected:
    test::ScopedAppData appdata_;
    test::ScopedEnv catalogue_{"HENGLAN_QUOTA_DB", test::shared_fixture_catalog().string()};
};

TEST_F(BillChoiceOnFixture, AluminiumWindowGetsItsBillAndMainLink) {
    const WorkItem window = extract_work_item("铝合金推拉窗安装", "W1", std::string("building"));
    const Json result = search_for(window, "building");
    const auto bill = select_bill_candidate(window, core::get_list(result, "bills"));
    ASSERT_TRUE(bill);
    EXPECT_TRUE(core::starts_with(core::get_text(*bill, "code"), "010807001"));
    EXPECT_GE(core::get_real(*bill, "proposal_bill_score"), 60.0);
    EXPECT_TRUE(semantic_conflicts(window, *bill).empty());

    const Json* link = link_with_code(result, core::get_text(*bill, "code"), "8-7-1");
    ASSERT_NE(link, nullptr);
    Json judged = *link;
    detail::link_relevance(judged, window);
    EXPECT_FALSE(judged.contains("hard_conflicts"));
    EXPECT_FALSE(core::get_text_list(judged, "match_reasons").empty());
}

TEST_F(BillChoiceOnFixture, StormPipeTestIsNoMainLine) {
    const WorkItem pipe = extract_work_item("DN400雨水管铺设", "W1", std::string("municipal"));
    const Json result = search_for(pipe, "municipal");
    const Json* test_link = link_with_code(result, "040501004", "5-3-1");
    ASSERT_NE(test_link, nullptr);
    Json as_main = *test_link;  // its title reads as a main line
    detail::link_relevance(as_main, pipe);
    EXPECT_THAT(core::get_text_list(as_main, "hard_conflicts"),
                testing::Contains("管道工序冲突：接口、管基础或试验不得作为雨水管铺设主体"));
    EXPECT_FALSE(test_link->contains("hard_conflicts"));  // judged on a copy
}

}  // namespace
}  // namespace yh::pipeline
