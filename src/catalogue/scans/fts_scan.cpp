#include "catalogue/scans/fts_scan.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "catalogue/scans/file_stamp.h"
#include "catalogue/scans/rowid_filter.h"

namespace yh::catalogue::detail {

// The full-text rows of one scope, by full-text rowid, each with the id of
// its chunk (bytes as stored, for binding back).
struct FulltextScopeIndex {
    bool exact = true;                  // one text chunk id per full-text row
    std::vector<std::int64_t> rowids;   // ascending
    std::vector<std::uint32_t> id_end;  // end of each id in `ids`
    std::string ids;

    // The answers of the full-text statement (rowid and bm25, in its order)
    // per MATCH value and limit, for the file state the rows were read from:
    // the searches of one analysis, and the recalls of one search, ask the
    // same expressions again. Bounded: forgotten all at once when full.
    using Hits = std::vector<std::pair<std::int64_t, Json>>;
    mutable std::mutex hits_lock;
    mutable std::unordered_map<std::string, std::shared_ptr<const Hits>> kept_hits;

    std::shared_ptr<const Hits> hits_of(const std::string& key) const {
        std::lock_guard<std::mutex> lock(hits_lock);
        const auto it = kept_hits.find(key);
        return it == kept_hits.end() ? nullptr : it->second;
    }
    void keep_hits(std::string key, std::shared_ptr<const Hits> hits) const {
        std::lock_guard<std::mutex> lock(hits_lock);
        if (kept_hits.size() >= 4096) kept_hits.clear();
        kept_hits.emplace(std::move(key), std::move(hits));
    }

    std::optional<std::string_view> chunk_id(std::int64_t rowid) const {
        const auto it = std::lower_bound(rowids.begin(), rowids.end(), rowid);
        if (it == rowids.end() || *it != rowid) return std::nullopt;
        const auto i = static_cast<std::size_t>(it - rowids.begin());
        const std::size_t begin = i == 0 ? 0 : id_end[i - 1];
        return std::string_view(ids).substr(begin, id_end[i] - begin);
    }
};

// "c.chunk_type IN (...)" with the edition and discipline when given, and
// the values to bind in order. Outside the anonymous namespace: the scan's
// statements, a class of the header, hold one.
struct ScopeSql {
    std::string sql;
    std::vector<std::string> values;
};

namespace {

std::atomic<bool> g_use_scan{true};
std::atomic<bool> g_keep_hits{true};
std::atomic<int> g_scope_index_builds{0};

ScopeSql scope_sql(const LikeScope& scope) {
    ScopeSql out;
    out.sql = "c.chunk_type IN (";
    for (std::size_t i = 0; i < scope.chunk_types.size(); ++i) {
        out.sql += i == 0 ? "?" : ", ?";
        out.values.push_back(scope.chunk_types[i]);
    }
    out.sql += ")";
    if (scope.edition) {
        out.sql += " AND c.edition = ?";
        out.values.push_back(*scope.edition);
    }
    if (scope.discipline) {
        out.sql += " AND c.discipline = ?";
        out.values.push_back(*scope.discipline);
    }
    return out;
}

int bind_scope(Statement& st, const ScopeSql& scope, int first) {
    int i = first;
    for (const std::string& value : scope.values) st.bind(i++, value);
    return i;
}

std::string joined_sql(const ScopeSql& scope) {
    return std::string("SELECT ") + CHUNK_ROW_COLUMNS +
           ", bm25(chunks_fts) AS bm25_score "
           "FROM chunks_fts JOIN chunks c ON c.chunk_id = chunks_fts.chunk_id WHERE chunks_fts MATCH ? AND " +
           scope.sql + " ORDER BY bm25_score ASC LIMIT ?";
}

void bind_joined(Statement& st, const ScopeSql& scope, const std::string& match, long long limit) {
    st.reset();
    st.bind(1, match);
    st.bind(bind_scope(st, scope, 2), limit);
}

// Every full-text row of the file joined to its chunks, as the statement
// joins them (without MATCH and without the scope): the full-text rowid, the
// chunk id and the three scope columns, each a text or absent when the value
// stored is none. A scope's rows are cut from this one reading: the join
// looks every full-text row's chunk up by its id, and doing that once per
// scope made the first search of each scope read the whole table again.
struct FulltextJoin {
    struct Row {
        std::int64_t rowid = 0;
        std::uint32_t id_end = 0;  // end of the chunk id in `ids`
        bool text_id = true;       // the chunk id is stored as text
        std::uint32_t type = 0, edition = 0, discipline = 0;
    };
    std::vector<Row> rows;
    std::string ids;                                 // the chunk ids, one after another
    std::vector<std::optional<std::string>> values;  // interned scope values; 0 is "not a text"

    std::string_view chunk_id(std::size_t row) const {
        const std::uint32_t begin = row == 0 ? 0 : rows[row - 1].id_end;
        return std::string_view(ids).substr(begin, rows[row].id_end - begin);
    }

