/*
 * Pins down the checks that an AI reply passes: strict reading into one JSON object, validation
 * against a schema, the ban on record ids in search plans, and the rules for the understand,
 * review and final audit answers. Faults are compared as complete lists of texts made of a path
 * and a code, so their wording, number and order are all part of the contract. The larger tests
 * start from an accepted payload and alter chosen fields, which lets an expected error be traced
 * to its change. The last test covers how the record ids named by a result are collected.
 */
#include "ai/answer_checks.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ai/role_contract.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/text.h"

namespace yh::ai {
namespace {

using Errors = std::vector<std::string>;

Json parse(const char* text) { return core::parse_json(text); }

// The message of the value error parse_strict_json throws, "" when none.
std::string strict_failure(const std::string& reply) {
    // Only ValueError is caught, so an exception of an unrelated type fails the test instead of
    // passing as a refusal.
    try {
        parse_strict_json(reply);
    } catch (const core::ValueError& e) {
        return e.what();
    }
    return "";
}

// Surrounding spaces are accepted, and so is a fence that is untagged or tagged with lower-case
// "json". Other tags, text around the document and a leading byte order mark are refused. Valid
// JSON whose root is not an object gets a code of its own.
TEST(AnswerChecks, StrictReadingTakesOneDocumentOrOneWholeFence) {
    struct Case {
        std::string reply;
        const char* error;
    };
    // An empty error means the reply is accepted. 1e400 is refused like NaN because it exceeds the
    // range of a double, while 1e300 further down still fits.
    const Case cases[] = {
        {R"( {"a": 1} )", ""},
        {"```json\n{\"a\": 1}\n```", ""},
        {"```\n{\"a\": 1}\n```", ""},
        {"```JSON\n{\"a\": 1}\n```", "STRICT_JSON_PARSE_FAILED"},
        {"```text\n{\"a\": 1}\n```", "STRICT_JSON_PARSE_FAILED"},
        {"Here it is: {\"a\": 1}", "STRICT_JSON_PARSE_FAILED"},
        {"{\"a\": 1} trailing", "STRICT_JSON_PARSE_FAILED"},
        {"```json\n{\"a\": 1}\n``` and ```", "STRICT_JSON_PARSE_FAILED"},
        {R"({"a": NaN})", "STRICT_JSON_PARSE_FAILED"},
        {R"({"a": -Infinity})", "STRICT_JSON_PARSE_FAILED"},
        {R"({"a": 1e400})", "STRICT_JSON_PARSE_FAILED"},
        {"\xEF\xBB\xBF{\"a\": 1}", "STRICT_JSON_PARSE_FAILED"},
        {"", "STRICT_JSON_PARSE_FAILED"},
        {"``````", "STRICT_JSON_PARSE_FAILED"},
        {"[1, 2]", "JSON_ROOT_MUST_BE_OBJECT"},
        {"\"text\"", "JSON_ROOT_MUST_BE_OBJECT"},
    };
    for (const auto& c : cases) EXPECT_EQ(strict_failure(c.reply), c.error) << c.reply;
    // A repeated key is not an error: the last value wins, so "a" is 2.
    EXPECT_EQ(parse_strict_json(R"({"a": 1, "a": 2, "b": 1e300})"), parse(R"({"a": 2, "b": 1e300})"));
}

TEST(AnswerChecks, SchemaKindsAndTheirErrorTexts) {
    // Uses the item schema of the real understand schema, so a change to that schema shows up in
    // these cases.
    const Json& parameter = understand_schema()["properties"]["parameters"]["items"];
    struct Case {
        const char* value;
        Errors errors;
    };
    // Missing fields are reported first, then unknown ones, then faults in the known ones. A
    // boolean does not count as a number, and enum values are case-sensitive, so "high" fails
    // where "HIGH" passes.
    const Case cases[] = {
        {R"({"name":"t","value":3.5,"unit":null,"source_span":"s","confidence":"HIGH"})", {}},
        {R"({"name":"t","value":"3.5","unit":"mm","source_span":"s","confidence":"LOW"})", {}},
        {R"({"name":"t","value":true,"unit":1,"source_span":"s","confidence":"high"})",
         {"$.value:TYPE_EXPECTED_STRING_OR_NUMBER_OR_INTEGER_OR_NULL", "$.unit:TYPE_EXPECTED_STRING_OR_NULL",
          "$.confidence:ENUM_VALUE_NOT_ALLOWED"}},
        {R"({"value":1,"extra":2,"name":3})",
         {"$.unit:REQUIRED", "$.source_span:REQUIRED", "$.confidence:REQUIRED", "$.extra:ADDITIONAL_PROPERTY",
          "$.name:TYPE_EXPECTED_STRING"}},
        {"[]", {"$:TYPE_EXPECTED_OBJECT"}},
    };
    for (const auto& c : cases) EXPECT_EQ(validate_json_schema(parse(c.value), parameter), c.errors) << c.value;

    const Json integer = {{"type", "integer"}};
    // The written form decides what an integer is: 3 passes, but 3.0 and 3e0 are refused although
    // their value is the same.
    EXPECT_EQ(validate_json_schema(parse("3"), integer), Errors{});
    EXPECT_EQ(validate_json_schema(parse("3.0"), integer), Errors{"$:TYPE_EXPECTED_INTEGER"});
    EXPECT_EQ(validate_json_schema(parse("3e0"), integer), Errors{"$:TYPE_EXPECTED_INTEGER"});
    EXPECT_EQ(validate_json_schema(parse("true"), Json{{"type", "number"}}), Errors{"$:TYPE_EXPECTED_NUMBER"});
    // A type name the validator does not know matches no value, so even 1 is refused; the name
    // appears in upper case in the error.
    EXPECT_EQ(validate_json_schema(parse("1"), Json{{"type", "decimal"}}), Errors{"$:TYPE_EXPECTED_DECIMAL"});
    // The last argument replaces "$" as the start of the reported path. One item is fewer than the
    // two required.
    EXPECT_EQ(validate_json_schema(parse("[1]"), Json{{"type", "array"}, {"minItems", 2}}, "$.x"),
              Errors{"$.x:MIN_ITEMS_NOT_MET"});
}

TEST(AnswerChecks, AnyOfCollapsesAndItemsPastTheMaximumAreStillExamined) {
    const Json& decision = professional_review_schema()["properties"]["decisions"]["items"];
    // When no alternative fits, a single mismatch is reported at the field itself, not the inner
    // faults of each alternative.
    EXPECT_EQ(validate_json_schema(parse(R"({"question": 1})"), decision["properties"]["clarification"], "$.c"),
              Errors{"$.c:ANY_OF_MISMATCH"});
    // Null is one of the alternatives, so a decision may leave the clarification out this way.
    EXPECT_EQ(validate_json_schema(Json(nullptr), decision["properties"]["clarification"]), Errors{});
    // Three ids exceed the limit, yet the third is still examined and its wrong type is reported
    // at index 2.
    EXPECT_EQ(validate_json_schema(parse(R"(["a", "b", 3])"), decision["properties"]["bill_record_ids"], "$.b"),
              (Errors{"$.b:MAX_ITEMS_EXCEEDED", "$.b[2]:TYPE_EXPECTED_STRING"}));
}

TEST(AnswerChecks, AnswerIdsInSearchPlans) {
    // Runs of 9 and 12 digits count as ids, also in full-width digits, while runs of 8 and 15 do
    // not, nor does one with a letter directly in front. Words such as "record-id" and "QuotaID"
    // are caught regardless of case or hyphen. The prefix "bill:" counts only at the start of a
    // word, so "subbill:" passes. Short technical codes such as C30 and DN100 must stay usable in
    // a query.
    const std::pair<const char*, bool> cases[] = {
        {R"({"bill_query": "外墙 C30 DN100 涂膜防水"})", false},
        {R"({"bill_query": "清单 010904001001"})", true},
        {R"({"quota_query": "编码１２３４５６７８９"})", true},
        {R"({"quota_query": "123456789012345"})", false},
        {R"({"quota_query": "A123456789"})", false},
        {R"({"quota_query": "12345678"})", false},
        {R"({"semantic_concepts": ["record-id"]})", true},
        {R"({"semantic_concepts": ["QuotaID"]})", true},
        {R"({"bill_query": "bill:2024:1"})", true},
        {R"({"bill_query": "subbill: x"})", false},
        {R"({"reason": "r", "missing_concept": "m", "proposed_query_terms": [], "structured_constraints": [{"field": "f", "value": "v"}]})",
         false},
    };
    for (const auto& [plan, expected] : cases)
        EXPECT_EQ(detail::query_plan_has_answer_id(parse(plan)), expected) << plan;
}

// An answer that passes the check, with one work item W1 whose source span is copied from the raw
// input. It is built anew on each call, so a test can alter its copy without affecting the others.
Json understand_answer() {
    return parse(R"({
        "schema_version": "round12_understand_v1", "raw_input": "外墙刷涂料，两遍", "discipline": "building",
        "work_items": [{"work_item_id": "W1", "source_span": "外墙刷涂料", "action": "刷", "work_family": "涂料",
                        "target_object": "外墙", "target_element": "墙面", "material": "涂料", "methods": [],
                        "locations": [], "parameters": [], "process_mentions": [], "ambiguities": []}],
        "action": "刷", "work_family": "涂料", "target_object": "外墙", "target_element": "墙面", "material": "涂料",
        "methods": [], "locations": [], "parameters": [], "process_mentions": [], "ambiguities": [],
        "query_plan": {"bill_query": "外墙涂料", "quota_query": "外墙涂料 两遍", "retrieval_queries": [],
                       "semantic_concepts": [], "structured_filters": [], "required_parameter_types": []}})");
}

TEST(AnswerChecks, UnderstandCheck) {
    const std::string raw = "外墙刷涂料，两遍";
    // The unchanged answer must pass; otherwise the errors expected below could not be put down to
    // the changes.
    EXPECT_EQ(validate_understand_payload(understand_answer(), raw), Errors{});

    Json changed = understand_answer();
    // Only the full-width comma is replaced by an ASCII one. Both the raw input and the source
    // span are compared exactly, so this alone breaks each of them.
    changed["raw_input"] = "外墙刷涂料,两遍";
    changed["work_items"][0]["source_span"] = "外墙刷涂料,两遍";
    // Twelve digits in a row, which the search plan may not contain.
    changed["query_plan"]["bill_query"] = "010904001001";
    EXPECT_EQ(validate_understand_payload(changed, raw),
              (Errors{"$.raw_input:RAW_INPUT_NOT_PRESERVED", "$.work_items.W1:SOURCE_SPAN_NOT_IN_RAW_INPUT",
                      "$.query_plan:ANSWER_ID_FORBIDDEN"}));

    Json twice = understand_answer();
    // Two items with the id W1 give one error for the whole list, not one for each item.
    twice["work_items"].push_back(twice["work_items"][0]);
    EXPECT_EQ(validate_understand_payload(twice, raw), Errors{"$.work_items:DUPLICATE_OR_EMPTY_ID"});
    Json unnamed = understand_answer();
    // A missing id breaks the schema and also counts as empty under the id rule, so two errors are
    // expected.
    unnamed["work_items"][0].erase("work_item_id");
    EXPECT_EQ(validate_understand_payload(unnamed, raw),
              (Errors{"$.work_items[0].work_item_id:REQUIRED", "$.work_items:DUPLICATE_OR_EMPTY_ID"}));
    Json none = understand_answer();
    // A value that is not an array is treated as having no work items, so the type error is
    // followed by the one for an empty list.
    none["work_items"] = "W1";
    EXPECT_EQ(validate_understand_payload(none, raw),
              (Errors{"$.work_items:TYPE_EXPECTED_ARRAY", "$.work_items:EMPTY"}));
    // A hostile id is quoted with its first 200 characters only.
    Json hostile = understand_answer();
    hostile["work_items"][0]["work_item_id"] = std::string(5000, 'W');
    // A span that is absent from the raw input provokes an error that has to quote the id.
    hostile["work_items"][0]["source_span"] = "不在原文";
    EXPECT_EQ(validate_understand_payload(hostile, raw),
              Errors{"$.work_items." + std::string(200, 'W') + ":SOURCE_SPAN_NOT_IN_RAW_INPUT"});
}

// Holds the pool a review may draw on: the bill and quota ids on offer, the work items to cover
// and the known facts of each quota. The helpers build payloads, and check validates them against
// this pool. The members are const, so a test changes the payload and never the pool.
class ReviewCheck : public ::testing::Test {
  protected:
    const std::set<std::string> bills{"bill:2024:1", "bill:2024:2"};
    const std::set<std::string> quotas{"quota:A:1", "quota:A:2"};
    const std::set<std::string> items{"W1"};
    // The first quota has one fact key, thickness_mm. The second holds a string where an object
    // belongs, so no key can be found in it.
    const Json facts = parse(R"({"quota:A:1": {"parameter_constraints": {"thickness_mm": 2}},
                                  "quota:A:2": {"parameter_constraints": "none"}})");

