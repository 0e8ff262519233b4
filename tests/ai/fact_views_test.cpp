/*
 * These tests follow the facts handed to the AI: a retrieved pool is cut to a bounded one, its
 * records become capped views, the views form a fact pack with an audit, and the pack goes into
 * the review input. A second path turns the AI's understanding answer into a semantic reading and
 * a work signature, and a third builds the final audit input from the selected records alone.
 * Several tests compare complete key lists, so the order in which keys are inserted is part of the
 * expected output.
 */
#include "ai/fact_views.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.h"

namespace yh::ai {
namespace {

using Ids = std::vector<std::string>;

// Ids count from 1, so an id such as "b17" is also the record's position, which makes the cut easy
// to read.
Json candidates(const std::string& prefix, int count) {
    Json list = Json::array();
    for (int i = 1; i <= count; ++i) list.push_back(Json{{"record_id", prefix + std::to_string(i)}, {"title", "t"}});
    return list;
}

Json pool_of(int bills, int quotas) {
    Json pool = Json::object();
    pool["version"] = "pricing-candidates-v2";
    pool["bill_limit"] = 30;
    pool["quota_limit"] = 60;
    pool["bills"] = candidates("b", bills);
    pool["quotas"] = candidates("q", quotas);
    // The allowed lists start empty; tests that rely on them without bounding the pool first must
    // fill them.
    pool["allowed_bill_record_ids"] = Json::array();
    pool["allowed_quota_record_ids"] = Json::array();
    pool["retrieval_queries"] = Json::object();
    return pool;
}

TEST(FactViews, BoundedPoolKeepsLocalSelectionsBeyondTheCut) {
    // One id for each case: b17 and q25 lie beyond the cut, q3 lies within it, and q99 is not in
    // the pool of 30 quotas at all.
    const Json local = Json::parse(R"({"proposals": [
        {"bill_record_id": "b17", "quota_lines": [{"record_id": "q3"}, {"record_id": "q25"}, {"record_id": "q99"}]}]})");
    const Json bounded = bounded_candidate_pool(pool_of(25, 30), local);
    Ids bills;
    for (int i = 1; i <= 10; ++i) bills.push_back("b" + std::to_string(i));
    // The first ten stay in order and the local selection follows them, so the limit of ten yields
    // eleven ids.
    bills.push_back("b17");
    EXPECT_EQ(core::get_text_list(bounded, "allowed_bill_record_ids"), bills);
    const Ids quotas = core::get_text_list(bounded, "allowed_quota_record_ids");
    // Twenty from the cut plus q25 make 21: q3 is not repeated and q99 is left out because the
    // pool has no such record.
    ASSERT_EQ(quotas.size(), 21u);
    EXPECT_EQ(quotas.back(), "q25");
    // The ceiling repeats the limits of the retrieval, while ai_fact_limits gives the smaller cut;
    // local selections may go beyond the latter.
    EXPECT_EQ(bounded["retrieval_ceiling"], Json::parse(R"({"bill":30,"quota":60})"));
    EXPECT_EQ(bounded["ai_fact_limits"], Json::parse(R"({"bill":10,"quota":20})"));
    EXPECT_EQ(bounded["bill_limit"], 30);

    std::vector<std::string> keys;
    for (const auto& [key, value] : bounded.items()) keys.push_back(key);
    EXPECT_EQ(keys, (Ids{"version", "bill_limit", "quota_limit", "bills", "quotas", "allowed_bill_record_ids",
                         "allowed_quota_record_ids", "retrieval_queries", "retrieval_ceiling", "ai_fact_limits"}));
}

