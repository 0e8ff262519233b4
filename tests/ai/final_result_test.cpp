/*
 * These tests check how a local pricing result becomes the final one and what its decision trace
 * records. build_local_final returns a pair, the final result and its trace, and also stores the
 * trace inside the result. On the way the semantic guard may change the proposals, after which the
 * result is validated again, and the construction context is condensed into the trace. The
 * fallback form is used when the AI path failed, with a category of the kind classify_ai_failure
 * derives from the error text. Most tests share one priced result from the fixture catalogue and
 * change copies of it.
 */
#include "ai/final_result.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "ai/candidate_pool.h"
#include "ai/construction_context.h"
#include "core/digest.h"
#include "fixtures/fixture_knowledge.h"
#include "pipeline/driver.h"
#include "pipeline/result_assembly.h"
#include "support/support.h"

namespace yh::ai {
namespace {

TEST(ClassifyAiFailure, KeywordRulesInOrder) {
    // The order of the rules decides mixed texts: "schema mismatch after timeout" is a schema
    // error, not a timeout. A status code counts when it stands apart, as in "answered 429", or
    // follows "http" directly, but not when Chinese characters enclose it, so 服务返回502错误 falls
    // through to later rules. 600 is not taken as an HTTP status. A text that no rule matches, the
    // empty one included, ends as PROVIDER_ERROR.
    const std::pair<const char*, const char*> cases[] = {
        {"Invalid JSON in reply", "JSON_SCHEMA_ERROR"},
        {"schema mismatch after timeout", "JSON_SCHEMA_ERROR"},
        {"白名单校验失败", "VALIDATION_REJECT"},
        {"Request timed out", "TIMEOUT"},
        {"调用超时", "TIMEOUT"},
        {"HTTP 503 Service Unavailable", "HTTP_ERROR"},
        {"http404", "HTTP_ERROR"},
        {"server answered 429", "HTTP_ERROR"},
        {"服务返回502错误", "PROVIDER_ERROR"},
        {"服务返回502错误，网络异常", "NETWORK_FAILURE"},
        {"status 600", "PROVIDER_ERROR"},
        {"Connection refused", "NETWORK_FAILURE"},
        {"DNS lookup failed", "NETWORK_FAILURE"},
        {"", "PROVIDER_ERROR"},
    };
    for (const auto& [text, category] : cases) EXPECT_EQ(classify_ai_failure(text), category) << text;
    // The overload for exceptions applies the same rules to the text of what().
    EXPECT_EQ(classify_ai_failure(std::runtime_error("read timeout")), "TIMEOUT");
}

class LocalFinalOnFixture : public test::FixtureCatalogueSuite {
  protected:
    static const Json& local() {
        // The analysis runs once, on the first call from a test body, and the result is then
        // shared. It is const, so a test that needs other values has to work on a copy.
        static const Json result = [] {
            Json r = pipeline::analyze_pricing_description("屋面SBS改性沥青防水卷材 热熔法 一层", "2025", "2024",
                                                           std::nullopt, 20);
            // The pool is built from the analysed result and stored in it, so that
            // build_local_final can carry it over and the trace can take the candidate ids from
            // it.
            r["ai_candidate_pool"] = build_ai_candidate_pool(r);
            r["runtime_mode"] = "LOCAL_ONLY";
            r["decision_source"] = "LOCAL";
            return r;
        }();
        return result;
    }
    // As a member it is created and destroyed with the fixture object, which gtest makes anew for
    // each test.
    test::ScopedAppData appdata_;
};

TEST_F(LocalFinalOnFixture, NormalFormIgnoresAPayload) {
    // This copy shows after the call that the argument was left untouched.
    const Json before = local();
    const auto [final_result, trace] = build_local_final(before, false, {}, "", Json{{"answer", 1}});
    EXPECT_EQ(before, local());
    EXPECT_EQ(final_result["final_source"], "LOCAL");
    EXPECT_EQ(final_result["runtime_mode"], "LOCAL_ONLY");
    EXPECT_EQ(final_result["ai_candidate_pool"], local()["ai_candidate_pool"]);
    EXPECT_EQ(final_result["semantic_guard"]["status"], "PASS");
    // The matrix has to match one built directly from the same result and its proposals.
    EXPECT_EQ(final_result["coverage_matrix"], build_coverage_matrix(local(), local()["proposals"]));
    // The guard passed and changed no proposal, so the validation is the one the local result came
    // with.
    EXPECT_EQ(final_result["validation"], local()["validation"]);
    EXPECT_EQ(final_result["decision_trace"], trace);
    EXPECT_FALSE(final_result.contains("fallback_category"));

    EXPECT_EQ(trace["trace_version"], 2);
    EXPECT_EQ(trace["input"], local()["query"]);
    EXPECT_EQ(trace["ai_called"], false);
    // The payload given above leaves no mark in the normal form: no call, a null answer and an
    // empty hash.
    EXPECT_TRUE(trace["ai_raw"].is_null());
    EXPECT_EQ(trace["ai_raw_sha256"], "");
    EXPECT_EQ(trace["validator_result"], local()["validation"]);
    EXPECT_EQ(trace["local_bill_candidates"], local()["ai_candidate_pool"]["allowed_bill_record_ids"]);
    EXPECT_EQ(trace["candidate_pool_version"], "pricing-candidates-v2");
    EXPECT_EQ(trace["arbiter"], Json::object());
    EXPECT_EQ(trace["construction_context"]["phase_count"], 10);
    EXPECT_EQ(trace["construction_context"]["ai_raw_present"], false);

    // The key order of the trace is part of its form, so the names are compared by position.
    std::vector<std::string> keys;
    for (const auto& [key, value] : trace.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"trace_version", "input", "semantic_normalization",
                                              "candidate_pool_version", "local_bill_candidates",
                                              "local_quota_candidates", "local_proposal", "ai_called", "ai_raw",
                                              "ai_raw_sha256", "validator_result", "final_proposal", "final_source",
                                              "reject_reason", "failure_category", "arbiter", "construction_context"}));
}

