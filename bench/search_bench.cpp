// Times search_catalog on a synthetic catalogue of realistic size: the first
// search of each scope (which builds the semantic title index of its bill and
// quota chunks) and the median of warm searches over a dozen descriptions,
// with the verified-knowledge manifest of production size and without it,
// the two ways alternated.
//
//   search_bench [--chunks N] [--rounds R] [--catalog PATH] [--verify 1] [--manifest 0] [--cold 1]
//                [--scopes 0] [--first-only 1] [--first-rounds N]
//
// With --catalog an existing file is reused (and a missing one is built
// there); otherwise the catalogue is built in a temporary folder and removed.
// With --verify 1 nothing is timed: the descriptions (and some more) are
// searched, with the manifest present, with every in-memory help of the
// search (the kept knowledge among them) switched off and on, and
// any difference between the two results (timings aside) is reported (exit
// status 1). With --manifest 0 the first searches run without the manifest
// (so they do not include its first reading); with --cold 1 the catalogue
// file is first dropped from the system's file cache. With --scopes 0 the
// manifest's index by scope is not used (every first lookup reads the whole
// file). With --first-only 1 only the first searches are made, and their
// figures printed on one line. With --first-rounds N nothing is timed here:
// the benchmark runs itself N times each way in fresh processes (first
// searches only), reading the whole manifest and reading it by scope
// alternated, and prints the medians and their ratio.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "catalogue/search.h"
#include "core/allocator.h"
#include "core/json.h"

