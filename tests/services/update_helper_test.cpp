/*
 * Exercises installing, undoing and recovering a program update on real folders and real
 * shell-script processes, with time faked so that long waits end at once. The fixture builds an
 * old installation, takes a snapshot of it and plugs its clock and recording process layer into
 * the seams. A test then writes a release, lets the helper apply it, and compares the folders, the
 * recorded process calls and the message the restarted old build was handed. Further tests cover
 * the environment variables passed between program, helper and new build, and the start of the
 * helper from a copy of the program.
 */
#include "services/update_helper.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/digest.h"
#include "core/json.h"
#include "core/regex.h"
#include "foundation/http_exchange.h"
#include "foundation/paths.h"
#include "services/update_fixtures.h"
#include "support/support.h"

namespace yh::services {
namespace {

namespace fs = std::filesystem;
using fixtures::PROGRAM;

// Compared both with the thrown error and with the text the restarted old build reports, so the
// two have to stay the same sentence.
const char* const START_CHECK_FAILED = "新版本启动自检未完成，已自动回滚到原版本。";

// The system's processes, with every start and signal written down.
class RecordingProcesses : public platform::Processes {
  public:
    // The call is noted before it is forwarded, so a start that throws still shows up in the list.
    // Only the file name is kept, which lets tests compare against PROGRAM without knowing the
    // temporary path.
    int start_detached(const platform::ProcessSpec& spec) override {
        calls.push_back("detached " + spec.program.filename().string());
        return platform::system_processes().start_detached(spec);
    }
    int start_child(const platform::ProcessSpec& spec) override {
        calls.push_back("child " + spec.program.filename().string());
        // Remembers the latest child only. The sleep hooks and TearDown both work on this pid, and
        // a second start would make them lose sight of the first process.
        child = platform::system_processes().start_child(spec);
        return child;
    }
    // Forwarded without an entry in `calls`: it is a query that may be repeated while waiting, and
    // recording it would make the expected lists depend on how often the helper polls.
    bool is_running(int pid) override { return platform::system_processes().is_running(pid); }
    void terminate(int pid) override {
        calls.push_back("terminate");
        platform::system_processes().terminate(pid);
    }
    void kill(int pid) override {
        calls.push_back("kill");
        platform::system_processes().kill(pid);
    }
    std::vector<std::string> calls;
    int child = 0;
};

// Our child has ended (its exit status is left for the code under test).
bool child_ended(int pid) {
    // Zeroed because waitid with WNOHANG also returns 0 when the child is still running. Then
    // si_pid stays 0 and the comparison with `pid` tells the two outcomes apart. WNOWAIT keeps the
    // child waitable, so the helper can still collect it afterwards.
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// A fake installation "Yanheng" with the user's folders, the archive of a
// new release and seams on a fake clock: waiting costs no real time, and
// `on_sleep` lets a test act at a given moment of the helper's waits.
class HelperTest : public ::testing::Test {
  protected:
    void SetUp() override {
        install_ = root_ / "Yanheng";
        // The old build, restarted after a failure, reports the message it was handed.
        fixtures::write_program(install_, "printf '%s' \"$HENGLAN_UPDATE_FAILURE_MESSAGE\" > '" + report_.string() +
                                              ".tmp'\nmv '" + report_.string() + ".tmp' '" + report_.string() + "'\n");
        // A release replaces this library, which makes its text the quick test for which build is
        // installed. The files written below it belong to folders whose content has to outlive an
        // update or come back after a rollback.
        test::write_text(install_ / "lib" / "core.so", "old library");
        test::write_text(install_ / "userdata" / "credentials.json", "{\"sealed\": true}");
        test::write_text(install_ / "data" / "henglan_quota.sqlite", "catalogue");
        test::write_text(install_ / "manifests" / "catalog-baseline.json", "{\"old\": 1}");
        test::write_text(install_ / "sources" / "book.pdf", "pdf");
        // Taken after the last file is written. A test that adds files to the installation has to
        // take it again, or its comparison after a rollback fails on the additions.
        before_ = fixtures::snapshot(install_);

        seams_.now = [this] { return now_; };
        // The clock moves before the hook runs, so `on_sleep_` sees the time at the end of the
        // sleep. A hook that waits for `now_ >= 30` therefore acts within the very sleep that
        // reaches 30, before the helper looks again.
        seams_.sleep = [this](double seconds) {
            now_ += seconds;
            ++sleeps_;
            if (on_sleep_) on_sleep_();
        };
        seams_.processes = &processes_;
    }

    // Runs while the members still exist, so the process is gone before the temporary folders are
    // removed. A `child` of 0 means that no build was started through the recorder.
    void TearDown() override {
        // A fake build left running by a test ends with it.
        if (processes_.child > 0 && processes_.is_running(processes_.child)) {
            processes_.kill(processes_.child);
            test::wait_until([&] { return !processes_.is_running(processes_.child); });
        }
    }

    // An archive of a release whose program runs `body`.
    void write_release(const std::string& body, bool ships_manifests = true) {
        // The names carry the top folder "Yanheng/", as the staged trees in the other tests do.
        // The program gets mode 0755 and the library the default 0644, so a test can check that
        // the modes survive unpacking.
        std::vector<fixtures::ZipEntry> entries = {{"Yanheng/" + PROGRAM, fixtures::script(body), 0755},
                                                   {"Yanheng/lib/core.so", "new library"}};
        if (ships_manifests) entries.push_back({"Yanheng/manifests/catalog-baseline.json", "{\"new\": 2}"});
        fixtures::write_zip(archive_, entries);
        // Computed from the finished file, so each call leaves archive and expected digest
        // matching. A test that writes the archive by other means has to set the digest itself, or
        // it fails at the digest check instead of where it intends to.
        options_.sha256 = *core::sha256_file_hex(archive_.string());
    }

    // Turns the outcome into one comparable string. Only UpdateError is caught: an exception of
    // another type leaves the function and fails the test, so failures of the library underneath
    // have to arrive already translated.
    std::string apply_error() {
        try {
            apply_update_package(archive_, install_, options_, seams_);
        } catch (const UpdateError& e) {
            return e.what();
        }
        return "applied";
    }

    // The message the restarted old build was given.
    std::string restarted_with() {
        // The script writes to a ".tmp" name and renames it, so once the report exists it is
        // complete and can be read at once. The wait looks at existence only: a report from an
        // earlier run has to be removed first or it would be taken for the new one.
        EXPECT_TRUE(test::wait_until([&] { return fs::exists(report_); })) << "old build not restarted";
        return test::read_text(report_);
    }

    // Nothing of the transaction is left beside the installation.
    void expect_no_leftovers() {
        // Looks at the top level of `root_` only and demands an exact list, sorted because
        // directory order is unspecified. The archive is part of that list, so even tests that do
        // not apply it call write_release first. The report is accepted when present, since the
        // old build may have written it by then.
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(root_.path())) names.push_back(item.path().filename().string());
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected = {"Yanheng", "update.zip"};
        if (fs::exists(report_)) expected.push_back("restarted.txt");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
    }

    // Declared ahead of `archive_` and `report_`, whose initialisers use it: members are
    // initialised in the order of their declaration.
    test::TempDir root_;
    test::TempDir side_;  // files of the fake builds outside the installation's folder
    fs::path install_;
    fs::path archive_ = root_ / "update.zip";
    fs::path report_ = root_ / "restarted.txt";
    std::map<std::string, std::string> before_;
    RecordingProcesses processes_;
    HelperSeams seams_;
    ApplyOptions options_;
    // Seconds on the fake clock, moved only by the sleep seam. Real time spent inside a hook does
    // not count towards the helper's limits.
    double now_ = 0;
    int sleeps_ = 0;
    std::function<void()> on_sleep_;
};

// Writes the start marker as a new build does, then ends.
const std::string MARKS_AND_EXITS =
    "printf '{\"pid\": %s}' $$ > \"$HENGLAN_UPDATE_SUCCESS_FILE.tmp\"\nmv \"$HENGLAN_UPDATE_SUCCESS_FILE.tmp\" "
    "\"$HENGLAN_UPDATE_SUCCESS_FILE\"\n";

TEST_F(HelperTest, SuccessInstallsTheReleaseAndCarriesTheUserFolders) {
    write_release(MARKS_AND_EXITS);
    // Waits in real time for the script to end. Without it the fake clock could run through the
    // whole start limit before the shell has had the chance to write its marker.
    on_sleep_ = [this] { test::wait_until([&] { return child_ended(processes_.child); }); };
    EXPECT_EQ(apply_error(), "applied");
    // One entry also means that the new build was neither signalled nor followed by a restart of
    // the old one.
    EXPECT_EQ(processes_.calls, std::vector<std::string>{"child " + PROGRAM});
    EXPECT_EQ(test::read_text(install_ / "lib" / "core.so"), "new library");
    EXPECT_EQ(test::read_text(install_ / PROGRAM), fixtures::script(MARKS_AND_EXITS));
    EXPECT_EQ(fixtures::mode_of(install_ / PROGRAM), 0755);
    // The user's folders come along; the release's own manifests win.
    EXPECT_EQ(test::read_text(install_ / "userdata" / "credentials.json"), "{\"sealed\": true}");
    EXPECT_EQ(test::read_text(install_ / "data" / "henglan_quota.sqlite"), "catalogue");
    EXPECT_EQ(test::read_text(install_ / "sources" / "book.pdf"), "pdf");
    EXPECT_EQ(test::read_text(install_ / "manifests" / "catalog-baseline.json"), "{\"new\": 2}");
    expect_no_leftovers();  // no backup, staging folder or marker; the archive stays
}

// A release that brings a data folder of its own without a catalogue keeps
// the installed catalogue (and every other file of the user's the release
// does not bring); a catalogue of the release's own replaces it.
TEST_F(HelperTest, AReleasesOwnDataFolderKeepsTheInstalledCatalogueUnlessItBringsOne) {
    // The archive is not applied here; it is written because expect_no_leftovers counts on finding
    // it. The cases call the swap directly with a staged folder of their own.
    write_release(MARKS_AND_EXITS);
    test::write_text(install_ / "data" / "henglan_quota.sqlite-wal", "wal");
    // Taken again because the "-wal" file was added after SetUp, and the rollback has to bring
    // that one back too.
    before_ = fixtures::snapshot(install_);
    struct Case {
        const char* what;
        std::vector<fixtures::ZipEntry> data;
        std::string catalogue;
    };
    const Case cases[] = {
        {"a data folder without a catalogue", {{"Yanheng/data/readme.txt", "release notes"}}, "catalogue"},
        {"a catalogue of its own", {{"Yanheng/data/henglan_quota.sqlite", "new catalogue"}}, "new catalogue"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path staged = side_ / "staged" / "Yanheng";
        // Clears what the previous case staged; otherwise its readme.txt would be part of the
        // second release as well.
        fs::remove_all(side_ / "staged");
        fixtures::write_program(staged, MARKS_AND_EXITS);
        for (const auto& entry : c.data) test::write_text(side_ / "staged" / entry.name, entry.data);
        // The result names the backup folder and the parts carried over into the new build.
        // Rollback needs both: without `carried` it could not tell the user's folders from the
        // release's own.
        const InstallationSwap swap = replace_installation(staged, install_, seams_);
        EXPECT_EQ(test::read_text(install_ / "data" / "henglan_quota.sqlite"), c.catalogue);
        EXPECT_EQ(test::read_text(install_ / "userdata" / "credentials.json"), "{\"sealed\": true}");
        EXPECT_EQ(test::read_text(install_ / "sources" / "book.pdf"), "pdf");
        // The sidecar file is checked only where the installed catalogue stays, since it belongs
        // to that catalogue. In the second case the expected text is "new catalogue" and this
        // block is skipped.
        if (c.catalogue == "catalogue") {
            EXPECT_EQ(test::read_text(install_ / "data" / "readme.txt"), "release notes");
            EXPECT_EQ(test::read_text(install_ / "data" / "henglan_quota.sqlite-wal"), "wal");
        }
        // A rollback puts every moved part back, byte for byte.
        rollback_installation(swap.backup, install_, swap.carried, seams_);
        EXPECT_EQ(fixtures::snapshot(install_), before_);
        expect_no_leftovers();
    }
}

// What an update that did not end leaves beside the installation is
// finished or undone at the next start: one complete installation with the
// user's folders, and nothing else.
TEST_F(HelperTest, AnInterruptedUpdateIsFinishedOrUndoneAtTheNextStart) {
    write_release(MARKS_AND_EXITS);
    // Lays out a staging folder as an unpacked release would leave it: the prefix with 32
    // characters, then extracted/Yanheng. It returns the inner folder, which is the one that gets
    // swapped into place.
    const auto staged_release = [&] {
        const fs::path staged = root_ / (".update-staging-" + std::string(32, 'a')) / "extracted" / "Yanheng";
        fixtures::write_program(staged, MARKS_AND_EXITS);
        test::write_text(staged / "lib" / "core.so", "new library");
        test::write_text(staged / "manifests" / "catalog-baseline.json", "{\"new\": 2}");
        return staged;
    };
    // `interrupt` produces the state on disk, and `restores` says whether recovery has to bring
    // the old build back. It is false where the old build already stands at its path and only
    // remains have to be cleared.
    struct Case {
        const char* what;
        std::function<void()> interrupt;
        bool restores;
    };
    const Case cases[] = {
        {"killed while staging", [&] { staged_release(); }, false},
        {"killed during the start check",
         [&] {
             const fs::path staged = staged_release();
             replace_installation(staged, install_, seams_);
             EXPECT_EQ(test::read_text(install_ / "lib" / "core.so"), "new library");
         },
         true},
        {"power lost right after the one-step swap",
         [&] {
             // The mark is written before the exchange and so arrives at the installation's path
             // together with the new build. After the exchange the staging path holds the old
             // installation, including the user's folders. Clearing the staging folder as in the
             // first case would therefore destroy the only old copy.
             const fs::path staged = staged_release();
             test::write_text(staged / UNCONFIRMED_MARK, "{\"marker\": \"\"}");
             ASSERT_EQ(::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, install_.c_str(), RENAME_EXCHANGE), 0);
         },
         true},
        {"power lost between the two renames of a file system without the one-step swap",
         [&] {
             // Nothing stands at the installation's path in this state. The staged release is
             // complete, yet the expected outcome is the old build from the rollback folder,
             // because the new one was never started.
             staged_release();
             fs::rename(install_, root_ / (".update-rollback-" + std::string(32, 'b')));
         },
         true},
        {"power lost during a rollback, before the failed build was removed",
         [&] {
             const fs::path staged = staged_release();
             // The user's folders are moved back into the backup first, then the two trees trade
             // places. The old build is thus complete at its path and the backup name holds the
             // failed one, so recovery only has to remove that and reports nothing restored.
             const InstallationSwap swap = replace_installation(staged, install_, seams_);
             for (const auto& name : swap.carried) fs::rename(install_ / name, swap.backup / name);
             ASSERT_EQ(::renameat2(AT_FDCWD, swap.backup.c_str(), AT_FDCWD, install_.c_str(), RENAME_EXCHANGE), 0);
         },
         false},
        {"power lost during a rollback of a file system without the one-step swap",
         [&] {
             const fs::path staged = staged_release();
             const InstallationSwap swap = replace_installation(staged, install_, seams_);
             // At this moment the user's folders are still inside the failed build, as the check
             // below confirms. Recovery has to take them out before it removes that folder, or the
             // restored build would come back without them.
             fs::rename(install_, root_ / (".update-failed-" + std::string(32, 'c')));
             EXPECT_TRUE(fs::exists(root_ / (".update-failed-" + std::string(32, 'c')) / "userdata"));
             (void)swap;
         },
         true},
        {"confirmed, the old folder not yet removed",
         [&] {
             // A copy serves as the old folder, so the installation itself still equals `before_`.
             // Recovery has to leave it alone and remove only the folder with the obsolete prefix.
             fs::copy(install_, root_ / (std::string(OBSOLETE_PREFIX) + std::string(32, 'd')),
                      fs::copy_options::recursive);
         },
         false},
    };
    // The cases share one installation. Each ends equal to `before_` and without leftovers, which
    // is also the starting point the next one needs.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.interrupt();
        const UpdateRecovery recovery = recover_interrupted_update(install_, seams_);
        EXPECT_EQ(recovery.restored, c.restores);
        EXPECT_EQ(fixtures::snapshot(install_), before_);
        expect_no_leftovers();
    }

