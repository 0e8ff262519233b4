/*
 * Runs the analysis job through the default AI runtime port against a chat server with scripted
 * replies, and checks the events that reach the sink. A run fetches the model list first and then
 * asks for an understanding, a professional review and a final audit, so replies have to be queued
 * in that order before the job starts. A run that gets through ends in one ai_answer event; one
 * that fails ends in one ai_error event that carries a local fallback result. The first tests pin
 * the contents of these events, the later ones hold the AI results against the same job with AI
 * off and check the wording shown for each kind of failure.
 */
#include "services/ai_runtime_port.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ai/ai_env.h"
#include "ai/runtime.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/regex.h"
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
// The audit has to agree with REVIEW: it names the same work item W1 and repeats both record ids
// selected there. Change the records in one and the other must follow.
const char* const AUDIT = R"({"schema_version": "round12_final_audit_v2", "decision": "ACCEPT",
    "reviewed_work_item_ids": ["W1"], "candidate_record_ids": ["bill:2024:116", "quota:25001:38"],
    "unresolved_item_ids": [], "reasons": [], "reretrieval_request": null})";

// The analysis job on the runtime's own port, against a scripted model.
class DefaultPortTest : public test::FixtureCatalogueSuite {
  protected:
    // Built anew on each call because the base URL is that of this test's own server. The request
    // id 11 is what the answer event has to carry back.
    AnalysisRequest request() const {
        Json settings =
            Json{{"ai_enabled", true},        {"quota_edition", "2025"},          {"standard_edition", "2024"},
                 {"ai_provider", "ccswitch"}, {"ai_base_url", server.base_url()}, {"ai_model", "m1"}};
        return AnalysisRequest{11, RAW, settings, core::CancelFlag::make()};
    }
    // The events are complete when run_analysis_job returns, so the callers can inspect the
    // returned sink at once. Replies must therefore be queued before this is called.
    test::RecordingSink run() const {
        test::RecordingSink sink;
        run_analysis_job(request(), sink, default_ai_runtime_port());
        return sink;
    }
    // Queues one chat reply under the model name m1, the same name the request asks for. Replies
    // are used up in the order they were pushed.
    void chat(const std::string& content) { server.push_chat(ScriptedReply::chat(content, "m1")); }

    // Declared before the server, so it is set up first and undone last.
    ai::testing::CleanAiEnvironment env;
    FakeChatServer server;
};

TEST_F(DefaultPortTest, AiRoadEndsInAValidatedAnswer) {
    server.push_models(ScriptedReply::models({"m1"}));
    chat(core::dumps_compact(test::roof_understanding()));
    chat(REVIEW);
    chat(AUDIT);
    const test::RecordingSink sink = run();
    // Exactly one event is expected. If the kind is wrong, the text of the first event is printed
    // to show the cause; the empty check keeps the message itself from indexing an empty list.
    ASSERT_THAT(sink.kinds(), ElementsAre("ai_answer")) << (sink.events.empty() ? "" : sink.events[0].text);
    EXPECT_EQ(server.requests().front().path, FakeChatServer::MODELS_PATH);
    // One model list plus understanding, review and audit makes 4. A repeated attempt or an
    // additional stage would change the count.
    EXPECT_EQ(server.request_count(), 4u);

    const test::JobEvent& answer = sink.events[0];
    EXPECT_EQ(answer.request_id, 11);
    EXPECT_THAT(answer.text, HasSubstr("## 结论\n- 已形成可复核的清单与定额组合建议。"));
    // The match stops right after "[R", so the rest of the reference mark is left open.
    EXPECT_THAT(answer.text, HasSubstr("- 主项｜9-2-1｜屋面SBS改性沥青防水卷材 热熔法 一层｜100m² [R"));
    // The event's data is the validation of the answer text. The full result and the decision
    // trace travel inside it under the two keys that start with an underscore.
    const Json& validation = answer.data;
    EXPECT_EQ(validation["unverified_codes"], Json::array());
    EXPECT_EQ(validation["invalid_references"], Json::array());
    EXPECT_EQ(validation["catalog_verified"], true);
    EXPECT_EQ(validation["runtime_mode"], "AI_THROUGHOUT");
    EXPECT_EQ(validation["model"], "m1");
    EXPECT_EQ(validation["runtime_label"], "ccswitch / m1");
    EXPECT_EQ(validation["_final_result"]["final_source"], "AI_GUARDED");
    // This is the quota that REVIEW selected as the main one, so the model's choice did reach the
    // final result.
    EXPECT_EQ(validation["_final_result"]["proposals"][0]["quota_lines"][0]["record_id"], "quota:25001:38");
    const Json& trace = validation["_decision_trace"];
    EXPECT_EQ(trace["trace_version"], 3);
    EXPECT_EQ(trace["ai_called"], true);
    EXPECT_EQ(trace["ai_primary_pipeline"], "COMPLETE");
    // A SHA-256 digest written in hexadecimal has 64 characters. Only the length is checked, so a
    // change of the candidate pool does not break the test.
    EXPECT_EQ(core::length(core::get_text(trace, "candidate_pool_sha256")), 64u);
}

