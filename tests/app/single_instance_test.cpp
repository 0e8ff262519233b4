#include "app/single_instance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QWidget>
#include <filesystem>

#include "support/support.h"

namespace yh::app {
namespace {

namespace fs = std::filesystem;

TEST(SingleInstanceGuard, OneHolderPerDataFolderAndAnUnusableLockIsAFailure) {
    test::ScopedAppData app_data;
    SingleInstanceGuard first;
    ASSERT_EQ(first.acquire(), SingleInstanceGuard::Acquire::acquired);
    SingleInstanceGuard second;
    EXPECT_EQ(second.acquire(), SingleInstanceGuard::Acquire::running);
    first.release();
    first.release();  // harmless twice
    EXPECT_EQ(second.acquire(), SingleInstanceGuard::Acquire::acquired);
    second.release();

    // A folder where the lock file belongs: no holder, so not "running".
    fs::create_directories(instance_lock_path(INSTANCE_MUTEX_NAME));
    SingleInstanceGuard blocked;
    EXPECT_EQ(blocked.acquire(), SingleInstanceGuard::Acquire::failed);
    EXPECT_NE(blocked.error().find("单实例锁文件"), std::string::npos);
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
        EXPECT_TRUE(activate_existing_window("砚衡-衡岚篇"));
        EXPECT_TRUE(test::wait_until(
            [&] {
                QCoreApplication::processEvents();
                return !window.isMinimized() && window.isVisible();
            },
            10));
        EXPECT_TRUE(window.windowState().testFlag(Qt::WindowActive));
        guard.release();
        ASSERT_EQ(guard.acquire(), SingleInstanceGuard::Acquire::acquired);
    }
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
