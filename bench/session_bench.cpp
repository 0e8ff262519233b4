// The session store on production-size results and many sessions:
//
// - listing: 200 stored sessions in a private per-user folder, listed warm
//   (the history list). Target: under 50 ms.
// - turn size: what a turn holds in memory and what its file holds, for the
//   results of real descriptions analysed on the synthetic catalogue with its
//   verified manifest (the analysis job's local road, as the window stores it).
// - save: a new turn saved into a session of --turns turns (100), on the
//   writer as the window does: the part on the calling (GUI) thread and the
//   whole save, written and synced. Target: under 50 ms.
// - open: a session of --open-turns turns (400) opened as the window opens
//   one (the session file, then the newest turns that are drawn first), and
//   read whole for comparison. Target: the newest turn within 1 s (drawing
//   its card is timed by components_bench).
//
// Usage: session_bench [--sessions N] [--runs R] [--chunks N] [--catalog PATH] [--turns T] [--open-turns T]
//                      [--case listing|save|open] [--appdata PATH]
//
// With --appdata the sessions are written under that folder and kept (to
// open them in the program); otherwise a temporary folder is used and removed.

#include <unistd.h>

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
#include "core/allocator.h"
#include "core/json.h"
#include "core/text.h"
#include "foundation/paths.h"
#include "services/analysis_job.h"
#include "services/session_records.h"
#include "services/session_store.h"

namespace {

namespace fs = std::filesystem;
using yh::bench::ms_since;
using yh::bench::percentile;
using yh::core::Json;

// ---- the history listing -----------------------------------------------------------

// A result of the size a turn stores several times over: many candidates
// with their texts of display.
Json large_result(int candidates) {
    Json bills = Json::array();
    Json quotas = Json::array();
    for (int i = 0; i < candidates; ++i) {
        const std::string n = std::to_string(i);
        bills.push_back(Json{{"record_id", "bill:2024:" + n},
                             {"code", "0101010" + n},
                             {"title", "演示基础构件 " + n},
                             {"unit", "m3"},
                             {"characteristics", std::string(300, 'c')},
                             {"score", 0.5 + i}});
        quotas.push_back(Json{{"record_id", "quota:20251:" + n},
                              {"code", "1-25-" + n},
                              {"title", "演示基础构件浇筑 " + n},
                              {"unit", "10m3"},
                              {"work_content", "合成演示记录，不对应任何真实定额条文或价格。" + std::string(200, 'w')},
                              {"pdf_page", i}});
    }
    return Json{{"query", "演示基础构件浇筑"},
                {"quota_edition", "2025"},
                {"standard_edition", "2024"},
                {"conditions", Json::object()},
                {"proposals", Json::array()},
                {"bills", bills},
                {"quotas", quotas}};
}

bool listing_case(int sessions, int runs) {
    const Json result = large_result(320);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < sessions; ++i) {
        Json session = yh::services::create_session("会话 " + std::to_string(i));
        for (int t = 0; t < 2; ++t) {
            const std::string turn_id =
                yh::services::create_turn(session, "演示基础构件浇筑", "2025", "2024")["turn_id"];
            yh::services::set_turn_local_result(session, turn_id, result, false);
        }
        yh::services::save_session(session);
    }
    std::cout << "listing: wrote " << sessions << " sessions of two turns in " << std::fixed << std::setprecision(0)
              << ms_since(start) << " ms\n";

    std::size_t listed = yh::services::list_sessions().size();  // warm the file cache
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        start = std::chrono::steady_clock::now();
        listed = yh::services::list_sessions().size();
        times.push_back(ms_since(start));
    }
    std::cout << "listing: list_sessions over " << listed << " sessions: median " << std::setprecision(2)
              << percentile(times, 0.5) << " ms, max " << percentile(times, 1.0) << " ms (target 50 ms)\n";
    return listed == static_cast<std::size_t>(sessions);
}

// ---- production-size results -------------------------------------------------------------

