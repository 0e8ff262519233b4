/*
 * Pins the outward form of the pipeline's records: which keys they write, in what order, with
 * which defaults, and how values derived from other fields come out. The tests set public fields
 * on a record, turn it into a Json map and compare key lists and values, so renaming, dropping or
 * reordering a key fails here. Work items are also read back from a map and asked for their method
 * and search text. The last test covers the words accepted as quota roles and proposal statuses.
 */
#include "pipeline/records.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "pipeline/test_items.h"

namespace yh::pipeline {
namespace {

// With just the id and the span set, all sixteen keys are still written, so a reader can rely on a
// key being there and has to look only at its value. The order is compared as well: a map that
// sorted its keys would fail.
TEST(WorkItemRecord, MapFormHasAllKeysInOrderWithoutAttributes) {
    WorkItem item;
    item.id = "W1";
    item.source_span = "砌筑砖墙";
    const Json map = item.to_dict();
    EXPECT_EQ(keys_of(map),
              (std::vector<std::string>{"id", "source_span", "discipline", "action", "object", "location", "material",
                                        "semantic_normalization", "attributes", "negative_constraints",
                                        "unknown_critical_fields", "confidence_level", "raw_span", "method",
                                        "parameters", "ambiguities"}));
    // An unset discipline is written as null, which keeps it apart from a discipline that is an
    // empty text.
    EXPECT_TRUE(map["discipline"].is_null());
    // Nothing sets raw_span in this test; it repeats source_span in the map form.
    EXPECT_EQ(map["raw_span"], "砌筑砖墙");
    // Without attributes the method is an empty text, not null, and parameters below is an empty
    // object, not a list.
    EXPECT_EQ(map["method"], "");
    EXPECT_TRUE(map["parameters"].is_object());
    EXPECT_TRUE(map["parameters"].empty());
    EXPECT_EQ(map["confidence_level"], "medium");
}

// The method is derived from the attribute list: thickness is passed over, and the result is the
// value of the entry, not its key. In the first list the key "method" yields "manual"; without
// that entry, "pump" serves as the method.
TEST(WorkItemRecord, MethodIsTheFirstMethodLikeAttribute) {
    WorkItem item;
    item.attributes = {attribute("thickness", 20.0, "mm"), attribute("method", "manual"), attribute("pump", "pump")};
    EXPECT_EQ(item.method(), "manual");
    item.attributes = {attribute("thickness", 20.0, "mm"), attribute("pump", "pump")};
    EXPECT_EQ(item.method(), "pump");
    // A method-like attribute that holds null still gives an empty text, so callers need no null
    // check.
    item.attributes = {attribute("pump", nullptr)};
    EXPECT_EQ(item.method(), "");
}

// Checks the nested parts of the map form and then the way back. The two attributes differ in
// number type on purpose, one real and one integer.
TEST(WorkItemRecord, MapFormKeepsRealsAndAttributeOrder) {
    WorkItem item;
    item.id = "W2";
    item.discipline = "building";
    item.attributes = {attribute("thickness", 1500.0, "mm", "厚1500mm"), attribute("layers", 2, "layer", "两层")};
    NegativeConstraint constraint;
    constraint.key = "transport";
    constraint.source = "不含运输";
    item.negative_constraints = {constraint};
    const Json map = item.to_dict();
    EXPECT_EQ(map["discipline"], "building");
    ASSERT_EQ(map["attributes"].size(), 2u);
    EXPECT_EQ(keys_of(map["attributes"][0]),
              (std::vector<std::string>{"key", "value", "unit", "source", "confidence_level"}));
    // 1500.0 has no fraction but must stay a real, while 2 stays an integer. Mixing them up would
    // change the written form from 1500.0 to 1500.
    EXPECT_TRUE(map["attributes"][0]["value"].is_number_float());
    EXPECT_TRUE(map["attributes"][1]["value"].is_number_integer());
    EXPECT_EQ(map["attributes"][0]["confidence_level"], "high");
    // Parameters is a second view of the attributes, keyed by attribute key and in the same order
    // as the list.
    EXPECT_EQ(keys_of(map["parameters"]), (std::vector<std::string>{"thickness", "layers"}));
    EXPECT_EQ(map["parameters"]["layers"]["source"], "两层");
    // The test sets key and source only, so the false is the constraint's default value.
    EXPECT_EQ(map["negative_constraints"][0], (Json{{"key", "transport"}, {"value", false}, {"source", "不含运输"}}));

    // Comparing the two map forms instead of single fields also covers the derived keys:
    // parameters comes out equal only if the attributes were restored with their order, number
    // types and sources.
    const WorkItem back = WorkItem::from_dict(map);
    EXPECT_EQ(back.to_dict(), map);
}

// Reading is lenient: a text where a list belongs gives an empty list, null gives an unset
// discipline, and a missing confidence_level keeps the default "medium". None of these may throw.
TEST(WorkItemRecord, FromDictToleratesMissingAndMistypedKeys) {
    const Json map = {{"id", "W3"}, {"attributes", "not a list"}, {"discipline", nullptr}};
    const WorkItem item = WorkItem::from_dict(map);
    EXPECT_EQ(item.id, "W3");
    EXPECT_FALSE(item.discipline.has_value());
    EXPECT_TRUE(item.attributes.empty());
    EXPECT_EQ(item.confidence_level, "medium");
}

// One row of the search text table. The fields from span to semantic are copied onto a work item,
// expected is the exact text wanted, and name is printed when the row fails.
struct SearchTextCase {
    const char* name;
    std::string span;
    std::string object;
    std::string location;
    std::string material;
    std::vector<TypedAttribute> attributes;
    Json semantic;
    std::string expected;
};

// The search text starts from the span and gains words the span lacks. A ceiling lamp gets its
// family in front, giving "灯具 客厅吸顶灯安装", but a span that already says 灯具 stays as it is; locations
// follow the same rule, with 内墙 written as 墙面. Wall waterproofing is the exception: its text is
// built from the wall face, the object and the thickness source, and the free text of the span is
// left out. Its two adjacent spaces are part of the expected result.
TEST(WorkItemRecord, SearchText) {
    const std::vector<SearchTextCase> cases = {
        {"fitting named by its family", "客厅吸顶灯安装", "吸顶灯", "", "", {}, Json::object(), "灯具 客厅吸顶灯安装"},
        {"family already in the span", "灯具安装", "吸顶灯", "", "", {}, Json::object(), "灯具安装"},
        {"hydrant box as hydrant", "消火栓箱安装", "消火栓箱", "", "", {}, Json::object(), "消火栓箱安装"},
        {"wall waterproofing ignores the span",
         "外墙做防水，随便写",
         "防水层",
         "外墙",
         "",
         {attribute("thickness", 2.0, "mm", "2mm厚"), attribute("method", "manual")},
         Json::object(),
         "墙面  防水层 2mm厚"},
        {"wall location becomes wall face", "抹灰20mm", "抹灰", "内墙", "", {}, Json::object(), "墙面 抹灰20mm"},
        {"other location in front", "铺地砖", "", "室内", "", {}, Json::object(), "室内 铺地砖"},
        {"location already in the span", "屋面找平", "", "屋面", "", {}, Json::object(), "屋面找平"},
        {"canonical query appended",
         "人行道铺花岗岩",
         "",
         "",
         "",
         {},
         Json{{"canonical_query", "人行道 花岗岩板 铺装"}, {"object", "人行道"}},
         "人行道铺花岗岩 人行道 花岗岩板 铺装"},
        {"canonical query needs a concept",
         "人行道铺花岗岩",
         "",
         "",
         "",
         {},
         Json{{"canonical_query", "人行道 花岗岩板 铺装"}, {"object", ""}},
         "人行道铺花岗岩"},
    };
    for (const auto& c : cases) {
        // A new item for each row, so that no field carries over from the row before.
        WorkItem item;
        item.source_span = c.span;
        item.object = c.object;
        item.location = c.location;
        item.material = c.material;
        item.attributes = c.attributes;
        // The canonical query is appended when the semantic map also names an object; with an
        // empty object the query is ignored and the span stands alone.
        item.semantic_normalization = c.semantic;
        EXPECT_EQ(item.search_text(), c.expected) << c.name;
    }
}

// Covers a quota line with its optional fields both set and unset. The factor is a real even when
// whole, so 2.0 must be written as "2.0" and not as "2".
TEST(QuotaSelectionRecord, MapForm) {
    QuotaSelection line;
    line.record_id = "quota:2025:1";
    line.code = "2-1-24";
    line.role = "main";
    line.factor = 2.0;
    line.evidence_refs = {"R1"};
    const Json map = line.to_dict();
    EXPECT_EQ(keys_of(map),
              (std::vector<std::string>{"record_id", "code", "title", "unit", "role", "factor", "reason",
                                        "evidence_refs", "source_link_record_id", "data_basis", "source_status",
                                        "review_status", "relation_id", "candidate_confidence"}));
    EXPECT_TRUE(map["factor"].is_number_float());
    EXPECT_EQ(core::dumps(map["factor"]), "2.0");
    // Optional fields that were not set keep their key and hold null.
    EXPECT_TRUE(map["source_link_record_id"].is_null());
    EXPECT_TRUE(map["candidate_confidence"].is_null());
    EXPECT_EQ(map["data_basis"], "structured_catalog");
    EXPECT_EQ(map["source_status"], "structured_only");
    // A factor that was taken away becomes null, so it can't be mistaken for a factor of one or
    // zero.
    line.factor.reset();
    EXPECT_TRUE(line.to_dict()["factor"].is_null());
}

TEST(ClarificationQuestionRecord, MapForm) {
    // The values go in by position, so the order of the struct's fields matters here. The impact
    // is left out and takes its default, checked below.
    ClarificationQuestion q{"Q1", "W1", "thickness", "厚度是多少？", {"20mm", "30mm"}, "缺少厚度"};
    const Json map = q.to_dict();
    EXPECT_EQ(keys_of(map),
              (std::vector<std::string>{"id", "work_item_id", "field", "question", "options", "reason", "impact"}));
    // Two plain texts in braces make a Json array; an object would need a list of key and value
    // pairs.
    EXPECT_EQ(map["options"], (Json{"20mm", "30mm"}));
    EXPECT_EQ(map["impact"], "changes_top_candidate");
}

// A proposal that knows nothing but its work item must already be complete and cautious: every key
// present, no bill, lowest match level, not confirmed.
TEST(PricingProposalRecord, DefaultsAndKeyOrder) {
    PricingProposal proposal;
    proposal.work_item_id = "W1";
    const Json map = proposal.to_dict();
    EXPECT_EQ(keys_of(map), (std::vector<std::string>{"work_item_id",
                                                      "bill_record_id",
                                                      "bill_code",
                                                      "bill_title",
                                                      "bill_unit",
                                                      "bill_characteristics",
                                                      "bill_feature_description",
                                                      "bill_calculation_rule",
                                                      "bill_work_content",
                                                      "related_bill_candidates",
                                                      "quota_lines",
                                                      "review_candidates",
                                                      "assumptions",
                                                      "hard_conflicts",
                                                      "unresolved_question_ids",
                                                      "evidence_refs",
                                                      "evidence_pages",
                                                      "evidence_located",
                                                      "data_basis",
                                                      "source_review_required",
                                                      "source_review_reasons",
                                                      "match_level",
                                                      "status",
                                                      "business_status",
                                                      "resolution_reason",
                                                      "confirmed",
                                                      "resolved_attributes",
                                                      "clarification_suppressed",
                                                      "clarification_required",
                                                      "clarification_reason_codes",
                                                      "review_notes",
                                                      "bill_match_reasons",
                                                      "bill_match_confidence"}));
    EXPECT_TRUE(map["bill_record_id"].is_null());
    // A proposal that no later step fills in reads as "no match", not as an empty success. The two
    // status fields use separate vocabularies, one in lower case and one in upper case.
    EXPECT_EQ(map["status"], "no_reliable_match");
    EXPECT_EQ(map["business_status"], "NO_RELIABLE_BILL");
    EXPECT_EQ(map["match_level"], "low");
    EXPECT_EQ(map["confirmed"], false);
    EXPECT_TRUE(map["resolved_attributes"].is_object());
    EXPECT_TRUE(map["quota_lines"].is_array());

    // Quota lines are records and are written through their own map form, while related bill
    // candidates are Json already. The bill code is a text, since a number would lose its leading
    // zero.
    QuotaSelection line;
    line.code = "2-1-24";
    proposal.quota_lines = {line};
    proposal.related_bill_candidates = {Json{{"bill_code", "010101001"}}};
    const Json filled = proposal.to_dict();
    EXPECT_EQ(filled["quota_lines"][0]["code"], "2-1-24");
    EXPECT_EQ(filled["related_bill_candidates"][0]["bill_code"], "010101001");
}

// The checks compare exactly: "Main" is refused although "main" is a role, and so is an empty
// text. A business status is not a proposal status, even though a proposal carries both.
TEST(Vocabularies, RolesAndStatuses) {
    EXPECT_TRUE(is_valid_quota_role("transport_adjustment"));
    EXPECT_TRUE(is_valid_quota_role("alternative"));
    EXPECT_FALSE(is_valid_quota_role("Main"));
    EXPECT_FALSE(is_valid_quota_role(""));
    EXPECT_TRUE(is_valid_proposal_status("multiple_valid_options"));
    EXPECT_FALSE(is_valid_proposal_status("NO_RELIABLE_BILL"));
}

}  // namespace
}  // namespace yh::pipeline
