#include "services/ai_runtime_port.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "ai/ai_env.h"
#include "core/json.h"
#include "core/text.h"
#include "fixtures/fixture_knowledge.h"
#include "fixtures/fixture_role_answers.h"
#include "services/analysis_job.h"
#include "services/fake_ai_runtime.h"
#include "support/fake_chat_server.h"

namespace yh::services {
namespace {

using core::Json;
using test::FakeChatServer;
using test::ScriptedReply;
using testing::ElementsAre;
using testing::HasSubstr;

const std::string RAW = test::ROOF_DESCRIPTION;

// The roof bill of the fixture catalogue and its main quota (VERIFIED relation).
const char* const REVIEW = R"({"schema_version": "round12_professional_review_v2", "global_risks": [],
    "decisions": [{"work_item_id": "W1", "action": "SELECT_EXISTING_QUOTA_SET", "bill_record_ids": ["bill:2024:116"],
        "quota_selections": [{"record_id": "quota:25001:38", "role": "main"}], "parameter_fact_refs": [],
        "clarification": null, "reretrieval_request": null, "reasons": ["清单与主定额关系已核验"]}]})";
const char* const AUDIT = R"({"schema_version": "round12_final_audit_v2", "decision": "ACCEPT",
    "reviewed_work_item_ids": ["W1"], "candidate_record_ids": ["bill:2024:116", "quota:25001:38"],
    "unresolved_item_ids": [], "reasons": [], "reretrieval_request": null})";

// The analysis job on the runtime's own port, against a scripted model.
class DefaultPortTest : public test::FixtureCatalogueSuite {
  protected:
    AnalysisRequest request() const {
        Json settings =
            Json{{"ai_enabled", true},        {"quota_edition", "2025"},          {"standard_edition", "2024"},
                 {"ai_provider", "ccswitch"}, {"ai_base_url", server.base_url()}, {"ai_model", "m1"}};
        return AnalysisRequest{11, RAW, settings, core::CancelFlag::make()};
    }
    test::RecordingSink run() const {
        test::RecordingSink sink;
        run_analysis_job(request(), sink, default_ai_runtime_port());
        return sink;
    }
    void chat(const std::string& content) { server.push_chat(ScriptedReply::chat(content, "m1")); }

    ai::testing::CleanAiEnvironment env;
    FakeChatServer server;
};

TEST_F(DefaultPortTest, AiRoadEndsInAValidatedAnswer) {
    server.push_models(ScriptedReply::models({"m1"}));
    chat(core::dumps_compact(test::roof_understanding()));
    chat(REVIEW);
    chat(AUDIT);
    const test::RecordingSink sink = run();
    ASSERT_THAT(sink.kinds(), ElementsAre("ai_answer")) << (sink.events.empty() ? "" : sink.events[0].text);
    EXPECT_EQ(server.requests().front().path, FakeChatServer::MODELS_PATH);
    EXPECT_EQ(server.request_count(), 4u);

    const test::JobEvent& answer = sink.events[0];
    EXPECT_EQ(answer.request_id, 11);
    EXPECT_THAT(answer.text, HasSubstr("## 结论\n- 已形成可复核的清单与定额组合建议。"));
    EXPECT_THAT(answer.text, HasSubstr("- 主项｜9-2-1｜屋面SBS改性沥青防水卷材 热熔法 一层｜100m² [R"));
    const Json& validation = answer.data;
    EXPECT_EQ(validation["unverified_codes"], Json::array());
    EXPECT_EQ(validation["invalid_references"], Json::array());
    EXPECT_EQ(validation["catalog_verified"], true);
    EXPECT_EQ(validation["runtime_mode"], "AI_THROUGHOUT");
    EXPECT_EQ(validation["model"], "m1");
    EXPECT_EQ(validation["runtime_label"], "ccswitch / m1");
    EXPECT_EQ(validation["_final_result"]["final_source"], "AI_GUARDED");
    EXPECT_EQ(validation["_final_result"]["proposals"][0]["quota_lines"][0]["record_id"], "quota:25001:38");
    const Json& trace = validation["_decision_trace"];
    EXPECT_EQ(trace["trace_version"], 3);
    EXPECT_EQ(trace["ai_called"], true);
    EXPECT_EQ(trace["ai_primary_pipeline"], "COMPLETE");
    EXPECT_EQ(core::length(core::get_text(trace, "candidate_pool_sha256")), 64u);
}

TEST_F(DefaultPortTest, FailedUnderstandingEndsInTheRuntimesFallback) {
    server.push_models(ScriptedReply::models({"m1"}));
    chat("这不是 JSON");
    chat("还不是");
    const test::RecordingSink sink = run();
    ASSERT_THAT(sink.kinds(), ElementsAre("ai_error"));
    const Json& metadata = sink.events[0].data;
    EXPECT_EQ(metadata["failure_category"], "SCHEMA_PARSE");
    EXPECT_EQ(metadata["fallback_stage"], "UNDERSTAND");
    EXPECT_EQ(metadata["fallback_reason"], "AIStageFailed");
    EXPECT_EQ(metadata["schema_failure"], true);
    EXPECT_EQ(metadata["model"], "m1");
    EXPECT_EQ(metadata["fallback_result"]["final_source"], "LOCAL_FALLBACK");
    EXPECT_EQ(metadata["fallback_result"]["proposals"][0]["bill_record_id"], "bill:2024:116");
    EXPECT_EQ(metadata["decision_trace"]["fallback_stage"], "UNDERSTAND");
    EXPECT_EQ(sink.events[0].text, "ValueError");
}

TEST_F(DefaultPortTest, ModelMissingFromTheListFallsBackWithoutACall) {
    server.push_models(ScriptedReply::models({"M1", "m2"}));
    const test::RecordingSink sink = run();
    ASSERT_THAT(sink.kinds(), ElementsAre("ai_error"));
    EXPECT_EQ(sink.events[0].text, "LIVE_PROVIDER_UNAVAILABLE:REQUESTED_MODEL_NOT_IN_FRESH_CATALOG");
    EXPECT_EQ(server.request_count(), 1u);
    const Json& metadata = sink.events[0].data;
    EXPECT_EQ(metadata["fallback_result"]["final_source"], "LOCAL_FALLBACK");
    EXPECT_EQ(metadata["decision_trace"]["ai_called"], false);
}

}  // namespace
}  // namespace yh::services
