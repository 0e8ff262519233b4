#pragma once
// The semantic conflict gate: whether one catalogue candidate (a bill, a
// quota, a bill-to-quota link or a quota dressed as a link) may stand for one
// work item at all. Shared words only order candidates; this gate decides
// admissibility. Each rule that fires adds one fixed Chinese sentence that
// names the kind of conflict; a candidate with any text is never chosen and a
// proposal holding one cannot be confirmed.
//
// Pure: reads only its arguments, no catalogue access, no state.

#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "pipeline/records.h"

namespace yh::pipeline {

// The conflict texts of the candidate for the work item, in the order the
// rules fired, each once; empty when compatible. `main` says the candidate is
// judged as the item's main quota line. Never throws on missing keys and never
// changes the candidate.
std::vector<std::string> semantic_conflicts(const WorkItem& work_item, const core::Json& candidate, bool main = false);

namespace detail {

// One action of the description with the title actions that contradict it.
struct ExclusiveActions {
    std::string action;
    std::vector<std::string> opposites;
};
extern const std::vector<ExclusiveActions> MUTUALLY_EXCLUSIVE_ACTIONS;
// Pairs of methods that exclude each other, tested both ways.
extern const std::vector<std::pair<std::string, std::string>> METHOD_PAIRS;
// Object families that decide the object: a candidate must show one of the
// description's families of this list.
extern const std::vector<std::string> EXCLUSIVE_OBJECTS;

// Whether an adjustment line may accompany the chosen main quota (null or an
// empty map when there is none).
bool adjustment_matches_main(const WorkItem& work_item, const core::Json& main_quota,
                             const core::Json& adjustment_quota);

}  // namespace detail

}  // namespace yh::pipeline