    // While a transaction runs, its folders are its own.
    staged_release();
    const int folder = ::open(root_.path().c_str(), O_RDONLY | O_DIRECTORY);
    // An flock belongs to the open file description, so this lock also holds off a second open of
    // the folder within the same process. With the lock taken recovery removes nothing; once the
    // descriptor is closed it removes the one staging folder.
    ASSERT_EQ(::flock(folder, LOCK_EX | LOCK_NB), 0);
    EXPECT_TRUE(recover_interrupted_update(install_, seams_).removed.empty());
    ::close(folder);
    EXPECT_EQ(recover_interrupted_update(install_, seams_).removed.size(), 1u);
    expect_no_leftovers();
}

// The start marker is the decision: once the new build has written it, an
// interruption before the old folder is gone leaves the update standing, and
// the marker, the mark and the old folder are cleared away.
TEST_F(HelperTest, AMarkerThatExistsMeansTheUpdateStands) {
    write_release(MARKS_AND_EXITS);
    // An update that stands changes the installation for good, so each round starts again from
    // this untouched copy. It lies in `side_`, where expect_no_leftovers does not see it.
    fs::copy(install_, side_ / "old", fs::copy_options::recursive);
    // Both forms of marker name have to be found and cleared beside the installation, the visible
    // JSON name as well as the hidden one.
    for (const char* name : {"henglan-update-success-0123456789abcdef0123456789abcdef.json",
                             ".update-success-0123456789abcdef0123456789abcdef"}) {
        SCOPED_TRACE(name);
        fs::remove_all(install_);
        fs::copy(side_ / "old", install_, fs::copy_options::recursive);
        const fs::path marker = root_ / name;
        const fs::path staged = root_ / (".update-staging-" + std::string(32, 'a')) / "extracted" / "Yanheng";
        fixtures::write_program(staged, MARKS_AND_EXITS);
        test::write_text(staged / "lib" / "core.so", "new library");
        // Handing over the marker's path ties the swap to that file, so a later recovery knows
        // which marker to look for.
        replace_installation(staged, install_, seams_, marker);
        // The content is an empty object without pid or time: the existence of the file decides,
        // not what it says.
        test::write_text(marker, "{}");
        const UpdateRecovery recovery = recover_interrupted_update(install_, seams_);
        EXPECT_FALSE(recovery.restored);
        EXPECT_EQ(test::read_text(install_ / "lib" / "core.so"), "new library");
        EXPECT_EQ(test::read_text(install_ / "userdata" / "credentials.json"), "{\"sealed\": true}");
        EXPECT_FALSE(fs::exists(install_ / UNCONFIRMED_MARK));
        EXPECT_FALSE(fs::exists(marker));
        expect_no_leftovers();
    }
    // A mark whose marker is missing is no confirmation: the old build returns.
    fs::remove_all(install_);
    fs::copy(side_ / "old", install_, fs::copy_options::recursive);
    const fs::path staged = root_ / (".update-staging-" + std::string(32, 'a')) / "extracted" / "Yanheng";
    fixtures::write_program(staged, MARKS_AND_EXITS);
    // The named marker is never written. With everything else as in the rounds above, its absence
    // alone turns the result from an update that stands into a rollback.
    replace_installation(staged, install_, seams_, root_ / "henglan-update-success-ffff.json");
    EXPECT_TRUE(recover_interrupted_update(install_, seams_).restored);
    EXPECT_EQ(fixtures::snapshot(install_), before_);
    expect_no_leftovers();
}

// Whatever step an interruption falls on, a complete installation stands at
// the installation's path: the swap and the rollback exchange the folders in
// one step, and only then move the set-aside one.
TEST_F(HelperTest, AnInstallationStandsAtEveryStepOfTheSwapAndTheRollback) {
    // Counts the folder moves that went through the seams and numbers the failure messages, so a
    // gap can be traced to the move that caused it.
    int steps = 0;
    const auto check = [&] {
        ++steps;
        EXPECT_TRUE(fs::exists(install_ / PROGRAM)) << "after step " << steps;
    };
    seams_.rename = [&](const fs::path& from, const fs::path& to) {
        fs::rename(from, to);
        check();
    };
    // Returning false reports that the exchange did not take place, and no step is counted for it.
    // The real call is used, so the check sees the state that an interruption at this point would
    // leave.
    seams_.exchange = [&](const fs::path& a, const fs::path& b) {
        if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) return false;
        check();
        return true;
    };
    write_release("exit 3\n");  // a build that fails its start check: swap, then rollback
    on_sleep_ = [this] { test::wait_until([&] { return child_ended(processes_.child); }); };
    EXPECT_EQ(apply_error(), START_CHECK_FAILED);
    // Guards the test itself: if the swap or the rollback stopped using the seams, `check` would
    // hardly run and the test would pass without having looked at anything.
    EXPECT_GE(steps, 4);
    // The restarted old build writes its report beside the installation:
    // wait for it before the folder is looked at.
    restarted_with();
    fs::remove(report_);
    EXPECT_EQ(fixtures::snapshot(install_), before_);
    expect_no_leftovers();
}

