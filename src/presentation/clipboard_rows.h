#pragma once
// The lines of a result as every copy and export writes them: one column
// list (LINE_COLUMNS) shared by the "复制整行" of a bill or quota row, the
// "复制全部" of a result card and the session export (Markdown and CSV), so
// that a row copied on its own pastes into the columns of a table copied
// whole. Each is TAB-separated plain text (no line end after the last row) or
// an HTML table whose cells are marked as text for spreadsheets. Values are
// escaped in the HTML only; the plain text holds them as they stand, except
// that a TAB or a line break inside a value becomes one blank, so a row
// always pastes into its columns. A placeholder that a card shows for a
// missing value ("待确认清单", "单位待补", "未提供" ...) copies as an empty
// cell: it is no value of the bill or quota.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace yh::presentation {

using core::Json;

// The columns of every copy and export of lines, in their one order. The
// first two name the work item the line belongs to.
inline constexpr std::array<std::string_view, 15> LINE_COLUMNS = {
    "序号",     "施工事项", "类型", "编码", "名称", "项目特征描述", "计量单位", "工程量计算规则",
    "工作内容", "角色",     "系数", "版本", "页码", "确认",         "复核状态"};
// How many leading columns name the work item (a document that writes the
// work item as a heading leaves them out of its table).
inline constexpr std::size_t LINE_ITEM_COLUMNS = 2;

// A line item is a map with any of the keys `serial`, `work_item`, `kind`
// ("清单" or "定额"), `code`, `name` (else `title`), `feature_description`,
// `unit`, `calculation_rule`, `work_content`, `role_label` (else the label
// of `role`), `factor`, `version` (else `quota_edition`, `standard_edition`,
// `edition`), `pdf_page`, `confirmation`, `review`; missing keys give empty
// cells. `kind` defaults to the given one. Multi-line texts are written on
// one line with "；" for each line feed; units in their display form.
std::vector<std::string> line_row_values(const Json& item, std::string_view default_kind);

// The row copy of a bill row and of a quota row: LINE_COLUMNS of the item.
std::vector<std::string> bill_row_values(const Json& item);
std::string bill_row_text(const Json& item);
std::string bill_row_html(const Json& item);
std::vector<std::string> quota_row_values(const Json& item);
std::string candidate_row_text(const Json& item);
std::string candidate_row_html(const Json& item);

// The keys a line takes from its proposal: `serial` (two digits, counting
// the visible proposals from 1), `work_item` (its work item's text on one
// line) and `confirmation` ("已确认" or "未确认").
Json line_context(const Json& display, const Json& proposal, std::size_t serial);
// The review state of a bill line: the proposal's status label, with
// "需对照原书复核" when its sources ask for it.
std::string bill_line_review(const Json& proposal);
// The review state of a quota line: a relation verified against the book, a
// machine-made candidate, a candidate for the user to choose, or still to be
// checked.
std::string quota_line_review(const Json& line, bool candidate);

// `item` with the keys of `context` (a line_context), `kind` and `review`.
Json as_line_item(Json item, const Json& context, std::string_view kind, std::string review);

// The line items of one visible proposal of a display copy (its bill line,
// then its quota lines) with the context of `serial`.
std::vector<Json> proposal_line_items(const Json& display, const Json& proposal, std::size_t serial);

// One work item's lines: the rows, in LINE_COLUMNS.
struct ItemLines {
    std::string serial;
    std::string work_item;
    std::vector<std::vector<std::string>> rows;
};
// Every visible proposal of the result's display copy, in item order.
std::vector<ItemLines> result_item_lines(const Json& result);

// "复制全部": the header row (LINE_COLUMNS), then every line of every visible
// proposal of the display copy, in item order.
std::vector<std::vector<std::string>> result_table_rows(const Json& result);
std::string result_table_text(const Json& result);
std::string result_table_html(const Json& result);

// "<table><tr>" and one text-formatted cell per value, escaped, "</tr></table>".
std::string row_table_html(const std::vector<std::string>& values);

}  // namespace yh::presentation
