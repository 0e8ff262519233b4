/*
 * Drives LiveAIClient through scripted exchanges and checks what it returns, throws, sends and
 * records. A test queues replies on the fake server or injects a transport, runs call_role, then
 * reads traces() for single attempts and live_status() for totals per role. Queued replies are
 * taken in order, and a failed first attempt can be followed by one repair attempt, so a test of a
 * failed stage queues two replies. The fixture supplies a matching config and catalogue and
 * records waits instead of sleeping. The injected clocks are global and must be reset before the
 * test ends.
 */
#include "ai/live_client.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "ai/ai_env.h"
#include "ai/role_contract.h"
#include "core/clock.h"
#include "core/digest.h"
#include "core/json.h"
#include "foundation/credentials.h"
#include "support/fake_chat_server.h"

namespace yh::ai {
namespace {

using test::FakeChatServer;
using test::ScriptedReply;

// A complete audit answer that passes parsing and the schema at the first try. Tests hash this
// exact text and compare the result with the trace, so even a change of spacing has to reach both
// sides through this constant.
const char* const AUDIT_ANSWER =
    R"({"schema_version": "round12_final_audit_v2", "decision": "ACCEPT", "reviewed_work_item_ids": ["W1"],)"
    R"( "candidate_record_ids": [], "unresolved_item_ids": [], "reasons": [], "reretrieval_request": null})";
const char* const REVIEW_ANSWER = R"({"schema_version": "round12_professional_review_v2", "decisions": [],)"
                                  R"( "global_risks": []})";

// The caller's own check with nothing to object to, so a call that uses it can be rejected only by
// the exchange, the parser or the schema.
std::vector<std::string> no_errors(const Json&) { return {}; }

// Builds the catalogue by hand so that the client's constructor accepts the config without a model
// list request. Provider, endpoint and model are copied from the config because the constructor
// refuses a catalogue made for another model. The server's request counts then cover chat calls
// alone.
ProviderCatalog catalog_for(const AIRequestConfig& config) {
    ProviderCatalog catalog;
    catalog.provider = config.provider;
    catalog.endpoint = config.base_url;
    catalog.requested_model = config.model;
    catalog.available_model_ids = {config.model};
    catalog.requested_model_available = true;
    catalog.success_count = 1;
    catalog.status = "AVAILABLE";
    return catalog;
}

class LiveClientTest : public ::testing::Test {
  protected:
    testing::CleanAiEnvironment env;
    FakeChatServer server;
    // Seconds the client asked to wait, in order. The hook set in client() fills it, so a client
    // built directly in a test leaves it empty.
    std::vector<double> waits;

    // The time limit of 20 seconds is the upper bound the deadline test falls back to once no
    // deadline is set. The key is left empty for ccswitch and filled for other providers.
    AIRequestConfig config(const std::string& provider = "ccswitch") const {
        return AIRequestConfig{provider, server.base_url(), "m1", 20, provider == "ccswitch" ? "" : "sk", "openai"};
    }
    LiveAIClient client(const std::string& provider = "ccswitch") {
        LiveAIClient out(config(provider), catalog_for(config(provider)));
        // The hook captures the fixture and not the local client, so it stays valid after the
        // client is returned by value. It returns at once, which lets the rate limit test run
        // without real delays.
        out.set_wait_function([this](double seconds, const core::CancelFlag&) { waits.push_back(seconds); });
        return out;
    }
    Json settings() const {
        return Json{{"ai_provider", "ccswitch"}, {"ai_base_url", server.base_url()}, {"ai_model", "m1"}};
    }
    // The user message of the n-th chat request as the server received it.
    std::string sent_prompt(std::size_t n) const {
        // Index 1 is the user message, after the first entry of the list. The index n counts the
        // requests the server has received, so a model list request made earlier in the same test
        // would shift it; at() throws when there are too few.
        return core::get_text(core::get_list(server.requests().at(n).json(), "messages")[1], "content");
    }
};

TEST_F(LiveClientTest, CatalogueFromAFreshModelList) {
    // The repeated m0 must come out once, in its first position. M1 differs from the requested m1
    // in case alone and must not count as a match.
    server.push_models(ScriptedReply::models({"m0", "M1", "m0"}));
    const auto [cfg, catalog] = load_provider_catalog(settings());
    EXPECT_EQ(cfg.model, "m1");
    EXPECT_EQ(catalog.status, "REQUESTED_MODEL_UNAVAILABLE");
    EXPECT_FALSE(catalog.requested_model_available);
    EXPECT_EQ(catalog.available_model_ids, (std::vector<std::string>{"m0", "M1"}));
    // Resolving the list and finding the model in it are separate results: the list arrived, so
    // this status is positive although the requested model is missing.
    EXPECT_EQ(catalog.identity_status, "MODEL_CATALOG_RESOLVED");
    // Collected in iteration order and compared as a vector, so a renamed, missing, added or
    // reordered key fails the test.
    std::vector<std::string> keys;
    const Json map = catalog.to_dict();
    for (const auto& item : map.items()) keys.push_back(item.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"provider", "endpoint", "requested_model", "available_model_ids",
                                        "requested_model_available", "request_count", "success_count", "failure_count",
                                        "timestamp", "latency_ms", "status", "error_class", "catalog_resolved",
                                        "completion_endpoint_working", "identity_status", "identity_evidence"}));
    EXPECT_EQ(core::dumps_compact(map["identity_evidence"]),
              R"({"catalog_source":"provider_models_endpoint","catalog_model_ids":["m0","M1"],)"
              R"("requested_model_in_catalog":false,"api_secrets_recorded":false})");
    try {
        // The refusal comes from the constructor, before a chat request could be made with a model
        // the provider does not list.
        LiveAIClient refused(cfg, catalog);
        ADD_FAILURE();
    } catch (const LiveProviderUnavailable& e) {
        EXPECT_STREQ(e.what(), "LIVE_PROVIDER_UNAVAILABLE:REQUESTED_MODEL_NOT_IN_FRESH_CATALOG");
        EXPECT_EQ(core::exception_name(e), "LiveProviderUnavailable");
    }
}

