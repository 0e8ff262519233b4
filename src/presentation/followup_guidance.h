#pragma once
// The next-step checklist of a result that gives the user nothing to confirm
// and no question to answer: FollowupGuidance {`title`, `fields` (list of
// texts), `example`, `note`}, chosen by the kind of work the user described
// (28 branches tried in order, then a default).

#include "core/json.h"

namespace yh::presentation {

using core::Json;

// Reads the trusted user text, else the result source text. An absent result
// gives the default guidance.
Json build_followup_guidance(const Json& result);

}  // namespace yh::presentation
