/*
 * Checks that the in-memory LIKE scan returns the same chunk ids in the same order as the SQL
 * statements it stands in for. Three helpers write those statements for title ranking, every-term
 * and any-term searches, and expect_same_rows compares each with its scan at several limits, with
 * and without the byte-pair check. One catalogue of edge rows and the shared fixture supply the
 * data, read in one walk and in ranges. The last test counts how often the copy is read. The copy
 * and its settings are process-wide, so a changed setting takes effect only after the copy is
 * cleared.
 */
#include "catalogue/scans/like_scan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/ranking.h"
#include "catalogue/recall.h"
#include "catalogue/store.h"
#include "core/text.h"
#include "fixtures/fixture_catalog.h"
#include "support/support.h"

namespace yh::catalogue {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using OptText = std::optional<std::string>;

// The LIKE statements the in-memory scan stands in for, as SQLite runs them.
struct Sql {
    // The text and its values grow together. Each placeholder must be added in the same order as
    // its value, because ids() binds them by position.
    std::string sql;
    Strings values;

    // Appends the conditions at the current end of the statement, so it has to be called at the
    // point where they belong. An absent edition or discipline adds none.
    void scope(const OptText& edition, const OptText& discipline, const Strings& types) {
        sql += "c.chunk_type IN (";
        for (std::size_t i = 0; i < types.size(); ++i) {
            sql += i == 0 ? "?" : ", ?";
            values.push_back(types[i]);
        }
        sql += ")";
        if (edition) {
            sql += " AND c.edition = ?";
            values.push_back(*edition);
        }
        if (discipline) {
            sql += " AND c.discipline = ?";
            values.push_back(*discipline);
        }
    }

