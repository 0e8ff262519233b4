/*
 * Checks which descriptions are answered directly as a capability request and which are passed on
 * for analysis as work. Most tests go through answer_of, which calls capability_result and hands
 * back the answer JSON, so they can check its fields one by one. The last test calls
 * check_capability_request instead, because a refused description can still carry the editions its
 * text names. Together they fix the boundary: a bare question gets an answer, while the same
 * question with a named piece of work gets none.
 */
#include "pipeline/capability.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pipeline/test_items.h"

namespace yh::pipeline {
namespace {

using core::Json;
using testing::ElementsAre;

// The quota edition comes before the standard edition. Both are plain strings, so swapped
// arguments would still compile.
Json answer_of(const std::string& description, const std::string& quota = "2025", const std::string& standard = "2024",
               const std::optional<std::string>& discipline = std::nullopt) {
    const auto answer = capability_result(description, quota, standard, discipline);
    // EXPECT rather than ASSERT, because GoogleTest's fatal assertions need a function that
    // returns void. A refused description is recorded as a failure here and the caller receives an
    // empty object.
    EXPECT_TRUE(answer.has_value()) << description;
    return answer.value_or(Json::object());
}

TEST(CapabilityRequests, EditionLockRepeatsTheCallersEditions) {
    // The text names 2024 and 2025 while the arguments say 2020 and 2013. The arguments win:
    // version_scope below must repeat 2013 and 2020.
    const Json answer = answer_of("按2024清单和2025衡岚定额", "2020", "2013", std::string("municipal"));
    // ElementsAre compares count and order as well as names, so a key that is added, dropped or
    // moved fails here.
    EXPECT_THAT(keys_of(answer),
                ElementsAre("analysis_version", "query", "original_query", "quota_edition", "standard_edition",
                            "discipline", "work_items", "work_item_results", "proposals", "clarification_questions",
                            "clarification_required", "clarification_suppressed", "clarification_reason_codes",
                            "review_notes", "formal_output_allowed", "validation", "progress", "match_level",
                            "search_backend", "hints", "decision_status", "version_scope"));
    EXPECT_EQ(answer["decision_status"], "ready_for_review");
    EXPECT_EQ(answer["discipline"], "municipal");
    EXPECT_EQ(answer["search_backend"], "capability_pipeline");
    EXPECT_EQ(answer["validation"], Json::parse(R"({"valid": true, "errors": [], "warnings": []})"));
    EXPECT_EQ(answer["version_scope"], Json::parse(R"({"standard_edition": "2013", "quota_edition": "2020",
        "relation_policy": "无可靠关系时仅输出候选并标记待复核", "formal_output_allowed": false})"));
    EXPECT_EQ(answer["review_notes"], Json::parse(R"(["已锁定清单与定额版本，候选关系仍需逐条核验。"])"));
    for (const char* absent : {"business_status", "timing", "bills", "quotas", "discipline_auto_detected"}) {
        EXPECT_FALSE(answer.contains(absent)) << absent;
    }
}

TEST(CapabilityRequests, MethodComparison) {
    const Json answer = answer_of("比较人工挖沟槽和机械挖沟槽");
    EXPECT_EQ(answer["decision_status"], "multiple_valid_options");
    // Fatal, because the lines below index both entries and nlohmann's const operator[] does not
    // check array bounds.
    ASSERT_EQ(answer["multiple_valid_options"].size(), 2u);
    EXPECT_EQ(answer["multiple_valid_options"][0], Json::parse(R"({"method": "manual", "label": "人工施工",
        "main_quota_impact": "采用人工主项及人工消耗量", "required_conditions": ["作业面可人工完成", "人工施工方法明确"]})"));
    EXPECT_EQ(answer["multiple_valid_options"][1]["method"], "mechanical");
    const Json& questions = answer["clarification_questions"];
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[0], Json::parse(R"({"id": "Q-COMPARE-METHOD", "work_item_id": "CAPABILITY",
        "field": "method", "question": "请确认采用人工施工还是机械施工。", "reason": "施工方法会改变主定额及机械台班组合。",
        "options": ["人工", "机械"], "affects": ["main_quota", "resource_composition"]})"));
    EXPECT_EQ(questions[1]["id"], "Q-COMPARE-SCALE");
    EXPECT_EQ(questions[1]["work_item_id"], "CAPABILITY");
    EXPECT_EQ(questions[1]["affects"], Json::parse(R"(["main_quota", "mechanical_shift"])"));
    EXPECT_EQ(answer["hints"], Json::parse(R"(["人工/机械施工方法会改变主定额，请先确认施工方法。"])"));
    // The request creates no work items to count, and its questions carry the fixed id CAPABILITY
    // instead of a work item's id.
    EXPECT_EQ(answer["progress"], Json::parse(R"({"ready": 0, "total": 0})"));
    EXPECT_EQ(answer["match_level"], "high");
}

TEST(CapabilityRequests, VolumeFromLengthWidthAndThickness) {
    // 200mm, 20cm and 0.2m must all become 0.2 m, giving 10 × 5 × 0.2 = 10 m³. The volume equals
    // the length here only by coincidence of the numbers.
    for (const char* description : {"长10m宽5m厚200mm", "长10m宽5m厚20cm", "长10米 宽5米 厚0.2m，体积怎么算"}) {
        const Json answer = answer_of(description);
        const Json& calculation = answer["quantity_calculation"];
        EXPECT_EQ(answer["decision_status"], "ready_for_review") << description;
        EXPECT_EQ(calculation["formula"], "长 × 宽 × 厚");
        EXPECT_DOUBLE_EQ(calculation["length_m"].get<double>(), 10.0) << description;
        EXPECT_DOUBLE_EQ(calculation["width_m"].get<double>(), 5.0);
        EXPECT_DOUBLE_EQ(calculation["thickness_m"].get<double>(), 0.2);
        // get<double> would also convert a stored integer, so only this check notices a whole
        // length written as 10 instead of 10.0.
        EXPECT_TRUE(calculation["length_m"].is_number_float());
        EXPECT_DOUBLE_EQ(calculation["volume_m3"].get<double>(), 10.0);
        EXPECT_EQ(calculation["unit_conversion"], "长度统一换算为米，体积单位为立方米。");
    }
}

TEST(CapabilityRequests, SquareMetresIntoTenCubicMetres) {
    const Json answer = answer_of("清单单位平方米，定额单位10立方米，厚度100mm");
    const Json& conversion = answer["quantity_conversion"];
    EXPECT_EQ(conversion["bill_unit"], "m²");
    EXPECT_EQ(conversion["quota_unit"], "10m³");
    EXPECT_DOUBLE_EQ(conversion["thickness_mm"].get<double>(), 100.0);
    EXPECT_DOUBLE_EQ(conversion["volume_per_m2_m3"].get<double>(), 0.1);
    // 100 mm is 0.1 m, so 1 m² holds 0.1 m³, and divided by the 10 m³ quota unit that is 0.01.
    EXPECT_DOUBLE_EQ(conversion["quota_quantity_per_m2"].get<double>(), 0.01);
    EXPECT_EQ(conversion["formula"], "1m² × 厚度(m) ÷ 10m³");
    // Other wording, and a thickness in metres: 0.15 m is reported as 150 mm.
    EXPECT_DOUBLE_EQ(
        answer_of("清单按平方米，定额按10立方米，厚度0.15米")["quantity_conversion"]["thickness_mm"].get<double>(),
        150.0);
}

TEST(CapabilityRequests, ScopeAnswers) {
    const Json prices = answer_of("不要因为没有价格就伪造综合单价，正式门禁保持关闭");
    EXPECT_EQ(prices["capability_scope"],
              Json::parse(R"({"已明确": ["不因缺少价格伪造综合单价", "正式成果门禁保持关闭"],
        "可推断": ["先形成清单、定额和工程量候选"], "使用默认": [], "需要澄清": ["价格来源和计价依据"],
        "无法确定": ["未经核验的综合单价"], "formal_output_allowed": false})"));
    EXPECT_EQ(prices["review_notes"], Json::parse(R"(["仅输出候选和边界，不生成未经核验的综合单价。"])"));

    const Json tiers = answer_of("请按“已明确”、可推断、使用默认、需要澄清、无法确定分层回答");
    // A tier with nothing to list is still present, as an empty array.
    EXPECT_EQ(tiers["capability_scope"]["已明确"], Json::array());
    EXPECT_EQ(tiers["review_notes"], Json::parse(R"(["结果按确定性分层展示；正式输出权限保持关闭。"])"));
}

TEST(CapabilityRequests, DescriptionsOfWorkAreAnalysed) {
    for (const char* description : {
             "",
             "长10m宽5m",                       // no thickness: no request applies
             "C15混凝土垫层 长10m宽5m厚200mm",  // a volume question that also names the work
             "比较人工挖沟槽和机械挖沟槽，另做C15混凝土垫层",
             "屋面找平层，清单单位平方米，定额单位10立方米，厚度100mm",
         }) {
        // Several of these repeat a question answered in the tests above, with work such as
        // C15混凝土垫层 added. That addition alone must turn the answer off, or the work would never be
        // analysed.
        const CapabilityCheck check = check_capability_request(description, "2025", "2024", std::nullopt);
        EXPECT_FALSE(check.answer.has_value()) << description;
        EXPECT_FALSE(check.quota_edition.has_value()) << description;
    }
    // An edition lock that also names work is analysed under the editions it names.
    const CapabilityCheck lock =
        check_capability_request("按2024清单2025定额套屋面SBS卷材防水", "2020", "2013", std::nullopt);
    EXPECT_FALSE(lock.answer.has_value());
    // Here the editions come from the text, 2025 and 2024, not from the arguments 2020 and 2013.
    // This is the reverse of the bare edition lock in the first test.
    EXPECT_EQ(lock.quota_edition, "2025");
    EXPECT_EQ(lock.standard_edition, "2024");
}

}  // namespace
}  // namespace yh::pipeline
