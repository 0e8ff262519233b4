#pragma once
// The clarification questions shown for a result.
//
// The cards never show a result's stored question list as it stands: questions
// asking for the same fact of the same work item are merged, questions of
// another kind of construction than the user described are dropped, and so are
// questions the user's own text already answers. When nothing is left and the
// result offers no usable way forward, at most one question is generated for
// display, chosen by the kind of work described: a PresentationQuestion
// {`id` "PRESENTATION-<field>", `field`, `work_item_id`, `question`, `options`,
// `impact`, `affects`, `_presentation_only` true}. The stored result is never
// changed. Callers pass the display copy of the result.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace yh::presentation {

using core::Json;

// The questions to show, in order: runtime questions (possibly merged), or one
// generated question, or none. An absent result gives an empty list.
Json build_presentation_clarification_questions(const Json& result);

// Questions about the same field of the same work item merged into the one
// that says most, at the place where the first of them stood.
Json dedupe_clarification_questions(const Json& questions);

// False when the question belongs to another kind of work than the user text
// describes (a depth question on a painting job).
bool presentation_question_is_compatible(const Json& question, std::string_view user_text);

// A generated question of `field` (which must have a copy row).
Json presentation_question(std::string_view field, std::string_view work_item_id,
                           const std::vector<std::string>& options);

// The one question generated for the kind of work of the user text, or none.
std::optional<Json> generated_first_question(const Json& result, std::string_view user_text);

}  // namespace yh::presentation
