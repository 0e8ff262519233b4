#pragma once
// The clipboard rows of the copy buttons: a quota (candidate) row and a bill
// row of "复制整行", and the whole result of "复制全部", each as TAB-separated
// plain text (no line end after the last row) and as an HTML table whose
// cells are marked as text for spreadsheets. Values are escaped in the HTML
// only; the plain text holds them as they stand, except that a TAB inside a
// value (and in a quota row a line break) becomes one blank, so a row always
// pastes into its columns. A placeholder that a card shows for a missing
// value ("待确认清单", "单位待补", "未提供" ...) copies as an empty cell: it is
// no value of the bill or quota.

#include <string>
#include <vector>

#include "core/json.h"

namespace yh::presentation {

using core::Json;

// Bill row columns: code, name (else title), feature_description, unit,
// calculation_rule, work_content; each without carriage returns, line feeds
// written "；", trimmed.
std::vector<std::string> bill_row_values(const Json& item);
std::string bill_row_text(const Json& item);
std::string bill_row_html(const Json& item);

// Quota row columns: the catalogue's candidate row (code, name, unit,
// edition, discipline label, page), then the role label and the factor (in
// general number form; empty when the item has none).
std::vector<std::string> quota_row_values(const Json& item);
std::string candidate_row_text(const Json& item);
std::string candidate_row_html(const Json& item);

// "复制全部": a header row, then for every visible proposal of the display
// copy, in item order, its bill line and its quota lines, with the columns
// of RESULT_TABLE_HEADER.
inline constexpr const char* RESULT_TABLE_HEADER[] = {
    "序号",           "施工事项", "类型", "编码", "名称", "项目特征描述", "计量单位",
    "工程量计算规则", "工作内容", "角色", "系数", "版本", "页码"};
std::vector<std::vector<std::string>> result_table_rows(const Json& result);
std::string result_table_text(const Json& result);
std::string result_table_html(const Json& result);

// "<table><tr>" and one text-formatted cell per value, escaped, "</tr></table>".
std::string row_table_html(const std::vector<std::string>& values);

}  // namespace yh::presentation
