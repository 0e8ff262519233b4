/*
 * Checks how practice scenarios are read from a folder of JSON files, how an analysis result is
 * compared with the codes a scenario expects, and which folder the program loads them from. The
 * first tests write small files into temporary folders or build result JSON by hand, so they need
 * no catalogue. The last one joins the steps: it loads the scenarios of the source tree, analyses
 * each input against a demo catalogue built for the test and requires the comparison to pass. The
 * program folder set for testing outlives a test body, so the test that sets it also clears it.
 */
#include "scenarios/practice_scenarios.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalogue/demo_catalog.h"
#include "foundation/paths.h"
#include "pipeline/driver.h"
#include "support/support.h"

namespace yh::scenarios {
namespace {

namespace fs = std::filesystem;
using core::Json;
using testing::ElementsAre;
using testing::HasSubstr;

// The extra text is pasted in just before the closing brace, so it must bring its own leading
// comma. Without it the object holds the five fields id, discipline, title, brief and input.
std::string scenario_text(const std::string& id, const std::string& extra = "") {
    return R"({"id": ")" + id + R"(", "discipline": "建筑", "title": "t", "brief": "b", "input": "i")" + extra + "}";
}

// Turns the loader's ValueError into its message. A load that succeeds gives an empty string,
// which then fails the callers' substring checks; other exceptions pass through and fail the test.
std::string load_error(const fs::path& folder) {
    try {
        load_scenarios_from(folder);
    } catch (const core::ValueError& e) {
        return e.what();
    }
    return "";
}

TEST(PracticeScenarios, LoadInFileNameOrderIgnoringCase) {
    test::TempDir dir;
    // Covers two lenient readings: the number 2 in a list becomes the text "2", and a null list
    // counts as empty.
    test::write_text(dir / "b.json", scenario_text("b", R"(, "teaching_points": ["x", 2], "expected_bills": null)"));
    test::write_text(dir / "A.json",
                     scenario_text("A", R"(, "expected_quotas": ["1-25-1"], "expected_questions": [])"));
    test::write_text(dir / "c.json", scenario_text("c"));
    test::write_text(dir / "notes.txt", "not a scenario");
    // Five files are written and three are loaded: another extension and a subfolder are both
    // passed over.
    test::write_text(dir / "sub" / "d.json", scenario_text("d"));
    const auto scenarios = load_scenarios_from(dir.path());
    ASSERT_EQ(scenarios.size(), 3u);
    EXPECT_EQ(scenarios[0].id, "A");
    EXPECT_EQ(scenarios[1].id, "b");
    EXPECT_EQ(scenarios[2].id, "c");
    EXPECT_THAT(scenarios[1].teaching_points, ElementsAre("x", "2"));
    EXPECT_TRUE(scenarios[1].expected_bills.empty());
    EXPECT_THAT(scenarios[0].expected_quotas, ElementsAre("1-25-1"));
    EXPECT_EQ(scenarios[0].to_dict()["expected_questions"], Json::array());
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(load_scenarios_from(dir / "missing").empty());
}

TEST(PracticeScenarios, ABadFileEndsTheWholeLoad) {
    // Each pair holds the text of the bad file and a word the message must contain. The first two
    // blame the file as a whole; the others must name the field at fault: an absent input, a
    // string for a list, an object for a list.
    const std::pair<std::string, const char*> cases[] = {
        {"{broken", "broken.json"},
        {"[1]", "broken.json"},
        {R"({"id": "x", "discipline": "建筑", "title": "t", "brief": "b"})", "input"},
        {scenario_text("x", R"(, "expected_bills": "901240001-000")"), "expected_bills"},
        {scenario_text("x", R"(, "teaching_points": {"a": 1})"), "teaching_points"},
    };
    for (const auto& [text, named] : cases) {
        test::TempDir dir;
        // The valid file shows that the loader throws rather than skipping the bad file and
        // returning the rest.
        test::write_text(dir / "good.json", scenario_text("good"));
        test::write_text(dir / "broken.json", text);
        const std::string error = load_error(dir.path());
        EXPECT_THAT(error, HasSubstr("broken.json")) << text;
        EXPECT_THAT(error, HasSubstr(named)) << text;
    }
}

TEST(PracticeScenarios, ComparisonOfAResult) {
    PracticeScenario scenario;
    scenario.expected_bills = {"901240001-000", "902240001-000 "};
    scenario.expected_quotas = {"1-25-1", "2-25-1"};
    const Json result =
        Json{{"proposals", Json::array({Json{{"bill_code", " 901240001-000 "},
                                             {"quota_lines", Json::array()},
                                             {"review_candidates", Json::array({Json{{"code", "2-25-1"}}, "x"})}},
                                        Json{{"bill_code", "901240001-000"},
                                             {"quota_lines", Json::array({Json{{"code", "1-25-1"}}})},
                                             {"review_candidates", Json::array({Json{{"code", "9-9-9"}}})}},
                                        Json{{"bill_code", "902240001-000"}}, "not a map"})},
             {"clarification_questions", Json::array({Json{{"field", " method "}}, Json{{"field", ""}}})}};
    const ScenarioComparison comparison = compare_scenario_result(scenario, result);
    // Codes from the result are trimmed and repeats dropped, so " 901240001-000 " and
    // "901240001-000" become one entry. The proposal that is a plain string is ignored.
    EXPECT_THAT(comparison.actual_bills, ElementsAre("901240001-000", "902240001-000"));
    // 2-25-1 is found only as a candidate of a proposal without quota lines, while 9-9-9, a
    // candidate beside a real quota line, stays out.
    EXPECT_THAT(comparison.actual_quotas, ElementsAre("1-25-1", "2-25-1"));
    EXPECT_THAT(comparison.actual_questions, ElementsAre("method"));
    // The expected code with a trailing space never matches.
    EXPECT_THAT(comparison.missing_bills, ElementsAre("902240001-000 "));
    EXPECT_TRUE(comparison.missing_quotas.empty());
    EXPECT_TRUE(comparison.missing_questions.empty());
    EXPECT_FALSE(comparison.passed);

    // Given in reverse order on purpose: the missing questions below come back sorted.
    scenario.expected_questions = {"thickness", "method"};
    const ScenarioComparison empty = compare_scenario_result(scenario, Json::object());
    EXPECT_THAT(empty.missing_bills, ElementsAre("901240001-000", "902240001-000 "));
    EXPECT_THAT(empty.missing_quotas, ElementsAre("1-25-1", "2-25-1"));
    EXPECT_THAT(empty.missing_questions, ElementsAre("method", "thickness"));
    // A scenario that expects nothing passes whatever the result holds, so surplus codes do not
    // count against it.
    EXPECT_TRUE(compare_scenario_result(PracticeScenario{}, result).passed);
    EXPECT_THAT(compare_scenario_result(PracticeScenario{}, result).to_dict().dump(), HasSubstr("\"passed\":true"));
}

TEST(PracticeScenarios, FolderBesideTheProgramComesFirst) {
    test::TempDir program;
    foundation::set_program_dir_for_testing(program / "build" / "bin");
    // A development tree: the project root two folders above the program.
    test::write_text(program / "resources" / "scenarios" / "dev.json", scenario_text("dev"));
    EXPECT_EQ(scenario_directory(), program / "resources" / "scenarios");
    EXPECT_EQ(load_scenarios().at(0).id, "dev");
    // The tree's folder still exists, so this shows precedence, and that the folder is looked up
    // again at each load.
    test::write_text(program / "build" / "bin" / "scenarios" / "packaged.json", scenario_text("packaged"));
    EXPECT_EQ(load_scenarios().at(0).id, "packaged");
    // Later tests in the same process would otherwise search in a temporary folder that is gone.
    foundation::set_program_dir_for_testing(std::nullopt);
}

// The exercises that come with the program: their expected codes are in the
// demo catalogue and the local analysis finds them for their inputs.
TEST(PracticeScenarios, ShippedScenariosPassOnTheDemoCatalogue) {
    test::ScopedAppData appdata;
    test::TempDir dir;
    // Declared after the folder it points into, so it is destroyed before that folder.
    test::ScopedEnv catalogue_env("HENGLAN_QUOTA_DB", catalogue::build_demo_catalog(dir / "demo.sqlite").string());
    const auto scenarios = load_scenarios_from(test::source_dir() / "resources" / "scenarios");
    ASSERT_GE(scenarios.size(), 4u);
    for (const PracticeScenario& scenario : scenarios) {
        // Without expected quotas the comparison would have no quota to miss and would prove
        // little.
        EXPECT_FALSE(scenario.expected_quotas.empty()) << scenario.id;
        const Json result = pipeline::analyze_pricing_description(scenario.input, "2025", "2024", std::nullopt, 20);
        const ScenarioComparison comparison = compare_scenario_result(scenario, result);
        EXPECT_TRUE(comparison.passed) << scenario.id << ": " << comparison.to_dict().dump();
    }
}

}  // namespace
}  // namespace yh::scenarios
