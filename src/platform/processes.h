#pragma once
// Starting and stopping the processes of a self-update: the program starts
// its helper copy detached, and the helper starts the new (or the old) build,
// watches it and stops it when its start check fails.
//
// Every start gives the new process a session of its own, no descriptor of
// ours (standard input, output and error read and write the null device), an
// environment given whole and a working folder. A detached process is not our
// child (an intermediate process starts it and exits at once), so it never
// lingers as a zombie of ours; a child is ours to watch and to reap.
//
// The interface is a seam: the update code takes a `Processes&`, tests pass
// the system's one or a recording wrapper around it.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace yh::platform {

struct ProcessSpec {
    std::filesystem::path program;         // run as the first argument
    std::vector<std::string> arguments;    // after the program
    std::vector<std::string> environment;  // the whole environment, "NAME=value" entries
    std::filesystem::path working_dir;     // empty: ours
};

// This process's environment as "NAME=value" entries.
std::vector<std::string> current_environment();
// Whether a variable holds a secret that no child of ours needs: an API key
// of a chat provider (`AI_API_KEY`, `DEEPSEEK_API_KEY`, ... : any name that
// is "API_KEY" or ends in "_API_KEY", letter case ignored).
bool is_secret_variable(std::string_view name);
// The environment a process started by us gets: ours without the secret
// variables.
std::vector<std::string> child_environment();
// The entries with `name` set to `value` (replacing an earlier entry).
std::vector<std::string> environment_with(std::vector<std::string> environment, std::string_view name,
                                          std::string_view value);

class Processes {
  public:
    virtual ~Processes() = default;
    // Both start functions return the process id and throw core::OsError
    // ("[Errno 2] No such file or directory: '<program>'") when the program
    // cannot be started.
    virtual int start_detached(const ProcessSpec& spec) = 0;
    virtual int start_child(const ProcessSpec& spec) = 0;
    // Whether the process still runs. For our own child a non-blocking wait
    // comes first, so a child that has ended counts as ended (and is reaped);
    // any other process runs while a null signal reaches it or is refused
    // for lack of permission. Ids of 0 or below never run.
    virtual bool is_running(int pid) = 0;
    virtual void terminate(int pid) = 0;  // SIGTERM
    virtual void kill(int pid) = 0;       // SIGKILL
};

// The operating system's processes.
Processes& system_processes();

}  // namespace yh::platform
