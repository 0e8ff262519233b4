/*
 * Runs the AI roles against a provider and keeps the evidence of the attempts.
 * load_provider_catalog has to come first, because the client's constructor refuses to start
 * unless that catalogue holds the configured model. call_role then builds a prompt, sends it
 * through the transport, checks the answer and, on failure, tries again with the errors in the
 * prompt, storing a trace for each attempt that was not cancelled. live_status works from those
 * traces and reports a verified model when the remote ones bear it out. The classifiers at the end
 * turn provider flags and failure messages into fixed names.
 */
#include "ai/live_client.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "ai/answer_checks.h"
#include "ai/chat_wire.h"
#include "ai/role_contract.h"
#include "core/clock.h"
#include "core/digest.h"
#include "core/number_format.h"
#include "core/regex.h"
#include "core/text.h"
#include "foundation/credentials.h"

namespace yh::ai {

namespace {

// Bounds the errors stored in a trace; the repair prompt and AIStageFailed still get the full
// list.
constexpr std::size_t MAX_TRACE_ERRORS = 50;
constexpr std::size_t FAILURE_MESSAGE_CHARS = 300;
// Upper bound on the pause before a retry, whatever the provider asks for.
constexpr double MAX_RATE_LIMIT_WAIT_SECONDS = 10.0;
// Used when a 429 reply names no waiting time.
constexpr double DEFAULT_RATE_LIMIT_WAIT_SECONDS = 2.0;

// The start value must come from core::monotonic_ms(), which a change of the system time does not
// disturb.
double elapsed_ms(double start) { return core::round_half_even(core::monotonic_ms() - start, 3); }

// Turns thinking off and asks for a JSON object, because call_role needs an answer that parses as
// JSON. The trace in call_role restates these options in a flatter form, so the two have to be
// changed together.
Json deepseek_request_options() {
    return Json{{"thinking", {{"type", "disabled"}}}, {"response_format", {{"type", "json_object"}}}};
}

// Waits in short slices so that a set cancel flag ends the wait quickly.
void wait_with_cancel(double seconds, const core::CancelFlag& cancel) {
    using Clock = std::chrono::steady_clock;
    const auto until =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
        // The flag is tested before the time, so even a wait of zero seconds throws when a cancel
        // is already set.
        if (cancel.is_set()) throw AICallCancelled();
        const auto now = Clock::now();
        if (now >= until) return;
        // The last slice is cut to the time left, so the wait does not overrun by a whole slice.
        std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(50), until - now));
    }
}

// The metadata entries a trace keeps, in the metadata's own order.
Json trace_metadata(const Json& metadata) {
    // Works as an allow list: a metadata entry not named here does not reach the trace.
    static const char* const kept[] = {"endpoint",
                                       "provider",
                                       "response_id",
                                       "finish_reason",
                                       "response_model",
                                       "requested_model",
                                       "completion_endpoint_working"};
    Json out = Json::object();
    if (!metadata.is_object()) return out;
    for (const auto& item : metadata.items())
        if (std::any_of(std::begin(kept), std::end(kept), [&](const char* key) { return item.key() == key; }))
            out[item.key()] = item.value();
    return out;
}

// Gives the exception's type name first and its shortened message second; call_role uses the pair
// both for the trace and for the next prompt.
std::vector<std::string> failure_errors(const std::exception& e) {
    return {core::exception_name(e), core::prefix(e.what(), FAILURE_MESSAGE_CHARS)};
}

// The list must already be sorted. The index is clamped to the last element and an empty list
// gives 0, so a caller's arithmetic cannot read past the end.
double percentile_at(const std::vector<double>& sorted, std::size_t index) {
    return sorted.empty() ? 0.0 : sorted[std::min(index, sorted.size() - 1)];
}

