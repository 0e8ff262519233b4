/*
 * Runs analysis jobs from request to reported events and checks three outputs: the events sent to
 * the sink, the calls recorded by the scripted runtime, and the log lines. The fixture builds one
 * demo catalogue for the whole suite, while the fake runtime, its port and the log buffers are new
 * for each test. A typical test scripts `runtime_` first, then calls `run()`, which hands a
 * request, a sink and `port_` to `run_analysis_job`, and then reads the returned sink. The last
 * test needs no fixture: it calls `ai_error_presentation` directly and compares the wording shown
 * for a failure.
 */
#include "services/analysis_job.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "catalogue/demo_catalog.h"
#include "catalogue/store.h"
#include "core/text.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "services/fake_ai_runtime.h"
#include "support/support.h"

namespace yh::services {
namespace {

using core::Json;
using test::keys_of;
using testing::ElementsAre;
using testing::HasSubstr;

// Every test runs on the demo catalogue in a private per-user folder and
// records what the job logged.
class AnalysisJobTest : public testing::Test {
  protected:
    // The catalogue is built once and shared. It has to exist before the first fixture object is
    // constructed, because the member `catalogue_env_` reads `demo_` in its initialiser.
    static void SetUpTestSuite() {
        catalogue_dir_ = new test::TempDir();
        demo_ = catalogue::build_demo_catalog(catalogue_dir_->path() / "demo_catalog.sqlite");
    }
    static void TearDownTestSuite() {
        delete catalogue_dir_;
        catalogue_dir_ = nullptr;
    }
    void SetUp() override {
        // The sink captures `this`, so it must not outlive the fixture. Only ERROR lines go to
        // `errors_`; every other level lands in `infos_`, so a count of `infos_` covers more than
        // plain information.
        foundation::set_log_sink_for_testing(
            [this](foundation::LogLevel level, const std::string&, const std::string& message) {
                (level == foundation::LogLevel::ERROR ? errors_ : infos_).push_back(message);
            });
    }
    // Runs before the fixture's members are destroyed, so no later log line can reach vectors that
    // are gone.
    void TearDown() override { foundation::set_log_sink_for_testing(nullptr); }

    // Each request gets its own new cancel flag, so stopping one job leaves the next unaffected.
    // The fixed id 7 is what the events must carry back.
    AnalysisRequest request(std::string description, bool ai_enabled) const {
        Json settings = Json{{"ai_enabled", ai_enabled}, {"quota_edition", "2025"}, {"standard_edition", "2024"}};
        return AnalysisRequest{7, std::move(description), settings, core::CancelFlag::make()};
    }

    // The sink is a local returned by value, so the events are read only after `run_analysis_job`
    // has returned. A test that needs another port has to call the job itself.
    test::RecordingSink run(const AnalysisRequest& req) {
        test::RecordingSink sink;
        run_analysis_job(req, sink, port_);
        return sink;
    }

    // A raw pointer lets `TearDownTestSuite` choose when the folder object is destroyed, instead
    // of leaving it to static destruction at program exit.
    static test::TempDir* catalogue_dir_;
    static std::filesystem::path demo_;
    test::ScopedAppData appdata_;
    // Points the catalogue lookup at the demo file for the length of one test. Tests that want
    // another catalogue, or none, put a second `ScopedEnv` over this one in an inner scope.
    test::ScopedEnv catalogue_env_{"HENGLAN_QUOTA_DB", demo_.string()};
    // Must stay declared before `port_`, since members are initialised in declaration order and
    // `fake_port` copies this pointer. The port then shares the object, so a script set later in a
    // test body still takes effect.
    std::shared_ptr<test::FakeRuntime> runtime_ = std::make_shared<test::FakeRuntime>();
    AiRuntimePort port_ = test::fake_port(runtime_);
    std::vector<std::string> errors_;
    std::vector<std::string> infos_;
};

test::TempDir* AnalysisJobTest::catalogue_dir_ = nullptr;
std::filesystem::path AnalysisJobTest::demo_;

// A program folder without any catalogue beside it, and no HENGLAN_QUOTA_DB.
class NoCatalogue {
  public:
    // `dir_` and `env_` are already constructed when this body runs, so the path is valid. In the
    // destructor the order is reversed: the program folder is reset before the temporary folder
    // goes.
    NoCatalogue() { foundation::set_program_dir_for_testing(dir_.path() / "bin"); }
    ~NoCatalogue() { foundation::set_program_dir_for_testing(std::nullopt); }

