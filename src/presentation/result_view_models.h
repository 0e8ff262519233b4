#pragma once
// Three answers a beginner wants about a result.
//
// ProvenanceViewModel {`state`, `label`, `detail`, `reason`}: whether AI ran
// and whether its answer became the final one. `state` is "adopted" (the
// model's choice stands and the final audit accepted it),
// "adopted_unaudited", "asked", "not_enabled", "local_fallback",
// "called_failed", "called_not_adopted" or "not_recorded".
//
// TaskStateViewModel {`state`, `label`, `detail`, `next_action`, `tone`,
// `usable`, `question_count`, `formal_readiness`, and in state "no_match"
// `followup_guidance`}: can the user work with the result yet. `state` is
// "needs_input", "no_match", "review_required", "confirmed", "source_review",
// "ready_to_review" or "draft"; `tone` "warning", "success" or "accent".
//
// ResultReviewViewModel {`state` ("blocked", "review", "clear"), `title`,
// `status_label`, `issues` (at most six ReviewIssue {`label`, `detail`,
// `severity` "blocking"/"warning"}), `boundary`, `next_action`,
// `confirmable`, `formal_readiness`}: what a person must look at before
// confirming.
//
// All three are pure: they never change a proposal's status, selection or any
// professional decision. The task state and the review make their own display
// copy; the provenance reads the map it is given (callers pass a display copy).

#include <string_view>

#include "core/json.h"

namespace yh::presentation {

using core::Json;

inline constexpr std::string_view PRICING_RESULT_BOUNDARY =
    "当前仅形成清单与定额匹配底稿，不包含工程量、材料价格、取费、综合单价、合价或项目总价。";

Json build_ai_provenance_view_model(const Json& result);
Json build_task_state_view_model(const Json& result);
Json build_result_review_view_model(const Json& result);

namespace detail {
// The review of a display copy the caller has made, with the questions it
// shows for it: what build_result_review_view_model gives without a second
// copy.
Json result_review_of_display_copy(const Json& display, const Json& questions);
// The task state of a display copy the caller has made: what
// build_task_state_view_model gives without a second copy.
Json task_state_of_display_copy(const Json& display);
}  // namespace detail

}  // namespace yh::presentation
