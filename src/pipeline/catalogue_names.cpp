#include "pipeline/catalogue_names.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "catalogue/query_conditions.h"
#include "catalogue/segmenter.h"
#include "core/number_format.h"
#include "core/regex.h"
#include "core/text.h"
#include "pipeline/kept_per_index.h"
#include "pipeline/linked_quota_pairs.h"
#include "pipeline/quota_title_runs.h"
#include "pipeline/segmentation.h"
#include "pipeline/site_parts.h"
#include "pipeline/span_text.h"
#include "pipeline/trade_vocabulary.h"
#include "pipeline/work_head.h"

namespace yh::pipeline::detail {

using core::Json;
using core::Regex;

namespace {

// Whether a whole spelling of the title writes the character.
bool writes_character(const Names& names, char32_t c) {
    return std::any_of(names.whole.begin(), names.whole.end(),
                       [c](const std::u32string& spelling) { return spelling.find(c) != std::u32string::npos; });
}

// Where the text's first CJK character stands.
std::size_t first_cjk(const SpanText& text) {
    const std::u32string& chars = text.chars();
    std::size_t at = 0;
    while (at < chars.size() && !core::is_cjk(chars[at])) ++at;
    return at;
}

// A name that stands as words of its own in the text, and is not followed by
// a locative (what stands before 内 or 里 is where the work is done), nor
// written among what the work holds (the 管道支架 of "排水管 含管道支架").
std::optional<TitleMention> mention_in(const SpanText& text, const Names& names) {
    const std::size_t parts_at = text.parts_from();
    for (const auto& name : names.names) {
        for (std::size_t at = text.find(name); at < parts_at; at = text.find(name, at + 1)) {
            // A whole name the text opens with stands though the dictionary
            // runs its end into the next word (景墙 of 景/墙砖/砌).
            const bool opens = at == first_cjk(text) && names.whole.count(name) > 0 && name.size() >= 2;
            if (!(text.stands_alone(at, at + name.size()) || (opens && text.is_bound(at))) ||
                text.locative_after(at + name.size())) {
                continue;
            }
            // A head noun right after the name makes another thing of it,
            // unless the title writes that head itself (雨篷 of 雨篷板 for
            // 雨篷、悬挑板、阳台板).
            if (text.head_noun_at(at + name.size()) && !writes_character(names, text.chars()[at + name.size()])) {
                continue;
            }
            TitleMention mention;
            mention.name = core::from_u32(name);
            mention.start = at;
            mention.end = at + name.size();
            mention.whole = names.whole.count(name) > 0;
            return mention;
        }
    }
    return std::nullopt;
}

// A mention that names the work: the whole title, or a part of it that is no
// material word (水泥砂浆 of "喷射混凝土、水泥砂浆" names what a work is made
// of).
std::optional<TitleMention> naming_mention(const SpanText& text, std::string_view title) {
    auto mention = mention_in(text, *names_of(title));
    if (mention && !mention->whole && is_material_word(mention->name)) return std::nullopt;
    return mention;
}

// Whether a mention in the item's own words survives what the thesaurus
// read there: one inside a word the thesaurus reads as another (钢管 of
// 衬塑钢管, which is a 钢塑复合管) is none; one that holds such a word and
// goes on beyond it (演示低压线管) stands.
bool own_mention_stands(const ItemText& item, const TitleMention& mention) {
    for (const ThesaurusStep& step : item.steps) {
        const std::size_t end = step.at + step.length;
        if (mention.end <= step.at || mention.start >= end) continue;
        const bool covers = mention.start <= step.at && mention.end >= end;
        if (!covers || mention.end - mention.start == step.length) return false;
    }
    return true;
}

// The mention of a name in an item's own words, else through the thesaurus.
std::optional<TitleMention> mention_of(const ItemText& item, const Names& names) {
    if (auto mention = mention_in(item.own, names); mention && own_mention_stands(item, *mention)) return mention;
    return mention_in(item.text, names);
}

std::optional<TitleMention> naming_mention_of(const ItemText& item, std::string_view title) {
    if (auto mention = naming_mention(item.own, title); mention && own_mention_stands(item, *mention)) {
        return mention;
    }
    return naming_mention(item.text, title);
}

bool cjk(char32_t c) { return core::is_cjk(c); }

// The part of a compact title by which it differs from a look-alike, grown
// to a word of two characters when it is one character of a longer word
// ("屋" of "屋面卷材防水" against "墙面卷材防水" is the word 屋面).
std::u32string distinguishing_word(const std::u32string& title, std::size_t from, std::size_t to) {
    // The word begins after any mark or figure ("…5孔|防溅型" against "…5孔").
    while (from < to && !cjk(title[from])) ++from;
    std::size_t end = from;
    while (end < to && cjk(title[end])) ++end;
    if (end == from) return {};
    if (end - from == 1) {
        if (end < title.size() && cjk(title[end])) return title.substr(from, 2);
        if (from > 0 && cjk(title[from - 1])) return title.substr(from - 1, 2);
    }
    return title.substr(from, end - from);
}

constexpr std::size_t MAX_DISTINGUISHING = 4;

// For two compact titles, the word each holds where the other differs, when
// they are look-alikes; empty words otherwise. A title that only adds a word
// to the other (矩形柱 / 预制矩形柱) has the empty word.
std::pair<std::u32string, std::u32string> contrast_words(const std::u32string& a, const std::u32string& b) {
    std::size_t prefix = 0;
    const std::size_t shorter = std::min(a.size(), b.size());
    while (prefix < shorter && a[prefix] == b[prefix]) ++prefix;
    std::size_t suffix = 0;
    while (suffix < shorter - prefix && a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) ++suffix;
    if (prefix + suffix < 2) return {};
    std::u32string wa = distinguishing_word(a, prefix, a.size() - suffix);
    std::u32string wb = distinguishing_word(b, prefix, b.size() - suffix);
    // Runs that go on into a shared tail ("人工挖沟槽" / "挖掘机挖沟槽")
    // differ only by their heads; a head of one character says nothing
    // without its tail (管 of 管桩 against 方桩 is no pipe).
    std::size_t tail = 0;
    while (tail < std::min(wa.size(), wb.size()) && wa[wa.size() - 1 - tail] == wb[wb.size() - 1 - tail]) ++tail;
    if (tail > 0 && tail + 2 <= wa.size() && tail + 2 <= wb.size()) {
        wa.resize(wa.size() - tail);
        wb.resize(wb.size() - tail);
    }
    if (wa.size() > MAX_DISTINGUISHING || wb.size() > MAX_DISTINGUISHING) return {};
    return {wa, wb};
}

}  // namespace

std::shared_ptr<const ItemText> item_text(const WorkItem& work_item) {
    static std::shared_mutex mutex;
    static std::unordered_map<std::string, std::shared_ptr<const ItemText>> memo;
    const std::string key = work_item.discipline.value_or("") + '\x1f' + work_item.source_span;
    {
        std::shared_lock<std::shared_mutex> lock(mutex);
        if (const auto it = memo.find(key); it != memo.end()) return it->second;
    }
    // The standard's bracketed alternatives are read out as a title's are
    // ("楼（地）面砂浆防水" is 楼地面砂浆防水).
    // (Ideographs by their block: 、 counts as Han script for PCRE.)
    static const core::Regex ALTERNATIVE(R"([（(]([\x{4E00}-\x{9FFF}]{1,4})[）)])");
    const std::string unwrapped = ALTERNATIVE.sub(work_item.source_span, "\\1");
    ThesaurusReading reading = read_through_thesaurus(unwrapped, work_item.discipline);
    auto text = std::make_shared<const ItemText>(
        ItemText{SpanText(unwrapped), SpanText(reading.text), std::move(reading.steps)});
    std::unique_lock<std::shared_mutex> lock(mutex);
    if (memo.size() >= 20000) memo.clear();
    memo.emplace(key, text);
    return text;
}

std::optional<TitleMention> naming_title_mention(const SpanText& text, std::string_view title) {
    return naming_mention(text, title);
}

std::optional<TitleMention> title_mention(std::string_view text, std::string_view title) {
    return mention_in(*span_text(text), *names_of(title));
}

std::optional<TitleMention> item_title_mention(const WorkItem& work_item, std::string_view title) {
    return mention_of(*item_text(work_item), *names_of(title));
}

bool bill_stated(const WorkItem& work_item, std::string_view title) {
    const auto reading = item_text(work_item);
    const auto names = names_of(title);
    for (const auto& spelling : names->whole) {
        if (reading->text.contains(std::u32string_view(U"按" + spelling + U"计列"))) return true;
    }
    return false;
}

bool mention_is_everything(std::string_view text, const TitleMention& mention) {
    return mention.end - mention.start == span_text(text)->cjk_count();
}

std::vector<std::string> quota_head_words(std::string_view title) {
    // The head word is the title's first run of CJK characters: what the
    // quota is ("人工挖沟槽 普通土 槽深≤2m" is 人工挖沟槽); the later runs
    // are its conditions and counts (普通土, 两遍).
    std::u32string head;
    for (char32_t c : core::to_u32(normalized_trade_text(title))) {
        if (cjk(c)) {
            head.push_back(c);
        } else if (!head.empty()) {
            break;
        }
    }
    if (head.size() < 2) return {};
    std::vector<std::string> words = {core::from_u32(head)};
    // A head word that ends in its action also stands without it
    // ("紧定式钢导管敷设": 紧定式钢导管).
    for (std::size_t cut = 2; cut <= 3 && cut + 2 <= head.size(); ++cut) {
        if (is_action_term(core::from_u32(head.substr(head.size() - cut)))) {
            words.push_back(core::from_u32(head.substr(0, head.size() - cut)));
            break;
        }
    }
    return words;
}

bool is_material_word(std::string_view word) { return is_material_term(word); }

std::vector<std::string> shared_title_words(const WorkItem& work_item, std::string_view title) {
    // Words of any work (制作, 安装 ...) and of any title (工程, 项目) tell
    // nothing of which work it is: the lexicon's plain words.
    if (!catalogue::segmenter_available()) return {};
    const auto item_reading = item_text(work_item);
    const SpanText& span = item_reading->text;
    std::vector<std::string> shared;
    for (const std::u32string& w : span_text(title)->words()) {
        if (w.size() < 2 || !std::all_of(w.begin(), w.end(), cjk)) continue;
        const std::string word = core::from_u32(w);
        if (plain_words().holds(word) || is_action_term(word) || is_material_word(word)) continue;
        if (span.holds(std::u32string_view(w))) shared.push_back(word);
    }
    return core::dedupe(shared);
}

bool names_a_bill(const WorkItem& work_item, const Json& search_result) {
    const auto item_reading = item_text(work_item);
    const Json& bills = core::get_list(search_result, "bills");
    return std::any_of(bills.begin(), bills.end(), [&item_reading](const Json& bill) {
        if (core::truthy_at(bill, NAMED_BY_LINKED_QUOTA)) return true;
        const auto mention = mention_of(*item_reading, *names_of(core::get_text_truthy(bill, "title")));
        return mention && mention->whole;
    });
}

namespace {

// Codes ranked by the length of what names them, longest first, each once.
std::vector<std::string> ranked_codes(std::vector<std::pair<std::size_t, std::string>> named, std::size_t limit) {
    std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> codes;
    for (auto& entry : named) {
        if (codes.size() >= limit) break;
        if (std::find(codes.begin(), codes.end(), entry.second) == codes.end())
            codes.push_back(std::move(entry.second));
    }
    return codes;
}

}  // namespace

std::vector<std::string> named_bill_codes(const WorkItem& work_item, const catalogue::NameIndex& index,
                                          std::size_t limit) {
    const auto item_reading = item_text(work_item);
    const std::string discipline = work_item.discipline.value_or("");
    std::vector<std::pair<std::size_t, std::string>> named;
    for (const catalogue::BillName& bill : index.bills) {
        if (!discipline.empty() && bill.discipline != discipline) continue;
        const auto mention = naming_mention_of(*item_reading, bill.title);
        if (!mention) continue;
        const std::size_t length = mention->end - mention->start;
        if (!mention->whole && length < 3) continue;
        named.emplace_back(length, bill.code);
    }
    return ranked_codes(std::move(named), limit);
}

std::optional<std::string> whole_named_discipline(const WorkItem& work_item, const catalogue::NameIndex& index) {
    const auto item_reading = item_text(work_item);
    // A name the item writes in its own words outweighs one only a thesaurus
    // step gives ("C30混凝土承台" writes municipal's 混凝土承台; building's
    // 桩承台基础 only through 承台): the thesaurus is asked when its own
    // words write no whole name.
    for (const bool own_words : {true, false}) {
        std::size_t longest = 0;
        std::set<std::string> named;
        std::set<std::string> any_named;
        for (const catalogue::BillName& bill : index.bills) {
            const auto names = names_of(bill.title);
            const auto mention = own_words ? mention_in(item_reading->own, *names) : mention_of(*item_reading, *names);
            if (!mention || !mention->whole || bill.discipline.empty()) continue;
            any_named.insert(bill.discipline);
            const std::size_t length = mention->end - mention->start;
            if (length < 3) continue;
            if (length > longest) {
                longest = length;
                named.clear();
            }
            if (length == longest) named.insert(bill.discipline);
        }
        if (named.empty()) continue;
        if (named.size() != 1) return std::nullopt;
        // The item's own discipline stands while the span names a bill of it
        // too ("C15素混凝土垫层" writes building's 垫层 beside municipal's
        // 混凝土垫层).
        if (work_item.discipline && any_named.count(*work_item.discipline)) return work_item.discipline;
        return *named.begin();
    }
    return std::nullopt;
}

bool opens_with_whole_name(const WorkItem& work_item, std::string_view title) {
    const auto own_reading = item_text(work_item);
    const SpanText& own = own_reading->own;
    const std::u32string& chars = own.chars();
    std::size_t at = 0;
    while (at < chars.size() && !cjk(chars[at])) ++at;
    const auto names = names_of(title);
    // The name is the whole first phrase: a blank, a figure or a mark ends
    // it ("块料楼地面 1.…", "矩形柱C30"); a word after it makes it a modifier
    // of another thing (基础回填, 园路路牙).
    const auto opens_at = [&](std::size_t from, bool past_casting) {
        return std::any_of(names->whole.begin(), names->whole.end(), [&](const std::u32string& name) {
            const std::size_t end = from + name.size();
            if (chars.compare(from, name.size(), name) != 0 || !own.is_bound(end)) return false;
            // A material's name (钢管) opens the work only where nothing but
            // figures follows it: "钢管 室内给水管" is a supply pipe of steel.
            if (is_material_word(core::from_u32(name)) &&
                (past_casting || std::any_of(chars.begin() + static_cast<long>(end), chars.end(), cjk))) {
                return false;
            }
            return end == chars.size() || !cjk(chars[end]) || own.blank_before(end);
        });
    };
    if (at >= chars.size()) return false;
    if (opens_at(at, false)) return true;
    // Past the casting and the materials written first (现浇, 混凝土).
    for (bool moved = true; moved && at < chars.size();) {
        moved = false;
        for (const WordList* list : {&method_words(), &material_words()}) {
            for (const std::u32string& word : list->readings()) {
                if (chars.compare(at, word.size(), word) == 0 && own.is_bound(at + word.size())) {
                    at += word.size();
                    while (at < chars.size() && !cjk(chars[at])) ++at;
                    moved = true;
                    break;
                }
            }
            if (moved) break;
        }
        if (moved && at < chars.size() && opens_at(at, true)) return true;
    }
    return false;
}

std::vector<const catalogue::BillName*> whole_named_bills(const WorkItem& work_item, const catalogue::NameIndex& index,
                                                          bool read_through) {
    const auto item_reading = item_text(work_item);
    const SpanText& text = read_through ? item_reading->text : item_reading->own;
    struct Named {
        std::size_t start;
        std::size_t end;
        const catalogue::BillName* bill;
    };
    std::vector<Named> mentions;
    for (const catalogue::BillName& bill : index.bills) {
        if (bill.discipline.empty()) continue;
        // Whole and as words of its own.
        const auto mention = mention_in(text, *names_of(bill.title));
        if (mention && mention->whole && mention->end - mention->start >= 2 &&
            text.stands_alone(mention->start, mention->end)) {
            mentions.push_back({mention->start, mention->end, &bill});
        }
    }
    // A name inside a longer one that ends elsewhere only qualifies its
    // thing (混凝土管 of 预制钢筋混凝土管桩); one that ends it is that thing's
    // head (垫层 of 混凝土垫层).
    std::vector<const catalogue::BillName*> out;
    for (const Named& m : mentions) {
        const bool inside = std::any_of(mentions.begin(), mentions.end(), [&m](const Named& other) {
            return other.start <= m.start && m.end < other.end;
        });
        if (!inside) out.push_back(m.bill);
    }
    return out;
}

std::string qualifier_the_heading_gives(const WorkItem& work_item, std::string_view heading,
                                        const catalogue::NameIndex& index) {
    const std::vector<const catalogue::BillName*> named = whole_named_bills(work_item, index, true);
    std::set<std::string> qualifiers;
    for (const catalogue::BillName* thing : named) {
        // The heading in the words of the thing's discipline (喷淋 is the
        // services' 水喷淋).
        const auto heading_reading = span_text(read_through_thesaurus(heading, thing->discipline).text);
        const SpanText& heading_text = *heading_reading;
        const std::u32string thing_title = SpanText(thing->title).chars();
        for (const catalogue::BillName& bill : index.bills) {
            if (bill.discipline != thing->discipline || bill.code == thing->code) continue;
            const std::u32string title = SpanText(bill.title).chars();
            // The bill's name is a qualifier of two characters or more
            // before the end of the thing's name, two characters or more.
            for (std::size_t cut = 2; cut + 2 <= title.size(); ++cut) {
                const std::u32string_view end = std::u32string_view(title).substr(cut);
                if (thing_title.size() < end.size() ||
                    thing_title.compare(thing_title.size() - end.size(), end.size(), end) != 0) {
                    continue;
                }
                const std::u32string qualifier = title.substr(0, cut);
                if (heading_text.holds_as_word(core::from_u32(qualifier))) qualifiers.insert(core::from_u32(qualifier));
                break;
            }
        }
    }
    return qualifiers.size() == 1 ? *qualifiers.begin() : std::string();
}

std::vector<std::string> whole_named_disciplines(const WorkItem& work_item, const catalogue::NameIndex& index) {
    std::set<std::string> named;
    for (const catalogue::BillName* bill : whole_named_bills(work_item, index)) named.insert(bill->discipline);
    std::vector<std::string> out;
    for (const auto& [code, label] : DISCIPLINE_LABELS) {
        if (named.count(std::string(code))) out.emplace_back(code);
    }
    return out;
}

std::vector<QuotaNamedBill> quota_named_bill_codes(const WorkItem& work_item, const catalogue::NameIndex& index,
                                                   std::size_t limit) {
    const auto item_reading = item_text(work_item);
    const SpanText& span = item_reading->text;
    const std::string discipline = work_item.discipline.value_or("");
    // Only the quotas the span names most fully speak: "镀锌钢管 螺纹连接"
    // is also written in "水喷淋镀锌钢管 螺纹连接", which names more.
    std::vector<std::pair<std::size_t, std::string>> named;
    std::size_t most = 0;
    const auto titles = marked_quota_titles(index);
    MarkedQuotaTitles::Scratch scratch;
    for (std::size_t at = 0; at < index.linked_quotas.size(); ++at) {
        const catalogue::LinkedQuotaName& link = index.linked_quotas[at];
        if (!discipline.empty() && link.bill_discipline != discipline) continue;
        const MarkedTitle title = titles->of(at, link.quota_title, scratch);
        if (const std::size_t length = std::max(named_quota_length(item_reading->own, title.chars, title.runs),
                                                named_quota_length(span, title.chars, title.runs))) {
            named.emplace_back(length, link.bill_code);
            most = std::max(most, length);
        }
    }
    std::erase_if(named, [most](const auto& entry) { return entry.first < most; });
    const auto span_cjk = static_cast<double>(span.cjk_count());
    std::vector<QuotaNamedBill> bills;
    for (std::string& code : ranked_codes(std::move(named), limit)) {
        bills.push_back({std::move(code), span_cjk > 0 ? std::min(1.0, static_cast<double>(most) / span_cjk) : 0.0});
    }
    return bills;
}

namespace {

// The span's pairs of neighbouring CJK characters; when an index is given,
// only those the catalogue writes somewhere (the 卫生间 of a room, the 面瓷
// across two words no title shares).
std::set<std::u32string> word_pairs(const WorkItem& work_item, const catalogue::NameIndex* index) {
    std::set<std::u32string> pairs = cjk_pairs(item_text(work_item)->text.chars());
    if (index && !index->written_pairs.empty()) {
        std::erase_if(pairs, [index](const std::u32string& p) { return index->written_pairs.count(p) == 0; });
    }
    return pairs;
}

constexpr double MIN_PAIR_SHARE = 0.5;
constexpr std::size_t MIN_SHARED_PAIRS = 3;

}  // namespace

SimilarQuotaBills similar_quota_bill_codes(const WorkItem& work_item, const catalogue::NameIndex& index,
                                           std::size_t limit) {
    const auto item_reading = item_text(work_item);
    const SpanText& span = item_reading->text;
    const std::set<std::u32string> span_pairs = word_pairs(work_item, &index);
    if (span_pairs.size() < MIN_SHARED_PAIRS) return {};
    const std::string discipline = work_item.discipline.value_or("");
    std::vector<CharPair> span_numbers;
    span_numbers.reserve(span_pairs.size());
    for (const std::u32string& p : span_pairs) span_numbers.push_back(char_pair(p[0], p[1]));
    // The links' pairs are made once per index, not once per item.
    const auto kept = linked_quota_pairs(index);
    LinkPairs scratch;
    std::vector<std::pair<std::size_t, std::string>> similar;
    std::size_t best = 0;
    for (std::size_t at = 0; at < index.linked_quotas.size(); ++at) {
        const catalogue::LinkedQuotaName& link = index.linked_quotas[at];
        if (!discipline.empty() && link.bill_discipline != discipline) continue;
        const LinkPairs& pairs = kept->of(at, link, scratch);
        // The link's condition speaks for it too where the span writes it
        // whole (瓷砖胶 of a tile quota).
        const bool with_condition = !pairs.condition_pairs.empty() && span.contains(pairs.condition);
        const auto shared = static_cast<std::size_t>(
            std::count_if(span_numbers.begin(), span_numbers.end(), [&pairs, with_condition](CharPair p) {
                return holds_pair(pairs.title, p) || (with_condition && holds_pair(pairs.condition_pairs, p));
            }));
        if (shared < MIN_SHARED_PAIRS ||
            static_cast<double>(shared) < MIN_PAIR_SHARE * static_cast<double>(span_pairs.size())) {
            continue;
        }
        // A quota for another part of the building (立面… for floor work)
        // speaks for no bill, however many words it shares.
        if (names_other_surface(work_item, link.quota_title)) continue;
        similar.emplace_back(shared, link.bill_code);
        best = std::max(best, shared);
    }
    std::erase_if(similar, [best](const auto& entry) { return entry.first < best; });
    return {ranked_codes(std::move(similar), limit), best,
            static_cast<double>(best) / static_cast<double>(span_pairs.size())};
}

std::size_t shared_pairs(const WorkItem& work_item, std::string_view title) {
    const std::set<std::u32string> span_pairs = word_pairs(work_item, nullptr);
    const std::set<std::u32string> pairs = cjk_pairs(compact_text(title));
    return static_cast<std::size_t>(std::count_if(span_pairs.begin(), span_pairs.end(),
                                                  [&pairs](const std::u32string& p) { return pairs.count(p) > 0; }));
}

std::vector<std::string> bills_linked_to_quota(const catalogue::NameIndex& index, const Json& quota,
                                               const std::optional<std::string>& discipline) {
    const std::string record_id = core::get_text_truthy(quota, "record_id");
    const std::vector<std::string> parts = core::split(record_id, ":");
    if (parts.size() != 3 || parts[0] != "quota") return {};
    const std::optional<long long> kind = core::parse_int(parts[1]);
    const std::string code = core::get_text_truthy(quota, "code");
    if (!kind || code.empty()) return {};
    std::vector<std::string> codes;
    for (const catalogue::LinkedQuotaName& link : index.linked_quotas) {
        if (link.quota_kind_id != *kind || link.quota_code != code) continue;
        if (discipline && !discipline->empty() && link.bill_discipline != *discipline) continue;
        if (std::find(codes.begin(), codes.end(), link.bill_code) == codes.end()) codes.push_back(link.bill_code);
    }
    return codes;
}

std::vector<std::string> named_bill_disciplines(const WorkItem& work_item, const Json& bills) {
    const auto item_reading = item_text(work_item);
    // The disciplines of the longest name the span writes: several where
    // bills of several disciplines share it (挖沟槽土方 is building and
    // municipal work).
    std::size_t longest = 0;
    std::set<std::string> named;
    for (const Json& bill : bills.is_array() ? bills : Json::array()) {
        if (!bill.is_object()) continue;
        const auto mention = naming_mention_of(*item_reading, core::get_text_truthy(bill, "title"));
        const std::string discipline = core::get_text_truthy(bill, "discipline");
        if (!mention || discipline.empty()) continue;
        const std::size_t length = mention->end - mention->start;
        if (length > longest) {
            longest = length;
            named.clear();
        }
        if (length == longest) named.insert(discipline);
    }
    std::vector<std::string> ordered;
    for (const auto& [code, label] : DISCIPLINE_LABELS) {
        if (named.erase(std::string(code))) ordered.emplace_back(code);
    }
    ordered.insert(ordered.end(), named.begin(), named.end());
    return ordered;
}

std::optional<std::string> preferred_discipline(const std::vector<std::string>& named,
                                                const std::optional<std::string>& preferred) {
    if (named.empty()) return std::nullopt;
    if (preferred && std::find(named.begin(), named.end(), *preferred) != named.end()) return preferred;
    return named.front();
}

std::optional<std::string> named_bill_discipline(const WorkItem& work_item, const Json& bills,
                                                 const std::optional<std::string>& preferred) {
    return preferred_discipline(named_bill_disciplines(work_item, bills), preferred);
}

namespace {

// Where the characters of `word` stand in `text` in order, from its first to
// its last, within a window of the word's length plus `slack`: the window's
// bounds, or none.
std::optional<std::pair<std::size_t, std::size_t>> spread_occurrence(const std::u32string& text,
                                                                     const std::u32string& word, std::size_t slack) {
    for (std::size_t start = text.find(word.front()); start != std::u32string::npos;
         start = text.find(word.front(), start + 1)) {
        std::size_t at = start;
        std::size_t k = 1;
        const std::size_t limit = std::min(text.size(), start + word.size() + slack);
        for (std::size_t i = start + 1; i < limit && k < word.size(); ++i) {
            if (text[i] == word[k]) {
                at = i;
                ++k;
            }
        }
        if (k == word.size()) return std::make_pair(start, at + 1);
    }
    return std::nullopt;
}

}  // namespace

namespace {

// Whether a text writes an alias of the group `label` of the table in full or
// as the trade abbreviates it; with `alone`, only where the characters between
// name no other group of the table.
bool writes_group(std::string_view text, const FamilyTable& table, std::string_view label, bool alone) {
    const FamilyGroup* row = nullptr;
    for (const auto& candidate : table) {
        if (candidate.label == label) row = &candidate;
    }
    if (!row) return false;
    const std::u32string hay = compact_text(text);
    constexpr std::size_t SLACK = 3;
    for (const auto& alias : row->aliases) {
        const std::u32string word = compact_text(alias);
        if (word.size() < 3) continue;
        const auto window = spread_occurrence(hay, word, SLACK);
        if (!window) continue;
        if (!alone) return true;
        const std::string inside = core::from_u32(hay.substr(window->first, window->second - window->first));
        const std::set<std::string> others = family_hits(inside, table);
        if (std::all_of(others.begin(), others.end(), [&](const std::string& g) { return g == row->label; })) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool writes_material_group(std::string_view text, std::string_view group) {
    return writes_group(text, MATERIAL_GROUPS, group, true);
}

bool writes_object_family(std::string_view text, std::string_view family) {
    return writes_group(text, OBJECT_FAMILIES, family, false);
}

std::optional<std::string> head_after_object(const WorkItem& work_item, std::string_view title) {
    if (work_item.object.empty()) return std::nullopt;
    const std::u32string span = item_text(work_item)->text.chars();
    const std::u32string object = compact_text(work_item.object);
    // A quota title names its work in its first token ("现浇构件钢筋 HPB300
    // 直径≤10mm"); the rest are its sizes.
    const std::vector<std::string> tokens = core::split_whitespace(title);
    if (tokens.empty()) return std::nullopt;
    const std::u32string name = compact_text(tokens.front());
    // The title's words, less a work that ends it (插座安装 names 插座); its
    // last two characters stand for its last word without a segmenter.
    std::size_t end = name.size();
    while (end > 0 && !cjk(name[end - 1])) --end;
    const auto last_word_start = [&name](std::size_t to) -> std::size_t {
        if (to < 2) return to;
        if (!catalogue::segmenter_available()) return to - 2;
        const SpanText part(core::from_u32(name.substr(0, to)));
        std::size_t from = std::min(to, part.size()) - 1;
        while (from > 0 && !part.is_bound(from)) --from;
        return from;
    };
    std::size_t start = last_word_start(end);
    if (start < end && is_action_term(core::from_u32(name.substr(start, end - start)))) {
        end = start;
        start = last_word_start(end);
    }
    const std::u32string head = name.substr(start, end - start);
    if (head.size() < 2 || !std::all_of(head.begin(), head.end(), cjk) || head.find(object) != head.npos ||
        is_action_term(core::from_u32(head))) {
        return std::nullopt;
    }
    for (std::size_t at = span.find(head); at != std::u32string::npos; at = span.find(head, at + 1)) {
        // The run of the span ends there (or goes on only with its work),
        // and the object word stands in it before the head.
        std::size_t after = at + head.size();
        std::size_t run_end = after;
        while (run_end < span.size() && cjk(span[run_end])) ++run_end;
        static const Regex WORK_TAIL(R"(^(?:制作|安装|绑扎|铺设|敷设|及|与|和)+$)");
        const std::string tail = core::from_u32(span.substr(after, run_end - after));
        if (!tail.empty() && !is_action_term(tail) && !WORK_TAIL.test(tail)) continue;
        std::size_t run = at;
        while (run > 0 && cjk(span[run - 1])) --run;
        if (span.substr(run, at - run).find(object) != std::u32string::npos) return core::from_u32(head);
    }
    return std::nullopt;
}

bool ends_on_head_after_object(const WorkItem& work_item, std::string_view title) {
    return head_after_object(work_item, title).has_value();
}

std::string default_way_between(std::u32string_view own, std::u32string_view other, const SpanText& item) {
    const auto ways_of = [](std::u32string_view text, const std::string& dimension) {
        std::vector<std::u32string> ways;
        for (const std::u32string& word : method_words().readings()) {
            if (text.find(word) == std::u32string_view::npos) continue;
            for (const LexiconEntry* entry : method_words().entries_of(word)) {
                if (entry->value == dimension) {
                    ways.push_back(word);
                    break;
                }
            }
        }
        return ways;
    };
    for (const LexiconEntry& entry : default_words().entries()) {
        const std::u32string way = SpanText(entry.word).chars();
        if (own.find(way) == std::u32string_view::npos || other.find(way) != std::u32string_view::npos) continue;
        if (!ways_of(item.chars(), entry.value).empty()) continue;
        const std::vector<std::u32string> others = ways_of(other, entry.value);
        if (others.empty()) continue;
        // (A text that writes the other way too is no default of its own.)
        const bool own_too = std::any_of(others.begin(), others.end(), [&own](const std::u32string& w) {
            return own.find(w) != std::u32string_view::npos;
        });
        if (!own_too) return entry.word;
    }
    return {};
}

std::vector<double> lookalike_contrast(const WorkItem& work_item, const std::vector<std::string>& titles, double weight,
                                       const std::vector<std::vector<std::string>>* linked,
                                       std::vector<std::vector<std::size_t>>* undecided,
                                       std::vector<std::string>* by_default) {
    if (undecided) undecided->assign(titles.size(), {});
    if (by_default) by_default->assign(titles.size(), {});
    const std::u32string span = item_text(work_item)->text.chars();
    std::vector<std::vector<std::u32string>> spellings;
    spellings.reserve(titles.size());
    for (const std::string& title : titles) spellings.push_back(bracket_spellings(marked_title(title)));
    std::vector<std::vector<std::u32string>> quotas(titles.size());
    if (linked) {
        for (std::size_t i = 0; i < titles.size() && i < linked->size(); ++i) {
            for (const std::string& title : (*linked)[i]) quotas[i].push_back(compact_text(title));
        }
    }
    const auto written_by = [&quotas](std::size_t which, const std::u32string& word) {
        return std::any_of(quotas[which].begin(), quotas[which].end(),
                           [&word](const std::u32string& title) { return title.find(word) != title.npos; });
    };

    // The distinguishing words of every look-alike pair, both ways.
    struct Contrast {
        std::size_t other;
        std::vector<std::u32string> own;  // this title's words against `other`
        bool named = false;               // it has a word of its own there
    };
    std::vector<std::vector<Contrast>> contrasts(titles.size());
    for (std::size_t i = 0; i < titles.size(); ++i) {
        for (std::size_t j = i + 1; j < titles.size(); ++j) {
            Contrast of_i{j, {}, false};
            Contrast of_j{i, {}, false};
            bool lookalike = false;
            for (const auto& a : spellings[i]) {
                for (const auto& b : spellings[j]) {
                    if (a == b) continue;
                    auto [wa, wb] = contrast_words(a, b);
                    if (wa.empty() && wb.empty()) continue;
                    lookalike = true;
                    of_i.named = of_i.named || !wa.empty();
                    of_j.named = of_j.named || !wb.empty();
                    if (!wa.empty()) of_i.own.push_back(std::move(wa));
                    if (!wb.empty()) of_j.own.push_back(std::move(wb));
                }
            }
            if (!lookalike) continue;
            contrasts[i].push_back(std::move(of_i));
            contrasts[j].push_back(std::move(of_j));
        }
    }
    const auto held = [&span](const std::u32string& word) { return !word.empty() && span.find(word) != span.npos; };
    const auto writes_some = [&](const std::u32string& word) {
        if (held(word)) return true;
        if (!catalogue::segmenter_available()) return false;
        const std::vector<std::u32string> words = SpanText(core::from_u32(word)).words();
        return words.size() > 1 && std::any_of(words.begin(), words.end(),
                                               [&](const std::u32string& w) { return w.size() >= 2 && held(w); });
    };
    // A title's held word sets it apart only when the quotas of none of its
    // look-alikes write that word too.
    const auto sets_apart = [&](std::size_t which, const std::u32string& word) {
        if (!held(word)) return false;
        return std::none_of(contrasts[which].begin(), contrasts[which].end(),
                            [&](const Contrast& c) { return written_by(c.other, word); });
    };
    const auto holds_own = [&](std::size_t which, const Contrast& c) {
        return std::any_of(c.own.begin(), c.own.end(),
                           [&](const std::u32string& word) { return sets_apart(which, word); });
    };

    std::vector<double> gains(titles.size(), 0.0);
    std::vector<double> losses(titles.size(), 0.0);
    for (std::size_t i = 0; i < titles.size(); ++i) {
        for (const Contrast& of_i : contrasts[i]) {
            const std::size_t j = of_i.other;
            if (j < i) continue;
            const auto of_j =
                std::find_if(contrasts[j].begin(), contrasts[j].end(), [i](const Contrast& c) { return c.other == i; });
            const bool held_i = holds_own(i, of_i);
            const bool held_j = holds_own(j, *of_j);
            if (held_i == held_j) {
                // Neither word sets its title apart: a title that adds a word
                // the span does not write at all (not even a word of it: the
                // 喷淋 of 水喷淋) loses to the one that does without it.
                if (!held_i && of_i.named && of_j->named) {
                    // Told apart by a way of working the span need not
                    // write (现浇 against 预制): the default wins, to be
                    // checked; otherwise neither is the item's more.
                    const auto joined = [](const std::vector<std::u32string>& words) {
                        std::u32string out;
                        for (const std::u32string& w : words) out += w + U'|';
                        return out;
                    };
                    const auto item_reading = item_text(work_item);
                    const SpanText& item = item_reading->text;
                    const std::string for_i = default_way_between(joined(of_i.own), joined(of_j->own), item);
                    const std::string for_j = default_way_between(joined(of_j->own), joined(of_i.own), item);
                    if (by_default && (!for_i.empty() || !for_j.empty())) {
                        const std::size_t winner = for_i.empty() ? j : i;
                        gains[winner] = weight;
                        losses[winner == i ? j : i] = weight;
                        (*by_default)[winner] = for_i.empty() ? for_j : for_i;
                        continue;
                    }
                    if (undecided) {
                        (*undecided)[i].push_back(j);
                        (*undecided)[j].push_back(i);
                    }
                }
                if (!held_i && of_i.named != of_j->named) {
                    const std::size_t adding = of_i.named ? i : j;
                    const Contrast& added = of_i.named ? of_i : *of_j;
                    if (std::none_of(added.own.begin(), added.own.end(), writes_some)) losses[adding] = weight;
                }
                continue;
            }
            const std::size_t winner = held_i ? i : j;
            const std::size_t loser = held_i ? j : i;
            gains[winner] = weight;
            // The loser only loses when it names a word of its own that the
            // span does not hold, or is the bare title the word refines.
            losses[loser] = weight;
        }
    }
    std::vector<double> out(titles.size());
    for (std::size_t i = 0; i < titles.size(); ++i) out[i] = gains[i] - losses[i];
    return out;
}

}  // namespace yh::pipeline::detail