TEST_F(LiveClientTest, FailedListsAreRecordedNotRaised) {
    // Two list replies for two loads: the first load meets the HTTP 500, the second a well-formed
    // list with no entries.
    server.push_models(ScriptedReply::text("down", 500));
    server.push_models(ScriptedReply::models({}));
    const ProviderCatalog failed = load_provider_catalog(settings()).catalog;
    EXPECT_EQ(failed.status, "LIVE_PROVIDER_UNAVAILABLE");
    EXPECT_EQ(failed.error_class, "RuntimeError");
    EXPECT_EQ(failed.failure_count, 1);
    EXPECT_EQ(failed.success_count, 0);
    EXPECT_EQ(failed.identity_status, "MODEL_CATALOG_EMPTY_OR_UNAVAILABLE");
    // An empty list is an error of its own kind even though the request itself succeeded.
    EXPECT_EQ(load_provider_catalog(settings()).catalog.error_class, "EmptyModelListError");
    // The refusal carries why the list is missing.
    try {
        // The reason is appended after a further colon. In the test above the list had been
        // fetched, so the message there ends without one.
        LiveAIClient refused(config(), failed);
        ADD_FAILURE();
    } catch (const LiveProviderUnavailable& e) {
        EXPECT_STREQ(e.what(),
                     "LIVE_PROVIDER_UNAVAILABLE:REQUESTED_MODEL_NOT_IN_FRESH_CATALOG:ccSwitch（本机） HTTP 500");
    }

    // The list call is given at most 30 seconds.
    Json slow = settings();
    slow["ai_timeout"] = 90;
    long long asked = 0;
    // The function passed in takes the place of the HTTP list request, so no reply is queued. It
    // keeps the time limit it was given: 90 in the settings arrives as 30.
    load_provider_catalog(slow, [&](const std::string&, const std::string&, const std::string&, long long timeout) {
        asked = timeout;
        return std::vector<std::string>{"m1"};
    });
    EXPECT_EQ(asked, 30);
    ProviderCatalog other = catalog_for(config());
    // The catalogue still says its model is available, so the refusal can come only from the
    // difference between m2 in the catalogue and m1 in the config.
    other.requested_model = "m2";
    try {
        LiveAIClient substituted(config(), other);
        ADD_FAILURE();
    } catch (const LiveProviderUnavailable& e) {
        EXPECT_STREQ(e.what(), "NO_SILENT_MODEL_SUBSTITUTION");
    }
}