// Sums up the attempts of one role. The rows may come from several calls of that role, so the
// success flags mean "at least once", not "in the latest call".
Json role_metrics(const std::vector<const Json*>& rows) {
    long long successes = 0;
    long long retries = 0;
    bool first_success = false;
    bool retry_success = false;
    std::vector<double> latencies;
    for (const Json* row : rows) {
        const bool success = core::get_bool(*row, "success");
        const bool retry = core::get_bool(*row, "repair_retry");
        successes += success;
        retries += retry;
        first_success = first_success || (success && !retry);
        retry_success = retry_success || (success && retry);
        latencies.push_back(core::get_real(*row, "latency_ms"));
    }
    std::sort(latencies.begin(), latencies.end());
    const std::size_t n = latencies.size();
    // Counts down from the 95 percent rank to a zero-based index: 10 rows give floor(9.5) - 1 = 8,
    // the ninth smallest. One row gives -1, which is raised to 0, hence the signed type.
    const long long p95 = std::max(0LL, static_cast<long long>(std::floor(0.95 * static_cast<double>(n))) - 1);
    // A role without rows has not failed; it takes at least one attempt and no success.
    const bool failed = !rows.empty() && successes == 0;
    Json out = Json::object();
    out["attempts"] = static_cast<long long>(rows.size());
    out["first_attempt_success"] = first_success;
    out["retry_success"] = retry_success;
    out["success"] = successes;
    out["terminal_failure"] = failed;
    out["fallback_triggered"] = failed;
    out["retry_count"] = retries;
    // Takes the lower middle value without averaging: with four rows the index is 1, the second
    // smallest.
    out["latency_p50_ms"] = n ? percentile_at(latencies, (n - 1) / 2) : 0.0;
    out["latency_p95_ms"] = n ? percentile_at(latencies, static_cast<std::size_t>(p95)) : 0.0;
    return out;
}

// AIStageFailed calls this in its base initializer, before role and errors are moved into the
// members. The message shows five errors at most, while the exception keeps them all.
std::string stage_failed_message(const std::string& role, const std::vector<std::string>& errors) {
    const std::vector<std::string> first(errors.begin(),
                                         errors.begin() + static_cast<long>(std::min<std::size_t>(errors.size(), 5)));
    return "AI_STAGE_FAILED:" + role + ":" + core::join(first, ",");
}

}  // namespace

// ---- provider catalogue -----------------------------------------------------------------

Json ProviderCatalog::to_dict() const {
    // error_message is not among the exported keys; the error class stands for the failure here.
    Json out = Json::object();
    out["provider"] = provider;
    out["endpoint"] = endpoint;
    out["requested_model"] = requested_model;
    out["available_model_ids"] = core::to_json_list(available_model_ids);
    out["requested_model_available"] = requested_model_available;
    out["request_count"] = request_count;
    out["success_count"] = success_count;
    out["failure_count"] = failure_count;
    out["timestamp"] = timestamp;
    out["latency_ms"] = latency_ms;
    out["status"] = status;
    out["error_class"] = error_class;
    out["catalog_resolved"] = catalog_resolved;
    out["completion_endpoint_working"] = completion_endpoint_working;
    out["identity_status"] = identity_status;
    out["identity_evidence"] = identity_evidence;
    return out;
}

