#pragma once
// Catalogue search: one construction description in, one complete
// CatalogSearchResult out.
//
// The result holds ranked quota candidates of the quota edition, bill
// candidates of the standard edition, the bill-to-quota links of those bills,
// guidance rules, semantic candidates for the AI layer, the conditions read
// from the text, hints on missing facts, evidence references, and an overall
// confidence with a match level and a decision status. A pasted bill or
// quota code short-cuts the search into an exact lookup (the code form,
// search_backend "code").
//
// Every search opens its own connection and closes it in every case; several
// searches may run at once. A cancel flag set from another thread ends the
// search with CatalogSearchCancelled, also in the middle of a statement.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/json.h"

namespace yh::catalogue {

using core::Json;

inline constexpr std::size_t MAX_QUERY_CHARS = 500;

// Refuses a description longer than MAX_QUERY_CHARS characters once trimmed
// (core::ValueError "施工描述过长，请控制在 500 字以内"). Cheap: an entry calls it
// before any work, so an over-long text is refused at once, not after its
// analysis.
void check_query_length(std::string_view query);
inline constexpr std::array<std::string_view, 3> VALID_QUOTA_EDITIONS = {"2016", "2020", "2025"};
inline constexpr std::array<std::string_view, 2> VALID_STANDARD_EDITIONS = {"2013", "2024"};
inline constexpr int MIN_RESULT_LIMIT = 1;
inline constexpr int MAX_RESULT_LIMIT = 30;

// The quotas of a cement-stabilised base's workflow (mixture haul, its
// increment, machine and manual paving, curing), in the order they are
// appended to a search result.
inline constexpr std::array<std::string_view, 5> WORKFLOW_QUOTA_CODES = {"2-1-24", "2-1-25", "2-1-28", "2-1-29",
                                                                         "2-1-52"};

// Channel names of the retrieval texts and of the semantic title recall.
inline constexpr const char* CHANNEL_FTS_LIKE = "FTS_LIKE";
inline constexpr const char* CHANNEL_STRUCTURED_CONCEPT = "STRUCTURED_CONCEPT";
inline constexpr const char* CHANNEL_QUERY_REWRITE = "QUERY_REWRITE";
inline constexpr const char* CHANNEL_SEMANTIC_VECTOR = "SEMANTIC_VECTOR";

// Searches the catalogue for one description. An absent standard edition is
// "2024"; an empty discipline counts as none (all disciplines); `limit` is
// clamped to 1..30 and bounds the ranked quotas and guidance.
// Throws core::ValueError for bad input (before any file access),
// CatalogSearchCancelled, the connection errors of the catalogue store, and a
// PolicyViolation of the relation evidence check.
Json search_catalog(std::string_view query, std::string_view quota_edition = "2025",
                    const std::optional<std::string>& standard_edition = std::string("2024"),
                    const std::optional<std::string>& discipline = std::nullopt, int limit = 8,
                    const core::CancelFlag& cancel_event = {});

// Once per process: loads the word segmenter and runs two small searches so
// the first real search finds its caches warm. Catalogue, file-system and
// runtime errors of the searches are ignored (other errors reach the caller);
// without the segmenter the searches are skipped. Either way it never runs
// again.
void warm_search();

// Test seams: whether the warm-up has run; forget that it has.
bool warm_search_done();
void reset_warm_search_for_testing();
// Test seam: how many searches found the bills their quotas reach from the
// candidate links in link id order (instead of walking the edition's links).
int link_walks_by_rowid_for_testing();

}  // namespace yh::catalogue
