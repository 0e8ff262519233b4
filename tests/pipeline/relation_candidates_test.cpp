/*
 * Checks how bill and quota records are paired into relation candidates, from text tokens up to
 * coverage figures. Tokens feed the text overlap, the overlap and the other part scores make one
 * score with a status, and generation turns scored pairs into sorted records with ids and review
 * fields. Those records then go through validation, and hand-made relations through the coverage
 * summary. Most tests start from a bill and a quota that agree in everything and change single
 * fields.
 */
#include "pipeline/relation_candidates.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace yh::pipeline {
namespace {

using Texts = std::vector<std::string>;

Json candidate_bill() {
    // The code and the unit matter as much as the texts: 0109 at the front of the code gives the
    // chapter match, and m2 the unit match. The empty calculation rule must not lower the text
    // score.
    return {{"record_id", "B1"},         {"code", "010904001"},
            {"title", "楼面卷材防水"},   {"characteristics", "SBS改性沥青卷材"},
            {"calculation_rule", ""},    {"work_content", "基层处理 铺贴卷材"},
            {"discipline", "building"},  {"unit", "m2"},
            {"standard_edition", "2024"}};
}

// A quota whose texts equal the bill's, so only the fields under test differ.
Json twin_quota() {
    // The quota has no characteristics field, so its title holds the bill's title and
    // characteristics together; that is what brings the text overlap to 100%.
    return {{"record_id", "Q1"},
            {"code", "0109-12"},
            {"title", "楼面卷材防水 SBS改性沥青卷材"},
            {"work_content", "基层处理 铺贴卷材"},
            {"discipline", "building"},
            {"unit", "m2"},
            {"quota_edition", "2025"}};
}

// Works on a copy, so the base records stay as they are. It can replace or add keys but not remove
// one.
Json with(Json map, const Json& changes) {
    for (const auto& item : changes.items()) map[item.key()] = item.value();
    return map;
}

// The text is put in lower case and its space ignored, so one pair even spans the gap: "C20 混凝土"
// gives c2, 20, 0混, 混凝 and 凝土. On top come the whole ASCII run c20 and the whole Chinese piece
// 混凝土.
TEST(RelationTokens, PairsAsciiRunsAndCjkPieces) {
    EXPECT_EQ(detail::relation_tokens("C20 混凝土"),
              (std::set<std::string>{"c2", "20", "0混", "混凝", "凝土", "c20", "混凝土"}));
    // Chinese runs are cut into pieces of at most eight characters. Of nine characters the last is
    // left over, and a single leftover character makes no token.
    const std::set<std::string> long_run = detail::relation_tokens("一二三四五六七八九");
    EXPECT_TRUE(long_run.count("一二三四五六七八"));
    EXPECT_FALSE(long_run.count("九"));
    EXPECT_EQ(long_run.size(), 9U);  // eight pairs and one piece of eight
    // Two empty texts share nothing and count as 0.0; there must be no division by zero tokens.
    EXPECT_EQ(detail::relation_overlap("", ""), 0.0);
}

// The upper end of the scale: no part of the pair disagrees, so no penalty applies. The reasons
// are compared as a list, which fixes their wording and order.
TEST(RelationScore, IdenticalPairIsHighConfidence) {
    const Json score = score_relation(candidate_bill(), twin_quota());
    EXPECT_EQ(score.at("score"), 1.0);
    EXPECT_EQ(score.at("confidence"), 1.0);
    EXPECT_EQ(score.at("status"), "AUTO_HIGH_CONFIDENCE");
    EXPECT_EQ(score.at("reasons"), Json(Texts{"文本覆盖100%", "专业一致", "单位维度兼容", "工作内容覆盖100%",
                                              "章节前缀一致", "版本字段均已标注"}));
    EXPECT_TRUE(score.at("conflicts").empty());
    EXPECT_EQ(score.at("conflict_penalty"), 0.0);
    EXPECT_TRUE(score.at("consumption_feature_score").is_number_float());
}

// A conflict has two effects, a lower score and the status CONFLICTED. A discipline that differs
// costs 0.25.
TEST(RelationScore, ConflictsLowerTheScoreAndMarkThePair) {
    const Json other_discipline = score_relation(candidate_bill(), with(twin_quota(), {{"discipline", "municipal"}}));
    EXPECT_EQ(other_discipline.at("conflicts"), Json(Texts{"专业冲突"}));
    EXPECT_EQ(other_discipline.at("conflict_penalty"), 0.25);
    EXPECT_EQ(other_discipline.at("status"), "CONFLICTED");

    // One pair of units, with the part score it must get, the text that explains it, and whether
    // that text belongs among the conflicts or the reasons.
    struct UnitCase {
        const char* bill_unit;
        const char* quota_unit;
        double score;
        const char* text;
        bool conflict;
    };
    // Units are compared by dimension, so m2 and 100m2 agree in spite of the factor. A unit whose
    // dimension isn't known, such as 樘, gets half the score and no conflict, whereas a missing
    // unit counts as a conflict.
    const std::vector<UnitCase> units = {
        {"樘", "m2", 0.5, "单位待标准化", false},
        {"m2", "m3", 0.0, "单位维度冲突", true},
        {"m2", "100m2", 1.0, "单位维度兼容", false},
        {"m2", "", 0.0, "单位缺失", true},
    };
    for (const UnitCase& c : units) {
        const Json score =
            score_relation(with(candidate_bill(), {{"unit", c.bill_unit}}), with(twin_quota(), {{"unit", c.quota_unit}}));
        EXPECT_EQ(score.at("unit_compatibility_score"), c.score) << c.bill_unit << " / " << c.quota_unit;
        const Json& listed = score.at(c.conflict ? "conflicts" : "reasons");
        EXPECT_NE(std::find(listed.begin(), listed.end(), c.text), listed.end()) << c.text;
        // Tested in both directions: a pair that is merely doubtful must not be marked as
        // conflicted.
        EXPECT_EQ(score.at("status") == "CONFLICTED", c.conflict) << c.bill_unit << " / " << c.quota_unit;
    }
}

TEST(RelationScore, PercentIsTruncated) {
    // Seven shared tokens of eight: 87.5% is written 87%.
    const Json score = score_relation({{"title", "a-b-c"}}, {{"title", "a-b-c-"}});
    EXPECT_EQ(score.at("text_match_score"), 0.875);
    EXPECT_EQ(score.at("reasons").at(0), "文本覆盖87%");
}

TEST(RelationGeneration, SortsBestFirstAndLimits) {
    // The weakest quota comes first and the best last, so the expected order can't arise from the
    // input order.
    const std::vector<Json> quotas = {
        with(twin_quota(), {{"record_id", "Q-low"}, {"code", "9999-1"}, {"title", "无关"}, {"work_content", ""}}),
        with(twin_quota(), {{"record_id", ""}, {"code", "0109-13"}}),
        twin_quota(),
    };
    const std::vector<Json> records = generate_relation_candidates(candidate_bill(), quotas);
    ASSERT_EQ(records.size(), 3U);
    // Equal scores: quota code ascending.
    EXPECT_EQ(records[0].at("relation_id"), "candidate:B1:Q1");
    // Without a record id the quota's code takes its place in the relation id, so the id doesn't
    // end in an empty part.
    EXPECT_EQ(records[1].at("relation_id"), "candidate:B1:0109-13");
    EXPECT_EQ(records[2].at("quota_record_id"), "Q-low");

    const Json& best = records[0];
    std::vector<std::string> keys;
    for (const auto& item : best.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (Texts{"relation_id",
                           "bill_record_id",
                           "quota_record_id",
                           "bill_code",
                           "quota_code",
                           "standard_edition",
                           "quota_edition",
                           "discipline",
                           "text_match_score",
                           "discipline_score",
                           "unit_compatibility_score",
                           "work_content_score",
                           "consumption_feature_score",
                           "chapter_distance_score",
                           "version_compatibility_score",
                           "rule_hit_score",
                           "conflict_penalty",
                           "score",
                           "confidence",
                           "status",
                           "reasons",
                           "conflicts",
                           "source_status",
                           "review_status",
                           "created_by"}));
    EXPECT_EQ(best.at("standard_edition"), "2024");
    EXPECT_EQ(best.at("quota_edition"), "2025");
    // Generated records are marked as machine made and unreviewed; validation relies on these
    // marks to refuse a VERIFIED status on them.
    EXPECT_EQ(best.at("source_status"), "MACHINE_CANDIDATE");
    EXPECT_EQ(best.at("review_status"), "UNREVIEWED");
    EXPECT_EQ(best.at("created_by"), "relation_candidate_engine");

    // A limit of 0 still returns the best candidate, so the limit works as at least one. No quotas
    // give an empty list.
    EXPECT_EQ(generate_relation_candidates(candidate_bill(), quotas, 0).size(), 1U);
    EXPECT_TRUE(generate_relation_candidates(candidate_bill(), {}).empty());
}

// Starts from a generated record, which must pass as it is, and then checks which messages each
// change brings and in what order.
TEST(RelationValidation, ReportsEachProblemOnceInOrder) {
    const Json sound = generate_relation_candidates(candidate_bill(), {twin_quota()}).front();
    EXPECT_TRUE(validate_relation_candidate(sound).empty());
    // Changing the status alone breaks two rules at once, because the record is still unreviewed
    // and still a machine candidate. Once both marks are changed too, as below, it passes.
    EXPECT_EQ(validate_relation_candidate(with(sound, {{"status", "VERIFIED"}})),
              (Texts{"VERIFIED关系必须有人工审核状态", "机器候选不得直接标记VERIFIED"}));
    EXPECT_TRUE(validate_relation_candidate(
                    with(sound, {{"status", "VERIFIED"}, {"review_status", "verified"}, {"source_status", "REVIEWED"}}))
                    .empty());
    EXPECT_EQ(validate_relation_candidate({{"status", "MAYBE"}, {"score", 1.5}}),
              (Texts{"关系状态不支持", "关系缺少清单记录", "关系缺少定额记录", "关系评分必须在0到1之间"}));
    // A score that isn't a number gets the same message as one out of range, but a record without
    // a score is accepted.
    EXPECT_EQ(validate_relation_candidate(with(sound, {{"score", "abc"}})), Texts{"关系评分必须在0到1之间"});
    Json unscored = sound;
    unscored.erase("score");
    EXPECT_TRUE(validate_relation_candidate(unscored).empty());
}

TEST(RelationCoverage, SummarisesBills) {
    // The second bill has just a code, and its relation names it by bill_code, so matching has to
    // fall back on the code.
    const std::vector<Json> bills = {{{"record_id", "B1"}}, {{"code", "B2"}}, {{"record_id", "B3"}}};
    const std::vector<Json> relations = {
        {{"bill_record_id", "B1"}, {"status", "AUTO_HIGH_CONFIDENCE"}, {"score", 0.9}},
        {{"bill_record_id", "B1"}, {"status", "NEEDS_REVIEW"}, {"score", 0.6}},
        {{"bill_code", "B2"}, {"status", "CONFLICTED"}, {"score", "x"}},
        {{"bill_record_id", "B9"}, {"status", "VERIFIED"}, {"score", 0.95}},
    };
    // B1 and B2 have relations and B3 has none, which gives 2 of 3 covered and 1 unresolved. B9 is
    // not among the bills: it leaves the coverage alone but still counts as a verified and a
    // high-confidence bill. The score "x" must not stop the summary.
    const Json summary = relation_coverage(bills, relations);
    const Json expected = {
        {"bill_count", 3},
        {"candidate_count", 4},
        {"covered_bill_count", 2},
        {"coverage_ratio", 2.0 / 3.0},
        {"high_confidence_bill_count", 2},
        {"verified_bill_count", 1},
        {"status_counts", {{"AUTO_HIGH_CONFIDENCE", 1}, {"NEEDS_REVIEW", 1}, {"CONFLICTED", 1}, {"VERIFIED", 1}}},
        {"conflicted_count", 1},
        {"unresolved_bill_count", 1}};
    // Comparing the written texts also fixes the key order and the number types, such as 3 against
    // 3.0.
    EXPECT_EQ(summary.dump(), expected.dump());
    EXPECT_EQ(relation_coverage({}, {}).at("coverage_ratio"), 0.0);
}

}  // namespace
}  // namespace yh::pipeline