TEST_F(LiveClientTest, UnparsableRepliesTwiceFailTheStage) {
    // Both attempts get prose, so the repair fails as the first try did and the stage ends with an
    // exception.
    server.push_chat(ScriptedReply::chat("这不是 JSON。", "m1"));
    server.push_chat(ScriptedReply::chat("还是文字。", "m1"));
    LiveAIClient live = client();
    try {
        live.call_role(UNDERSTAND, Json{{"raw_input", "砌砖墙"}}, no_errors);
        ADD_FAILURE();
    } catch (const AIStageFailed& e) {
        EXPECT_STREQ(e.what(), "AI_STAGE_FAILED:UNDERSTAND:ValueError,STRICT_JSON_PARSE_FAILED");
        EXPECT_EQ(e.role(), "UNDERSTAND");
        // The category is found again from the exception, whose message carries the role and the
        // joined error names.
        EXPECT_EQ(classify_live_failure(e), "SCHEMA_PARSE");
    }
    const Json& traces = live.traces();
    ASSERT_EQ(traces.size(), 2u);
    // Both attempts leave a trace. A reply that arrived but could not be read counts as received
    // and still not as a success.
    for (const auto& trace : traces) {
        EXPECT_EQ(core::get_text(trace, "error_class"), "SCHEMA_PARSE");
        EXPECT_EQ(core::dumps_compact(trace["validation_errors"]), R"(["ValueError","STRICT_JSON_PARSE_FAILED"])");
        EXPECT_TRUE(core::get_bool(trace, "actual_response_received"));
        EXPECT_FALSE(core::get_bool(trace, "success"));
    }
    EXPECT_TRUE(core::get_bool(traces[1], "repair_retry"));
    EXPECT_EQ(core::get_int(traces[1], "attempt"), 2);
    const Json status = live.live_status();
    // Counts exchanges and not call_role calls: one call with its repair makes 2.
    EXPECT_EQ(core::get_int(status, "remote_calls"), 2);
    EXPECT_EQ(core::get_int(status, "success_count"), 0);
    // The server answered twice, yet neither answer was usable, so the endpoint is reported as
    // failed.
    EXPECT_EQ(core::get_text(status, "identity_status"), "COMPLETION_ENDPOINT_FAILED");
    EXPECT_TRUE(core::get_bool(status["role_metrics"]["UNDERSTAND"], "terminal_failure"));
    // Counts the repairs alone, so two attempts give 1.
    EXPECT_EQ(core::get_int(status["role_metrics"]["UNDERSTAND"], "retry_count"), 1);
}

TEST_F(LiveClientTest, StageFailureTellsAnUnusableAnswerFromAFailedExchange) {
    struct Case {
        ScriptedReply last;  // the second attempt's reply; the first is unreadable
        bool unusable;
    };
    // The first two replies deliver model text that cannot be used, one as prose and one as JSON
    // with required fields missing. The last two fail as exchanges. The HTML page comes with
    // status 200, so the status code alone cannot decide.
    const Case cases[] = {
        {ScriptedReply::chat("还是文字。", "m1"), true},
        {ScriptedReply::chat(R"({"schema_version": "round12_final_audit_v2"})", "m1"), true},
        {ScriptedReply::text("down", 503), false},
        {ScriptedReply::text("<html>网关</html>", 200, "text/html"), false},
    };
    for (const Case& c : cases) {
        // The first attempt is an unusable answer in every case. The two false rows therefore show
        // that the last attempt decides, not any earlier one.
        server.push_chat(ScriptedReply::chat("这不是 JSON。", "m1"));
        server.push_chat(c.last);
        LiveAIClient live = client();
        try {
            live.call_role(FINAL_AUDIT, Json::object(), no_errors);
            ADD_FAILURE();
        } catch (const AIStageFailed& e) {
            EXPECT_EQ(e.unusable_answer(), c.unusable) << c.last.body;
        }
    }
}

TEST_F(LiveClientTest, DeadlineStopsAttemptsAndCutsTheirTimeLimit) {
    double now = 1000.0;
    // The clock counts milliseconds and moves only when the transport below adds to it, so the
    // time left before an attempt is exact.
    core::set_monotonic_clock_for_testing([&now] { return now; });
    std::vector<long long> limits;
    LiveAIClient live(config(), catalog_for(config()),
                      [&](const std::string&, const AIRequestConfig& cfg, core::CancelFlag) -> TransportReply {
                          limits.push_back(cfg.timeout);
                          now += 6000.0;  // each attempt takes six seconds
                          // Unreadable text forces the repair, which gives the second time limit
                          // to look at.
                          return {"不是 JSON", std::nullopt};
                      });
    // 9.5 s left: the first attempt is cut to 10 s, the second (3.5 s left) to 4.
    live.set_deadline(now + 9500.0);
    EXPECT_THROW(live.call_role(UNDERSTAND, Json{{"raw_input", "x"}}, no_errors), AIStageFailed);
    // Starting at 1000 with the deadline at 10500, 9.5 s are left and round up to 10. After 6000
    // ms, 3.5 s are left and round up to 4. Both are below the configured 20, so the deadline sets
    // the limit.
    EXPECT_EQ(limits, (std::vector<long long>{10, 4}));
    // Spent: no attempt starts.
    EXPECT_THROW(live.call_role(UNDERSTAND, Json{{"raw_input", "x"}}, no_errors), AIRunDeadlineExceeded);
    // The clock stands at 13000, past 10500. The count is unchanged, so the transport was not
    // entered again.
    EXPECT_EQ(limits.size(), 2u);
    // Removing the deadline brings back the configured limit and lets calls start again on the
    // same client.
    live.set_deadline(std::nullopt);
    EXPECT_THROW(live.call_role(UNDERSTAND, Json{{"raw_input", "x"}}, no_errors), AIStageFailed);
    EXPECT_EQ(limits.back(), 20);
    // The clock function refers to a local variable, so it must be removed before the test
    // returns. The checks above use EXPECT and not ASSERT so that a failed one still reaches this
    // line.
    core::set_monotonic_clock_for_testing(nullptr);
}