// Asks once for the model list and records the outcome either way. A listing that fails with an
// ordinary exception gives a catalogue with its error fields filled, and the refusal is left to
// the client's constructor.
LoadedProvider load_provider_catalog(const Json& settings, const ModelListFn& list_models, core::CancelFlag cancel) {
    LoadedProvider out;
    out.config = build_ai_request_config(settings);
    const AIRequestConfig& config = out.config;
    ProviderCatalog& catalog = out.catalog;
    catalog.provider = config.provider;
    catalog.endpoint = config.base_url;
    catalog.requested_model = config.model;
    // Stands until a listing succeeds; the failure path leaves it as it is.
    catalog.status = "LIVE_PROVIDER_UNAVAILABLE";
    catalog.timestamp = core::utc_now_iso_millis();

    const double start = core::monotonic_ms();
    std::vector<std::string> listed;
    bool listed_ok = false;
    try {
        // The listing gets 30 seconds at most, even when the configuration allows more for
        // completions.
        const long long timeout = std::min<long long>(config.timeout, 30);
        listed = list_models ? list_models(config.provider, config.base_url, config.api_key, timeout)
                             : fetch_models(config.provider, config.base_url, config.api_key, timeout, cancel);
        listed_ok = true;
    } catch (const AICallCancelled&) {
        // Has to stand before the general handler, so that a cancel ends the load instead of being
        // noted as a provider failure.
        throw;
    } catch (const std::exception& e) {
        catalog.error_class = core::exception_name(e);
        catalog.error_message = core::prefix(e.what(), FAILURE_MESSAGE_CHARS);
    }
    catalog.latency_ms = elapsed_ms(start);
    if (listed_ok) {
        catalog.available_model_ids = core::dedupe_nonempty(listed);
        const auto& ids = catalog.available_model_ids;
        // The match is exact, and an empty configured model does not count as available even if
        // the list were to hold one.
        catalog.requested_model_available =
            !config.model.empty() && std::find(ids.begin(), ids.end(), config.model) != ids.end();
        catalog.status = catalog.requested_model_available ? "AVAILABLE" : "REQUESTED_MODEL_UNAVAILABLE";
        catalog.success_count = 1;
    } else {
        catalog.failure_count = 1;
    }
    // Separate from success_count: a listing that succeeds but names no model counts as a success
    // and still leaves the catalogue unresolved.
    catalog.catalog_resolved = !catalog.available_model_ids.empty();
    catalog.identity_status =
        catalog.catalog_resolved ? "MODEL_CATALOG_RESOLVED" : "MODEL_CATALOG_EMPTY_OR_UNAVAILABLE";
    catalog.identity_evidence = Json::object();
    catalog.identity_evidence["catalog_source"] = "provider_models_endpoint";
    // The list as the listing call returned it, before the repeats and empty names were dropped
    // for available_model_ids.
    catalog.identity_evidence["catalog_model_ids"] = core::to_json_list(listed);
    catalog.identity_evidence["requested_model_in_catalog"] = catalog.requested_model_available;
    catalog.identity_evidence["api_secrets_recorded"] = false;
    return out;
}

// ---- errors and transport ---------------------------------------------------------------

AIStageFailed::AIStageFailed(std::string role, std::vector<std::string> errors, bool unusable_answer)
    : core::RuntimeError(stage_failed_message(role, errors)),
      role_(std::move(role)),
      errors_(std::move(errors)),
      unusable_answer_(unusable_answer) {}

// The transport used when the client is given none. The config it receives is the attempt's own
// copy, whose timeout is already fitted to the run's deadline.
TransportReply live_transport(const std::string& prompt, const AIRequestConfig& config, core::CancelFlag cancel) {
    const Json extra = config.provider == "deepseek" ? deepseek_request_options() : Json::object();
    DetailedCompletion reply = call_ccswitch_detailed(prompt, "", config, extra, std::move(cancel));
    return {std::move(reply.text), reply.metadata.to_dict()};
}

// ---- the client -------------------------------------------------------------------------

LiveAIClient::LiveAIClient(AIRequestConfig config, ProviderCatalog catalog, Transport transport,
                           std::string transport_mode, Json traces)
    : config_(std::move(config)),
      catalog_(std::move(catalog)),
      transport_(std::move(transport)),
      substitute_transport_(static_cast<bool>(transport_)),
      transport_mode_(std::move(transport_mode)),
      traces_(traces.is_array() ? std::move(traces) : Json::array()),
      wait_(&wait_with_cancel) {
    // Refuses before any prompt is sent, and adds the listing's own error if there was one. The
    // checks read the members because the parameters have been moved from.
    if (!catalog_.requested_model_available) {
        std::string message = "LIVE_PROVIDER_UNAVAILABLE:REQUESTED_MODEL_NOT_IN_FRESH_CATALOG";
        if (!catalog_.error_message.empty()) message += ":" + catalog_.error_message;
        throw LiveProviderUnavailable(message);
    }
    // Catches a catalogue loaded for another configuration: its model may well be available and
    // still not be the one this client would call.
    if (catalog_.requested_model != config_.model) throw LiveProviderUnavailable("NO_SILENT_MODEL_SUBSTITUTION");
    // The default is filled in after substitute_transport_ has noted whether the caller brought a
    // transport; noted later, the built-in one would count as a substitute too.
    if (!transport_) transport_ = &live_transport;
}

// Needs both the declared mode and the built-in transport, so a client with an injected transport
// does not count as live even when its mode says LIVE_HTTP.
bool LiveAIClient::is_live_transport() const { return transport_mode_ == LIVE_HTTP && !substitute_transport_; }

