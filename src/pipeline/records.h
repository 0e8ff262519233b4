#pragma once
// The records the local pricing pipeline describes its work with: a work item
// cut from the description (with its typed attributes and excluded scopes), a
// clarification question, one quota line and the proposal for one work item.
//
// Records never leave the pipeline as records: each turns into a string-keyed
// map with a fixed key order (`to_dict`), and that map is what results hold and
// what other layers read, copy and store. A derived record is a copy with some
// fields replaced.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace yh::pipeline {

using Json = core::Json;

// One parameter read from a work item's text.
struct TypedAttribute {
    std::string key;
    Json value;                       // a number or a text, in the unit of `unit`
    std::optional<std::string> unit;  // "mm", "m", "%", "layer", "mm2", "core" or none
    std::string source;               // the text that was matched
    std::string confidence_level = "high";

    Json to_dict() const;
    static TypedAttribute from_dict(const Json& map);
};

// A scope the description excludes, such as 不含运输.
struct NegativeConstraint {
    std::string key;  // transport, protection_layer, scaffold, formwork, loading
    Json value = false;
    std::string source;

    Json to_dict() const;
    static NegativeConstraint from_dict(const Json& map);
};

// Keys whose attribute names the item's method, in the order `method()` tries them.
inline constexpr std::array<std::string_view, 8> METHOD_ATTRIBUTE_KEYS = {
    "pump", "manual", "method", "hot_melt", "commercial", "mechanical", "cast_in_place", "self_adhesive"};

// The key of an item's semantic reading that lists the headings of a bill's
// feature column the item copies after the bill's name (垫层材料种类、厚度): set
// where the catalogue is known, they name no work of the item.
inline constexpr const char* FEATURE_HEADINGS = "feature_headings";

// The key of an item's semantic reading that keeps the bill name the item
// opens with as the bill standard prints it (安砌侧（平、缘）石，…): what
// follows are that bill's features, and its thing is the item's object.
inline constexpr const char* FORM_NAME = "form_name";

// The key of an item's semantic reading set where its object was read from a
// size, not from a word (塑料管 of "PPR De25"): the item did not write it.
inline constexpr const char* OBJECT_FROM_SIZE = "object_from_size";

// The key of an item's semantic reading that keeps the discipline its own
// words or its heading gave it. An item searched again under another
// discipline, because nothing reliable was found under that one, keeps it:
// a bill found there went against what the description says.
inline constexpr const char* CUE_DISCIPLINE = "cue_discipline";

// One piece of work cut from the description.
struct WorkItem {
    std::string id;           // "W1" ... "W8"
    std::string source_span;  // the item's cleaned text
    std::optional<std::string> discipline;
    std::string action;
    std::string object;
    std::string location;
    std::string material;
    Json semantic_normalization = Json::object();  // map form of the span's semantic reading
    std::vector<TypedAttribute> attributes;        // extraction order, one per key
    std::vector<NegativeConstraint> negative_constraints;
    std::vector<std::string> unknown_critical_fields;
    std::string confidence_level = "medium";

    // Derived values, computed on each use.
    const std::string& raw_span() const { return source_span; }
    // The first method-like attribute's value as text, or empty.
    std::string method() const;
    // Attribute key -> attribute map form, in attribute order.
    Json parameters() const;
    std::vector<std::string> ambiguities() const { return unknown_critical_fields; }
    // The retrieval text given to the catalogue search.
    std::string search_text() const;

    Json to_dict() const;
    // Reads a map form back; absent or mistyped keys give the defaults.
    static WorkItem from_dict(const Json& map);
};

// One question about one field of one work item.
struct ClarificationQuestion {
    std::string id;
    std::string work_item_id;
    std::string field;
    std::string question;
    std::vector<std::string> options;
    std::string reason;
    std::string impact = "changes_top_candidate";

    Json to_dict() const;
};

// One quota line of a proposal (or one quota offered for review).
struct QuotaSelection {
    std::string record_id;
    std::string code;
    std::string title;
    std::string unit;
    std::string role;
    std::optional<double> factor;
    std::string reason;
    std::vector<std::string> evidence_refs;
    std::optional<std::string> source_link_record_id;
    std::string data_basis = "structured_catalog";
    std::string source_status = "structured_only";
    std::string review_status;
    std::optional<std::string> relation_id;
    std::optional<double> candidate_confidence;

