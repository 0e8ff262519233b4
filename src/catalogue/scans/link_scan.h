#pragma once
// Candidate rows for the link statements, from an in-memory copy of the
// columns they filter on.
//
// The link table has no index on the bill item or the quota code, and the
// quota table none on the code, so the statements that load links walk every
// link of an edition (or every quota of a kind) and read each row to keep a
// few. The copy holds, per row of bill_quota_links, its rowid, bill item and
// quota kind and code, and per row of quota_items its rowid, kind and code;
// it is read once per catalogue file (path, size and modification time) and
// kept for the process. From it come the rowids of a superset of the rows a
// statement can keep, for its yh_rowid_in pre-filter (rowid_filter.h).
//
// Superset, not the exact rows: a bill item or kind matches only as an
// integer, so a row holding any other type is always a candidate; codes are
// compared with ASCII letters folded and trailing blanks dropped, which
// covers the BINARY, NOCASE and RTRIM collations alike. Every answer is
// absent when the table has no usable rowid (a view, a table without rowid)
// or could not be read: the statement then runs as it is.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/store.h"

namespace yh::catalogue::detail {

// Sorted rowids of the links that may belong to one of the bill items.
std::optional<std::vector<std::int64_t>> link_rows_of_bills(const Connection& connection,
                                                            const std::vector<long long>& bill_item_ids);

// Sorted rowids of the links that may name one of the (quota kind, code) pairs.
std::optional<std::vector<std::int64_t>> link_rows_of_quotas(
    const Connection& connection, const std::vector<std::pair<long long, std::string>>& quotas);

// Sorted rowids of the quota items that may have one of the kinds and one of
// the codes.
std::optional<std::vector<std::int64_t>> quota_rows_of(const Connection& connection, const std::vector<long long>& kinds,
                                                       const std::vector<std::string>& codes);

// Test seams: forget the copies; how many were read in this process; use no
// candidates at all (false), so every statement runs as it is.
void clear_link_scan_cache_for_testing();
int link_scan_builds_for_testing();
void use_link_scan_for_testing(bool enabled);

}  // namespace yh::catalogue::detail
