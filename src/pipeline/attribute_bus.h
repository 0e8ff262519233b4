#pragma once
// The resolved-attribute bus: the one record of the facts already settled for
// a work item (typed attributes with lengths in millimetres, the normalised
// and parsed words, quota codes the parameter router resolved and codes of
// reviewed or page-linked relations). The question stage asks it whether a
// field is known before a question goes out and appends its question events.
// The bus only records what others established; it never creates a code.
//
// Shape: {"schema_version": 1, "resolved_attributes": {field: entry}, "events": []}
// where an entry is {"value", "source", "confidence": "HIGH", ...}.

#include <string>
#include <string_view>

#include "core/json.h"
#include "pipeline/records.h"

namespace yh::pipeline {

// A new bus for the work item. `parameter_router` is the router's answer
// (`allowed`, `excluded`), `selected_links` and `quota_lines` lists of link
// maps; any of them may be null or empty.
Json build_resolved_attribute_bus(const WorkItem& work_item, const Json& parameter_router = Json(),
                                  const Json& selected_links = Json::array(), const Json& quota_lines = Json::array());

// The bus field a question field is recorded under (thickness -> thickness_mm, ...).
std::string canonical_field(std::string_view field);

// True when the bus holds the canonical field with confidence HIGH.
bool bus_has_high(const Json& bus, std::string_view field);

}  // namespace yh::pipeline
