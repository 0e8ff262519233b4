#include "pipeline/trade_vocabulary.h"

#include <gtest/gtest.h>

namespace yh::pipeline {
namespace {

using detail::family_hits;
using detail::longest_entity_hits;
using Labels = std::set<std::string>;

TEST(InferDiscipline, ClearSignalsNameADiscipline) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"屋面防水", "building"},               // one pattern, counted once: 5
        {"给水管PPR热熔连接", "installation"},  // 6 + 4
        {"C20混凝土垫层", "building"},          // 9
        {"小区道路", "municipal"},
        {"栽植乔木", "landscape"},
        {"客厅装个吸顶灯", "installation"},  // pre-retrieval object 吸顶灯: 12
        {"墙面 C30 PPR", "building"},        // 5 + 2 against 4
    };
    for (const auto& [description, expected] : cases) EXPECT_EQ(infer_discipline(description), expected) << description;
}

TEST(InferDiscipline, UnclearDescriptionsGiveNone) {
    const std::vector<std::string> cases = {
        "",
        "C30混凝土",      // no word boundary after the grade
        " C30 ",          // 2 alone is below 5
        "PPR",            // 4 is below 5
        "墙面PPR",        // 5 against 4: lead below 2
        "墙面C30PPR",     // the grade is glued to the next letters
        "防水 给水",      // 5 against 6
        "园林绿化 道路",  // 10 against 10
    };
    for (const auto& description : cases) EXPECT_EQ(infer_discipline(description), std::nullopt) << description;
}

TEST(NormalizedTradeText, RewritesShorthandAfterLowerCasing) {
    EXPECT_EQ(detail::normalized_trade_text("SBS卷材"), "改性沥青卷材");
    EXPECT_EQ(detail::normalized_trade_text("三七灰土"), "3:7灰土");
    EXPECT_EQ(detail::normalized_trade_text("3∶7灰土"), "3:7灰土");
    EXPECT_EQ(detail::normalized_trade_text("商砼C30"), "商品混凝土c30");
    EXPECT_EQ(detail::normalized_trade_text("水泥稳定碎(砾)石"), "水泥稳定碎石");
    EXPECT_EQ(detail::normalized_trade_text("砖混结构"), "砖混凝土结构");
    // A title is compared as it is written: no search phrase is appended to
    // a cast column's name.
    EXPECT_EQ(detail::normalized_trade_text("现浇混凝土花架柱、梁"), "现浇混凝土花架柱、梁");
    EXPECT_EQ(detail::normalized_trade_text(core::Json(12.5)), "12.5");
    EXPECT_EQ(detail::normalized_trade_text(core::Json(nullptr)), "");
}

TEST(FamilyHits, TablesFindTheirLabels) {
    EXPECT_EQ(family_hits("天然花岗岩板", detail::MATERIAL_GROUPS), (Labels{"花岗岩材", "花岗岩板"}));
    EXPECT_EQ(longest_entity_hits("天然花岗岩板", detail::MATERIAL_GROUPS), (Labels{"花岗岩板"}));
    EXPECT_EQ(family_hits("SBS卷材", detail::MATERIAL_GROUPS), (Labels{"改性沥青"}));
    EXPECT_EQ(family_hits("SBS卷材", detail::OBJECT_FAMILIES), (Labels{"防水"}));
    // 沥青砼 is compared in its normalised form 沥青混凝土.
    EXPECT_EQ(family_hits("细粒式沥青砼", detail::MATERIAL_GROUPS), (Labels{"沥青混凝土", "混凝土"}));
    EXPECT_EQ(family_hits("拆除旧门", detail::ACTION_FAMILIES), (Labels{"拆除"}));
    EXPECT_TRUE(family_hits("", detail::OBJECT_FAMILIES).empty());
}

TEST(FamilyHits, BroadAndNarrowFamiliesBothHit) {
    const Labels hits = family_hits("现浇有梁板", detail::OBJECT_FAMILIES);
    EXPECT_TRUE(hits.count("梁构件"));
    EXPECT_TRUE(hits.count("有梁板"));
    EXPECT_TRUE(hits.count("板构件"));
    EXPECT_TRUE(hits.count("混凝土"));  // 现浇
}

TEST(FamilyHits, RememberedAnswersAreTheWorkedOutOnes) {
    const std::vector<std::string> texts = {
        "天然花岗岩板", "SBS卷材", "细粒式沥青砼", "拆除旧门", "现浇有梁板", "", "JDG20 紧定式钢导管 暗配",
        "ＰＰＲ给水管", "砖混结构"};
    for (const detail::FamilyTable* table :
         {&detail::OBJECT_FAMILIES, &detail::ACTION_FAMILIES, &detail::MATERIAL_GROUPS}) {
        for (const std::string& text : texts) {
            detail::use_family_memo_for_testing(false);
            const Labels worked_out = family_hits(text, *table);
            detail::use_family_memo_for_testing(true);
            EXPECT_EQ(family_hits(text, *table), worked_out) << text;
            EXPECT_EQ(family_hits(text, *table), worked_out) << text;
        }
    }
    // Another table of the same texts is never answered from the memo.
    const detail::FamilyTable own = {{"自定义", {"花岗岩"}}};
    EXPECT_EQ(family_hits("天然花岗岩板", own), (Labels{"自定义"}));
}

TEST(LongestEntityHits, OverlapsResolveLongestFirstThenEarliest) {
    // 有梁板 (three characters, alias of three rows) is kept once, for the first
    // label in code-point order; it covers 梁板, 梁 and 板. 现浇 stands apart.
    EXPECT_EQ(longest_entity_hits("现浇有梁板", detail::OBJECT_FAMILIES), (Labels{"有梁板", "混凝土"}));
    // Equal lengths: the earlier occurrence wins the overlap.
    const detail::FamilyTable table = {{"甲", {"ab"}}, {"乙", {"bc"}}, {"丙", {""}}};
    EXPECT_EQ(longest_entity_hits("abc", table), (Labels{"甲"}));
    // Overlapping occurrences of one alias are all found; separate ones both kept.
    EXPECT_EQ(longest_entity_hits("ab bc", table), (Labels{"甲", "乙"}));
}

TEST(TradeTables, KeepTheirSizeAndOrder) {
    ASSERT_EQ(detail::OBJECT_FAMILIES.size(), 108u);
    EXPECT_EQ(detail::OBJECT_FAMILIES.front().label, "喷射混凝土支护");
    EXPECT_EQ(detail::OBJECT_FAMILIES.back().label, "水池防水");
    ASSERT_EQ(detail::ACTION_FAMILIES.size(), 13u);
    ASSERT_EQ(detail::MATERIAL_GROUPS.size(), 27u);
    EXPECT_EQ(detail::DISCIPLINE_SIGNALS.size(), 11u);
    ASSERT_EQ(detail::DISCIPLINE_LABELS.size(), 4u);
    EXPECT_EQ(detail::DISCIPLINE_LABELS[1], (std::pair<std::string, std::string>{"installation", "安装"}));
    EXPECT_EQ(detail::NON_MAIN_ACTION_TERMS.size(), 10u);
}

}  // namespace
}  // namespace yh::pipeline