// The helper's next run finds the installation away after a power loss,
// puts it back and then applies its own update.
TEST_F(HelperTest, TheHelpersNextRunRecoversBeforeItsOwnUpdate) {
    // A missing target is refused, as another test here shows. This run can only succeed if
    // recovery comes before the check of the target.
    fs::rename(install_, root_ / (".update-rollback-" + std::string(32, 'e')));
    write_release(MARKS_AND_EXITS);
    on_sleep_ = [this] { test::wait_until([&] { return child_ended(processes_.child); }); };
    EXPECT_EQ(apply_error(), "applied");
    EXPECT_EQ(test::read_text(install_ / "lib" / "core.so"), "new library");
    EXPECT_EQ(test::read_text(install_ / "userdata" / "credentials.json"), "{\"sealed\": true}");
    EXPECT_EQ(test::read_text(install_ / "data" / "henglan_quota.sqlite"), "catalogue");
    expect_no_leftovers();
}

// Update failures reach the user in Chinese, whatever the library said; its
// own words go to the log.
TEST_F(HelperTest, FailuresAreToldInChinese) {
    // Not a ZIP archive at all.
    test::write_text(archive_, "this is no archive");
    // The digest matches the bad file on purpose: the digest check passes and the failure comes
    // from unpacking.
    options_.sha256 = *core::sha256_file_hex(archive_.string());
    const std::string not_zip = apply_error();
    EXPECT_EQ(not_zip, "更新包解压失败：更新包不是有效的压缩文件或已损坏，请重新下载更新。") << not_zip;
    EXPECT_EQ(restarted_with(), not_zip);
    fs::remove(report_);

    // A file-system failure of the swap.
    write_release(MARKS_AND_EXITS);
    // Every rename fails, so the swap cannot get past its first move of a folder. The message
    // names the cause and also tells the user that the old version is in place.
    seams_.rename = [](const fs::path& from, const fs::path& to) {
        throw fs::filesystem_error("rename", from, to, std::make_error_code(std::errc::no_space_on_device));
    };
    const std::string full = apply_error();
    EXPECT_EQ(full, "更新替换失败，已恢复原版本：磁盘空间不足，请腾出空间后重试。") << full;

    // Exception pointers let one table hold errors of different types. Each is thrown again and
    // caught as std::exception, so update_failure_text has to recognise the type behind the
    // reference. The plain runtime_error gets the general sentence although its text mentions a
    // zip archive, while the text of an UpdateError passes through unchanged.
    struct Case {
        std::exception_ptr error;
        const char* expected;
    };
    const Case cases[] = {
        {std::make_exception_ptr(
             foundation::HttpError(foundation::HttpError::Kind::Transport, "Couldn't connect to server")),
         "更新失败：无法连接更新服务器，请检查网络连接后重试。"},
        {std::make_exception_ptr(
             fs::filesystem_error("filesystem error: cannot copy", std::make_error_code(std::errc::permission_denied))),
         "更新失败：没有写入安装目录或临时文件夹的权限。"},
        {std::make_exception_ptr(std::runtime_error("Not a zip archive")),
         "更新失败：发生意外错误，详情已写入更新日志。"},
        {std::make_exception_ptr(UpdateError("更新包超过允许的大小上限。")), "更新包超过允许的大小上限。"},
    };
    for (const Case& c : cases) {
        try {
            std::rethrow_exception(c.error);
        } catch (const std::exception& e) {
            EXPECT_EQ(update_failure_text(e), c.expected) << e.what();
        }
    }
}

