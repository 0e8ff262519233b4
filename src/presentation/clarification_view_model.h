#pragma once
// One clarification step as the answer panel shows it.
//
// ClarificationViewModel, keys in this order: `id`, `field`, `label`,
// `work_item_id`, `work_item_context`, `bill_context`, `quota_context`,
// `impact`, `prompt`, `hint`, `action_notice`, `placeholder`, `known_answer`,
// `revision_answer`, `answer_status` ("recorded", "changed" or empty) and
// `options`, a list of ClarificationOption {`kind`, `value`, `display`} with
// kind "recorded", "suggested", "choice", "custom" or "defer"; "custom" and
// "defer" carry an empty value. The list holds at most one recorded or
// suggested option (first) and exactly one custom and one defer option.
//
// The question is a runtime question or a generated one; the result is
// normally the display copy; the revision is the turn's answer record
// ({`question_id`, `answer`, ...}). Missing arguments count as empty maps.

#include "core/json.h"

namespace yh::presentation {

using core::Json;

Json build_clarification_view_model(const Json& question, const Json& result = nullptr, const Json& revision = nullptr);

// {`work_item_id`, `work_item_context`, `bill_context`, `quota_context`,
// `impact`}: which work item, bill and quotas the question is about and what
// its answer changes.
Json clarification_context(const Json& question, const Json& result);

}  // namespace yh::presentation
