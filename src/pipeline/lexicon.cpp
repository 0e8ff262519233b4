/*
 * Turns embedded tab-separated word lists into lookup tables and answers from them what a text's
 * words say: its trade, its material groups, whether it names a finish, and how it reads in the
 * catalogue's wording. A list is parsed on first request and kept for the process, so the entry
 * pointers handed between the functions stay valid. Words and texts are compared as SpanText
 * readings, so positions count characters of the reading, not bytes of the input. Trade questions
 * collect votes and answer when one trade alone has any; rewriting walks the text once from left
 * to right, longest word first, then tries one-character heads.
 */
#include "pipeline/lexicon.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <utility>

#include "core/errors.h"
#include "core/text.h"
#include "pipeline/span_text.h"

namespace yh::pipeline {

namespace {

// The form under which words are stored and looked up. A key made any other way would miss entries
// whose spelling SpanText changes.
std::u32string reading_of(std::string_view word) { return SpanText(word).chars(); }

bool known_trade(std::string_view trade) {
    return std::find(std::begin(LEXICON_TRADES), std::end(LEXICON_TRADES), trade) != std::end(LEXICON_TRADES);
}

// Parsing throws on a malformed list, so a bad embedded list shows up at the first call of its
// accessor, not at program start.
WordList compiled(std::string_view name) { return parse_word_list(name, detail::embedded_lexicon(name)); }

}  // namespace

// The index holds positions in entries_, not pointers, so it stays right when the whole list is
// moved or copied.
WordList::WordList(std::string name, std::vector<LexiconEntry> entries)
    : name_(std::move(name)), entries_(std::move(entries)) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        std::u32string reading = reading_of(entries_[i].word);
        auto& positions = by_reading_[reading];
        // An empty position list marks the first sight of a reading, which keeps readings_ free of
        // duplicates. The map has copied the key by now, so the string may be moved away.
        if (positions.empty()) readings_.push_back(std::move(reading));
        positions.push_back(i);
    }
    // first_material_group and material_groups rely on longer readings coming first. The stable
    // sort keeps words of equal length in the order of the list, so results don't vary between
    // runs.
    std::stable_sort(readings_.begin(), readings_.end(),
                     [](const std::u32string& a, const std::u32string& b) { return a.size() > b.size(); });
}

// Without a trade the first entry listed wins, whatever its trade. With one, an entry of that
// trade beats an "all" entry even when it is listed later; entries of other trades alone give
// null. The pointer lives as long as the list.
const LexiconEntry* WordList::find(std::string_view word, std::string_view trade) const {
    const auto it = by_reading_.find(reading_of(word));
    if (it == by_reading_.end()) return nullptr;
    if (trade.empty()) return &entries_[it->second.front()];
    const LexiconEntry* general = nullptr;
    for (const std::size_t i : it->second) {
        if (entries_[i].trade == trade) return &entries_[i];
        if (entries_[i].trade == "all" && !general) general = &entries_[i];
    }
    return general;
}

// Entries come in list order, and an unknown reading gives an empty vector. Callers that take
// front() unchecked must pass a reading from readings(), which has at least one entry.
std::vector<const LexiconEntry*> WordList::entries_of(std::u32string_view reading) const {
    std::vector<const LexiconEntry*> out;
    if (const auto it = by_reading_.find(std::u32string(reading)); it != by_reading_.end()) {
        for (const std::size_t i : it->second) out.push_back(&entries_[i]);
    }
    return out;
}

