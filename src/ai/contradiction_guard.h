#pragma once
// The semantic contradiction guard, the last semantic check before a pricing
// result counts as final. It reads the kind of work the description declares
// (a transplant, a demolition, an excavation, water supply ...) through
// families of trigger words and withdraws readiness from every ready proposal
// when one of them is priced as a kind that the declared kind forbids (a
// transplant as new planting, a demolition as an installation, water supply
// as drainage). It never changes a selected bill, quota or factor.
//
// Pure functions; the input is never changed.

#include "core/json.h"

namespace yh::ai {

using Json = core::Json;

// The SemanticConflict maps {type, source_family, proposal_family, reason}
// of the result's ready proposals, in proposal order; possibly repeated.
Json detect_semantic_contradictions(const Json& result);

// A copy of the result (taken by value: move a copy in to spare one) with its
// `semantic_guard` verdict {status
// "PASS" or "BLOCK", conflicts}; on conflicts every ready proposal becomes
// "needs_clarification" with the reasons in its hard conflicts, and the
// result "needs_clarification" at match level "medium".
Json apply_semantic_guard(Json result);

}  // namespace yh::ai
