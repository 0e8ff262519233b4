// The builders on real local results of the fixture catalogue.

#include <gtest/gtest.h>

#include <string>

#include "fixtures/fixture_knowledge.h"
#include "pipeline/driver.h"
#include "presentation/presentation.h"
#include "presentation/presentation_test_support.h"
#include "support/support.h"

namespace yh::presentation {
namespace {

// Each test starts from a description that the real pricing pipeline analyzes, so the builders
// meet the shape of result the pipeline writes rather than hand-made JSON. A change in either side
// shows up here.
class LocalResults : public yh::test::FixtureCatalogueSuite {
  protected:
    static Json analyze(const std::string& description) {
        return pipeline::analyze_pricing_description(description, "2025", "2024", std::nullopt, 6);
    }

    // GoogleTest builds a new fixture object for each test, so this member is created before the
    // test body runs and destroyed after it.
    yh::test::ScopedAppData appdata_;
};

TEST_F(LocalResults, CardsOfAReadyMembraneProposal) {
    Json result = analyze("屋面SBS改性沥青防水卷材 热熔法 一层");
    // Provenance reads the runtime mode, so it is set by hand here. A local-only mode is what
    // gives the not_enabled state expected further down.
    result["runtime_mode"] = "LOCAL_ONLY";
    result["decision_source"] = "LOCAL";
    // Taken after the two edits above and compared at the end, so a builder that writes into its
    // input fails the test.
    const Json stored = result;
    test::WarningRecorder recorder;

    const Json display = sanitize_result_for_display(result);
    // Sanitizing twice must change nothing. Builders can then be handed the raw result or its
    // display copy, as the task state check below does with both.
    EXPECT_EQ(sanitize_result_for_display(display), display);
    EXPECT_EQ(display["display_safety"]["candidates_suppressed"], false);

    // Expected values come from the raw proposal while the view is built from the display copy, so
    // these checks also cover what sanitizing has to keep.
    const Json& proposal = result["proposals"][0];
    const Json view = build_ai_suggestion_view_model("## 结论\n- 已形成可复核的清单与定额组合建议。", display);
    EXPECT_EQ(view["bill"]["code"], proposal["bill_code"]);
    EXPECT_EQ(view["quota_count"], proposal["quota_lines"].size());
    EXPECT_EQ(view["has_details"], true);
    EXPECT_EQ(view["provenance"]["state"], "not_enabled");
    EXPECT_FALSE(view["headline"].get<std::string>().empty());

    const Json task = build_task_state_view_model(result);
    EXPECT_NE(task["state"], "no_match");
    EXPECT_TRUE(task["formal_readiness"]["evidence_coverage"].is_object());
    EXPECT_EQ(build_task_state_view_model(display), task);
    EXPECT_EQ(result_completion(result)["total"], 1);
    EXPECT_EQ(result_summary(result), "建筑专业，识别 1 个工作项，形成 1 个候选方案");

    const std::string row = bill_row_text(view["bill"]);
    // A row of n columns has n - 1 tabs. A dropped column, or a tab left inside a cell, changes
    // the count and would shift cells when the row is pasted into a sheet.
    EXPECT_EQ(static_cast<std::size_t>(std::count(row.begin(), row.end(), '\t')), LINE_COLUMNS.size() - 1);
    EXPECT_EQ(result, stored);
    EXPECT_TRUE(recorder.warnings().empty());
}

// The detail functions get the copy that is already sanitized and the public ones get the raw
// result. Both must agree, so that a card holding one copy can use it for every part without
// showing something different.
TEST_F(LocalResults, ACardsOwnDisplayCopyGivesWhatEachBuilderMakesOfTheResult) {
    struct Case {
        const char* description;
        bool fallback;  // after a failed AI run
    };
    // The rows cover a single item, two items with an open question, the same two marked as a
    // fallback, and a text that is no construction work.
    for (const Case& c :
         {Case{"屋面SBS改性沥青防水卷材 热熔法 一层", false}, Case{"屋面SBS防水卷材；配电箱安装", false},
          Case{"屋面SBS防水卷材；配电箱安装", true}, Case{"外星飞船维修", false}}) {
        Json result = analyze(c.description);
        if (c.fallback) result["final_source"] = "LOCAL_FALLBACK";
        SCOPED_TRACE(std::string(c.description) + (c.fallback ? " (fallback)" : ""));
        const Json display = sanitize_result_for_display(result);
        // Checked first on the raw result, so that the next line proves the key was removed and
        // not merely absent from the start.
        EXPECT_TRUE(result.contains("work_item_results"));
        EXPECT_FALSE(display.contains("work_item_results")) << "no view reads the per-item search results";
        EXPECT_EQ(detail::task_state_of_display_copy(display), build_task_state_view_model(result));
        EXPECT_EQ(detail::task_state_strip_of_display_copy(display), build_task_state_strip(result));
        EXPECT_EQ(detail::result_summary_of_display_copy(display), result_summary(result));
        EXPECT_EQ(detail::result_completion_of_display_copy(display), result_completion(result));
    }
}

TEST_F(LocalResults, CardsOfAResultThatAsks) {
    const Json result = analyze("屋面SBS防水卷材；配电箱安装");
    test::WarningRecorder recorder;
    const Json display = sanitize_result_for_display(result);
    const Json questions = build_presentation_clarification_questions(display);
    // Without this stop an empty list would skip the loop below and its checks would pass without
    // testing anything.
    ASSERT_FALSE(questions.empty());
    for (const Json& question : questions) {
        const Json view = build_clarification_view_model(question, display);
        EXPECT_EQ(view["id"], question["id"]);
        EXPECT_FALSE(view["options"].empty());
    }
    const Json task = build_task_state_view_model(result);
    EXPECT_EQ(task["state"], "needs_input");
    // The questions were built from the display copy and the task from the raw result; equal
    // counts show that both arrive at the same list.
    EXPECT_EQ(task["question_count"], questions.size());
    const Json review = build_result_review_view_model(result);
    EXPECT_EQ(review["confirmable"], false);
    EXPECT_EQ(review["issues"][0]["label"], "关键信息未闭环");
    EXPECT_TRUE(recorder.warnings().empty());
}

TEST_F(LocalResults, CapabilityAnswer) {
    const Json result = analyze("比较人工挖沟槽和机械挖沟槽");
    ASSERT_TRUE(has_capability_answer(result));
    // rfind with position 0 can only match at the start, so this is a prefix test that leaves the
    // rest of the summary free.
    EXPECT_EQ(capability_summary(result).rfind("已形成 ", 0), 0u);
    const Json panel = build_capability_panel(result);
    ASSERT_TRUE(panel.is_object());
    EXPECT_FALSE(panel["options"].empty());
}

}  // namespace
}  // namespace yh::presentation