// Stops at the first malformed line by throwing, so no partly filled list is returned. Repeated
// words are accepted here and reported by word_list_problems.
WordList parse_word_list(std::string_view name, std::string_view text) {
    if (!core::is_valid_utf8(text)) throw core::ValueError("词表 " + std::string(name) + " 不是有效的 UTF-8 文本");
    std::vector<LexiconEntry> entries;
    std::size_t number = 0;
    for (const std::string& raw : core::split(text, "\n")) {
        // Counted before blank and comment lines are skipped, so the number in an error or a
        // problem report is the line's real place in the list.
        ++number;
        std::string line = raw;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A comment needs its # in the first column; after a leading space the line is read as an
        // entry and must have four columns.
        if (core::strip(line).empty() || core::starts_with(line, "#")) continue;
        const std::vector<std::string> fields = core::split(line, "\t");
        const auto fail = [&](std::string_view why) {
            return core::ValueError("词表 " + std::string(name) + " 第 " + std::to_string(number) + " 行" +
                                    std::string(why));
        };
        if (fields.size() != 4) throw fail("应为 4 列（词、值、专业、说明）");
        LexiconEntry entry{core::strip(fields[0]), core::strip(fields[1]), core::strip(fields[2]),
                           core::strip(fields[3]), number};
        // An empty value or note passes. Of the lists, the thesaurus alone requires a value, and
        // word_list_problems checks that.
        if (entry.word.empty()) throw fail("缺少词");
        if (!known_trade(entry.trade)) throw fail("的专业不是 building、installation、municipal、landscape 或 all");
        entries.push_back(std::move(entry));
    }
    return WordList(std::string(name), std::move(entries));
}

// Collects the problems as messages instead of throwing, so one run shows them together. An empty
// result means none of these checks failed.
std::vector<std::string> word_list_problems(const WordList& list) {
    std::vector<std::string> problems;
    const auto where = [&list](const LexiconEntry& e) {
        return list.name() + " 第 " + std::to_string(e.line) + " 行「" + e.word + "」";
    };
    std::map<std::pair<std::u32string, std::string>, const LexiconEntry*> seen;
    for (const LexiconEntry& entry : list.entries()) {
        // The trade is part of the key: one word may have an entry for building and another for
        // municipal, but not two for the same trade.
        const auto key = std::make_pair(reading_of(entry.word), entry.trade);
        if (const auto [it, fresh] = seen.emplace(key, &entry); !fresh) {
            problems.push_back(where(entry) + " 与第 " + std::to_string(it->second->line) + " 行重复");
        }
    }
    if (list.name() == "thesaurus") {
        for (const LexiconEntry& entry : list.entries()) {
            const std::u32string value = reading_of(entry.value);
            if (value.empty()) {
                problems.push_back(where(entry) + " 缺少对应的资料库用词");
                continue;
            }
            if (value == reading_of(entry.word)) {
                problems.push_back(where(entry) + " 规范化后与其对应词相同");
                continue;
            }
            // read_through_thesaurus does not read its replacements again, so with A to B and B to
            // C a text writing A would stop at B. The chain counts where both entries can apply to
            // one trade: the same trade, or "all" on either side.
            for (const LexiconEntry* next : list.entries_of(value)) {
                if (next->trade == entry.trade || next->trade == "all" || entry.trade == "all") {
                    problems.push_back(where(entry) + " 的对应词「" + entry.value + "」又是第 " +
                                       std::to_string(next->line) + " 行的同义词");
                    // One report per entry is enough, even when the value has several entries of
                    // its own.
                    break;
                }
            }
        }
    }
    return problems;
}

// The static is built once, even when threads ask together, and is not destroyed before exit;
// trade_marks and thesaurus_index depend on that. If parsing throws, the next call tries again.
// The accessors below work alike.
const WordList& thesaurus() {
    static const WordList list = compiled("thesaurus");
    return list;
}
const WordList& place_words() {
    static const WordList list = compiled("places");
    return list;
}
const WordList& material_words() {
    static const WordList list = compiled("materials");
    return list;
}
const WordList& method_words() {
    static const WordList list = compiled("methods");
    return list;
}
const WordList& instrument_words() {
    static const WordList list = compiled("instruments");
    return list;
}
const WordList& plain_words() {
    static const WordList list = compiled("plain_words");
    return list;
}

const WordList& shape_words() {
    static const WordList list = compiled("shapes");
    return list;
}

const WordList& head_words() {
    static const WordList list = compiled("heads");
    return list;
}

const WordList& action_words() {
    static const WordList list = compiled("actions");
    return list;
}

const WordList& layer_words() {
    static const WordList list = compiled("layers");
    return list;
}

const WordList& default_words() {
    static const WordList list = compiled("defaults");
    return list;
}

