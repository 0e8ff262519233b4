#include "catalogue/scans/link_scan.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "catalogue/scans/file_stamp.h"
#include "catalogue/scans/like_scan.h"

namespace yh::catalogue::detail {

namespace {

std::string code_key(std::string_view code) { return collation_key(code); }

using Rowids = std::vector<std::int64_t>;

struct QuotaRow {
    std::int64_t kind;
    std::string code;  // code_key form
    std::int64_t rowid;
};

// Rows of one table by the values a statement filters on, each list sorted
// for lookup.
struct TableCopy {
    bool usable = false;
    std::vector<std::pair<std::int64_t, std::int64_t>> by_bill;  // (bill item, rowid); links only
    std::vector<QuotaRow> by_quota;
    Rowids any_bill;   // a bill item that is not an integer
    Rowids any_quota;  // a kind that is not an integer or a code that is not text

    void bill_rows(std::int64_t bill, Rowids& out) const {
        auto it = std::lower_bound(by_bill.begin(), by_bill.end(), std::make_pair(bill, INT64_MIN));
        for (; it != by_bill.end() && it->first == bill; ++it) out.push_back(it->second);
    }
    void quota_rows(std::int64_t kind, const std::string& code, Rowids& out) const {
        auto it =
            std::lower_bound(by_quota.begin(), by_quota.end(), std::pair<std::int64_t, const std::string&>(kind, code),
                             [](const QuotaRow& row, const auto& key) {
                                 return row.kind != key.first ? row.kind < key.first : row.code < key.second;
                             });
        for (; it != by_quota.end() && it->kind == kind && it->code == code; ++it) out.push_back(it->rowid);
    }
};

struct Copies {
    std::shared_ptr<const TableCopy> links;
    std::shared_ptr<const TableCopy> quotas;
};

std::atomic<bool> g_link_scan_enabled{true};
std::atomic<int> g_copy_builds{0};

// Reads the rowid and the filtered columns of every row: 0 rowid, 1 bill
// item (NULL for quotas), 2 quota kind, 3 quota code. A statement that cannot
// be prepared, or a row without an integer rowid, leaves the copy unusable.
std::shared_ptr<const TableCopy> read_copy(const Connection& connection, const char* sql, bool with_bill) {
    auto copy = std::make_shared<TableCopy>();
    std::optional<Statement> st;
    try {
        st.emplace(connection.prepare(sql));
    } catch (const DatabaseError&) {
        return copy;  // a view, a table without rowid, a missing column
    }
    sqlite3_stmt* raw = st->handle();
    while (st->step()) {
        if (sqlite3_column_type(raw, 0) != SQLITE_INTEGER) return std::make_shared<TableCopy>();
        const std::int64_t rowid = sqlite3_column_int64(raw, 0);
        if (with_bill) {
            if (sqlite3_column_type(raw, 1) == SQLITE_INTEGER) {
                copy->by_bill.emplace_back(sqlite3_column_int64(raw, 1), rowid);
            } else {
                copy->any_bill.push_back(rowid);
            }
        }
        if (sqlite3_column_type(raw, 2) == SQLITE_INTEGER && sqlite3_column_type(raw, 3) == SQLITE_TEXT) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 3));
            const std::string_view code(text, static_cast<std::size_t>(sqlite3_column_bytes(raw, 3)));
            copy->by_quota.push_back({sqlite3_column_int64(raw, 2), code_key(code), rowid});
        } else {
            copy->any_quota.push_back(rowid);
        }
    }
    std::sort(copy->by_bill.begin(), copy->by_bill.end());
    std::sort(copy->by_quota.begin(), copy->by_quota.end(), [](const QuotaRow& a, const QuotaRow& b) {
        if (a.kind != b.kind) return a.kind < b.kind;
        if (a.code != b.code) return a.code < b.code;
        return a.rowid < b.rowid;
    });
    copy->by_bill.shrink_to_fit();
    copy->by_quota.shrink_to_fit();
    copy->usable = true;
    return copy;
}

struct CopySlot {
    FileStamp file;
    Copies copies;
};

std::mutex g_copies_lock;
std::vector<CopySlot> g_copies;

// The copies of the connection's file, read on first use. An interrupted read
// propagates and leaves nothing behind.
Copies copies_of(const Connection& connection) {
    const FileStamp file = file_stamp(connection);
    std::lock_guard<std::mutex> lock(g_copies_lock);
    for (const CopySlot& slot : g_copies) {
        if (!file.path.empty() && slot.file == file) return slot.copies;
    }
    Copies copies;
    copies.links =
        read_copy(connection, "SELECT rowid, bill_item_id, quota_kind_id, quota_code FROM bill_quota_links", true);
    copies.quotas = read_copy(connection, "SELECT rowid, NULL, quota_kind_id, code FROM quota_items", false);
    ++g_copy_builds;
    if (!file.path.empty()) {
        std::erase_if(g_copies, [&](const CopySlot& slot) { return slot.file.path == file.path; });
        g_copies.push_back({file, copies});
    }
    return copies;
}

// The copies, or absent when the seam turned them off or the read failed
// (an interrupt: the statement that follows fails the same way).
std::optional<Copies> usable_copies(const Connection& connection) {
    if (!g_link_scan_enabled.load()) return std::nullopt;
    try {
        return copies_of(connection);
    } catch (const DatabaseError&) {
        return std::nullopt;
    }
}

Rowids finish(Rowids rows) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

}  // namespace

std::optional<Rowids> link_rows_of_bills(const Connection& connection, const std::vector<long long>& bill_item_ids) {
    const auto copies = usable_copies(connection);
    if (!copies || !copies->links->usable) return std::nullopt;
    const TableCopy& links = *copies->links;
    Rowids rows = links.any_bill;
    for (const long long id : bill_item_ids) links.bill_rows(id, rows);
    return finish(std::move(rows));
}

std::optional<Rowids> link_rows_of_quotas(const Connection& connection,
                                          const std::vector<std::pair<long long, std::string>>& quotas) {
    const auto copies = usable_copies(connection);
    if (!copies || !copies->links->usable) return std::nullopt;
    const TableCopy& links = *copies->links;
    Rowids rows = links.any_quota;
    for (const auto& [kind, code] : quotas) links.quota_rows(kind, code_key(code), rows);
    return finish(std::move(rows));
}

std::optional<Rowids> quota_rows_of(const Connection& connection, const std::vector<long long>& kinds,
                                    const std::vector<std::string>& codes) {
    const auto copies = usable_copies(connection);
    if (!copies || !copies->quotas->usable) return std::nullopt;
    const TableCopy& quotas = *copies->quotas;
    Rowids rows = quotas.any_quota;
    std::vector<std::string> keys;
    keys.reserve(codes.size());
    for (const std::string& code : codes) keys.push_back(code_key(code));
    for (const long long kind : kinds) {
        for (const std::string& key : keys) quotas.quota_rows(kind, key, rows);
    }
    return finish(std::move(rows));
}

void clear_link_scan_cache_for_testing() {
    std::lock_guard<std::mutex> lock(g_copies_lock);
    g_copies.clear();
}

int link_scan_builds_for_testing() { return g_copy_builds.load(); }

void use_link_scan_for_testing(bool enabled) { g_link_scan_enabled.store(enabled); }

}  // namespace yh::catalogue::detail
