/*
 * Answers a bill-code lookup with candidate rowids taken from an in-memory copy of the chunk
 * columns. bill_code_rows gets the copy for the connection's file from copy_of, which calls
 * read_copy when it holds none for that file state, and then filters it chunk by chunk. The copies
 * sit in g_code_cache under g_lock and are handed out as shared pointers to const, so the
 * filtering itself runs without the lock. An absent result means the scan cannot answer, while an
 * empty list means no chunk can match.
 */
#include "catalogue/scans/code_scan.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_set>

#include "catalogue/scans/file_stamp.h"
#include "catalogue/scans/like_scan.h"

namespace yh::catalogue::detail {

namespace {

std::string fold(std::string_view text) { return collation_key(text); }

// A column value: its folded text, or absent when it is not text (such a
// value never rules a chunk out).
using Folded = std::optional<std::string>;

struct ChunkKeys {
    std::int64_t rowid = 0;
    Folded chunk_id;  // folded; absent when not text
    Folded type;
    Folded edition;
    Folded discipline;
    Folded code;  // folded without dropping trailing blanks: prefixes are compared byte by byte
    bool code_null = false;
};

// While usable is false the chunks say nothing about the table. Such a copy is cached too, so a
// failed prepare is not repeated for the same file state.
struct Copy {
    bool usable = false;
    std::vector<ChunkKeys> chunks;
};

constexpr const char* BILL_TYPE = "bill_item";  // folded form

std::atomic<bool> g_code_scan_enabled{true};
std::atomic<int> g_code_builds{0};

// The type is checked before the text is fetched, since sqlite3_column_text may convert a number
// and so hide that it was not text.
Folded folded_column(sqlite3_stmt* raw, int column) {
    if (sqlite3_column_type(raw, column) != SQLITE_TEXT) return std::nullopt;
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(raw, column));
    const std::string_view text(bytes == nullptr ? "" : bytes, static_cast<std::size_t>(sqlite3_column_bytes(raw, column)));
    return fold(text);
}

// A failing prepare gives an unusable copy, which is kept; a DatabaseError during the stepping
// passes on to copy_of, which keeps nothing.
std::shared_ptr<const Copy> read_copy(const Connection& connection) {
    auto copy = std::make_shared<Copy>();
    std::optional<Statement> st;
    try {
        st.emplace(connection.prepare("SELECT rowid, chunk_id, chunk_type, edition, discipline, code FROM chunks"));
    } catch (const DatabaseError&) {
        return copy;  // a view, a table without rowid, a missing column
    }
    sqlite3_stmt* raw = st->handle();
    while (st->step()) {
        if (sqlite3_column_type(raw, 0) != SQLITE_INTEGER) return std::make_shared<Copy>();
        ChunkKeys keys;
        keys.type = folded_column(raw, 2);
        // Only bill chunks are ever asked for.
        if (keys.type && *keys.type != BILL_TYPE) continue;
        keys.rowid = sqlite3_column_int64(raw, 0);
        keys.chunk_id = folded_column(raw, 1);
        keys.edition = folded_column(raw, 3);
        keys.discipline = folded_column(raw, 4);
        // A NULL and a number both leave the code absent, but only the NULL may be skipped later;
        // the number has to stay a candidate.
        keys.code_null = sqlite3_column_type(raw, 5) == SQLITE_NULL;
        if (sqlite3_column_type(raw, 5) == SQLITE_TEXT) {
            const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(raw, 5));
            std::string code(bytes == nullptr ? "" : bytes, static_cast<std::size_t>(sqlite3_column_bytes(raw, 5)));
            for (char& c : code) {
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            }
            keys.code = std::move(code);
        }
        copy->chunks.push_back(std::move(keys));
    }
    copy->usable = true;
    return copy;
}

struct CodeCacheSlot {
    FileStamp file;
    std::shared_ptr<const Copy> copy;
};

std::mutex g_lock;
std::vector<CodeCacheSlot> g_code_cache;

// The lock is held during the read, so threads asking for the same new file state wait and then
// share one copy.
std::shared_ptr<const Copy> copy_of(const Connection& connection) {
    // Taken before the read: if the file changes in between, the copy is filed under the older
    // stamp and a lookup with the newer one misses it.
    const FileStamp file = file_stamp(connection);
    if (file.path.empty()) return nullptr;  // an in-memory database: nothing to keep
    std::lock_guard<std::mutex> lock(g_lock);
    for (const CodeCacheSlot& slot : g_code_cache) {
        if (slot.file == file) return slot.copy;
    }
    std::shared_ptr<const Copy> copy;
    try {
        copy = read_copy(connection);
    } catch (const DatabaseError&) {
        return nullptr;  // unreadable now (an interrupt): try again next time
    }
    ++g_code_builds;
    // A replaced file is never read through its old copy again.
    std::erase_if(g_code_cache, [&](const CodeCacheSlot& slot) { return slot.file.path == file.path; });
    g_code_cache.push_back({file, copy});
    return copy;
}

bool may_equal(const Folded& value, const std::string& wanted) { return !value || *value == wanted; }

}  // namespace

std::optional<std::vector<std::int64_t>> bill_code_rows(const Connection& connection, const std::string& code,
                                                        const std::string& prefix, const std::string& edition,
                                                        const std::optional<std::string>& discipline) {
    if (!g_code_scan_enabled.load(std::memory_order_relaxed)) return std::nullopt;
    const std::shared_ptr<const Copy> copy = copy_of(connection);
    if (!copy || !copy->usable) return std::nullopt;
    const std::string type_key = BILL_TYPE;
    const std::string edition_key = fold(edition);
    const std::optional<std::string> discipline_key = discipline ? std::optional<std::string>(fold(*discipline))
                                                                 : std::nullopt;
    const std::string code_key = fold(code);
    // Lowered in the same way as the stored codes, with trailing blanks kept, so starts_with
    // compares like with like.
    std::string prefix_key = prefix;
    for (char& c : prefix_key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }

    std::vector<std::int64_t> rowids;
    std::unordered_set<std::string> ids;
    for (const ChunkKeys& chunk : copy->chunks) {
        if (chunk.code_null) continue;  // NULL is never equal to anything
        if (!may_equal(chunk.type, type_key) || !may_equal(chunk.edition, edition_key)) continue;
        if (discipline_key && !may_equal(chunk.discipline, *discipline_key)) continue;
        // With code "A1" and prefix "A1-", stored "a1" passes by equality and "A1-7" by prefix,
        // while "A12" fails both and is dropped.
        if (chunk.code && fold(*chunk.code) != code_key && !chunk.code->starts_with(prefix_key)) continue;
        // Ties of the sort by chunk id would leave the order to the plan.
        if (!chunk.chunk_id || !ids.insert(*chunk.chunk_id).second) return std::nullopt;
        rowids.push_back(chunk.rowid);
        // A list of exactly 400 is still returned; the 401st candidate makes the answer absent.
        if (rowids.size() > MAX_CODE_CANDIDATES) return std::nullopt;
    }
    std::sort(rowids.begin(), rowids.end());
    return rowids;
}

void clear_code_scan_cache_for_testing() {
    std::lock_guard<std::mutex> lock(g_lock);
    g_code_cache.clear();
}

int code_scan_builds_for_testing() { return g_code_builds.load(); }

void use_code_scan_for_testing(bool enabled) { g_code_scan_enabled.store(enabled, std::memory_order_relaxed); }

}  // namespace yh::catalogue::detail
