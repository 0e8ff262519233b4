#include "foundation/logging.h"

#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"
#include "core/regex.h"
#include "core/text.h"
#include "support/support.h"

namespace yh::foundation {
namespace {

namespace fs = std::filesystem;

class LoggingTest : public ::testing::Test {
  protected:
    void SetUp() override { reset_logging_for_testing(); }
    void TearDown() override { reset_logging_for_testing(); }
    test::ScopedAppData appdata_;
};

TEST_F(LoggingTest, SetupOnceWithExactLineFormat) {
    const fs::path path = setup_logging();
    EXPECT_EQ(path, appdata_.base() / "Yanheng" / "logs" / "app.log");
    EXPECT_EQ(setup_logging(), path);
    Logger("qt-app").warning("第一行\n第二行");
    const std::string text = test::read_text(path);
    EXPECT_EQ(core::count(text, "logging ready, version=0.9.13"), 1u);
    static const core::Regex line(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} WARNING qt-app: 第一行\n第二行\n)",
                                  core::Regex::MULTILINE);
    EXPECT_TRUE(line.test(text)) << text;
    static const core::Regex ready(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} INFO \S+: logging ready)",
                                   core::Regex::MULTILINE);
    EXPECT_TRUE(ready.test(text));
}

TEST_F(LoggingTest, AnotherFileNameKeepsItsOwnLogBesideTheProgramLog) {
    const fs::path path = setup_logging("update-helper.log");
    EXPECT_EQ(path, appdata_.base() / "Yanheng" / "logs" / "update-helper.log");
    Logger("update").info("staging");
    EXPECT_NE(test::read_text(path).find("INFO update: staging"), std::string::npos);
    EXPECT_FALSE(fs::exists(path.parent_path() / "app.log"));
}

TEST_F(LoggingTest, RotatesAtOneMillionBytesKeepingThreeBackups) {
    const fs::path path = setup_logging();
    const std::string chunk(10000, 'x');
    for (int i = 0; i < 450; ++i) Logger("bulk").info(chunk);
    EXPECT_TRUE(fs::exists(path.string() + ".1"));
    EXPECT_TRUE(fs::exists(path.string() + ".3"));
    EXPECT_FALSE(fs::exists(path.string() + ".4"));
    for (const auto& p : {path.string(), path.string() + ".1", path.string() + ".2", path.string() + ".3"})
        EXPECT_LT(fs::file_size(p), 1000000u) << p;
}

TEST_F(LoggingTest, UnopenableFileFallsBackToStandardError) {
    fs::create_directories(appdata_.base() / "Yanheng" / "logs" / "app.log");  // a folder, not a file
    std::vector<std::string> warnings;
    set_log_sink_for_testing([&](LogLevel level, const std::string&, const std::string& message) {
        if (level == LogLevel::WARNING) warnings.push_back(message);
    });
    EXPECT_NO_THROW(setup_logging());
    Logger("x").info("still works");
    set_log_sink_for_testing(nullptr);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("cannot open log file"), std::string::npos);
}

TEST_F(LoggingTest, LogExceptionWritesContextAndError) {
    const fs::path path = setup_logging();
    try {
        throw core::ValueError("坏的输入");
    } catch (...) {
        log_exception("analysis job failed");
    }
    log_exception("outside");
    const std::string text = test::read_text(path);
    EXPECT_NE(text.find("ERROR app: analysis job failed\nValueError: 坏的输入"), std::string::npos) << text;
    EXPECT_NE(text.find("ERROR app: outside\nno exception is being handled"), std::string::npos);
}

}  // namespace
}  // namespace yh::foundation
