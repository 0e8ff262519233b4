/*
 * Starts programs by fork and exec, tells the caller whether the exec itself worked, and later
 * watches or signals them by process id. Both kinds of start prepare their arguments before the
 * fork, then learn the outcome from a close-on-exec pipe: an errno sent back means failure, and a
 * pipe that closes without one, once an id is known, means success. A detached start forks twice
 * and gets the id over the same pipe. The functions at the end build the environment lists a start
 * takes.
 */
#include "platform/processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/posix_file.h"

extern char** environ;

namespace yh::platform {

namespace {

// Messages from the forked side to the starting side of a start pipe.
enum : int { MSG_PID = 1, MSG_ERRNO = 2 };
struct Message {
    int kind;
    int value;
};

// Everything the forked side needs, prepared before the fork: after it only
// async-signal-safe calls are allowed.
struct Prepared {
    std::string program;
    std::vector<std::string> argv_store;
    std::vector<std::string> env_store;
    std::string working_dir;
    std::vector<char*> argv;
    std::vector<char*> envp;
    int max_fd = 1024;

    explicit Prepared(const ProcessSpec& spec)
        : program(spec.program.string()), env_store(spec.environment), working_dir(spec.working_dir.string()) {
        argv_store.push_back(program);
        for (const auto& a : spec.arguments) argv_store.push_back(a);
        // Pointers are taken only once the store is full, since a growing vector moves its strings
        // and would leave them dangling. Copying the struct would leave them aimed at the
        // original.
        for (auto& a : argv_store) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env_store) envp.push_back(e.data());
        envp.push_back(nullptr);
        // Bound for the fallback close loop: a soft limit of 1024 is used as it stands, while a
        // failed query or an unlimited or larger limit gives 65536.
        rlimit rl{};
        if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < 65536)
            max_fd = static_cast<int>(rl.rlim_cur);
        else
            max_fd = 65536;
    }
};

void send(int fd, int kind, int value) {
    const Message m{kind, value};
    ssize_t n;
    do {
        n = ::write(fd, &m, sizeof m);
    } while (n < 0 && errno == EINTR);
}

// The forked side: a session of its own, the null device on 0-2, the report
// pipe on 3 (closed by a successful exec), nothing else open; then exec.
[[noreturn]] void exec_prepared(const Prepared& p, int report_fd) {
    // dup3 refuses equal descriptors, and an end already on 3 has close-on-exec from the pipe's
    // creation.
    if (report_fd != 3) {
        if (::dup3(report_fd, 3, O_CLOEXEC) < 0) {
            send(report_fd, MSG_ERRNO, errno);
            ::_exit(127);
        }
        report_fd = 3;
    }
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd < 0) {
        send(report_fd, MSG_ERRNO, errno);
        ::_exit(127);
    }
    for (int target = 0; target <= 2; ++target) ::dup2(null_fd, target);
    // The loop serves kernels that lack close_range.
    if (::close_range(4, ~0U, 0) != 0)
        for (int fd = 4; fd < p.max_fd; ++fd) ::close(fd);
    // Blocked and ignored signals outlive an exec, so the new program would otherwise inherit the
    // caller's mask and SIGPIPE setting.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    // Changing folder first means a relative program path is looked up from the working folder.
    if (!p.working_dir.empty() && ::chdir(p.working_dir.c_str()) != 0) {
        send(report_fd, MSG_ERRNO, errno);
        ::_exit(127);
    }
    ::execve(p.program.c_str(), p.argv.data(), p.envp.data());
    send(report_fd, MSG_ERRNO, errno);
    ::_exit(127);
}

// Reads the pipe until every writer has closed it.
void read_reports(int fd, int& pid, int& err) {
    Message m{};
    for (;;) {
        const ssize_t n = ::read(fd, &m, sizeof m);
        if (n < 0 && errno == EINTR) continue;
        // End of file gives 0 and ends the loop. A detached start may deliver the id and an errno
        // in either order, so both are kept.
        if (n != static_cast<ssize_t>(sizeof m)) return;
        if (m.kind == MSG_PID) pid = m.value;
        if (m.kind == MSG_ERRNO) err = m.value;
    }
}

