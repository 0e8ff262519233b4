/*
 * Pins down how a search result is judged: which hints about missing information it gets, how its
 * candidates are numbered and rated, and which of them a chosen discipline lets through. item()
 * and result_with() build small results by hand, so no database is needed. missing_info_hints
 * returns its strings, while attach_references and enforce_discipline_scope change the result in
 * place, and the tests read the same object after the call. The confidence of the whole result
 * depends on its discipline, hints and search backend as well as on the candidates.
 */
#include "catalogue/assessment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"

namespace yh::catalogue {
namespace {

using Strings = std::vector<std::string>;

Json item(const char* title, double score, const char* discipline = "building", const char* label = "建筑") {
    Json i = Json::object();
    i["title"] = title;
    i["score"] = score;
    i["discipline"] = discipline;
    i["discipline_label"] = label;
    return i;
}

// A null discipline means a search over all disciplines. The keys semantic_candidates and hints
// are left out, so a test that needs them adds them itself.
Json result_with(Json quotas, Json bills, Json discipline = nullptr, Json conditions = Json::object()) {
    Json r = Json::object();
    r["discipline"] = std::move(discipline);
    r["conditions"] = std::move(conditions);
    r["search_backend"] = "fts";
    r["quotas"] = std::move(quotas);
    r["bills"] = std::move(bills);
    r["links"] = Json::array();
    r["guidance"] = Json::array();
    return r;
}

Strings hints_of(const Json& r) { return missing_info_hints(r); }

TEST(Hints, InTheirOrderAndAtMostFour) {
    const char* no_hit = "本地库没有可靠命中，请补充做法关键词（如“沟槽/垫层/配管”）、规格或施工方法后重试。";
    const char* soil = "候选涉及土类分档（普通土/坚土等），请补充土类别（如“三类土”）。";
    const char* depth = "候选涉及深度分档，请补充开挖深度（如“深度2.5m”）。";
    const char* method = "候选区分人工/机械施工，请补充施工方法。";
    const char* all = "当前为“全部专业”检索，锁定专业可减少跨专业干扰。";

    // Without candidates the no-hit hint stands alone, although the null discipline would
    // otherwise ask for a choice of discipline.
    EXPECT_EQ(hints_of(result_with(Json::array(), Json::array())), Strings{no_hit});
    // The title names a soil class, a depth limit and manual work, which gives three hints; the
    // null discipline adds the fourth. Setting the discipline to building takes that one away
    // again.
    const Json trench = Json::array({item("人工挖沟槽 坚土 槽深≤3m", 200)});
    EXPECT_EQ(hints_of(result_with(trench, Json::array())), (Strings{soil, depth, method, all}));
    EXPECT_EQ(hints_of(result_with(trench, Json::array(), "building")), (Strings{soil, depth, method}));
    EXPECT_EQ(hints_of(result_with(Json::array({item("挖基坑 坑深 < 2m", 200)}), Json::array(), "building")),
              Strings{depth});

    // Each condition already known silences its own hint, and with the discipline set as well
    // nothing is left to ask.
    Json known = Json::object();
    known["soil_type"] = "坚土";
    known["depth_m"] = 2.5;
    known["method"] = "人工";
    EXPECT_TRUE(hints_of(result_with(trench, Json::array(), "building", known)).empty());

    // Labels (else discipline codes) of three disciplines, the first three in code-point order.
    const Json mixed = Json::array({item("配管", 100, "installation", "安装"), item("配管", 90, "municipal", "市政"),
                                    item("配管", 80, "landscape", ""), item("配管", 70, "", "未标注")});
    // This hint takes the place of the one about searching all disciplines. The bill's label 建筑
    // sorts after 市政 (U+5EFA against U+5E02), so it could not be among the three named.
    EXPECT_EQ(hints_of(result_with(mixed, Json::array({item("配管", 60)}))),
              Strings{"多个专业均有相近子目（landscape、安装、市政），请在顶部确认专业，避免错套。"});
}

TEST(References, NumberingConfidenceAndDecision) {
    Json r = result_with(Json::array({item("甲", 140), item("乙", 137)}), Json::array({item("清单", 250)}), "building");
    r["links"] = Json::array({Json{{"code", "1-1"}}});
    r["guidance"] = Json::array({Json{{"title", "说明"}}});
    r["semantic_candidates"] = Json::array({item("语义", 50)});
    r["hints"] = Json::array();
    detail::attach_references(r);

    // One counter runs through bills, quotas, links and guidance in that order, whatever the
    // scores; semantic candidates get no number.
    EXPECT_EQ(core::get_text(r["bills"][0], "reference"), "R1");
    EXPECT_EQ(core::get_text(r["quotas"][0], "reference"), "R2");
    EXPECT_EQ(core::get_text(r["quotas"][1], "reference"), "R3");
    EXPECT_EQ(core::get_text(r["links"][0], "reference"), "R4");
    EXPECT_EQ(core::get_text(r["guidance"][0], "reference"), "R5");
    EXPECT_FALSE(core::has_key(r["semantic_candidates"][0], "reference"));

    EXPECT_EQ(r["bills"][0]["confidence"], Json(0.93)) << "held to 0.93";
    EXPECT_EQ(r["quotas"][0]["confidence"], Json(0.68)) << "leader less than five points ahead";
    EXPECT_EQ(r["quotas"][1]["confidence"], Json(0.718));
    EXPECT_EQ(r["quotas"][1]["match_level"], Json("medium"));
    // Links and guidance carry no score here; they get 0.62 and 0.45 and a reason that names where
    // they came from.
    EXPECT_EQ(r["links"][0]["confidence"], Json(0.62));
    EXPECT_EQ(r["links"][0]["match_reasons"], Json::array({"清单关联候选"}));
    EXPECT_EQ(r["guidance"][0]["confidence"], Json(0.45));
    EXPECT_EQ(r["guidance"][0]["match_reasons"], Json::array({"本地资料召回"}));
    EXPECT_EQ(r["guidance"][0]["missing_conditions"], Json::array());
    // Equal to the bill's confidence, the highest of the candidates. The discipline is set and
    // hints is empty, so the limit of 0.64 does not apply.
    EXPECT_EQ(r["confidence"], Json(0.93));
    EXPECT_EQ(r["match_level"], Json("high"));
    EXPECT_EQ(r["decision_status"], Json("candidate_review"));
}

TEST(References, CapsOnCandidatesAndResult) {
    struct Case {
        double score;
        bool missing;
        bool conflict;
        double confidence;
        const char* level;
    };
    // A very low score stops at 0.2 instead of going negative. The score of 200 is limited to 0.64
    // by a missing condition and to 0.34 by a conflict; with both, the lower limit holds.
    for (const Case& c : {Case{70, false, false, 0.45, "low"}, Case{-100, false, false, 0.2, "low"},
                          Case{200, true, false, 0.64, "medium"}, Case{200, false, true, 0.34, "low"},
                          Case{200, true, true, 0.34, "low"}}) {
        Json bill = item("清单", c.score);
        if (c.missing) bill["missing_conditions"] = Json::array({"土类"});
        if (c.conflict) bill["conflicts"] = Json::array({"模板"});
        Json r = result_with(Json::array(), Json::array({bill}), "building");
        detail::attach_references(r);
        EXPECT_EQ(r["bills"][0]["confidence"], Json(c.confidence)) << c.score;
        EXPECT_EQ(r["bills"][0]["match_level"], Json(c.level)) << c.score;
        EXPECT_EQ(r["bills"][0]["missing_conditions"].empty(), !c.missing) << "kept when present";
    }

    // Without a discipline, or with hints, the result stays at 0.64 at most.
    Json unscoped = result_with(Json::array({item("甲", 300)}), Json::array());
    detail::attach_references(unscoped);
    EXPECT_EQ(unscoped["confidence"], Json(0.64));
    EXPECT_EQ(unscoped["decision_status"], Json("needs_more_conditions"));
    // The discipline is set this time, so the hint alone accounts for the limit.
    Json hinted = result_with(Json::array({item("甲", 300)}), Json::array(), "building");
    hinted["hints"] = Json::array({"候选区分人工/机械施工，请补充施工方法。"});
    detail::attach_references(hinted);
    EXPECT_EQ(hinted["confidence"], Json(0.64));

    // The code form: every item 1.0; exact only within a discipline.
    Json code = result_with(Json::array(), Json::array({item("清单", 0)}), "building");
    // The bill scores 0 and still gets 1.0: with this backend the score does not count.
    code["search_backend"] = "code";
    code["links"] = Json::array({Json{{"code", "1-1"}}});
    detail::attach_references(code);
    EXPECT_EQ(code["links"][0]["confidence"], Json(1.0));
    EXPECT_EQ(code["confidence"], Json(1.0));
    EXPECT_EQ(code["decision_status"], Json("exact_match"));
    // The same result is rated a second time, so the values of the first pass must be overwritten:
    // 1.0 drops to 0.64 and the exact match is lost together with the discipline.
    code["discipline"] = nullptr;
    detail::attach_references(code);
    EXPECT_EQ(code["confidence"], Json(0.64));
    EXPECT_EQ(code["decision_status"], Json("needs_more_conditions"));

    // The discipline is set, so the zero comes from the lack of candidates and not from a limit.
    Json empty = result_with(Json::array(), Json::array(), "building");
    detail::attach_references(empty);
    EXPECT_EQ(empty["confidence"], Json(0.0));
    EXPECT_EQ(empty["match_level"], Json("low"));
    EXPECT_EQ(empty["decision_status"], Json("no_reliable_candidate"));
}

TEST(DisciplineScope, KeepsOnlyTheDisciplineAndFillsMissingGroups) {
    Json r = result_with(Json::array({item("甲", 1, "building"), item("乙", 1, "installation")}), Json::array(),
                         "installation");
    // Removed so that the call has a group to fill in; semantic_candidates was never set and is
    // filled the same way.
    r.erase("links");
    detail::enforce_discipline_scope(r);
    EXPECT_EQ(r["quotas"].size(), 1u);
    EXPECT_EQ(r["quotas"][0]["title"], Json("乙"));
    EXPECT_EQ(r["links"], Json::array());
    EXPECT_EQ(r["semantic_candidates"], Json::array());

    Json all = result_with(Json::array({item("甲", 1, "building"), item("乙", 1, "installation")}), Json::array());
    // With a null discipline the call changes nothing: both quotas stay and no missing group is
    // added.
    detail::enforce_discipline_scope(all);
    EXPECT_EQ(all["quotas"].size(), 2u);
    EXPECT_FALSE(core::has_key(all, "semantic_candidates"));
}

}  // namespace
}  // namespace yh::catalogue
