/*
 * Drives run_ai_throughout against a scripted chat server and checks how each run ends. The
 * understanding shapes the local retrieval, the retrieved pool bounds what the review may name,
 * and the audit accepts what the review leads to. Replies are queued before the run in the order
 * the calls will take them, and an unusable answer uses up a second reply for its repair. Runs end
 * with the model's choice adopted, with the local result kept, with a local fallback, or with a
 * cancellation error. The demo catalogue tests compare the ending with the analysis made with AI
 * off.
 */
#include "ai/runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ai/ai_env.h"
#include "ai/answer_checks.h"
#include "ai/answer_text.h"
#include "ai/answer_validation.h"
#include "ai/candidate_pool.h"
#include "ai/chat_config.h"
#include "ai/fact_views.h"
#include "ai/live_client.h"
#include "ai/role_contract.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/text.h"
#include "fixtures/fixture_knowledge.h"
#include "fixtures/fixture_role_answers.h"
#include "pipeline/driver.h"
#include "support/fake_chat_server.h"

namespace yh::ai {
namespace {

using Ids = std::vector<std::string>;
using test::FakeChatServer;
using test::ScriptedReply;

const std::string RAW = test::ROOF_DESCRIPTION;
const std::string BILL = test::ROOF_BILL;
const std::string MAIN_QUOTA = test::ROOF_MAIN_QUOTA;
const std::string PENDING_QUOTA = test::ROOF_PENDING_QUOTA;

Json understanding() { return test::roof_understanding(); }

// Builds one decision with every key present. The nullptr defaults become JSON null, so a decision
// without a request or a question still carries both keys. The work item is fixed to W1, which
// fits descriptions that are understood as a single item.
Json decision(const std::string& action, const Ids& bills = {},
              const std::vector<std::pair<std::string, std::string>>& quotas = {}, const Json& reretrieval = nullptr,
              const Json& clarification = nullptr) {
    Json selections = Json::array();
    // Each pair turns into an object: {MAIN_QUOTA, "main"} gives a record_id of MAIN_QUOTA and a
    // role of main. With no pairs the selection stays an empty array, not null.
    for (const auto& [id, role] : quotas) selections.push_back(Json{{"record_id", id}, {"role", role}});
    return Json{{"work_item_id", "W1"},
                {"action", action},
                {"bill_record_ids", core::to_json_list(bills)},
                {"quota_selections", std::move(selections)},
                {"parameter_fact_refs", Json::array()},
                {"clarification", clarification},
                {"reretrieval_request", reretrieval},
                {"reasons", Json::array({"依据本地候选"})}};
}

// Names no bill and no quota; the terms are the only part the tests vary, and they go out exactly
// as given, with separators and overlong terms included.
Json reretrieve(const Ids& terms) {
    return decision("REQUEST_RERETRIEVAL", {}, {},
                    Json{{"reason", "候选不足"},
                         {"missing_concept", "附加层"},
                         {"proposed_query_terms", core::to_json_list(terms)},
                         {"structured_constraints", Json::array()}});
}

Json review_of(const Json& decision_map) {
    return Json{{"schema_version", "round12_professional_review_v2"},
                {"decisions", Json::array({decision_map})},
                {"global_risks", Json::array()}};
}

// Lists the record ids the audit claims to have looked at. The tests pass the bill first and then
// the quota line, the same order as selected_record_ids in the audit's input.
Json audit(const std::string& verdict, const Ids& records) {
    return Json{{"schema_version", "round12_final_audit_v2"},
                {"decision", verdict},
                {"reviewed_work_item_ids", Json::array({"W1"})},
                {"candidate_record_ids", core::to_json_list(records)},
                {"unresolved_item_ids", Json::array()},
                {"reasons", Json::array()},
                {"reretrieval_request", nullptr}};
}

// Keeps the map's own iteration order. The expected lists are not alphabetical, so comparing with
// them pins the order of the keys as well as their names.
Ids keys_of(const Json& map) {
    Ids out;
    for (const auto& [key, value] : map.items()) out.push_back(key);
    return out;
}

// The local proxy on the scripted server, with model m1 in a fresh list.
AIRequestConfig proxy_config(const FakeChatServer& server) {
    return AIRequestConfig{"ccswitch", server.base_url(), "m1", 20, "", "openai"};
}
ProviderCatalog proxy_catalog(const FakeChatServer& server) {
    // Filled in by hand as already resolved, so the tests can count requests to the server as chat
    // calls: two queued answers, two requests.
    ProviderCatalog out;
    out.provider = "ccswitch";
    out.endpoint = server.base_url();
    out.requested_model = "m1";
    out.available_model_ids = {"m1"};
    out.requested_model_available = true;
    out.catalog_resolved = true;
    out.status = "AVAILABLE";
    return out;
}

// Each test gets its own server, so request numbers start at zero and no queued reply carries over
// from another test. Tests push replies, run a client and then read the outcome together with what
// the server received.
class RuntimeTest : public test::FixtureCatalogueSuite {
  protected:
    void TearDown() override {
        // The deadline test installs a clock that captures the fixture. It has to be removed
        // before the fixture and its server are destroyed, or a later reading would call into a
        // dead object.
        core::set_monotonic_clock_for_testing(nullptr);
        test::FixtureCatalogueSuite::TearDown();
    }

    AIRequestConfig config() const { return proxy_config(server); }
    ProviderCatalog catalog() const { return proxy_catalog(server); }
    // The transport is replaceable so that a test can act between the model's answer and the next
    // step, as the cancellation test does. The other tests leave it empty.
    LiveAIClient client(Transport transport = {}) { return LiveAIClient(config(), catalog(), std::move(transport)); }

