/*
 * These tests drive a ConstructionContext through its append calls and read back the merged
 * fields, the trace entry each call returns, and the status, drift and audit values derived from
 * that state. Appends in one test build on each other, so their order decides the expected values.
 * The later tests hand a local result, an optional AI payload and a final result to
 * context_from_results, which condenses them into a single snapshot with a ten-entry trace. Key
 * order is compared as well, since Json keeps the order of insertion.
 */
#include "ai/construction_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"

namespace yh::ai {
namespace {

// Names a single field that the stage may overwrite; without such a note append merges the
// incoming value with the stored one.
StageNote replacing(std::string field) {
    StageNote note;
    note.replace_fields.insert(std::move(field));
    return note;
}

TEST(ConstructionContext, MergeRules) {
    ConstructionContext context = ConstructionContext::from_raw("屋面防水");
    Json entry = context.append("S1", Json{{"risks", Json::array({"a", "b", "b"})},
                                           {"selected_bill", "bill:1"},
                                           {"semantic_intent", Json{{"action", "铺设"}}}});
    // Nothing was stored before, so no value was displaced and there is no repair to record.
    EXPECT_EQ(entry["repairs"], Json::array());
    EXPECT_EQ(context.field("risks"), Json::parse(R"(["a","b","b"])"));

    entry = context.append("S2", Json{{"risks", Json::array({"a", "c"})},
                                      {"selected_bill", "bill:2"},
                                      {"semantic_intent", Json{{"action", "热熔"}, {"object", "卷材"}}}});
    // Incoming items already in the list are dropped and new ones go to the end: "a" is known, "c"
    // is added. The doubled "b" from S1 survives, because merging does not tidy what is already
    // stored.
    EXPECT_EQ(context.field("risks"), Json::parse(R"(["a","b","b","c"])"));
    // For a scalar the first value wins. The rejected one is not lost: it appears in the repairs
    // of the S2 entry with the action PRESERVED.
    EXPECT_EQ(context.field("selected_bill"), "bill:1");
    // Objects merge key by key and here the newer value wins: "action" is overwritten and "object"
    // added. This overwrite leaves no repair, so the repairs below list selected_bill alone.
    EXPECT_EQ(context.field("semantic_intent"), Json::parse(R"({"action":"热熔","object":"卷材"})"));
    EXPECT_EQ(entry["repairs"], Json::parse(R"([{"field":"selected_bill","previous":"bill:1","incoming":"bill:2",
                                                 "action":"PRESERVED"}])"));

    entry = context.append("S3", Json{{"risks", Json::array({"z"})}}, replacing("risks"));
    EXPECT_EQ(context.field("risks"), Json::parse(R"(["z"])"));
    // A permitted replacement is still recorded, with "replacement" in place of "incoming" and
    // "action".
    EXPECT_EQ(entry["repairs"], Json::parse(R"([{"field":"risks","previous":["a","b","b","c"],"replacement":["z"]}])"));