TEST_F(DefaultPortTest, FailedUnderstandingEndsInTheRuntimesFallback) {
    server.push_models(ScriptedReply::models({"m1"}));
    // Neither reply is JSON. Two are queued because an unusable answer is followed by a second
    // attempt before the stage is given up.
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
    // The roof bill is found by the local analysis alone, since no usable model answer was given
    // in this run. It is the same bill that the model selects in the test above.
    EXPECT_EQ(metadata["fallback_result"]["proposals"][0]["bill_record_id"], "bill:2024:116");
    EXPECT_EQ(metadata["decision_trace"]["fallback_stage"], "UNDERSTAND");
    // The cause of the failure, not the type name of its error.
    EXPECT_EQ(sink.events[0].text, "STRICT_JSON_PARSE_FAILED");
}

TEST_F(DefaultPortTest, ModelMissingFromTheListFallsBackWithoutACall) {
    // "M1" differs from the requested "m1" only in case, so this also shows that model names are
    // compared case-sensitively.
    server.push_models(ScriptedReply::models({"M1", "m2"}));
    const test::RecordingSink sink = run();
    ASSERT_THAT(sink.kinds(), ElementsAre("ai_error"));
    EXPECT_EQ(sink.events[0].text, "LIVE_PROVIDER_UNAVAILABLE:REQUESTED_MODEL_NOT_IN_FRESH_CATALOG");
    // Only the list was fetched. Together with ai_called being false below, this proves that no
    // chat request went out.
    EXPECT_EQ(server.request_count(), 1u);
    const Json& metadata = sink.events[0].data;
    EXPECT_EQ(metadata["fallback_result"]["final_source"], "LOCAL_FALLBACK");
    EXPECT_EQ(metadata["decision_trace"]["ai_called"], false);
}

// ---- AI mode is never worse than the local analysis --------------------------

// A proposal as the user sees it: its item, its bill and its quota lines.
struct PricedItem {
    std::string work_item_id;
    std::string source_span;
    std::string bill;
    std::vector<std::string> quotas;
    // Compares all the members, so a field added to this struct becomes part of the comparison
    // between AI and local results. The order of the quotas counts as well.
    bool operator==(const PricedItem&) const = default;
};

struct PricedResult {
    std::vector<PricedItem> items;
    // Each question: id, item, field and its text.
    std::vector<std::vector<std::string>> questions;
    bool operator==(const PricedResult&) const = default;
};

// Cuts a result down to what two runs must have in common. Fields that may rightly differ, such as
// final_source and the decision trace, are left out, so a fallback can equal the result of a run
// with AI off.
PricedResult priced(const Json& result) {
    PricedResult out;
    // A proposal carries only the id of its work item; the source text stands on the item itself.
    // The spans are therefore gathered first and looked up for each proposal.
    std::map<std::string, std::string> spans;
    for (const Json& item : core::get_list(result, "work_items"))
        spans[core::get_text(item, "id")] = core::get_text(item, "source_span");
    for (const Json& proposal : core::get_list(result, "proposals")) {
        PricedItem item{core::get_text(proposal, "work_item_id"), "", core::get_text(proposal, "bill_record_id"), {}};
        // A proposal whose item id is not listed gets an empty span here instead of an error, and
        // the difference then shows in the comparison.
        item.source_span = spans[item.work_item_id];
        for (const Json& line : core::get_list(proposal, "quota_lines"))
            item.quotas.push_back(core::get_text(line, "record_id"));
        out.items.push_back(std::move(item));
    }
    for (const Json& q : core::get_list(result, "clarification_questions"))
        out.questions.push_back({core::get_text(q, "id"), core::get_text(q, "work_item_id"), core::get_text(q, "field"),
                                 core::get_text(q, "question")});
    return out;
}

