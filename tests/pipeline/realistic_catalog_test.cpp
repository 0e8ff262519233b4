// How the local analysis understands descriptions that no rule of it was
// written for: on a second realistic catalogue of real bill names and
// invented quotas, with its reviewed manifest, every bill name and quota
// title must lead to its bill, and descriptions as cost engineers type them
// to the bill, main quota and questions an engineer would choose; on the demo
// catalogue every name must give its bill and quota. The recognition corpus
// (five tuning sets and a held-out set of descriptions) holds its bill rates per
// work item at floors.

#include "fixtures/realistic_catalog.h"

#include <gtest/gtest.h>

#include <iostream>
#include <set>

#include "catalogue/demo_catalog.h"
#include "catalogue/knowledge_builder.h"
#include "catalogue/scans/name_index.h"
#include "catalogue/store.h"
#include "core/json.h"
#include "core/text.h"
#include "fixtures/realistic_checks.h"
#include "fixtures/realistic_suite.h"
#include "pipeline/answer_folding.h"
#include "pipeline/catalogue_work_names.h"
#include "pipeline/driver.h"
#include "pipeline/segmentation.h"
#include "support/support.h"

namespace yh::test {
namespace {

// The corpus floors, as shares of the work items, set from the rates the
// analysis reaches (beside each): right bills three points below (rounded
// down to a whole percent), wrong bills marked ready for review two points
// above. Raise them as the analysis improves; never lower them to let a
// change through.
constexpr double TUNING_RIGHT_FLOOR = 0.91;                    // reached 94.6 %
constexpr double TUNING_WRONG_READY_CEILING = 0.020;           // reached 0.0 %
constexpr double SECOND_TUNING_RIGHT_FLOOR = 0.90;             // reached 93.8 %
constexpr double SECOND_TUNING_WRONG_READY_CEILING = 0.020;    // reached 0.0 %
constexpr double THIRD_TUNING_RIGHT_FLOOR = 0.89;              // reached 92.7 %
constexpr double THIRD_TUNING_WRONG_READY_CEILING = 0.032;     // reached 1.2 %
constexpr double FOURTH_TUNING_RIGHT_FLOOR = 0.95;             // reached 98.7 %
constexpr double FOURTH_TUNING_WRONG_READY_CEILING = 0.020;    // reached 0.0 %
constexpr double FIFTH_TUNING_RIGHT_FLOOR = 0.87;              // reached 90.0 %
constexpr double FIFTH_TUNING_WRONG_READY_CEILING = 0.026;     // reached 0.6 %
constexpr double SIXTH_TUNING_RIGHT_FLOOR = 0.84;              // reached 87.7 %
constexpr double SIXTH_TUNING_WRONG_READY_CEILING = 0.025;     // reached 0.5 %
constexpr double SECOND_HELD_OUT_RIGHT_FLOOR = 0.87;           // reached 90.2 %
constexpr double SECOND_HELD_OUT_WRONG_READY_CEILING = 0.022;  // reached 0.2 %
constexpr double THIRD_HELD_OUT_RIGHT_FLOOR = 0.84;            // reached 87.1 %
constexpr double THIRD_HELD_OUT_WRONG_READY_CEILING = 0.034;   // reached 1.4 %
constexpr double FOURTH_HELD_OUT_RIGHT_FLOOR = 0.84;           // reached 86.7 %
constexpr double FOURTH_HELD_OUT_WRONG_READY_CEILING = 0.033;  // reached 1.3 %

class RealisticCatalogue : public RealisticSuite {
  protected:
    // A description with the number of work items it must be cut into.
    struct ItemCountCase {
        const char* description;
        std::size_t items;
    };

    // Cuts each case's description with the catalogue's work names and
    // expects its number of items, showing the spans it was cut into.
    static void expect_item_counts(const std::vector<ItemCountCase>& cases) {
        ScopedEnv catalogue_env("HENGLAN_QUOTA_DB", catalog_->string());
        const auto names = pipeline::detail::catalogue_work_names(catalogue::name_index("2024"));
        ASSERT_NE(names, nullptr);
        for (const ItemCountCase& c : cases) {
            const std::vector<pipeline::WorkItem> items =
                pipeline::segment_description(c.description, std::nullopt, names.get());
            std::string spans;
            for (const pipeline::WorkItem& item : items) spans += "〔" + item.source_span + "〕";
            EXPECT_EQ(items.size(), c.items) << c.description << " → " << spans;
        }
    }

    // Prints the rate in the test's output and fails below the threshold,
    // listing the failing cases.
    static void expect_rate(const CheckReport& report, double threshold) {
        std::cout << "[ 识别率 ] " << report.summary() << "\n[ 清单率 ] " << report.rates_summary() << "\n";
        EXPECT_GE(report.rate(), threshold) << report.summary() << "，失败的用例：\n" << report.failures();
    }

