#include "pipeline/clause_reading.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/regex.h"
#include "core/text.h"
#include "pipeline/lexicon.h"
#include "pipeline/segmentation.h"
#include "pipeline/span_text.h"
#include "pipeline/trade_vocabulary.h"

namespace yh::pipeline::detail {

namespace {

using core::Regex;
using Span = std::pair<std::size_t, std::size_t>;

// Whether a lexicon entry of the word has the given kind.
bool of_kind(const WordList& list, const std::u32string& word, std::string_view kind) {
    const std::vector<const LexiconEntry*> entries = list.entries_of(word);
    return std::any_of(entries.begin(), entries.end(), [kind](const LexiconEntry* e) { return e->value == kind; });
}

// Every occurrence of the list's words (of one kind, when given) in the
// reading, as [start, end).
std::vector<Span> occurrences(const SpanText& reading, const WordList& list, std::string_view kind = {}) {
    std::vector<Span> out;
    for (const std::u32string& word : list.readings()) {
        if (!kind.empty() && !of_kind(list, word, kind)) continue;
        for (std::size_t at = reading.find(word); at != SpanText::npos; at = reading.find(word, at + 1)) {
            out.emplace_back(at, at + word.size());
        }
    }
    return out;
}

// Whether [start, end) lies inside one of the spans and is shorter than it.
bool inside_any(const std::vector<Span>& spans, std::size_t start, std::size_t end) {
    return std::any_of(spans.begin(), spans.end(), [&](const Span& s) {
        return s.first <= start && end <= s.second && s.second - s.first > end - start;
    });
}

bool cjk_or_letter(char32_t c) { return core::is_cjk(c) || (c < 0x80 && std::isalpha(static_cast<int>(c)) != 0); }

// Figures, letters, signs and blanks a text may write between a verb or a
// surface and its material (铺设300×300地砖, 刷C20防锈漆).
bool between_words(char32_t c) { return !core::is_cjk(c); }

// Whether a material occurrence starts at `at` (after any figures) or ends
// at `at` (before any figures, looking back).
bool material_after(const SpanText& reading, const std::vector<Span>& materials, std::size_t at) {
    const std::u32string& chars = reading.chars();
    while (at < chars.size() && between_words(chars[at])) ++at;
    return std::any_of(materials.begin(), materials.end(), [at](const Span& m) { return m.first == at; });
}
bool material_before(const SpanText& reading, const std::vector<Span>& materials, std::size_t at) {
    const std::u32string& chars = reading.chars();
    while (at > 0 && between_words(chars[at - 1])) --at;
    return std::any_of(materials.begin(), materials.end(), [at](const Span& m) { return m.second == at; });
}

// An object word of the work-item vocabulary, of two characters or more,
// that names no place and no material and stands inside no material word.
bool holds_object_outside_materials(const SpanText& reading, const std::vector<Span>& materials) {
    for (const std::string& term : object_terms()) {
        const std::u32string word = SpanText(term).chars();
        if (word.size() < 2 || is_material_term(term) || material_words().holds(term) || place_words().holds(term) ||
            layer_words().holds(term)) {
            continue;
        }
        if (std::find(location_terms().begin(), location_terms().end(), term) != location_terms().end()) continue;
        for (std::size_t at = reading.find(word); at != SpanText::npos; at = reading.find(word, at + 1)) {
            if (!inside_any(materials, at, at + word.size())) return true;
        }
    }
    return false;
}

// A compound that ends on a head noun of one character: a character or
// letter before it, and either a word of the dictionary that it ends (铝窗)
// or nothing of another word after it (钢质门, PE管 DN100); a character cut
// off between two others (土/槽/深) heads nothing. The word it ends is no
// place (外墙, 女儿墙) and no material (钢管).
bool ends_compound_on_head(const SpanText& reading, const std::vector<Span>& materials) {
    const std::u32string& chars = reading.chars();
    for (std::size_t at = 1; at < chars.size(); ++at) {
        if (head_words().entries_of(std::u32string(1, chars[at])).empty()) continue;
        if (!cjk_or_letter(chars[at - 1]) || !reading.is_bound(at + 1)) continue;
        const auto [start, end] = reading.word_around(at);
        const bool ends_word = end == at + 1 && at > start;
        const bool ends_clause = at + 1 == chars.size() || !core::is_cjk(chars[at + 1]);
        if (!ends_word && !ends_clause) continue;
        // A material word that ends on the head (钢管, 防火门) is the work
        // itself unless a noun it qualifies follows (钢管脚手架).
        const bool qualifies = at + 1 < chars.size() && core::is_cjk(chars[at + 1]);
        if (inside_any(materials, at, at + 1) ||
            (qualifies &&
             std::any_of(materials.begin(), materials.end(), [at](const Span& m) { return m.second == at + 1; }))) {
            continue;
        }
        const std::string word = core::from_u32(chars.substr(start, at + 1 - start));
        if (place_words().holds(word) || (qualifies && material_words().holds(word))) continue;
        return true;
    }
    return false;
}

}  // namespace

namespace {

// The length of the heading word of a bill's feature column that a label
// ends on (readings are longest first), or 0.
std::size_t feature_word_ending(const std::u32string& chars) {
    for (const std::u32string& word : plain_words().readings()) {
        if (word.size() > chars.size() || chars.compare(chars.size() - word.size(), word.size(), word) != 0) continue;
        if (of_kind(plain_words(), word, "feature")) return word.size();
    }
    return 0;
}

bool is_feature_label(std::string_view text) { return feature_word_ending(SpanText(text).chars()) > 0; }

}  // namespace

bool is_feature_clause(std::string_view text) {
    static const Regex LABELLED(R"(^\s*([^\d：:，,；;。]{1,20})[：:]\s*\S)");
    const auto m = LABELLED.search(text);
    return m && is_feature_label(m->str(1));
}

std::optional<std::string> sized_feature_prefix(std::string_view text) {
    static const Regex SIZED(R"(^\s*([^\dA-Za-z：:，,；;。]{1,20}?)\s*(?=[\dA-Za-z±≤≥<>＜＞ΦφØ]))");
    const auto m = SIZED.search(text);
    if (!m) return std::nullopt;
    const std::u32string label = SpanText(m->str(1)).chars();
    const std::size_t word = feature_word_ending(label);
    if (word == 0) return std::nullopt;
    return core::from_u32(label.substr(0, label.size() - word));
}

std::vector<std::pair<std::size_t, std::size_t>> feature_spans(std::string_view text) {
    static const Regex FEATURE(R"((?:^|[，,；;\n])\s*([^，,；;。：:\n\d]{1,24})[：:][^，,；;。\n]*)");
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (const core::Match& m : FEATURE.finditer(text)) {
        if (is_feature_label(m.str(1))) out.emplace_back(m.start(1), m.end());
    }
    return out;
}

namespace {

// Whether the reading opens, as a word of its own, with a lead word of the
// instruments list of the given kind.
bool opens_with(const SpanText& reading, std::string_view kind) {
    for (const std::u32string& word : instrument_words().readings()) {
        if (reading.size() <= word.size() || reading.chars().compare(0, word.size(), word) != 0) continue;
        if (of_kind(instrument_words(), word, kind) && reading.is_bound(word.size())) return true;
    }
    return false;
}

}  // namespace

bool is_purpose_clause(std::string_view text) { return opens_with(SpanText(text), "purpose"); }

bool is_instrument_clause(std::string_view text) { return opens_with(SpanText(text), "instrument"); }

bool writes_material(std::string_view text) { return !occurrences(SpanText(text), material_words()).empty(); }

bool is_part_clause(std::string_view text) { return opens_with(SpanText(text), "part") || parts_start(text) == 0; }

namespace {

const Regex& label_pattern() {
    static const Regex LABEL(R"(^\s*([^\d：:，,；;。\n]{1,16})[：:]\s*(\S.*)$)");
    return LABEL;
}

}  // namespace

std::optional<std::string> clause_label(std::string_view text) {
    const auto m = label_pattern().search(text);
    if (!m) return std::nullopt;
    return core::strip(m->str(1));
}

std::string after_label(std::string_view text) {
    const auto m = label_pattern().search(text);
    return m ? m->str(2) : std::string();
}

bool is_place_label(std::string_view label) {
    const SpanText reading(label);
    return std::any_of(place_words().readings().begin(), place_words().readings().end(),
                       [&reading](const std::u32string& word) { return reading.contains(word); });
}

std::string without_sheet_headings(std::string_view text) {
    static const Regex NAME_HEADING(R"(^\s*(?:项目名称|清单名称)\s*[：:]\s*)");
    static const Regex FEATURE_HEADING(R"(\s*[；;，,。]?\s*(?:项目特征(?:描述)?|特征描述)\s*[：:]\s*)");
    const std::string named = NAME_HEADING.sub(text, "", 1);
    if (named.size() == text.size()) return std::string(text);
    return FEATURE_HEADING.sub(named, "，");
}

std::vector<std::string> sheet_rows(std::string_view text) {
    static const Regex NAME_HEADING(R"((?:^|(?<=[\s；;。，,]))(?:项目名称|清单名称)\s*[：:]\s*)");
    static const Regex FEATURE_HEADING(R"((?:项目特征(?:描述)?|特征描述)\s*[：:])");
    if (!FEATURE_HEADING.test(text)) return {};
    std::vector<std::size_t> starts;
    for (const core::Match& m : NAME_HEADING.finditer(text)) starts.push_back(m.start());
    if (starts.empty() || !core::is_blank(text.substr(0, starts.front()))) return {};
    std::vector<std::string> rows;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : text.size();
        std::string row =
            core::strip_chars(without_sheet_headings(text.substr(starts[k], end - starts[k])), " ，,；;。\n");
        if (!row.empty()) rows.push_back(std::move(row));
    }
    return rows;
}