// Used for failure messages only. Each item takes one line, such as "W1 [span] bill:2024:116 :
// quota:25001:38", and each question follows on a line that begins with "?".
std::string describe(const PricedResult& result) {
    std::string out;
    for (const PricedItem& item : result.items) {
        out += item.work_item_id + " [" + item.source_span + "] " + item.bill + " :";
        for (const std::string& quota : item.quotas) out += " " + quota;
        out += "\n";
    }
    for (const auto& q : result.questions) out += "? " + core::join(q, " ") + "\n";
    return out;
}

// The verified lines of each item of a result: item id to (bill, quota).
std::set<std::pair<std::string, std::string>> verified_lines(const Json& result) {
    // Being a set, it ignores order and repeats. An entry looks like {"W1", "bill:2024:116
    // quota:25001:38"}: bill and quota are joined, so the same quota under another bill counts as
    // a different line.
    std::set<std::pair<std::string, std::string>> out;
    for (const Json& proposal : core::get_list(result, "proposals"))
        for (const Json& line : core::get_list(proposal, "quota_lines"))
            if (core::get_text(line, "review_status") == "VERIFIED")
                out.insert({core::get_text(proposal, "work_item_id"),
                            core::get_text(proposal, "bill_record_id") + " " + core::get_text(line, "record_id")});
    return out;
}

// Realistic descriptions the local analysis answers on the fixture catalogue:
// every discipline, single and several work items, and the kinds whose
// compiled retrieval once differed from the analysis with AI off (a backfill
// in another discipline, reinforcement, a window, an asphalt course, pipe
// insulation, a pumped column).
const char* const DESCRIPTIONS[] = {
    "挖一般土方，三类土，挖深2m",
    "挖沟槽土方 三类土 深1.5m",
    "基础回填土 夯实",
    "M7.5水泥砂浆砌砖基础",
    "C15混凝土基础垫层 厚100mm",
    "C30混凝土矩形柱，泵送",
    "现浇构件钢筋 HRB400 直径20",
    "铝合金推拉窗安装",
    "屋面SBS改性沥青防水卷材 热熔法 一层",
    "屋面聚氨酯涂膜防水 2mm",
    "水泥砂浆楼地面 20mm",
    "内墙面刷乳胶漆两遍",
    "配电箱安装 落地式",
    "电力电缆敷设 YJV-4x95",
    "PVC配管 DN20 暗敷",
    "吸顶灯安装",
    "PPR给水管 DN25 热熔连接",
    "细粒式沥青混凝土面层 4cm",
    "水泥稳定碎石基层 20cm 5%",
    "人行道透水砖铺设",
    "栽植乔木 胸径10cm",
    "管道绝热 50mm 岩棉",
    "屋面SBS改性沥青防水卷材 热熔法 一层；C15混凝土基础垫层 厚100mm",
    "镀锌钢管 DN50 螺纹连接 给水，管道刷防锈漆两遍",
};

// The analysis job on the runtime's own port, each run against a scripted
// model of its own.
class AiRoadTest : public test::FixtureCatalogueSuite {
  protected:
    // The clock installed by the budget test refers to a server local to that test, which no
    // longer exists here. It is reset before the base class tears down, and this also happens when
    // a test stopped early at a failed ASSERT.
    void TearDown() override {
        core::set_monotonic_clock_for_testing(nullptr);
        test::FixtureCatalogueSuite::TearDown();
    }

