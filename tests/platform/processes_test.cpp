/*
 * Starts real shell scripts through the system process object and compares what they report about
 * themselves with what they were given, then checks how processes are tested for life, terminated
 * and killed. The fixture prepares a temporary folder, the report script and an open descriptor;
 * spec() joins them into a start request, and await_report() reads the script's report once it
 * exists. Two further tests work without the fixture and check how lists of environment entries
 * are edited and how API keys are kept out of them.
 */
#include "platform/processes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "core/errors.h"
#include "core/text.h"
#include "support/support.h"

namespace yh::platform {
namespace {

namespace fs = std::filesystem;

// Puts the shebang line in front, so callers pass only shell commands, and sets the mode to 0700,
// because a text file normally has no execute bit and could not be started as a program.
fs::path write_script(const fs::path& path, const std::string& body) {
    test::write_text(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

// The script reports what it was given: arguments, one variable, the working
// folder, its session, where standard input points and whether the test's
// open descriptor reached it. It writes to a temporary name and renames, so
// the test never reads a half-written report.
constexpr const char* REPORT = R"SH(out="$REPORT_FILE"
{
  for a in "$@"; do printf 'arg=%s\n' "$a"; done
  printf 'var=%s\n' "$CHOSEN"
  printf 'home=%s\n' "${HOME-unset}"
  printf 'cwd=%s\n' "$(pwd)"
  printf 'sid=%s pid=%s ppid=%s\n' "$(sed 's/.*) //' /proc/$$/stat | cut -d' ' -f4)" "$$" "$PPID"
  printf 'stdin=%s\n' "$(readlink /proc/$$/fd/0)"
  if [ -e "/proc/$$/fd/$LEAK_FD" ]; then echo leaked=yes; else echo leaked=no; fi
} > "$out.tmp"
mv "$out.tmp" "$out"
)SH";

class ProcessesTest : public ::testing::Test {
  protected:
    // Everything spec() relies on is made here: the script, the descriptor number it puts into
    // LEAK_FD, and the working folder, which has to exist before a process can start in it.
    void SetUp() override {
        script_ = write_script(dir_ / "report.sh", REPORT);
        // Opened without O_CLOEXEC, so an ordinary fork and exec would hand it on. With a
        // close-on-exec descriptor the leaked=no line would prove nothing.
        leak_fd_ = ::open((dir_ / "held.txt").c_str(), O_CREAT | O_WRONLY, 0600);  // inheritable
        ASSERT_GE(leak_fd_, 0);
        fs::create_directory(dir_ / "work");
    }
    void TearDown() override { ::close(leak_fd_); }

    ProcessSpec spec(const fs::path& report) const {
        ProcessSpec s;
        s.program = script_;
        // An option, a path with blanks and non-ASCII text, and an empty string: they must arrive
        // as three separate arguments, neither split at the blanks nor dropped for being empty.
        s.arguments = {"--apply-update", "带 空格 的路径", ""};
        // The list is the child's whole environment, not an addition to ours. HOME is left out so
        // that the script reports home=unset, and PATH is given because the script calls sed, cut,
        // readlink and mv.
        s.environment = {"PATH=/usr/bin:/bin", "REPORT_FILE=" + report.string(), "CHOSEN=值",
                         "LEAK_FD=" + std::to_string(leak_fd_)};
        s.working_dir = dir_ / "work";
        return s;
    }

    static std::string await_report(const fs::path& report) {
        // The file's existence is enough to wait for, since the script renames a finished report
        // into place. The check is not a fatal one, because gtest's ASSERT macros cannot be used
        // in a function that returns a value.
        EXPECT_TRUE(test::wait_until([&] { return fs::exists(report); })) << report;
        return test::read_text(report);
    }

    test::TempDir dir_;
    fs::path script_;
    int leak_fd_ = -1;
};

TEST_F(ProcessesTest, ChildGetsItsOwnSessionEnvironmentFolderAndNoDescriptorOfOurs) {
    Processes& p = system_processes();
    const fs::path report = dir_ / "child.txt";
    const int pid = p.start_child(spec(report));
    ASSERT_GT(pid, 0);
    const std::string text = await_report(report);
    const std::string pid_text = std::to_string(pid);
    // The script cuts its session id out of /proc/PID/stat, as the fourth field after the
    // bracketed command name. Equal sid and pid mean the child leads a session of its own, while
    // ppid shows that it is still a direct child of this test.
    EXPECT_EQ(text, "arg=--apply-update\narg=带 空格 的路径\narg=\nvar=值\nhome=unset\ncwd=" +
                        (dir_ / "work").string() + "\nsid=" + pid_text + " pid=" + pid_text +
                        " ppid=" + std::to_string(::getpid()) + "\nstdin=/dev/null\nleaked=no\n");
    // Our own child that has ended counts as ended (and is reaped), though a
    // null signal would still reach its zombie.
    EXPECT_TRUE(test::wait_until([&] { return !p.is_running(pid); }));
    // Asked again after the child has been reaped, so the answer must not depend on there still
    // being something to wait for.
    EXPECT_FALSE(p.is_running(pid));
}

TEST_F(ProcessesTest, DetachedProcessIsNotOurChild) {
    const fs::path report = dir_ / "detached.txt";
    const int pid = system_processes().start_detached(spec(report));
    ASSERT_GT(pid, 0);
    const std::string text = await_report(report);
    EXPECT_NE(text.find("arg=带 空格 的路径\n"), std::string::npos) << text;
    EXPECT_NE(text.find("cwd=" + (dir_ / "work").string() + "\n"), std::string::npos);
    EXPECT_NE(text.find("leaked=no"), std::string::npos);
    // The newline in the searched text ends the number, so a test pid of 12 is not found inside
    // ppid=123.
    EXPECT_EQ(text.find("ppid=" + std::to_string(::getpid()) + "\n"), std::string::npos) << text;
    // The blank after the number matters: in the report ppid is followed by a newline, so only the
    // script's own pid can match. The returned id is therefore that of the program itself, not of
    // a process in between.
    EXPECT_NE(text.find("pid=" + std::to_string(pid) + " "), std::string::npos) << text;
}

TEST_F(ProcessesTest, RunningTestTerminateAndKill) {
    Processes& p = system_processes();
    // For the kill system call 0 means the caller's process group and -1 means every process it
    // may signal, so passing these on with a null signal would wrongly report something running.
    EXPECT_FALSE(p.is_running(0));
    EXPECT_FALSE(p.is_running(-1));
    EXPECT_TRUE(p.is_running(static_cast<int>(::getpid())));
    EXPECT_TRUE(p.is_running(1));  // another user's process (or init) still counts as running

    ProcessSpec waits;
    // With exec the sleep takes over the shell's pid, so the signal reaches the sleep itself.
    // Without it the shell would end and leave the sleep running for up to 300 seconds.
    waits.program = write_script(dir_ / "waits.sh", "exec sleep 300\n");
    waits.environment = {"PATH=/usr/bin:/bin"};
    const int polite = p.start_child(waits);
    EXPECT_TRUE(p.is_running(polite));
    p.terminate(polite);
    EXPECT_TRUE(test::wait_until([&] { return !p.is_running(polite); }));

    // A process that ignores the request to terminate only ends when killed.
    ProcessSpec stubborn = waits;
    // A signal ignored by the shell stays ignored after exec, so the sleep is deaf to TERM as
    // well. The ready file is touched only after the trap is set.
    stubborn.program = write_script(dir_ / "stubborn.sh", "trap '' TERM\ntouch \"$READY\"\nexec sleep 300\n");
    stubborn.environment.push_back("READY=" + (dir_ / "ready").string());
    const int deaf = p.start_child(stubborn);
    // Without this wait the request to terminate could arrive before the trap and end the script,
    // and the check that it is still running would fail.
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(dir_ / "ready"); }));
    p.terminate(deaf);
    EXPECT_TRUE(p.is_running(deaf));
    p.kill(deaf);
    EXPECT_TRUE(test::wait_until([&] { return !p.is_running(deaf); }));
}

