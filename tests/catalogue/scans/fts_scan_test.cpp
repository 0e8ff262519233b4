/*
 * Checks that the full-text scan returns exactly the rows, scores and order of the SQL join it
 * replaces. The helpers run the join and the scan for one scope and match expression and compare
 * them row by row, first on the fixture catalogue and then on one built with ties, repeats and
 * NULLs. Further tests compare whole recalls and cover rows the caller already holds, reuse of the
 * scope rows, interruption and a missing full-text table. The switches and the build counter are
 * process-wide, so they are restored after use and counts are taken relative to a starting value.
 */
#include "catalogue/scans/fts_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/recall.h"
#include "catalogue/store.h"
#include "core/errors.h"
#include "core/json.h"
#include "fixtures/fixture_catalog.h"
#include "support/support.h"

namespace yh::catalogue {
namespace {

namespace fs = std::filesystem;
using core::Json;
using Strings = std::vector<std::string>;
using OptText = std::optional<std::string>;

// The case tables below keep pointers to these lists, so the lists must outlive them; at namespace
// scope they do.
const Strings QUOTA_TYPES = {"quota_item"};
const Strings BILL_TYPES = {"bill_item"};
const Strings GUIDANCE = {"work_content", "conversion", "chapter_guidance"};

// The full-text statement the scan stands in for, written out as SQL: the
// join of the full-text table with the chunks that the database itself runs,
// which the scan's rows must equal.
std::vector<Json> joined_rows(const Connection& db, const OptText& edition, const OptText& discipline,
                              const Strings& types, const std::string& match, long long limit) {
    std::string sql =
        "SELECT c.chunk_id, c.chunk_type, c.edition, c.discipline, c.code, c.title, c.source_path, c.pdf_page, "
        "c.text, c.metadata_json, bm25(chunks_fts) AS bm25_score FROM chunks_fts JOIN chunks c ON c.chunk_id = "
        "chunks_fts.chunk_id WHERE chunks_fts MATCH ? AND c.chunk_type IN (";
    // One placeholder per type: three types give "?, ?, ?".
    for (std::size_t i = 0; i < types.size(); ++i) sql += i == 0 ? "?" : ", ?";
    sql += ")";
    if (edition) sql += " AND c.edition = ?";
    if (discipline) sql += " AND c.discipline = ?";
    // The score is the only sort key. Among equal scores the database's own order decides which
    // rows survive the limit, and the scan has to reproduce that choice too.
    sql += " ORDER BY bm25_score ASC LIMIT ?";
    Statement st = db.prepare(sql);
    // SQLite numbers parameters from 1, hence the increment before use. The binds must follow the
    // order of the placeholders: with three types, an edition and a discipline, the match is 1,
    // the types 2 to 4, the edition 5, the discipline 6 and the limit 7.
    int i = 0;
    st.bind(++i, match);
    for (const std::string& type : types) st.bind(++i, type);
    if (edition) st.bind(++i, *edition);
    if (discipline) st.bind(++i, *discipline);
    st.bind(++i, limit);
    std::vector<Json> rows;
    while (st.step()) rows.push_back(st.row());
    return rows;
}

// Builds a new scan object on each call, so anything reused between calls is kept outside it. The
// callback accepts every id, which means the caller holds no rows yet.
std::vector<Json> scanned_rows(const Connection& db, const OptText& edition, const OptText& discipline,
                               const Strings& types, const std::string& match, long long limit) {
    detail::FulltextScan scan(db, detail::LikeScope{edition, discipline, types});
    return scan.rows(match, limit, [](const std::string&) { return true; });
}

// An absent edition or discipline means that the column is not filtered.
struct MatchCase {
    OptText edition;
    OptText discipline;
    const Strings* types;
    std::string match;
    long long limit;
};

void expect_same_rows(const Connection& db, const std::vector<MatchCase>& cases) {
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.match + " in " + c.edition.value_or("*") + "/" + c.discipline.value_or("*") + "/" +
                     c.types->front() + ", limit " + std::to_string(c.limit));
        // The join runs once per case and serves as the reference for all the forms compared
        // below.
        const std::vector<Json> joined = joined_rows(db, c.edition, c.discipline, *c.types, c.match, c.limit);
        // Statement run every time, then run and kept, then the kept answer.
        for (const bool keep : {false, true, true}) {
            // With keeping off, the match statement has to run. The first pass with it on may
            // store the answer and the second may read it, so a difference between a fresh and a
            // kept answer shows up here.
            detail::use_kept_fulltext_hits_for_testing(keep);
            const std::vector<Json> scanned = scanned_rows(db, c.edition, c.discipline, *c.types, c.match, c.limit);
            detail::use_kept_fulltext_hits_for_testing(true);
            // Stops at a length mismatch, because the loop below indexes both lists by the same
            // position.
            ASSERT_EQ(scanned.size(), joined.size()) << (keep ? "kept" : "run");
            for (std::size_t i = 0; i < joined.size(); ++i) EXPECT_EQ(scanned[i], joined[i]) << "row " << i;
        }
        // The reference form the scan falls back to is the same statement.
        EXPECT_EQ(
            detail::fulltext_rows_joined(db, detail::LikeScope{c.edition, c.discipline, *c.types}, c.match, c.limit),
            joined);
    }
}

