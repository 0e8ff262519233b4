// Command line for the maintainers of the analysis: runs the local analysis of
// one description (or of each line of a file) on the catalogue the program
// uses and prints, per work item, the bill and the quota lines it proposes
// and the questions it asks, or the whole result as JSON.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/search.h"
#include "core/allocator.h"
#include "core/json.h"
#include "core/text.h"
#include "foundation/paths.h"
#include "pipeline/driver.h"
#include "pipeline/recognition.h"

namespace {

constexpr const char* USAGE =
    "usage: analyze_description [--description TEXT | --file LINES] [--discipline CODE] [--limit N] [--json]\n"
    "                           [--program-dir DIR] [--trace N]\n\n"
    "用本地资料库分析施工描述，逐个工作项列出清单、定额和追问\n"
    "  --file LINES       每行一条描述；行内的两个字符 \\n 表示换行\n"
    "  --program-dir DIR  从 DIR/manifests 读取知识清单（默认：程序目录）\n"
    "  --trace N          列出每次清单排序的前 N 项及其信号（得分、证据）\n";

// Accepts both "--limit 5" and "--limit=5". Only the first form advances `i`, past the value it
// took; without a match `i` stays put, so main can try the next name on the same argument. An
// option that stands last without a value gives nullopt and ends up as unrecognized.
std::optional<std::string> option_value(int argc, char** argv, int& i, const std::string& name) {
    const std::string arg = argv[i];
    if (arg == name && i + 1 < argc) return std::string(argv[++i]);
    // The "=" belongs to the prefix, so a longer option that merely begins with `name` does not
    // match. For "--limit=5" the name has 7 characters and the value starts at index 8; "--limit="
    // gives an empty value, not nullopt.
    if (arg.rfind(name + "=", 0) == 0) return arg.substr(name.size() + 1);
    return std::nullopt;
}

// Held for a whole ranking, so the lines of two rankings reported from different threads do not
// mix.
std::mutex trace_lock;
// Set while the arguments are parsed, before the first analysis starts, and only read after that.
std::size_t trace_depth = 0;

// Prints the first bills of one ranking with every signal of their scores,
// the overruled fixed steps marked "×".
void print_ranking(const yh::pipeline::WorkItem& item, const std::vector<yh::pipeline::detail::RankedBill>& ranked) {
    namespace core = yh::core;
    const std::lock_guard<std::mutex> guard(trace_lock);
    std::cout << "  排序 " << item.id << " 〔" << item.source_span << "〕 对象=" << item.object
              << " 材料=" << item.material << " 部位=" << item.location << " 专业=" << item.discipline.value_or("")
              << "\n";
    // Stops at the shorter of the ranking and the requested depth; with depth 0 just the heading
    // line above is printed.
    for (std::size_t i = 0; i < ranked.size() && i < trace_depth; ++i) {
        const auto& entry = ranked[i];
        std::cout << "    " << core::get_text_truthy(entry.bill, "code") << " "
                  << core::get_text_truthy(entry.bill, "title") << " = " << entry.total << "（"
                  << core::get_text_truthy(entry.bill, "discipline") << "）\n     ";
        // The evidence follows the weight inside the parentheses and is dropped with its space
        // when empty, giving "name(3 text)" or "name(3)".
        for (const auto& signal : entry.score.signals()) {
            std::cout << " " << (signal.overridden ? "×" : "") << yh::pipeline::signal_weight(signal.kind).name << "("
                      << signal.weight << (signal.evidence.empty() ? "" : " " + signal.evidence) << ")";
        }
        std::cout << "\n";
    }
}

// Works on the same result object that --json prints, so the summary adds no analysis of its own.
// Questions and warnings come after all proposals, not under the work item they belong to.
void print_summary(const yh::core::Json& result) {
    namespace core = yh::core;
    std::cout << "  专业 " << core::get_text_truthy(result, "discipline") << "  状态 "
              << core::get_text(result, "decision_status") << "\n";
    const core::Json& items = core::get_list(result, "work_items");
    const core::Json& proposals = core::get_list(result, "proposals");
    for (std::size_t i = 0; i < proposals.size(); ++i) {
        const core::Json& p = proposals[i];
        const core::Json empty = core::Json::object();
        // Proposals and work items are paired by position, not by id. If there are fewer items
        // than proposals, the empty object stands in and the bill and quota lines are still
        // printed.
        const core::Json& item = i < items.size() ? items[i] : empty;
        std::cout << "  " << core::get_text(p, "work_item_id") << " 〔" << core::get_text(item, "source_span")
                  << "〕 对象=" << core::get_text(item, "object")
                  << " 专业=" << core::get_text_truthy(item, "discipline") << "\n"
                  << "    清单 " << core::get_text_truthy(p, "bill_code") << " "
                  << core::get_text_truthy(p, "bill_title") << "  [" << core::get_text(p, "status") << "]\n";
        for (const core::Json& line : core::get_list(p, "quota_lines")) {
            std::cout << "    定额 " << core::get_text(line, "role") << " " << core::get_text(line, "code") << " "
                      << core::get_text(line, "title") << "\n";
        }
    }
    for (const core::Json& q : core::get_list(result, "clarification_questions")) {
        std::cout << "    追问 " << core::get_text(q, "work_item_id") << " " << core::get_text(q, "field") << "："
                  << core::get_text(q, "question") << "\n";
    }
    for (const core::Json& w : core::get_list(core::get_map(result, "validation"), "warnings")) {
        std::cout << "    提示 " << w.get<std::string>() << "\n";
    }
}

}  // namespace