// Tries a role until an answer passes both the schema and the semantic check, at most
// MAX_SCHEMA_REPAIRS + 1 times, then throws AIStageFailed with the errors of the last attempt.
// Transport failures use up attempts just as bad answers do. A cancel or a passed deadline leaves
// the loop at once with its own exception.
Json LiveAIClient::call_role(std::string_view role_view, const Json& payload, const SemanticCheck& semantic_check,
                             core::CancelFlag cancel) {
    const std::string role(role_view);
    // Carried from one attempt to the next: the errors and the reply feed the repair prompt, and
    // the wait is served when the next attempt starts.
    std::vector<std::string> errors;
    std::string previous_reply;
    std::optional<double> rate_limit_wait;
    bool unusable_answer = false;
    for (int attempt = 1; attempt <= MAX_SCHEMA_REPAIRS + 1; ++attempt) {
        if (cancel.is_set()) throw AICallCancelled();
        // A fresh copy for each attempt, so a timeout shortened below does not stick to config_.
        AIRequestConfig attempt_config = config_;
        if (deadline_ms_) {
            const double remaining_s = (*deadline_ms_ - core::monotonic_ms()) / 1000.0;
            if (remaining_s <= 0) throw AIRunDeadlineExceeded();
            // Keeps the pause from outlasting the run: with 1.5 seconds left, a wait of 10 becomes
            // 1.5.
            if (rate_limit_wait) rate_limit_wait = std::min(*rate_limit_wait, remaining_s);
            // With 2.3 seconds left and a timeout of 60, the attempt gets 3. Rounding up keeps a
            // remainder of 0.4 from turning into a timeout of 0.
            attempt_config.timeout =
                std::min(attempt_config.timeout, std::max(1LL, static_cast<long long>(std::ceil(remaining_s))));
        }
        // The pause sits here and not in the failure handler, so that no time is spent waiting
        // after the last attempt.
        if (rate_limit_wait && wait_) wait_(*rate_limit_wait, cancel);
        // A wait serves one retry; if that one fails for another reason, the next starts without a
        // pause.
        rate_limit_wait.reset();
        const bool repair = attempt > 1;
        const std::string prompt =
            build_role_prompt(role, payload, repair ? errors : std::vector<std::string>{}, previous_reply);

        // Taken after the pause and the prompt building, so the latency covers the transport and
        // the checks on the answer.
        const double start = core::monotonic_ms();
        Json trace = Json::object();
        trace["role"] = role;
        trace["prompt_version"] = core::get(PROMPT_VERSIONS, role);
        trace["prompt_sha256"] = core::sha256_hex(prompt, true);
        trace["provider"] = config_.provider;
        trace["requested_model"] = config_.model;
        trace["resolved_model"] = "";
        trace["attempt"] = attempt;
        trace["repair_retry"] = repair;
        trace["timestamp"] = core::utc_now_iso_millis();
        // live_status counts only the traces that have this set, so attempts through a substitute
        // transport stay out of its figures.
        trace["remote_call"] = is_live_transport();
        trace["replay"] = transport_mode_ == "REPLAY";
        trace["mock"] = transport_mode_ == "MOCK" || transport_mode_ == "TEST_DOUBLE";
        trace["canned_response"] = transport_mode_ == "CANNED";
        trace["provider_request_options"] = config_.provider == "deepseek"
                                                ? Json{{"thinking", "disabled"}, {"response_format", "json_object"}}
                                                : Json::object();
        // These start as failures, so an attempt whose transport throws needs no corrections in
        // the handler.
        trace["success"] = false;
        trace["schema_success"] = false;
        trace["actual_response_received"] = false;

        // Reset for each attempt, so AIStageFailed describes the last one: a bad answer followed
        // by a timeout ends as false.
        unusable_answer = false;
        try {
            TransportReply reply = transport_(prompt, attempt_config, cancel);
            unusable_answer = true;  // from here on a failure is the answer's
            // A reply may echo the key, or a part of it: masked before any
            // check reads it, so nothing read, kept or shown from it holds it.
            reply.text = foundation::mask_api_key(reply.text, config_.api_key);
            const Json metadata =
                reply.metadata ? foundation::mask_api_key_in(*reply.metadata, config_.api_key) : Json(nullptr);
            if (reply.metadata) trace["completion_metadata"] = trace_metadata(metadata);
            trace["actual_response_received"] = !reply.text.empty();
            // Hashes the masked text, the same text that goes into the repair prompt, which may
            // differ from what the provider sent.
            trace["response_sha256"] = core::sha256_hex(reply.text, true);
            previous_reply = reply.text;

            // An exception from parsing or checking lands in the general handler below and costs
            // this attempt, like a transport failure; unusable_answer keeps the two apart.
            const Json answer = parse_strict_json(reply.text);
            std::vector<std::string> found = validate_json_schema(answer, core::get(ROLE_SCHEMAS, role));
            // Runs even when the schema check has found errors, so the callback must cope with an
            // answer of the wrong shape. In return, one repair prompt can name both kinds of
            // error.
            if (semantic_check) {
                const auto semantic = semantic_check(answer);
                found.insert(found.end(), semantic.begin(), semantic.end());
            }
            found = core::dedupe(found);
            if (found.empty()) {
                const std::string named = core::strip(core::get_text_truthy(metadata, "response_model"));
                trace["success"] = true;
                trace["schema_success"] = true;
                // Falls back to the configured name, so this value alone does not show which model
                // answered; the flag set next does.
                trace["resolved_model"] = named.empty() ? config_.model : named;
                // Only a reply that names the configured model exactly
                // resolves it; a reply naming none proves nothing.
                trace["actual_requested_model_resolved"] = !named.empty() && named == config_.model;
                trace["latency_ms"] = elapsed_ms(start);
                traces_.push_back(std::move(trace));
                return answer;
            }
            errors = found;
            const std::size_t kept = std::min(found.size(), MAX_TRACE_ERRORS);
            trace["validation_errors"] =
                core::to_json_list(std::vector<std::string>(found.begin(), found.begin() + static_cast<long>(kept)));
            // No wait is set on this path, so the repair goes out at once.
            trace["error_class"] = "SCHEMA_VALIDATION_ERROR";
        } catch (const AICallCancelled&) {
            // Leaves without storing the trace, so a cancelled attempt does not show up in
            // live_status.
            throw;
        } catch (const std::exception& e) {
            // The message may hold the key, and it goes on to the trace, the next prompt and
            // AIStageFailed, so it is masked first. The detour through a JSON list is there
            // because mask_api_key_in is applied to JSON.
            errors =
                core::text_list(foundation::mask_api_key_in(core::to_json_list(failure_errors(e)), config_.api_key));
            trace["validation_errors"] = core::to_json_list(errors);
            trace["error_class"] = classify_live_failure(e);
            // Status 429 alone earns a pause: a provider that asks for 30 seconds gets 10, one
            // that names no time gets 2, and other failures are retried at once.
            if (const auto* http = dynamic_cast<const AIHttpError*>(&e); http && http->status() == 429)
                rate_limit_wait = std::min(http->retry_after_seconds().value_or(DEFAULT_RATE_LIMIT_WAIT_SECONDS),
                                           MAX_RATE_LIMIT_WAIT_SECONDS);
        }
        trace["latency_ms"] = elapsed_ms(start);
        traces_.push_back(std::move(trace));
    }
    throw AIStageFailed(role, errors, unusable_answer);
}

