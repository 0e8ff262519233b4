/*
 * Fixes the words and limits shared by the guarded run and the model, so that both are held to one
 * spelling. A role name is the common key: it looks up the prompt version, the instruction text
 * and the answer schema, and the runtime files its status and outputs under the same name. The
 * vocabularies and the instruction texts belong together, since the texts repeat several
 * vocabulary words as plain literals. The maps are references to objects that live behind
 * functions, so including this header copies none of them.
 */
#pragma once
// The contract between the guarded runtime and the chat model: the runtime's
// constants, the closed vocabularies, the JSON schema of each role's answer
// and the exact text of each role prompt (with its one schema-repair retry).
// Fixed data and pure functions only; the schemas and the prompt manifest are
// built once.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace yh::ai {

using core::Json;

// ---- runtime constants --------------------------------------------------------------

inline constexpr const char* RUNTIME_VERSION = "round12-ai-throughout-v2";
// The three role names are also JSON keys: the runtime stores role status and role outputs under
// them and reports them as fallback stages. Changing a text here changes the published outcome as
// well as the lookup.
inline constexpr const char* UNDERSTAND = "UNDERSTAND";
inline constexpr const char* PROFESSIONAL_REVIEW = "PROFESSIONAL_REVIEW";
inline constexpr const char* FINAL_AUDIT = "FINAL_AUDIT";
// The order is the order in which the run calls the roles, and it is the order of the required and
// completed stage lists in the outcome.
inline constexpr std::array<std::string_view, 3> ROLES = {UNDERSTAND, PROFESSIONAL_REVIEW, FINAL_AUDIT};
// Counts retries after a first reply, not calls in total; the architecture manifest publishes it
// as schema_repair_retries.
inline constexpr int MAX_SCHEMA_REPAIRS = 1;
// Counts repeated searches, not reviews. The runtime adds one for the first review, so 2 here
// means up to three reviews: the first two may each start a new search, and a request made by the
// third is recorded but not carried out.
inline constexpr int MAX_RERETRIEVAL_ROUNDS = 2;
// Upper bound for bills when the runtime builds the candidate pool, both before a review and for a
// fallback.
inline constexpr int RETRIEVAL_BILL_LIMIT = 30;
// Used twice in the runtime: as the limit handed to the compiled retrieval itself and as the quota
// bound of the candidate pool built from its result. Lowering it therefore narrows the search and
// not just the pool.
inline constexpr int RETRIEVAL_QUOTA_LIMIT = 60;
// A tighter tier than the retrieval limits: 10 against 30 for bills and 20 against 60 for quotas.
// The manifest lists the two tiers separately, so keep these at or below the retrieval values.
inline constexpr int AI_BILL_FACT_LIMIT = 10;
inline constexpr int AI_QUOTA_FACT_LIMIT = 20;
inline constexpr const char* LIVE_HTTP = "LIVE_HTTP";
// Doubles as a marker: the runtime writes it into a local final result and later reads it back
// from there to decide that the run was a fallback.
inline constexpr const char* LOCAL_SAFE_FALLBACK = "LOCAL_SAFE_FALLBACK";
// The mode of a run that did not fall back. It says nothing about whose choice won, because a
// completed run can still keep the local result; decision_source carries that.
inline constexpr const char* AI_THROUGHOUT = "AI_THROUGHOUT";

// Each prompt has a version apart from RUNTIME_VERSION, so one prompt can move on without renaming
// the others.
inline constexpr const char* UNDERSTAND_PROMPT_VERSION = "round12-understand-v2";
inline constexpr const char* PROFESSIONAL_REVIEW_PROMPT_VERSION = "round12-professional-review-v2";
inline constexpr const char* FINAL_AUDIT_PROMPT_VERSION = "round12-final-audit-v2";

// ---- closed vocabularies (the order is visible to the model) ---------------------------