// All arguments are read before any description is analysed, so options apply to every description
// wherever they stand. --description and --file may be repeated and add up in order; for the other
// options with a value the last one wins. The exit code is 0 when nothing failed, also with no
// description at all, 1 when at least one analysis failed, and 2 for an unknown argument or an
// unreadable file.
int main(int argc, char** argv) {
    yh::core::tune_allocator();
    namespace core = yh::core;
    std::vector<std::string> descriptions;
    std::optional<std::string> discipline;
    int limit = 20;
    bool json = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::cout << USAGE;
            return 0;
        }
        if (arg == "--json") {
            json = true;
        } else if (auto value = option_value(argc, argv, i, "--description")) {
            descriptions.push_back(*value);
        } else if (auto value = option_value(argc, argv, i, "--file")) {
            std::ifstream in(*value);
            if (!in) {
                std::cerr << "无法读取文件：" << *value << "\n";
                return 2;
            }
            for (std::string line; std::getline(in, line);) {
                // Blank lines are skipped, but a kept line goes in with its outer spaces. The
                // backslash and n typed in the file become a real line break, which lets one line
                // hold a description of several lines.
                if (!core::strip(line).empty()) descriptions.push_back(core::replace_all(line, "\\n", "\n"));
            }
        } else if (auto value = option_value(argc, argv, i, "--discipline")) {
            discipline = *value;
        } else if (auto value = option_value(argc, argv, i, "--program-dir")) {
            yh::foundation::set_program_dir_for_testing(std::filesystem::path(*value));
        } else if (auto value = option_value(argc, argv, i, "--trace")) {
            // A negative number is raised to 0 before the cast; as an unsigned value it would
            // become huge and list the whole ranking.
            trace_depth = static_cast<std::size_t>(std::max(0, std::stoi(*value)));
            // Installed only when --trace is given, so an ordinary run prints no rankings.
            yh::pipeline::detail::set_ranking_observer(print_ranking);
        } else if (auto value = option_value(argc, argv, i, "--limit")) {
            limit = std::stoi(*value);
        } else {
            std::cerr << "analyze_description: unrecognized argument: " << arg << "\n" << USAGE;
            return 2;
        }
    }
    int failures = 0;
    for (const std::string& description : descriptions) {
        // Each description has its own try block: a failure is counted and the loop goes on with
        // the next one. The length check and the printing are inside as well, so an exception from
        // either counts as a failed analysis.
        try {
            yh::catalogue::check_query_length(description);
            // The two year strings are fixed for every run; only the discipline and the limit can
            // be set from the command line. Without --discipline an empty optional is passed.
            const core::Json result =
                yh::pipeline::analyze_pricing_description(description, "2025", "2024", discipline, limit);
            if (json) {
                // Several descriptions give several JSON documents one after another, not one
                // array.
                std::cout << core::dumps_pretty(result) << "\n";
            } else {
                std::cout << description << "\n";
                print_summary(result);
            }
        } catch (const std::exception& e) {
            ++failures;
            // Failures go to standard output along with the results, with --json too, so a reader
            // of that output has to expect plain text between the documents.
            std::cout << description << "\n  分析失败：" << e.what() << "\n";
        }
    }
    return failures == 0 ? 0 : 1;
}