class Capture : public yh::services::AnalysisSink {
  public:
    std::optional<Json> result;
    std::string failure;
    void local_result(long long, const Json& value) override { result = value; }
    void ai_answer(long long, const std::string&, const Json&) override {}
    void ai_error(long long, const std::string& detail, const Json&) override { failure = detail; }
    void ai_skipped(long long) override {}
    void search_error(long long, const std::string& message) override { failure = message; }
};

// What the window stores for these descriptions: the local results of the
// analysis job (AI off), one-item ones and the eight-item one.
std::vector<Json> production_results() {
    const std::vector<std::string> descriptions = {
        "屋面SBS改性沥青防水卷材 热熔法 一层",
        "C15商品混凝土基础垫层 厚100mm 泵送浇筑 含模板制作安装拆除",
        "人工挖沟槽土方 三类土 挖土深度2.5m 弃土外运 运距5km",
        "墙面一般抹灰 水泥砂浆1:2.5 厚20mm 混凝土墙基层",
        "JDG20电气配管 暗配 管内穿BV-2.5铜芯导线",
        "PPR给水管 DN32 热熔连接 室内明装 含管件及成品支架安装",
        "水泥稳定碎石基层 厚度20cm 水泥含量5% 厂拌 摊铺机摊铺",
        "栽植乔木 香樟 胸径10cm 带土球 土球直径80cm",
        "屋面SBS改性沥青防水卷材防水层 热熔法施工 一层 3mm厚 含基层处理剂及附加层；"
        "C15商品混凝土基础垫层 厚100mm 泵送浇筑；人工挖沟槽土方 三类土 挖土深度2.5m；"
        "墙面一般抹灰 水泥砂浆1:2.5 厚20mm；JDG20电气配管 暗配；PPR给水管 DN32 热熔连接；"
        "水泥稳定碎石基层 厚度20cm 水泥含量5%；栽植乔木 香樟 胸径10cm 带土球",
    };
    std::vector<Json> results;
    const Json settings = Json{{"ai_enabled", false}, {"quota_edition", "2025"}, {"standard_edition", "2024"}};
    for (const std::string& description : descriptions) {
        const auto start = std::chrono::steady_clock::now();
        Capture capture;
        yh::services::run_analysis_job({1, description, settings, yh::core::CancelFlag::make()}, capture);
        if (!capture.result) {
            std::cout << "  analysis failed: " << capture.failure << "\n";
            continue;
        }
        std::cout << "  analysed in " << std::setprecision(0) << ms_since(start) << " ms, "
                  << yh::core::get_list(*capture.result, "proposals").size()
                  << " proposals: " << yh::core::prefix(description, 30) << "\n";
        results.push_back(std::move(*capture.result));
    }
    return results;
}

double mib(std::uintmax_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

std::uintmax_t folder_bytes(const fs::path& folder) {
    std::uintmax_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) total += it->file_size(ec);
    return total;
}

// Adds one turn holding `result`, as the window does for a local result.
void add_turn(Json& session, const Json& result, int index) {
    const std::string turn_id = yh::services::create_turn(
        session, "第" + std::to_string(index) + "轮 " + yh::core::get_text(result, "query"), "2025", "2024")["turn_id"];
    yh::services::set_turn_local_result(session, turn_id, result, false);
}

// A stored session of `turns` turns; the record comes back with its turns
// as stubs, as a reopened session holds them (a record of hundreds of
// production-size turns would not fit in memory whole).
Json stored_session(const std::vector<Json>& results, int turns, const std::string& title) {
    Json session = yh::services::detail::new_session_data(title);
    const std::string id = session["id"];
    for (int i = 0; i < turns; ++i) {
        add_turn(session, results[static_cast<std::size_t>(i) % results.size()], i);
        if (i % 10 == 9 || i == turns - 1) {
            yh::services::save_session(session);
            session = *yh::services::load_session_head(id).session;
        }
    }
    return session;
}