// trade_marks looks through this set for words that other trades write, so a list left out here
// could let a shared word pass as the mark of one trade.
std::vector<const WordList*> all_word_lists() {
    return {&thesaurus(),   &place_words(), &material_words(), &method_words(), &instrument_words(), &plain_words(),
            &shape_words(), &head_words(),  &action_words(),   &layer_words(),  &default_words()};
}

namespace {

// The range test must come first: isalnum is undefined for values beyond unsigned char, which CJK
// characters are.
bool latin_or_digit(char32_t c) { return c < 0x80 && std::isalnum(static_cast<int>(c)) != 0; }
bool ascii_letter(char32_t c) { return c < 0x80 && std::isalpha(static_cast<int>(c)) != 0; }

// Whether chars[at, at + n) is a Latin code that another letter joins (KL1 is
// a beam's mark, SCH no SC): the code is then no word of its own.
bool latin_joined(const SpanText& reading, std::size_t at, std::size_t n) {
    const std::u32string& chars = reading.chars();
    // Letters join a code, digits don't: KL is found in KL1, while SC is not found in SCH. A blank
    // between the two characters cuts the join on either side.
    return (at > 0 && ascii_letter(chars[at - 1]) && !reading.blank_before(at)) ||
           (at + n < chars.size() && ascii_letter(chars[at + n]) && !reading.blank_before(at + n));
}

// The thesaurus as the reader asks it: each word's entries with their
// values already read.
struct ThesaurusWord {
    std::vector<std::pair<const LexiconEntry*, std::u32string>> entries;
};

struct ThesaurusIndex {
    std::unordered_map<std::u32string, ThesaurusWord> words;
    // Length in characters of the longest word, which bounds how far read_through_thesaurus looks
    // ahead at a position.
    std::size_t longest = 0;
};

// The entry pointers lead into the static list of thesaurus(), so this index must be built from
// that list and not from a copy.
const ThesaurusIndex& thesaurus_index() {
    static const ThesaurusIndex index = [] {
        ThesaurusIndex out;
        const WordList& list = thesaurus();
        for (const std::u32string& reading : list.readings()) {
            ThesaurusWord& word = out.words[reading];
            for (const LexiconEntry* entry : list.entries_of(reading)) {
                word.entries.emplace_back(entry, SpanText(entry->value).chars());
            }
            out.longest = std::max(out.longest, reading.size());
        }
        return out;
    }();
    return index;
}

// The entry (with its value read) of a word for a trade (its own, else one
// for all trades), or none; without a trade only an entry for all trades.
const std::pair<const LexiconEntry*, std::u32string>* thesaurus_entry(std::u32string_view reading,
                                                                      const std::optional<std::string>& trade) {
    const ThesaurusIndex& index = thesaurus_index();
    const auto it = index.words.find(std::u32string(reading));
    if (it == index.words.end()) return nullptr;
    const ThesaurusWord& word = it->second;
    const std::pair<const LexiconEntry*, std::u32string>* general = nullptr;
    for (const auto& entry : word.entries) {
        if (trade && entry.first->trade == *trade) return &entry;
        // Kept aside instead of returned, because an entry of the asked trade may still follow.
        // Without a trade this is the sole way to a result, unlike WordList::find, which then
        // takes the first entry of any trade.
        if (entry.first->trade == "all" && !general) general = &entry;
    }
    return general;
}

// Whether a lexicon word stands in a reading: a Latin code (GZ, PPR) where no
// other letter joins it, a CJK word where it stands as words.
bool writes_entry_word(const SpanText& reading, const std::u32string& word) {
    if (word.empty()) return false;
    // A word with a Latin letter or digit at either end goes to the loop below; the others follow
    // SpanText's word boundaries.
    if (!latin_or_digit(word.front()) && !latin_or_digit(word.back())) return reading.find_word(word) != SpanText::npos;
    // A joined occurrence doesn't settle it: in "SCH SC20" the first SC is joined by H, the second
    // stands free and counts.
    for (std::size_t at = reading.find(word); at != SpanText::npos; at = reading.find(word, at + 1)) {
        if (!latin_joined(reading, at, word.size())) return true;
    }
    return false;
}

// The trades of the settings that stand in the reading.
void count_settings(const SpanText& reading, std::map<std::string, int>& votes) {
    const WordList& list = place_words();
    for (const std::u32string& word : list.readings()) {
        if (!writes_entry_word(reading, word)) continue;
        for (const LexiconEntry* entry : list.entries_of(word)) {
            // A setting of all trades tells none apart, so it casts no vote. A word adds one vote
            // per entry however often the text repeats it.
            if (entry->trade != "all" && entry->value == "setting") ++votes[entry->trade];
        }
    }
}

std::optional<std::string> single_trade(const std::map<std::string, int>& votes) {
    // The number of votes carries no weight: five for building and one for municipal give no
    // trade, as does an empty map.
    if (votes.size() != 1) return std::nullopt;
    return votes.begin()->first;
}

}  // namespace

