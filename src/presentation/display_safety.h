#pragma once
// The display copy of a result.
//
// A result can hold work-item facts that the parser or a model read into the
// description, and after a failed AI run weak local candidates that would
// look like a recommendation. Every card and view model reads a display copy
// instead: a deep copy (without the per-item search results
// `work_item_results`, which no view reads) in which object, material and
// location facts the user's own words do not back are blanked, measures the
// user never wrote are dropped, and weak or out-of-scope proposals are hidden
// (`_display_suppressed` true, bill, quotas and evidence emptied, status
// "no_reliable_match"). The copy carries `display_safety`
// {`candidates_suppressed`, `suppressed_proposal_count`, `reason`}. The input
// is never changed, the copy is never stored, and making a display copy of a
// display copy changes nothing.

#include <string>

#include "core/json.h"

namespace yh::presentation {

using core::Json;

// The risk note appended to a hidden proposal.
inline constexpr std::string_view SUPPRESSED_PROPOSAL_RISK = "候选未通过展示安全边界，当前不展示为可用方案。";
// The reason of display_safety when this pass hid the first proposal.
inline constexpr std::string_view DEFAULT_SUPPRESSION_REASON = "AI/本地结果未形成可展示的可靠候选";

// The display copy of `result` (a map or anything else, read as an empty map).
Json sanitize_result_for_display(const Json& result);

// The only text that counts as the user's own words: `original_query`, then
// `query`, each trimmed, an empty one or a repeat skipped, joined by a blank.
std::string trusted_user_text(const Json& result);

// Everything the result says about the description, for choosing follow-up
// guidance when the user's own text is missing: the queries, every condition
// value, and per work item its spans, object, material, location and each
// attribute's source (else value), joined by blanks (empty parts included).
std::string result_source_text(const Json& result);

// True when the user asked for concrete pouring without naming the member and
// the candidate text names one.
bool is_generic_concrete_scope_conflict(std::string_view user_text, std::string_view candidate_text);

namespace detail {
// Whether the trusted user text backs a work-item fact ("object", "material"
// or "location").
bool fact_is_supported_by_user_text(std::string_view field, std::string_view value, std::string_view user_text);
}  // namespace detail

}  // namespace yh::presentation
