// The port bound to the AI runtime. Kept apart from the rest of the port so
// that binding the runtime touches this file alone.
//
// An operation whose runtime function is not linked in raises the runtime
// error of an unbound operation: the road that needs it ends in the job's
// handlers, and nothing pretends to have analysed anything.

#include "services/ai_runtime_port.h"

#include "ai/candidate_pool.h"
#include "ai/chat_config.h"
#include "ai/final_result.h"
#include "core/json.h"

namespace yh::services {

namespace {

AiRuntimePort make_default_port() {
    AiRuntimePort port;
    port.build_ai_candidate_pool = [](const Json& result, int bill_limit, int quota_limit) -> Json {
        return ai::build_ai_candidate_pool(result, bill_limit, quota_limit);
    };
    port.build_local_final = [](const Json& local_result, bool fallback, const Json& reject_reason,
                                const std::string& failure_category,
                                std::optional<bool> ai_attempted) -> std::pair<Json, Json> {
        return ai::build_local_final(local_result, fallback, core::text_list(reject_reason), failure_category,
                                     std::nullopt, ai_attempted);
    };
    port.classify_ai_failure = [](const std::string& detail) -> std::string { return ai::classify_ai_failure(detail); };
    port.live_ai_client = [](const Json&) -> AiRunner { raise_unbound_operation("live_ai_client"); };
    port.build_final_display_payload = [](const Json&, const Json&) -> Json {
        raise_unbound_operation("build_final_display_payload");
    };
    port.render_structured_ai_response = [](const Json&, const Json&) -> std::string {
        raise_unbound_operation("render_structured_ai_response");
    };
    port.validate_ai_answer = [](const std::string&, const Json&) -> Json {
        raise_unbound_operation("validate_ai_answer");
    };
    port.friendly_ai_error = [](const std::string& detail, const std::string& provider) -> std::string {
        return ai::friendly_ai_error(detail, provider);
    };
    return port;
}

}  // namespace

const AiRuntimePort& default_ai_runtime_port() {
    static const AiRuntimePort port = make_default_port();
    return port;
}

}  // namespace yh::services
