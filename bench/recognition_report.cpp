// The recognition report: builds the realistic catalogue (real bill names,
// invented quotas) and its reviewed manifest in a temporary folder, runs the
// recognition checks the pipeline test holds to thresholds and the
// demo-catalogue check, and prints every case (expected against got: bill
// code and title, main quota, question fields), the pass rates and the bill
// rates per work item. For the developers of the analysis, to iterate
// without the whole test program. The held-out sets print their rates
// alone: their cases stay unread unless --show-held-out asks for them.

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalogue/demo_catalog.h"
#include "fixtures/realistic_catalog.h"
#include "fixtures/realistic_checks.h"
#include "support/support.h"

namespace {

// The check names listed here are typed again as the strings main passes to wanted, so a check
// added, renamed or removed there needs the same change in this text.
constexpr const char* USAGE =
    "usage: recognition_report [--check bills|quotas|descriptions|demo|tuning|tuning_2|tuning_3|tuning_4|tuning_5|\n"
    "                                   tuning_6|held_out_2|held_out_3|held_out_4]... [--failures]\n"
    "                          [--show-held-out] [--keep DIR]\n\n"
    "在虚构的真实规模资料库上检查本地分析的识别率，逐例列出期望与结果\n"
    "  --check NAME     只运行所列检查（可重复；默认全部）\n"
    "  --failures       只列出失败的用例\n"
    "  --show-held-out  也列出三个留出集的用例（默认只给出其比率）\n"
    "  --keep DIR       把资料库和程序目录（manifests/）留在 DIR，便于用 analyze_description 复查\n";

// Prints one report in full or as rates alone. The summary, the rates and the rates per group come
// out in either case; the two flags only decide which cases are listed between the heading and
// them.
void print(const yh::test::CheckReport& report, bool show_cases, bool failures_only) {
    std::cout << "== " << report.name << " ==\n";
    if (!show_cases) std::cout << "  （只给出比率；逐例结果需 --show-held-out）\n";
    for (const yh::test::CaseOutcome& c : report.cases) {
        // A hidden report skips every case before failures_only matters, so --failures alone does
        // not reveal the failed cases of a held-out set.
        if (!show_cases || (failures_only && c.passed)) continue;
        std::cout << (c.passed ? "  ✓ " : "  ✗ ") << "〔" << c.description << "〕\n      期望 " << c.expected
                  << "\n      得到 " << c.got << "\n";
    }
    std::cout << report.summary() << "\n" << report.rates_summary() << "\n";
    for (const auto& [group, rates] : report.groups) std::cout << "  " << group << ": " << rates.text() << "\n";
    std::cout << "\n";
}

}  // namespace