    // The limit is the last placeholder and is bound after all collected values. The stored text
    // is left unchanged.
    Strings ids(const Connection& db, long long limit) const {
        Statement st = db.prepare(sql + " LIMIT ?");
        int i = 0;
        for (const std::string& v : values) st.bind(++i, v);
        st.bind(++i, limit);
        Strings out;
        while (st.step()) out.push_back(st.text(0));
        return out;
    }
};

// The terms are bound twice, once for the score and once for the WHERE clause, with the scope
// values in between. A title that matches the whole phrase and three terms scores 103; one that
// matches only two terms scores 2.
Strings sql_title(const Connection& db, const OptText& edition, const OptText& discipline, const Strings& types,
                  const std::string& whole, const Strings& terms, long long limit) {
    Sql q;
    q.sql = "SELECT c.chunk_id, (CASE WHEN REPLACE(c.title, ' ', '') LIKE ? ESCAPE '\\' THEN 100 ELSE 0 END)";
    // An empty phrase is bound as an empty pattern, which matches only an empty title, so it
    // cannot hand the 100 points to every row.
    q.values.push_back(whole.empty() ? std::string() : detail::like_pattern(whole));
    for (const std::string& t : terms) {
        // LIKE yields 1 or 0 in SQLite, so each matching term adds one point.
        q.sql += " + (c.title LIKE ? ESCAPE '\\')";
        q.values.push_back(detail::like_pattern(t));
    }
    q.sql += " AS recall_score FROM chunks c WHERE ";
    q.scope(edition, discipline, types);
    q.sql += " AND (";
    for (std::size_t i = 0; i < terms.size(); ++i) {
        q.sql += i == 0 ? "c.title LIKE ? ESCAPE '\\'" : " OR c.title LIKE ? ESCAPE '\\'";
        q.values.push_back(detail::like_pattern(terms[i]));
    }
    // Equal scores go to the shorter title and then to the smaller id. Ids are unique in these
    // tables, so the order is complete and even a limit of 2 has one right answer.
    q.sql += ") ORDER BY recall_score DESC, LENGTH(c.title) ASC, c.chunk_id ASC";
    return q.ids(db, limit);
}

// Each term must occur in the title or the text, not necessarily all in the same column. There is
// no ORDER BY, so the scan has to follow the order in which SQLite walks the table.
Strings sql_every(const Connection& db, const OptText& edition, const OptText& discipline, const Strings& types,
                  const Strings& terms, long long limit) {
    Sql q;
    q.sql = "SELECT c.chunk_id FROM chunks c WHERE ";
    q.scope(edition, discipline, types);
    for (const std::string& t : terms) {
        q.sql += " AND (c.title LIKE ? ESCAPE '\\' OR c.text LIKE ? ESCAPE '\\')";
        q.values.push_back(detail::like_pattern(t));
        q.values.push_back(detail::like_pattern(t));
    }
    return q.ids(db, limit);
}

// One hit is enough, in the title, text or code. Two terms make six alternatives, which is why
// each pattern is bound three times.
Strings sql_any(const Connection& db, const OptText& edition, const OptText& discipline, const Strings& types,
                const Strings& terms, long long limit) {
    Sql q;
    q.sql = "SELECT c.chunk_id FROM chunks c WHERE ";
    q.scope(edition, discipline, types);
    q.sql += " AND (";
    for (std::size_t i = 0; i < terms.size(); ++i) {
        if (i > 0) q.sql += " OR ";
        q.sql += "c.title LIKE ? ESCAPE '\\' OR c.text LIKE ? ESCAPE '\\' OR c.code LIKE ? ESCAPE '\\'";
        for (int k = 0; k < 3; ++k) q.values.push_back(detail::like_pattern(terms[i]));
    }
    q.sql += ")";
    return q.ids(db, limit);
}

struct Scope {
    OptText edition;
    OptText discipline;
    Strings types;
};

// With and without the byte-pair pre-check.
void expect_same_rows(const Connection& db, const Scope& s, const std::string& whole, const Strings& terms) {
    const detail::LikeScope scope{s.edition, s.discipline, s.types};
    // Two mask settings, three limits and three searches make 18 comparisons per call. The small
    // limits test where a scan stops early; 400 is more than the edge catalogue holds and returns
    // all its matches.
    for (const bool masks : {true, false}) {
        detail::use_like_masks_for_testing(masks);
        for (const long long limit : {2LL, 5LL, 400LL}) {
            SCOPED_TRACE(core::join(terms, "|") + " limit " + std::to_string(limit) + " " + s.edition.value_or("-") +
                         " " + s.discipline.value_or("-") + " " + core::join(s.types, ",") +
                         (masks ? " masks" : " plain"));
            EXPECT_EQ(detail::like_title_ids(db, scope, whole, terms, limit),
                      sql_title(db, s.edition, s.discipline, s.types, whole, terms, limit));
            EXPECT_EQ(detail::like_every_term_ids(db, scope, terms, limit),
                      sql_every(db, s.edition, s.discipline, s.types, terms, limit));
            EXPECT_EQ(detail::like_any_term_ids(db, scope, terms, limit),
                      sql_any(db, s.edition, s.discipline, s.types, terms, limit));
        }
    }
    // Restores the byte-pair check for whatever runs next.
    detail::use_like_masks_for_testing(true);
}

// Rows that probe the matching rule: ASCII case, non-ASCII case, wildcard
// characters, NULL and empty columns, blanks inside titles.
fs::path build_edge_catalog(const fs::path& path) {
    Connection db = open_for_writing(path);
    db.exec(
        "CREATE TABLE chunks (chunk_id TEXT PRIMARY KEY, chunk_type TEXT NOT NULL, edition TEXT NOT NULL, "
        "discipline TEXT NOT NULL, code TEXT, title TEXT, source_path TEXT, pdf_page INTEGER, text TEXT, "
        "metadata_json TEXT NOT NULL DEFAULT '{}')");
    struct Row {
        const char* id;
        const char* type;
        const char* edition;
        const char* discipline;
        const char* code;  // nullptr: NULL
        const char* title;
        const char* text;
    };
    // The ids are deliberately out of order, so a scan that sorted by id would fail the two
    // unordered searches. SQLite's LIKE folds only ASCII letters: "jdg" finds JDG20, while "émail"
    // finds q:4 and not q:3, whose title starts with a capital É.
    const Row rows[] = {
        {"q:9", "quota_item", "2025", "installation", "4-11-2", "紧定式钢导管 JDG20 暗配", "工作内容：配管"},
        {"q:1", "quota_item", "2025", "installation", "4-11-3", "紧定式钢导管 jdg25 暗配", nullptr},
        {"q:5", "quota_item", "2025", "installation", nullptr, "ＪＤＧ２０ 全角", "Jdg 在正文"},
        {"q:3", "quota_item", "2025", "building", "A-1", "Émail 搪瓷 50%_折减", "含 \\ 反斜杠"},
        {"q:4", "quota_item", "2025", "building", "a-2", "émail 搪瓷 50x折减", "50% 与 a_b"},
        {"q:2", "quota_item", "2016", "building", "B_1", nullptr, "标题为空值 混凝土"},
        {"q:7", "quota_item", "2025", "building", "C30", "", "空标题 混凝土 垫层"},
        {"q:6", "quota_item", "2025", "building", "5-1-1", "混凝土 垫层 厚度100mm", "混凝土垫层"},
        {"q:8", "quota_item", "2025", "building", "5-1-2", "混凝土垫层", "混凝土"},
        {"g:1", "chapter_guidance", "2025", "building", "", "垫层说明", "混凝土垫层按厚度套用"},
        {"g:2", "conversion", "2025", "building", "5-1-1", "混凝土 换算", nullptr},
        {"b:1", "bill_item", "2024", "building", "010501001", "基础垫层", "混凝土 垫层"},
    };
    Statement insert = db.prepare(
        "INSERT INTO chunks (chunk_id, chunk_type, edition, discipline, code, title, text) VALUES (?, ?, ?, ?, ?, ?, "
        "?)");
    for (const Row& r : rows) {
        insert.reset().bind_all(r.id, r.type, r.edition, r.discipline);
        // A null pointer becomes SQL NULL while "" stays an empty string. The two must remain
        // distinct, as in q:2 with no title and q:7 with an empty one.
        r.code ? insert.bind(5, r.code) : insert.bind_null(5);
        r.title ? insert.bind(6, r.title) : insert.bind_null(6);
        r.text ? insert.bind(7, r.text) : insert.bind_null(7);
        insert.step();
    }
    return path;
}

TEST(LikeScan, MatchesSqliteLikeOnEdgeRows) {
    test::TempDir dir;
    const Connection db = open_readonly(build_edge_catalog(dir / "edge.sqlite"));
    // The last two scopes, an edition and a type that do not occur, check that an empty scope
    // gives an empty answer.
    const std::vector<Scope> scopes = {
        {std::string("2025"), std::string("installation"), {"quota_item"}},
        {std::string("2025"), std::nullopt, {"quota_item"}},
        {std::nullopt, std::string("building"), {"quota_item", "conversion", "chapter_guidance"}},
        {std::nullopt, std::nullopt, {"quota_item", "bill_item"}},
        {std::string("1999"), std::nullopt, {"quota_item"}},
        {std::string("2025"), std::nullopt, {"no_such_type"}},
    };
    // Each pair is the whole phrase and its terms. Wildcard characters must count literally: "50%"
    // matches the title of q:3 but not the "50x" in the title of q:4.
    const std::vector<std::pair<std::string, Strings>> cases = {
        {"JDG20", {"JDG20"}},
        {"jdg", {"jdg", "暗配"}},
        {"ＪＤＧ", {"ｊｄｇ", "ＪＤＧ"}},
        {"émail", {"émail"}},
        {"ÉMAIL", {"ÉMAIL", "搪瓷"}},
        {"50%", {"50%", "a_b", "%"}},
        {"_", {"_", "\\"}},
        {"混凝土垫层", {"混凝土", "垫层", "混凝"}},
        {"", {"混凝土", "空标题"}},
        {"c30", {"c30", "b_1", "5-1-1"}},
        // One-byte terms (no byte pair) and terms whose byte pairs a text
        // holds in other places.
        {"a", {"a", "5", "%"}},
        {"土垫", {"土垫", "凝土垫", "层 混"}},
    };
    // The copy read in one walk, and in rowid ranges joined again (5 ranges
    // of 12 rows: the last one longer), gives the rows in the table's order.
    for (const std::size_t ranges : {0, 5}) {
        SCOPED_TRACE("ranges " + std::to_string(ranges));
        detail::read_like_copy_in_ranges_for_testing(ranges);
        // The clearing comes after the new range setting, because a copy that is already held
        // would be used again and the setting would go untested.
        detail::clear_like_scan_cache_for_testing();
        for (const Scope& scope : scopes) {
            for (const auto& [whole, terms] : cases) expect_same_rows(db, scope, whole, terms);
        }
    }
    // Returns to the default reading and drops the copy made in ranges, so later tests start
    // afresh.
    detail::read_like_copy_in_ranges_for_testing(0);
    detail::clear_like_scan_cache_for_testing();
}

TEST(LikeScan, MatchesSqliteLikeOnTheFixtureCatalogue) {
    test::TempDir dir;
    const Connection db = open_readonly(test::build_fixture_catalog(dir / "fixture.sqlite"));
    const std::vector<Scope> scopes = {
        {std::string("2025"), std::string("building"), {"quota_item"}},
        {std::string("2025"), std::nullopt, {"quota_item"}},
        {std::string("2024"), std::string("installation"), {"bill_item"}},
        {std::string("2025"), std::nullopt, {"work_content", "conversion", "chapter_guidance"}},
    };
    for (const std::size_t ranges : {0, 3}) {
        SCOPED_TRACE("ranges " + std::to_string(ranges));
        detail::read_like_copy_in_ranges_for_testing(ranges);
        detail::clear_like_scan_cache_for_testing();
        for (const char* text : {"人工挖沟槽 三类土 深度2.5m", "屋面卷材防水 SBS 热熔", "JDG20电气配管暗配",
                                 "C30混凝土垫层 100厚", "PPR给水管 热熔 DN32", "水泥稳定碎石基层 厚度20cm"}) {
            // Here the terms come from the query code itself, so the scan is tested with the kind
            // of terms a real search gives it. The phrase loses its blanks because the title side
            // is compared without blanks; a blank left in it could never match.
            const Strings terms = query_terms(text);
            const std::string whole = core::remove_spaces(normalize_query(text));
            for (const Scope& scope : scopes) expect_same_rows(db, scope, whole, terms);
        }
    }
    detail::read_like_copy_in_ranges_for_testing(0);
    detail::clear_like_scan_cache_for_testing();
}

TEST(LikeScan, CopyIsReadOncePerFileAndAfreshWhenReplaced) {
    test::TempDir dir;
    const fs::path path = build_edge_catalog(dir / "edge.sqlite");
    // An earlier test may have left a copy, so the cache is emptied before the counter is noted.
    detail::clear_like_scan_cache_for_testing();
    const int before = detail::like_scan_builds_for_testing();
    const Scope s{std::string("2025"), std::nullopt, {"quota_item"}};
    const detail::LikeScope scope{s.edition, s.discipline, s.types};
    {
        const Connection db = open_readonly(path);
        // The results of these two calls do not matter; they make two different searches share one
        // copy.
        detail::like_any_term_ids(db, scope, {"混凝土"}, 10);
        detail::like_title_ids(db, scope, "", {"混凝土"}, 10);
    }
    {
        const Connection db = open_readonly(path);
        // A new connection to the unchanged file still uses that copy. The empty answer also shows
        // that the term is absent before the row is inserted below.
        EXPECT_EQ(detail::like_any_term_ids(db, scope, {"新增子目"}, 10), Strings{});
    }
    EXPECT_EQ(detail::like_scan_builds_for_testing(), before + 1);

    {
        Connection writer = open_for_writing(path);
        // The code and text are left out and become NULL, so the new row can be found only through
        // its title.
        writer.exec(
            "INSERT INTO chunks (chunk_id, chunk_type, edition, discipline, title) "
            "VALUES ('q:new', 'quota_item', '2025', 'building', '新增子目 加长的标题')");
    }
    // Opened after the writer has closed. Finding the new row shows that the old copy was not
    // used, and the counter shows that exactly one more read was made.
    const Connection db = open_readonly(path);
    EXPECT_EQ(detail::like_any_term_ids(db, scope, {"新增子目"}, 10), Strings{"q:new"});
    EXPECT_EQ(detail::like_scan_builds_for_testing(), before + 2);
}

}  // namespace
}  // namespace yh::catalogue
