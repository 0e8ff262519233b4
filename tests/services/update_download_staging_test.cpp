/*
 * Builds real zip files in a temporary folder, stages them, and checks both the resulting layout
 * and the exact refusal texts. The fixture writes an archive, hashes it and passes path and digest
 * to stage_update_package, so most tests vary only the entries or the limits. Refusals mostly go
 * through one helper that also demands an empty staging parent, which ties cleanup to every
 * message it returns. The closing tests cover archive names, address checking and file hashing
 * without staging anything.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "core/digest.h"
#include "core/errors.h"
#include "core/regex.h"
#include "services/update_download.h"
#include "services/update_fixtures.h"
#include "support/support.h"

namespace yh::services {
namespace {

namespace fs = std::filesystem;
using fixtures::ZipEntry;

const std::string PROGRAM = fixtures::PROGRAM;

class StagingTest : public ::testing::Test {
  protected:
    // Writes the archive and stages it with its own digest.
    StagedUpdate stage(const std::vector<ZipEntry>& entries, const StagingLimits& limits = {}) {
        // The write has to come first, because digest() hashes whatever file is at archive_ when
        // it is called.
        fixtures::write_zip(archive_, entries);
        return stage_update_package(archive_, parent_, PROGRAM, digest(), limits);
    }
    std::string digest() const { return *core::sha256_file_hex(archive_.string()); }

    // The refusal's text; the staging parent must be left empty.
    std::string refusal(const std::vector<ZipEntry>& entries, const StagingLimits& limits = {}) {
        try {
            stage(entries, limits);
        } catch (const UpdateError& e) {
            EXPECT_TRUE(fs::is_empty(parent_)) << "transaction folder left behind";
            return e.what();
        }
        // Reached only when staging succeeded; the empty text returned next then fails the
        // caller's comparison as well.
        ADD_FAILURE() << "staged";
        return {};
    }

    // The parent must exist even when staging fails early, since fs::is_empty throws on a missing
    // path.
    void SetUp() override { fs::create_directories(parent_); }

    // Must stay the first member: the two paths below are initialised from it in declaration
    // order.
    test::TempDir dir_;
    fs::path archive_ = dir_ / "update.zip";
    fs::path parent_ = dir_ / "parent";
};

TEST_F(StagingTest, ProgramAtTheRootStagesTheRootWithModesKept) {
    const StagedUpdate staged = stage({{PROGRAM, "#!/bin/sh\n", 0775},
                                       fixtures::dir_entry("lib/"),
                                       {"lib/plugin.so", "so", 0600},
                                       {"lib\\win.txt", "w", 0644},
                                       {"./docs/说明.txt", "文档", 0666}});
    static const core::Regex transaction_name(R"(^\.update-staging-[0-9a-f]{32}$)");
    EXPECT_TRUE(transaction_name.test(staged.transaction_dir.filename().string()));
    EXPECT_EQ(staged.transaction_dir.parent_path(), parent_);
    EXPECT_EQ(staged.app_dir, staged.transaction_dir / "extracted");
    EXPECT_EQ(test::read_text(staged.app_dir / PROGRAM), "#!/bin/sh\n");
    // Permissions are normalised, not copied bit for bit: 0775 becomes 0755, while 0600 and 0666
    // both become 0644.
    EXPECT_EQ(fixtures::mode_of(staged.app_dir / PROGRAM), 0755);
    EXPECT_EQ(fixtures::mode_of(staged.app_dir / "lib" / "plugin.so"), 0644);
    EXPECT_EQ(test::read_text(staged.app_dir / "lib" / "win.txt"), "w");  // "\" separates folders too
    EXPECT_EQ(fixtures::mode_of(staged.app_dir / "docs" / "说明.txt"), 0644);
}

TEST_F(StagingTest, ProgramInOneTopFolderStagesThatFolder) {
    // With the program one level down, app_dir moves into that folder. The README.txt beside it
    // does not make the structure invalid, but it ends up outside app_dir.
    const StagedUpdate staged =
        stage({{"Yanheng/" + PROGRAM, "new", 0755}, {"Yanheng/lib/a", "a"}, {"README.txt", "readme"}});
    EXPECT_EQ(staged.app_dir, staged.transaction_dir / "extracted" / "Yanheng");
}

TEST_F(StagingTest, StructureWithoutOneProgramIsRefused) {
    const char* text = "更新包结构无效，未找到唯一的主程序。";
    // Three ways to lack a single program: two candidates in sibling folders, one that is two
    // folders deep, and none at all.
    EXPECT_EQ(refusal({{"a/" + PROGRAM, "1", 0755}, {"b/" + PROGRAM, "2", 0755}}), text);
    EXPECT_EQ(refusal({{"a/b/" + PROGRAM, "deep", 0755}}), text);
    EXPECT_EQ(refusal({{"other.txt", "x"}}), text);
}

TEST_F(StagingTest, NamesThatLeaveTheFolderAndLinksAreRefusedBeforeUnpacking) {
    const char* out_of_bounds = "更新包包含越界路径，已拒绝安装。";
    // Covers steps to the parent, colons, absolute paths and empty components, with either slash.
    // For example, a/../../x goes down one folder and up two, so it ends outside.
    for (const std::string name :
         {"../x", "..\\x", "a/../../x", "C:x", "c:/Windows/x", "a/b:c", "/etc/x", "\\abs", "a//b", "a\\\\b"}) {
        EXPECT_EQ(refusal({{PROGRAM, "p", 0755}, {name, "bad"}}), out_of_bounds) << name;
    }
    EXPECT_EQ(refusal({{PROGRAM, "p", 0755}, {"lib/link", "/etc/passwd", 0777, true}}),
              "更新包包含不受支持的符号链接。");
}

TEST_F(StagingTest, LimitsOnEntriesAndOnBytesActuallyWritten) {
    const char* over = "更新包解压后的大小或文件数量超限。";
    StagingLimits two_entries;
    two_entries.max_entries = 2;
    // Three entries against a limit of two; their few bytes keep the size limit out of play.
    EXPECT_EQ(refusal({{PROGRAM, "p", 0755}, {"a", "1"}, {"b", "2"}}, two_entries), over);

    StagingLimits small;
    small.max_extracted_bytes = 1000;
    EXPECT_EQ(refusal({{PROGRAM, "p", 0755}, {"big", std::string(1001, 'x')}}, small), over);

    // Declared sizes can lie: the archive claims 10 bytes an entry, but the
    // bytes written are counted and stop the unpacking.
    ZipEntry big{"big", std::string(5000, 'x')};
    big.deflate = true;
    fixtures::write_zip(archive_, {{PROGRAM, "p", 0755}, big});
    // The size is altered before digest() runs in the call below, so the checksum matches and only
    // the count of written bytes can refuse the package.
    fixtures::declare_last_size(archive_, 10);
    try {
        // Called directly because refusal() would write the archive anew and lose the altered
        // size.
        stage_update_package(archive_, parent_, PROGRAM, digest(), small);
        ADD_FAILURE() << "staged";
    } catch (const UpdateError& e) {
        EXPECT_STREQ(e.what(), over);
    }
    EXPECT_TRUE(fs::is_empty(parent_));
    // One byte of program plus 999 makes exactly 1000, so a total equal to the limit is accepted.
    EXPECT_NO_THROW(stage({{PROGRAM, "p", 0755}, {"a", std::string(999, 'a')}}, small));
}

TEST_F(StagingTest, ArchiveMustExistFitAndMatchItsDigest) {
    fixtures::write_zip(archive_, {{PROGRAM, "p", 0755}});
    const std::string good = digest();
    // Takes package, digest and limits separately so that each can be wrong while the others are
    // right.
    auto error_of = [&](const fs::path& package, const std::string& sha, const StagingLimits& limits) {
        try {
            stage_update_package(package, parent_, PROGRAM, sha, limits);
        } catch (const UpdateError& e) {
            return std::string(e.what());
        }
        return std::string("staged");
    };
    EXPECT_EQ(error_of(dir_ / "missing.zip", good, {}), "更新包不存在或大小超限。");
    // A folder gets the same refusal as a missing file.
    EXPECT_EQ(error_of(dir_.path(), good, {}), "更新包不存在或大小超限。");
    StagingLimits tiny;
    tiny.max_archive_bytes = 10;
    EXPECT_EQ(error_of(archive_, good, tiny), "更新包不存在或大小超限。");
    std::string wrong = good;
    // Changes one digit to another valid one, so the digest keeps its length and alphabet and
    // fails only on comparison.
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    EXPECT_EQ(error_of(archive_, wrong, {}), "更新包 SHA-256 校验失败，文件可能已损坏或被替换。");
    EXPECT_EQ(error_of(archive_, "", {}), "更新包 SHA-256 校验失败，文件可能已损坏或被替换。");
    // Has to precede the successful staging below, which leaves its transaction folder in the
    // parent.
    EXPECT_TRUE(fs::is_empty(parent_));
    // The digest is compared without regard to case or surrounding blanks.
    std::string upper = good;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(error_of(archive_, " " + upper + " ", {}), "staged");

    test::write_text(dir_ / "not.zip", "this is not an archive");
    // The digest given is the file's true one, so the checksum passes and the failure comes from
    // unpacking.
    const std::string text = error_of(dir_ / "not.zip", *core::sha256_file_hex((dir_ / "not.zip").string()), {});
    // Tests only that the text starts with this prefix; the detail after it is left open.
    EXPECT_EQ(text.rfind("更新包解压失败：", 0), 0u) << text;
}

TEST(UpdateDownloadNames, ArchiveNameAndAddressRule) {
    EXPECT_EQ(update_archive_name("1.2/3"), "henglan-quota-update-1.2_3.zip");
    EXPECT_EQ(update_archive_name("v1.0 beta_2-rc"), "henglan-quota-update-v1.0_beta_2-rc.zip");
    // Replacement goes by character, not by byte: the two Chinese characters take six bytes in
    // UTF-8 but give two underscores.
    EXPECT_EQ(update_archive_name("版本1"), "henglan-quota-update-__1.zip");
    EXPECT_EQ(validate_https_url("  https://dl.example.test/p.zip "), "https://dl.example.test/p.zip");
    for (const char* bad : {"http://dl.example.test/p.zip", "https://u:p@dl.example.test/p.zip", "", "https://"}) {
        try {
            validate_https_url(bad);
            ADD_FAILURE() << bad;
        } catch (const UpdateError& e) {
            EXPECT_STREQ(e.what(), "更新包地址必须是不带账号信息的 HTTPS 地址。");
        }
    }
}

TEST(UpdateDownloadNames, FileDigestReadsInBlocks) {
    test::TempDir dir;
    // 3007 bytes read in blocks of 1000 give three full blocks and a last one of 7, so a short
    // final block is hashed too.
    const std::string data(3 * 1000 + 7, 'z');
    test::write_text(dir / "f.bin", data);
    EXPECT_EQ(sha256_file(dir / "f.bin", 1000), core::sha256_hex(data));
    EXPECT_EQ(sha256_file(dir / "f.bin"), core::sha256_hex(data));
    EXPECT_THROW(sha256_file(dir / "missing.bin"), core::FileNotFoundError);
}

}  // namespace
}  // namespace yh::services