TEST_F(HelperTest, BuildThatExitsAtOnceIsRolledBackByteForByteAndTheOldOneRestarted) {
    // Unlike the other releases, this one brings no manifests folder. The installed
    // catalog-baseline.json therefore has no counterpart in the new build, and the comparison with
    // `before_` shows that it is still back in place afterwards.
    write_release("exit 3\n", false);
    on_sleep_ = [this] { test::wait_until([&] { return child_ended(processes_.child); }); };
    EXPECT_EQ(apply_error(), START_CHECK_FAILED);
    EXPECT_LT(now_, 1.0);  // the wait ended with the build, not at the limit
    EXPECT_EQ(processes_.calls, (std::vector<std::string>{"child " + PROGRAM, "detached " + PROGRAM}));
    EXPECT_EQ(restarted_with(), START_CHECK_FAILED);
    fs::remove(report_);
    EXPECT_EQ(fixtures::snapshot(install_), before_);
    expect_no_leftovers();
}

TEST_F(HelperTest, LateMarkerKeepsTheNewBuild) {
    // `exec` replaces the shell, so the recorded pid is that of the sleeping process itself. This
    // build never writes a marker; the test does it instead.
    write_release("exec sleep 300\n");
    options_.success_file = root_ / "marker.json";
    on_sleep_ = [this] {
        // Appears in the first sleep that reaches 30 seconds. The bounds below then show that the
        // helper was still waiting at that time and stopped soon after, without sitting out its
        // full limit.
        if (now_ >= 30 && !fs::exists(root_ / "marker.json")) test::write_text(root_ / "marker.json", "{}");
    };
    EXPECT_EQ(apply_error(), "applied");
    EXPECT_GE(now_, 30.0);
    EXPECT_LT(now_, 45.0);
    EXPECT_EQ(processes_.calls, std::vector<std::string>{"child " + PROGRAM});
    // A confirmed build keeps running after the helper is done. TearDown ends this one.
    EXPECT_TRUE(processes_.is_running(processes_.child));
    EXPECT_EQ(test::read_text(install_ / "lib" / "core.so"), "new library");
    EXPECT_FALSE(fs::exists(root_ / "marker.json"));
    expect_no_leftovers();
}