    Json to_dict() const;
};

// Proposal and result statuses.
inline constexpr std::string_view STATUS_READY_FOR_REVIEW = "ready_for_review";
inline constexpr std::string_view STATUS_NEEDS_CLARIFICATION = "needs_clarification";
inline constexpr std::string_view STATUS_MULTIPLE_VALID_OPTIONS = "multiple_valid_options";
inline constexpr std::string_view STATUS_NO_RELIABLE_MATCH = "no_reliable_match";
inline constexpr std::array<std::string_view, 4> VALID_PROPOSAL_STATUSES = {
    STATUS_READY_FOR_REVIEW, STATUS_NEEDS_CLARIFICATION, STATUS_MULTIPLE_VALID_OPTIONS, STATUS_NO_RELIABLE_MATCH};

// The ten quota line roles.
inline constexpr std::array<std::string_view, 10> VALID_QUOTA_ROLES = {
    "main",   "adjustment", "transport",  "transport_adjustment", "paving", "paving_adjustment",
    "curing", "conversion", "supplement", "alternative"};

bool is_valid_quota_role(std::string_view role);
bool is_valid_proposal_status(std::string_view status);

// Business statuses: how far bill and quotas are settled. No rule tests them
// against a closed set.
inline constexpr std::string_view NO_RELIABLE_BILL = "NO_RELIABLE_BILL";
inline constexpr std::string_view BILL_CONFIRMED_QUOTA_CONFIRMED = "BILL_CONFIRMED_QUOTA_CONFIRMED";
inline constexpr std::string_view BILL_CONFIRMED_QUOTA_NEEDS_CLARIFICATION = "BILL_CONFIRMED_QUOTA_NEEDS_CLARIFICATION";
inline constexpr std::string_view BILL_CONFIRMED_QUOTA_UNRESOLVED = "BILL_CONFIRMED_QUOTA_UNRESOLVED";
inline constexpr std::string_view QUOTA_ONLY_NEEDS_REVIEW = "QUOTA_ONLY_NEEDS_REVIEW";
inline constexpr std::string_view BILL_SELECTED_QUOTA_NEEDS_CLARIFICATION = "BILL_SELECTED_QUOTA_NEEDS_CLARIFICATION";
inline constexpr std::string_view MAIN_SELECTED_ADJUSTMENT_NEEDS_CLARIFICATION =
    "MAIN_SELECTED_ADJUSTMENT_NEEDS_CLARIFICATION";

// The bill and quota combination proposed for one work item.
struct PricingProposal {
    std::string work_item_id;
    std::optional<std::string> bill_record_id;
    std::string bill_code;
    std::string bill_title;
    std::string bill_unit;
    std::string bill_characteristics;
    std::string bill_feature_description;
    std::string bill_calculation_rule;
    std::string bill_work_content;
    std::vector<Json> related_bill_candidates;
    std::vector<QuotaSelection> quota_lines;
    std::vector<QuotaSelection> review_candidates;
    std::vector<std::string> assumptions;
    std::vector<std::string> hard_conflicts;
    std::vector<std::string> unresolved_question_ids;
    std::vector<std::string> evidence_refs;
    std::vector<std::string> evidence_pages;
    bool evidence_located = false;
    std::string data_basis;
    bool source_review_required = false;
    std::vector<std::string> source_review_reasons;
    std::string match_level = "low";
    std::string status = std::string(STATUS_NO_RELIABLE_MATCH);
    std::string business_status = std::string(NO_RELIABLE_BILL);
    std::string resolution_reason;
    bool confirmed = false;
    Json resolved_attributes = Json::object();
    std::vector<Json> clarification_suppressed;
    std::vector<Json> clarification_required;
    std::vector<std::string> clarification_reason_codes;
    std::vector<std::string> review_notes;
    // Why the bill was chosen, as the recognition read it ("名称命中：…",
    // "部位：…"), and how sure the choice is: "firm", or "tentative" when it
    // rests only on words that narrow a choice (a place, a material, a
    // shared word) and must be checked by hand.
    std::vector<std::string> bill_match_reasons;
    std::string bill_match_confidence;

    Json to_dict() const;
};

namespace detail {
// The title of a link, quota or bill record ("" without one).
inline std::string title_of(const Json& record) { return core::get_text(record, "title"); }
}  // namespace detail

}  // namespace yh::pipeline
