// Times analyze_pricing_description on a synthetic catalogue of realistic
// size: a one-item and an eight-item description (the longest the program
// accepts), first run and the median of warm runs.
//
//   pipeline_bench [--chunks N] [--rounds R] [--limit L] [--catalog PATH] [--case NAME] [--verify 1]
//                  [--reading 1] [--verify-kept-knowledge 0] [--dump FOLDER] [--manifest 0] [--cold 1]
//                  [--unseen N] [--scopes 0] [--first-only 1] [--first-rounds N]
//
// The analysis is called as the analysis job calls it: no discipline, so the
// discipline is inferred (and the other disciplines are tried when it finds
// no bill), and the given candidate limit (20 by default, as the job passes).
// With --catalog an existing file is reused (and a missing one is built
// there); otherwise the catalogue is built in a temporary folder and removed.
// With --case only the named case ("one item" or "eight items") is timed.
// With --verify 1 nothing is timed: the two descriptions and a dozen more are
// analysed with the in-memory help of the catalogue search switched off and
// on, and any difference between the two results (timings aside) is
// reported (exit status 1); --verify-kept-knowledge 0 leaves the kept
// reading of the manifest on both ways. With --reading 1 only the first
// reading of the verified-knowledge manifest is timed. With --dump nothing is
// timed: the analyses --verify makes (help on) and those of the unseen corpus
// are written into the folder, one JSON file each, to compare the results of
// two builds. With --manifest 0 the first runs are made without the manifest
// (so they do not include its first reading); with --cold 1 the catalogue
// file is first dropped from the system's file cache.
//
// The catalogue comes with a verified-knowledge manifest of production size
// (bench_support.h): the first run uses it, and the later runs alternate
// between it and no manifest, round by round, for comparison. After the
// first runs, the first N descriptions of the unseen corpus (unseen_corpus.h,
// all of it by default; 0 skips it, and so does --case) are analysed once
// each, as a user meets them; then the two descriptions are timed again and
// again, the best case of kept search hits and memos.
//
// With --scopes 0 the manifest's index by scope is not used (every first
// lookup reads the whole file). With --first-only 1 only the first runs are
// made, and their figures printed on one line. With --first-rounds N nothing
// is timed here: the benchmark runs itself N times each way in fresh
// processes (first runs only), reading the whole manifest and reading it by
// scope alternated, and prints the medians and their ratio.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "catalogue/knowledge.h"
#include "core/allocator.h"
#include "core/atomic_file.h"
#include "core/json.h"
#include "core/text.h"
#include "pipeline/driver.h"
#include "pipeline/segmentation.h"
#include "pipeline/trade_vocabulary.h"
#include "unseen_corpus.h"

