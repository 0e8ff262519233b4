#include "pipeline/clause_reading.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yh::pipeline::detail {
namespace {

struct Clause {
    const char* text;
    bool expected;
};

TEST(ClauseReading, AFeatureIsALabelOfTheFeatureColumnAColonAndAValue) {
    for (const Clause& c : std::vector<Clause>{
             {"混凝土强度等级：C30", true},
             {"砖品种、规格、强度等级：MU10页岩砖", true},
             {"土壤类别:三类土", true},
             {"名称：紧定式钢导管", true},
             {"养护期：一年", true},
             // A label naming no feature heading, or no value after the colon.
             {"卫生间：坐便器", false},
             {"给水管：球墨铸铁管DN300", false},
             {"混凝土强度等级：", false},
             {"厚度20mm", false},
         }) {
        EXPECT_EQ(is_feature_clause(c.text), c.expected) << c.text;
    }
    // Written straight before its figure, the label's prefix is handed back
    // for the caller to judge.
    EXPECT_EQ(sized_feature_prefix("挖土深度4.5m"), std::optional<std::string>("挖土"));
    EXPECT_EQ(sized_feature_prefix("强度等级C35"), std::optional<std::string>(""));
    EXPECT_EQ(sized_feature_prefix("余方弃置运距10km"), std::optional<std::string>("余方弃置"));
    EXPECT_EQ(sized_feature_prefix("铺设地砖300×300"), std::nullopt);
    // The features of a clause, where a join cuts nothing.
    const std::string text = "实心砖墙，砖品种、规格：MU10页岩砖、M5砂浆，砂浆强度等级：M5";
    const auto spans = feature_spans(text);
    ASSERT_EQ(spans.size(), 2U);
    EXPECT_EQ(text.substr(spans[0].first, spans[0].second - spans[0].first), "砖品种、规格：MU10页岩砖、M5砂浆");
    EXPECT_EQ(text.substr(spans[1].first, spans[1].second - spans[1].first), "砂浆强度等级：M5");
}

TEST(ClauseReading, PurposeAndInstrumentLeadsNameNoWorkOfTheirOwn) {
    EXPECT_TRUE(is_purpose_clause("收集路面雨水"));
    EXPECT_TRUE(is_purpose_clause("用于屋面排水"));
    EXPECT_FALSE(is_purpose_clause("收集"));
    EXPECT_FALSE(is_purpose_clause("雨水口"));
    EXPECT_TRUE(is_instrument_clause("用JDG管"));
    EXPECT_TRUE(is_instrument_clause("沿墙明敷"));
    EXPECT_FALSE(is_instrument_clause("墙面抹灰"));
    // 含 lists what the work holds; 含量 is a feature's name.
    EXPECT_EQ(parts_start("天棚吊顶含轻钢龙骨和纸面石膏板"), std::string("天棚吊顶").size());
    EXPECT_EQ(parts_start("水泥含量5%和6%"), std::string_view::npos);
}

TEST(ClauseReading, WorkIsNamedByAnObjectAHeadAVerbOnAMaterialOrAFinishOnItsSurface) {
    for (const Clause& c : std::vector<Clause>{
             {"桩承台", true},
             {"洗脸盆", true},
             {"断桥铝窗", true},
             {"钢质门", true},
             {"PE管 DN100", true},
             {"铺地砖", true},
             {"刷防锈漆两遍", true},
             {"透水砖铺设", true},
             {"墙面瓷砖", true},
             {"外墙涂料", true},
             // A material alone, a binder beside the verb, a place, a head
             // character cut off between two others, a feature.
             {"岩棉板", false},
             {"细石混凝土", false},
             {"M7.5混合砂浆砌筑", false},
             {"外墙", false},
             {"女儿墙", false},
             {"二类土 槽深≤2m", false},
             {"桩长15m", false},
         }) {
        EXPECT_EQ(names_work_by_words(c.text), c.expected) << c.text;
    }
    // Opening with work: past the places, ways of working and materials a
    // clause opens with.
    for (const Clause& c : std::vector<Clause>{
             {"墙面瓷砖", true},
             {"AC-13沥青路面4cm", true},
             // A layer of a build-up is where the work lies, no work.
             {"5厚1:2.5水泥砂浆面层", false},
             {"法兰闸阀DN100", true},
             {"花岗岩侧石", true},
             {"透水砖铺设", true},
             {"刷防锈漆", true},
             {"6+12A+6中空玻璃", false},
             {"推土机机械平整", false},
             {"场地挖填找平厚度±300mm以内", false},
         }) {
        EXPECT_EQ(opens_with_work_by_words(c.text), c.expected) << c.text;
    }
}

// A row of a bill sheet is one bill with every feature under its heading,
// however they are listed; a text without the feature heading has no rows.
TEST(ClauseReading, ARowOfABillSheetIsOneBillWithItsFeatures) {
    EXPECT_EQ(sheet_rows("项目名称：拆除混凝土路面；项目特征：厚度20cm，破碎"),
              (std::vector<std::string>{"拆除混凝土路面，厚度20cm，破碎"}));
    EXPECT_EQ(
        sheet_rows("项目名称：平整场地 项目特征：1.二类土 2.场内平衡 项目名称：挖沟槽土方 项目特征：三类土").size(),
        2U);
    EXPECT_TRUE(sheet_rows("项目名称：平整场地").empty());
    EXPECT_TRUE(sheet_rows("平整场地，项目特征：二类土").empty());
}

}  // namespace
}  // namespace yh::pipeline::detail
