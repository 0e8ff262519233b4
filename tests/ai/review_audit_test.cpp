/*
 * Checks how a model's review of a priced work item is merged into the local analysis, and how a
 * later audit accepts, refuses or sends back the merged result. The fixtures build one work item
 * at different strengths of local evidence, from a verified bill and quota pair down to a bill
 * without quota lines. Tests pass a fixture, a decision and a candidate pool to
 * apply_professional_review, which returns a new result and a gate report. That result may go on
 * to apply_final_audit and then record_ai_adoption, which have to run in this order. The rule
 * behind most cases is that the model may endorse, question or improve local lines but not strip
 * them.
 */
#include "ai/review_audit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/json.h"

namespace yh::ai {
namespace {

using Ids = std::vector<std::string>;

// One roof-waterproofing item: a bill, a main quota with a VERIFIED relation
// to it, an extra-layer quota without one, and the local proposal on them.
Json local_result() {
    // The ids tie the arrays together: the proposal's line, the single link and the first quota
    // share quota:25001:1, while quota:25001:2 has a record but no link. A test can therefore
    // select a quota that exists yet has no relation to the bill. The factor 1.5 and the old risk
    // text are there so that tests can see whether they survive a merge.
    return core::parse_json(R"({
        "query": "屋面卷材防水 一层", "quota_edition": "2025", "standard_edition": "2024", "discipline": "building",
        "work_items": [{"id": "W1", "source_span": "屋面卷材防水 一层", "discipline": "building"}],
        "bills": [{"record_id": "bill:2024:1", "code": "010902001", "title": "屋面卷材防水", "unit": "m2",
                   "edition": "2024", "discipline": "building", "reference": "R1"}],
        "quotas": [{"record_id": "quota:25001:1", "code": "9-2-1", "title": "卷材防水 热熔法 一层", "unit": "m2",
                    "edition": "2025", "quota_edition": "2025", "discipline": "building", "reference": "R2"},
                   {"record_id": "quota:25001:2", "code": "9-2-2", "title": "卷材防水 热熔法 每增一层", "unit": "m2",
                    "edition": "2025", "quota_edition": "2025", "discipline": "building", "reference": "R3"}],
        "links": [{"bill_record_id": "bill:2024:1", "quota_record_id": "quota:25001:1", "review_status": "VERIFIED",
                   "title": "卷材防水 热熔法 一层",
                   "relation_evidence_status": "PDF_VERIFIED", "quota_edition": "2025", "standard_edition": "2024",
                   "discipline": "building"}],
        "proposals": [{"work_item_id": "W1", "bill_record_id": "bill:2024:1", "bill_code": "010902001",
                       "bill_title": "屋面卷材防水", "bill_unit": "m2",
                       "quota_lines": [{"record_id": "quota:25001:1", "role": "main", "factor": 1.5,
                                        "review_status": "VERIFIED"}],
                       "status": "ready_for_review", "business_status": "BILL_CONFIRMED_QUOTA_CONFIRMED",
                       "data_basis": "pdf_verified_relation", "unresolved_question_ids": [], "risks": ["旧风险"]}],
        "clarification_questions": [], "decision_status": "ready_for_review"})");
}

// The same item where the local analysis could verify nothing: its line's
// relation is still pending.
Json unverified_local() {
    // Only the proposal is weakened. The entry in links stays VERIFIED, so a model choice of the
    // same pair can still be backed by the catalogue and turn ready, which several tests depend
    // on.
    Json local = local_result();
    Json& proposal = local["proposals"][0];
    proposal["quota_lines"][0]["review_status"] = "PENDING_HUMAN_REVIEW";
    proposal["status"] = "multiple_valid_options";
    proposal["data_basis"] = "structured_catalog";
    return local;
}

// The same item where the local analysis found the bill but no quota line:
// it shows nothing the model could take away, so the model's choices apply
// as they are.
Json bill_only_local() {
    // Starting from unverified_local rather than local_result keeps data_basis at
    // structured_catalog, so the proposal claims no verified relation once its lines are gone. The
    // bill id stays in place, and so does the VERIFIED link.
    Json local = unverified_local();
    Json& proposal = local["proposals"][0];
    proposal["quota_lines"] = Json::array();
    proposal["status"] = "needs_clarification";
    proposal["business_status"] = "BILL_SELECTED_QUOTA_NEEDS_CLARIFICATION";
    return local;
}

// The same item on a catalogue without reviewed relations: the link is
// the catalogue's own, still unreviewed, and the local line is a machine
// candidate waiting for review, ready as the local analysis judged it.
Json machine_local() {
    // The link and the line both have to change. With the link left VERIFIED, selecting this pair
    // would count as a reviewed relation and the machine candidate cases would test something
    // else.
    Json local = local_result();
    local["links"][0]["review_status"] = "PENDING_HUMAN_REVIEW";
    local["links"][0]["relation_evidence_status"] = "UNVERIFIED";
    Json& proposal = local["proposals"][0];
    // The whole line object is replaced, not patched, so the factor 1.5 becomes null and no field
    // of the verified line remains. The relation_id is the word candidate followed by the bill id
    // and the quota id.
    proposal["quota_lines"][0] = core::parse_json(R"({"record_id": "quota:25001:1", "code": "9-2-1",
        "title": "卷材防水 热熔法 一层", "unit": "m2", "role": "main", "factor": null,
        "data_basis": "candidate_relation", "source_status": "machine_candidate", "review_status": "UNREVIEWED",
        "relation_id": "candidate:bill:2024:1:quota:25001:1"})");
    proposal["data_basis"] = "mixed_relation_candidates";
    return local;
}

// The same item priced locally as a ready quota-only machine candidate.
Json protected_local() {
    // An empty bill id is one of the conditions for protection. The source_status is in upper case
    // here and in lower case in machine_local, so the fixtures cover both spellings.
    Json local = local_result();
    Json& proposal = local["proposals"][0];
    proposal["bill_record_id"] = "";
    proposal["business_status"] = "QUOTA_ONLY_NEEDS_REVIEW";
    proposal["quota_lines"][0]["source_status"] = "MACHINE_CANDIDATE";
    return local;
}