TEST_F(ProcessesTest, StartFailuresAreFileSystemErrorsNamingTheProgram) {
    Processes& p = system_processes();
    ProcessSpec missing = spec(dir_ / "never.txt");
    missing.program = dir_ / "不存在";
    // Both ways of starting have to report a missing program to the caller as an exception, with
    // the same message.
    for (bool detached : {false, true}) {
        try {
            detached ? p.start_detached(missing) : p.start_child(missing);
            ADD_FAILURE() << "expected FileNotFoundError";
        } catch (const core::FileNotFoundError& e) {
            EXPECT_EQ(std::string(e.what()), "[Errno 2] No such file or directory: '" + missing.program.string() + "'");
        }
    }
    ProcessSpec plain = spec(dir_ / "never.txt");
    plain.program = dir_ / "plain.txt";
    test::write_text(plain.program, "not a program");
    fs::permissions(plain.program, fs::perms::owner_read | fs::perms::owner_write);
    // Permission checks work differently for root, so this case runs only for ordinary users.
    if (::geteuid() != 0) {
        EXPECT_THROW(p.start_child(plain), core::OsError);
    }
    ProcessSpec nowhere = spec(dir_ / "never.txt");
    // The program is the good report script here, so the missing working folder is the sole cause
    // of the error. A report file would show that the script had run anyway.
    nowhere.working_dir = dir_ / "gone";
    EXPECT_THROW(p.start_detached(nowhere), core::FileNotFoundError);
    EXPECT_FALSE(fs::exists(dir_ / "never.txt"));
}