    // Holds a corpus set's share of right bills at least at `right_floor`
    // and its share of wrong bills marked ready for review at most at
    // `wrong_ready_ceiling`. The held-out set's failing cases are never
    // listed: only its rates are read.
    static void expect_bill_rates(const CheckReport& report, double right_floor, double wrong_ready_ceiling,
                                  bool list_failures) {
        std::cout << "[ 识别率 ] " << report.summary() << "\n[ 清单率 ] " << report.rates_summary() << "\n";
        ASSERT_GT(report.rates.items, 0U) << report.name;
        const std::string failing = list_failures ? "，失败的用例：\n" + report.failures() : std::string();
        EXPECT_GE(report.rates.share(report.rates.right), right_floor) << report.rates_summary() << failing;
        EXPECT_LE(report.rates.share(report.rates.wrong_ready), wrong_ready_ceiling)
            << report.rates_summary() << failing;
    }

};


TEST_F(RealisticCatalogue, IsLargeEnoughAndItsManifestHoldsMostLinksAsVerifiedRelations) {
    const catalogue::Connection db = catalogue::open_readonly(*catalog_);
    // Every link names a quota of the catalogue, and every bill has two to
    // four of them.
    EXPECT_EQ(core::to_int(*db.scalar("SELECT COUNT(*) FROM bill_quota_links AS l LEFT JOIN quota_items AS q "
                                      "ON q.quota_kind_id = l.quota_kind_id AND q.code = l.quota_code "
                                      "WHERE q.code IS NULL")),
              0);
    EXPECT_EQ(core::to_int(*db.scalar("SELECT COUNT(*) FROM bill_items AS b WHERE (SELECT COUNT(*) FROM "
                                      "bill_quota_links AS l WHERE l.bill_item_id = b.item_id) NOT BETWEEN 2 AND 4")),
              0);
    for (const char* discipline : {"building", "installation", "municipal", "landscape"}) {
        catalogue::Statement count = db.prepare("SELECT COUNT(*) FROM bill_items WHERE discipline = ?");
        count.bind(1, discipline);
        ASSERT_TRUE(count.step());
        EXPECT_GE(count.integer(0), 20) << discipline;
    }
    EXPECT_GE(core::to_int(*db.scalar("SELECT COUNT(*) FROM bill_items")), 150);

    // The manifest passes the project's own check with every verified
    // relation, and holds most candidates but not all.
    const core::Json validation = [&] {
        const ProgramFolderScope scope(dir_->path());
        return catalogue::validate_manifest(knowledge_->manifest);
    }();
    EXPECT_TRUE(core::truthy_at(validation, "valid")) << core::dumps_pretty(validation);
    EXPECT_EQ(core::to_int(core::get(validation, "relation_count")), static_cast<long long>(knowledge_->verified));
    EXPECT_GT(knowledge_->verified * 10, knowledge_->candidates * 7);
    EXPECT_LT(knowledge_->verified, knowledge_->candidates);
}

TEST_F(RealisticCatalogue, EveryBillNameChoosesThatBill) { expect_rate(check_bill_names(setting()), 0.98); }

TEST_F(RealisticCatalogue, EveryLinkedQuotaTitleChoosesItsBill) { expect_rate(check_quota_titles(setting()), 0.92); }

TEST_F(RealisticCatalogue, EngineerDescriptionsGetTheirBillsQuotasAndQuestions) {
    expect_rate(check_engineer_descriptions(setting()), 0.92);
}

TEST_F(RealisticCatalogue, TuningDescriptionsKeepTheirBillRates) {
    expect_bill_rates(check_tuning_descriptions(setting()), TUNING_RIGHT_FLOOR, TUNING_WRONG_READY_CEILING, true);
}

TEST_F(RealisticCatalogue, SecondTuningDescriptionsKeepTheirBillRates) {
    expect_bill_rates(check_second_tuning_descriptions(setting()), SECOND_TUNING_RIGHT_FLOOR,
                      SECOND_TUNING_WRONG_READY_CEILING, true);
}

TEST_F(RealisticCatalogue, ThirdTuningDescriptionsKeepTheirBillRates) {
    expect_bill_rates(check_third_tuning_descriptions(setting()), THIRD_TUNING_RIGHT_FLOOR,
                      THIRD_TUNING_WRONG_READY_CEILING, true);
}

TEST_F(RealisticCatalogue, FourthTuningDescriptionsKeepTheirBillRates) {
    expect_bill_rates(check_fourth_tuning_descriptions(setting()), FOURTH_TUNING_RIGHT_FLOOR,
                      FOURTH_TUNING_WRONG_READY_CEILING, true);
}

TEST_F(RealisticCatalogue, FifthTuningDescriptionsKeepTheirBillRates) {
    expect_bill_rates(check_fifth_tuning_descriptions(setting()), FIFTH_TUNING_RIGHT_FLOOR,
                      FIFTH_TUNING_WRONG_READY_CEILING, true);
}

TEST_F(RealisticCatalogue, SixthTuningDescriptionsKeepTheirBillRates) {
    expect_bill_rates(check_sixth_tuning_descriptions(setting()), SIXTH_TUNING_RIGHT_FLOOR,
                      SIXTH_TUNING_WRONG_READY_CEILING, true);
}

TEST_F(RealisticCatalogue, SecondHeldOutDescriptionsKeepTheirBillRates) {
    expect_bill_rates(check_second_held_out_descriptions(setting()), SECOND_HELD_OUT_RIGHT_FLOOR,
                      SECOND_HELD_OUT_WRONG_READY_CEILING, false);
}

TEST_F(RealisticCatalogue, ThirdHeldOutDescriptionsKeepTheirBillRates) {
    expect_bill_rates(check_third_held_out_descriptions(setting()), THIRD_HELD_OUT_RIGHT_FLOOR,
                      THIRD_HELD_OUT_WRONG_READY_CEILING, false);
}

TEST_F(RealisticCatalogue, FourthHeldOutDescriptionsKeepTheirBillRates) {
    expect_bill_rates(check_fourth_held_out_descriptions(setting()), FOURTH_HELD_OUT_RIGHT_FLOOR,
                      FOURTH_HELD_OUT_WRONG_READY_CEILING, false);
}

// Two bills of one name (the cast and the precast 矩形柱) that the words do
// not tell apart: the choice is asked, each offered by its code, and the
// answer gets the bill it names.
TEST_F(RealisticCatalogue, NamesakesTheWordsDoNotTellApartAreAskedByTheirCodes) {
    using core::Json;
    ScopedEnv catalogue_env("HENGLAN_QUOTA_DB", catalog_->string());
    ProgramFolderScope program_folder(dir_->path());
    const Json first = pipeline::analyze_pricing_description("框架柱，C30", "2025", "2024");
    const Json* asked = nullptr;
    for (const Json& question : core::get_list(first, "clarification_questions")) {
        if (core::get_text(question, "field") == "bill_item") asked = &question;
    }
    ASSERT_NE(asked, nullptr) << first.dump();
    const std::vector<std::string> options = core::get_text_list(*asked, "options");
    ASSERT_NE(std::find(options.begin(), options.end(), "010502001 矩形柱"), options.end()) << asked->dump();
    ASSERT_NE(std::find(options.begin(), options.end(), "010509001 矩形柱"), options.end()) << asked->dump();
    const auto merged = pipeline::merge_clarification_context(first, "010502001 矩形柱", core::get_text(*asked, "id"));
    ASSERT_TRUE(merged.has_value());
    const Json answered = pipeline::analyze_pricing_description(merged->first, "2025", "2024");
    const Json& proposals = core::get_list(answered, "proposals");
    ASSERT_EQ(proposals.size(), 1U) << answered.dump();
    EXPECT_EQ(core::get_text(proposals[0], "bill_code"), "010502001");
    EXPECT_EQ(core::get_text(proposals[0], "status"), "ready_for_review");
}

// Lists and bill wording cut as engineers mean them, with the realistic
// catalogue's names: works side by side become items of their own; a bill's
// features, a material or the purpose of a work stay with it.
TEST_F(RealisticCatalogue, ListsAndBillFeaturesAreCutAsEngineersMeanThem) {
    expect_item_counts({
             // works side by side
             {"平整场地，挖沟槽土方，余方弃置运距10km", 3},
             {"地面找平，铺600×600地砖，水泥砂浆踢脚线", 3},
             {"外墙抹灰，外墙涂料，外架", 3},
             {"卫生间：坐便器，洗脸盆，地漏", 3},
             {"钢梁制作安装，钢梁刷防锈漆", 2},
             {"镀锌钢管DN100，法兰闸阀DN100", 2},
             {"路床整形，水稳基层20cm，AC-13沥青面层4cm", 3},
             {"带形基础C30，基础模板", 2},
             {"实心砖墙，墙面一般抹灰，墙面喷刷涂料", 3},
             {"断桥铝窗和钢质防火门", 2},
             {"地面找平和铺地砖", 2},
             // a list a quota title writes in one phrase is one feature
             {"镀锌钢管敷设 砖、混凝土结构暗配 DN25", 1},
             {"石灰稳定土和水泥稳定碎石", 2},
             {"管道支架制作安装并刷油", 2},
             {"本系统为照明系统。\n1、PVC线槽\n2、BV4配线", 2},
             {"本段道路全长800m，红线宽24m。\n1、混凝土路面C30 22cm\n2、混凝土平石", 2},
             {"消火栓钢管DN65 丝接；室内消火栓箱", 2},
             {"级配碎石底基层15cm；二灰碎石基层20cm；透层", 3},
             {"桩基：PHC500管桩静压，桩长18m；承台C35；承台间基础梁C30", 3},
             {"女儿墙采用MU10实心砖240厚，M5水泥砂浆砌筑，及C25混凝土压顶240×120", 2},
             {"园路30厚花岗岩面层，两侧花岗岩路牙", 2},
             {"天棚：混凝土板底腻子两遍，刷乳胶漆；卫生间做铝扣板吊顶", 2},
             {"本系统包括：PVC线槽，BV4配线", 2},
             {"本段道路路面结构：4cm细粒式沥青混凝土AC-13C，6cm中粒式沥青混凝土AC-20C，36cm "
              "5%水泥稳定碎石，路床整形碾压",
              4},
             // numbers that open on a figure count on to a mark of their own
             {"内墙做法：1.15厚1:3水泥砂浆打底 2.5厚1:2.5水泥砂浆罩面 3.乳胶漆两遍", 3},
             {"屋面 2.5厚防水涂料 3.细石混凝土保护层", 1},
             // one work with what it is made of, for, or holds
             {"外墙要做保温，岩棉板", 1},
             {"屋面做一道刚性防水层，细石混凝土", 1},
             {"路边要做雨水口，收集路面雨水", 1},
             {"墙里要预埋线管，用JDG管", 1},
             {"240厚MU10页岩砖墙，M7.5混合砂浆砌筑", 1},
             {"天棚吊顶含轻钢龙骨和纸面石膏板面层", 1},
             // a bill's name and its features
             {"实心砖墙，砖品种、规格、强度等级：MU10页岩砖，墙体类型：外墙，砂浆强度等级、配合比：M5混合砂浆", 1},
             {"挖一般土方，土壤类别：三类土，挖土深度4.5m，挖掘机开挖，弃土运距：场外5km", 1},
             {"平整场地，土壤类别：二类土，场地挖填找平厚度±300mm以内，推土机机械平整", 1},
             {"栽植乔木，香樟，胸径15cm，冠幅3m，带土球，养护一年", 1},
             {"金属（塑钢、断桥）窗，断桥铝合金平开窗，6+12A+6中空玻璃", 1},
             {"水泥稳定碎（砾）石，厚度20cm，水泥含量5%，碎石最大粒径31.5mm，厂拌", 1},
             {"矩形柱 1.混凝土种类：商品混凝土 2.混凝土强度等级：C30", 1},
             {"平整场地 1.土壤类别：一、二类土 2.弃土运距：场内平衡", 1},
             {"土钉\n钻孔深度：9m\n钻孔直径：130mm\n杆体材料品种、规格、数量：1根HRB400Φ25", 1},
             {"现浇混凝土雨棚板，商品混凝土，C30", 1},
             {"电力电缆YJV-4×35+1×16，桥架内敷设", 1},
             {"玻璃幕墙，幕墙类型：隐框玻璃幕墙；玻璃：6+12A+6 Low-E中空钢化玻璃", 1},
             {"块料楼地面\n1.找平层厚度、砂浆配合比：20厚1:3水泥砂浆\n2.结合层：20厚1:2水泥砂浆", 1},
             {"砖砌明沟 1.砖品种：MU10标准砖 2.垫层：100厚C15混凝土", 1},
             // a numbered layer the heading's bill prints is its feature; a
             // layer no feature of it prints is a work of its own
             {"混凝土坡道：1.100厚C25混凝土面层 2.300厚3:7灰土垫层", 1},
             {"满堂基础：1.C15垫层100厚 2.C35筏板600厚", 2},
             {"砖砌台阶：1.M5砂浆砌筑 2.C15混凝土垫层", 2},
             // a room heading is only where, though it holds a bill's word
             {"楼梯间：1.地砖楼梯面层 2.地砖踢脚线", 2},
             {"管道绝热，橡塑保温管壳，厚度25mm，DN50以内管道", 1},
             {"墙面一般抹灰，5厚1:2.5水泥砂浆面层", 1},
             // a joining character inside a word of the lexicon joins nothing
             {"管道刷油 调和漆 按管道刷油计列", 1},
             {"钢栏杆刷调和漆和防锈漆", 1},
             {"地面找平和铺地砖", 2},
             // what only says how, where or of what kind the work before is
             {"公厕的蹲便器，感应冲洗阀的，怎么套", 1},
             {"喷灌管：PE管De50，热熔连接，埋地", 1},
             // a list after how or along what the work runs lists its hosts
             {"焊接钢管SC20，沿柱、楼板暗敷", 1},
             {"JDG25管，沿梁、楼板明敷", 1},
             {"屋顶那条伸缩缝，镀锌铁皮盖缝加嵌缝胶泥的，套哪条", 1},
             {"HDPE双壁波纹管DN600，开槽施工，检查井5座", 2},
             // a part the bill's feature column prints, the bill reached by
             // a word of its linked quotas
             {"排水管HDPE双壁波纹管DN400，中砂垫层基础", 1},
    });
}

// What a fragment names decides whether it is a work of its own: a part,
// facing, layer, fixing, size or model of the bill the work before names by
// its head (its name, feature column or linked quotas write it, or it names
// no thing at all) stays with it; a bill of its own written after another
// bill (a material's name too), a counted thing after a counted thing, a
// layer of its own thickness beside another, each number of a list and each
// side of a plus sign is a work of its own; a row of a bill sheet is one
// bill with all its features.
TEST_F(RealisticCatalogue, WhatAFragmentNamesDecidesWhetherItIsAWork) {
    expect_item_counts({
             // the facing, size, model or layer of the work before
             {"景墙现浇C25，石材贴面", 1},
             {"不锈钢栏杆扶手，Φ50×1.2扶手", 1},
             {"户内干包式电缆头，YJV-4×35", 1},
             {"保温隔热屋面，60厚挤塑板，隔汽层一道", 1},
             {"块料楼地面：800×800地砖；结合层：30厚1:3干硬性水泥砂浆；嵌缝：填缝剂", 1},
             {"项目名称：挖沟槽土方；项目特征：三类土，挖土深度2m，回填夯实", 1},
             // works of their own
             {"排水管：HDPE双壁波纹管DN400，钢筋混凝土管d600", 2},
             {"基层为水泥稳定碎石、二灰碎石", 2},
             {"细粒式沥青3cm及中粒式沥青5cm", 2},
             {"1、5cm AC-16C；2、粘层油", 2},
             {"1.配电箱安装 2.10kV电缆敷设", 2},
             {"消防泵房：消防泵2台，稳压罐1套", 2},
             {"配电箱 + 接地母线", 2},
             {"C30矩形柱；柱模板 复合木模", 2},
             // a bill after a thing nothing knows, and a size before a valve
             {"卫生间：成品抗倍特隔断，台下式洗脸盆", 2},
             {"给水：DN300球墨铸铁管，DN300法兰蝶阀，砖砌阀门井", 3},
             // a system word is no thing of its own
             {"室内给水，镀锌钢管DN50，螺纹连接", 1},
    });
}

// A thing is what a compound's head names: a bill whose texts never write
// that head builds another thing and is never offered as ready, nor one of
// its own kind of the thing where the item writes a kind the catalogue
// writes nowhere (抗静电地板 against 竹、木（复合）地板); and a thing the
// catalogue writes nowhere, with no candidate even of its kind, gets no bill
// and no quota.
TEST_F(RealisticCatalogue, ABillOfAnotherThingIsNeverReadyAndAnUnknownThingGetsNothing) {
    struct Case {
        const char* description;
        bool nothing;  // no bill and no quota line at all
    };
    const std::vector<Case> cases = {
        {"桥梁板式橡胶支座 GYZ 300×52", false},
        {"防火卷帘门 特级", false},
        {"密集型母线槽 1600A 水平安装", false},
        {"草坪灯", true},
        {"木栈道", true},
        {"机房铺抗静电地板", false},
        {"铺设防霉地板", false},
        // Light-steel studs frame partitions as well as ceilings.
        {"卫生间隔墙用轻钢龙骨双面石膏板", false},
    };
    std::vector<std::string> descriptions;
    for (const Case& c : cases) descriptions.emplace_back(c.description);
    const std::vector<core::Json> results = analyse_descriptions(setting(), descriptions);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        for (const core::Json& proposal : core::get_list(results[i], "proposals")) {
            const bool billed = !core::get_text_truthy(proposal, "bill_record_id").empty();
            EXPECT_FALSE(billed && core::get_text(proposal, "status") == "ready_for_review")
                << cases[i].description << " → " << core::get_text(proposal, "bill_title");
            if (cases[i].nothing) {
                EXPECT_FALSE(billed) << cases[i].description << " → " << core::get_text(proposal, "bill_title");
                EXPECT_TRUE(core::get_list(proposal, "quota_lines").empty()) << cases[i].description;
            }
        }
    }
}

// A kind of a thing named in words no catalogue text writes and no word list
// knows (旋转, 卷闸, 伸缩 before 门) is a thing of its own: no bill of the
// plain thing is offered for it. A kind in known words (塑钢, 平开, 断桥)
// narrows the bills of its thing, and a bill's bracketed words are words its
// name writes (墩台 of 混凝土墩（台）盖梁).
TEST_F(RealisticCatalogue, AKindNoCatalogueTextWritesIsNoBillOfItsThing) {
    const CodeCases cases = {
        {"玻璃旋转门", ""},          {"不锈钢卷闸门 3000×3000", ""}, {"小区入口电动伸缩门", ""},
        {"塑钢平开窗", "010807001"}, {"断桥铝合金窗", "010807001"},  {"混凝土墩（台）盖梁 C30", "040303007"},
    };
    expect_bill_codes(cases);
}

// A bill name written in the item's own words decides its discipline over a
// thesaurus step to another discipline's bill (混凝土承台 against 桩承台基础
// through 承台); items whose names are written alike in several disciplines
// follow the one the others hold; and an item written as bills are, the
// bill's name first and its features after, is that bill.
TEST_F(RealisticCatalogue, OwnWordsDecideTheBillAndNamesakesFollowTheOthers) {
    const std::vector<std::string> descriptions = {"C30混凝土承台", "1、挖基坑土方 2、C15混凝土垫层 3、C30混凝土承台",
                                                   "桥梁下部：①钻孔灌注桩φ1200②承台C30③墩身C30",
                                                   // A bill's name first, its features after it.
                                                   "块料楼地面 1.找平层厚度、砂浆配合比：20厚1:3水泥砂浆 "
                                                   "2.面层材料品种、规格：800×800抛釉砖"};
    const std::vector<std::vector<std::string>> expected = {
        {"040303003"}, {"040101003", "040303001", "040303003"}, {"040301004", "040303003", "040303005"}, {"011102003"}};
    const std::vector<core::Json> results = analyse_descriptions(setting(), descriptions);
    for (std::size_t i = 0; i < descriptions.size(); ++i)
        EXPECT_EQ(bill_codes(results[i]), expected[i]) << descriptions[i];
}

// An item with no cue of its own is judged by the bill it fits where the
// description's other items are all names written alike in several
// disciplines: they hold no discipline of the description, and then follow
// the item's. An item its words decide holds the description's. An item
// whose trade words alone put it under one discipline, and whose bill is
// written alike in another, follows the others too (the rebar of a road).
TEST_F(RealisticCatalogue, ItemsOfNamesWrittenAlikeLendTheDescriptionNoDiscipline) {
    const std::vector<std::string> descriptions = {"①墩身C35 ②现浇构件钢筋 HRB400", "①矩形梁C30 ②现浇构件钢筋 HRB400",
                                                   "①C35砼路面 ②钢筋HPB300", "①C30现浇平板 ②钢筋HPB300"};
    const std::vector<std::vector<std::string>> expected = {
        {"040303005", "040901001"}, {"010503002", "010515001"}, {"040203007", "040901001"}, {"010505003", "010515001"}};
    const std::vector<core::Json> results = analyse_descriptions(setting(), descriptions);
    for (std::size_t i = 0; i < descriptions.size(); ++i)
        EXPECT_EQ(bill_codes(results[i]), expected[i]) << descriptions[i];
}

// A text written as the bill standard prints a bill, its name first and
// its features under the headings of that bill's feature column, is that
// bill, whatever its features name (垫层, 路面, 墙体): one work item, in the
// discipline of the bill it names. A sheet's column headings and numbered
// features under a heading that names work stay with that work.
// A material's name read past another material the text opens with is part
// of that material (钢管 of 衬塑钢管, a composite pipe), no bill written as a
// form; past a way of making it (焊接钢管) it still is the bill.
TEST_F(RealisticCatalogue, AMaterialNameInsideACompoundMaterialIsNoBillForm) {
    const CodeCases cases = {
        {"给水：1.衬塑钢管DN32 2.螺纹闸阀DN40", "031001007|031003001"},
        {"水泵房：ISG离心泵2台，DN100焊接钢管", "|031001002"},
    };
    expect_bill_codes(cases);
}

TEST_F(RealisticCatalogue, ABillWrittenWithItsFeatureColumnIsThatBill) {
    const std::vector<std::string> descriptions = {
        "景墙 1.垫层材料种类：150厚碎石 2.墙体材料种类、规格：MU10页岩砖 3.饰面材料种类：25厚花岗岩",
        "散水，面层厚度：80mm，混凝土强度等级：C25",
        "园路，路面厚度、宽度、材料种类：50厚透水砖，垫层厚度、宽度、材料种类：100厚级配碎石",
        "项目名称：构造柱；项目特征：混凝土强度等级C25",
        "钢质防火门：1.FM乙1021 2.含闭门器",
        "人行道块料铺设，块料品种、规格：300×150×60透水砖，基础、垫层：材料品种、厚度：30厚中砂、150厚C15混凝土",
        // A cast column's name is compared as written, not as searched.
        "现浇混凝土花架柱、梁，C25",
        // Without the headings, a bill its features name (混凝土垫层) is still
        // a feature of the bill the text opens with.
        "安砌侧（平、缘）石，混凝土侧石500×300×120，C15混凝土垫层150厚",
        "人行道块料铺设，300×150透水砖，C15混凝土垫层150厚",
    };
    const std::vector<std::string> expected = {"050307010", "010507001", "050201001", "010502002", "010802003",
                                               "040204002", "050304001", "040204004", "040204002"};
    const std::vector<core::Json> results = analyse_descriptions(setting(), descriptions);
    for (std::size_t i = 0; i < descriptions.size(); ++i) {
        const core::Json& proposals = core::get_list(results[i], "proposals");
        ASSERT_EQ(proposals.size(), 1U) << descriptions[i] << " → " << results[i].dump();
        EXPECT_EQ(core::get_text(proposals[0], "bill_code"), expected[i]) << descriptions[i];
    }
}

// An outer diameter (De110) is written of plastic pipe alone: a plastic
// written with one, and no pipe word, names a plastic pipe, but as a thing
// the item did not write, so the bill is asked, never ready for review.
TEST_F(RealisticCatalogue, APlasticWithAnOuterDiameterIsAPipeAsked) {
    const CodeCases cases = {
        {"HDPE De110", "031001006"},
        {"UPVC De110 粘接 排水", "031001006"},
    };
    for (const core::Json& result : expect_bill_codes(cases)) {
        for (const core::Json& proposal : core::get_list(result, "proposals")) {
            EXPECT_NE(core::get_text(proposal, "status"), "ready_for_review") << result.dump();
        }
    }
}

// A surface written as a label (天棚：) says where the work under it is done:
// it is no bill's name, though a bill of work on it (天棚抹灰) is named by
// the surface and a verb.
TEST_F(RealisticCatalogue, ASurfaceLabelIsNoBillsName) {
    const CodeCases cases = {
        {"天棚：刷乳胶漆两遍", "011407002"},
        {"天棚：腻子两遍，刷乳胶漆", "011407002"},
        {"天棚：铝扣板吊顶", "011302001"},
        {"天棚：1:3水泥砂浆抹灰", "011301001"},
    };
    expect_bill_codes(cases);
}

// A quota for another face of the building speaks for no bill, however many
// words it shares: floor levelling is the flat bill though the wall's
// levelling quota writes 水泥砂浆 as the text does.
TEST_F(RealisticCatalogue, AQuotaForAnotherFaceSpeaksForNoBill) {
    const CodeCases cases = {
        {"地面30厚1:3水泥砂浆找平", "011101006"},
        {"走廊楼面水泥砂浆找平层", "011101006"},
        {"内墙面水泥砂浆找平15厚", "011201004"},
    };
    expect_bill_codes(cases);
}

// What follows 含 or 包括 is what the work holds: a bill named there (管道支架,
// 构造柱) is no name of the work, and the thing the item names before it
// decides.
TEST_F(RealisticCatalogue, ThingsTheWorkHoldsNameNoBill) {
    const CodeCases cases = {
        {"镀锌钢板矩形风管 δ=0.75mm 含法兰、支吊架", "030702001"},
        {"排水管道 UPVC DN110 含管道支架", "031001006"},
        {"240实心砖墙 M5水泥砂浆，含构造柱", "010401003"},
    };
    expect_bill_codes(cases);
}

// Engineers' short names read as the catalogue's own words: a member's
// formwork written 梁模, the road bed written as the top of the subgrade.
TEST_F(RealisticCatalogue, ShortNamesReadAsTheCataloguesWords) {
    const CodeCases cases = {
        {"梁模", "011702006"},
        {"路基顶面碾压", "040202001"},
        {"独立基础支模板", "011702001"},
        {"矩形梁支模板 支撑高度3.6m", "011702006"},
    };
    expect_bill_codes(cases);
}

// A member named by its material and a one-character head (钢筋砼柱) is
// chosen among the bills of that head, which the full-text recall ranks
// below long names sharing the material (预制钢筋混凝土方桩). The head must
// close the item's first words: a wall the work is hung on is no head, and
// a bill of the head in another material is no bill for the item.
TEST_F(RealisticCatalogue, AShortHeadFindsTheBillsOfItsThing) {
    const CodeCases cases = {
        {"钢筋砼柱", "010502001"},
        {"C30钢筋混凝土梁", "010503002"},
        {"钢筋混凝土板 厚120", "010505001"},
        {"实木窗", ""},
        {"电热水器 60L 挂墙", ""},
    };
    expect_bill_codes(cases);
}

// 钢制 and 木制 say what a door or a railing is made of: they choose the bill
// of that make, and a bill whose name writes only another make (金属 of
// 金属扶手、栏杆、栏板 for a wooden railing) is no bill for it; nor is one
// whose texts tie it to the work by nothing but the object word.
TEST_F(RealisticCatalogue, WhatAThingIsMadeOfChoosesItsMake) {
    const CodeCases cases = {
        {"钢制门", "010802001"},
        {"木制门 900×2100", "010801001"},
        {"钢制窗", "010807001"},
        {"木制栏杆", ""},
        // A brick wall is no bill for a wall of laid stone when its texts
        // write none of the item's words but the wall.
        {"挡土墙 浆砌片石 M7.5", ""},
        {"实心砖墙 240厚 M5水泥砂浆", "010401003"},
    };
    expect_bill_codes(cases);
}

// Two things one bill lists as its own names, joined, are one work of that
// bill; things of different bills joined stay two works, and so does a verb
// alone that opens a bill's name. A roof place says
// nothing against a bill that names the item's thing.
TEST_F(RealisticCatalogue, JoinsCutWhereTheCatalogueNamesTwoWorks) {
    const CodeCases cases = {
        {"屋顶的挑檐和天沟是现浇的C25", "010505007"},
        {"天沟及檐沟 C25现浇", "010505007"},
        {"屋面挑檐C25", "010505007"},
        {"墙面涂膜防水和楼地面涂膜防水", "010903002|010904002"},
        // A verb a bill's name opens with is, alone in a list, that bill's
        // work; a verb no name opens with goes on the work before it.
        {"市政道路：挖土方、回填、余土外运", "040101001|040103001|040103002"},
        {"基坑开挖、回填", "010101004|010103001"},
        {"钢筋制作、安装", "010515001"},
    };
    expect_bill_codes(cases);
}

// A pipe's make written just before the pipe's own word names the bill of
// that make: a concrete drain pipe is a 混凝土管, though its texts never
// write 排水管 and concrete is no pipe material elsewhere.
TEST_F(RealisticCatalogue, APipesMakeBeforeItsWordNamesTheBillOfThatMake) {
    const CodeCases cases = {
        {"DN800钢筋混凝土排水管 承插 胶圈接口", "040501001"},
        {"球墨铸铁给水管DN300 T型接口", "040501003"},
        {"HDPE双壁波纹管DN500 排水", "040501004"},
    };
    expect_bill_codes(cases);
}

// A lamp the item names by its kind keeps the bill of that kind against the
// common lamps' preference, to be checked; a common lamp keeps its bill.
TEST_F(RealisticCatalogue, ALampNamedByItsKindKeepsThatKindsBill) {
    const CodeCases cases = {
        {"水晶吊灯 直径800", "030412004"},
        {"客厅水晶吊灯 直径600", "030412004"},
        {"吸顶灯 LED 18W", "030412001"},
    };
    const std::vector<core::Json> results = expect_bill_codes(cases);
    for (std::size_t i = 0; i < 2; ++i) {
        const core::Json& proposal = core::get_list(results[i], "proposals").at(0);
        EXPECT_NE(core::get_text(proposal, "status"), "ready_for_review") << cases[i].first;
    }
}

// Removing a thing is other work than building it: a removal is priced by a
// bill and quotas that remove (铣刨, 破除, 拆除 of 拆除路面), work that builds
// never by them, and a removal the catalogue has no bill for gets nothing
// rather than the bill of the thing removed.
TEST_F(RealisticCatalogue, RemovalIsPricedOnlyByWhatRemoves) {
    const std::vector<std::string> descriptions = {"破除旧混凝土路面 厚20cm", "水泥混凝土路面 C30 厚22cm",
                                                   "拆除原有水泥砂浆地面", "凿除旧砖砌台阶",
                                                   // felling a tree removes it; planting one builds
                                                   "帮我看下砍掉几棵大树怎么套，胸径30左右", "栽植大树 胸径8cm"};
    const std::vector<core::Json> results = analyse_descriptions(setting(), descriptions);
    const std::vector<std::string> expected = {"041001001", "040203007", "", "", "050101001", "050102001"};
    for (std::size_t i = 0; i < descriptions.size(); ++i) {
        const core::Json& proposals = core::get_list(results[i], "proposals");
        ASSERT_EQ(proposals.size(), 1U) << descriptions[i];
        EXPECT_EQ(core::get_text(proposals[0], "bill_code"), expected[i]) << descriptions[i];
        if (expected[i].empty()) {
            EXPECT_TRUE(core::get_list(proposals[0], "quota_lines").empty()) << descriptions[i];
        }
    }
}

// Rebar written after the member it goes into is rebar work: the member
// says whose it is (and its casting which rebar bill), never the bill.
TEST_F(RealisticCatalogue, RebarOfAMemberIsRebarWork) {
    const CodeCases cases = {
        {"预制过梁的钢筋", "010515002"},
        {"预制过梁里面的钢筋该套哪个清单？", "010515002"},
        {"承台钢筋HRB400", "010515001"},
        {"桥梁预制空心板的钢筋怎么套", "040901002"},
    };
    const std::vector<core::Json> results = analyse_cases(cases);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const core::Json& proposals = core::get_list(results[i], "proposals");
        ASSERT_EQ(proposals.size(), 1U) << cases[i].first;
        EXPECT_EQ(core::get_text(proposals[0], "bill_code"), cases[i].second) << cases[i].first;
    }
}

