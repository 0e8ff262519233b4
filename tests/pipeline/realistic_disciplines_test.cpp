// Which discipline the analysis judges a work item under on the realistic
// catalogue, where bills of two disciplines are written alike (垫层 and
// 混凝土垫层, the services' and the network's 钢管): the item's own words,
// the setting they name, and the other items of its list decide.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/text.h"
#include "fixtures/realistic_suite.h"
#include "support/support.h"

namespace yh::test {
namespace {

class RealisticDisciplines : public RealisticSuite {
  protected:
    // Each case's bill codes as expected, joined by "|"; where `ready` is
    // given, every proposal of it is marked ready for review (true) or none
    // is (false).
    static void expect_bills(const CodeCases& cases, std::optional<bool> ready = std::nullopt) {
        const std::vector<core::Json> results = analyse_cases(cases);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            if (ready) {
                for (const core::Json& proposal : core::get_list(results[i], "proposals")) {
                    EXPECT_EQ(core::get_text(proposal, "status") == "ready_for_review", *ready) << cases[i].first;
                }
            }
            EXPECT_EQ(core::join(bill_codes(results[i]), "|"), cases[i].second) << cases[i].first;
        }
    }
};

// The trade's signal words are read in the trade's spelling: 砼 is 混凝土,
// so a concrete cushion in shorthand is the building cushion as it is in
// full, not the municipal 混凝土垫层 its name also writes.
TEST_F(RealisticDisciplines, SignalWordsAreReadInTheTradesSpelling) {
    expect_bills({
        {"C10素砼垫层 100mm", "010501001"},
        {"砼垫层C15 厚150", "010501001"},
        {"C15混凝土垫层 厚150", "010501001"},
    });
}

// A landscape or municipal setting that a word only that trade's bills
// write confirms is the work's trade, over the whole name of another
// trade's bill the item writes for what the work is made of: a fountain
// pipe of galvanised steel in a garden. A setting no such word confirms
// leaves a work of another trade in its own (a distribution board in a
// park).
TEST_F(RealisticDisciplines, ASettingItsWorksOwnWordsConfirmOutweighsAnotherTradesName) {
    expect_bills({
        {"公园水景喷泉 镀锌钢管DN40", "050306001"},
        {"街头游园喷泉管道用不锈钢管", "050306001"},
        {"植物园里栽几棵桂花", "050102001"},
        // the garden's own word written as its thesaurus word (喷泉管)
        {"公园里喷泉管子 镀锌钢管DN50", "050306001"},
        {"公园内配电箱安装", "030404017"},
    });
}

// A heading's setting decides the works under it also where the dictionary
// cuts the setting as one word with the plain word after it (桥梁工程,
// 园林工程): a cushion under a bridge heading is the bridge's, a column
// under a garden heading the garden's.
TEST_F(RealisticDisciplines, ASettingCutAsOneWordWithAPlainWordIsStillASetting) {
    expect_bills({
        {"桥梁工程：C15垫层，墩身C30", "040303001|040303005"},
        {"园林工程：1.现浇混凝土柱 2.铺种草皮", "050304001|050102012"},
    });
}

// An item whose discipline is only that of the bill it fits best over every
// discipline follows the one discipline the list's other items hold, by
// their words, the names they write or a firm bill, where a bill of it
// accounts for the item's words as well: a granite floor among stair and
// skirting finishes is a floor finish, not a garden path; insulation beside
// a pipe's coat is the pipe's. A lamp among finishes has no bill of theirs
// that writes it and stays a lamp.
TEST_F(RealisticDisciplines, AnItemOnlyItsFitJudgesFollowsTheList) {
    expect_bills({
        {"①花岗岩地面 ②花岗岩台阶面 ③石材踢脚线", "011102001|011107002|011105003"},
        {"1.岩棉管壳保温40厚 2.管道刷防锈漆两遍", "031208002|031201001"},
        {"1.矿棉板吊顶 2.格栅灯 3.地砖楼面", "011302001|030412005|011102003"},
    });
}

// The bridges' 混凝土基础 is only concrete before the head the building's
// foundations (带形基础, 独立基础, 设备基础, priced as 现浇混凝土 …基础) end
// on: written alone, or beside a board of the services, the name decides no
// discipline and its bill is to be checked. A bridge setting, in the item
// or its heading, confirms it; a kind of foundation the item names is firm.
TEST_F(RealisticDisciplines, AMaterialBeforeAHeadOtherTradesBillAsKindsIsNoFirmChoice) {
    expect_bills(
        {
            {"C20砼基础", "040303002"},
            {"C30混凝土基础 厚500", "040303002"},
            {"落地柜XL-21 + C20砼基础", "040303002"},
        },
        false);
    expect_bills(
        {
            {"桥台混凝土基础 C25", "040303002"},
            {"桥梁下部：C30混凝土基础", "040303002"},
            {"独立基础 C30砼", "010501003"},
            // the engineer's answer names the bill
            {"C20砼基础 按混凝土基础计列", "040303002"},
        },
        true);
}

// A trade word of the weighted signals written only inside a word the
// reviewed thesaurus gives to another trade speaks for that trade: a
// 雨水篦子 is the network's 雨水口, not a grate of the services (篦子); a
// 雨水管 on a roof the building's 屋面排水管, not a sewer (雨水管); a
// 防水插座 a socket, not waterproofing.
TEST_F(RealisticDisciplines, ASignalWordInsideAThesaurusWordSpeaksForTheThesaurus) {
    expect_bills({
        {"雨水篦子 单篦", "040504009"},
        {"屋面：\n1.SBS防水\n2.PVC110雨水管及雨水斗\n3.避雷带", "010902001|010902004|030409005"},
        {"雨水管 UPVC110 含雨水斗", "010902004"},
        {"卫生间防水插座 五孔", "030404035"},
        // a well named for what it holds is a well of the network, not the
        // valve of the services
        {"砖砌阀门井", "040504001"},
        {"C25混凝土阀门井", "040504002"},
        {"给水：DN300球墨铸铁管，砖砌阀门井", "040501003|040504001"},
    });
}

// An item whose name ties in several disciplines (钢管 is the services' and
// the network's) follows the one its list holds, unless it writes a place
// only one tied discipline's quotas write: the services' pipe quotas are
// written 室内, so an indoor pipe among network pipes stays the services'.
TEST_F(RealisticDisciplines, APlaceOnlyOneTiedDisciplinesQuotasWriteBreaksTheTie) {
    expect_bills({
        {"室外管网：1.室内给水镀锌钢管DN50 2.市政PE给水管De110", "031001001|040501004"},
        {"1.PE给水管De110 2.室内钢管DN80 焊接", "040501004|031001002"},
        {"1.PE给水管De110 2.钢管DN300", "040501004|040501002"},
    });
}

}  // namespace
}  // namespace yh::test
