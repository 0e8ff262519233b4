/*
 * Breaks the compact titles and conditions of an index's quota links into pairs of neighbouring
 * CJK characters. The constructor does this for every link in index order and stores the source
 * texts beside the pairs. A lookup by position compares those texts first and recomputes the pairs
 * when they differ.
 */
#include "pipeline/linked_quota_pairs.h"

#include <algorithm>

#include "core/text.h"
#include "pipeline/kept_per_index.h"
#include "pipeline/title_spellings.h"

namespace yh::pipeline::detail {

std::set<std::u32string> cjk_pairs(const std::u32string& text) {
    std::set<std::u32string> pairs;
    // With i + 1 on the left, an empty text ends the loop at once; size() - 1 would wrap round.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (core::is_cjk(text[i]) && core::is_cjk(text[i + 1])) pairs.insert(text.substr(i, 2));
    }
    return pairs;
}

std::vector<CharPair> cjk_pair_numbers(const std::u32string& text) {
    std::vector<CharPair> pairs;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (core::is_cjk(text[i]) && core::is_cjk(text[i + 1])) pairs.push_back(char_pair(text[i], text[i + 1]));
    }
    std::sort(pairs.begin(), pairs.end());
    // unique drops only adjacent repeats, so the sort must come first; holds_pair's binary search
    // relies on that order too.
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    return pairs;
}

bool holds_pair(const std::vector<CharPair>& pairs, CharPair pair) {
    return std::binary_search(pairs.begin(), pairs.end(), pair);
}

LinkPairs link_pairs(const catalogue::LinkedQuotaName& link) {
    LinkPairs out;
    out.title = cjk_pair_numbers(compact_text(link.quota_title));
    if (!link.condition.empty()) {
        out.condition = compact_text(link.condition);
        out.condition_pairs = cjk_pair_numbers(out.condition);
    }
    return out;
}

LinkedQuotaPairs::LinkedQuotaPairs(const catalogue::NameIndex& index) {
    titles_.reserve(index.linked_quotas.size());
    conditions_.reserve(index.linked_quotas.size());
    pairs_.reserve(index.linked_quotas.size());
    for (const catalogue::LinkedQuotaName& link : index.linked_quotas) {
        titles_.push_back(link.quota_title);
        conditions_.push_back(link.condition);
        pairs_.push_back(link_pairs(link));
    }
}

const LinkPairs& LinkedQuotaPairs::of(std::size_t at, const catalogue::LinkedQuotaName& link,
                                      LinkPairs& scratch) const {
    // The three vectors are filled in step, so one bound check covers them all. A result made in
    // scratch is valid only until scratch is reused or destroyed.
    if (at < pairs_.size() && titles_[at] == link.quota_title && conditions_[at] == link.condition) return pairs_[at];
    scratch = link_pairs(link);
    return scratch;
}

std::shared_ptr<const LinkedQuotaPairs> linked_quota_pairs(const catalogue::NameIndex& index) {
    return kept_per_index<LinkedQuotaPairs>(index);
}

}  // namespace yh::pipeline::detail
