#pragma once
// The clipboard rows of the "复制整行" buttons: a quota (candidate) row and a
// bill row, each as six TAB-separated columns of plain text (five TABs, no
// line end) and as a one-row HTML table whose cells are marked as text for
// spreadsheets. Values are escaped in the HTML only; the plain text holds
// them as they stand, except that a TAB inside a value (and in a quota row a
// line break) becomes one blank, so a row always pastes as six columns.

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

// Quota row columns as the catalogue's candidate row gives them: code, name,
// unit, edition, discipline label, page.
std::string candidate_row_text(const Json& item);
std::string candidate_row_html(const Json& item);

// "<table><tr>" and one text-formatted cell per value, escaped, "</tr></table>".
std::string row_table_html(const std::vector<std::string>& values);

}  // namespace yh::presentation
