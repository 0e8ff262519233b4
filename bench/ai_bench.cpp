// Times build_local_final, with its construction-context snapshot, on the
// result of an eight-item description analysed on a synthetic catalogue of
// realistic size: the normal and the fallback form, and the steps it is made
// of, first run and the median of warm runs.
//
//   ai_bench [--chunks N] [--rounds R] [--limit L] [--catalog PATH] [--steps 0]
//
// The local result is made as the analysis job makes it for a run without
// AI: the analysis with the given candidate limit (20 by default), then the
// candidate pool with the default caps; the catalogue comes with its
// verified-knowledge manifest of production size (bench_support.h), as the
// program ships it, and the normal form is also timed on the result of the
// same analysis without the manifest, the two alternated round by round. With --catalog an existing file is
// reused (and a missing one is built there); otherwise the catalogue is
// built in a temporary folder and removed. With --steps 0 the steps are not
// timed one by one.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "ai/candidate_pool.h"
#include "ai/construction_context.h"
#include "ai/contradiction_guard.h"
#include "ai/final_result.h"
#include "ai/phase_plan.h"
#include "bench_support.h"
#include "core/allocator.h"
#include "core/digest.h"
#include "core/json.h"
#include "core/text.h"
#include "pipeline/driver.h"
#include "pipeline/result_assembly.h"

namespace {

namespace fs = std::filesystem;
using yh::core::Json;

using yh::bench::EIGHT_ITEMS;

// Wall time and, since the benchmark may share the machine, the CPU time of
// this thread.
struct Timed {
    double first = 0.0;
    std::vector<double> warm;
    std::vector<double> cpu;
};

double cpu_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

void time_once(Timed& into, const std::function<void()>& run) {
    const double cpu_start = cpu_ms();
    const auto start = std::chrono::steady_clock::now();
    run();
    into.warm.push_back(yh::bench::ms_since(start));
    into.cpu.push_back(cpu_ms() - cpu_start);
}

Timed time_it(int rounds, const std::function<void()>& run) {
    Timed t;
    const auto start = std::chrono::steady_clock::now();
    run();
    t.first = yh::bench::ms_since(start);
    for (int r = 0; r < rounds; ++r) time_once(t, run);
    return t;
}

void report(const std::string& name, const Timed& t) {
    std::cout << "  " << std::setw(36) << std::left << name << std::right << " first " << std::setw(7) << t.first
              << " ms, median " << std::setw(7) << yh::bench::percentile(t.warm, 0.5) << " ms, p90 " << std::setw(7)
              << yh::bench::percentile(t.warm, 0.9) << " ms, median CPU " << std::setw(7)
              << yh::bench::percentile(t.cpu, 0.5) << " ms\n";
}

std::size_t canonical_size(const Json& value) { return yh::core::canonical_json(value).size(); }

}  // namespace

