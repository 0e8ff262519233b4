/*
 * Reads the rows of a chunk through one prepared statement and keeps them by chunk id, so a
 * repeated id costs no second query.
 */
#include "catalogue/chunk_rows.h"

#include "catalogue/fts_scan.h"

namespace yh::catalogue::detail {

ChunkRowCache::ChunkRowCache(const Connection& connection)
    : connection_(connection),
      statement_(connection.prepare(std::string("SELECT ") + CHUNK_ROW_COLUMNS + " FROM chunks c WHERE c.chunk_id = ?")) {}

const std::vector<Json>& ChunkRowCache::rows(const std::string& chunk_id) {
    if (const auto it = rows_.find(chunk_id); it != rows_.end()) return it->second;
    std::vector<Json> read;
    statement_.reset().bind(1, chunk_id);
    while (statement_.step()) read.push_back(statement_.row());
    statement_.reset();
    // An id without rows is stored as an empty list and not queried again.
    return rows_.emplace(chunk_id, std::move(read)).first->second;
}

ChunkRowCache& chunk_rows_for(const Connection& connection, ChunkRowCache* given,
                              std::optional<ChunkRowCache>& local) {
    // A cache is reused only on its own connection; otherwise the caller's `local` is filled on
    // first need.
    if (given != nullptr && &given->connection() == &connection) return *given;
    if (!local) local.emplace(connection);
    return *local;
}

}  // namespace yh::catalogue::detail
