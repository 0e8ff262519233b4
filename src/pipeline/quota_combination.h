#pragma once
// Quota combination: once a work item has its bill, which quota lines the
// proposal combines. The bill's links are scored against the item, machine
// links are brought in when no reviewed main link serves (or for trades whose
// catalogue links are known to mislead), the parameter router drops links
// whose published applicability contradicts the item, the rest are grouped by
// role and at most one link per role is picked; a cement-stabilised base
// course follows its own workflow instead.
//
// The selection checks then run: selected links that fail the semantic
// conflict gate are dropped, and an ordered list of rules adds hint texts for
// the facts still missing. Several rules clear the whole selection, because no
// safe main quota can be named without the fact. The hints feed the question
// stage; the selection becomes the proposal's quota lines.
//
// The search result passed in is the work item's own copy: the combination
// writes its annotations there (link scores, route statuses, machine links,
// the router's answer, conflict hints) and nowhere else.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "pipeline/cement_workflow.h"
#include "pipeline/records.h"

namespace yh::pipeline {

// What the combination hands back to proposal assembly.
struct QuotaCombination {
    std::vector<Json> viable_links;  // passed the router (copies), plus workflow staging links
    RoleLinks role_links;            // viable links by role; "main" holds the main options
    std::vector<Json> selected;      // main, adjustment, transport, conversion, supplement (or the workflow lines)
    Json parameter_router = Json::object();  // allowed, excluded, missing_fields, accuracy_basis
    // Cement-stabilised base items only: the fields that must be asked, and
    // the suppression records and review notes of the fields that need not.
    std::vector<std::string> blocking_fields;
    std::vector<Json> suppressed;
    std::vector<std::string> review_notes;
    // The hints of the selection checks that cleared the selection: the
    // missing facts without which no line can be named.
    std::vector<std::string> clearing_hints;
    // When no link of the bill can be the main line because the item's size
    // lies outside every band its titles print: what the bands say, for the
    // proposal to state why it names no quota.
    std::string size_note;

    // The links of one role, empty when there are none.
    const std::vector<Json>& role(std::string_view name) const;
};

namespace detail {

// The water-supply and drain families ("给水管道", "排水管道") of the item's
// search text.
std::set<std::string> pipe_families(const WorkItem& work_item);

// Whether the item's text names the material of a pipe: a pipe word of the
// books (钢管, 塑料管, PPR, 铸铁管 ...) or a plastic, metal or composite of
// the reviewed material words (塑料给水管, PE给水管, 衬塑钢管).
bool names_pipe_material(const WorkItem& work_item);

// Scores the chosen bill's links, brings in machine and workflow staging
// links, routes them by their parameter conditions, groups them by role and
// selects one link per role. `bill_id` is the bill's record id as text.
// Writes onto `search_result`: the links' proposal_score, match_reasons,
// missing_conditions, conflicts, hard_conflicts and parameter_route_* keys,
// relation_candidates, machine_relation_candidates and parameter_router.
QuotaCombination combine_quota_links(const WorkItem& work_item, Json& search_result, const Json& bill,
                                     std::string_view bill_id);

// Drops every selected link that the semantic conflict gate refuses, adding
// up to two hints per dropped link to the search result's `hints`.
void drop_conflicting_links(const WorkItem& work_item, Json& search_result, QuotaCombination& combination);

// The ordered selection checks: the hint texts they add, in rule order with
// repeats kept. Checks that clear empty `combination.selected` on the spot.
// `bill` is the chosen bill; the search result gives the quota edition named
// in the messages.
std::vector<std::string> selection_check_hints(const WorkItem& work_item, const Json& search_result, const Json& bill,
                                               QuotaCombination& combination);

}  // namespace detail

}  // namespace yh::pipeline
