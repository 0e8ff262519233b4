#pragma once
// The object the catalogue reads in a work item: the head noun among the bill
// names and linked quota words its span holds, where the vocabulary gave it
// none, a material word, a part of a longer word, or a word the thesaurus
// reads as the catalogue's.

#include <string>
#include <string_view>

#include "core/json.h"
#include "pipeline/records.h"

namespace yh::pipeline::detail {

// The object the catalogue reads in the span, or empty: among the bill names
// and the head words of linked quota titles that the span holds, the one that
// ends last in the span (the head noun of the clause), the longest among
// those; material words are passed over while any other name is held. Only
// asked when the vocabulary gave the item no object, or gave a material word
// that such a name follows.
std::string catalogue_object(const WorkItem& work_item, const core::Json& search_result);

// The member an item digs or fills earth at (条形基础挖槽, 独基基坑挖土,
// 承台回填), or empty: it writes a digging or filling verb of the actions
// list as a word of its own, and its object (or, where the vocabulary gave
// none, the one the catalogue reads) is a member some candidate builds (a
// title writes it, none of those writes earthwork). The member is then
// where the work is done, not what the work is.
std::string earthwork_host(const WorkItem& work_item, const core::Json& search_result);
// Whether a text writes earthwork: a digging or filling verb as a word.
bool writes_earthwork(std::string_view text);

// Whether the item's vocabulary object should give way to the catalogue's:
// it has none, or its object is a material word and the catalogue names a
// head noun after it.
bool object_from_catalogue(const WorkItem& work_item, const core::Json& search_result, std::string& object);

}  // namespace yh::pipeline::detail