inline constexpr std::array<std::string_view, 5> MAXIMUM_SUPPORTED_ANSWERS = {
    "BILL_ONLY_CONFIDENT", "BILL_AND_MAIN_QUOTA_CONFIDENT", "FULL_QUOTA_SET_CONFIDENT", "NEEDS_CLARIFICATION",
    "REJECT_ALL"};
// The review instructions below spell out the same eleven names in the same order. That text is a
// literal and is not built from this array, so an axis added, renamed or moved here needs the same
// edit there.
inline constexpr std::array<std::string_view, 11> BILL_EVIDENCE_AXES = {"WORK_FAMILY",
                                                                        "TARGET_OBJECT",
                                                                        "TARGET_ELEMENT",
                                                                        "ACTION",
                                                                        "MATERIAL",
                                                                        "METHOD",
                                                                        "LOCATION",
                                                                        "PROJECT_CHARACTERISTICS",
                                                                        "WORK_CONTENT",
                                                                        "CATALOG_PATH",
                                                                        "SEMANTIC_CONTRADICTIONS"};
inline constexpr std::array<std::string_view, 5> DISCIPLINES = {"building", "installation", "municipal", "landscape",
                                                                "unknown"};
// The runtime reads meaning into three of these. REQUEST_RERETRIEVAL can start another round, and
// a review made up solely of REJECT_ALL, REQUEST_CLARIFICATION and REQUEST_RERETRIEVAL skips the
// final audit. A new action counts as a selection there until it is added to that test.
inline constexpr std::array<std::string_view, 7> REVIEW_ACTIONS = {
    "SELECT_EXISTING_BILL", "SELECT_EXISTING_QUOTA", "SELECT_EXISTING_QUOTA_SET", "ASSIGN_ROLE",
    "REJECT_ALL",           "REQUEST_CLARIFICATION", "REQUEST_RERETRIEVAL"};
// None of these names a new candidate, in line with the audit being a veto. REQUEST_RERETRIEVAL at
// this point does not lead back into the review rounds, which have ended by the time the audit is
// called.
inline constexpr std::array<std::string_view, 4> FINAL_DECISIONS = {"ACCEPT", "REJECT", "NEEDS_CLARIFICATION",
                                                                    "REQUEST_RERETRIEVAL"};
// The only facts a review may ask the user for.
inline constexpr std::array<std::string_view, 29> CLARIFICATION_FIELDS = {"bridge_spec",
                                                                          "material",
                                                                          "connection_method",
                                                                          "installation_method",
                                                                          "diameter",
                                                                          "thickness",
                                                                          "depth",
                                                                          "soil_type",
                                                                          "transport_distance",
                                                                          "paving_method",
                                                                          "curing_method",
                                                                          "layer_count",
                                                                          "strength_grade",
                                                                          "location",
                                                                          "construction_method",
                                                                          "cement_content",
                                                                          "cross_section",
                                                                          "plant_spec",
                                                                          "hydrant_spec",
                                                                          "scaffold_spec",
                                                                          "cushion_location",
                                                                          "material_application",
                                                                          "layer_combination",
                                                                          "layering_plan",
                                                                          "transport_scope",
                                                                          "critical_condition",
                                                                          "method",
                                                                          "distance",
                                                                          "layers"};
// A set: a review question about one of these is only advice when the local
// proposal already stands.
inline constexpr std::array<std::string_view, 6> OPTIONAL_CONSTRUCTION_DETAIL_FIELDS = {
    "method", "curing_method", "paving_method", "connection_method", "construction_method", "installation_method"};

// The quota line roles sorted by code point, as the quota-selection schema
// lists them.
const std::vector<std::string>& quota_selection_roles();

// ---- fixed texts ------------------------------------------------------------------------

inline constexpr const char* FACT_AUTHORITY_DIRECTIVE =
    "You have no fact creation authority. Use only candidate facts supplied. Never invent Bill/Quota IDs. Reject "
    "when evidence is insufficient.";