// Exits with 0 once the reports are printed, even when cases in them failed, with 1 when an
// exception ends the work and with 2 on an argument it does not accept.
int main(int argc, char** argv) {
    std::vector<std::string> checks;
    bool failures_only = false;
    bool show_held_out = false;
    std::optional<std::filesystem::path> keep;
    // Arguments are read left to right and the first decisive one wins: "-h --bogus" prints the
    // usage and exits with 0, while "--bogus -h" exits with 2.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::cout << USAGE;
            return 0;
        }
        if (arg == "--failures") {
            failures_only = true;
        } else if (arg == "--show-held-out") {
            show_held_out = true;
        } else if (arg == "--check" && i + 1 < argc) {
            // The extra ++i consumes the value. When --check or --keep comes last, the i + 1 <
            // argc test fails and the flag itself is reported as unrecognized.
            checks.emplace_back(argv[++i]);
        } else if (arg == "--keep" && i + 1 < argc) {
            keep = std::filesystem::absolute(argv[++i]);
        } else {
            std::cerr << "recognition_report: unrecognized argument: " << arg << "\n" << USAGE;
            return 2;
        }
    }
    // An empty list selects every check. Each name is asked for once below, so repeating a name
    // does not run its check twice, and the reports follow the order of the code, not of the
    // command line.
    const auto wanted = [&](const std::string& name) {
        return checks.empty() || std::find(checks.begin(), checks.end(), name) != checks.end();
    };
    try {
        // Both objects live to the end of the try block, so they outlast every check and are also
        // destroyed when one throws.
        const yh::test::ScopedAppData appdata;
        const yh::test::TempDir temp;
        const std::filesystem::path folder = keep ? *keep : temp.path();
        std::filesystem::create_directories(folder);
        const std::filesystem::path catalog = yh::test::build_realistic_catalog(folder / "realistic.sqlite");
        // Needs the catalogue built just above, whose path it takes.
        const yh::test::RealisticKnowledge knowledge = yh::test::write_realistic_knowledge(catalog, folder);
        std::cout << "资料库 " << catalog.string() << "\n知识清单 " << knowledge.manifest.string() << "（候选关系 "
                  << knowledge.candidates << " 条，已核验 " << knowledge.verified << " 条）\n\n";

        const yh::test::AnalysisSetting setting{catalog, folder};
        std::vector<yh::test::CheckReport> reports;
        std::set<std::size_t> held_out;  // the positions of the held-out reports
        if (wanted("bills")) reports.push_back(yh::test::check_bill_names(setting));
        if (wanted("quotas")) reports.push_back(yh::test::check_quota_titles(setting));
        if (wanted("descriptions")) reports.push_back(yh::test::check_engineer_descriptions(setting));
        if (wanted("demo")) {
            // The demo catalogue gets its own subfolder and its own setting, apart from the
            // realistic catalogue and manifest the other checks share.
            const std::filesystem::path demo_dir = folder / "demo";
            const std::filesystem::path demo = yh::catalogue::build_demo_catalog(demo_dir / "demo_catalog.sqlite");
            reports.push_back(yh::test::check_demo_names({demo, demo_dir}));
        }
        if (wanted("tuning")) reports.push_back(yh::test::check_tuning_descriptions(setting));
        if (wanted("tuning_2")) reports.push_back(yh::test::check_second_tuning_descriptions(setting));
        if (wanted("tuning_3")) reports.push_back(yh::test::check_third_tuning_descriptions(setting));
        if (wanted("tuning_4")) reports.push_back(yh::test::check_fourth_tuning_descriptions(setting));
        if (wanted("tuning_5")) reports.push_back(yh::test::check_fifth_tuning_descriptions(setting));
        if (wanted("tuning_6")) reports.push_back(yh::test::check_sixth_tuning_descriptions(setting));
        if (wanted("held_out_2")) {
            // The size before push_back is the index the new report will get: with only bills and
            // held_out_3 chosen, bills is 0 and held_out_3 records 1. Inserting after the push
            // would mark the wrong position and list the held-out cases.
            held_out.insert(reports.size());
            reports.push_back(yh::test::check_second_held_out_descriptions(setting));
        }
        if (wanted("held_out_3")) {
            held_out.insert(reports.size());
            reports.push_back(yh::test::check_third_held_out_descriptions(setting));
        }
        if (wanted("held_out_4")) {
            held_out.insert(reports.size());
            reports.push_back(yh::test::check_fourth_held_out_descriptions(setting));
        }
        // Printing starts after all chosen checks have returned, so an exception in a late check
        // means none of the earlier reports is shown.
        for (std::size_t i = 0; i < reports.size(); ++i) {
            print(reports[i], show_held_out || held_out.count(i) == 0, failures_only);
        }
        // Repeats the rates of all reports together, since the case lists above can push them far
        // apart.
        std::cout << "识别率：\n";
        for (const yh::test::CheckReport& report : reports) {
            std::cout << "  " << report.summary() << "\n    " << report.rates.text() << "\n";
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "识别报告失败：" << e.what() << "\n";
        return 1;
    }
}
