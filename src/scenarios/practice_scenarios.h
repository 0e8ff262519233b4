#pragma once
// Practice scenarios: exercises for beginners that come with the program as
// JSON files (one object per file in the "scenarios" resource folder): a
// description to send, what it teaches, and the bill codes, quota codes and
// clarification fields that a good result for it contains; and the
// comparison of a pricing result with a scenario.

#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"

namespace yh::scenarios {

using core::Json;

struct PracticeScenario {
    std::string id;
    std::string discipline;  // display text; the window groups the list under it
    std::string title;
    std::string brief;
    std::string input;  // the description put into the composer
    std::vector<std::string> teaching_points;
    std::vector<std::string> expected_bills;
    std::vector<std::string> expected_quotas;
    std::vector<std::string> expected_questions;  // clarification field names
    Json to_dict() const;
};

// Each list without repeats, sorted by code point.
struct ScenarioComparison {
    bool passed = false;
    std::vector<std::string> actual_bills;
    std::vector<std::string> actual_quotas;
    std::vector<std::string> actual_questions;
    std::vector<std::string> missing_bills;
    std::vector<std::string> missing_quotas;
    std::vector<std::string> missing_questions;
    Json to_dict() const;
};

// The scenario folder: "scenarios" of the runtime resources, else that of
// the project root of a development tree.
std::filesystem::path scenario_directory();

// Every scenario of the folder, by file name compared in lower case. A file
// that cannot be read or parsed, holds no object, lacks a required key or
// holds a list key that is neither a list nor null ends the whole load with
// a core::ValueError naming the file; a missing or empty folder gives none.
std::vector<PracticeScenario> load_scenarios();
std::vector<PracticeScenario> load_scenarios_from(const std::filesystem::path& folder);

// A pricing result (its proposals and clarification questions) against the
// scenario; never fails on a result map.
ScenarioComparison compare_scenario_result(const PracticeScenario& scenario, const Json& result);

}  // namespace yh::scenarios
