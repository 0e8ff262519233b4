/*
 * Checks that build_demo_catalog writes a SQLite catalogue with the expected rows, texts and
 * full-text index. The first test opens the built file directly and read-only, the second builds
 * over an existing file and goes through connect_database, and the last looks only at the default
 * path. The files are written to temporary folders.
 */
#include "catalogue/demo_catalog.h"

#include <gtest/gtest.h>

#include "catalogue/store.h"
#include "support/support.h"

namespace yh::catalogue {
namespace {

namespace fs = std::filesystem;

long long count(const Connection& c, const std::string& sql) { return core::to_int(*c.scalar(sql)); }

TEST(DemoCatalog, BuildsTheDocumentedContent) {
    test::TempDir tmp;
    const fs::path out = tmp / "demo" / "demo_catalog.sqlite";
    // A file already under the temporary name stands for a build that was cut short; the next
    // build must succeed all the same and leave no such file behind.
    test::write_text(fs::path(out.string() + ".tmp"), "leftover");
    EXPECT_EQ(build_demo_catalog(out), out);
    EXPECT_FALSE(fs::exists(out.string() + ".tmp"));

    Connection c = open_readonly(out);
    EXPECT_EQ(count(c, "PRAGMA user_version"), 3);
    EXPECT_EQ(count(c, "PRAGMA application_id"), 1447777346);
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM bill_items"), 8);
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM quota_items"), 8);
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM bill_quota_links"), 8);
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM chunks"), 20);
    // The same number as in chunks, so the index has a row for as many chunks as the table holds.
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM chunks_fts"), 20);
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM consumptions"), 4);
    EXPECT_EQ(core::as_text(*c.scalar("SELECT code FROM bill_items WHERE item_id = 9001 AND standard_edition = '2013'")),
              "901130001-000");
    EXPECT_EQ(core::as_text(*c.scalar("SELECT code FROM bill_items WHERE item_id = 9004 AND standard_edition = '2024'")),
              "904240001-000");
    EXPECT_EQ(core::as_text(*c.scalar("SELECT code FROM quota_items WHERE quota_kind_id = 20254")), "4-25-1");
    // The inner query fixes the row order before group_concat joins the ids, so the text shows the
    // order of insertion.
    EXPECT_EQ(core::as_text(*c.scalar("SELECT group_concat(link_id) FROM (SELECT link_id FROM bill_quota_links ORDER BY rowid)")), "1,2,3,4,5,6,7,8");
    EXPECT_EQ(core::as_text(*c.scalar("SELECT metadata_json FROM chunks WHERE chunk_id = 'guide:2025:1'")),
              R"({"rule": {"Name": "演示使用说明", "Tips": "演示说明：所有记录均为虚构数据，不可用于真实工程。"}})");
    EXPECT_EQ(core::as_text(*c.scalar("SELECT text FROM chunks WHERE chunk_id = 'quota:20161:1'")),
              "定额编号：1-16-1\n定额名称：演示基础构件浇筑\n单位：10m3\n工作内容：2016 合成演示记录，不对应任何真实定额条文或价格");
    // A bill's features name its discipline as the user reads it, never by its code.
    EXPECT_EQ(core::as_text(*c.scalar("SELECT text FROM chunks WHERE chunk_id = 'bill:2024:9001'")),
              "清单标准：合成演示 2024\n项目编码：901240001-000\n项目名称：演示基础构件\n单位：m3\n"
              "项目特征：建筑专业的虚构演示条件\n"
              "工程量计算规则：仅用于演示软件流程\n工作内容：合成检索、关联、复核与导出示例");
    // The first chunks are in build order: two bills, two quotas, one guide.
    Statement order = c.prepare("SELECT chunk_id FROM chunks_fts LIMIT 5");
    // The query has no ORDER BY and relies on the index being scanned by rowid.
    std::vector<std::string> ids;
    while (order.step()) ids.push_back(order.text(0));
    EXPECT_EQ(ids, (std::vector<std::string>{"bill:2013:9001", "bill:2024:9001", "quota:20161:1", "quota:20251:1",
                                             "guide:2025:1"}));
    // Trigram full-text search finds the building records.
    Statement fts = c.prepare(
        "SELECT c.chunk_id FROM chunks_fts JOIN chunks c ON c.chunk_id = chunks_fts.chunk_id "
        "WHERE chunks_fts MATCH ? ORDER BY bm25(chunks_fts)");
    // The inner double quotes make the text one phrase for MATCH. It has six characters; the
    // trigram index cannot match fewer than three.
    fts.bind(1, "\"演示基础构件\"");
    int hits = 0;
    while (fts.step()) ++hits;
    // The phrase is the bill's whole name and the start of the quota name 演示基础构件浇筑, so both kinds
    // of record are hit.
    EXPECT_EQ(hits, 4);
}

TEST(DemoCatalog, RebuildReplacesWholeAndStoreOpensIt) {
    test::TempDir tmp;
    const fs::path out = tmp / "demo.sqlite";
    test::write_text(out, "old content that is not a database");
    build_demo_catalog(out);
    // The second build runs over a valid catalogue; the count of 20 below shows that it replaces
    // the rows and does not add to them.
    build_demo_catalog(out);
    // Set before connect_database, which takes the path of the catalogue from this variable.
    test::ScopedEnv env("HENGLAN_QUOTA_DB", out.string());
    reset_schema_signature_for_testing();
    Connection c = connect_database();
    EXPECT_EQ(core::to_int(*c.scalar("SELECT COUNT(*) FROM chunks")), 20);
}

TEST(DemoCatalog, DefaultPathIsInThePerUserFolder) {
    test::ScopedAppData appdata;
    // Only the path is worked out, below the base folder that ScopedAppData supplies; nothing is
    // built.
    EXPECT_EQ(default_demo_path(), appdata.base() / "Yanheng" / "demo" / "demo_catalog.sqlite");
}

}  // namespace
}  // namespace yh::catalogue
