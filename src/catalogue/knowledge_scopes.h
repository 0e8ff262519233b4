#pragma once
// The index by scope of a knowledge manifest, a small file beside it
// ("<manifest>.scopes"). A search marks links of one quota edition, one bill
// edition and mostly one discipline, so it needs only the relations of that
// scope; on a production manifest of a few hundred MiB reading them alone
// saves most of the first search's reading. The index maps each scope
// (the relation's discipline, quota edition and bill edition, each absent
// when not text) to the byte ranges of its relations in file order, with a
// check value of those bytes.
//
// The index is written from the manifest's bytes on disk, only when the
// whole text is valid JSON of the shape a quick scan takes (so a reading of
// the ranges alone accepts exactly what a reading of the whole file would),
// and carries the manifest's size and modification time (nanoseconds): an
// index of another state of the file, or one that does not read back whole,
// is not used, and neither is one of a file changed lately (the reader waits
// until the file has settled, as for a reading trusted on its state). Size
// and time are what a copy that keeps file times keeps, so an index copied
// with its manifest stays good. A scope's check value makes sure its ranges
// still hold the relations they were cut from; a rewrite that kept the size
// and the nanosecond time and moved a relation into a scope it was not in
// would go unseen, which only a forged file time makes possible.
// Acceptance is not recorded: every relation read is checked against the
// owned-PDF digests of the moment, as in a whole read. Part of the verified
// knowledge (knowledge.h); only its modules use this header.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace yh::catalogue::knowledge_detail {

struct FileState;

// The relations of one scope.
struct ScopeEntry {
    std::optional<std::string> discipline;
    std::optional<std::string> quota_edition;
    std::optional<std::string> bill_edition;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;  // [begin, end), file order
    std::uint64_t check = 0;                                  // of the ranges' bytes, in order

    // Whether a lookup filtering on these fields (empty: any) may find a
    // relation of this scope.
    bool may_hold(std::string_view wanted_discipline, std::string_view wanted_quota_edition,
                  std::string_view wanted_bill_edition) const;
};

struct ScopeTable {
    long long size = -1;
    long long mtime_ns = -1;
    std::vector<ScopeEntry> scopes;
};

// Where the index of a manifest lies.
std::filesystem::path scopes_path(const std::filesystem::path& manifest_path);

// The check value of a scope's bytes: `relation_check` of each relation's
// text, folded in file order from zero by `fold_check`.
std::uint64_t relation_check(std::string_view bytes);
inline std::uint64_t fold_check(std::uint64_t folded, std::uint64_t relation) {
    return (folded ^ relation) * 0x100000001b3ULL + 0x9e3779b97f4a7c15ULL;
}

// The index's text and back; parse gives none for a text that is not a
// whole index.
std::string scope_table_text(const ScopeTable& table);
std::optional<ScopeTable> parse_scope_table(std::string_view text);

// The index of the manifest in the given state: none when it is missing,
// unreadable, malformed or of another state of the file.
std::optional<ScopeTable> read_scope_table(const std::filesystem::path& manifest_path, const FileState& state);

// The scope a relation belongs to, its ranges empty.
ScopeEntry scope_of(const core::Json& relation);

// Test seam: with false the index is never read, so every first lookup reads
// the whole manifest (the benchmarks compare the two ways).
void use_knowledge_scopes_for_testing(bool enabled);
bool uses_knowledge_scopes();

}  // namespace yh::catalogue::knowledge_detail