    // Runs one job to its end and returns its events. The server may be left out for a run with AI
    // off; the settings then carry no base URL.
    test::RecordingSink run(const std::string& description, bool ai, const FakeChatServer* server = nullptr,
                            const std::string& provider = "ccswitch") const {
        Json settings = Json{{"ai_enabled", ai},        {"quota_edition", "2025"}, {"standard_edition", "2024"},
                             {"ai_provider", provider}, {"ai_model", "m1"},        {"ai_timeout", 20}};
        if (server) settings["ai_base_url"] = server->base_url();
        test::RecordingSink sink;
        run_analysis_job(AnalysisRequest{5, description, settings, core::CancelFlag::make()}, sink,
                         default_ai_runtime_port());
        return sink;
    }

    // An understanding a careful model would give: the description's own
    // items, its discipline, and the local bills' names as the search plan.
    static Json understanding_for(const std::string& description, const Json& local) {
        // The spans are copied from the local result so that the understanding splits the
        // description into the same items. Otherwise the later comparison by item would measure
        // the split and not the retrieval.
        std::vector<std::string> spans;
        for (const Json& item : core::get_list(local, "work_items"))
            spans.push_back(core::get_text(item, "source_span"));
        std::string discipline = core::get_text(local, "discipline");
        std::vector<std::string> titles;
        for (const Json& proposal : core::get_list(local, "proposals")) {
            // The discipline is taken from the result itself, else from the first proposal that
            // has one, else "building".
            if (discipline.empty()) discipline = core::get_text(proposal, "discipline");
            if (const std::string title = core::get_text(proposal, "bill_title"); !title.empty())
                titles.push_back(title);
        }
        if (discipline.empty()) discipline = "building";
        // Two items with the same bill title contribute it once. If no proposal has a title, the
        // whole description serves as the query. The same text is then passed for both query
        // arguments.
        const std::string query = titles.empty() ? description : core::join(core::dedupe(titles), " ");
        return test::understanding_of(description, spans, discipline, query, query);
    }

    // A review that takes what the local result it is shown proposes, and
    // the audit that accepts it.
    static std::pair<Json, std::optional<Json>> endorsing_answers(const Json& shown) {
        Json decisions = Json::array();
        Json work_items = Json::array();
        Json selected = Json::array();
        for (const Json& proposal : core::get_list(shown, "proposals")) {
            const std::string bill = core::get_text(proposal, "bill_record_id");
            Json selections = Json::array();
            for (const Json& line : core::get_list(proposal, "quota_lines")) {
                selections.push_back(
                    Json{{"record_id", core::get(line, "record_id")}, {"role", core::get(line, "role")}});
                selected.push_back(core::get(line, "record_id"));
            }
            // Three cases: without a bill the item is rejected; a bill without quota lines selects
            // the bill alone; a bill with quota lines selects the whole set. A rejection also has
            // to leave its bill and quota lists empty, which the conditions in the decision below
            // take care of.
            std::string action = "REJECT_ALL";
            if (!bill.empty()) {
                action = selections.empty() ? "SELECT_EXISTING_BILL" : "SELECT_EXISTING_QUOTA_SET";
                selected.push_back(bill);
            }
            work_items.push_back(core::get(proposal, "work_item_id"));
            decisions.push_back(Json{{"work_item_id", core::get(proposal, "work_item_id")},
                                     {"action", action},
                                     {"bill_record_ids", bill.empty() ? Json::array() : Json::array({bill})},
                                     {"quota_selections", action == "REJECT_ALL" ? Json::array() : selections},
                                     {"parameter_fact_refs", Json::array()},
                                     {"clarification", nullptr},
                                     {"reretrieval_request", nullptr},
                                     {"reasons", Json::array({"依据本地候选"})}});
        }
        const Json review = Json{{"schema_version", "round12_professional_review_v2"},
                                 {"decisions", decisions},
                                 {"global_risks", Json::array()}};
        bool abstains = true;
        // Stays true only while each decision is a rejection, and is also true when there are no
        // decisions. In both cases nothing was selected, so no audit is returned and the caller
        // queues no third chat reply.
        for (const Json& decision : decisions) abstains = abstains && decision["action"] == "REJECT_ALL";
        if (abstains) return {review, std::nullopt};
        return {review, Json{{"schema_version", "round12_final_audit_v2"},
                             {"decision", "ACCEPT"},
                             {"reviewed_work_item_ids", work_items},
                             {"candidate_record_ids", selected},
                             {"unresolved_item_ids", Json::array()},
                             {"reasons", Json::array()},
                             {"reretrieval_request", nullptr}}};
    }