TEST_F(HelperTest, NoMarkerTerminatesThenKillsAndRollsBack) {
    const fs::path ready = side_ / "ready";
    // An ignored signal stays ignored across exec, so the sleep does not react to TERM either. The
    // "ready" file is created only after the trap is set, and the sleep hook waits for it;
    // otherwise TERM could arrive early, end the shell and leave no need for a kill.
    write_release("trap '' TERM\ntouch '" + ready.string() + "'\nexec sleep 300\n");
    on_sleep_ = [&] { test::wait_until([&] { return fs::exists(ready); }); };
    options_.startup_timeout = 1;  // held to five seconds at least
    EXPECT_EQ(apply_error(), START_CHECK_FAILED);
    // Five seconds of start check, raised from the 1 requested, and five more between the
    // terminate and the kill.
    EXPECT_GE(now_, 5.0 + 5.0);
    EXPECT_EQ(processes_.calls,
              (std::vector<std::string>{"child " + PROGRAM, "terminate", "kill", "detached " + PROGRAM}));
    EXPECT_TRUE(test::wait_until([&] { return !processes_.is_running(processes_.child); }));
    EXPECT_EQ(restarted_with(), START_CHECK_FAILED);
    fs::remove(report_);
    EXPECT_EQ(fixtures::snapshot(install_), before_);
    expect_no_leftovers();
}

