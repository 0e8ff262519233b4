/*
 * Replaces the AI runtime with closures that write to one shared `FakeRuntime`, and collects a
 * job's callbacks as plain records. A test sets `client_failure` or `runner`, lets the job work
 * through the port from `fake_port`, and then reads what the closures stored. `adopted_outcome`
 * supplies a complete successful outcome that a runner can return as it is or after edits. On the
 * reporting side `RecordingSink` turns each callback into a `JobEvent`, and `kinds()` and
 * `keys_of` reduce events and maps to lists that are easy to compare.
 */
#pragma once
// A scripted stand-in for the AI runtime, shaped like its records, and a sink
// that records what an analysis job reported. Shared by the job's tests and
// the Qt relay's tests.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/chat_config.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/text.h"
#include "services/analysis_job.h"

namespace yh::test {

using core::Json;

// The runtime's error for a model call stopped by its cancel flag.
using AICallCancelled = ai::AICallCancelled;

// The arguments of one `build_local_final` call. `ai_attempted` has three states: true, false, or
// empty when the caller leaves the question open.
struct LocalFinalCall {
    Json local_result;
    bool fallback = false;
    Json reject_reason;
    std::string failure_category;
    std::optional<bool> ai_attempted;
};

// What the fake runtime was asked, and what it answers.
struct FakeRuntime {
    // Pairs in the order bills, quotas, one for each pool that was asked for.
    std::vector<std::pair<int, int>> pool_limits;
    std::vector<LocalFinalCall> local_finals;
    std::vector<Json> validated_results;
    // Counts requests for a client, including those in which `client_failure` then throws.
    int live_clients = 0;
    // The client: throws when set, else the runner below.
    std::function<void()> client_failure;
    // Has to be set before a job reaches the model call, as calling an empty `std::function`
    // throws `std::bad_function_call`.
    std::function<Json(const std::string&, const core::CancelFlag&)> runner;
    std::string answer_text = "## 结论\n- 已形成可复核的清单与定额组合建议。";
    // The uncited line repeats the second line of `answer_text` word for word, and the warning
    // counts that one line. The job's tests use both to see that they are removed before sending.
    Json validation = Json{{"codes", Json::array({"1-25-1"})},
                           {"uncited_lines", Json::array({"- 已形成可复核的清单与定额组合建议。"})},
                           {"warnings", Json::array({"部分关键结论未标注本地候选编号：1 行"})},
                           {"evidence_total", 1}};
};

// Each closure that needs the runtime holds its own `shared_ptr`, so the runtime lives at least as
// long as the port. Fields are read when a closure is called, so changes made after this function
// returns still count.
inline services::AiRuntimePort fake_port(const std::shared_ptr<FakeRuntime>& runtime) {
    services::AiRuntimePort port;
    port.build_ai_candidate_pool = [runtime](const Json&, int bills, int quotas) {
        runtime->pool_limits.emplace_back(bills, quotas);
        return Json{{"bill_limit", bills}, {"quota_limit", quotas}, {"bills", Json::array()}};
    };
    port.build_local_final = [runtime](const Json& local, bool fallback, const Json& reject_reason,
                                       const std::string& category, std::optional<bool> ai_attempted) {
        // Stores the arguments before the answer is built, so a test sees exactly what the job
        // passed in.
        runtime->local_finals.push_back({local, fallback, reject_reason, category, ai_attempted});
        Json final_result = local;
        final_result["final_source"] = fallback ? "LOCAL_FALLBACK" : "LOCAL";
        // Set whatever `fallback` says; only `final_source` tells the two cases apart.
        final_result["runtime_mode"] = "LOCAL_SAFE_FALLBACK";
        // An open `ai_attempted` is read as true here, while an explicit false stays false. The
        // trace is returned both inside the final result and as the second half of the pair.
        Json trace = Json{{"trace_version", 2},
                          {"ai_called", ai_attempted.value_or(true)},
                          {"failure_category", category},
                          {"reject_reason", reject_reason}};
        final_result["decision_trace"] = trace;
        return std::make_pair(final_result, trace);
    };
    port.classify_ai_failure = [](const std::string& detail) -> std::string {
        // The case of the letters does not matter: "Request Timed Out" is a TIMEOUT too, and any
        // other text is a PROVIDER_ERROR.
        if (core::contains(core::to_lower(detail), "timed out")) return "TIMEOUT";
        return "PROVIDER_ERROR";
    };
    port.live_ai_client = [runtime](const Json&) -> services::AiRunner {
        // Counted before the failure hook runs, so a set-up that throws still leaves its mark.
        ++runtime->live_clients;
        if (runtime->client_failure) runtime->client_failure();
        // The two middle strings are dropped; the scripted runner sees only the description and
        // the cancel flag.
        return [runtime](const std::string& description, const std::string&, const std::string&,
                         const core::CancelFlag& cancel) { return runtime->runner(description, cancel); };
    };
    port.build_final_display_payload = [](const Json& structured, const Json& final_result) {
        return Json{{"structured", structured}, {"final_source", core::get(final_result, "final_source")}};
    };
    port.render_structured_ai_response = [runtime](const Json&, const Json&) { return runtime->answer_text; };
    port.validate_ai_answer = [runtime](const std::string&, const Json& result) {
        // Keeps the result that was checked, then gives the same scripted validation whatever the
        // answer says.
        runtime->validated_results.push_back(result);
        return runtime->validation;
    };
    port.friendly_ai_error = [](const std::string& detail, const std::string& provider) {
        // The doubled full stop at the end is deliberate input for the presentation code, which
        // has to reduce it to one.
        return provider + " 无法连接（" + detail + "）。 。";
    };
    return port;
}

// An AIRuntimeOutcome of an adopted answer.
inline Json adopted_outcome() {
    Json final_result = Json{{"query", "演示基础构件浇筑"},
                             {"final_source", "AI_GUARDED"},
                             {"runtime_mode", "AI_THROUGHOUT"},
                             {"proposals", Json::array({Json{{"bill_code", "901240001-000"}}})}};
    // Returned by value, so a test may edit its copy freely. The requested and the resolved model
    // differ, which lets a test tell which of them the job used.
    return Json{{"runtime_mode", "AI_THROUGHOUT"},
                {"runtime_version", "r3"},
                {"decision_source", "AI"},
                {"final_source", "AI_GUARDED"},
                {"final_result", final_result},
                {"decision_trace", Json{{"trace_version", 2}}},
                {"provider", "deepseek"},
                {"requested_model", "deepseek-chat"},
                {"resolved_model", "deepseek-chat-0324"},
                {"role_status", Json{{"UNDERSTANDING", "OK"}}},
                {"call_summary", Json{{"remote_calls", 3}, {"success_count", 3}}},
                {"call_traces", Json::array()},
                {"provider_health_state", "HEALTHY"},
                {"ai_primary_pipeline", "COMPLETE"},
                {"ai_required_stages", Json::array({"UNDERSTANDING", "PROFESSIONAL_REVIEW", "FINAL_AUDIT"})},
                {"ai_completed_stages", Json::array({"UNDERSTANDING", "PROFESSIONAL_REVIEW", "FINAL_AUDIT"})},
                {"ai_main_driver_executed", true},
                {"reretrieval_trace", Json::array()},
                {"review_gate", Json{{"status", "PASS"}}},
                {"final_gate", Json{{"status", "PASS"}}},
                {"candidate_pool_sha256", "ABC"}};
}

// One callback in a common shape. `text` holds the answer, the error detail or the search message,
// and `data` the JSON that came with it, or null if there was none.
struct JobEvent {
    std::string kind;
    long long request_id = 0;
    std::string text;
    Json data;
};

// Copies each report in the order it arrives. There is no lock around `events`, so read it once
// the job has stopped reporting.
class RecordingSink : public services::AnalysisSink {
  public:
    std::vector<JobEvent> events;
    std::vector<std::string> kinds() const {
        std::vector<std::string> out;
        for (const auto& event : events) out.push_back(event.kind);
        return out;
    }
    // The result goes into `data` and `text` stays empty, unlike an answer or an error, which fill
    // both.
    void local_result(long long id, const Json& result) override { events.push_back({"local_result", id, "", result}); }
    void ai_answer(long long id, const std::string& text, const Json& validation) override {
        events.push_back({"ai_answer", id, text, validation});
    }
    void ai_error(long long id, const std::string& detail, const Json& metadata) override {
        events.push_back({"ai_error", id, detail, metadata});
    }
    void ai_skipped(long long id) override { events.push_back({"ai_skipped", id, "", nullptr}); }
    void search_error(long long id, const std::string& message) override {
        events.push_back({"search_error", id, message, nullptr});
    }
};

// The keys of a map in their order.
inline std::vector<std::string> keys_of(const Json& map) {
    std::vector<std::string> out;
    for (auto it = map.begin(); it != map.end(); ++it) out.push_back(it.key());
    return out;
}

}  // namespace yh::test