std::string after_joining_word(std::string_view text) {
    static const Regex JOINING(R"(^\s*(?:以及|及|并且|并|另外|另|再))");
    const auto m = JOINING.search(text);
    return m ? std::string(text.substr(m->end())) : std::string(text);
}

bool writes_thickness(std::string_view text) {
    static const Regex THICKNESS(R"((?:厚度?|板厚|壁厚)\s*\d|\d+(?:\.\d+)?\s*(?:mm|毫米|cm|厘米|厚)(?![\d×xX*]))",
                                 Regex::CASELESS);
    return THICKNESS.test(text);
}

bool shares_material_group(std::string_view a, std::string_view b) {
    const auto groups = [](std::string_view text) {
        std::vector<std::string> out;
        const SpanText reading(text);
        for (const Span& m : occurrences(reading, material_words())) {
            const std::string word = core::from_u32(reading.chars().substr(m.first, m.second - m.first));
            if (const LexiconEntry* entry = material_words().find(word)) out.push_back(entry->value);
        }
        return out;
    };
    const std::vector<std::string> left = groups(a);
    const std::vector<std::string> right = groups(b);
    return std::any_of(left.begin(), left.end(), [&right](const std::string& g) {
        return std::find(right.begin(), right.end(), g) != right.end();
    });
}

