#pragma once
// Subject rules: the first refusals of the conflict gate. A candidate whose
// title names a neighbouring object, an accessory or another work stage
// instead of the work item's own subject (a column section, a door's fittings,
// a pipe's joint test, a roof against a wall ...) is refused with a fixed text.
//
// Pure: reads only its arguments and never changes the candidate.

#include <string>
#include <vector>

#include "core/json.h"
#include "pipeline/records.h"

namespace yh::pipeline::detail {

// True when the candidate is a bill item: its `type`, or where that is empty
// its `entity_type`, is "bill_item".
bool candidate_is_bill(const core::Json& candidate);

// The conflict texts of the subject rules that fire for this candidate, in
// rule order, each once. `main` says the candidate is judged as the item's
// main quota line.
std::vector<std::string> specific_subject_conflicts(const WorkItem& work_item, const core::Json& candidate,
                                                    bool main = false);

}  // namespace yh::pipeline::detail
