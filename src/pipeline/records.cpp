/*
 * Turns the pipeline's records into JSON maps and reads attributes, constraints and work items
 * back from them; questions, quota selections and proposals are written here but not read. Nested
 * records are converted by their own to_dict and from_dict, and small helpers give optional values
 * and lists one form throughout. A work item also derives values from its fields, above all the
 * text its catalogue search uses, and its map carries several derived values that reading ignores.
 */
#include "pipeline/records.h"

#include <algorithm>

#include "catalogue/query_conditions.h"
#include "core/text.h"

namespace yh::pipeline {

namespace {

// An empty optional is written as null, so the key stays in the map and a reader can tell "no
// value" from an empty string.
Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

Json optional_real(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }

Json list_of(const std::vector<std::string>& items) { return core::to_json_list(items); }

// The overload for lists of free-form JSON; the element type of the vector picks between it and
// the one for strings.
Json list_of(const std::vector<Json>& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(item);
    return out;
}

// Works for any record type with a const to_dict() whose result converts to Json, and keeps the
// order of the items.
template <typename Record>
Json list_of_records(const std::vector<Record>& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(item.to_dict());
    return out;
}

// The counterpart of optional_text: null becomes an empty optional, while an empty string stays a
// value that is present.
std::optional<std::string> read_optional_text(const Json& map, std::string_view key) {
    const Json& value = core::get(map, key);
    if (value.is_null()) return std::nullopt;
    return core::as_text(value);
}

}  // namespace

bool is_valid_quota_role(std::string_view role) {
    // The match is exact, so a role in another case or with spaces around it is not valid.
    return std::find(VALID_QUOTA_ROLES.begin(), VALID_QUOTA_ROLES.end(), role) != VALID_QUOTA_ROLES.end();
}

bool is_valid_proposal_status(std::string_view status) {
    return std::find(VALID_PROPOSAL_STATUSES.begin(), VALID_PROPOSAL_STATUSES.end(), status) !=
           VALID_PROPOSAL_STATUSES.end();
}

// ---- TypedAttribute / NegativeConstraint ------------------------------------

Json TypedAttribute::to_dict() const {
    Json out = Json::object();
    out["key"] = key;
    out["value"] = value;
    out["unit"] = optional_text(unit);
    out["source"] = source;
    out["confidence_level"] = confidence_level;
    return out;
}

TypedAttribute TypedAttribute::from_dict(const Json& map) {
    TypedAttribute out;
    out.key = core::get_text(map, "key");
    // Kept as JSON rather than read as text, so a number or a boolean keeps its type through a
    // round trip.
    out.value = core::get(map, "value");
    out.unit = read_optional_text(map, "unit");
    out.source = core::get_text(map, "source");
    // An attribute without a stated level counts as "high", whereas a work item without one counts
    // as "medium".
    out.confidence_level = core::get_text(map, "confidence_level", "high");
    return out;
}

Json NegativeConstraint::to_dict() const {
    Json out = Json::object();
    out["key"] = key;
    out["value"] = value;
    out["source"] = source;
    return out;
}

NegativeConstraint NegativeConstraint::from_dict(const Json& map) {
    NegativeConstraint out;
    out.key = core::get_text(map, "key");
    // Asks for the key itself rather than for a null value: a constraint that leaves out its value
    // means false, while a value that is there is taken as it stands.
    out.value = core::has_key(map, "value") ? core::get(map, "value") : Json(false);
    out.source = core::get_text(map, "source");
    return out;
}

// ---- WorkItem -----------------------------------------------------------------

std::string WorkItem::method() const {
    // The first attribute with a method key decides, in the order of the list.
    for (const auto& attribute : attributes) {
        if (std::find(METHOD_ATTRIBUTE_KEYS.begin(), METHOD_ATTRIBUTE_KEYS.end(), attribute.key) ==
            METHOD_ATTRIBUTE_KEYS.end()) {
            continue;
        }
        // Returns even when the value is falsy: an empty first method gives an empty text, and a
        // later method attribute is not consulted.
        return core::truthy(attribute.value) ? core::as_text(attribute.value) : std::string();
    }
    return {};
}

Json WorkItem::parameters() const {
    Json out = Json::object();
    // Attributes that share a key overwrite one another, so the last one stands here, while
    // method() takes the first. The "attributes" list of to_dict() keeps them all.
    for (const auto& attribute : attributes) out[attribute.key] = attribute.to_dict();
    return out;
}

// Builds the query from the normalised span: the canonical query goes behind it, then the object
// and at last the location go in front, each when the text does not hold it yet. If normalising
// leaves the words alone, the span "安装吸顶灯" with object "吸顶灯" and location "走廊" becomes "灯具 安装吸顶灯"
// and then "走廊 灯具 安装吸顶灯".
std::string WorkItem::search_text() const {
    std::string text = catalogue::normalize_trade_description(source_span);

    const std::string canonical_query = core::get_text_truthy(semantic_normalization, "canonical_query");
    // The canonical query is used when the semantic reading found an action, an object or a
    // material; without one of them it is left out even if it is written.
    const bool has_concept = core::truthy_at(semantic_normalization, "action") ||
                             core::truthy_at(semantic_normalization, "object") ||
                             core::truthy_at(semantic_normalization, "material");
    if (has_concept && !canonical_query.empty() && !core::contains(text, canonical_query)) {
        text += " " + canonical_query;
    }

    // Catalogue titles name the family rather than the fitting.
    std::string canonical_object = core::replace_all(object, "吸顶灯", "灯具");
    canonical_object = core::replace_all(canonical_object, "消火栓箱", "消火栓");
    // The object passes through the same normalisation as the span, so that the test below
    // compares like with like and does not add the object a second time in another wording.
    canonical_object = catalogue::normalize_trade_description(canonical_object);
    if (!canonical_object.empty() && !core::contains(text, canonical_object)) {
        text = canonical_object + " " + text;
    }

    // Tests the item's own object and location, not the canonical forms. This branch drops the
    // text built so far, span and canonical query included, and starts again from the fields.
    if (core::contains(object, "防水") && core::contains(location, "墙")) {
        // Wall waterproofing is searched by its wall-face wording alone.
        std::vector<std::string> parts = {"墙面", material, object};
        for (const auto& attribute : attributes) {
            // The source text of the attributes brings back the details that leaving out the span
            // would lose.
            if (!attribute.source.empty()) parts.push_back(attribute.source);
        }
        return core::strip(core::join(parts, " "));
    }
    // The test looks for the location as written, but any wall is added as 墙面: "外墙" missing from
    // the text puts "墙面" in front, and "外墙" already in it adds nothing.
    if (!location.empty() && !core::contains(text, location)) {
        const std::string canonical_location = core::contains(location, "墙") ? "墙面" : location;
        return core::strip(canonical_location + " " + text);
    }
    return core::strip(text);
}

Json WorkItem::to_dict() const {
    Json out = Json::object();
    out["id"] = id;
    out["source_span"] = source_span;
    out["discipline"] = optional_text(discipline);
    out["action"] = action;
    out["object"] = object;
    out["location"] = location;
    out["material"] = material;
    // Anything but an object is written as an empty map, so readers can look up keys without
    // testing the type first.
    out["semantic_normalization"] = semantic_normalization.is_object() ? semantic_normalization : Json::object();
    out["attributes"] = list_of_records(attributes);
    out["negative_constraints"] = list_of_records(negative_constraints);
    out["unknown_critical_fields"] = list_of(unknown_critical_fields);
    out["confidence_level"] = confidence_level;
    // This and the next three entries are worked out from the item on each call. from_dict() does
    // not read them, so changing them in the map has no effect on the item read back; change the
    // fields they come from instead.
    out["raw_span"] = raw_span();
    out["method"] = method();
    out["parameters"] = parameters();
    out["ambiguities"] = list_of(ambiguities());
    return out;
}

// Reads the stored fields alone and does not check them against one another.
WorkItem WorkItem::from_dict(const Json& map) {
    WorkItem out;
    out.id = core::get_text(map, "id");
    out.source_span = core::get_text(map, "source_span");
    out.discipline = read_optional_text(map, "discipline");
    out.action = core::get_text(map, "action");
    out.object = core::get_text(map, "object");
    out.location = core::get_text(map, "location");
    out.material = core::get_text(map, "material");
    out.semantic_normalization = core::get_map(map, "semantic_normalization");
    for (const auto& entry : core::get_list(map, "attributes")) {
        // Entries that are not maps are skipped without an error, so the list read back can be
        // shorter than the one in the map.
        if (entry.is_object()) out.attributes.push_back(TypedAttribute::from_dict(entry));
    }
    for (const auto& entry : core::get_list(map, "negative_constraints")) {
        if (entry.is_object()) out.negative_constraints.push_back(NegativeConstraint::from_dict(entry));
    }
    out.unknown_critical_fields = core::get_text_list(map, "unknown_critical_fields");
    out.confidence_level = core::get_text(map, "confidence_level", "medium");
    return out;
}

// ---- ClarificationQuestion / QuotaSelection / PricingProposal -------------------

Json ClarificationQuestion::to_dict() const {
    Json out = Json::object();
    out["id"] = id;
    out["work_item_id"] = work_item_id;
    out["field"] = field;
    out["question"] = question;
    out["options"] = list_of(options);
    out["reason"] = reason;
    out["impact"] = impact;
    return out;
}

Json QuotaSelection::to_dict() const {
    Json out = Json::object();
    out["record_id"] = record_id;
    out["code"] = code;
    out["title"] = title;
    out["unit"] = unit;
    out["role"] = role;
    // A missing factor is written as null, which keeps it apart from a factor of 0;
    // candidate_confidence below follows the same rule.
    out["factor"] = optional_real(factor);
    out["reason"] = reason;
    out["evidence_refs"] = list_of(evidence_refs);
    out["source_link_record_id"] = optional_text(source_link_record_id);
    out["data_basis"] = data_basis;
    out["source_status"] = source_status;
    out["review_status"] = review_status;
    out["relation_id"] = optional_text(relation_id);
    out["candidate_confidence"] = optional_real(candidate_confidence);
    return out;
}

// The map has the same keys whatever the proposal's state: a missing bill record id is null and
// empty lists stay as empty arrays. Nothing is validated here, the status included.
Json PricingProposal::to_dict() const {
    Json out = Json::object();
    out["work_item_id"] = work_item_id;
    out["bill_record_id"] = optional_text(bill_record_id);
    out["bill_code"] = bill_code;
    out["bill_title"] = bill_title;
    out["bill_unit"] = bill_unit;
    out["bill_characteristics"] = bill_characteristics;
    out["bill_feature_description"] = bill_feature_description;
    out["bill_calculation_rule"] = bill_calculation_rule;
    out["bill_work_content"] = bill_work_content;
    out["related_bill_candidates"] = list_of(related_bill_candidates);
    // Both lists hold quota selections written in the same form, so it is the key that tells a
    // proposed line from a candidate for review.
    out["quota_lines"] = list_of_records(quota_lines);
    out["review_candidates"] = list_of_records(review_candidates);
    out["assumptions"] = list_of(assumptions);
    out["hard_conflicts"] = list_of(hard_conflicts);
    out["unresolved_question_ids"] = list_of(unresolved_question_ids);
    out["evidence_refs"] = list_of(evidence_refs);
    out["evidence_pages"] = list_of(evidence_pages);
    out["evidence_located"] = evidence_located;
    out["data_basis"] = data_basis;
    out["source_review_required"] = source_review_required;
    out["source_review_reasons"] = list_of(source_review_reasons);
    out["match_level"] = match_level;
    out["status"] = status;
    out["business_status"] = business_status;
    out["resolution_reason"] = resolution_reason;
    out["confirmed"] = confirmed;
    // The same guard as for a work item's semantic reading: a value that is not an object goes out
    // as an empty map.
    out["resolved_attributes"] = resolved_attributes.is_object() ? resolved_attributes : Json::object();
    out["clarification_suppressed"] = list_of(clarification_suppressed);
    out["clarification_required"] = list_of(clarification_required);
    out["clarification_reason_codes"] = list_of(clarification_reason_codes);
    out["review_notes"] = list_of(review_notes);
    out["bill_match_reasons"] = list_of(bill_match_reasons);
    out["bill_match_confidence"] = bill_match_confidence;
    return out;
}

}  // namespace yh::pipeline
