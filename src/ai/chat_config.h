#pragma once
// Which chat provider one AI request calls, at which address, with which
// model, time limit, key and message format; the request headers and token
// limits; the grading of a model's identity; and the user sentences for the
// chat client's failures.
//
// Values come from the settings, the sealed key store and the environment
// (an empty variable counts as absent). Nothing here holds state.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/json.h"
#include "foundation/http_exchange.h"

namespace yh::ai {

using core::Json;

// The routing of one request. Deliberately without a text or map form: the
// key must never be shown, logged or stored from here.
struct AIRequestConfig {
    std::string provider;               // "ccswitch", "deepseek" or "zhipu"
    std::string base_url;               // passed the endpoint check, no trailing "/"
    std::string model;                  // may be empty
    long long timeout = 35;             // seconds, 8..180
    std::string api_key;                // may be empty
    std::string api_format = "openai";  // lower case
};

// The sanitised facts of one completion: no prompt, body, header or key.
struct CompletionMetadata {
    std::string provider;
    std::string endpoint;  // the base address that was called
    std::string requested_model;
    std::string response_model;
    std::string response_id;
    std::string finish_reason;
    bool completion_endpoint_working = false;

    Json to_dict() const;
    // Reads the map form; absent or foreign values count as empty.
    static CompletionMetadata from_dict(const Json& map);
};

inline constexpr const char* DEFAULT_CCSWITCH_MODEL = "gpt-5.6-sol";
inline constexpr const char* UNSAFE_ENDPOINT_MESSAGE = "AI 服务地址不符合安全要求";
// The chat client's text, after the provider's label, for a server whose
// certificate failed verification.
inline constexpr const char* UNTRUSTED_CERTIFICATE_TEXT = "服务器证书不受信任";
inline constexpr const char* NO_MODEL_SELECTED_MESSAGE = "尚未选择 AI 模型，请在设置中点击“获取模型”后选择。";

// In this order.
inline constexpr const char* MODEL_IDENTITY_STATUSES[] = {
    "MODEL_IDENTITY_VERIFIED",       "COMPLETION_AVAILABLE_MODEL_IDENTITY_UNVERIFIED",
    "PROVIDER_ENDPOINT_UNREACHABLE", "COMPLETION_ENDPOINT_FAILED",
    "REQUESTED_MODEL_ID_UNRESOLVED",
};

// ---- errors of the chat client ---------------------------------------------------------
// Every failure is a runtime error "{label} {text}"; these kinds let callers
// tell some apart.

// The provider answered the model-list call but listed no model id.
class EmptyModelListError : public core::RuntimeError {
  public:
    using core::RuntimeError::RuntimeError;
    std::string name() const override { return "EmptyModelListError"; }
};

// The answer was still cut off after the one repeat request.
class IncompleteAIResponseError : public core::RuntimeError {
  public:
    using core::RuntimeError::RuntimeError;
    std::string name() const override { return "IncompleteAIResponseError"; }
};

// "{label} HTTP {status}": keeps the type name of a runtime error and carries
// the status and the provider's Retry-After (seconds) for a back-off.
class AIHttpError : public core::RuntimeError {
  public:
    AIHttpError(const std::string& message, long status, std::optional<double> retry_after_seconds)
        : core::RuntimeError(message), status_(status), retry_after_(retry_after_seconds) {}
    long status() const { return status_; }
    std::optional<double> retry_after_seconds() const { return retry_after_; }

  private:
    long status_;
    std::optional<double> retry_after_;
};

// The caller's cancel flag stopped the call.
class AICallCancelled : public core::RuntimeError {
  public:
    AICallCancelled() : core::RuntimeError("AI 请求已取消。") {}
    std::string name() const override { return "AICallCancelled"; }
};

// ---- configuration ------------------------------------------------------------------------

// Resolves the request's routing from a settings map, the key store and the
// environment. Throws a runtime error UNSAFE_ENDPOINT_MESSAGE (the endpoint
// check's own sentence nested inside) when the address is not acceptable.
AIRequestConfig build_ai_request_config(const Json& settings);

// The rules that the chat calls share, also used without a configuration
// record (the settings dialog's model list and probe).
namespace detail {

// The header map of every request: Content-Type, Accept, User-Agent and, with
// a key (the argument, else the environment's), Authorization and for the
// local proxy also x-api-key.
foundation::HttpHeaders headers(std::string_view provider, std::string_view api_key = "");
// The completion token limit, 600..8192.
long long read_max_tokens(std::string_view provider = "", std::string_view model = "");

// Fallbacks from the environment alone.
std::string provider(std::string_view value = "");
// Throws UNSAFE_ENDPOINT_MESSAGE when the resolved address is not acceptable.
std::string base_url(std::string_view provider = "", std::string_view configured = "");
std::string api_key(std::string_view provider, std::string_view explicit_key = "");
// Throws NO_MODEL_SELECTED_MESSAGE when no model can be found.
std::string selected_model(std::string_view provider, std::string_view model = "");
long long read_timeout();
// CCSWITCH_API_FORMAT trimmed and lower-cased, else "openai".
std::string api_format();
// The address when it passes the endpoint check; else a runtime error
// UNSAFE_ENDPOINT_MESSAGE with the check's sentence nested as its cause.
std::string checked_endpoint(std::string_view address);

}  // namespace detail

// ---- identity and user sentences ---------------------------------------------------------

// The ModelIdentityVerdict map. `completion` may be a CompletionMetadata map
// or null (no completion).
Json assess_model_identity(std::string_view provider, std::string_view endpoint, std::string_view requested_model,
                           bool endpoint_reachable, const Json& completion = Json(),
                           const std::vector<std::string>& catalog_model_ids = {},
                           std::string_view configured_route_model = "");
Json assess_model_identity(std::string_view provider, std::string_view endpoint, std::string_view requested_model,
                           bool endpoint_reachable, const CompletionMetadata& completion,
                           const std::vector<std::string>& catalog_model_ids = {},
                           std::string_view configured_route_model = "");

// The reason and category of an AI run that ran out of its time budget.
inline constexpr const char* AI_RUN_DEADLINE_EXCEEDED = "AI_RUN_DEADLINE_EXCEEDED";

// One Chinese sentence for the user from a failure text: by the failure's
// own cause (an HTTP status, a time-out, an address or reply that cannot be
// used, a refused key, a model missing from the list, an answer that failed
// its checks, the run's time budget). A text of the program's own codes,
// paths or type names is never handed through: such a failure gets a general
// sentence, and its detail belongs in the log.
std::string friendly_ai_error(std::string_view detail, std::string_view provider = "");
std::string friendly_ai_error(const std::exception& error, std::string_view provider = "");

}  // namespace yh::ai
