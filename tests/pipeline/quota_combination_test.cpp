/*
 * Drives the step that turns catalogue links between a bill and its quotas into a set of priced
 * lines, using small hand-built JSON records. Most tests extract a work item from a Chinese span,
 * put links and quotas into a search result and call combine. That call takes the result by
 * mutable reference, so outcomes are read in two places: the returned combination holds viable,
 * selected and role-sorted links, while the result map gains router annotations and machine-made
 * candidates. The selection checks skip that route and fill a combination by hand, which keeps the
 * wording and order of hints apart from link ranking.
 */
#include "pipeline/quota_combination.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "core/json.h"
#include "pipeline/segmentation.h"
#include "pipeline/test_items.h"

namespace yh::pipeline {
namespace {

using namespace detail;
using testing::ElementsAre;

// Shared by the bill and by the links' bill_record_id, so both sides name the same record. Tests
// that pass their own bill reuse it for the same reason.
constexpr const char* BILL_ID = "bill:2024:116";

// The default m2 has the same dimension as the links' default 100m2 and differs in scale alone, so
// tests about other rules do not bring in an area-to-volume mismatch.
Json bill_map(std::string unit = "m2") {
    return Json{{"record_id", BILL_ID}, {"code", "010902001"}, {"title", "屋面卷材防水"}, {"unit", std::move(unit)}};
}

// A bill-to-quota link of the bill above.
Json link(int ordinal, std::string code, std::string title, std::string review = "VERIFIED",
          std::string unit = "100m2") {
    // The ordinal ends both the link's id and its quota's id: 31 gives link:2024:31 and
    // quota:25001:31. A test can therefore add a quota record that one of its links really points
    // to.
    const std::string n = std::to_string(ordinal);
    return Json{{"type", "bill_quota_link"},         {"record_id", "link:2024:" + n},
                {"code", std::move(code)},           {"title", std::move(title)},
                {"unit", std::move(unit)},           {"factor", 1.0},
                {"bill_record_id", BILL_ID},         {"quota_record_id", "quota:25001:" + n},
                {"review_status", std::move(review)}};
}

// Writes all four lists even when they are empty, so a test without quotas still hands over a
// result of the usual shape.
Json result_with(std::vector<Json> links, std::vector<Json> quotas = {}) {
    Json result = Json::object();
    result["quotas"] = Json(quotas);
    result["bills"] = Json::array({bill_map()});
    result["links"] = Json(links);
    result["hints"] = Json::array();
    return result;
}

// Keeps order and duplicates, so an ElementsAre on the codes checks ranking as well as membership.
std::vector<std::string> codes(const std::vector<Json>& links) {
    std::vector<std::string> out;
    for (const auto& l : links) out.push_back(core::get_text(l, "code"));
    return out;
}

// Takes the bill id from the bill itself, so a test that swaps the bill cannot pass a stale id.
// The result is changed in place and can be inspected after the call.
QuotaCombination combine(const WorkItem& item, Json& result, const Json& bill = bill_map()) {
    return combine_quota_links(item, result, bill, core::get_text(bill, "record_id"));
}

// Three layers are priced as the one-layer base plus the per-layer increment taken 3 - 1 = 2
// times, which is the computed_factor expected on the second line. The increment is selected but
// stays out of the main role.
TEST(QuotaCombination, LayersSelectTheMatchingIncrementAndAnnotateTheBillLinks) {
    const WorkItem item = extract_work_item("屋面SBS改性沥青防水卷材 热熔法 三层", "W1", std::string("building"));
    Json result = result_with({link(38, "9-2-1", "屋面SBS改性沥青防水卷材 热熔法 一层"),
                               link(39, "9-2-2", "屋面SBS改性沥青防水卷材 热熔法 每增一层")});
    const QuotaCombination c = combine(item, result);
    EXPECT_THAT(codes(c.selected), ElementsAre("9-2-1", "9-2-2"));
    EXPECT_EQ(core::get(c.selected[1], "computed_factor"), 2);
    EXPECT_THAT(codes(c.role("main")), ElementsAre("9-2-1"));
    EXPECT_FALSE(result.contains("machine_relation_candidates"));  // a reviewed main link serves
    // Reads the links back from the result map and not from the returned combination, because the
    // annotations must reach the bill's own links that the caller holds.
    for (const auto& l : core::get_list(result, "links")) {
        EXPECT_TRUE(core::get(l, "proposal_score").is_number());
        EXPECT_EQ(core::get_text(l, "parameter_route_status"), "RESOLVED");
        EXPECT_TRUE(core::get(l, "parameter_route_conflicts").is_array());
    }
    EXPECT_EQ(core::get_text(core::get(result, "parameter_router"), "accuracy_basis"), "PDF applicability fields only");
}

// The two links are turned down on different grounds. The first is VERIFIED but carries a recorded
// conflict; the second has no recorded conflict but still waits for human review, and its title
// names cold bonding where the item asks for hot melt.
TEST(QuotaCombination, ConflictingOrUnreviewedLinksAreNotViable) {
    const WorkItem item = extract_work_item("屋面SBS改性沥青防水卷材 热熔法", "W1", std::string("building"));
    Json conflicted = link(38, "9-2-1", "屋面SBS改性沥青防水卷材 热熔法 一层");
    conflicted["conflicts"] = Json::array({"目录标注的条件冲突"});
    Json result =
        result_with({conflicted, link(40, "9-2-5", "屋面SBS改性沥青防水卷材 冷粘法 一层", "PENDING_HUMAN_REVIEW")});
    const QuotaCombination c = combine(item, result);
    EXPECT_TRUE(c.viable_links.empty());
    EXPECT_TRUE(c.selected.empty());
    EXPECT_FALSE(result.contains("machine_relation_candidates"));  // asked, but no quotas to build from
}

// The reviewed link 31 and the quota record 31 describe the same pipe. The machine-made link takes
// the front place, the reviewed link to that pipe quota disappears, and the reviewed fittings
// link, which is not a main item, stays behind it.
TEST(QuotaCombination, NamedPlasticPipeForcesMachineLinksAheadOfTheReviewedCompanions) {
    const WorkItem item = extract_work_item("PPR给水管 热熔连接 DN25", "W1", std::string("installation"));
    Json quota = Json{{"record_id", "quota:25001:31"},
                      {"code", "10-1-21"},
                      {"title", "给水管 PPR 热熔连接 外径（mm以内）25"},
                      {"unit", "10m"},
                      {"score", 5.0}};
    Json result = result_with(
        {link(31, "10-1-21", "给水管 PPR 热熔连接 外径（mm以内）25"), link(60, "10-1-90", "PPR给水管 管件换算")},
        {quota});
    const QuotaCombination c = combine(item, result);
    ASSERT_FALSE(c.viable_links.empty());
    EXPECT_TRUE(core::truthy_at(c.viable_links.front(), "machine_candidate"));
    EXPECT_EQ(core::get_text(c.viable_links.back(), "code"), "10-1-90");  // the reviewed non-main companion follows
    // Compares record ids and not codes, because a machine link built from quota 31 can carry the
    // same code 10-1-21 as the reviewed link it replaces.
    for (const auto& l : c.viable_links) EXPECT_NE(core::get_text(l, "record_id"), "link:2024:31");
    EXPECT_FALSE(core::get_list(result, "machine_relation_candidates").empty());
    EXPECT_FALSE(core::get_list(result, "relation_candidates").empty());
}

// Machine links keep the item's trade: they are made of the quotas of the
// chapters the bill's own links are drawn from, never of a conduit of the
// electrical volume that shares the word 塑料管 with a water pipe.
TEST(QuotaCombination, MachineLinksKeepTheChaptersOfTheBillsOwnLinks) {
    const WorkItem item = extract_work_item("室内给水管 塑料管 DN25", "W1", std::string("installation"));
    const Json pipe_bill{{"record_id", BILL_ID}, {"code", "031001006"}, {"title", "塑料管"}, {"unit", "m"}};
    // Pending review, so this link does not serve as a reviewed main link. It still shows which
    // chapter the bill draws from, here the codes starting with 10.
    Json own = link(50, "10-1-50", "室内 给水塑料管 热熔连接 外径≤25mm", "PENDING_HUMAN_REVIEW", "10m");
    // link() writes ids of the 25001 book, while the quotas below belong to 25002. Without this
    // line the link would point to a quota absent from the result.
    own["quota_record_id"] = "quota:25002:50";
    // Both quotas get the same unit and the same score of 9.0, so neither can explain why the
    // conduit 4-12-156 is left out.
    const auto quota = [](std::string ordinal, std::string code, std::string title) {
        return Json{{"record_id", "quota:25002:" + ordinal}, {"code", std::move(code)}, {"title", std::move(title)},
                    {"unit", "100m"}, {"score", 9.0}};
    };
    Json result = result_with({own}, {quota("156", "4-12-156", "塑料管敷设 砖混凝土结构暗配 公称直径≤25mm"),
                                      quota("50", "10-1-50", "室内 给水塑料管 热熔连接 外径≤25mm")});
    // Replaces the default roofing bill, so the bill listed in the result is the one passed to
    // combine.
    result["bills"] = Json::array({pipe_bill});
    const QuotaCombination c = combine(item, result, pipe_bill);
    for (const auto& l : c.viable_links) EXPECT_NE(core::get_text(l, "code"), "4-12-156");
    EXPECT_THAT(codes(c.selected), ElementsAre("10-1-50"));
}

// For a depth of 2.5 m, the 4 m and 6 m bands both reach far enough and the nearer one leads. The
// links are given as 2 m, 6 m, no depth, 4 m, so the expected order cannot come from the input
// order.
TEST(QuotaCombination, TrenchBandsThatReachTheDepthComeFirst) {
    const WorkItem item = extract_work_item("人工挖沟槽 三类土 深度2.5m", "W1", std::string("building"));
    Json result =
        result_with({link(1, "1-1-9", "人工挖沟槽 三类土 深度2m"), link(2, "1-1-11", "人工挖沟槽 三类土 深度6m"),
                     link(3, "1-1-5", "人工挖沟槽 三类土"), link(4, "1-1-10", "人工挖沟槽 三类土 深度4m")});
    const QuotaCombination c =
        combine(item, result, Json{{"record_id", BILL_ID}, {"code", "010101003"}, {"unit", "m3"}});
    // The 2 m band is too shallow and conflicts; a title without a depth counts as deepest.
    EXPECT_THAT(codes(c.role("main")), ElementsAre("1-1-10", "1-1-11", "1-1-5"));
    EXPECT_EQ(core::get_text(c.selected.front(), "code"), "1-1-10");
}

// 9-3-1 comes first both in the input and by code, so what lifts 9-3-5 above it is the word 立面 in
// its title. The plainer quota stays available as the second main option.
TEST(QuotaCombination, WallMembranesPreferFacadeQuotas) {
    const WorkItem item = extract_work_item("外墙聚合物水泥防水涂料", "W1", std::string("building"));
    Json result =
        result_with({link(1, "9-3-1", "墙面聚合物水泥防水涂料"), link(2, "9-3-5", "墙面聚合物水泥防水涂料 立面")});
    const QuotaCombination c = combine(item, result);
    EXPECT_THAT(codes(c.role("main")), ElementsAre("9-3-5", "9-3-1"));
}

// The factor is the thickness beyond the base divided by the step read from the increment's title.
// With a 20 mm base and 5 mm steps, 30 mm gives (30 - 20) / 5 = 2 and 15 mm gives (15 - 20) / 5 =
// -1. The title says 每增减, more or less, so a negative factor is a valid deduction.
TEST(QuotaCombination, ThicknessIncrementsFollowTheBaseThickness) {
    struct Case {
        const char* span;
        std::optional<double> factor;  // none: no increment line
    };
    for (const Case& c : {Case{"水泥砂浆找平层 厚度20mm", std::nullopt}, Case{"水泥砂浆找平层 厚度30mm", 2.0},
                          Case{"水泥砂浆找平层 厚度15mm", -1.0}}) {
        const WorkItem item = extract_work_item(c.span, "W1", std::string("building"));
        Json result = result_with(
            {link(48, "11-1-1", "水泥砂浆找平层 1:3 厚度20mm"), link(49, "11-1-5", "水泥砂浆找平层 1:3 每增减5mm")});
        const QuotaCombination combination = combine(item, result);
        if (!c.factor) {
            EXPECT_THAT(codes(combination.selected), ElementsAre("11-1-1")) << c.span;
        } else {
            // Must be an ASSERT: the next line indexes the second selected link, which would be
            // out of range if the increment were missing.
            ASSERT_THAT(codes(combination.selected), ElementsAre("11-1-1", "11-1-5")) << c.span;
            EXPECT_DOUBLE_EQ(core::get_real(combination.selected[1], "computed_factor"), *c.factor) << c.span;
        }
    }
}

// The steps come to (20 - (14 + 6)) / 5 = 0. An increment line with a factor of zero would price
// nothing, so it has to be left out and not listed with a zero.
TEST(QuotaCombination, AnIncrementOfZeroStepsIsNotAdded) {
    // A two-layer base written (14+6)mm is 20 mm thick: a 20 mm screed needs no increment.
    const WorkItem item = extract_work_item("水泥砂浆找平层 厚度20mm", "W1", std::string("building"));
    Json result = result_with(
        {link(48, "11-1-8", "水泥砂浆找平层 厚度(14+6)mm"), link(49, "11-1-9", "水泥砂浆找平层 每增减5mm")});
    EXPECT_THAT(codes(combine(item, result).selected), ElementsAre("11-1-8"));
}

// Codes compare part by part as numbers, so 9 goes before 10. A plain string comparison would put
// 9-2-10 ahead of 9-2-9, because the character 1 sorts before 9, and the input order would give
// the same wrong leader. The titles are identical so that nothing but the code can decide.
TEST(QuotaCombination, EqualLinksGoInTheBooksCodeOrder) {
    const WorkItem item = extract_work_item("屋面SBS改性沥青防水卷材 热熔法 一层", "W1", std::string("building"));
    Json result = result_with({link(50, "9-2-10", "屋面SBS改性沥青防水卷材 热熔法 一层"),
                               link(51, "9-2-9", "屋面SBS改性沥青防水卷材 热熔法 一层")});
    const QuotaCombination combination = combine(item, result);
    ASSERT_FALSE(combination.selected.empty());
    EXPECT_EQ(core::get_text(combination.selected.front(), "code"), "9-2-9");
}

TEST(QuotaCombination, RouterExclusionShowsOnTheBillLink) {
    const WorkItem item = extract_work_item("水泥砂浆找平层 厚度40mm", "W1", std::string("building"));
    Json based = link(48, "11-1-1", "水泥砂浆找平层 1:3 厚度30mm");
    // States the condition as structured data that the router can test: the quota holds for a
    // thickness of exactly 30 mm, while the item has 40 mm.
    based["parameter_conditions"] = Json::array({Json{{"field", "thickness_mm"}, {"operator", "="}, {"value", 30}}});
    Json result = result_with({based});
    const QuotaCombination c = combine(item, result);
    EXPECT_TRUE(c.viable_links.empty());
    EXPECT_TRUE(c.selected.empty());
    // An excluded link is not removed from the bill's list. It stays there with its status and a
    // conflict text naming both values, so a reader can see why it was not used.
    const Json& annotated = core::get_list(result, "links")[0];
    EXPECT_EQ(core::get_text(annotated, "parameter_route_status"), "CONFLICT");
    EXPECT_THAT(core::get_text_list(annotated, "parameter_route_conflicts"),
                ElementsAre("PDFthickness为30mm，输入为40mm"));
    // The exclusion is recorded a second time in the router's own summary, apart from the mark on
    // the link.
    EXPECT_EQ(core::get_list(core::get(result, "parameter_router"), "excluded").size(), 1u);
}

// Both rounds select the same mixing quota and raise the same number of notes; the cement content
// alone changes what follows. At 5%, equal to the title, three entries land in suppressed and
// nothing blocks. At 4% the three missing facts block instead. The thickness of 18 cm against 20
// cm differs in both rounds, so it does not cause the switch.
TEST(QuotaCombination, WaterStabilizedBaseBlocksMissingFactsOnlyWhenTheCementContentDiffers) {
    for (const char* content : {"5", "4"}) {
        const WorkItem item = extract_work_item(std::string("水泥稳定碎石基层 厚度18cm 水泥含量") + content + "%", "W1",
                                                std::string("municipal"));
        Json result = result_with({link(7, "2-1-20", "水泥稳定碎石基层 厂拌 拌合 水泥含量5% 厚度20cm")});
        const QuotaCombination c = combine(item, result);
        EXPECT_THAT(codes(c.selected), ElementsAre("2-1-20")) << content;
        EXPECT_EQ(c.review_notes.size(), 3u) << content;  // no transport, paving or curing link
        if (std::string(content) == "5") {
            EXPECT_TRUE(c.blocking_fields.empty());
            EXPECT_EQ(c.suppressed.size(), 3u);
        } else {
            EXPECT_THAT(c.blocking_fields, ElementsAre("transport_distance", "paving_method", "curing_method"));
            EXPECT_TRUE(c.suppressed.empty());
        }
    }
}

// The staging links are made of the search result's quotas after the
// combination has written its own keys into that map: the quotas stay readable.
TEST(QuotaCombination, StagingLinksReadTheQuotasAfterTheResultGrows) {
    // The span names paver, curing by sprinkler truck and a 5 km haul, so each stage has a fact
    // that a quota below can be matched to.
    const WorkItem item = extract_work_item("水泥稳定碎石基层 厚度20cm 摊铺机摊铺 洒水车养生 运距5km", "W1",
                                            std::string("municipal"));
    std::vector<Json> quotas;
    for (const auto& [code, title] : std::vector<std::pair<std::string, std::string>>{
             {"2-1-28", "水泥稳定碎石基层 摊铺机摊铺"}, {"2-1-24", "水泥稳定碎石 运输 运距1km以内"},
             {"2-1-25", "水泥稳定碎石 运输 每增运1km"}, {"2-1-52", "基层养生 洒水车洒水"}}) {
        // These records carry no score, so the staging links have to be found without one.
        quotas.push_back(Json{{"record_id", "quota:25003:" + code}, {"code", code}, {"title", title}, {"unit", "100m2"}});
    }
    Json result = result_with({link(7, "2-1-20", "水泥稳定碎石基层 厂拌 拌合 水泥含量5% 厚度20cm")}, quotas);
    const QuotaCombination c = combine(item, result);
    // A set, because this test asks which quotas were staged and not in what order.
    std::set<std::string> staged;
    for (const auto& staging : core::get_list(result, "machine_relation_candidates")) {
        staged.insert(core::get_text(staging, "code"));
    }
    // Haulage needs two quotas, one for the first kilometre and one for each further kilometre,
    // which is why three stages give four codes.
    EXPECT_EQ(staged, (std::set<std::string>{"2-1-28", "2-1-24", "2-1-25", "2-1-52"}));
}

// Calls the drop step directly on a hand-made selection. The single link, a water tightness test,
// breaks two rules when set against pipe laying: the wrong process and the wrong action. Each rule
// adds its own hint, in this order, while the link is removed once.
TEST(QuotaCombination, ConflictDropHidesTheLinkWithAHint) {
    const WorkItem item = extract_work_item("DN400雨水管铺设", "W1", std::string("municipal"));
    QuotaCombination c;
    c.selected = {Json{{"record_id", "link:2024:90"}, {"code", "5-3-1"}, {"title", "管道闭水试验 管径（mm以内）400"}}};
    Json result = Json::object();
    drop_conflicting_links(item, result, c);
    EXPECT_TRUE(c.selected.empty());
    EXPECT_THAT(
        core::get_text_list(result, "hints"),
        ElementsAre("定额候选与施工对象不一致，已安全隐藏：管道工序冲突：接口、管基础或试验不得作为雨水管铺设主体",
                    "定额候选与施工对象不一致，已安全隐藏：施工动作冲突：主体施工不得套用试验、拆除或安拆子目"));
}

// ---- selection checks ----

Json titled(std::string title, std::string unit = "") {
    // The id and code are the same for all these records, so cases differ by title and unit alone.
    return Json{{"record_id", "link:x"}, {"code", "x"}, {"title", std::move(title)}, {"unit", std::move(unit)}};
}

// One row of the table below. The trailing members have defaults, so a row mentions the search
// result, the bill or the unit only when its check depends on them.
struct SelectionCheckCase {
    const char* name;
    WorkItem item;
    std::vector<std::string> main_titles;  // the main options; the first is also selected
    std::vector<std::string> expected;     // the hints, in order
    // Whether the checks must empty the selection. It has no effect on a row without main titles,
    // because such a selection is empty from the start.
    bool clears;
    Json search_result = Json::object();
    Json bill = Json::object();
    std::string main_unit = "";
};

// Many rows come in pairs that differ by one fact, to show what silences a hint. Two quotas split
// by hot melt and cold bonding raise a question until the span says 热熔, and two coats raise one
// until the title says 两遍. A bare 移植乔木 yields three hints in a fixed order, while a tree with its
// root ball diameter given yields just the one about stages.
TEST(SelectionChecks, HintsAndClears) {
    const std::vector<SelectionCheckCase> cases = {
        {"bill code alone, said once",
         work_item(" 010902001 ", ""),
         {},
         {"只提供了清单编码，请补充会影响定额组合的施工做法和规格"},
         false},
        {"tray without material and type clears",
         work_item("电缆桥架安装", "桥架"),
         {"钢制槽式桥架安装"},
         {"桥架材质和结构类型未明确，请补充钢制、铝合金、玻璃钢以及槽式、梯式或托盘式做法"},
         true},
        {"method facets not named in the span",
         work_item("自粘卷材屋面防水", "屋面防水"),
         {"防水卷材 热熔法", "防水卷材 冷粘法"},
         {"候选区分热熔/冷粘施工方法，请补充施工方法"},
         false},
        {"one of the facets named",
         work_item("热熔卷材屋面防水", "屋面防水"),
         {"防水卷材 热熔法", "防水卷材 冷粘法"},
         {},
         false},
        {"hydrant box missing in the requested edition",
         work_item("室内消火栓箱 暗装 单栓", ""),
         {},
         {"本地2020定额目录未检出室内消火栓箱安装主子目，请人工提供定额编码或原书页"},
         false,
         Json{{"quota_edition", "2020"}}},
        {"electrofusion sewer names the requested diameter",
         work_item("DN400电熔污水管安装", "污水管", {attribute("diameter", 400.0, "mm")}),
         {"HDPE双壁波纹管安装 承插连接"},
         {"本地市政定额目录未检出DN400电熔污水管安装主子目，请人工提供定额编码或原书页"},
         true},
        {"two layers without an increment",
         work_item("墙面乳胶漆 2遍", "乳胶漆", {attribute("layers", 2, "layer")}),
         {"墙面乳胶漆涂料"},
         {"候选未形成层数增减项，请确认设计遍数如何组合"},
         false},
        {"two layers covered by the title",
         work_item("墙面乳胶漆 2遍", "乳胶漆", {attribute("layers", 2, "layer")}),
         {"墙面乳胶漆涂料 两遍"},
         {},
         false},
        {"grounding electrode without soil clears",
         work_item("接地极制作安装", "接地极"),
         {"接地极 普通土"},
         {"候选按普通土或坚土分档，请补充接地极施工土类别"},
         true},
        {"material still open: asked from the text alone",
         work_item("屋面防水 材料还没定", "屋面防水"),
         {},
         {"防水材料尚未确定，请补充卷材、涂膜或砂浆防水类型"},
         false},
        {"concealed and wall-hung at once clears",
         work_item("配电箱 暗装 壁挂", "配电箱"),
         {"成套配电箱安装 悬挂、嵌入式"},
         {"暗装与壁挂明装安装方式互相冲突，请确认真实安装方式"},
         true},
        {"membrane laying method read without regard to case",
         work_item("屋面sbs卷材防水", "防水"),
         {"改性沥青卷材 热熔法"},
         {"防水卷材施工方法未明确，请补充热熔法、冷粘法或自粘法"},
         false},
        {"granite footway on dry mortar without its thickness clears",
         work_item("花岗岩人行道 干硬性砂浆", "人行道"),
         {"人行道 花岗岩板"},
         {"石材板厚不等于铺装结构总厚度，请补充砂浆结合层厚度"},
         true},
        {"dowel bar without its sleeve",
         work_item("传力杆安装", "传力杆"),
         {"传力杆 带套筒"},
         {"传力杆是否带套筒会改变主定额，请确认是否带套筒"},
         false},
        {"granite footway without its bedding clears",
         work_item("花岗岩人行道铺装", "人行道"),
         {"人行道 花岗岩板"},
         {"花岗岩人行道铺装和结合层做法未明确，请补充砂浆、干铺或其他实际做法"},
         true},
        {"coating counted in coats, quotas by thickness, clears",
         work_item("屋面聚氨酯涂膜防水", "防水"),
         {"聚氨酯涂膜防水 厚2mm"},
         {"防水涂层遍数不能替代设计厚度，请补充涂膜设计厚度"},
         true},
        {"transplanting a tree asks its stages and clears",
         work_item("移植香樟 土球直径80cm", "香樟"),
         {"移植乔木 土球直径100cm以内"},
         {"移植工作范围需明确起挖、运输和栽植阶段"},
         true},
        {"transplanting without a root ball asks it too",
         work_item("移植乔木", "乔木"),
         {"移植乔木 土球直径100cm以内"},
         {"候选涉及苗木土球或胸径规格，请补充苗木规格", "移植工作范围需明确起挖、运输和栽植阶段",
          "移植乔木候选按土球直径分档，请补充土球规格"},
         true},
        {"beam-and-slab floor without a main quota",
         work_item("现浇有梁板 C30", "有梁板"),
         {},
         {"当前目录未检出普通有梁板主体定额，请确认是否为普通实心板或带空心管、叠合箱等特殊构造"},
         false},
        {"storm manhole with depth increments only",
         work_item("雨水检查井 砖砌", "雨水检查井"),
         {},
         {"当前仅检出井深增减项，不能作为主项；请补充检查井型式或标准图号以检索基础井室"},
         false},
        {"no object: the checks of named objects stay silent",
         work_item("满铺施工", ""),
         {"某项施工"},
         {},
         false},
        {"area bill, volume quota, no thickness",
         work_item("细石混凝土找平层", "找平层"),
         {"细石混凝土找平层"},
         {"清单与定额计量维度需按厚度换算，请补充设计厚度"},
         false,
         Json::object(),
         Json{{"unit", "m2"}},
         "10m3"},
    };
    for (const auto& c : cases) {
        // Built afresh for each row, because the call below may clear the selection and that must
        // not leak into the next row.
        QuotaCombination combination;
        for (const auto& title : c.main_titles) {
            combination.role_links["main"].push_back(titled(title, c.main_unit));
        }
        // The guard matters because front() on an empty list is undefined. It also leaves rows
        // without main titles with no selection at all.
        if (!c.main_titles.empty()) combination.selected.push_back(combination.role_links["main"].front());
        const auto hints = selection_check_hints(c.item, c.search_result, c.bill, combination);
        EXPECT_EQ(hints, c.expected) << c.name;
        // The selection is checked in both directions, so a row that should only hint also fails
        // if the selection is wrongly cleared.
        EXPECT_EQ(combination.selected.empty(), c.clears || c.main_titles.empty()) << c.name;
    }
}

// The hints follow the order of the router's missing_fields, one for each of the four fields. Each
// is phrased in words that suit the work, and the raw field name does not appear.
TEST(SelectionChecks, RouterFieldsAreAskedInTheTradesOwnWords) {
    const WorkItem item = work_item("沥青混凝土面层 细粒式", "沥青路面");
    QuotaCombination combination;
    Json paver = titled("细粒式沥青混凝土 机械摊铺");
    // The value allowed by this condition turns up in the expected hint as the example method, so
    // the question offers a choice that the candidates really have.
    paver["parameter_conditions"] =
        Json::array({Json{{"field", "construction_method"}, {"operator", "IN"}, {"value", "机械摊铺"}}});
    combination.viable_links = {paver};
    combination.parameter_router =
        Json{{"missing_fields", Json::array({"construction_method", "depth", "root_type", "thickness"})}};
    EXPECT_THAT(selection_check_hints(item, Json::object(), Json::object(), combination),
                ElementsAre("候选区分施工方法，请补充机械摊铺或其他实际做法", "候选涉及深度分档，请补充施工深度",
                            "候选区分带土球或裸根，请补充苗木规格", "候选涉及厚度分档，请补充设计厚度"));

    // 热熔 joins a water pipe; it lays a membrane only in waterproofing.
    const auto method_hint = [](const WorkItem& work) {
        // The same pipe link serves both calls below, so any difference in wording has to come
        // from the work item.
        QuotaCombination routed;
        Json link = titled("室内 给水塑料管 PP-R 热熔连接 外径≤25mm");
        link["parameter_conditions"] =
            Json::array({Json{{"field", "construction_method"}, {"operator", "IN"}, {"value", "热熔"}}});
        routed.viable_links = {link};
        routed.parameter_router = Json{{"missing_fields", Json::array({"construction_method"})}};
        return selection_check_hints(work, Json::object(), Json::object(), routed);
    };
    // Contains and not ElementsAre: other checks may add hints of their own, and only the wording
    // of the method question matters here.
    EXPECT_THAT(method_hint(work_item("PPR给水管 dn25", "给水管道")),
                testing::Contains("候选区分连接方式，请补充热熔或其他连接方法"));
    EXPECT_THAT(method_hint(work_item("屋面SBS卷材防水", "防水")),
                testing::Contains("候选区分施工方法，请补充热熔法、冷粘法、自粘法或其他实际做法"));
}

TEST(SelectionChecks, MaterialPresenceAndRouterFields) {
    WorkItem item = work_item("花岗岩板铺贴", "地面");
    // The material is set by hand so that it is known to be 花岗岩板. The quota's title speaks of
    // cement mortar only, which triggers the last hint, and that hint quotes the material.
    item.material = "花岗岩板";
    QuotaCombination combination;
    combination.role_links["main"] = {titled("水泥砂浆楼地面 1:2.5 厚度20mm")};
    combination.selected = combination.role_links["main"];
    // No viable link offers a method value here, and the expected question names none. grate_type
    // shows the fallback: a field without a phrase of its own is reported by its raw name.
    combination.parameter_router = Json{{"missing_fields", Json::array({"construction_method", "grate_type"})}};
    EXPECT_THAT(
        selection_check_hints(item, Json::object(), Json::object(), combination),
        // A stone floor is not asked for a membrane's laying methods.
        ElementsAre("候选区分施工方法，请补充实际施工方法", "PDF关系需要补充参数：grate_type",
                    "定额标题未重复材料“花岗岩板”，请结合清单特征与工作内容复核"));
}

}  // namespace
}  // namespace yh::pipeline
