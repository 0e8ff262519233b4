/*
 * Checks the tab-separated text that proposal_plain_text makes from a pipeline result. Both tests
 * start from sample_result, which pairs a complete proposal with one that has no bill. The first
 * reads the full text row by row; the second covers results with nothing to print and the
 * confirmed-only mode, setting the flags on its own copy of the sample.
 */
#include "pipeline/proposal_table.h"

#include <gtest/gtest.h>

#include "core/text.h"

namespace yh::pipeline {
namespace {

Json sample_result() {
    Json quota_lines = Json::array(
        {Json{
             {"role", "main"}, {"code", "9-1-1"}, {"title", "热熔法一层"}, {"unit", "100m2"}, {"record_id", "quota:1"}},
         Json{{"role", "adjustment"},
              {"code", "9-1-2"},
              {"title", "每增一层"},
              {"unit", "100m2"},
              {"record_id", "quota:2"}}});
    Json proposal = {
        {"work_item_id", "W1"},
        {"bill_record_id", "bill:1"},
        {"bill_code", "010902001"},
        {"bill_title", "屋面卷材防水"},
        {"bill_unit", "m2"},
        {"bill_feature_description", "部位：屋面\n厚度：3mm"},
        {"bill_calculation_rule", "按设计图示尺寸\n以面积计算"},
        {"bill_work_content", "基层处理"},
        {"quota_lines", quota_lines},
        {"status", "ready_for_review"},
    };
    // W9 has no entry in work_items, a null bill, an empty role and no unit, so its single row
    // rests on fallbacks and empty cells.
    Json without_bill = {{"work_item_id", "W9"},
                         {"bill_record_id", nullptr},
                         {"quota_lines", Json::array({Json{{"role", ""}, {"code", "1-1"}, {"title", "x"}}})},
                         {"status", "needs_clarification"}};
    return Json{{"work_items", Json::array({Json{{"id", "W1"}, {"source_span", "屋面防水"}}})},
                {"proposals", Json::array({proposal, without_bill})}};
}

TEST(ProposalPlainText, TenTabSeparatedColumns) {
    const std::string text = proposal_plain_text(sample_result());
    const std::vector<std::string> rows = core::split(text, "\n");
    // Header, one bill row and two quota rows for W1, one quota row for W9: 1 + 1 + 2 + 1 = 5. A
    // line break left inside a cell would add rows here, hence the ； in its place.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], PROPOSAL_TEXT_HEADER);
    for (const auto& row : rows) EXPECT_EQ(core::split(row, "\t").size(), 10u) << row;
    EXPECT_EQ(rows[1],
              "屋面防水\t清单\t\t010902001\t屋面卷材防水\t部位：屋面；厚度：3mm\tm2\t按设计图示尺寸；以面积计算\t基层处"
              "理\t可复核");
    EXPECT_EQ(rows[2], "屋面防水\t定额\t主项\t9-1-1\t热熔法一层\t\t100m2\t\t\t可复核");
    EXPECT_EQ(rows[3], "屋面防水\t定额\t调整\t9-1-2\t每增一层\t\t100m2\t\t\t可复核");
    // A proposal without a work item of its own is named by its id.
    EXPECT_EQ(rows[4], "W9\t定额\t未分类\t1-1\tx\t\t\t\t\t待补信息");
}

TEST(ProposalPlainText, ConfirmedOnlyAndEmptyResults) {
    EXPECT_EQ(proposal_plain_text(Json::object()), "");
    EXPECT_EQ(proposal_plain_text(Json{{"proposals", Json::array({Json{{"work_item_id", "W1"}}})}}), "");

    Json result = sample_result();
    EXPECT_EQ(proposal_plain_text(result, true), "");
    result["proposals"][0]["confirmed"] = true;
    result["proposals"][1]["confirmed"] = true;  // fails the confirmation gate
    // The header and the three W1 rows remain; W9 is left out although its flag is set.
    EXPECT_EQ(core::split(proposal_plain_text(result, true), "\n").size(), 4u);
}

}  // namespace
}  // namespace yh::pipeline