// ---- the fixture catalogue ----------------------------------------------------------

TEST(FulltextScanTest, SameRowsAsTheJoinedStatementOnTheFixture) {
    Connection db = open_readonly(test::shared_fixture_catalog());
    const OptText y2025("2025"), y2024("2024"), y2016("2016"), none;
    const OptText building("building"), installation("installation"), municipal("municipal");
    // The same match with limits 30 and 3 checks the cut-off. The "title :" prefix is an FTS5
    // column filter that ignores hits in the text. The last two cases, a term that is absent and a
    // discipline that does not exist, cover empty answers.
    expect_same_rows(db, {
                             {y2025, building, &QUOTA_TYPES, "\"混凝土\"", 30},
                             {y2025, building, &QUOTA_TYPES, "\"混凝土\"", 3},
                             {y2025, none, &QUOTA_TYPES, "\"混凝土\" OR \"垫层\" OR \"C30\"", 60},
                             {none, none, &QUOTA_TYPES, "\"挖沟槽\" OR \"三类土\"", 48},
                             {y2016, municipal, &QUOTA_TYPES, "\"水泥稳定碎石\"", 30},
                             {y2025, installation, &QUOTA_TYPES, "\"配管\" OR \"JDG\"", 30},
                             {y2024, building, &BILL_TYPES, "title : (\"混凝土\" OR \"矩形柱\")", 60},
                             {y2024, none, &BILL_TYPES, "title : (\"防水\")", 30},
                             {y2025, building, &GUIDANCE, "\"混凝土\" OR \"工作内容\"", 48},
                             {y2025, building, &QUOTA_TYPES, "\"没有这种东西\"", 30},
                             {y2025, OptText("nowhere"), &QUOTA_TYPES, "\"混凝土\"", 30},
                         });
}

// Runs the full-text statements in their joined form for its scope.
struct JoinedForm {
    // Switching back in the destructor restores the scan even when a search throws.
    JoinedForm() { detail::use_fulltext_scan_for_testing(false); }
    ~JoinedForm() { detail::use_fulltext_scan_for_testing(true); }
};

// Whole recalls and rankings agree with the full-text statements in either form.
TEST(FulltextScanTest, SameRankedCandidatesOnTheFixture) {
    struct RecallCase {
        const char* text;
        const char* edition;
        const char* discipline;
        const Strings* types;
        int limit;
        bool title_only;
    };
    // These are plain user phrases, not match expressions: the recall builds its own expression
    // from them. A null discipline searches all of them.
    const std::vector<RecallCase> cases = {
        {"C30混凝土垫层 100厚", "2025", "building", &QUOTA_TYPES, 10, false},
        {"现浇混凝土矩形柱 C30", "2025", "building", &QUOTA_TYPES, 3, false},
        {"现浇混凝土矩形柱 C30", "2024", "building", &BILL_TYPES, 10, true},
        {"人工挖沟槽 三类土 深度2.5m", "2025", nullptr, &QUOTA_TYPES, 10, false},
        {"C30混凝土垫层 100厚", "2025", "building", &GUIDANCE, 8, false},
        {"JDG20电气配管暗配", "2025", "installation", &QUOTA_TYPES, 10, false},
        {"水泥稳定碎石基层 厚度20cm", "2025", "municipal", &QUOTA_TYPES, 20, false},
        {"种一棵香樟", "2024", nullptr, &BILL_TYPES, 10, true},
    };
    Connection db = open_readonly(test::shared_fixture_catalog());
    for (const RecallCase& c : cases) {
        SCOPED_TRACE(c.text);
        const OptText edition(c.edition);
        const OptText discipline = c.discipline ? OptText(c.discipline) : std::nullopt;
        // Declared outside the block so that the results outlive the switch. The scanned searches
        // below run only after JoinedForm has turned the scan back on; inside the block both sides
        // would use the same form.
        std::optional<std::vector<Json>> joined_fts;
        std::vector<Json> joined;
        {
            JoinedForm joined_form;
            joined_fts = detail::search_chunks_fts(db, c.text, edition, discipline, *c.types, c.limit, c.title_only);
            joined = detail::search_chunks(db, c.text, edition, discipline, *c.types, c.limit, c.title_only);
        }
        const auto scanned_fts =
            detail::search_chunks_fts(db, c.text, edition, discipline, *c.types, c.limit, c.title_only);
        const auto scanned = detail::search_chunks(db, c.text, edition, discipline, *c.types, c.limit, c.title_only);
        // Both optionals must hold a list before they are dereferenced. The next check keeps the
        // comparison from passing on two empty lists.
        ASSERT_TRUE(joined_fts && scanned_fts);
        EXPECT_FALSE(joined_fts->empty());
        EXPECT_EQ(*scanned_fts, *joined_fts);  // ids, scores and every other field
        EXPECT_EQ(scanned, joined);
    }
}

