#pragma once
// Routing a work item's links by the parameter conditions of their verified
// relations (thickness, depth, diameter and height bounds, text branches such
// as the root type or the material variant): a link whose condition the
// description contradicts is excluded with the conflict, one whose deciding
// value the description leaves open is allowed with the missing field named.

#include <string>
#include <vector>

#include "core/json.h"

namespace yh::catalogue {

using core::Json;

inline constexpr const char* PARAMETER_ROUTE_ACCURACY_BASIS = "PDF applicability fields only";

// A work item's links routed by the relations' parameter conditions.
struct ParameterRoute {
    std::vector<Json> allowed;                // routed link copies
    std::vector<Json> excluded;               // routed link copies with their conflicts
    std::vector<std::string> missing_fields;  // sorted by code point
    std::string accuracy_basis = PARAMETER_ROUTE_ACCURACY_BASIS;

    Json to_dict() const;
};

// Sorts a work item's links (`attributes`, `source_span` of the item's map
// form) into allowed and excluded copies by their parameter conditions.
ParameterRoute route_parameter_candidates(const Json& work_item, const Json& links);

}  // namespace yh::catalogue