    EXPECT_EQ(context.decision_trace().size(), 3u);
    EXPECT_EQ(entry["authority"], "REVIEW_AUTHORITY");
    // The input hash covers the raw input as a JSON string, not the updates of the stage, so the
    // third stage still carries it.
    EXPECT_EQ(entry["input_hash"], core::json_fingerprint(Json("屋面防水")));
    EXPECT_TRUE(entry["latency_ms"].is_null());
    // The output hash is the fingerprint of the map form without the trace.
    EXPECT_EQ(entry["output_hash"], core::json_fingerprint(context.to_dict(false)));
}

TEST(ConstructionContext, ErrorsLeaveNoTraceEntry) {
    ConstructionContext context = ConstructionContext::from_raw("屋面防水");
    // Repeating the identical raw input is allowed and leaves a trace entry, the one counted
    // further down.
    EXPECT_NO_THROW(context.append("same", Json{{"raw_input", "屋面防水"}}));
    try {
        context.append("changed", Json{{"raw_input", "别的"}});
        // Without this an append that fails to throw would slip through the test unnoticed.
        FAIL();
    } catch (const core::ValueError& error) {
        EXPECT_STREQ(error.what(), "ConstructionContext.raw_input is immutable");
    }
    try {
        // "risks" must stand before "budget": fields are applied in insertion order, and the check
        // below needs one applied before the error.
        context.append("unknown", Json{{"risks", Json::array({"r"})}, {"budget", 1}});
        FAIL();
    } catch (const core::ValueError& error) {
        EXPECT_STREQ(error.what(), "unknown ConstructionContext field: budget");
    }
    // The update before the unknown field stays applied.
    EXPECT_EQ(context.field("risks"), Json::parse(R"(["r"])"));
    EXPECT_EQ(context.decision_trace().size(), 1u);
    // An append without updates hashes the whole current state, including the "risks" value left
    // behind by the failed stage.
    const Json second = context.append("after");
    EXPECT_EQ(second["output_hash"], core::json_fingerprint(context.to_dict(false)));
}

TEST(ConstructionContext, SemanticStatus) {
    struct Case {
        Json updates;
        const char* status;
    };
    // The rows fix the precedence. Hard conflicts win over a complete intent, and ambiguities or
    // open clarifications win over work items that would otherwise resolve. An action with a
    // method is enough even when they sit in different items and the object is blank. The text
    // "unknown" still counts as a discipline.
    const Case cases[] = {
        {Json::object(), "PARTIAL"},
        {Json{{"semantic_intent", Json{{"discipline", "unknown"}}}}, "DISCIPLINE_ONLY"},
        {Json{{"semantic_intent", Json{{"action", "铺设"}, {"object", "卷材"}}}}, "RESOLVED"},
        {Json{{"work_items", Json::parse(R"([{"action":"铺设","ambiguities":["thickness"]}])")}}, "AMBIGUOUS"},
        {Json{{"work_items", Json::parse(R"([{"action":"铺设"},{"object":" "},{"method":"热熔"}])")}}, "RESOLVED"},
        {Json{{"work_items", Json::parse(R"([{"action":"铺设"}])")}, {"clarifications", Json::array({"q"})}},
         "AMBIGUOUS"},
        {Json{{"semantic_intent", Json{{"action", "铺设"}, {"object", "卷材"}}},
              {"hard_conflicts", Json::array({"冲突"})}},
         "CONTRADICTORY"},
    };
    for (const Case& c : cases) {
        // Each row needs its own context, because append merges and a conflict from one row would
        // otherwise stay for the next.
        ConstructionContext context = ConstructionContext::from_raw("x");
        context.append("S", c.updates);
        EXPECT_EQ(context.status(), c.status) << c.updates;
    }
}

TEST(ConstructionContext, FromSemanticAndUtilities) {
    const ConstructionContext context = ConstructionContext::from_semantic("栽植乔木 胸径10cm");
    const Json& intent = context.field("semantic_intent");
    EXPECT_EQ(intent["action"], "栽植");
    // The object is the wider class that holds the 乔木 of the text, not the word itself.
    EXPECT_EQ(intent["object"], "乔木或灌木");
    EXPECT_EQ(intent["material"], "");
    EXPECT_EQ(intent["discipline"], "landscape");
    EXPECT_FALSE(intent["process_mentions"].empty());
    // Construction from text already appends two stages, so a caller's first append becomes the
    // third entry.
    EXPECT_EQ(context.decision_trace().size(), 2u);
    EXPECT_EQ(context.decision_trace()[0]["decision"], "COMPILED");
    EXPECT_EQ(context.decision_trace()[1]["stage"], "PROCESS_MENTIONS");
    EXPECT_EQ(context.to_dict(false)["process_mentions"], intent["process_mentions"]);
    EXPECT_EQ(context.semantic_contract()["discipline"], "landscape");

    // Only a non-blank value that differs counts as drift: the blank object is skipped and the
    // equal discipline reports nothing.
    EXPECT_EQ(context.semantic_drift(Json{{"action", "移植"}, {"object", " "}, {"discipline", "landscape"}}),
              std::vector<std::string>{"action:栽植->移植"});
    EXPECT_EQ(context.final_audit(), Json::parse(R"({"decision":"PASS","risks":[]})"));

    ConstructionContext open = ConstructionContext::from_raw("x");
    open.append("S", Json{{"unresolved_attributes", Json::array({"thickness"})}});
    EXPECT_EQ(open.final_audit(), Json::parse(R"({"decision":"REVIEW_REQUIRED","risks":["thickness"]})"));
    // The unresolved attribute from the previous append is still there, so BLOCK outranks
    // REVIEW_REQUIRED.
    open.append("T", Json{{"hard_conflicts", Json::array({"冲突"})}});
    EXPECT_EQ(open.final_audit()["decision"], "BLOCK");
}

Json local_result() {
    return Json::parse(R"({
        "query": "屋面防水",
        "work_items": [{"id": "W1", "action": "铺设", "object": "防水层", "ambiguities": []}],
        "canonical_query": "屋面 防水", "semantic_rewrites": ["卷材防水"],
        "bills": [{"record_id": "bill:1"}], "quotas": [{"record_id": "quota:1"}], "links": [],
        "proposals": [{"work_item_id": "W1", "bill_record_id": "bill:1"}],
        "decision_status": "ready_for_review"})");
}

