#pragma once
// The one gate that every layer applies before a proposal counts as
// confirmable or exportable: the pipeline's validation and readiness report,
// the plain-text proposal table, the AI answer checks, the view models and
// the window's confirmation toggle all ask it, so a proposal is never
// confirmable in one place and refused in another.

#include "core/json.h"
#include "pipeline/records.h"

namespace yh::pipeline {

// True exactly when the proposal map may be confirmed or exported: ready for
// review, with a bill, exactly one main quota line with a record id, no hard
// conflicts, no open questions and no machine-candidate line.
bool proposal_confirmable(const core::Json& proposal);
bool proposal_confirmable(const PricingProposal& proposal);

}  // namespace yh::pipeline
