#pragma once
// Three text operations on work items and results: the project-characteristic
// text of a chosen bill filled with the facts of the user's own description,
// a result's proposals as a tab-separated table, and the folding of a short
// clarification answer into the description.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.h"
#include "pipeline/records.h"

namespace yh::pipeline {

// What a characteristic line says when the description gives nothing for it.
inline constexpr std::string_view MISSING_FEATURE_VALUE = "未明确（原描述未提供）";

// The header of the proposal table.
inline constexpr std::string_view PROPOSAL_TEXT_HEADER =
    "事项\t类型\t角色\t编码\t名称\t项目特征描述\t单位\t工程量计算规则\t工作内容\t状态";

// The proposals of a pricing result as ten tab-separated columns, one bill row
// and one row per quota line each; empty text when no row follows the header.
// With `confirmed_only`, only proposals marked confirmed that pass the
// confirmation gate.
std::string proposal_plain_text(const Json& result, bool confirmed_only = false);

// What joins an answer to the text of the work item it answers. A comma would
// let the answer read as a work item of its own (a material such as 塑料管 is
// also the name of a bill); within the item's own words it is the same fact
// as one typed there.
inline constexpr std::string_view ANSWER_JOINER = " ";

// The merged description and the answered question's id, or none. The answer
// (1 to 80 characters, one phrase) is appended to the span of the work item
// that the answered question asked about, after ANSWER_JOINER; without
// `question_id` the first question counts as answered.
std::optional<std::pair<std::string, std::string>> merge_clarification_context(
    const Json& previous_result, std::string_view answer, const std::optional<std::string>& question_id = std::nullopt);

namespace detail {

// The bill's characteristic lines (`characteristics`, any value read as text)
// filled with the work item's facts, lines joined by line feeds.
std::string bill_feature_description(const WorkItem& work_item, const Json& characteristics);

}  // namespace detail

}  // namespace yh::pipeline
