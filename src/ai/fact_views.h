#pragma once
// What a chat model may see of the catalogue: the candidate pool of a local
// result narrowed to the candidates a review may cite, each candidate as one
// compact, length-capped CandidateFactView, the views packed with a
// ContextBudgetAudit, and the exact inputs of the review and audit roles. Also the
// semantic reading that the compiler takes from an understanding answer and
// the InformationSufficiency record that keeps bill, main-quota and
// full-set identifiability apart.
//
// Pure functions on copies.

#include <optional>
#include <string>
#include <string_view>

#include "ai/role_contract.h"
#include "core/json.h"

namespace yh::ai {

using Json = core::Json;

// The pool with at most `bill_limit` bills and `quota_limit` quotas in pool
// order, plus every candidate the local proposals selected that ranks beyond
// the cut; records the ceilings and the limits.
Json bounded_candidate_pool(const Json& pool, const Json& local_result, int bill_limit = AI_BILL_FACT_LIMIT,
                            int quota_limit = AI_QUOTA_FACT_LIMIT);

// The CandidateFactView of one pool candidate (`bill` picks the bill form).
Json candidate_fact_view(const Json& candidate, bool bill);

// {bill_candidates, quota_candidates, bill_count, quota_count,
// fact_authority, context_budget_audit} of a (bounded) pool.
Json build_candidate_fact_pack(const Json& pool);
Json audit_candidate_fact_pack(const Json& pack);

// The six identifiability flags; an override, when given, wins.
Json information_sufficiency(bool bill_selected, bool quota_selected, bool fullset_verified,
                             std::optional<bool> bill_override = std::nullopt,
                             std::optional<bool> quota_override = std::nullopt,
                             std::optional<bool> fullset_override = std::nullopt);

Json build_work_signature(std::string_view raw_input, const Json& understand);

// The payload of the professional review: the description, the model's
// reading, the local context and exactly the facts of the bounded pool that
// the review's references are later checked against.
Json build_review_input(std::string_view raw_input, const Json& understand, const Json& local_result,
                        const Json& bounded_pool);

// The payload of the final audit: the reviewed selection, the fact views of
// exactly the selected records and the relations between them, so the audit
// can only keep or veto what the review chose.
Json build_final_audit_input(std::string_view raw_input, const Json& reviewed_result, const Json& bounded_pool);

// The semantic reading the compiler takes from an understanding answer.
Json understand_to_semantic(const Json& understand);

namespace detail {

// The value's text (falsy values give ""), trimmed and cut to `limit` characters.
std::string trim_text(const Json& value, std::size_t limit = 500);

// The links of the result whose bill and quota are both in the pool, as
// relation rows with their provenance.
Json relation_rows(const Json& result, const Json& pool);

}  // namespace detail

}  // namespace yh::ai
