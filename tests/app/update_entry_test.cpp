#include "app/update_entry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/window_test_support.h"
#include "core/digest.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "services/update_fixtures.h"
#include "services/update_helper.h"
#include "support/support.h"

namespace yh::app {
namespace {

namespace fs = std::filesystem;
using services::fixtures::PROGRAM;
using Args = std::vector<std::string>;

TEST(UpdateHelperCommandLine, OnlyTheExactOptionAsksForTheHelperAndTheRestIsReadLeniently) {
    EXPECT_FALSE(run_update_helper({"--demo"}).has_value());
    EXPECT_FALSE(run_update_helper({"--apply-update=x.zip", "--target-dir", "t"}).has_value());
    EXPECT_TRUE(wants_update_helper({"--demo", "--apply-update", "x.zip"}));

    std::string error;
    const auto command =
        parse_update_helper_command({"--demo", "--apply-update", "a.zip", "--unknown", "--target-dir=/opt/Yanheng",
                                     "--parent-pid", " 42 ", "--success-file", "/tmp/m", "--sha", "ab12"},
                                    &error);
    ASSERT_TRUE(command.has_value()) << error;
    EXPECT_EQ(command->archive, "a.zip");
    EXPECT_EQ(command->target_dir, "/opt/Yanheng");
    EXPECT_EQ(command->parent_pid, 42);
    EXPECT_EQ(command->success_file, "/tmp/m");
    EXPECT_EQ(command->sha256, "ab12");

    const std::vector<std::pair<Args, std::string>> refused = {
        {{"--apply-update", "a.zip"}, "the following arguments are required: --target-dir"},
        {{"--apply-update", "a.zip", "--target-dir", "t", "--parent-pid", "x1"},
         "argument --parent-pid: invalid int value: 'x1'"},
        {{"--apply-update"}, "argument --apply-update: expected one argument"},
    };
    for (const auto& [args, message] : refused) {
        EXPECT_FALSE(parse_update_helper_command(args, &error).has_value());
        EXPECT_EQ(error, message);
        testing::internal::CaptureStderr();
        EXPECT_EQ(run_update_helper(args), 2);
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_NE(printed.find("usage: "), std::string::npos);
        EXPECT_NE(printed.find(message), std::string::npos);
    }
}

// The helper mode end to end on a fake installation, with real processes:
// the fake builds are shell scripts.
class HelperModeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The helper runs in a fresh process whose logging is not yet set up.
        foundation::reset_logging_for_testing();
        install = root.path() / "Yanheng";
        services::fixtures::write_program(install, "printf '%s' \"$HENGLAN_UPDATE_FAILURE_MESSAGE\" > '" +
                                                       report.string() + ".tmp'\nmv '" + report.string() + ".tmp' '" +
                                                       report.string() + "'\n");
        test::write_text(install / "userdata" / "credentials.json", "{\"sealed\": true}");
        test::write_text(install / "lib" / "core.so", "old");
        before = services::fixtures::snapshot(install);
    }
    void TearDown() override { foundation::reset_logging_for_testing(); }

    std::optional<int> apply(const std::string& new_build, const std::string& sha256 = "") {
        services::fixtures::write_zip(archive, {{"Yanheng/" + PROGRAM, services::fixtures::script(new_build), 0755},
                                                {"Yanheng/lib/core.so", "new"}});
        const std::string digest = sha256.empty() ? *core::sha256_file_hex(archive.string()) : sha256;
        testing::internal::CaptureStderr();
        const std::optional<int> code = run_update_helper(
            {"--apply-update", archive.string(), "--parent-pid", "0", "--target-dir", install.string(),
             "--success-file", (root.path() / "started.json").string(), "--sha256", digest});
        printed = testing::internal::GetCapturedStderr();
        return code;
    }
    std::string helper_log() { return test::read_text(foundation::logs_dir() / services::HELPER_LOG_FILE); }

    test::ScopedAppData app_data;
    test::TempDir root;
    fs::path install;
    fs::path archive = root.path() / "update.zip";
    fs::path report = root.path() / "restarted.txt";
    std::map<std::string, std::string> before;
    std::string printed;
};

