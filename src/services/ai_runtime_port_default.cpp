// The port bound to the AI runtime. Kept apart from the rest of the port so
// that binding the runtime touches this file alone.

#include <memory>

#include "ai/answer_text.h"
#include "ai/answer_validation.h"
#include "ai/candidate_pool.h"
#include "ai/chat_config.h"
#include "ai/final_result.h"
#include "ai/live_client.h"
#include "ai/runtime.h"
#include "core/json.h"
#include "services/ai_runtime_port.h"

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
    // The catalogue is fetched afresh for every request; a client that would
    // not be the configured model refuses to exist and the job falls back.
    // The run is given a budget of its own, so a slow provider cannot hold a
    // request for every attempt's whole time limit.
    port.live_ai_client = [](const Json& settings) -> AiRunner {
        ai::LoadedProvider loaded = ai::load_provider_catalog(settings);
        auto client = std::make_shared<ai::LiveAIClient>(std::move(loaded.config), std::move(loaded.catalog));
        return [client](const std::string& description, const std::string& quota_edition,
                        const std::string& standard_edition, const core::CancelFlag& cancel) -> Json {
            return ai::run_ai_throughout(description, *client, quota_edition, standard_edition, std::nullopt, true,
                                         cancel, ai::run_deadline_seconds(client->config().timeout));
        };
    };
    port.build_final_display_payload = [](const Json& structured_answer, const Json& final_result) -> Json {
        return ai::build_final_display_payload(structured_answer, final_result);
    };
    port.render_structured_ai_response = [](const Json& payload, const Json& final_result) -> std::string {
        return ai::render_structured_ai_response(payload, final_result);
    };
    port.validate_ai_answer = [](const std::string& answer, const Json& result) -> Json {
        return ai::validate_ai_answer(answer, result);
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
