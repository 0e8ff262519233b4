/*
 * Checks that finding links and quotas through in-memory candidate rowids gives the same answers
 * as running the SQL statements as written. A shared helper loads links and runs whole searches
 * twice over one catalogue, first with the help switched off and then with it on, and compares the
 * results. The catalogues are the ordinary fixture, a copy whose links are stored in another
 * order, and a hand-made one with awkward types, letter cases and duplicates. Run counters read
 * before and after show which path was taken. The switches and the program directory are global,
 * so they have to be put back after use.
 */
#include "catalogue/scans/link_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/links.h"
#include "catalogue/scans/fts_scan.h"
#include "catalogue/scans/rowid_filter.h"
#include "catalogue/search.h"
#include "catalogue/store.h"
#include "core/json.h"
#include "fixtures/fixture_catalog.h"
#include "foundation/paths.h"
#include "support/support.h"

namespace yh::catalogue {
namespace {

namespace fs = std::filesystem;
using core::Json;
using OptText = std::optional<std::string>;

// Runs the full-text and link statements exactly as they are written, without
// the in-memory help, for its scope.
struct PlainStatements {
    // Both switches go off together because a whole search uses the full-text and the link
    // statements; with one left on, the plain answer would still be partly a helped one.
    PlainStatements() {
        detail::use_fulltext_scan_for_testing(false);
        detail::use_link_scan_for_testing(false);
    }
    // Sets both switches to true instead of restoring earlier values, so these scopes must not be
    // nested: the end of an inner one would turn the help on while the outer one is still running.
    ~PlainStatements() {
        detail::use_fulltext_scan_for_testing(true);
        detail::use_link_scan_for_testing(true);
    }
};

// The bill candidates of a catalogue, as the search hands them to the links.
std::vector<Json> bills_of(const Connection& db) {
    // There is no filter on edition or discipline, so load_links receives the bills of whatever
    // editions the catalogue holds and has to select by its own arguments. The chunk id is stored
    // below under both chunk_id and record_id.
    Statement st = db.prepare("SELECT chunk_id, code, title FROM chunks WHERE chunk_type = 'bill_item' ORDER BY chunk_id");
    std::vector<Json> bills;
    while (st.step()) {
        Json bill = Json::object();
        bill["chunk_id"] = st.text(0);
        bill["record_id"] = st.text(0);
        bill["code"] = st.text(1);
        bill["title"] = st.text(2);
        bills.push_back(std::move(bill));
    }
    return bills;
}

// Arguments of one load_links call. A null discipline means no discipline filter: it becomes
// nullopt and is shown as * in the trace, because a std::string must not be built from a null
// pointer.
struct LinkCase {
    const char* quota_edition;
    const char* standard_edition;
    const char* discipline;
    int limit;
};

// Every bill's links, and whole searches, agree with and without the help.
void expect_same_links(const fs::path& catalog, const std::vector<LinkCase>& cases,
                       const std::vector<std::pair<const char*, const char*>>& searches) {
    test::TempDir program;
    foundation::set_program_dir_for_testing(program.path());  // no knowledge manifest
    // search_catalog takes no connection and finds its catalogue through this variable. It has to
    // name the same file that is opened below for load_links, or the two halves of the check would
    // look at different data.
    test::ScopedEnv db_env("HENGLAN_QUOTA_DB", catalog.string());
    Connection db = open_readonly(catalog);
    const std::vector<Json> bills = bills_of(db);
    // With no bills the link comparisons could hold without a single link being read, so an empty
    // list stops the check here.
    ASSERT_FALSE(bills.empty());
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(std::string(c.quota_edition) + "/" + c.standard_edition + "/" + (c.discipline ? c.discipline : "*"));
        const OptText discipline = c.discipline ? OptText(c.discipline) : std::nullopt;
        std::vector<Json> plain;
        {
            // The guard has a block of its own so that the help is on again before the second
            // call. Extending its scope over that call would compare two plain runs and prove
            // nothing.
            PlainStatements plain_statements;
            plain = detail::load_links(db, bills, c.quota_edition, c.standard_edition, discipline, c.limit);
        }
        const auto helped = detail::load_links(db, bills, c.quota_edition, c.standard_edition, discipline, c.limit);
        EXPECT_EQ(helped, plain);
    }
    for (const auto& [query, discipline] : searches) {
        SCOPED_TRACE(query);
        const OptText scope = discipline ? OptText(discipline) : std::nullopt;
        Json plain;
        {
            PlainStatements plain_statements;
            plain = search_catalog(query, "2025", std::string("2024"), scope, 8);
        }
        Json helped = search_catalog(query, "2025", std::string("2024"), scope, 8);
        // Timings are measured anew by each search and may differ between two equal answers, so
        // they are dropped; everything else, including order, scores and references, has to be
        // equal.
        plain.erase("timing");
        helped.erase("timing");
        EXPECT_EQ(helped, plain);
    }
    // Lifts the override while the temporary directory still exists; that directory is removed
    // only when the locals are destroyed after this line.
    foundation::set_program_dir_for_testing(std::nullopt);
}

TEST(LinkScanTest, SameLinksAndSearchesOnTheFixture) {
    test::TempDir dir;
    const fs::path catalog = test::build_fixture_catalog(dir / "fixture.sqlite");
    // The counters go on counting across the tests of one process, so use of the help is shown by
    // growth from this reading and not by a fixed number.
    const int looked_up_before = detail::rowid_lookup_runs_for_testing();
    const int walks_before = link_walks_by_rowid_for_testing();
    expect_same_links(catalog,
                      {
                          {"2025", "2024", nullptr, 4},
                          {"2025", "2024", "building", 8},
                          {"2016", "2013", nullptr, 8},
                          {"2020", "2024", "building", 500},
                          {"2025", "2013", "municipal", 1},
                      },
                      {
                          {"屋面卷材防水 SBS 热熔", "building"},
                          {"C30混凝土垫层 100厚", "building"},
                          {"现浇混凝土矩形柱 C30", nullptr},
                          {"JDG20电气配管暗配", "installation"},
                          {"水泥稳定碎石基层 厚度20cm 水泥含量5%", "municipal"},
                          {"栽植乔木 胸径10cm 带土球", "landscape"},
                      });
    // The help was really used: the statements whose order a unique key
    // fixes ran by the rowids of their candidates, the search's walk of the
    // links by link id among them.
    EXPECT_GT(detail::rowid_lookup_runs_for_testing(), looked_up_before);
    EXPECT_GT(link_walks_by_rowid_for_testing(), walks_before);
}

// The links stored against their id order (the last link id first): the walk
// of an edition through the key meets them by id, and so must the rows read
// from the candidate links.
TEST(LinkScanTest, SameSearchesWhenLinksAreStoredOutOfIdOrder) {
    test::TempDir dir;
    const fs::path catalog = test::build_fixture_catalog(dir / "fixture.sqlite");
    {
        Connection db = open_for_writing(catalog);
        // The CREATE text is read before the rename because SQLite rewrites the stored text with
        // the new table name. Run afterwards, the saved text makes an empty table with the
        // original name, columns and constraints.
        const std::string create =
            core::as_text(*db.scalar("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'bill_quota_links'"));
        db.exec("ALTER TABLE bill_quota_links RENAME TO links_in_id_order");
        db.exec(create);
        // A rowid that is not taken from a column is handed out in insertion order, so within an
        // edition the rowids now rise while the link ids fall: ids 1, 2, 3 go in as 3, 2, 1.
        // Reading candidates by rowid alone would return them in reverse.
        db.exec("INSERT INTO bill_quota_links SELECT * FROM links_in_id_order ORDER BY link_edition, link_id DESC");
        db.exec("DROP TABLE links_in_id_order");
    }
    const int walks_before = link_walks_by_rowid_for_testing();
    expect_same_links(catalog, {{"2025", "2024", nullptr, 8}},
                      {
                          {"屋面卷材防水 SBS 热熔", "building"},
                          {"C30混凝土垫层 100厚", "building"},
                          {"现浇混凝土矩形柱 C30", nullptr},
                          {"JDG20电气配管暗配", "installation"},
                      });
    EXPECT_GT(link_walks_by_rowid_for_testing(), walks_before);
}

// ---- a catalogue of awkward link rows -------------------------------------------------

// No keys on the link and quota tables (repeated link ids, a quota row twice),
// codes compared without case (letters in another case and trailing blanks),
// bill items and kinds of other types, null and equal factors. With
// `links_as_view`, bill_quota_links is a view, which has no rowid.
fs::path build_awkward_links(const fs::path& out, bool links_as_view) {
    Connection db = open_for_writing(out);
    db.exec("PRAGMA user_version = 3");
    // Everything from here to the COMMIT is one transaction, which has to end before another
    // connection can see the tables and rows.
    db.exec("BEGIN");
    db.exec(R"SQL(
CREATE TABLE quota_items (quota_kind_id INTEGER NOT NULL, ordinal INTEGER NOT NULL, edition TEXT NOT NULL,
    discipline TEXT NOT NULL, code TEXT NOT NULL COLLATE NOCASE, name TEXT NOT NULL, unit TEXT, pdf_page INTEGER,
    source_path TEXT, resource_count INTEGER NOT NULL DEFAULT 0, alignment_status TEXT NOT NULL DEFAULT 'master_only');
CREATE TABLE bill_items (item_id INTEGER NOT NULL, standard_edition TEXT NOT NULL, discipline TEXT NOT NULL,
    code TEXT NOT NULL, name TEXT NOT NULL, unit TEXT);
CREATE TABLE chunks (chunk_id TEXT PRIMARY KEY, chunk_type TEXT NOT NULL, edition TEXT NOT NULL,
    discipline TEXT NOT NULL, code TEXT, title TEXT, source_path TEXT, pdf_page INTEGER, text TEXT,
    metadata_json TEXT NOT NULL DEFAULT '{}');
CREATE VIRTUAL TABLE chunks_fts USING fts5(chunk_id UNINDEXED, title, text, tokenize='trigram');
)SQL");
    // bill_item_id is declared without a type, so SQLite keeps each value as given: 2.0 stays real
    // and 'x' stays text. Declared INTEGER, it would turn 2.0 into the integer 2 and that awkward
    // row would be lost.
    db.exec(std::string("CREATE TABLE ") + (links_as_view ? "link_rows" : "bill_quota_links") +
            " (link_edition TEXT NOT NULL, link_id INTEGER NOT NULL, bill_item_id, quota_kind_id INTEGER NOT NULL, "
            "quota_code TEXT NOT NULL COLLATE NOCASE, quota_title TEXT NOT NULL, unit TEXT, factor REAL, "
            "condition_text TEXT, raw_json TEXT)");
    if (links_as_view) db.exec("CREATE VIEW bill_quota_links AS SELECT * FROM link_rows");

    Statement quota = db.prepare(
        "INSERT INTO quota_items (quota_kind_id, ordinal, edition, discipline, code, name, unit, pdf_page) "
        "VALUES (?, ?, ?, ?, ?, ?, '10m3', ?)");
    Statement chunk = db.prepare(
        "INSERT INTO chunks (chunk_id, chunk_type, edition, discipline, code, title, pdf_page, text) "
        "VALUES (?, ?, ?, 'building', ?, ?, ?, ?)");
    const char* names[] = {"混凝土垫层 C15", "混凝土垫层 C20", "现浇混凝土矩形柱", "砖基础", "钢筋制作安装"};
    // Sixty quotas of kind 7: each fourth one belongs to edition 2016 (15 rows), the other 45 to
    // 2025. The code is built from the number, so i = 5 gives a-5-5 and i = 8 gives a-1-8. The
    // chunk id joins kind and ordinal, as in quota:7:5.
    for (int i = 1; i <= 60; ++i) {
        const std::string edition = i % 4 == 0 ? "2016" : "2025";
        const std::string code = "a-" + std::to_string(i % 7) + "-" + std::to_string(i);
        const std::string name = names[i % 5];
        quota.reset().bind_all(7LL, static_cast<long long>(i), edition, "building", code, name, static_cast<long long>(i));
        quota.step();
        chunk.reset().bind_all("quota:7:" + std::to_string(i), "quota_item", edition, code, name,
                               static_cast<long long>(i), "项目名称：" + name + "\n工作内容：浇筑、振捣、养护");
        chunk.step();
    }
    // The same kind and ordinal twice, a code with a trailing blank, a kind
    // that is text and a code that is a blob.
    quota.reset().bind_all(7LL, 3LL, "2025", "building", "a-3-3", "混凝土垫层 C15 重复", 3LL).step();
    // NOCASE folds ASCII letters but does not ignore trailing blanks, so to the statement this
    // code differs from a-5-5. A lookup that trims blanks includes the row all the same.
    quota.reset().bind_all(7LL, 61LL, "2025", "building", "A-5-5 ", "混凝土垫层 补充", 61LL).step();
    // Text that does not look like a number stays text in an INTEGER column, and a blob stays a
    // blob in a TEXT column, so this row and the next hold types that the declarations do not
    // suggest.
    quota.reset().bind_all("seven", 62LL, "2025", "building", "a-5-5", "混凝土垫层 异类", 62LL).step();
    db.exec("INSERT INTO quota_items (quota_kind_id, ordinal, edition, discipline, code, name) "
            "VALUES (7, 63, '2025', 'building', X'612D352D35', '混凝土垫层 二进制')");

    Statement bill = db.prepare("INSERT INTO bill_items (item_id, standard_edition, discipline, code, name, unit) "
                                "VALUES (?, '2024', 'building', ?, ?, 'm3')");
    for (int b = 1; b <= 8; ++b) {
        const std::string code = "01050100" + std::to_string(b);
        bill.reset().bind_all(static_cast<long long>(b), code, std::string(names[b % 5]) + " 清单").step();
        chunk.reset().bind_all("bill:2024:" + std::to_string(b), "bill_item", "2024", code,
                               std::string(names[b % 5]) + " 清单", static_cast<long long>(b), "项目名称：" + std::string(names[b % 5]));
        chunk.step();
    }

    Statement link = db.prepare(std::string("INSERT INTO ") + (links_as_view ? "link_rows" : "bill_quota_links") +
                                " (link_edition, link_id, bill_item_id, quota_kind_id, quota_code, quota_title, "
                                "factor, condition_text) VALUES ('2024', ?, ?, 7, ?, ?, ?, '')");
    // Ids count down while rowids go up, and the fifth link of a bill (k = 4) takes 500 without
    // using up a number. Bill 1 gets 500, 499, 498, 497, 500, 496 and so on, so ids repeat within
    // a bill and between bills.
    long long link_id = 500;
    for (int b = 1; b <= 8; ++b) {
        for (int k = 0; k < 9; ++k) {
            // The + 1 keeps i within 1 to 60, where the loop above made a quota. Bill 1 starts
            // with i = 8, 13, 18; bill 8 wraps round at k = 1, where (56 + 5) % 60 + 1 = 2.
            const int i = (b * 7 + k * 5) % 60 + 1;
            // Upper-case letters: the codes match only without case.
            const std::string code = (k % 2 == 0 ? "A-" : "a-") + std::to_string(i % 7) + "-" + std::to_string(i);
            link.reset().bind(1, k == 4 ? 500LL : link_id--).bind(2, static_cast<long long>(b)).bind(3, code);
            link.bind(4, std::string(names[i % 5]));
            // Of the nine links of a bill, three have no factor (k = 0, 3, 6), three have 1.0 and
            // three have 0.5, so an order by factor meets nulls and ties that the link id has to
            // settle.
            if (k % 3 == 0) {
                link.bind_null(5);
            } else {
                link.bind(5, k % 3 == 1 ? 1.0 : 0.5);
            }
            link.step();
        }
    }
    // Bill items that are text, real or missing, a code with a trailing blank,
    // and two links of one bill that tie on the whole order (factor, link id).
    db.exec(std::string("INSERT INTO ") + (links_as_view ? "link_rows" : "bill_quota_links") +
            " (link_edition, link_id, bill_item_id, quota_kind_id, quota_code, quota_title, factor) VALUES "
            "('2024', 900, 'x', 7, 'a-1-1', '砖基础', 1), ('2024', 901, 2.0, 7, 'a-2-2', '混凝土垫层 C20', 1), "
            "('2024', 902, NULL, 7, 'a-3-3', '混凝土垫层 C15', 1), ('2024', 903, 3, 7, 'a-5-5 ', '混凝土垫层', NULL), "
            "('2024', 777, 5, 7, 'a-1-8', '混凝土垫层 甲', 0.5), ('2024', 777, 5, 7, 'a-2-9', '混凝土垫层 乙', 0.5)");
    // The full-text table keeps its own copy of the text and no trigger feeds it, so it is filled
    // after the last chunk is in. The four extra quota rows have no chunk.
    db.exec("INSERT INTO chunks_fts (chunk_id, title, text) SELECT chunk_id, title, text FROM chunks");
    db.exec("COMMIT");
    return out;
}

// The last case asks for 500, more than the 78 link rows that exist (72 from the loop and six
// written by hand), while the limit of 3 is below the nine links the loop gives each bill.
const std::vector<LinkCase> AWKWARD_LINKS = {
    {"2025", "2024", nullptr, 8},
    {"2025", "2024", "building", 3},
    {"2016", "2024", nullptr, 500},
};

const std::vector<std::pair<const char*, const char*>> AWKWARD_SEARCHES = {
    {"混凝土垫层 C15", "building"},
    {"现浇混凝土矩形柱", nullptr},
};

TEST(LinkScanTest, SameLinksOnAwkwardRows) {
    test::TempDir dir;
    const int looked_up_before = detail::rowid_lookup_runs_for_testing();
    const int walks_before = link_walks_by_rowid_for_testing();
    const int filtered_before = detail::rowid_filter_runs_for_testing();
    expect_same_links(build_awkward_links(dir / "awkward.sqlite", false), AWKWARD_LINKS, AWKWARD_SEARCHES);
    // Without keys equal rows may come in any order by rowid: never looked up
    // so, only filtered.
    EXPECT_EQ(detail::rowid_lookup_runs_for_testing(), looked_up_before);
    EXPECT_EQ(link_walks_by_rowid_for_testing(), walks_before);
    EXPECT_GT(detail::rowid_filter_runs_for_testing(), filtered_before);
}

TEST(LinkScanTest, ALinkViewRunsThePlainStatements) {
    test::TempDir dir;
    const fs::path catalog = build_awkward_links(dir / "view.sqlite", true);
    Connection db = open_readonly(catalog);
    // An empty optional says that no candidate list can be given, which differs from a list
    // without entries. quota_items is a table in this catalogue too, so the quota lookup below
    // still answers.
    EXPECT_FALSE(detail::link_rows_of_bills(db, {1, 2}));
    EXPECT_FALSE(detail::link_rows_of_quotas(db, {{7, "a-1-1"}}));
    EXPECT_TRUE(detail::quota_rows_of(db, {7}, {"a-1-1"}));
    expect_same_links(catalog, AWKWARD_LINKS, AWKWARD_SEARCHES);
}

// The candidates are a superset of the rows the statements keep: rows of any
// other type always, codes matched without case and trailing blanks.
TEST(LinkScanTest, CandidatesCoverEveryRowThatCanMatch) {
    test::TempDir dir;
    Connection db = open_readonly(build_awkward_links(dir / "awkward.sqlite", false));
    auto rowids = [&](const std::string& sql) {
        std::vector<std::int64_t> out;
        Statement st = db.prepare(sql);
        while (st.step()) out.push_back(st.integer(0));
        return out;
    };
    // Thirteen rows are expected: the nine loop links of bill 3, link 903, and the three whose
    // bill item is text, real or null. The null one counts because typeof returns the word 'null',
    // not a null.
    const auto by_bill = detail::link_rows_of_bills(db, {3});
    ASSERT_TRUE(by_bill);
    EXPECT_EQ(*by_bill, rowids("SELECT rowid FROM bill_quota_links WHERE bill_item_id = 3 OR typeof(bill_item_id) "
                               "<> 'integer' ORDER BY rowid"));
    // Two rows fit: the link of bill 7 at k = 3, where (49 + 15) % 60 + 1 = 5 gives a-5-5, and
    // link 903, whose code has a trailing blank.
    const auto by_quota = detail::link_rows_of_quotas(db, {{7, "a-5-5"}});
    ASSERT_TRUE(by_quota);
    EXPECT_EQ(*by_quota,
              rowids("SELECT rowid FROM bill_quota_links WHERE quota_kind_id = 7 AND rtrim(lower(quota_code)) = 'a-5-5' "
                     "ORDER BY rowid"));
    // Four rows are expected: ordinal 5, ordinal 61 with its capital letter and blank, the row
    // whose kind is text and the row whose code is a blob. The last two cannot be judged by an
    // integer kind and a text code, so they stay in.
    const auto quotas = detail::quota_rows_of(db, {7}, {"A-5-5"});
    ASSERT_TRUE(quotas);
    EXPECT_EQ(*quotas, rowids("SELECT rowid FROM quota_items WHERE (quota_kind_id = 7 AND rtrim(lower(code)) = "
                              "'a-5-5') OR typeof(quota_kind_id) <> 'integer' OR typeof(code) <> 'text' ORDER BY rowid"));
    // What the statement itself keeps is among them.
    const auto kept = rowids("SELECT rowid FROM quota_items WHERE quota_kind_id IN (7) AND code IN ('A-5-5')");
    ASSERT_FALSE(kept.empty());
    // binary_search needs ascending rowids, which the comparison with the ORDER BY rowid list
    // above has already checked.
    for (const std::int64_t rowid : kept) EXPECT_TRUE(std::binary_search(quotas->begin(), quotas->end(), rowid));
}

TEST(LinkScanTest, CopiesAreReadOncePerFileAndAgainWhenItChanges) {
    test::TempDir dir;
    const fs::path path = build_awkward_links(dir / "awkward.sqlite", false);
    const int before = detail::link_scan_builds_for_testing();
    {
        Connection db = open_readonly(path);
        EXPECT_TRUE(detail::link_rows_of_bills(db, {1}));
        EXPECT_TRUE(detail::quota_rows_of(db, {7}, {"a-1-1"}));
        Connection other = open_readonly(path);
        EXPECT_TRUE(detail::link_rows_of_quotas(other, {{7, "a-1-1"}}));
    }
    // Three lookups through two connections, over both the link and the quota table, share one
    // reading of the file, so the counter rises by one.
    EXPECT_EQ(detail::link_scan_builds_for_testing(), before + 1);
    // The temporary connection closes at the end of this statement, so the change is in the file
    // before it is opened again.
    open_for_writing(path).exec(
        "INSERT INTO bill_quota_links (link_edition, link_id, bill_item_id, quota_kind_id, quota_code, quota_title) "
        "VALUES ('2024', 999, 42, 7, 'a-1-1', 'new')");
    Connection db = open_readonly(path);
    // Item 42 is in no earlier row, so a copy kept from before the write could not contain it.
    const auto rows = detail::link_rows_of_bills(db, {42});
    EXPECT_EQ(detail::link_scan_builds_for_testing(), before + 2);
    ASSERT_TRUE(rows);
    std::vector<std::int64_t> expected;
    Statement st = db.prepare(
        "SELECT rowid FROM bill_quota_links WHERE bill_item_id = 42 OR typeof(bill_item_id) <> 'integer' ORDER BY rowid");
    while (st.step()) expected.push_back(st.integer(0));
    EXPECT_EQ(*rows, expected);  // the new link and those whose bill item is no integer
}

}  // namespace
}  // namespace yh::catalogue