TEST(ConstructionContext, SnapshotOfADecisionTrace) {
    const Json local = local_result();
    Json final_result = local;
    final_result["resolved_attribute_bus"] = Json{{"thickness", 3}};
    final_result["clarification_questions"] = Json::parse(R"([{"id": "Q1", "field": "layers"}])");
    // An empty payload object still counts as a present AI answer; only std::nullopt, as in the
    // next test, makes ai_raw_present false.
    const Json snapshot = context_from_results(local, Json::object(), final_result);

    EXPECT_EQ(snapshot["phase_count"], 10);
    EXPECT_EQ(snapshot["decision_trace"].size(), 10u);
    EXPECT_EQ(snapshot["ai_raw_present"], true);
    EXPECT_EQ(snapshot["selected_bill"], "bill:1");
    EXPECT_EQ(snapshot["parameter_routes"], Json::parse(R"({"thickness":3})"));
    // The entry comes from the "field" of the clarification question, not from its id.
    EXPECT_EQ(snapshot["unresolved_attributes"], Json::parse(R"(["layers"])"));
    EXPECT_EQ(snapshot["status"], "AMBIGUOUS");
    EXPECT_EQ(snapshot["phase_plan"].size(), 3u);
    EXPECT_EQ(snapshot["authority_policy"]["fact_creation"], "DENIED");
    EXPECT_EQ(snapshot["decision_trace"][7]["decision"], "ready_for_review");
    // This stage passes although the snapshot's status is AMBIGUOUS, so the two verdicts have to
    // be read separately.
    EXPECT_EQ(snapshot["decision_trace"][8]["decision"], "PASS");
    // The explanation stage finds the proposals already present.
    EXPECT_EQ(snapshot["decision_trace"][9]["repairs"], Json::array());
    EXPECT_TRUE(snapshot["elapsed_ms"].is_number_float());

    std::vector<std::string> keys;
    for (const auto& [key, value] : snapshot.items()) keys.push_back(key);
    // The snapshot starts with the context fields in their declared order and then adds the
    // derived keys. The vectors are compared by position, so a moved key fails too.
    std::vector<std::string> expected(CONTEXT_FIELDS.begin(), CONTEXT_FIELDS.end());
    for (const char* key : {"status", "process_mentions", "decision_trace", "phase_count", "elapsed_ms",
                            "ai_raw_present", "phase_plan", "authority_policy"}) {
        expected.emplace_back(key);
    }
    EXPECT_EQ(keys, expected);
}

TEST(ConstructionContext, SnapshotOfAResultWithoutProposals) {
    Json local = local_result();
    // Set before final_result is copied, so both results carry the ambiguity.
    local["work_items"][0]["ambiguities"] = Json::array({"thickness"});
    Json final_result = local;
    final_result["proposals"] = Json::array();
    final_result["decision_status"] = "no_reliable_match";
    const Json snapshot = context_from_results(local, std::nullopt, final_result);
    EXPECT_EQ(snapshot["ai_raw_present"], false);
    // With no proposal the single value becomes null, while the list fields stay empty arrays.
    EXPECT_TRUE(snapshot["selected_bill"].is_null());
    EXPECT_EQ(snapshot["quota_plan"], Json::array());
    EXPECT_EQ(snapshot["final_proposal"], Json::array());
    EXPECT_EQ(snapshot["decision_trace"][8]["decision"], "REVIEW_REQUIRED");
    EXPECT_EQ(snapshot["status"], "AMBIGUOUS");

    final_result["hard_conflicts"] = Json::array({"冲突"});
    EXPECT_EQ(context_from_results(local, std::nullopt, final_result)["status"], "CONTRADICTORY");
}

}  // namespace
}  // namespace yh::ai
