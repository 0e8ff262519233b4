#pragma once
// The counting and labelling behind the result card's summary line,
// completion row and proposal status, and the entries of the history list.
// All of them skip the proposals that the display copy hides.

#include <string>
#include <string_view>

#include "core/json.h"

namespace yh::presentation {

using core::Json;

// "<专业>专业，识别 N 个工作项，形成 M 个候选方案": the discipline word of
// `discipline` (else `requested_discipline`), every work item, the visible
// proposals.
std::string result_summary(const Json& result);

// Counts over the visible proposals, keys in this order: `bill`, `feature`,
// `rule` (proposals whose bill title, feature description, calculation rule is
// not blank), `quota` (quota lines summed), `quota_ready` (proposals with at
// least one quota line), `total`, `ready` (status "ready_for_review" and
// confirmable: a proposal that cannot be confirmed is never counted ready).
Json result_completion(const Json& result);

namespace detail {
// The two of a display copy the caller has made, without a second copy.
std::string result_summary_of_display_copy(const Json& display);
Json result_completion_of_display_copy(const Json& display);
}  // namespace detail

// The notice of the work items left out past the analysis's limit, or ""
// when none was.
std::string dropped_items_notice(const Json& display);

// "label value/total", or with `singular` "label value条".
std::string completion_label(std::string_view label, long long value, long long total, bool singular = false);

// The status label of the proposal's status; a proposal whose status says
// ready but that cannot be confirmed (no bill, no main quota, a machine
// candidate, a conflict) reads NOT_CONFIRMABLE_STATUS instead.
inline constexpr std::string_view NOT_CONFIRMABLE_STATUS = "暂不可确认";
std::string proposal_status(const Json& proposal);
// The heading of a proposal block: its bill title, else the text of its own
// work item on one line (cut to PROPOSAL_TITLE_CHARS with "…"), else
// "未命名工作项". `result` is the display copy that holds the work items.
inline constexpr std::size_t PROPOSAL_TITLE_CHARS = 40;
std::string proposal_title(const Json& result, const Json& proposal);
// Where a bill or quota line stands in its book: the kind ("清单", "定额"),
// the edition and, when the record has a positive page, " · 第 N 页", as in
// "定额 2025 · 第 93 页"; empty without an edition and a page.
std::string source_label(std::string_view kind, const Json& edition, const Json& page);
// The proposal's bill unit and its status label joined by " · ", empty parts left out.
std::string proposal_meta(const Json& proposal);

// The items of the history list, one map per entry {`text`, `id`, `tooltip`,
// `selectable`}: per session summary its title (else "新的检索"), its id and the
// title again as tooltip, selectable; with no summary the one item "暂无历史分析",
// without id and not selectable.
Json session_list_entries(const Json& summaries);

}  // namespace yh::presentation