TEST_F(HelperModeTest, AppliesTheUpdateAndCarriesTheUserData) {
    const std::string marks =
        "printf '{}' > \"$HENGLAN_UPDATE_SUCCESS_FILE.tmp\"\nmv \"$HENGLAN_UPDATE_SUCCESS_FILE.tmp\" "
        "\"$HENGLAN_UPDATE_SUCCESS_FILE\"\n";
    EXPECT_EQ(apply(marks), 0) << printed;
    EXPECT_EQ(test::read_text(install / "lib" / "core.so"), "new");
    EXPECT_EQ(test::read_text(install / "userdata" / "credentials.json"), "{\"sealed\": true}");
    EXPECT_NE(helper_log().find("update complete"), std::string::npos);
}

TEST_F(HelperModeTest, FailedStartRollsBackRestartsTheOldBuildAndExitsWithTwo) {
    EXPECT_EQ(apply("exit 3\n"), 2);
    const std::string message = "新版本启动自检未完成，已自动回滚到原版本。";
    EXPECT_EQ(printed, message + "\n");
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(report); })) << "old build not restarted";
    EXPECT_EQ(test::read_text(report), message);
    EXPECT_EQ(services::fixtures::snapshot(install), before);
    EXPECT_NE(helper_log().find("update failed: " + message), std::string::npos);
}

TEST_F(HelperModeTest, ARefusedTargetIsLoggedAsTheUserIsToldWithItsFolder) {
    const fs::path other = root.path() / "Other";
    services::fixtures::write_program(other, "exit 0\n");
    testing::internal::CaptureStderr();
    const std::optional<int> code =
        run_update_helper({"--apply-update", archive.string(), "--parent-pid", "0", "--target-dir", other.string()});
    printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 2);
    const std::string message = "更新目标目录与砚衡主程序不匹配。";
    EXPECT_EQ(printed, message + "\n");
    const std::string log = helper_log();
    const std::size_t said = log.find(message);
    ASSERT_NE(said, std::string::npos) << log;
    EXPECT_NE(log.find(other.string(), said), std::string::npos) << log;
    EXPECT_EQ(log.find("update target refused"), std::string::npos);
}

TEST_F(HelperModeTest, ArchiveThatDiffersFromTheGivenDigestIsNotInstalled) {
    EXPECT_EQ(apply("exit 0\n", std::string(64, '0')), 2);
    EXPECT_EQ(printed, std::string(services::UPDATE_SHA256_MISMATCH) + "\n");
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(report); }));
    EXPECT_EQ(services::fixtures::snapshot(install), before);
}

