#pragma once
// A result's proposals as a tab-separated table, the text a user copies into
// a spreadsheet.

#include <string>
#include <string_view>

#include "core/json.h"
#include "pipeline/records.h"

namespace yh::pipeline {

// The header of the proposal table.
inline constexpr std::string_view PROPOSAL_TEXT_HEADER =
    "事项\t类型\t角色\t编码\t名称\t项目特征描述\t单位\t工程量计算规则\t工作内容\t状态";

// The proposals of a pricing result as ten tab-separated columns, one bill row
// and one row per quota line each; empty text when no row follows the header.
// With `confirmed_only`, only proposals marked confirmed that pass the
// confirmation gate.
std::string proposal_plain_text(const Json& result, bool confirmed_only = false);

}  // namespace yh::pipeline
