#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// No widget test may wait without a bound. A modal dialog that a test leaves
// open (its loop would wait for a click that never comes) is closed after
// MODAL_BOUND and the test fails; a test still running after TEST_BOUND (a
// loop that never yields) ends the program with its name, well within the
// time-out ctest gives the whole program.
constexpr auto MODAL_BOUND = std::chrono::seconds(10);
constexpr auto TEST_BOUND = std::chrono::seconds(180);

struct Watch {
    std::mutex mutex;
    std::condition_variable changed;
    std::string test;  // the running test, empty between tests
    Clock::time_point started;
    bool done = false;
};

Watch& watch() {
    static Watch w;
    return w;
}

class BoundEachTest : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo& info) override {
        std::lock_guard<std::mutex> lock(watch().mutex);
        watch().test = std::string(info.test_suite_name()) + "." + info.name();
        watch().started = Clock::now();
    }
    void OnTestEnd(const testing::TestInfo&) override {
        std::lock_guard<std::mutex> lock(watch().mutex);
        watch().test.clear();
    }
};

// Runs on the GUI thread inside every event loop, a dialog's own included.
void close_forgotten_dialogs() {
    static QWidget* seen = nullptr;
    static Clock::time_point since;
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != seen) {
        seen = modal;
        since = Clock::now();
        return;
    }
    if (modal == nullptr || Clock::now() - since < MODAL_BOUND) return;
    ADD_FAILURE() << "a modal dialog stayed open: " << modal->metaObject()->className() << " \""
                  << modal->windowTitle().toStdString() << "\" (" << modal->objectName().toStdString() << ")";
    if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
    else
        modal->close();
    seen = nullptr;
}

void end_runaway_tests() {
    Watch& w = watch();
    std::unique_lock<std::mutex> lock(w.mutex);
    while (!w.done) {
        w.changed.wait_for(lock, std::chrono::seconds(1));
        if (!w.test.empty() && Clock::now() - w.started > TEST_BOUND) {
            std::fprintf(stderr, "\n%s ran past its bound of %lld s; ending the test program\n", w.test.c_str(),
                         static_cast<long long>(TEST_BOUND.count()));
            std::fflush(stderr);
            std::_Exit(1);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Widgets are built and painted without a display; a test that needs a
    // real window runs its own program under xvfb-run.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::setlocale(LC_ALL, "");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new BoundEachTest);

    QTimer dialogs;
    QObject::connect(&dialogs, &QTimer::timeout, &close_forgotten_dialogs);
    dialogs.start(250);
    std::thread runaway(end_runaway_tests);

    const int result = RUN_ALL_TESTS();
    {
        std::lock_guard<std::mutex> lock(watch().mutex);
        watch().done = true;
    }
    watch().changed.notify_all();
    runaway.join();
    return result;
}