void turn_size_case(const std::vector<Json>& results) {
    std::uintmax_t in_memory = 0, stored = 0;
    Json session = yh::services::detail::new_session_data("大小");
    for (std::size_t i = 0; i < results.size(); ++i) {
        add_turn(session, results[i], static_cast<int>(i));
        in_memory += yh::core::dumps_compact(session["turns"].back()).size();
    }
    yh::services::save_session(session);
    const fs::path folder = yh::foundation::sessions_dir();
    const std::string id = session["id"];
    stored = folder_bytes(folder / (id + yh::services::TURNS_FOLDER_SUFFIX));
    const std::uintmax_t head = fs::file_size(folder / (id + ".json"));
    std::cout << "turn size: " << results.size()
              << " turns; a turn as the session file held it before: " << std::setprecision(2)
              << mib(in_memory / results.size())
              << " MiB on average; its own file now: " << mib(stored / results.size())
              << " MiB; the session file: " << head / results.size() << " bytes per turn\n";
    // Where the largest snapshot's bytes are, by key.
    const Json* largest = nullptr;
    std::size_t largest_bytes = 0;
    for (const Json& turn : session["turns"]) {
        const std::size_t bytes = yh::core::dumps_compact(turn["retrieval_snapshot"]).size();
        if (bytes > largest_bytes) {
            largest_bytes = bytes;
            largest = &turn["retrieval_snapshot"];
        }
    }
    std::vector<std::pair<std::size_t, std::string>> by_key;
    for (auto it = largest->begin(); it != largest->end(); ++it)
        by_key.emplace_back(yh::core::dumps_compact(it.value()).size(), it.key());
    std::sort(by_key.rbegin(), by_key.rend());
    std::cout << "turn size: the largest snapshot, " << std::setprecision(2) << mib(largest_bytes) << " MiB:";
    for (std::size_t i = 0; i < std::min<std::size_t>(8, by_key.size()); ++i)
        std::cout << " " << by_key[i].second << " " << by_key[i].first / 1024 << " KiB;";
    std::cout << "\n";
    std::cout << "turn size: a session file holding the turns whole would reach 64 MiB after about "
              << std::setprecision(0) << 64.0 / mib(in_memory / results.size()) << " turns\n";
}

bool save_case(const std::vector<Json>& results, int turns, int runs) {
    auto start = std::chrono::steady_clock::now();
    Json session = stored_session(results, turns, "保存");
    const std::string id = session["id"];
    std::cout << "save: stored a session of " << turns << " turns in " << std::setprecision(0) << ms_since(start)
              << " ms, " << std::setprecision(1)
              << mib(folder_bytes(yh::foundation::sessions_dir() / (id + yh::services::TURNS_FOLDER_SUFFIX)))
              << " MiB of turn files\n";

    // The newest turns of a session being used are in memory whole.
    std::map<std::string, Json> newest =
        yh::services::load_stored_turns(id, Json::array({session["turns"][turns - 1], session["turns"][turns - 2]}));
    yh::services::attach_stored_turns(session, newest);

    yh::services::SessionWriter writer;
    std::vector<double> calling, whole, per_kind[2];
    for (int r = 0; r < runs; ++r) {
        // Alternately a one-item and the eight-item result.
        const Json& result = r % 2 == 0 ? results.front() : results.back();
        add_turn(session, result, turns + r);
        start = std::chrono::steady_clock::now();
        writer.save(session);
        calling.push_back(ms_since(start));
        writer.wait_idle(std::chrono::seconds(60));
        whole.push_back(ms_since(start));
        per_kind[r % 2].push_back(whole.back());
    }
    std::cout << std::setprecision(2) << "save: a new turn into " << turns << " turns, " << runs
              << " saves: on the calling thread median " << percentile(calling, 0.5) << " ms (max "
              << percentile(calling, 1.0) << "); written and synced median " << percentile(whole, 0.5) << " ms, p90 "
              << percentile(whole, 0.9) << " ms (target 50 ms); one-item turn median " << percentile(per_kind[0], 0.5)
              << " ms, eight-item turn median " << percentile(per_kind[1], 0.5) << " ms\n";
    const auto loaded = yh::services::load_session_head(id);
    return loaded.session && (*loaded.session)["turns"].size() == static_cast<std::size_t>(turns + runs);
}

