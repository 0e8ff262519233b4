/*
 * Runs one analysis request and reports its outcome to the sink, and words AI failures for the
 * user. The settings choose the road: the local one analyses and reports, while the AI one builds
 * a client, runs it and sorts what came back into an answer, a fallback made by the runtime or a
 * fallback made here. Exceptions from both roads meet in the entry point, which reports them or,
 * for a cancelled request, stays silent. The cancel flag is read again after the long steps, so a
 * request cancelled meanwhile is dropped instead of reported.
 */
#include "services/analysis_job.h"

#include <optional>
#include <utility>

#include "ai/answer_validation.h"
#include "ai/chat_config.h"
#include "ai/runtime.h"
#include "catalogue/search.h"
#include "catalogue/store.h"
#include "core/regex.h"
#include "core/text.h"
#include "foundation/logging.h"

namespace yh::services {

namespace {

using core::get;
using core::get_text;
using core::get_text_truthy;

const foundation::Logger& job_log() {
    // Built on the first call and then shared; C++ makes this initialisation safe when several
    // worker threads arrive together.
    static const foundation::Logger logger("qt-app");
    return logger;
}

// The fallback that stands in for an AI answer gets a wider pool than the 10 bills and 20 quotas
// of the plain local road.
constexpr int FALLBACK_BILL_LIMIT = 30;
constexpr int FALLBACK_QUOTA_LIMIT = 60;

// The errors with which a search or a model call ends once its flag is set.
bool is_cancellation(const std::exception& error) {
    // A dynamic_cast of a pointer gives null on a mismatch instead of throwing, so an error of
    // another type simply yields false.
    return dynamic_cast<const catalogue::CatalogSearchCancelled*>(&error) != nullptr ||
           dynamic_cast<const ai::AICallCancelled*>(&error) != nullptr;
}

// A copy of the value at key, null when absent.
Json value_or_null(const Json& map, std::string_view key) { return get(map, key); }

// The test is for truth, not for type: an absent, null or empty value becomes an empty array, and
// anything else is copied as it stands.
Json list_or_empty(const Json& map, std::string_view key) {
    const Json& value = get(map, key);
    return core::truthy(value) ? value : Json::array();
}

// Read once from the settings in run_analysis_job and handed down, so an AI run and the local
// fallback that replaces it work with the same editions.
struct Editions {
    std::string quota;
    std::string standard;
};

// The one local analysis of AI off, which every AI fallback repeats.
Json local_analysis(const AnalysisRequest& request, const Editions& editions) {
    // The flag goes along, so this call can end with a cancellation error, which the callers let
    // pass to run_analysis_job.
    return ai::analyze_without_ai(request.description, editions.quota, editions.standard, request.cancel);
}

// The road with AI off. The result is completed with its candidate pool and its mode before the
// sink sees it, and nothing is caught here: a failure becomes a search_error in run_analysis_job.
void run_local(const AnalysisRequest& request, const Editions& editions, AnalysisSink& sink,
               const AiRuntimePort& port) {
    Json result = local_analysis(request, editions);
    result["ai_candidate_pool"] = bound(port.build_ai_candidate_pool, "build_ai_candidate_pool")(result, 10, 20);
    result["runtime_mode"] = "LOCAL_ONLY";
    result["decision_source"] = "LOCAL";
    // The flag can be set after the analysis last looked at it, in which case no exception was
    // raised; this return then drops both reports.
    if (request.cancel.is_set()) return;
    sink.local_result(request.request_id, result);
    // Follows the result for the same id, so a sink receives two calls for one successful local
    // request.
    sink.ai_skipped(request.request_id);
}

// Form A: the AI set-up or the runtime raised; the job built the fallback.
void report_setup_failure(const AnalysisRequest& request, const Editions& editions, AnalysisSink& sink,
                          const AiRuntimePort& port, const std::string& error_name, const std::string& message,
                          bool client_built) {
    // The AI road left no result to show, so the local analysis runs now. If it throws as well,
    // its error reaches run_analysis_job and is reported there in place of the message given here.
    Json local = local_analysis(request, editions);
    local["ai_candidate_pool"] = bound(port.build_ai_candidate_pool, "build_ai_candidate_pool")(
        local, FALLBACK_BILL_LIMIT, FALLBACK_QUOTA_LIMIT);
    // The category is taken from the whole message; only the copy in the reject reason is cut to
    // 300, and the sink again gets the full text.
    const std::string category = bound(port.classify_ai_failure, "classify_ai_failure")(message);
    Json reject_reason = Json::array({error_name, core::prefix(message, 300)});
    // Without a client no completion request was ever sent.
    const std::optional<bool> ai_attempted = client_built ? std::nullopt : std::optional<bool>(false);
    auto [fallback, trace] =
        bound(port.build_local_final, "build_local_final")(local, true, reject_reason, category, ai_attempted);
    // Checked after the local analysis, which may have taken long enough for the user to cancel.
    if (request.cancel.is_set()) return;
    Json metadata = Json::object();
    metadata["failure_category"] = category;
    metadata["runtime_mode"] = LOCAL_SAFE_FALLBACK;
    metadata["decision_source"] = "LOCAL";
    // The map is moved because nothing reads it afterwards; the trace below is handled alike.
    metadata["fallback_result"] = std::move(fallback);
    metadata["decision_trace"] = std::move(trace);
    sink.ai_error(request.request_id, message, metadata);
}

// The cause of the runtime's fallback: the spent time budget; else the
// newest call when it failed (its message for a failed exchange, whose
// errors are the type name and the message; its first error for an answer
// that failed its checks); else the fallback's own reason (a validator's
// refusal).
std::string fallback_detail(const Json& outcome) {
    const std::string reason = get_text_truthy(get(outcome, "final_result"), "fallback_reason");
    // The spent budget comes first, because a failed last call would otherwise hide the actual
    // reason for stopping.
    if (reason == ai::AI_RUN_DEADLINE_EXCEEDED) return reason;
    const Json& traces = core::get_list(outcome, "call_traces");
    // Only the newest call counts: an earlier failure followed by a successful call did not cause
    // the fallback.
    if (!traces.empty() && !core::truthy_at(traces.back(), "success")) {
        const std::vector<std::string> errors = core::get_text_list(traces.back(), "validation_errors");
        const bool answer_errors = get_text(traces.back(), "error_class") == "SCHEMA_VALIDATION_ERROR";
        // The condition groups as (answer_errors or fewer than two errors) ? 0 : 1. A failed
        // exchange with the errors "TypeName" and "timed out" starts at 1 and gives "timed out";
        // with "TypeName" alone it starts at 0, so the user still gets something. Empty entries
        // are stepped over.
        for (std::size_t i = answer_errors || errors.size() < 2 ? 0 : 1; i < errors.size(); ++i)
            if (!errors[i].empty()) return errors[i];
    }
    // The bare type name says nothing about the cause, so it is replaced by the general code
    // below.
    if (!reason.empty() && reason != "AIStageFailed") return reason;
    return "AI_STAGE_FAILED";
}

// Form B: the runtime itself fell back to the local result.
void report_runtime_fallback(const AnalysisRequest& request, AnalysisSink& sink, const Json& outcome) {
    // A reference into the outcome, which run_ai keeps alive until the sink call has returned.
    const Json& final_result = get(outcome, "final_result");
    Json metadata = Json::object();
    // The default also covers a category that is present but empty, so the window can rely on a
    // non-empty text here.
    metadata["failure_category"] = get_text_truthy(final_result, "fallback_category", "AI_STAGE_FAILED");
    metadata["fallback_reason"] = value_or_null(final_result, "fallback_reason");
    metadata["fallback_stage"] = value_or_null(final_result, "fallback_stage");
    for (const char* flag : {"provider_failure", "schema_failure", "validator_reject", "candidate_insufficient",
                             "intentional_safe_abstain"}) {
        // A flag the runtime did not set is stored as null, so its key is in the metadata in
        // either case.
        metadata[flag] = value_or_null(final_result, flag);
    }
    metadata["runtime_mode"] = LOCAL_SAFE_FALLBACK;
    metadata["decision_source"] = "LOCAL";
    metadata["provider"] = value_or_null(outcome, "provider");
    // The resolved model names what actually served the run; the requested one stands in when the
    // run ended before a model was resolved.
    metadata["model"] = core::truthy_at(outcome, "resolved_model") ? get(outcome, "resolved_model")
                                                                   : value_or_null(outcome, "requested_model");
    // The runtime's final result already is the local fallback, so no second local analysis is
    // needed, unlike after a failed set-up.
    metadata["fallback_result"] = final_result;
    metadata["decision_trace"] = value_or_null(outcome, "decision_trace");
    sink.ai_error(request.request_id, fallback_detail(outcome), metadata);
}

// A shallow copy without the uncited-conclusion warning and lines, which
// the window never shows.
Json clean_validation(const Json& validation) {
    // Working on a copy leaves the caller's map as it was. The warnings are collected into a new
    // array, so nothing is erased while the loop walks over the list.
    Json clean = validation;
    Json warnings = Json::array();
    for (const Json& warning : core::get_list(validation, "warnings"))
        if (!core::contains(core::as_text(warning), ai::UNCITED_CONCLUSIONS_PHRASE)) warnings.push_back(warning);
    clean["warnings"] = std::move(warnings);
    // Set even when the key was absent, so a reader finds an empty list.
    clean["uncited_lines"] = Json::array();
    return clean;
}

// Condenses the outcome into the trace sent with an AI answer. Fallbacks do not use it: they carry
// the trace that the port or the runtime made.
Json decision_trace_v3(const AnalysisRequest& request, const Json& outcome) {
    Json trace = Json::object();
    trace["trace_version"] = 3;
    trace["runtime_version"] = value_or_null(outcome, "runtime_version");
    trace["input"] = request.description;
    for (const char* key :
         {"runtime_mode", "decision_source", "final_source", "ai_primary_pipeline", "ai_required_stages",
          "ai_completed_stages", "ai_main_driver_executed", "provider", "requested_model", "resolved_model",
          "role_status", "call_traces", "reretrieval_trace", "review_gate", "final_gate", "candidate_pool_sha256"}) {
        // Absent keys are written as null, which gives every version 3 trace the same set of keys.
        trace[key] = value_or_null(outcome, key);
    }
    // Derived from the call counter and not from the mode: a remote_calls of 1 or more gives true,
    // 0 gives false.
    trace["ai_called"] = core::get_real(core::get_map(outcome, "call_summary"), "remote_calls") >= 1;
    // A constant of the trace format; nothing in the outcome can change it.
    trace["fact_creation_authority"] = false;
    return trace;
}

// The resolved model is preferred, then the requested one. Provider "p" with only requested_model
// "m1" gives "p / m1"; with none of the three set, the label is "本地 / LOCAL_SAFE_MODE".
std::string runtime_label(const Json& outcome) {
    std::string model = get_text_truthy(outcome, "resolved_model");
    if (model.empty()) model = get_text_truthy(outcome, "requested_model", "LOCAL_SAFE_MODE");
    return get_text_truthy(outcome, "provider", "本地") + " / " + model;
}

// The guarded answer: rendered, checked against its final result and sent
// with the validation extension.
void report_answer(const AnalysisRequest& request, AnalysisSink& sink, const AiRuntimePort& port, const Json& outcome) {
    const Json& final_result = get(outcome, "final_result");
    // The displayed answer is built from the lists of the final result, not from raw model text,
    // so the window shows the items that result holds.
    Json structured = Json::object();
    structured["analysis_version"] = "1";
    structured["verdict"] = "ROUND12_AI_THROUGHOUT";
    structured["work_items"] = list_or_empty(final_result, "work_items");
    structured["clarification_questions"] = list_or_empty(final_result, "clarification_questions");
    structured["proposals"] = list_or_empty(final_result, "proposals");
    // The order is fixed by the data: the payload is rendered to text, and that text is then
    // checked against the same final result.
    const Json payload =
        bound(port.build_final_display_payload, "build_final_display_payload")(structured, final_result);
    const std::string text =
        bound(port.render_structured_ai_response, "render_structured_ai_response")(payload, final_result);
    Json validation = bound(port.validate_ai_answer, "validate_ai_answer")(text, final_result);
    // Assigning by key to an array or a text would throw, so a validator's odd return value is
    // replaced before the keys below are added.
    if (!validation.is_object()) validation = Json::object();
    validation["structured_valid"] = true;
    validation["runtime_mode"] = AI_THROUGHOUT;
    validation["decision_source"] = value_or_null(outcome, "decision_source");
    validation["provider"] = value_or_null(outcome, "provider");
    validation["model"] = value_or_null(outcome, "resolved_model");
    validation["role_status"] = value_or_null(outcome, "role_status");
    validation["call_summary"] = value_or_null(outcome, "call_summary");
    validation["provider_health_state"] = value_or_null(outcome, "provider_health_state");
    validation["runtime_label"] = runtime_label(outcome);
    // The final result and the trace travel inside the validation map, so the sink gets them in
    // the same call as the text.
    validation["_final_result"] = final_result;
    validation["_decision_trace"] = decision_trace_v3(request, outcome);
    const Json& summary = core::get_map(outcome, "call_summary");
    // Names, mode and counters only; the description and the answer text stay out of the log.
    job_log().info("AI runtime mode=" + get_text(outcome, "runtime_mode") +
                   " provider=" + get_text(outcome, "provider") + " model=" + get_text(outcome, "resolved_model") +
                   " calls=" + get_text(summary, "remote_calls") + " success=" + get_text(summary, "success_count") +
                   " decision_source=" + get_text(outcome, "decision_source"));
    // Cleaning comes last and works on a copy, so it sees the finished map.
    sink.ai_answer(request.request_id, text, clean_validation(validation));
}

// Only obtaining the outcome lies inside the try block. Reporting happens after it, so an error
// raised while an answer is rendered or checked is not mistaken for a failed set-up; it goes on to
// run_analysis_job as another failure of the AI road.
void run_ai(const AnalysisRequest& request, const Editions& editions, AnalysisSink& sink, const AiRuntimePort& port) {
    std::optional<Json> outcome;
    std::string error_name;
    std::string error_message;
    bool client_built = false;
    try {
        const AiRunner runner = bound(port.live_ai_client, "live_ai_client")(request.settings);
        // Set between building and running the client. A failure before this line is reported with
        // ai_attempted false; a failure after it leaves that question to the runtime's own rule.
        client_built = true;
        outcome =
            bound(runner, "run_ai_throughout")(request.description, editions.quota, editions.standard, request.cancel);
    } catch (const std::exception& error) {
        // Both conditions are needed: a cancellation error without a set flag was not asked for by
        // the user, so it is treated as a failure and gets a local fallback.
        if (is_cancellation(error) && request.cancel.is_set()) throw;
        error_name = core::exception_name(error);
        error_message = error.what();
    }
    // Empty exactly when the try block threw, since both the error name and the message are filled
    // in there.
    if (!outcome) {
        report_setup_failure(request, editions, sink, port, error_name, error_message, client_built);
        return;
    }
    // A run can also come back normally although the flag was set during it; its outcome is
    // dropped.
    if (request.cancel.is_set()) return;
    // A fallback inside the runtime is a normal return, so it must be recognised by its mode
    // before the outcome is treated as an answer.
    if (get_text(*outcome, "runtime_mode") == LOCAL_SAFE_FALLBACK) {
        report_runtime_fallback(request, sink, *outcome);
        return;
    }
    report_answer(request, sink, port, *outcome);
}

// Form C: any other failure of the AI road.
Json other_failure_metadata(const std::string& message, const AiRuntimePort& port) {
    Json metadata = Json::object();
    // Stays in force when the classifier is unbound or throws. That second error is only logged,
    // so the first failure still reaches the user.
    std::string category = "PROVIDER_ERROR";
    try {
        category = bound(port.classify_ai_failure, "classify_ai_failure")(message);
    } catch (const std::exception& error) {
        foundation::log_exception("qt analysis failure not classified", error, "qt-app");
    }
    metadata["failure_category"] = category;
    metadata["fallback_reason"] = core::prefix(message, 300);
    metadata["fallback_stage"] = "RUNTIME";
    metadata["runtime_mode"] = LOCAL_SAFE_FALLBACK;
    metadata["decision_source"] = "LOCAL";
    return metadata;
}

// No local analysis is tried here: with AI on, the metadata has no fallback_result, unlike in
// forms A and B. An over-long description ends here too, because it is refused before either road
// begins.
void report_failure(const AnalysisRequest& request, bool ai_on, AnalysisSink& sink, const AiRuntimePort& port,
                    const std::string& message) {
    if (request.cancel.is_set()) return;
    if (ai_on)
        sink.ai_error(request.request_id, message, other_failure_metadata(message, port));
    else
        sink.search_error(request.request_id, message);
}

}  // namespace

// An exception leaving a noexcept function ends the process, so both handlers also wrap their own
// reporting in a catch-all.
void run_analysis_job(const AnalysisRequest& request, AnalysisSink& sink, const AiRuntimePort& port) noexcept {
    // Declared outside the try block because the handlers need it to choose the report; it is
    // still false if reading the settings is what failed.
    bool ai_on = false;
    try {
        // Compared with the JSON value true, so the text "true" or the number 1 leaves AI off.
        ai_on = core::get(request.settings, "ai_enabled") == true;
        // An over-long text is refused before any work: its analysis would
        // take long only to be refused by the catalogue search.
        catalogue::check_query_length(request.description);
        // An absent or empty setting takes the default edition.
        const Editions editions{get_text_truthy(request.settings, "quota_edition", "2025"),
                                get_text_truthy(request.settings, "standard_edition", "2024")};
        if (ai_on)
            run_ai(request, editions, sink, port);
        else
            run_local(request, editions, sink, port);
    } catch (const std::exception& error) {
        try {
            // As in run_ai, the error type alone is not enough: without a set flag the request is
            // reported as failed.
            if (is_cancellation(error) && request.cancel.is_set()) {
                job_log().info("analysis request " + std::to_string(request.request_id) + " cancelled");
                return;
            }
            foundation::log_exception("qt analysis failed");
            // The local road's failure is the catalogue's, told in Chinese;
            // SQLite's own words stay in the log written just now.
            report_failure(request, ai_on, sink, port, ai_on ? error.what() : catalogue::catalogue_failure_text(error));
        } catch (...) {
            // Reporting itself failed (out of memory): nothing more can be said.
        }
    } catch (...) {
        try {
            foundation::log_exception("qt analysis failed");
            // Something not derived from std::exception carries no message to pass on, hence the
            // fixed text.
            report_failure(request, ai_on, sink, port, "未知错误");
        } catch (...) {
        }
    }
}

// The cases are tried in order and the first match returns: an unusable answer, a refused choice,
// then everything else as a service error.
AiErrorPresentation ai_error_presentation(std::string_view detail, std::string_view category, std::string_view provider,
                                          bool has_questions, bool result_shown, const AiRuntimePort& port) {
    // Both sides compare in upper case without surrounding blanks, so " schema_parse " still finds
    // "SCHEMA_PARSE".
    const std::string kind = core::to_upper(core::strip(category));
    const std::string trimmed = core::strip(detail);
    // A generic lambda, because the two category arrays have different lengths and therefore
    // different types.
    auto in = [&kind](const auto& list) {
        for (const char* item : list)
            if (kind == item) return true;
        return false;
    };
    const char* FIRST_LOOK = "当前结果可以先看";
    const char* ANSWER_ABOVE = "当前结果可以先看，请回答上方问题";
    // The service answered, but with nothing the software can use: the model
    // failed, and adding details would not help.
    if (in(AI_SCHEMA_FAILURE_CATEGORIES) || core::contains(trimmed, "WORK_ITEM_COVERAGE_MISMATCH")) {
        const char* SENTENCE = "AI 的回答无法使用，本轮未采用。可以重新分析一次，或在设置中换用其他模型。";
        std::string guidance = SENTENCE;
        // Open questions take precedence over the hint about the local result, since answering
        // them is the next useful step.
        if (has_questions)
            guidance =
                "AI 的回答无法使用，本轮未采用；请先回答上方问题，重新分析时会再请 AI 复核。如果仍无法使用，"
                "可以在设置中换用其他模型。";
        else if (result_shown)
            guidance =
                "AI 的回答无法使用，本轮未采用；上方是未启用 AI 时的本地结果。可以重新分析一次，"
                "或在设置中换用其他模型。";
        // The stored sentence stays the short general one, whichever guidance was chosen above.
        return {has_questions ? ANSWER_ABOVE : FIRST_LOOK, guidance,
                "AI 服务已应答，但回答不符合要求的格式或内容（例如引用了未提供的候选），没有通过软件的检查；"
                "当前显示的是本地资料结果，不是 AI 结论。",
                false, SENTENCE};
    }
    // The model answered and chose, but its choice was not taken: the local
    // result stands as AI off gives it.
    if (in(AI_REVIEW_REJECTION_CATEGORIES)) {
        const std::string why = core::contains(trimmed, "VERIFIED")
                                    ? "资料库中没有经过复核的清单定额关系可供 AI 确认，AI 不能在本地结果之外补充"
                                    : "AI 的选择没有通过软件的校验";
        const std::string sentence = "AI 的建议未采用，显示本地结果：" + why + "。";
        return {has_questions ? ANSWER_ABOVE : FIRST_LOOK,
                has_questions ? sentence + "回答上方问题后，软件会重新分析。" : sentence,
                "这是防止未经核实的套项进入结果的保护；上方是与未启用 AI 时相同的本地资料结果。", false, sentence};
    }
    std::string sentence;
    try {
        sentence = bound(port.friendly_ai_error, "friendly_ai_error")(trimmed, std::string(provider));
    } catch (const std::exception& error) {
        foundation::log_exception("AI error sentence unavailable", error, "qt-app");
        // Replaces the provider's sentence when that operation is unbound or throws, which keeps
        // this function's promise not to raise.
        sentence = "AI 分析本轮出错，未能完成。请稍后重试。";
    }
    static const core::Regex TRAILING_STOPS(R"([。 ]+\z)");
    // The texts below append their own full stop, so "请重试。 " is first cut to "请重试" and does not
    // end up with two.
    sentence = TRAILING_STOPS.sub(sentence, "");
    // Without a local result the wording must not point to a reference above the notice.
    if (!result_shown) {
        return {"AI 主分析未完成", sentence + "。处理后请重新执行分析。", "AI 服务本轮未完成，也没有可显示的本地结果。",
                true, sentence + "。"};
    }
    return {"AI 主分析未完成",
            "本轮只能显示上方的本地参考，不能把它当作 AI 结论。" + sentence + "。处理后请重新执行分析。",
            "AI 服务本轮未完成；上方结果仅作为本地资料参考。", true, sentence + "。"};
}

}  // namespace yh::services
