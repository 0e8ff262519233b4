#pragma once
// The folding of a short clarification answer into the description it
// answers, so that the next analysis reads the answer as part of the work.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.h"
#include "pipeline/records.h"

namespace yh::pipeline {

// What joins an answer to the text of the work item it answers. A comma would
// let the answer read as a work item of its own (a material such as 塑料管 is
// also the name of a bill); within the item's own words it is the same fact
// as one typed there.
inline constexpr std::string_view ANSWER_JOINER = " ";

// The merged description and the answered question's id, or none. The answer
// (1 to 80 characters, one phrase) is appended to the span of the work item
// that the answered question asked about, after ANSWER_JOINER; without
// `question_id` the first question counts as answered.
std::optional<std::pair<std::string, std::string>> merge_clarification_context(
    const Json& previous_result, std::string_view answer, const std::optional<std::string>& question_id = std::nullopt);

}  // namespace yh::pipeline
