#pragma once
// How an accepted review and an accepted final audit change a copy of the
// local result, and the hard gate that judges the outcome. The review chooses
// per work item among records the bounded pool and the local result hold;
// every bill and quota field it writes is copied from those records, never
// from the model's words. The audit can only keep, reject or send back for
// clarification what the review selected. After each step the pricing
// validator and the semantic contradiction guard run: an invalid result is
// marked for the local fallback ("BLOCK"), a valid one counts as decided by
// the model under the guards ("AI_GUARDED").
//
// What the local analysis shows is protected: a ready quota-only proposal
// built from machine relation candidates is never replaced by the model, only
// annotated; a proposal that shows a bill with quota lines is replaced only by
// a selection that ends ready on verified relations (keeping every verified
// local line), and otherwise stays, endorsed when the model chose exactly its
// lines, else annotated with what the model said. A line keeps the provenance
// of its relation whichever path chose it, so the model can endorse a machine
// candidate but never make it more than the local analysis made it.
//
// Pure functions; the inputs are never changed.

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace yh::ai {

using Json = core::Json;

// The result in the making and its HardGateRecord.
using GatedResult = std::pair<Json, Json>;

// `review` is an answer that passed the review check; `bounded_pool` the
// pool the review was offered.
GatedResult apply_professional_review(const Json& local_result, const Json& review, const Json& bounded_pool);

// `audit` is an answer that passed the audit check. A refusal never empties
// what the local analysis shows: a proposal the local result (when given)
// shows with a bill and quota lines comes back in place of the model's.
GatedResult apply_final_audit(const Json& reviewed_result, const Json& audit, const Json& local_result = Json());

// How much of the model's own choice a gated result holds, from the
// proposals' dispositions and the audit's decision (empty when no audit
// ran): {"state", "reason", "decision_source"}. `state` is
// "adopted_audited" (the model's choice stands and the audit accepted it),
// "adopted_unaudited" (it stands without an accepting audit), "asked" (the
// model asked for a missing fact) or "not_adopted" (the local result stands;
// `reason` says why, as a clause, when known). `decision_source` is "AI"
// when some proposal holds the model's own decision, else "LOCAL".
Json ai_adoption(const Json& result, std::string_view audit_decision);

// Records ai_adoption on a result that passed its gate ("ai_adoption"
// without the source) and sets decision_source and final_source ("AI_GUARDED",
// or "LOCAL" when the local result stayed final).
void record_ai_adoption(Json& result, std::string_view audit_decision);

// Whether the proposal is a ready quota-only proposal of machine relation
// candidates that the model may not replace; `blocking` says its work item
// has a clarification question.
bool is_ready_quota_only_review_candidate(const Json& proposal, bool blocking);

// The record ids of a proposal's quota lines whose relation to its bill is
// verified ("VERIFIED"): lines the model may neither remove nor replace.
std::vector<std::string> verified_line_ids(const Json& proposal);
// Whether the proposal has a bill and at least one verified line.
bool holds_verified_line(const Json& proposal);

// The non-empty ids of the result's work items.
std::set<std::string> work_item_ids(const Json& result);

}  // namespace yh::ai