// Two look-alike bills whose distinguishing words the item writes neither
// of (现浇 / 预制 …构件钢筋) are not told apart by a catalogue artefact such
// as which quota ranks first: the choice is asked with both offered.
TEST_F(RealisticCatalogue, LookalikesTheWordsDoNotDecideAreAsked) {
    const std::vector<core::Json> results = analyse_descriptions(setting(), {"钢筋HRB400 Φ12"});
    const core::Json& proposals = core::get_list(results[0], "proposals");
    ASSERT_EQ(proposals.size(), 1U);
    EXPECT_NE(core::get_text(proposals[0], "status"), "ready_for_review") << results[0].dump();
    std::vector<std::string> options;
    for (const core::Json& question : core::get_list(results[0], "clarification_questions")) {
        if (core::get_text(question, "field") == "bill_item") options = core::get_text_list(question, "options");
    }
    EXPECT_NE(std::find(options.begin(), options.end(), "现浇构件钢筋"), options.end());
    EXPECT_NE(std::find(options.begin(), options.end(), "预制构件钢筋"), options.end());
}

// Works listed under a heading that names a setting are done there: the
// setting decides for words that give no discipline or name its bills, and
// outweighs a building reading of words that name no bill of their own, which
// is then checked, never ready. A name written only in its own trade stands.
TEST_F(RealisticCatalogue, AHeadingSettingDecidesTheWorksUnderIt) {
    struct Case {
        std::string description;
        std::vector<std::string> bills;
        std::vector<bool> ready_allowed;
        // the discipline the note on a bill not allowed ready names, if any
        std::string over_words = "园林";
    };
    const std::vector<Case> cases = {
        {"桥梁工程：(1)承台C30 (2)台帽C30", {"040303003", "040303007"}, {true, true}},
        {"道路工程：1、挖沟槽土方 2、回填方", {"040101002", "040103001"}, {true, true}},
        {"公园：1.现浇混凝土柱 2.铺种草皮", {"050304001", "050102012"}, {false, true}},
        {"桥梁工程：1.桥头值班室240实心砖墙 2.承台C30", {"010401003", "040303003"}, {true, true}},
        // a name of building work the heading's trade bills with a material
        // before it (混凝土垫层 for 垫层) is the heading's, to be checked
        {"桥墩：C20垫层，墩身C30", {"040303001", "040303005"}, {false, true}, ""},
    };
    std::vector<std::string> descriptions;
    for (const Case& c : cases) descriptions.push_back(c.description);
    const std::vector<core::Json> results = analyse_descriptions(setting(), descriptions);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const core::Json& proposals = core::get_list(results[i], "proposals");
        ASSERT_EQ(proposals.size(), cases[i].bills.size()) << cases[i].description;
        for (std::size_t k = 0; k < proposals.size(); ++k) {
            EXPECT_EQ(core::get_text(proposals[k], "bill_code"), cases[i].bills[k]) << cases[i].description;
            if (!cases[i].ready_allowed[k]) {
                EXPECT_NE(core::get_text(proposals[k], "status"), "ready_for_review") << cases[i].description;
                if (cases[i].over_words.empty()) continue;
                const std::vector<std::string> notes = core::get_text_list(proposals[k], "assumptions");
                ASSERT_FALSE(notes.empty()) << cases[i].description;
                EXPECT_EQ(notes.front(),
                          "需人工核对：描述的用词指向建筑专业，本项的清单按" + cases[i].over_words + "专业选出。");
            }
        }
    }
}

