#pragma once
// Candidate ranking and work content.
//
// Every catalogue row a search returns becomes a CatalogItem here: display
// fields from the record's raw text, a fixed-weight score from the search
// terms and the wording of the description (with Chinese match reasons,
// missing conditions and conflicts, condition scoring included), and a
// stable order. Quota candidates and links whose own text has no work
// content get it from the catalogue's work-content rules of their quota kind.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/store.h"
#include "core/json.h"

namespace yh::catalogue {

// The core work words of a title; a hit weighs heavily. Walked in this order.
inline constexpr std::array<std::string_view, 28> DECISIVE_TITLE_TERMS{
    "喷头",       "喷淋", "基坑",   "桥架",   "沟槽",   "灯具",   "电缆",   "管沟",   "管道",   "路面",
    "通风",       "配管", "吸顶灯", "圆形柱", "悬挂式", "找平层", "有梁板", "矩形柱", "落地式", "配电箱",
    "沥青混凝土", "垫层", "基层",   "排水",   "明配",   "暗配",   "给水",   "嵌入式",
};

struct TypePriority {
    std::string_view type;
    int score;
};

// The base score of a chunk type; any other type starts from 0.
inline constexpr std::array<TypePriority, 7> TYPE_PRIORITY{{
    {"quota_item", 60},
    {"bill_item", 55},
    {"bill_quota_link", 50},
    {"work_content", 35},
    {"conversion", 35},
    {"chapter_guidance", 30},
    {"page", 10},
}};

int type_priority(std::string_view chunk_type);

// The search form of a description: the trade wording, then "吨" -> "t",
// "厘米" -> "cm", "毫米" -> "mm".
std::string normalize_query(std::string_view text);

namespace detail {

// The maximal runs of CJK characters (U+3400-U+9FFF), in text order.
std::vector<std::string> cjk_runs(std::string_view text);
// True for a non-empty text made only of CJK characters.
bool is_cjk_only(std::string_view text);
// Every CJK run of three or more characters and, for a run longer than five,
// also its first and its last five characters; repeats removed.
std::vector<std::string> phrase_variants(std::string_view normalized);

// A new CatalogItem from a chunk row (a map of the chunk columns) with the
// score rounded to three decimals, passed through the display formatting.
Json row_to_item(const Json& row, double score);

// The rows scored against the terms and the description, converted, sorted
// (score descending, page ascending with a missing page last, title) and cut
// to `limit`.
std::vector<Json> rank_rows(const std::vector<Json>& rows, const std::vector<std::string>& terms, std::string_view text,
                            int limit);
// The same for rows held elsewhere (each pointer valid during the call).
std::vector<Json> rank_row_refs(const std::vector<const Json*>& rows, const std::vector<std::string>& terms,
                                std::string_view text, int limit);

// Test seam: remember the lower-case forms of the rows' texts and rule out
// terms by their byte pairs (true, the default), or work out every form and
// look for every term in full (false). The ranking is the same either way.
void use_rank_memo_for_testing(bool enabled);

// Sorts items as the ranking does: score descending, then PDF page ascending
// (missing or zero last), then the title in code-point order; stable.
void sort_ranked(std::vector<Json>& items);

// Fills in `work_content` / `work_content_source` of quota items and links
// from their own text or the work-content rules of their quota kind; returns
// the same list. SQLite errors propagate.
std::vector<Json>& hydrate_quota_work_content(const Connection& connection, std::vector<Json>& items);

// Test seam: keep each quota kind's parsed rules for the process, per state
// of the catalogue file (true, the default), or read them on every call
// (false); either call forgets the rules kept so far.
void use_kept_work_content_rules_for_testing(bool enabled);

}  // namespace detail

}  // namespace yh::catalogue