TEST(Environment, SetReplacesAnEarlierEntryOfThatNameOnly) {
    const std::vector<std::string> env = {"A=1", "AB=2", "B=3"};
    // The name is compared up to the equals sign: setting A removes A=1 but leaves AB=2, and the
    // new entry goes to the end of the list.
    EXPECT_EQ(environment_with(env, "A", "x"), (std::vector<std::string>{"AB=2", "B=3", "A=x"}));
    EXPECT_EQ(environment_with({}, "HENGLAN_UPDATE_HELPER_DIR", "/t/h"),
              (std::vector<std::string>{"HENGLAN_UPDATE_HELPER_DIR=/t/h"}));
    test::ScopedEnv mark("YH_PROCESS_TEST", "有");
    const auto current = current_environment();
    EXPECT_NE(std::find(current.begin(), current.end(), "YH_PROCESS_TEST=有"), current.end());
}

TEST(Environment, ChildrenGetNoApiKeys) {
    // A name counts as secret when it is API_KEY or ends in _API_KEY, in upper or lower case.
    // RAPI_KEY lacks the underscore, and API_KEYS and MY_API_KEYRING go on after the word, so
    // these three pass to children.
    const std::pair<const char*, bool> names[] = {
        {"AI_API_KEY", true},      {"DEEPSEEK_API_KEY", true}, {"ZHIPU_API_KEY", true}, {"CCSWITCH_API_KEY", true},
        {"openai_api_key", true},  {"API_KEY", true},          {"AI_BASE_URL", false},  {"AI_MODEL", false},
        {"MY_API_KEYRING", false}, {"RAPI_KEY", false},        {"PATH", false},         {"API_KEYS", false},
    };
    for (const auto& [name, secret] : names) EXPECT_EQ(is_secret_variable(name), secret) << name;

    test::ScopedEnv key("DEEPSEEK_API_KEY", "sk-not-for-children");
    test::ScopedEnv kept("YH_PROCESS_TEST", "留");
    const auto env = child_environment();
    EXPECT_NE(std::find(env.begin(), env.end(), "YH_PROCESS_TEST=留"), env.end());
    // Searches for the value rather than the name, so the key would be noticed under a different
    // variable name too.
    for (const std::string& entry : env) EXPECT_EQ(entry.find("sk-not-for-children"), std::string::npos) << entry;
}

}  // namespace
}  // namespace yh::platform