// The ids must match those of local_result, because the allowed lists decide which records a
// review may name. The main quota is marked PENDING_HUMAN_REVIEW here although its link is
// VERIFIED; a test expecting VERIFIED on the resulting line thus shows that the status comes from
// the link. These records carry no reference either, so an expected R2 has to come from the local
// result.
Json pool() {
    return core::parse_json(R"({"bills": [{"record_id": "bill:2024:1", "code": "010902001", "title": "屋面卷材防水",
        "unit": "m2", "edition": "2024", "discipline": "building"}],
        "quotas": [{"record_id": "quota:25001:1", "code": "9-2-1", "title": "卷材防水 热熔法 一层", "unit": "m2",
                    "edition": "2025", "discipline": "building", "review_status": "PENDING_HUMAN_REVIEW"},
                   {"record_id": "quota:25001:2", "code": "9-2-2", "title": "卷材防水 热熔法 每增一层",
                    "unit": "m2", "edition": "2025", "discipline": "building"}],
        "allowed_bill_record_ids": ["bill:2024:1"],
        "allowed_quota_record_ids": ["quota:25001:1", "quota:25001:2"]})");
}

// The text is spliced straight into the decisions array. An empty string gives a review without
// decisions, and two objects separated by a comma give two, so the argument must be a valid
// fragment of a JSON array.
Json review(const std::string& decision) {
    return core::parse_json(R"({"schema_version": "round12_professional_review_v2", "global_risks": [],
        "decisions": [)" + decision +
                            "]}");
}

// The bill with its main quota, a VERIFIED pair.
const char* const SELECT_MAIN = R"({"work_item_id": "W1", "action": "SELECT_EXISTING_QUOTA",
    "bill_record_ids": ["bill:2024:1"], "quota_selections": [{"record_id": "quota:25001:1", "role": "main"}],
    "parameter_fact_refs": [], "clarification": null, "reretrieval_request": null, "reasons": []})";

// Starts from a proposal that passes and breaks one condition at a time, so a failure points at a
// single field. The second argument disqualifies the proposal by itself, with the proposal
// unchanged.
TEST(ReviewAudit, ProtectedCandidateNeedsEveryCondition) {
    const Json ready = protected_local()["proposals"][0];
    EXPECT_TRUE(is_ready_quota_only_review_candidate(ready, false));
    EXPECT_FALSE(is_ready_quota_only_review_candidate(ready, true));
    // The last two entries both replace the quota lines: one has a source_status that is no
    // machine candidate, the other holds a bare string where an object is expected. The malformed
    // line must give false rather than an error.
    const std::pair<const char*, Json> breaks[] = {
        {"bill_record_id", "bill:2024:1"},
        {"unresolved_question_ids", Json::array({"Q1"})},
        {"status", "multiple_valid_options"},
        {"business_status", "BILL_CONFIRMED_QUOTA_CONFIRMED"},
        {"quota_lines", Json::array({Json{{"record_id", "quota:25001:1"}, {"source_status", "structured_only"}}})},
        {"quota_lines", Json::array({"quota:25001:1"})},
    };
    for (const auto& [key, value] : breaks) {
        // Each round copies the passing proposal afresh, otherwise the first break would make all
        // later checks succeed for the wrong reason.
        Json changed = ready;
        changed[key] = value;
        EXPECT_FALSE(is_ready_quota_only_review_candidate(changed, false)) << key;
    }
    // The item with an empty id is dropped, and the set makes the input order W2, W1 irrelevant.
    EXPECT_EQ(work_item_ids(core::parse_json(R"({"work_items": [{"id": "W2"}, {"id": ""}, {"id": "W1"}]})")),
              (std::set<std::string>{"W1", "W2"}));
}

// Puts two items through one review: W1 is a protected quota-only candidate and W2 has a bill
// without lines. The model rejects W1 and selects a quota for W2, so the audit's refusal can be
// seen sparing one and emptying the other in the same result.
TEST(ReviewAudit, ProtectedProposalIsOnlyAnnotatedAndSurvivesTheAuditsReject) {
    Json local = protected_local();
    local["work_items"].push_back(Json{{"id", "W2"}, {"source_span", "屋面卷材防水 一层"}});
    Json second = bill_only_local()["proposals"][0];
    // The copied proposal still says W1, and it has to be renamed to be matched with the second
    // decision and the second work item.
    second["work_item_id"] = "W2";
    local["proposals"].push_back(second);
    const Json answer = review(R"({"work_item_id": "W1", "action": "REJECT_ALL", "bill_record_ids": [],
        "quota_selections": [], "parameter_fact_refs": [], "clarification": null, "reretrieval_request": null,
        "reasons": ["不符", ""]},
        {"work_item_id": "W2", "action": "SELECT_EXISTING_QUOTA_SET", "bill_record_ids": ["bill:2024:1"],
         "quota_selections": [{"record_id": "quota:25001:1", "role": "main"}], "parameter_fact_refs": [],
         "clarification": null, "reretrieval_request": null, "reasons": []})");
    const auto [reviewed, gate] = apply_professional_review(local, answer, pool());
    const Json& kept = reviewed["proposals"][0];
    EXPECT_EQ(kept["quota_lines"], local["proposals"][0]["quota_lines"]);
    EXPECT_EQ(kept["status"], "ready_for_review");
    // The new risk is appended after the old one. The blank entry in the model's reasons is
    // dropped, which leaves a single text in ai_reasons below.
    EXPECT_EQ(kept["risks"], core::parse_json(R"(["旧风险","AI未采纳，现保留本地定额候选供人工判断。"])"));
    EXPECT_EQ(kept["ai_review_disposition"], core::parse_json(R"({"action":"REJECT_ALL","applied":false,
                  "reason":"LOCAL_REVIEW_CANDIDATE_PROTECTED","ai_reasons":["不符"],
                  "why":"本地的跨专业定额候选保持不变，AI 的意见只作记录"})"));
    EXPECT_EQ(kept["confirmed"], false);
    // The gate reports the model's action next to what the proposal really holds: the action is
    // REJECT_ALL, yet the quota list names quota:25001:1, because that line was kept.
    EXPECT_EQ(gate["decision_changes"][0],
              core::parse_json(R"({"work_item_id":"W1","action":"REJECT_ALL","bill_record_ids":[],
                  "quota_record_ids":["quota:25001:1"]})"));

    // No local result is passed as third argument, so there is nothing to restore for W2 and the
    // refusal clears its bill and lines. TheAuditsRefusalBringsBackTheLocalProposal covers the
    // call with the local result.
    const auto [audited, final_gate] = apply_final_audit(reviewed, core::parse_json(R"({"decision": "REJECT"})"));
    EXPECT_EQ(audited["proposals"][0]["quota_lines"], kept["quota_lines"]);
    // For a protected proposal the audit's remark goes to risks. Items whose local lines were kept
    // for other reasons get the same sentence in ai_review_notes instead.
    EXPECT_EQ(audited["proposals"][0]["risks"].back(), "AI最终复核未采纳，仍保留本地定额候选供人工判断。");
    const Json& emptied = audited["proposals"][1];
    EXPECT_EQ(emptied["bill_record_id"], "");
    EXPECT_EQ(emptied["quota_lines"], Json::array());
    EXPECT_EQ(emptied["status"], "no_reliable_match");
    // The refusal rewrites status but leaves business_status as the review had set it, so the two
    // fields can differ in strength afterwards.
    EXPECT_EQ(emptied["business_status"], reviewed["proposals"][1]["business_status"]);
    EXPECT_EQ(final_gate["final_audit_decision"], "REJECT");
    EXPECT_EQ(audited["final_audit"]["decision"], "REJECT");
    EXPECT_EQ(audited["decision_status"], "multiple_valid_options");
}

