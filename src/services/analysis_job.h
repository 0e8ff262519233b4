#pragma once
// One analysis request, away from the GUI thread: the local pipeline alone
// (AI off) or the guarded AI runtime with a local fallback (AI on). The job
// reports only through its sink, every outcome carrying the request id; it
// never touches a widget, a session or the settings. The cancel flag is the
// only state it shares with the window, and it only reads it.
//
// Also here: the texts with which the window explains an AI failure.

#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/json.h"
#include "services/ai_runtime_port.h"

namespace yh::services {

struct AnalysisRequest {
    long long request_id = 0;
    std::string description;  // the effective query text
    Json settings;            // a copy of the settings taken when the request was sent
    core::CancelFlag cancel;
};

// The outcomes of a job, in the order of the worker signals. Implementations
// must not throw: the job calls them from its worker thread.
class AnalysisSink {
  public:
    virtual ~AnalysisSink() = default;
    // A local PricingResult, AI off.
    virtual void local_result(long long request_id, const Json& result) = 0;
    // An AI-assisted final answer and its (cleaned) validation.
    virtual void ai_answer(long long request_id, const std::string& text, const Json& validation) = 0;
    // The AI road failed or fell back; the metadata is an AiErrorMetadata map.
    virtual void ai_error(long long request_id, const std::string& detail, const Json& metadata) = 0;
    // The run did not use AI.
    virtual void ai_skipped(long long request_id) = 0;
    // The local analysis failed, AI off.
    virtual void search_error(long long request_id, const std::string& message) = 0;
};

// Runs the request to its end and reports through the sink; nothing escapes.
// A set cancel flag at the points of the algorithm ends it without any outcome.
void run_analysis_job(const AnalysisRequest& request, AnalysisSink& sink,
                      const AiRuntimePort& port = default_ai_runtime_port()) noexcept;

// Failure categories by the kind of explanation the user gets.
inline constexpr const char* AI_SCHEMA_FAILURE_CATEGORIES[] = {"SCHEMA_PARSE", "JSON_SCHEMA_ERROR",
                                                               "STRUCTURED_VALIDATION", "SCHEMA_VALIDATION_ERROR"};
inline constexpr const char* AI_REVIEW_REJECTION_CATEGORIES[] = {"SAFE_ABSTAIN",           "NO_RELIABLE_MATCH",
                                                                 "VALIDATION_REJECT",      "ARBITER_KEEP_LOCAL",
                                                                 "CANDIDATE_INSUFFICIENT", "INTENTIONAL_SAFE_ABSTAIN"};

struct AiErrorPresentation {
    std::string title;
    std::string guidance;
    std::string explanation;
    bool service_error = false;
    // The one sentence that says what went wrong, as stored with the AI
    // attempt: never a code, a path or a type name.
    std::string sentence;
};

// How the window explains an AI failure: from the detail, the failure
// category, the provider key, whether the shown result holds clarification
// questions and whether a local result is shown (above the notice). Never
// raises (a failing provider sentence falls back to a general one). A
// failure of the model's answer (a schema or review category) is not a
// service error: the service answered.
AiErrorPresentation ai_error_presentation(std::string_view detail, std::string_view category, std::string_view provider,
                                          bool has_questions = false, bool result_shown = true,
                                          const AiRuntimePort& port = default_ai_runtime_port());

}  // namespace yh::services
