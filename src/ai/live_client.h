#pragma once
// The per-request model client of the guarded runtime. Before an analysis the
// provider configuration is frozen and a fresh model list fetched (the
// ProviderCatalog); the client refuses to exist when the configured model is
// not in that list, so a model is never silently replaced. Each role call
// builds the prompt, sends it, reads and checks the answer, retries once with
// a repair prompt and records one trace per attempt; the summary of the
// traces tells whether the run really was the configured live model.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/chat_config.h"
#include "core/errors.h"
#include "core/json.h"

namespace yh::ai {

using core::Json;

// One model-list fetch.
struct ProviderCatalog {
    std::string provider;
    std::string endpoint;
    std::string requested_model;
    std::vector<std::string> available_model_ids;
    bool requested_model_available = false;
    long long request_count = 1;
    long long success_count = 0;
    long long failure_count = 0;
    std::string timestamp;
    double latency_ms = 0.0;
    std::string status;  // "AVAILABLE", "REQUESTED_MODEL_UNAVAILABLE" or "LIVE_PROVIDER_UNAVAILABLE"
    std::string error_class;
    bool catalog_resolved = false;
    bool completion_endpoint_working = false;
    std::string identity_status;
    Json identity_evidence = Json::object();
    // The failed list call's own message (for example "DeepSeek HTTP 401"),
    // so a refusal can say why the list is missing; not part of the map.
    std::string error_message;

    Json to_dict() const;
};

// The model-list operation: provider, base address, key, time limit (s).
using ModelListFn = std::function<std::vector<std::string>(const std::string& provider, const std::string& base_url,
                                                           const std::string& api_key, long long timeout)>;

struct LoadedProvider {
    AIRequestConfig config;
    ProviderCatalog catalog;
};

// Builds the configuration (its unsafe-address error reaches the caller) and
// fetches the model list (fetch_models when `list_models` is empty) with at
// most 30 seconds. A failed list is recorded in the catalogue, never raised;
// only a set cancel flag ends the call with AICallCancelled.
LoadedProvider load_provider_catalog(const Json& settings, const ModelListFn& list_models = {},
                                     core::CancelFlag cancel = {});

class LiveProviderUnavailable : public core::RuntimeError {
  public:
    using core::RuntimeError::RuntimeError;
    std::string name() const override { return "LiveProviderUnavailable"; }
};

// A role call failed on both attempts; carries the last attempt's errors
// and whether that attempt's reply arrived but could not be used (it did not
// read as JSON or failed its checks), as opposed to a failed exchange.
class AIStageFailed : public core::RuntimeError {
  public:
    AIStageFailed(std::string role, std::vector<std::string> errors, bool unusable_answer = false);
    std::string name() const override { return "AIStageFailed"; }
    const std::string& role() const { return role_; }
    const std::vector<std::string>& errors() const { return errors_; }
    bool unusable_answer() const { return unusable_answer_; }

  private:
    std::string role_;
    std::vector<std::string> errors_;
    bool unusable_answer_;
};

// The run's time budget was spent before an attempt could start.
class AIRunDeadlineExceeded : public core::RuntimeError {
  public:
    AIRunDeadlineExceeded() : core::RuntimeError(AI_RUN_DEADLINE_EXCEEDED) {}
    std::string name() const override { return "AIRunDeadlineExceeded"; }
};

// What a transport returns: the reply text and, when it has one, the
// completion metadata as a map.
struct TransportReply {
    std::string text;
    std::optional<Json> metadata;
};
using Transport =
    std::function<TransportReply(const std::string& prompt, const AIRequestConfig& config, core::CancelFlag cancel)>;

// Sends the prompt with call_ccswitch_detailed under the configuration; for
// "deepseek" with thinking disabled and a JSON-object answer format.
TransportReply live_transport(const std::string& prompt, const AIRequestConfig& config, core::CancelFlag cancel);

// A role's semantic check: the parsed answer's error texts.
using SemanticCheck = std::function<std::vector<std::string>(const Json& answer)>;
// Waits the given seconds; a set cancel flag ends the wait with
// AICallCancelled.
using WaitFn = std::function<void(double seconds, const core::CancelFlag& cancel)>;

class LiveAIClient {
  public:
    // Throws LiveProviderUnavailable when the catalogue does not hold the
    // configured model ("LIVE_PROVIDER_UNAVAILABLE:REQUESTED_MODEL_NOT_IN_FRESH_CATALOG",
    // followed by ":" and the list call's message when that call failed), or
    // was made for another model.
    LiveAIClient(AIRequestConfig config, ProviderCatalog catalog, Transport transport = {},
                 std::string transport_mode = "LIVE_HTTP", Json traces = Json::array());

    const AIRequestConfig& config() const { return config_; }
    const ProviderCatalog& catalog() const { return catalog_; }
    const std::string& transport_mode() const { return transport_mode_; }
    // The AICallTrace maps in call order.
    const Json& traces() const { return traces_; }
    // The real HTTP client in the live mode, no substitute transport.
    bool is_live_transport() const;

    // The accepted answer, or AIStageFailed after the second attempt. The
    // cancel flag is checked before each attempt and given to the transport;
    // AICallCancelled leaves at once. After an HTTP 429 the repair attempt
    // first waits for the provider's Retry-After (at most 10 s, 2 s when
    // absent). Under a deadline no attempt starts once it has passed
    // (AIRunDeadlineExceeded), and each attempt's time limit and wait are
    // cut to what remains of it (the transport's own floor applies).
    Json call_role(std::string_view role, const Json& payload, const SemanticCheck& semantic_check,
                   core::CancelFlag cancel = {});

    // A moment on the monotonic clock (milliseconds) after which no attempt
    // starts; none: no deadline.
    void set_deadline(std::optional<double> monotonic_ms) { deadline_ms_ = monotonic_ms; }

    // The AICallSummary of the traces so far.
    Json live_status() const;

    // Replaces the wait before a repair after HTTP 429 (tests).
    void set_wait_function(WaitFn wait) { wait_ = std::move(wait); }

  private:
    AIRequestConfig config_;
    ProviderCatalog catalog_;
    Transport transport_;
    bool substitute_transport_ = false;
    std::string transport_mode_;
    Json traces_;
    WaitFn wait_;
    std::optional<double> deadline_ms_;
};

// The first state that applies, from "CONFIG_INVALID" to "ONLINE_VERIFIED".
std::string provider_health_state(bool endpoint_reachable, bool completion_endpoint_working, bool catalog_resolved,
                                  bool requested_model_resolved, bool auth_failed = false, bool rate_limited = false,
                                  bool config_valid = true);

// The failure category of a failed role call from its message's words.
std::string classify_live_failure(std::string_view message, const std::vector<std::string>& schema_errors = {});
std::string classify_live_failure(const std::exception& failure, const std::vector<std::string>& schema_errors = {});

}  // namespace yh::ai
