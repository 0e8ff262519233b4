#pragma once
// Staging links the pipeline builds itself when the catalogue offers no
// reviewed bill-to-quota link that can serve a work item (or, for trades whose
// catalogue links are known to be unreliable, even when it does): every quota
// the item's search returned is scored against the item, at most three are
// kept (plus one layer adjustment), and each is marked as an unreviewed
// machine candidate. Such rows may appear in a proposal for internal review
// but never count as a reviewed relation.
//
// Pure: reads only its arguments; the search result's quota maps are copied.

#include <set>
#include <string>

#include "core/json.h"
#include "pipeline/cement_workflow.h"
#include "pipeline/records.h"

namespace yh::pipeline::detail {

// The machine link rows (at most four, in selection order) for the work item,
// the chosen bill and the quota list of the item's search result, with the
// relation candidates generated for them. Both are empty when nothing
// qualifies; a cement-stabilised base item always gets nothing here. A quota
// of `own_links` (the quota records the catalogue links to this bill, though
// unreviewed) comes before one the trade terms alone favour.
MachineLinks machine_relation_links(const WorkItem& item, const Json& bill, const Json& quotas,
                                    const std::set<std::string>& own_links = {});

// The trade terms this module adds to a quota's link relevance for the item
// (bonuses for titles that name the described trade, size bands, penalties
// for specialised variants); 0 when none applies. `quota` is a quota map.
double machine_link_terms(const WorkItem& item, const Json& quota);

}  // namespace yh::pipeline::detail
