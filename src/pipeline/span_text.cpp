#include "pipeline/span_text.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

#include "catalogue/segmenter.h"
#include "core/regex.h"
#include "core/text.h"
#include "pipeline/lexicon.h"
#include "pipeline/segmentation.h"
#include "pipeline/trade_vocabulary.h"
#include "pipeline/work_item_terms.h"

namespace yh::pipeline {

namespace {

bool cjk(char32_t c) { return core::is_cjk(c); }

std::u32string compact(std::string_view text) {
    return core::to_u32(core::remove_spaces(detail::normalized_trade_text(text)));
}

bool is_locative(char32_t c) { return c == U'内' || c == U'里'; }

// The trade's own words of two to four Han characters: the words of the
// reviewed word lists (and the catalogue's words the thesaurus reads them
// as) and of the work-item vocabulary, in their compact
// reading. Longer entries are compounds of such words (地下室外墙), which
// stay words of their own. Read from the lists' text itself, not through
// the word lists, which read their words through SpanText.
constexpr std::size_t MAX_TRADE_WORD = 4;
struct TradeWords {
    std::unordered_set<std::u32string> words;
    std::size_t longest = 0;
};

const TradeWords& trade_words() {
    static const TradeWords out = [] {
        TradeWords words;
        const auto add = [&words](std::string_view word) {
            const std::u32string reading = compact(word);
            if (reading.size() < 2 || reading.size() > MAX_TRADE_WORD ||
                !std::all_of(reading.begin(), reading.end(), cjk)) {
                return;
            }
            words.longest = std::max(words.longest, reading.size());
            words.words.insert(reading);
        };
        for (const detail::TermList* list : {&detail::action_terms(), &detail::object_term_list(),
                                             &detail::location_term_list(), &detail::material_term_list()}) {
            for (const std::string& term : list->terms) add(term);
        }
        for (const std::string_view name : {"thesaurus", "places", "materials", "methods", "instruments", "plain_words",
                                            "shapes", "actions", "layers"}) {
            for (const std::string& line : core::split_lines(detail::embedded_lexicon(name))) {
                if (line.empty() || line.front() == '#') continue;
                const std::vector<std::string> fields = core::split(line, "\t");
                if (!fields.empty()) add(fields[0]);
                if (name == "thesaurus" && fields.size() > 1) add(fields[1]);
            }
        }
        return words;
    }();
    return out;
}

// Whether a word of the cut runs across an edge of text[a, b): one that
// holds it whole, or that lies inside it, does not.
bool crosses(const std::vector<bool>& bounds, std::size_t a, std::size_t b) {
    if (bounds[a] && bounds[b]) return false;
    for (std::size_t p = a + 1; p < b; ++p) {
        if (bounds[p]) return true;
    }
    return false;
}

// A word of the general dictionary counted this often is a common word: no
// trade word is read across it (明配 is no word of 照明配电箱).
constexpr long long COMMON_WORD_COUNT = 500;

// The general dictionary knows nothing of the trade and may cut across one
// of its words (钢筋混凝|土墙 for 钢筋混凝土墙, 承|插管 for 承插管, 双|排外|架
// for 双排外架): the head of the thing is then misread. Among the trade words
// a run of Han characters holds, the set without overlap that covers most
// characters, less what reading across the cut costs, is taken (the fewest
// words on a tie), and each of its words the cut crosses becomes a word of
// its own.
// A trade word is no candidate where the cut's word it runs across is itself
// a trade word or a common word (室外 of 地下室外墙, 明配 of 照明配电箱).
void keep_trade_words_whole(const std::u32string& text, std::vector<bool>& bounds) {
    const std::shared_ptr<const catalogue::Segmenter> dictionary = catalogue::process_segmenter();
    if (!dictionary) return;
    const TradeWords& trade = trade_words();
    const std::size_t n = text.size();
    // The cut's words, as [start, end) by the position of each character.
    std::vector<std::pair<std::size_t, std::size_t>> word_of(n);
    for (std::size_t start = 0; start < n;) {
        std::size_t end = start + 1;
        while (end < n && !bounds[end]) ++end;
        for (std::size_t p = start; p < end; ++p) word_of[p] = {start, end};
        start = end;
    }
    // Whether the cut's words across the edges of text[a, b) may give way.
    const auto may_cross = [&](std::size_t a, std::size_t b) {
        for (const std::size_t edge : {a, b}) {
            if (edge >= n || bounds[edge]) continue;
            const auto [s, e] = word_of[edge];
            const std::u32string word = text.substr(s, e - s);
            if (trade.words.count(word)) return false;
            if (dictionary->frequency(core::from_u32(word)).value_or(0) >= COMMON_WORD_COUNT) return false;
        }
        return true;
    };
    for (std::size_t start = 0; start < n;) {
        if (!cjk(text[start])) {
            ++start;
            continue;
        }
        std::size_t end = start;
        while (end < n && cjk(text[end])) ++end;
        struct Cover {
            std::size_t covered = 0;
            std::size_t crossed = 0;
            std::size_t words = 0;
            // Each word read across the cut costs one and a half characters
            // of cover: 喷灌管 across 管线 covers one character more than
            // 喷灌 alone, which is not worth it.
            long long worth() const {
                return 2 * static_cast<long long>(covered) - 3 * static_cast<long long>(crossed);
            }
            bool better_than(const Cover& o) const {
                if (worth() != o.worth()) return worth() > o.worth();
                return words < o.words;
            }
        };
        // best[i]: the best cover of text[start + i, end); next[i]: the length
        // of the word it takes at i (0: none).
        const std::size_t len = end - start;
        std::vector<Cover> best(len + 1);
        std::vector<std::size_t> next(len + 1, 0);
        for (std::size_t i = len; i-- > 0;) {
            best[i] = best[i + 1];
            for (std::size_t w = 2; w <= trade.longest && i + w <= len; ++w) {
                const std::size_t a = start + i;
                if (!trade.words.count(text.substr(a, w))) continue;
                const bool crossed = crosses(bounds, a, a + w);
                if (crossed && !may_cross(a, a + w)) continue;
                const Cover with = {best[i + w].covered + w, best[i + w].crossed + (crossed ? 1 : 0),
                                    best[i + w].words + 1};
                if (with.better_than(best[i])) {
                    best[i] = with;
                    next[i] = w;
                }
            }
        }
        // The crossed words of the cover, judged on the cut as it came, then
        // made words of their own.
        std::vector<std::pair<std::size_t, std::size_t>> taken;
        for (std::size_t i = 0; i < len;) {
            if (next[i] == 0) {
                ++i;
                continue;
            }
            const std::size_t a = start + i;
            if (crosses(bounds, a, a + next[i])) taken.emplace_back(a, a + next[i]);
            i += next[i];
        }
        for (const auto& [a, b] : taken) {
            for (std::size_t p = a + 1; p < b; ++p) bounds[p] = false;
            bounds[a] = true;
            bounds[b] = true;
        }
        start = end;
    }
}

// Where the words of a compact text begin and end: position i is a bound
// when a word starts or ends there. Every position is a bound without the
// segmenter. The same texts come back often: remembered, bounded.
std::shared_ptr<const std::vector<bool>> word_bounds(const std::u32string& text) {
    static std::shared_mutex mutex;
    static std::unordered_map<std::u32string, std::shared_ptr<const std::vector<bool>>> memo;
    {
        std::shared_lock<std::shared_mutex> lock(mutex);
        if (const auto it = memo.find(text); it != memo.end()) return it->second;
    }
    auto bounds = std::make_shared<std::vector<bool>>(text.size() + 1, true);
    if (catalogue::segmenter_available()) {
        std::fill(bounds->begin(), bounds->end(), false);
        std::size_t at = 0;
        (*bounds)[0] = true;
        for (const std::string& piece : catalogue::segment_words(core::from_u32(text))) {
            at += core::length(piece);
            if (at <= text.size()) (*bounds)[at] = true;
        }
        bounds->back() = true;
        keep_trade_words_whole(text, *bounds);
    }
    std::unique_lock<std::shared_mutex> lock(mutex);
    if (memo.size() >= 20000) memo.clear();
    memo.emplace(text, bounds);
    return bounds;
}

// The place words, in their compact reading.
const std::vector<std::u32string>& location_readings() {
    static const std::vector<std::u32string> words = [] {
        std::vector<std::u32string> out;
        for (const std::string& term : location_terms()) {
            std::u32string word = compact(term);
            if (!word.empty()) out.push_back(std::move(word));
        }
        return out;
    }();
    return words;
}

}  // namespace

SpanText::SpanText(std::string_view text, Wording wording)
    : spaced_(wording == Wording::TRADE ? detail::normalized_trade_text(text) : core::to_lower(text)),
      text_(core::to_u32(core::remove_spaces(spaced_))),
      bounds_(word_bounds(text_)) {
    if (text_.size() == core::length(spaced_)) return;
    std::size_t kept = 0;
    bool blank = false;
    for (const char32_t c : core::to_u32(spaced_)) {
        if (core::is_space(c)) {
            blank = true;
            continue;
        }
        if (blank && (blanks_.empty() || blanks_.back() != kept)) blanks_.push_back(kept);
        blank = false;
        ++kept;
    }
}

bool SpanText::blank_before(std::size_t at) const { return std::binary_search(blanks_.begin(), blanks_.end(), at); }

std::string SpanText::str() const { return core::from_u32(text_); }

std::size_t SpanText::cjk_count() const {
    return static_cast<std::size_t>(std::count_if(text_.begin(), text_.end(), cjk));
}

bool SpanText::contains(std::u32string_view word) const {
    return !word.empty() && text_.find(word) != std::u32string::npos;
}

bool SpanText::contains(std::string_view word) const { return contains(std::u32string_view(compact(word))); }

std::size_t SpanText::find(std::u32string_view word, std::size_t from) const {
    return word.empty() ? npos : text_.find(word, from);
}

bool SpanText::is_bound(std::size_t at) const { return at <= text_.size() && (*bounds_)[at]; }

bool SpanText::stands_alone(std::size_t start, std::size_t end) const { return is_bound(start) && is_bound(end); }

std::size_t SpanText::find_word(std::u32string_view word, std::size_t from) const {
    if (word.empty()) return npos;
    for (std::size_t at = text_.find(word, from); at != npos; at = text_.find(word, at + 1)) {
        if (stands_alone(at, at + word.size())) return at;
    }
    return npos;
}

bool SpanText::holds(std::string_view word) const { return holds(std::u32string_view(compact(word))); }

std::vector<std::u32string> SpanText::words() const {
    std::vector<std::u32string> out;
    std::size_t start = 0;
    for (std::size_t at = 1; at <= text_.size(); ++at) {
        if (!is_bound(at)) continue;
        out.push_back(text_.substr(start, at - start));
        start = at;
    }
    return out;
}

std::pair<std::size_t, std::size_t> SpanText::word_around(std::size_t at) const {
    if (at >= text_.size()) return {text_.size(), text_.size()};
    std::size_t start = at;
    while (start > 0 && !is_bound(start)) --start;
    std::size_t end = at + 1;
    while (end < text_.size() && !is_bound(end)) ++end;
    return {start, end};
}

bool SpanText::holds_as_word(std::string_view word) const {
    const std::u32string w = compact(word);
    if (w.empty()) return false;
    for (std::size_t at = text_.find(w); at != npos; at = text_.find(w, at + 1)) {
        // It stands unless a longer word of the text begins where it begins.
        if (!is_bound(at)) return true;
        const auto [start, end] = word_around(at);
        if (end <= at + w.size()) return true;
    }
    return false;
}

bool SpanText::only_inside_other_words(std::u32string_view part, const SpanText& other) const {
    if (part.empty() || !catalogue::segmenter_available()) return false;
    bool seen = false;
    for (std::size_t at = text_.find(part); at != npos; at = text_.find(part, at + 1)) {
        seen = true;
        const auto [start, end] = word_around(at);
        if (start > at || end < at + part.size() || end - start <= part.size()) return false;
        if (other.contains(std::u32string_view(text_).substr(start, end - start))) return false;
    }
    return seen;
}

std::u32string SpanText::next_word(std::size_t from) const {
    while (from < text_.size() && !cjk(text_[from])) ++from;
    if (from >= text_.size() || !catalogue::segmenter_available() || !is_bound(from)) return {};
    const auto piece_end = [this](std::size_t at) {
        std::size_t to = at + 1;
        while (to < text_.size() && !is_bound(to)) ++to;
        return to;
    };
    std::size_t to = piece_end(from);
    if (to == from + 1) {
        while (to < text_.size() && cjk(text_[to]) && piece_end(to) == to + 1) ++to;
    }
    std::u32string word = text_.substr(from, to - from);
    if (word.size() < 2 || !std::all_of(word.begin(), word.end(), cjk)) return {};
    return word;
}

bool SpanText::holds_around_sizes(std::u32string_view run) const {
    if (run.empty()) return false;
    for (std::size_t start = text_.find(run.front()); start != npos; start = text_.find(run.front(), start + 1)) {
        std::size_t k = 1;
        std::size_t i = start + 1;
        for (; i < text_.size() && k < run.size(); ++i) {
            if (text_[i] == run[k]) {
                ++k;
            } else if (cjk(text_[i])) {
                break;
            }
        }
        if (k == run.size() && stands_alone(start, i)) return true;
    }
    return false;
}

bool SpanText::locative_after(std::size_t end) const {
    return end < text_.size() && starts_with_locative(std::u32string_view(text_).substr(end));
}

bool SpanText::head_noun_at(std::size_t at) const {
    return at < text_.size() && is_bound(at + 1) && !head_words().entries_of(text_.substr(at, 1)).empty();
}

namespace {

// 含 and 包括 are plain words of listing as well; the lead words of the
// lexicon's own kind stand beside them.
const std::vector<std::u32string>& part_leads() {
    static const std::vector<std::u32string> leads = [] {
        std::vector<std::u32string> out = {U"含", U"包含", U"包括"};
        for (const std::u32string& word : instrument_words().readings()) {
            const auto entries = instrument_words().entries_of(word);
            if (std::any_of(entries.begin(), entries.end(), [](const LexiconEntry* e) { return e->value == "part"; }))
                out.push_back(word);
        }
        return out;
    }();
    return leads;
}

}  // namespace

std::size_t SpanText::parts_from(std::size_t from) const {
    std::size_t out = npos;
    for (const std::u32string& lead : part_leads()) {
        const std::size_t at = find_word(lead, from);
        if (at != npos && (out == npos || at < out)) out = at;
    }
    return out;
}

std::u32string SpanText::part_lead_at(std::size_t at) const {
    std::u32string out;
    for (const std::u32string& lead : part_leads()) {
        if (lead.size() > out.size() && text_.compare(at, lead.size(), lead) == 0 && stands_alone(at, at + lead.size()))
            out = lead;
    }
    return out;
}

bool starts_with_locative(std::u32string_view text) { return !text.empty() && is_locative(text.front()); }

bool starts_with_locative(std::string_view text) {
    const std::u32string head = core::to_u32(core::prefix(text, 1));
    return starts_with_locative(std::u32string_view(head));
}

std::size_t SpanText::place_end(std::size_t at, std::size_t end) const {
    std::size_t out = npos;
    for (const std::u32string& place : location_readings()) {
        for (std::size_t p = text_.find(place); p != npos && p <= at; p = text_.find(place, p + 1)) {
            if (p + place.size() >= end && (out == npos || p + place.size() > out)) out = p + place.size();
        }
    }
    return out;
}

std::vector<std::string> SpanText::figures() const {
    static const core::Regex FIGURE(R"((?<![A-Za-z0-9.])[A-Za-z]{0,3}\d+(?:\.\d+)?)");
    return core::dedupe(FIGURE.findall(core::to_upper(spaced_)));
}

std::shared_ptr<const SpanText> span_text(std::string_view text) {
    static std::shared_mutex mutex;
    static std::unordered_map<std::string, std::shared_ptr<const SpanText>> memo;
    const std::string key(text);
    {
        std::shared_lock<std::shared_mutex> lock(mutex);
        if (const auto it = memo.find(key); it != memo.end()) return it->second;
    }
    auto reading = std::make_shared<const SpanText>(text);
    std::unique_lock<std::shared_mutex> lock(mutex);
    if (memo.size() >= 50000) memo.clear();
    memo.emplace(key, reading);
    return reading;
}

bool figure_stands_alone(std::string_view upper, std::size_t at, std::string_view figure) {
    const auto digit_or_point = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; };
    const auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
    if (figure.empty() || at + figure.size() > upper.size()) return false;
    const bool joined_before =
        at > 0 && (digit_or_point(upper[at - 1]) || (letter(figure[0]) && letter(upper[at - 1])));
    const std::size_t end = at + figure.size();
    const bool joined_after = end < upper.size() && digit_or_point(upper[end]);
    return !joined_before && !joined_after;
}

}  // namespace yh::pipeline