    // A well-formed decision for W1 that selects nothing. REJECT_ALL passes as it stands, while
    // the selecting and requesting actions tested below need more fields filled in.
    static Json decision(const char* action) {
        Json d = parse(R"({"work_item_id": "W1", "bill_record_ids": [], "quota_selections": [],
                           "parameter_fact_refs": [], "clarification": null, "reretrieval_request": null,
                           "reasons": []})");
        d["action"] = action;
        return d;
    }
    static Json review(std::initializer_list<Json> decisions) {
        Json r = parse(R"({"schema_version": "round12_professional_review_v2", "global_risks": []})");
        // Starting from an explicit array keeps "decisions" an array when the list is empty, so
        // that case tests coverage and not a type error.
        r["decisions"] = Json::array();
        for (const auto& d : decisions) r["decisions"].push_back(d);
        return r;
    }
    Errors check(const Json& payload) const { return validate_review_payload(payload, bills, quotas, items, facts); }
};

TEST_F(ReviewCheck, AcceptsAnAnswerWithinThePool) {
    Json d = decision("SELECT_EXISTING_QUOTA_SET");
    // The braces make a JSON array with one string, not a plain string.
    d["bill_record_ids"] = {"bill:2024:1"};
    d["quota_selections"] = parse(R"([{"record_id": "quota:A:1", "role": "main"},
                                     {"record_id": "quota:A:2", "role": "adjustment"}])");
    d["parameter_fact_refs"] = parse(R"([{"record_id": "quota:A:1", "fact_key": "thickness_mm"}])");
    // The assessed bill is in the pool but not selected, which is allowed: an assessment may cover
    // a candidate that was turned down.
    d["bill_candidate_assessments"] = parse(R"([{"record_id": "bill:2024:2", "supported_axes": ["ACTION"],
        "contradicting_axes": [], "unknown_axes": ["METHOD"], "why_candidate_matches": "",
        "why_candidate_may_not_match": ""}])");
    // An empty text here and null for the sufficiency flag are both accepted as no statement.
    d["maximum_supported_answer"] = "";
    d["bill_information_sufficient"] = nullptr;
    EXPECT_EQ(check(review({d})), Errors{});
}

