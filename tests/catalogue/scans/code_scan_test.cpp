/*
 * Checks that the code lookup held in memory gives the same bill search results as the SQL
 * statement it stands in for. The fixture class builds one catalogue for its whole suite and
 * points the search at it through an environment variable. One test runs each search with the scan
 * on and off and compares the JSON, another inspects the candidate rows underneath, and the last
 * covers views and changed files. The on/off switch, the kept copy and the build counter are
 * process-wide, so each test that touches the switch turns it back on.
 */
#include "catalogue/scans/code_scan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/search.h"
#include "catalogue/store.h"
#include "core/json.h"
#include "fixtures/fixture_catalog.h"
#include "support/support.h"

namespace yh::catalogue {
namespace {

namespace fs = std::filesystem;
using core::Json;
using OptText = std::optional<std::string>;

// The fixture with bill chunks that probe the candidate rule: a dashed
// suffix, another letter case of the type, a trailing blank, a NULL and a
// blob code, another discipline and edition, and two chunk ids that differ
// only in letter case (a tie under a case-folding collation).
fs::path build_awkward_catalog(const fs::path& path) {
    // The fixture's own chunks come first, so a lookup meets ordinary bills such as bill:2024:116
    // next to the awkward ones added here.
    test::build_fixture_catalog(path);
    Connection db = open_for_writing(path);
    db.exec(
        "INSERT INTO chunks (chunk_id, chunk_type, edition, discipline, code, title, text) VALUES "
        "('bill:2024:9001', 'bill_item', '2024', 'building', '010902001-001', '屋面卷材防水 附加层', '附加层'),"
        "('bill:2024:9002', 'BILL_ITEM', '2024', 'building', '010902001', '屋面卷材防水 大写类型', ''),"
        "('bill:2024:9003', 'bill_item', '2024', 'building', '010902001 ', '屋面卷材防水 尾随空格', ''),"
        "('bill:2024:9004', 'bill_item', '2024', 'building', NULL, '屋面卷材防水 无编码', ''),"
        "('bill:2024:9005', 'bill_item', '2024', 'building', CAST('010902001' AS BLOB), '屋面卷材防水 二进制', ''),"
        "('bill:2024:9006', 'bill_item', '2024', 'installation', '010902001-002', '屋面卷材防水 安装', ''),"
        "('bill:2013:9007', 'bill_item', '2013', 'building', '010902001-003', '屋面卷材防水 旧版', ''),"
        "('bill:2024:9010', 'bill_item', '2024', 'building', '010101001-777', '平整场地 小写', ''),"
        "('BILL:2024:9010', 'bill_item', '2024', 'building', '010101001-777', '平整场地 大写', '')");
    return path;
}

// Timings differ from run to run, so they have to go before two results can be compared as text.
Json without_timing(Json result) {
    result.erase("timing");
    return result;
}

// The switch is set before the search and put back to on afterwards, which is the state the other
// tests start from.
Json searched(const std::string& code, const OptText& discipline, bool scan) {
    detail::use_code_scan_for_testing(scan);
    Json result = without_timing(search_catalog(code, "2025", std::string("2024"), discipline, 8));
    detail::use_code_scan_for_testing(true);
    return result;
}

class CodeScanTest : public ::testing::Test {
  protected:
    // Runs once, before the first fixture object exists. The directory has to be made before the
    // catalogue that is built inside it.
    static void SetUpTestSuite() {
        dir_ = new test::TempDir();
        catalog_ = new fs::path(build_awkward_catalog(*dir_ / "awkward.sqlite"));
    }
    static void TearDownTestSuite() {
        delete catalog_;
        delete dir_;
    }
    static test::TempDir* dir_;
    static fs::path* catalog_;
    // Initialised anew for each test, after SetUpTestSuite has filled catalog_. The null check
    // keeps the initialiser from dereferencing a catalogue that was not built.
    test::ScopedEnv db_{"HENGLAN_QUOTA_DB", catalog_ ? OptText(catalog_->string()) : std::nullopt};
};

test::TempDir* CodeScanTest::dir_ = nullptr;
fs::path* CodeScanTest::catalog_ = nullptr;

// Six codes by three discipline choices give 18 pairs of searches. They include the code whose two
// chunk ids differ in letter case and one that no text code in the added rows has.
TEST_F(CodeScanTest, CodeLookupGivesTheStatementsResult) {
    for (const char* code : {"010902001", "010101001", "010101001-777", "010501001", "030411004", "999999999"}) {
        for (const OptText& discipline : {OptText("building"), OptText("installation"), OptText()}) {
            SCOPED_TRACE(std::string(code) + " " + discipline.value_or("-"));
            EXPECT_EQ(searched(code, discipline, true).dump(), searched(code, discipline, false).dump());
        }
    }
    // The suffixed bill is found with its own, and the others stay out.
    const Json roof = searched("010902001", std::string("building"), true);
    // The lookup has five candidates for this code and discipline, but the other type case, the
    // trailing blank and the blob code fail the final check, which leaves two. The vector
    // comparison also fixes their order.
    std::vector<std::string> ids;
    for (const Json& bill : core::get_list(roof, "bills")) ids.push_back(core::get_text(bill, "record_id"));
    EXPECT_EQ(ids, (std::vector<std::string>{"bill:2024:116", "bill:2024:9001"}));
}

TEST_F(CodeScanTest, CandidatesAreASupersetOrAbsent) {
    const Connection db = open_readonly(*catalog_);
    // Passes the bare code and the code with a dash, so for 010902001 both the exact code and
    // 010902001-001 qualify.
    const auto rows = [&](const std::string& code, const OptText& discipline) {
        return detail::bill_code_rows(db, code, code + "-", "2024", discipline);
    };
    // Blob code, other letter case and trailing blank are candidates; NULL,
    // other disciplines and editions are not.
    const auto roof = rows("010902001", std::string("building"));
    ASSERT_TRUE(roof.has_value());
    // The five are the fixture's bill:2024:116 and the added 9001, 9002, 9003 and 9005.
    EXPECT_EQ(roof->size(), 5u);
    EXPECT_TRUE(std::is_sorted(roof->begin(), roof->end()));
    const auto everywhere = rows("010902001", std::nullopt);
    ASSERT_TRUE(everywhere.has_value());
    // Without a discipline the installation bill 9006 joins them. The 2013 bill 9007 stays out by
    // edition.
    EXPECT_EQ(everywhere->size(), 6u);
    // The blob code is a candidate of every code; nothing else is.
    EXPECT_EQ(rows("999999999", std::nullopt)->size(), 1u);
    // An empty list means "no candidates" and is not the same as an absent one, which leaves the
    // answer to the statement. This comparison fails if the optional is absent.
    EXPECT_EQ(rows("999999999", std::string("installation")), std::vector<std::int64_t>{});
    // Chunk ids equal but for letter case: the statement decides alone.
    EXPECT_FALSE(rows("010101001-777", std::nullopt).has_value());
    detail::use_code_scan_for_testing(false);
    EXPECT_FALSE(rows("010902001", std::nullopt).has_value());
    detail::use_code_scan_for_testing(true);
}

TEST(CodeScan, ViewsAndReplacedFilesAreHandled) {
    test::TempDir dir;
    const fs::path path = dir / "view.sqlite";
    {
        // The inner block closes the writing connection before the catalogue is opened for
        // reading.
        Connection db = open_for_writing(path);
        db.exec(
            "CREATE TABLE raw (chunk_id TEXT, chunk_type TEXT, edition TEXT, discipline TEXT, code TEXT);"
            "CREATE VIEW chunks AS SELECT * FROM raw;"
            "INSERT INTO raw VALUES ('bill:2024:1', 'bill_item', '2024', 'building', '010101001');");
    }
    {
        const Connection db = open_readonly(path);
        EXPECT_FALSE(detail::bill_code_rows(db, "010101001", "010101001-", "2024", std::nullopt).has_value());
    }
    // A table read once, then changed: the copy is read again.
    const fs::path table = dir / "table.sqlite";
    {
        Connection db = open_for_writing(table);
        db.exec(
            "CREATE TABLE chunks (chunk_id TEXT PRIMARY KEY, chunk_type TEXT, edition TEXT, discipline TEXT, code "
            "TEXT);"
            "INSERT INTO chunks VALUES ('bill:2024:1', 'bill_item', '2024', 'building', '010101001');");
    }
    // Clearing the copy and then noting the counter makes the checks below independent of what
    // earlier tests have read.
    detail::clear_code_scan_cache_for_testing();
    const int before = detail::code_scan_builds_for_testing();
    {
        const Connection db = open_readonly(table);
        EXPECT_EQ(detail::bill_code_rows(db, "010101001", "010101001-", "2024", std::nullopt)->size(), 1u);
        // The second lookup must be served from the copy made by the first, so the counter goes up
        // by one for both.
        EXPECT_EQ(detail::bill_code_rows(db, "010101001", "010101001-", "2024", std::nullopt)->size(), 1u);
    }
    EXPECT_EQ(detail::code_scan_builds_for_testing(), before + 1);
    {
        Connection db = open_for_writing(table);
        db.exec("INSERT INTO chunks VALUES ('bill:2024:2', 'bill_item', '2024', 'building', '010101001-001')");
    }
    // Moves the file time on by five seconds, so that the change shows even where both writes fall
    // within one tick of the file clock.
    fs::last_write_time(table, fs::last_write_time(table) + std::chrono::seconds(5));
    const Connection db = open_readonly(table);
    // Two rows now qualify: the exact code and the dashed 010101001-001. They can only be seen if
    // the copy was read again, which the counter confirms.
    EXPECT_EQ(detail::bill_code_rows(db, "010101001", "010101001-", "2024", std::nullopt)->size(), 2u);
    EXPECT_EQ(detail::code_scan_builds_for_testing(), before + 2);
}

}  // namespace
}  // namespace yh::catalogue
