#pragma once
// The data-source policy: facts may come only from our own catalogue and our
// own source PDFs. Nothing taken from the commercial reference product (vorta,
// also spelled vorte, 沃塔) may reach the verified relation knowledge, the
// context sent to a chat model or the evidence behind a final answer.
//
// The policy never supplies or repairs a fact; it only refuses. It holds the
// reference check run before a record is used, the provenance rules that tie
// a verified relation's two ends to owned, hashed PDF pages, and offline
// checks for maintainers (provenance building, manifest validation and scans
// of a source tree and of a built release).

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/json.h"

namespace yh::catalogue {

using core::Json;

// The policy's refusal of a record or text; the message is English and names
// the purpose and the finding paths.
class PolicyViolation : public core::ValueError {
  public:
    using core::ValueError::ValueError;
    std::string name() const override { return "PolicyViolation"; }
};

inline constexpr const char* OUR_PDF_EVIDENCE = "OUR_PDF_EVIDENCE";
inline constexpr const char* REFERENCE_DISAGREEMENT = "EXTERNAL_REFERENCE_DISAGREEMENT";
inline constexpr const char* REVIEW_REQUIRED = "REVIEW_REQUIRED";
inline constexpr const char* RELATION_EXTRACT_VERSION = "bill-quota-pdf-evidence-v1";

// The fields of a provenance entry, in their order.
inline constexpr std::array<std::string_view, 9> REQUIRED_PROVENANCE_FIELDS = {
    "source_type", "source_pdf",      "source_page", "source_sha256",      "edition",
    "discipline",  "extract_version", "record_id",   "verification_status"};

// The registry of owned PDFs: manifests/source-pdfs.json beside the program.
std::filesystem::path source_registry_path();

// ---- the reference check --------------------------------------------------------

// Paths (from "input") of every key or value in `value` that points at the
// reference product, de-duplicated and sorted by code point.
std::vector<std::string> reference_findings(const Json& value);

// Throws PolicyViolation "<purpose> rejects commercial reference input: " and
// the first eight findings when `value` holds reference data.
void assert_our_source_only(const Json& value, std::string_view purpose);

// ---- provenance -----------------------------------------------------------------

// The error texts of one provenance entry, in rule order (empty when valid).
std::vector<std::string> validate_production_provenance(const Json& entry);

// Throws PolicyViolation unless `entries` is a non-empty list of valid
// provenance entries free of reference data.
void validate_final_answer_evidence(const Json& entries);

// A review event recording that a reference source disagrees with a record,
// keeping none of the reference's facts. Throws core::ValueError
// "record_id is required" for an empty id.
Json reference_disagreement(const Json& record_id);

// A registered PDF path in comparable form: backslashes as slashes, trimmed,
// case-folded.
std::string normalize_source_path(std::string_view path);

// ---- offline maintainer checks ----------------------------------------------------

// The two provenance entries (bill end, then quota end) of a verified relation,
// with the digests of the owned-PDF registry. Throws PolicyViolation.
Json build_relation_provenance(const Json& relation, const std::filesystem::path& registry_path);

// Checks every relation of a knowledge manifest against the registry.
// Returns {valid, relation_count, provenance_count, errors}. Unreadable inputs
// and an invalid registry throw PolicyViolation.
Json validate_relation_manifest(const std::filesystem::path& manifest_path, const std::filesystem::path& registry_path);

// Traces of the reference product in a source tree: the dependency manifests
// (CMakeLists.txt and scripts/install-deps at the root), the #include lines of
// the sources under src/, and the data files the build installs beside the
// program (everything under resources/). Sorted, de-duplicated findings.
std::vector<std::string> scan_runtime_dependencies(const std::filesystem::path& root);

// Traces of the reference product in a built release (a file or a folder),
// read only: file names, raw markers in data files and asset references in
// text. Sorted, de-duplicated findings.
std::vector<std::string> scan_release_package(const std::filesystem::path& release);

namespace detail {
// One provenance entry for end 0 (bill) or 1 (quota) of a relation.
Json provenance_entry(const Json& relation, int end, const std::string& sha256, const std::string& verification_status);
}  // namespace detail

}  // namespace yh::catalogue