TEST_F(ReviewCheck, EveryOutOfPoolKindIsRefusedWithItsText) {
    Json d = decision("SELECT_EXISTING_QUOTA_SET");
    d["bill_record_ids"] = {"bill:2013:9"};
    d["quota_selections"] = parse(R"([{"record_id": "quota:B:7", "role": "main"}])");
    // Three ways to miss a fact: a record outside the pool, a known record without that key, and a
    // record whose constraints are not an object. The first is reported as an unknown id, the
    // other two as invented facts.
    d["parameter_fact_refs"] = parse(R"([{"record_id": "quota:Z:1", "fact_key": "thickness_mm"},
                                        {"record_id": "quota:A:1", "fact_key": "depth_m"},
                                        {"record_id": "quota:A:2", "fact_key": "any"}])");
    // This entry has two faults, an id outside the pool and the axis COLOUR; ACTION is a known
    // axis and adds no error.
    d["bill_candidate_assessments"] = parse(R"([{"record_id": "bill:2024:404", "supported_axes": ["COLOUR"],
        "contradicting_axes": ["ACTION"], "unknown_axes": [], "why_candidate_matches": "",
        "why_candidate_may_not_match": ""}])");
    EXPECT_EQ(check(review({d})),
              (Errors{"$.decisions[0].bill_record_ids:OUT_OF_POOL_ID:bill:2013:9",
                      "$.decisions[0].quota_selections:OUT_OF_POOL_ID:quota:B:7",
                      "$.decisions[0].parameter_fact_refs:OUT_OF_POOL_ID:quota:Z:1",
                      "$.decisions[0].parameter_fact_refs:INVENTED_PARAMETER_FACT:quota:A:1:depth_m",
                      "$.decisions[0].parameter_fact_refs:INVENTED_PARAMETER_FACT:quota:A:2:any",
                      "$.decisions[0].bill_candidate_assessments:OUT_OF_POOL_ID:bill:2024:404",
                      "$.decisions[0].bill_candidate_assessments.supported_axes:UNKNOWN_AXIS:COLOUR"}));
}

