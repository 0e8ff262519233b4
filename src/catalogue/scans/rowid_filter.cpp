/*
 * Lets a SQL statement test a rowid against a sorted in-memory list, and picks between a statement
 * and its filtered twin. The function is registered first, since SQLite cannot compile the
 * filtered text without it. Both texts are then explained with their values bound, and the
 * filtered one is prepared only if the plans match. The list travels as a raw pointer, so it is
 * neither copied nor freed here.
 */
#include "catalogue/scans/rowid_filter.h"

#include <algorithm>
#include <atomic>

namespace yh::catalogue::detail {

namespace {

// SQLite hands the pointer back only when the type string given at binding matches the one asked
// for, so both sides use this constant.
constexpr const char* POINTER_TYPE = "yh_rowid_set";

std::atomic<int> g_filtered_runs{0};

void rowid_in(sqlite3_context* context, int, sqlite3_value** values) {
    const auto* set = static_cast<const std::vector<std::int64_t>*>(sqlite3_value_pointer(values[1], POINTER_TYPE));
    // The binary search needs ascending rowids; an unsorted list could miss members and so drop
    // rows. A missing set or a non-integer rowid gives 0.
    const bool inside = set != nullptr && sqlite3_value_type(values[0]) == SQLITE_INTEGER &&
                        std::binary_search(set->begin(), set->end(), sqlite3_value_int64(values[0]));
    sqlite3_result_int(context, inside ? 1 : 0);
}

std::vector<std::string> plan_of(const Connection& connection, const std::string& sql,
                                 const std::function<void(Statement&)>& bind) {
    Statement st = connection.prepare("EXPLAIN QUERY PLAN " + sql);
    bind(st);
    // Rows of id, parent, unused, detail. Ids are bytecode addresses, which
    // the extra term moves: steps are compared by position and detail.
    std::vector<long long> ids;
    std::vector<std::string> plan;
    while (st.step()) {
        const long long parent = st.integer(1);
        const auto at = std::find(ids.begin(), ids.end(), parent);
        // Top-level steps, whose parent is no listed id, get -1. Rows (id 3, parent 0) and (id 7,
        // parent 3) give positions -1 and 0, and so do ids 5 and 9 with parents 0 and 5.
        const long long parent_position = at == ids.end() ? -1 : static_cast<long long>(at - ids.begin());
        ids.push_back(st.integer(0));
        plan.push_back(std::to_string(parent_position) + " " + st.text(3));
    }
    return plan;
}

}  // namespace

void register_rowid_filter(const Connection& connection) {
    // Defining a function again expires every compiled statement of the
    // connection, which would then be compiled again on its next run.
    if (!connection.first_time(ROWID_FILTER_FUNCTION)) return;
    const int rc =
        sqlite3_create_function_v2(connection.handle(), ROWID_FILTER_FUNCTION, 2, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                   nullptr, &rowid_in, nullptr, nullptr, nullptr);
    // Busy: the function is defined already (always the same definition) and
    // a statement of the connection is running.
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) throw_sqlite_error(connection.handle(), rc);
}

void bind_rowid_set(Statement& statement, int parameter, const std::vector<std::int64_t>& sorted_rowids) {
    const int rc = sqlite3_bind_pointer(statement.handle(), parameter,
                                        const_cast<std::vector<std::int64_t>*>(&sorted_rowids), POINTER_TYPE, nullptr);
    if (rc != SQLITE_OK) throw_sqlite_error(sqlite3_db_handle(statement.handle()), rc);
}

bool same_query_plan(const Connection& connection, const std::string& sql, const std::string& filtered_sql,
                     const std::function<void(Statement&, bool filtered)>& bind) {
    const auto plain = plan_of(connection, sql, [&](Statement& st) { bind(st, false); });
    const auto filtered = plan_of(connection, filtered_sql, [&](Statement& st) { bind(st, true); });
    return plain == filtered;
}

Statement prepare_with_rowid_filter(const Connection& connection, const std::string& sql,
                                    const std::string& filtered_sql,
                                    const std::optional<std::vector<std::int64_t>>& rowids,
                                    const std::function<void(Statement&, bool filtered)>& bind) {
    bool filtered = false;
    // An absent list means the plain statement, while a present but empty one may still filter,
    // and then passes no row.
    if (rowids) {
        register_rowid_filter(connection);
        filtered = same_query_plan(connection, sql, filtered_sql, bind);
    }
    Statement st = connection.prepare(filtered ? filtered_sql : sql);
    bind(st, filtered);
    // Counted once prepared and bound, before any step.
    if (filtered) ++g_filtered_runs;
    return st;
}

int rowid_filter_runs_for_testing() { return g_filtered_runs.load(); }

}  // namespace yh::catalogue::detail
