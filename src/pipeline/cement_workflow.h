#pragma once
// The cement-stabilised macadam base course (水稳基层) is priced by a workflow
// of linked quota lines rather than one line: plant mixing, transport of the
// mix (a base distance plus an increment per further kilometre), paving by
// machine or by hand with their thickness increments, and curing.
//
// This module stages links for the workflow quotas that the catalogue holds
// but has not linked to the bill, chooses one line per role with computed
// factors, decides which missing facts block the proposal and which only
// become review notes, and words the workflow's clarification questions.
//
// Machine-made rows are never reviewed relations: they carry `source_status`
// "MACHINE_CANDIDATE", `review_status` "UNREVIEWED", `data_basis`
// "candidate_relation" and `machine_candidate` true, and their relation
// status comes from the relation-candidate engine, which never says VERIFIED.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "pipeline/records.h"

namespace yh::pipeline {

// Viable links grouped by role name ("main", "adjustment", "transport",
// "transport_adjustment", "paving", "paving_adjustment", "curing",
// "conversion", "supplement"), each list in the order assembly ranked them.
using RoleLinks = std::map<std::string, std::vector<Json>>;

// Staging link rows built by the pipeline itself, and the relation
// candidates (relation-candidate records) they were marked from.
struct MachineLinks {
    std::vector<Json> links;
    std::vector<Json> candidates;
};

// The workflow lines chosen for one base-course item and the facts missing.
struct WorkflowSelection {
    std::vector<Json> selected;               // link copies in workflow order
    std::vector<std::string> missing_fields;  // workflow field names in order
};

// The missing fields split into those that block the proposal and those that
// only become review notes (with their suppression records {field, reason}).
struct WorkflowFieldPolicy {
    std::vector<std::string> blocking_fields;
    std::vector<Json> suppressed;
    std::vector<std::string> review_notes;
};

// Quota codes of the workflow.
inline constexpr std::string_view WATER_TRANSPORT_CODE = "2-1-24";
inline constexpr std::string_view WATER_TRANSPORT_INCREMENT_CODE = "2-1-25";
inline constexpr std::string_view WATER_MACHINE_PAVING_CODE = "2-1-28";
inline constexpr std::string_view WATER_PAVING_CODE = "2-1-29";
inline constexpr std::string_view WATER_CURING_CODE = "2-1-52";

namespace detail {

// Staging rows for the workflow quotas of `quotas` (the search result's quota
// list) that no viable link already carries, each marked as an unreviewed
// machine candidate with its relation candidate's status, confidence, reasons
// and conflicts. Empty unless the item is a base course with a distance and,
// unless it only transports the mix, a stated paving and curing method.
MachineLinks water_machine_relation_links(const WorkItem& item, const Json& bill, const Json& quotas,
                                          const std::vector<Json>& viable_links);

// One line per workflow role for a base-course item, with `computed_factor`
// set on the adjustments, and the workflow facts the item leaves open.
WorkflowSelection water_stabilized_base_selection(const WorkItem& item, const RoleLinks& by_role);

// Transport, paving and curing facts block only when a link of their roles
// exists; otherwise they are suppressed with reason
// "NO_VERIFIED_RELATION_FOR_FIELD" and kept as a review note. Every other
// field blocks. Input order is kept within each list.
WorkflowFieldPolicy water_stabilized_base_field_policy(const std::vector<std::string>& missing_fields,
                                                       const RoleLinks& by_role);

// One question per workflow field, in the given order, numbered from
// `first_number` ("Q" + number). A field outside the workflow gets none.
std::vector<ClarificationQuestion> water_stabilized_base_questions(const WorkItem& item,
                                                                   const std::vector<std::string>& fields,
                                                                   long long first_number);

}  // namespace detail

}  // namespace yh::pipeline