TEST_F(LiveClientTest, RepairPromptCarriesTheErrorsAndThePreviousReply) {
    server.push_chat(ScriptedReply::chat("先说明一下。", "m1"));
    server.push_chat(ScriptedReply::chat(AUDIT_ANSWER, "m1"));
    LiveAIClient live = client();
    const Json payload = {{"allowed_work_item_ids", {"W1"}}};
    const Json answer = live.call_role(FINAL_AUDIT, payload, no_errors);
    EXPECT_EQ(core::get_text(answer, "decision"), "ACCEPT");
    // The first prompt depends on the role and payload alone. The second is the same build with
    // the error names and the rejected reply added, so the model sees what it has to correct.
    EXPECT_EQ(sent_prompt(0), build_role_prompt(FINAL_AUDIT, payload));
    EXPECT_EQ(sent_prompt(1),
              build_role_prompt(FINAL_AUDIT, payload, {"ValueError", "STRICT_JSON_PARSE_FAILED"}, "先说明一下。"));

    const Json& ok = live.traces()[1];
    EXPECT_TRUE(core::get_bool(ok, "success"));
    // The hash belongs to the attempt's own prompt, here the repair prompt, so the two traces of
    // one call can be told apart.
    EXPECT_EQ(core::get_text(ok, "prompt_sha256"), core::sha256_hex(sent_prompt(1), true));
    EXPECT_EQ(core::get_text(ok, "response_sha256"), core::sha256_hex(AUDIT_ANSWER, true));
    EXPECT_EQ(core::get_text(ok, "prompt_version"), "round12-final-audit-v2");
    // A successful trace leaves the key out instead of storing an empty list, so a reader has to
    // test for its presence.
    EXPECT_FALSE(core::has_key(ok, "validation_errors"));
    const Json metrics = live.live_status()["role_metrics"]["FINAL_AUDIT"];
    // The three flags together give the path: the first try failed, the repair succeeded, and the
    // stage therefore did not fail.
    EXPECT_FALSE(core::get_bool(metrics, "first_attempt_success"));
    EXPECT_TRUE(core::get_bool(metrics, "retry_success"));
    EXPECT_FALSE(core::get_bool(metrics, "terminal_failure"));
}

// A reply that echoes the key, whole or in part, reaches the checks, the
// repair prompt and the trace with the key masked.
TEST_F(LiveClientTest, TheKeyIsMaskedBeforeAnyCheckReadsTheReply) {
    const std::string key = "sk-4b7e204918375562a9c1f0d3e8b6a7c5";
    AIRequestConfig keyed = config();
    keyed.api_key = key;
    // Built directly because the fixture's config leaves the key empty for this provider.
    LiveAIClient live(keyed, catalog_for(keyed));
    Json echoed = core::parse_json(AUDIT_ANSWER);
    // The first reason holds the whole key, the second a run of digits cut from its middle, so
    // masking has to find parts as well as the full text.
    echoed["reasons"] = Json::array({"密钥 " + key + " 已收到", "编号 204918375562"});
    // Not JSON, so this reply goes into the repair prompt, which is the way the key could travel
    // back out.
    server.push_chat(ScriptedReply::chat("半句 " + key, "m1"));
    server.push_chat(ScriptedReply::chat(core::dumps_compact(echoed), "m1"));
    std::vector<std::string> seen;
    const Json answer = live.call_role(FINAL_AUDIT, Json::object(), [&](const Json& a) {
        // Records what the caller's check is handed. The first reply does not parse and never gets
        // this far, so one entry is expected.
        seen.push_back(core::dumps_compact(a));
        return std::vector<std::string>{};
    });
    EXPECT_EQ(answer["reasons"], Json::array({"密钥 ****** 已收到", "编号 ******"}));
    ASSERT_EQ(seen.size(), 1u);
    // These digits occur in the whole key and in the fragment, so one search covers both.
    EXPECT_EQ(seen[0].find("204918"), std::string::npos);
    EXPECT_NE(sent_prompt(1).find("半句 ******"), std::string::npos);
    EXPECT_EQ(sent_prompt(1).find("204918"), std::string::npos);
    // The stored hash is that of the masked text. Hashing the raw reply would give a value that
    // matches nothing the client passes on.
    EXPECT_EQ(core::get_text(live.traces()[1], "response_sha256"),
              core::sha256_hex(foundation::mask_api_key(core::dumps_compact(echoed), key), true));
    EXPECT_EQ(core::dumps_compact(live.traces()).find("204918"), std::string::npos);
}