// The same kind of request has two outcomes. If the local proposal already shows lines, the
// question is noted on the proposal and does not block it; if it has none, the question becomes an
// open one that the item waits for.
TEST(ReviewAudit, ClarificationRequests) {
    const char* curing = R"({"work_item_id": "W1", "action": "REQUEST_CLARIFICATION", "bill_record_ids": [],
        "quota_selections": [], "parameter_fact_refs": [], "reretrieval_request": null, "reasons": [],
        "clarification": {"missing_fact": "curing_method", "question": " 如何养护？ ", "impact": "影响养护定额"}})";
    // The question text carries a space on both sides, and the expected values below have it
    // trimmed.
    const auto [optional, optional_gate] = apply_professional_review(unverified_local(), review(curing), pool());
    // The expectation is built from the untouched fixture plus the added fields and compared as a
    // whole, so a field that changed or appeared unexpectedly fails too. The status stays
    // multiple_valid_options, since an optional question does not move the item to waiting.
    Json expected = unverified_local()["proposals"][0];
    expected["confirmed"] = false;
    expected["ai_optional_clarifications"] =
        core::parse_json(R"([{"field":"curing_method","question":"如何养护？","reason":"影响养护定额"}])");
    expected["risks"] = core::parse_json(R"(["旧风险","如何养护？"])");
    expected["ai_review_notes"] = core::parse_json(R"(["AI 建议补充：如何养护？"])");
    expected["ai_review_disposition"] = core::parse_json(R"({"action":"REQUEST_CLARIFICATION","applied":false,
            "reason":"LOCAL_RESULT_KEPT","ai_reasons":[]})");
    expected["local_lines_kept"] = true;
    EXPECT_EQ(optional["proposals"][0], expected);
    EXPECT_EQ(optional["clarification_questions"], Json::array());
    EXPECT_EQ(optional_gate["hard_gate"], "PASS");

    struct Case {
        const char* extra;
        bool bill_kept;
    };
    // The extra text is spliced in before the closing brace, hence its leading comma. Without it
    // the local bill survives the question. If the model says the bill information is
    // insufficient, or that it can support nothing beyond REJECT_ALL, the bill is dropped and the
    // business status falls to NO_RELIABLE_BILL.
    for (const Case& c : {Case{"", true}, Case{R"(, "bill_information_sufficient": false)", false},
                          Case{R"(, "maximum_supported_answer": "REJECT_ALL")", false}}) {
        const std::string thickness =
            std::string(R"({"work_item_id": "W1", "action": "REQUEST_CLARIFICATION", "bill_record_ids": [],
            "quota_selections": [], "parameter_fact_refs": [], "reretrieval_request": null, "reasons": [],
            "clarification": {"missing_fact": "thickness", "question": "卷材厚度是多少？", "impact": "换定额"})") +
            c.extra + "}";
        const auto [asked, gate] = apply_professional_review(bill_only_local(), review(thickness), pool());
        const Json& proposal = asked["proposals"][0];
        EXPECT_EQ(proposal["quota_lines"], Json::array()) << c.extra;
        EXPECT_EQ(proposal["status"], "needs_clarification");
        // The question id is built from the work item and the missing fact, W1 and thickness
        // giving R12-W1-thickness. The proposal refers to the question by this id, so it must
        // equal the id in the list of questions checked below.
        EXPECT_EQ(proposal["unresolved_question_ids"], Json::array({"R12-W1-thickness"}));
        EXPECT_EQ(proposal["bill_record_id"], c.bill_kept ? "bill:2024:1" : "") << c.extra;
        EXPECT_EQ(proposal["business_status"],
                  c.bill_kept ? "BILL_SELECTED_QUOTA_NEEDS_CLARIFICATION" : "NO_RELIABLE_BILL");
        // ASSERT ends the test here if the list is empty, before the next line reads its first
        // element.
        ASSERT_EQ(asked["clarification_questions"].size(), 1u);
        const Json& question = asked["clarification_questions"][0];
        EXPECT_EQ(question["id"], "R12-W1-thickness");
        EXPECT_EQ(question["reason"], "换定额");
        EXPECT_EQ(question["possible_outcomes"].size(), 2u);
        EXPECT_EQ(asked["decision_status"], "needs_clarification");
        EXPECT_EQ(gate["hard_gate"], "PASS") << gate.dump();
    }
}

