#include "catalogue/scans/chunk_rows.h"

#include <atomic>
#include <mutex>

#include "catalogue/scans/fts_scan.h"

namespace yh::catalogue::detail {

namespace {

using Rows = ChunkRowCache::Rows;

// Rows read by earlier searches, per chunk id, for one state of one
// catalogue file: the searches of one analysis name many of the same
// chunks. Bounded: forgotten all at once when full. A run of descriptions
// not seen before names new chunks with every analysis; at 16384 ids the
// rows of a production-size catalogue filled the bound again and again,
// and the searches after each clear read their rows anew.
constexpr std::size_t MAX_KEPT_IDS = 65536;

struct KeptRows {
    FileStamp file;
    std::unordered_map<std::string, Rows> rows;
};

std::atomic<bool> g_keep_rows{true};
std::mutex g_kept_lock;
KeptRows g_kept;

Rows kept_rows(const FileStamp& file, const std::string& chunk_id) {
    std::lock_guard<std::mutex> lock(g_kept_lock);
    if (!(g_kept.file == file)) return nullptr;
    const auto it = g_kept.rows.find(chunk_id);
    return it == g_kept.rows.end() ? nullptr : it->second;
}

void keep_rows(const FileStamp& file, const std::string& chunk_id, const Rows& rows) {
    std::lock_guard<std::mutex> lock(g_kept_lock);
    if (!(g_kept.file == file)) {
        // Rows of another file or an earlier state of this one are never read again.
        g_kept.rows.clear();
        g_kept.file = file;
    }
    if (g_kept.rows.size() >= MAX_KEPT_IDS) g_kept.rows.clear();
    g_kept.rows.emplace(chunk_id, rows);
}

}  // namespace

ChunkRowCache::ChunkRowCache(const Connection& connection)
    : connection_(connection),
      statement_(connection.prepare(std::string("SELECT ") + CHUNK_ROW_COLUMNS + " FROM chunks c WHERE c.chunk_id = ?")),
      file_(g_keep_rows.load(std::memory_order_relaxed) ? file_stamp(connection) : FileStamp()) {}

const std::vector<Json>& ChunkRowCache::rows(const std::string& chunk_id) {
    if (const auto it = rows_.find(chunk_id); it != rows_.end()) return *it->second;
    // An in-memory database (no path) has no state to key the rows by.
    const bool shared = !file_.path.empty() && file_.size >= 0;
    if (shared) {
        if (Rows known = kept_rows(file_, chunk_id)) return *rows_.emplace(chunk_id, std::move(known)).first->second;
    }
    auto read = std::make_shared<std::vector<Json>>();
    statement_.reset().bind(1, chunk_id);
    while (statement_.step()) read->push_back(statement_.row());
    statement_.reset();
    Rows rows = std::move(read);
    if (shared) keep_rows(file_, chunk_id, rows);
    return *rows_.emplace(chunk_id, std::move(rows)).first->second;
}

ChunkRowCache& chunk_rows_for(const Connection& connection, ChunkRowCache* given,
                              std::optional<ChunkRowCache>& local) {
    if (given != nullptr && &given->connection() == &connection) return *given;
    if (!local) local.emplace(connection);
    return *local;
}

void use_kept_chunk_rows_for_testing(bool enabled) {
    g_keep_rows.store(enabled, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(g_kept_lock);
    g_kept = KeptRows();
}

}  // namespace yh::catalogue::detail
