/*
 * Runs the demo catalogue tool as a separate process, then opens the database it wrote to confirm
 * the content.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "catalogue/store.h"
#include "foundation/paths.h"
#include "support/support.h"
#include "tools/run_tool.h"

namespace yh {
namespace {

namespace fs = std::filesystem;

TEST(BuildDemoCatalogTool, WritesTheCatalogueAndPrintsItsPath) {
    test::TempDir tmp;
    // The folder "x" does not exist yet, so the tool has to create it.
    const fs::path out = tmp / "x" / "demo.sqlite";
    const auto [code, output] = test::run_tool("build_demo_catalog", {"--output", out.string()});
    EXPECT_EQ(code, 0);
    // Output is compared whole: the path and a newline, nothing else.
    EXPECT_EQ(output, out.string() + "\n");
    catalogue::Connection c = catalogue::open_readonly(out);
    EXPECT_EQ(core::to_int(*c.scalar("SELECT COUNT(*) FROM bill_quota_links")), 8);

    const auto [help_code, help] = test::run_tool("build_demo_catalog", {"--help"});
    EXPECT_EQ(help_code, 0);
    EXPECT_NE(help.find("生成无版权 schema v3 演示资料库"), std::string::npos);
}

}  // namespace
}  // namespace yh