TEST_F(LiveClientTest, CheckErrorsMergeAndBecomeTheRepairInput) {
    // Parses, but lacks five required fields, so schema errors and the caller's errors meet in one
    // attempt.
    server.push_chat(ScriptedReply::chat(R"({"schema_version": "round12_final_audit_v2", "decision": "ACCEPT"})"));
    server.push_chat(ScriptedReply::chat(AUDIT_ANSWER, "m1"));
    int checks = 0;
    LiveAIClient live = client();
    live.call_role(FINAL_AUDIT, Json::object(), [&](const Json&) {
        ++checks;
        // Objects on the first run and accepts the repair. One of its errors repeats a schema
        // error and the other is new.
        return checks == 1 ? std::vector<std::string>{"$.reasons:REQUIRED", "$:SEMANTIC"} : std::vector<std::string>{};
    });
    const Json& first = live.traces()[0];
    EXPECT_EQ(core::get_text(first, "error_class"), "SCHEMA_VALIDATION_ERROR");
    // Schema errors come first and the check's follow. $.reasons:REQUIRED is reported by both and
    // appears once, in its schema position. The check ran although the schema had already failed.
    EXPECT_EQ(
        core::dumps_compact(first["validation_errors"]),
        R"(["$.reviewed_work_item_ids:REQUIRED","$.candidate_record_ids:REQUIRED",)"
        R"("$.unresolved_item_ids:REQUIRED","$.reasons:REQUIRED","$.reretrieval_request:REQUIRED","$:SEMANTIC"])");

    // A check that fails by itself is a failed attempt, not an escape.
    server.push_chat(ScriptedReply::chat(AUDIT_ANSWER, "m1"));
    // The reply is valid both times, so the exception thrown by the check is the sole cause of
    // failure.
    server.push_chat(ScriptedReply::chat(AUDIT_ANSWER, "m1"));
    EXPECT_THROW(live.call_role(FINAL_AUDIT, Json::object(),
                                [](const Json&) -> std::vector<std::string> { throw core::KeyError("no candidate"); }),
                 AIStageFailed);
    // Traces pile up across calls on one client: 0 and 1 belong to the first call, 2 and 3 to this
    // one. The exception's name and message take the place of the error list.
    EXPECT_EQ(core::get_text(live.traces()[3], "error_class"), "CANDIDATE_INSUFFICIENT");
    EXPECT_EQ(core::dumps_compact(live.traces()[3]["validation_errors"]), R"(["KeyError","no candidate"])");
}

TEST_F(LiveClientTest, RateLimitWaitsForRetryAfterBeforeTheRepair) {
    // A Retry-After of 3 is waited as sent, while 600 is cut to 10 so that a server cannot hold
    // the stage for minutes.
    const std::pair<const char*, double> cases[] = {{"3", 3.0}, {"", 2.0}, {"600", 10.0}};
    for (const auto& [retry_after, expected] : cases) {
        ScriptedReply busy = ScriptedReply::text("slow down", 429);
        // The header is added only when the case has text for it, since a missing header and an
        // empty one are different replies.
        if (*retry_after) busy.headers.emplace_back("Retry-After", retry_after);
        server.push_chat(busy);
        server.push_chat(busy);
        // The vector belongs to the fixture and would otherwise still hold the waits of the
        // previous case.
        waits.clear();
        LiveAIClient live = client();
        try {
            live.call_role(UNDERSTAND, Json{{"raw_input", "x"}}, no_errors);
            ADD_FAILURE();
        } catch (const AIStageFailed& e) {
            EXPECT_EQ(classify_live_failure(e), "RATE_LIMIT");
        }
        // Two replies of 429 cause one wait: after the second there is no attempt left to wait
        // for.
        EXPECT_EQ(waits, std::vector<double>{expected});
        for (const auto& trace : live.traces()) EXPECT_EQ(core::get_text(trace, "error_class"), "RATE_LIMIT");
        EXPECT_EQ(core::dumps_compact(live.traces()[0]["validation_errors"]),
                  R"(["RuntimeError","ccSwitch（本机） HTTP 429"])");
    }
}