// Schema faults come first for the whole payload, then the coverage of work items, then the rules
// for each decision in turn. A schema fault does not stop the later rules.
TEST_F(ReviewCheck, SeveralFaultsComeInRuleOrder) {
    Json first = decision("REJECT_ALL");
    first["bill_record_ids"] = {"bill:2024:1"};
    Json second = decision("SELECT_EXISTING_QUOTA");
    // Naming the same quota twice breaks two rules: the id is repeated, and this action wants
    // exactly one selection. The role "boss" adds a schema fault.
    second["quota_selections"] = parse(R"([{"record_id": "quota:A:1", "role": "main"},
                                          {"record_id": "quota:A:1", "role": "boss"}])");
    // "quota_id" as the missing concept falls under the same ban on ids as the search plans.
    second["reretrieval_request"] = parse(R"({"reason": "r", "missing_concept": "quota_id",
                                            "proposed_query_terms": [], "structured_constraints": []})");
    second["maximum_supported_answer"] = "ALL_OF_IT";
    second["quota_information_sufficient"] = "yes";
    Json third = decision("REQUEST_CLARIFICATION");
    // W9 is not among the expected items, and W1 is used by two decisions; both are covered by one
    // mismatch error. The unfilled clarification is a separate fault of this decision.
    third["work_item_id"] = "W9";
    Json payload = review({first, second, third});
    payload["maximum_supported_answer"] = "MAYBE";
    payload["extra"] = 1;
    EXPECT_EQ(check(payload), (Errors{
                                  "$.extra:ADDITIONAL_PROPERTY",
                                  "$.decisions[1].quota_selections[1].role:ENUM_VALUE_NOT_ALLOWED",
                                  "$.decisions[1].maximum_supported_answer:ENUM_VALUE_NOT_ALLOWED",
                                  "$.decisions[1].quota_information_sufficient:TYPE_EXPECTED_BOOLEAN_OR_NULL",
                                  "$.maximum_supported_answer:ENUM_VALUE_NOT_ALLOWED",
                                  "$.decisions:WORK_ITEM_COVERAGE_MISMATCH",
                                  "$.decisions[0]:REJECT_ALL_CANNOT_SELECT",
                                  "$.decisions[1].quota_selections:DUPLICATE_ID",
                                  "$.decisions[1]:ONE_QUOTA_SELECTION_REQUIRED",
                                  "$.decisions[1].reretrieval_request:ANSWER_ID_FORBIDDEN",
                                  "$.decisions[2]:CLARIFICATION_REQUIRED",
                              }));
}

