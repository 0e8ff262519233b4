// The history list's listing of stored sessions: 200 sessions of about 1 MB
// each in a private per-user folder, listed warm. Target: under 50 ms.
//
// Usage: session_bench [sessions] [runs]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

#include "core/json.h"
#include "foundation/paths.h"
#include "services/session_records.h"
#include "services/session_store.h"

namespace {

using yh::core::Json;

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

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

}  // namespace

int main(int argc, char** argv) {
    const int sessions = argc > 1 ? std::atoi(argv[1]) : 200;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 30;
    const auto folder = std::filesystem::temp_directory_path() / ("session-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    ::setenv("APPDATA", folder.c_str(), 1);
    ::unsetenv("USERPROFILE");

    const Json result = large_result(320);
    auto start = std::chrono::steady_clock::now();
    std::uintmax_t bytes = 0;
    for (int i = 0; i < sessions; ++i) {
        Json session = yh::services::create_session("会话 " + std::to_string(i));
        for (int t = 0; t < 2; ++t) {
            const std::string turn_id =
                yh::services::create_turn(session, "演示基础构件浇筑", "2025", "2024")["turn_id"];
            yh::services::set_turn_local_result(session, turn_id, result, false);
        }
        yh::services::save_session(session);
        bytes +=
            std::filesystem::file_size(yh::foundation::sessions_dir() / (session["id"].get<std::string>() + ".json"));
    }
    std::cout << "wrote " << sessions << " sessions, " << std::fixed << std::setprecision(2)
              << static_cast<double>(bytes) / sessions / (1024.0 * 1024.0) << " MiB each, in " << std::setprecision(0)
              << ms_since(start) << " ms\n";

    std::size_t listed = yh::services::list_sessions().size();  // warm the file cache
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        start = std::chrono::steady_clock::now();
        listed = yh::services::list_sessions().size();
        times.push_back(ms_since(start));
    }
    std::sort(times.begin(), times.end());
    std::cout << "list_sessions over " << listed << " sessions: median " << std::setprecision(2)
              << times[times.size() / 2] << " ms, max " << times.back() << " ms (target 50 ms)\n";

    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return listed == static_cast<std::size_t>(sessions) ? 0 : 1;
}