// Sends six different decisions against a verified local line and expects the same line, status
// and empty question list after each. Only the note differs, telling the reader what the model
// wanted instead.
TEST(ReviewAudit, VerifiedLocalLinesAndTheirQuestionsStay) {
    const char* kept_other = "AI 建议了其他清单或定额，未替换本地已核实的套项，供人工判断。";
    struct Case {
        const char* decision;
        const char* note;  // empty: the model endorsed the local lines
    };
    const Case cases[] = {
        {R"({"work_item_id": "W1", "action": "REQUEST_CLARIFICATION", "bill_record_ids": [], "quota_selections": [],
            "parameter_fact_refs": [], "reretrieval_request": null, "reasons": [],
            "clarification": {"missing_fact": "thickness", "question": "卷材厚度是多少？", "impact": "换定额"}})",
         "AI 建议补充：卷材厚度是多少？"},
        {R"({"work_item_id": "W1", "action": "REJECT_ALL", "bill_record_ids": [], "quota_selections": [],
            "parameter_fact_refs": [], "clarification": null, "reretrieval_request": null, "reasons": ["不像"]})",
         "AI 未认可本地已核实的套项，仍保留本地结果供人工判断。"},
        // Another line in place of the verified one.
        {R"({"work_item_id": "W1", "action": "SELECT_EXISTING_QUOTA_SET", "bill_record_ids": ["bill:2024:1"],
            "quota_selections": [{"record_id": "quota:25001:2", "role": "main"}], "parameter_fact_refs": [],
            "clarification": null, "reretrieval_request": null, "reasons": []})",
         kept_other},
        // The verified line beside one whose relation is pending: not ready, so not taken.
        {R"({"work_item_id": "W1", "action": "SELECT_EXISTING_QUOTA_SET", "bill_record_ids": ["bill:2024:1"],
            "quota_selections": [{"record_id": "quota:25001:1", "role": "main"},
                                 {"record_id": "quota:25001:2", "role": "adjustment"}],
            "parameter_fact_refs": [], "clarification": null, "reretrieval_request": null, "reasons": []})",
         kept_other},
        // The bill alone would leave the lines waiting for an answer nobody asked for.
        {R"({"work_item_id": "W1", "action": "SELECT_EXISTING_BILL", "bill_record_ids": ["bill:2024:1"],
            "quota_selections": [], "parameter_fact_refs": [], "clarification": null, "reretrieval_request": null,
            "reasons": []})",
         "AI 没有形成比本地结果更完整的套项，仍保留本地结果。"},
        {SELECT_MAIN, ""},
    };
    // The checks in the loop must hold for every decision, so a new case needs just its text and
    // its note. An empty note stands for an endorsement, where no ai_review_notes are expected.
    for (const Case& c : cases) {
        const auto [reviewed, gate] = apply_professional_review(local_result(), review(c.decision), pool());
        const Json& proposal = reviewed["proposals"][0];
        EXPECT_EQ(proposal["bill_record_id"], "bill:2024:1") << c.decision;
        ASSERT_EQ(proposal["quota_lines"].size(), 1u) << c.decision;
        EXPECT_EQ(proposal["quota_lines"][0]["record_id"], "quota:25001:1");
        EXPECT_EQ(proposal["status"], "ready_for_review") << c.decision;
        EXPECT_EQ(proposal["unresolved_question_ids"], Json::array());
        // The review records which lines were verified locally. The audit calls below get no local
        // result, so what protects the line there has to travel inside the reviewed result.
        EXPECT_EQ(proposal["local_verified_line_ids"], Json::array({"quota:25001:1"}));
        EXPECT_EQ(reviewed["clarification_questions"], Json::array()) << c.decision;
        EXPECT_EQ(core::get_list(proposal, "ai_review_notes"),
                  std::string(c.note).empty() ? Json::array() : Json::array({c.note}))
            << c.decision;
        EXPECT_EQ(gate["hard_gate"], "PASS") << gate.dump();

        // The audit may refuse, and says so, but does not empty the line.
        const auto [refused, refused_gate] = apply_final_audit(reviewed, core::parse_json(R"({"decision": "REJECT"})"));
        const Json& after = refused["proposals"][0];
        EXPECT_EQ(after["quota_lines"], proposal["quota_lines"]);
        EXPECT_EQ(after["status"], "ready_for_review");
        EXPECT_EQ(after["ai_review_notes"].back(), "AI最终复核未采纳，仍保留本地定额候选供人工判断。");
        EXPECT_EQ(refused_gate["hard_gate"], "PASS");
        Json asked = reviewed;
        // Gives the audit a question of this very item to send it back to. For a line that was not
        // verified locally this would change the status to needs_clarification, as
        // EmptyReviewAndAuditDecisions shows; here the status stays ready.
        asked["clarification_questions"] = core::parse_json(R"([{"id": "Q9", "work_item_id": "W1"}])");
        const Json sent_back =
            apply_final_audit(asked, core::parse_json(R"({"decision": "NEEDS_CLARIFICATION"})")).first;
        EXPECT_EQ(sent_back["proposals"][0]["status"], "ready_for_review");
        EXPECT_EQ(sent_back["proposals"][0]["quota_lines"], proposal["quota_lines"]);
    }

    // A verified line that still waits for its answer keeps waiting.
    Json waiting = local_result();
    // The question, the status and the unresolved id have to be set together, because the proposal
    // points to the question by Q1. The line itself stays VERIFIED, so only the open question
    // holds the item back.
    waiting["clarification_questions"] =
        core::parse_json(R"([{"id": "Q1", "work_item_id": "W1", "field": "layers", "question": "几层？"}])");
    waiting["proposals"][0]["status"] = "needs_clarification";
    waiting["proposals"][0]["unresolved_question_ids"] = Json::array({"Q1"});
    // The model endorses the exact local pair, which is the strongest support it can give, and the
    // item still waits. An answer to the question is something a selection cannot supply.
    const Json still = apply_professional_review(waiting, review(SELECT_MAIN), pool()).first;
    EXPECT_EQ(still["proposals"][0]["status"], "needs_clarification");
    EXPECT_EQ(still["proposals"][0]["unresolved_question_ids"], Json::array({"Q1"}));
    EXPECT_EQ(still["proposals"][0]["quota_lines"][0]["record_id"], "quota:25001:1");
    EXPECT_EQ(still["clarification_questions"], waiting["clarification_questions"]);
}

