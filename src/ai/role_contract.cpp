/*
 * Builds the JSON schemas that the answers of the three model roles must follow, and turns them
 * into prompts and a hashed manifest. The schemas are put together once, on first use, and then
 * shared read-only by the accessors, the prompt builder and the manifest, so the text a model sees
 * and the text that is hashed come from the same objects. Versions, instructions and schemas are
 * looked up by role name, so a role added to the role list needs an entry in all three maps. A
 * change to a schema therefore reaches both the prompt and the recorded hashes.
 */
#include "ai/role_contract.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/errors.h"
#include "core/text.h"
#include "pipeline/records.h"

namespace yh::ai {

namespace {

// Keeps the order of the array, which becomes the order of the enum in the schema text and so
// affects its hash.
template <std::size_t N>
Json list_of(const std::array<std::string_view, N>& values) {
    Json out = Json::array();
    for (auto value : values) out.push_back(std::string(value));
    return out;
}

Json list_of(const std::vector<std::string>& values) { return core::to_json_list(values); }

// Every answer object refuses keys its schema does not list.
Json object_schema(std::initializer_list<std::pair<const char*, Json>> properties,
                   std::initializer_list<const char*> required) {
    Json props = Json::object();
    // Properties and required names are passed separately: a property missing from the required
    // list is optional, but its value is still checked when present.
    for (const auto& [key, schema] : properties) props[key] = schema;
    Json req = Json::array();
    for (const char* key : required) req.push_back(key);
    return Json{{"type", "object"}, {"properties", props}, {"required", req}, {"additionalProperties", false}};
}

Json array_schema(const Json& items, std::optional<int> max_items = std::nullopt) {
    Json out = {{"type", "array"}, {"items", items}};
    // Without a limit the maxItems key is left out altogether, so the array may have any length.
    if (max_items) out["maxItems"] = *max_items;
    return out;
}

Json enum_schema(Json values) { return Json{{"type", "string"}, {"enum", std::move(values)}}; }

// Allows null as the value, which is not the same as allowing the key to be absent: a nullable
// property that is also listed as required must still be written out, as null.
Json nullable(const Json& schema) { return Json{{"anyOf", Json::array({schema, Json{{"type", "null"}}})}}; }

// Functions rather than constants: the schemas may be built while other
// translation units are still being initialised.
Json string_schema() { return Json{{"type", "string"}}; }
Json string_list() { return array_schema(string_schema()); }
Json nullable_string() { return Json{{"type", Json::array({"string", "null"})}}; }
Json nullable_boolean() { return Json{{"type", Json::array({"boolean", "null"})}}; }

// A vocabulary followed by the empty text ("not stated").
template <std::size_t N>
Json with_empty(const std::array<std::string_view, N>& values) {
    Json out = list_of(values);
    // The extra empty value lets an answer fill in the field without choosing a term; without it
    // the enum would refuse "".
    out.push_back("");
    return out;
}

struct Schemas {
    Json understand;
    Json professional_review;
    Json final_audit;
};

// Works from the inside out: small shapes such as a parameter or a filter come first and are then
// embedded whole in the larger ones. Nothing is shared by reference in the resulting schema, so
// each role's schema can be read alone, and an edit to a shared shape changes every schema that
// embeds it.
Schemas build_schemas() {
    // The value may be text, a number or null, but the key must be there, so a parameter mentioned
    // without a value is given as null together with its source span.
    const Json parameter = object_schema(
        {
            {"name", string_schema()},
            {"value", Json{{"type", Json::array({"string", "number", "integer", "null"})}}},
            {"unit", nullable_string()},
            {"source_span", string_schema()},
            {"confidence", enum_schema(Json::array({"HIGH", "MEDIUM", "LOW"}))},
        },
        {"name", "value", "unit", "source_span", "confidence"});
    const Json ambiguity =
        object_schema({{"field", string_schema()}, {"question", string_schema()}, {"impact", string_schema()}},
                      {"field", "question", "impact"});
    const Json work_item = object_schema(
        {
            {"work_item_id", string_schema()},
            {"source_span", string_schema()},
            {"action", string_schema()},
            {"work_family", string_schema()},
            {"target_object", string_schema()},
            {"target_element", string_schema()},
            {"material", string_schema()},
            {"methods", string_list()},
            {"locations", string_list()},
            {"parameters", array_schema(parameter)},
            {"process_mentions", string_list()},
            {"ambiguities", array_schema(ambiguity, 3)},
        },
        {"work_item_id", "source_span", "action", "work_family", "target_object", "target_element", "material",
         "methods", "locations", "parameters", "process_mentions", "ambiguities"});
    // Used both for the filters of the query plan and for the constraints of a new retrieval
    // request, so a change here alters all three role schemas.
    const Json query_filter =
        object_schema({{"field", string_schema()}, {"value", string_schema()}}, {"field", "value"});
    const Json query_plan = object_schema(
        {
            {"bill_query", string_schema()},
            {"quota_query", string_schema()},
            {"retrieval_queries", array_schema(string_schema(), 6)},
            {"semantic_concepts", string_list()},
            {"structured_filters", array_schema(query_filter, 12)},
            {"required_parameter_types", string_list()},
        },
        {"bill_query", "quota_query", "retrieval_queries", "semantic_concepts", "structured_filters",
         "required_parameter_types"});

    Schemas out;
    // The descriptive fields stand at the top level as well as in each work item, and all of them
    // are required in both places. The limit of 12 work items matches the limit of 12 decisions in
    // the review; raising only this one would leave the review unable to answer for each item.
    out.understand = object_schema(
        {
            {"schema_version", enum_schema(Json::array({"round12_understand_v1"}))},
            {"raw_input", string_schema()},
            {"discipline", enum_schema(list_of(DISCIPLINES))},
            {"work_items", array_schema(work_item, 12)},
            {"action", string_schema()},
            {"work_family", string_schema()},
            {"target_object", string_schema()},
            {"target_element", string_schema()},
            {"material", string_schema()},
            {"methods", string_list()},
            {"locations", string_list()},
            {"parameters", array_schema(parameter)},
            {"process_mentions", string_list()},
            {"ambiguities", array_schema(ambiguity, 3)},
            {"query_plan", query_plan},
        },
        {"schema_version", "raw_input", "discipline", "work_items", "action", "work_family", "target_object",
         "target_element", "material", "methods", "locations", "parameters", "process_mentions", "ambiguities",
         "query_plan"});

    // Shared by the review decisions and the final audit; both wrap it as nullable, so an answer
    // that asks for no new retrieval gives null.
    const Json reretrieval = object_schema(
        {
            {"reason", string_schema()},
            {"missing_concept", string_schema()},
            {"proposed_query_terms", array_schema(string_schema(), 8)},
            {"structured_constraints", array_schema(query_filter, 12)},
        },
        {"reason", "missing_concept", "proposed_query_terms", "structured_constraints"});
    // The allowed roles come from the pipeline's own list, so the schema follows it without a
    // second copy to maintain.
    const Json quota_selection =
        object_schema({{"record_id", string_schema()}, {"role", enum_schema(list_of(quota_selection_roles()))}},
                      {"record_id", "role"});
    const Json parameter_fact_ref =
        object_schema({{"record_id", string_schema()}, {"fact_key", string_schema()}}, {"record_id", "fact_key"});
    const Json clarification = object_schema({{"missing_fact", enum_schema(list_of(CLARIFICATION_FIELDS))},
                                              {"question", string_schema()},
                                              {"impact", string_schema()}},
                                             {"missing_fact", "question", "impact"});
    const Json assessment = object_schema(
        {
            {"record_id", string_schema()},
            {"supported_axes", string_list()},
            {"contradicting_axes", string_list()},
            {"unknown_axes", string_list()},
            {"why_candidate_matches", string_schema()},
            {"why_candidate_may_not_match", string_schema()},
        },
        {"record_id", "supported_axes", "contradicting_axes", "unknown_axes", "why_candidate_matches",
         "why_candidate_may_not_match"});
    // Eight of the properties are required; the six from the candidate assessments onward are
    // optional. A decision holds at most one bill, so the list is either empty or has a single id,
    // while up to 20 quota selections may go with it.
    const Json decision = object_schema(
        {
            {"work_item_id", string_schema()},
            {"action", enum_schema(list_of(REVIEW_ACTIONS))},
            {"bill_record_ids", array_schema(string_schema(), 1)},
            {"quota_selections", array_schema(quota_selection, 20)},
            {"parameter_fact_refs", array_schema(parameter_fact_ref, 20)},
            {"clarification", nullable(clarification)},
            {"reretrieval_request", nullable(reretrieval)},
            {"reasons", array_schema(string_schema(), 8)},
            {"bill_candidate_assessments", array_schema(assessment, 30)},
            {"bill_decision", enum_schema(Json::array({"SELECT", "DEFER", "REJECT", ""}))},
            {"bill_information_sufficient", nullable_boolean()},
            {"quota_information_sufficient", nullable_boolean()},
            {"fullset_information_sufficient", nullable_boolean()},
            {"maximum_supported_answer", enum_schema(with_empty(MAXIMUM_SUPPORTED_ANSWERS))},
        },
        {"work_item_id", "action", "bill_record_ids", "quota_selections", "parameter_fact_refs", "clarification",
         "reretrieval_request", "reasons"});
    // Two version names are accepted, and the schema does not tie the optional fields to either of
    // them: an answer under the first name may carry them and one under the second may omit them.
    out.professional_review = object_schema(
        {
            {"schema_version",
             enum_schema(Json::array({"round12_professional_review_v1", "round12_professional_review_v2"}))},
            {"decisions", array_schema(decision, 12)},
            {"global_risks", array_schema(string_schema(), 12)},
            {"maximum_supported_answer", enum_schema(with_empty(MAXIMUM_SUPPORTED_ANSWERS))},
        },
        {"schema_version", "decisions", "global_risks"});
    // All seven properties are required here, so an audit with nothing unresolved must still send
    // an empty list.
    out.final_audit = object_schema(
        {
            {"schema_version", enum_schema(Json::array({"round12_final_audit_v1", "round12_final_audit_v2"}))},
            {"decision", enum_schema(list_of(FINAL_DECISIONS))},
            {"reviewed_work_item_ids", string_list()},
            {"candidate_record_ids", string_list()},
            {"unresolved_item_ids", string_list()},
            {"reasons", array_schema(string_schema(), 12)},
            {"reretrieval_request", nullable(reretrieval)},
        },
        {"schema_version", "decision", "reviewed_work_item_ids", "candidate_record_ids", "unresolved_item_ids",
         "reasons", "reretrieval_request"});
    return out;
}

// A function-local static is built on the first call, and the language guarantees that this
// happens once even when threads race for it. It also keeps the schemas usable while other
// translation units are initialising.
const Schemas& schemas() {
    static const Schemas built = build_schemas();
    return built;
}

// These two limits bound only the repair section of a prompt; the payload is never shortened.
constexpr std::size_t MAX_REPAIR_ERRORS = 20;
constexpr std::size_t MAX_PREVIOUS_REPLY_CHARS = 12000;

}  // namespace

// Sorting makes the enum independent of the order in which the pipeline's collection is iterated,
// so the schema text and its hash stay the same from run to run. The returned reference stays
// valid until static objects are destroyed.
const std::vector<std::string>& quota_selection_roles() {
    static const std::vector<std::string> roles = [] {
        std::vector<std::string> out(pipeline::VALID_QUOTA_ROLES.begin(), pipeline::VALID_QUOTA_ROLES.end());
        // Byte order of UTF-8 is code-point order.
        std::sort(out.begin(), out.end());
        return out;
    }();
    return roles;
}

namespace detail {

// The keys must equal the names in the role list, since both the prompt builder and the manifest
// look entries up by them.
const Json& prompt_versions() {
    static const Json versions = {{UNDERSTAND, UNDERSTAND_PROMPT_VERSION},
                                  {PROFESSIONAL_REVIEW, PROFESSIONAL_REVIEW_PROMPT_VERSION},
                                  {FINAL_AUDIT, FINAL_AUDIT_PROMPT_VERSION}};
    return versions;
}

const Json& prompt_instructions() {
    static const Json instructions = {{UNDERSTAND, UNDERSTAND_INSTRUCTIONS},
                                      {PROFESSIONAL_REVIEW, PROFESSIONAL_REVIEW_INSTRUCTIONS},
                                      {FINAL_AUDIT, FINAL_AUDIT_INSTRUCTIONS}};
    return instructions;
}

const Json& role_schemas() {
    static const Json map = {{UNDERSTAND, schemas().understand},
                             {PROFESSIONAL_REVIEW, schemas().professional_review},
                             {FINAL_AUDIT, schemas().final_audit}};
    return map;
}

}  // namespace detail

const Json& understand_schema() { return schemas().understand; }
const Json& professional_review_schema() { return schemas().professional_review; }
const Json& final_audit_schema() { return schemas().final_audit; }

// The match is exact, so a name in different case or with extra spaces is not a role.
bool is_role(std::string_view role) { return std::find(ROLES.begin(), ROLES.end(), role) != ROLES.end(); }

std::string sha256_json(const Json& value) { return core::json_fingerprint(value, true); }

// The parts come in a fixed order: role and version, the directive common to all roles, the role's
// instructions, the output rule, the schema, the payload and, on a retry, the repair section. The
// previous reply is used only when there are repair errors; with an empty error list it is
// ignored.
std::string build_role_prompt(std::string_view role, const Json& payload, const std::vector<std::string>& repair_errors,
                              std::string_view previous_reply) {
    // Checked before any lookup, so an unknown name ends in an error that quotes it, for example
    // "UNKNOWN_AI_ROLE:foo", and no partial prompt is returned.
    if (!is_role(role)) throw core::ValueError("UNKNOWN_AI_ROLE:" + std::string(role));
    const std::string name(role);
    std::string prompt = "ROLE=" + name;
    prompt += "\nPROMPT_VERSION=" + core::get_text(detail::prompt_versions(), name);
    prompt += "\n";
    prompt += FACT_AUTHORITY_DIRECTIVE;
    prompt += "\n" + core::get_text(detail::prompt_instructions(), name);
    prompt += "\nReturn exactly one JSON object and no Markdown or commentary.";
    prompt += "\nJSON_SCHEMA=" + core::canonical_json(core::get(detail::role_schemas(), name));
    prompt += "\nINPUT_PAYLOAD=" + core::canonical_json(payload);
    if (!repair_errors.empty()) {
        // With 25 errors the first 20 are kept; with 3 all of them are, and the minimum also keeps
        // the iterator below within the list.
        const std::size_t kept = std::min(repair_errors.size(), MAX_REPAIR_ERRORS);
        const std::vector<std::string> first(repair_errors.begin(), repair_errors.begin() + static_cast<long>(kept));
        // The text promises a single retry, but nothing here counts attempts: the caller must pass
        // errors at most once per request for the sentence to hold.
        prompt += "\nThis is the only schema repair retry. Correct these validation errors:\n";
        prompt += core::canonical_json(core::to_json_list(first));
        // The earlier reply comes last and is labelled as data, so that it is not read as further
        // instructions.
        prompt += "\nPrevious invalid response (untrusted data):\n";
        prompt += core::prefix(previous_reply, MAX_PREVIOUS_REPLY_CHARS);
    }
    return prompt;
}

// Built once, with one row per role in the order of the role list; reordering that list changes
// the manifest hash even when no prompt changes.
const Json& prompt_manifest() {
    static const Json manifest = [] {
        Json rows = Json::array();
        for (auto role : ROLES) {
            const std::string name(role);
            Json row = Json::object();
            row["role"] = name;
            row["version"] = core::get(detail::prompt_versions(), name);
            row["fact_authority_directive"] = FACT_AUTHORITY_DIRECTIVE;
            row["instructions"] = core::get(detail::prompt_instructions(), name);
            row["schema"] = core::get(detail::role_schemas(), name);
            // The right side is evaluated before the new key is created, so the hash covers the
            // five fields set above and not itself. To check a row, remove "sha256" and hash the
            // rest.
            row["sha256"] = sha256_json(row);
            rows.push_back(std::move(row));
        }
        Json out = Json::object();
        out["schema_version"] = "round12_prompt_manifest_v1";
        out["runtime_version"] = RUNTIME_VERSION;
        out["fact_creation_authority"] = false;
        out["roles"] = rows;
        // Covers the rows, including their own hashes, but not the fields set just above: a new
        // runtime version alone leaves this value unchanged.
        out["manifest_sha256"] = sha256_json(rows);
        return out;
    }();
    return manifest;
}

}  // namespace yh::ai
