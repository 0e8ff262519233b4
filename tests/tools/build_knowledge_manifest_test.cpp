/*
 * Runs the manifest tool as a separate process against a small catalogue made for the test. The
 * first test follows the normal path: build a manifest and a review sheet, then validate that
 * manifest with a second run. The other goes through the failures and tells them apart by exit
 * code, 1 for bad or absent input and 2 for a wrong option.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/store.h"
#include "core/json.h"
#include "core/text.h"
#include "foundation/paths.h"
#include "support/support.h"
#include "tools/run_tool.h"

namespace yh {
namespace {

namespace fs = std::filesystem;

// One bill with two links that have no PDF evidence yet.
void write_catalog(const fs::path& path) {
    // Both quota items share kind 5, so only the code tells them apart. The chunks table stays
    // empty, and the second link carries raw_json that does not parse, which must not stop the
    // build.
    catalogue::Connection db = catalogue::open_for_writing(path);
    db.exec(R"SQL(
        CREATE TABLE quota_items (quota_kind_id INTEGER, ordinal INTEGER, edition TEXT, discipline TEXT, code TEXT,
            name TEXT, unit TEXT, pdf_page INTEGER, source_path TEXT);
        CREATE TABLE bill_items (item_id INTEGER, standard_edition TEXT, discipline TEXT, code TEXT, name TEXT, unit TEXT);
        CREATE TABLE chunks (chunk_id TEXT, chunk_type TEXT, edition TEXT, discipline TEXT, code TEXT, title TEXT,
            source_path TEXT, pdf_page INTEGER, text TEXT, metadata_json TEXT);
        CREATE TABLE bill_quota_links (link_edition TEXT, link_id INTEGER, bill_item_id INTEGER, quota_kind_id INTEGER,
            quota_code TEXT, quota_title TEXT, unit TEXT, factor REAL, condition_text TEXT, raw_json TEXT);
        INSERT INTO bill_items VALUES (1, '2024', 'building', '010101003', '挖沟槽土方', 'm3');
        INSERT INTO quota_items VALUES (5, 1, '2025', 'building', '1-1-9', '人工挖沟槽 深度2m以内', '10m3', 15, 'q.pdf');
        INSERT INTO quota_items VALUES (5, 2, '2025', 'building', '1-2-11', '余土外运 每增运1km', '10m3', 16, 'q.pdf');
        INSERT INTO bill_quota_links VALUES ('2024', 1, 1, 5, '1-1-9', '', '', 0.1, '三类土', '{}');
        INSERT INTO bill_quota_links VALUES ('2024', 2, 1, 5, '1-2-11', '', '', 0.1, '', 'not json');
    )SQL");
}

TEST(BuildKnowledgeManifestTool, BuildsTheManifestAndTheReviewSheet) {
    test::TempDir tmp;
    write_catalog(tmp / "catalog.sqlite");
    const fs::path manifest = tmp / "out" / "bill-quota-knowledge.json";
    const fs::path csv = tmp / "out" / "review.csv";
    // Options are passed in both forms, with the value as the next argument and joined by an
    // equals sign.
    const auto [code, output] =
        test::run_tool("build_knowledge_manifest", {"--catalog", (tmp / "catalog.sqlite").string(), "--output",
                                                    manifest.string(), "--review-csv=" + csv.string()});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(output, "候选关系 2 条，已核验 0 条\n" + manifest.string() + "\n");
    const core::Json written = core::parse_json(test::read_text(manifest));
    // Neither of the two candidates is verified, so the relations list stays empty. They appear in
    // the review sheet instead.
    EXPECT_EQ(written, core::Json::parse(R"({"schema_version": 4, "production_policy":
        "OUR_PDF_EVIDENCE + VERIFIED only", "relations": []})"));
    const std::string sheet = test::read_text(csv);
    // The byte order mark is a separate literal because the b of bill_code is a hex digit and
    // would be read as part of the \xBF escape.
    EXPECT_TRUE(core::starts_with(sheet,
                                  "\xEF\xBB\xBF"
                                  "bill_code,"));
    // Three line ends: the header and one row for each of the two links.
    EXPECT_EQ(core::count(sheet, "\r\n"), 3u);
    EXPECT_TRUE(core::contains(sheet, ",transport,"));

    // With --validate, the --output path names the manifest to read, and no catalogue is needed.
    const auto [valid_code, report] =
        test::run_tool("build_knowledge_manifest", {"--output", manifest.string(), "--validate"});
    EXPECT_EQ(valid_code, 0);
    EXPECT_TRUE(core::contains(report, "\"valid\": true"));
}

TEST(BuildKnowledgeManifestTool, ReportsFailuresWithAnExitCode) {
    test::TempDir tmp;
    test::write_text(tmp / "broken.json", "{\"relations\": 3}");
    // The reason is looked for on standard output, the only stream run_tool captures.
    const auto [code, report] =
        test::run_tool("build_knowledge_manifest", {"--output", (tmp / "broken.json").string(), "--validate"});
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(core::contains(report, "manifest rejected by knowledge loader: relations is not a list"));

    EXPECT_EQ(test::run_tool("build_knowledge_manifest",
                             {"--catalog", (tmp / "absent.sqlite").string(), "--output", (tmp / "m.json").string()})
                  .first,
              1);
    // A failed build must not leave a manifest behind that could pass for a result.
    EXPECT_FALSE(fs::exists(tmp / "m.json"));
    EXPECT_EQ(test::run_tool("build_knowledge_manifest", {"--bogus"}).first, 2);
    const auto [help_code, help] = test::run_tool("build_knowledge_manifest", {"--help"});
    EXPECT_EQ(help_code, 0);
    EXPECT_TRUE(core::contains(help, "usage: build_knowledge_manifest"));
}

}  // namespace
}  // namespace yh
