/*
 * Exercises the gate that decides whether a priced result may leave as formal output. The fixtures
 * build one result and one pricing context that satisfy all sixteen checks, and most tests then
 * change a single fact and compare which checks fail. A report is built from both documents:
 * failed checks become blocking reasons, which stop even internal pricing, or warnings, which stop
 * only formal output. require_formal_output returns that same report when output is allowed and
 * otherwise throws FormalOutputBlocked carrying it. The mutations rely on the fixtures' literal
 * ids, amounts and dates agreeing with each other, so a changed fixture value has to be changed
 * everywhere it recurs.
 */
#include "pipeline/formal_readiness.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/text.h"
#include "pipeline/audit_chain.h"

namespace yh::pipeline {
namespace {

using Texts = std::vector<std::string>;

// ---- fixtures -------------------------------------------------------------------

Json proposal(const std::string& work_item_id, const std::string& quota_id) {
    // Record ids are derived from the arguments, so W1 with quota:7-1 gives "bill:W1" and
    // "link:quota:7-1", and two proposals never share an id unless the caller repeats one. The
    // extra pair of braces around the quota line makes quota_lines an array holding one object,
    // which first_line() depends on.
    return {
        {"work_item_id", work_item_id},
        {"bill_record_id", "bill:" + work_item_id},
        {"bill_code", "010904001"},
        {"quota_lines",
         {{{"record_id", quota_id},
           {"role", "main"},
           {"source_link_record_id", "link:" + quota_id},
           {"review_status", "verified"},
           {"source_status", "source_page_linked"},
           {"evidence_pages", {"定额 p88"}}}}},
        {"hard_conflicts", Json::array()},
        {"unresolved_question_ids", Json::array()},
        {"evidence_pages", {"清单 p12"}},
        {"evidence_located", true},
        {"data_basis", "pdf_verified_relation"},
        {"source_review_required", false},
        {"status", "ready_for_review"},
        {"confirmed", true},
    };
}

// Two work items, each with a confirmed, confirmable, page-verified proposal.
Json ready_result() {
    // formal_output_allowed is false here although the complete case expects true in the report:
    // the verdict comes from the checks and is not copied from the result. The order matters as
    // well, because the mutations address W1 as index 0 and W2 as index 1.
    return {
        {"work_items", {{{"id", "W1"}, {"object", "防水层"}}, {{"id", "W2"}, {"object", "找平层"}}}},
        {"proposals", {proposal("W1", "quota:7-1"), proposal("W2", "quota:11-1")}},
        {"formal_output_allowed", false},
    };
}

// Builds a two-record chain, resource_cost followed by line_total. The same args object is reused
// with only the event changed, so both records carry identical inputs and outputs. The records
// have to go through append_record in this order; editing one afterwards, as the tampered case
// does, must make the chain fail verification.
Json line_chain(const std::string& resource, const std::string& amount) {
    std::vector<Json> chain;
    AuditRecordArgs args;
    args.event = "resource_cost";
    args.inputs = {{"resource_id", resource}};
    args.outputs = {{"amount", amount}};
    append_record(chain, args);
    args.event = "line_total";
    append_record(chain, args);
    return Json(chain);
}

// Adds the provenance that fee and tax rules share, overwriting any of these keys already in the
// argument. The region matches the context's, and the validity window of 2025 contains its
// reference date of 2025-06-30. Version has to be the same on the profiles and on each fee rule:
// giving one rule 2024.2 is enough to fail fee_rules_complete.
Json verified_rule(Json rule) {
    rule["status"] = "VERIFIED";
    rule["source"] = "浙建建〔2025〕1号";
    rule["evidence"] = "取费文件 第3页";
    rule["version"] = "2025.1";
    rule["region"] = "杭州";
    rule["effective_from"] = "2025-01-01";
    rule["effective_until"] = "2025-12-31";
    return rule;
}

// A pricing context that satisfies every formal check for ready_result().
Json complete_context() {
    // The two halves are spelled differently on purpose of coverage: price_id or id, evidence_refs
    // or evidence, as_of or date, amounts as text or as numbers, and both must pass. P1 leaves out
    // status, currency and tax flag, so their absence is acceptable here. W1 consumes R1 in 10m2
    // while its price is per m2, which passes because the units convert. The line amounts add up
    // to the total: 66.67 + 33.33 = 100.00.
    Json context = {
        {"region", "杭州"},
        {"as_of", "2025-06-30"},
        {"currency", "cny"},
        {"tax_included", false},
        {"quantities", {{"W1", {{"value", "12.5"}, {"unit", "m2"}}}, {"W2", {{"value", 3}, {"unit", "m3"}}}}},
        {"price_records",
         {{{"price_id", "P1"},
           {"resource_id", "R1"},
           {"name", "防水卷材"},
           {"unit", "m2"},
           {"value", "38.50"},
           {"source", "杭州信息价"},
           {"version", "2025-06"},
           {"approved", true},
           {"evidence_refs", {"", "信息价 2025-06 第4页"}},
           {"region", "杭州"},
           {"as_of", "2025-06-01"}},
          {{"id", "P2"},
           {"resource_id", "R2"},
           {"name", "水泥砂浆"},
           {"unit", "m3"},
           {"value", 420},
           {"source", "杭州信息价"},
           {"version", "2025-06"},
           {"approved", true},
           {"evidence", "信息价 2025-06 第9页"},
           {"status", "active"},
           {"currency", "CNY"},
           {"region", "杭州"},
           {"tax_included", "False"},
           {"date", "2025-05-01T00:00:00+08:00"},
           {"valid_until", "2025-12-31"}}}},
        {"computed_lines",
         {{"W1",
           {{"status", "CALCULATED"},
            {"amount", "66.67"},
            {"used_prices", {{{"price_id", "P1"}, {"resource_id", "R1"}, {"unit", "m2"}}}},
            {"resource_consumptions", {{{"resource_id", "R1"}, {"unit", "10m2"}}}},
            {"audit_chain", line_chain("R1", "66.67")}}},
          {"W2",
           {{"status", "calculated"},
            {"amount", 33.33},
            {"used_prices", {{{"id", "P2"}, {"resource_id", "R2"}}}},
            {"audit_nodes", {{{"kind", "resource_cost"}, {"inputs", {{"resource_id", "R2"}, {"unit", "m3"}}}}}},
            {"audit_chain", line_chain("R2", "33.33")}}}}},
        {"totals", {{"amount", "100.00"}}},
        {"fee_profile", verified_rule({{"profile_id", "FP-2025"}})},
        {"tax_profile", verified_rule({{"rule_id", "VAT9"}, {"tax_base", "before_tax"}, {"rate", "0.09"}})},
        {"fee_rules",
         {verified_rule({{"rule_id", "F1"}, {"name", "企业管理费"}, {"base", "direct_cost"}, {"rate", "0.12"}}),
          verified_rule({{"id", "F2"}, {"name", "利润"}, {"base", "direct_cost"}, {"rate", 0.05}})}},
        {"calculation_fingerprint_payload", {{"total", "100.00"}, {"lines", {"W1", "W2"}}}},
    };
    // This chain covers the whole calculation and feeds audit_chain_complete; the chains inside
    // computed_lines are separate and feed calculation_lineage_complete.
    context["audit_chain"] = line_chain("ALL", "100.00");
    // Has to run after the payload is in place, since the fingerprint is taken from it. A case
    // that edits the payload later leaves this value stale, which is how a mismatch is produced.
    context["calculation_fingerprint"] = fingerprint(context["calculation_fingerprint_payload"]);
    return context;
}

Texts texts(const Json& report, const char* key) { return core::get_text_list(report, key); }

// Names come out in the order the report stores its checks, and callers compare them as ordered
// vectors. Expected lists must therefore follow the order of ALL_CHECKS, not the order in which a
// mutation causes the failures.
Texts failed_checks(const Json& report) {
    Texts failed;
    for (const auto& [name, passed] : core::get_map(report, "checks").items()) {
        if (!passed.get<bool>()) failed.push_back(name);
    }
    return failed;
}

// The order is part of the expectation, as the complete case compares the report's keys with this
// list one by one. The empty-result test also removes test_data_absent by its position, 14 counted
// from zero, so inserting a name ahead of it means adjusting that index.
const Texts ALL_CHECKS = {
    "all_proposals_confirmed",
    "proposal_structure_valid",
    "pdf_evidence_complete",
    "verified_relation_complete",
    "quantity_present",
    "quantity_coverage_complete",
    "material_price_present",
    "price_source_compliant",
    "used_price_provenance_complete",
    "fee_tax_present",
    "fee_rules_complete",
    "pricing_calculation_complete",
    "calculation_lineage_complete",
    "audit_chain_complete",
    "test_data_absent",
    "source_review_clear",
};

// ---- statuses -------------------------------------------------------------------

TEST(FormalReadiness, CompleteContextAllowsFormalOutput) {
    const Json report = build_formal_readiness_report(ready_result(), complete_context());

    EXPECT_EQ(report.at("status"), "READY_FOR_FORMAL_OUTPUT");
    // Collecting the keys and comparing the full list catches a check that was added, dropped or
    // moved, which looking up single names would miss.
    Texts keys;
    for (const auto& item : report.at("checks").items()) keys.push_back(item.key());
    EXPECT_EQ(keys, ALL_CHECKS);
    EXPECT_EQ(failed_checks(report), Texts{});
    EXPECT_EQ(texts(report, "blocking_reasons"), Texts{});
    EXPECT_EQ(texts(report, "warnings"), Texts{});
    EXPECT_EQ(texts(report, "next_actions"), Texts{});
    EXPECT_EQ(report.at("formal_output_allowed"), true);
    EXPECT_EQ(report.at("internal_pricing_allowed"), true);
    // Each proposal holds one quota line, so two proposals give two verified lines and no machine
    // candidates. Comparing the whole object also fails if a counter is added to the report
    // without being listed here.
    const Json coverage = {
        {"work_item_count", 2},
        {"proposal_count", 2},
        {"confirmed_proposal_count", 2},
        {"verified_quota_line_count", 2},
        {"machine_candidate_line_count", 0},
        {"quantity_item_count", 2},
        {"price_record_count", 2},
        {"used_price_record_count", 2},
        {"fee_rule_count", 2},
    };
    EXPECT_EQ(report.at("evidence_coverage"), coverage);
    // The allowed path hands back the report instead of throwing, and equality with the one built
    // above shows that the gate applies no extra conditions of its own.
    EXPECT_EQ(require_formal_output(ready_result(), complete_context()), report);
}

TEST(FormalReadiness, ConfirmedResultAloneIsReadyForInternalPricingOnly) {
    Json result = ready_result();
    const Json report = build_formal_readiness_report(result);

    // No blocking reason is present, which is enough for internal pricing. The ten checks from
    // quantity_present to audit_chain_complete fail for want of a context, and each adds one
    // warning, hence the count of 10 below.
    EXPECT_EQ(report.at("status"), "READY_FOR_INTERNAL_PRICING");
    EXPECT_EQ(report.at("internal_pricing_allowed"), true);
    EXPECT_EQ(report.at("formal_output_allowed"), false);
    EXPECT_EQ(texts(report, "blocking_reasons"), Texts{});
    EXPECT_EQ(texts(report, "warnings").size(), 10U);  // everything the context would have to supply
    try {
        require_formal_output(result);
        FAIL() << "formal output allowed without a context";
    } catch (const FormalOutputBlocked& e) {
        // With an empty blocking list there is nothing to quote, so the exception uses this
        // general sentence. When reasons exist, the message is made from them instead, as the
        // empty-result test shows.
        EXPECT_STREQ(e.what(), "当前结果尚未满足正式成果输出条件");
        EXPECT_EQ(e.report(), report);
    }
    EXPECT_EQ(result, ready_result());  // nothing changed
}

TEST(FormalReadiness, EmptyResultIsBlockedOnEverything) {
    // Null, an empty object and a plain string must all behave like a result with no content, and
    // the context is an array where a map is expected. Wrong types are to end in a BLOCKED report,
    // not in an exception from the report builder.
    for (const Json& result : {Json(nullptr), Json::object(), Json("not a map")}) {
        const Json report = build_formal_readiness_report(result, Json::array());
        EXPECT_EQ(report.at("status"), "BLOCKED");
        Texts expected_failed(ALL_CHECKS.begin(), ALL_CHECKS.end());
        expected_failed.erase(expected_failed.begin() + 14);  // test_data_absent holds
        EXPECT_EQ(failed_checks(report), expected_failed);
        EXPECT_EQ(texts(report, "blocking_reasons"),
                  (Texts{"整单尚未完成逐项人工确认", "清单/定额组合未通过结构化确认门禁", "仍有资料依据需要人工复核"}));
        // Fifteen checks fail here. Three of them block, which leaves 12 warnings. The 13 actions
        // are one for each warning plus one for the missing confirmation; the other two blocking
        // checks contribute no action.
        EXPECT_EQ(texts(report, "warnings").size(), 12U);
        EXPECT_EQ(texts(report, "next_actions").size(), 13U);
        EXPECT_EQ(texts(report, "next_actions").front(), "完成所有施工事项的清单与定额确认");
        for (const auto& item : report.at("evidence_coverage").items()) EXPECT_EQ(item.value(), 0) << item.key();
        try {
            require_formal_output(result);
            FAIL();
        } catch (const FormalOutputBlocked& e) {
            // The message is the blocking reasons joined with "; " in report order, so rewording
            // any one of them changes this text too.
            EXPECT_STREQ(e.what(),
                         "整单尚未完成逐项人工确认; 清单/定额组合未通过结构化确认门禁; 仍有资料依据需要人工复核");
            EXPECT_EQ(e.name(), "FormalOutputBlocked");
        }
    }
}

// ---- each named check failing -------------------------------------------------------

struct CheckCase {
    const char* name;
    // Receives fresh copies of both fixtures and edits them in place; a case ignores the parameter
    // it does not need.
    std::function<void(Json& result, Json& context)> mutate;
    Texts failed;
    // BLOCKED goes with a non-empty blocking list, and READY_FOR_INTERNAL_PRICING with warnings
    // alone.
    std::string status;
    Texts blocking;
    Texts warnings;
    Texts next_actions;
};

// Returns a reference into the caller's document, so assignments through it change the result
// itself. It must not be kept after that document is gone or its arrays have been altered.
Json& first_line(Json& result) { return result["proposals"][0]["quota_lines"][0]; }

// Covers the wording as well as the outcome: each case pins the failed checks, the status, the
// reasons and the actions. The texts are expected in check order, and a check may have a reason
// without an action, as proposal_structure_valid and source_review_clear do.
TEST(FormalReadiness, EachCheckFailingGivesItsReasonAndAction) {
    const std::string internal = "READY_FOR_INTERNAL_PRICING";
    // Some checks cannot fail alone: one missing input fails every check built on it.
    const std::vector<CheckCase> cases = {
        {"unconfirmed",
         [](Json& r, Json&) { r["proposals"][1]["confirmed"] = false; },
         {"all_proposals_confirmed"},
         "BLOCKED",
         {"整单尚未完成逐项人工确认"},
         {},
         {"完成所有施工事项的清单与定额确认"}},
        {"not confirmable",
         [](Json& r, Json&) { r["proposals"][0]["bill_code"] = " "; },
         {"proposal_structure_valid"},
         "BLOCKED",
         {"清单/定额组合未通过结构化确认门禁"},
         {},
         {}},
        {"evidence not located",
         [](Json& r, Json&) { r["proposals"][0]["evidence_located"] = false; },
         {"pdf_evidence_complete"},
         internal,
         {},
         {"原书页级证据未完整闭环"},
         {"补齐清单和定额原书页证据"}},
        {"line without link",
         [](Json& r, Json&) { first_line(r)["source_link_record_id"] = ""; },
         {"verified_relation_complete"},
         internal,
         {},
         {"清单与主定额的 VERIFIED 关系未完整闭环"},
         {"补齐人工核验的清单-定额关系"}},
        {"negative quantity",
         [](Json&, Json& c) { c["quantities"]["W1"]["value"] = -1; },
         {"quantity_present", "quantity_coverage_complete"},
         internal,
         {},
         {"未提供每个施工事项的工程量和单位", "工程量没有与全部施工事项一一对应"},
         {"录入工程量、单位及计算口径", "确保每个施工事项恰有一套工程量、单位和计算口径"}},
        {"quantity for an unknown item",
         [](Json&, Json& c) {
             // W1 and W2 still have valid quantities, so quantity_present holds. Coverage asks for
             // a one-to-one match with the work items, and the surplus W3 breaks it.
             c["quantities"]["W3"] = {{"value", 1}, {"unit", "m"}};
         },
         {"quantity_coverage_complete"},
         internal,
         {},
         {"工程量没有与全部施工事项一一对应"},
         {"确保每个施工事项恰有一套工程量、单位和计算口径"}},
        {"no prices",
         [](Json&, Json& c) { c.erase("price_records"); },
         {"material_price_present", "price_source_compliant", "used_price_provenance_complete"},
         internal,
         {},
         {"未提供人材机价格口径", "价格来源或审核状态不满足正式要求", "计算结果没有闭环到实际使用的正式价格记录"},
         {"导入带来源和日期的人材机价格", "补齐价格来源、证据、审核和版本",
          "为每条计算结果保存实际使用的价格 ID、来源、版本和审核证据"}},
        {"inactive price",
         [](Json&, Json& c) { c["price_records"][0]["status"] = "Retired"; },
         {"price_source_compliant"},
         internal,
         {},
         {"价格来源或审核状态不满足正式要求"},
         {"补齐价格来源、证据、审核和版本"}},
        {"used price in another unit",
         [](Json&, Json& c) { c["computed_lines"]["W1"]["used_prices"][0]["unit"] = "m3"; },
         {"used_price_provenance_complete"},
         internal,
         {},
         {"计算结果没有闭环到实际使用的正式价格记录"},
         {"为每条计算结果保存实际使用的价格 ID、来源、版本和审核证据"}},
        {"fee profile of another region",
         [](Json&, Json& c) { c["fee_profile"]["region"] = "宁波"; },
         {"fee_tax_present", "fee_rules_complete"},
         internal,
         {},
         {"未提供取费和税金口径", "取费规则没有形成可验证的版本化配置"},
         {"配置取费、规费、利润和税金参数", "提供已审核的取费、规费、利润和税金规则"}},
        {"fee rate of 1",
         [](Json&, Json& c) { c["fee_rules"][1]["rate"] = "1"; },
         {"fee_rules_complete"},
         internal,
         {},
         {"取费规则没有形成可验证的版本化配置"},
         {"提供已审核的取费、规费、利润和税金规则"}},
        {"total off by 0.02",
         [](Json&, Json& c) { c["totals"]["amount"] = "100.02"; },
         {"pricing_calculation_complete"},
         internal,
         {},
         {"尚未形成可审计的综合单价、合价和汇总金额"},
         {"完成定额量、人材机、取费、税金和金额计算并保存计算链"}},
        {"tampered line chain",
         [](Json&, Json& c) { c["computed_lines"]["W2"]["audit_chain"][0]["outputs"]["amount"] = "33.34"; },
         {"calculation_lineage_complete"},
         internal,
         {},
         {"计算行缺少资源使用记录或逐行审计链"},
         {"保存每个施工事项的计算状态、实际价格记录和审计节点"}},
        {"upper-case fingerprint",
         [](Json&, Json& c) {
             // The digits are unchanged and only the letter case differs, yet the check must fail:
             // a fingerprint is not matched case-insensitively.
             c["calculation_fingerprint"] = core::to_upper(c["calculation_fingerprint"].get<std::string>());
         },
         {"audit_chain_complete"},
         internal,
         {},
         {"计算审计链或计算指纹不完整"},
         {"保存输入、公式、中间值、版本和最终指纹"}},
        {"test flag deep in the result",
         [](Json& r, Json&) {
             // The flag sits under a key the fixture does not otherwise use, four levels down
             // through proposals, quota_lines and metadata. Finding it requires a search of the
             // whole document, not a look at known fields.
             first_line(r)["metadata"] = {{"test_only", true}};
         },
         {"test_data_absent"},
         internal,
         {},
         {"当前结果包含测试数据或测试规则"},
         {"替换为正式审核数据后再申请正式输出"}},
        {"source review pending",
         [](Json& r, Json&) { r["proposals"][1]["source_review_required"] = true; },
         {"pdf_evidence_complete", "source_review_clear"},
         "BLOCKED",
         {"仍有资料依据需要人工复核"},
         {"原书页级证据未完整闭环"},
         {"补齐清单和定额原书页证据"}},
    };
    // Both documents are rebuilt for each case so that no mutation leaks into the next one, and
    // the report is built only after the mutation has run.
    for (const CheckCase& c : cases) {
        Json result = ready_result();
        Json context = complete_context();
        c.mutate(result, context);
        const Json report = build_formal_readiness_report(result, context);
        EXPECT_EQ(failed_checks(report), c.failed) << c.name;
        EXPECT_EQ(report.at("status"), c.status) << c.name;
        EXPECT_EQ(texts(report, "blocking_reasons"), c.blocking) << c.name;
        EXPECT_EQ(texts(report, "warnings"), c.warnings) << c.name;
        EXPECT_EQ(texts(report, "next_actions"), c.next_actions) << c.name;
    }
}

// ---- finer rules: one mutation each, the checks that then fail --------------------

struct EdgeCase {
    // Carries only the failed checks, because the reason and action belonging to each check are
    // already pinned by CheckCase. An empty failed list means the change must be tolerated.
    const char* name;
    std::function<void(Json& result, Json& context)> mutate;
    Texts failed;
};

// Many cases here probe one side of a limit whose other side is in the fixture or the table above.
// A total of 100.01 against lines summing to 100.00 passes, while 100.02 fails above. Against the
// reference date 2025-06-30, a price dated 2025-07-01 is too late and one valid until 2025-06-29
// has expired.
TEST(FormalReadiness, ValueRulesOfTheChecks) {
    const std::vector<EdgeCase> cases = {
        // Item mapping.
        {"two proposals for one item",
         [](Json& r, Json&) { r["proposals"][1]["work_item_id"] = "W1"; },
         {"all_proposals_confirmed", "quantity_coverage_complete", "calculation_lineage_complete"}},
        {"hidden proposal",
         [](Json& r, Json&) { r["proposals"][1]["_display_suppressed"] = true; },
         {"all_proposals_confirmed", "quantity_coverage_complete", "calculation_lineage_complete"}},
        {"hidden proposal and its item",
         [](Json& r, Json& c) {
             // Hiding the proposal alone fails three checks, as the case before shows, because W2
             // would still expect one. Here the item is hidden too, and its quantity and computed
             // line are removed, so the total has to drop to W1's 66.67 for the sum to agree.
             r["proposals"][1]["_display_suppressed"] = true;
             r["work_items"][1]["_display_suppressed"] = true;
             c["quantities"].erase("W2");
             c["computed_lines"].erase("W2");
             c["totals"]["amount"] = "66.67";
         },
         {}},  // an unused price record does not hurt
        // Quantities.
        {"quantity of zero", [](Json&, Json& c) { c["quantities"]["W2"]["value"] = "0"; }, {}},
        {"quantity without unit",
         [](Json&, Json& c) { c["quantities"]["W2"]["unit"] = " "; },
         {"quantity_present", "quantity_coverage_complete"}},
        {"context lacks an item the proposal quantifies",
         [](Json& r, Json& c) {
             // W2 keeps its quantity, so the context still supplies some. In that situation the
             // proposal's own 5 m2 is not used to fill the gap for W1.
             c["quantities"].erase("W1");
             r["proposals"][0]["quantity"] = {{"value", 5}, {"unit", "m2"}};
         },
         {"quantity_present", "quantity_coverage_complete"}},
        // Pricing basis and price records.
        {"record without currency in USD",
         [](Json&, Json& c) {
             // P2 is moved to usd along with the context, which leaves P1, the record without a
             // currency, as the only possible mismatch. The same omission passes under cny in the
             // fixture, so a missing currency is not simply taken to be the context's.
             c["currency"] = "USD";
             c["price_records"][1]["currency"] = "usd";
         },
         {"price_source_compliant"}},
        {"status in lower case", [](Json&, Json& c) { c["price_records"][0]["status"] = "active"; }, {}},
        {"present tax flag without value",
         [](Json&, Json& c) {
             // The key that is present decides, even with a null value. The usable false under
             // price_tax_included is not consulted, and the tax basis counts as unknown.
             c["tax_included"] = nullptr;
             c["price_tax_included"] = false;
         },
         {"price_source_compliant"}},
        {"tax flag as text", [](Json&, Json& c) { c["tax_included"] = " FALSE "; }, {}},
        {"unknown tax flag", [](Json&, Json& c) { c["tax_included"] = "no"; }, {"price_source_compliant"}},
        {"impossible reference date",
         [](Json&, Json& c) { c["as_of"] = "2025-06-31"; },
         {"price_source_compliant"}},  // fee rules compare only with a known date
        {"reference date with a time", [](Json&, Json& c) { c["as_of"] = " 2025-06-30T09:30:00+08:00"; }, {}},
        {"price dated after the reference",
         [](Json&, Json& c) { c["price_records"][0]["as_of"] = "2025-07-01"; },
         {"price_source_compliant"}},
        {"price expired",
         [](Json&, Json& c) { c["price_records"][1]["valid_until"] = "2025-06-29"; },
         {"price_source_compliant"}},
        {"blank evidence",
         [](Json&, Json& c) {
             // One usable reference is enough, since the fixture's list also begins with an empty
             // string and passes. Here both entries are blank, and as W1 uses P1, the provenance
             // check falls together with the source check.
             c["price_records"][0]["evidence_refs"] = {" ", ""};
         },
         {"price_source_compliant", "used_price_provenance_complete"}},
        {"repeated price id",
         [](Json&, Json& c) { c["price_records"][1]["id"] = "P1"; },
         {"price_source_compliant", "used_price_provenance_complete"}},
        {"price records under the other name",
         [](Json&, Json& c) {
             // The copy must come before the erase, otherwise there would be nothing left to move
             // to the other name.
             c["prices"] = c["price_records"];
             c.erase("price_records");
         },
         {}},
        // Used prices and resources.
        {"consumed resource without price",
         [](Json&, Json& c) {
             // R9 is listed under resources, next to the resource_consumptions the line already
             // has, and still counts as consumed. W1's only used price is for R1, so R9 remains
             // unpriced.
             c["computed_lines"]["W1"]["resources"] = {{{"id", "R9"}}};
         },
         {"used_price_provenance_complete"}},
        {"consumption in a unit no used price converts to",
         [](Json&, Json& c) { c["computed_lines"]["W1"]["resource_consumptions"][0]["unit"] = "kg"; },
         {"used_price_provenance_complete"}},
        {"used price for an unapproved record",
         [](Json&, Json& c) { c["price_records"][1]["approved"] = false; },
         {"price_source_compliant", "used_price_provenance_complete"}},
        // Fee and tax rules.
        {"tax rate of 1",
         [](Json&, Json& c) { c["tax_profile"]["rate"] = 1; },
         {"fee_tax_present", "fee_rules_complete"}},
        {"tax base naming a fee rule", [](Json&, Json& c) { c["tax_profile"]["tax_base"] = "利润"; }, {}},
        {"tax base unknown", [](Json&, Json& c) { c["tax_profile"]["tax_base"] = "利润总额"; }, {"fee_rules_complete"}},
        {"fee rule of another version",
         [](Json&, Json& c) { c["fee_rules"][0]["version"] = "2024.2"; },
         {"fee_rules_complete"}},
        {"repeated fee rule id", [](Json&, Json& c) { c["fee_rules"][1]["rule_id"] = "F1"; }, {"fee_rules_complete"}},
        {"fee profile not yet in force",
         [](Json&, Json& c) { c["fee_profile"]["effective_from"] = "2025-07-01"; },
         {"fee_tax_present", "fee_rules_complete"}},
        // Calculation.
        {"total off by 0.01", [](Json&, Json& c) { c["totals"]["amount"] = "100.01"; }, {}},
        {"present amount key wins",
         [](Json&, Json& c) {
             // As with the tax flag, presence beats usefulness: amount exists but is null, so the
             // correct 100.00 under total is not read.
             c["totals"] = {{"amount", nullptr}, {"total", "100.00"}};
         },
         {"pricing_calculation_complete"}},
        {"line with errors",
         [](Json&, Json& c) { c["computed_lines"]["W2"]["errors"] = {"缺少价格"}; },
         {"pricing_calculation_complete", "calculation_lineage_complete"}},
        {"line without resource usage",
         [](Json&, Json& c) { c["computed_lines"]["W2"].erase("audit_nodes"); },
         {"calculation_lineage_complete"}},
        // Audit chain.
        {"test record in the chain",
         [](Json&, Json& c) { c["audit_chain"][0]["test_only"] = true; },
         {"audit_chain_complete", "test_data_absent"}},
        {"chain entry that is not a map",
         [](Json&, Json& c) { c["audit_chain"].push_back("node"); },
         {"audit_chain_complete"}},
        {"fingerprint of another payload",
         [](Json&, Json& c) { c["calculation_fingerprint_payload"]["total"] = "100.01"; },
         {"audit_chain_complete"}},
    };
    for (const EdgeCase& c : cases) {
        Json result = ready_result();
        Json context = complete_context();
        c.mutate(result, context);
        // Only the names of failed checks are compared, and the case name is printed on a mismatch
        // because all cases share this one assertion.
        EXPECT_EQ(failed_checks(build_formal_readiness_report(result, context)), c.failed) << c.name;
    }
}

// Without a context, quantities written on the proposals satisfy quantity_present, but
// quantity_coverage_complete stays false even though both items have one. Replacing the second
// value with "约1" then fails quantity_present as well: text that is not purely a number is not
// read as 1, and the valid 2.5 on the first proposal does not make up for it.
TEST(FormalReadiness, ProposalQuantityCountsOnlyWithoutContextQuantities) {
    Json result = ready_result();
    result["proposals"][0]["quantity"] = {{"value", "2.5"}, {"unit", "m2"}};
    result["proposals"][1]["quantity"] = {{"value", 1}, {"unit", "m3"}};
    Json report = build_formal_readiness_report(result);
    EXPECT_TRUE(report.at("checks").at("quantity_present"));
    EXPECT_FALSE(report.at("checks").at("quantity_coverage_complete"));

    result["proposals"][1]["quantity"]["value"] = "约1";
    report = build_formal_readiness_report(result);
    EXPECT_FALSE(report.at("checks").at("quantity_present"));
}

}  // namespace
}  // namespace yh::pipeline