TEST(FactViews, ViewsAreCappedAndNameTheirSources) {
    Json quota = Json::parse(R"({"record_id": "quota:1", "code": "9-2-1", "edition": "2025", "title": "  屋面卷材  ",
        "chapter": "第九章", "characteristics": "", "work_content": "清理基层", "condition_text": "一层",
        "applicability": {"layers": 1, "method": "热熔"}, "role_candidates": ["main"],
        "source_pdf": ["C:\\books\\屋面.pdf", "   ", "d/e/", "plain.pdf"], "source_pages": [12],
        "data_basis": "", "evidence_hash": "abc"})");
    // The cap counts characters, not UTF-8 bytes. The outer blanks must go before the cut:
    // trimming afterwards would spend two of the 700 places on them and leave 698.
    quota["title"] = "  " + core::repeat("长", 800) + "  ";
    const Json view = candidate_fact_view(quota, false);
    EXPECT_EQ(core::length(core::get_text(view, "title")), 700u);
    EXPECT_EQ(view["edition"], "2025");
    // The record has no catalogue path of its own, so its chapter fills both this key and
    // book_chapter_catalog.
    EXPECT_EQ(view["catalog_path"], "第九章");
    EXPECT_EQ(view["book_chapter_catalog"], "第九章");
    EXPECT_FALSE(view.contains("target"));
    EXPECT_EQ(view["application_scope"], "一层");
    EXPECT_EQ(view["possible_roles"], Json::parse(R"(["main"])"));
    // Only file names are kept, whichever separator the path uses. The blank entry and "d/e/",
    // which ends without a name, are dropped, and the empty data_basis becomes
    // "structured_catalog".
    EXPECT_EQ(view["source_provenance"], Json::parse(R"({"authority":"LOCAL_PRODUCTION_DB",
        "data_basis":"structured_catalog","source_pdf":["屋面.pdf","plain.pdf"],"source_pages":[12],
        "evidence_hash":"abc"})"));

    // The flag selects the bill form, which has "target" and no book_chapter_catalog. Input of the
    // wrong shape falls back to an empty value: the string "x" is not a list of roles, and a
    // missing applicability gives an empty object.
    const Json bill =
        candidate_fact_view(Json{{"record_id", "bill:1"}, {"target_object", "屋面"}, {"role_candidates", "x"}}, true);
    EXPECT_EQ(bill["target"], "屋面");
    EXPECT_FALSE(bill.contains("book_chapter_catalog"));
    EXPECT_EQ(bill["possible_roles"], Json::array());
    EXPECT_EQ(bill["parameter_constraints"], Json::object());

    Json pool = pool_of(0, 0);
    // The number 7 is not an object, so it is skipped and not counted.
    pool["bills"] = Json::array({bill, 7});
    pool["quotas"] = Json::array({quota});
    const Json pack = build_candidate_fact_pack(pool);
    EXPECT_EQ(pack["bill_count"], 1);
    const Json& audit = pack["context_budget_audit"];
    // A field counts as lost only when its key is absent from a view. The bill's blank catalogue
    // path is therefore no loss, though it does turn catalog_path_present false below.
    EXPECT_EQ(audit["critical_field_loss"], Json::array());
    EXPECT_EQ(audit["candidate_fact_count"], 2);
    EXPECT_EQ(audit["catalog_path_present"], false);
    EXPECT_EQ(audit["parameter_constraints_present"], true);
}

TEST(FactViews, EmptyPackAudit) {
    const Json pack = build_candidate_fact_pack(Json::object());
    const Json& audit = pack["context_budget_audit"];
    EXPECT_EQ(audit["serialized_chars"], 44);
    // One token is estimated for four characters: 44 / 4 = 11.
    EXPECT_EQ(audit["prompt_tokens_estimate"], 11);
    EXPECT_EQ(audit["bill_candidate_count"], 0);
    // With no candidates there is none that lacks the content, so the flags are true for an empty
    // pack.
    for (const char* flag : {"catalog_path_present", "work_content_present", "parameter_constraints_present"}) {
        EXPECT_EQ(audit[flag], true) << flag;
    }
    EXPECT_EQ(audit["critical_fields"].size(), 5u);
    EXPECT_EQ(pack["fact_authority"], "LOCAL_PRODUCTION_DB");

    // A view without a critical field reports it, sorted.
    const Json lossy = audit_candidate_fact_pack(Json{{"bill_candidates", Json::array({Json{{"catalog_path", "x"}}})}});
    // Only catalog_path is in the view, so the other four of the five critical fields are
    // reported.
    EXPECT_EQ(lossy["critical_field_loss"], Json::parse(R"(["application_scope","parameter_constraints",
                                                           "project_characteristics","work_content"])"));
    EXPECT_EQ(lossy["critical_field_loss_count"], 4);
}

TEST(FactViews, InformationSufficiency) {
    const Json none = information_sufficiency(false, false, true);
    EXPECT_EQ(none["FULLSET_IDENTIFIABLE"], false);
    const Json all = information_sufficiency(true, true, true);
    EXPECT_EQ(all["fullset_information_sufficient"], true);
    // The fourth argument overrides the bill verdict that the first would give, and the full set
    // falls with it.
    const Json overridden = information_sufficiency(true, true, true, false);
    EXPECT_EQ(overridden["BILL_IDENTIFIABLE"], false);
    EXPECT_EQ(overridden["bill_information_sufficient"], false);
    EXPECT_EQ(overridden["FULLSET_IDENTIFIABLE"], false);
    // The sixth argument overrides the full set in the same way, even against a bill verdict of
    // false; std::nullopt leaves the value in between as computed.
    EXPECT_EQ(information_sufficiency(true, true, true, false, std::nullopt, true)["FULLSET_IDENTIFIABLE"], true);
}