// Uses the fixture without lines, so the model's selection is applied instead of being set aside
// for local lines. What remains to be seen is whether the open question survives that.
TEST(ReviewAudit, ASelectionNeverClearsAnOpenQuestion) {
    Json waiting = bill_only_local();
    waiting["clarification_questions"] =
        core::parse_json(R"([{"id": "Q1", "work_item_id": "W1", "field": "layers", "question": "几层？"}])");
    waiting["proposals"][0]["status"] = "needs_clarification";
    waiting["proposals"][0]["unresolved_question_ids"] = Json::array({"Q1"});
    // The pair is VERIFIED, so without the question the selection would be ready.
    const auto [reviewed, gate] = apply_professional_review(waiting, review(SELECT_MAIN), pool());
    const Json& proposal = reviewed["proposals"][0];
    EXPECT_EQ(proposal["status"], "needs_clarification");
    // The selection does have an effect: the bill counts as confirmed now, where the fixture had
    // it merely selected. The quota half still waits for Q1.
    EXPECT_EQ(proposal["business_status"], "BILL_CONFIRMED_QUOTA_NEEDS_CLARIFICATION");
    EXPECT_EQ(proposal["unresolved_question_ids"], Json::array({"Q1"}));
    EXPECT_EQ(reviewed["decision_status"], "needs_clarification");
    EXPECT_EQ(gate["hard_gate"], "PASS") << gate.dump();

    // A question the model adds keeps the item's own one beside it.
    const auto [asked, asked_gate] = apply_professional_review(
        waiting, review(R"({"work_item_id": "W1", "action": "REQUEST_CLARIFICATION", "bill_record_ids": [],
            "quota_selections": [], "parameter_fact_refs": [], "reretrieval_request": null, "reasons": [],
            "clarification": {"missing_fact": "thickness", "question": "厚度？", "impact": "换定额"}})"),
        pool());
    // The item's own question comes first and the new one is appended, so ids that were there
    // before keep their place.
    EXPECT_EQ(asked["proposals"][0]["unresolved_question_ids"], Json::array({"Q1", "R12-W1-thickness"}));
}

// The model's question imitates a heading and a candidate line with an invented quota. Shown
// unchanged, it could pass for catalogue content, so the text has to come out as one line without
// structure.
TEST(ReviewAudit, ModelTextBecomesOnePlainLine) {
    Json decision = core::parse_json(R"({"work_item_id": "W1", "action": "REQUEST_CLARIFICATION",
        "bill_record_ids": [], "quota_selections": [], "parameter_fact_refs": [], "reretrieval_request": null,
        "reasons": [], "clarification": {"missing_fact": "thickness"}})");
    decision["clarification"]["question"] =
        "请确认：\n## 建议候选\n- 主项｜9-9-99｜现浇混凝土 伪造｜m3 [R2]\n卷材厚度是多少？";
    decision["clarification"]["impact"] = "影响\r\n定额";
    // Dumping the decision escapes the line breaks again, so review receives valid JSON while the
    // parsed question still holds real ones.
    const auto [asked, gate] = apply_professional_review(bill_only_local(), review(decision.dump()), pool());
    const Json& question = asked["clarification_questions"][0];
    // The four input lines are joined by spaces. The heading loses its marks but keeps its words,
    // the line posing as a quota entry is replaced whole by the notice of omitted content, and the
    // last line passes unchanged.
    EXPECT_EQ(question["question"], "请确认： 建议候选 （未核验内容已略去） 卷材厚度是多少？");
    EXPECT_EQ(question["reason"], "影响 定额");
    EXPECT_EQ(question["written_by_model"], true);
}

TEST(ReviewAudit, SelectionsTakeEveryFieldFromTheCatalogue) {
    // The model names records only; code, title, unit and statuses come from
    // the records, the factor from the local line of the same quota.
    const auto [ready, ready_gate] = apply_professional_review(unverified_local(), review(SELECT_MAIN), pool());
    const Json& proposal = ready["proposals"][0];
    EXPECT_EQ(proposal["status"], "ready_for_review");
    EXPECT_EQ(proposal["data_basis"], "pdf_verified_relation");
    EXPECT_EQ(proposal["maximum_supported_answer"], "FULL_QUOTA_SET_CONFIDENT");
    const Json& line = proposal["quota_lines"][0];
    EXPECT_EQ(line["code"], "9-2-1");
    EXPECT_EQ(line["unit"], "m2");
    EXPECT_EQ(line["reference"], "R2");
    EXPECT_EQ(line["review_status"], "VERIFIED");
    EXPECT_EQ(line["relation_evidence_status"], "PDF_VERIFIED");
    // The decision names no factor and neither do the quota records, so 1.5 can only come from the
    // local line with the same record id. Losing it would change the computed quantity without
    // notice.
    EXPECT_EQ(line["factor"], 1.5);
    EXPECT_EQ(ready_gate["hard_gate"], "PASS") << ready_gate.dump();
    EXPECT_EQ(ready["final_source"], "AI_GUARDED");
    EXPECT_EQ(ready["runtime_mode"], "AI_THROUGHOUT");
    EXPECT_EQ(ready["ai_candidate_pool"], pool());
    EXPECT_EQ(ready["review_contract_v2"]["bill_evidence_axes"].size(), 11u);
    EXPECT_EQ(ready["information_sufficiency"]["W1"]["FULLSET_IDENTIFIABLE"], true);
    EXPECT_EQ(ready["round12_gate"], ready_gate);

    // A second line without a VERIFIED relation leaves the set unresolved,
    // unless the review only vouches for bill and main quota.
    const std::string two_lines = R"("quota_selections": [{"record_id": "quota:25001:1", "role": "main"},
        {"record_id": "quota:25001:2", "role": "adjustment"}], "parameter_fact_refs": [], "clarification": null,
        "reretrieval_request": null, "reasons": [])";
    const auto [open, open_gate] = apply_professional_review(
        bill_only_local(),
        review(R"({"work_item_id": "W1", "action": "SELECT_EXISTING_QUOTA_SET", "bill_record_ids": ["bill:2024:1"],
               )" +
               two_lines + "}"),
        pool());
    // The first line has a VERIFIED link and the second has none, and one such line is enough to
    // keep the full set from being ready. The bill still counts as confirmed.
    EXPECT_EQ(open["proposals"][0]["status"], "no_reliable_match");
    EXPECT_EQ(open["proposals"][0]["business_status"], "BILL_CONFIRMED_QUOTA_UNRESOLVED");
    EXPECT_EQ(open["proposals"][0]["quota_lines"][1]["review_status"], "PENDING_HUMAN_REVIEW");
    // A line without a link gets the weakest statuses by default instead of inheriting those of
    // its neighbour.
    EXPECT_EQ(open["proposals"][0]["quota_lines"][1]["relation_evidence_status"], "UNVERIFIED");

    const auto [main_only, main_gate] = apply_professional_review(
        bill_only_local(),
        review(R"({"work_item_id": "W1", "action": "SELECT_EXISTING_QUOTA_SET", "bill_record_ids": ["bill:2024:1"],
            "maximum_supported_answer": "BILL_AND_MAIN_QUOTA_CONFIDENT", )" +
               two_lines + "}"),
        pool());
    EXPECT_EQ(main_only["proposals"][0]["business_status"], "MAIN_SELECTED_ADJUSTMENT_NEEDS_CLARIFICATION");
    // Here the id ends in adjustment while the field is layering_plan, so code must not derive one
    // from the other. The claim is limited to bill and main quota, which turns the unproven second
    // line into a question instead of a failed match.
    EXPECT_EQ(main_only["proposals"][0]["unresolved_question_ids"], Json::array({"R12-W1-adjustment"}));
    EXPECT_EQ(main_only["clarification_questions"][0]["field"], "layering_plan");

    // A bill alone would leave the lines the local analysis shows waiting:
    // they stay as they were, and the card says the model formed nothing
    // fuller.
    const auto [bill_only, bill_gate] = apply_professional_review(
        unverified_local(),
        review(R"({"work_item_id": "W1", "action": "SELECT_EXISTING_BILL", "bill_record_ids": ["bill:2024:1"],
            "quota_selections": [], "parameter_fact_refs": [], "clarification": null, "reretrieval_request": null,
            "reasons": []})"),
        pool());
    const Json& kept = bill_only["proposals"][0];
    EXPECT_EQ(kept["quota_lines"], unverified_local()["proposals"][0]["quota_lines"]);
    EXPECT_EQ(kept["status"], "multiple_valid_options");
    EXPECT_EQ(kept["ai_review_notes"], Json::array({"AI 没有形成比本地结果更完整的套项，仍保留本地结果。"}));
    EXPECT_EQ(kept["ai_review_disposition"]["applied"], false);
    EXPECT_EQ(bill_only["clarification_questions"], Json::array());
}

