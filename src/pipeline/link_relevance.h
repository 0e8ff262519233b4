#pragma once
// How well one bill-to-quota link, or one quota record dressed as a link (a
// probe), fits one work item: a score from thickness, mortar ratio, families,
// object preferences, materials, the item's words and tokens, laying methods
// and the query conditions, together with the annotations that later become
// quota-line reasons, clarification hints and conflict drops.

#include <vector>

#include "core/json.h"
#include "pipeline/bill_selection.h"
#include "pipeline/records.h"

namespace yh::pipeline::detail {

// The link relevance's own object preference table.
extern const std::vector<ObjectPreference> LINK_OBJECT_PREFERENCES;

// The key of a link's conflicts that are sizes outside the bands its title
// prints; they are among its `conflicts` too.
inline constexpr const char* SIZE_CONFLICTS = "size_conflicts";

// The relevance of the link for the work item (may be negative). Writes
// `match_reasons`, `missing_conditions`, `conflicts`, when a size is outside
// a band of the title `size_conflicts`, and, when the conflict gate objects,
// `hard_conflicts` onto `link`: pass the work item's own copy. Sizes outside
// a band leave the score as it is (the quota still names the work).
double link_relevance(core::Json& link, const WorkItem& work_item);

}  // namespace yh::pipeline::detail
