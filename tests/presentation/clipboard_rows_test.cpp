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

TEST(ClipboardRows, QuotaRowKeepsColumnsApartAndCarriesRoleAndFactor) {
    const Json item = parse(R"({"code": "9-2-1", "title": "卷材\n防水\t热熔", "unit": "10m2", "edition": "2025"})");
    EXPECT_EQ(candidate_row_text(item), "9-2-1\t卷材 防水 热熔\t10m²\t2025\t\t\t\t");
    EXPECT_EQ(candidate_row_text(parse(R"({"code": "1", "discipline": "building", "pdf_page": 12})")),
              "1\t\t\t\t建筑\t12\t\t");
    // A formwork line keeps its factor; the role is the label the row shows,
    // else the role's own label.
    const struct {
        const char* item;
        std::vector<std::string> tail;
    } cases[] = {
        {R"({"code": "17-2-1", "role_label": "措施", "factor": 5.5})", {"措施", "5.5"}},
        {R"({"code": "17-2-1", "role": "main", "factor": "1.0"})", {"主项", "1"}},
        {R"({"code": "17-2-1", "role_label": "调整", "factor": "abc"})", {"调整", ""}},
        {R"({"code": "17-2-1", "factor": null})", {"", ""}},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> values = quota_row_values(parse(c.item));
        ASSERT_EQ(values.size(), 8u) << c.item;
        EXPECT_EQ(std::vector<std::string>(values.end() - 2, values.end()), c.tail) << c.item;
    }
}

TEST(ClipboardRows, PlaceholdersCopyAsEmptyCells) {
    // What a card shows for a missing value is no value of the line.
    EXPECT_EQ(bill_row_text(parse(R"({"code": "待确认清单", "name": "未命名工作项", "unit": "单位待补",
        "feature_description": "未明确", "calculation_rule": " 未提供 "})")),
              "\t\t\t\t\t");
    EXPECT_EQ(candidate_row_text(parse(R"({"code": "未提供", "name": "未提供", "unit": "单位待补",
        "role_label": "未分类", "version": "2025"})")),
              "\t\t\t2025\t\t\t\t");
    // A real value that merely contains a placeholder word stays.
    EXPECT_EQ(bill_row_values(parse(R"({"name": "未命名工作项之外的墙"})"))[1], "未命名工作项之外的墙");
}

TEST(ClipboardRows, HtmlEscapesOnlyThere) {
    const Json item = parse(R"({"code": "A&B", "name": "<b>粗</b>", "unit": "\"m\"", "pdf_page": "'1'"})");
    const std::string html = candidate_row_html(item);
    EXPECT_EQ(html, std::string("<table><tr>") + CELL + "A&amp;B</td>" + CELL + "&lt;b&gt;粗&lt;/b&gt;</td>" + CELL +
                        "&quot;m&quot;</td>" + CELL + "</td>" + CELL + "</td>" + CELL + "&#x27;1&#x27;</td>" + CELL +
                        "</td>" + CELL + "</td></tr></table>");
    EXPECT_EQ(candidate_row_text(item), "A&B\t<b>粗</b>\t\"m\"\t\t\t'1'\t\t");
    EXPECT_EQ(bill_row_html(parse(R"({"name": "&lt;"})")), std::string("<table><tr>") + CELL + "</td>" + CELL +
                                                               "&amp;lt;</td>" + CELL + "</td>" + CELL + "</td>" +
                                                               CELL + "</td>" + CELL + "</td></tr></table>");
}

// Three work items: a bill with a formwork line of factor 5.5, an item
// without a bill, and a hidden proposal.
Json three_item_result() {
    return parse(R"({
        "standard_edition": "2024", "quota_edition": "2025",
        "work_items": [{"id": "W1", "source_span": "现浇C30混凝土矩形柱\n 模板"},
                       {"id": "W2", "source_span": "外墙\t涂料"},
                       {"id": "W3", "source_span": "隐藏的一项"}],
        "bills": [{"record_id": "bill:2024:110", "code": "010502001", "edition": "2024", "pdf_page": 31}],
        "quotas": [{"record_id": "quota:25001:53", "code": "5-1-14", "edition": "2025", "pdf_page": "93",
                    "work_content": "浇捣、养护"}],
        "links": [{"quota_record_id": "quota:25001:60", "code": "17-2-1", "edition": "2025", "pdf_page": 402}],
        "proposals": [
            {"work_item_id": "W1", "status": "ready_for_review", "bill_record_id": "bill:2024:110",
             "bill_code": "010502001", "bill_title": "矩形柱", "bill_unit": "m3",
             "bill_feature_description": "1.混凝土种类：商品混凝土\n2.强度等级：C30",
             "bill_calculation_rule": "按体积计算", "bill_work_content": "浇筑",
             "quota_lines": [
                 {"record_id": "quota:25001:53", "code": "5-1-14", "title": "矩形柱", "unit": "10m3", "role": "main",
                  "factor": 1.0},
                 {"record_id": "quota:25001:60", "code": "17-2-1", "title": "矩形柱模板", "unit": "100m2",
                  "role": "supplement", "factor": 5.5}]},
            {"work_item_id": "W2", "status": "needs_clarification", "quota_lines": []},
            {"work_item_id": "W3", "status": "no_reliable_match", "bill_code": "X", "quota_lines": []}]})");
}

TEST(ClipboardRows, ResultTableHoldsEveryLineInItemOrder) {
    const auto rows = result_table_rows(three_item_result());
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(rows[0], std::vector<std::string>(std::begin(RESULT_TABLE_HEADER), std::end(RESULT_TABLE_HEADER)));
    const std::vector<std::vector<std::string>> lines(rows.begin() + 1, rows.end());
    const std::vector<std::vector<std::string>> expected = {
        {"01", "现浇C30混凝土矩形柱 模板", "清单", "010502001", "矩形柱", "1.混凝土种类：商品混凝土；2.强度等级：C30",
         "m3", "按体积计算", "浇筑", "", "", "2024", "31"},
        {"01", "现浇C30混凝土矩形柱 模板", "定额", "5-1-14", "矩形柱", "", "10m³", "", "浇捣、养护", "主项", "1",
         "2025", "93"},
        {"01", "现浇C30混凝土矩形柱 模板", "定额", "17-2-1", "矩形柱模板", "", "100m²", "", "", "增补", "5.5", "2025",
         "402"},
        {"02", "外墙 涂料", "清单", "", "", "", "", "", "", "", "", "", ""},
    };
    // The hidden third proposal is left out.
    EXPECT_EQ(lines, expected);

    const std::string text = result_table_text(three_item_result());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "序号\t施工事项\t类型\t编码\t名称\t项目特征描述\t计量单位\t工程量计算规则\t"
              "工作内容\t角色\t系数\t版本\t页码");
    const std::string html = result_table_html(three_item_result());
    EXPECT_EQ(html.rfind("<table><tr>", 0), 0u);
    EXPECT_EQ(std::count(html.begin(), html.end(), '\n'), 0);
    std::size_t row_tags = 0;
    for (std::size_t at = html.find("<tr>"); at != std::string::npos; at = html.find("<tr>", at + 1)) ++row_tags;
    EXPECT_EQ(row_tags, 5u);
    EXPECT_EQ(result_table_rows(nullptr).size(), 1u);  // the header alone
}

}  // namespace
}  // namespace yh::presentation
