#pragma once
// The runs of a linked quota title that a work item must write for the title
// to name it, read once per title: every item of every description reads all
// the linked titles of the index, and what it looks for in a title depends on
// the title alone.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/scans/name_index.h"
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

// A title in trade wording, its token breaks kept as one mark '|', so that
// the words of two titles are compared word by word ("…敷设 暗配 DN20").
std::u32string marked_title(std::string_view title);

// A marked quota title, its runs and how many CJK characters it has.
struct MarkedTitle {
    const std::u32string& chars;
    std::span<const TitleRun> runs;
    std::size_t cjk = 0;
};

// The linked quota titles of an index in their marked spelling and their
// runs, in link order. They depend on the catalogue alone while every item
// reads all of them, so they are made once per index. Each spelling is kept
// beside the title it was made of and serves only a link that still writes
// that title: an index built anew (another catalogue, or the same file
// changed) where one gone stood never reads the old one's spellings.
class MarkedQuotaTitles {
  public:
    explicit MarkedQuotaTitles(const catalogue::NameIndex& index);
    std::size_t size() const { return titles_.size(); }

    // What a title is made afresh into where the kept one is of another.
    struct Scratch {
        std::u32string chars;
        std::vector<TitleRun> runs;
    };
    // The marked title of the link at `at`; made afresh into `scratch` where
    // the kept one is of another title.
    MarkedTitle of(std::size_t at, const std::string& title, Scratch& scratch) const;

  private:
    std::vector<std::string> titles_;
    std::vector<std::u32string> marked_;
    std::vector<std::size_t> cjk_;
    std::vector<TitleRun> runs_;
    std::vector<std::size_t> first_run_;
};

std::shared_ptr<const MarkedQuotaTitles> marked_quota_titles(const catalogue::NameIndex& index);

}  // namespace yh::pipeline::detail
