#pragma once
// What the shell asks of the AI analysis runtime, one function per operation.
//
// The analysis job and the session export reach the runtime only through
// this port, so tests can drive every road (an answer, a fallback, a failed
// set-up) with scripted functions and no model. `default_ai_runtime_port()`
// binds the runtime's own functions; an operation that is not bound raises a
// runtime error when it is called (see `bound`).

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/errors.h"
#include "core/json.h"

namespace yh::services {

using core::Json;

inline constexpr const char* AI_THROUGHOUT = "AI_THROUGHOUT";
inline constexpr const char* LOCAL_SAFE_FALLBACK = "LOCAL_SAFE_FALLBACK";

// One AI-assisted analysis with a live client: description, quota edition,
// standard edition and the request's cancel flag give the AIRuntimeOutcome.
using AiRunner = std::function<Json(const std::string& description, const std::string& quota_edition,
                                    const std::string& standard_edition, const core::CancelFlag& cancel)>;

struct AiRuntimePort {
    // (result, bill_limit, quota_limit) -> the CandidatePool map.
    std::function<Json(const Json& result, int bill_limit, int quota_limit)> build_ai_candidate_pool;
    // (local result, fallback, reject_reason list, failure_category, ai_attempted)
    // -> the final result and its version-2 DecisionTrace. ai_attempted false
    // says that no completion request was sent; absent keeps the runtime's rule.
    std::function<std::pair<Json, Json>(const Json& local_result, bool fallback, const Json& reject_reason,
                                        const std::string& failure_category, std::optional<bool> ai_attempted)>
        build_local_final;
    // The failure category of an error message.
    std::function<std::string(const std::string& detail)> classify_ai_failure;
    // From the settings copy: the provider catalogue with a fresh model list
    // and the live client, as a runner of the three-role analysis. Raises
    // when the client cannot be built.
    std::function<AiRunner(const Json& settings)> live_ai_client;
    // (structured answer, final result) -> the DisplayPayload.
    std::function<Json(const Json& structured_answer, const Json& final_result)> build_final_display_payload;
    // (display payload, final result) -> the Markdown answer text.
    std::function<std::string(const Json& payload, const Json& final_result)> render_structured_ai_response;
    // (answer text, result map or null) -> the AnswerValidation map.
    std::function<Json(const std::string& answer, const Json& result)> validate_ai_answer;
    // (failure detail, provider key) -> one sentence for the user.
    std::function<std::string(const std::string& detail, const std::string& provider)> friendly_ai_error;
};

// The port bound to the AI runtime's functions.
const AiRuntimePort& default_ai_runtime_port();

// Raises the runtime error of an operation that is not bound.
[[noreturn]] void raise_unbound_operation(const char* name);

// The operation itself, or the runtime error when it is not set:
// `bound(port.validate_ai_answer, "validate_ai_answer")(text, result)`.
template <typename Function>
const Function& bound(const Function& operation, const char* name) {
    if (!operation) raise_unbound_operation(name);
    return operation;
}

}  // namespace yh::services