TEST_F(HelperTest, RefusedTargetChangesAndStartsNothing) {
    write_release(MARKS_AND_EXITS);
    fixtures::write_program(root_ / "Other", "exit 0\n");
    fs::create_directories(root_ / "Yanheng-empty");
    // Name and content both have to fit. "Other" contains the program but has the wrong name,
    // "Yanheng-empty" has a fitting name but no program, and the last two are a missing folder and
    // the file system's root.
    for (const fs::path& target : {root_ / "Other", root_ / "Yanheng-empty", root_ / "missing", fs::path("/")}) {
        try {
            apply_update_package(archive_, target, options_, seams_);
            ADD_FAILURE() << target;
        } catch (const UpdateError& e) {
            EXPECT_STREQ(e.what(), "更新目标目录与砚衡主程序不匹配。") << target;
        }
    }
    // A refused target does not even lead to a restart of the old build, unlike a failure that
    // comes after the target was accepted.
    EXPECT_TRUE(processes_.calls.empty());
    EXPECT_EQ(fixtures::snapshot(install_), before_);

    // A folder named after the program with more characters is a target; a
    // wrong digest then fails the staging, and the old build is restarted.
    const fs::path portable = root_ / (PROGRAM + "-便携版");
    fs::rename(install_, portable);
    options_.sha256 = std::string(64, '0');
    try {
        apply_update_package(archive_, portable, options_, seams_);
        ADD_FAILURE() << "applied";
    } catch (const UpdateError& e) {
        EXPECT_STREQ(e.what(), "更新包 SHA-256 校验失败，文件可能已损坏或被替换。");
    }
    EXPECT_EQ(restarted_with(), "更新包 SHA-256 校验失败，文件可能已损坏或被替换。");
    // Snapshot keys are relative to the folder, so the one taken under the name "Yanheng" also
    // fits the renamed folder.
    EXPECT_EQ(fixtures::snapshot(portable), before_);
}

TEST_F(HelperTest, FailedRenameIsRestored) {
    write_release(MARKS_AND_EXITS);
    // The renames in order: with the one-step swap, the old installation to
    // the rollback folder, then the user's folders one by one; without it,
    // the installation aside and the staged folder into place first.
    struct Mode {
        const char* what;
        std::function<bool(const fs::path&, const fs::path&)> exchange;
        // Positions of the rename that fails, counted from 1. With the swap, 1 sets the old
        // installation aside, 2 moves the first of the user's folders and 4 the third. Without it,
        // 1 and 2 move the two trees, so the same folders come at 3 and 5.
        std::vector<int> failing;
    };
    const Mode modes[] = {
        {"one-step swap", {}, {1, 2, 4}},
        {"no one-step swap", [](const fs::path&, const fs::path&) { return false; }, {1, 2, 3, 5}},
    };
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.what);
        seams_.exchange = mode.exchange;
        for (int failing : mode.failing) {
            // Starts at zero for each attempt and also counts the renames that undo the work. Only
            // the chosen one throws: with 2 failing and no one-step swap, the installation has
            // already been set aside, and rename 3 can succeed in bringing it back.
            int renames = 0;
            seams_.rename = [&](const fs::path& from, const fs::path& to) {
                if (++renames == failing)
                    throw fs::filesystem_error("rename", from, to, std::make_error_code(std::errc::io_error));
                fs::rename(from, to);
            };
            fs::remove(report_);
            const std::string error = apply_error();
            // rfind from position 0 is a test for the prefix. The cause that follows it is left
            // open here; the check after it requires the restarted build to have been given the
            // full text.
            EXPECT_EQ(error.rfind("更新替换失败，已恢复原版本：", 0), 0u) << failing << ": " << error;
            EXPECT_EQ(restarted_with(), error);
            EXPECT_EQ(fixtures::snapshot(install_), before_) << failing;
            fs::remove(report_);
            expect_no_leftovers();
        }
    }
}

