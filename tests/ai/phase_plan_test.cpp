/*
 * Checks three pieces that work on plain JSON and strings, without a server or client.
 * build_phase_plan turns a query, a local result and an optional final result into three rows of
 * hashes, RetrievalFeedbackLoop limits query rewrites, and final_audit judges a result against the
 * allowed bill and quota ids. Expected hashes are computed here from the same inputs, so the tests
 * fix which text is hashed.
 */
#include "ai/phase_plan.h"

#include <gtest/gtest.h>

#include "core/digest.h"
#include "core/errors.h"

namespace yh::ai {
namespace {

TEST(PhasePlan, HashesOfEachPhase) {
    const Json local = Json{{"query", "屋面防水"}, {"proposals", Json::array()}};
    const Json plan = build_phase_plan("屋面防水", local);
    ASSERT_EQ(plan.size(), 3u);
    // The query is hashed as JSON text, with its quotation marks, and not as the bare string.
    EXPECT_EQ(plan[0]["input_hash"], core::sha256_hex("\"屋面防水\""));
    EXPECT_EQ(plan[1]["input_hash"], core::json_fingerprint(local));
    // Without a final result the local one is the output of all three phases.
    for (const Json& row : plan) {
        EXPECT_EQ(row["output_hash"], core::json_fingerprint(local));
        EXPECT_EQ(row["fact_creation_allowed"], false);
    }
    EXPECT_EQ(plan[1]["authority"], "RANKING_AND_PLANNING_AUTHORITY");
    // An empty object counts as no final result, so it must not be hashed as one.
    EXPECT_EQ(build_phase_plan("屋面防水", local, Json::object()), plan);

    const Json final_result = Json{{"query", "屋面防水"}, {"final_source", "LOCAL"}};
    // Only the output hash of the last row follows the final result; the rows before it and its
    // own input hash stay tied to the local one.
    const Json with_final = build_phase_plan("屋面防水", local, final_result);
    EXPECT_EQ(with_final[0], plan[0]);
    EXPECT_EQ(with_final[1], plan[1]);
    EXPECT_EQ(with_final[2]["output_hash"], core::json_fingerprint(final_result));
    EXPECT_EQ(with_final[2]["input_hash"], plan[2]["input_hash"]);

    // Values the final result shares with the local one are hashed as its own:
    // a whole number turned real, or a changed key order inside, is new text.
    const Json numbers = Json::parse(R"({"n": 1, "m": {"a": 1, "b": [0.0]}, "z": "same"})");
    // Numbers such as 1 and 1.0, or 0.0 and -0.0, are equal when compared by value though their
    // text differs. A hash taken over from the local result on such a comparison would be wrong.
    for (const char* changed : {R"({"z": "same", "n": 1.0, "m": {"a": 1, "b": [0.0]}})",
                                R"({"n": 1, "m": {"b": [0.0], "a": 1}, "z": "same"})",
                                R"({"n": 1, "m": {"a": 1, "b": [-0.0]}, "z": "same"})"}) {
        const Json other = Json::parse(changed);
        EXPECT_EQ(build_phase_plan("x", numbers, other)[2]["output_hash"], core::json_fingerprint(other)) << changed;
    }
}

TEST(PhasePlan, RewriteLoopIsBounded) {
    RetrievalFeedbackLoop loop("屋面防水", "屋面 防水");
    // A blank rewrite is refused before it is counted, so a bad suggestion does not use up a
    // round.
    EXPECT_THROW(loop.next_query("  "), core::ValueError);
    EXPECT_EQ(loop.round_index, 0);
    EXPECT_EQ(loop.next_query(" 卷材防水 "), "卷材防水");
    EXPECT_FALSE(loop.exhausted());
    // The same query again is accepted and takes the second round, but the list of rewrites keeps
    // it once. The limit therefore depends on the rounds and not on the length of that list.
    EXPECT_EQ(loop.next_query("卷材防水"), "卷材防水");
    EXPECT_TRUE(loop.exhausted());
    EXPECT_EQ(loop.rewrites, std::vector<std::string>{"卷材防水"});
    try {
        loop.next_query("再来");
        FAIL();
    } catch (const core::RuntimeError& error) {
        EXPECT_STREQ(error.what(), "AI_QUERY_REWRITE_LIMIT_REACHED");
    }
}

TEST(PhasePlan, ChainAudit) {
    // In the ready proposal q1 has an unverified relation and q2 a verified one. q9 carries no
    // status, but its proposal still needs clarification, so it is not promoted and causes no
    // error.
    const Json result = Json::parse(R"({"query": "屋面防水", "decision_status": "ready_for_review", "proposals": [
        {"status": "ready_for_review", "bill_record_id": "b1", "source_review_required": true,
         "quota_lines": [{"record_id": "q1", "relation_evidence_status": "unverified"},
                         {"record_id": "q2", "review_status": "VERIFIED", "relation_evidence_status": "VERIFIED"}]},
        {"status": "needs_clarification", "bill_record_id": "b9", "quota_lines": [{"record_id": "q9"}]}]})");
    const Json verdict = final_audit(result, {"b1", "b9"}, {"q1", "q2", "q9"});
    EXPECT_EQ(verdict["decision"], "BLOCK");
    EXPECT_EQ(verdict["errors"], Json::parse(R"(["NON_VERIFIED_QUOTA_PROMOTION:q1"])"));
    EXPECT_EQ(verdict["knowledge_gaps"], Json::parse(R"([{"type":"missing_pdf_evidence","status":"REVIEW_QUEUE"}])"));
    EXPECT_EQ(verdict["can_create_fact"], false);
    EXPECT_EQ(verdict["input_hash"], core::sha256_hex("\"屋面防水\""));

