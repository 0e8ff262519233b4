/*
 * Checks the lookup texts and preferred bill codes drawn from a work item's wording, and the
 * merging of search results. The alias and code cases build a WorkItem by hand and pass it
 * straight to the rules, with no segmentation before them. Several of them compare whole ordered
 * lists, so moving a rule or adding one that fires on the same span changes the outcome. The merge
 * cases use plain Json values and hold the list form to the result of the pairwise form.
 */
#include "pipeline/retrieval_aliases.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace yh::pipeline {
namespace {

using core::Json;
using detail::preferred_bill_codes;
using detail::retrieval_aliases;
using Texts = std::vector<std::string>;

// With object and action left empty, a case shows what the span's wording triggers by itself.
WorkItem item(std::string span, std::string object = "", std::string action = "") {
    WorkItem w;
    w.id = "W1";
    w.source_span = std::move(span);
    w.object = std::move(object);
    w.action = std::move(action);
    return w;
}

TEST(RetrievalAliases, AluminiumSlidingWindow) {
    const WorkItem window = item("铝合金推拉窗");
    // The list is wider than the wording: a sliding window also brings the casement text 8-7-2.
    EXPECT_EQ(retrieval_aliases(window),
              (Texts{"010807001-000", "金属(塑钢)窗", "8-7-1 铝合金 推拉窗", "8-7-2 铝合金 平开窗"}));
    EXPECT_EQ(preferred_bill_codes(window), Texts{"010807001-000"});
}

TEST(RetrievalAliases, RulesInOrderWithoutRepeats) {
    // With both doors in the span only the wooden door's texts come back; the steel door's appear
    // once the wooden one is gone.
    EXPECT_EQ(retrieval_aliases(item("木质防火门 钢质防火门")),
              (Texts{"010801004-000", "木质防火门", "8-1-4 木质防火门安装"}));
    EXPECT_EQ(retrieval_aliases(item("钢质防火门")),
              (Texts{"010804003-000", "全钢板大门 防护铁丝门", "8-2-7 钢质防火门"}));

    // AC-13 is written beside the plain name: the medium-grain rule fires
    // on 沥青混凝土 (no grade word), the fine-grain rule adds what is new.
    const Texts medium = {"040203006-000", "沥青混凝土", "2-2-39 中粒式 厚度(cm) 4 机械摊铺",
                          "2-2-40 中粒式 厚度(cm) 每增1 机械摊铺"};
    // Only two texts are new here, so the expected list holds four entries and then two, with the
    // code and name given once.
    const Texts fine_new = {"2-2-45 细粒式 厚度(cm) 3 机械摊铺", "2-2-46 细粒式 厚度(cm) 每增1 机械摊铺"};
    Texts expected = medium;
    expected.insert(expected.end(), fine_new.begin(), fine_new.end());
    EXPECT_EQ(retrieval_aliases(item("AC-13沥青混凝土")), expected);

    // 上面层 brings the course rule first; the medium and fine rules add
    // only what is new.
    EXPECT_EQ(retrieval_aliases(item("AC-13沥青混凝土上面层")),
              (Texts{"040203006-000", "沥青混凝土", "2-2-45 细粒式 厚度(cm) 3 机械摊铺",
                     "2-2-46 细粒式 厚度(cm) 每增1 机械摊铺", "2-2-41 温拌中粒式沥青混凝土",
                     "2-2-39 中粒式 厚度(cm) 4 机械摊铺", "2-2-40 中粒式 厚度(cm) 每增1 机械摊铺"}));

    // Object and action rules read the work item's fields.
    EXPECT_EQ(retrieval_aliases(item("成品不锈钢", "排水篦子")),
              (Texts{"031003014-000", "给、排水附件", "排水篦子 雨水篦子 不锈钢 成品附件", "040504010-000", "雨水口",
                     "雨水口 雨水篦子 不锈钢 箅子"}));
    // Wording that no rule knows gives an empty list, not the span itself.
    EXPECT_TRUE(retrieval_aliases(item("随便写写")).empty());
}

TEST(RetrievalAliases, EveryConditionOfARuleMustHold) {
    // Looks for the alias anywhere in the list, so these cases don't depend on rule order or on
    // other rules that fire.
    const auto gives = [](const std::string& span, const std::string& alias) {
        const Texts aliases = retrieval_aliases(item(span));
        return std::find(aliases.begin(), aliases.end(), alias) != aliases.end();
    };
    // Two patterns: a ceiling lamp given by its size is a square one.
    EXPECT_TRUE(gives("LED吸顶灯 300×300", "4-14-6 方型吸顶灯 矩型罩"));
    EXPECT_FALSE(gives("LED吸顶灯", "4-14-6 方型吸顶灯 矩型罩"));
    // A word beside a pattern.
    EXPECT_TRUE(gives("PVC-U排水管 粘接", "10-1-263 室内塑料排水管 粘接 外径110mm以内"));
    EXPECT_FALSE(gives("PVC-U排水管", "10-1-263 室内塑料排水管 粘接 外径110mm以内"));
    // A word unless a pattern: porous asphalt is not of medium grain.
    EXPECT_TRUE(gives("沥青混凝土面层", "2-2-39 中粒式 厚度(cm) 4 机械摊铺"));
    // 透水沥青混凝土 still contains 沥青混凝土, so the word alone would match; the exception has to stop the
    // rule.
    EXPECT_FALSE(gives("透水沥青混凝土面层", "2-2-39 中粒式 厚度(cm) 4 机械摊铺"));
}

TEST(RetrievalAliases, TradesComeInTurn) {
    // A floor screed beside a socket: the building's texts come first.
    const Texts aliases = retrieval_aliases(item("地面找平层 水泥砂浆 插座"));
    // Calling front() on an empty vector is undefined, so the test must stop here if nothing came
    // back.
    ASSERT_GE(aliases.size(), 2u);
    EXPECT_EQ(aliases.front(), "011101001-000");
    EXPECT_NE(std::find(aliases.begin(), aliases.end(), "030413014-000"), aliases.end());
}

TEST(PreferredBillCodes, FirstRuleDecides) {
    // An empty list can be a decision and not just a miss: 楼地面 地砖 插座 holds 插座 as 开关插座 does, yet
    // prefers no code. Where two codes are expected, their order counts too.
    const std::vector<std::pair<std::string, Texts>> cases = {
        {"检查井盖板", {}},
        {"楼地面 地砖 插座", {}},
        {"开关插座", {"030413014-000"}},
        {"单联单控开关", {"030413013-000"}},
        {"接闪带", {"030410005-000"}},
        {"避雷带", {"030410005-000", "030410003-000"}},
        {"屋面细石混凝土找平层", {"011101002-000", "050101007-000"}},
        {"JDG20 电气配管", {"030412001-000", "031001004-000"}},
        {"随便写写", {}},
    };
    for (const auto& [span, codes] : cases) EXPECT_EQ(preferred_bill_codes(item(span)), codes) << span;
    // The same span prefers no code above but still has an alias, so the two functions can differ
    // on one item.
    EXPECT_EQ(retrieval_aliases(item("检查井盖板")), Texts{"6-6-524 井室盖板"});
    // The span names only the tree; 乔木 and 移栽 reach the rule through object and action.
    EXPECT_EQ(preferred_bill_codes(item("香樟", "乔木", "移栽")), Texts{"050102001-000"});
}

TEST(MergeSearchResults, GroupsWithoutRepeatsAndEmptyScalarsFilled) {
    // The base repeats b1 itself, to show that the merge also drops repeats that were there before
    // it.
    Json base = {{"bills", Json::array({{{"record_id", "b1"}, {"code", "1"}, {"title", "base"}},
                                        {{"record_id", "b1"}, {"code", "1"}, {"title", "repeat in base"}}})},
                 {"links", Json::array({{{"bill_record_id", "b1"}, {"quota_record_id", "q1"}}})},
                 {"hints", Json::array()},
                 {"canonical_query", "屋面防水"}};
    const Json extra = {
        {"bills", Json::array({{{"record_id", "b1"}, {"code", "1"}, {"title", "extra"}}, {{"record_id", "b2"}}, 7})},
        {"links", Json::array({{{"bill_record_id", "b1"}, {"quota_record_id", "q2"}}})},
        {"quotas", Json::array({{{"record_id", "q9"}}})},
        {"hints", Json::array({"请补充厚度"})},
        {"canonical_query", "别的"},
        {"conditions", {{"thickness_mm", 20.0}}}};
    Json& merged = detail::merge_search_results(base, extra);
    // The merge changes base in place and returns a reference to it.
    EXPECT_EQ(&merged, &base);
    // Of five entries, the three with b1 and code 1 collapse into the first, the bare 7 is
    // skipped, and b2 is added.
    ASSERT_EQ(base["bills"].size(), 2u);
    EXPECT_EQ(base["bills"][0]["title"], "base");
    EXPECT_EQ(base["bills"][1]["record_id"], "b2");
    // Both links share the bill but lead to different quotas, so neither is a repeat.
    EXPECT_EQ(base["links"].size(), 2u);
    EXPECT_EQ(base["quotas"].size(), 1u);
    // Neither input has guidance, yet the merged result carries it as an empty array.
    EXPECT_EQ(base["guidance"], Json::array());
    // An empty array counts as unfilled and takes the extra's hints, while the query already set
    // below stays.
    EXPECT_EQ(base["hints"], Json::array({"请补充厚度"}));
    EXPECT_EQ(base["canonical_query"], "屋面防水");
    EXPECT_EQ(base["conditions"]["thickness_mm"], 20.0);

    Json with_hints = {{"hints", Json::array({"自己的提示"})}};
    detail::merge_search_results(with_hints, extra);
    // Hints are filled, not appended: a base with its own keeps just those.
    EXPECT_EQ(with_hints["hints"], Json::array({"自己的提示"}));
}

// Merging a list of results in one pass gives what merging them one after
// another gives, records whose ids only run together alike kept apart.
TEST(MergeSearchResults, AListInOnePassAsOneAfterAnother) {
    // Here a with bc and, in the first extra, ab with c both run together as abc, so a key joined
    // without a separator would lose one.
    const Json base = {{"bills", Json::array({{{"record_id", "a"}, {"code", "bc"}}, {{"record_id", "b1"}}})},
                       {"hints", Json::array()}};
    const std::vector<Json> extras = {
        {{"bills", Json::array({{{"record_id", "ab"}, {"code", "c"}}, {{"record_id", "a"}, {"code", "bc"}, {"x", 1}}})},
         {"hints", Json::array()}},
        {{"bills", Json::array({{{"record_id", "b2"}}, {{"record_id", "b1"}, {"x", 2}}})},
         {"links", Json::array({{{"bill_record_id", "b2"}, {"quota_record_id", "q1"}, {"bill_code", "1"}},
                                {{"bill_record_id", "b2"}, {"quota_record_id", "q1"}, {"bill_code", "2"}}})},
         {"hints", Json::array({"第二个的提示"})}},
        "not a result",
        {{"hints", Json::array({"第四个的提示"})}, {"canonical_query", "屋面"}},
    };
    Json one_after_another = base;
    for (const Json& extra : extras) detail::merge_search_results(one_after_another, extra);
    Json in_one_pass = base;
    // The list form takes non-const pointers, so it works on copies. The vector must not grow once
    // their addresses are taken.
    std::vector<Json> given = extras;
    std::vector<Json*> list;
    for (Json& extra : given) list.push_back(&extra);
    detail::merge_search_results(in_one_pass, list);
    EXPECT_EQ(in_one_pass, one_after_another);
    // The four are a/bc, b1, ab/c and b2; the later a/bc and b1 are repeats despite their extra x
    // field.
    EXPECT_EQ(in_one_pass["bills"].size(), 4u);
    // Bill and quota ids agree, but the bill codes differ, which is enough to keep both links.
    EXPECT_EQ(in_one_pass["links"].size(), 2u);
    // The first extra's empty hints fill nothing, the second's are taken, and the fourth's come
    // too late.
    EXPECT_EQ(in_one_pass["hints"], Json::array({"第二个的提示"}));

    // With an empty list even a base that is no object stays as it was, and no empty groups are
    // added.
    Json untouched = "no result yet";
    detail::merge_search_results(untouched, std::vector<Json*>{});
    EXPECT_EQ(untouched, "no result yet");
}

}  // namespace
}  // namespace yh::pipeline
