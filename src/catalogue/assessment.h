#pragma once
// Judging a catalogue search result before it is returned: the discipline
// scope drops candidates of other disciplines, the hints name the facts that
// would change the answer, and the references number the evidence and give
// every candidate and the whole result a confidence, a match level and a
// decision status. The search applies them in that order (a code-form
// result, search_backend "code", gets no hints).

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace yh::catalogue {

using core::Json;

inline constexpr std::array<std::string_view, 4> DECISION_STATUSES = {"exact_match", "candidate_review",
                                                                      "needs_more_conditions", "no_reliable_candidate"};

inline constexpr std::size_t MAX_HINTS = 4;

// The discipline hints of a search without a discipline: several disciplines
// hold close items (the hint names them in brackets), or a plain note that
// every discipline was searched.
inline constexpr std::string_view MULTIPLE_DISCIPLINES_HINT_PREFIX = "多个专业均有相近子目（";
inline constexpr std::string_view ALL_DISCIPLINES_HINT = "当前为“全部专业”检索，锁定专业可减少跨专业干扰。";

// The Chinese hints on missing facts of a result (`quotas`, `bills`,
// `conditions`, `discipline`), at most four.
std::vector<std::string> missing_info_hints(const Json& result);

// "high" from 0.72, "medium" from 0.5, else "low".
std::string match_level(double confidence);

namespace detail {

// With a `discipline`, keeps only the items of that exact discipline in each
// candidate group (a missing group becomes an empty list); changes the map in
// place and returns it.
Json& enforce_discipline_scope(Json& result);

// Numbers the bills, quotas, links and guidance "R1", "R2", ..., fills in
// their default reasons and lists, sets each item's confidence and match
// level and the result's `confidence`, `match_level` and `decision_status`;
// changes the map in place and returns it.
Json& attach_references(Json& result);

}  // namespace detail

}  // namespace yh::catalogue