TEST_F(HelperTest, RollbackWithoutBackupAndWaitingForTheProgram) {
    try {
        rollback_installation(root_ / ".update-rollback-none", install_);
        ADD_FAILURE();
    } catch (const UpdateError& e) {
        EXPECT_STREQ(e.what(), "找不到回滚备份。");
    }
    // A pid of 0 means there is no program to wait for, so the call has to return without a single
    // sleep.
    wait_for_exit(0, 45, seams_);
    EXPECT_EQ(sleeps_, 0);
    wait_for_exit(static_cast<int>(::getpid()), 45, seams_);  // still runs after 45 s: go on regardless
    // The test's own process is certain to be running still. The upper bound limits the overshoot:
    // the last sleep may carry the clock past 45 seconds by less than 0.3.
    EXPECT_GE(now_, 45.0);
    EXPECT_LT(now_, 45.3);
    // child_ended does not collect the exit status, so this process remains as a zombie that still
    // has its pid. wait_for_exit has to count it as ended, or it would sleep through the full 45
    // seconds.
    const int ended = platform::system_processes().start_child({"/bin/true", {}, {}, {}});
    ASSERT_TRUE(test::wait_until([&] { return child_ended(ended); }));
    sleeps_ = 0;
    wait_for_exit(ended, 45, seams_);
    EXPECT_EQ(sleeps_, 0);
}

TEST(StartupHandOver, MarkerIsWrittenOnlyWhenAsked) {
    test::TempDir dir;
    {
        test::ScopedEnv none(ENV_SUCCESS_FILE, std::nullopt);
        EXPECT_FALSE(mark_startup_success());
    }
    {
        test::ScopedEnv blank(ENV_SUCCESS_FILE, "  ");
        EXPECT_FALSE(mark_startup_success());
    }
    // The folder "sub" does not exist yet, so writing the marker includes creating its parent.
    const fs::path marker = dir / "sub" / "henglan-update-success-1.json";
    test::ScopedEnv set(ENV_SUCCESS_FILE, marker.string());
    ASSERT_TRUE(mark_startup_success());
    const core::Json written = core::parse_json(test::read_text(marker));
    EXPECT_EQ(core::get_int(written, "pid"), ::getpid());
    EXPECT_TRUE(core::get(written, "started_at").is_number_float());
    // Checks the exact text, including the space after each colon and comma, which parsing alone
    // would not notice. The fraction of the time is optional.
    static const core::Regex form(R"(^\{"pid": \d+, "started_at": \d+(\.\d+)?\}$)");
    EXPECT_TRUE(form.test(test::read_text(marker))) << test::read_text(marker);
    EXPECT_FALSE(fs::exists(marker.string() + ".tmp"));
    EXPECT_STREQ(std::getenv(ENV_SUCCESS_FILE), marker.c_str());
    test::ScopedEnv folder(ENV_SUCCESS_FILE, dir.path().string());  // a folder cannot be replaced by a file
    EXPECT_FALSE(mark_startup_success());
}

TEST(StartupHandOver, FailureMessageIsShownOnce) {
    test::ScopedEnv message(ENV_FAILURE_MESSAGE, "  新版本启动自检未完成。 \n");
    EXPECT_EQ(consume_update_failure(), "新版本启动自检未完成。");
    // Reading the message also removes the variable. That is why the second call returns nothing,
    // and processes started later do not inherit the message.
    EXPECT_EQ(std::getenv(ENV_FAILURE_MESSAGE), nullptr);
    EXPECT_EQ(consume_update_failure(), "");
}

TEST(StartupHandOver, HelperFolderIsRemovedOnlyInsideTheTemporaryFolder) {
    test::TempDir tmp;
    // Has to be set before user_temp_dir is asked, so that the folders created and removed below
    // lie within this test's own temporary folder.
    test::ScopedEnv t("TMPDIR", tmp.path().string());
    test::TempDir elsewhere;
    const fs::path user_tmp = foundation::user_temp_dir();
    const fs::path helper = user_tmp / "Yanheng-update-helper-0123abcd";
    const fs::path other = user_tmp / "Yanheng-other";
    const fs::path outside = elsewhere / "Yanheng-update-helper-0123abcd";
    for (const auto& p : {helper, other, outside}) test::write_text(p / "Yanheng" / PROGRAM, "x");
    HelperSeams seams;
    seams.sleep = [](double) {};
    // In turn: the right place with the wrong name, the right name in the wrong place, the
    // temporary folder itself and an empty path. The variable is cleared even when the folder is
    // refused, so the request is not passed on.
    for (const fs::path& refused : {other, outside, user_tmp, fs::path()}) {
        test::ScopedEnv named(ENV_HELPER_DIR, refused.string());
        EXPECT_FALSE(cleanup_update_helper_async(seams)) << refused;
        EXPECT_EQ(std::getenv(ENV_HELPER_DIR), nullptr);
    }
    {
        // A path that starts inside but leads out again.
        test::ScopedEnv sneaky(ENV_HELPER_DIR,
                               (user_tmp / ".." / outside.parent_path().filename() / outside.filename()).string());
        // The text of this path begins with the temporary folder, so comparing prefixes would
        // accept it. The ".." has to be resolved before the location is judged.
        EXPECT_FALSE(cleanup_update_helper_async(seams));
    }
    EXPECT_TRUE(fs::exists(other) && fs::exists(outside));
    test::ScopedEnv named(ENV_HELPER_DIR, helper.string());
    EXPECT_TRUE(cleanup_update_helper_async(seams));
    EXPECT_EQ(std::getenv(ENV_HELPER_DIR), nullptr);
    // The removal runs in the background after the call has returned true, so the test polls for
    // it.
    EXPECT_TRUE(test::wait_until([&] { return !fs::exists(helper); }));
}

