#include "app/update_entry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace yh::app