    // Appends to the queue that the run consumes one reply per request. The model name is what the
    // reply claims about its sender and may differ from the requested m1.
    void reply(const Json& answer, const std::string& model = "m1") {
        server.push_chat(ScriptedReply::chat(core::dumps_compact(answer), model));
    }
    // The payload of the n-th chat request as the model received it.
    Json payload_sent(std::size_t n) const {
        // The second message carries the role prompt; n counts from zero over all requests this
        // server has received.
        const std::string prompt =
            core::get_text(core::get_list(server.requests().at(n).json(), "messages")[1], "content");
        // The marker is 14 characters long, hence the offset below. Everything after it is parsed
        // as JSON, which works for a first attempt, where the payload ends the prompt, but not for
        // a repair, where the errors and the previous reply follow it.
        const std::size_t at = prompt.find("INPUT_PAYLOAD=");
        return core::parse_json(prompt.substr(at + 14));
    }

    testing::CleanAiEnvironment env;
    FakeChatServer server;
};

// The same three answers are run twice, once signed with the configured model and once with a
// longer name. The result is adopted both times; only the claims about who answered differ.
TEST_F(RuntimeTest, CompleteRunUnderTheGates) {
    for (const std::string model : {"m1", "m1-0324"}) {
        // Both passes share one server, so the second pass starts at request 3. The offset makes
        // before the understanding, before + 1 the review and before + 2 the audit.
        const std::size_t before = server.request_count();
        reply(understanding(), model);
        reply(review_of(decision("SELECT_EXISTING_QUOTA_SET", {BILL}, {{MAIN_QUOTA, "main"}})), model);
        reply(audit("ACCEPT", {BILL, MAIN_QUOTA}), model);
        LiveAIClient live = client();
        const Json outcome = run_ai_throughout(RAW, live);
        const bool exact = model == "m1";

        // The full key list in order: adding, dropping or moving a field of the outcome means
        // changing this list too.
        EXPECT_EQ(keys_of(outcome), (Ids{"schema_version",
                                         "runtime_version",
                                         "raw_input",
                                         "runtime_mode",
                                         "decision_source",
                                         "final_source",
                                         "live_ai",
                                         "ai_main_driver_executed",
                                         "ai_primary_pipeline",
                                         "ai_required_stages",
                                         "ai_completed_stages",
                                         "fact_creation_authority",
                                         "provider",
                                         "requested_model",
                                         "resolved_model",
                                         "provider_catalog",
                                         "call_summary",
                                         "provider_health_state",
                                         "model_identity_evidence",
                                         "role_status",
                                         "role_outputs",
                                         "call_traces",
                                         "reretrieval_trace",
                                         "review_gate",
                                         "final_gate",
                                         "decision_trace",
                                         "candidate_pool_sha256",
                                         "local_result",
                                         "final_result",
                                         "fallback_audit",
                                         "context_budget_audit",
                                         "elapsed_ms"}));
        EXPECT_EQ(outcome["runtime_mode"], "AI_THROUGHOUT");
        EXPECT_EQ(outcome["final_source"], "AI_GUARDED");
        EXPECT_EQ(outcome["decision_source"], "AI");
        EXPECT_EQ(outcome["role_status"],
                  core::parse_json(R"({"UNDERSTAND":"LIVE","PROFESSIONAL_REVIEW":"LIVE","FINAL_AUDIT":"LIVE"})"));
        EXPECT_EQ(outcome["ai_completed_stages"].size(), 3u);
        // Only a reply naming the configured model proves who answered.
        EXPECT_EQ(outcome["live_ai"], exact) << model;
        EXPECT_EQ(outcome["ai_main_driver_executed"], exact);
        EXPECT_EQ(outcome["ai_primary_pipeline"], exact ? "COMPLETE" : "INCOMPLETE");
        EXPECT_EQ(outcome["provider_health_state"], exact ? "ONLINE_VERIFIED" : "ONLINE_MODEL_UNVERIFIED");
        EXPECT_EQ(outcome["call_summary"]["remote_calls"], 3);
        EXPECT_EQ(outcome["review_gate"]["hard_gate"], "PASS");
        EXPECT_EQ(outcome["final_gate"]["final_audit_decision"], "ACCEPT");
        // Each gate that ran leaves its own entry. An abstaining run, which skips the audit, has
        // only the first of the two.
        EXPECT_EQ(keys_of(outcome["decision_trace"]), (Ids{"review_gate", "final_gate"}));
        EXPECT_EQ(outcome["fallback_audit"], Json::object());

        const Json& final_result = outcome["final_result"];
        // A completed run keeps its trace beside the final result. Only a fallback puts the trace
        // and the reason inside it.
        EXPECT_FALSE(final_result.contains("decision_trace"));
        EXPECT_FALSE(final_result.contains("fallback_reason"));
        const Json& proposal = final_result["proposals"][0];
        EXPECT_EQ(proposal["bill_record_id"], BILL);
        EXPECT_EQ(proposal["bill_code"], "010902001");
        EXPECT_EQ(proposal["quota_lines"][0]["code"], "9-2-1");
        EXPECT_EQ(proposal["status"], "ready_for_review");
        // The audit's answer is carried into the final result unchanged.
        EXPECT_EQ(final_result["final_audit"], audit("ACCEPT", {BILL, MAIN_QUOTA}));

        // The local result records what the review was shown.
        const Json& local = outcome["local_result"];
        EXPECT_EQ(local["retrieval_anchor"], "AI_AUGMENTED");
        // The raw text comes first and the understanding's two queries follow, joined by blanks.
        // The list in the query plan below keeps them as separate entries.
        EXPECT_EQ(local["actual_retrieval_query"], RAW + " 屋面卷材防水 卷材 热熔");
        EXPECT_EQ(local["local_construction_context"]["query_plan"]["ai_retrieval_queries"],
                  core::parse_json(R"(["屋面卷材防水","卷材 热熔"])"));
        // The fingerprint can be recomputed from the pool stored in the same outcome, so the two
        // must be taken from the same state of the pool.
        EXPECT_EQ(outcome["candidate_pool_sha256"], sha256_json(local["ai_candidate_pool"]));
        EXPECT_EQ(outcome["context_budget_audit"], local["ai_context_budget_audit"]);
        const Json review_input = payload_sent(before + 1);
        // What the model was allowed to choose from is checked against the request itself, not
        // only against the record of it in the outcome.
        EXPECT_EQ(review_input["allowed_bill_record_ids"], local["ai_candidate_pool"]["allowed_bill_record_ids"]);
        EXPECT_TRUE(core::json_equal(review_input["ai_construction_context"], understanding()));
        const Json audit_input = payload_sent(before + 2);
        // The audit sees the records that were selected, the bill followed by its line, and not
        // the whole pool.
        EXPECT_EQ(audit_input["selected_record_ids"], core::to_json_list({BILL, MAIN_QUOTA}));

        // The answer text of this result names only what it cites.
        const Json structured = Json{{"analysis_version", "1"},
                                     {"verdict", "ROUND12_AI_THROUGHOUT"},
                                     {"work_items", final_result["work_items"]},
                                     {"clarification_questions", final_result["clarification_questions"]},
                                     {"proposals", final_result["proposals"]}};
        // The display payload is built first, the text is rendered from it, and the text is then
        // read back by the validator. A code in the text that the result does not support would
        // show up in unverified_codes.
        const std::string text =
            render_structured_ai_response(build_final_display_payload(structured, final_result), final_result);
        const Json validation = validate_ai_answer(text, final_result);
        EXPECT_EQ(validation["unverified_codes"], Json::array()) << text << "\n" << validation["claims"].dump();
        EXPECT_EQ(validation["invalid_references"], Json::array());
        EXPECT_EQ(validation["catalog_verified"], true);
    }
}

// The review asks a question instead of choosing, so there is no selection for an audit to judge.
// Two requests are enough, and the pipeline still counts as complete.
TEST_F(RuntimeTest, SafeAbstentionSkipsTheAudit) {
    reply(understanding());
    reply(review_of(
        decision("REQUEST_CLARIFICATION", {BILL}, {}, nullptr,
                 Json{{"missing_fact", "thickness"}, {"question", "卷材厚度是多少？"}, {"impact", "换定额"}})));
    LiveAIClient live = client();
    const Json outcome = run_ai_throughout(RAW, live);
    EXPECT_EQ(server.request_count(), 2u);
    EXPECT_EQ(outcome["runtime_mode"], "AI_THROUGHOUT");
    EXPECT_EQ(outcome["role_status"]["FINAL_AUDIT"], "SKIPPED_SAFE_ABSTAIN");
    EXPECT_EQ(outcome["ai_primary_pipeline"], "COMPLETE");
    EXPECT_EQ(keys_of(outcome["decision_trace"]), (Ids{"review_gate"}));
    EXPECT_EQ(outcome["final_gate"], Json::object());
    // The thickness does not decide the verified line: it stays, and the
    // model's question is kept as its suggestion.
    const Json& final_result = outcome["final_result"];
    const Json& proposal = final_result["proposals"][0];
    EXPECT_EQ(proposal["status"], "ready_for_review");
    EXPECT_EQ(proposal["bill_record_id"], BILL);
    EXPECT_EQ(proposal["quota_lines"][0]["record_id"], MAIN_QUOTA);
    // The model's question is kept as a note on the proposal. The list of clarification questions
    // stays empty, so the user is not made to answer before using the line.
    EXPECT_EQ(proposal["ai_review_notes"], Json::array({"AI 建议补充：卷材厚度是多少？"}));
    EXPECT_EQ(final_result["clarification_questions"], Json::array());
    EXPECT_FALSE(final_result.contains("decision_trace"));
}

// The first text cannot be parsed, so the role gets one repair attempt, and that fails as well.
// Both calls are counted, none as a success, and the run continues without the model.
TEST_F(RuntimeTest, UnparsableUnderstandingFallsBackToTheRawInput) {
    server.push_chat(ScriptedReply::chat("这不是 JSON", "m1"));
    server.push_chat(ScriptedReply::chat("还是不是", "m1"));
    LiveAIClient live = client();
    const Json outcome = run_ai_throughout(RAW, live);
    EXPECT_EQ(outcome["runtime_mode"], "LOCAL_SAFE_FALLBACK");
    EXPECT_EQ(outcome["final_source"], "LOCAL_FALLBACK");
    EXPECT_EQ(outcome["ai_primary_pipeline"], "FAILED");
    EXPECT_EQ(outcome["ai_completed_stages"], Json::array());
    EXPECT_EQ(outcome["call_summary"]["remote_calls"], 2);
    EXPECT_EQ(outcome["call_summary"]["success_count"], 0);
    // The flags keep the causes apart: the provider did answer, so only schema_failure is set. An
    // answer that parses but fails the checks sets validator_reject instead, as the later tests
    // show.
    EXPECT_EQ(outcome["fallback_audit"],
              core::parse_json(R"({"fallback_reason":"AIStageFailed","fallback_category":"SCHEMA_PARSE",
                  "fallback_stage":"UNDERSTAND","provider_failure":false,"schema_failure":true,
                  "validator_reject":false,"candidate_insufficient":false,"intentional_safe_abstain":false})"));
    const Json& final_result = outcome["final_result"];
    // In a fallback the same trace stands in the outcome and in the final result, so a reader
    // holding only the result can still see why the model was not used.
    EXPECT_EQ(final_result["decision_trace"], outcome["decision_trace"]);
    EXPECT_EQ(outcome["decision_trace"]["fallback_stage"], "UNDERSTAND");
    EXPECT_EQ(outcome["decision_trace"]["reject_reason"][0], "AIStageFailed");
    EXPECT_EQ(outcome["decision_trace"]["ai_called"], true);
    // The raw input's own retrieval, with its bounded pool.
    EXPECT_EQ(final_result["proposals"][0]["bill_record_id"], BILL);
    EXPECT_TRUE(core::has_key(outcome["local_result"]["ai_candidate_pool"], "ai_fact_limits"));
    // No review input was prepared in this run, so its budget audit is an empty object.
    EXPECT_EQ(outcome["context_budget_audit"], Json::object());
}

TEST_F(RuntimeTest, ReretrievalInEveryRound) {
    // Separators inside a term become blanks; a term too long for the
    // catalogue's description limit is left out whole.
    const std::string long_term(600, 'x');
    reply(understanding());
    reply(review_of(reretrieve({"卷材防水，附加层", long_term})));
    reply(review_of(reretrieve({"附加层"})));
    reply(review_of(reretrieve({"找平层"})));
    LiveAIClient live = client();
    const Json outcome = run_ai_throughout(RAW, live);
    // One understanding and three reviews. The third request for more candidates meets the limit
    // after two executed rounds, so it causes neither another retrieval nor a fourth review.
    EXPECT_EQ(server.request_count(), 4u);
    const Json& trace = outcome["reretrieval_trace"];
    ASSERT_EQ(trace.size(), 3u);
    EXPECT_EQ(trace[0]["status"], "EXECUTED");
    // The trace keeps the terms as the model proposed them, the overlong one included. The
    // cleaning shows only in the query that was run.
    EXPECT_EQ(trace[0]["query_terms"], core::to_json_list({"卷材防水，附加层", long_term}));
    EXPECT_EQ(trace[1]["status"], "EXECUTED");
    EXPECT_EQ(trace[2]["status"], "RERETRIEVAL_LIMIT_REACHED");
    // A refused round ran no query, so it has no query_terms; what the model wanted can still be
    // read from its request.
    EXPECT_FALSE(trace[2].contains("query_terms"));
    EXPECT_EQ(trace[2]["requests"][0]["proposed_query_terms"], Json::array({"找平层"}));

    // The last retrieval used the accepted understanding and the terms of
    // its own round only.
    const Json& local = outcome["local_result"];
    // Only the second round's term is added to the understanding's queries. Terms do not pile up
    // over the rounds: the first round's 卷材防水 is gone.
    EXPECT_EQ(local["actual_retrieval_query"], RAW + " 屋面卷材防水 卷材 热熔 附加层");
    EXPECT_EQ(local["ai_construction_context"]["query_plan"]["retrieval_queries"], Json::array({"附加层"}));
    // Request 3 is the third review. It still receives the understanding as first accepted,
    // without the re-retrieval terms mixed in.
    EXPECT_TRUE(core::json_equal(payload_sent(3)["ai_construction_context"], understanding()));
    // The second round saw the first round's terms, the long one left out.
    EXPECT_EQ(core::get_text(payload_sent(2)["local_construction_context"], "actual_retrieval_query"),
              RAW + " 屋面卷材防水 卷材 热熔 卷材防水 附加层");

    // The third review, all re-retrieval requests, is applied and abstains.
    EXPECT_EQ(outcome["role_status"]["FINAL_AUDIT"], "SKIPPED_SAFE_ABSTAIN");
    EXPECT_EQ(outcome["runtime_mode"], "AI_THROUGHOUT");
    EXPECT_EQ(outcome["final_result"]["proposals"][0]["quota_lines"][0]["record_id"], MAIN_QUOTA);
    EXPECT_EQ(outcome["final_result"]["proposals"][0]["maximum_supported_answer"], "FULL_QUOTA_SET_CONFIDENT");
    // The model's choice stands, but no audit accepted it.
    EXPECT_EQ(outcome["final_result"]["ai_adoption"]["state"], "adopted_unaudited");
    EXPECT_EQ(outcome["decision_source"], "AI");
}

// How much of the model's own choice each ending holds, and the sources that
// follow: a model that picks a record that does not fit, or only asks, leaves
// the local result final.
TEST_F(RuntimeTest, EachEndingRecordsHowMuchOfTheModelsChoiceStands) {
    // One ending per entry. The flag audited says whether an audit reply is queued and expected to
    // be used; source is the expected decision_source, from which the expected final_source
    // follows: AI gives AI_GUARDED and LOCAL stays LOCAL.
    struct Case {
        Json review;
        bool audited;
        const char* state;
        const char* reason;
        const char* source;
    };
    // The second case is the telling one: the audit accepts, and still the pending quota does not
    // replace the verified line. Acceptance by the model alone is not enough for adoption.
    const Case cases[] = {
        {review_of(decision("SELECT_EXISTING_QUOTA_SET", {BILL}, {{MAIN_QUOTA, "main"}})), true, "adopted_audited", "",
         "AI"},
        {review_of(decision("SELECT_EXISTING_QUOTA_SET", {BILL}, {{PENDING_QUOTA, "main"}})), true, "not_adopted",
         "AI 建议的套项与本地已核实的套项不一致", "LOCAL"},
        {review_of(
             decision("REQUEST_CLARIFICATION", {BILL}, {}, nullptr,
                      Json{{"missing_fact", "thickness"}, {"question", "卷材厚度是多少？"}, {"impact", "换定额"}})),
         false, "asked", "", "LOCAL"},
    };
    for (const Case& c : cases) {
        reply(understanding());
        reply(c.review);
        // The cases share one server, so the queue has to be empty when a case ends. A leftover
        // audit reply would be served to the next case as its understanding. The same reply fits
        // both audited cases, because the final line is MAIN_QUOTA in both.
        if (c.audited) reply(audit("ACCEPT", {BILL, MAIN_QUOTA}));
        LiveAIClient live = client();
        const Json outcome = run_ai_throughout(RAW, live);
        SCOPED_TRACE(c.state);
        EXPECT_EQ(outcome["runtime_mode"], "AI_THROUGHOUT");
        EXPECT_EQ(outcome["role_status"]["FINAL_AUDIT"], c.audited ? "LIVE" : "SKIPPED_SAFE_ABSTAIN");
        EXPECT_EQ(outcome["final_result"]["ai_adoption"], (Json{{"state", c.state}, {"reason", c.reason}}));
        EXPECT_EQ(outcome["decision_source"], c.source);
        EXPECT_EQ(outcome["final_source"], std::string(c.source) == "AI" ? "AI_GUARDED" : "LOCAL");
        // Holds for all three cases: whatever the model chose, the verified line is the one shown.
        EXPECT_EQ(outcome["final_result"]["proposals"][0]["quota_lines"][0]["record_id"], MAIN_QUOTA);
    }
}

// A caller can hand in a finished local analysis. The run then works on that pool as it stands,
// and a request for more candidates is denied in the first round without another review.
TEST_F(RuntimeTest, FrozenResultDeniesReretrieval) {
    Json frozen = pipeline::analyze_pricing_description(RAW, "2025", "2024", std::nullopt, 60);
    reply(understanding());
    reply(review_of(reretrieve({"附加层"})));
    LiveAIClient live = client();
    const Json outcome = run_ai_throughout(RAW, live, "2025", "2024", frozen);
    EXPECT_EQ(server.request_count(), 2u);
    ASSERT_EQ(outcome["reretrieval_trace"].size(), 1u);
    EXPECT_EQ(outcome["reretrieval_trace"][0]["status"], "FROZEN_POOL_RERETRIEVAL_DENIED");
    EXPECT_EQ(outcome["reretrieval_trace"][0]["round"], 1);
    const Json& local = outcome["local_result"];
    // The work items stay those of the given analysis. The understanding is stored beside them and
    // does not replace them.
    EXPECT_EQ(local["work_items"], frozen["work_items"]);
    EXPECT_EQ(local["original_query"], RAW);
    EXPECT_EQ(local["ai_construction_context"], understanding());
    EXPECT_TRUE(local["local_construction_context"].contains("query_plan"));
    // No retrieval with the model's queries took place, so nothing is marked as AI_AUGMENTED.
    EXPECT_FALSE(local.contains("retrieval_anchor"));
    EXPECT_EQ(outcome["role_status"]["FINAL_AUDIT"], "SKIPPED_SAFE_ABSTAIN");

    // Not allowed by the caller: the same denial without a frozen result.
    reply(understanding());
    reply(review_of(reretrieve({"附加层"})));
    LiveAIClient second = client();
    // Here nullopt means that no analysis is handed in, and the false after it forbids
    // re-retrieval. The status is the same as with a frozen pool.
    const Json denied = run_ai_throughout(RAW, second, "2025", "2024", std::nullopt, false);
    EXPECT_EQ(denied["reretrieval_trace"][0]["status"], "FROZEN_POOL_RERETRIEVAL_DENIED");
}

TEST_F(RuntimeTest, AFailedReviewAfterAReretrievalFallsBackToTheDescriptionsOwnAnalysis) {
    // A coating nobody verified; after one re-retrieval the review names a
    // record it was never offered, twice.
    const std::string coating = "屋面聚氨酯涂膜防水 2mm";
    // Taken before any reply is queued, as the reference for the fallback. The ids are read from
    // it, so the test does not depend on which records the catalogue offers for this text.
    const Json own = analyze_without_ai(coating);
    const Json& local_proposal = own["proposals"][0];
    const std::string bill = core::get_text(local_proposal, "bill_record_id");
    const std::string line = core::get_text(local_proposal["quota_lines"][0], "record_id");
    reply(test::understanding_of(coating, {coating}, "building", "屋面涂膜防水", "涂膜 聚氨酯"));
    // Asks again for a phrase the understanding already supplied. The query checked further down
    // contains it once, so a repeated term is not appended a second time.
    reply(review_of(reretrieve({"屋面涂膜防水"})));
    // One reply for the second review and one for its repair; both name a quota outside the pool,
    // so the role fails.
    for (int attempt = 0; attempt < 2; ++attempt)
        reply(review_of(decision("SELECT_EXISTING_QUOTA_SET", {bill}, {{"quota:99999:1", "main"}})));
    LiveAIClient live = client();
    const Json outcome = run_ai_throughout(coating, live);
    EXPECT_EQ(outcome["runtime_mode"], "LOCAL_SAFE_FALLBACK");
    const Json& audit_keys = outcome["fallback_audit"];
    EXPECT_EQ(audit_keys["fallback_stage"], "PROFESSIONAL_REVIEW");
    EXPECT_EQ(audit_keys["fallback_category"], "STRUCTURED_VALIDATION");
    EXPECT_EQ(audit_keys["validator_reject"], true);
    EXPECT_EQ(audit_keys["fallback_reason"], "AIStageFailed");
    // The first review passed its checks and led to the re-retrieval, so the role stays LIVE
    // although its second round failed. A review that fails from the start is NOT_RUN, as in the
    // next test.
    EXPECT_EQ(outcome["role_status"]["PROFESSIONAL_REVIEW"], "LIVE");
    EXPECT_EQ(outcome["role_status"]["FINAL_AUDIT"], "NOT_RUN");

    // The local result records what the review saw, the re-retrieval's terms included.
    const Json& local = outcome["local_result"];
    EXPECT_EQ(local["retrieval_anchor"], "AI_AUGMENTED");
    EXPECT_EQ(local["actual_retrieval_query"], coating + " 屋面涂膜防水 涂膜 聚氨酯");
    // The fallback is the description's analysis as AI off gives it, not
    // the compiled retrieval; the trace records what that one found.
    const Json& final_result = outcome["final_result"];
    // This key belongs to the retrieval driven by the model. Its absence shows that the fallback
    // was not built from that retrieval, whose query is kept only in the trace.
    EXPECT_FALSE(final_result.contains("actual_retrieval_query"));
    EXPECT_EQ(final_result["work_items"], own["work_items"]);
    EXPECT_EQ(final_result["proposals"][0]["bill_record_id"], bill);
    EXPECT_EQ(final_result["proposals"][0]["quota_lines"][0]["record_id"], line);
    EXPECT_EQ(final_result["proposals"][0]["quota_lines"][0]["role"], "main");
    EXPECT_TRUE(core::has_key(final_result["ai_candidate_pool"], "ai_fact_limits"));
    const Json& trace = final_result["decision_trace"];
    EXPECT_EQ(trace["fallback_category"], "STRUCTURED_VALIDATION");
    EXPECT_EQ(trace["compiled_retrieval"]["actual_retrieval_query"], local["actual_retrieval_query"]);
    EXPECT_EQ(trace["compiled_retrieval"]["retrieval_anchor"], "AI_AUGMENTED");
    EXPECT_EQ(trace["compiled_retrieval"]["candidate_trace"], local["candidate_trace"]);
    EXPECT_EQ(outcome["decision_trace"], trace);
}

// The quota is valid and only the bill is not, yet the whole answer is refused. The valid half is
// not taken over by itself.
TEST_F(RuntimeTest, ARecordOutsideThePoolNeverReachesTheResult) {
    reply(understanding());
    reply(review_of(decision("SELECT_EXISTING_QUOTA_SET", {"bill:2024:999"}, {{MAIN_QUOTA, "main"}})));
    reply(review_of(decision("SELECT_EXISTING_QUOTA_SET", {"bill:2024:999"}, {{MAIN_QUOTA, "main"}})));
    LiveAIClient live = client();
    const Json outcome = run_ai_throughout(RAW, live);
    EXPECT_EQ(outcome["fallback_audit"]["fallback_stage"], "PROFESSIONAL_REVIEW");
    // The provider answered; its answer failed the checks.
    EXPECT_EQ(outcome["fallback_audit"]["fallback_category"], "STRUCTURED_VALIDATION");
    EXPECT_EQ(outcome["fallback_audit"]["provider_failure"], false);
    EXPECT_EQ(outcome["role_status"]["PROFESSIONAL_REVIEW"], "NOT_RUN");
    const Json& traces = outcome["call_traces"];
    // Understanding, review and repair, in that order, so index 2 is the repair and its errors are
    // those of the last attempt.
    ASSERT_EQ(traces.size(), 3u);
    // An error names the place in the answer, then the code, then the offending id. The id
    // contains colons itself, so splitting on every colon would break it.
    EXPECT_EQ(traces[2]["validation_errors"][0], "$.decisions[0].bill_record_ids:OUT_OF_POOL_ID:bill:2024:999");
    // Only the record of the refusal names it.
    Json final_result = outcome["final_result"];
    EXPECT_NE(core::as_text(final_result["decision_trace"]["reject_reason"][1]).find("bill:2024:999"),
              std::string::npos);
    // final_result is a copy, so the outcome keeps its reason. With the one permitted mention
    // removed, the rest of the result can be searched as text.
    final_result["decision_trace"].erase("reject_reason");
    EXPECT_EQ(core::dumps_compact(final_result).find("bill:2024:999"), std::string::npos);
    EXPECT_EQ(core::dumps_compact(outcome["local_result"]).find("bill:2024:999"), std::string::npos);
}

TEST_F(RuntimeTest, CancelEndsTheRunWithTheCancellationError) {
    const core::CancelFlag cancel = core::CancelFlag::make();
    reply(understanding());
    // The real transport runs first, so the answer has arrived when the flag is set. The run must
    // notice the flag after a successful call and throw instead of going on to the review.
    LiveAIClient live = client([&](const std::string& prompt, const AIRequestConfig& cfg, core::CancelFlag flag) {
        TransportReply answer = live_transport(prompt, cfg, std::move(flag));
        cancel.set();  // the user stops while the model answers
        return answer;
    });
    // Cancellation leaves as an exception and not as a fallback result, so a caller has to catch
    // it.
    EXPECT_THROW(run_ai_throughout(RAW, live, "2025", "2024", std::nullopt, true, cancel), AICallCancelled);
    EXPECT_EQ(server.request_count(), 1u);

    LiveAIClient idle = client();
    // The flag is still set, so this run stops before its first call and the request count stays
    // at one.
    EXPECT_THROW(run_ai_throughout(RAW, idle, "2025", "2024", std::nullopt, true, cancel), AICallCancelled);
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(RuntimeTest, DeadlineFallsBackAtTheNextRoleCall) {
    // The clock jumps by 100 s once the model has answered the understanding.
    core::set_monotonic_clock_for_testing([this] { return server.request_count() >= 1 ? 100000.0 : 0.0; });
    reply(understanding());
    LiveAIClient live = client();
    // The budget is 60 s and the clock has moved on by 100 s. The understanding is kept, and the
    // review is given up before its request is sent.
    const Json outcome = run_ai_throughout(RAW, live, "2025", "2024", std::nullopt, true, {}, 60.0);
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_EQ(outcome["fallback_audit"]["fallback_stage"], "PROFESSIONAL_REVIEW");
    EXPECT_EQ(outcome["fallback_audit"]["fallback_category"], "TIMEOUT");
    EXPECT_EQ(outcome["fallback_audit"]["fallback_reason"], AI_RUN_DEADLINE_EXCEEDED);
    // Running out of time is filed under provider failures, even though the one reply that was
    // requested arrived.
    EXPECT_EQ(outcome["fallback_audit"]["provider_failure"], true);
    EXPECT_EQ(outcome["role_status"]["UNDERSTAND"], "LIVE");
    // The retrieval with the understanding's queries needs no model call, so it was still carried
    // out after the time ran out.
    EXPECT_EQ(outcome["local_result"]["retrieval_anchor"], "AI_AUGMENTED");

    // A budget spent before the first call: no request, and no call claimed.
    LiveAIClient spent = client();
    // The server already holds one request, so the clock stands still at its later value during
    // this run. With a budget of zero an elapsed time of zero must already count as spent.
    const Json early = run_ai_throughout(RAW, spent, "2025", "2024", std::nullopt, true, {}, 0.0);
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_EQ(early["fallback_audit"]["fallback_stage"], "UNDERSTAND");
    EXPECT_EQ(early["decision_trace"]["ai_called"], false);
}

TEST_F(RuntimeTest, PoolFingerprintFollowsThePoolsOrder) {
    Json frozen = pipeline::analyze_pricing_description(RAW, "2025", "2024", std::nullopt, 60);
    // The same bills in the opposite order. The test needs at least two different bills in the
    // analysis, or the reversed list would equal the first and the fingerprints would match.
    Json reversed = frozen;
    std::reverse(reversed["bills"].begin(), reversed["bills"].end());
    std::vector<Json> outcomes;
    // Each pass queues two unparsable replies, so both runs end at the understanding and differ in
    // nothing but the order of the pool. The fingerprint is therefore written on the fallback path
    // too.
    for (const Json& local : {frozen, reversed}) {
        server.push_chat(ScriptedReply::chat("不是 JSON", "m1"));
        server.push_chat(ScriptedReply::chat("不是 JSON", "m1"));
        LiveAIClient live = client();
        outcomes.push_back(run_ai_throughout(RAW, live, "2025", "2024", local));
        EXPECT_EQ(outcomes.back()["candidate_pool_sha256"],
                  sha256_json(outcomes.back()["local_result"]["ai_candidate_pool"]));
    }
    EXPECT_NE(outcomes[0]["candidate_pool_sha256"], outcomes[1]["candidate_pool_sha256"]);
}

// The demo catalogue holds no reviewed relation: its lines are machine
// candidates. A model that endorses them ends as an AI answer equal to the
// analysis with AI off, the lines still waiting for review; one whose
// answers cannot be used falls back to exactly that analysis.
class DemoRuntimeTest : public test::DemoCatalogueSuite {
  protected:
    // Uses the same configuration and catalogue as the other suite, without the option of
    // replacing the transport.
    LiveAIClient client() const { return LiveAIClient(proxy_config(server), proxy_catalog(server)); }
    void reply(const Json& answer) { server.push_chat(ScriptedReply::chat(core::dumps_compact(answer), "m1")); }
    // An understanding of the whole description as one work item.
    void understand(const std::string& raw, const std::string& discipline) {
        reply(test::understanding_of(raw, {raw}, discipline, "", ""));
    }
    // What the card shows of a proposal: its bill, its lines and its status.
    static Json shown(const Json& result) {
        // The evidence references are compared as well, so two results count as equal only if they
        // also cite the same evidence.
        Json out = Json::array();
        for (const Json& p : core::get_list(result, "proposals"))
            out.push_back(Json{{"bill_record_id", core::get(p, "bill_record_id")},
                               {"quota_lines", core::get(p, "quota_lines")},
                               {"status", core::get(p, "status")},
                               {"evidence_refs", core::get(p, "evidence_refs")}});
        return out;
    }

    testing::CleanAiEnvironment env;
    FakeChatServer server;
};

TEST_F(DemoRuntimeTest, AnEndorsingModelEndsAsTheLocalResultStillMarkedForReview) {
    // One description for each discipline, so the building side and the installation side both
    // pass through the whole run.
    const std::pair<std::string, std::string> descriptions[] = {{"演示基础构件浇筑 12m3", "building"},
                                                                {"演示低压线管敷设 120m", "installation"}};
    for (const auto& [raw, discipline] : descriptions) {
        SCOPED_TRACE(raw);
        // The analysis without AI supplies the ids that the scripted model endorses, and it is
        // also what the result is compared with at the end.
        const Json ai_off = analyze_without_ai(raw, "2025", "2024");
        const Json& local = ai_off["proposals"][0];
        // Stops here if the catalogue gives no line or several, because the index below relies on
        // there being exactly one.
        ASSERT_EQ(core::get_list(local, "quota_lines").size(), 1u);
        const Json& line = local["quota_lines"][0];
        // The test says something only if the line is still unreviewed at the start.
        ASSERT_EQ(line["source_status"], "machine_candidate");
        const std::string bill = core::get_text(local, "bill_record_id");
        const std::string quota = core::get_text(line, "record_id");

        understand(raw, discipline);
        reply(review_of(decision("SELECT_EXISTING_QUOTA_SET", {bill}, {{quota, "main"}})));
        reply(audit("ACCEPT", {bill, quota}));
        LiveAIClient live = client();
        const Json outcome = run_ai_throughout(raw, live);
        EXPECT_EQ(outcome["runtime_mode"], "AI_THROUGHOUT") << outcome["final_result"]["fallback_reason"];
        EXPECT_EQ(outcome["decision_source"], "AI");
        EXPECT_EQ(outcome["final_source"], "AI_GUARDED");
        const Json& final_result = outcome["final_result"];
        // An endorsement adds nothing to the proposal: bill, lines, status and evidence equal
        // those with AI off. Only the recorded source and the adoption state tell that a model
        // took part.
        EXPECT_EQ(shown(final_result), shown(ai_off));
        EXPECT_EQ(final_result["ai_adoption"], (Json{{"state", "adopted_audited"}, {"reason", ""}}));
        const Json& kept = final_result["proposals"][0]["quota_lines"][0];
        EXPECT_EQ(kept["source_status"], "machine_candidate");
        // Neither the review nor the audit can lift a machine candidate to a verified one, even
        // when both agree with it.
        EXPECT_NE(kept["review_status"], "VERIFIED");
        EXPECT_EQ(outcome["review_gate"]["hard_gate"], "PASS") << outcome["review_gate"]["validator_errors"];
    }
}

TEST_F(DemoRuntimeTest, AModelThatChoosesWhatCannotBeShownLeavesTheLocalResult) {
    const std::string raw = "演示基础构件浇筑 12m3";
    const Json ai_off = analyze_without_ai(raw, "2025", "2024");
    const std::string bill = core::get_text(ai_off["proposals"][0], "bill_record_id");

    // Records outside the offered candidates, twice: the answer is unusable.
    understand(raw, "building");
    for (int attempt = 0; attempt < 2; ++attempt)
        reply(review_of(decision("SELECT_EXISTING_QUOTA_SET", {"bill:2024:1"}, {{"quota:99999:1", "main"}})));
    LiveAIClient failing = client();
    const Json fallback = run_ai_throughout(raw, failing);
    EXPECT_EQ(fallback["runtime_mode"], "LOCAL_SAFE_FALLBACK");
    // The category can also be read from the final result itself, not only from fallback_audit.
    EXPECT_EQ(fallback["final_result"]["fallback_category"], "STRUCTURED_VALIDATION");
    EXPECT_EQ(shown(fallback["final_result"]), shown(ai_off));

    // A model that declines the only candidates there are: the local result
    // stays final, and says why.
    understand(raw, "building");
    // REJECT_ALL names no records, so nothing is left to audit and no audit reply is queued. The
    // answer is valid, which is why this run does not count as a fallback although it shows the
    // same proposals as one.
    reply(review_of(decision("REJECT_ALL")));
    LiveAIClient declining = client();
    const Json kept = run_ai_throughout(raw, declining);
    EXPECT_EQ(kept["runtime_mode"], "AI_THROUGHOUT");
    EXPECT_EQ(kept["decision_source"], "LOCAL");
    EXPECT_EQ(kept["final_source"], "LOCAL");
    EXPECT_EQ(shown(kept["final_result"]), shown(ai_off));
    // The reason tells a refusal apart from the case where the model chose a different quota,
    // which is also not_adopted but has its own wording.
    EXPECT_EQ(core::get(kept["final_result"], "ai_adoption"),
              (Json{{"state", "not_adopted"}, {"reason", "AI 未认可本地套项"}}));
}

TEST(RuntimeManifest, DescribesTheGuards) {
    const Json manifest = runtime_architecture_manifest();
    EXPECT_EQ(manifest["phase_order"].size(), 8u);
    EXPECT_EQ(manifest["roles"]["FINAL_AUDIT"], "VETO_OR_ACCEPT_ONLY");
    EXPECT_EQ(manifest["ai_candidate_fact_limits"], core::parse_json(R"({"bill":10,"quota":20})"));
    // Ties the two manifests together: a change to a row of the prompt manifest changes its hash
    // and must show in the architecture manifest as well.
    EXPECT_EQ(manifest["prompt_manifest_sha256"], prompt_manifest()["manifest_sha256"]);
    EXPECT_EQ(manifest["fact_creation_authority"], false);
}

}  // namespace
}  // namespace yh::ai
