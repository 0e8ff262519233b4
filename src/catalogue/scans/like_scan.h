#pragma once
// The LIKE recalls of the catalogue recall, answered from an in-memory copy
// of the chunk columns they read.
//
// Each of those statements scans the whole chunks table (its patterns begin
// with "%", so no index serves them), which on a catalogue of realistic size
// costs more than the rest of a search. The copy holds, per chunk, its id,
// type, edition, discipline and the title, text and code folded to ASCII
// lower case, in the table's scan order; it is read once per catalogue file
// (path, size and modification time) and kept for the process.
//
// The matching rule is SQLite's LIKE '%term%' with the terms' "%", "_" and
// "\" escaped: a literal substring test in which only the ASCII letters fold
// case, and a NULL column never matches. Each function returns the chunk ids
// the corresponding statement returns, in the same order.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/store.h"

namespace yh::catalogue::detail {

// The scope of a recall: chunk types, and the edition and discipline when given.
struct LikeScope {
    const std::optional<std::string>& edition;
    const std::optional<std::string>& discipline;
    const std::vector<std::string>& chunk_types;
};

// A text naming the scope, as a key of the per-scope caches.
std::string scope_key(const LikeScope& scope);

// The form of a text that is the same for all texts equal under SQLite's
// built-in collations (BINARY, NOCASE, RTRIM): ASCII letters folded, trailing
// blanks dropped. Two texts with different keys are unequal under all three.
std::string collation_key(std::string_view text);

// Title recall: chunks whose title contains any term, best first: 100 when
// the title without its blanks (U+0020) contains `whole` (not when `whole`
// is empty, unless the title is empty), plus one per term the title
// contains; then shorter titles (in characters), then chunk id.
std::vector<std::string> like_title_ids(const Connection& connection, const LikeScope& scope, const std::string& whole,
                                        const std::vector<std::string>& terms, long long limit);

// Chunks whose title or text contains every term, in scan order.
std::vector<std::string> like_every_term_ids(const Connection& connection, const LikeScope& scope,
                                             const std::vector<std::string>& terms, long long limit);

// Chunks whose title, text or code contains any term, in scan order.
std::vector<std::string> like_any_term_ids(const Connection& connection, const LikeScope& scope,
                                           const std::vector<std::string>& terms, long long limit);

// Test seams: forget the in-memory copies; how many were read in this
// process; skip the byte-pair pre-check (false) or use it (true, the
// default). The copy keeps, per column, which byte pairs it holds, so most
// columns that cannot contain a term are passed over without a substring
// search; the answers are the same either way.
void clear_like_scan_cache_for_testing();
int like_scan_builds_for_testing();
void use_like_masks_for_testing(bool enabled);
// Reads the copy in that many rowid ranges, however few its rows (0: as
// many as the cores allow, on a catalogue large enough); the copy kept so
// far stays until cleared.
void read_like_copy_in_ranges_for_testing(std::size_t ranges);

}  // namespace yh::catalogue::detail