// Judges the stored traces and sends nothing. Traces handed to the constructor count as well if
// they are marked as remote calls.
Json LiveAIClient::live_status() const {
    // Holds pointers into traces_, so traces_ must not change while they are in use.
    std::vector<const Json*> remote;
    for (const auto& trace : traces_)
        if (trace.is_object() && core::get_bool(trace, "remote_call")) remote.push_back(&trace);
    long long successes = 0;
    long long schema_successes = 0;
    bool every_success_resolved = true;
    bool no_replay = true;
    for (const Json* trace : remote) {
        if (core::get_bool(*trace, "success")) {
            ++successes;
            every_success_resolved =
                every_success_resolved && core::get_bool(*trace, "actual_requested_model_resolved");
        }
        schema_successes += core::get_bool(*trace, "schema_success");
        no_replay = no_replay && !core::get_bool(*trace, "replay") && !core::get_bool(*trace, "mock") &&
                    !core::get_bool(*trace, "canned_response");
    }
    // every_success_resolved starts as true and would still be true without a single success, so a
    // count of zero has to be ruled out here.
    const bool resolved = successes > 0 && every_success_resolved;
    // One success under an unconfirmed model or one replayed row spoils the whole result, but
    // failed attempts do not: two confirmed successes and a timeout still count as live.
    const bool live = !remote.empty() && resolved && no_replay;

    Json metrics = Json::object();
    // A role without remote attempts gets an entry too, with zeros and false flags, so a reader
    // finds the same roles each time.
    for (auto role : ROLES) {
        std::vector<const Json*> rows;
        for (const Json* trace : remote)
            if (core::get_text(*trace, "role") == role) rows.push_back(trace);
        metrics[std::string(role)] = role_metrics(rows);
    }

    Json out = Json::object();
    out["live_ai"] = live;
    out["remote_calls"] = static_cast<long long>(remote.size());
    out["success_count"] = successes;
    out["failure_count"] = static_cast<long long>(remote.size()) - successes;
    out["schema_success_count"] = schema_successes;
    out["actual_requested_model_resolved"] = resolved;
    out["no_replay"] = no_replay;
    out["requested_model"] = config_.model;
    out["resolved_model"] = resolved ? config_.model : "";
    out["role_metrics"] = metrics;
    // The last case also covers a client that has made no remote call yet, since it too has no
    // success.
    out["identity_status"] = live            ? "MODEL_IDENTITY_VERIFIED"
                             : successes > 0 ? "COMPLETION_AVAILABLE_MODEL_IDENTITY_UNVERIFIED"
                                             : "COMPLETION_ENDPOINT_FAILED";
    return out;
}

