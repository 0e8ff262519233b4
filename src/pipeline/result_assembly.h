#pragma once
// Result assembly and validation. The work items of one description and the
// catalogue search gathered for each become one PricingResult: every
// referenced catalogue record is numbered once across all work items ("R1",
// "R2", ...), proposal assembly builds one proposal and its questions per
// work item (questions Q1, Q2, ... without gaps), the overall statuses are
// derived, and the whole result is validated against the records it holds.
//
// Validation is also the final gate for results made elsewhere: a result
// never claims a bill, a quota or a relation that its own candidate lists do
// not contain. An invalid result is still returned; its ready proposals are
// downgraded and the overall keys recomputed from the final proposals.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "pipeline/records.h"

namespace yh::pipeline {

// The verdict on one result: errors make it invalid, warnings do not. Each
// text once, in the order of first occurrence.
struct ValidationReport {
    bool valid = true;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;

    Json to_dict() const;
};

// One work item with its catalogue search result.
using ItemSearchResult = std::pair<WorkItem, Json>;

// Assembles and validates the result of the description's work items. The
// search results are not changed (assembly works on copies). `elapsed_ms`,
// when given, fills `timing.local_ms`.
Json assemble_pricing_result(std::string_view description, const std::vector<ItemSearchResult>& item_results,
                             std::string_view quota_edition, std::string_view standard_edition,
                             const std::optional<std::string>& discipline,
                             std::optional<double> elapsed_ms = std::nullopt);
// The same, taking the work items and their search results over instead of
// copying them (the list is left empty).
Json assemble_pricing_result(std::string_view description, std::vector<ItemSearchResult>&& item_results,
                             std::string_view quota_edition, std::string_view standard_edition,
                             const std::optional<std::string>& discipline,
                             std::optional<double> elapsed_ms = std::nullopt);

// Validates any map in the shape of a PricingResult; changes nothing and
// never throws on incomplete data.
ValidationReport validate_pricing_result(const Json& result);

// The warning of a description whose work items beyond the most that are
// analysed were dropped, naming them when their texts are given; the result
// keys `dropped_work_items` and `dropped_work_item_texts` hold their number
// and their texts.
std::string dropped_work_items_warning(long long dropped, const std::vector<std::string>& texts = {});

namespace detail {

// Sets `decision_status`, `business_status`, `match_level` and `progress` of
// the result from its `proposals`. The overall business status is
// "BILL_CONFIRMED_QUOTA_CONFIRMED" only when every proposal is confirmed
// (that business status, and not downgraded to "no_reliable_match").
void apply_overall_statuses(Json& result);

}  // namespace detail

}  // namespace yh::pipeline