// The payload of this role holds just the raw input, so the model has been shown no catalogue
// record when it answers; that is why codes and ids are forbidden here. The exact copy of
// raw_input matters because the answer is validated against the original text.
inline constexpr const char* UNDERSTAND_INSTRUCTIONS =
    "Interpret the original construction description. Preserve raw_input exactly. Split independent processes into "
    "work_items. Plan searches using concepts and filters only; do not emit any Bill code, Quota code, record_id, "
    "expected answer, or catalog fact. work_item_id must be a JSON string using W1, W2, and so on.";
// The text refers to payload fields by name, such as allowed_work_item_ids and
// allowed_parameter_fact_refs, so it has to change together with the code that builds the review
// input.
inline constexpr const char* PROFESSIONAL_REVIEW_INSTRUCTIONS =
    "Review the supplied local candidate facts as a construction cost professional. You may select existing "
    "candidates, assign roles, reject all, request a material clarification, or request a bounded re-retrieval. "
    "Never restate or manufacture candidate facts. Parameter reasoning must cite parameter_fact_refs; do not output "
    "parameter values as catalog claims. Every parameter_fact_ref must be copied exactly from "
    "allowed_parameter_fact_refs. If none applies, return an empty array. Every decision work_item_id must be copied "
    "exactly from allowed_work_item_ids. Compare every Bill candidate explicitly across WORK_FAMILY, TARGET_OBJECT, "
    "TARGET_ELEMENT, ACTION, MATERIAL, METHOD, LOCATION, PROJECT_CHARACTERISTICS, WORK_CONTENT, CATALOG_PATH, and "
    "SEMANTIC_CONTRADICTIONS. Return bill_candidate_assessments and determine the maximum level safely supported: "
    "BILL_ONLY_CONFIDENT, BILL_AND_MAIN_QUOTA_CONFIDENT, FULL_QUOTA_SET_CONFIDENT, NEEDS_CLARIFICATION, or "
    "REJECT_ALL. Bill and Quota information sufficiency are independent: never clear a supported Bill merely because "
    "a Quota parameter is missing.";
// The limits stated here match what the runtime hands to the audit check: the record ids selected
// in the reviewed result and its work item ids, not the wider candidate pool.
inline constexpr const char* FINAL_AUDIT_INSTRUCTIONS =
    "Audit the already selected proposal. You may accept, reject, require an existing clarification, or request "
    "bounded re-retrieval. You cannot create or replace a candidate and candidate_record_ids may reference only "
    "records already selected in the proposal. reviewed_work_item_ids must copy every value from "
    "allowed_work_item_ids exactly once. Preserve a selected Bill when the audit only rejects an unresolved Quota "
    "component.";

// ---- built once ---------------------------------------------------------------------------

namespace detail {
// Functions and not global objects, because the references below are bound by calling them during
// static initialization. They must be able to build their value at that moment, without relying on
// globals of other source files being ready.
const Json& prompt_versions();
const Json& prompt_instructions();
const Json& role_schemas();
}  // namespace detail

// Role to prompt version, role to instruction text, role to answer schema.
inline const Json& PROMPT_VERSIONS = detail::prompt_versions();
inline const Json& PROMPT_INSTRUCTIONS = detail::prompt_instructions();
// A reference like the two above, and const, so a caller that wants to alter a schema has to work
// on a copy.
inline const Json& ROLE_SCHEMAS = detail::role_schemas();

const Json& understand_schema();
const Json& professional_review_schema();
const Json& final_audit_schema();

bool is_role(std::string_view role);

// ---- texts built from the contract -----------------------------------------------------

// SHA-256 of the value's canonical JSON, upper-case hexadecimal.
std::string sha256_json(const Json& value);

// The single user message of a role call. With repair errors, the first 20
// of them and the first 12000 characters of the previous reply follow the
// payload. Throws core::ValueError "UNKNOWN_AI_ROLE:<role>" for another role.
std::string build_role_prompt(std::string_view role, const Json& payload,
                              const std::vector<std::string>& repair_errors = {}, std::string_view previous_reply = "");

// The self-description of the three role prompts with its fingerprints.
const Json& prompt_manifest();

}  // namespace yh::ai