// ---- a catalogue of awkward full-text rows ------------------------------------------

// Many chunks of equal bm25 (more than a statement keeps), full-text rowids in
// another order than the chunks, full-text rows without a chunk, with the
// same chunk twice, with a numeric or NULL chunk id, and NULL titles or texts.
// With `as_view`, `chunks` is a view over a table that holds one id twice.
fs::path build_awkward_catalog(const fs::path& out, bool as_view, int count = 1000) {
    Connection db = open_for_writing(out);
    // The table behind the view has no primary key, because it must accept the same chunk id
    // twice. The plain table keeps the key and so holds each id once.
    db.exec(std::string(as_view ? "CREATE TABLE chunk_rows (" : "CREATE TABLE chunks (") + "chunk_id TEXT" +
            (as_view ? "" : " PRIMARY KEY") +
            ", chunk_type TEXT NOT NULL, edition TEXT NOT NULL, discipline TEXT NOT NULL, code TEXT, title TEXT, "
            "source_path TEXT, pdf_page INTEGER, text TEXT, metadata_json TEXT NOT NULL DEFAULT '{}')");
    if (as_view) db.exec("CREATE VIEW chunks AS SELECT * FROM chunk_rows");
    // The trigram tokenizer indexes runs of three characters, so a term is found inside unspaced
    // Chinese text. UNINDEXED stores the chunk id for the join without making it searchable.
    db.exec("CREATE VIRTUAL TABLE chunks_fts USING fts5(chunk_id UNINDEXED, title, text, tokenize='trigram')");
    Statement chunk =
        db.prepare(std::string("INSERT INTO ") + (as_view ? "chunk_rows" : "chunks") +
                   " (chunk_id, chunk_type, edition, discipline, code, title, source_path, pdf_page, text) "
                   "VALUES (?, ?, ?, ?, ?, ?, 'a.pdf', ?, ?)");
    Statement fts = db.prepare("INSERT INTO chunks_fts (rowid, chunk_id, title, text) VALUES (?, ?, ?, ?)");
    // One transaction around all the inserts avoids a commit for each row.
    db.exec("BEGIN");

    const char* titles[] = {"现浇混凝土矩形柱", "混凝土垫层", "现浇混凝土 有梁板", "钢筋制作安装", "砖基础"};
    // The lists have different lengths and are picked by remainder, which mixes the combinations.
    // Row 45 is a quota item of 2016 in building; row 46 is a bill item, and bill items past the
    // first 45 get edition 2024 whatever their number.
    const char* types[] = {"quota_item", "quota_item", "bill_item", "work_content"};
    const char* editions[] = {"2025", "2016"};
    const char* disciplines[] = {"building", "building", "installation"};
    // Counts down by one to three per row: 99999, 99997, 99994, 99993 and so on. A thousand rows
    // end at 98001, well clear of the small rowids used for the special rows further down.
    long long fts_rowid = 100000;
    for (int i = 0; i < count; ++i) {
        // The first 45 are one title in one scope: their bm25 values are equal.
        const bool twin = i < 45;
        const std::string id = "quota:9:" + std::to_string(i);
        const std::string title = twin ? titles[0] : titles[i % 5];
        const std::string type = twin ? "quota_item" : types[i % 4];
        const std::string edition = twin ? "2025" : type == "bill_item" ? "2024" : editions[i % 2];
        const std::string discipline = twin ? "building" : disciplines[i % 3];
        // Every seventh row after the twins gets a longer text. This spreads the bm25 values,
        // which depend on length, and gives the "工作内容" match something to find.
        const std::string text = "项目名称：" + title + (!twin && i % 7 == 0 ? " 工作内容：浇筑、振捣、养护" : "");
        const bool null_title = !twin && i % 11 == 5;
        // Binds the first five parameters together; the title, page and text follow singly because
        // two of them may be NULL. All eight are bound on each pass, so no value of the previous
        // row can linger.
        chunk.reset().bind_all(id, type, edition, discipline, "5-1-" + std::to_string(i));
        if (null_title) {
            chunk.bind_null(6);
        } else {
            chunk.bind(6, title);
        }
        chunk.bind(7, static_cast<long long>(i % 9));
        // Only the chunk's text becomes NULL here, first at row 45; the full-text row still gets
        // the text. Such a row can match on words its chunk does not hold, and the result must
        // show the chunk's NULL.
        if (!twin && i % 13 == 6) {
            chunk.bind_null(8);
        } else {
            chunk.bind(8, text);
        }
        chunk.step();
        // Descending full-text rowids with gaps: the index order is not the chunks' order.
        fts_rowid -= 1 + i % 3;
        fts.reset().bind_all(fts_rowid, id);
        if (null_title) {
            fts.bind_null(3);
        } else {
            fts.bind(3, title);
        }
        fts.bind(4, text);
        fts.step();
    }
    // The same chunk indexed twice, a row without a chunk, a NULL id, and a
    // numeric id that still joins the text id "7".
    fts.reset().bind_all(5, "quota:9:3", titles[0], std::string("项目名称：") + titles[0]).step();
    fts.reset().bind_all(6, "ghost:1", titles[0], "混凝土").step();
    // A NULL id equals nothing in a join, so this row matches the term but never appears in a
    // result.
    fts.reset().bind(1, 7LL).bind_null(2).bind(3, titles[1]).bind(4, "混凝土").step();
    chunk.reset().bind_all("7", "quota_item", "2025", "building", "5-9-9", titles[1], 3LL, "混凝土垫层 C15").step();
    // The id is bound as the integer 7. The chunk column has TEXT affinity, so SQLite compares it
    // as the text '7' and the join succeeds; a lookup that compared only stored types would lose
    // the row.
    fts.reset().bind(1, 8LL).bind(2, 7LL).bind(3, titles[1]).bind(4, "混凝土垫层 C15").step();
    if (as_view) {
        // One id twice in the view: the join gives its full-text row two chunks.
        chunk.reset()
            .bind_all("quota:9:3", "quota_item", "2025", "building", "5-1-3x", "现浇混凝土矩形柱 异形", 1LL,
                      "项目名称：现浇混凝土矩形柱")
            .step();
    }
    db.exec("COMMIT");
    return out;
}

