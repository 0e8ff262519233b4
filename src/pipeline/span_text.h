#pragma once
// One reading of a text as recognition compares it: the work item's span and
// every catalogue title are read the same way, once, and every rule asks the
// reading instead of searching raw strings by its own lights.
//
// The reading is the trade-normalised text (砼 is 混凝土, SBS is 改性沥青 …)
// without blanks, as code points, with the word bounds of the dictionary
// segmenter. Questions of it come in three kinds:
// - containment: `contains` is a plain substring test;
// - words: `stands_alone` / `holds` ask that a match neither begins nor ends
//   inside a word ("混凝土基础" is not in "现浇混凝土基础梁"), `holds_as_word`
//   also that no longer word begins with it ("开关" is in "单联单控开关" but
//   only begins "开关柜"), `only_inside_other_words` that a character shows
//   only as a part of longer words (门 of 阀门);
// - marks: what a stretch of the text is besides words: followed by a
//   locative (桥架内: the place the work is done in, not the work), a place
//   word of the lexicon, the figures and sizes it writes.
// Without the segmenter every position is a word bound.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace yh::pipeline {

class SpanText {
  public:
    static constexpr std::size_t npos = std::u32string::npos;

    // How a text is read: in trade wording (砼 is 混凝土, SBS is 改性沥青:
    // the catalogue's wording), or only in lower case, for the rules that
    // match the user's own words.
    enum class Wording { TRADE, PLAIN };

    // Reads any text (a span, a title): normalised, blanks removed.
    explicit SpanText(std::string_view text, Wording wording = Wording::TRADE);

    const std::u32string& chars() const { return text_; }
    std::string str() const;
    std::size_t size() const { return text_.size(); }
    bool empty() const { return text_.empty(); }
    // How many CJK characters it holds.
    std::size_t cjk_count() const;

    // ---- containment ----
    // Plain substring tests; words are compared in their reading (normalised,
    // without blanks).
    bool contains(std::u32string_view word) const;
    bool contains(std::string_view word) const;
    std::size_t find(std::u32string_view word, std::size_t from = 0) const;

    // ---- words ----
    // Whether position `at` (0..size) is a word bound.
    bool is_bound(std::size_t at) const;
    // Whether text[start, end) neither begins nor ends inside a word.
    bool stands_alone(std::size_t start, std::size_t end) const;
    // The first place at or after `from` where the word stands alone, or npos.
    std::size_t find_word(std::u32string_view word, std::size_t from = 0) const;
    // Whether the word stands alone somewhere.
    bool holds(std::u32string_view word) const { return find_word(word) != npos; }
    bool holds(std::string_view word) const;
    // Whether the word stands somewhere where no longer word of the text
    // begins with it (it may end inside one: 开关 of 单控开关).
    bool holds_as_word(std::string_view word) const;
    // The words as the segmenter cuts the text, in order (single characters
    // without it).
    std::vector<std::u32string> words() const;
    // The word (as the segmenter cuts) that holds position `at`: [start, end).
    std::pair<std::size_t, std::size_t> word_around(std::size_t at) const;
    // Whether every occurrence of `part` lies inside a longer word of the
    // text, none of which `other` holds (门 of 碳钢阀门 for "卷帘门安装");
    // false when `part` does not occur, and without the segmenter.
    bool only_inside_other_words(std::u32string_view part, const SpanText& other) const;
    // The word that comes first after `from` (figures, letters and marks
    // skipped) when it starts on a bound and is two or more CJK characters;
    // a run of single characters the dictionary does not know (灯/带) is one
    // word. Empty otherwise and without the segmenter.
    std::u32string next_word(std::size_t from) const;
    // Whether the characters of `run` stand in order from a word bound with
    // nothing but letters, digits and signs between them, ending on a bound
    // ("嵌入式LED筒灯" writes 嵌入式筒灯).
    bool holds_around_sizes(std::u32string_view run) const;

    // ---- marks ----
    // Whether the text goes on at `end` with a locative (内, 里): what stands
    // before it is where the work is done (桥架 of 桥架内敷设), not the work.
    bool locative_after(std::size_t end) const;
    // Whether a head noun of one character stands at `at`, the word ending
    // after it: what is written before it only says what that thing is made of
    // or for (消火栓箱 is no 消火栓, 混凝土管桩 no 混凝土管).
    bool head_noun_at(std::size_t at) const;
    // Where the text begins to name what the work holds (含, 包括, 内配 …
    // standing as words): a thing named after it is a part of the work, not
    // the work (支吊架 of 风管…含法兰、支吊架). The first at or after `from`,
    // npos when it names none.
    std::size_t parts_from(std::size_t from = 0) const;
    // The longest lead word of what the work holds that stands at `at`, or
    // empty.
    std::u32string part_lead_at(std::size_t at) const;
    // Where the place word of the lexicon that covers text[at, end) ends
    // (墙 of 墙面, 屋面 itself), or npos.
    std::size_t place_end(std::size_t at, std::size_t end) const;
    // The figures it writes (240, M7.5, DN25, C30 …), upper case, each once.
    std::vector<std::string> figures() const;
    // Whether the text had a blank just before position `at` (removed from
    // the reading): "GZ C20" reads gzc20, but GZ and C20 stand apart.
    bool blank_before(std::size_t at) const;

  private:
    std::string spaced_;  // the normalised text with its blanks, for figures
    std::u32string text_;
    std::vector<std::size_t> blanks_;  // positions a blank stood before, ascending
    std::shared_ptr<const std::vector<bool>> bounds_;
};

// Whether a text begins with a locative (内, 里): a name just before it is
// where the work is done, not the work.
bool starts_with_locative(std::u32string_view text);
bool starts_with_locative(std::string_view text);

// The reading of a text, remembered: catalogue titles are read again and
// again while one result is judged. Bounded.
std::shared_ptr<const SpanText> span_text(std::string_view text);

// Whether a figure of the upper-case text `upper` stands at byte `at` as a
// figure of its own: 240 not inside 1240 or 24.0, M5 not inside CM5.
bool figure_stands_alone(std::string_view upper, std::size_t at, std::string_view figure);

}  // namespace yh::pipeline
