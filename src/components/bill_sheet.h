#pragma once
// The tabular parts of the result cards: the bill sheet (one proposed bill
// item laid out like a formal bill of quantities) and the pricing rows (one
// line per bill or quota candidate with code, name, unit and a copy button)
// under their header row. Plain functions returning fresh widgets; nothing
// changes the maps they read. Missing values show fixed placeholders
// ("未明确" in the sheet, "未提供" and "单位待补" in the rows).

#include <QFrame>
#include <QHBoxLayout>
#include <QString>

#include "core/json.h"

namespace yh::components {

using core::Json;

// A bill mapping {`serial`, `code`, `name` (else `title`), `unit`,
// `feature_description`, `calculation_rule`, `work_content`} as a sheet.
// Every cell carries `filled`; the state cell reads "已填字段" (filled) when code,
// name and unit are all there, else "待补字段".
QFrame* bill_sheet(const Json& bill, const QString& caption_text = QStringLiteral("工程量清单候选"));

// "类型 / 定额编号 / 定额名称 / 工作内容 / 单位 / 操作".
QFrame* pricing_header_row();

// A row of kind "清单" (a bill row: details of feature, rule and work) or
// any other kind, normally "定额" (a quota row: role, factor and candidate
// badges, work content and reason), over a PricingRowItem.
QFrame* pricing_summary_row(const QString& kind, const Json& item);

// Where the line stands in its book ("定额 2025 · 第 93 页", from the item's
// `version` and `pdf_page`) with its "查看依据" button, or nullptr when the
// item gives neither.
QHBoxLayout* line_source_row(const QString& kind, const Json& item);

// A quota factor as a number: a missing, unreadable or non-finite one counts as 1.
double quota_factor(const Json& value);

}  // namespace yh::components
