#pragma once
// Answers the user's own description already states.
//
// Before a question is shown, the cards check whether the trusted user text
// (the queries, never spans, attributes or candidate titles that the pipeline
// or a model may have expanded) already answers it. With several work items
// only the question's own item counts, and only when its span still occurs
// literally in the user's text. The answer is returned as the user wrote it
// ("运距5km", "dn25"), not normalised.

#include <string>
#include <string_view>

#include "core/json.h"

namespace yh::presentation {

using core::Json;

// The text in which answers to the question are sought (possibly empty).
std::string known_clarification_source(const Json& question, const Json& result);

// The answer the user's text states for `field`, or empty when it states
// none. `question` may be null (no work item named).
std::string known_clarification_answer(std::string_view field, const Json& result, const Json& question = nullptr);

}  // namespace yh::presentation
