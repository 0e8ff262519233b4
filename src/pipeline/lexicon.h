#pragma once
// The words recognition needs beyond the catalogue's own names: the trade
// thesaurus (what engineers write, mapped to the catalogue's word: 坐厕 →
// 大便器, 丝扣 → 螺纹), the places work stands in, the materials it is made
// of, the methods that narrow a choice, the instruments and locatives that
// mark what the work uses or sits in, the plain words that name no work (the
// headings of a bill's feature column among them), the heads compound names
// end on and the verbs that make work of a material.
//
// Each list is a reviewed UTF-8 TSV file under resources/lexicon/, one entry
// a row: word, value (the thesaurus's catalogue word, else the entry's
// kind), trade (building, installation, municipal, landscape or all) and a
// note; lines starting with # are comments. The files are compiled into the
// program and read once, on first use. Words are looked up in their trade
// reading (SpanText), so 砼 and 混凝土 are one word.

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace yh::pipeline {

struct LexiconEntry {
    std::string word;
    std::string value;
    std::string trade;
    std::string note;
    std::size_t line = 0;  // in its file, from 1
};

class WordList {
  public:
    WordList() = default;
    WordList(std::string name, std::vector<LexiconEntry> entries);

    const std::string& name() const { return name_; }
    const std::vector<LexiconEntry>& entries() const { return entries_; }
    // The entry of a word (in its trade reading) for a trade: the trade's
    // own entry first, then one for all trades. Without a trade, the first
    // entry of the word.
    const LexiconEntry* find(std::string_view word, std::string_view trade = {}) const;
    bool holds(std::string_view word) const { return find(word) != nullptr; }
    // The words in their trade reading, longest first (ties in file order).
    const std::vector<std::u32string>& readings() const { return readings_; }
    // The entries of a reading, in file order.
    std::vector<const LexiconEntry*> entries_of(std::u32string_view reading) const;

  private:
    std::string name_;
    std::vector<LexiconEntry> entries_;
    std::vector<std::u32string> readings_;
    std::unordered_map<std::u32string, std::vector<std::size_t>> by_reading_;
};

// The trades an entry may name.
inline constexpr std::string_view LEXICON_TRADES[] = {"building", "installation", "municipal", "landscape", "all"};

// Parses a list's text. A row that is not four tab-separated fields with a
// word and a known trade throws a ValueError naming the list and the line.
WordList parse_word_list(std::string_view name, std::string_view text);

// What a reviewer must mend in a list: a word listed twice for one trade; in
// the thesaurus also a word that reads as its own value (the normaliser
// already reads it so) and a value that is itself a thesaurus word of the
// same trade (a chain). Empty when sound.
std::vector<std::string> word_list_problems(const WordList& list);

// The compiled lists.
const WordList& thesaurus();
const WordList& place_words();
const WordList& material_words();
const WordList& method_words();
const WordList& instrument_words();
const WordList& plain_words();
// The shapes a member's section is written in (rectangular, round,
// irregular; round is irregular too), and the plan shapes walls and stairs
// are billed apart by (straight, curved).
const WordList& shape_words();
// The heads a compound name ends on in one character (…窗 of 铝合金窗,
// …阀 of 闸阀), with the catalogue's whole head word (阀门).
const WordList& head_words();
// The verbs that name work when a material or a thing is written beside
// them (铺地砖, 刷防锈漆, 透水砖铺设).
const WordList& action_words();
// The positions in a build-up (面层, 基层, 结合层): a layer, no thing.
const WordList& layer_words();
// The ways of working that go without saying (现浇): where look-alikes
// differ only by a word of that way's dimension and the text writes
// neither, it means this one. Each is a method word of its dimension.
const WordList& default_words();

// All compiled lists, in the order above.
std::vector<const WordList*> all_word_lists();

class SpanText;
// Which positions of a text the words of the lists cover, wherever they
// stand (one flag a code point of its reading).
std::vector<bool> covered_by_words(const SpanText& text, std::initializer_list<const WordList*> lists);

// The group (the materials list's value: 陶瓷砖, 石材, 涂料 …) of the first
// material word a text writes, the longest where several start there, or
// empty; and the groups of every material word it writes.
std::string first_material_group(const SpanText& text);
std::set<std::string> material_groups(const SpanText& text);

// Whether a text says a finish is put on: it names a surface (墙面, 楼地面)
// or a verb that lays, coats or plasters. Concrete poured into a member is
// no finish of it.
bool writes_a_finish(const SpanText& text);
// Where the first verb that lays, coats or plasters stands at or after
// `from`, or a material counted in coats (防锈漆2遍), or SpanText::npos.
std::size_t finishing_verb_at(const SpanText& text, std::size_t from);

// ---- what the words say of the trade ----

// The trade a text's own words point to through the lexicon, or none: the
// trade of the words that mark one trade (trade-specific thesaurus words and
// settings that no entry of another trade writes: GZ is building's, 户表
// installation's, 桥梁 municipal's), when they point to one trade only.
std::optional<std::string> lexicon_trade(std::string_view text);
// The same, but a marking word that `written_elsewhere(word, trade)` says
// another trade's catalogue writes too marks no trade (承台 is building's
// thesaurus word, but municipal's 混凝土承台 writes it).
std::optional<std::string> lexicon_trade(
    std::string_view text, const std::function<bool(const std::u32string&, const std::string&)>& written_elsewhere);
// The trade of the settings alone (a landscape or municipal setting a
// building word may only be the place of: 园区里的景墙, 道路两边的路灯).
std::optional<std::string> setting_trade(std::string_view text);

// ---- reading a text through the thesaurus ----

// One word of a text read as the catalogue's word.
struct ThesaurusStep {
    std::string word;    // as the text writes it (in its trade reading)
    std::string value;   // the catalogue's word
    std::size_t at = 0;  // where the word stands in the text's trade reading (code points)
    std::size_t length = 0;
};

struct ThesaurusReading {
    std::string text;  // the trade reading with the steps taken
    std::vector<ThesaurusStep> steps;
};

// A text's trade reading with the engineers' words replaced by the
// catalogue's: the longest word first, each where it stands as words of the
// text (a Latin code where no other letter joins it), not where the text
// already writes the catalogue's word around it (方桩 of 预制钢筋混凝土方桩).
// Entries of the trade and of all trades count; without a trade, only those
// of all trades (路牙 is the municipal 侧石 but the landscape 路牙).
ThesaurusReading read_through_thesaurus(std::string_view text, const std::optional<std::string>& trade);

namespace detail {
// The text of a compiled list (empty for an unknown name): generated from
// resources/lexicon/<name>.tsv at build time.
std::string_view embedded_lexicon(std::string_view name);
}  // namespace detail

}  // namespace yh::pipeline
