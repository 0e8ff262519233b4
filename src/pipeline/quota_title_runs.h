#pragma once
// The runs of a linked quota title that a work item must write for the title
// to name it, read once per title: every item of every description reads all
// the linked titles of the index, and what it looks for in a title depends on
// the title alone.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/span_text.h"

namespace yh::pipeline::detail {

// A run of two or more CJK characters of a marked title (token breaks as
// '|'): where it stands, and what may stand for it.
struct TitleRun {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    // For the title's head run, its spellings without the action that ends
    // it (防火阀 of "防火阀安装"): the lengths of prefixes, in the order they
    // are tried; 0 ends the list.
    std::array<std::uint32_t, 2> cuts{};
    // A label that a measurement follows (周长≤2200mm, 直径(mm以内)20)
    // names a size band, which the description need not write.
    bool label = false;
};

// Appends the runs of the marked title, in title order.
void add_title_runs(std::u32string_view title, std::vector<TitleRun>& runs);

// The number of characters of the marked title the span names, or 0: every
// run (but a label) stands in the span, in one of its spellings, and together
// they are at least three characters.
std::size_t named_quota_length(const SpanText& span, std::u32string_view title, std::span<const TitleRun> runs);

}  // namespace yh::pipeline::detail