    // The pools now lack b9 and q9. Both are reported although their proposal is not ready, so
    // pool membership is checked whatever the status.
    const Json outside = final_audit(result, {"b1"}, {"q1", "q2"});
    EXPECT_EQ(outside["errors"], Json::parse(R"(["NON_VERIFIED_QUOTA_PROMOTION:q1","BILL_ID_NOT_IN_CANDIDATE_POOL:b9",
                                                  "QUOTA_ID_NOT_IN_CANDIDATE_POOL:q9"])"));

    const Json empty = Json{{"decision_status", "no_reliable_match"}, {"proposals", Json::array()}};
    // With no proposals there is nothing to block and nothing to pass, so the result goes to
    // review. The absent query is hashed as a pair of quotation marks.
    const Json review = final_audit(empty, {}, {});
    EXPECT_EQ(review["decision"], "REVIEW_REQUIRED");
    EXPECT_EQ(review["knowledge_gaps"], Json::array());
    EXPECT_EQ(review["input_hash"], core::sha256_hex("\"\""));

    const Json contradiction = Json::parse(R"({"query": "移植乔木", "decision_status": "ready_for_review",
        "proposals": [{"status": "ready_for_review", "bill_title": "栽植乔木"}]})");
    // The query asks for moving a tree and the title for planting a new one. The proposal has no
    // bill id, and that adds no pool error of its own.
    EXPECT_EQ(final_audit(contradiction, {}, {})["errors"],
              Json::parse(R"(["SEMANTIC_CONFLICT:移植不得解释为新栽植"])"));
    const Json passing = Json::parse(R"({"decision_status": "ready_for_review", "proposals": [
        {"bill_record_id": "b1", "clarification_required": [{"field": "x"}]}]})");
    const Json pass = final_audit(passing, {"b1"}, {});
    EXPECT_EQ(pass["decision"], "PASS");
    // Gaps do not prevent a pass. The first stems from the proposal having no quota lines, the
    // second from its open clarification.
    EXPECT_EQ(pass["knowledge_gaps"], Json::parse(R"([{"type":"missing_relation","status":"REVIEW_QUEUE"},
                                                      {"type":"missing_parameter_rule","status":"REVIEW_QUEUE"}])"));
}

}  // namespace
}  // namespace yh::ai