bool writes_removal(std::string_view text) {
    const SpanText reading(text);
    for (const auto& [start, end] : occurrences(reading, action_words(), "remove")) {
        if (end - start > 1) return true;
    }
    return false;
}

bool names_work_by_words(std::string_view text) {
    const SpanText reading(text);
    if (reading.empty()) return false;
    const std::vector<Span> materials = occurrences(reading, material_words());
    if (holds_object_outside_materials(reading, materials) || ends_compound_on_head(reading, materials)) return true;
    // A binder (砂浆, 胶粘剂) beside the verb says how the work is built or
    // laid (M7.5混合砂浆砌筑), not which work.
    std::vector<Span> bodies;
    for (const Span& m : materials) {
        const std::string word = core::from_u32(reading.chars().substr(m.first, m.second - m.first));
        const LexiconEntry* entry = material_words().find(word);
        if (!entry || (entry->value != "砂浆" && entry->value != "胶粘剂" && entry->value != "胶凝材料")) {
            bodies.push_back(m);
        }
    }
    for (const auto& [start, end] : occurrences(reading, action_words())) {
        if (material_after(reading, bodies, end) || material_before(reading, bodies, start)) return true;
    }
    for (const auto& [start, end] : occurrences(reading, place_words(), "surface")) {
        if (material_after(reading, materials, end) || material_before(reading, materials, start)) return true;
    }
    return false;
}

