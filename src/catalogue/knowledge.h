#pragma once
// Verified bill-to-quota knowledge. The catalogue's links only say that a
// quota may belong to a bill; the knowledge manifest records which of them
// were verified against the printed books, with the two PDF pages that prove
// each relation, the parameter conditions under which the quota applies and a
// provenance entry per end tied to an owned source PDF by its SHA-256.
//
// Only relations that pass every provenance check of the data-source policy
// count. The accepted relations are kept in memory per state of the manifest
// file (path, size, times, inode) and the owned-PDF digests they were checked
// against; the state is looked at on every lookup, so a replaced, removed or
// unreadable manifest takes effect at the next link. The owned-PDF digests are
// read once per process.
//
// A manifest defect never reaches the caller (the relation simply does not
// count), but each one leaves a single warning in the log for the maintainer.

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace yh::catalogue {

using core::Json;

// The knowledge's own relation roles ("additional" marks a paving relation).
inline constexpr std::array<std::string_view, 6> RELATION_ROLES = {"main",       "curing",     "transport",
                                                                   "additional", "adjustment", "alternative"};

// manifests/bill-quota-knowledge.json beside the program.
std::filesystem::path knowledge_manifest_path();

// How far a search result's relations are verified.
struct RelationDiagnostic {
    std::string status;
    std::string reason;
    std::optional<long long> verified_relation_count;
    std::optional<long long> candidate_quota_count;

    Json to_dict() const;
};

// The code as trimmed text without a trailing "-000".
std::string normalize_code(const Json& value);

// Accepted relations of the manifest, unchanged and in file order. Never
// throws: a missing, unreadable or malformed manifest gives an empty list.
std::vector<Json> load_knowledge(const std::filesystem::path& manifest_path = knowledge_manifest_path());

// The first accepted relation for the two codes (normalised); discipline and
// editions filter only when not empty.
std::optional<Json> relation_for(const Json& bill_code, const Json& quota_code, std::string_view discipline = {},
                                 std::string_view quota_edition = {}, std::string_view bill_edition = {},
                                 const std::filesystem::path& manifest_path = knowledge_manifest_path());

// Writes the index by scope beside the manifest ("<manifest>.scopes", see
// knowledge_scopes.h) from the manifest as it is on disk, so that a first
// search reads only the relations of its scope. Whoever writes a manifest
// writes its index after it. A manifest that cannot be indexed (not plainly
// valid JSON, no relations, changed while it was scanned) gets none, and an
// index there is removed; returns whether one was written. Throws OsError
// when the index cannot be written.
bool write_knowledge_scopes(const std::filesystem::path& manifest_path = knowledge_manifest_path());

// Reads the manifest into memory ahead of its first lookup, so an analysis
// can have it read while it searches; nothing when the reading is kept
// already, the manifest or the owned-source registry is missing, or keeping
// is off. Never throws, and a lookup still looks at the file again.
void prepare_knowledge(const std::filesystem::path& manifest_path = knowledge_manifest_path());

// The code of the catalogue record a record id names ("bill:…", "quota:…"),
// or none when no record has that id.
using RecordCodes = std::function<std::optional<std::string>(const std::string& record_id)>;

// Marks a catalogue link with its verified relation's evidence, or as lacking
// one; changes the link in place and returns it. Throws PolicyViolation only
// when an accepted relation's provenance fails the final-answer evidence check.
//
// A relation counts only when its codes are those of the catalogue records
// its ids name: for a record the link itself is, the link says so; for
// another (a record sharing its code) `record_codes` is asked, and without
// it the relation does not count. A relation whose codes were changed after
// its review so is never evidence for the record they now lead to.
Json& attach_relation_evidence(Json& link, const Json& bill_code,
                               const std::filesystem::path& manifest_path = knowledge_manifest_path(),
                               const RecordCodes& record_codes = {});

namespace detail {
class FoundRelation;
}  // namespace detail

// The verified knowledge as it stands when the lookup is made: the manifest's
// state is looked at once for all the links a lookup marks (a load of links
// marks them against one reading), where attach_relation_evidence and
// relation_for look at it for every call.
class KnowledgeLookup {
  public:
    explicit KnowledgeLookup(std::filesystem::path manifest_path = knowledge_manifest_path());
    ~KnowledgeLookup();
    KnowledgeLookup(const KnowledgeLookup&) = delete;
    KnowledgeLookup& operator=(const KnowledgeLookup&) = delete;

    // attach_relation_evidence against this lookup's reading.
    Json& attach(Json& link, const Json& bill_code, const RecordCodes& record_codes = {}) const;
    // The first accepted relation for the two codes, as relation_for; null when none.
    std::shared_ptr<const detail::FoundRelation> find(const Json& bill_code, const Json& quota_code,
                                                      std::string_view discipline = {},
                                                      std::string_view quota_edition = {},
                                                      std::string_view bill_edition = {}) const;

  private:
    struct Reading;
    std::filesystem::path path_;
    std::unique_ptr<const Reading> reading_;  // null: each lookup reads the manifest afresh
};

// The verification state of a search result's links (`links`, `quotas`).
RelationDiagnostic relation_diagnostic(const Json& search_result, std::string_view bill_code = {});

// "HUMAN_PROFESSIONAL_VERIFIED", "PDF_EVIDENCE_VERIFIED" or "PENDING_HUMAN_REVIEW".
std::string knowledge_trust_level(const Json& relation);

// Normalised owned-PDF path -> upper-case SHA-256, from the source registry
// (source_registry_path()). The first successful read is kept for the life of
// the process; a failed read throws PolicyViolation and is tried again next time.
std::map<std::string, std::string> owned_pdf_hashes();

// The two provenance entries (bill end, quota end) a relation must carry, built
// from the relation and the owned-PDF digests. Throws PolicyViolation.
Json rebuild_relation_provenance(const Json& relation);

// Test seam: forget the owned-PDF digests so the registry is read again.
void reset_owned_pdf_hashes_for_testing();

namespace detail {
// Why load_knowledge does not accept one relation, or absent when it does
// (the manifest validator reports these reasons).
std::optional<std::string> relation_rejection(const Json& relation);

// Test seam: with false the manifest is read and checked afresh on every
// lookup (and nothing is kept); either way forgets what is kept.
void use_kept_knowledge_for_testing(bool enabled);
// How many times a manifest was read and checked in this process.
int knowledge_readings_for_testing();
// With true a manifest counts as settled however lately it was written, so
// a test need not wait for the file clock (a reading by scope, and a
// reading trusted on the file's state alone, need a settled file).
void treat_knowledge_as_settled_for_testing(bool settled);
}  // namespace detail

}  // namespace yh::catalogue
