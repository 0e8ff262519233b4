#include "pipeline/span_text.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "catalogue/segmenter.h"
#include "core/regex.h"
#include "core/text.h"
#include "pipeline/lexicon.h"
#include "pipeline/segmentation.h"
#include "pipeline/trade_vocabulary.h"

namespace yh::pipeline {

namespace {

bool cjk(char32_t c) { return core::is_cjk(c); }

std::u32string compact(std::string_view text) {
    return core::to_u32(core::remove_spaces(detail::normalized_trade_text(text)));
}

bool is_locative(char32_t c) { return c == U'内' || c == U'里'; }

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
