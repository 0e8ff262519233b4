#pragma once
// The local side of a final result. A FinalResult is a copy of a pricing
// result marked with where its decision came from (`final_source`), the
// candidate pool it was judged against, a coverage matrix, the semantic
// guard's verdict and a version-2 DecisionTrace (the local proposal, what a
// model returned if anything, the validator's verdict, the final proposal
// and a construction-context snapshot). `build_local_final` makes a result
// final without a model: the normal form ("LOCAL") and the fallback form
// ("LOCAL_FALLBACK" in runtime mode "LOCAL_SAFE_FALLBACK").
//
// Also here: `classify_ai_failure`, the keyword taxonomy that names why an
// AI-assisted run had to fall back before the runtime classified it.

#include <exception>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace yh::ai {

using Json = core::Json;

// The final result and its decision trace. The trace is also stored under
// the final result's `decision_trace`; keys added later go into both
// through `add_to_decision_trace`.
using LocalFinal = std::pair<Json, Json>;

// Makes the local result final; the local result is not changed.
// Fallback form: `raw_payload` is the model's raw payload (none: an empty
// map stands for it) unless `ai_attempted` is false, which says that no
// completion request was sent, so the trace records no call. The normal form
// ignores the payload. When the guard blocks, the result is validated again
// and `validation` (where the local result had one) and the trace's
// validator result describe the stored result.
LocalFinal build_local_final(const Json& local_result, bool fallback = false,
                             const std::vector<std::string>& reject_reason = {}, std::string_view failure_category = "",
                             const std::optional<Json>& raw_payload = std::nullopt,
                             std::optional<bool> ai_attempted = std::nullopt);

// Sets each key of `keys` on the trace and on the final result's stored trace.
void add_to_decision_trace(LocalFinal& local_final, const Json& keys);

// JSON_SCHEMA_ERROR, VALIDATION_REJECT, TIMEOUT, HTTP_ERROR, NETWORK_FAILURE
// or PROVIDER_ERROR, by the first keyword rule that matches.
std::string classify_ai_failure(std::string_view detail);
std::string classify_ai_failure(const std::exception& error);

namespace detail {

// A DecisionTrace version 2. The pool it reports is the local result's (one
// built with the default caps when it has none). Every list and map is a copy.
Json decision_trace(const Json& local_result, const std::optional<Json>& raw_payload, const Json& validator_result,
                    const Json& final_result, std::string_view final_source,
                    const std::vector<std::string>& reject_reasons = {}, std::string_view failure_category = "",
                    const Json& arbiter = nullptr, const std::set<std::string>& copied_from_local = {});

// Lower-case SHA-256 of the value's canonical JSON.
std::string hash_payload(const Json& value);

}  // namespace detail

}  // namespace yh::ai
