/*
 * Checks how machine-made quota links are scored and picked for a work item. A quota's total is
 * link_relevance plus machine_link_terms; machine_relation_links ranks and cuts the quotas and
 * returns the chosen links together with their relation candidates. The tests go from the bare
 * terms to the selection: refused trades, record fields, score thresholds, links the catalogue
 * already holds, conflicts and layer adjustments. Several cases first assert the range total_score
 * falls in, so a changed weight stops them at that precondition and not at a puzzling result.
 */
#include "pipeline/machine_links.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/text.h"
#include "pipeline/link_relevance.h"
#include "pipeline/relation_candidates.h"
#include "pipeline/test_items.h"

namespace yh::pipeline {
namespace {

using core::Json;
using namespace detail;

// The record id is derived from the code, so tests can name a quota as "quota:" plus its code, as
// the catalogue-link test does with quota:8-1-1.
Json machine_quota(std::string code, std::string title, std::string unit = "m") {
    return Json{{"record_id", "quota:" + code}, {"code", code}, {"title", title}, {"unit", unit}};
}

Json quotas_of(std::vector<Json> rows) {
    Json out = Json::array();
    for (auto& row : rows) out.push_back(std::move(row));
    return out;
}

// total_score and the row checks repeat this record id and code as literals, so a change here has
// to be made there as well.
const Json BILL = Json{{"record_id", "bill:1"}, {"code", "030411001"}, {"title", "清单项目"}, {"unit", "m"}};

// The score a quota's probe gets, for stating a test's preconditions.
double total_score(const WorkItem& item, const Json& q) {
    // Works on a copy, since link_relevance writes into its row. The added fields are those a
    // machine row carries, while machine_link_terms reads the bare quota.
    Json probe = q;
    probe["bill_record_id"] = "bill:1";
    probe["quota_record_id"] = core::get_text(q, "record_id");
    probe["bill_code"] = "030411001";
    probe["review_status"] = "UNREVIEWED";
    probe["source_status"] = "MACHINE_CANDIDATE";
    return link_relevance(probe, item) + machine_link_terms(item, q);
}

std::vector<std::string> codes_of(const std::vector<Json>& rows) {
    std::vector<std::string> out;
    for (const Json& row : rows) out.push_back(core::get_text(row, "code"));
    return out;
}

using Codes = std::vector<std::string>;

// The code is fixed at 9-9-9, so two calls for one item differ by title and unit alone.
double terms_of(const WorkItem& item, const std::string& title, const std::string& unit = "m") {
    return machine_link_terms(item, machine_quota("9-9-9", title, unit));
}

TEST(MachineLinkTerms, SizeBandsPreferTheSmallestFittingBand) {
    const WorkItem tray =
        work_item("钢制槽式桥架 200×100", "桥架", {attribute("length", 200, "mm"), attribute("width", 100, "mm")});
    // The tray's half perimeter is 200 + 100 = 300 mm. The 300 band fits exactly, the 400 band
    // fits with room to spare, and the 200 band is too small and must turn the term negative.
    const double fits_closely = terms_of(tray, "钢制槽式桥架 半周长300mm以内");
    const double fits_loosely = terms_of(tray, "钢制槽式桥架 半周长400mm以内");
    const double too_small = terms_of(tray, "钢制槽式桥架 半周长200mm以内");
    EXPECT_GT(fits_closely, fits_loosely);
    EXPECT_GT(fits_loosely, 0.0);
    EXPECT_LT(too_small, 0.0);

    // A wall thickness within a few millimetres of the title's still fits,
    // the closer the better; a wall of another thickness costs.
    const WorkItem wall = work_item("实心砖墙 240mm厚 M5混合砂浆", "砖墙", {attribute("thickness", 240, "mm")});
    // Against the 240 mm wall, 255 is 15 mm off and still earns something, while 370 is 130 mm off
    // and costs.
    const double exact = terms_of(wall, "实心砖墙 墙厚240mm", "m3");
    const double near = terms_of(wall, "实心砖墙 墙厚255mm", "m3");
    const double other = terms_of(wall, "实心砖墙 墙厚370mm", "m3");
    EXPECT_GT(exact, near);
    EXPECT_GT(near, 0.0);
    EXPECT_LT(other, 0.0);
}

TEST(MachineLinkTerms, TradeRulesPreferTheTitleTheTextAsksFor) {
    struct Case {
        WorkItem item;
        std::string preferred;
        std::string other;
    };
    // Shared by two cases. A height of 1200 mm fits the 1500 band, is too tall for 1000, and fits
    // 2000 more loosely, so 1500 has to win from both sides.
    const WorkItem hedge = work_item("栽植绿篱 高度1.2m", "绿篱", {attribute("height", 1200, "mm")});
    // Each case pins which of two titles wins for an item, not by how much. Some turn on
    // arithmetic: 16A is over the 15A band and takes the 30A title, while 10A stays within it. The
    // 700×400 box has a half perimeter of 1100 mm, which fits 1.5m but not 1.0m. A 2.5 mm2 wire
    // fits the 2.5 band and not 1.5.
    const std::vector<Case> cases = {
        // A specialised explosion-proof variant the description does not ask for.
        {work_item("灯具安装 吸顶灯", "灯具"), "普通灯具 安装", "防爆灯 安装"},
        {work_item("灯具安装 吸顶灯 直径300", "灯具"), "圆球吸顶灯", "方形吸顶灯"},
        {work_item("五孔插座 16A 暗装", "插座"), "暗插座30A 单相带接地", "暗插座15A以下 单相带接地"},
        {work_item("五孔插座 10A 暗装", "插座"), "暗插座15A以下 单相带接地", "插座 安装"},
        {work_item("双箅雨水口 平箅式", "雨水口"), "双箅雨水口 砖砌", "单箅雨水口 砖砌"},
        {work_item("单箅雨水口 平箅式", "雨水口"), "单箅雨水口 砖砌", "双箅雨水口 砖砌"},
        // A raised inlet the text does not ask for.
        {work_item("单箅雨水口 平箅式", "雨水口"), "单箅雨水口 砖砌", "单箅雨水口 升高"},
        {work_item("路灯杆安装", "路灯杆"), "路灯柱上安装", "路灯基础 混凝土"},
        {hedge, "栽植双排绿篱 高度1500mm以内", "栽植双排绿篱 高度1000mm以内"},
        {hedge, "栽植双排绿篱 高度1500mm以内", "栽植双排绿篱 高度2000mm以内"},
        {work_item("红叶石楠球栽植", "红叶石楠球"), "栽植灌木 冠丛高100cm以内", "栽植乔木 胸径10cm以内"},
        {work_item("彩色透水砖人行道", "人行道"), "彩色透水砖铺装", "透水混凝土 铺装"},
        {work_item("PVC管暗配 DN20", "配管"), "PVC保护管 暗配", "镀锌钢管 暗配"},
        {work_item("双管LED荧光灯 吸顶安装", "灯具"), "成套型荧光灯吸顶式 双管", "成套型荧光灯吸顶式 单管"},
        {work_item("方形吸顶灯 600×600", "灯具"), "方形吸顶灯安装", "圆球吸顶灯"},
        {work_item("BV2.5电线 穿管", "电线", {attribute("cross_section", 2.5, "mm2")}),
         "照明穿线 铜芯 导线截面2.5mm2以内", "照明穿线 铜芯 导线截面1.5mm2以内"},
        {work_item("嵌入式配电箱 700×400", "配电箱", {attribute("length", 700, "mm"), attribute("width", 400, "mm")}),
         "嵌入式 半周长1.5m以内", "嵌入式 半周长1.0m以内"},
        {work_item("单箅雨水口 升高300mm", "雨水口", {attribute("height", 300, "mm")}), "单箅雨水口 升高500mm以内",
         "单箅雨水口 升高500mm以外"},
        {work_item("预制过梁安装", "过梁"), "过梁 构件单体体积0.4m3以内 安装", "过梁 制作"},
        {work_item("HDPE排水管 DN110", "排水管道"), "塑料排水管安装 粘接", "铸铁排水管安装"},
        {work_item("接地干线 沿墙明敷", "接地干线"), "户内接地母线 明敷设", "户内接地母线 暗敷设"},
    };
    for (const auto& c : cases) {
        EXPECT_GT(terms_of(c.item, c.preferred), terms_of(c.item, c.other))
            << c.item.source_span << " / " << c.preferred << " / " << c.other;
    }
    // No rule for this trade and title.
    EXPECT_EQ(terms_of(work_item("内墙乳胶漆两遍", "涂饰"), "内墙抹灰"), 0.0);
}

TEST(MachineRelationLinks, RefusedItemsGetNothing) {
    // These titles share their main words with the first three items, so an empty result there
    // comes from the refusal of the work and not from a lack of similar quotas.
    const Json quotas = quotas_of({machine_quota("2-1-10", "水泥稳定碎石基层 厂拌"), machine_quota("4-9-1", "桥架安装"),
                                   machine_quota("1-1-1", "移植乔木 土球直径60cm以内")});
    const std::vector<WorkItem> refused = {
        work_item("水泥稳定碎石基层 厚20cm", "水稳基层"),
        work_item("电缆桥架安装 200×100", "桥架"),
        work_item("移植乔木 香樟", "乔木"),
        work_item("屋面水泥砂浆找平层 20mm", "找平层", {}, "屋面"),
        work_item("地面插座盒安装", "插座"),
    };
    for (const auto& item : refused) {
        const auto result = machine_relation_links(item, BILL, quotas);
        EXPECT_TRUE(result.links.empty()) << item.source_span;
        EXPECT_TRUE(result.candidates.empty()) << item.source_span;
    }
    // An item of an accepted kind still gets no links when there are no quotas to choose from.
    EXPECT_TRUE(machine_relation_links(work_item("钢制槽式桥架", "桥架"), BILL, Json::array()).links.empty());
}

TEST(MachineRelationLinks, RowsAreUnreviewedMachineCandidatesNeverVerified) {
    const WorkItem tray =
        work_item("钢制槽式桥架 200×100", "桥架", {attribute("length", 200, "mm"), attribute("width", 100, "mm")});
    // The quotas are listed out of order, with one band too small and one row without a code, so
    // neither input order nor mere presence can produce the expected result.
    Json quotas =
        quotas_of({machine_quota("4-9-2", "钢制槽式桥架 半周长400mm以内"), machine_quota("4-9-0", "钢制槽式桥架 半周长200mm以内"),
                   machine_quota("4-9-1", "钢制槽式桥架 半周长300mm以内"), machine_quota("", "钢制槽式桥架 无记录")});
    // Whatever the catalogue says of the quota itself, a machine row is unreviewed.
    quotas[0]["review_status"] = "VERIFIED";
    const Json before = quotas;

    const auto [rows, candidates] = machine_relation_links(tray, BILL, quotas);
    // The 300 band equals the half perimeter and leads, the looser 400 band follows, and the 200
    // band and the row without a code are dropped.
    EXPECT_EQ(codes_of(rows), (Codes{"4-9-1", "4-9-2"}));
    ASSERT_EQ(candidates.size(), rows.size());
    for (const Json& row : rows) {
        const std::string quota_id = core::get_text(row, "quota_record_id");
        EXPECT_EQ(quota_id, core::get_text(row, "record_id"));
        EXPECT_EQ(core::get_text(row, "bill_record_id"), "bill:1");
        EXPECT_EQ(core::get_text(row, "bill_code"), "030411001");
        EXPECT_EQ(core::get_text(row, "review_status"), "UNREVIEWED");
        EXPECT_EQ(core::get_text(row, "source_status"), "MACHINE_CANDIDATE");
        EXPECT_EQ(core::get_text(row, "data_basis"), "candidate_relation");
        EXPECT_EQ(core::get(row, "machine_candidate"), Json(true));
        EXPECT_TRUE(core::has_key(row, "match_reasons"));
        // The candidate is looked up by quota id, so the test does not depend on links and
        // candidates sharing an order.
        const auto candidate = std::find_if(candidates.begin(), candidates.end(), [&](const Json& c) {
            return core::get_text(c, "quota_record_id") == quota_id;
        });
        ASSERT_NE(candidate, candidates.end());
        EXPECT_EQ(core::get_text(row, "relation_id"), core::get_text(*candidate, "relation_id"));
        // The id joins the bill's and the quota's record ids, for example
        // candidate:bill:1:quota:4-9-1, so one pair of records gives one relation id.
        EXPECT_EQ(core::get_text(row, "relation_id"), "candidate:bill:1:" + quota_id);
        EXPECT_EQ(core::get_text(row, "relation_status"), core::get_text(*candidate, "status"));
        EXPECT_NE(core::get_text(row, "relation_status"), "VERIFIED");
        // The row repeats the candidate's confidence, reasons and conflicts under names starting
        // with candidate_, apart from the match_reasons that scoring writes. The two copies must
        // agree.
        EXPECT_EQ(core::get(row, "candidate_confidence"), core::get(*candidate, "confidence"));
        EXPECT_EQ(core::get(row, "candidate_reasons"), core::get(*candidate, "reasons"));
        EXPECT_EQ(core::get(row, "candidate_conflicts"), core::get(*candidate, "conflicts"));
        EXPECT_TRUE(validate_relation_candidate(*candidate).empty());
    }
    EXPECT_EQ(quotas, before);  // the search result's quotas are copied
}

TEST(MachineRelationLinks, LightingBoxAndConduitItemsHaveTheLowerThreshold) {
    WorkItem lamp = work_item("LED筒灯 普通灯具安装", "灯具");
    lamp.action = "安装";
    lamp.material = "LED筒灯";
    // The first two rows differ in their code alone, and the third lacks the words LED筒灯, which
    // puts it on the other side of the lower threshold.
    const std::vector<Json> rows = {machine_quota("4-14-5", "普通灯具安装 LED筒灯", "套"),
                                    machine_quota("4-14-6", "普通灯具安装 LED筒灯", "套"),
                                    machine_quota("4-14-7", "普通灯具安装", "套")};
    // These ranges make the case: no row reaches 165, the first reaches 130 and the third does
    // not. A cut at 130 therefore keeps the two LED rows and drops the plain one.
    for (const Json& row : rows) ASSERT_LT(total_score(lamp, row), 165.0);
    ASSERT_GE(total_score(lamp, rows[0]), 130.0);
    ASSERT_LT(total_score(lamp, rows[2]), 130.0);
    // Under the general threshold only the best row would stand alone.
    EXPECT_EQ(codes_of(machine_relation_links(lamp, BILL, quotas_of(rows)).links), (Codes{"4-14-5", "4-14-6"}));
}

TEST(MachineRelationLinks, BelowTheThresholdTheTradeTokensDecide) {
    const WorkItem pipe = work_item("室内给水管安装", "给水管道");
    // Four of these titles hold 给水管 or 镀锌钢管, and the hydrant row, listed first, holds neither.
    const std::vector<Json> rows = {machine_quota("10-1-1", "室内消火栓安装"), machine_quota("10-1-5", "给水管 热熔连接 DN20"),
                                    machine_quota("10-1-6", "给水管 热熔连接 DN25"), machine_quota("10-1-7", "镀锌钢管 螺纹连接"),
                                    machine_quota("10-1-8", "给水管 热熔连接 DN32")};
    // With each row under 165 the threshold selects nothing, so whatever comes back was chosen by
    // the trade tokens.
    for (const Json& row : rows) ASSERT_LT(total_score(pipe, row), 165.0) << core::get_text(row, "title");

    const auto [links, candidates] = machine_relation_links(pipe, BILL, quotas_of(rows));
    // Four rows match a token but three links come back, so this path also limits how many it
    // returns.
    ASSERT_EQ(links.size(), 3u);
    for (const Json& link : links) {
        const std::string title = core::get_text(link, "title");
        EXPECT_TRUE(core::contains(title, "给水管") || core::contains(title, "镀锌钢管")) << title;
    }
    EXPECT_EQ(candidates.size(), 3u);
}

TEST(MachineRelationLinks, WithoutTokensOnlyAGoodEnoughBestRowStands) {
    const WorkItem wall = work_item("轻钢龙骨石膏板隔墙", "隔墙");
    const Json good = machine_quota("12-1-1", "石膏板隔墙", "m2");
    const Json poor = machine_quota("15-1-1", "成品窗帘盒安装", "m");
    // The good row lies between 40 and 165 and the poor one under 40, so the first can stand as a
    // best row below the threshold and the second cannot.
    ASSERT_GE(total_score(wall, good), 40.0);
    ASSERT_LT(total_score(wall, good), 165.0);
    ASSERT_LT(total_score(wall, poor), 40.0);

    // The poor row comes first in the input, so picking 12-1-1 shows that the score decides and
    // not the position.
    EXPECT_EQ(codes_of(machine_relation_links(wall, BILL, quotas_of({poor, good})).links), (Codes{"12-1-1"}));
    EXPECT_TRUE(machine_relation_links(wall, BILL, quotas_of({poor})).links.empty());
}

TEST(MachineRelationLinks, TheBillsOwnCatalogueLinksLead) {
    // The door term favours a fire door for any door; the quota the
    // catalogue links to this very bill comes first all the same.
    const WorkItem door = work_item("木门安装", "木门");
    const Json fire = machine_quota("8-2-10", "钢质防火门 安装", "m2");
    const Json own = machine_quota("8-1-1", "成品木门扇 安装", "m2");
    // Without this lead of the fire door the last checks would pass on score alone and show
    // nothing about the catalogue's links.
    ASSERT_GT(total_score(door, fire), total_score(door, own));
    const Json wood = Json{{"record_id", "bill:1"}, {"code", "010801001"}, {"title", "木质门"}, {"unit", "m2"}};
    EXPECT_EQ(codes_of(machine_relation_links(door, wood, quotas_of({fire, own})).links).front(), "8-2-10");
    // The last argument lists quota record ids linked to the bill. The same quotas now come out
    // with 8-1-1 in front, although its score has not changed.
    const auto led = machine_relation_links(door, wood, quotas_of({fire, own}), {"quota:8-1-1"}).links;
    ASSERT_FALSE(led.empty());
    EXPECT_EQ(codes_of(led).front(), "8-1-1");
    // Leading the list does not raise a row's standing: it is still marked as a machine candidate.
    EXPECT_EQ(led.front()["source_status"], "MACHINE_CANDIDATE");
}

TEST(MachineRelationLinks, ConflictingRowsAreNeverSelected) {
    const WorkItem wall = work_item("轻钢龙骨石膏板隔墙", "隔墙");
    // The title repeats the item's text word for word, so the conflict it arrives with is what
    // must keep it out.
    Json flagged = machine_quota("12-1-1", "轻钢龙骨石膏板隔墙", "m2");
    flagged["conflicts"] = Json::array({"目录标注冲突"});
    EXPECT_TRUE(machine_relation_links(wall, BILL, quotas_of({flagged})).links.empty());
}

TEST(MachineRelationLinks, ExtraLayersAppendOneLayerAdjustment) {
    // Three full methods and one adjustment row, 每增一层, which prices an additional layer and makes
    // sense beside a main row.
    const std::vector<Json> rows = {
        machine_quota("9-2-1", "自粘卷材防水 自粘法 平面", "m2"), machine_quota("9-2-2", "自粘卷材防水 自粘法 满粘", "m2"),
        machine_quota("9-2-3", "自粘卷材防水 自粘法 檐沟", "m2"), machine_quota("9-2-4", "自粘卷材防水 每增一层", "m2")};
    const auto with_layers = [](Json layers) {
        return work_item("屋面自粘卷材防水 自粘法", "防水", {attribute("layers", std::move(layers), "layer")}, "屋面");
    };
    // Two layers mean one more than the main row covers, so the adjustment joins as a fourth row
    // at the end. With one layer it must stay out.
    EXPECT_EQ(codes_of(machine_relation_links(with_layers(2), BILL, quotas_of(rows)).links),
              (Codes{"9-2-1", "9-2-2", "9-2-3", "9-2-4"}));
    EXPECT_EQ(codes_of(machine_relation_links(with_layers(1), BILL, quotas_of(rows)).links),
              (Codes{"9-2-1", "9-2-2", "9-2-3"}));
}

TEST(MachineRelationLinks, DistributionBoxesKeepTheirOwnChapter) {
    const WorkItem box = work_item("照明配电箱 嵌入式安装", "配电箱");
    // The lamp title shares both 嵌入式 and 安装 with the item, while the box title shares 嵌入式 alone
    // and never says 配电箱. The box quota must still be the one that remains.
    const auto [links, candidates] = machine_relation_links(
        box, BILL, quotas_of({machine_quota("4-14-9", "嵌入式灯具安装", "套"), machine_quota("4-2-87", "嵌入式 半周长0.5m", "台")}));
    EXPECT_EQ(codes_of(links), (Codes{"4-2-87"}));
}

}  // namespace
}  // namespace yh::pipeline