namespace {

namespace fs = std::filesystem;
using yh::core::Json;

struct Description {
    const char* text;
    std::optional<std::string> discipline;
};

const std::vector<Description>& descriptions() {
    static const std::vector<Description> all = {
        {"人工挖沟槽 三类土 深度2.5m", "building"},
        {"屋面卷材防水 SBS 热熔", "building"},
        {"C30混凝土垫层 100厚", "building"},
        {"现浇混凝土矩形柱 C30", "building"},
        {"墙面一般抹灰 水泥砂浆 20mm", "building"},
        {"JDG20电气配管暗配", "installation"},
        {"PPR给水管 热熔 DN32", "installation"},
        {"镀锌钢管 DN25 螺纹连接 室内给水", "installation"},
        {"水泥稳定碎石基层 厚度20cm 水泥含量5%", "municipal"},
        {"雨水管 闭水试验 DN400", "municipal"},
        {"栽植乔木 胸径10cm 带土球", "landscape"},
        {"铝合金推拉窗安装", std::nullopt},
    };
    return all;
}

// More texts for --verify: common trigrams, rare words, Latin codes, no CJK.
const std::vector<Description>& more_descriptions() {
    static const std::vector<Description> all = {
        {"混凝土", "building"},
        {"混凝土", std::nullopt},
        {"C20混凝土基础垫层", std::nullopt},
        {"钢筋制作安装 HRB400", "building"},
        {"砌筑 加气混凝土砌块墙 200厚", "building"},
        {"电缆桥架安装 200x100", "installation"},
        {"配电箱安装 嵌入式 暗装", "installation"},
        {"UPVC排水管 DN110 粘接", "installation"},
        {"沥青混凝土路面 细粒式 4cm", "municipal"},
        {"人行道铺装 透水砖", "municipal"},
        {"灌木栽植 带土球", "landscape"},
        {"草坪铺种", "landscape"},
        {"DN100", std::nullopt},
        {"拆除", std::nullopt},
    };
    return all;
}

// Searches every text both ways at two limits; true when all agree.
bool verify_searches() {
    std::vector<Description> texts = descriptions();
    for (const Description& d : more_descriptions()) texts.push_back(d);
    std::size_t compared = 0, differing = 0;
    for (const Description& d : texts) {
        for (const int limit : {3, 8}) {
            yh::bench::use_catalogue_speedups(false);
            const Json joined = yh::catalogue::search_catalog(d.text, "2025", std::string("2024"), d.discipline, limit);
            yh::bench::use_catalogue_speedups(true);
            const Json scanned =
                yh::catalogue::search_catalog(d.text, "2025", std::string("2024"), d.discipline, limit);
            std::vector<std::string> diff;
            yh::bench::differences(joined, scanned, "", diff);
            ++compared;
            if (diff.empty()) continue;
            ++differing;
            std::cout << "  DIFFERENT: " << d.text << " (" << d.discipline.value_or("all") << ", limit " << limit
                      << "): " << diff.front() << (diff.size() > 1 ? " and more" : "") << "\n";
        }
    }
    std::cout << "verify: " << compared - differing << " of " << compared << " results identical\n";
    return differing == 0;
}

// The warm searches of one way: all times, per description and per stage.
struct Arm {
    std::vector<double> all;
    std::map<std::string, std::vector<double>> stages;
    std::vector<std::vector<double>> per;
    std::vector<std::map<std::string, std::vector<double>>> per_stage;
    std::size_t quotas = 0, bills = 0, links = 0;
};

void search_once(std::size_t i, bool first_round, Arm& into) {
    const Description& d = descriptions()[i];
    const auto start = std::chrono::steady_clock::now();
    const Json result = yh::catalogue::search_catalog(d.text, "2025", std::string("2024"), d.discipline);
    const double ms = yh::bench::ms_since(start);
    into.all.push_back(ms);
    into.per[i].push_back(ms);
    for (const char* stage : {"quotas_ms", "bills_ms", "guidance_ms", "links_ms"}) {
        const double stage_ms = yh::core::get_real(yh::core::get_map(result, "timing"), stage);
        into.stages[stage].push_back(stage_ms);
        into.per_stage[i][stage].push_back(stage_ms);
    }
    if (first_round) {
        into.quotas += yh::core::get_list(result, "quotas").size();
        into.bills += yh::core::get_list(result, "bills").size();
        into.links += yh::core::get_list(result, "links").size();
    }
}

void print_arm(const char* name, const Arm& arm) {
    const std::size_t n = descriptions().size();
    std::cout << "\nwarm searches " << name << " verified knowledge, median per description:\n";
    for (std::size_t i = 0; i < n; ++i) {
        const auto& stage = arm.per_stage[i];
        const auto median = [&](const char* key) {
            const auto it = stage.find(key);
            return it == stage.end() ? 0.0 : yh::bench::percentile(it->second, 0.5);
        };
        std::cout << "  " << std::setw(8) << yh::bench::percentile(arm.per[i], 0.5) << " ms  (quotas "
                  << median("quotas_ms") << ", bills " << median("bills_ms") << ", guidance " << median("guidance_ms")
                  << ", links " << median("links_ms") << ")  " << descriptions()[i].text << "\n";
    }
    std::cout << "stage medians:";
    for (const auto& [stage, values] : arm.stages) std::cout << " " << stage << " " << yh::bench::percentile(values, 0.5);
    std::cout << "\nper search: " << static_cast<double>(arm.quotas) / n << " quotas, "
              << static_cast<double>(arm.bills) / n << " bills, " << static_cast<double>(arm.links) / n << " links\n";
}

// Warm searches: every round searches every description with the manifest
// and without it, the two ways alternated description by description and
// their order swapped every other round, so that a change of the machine's
// load reaches both alike.
void warm_searches(int rounds, const yh::bench::BenchKnowledge& knowledge, Arm& with, Arm& without) {
    for (Arm* arm : {&with, &without}) {
        arm->per.assign(descriptions().size(), {});
        arm->per_stage.assign(descriptions().size(), {});
    }
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t i = 0; i < descriptions().size(); ++i) {
            for (const bool with_manifest : {r % 2 == 0, r % 2 != 0}) {
                knowledge.use(with_manifest);
                search_once(i, r == 0, with_manifest ? with : without);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    yh::core::tune_allocator();  // as the program does
    std::size_t chunks = 50000;
    int rounds = 15;
    std::optional<fs::path> catalog;
    bool verify = false;
    bool manifest_first = true;
    bool cold = false;
    bool first_only = false;
    int first_rounds = 0;
    std::vector<std::string> child_arguments = {argv[0]};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--chunks") chunks = static_cast<std::size_t>(std::atol(argv[i + 1]));
        if (flag == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        if (flag == "--catalog") catalog = fs::path(argv[i + 1]);
        if (flag == "--verify") verify = std::string(argv[i + 1]) != "0";
        if (flag == "--manifest") manifest_first = std::string(argv[i + 1]) != "0";
        if (flag == "--cold") cold = std::string(argv[i + 1]) != "0";
        if (flag == "--scopes") yh::catalogue::knowledge_detail::use_knowledge_scopes_for_testing(std::string(argv[i + 1]) != "0");
        if (flag == "--first-only") first_only = std::string(argv[i + 1]) != "0";
        if (flag == "--first-rounds") first_rounds = std::max(0, std::atoi(argv[i + 1]));
        if (!yh::bench::chooses_manifest_arm(flag)) {
            child_arguments.push_back(flag);
            child_arguments.push_back(argv[i + 1]);
        }
    }

    const yh::bench::BenchCatalog bench_catalog(catalog, "yh-search-bench", chunks);
    const yh::bench::BenchKnowledge knowledge(bench_catalog.path());
    std::cout << std::fixed << std::setprecision(1);

    if (first_rounds > 0) {
        std::cout << "\nfirst searches of a scope in fresh processes, the whole manifest read or its index by scope:\n";
        return yh::bench::alternate_manifest_readings(child_arguments, first_rounds) ? 0 : 1;
    }

    yh::bench::load_segmenter();

    if (verify) {
        knowledge.use(true);
        const bool same = verify_searches();
        return same ? 0 : 1;
    }

    // First search of each scope: builds the title indexes of its bills and
    // quotas, and the first one reads the verified knowledge.
    knowledge.use(manifest_first);
    if (cold) yh::bench::evict_from_page_cache(bench_catalog.path());
    std::cout << "\nfirst search of a scope" << (manifest_first ? "" : ", without verified knowledge")
              << (cold ? ", catalogue file not in the system's cache" : "") << ":\n";
    std::map<std::string, bool> seen;
    double worst_first = 0.0;
    std::vector<std::pair<std::string, double>> figures;
    for (const Description& d : descriptions()) {
        const std::string scope = d.discipline.value_or("(all)");
        if (seen[scope]) continue;
        seen[scope] = true;
        const auto start = std::chrono::steady_clock::now();
        const Json result = yh::catalogue::search_catalog(d.text, "2025", std::string("2024"), d.discipline);
        const double ms = yh::bench::ms_since(start);
        worst_first = std::max(worst_first, ms);
        figures.emplace_back(scope, ms);
        std::cout << "  " << std::setw(14) << std::left << scope << std::right << std::setw(9) << ms << " ms  "
                  << d.text << "  " << yh::core::dumps_compact(yh::core::get(result, "timing")) << "\n";
    }

    if (first_only) {
        figures.emplace_back("slowest", worst_first);
        figures.emplace_back("peak_MiB", yh::bench::peak_memory_mib());
        yh::bench::print_first_figures(figures);
        return 0;
    }

    Arm with, without;
    warm_searches(rounds, knowledge, with, without);
    print_arm("with", with);
    print_arm("without", without);
    const double median_without = yh::bench::percentile(without.all, 0.5);
    std::cout << "\nwarm searches, " << rounds << " rounds of " << descriptions().size()
              << " descriptions, the two ways alternated:\n"
              << "without verified knowledge: median " << median_without << " ms, p90 "
              << yh::bench::percentile(without.all, 0.9) << " ms\n"
              << "with verified knowledge: median " << yh::bench::percentile(with.all, 0.5) << " ms, p90 "
              << yh::bench::percentile(with.all, 0.9) << " ms, max " << yh::bench::percentile(with.all, 1.0)
              << " ms (target < 60 ms at 200k chunks, < 50 ms at 50k)\n"
              << "with / without " << std::setprecision(2)
              << yh::bench::percentile(with.all, 0.5) / std::max(1e-9, median_without) << " (target at most 1.10)\n"
              << std::setprecision(1) << "slowest first search of a scope " << worst_first
              << " ms (target < 2000 ms)\n";
    yh::bench::print_peak_memory();

    return 0;
}