TEST_F(LiveClientTest, CancelLeavesAtOnceWithoutARepair) {
    LiveAIClient live = client();
    const core::CancelFlag cancel = core::CancelFlag::make();
    // Set before the call, so the client has to look at the flag before it sends anything.
    cancel.set();
    EXPECT_THROW(live.call_role(UNDERSTAND, Json{{"raw_input", "x"}}, no_errors, cancel), AICallCancelled);
    EXPECT_EQ(server.request_count(), 0u);

    // Holds the exchange open without an answer, so the call can end only through the flag.
    server.push_chat(ScriptedReply::stalled());
    const core::CancelFlag during = core::CancelFlag::make();
    // The launch policy matters: a deferred task would not start until get(), and the wait for the
    // request below would find nothing.
    auto call = std::async(std::launch::async, [&] {
        try {
            live.call_role(UNDERSTAND, Json{{"raw_input", "x"}}, no_errors, during);
        } catch (const AICallCancelled&) {
            return true;
        }
        return false;
    });
    // Makes sure the request is under way before the flag is set. Without this the test could
    // repeat the case above by chance of timing.
    ASSERT_TRUE(server.wait_for_requests(1));
    during.set();
    // get() returns while the reply is still held back, which shows that the call did not wait for
    // the server. Releasing it first would hide that.
    EXPECT_TRUE(call.get());
    server.release_stalled();
    EXPECT_EQ(server.request_count(), 1u);
    // A cancelled attempt leaves no trace, unlike a failed one.
    EXPECT_EQ(live.traces().size(), 0u);

    // The wait before a repair is the cancel flag's too.
    server.push_chat(ScriptedReply::text("busy", 429));
    // Plays a wait that is interrupted: the flag is set and the exception leaves through the
    // client, which must pass it on and not count it as a failed attempt.
    live.set_wait_function([](double, const core::CancelFlag& flag) {
        flag.set();
        throw AICallCancelled();
    });
    EXPECT_THROW(live.call_role(UNDERSTAND, Json{{"raw_input", "x"}}, no_errors, core::CancelFlag::make()),
                 AICallCancelled);
    // One stalled request and one 429 make 2; a repair after the cancelled wait would make 3.
    EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(LiveClientTest, IdentityIsVerifiedOnlyByAReplyNamingTheModel) {
    server.push_chat(ScriptedReply::chat(AUDIT_ANSWER, ""));
    LiveAIClient unnamed = client();
    unnamed.call_role(FINAL_AUDIT, Json::object(), no_errors);
    const Json& trace = unnamed.traces()[0];
    // The trace falls back on the requested name, so this field alone proves nothing about who
    // answered. The flag beside it does, and live_status leaves its own name empty in this case.
    EXPECT_EQ(core::get_text(trace, "resolved_model"), "m1");
    EXPECT_FALSE(core::get_bool(trace, "actual_requested_model_resolved", true));
    Json status = unnamed.live_status();
    EXPECT_FALSE(core::get_bool(status, "actual_requested_model_resolved", true));
    EXPECT_FALSE(core::get_bool(status, "live_ai", true));
    EXPECT_EQ(core::get_text(status, "resolved_model"), "");
    EXPECT_EQ(core::get_text(status, "identity_status"), "COMPLETION_AVAILABLE_MODEL_IDENTITY_UNVERIFIED");

    server.push_chat(ScriptedReply::chat(AUDIT_ANSWER, "m1"));
    // A new client, so the status does not mix with that of the unverified reply above.
    LiveAIClient named = client();
    named.call_role(FINAL_AUDIT, Json::object(), no_errors);
    status = named.live_status();
    EXPECT_TRUE(core::get_bool(status, "live_ai"));
    EXPECT_EQ(core::get_text(status, "resolved_model"), "m1");
    EXPECT_EQ(core::get_text(status, "identity_status"), "MODEL_IDENTITY_VERIFIED");
    // Compared as compact text, so the order of the keys is checked along with the values.
    EXPECT_EQ(core::dumps_compact(named.traces()[0]["completion_metadata"]),
              R"({"provider":"ccswitch","endpoint":")" + server.base_url() +
                  R"(","requested_model":"m1","response_model":"m1","response_id":"chatcmpl-test",)"
                  R"("finish_reason":"stop","completion_endpoint_working":true})");

    // The name begins with m1 but is not equal to it, so a comparison by prefix would pass it. One
    // such reply also withdraws the live status the same client had earned before.
    server.push_chat(ScriptedReply::chat(AUDIT_ANSWER, "m1-mini"));
    named.call_role(FINAL_AUDIT, Json::object(), no_errors);
    EXPECT_EQ(core::get_text(named.traces()[1], "resolved_model"), "m1-mini");
    EXPECT_FALSE(core::get_bool(named.live_status(), "live_ai", true));
}

