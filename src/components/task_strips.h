#pragma once
// The strip near the top of every result and AI card that answers "can I
// work with this result yet?", the strip used instead for a capability
// answer, and the "专项分析结果" panel of a capability answer. Every text,
// state and tone comes from the presentation layer; these functions only lay
// them out. They take the display copy of a result and never change it.

#include <QFrame>

#include "core/json.h"

namespace yh::components {

using core::Json;

// The task-state strip of the result (its TaskStateViewModel).
QFrame* task_state_strip(const Json& result);
// The capability strip ("专项结果已生成，正式计价仍未开始").
QFrame* capability_state_strip(const Json& result);
// The capability panel, or nullptr when the result holds no capability answer.
QFrame* capability_result_panel(const Json& result);

}  // namespace yh::components
