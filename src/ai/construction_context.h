#pragma once
// The construction context: the shared record of one decision chain. It
// holds the raw description, which never changes, and sixteen fields that
// the stages of the chain fill (semantic intent, work items, candidates, the
// selected bill, relations, the quota plan, open attributes, clarifications,
// conflicts, the final proposal), with a trace of every stage that
// fingerprints its input and output and records every value a stage tried
// to overwrite. It holds no fact of its own and decides nothing.
//
// A context belongs to the thread that builds it; nothing is shared.

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace yh::ai {

using Json = core::Json;

// The fields of a context, in order (the trace is not one of them).
inline constexpr std::array<std::string_view, 17> CONTEXT_FIELDS = {"raw_input",
                                                                    "semantic_intent",
                                                                    "work_items",
                                                                    "normalized_attributes",
                                                                    "bill_candidates",
                                                                    "selected_bill",
                                                                    "bill_evidence",
                                                                    "quota_candidates",
                                                                    "verified_relations",
                                                                    "parameter_routes",
                                                                    "quota_plan",
                                                                    "resolved_attributes",
                                                                    "unresolved_attributes",
                                                                    "clarifications",
                                                                    "risks",
                                                                    "hard_conflicts",
                                                                    "final_proposal"};

inline constexpr std::string_view SEMANTIC_AUTHORITY = "SEMANTIC_AUTHORITY";
inline constexpr std::string_view RANKING_AUTHORITY = "RANKING_AUTHORITY";
inline constexpr std::string_view PLANNING_AUTHORITY = "PLANNING_AUTHORITY";
inline constexpr std::string_view REVIEW_AUTHORITY = "REVIEW_AUTHORITY";
inline constexpr std::string_view EXPLANATION_AUTHORITY = "EXPLANATION_AUTHORITY";
inline constexpr std::string_view FACT_CREATION_AUTHORITY = "FACT_CREATION_AUTHORITY";

// What a stage records besides its updates.
struct StageNote {
    std::string decision;
    std::string confidence;
    std::vector<std::string> evidence_refs;
    std::optional<double> latency_ms;
    std::set<std::string> replace_fields;  // fields replaced instead of merged
};

class ConstructionContext {
  public:
    static ConstructionContext from_raw(std::string raw_input);
    // Compiles the description with the reading (null: none) and records the
    // compiler's intent, work items, query plan and open fields.
    static ConstructionContext from_semantic(std::string_view raw_input, const Json& semantic = nullptr);

    // Merges the updates (field name -> value) and appends one trace entry,
    // which it returns. Maps merge (new keys win), lists gain the items they
    // lack, empty fields take the new value; any other differing value stays
    // and the refused one is recorded as a "PRESERVED" repair. Throws
    // ValueError for a changed raw input or an unknown field (no entry then;
    // updates before an unknown field stay applied).
    Json append(std::string_view stage, Json updates = Json::object(), const StageNote& note = {});
    // The same, given the canonical JSON of some of the updates (field name ->
    // text, which must stay valid during the call): a field that takes its
    // update whole keeps the given text instead of writing its own.
    Json append(std::string_view stage, Json updates, const StageNote& note,
                const std::map<std::string, std::string_view, std::less<>>& update_texts);

    // "PARTIAL", "RESOLVED", "AMBIGUOUS", "CONTRADICTORY" or "DISCIPLINE_ONLY".
    std::string semantic_status() const;
    std::string status() const { return semantic_status(); }

    // The seventeen fields, `status`, `process_mentions` and, when asked, the trace.
    Json to_dict(bool include_trace = true) const;
    // The same map form with the trace, moved out of a context that is done with.
    Json take_dict() &&;

    Json semantic_contract() const;
    // "field:old->new" for each of action, object, material, discipline that
    // both intents name differently.
    std::vector<std::string> semantic_drift(const Json& other_intent) const;
    // {decision "BLOCK", "REVIEW_REQUIRED" or "PASS", risks}.
    Json final_audit() const;

    const std::string& raw_input() const { return raw_input_; }
    // One of the fields after raw_input (null for any other name).
    const Json& field(std::string_view name) const;
    const Json& decision_trace() const { return decision_trace_; }

  private:
    explicit ConstructionContext(std::string raw_input);
    Json& slot(std::size_t index);
    // The fingerprint of the map form without the trace.
    std::string fingerprint() const;

    std::string raw_input_;
    Json fields_;  // the sixteen fields after raw_input, in order
    Json decision_trace_ = Json::array();
    // Canonical JSON of each field, kept until the field changes: every stage
    // fingerprints the whole map form, which holds copies of the candidates.
    mutable std::vector<std::optional<std::string>> canonical_;
};

// The ConstructionContextSnapshot of one decision trace: ten stages built
// from the local result, the raw model payload (none: no payload) and the
// final result, with the phase plan and the authority policy.
Json context_from_results(const Json& local_result, const std::optional<Json>& raw_payload, const Json& final_result);

namespace detail {
// The same, told which members of the final result are unchanged copies of
// the local result's (they are then not compared).
Json context_from_results(const Json& local_result, const std::optional<Json>& raw_payload, const Json& final_result,
                          const std::set<std::string>& copied_from_local);
}  // namespace detail

}  // namespace yh::ai