// Names a bill and a quota that are in neither the pool nor the local result. The review puts them
// into the proposal, and the gate is what has to report them and mark the result as a local
// fallback.
TEST(ReviewAudit, ARecordTheResultLacksBlocksTheGate) {
    // Unchecked on purpose: the gate's validator is the last line of defence.
    const auto [blocked, gate] = apply_professional_review(
        bill_only_local(),
        review(R"({"work_item_id": "W1", "action": "SELECT_EXISTING_QUOTA", "bill_record_ids": ["bill:2024:999"],
            "quota_selections": [{"record_id": "quota:99999:1", "role": "main"}], "parameter_fact_refs": [],
            "clarification": null, "reretrieval_request": null, "reasons": []})"),
        pool());
    EXPECT_EQ(gate["hard_gate"], "BLOCK");
    EXPECT_EQ(gate["validator_valid"], false);
    const Ids errors = core::get_text_list(gate, "validator_errors");
    // Searching the list instead of comparing it whole leaves room for further errors caused by
    // the same unknown records.
    EXPECT_NE(std::find(errors.begin(), errors.end(), "W1 的清单记录不在本轮白名单：bill:2024:999"), errors.end());
    EXPECT_NE(std::find(errors.begin(), errors.end(), "W1 的定额记录不在本轮白名单：quota:99999:1"), errors.end());
    EXPECT_EQ(blocked["final_source"], "LOCAL_FALLBACK");
    EXPECT_EQ(blocked["runtime_mode"], "LOCAL_SAFE_FALLBACK");
    EXPECT_EQ(blocked["decision_source"], "LOCAL");
    // Nothing of the unknown records was invented.
    EXPECT_EQ(blocked["proposals"][0]["bill_code"], "");
    // The line holds the id and role given by the model plus the two default statuses. No code,
    // title or unit appears, since there is no record to take them from.
    EXPECT_EQ(blocked["proposals"][0]["quota_lines"][0], core::parse_json(R"({"record_id":"quota:99999:1","role":"main",
                  "review_status":"PENDING_HUMAN_REVIEW","relation_evidence_status":"UNVERIFIED"})"));
}

TEST(ReviewAudit, EmptyReviewAndAuditDecisions) {
    // No work items, proposals or links exist at all, so every lookup has to cope with missing
    // keys. The incoming decision_status is recomputed rather than passed through, which is why it
    // changes.
    const Json empty = core::parse_json(R"({"decision_status": "no_reliable_match"})");
    const auto [reviewed, gate] = apply_professional_review(empty, review(""), Json::object());
    EXPECT_EQ(reviewed["decision_status"], "multiple_valid_options");
    EXPECT_EQ(gate["hard_gate"], "PASS");
    EXPECT_EQ(gate["semantic_guard"], Json::object());
    // The empty guard is reported in the gate but not copied into the result, so a reader of the
    // result has to allow for the key being absent.
    EXPECT_FALSE(reviewed.contains("semantic_guard"));
    // An audit answer without a decision counts as REJECT, so an incomplete reply cannot approve
    // anything.
    const auto [audited, audit_gate] = apply_final_audit(reviewed, Json::object());
    EXPECT_EQ(audit_gate["final_audit_decision"], "REJECT");
    EXPECT_EQ(audited["decision_status"], "multiple_valid_options");

    // A request for clarification in the audit sends every proposal back to
    // the questions of its work item, or to no reliable match without any.
    const auto [ready, ready_gate] = apply_professional_review(unverified_local(), review(SELECT_MAIN), pool());
    const Json needs = core::parse_json(R"({"decision": "NEEDS_CLARIFICATION"})");
    // The result has no questions to return to. Marking the item as waiting would leave it waiting
    // for nothing, so it ends as having no reliable match.
    EXPECT_EQ(apply_final_audit(ready, needs).first["proposals"][0]["status"], "no_reliable_match");
    Json asked = ready;
    // Q2 belongs to W9 and must not show up on W1's proposal, which is why just Q1 is expected
    // below.
    asked["clarification_questions"] = core::parse_json(R"([{"id": "Q1", "work_item_id": "W1", "field": "thickness"},
        {"id": "Q2", "work_item_id": "W9"}])");
    const auto [sent_back, sent_gate] = apply_final_audit(asked, needs);
    EXPECT_EQ(sent_back["proposals"][0]["status"], "needs_clarification");
    EXPECT_EQ(sent_back["proposals"][0]["unresolved_question_ids"], Json::array({"Q1"}));
    EXPECT_EQ(sent_back["decision_status"], "needs_clarification");
    const auto [accepted, accepted_gate] = apply_final_audit(ready, core::parse_json(R"({"decision": "ACCEPT"})"));
    // Acceptance leaves the proposals exactly as the review made them.
    EXPECT_EQ(accepted["proposals"], ready["proposals"]);
    EXPECT_EQ(accepted_gate["hard_gate"], "PASS");
}