    ai::testing::CleanAiEnvironment env;
};

// For each description the job runs once with AI off to get the reference, then three times with
// AI on: with an unreadable understanding, with a failing review, and with a model that agrees to
// what it is shown. Each AI run has its own server, so replies left over from one cannot reach the
// next.
TEST_F(AiRoadTest, EveryFallbackIsTheAnalysisWithAiOff) {
    // Counts the runs that ended in a real AI answer. Without the check after the loop, the test
    // could pass with each endorsing run falling back and the answer path never exercised.
    int answered = 0;
    for (const char* description : DESCRIPTIONS) {
        SCOPED_TRACE(description);
        const test::RecordingSink off = run(description, false);
        // With AI off the job sends two events, the result first and then the notice that AI was
        // skipped, so the reference is in event 0.
        ASSERT_EQ(off.kinds(), (std::vector<std::string>{"local_result", "ai_skipped"}));
        const Json& local = off.events[0].data;
        const PricedResult expected = priced(local);
        const Json understanding = understanding_for(description, local);

        // The first reply is no JSON, twice.
        {
            FakeChatServer server;
            server.push_models(ScriptedReply::models({"m1"}));
            server.push_chat(ScriptedReply::chat("我先想一想。", "m1"));
            server.push_chat(ScriptedReply::chat("好的，结论如下：", "m1"));
            const test::RecordingSink sink = run(description, true, &server);
            ASSERT_EQ(sink.kinds(), std::vector<std::string>{"ai_error"});
            const Json& fallback = sink.events[0].data["fallback_result"];
            EXPECT_EQ(fallback["final_source"], "LOCAL_FALLBACK");
            EXPECT_EQ(priced(fallback), expected) << describe(priced(fallback)) << "---\n" << describe(expected);
        }
        // The understanding is accepted, the review answers 503.
        {
            FakeChatServer server;
            server.push_models(ScriptedReply::models({"m1"}));
            server.push_chat(ScriptedReply::chat(core::dumps_compact(understanding), "m1"));
            // A default reply serves every chat request that finds the queue empty. The
            // understanding uses up the one queued reply, and the review then gets 503 however
            // often it is tried.
            server.set_default(FakeChatServer::CHAT_PATH, ScriptedReply::text("busy", 503));
            const test::RecordingSink sink = run(description, true, &server);
            ASSERT_EQ(sink.kinds(), std::vector<std::string>{"ai_error"});
            // Naming the review stage proves that the understanding was accepted, so this fallback
            // is taken after the compiled retrieval has run, unlike the one before.
            EXPECT_EQ(sink.events[0].data["fallback_stage"], "PROFESSIONAL_REVIEW");
            const Json& fallback = sink.events[0].data["fallback_result"];
            EXPECT_EQ(priced(fallback), expected) << describe(priced(fallback)) << "---\n" << describe(expected);
            // What the compiled retrieval found is still on record.
            EXPECT_TRUE(core::has_key(fallback["decision_trace"], "compiled_retrieval"));
        }
        // A model that endorses what it is shown never loses a verified line.
        {
            // The review can only select records that the run offers to the model. The test
            // therefore does the same retrieval beforehand, starting from the local analysis, to
            // learn which ids those are.
            const Json shown = ai::retrieve_from_understanding(description, understanding, "2025", "2024", {},
                                                               ai::analyze_without_ai(description))
                                   .first;
            const auto [review, audit] = endorsing_answers(shown);
            FakeChatServer server;
            server.push_models(ScriptedReply::models({"m1"}));
            server.push_chat(ScriptedReply::chat(core::dumps_compact(understanding), "m1"));
            server.push_chat(ScriptedReply::chat(core::dumps_compact(review), "m1"));
            // Queued only if the review selected something; see endorsing_answers.
            if (audit) server.push_chat(ScriptedReply::chat(core::dumps_compact(*audit), "m1"));
            const test::RecordingSink sink = run(description, true, &server);
            ASSERT_EQ(sink.events.size(), 1u);
            // The final result sits under a different key for each kind of event. Both outcomes
            // are accepted here, but a fallback must again equal the local result exactly.
            const Json& final_result = sink.events[0].kind == "ai_answer" ? sink.events[0].data["_final_result"]
                                                                          : sink.events[0].data["fallback_result"];
            if (sink.events[0].kind == "ai_answer") {
                ++answered;
            } else {
                EXPECT_EQ(priced(final_result), expected);
            }
            // The check runs over the local lines and looks each one up in the final result. An AI
            // answer may thus add verified lines, but it may not lose one.
            const auto kept = verified_lines(final_result);
            for (const auto& line : verified_lines(local))
                EXPECT_TRUE(kept.count(line)) << line.first << " " << line.second;
        }
    }
    // The model's answer was taken where it passed the gates.
    EXPECT_GT(answered, 0);
}

