#pragma once
// Site language against catalogue language: extra search texts (bill codes,
// bill names, quota codes with their titles) that widen the retrieval of a
// work item, the bill codes whose broad standard names are the right bill for
// it, and the merge of one search result into another.
//
// Aliases only widen retrieval: whatever they bring in still passes the
// conflict gate, the edition filters, the unit checks and the confirmation gate.

#include <span>
#include <string>
#include <vector>

#include "core/json.h"
#include "pipeline/records.h"

namespace yh::pipeline::detail {

// The alias texts of the work item, trade by trade (building, installation,
// municipal, landscape) in rule order, each once, none empty.
std::vector<std::string> retrieval_aliases(const WorkItem& work_item);

// The preferred bill codes of the work item (form "010807001-000"): those of
// the first rule that fires, trade by trade; possibly none.
std::vector<std::string> preferred_bill_codes(const WorkItem& work_item);

// Merges `extra` into `base` (groups joined without repeated records, empty
// scalar keys filled) and returns `base`; an `extra` passed as an rvalue
// gives up its records instead of having them copied.
core::Json& merge_search_results(core::Json& base, const core::Json& extra);
core::Json& merge_search_results(core::Json& base, core::Json&& extra);
// Merges every extra, in their order, into `base`, as one merge after another
// would, in one pass; the extras give up their records. Without extras
// `base` is left as it is.
core::Json& merge_search_results(core::Json& base, std::span<core::Json* const> extras);

}  // namespace yh::pipeline::detail
