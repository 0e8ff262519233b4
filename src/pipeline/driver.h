#pragma once
// The pricing driver, the one entry of the local pipeline: a construction
// description becomes a validated PricingResult from the local catalogue
// alone. It answers the fixed capability requests directly, otherwise cuts
// the description into work items, searches the catalogue for each work item
// and its retrieval aliases, chooses the bill whose links are loaded (the
// same bill the item's proposal is built on), assembles and validates the
// result and, when the discipline it searched under yields no reliable match
// with a bill, tries the other disciplines.
//
// Keeps no state between calls; several calls may run at once on different
// threads. The work items of one description are searched side by side on a
// few threads of its own (the result is the one of searching them in order).
// The cancel flag is only read: it is tested before each work item's search
// (and by the catalogue search itself between its stages).

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/json.h"
#include "pipeline/records.h"
#include "pipeline/side_by_side.h"

namespace yh::pipeline {

// A catalogue search: the search text, then quota edition, standard edition,
// discipline, candidate limit and cancel flag, as `catalogue::search_catalog`
// takes them; returns a CatalogSearchResult map.
using SearchFunction = std::function<Json(
    std::string_view query, std::string_view quota_edition, const std::optional<std::string>& standard_edition,
    const std::optional<std::string>& discipline, int limit, const core::CancelFlag& cancel_event)>;

// Analyses a description. `discipline` none: infer one (and fall back through
// the others when it finds no bill); `limit` is the candidate limit of each
// search (alias searches use at least 8); `search_fn` none: the catalogue
// search, with alias searches and the reload of the chosen bill's links (a
// substituted search is asked once per work item).
// `search_terms` (blank-separated words) only help the search: they are
// appended to each work item's own search text, word by word while it stays
// within the catalogue's length, and never reach a work item's span, its
// number or its proposal.
// Throws core::ValueError("施工描述不能为空") when the description yields no
// work item, catalogue::CatalogSearchCancelled when the flag is found set
// before a work item's search, and every error of the search unchanged.
Json analyze_pricing_description(std::string_view description, std::string_view quota_edition = "2025",
                                 std::string_view standard_edition = "2024",
                                 const std::optional<std::string>& discipline = std::nullopt, int limit = 6,
                                 const core::CancelFlag& cancel_event = {}, const SearchFunction& search_fn = nullptr,
                                 std::string_view search_terms = {});

namespace detail {

// The Chinese label of a discipline code; a code without a label stands for
// itself and the empty text is "所选".
std::string discipline_name(std::string_view code);

// A work item's search text followed by the words of `terms`, each whole,
// as long as the text stays within `max_chars` characters.
std::string with_search_terms(const std::string& search_text, std::string_view terms, std::size_t max_chars);

}  // namespace detail

}  // namespace yh::pipeline
