/*
 * Turns a model's reply text into a JSON object and lists what is wrong with it. parse_strict_json
 * comes first and throws on a bad reply; the role validators then run the generic schema walk and
 * append checks that need outside knowledge, such as the raw input, the offered ids and the work
 * items. Schema errors do not stop those later checks, so they filter by shape themselves and read
 * fields through tolerant getters. An empty list means nothing was found. Between calls only the
 * compiled regexes persist.
 */
#include "ai/answer_checks.h"

#include <algorithm>
#include <cmath>

#include "ai/role_contract.h"
#include "core/regex.h"
#include "core/text.h"

namespace yh::ai {

namespace {

// A hostile reply must not swell traces and repair prompts through the
// values that error texts quote.
constexpr std::size_t QUOTED_VALUE_CHARS = 200;

// Applied to ids, axes and unexpected keys, the parts of an error text that the model chooses
// freely.
std::string cut_value(std::string_view value) { return core::prefix(value, QUOTED_VALUE_CHARS); }

// Complements allow_nan = false in parse_strict_json: a literal such as 1e999 is valid JSON syntax
// but can turn into infinity as a double. The walk goes through arrays and object values at every
// depth; integers, texts and null pass.
bool all_finite(const Json& value) {
    if (value.is_number_float()) return std::isfinite(value.get<double>());
    if (value.is_array() || value.is_object()) {
        for (const auto& item : value)
            if (!all_finite(item)) return false;
    }
    return true;
}

// An integer satisfies both "number" and "integer", while a value held as a float, such as 2.5,
// satisfies only "number". A type name outside this list matches nothing, so a misspelt type in a
// schema makes every value fail.
bool has_kind(const Json& value, std::string_view kind) {
    if (kind == "object") return value.is_object();
    if (kind == "array") return value.is_array();
    if (kind == "string") return value.is_string();
    if (kind == "number") return value.is_number();
    if (kind == "integer") return value.is_number_integer();
    if (kind == "boolean") return value.is_boolean();
    if (kind == "null") return value.is_null();
    return false;
}

// An empty member list matches nothing, so an empty enum refuses every value.
bool in_enum(const Json& value, const Json& members) {
    return std::any_of(members.begin(), members.end(), [&](const Json& m) { return core::json_equal(value, m); });
}

template <std::size_t N>
bool in_vocabulary(std::string_view value, const std::array<std::string_view, N>& vocabulary) {
    return std::find(vocabulary.begin(), vocabulary.end(), value) != vocabulary.end();
}

// `str(m.get(key) or "")` of the model's values.
std::string text_at(const Json& map, std::string_view key) { return core::get_text_truthy(map, key); }

// The object entries of a list member; none when it is no list.
std::vector<const Json*> object_entries(const Json& map, std::string_view key) {
    // The pointers refer into the caller's JSON, so the map must outlive the vector and stay
    // unmodified while it is used.
    std::vector<const Json*> out;
    for (const auto& item : core::get_list(map, key))
        if (item.is_object()) out.push_back(&item);
    return out;
}

// Entries that are no strings are converted instead of dropped, so they still face the pool,
// coverage and vocabulary checks.
std::vector<std::string> texts_at(const Json& map, std::string_view key) {
    std::vector<std::string> out;
    for (const auto& item : core::get_list(map, key)) out.push_back(core::as_text(item));
    return out;
}

// Takes a copy so that sorting leaves the caller's order alone. Sorting puts equal values side by
// side: b, a, b becomes a, b, b, and the neighbouring pair is found.
bool has_repeat(std::vector<std::string> values) {
    std::sort(values.begin(), values.end());
    return std::adjacent_find(values.begin(), values.end()) != values.end();
}

std::set<std::string> as_set(const std::vector<std::string>& values) { return {values.begin(), values.end()}; }

// A null or missing request counts as holding no id, since only an object is searched.
bool has_answer_id_in(const Json& map, std::string_view key) {
    const Json& value = core::get(map, key);
    return value.is_object() && detail::query_plan_has_answer_id(value);
}

// Appends the findings for one decision to errors; prefix is its path, such as $.decisions[0].
// There is no early return, so one decision can yield several errors. bills and quotas are the ids
// it may select, and facts holds the views whose parameters it may cite.
void check_review_decision(const Json& decision, const std::string& prefix, const std::set<std::string>& bills,
                           const std::set<std::string>& quotas, const Json& facts, std::vector<std::string>& errors) {
    const std::vector<std::string> bill_ids = texts_at(decision, "bill_record_ids");
    for (const auto& id : bill_ids)
        if (!bills.count(id)) errors.push_back(prefix + ".bill_record_ids:OUT_OF_POOL_ID:" + cut_value(id));

    const auto selections = object_entries(decision, "quota_selections");
    // A selection without a record_id contributes an empty text. That fails the pool check unless
    // the pool holds an empty id, and two such selections also count as a duplicate.
    std::vector<std::string> quota_ids;
    for (const Json* selection : selections) quota_ids.push_back(text_at(*selection, "record_id"));
    for (const auto& id : quota_ids)
        if (!quotas.count(id)) errors.push_back(prefix + ".quota_selections:OUT_OF_POOL_ID:" + cut_value(id));
    if (has_repeat(quota_ids)) errors.push_back(prefix + ".quota_selections:DUPLICATE_ID");

    // From here the action must agree with what was selected. SELECT_EXISTING_QUOTA needs exactly
    // one selection, so two entries fail even if they name the same quota, while ASSIGN_ROLE and
    // SELECT_EXISTING_QUOTA_SET need at least one. An action not named below adds no error in this
    // block.
    const std::string action = text_at(decision, "action");
    if (action == "SELECT_EXISTING_BILL" && bill_ids.empty()) errors.push_back(prefix + ":BILL_SELECTION_REQUIRED");
    if (action == "SELECT_EXISTING_QUOTA" && selections.size() != 1)
        errors.push_back(prefix + ":ONE_QUOTA_SELECTION_REQUIRED");
    if ((action == "ASSIGN_ROLE" || action == "SELECT_EXISTING_QUOTA_SET") && selections.empty())
        errors.push_back(prefix + ":QUOTA_SET_REQUIRED");
    if (action == "REJECT_ALL" && (!bill_ids.empty() || !selections.empty()))
        errors.push_back(prefix + ":REJECT_ALL_CANNOT_SELECT");
    // Only the presence of an object is tested here, for the clarification and the re-retrieval
    // request alike; an empty object is enough to pass.
    if (action == "REQUEST_CLARIFICATION" && !core::get(decision, "clarification").is_object())
        errors.push_back(prefix + ":CLARIFICATION_REQUIRED");
    if (action == "REQUEST_RERETRIEVAL" && !core::get(decision, "reretrieval_request").is_object())
        errors.push_back(prefix + ":RERETRIEVAL_REQUEST_REQUIRED");
    // Runs whatever the action is, so a request attached to a selecting decision is searched as
    // well.
    if (has_answer_id_in(decision, "reretrieval_request"))
        errors.push_back(prefix + ".reretrieval_request:ANSWER_ID_FORBIDDEN");

    // Each reference is checked in two steps: the record must be among the offered facts, then the
    // key must be among that record's parameter_constraints. An unknown record yields just the
    // first error, because there is no view in which to look up the key.
    for (const Json* ref : object_entries(decision, "parameter_fact_refs")) {
        const std::string record_id = text_at(*ref, "record_id");
        const std::string fact_key = text_at(*ref, "fact_key");
        if (!core::has_key(facts, record_id)) {
            errors.push_back(prefix + ".parameter_fact_refs:OUT_OF_POOL_ID:" + cut_value(record_id));
        } else if (!core::has_key(core::get_map(core::get(facts, record_id), "parameter_constraints"), fact_key)) {
            errors.push_back(prefix + ".parameter_fact_refs:INVENTED_PARAMETER_FACT:" + cut_value(record_id) + ":" +
                             cut_value(fact_key));
        }
    }

    // An absent or null answer reads as empty and passes here; a non-empty one must be in the
    // vocabulary.
    const std::string answer = text_at(decision, "maximum_supported_answer");
    if (!answer.empty() && !in_vocabulary(answer, MAXIMUM_SUPPORTED_ANSWERS))
        errors.push_back(prefix + ".maximum_supported_answer:ENUM_VALUE_NOT_ALLOWED");

    // The axes are checked even when the record is out of the pool, so both kinds of error can
    // appear for one assessment.
    for (const Json* assessment : object_entries(decision, "bill_candidate_assessments")) {
        const std::string record_id = text_at(*assessment, "record_id");
        if (!bills.count(record_id))
            errors.push_back(prefix + ".bill_candidate_assessments:OUT_OF_POOL_ID:" + cut_value(record_id));
        for (const char* field : {"supported_axes", "contradicting_axes", "unknown_axes"})
            for (const auto& axis : texts_at(*assessment, field))
                if (!in_vocabulary(axis, BILL_EVIDENCE_AXES))
                    errors.push_back(prefix + ".bill_candidate_assessments." + field +
                                     ":UNKNOWN_AXIS:" + cut_value(axis));
    }

    // These flags have three states: true, false, and null or missing. A text such as "true" or
    // the number 1 is an error.
    for (const char* field :
         {"bill_information_sufficient", "quota_information_sufficient", "fullset_information_sufficient"}) {
        const Json& value = core::get(decision, field);
        if (!value.is_null() && !value.is_boolean())
            errors.push_back(prefix + "." + field + ":TYPE_EXPECTED_BOOLEAN_OR_NULL");
    }
}

}  // namespace

Json parse_strict_json(std::string_view reply) {
    std::string text = core::strip(reply);
    // Cuts off `open` leading characters and the three closing backticks. The size test keeps the
    // unsigned subtraction from wrapping: a reply of three backticks matches both ends of a plain
    // fence, but 3 is less than 3 + 3, so the result is empty and the parse refuses it.
    const auto inner = [&](std::size_t open) {
        return text.size() >= open + 3 ? core::strip(std::string_view(text).substr(open, text.size() - open - 3))
                                       : std::string();
    };
    // The json fence has to be tested first, because the plain fence would match it too and leave
    // the word json in front of the document. Another tag, such as yaml, stays in the text and
    // makes the parse fail.
    if (core::starts_with(text, "```json") && core::ends_with(text, "```"))
        text = inner(7);
    else if (core::starts_with(text, "```") && core::ends_with(text, "```"))
        text = inner(3);
    core::ParseOptions options;
    options.allow_nan = false;
    const auto parsed = core::try_parse_json(text, options);
    if (!parsed || !all_finite(*parsed)) throw core::ValueError("STRICT_JSON_PARSE_FAILED");
    if (!parsed->is_object()) throw core::ValueError("JSON_ROOT_MUST_BE_OBJECT");
    return *parsed;
}

// Walks value and schema together, extending the path on the way down. The keywords read are
// anyOf, type, enum, required, additionalProperties, properties, minItems, maxItems and items. A
// role schema that uses another keyword gets no check for it until a rule is added here.
std::vector<std::string> validate_json_schema(const Json& value, const Json& schema, std::string_view path_view) {
    const std::string path(path_view);
    // The first branch without errors decides. Keywords standing beside anyOf are not examined,
    // and the errors of the failed branches are replaced by one mismatch at this path.
    if (const Json& branches = core::get(schema, "anyOf"); branches.is_array()) {
        for (const auto& branch : branches)
            if (validate_json_schema(value, branch, path).empty()) return {};
        return {path + ":ANY_OF_MISMATCH"};
    }

    // A type may be one name or a list. With string and null allowed, the number 5 at $.x gives
    // $.x:TYPE_EXPECTED_STRING_OR_NULL. The function returns there, as the remaining rules presume
    // a value of the right kind.
    std::vector<std::string> kinds;
    const Json& type = core::get(schema, "type");
    if (type.is_string()) kinds.push_back(type.get<std::string>());
    if (type.is_array())
        for (const auto& kind : type)
            if (kind.is_string()) kinds.push_back(kind.get<std::string>());
    if (!kinds.empty() &&
        std::none_of(kinds.begin(), kinds.end(), [&](const std::string& kind) { return has_kind(value, kind); })) {
        std::vector<std::string> upper;
        for (const auto& kind : kinds) upper.push_back(core::ascii_upper(kind));
        return {path + ":TYPE_EXPECTED_" + core::join(upper, "_OR_")};
    }
    if (const Json& members = core::get(schema, "enum"); members.is_array() && !in_enum(value, members))
        return {path + ":ENUM_VALUE_NOT_ALLOWED"};

    std::vector<std::string> errors;
    if (value.is_object()) {
        const Json& properties = core::get_map(schema, "properties");
        // Required means that the key is present; a null value passes here and is left to the
        // property's own type.
        for (const auto& key : core::get_list(schema, "required"))
            if (key.is_string() && !value.contains(key.get<std::string>()))
                errors.push_back(path + "." + key.get<std::string>() + ":REQUIRED");
        // Only a literal false closes the object. A missing keyword, true or a schema in this
        // place lets unknown keys through.
        if (const Json& extra = core::get(schema, "additionalProperties"); extra.is_boolean() && !extra.get<bool>())
            for (const auto& item : value.items())
                if (!properties.contains(item.key()))
                    errors.push_back(path + "." + cut_value(item.key()) + ":ADDITIONAL_PROPERTY");
        // Keys without a property schema are not descended into. The key goes into the path uncut
        // because it equals a name the schema itself defines.
        for (const auto& item : value.items())
            if (const auto it = properties.find(item.key()); it != properties.end()) {
                auto nested = validate_json_schema(item.value(), *it, path + "." + item.key());
                errors.insert(errors.end(), nested.begin(), nested.end());
            }
    } else if (value.is_array()) {
        // Made signed so that it compares with the signed bounds without conversion. A bound that
        // is absent sets no limit.
        const auto size = static_cast<long long>(value.size());
        if (const auto most = core::to_opt_int(core::get(schema, "maxItems")); most && size > *most)
            errors.push_back(path + ":MAX_ITEMS_EXCEEDED");
        if (const auto least = core::to_opt_int(core::get(schema, "minItems")); least && size < *least)
            errors.push_back(path + ":MIN_ITEMS_NOT_MET");
        // Elements past the maximum are still examined.
        if (const Json& items = core::get(schema, "items"); items.is_object())
            for (std::size_t i = 0; i < value.size(); ++i) {
                auto nested = validate_json_schema(value[i], items, path + "[" + std::to_string(i) + "]");
                errors.insert(errors.end(), nested.begin(), nested.end());
            }
    }
    return errors;
}

namespace detail {

// Searches the serialised plan, so keys and values at every depth are covered by one pass.
bool query_plan_has_answer_id(const Json& plan) {
    static const core::Regex id_word(R"((?:bill|quota|record)[_\s-]*id)", core::Regex::CASELESS);
    // Finds forms such as "bill: 12" inside a text. A plain key named bill does not match, because
    // its closing quote stands between the word and the colon.
    static const core::Regex id_prefix(R"(\b(?:bill|quota)\s*:)", core::Regex::CASELESS);
    // The lookarounds demand a free-standing run of 9 to 14 digits: 123456789 matches, while 8
    // digits, 15 digits or a run glued to a letter do not.
    static const core::Regex code_digits(R"((?<![A-Za-z0-9])\d{9,14}(?![A-Za-z0-9]))", core::Regex::CASELESS);
    const std::string text = core::canonical_json(plan);
    return id_word.test(text) || id_prefix.test(text) || code_digits.test(text);
}

}  // namespace detail

std::vector<std::string> validate_understand_payload(const Json& payload, std::string_view raw_input) {
    std::vector<std::string> errors = validate_json_schema(payload, understand_schema());
    // The echo must equal the input exactly; a trimmed or reformatted copy is an error.
    const Json& echoed = core::get(payload, "raw_input");
    if (!echoed.is_string() || echoed.get<std::string>() != raw_input)
        errors.push_back("$.raw_input:RAW_INPUT_NOT_PRESERVED");

    const auto items = object_entries(payload, "work_items");
    std::vector<std::string> ids;
    for (const Json* item : items) ids.push_back(text_at(*item, "work_item_id"));
    if (ids.empty())
        errors.push_back("$.work_items:EMPTY");
    else if (has_repeat(ids) || std::find(ids.begin(), ids.end(), "") != ids.end())
        errors.push_back("$.work_items:DUPLICATE_OR_EMPTY_ID");
    for (const Json* item : items) {
        // A missing span is accepted here, but one that is given must occur literally in the raw
        // input, so a paraphrase fails.
        const std::string span = text_at(*item, "source_span");
        if (!span.empty() && !core::contains(raw_input, span))
            errors.push_back("$.work_items." + cut_value(text_at(*item, "work_item_id")) +
                             ":SOURCE_SPAN_NOT_IN_RAW_INPUT");
    }
    if (detail::query_plan_has_answer_id(core::get_map(payload, "query_plan")))
        errors.push_back("$.query_plan:ANSWER_ID_FORBIDDEN");
    return core::dedupe(errors);
}

std::vector<std::string> validate_review_payload(const Json& payload, const std::set<std::string>& allowed_bill_ids,
                                                 const std::set<std::string>& allowed_quota_ids,
                                                 const std::set<std::string>& work_item_ids,
                                                 const Json& candidate_facts) {
    std::vector<std::string> errors = validate_json_schema(payload, professional_review_schema());
    const auto decisions = object_entries(payload, "decisions");
    std::vector<std::string> ids;
    for (const Json* decision : decisions) ids.push_back(text_at(*decision, "work_item_id"));
    // Both tests are needed: the set comparison finds missing and foreign items but hides repeats.
    // For items w1 and w2, the decisions w1, w2, w2 form the same set and are caught only by
    // has_repeat.
    if (as_set(ids) != work_item_ids || has_repeat(ids)) errors.push_back("$.decisions:WORK_ITEM_COVERAGE_MISMATCH");
    for (std::size_t i = 0; i < decisions.size(); ++i)
        check_review_decision(*decisions[i], "$.decisions[" + std::to_string(i) + "]", allowed_bill_ids,
                              allowed_quota_ids, candidate_facts, errors);
    const std::string answer = text_at(payload, "maximum_supported_answer");
    if (!answer.empty() && !in_vocabulary(answer, MAXIMUM_SUPPORTED_ANSWERS))
        errors.push_back("$.maximum_supported_answer:ENUM_VALUE_NOT_ALLOWED");
    return core::dedupe(errors);
}

// The audit has to cover the same work items as the result, though repeats among the reviewed ids
// are tolerated. Its candidates may be a subset of the selected records; an id outside them is an
// error.
std::vector<std::string> validate_final_audit_payload(const Json& payload,
                                                      const std::set<std::string>& selected_record_ids,
                                                      const std::set<std::string>& work_item_ids) {
    std::vector<std::string> errors = validate_json_schema(payload, final_audit_schema());
    if (as_set(texts_at(payload, "reviewed_work_item_ids")) != work_item_ids)
        errors.push_back("$.reviewed_work_item_ids:WORK_ITEM_COVERAGE_MISMATCH");
    // A std::set of UTF-8 texts runs in code-point order.
    for (const auto& id : as_set(texts_at(payload, "candidate_record_ids")))
        if (!selected_record_ids.count(id))
            errors.push_back("$.candidate_record_ids:NEW_CANDIDATE_FORBIDDEN:" + cut_value(id));
    if (has_answer_id_in(payload, "reretrieval_request")) errors.push_back("$.reretrieval_request:ANSWER_ID_FORBIDDEN");
    return core::dedupe(errors);
}

// Gives a set in the form validate_final_audit_payload takes. Empty ids are left out, so a
// proposal without a bill does not make an empty candidate id acceptable.
std::set<std::string> selected_record_ids(const Json& result) {
    std::set<std::string> out;
    for (const auto& proposal : core::get_list(result, "proposals")) {
        if (!proposal.is_object()) continue;
        if (std::string bill = core::get_text_truthy(proposal, "bill_record_id"); !bill.empty())
            out.insert(std::move(bill));
        for (const auto& line : core::get_list(proposal, "quota_lines"))
            if (line.is_object())
                if (std::string id = core::get_text_truthy(line, "record_id"); !id.empty()) out.insert(std::move(id));
    }
    return out;
}

}  // namespace yh::ai