std::optional<std::u32string> opening_work(std::string_view text) {
    const SpanText reading(text);
    const std::u32string& chars = reading.chars();
    const std::vector<Span> materials = occurrences(reading, material_words());
    const std::vector<Span> verbs = occurrences(reading, action_words());
    const std::vector<Span> places = occurrences(reading, place_words());
    const std::vector<Span> methods = occurrences(reading, method_words());
    // 两侧, 四周: where the work stands beside something.
    const std::vector<Span> locatives = occurrences(reading, instrument_words(), "locative");
    const std::vector<Span> layers = occurrences(reading, layer_words());
    const auto skip_signs = [&chars](std::size_t at) {
        while (at < chars.size() && !core::is_cjk(chars[at])) ++at;
        return at;
    };
    // The longest span of the list that starts at `at` and ends on a word
    // bound, as its end; `at` when none does.
    const auto past = [&reading](const std::vector<Span>& spans, std::size_t at) {
        std::size_t end = at;
        for (const Span& s : spans) {
            if (s.first == at && s.second > end && reading.is_bound(s.second)) end = s.second;
        }
        return end;
    };
    // Past the places, ways of working and materials it opens with, which
    // only say where, how or of what.
    bool on_surface = false;
    bool of_material = false;
    std::size_t at = skip_signs(0);
    for (std::size_t next = at;; at = next) {
        if (at >= chars.size()) return std::nullopt;
        const auto starts = [at](const std::vector<Span>& spans) {
            return std::any_of(spans.begin(), spans.end(), [at](const Span& s) { return s.first == at; });
        };
        // A verb with its material after it (铺地砖, 刷防锈漆), or after the
        // material it opens with (透水砖铺设); a finish on its surface.
        if (starts(verbs)) {
            for (const Span& verb : verbs) {
                if (verb.first == at && (of_material || material_after(reading, materials, verb.second))) {
                    return chars.substr(verb.first, verb.second - verb.first);
                }
            }
        }
        if (on_surface && starts(materials)) return chars.substr(at, past(materials, at) - at);
        for (const std::string& term : object_terms()) {
            const std::u32string word = SpanText(term).chars();
            // A layer (面层, 基层) is where in the build-up, no work.
            if (word.size() >= 2 && chars.compare(at, word.size(), word) == 0 && !is_material_term(term) &&
                !material_words().holds(term) && !place_words().holds(term) && !layer_words().holds(term) &&
                !inside_any(materials, at, at + word.size())) {
                return word;
            }
        }
        // A compound its first word ends on a head noun (闸阀, 断桥铝窗).
        const auto [start, end] = reading.word_around(at);
        if (start == at && end - start >= 2 && !head_words().entries_of(std::u32string(1, chars[end - 1])).empty() &&
            !inside_any(materials, end - 1, end) &&
            !place_words().holds(core::from_u32(chars.substr(start, end - start)))) {
            return chars.substr(start, end - start);
        }
        if (const std::size_t p = std::max({past(places, at), past(locatives, at), past(layers, at)}); p > at) {
            const std::u32string word = chars.substr(at, p - at);
            on_surface = on_surface || of_kind(place_words(), word, "surface");
            next = skip_signs(p);
        } else if (const std::size_t m = past(methods, at); m > at) {
            next = skip_signs(m);
        } else if (const std::size_t t = past(materials, at); t > at) {
            // A material named after the surface it finishes (外墙涂料).
            if (std::any_of(places.begin(), places.end(), [&](const Span& p) {
                    return p.first == at && p.second < t &&
                           of_kind(place_words(), chars.substr(p.first, p.second - p.first), "surface");
                })) {
                return chars.substr(at, t - at);
            }
            of_material = true;
            next = skip_signs(t);
        } else {
            return std::nullopt;
        }
    }
}