bool open_case(const std::vector<Json>& results, int turns, int runs) {
    auto start = std::chrono::steady_clock::now();
    const Json built = stored_session(results, turns, "打开");
    const std::string id = built["id"];
    std::cout << "open: stored a session of " << turns << " turns in " << std::setprecision(0) << ms_since(start)
              << " ms, " << std::setprecision(1)
              << mib(folder_bytes(yh::foundation::sessions_dir() / (id + yh::services::TURNS_FOLDER_SUFFIX)))
              << " MiB of turn files\n";

    std::vector<double> head_times, newest_times;
    for (int r = 0; r < runs; ++r) {
        start = std::chrono::steady_clock::now();
        Json session = *yh::services::load_session_head(id).session;
        head_times.push_back(ms_since(start));
        // What the window reads before it draws: the newest turns it shows.
        Json stubs = Json::array();
        const Json& all = session["turns"];
        for (std::size_t i = all.size() - 3; i < all.size(); ++i) stubs.push_back(all[i]);
        std::map<std::string, Json> loaded = yh::services::load_stored_turns(id, stubs);
        yh::services::attach_stored_turns(session, loaded);
        newest_times.push_back(ms_since(start));
    }
    std::cout << std::setprecision(1) << "open: " << turns << " turns, the session file read in median "
              << percentile(head_times, 0.5) << " ms; with the newest 3 turns read, median "
              << percentile(newest_times, 0.5) << " ms, max " << percentile(newest_times, 1.0)
              << " ms (target: the newest turn shown within 1000 ms, its card included)\n";

    start = std::chrono::steady_clock::now();
    const auto whole = yh::services::load_session(id);
    std::cout << "open: the same session read whole (all its turns in memory) takes " << std::setprecision(0)
              << ms_since(start) << " ms\n";
    yh::bench::print_peak_memory();
    return whole && (*whole)["turns"].size() == static_cast<std::size_t>(turns);
}

}  // namespace

int main(int argc, char** argv) {
    yh::core::tune_allocator();  // as the program does
    int sessions = 200;
    int runs = 15;
    std::size_t chunks = 50000;
    std::optional<fs::path> catalog;
    int turns = 100;
    int open_turns = 400;
    std::string only;
    std::optional<fs::path> keep;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--sessions") sessions = std::atoi(argv[i + 1]);
        if (flag == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
        if (flag == "--chunks") chunks = static_cast<std::size_t>(std::atol(argv[i + 1]));
        if (flag == "--catalog") catalog = fs::path(argv[i + 1]);
        if (flag == "--turns") turns = std::max(2, std::atoi(argv[i + 1]));
        if (flag == "--open-turns") open_turns = std::max(3, std::atoi(argv[i + 1]));
        if (flag == "--case") only = argv[i + 1];
        if (flag == "--appdata") keep = fs::path(argv[i + 1]);
    }
    const auto folder = keep ? *keep : fs::temp_directory_path() / ("session-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    ::setenv("APPDATA", folder.c_str(), 1);
    ::unsetenv("USERPROFILE");
    std::cout << std::fixed;

    bool ok = true;
    if (only.empty() || only == "listing") ok = listing_case(sessions, runs) && ok;
    if (only.empty() || only == "save" || only == "open") {
        const yh::bench::BenchCatalog bench_catalog(catalog, "yh-session-bench", chunks);
        const yh::bench::BenchKnowledge knowledge(bench_catalog.path());
        knowledge.use(true);
        const std::vector<Json> results = production_results();
        if (results.empty()) {
            ok = false;
        } else {
            turn_size_case(results);
            if (only.empty() || only == "save") ok = save_case(results, turns, runs) && ok;
            if (only.empty() || only == "open") ok = open_case(results, open_turns, runs) && ok;
        }
    }

    std::error_code ec;
    if (!keep) fs::remove_all(folder, ec);
    return ok ? 0 : 1;
}
