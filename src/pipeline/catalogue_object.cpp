#include "pipeline/catalogue_object.h"

#include <algorithm>
#include <vector>

#include "catalogue/query_conditions.h"
#include "core/text.h"
#include "pipeline/catalogue_names.h"
#include "pipeline/lexicon.h"
#include "pipeline/segmentation.h"
#include "pipeline/span_text.h"
#include "pipeline/title_spellings.h"
#include "pipeline/work_head.h"

namespace yh::pipeline::detail {

using core::Json;

namespace {

// A candidate object read in the span: where it stands and what it is.
struct Reading {
    std::string name;
    std::size_t start;
    std::size_t end;
    bool material;
};

// The bill names the span holds, else the head words of the linked quota
// titles it holds, wherever they stand.
std::vector<Reading> all_catalogue_readings(const SpanText& span, const Json& search_result) {
    std::vector<Reading> readings;
    for (const Json& bill : core::get_list(search_result, "bills")) {
        if (!bill.is_object()) continue;
        if (const auto m = naming_title_mention(span, core::get_text_truthy(bill, "title"))) {
            readings.push_back({m->name, m->start, m->end, is_material_word(m->name)});
        }
    }
    if (!readings.empty()) return readings;
    for (const Json& link : core::get_list(search_result, "links")) {
        if (!link.is_object() || core::get_text_truthy(link, "quota_record_id").empty()) continue;
        for (const std::string& word : quota_head_words(core::get_text_truthy(link, "title"))) {
            const std::u32string name = core::to_u32(word);
            const std::size_t at = span.find(name);
            if (at != SpanText::npos && !span.locative_after(at + name.size())) {
                readings.push_back({word, at, at + name.size(), is_material_word(word)});
            }
        }
    }
    return readings;
}

// The names the span holds before it turns to what the work holds (含,
// 包括 …): a bill named among the parts (管道支架 of 风管…含法兰、支吊架) is
// no head of the work.
std::vector<Reading> catalogue_readings(const SpanText& span, const Json& search_result) {
    const std::size_t parts_at = span.parts_from();
    std::vector<Reading> readings = all_catalogue_readings(span, search_result);
    if (parts_at == SpanText::npos) return readings;
    std::erase_if(readings, [parts_at](const Reading& r) { return r.start >= parts_at; });
    return readings;
}

// The head among the readings: the one ending last, the longest of those;
// material words only when nothing else is read.
const Reading* head_reading(const std::vector<Reading>& readings, std::size_t from) {
    const bool other = std::any_of(readings.begin(), readings.end(),
                                   [from](const Reading& r) { return !r.material && r.start >= from; });
    const Reading* head = nullptr;
    for (const Reading& r : readings) {
        if (r.start < from || (other && r.material)) continue;
        if (!head || r.end > head->end || (r.end == head->end && r.name.size() > head->name.size())) head = &r;
    }
    return head;
}

}  // namespace

std::string catalogue_object(const WorkItem& work_item, const Json& search_result) {
    const std::vector<Reading> readings = catalogue_readings(item_text(work_item)->text, search_result);
    const Reading* head = head_reading(readings, 0);
    return head ? head->name : std::string();
}

namespace {

// Whether any title among the candidates holds a word: the bills', the
// quotas' and the links'.
bool candidates_name(const Json& search_result, std::string_view word) {
    const std::u32string w = core::to_u32(word);
    const auto holds = [&w](std::string_view title) { return compact_text(title).find(w) != std::u32string::npos; };
    for (const char* list : {"bills", "quotas", "links"}) {
        for (const Json& entry : core::get_list(search_result, list)) {
            if (entry.is_object() && holds(core::get_text_truthy(entry, "title"))) return true;
        }
    }
    for (const Json& bill : core::get_list(search_result, "bills")) {
        if (!bill.is_object()) continue;
        for (const std::string& title : core::get_text_list(bill, LINKED_QUOTA_TITLES)) {
            if (holds(title)) return true;
        }
    }
    return false;
}

// Whether a word read as the item's object is only a place (屋面, 墙 of 外墙)
// before a noun that no candidate names (屋面光伏组件安装, 墙面广告牌安装):
// the place then says where unknown work stands, not what the work is, and
// no bill of the place may be offered as if it were that work. The place is
// read where the vocabulary read it, in the text with site words rewritten
// (屋顶 is 屋面).
bool place_before_unknown_noun(const WorkItem& work_item, const Json& search_result, std::string_view word) {
    const std::u32string named = compact_text(word);
    const SpanText placed(catalogue::normalize_trade_description(work_item.source_span));
    const std::size_t at = placed.find(named);
    if (at == SpanText::npos) return false;
    const std::size_t end = placed.place_end(at, at + named.size());
    if (end == SpanText::npos) return false;
    const std::u32string next = placed.next_word(end);
    if (next.empty()) return false;
    const std::string text = core::from_u32(next);
    const auto& places = location_terms();
    if (is_action_term(text) || is_material_word(text) ||
        std::find(places.begin(), places.end(), text) != places.end() || candidates_name(search_result, text)) {
        return false;
    }
    return !head_reading(catalogue_readings(placed, search_result), end);
}

bool writes_earthwork(const SpanText& text) {
    for (const LexiconEntry& entry : action_words().entries()) {
        if ((entry.value == "dig" || entry.value == "fill") && text.holds(SpanText(entry.word).chars())) return true;
    }
    return false;
}

// Whether the item's object is a member the candidates build, not earth: some
// candidate title writes it, and none of those writes earthwork (带形基础,
// 独立基础; not 土方 of 挖沟槽土方, nor 回填方).
bool built_member(const Json& search_result, const WorkItem& work_item) {
    // (The object in the catalogue's words too: 条形基础 is a 带形基础.)
    const std::u32string own = compact_text(work_item.object);
    const std::u32string read = compact_text(read_through_thesaurus(work_item.object, work_item.discipline).text);
    bool named = false;
    for (const Json& bill : core::get_list(search_result, "bills")) {
        if (!bill.is_object()) continue;
        const std::string title = core::get_text_truthy(bill, "title");
        const std::u32string written = compact_text(title);
        if (written.find(own) == std::u32string::npos && written.find(read) == std::u32string::npos) continue;
        if (writes_earthwork(SpanText(title))) return false;
        named = true;
    }
    return named;
}

}  // namespace

bool writes_earthwork(std::string_view text) { return writes_earthwork(SpanText(text)); }

// Whether the item writes earthwork the way a candidate's title writes it:
// a digging or filling verb opening a word of its own that holds one a
// title writes as a word of its own (挖土 and 开挖 hold the 挖 of 挖沟槽土方, 回填 is that of
// 回填方). A verb no candidate names so is no earthwork (填充 of 填充墙 or
// of 填充：岩棉).
bool writes_candidates_earthwork(const SpanText& own, const SpanText& read, const Json& search_result) {
    // (A word that opens with the verb writes it too: 回填土.)
    const auto opens_a_word = [](const SpanText& text, const std::u32string& verb) {
        for (std::size_t at = text.find(verb); at != SpanText::npos; at = text.find(verb, at + 1)) {
            if (text.is_bound(at)) return true;
        }
        return false;
    };
    std::vector<std::u32string> verbs;
    for (const LexiconEntry& entry : action_words().entries()) {
        if (entry.value != "dig" && entry.value != "fill") continue;
        const std::u32string verb = SpanText(entry.word).chars();
        if (opens_a_word(own, verb) || opens_a_word(read, verb)) verbs.push_back(verb);
    }
    if (verbs.empty()) return false;
    for (const Json& bill : core::get_list(search_result, "bills")) {
        if (!bill.is_object()) continue;
        const auto title = span_text(core::get_text_truthy(bill, "title"));
        for (const LexiconEntry& entry : action_words().entries()) {
            if (entry.value != "dig" && entry.value != "fill") continue;
            const std::u32string named = SpanText(entry.word).chars();
            if (!title->holds(named)) continue;
            if (std::any_of(verbs.begin(), verbs.end(), [&named](const std::u32string& verb) {
                    return verb.find(named) != std::u32string::npos;
                })) {
                return true;
            }
        }
    }
    return false;
}

std::string earthwork_host(const WorkItem& work_item, const Json& search_result) {
    const auto reading = item_text(work_item);
    if (!writes_candidates_earthwork(reading->own, reading->text, search_result)) return {};
    WorkItem member = work_item;
    if (member.object.empty()) member.object = catalogue_object(work_item, search_result);
    if (member.object.empty() || !built_member(search_result, member)) return {};
    return member.object;
}

bool object_from_catalogue(const WorkItem& work_item, const Json& search_result, std::string& object) {
    const auto item_reading = item_text(work_item);
    const SpanText& span = item_reading->text;
    std::size_t from = 0;
    std::size_t object_at = SpanText::npos;
    std::size_t object_size = 0;
    // Earth dug or filled at a member (条形基础挖槽, 独基基坑挖土, 承台回填) is
    // earthwork: the member is where it is done, no object of it.
    if (!earthwork_host(work_item, search_result).empty()) {
        object.clear();
        return true;
    }
    // An item written as a bill is printed names its thing by that name:
    // what it goes on to name (C20混凝土垫层 of 安砌侧（平、缘）石，…) are the
    // bill's features.
    if (!work_item.object.empty()) {
        const std::u32string form = compact_text(core::get_text(work_item.semantic_normalization, FORM_NAME));
        if (!form.empty() && form.find(compact_text(work_item.object)) != std::u32string::npos) return false;
    }
    if (!work_item.object.empty()) {
        if (auto head = head_after_host(work_item, search_result)) {
            object = std::move(*head);
            return true;
        }
        if (place_before_unknown_noun(work_item, search_result, work_item.object)) {
            object.clear();
            return true;
        }
        // The vocabulary's object stands unless it is a material word or a
        // part of a longer word of the span (墙 of 女儿墙): such a word is the
        // object only when no head noun follows it.
        const std::u32string word = compact_text(work_item.object);
        const std::size_t at = span.find(word);
        if (at == SpanText::npos) {
            // The thesaurus read the word the object stands in as the
            // catalogue's (墩柱 is a 墩身): the object is that word.
            const SpanText& own = item_reading->own;
            for (std::size_t o = own.find(word); o != SpanText::npos; o = own.find(word, o + 1)) {
                for (const ThesaurusStep& step : item_reading->steps) {
                    if (step.at <= o && o + word.size() <= step.at + step.length) {
                        object = step.value;
                        return true;
                    }
                }
            }
            return false;
        }
        from = at + 1;
        object_at = at;
        object_size = word.size();
        if (!is_material_word(work_item.object) && span.stands_alone(at, at + word.size())) {
            // A word of its own yields only to a bill name that ends after it
            // and does not hold it: the head noun the clause ends on
            // (楼梯不锈钢栏杆扶手 is railing work, 园路花岗岩路牙 kerb work).
            const std::vector<Reading> readings = catalogue_readings(span, search_result);
            const Reading* head = head_reading(readings, at + word.size());
            if (!head || head->material || head->name.find(core::from_u32(word)) != std::string::npos) return false;
            // A name that holds the word and ends as late says the word is
            // part of the head itself (吊顶天棚 is a ceiling, not 天棚抹灰).
            const bool covered = std::any_of(readings.begin(), readings.end(),
                                             [&](const Reading& r) { return r.start <= at && r.end >= head->end; });
            if (covered) return false;
            object = head->name;
            return true;
        }
    }
    const std::vector<Reading> readings = catalogue_readings(span, search_result);
    const Reading* head = head_reading(readings, from);
    // A part of a longer word (门 of 螺纹阀门) yields as well to a name of
    // the catalogue that holds that word, unless a head noun follows it.
    const Reading* holder = nullptr;
    if (object_at != SpanText::npos && !is_material_word(work_item.object)) {
        for (const Reading& r : readings) {
            if (r.material || r.start > object_at || r.end < object_at + object_size ||
                r.end - r.start <= object_size) {
                continue;
            }
            if (!holder || r.end > holder->end || (r.end == holder->end && r.start < holder->start)) holder = &r;
        }
    }
    if (holder && (!head || head->end <= holder->end)) {
        object = holder->name;
        return true;
    }
    if (!head || head->material) return false;
    if (!work_item.object.empty() && head->end <= from) return false;
    if (work_item.object.empty() && place_before_unknown_noun(work_item, search_result, head->name)) return false;
    object = head->name;
    return true;
}

}  // namespace yh::pipeline::detail
