#pragma once
// The candidate pool: the whitelist of catalogue records a chat model may
// cite for one pricing result, and the only door through which AI mode sees
// candidates. It is built from the local result's own records alone: the
// best-ranked candidates of the result's discipline and editions, the
// semantic candidates, the quotas the catalogue links to a selected bill, and
// every bill and quota the local proposals selected, as far as the result
// holds their records. Each becomes a fixed 28-key view.
//
// Also here: the coverage matrix (which quota roles a work item's text
// requires and whether a line of its proposal covers each) and the role rules
// that guess a quota's roles from its title.
//
// Pure functions; the result is never changed.

#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace yh::ai {

using Json = core::Json;

inline constexpr std::string_view AI_CANDIDATE_POOL_VERSION = "pricing-candidates-v2";
inline constexpr int BILL_CANDIDATE_LIMIT = 10;
inline constexpr int QUOTA_CANDIDATE_LIMIT = 20;

// The CandidatePool of a result. The caps bound only the ranked and the
// semantic candidates (each at least one); selected records and the linked
// quotas of selected bills come on top.
Json build_ai_candidate_pool(const Json& result, int bill_limit = BILL_CANDIDATE_LIMIT,
                             int quota_limit = QUOTA_CANDIDATE_LIMIT);

// The pool of a result as it stands under `ai_candidate_pool`, or one built
// with the default caps when the result holds none.
Json pool_of(const Json& result);

// One CoverageRow per required role of each proposal (main, adjustment,
// transport, paving, curing), proposals in the given order.
Json build_coverage_matrix(const Json& result, const Json& proposals);

// The roles a quota title may play, most likely first; never empty.
std::vector<std::string> quota_role_candidates(std::string_view title);

}  // namespace yh::ai
