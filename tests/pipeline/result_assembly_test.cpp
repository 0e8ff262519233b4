/*
 * Tests the last stage of the pipeline, where the search results of single work items become one
 * pricing result that is then validated. The validation tests take a complete, valid result,
 * change one thing and look for the message this must cause, as an error or as a warning. The
 * status tests check how the statuses of several proposals fold into one. The assembly tests run
 * pairs of work item and search result through the whole stage and check references, questions and
 * what is shared between items.
 */
#include "pipeline/result_assembly.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pipeline/segmentation.h"
#include "pipeline/test_items.h"

namespace yh::pipeline {
namespace {

using core::Json;
using testing::Contains;
using testing::ElementsAre;
using testing::Not;

// ---- validation ----------------------------------------------------------------------

// A result that holds one roof-membrane proposal on a verified link, and
// nothing else: valid without a message.
Json assembly_roof_result() {
    // The parts are tied together by ids: the proposal names work item W1 and the bill, its line
    // names the quota, and the link joins the same bill and quota. A change to one of these ids
    // therefore shows up as a broken reference. The link also has its own unit, editions,
    // discipline and review status, and many rule cases below change it there instead of in the
    // quota record.
    return Json::parse(R"({
        "quota_edition": "2025", "standard_edition": "2024", "discipline": "building",
        "work_items": [{"id": "W1", "source_span": "屋面SBS改性沥青防水卷材 热熔法 一层", "discipline": "building",
                        "action": "", "object": "防水层", "location": "屋面", "material": "SBS改性沥青防水卷材",
                        "attributes": []}],
        "clarification_questions": [],
        "bills": [{"record_id": "bill:2024:116", "type": "bill_item", "code": "010902001", "title": "屋面卷材防水",
                   "unit": "m2", "edition": "2024", "discipline": "building"}],
        "quotas": [{"record_id": "quota:25001:38", "type": "quota_item", "code": "9-2-1",
                    "title": "屋面改性沥青卷材 热熔法 一层", "unit": "100m2", "edition": "2025",
                    "discipline": "building"}],
        "links": [{"record_id": "link:2024:40", "type": "bill_quota_link", "bill_record_id": "bill:2024:116",
                   "quota_record_id": "quota:25001:38", "code": "9-2-1", "title": "屋面改性沥青卷材 热熔法 一层",
                   "unit": "100m2", "edition": "2024", "standard_edition": "2024", "quota_edition": "2025",
                   "discipline": "building", "review_status": "VERIFIED"}],
        "proposals": [{"work_item_id": "W1", "bill_record_id": "bill:2024:116", "bill_code": "010902001",
                       "bill_unit": "m2", "status": "ready_for_review",
                       "business_status": "BILL_CONFIRMED_QUOTA_CONFIRMED", "data_basis": "pdf_verified_relation",
                       "hard_conflicts": [], "unresolved_question_ids": [], "confirmed": false,
                       "quota_lines": [{"record_id": "quota:25001:38", "code": "9-2-1", "role": "main",
                                        "unit": "100m2", "source_status": "source_page_linked",
                                        "review_status": "VERIFIED"}]}]
    })");
}

// This and the next helper return references into the result, so assigning through them changes
// the result itself. A reference may become invalid once its array grows.
Json& proposal_of(Json& result) { return result["proposals"][0]; }
Json& line_of(Json& result) { return result["proposals"][0]["quota_lines"][0]; }

// The rule table depends on this: a message found there comes from the change made, because the
// unchanged result has none.
TEST(ValidatePricingResult, TheBaseResultIsClean) {
    const ValidationReport report = validate_pricing_result(assembly_roof_result());
    EXPECT_TRUE(report.valid);
    EXPECT_TRUE(report.errors.empty());
    EXPECT_TRUE(report.warnings.empty());
    EXPECT_EQ(report.to_dict(), Json::parse(R"({"valid": true, "errors": [], "warnings": []})"));
}

// One rule of the validator: change breaks the valid result, message is the full text expected,
// and error tells whether it belongs to the errors or to the warnings.
struct RuleCase {
    const char* name;
    std::function<void(Json&)> change;
    std::string message;
    bool error;
};

TEST(ValidatePricingResult, EachRuleNamesItsFault) {
    // Messages name the work item first and the offending value last, with 空 written for an empty
    // or missing value. Several rows come in pairs that differ in the line's source status: what
    // is an error for an ordinary line becomes a warning for a machine candidate, because such a
    // line is waiting for a person to check it anyway.
    const std::vector<RuleCase> cases = {
        {"unknown work item", [](Json& r) { proposal_of(r)["work_item_id"] = "W9"; }, "方案引用了不存在的施工事项：W9",
         true},
        {"no work item id", [](Json& r) { proposal_of(r)["work_item_id"] = ""; }, "方案引用了不存在的施工事项：空",
         true},
        {"confirmed but not confirmable",
         [](Json& r) {
             // An open question stands against confirming, so the flag and the question together
             // must be refused.
             proposal_of(r)["confirmed"] = true;
             proposal_of(r)["unresolved_question_ids"] = Json::array({"Q1"});
         },
         "W1 未通过统一确认门禁", true},
        {"bad status", [](Json& r) { proposal_of(r)["status"] = "done"; }, "W1 的方案状态不合法：done", true},
        {"no status", [](Json& r) { proposal_of(r)["status"] = ""; }, "W1 的方案状态不合法：空", true},
        {"foreign bill", [](Json& r) { proposal_of(r)["bill_record_id"] = "bill:2024:999"; },
         "W1 的清单记录不在本轮白名单：bill:2024:999", true},
        {"bill edition", [](Json& r) { r["bills"][0]["edition"] = "2013"; }, "W1 的清单版本越界", true},
        {"bill discipline", [](Json& r) { r["bills"][0]["discipline"] = "municipal"; }, "W1 的清单专业越界", true},
        {"foreign quota", [](Json& r) { line_of(r)["record_id"] = "quota:1:1"; },
         "W1 的定额记录不在本轮白名单：quota:1:1", true},
        {"quota without id", [](Json& r) { line_of(r).erase("record_id"); }, "W1 的定额记录不在本轮白名单：空", true},
        {"repeated quota",
         [](Json& r) {
             // The line is copied before the array grows, and the copy takes another role. Two
             // main lines would break the rule of exactly one main line as well, and the row would
             // no longer test the repetition alone.
             Json again = line_of(r);
             again["role"] = "adjustment";
             proposal_of(r)["quota_lines"].push_back(again);
         },
         "W1 重复加入定额：quota:25001:38", true},
        {"bad role", [](Json& r) { line_of(r)["role"] = "helper"; }, "W1 的定额角色不合法：helper", true},
        {"no main line", [](Json& r) { line_of(r)["role"] = "adjustment"; }, "W1 的定额组合必须且只能有一个主项", true},
        {"ready without a link",
         [](Json& r) {
             // Once the links are gone, no record of this quota states a quota_edition, so the row
             // adds one to the quota record. What remains to complain about is the missing
             // relation.
             r["links"] = Json::array();
             r["quotas"][0]["quota_edition"] = "2025";
         },
         "W1 的可复核定额缺少明确 VERIFIED 清单关系：quota:25001:38", true},
        {"machine line without a link",
         [](Json& r) {
             // The same missing link as in the row above, but on a machine candidate it is a
             // warning. The status is in upper case here and in lower case in later rows; both
             // spellings must be recognised.
             r["links"] = Json::array();
             line_of(r)["source_status"] = "MACHINE_CANDIDATE";
         },
         "W1 的定额来自机器关系候选，未使用 VERIFIED 清单关系：quota:25001:38", false},
        {"unreviewed link", [](Json& r) { r["links"][0]["review_status"] = "UNREVIEWED"; },
         "W1 的定额关系不是 VERIFIED，不得进入可复核状态：quota:25001:38", true},
        {"unreviewed machine link",
         [](Json& r) {
             // An unreviewed link is tolerated for a machine candidate and stays a note for the
             // person who checks it.
             r["links"][0]["review_status"] = "UNREVIEWED";
             line_of(r)["source_status"] = "machine_candidate";
         },
         "W1 的定额关系为机器候选，待人工核验：quota:25001:38", false},
        {"quota edition", [](Json& r) { r["links"][0]["quota_edition"] = "2016"; }, "W1 的定额版本越界", true},
        {"link edition", [](Json& r) { r["links"][0]["standard_edition"] = "2013"; }, "W1 的关联清单版本越界", true},
        {"quota discipline", [](Json& r) { r["links"][0]["discipline"] = "municipal"; }, "W1 的定额专业越界", true},
        {"robot quota, not a machine candidate", [](Json& r) { r["links"][0]["discipline"] = "building-robot"; },
         "W1 的定额专业越界", true},
        {"condition conflicts", [](Json& r) { r["links"][0]["conflicts"] = Json::array({"厚度不符"}); },
         "W1 含有条件冲突定额：quota:25001:38", true},
        {"no PDF evidence", [](Json& r) { proposal_of(r)["data_basis"] = "structured_catalog"; },
         "W1 缺少 PDF-backed VERIFIED 关系证据，不得进入可复核状态", true},
        {"machine line in a ready proposal", [](Json& r) { line_of(r)["source_status"] = "machine_candidate"; },
         "W1 含机器关系候选，仅可用于内部复核，不得正式输出", false},
        {"ready without a bill", [](Json& r) { proposal_of(r)["bill_record_id"] = nullptr; },
         "W1 缺少进入可复核状态所需的清单或主定额", true},
        {"hard conflicts", [](Json& r) { proposal_of(r)["hard_conflicts"] = Json::array({"对象冲突"}); },
         "W1 存在语义硬冲突，不得进入可复核状态", true},
        {"waiting without a question", [](Json& r) { proposal_of(r)["status"] = "needs_clarification"; },
         "W1 标记待补信息，但没有结构化问题", false},
    };
    for (const RuleCase& c : cases) {
        // Built anew for each row, since the changes write into the result and would otherwise add
        // up.
        Json result = assembly_roof_result();
        c.change(result);
        const ValidationReport report = validate_pricing_result(result);
        if (c.error) {
            // The lookup allows further messages, because one change can break more than one rule.
            EXPECT_THAT(report.errors, Contains(c.message)) << c.name;
            EXPECT_FALSE(report.valid) << c.name;
        } else {
            EXPECT_THAT(report.warnings, Contains(c.message)) << c.name;
            // A warning must come alone: if the same change also caused an error, the milder
            // treatment would have no effect.
            EXPECT_TRUE(report.errors.empty()) << c.name;
        }
    }
}

// The counterpart to the robot row in the table. For a machine candidate, building-robot counts as
// part of building, while an ordinary line with the same discipline is out of bounds.
TEST(ValidatePricingResult, RobotQuotaOfAMachineLineStaysInBuilding) {
    Json result = assembly_roof_result();
    result["links"][0]["discipline"] = "building-robot";
    line_of(result)["source_status"] = "machine_candidate";
    // Asks for the absence of this one message; others are of no concern here.
    EXPECT_THAT(validate_pricing_result(result).errors, Not(Contains("W1 的定额专业越界")));
}

TEST(ValidatePricingResult, UnitsOfTheMainLine) {
    // Sets the unit on the bill and on the link. The quota record and the proposal's line keep
    // 100m2, so the expected messages come about only if the link's unit is the one compared.
    auto with_units = [](const char* bill_unit, const char* quota_unit) {
        Json result = assembly_roof_result();
        result["bills"][0]["unit"] = bill_unit;
        result["links"][0]["unit"] = quota_unit;
        return result;
    };
    // Area against volume: the thickness converts.
    Json thick = with_units("m2", "10m3");
    // A thickness turns an area into a volume: 100 m2 at 20 mm are 100 x 0.02 = 2 m3. With it
    // known, the differing units are noted as converted and are no error. The message writes 20mm
    // although the value is the real 20.0.
    thick["work_items"][0]["attributes"] =
        Json::parse(R"([{"key": "thickness", "value": 20.0, "unit": "mm", "source": "20mm厚"}])");
    ValidationReport report = validate_pricing_result(thick);
    EXPECT_THAT(report.warnings, Contains("W1 的清单与主定额已按20mm厚度换算"));
    EXPECT_TRUE(report.errors.empty());

    Json asked = with_units("m2", "10m3");
    // The thickness is not known but has been asked for, so the conversion is merely postponed.
    // The question must belong to the same work item and ask for the thickness field.
    asked["clarification_questions"] = Json::parse(R"([{"id": "Q1", "work_item_id": "W1", "field": "thickness"}])");
    EXPECT_THAT(validate_pricing_result(asked).warnings, Contains("W1 的清单与主定额需在补充厚度后换算"));
    // Neither a thickness nor a question about it: nothing could ever convert the units, and the
    // mismatch becomes an error.
    EXPECT_THAT(validate_pricing_result(with_units("m2", "10m3")).errors,
                Contains("W1 的清单与主定额单位维度不一致，且缺少厚度换算依据"));

    // Other pairs.
    EXPECT_THAT(validate_pricing_result(with_units("m", "100m2")).errors, Contains("W1 的清单与主定额单位维度不一致"));
    Json machine = with_units("m", "100m2");
    line_of(machine)["source_status"] = "machine_candidate";
    const auto machine_report = validate_pricing_result(machine);
    // Only part of the message is compared. It names both dimensions, area for the quota and
    // length for the bill, for whoever checks the candidate.
    EXPECT_THAT(machine_report.warnings,
                Contains(testing::HasSubstr("W1 的机器候选单位维度为area，与清单length不同，需人工核验计量口径")));
    // A bill counted by the item (项) has no dimension to compare, so the quantity is left for a
    // person to check.
    EXPECT_THAT(validate_pricing_result(with_units("项", "100m2")).warnings,
                Contains("W1 的清单按项计量，定额工程量需按项目实际数量复核"));
    // Wiring is counted by the metre of single wire.
    EXPECT_TRUE(validate_pricing_result(with_units("m", "100m单线")).errors.empty());
}

TEST(ValidatePricingResult, EachProposalIsJudgedByItsOwnWorkItemsView) {
    // The result-level link carries the annotations of the last work item
    // that judged it; the proposal's own item judged it free of conflicts.
    Json result = assembly_roof_result();
    // First the state without a view of the item's own: the conflict on the shared link reaches
    // the proposal and is an error.
    result["links"][0]["conflicts"] = Json::array({"防水做法冲突：自粘法不得套用热熔、热风焊接或冷粘子目"});
    EXPECT_THAT(validate_pricing_result(result).errors, Contains("W1 含有条件冲突定额：quota:25001:38"));
    // The view is found by its work item id and brings its own bills and links. Its link is taken
    // from a fresh base result, so it lacks the conflicts entry written above.
    Json own = Json::object();
    own["work_item_id"] = "W1";
    own["bills"] = result["bills"];
    own["links"] = Json::array({assembly_roof_result()["links"][0]});
    result["work_item_results"] = Json::array({own});
    // The full reports are compared, so the view must remove the conflict and must not cause any
    // other message.
    EXPECT_EQ(validate_pricing_result(result).to_dict(), validate_pricing_result(assembly_roof_result()).to_dict());
}

// Two proposals with the same bad status produce the same text, which must be reported once. The
// second half checks the warning about work items left out, which comes before the other warnings.
TEST(ValidatePricingResult, MessagesOnceInFirstOrder) {
    Json result = assembly_roof_result();
    result["proposals"].push_back(result["proposals"][0]);
    for (Json& proposal : result["proposals"]) proposal["status"] = "done";
    const ValidationReport report = validate_pricing_result(result);
    EXPECT_EQ(std::count(report.errors.begin(), report.errors.end(), "W1 的方案状态不合法：done"), 1);
    result["dropped_work_items"] = 3;
    EXPECT_EQ(validate_pricing_result(result).warnings.front(), dropped_work_items_warning(3));
    EXPECT_EQ(dropped_work_items_warning(3), "本次只分析前 8 个工作项，其余 3 项请分开提交。");
    // Named where the result keeps their texts; a long one by its beginning.
    result["dropped_work_item_texts"] = Json::array({"灯具安装", " ", std::string(40, 'a'), 7});
    EXPECT_EQ(validate_pricing_result(result).warnings.front(),
              "本次只分析前 8 个工作项，其余 3 项请分开提交：「灯具安装」「" + std::string(29, 'a') + "…」。");
}

// ---- overall statuses --------------------------------------------------------------

Json assembly_proposal(const char* status, const char* business) {
    // Just the two fields that the overall statuses are worked out from; the rest of a proposal
    // plays no part.
    Json p = Json::object();
    p["status"] = status;
    p["business_status"] = business;
    return p;
}

TEST(OverallStatuses, FollowTheProposals) {
    // The proposals of one result with the overall values expected of them. The field ready is the
    // number of proposals with the status ready_for_review.
    struct Case {
        std::vector<Json> proposals;
        const char* decision;
        const char* business;
        const char* level;
        long long ready;
    };
    // The least settled proposal decides: one without a match pulls the result down to
    // no_reliable_match, and one with an open question makes it needs_clarification. The level
    // follows the decision: high for ready, medium for questions or several options, low for no
    // match. The ready count looks at the status alone, so a ready proposal with
    // QUOTA_ONLY_NEEDS_REVIEW counts as well. No proposals at all are treated as no match.
    const std::vector<Case> cases = {
        {{}, "no_reliable_match", "NO_RELIABLE_BILL", "low", 0},
        {{assembly_proposal("ready_for_review", "BILL_CONFIRMED_QUOTA_CONFIRMED"),
          assembly_proposal("ready_for_review", "BILL_CONFIRMED_QUOTA_CONFIRMED")},
         "ready_for_review",
         "BILL_CONFIRMED_QUOTA_CONFIRMED",
         "high",
         2},
        // Confirmed only when every proposal is.
        {{assembly_proposal("ready_for_review", "BILL_CONFIRMED_QUOTA_CONFIRMED"),
          assembly_proposal("no_reliable_match", "NO_RELIABLE_BILL")},
         "no_reliable_match",
         "BILL_CONFIRMED_QUOTA_UNRESOLVED",
         "low",
         1},
        // A proposal downgraded by validation is no longer confirmed.
        {{assembly_proposal("no_reliable_match", "BILL_CONFIRMED_QUOTA_CONFIRMED")},
         "no_reliable_match",
         "BILL_CONFIRMED_QUOTA_UNRESOLVED",
         "low",
         0},
        {{assembly_proposal("ready_for_review", "BILL_CONFIRMED_QUOTA_CONFIRMED"),
          assembly_proposal("needs_clarification", "BILL_CONFIRMED_QUOTA_NEEDS_CLARIFICATION")},
         "needs_clarification",
         "BILL_CONFIRMED_QUOTA_NEEDS_CLARIFICATION",
         "medium",
         1},
        {{assembly_proposal("multiple_valid_options", "BILL_CONFIRMED_QUOTA_CONFIRMED"),
          assembly_proposal("ready_for_review", "QUOTA_ONLY_NEEDS_REVIEW")},
         "multiple_valid_options",
         "QUOTA_ONLY_NEEDS_REVIEW",
         "medium",
         1},
        {{assembly_proposal("needs_clarification", "NO_RELIABLE_BILL"), assembly_proposal("needs_clarification", "NO_RELIABLE_BILL")},
         "needs_clarification",
         "NO_RELIABLE_BILL",
         "medium",
         0},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The function needs nothing but the proposals and writes its findings into the same
        // result. The index identifies the row on failure, since the rows have no names.
        Json result = Json::object();
        result["proposals"] = Json(cases[i].proposals);
        detail::apply_overall_statuses(result);
        EXPECT_EQ(result["decision_status"], cases[i].decision) << i;
        EXPECT_EQ(result["business_status"], cases[i].business) << i;
        EXPECT_EQ(result["match_level"], cases[i].level) << i;
        EXPECT_EQ(result["progress"]["ready"], cases[i].ready) << i;
        EXPECT_EQ(result["progress"]["total"], cases[i].proposals.size()) << i;
    }
}

// ---- assembly --------------------------------------------------------------------------

WorkItem item_of(const std::string& span, const std::string& id) {
    // Runs the real extraction, so the items carry the attributes the pipeline would find in such
    // a text, with the discipline already known to be building.
    return extract_work_item(span, id, std::string("building"));
}

// A quota as a search would return it. To get one without a record id, callers pass an empty text
// and then erase the key, because an empty id and a missing one are different inputs.
Json assembly_quota(const std::string& record_id, const std::string& code, const std::string& title) {
    Json q = Json::object();
    q["record_id"] = record_id;
    q["type"] = "quota_item";
    q["code"] = code;
    q["title"] = title;
    q["unit"] = "10m3";
    q["edition"] = "2025";
    q["discipline"] = "building";
    return q;
}

// One work item's search result with quotas but no bills and no links. The reading of the text,
// that is conditions, canonical query and rewrites, is the same on every call. When it is missing
// from a result of two items, the number of items is the cause and not a disagreement between
// them.
Json search_with(std::vector<Json> quotas) {
    Json result = Json::object();
    result["conditions"] = Json::parse(R"({"thickness_mm": 100.0})");
    result["canonical_query"] = "混凝土垫层";
    result["semantic_rewrites"] = Json::array({"砼->混凝土"});
    result["bills"] = Json::array();
    result["quotas"] = Json(std::move(quotas));
    result["links"] = Json::array();
    result["guidance"] = Json::array();
    return result;
}

// Even an empty description yields the complete set of keys in fixed order, so readers of the
// result need no special case. Having nothing to propose is not an error: the result is valid and
// says that no match was found.
TEST(AssemblePricingResult, NoWorkItems) {
    const Json result = assemble_pricing_result("", {}, "2025", "2024", std::nullopt);
    EXPECT_THAT(keys_of(result),
                ElementsAre("analysis_version", "query", "quota_edition", "standard_edition", "discipline",
                            "work_items", "work_item_results", "clarification_questions", "proposals",
                            "decision_status", "business_status", "resolution_reasons", "match_level", "progress",
                            "conditions", "original_query", "canonical_query", "semantic_rewrites", "timing",
                            "search_backend", "hints", "formal_output_allowed", "bills", "quotas", "links", "guidance",
                            "semantic_candidates", "resolved_attribute_bus", "clarification_suppressed",
                            "clarification_required", "clarification_reason_codes", "review_notes", "validation"));
    EXPECT_EQ(result["decision_status"], "no_reliable_match");
    EXPECT_EQ(result["business_status"], "NO_RELIABLE_BILL");
    EXPECT_EQ(result["match_level"], "low");
    EXPECT_EQ(result["progress"], Json::parse(R"({"ready": 0, "total": 0})"));
    EXPECT_EQ(result["validation"]["valid"], true);
    EXPECT_EQ(result["search_backend"], "work_item_pipeline");
    // No duration was passed in, so timing stays an empty object instead of showing a zero.
    EXPECT_EQ(result["timing"], Json::object());
    EXPECT_EQ(result["discipline"], nullptr);
}

// Follows four quotas through two work items. The numbering runs over the items in order and gives
// a number to each record at its first appearance: quota:A is R1, quota:X is R2, and the record
// known by its chunk id is R3.
TEST(AssemblePricingResult, OneReferencePerRecordAcrossWorkItems) {
    const Json shared = assembly_quota("quota:X", "5-1-1", "现浇混凝土 垫层");
    // This record has neither a record id nor a chunk id. Nothing could refer to it, so it is left
    // out and must not use up a number.
    Json nameless = assembly_quota("", "5-1-9", "无编号");
    nameless.erase("record_id");
    // Here the chunk id takes the place of the missing record id.
    Json by_chunk = assembly_quota("", "5-1-3", "垫层 按块");
    by_chunk.erase("record_id");
    by_chunk["chunk_id"] = "quota:25001:77";
    const Json first = search_with({assembly_quota("quota:A", "5-1-2", "混凝土垫层 商品"), shared, nameless});
    // The shared record comes second, after a new one. Numbering each item by itself would give it
    // R2 by position as well, but then the new record would be R1 and not R3.
    const Json second = search_with({by_chunk, shared});
    const std::vector<ItemSearchResult> pairs = {{item_of("C15混凝土垫层 厚100mm", "W1"), first},
                                                 {item_of("C20混凝土垫层 厚150mm", "W2"), second}};
    const Json result = assemble_pricing_result("C15混凝土垫层 厚100mm；C20混凝土垫层 厚150mm", pairs, "2025", "2024",
                                                std::string("building"), 12.25);

    std::vector<std::string> ids;
    // Reads whichever id the record has; the nameless one has neither and would break this line if
    // it were still in the list.
    for (const Json& q : result["quotas"]) ids.push_back(q.contains("record_id") ? q["record_id"] : q["chunk_id"]);
    EXPECT_THAT(ids, ElementsAre("quota:A", "quota:X", "quota:25001:77"));
    EXPECT_EQ(result["quotas"][0]["reference"], "R1");
    EXPECT_EQ(result["quotas"][1]["reference"], "R2");
    EXPECT_EQ(result["quotas"][2]["reference"], "R3");
    // The record met again keeps its number in the second work item's result.
    const Json& second_quotas = result["work_item_results"][1]["quotas"];
    ASSERT_EQ(second_quotas.size(), 2u);
    EXPECT_EQ(second_quotas[1]["reference"], "R2");
    // The nameless record is dropped everywhere.
    EXPECT_EQ(result["work_item_results"][0]["quotas"].size(), 2u);
    EXPECT_EQ(result["work_item_results"][0]["work_item_id"], "W1");
    // The caller's search results are left alone.
    EXPECT_FALSE(pairs[0].second["quotas"][0].contains("reference"));

    // Two work items: no single reading of the description.
    EXPECT_EQ(result["conditions"], Json::object());
    EXPECT_EQ(result["canonical_query"], nullptr);
    EXPECT_EQ(result["semantic_rewrites"], Json::array());
    // 12.25 lies exactly between 12.2 and 12.3, and the tie goes to the even digit. Rounding
    // halves up would give 12.3.
    EXPECT_EQ(result["timing"]["local_ms"], 12.2);
    // With several items the attributes are filed under the work item's id, so that equal keys of
    // two items don't overwrite each other.
    EXPECT_THAT(keys_of(result["resolved_attribute_bus"]), ElementsAre("W1", "W2"));

    // Question ids run across the work items without gaps.
    int expected = 1;
    for (const Json& question : result["clarification_questions"]) {
        EXPECT_EQ(question["id"], "Q" + std::to_string(expected++));
    }
}

// The opposite of the test above: a single item's reading is the reading of the whole description
// and moves up to the top level.
TEST(AssemblePricingResult, OneWorkItemLendsItsReading) {
    const std::vector<ItemSearchResult> pairs = {
        {item_of("C15混凝土垫层 厚100mm", "W1"), search_with({assembly_quota("quota:A", "5-1-2", "混凝土垫层")})}};
    const Json result =
        assemble_pricing_result("C15混凝土垫层 厚100mm", pairs, "2025", "2024", std::string("building"));
    EXPECT_EQ(result["conditions"], Json::parse(R"({"thickness_mm": 100.0})"));
    EXPECT_EQ(result["canonical_query"], "混凝土垫层");
    EXPECT_EQ(result["semantic_rewrites"], Json::array({"砼->混凝土"}));
    EXPECT_TRUE(result["resolved_attribute_bus"].is_object());
    // With one item the attributes lie directly in the object, without a level for the work item
    // id. Readers have to know both shapes.
    EXPECT_FALSE(result["resolved_attribute_bus"].contains("W1"));
    EXPECT_EQ(result["original_query"], "C15混凝土垫层 厚100mm");
    EXPECT_EQ(result["formal_output_allowed"], false);
}

// A roof membrane bill and its verified link, as a search without a
// discipline returns them, with the catalogue's discipline hint.
Json roof_search(const char* discipline_hint) {
    // Reuses the three record groups of the valid result, so that bill, quota and link still fit
    // together.
    Json result = assembly_roof_result();
    Json search = Json::object();
    for (const char* group : {"bills", "quotas", "links"}) search[group] = result[group];
    // The link's title is made equal to the work item's text, which leaves no difference in
    // wording that could raise a question of its own.
    search["links"][0]["title"] = "屋面SBS改性沥青防水卷材 热熔法 一层";
    search["hints"] = Json::array({discipline_hint});
    return search;
}

// Both items meet the same doubt about the discipline, but the answer holds for the whole result,
// so the question is put once, under the first item.
TEST(AssemblePricingResult, TheDisciplineIsAskedOnceForTheWholeResult) {
    // The options of the question are taken from the brackets of this hint: 安装 and 建筑, followed by
    // 不确定 for a user who can't tell.
    const char* several = "多个专业均有相近子目（安装、建筑），请在顶部确认专业，避免错套。";
    const std::vector<ItemSearchResult> pairs = {
        {extract_work_item("屋面SBS改性沥青防水卷材 热熔法 一层", "W1"), roof_search(several)},
        {extract_work_item("屋面SBS改性沥青防水卷材 热熔法 一层", "W2"), roof_search(several)}};
    // The discipline is left open here and in the extraction above; that is the condition under
    // which the hint matters.
    const Json result = assemble_pricing_result("x", pairs, "2025", "2024", std::nullopt);
    std::vector<std::string> asked;
    for (const Json& q : result["clarification_questions"]) {
        // Item and field are joined into one text, so a single comparison shows who is asked and
        // about what, and that nothing else is asked.
        asked.push_back(core::get_text(q, "work_item_id") + " " + core::get_text(q, "field"));
    }
    EXPECT_THAT(asked, ElementsAre("W1 discipline"));
    EXPECT_EQ(result["clarification_questions"][0]["options"], Json::array({"安装", "建筑", "不确定"}));
    // The second item keeps the hint in its search result.
    EXPECT_EQ(result["work_item_results"][1]["hints"][0], several);

    // A note that every discipline was searched asks nothing.
    const std::vector<ItemSearchResult> noted = {{extract_work_item("屋面SBS改性沥青防水卷材 热熔法 一层", "W1"),
                                                  roof_search("当前为“全部专业”检索，锁定专业可减少跨专业干扰。")}};
    const Json plain = assemble_pricing_result("x", noted, "2025", "2024", std::nullopt);
    EXPECT_EQ(plain["clarification_questions"], Json::array());
    // The records are the same as before, so the proposal reaching ready_for_review shows that
    // this note doesn't hold it back.
    EXPECT_EQ(plain["proposals"][0]["status"], "ready_for_review");
}

// The words 仅安装 stand after a comma in the description and are not part of the first item's span.
// Assembly has to carry them over, because they limit what the item covers.
TEST(AssemblePricingResult, GrateScopeOfTheDescriptionReachesTheGrateItem) {
    WorkItem grate = item_of("不锈钢篦子更换", "W1");
    // Set by hand, so the test doesn't depend on how the extraction names the object. The second
    // item is copied afterwards and is a grate item too.
    grate.object = "排水篦子";
    WorkItem stated = grate;
    stated.id = "W2";
    stated.source_span = "成品篦子更换";
    const std::vector<ItemSearchResult> pairs = {{grate, search_with({})}, {stated, search_with({})}};
    const Json result =
        assemble_pricing_result("不锈钢篦子更换，仅安装；成品篦子更换", pairs, "2025", "2024", std::string("building"));
    // The scope is added to the span after a comma. The second item, whose span already says 成品,
    // keeps its own wording and doesn't take over the limit meant for the first.
    EXPECT_EQ(result["work_items"][0]["source_span"], "不锈钢篦子更换，仅安装");
    EXPECT_EQ(result["work_items"][1]["source_span"], "成品篦子更换");
}

}  // namespace
}  // namespace yh::pipeline