    std::uint32_t intern(sqlite3_stmt* raw, int column, std::unordered_map<std::string, std::uint32_t>& ids) {
        if (sqlite3_column_type(raw, column) != SQLITE_TEXT) return 0;
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(raw, column));
        std::string value(bytes == nullptr ? "" : bytes, static_cast<std::size_t>(sqlite3_column_bytes(raw, column)));
        const auto [found, fresh] = ids.emplace(std::move(value), static_cast<std::uint32_t>(values.size()));
        if (fresh) values.emplace_back(found->first);
        return found->second;
    }
};

std::shared_ptr<const FulltextJoin> read_fulltext_join(const Connection& connection) {
    auto join = std::make_shared<FulltextJoin>();
    join->values.emplace_back(std::nullopt);
    std::unordered_map<std::string, std::uint32_t> ids;
    Statement st = connection.prepare(
        "SELECT chunks_fts.rowid, c.chunk_id, c.chunk_type, c.edition, c.discipline FROM chunks_fts "
        "JOIN chunks c ON c.chunk_id = chunks_fts.chunk_id");
    while (st.step()) {
        sqlite3_stmt* raw = st.handle();
        FulltextJoin::Row row;
        row.rowid = sqlite3_column_int64(raw, 0);
        row.text_id = sqlite3_column_type(raw, 1) == SQLITE_TEXT;
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(raw, 1));
        join->ids.append(bytes == nullptr ? "" : bytes, static_cast<std::size_t>(sqlite3_column_bytes(raw, 1)));
        row.id_end = static_cast<std::uint32_t>(join->ids.size());
        row.type = join->intern(raw, 2, ids);
        row.edition = join->intern(raw, 3, ids);
        row.discipline = join->intern(raw, 4, ids);
        join->rows.push_back(std::move(row));
    }
    return join;
}

// The rows of the join in the scope: which full-text rows belong to it, and
// through which chunk id, as the statement's filter selects them.
std::shared_ptr<const FulltextScopeIndex> scope_rows(const FulltextJoin& join, const LikeScope& scope) {
    const auto is = [&](std::uint32_t value, const std::string& wanted) {
        return join.values[value] && *join.values[value] == wanted;
    };
    auto index = std::make_shared<FulltextScopeIndex>();
    std::vector<std::size_t> in_scope;
    for (std::size_t i = 0; i < join.rows.size(); ++i) {
        const FulltextJoin::Row& row = join.rows[i];
        if (!std::any_of(scope.chunk_types.begin(), scope.chunk_types.end(),
                         [&](const std::string& type) { return is(row.type, type); })) {
            continue;
        }
        if (scope.edition && !is(row.edition, *scope.edition)) continue;
        if (scope.discipline && !is(row.discipline, *scope.discipline)) continue;
        if (!row.text_id) index->exact = false;
        in_scope.push_back(i);
    }
    const auto rowid = [&](std::size_t i) { return join.rows[i].rowid; };
    std::stable_sort(in_scope.begin(), in_scope.end(),
                     [&](std::size_t a, std::size_t b) { return rowid(a) < rowid(b); });
    for (std::size_t i = 1; i < in_scope.size(); ++i) {
        if (rowid(in_scope[i]) == rowid(in_scope[i - 1])) index->exact = false;  // a full-text row with two chunks
    }
    if (!index->exact) return index;
    index->rowids.reserve(in_scope.size());
    index->id_end.reserve(in_scope.size());
    std::size_t bytes = 0;
    for (const std::size_t i : in_scope) bytes += join.chunk_id(i).size();
    index->ids.reserve(bytes);
    for (const std::size_t i : in_scope) {
        index->rowids.push_back(rowid(i));
        index->ids += join.chunk_id(i);
        index->id_end.push_back(static_cast<std::uint32_t>(index->ids.size()));
    }
    return index;
}

struct ScopeIndexSlot {
    FileStamp file;
    std::string scope;
    std::shared_ptr<const FulltextScopeIndex> index;
};

struct JoinSlot {
    FileStamp file;
    std::shared_ptr<const FulltextJoin> join;
};

std::mutex g_scope_index_lock;
std::vector<ScopeIndexSlot> g_scope_indexes;
std::vector<JoinSlot> g_joins;

std::shared_ptr<const FulltextScopeIndex> scope_index(const Connection& connection, const LikeScope& scope) {
    const FileStamp file = file_stamp(connection);
    const std::string key = scope_key(scope);
    std::lock_guard<std::mutex> lock(g_scope_index_lock);
    for (const ScopeIndexSlot& slot : g_scope_indexes) {
        if (!file.path.empty() && slot.file == file && slot.scope == key) return slot.index;
    }
    std::shared_ptr<const FulltextJoin> join;
    for (const JoinSlot& slot : g_joins) {
        if (!file.path.empty() && slot.file == file) join = slot.join;
    }
    // An interrupted or failed read leaves nothing behind.
    if (!join) join = read_fulltext_join(connection);
    std::shared_ptr<const FulltextScopeIndex> index = scope_rows(*join, scope);
    ++g_scope_index_builds;
    if (!file.path.empty()) {
        // A replaced file is never read through its old rows again.
        const auto stale = [&](const auto& slot) { return slot.file.path == file.path && !(slot.file == file); };
        std::erase_if(g_scope_indexes, stale);
        std::erase_if(g_joins, stale);
        if (std::none_of(g_joins.begin(), g_joins.end(), [&](const JoinSlot& slot) { return slot.file == file; })) {
            g_joins.push_back({file, join});
        }
        g_scope_indexes.push_back({file, key, index});
    }
    return index;
}

}  // namespace

