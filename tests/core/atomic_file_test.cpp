/*
 * Exercises the atomic file writer, the capped readers and the helper that moves damaged files
 * aside, all against real temporary directories. Most tests write through write_file_atomic and
 * then look at the target and its neighbours, so a leftover temporary file or a missing backup
 * shows up as well as wrong content. Failures are provoked with real obstacles, such as a folder
 * standing where a file should go, and the tests check both the error and that the old content
 * survived.
 */
#include "core/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <set>

#include "core/errors.h"
#include "support/support.h"

namespace yh::core {
namespace {

namespace fs = std::filesystem;

// Masks off the file type bits, so only the permission, setuid, setgid and sticky bits are
// compared with values such as 0644. If stat fails, the zeroed struct gives 0 and the caller's
// comparison fails too.
int mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return static_cast<int>(st.st_mode & 07777);
}

TEST(AtomicFile, WritesThroughTempAndReplacesTarget) {
    test::TempDir dir;
    const fs::path target = dir / "sub" / "settings.json";  // parent created
    write_file_atomic(target, "one");
    EXPECT_EQ(read_file(target), "one");
    EXPECT_FALSE(fs::exists(dir / "sub" / "settings.json.tmp"));

    // A file already standing at the chosen temporary path must not stop the write: it is
    // overwritten and then disappears, because the temporary becomes the target.
    test::write_text(dir / "sub" / "settings.tmp", "stale leftover");
    AtomicWriteOptions o;
    o.temp_path = replace_extension(target, "tmp");
    o.fsync = true;
    // The length is given because the text holds a zero byte: three letters, the zero and five
    // letters make 9. Without it the string would end after "two".
    write_file_atomic(target, std::string("two\0bytes", 9), o);
    EXPECT_EQ(read_file(target), std::string("two\0bytes", 9));
    EXPECT_FALSE(fs::exists(dir / "sub" / "settings.tmp"));
}

TEST(AtomicFile, ModeIsSetRegardlessOfUmask) {
    test::TempDir dir;
    // Under this umask a file merely created with 0644 would end up as 0600, so the check shows
    // that the mode is set explicitly. The umask belongs to the whole process and is put back
    // before anything is checked.
    mode_t old = ::umask(0077);
    write_file_atomic(dir / "public.json", "x");
    ::umask(old);
    EXPECT_EQ(mode_of(dir / "public.json"), 0644);
    AtomicWriteOptions o;
    o.mode = 0600;
    write_file_atomic(dir / "credentials.json", "secret", o);
    EXPECT_EQ(mode_of(dir / "credentials.json"), 0600);
}

TEST(AtomicFile, BackupCopiesPreviousVersionWithItsTimes) {
    test::TempDir dir;
    const fs::path target = dir / "s.json";
    AtomicWriteOptions o;
    o.backup = true;
    write_file_atomic(target, "v1", o);
    EXPECT_FALSE(fs::exists(dir / "s.json.bak"));  // nothing to back up yet
    // Two days back is far from the time of the second write, so the last check can only hold if
    // the backup carries over the old file's time.
    auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(target, old_time);
    write_file_atomic(target, "v2", o);
    EXPECT_EQ(read_file(target), "v2");
    EXPECT_EQ(read_file(dir / "s.json.bak"), "v1");
    EXPECT_EQ(fs::last_write_time(dir / "s.json.bak"), old_time);
}

TEST(AtomicFile, FailureLeavesTargetAndRemovesTemp) {
    test::TempDir dir;
    const fs::path target = dir / "s.json";
    write_file_atomic(target, "original");
    // The third argument is the path that the error message must name, which differs by the step
    // that fails: the target, the backup or the temporary file. Exceptions other than OsError pass
    // through and fail the test.
    auto expect_failure = [&](const fs::path& where, const AtomicWriteOptions& o, const fs::path& named) {
        try {
            write_file_atomic(where, "new", o);
            ADD_FAILURE() << "no error";
        } catch (const OsError& e) {
            EXPECT_NE(std::string(e.what()).find(named.string()), std::string::npos) << e.what();
        }
    };
    // The rename fails: the target is a non-empty folder.
    test::write_text(dir / "folder" / "inside", "x");
    // A file cannot be renamed over a folder, so this fails at the last step, when the temporary
    // file has already been written and has to be cleaned up.
    expect_failure(dir / "folder", {}, dir / "folder");
    EXPECT_FALSE(fs::exists(dir / "folder.tmp"));
    // The backup fails: its name is taken by a non-empty folder.
    test::write_text(dir / "s.json.bak" / "inside", "x");
    AtomicWriteOptions backup;
    backup.backup = true;
    expect_failure(target, backup, dir / "s.json.bak");
    // The temporary file cannot be created.
    AtomicWriteOptions nowhere;
    nowhere.temp_path = dir / "missing" / "s.tmp";
    expect_failure(target, nowhere, dir / "missing" / "s.tmp");
    EXPECT_EQ(read_file(target), "original");
    EXPECT_FALSE(fs::exists(dir / "s.json.tmp"));
    // Without write permission on the folder no temporary file can be created in it. Full owner
    // rights are restored afterwards so that entries can be removed from the folder again.
    if (::geteuid() != 0) {  // permissions do not bind root
        fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_THROW(write_file_atomic(target, "new"), OsError);
        fs::permissions(dir.path(), fs::perms::owner_all);
        EXPECT_EQ(read_file(target), "original");
    }
}

TEST(AtomicFile, ReplaceExtension) {
    EXPECT_EQ(replace_extension("a/settings.json", "tmp"), fs::path("a/settings.tmp"));
    // The extension may come with or without its leading dot; the result has a single dot either
    // way.
    EXPECT_EQ(replace_extension("credentials.json", ".tmp"), fs::path("credentials.tmp"));
    EXPECT_EQ(replace_extension("noext", "tmp"), fs::path("noext.tmp"));
}

TEST(AtomicFile, ReadFileErrors) {
    test::TempDir dir;
    try {
        read_file(dir / "missing.json");
        FAIL() << "no error";
    } catch (const FileNotFoundError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "[Errno 2] No such file or directory: '" + (dir / "missing.json").string() + "'");
    }
    EXPECT_THROW(read_file(dir.path()), OsError);
    EXPECT_FALSE(try_read_file(dir / "missing.json").has_value());
    test::write_text(dir / "x", "中文");
    EXPECT_EQ(try_read_file(dir / "x"), "中文");
}

