#include "presentation/clipboard_rows.h"

#include <gtest/gtest.h>

#include "presentation/presentation_test_support.h"

namespace yh::presentation {
namespace {

using test::parse;

constexpr const char* CELL = R"(<td style="mso-number-format:'\@';">)";

TEST(ClipboardRows, BillRowIsSixColumns) {
    const Json item = parse(R"({"code": "010902001", "title": "屋面卷材防水", "feature_description": "a\r\nb",
        "unit": "m2", "calculation_rule": "按面积\n", "work_content": " 铺贴\t卷材 "})");
    EXPECT_EQ(bill_row_values(item),
              (std::vector<std::string>{"010902001", "屋面卷材防水", "a；b", "m2", "按面积；", "铺贴\t卷材"}));
    EXPECT_EQ(bill_row_text(item), "010902001\t屋面卷材防水\ta；b\tm2\t按面积；\t铺贴 卷材");
    EXPECT_EQ(bill_row_text(parse(R"({"name": "名", "title": "不用"})")), "\t名\t\t\t\t");
    EXPECT_EQ(bill_row_text(nullptr), "\t\t\t\t\t");
    // A value of the wrong type reads as empty; a number as its digits.
    EXPECT_EQ(bill_row_text(parse(R"({"code": true, "name": 12, "unit": ["m"], "work_content": {"a": 1}})")),
              "\t12\t\t\t\t");
}

TEST(ClipboardRows, CandidateRowKeepsColumnsApart) {
    const Json item = parse(R"({"code": "9-2-1", "title": "卷材\n防水\t热熔", "unit": "10m2", "edition": "2025"})");
    EXPECT_EQ(candidate_row_text(item), "9-2-1\t卷材 防水 热熔\t10m²\t2025\t\t");
    EXPECT_EQ(candidate_row_text(parse(R"({"code": "1", "discipline": "building", "pdf_page": 12})")),
              "1\t\t\t\t建筑\t12");
}

TEST(ClipboardRows, HtmlEscapesOnlyThere) {
    const Json item = parse(R"({"code": "A&B", "name": "<b>粗</b>", "unit": "\"m\"", "pdf_page": "'1'"})");
    const std::string html = candidate_row_html(item);
    EXPECT_EQ(html, std::string("<table><tr>") + CELL + "A&amp;B</td>" + CELL + "&lt;b&gt;粗&lt;/b&gt;</td>" + CELL +
                        "&quot;m&quot;</td>" + CELL + "</td>" + CELL + "</td>" + CELL +
                        "&#x27;1&#x27;</td></tr></table>");
    EXPECT_EQ(candidate_row_text(item), "A&B\t<b>粗</b>\t\"m\"\t\t\t'1'");
    EXPECT_EQ(bill_row_html(parse(R"({"name": "&lt;"})")), std::string("<table><tr>") + CELL + "</td>" + CELL +
                                                               "&amp;lt;</td>" + CELL + "</td>" + CELL + "</td>" +
                                                               CELL + "</td>" + CELL + "</td></tr></table>");
}

}  // namespace
}  // namespace yh::presentation