// The model may endorse what the local analysis shows on a catalogue
// without reviewed relations: the line keeps its provenance, so the gate
// passes and the line still waits for review. Anything else it chooses
// there cannot be ready, and the local proposal stays.
TEST(ReviewAudit, AMachineCandidateLineCanBeEndorsedAndNeverReplacedByLess) {
    const Json local = machine_local();
    const Json& before = local["proposals"][0];
    const auto [endorsed, gate] = apply_professional_review(local, review(SELECT_MAIN), pool());
    EXPECT_EQ(gate["hard_gate"], "PASS") << gate.dump();
    const Json& proposal = endorsed["proposals"][0];
    EXPECT_EQ(proposal["bill_record_id"], before["bill_record_id"]);
    // The line is equal in full, including its null factor and UNREVIEWED status: an endorsement
    // does not upgrade the evidence. Rebuilding the line from the catalogue would drop the
    // source_status and relation_id that mark it as a candidate.
    EXPECT_EQ(proposal["quota_lines"], before["quota_lines"]);
    EXPECT_EQ(proposal["status"], "ready_for_review");
    EXPECT_EQ(proposal["quota_lines"][0]["source_status"], "machine_candidate");
    EXPECT_EQ(proposal["ai_review_disposition"]["applied"], true);
    EXPECT_EQ(proposal["ai_review_disposition"]["reason"], "LOCAL_RESULT_ENDORSED");
    // Passing the gate does not hide the weak relation. It is reported as a warning, whereas an
    // unknown record is an error that blocks.
    const Ids warnings = core::get_text_list(gate, "validator_warnings");
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "W1 的定额关系为机器候选，待人工核验：quota:25001:1"),
              warnings.end());

    struct Case {
        const char* decision;
        const char* note;
    };
    // Each decision here falls short of an endorsement or of a verified replacement. The notes for
    // rejection and for another choice are worded differently from those of the verified fixture,
    // because the local line cannot be called verified here.
    const Case cases[] = {
        {R"({"work_item_id": "W1", "action": "REJECT_ALL", "bill_record_ids": [], "quota_selections": [],
            "parameter_fact_refs": [], "clarification": null, "reretrieval_request": null, "reasons": []})",
         "AI 未认可本地套项，仍保留本地结果供人工判断。"},
        {R"({"work_item_id": "W1", "action": "SELECT_EXISTING_QUOTA_SET", "bill_record_ids": ["bill:2024:1"],
            "quota_selections": [{"record_id": "quota:25001:2", "role": "main"}], "parameter_fact_refs": [],
            "clarification": null, "reretrieval_request": null, "reasons": []})",
         "AI 另选的清单或定额在资料库中没有经过复核的对应关系，未替换本地结果，供人工判断。"},
        {R"({"work_item_id": "W1", "action": "REQUEST_CLARIFICATION", "bill_record_ids": [], "quota_selections": [],
            "parameter_fact_refs": [], "reretrieval_request": null, "reasons": [],
            "clarification": {"missing_fact": "thickness", "question": "卷材厚度是多少？", "impact": "换定额"}})",
         "AI 建议补充：卷材厚度是多少？"},
        // At the strength of the bill and main quota only: the lines are not endorsed.
        {R"({"work_item_id": "W1", "action": "SELECT_EXISTING_QUOTA", "bill_record_ids": ["bill:2024:1"],
            "quota_selections": [{"record_id": "quota:25001:1", "role": "main"}], "parameter_fact_refs": [],
            "clarification": null, "reretrieval_request": null, "reasons": [],
            "maximum_supported_answer": "BILL_AND_MAIN_QUOTA_CONFIDENT"})",
         "AI 没有形成比本地结果更完整的套项，仍保留本地结果。"},
    };
    for (const Case& c : cases) {
        const auto [reviewed, kept_gate] = apply_professional_review(local, review(c.decision), pool());
        const Json& kept = reviewed["proposals"][0];
        EXPECT_EQ(kept["quota_lines"], before["quota_lines"]) << c.decision;
        EXPECT_EQ(kept["status"], "ready_for_review") << c.decision;
        EXPECT_EQ(kept["ai_review_notes"], Json::array({c.note})) << c.decision;
        EXPECT_EQ(kept["ai_review_disposition"]["applied"], false);
        EXPECT_EQ(reviewed["clarification_questions"], Json::array()) << c.decision;
        EXPECT_EQ(kept_gate["hard_gate"], "PASS");
        // Nor does the audit's refusal take them away.
        const Json refused = apply_final_audit(reviewed, core::parse_json(R"({"decision": "REJECT"})"), local).first;
        EXPECT_EQ(refused["proposals"][0]["quota_lines"], before["quota_lines"]);
    }

    // Where the model's choice applies, the line of the same relation keeps
    // its provenance beside the lines it adds.
    Json unmatched = machine_local();
    // This status is what lets the model's choice apply. With the fixture's ready_for_review the
    // same selection would be set aside and the local line kept alone.
    unmatched["proposals"][0]["status"] = "no_reliable_match";
    const auto [chosen, chosen_gate] = apply_professional_review(
        unmatched,
        review(R"({"work_item_id": "W1", "action": "SELECT_EXISTING_QUOTA_SET", "bill_record_ids": ["bill:2024:1"],
            "quota_selections": [{"record_id": "quota:25001:1", "role": "main"},
                                 {"record_id": "quota:25001:2", "role": "adjustment"}],
            "parameter_fact_refs": [], "clarification": null, "reretrieval_request": null, "reasons": []})"),
        pool());
    const Json& lines = chosen["proposals"][0]["quota_lines"];
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["source_status"], "machine_candidate");
    EXPECT_EQ(lines[0]["relation_id"], "candidate:bill:2024:1:quota:25001:1");
    // The rebuilt line takes PENDING_HUMAN_REVIEW from the link, replacing the UNREVIEWED of the
    // local line, while source_status and relation_id are carried over from that line.
    EXPECT_EQ(lines[0]["review_status"], "PENDING_HUMAN_REVIEW");
    EXPECT_FALSE(lines[1].contains("source_status"));
    const Ids errors = core::get_text_list(chosen_gate, "validator_errors");
    // Errors about the second quota are allowed, since it has no relation to the bill. An error
    // about the first would mean its candidate provenance was lost on the way.
    for (const std::string& error : errors) EXPECT_EQ(error.find("quota:25001:1"), std::string::npos) << error;
}

