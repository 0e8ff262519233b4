// What the analysis chooses on the realistic catalogue for facts typed and
// answered and for sizes. A fact answered through a question and the same
// fact typed in the description are one fact: every question the analysis
// asks of the open descriptions below is answered with each offered option
// that states a fact, and the answered description must choose the same bill
// and main quota as the description that types the option. A size the
// description gives, or one its sides give, chooses the quota whose printed
// band holds it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "core/json.h"
#include "fixtures/answer_checks.h"
#include "fixtures/realistic_suite.h"
#include "support/support.h"

namespace yh::test {
namespace {

// Descriptions that leave a deciding fact open, over the four disciplines.
const std::vector<std::string> OPEN_DESCRIPTIONS = {
    // installation
    "室内给水管 DN25",
    "室内给水管道安装",
    "卫生间排水管 De110",
    "给水管道 dn25 热熔连接",
    "室内排水管道 粘接",
    "电力电缆敷设 桥架内",
    "BV线管内穿线",
    "电线管敷设 暗配",
    "JDG管敷设",
    "电缆桥架安装",
    "照明配电箱安装 8回路",
    "配电箱安装",
    "室内消火栓安装",
    "接地极制作安装",
    "插座安装",
    "开关安装",
    "吸顶灯安装",
    "喷淋管安装 螺纹连接",
    "镀锌钢管 螺纹连接",
    "矩形风管制作安装 镀锌钢板",
    "阀门安装 DN50",
    "管道刷油 调和漆",
    // building
    "挖沟槽土方",
    "人工挖基坑土方",
    "平面砂浆找平层",
    "墙面找平 水泥砂浆",
    "屋面SBS卷材防水",
    "屋面防水",
    "地面聚氨酯涂膜防水",
    "墙面贴瓷砖",
    "地砖楼地面",
    "砖墙砌筑",
    "混凝土垫层",
    "垫层",
    "现浇构件钢筋 HRB400",
    "外墙保温",
    "外墙涂料",
    "脚手架搭设",
    "预应力管桩",
    "墙面一般抹灰",
    "木门安装",
    // municipal
    "雨水口",
    "水泥混凝土路面",
    "水泥稳定碎石基层",
    "沥青混凝土路面",
    "检查井砌筑",
    "侧石安装",
    // landscape
    "栽植乔木",
    "栽植灌木",
    "铺种草皮",
    "园路铺装 花岗岩",
};

// Sizes and the main quota whose band holds them ("" where no quota of the
// chosen bill's bands holds the size, so no main line is proposed).
struct SizeCase {
    const char* description;
    const char* main_quota;
};
const SizeCase SIZE_CASES[] = {
    // wire and cable sections
    {"BV1.5 管内穿线", "4-12-1"},
    {"BV2.5 管内穿线", "4-12-1"},
    {"BV4 管内穿线", "4-12-2"},
    {"BV6 管内穿线", "4-12-10"},
    {"BV10 管内穿线", "4-12-10"},
    {"YJV-4×25 电力电缆 桥架内敷设", "4-8-1"},
    {"YJV-4×95 电力电缆 桥架内敷设", "4-8-2"},
    {"YJV-4×185 电力电缆 桥架内敷设", "4-8-3"},
    {"户内干包式电力电缆头 YJV-4×25", "4-8-20"},
    // diameters
    {"室内给水 镀锌钢管 DN15 螺纹连接", "10-1-1"},
    {"室内给水 镀锌钢管 DN20 螺纹连接", "10-1-2"},
    {"室内给水 镀锌钢管 DN40 螺纹连接", "10-1-5"},
    {"PPR给水管 dn25 热熔连接", "10-1-50"},
    {"PPR给水管 dn32 热熔连接", "10-1-51"},
    {"PVC-U排水管 De110 粘接", "10-1-60"},
    {"PVC-U排水管 De160 粘接", "10-1-61"},
    {"喷淋镀锌钢管 DN32 螺纹连接", "9-1-2"},
    {"螺纹阀门 DN40", "10-3-2"},
    {"静压PHC管桩 Φ400", "3-1-20"},
    {"静压PHC管桩 Φ500", "3-1-21"},
    {"现浇构件钢筋 HRB400 Φ8", "5-10-2"},
    {"现浇构件钢筋 HRB400 Φ16", "5-10-3"},
    // member thicknesses
    {"C30混凝土直形墙 墙厚200", "5-4-1"},
    {"C30混凝土直形墙 墙厚250", "5-4-2"},
    // tile sides: the perimeter
    {"300×300地砖楼面 水泥砂浆", "11-2-10"},
    {"600×600地砖楼面 水泥砂浆", "11-2-10"},
    {"800×800地砖楼面 水泥砂浆", "11-2-11"},
    {"墙面瓷砖 200×300 水泥砂浆粘贴", "12-4-1"},
    {"卫生间墙面瓷砖 400×800 水泥砂浆粘贴", ""},
    {"外墙面砖 100×200 水泥砂浆粘贴", "12-4-5"},
    // tray and box sides: the half-perimeter; duct sides: the long side; valve and outlet sides: the perimeter
    {"200×100钢制槽式桥架", "4-11-50"},
    {"300×200钢制槽式桥架", "4-11-51"},
    {"照明配电箱 嵌墙暗装 600×400", "4-2-1"},
    {"照明配电箱 嵌墙暗装 800×600", "4-2-2"},
    {"镀锌风管 250×200", "7-2-1"},
    {"镀锌风管 630×400", "7-2-2"},
    {"镀锌风管 1250×500", "7-2-3"},
    {"防火阀 500×400", "7-3-5"},
    {"百叶风口 200×200", "7-3-20"},
};

// Features the descriptions type, and the words the bill's feature text must
// say them in.
struct EchoCase {
    const char* description;
    std::vector<const char*> words;
};
const std::vector<EchoCase> ECHO_CASES = {
    {"电线管敷设 暗配", {"配置形式：暗配"}},
    {"JDG管 明配", {"材质：JDG", "配置形式：明配"}},
    {"开关安装 暗装", {"安装方式：暗装"}},
    {"插座安装 暗装", {"安装方式：暗装"}},
    {"PPR给水管 dn25 热熔连接", {"连接形式：热熔连接"}},
    {"PVC-U排水管 De110 粘接", {"连接形式：粘接"}},
    {"镀锌钢管 螺纹连接", {"连接形式：螺纹连接"}},
    {"照明配电箱 嵌墙暗装 600×400", {"规格：600×400", "安装方式：暗装"}},
    {"墙面贴瓷砖 400×800", {"面层材料品种、规格、颜色：瓷砖；400×800"}},
    {"外墙面砖 100×200 水泥砂浆粘贴", {"安装方式：粘贴", "面层材料品种、规格、颜色：外墙面砖；100×200"}},
    {"地砖楼地面 600×600 水泥砂浆铺贴",
     {"结合层厚度、砂浆配合比：水泥砂浆", "面层材料品种、规格、颜色：地砖；600×600"}},
    {"屋面SBS卷材防水 热熔法", {"防水层做法：热熔法"}},
};

// The share of answered questions that must choose as the typed fact does.
constexpr double SAME_CHOICE_FLOOR = 0.98;

class RealisticChoices : public RealisticSuite {};

TEST_F(RealisticChoices, AnsweredFactsChooseAsTypedFactsAndAreNotAskedAgain) {
    ASSERT_GE(OPEN_DESCRIPTIONS.size(), 40U);
    const AnswerReport report = check_answers_match_statements(setting(), OPEN_DESCRIPTIONS);
    std::cout << "[ 答复一致率 ] " << report.summary() << "\n";
    ASSERT_GE(report.asking_descriptions, 30U) << report.summary();
    EXPECT_GE(report.rate(), SAME_CHOICE_FLOOR) << report.summary() << "：\n" << report.failures();
    // A question stays until it is answered: an answered one is not asked again.
    EXPECT_EQ(report.asked_again(), 0U) << report.summary() << "：\n" << report.failures();
}

// A main quota priced at one thickness beside a per-thickness increment of
// the same bill needs the design thickness: without it the item asks, with
// it the increment is added.
TEST_F(RealisticChoices, AThicknessTheIncrementsDependOnIsAskedWhereNoneIsWritten) {
    const std::vector<std::string> descriptions = {"外墙要做保温，岩棉板", "外墙外保温 岩棉板 80厚 粘锚结合"};
    const std::vector<core::Json> results = analyse_descriptions(setting(), descriptions);
    std::vector<std::string> asked;
    for (const core::Json& question : core::get_list(results[0], "clarification_questions"))
        asked.push_back(core::get_text(question, "field"));
    EXPECT_THAT(asked, testing::Contains("thickness"));
    ASSERT_EQ(core::get_list(results[1], "proposals").size(), 1U);
    const core::Json& proposal = core::get_list(results[1], "proposals")[0];
    EXPECT_EQ(core::get_text(proposal, "status"), "ready_for_review");
    std::vector<std::string> roles;
    for (const core::Json& line : core::get_list(proposal, "quota_lines")) roles.push_back(core::get_text(line, "role"));
    EXPECT_THAT(roles, testing::Contains("adjustment"));
}

TEST_F(RealisticChoices, SizesChooseTheQuotaWhoseBandHoldsThem) {
    std::vector<std::string> descriptions;
    for (const SizeCase& c : SIZE_CASES) descriptions.emplace_back(c.description);
    ASSERT_GE(descriptions.size(), 30U);
    const std::vector<core::Json> results = analyse_descriptions(setting(), descriptions);
    for (std::size_t i = 0; i < descriptions.size(); ++i) {
        const core::Json& proposals = core::get_list(results[i], "proposals");
        ASSERT_EQ(proposals.size(), 1U) << descriptions[i];
        std::string main;
        for (const core::Json& line : core::get_list(proposals[0], "quota_lines")) {
            if (core::get_text(line, "role") == "main") main = core::get_text(line, "code");
        }
        EXPECT_EQ(main, SIZE_CASES[i].main_quota) << descriptions[i];
        if (*SIZE_CASES[i].main_quota == '\0') {
            // The item says why it names no quota.
            EXPECT_THAT(core::get_text_list(proposals[0], "assumptions"),
                        testing::Contains(testing::HasSubstr("本项不在其分档内")))
                << descriptions[i];
        }
    }
}

TEST_F(RealisticChoices, FeaturesSayWhatTheDescriptionTypesInItsWords) {
    std::vector<std::string> descriptions;
    for (const EchoCase& c : ECHO_CASES) descriptions.emplace_back(c.description);
    const std::vector<core::Json> results = analyse_descriptions(setting(), descriptions);
    for (std::size_t i = 0; i < descriptions.size(); ++i) {
        const core::Json& proposals = core::get_list(results[i], "proposals");
        ASSERT_EQ(proposals.size(), 1U) << descriptions[i];
        const std::string features = core::get_text(proposals[0], "bill_feature_description");
        for (const char* words : ECHO_CASES[i].words) {
            EXPECT_THAT(features, testing::HasSubstr(words)) << descriptions[i];
        }
    }
}

}  // namespace
}  // namespace yh::test
