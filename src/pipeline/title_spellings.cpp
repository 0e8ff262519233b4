/*
 * Turns a title into the set of names a description may write it by, and remembers the result per
 * title. A title is compacted first, then its brackets are expanded into whole spellings, and each
 * spelling is split at list marks and stripped of a leading or trailing action term. The outcome
 * is kept in two forms: whole spellings, which the containment test searches, and a longest-first
 * list of names that also holds the parts. Both public queries go through one memo shared between
 * threads, so they see the same names for a title.
 */
#include "pipeline/title_spellings.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <unordered_map>

#include "core/text.h"
#include "pipeline/segmentation.h"
#include "pipeline/trade_vocabulary.h"

namespace yh::pipeline::detail {

std::u32string compact_text(std::string_view text) {
    return core::to_u32(core::remove_spaces(normalized_trade_text(text)));
}

namespace {

bool is_open_bracket(char32_t c) { return c == U'(' || c == U'（' || c == U'[' || c == U'【'; }
bool is_close_bracket(char32_t c) { return c == U')' || c == U'）' || c == U']' || c == U'】'; }
// Separators inside a bracket. Outside brackets list_parts splits at a different set, so a slash
// or comma there does not divide a title.
bool is_list_mark(char32_t c) { return c == U'、' || c == U'/' || c == U',' || c == U'，'; }

// A bracket with alternatives of its own (at most this long each) offers
// them; a longer one explains and is only dropped.
constexpr std::size_t MAX_ALTERNATIVE = 4;
// A title of many brackets offers at most this many spellings.
constexpr std::size_t MAX_SPELLINGS = 16;

}  // namespace

std::vector<std::u32string> bracket_spellings(const std::u32string& title) {
    std::vector<std::u32string> spellings = {U""};
    std::size_t i = 0;
    while (i < title.size()) {
        if (!is_open_bracket(title[i])) {
            for (auto& s : spellings) s.push_back(title[i]);
            ++i;
            continue;
        }
        // The first closing mark of any shape ends the bracket; with none, the rest of the title
        // counts as its content.
        std::size_t close = i + 1;
        while (close < title.size() && !is_close_bracket(title[close])) ++close;
        const std::u32string content = title.substr(i + 1, close - i - 1);
        i = close < title.size() ? close + 1 : close;

        std::vector<std::u32string> alternatives;
        std::u32string current;
        for (char32_t c : content) {
            if (is_list_mark(c)) {
                if (!current.empty()) alternatives.push_back(current);
                current.clear();
            } else {
                current.push_back(c);
            }
        }
        if (!current.empty()) alternatives.push_back(current);
        // One alternative over the limit withdraws them all, and an empty bracket offers nothing;
        // either way the bracket is just dropped.
        const bool offers =
            !alternatives.empty() && std::all_of(alternatives.begin(), alternatives.end(),
                                                 [](const std::u32string& a) { return a.size() <= MAX_ALTERNATIVE; });
        std::vector<std::u32string> next;
        for (const auto& base : spellings) {
            next.push_back(base);  // the bracket dropped
            if (!offers) continue;
            // "楼(地)面": 楼地面; "侧(平、缘)石": 平石, 缘石 (the alternative
            // stands for as many characters before the bracket).
            if (alternatives.size() == 1) next.push_back(base + alternatives.front());
            for (const auto& alternative : alternatives) {
                // The alternative needs enough characters before it to replace: "(平)石" gives 石 and
                // 平石 by dropping and inserting, but no replacement, and the subtraction cannot
                // wrap.
                if (base.size() >= alternative.size()) {
                    next.push_back(base.substr(0, base.size() - alternative.size()) + alternative);
                }
            }
        }
        spellings = std::move(next);
        // Cut after each bracket, so growth stays bounded: three spellings per base run 1, 3, 9,
        // then 27 cut to 16. The spelling with its brackets dropped comes first and so survives.
        if (spellings.size() > MAX_SPELLINGS) spellings.resize(MAX_SPELLINGS);
    }
    return spellings;
}

std::vector<std::u32string> list_parts(const std::u32string& spelling) {
    std::vector<std::u32string> parts;
    std::u32string current;
    for (char32_t c : spelling) {
        if (c == U'、' || c == U'及' || c == U'和' || c == U'与') {
            parts.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    parts.push_back(current);
    if (parts.size() < 2) return {};
    std::vector<std::u32string> out;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        // The missing tail is taken by length: 墙 has one character, so 柱面一般抹灰 loses its first and
        // lends 面一般抹灰. The short part itself is kept as well.
        if (k + 1 < parts.size() && parts[k].size() < parts[k + 1].size()) {
            out.push_back(parts[k] + parts[k + 1].substr(parts[k].size()));
        }
        out.push_back(parts[k]);
    }
    return out;
}

namespace {

Names compute_names(std::string_view title) {
    Names out;
    const std::u32string normalized = compact_text(title);
    // The title as written, brackets and all, is a spelling too: a
    // description may copy it.
    std::vector<std::u32string> candidates = {normalized};
    out.whole.insert(normalized);
    for (const auto& spelling : bracket_spellings(normalized)) {
        candidates.push_back(spelling);
        out.whole.insert(spelling);
    }
    // A second pass, so that whole spellings precede parts among the candidates; the stable sort
    // keeps that order between names of equal length.
    for (const auto& spelling : bracket_spellings(normalized)) {
        for (auto& part : list_parts(spelling)) candidates.push_back(std::move(part));
        // The thing a title names without the work done to it: 路牙 of
        // 路牙铺设, 乔木 of 栽植乔木.
        for (std::size_t cut = 2; cut <= 3 && cut + 2 <= spelling.size(); ++cut) {
            if (is_action_term(core::from_u32(spelling.substr(spelling.size() - cut)))) {
                candidates.push_back(spelling.substr(0, spelling.size() - cut));
            }
            if (is_action_term(core::from_u32(spelling.substr(0, cut)))) candidates.push_back(spelling.substr(cut));
        }
    }
    std::set<std::u32string> seen;
    for (auto& name : candidates) {
        if (name.size() < 2 || !seen.insert(name).second) continue;
        out.names.push_back(std::move(name));
    }
    std::stable_sort(out.names.begin(), out.names.end(),
                     [](const std::u32string& a, const std::u32string& b) { return a.size() > b.size(); });
    return out;
}

}  // namespace

// Titles come back again and again while one result is judged: remember
// their names (bounded, like the normalised texts they come from).
std::shared_ptr<const Names> names_of(std::string_view title) {
    static std::shared_mutex mutex;
    static std::unordered_map<std::string, std::shared_ptr<const Names>> memo;
    const std::string key(title);
    {
        // The shared lock must end with this block: the same thread takes the mutex exclusively
        // below and would otherwise block on itself.
        std::shared_lock<std::shared_mutex> lock(mutex);
        if (const auto it = memo.find(key); it != memo.end()) return it->second;
    }
    // Computed without a lock, so two threads may work out the same title; emplace keeps the first
    // entry and both results are equal.
    auto names = std::make_shared<const Names>(compute_names(title));
    std::unique_lock<std::shared_mutex> lock(mutex);
    // Clearing drops only the memo's references; callers still holding a result keep it alive.
    if (memo.size() >= 50000) memo.clear();
    memo.emplace(key, names);
    return names;
}

bool title_spelling_writes(std::string_view title, std::string_view word) {
    const std::u32string compact = compact_text(word);
    // An empty word would be found at position 0 of any spelling, so it is refused here.
    if (compact.empty()) return false;
    const auto names = names_of(title);
    return std::any_of(names->whole.begin(), names->whole.end(), [&compact](const std::u32string& spelling) {
        return spelling.find(compact) != std::u32string::npos;
    });
}

std::vector<std::string> title_names(std::string_view title) {
    std::vector<std::string> out;
    const auto names = names_of(title);
    for (const auto& name : names->names) out.push_back(core::from_u32(name));
    return out;
}

}  // namespace yh::pipeline::detail