// The words that mark one trade: trade-specific entries of the thesaurus and
// settings of the places whose word no entry of another trade writes (保温 is
// installation's 绝热 but building writes it too: no mark; 坐厕 is one).
const std::vector<std::pair<std::u32string, std::string>>& trade_marks() {
    // Compares each candidate with the words of the whole lexicon, so it is done once and kept.
    static const std::vector<std::pair<std::u32string, std::string>> marks = [] {
        struct Written {
            std::u32string text;
            std::string trade;
        };
        std::vector<Written> written;
        for (const WordList* list : all_word_lists()) {
            for (const LexiconEntry& entry : list->entries()) {
                written.push_back({SpanText(entry.word).chars(), entry.trade});
                // The thesaurus values count as written too: a word that another trade's entry has
                // as its catalogue wording marks no trade.
                if (list == &thesaurus()) written.push_back({SpanText(entry.value).chars(), entry.trade});
            }
        }
        std::vector<std::pair<std::u32string, std::string>> out;
        const auto consider = [&](const LexiconEntry& entry) {
            if (entry.trade == "all") return;
            const std::u32string word = SpanText(entry.word).chars();
            if (word.empty()) return;
            const bool elsewhere = std::any_of(written.begin(), written.end(), [&](const Written& w) {
                // A part of a longer word is enough to rule a candidate out, and entries for "all"
                // count as another trade.
                return w.trade != entry.trade && w.text.find(word) != std::u32string::npos;
            });
            if (!elsewhere) out.emplace_back(word, entry.trade);
        };
        for (const LexiconEntry& entry : thesaurus().entries()) consider(entry);
        for (const LexiconEntry& entry : place_words().entries()) {
            if (entry.value == "setting") consider(entry);
        }
        return out;
    }();
    return marks;
}

// Gives one flag per character of the reading. Words are matched anywhere, also inside longer
// ones, and overlapping matches add up.
std::vector<bool> covered_by_words(const SpanText& text, std::initializer_list<const WordList*> lists) {
    std::vector<bool> covered(text.size(), false);
    for (const WordList* list : lists) {
        for (const std::u32string& word : list->readings()) {
            for (std::size_t at = text.find(word); at != SpanText::npos; at = text.find(word, at + 1)) {
                std::fill(covered.begin() + static_cast<long>(at),
                          covered.begin() + static_cast<long>(at + word.size()), true);
            }
        }
    }
    return covered;
}

// The material written earliest decides, not the longest: a short word at 0 beats a long one at 4.
// The group is that of the word's first entry, whatever its trade; no material gives an empty
// string.
std::string first_material_group(const SpanText& text) {
    std::size_t first = SpanText::npos;
    const LexiconEntry* found = nullptr;
    for (const std::u32string& word : material_words().readings()) {
        const std::size_t at = text.find(word);
        // Readings come longest first: a later one at the same place is shorter.
        if (at == SpanText::npos || (found && at >= first)) continue;
        first = at;
        found = material_words().entries_of(word).front();
    }
    return found ? found->value : std::string();
}

namespace {

// The action values that put a layer on a surface; finishing_verb_at passes over the other
// actions.
bool finishing(const LexiconEntry& entry) {
    return entry.value == "lay" || entry.value == "coat" || entry.value == "plaster";
}

}  // namespace