// The second item leaves its id, source span and target_object empty, so the reading has to find a
// substitute for each.
Json understand_answer() {
    return Json::parse(R"({"raw_input": "屋面卷材防水 两层", "discipline": "building",
        "work_items": [
            "not an object",
            {"work_item_id": "", "source_span": "", "action": "铺设", "target_object": "", "target_element": "防水层",
             "material": "SBS", "methods": ["热熔", "满粘"], "locations": ["屋面"], "work_family": "防水",
             "parameters": [{"name": "层数", "value": 2, "unit": null, "source_span": "两层", "confidence": "LOW"}],
             "ambiguities": [{"field": "thickness"}]}],
        "query_plan": {"bill_query": "屋面卷材防水"}})");
}

TEST(FactViews, UnderstandingBecomesASemanticReading) {
    const Json reading = understand_to_semantic(understand_answer());
    EXPECT_EQ(reading["discipline"], "building");
    EXPECT_EQ(reading["query_plan"]["bill_query"], "屋面卷材防水");
    ASSERT_EQ(reading["work_items"].size(), 1u);
    // The id is W2 because the skipped string still takes the first position. The blank source
    // span falls back to the whole raw input and the object to target_element, while the LOW
    // confidence marks the attribute as inferred.
    EXPECT_EQ(reading["work_items"][0], Json::parse(R"({"id": "W2", "source_span": "屋面卷材防水 两层",
        "action": {"raw": "铺设", "canonical": "铺设"}, "object": {"raw": "防水层", "canonical": "防水层"},
        "material": {"raw": "SBS", "canonical": "SBS"}, "location": {"raw": "屋面"},
        "attributes": [{"name": "层数", "value": 2, "unit": null, "raw": "两层", "inferred": true}],
        "semantic_ambiguities": [{"field": "thickness"}]})"));

    const Json signature = build_work_signature("屋面卷材防水 两层", understand_answer());
    // The signature joins the methods with a blank; the semantic reading above has no key for
    // them.
    EXPECT_EQ(signature["work_items"][0]["method"], "热熔 满粘");
    EXPECT_EQ(signature["work_items"][0]["work_family"], "防水");
}

TEST(FactViews, ReviewInputOffersExactlyThePoolsFacts) {
    Json pool = pool_of(2, 2);
    // Inserted in reverse alphabetical order, so the expected references show that fact keys are
    // sorted. No other record has an applicability, so q1 is the only one referenced.
    pool["quotas"][0]["applicability"] = Json{{"method", "热熔"}, {"layers", 1}};
    pool["allowed_bill_record_ids"] = Json::parse(R"(["b1","b2"])");
    pool["allowed_quota_record_ids"] = Json::parse(R"(["q1","q2"])");
    const Json local = Json::parse(R"({"discipline": null, "decision_status": "ready_for_review",
        "standard_edition": "2024",
        "work_items": [{"id": "W2", "attributes": [{"key": "layers"}]}, {"id": "W1"}, {"id": ""}],
        "proposals": [{"bill_record_id": "b1", "quota_lines": [{"record_id": "q1", "review_status": "VERIFIED"}]}],
        "links": [{"bill_record_id": "b1", "quota_record_id": "q1", "review_status": "VERIFIED",
                   "source_pdf": ["a\\b.pdf"]},
                  {"bill_record_id": "b1", "quota_record_id": "q7"}]})");
    const Json bounded = bounded_candidate_pool(pool, local);
    const Json input = build_review_input("屋面卷材防水 两层", understand_answer(), local, bounded);

    EXPECT_EQ(input["allowed_parameter_fact_refs"],
              Json::parse(R"([{"record_id":"q1","fact_key":"layers"},{"record_id":"q1","fact_key":"method"}])"));
    // The ids are sorted and the blank one is dropped, unlike parameter_state, which keeps the
    // local order and so has W1 at index 1.
    EXPECT_EQ(input["allowed_work_item_ids"], Json::parse(R"(["W1","W2"])"));
    EXPECT_EQ(input["parameter_state"][1], Json::parse(R"({"work_item_id":"W1","attributes":[]})"));
    // A missing edition is present as null, so the reader finds both keys, whereas the null
    // discipline below turns into an empty string.
    EXPECT_EQ(input["edition_context"], Json::parse(R"({"standard_edition":"2024","quota_edition":null})"));
    EXPECT_EQ(input["local_construction_context"]["discipline"], "");
    EXPECT_EQ(input["context_budget_audit"], input["candidate_fact_pack"]["context_budget_audit"]);
    // The link to q7 is dropped because the pool holds just q1 and q2.
    ASSERT_EQ(input["relation_status"].size(), 1u);
    EXPECT_EQ(input["relation_status"][0]["source_provenance"]["source_pdf"], Json::parse(R"(["b.pdf"])"));
    EXPECT_EQ(input["relation_status"][0]["role"], "");
    EXPECT_EQ(input["information_sufficiency"]["FULLSET_IDENTIFIABLE"], true);
    // The understanding answer is passed on unchanged, including the string item that the semantic
    // reading skips.
    EXPECT_EQ(input["ai_construction_context"], understand_answer());

    std::vector<std::string> keys;
    for (const auto& [key, value] : input.items()) keys.push_back(key);
    EXPECT_EQ(keys, (Ids{"raw_input", "ai_construction_context", "local_construction_context", "candidate_fact_pack",
                         "work_signature", "context_budget_audit", "allowed_bill_record_ids",
                         "allowed_quota_record_ids", "allowed_work_item_ids", "allowed_parameter_fact_refs",
                         "parameter_state", "edition_context", "relation_status", "information_sufficiency"}));
}