// The running program's side: the helper copy and its command line.
class LaunchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        install_ = root_ / "Yanheng";
        // The helper copy reports how it was started.
        fixtures::write_program(install_,
                                "{ for a in \"$@\"; do echo \"$a\"; done; echo \"dir=$HENGLAN_UPDATE_HELPER_DIR\";"
                                " echo \"keys=$AI_API_KEY$DEEPSEEK_API_KEY$ZHIPU_API_KEY$CCSWITCH_API_KEY\";"
                                " echo \"cwd=$(pwd)\"; } > '" +
                                    report_.string() + ".tmp'\nmv '" + report_.string() + ".tmp' '" + report_.string() +
                                    "'\n");
        // Of these ten files only lib/core.so and assets/icons/a.svg may reach the helper's copy.
        // The databases inside lib and the nested lib/data show that user data is left out below
        // the top level too.
        for (const char* part :
             {"lib/core.so", "lib/cache.sqlite", "lib/cache.sqlite-wal", "lib/data/x", "data/henglan_quota.sqlite",
              "manifests/m.json", "legal/l.txt", "sources/s.pdf", "userdata/credentials.json", "assets/icons/a.svg"})
            test::write_text(install_ / part, part);
        // The running process is the test binary, so the program file to copy and start has to be
        // named here.
        options_.program_file = install_ / PROGRAM;
    }
    test::TempDir root_;
    test::TempDir tmp_;
    // Declared after `tmp_`, whose path it uses, and kept for the whole test, so helper folders
    // and markers do not land in the real temporary folder.
    test::ScopedEnv tmpdir_{"TMPDIR", tmp_.path().string()};
    fs::path install_;
    fs::path report_ = root_ / "helper-started.txt";
    LaunchOptions options_;
};

TEST_F(LaunchTest, CopiesTheProgramWithoutUserDataAndStartsItDetached) {
    // The AI keys of our environment do not reach the helper.
    std::vector<std::unique_ptr<test::ScopedEnv>> keys;
    for (const char* name : {"AI_API_KEY", "DEEPSEEK_API_KEY", "ZHIPU_API_KEY", "CCSWITCH_API_KEY"})
        keys.push_back(std::make_unique<test::ScopedEnv>(name, "sk-secret-for-the-model-only"));
    const std::string sha(64, 'c');
    // The archive does not exist in this fixture. Launching only hands its path and digest on.
    const LaunchedHelper helper = launch_update_helper(root_ / "update.zip", install_, sha, options_);
    static const core::Regex helper_name(R"(^Yanheng-update-helper-[0-9a-f]{32}$)");
    static const core::Regex marker_name(R"(^henglan-update-success-[0-9a-f]{32}\.json$)");
    const fs::path user_tmp = foundation::user_temp_path();
    EXPECT_EQ(helper.helper_dir.parent_path(), user_tmp);
    EXPECT_TRUE(helper_name.test(helper.helper_dir.filename().string()));
    EXPECT_EQ(helper.success_file.parent_path(), user_tmp);
    EXPECT_TRUE(marker_name.test(helper.success_file.filename().string()));

    ASSERT_TRUE(test::wait_until([&] { return fs::exists(report_); }));
    // Compares the whole report, so order and number of the arguments count as well. The empty
    // "keys=" shows that all four variables were dropped, and the working folder is the helper's
    // own, not the installation that is about to be replaced.
    EXPECT_EQ(test::read_text(report_), "--apply-update\n" + (root_ / "update.zip").string() + "\n--parent-pid\n" +
                                            std::to_string(::getpid()) + "\n--target-dir\n" + install_.string() +
                                            "\n--success-file\n" + helper.success_file.string() + "\n--sha256\n" + sha +
                                            "\ndir=" + helper.helper_dir.string() +
                                            "\nkeys=\ncwd=" + helper.helper_dir.string() + "\n");
    const fs::path copy = helper.helper_dir / "Yanheng";
    std::vector<std::string> copied;
    for (const auto& item : fs::recursive_directory_iterator(copy))
        if (item.is_regular_file()) copied.push_back(fs::relative(item.path(), copy).string());
    // Directory order is unspecified, hence the sort. The program comes last because the bytes of
    // its UTF-8 name compare higher than ASCII letters.
    std::sort(copied.begin(), copied.end());
    EXPECT_EQ(copied, (std::vector<std::string>{"assets/icons/a.svg", "lib/core.so", PROGRAM}));
    EXPECT_EQ(fixtures::mode_of(copy / PROGRAM), 0755);
}

TEST_F(LaunchTest, RefusalsLeaveNoHelperFolder) {
    auto error_of = [&](const LaunchOptions& options) {
        try {
            launch_update_helper(root_ / "update.zip", install_, std::string(64, 'c'), options);
        } catch (const UpdateError& e) {
            return std::string(e.what());
        }
        return std::string("started");
    };
    LaunchOptions renamed = options_;  // the running program file is missing from its folder
    renamed.program_file = install_ / "砚衡-衡岚篇-旧名";
    EXPECT_EQ(error_of(renamed), "独立更新程序复制不完整。");
    // Copying still works with the execute bit gone, so this refusal comes from the attempt to
    // start the copy.
    fs::permissions(install_ / PROGRAM, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(error_of(options_), "独立更新程序无法启动：复制出的程序没有执行权限或无法执行。");
    // Placed in the parent of the installation, so the search for a build tree has to look above
    // the target. The program is still not executable at this point; getting the development
    // message shows that this check comes before the start.
    test::write_text(root_ / "CMakeCache.txt", "");  // a build tree
    EXPECT_EQ(error_of(options_), "开发环境不能自动替换当前源码目录，请使用打包后的程序测试更新。");
    EXPECT_TRUE(is_development_run(install_));
    EXPECT_FALSE(fs::exists(report_));
    // Checked after all three refusals: a helper folder that was already filled has to be removed
    // again when the start fails.
    EXPECT_TRUE(fs::is_empty(foundation::user_temp_path()));
}

}  // namespace
}  // namespace yh::services
