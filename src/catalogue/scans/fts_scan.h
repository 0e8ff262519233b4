#pragma once
// The full-text statements of the catalogue recall, without the join per
// matched row.
//
// The recall asks for the chunks of one scope (chunk types, and the edition
// and discipline when given) that match an FTS5 expression, best bm25 first:
//
//   SELECT c.<chunk columns>, bm25(chunks_fts) AS bm25_score
//   FROM chunks_fts JOIN chunks c ON c.chunk_id = chunks_fts.chunk_id
//   WHERE chunks_fts MATCH ? AND <scope> ORDER BY bm25_score ASC LIMIT ?
//
// Written that way SQLite looks up the chunk of every matched row and
// computes its bm25 before the scope filter drops most of them; a common
// trigram matches thousands of rows. Here the full-text rows of a scope
// (rowid and chunk id, found by the same join and filter without MATCH) are
// read once per catalogue file (path, size and modification time) and scope
// and kept for the process. The statement then runs on the full-text table
// alone: a function of this connection keeps the rows of the scope before
// bm25 is computed, SQLite sorts and cuts them as above, and only the rows
// that survive are read from `chunks`. The rows, their values and their
// order are those of the joined statement, ties of equal bm25 included
// (SQLite keeps those in the order the full-text table yields them, which is
// the same for both forms).
//
// When the join gives one full-text row more than one chunk, or a chunk id
// that is not text (a view or an unusual table), the joined statement runs
// unchanged.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/scans/chunk_rows.h"
#include "catalogue/scans/like_scan.h"
#include "catalogue/store.h"
#include "core/json.h"

namespace yh::catalogue::detail {

// The chunk columns every recall row holds, in this order.
inline constexpr const char* CHUNK_ROW_COLUMNS =
    "c.chunk_id, c.chunk_type, c.edition, c.discipline, c.code, c.title, c.source_path, c.pdf_page, c.text, "
    "c.metadata_json";

struct FulltextScopeIndex;

// The full-text statement of one scope on one connection, for any number of
// MATCH values. Construction reads (or finds) the scope's rows; database
// errors (no full-text table, an interrupt) propagate.
class FulltextScan {
  public:
    FulltextScan(const Connection& connection, const LikeScope& scope);
    ~FulltextScan();
    FulltextScan(const FulltextScan&) = delete;
    FulltextScan& operator=(const FulltextScan&) = delete;

    // The rows of the statement for `match`, at most `limit`, in its order:
    // the chunk columns and "bm25_score". Rows whose chunk id `wanted`
    // refuses are left out (the caller holds them already); they still count
    // towards the limit, as in the statement. Chunk rows are taken from
    // `cache` when it holds the one row of an id.
    std::vector<Json> rows(const std::string& match, long long limit,
                           const std::function<bool(const std::string&)>& wanted, ChunkRowCache* cache = nullptr);

  private:
    struct Statements;
    std::shared_ptr<const FulltextScopeIndex> index_;
    std::unique_ptr<Statements> statements_;
};

// The joined statement itself, every row: the reference form of the above.
std::vector<Json> fulltext_rows_joined(const Connection& connection, const LikeScope& scope, const std::string& match,
                                       long long limit);

// Test seams: forget the scope rows; how many were read in this process;
// run the joined statement instead (false) or the scan (true, the default).
void clear_fulltext_scan_cache_for_testing();
int fulltext_scan_builds_for_testing();
void use_fulltext_scan_for_testing(bool enabled);
// Test seam: keep the full-text statement's answers per MATCH value and
// limit with the scope's rows (true, the default), or run the statement
// every time (false).
void use_kept_fulltext_hits_for_testing(bool enabled);

}  // namespace yh::catalogue::detail