// A start from the unconfirmed build after an interrupted update: the old
// installation is put back and started from the installation's own path
// (never the running file's, which names a deleted file by then), and the
// notice is kept for the next window, in every state that is undone.
TEST_F(HelperModeTest, AnUndoneUpdateRestartsFromTheInstallationAndKeepsItsNotice) {
    class Recording : public platform::Processes {
      public:
        int start_detached(const platform::ProcessSpec& spec) override {
            started.push_back(spec);
            return 4242;
        }
        int start_child(const platform::ProcessSpec& spec) override { return start_detached(spec); }
        bool is_running(int) override { return false; }
        void terminate(int) override {}
        void kill(int) override {}
        std::vector<platform::ProcessSpec> started;
    };
    const auto staged_release = [&] {
        const fs::path staged = root.path() / (".update-staging-" + std::string(32, 'a')) / "extracted" / "Yanheng";
        services::fixtures::write_program(staged, "exit 0\n");
        test::write_text(staged / "lib" / "core.so", "new");
        return staged;
    };
    struct Case {
        const char* what;
        std::function<void()> interrupt;
    };
    const Case cases[] = {
        {"killed during the start check", [&] { services::replace_installation(staged_release(), install); }},
        {"power lost right after the one-step swap",
         [&] {
             const fs::path staged = staged_release();
             test::write_text(staged / services::UNCONFIRMED_MARK, "{}");
             ASSERT_EQ(::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, install.c_str(), RENAME_EXCHANGE), 0);
         }},
        {"power lost between two renames",
         [&] {
             staged_release();
             fs::rename(install, root.path() / (".update-rollback-" + std::string(32, 'b')));
         }},
        {"power lost during a two-rename rollback",
         [&] {
             services::replace_installation(staged_release(), install);
             fs::rename(install, root.path() / (".update-failed-" + std::string(32, 'c')));
         }},
    };
    test::ScopedEnv marker(services::ENV_SUCCESS_FILE, (root.path() / "henglan-update-success-1.json").string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        services::clear_update_notice();
        c.interrupt();
        Recording processes;
        RestartHooks hooks;
        hooks.program_dir = install;
        hooks.program_name = PROGRAM;
        hooks.processes = &processes;
        testing::internal::CaptureStderr();
        EXPECT_EQ(recover_interrupted_update_at_start({"--demo"}, hooks), 0);
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(processes.started.size(), 1u);
        const platform::ProcessSpec& spec = processes.started[0];
        EXPECT_EQ(spec.program, install / PROGRAM);
        EXPECT_TRUE(fs::exists(spec.program));
        EXPECT_EQ(spec.arguments, Args{"--demo"});
        for (const std::string& entry : spec.environment)
            EXPECT_NE(entry.rfind(std::string(services::ENV_SUCCESS_FILE) + "=", 0), 0u) << entry;
        EXPECT_EQ(services::pending_update_notice(), INTERRUPTED_UPDATE_TEXT);
        EXPECT_EQ(services::fixtures::snapshot(install), before);
    }
    // Nothing left to undo: the start goes on, and nothing is started.
    Recording processes;
    RestartHooks hooks;
    hooks.program_dir = install;
    hooks.processes = &processes;
    EXPECT_FALSE(recover_interrupted_update_at_start({}, hooks).has_value());
    EXPECT_TRUE(processes.started.empty());
    EXPECT_EQ(own_program_name().find("(deleted)"), std::string::npos);
}

// The notice of an undone update reaches the window of the next start, and
// stays kept until a window has shown it: a window closed before it was due
// leaves it for the next one.
TEST(UpdateNotice, AKeptNoticeIsShownInTheWindowOnceAndKeptUntilThen) {
    test::ScopedAppData app_data;
    test::ScopedEnv catalogue("HENGLAN_QUOTA_DB", "/nonexistent/henglan_quota.sqlite");
    test::ScopedEnv handed(services::ENV_FAILURE_MESSAGE, std::nullopt);
    test::ScopedEnv marker(services::ENV_SUCCESS_FILE, std::nullopt);
    ASSERT_TRUE(services::save_update_notice(INTERRUPTED_UPDATE_TEXT));
    const JobStarter no_jobs = [](const JobSpec&, WorkerSignals*) {};
    {
        QuotaQtApp closed_at_once(no_jobs);
        complete_update_handover(closed_at_once);
    }
    drain();
    EXPECT_EQ(services::pending_update_notice(), INTERRUPTED_UPDATE_TEXT);

    auto window = std::make_unique<QuotaQtApp>(no_jobs);
    window->show();
    std::vector<std::string> shown;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box == nullptr || !box->isVisible() || box->objectName() != "updateFailureNotice") continue;
            shown.push_back(box->text().toStdString());
            EXPECT_EQ(box->windowTitle(), QStringLiteral("更新失败，已回滚"));
            EXPECT_EQ(services::pending_update_notice(), "") << "shown, so no longer kept";
            box->accept();
        }
    });
    poll.start();
    complete_update_handover(*window);
    EXPECT_TRUE(test::wait_until(
        [&] {
            QCoreApplication::processEvents();
            return !shown.empty();
        },
        30));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], INTERRUPTED_UPDATE_TEXT);
    poll.stop();
    window.reset();
    wait_for_background_work(60000);
    drain();
}

}  // namespace
}  // namespace yh::app