// ---- health and failure categories ------------------------------------------------------

std::string provider_health_state(bool endpoint_reachable, bool completion_endpoint_working, bool catalog_resolved,
                                  bool requested_model_resolved, bool auth_failed, bool rate_limited,
                                  bool config_valid) {
    // The order is the priority: a rejected key or a rate limit is reported as such even when the
    // endpoint flags are false, and OFFLINE comes up only after both are ruled out.
    if (!config_valid) return "CONFIG_INVALID";
    if (auth_failed) return "AUTH_FAILED";
    if (rate_limited) return "RATE_LIMITED";
    if (!endpoint_reachable || !completion_endpoint_working) return "OFFLINE";
    if (!catalog_resolved || !requested_model_resolved) return "ONLINE_MODEL_UNVERIFIED";
    return "ONLINE_VERIFIED";
}

// Names a failure by its lower-cased text, and the first rule that matches wins. A status code is
// therefore looked at after the timeout words: "504 gateway timeout" gives TIMEOUT.
std::string classify_live_failure(std::string_view message, const std::vector<std::string>& schema_errors) {
    const std::string text = core::to_lower(message);
    // Given schema errors force this branch whatever the message says. Within it, "json" or
    // "parse" in the text gives SCHEMA_PARSE, and anything else, such as "schema" alone, gives
    // STRUCTURED_VALIDATION.
    if (!schema_errors.empty() || core::contains_any(text, {"json", "schema", "parse"}))
        return core::contains_any(text, {"parse", "json"}) ? "SCHEMA_PARSE" : "STRUCTURED_VALIDATION";
    if (core::contains_any(text, {"timeout", "timed out", "超时"})) return "TIMEOUT";
    static const core::Regex status_word(R"(\b(?:http\s*)?(?:408|409|429|5\d\d|4\d\d)\b)");
    // "http 429" gives RATE_LIMIT and "http 503" gives HTTP_ERROR; the word boundaries keep longer
    // numbers such as 15030 from matching.
    if (status_word.test(text)) return core::contains(text, "429") ? "RATE_LIMIT" : "HTTP_ERROR";
    if (core::contains_any(text, {"connection", "network", "dns", "连接", "网络", "unreachable"})) return "CONNECTION";
    if (core::contains_any(text, {"empty", "空内容"})) return "EMPTY_RESPONSE";
    if (core::contains_any(text, {"candidate", "match", "候选"})) return "CANDIDATE_INSUFFICIENT";
    // Text that no rule knows still counts as a provider error, which leaves OTHER_EXPLICIT for an
    // empty message.
    if (!text.empty()) return "PROVIDER_ERROR";
    return "OTHER_EXPLICIT";
}

std::string classify_live_failure(const std::exception& failure, const std::vector<std::string>& schema_errors) {
    return classify_live_failure(std::string_view(failure.what()), schema_errors);
}

}  // namespace yh::ai
