#pragma once
// Text for a language model from one catalogue search result: the leading
// candidates with their references, record ids and ranking reasons, and a
// complete Chinese instruction for a short, citation-bound answer around them.
// (The AI runtime builds its own inputs; these are utilities.)

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json.h"

namespace yh::catalogue {

using core::Json;

inline constexpr std::size_t DEFAULT_CONTEXT_LIMIT = 12000;
inline constexpr std::size_t PROMPT_DESCRIPTION_LIMIT = 500;
inline constexpr const char* USER_DESCRIPTION_OPEN = "<<<USER_DESCRIPTION";
inline constexpr const char* USER_DESCRIPTION_CLOSE = "USER_DESCRIPTION";

// The leading bills, quotas, links and guidance of a search result, three
// lines per item, cut to `limit` characters. Throws PolicyViolation when the
// result carries commercial reference data.
std::string context_for_ai(const Json& result, std::size_t limit = DEFAULT_CONTEXT_LIMIT);

// The full instruction for the model: role, safety rules, the description
// (as data between its block markers), scope, conditions, trust status,
// retrieved material and the answer format. Throws PolicyViolation like
// context_for_ai.
std::string build_ai_prompt(std::string_view description, const Json& result);

}  // namespace yh::catalogue
