/*
 * Loads practice scenarios from JSON files and checks a result against what a scenario expects.
 * Loading is strict: the first file that cannot be read or has the wrong shape ends the whole load
 * with an exception, whereas an absent folder just gives an empty list. Comparison works in one
 * direction: expected entries that are absent make it fail, while extra ones are only reported.
 * Codes and fields are gathered in the order found, then sorted and freed of repeats for the
 * report.
 */
#include "scenarios/practice_scenarios.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "core/atomic_file.h"
#include "core/text.h"
#include "foundation/paths.h"

namespace yh::scenarios {

namespace fs = std::filesystem;

namespace {

// Only presence is checked, so an empty value passes. The teaching points and the expected lists
// are optional.
constexpr const char* REQUIRED_KEYS[] = {"id", "discipline", "title", "brief", "input"};

// Names the file without its folder. Being noreturn, it lets callers go on after a check as if the
// check had held.
[[noreturn]] void fail(const fs::path& file, const std::string& why) {
    throw core::ValueError("练习场景文件无效：" + file.filename().string() + "：" + why);
}

// An absent or null list means "nothing expected"; any other type that is not a list is refused
// rather than read as one entry.
std::vector<std::string> text_list_of(const Json& data, const char* key, const fs::path& file) {
    const Json& value = core::get(data, key);
    if (value.is_null()) return {};
    if (!value.is_array()) fail(file, std::string("键 ") + key + " 不是列表");
    std::vector<std::string> out;
    for (const Json& entry : value) out.push_back(core::as_text(entry));
    return out;
}

PracticeScenario read_scenario(const fs::path& file) {
    std::string text;
    try {
        text = core::read_file(file);
    } catch (const std::exception& error) {
        // Read and parse failures are rethrown in the form fail() gives them, so the message names
        // the scenario file.
        fail(file, error.what());
    }
    Json data;
    try {
        data = core::parse_json(text);
    } catch (const core::JsonParseError& error) {
        fail(file, error.what());
    }
    // Valid JSON may still be an array or a number, so this comes before the key lookup and gets
    // its own message.
    if (!data.is_object()) fail(file, "内容不是 JSON 对象");
    for (const char* key : REQUIRED_KEYS)
        if (!data.contains(key)) fail(file, std::string("缺少键 ") + key);
    PracticeScenario scenario;
    scenario.id = core::get_text(data, "id");
    scenario.discipline = core::get_text(data, "discipline");
    scenario.title = core::get_text(data, "title");
    scenario.brief = core::get_text(data, "brief");
    scenario.input = core::get_text(data, "input");
    scenario.teaching_points = text_list_of(data, "teaching_points", file);
    scenario.expected_bills = text_list_of(data, "expected_bills", file);
    scenario.expected_quotas = text_list_of(data, "expected_quotas", file);
    scenario.expected_questions = text_list_of(data, "expected_questions", file);
    return scenario;
}

// Without repeats, sorted by code point (UTF-8 byte order is code-point order).
std::vector<std::string> sorted_set(const std::vector<std::string>& items) {
    std::set<std::string> unique(items.begin(), items.end());
    return {unique.begin(), unique.end()};
}

// Values are compared exactly. Actual values arrive trimmed but expected ones do not, so a
// scenario file must write its codes without surrounding spaces. Expected A, B, B against actual A
// gives just B.
std::vector<std::string> missing(const std::vector<std::string>& expected, const std::vector<std::string>& actual) {
    std::vector<std::string> out;
    for (const std::string& value : expected)
        if (std::find(actual.begin(), actual.end(), value) == actual.end()) out.push_back(value);
    return sorted_set(out);
}

// Blank values are skipped, so a proposal without a code adds nothing. Repeats stay in until
// sorted_set removes them.
void add_trimmed(std::vector<std::string>& out, const Json& map, const char* key) {
    std::string value = core::strip(core::get_text(map, key));
    if (!value.empty()) out.push_back(std::move(value));
}

Json list_json(const std::vector<std::string>& items) { return core::to_json_list(items); }

}  // namespace

Json PracticeScenario::to_dict() const {
    Json out = Json::object();
    out["id"] = id;
    out["discipline"] = discipline;
    out["title"] = title;
    out["brief"] = brief;
    out["input"] = input;
    out["teaching_points"] = list_json(teaching_points);
    out["expected_bills"] = list_json(expected_bills);
    out["expected_quotas"] = list_json(expected_quotas);
    out["expected_questions"] = list_json(expected_questions);
    return out;
}

Json ScenarioComparison::to_dict() const {
    Json out = Json::object();
    out["passed"] = passed;
    out["actual_bills"] = list_json(actual_bills);
    out["actual_quotas"] = list_json(actual_quotas);
    out["actual_questions"] = list_json(actual_questions);
    out["missing_bills"] = list_json(missing_bills);
    out["missing_quotas"] = list_json(missing_quotas);
    out["missing_questions"] = list_json(missing_questions);
    return out;
}

fs::path scenario_directory() {
    const fs::path packaged = foundation::resource_path({"scenarios"});
    std::error_code ec;
    // The error_code form makes a failed check count as "no such folder" instead of throwing. The
    // development path is returned unchecked; load_scenarios_from copes if it is absent.
    if (fs::is_directory(packaged, ec)) return packaged;
    // A development tree: the program sits two folders below the project root.
    return foundation::program_dir().parent_path().parent_path() / "resources" / "scenarios";
}

std::vector<PracticeScenario> load_scenarios() { return load_scenarios_from(scenario_directory()); }

std::vector<PracticeScenario> load_scenarios_from(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return {};
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // A folder whose name ends in ".json" is skipped, and subfolders are not searched.
        if (core::ends_with(name, ".json") && !entry.is_directory()) files.push_back(entry.path());
    }
    // Directory order is unspecified, so sorting keeps the scenario list stable. Lower-cased names
    // decide first, putting "a.json" before "B.json"; names differing only in case fall back to
    // the exact name, so the order stays definite.
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        const std::string la = core::to_lower(a.filename().string());
        const std::string lb = core::to_lower(b.filename().string());
        return la != lb ? la < lb : a.filename() < b.filename();
    });
    std::vector<PracticeScenario> scenarios;
    for (const fs::path& file : files) scenarios.push_back(read_scenario(file));
    return scenarios;
}

