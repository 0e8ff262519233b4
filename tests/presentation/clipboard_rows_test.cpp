/*
 * Checks that one billing line copies as the same fifteen-column row from a card, from the whole
 * result table and from the AI card. The row functions turn a JSON item into cell values, and the
 * text and HTML functions join those cells with tabs or table tags. The table functions take a
 * whole result, leave out hidden proposals and put a header first. The later tests share one
 * three-item fixture, so the grouped, flat and per-card forms can be compared row for row.
 */
#include "presentation/clipboard_rows.h"

#include <gtest/gtest.h>

#include "presentation/display_safety.h"
#include "presentation/display_text.h"
#include "presentation/presentation_test_support.h"
#include "presentation/suggestion_view_model.h"

namespace yh::presentation {
namespace {

using test::parse;

// Opening tag expected for each cell. The mso-number-format of "\@" makes Excel treat the cell as
// text; otherwise a code such as 010902001 would lose its leading zero and 9-2-1 could turn into a
// date.
constexpr const char* CELL = R"(<td style="mso-number-format:'\@';">)";

// Fifteen cells: the empty ones of a row, with the given kind.
std::vector<std::string> empty_row(const char* kind) {
    // Sized from the shared column list, so the expected rows follow its length; index 2 is the
    // type column, which is filled even when nothing else is.
    std::vector<std::string> row(LINE_COLUMNS.size());
    row[2] = kind;
    return row;
}

TEST(ClipboardRows, RowCopiesHoldEveryColumnOfTheTable) {
    const Json bill = parse(R"({"code": "010902001", "title": "屋面卷材防水", "feature_description": "a\r\nb",
        "unit": "m2", "calculation_rule": "按面积\n", "work_content": " 铺贴\t卷材 ", "version": "2024",
        "pdf_page": 41})");
    std::vector<std::string> expected = empty_row("清单");
    // The indexes are column positions: 3 code, 4 name, 5 features, 6 unit, 7 calculation rule, 8
    // work content, 11 version, 12 page. Role and factor at 9 and 10 stay empty for a bill.
    expected[3] = "010902001";
    expected[4] = "屋面卷材防水";
    // The CR LF pair counts as one line break and becomes a single "；", and a break at the end, as
    // in the calculation rule, is turned into one as well.
    expected[5] = "a；b";
    expected[6] = "m²";
    expected[7] = "按面积；";
    // Outer spaces are trimmed but the inner tab survives in the value. The text form below has to
    // turn it into a space, since a tab there would start a new cell and shift the columns after
    // it.
    expected[8] = "铺贴\t卷材";
    expected[11] = "2024";
    expected[12] = "41";
    EXPECT_EQ(bill_row_values(bill), expected);
    EXPECT_EQ(bill_row_text(bill),
              "\t\t清单\t010902001\t屋面卷材防水\ta；b\tm²\t按面积；\t铺贴 卷材\t\t\t2024\t41\t\t");
    // A null bill still yields a full row: two tabs before the type and twelve after it make
    // fourteen separators, so fifteen cells.
    EXPECT_EQ(bill_row_text(nullptr), "\t\t清单" + std::string(12, '\t'));
    // A value of the wrong type reads as empty; a number as its digits; a
    // page that is no positive number is no page.
    const std::vector<std::string> odd =
        bill_row_values(parse(R"({"code": true, "name": 12, "unit": ["m"], "work_content": {"a": 1}, "pdf_page": 0})"));
    EXPECT_EQ(odd[3], "");
    EXPECT_EQ(odd[4], "12");
    EXPECT_EQ(odd[12], "");

    // The version cell is filled from "edition" here, where the bill above gave "version". A line
    // break in the title becomes "；" while one in the work item becomes a plain space.
    const Json quota = parse(R"({"code": "9-2-1", "title": "卷材\n防水\t热熔", "unit": "10m2", "edition": "2025",
        "serial": "02", "work_item": "屋面\n防水", "confirmation": "已确认", "review": "关系已核验"})");
    EXPECT_EQ(candidate_row_text(quota),
              "02\t屋面 防水\t定额\t9-2-1\t卷材；防水 热熔\t\t10m²\t\t\t\t\t2025\t\t已确认\t关系已核验");
    // The role is the label the row shows, else the role's own label; the
    // factor in general number form.
    const struct {
        const char* item;
        std::vector<std::string> role_and_factor;
    } cases[] = {
        {R"({"code": "17-2-1", "role_label": "措施", "factor": 5.5})", {"措施", "5.5"}},
        {R"({"code": "17-2-1", "role": "main", "factor": "1.0"})", {"主项", "1"}},
        {R"({"code": "17-2-1", "role_label": "调整", "factor": "abc"})", {"调整", ""}},
        {R"({"code": "17-2-1", "factor": null})", {"", ""}},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> values = quota_row_values(parse(c.item));
        // Stops the test before values[9] and values[10] are read from a row that is too short.
        ASSERT_EQ(values.size(), LINE_COLUMNS.size()) << c.item;
        EXPECT_EQ((std::vector<std::string>{values[9], values[10]}), c.role_and_factor) << c.item;
    }
}

