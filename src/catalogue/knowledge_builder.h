#pragma once
// Offline tooling for the maintainers of the catalogue data (no caller in the
// interactive program): derive candidate bill-to-quota relations from the
// catalogue's links, read each quota's parameter conditions out of its
// printed title and condition text, decide which relations already have
// complete independent PDF evidence, write the production knowledge manifest
// with only verified relations, export a review sheet and check a manifest.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/knowledge.h"
#include "core/json.h"

namespace yh::catalogue {

using core::Json;

inline constexpr const char* KNOWLEDGE_PRODUCTION_POLICY = "OUR_PDF_EVIDENCE + VERIFIED only";
inline constexpr int KNOWLEDGE_SCHEMA_VERSION = 4;

// The methods a reviewer may record for a manifest relation.
inline constexpr std::array<std::string_view, 4> VERIFICATION_METHODS = {"PENDING_HUMAN", "LEGACY_CURATED",
                                                                         "HUMAN_PDF_REVIEW", "AUTOMATED_PDF_EVIDENCE"};

// The 14 columns of the review sheet, in order.
inline constexpr std::array<std::string_view, 14> REVIEW_COLUMNS = {
    "bill_code",  "bill_name",  "discipline",   "quota_code", "quota_name",    "role",        "conditions",
    "exclusions", "source_pdf", "source_pages", "confidence", "review_status", "review_note", "evidence_hash"};

// One candidate relation of a bill and a quota, as the manifest stores it
// (without its provenance, which to_dict rebuilds).
struct BillQuotaKnowledge {
    std::string bill_record_id;
    std::string quota_record_id;
    std::string bill_code;
    std::string bill_name;
    std::string quota_code;
    std::string quota_name;
    std::string role;
    std::string discipline;
    std::string bill_edition;
    std::string quota_edition;
    std::vector<Json> parameter_conditions;
    Json applicability = Json::object();
    Json exclusions = Json::object();
    std::vector<std::string> source_pdf;
    std::vector<long long> source_pages;
    std::string evidence;
    std::string evidence_hash;
    std::string review_status = "PENDING_HUMAN_REVIEW";
    std::string review_note;
    std::string condition_text;

    // The relation map with its rebuilt `production_provenance`. Throws
    // PolicyViolation when the data-source check or the provenance fails.
    Json to_dict() const;
};

// Candidate relations from the 2024 links of the catalogue (default: the
// usual catalogue file) to its 2025 quotas, one per bill code, quota code,
// discipline and quota edition. Catalogue errors (also a missing `raw_json`
// column) reach the caller.
std::vector<BillQuotaKnowledge> build_verified_knowledge(
    const std::optional<std::filesystem::path>& catalogue_path = std::nullopt);

// Writes the production manifest (temporary file, then rename) and returns its
// path. Throws PolicyViolation, writing nothing, when any relation fails its
// conversion or is not verified.
std::filesystem::path write_manifest(const std::vector<BillQuotaKnowledge>& relations,
                                     const std::filesystem::path& path = knowledge_manifest_path());

// One row map of the 14 review columns per relation.
std::vector<Json> review_rows(const std::vector<BillQuotaKnowledge>& relations);

// The review sheet as CSV (UTF-8 with a byte-order mark, CR LF line ends).
std::filesystem::path write_review_csv(const std::vector<BillQuotaKnowledge>& relations,
                                       const std::filesystem::path& path);

// Checks the raw manifest file: {valid, relation_count, errors}. Every
// relation the loader rejects is reported with its reason, each accepted one
// is checked for its review and evidence fields, and a manifest the loader
// rejects as a whole is not valid. relation_count counts accepted relations.
//
// A relation edited after its review is refused too: its evidence must hash
// to its evidence_hash and name its codes and names, and the catalogue
// records its ids name (in `catalog`, else the program's catalogue when
// there is one) must carry those codes and names, and its units where the
// relation states them.
Json validate_manifest(const std::filesystem::path& path = knowledge_manifest_path(),
                       const std::optional<std::filesystem::path>& catalog = std::nullopt);

namespace detail {
// Candidate relations from the links of one standard edition to the quotas of
// one quota edition (build_verified_knowledge takes 2024 and 2025).
std::vector<BillQuotaKnowledge> knowledge_from_links(const std::filesystem::path& catalogue_path,
                                                     const std::string& link_edition,
                                                     const std::string& quota_edition);
// The relation role read from a quota title and condition joined by a blank.
std::string relation_role(std::string_view text, std::string_view bill_code);
// The parameter conditions of a quota title and condition for a role.
std::vector<Json> parameter_conditions(std::string_view text, std::string_view role);
// The older flat form of a list of conditions.
Json flat_applicability(const std::vector<Json>& conditions);
// The canonical evidence text of a relation's two ends and conditions.
std::string evidence_text(const Json& evidence);
}  // namespace detail

}  // namespace yh::catalogue