// A heading that names a system makes the things listed under it the bill
// of that system where the catalogue has one joining its word to the
// thing's name (镀锌钢管 under 自喷系统 is 水喷淋钢管); a heading no such bill
// joins (a room) leaves the things as they are.
TEST_F(RealisticCatalogue, AHeadingThatNamesASystemMakesItsThingsThatSystemsBills) {
    const CodeCases cases = {
        {"自喷系统：1.镀锌钢管DN80 沟槽连接 2.直立型喷头DN15", "030901001|030901003"},
        {"消火栓系统：1.焊接钢管DN100 2.室内消火栓", "030901002|030901010"},
        {"卫生间：1.PPR给水管 De25 2.坐便器", "031001006|031004006"},
    };
    expect_bill_codes(cases);
}

// Waterproofing named by its kind (a rigid layer, a material the materials
// list knows as waterproofing) is not asked for its kind: it gets the bill
// that kind is priced by.
TEST_F(RealisticCatalogue, WaterproofingNamedByItsKindGetsThatKindsBill) {
    const CodeCases cases = {
        {"屋面做刚性防水层 40厚细石混凝土", "010902003"},
        {"厨房地面JS防水 1.2厚", "010904002"},
        {"阳台地面做TPO防水", "010904001"},
    };
    expect_bill_codes(cases);
}

