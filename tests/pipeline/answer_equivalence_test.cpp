// A fact answered through a question and the same fact typed in the
// description are one fact: on the realistic catalogue, every question the
// analysis asks of the descriptions below is answered with each offered
// option that states a fact, and the answered description must choose the
// same bill and main quota as the description that types the option.

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "fixtures/answer_checks.h"
#include "fixtures/realistic_catalog.h"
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

// The share of answered questions that must choose as the typed fact does.
constexpr double SAME_CHOICE_FLOOR = 0.98;

class AnswerEquivalence : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        catalog_ = new std::filesystem::path(build_realistic_catalog(*dir_ / "realistic.sqlite"));
        write_realistic_knowledge(*catalog_, dir_->path());
    }
    static void TearDownTestSuite() {
        delete catalog_;
        delete dir_;
        catalog_ = nullptr;
        dir_ = nullptr;
    }
    static AnalysisSetting setting() { return {*catalog_, dir_->path()}; }

    ScopedAppData appdata_;
    static TempDir* dir_;
    static std::filesystem::path* catalog_;
};

TempDir* AnswerEquivalence::dir_ = nullptr;
std::filesystem::path* AnswerEquivalence::catalog_ = nullptr;

TEST_F(AnswerEquivalence, AnsweredFactsChooseAsTypedFacts) {
    ASSERT_GE(OPEN_DESCRIPTIONS.size(), 40U);
    const AnswerReport report = check_answers_match_statements(setting(), OPEN_DESCRIPTIONS);
    std::cout << "[ 答复一致率 ] " << report.summary() << "\n";
    ASSERT_GE(report.asking_descriptions, 30U) << report.summary();
    EXPECT_GE(report.rate(), SAME_CHOICE_FLOOR) << report.summary() << "：\n" << report.failures();
}

}  // namespace
}  // namespace yh::test