TEST_F(LocalFinalOnFixture, FallbackForms) {
    // The list becomes the reject_reason of the trace and the last argument its failure_category.
    const auto [fallback, trace] = build_local_final(local(), true, {"RuntimeError", "连接失败"}, "NETWORK_FAILURE");
    EXPECT_EQ(fallback["final_source"], "LOCAL_FALLBACK");
    EXPECT_EQ(fallback["runtime_mode"], "LOCAL_SAFE_FALLBACK");
    EXPECT_EQ(fallback["decision_source"], "LOCAL");
    // The fallback keys are not set by build_local_final itself; the result only shows the source
    // and the mode, and the failure is described in the trace.
    for (const char* absent : {"fallback_category", "fallback_reason", "provider_failure"}) {
        EXPECT_FALSE(fallback.contains(absent)) << absent;
    }
    EXPECT_EQ(trace["failure_category"], "NETWORK_FAILURE");
    EXPECT_EQ(trace["reject_reason"], Json::parse(R"(["RuntimeError","连接失败"])"));
    EXPECT_EQ(trace["ai_called"], true);
    // A fallback without a payload still counts as a call. Its answer is an empty object, not
    // null, so the hash is that of the two characters {}.
    EXPECT_EQ(trace["ai_raw"], Json::object());
    EXPECT_EQ(trace["ai_raw_sha256"], core::sha256_hex("{}"));
    EXPECT_EQ(trace["construction_context"]["ai_raw_present"], true);

    const Json payload = Json{{"raw", "答复"}};
    const auto with_payload = build_local_final(local(), true, {}, "SCHEMA_PARSE", payload);
    EXPECT_EQ(with_payload.second["ai_raw"], payload);
    EXPECT_EQ(with_payload.second["ai_raw_sha256"], core::sha256_hex(R"({"raw":"答复"})"));

    // No completion request was sent: the trace claims no call.
    const auto unsent = build_local_final(local(), true, {"EmptyModelListError"}, "PROVIDER_ERROR", payload, false);
    EXPECT_EQ(unsent.second["ai_called"], false);
    // The payload is passed in but not recorded, since the final argument denies that a call took
    // place. The result itself still takes the fallback form.
    EXPECT_TRUE(unsent.second["ai_raw"].is_null());
    EXPECT_EQ(unsent.second["ai_raw_sha256"], "");
    EXPECT_EQ(unsent.second["construction_context"]["ai_raw_present"], false);
    EXPECT_EQ(unsent.first["final_source"], "LOCAL_FALLBACK");
}

TEST_F(LocalFinalOnFixture, AddedTraceKeysReachTheStoredTrace) {
    // Not const, because add_to_decision_trace changes the pair in place.
    auto built = build_local_final(local(), true, {"AIStageFailed"}, "TIMEOUT");
    add_to_decision_trace(
        built,
        Json{{"fallback_reason", "AIStageFailed"}, {"fallback_category", "TIMEOUT"}, {"fallback_stage", "UNDERSTAND"}});
    EXPECT_EQ(built.second["fallback_stage"], "UNDERSTAND");
    // The pair holds the trace twice, once on its own and once inside the result, so an addition
    // has to reach both copies.
    EXPECT_EQ(built.first["decision_trace"], built.second);
}

