#include "pipeline/work_head.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "catalogue/segmenter.h"
#include "core/json.h"
#include "core/text.h"
#include "pipeline/catalogue_names.h"
#include "pipeline/lexicon.h"
#include "pipeline/segmentation.h"
#include "pipeline/span_text.h"
#include "pipeline/title_spellings.h"

namespace yh::pipeline::detail {

namespace {

enum class WordRole { NONE, NOUN, MATERIAL, FINISH_VERB, VERB, LOCATIVE };

bool of_kind(const WordList& list, const std::string& word, std::string_view kind) {
    for (const LexiconEntry* e : list.entries_of(SpanText(word).chars())) {
        if (e->value == kind) return true;
    }
    return false;
}

bool is_head_character(char32_t c) { return !head_words().entries_of(std::u32string(1, c)).empty(); }

WordRole role_of(const std::u32string& chars) {
    if (chars.empty() || !std::all_of(chars.begin(), chars.end(), [](char32_t c) { return core::is_cjk(c); })) {
        return WordRole::NONE;
    }
    const std::string word = core::from_u32(chars);
    // A verb written together with its material (铺地砖) lays that material.
    for (const std::u32string& verb : action_words().readings()) {
        if (verb.size() < chars.size() && chars.compare(0, verb.size(), verb) == 0 &&
            material_words().holds(core::from_u32(chars.substr(verb.size())))) {
            return WordRole::MATERIAL;
        }
    }
    if (const LexiconEntry* action = action_words().find(word)) {
        const std::string& kind = action->value;
        return kind == "lay" || kind == "coat" || kind == "plaster" || kind == "hang" ? WordRole::FINISH_VERB
                                                                                      : WordRole::VERB;
    }
    if (of_kind(instrument_words(), word, "locative")) return WordRole::LOCATIVE;
    // A material word ending on a head noun is the thing itself (钢管, 防火门).
    if (material_words().holds(word) || is_material_term(word)) {
        return chars.size() >= 2 && is_head_character(chars.back()) ? WordRole::NOUN : WordRole::MATERIAL;
    }
    if (plain_words().holds(word) || place_words().holds(word) || method_words().holds(word) ||
        instrument_words().holds(word) || layer_words().holds(word)) {
        return WordRole::NONE;
    }
    if (is_action_term(word)) return WordRole::VERB;
    // A character on its own names a thing only as a head noun (门, 墙); a
    // word the dictionary calls a verb or an adjective (拆掉, 平整) none.
    if (chars.size() == 1) return is_head_character(chars.front()) ? WordRole::NOUN : WordRole::NONE;
    const catalogue::WordClass word_class = catalogue::word_class(word);
    if (word_class == catalogue::WordClass::VERB) return WordRole::VERB;
    return word_class == catalogue::WordClass::NOUN || word_class == catalogue::WordClass::UNKNOWN ? WordRole::NOUN
                                                                                                   : WordRole::NONE;
}

struct Word {
    std::size_t start;
    std::size_t end;
    WordRole role;
};

// What one phrase of the reading ends on.
struct PhraseEnd {
    bool finish = false;   // a finish: a material laid, coated or hung by a verb
    bool content = false;  // any word besides plain words, places and features
    // The material the phrase ends on with no verb to lay it (柱子钢筋), empty
    // for none.
    std::pair<std::size_t, std::size_t> material = {0, 0};
};

// The head of one phrase [from, to) of the reading, or none.
std::optional<std::pair<std::size_t, std::size_t>> phrase_head(const SpanText& reading, std::size_t from,
                                                               std::size_t to, PhraseEnd& ends) {
    bool& finish = ends.finish;
    bool& content = ends.content;
    const std::u32string& chars = reading.chars();
    // The dictionary's cut. A word that the lexicon's places cover whole is
    // a place, and one that its materials cover whole a material, even where
    // the cut runs across them (电梯井/道 of 电梯井道, 贴面/砖 of 面砖).
    enum class Cover : unsigned char { NONE, THESAURUS, MATERIAL, PLACE };
    std::vector<Cover> cover(to - from, Cover::NONE);
    for (const auto& [list, kind] :
         {std::pair{&thesaurus(), Cover::THESAURUS}, std::pair{&material_words(), Cover::MATERIAL},
          std::pair{&place_words(), Cover::PLACE}}) {
        for (const std::u32string& word : list->readings()) {
            if (word.size() < 2 || word.size() > to - from) continue;
            for (std::size_t at = from; at + word.size() <= to; ++at) {
                if (chars.compare(at, word.size(), word) != 0) continue;
                std::fill(cover.begin() + static_cast<long>(at - from),
                          cover.begin() + static_cast<long>(at - from + word.size()), kind);
            }
        }
    }
    const auto covered_by = [&](std::size_t start, std::size_t end, Cover kind) {
        return std::all_of(cover.begin() + static_cast<long>(start - from),
                           cover.begin() + static_cast<long>(end - from), [kind](Cover c) { return c == kind; });
    };
    std::vector<Word> words;
    std::size_t start = from;
    for (std::size_t at = from + 1; at <= to; ++at) {
        if (at < to && !reading.is_bound(at)) continue;
        const std::u32string word = chars.substr(start, at - start);
        const std::string text = core::from_u32(word);
        WordRole role = role_of(word);
        const bool place = covered_by(start, at, Cover::PLACE);
        if (place) {
            role = WordRole::NONE;
        } else if (covered_by(start, at, Cover::MATERIAL) && role != WordRole::NOUN) {
            role = WordRole::MATERIAL;
        } else if (covered_by(start, at, Cover::THESAURUS) && role == WordRole::NONE) {
            // An engineers' word the dictionary cuts up (户/表 of 户表).
            role = WordRole::NOUN;
        }
        if (!place && !plain_words().holds(text) && !place_words().holds(text)) content = true;
        words.push_back({start, at, role});
        start = at;
    }
    // What follows 含 or 包括 is what the work holds, not the work.
    const std::size_t parts_at = reading.parts_from(from);
    const auto parts = std::find_if(words.begin(), words.end(),
                                    [parts_at, to](const Word& w) { return parts_at < to && w.start >= parts_at; });
    words.erase(parts, words.end());
    // A noun before a locative names where the work sits (桥架 of 桥架内).
    for (std::size_t k = 0; k + 1 < words.size(); ++k) {
        if (words[k].role == WordRole::NOUN &&
            (words[k + 1].role == WordRole::LOCATIVE || starts_with_locative(chars.substr(words[k].end)))) {
            words[k].role = WordRole::NONE;
        }
    }
    // The phrase must end on its thing: one that ends on a material (its
    // finish: 墙面贴瓷砖, 透水砖铺设; or the material the work is: 柱子钢筋)
    // or on a verb after its last noun (管子埋好了要回填) names the work by
    // what is done, with no thing to hold a bill to.
    const auto last_content = std::find_if(words.rbegin(), words.rend(), [](const Word& w) {
        return w.role == WordRole::NOUN || w.role == WordRole::MATERIAL || w.role == WordRole::VERB ||
               w.role == WordRole::FINISH_VERB;
    });
    if (last_content == words.rend()) return std::nullopt;
    if (last_content->role != WordRole::NOUN) {
        const bool on_material = last_content->role == WordRole::MATERIAL ||
                                 (last_content->role == WordRole::FINISH_VERB && last_content + 1 != words.rend() &&
                                  (last_content + 1)->role == WordRole::MATERIAL);
        finish = on_material &&
                 std::any_of(words.begin(), words.end(), [](const Word& w) { return w.role == WordRole::FINISH_VERB; });
        if (last_content->role == WordRole::MATERIAL && !finish) {
            ends.material = {last_content->start, last_content->end};
        }
        return std::nullopt;
    }
    const auto head = last_content;
    // A head of one character takes the noun written before it (母线槽 is
    // no 槽 of any kind).
    const auto before = head + 1;
    if (head->end - head->start == 1 && before != words.rend() && before->role == WordRole::NOUN &&
        before->end == head->start) {
        return std::pair{before->start, head->end};
    }
    return std::pair{head->start, head->end};
}

}  // namespace

namespace {

// The head read through the thesaurus (坐厕 is 坐式大便器).
std::u32string in_catalogue_words(const std::u32string& head, const WorkItem& work_item) {
    // The thesaurus's values are the catalogue's own words: the value is the
    // head as the catalogue writes it.
    const ThesaurusReading read = read_through_thesaurus(core::from_u32(head), work_item.discipline);
    return read.steps.empty() ? head : SpanText(read.text).chars();
}

std::u32string without_brackets(const std::u32string& text) {
    std::u32string out;
    for (const char32_t c : text) {
        if (c != U'（' && c != U'）' && c != U'(' && c != U')') out.push_back(c);
    }
    return out;
}

}  // namespace

std::optional<std::u32string> thing_head(const WorkItem& work_item,
                                         const std::function<bool(const std::u32string&)>& known,
                                         const std::function<bool(const std::u32string&)>& billed) {
    const auto reading = item_text(work_item);
    const SpanText& own = reading->own;
    if (!catalogue::segmenter_available()) return std::nullopt;
    const std::u32string& chars = own.chars();
    std::optional<std::u32string> first;
    for (std::size_t at = 0; at < chars.size();) {
        while (at < chars.size() && !core::is_cjk(chars[at])) ++at;
        std::size_t end = at;
        while (end < chars.size() && core::is_cjk(chars[end]) && (end == at || !own.blank_before(end))) ++end;
        if (end == at) break;
        // A heading before a colon (地基处理：…) leads in to the work.
        if (end < chars.size() && (chars[end] == U'：' || chars[end] == U':')) {
            at = end + 1;
            continue;
        }
        PhraseEnd ends;
        auto head = phrase_head(own, at, end, ends);
        const std::size_t phrase = at;
        at = end;
        // A material the catalogue bills as a thing of its own (钢筋 of
        // 现浇构件钢筋) is what a phrase ending on it builds: 承台钢筋 is rebar
        // work, the 承台 only the member it goes into.
        if (!head && ends.material.second > ends.material.first && billed) {
            // (A material word of its own: 浇混凝土 says what is done.)
            const std::u32string material = in_catalogue_words(
                chars.substr(ends.material.first, ends.material.second - ends.material.first), work_item);
            if (is_material_term(core::from_u32(material)) && billed(material)) head = ends.material;
        }
        // A thing a finish is put on in the next phrase, with only a blank
        // between (支吊架 防锈漆2遍, 钢楼梯 刷防锈漆两遍), is the finish's host.
        const bool finish = ends.finish || (head && end < chars.size() && core::is_cjk(chars[end]) &&
                                            own.blank_before(end) && finishing_verb_at(own, end) == end);
        const bool content = ends.content;
        // The first phrase that says anything of the work decides whether it
        // builds a thing: one that names it by a verb or a material (垂直运输,
        // 沥青混凝土) has no thing for a head, whatever its features name after.
        if (!first && (finish || (content && !head))) return std::nullopt;
        if (!head) continue;
        // The longest word the catalogue writes that ends on the head and
        // starts on a word bound (有梁板 of 有/梁/板) is the head.
        std::size_t start = head->first;
        for (std::size_t s = phrase; known && s < head->first; ++s) {
            if ((s == phrase || own.is_bound(s)) && known(chars.substr(s, head->second - s))) {
                start = s;
                break;
            }
        }
        const std::u32string read = in_catalogue_words(chars.substr(start, head->second - start), work_item);
        if (!first) first = read;
        if (!known || known(read)) return read;
    }
    return first;
}

std::optional<std::string> head_after_host(const WorkItem& work_item, const core::Json& search_result) {
    const std::string head = core::get_text_truthy(search_result, ITEM_HEAD);
    if (head.empty() || work_item.object.empty() || head == work_item.object || !is_material_word(head)) {
        return std::nullopt;
    }
    const auto span_reading = item_text(work_item);
    const SpanText& span = span_reading->text;
    const std::u32string host = compact_text(work_item.object);
    const std::size_t host_at = span.find(host);
    const std::size_t built_at = span.find(compact_text(head));
    if (host_at == SpanText::npos || built_at == SpanText::npos || host_at + host.size() > built_at)
        return std::nullopt;
    return head;
}

bool name_is_head(std::string_view title, const std::u32string& head, const std::u32string& item_text) {
    if (head.empty()) return false;
    const SpanText item(core::from_u32(item_text));
    const std::vector<bool> item_materials = covered_by_words(item, {&material_words()});
    const bool item_writes_material =
        std::find(item_materials.begin(), item_materials.end(), true) != item_materials.end();
    for (const std::u32string& spelling : names_of(title)->whole) {
        if (spelling.size() <= head.size() || spelling.compare(spelling.size() - head.size(), head.size(), head) != 0) {
            continue;
        }
        const SpanText before(core::from_u32(spelling.substr(0, spelling.size() - head.size())));
        const std::vector<bool> said = covered_by_words(before, {&material_words(), &method_words()});
        if (std::find(said.begin(), said.end(), false) != said.end()) continue;
        // A material the name writes is the item's, or the item writes none.
        const std::vector<bool> material = covered_by_words(before, {&material_words()});
        const bool names_material = std::find(material.begin(), material.end(), true) != material.end();
        if (names_material && item_writes_material && !item.contains(std::u32string_view(before.chars()))) continue;
        return true;
    }
    return false;
}

namespace {

// Whether a whole spelling of the title is a material the item writes just
// before `head`, by its group (and as written where `as_written`), then
// `noun`.
bool material_then_noun(std::string_view title, std::u32string_view head, char32_t noun, bool as_written,
                        const std::u32string& item_text) {
    std::set<std::u32string> named;
    for (const std::u32string& word : material_words().readings()) {
        for (std::size_t at = item_text.find(word); at != std::u32string::npos; at = item_text.find(word, at + 1)) {
            if (item_text.compare(at + word.size(), head.size(), head) != 0) continue;
            if (as_written) named.insert(word + noun);
            for (const LexiconEntry* entry : material_words().entries_of(word)) {
                named.insert(SpanText(entry->value).chars() + noun);
            }
        }
    }
    if (named.empty()) return false;
    for (const std::u32string& spelling : names_of(title)->whole) {
        if (named.count(spelling)) return true;
    }
    return false;
}

}  // namespace

bool group_names_head(std::string_view title, char32_t head, const std::u32string& item_text) {
    return material_then_noun(title, std::u32string(1, head), head, false, item_text);
}

bool material_names_head(std::string_view title, const std::u32string& head, const std::u32string& item_text) {
    if (head.size() < 2 || !is_head_character(head.back())) return false;
    return material_then_noun(title, head, head.back(), true, item_text);
}

bool head_is_a_thing(const std::u32string& head) {
    if (head.empty()) return false;
    if (head.size() >= 2 && is_head_character(head.back())) return true;
    const std::string word = core::from_u32(head);
    const auto& terms = object_terms();
    return head.size() >= 2 && std::find(terms.begin(), terms.end(), word) != terms.end();
}

HeadFit head_fit(const std::u32string& head, const std::u32string& title, const std::u32string& corpus) {
    const std::u32string read_title = without_brackets(title);
    if (without_brackets(corpus).find(head) != std::u32string::npos || read_title.find(head) != std::u32string::npos) {
        return HeadFit::WRITTEN;
    }
    // (A bracket may hold an alternative: 路床（槽）整形 writes 路床整形.)
    for (const std::u32string& spelling : bracket_spellings(title)) {
        if (spelling.find(head) != std::u32string::npos) return HeadFit::WRITTEN;
    }
    if (read_title.find(head.back()) != std::u32string::npos) return HeadFit::KIN;
    // A head that ends on two head nouns (管道: 管 and 道) is a thing of the
    // first as much: 排水管道 is a pipe, kin of 塑料管.
    const std::size_t n = head.size();
    if (n >= 2 && is_head_character(head[n - 2]) && is_head_character(head[n - 1]) &&
        read_title.find(head[n - 2]) != std::u32string::npos) {
        return HeadFit::KIN;
    }
    return HeadFit::OTHER;
}

std::u32string unwritten_kind(const SpanText& own, const std::u32string& head,
                              const std::unordered_set<std::u32string>& written_pairs) {
    const std::size_t at = own.find(head);
    if (at == SpanText::npos || at < 2 || !own.is_bound(at)) return {};
    const auto [start, end] = own.word_around(at - 1);
    if (end != at || at - start < 2) return {};
    const std::vector<bool> plain = covered_by_words(own, {&plain_words(), &method_words(), &place_words()});
    const std::u32string& chars = own.chars();
    for (std::size_t i = start; i + 1 < at; ++i) {
        if (!core::is_cjk(chars[i]) || !core::is_cjk(chars[i + 1]) || plain[i] || plain[i + 1]) return {};
    }
    for (std::size_t i = start; i + 1 < at; ++i) {
        if (!written_pairs.count(chars.substr(i, 2))) return chars.substr(start, at - start);
    }
    return {};
}

bool head_names_an_unknown_kind(const SpanText& own, const std::u32string& head,
                                const std::unordered_set<std::u32string>& written_pairs) {
    if (head.size() < 3 || own.find(head) == SpanText::npos) return false;
    const auto written = [&written_pairs](const std::u32string& word) {
        for (std::size_t at = 0; at + 1 < word.size(); ++at) {
            if (!written_pairs.count(word.substr(at, 2))) return false;
        }
        return true;
    };
    // The longest end of the head the catalogue writes (地板 of 木地板), at
    // least its last character.
    std::size_t end = head.size() - 1;
    for (std::size_t at = 0; at + 1 < head.size(); ++at) {
        if (written(head.substr(at))) {
            end = at;
            break;
        }
    }
    const SpanText before(core::from_u32(head.substr(0, end)));
    const std::u32string& chars = before.chars();
    const std::vector<bool> known =
        covered_by_words(before, {&place_words(), &material_words(), &method_words(), &plain_words(), &shape_words(),
                                  &action_words(), &instrument_words()});
    // The run right before that end that no list knows and no catalogue
    // text writes a pair of.
    std::size_t start = chars.size();
    while (start > 0 && core::is_cjk(chars[start - 1]) && !known[start - 1] &&
           (start == chars.size() || !written_pairs.count(chars.substr(start - 1, 2)))) {
        --start;
    }
    return chars.size() - start >= 2;
}

bool names_another_kind(std::string_view title, const std::u32string& head, const std::u32string& kind) {
    if (kind.empty()) return false;
    for (const std::u32string& name : names_of(title)->whole) {
        if (name.size() <= head.size() || name.compare(name.size() - head.size(), head.size(), head) != 0 ||
            name.find(kind) != std::u32string::npos) {
            return false;
        }
        // (What the bill does to the thing, 栽植 of 栽植绿篱, is no kind.)
        const SpanText before(core::from_u32(name.substr(0, name.size() - head.size())));
        const std::vector<bool> said = covered_by_words(before, {&action_words(), &method_words(), &plain_words()});
        if (std::find(said.begin(), said.end(), false) == said.end()) return false;
    }
    return true;
}

}  // namespace yh::pipeline::detail
