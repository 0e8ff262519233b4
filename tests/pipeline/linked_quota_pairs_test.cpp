/*
 * Checks the numbers made from pairs of neighbouring CJK characters and the store of them kept for
 * an index's links. linked_quota_pairs hands out the store; of() then takes a position, the link
 * as it stands now and a scratch object, and returns pairs that belong to that link. The result
 * may refer to the scratch, so the scratch has to outlive it.
 */
#include "pipeline/linked_quota_pairs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pipeline/title_spellings.h"

namespace yh::pipeline {
namespace {

using detail::CharPair;

catalogue::LinkedQuotaName pairs_test_link(std::string title, std::string condition = {}) {
    return {"011204003", "building", 1, "A1-1", std::move(title), std::move(condition)};
}

// The numbers of a set of pairs, sorted.
std::vector<CharPair> pair_numbers_of(const std::set<std::u32string>& pairs) {
    // The set is ordered by string, so the numbers are sorted again to compare with
    // cjk_pair_numbers element by element.
    std::vector<CharPair> out;
    for (const std::u32string& p : pairs) out.push_back(detail::char_pair(p[0], p[1]));
    std::sort(out.begin(), out.end());
    return out;
}

TEST(LinkedQuotaPairs, NumbersAreThePairsOfNeighbouringCjkCharacters) {
    const std::u32string text = detail::compact_text("蹲式大便器安装 感应式冲洗阀 DN25 大便器");
    const std::vector<CharPair> numbers = detail::cjk_pair_numbers(text);
    // 大便 and 便器 occur twice in the text but once in the set, so equality also demands sorted
    // numbers without duplicates.
    EXPECT_EQ(numbers, pair_numbers_of(detail::cjk_pairs(text)));
    EXPECT_TRUE(detail::holds_pair(numbers, detail::char_pair(U'便', U'器')));
    EXPECT_TRUE(detail::holds_pair(numbers, detail::char_pair(U'冲', U'洗')));
    // Across a blank (compacted away) the characters are neighbours too.
    EXPECT_TRUE(detail::holds_pair(numbers, detail::char_pair(U'装', U'感')));
    // The order inside a pair counts: 便器 is in the text, 器便 is not.
    EXPECT_FALSE(detail::holds_pair(numbers, detail::char_pair(U'器', U'便')));
    EXPECT_TRUE(detail::cjk_pair_numbers(U"DN25").empty());
}

TEST(LinkedQuotaPairs, KeptPairsAreThoseOfEachLink) {
    catalogue::NameIndex index;
    index.linked_quotas = {pairs_test_link("墙面块料面层 瓷砖", "瓷砖胶粘贴"), pairs_test_link("人工挖沟槽 三类土")};
    const auto kept = detail::linked_quota_pairs(index);
    ASSERT_EQ(kept->size(), 2U);
    EXPECT_EQ(detail::linked_quota_pairs(index), kept);  // made once
    detail::LinkPairs scratch;
    for (std::size_t at = 0; at < index.linked_quotas.size(); ++at) {
        const detail::LinkPairs& pairs = kept->of(at, index.linked_quotas[at], scratch);
        const detail::LinkPairs fresh = detail::link_pairs(index.linked_quotas[at]);
        EXPECT_EQ(pairs.title, fresh.title);
        EXPECT_EQ(pairs.condition, fresh.condition);
        EXPECT_EQ(pairs.condition_pairs, fresh.condition_pairs);
    }
    EXPECT_EQ(kept->of(0, index.linked_quotas[0], scratch).condition, detail::compact_text("瓷砖胶粘贴"));
    EXPECT_TRUE(kept->of(1, index.linked_quotas[1], scratch).condition.empty());
}

TEST(LinkedQuotaPairs, ALinkChangedInPlaceGetsItsOwnPairs) {
    // An index built anew where one gone stood (same address, same size)
    // never reads the old one's pairs.
    auto index = std::make_unique<catalogue::NameIndex>();
    index->linked_quotas = {pairs_test_link("人工挖沟槽 三类土")};
    const auto kept = detail::linked_quota_pairs(*index);
    // Assigning in place keeps the index's address and the number of links, so just the link's
    // content can show that the kept pairs are stale.
    index->linked_quotas[0] = pairs_test_link("栽植乔木 胸径10cm", "带土球");
    detail::LinkPairs scratch;
    const detail::LinkPairs& pairs = kept->of(0, index->linked_quotas[0], scratch);
    // Comparing addresses proves that the kept entry was passed over and the pairs were worked out
    // into the scratch.
    EXPECT_EQ(&pairs, &scratch);
    EXPECT_EQ(pairs.title, detail::cjk_pair_numbers(detail::compact_text("栽植乔木 胸径10cm")));
    EXPECT_EQ(pairs.condition, detail::compact_text("带土球"));
    // Asking for the store again after the change must give the new link's pairs too.
    EXPECT_TRUE(detail::holds_pair(detail::linked_quota_pairs(*index)->of(0, index->linked_quotas[0], scratch).title,
                                   detail::char_pair(U'乔', U'木')));
}

}  // namespace
}  // namespace yh::pipeline
