#pragma once
// Which bill item a work item gets, which bills are shown as related when it
// gets none, where a quota line's source stands, and the one gate that every
// layer applies before a proposal counts as confirmable or exportable.
//
// Bills are the `bills` maps of a catalogue search result. Judging writes
// annotations (`hard_conflicts`, `conflicts`, `proposal_bill_score`,
// `match_reasons`, `candidate_score`, `candidate_reason`); the selection
// functions write them on their own copies, so one work item's judgement never
// shows on the records another work item reads.

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "pipeline/records.h"

namespace yh::pipeline {

// The most relevant bill for the work item when it is relevant enough and free
// of hard conflicts, as an annotated copy; none otherwise. `bills` is a list of
// bill maps and is not changed.
std::optional<core::Json> select_bill_candidate(const WorkItem& work_item, const core::Json& bills);

// True exactly when the proposal map may be confirmed or exported: ready for
// review, with a bill, exactly one main quota line with a record id, no hard
// conflicts, no open questions and no machine-candidate line.
bool proposal_confirmable(const core::Json& proposal);
bool proposal_confirmable(const PricingProposal& proposal);

namespace detail {

// One row of an object preference table: the word a fitting title holds and
// the words that point to a neighbouring object.
struct ObjectPreference {
    std::string object;
    std::string preferred;
    std::vector<std::string> avoided;
};
extern const std::vector<ObjectPreference> BILL_OBJECT_PREFERENCES;

// The relevance of one bill for the work item. Annotates `bill` (pass the work
// item's own copy) with `hard_conflicts` and `conflicts` when the conflict
// gate objects.
double bill_relevance(core::Json& bill, const WorkItem& work_item);

// Display-only bills for a proposal without a bill: annotated copies, best
// first, each record id once, at most max(1, limit).
std::vector<core::Json> related_bill_candidates(const WorkItem& work_item, const core::Json& bills,
                                                long long limit = 6);

// "machine_candidate", "structured_only" or "source_page_linked".
std::string source_status(const core::Json& item);

}  // namespace detail

}  // namespace yh::pipeline
