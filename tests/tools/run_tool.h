#pragma once
// Runs a command-line tool that sits beside the test program.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "foundation/paths.h"
#include "support/support.h"

extern char** environ;

namespace yh::test {

// The tool's exit code (-1 when it could not start or did not exit) and its
// standard output; its error output is discarded.
inline std::pair<int, std::string> run_tool(const std::string& name, const std::vector<std::string>& args) {
    const std::filesystem::path tool = foundation::program_dir() / name;
    TempDir tmp;
    const std::string out_file = (tmp / "stdout.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argv_s = {tool.string()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return {-1, ""};
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(out_file)};
}

}  // namespace yh::test
