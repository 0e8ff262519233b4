#include "pipeline/recognition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "pipeline/bill_selection.h"
#include "pipeline/item_discipline.h"
#include "pipeline/lexicon.h"
#include "pipeline/recognition_signals.h"
#include "pipeline/test_items.h"

namespace yh::pipeline {
namespace {

using core::Json;

TEST(RecognitionSignals, EveryKindHasOneRowOfTheTable) {
    std::set<int> kinds;
    std::set<std::string_view> names;
    for (const SignalWeight& row : SIGNAL_WEIGHTS) {
        EXPECT_TRUE(kinds.insert(static_cast<int>(row.kind)).second) << row.name;
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        EXPECT_EQ(&signal_weight(row.kind), &row) << row.name;
        // A model signal never counts for the fixed no-hit rule.
        if (!row.fixed) {
            EXPECT_FALSE(row.fixed_hit) << row.name;
        }
    }
    // The kinds run without gaps up to the last row's.
    EXPECT_EQ(*kinds.rbegin() + 1, static_cast<int>(kinds.size()));
}

TEST(RecognitionSignals, FixedAndModelTotalsAndOverrides) {
    // Only a location bonus: no hit either way.
    BillScore place;
    place.add(SignalKind::LOCATION_IN_TITLE, "墙");
    EXPECT_EQ(place.fixed_total(), 32 - 120);
    EXPECT_EQ(place.total(), 32 - 120);
    EXPECT_EQ(place.reasons(), std::vector<std::string>{"部位：墙"});

    // A shared verb is a hit for the fixed steps, none for the model.
    BillScore verb;
    verb.add(SignalKind::ACTION_IN_TITLE, "安装");
    EXPECT_EQ(verb.fixed_total(), 70);
    EXPECT_EQ(verb.total(), 70 - 120);

    // An overridden fixed step stays in the fixed total only; a fixed step
    // that fires because of the override counts for the model only.
    BillScore valve;
    valve.add(SignalKind::SHARED_FAMILY, "门");
    valve.override_fixed(SignalKind::SHARED_FAMILY);
    valve.add(SignalKind::WORD_INSIDE_OTHER_WORD, "门只是阀门的一部分");
    valve.add_for_model(SignalKind::PIPE_TITLE);
    EXPECT_EQ(valve.fixed_total(), 90);
    EXPECT_EQ(valve.total(), 72);
    EXPECT_FALSE(valve.counts(SignalKind::SHARED_FAMILY));

    // A code written decides alone.
    BillScore code;
    code.add(SignalKind::CODE_WRITTEN, "010807001");
    code.add(SignalKind::HARD_CONFLICT, "冲突");
    EXPECT_EQ(code.total(), 1000);
    EXPECT_EQ(code.fixed_total(), 1000);

    // The reasons name what counted, one line a label, in order.
    BillScore named;
    named.add(SignalKind::NAME_WRITTEN, "屋面卷材防水");
    named.add(SignalKind::LOCATION_IN_TITLE, "屋面");
    named.add(SignalKind::OBJECT_IN_TITLE, "防水");
    named.add(SignalKind::OBJECT_IN_TITLE, "卷材");
    EXPECT_EQ(named.reasons(), (std::vector<std::string>{"名称命中：屋面卷材防水", "部位：屋面", "对象：防水、卷材"}));
}

detail::RankedBill ranked(std::string code, double total, std::size_t facts = 0, std::size_t places = 0,
                          double retrieval = 0.0) {
    detail::RankedBill bill;
    bill.bill = Json{{"code", std::move(code)}, {"score", retrieval}};
    bill.total = total;
    bill.facts_linked = facts;
    bill.absent_places = places;
    return bill;
}

TEST(RecognitionRanking, TiesAreBrokenInTheDeclaredOrder) {
    EXPECT_TRUE(detail::ranks_before(ranked("2", 200), ranked("1", 150)));
    EXPECT_TRUE(detail::ranks_before(ranked("2", 150, 2), ranked("1", 150, 1)));
    EXPECT_TRUE(detail::ranks_before(ranked("2", 150, 1, 0), ranked("1", 150, 1, 1)));
    EXPECT_TRUE(detail::ranks_before(ranked("2", 150, 1, 0, 5.0), ranked("1", 150, 1, 0, 3.0)));
    EXPECT_TRUE(detail::ranks_before(ranked("1", 150, 1, 0, 3.0), ranked("2", 150, 1, 0, 3.0)));
    EXPECT_FALSE(detail::ranks_before(ranked("1", 150), ranked("1", 150)));
}

TEST(RecognitionConfidence, FirmOnlyWhenTheWorkIsNamedAndAccountedFor) {
    const WorkItem item = work_item("母线槽安装", "线槽");
    const auto confidence = [&item](std::vector<SignalKind> kinds, double share) {
        detail::RankedBill chosen;
        chosen.bill = Json{{"code", "030411002"}, {"title", "线槽"}, {detail::EXPLAINED_SHARE, share}};
        for (const SignalKind kind : kinds) chosen.score.add(kind, "x");
        return detail::bill_confidence(chosen, item);
    };
    EXPECT_EQ(confidence({SignalKind::NAME_WRITTEN}, 1.0), detail::FIRM);
    EXPECT_EQ(confidence({SignalKind::LINKED_QUOTA_NAMED}, 0.8), detail::FIRM);
    // The name met, but the item says more than the bill's texts do.
    EXPECT_EQ(confidence({SignalKind::NAME_WRITTEN}, 0.5), detail::TENTATIVE);
    // Only words that narrow a choice.
    EXPECT_EQ(confidence({SignalKind::SHARED_FAMILY, SignalKind::MATERIAL_IN_TITLE}, 1.0), detail::TENTATIVE);
    EXPECT_EQ(confidence({SignalKind::BEST_QUOTA_BACKING, SignalKind::SHARED_TITLE_WORDS}, 1.0), detail::TENTATIVE);
    // The user stating the bill, and the code, are firm whatever else.
    EXPECT_EQ(confidence({SignalKind::BILL_STATED}, 0.2), detail::FIRM);
    EXPECT_EQ(confidence({SignalKind::CODE_WRITTEN}, 0.0), detail::FIRM);
}

TEST(RecognitionConfidence, ARivalTheWordsHaveNotBeatenKeepsTheChoiceTentative) {
    const WorkItem item = work_item("框架柱浇混凝土");
    const auto bill = [](const char* code, const char* title, double total, double share,
                         std::vector<SignalKind> kinds) {
        detail::RankedBill ranked;
        ranked.bill =
            Json{{"code", code}, {"title", title}, {"discipline", "building"}, {detail::EXPLAINED_SHARE, share}};
        for (const SignalKind kind : kinds) ranked.score.add(kind, "x");
        ranked.total = total;
        return ranked;
    };
    const detail::RankedBill precast = bill("010509001", "矩形柱", 729, 0.8, {SignalKind::OBJECT_IN_TITLE});
    const auto with = [&](detail::RankedBill rival) {
        return detail::bill_confidence(precast, item, {precast, std::move(rival)});
    };
    // A namesake whose texts account for more of the words.
    EXPECT_EQ(with(bill("010502001", "矩形柱", 599, 1.0, {SignalKind::OBJECT_IN_TITLE})), detail::TENTATIVE);
    EXPECT_EQ(with(bill("010502001", "矩形柱", 599, 0.6, {SignalKind::OBJECT_IN_TITLE})), detail::FIRM);
    // A namesake something speaks against.
    EXPECT_EQ(with(bill("010502001", "矩形柱", 599, 1.0, {SignalKind::OBJECT_IN_TITLE, SignalKind::SHAPE_CONTRADICTS})),
              detail::FIRM);
    // Another bill the item names, near or far.
    EXPECT_EQ(with(bill("010502003", "异形柱", 650, 1.0, {SignalKind::NAME_WRITTEN})), detail::TENTATIVE);
    EXPECT_EQ(with(bill("010502003", "异形柱", 500, 1.0, {SignalKind::NAME_WRITTEN})), detail::FIRM);
    // Only rivals of the same discipline count.
    detail::RankedBill other_trade = bill("040303001", "矩形柱", 599, 1.0, {SignalKind::OBJECT_IN_TITLE});
    other_trade.bill["discipline"] = "municipal";
    EXPECT_EQ(with(other_trade), detail::FIRM);
    // The object word in a rival's title but not in the choice's.
    const detail::RankedBill pipe = bill("031001002", "钢管", 476, 1.0, {SignalKind::OWN_NAME});
    EXPECT_EQ(detail::bill_confidence(pipe, work_item("SC25 暗敷", "配管"),
                                      {pipe, bill("030411001", "配管", 273, 0.33, {SignalKind::OBJECT_IN_TITLE})}),
              detail::TENTATIVE);
}

TEST(RecognitionWorkEvidence, ABillThatAccountsForNoneOfTheWorkIsNoEvidence) {
    const Json irrigation = Json{{"title", "喷灌管线安装"}, {detail::CONTENT_SHARE, 0.0}};
    EXPECT_TRUE(detail::names_none_of_the_work(irrigation, work_item("电梯安装")));
    // The vocabulary's object word in the title ties it to the work.
    EXPECT_FALSE(detail::names_none_of_the_work(Json{{"title", "有梁板"}, {detail::CONTENT_SHARE, 0.0}},
                                                work_item("梁和板一起浇", "板")));
    // So does a linked quota's title the item writes, and a share above nothing.
    EXPECT_FALSE(detail::names_none_of_the_work(
        Json{{"title", "配线"}, {detail::CONTENT_SHARE, 0.0}, {detail::NAMED_BY_LINKED_QUOTA, 0.9}},
        work_item("穿线")));
    EXPECT_FALSE(
        detail::names_none_of_the_work(Json{{"title", "配线"}, {detail::CONTENT_SHARE, 0.2}}, work_item("穿线")));
    EXPECT_FALSE(detail::names_none_of_the_work(Json{{"title", "配线"}}, work_item("穿线")));
}

TEST(RecognitionDiscipline, SettingsAndTradeMarksTellTheTrade) {
    struct Case {
        const char* text;
        const char* discipline;  // "" for none
    };
    for (const Case& c : {Case{"公园里砌一段景墙", "landscape"}, Case{"桥梁伸缩缝安装", "municipal"},
                          Case{"GZ C20", "building"}, Case{"坐厕 DN100", "installation"}, Case{"C20", ""}}) {
        const std::optional<std::string> got = detail::description_discipline(c.text);
        EXPECT_EQ(got.value_or(""), c.discipline) << c.text;
    }
}

TEST(RecognitionDiscipline, ANameWrittenAlikeInSeveralTradesFollowsTheOtherItems) {
    const auto run = [](std::vector<std::optional<std::string>> disciplines,
                        std::vector<std::vector<std::string>> tied) {
        std::vector<WorkItem> items;
        for (auto& discipline : disciplines) {
            items.push_back(work_item("x"));
            items.back().discipline = discipline;
        }
        detail::follow_the_other_items(items, tied);
        std::vector<std::string> got;
        for (const WorkItem& item : items) got.push_back(item.discipline.value_or(""));
        return got;
    };
    const std::vector<std::string> both = {"building", "municipal"};
    // The trench beside a drainage pipe is municipal work.
    EXPECT_EQ(run({"building", "municipal", "municipal"}, {both, {}, both}),
              (std::vector<std::string>{"municipal", "municipal", "municipal"}));
    // Others of two trades, or of a trade the tie does not hold, decide nothing.
    EXPECT_EQ(run({"building", "municipal", "installation"}, {both, {}, {}}),
              (std::vector<std::string>{"building", "municipal", "installation"}));
    EXPECT_EQ(run({"building", "landscape"}, {both, {}}), (std::vector<std::string>{"building", "landscape"}));
    // Nothing untied to follow.
    EXPECT_EQ(run({"building", "building"}, {both, both}), (std::vector<std::string>{"building", "building"}));
}

TEST(RecognitionShape, TheWrittenSectionFitsTheTitleThatNamesItsShape) {
    struct Case {
        const char* title;
        const char* text;
        int expected;  // 1 fits, -1 contradicts, 0 says nothing
    };
    for (const Case& c :
         {Case{"矩形柱", "混凝土柱 截面500×500", 1}, Case{"矩形柱", "圆柱 直径600", -1},
          Case{"异形柱", "框架柱 Φ800", 1}, Case{"异形柱", "柱子 400x600", -1}, Case{"圆形检查井", "检查井 D1000", 1},
          Case{"矩形柱", "混凝土柱 C30", 0}, Case{"有梁板", "板厚120 500×500", 0}}) {
        BillScore score;
        detail::add_catalogue_signals(Json{{"title", c.title}}, work_item(c.text), score);
        const int got = score.has(SignalKind::SHAPE_FITS) ? 1 : score.has(SignalKind::SHAPE_CONTRADICTS) ? -1 : 0;
        EXPECT_EQ(got, c.expected) << c.title << " / " << c.text;
    }
}

TEST(RecognitionMaterial, TheItemsFirstMaterialNarrowsByItsGroup) {
    struct Case {
        const char* title;
        std::vector<std::string> linked;
        const char* text;
        SignalKind expected;  // or NO_WORK_EVIDENCE for none of the three
    };
    const SignalKind none = SignalKind::NO_WORK_EVIDENCE;
    for (const Case& c : {
             // The title writes the group of the item's stone.
             Case{"石材楼地面", {}, "花岗岩楼地面 800×800", SignalKind::GROUP_IN_TITLE},
             // A title of no material leaves it to its linked quotas.
             Case{"块料踢脚线",
                  {"块料踢脚线 陶瓷地砖", "块料踢脚线 石材"},
                  "大理石踢脚线 高120",
                  SignalKind::LINKED_MATERIAL},
             Case{"块料踢脚线", {"块料踢脚线 陶瓷地砖"}, "大理石踢脚线 高120", none},
             // A title of another material prices another make; the bedding
             // mortar written after the stone does not make it the item's.
             Case{"水泥砂浆踢脚线", {}, "大理石踢脚线 高120", SignalKind::OTHER_MATERIAL},
             Case{"水泥砂浆楼地面", {}, "花岗岩地面，30厚1:3水泥砂浆结合层", SignalKind::OTHER_MATERIAL},
             // The item's own material in the title is the fixed step's.
             Case{"水泥砂浆楼地面", {}, "水泥砂浆地面 20厚", none},
             // No material written: nothing to narrow by.
             Case{"块料踢脚线", {"块料踢脚线 石材"}, "踢脚线 高120", none},
         }) {
        BillScore score;
        Json bill{{"title", c.title}};
        if (!c.linked.empty()) bill[detail::LINKED_QUOTA_TITLES] = core::to_json_list(c.linked);
        detail::add_catalogue_signals(bill, work_item(c.text), score);
        for (const SignalKind kind :
             {SignalKind::GROUP_IN_TITLE, SignalKind::LINKED_MATERIAL, SignalKind::OTHER_MATERIAL}) {
            EXPECT_EQ(score.has(kind), kind == c.expected)
                << c.title << " / " << c.text << " / " << signal_weight(kind).name;
        }
    }
}

TEST(RecognitionRanking, OfNamesakesTheOneWhoseQuotasCastInPlaceIsTakenForGranted) {
    // The cast and the precast 矩形柱 bear one name; their linked quotas say
    // which is which. The item writes no way of casting: the cast one wins,
    // though the quota its words rank first is the precast one's, and the
    // choice is to be checked.
    const auto bills = [](const char* first_code) {
        Json cast{{"record_id", "cast"}, {"code", "010502001"}, {"title", "矩形柱"}, {"discipline", "building"}};
        cast[detail::LINKED_QUOTA_TITLES] = core::to_json_list(std::vector<std::string>{"现浇混凝土 矩形柱 C30"});
        Json precast{{"record_id", "precast"}, {"code", "010509001"}, {"title", "矩形柱"}, {"discipline", "building"}};
        precast[detail::LINKED_QUOTA_TITLES] =
            core::to_json_list(std::vector<std::string>{"预制混凝土 矩形柱 制作 C30"});
        (std::string(first_code) == "010509001" ? precast : cast)[detail::BACKED_BY_BEST_QUOTA] = true;
        return Json::array({cast, precast});
    };
    for (const char* backed : {"010509001", "010502001"}) {
        const auto chosen = select_bill_candidate(work_item("框架柱 C30 截面500×500", "柱"), bills(backed));
        ASSERT_TRUE(chosen) << backed;
        EXPECT_EQ((*chosen)["record_id"], "cast") << backed;
        EXPECT_EQ((*chosen)[detail::RECOGNITION_CONFIDENCE], detail::TENTATIVE) << backed;
    }
    // Written precast, nothing goes without saying: the quota the words
    // rank first decides again.
    const auto precast = select_bill_candidate(work_item("预制混凝土矩形柱 C30", "柱"), bills("010509001"));
    ASSERT_TRUE(precast);
    EXPECT_EQ((*precast)["record_id"], "precast");
}

TEST(RecognitionRanking, WhatABillOfAnotherThingSharesCountsOnlyWhereNoBillWritesTheThing) {
    // 水泥混凝土 (a road surface) shares only the material of a 混凝土路牙;
    // where another bill writes the item's thing, that material chooses
    // nothing. Where no bill writes the thing, the material is all there is.
    const auto ranked_for = [](bool thing_written) {
        Json road{{"code", "040203007"}, {"title", "水泥混凝土"}, {"discipline", "municipal"}};
        road[detail::HEAD_FIT] = "other";
        Json kerb{{"code", "040204004"}, {"title", "安砌侧（平、缘）石"}, {"discipline", "municipal"}};
        kerb[detail::HEAD_FIT] = thing_written ? "written" : "other";
        std::vector<RankedBill> ranked(2);
        ranked[0].bill = road;
        ranked[0].score.add(SignalKind::LONG_MATERIAL, "水泥混凝土");
        ranked[0].score.add(SignalKind::HEAD_OF_ANOTHER_THING);
        ranked[1].bill = kerb;
        detail::finish_ranking(work_item("水泥混凝土路牙", "侧石"), ranked);
        return ranked;
    };
    for (const bool written : {true, false}) {
        const std::vector<RankedBill> ranked = ranked_for(written);
        const auto road = std::find_if(ranked.begin(), ranked.end(),
                                       [](const RankedBill& r) { return r.bill["code"] == "040203007"; });
        ASSERT_NE(road, ranked.end());
        EXPECT_EQ(road->score.counts(SignalKind::LONG_MATERIAL), !written) << written;
    }
}

TEST(RecognitionSignals, AnObjectABracketOfTheTitleReadsOutIsInTheTitle) {
    for (const auto& [title, text, object, expected] :
         std::vector<std::tuple<const char*, const char*, const char*, bool>>{
             {"路床（槽）整形", "路床整形 压实度95%", "路床整形", true},
             {"楼（地）面卷材防水", "地面卷材防水 SBS", "地面卷材防水", true},
             {"路床（槽）整形", "人行道整形", "人行道整形", false},
         }) {
        BillScore score;
        detail::add_catalogue_signals(Json{{"title", title}}, work_item(text, object), score);
        EXPECT_EQ(score.counts(SignalKind::OBJECT_IN_TITLE), expected) << title << " / " << text;
    }
}

}  // namespace
}  // namespace yh::pipeline
