#include "app/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/entry.h"
#include "foundation/paths.h"
#include "support/support.h"

namespace yh::app {
namespace {

namespace fs = std::filesystem;

// One start of the program in this process, with what it told the user.
struct ProgramRun {
    int code = -1;
    std::vector<std::string> told;
};

ProgramRun run_program_once() {
    ProgramRun run;
    EntryHooks hooks;
    hooks.show_startup_failure = [&](const std::string& text) { run.told.push_back(text); };
    char name[] = "yanheng";
    char* argv[] = {name, nullptr};
    testing::internal::CaptureStderr();
    run.code = run_program(1, argv, hooks);
    testing::internal::GetCapturedStderr();
    return run;
}

TEST(SingleInstanceGuard, OneHolderPerDataFolder) {
    test::ScopedAppData app_data;
    SingleInstanceGuard first;
    ASSERT_EQ(first.acquire(), SingleInstanceGuard::Acquire::acquired);
    SingleInstanceGuard second;
    EXPECT_EQ(second.acquire(), SingleInstanceGuard::Acquire::running);
    first.release();
    first.release();  // harmless twice
    EXPECT_EQ(second.acquire(), SingleInstanceGuard::Acquire::acquired);
    second.release();
}

// A lock file that no live process holds is stale, whatever it holds: it is
// set aside (kept for a look) and the lock is taken; a held one still means
// a running instance.
TEST(SingleInstanceGuard, ADamagedLockThatNobodyHoldsIsSetAside) {
    test::ScopedAppData app_data;
    const fs::path lock = instance_lock_path(INSTANCE_MUTEX_NAME);
    const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    struct Case {
        const char* what;
        std::function<void()> damage;
    };
    const Case cases[] = {
        {"empty", [&] { test::write_text(lock, ""); }},
        {"garbage", [&] { test::write_text(lock, "\x01\x02 not a lock\n"); }},
        {"a dead instance", [&] { test::write_text(lock, "999999\n砚衡-衡岚篇\nsomewhere-else\n"); }},
        {"a folder", [&] { fs::create_directories(lock / "inside"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.damage();
        fs::last_write_time(lock, an_hour_ago);
        SingleInstanceGuard guard;
        ASSERT_EQ(guard.acquire(), SingleInstanceGuard::Acquire::acquired) << guard.error();
        SingleInstanceGuard second;
        EXPECT_EQ(second.acquire(), SingleInstanceGuard::Acquire::running);
        guard.release();
        EXPECT_FALSE(fs::exists(lock));
    }
    std::size_t kept = 0;
    for (const auto& entry : fs::directory_iterator(lock.parent_path()))
        if (entry.path().filename().string().rfind(lock.filename().string() + ".stale-", 0) == 0) ++kept;
    EXPECT_GE(kept, 2u) << "the damaged locks are kept aside";
}

// What stands at the lock's path is looked at before Qt opens it: a pipe
// would block the start in open(), a link to /dev/zero would be read without
// end. Both are set aside and the lock is taken, within a time limit.
TEST(SingleInstanceGuard, ALockThatIsNoPlainFileNeverBlocksTheStart) {
    test::ScopedAppData app_data;
    const fs::path lock = instance_lock_path(INSTANCE_MUTEX_NAME);
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", lock); }},
        {"a link to a pipe elsewhere",
         [&] {
             const fs::path pipe = app_data.base() / "elsewhere.fifo";
             ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
             fs::create_symlink(pipe, lock);
         }},
        {"a large file", [&] { test::write_text(lock, std::string(1 << 20, '7')); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(lock);
        c.make();
        SingleInstanceGuard guard;
        SingleInstanceGuard::Acquire got = SingleInstanceGuard::Acquire::failed;
        const bool ended = test::ends_within(
            20, [&] { got = guard.acquire(); },
            [&] {
                // Let a reader blocked on the pipe go.
                const int fd = ::open(lock.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) ::close(fd);
            });
        ASSERT_TRUE(ended) << "the start blocked on the lock file";
        EXPECT_EQ(got, SingleInstanceGuard::Acquire::acquired) << guard.error();
        struct stat st {};
        ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        guard.release();
    }
    EXPECT_TRUE(fs::exists("/dev/zero"));
}

// An empty lock file that nobody holds, made just now, is waited for until it
// is old enough to judge; then it is stale and the lock is taken.
TEST(SingleInstanceGuard, AYoungLockThatNobodyTakesIsTakenOverAfterAWhile) {
    test::ScopedAppData app_data;
    const fs::path lock = instance_lock_path(INSTANCE_MUTEX_NAME);
    test::write_text(lock, "");
    SingleInstanceGuard guard;
    SingleInstanceGuard::Acquire got = SingleInstanceGuard::Acquire::failed;
    ASSERT_TRUE(test::ends_within(
        20, [&] { got = guard.acquire(); }, [] {}));
    EXPECT_EQ(got, SingleInstanceGuard::Acquire::acquired) << guard.error();
}

// A running instance that holds the lock but does not answer (no socket, or
// one that nobody reads) is not taken for an answer: the second start says
// so in a box with what to do, and ends with 1, not 0.
TEST(ProgramStart, ARunningInstanceThatDoesNotAnswerIsTold) {
    test::ScopedAppData app_data;
    SingleInstanceGuard running;
    ASSERT_EQ(running.acquire(), SingleInstanceGuard::Acquire::acquired);
    const auto start_again = [] {
        ProgramRun run;
        EXPECT_TRUE(test::ends_within(30, [&] { run = run_program_once(); }, [] {}));
        EXPECT_EQ(run.code, 1);
        return run.told;
    };
    const auto expect_told = [](const std::vector<std::string>& told) {
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find("已经在运行（进程号 " + std::to_string(::getpid()) + "）"), std::string::npos)
            << told[0];
        EXPECT_NE(told[0].find("没有响应"), std::string::npos) << told[0];
        EXPECT_NE(told[0].find("结束"), std::string::npos) << told[0];
    };
    SCOPED_TRACE("nobody listens");
    expect_told(start_again());

    // A socket that takes the connection but never reads: what a hung
    // instance looks like from outside.
    const std::string path = instance_socket_path(INSTANCE_MUTEX_NAME);
    fs::remove(path);
    const int mute = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(mute, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(::bind(mute, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(mute, 4), 0);
    SCOPED_TRACE("a listener that never answers");
    expect_told(start_again());
    ::close(mute);
    fs::remove(path);
    EXPECT_NE(instance_not_answering_text(0).find("没有响应"), std::string::npos);
}

// A start that cannot even make its per-user folder tells the user why, in
// Chinese, and ends.
TEST(ProgramStart, AFailureToStartIsToldInChinese) {
    test::TempDir files;
    test::write_text(files / "not-a-folder", "x");
    test::ScopedEnv app_data("APPDATA", (files / "not-a-folder" / "AppData").string());
    foundation::set_program_dir_for_testing(files / "not-a-folder" / "bin");
    const ProgramRun run = run_program_once();
    foundation::set_program_dir_for_testing(std::nullopt);
    EXPECT_EQ(run.code, 1);
    ASSERT_EQ(run.told.size(), 1u);
    EXPECT_EQ(run.told[0].rfind("程序无法启动：", 0), 0u) << run.told[0];
    EXPECT_NE(run.told[0].find("userdata"), std::string::npos) << run.told[0];
}

TEST(SingleInstanceGuard, SocketNamesDifferPerDataFolder) {
    std::string one, two;
    {
        test::ScopedAppData app_data;
        one = instance_socket_path(INSTANCE_MUTEX_NAME);
    }
    {
        test::ScopedAppData app_data;
        two = instance_socket_path(INSTANCE_MUTEX_NAME);
    }
    EXPECT_NE(one, two);
    EXPECT_FALSE(activate_existing_window("砚衡-衡岚篇", "nobody-listens", 100));
}

// A second start asks the running instance to come to the front: its window
// is restored and raised, also in demo mode, whose title carries a suffix.
TEST(SingleInstanceGuard, ASecondStartRaisesTheRunningWindow) {
    test::ScopedAppData app_data;
    SingleInstanceGuard guard;
    ASSERT_EQ(guard.acquire(), SingleInstanceGuard::Acquire::acquired);
    for (const char* suffix : {"", "（演示资料）"}) {
        SCOPED_TRACE(suffix);
        QWidget window;
        window.setWindowTitle(QString::fromUtf8("砚衡-衡岚篇") + QString::fromUtf8(suffix));
        window.showMinimized();
        ASSERT_TRUE(guard.listen(&window));
        ASSERT_TRUE(window.isMinimized());
        // The second start's side runs on a thread of its own: it waits for
        // the answer that this (the running instance's) event loop gives.
        std::atomic<int> answered{-1};
        std::thread second([&] { answered = activate_existing_window("砚衡-衡岚篇", INSTANCE_MUTEX_NAME, 10000); });
        EXPECT_TRUE(test::wait_until(
            [&] {
                QCoreApplication::processEvents();
                return answered != -1 && !window.isMinimized() && window.isVisible();
            },
            20));
        second.join();
        EXPECT_EQ(answered, 1);
        EXPECT_TRUE(window.windowState().testFlag(Qt::WindowActive));
        guard.release();
        ASSERT_EQ(guard.acquire(), SingleInstanceGuard::Acquire::acquired);
    }
}

// The program itself starts over a damaged lock file.
TEST(SingleInstanceGuard, TheProgramStartsOverADamagedLock) {
    test::ScopedAppData app_data;
    test::TempDir files;
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/砚衡-衡岚篇");
    ASSERT_TRUE(fs::exists(program.toStdString()));
    const fs::path lock = instance_lock_path(INSTANCE_MUTEX_NAME);
    test::write_text(lock, "");
    fs::last_write_time(lock, fs::file_time_type::clock::now() - std::chrono::hours(1));
    const fs::path ready = files / "ready";
    test::write_text(files / "script.json", R"([{"mark": ")" + ready.string() + R"("}, {"quit": 0}])");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("APPDATA", QString::fromStdString(app_data.base().string()));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("HENGLAN_QUOTA_DB", "/nonexistent/henglan_quota.sqlite");
    environment.insert("YH_UI_SCRIPT", QString::fromStdString((files / "script.json").string()));
    QProcess started;
    started.setProcessEnvironment(environment);
    started.start(program, {});
    ASSERT_TRUE(started.waitForStarted(60000));
    const bool ended = started.waitForFinished(120000);
    if (!ended) started.kill();
    ASSERT_TRUE(ended);
    EXPECT_EQ(started.exitCode(), 0) << started.readAllStandardError().toStdString();
    EXPECT_TRUE(fs::exists(ready));
}

// Two real processes of the program on one data folder: the second exits 0
// at once while the first keeps running.
TEST(SingleInstanceGuard, SecondProgramExitsZeroWhileTheFirstRuns) {
    test::ScopedAppData app_data;
    test::TempDir files;
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/砚衡-衡岚篇");
    ASSERT_TRUE(fs::exists(program.toStdString()));
    const fs::path ready = files / "ready";
    const fs::path stop = files / "stop";
    test::write_text(files / "script.json", R"([{"mark": ")" + ready.string() + R"("}, {"wait_file": ")" +
                                                stop.string() + R"(", "timeout_ms": 120000}, {"quit": 0}])");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("APPDATA", QString::fromStdString(app_data.base().string()));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("HENGLAN_QUOTA_DB", "/nonexistent/henglan_quota.sqlite");

    QProcess first;
    QProcessEnvironment first_environment = environment;
    first_environment.insert("YH_UI_SCRIPT", QString::fromStdString((files / "script.json").string()));
    first.setProcessEnvironment(first_environment);
    first.start(program, {});
    ASSERT_TRUE(first.waitForStarted(60000));
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(ready); }, 120));

    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(program, {});
    const bool second_ended = second.waitForFinished(120000);
    if (!second_ended) second.kill();
    EXPECT_TRUE(second_ended);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);

    test::write_text(stop, "stop");
    ASSERT_TRUE(first.waitForFinished(120000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
}

}  // namespace
}  // namespace yh::app