int main(int argc, char** argv) {
    yh::core::tune_allocator();  // as the program does
    std::size_t chunks = 50000;
    int rounds = 15;
    int limit = 20;
    std::optional<fs::path> catalog;
    bool steps = true;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--chunks") chunks = static_cast<std::size_t>(std::atol(argv[i + 1]));
        if (flag == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        if (flag == "--limit") limit = std::atoi(argv[i + 1]);
        if (flag == "--catalog") catalog = fs::path(argv[i + 1]);
        if (flag == "--steps") steps = std::string(argv[i + 1]) != "0";
    }

    const yh::bench::BenchCatalog bench_catalog(catalog, "yh-ai-bench", chunks);
    std::cout << std::fixed << std::setprecision(1);
    yh::bench::load_segmenter();

    const yh::bench::BenchKnowledge knowledge(bench_catalog.path());
    const auto local_result = [&] {
        Json result = yh::pipeline::analyze_pricing_description(EIGHT_ITEMS, "2025", "2024", std::nullopt, limit);
        result["ai_candidate_pool"] = yh::ai::build_ai_candidate_pool(result);
        result["runtime_mode"] = "LOCAL_ONLY";
        result["decision_source"] = "LOCAL";
        return result;
    };
    knowledge.use(false);
    const Json plain = local_result();
    knowledge.use(true);
    const Json local = local_result();
    const Json& pool = local["ai_candidate_pool"];
    std::cout << "local result: " << yh::core::get_list(local, "work_items").size() << " work items, "
              << yh::core::get_list(local, "proposals").size() << " proposals, "
              << yh::core::get_list(local, "bills").size() << " bills, " << yh::core::get_list(local, "quotas").size()
              << " quotas, " << yh::core::get_list(local, "links").size() << " links; pool "
              << yh::core::get_list(pool, "bills").size() << " bills, " << yh::core::get_list(pool, "quotas").size()
              << " quotas; canonical JSON " << static_cast<double>(canonical_size(local)) / 1024.0 << " KiB ("
              << static_cast<double>(canonical_size(plain)) / 1024.0 << " KiB without the manifest)\n";

    const auto [final_result, trace] = yh::ai::build_local_final(local);
    // The final result as the snapshot sees it: before its trace is stored.
    Json guarded = final_result;
    guarded.erase("decision_trace");
    std::cout << "final result canonical JSON " << static_cast<double>(canonical_size(final_result)) / 1024.0
              << " KiB, of which the construction-context snapshot "
              << static_cast<double>(canonical_size(trace["construction_context"])) / 1024.0 << " KiB\n";

    // The call alone: what it returns is freed after the clock has stopped,
    // as its caller keeps and passes it on (the freeing is timed below).
    std::cout << "\nbuild_local_final (" << rounds << " warm rounds):\n";
    std::optional<yh::ai::LocalFinal> kept;
    const auto normal_form = [&](const Json& result) {
        return [&] { kept.emplace(yh::ai::build_local_final(result)); };
    };
    Timed with, without;
    with.first = time_it(0, normal_form(local)).first;
    kept.reset();
    without.first = time_it(0, normal_form(plain)).first;
    kept.reset();
    for (int r = 0; r < rounds; ++r) {
        for (const bool with_manifest : {r % 2 == 0, r % 2 != 0}) {
            time_once(with_manifest ? with : without, normal_form(with_manifest ? local : plain));
            kept.reset();
        }
    }
    report("normal form, with the manifest", with);
    report("normal form, without it", without);
    Timed fallback;
    for (int r = 0; r < rounds; ++r) {
        time_once(fallback, [&] {
            kept.emplace(yh::ai::build_local_final(local, true, {"RuntimeError", "连接失败"}, "NETWORK_FAILURE"));
        });
        kept.reset();
    }
    report("fallback form, with the manifest", fallback);

    if (!steps) return 0;
    std::cout << "\nwhere the time goes:\n";
    Timed freeing;
    for (int r = 0; r < rounds; ++r) {
        kept.emplace(yh::ai::build_local_final(local));
        time_once(freeing, [&] { kept.reset(); });
    }
    report("freeing what it returns", freeing);
    report("deep copy of the result", time_it(rounds, [&] { Json copy = local; }));
    report("coverage matrix", time_it(rounds, [&] {
               (void)yh::ai::build_coverage_matrix(local, yh::core::get_list(local, "proposals"));
           }));
    report("contradiction detection", time_it(rounds, [&] { (void)yh::ai::detect_semantic_contradictions(local); }));
    report("semantic guard (with its copy)", time_it(rounds, [&] { (void)yh::ai::apply_semantic_guard(local); }));
    report("construction-context snapshot",
           time_it(rounds, [&] { (void)yh::ai::context_from_results(local, std::nullopt, guarded); }));
    report("  of it: phase plan fingerprints", time_it(rounds, [&] {
               (void)yh::ai::build_phase_plan(yh::core::get_text(local, "query"), local, guarded);
           }));
    report("  of it: one fingerprint of the result", time_it(rounds, [&] { (void)yh::core::json_fingerprint(local); }));
    const std::string text = yh::core::canonical_json(local);
    report("    canonical JSON of the result", time_it(rounds, [&] { (void)yh::core::canonical_json(local); }));
    report("    SHA-256 of that text", time_it(rounds, [&] { (void)yh::core::sha256_hex(text); }));
    report("validation (not run when kept)",
           time_it(rounds, [&] { (void)yh::pipeline::validate_pricing_result(local); }));
    std::cout << "target: build_local_final < 100 ms (median, warm)\n";

    yh::bench::print_peak_memory();
    return 0;
}
