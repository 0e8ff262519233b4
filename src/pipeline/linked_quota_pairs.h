#pragma once
// The word pairs of the linked quotas of a name index: for every link, the
// pairs of neighbouring CJK characters of its quota title and of its
// condition, in their compact spelling (title_spellings.h). They depend on
// the catalogue alone while every item (and every other discipline tried)
// compares its own pairs with all of them, so they are made once per index
// and kept for the process (a few indexes at most). A pair is kept as one
// number of its two code points, the sets as sorted lists.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "catalogue/scans/name_index.h"

namespace yh::pipeline::detail {

// A pair of neighbouring characters as one number: the first code point in
// the high half.
using CharPair = std::uint64_t;

inline CharPair char_pair(char32_t first, char32_t second) {
    return (static_cast<CharPair>(first) << 32) | static_cast<CharPair>(second);
}

// The pairs of neighbouring CJK characters of a compact text.
std::set<std::u32string> cjk_pairs(const std::u32string& text);

// The same pairs as numbers, sorted, each once.
std::vector<CharPair> cjk_pair_numbers(const std::u32string& text);

// Whether a sorted list of pairs holds the pair.
bool holds_pair(const std::vector<CharPair>& pairs, CharPair pair);

// The pairs of one link.
struct LinkPairs {
    std::vector<CharPair> title;      // of the compact quota title
    std::u32string condition;         // the compact condition, empty when the link states none
    std::vector<CharPair> condition_pairs;
};

class LinkedQuotaPairs {
  public:
    explicit LinkedQuotaPairs(const catalogue::NameIndex& index);
    std::size_t size() const { return pairs_.size(); }
    // The pairs of the link at `at`; made afresh into `scratch` where the
    // kept ones are of another title or condition (an index built anew
    // where one gone stood).
    const LinkPairs& of(std::size_t at, const catalogue::LinkedQuotaName& link, LinkPairs& scratch) const;

  private:
    std::vector<std::string> titles_;
    std::vector<std::string> conditions_;
    std::vector<LinkPairs> pairs_;
};

// The pairs of every link of the index, made on first request.
std::shared_ptr<const LinkedQuotaPairs> linked_quota_pairs(const catalogue::NameIndex& index);

// The pairs of one link, made afresh.
LinkPairs link_pairs(const catalogue::LinkedQuotaName& link);

}  // namespace yh::pipeline::detail
