#pragma once
// Explainable scores for pairing one bill item with one quota item when the
// catalogue holds no reviewed relation between them. The records are
// proposals for review: the engine never marks one VERIFIED. A validator and
// a coverage summary serve offline review of relation data.

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace yh::pipeline {

using Json = core::Json;

inline constexpr std::array<std::string_view, 7> RELATION_STATUSES = {
    "REJECTED", "VERIFIED", "CANDIDATE", "CONFLICTED", "DEPRECATED", "NEEDS_REVIEW", "AUTO_HIGH_CONFIDENCE",
};

// Score parts of one bill/quota pair: the keys of a relation candidate from
// `text_match_score` to `conflicts`.
Json score_relation(const Json& bill, const Json& quota);

// One candidate record per quota, best first (score descending, conflict
// penalty ascending, quota code ascending), at most max(1, limit).
std::vector<Json> generate_relation_candidates(const Json& bill, const std::vector<Json>& quotas, long long limit = 20);

// Problems of one relation record, in a fixed order; empty when sound.
std::vector<std::string> validate_relation_candidate(const Json& record);

// How many of the bills have relation records, and how good they are.
Json relation_coverage(const std::vector<Json>& bills, const std::vector<Json>& relations);

namespace detail {
// The token set of a value: adjacent character pairs, runs of ASCII letters
// and digits, and CJK runs in pieces of two to eight characters.
std::set<std::string> relation_tokens(const Json& value);
// Intersection over union of the token sets (0 when both are empty).
double relation_overlap(const Json& a, const Json& b);
}  // namespace detail

}  // namespace yh::pipeline