// Whatever stands at a path, reading it ends at once: a pipe without a
// writer, a link to an endless device and a file above the cap are refused
// instead of blocking or filling memory.
TEST(AtomicFile, ReadsOnlyRegularFilesUpToTheCap) {
    test::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero");
    // One byte above the cap of 2048 and, below, exactly at it: the cap itself is still allowed.
    test::write_text(dir / "big", std::string(2049, 'x'));
    test::write_text(dir / "fits", std::string(2048, 'x'));
    fs::create_symlink(dir / "fits", dir / "link-to-file");
    struct Case {
        const char* name;
        bool readable;
    };
    for (const Case& c : {Case{"pipe", false}, Case{"zero", false}, Case{"big", false}, Case{"fits", true},
                          Case{"link-to-file", true}}) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / c.name;
        // Both the test and the reading callback own the result, so a read that outlasts this loop
        // pass would not write into a dead local variable.
        auto read = std::make_shared<std::optional<std::string>>();
        const bool ended = test::ends_within(
            20, [path, read] { *read = try_read_file(path, 2048); },
            [path] {
                // A writer that comes and goes lets a blocked open of the pipe through.
                const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
                // Opening a pipe for writing without blocking fails at once when nobody is reading
                // it, so there may be no descriptor to close.
                if (fd >= 0) ::close(fd);
            });
        // The result may only be looked at once the read has ended, hence a stop here instead of a
        // mere recorded failure.
        ASSERT_TRUE(ended) << "reading blocked";
        EXPECT_EQ(read->has_value(), c.readable);
        if (!c.readable) {
            EXPECT_THROW(read_file(path, 2048), OsError);
        }
    }
    EXPECT_EQ(read_file(dir / "big").size(), 2049u);  // no cap unless one is given
    // Even without a cap the device is refused, so the refusal rests on the kind of file and not
    // on its size.
    EXPECT_THROW(read_file(dir / "zero"), OsError);
}

TEST(AtomicFile, EveryDamagedCopyKeepsItsOwnName) {
    test::TempDir dir;
    const fs::path file = dir / "settings.json";
    std::set<fs::path> kept;
    for (const char* damage : {"{broken", "[1,", "\x01"}) {
        test::write_text(file, damage);
        const fs::path aside = set_aside_damaged(file);
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(read_file(aside), damage);
        EXPECT_EQ(aside.parent_path(), dir.path());
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test.
        EXPECT_EQ(aside.filename().string().rfind("settings.json.corrupt-", 0), 0u) << aside;
        kept.insert(aside);
    }
    EXPECT_EQ(kept.size(), 3u);  // none replaced another, even within one clock tick
    EXPECT_THROW(set_aside_damaged(dir / "missing.json"), FileNotFoundError);
}

}  // namespace
}  // namespace yh::core