TEST_F(LiveClientTest, SubstituteTransportsAreNotLiveCalls) {
    // The injected transport gives a valid answer without metadata. The stage succeeds, and still
    // nothing is counted or described as a remote exchange.
    LiveAIClient substitute(config(), catalog_for(config()),
                            [](const std::string&, const AIRequestConfig&, core::CancelFlag) {
                                return TransportReply{AUDIT_ANSWER, std::nullopt};
                            });
    EXPECT_FALSE(substitute.is_live_transport());
    substitute.call_role(FINAL_AUDIT, Json::object(), no_errors);
    EXPECT_FALSE(core::get_bool(substitute.traces()[0], "remote_call", true));
    EXPECT_FALSE(core::has_key(substitute.traces()[0], "completion_metadata"));
    EXPECT_EQ(core::get_int(substitute.live_status(), "remote_calls"), 0);

    // No transport is injected here, so the mode by itself is enough to make the client not live.
    LiveAIClient replay(config(), catalog_for(config()), {}, "REPLAY");
    EXPECT_FALSE(replay.is_live_transport());
    EXPECT_TRUE(client().is_live_transport());
}

TEST_F(LiveClientTest, DeepSeekCallsAskForJsonWithoutThinking) {
    // Queued by path because this provider's request arrives at this one, not at the path
    // push_chat serves.
    server.push("/chat/completions", ScriptedReply::chat(AUDIT_ANSWER, "m1"));
    LiveAIClient live = client("deepseek");
    live.call_role(FINAL_AUDIT, Json::object(), no_errors);
    const Json body = server.requests().at(0).json();
    // Read from the body the server received, so it checks what was sent and not what the client
    // believes it sent. The trace below records the same options flattened to plain strings.
    EXPECT_EQ(core::dumps_compact(body["thinking"]), R"({"type":"disabled"})");
    EXPECT_EQ(core::dumps_compact(body["response_format"]), R"({"type":"json_object"})");
    EXPECT_EQ(core::dumps_compact(live.traces()[0]["provider_request_options"]),
              R"({"thinking":"disabled","response_format":"json_object"})");
}

TEST_F(LiveClientTest, LatencyPercentilesAndTimestampsUseTheInjectedClocks) {
    // Attempts of 5, 1 and 3 ms, then three more of 8, 2 and 6 ms.
    std::vector<double> ticks = {0, 5, 10, 11, 20, 23, 30, 38, 40, 42, 50, 56};
    std::size_t next = 0;
    // Every reading uses up one tick, and an attempt takes two, its start and its end. A further
    // reading anywhere in the call would shift all later pairs, and at() throws once the twelve
    // are used.
    core::set_monotonic_clock_for_testing([&] { return ticks.at(next++); });
    core::set_wall_clock_for_testing(
        [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(1797321641123LL)); });
    LiveAIClient live = client();
    for (int i = 0; i < 3; ++i) {
        server.push_chat(ScriptedReply::chat(REVIEW_ANSWER, "m1"));
        live.call_role(PROFESSIONAL_REVIEW, Json::object(), no_errors);
    }
    Json metrics = live.live_status()["role_metrics"]["PROFESSIONAL_REVIEW"];
    // The sorted values are 1 3 5. Index 0.5 * 2 = 1 gives 3, and 0.95 * 2 = 1.9 rounded down is 1
    // as well, so both percentiles agree and the maximum is not reported.
    EXPECT_EQ(metrics["latency_p50_ms"], 3.0);
    EXPECT_EQ(metrics["latency_p95_ms"], 3.0);
    for (int i = 0; i < 3; ++i) {
        server.push_chat(ScriptedReply::chat(REVIEW_ANSWER, "m1"));
        live.call_role(PROFESSIONAL_REVIEW, Json::object(), no_errors);
    }
    // Both clocks are removed here, as the first refers to local variables. The status read below
    // needs no tick.
    core::set_monotonic_clock_for_testing(nullptr);
    core::set_wall_clock_for_testing(nullptr);
    metrics = live.live_status()["role_metrics"]["PROFESSIONAL_REVIEW"];
    // 0.5 * 5 = 2.5 rounds down to index 2, which is 3; the two middle values are not averaged. In
    // the same way 0.95 * 5 = 4.75 gives index 4.
    EXPECT_EQ(metrics["latency_p50_ms"], 3.0);  // 1 2 3 5 6 8
    EXPECT_EQ(metrics["latency_p95_ms"], 6.0);  // the fifth smallest
    EXPECT_EQ(metrics["attempts"], 6);
    EXPECT_EQ(metrics["success"], 6);
    EXPECT_TRUE(core::get_bool(metrics, "first_attempt_success"));
    EXPECT_EQ(core::get_text(live.traces()[0], "timestamp"), "2026-12-15T08:00:41.123Z");
    // A role that was not called still has a full row of zeros, so readers need no test for a
    // missing role.
    EXPECT_EQ(live.live_status()["role_metrics"]["UNDERSTAND"],
              core::parse_json(R"({"attempts":0,"first_attempt_success":false,"retry_success":false,"success":0,
                  "terminal_failure":false,"fallback_triggered":false,"retry_count":0,"latency_p50_ms":0.0,
                  "latency_p95_ms":0.0})"));
}

