#pragma once
// Which bill item a work item gets, which bills are shown as related when it
// gets none, and where a quota line's source stands.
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
#include "pipeline/recognition_signals.h"
#include "pipeline/records.h"

namespace yh::pipeline {

// The most relevant bill for the work item when it is relevant enough and free
// of hard conflicts, as an annotated copy; none otherwise. `bills` is a list of
// bill maps and is not changed.
std::optional<core::Json> select_bill_candidate(const WorkItem& work_item, const core::Json& bills);

namespace detail {

// One row of an object preference table: the word a fitting title holds and
// the words that point to a neighbouring object.
struct ObjectPreference {
    std::string object;
    std::string preferred;
    std::vector<std::string> avoided;
};
extern const std::vector<ObjectPreference> BILL_OBJECT_PREFERENCES;

// The fixed steps of the bill relevance for one bill, as signals.
void add_fixed_bill_signals(const core::Json& bill, const WorkItem& work_item, BillScore& score);

// The score of one bill for the work item: its fixed steps, the recognition
// model's signals and the conflict gate's verdict. Annotates `bill` (pass
// the work item's own copy) with `hard_conflicts` and `conflicts` when the
// conflict gate objects.
BillScore score_bill(core::Json& bill, const WorkItem& work_item);

// The relevance of one bill for the work item: its score's total.
double bill_relevance(core::Json& bill, const WorkItem& work_item);

// Display-only bills for a proposal without a bill: annotated copies, best
// first, each record id once, at most max(1, limit).
std::vector<core::Json> related_bill_candidates(const WorkItem& work_item, const core::Json& bills,
                                                long long limit = 6);

// "machine_candidate", "structured_only" or "source_page_linked".
std::string source_status(const core::Json& item);

}  // namespace detail

}  // namespace yh::pipeline