// ---- what a failure tells the user ------------------------------------------------

// A sentence a cost engineer can read: Chinese, without a type name, an
// answer path or one of the program's codes.
void expect_plain_chinese(const std::string& text) {
    // Catches names such as "AIStageFailed": letters that end in Error, Exception or Failed at a
    // word boundary.
    static const core::Regex type_name(R"([A-Za-z]+(?:Error|Exception|Failed)\b)");
    // Needs an underscore after the capitals, so "STRICT_JSON_PARSE_FAILED" is caught while "API
    // Key", which several notices must contain, is let through.
    static const core::Regex code(R"([A-Z][A-Z0-9]*_[A-Z0-9_]+)");
    EXPECT_TRUE(core::contains_cjk(text)) << text;
    EXPECT_FALSE(type_name.test(text)) << text;
    EXPECT_FALSE(code.test(text)) << text;
    // "$." is how a JSON path into the model's answer would begin, for example "$.decisions".
    EXPECT_FALSE(core::contains(text, "$.")) << text;
}

// Each table entry scripts one kind of failure, and the job's error event is turned into the
// notice the user would see. The notice must be plain Chinese, contain the words expected for its
// cause and say whether the service itself is at fault. At the end the collected sentences are
// compared with each other.
TEST_F(AiRoadTest, EveryFailureIsToldInAChineseSentenceOfItsOwnCause) {
    const std::string description = test::ROOF_DESCRIPTION;
    // A failed chat request or an unusable answer is tried once more, so the same reply has to be
    // waiting for the second attempt. With only one queued, the second attempt would meet
    // something other than the failure under test.
    auto twice = [](FakeChatServer& server, const ScriptedReply& reply) {
        server.push_chat(reply);
        server.push_chat(reply);
    };
    // The body is valid JSON, which leaves the status code as the only thing wrong. The
    // Retry-After of 0 asks for no wait before the next attempt.
    auto status = [](int code) {
        ScriptedReply reply = ScriptedReply::text("{}", code, "application/json");
        reply.headers.emplace_back("Retry-After", "0");
        return reply;
    };
    struct Case {
        const char* name;
        std::function<void(FakeChatServer&)> script;
        const char* says;    // what the notice must say
        bool service_error;  // the pill turns to "AI 暂不可用"
        // The default lets an entry leave the provider out, as the entries below do.
        std::string provider = "ccswitch";
    };
    // The scripts capture the two helpers above by reference and run only later, in the loop, so
    // the helpers must stay in scope as long as this table.
    const std::vector<Case> cases = {
        {"401",
         [&](FakeChatServer& s) {
             s.push_models(ScriptedReply::models({"m1"}));
             twice(s, status(401));
         },
         "API Key", true},
        {"403",
         [&](FakeChatServer& s) {
             s.push_models(ScriptedReply::models({"m1"}));
             twice(s, status(403));
         },
         "API Key", true},
        {"404",
         [&](FakeChatServer& s) {
             s.push_models(ScriptedReply::models({"m1"}));
             twice(s, status(404));
         },
         "地址和模型名称", true},
        {"429",
         [&](FakeChatServer& s) {
             s.push_models(ScriptedReply::models({"m1"}));
             twice(s, status(429));
         },
         "请稍等", true},
        {"500",
         [&](FakeChatServer& s) {
             s.push_models(ScriptedReply::models({"m1"}));
             twice(s, status(500));
         },
         "服务方的故障", true},
        {"503",
         [&](FakeChatServer& s) {
             s.push_models(ScriptedReply::models({"m1"}));
             twice(s, status(503));
         },
         "没有可用上游模型", true},
        {"html body",
         [&](FakeChatServer& s) {
             s.push_models(ScriptedReply::models({"m1"}));
             // The status is 200, so the failure shows only in the body, which is a web page
             // instead of a chat reply.
             twice(s, ScriptedReply::text("<html><body>登录</body></html>", 200, "text/html"));
         },
         "无法读取", true},
        {"empty body",
         [&](FakeChatServer& s) {
             s.push_models(ScriptedReply::models({"m1"}));
             // Unlike the web page, this is a well-formed chat reply; only its content is empty.
             // It therefore gets a sentence of its own.
             twice(s, ScriptedReply::chat("", "m1", "stop"));
         },
         "空内容", true},
        {"refused redirect",
         [&](FakeChatServer& s) {
             s.push_models(ScriptedReply::models({"m1"}));
             twice(s, ScriptedReply::redirect(302, "http://10.0.0.5:8080/v1/chat/completions"));
         },
         "服务地址", true},
        // The model failed, not the description: try again or another model.
        {"unusable answer",
         [&](FakeChatServer& s) {
             s.push_models(ScriptedReply::models({"m1"}));
             // Valid JSON, but with the schema version alone: the answer can be parsed and is
             // still unusable. The next entry fails one step earlier, at the parsing.
             twice(s, ScriptedReply::chat(R"({"schema_version": "round12_understand_v1"})", "m1"));
         },
         "换用其他模型", false},
        {"no JSON",
         [&](FakeChatServer& s) {
             s.push_models(ScriptedReply::models({"m1"}));
             twice(s, ScriptedReply::chat("我先想一想。", "m1"));
         },
         "换用其他模型", false},
        {"records never offered",
         [&](FakeChatServer& s) {
             s.push_models(ScriptedReply::models({"m1"}));
             // The understanding has to be accepted first, or the run would never ask for the
             // review that names the wrong records.
             s.push_chat(ScriptedReply::chat(core::dumps_compact(test::roof_understanding()), "m1"));
             const Json review = core::parse_json(R"({"schema_version": "round12_professional_review_v2",
                 "global_risks": [], "decisions": [{"work_item_id": "W1", "action": "SELECT_EXISTING_QUOTA",
                 "bill_record_ids": ["bill:2024:999"], "quota_selections": [{"record_id": "quota:99999:1",
                 "role": "main"}], "parameter_fact_refs": [], "clarification": null, "reretrieval_request": null,
                 "reasons": []}]})");
             // The JSON is well formed and names the right work item. What makes it unusable is
             // that its bill and quota ids are not among the records offered.
             twice(s, ScriptedReply::chat(core::dumps_compact(review), "m1"));
         },
         "换用其他模型", false},
        {"model list refused", [&](FakeChatServer& s) { s.push_models(status(401)); }, "API Key", true},
        {"model not listed", [&](FakeChatServer& s) { s.push_models(ScriptedReply::models({"m2"})); }, "获取模型",
         true},
    };
    std::map<std::string, std::string> sentences;
    // Runs the job against the prepared server and builds the notice from the error event. It also
    // files the sentence under the name of the case, which the comparisons after the loop rely on,
    // so a name looked up there must match one used here.
    auto tell = [&](const std::string& name, FakeChatServer& server, const std::string& provider) {
        const test::RecordingSink sink = run(description, true, &server, provider);
        EXPECT_EQ(sink.kinds(), std::vector<std::string>{"ai_error"});
        // If no event arrived, at() throws and ends the test here instead of reading past the end
        // of the list.
        const Json& metadata = sink.events.at(0).data;
        const AiErrorPresentation shown =
            ai_error_presentation(sink.events[0].text, core::get_text(metadata, "failure_category"), provider, false,
                                  metadata["fallback_result"].is_object());
        sentences[name] = shown.sentence;
        return shown;
    };
    {
        // The server's certificate is not trusted: no request reaches it.
        test::TempDir dir;
        const auto certificate = test::make_test_certificate(dir.path());
        // Starts with a certificate and key of its own, so it cannot share the table's plain
        // servers. No replies are queued because none can be fetched.
        FakeChatServer secure(certificate.cert_pem, certificate.key_pem);
        const AiErrorPresentation shown = tell("untrusted certificate", secure, "ccswitch");
        expect_plain_chinese(shown.sentence);
        EXPECT_TRUE(core::contains(shown.sentence, "证书不受信任")) << shown.sentence;
        EXPECT_TRUE(shown.service_error);
        EXPECT_EQ(secure.request_count(), 0u);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeChatServer server;
        c.script(server);
        const AiErrorPresentation shown = tell(c.name, server, c.provider);
        for (const std::string& text : {shown.title, shown.guidance, shown.explanation, shown.sentence})
            expect_plain_chinese(text);
        // The expected words may stand in either text, so wording can move between guidance and
        // sentence without breaking the test.
        EXPECT_TRUE(core::contains(shown.guidance, c.says) || core::contains(shown.sentence, c.says)) << shown.guidance;
        EXPECT_EQ(shown.service_error, c.service_error) << shown.guidance;
        // The local result stands above the notice.
        if (c.service_error) {
            EXPECT_TRUE(core::contains(shown.guidance + shown.explanation, "上方")) << shown.guidance;
        }
    }
    // Answers the software could not use share their sentence, as do a page
    // that is no AI answer and a redirect elsewhere (both point at the
    // address); every other cause has one of its own.
    EXPECT_EQ(sentences["no JSON"], sentences["unusable answer"]);
    EXPECT_EQ(sentences["records never offered"], sentences["unusable answer"]);
    EXPECT_EQ(sentences["refused redirect"], sentences["html body"]);
    std::set<std::string> distinct;
    // insert() reports false when the sentence is already in the set, so two causes with the same
    // wording fail here and the message names the second one.
    for (const char* name : {"unusable answer", "untrusted certificate", "401", "404", "429", "500", "503", "html body",
                             "empty body", "model not listed"})
        EXPECT_TRUE(distinct.insert(sentences[name]).second) << name << ": " << sentences[name];
}