TEST(ClipboardRows, PlaceholdersCopyAsEmptyCells) {
    // What a card shows for a missing value is no value of the line.
    EXPECT_EQ(bill_row_values(parse(R"({"code": "待确认清单", "name": "未命名工作项", "unit": "单位待补",
        "feature_description": "未明确", "calculation_rule": " 未提供 "})")),
              empty_row("清单"));
    // The role "未分类" is a placeholder too, so of the values given below the version alone reaches
    // the row.
    std::vector<std::string> quota = empty_row("定额");
    quota[11] = "2025";
    EXPECT_EQ(quota_row_values(parse(R"({"code": "未提供", "name": "未提供", "unit": "单位待补",
        "role_label": "未分类", "version": "2025"})")),
              quota);
    // A real value that merely contains a placeholder word stays.
    EXPECT_EQ(bill_row_values(parse(R"({"name": "未命名工作项之外的墙"})"))[4], "未命名工作项之外的墙");
}

TEST(ClipboardRows, HtmlEscapesOnlyThere) {
    const Json item = parse(R"({"code": "A&B", "name": "<b>粗</b>", "unit": "\"m\"", "review": "'1'"})");
    // Seven cells are written out here, the loop adds seven empty ones and the last line adds the
    // review cell: 7 + 7 + 1 = 15.
    std::string expected = std::string("<table><tr>") + CELL + "</td>" + CELL + "</td>" + CELL + "定额</td>" + CELL +
                           "A&amp;B</td>" + CELL + "&lt;b&gt;粗&lt;/b&gt;</td>" + CELL + "</td>" + CELL +
                           "&quot;m&quot;</td>";
    for (int i = 0; i < 7; ++i) expected += std::string(CELL) + "</td>";
    expected += std::string(CELL) + "&#x27;1&#x27;</td></tr></table>";
    EXPECT_EQ(candidate_row_html(item), expected);
    // The same item as plain text keeps its ampersand, angle brackets and quotes. Seven tabs plus
    // the one before '1' carry the row from the unit in column 6 to the review state in column 14.
    EXPECT_EQ(candidate_row_text(item), "\t\t定额\tA&B\t<b>粗</b>\t\t\"m\"" + std::string(7, '\t') + "\t'1'");
}

// Three work items: a bill with a formwork line of factor 5.5, an item
// without a bill, and a hidden proposal.
Json three_item_result() {
    // Page numbers stand only in the bills, quotas and links lists, not in the proposals, so the
    // pages 31, 93 and 402 expected later show that lines are completed from those records. One
    // page is a string and the others are numbers, and the second quota is described only under
    // links. The third proposal has a bill code but no reliable match and no evidence, which is
    // what hides it.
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
    Json result = three_item_result();
    // Confirmation is set once on the proposal and must appear in all three of its lines. The
    // review cell is set per quota line, from review_status on one and source_status on the other,
    // while the bill line takes its wording from the proposal's status.
    result["proposals"][0]["confirmed"] = true;
    result["proposals"][0]["quota_lines"][0]["review_status"] = "VERIFIED";
    result["proposals"][0]["quota_lines"][1]["source_status"] = "machine_candidate";
    const auto rows = result_table_rows(result);
    // Guards rows[0] and begin() + 1 below, which would be undefined on an empty table.
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(rows[0], std::vector<std::string>(LINE_COLUMNS.begin(), LINE_COLUMNS.end()));
    const std::vector<std::vector<std::string>> lines(rows.begin() + 1, rows.end());
    const std::vector<std::vector<std::string>> expected = {
        {"01", "现浇C30混凝土矩形柱 模板", "清单", "010502001", "矩形柱", "1.混凝土种类：商品混凝土；2.强度等级：C30",
         "m³", "按体积计算", "浇筑", "", "", "2024", "31", "已确认", "可复核"},
        {"01", "现浇C30混凝土矩形柱 模板", "定额", "5-1-14", "矩形柱", "", "10m³", "", "浇捣、养护", "主项", "1",
         "2025", "93", "已确认", "关系已核验"},
        {"01", "现浇C30混凝土矩形柱 模板", "定额", "17-2-1", "矩形柱模板", "", "100m²", "", "", "增补", "5.5", "2025",
         "402", "已确认", "机器候选，需复核"},
        {"02", "外墙 涂料", "清单", "", "", "", "", "", "", "", "", "", "", "未确认", "待补信息"},
    };
    // The hidden third proposal is left out.
    EXPECT_EQ(lines, expected);

    const std::string text = result_table_text(result);
    // Five rows, the header and four lines, are joined by four breaks with none at the end. The
    // bill's two-line feature text would raise the count if its own break were not replaced.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "序号\t施工事项\t类型\t编码\t名称\t项目特征描述\t计量单位\t工程量计算规则\t"
              "工作内容\t角色\t系数\t版本\t页码\t确认\t复核状态");
    const std::string html = result_table_html(result);
    EXPECT_EQ(html.rfind("<table><tr>", 0), 0u);
    EXPECT_EQ(std::count(html.begin(), html.end(), '\n'), 0);
    std::size_t row_tags = 0;
    for (std::size_t at = html.find("<tr>"); at != std::string::npos; at = html.find("<tr>", at + 1)) ++row_tags;
    EXPECT_EQ(row_tags, 5u);
    EXPECT_EQ(result_table_rows(nullptr).size(), 1u);  // the header alone

    // The same lines grouped under their work items.
    const std::vector<ItemLines> items = result_item_lines(result);
    // The hidden item gets no group, and the item without a bill still gets one.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].serial, "01");
    EXPECT_EQ(items[0].work_item, "现浇C30混凝土矩形柱 模板");
    // The first three expected lines, a bill and two quotas, belong to W1.
    EXPECT_EQ(items[0].rows, (std::vector<std::vector<std::string>>(expected.begin(), expected.begin() + 3)));
}