TEST(FactViews, FinalAuditInputShowsOnlyTheSelection) {
    Json pool = pool_of(3, 3);
    pool["allowed_bill_record_ids"] = Json::parse(R"(["b1","b2","b3"])");
    pool["allowed_quota_record_ids"] = Json::parse(R"(["q1","q2","q3"])");
    // q9 was selected but has no view in the pool: it is skipped, not invented.
    const Json reviewed = Json::parse(R"({"work_items": [{"id": "W2"}, {"id": "W1", "attributes": [{"key": "k"}]}],
        "clarification_questions": [{"id": "Q1", "work_item_id": "W2"}],
        "proposals": [
            {"work_item_id": "W1", "bill_record_id": "b2",
             "quota_lines": [{"record_id": "q3", "role": "main"}, {"record_id": "q1", "role": "adjustment"}]},
            {"work_item_id": "W2", "bill_record_id": "", "quota_lines": ["x", {"record_id": "q9"}]}],
        "links": [{"bill_record_id": "b2", "quota_record_id": "q3", "review_status": "VERIFIED"},
                  {"bill_record_id": "b2", "quota_record_id": "q9"}]})");
    const Json input = build_final_audit_input("屋面卷材防水", reviewed, pool);

    // The ids are sorted and unique to the selection: the empty bill id and the "x" line add
    // nothing, while q9 stays listed although it has no facts.
    EXPECT_EQ(input["selected_record_ids"], Json::parse(R"(["b2","q1","q3","q9"])"));
    Ids facts;
    for (const Json& view : input["selected_candidate_facts"]) facts.push_back(core::get_text(view, "record_id"));
    EXPECT_EQ(facts, (Ids{"b2", "q1", "q3"}));
    // The form of the view follows the kind of record: the bill at index 0 has a target, the quota
    // at index 1 a chapter catalogue.
    EXPECT_TRUE(input["selected_candidate_facts"][0].contains("target"));
    EXPECT_TRUE(input["selected_candidate_facts"][1].contains("book_chapter_catalog"));
    // Roles follow the order of the proposals, so q3 precedes q1 here although the ids above are
    // sorted. A line without a role gets an empty one.
    EXPECT_EQ(input["roles"], Json::parse(R"([{"record_id":"q3","role":"main"},{"record_id":"q1","role":"adjustment"},
        {"record_id":"q9","role":""}])"));
    // The q9 link is not offered as evidence, even though q9 is among the selected ids.
    ASSERT_EQ(input["evidence"].size(), 1u);
    EXPECT_EQ(input["evidence"][0]["quota_record_id"], "q3");
    EXPECT_EQ(input["allowed_work_item_ids"], Json::parse(R"(["W1","W2"])"));
    // Parameters keep the order of the work items, with W2 first, while the allowed ids are
    // sorted.
    EXPECT_EQ(input["parameters"][1], Json::parse(R"({"work_item_id":"W1","attributes":[{"key":"k"}]})"));
    EXPECT_EQ(input["unresolved_items"], reviewed["clarification_questions"]);
    EXPECT_EQ(input["selected_proposals"], reviewed["proposals"]);

    std::vector<std::string> keys;
    for (const auto& [key, value] : input.items()) keys.push_back(key);
    EXPECT_EQ(keys, (Ids{"raw_input", "selected_proposals", "selected_candidate_facts", "parameters", "roles",
                         "evidence", "unresolved_items", "selected_record_ids", "allowed_work_item_ids"}));
}

}  // namespace
}  // namespace yh::ai