TEST_F(ReviewCheck, ActionRequirementsAndCoverage) {
    struct Case {
        const char* action;
        const char* error;
    };
    // The base decision selects and requests nothing, so each action fails on its own requirement
    // alone. ASSIGN_ROLE shares its error text with the selection of a quota set.
    const Case cases[] = {
        {"SELECT_EXISTING_BILL", "$.decisions[0]:BILL_SELECTION_REQUIRED"},
        {"SELECT_EXISTING_QUOTA", "$.decisions[0]:ONE_QUOTA_SELECTION_REQUIRED"},
        {"ASSIGN_ROLE", "$.decisions[0]:QUOTA_SET_REQUIRED"},
        {"SELECT_EXISTING_QUOTA_SET", "$.decisions[0]:QUOTA_SET_REQUIRED"},
        {"REQUEST_RERETRIEVAL", "$.decisions[0]:RERETRIEVAL_REQUEST_REQUIRED"},
    };
    for (const auto& c : cases) EXPECT_EQ(check(review({decision(c.action)})), Errors{c.error}) << c.action;
    // Rejecting everything needs no selection or request, so the base decision is already
    // complete.
    EXPECT_EQ(check(review({decision("REJECT_ALL")})), Errors{});
    // The same work item twice is a coverage fault even when it is the only one.
    EXPECT_EQ(check(review({decision("REJECT_ALL"), decision("REJECT_ALL")})),
              Errors{"$.decisions:WORK_ITEM_COVERAGE_MISMATCH"});
    // With no decisions at all, W1 remains uncovered.
    EXPECT_EQ(check(review({})), Errors{"$.decisions:WORK_ITEM_COVERAGE_MISMATCH"});
    // A root of the wrong type is treated as having no decisions, so the coverage error follows
    // the type error.
    EXPECT_EQ(check(parse("[]")), (Errors{"$:TYPE_EXPECTED_OBJECT", "$.decisions:WORK_ITEM_COVERAGE_MISMATCH"}));
}

