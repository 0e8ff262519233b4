#pragma once
// Proposal assembly: one work item and the catalogue search result gathered
// for it become exactly one PricingProposal and the clarification questions
// it leaves open. It decides whether the item can be priced at all, which bill
// item it gets, which quota lines it combines, which facts are still missing
// and with which status the proposal leaves.
//
// Every decision is a keyword or pattern rule over the item's words and the
// candidates' titles. Nothing is invented: every line proposed is a catalogue
// record of the search result. A few early exits answer items whose deciding
// fact is missing, or whose catalogue data is known to be unsafe, before any
// bill is chosen; the main path goes through the chosen bill, the quota
// combination, the selection checks and the question stage.
//
// A proposal never waits for clarification without a question: an exit that
// has nothing to ask carries the generic fallback question, or reports no
// reliable match when no question fits.

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "pipeline/quota_only.h"
#include "pipeline/records.h"

namespace yh::pipeline::detail {

// The proposal of one work item and its questions, numbered consecutively
// from `question_start`; the proposal's unresolved_question_ids are exactly
// their ids. `search_result` is the work item's own copy of its catalogue
// search result: assembly writes its annotations there (hints, link scores,
// routes, machine links, the router's answer, the attribute bus and the
// clarification records). `references` maps record ids to R-references.
// Never throws on incomplete data.
AssembledProposal assemble_proposal(const WorkItem& work_item, Json& search_result, const Json& references,
                                    int question_start);

// The exits tried before a bill is chosen, in order: structural variant,
// pipe material, power cabinet, preflight and cement-stabilised transport.
std::optional<AssembledProposal> pre_bill_exit(const WorkItem& work_item, const Json& search_result,
                                               const Json& references, int question_start);

// The preflight hints: facts without which no catalogue line is safe.
std::vector<std::string> preflight_hints(const WorkItem& work_item);

// The bill of the proposal (an annotated copy), or none. Conflict hints go to
// the search result's `hints`; the chosen bill's annotations are written back
// onto its entry in the search result's `bills`.
std::optional<Json> choose_proposal_bill(const WorkItem& work_item, Json& search_result);

// The bill choose_proposal_bill makes for the search result, chosen on a
// copy of only the result's bills (all it reads), so that the result is
// left as it is and its quotas, links and rules are not copied.
std::optional<Json> choose_proposal_bill_on_copy(const WorkItem& work_item, const Json& search_result);

// A scaffold quota proposed without a bill, or none when no quota title
// names a scaffold.
std::optional<AssembledProposal> scaffold_proposal(const WorkItem& work_item, const Json& search_result,
                                                   const Json& references, int question_start);

// The questions of an item without a safe proposal.
AssembledProposal fallback_proposal(const WorkItem& work_item, int question_start);

}  // namespace yh::pipeline::detail
