#pragma once
// Candidate rows for the lookup of a pasted bill code, from an in-memory
// copy of the chunk columns it filters on.
//
// The lookup asks for the bill chunks of one standard edition (and
// discipline) whose code is the given code or begins with it and a dash,
// first chunk ids first. No index covers the code, so SQLite reads every
// chunk of the catalogue to find a handful. The copy holds, per chunk, its
// rowid, chunk id, type, edition, discipline and code; it is read once per
// catalogue file (path, size and modification time) and kept for the
// process. From it come the rowids of a superset of the chunks the lookup
// can return; the lookup then reads only those rows, with every one of its
// own terms, and sorts them by chunk id itself.
//
// Superset, not the exact rows: values are compared with ASCII letters
// folded and trailing blanks dropped (which covers the BINARY, NOCASE and
// RTRIM collations alike), and a value that is not text is always a
// candidate. The rows found are the lookup's rows in the lookup's order only
// when the candidates' chunk ids are all distinct text (the sort then leaves
// no ties); otherwise, or when the table has no usable rowid or could not be
// read, the answer is absent and the lookup runs as it is.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/store.h"

namespace yh::catalogue::detail {

// Candidates beyond this many are not worth a list of bound rowids.
inline constexpr std::size_t MAX_CODE_CANDIDATES = 400;

// Sorted rowids of the chunks of type "bill_item" in the edition (and the
// discipline when given) whose code may equal `code` or begin with `prefix`;
// absent as described above, or when there are more than
// MAX_CODE_CANDIDATES of them.
std::optional<std::vector<std::int64_t>> bill_code_rows(const Connection& connection, const std::string& code,
                                                        const std::string& prefix, const std::string& edition,
                                                        const std::optional<std::string>& discipline);

// Test seams: forget the copies; how many were read in this process; use no
// candidates at all (false), so the lookup runs as it is.
void clear_code_scan_cache_for_testing();
int code_scan_builds_for_testing();
void use_code_scan_for_testing(bool enabled);

}  // namespace yh::catalogue::detail
