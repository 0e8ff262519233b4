#pragma once
// Quota-only proposals. When the bill catalogue has no safe bill item for a
// work item, the likely quota is still named: the item's quota records are
// ranked by retrieval score plus link relevance and, when one clears a fixed
// bar, it becomes a machine-candidate main line without a bill (with an
// optional layer adjustment, alternatives, display-only related bills and the
// questions its candidates raise). Such a proposal never passes the
// confirmation gate: it has no bill and its lines are machine candidates. It
// exists so that the estimator sees the likely quota and reviews it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "pipeline/records.h"

namespace yh::pipeline {

// One proposal with the questions it leaves open (numbered consecutively
// from the first question number the caller gave).
struct AssembledProposal {
    PricingProposal proposal;
    std::vector<ClarificationQuestion> questions;
};

namespace detail {

// The relation id a quota line offered without a bill carries: this prefix
// and the quota's record id.
inline constexpr std::string_view QUOTA_ONLY_RELATION_PREFIX = "candidate:quota-only:";

// The lowest combined score (retrieval score plus link relevance) a quota
// needs to be proposed without a bill.
inline constexpr double QUOTA_ONLY_MIN_SCORE = 240.0;

// At most three ranked quota probes (copies of the quota maps, marked as
// unreviewed machine candidates with `quota_only_score` and `relation_id`),
// best first. `quotas` is the search result's quota list and is not changed.
std::vector<Json> quota_only_candidates(const WorkItem& work_item, const Json& quotas);

// The quota-only proposal of the work item, or none when no quota qualifies.
// `references` maps record ids to their R-references.
std::optional<AssembledProposal> quota_only_proposal(const WorkItem& work_item, const Json& search_result,
                                                     const Json& references, int question_start);

// The R-reference of a record id, or empty text.
std::string reference_of(const Json& references, const Json& record_id);

// "清单第N页" / "定额第N页" (`book` "清单" or "定额") for a record with both a
// source path and a PDF page; empty text otherwise.
std::string evidence_page(const Json& record, std::string_view book);

// A line that proposes a quota record itself as an unreviewed machine
// candidate: no source link, basis "candidate_relation", status
// "machine_candidate", review "UNREVIEWED", with the quota's R-reference.
QuotaSelection machine_candidate_line(const Json& quota, std::string role, double factor, std::string reason,
                                      std::string relation_id, const Json& references);

}  // namespace detail

}  // namespace yh::pipeline