// A pipe whose ends are above the standard descriptors, closed on exec.
void open_report_pipe(int fds[2], const std::filesystem::path& program) {
    if (::pipe2(fds, O_CLOEXEC) != 0) core::throw_os_error(errno, program);
    // exec_prepared puts the null device on 0-2, which would overwrite a pipe end placed there
    // when the caller runs with those closed.
    for (int i = 0; i < 2; ++i) {
        if (fds[i] > 2) continue;
        const int moved = ::fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
        ::close(fds[i]);
        fds[i] = moved;
    }
    if (fds[0] < 0 || fds[1] < 0) {
        const int err = errno;
        if (fds[0] >= 0) ::close(fds[0]);
        if (fds[1] >= 0) ::close(fds[1]);
        core::throw_os_error(err, program);
    }
}

int start(const ProcessSpec& spec, bool detached) {
    const Prepared prepared(spec);
    int fds[2];
    open_report_pipe(fds, spec.program);
    const pid_t first = ::fork();
    if (first < 0) {
        const int err = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        core::throw_os_error(err, spec.program);
    }
    if (first == 0) {
        ::close(fds[0]);
        ::setsid();
        if (!detached) exec_prepared(prepared, fds[1]);
        // The intermediate: starts the real process and exits, so that
        // process is handed to init and never becomes our zombie.
        const pid_t second = ::fork();
        if (second < 0) {
            send(fds[1], MSG_ERRNO, errno);
            ::_exit(127);
        }
        if (second == 0) exec_prepared(prepared, fds[1]);
        send(fds[1], MSG_PID, static_cast<int>(second));
        ::_exit(0);
    }
    ::close(fds[1]);
    int pid = detached ? 0 : static_cast<int>(first);
    int err = 0;
    // Our copy of the write end had to be closed first, or this read would never see the end of
    // the pipe.
    read_reports(fds[0], pid, err);
    ::close(fds[0]);
    // The intermediate exits at once and a failed child is already leaving, so this wait is short
    // and clears the zombie. A running child is left for is_running to reap.
    if (detached || err != 0) {
        int status = 0;
        while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // No errno and no id: the intermediate ended before reporting one.
    if (err == 0 && pid <= 0) err = ECHILD;
    if (err != 0) core::throw_os_error(err, spec.program);
    return pid;
}

class SystemProcesses final : public Processes {
  public:
    int start_detached(const ProcessSpec& spec) override { return start(spec, true); }
    int start_child(const ProcessSpec& spec) override { return start(spec, false); }

    bool is_running(int pid) override {
        if (pid <= 0) return false;
        int status = 0;
        // Gives the id for our ended child, 0 for one still running and -1 for a process that is
        // not our child, which leaves the null signal to decide.
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return false;
        if (r == 0) return true;
        if (::kill(pid, 0) == 0) return true;
        return errno == EPERM;
    }

    void terminate(int pid) override {
        // An id of 0 or below would make kill signal whole process groups.
        if (pid > 0) ::kill(pid, SIGTERM);
    }
    void kill(int pid) override {
        if (pid > 0) ::kill(pid, SIGKILL);
    }
};

}  // namespace

std::vector<std::string> current_environment() {
    std::vector<std::string> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
    return out;
}

bool is_secret_variable(std::string_view name) {
    constexpr std::string_view suffix = "API_KEY";
    if (name.size() < suffix.size()) return false;
    const std::size_t start = name.size() - suffix.size();
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        const char c = name[start + i];
        if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != suffix[i]) return false;
    }
    // `AI_API_KEY` has start at 3 with '_' before it and matches; `MYAPI_KEY` has 'Y' there and
    // does not.
    return start == 0 || name[start - 1] == '_';
}

std::vector<std::string> child_environment() {
    std::vector<std::string> out = current_environment();
    std::erase_if(out, [](const std::string& entry) {
        return is_secret_variable(std::string_view(entry).substr(0, entry.find('=')));
    });
    return out;
}

std::vector<std::string> environment_with(std::vector<std::string> environment, std::string_view name,
                                          std::string_view value) {
    // With the '=' in the prefix, setting PATH leaves PATHEXT alone.
    const std::string prefix = std::string(name) + "=";
    std::erase_if(environment, [&](const std::string& e) { return e.compare(0, prefix.size(), prefix) == 0; });
    environment.push_back(prefix + std::string(value));
    return environment;
}

Processes& system_processes() {
    static SystemProcesses processes;
    return processes;
}

}  // namespace yh::platform