// Formwork is priced by the bill of the member it is for, which its linked
// quotas name (基础's 独立基础 复合模板): such a bill shows the member as
// its subject.
TEST_F(RealisticCatalogue, AMemberTheLinkedQuotasNameIsTheBillsSubject) {
    const CodeCases cases = {
        {"独立基础模板", "011702001"},
        {"条形基础模板 木支撑", "011702001"},
        {"独立基础 C30", "010501003"},
    };
    expect_bill_codes(cases);
}

// A word only one other discipline's bill names write (花架, 盖梁)
// outweighs the building words of a member: the pergola's columns are
// landscape work. Members named by building words alone stay building.
TEST_F(RealisticCatalogue, AWordOnlyAnotherDisciplinesBillsWriteOutweighsBuildingWords) {
    const CodeCases cases = {
        {"C30现浇花架柱梁 截面200×200", "050304001"},
        {"墩顶盖梁 C35", "040303007"},
        {"框架梁C30 300×600", "010503002"},
    };
    expect_bill_codes(cases);
}

// A pipe named by its material alone (HDPE管, PVC管) is the bill named by
// the material's group and the head (塑料管), to be checked.
TEST_F(RealisticCatalogue, AThingNamedByItsMaterialIsTheBillOfItsGroup) {
    const CodeCases cases = {
        {"HDPE管DN300", "040501004"},
        {"PVC管DN100", "031001006"},
    };
    const std::vector<core::Json> results = expect_bill_codes(cases);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        for (const core::Json& proposal : core::get_list(results[i], "proposals")) {
            EXPECT_NE(core::get_text(proposal, "status"), "ready_for_review") << cases[i].first;
        }
    }
}

