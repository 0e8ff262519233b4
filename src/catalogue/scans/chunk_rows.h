#pragma once
// Chunk rows by id, read once per search.
//
// The recalls of one search (its retrieval channels, stages and full-text,
// catalogue-name and LIKE lists) name many of the same chunks; reading each
// again with its own statement would repeat the work. A ChunkRowCache
// lives for one search on its connection and keeps the rows it has read:
// asking again for an id gives the same rows without another read. The rows
// are those of "SELECT <chunk columns> FROM chunks c WHERE c.chunk_id = ?",
// in that statement's order (one row for a table, where chunk_id is the key).
//
// The rows read are also kept for the process, per chunk id, for the state
// of the catalogue file (path, size and modification time) the cache saw
// when it was created, so the next searches on the same file take them
// from memory; a cache on another file or state reads its own. At most
// 65536 chunk ids are kept (all forgotten at once when full).

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalogue/scans/file_stamp.h"
#include "catalogue/store.h"
#include "core/json.h"

namespace yh::catalogue::detail {

class ChunkRowCache {
  public:
    using Rows = std::shared_ptr<const std::vector<Json>>;

    explicit ChunkRowCache(const Connection& connection);
    ChunkRowCache(const ChunkRowCache&) = delete;
    ChunkRowCache& operator=(const ChunkRowCache&) = delete;

    // The rows of the chunk id, read on first request. Database errors
    // propagate (and nothing is kept for the id).
    const std::vector<Json>& rows(const std::string& chunk_id);

    const Connection& connection() const { return connection_; }

  private:
    const Connection& connection_;
    Statement statement_;
    FileStamp file_;  // empty when rows are not kept for the process
    std::unordered_map<std::string, Rows> rows_;
};

// The cache to use for a recall: `given` when it belongs to the connection,
// else `local`, created on the spot.
ChunkRowCache& chunk_rows_for(const Connection& connection, ChunkRowCache* given,
                              std::optional<ChunkRowCache>& local);

// Test seam: keep rows for the process (true, the default) or read every
// chunk once per cache (false); either call forgets the rows kept so far.
void use_kept_chunk_rows_for_testing(bool enabled);

}  // namespace yh::catalogue::detail
