/*
 * Scores quota titles against work items with link_relevance and compares the results, mostly by
 * order (greater, less, equal) and not by size. link() builds a minimal candidate row and score()
 * wraps it for tests that need the number alone. link_relevance also writes reasons, conflicts and
 * missing conditions into the row it is given, so the later tests keep their row and read those
 * fields after the call.
 */
#include "pipeline/link_relevance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalogue/query_conditions.h"
#include "catalogue/segmenter.h"
#include "core/text.h"
#include "pipeline/test_items.h"
#include "support/support.h"

namespace yh::pipeline {
namespace {

using core::Json;
using detail::link_relevance;
using testing::Contains;

// An empty role leaves the key out of the row altogether, so a plain link differs from one marked
// main or supplement.
Json link(std::string title, std::string role = "") {
    Json l = {{"type", "bill_quota_link"}, {"title", std::move(title)}, {"condition_text", ""}};
    if (!role.empty()) l["role"] = role;
    return l;
}

// Builds a new row for each call, because link_relevance annotates its argument and a reused row
// would carry conflicts and reasons into the next score.
double score(const std::string& title, const WorkItem& work) {
    Json l = link(title);
    return link_relevance(l, work);
}

TEST(LinkRelevance, ThicknessCloseness) {
    const WorkItem screed = work_item("地面找平层", "", {attribute("thickness", 20.0, "mm")});
    // The baseline title states no thickness, so any difference from it comes from the thickness
    // term: the item has 20 mm, and the titles are 0, 10 and 130 mm away from it.
    const double none = score("找平层", screed);
    const double exact = score("找平层 厚度20mm", screed);
    const double near = score("找平层 厚度30mm", screed);
    EXPECT_GT(exact, near);
    EXPECT_GT(near, none);
    // A thickness far from the item's earns nothing, and costs nothing.
    EXPECT_EQ(score("找平层 厚度150mm", screed), none);
}

TEST(LinkRelevance, MortarRatioWithAnyColon) {
    const WorkItem screed = work_item("地面找平层 水泥砂浆", "", {attribute("mortar_ratio", "1:3")});
    const double none = score("水泥砂浆 找平层", screed);
    const double full_width = score("水泥砂浆 找平层 1：3", screed);
    // The full-width colon and the spaced one must read as the same 1:3. A title with 1:2 scores
    // exactly like one with no ratio, so a wrong ratio earns nothing but is not punished here
    // either.
    EXPECT_GT(full_width, none);
    EXPECT_EQ(score("水泥砂浆 找平层 1 : 3", screed), full_width);
    EXPECT_EQ(score("水泥砂浆 找平层 1:2", screed), none);
}

TEST(LinkRelevance, SourceTokensAndItemWords) {
    EXPECT_GT(score("网片 安装", work_item("网片")), score("安装", work_item("网片")));
    // A long shared run earns a capped reward: a word that decides the
    // laying method (暗配) outweighs it.
    const WorkItem both = work_item("暗配 天地玄黄宇宙洪荒日月");
    EXPECT_GT(score("天地玄黄宇宙洪荒日月", both), score("安装", both));
    EXPECT_GT(score("暗配", both), score("天地玄黄宇宙洪荒日月", both));
    // An action equal to the object counts as the item's own word too.
    const WorkItem object_only = work_item("网片", "网片");
    // The copy differs from object_only in its action alone, so a higher score can come from
    // nothing else.
    WorkItem same = object_only;
    same.action = "网片";
    EXPECT_GT(score("网片", same), score("网片", object_only));
}

TEST(LinkRelevance, ObjectPreference) {
    const WorkItem switch_item = work_item("单联单控开关", "开关");
    const double plain = score("跷板暗开关", switch_item);
    EXPECT_LT(score("跷板暗开关 柜", switch_item), plain);
    // This item names 柜 itself, so the word that lowered the score above must now leave it
    // unchanged, neither better nor worse.
    const WorkItem cabinet_item = work_item("单联单控开关 柜", "开关");
    EXPECT_EQ(score("跷板暗开关 柜", cabinet_item), score("跷板暗开关", cabinet_item));
    // The preferred word 开关 lifts the title above one without it.
    EXPECT_GT(plain, score("跷板暗", switch_item));
}

TEST(LinkRelevance, TheDescriptionsOwnWordsDecideBetweenVariants) {
    // A dictionary of the trade words only, so the cuts do not hang on the
    // system's word list.
    test::TempDir dir;
    // The file must exist before the scoped dictionary is built from it. dir is declared first, so
    // it is also destroyed last and outlives the dictionary.
    test::write_text(dir / "words.txt",
                     "铝合金 100 n\n推拉窗 100 n\n平开窗 100 n\n安装 100 v\n单管 100 n\n双管 100 n\n"
                     "荧光灯 100 n\n吸顶 100 v\n洗脸盆 100 n\n台上式 100 n\n台下式 100 n\n");
    const catalogue::ScopedSegmenterDictionary words(dir / "words.txt");
    struct Case {
        const char* span;
        const char* named;     // the variant the description names
        const char* contrary;  // its opposite
    };
    const std::vector<Case> cases = {
        {"铝合金平开窗安装", "铝合金平开窗 安装", "铝合金推拉窗 安装"},
        {"单管荧光灯吸顶安装", "成套型荧光灯吸顶式 单管", "成套型荧光灯吸顶式 双管"},
        {"洗脸盆台下式安装", "洗脸盆 台下式 冷热水", "洗脸盆 台上式 冷热水"},
    };
    for (const auto& c : cases) {
        const WorkItem work = work_item(c.span);
        EXPECT_GT(score(c.named, work), score(c.contrary, work)) << c.span;
    }
    // A word inside a run the title holds whole is not counted twice.
    EXPECT_EQ(score("平开窗", work_item("平开窗")) - score("安装", work_item("平开窗")),
              54.0 + 9.0);  // family and token
}

TEST(LinkRelevance, TheQuotaAnAliasNamesIsNotAvoided) {
    // The lamp-post foundation row avoids 设备基础, yet its alias names 8-1-121 设备基础.
    const WorkItem footing = work_item("路灯基础 C25混凝土", "路灯基础");
    Json named = link("设备基础");
    named["code"] = "8-1-121";
    Json other = link("设备基础");
    other["code"] = "8-1-122";
    // Both rows have the same title and differ in their code alone, so the lead of the first comes
    // from the code the alias names.
    EXPECT_GT(link_relevance(named, footing), link_relevance(other, footing));
}

TEST(LinkRelevance, AnnotationsAndConflictPenalty) {
    const WorkItem screed = work_item("地面找平层");
    Json plain = link("找平层");
    const double base = link_relevance(plain, screed);
    // A row that arrives without reasons or conflicts leaves with a default reason and an empty
    // conflicts array, while hard_conflicts stays absent when there is none.
    EXPECT_EQ(plain["match_reasons"], Json::array({"清单关联规则召回"}));
    EXPECT_EQ(plain["conflicts"], Json::array());
    EXPECT_FALSE(plain.contains("hard_conflicts"));

    Json flagged = link("找平层");
    flagged["conflicts"] = Json::array({"厚度不符"});
    flagged["match_reasons"] = Json::array({"清单关联候选"});
    EXPECT_LT(link_relevance(flagged, screed), base);
    EXPECT_EQ(flagged["conflicts"], Json::array({"厚度不符"}));
    EXPECT_EQ(flagged["match_reasons"][0], "清单关联候选");
}

TEST(LinkRelevance, OpenConditionsFollowEarlierOnes) {
    const WorkItem dig = work_item("挖沟槽土方", "沟槽土方");
    Json l = link("人工挖沟槽 普通土 深度2m以内");
    l["missing_conditions"] = Json::array({"先前缺少的条件"});
    // Called for what it writes into l; the score itself is not needed.
    link_relevance(l, dig);
    const auto ranking = catalogue::rank_conditions(link("人工挖沟槽 普通土 深度2m以内"),
                                                    catalogue::parse_query_conditions(dig.search_text()));
    std::vector<std::string> expected = {"先前缺少的条件"};
    expected.insert(expected.end(), ranking.missing.begin(), ranking.missing.end());
    EXPECT_EQ(core::get_text_list(l, "missing_conditions"), core::dedupe(expected));
    // Guards the comparison above: with nothing missing in the ranking, the expected list would
    // hold just the earlier entry and say nothing about order.
    EXPECT_FALSE(ranking.missing.empty());
}

TEST(LinkRelevance, MainLinksMeetTheGateAsMainLines) {
    const WorkItem pipe = work_item("DN600钢筋混凝土雨水管", "雨水管");
    // The same title is scored twice, once as main and once as supplement, so the role alone
    // decides whether the pipe conflict appears and the score drops.
    Json main_link = link("混凝土管道 闭水试验", "main");
    const double main_score = link_relevance(main_link, pipe);
    EXPECT_THAT(core::get_text_list(main_link, "hard_conflicts"),
                Contains("管道工序冲突：接口、管基础或试验不得作为雨水管铺设主体"));
    EXPECT_THAT(core::get_text_list(main_link, "conflicts"),
                Contains("管道工序冲突：接口、管基础或试验不得作为雨水管铺设主体"));

    Json supplement = link("混凝土管道 闭水试验", "supplement");
    const double supplement_score = link_relevance(supplement, pipe);
    EXPECT_THAT(core::get_text_list(supplement, "hard_conflicts"),
                testing::Not(Contains("管道工序冲突：接口、管基础或试验不得作为雨水管铺设主体")));
    EXPECT_LT(main_score, supplement_score);
}

}  // namespace
}  // namespace yh::pipeline