// The absent filters, large limits and several terms make scopes and hit counts vary. With the
// trigram index, a quoted term of two characters such as "钢筋" finds nothing by itself, so those
// cases rest on their other term.
std::vector<MatchCase> awkward_cases() {
    const OptText y2025("2025"), y2024("2024"), none;
    const OptText building("building"), installation("installation");
    return {
        {y2025, building, &QUOTA_TYPES, "\"混凝土\"", 30},  // 45 ties for 30 places
        {y2025, building, &QUOTA_TYPES, "\"矩形柱\"", 60},
        {y2025, building, &QUOTA_TYPES, "\"混凝土\" OR \"钢筋\"", 100},
        {y2025, building, &QUOTA_TYPES, "title : (\"混凝土\")", 30},
        {none, none, &QUOTA_TYPES, "\"混凝土\"", 1000},
        {none, building, &QUOTA_TYPES, "\"垫层\" OR \"砖基础\"", 30},
        {y2024, installation, &BILL_TYPES, "\"有梁板\" OR \"钢筋\"", 30},
        {none, none, &GUIDANCE, "\"工作内容\"", 30},
        {y2025, building, &QUOTA_TYPES, "\"不存在\"", 30},
    };
}

TEST(FulltextScanTest, SameRowsOnAwkwardFullTextRows) {
    test::TempDir dir;
    Connection db = open_readonly(build_awkward_catalog(dir / "awkward.sqlite", false));
    expect_same_rows(db, awkward_cases());
    // A limit that falls inside the run of equal bm25 values.
    const OptText edition("2025"), discipline("building");
    // The limit exceeds the number of rows in this scope, so the full order is known before a cut
    // is chosen.
    const auto all = joined_rows(db, edition, discipline, QUOTA_TYPES, "\"混凝土\"", 1000);
    // quota:9:0 is one of the 45 identical rows, so its score is the one they share.
    const auto first_twin = std::find_if(
        all.begin(), all.end(), [](const Json& row) { return core::get_text(row, "chunk_id") == "quota:9:0"; });
    ASSERT_NE(first_twin, all.end());
    const Json tie = core::get(*first_twin, "bm25_score");
    const auto ties =
        std::count_if(all.begin(), all.end(), [&](const Json& row) { return core::get(row, "bm25_score") == tie; });
    // There can be more than 45, because later rows may repeat the same title and text; the second
    // full-text row of quota:9:3 already does.
    ASSERT_GE(ties, 45);
    // The position of the first tied row plus 20. If the run starts at position 10 the limit is
    // 30, which takes 20 of the tied rows and leaves at least 25 out.
    const long long inside =
        (std::find_if(all.begin(), all.end(), [&](const Json& row) { return core::get(row, "bm25_score") == tie; }) -
         all.begin()) +
        20;
    expect_same_rows(db, {{edition, discipline, &QUOTA_TYPES, "\"混凝土\"", inside}});
}

