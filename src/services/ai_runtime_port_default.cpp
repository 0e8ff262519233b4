// The port bound to the AI runtime. Kept apart from the rest of the port so
// that binding the runtime touches this file alone.
//
// Until the runtime's functions are linked in, every operation raises the
// runtime error of an unbound operation: the AI-off road then ends in a
// search error and the AI-on road in the job's last handler, and nothing
// pretends to have analysed anything.

#include "services/ai_runtime_port.h"

namespace yh::services {

namespace {

AiRuntimePort make_default_port() {
    AiRuntimePort port;
    port.build_ai_candidate_pool = [](const Json&, int, int) -> Json {
        raise_unbound_operation("build_ai_candidate_pool");
    };
    port.build_local_final = [](const Json&, bool, const Json&, const std::string&,
                                std::optional<bool>) -> std::pair<Json, Json> {
        raise_unbound_operation("build_local_final");
    };
    port.classify_ai_failure = [](const std::string&) -> std::string {
        raise_unbound_operation("classify_ai_failure");
    };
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
    port.friendly_ai_error = [](const std::string&, const std::string&) -> std::string {
        raise_unbound_operation("friendly_ai_error");
    };
    return port;
}

}  // namespace

const AiRuntimePort& default_ai_runtime_port() {
    static const AiRuntimePort port = make_default_port();
    return port;
}

}  // namespace yh::services
