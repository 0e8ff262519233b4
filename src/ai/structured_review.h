#pragma once
// The single-call structured review, kept beside the three-role runtime: one
// model call gets the local proposal and the candidate pool and returns a
// full StructuredAnswer, which is parsed strictly, checked against the local
// result and its pool, and judged by an arbiter. The arbiter lets the model's
// proposal replace the local one only when every changed record is declared
// in the answer's change set and each change rests on decisive evidence that
// agrees with a confidently parsed attribute and with the target candidate's
// own text. Normalised proposals take every catalogue field from the pool and
// are never confirmed: only a person confirms.
//
// All four use the result's own `ai_candidate_pool` when it is a map, else a
// pool built with the default caps.

#include <string>
#include <string_view>

#include "ai/final_result.h"
#include "core/json.h"

namespace yh::ai {

using Json = core::Json;

// The prompt of the single call. Throws catalogue::PolicyViolation for a
// result that holds reference-sourced data.
std::string build_structured_ai_prompt(std::string_view description, const Json& result);

// The answer map; throws core::ValueError "AI 未返回有效的结构化 JSON" or
// "AI 结构化结果必须是 JSON 对象".
Json parse_structured_ai_response(std::string_view text);

// The StructuredValidation {valid, errors, warnings, structured}.
Json validate_structured_ai_response(const Json& answer, const Json& result);

// The final result and its trace. Throws core::ValueError for an invalid
// validation, or when the accepted proposal fails the pricing validator.
LocalFinal apply_validated_ai_decision(const Json& local_result, const Json& structured_validation,
                                       const Json& raw_payload);

}  // namespace yh::ai