TEST(FulltextScanTest, AViewWithARepeatedIdKeepsTheJoinedStatement) {
    test::TempDir dir;
    // With 200 rows the 45 ties and the special rows are still present, now read through the view.
    Connection db = open_readonly(build_awkward_catalog(dir / "view.sqlite", true, 200));
    expect_same_rows(db, awkward_cases());
    // The repeated id comes back twice, once per chunk row, as the join gives it.
    const auto rows =
        scanned_rows(db, std::string("2025"), std::string("building"), QUOTA_TYPES, "\"异形\" OR \"矩形柱\"", 200);
    // Two chunk rows and two full-text rows share this id, so the join pairs them into four rows.
    // A scan that mapped each id to a single chunk would lose half of them.
    int repeated = 0;
    for (const Json& row : rows) repeated += core::get_text(row, "chunk_id") == "quota:9:3" ? 1 : 0;
    EXPECT_GE(repeated, 2);
}

// The limit applies before the held rows are removed. With 12 rows asked for and one held, 11 come
// back, and no thirteenth row moves up to fill the gap.
TEST(FulltextScanTest, RowsTheCallerHoldsAreLeftOutButStillCount) {
    test::TempDir dir;
    Connection db = open_readonly(build_awkward_catalog(dir / "awkward.sqlite", false));
    const OptText edition("2025"), discipline("building");
    const auto joined = joined_rows(db, edition, discipline, QUOTA_TYPES, "\"混凝土\"", 12);
    ASSERT_EQ(joined.size(), 12u);
    detail::FulltextScan scan(db, detail::LikeScope{edition, discipline, QUOTA_TYPES});
    // A row from the middle, so that the order on both sides of the gap is checked as well.
    const std::string held = core::get_text(joined[3], "chunk_id");
    const auto rows = scan.rows("\"混凝土\"", 12, [&](const std::string& id) { return id != held; });
    std::vector<Json> expected = joined;
    expected.erase(expected.begin() + 3);
    EXPECT_EQ(rows, expected);
    // The kept answer of the statement serves another caller's holdings.
    EXPECT_EQ(scan.rows("\"混凝土\"", 12, [](const std::string&) { return true; }), joined);
    // A second scan object with the same holdings gives the same 11 rows, after an unfiltered call
    // has used the same statement in between.
    detail::FulltextScan again(db, detail::LikeScope{edition, discipline, QUOTA_TYPES});
    EXPECT_EQ(again.rows("\"混凝土\"", 12, [&](const std::string& id) { return id != held; }), expected);
}

// ---- the kept scope rows -------------------------------------------------------------