  private:
    test::TempDir dir_;
    // Hides the fixture's own HENGLAN_QUOTA_DB while the object lives. Tests that need the demo
    // catalogue again afterwards keep this object in a block of its own.
    test::ScopedEnv env_{"HENGLAN_QUOTA_DB", std::nullopt};
};

TEST_F(AnalysisJobTest, AiOffGivesTheLocalResultThenSkipsAi) {
    const auto sink = run(request("演示基础构件浇筑", false));
    // `ElementsAre` fixes both the order and the number of events, so a surplus event fails the
    // test too.
    ASSERT_THAT(sink.kinds(), ElementsAre("local_result", "ai_skipped"));
    EXPECT_EQ(sink.events[0].request_id, 7);
    EXPECT_EQ(sink.events[1].request_id, 7);
    const Json& result = sink.events[0].data;
    EXPECT_EQ(result["runtime_mode"], "LOCAL_ONLY");
    EXPECT_EQ(result["decision_source"], "LOCAL");
    // The fake pool echoes the limits it was asked for, so these are the job's own numbers: 10
    // bills and 20 quotas with AI off. The AI road's fallback asks for 30 and 60.
    EXPECT_EQ(result["ai_candidate_pool"]["bill_limit"], 10);
    EXPECT_EQ(result["ai_candidate_pool"]["quota_limit"], 20);
    EXPECT_EQ(result["quota_edition"], "2025");
    EXPECT_EQ(result["proposals"][0]["quota_lines"][0]["code"], "1-25-1");
    // The fake counts a client as soon as one is asked for, so zero means the local road did not
    // even request one.
    EXPECT_EQ(runtime_->live_clients, 0);
    EXPECT_TRUE(errors_.empty());
}

TEST_F(AnalysisJobTest, AiOffFailuresBecomeSearchErrors) {
    {
        // Three blanks count as an empty description. The refusal still writes an error line,
        // which becomes `errors_[0]` in the checks at the end.
        const auto sink = run(request("   ", false));
        ASSERT_THAT(sink.kinds(), ElementsAre("search_error"));
        EXPECT_EQ(sink.events[0].text, "施工描述不能为空");
    }
    {
        NoCatalogue missing;
        const auto sink = run(request("演示基础构件浇筑", false));
        ASSERT_THAT(sink.kinds(), ElementsAre("search_error"));
        EXPECT_EQ(sink.events[0].text, foundation::MISSING_CATALOG_MESSAGE);
    }
    // A catalogue that is no database, or one of the wrong shape: the user
    // reads what is wrong in Chinese, the log keeps SQLite's own words.
    const std::pair<std::string, std::string> damaged[] = {
        {std::string(8192, 'z'), "不是有效的资料库"},
        {"SQLite format 3" + std::string(1, '\0') + std::string(8000, '\x01'), "资料库"},
    };
    // The first content has no SQLite header at all. The second starts with the 16-byte header, 15
    // characters plus a zero byte, and continues with filler. The zero is added as its own string
    // because a literal converted to `std::string` stops at its first zero byte.
    for (const auto& [content, expected] : damaged) {
        test::TempDir dir;
        const std::filesystem::path file = dir / "henglan_quota.sqlite";
        test::write_text(file, content);
        test::ScopedEnv use("HENGLAN_QUOTA_DB", file.string());
        // The signature is state shared by the whole process. It is reset before each damaged
        // file, and once more after the loop, so that none is carried over to the next file or to
        // later tests.
        catalogue::reset_schema_signature_for_testing();
        const auto sink = run(request("演示基础构件浇筑", false));
        ASSERT_THAT(sink.kinds(), ElementsAre("search_error"));
        EXPECT_THAT(sink.events[0].text, HasSubstr(expected));
        EXPECT_TRUE(core::contains_cjk(sink.events[0].text));
        // SQLite's message for the first file contains the English word "database". It may appear
        // in the log, as checked below, but not in the text the user reads.
        EXPECT_THAT(sink.events[0].text, testing::Not(HasSubstr("database")));
    }
    catalogue::reset_schema_signature_for_testing();
    // Each failure left its trace in the log.
    EXPECT_EQ(errors_.size(), 4u);
    // The order of `errors_` follows the runs: 0 is the blank description, 1 the missing
    // catalogue, 2 and 3 the two damaged files. Adding a failing run above shifts these indexes.
    EXPECT_THAT(errors_[0], HasSubstr("qt analysis failed"));
    EXPECT_THAT(errors_[2], HasSubstr("file is not a database"));
}

// An over-long text is refused before any work, on both roads: before the
// catalogue is looked for (none is there) and before a model client exists.
// Exactly 500 characters are analysed.
TEST_F(AnalysisJobTest, AnOverLongDescriptionIsRefusedBeforeAnyWork) {
    const std::string refused = "施工描述过长，请控制在 500 字以内";
    std::string long_line;
    // 34000 / 8 gives 4250 rounds of an eight-character phrase, so the line has 34000 characters
    // and three times as many UTF-8 bytes.
    for (int i = 0; i < 34000 / 8; ++i) long_line += "演示基础构件浇筑";
    NoCatalogue missing;
    // 501 is the smallest length refused. The padded text has 505 characters, or 501 without its
    // blanks, so it is too long by either count.
    for (const std::string& text : {long_line, std::string(501, 'x'), "  " + std::string(501, 'x') + "  "}) {
        const auto local = run(request(text, false));
        ASSERT_THAT(local.kinds(), ElementsAre("search_error"));
        EXPECT_EQ(local.events[0].text, refused);
        const auto ai = run(request(text, true));
        ASSERT_THAT(ai.kinds(), ElementsAre("ai_error"));
        EXPECT_EQ(ai.events[0].text, refused);
        EXPECT_EQ(runtime_->live_clients, 0);
        // An empty list shows that the AI road did not build a local fallback for the refused text
        // either.
        EXPECT_TRUE(runtime_->local_finals.empty());
    }
    // With 500 characters the job gets as far as the catalogue lookup. The missing-catalogue
    // message therefore proves that the length check let the text through.
    const auto at_limit = run(request(std::string(500, 'x'), false));
    ASSERT_THAT(at_limit.kinds(), ElementsAre("search_error"));
    EXPECT_EQ(at_limit.events[0].text, foundation::MISSING_CATALOG_MESSAGE);
}

TEST_F(AnalysisJobTest, UnboundRuntimeEndsTheLocalRoadInASearchError) {
    test::RecordingSink sink;
    // Calls the job directly because `run()` passes `port_`. A default-constructed port has no
    // operation bound, and the first one the local road needs is `build_ai_candidate_pool`, which
    // the log line below names.
    run_analysis_job(request("演示基础构件浇筑", false), sink, AiRuntimePort{});
    ASSERT_THAT(sink.kinds(), ElementsAre("search_error"));
    // The user reads a Chinese sentence; the cause is in the log.
    EXPECT_EQ(sink.events[0].text, "处理过程中出现意外错误；请重试，详情已写入日志。");
    ASSERT_FALSE(errors_.empty());
    EXPECT_THAT(errors_.back(), HasSubstr("AI runtime operation is not bound: build_ai_candidate_pool"));
}

TEST_F(AnalysisJobTest, DefaultPortRunsTheLocalRoadOnTheRuntime) {
    test::RecordingSink sink;
    run_analysis_job(request("演示基础构件浇筑", false), sink, default_ai_runtime_port());
    ASSERT_THAT(sink.kinds(), ElementsAre("local_result", "ai_skipped"));
    const Json& result = sink.events[0].data;
    EXPECT_EQ(result["ai_candidate_pool"]["bill_limit"], 10);
    // The fake's pool has no such key, so a non-empty list here can only come from the default
    // port's own pool builder.
    EXPECT_FALSE(result["ai_candidate_pool"]["allowed_quota_record_ids"].empty());
}

TEST_F(AnalysisJobTest, ASetFlagEndsTheJobSilently) {
    for (bool ai : {false, true}) {
        AnalysisRequest req = request("演示基础构件浇筑", ai);
        // The flag is set before the job starts, so both roads begin already cancelled.
        req.cancel.set();
        // Should the AI road still ask for a client, it gets an exception. Under a set flag even
        // that must not turn into an `ai_error`.
        runtime_->client_failure = [] { throw core::RuntimeError("no route"); };
        EXPECT_TRUE(run(req).events.empty()) << ai;
    }
    // The search's cancellation is no failure: one line at most, no error.
    EXPECT_TRUE(errors_.empty());
    // Two jobs ran, one on each road, hence at most two lines.
    EXPECT_LE(infos_.size(), 2u);
}

TEST_F(AnalysisJobTest, ClientSetUpFailureSendsFormAWithoutAnAttempt) {
    runtime_->client_failure = [] {
        throw core::RuntimeError("LIVE_PROVIDER_UNAVAILABLE:REQUESTED_MODEL_NOT_IN_FRESH_CATALOG");
    };
    const auto sink = run(request("演示基础构件浇筑", true));
    ASSERT_THAT(sink.kinds(), ElementsAre("ai_error"));
    EXPECT_EQ(sink.events[0].text, "LIVE_PROVIDER_UNAVAILABLE:REQUESTED_MODEL_NOT_IN_FRESH_CATALOG");
    const Json& metadata = sink.events[0].data;
    // The comparison includes the order of the keys, so moving a field in the job's metadata
    // breaks this test even when the values stay the same.
    EXPECT_THAT(keys_of(metadata), ElementsAre("failure_category", "runtime_mode", "decision_source", "fallback_result",
                                               "decision_trace"));
    // Comes from the fake's classifier: the message does not contain "timed out", so it falls to
    // PROVIDER_ERROR.
    EXPECT_EQ(metadata["failure_category"], "PROVIDER_ERROR");
    EXPECT_EQ(metadata["runtime_mode"], "LOCAL_SAFE_FALLBACK");
    EXPECT_EQ(metadata["fallback_result"]["final_source"], "LOCAL_FALLBACK");
    EXPECT_EQ(metadata["decision_trace"]["ai_called"], false);

    ASSERT_EQ(runtime_->local_finals.size(), 1u);
    const auto& call = runtime_->local_finals[0];
    EXPECT_TRUE(call.fallback);
    // The job states outright that no attempt was made, because the client could not be created.
    // The fake copies this into the trace as `ai_called`, which is why that field is false above.
    EXPECT_EQ(call.ai_attempted, std::optional<bool>(false));
    // The reason is a pair: the type name of the exception, then its message.
    EXPECT_EQ(call.reject_reason,
              Json::array({"RuntimeError", "LIVE_PROVIDER_UNAVAILABLE:REQUESTED_MODEL_NOT_IN_FRESH_CATALOG"}));
    EXPECT_EQ(call.local_result["ai_candidate_pool"]["bill_limit"], 30);
    EXPECT_EQ(call.local_result["ai_candidate_pool"]["quota_limit"], 60);
    // The local result handed over is a full analysis of the demo catalogue, carried out although
    // the AI set-up had failed.
    EXPECT_EQ(call.local_result["proposals"][0]["quota_lines"][0]["code"], "1-25-1");
}

TEST_F(AnalysisJobTest, RuntimeFailureKeepsTheRuntimesRuleOnAttempts) {
    // 18 characters plus 400 make 418, which is longer than the 300 kept in the reject reason.
    const std::string long_text = "request timed out " + std::string(400, 'x');
    runtime_->runner = [&](const std::string&, const core::CancelFlag&) -> Json {
        throw core::TimeoutError(long_text);
    };
    const auto sink = run(request("演示基础构件浇筑", true));
    ASSERT_THAT(sink.kinds(), ElementsAre("ai_error"));
    EXPECT_EQ(sink.events[0].text, long_text);
    EXPECT_EQ(sink.events[0].data["failure_category"], "TIMEOUT");
    const auto& call = runtime_->local_finals.at(0);
    // Once the runner was reached, the job passes no verdict of its own on the attempt and leaves
    // that to the runtime. In the set-up failure above it passes false.
    EXPECT_EQ(call.ai_attempted, std::nullopt);
    EXPECT_EQ(call.reject_reason[0], "TimeoutError");
    // The stored reason is cut to 300 characters, here the 18-character opening and 282 times "x".
    // The event's text keeps all 418.
    EXPECT_EQ(call.reject_reason[1], long_text.substr(0, 300));
}

TEST_F(AnalysisJobTest, RuntimeFallbackSendsFormB) {
    Json outcome = test::adopted_outcome();
    outcome["runtime_mode"] = "LOCAL_SAFE_FALLBACK";
    outcome["resolved_model"] = "";
    outcome["final_result"] = Json{{"final_source", "LOCAL_FALLBACK"},
                                   {"fallback_category", "VALIDATION_REJECT"},
                                   {"fallback_stage", "PROFESSIONAL_REVIEW"},
                                   {"validator_reject", true}};
    // The newest call failed in its exchange: its message, not its type name.
    outcome["call_traces"] =
        Json::array({Json{{"success", false},
                          {"error_class", "SCHEMA_VALIDATION_ERROR"},
                          {"validation_errors", Json::array({"$.older:REQUIRED"})}},
                     Json{{"success", true}},
                     Json{{"success", false},
                          {"error_class", "HTTP_ERROR"},
                          {"validation_errors", Json::array({"RuntimeError", "DeepSeek HTTP 503"})}}});
    // Captures `outcome` by reference on purpose: the loop further down edits it between runs, and
    // the same runner then returns the edited version.
    runtime_->runner = [&](const std::string&, const core::CancelFlag&) { return outcome; };
    const auto sink = run(request("演示基础构件浇筑", true));
    ASSERT_THAT(sink.kinds(), ElementsAre("ai_error"));
    // The last trace is the newest. Its errors are a type name followed by a message, and the
    // message is shown; the older schema error in the first trace is passed over.
    EXPECT_EQ(sink.events[0].text, "DeepSeek HTTP 503");
    const Json& metadata = sink.events[0].data;
    EXPECT_THAT(
        keys_of(metadata),
        ElementsAre("failure_category", "fallback_reason", "fallback_stage", "provider_failure", "schema_failure",
                    "validator_reject", "candidate_insufficient", "intentional_safe_abstain", "runtime_mode",
                    "decision_source", "provider", "model", "fallback_result", "decision_trace"));
    // Taken from `fallback_category` in the runtime's final result, not from the classifier.
    EXPECT_EQ(metadata["failure_category"], "VALIDATION_REJECT");
    // The final result has no such key. The metadata still lists the field, with null as its
    // value, so a reader finds the same set of keys each time.
    EXPECT_EQ(metadata["fallback_reason"], nullptr);
    EXPECT_EQ(metadata["fallback_stage"], "PROFESSIONAL_REVIEW");
    EXPECT_EQ(metadata["validator_reject"], true);
    EXPECT_EQ(metadata["schema_failure"], nullptr);
    EXPECT_EQ(metadata["provider"], "deepseek");
    // This is the outcome's `requested_model`. For an adopted answer the same field holds the
    // resolved model instead.
    EXPECT_EQ(metadata["model"], "deepseek-chat");
    EXPECT_EQ(metadata["fallback_result"], outcome["final_result"]);
    // The runtime delivered its own fallback result, so the job does not ask `build_local_final`
    // for a second one.
    EXPECT_TRUE(runtime_->local_finals.empty());

    // Other causes, newest first.
    struct Cause {
        Json traces;
        Json fallback_reason;
        const char* detail;
    };
    // The position in the array decides: with `{answered, refused_answer}` the refused call is the
    // newest and its error is shown, while with the two swapped the newest call succeeded and the
    // fallback reason is shown.
    const Json answered = Json{{"success", true}};
    const Json refused_answer = Json{{"success", false},
                                     {"error_class", "SCHEMA_VALIDATION_ERROR"},
                                     {"validation_errors", Json::array({"$.decisions:WORK_ITEM_COVERAGE_MISMATCH"})}};
    const Cause causes[] = {
        // An answer that failed its checks: its first error.
        {Json::array({answered, refused_answer}), "AIStageFailed", "$.decisions:WORK_ITEM_COVERAGE_MISMATCH"},
        // The validator refused an accepted answer: its reason.
        {Json::array({refused_answer, answered}), "W1 的清单语义冲突", "W1 的清单语义冲突"},
        // The spent budget, whatever the calls did.
        {Json::array({refused_answer}), "AI_RUN_DEADLINE_EXCEEDED", "AI_RUN_DEADLINE_EXCEEDED"},
        // Without any error nor reason the stage failure stands for both.
        {Json::array({Json{{"validation_errors", Json::array({""})}}}), nullptr, "AI_STAGE_FAILED"},
    };
    for (const Cause& cause : causes) {
        outcome["call_traces"] = cause.traces;
        // Clearing the final result also drops the `fallback_category` set earlier. A null reason
        // is then left out of the object rather than stored as null.
        outcome["final_result"] = Json::object();
        if (!cause.fallback_reason.is_null()) outcome["final_result"]["fallback_reason"] = cause.fallback_reason;
        const auto other = run(request("演示基础构件浇筑", true));
        EXPECT_EQ(other.events.at(0).text, cause.detail);
    }
    // The outcome is still the one from the last cause, with an empty final result, so the
    // category falls back to the stage failure just as the text does.
    EXPECT_EQ(run(request("演示基础构件浇筑", true)).events.at(0).data["failure_category"], "AI_STAGE_FAILED");
}

TEST_F(AnalysisJobTest, AdoptedAnswerCarriesTheValidationExtension) {
    runtime_->runner = [](const std::string&, const core::CancelFlag&) { return test::adopted_outcome(); };
    const auto sink = run(request("演示基础构件浇筑", true));
    ASSERT_THAT(sink.kinds(), ElementsAre("ai_answer"));
    EXPECT_EQ(sink.events[0].text, runtime_->answer_text);
    const Json& validation = sink.events[0].data;
    // The first four keys are what `validate_ai_answer` returned, in its order; the job appends
    // the rest after them.
    EXPECT_THAT(keys_of(validation),
                ElementsAre("codes", "uncited_lines", "warnings", "evidence_total", "structured_valid", "runtime_mode",
                            "decision_source", "provider", "model", "role_status", "call_summary",
                            "provider_health_state", "runtime_label", "_final_result", "_decision_trace"));
    // The label joins the provider and the resolved model, not the requested one.
    EXPECT_EQ(validation["runtime_label"], "deepseek / deepseek-chat-0324");
    EXPECT_EQ(validation["model"], "deepseek-chat-0324");
    EXPECT_EQ(validation["_final_result"]["final_source"], "AI_GUARDED");
    // Cleaned before it is sent: no uncited-conclusion warning, no uncited lines.
    EXPECT_EQ(validation["warnings"], Json::array());
    EXPECT_EQ(validation["uncited_lines"], Json::array());
    EXPECT_EQ(validation["codes"], runtime_->validation["codes"]);
    // The answer is validated once, against the final result inside the outcome.
    ASSERT_EQ(runtime_->validated_results.size(), 1u);
    EXPECT_EQ(runtime_->validated_results[0]["final_source"], "AI_GUARDED");

    const Json& trace = validation["_decision_trace"];
    EXPECT_THAT(
        keys_of(trace),
        ElementsAre("trace_version", "runtime_version", "input", "runtime_mode", "decision_source", "final_source",
                    "ai_primary_pipeline", "ai_required_stages", "ai_completed_stages", "ai_main_driver_executed",
                    "provider", "requested_model", "resolved_model", "role_status", "call_traces", "reretrieval_trace",
                    "review_gate", "final_gate", "candidate_pool_sha256", "ai_called", "fact_creation_authority"));
    // The outcome's own trace says version 2. The job sends a trace it assembled itself, marked 3.
    EXPECT_EQ(trace["trace_version"], 3);
    EXPECT_EQ(trace["input"], "演示基础构件浇筑");
    EXPECT_EQ(trace["ai_called"], true);
    EXPECT_EQ(trace["fact_creation_authority"], false);
    // The two counts come from the outcome's `call_summary`, not from counting `call_traces`,
    // which is empty here.
    EXPECT_THAT(infos_, testing::Contains(HasSubstr("AI runtime mode=AI_THROUGHOUT provider=deepseek "
                                                    "model=deepseek-chat-0324 calls=3 success=3 decision_source=AI")));
}

TEST_F(AnalysisJobTest, StopDuringTheRuntimeDropsEveryOutcome) {
    // The runtime is not interrupted: it succeeds after the stop.
    runtime_->runner = [](const std::string&, const core::CancelFlag& cancel) {
        cancel.set();
        return test::adopted_outcome();
    };
    EXPECT_TRUE(run(request("演示基础构件浇筑", true)).events.empty());
    // The runtime's own cancellation under a set flag is as quiet.
    runtime_->runner = [](const std::string&, const core::CancelFlag& cancel) -> Json {
        cancel.set();
        throw test::AICallCancelled();
    };
    EXPECT_TRUE(run(request("演示基础构件浇筑", true)).events.empty());
    // A stop is not a failure, so no local fallback is prepared for it and nothing is logged as an
    // error.
    EXPECT_TRUE(runtime_->local_finals.empty());
    EXPECT_TRUE(errors_.empty());
}

TEST_F(AnalysisJobTest, OtherFailuresOfTheAiRoadSendFormC) {
    // The set-up failed and so did its fallback analysis.
    {
        NoCatalogue missing;
        runtime_->client_failure = [] { throw core::RuntimeError("connection refused"); };
        const auto sink = run(request("演示基础构件浇筑", true));
        ASSERT_THAT(sink.kinds(), ElementsAre("ai_error"));
        // Two things failed, and the later one is reported: the missing catalogue replaces
        // "connection refused".
        EXPECT_EQ(sink.events[0].text, foundation::MISSING_CATALOG_MESSAGE);
        const Json& metadata = sink.events[0].data;
        // There is no `fallback_result` and no `decision_trace`, because the fallback analysis
        // that would supply them failed.
        EXPECT_THAT(keys_of(metadata), ElementsAre("failure_category", "fallback_reason", "fallback_stage",
                                                   "runtime_mode", "decision_source"));
        EXPECT_EQ(metadata["fallback_reason"], foundation::MISSING_CATALOG_MESSAGE);
        EXPECT_EQ(metadata["fallback_stage"], "RUNTIME");
    }
    // Something that is not an exception at all.
    runtime_->client_failure = nullptr;
    // An int does not derive from `std::exception`, so only a catch-all handler stops it. It has
    // no message either, hence the fixed text for an unknown error.
    runtime_->runner = [](const std::string&, const core::CancelFlag&) -> Json { throw 42; };
    const auto sink = run(request("演示基础构件浇筑", true));
    ASSERT_THAT(sink.kinds(), ElementsAre("ai_error"));
    EXPECT_EQ(sink.events[0].text, "未知错误");
    EXPECT_EQ(sink.events[0].data["fallback_reason"], "未知错误");
    // Two runs have failed so far and there are two error lines, although the first run failed
    // twice over.
    EXPECT_EQ(errors_.size(), 2u);

    // Replaces the operation in this test's port, to send the same kind of throw through the local
    // road.
    port_.build_ai_candidate_pool = [](const Json&, int, int) -> Json { throw 42; };
    EXPECT_EQ(run(request("演示基础构件浇筑", false)).events.at(0).text, "未知错误");
}

TEST(AiErrorPresentation, RowsInOrder) {
    auto runtime = std::make_shared<test::FakeRuntime>();
    const AiRuntimePort port = test::fake_port(runtime);
    struct Case {
        // Some details and categories are given with blanks around them or in lower case, and must
        // still be recognised: " json_schema_error " gets the same treatment as SCHEMA_PARSE.
        const char* detail;
        // The category does not always decide. A detail that starts with
        // WORK_ITEM_COVERAGE_MISMATCH is treated as an unusable answer even under PROVIDER_ERROR.
        const char* category;
        // Open questions change the title when the local result can be used, but not in the
        // service failure row, whose title stays the same.
        bool questions;
        const char* title;
        const char* guidance_start;
        bool service_error;
    };
    // An answer the software cannot use is the model's failure (try again or
    // another model); a choice that was refused leaves the local result; a
    // service failure says its own cause. None asks for more details.
    const Case cases[] = {
        {"x", " json_schema_error ", true, "当前结果可以先看，请回答上方问题",
         "AI 的回答无法使用，本轮未采用；请先回答上方问题", false},
        {"WORK_ITEM_COVERAGE_MISMATCH", "SCHEMA_PARSE", false, "当前结果可以先看",
         "AI 的回答无法使用，本轮未采用；上方是未启用 AI 时的本地结果。可以重新分析一次，或在设置中换用其他模型。",
         false},
        {" WORK_ITEM_COVERAGE_MISMATCH: W2 ", "PROVIDER_ERROR", true, "当前结果可以先看，请回答上方问题",
         "AI 的回答无法使用", false},
        {"x", "safe_abstain", false, "当前结果可以先看", "AI 的建议未采用，显示本地结果：AI 的选择没有通过软件的校验。",
         false},
        {"x", "ARBITER_KEEP_LOCAL", true, "当前结果可以先看，请回答上方问题", "AI 的建议未采用，显示本地结果", false},
        {"W1 的定额关系不是 VERIFIED，不得进入可复核状态：quota:1", "VALIDATION_REJECT", false, "当前结果可以先看",
         "AI 的建议未采用，显示本地结果：资料库中没有经过复核的清单定额关系可供 AI 确认，AI 不能在本地结果之外补充。",
         false},
        {"  HTTP 503  ", "HTTP_ERROR", true, "AI 主分析未完成", "本轮只能显示上方的本地参考", true},
    };
    for (const Case& c : cases) {
        const AiErrorPresentation shown =
            ai_error_presentation(c.detail, c.category, "ccswitch", c.questions, true, port);
        EXPECT_EQ(shown.title, c.title) << c.category;
        // Only the beginning is compared, so rows may give a short prefix. The full wording is
        // checked after the loop.
        EXPECT_TRUE(core::starts_with(shown.guidance, c.guidance_start)) << shown.guidance;
        EXPECT_EQ(shown.service_error, c.service_error) << c.category;
        // The stored sentence is Chinese and names no code.
        EXPECT_TRUE(core::contains_cjk(shown.sentence)) << shown.sentence;
        // The error codes used here are written with underscores, so a sentence without one has
        // not let such a code through.
        EXPECT_FALSE(core::contains(shown.sentence, "_")) << shown.sentence;
        EXPECT_FALSE(core::contains(shown.guidance + shown.explanation, "补充施工")) << shown.guidance;
        EXPECT_FALSE(core::contains(shown.guidance + shown.explanation, "AI 主分析已完成")) << shown.guidance;
    }
    // A fallback without a local result shown does not point at one.
    EXPECT_EQ(ai_error_presentation("x", "SCHEMA_PARSE", "ccswitch", false, false, port).guidance,
              "AI 的回答无法使用，本轮未采用。可以重新分析一次，或在设置中换用其他模型。");
    // The local result stands above the notice.
    const AiErrorPresentation service =
        ai_error_presentation("  HTTP 503  ", "HTTP_ERROR", "ccswitch", false, true, port);
    // The blanks around the detail are gone, and the fake's sentence, which ends in "。 。", is
    // reduced to a single full stop before the closing advice is added.
    EXPECT_EQ(
        service.guidance,
        "本轮只能显示上方的本地参考，不能把它当作 AI 结论。ccswitch 无法连接（HTTP 503）。处理后请重新执行分析。");
    EXPECT_EQ(service.explanation, "AI 服务本轮未完成；上方结果仅作为本地资料参考。");
    EXPECT_EQ(service.sentence, "ccswitch 无法连接（HTTP 503）。");
    // No local result: the notice does not point at one.
    const AiErrorPresentation alone = ai_error_presentation("HTTP 503", "HTTP_ERROR", "ccswitch", false, false, port);
    EXPECT_EQ(alone.guidance, "ccswitch 无法连接（HTTP 503）。处理后请重新执行分析。");
    EXPECT_EQ(alone.explanation, "AI 服务本轮未完成，也没有可显示的本地结果。");
    // Without the runtime's sentence a general one stands in; no detail escapes.
    const AiErrorPresentation unbound =
        ai_error_presentation(" RuntimeError ", "TIMEOUT", "zhipu", false, true, AiRuntimePort{});
    EXPECT_EQ(unbound.guidance,
              "本轮只能显示上方的本地参考，不能把它当作 AI 结论。AI "
              "分析本轮出错，未能完成。请稍后重试。处理后请重新执行分析。");
}

}  // namespace
}  // namespace yh::services
