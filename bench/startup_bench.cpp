// Start of the desktop program to its window shown, on the demo catalogue.
//
// Runs the program (beside this benchmark) with --demo and a UI script whose
// first step writes a mark file once the window is shown, then quits. The
// first run builds the demo catalogue and warms the caches; the following
// runs are the warm starts the target is about (under 1 s).
//
//   startup_bench [runs]      default 7; uses QT_QPA_PLATFORM as set (offscreen when unset)

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(2, std::atoi(argv[1])) : 7;
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/砚衡-衡岚篇");
    if (!QFileInfo::exists(program)) {
        std::fprintf(stderr, "startup_bench: %s not built\n", program.toLocal8Bit().constData());
        return 2;
    }
    QTemporaryDir folder;
    const QString mark = folder.filePath(QStringLiteral("shown"));
    const QString script = folder.filePath(QStringLiteral("script.json"));
    {
        std::ofstream out(script.toStdString());
        out << R"([{"mark": ")" << mark.toStdString() << R"("}, {"quit": 0}])";
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("APPDATA"), folder.filePath(QStringLiteral("appdata")));
    environment.insert(QStringLiteral("YH_UI_SCRIPT"), script);
    if (!environment.contains(QStringLiteral("QT_QPA_PLATFORM"))) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }

    std::vector<double> warm;
    for (int run = 0; run < runs; ++run) {
        QFile::remove(mark);
        QProcess process;
        process.setProcessEnvironment(environment);
        QElapsedTimer timer;
        timer.start();
        process.start(program, {QStringLiteral("--demo")});
        double shown = -1;
        while (timer.elapsed() < 60000) {
            if (QFileInfo::exists(mark)) {
                shown = static_cast<double>(timer.nsecsElapsed()) / 1e6;
                break;
            }
            if (process.state() == QProcess::NotRunning) break;
            QThread::usleep(500);
        }
        process.waitForFinished(60000);
        if (shown < 0) {
            std::fprintf(stderr, "startup_bench: run %d showed no window (exit %d)\n%s\n", run + 1, process.exitCode(),
                         process.readAllStandardError().constData());
            return 1;
        }
        std::printf("run %d%s: window shown after %.1f ms\n", run + 1, run == 0 ? " (cold)" : "", shown);
        if (run > 0) warm.push_back(shown);
    }
    std::sort(warm.begin(), warm.end());
    const double median = warm[warm.size() / 2];
    std::printf("warm start to window shown: median %.1f ms, best %.1f ms, worst %.1f ms (target < 1000 ms)\n", median,
                warm.front(), warm.back());
    return median < 1000.0 ? 0 : 1;
}
