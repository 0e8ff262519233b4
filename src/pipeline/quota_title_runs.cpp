#include "pipeline/quota_title_runs.h"

#include <algorithm>
#include <cctype>

#include "core/text.h"
#include "pipeline/kept_per_index.h"
#include "pipeline/segmentation.h"
#include "pipeline/trade_vocabulary.h"

namespace yh::pipeline::detail {

void add_title_runs(std::u32string_view title, std::vector<TitleRun>& runs) {
    const auto cjk = [](char32_t c) { return core::is_cjk(c); };
    // Word by word: a blank of the title ends a run.
    bool head = true;
    std::size_t i = 0;
    while (i < title.size()) {
        if (!cjk(title[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < title.size() && cjk(title[end])) ++end;
        const std::size_t start = i;
        i = end;
        if (end - start < 2) continue;
        TitleRun run;
        run.start = static_cast<std::uint32_t>(start);
        run.length = static_cast<std::uint32_t>(end - start);
        // A code after a blank (C15, DN25) is a grade or a size of the
        // work's thing, not a band: the word before it is no label.
        std::size_t after = end;
        while (after < title.size() && (title[after] == U'|' || core::is_space(title[after]))) ++after;
        const bool coded = after < title.size() && title[after] < 0x80 && std::isalpha(static_cast<int>(title[after]));
        run.label = end < title.size() && !cjk(title[end]) && !coded &&
                    std::any_of(title.begin() + static_cast<long>(end),
                                title.begin() + static_cast<long>(std::min(title.size(), end + 3)),
                                [](char32_t c) { return core::is_ascii_digit(c) || c == U'≤' || c == U'<'; });
        // The head word may be written without the action that ends it;
        // each cut is made on what the one before left.
        if (head) {
            std::size_t length = run.length;
            std::size_t n = 0;
            for (std::size_t cut = 2; cut <= 3 && cut + 2 <= length; ++cut) {
                if (is_action_term(core::from_u32(title.substr(start + length - cut, cut)))) {
                    length -= cut;
                    run.cuts[n++] = static_cast<std::uint32_t>(length);
                }
            }
        }
        head = false;
        runs.push_back(run);
    }
}

std::size_t named_quota_length(const SpanText& span, std::u32string_view title, std::span<const TitleRun> runs) {
    // A run the description writes with a size or brand inside it
    // ("嵌入式LED筒灯" for 嵌入式筒灯) is written too.
    const auto written = [&span](std::u32string_view run) { return span.holds(run) || span.holds_around_sizes(run); };
    std::size_t named = 0;
    for (const TitleRun& run : runs) {
        const std::u32string_view whole = title.substr(run.start, run.length);
        std::size_t found = written(whole) ? whole.size() : 0;
        for (const std::uint32_t cut : run.cuts) {
            if (found != 0 || cut == 0) break;
            if (written(whole.substr(0, cut))) found = cut;
        }
        if (found != 0) {
            named += found;
        } else if (!run.label) {
            return 0;  // a run the span does not write: the title names nothing
        }
    }
    return named >= 3 ? named : 0;
}

std::u32string marked_title(std::string_view title) {
    std::u32string out;
    for (const std::string& token : core::split_whitespace(normalized_trade_text(title))) {
        if (!out.empty()) out.push_back(U'|');
        out += core::to_u32(token);
    }
    return out;
}

namespace {

std::size_t cjk_count(std::u32string_view chars) {
    return static_cast<std::size_t>(
        std::count_if(chars.begin(), chars.end(), [](char32_t c) { return core::is_cjk(c); }));
}

}  // namespace

MarkedQuotaTitles::MarkedQuotaTitles(const catalogue::NameIndex& index) {
    titles_.reserve(index.linked_quotas.size());
    marked_.reserve(index.linked_quotas.size());
    cjk_.reserve(index.linked_quotas.size());
    first_run_.reserve(index.linked_quotas.size() + 1);
    for (const catalogue::LinkedQuotaName& link : index.linked_quotas) {
        titles_.push_back(link.quota_title);
        marked_.push_back(marked_title(link.quota_title));
        cjk_.push_back(cjk_count(marked_.back()));
        first_run_.push_back(runs_.size());
        add_title_runs(marked_.back(), runs_);
    }
    first_run_.push_back(runs_.size());
}

MarkedTitle MarkedQuotaTitles::of(std::size_t at, const std::string& title, Scratch& scratch) const {
    if (at < titles_.size() && titles_[at] == title) {
        return {marked_[at],
                std::span<const TitleRun>(runs_.data() + first_run_[at], first_run_[at + 1] - first_run_[at]),
                cjk_[at]};
    }
    scratch.chars = marked_title(title);
    scratch.runs.clear();
    add_title_runs(scratch.chars, scratch.runs);
    return {scratch.chars, scratch.runs, cjk_count(scratch.chars)};
}

std::shared_ptr<const MarkedQuotaTitles> marked_quota_titles(const catalogue::NameIndex& index) {
    return kept_per_index<MarkedQuotaTitles>(index);
}

}  // namespace yh::pipeline::detail