TEST(ClipboardRows, RowCopyAllCopyAndAiRowsShareOneColumnList) {
    // Each row a card copies on its own is the row "复制全部" writes for the
    // same line, column for column.
    Json result = three_item_result();
    // The cards work on the sanitized copy, while result_table_rows is given the raw result and
    // has to leave out the same proposals by itself.
    const Json display = sanitize_result_for_display(result);
    const auto table = result_table_rows(result);
    const std::vector<const Json*> proposals = visible_proposals(display);
    ASSERT_EQ(proposals.size(), 2u);
    // Starts at 1 to skip the header, then runs on across proposals, so a line that is missing,
    // extra or out of order shifts the later comparisons.
    std::size_t row = 1;
    for (std::size_t i = 0; i < proposals.size(); ++i) {
        // The serial is the position among the visible proposals counted from 1, giving "01" and
        // "02" in the first column.
        const std::vector<Json> items = proposal_line_items(display, *proposals[i], i + 1);
        ASSERT_FALSE(items.empty());
        // The first item of a proposal is its bill line and the rest are quotas. Reading with at()
        // makes a table that is too short throw instead of reading past its end.
        EXPECT_EQ(bill_row_values(items.front()), table.at(row++));
        for (std::size_t j = 1; j < items.size(); ++j) EXPECT_EQ(quota_row_values(items[j]), table.at(row++));
    }
    // 1 header + 3 lines + 1 line = 5, so the table holds no row that the cards lack.
    EXPECT_EQ(row, table.size());

    // The AI card's rows speak of the first proposal: their copies hold the
    // same code, unit, role, factor, edition, page and work item in the same
    // columns.
    const Json view = build_ai_suggestion_view_model("## 结论\n- 已形成可复核的清单与定额组合建议。", result);
    const std::vector<std::string> ai_bill = bill_row_values(core::get(view, "bill"));
    ASSERT_EQ(ai_bill.size(), LINE_COLUMNS.size());
    // Row 1 of the table is the first proposal's bill. The columns compared are serial, work item,
    // type, code, unit, version, page and confirmation.
    for (std::size_t column : {0, 1, 2, 3, 6, 11, 12, 13}) EXPECT_EQ(ai_bill[column], table[1][column]) << column;
    const Json& ai_quotas = core::get_list(view, "quotas");
    ASSERT_EQ(ai_quotas.size(), 2u);
    for (std::size_t j = 0; j < 2; ++j) {
        const std::vector<std::string> copied = quota_row_values(ai_quotas[j]);
        // Quotas start at table row 2, after the header and the bill. Name, role, factor and
        // review state are compared here in addition to the bill's columns.
        for (std::size_t column : {0, 1, 2, 3, 4, 6, 9, 10, 11, 12, 13, 14})
            EXPECT_EQ(copied[column], table[2 + j][column]) << j << ":" << column;
    }
}

}  // namespace
}  // namespace yh::presentation