struct FulltextScan::Statements {
    ScopeSql scope;
    std::optional<Statement> joined;  // without an exact index
    std::optional<Statement> hits;
    std::optional<Statement> chunk;
};

FulltextScan::FulltextScan(const Connection& connection, const LikeScope& scope)
    : statements_(std::make_unique<Statements>()) {
    statements_->scope = scope_sql(scope);
    if (g_use_scan.load()) index_ = scope_index(connection, scope);
    if (!index_ || !index_->exact) {
        statements_->joined.emplace(connection.prepare(joined_sql(statements_->scope)));
        return;
    }
    register_rowid_filter(connection);
    statements_->hits.emplace(connection.prepare(
        std::string("SELECT rowid, bm25(chunks_fts) AS bm25_score FROM chunks_fts WHERE chunks_fts MATCH ? AND ") +
        ROWID_FILTER_FUNCTION + "(rowid, ?) ORDER BY bm25_score ASC LIMIT ?"));
    statements_->chunk.emplace(connection.prepare(std::string("SELECT ") + CHUNK_ROW_COLUMNS +
                                                  " FROM chunks c WHERE c.chunk_id = ? AND " + statements_->scope.sql));
}

FulltextScan::~FulltextScan() = default;

std::vector<Json> FulltextScan::rows(const std::string& match, long long limit,
                                     const std::function<bool(const std::string&)>& wanted, ChunkRowCache* cache) {
    std::vector<Json> out;
    if (statements_->joined) {
        Statement& st = *statements_->joined;
        bind_joined(st, statements_->scope, match, limit);
        while (st.step()) {
            Json row = st.row();
            if (wanted(core::get_text(row, "chunk_id"))) out.push_back(std::move(row));
        }
        return out;
    }

    const bool keep = g_keep_hits.load(std::memory_order_relaxed);
    std::string key = match;
    key += '\0';
    key += std::to_string(limit);
    std::shared_ptr<const FulltextScopeIndex::Hits> answer = keep ? index_->hits_of(key) : nullptr;
    if (!answer) {
        Statement& hits = *statements_->hits;
        hits.reset();
        hits.bind(1, match);
        bind_rowid_set(hits, 2, index_->rowids);
        hits.bind(3, limit);
        auto read = std::make_shared<FulltextScopeIndex::Hits>();
        while (hits.step()) read->emplace_back(hits.integer(0), hits.value(1));
        hits.reset();
        answer = read;
        if (keep) index_->keep_hits(std::move(key), answer);
    }
    std::vector<std::pair<std::string, Json>> found;
    for (const auto& [rowid, bm25] : *answer) {
        const auto id = index_->chunk_id(rowid);
        if (!id) continue;  // never: the function let only rows of the scope through
        std::string chunk_id(*id);
        if (wanted(chunk_id)) found.emplace_back(std::move(chunk_id), bm25);
    }

    Statement& chunk = *statements_->chunk;
    for (auto& [chunk_id, bm25] : found) {
        if (cache != nullptr) {
            // The chunk's only row is the one the join met in the scope.
            const std::vector<Json>& known = cache->rows(chunk_id);
            if (known.size() == 1) {
                Json row = known.front();
                row["bm25_score"] = std::move(bm25);
                out.push_back(std::move(row));
                continue;
            }
        }
        chunk.reset();
        chunk.bind(1, chunk_id);
        bind_scope(chunk, statements_->scope, 2);
        if (!chunk.step()) continue;  // never: the index came from the same rows
        Json row = chunk.row();
        row["bm25_score"] = std::move(bm25);
        out.push_back(std::move(row));
    }
    chunk.reset();
    return out;
}

std::vector<Json> fulltext_rows_joined(const Connection& connection, const LikeScope& scope, const std::string& match,
                                       long long limit) {
    const ScopeSql sql = scope_sql(scope);
    Statement st = connection.prepare(joined_sql(sql));
    bind_joined(st, sql, match, limit);
    std::vector<Json> out;
    while (st.step()) out.push_back(st.row());
    return out;
}

void clear_fulltext_scan_cache_for_testing() {
    std::lock_guard<std::mutex> lock(g_scope_index_lock);
    g_scope_indexes.clear();
    g_joins.clear();
}

int fulltext_scan_builds_for_testing() { return g_scope_index_builds.load(); }

void use_fulltext_scan_for_testing(bool enabled) { g_use_scan.store(enabled); }

void use_kept_fulltext_hits_for_testing(bool enabled) { g_keep_hits.store(enabled, std::memory_order_relaxed); }

}  // namespace yh::catalogue::detail