// 其 (its) after a join is the thing of the work before: "…及其模板" is the
// formwork of that member.
TEST_F(RealisticCatalogue, ItsAfterAJoinIsTheThingOfTheWorkBefore) {
    const CodeCases cases = {
        {"构造柱C25及其模板", "010502002|011702003"},
        {"C30带形基础以及其模板", "010501002|011702001"},
    };
    expect_bill_codes(cases);
}

// Earth dug or filled at a member is earthwork: the member says where
// (条形基础, 独立基础), no bill of it. A verb inside a thing's name (挖孔 of a
// bored pile, 填充 of an infill wall) digs nothing.
TEST_F(RealisticCatalogue, EarthDugOrFilledAtAMemberIsEarthwork) {
    const CodeCases cases = {
        {"条形基础挖土 槽深1.6m", "010101003"},   {"独立基础回填土 夯实", "010103001"}, {"条形基础回填", "010103001"},
        {"人工挖孔灌注桩 桩径1000", "010302005"}, {"砌块填充墙 200厚 M5", "010402001"}, {"条形基础 C30", "010501002"},
        // the earthwork engineers name by 挖方 and 填方
        {"1、路基挖方 2、填方碾压 3、余方弃置", "040101001|040103001|040103002"},
        {"雨水管道：1.沟槽挖方 2.HDPE管DN400", "040101002|040501004"},
    };
    expect_bill_codes(cases);
}

// A coat put on a thing in the phrase after it, by a verb or by its count
// of coats, is the coat's work; the thing is where it is put (支吊架 for
// the metal-structure coat whose quotas write it). Features of the thing
// between keep the thing's own work.
TEST_F(RealisticCatalogue, ACoatPutOnAThingInTheNextPhraseIsTheCoatsWork) {
    const CodeCases cases = {
        {"支吊架 刷防锈漆两遍", "031201003"},
        {"型钢支吊架 防锈漆一遍 调和漆两遍", "031201003"},
        {"钢爬梯 防锈漆一遍 调和漆两遍", "011405001"},
        {"镀锌钢管DN50 螺纹连接 刷防锈漆两遍", "031001001"},
    };
    expect_bill_codes(cases);
}

// A word nothing else ties to a bill, written in full in one bill's own
// catalogue texts (a bamboo species its linked quotas plant), names that
// bill, to be checked; words the catalogue writes only in part name none.
TEST_F(RealisticCatalogue, WordsOneBillsTextsWriteInFullNameThatBill) {
    const CodeCases cases = {
        {"淡竹", "050102003"},
        {"孝顺竹", "050102003"},
        {"凤尾竹 20丛", "050102003"},
        {"电梯井道内安装曳引机", ""},
    };
    const std::vector<core::Json> results = expect_bill_codes(cases);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        for (const core::Json& proposal : core::get_list(results[i], "proposals")) {
            EXPECT_NE(core::get_text(proposal, "status"), "ready_for_review") << cases[i].first;
        }
    }
}