namespace {

namespace fs = std::filesystem;
using yh::core::Json;

struct Case {
    const char* name;
    std::string description;
};

std::vector<Case> cases() {
    return {
        {"one item", yh::bench::ONE_ITEM},
        {"eight items", yh::bench::EIGHT_ITEMS},
    };
}

// With false, --verify keeps the manifest's reading in memory on both ways:
// without it every link reads and checks the whole production-size manifest
// again, and the comparison takes hours (the kept reading has its own
// sameness tests).
bool g_verify_kept_knowledge = true;

// Switches every in-memory help of the search and the judging on or off.
void use_speedups(bool enabled) {
    yh::bench::use_catalogue_speedups(enabled);
    if (!g_verify_kept_knowledge) yh::catalogue::detail::use_kept_knowledge_for_testing(true);
    yh::pipeline::detail::use_family_memo_for_testing(enabled);
    yh::pipeline::detail::use_parallel_item_search_for_testing(enabled);
}

struct Description {
    std::string text;
    std::optional<std::string> discipline;
};

// The bench's descriptions and more: every discipline, with and without a
// discipline, pasted codes, a cement-stabilised base, a levelling layer.
std::vector<Description> verify_descriptions() {
    std::vector<Description> out;
    for (const Case& c : cases()) {
        out.push_back({c.description, std::nullopt});
        out.push_back({c.description, "building"});
    }
    const std::vector<Description> more = {
        {"C30混凝土垫层 100厚 细石混凝土找平层 40mm厚", "building"},
        {"C20混凝土基础垫层；砌筑 加气混凝土砌块墙 200厚", std::nullopt},
        {"现浇混凝土矩形柱 C30 含模板", "building"},
        {"JDG20电气配管暗配；配电箱安装 嵌入式 暗装", "installation"},
        {"镀锌钢管 DN25 螺纹连接 室内给水；UPVC排水管 DN110 粘接", std::nullopt},
        {"电缆桥架安装 200x100", "installation"},
        {"水泥稳定碎石基层 厚度20cm 水泥含量5%；沥青混凝土路面 细粒式 4cm", "municipal"},
        {"雨水管 闭水试验 DN400；人行道铺装 透水砖", std::nullopt},
        {"栽植乔木 胸径10cm 带土球；灌木栽植 带土球；草坪铺种", "landscape"},
        {"铝合金推拉窗安装", std::nullopt},
        {"清单编码 030411004 电气配管", std::nullopt},
        {"2-1-24", "municipal"},
        {"拆除 混凝土 垫层", "landscape"},
    };
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

// The analysis, or the error it ends with, as a comparable value.
Json analysis_of(const Description& d, int limit) {
    try {
        return yh::pipeline::analyze_pricing_description(d.text, "2025", "2024", d.discipline, limit);
    } catch (const std::exception& error) {
        Json failed = Json::object();
        failed["error"] = error.what();
        return failed;
    }
}

// Analyses every description both ways at two limits; true when all agree.
bool verify_analyses(int limit) {
    std::size_t compared = 0, differing = 0;
    for (const Description& d : verify_descriptions()) {
        for (const int l : {limit, 8}) {
            use_speedups(false);
            const Json plain = analysis_of(d, l);
            use_speedups(true);
            const Json helped = analysis_of(d, l);
            std::vector<std::string> diff;
            yh::bench::differences(plain, helped, "", diff);
            ++compared;
            const std::string name = yh::core::prefix(d.text, 24) + " (" + d.discipline.value_or("all") + ", limit " +
                                     std::to_string(l) + ")";
            if (diff.empty()) {
                std::cout << "  same: " << name << ", " << yh::core::get_list(helped, "proposals").size()
                          << " proposals\n";
                continue;
            }
            ++differing;
            std::cout << "  DIFFERENT: " << name << ": " << diff.front()
                      << (diff.size() > 1 ? " and " + std::to_string(diff.size() - 1) + " more" : "") << "\n";
        }
    }
    std::cout << "verify: " << compared - differing << " of " << compared << " analyses identical\n";
    return differing == 0;
}

// Writes the analysis of every --verify description at both limits, and of
// every description of the unseen corpus, into the folder, one file each, so
// that the results of two builds can be compared.
void dump_analyses(const fs::path& folder, int limit) {
    fs::create_directories(folder);
    std::size_t n = 0;
    for (const Description& d : verify_descriptions()) {
        for (const int l : {limit, 8}) {
            Json entry = Json::object();
            entry["description"] = d.text;
            entry["discipline"] = d.discipline ? Json(*d.discipline) : Json(nullptr);
            entry["limit"] = l;
            entry["analysis"] = analysis_of(d, l);
            yh::core::write_file_atomic(folder / (std::to_string(++n) + ".json"), yh::core::dumps_pretty(entry));
        }
    }
    // The unseen corpus too, as a user sends it (no discipline, the given
    // limit): its texts reach what the few descriptions above do not.
    for (const auto& d : yh::bench::unseen_corpus()) {
        Json entry = Json::object();
        entry["description"] = d.text;
        entry["limit"] = limit;
        entry["analysis"] = analysis_of({d.text, std::nullopt}, limit);
        yh::core::write_file_atomic(folder / (std::to_string(++n) + ".json"), yh::core::dumps_pretty(entry));
    }
    std::cout << "wrote " << n << " analyses into " << folder.string() << "\n";
}

// Process CPU time (all threads) in milliseconds: the analysis searches on
// several threads, and on a shared machine the wall time alone drifts with
// the load of others.
double process_cpu_ms() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Rounds {
    std::vector<double> wall;
    std::vector<double> cpu;
};

void time_analysis(const Case& c, int limit, Rounds& into) {
    const double cpu_start = process_cpu_ms();
    const auto start = std::chrono::steady_clock::now();
    const Json result = yh::pipeline::analyze_pricing_description(c.description, "2025", "2024", std::nullopt, limit);
    into.wall.push_back(yh::bench::ms_since(start));
    into.cpu.push_back(process_cpu_ms() - cpu_start);
}

void print_rounds(const char* name, const char* way, const Rounds& r) {
    std::cout << "  " << std::setw(12) << std::left << name << std::right << " " << std::setw(8) << std::left << way
              << std::right << " median " << std::setw(8) << yh::bench::percentile(r.wall, 0.5) << " ms, p90 "
              << std::setw(8) << yh::bench::percentile(r.wall, 0.9) << " ms, min " << std::setw(8)
              << yh::bench::percentile(r.wall, 0.0) << " ms, median CPU " << std::setw(8)
              << yh::bench::percentile(r.cpu, 0.5) << " ms\n";
}

// Both ways' figures and the ratio of their medians, to two decimals.
void print_comparison(const char* name, const Rounds& with, const Rounds& without) {
    print_rounds(name, "with", with);
    print_rounds(name, "without", without);
    const double wall = yh::bench::percentile(without.wall, 0.5);
    const double cpu = yh::bench::percentile(without.cpu, 0.5);
    std::cout << "  " << name << " (" << with.wall.size() << " + " << without.wall.size() << " runs): with / without "
              << std::setprecision(2) << (wall > 0 ? yh::bench::percentile(with.wall, 0.5) / wall : 0.0) << " (wall), "
              << (cpu > 0 ? yh::bench::percentile(with.cpu, 0.5) / cpu : 0.0) << " (CPU)" << std::setprecision(1)
              << "\n";
}

// Warm runs of every case with and without the verified knowledge, the two
// ways alternated round by round (and their order swapped every other
// round), so that a change of the machine's load reaches both alike.
void warm_rounds(const std::vector<Case>& all, int rounds, int limit, const yh::bench::BenchKnowledge& knowledge) {
    for (const Case& c : all) {
        Rounds with, without;
        for (int r = 0; r < rounds; ++r) {
            for (const bool with_manifest : {r % 2 == 0, r % 2 != 0}) {
                knowledge.use(with_manifest);
                time_analysis(c, limit, with_manifest ? with : without);
            }
        }
        print_comparison(c.name, with, without);
    }
}

// Descriptions the process has not seen, each analysed once, after one
// warm-up of another text under each way; the ways alternate description by
// description (and their order pair by pair). Medians and p90 per size of
// description, with and without the verified knowledge, and their ratios.
void unseen_rounds(int limit, std::size_t count, const yh::bench::BenchKnowledge& knowledge) {
    for (const bool with_manifest : {true, false}) {
        knowledge.use(with_manifest);
        (void)yh::pipeline::analyze_pricing_description(yh::bench::ONE_ITEM, "2025", "2024", std::nullopt, limit);
    }
    struct Group {
        const char* name;
        std::size_t min_items, max_items;
        Rounds with, without;
    };
    std::vector<Group> groups = {
        {"one item", 1, 1, {}, {}}, {"2-7 items", 2, 7, {}, {}}, {"eight items", 8, 8, {}, {}}};
    const auto& corpus = yh::bench::unseen_corpus();
    count = std::min(count, corpus.size());
    for (std::size_t i = 0; i < count; ++i) {
        const bool with_manifest = ((i % 2) ^ ((i / 2) % 2)) == 0;
        knowledge.use(with_manifest);
        for (Group& g : groups) {
            if (corpus[i].items < g.min_items || corpus[i].items > g.max_items) continue;
            time_analysis({g.name, corpus[i].text}, limit, with_manifest ? g.with : g.without);
        }
    }
    std::cout << "\nunseen descriptions, each analysed once (" << count << " of the corpus, limit " << limit
              << "), with and without verified knowledge alternated:\n";
    for (const Group& g : groups) {
        if (g.with.wall.empty() && g.without.wall.empty()) continue;
        print_comparison(g.name, g.with, g.without);
    }
    std::cout << "targets (unseen, with knowledge): one item median < 100 ms, p90 < 200 ms; eight items median "
                 "< 600 ms and < 1200 ms of CPU\n";
}

}  // namespace

int main(int argc, char** argv) {
    yh::core::tune_allocator();  // as the program does
    std::size_t chunks = 50000;
    int rounds = 15;
    int limit = 20;
    std::optional<fs::path> catalog;
    std::optional<std::string> only;
    bool verify = false;
    bool reading = false;
    std::optional<fs::path> dump;
    bool manifest_first = true;
    bool cold = false;
    std::size_t unseen = yh::bench::unseen_corpus().size();
    bool first_only = false;
    int first_rounds = 0;
    std::vector<std::string> child_arguments = {argv[0]};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--chunks") chunks = static_cast<std::size_t>(std::atol(argv[i + 1]));
        if (flag == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        if (flag == "--limit") limit = std::atoi(argv[i + 1]);
        if (flag == "--catalog") catalog = fs::path(argv[i + 1]);
        if (flag == "--case") only = argv[i + 1];
        if (flag == "--verify") verify = std::string(argv[i + 1]) != "0";
        if (flag == "--reading") reading = std::string(argv[i + 1]) != "0";
        if (flag == "--dump") dump = fs::path(argv[i + 1]);
        if (flag == "--manifest") manifest_first = std::string(argv[i + 1]) != "0";
        if (flag == "--cold") cold = std::string(argv[i + 1]) != "0";
        if (flag == "--unseen") unseen = static_cast<std::size_t>(std::max(0L, std::atol(argv[i + 1])));
        if (flag == "--verify-kept-knowledge") g_verify_kept_knowledge = std::string(argv[i + 1]) != "0";
        if (flag == "--scopes")
            yh::catalogue::knowledge_detail::use_knowledge_scopes_for_testing(std::string(argv[i + 1]) != "0");
        if (flag == "--first-only") first_only = std::string(argv[i + 1]) != "0";
        if (flag == "--first-rounds") first_rounds = std::max(0, std::atoi(argv[i + 1]));
        if (!yh::bench::chooses_manifest_arm(flag)) {
            child_arguments.push_back(flag);
            child_arguments.push_back(argv[i + 1]);
        }
    }

    const yh::bench::BenchCatalog bench_catalog(catalog, "yh-pipeline-bench", chunks);
    const yh::bench::BenchKnowledge knowledge(bench_catalog.path());
    std::cout << std::fixed << std::setprecision(1);

    if (first_rounds > 0) {
        std::cout << "\nfirst analyses in fresh processes, the whole manifest read or its index by scope:\n";
        return yh::bench::alternate_manifest_readings(child_arguments, first_rounds) ? 0 : 1;
    }

    if (reading) {
        // The reading of the manifest alone: the first lookup reads and checks
        // it, the next ones find it kept.
        knowledge.use(true);
        for (int round = 0; round < 3; ++round) {
            const auto start = std::chrono::steady_clock::now();
            yh::catalogue::relation_for(Json("no-such-bill"), Json("no-such-quota"));
            std::cout << (round == 0 ? "manifest reading: " : "kept lookup: ") << yh::bench::ms_since(start) << " ms\n";
        }
        yh::bench::print_peak_memory();
        return 0;
    }

    if (dump) {
        yh::bench::load_segmenter();
        knowledge.use(true);
        dump_analyses(*dump, limit);
        return 0;
    }

    if (verify) {
        yh::bench::load_segmenter();
        knowledge.use(true);
        const bool same = verify_analyses(limit);
        return same ? 0 : 1;
    }

    std::vector<Case> all = cases();
    if (only) std::erase_if(all, [&](const Case& c) { return *only != c.name; });

    // The first analysis of the process pays for the dictionary and every
    // one-time copy, with the verified knowledge the program ships.
    knowledge.use(manifest_first);
    if (cold) yh::bench::evict_from_page_cache(bench_catalog.path());
    std::cout << "\nfirst run, " << (manifest_first ? "with" : "without") << " verified knowledge"
              << (cold ? ", catalogue file not in the system's cache" : "")
              << " (dictionary load included in the first):\n";
    std::vector<std::pair<std::string, double>> figures;
    for (const Case& c : all) {
        const auto start = std::chrono::steady_clock::now();
        const Json result =
            yh::pipeline::analyze_pricing_description(c.description, "2025", "2024", std::nullopt, limit);
        figures.emplace_back(yh::core::replace_all(c.name, " ", "_"), yh::bench::ms_since(start));
        std::cout << "  " << std::setw(12) << std::left << c.name << std::right << std::setw(9)
                  << yh::bench::ms_since(start) << " ms  discipline "
                  << yh::core::as_text(yh::core::get(result, "discipline")) << ", "
                  << yh::core::get_list(result, "proposals").size() << " proposals, "
                  << yh::core::get_list(result, "bills").size() << " bills, "
                  << yh::core::get_list(result, "quotas").size() << " quotas, "
                  << yh::core::get_list(result, "links").size() << " links, status "
                  << yh::core::get_text(result, "decision_status") << "\n";
    }
    for (const Case& c : all) {
        const auto items = yh::pipeline::segment_description(c.description);
        std::cout << c.name << ": " << yh::core::length(c.description) << " characters, " << items.size()
                  << " work items\n";
    }

    if (first_only) {
        figures.emplace_back("peak_MiB", yh::bench::peak_memory_mib());
        yh::bench::print_first_figures(figures);
        return 0;
    }

    if (unseen > 0 && !only) unseen_rounds(limit, unseen, knowledge);

    std::cout << "\nrepeated descriptions, warm, with and without verified knowledge alternated (" << rounds
              << " rounds each, limit " << limit << "):\n";
    warm_rounds(all, rounds, limit, knowledge);
    std::cout << "targets: with knowledge at most 1.10 times the time without; first analysis < 1500 ms (50k), "
                 "< 2500 ms (200k)\n";

    yh::bench::print_peak_memory();

    return 0;
}
