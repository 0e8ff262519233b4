#pragma once
// The head noun of the thing a work item builds as the catalogue knows its
// words, and the bills of that thing a full-text search may miss.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/scans/name_index.h"
#include "core/json.h"
#include "pipeline/records.h"

namespace yh::pipeline::detail {

// Whether the catalogue's texts write every character pair of a word.
bool writes_all_pairs(const catalogue::NameIndex& index, const std::u32string& word);

// The head noun of the thing the item builds (work_head.h), read with the
// catalogue's words: a head the catalogue writes wins over one it does not,
// a material it bills as a thing can be the head, and a head inside a word
// the thesaurus reads as the catalogue's is that word. None where the item
// names no thing.
std::optional<std::u32string> item_head(const WorkItem& work_item, const catalogue::NameIndex& index);

// The bills of the index whose names end on the thing the item builds (its
// head, as item_head reads it), where
// no bill the search found does: a full-text search for "钢筋砼柱" ranks the
// long names that share its material (预制钢筋混凝土方桩) above the short ones
// that build the thing (矩形柱), and a choice among those would rest on the
// material alone. Only where the head closes the item's first run of words,
// only bills of the item's discipline when it has one and none whose name
// writes another material than the item's, in the index's order, at most
// `limit`.
std::vector<std::string> head_named_bill_codes(const WorkItem& work_item, const std::optional<std::u32string>& head,
                                               const core::Json& search_result, const catalogue::NameIndex& index,
                                               std::size_t limit);

}  // namespace yh::pipeline::detail