// A verified choice may replace a machine candidate; the audit's refusal
// then brings back what the local analysis showed, never an empty item.
TEST(ReviewAudit, TheAuditsRefusalBringsBackTheLocalProposal) {
    const Json local = unverified_local();
    const auto [reviewed, gate] = apply_professional_review(
        local,
        review(R"({"work_item_id": "W1", "action": "SELECT_EXISTING_QUOTA_SET", "bill_record_ids": ["bill:2024:1"],
            "quota_selections": [{"record_id": "quota:25001:1", "role": "main"}], "parameter_fact_refs": [],
            "clarification": null, "reretrieval_request": null, "reasons": []})"),
        pool());
    // Confirms that the model's choice really replaced the pending line. If it had not, the checks
    // for restoration below would pass without anything having been restored.
    ASSERT_EQ(reviewed["proposals"][0]["status"], "ready_for_review");
    const auto [refused, refused_gate] =
        apply_final_audit(reviewed, core::parse_json(R"({"decision": "REJECT"})"), local);
    const Json& back = refused["proposals"][0];
    EXPECT_EQ(back["quota_lines"], local["proposals"][0]["quota_lines"]);
    EXPECT_EQ(back["status"], local["proposals"][0]["status"]);
    EXPECT_EQ(back["ai_review_notes"], Json::array({"AI最终复核未采纳，仍保留本地定额候选供人工判断。"}));
    EXPECT_EQ(back["ai_review_disposition"]["reason"], "FINAL_AUDIT_REJECTED");
    EXPECT_EQ(refused_gate["hard_gate"], "PASS");
}

// How much of the model's choice a result holds, and the sources that follow.
TEST(ReviewAudit, AdoptionStatesAndSources) {
    const char* other = R"({"work_item_id": "W1", "action": "SELECT_EXISTING_QUOTA_SET",
        "bill_record_ids": ["bill:2024:1"], "quota_selections": [{"record_id": "quota:25001:2", "role": "main"}],
        "parameter_fact_refs": [], "clarification": null, "reretrieval_request": null, "reasons": []})";
    const char* thickness = R"({"work_item_id": "W1", "action": "REQUEST_CLARIFICATION", "bill_record_ids": [],
        "quota_selections": [], "parameter_fact_refs": [], "reretrieval_request": null, "reasons": [],
        "clarification": {"missing_fact": "thickness", "question": "厚度？", "impact": "换定额"}})";
    struct Case {
        Json local;
        const char* decision;
        const char* audit;  // "": no audit ran
        const char* state;
        const char* reason;
        const char* final_source;
    };
    // The source depends on what the result holds, not on the audit's verdict: accepting a result
    // whose local line was kept still gives LOCAL. A question leaves it LOCAL when local lines
    // stay beside it, as with machine_local and thickness, and gives AI_GUARDED when there were no
    // lines and the question itself shapes the item.
    const Case cases[] = {
        {machine_local(), SELECT_MAIN, "ACCEPT", "adopted_audited", "", "AI_GUARDED"},
        {machine_local(), SELECT_MAIN, "", "adopted_unaudited", "", "AI_GUARDED"},
        {machine_local(), SELECT_MAIN, "REJECT", "not_adopted", "AI 最终复核未认可所选套项", "LOCAL"},
        {machine_local(), SELECT_MAIN, "NEEDS_CLARIFICATION", "asked", "", "AI_GUARDED"},
        {machine_local(), other, "ACCEPT", "not_adopted", "资料库中没有经过复核的清单定额关系支持 AI 的另选", "LOCAL"},
        {local_result(), other, "ACCEPT", "not_adopted", "AI 建议的套项与本地已核实的套项不一致", "LOCAL"},
        {machine_local(), thickness, "", "asked", "", "LOCAL"},
        {bill_only_local(), thickness, "", "asked", "", "AI_GUARDED"},
    };
    for (const Case& c : cases) {
        // The binding is not const because the audit's result replaces the review's in the next
        // step, and record_ai_adoption then writes into that same object.
        auto [result, gate] = apply_professional_review(c.local, review(c.decision), pool());
        // Tests the first character, so the empty string skips the audit. The same empty string is
        // passed on to record_ai_adoption, which is how it tells adopted_unaudited from
        // adopted_audited.
        if (*c.audit) result = apply_final_audit(result, Json{{"decision", c.audit}}, c.local).first;
        record_ai_adoption(result, c.audit);
        SCOPED_TRACE(std::string(c.decision) + " / " + c.audit);
        EXPECT_EQ(result["ai_adoption"], (Json{{"state", c.state}, {"reason", c.reason}}));
        EXPECT_EQ(result["final_source"], c.final_source);
        EXPECT_EQ(result["decision_source"], std::string(c.final_source) == "LOCAL" ? "LOCAL" : "AI");
        // Even where the source is LOCAL the mode stays AI_THROUGHOUT, since the model did take
        // part. LOCAL_SAFE_FALLBACK appears in the blocked case of
        // ARecordTheResultLacksBlocksTheGate.
        EXPECT_EQ(result["runtime_mode"], "AI_THROUGHOUT");
    }
}

}  // namespace
}  // namespace yh::ai
