// The time a user waits in the window: from sending a description to its
// result card laid out and painted, warm, on a synthetic catalogue of
// realistic size with its verified-knowledge manifest (bench_support.h).
//
//   window_bench [--chunks N] [--rounds R] [--catalog PATH]
//
// Runs the desktop program (beside this benchmark) through its UI test hook
// (YH_UI_SCRIPT): a one-item and an eight-item description are each sent
// once to warm the program up, then R rounds send both, in alternating
// order, each in a new conversation, and the hook's "elapsed" step reports
// the times. The program runs from a folder beside the catalogue
// ("<catalogue>.window") that holds a copy of it, its resources and the
// manifest, so it reads the manifest as the installed program does. Uses
// QT_QPA_PLATFORM as set (offscreen when unset).

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/atomic_file.h"
#include "core/json.h"

namespace {

namespace fs = std::filesystem;
using yh::core::Json;

using yh::bench::EIGHT_ITEMS;
using yh::bench::ONE_ITEM;

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// The program folder: a copy of the program, links to its resources and to
// the bench manifest.
fs::path program_folder(const fs::path& catalog, const fs::path& built) {
    const fs::path folder = catalog.string() + ".window";
    fs::create_directories(folder);
    fs::copy_file(built / "砚衡-衡岚篇", folder / "砚衡-衡岚篇", fs::copy_options::overwrite_existing);
    const auto link = [&](const fs::path& target, const fs::path& name) {
        std::error_code ec;
        fs::remove(folder / name, ec);
        fs::create_symlink(target, folder / name);
    };
    for (const char* resource : {"assets", "scenarios", "使用说明.txt"}) link(built / resource, resource);
    link(fs::absolute(catalog.string() + ".program") / "manifests", "manifests");
    return folder;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::size_t chunks = 50000;
    int rounds = 9;
    std::optional<fs::path> catalog;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--chunks") chunks = static_cast<std::size_t>(std::atol(argv[i + 1]));
        if (flag == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        if (flag == "--catalog") catalog = fs::path(argv[i + 1]);
    }
    const fs::path built = QCoreApplication::applicationDirPath().toStdString();
    if (!fs::exists(built / "砚衡-衡岚篇")) {
        std::cerr << "window_bench: the program is not built beside it\n";
        return 2;
    }
    const yh::bench::BenchCatalog bench_catalog(catalog, "yh-window-bench", chunks);
    const yh::bench::BenchKnowledge knowledge(bench_catalog.path());
    const fs::path folder = program_folder(bench_catalog.path(), built);

    QTemporaryDir scratch;
    const fs::path times = scratch.path().toStdString();
    Json steps = Json::array();
    steps.push_back(Json{{"pause", 500}});
    const auto send = [&](const char* text, const std::string& report) {
        steps.push_back(Json{{"click", "新建分析"}});
        steps.push_back(Json{{"send", text}});
        steps.push_back(Json{{"elapsed", (times / report).string()}});
    };
    send(ONE_ITEM, "warm-one.json");
    send(EIGHT_ITEMS, "warm-eight.json");
    for (int r = 0; r < rounds; ++r) {
        const bool one_first = r % 2 == 0;
        for (const bool one : {one_first, !one_first}) {
            send(one ? ONE_ITEM : EIGHT_ITEMS, (one ? "one-" : "eight-") + std::to_string(r) + ".json");
        }
    }
    steps.push_back(Json{{"quit", 0}});
    const fs::path script = times / "script.json";
    yh::core::write_file_atomic(script, yh::core::dumps_pretty(steps));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("APPDATA"), scratch.filePath(QStringLiteral("appdata")));
    environment.insert(QStringLiteral("YH_UI_SCRIPT"), QString::fromStdString(script.string()));
    environment.insert(QStringLiteral("HENGLAN_QUOTA_DB"), QString::fromStdString(bench_catalog.path().string()));
    if (!environment.contains(QStringLiteral("QT_QPA_PLATFORM"))) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }

    std::cout << "load average before: " << load_average() << "\n";
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QString::fromStdString((folder / "砚衡-衡岚篇").string()), {});
    const int bound_ms = 60000 * (4 + rounds);
    if (!process.waitForFinished(bound_ms) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::cerr << "window_bench: the program did not finish its script (exit " << process.exitCode() << ")\n";
        process.kill();
        process.waitForFinished(5000);
        return 1;
    }
    std::cout << "load average after: " << load_average() << "\n" << std::fixed << std::setprecision(1);

    const auto read_times = [&](const std::string& name) {
        return yh::core::parse_json(yh::core::read_file(times / name));
    };
    for (const auto& [name, label] :
         {std::pair<const char*, const char*>{"one", "one item"}, {"eight", "eight items"}}) {
        const Json warm = read_times(std::string("warm-") + name + ".json");
        std::vector<double> shown, idle;
        for (int r = 0; r < rounds; ++r) {
            const Json t = read_times(std::string(name) + "-" + std::to_string(r) + ".json");
            shown.push_back(yh::core::get_real(t, "send_to_shown_ms"));
            idle.push_back(yh::core::get_real(t, "send_to_idle_ms"));
        }
        std::cout << "  " << std::setw(12) << std::left << label << std::right << " first "
                  << yh::core::get_real(warm, "send_to_shown_ms") << " ms; warm send to card shown: median "
                  << yh::bench::percentile(shown, 0.5) << " ms, p90 " << yh::bench::percentile(shown, 0.9)
                  << " ms, min " << yh::bench::percentile(shown, 0.0) << " ms (to idle: median "
                  << yh::bench::percentile(idle, 0.5) << " ms)\n";
    }
    std::cout << "targets: warm send to card shown, one item < 150 ms, eight items < 800 ms (median)\n";
    return 0;
}