// A bill's whole name the item opens with names it though the dictionary
// runs the name's end into the next word (景/墙砖/砌): a facing written after
// it is the feature wall's, no floor or path finish.
TEST_F(RealisticCatalogue, AWholeNameTheItemOpensWithNamesItsBill) {
    const CodeCases cases = {
        {"景墙砖砌，表面贴花岗岩", "050307010"},
        {"景墙砖砌 外贴青石板", "050307010"},
    };
    expect_bill_codes(cases);
}

// A setting of another trade than the work's own words is only where the
// work is done: trees planted by a road are planting, the road names no
// road work of them; road work itself keeps its setting.
TEST_F(RealisticCatalogue, ASettingOfAnotherTradeIsOnlyWhereTheWorkIsDone) {
    const CodeCases cases = {
        {"道路两侧栽植香樟 胸径12cm", "050102001"},
        {"道路边上种一排樱花树", "050102001"},
        {"道路路面 C30混凝土 22cm", "040203007"},
        // a spot of the building named after a member holds no member
        {"每层楼梯口放一个消火栓", "030901010"},
    };
    expect_bill_codes(cases);
}

// A setting of the item's own trade is where its work is done too where it
// names an object only by one of its letters: the 梁 of 桥梁 makes no bridge
// pile cap or foundation pit a beam, to be refused its own bill and quota.
TEST_F(RealisticCatalogue, ALetterOfTheWorksOwnSettingIsNoObject) {
    struct Case {
        const char* description;
        const char* bill;
        const char* main_quota;
    };
    const std::vector<Case> cases = {
        {"桥梁承台基坑挖土 深3m", "040101003", "1-2-8"},
        {"桥梁 承台混凝土C30", "040303003", "3-3-10"},
    };
    std::vector<std::string> descriptions;
    for (const Case& c : cases) descriptions.emplace_back(c.description);
    const std::vector<core::Json> results = analyse_descriptions(setting(), descriptions);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(core::join(bill_codes(results[i]), "|"), cases[i].bill) << cases[i].description;
        std::string main;
        for (const core::Json& proposal : core::get_list(results[i], "proposals")) {
            for (const core::Json& line : core::get_list(proposal, "quota_lines")) {
                if (core::get_text(line, "role") == "main") main = core::get_text(line, "code");
            }
        }
        EXPECT_EQ(main, cases[i].main_quota) << cases[i].description;
    }
}

// Cast-in-place work is refused only bills that fit precast members: a
// hoist's base, a mesh or formwork is installed too, by no precast bill.
TEST_F(RealisticCatalogue, CastInPlaceWorkKeepsBillsThatFitNothingPrecast) {
    const CodeCases cases = {
        {"现浇框架结构 建筑物垂直运输 檐高30m", "011703001"},
        {"现浇板钢筋网片", "010515003"},
    };
    expect_bill_codes(cases);
}

// What the item is made of, and the way of casting an engineer does not
// write, narrow among bills of one thing.
TEST_F(RealisticCatalogue, MaterialsAndTheCastingTakenForGrantedNarrowTheChoice) {
    const CodeCases cases = {
        {"踢脚 大理石 120高", "011105003"},      {"钢栏杆刷防锈漆两遍，面漆两遍", "011405001"},
        {"框架柱 C35 截面600×600", "010502001"}, {"梁钢筋 HRB400 Φ20", "010515001"},
        {"预制过梁的钢筋", "010515002"},
    };
    const std::vector<core::Json> results = expect_bill_codes(cases);
    // A way taken for granted is no fact written: the column is to be checked.
    EXPECT_NE(core::get_text(core::get_list(results[2], "proposals")[0], "status"), "ready_for_review");
}

// A thing named by its head alone, without the material its bill's name
// writes before it (承台 of 混凝土承台, 墩柱 read 墩身 of 混凝土墩身), is that
// bill, to be checked; a whole name written elsewhere in the item says more.
TEST_F(RealisticCatalogue, AHeadWithoutItsMaterialNamesTheBill) {
    const CodeCases cases = {
        {"桥梁下部：(1)承台 (2)墩柱", "040303003|040303005"},
        {"桥梁基础 预制钢筋混凝土方桩 400×400 桩长12m", "040301001"},
    };
    const std::vector<core::Json> results = expect_bill_codes(cases);
    for (const core::Json& proposal : core::get_list(results[0], "proposals")) {
        EXPECT_NE(core::get_text(proposal, "status"), "ready_for_review") << cases[0].first;
    }
}

// A finish named by its material alone (no thing, no bill name) is the bill
// whose quotas lay that material, by the material's group: 釉面砖 and 马赛克
// are the 陶瓷面砖 of 块料墙面's quotas; a coat on a steel railing is the
// coat's bill, the railing its host. It is offered to be checked.
TEST_F(RealisticCatalogue, AFinishNamedByItsMaterialIsTheBillThatLaysIt) {
    const CodeCases cases = {
        {"内墙面贴釉面砖", "011204003"},
        {"卫生间墙面铺贴马赛克", "011204003"},
        {"地面贴抛光砖", "011102003"},
        // a coat put on a thing is priced by the coat, not by the thing
        {"钢栏杆刷防锈漆一遍", "011405001"},
    };
    const std::vector<core::Json> results = analyse_cases(cases);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const core::Json& proposals = core::get_list(results[i], "proposals");
        ASSERT_EQ(proposals.size(), 1U) << cases[i].first;
        EXPECT_EQ(core::get_text(proposals[0], "bill_code"), cases[i].second) << cases[i].first;
        EXPECT_NE(core::get_text(proposals[0], "status"), "ready_for_review") << cases[i].first;
    }
}

// A heading that names work over numbered features is that work with them
// ("沟槽开挖：1.三类土 2.槽深1.5m"), though it reads as a label; a code after
// a quota title's word (垫层 C15) is no size band, so the word must be
// written for the quota to be named; concrete poured into a member lays no
// finish and is cast, not precast; a finish under a surface heading is laid
// there.
TEST_F(RealisticCatalogue, HeadingsCodesAndFinishesAreReadAsWritten) {
    const CodeCases cases = {
        {"沟槽开挖：1.三类土 2.槽深1.5m", "010101003"},
        {"基坑开挖：1.三类土 2.坑深2.5m", "010101004"},
        {"楼梯间那几根圆柱要浇混凝土", "010502003"},
        {"二层的框架柱要浇混凝土，C35", "010502001"},
        // the head inside a word the thesaurus reads (外运 of 余土外运) is that word
        {"条基余土外运10km", "010103002"},
        {"外墙：1.水泥砂浆找平 2.真石漆", "011201004|011407001"},
    };
    expect_bill_codes(cases);
}

// A bill name written alike in two disciplines is told apart by the sizes
// the quotas linked to it take: a steel pipe past every band of the
// building services' pipes is a network pipe, a trench deeper than the
// building trenches' bands is a municipal trench. Sizes both take, or
// neither, leave the words' discipline; a size no quota bands is no vote.
TEST_F(RealisticCatalogue, ASizeOnlyOneDisciplineTakesDecidesIt) {
    const CodeCases cases = {
        {"给水钢管D377 埋地敷设", "040501002"},
        {"球墨铸铁管DN350 胶圈接口", "040501003"},
        // a depth no quota of these bills bands says nothing of the pipe
        {"球墨铸铁管DN350 胶圈接口 埋深1.8m", "040501003"},
        {"挖沟槽土方 二类土 槽深3.8m", "040101002"},
        {"镀锌钢管DN40 螺纹连接", "031001001"},
        {"挖沟槽土方 三类土 槽深1.2m 人工", "010101003"},
        {"挖基坑土方 三类土 坑深2.8m", "010101004"},
        // a pile diameter the building bores' 桩径≤1200mm does not take
        {"泥浆护壁成孔灌注桩 桩径1400mm 回旋钻机成孔", "040301004"},
        {"泥浆护壁成孔灌注桩 桩径700mm 回旋钻机成孔", "010302001"},
        {"泥浆护壁成孔灌注桩，桩径：1.4m，成孔方法：回旋钻机成孔", "040301004"},
    };
    expect_bill_codes(cases);
}