TEST(LiveFailures, CategoriesFollowTheWordsOfTheMessage) {
    struct Case {
        const char* message;
        std::vector<std::string> schema_errors;
        const char* category;
    };
    // The rows fix the precedence as well as the words. Given schema errors decide whatever the
    // message says. An HTTP code counts as a separate number, even inside a record id, while 4040
    // and the year-like 2024 do not match.
    const Case cases[] = {
        {"AI_STAGE_FAILED:UNDERSTAND:ValueError,STRICT_JSON_PARSE_FAILED", {}, "SCHEMA_PARSE"},
        {"anything", {"$.x:REQUIRED"}, "STRUCTURED_VALIDATION"},
        {"Schema mismatch", {}, "STRUCTURED_VALIDATION"},
        {"read timed out", {}, "TIMEOUT"},
        {"请求超时", {}, "TIMEOUT"},
        {"DeepSeek HTTP 429", {}, "RATE_LIMIT"},
        {"ccSwitch（本机） HTTP 503", {}, "HTTP_ERROR"},
        {"AI_STAGE_FAILED:R:$.decisions[0].quota_selections:OUT_OF_POOL_ID:quota:A:404", {}, "HTTP_ERROR"},
        {"code 4040 and 600", {}, "PROVIDER_ERROR"},
        {"Connection refused", {}, "CONNECTION"},
        {"网络不可达", {}, "CONNECTION"},
        {"智谱 AI 返回了空内容", {}, "EMPTY_RESPONSE"},
        {"AI_STAGE_FAILED:UNDERSTAND:$.work_items:EMPTY", {}, "EMPTY_RESPONSE"},
        {"AI_STAGE_FAILED:R:$.decisions:WORK_ITEM_COVERAGE_MISMATCH", {}, "CANDIDATE_INSUFFICIENT"},
        {"AI_STAGE_FAILED:R:$.decisions[0].bill_record_ids:OUT_OF_POOL_ID:bill:2024:1", {}, "PROVIDER_ERROR"},
        {"", {}, "OTHER_EXPLICIT"},
    };
    // The message is added to the output because a failure in the loop would not show which row it
    // came from.
    for (const auto& c : cases) EXPECT_EQ(classify_live_failure(c.message, c.schema_errors), c.category) << c.message;
}

TEST(LiveFailures, HealthStates) {
    // The arguments are positional. The first two must both hold or the provider is offline, and
    // the third and fourth must both hold for the verified state.
    EXPECT_EQ(provider_health_state(true, true, true, true), "ONLINE_VERIFIED");
    EXPECT_EQ(provider_health_state(true, true, true, false), "ONLINE_MODEL_UNVERIFIED");
    EXPECT_EQ(provider_health_state(true, true, false, true), "ONLINE_MODEL_UNVERIFIED");
    EXPECT_EQ(provider_health_state(true, false, true, true), "OFFLINE");
    EXPECT_EQ(provider_health_state(false, true, true, true), "OFFLINE");
    // The sixth argument outranks offline, the fifth outranks the sixth, and a false seventh
    // outranks them all, even when the first four are true.
    EXPECT_EQ(provider_health_state(false, false, false, false, false, true), "RATE_LIMITED");
    EXPECT_EQ(provider_health_state(true, true, true, true, true, true), "AUTH_FAILED");
    EXPECT_EQ(provider_health_state(true, true, true, true, true, true, false), "CONFIG_INVALID");
}

}  // namespace
}  // namespace yh::ai