TEST_F(LocalFinalOnFixture, GuardedResultIsValidatedAgain) {
    Json contradicting = local();
    // The lines below write into proposals[0], so the test stops here if the analysis produced
    // none.
    ASSERT_FALSE(contradicting["proposals"].empty());
    contradicting["query"] = "移植乔木";
    // The guard looks at ready proposals only; without this status the contradiction between 移植
    // and 栽植 might go unreported.
    contradicting["proposals"][0]["status"] = "ready_for_review";
    contradicting["proposals"][0]["bill_title"] = "栽植乔木";
    const auto [final_result, trace] = build_local_final(contradicting);

    EXPECT_EQ(final_result["final_source"], "LOCAL");
    EXPECT_EQ(final_result["semantic_guard"]["status"], "BLOCK");
    EXPECT_EQ(final_result["proposals"][0]["status"], "needs_clarification");
    EXPECT_EQ(final_result["decision_status"], "needs_clarification");
    // The verdict describes the stored result, not the one before the guard.
    Json stored = final_result;
    // The trace contains the verdict, so it cannot have been part of what was validated; it has to
    // go before the check is repeated.
    stored.erase("decision_trace");
    const Json renewed = pipeline::validate_pricing_result(stored).to_dict();
    EXPECT_EQ(final_result["validation"], renewed);
    EXPECT_EQ(trace["validator_result"], renewed);
    EXPECT_EQ(trace["final_proposal"], final_result["proposals"]);
    // The trace keeps the proposals from before the guard next to the changed ones, so the effect
    // of the guard can be seen from it.
    EXPECT_EQ(trace["local_proposal"], contradicting["proposals"]);

    // A local result without a validation stays without one; the trace still has a verdict.
    Json unvalidated = local();
    unvalidated.erase("validation");
    unvalidated.erase("ai_candidate_pool");
    const auto [bare, bare_trace] = build_local_final(unvalidated);
    EXPECT_FALSE(bare.contains("validation"));
    EXPECT_TRUE(bare_trace["validator_result"]["valid"].is_boolean());
    // Without a stored pool one is built from the local result, so the final result has a pool in
    // either case.
    EXPECT_EQ(bare["ai_candidate_pool"], build_ai_candidate_pool(unvalidated));
}

// The fingerprints a trace records are those of the values it names, however
// the final result came about: the normal and the fallback form, a result the
// guard changed, one built without a pool or a validation of its own.
TEST_F(LocalFinalOnFixture, TheTraceFingerprintsTheResultsItNames) {
    Json contradicting = local();
    contradicting["query"] = "移植乔木";
    contradicting["proposals"][0]["status"] = "ready_for_review";
    contradicting["proposals"][0]["bill_title"] = "栽植乔木";
    Json bare = local();
    bare.erase("validation");
    bare.erase("ai_candidate_pool");
    struct Case {
        const char* name;
        Json local;
        bool fallback;
    };
    // The four rows cover both forms, a result the guard changes, and one that has to have its
    // pool and verdict made on the way.
    for (const Case& c : {Case{"normal", local(), false}, Case{"fallback", local(), true},
                          Case{"guarded", contradicting, false}, Case{"bare", bare, true}}) {
        SCOPED_TRACE(c.name);
        const auto [final_result, trace] = build_local_final(c.local, c.fallback, {"RuntimeError"}, "TIMEOUT");
        // The trace holds the fingerprint of the final result, so that fingerprint can only cover
        // the result without its trace.
        Json before_trace = final_result;
        before_trace.erase("decision_trace");
        const Json& snapshot = trace["construction_context"];
        const Json& plan = snapshot["phase_plan"];
        // The first phase starts from the query alone, hashed as a JSON string. The second has the
        // same hash for input and output, that of the local result as passed in, before the guard.
        EXPECT_EQ(plan[0]["input_hash"], core::json_fingerprint(Json(core::get_text(c.local, "query"))));
        EXPECT_EQ(plan[1]["input_hash"], core::json_fingerprint(c.local));
        EXPECT_EQ(plan[1]["output_hash"], core::json_fingerprint(c.local));
        EXPECT_EQ(plan[2]["output_hash"], core::json_fingerprint(before_trace));
        // The last stage's output is the map form of the context as the snapshot holds it.
        Json form = Json::object();
        for (std::string_view field : CONTEXT_FIELDS) form[std::string(field)] = snapshot[std::string(field)];
        form["status"] = snapshot["status"];
        form["process_mentions"] = snapshot["process_mentions"];
        EXPECT_EQ(snapshot["decision_trace"].back()["output_hash"], core::json_fingerprint(form));
    }
}

// A plain TEST without the catalogue fixture, because an empty local result needs no data: the
// missing query becomes an empty string, and the proposals, the matrix and the bills of the pool
// become empty arrays.
TEST(LocalFinalWithoutData, IncompleteInputRaisesNothing) {
    const auto [final_result, trace] = build_local_final(Json::object(), true);
    EXPECT_EQ(final_result["coverage_matrix"], Json::array());
    EXPECT_EQ(trace["input"], "");
    EXPECT_EQ(trace["local_proposal"], Json::array());
    EXPECT_EQ(final_result["ai_candidate_pool"]["bills"], Json::array());
}

}  // namespace
}  // namespace yh::ai
