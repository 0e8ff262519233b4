#pragma once
// Every text, state and tone of the task-state strip, the capability strip
// and the capability panel, so the widgets only lay them out.
//
// Strip map (both strips), keys in this order: `state` (the strip's and the
// marker's state property), `tone`, `marker` ("✓" or "!"), `title`, `detail`,
// `formal_readiness` (the readiness line, or empty: no line),
// `coverage` (the evidence-coverage line, or empty), `coverage_tooltip`,
// `followup` (null, or the follow-up box {`title`, `fields` (the
// "需要填写：…" line or empty), `example`, `note`}, empty texts not shown),
// `action` (the "下一步：…" line) and `accessible_name`.
//
// Capability panel map: `title`, `sections` (list of {`title`, `value`,
// `detail`}, empty detail not shown), `options_heading` (empty without method
// options), `options` (list of {`title`, `impact`, `conditions`}, empty lines
// not shown), `boundary` and `accessible_name`.

#include <string>

#include "core/json.h"

namespace yh::presentation {

using core::Json;

// The strip of a TaskStateViewModel; `result` (the display copy) supplies the
// follow-up guidance when the view carries none.
Json task_state_strip_texts(const Json& view, const Json& result = nullptr);
// The strip of the result's own task-state view model.
Json build_task_state_strip(const Json& result);
namespace detail {
// The same strip of a display copy the caller has made, without a second copy.
Json task_state_strip_of_display_copy(const Json& display);
}  // namespace detail
// The strip shown instead for a capability answer without questions.
Json build_capability_strip(const Json& result);

// True when the result carries a capability answer: a non-empty
// `version_scope`, `quantity_calculation` or `quantity_conversion`, or at
// least one method option.
bool has_capability_answer(const Json& result);
// The one-line summary of a capability answer, or empty.
std::string capability_summary(const Json& result);
// The "专项分析结果" panel, or null without a capability answer.
Json build_capability_panel(const Json& result);

// A number in general form with at most six significant digits (12.0 -> "12",
// 1234567 -> "1.23457e+06"); a value that is no number gives its own text, a
// missing or empty one "-".
std::string display_number(const Json& value);

}  // namespace yh::presentation