// Either sign is enough: a surface among the place words, or a finishing verb or counted coats
// anywhere in the text.
bool writes_a_finish(const SpanText& text) {
    for (const LexiconEntry& entry : place_words().entries()) {
        if (entry.value == "surface" && text.contains(std::string_view(entry.word))) return true;
    }
    return finishing_verb_at(text, 0) != SpanText::npos;
}

namespace {

// Whether a count of coats starts at `at`: figures or numerals, then 遍
// (2遍, 两遍, 三遍).
bool count_of_coats_at(const std::u32string& chars, std::size_t at) {
    static const std::u32string NUMERALS = U"一二两三四五六七八九十";
    std::size_t end = at;
    while (end < chars.size() &&
           ((chars[end] >= U'0' && chars[end] <= U'9') || NUMERALS.find(chars[end]) != std::u32string::npos)) {
        ++end;
    }
    // Needs at least one numeral and 遍 directly after the last: "2遍" and "十二遍" pass, "遍" alone and
    // a number at the end of the text don't.
    return end > at && end < chars.size() && chars[end] == U'遍';
}

}  // namespace

// Gives the earliest position at or after `from`, or npos. For a material counted in coats it is
// where the material starts, not the count: 0 for 防锈漆2遍, not 3.
std::size_t finishing_verb_at(const SpanText& text, std::size_t from) {
    std::size_t first = SpanText::npos;
    for (const LexiconEntry& entry : action_words().entries()) {
        if (!finishing(entry)) continue;
        const std::size_t at = text.find(SpanText(entry.word).chars(), from);
        if (at != SpanText::npos && (first == SpanText::npos || at < first)) first = at;
    }
    // A material counted in coats (防锈漆2遍, 乳胶漆两遍) is put on as well,
    // though no verb is written.
    for (const std::u32string& word : material_words().readings()) {
        // Matches at or beyond the best position so far can't improve it, so the search ends
        // there. Later occurrences are tried because the first may have no count after it.
        for (std::size_t at = text.find(word, from); at != SpanText::npos && at < first; at = text.find(word, at + 1)) {
            if (count_of_coats_at(text.chars(), at + word.size())) {
                first = at;
                break;
            }
        }
    }
    return first;
}

std::set<std::string> material_groups(const SpanText& text) {
    // Longest first: 玻璃 inside 玻璃棉 is no glass.
    std::set<std::string> groups;
    // Marks the characters already claimed by a longer material word.
    std::vector<bool> taken(text.size(), false);
    for (const std::u32string& word : material_words().readings()) {
        for (std::size_t at = text.find(word); at != SpanText::npos; at = text.find(word, at + 1)) {
            const auto from = taken.begin() + static_cast<long>(at);
            const auto to = from + static_cast<long>(word.size());
            // One claimed character rejects the match, but only at this place: 玻璃 written again
            // outside 玻璃棉 still adds its own group.
            if (std::find(from, to, true) != to) continue;
            std::fill(from, to, true);
            groups.insert(material_words().entries_of(word).front()->value);
        }
    }
    return groups;
}

// The empty function means no veto; the other overload tests it before calling, since calling an
// empty std::function throws.
std::optional<std::string> lexicon_trade(std::string_view text) { return lexicon_trade(text, {}); }

std::optional<std::string> lexicon_trade(
    std::string_view text, const std::function<bool(const std::u32string&, const std::string&)>& written_elsewhere) {
    const SpanText reading(text);
    std::map<std::string, int> votes;
    for (const auto& [word, trade] : trade_marks()) {
        if (!writes_entry_word(reading, word)) continue;
        // The caller can discount a mark found in this text, for instance one that is written just
        // as part of a longer word. A vetoed mark neither supports its trade nor contradicts
        // another.
        if (written_elsewhere && written_elsewhere(word, trade)) continue;
        ++votes[trade];
    }
    return single_trade(votes);
}

// Looks at settings alone and, unlike lexicon_trade, also counts a setting whose word another
// trade's entries write.
std::optional<std::string> setting_trade(std::string_view text) {
    const SpanText reading(text);
    std::map<std::string, int> votes;
    count_settings(reading, votes);
    return single_trade(votes);
}

