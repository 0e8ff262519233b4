#pragma once
// A cheap pre-filter for statements that read many rows to keep a few.
//
// Several statements of a search walk an index over thousands of rows and
// read each row of the table only to drop nearly all of them on a column no
// index covers (a bill item, a quota code). When the rows that can pass are
// known in advance from an in-memory copy of those columns, the statement
// gets one more term, yh_rowid_in(<table>.rowid, ?), with the sorted rowids
// of a superset of the passing rows bound as a pointer. SQLite tests terms
// that need only the index before it reads the table row, so the other rows
// are skipped unread. Every original term stays, so the rows that pass, and
// the order in which SQLite meets them, are the statement's own, provided
// the plan is the same: same_query_plan() tells, and the original statement
// runs when it is not.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/store.h"

namespace yh::catalogue::detail {

inline constexpr const char* ROWID_FILTER_FUNCTION = "yh_rowid_in";

// Defines yh_rowid_in(rowid, set) on the connection: true when the first
// argument is an integer in the sorted rowid list bound as the second.
void register_rowid_filter(const Connection& connection);

// Binds a sorted rowid list (kept alive by the caller while the statement
// runs) to a parameter of a statement that calls yh_rowid_in.
void bind_rowid_set(Statement& statement, int parameter, const std::vector<std::int64_t>& sorted_rowids);

// Whether SQLite plans the two statements alike (EXPLAIN QUERY PLAN, with
// the values `bind` binds to each: its flag tells the second statement).
bool same_query_plan(const Connection& connection, const std::string& sql, const std::string& filtered_sql,
                     const std::function<void(Statement&, bool filtered)>& bind);

// The statement to run, bound: `filtered_sql` (the same statement with the
// yh_rowid_in term) when `rowids` is given and SQLite plans both alike, else
// `sql`. `bind` binds the values of either form (its flag tells which, and
// the filtered form binds `*rowids` with bind_rowid_set). `rowids` must
// outlive the statement's steps.
Statement prepare_with_rowid_filter(const Connection& connection, const std::string& sql,
                                    const std::string& filtered_sql,
                                    const std::optional<std::vector<std::int64_t>>& rowids,
                                    const std::function<void(Statement&, bool filtered)>& bind);

// Test seam: how many statements ran in their filtered form in this process.
int rowid_filter_runs_for_testing();

}  // namespace yh::catalogue::detail