TEST(FulltextScanTest, ScopeRowsAreReadOncePerFileAndAgainWhenItChanges) {
    test::TempDir dir;
    const fs::path path = build_awkward_catalog(dir / "awkward.sqlite", false);
    const OptText edition("2025"), discipline("building");
    const detail::LikeScope scope{edition, discipline, QUOTA_TYPES};
    // The counter runs on across tests in the process, so only its increase says anything.
    const int before = detail::fulltext_scan_builds_for_testing();
    {
        Connection db = open_readonly(path);
        detail::FulltextScan first(db, scope);
        detail::FulltextScan second(db, scope);
        // A second connection to the same unchanged file must share the rows already read. Three
        // scans over two connections count as one build.
        Connection other = open_readonly(path);
        detail::FulltextScan third(other, scope);
    }
    EXPECT_EQ(detail::fulltext_scan_builds_for_testing(), before + 1);

    // Another file at the same path: the rows are read again and follow it.
    {
        Connection writer = open_for_writing(path);
        // Removes 20 full-text rows and adds one for quota:9:44 under a new rowid. Rows kept from
        // the earlier read would then give wrong hits and scores.
        writer.exec("DELETE FROM chunks_fts WHERE rowid IN (SELECT rowid FROM chunks_fts LIMIT 20)");
        writer.exec("INSERT INTO chunks_fts (rowid, chunk_id, title, text) VALUES (1, 'quota:9:44', '混凝土', '')");
    }
    Connection db = open_readonly(path);
    { detail::FulltextScan again(db, scope); }
    // Checked before expect_same_rows, whose other scopes may cause reads of their own.
    EXPECT_EQ(detail::fulltext_scan_builds_for_testing(), before + 2);
    expect_same_rows(db, awkward_cases());
}

TEST(FulltextScanTest, AnInterruptedReadIsNotKept) {
    test::TempDir dir;
    const fs::path path = build_awkward_catalog(dir / "awkward.sqlite", false);
    const OptText edition("2016"), discipline("installation");
    const detail::LikeScope scope{edition, discipline, QUOTA_TYPES};
    Connection db = open_readonly(path);
    core::CancelFlag flag = core::CancelFlag::make();
    // The flag is set before the read begins, so the interrupt is already pending and the outcome
    // does not depend on timing.
    flag.set();
    {
        CancelScope cancel(db, flag);
        try {
            detail::FulltextScan scan(db, scope);
            // Reached only if the constructor finishes; without it the test would pass even when
            // nothing was interrupted.
            FAIL() << "the read of the scope rows was not interrupted";
        } catch (const DatabaseError& error) {
            // A DatabaseError can have other causes, so the error must also be recognised as the
            // cancellation that belongs to this flag.
            EXPECT_TRUE(is_cancellation(error, flag));
        }
        // Through the recall, the interrupt ends the search.
        EXPECT_THROW(detail::search_chunks(db, "混凝土垫层", edition, discipline, QUOTA_TYPES, 8),
                     CatalogSearchCancelled);
    }
    // Taken after the interrupted attempts, so that whatever they counted is left out.
    const int before = detail::fulltext_scan_builds_for_testing();
    expect_same_rows(db, {{edition, discipline, &QUOTA_TYPES, "\"混凝土\"", 30}});
    // The three scans inside expect_same_rows need exactly one full read. Had the interrupted read
    // been kept, there would be no new build and rows could be missing.
    EXPECT_EQ(detail::fulltext_scan_builds_for_testing(), before + 1);
}

TEST(FulltextScanTest, WithoutTheFullTextTableTheScanFailsLikeTheStatement) {
    test::TempDir dir;
    const fs::path path = build_awkward_catalog(dir / "awkward.sqlite", false);
    // The temporary connection closes at the end of this statement, before the file is opened for
    // reading.
    open_for_writing(path).exec("DROP TABLE chunks_fts");
    Connection db = open_readonly(path);
    const OptText edition("2025");
    const OptText all;
    // The constructor already throws, since it reads the scope rows. One level up,
    // search_chunks_fts turns the failure into an absent result, which differs from an empty list
    // of hits.
    EXPECT_THROW({ detail::FulltextScan scan(db, detail::LikeScope{edition, all, QUOTA_TYPES}); }, DatabaseError);
    EXPECT_FALSE(detail::search_chunks_fts(db, "混凝土垫层", edition, std::nullopt, QUOTA_TYPES, 8));
}

}  // namespace
}  // namespace yh::catalogue