// A bill name written alike in two disciplines is told apart by the runs
// of their quota titles the item quotes: a backfill of a pipe trench with
// 中粗砂 quotes the network's "沟槽回填 中粗砂", to be checked. One run
// alone, or none, leaves the words' discipline.
TEST_F(RealisticCatalogue, QuotedRunsOfAnotherDisciplinesQuotasTakeTheNamesake) {
    const CodeCases cases = {
        {"回填方 中粗砂 给水管沟槽回填", "040103001"},
        {"回填方 中粗砂", "010103001"},
        {"回填方，素土，人工夯实", "010103001"},
    };
    const std::vector<core::Json> results = expect_bill_codes(cases);
    for (const core::Json& proposal : core::get_list(results[0], "proposals")) {
        EXPECT_NE(core::get_text(proposal, "status"), "ready_for_review") << cases[0].first;
    }
}

// A text that copies a linked quota title, labels and all, is of the
// discipline of the title's bill, over the bills its words name: the
// building quota writes "现浇混凝土 垫层", the municipal "混凝土垫层". A text
// that leaves out a band's label names the thing, not the quota.
TEST_F(RealisticCatalogue, ACopiedQuotaTitleGivesItsBillsDiscipline) {
    const CodeCases cases = {
        {"混凝土垫层C20", "040303001"},
        {"现浇混凝土垫层C20", "010501001"},
        {"铸铁排水管 DN100", "031001005"},
    };
    expect_bill_codes(cases);
}

// A pipe name written alike in two disciplines is told apart by the
// materials their quotas lay: a PE or ductile-iron pipe the building
// services' quotas do not price is the network's, to be checked; a
// material the item's own discipline prices keeps it there.
TEST_F(RealisticCatalogue, AMaterialOnlyAnotherDisciplinesQuotasPriceTakesThePipe) {
    const CodeCases cases = {
        {"PE给水管 dn90 热熔连接", "040501004"},
        {"球墨铸铁给水管DN150", "040501003"},
        {"PP-R给水管 De32 热熔", "031001006"},
        {"柔性铸铁排水管 DN100 卡箍连接", "031001005"},
    };
    const std::vector<core::Json> results = expect_bill_codes(cases);
    for (std::size_t i = 0; i < 2; ++i) {
        for (const core::Json& proposal : core::get_list(results[i], "proposals")) {
            EXPECT_NE(core::get_text(proposal, "status"), "ready_for_review") << cases[i].first;
        }
    }
}

// Conduit laid in or on a wall is written 暗敷/明敷 where the conduit
// quotas say 暗配/明配: the laying word takes a steel conduit to the
// conduit bill, while a steel pipe joined as a water pipe stays a pipe.
TEST_F(RealisticCatalogue, ConduitLaidInTheWallIsConduitWork) {
    const CodeCases cases = {
        {"SC20 沿墙暗敷", "030411001"},
        {"焊接钢管DN50 螺纹连接", "031001002"},
    };
    expect_bill_codes(cases);
}

// Every expected code of the corpus files is a bill of the catalogue, and
// each file covers every trade and every wording style.
TEST_F(RealisticCatalogue, CorpusExpectsOnlyCatalogueBillsOverEveryTradeAndStyle) {
    const catalogue::Connection db = catalogue::open_readonly(*catalog_);
    std::set<std::string> bills;
    catalogue::Statement rows = db.prepare("SELECT code FROM bill_items");
    while (rows.step()) bills.insert(catalogue::normalize_code(core::Json(rows.text(0))));
    for (const char* set : {"tuning", "tuning_2", "tuning_3", "tuning_4", "tuning_5", "tuning_6", "held_out_2",
                            "held_out_3", "held_out_4"}) {
        const std::vector<CorpusCase> cases = load_corpus(corpus_file(set));
        EXPECT_GE(cases.size(), 100U) << set;
        std::set<std::string> trades;
        std::set<std::string> styles;
        for (const CorpusCase& c : cases) {
            trades.insert(c.trade);
            styles.insert(c.style);
            EXPECT_FALSE(c.bills.empty()) << set << ":" << c.line;
            for (const std::set<std::string>& item : c.bills) {
                for (const std::string& code : item)
                    EXPECT_EQ(bills.count(code), 1U) << set << ":" << c.line << " " << code;
            }
        }
        for (const char* trade : {"building", "installation", "municipal", "landscape"}) {
            EXPECT_EQ(trades.count(trade), 1U) << set << " " << trade;
        }
        for (const char* style : {"formal", "shorthand", "colloquial", "list"}) {
            EXPECT_EQ(styles.count(style), 1U) << set << " " << style;
        }
    }
}

TEST(RealisticCatalogueCorpus, ReadsItemsAlternativesNothingAndLineBreaks) {
    const TempDir dir;
    const std::filesystem::path file = dir / "cases.tsv";
    write_text(file,
               "# a comment\n"
               "trade\tstyle\tdescription\texpected\tasks\n"
               "building\tlist\t1、砖墙\\n2、幕墙\t010401003/010401004|-\tthickness\n"
               "municipal\tformal\t 路床整形 \t040202001\n"
               "mixed\tcolloquial\t垫层\t010501001/040303001\t\r\n");
    const std::vector<CorpusCase> cases = load_corpus(file);
    ASSERT_EQ(cases.size(), 3U);
    EXPECT_EQ(cases[0].line, 3U);
    EXPECT_EQ(cases[0].description, "1、砖墙\n2、幕墙");
    ASSERT_EQ(cases[0].bills.size(), 2U);
    EXPECT_EQ(cases[0].bills[0], (std::set<std::string>{"010401003", "010401004"}));
    EXPECT_TRUE(cases[0].bills[1].empty());
    EXPECT_EQ(cases[0].asks, (std::vector<std::string>{"thickness"}));
    EXPECT_EQ(cases[1].description, "路床整形");
    EXPECT_EQ(cases[1].bills, (std::vector<std::set<std::string>>{{"040202001"}}));
    EXPECT_TRUE(cases[1].asks.empty());
    EXPECT_EQ(cases[2].trade, "mixed");
}

TEST(RealisticCatalogueCorpus, RejectsAMalformedLineByFileAndLine) {
    const TempDir dir;
    const std::string header = "trade\tstyle\tdescription\texpected\tasks\n";
    const struct {
        const char* name;
        std::string text;
    } files[] = {
        {"no_header.tsv", "building\tformal\t砖墙\t010401003\t\n"},
        {"few_columns.tsv", header + "building\tformal\t010401003\n"},
        {"trade.tsv", header + "bridge\tformal\t砖墙\t010401003\t\n"},
        {"style.tsv", header + "building\tpoem\t砖墙\t010401003\t\n"},
        {"asks.tsv", header + "building\tformal\t砖墙\t010401003\tthickness|diameter\n"},
        {"empty_code.tsv", header + "building\tformal\t砖墙\t010401003/\t\n"},
    };
    for (const auto& f : files) {
        write_text(dir / f.name, f.text);
        try {
            load_corpus(dir / f.name);
            ADD_FAILURE() << f.name << " was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(f.name), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(load_corpus(dir / "missing.tsv"), std::runtime_error);
}

TEST(DemoCatalogueNames, EachBillAndQuotaNameGivesItsBillAndQuota) {
    const ScopedAppData appdata;
    const TempDir dir;
    const std::filesystem::path demo = catalogue::build_demo_catalog(dir / "demo_catalog.sqlite");
    const CheckReport report = check_demo_names({demo, dir.path()});
    std::cout << "[ 识别率 ] " << report.summary() << "\n[ 清单率 ] " << report.rates_summary() << "\n";
    ASSERT_FALSE(report.cases.empty());
    EXPECT_EQ(report.passed(), report.cases.size()) << report.failures();
}

}  // namespace
}  // namespace yh::test