TEST_F(AiRoadTest, ARunPastItsBudgetFallsBackWithATimeOutNotice) {
    // The clock jumps past any budget once the model has understood.
    FakeChatServer server;
    // Request 1 is the model list and request 2 the understanding. The clock stands at 0 until the
    // second has arrived and then reads 1.0e9 seconds, so the budget is spent before the review
    // can start. The function keeps a reference to the server, which is why the server is declared
    // first.
    core::set_monotonic_clock_for_testing([&server] { return server.request_count() >= 2 ? 1.0e9 : 0.0; });
    server.push_models(ScriptedReply::models({"m1"}));
    server.push_chat(ScriptedReply::chat(core::dumps_compact(test::roof_understanding()), "m1"));
    const test::RecordingSink sink = run(test::ROOF_DESCRIPTION, true, &server);
    ASSERT_EQ(sink.kinds(), std::vector<std::string>{"ai_error"});
    EXPECT_EQ(server.request_count(), 2u);  // no review was asked for
    const Json& metadata = sink.events[0].data;
    EXPECT_EQ(metadata["failure_category"], "TIMEOUT");
    // The stage named is the one that could not begin any more, not the understanding that was
    // completed before it.
    EXPECT_EQ(metadata["fallback_stage"], "PROFESSIONAL_REVIEW");
    const AiErrorPresentation shown = ai_error_presentation(sink.events[0].text, "TIMEOUT", "ccswitch");
    expect_plain_chinese(shown.guidance);
    EXPECT_TRUE(core::contains(shown.sentence, "总时限")) << shown.sentence;
    // Both values come out at three times the timeout setting: 3 x 20 = 60 and 3 x 35 = 105
    // seconds.
    EXPECT_EQ(ai::run_deadline_seconds(20), 60.0);
    EXPECT_EQ(ai::run_deadline_seconds(35), 105.0);
}

}  // namespace
}  // namespace yh::services
