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
// least one quota line), `total`, `ready` (status "ready_for_review").
Json result_completion(const Json& result);

namespace detail {
// The two of a display copy the caller has made, without a second copy.
std::string result_summary_of_display_copy(const Json& display);
Json result_completion_of_display_copy(const Json& display);
}  // namespace detail

// "label value/total", or with `singular` "label value条".
std::string completion_label(std::string_view label, long long value, long long total, bool singular = false);

// The status label of the proposal's status.
std::string proposal_status(const Json& proposal);
// The proposal's bill unit and its status label joined by " · ", empty parts left out.
std::string proposal_meta(const Json& proposal);

// The items of the history list, one map per entry {`text`, `id`, `tooltip`,
// `selectable`}: per session summary its title (else "新的检索"), its id and the
// title again as tooltip, selectable; with no summary the one item "暂无历史分析",
// without id and not selectable.
Json session_list_entries(const Json& summaries);

}  // namespace yh::presentation