namespace {

// The head entry of the character at `at` where it ends a compound: a CJK
// character before it, a word bound after it, and the text not already
// writing the head word there.
const LexiconEntry* compound_head(const SpanText& reading, std::size_t at, const std::optional<std::string>& trade) {
    const std::u32string& chars = reading.chars();
    if (at == 0 || !core::is_cjk(chars[at - 1]) || !reading.is_bound(at + 1)) return nullptr;
    const std::u32string one(1, chars[at]);
    const LexiconEntry* entry = trade ? head_words().find(core::from_u32(one), *trade) : nullptr;
    // With no trade given, entries of every trade are accepted and the last one listed is taken.
    if (!entry) {
        for (const LexiconEntry* candidate : head_words().entries_of(one)) {
            if (!trade || candidate->trade == "all") entry = candidate;
        }
    }
    if (!entry) return nullptr;
    const std::u32string value = SpanText(entry->value).chars();
    // Keeps a head from being doubled: at the 阀 of 截止阀门 the text already reads 阀门, and replacing
    // the one character would give 阀门门.
    if (std::u32string_view(chars).substr(at, value.size()) == value) return nullptr;
    return entry;
}

}  // namespace

// Returns the rewritten text with one step per replacement. The steps' positions and lengths refer
// to the reading of the input, not to the rewritten text, whose offsets shift as values differ in
// length from their words.
ThesaurusReading read_through_thesaurus(std::string_view text, const std::optional<std::string>& trade) {
    const SpanText reading(text);
    const std::u32string& chars = reading.chars();
    const std::size_t longest = thesaurus_index().longest;

    ThesaurusReading out;
    std::u32string rewritten;
    std::size_t at = 0;
    while (at < chars.size()) {
        const std::pair<const LexiconEntry*, std::u32string>* entry = nullptr;
        std::size_t length = 0;
        // Tries the longest stretch first and shortens it until an entry holds. A stretch that is
        // joined, unknown or already written as its value gives way to a shorter one at the same
        // place.
        for (std::size_t n = std::min(longest, chars.size() - at); n > 0 && !entry; --n) {
            const std::u32string_view word = std::u32string_view(chars).substr(at, n);
            // A Latin code (KL, PPR, SC) where no other letter joins it; a
            // CJK word where it stands as words of the text.
            const bool latin = latin_or_digit(word.front()) || latin_or_digit(word.back());
            const bool joined = latin ? latin_joined(reading, at, n) : !reading.stands_alone(at, at + n);
            if (joined) continue;
            const auto* candidate = thesaurus_entry(word, trade);
            if (!candidate) continue;
            // The text already writes the catalogue's word here.
            const std::u32string& value = candidate->second;
            const std::size_t inside = value.find(word);
            // Lines the value up with where the word sits inside it: if 管 had the value 钢管, then
            // at the 管 of 钢管 inside is 1 and the text from one character back equals the value, so
            // it stays. The test at >= inside keeps the unsigned subtraction from wrapping.
            if (inside != std::u32string::npos && at >= inside &&
                std::u32string_view(chars).substr(at - inside, value.size()) == value) {
                continue;
            }
            entry = candidate;
            length = n;
        }
        if (!entry) {
            // A compound that ends on its head in one character (截止阀)
            // reads with the catalogue's whole head word (截止阀门).
            if (const LexiconEntry* head = compound_head(reading, at, trade)) {
                // In 截止阀, if no thesaurus word matches, the first two characters are copied and 阀
                // at position 2 becomes 阀门, recorded as a step of length 1.
                out.steps.push_back({core::from_u32(chars.substr(at, 1)), head->value, at, 1});
                rewritten += SpanText(head->value).chars();
                ++at;
                continue;
            }
            rewritten.push_back(chars[at++]);
            continue;
        }
        out.steps.push_back({core::from_u32(chars.substr(at, length)), entry->first->value, at, length});
        rewritten += entry->second;
        // Skips the whole matched word, so none of its characters enters a second match. Every
        // branch moves on by at least one character, which ends the loop.
        at += length;
    }
    out.text = core::from_u32(rewritten);
    return out;
}

}  // namespace yh::pipeline