ScenarioComparison compare_scenario_result(const PracticeScenario& scenario, const Json& result) {
    std::vector<std::string> bills, quotas, questions;
    for (const Json& proposal : core::get_list(result, "proposals")) {
        if (!proposal.is_object()) continue;
        add_trimmed(bills, proposal, "bill_code");
        const Json& lines = core::get_list(proposal, "quota_lines");
        // Review candidates stand in only when a proposal has no quota lines at all. The choice is
        // made per proposal, so one may supply lines and the next candidates.
        for (const Json& line : lines.empty() ? core::get_list(proposal, "review_candidates") : lines)
            if (line.is_object()) add_trimmed(quotas, line, "code");
    }
    // Questions are matched by the field they ask about, not by their wording.
    for (const Json& question : core::get_list(result, "clarification_questions"))
        if (question.is_object()) add_trimmed(questions, question, "field");

    ScenarioComparison comparison;
    comparison.missing_bills = missing(scenario.expected_bills, bills);
    comparison.missing_quotas = missing(scenario.expected_quotas, quotas);
    comparison.missing_questions = missing(scenario.expected_questions, questions);
    // A scenario without expectations passes with any result, since nothing can be missing.
    comparison.passed =
        comparison.missing_bills.empty() && comparison.missing_quotas.empty() && comparison.missing_questions.empty();
    comparison.actual_bills = sorted_set(bills);
    comparison.actual_quotas = sorted_set(quotas);
    comparison.actual_questions = sorted_set(questions);
    return comparison;
}

}  // namespace yh::scenarios
