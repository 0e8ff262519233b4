#include "foundation/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "foundation/logging.h"
#include "support/support.h"

namespace yh::foundation {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// Runs a test with the program folder moved into a private temporary tree
// (three levels deep, so "two folders above" stays inside it too).
class PathsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        program_ = tmp_.path() / "root" / "app" / "bin";
        fs::create_directories(program_);
        set_program_dir_for_testing(program_);
    }
    void TearDown() override {
        set_program_dir_for_testing(std::nullopt);
        set_log_sink_for_testing(nullptr);
    }
    TempDir tmp_;
    fs::path program_;
};

TEST_F(PathsTest, BaseFolderChain) {
    TempDir base;
    struct Case {
        std::optional<std::string> appdata, profile, xdg;
        fs::path expected;
    };
    const std::vector<Case> cases = {
        {base.path().string(), std::nullopt, std::nullopt, base.path() / "Yanheng"},
        // An empty APPDATA counts as unset: USERPROFILE decides.
        {"", base.path().string(), std::nullopt, base.path() / "AppData" / "Roaming" / "Yanheng"},
        {std::nullopt, std::nullopt, (base.path() / "xdg").string(), base.path() / "xdg" / "Yanheng"},
    };
    for (const auto& c : cases) {
        ScopedEnv a("APPDATA", c.appdata), p("USERPROFILE", c.profile), x("XDG_DATA_HOME", c.xdg);
        EXPECT_EQ(app_data_dir(), c.expected);
        EXPECT_TRUE(fs::is_directory(c.expected));
    }
    {
        ScopedEnv a("APPDATA", std::nullopt), p("USERPROFILE", std::nullopt), x("XDG_DATA_HOME", std::nullopt),
            h("HOME", base.path().string());
        EXPECT_EQ(app_data_dir(), base.path() / ".local" / "share" / "Yanheng");
    }
}

TEST_F(PathsTest, FolderGettersCreateTheirFolders) {
    test::ScopedAppData appdata;
    const fs::path root = appdata.base() / "Yanheng";
    EXPECT_EQ(logs_dir(), root / "logs");
    EXPECT_EQ(sessions_dir(), root / "sessions");
    EXPECT_EQ(exports_dir(), root / "exports");
    for (const char* name : {"logs", "sessions", "exports"}) EXPECT_TRUE(fs::is_directory(root / name));
    EXPECT_EQ(settings_path(), root / "settings.json");
    EXPECT_EQ(credentials_path(), root / "credentials.json");
    EXPECT_FALSE(fs::exists(settings_path()));
}

TEST_F(PathsTest, UncreatableDataFolderFallsBackBesideProgram) {
    TempDir base;
    test::write_text(base / "Yanheng", "a file where the folder should be");
    ScopedEnv a("APPDATA", base.path().string());
    EXPECT_EQ(app_data_dir(), program_ / "userdata");
    EXPECT_TRUE(fs::is_directory(program_ / "userdata"));
}

TEST_F(PathsTest, DataFolderInSharedTempIsPrivateAndMustBeOurs) {
    TempDir shared;
    ScopedEnv t("TMPDIR", shared.path().string());
    ScopedEnv a("APPDATA", shared.path().string());
    EXPECT_EQ(app_data_dir(), shared.path() / "Yanheng");
    struct stat st {};
    ASSERT_EQ(::stat((shared.path() / "Yanheng").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    if (::geteuid() != 0) GTEST_SKIP() << "changing the owner needs root";
    ASSERT_EQ(::chown((shared.path() / "Yanheng").c_str(), 65534, 65534), 0);
    EXPECT_EQ(app_data_dir(), program_ / "userdata");
}

TEST_F(PathsTest, UserTempFolderIsPrivateAndRefusesLinksAndStrangers) {
    TempDir shared;
    ScopedEnv t("TMPDIR", shared.path().string());
    const fs::path expected = shared.path() / ("yanheng-" + std::to_string(::getuid()));
    EXPECT_EQ(user_temp_path(), expected);
    EXPECT_FALSE(fs::exists(expected));
    ASSERT_EQ(user_temp_dir(), expected);
    struct stat st {};
    ASSERT_EQ(::stat(expected.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ::chmod(expected.c_str(), 0777);  // a widened mode is narrowed again
    user_temp_dir();
    ASSERT_EQ(::stat(expected.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A planted link to someone else's folder is refused, not followed.
    fs::remove(expected);
    fs::create_directory(shared / "elsewhere");
    fs::create_directory_symlink(shared / "elsewhere", expected);
    EXPECT_THROW(user_temp_dir(), core::OsError);
    fs::remove(expected);
    if (::geteuid() != 0) GTEST_SKIP() << "changing the owner needs root";
    fs::create_directory(expected);
    ASSERT_EQ(::chown(expected.c_str(), 65534, 65534), 0);
    EXPECT_THROW(user_temp_dir(), core::OsError);
}

TEST_F(PathsTest, DatabaseLookupOrder) {
    ScopedEnv none("HENGLAN_QUOTA_DB", std::nullopt);
    try {
        database_path();
        FAIL() << "expected FileNotFoundError";
    } catch (const core::FileNotFoundError& e) {
        EXPECT_STREQ(e.what(), "未找到 henglan_quota.sqlite；请放到 data 目录或设置 HENGLAN_QUOTA_DB。");
    }
    // Two folders above the program, then beside it: the nearer one wins.
    const fs::path above = tmp_.path() / "root" / "data" / "henglan_quota.sqlite";
    test::write_text(above, "x");
    EXPECT_EQ(database_path(), above);
    const fs::path beside = program_ / "data" / "henglan_quota.sqlite";
    test::write_text(beside, "x");
    EXPECT_EQ(database_path(), beside);

    const fs::path named = tmp_.path() / "named.sqlite";
    test::write_text(named, "x");
    {
        ScopedEnv env("HENGLAN_QUOTA_DB", named.string());
        EXPECT_EQ(database_path(), named);
    }
    std::vector<std::string> warnings;
    set_log_sink_for_testing([&](LogLevel level, const std::string&, const std::string& message) {
        if (level == LogLevel::WARNING) warnings.push_back(message);
    });
    ScopedEnv env("HENGLAN_QUOTA_DB", (tmp_.path() / "missing-" / "x.sqlite").string());
    EXPECT_EQ(database_path(), beside);
    EXPECT_EQ(database_path(), beside);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("HENGLAN_QUOTA_DB"), std::string::npos);
}

TEST_F(PathsTest, CatalogManifestIsOptional) {
    EXPECT_FALSE(catalog_manifest_path().has_value());
    test::write_text(program_ / "manifests" / "catalog-baseline.json", "{}");
    EXPECT_EQ(catalog_manifest_path(), program_ / "manifests" / "catalog-baseline.json");
}

TEST_F(PathsTest, RootsJoinParts) {
    EXPECT_EQ(resource_path(), program_);
    EXPECT_EQ(resource_path({"assets", "fonts"}), program_ / "assets" / "fonts");
    EXPECT_EQ(writable_path({"data"}), program_ / "data");
}

}  // namespace
}  // namespace yh::foundation