bool opens_with_work_by_words(std::string_view text) { return opening_work(text).has_value(); }

std::size_t parts_start(std::string_view clause) {
    // Where the reading turns to the parts (含 of 含量 is a feature's name,
    // not a list of them), found again in the clause's own bytes by how
    // often its lead word came before.
    const SpanText reading(clause);
    const std::size_t at = reading.parts_from();
    if (at == SpanText::npos) return std::string_view::npos;
    const std::u32string lead = reading.part_lead_at(at);
    std::size_t earlier = 0;
    for (std::size_t p = reading.chars().find(lead); p < at; p = reading.chars().find(lead, p + 1)) ++earlier;
    const std::string word = core::from_u32(lead);
    std::size_t byte = clause.find(word);
    for (; earlier > 0 && byte != std::string_view::npos; --earlier) byte = clause.find(word, byte + 1);
    return byte;
}

// Whether a text (past its label) ends on a thing no list of the lexicon
// reads as a place, material, way, verb or plain word, nor the trade words
// as a system: a thing the vocabulary does not know (抗倍特隔断), not a
// feature of other work.
bool ends_on_unlisted_thing(std::string_view text) {
    const std::string body = clause_label(text) ? after_label(text) : std::string(text);
    const SpanText reading(body);
    const std::u32string& chars = reading.chars();
    std::size_t end = chars.size();
    while (end > 0 && !core::is_cjk(chars[end - 1])) --end;
    if (end < 2 || end != chars.size()) return false;
    const auto [start, stop] = reading.word_around(end - 1);
    if (stop != end || stop - start < 2) return false;
    const std::vector<bool> covered =
        covered_by_words(reading, {&place_words(), &material_words(), &method_words(), &plain_words(),
                                   &action_words(), &instrument_words(), &layer_words(), &shape_words()});
    for (std::size_t k = start; k < stop; ++k) {
        if (covered[k]) return false;
    }
    // A word that tells the trade (给水, 照明) names a system, not a thing.
    return !infer_discipline(core::from_u32(chars.substr(start, stop - start)));
}

// Whether a text writes a place of its own, a surface, part or room the
// places list names (天棚 of 天棚刮腻子): the place of the work before it is
// then no place of this one.
bool writes_own_place(std::string_view text) {
    const SpanText reading(text);
    for (const std::u32string& word : place_words().readings()) {
        if (word.size() < 2 || reading.find_word(word) == SpanText::npos) continue;
        const auto entries = place_words().entries_of(word);
        if (std::any_of(entries.begin(), entries.end(), [](const LexiconEntry* e) {
                return e->value == "surface" || e->value == "part" || e->value == "room";
            })) {
            return true;
        }
    }
    return false;
}

std::string pipe_object(std::string_view text, bool& from_size) {
    static const Regex SUPPLY_PIPE(R"(给水\s*(?:PPR|PVC|PE|塑料)?\s*管)", Regex::CASELESS);
    static const Regex DRAIN_PIPE(R"(排水\s*(?:PPR|PVC|PE|塑料)?\s*管)", Regex::CASELESS);
    // An outer diameter (De25) is written of plastic pipe alone.
    static const Regex OUTER_DIAMETER(R"((?<![A-Za-z])De\s*\d)", Regex::CASELESS);
    from_size = false;
    if (SUPPLY_PIPE.test(text)) return "给水管道";
    if (DRAIN_PIPE.test(text)) return "排水管道";
    if (OUTER_DIAMETER.test(text) && !core::contains(text, "管") && material_groups(SpanText(text)).count("塑料")) {
        from_size = true;
        return "塑料管";
    }
    return {};
}

}  // namespace yh::pipeline::detail
