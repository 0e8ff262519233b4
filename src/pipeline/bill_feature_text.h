#pragma once
// The project-characteristic text of a chosen bill, filled with the facts of
// the user's own description in its own words.

#include <string>
#include <string_view>

#include "core/json.h"
#include "pipeline/records.h"

namespace yh::pipeline {

// What a characteristic line says when the description gives nothing for it.
inline constexpr std::string_view MISSING_FEATURE_VALUE = "未明确（原描述未提供）";

namespace detail {

// The bill's characteristic lines (`characteristics`, any value read as text)
// filled with the work item's facts, lines joined by line feeds.
std::string bill_feature_description(const WorkItem& work_item, const Json& characteristics);

}  // namespace detail

}  // namespace yh::pipeline
