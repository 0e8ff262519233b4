#pragma once
// Catalogue recall: candidate chunks for one text.
//
// Derives the search terms of a description, recalls chunks through the
// trigram full-text index and through LIKE over titles, texts and codes,
// merges the candidate lists of several retrieval channels, and offers a
// semantic recall over chunk titles (shared two-character slices). Every
// recalled row is turned into a ranked CatalogItem (ranking.h). All recall
// runs on one connection of the caller.
//
// Process-wide state: the term cache (256 texts, least recently used) and
// the semantic title index (per catalogue file and scope). Both are safe for
// concurrent searches.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/scans/chunk_rows.h"
#include "catalogue/store.h"
#include "core/json.h"

namespace yh::catalogue {

// Never search terms when they are whole segmented words.
inline constexpr std::array<std::string_view, 10> STOP_TERMS{
    "套用", "定额", "衡岚", "帮我", "清单", "请问", "项目", "套定额", "安装", "工程",
};

// Two-character trade words worth a catalogue-name lookup, besides the
// decisive title terms.
inline constexpr std::array<std::string_view, 20> SHORT_TRADE_TERMS{
    "乔木", "保温", "回填", "抹灰", "橡塑", "水泥", "水稳", "沥青", "涂料", "灌木",
    "碎石", "道路", "钢筋", "防水", "拆除", "排水", "明配", "暗配", "给水", "混凝土",
};

// Too general to narrow a LIKE recall.
inline constexpr std::array<std::string_view, 4> UNFOCUSED_LIKE_TERMS{"制作", "施工", "安装", "工程"};

inline constexpr std::size_t MAX_QUERY_TERMS = 24;
inline constexpr std::size_t TERM_CACHE_SIZE = 256;

// The search terms of a text, at most 24: the segmented words (without stop
// words and single characters), the two-character slices of every CJK word
// and run; the normalised text itself when nothing else is found.
std::vector<std::string> query_terms(std::string_view text);

namespace detail {

// Candidate chunks of the types (edition and discipline when given) for the
// text: full-text recall unless SEARCH_BACKEND is "like", then LIKE recall,
// combined, ranked and cut to `limit`. With `title_only` a non-empty
// full-text answer (else the title recall) is returned alone.
// `rows` keeps the chunk rows read for the search (scans/chunk_rows.h); without one
// the call reads its rows with a cache of its own.
std::vector<Json> search_chunks(const Connection& connection, std::string_view text,
                                const std::optional<std::string>& edition, const std::optional<std::string>& discipline,
                                const std::vector<std::string>& chunk_types, int limit, bool title_only = false,
                                ChunkRowCache* rows = nullptr);

// The full-text half: a ranked list, or absent when there is no full-text
// answer (no expression, no full-text table, a rejected MATCH expression, an
// interrupt or another database error, which is logged).
std::optional<std::vector<Json>> search_chunks_fts(const Connection& connection, std::string_view text,
                                                   const std::optional<std::string>& edition,
                                                   const std::optional<std::string>& discipline,
                                                   const std::vector<std::string>& chunk_types, int limit,
                                                   bool title_only = false, ChunkRowCache* rows = nullptr);

// A retrieval channel's name and its items.
using RetrievalChannel = std::pair<std::string, std::vector<Json>>;

// One item per record id (first occurrence, highest score seen, channel
// names in first-seen order under `retrieval_channels`), sorted as the
// ranking does and cut to `limit`. Items without a record id are skipped.
std::vector<Json> merge_retrieval_items(std::vector<RetrievalChannel> channels, int limit);

// Chunks whose titles share at least two signature elements with the text at
// a similarity of at least 0.16, best first, as candidates of the channel
// "SEMANTIC_VECTOR" (score 100 x similarity, no ranking).
std::vector<Json> semantic_vector_recall(const Connection& connection, std::string_view text,
                                         const std::optional<std::string>& edition,
                                         const std::optional<std::string>& discipline,
                                         const std::vector<std::string>& chunk_types, int limit,
                                         ChunkRowCache* rows = nullptr);

// The signature elements of a text, sorted: the two-character slices of its
// letters, digits and CJK characters (search form, lower case) and its Latin
// words and numbers.
std::vector<std::string> semantic_signature(std::string_view text);

// "%" + term + "%" with "%", "_" and "\" escaped for LIKE ... ESCAPE '\'.
std::string like_pattern(std::string_view term);

}  // namespace detail

// Test seams: forget the term cache and the semantic title index; how many
// title indexes were built in this process.
void clear_recall_caches_for_testing();
int semantic_index_builds_for_testing();

}  // namespace yh::catalogue
