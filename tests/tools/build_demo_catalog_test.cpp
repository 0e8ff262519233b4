#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "catalogue/store.h"
#include "foundation/paths.h"
#include "support/support.h"

extern char** environ;

namespace yh {
namespace {

namespace fs = std::filesystem;

// Runs the command-line tool that sits beside this test program and returns
// its exit code and standard output.
std::pair<int, std::string> run_tool(const std::vector<std::string>& args) {
    const fs::path tool = foundation::program_dir() / "build_demo_catalog";
    test::TempDir tmp;
    const std::string out_file = (tmp / "stdout.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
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
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test::read_text(out_file)};
}

TEST(BuildDemoCatalogTool, WritesTheCatalogueAndPrintsItsPath) {
    test::TempDir tmp;
    const fs::path out = tmp / "x" / "demo.sqlite";
    const auto [code, output] = run_tool({"--output", out.string()});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(output, out.string() + "\n");
    catalogue::Connection c = catalogue::open_readonly(out);
    EXPECT_EQ(core::to_int(*c.scalar("SELECT COUNT(*) FROM bill_quota_links")), 8);

    const auto [help_code, help] = run_tool({"--help"});
    EXPECT_EQ(help_code, 0);
    EXPECT_NE(help.find("生成无版权 schema v3 演示资料库"), std::string::npos);
}

}  // namespace
}  // namespace yh
