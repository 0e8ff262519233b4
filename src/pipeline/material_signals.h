#pragma once
// What a work item is made of, as recognition weighs it beside the fixed
// step that looks for the item's own material word in a title: the groups
// of the materials list (花岗岩 and 大理石 are 石材) let a title or its linked
// quotas that name the material in the catalogue's broader word speak for
// a bill, and a title of another make speak against it.

#include <string>

#include "core/json.h"
#include "pipeline/recognition_signals.h"
#include "pipeline/span_text.h"

namespace yh::pipeline::detail {

// Adds the material signals of one bill (a bill map of a search result
// with its linked quota titles) for an item whose trade-normalised search
// text is `source` and `item_reading` its reading.
void add_material_signals(const core::Json& bill, const SpanText& title_reading, const SpanText& item_reading,
                          const std::string& source, BillScore& score);

}  // namespace yh::pipeline::detail