TEST(AnswerChecks, FinalAuditCheck) {
    const std::set<std::string> selected{"bill:2024:1", "quota:A:1"};
    const std::set<std::string> items{"W1", "W2"};
    // The reviewed ids are compared as a set: order and repeats do not matter here, unlike the
    // decisions of a review, where a repeated work item is a fault.
    Json audit = parse(R"({"schema_version": "round12_final_audit_v2", "decision": "ACCEPT",
        "reviewed_work_item_ids": ["W2", "W1", "W1", "W2"], "candidate_record_ids": ["quota:A:1"],
        "unresolved_item_ids": [], "reasons": [], "reretrieval_request": null})");
    EXPECT_EQ(validate_final_audit_payload(audit, selected, items), Errors{});

    // Leaving out W2 breaks coverage, because the audit must name every work item.
    audit["reviewed_work_item_ids"] = {"W1"};
    // The repeated quota:Z:9 is reported once, and the errors are sorted by id, so quota:B:2 comes
    // before it. The selected bill:2024:1 raises no error.
    audit["candidate_record_ids"] = {"quota:Z:9", "bill:2024:1", "quota:B:2", "quota:Z:9"};
    // "bill id" written with a space is caught as well, like the forms with a hyphen or underscore
    // above.
    audit["reretrieval_request"] = parse(R"({"reason": "r", "missing_concept": "bill id",
                                           "proposed_query_terms": [], "structured_constraints": []})");
    EXPECT_EQ(validate_final_audit_payload(audit, selected, items),
              (Errors{"$.reviewed_work_item_ids:WORK_ITEM_COVERAGE_MISMATCH",
                      "$.candidate_record_ids:NEW_CANDIDATE_FORBIDDEN:quota:B:2",
                      "$.candidate_record_ids:NEW_CANDIDATE_FORBIDDEN:quota:Z:9",
                      "$.reretrieval_request:ANSWER_ID_FORBIDDEN"}));
}

TEST(AnswerChecks, SelectedRecordIds) {
    // Empty ids and entries that are not objects are skipped one by one. The second proposal has
    // no bill id but still contributes quota:A:2.
    const Json result = parse(R"({"proposals": [
        {"bill_record_id": "bill:2024:1", "quota_lines": [{"record_id": "quota:A:1"}, {"record_id": ""}, "x"]},
        {"bill_record_id": "", "quota_lines": [{"record_id": "quota:A:2"}]},
        "not a proposal"]})");
    EXPECT_EQ(selected_record_ids(result), (std::set<std::string>{"bill:2024:1", "quota:A:1", "quota:A:2"}));
    // A result that is not an object gives an empty set instead of an exception.
    EXPECT_TRUE(selected_record_ids(Json::array()).empty());
}

}  // namespace
}  // namespace yh::ai
