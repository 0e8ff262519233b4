#include "pipeline/bill_form.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "core/regex.h"
#include "core/text.h"
#include "pipeline/catalogue_names.h"
#include "pipeline/lexicon.h"
#include "pipeline/segmentation.h"
#include "pipeline/span_text.h"
#include "pipeline/title_spellings.h"

namespace yh::pipeline::detail {

namespace {

// What ends a phrase: the marks between clauses and features.
bool ends_phrase(char32_t c) {
    static constexpr std::u32string_view MARKS = U"，,；;。：:\n|";
    return MARKS.find(c) != std::u32string_view::npos;
}

// What a name may hold besides ideographs: its brackets and list marks
// (安砌侧（平、缘）石, 散水、坡道).
bool inside_name(char32_t c) {
    return core::is_cjk(c) || c == U'（' || c == U'）' || c == U'(' || c == U')' || c == U'、';
}

// How far the casting and the material written before a name reach
// (现浇混凝土花架柱: 现浇, 混凝土), or `at` when the phrase opens with neither.
std::size_t past_casting(const SpanText& reading, std::size_t at, std::size_t end) {
    const std::u32string& chars = reading.chars();
    for (bool moved = true; moved && at < end;) {
        moved = false;
        for (const WordList* list : {&method_words(), &material_words()}) {
            for (const std::u32string& word : list->readings()) {
                if (at + word.size() < end && chars.compare(at, word.size(), word) == 0 &&
                    reading.is_bound(at + word.size())) {
                    at += word.size();
                    while (at < end && !core::is_cjk(chars[at])) ++at;
                    moved = true;
                    break;
                }
            }
            if (moved) break;
        }
    }
    return at;
}

// The names a bill is written by at the head of its features: its title
// in each spelling, its listed parts (散水 of 散水、坡道), and the thing it
// names without the work done to it (路牙 of 路牙铺设), unless that work is
// the removal of the thing (路面 is not 拆除路面).
std::vector<std::u32string> form_names(std::string_view title) {
    std::vector<std::u32string> out;
    const auto add = [&out](std::u32string name) {
        if (name.size() >= 2 && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
    };
    const std::u32string compact = compact_text(title);
    add(compact);
    for (const std::u32string& spelling : bracket_spellings(compact)) {
        add(spelling);
        for (std::u32string& part : list_parts(spelling)) add(std::move(part));
        for (std::size_t cut = 2; cut <= 3 && cut + 2 <= spelling.size(); ++cut) {
            for (const bool at_end : {true, false}) {
                const std::u32string verb = at_end ? spelling.substr(spelling.size() - cut) : spelling.substr(0, cut);
                const std::vector<const LexiconEntry*> kinds = action_words().entries_of(verb);
                const bool removal =
                    std::any_of(kinds.begin(), kinds.end(), [](const LexiconEntry* e) { return e->value == "remove"; });
                if (!is_action_term(core::from_u32(verb)) || removal) continue;
                // What is left may only say where (天棚 of 天棚抹灰): a surface
                // the list of places names is where many bills' work is done,
                // the name of none.
                std::u32string rest = at_end ? spelling.substr(0, spelling.size() - cut) : spelling.substr(cut);
                if (!place_words().entries_of(rest).empty()) continue;
                add(std::move(rest));
            }
        }
    }
    return out;
}

}  // namespace

std::vector<std::u32string> feature_headings(std::string_view features) {
    static const core::Regex ENTRY_BREAK(R"((?:\d+\s*[.．、)）]|[；;，,。\s])+)");
    static const core::Regex COLON(R"([：:])");
    std::vector<std::u32string> out;
    const auto add = [&out](std::u32string label) {
        if (label.size() < 2 || !std::any_of(label.begin(), label.end(), core::is_cjk)) return;
        if (std::find(out.begin(), out.end(), label) == out.end()) out.push_back(std::move(label));
    };
    for (const std::string& entry : ENTRY_BREAK.split(features)) {
        for (const std::string& side : COLON.split(entry)) {
            const std::u32string label = SpanText(side).chars();
            add(label);
            std::u32string part;
            for (const char32_t c : label) {
                if (c == U'、') {
                    add(std::move(part));
                    part.clear();
                } else {
                    part.push_back(c);
                }
            }
            if (part != label) add(std::move(part));
        }
    }
    return out;
}

namespace {

// What a heading of a feature column describes: the heading less the
// feature words it ends on (嵌缝 of 嵌缝材料种类, 隔气层 of 隔气层材料品种), all CJK;
// empty when nothing is left.
std::u32string heading_subject(std::u32string heading) {
    for (bool cut = true; cut && !heading.empty();) {
        cut = false;
        for (const std::u32string& word : plain_words().readings()) {
            if (word.size() >= heading.size() ||
                heading.compare(heading.size() - word.size(), word.size(), word) != 0) {
                continue;
            }
            const auto entries = plain_words().entries_of(word);
            if (std::none_of(entries.begin(), entries.end(),
                             [](const LexiconEntry* e) { return e->value == "feature"; })) {
                continue;
            }
            heading.erase(heading.size() - word.size());
            cut = true;
            break;
        }
    }
    if (!std::all_of(heading.begin(), heading.end(), [](char32_t c) { return core::is_cjk(c); })) return {};
    return heading;
}

}  // namespace

BillForms::BillForms(std::shared_ptr<const catalogue::NameIndex> index) : index_(std::move(index)) {
    const auto& bills = index_->bills;
    headings_of_bill_.resize(bills.size());
    for (std::size_t b = 0; b < bills.size(); ++b) {
        for (const std::u32string& name : form_names(bills[b].title)) {
            std::vector<std::size_t>& of_name = bills_by_name_[name];
            if (std::find(of_name.begin(), of_name.end(), b) == of_name.end()) of_name.push_back(b);
        }
    }
    for (std::size_t b = 0; b < bills.size(); ++b) {
        for (std::u32string& heading : feature_headings(bills[b].features)) {
            if (std::u32string subject = heading_subject(heading);
                subject.size() >= 2 && subject != heading && !bills_by_name_.count(subject)) {
                subjects_.insert(std::move(subject));
            }
            longest_heading_ = std::max(longest_heading_, heading.size());
            if (bills_by_name_.count(heading)) heading_names_.insert(heading);
            headings_.insert(heading);
            headings_of_bill_[b].insert(std::move(heading));
        }
    }
}

bool BillForms::is_subject(std::u32string_view label) const { return subjects_.count(std::u32string(label)) > 0; }

bool BillForms::is_heading(std::u32string_view label, bool names_too) const {
    const std::u32string key(label);
    if (!headings_.count(key)) return false;
    return names_too || !heading_names_.count(key);
}

std::vector<std::u32string> BillForms::headings_after(const std::u32string& chars, std::size_t from,
                                                      const std::vector<bool>& breaks) const {
    // A heading opens a token: the text after a mark, a blank or a list
    // number (1. 2、 (3)); figures of a value (150厚) open none.
    const auto digit = [](char32_t c) { return c >= U'0' && c <= U'9'; };
    const auto list_mark = [](char32_t c) {
        return c == U'.' || c == U'．' || c == U'、' || c == U'(' || c == U')' || c == U'（' || c == U'）';
    };
    const auto colon = [](char32_t c) { return c == U'：' || c == U':'; };
    std::vector<std::u32string> found;
    bool token_start = true;
    bool after_colon = false;  // a value follows: only a nested heading (基础、垫层：材料品种…：) opens there
    for (std::size_t at = from; at < chars.size();) {
        const char32_t c = chars[at];
        if (ends_phrase(c)) {
            token_start = true;
            after_colon = colon(c);
            ++at;
            continue;
        }
        if (breaks[at]) token_start = true;
        if (!core::is_cjk(c)) {
            if (digit(c)) {
                std::size_t end = at;
                while (end < chars.size() && digit(chars[end])) ++end;
                token_start = token_start && end < chars.size() && list_mark(chars[end]);
                at = end;
                continue;
            }
            token_start = token_start && list_mark(c);
            ++at;
            continue;
        }
        std::size_t longest = 0;
        for (std::size_t n = token_start ? std::min(longest_heading_, chars.size() - at) : 0; n >= 2; --n) {
            if (headings_.count(chars.substr(at, n)) &&
                (!after_colon || (at + n < chars.size() && colon(chars[at + n])))) {
                longest = n;
                break;
            }
        }
        token_start = false;
        after_colon = false;
        if (longest == 0) {
            ++at;
            continue;
        }
        std::u32string heading = chars.substr(at, longest);
        if (std::find(found.begin(), found.end(), heading) == found.end()) found.push_back(std::move(heading));
        at += longest;
    }
    return found;
}

std::optional<BillForm> BillForms::read_phrase(const std::u32string& chars, std::size_t start, std::size_t end,
                                               const std::vector<bool>& breaks) const {
    const auto it = bills_by_name_.find(chars.substr(start, end - start));
    if (it == bills_by_name_.end()) return std::nullopt;
    BillForm form{it->first, it->second, headings_after(chars, end, breaks), it->second.size()};
    if (is_material_word(core::from_u32(form.name)) && form.headings.empty() &&
        std::any_of(chars.begin() + static_cast<long>(end), chars.end(), [](char32_t c) { return core::is_cjk(c); })) {
        return std::nullopt;
    }
    return form;
}

std::optional<BillForm> BillForms::read(const WorkItem& work_item) const {
    return read_reading(item_text(work_item)->own);
}

std::optional<BillForm> BillForms::read_text(std::string_view text) const { return read_reading(SpanText(text)); }

std::optional<BillForm> BillForms::read_reading(const SpanText& own) const {
    const std::u32string& chars = own.chars();
    std::vector<bool> breaks(chars.size() + 1, false);
    for (std::size_t at = 0; at < chars.size(); ++at) breaks[at] = own.blank_before(at);
    std::size_t start = 0;
    while (start < chars.size() && !core::is_cjk(chars[start])) ++start;
    std::size_t end = start;
    while (end < chars.size() && inside_name(chars[end]) && (end == start || !breaks[end])) ++end;
    if (end - start < 2) return std::nullopt;
    // The phrase ends where the text does, at a mark, a blank or a figure.
    if (end < chars.size() && !ends_phrase(chars[end]) && !breaks[end] && core::is_cjk(chars[end])) {
        return std::nullopt;
    }
    // The phrase as written, and past the casting and material it opens
    // with (C15混凝土垫层 names 混凝土垫层 and 垫层 alike).
    std::optional<BillForm> form = read_phrase(chars, start, end, breaks);
    const std::size_t named = past_casting(own, start, end);
    if (named > start && end - named >= 2) {
        // A material's name after another material (钢管 of 衬塑钢管) is part
        // of the material the text names, not a bill of its own; after a way
        // of making it (焊接钢管) it still is the bill.
        const bool past_material = std::any_of(
            material_words().readings().begin(), material_words().readings().end(), [&](const std::u32string& word) {
                for (std::size_t at = start; !word.empty() && at + word.size() <= named; ++at) {
                    if (chars.compare(at, word.size(), word) == 0) return true;
                }
                return false;
            });
        if (std::optional<BillForm> shorter = read_phrase(chars, named, end, breaks);
            shorter && !(past_material && is_material_word(core::from_u32(shorter->name)))) {
            if (!form) {
                shorter->named_as_written = 0;
                return shorter;
            }
            for (const std::size_t bill : shorter->bills) {
                if (std::find(form->bills.begin(), form->bills.end(), bill) == form->bills.end()) {
                    form->bills.push_back(bill);
                }
            }
        }
    }
    return form;
}

double BillForms::printed_share(const BillForm& form, std::size_t bill) const {
    if (form.headings.empty() || bill >= headings_of_bill_.size()) return 0.0;
    const auto& printed = headings_of_bill_[bill];
    const auto count = std::count_if(form.headings.begin(), form.headings.end(),
                                     [&printed](const std::u32string& h) { return printed.count(h) > 0; });
    return static_cast<double>(count) / static_cast<double>(form.headings.size());
}

std::shared_ptr<const BillForms> bill_forms(const std::shared_ptr<const catalogue::NameIndex>& index) {
    if (!index) return nullptr;
    static std::mutex mutex;
    static std::vector<std::pair<std::shared_ptr<const catalogue::NameIndex>, std::shared_ptr<const BillForms>>> built;
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [known, forms] : built) {
        if (known == index) return forms;
    }
    // An index is kept per catalogue file and edition; a few at most.
    if (built.size() >= 8) built.erase(built.begin());
    built.emplace_back(index, std::make_shared<const BillForms>(index));
    return built.back().second;
}

}  // namespace yh::pipeline::detail
