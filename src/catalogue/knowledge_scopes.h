#pragma once
// The index by scope of a knowledge manifest, a small file beside it
// ("<manifest>.scopes"). A search marks links of one quota edition, one bill
// edition and mostly one discipline, and looks up a few dozen code pairs; on
// a production manifest of a few hundred MiB, reading and checking every
// relation costs most of the first search. The index maps each scope (the
// relation's discipline, quota edition and bill edition, each absent when
// not text) to its relations in file order, each with its byte range and its
// two normalised codes, so a reading takes the scopes its lookups ask for
// and reads, parses and checks only the relations a lookup finds there.
//
// The index is written from the manifest's bytes on disk, only when the
// whole text is valid JSON of the shape a quick scan takes (so relations
// read one by one are accepted exactly as a reading of the whole file
// accepts them), and carries the manifest's size and modification time
// (nanoseconds): an index of another state of the file, or one that does not
// read back whole, is not used, and neither is one of a file changed lately
// (the reader waits until the file has settled, as for a reading trusted on
// its state). Size and time are what a copy that keeps file times keeps, so
// an index copied with its manifest stays good. A relation read through the
// index must have the codes and scope the index gives it, or the reading
// turns to the whole file; a rewrite that kept the size and the nanosecond
// time and gave a relation another scope or codes would go unseen, which
// only a forged file time makes possible. Acceptance is not recorded: each
// relation is checked against the owned-PDF digests of the moment, as in a
// whole read (a refused one warns when a lookup meets it). Part of the
// verified knowledge (knowledge.h); only its modules use this header.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace yh::catalogue::knowledge_detail {

struct FileState;

// One relation as the index gives it.
struct IndexedRelation {
    std::size_t begin = 0, end = 0;  // [begin, end) in the manifest
    std::string bill_code, quota_code;  // normalised (normalize_code)
};

// The relations of one scope.
struct ScopeEntry {
    std::optional<std::string> discipline;
    std::optional<std::string> quota_edition;
    std::optional<std::string> bill_edition;
    std::vector<IndexedRelation> relations;  // file order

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

// The index's text and back; parse gives none for a text that is not a
// whole index.
std::string scope_table_text(const ScopeTable& table);
std::optional<ScopeTable> parse_scope_table(std::string_view text);

// The index of the manifest in the given state: none when it is missing,
// unreadable, malformed or of another state of the file.
std::optional<ScopeTable> read_scope_table(const std::filesystem::path& manifest_path, const FileState& state);

// The scope a relation belongs to, its relations empty.
ScopeEntry scope_of(const core::Json& relation);

// Test seam: with false the index is never read, so every first lookup reads
// the whole manifest (the benchmarks compare the two ways).
void use_knowledge_scopes_for_testing(bool enabled);
bool uses_knowledge_scopes();

}  // namespace yh::catalogue::knowledge_detail
