#include "pipeline/item_discipline.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "catalogue/query_conditions.h"
#include "core/regex.h"
#include "core/text.h"
#include "pipeline/catalogue_names.h"
#include "pipeline/lexicon.h"
#include "pipeline/proposal_assembly.h"
#include "pipeline/quota_title_runs.h"
#include "pipeline/size_bands.h"
#include "pipeline/span_text.h"
#include "pipeline/title_spellings.h"
#include "pipeline/trade_vocabulary.h"
#include "pipeline/work_head.h"

namespace yh::pipeline::detail {

using core::Json;

std::optional<std::string> cue_discipline_note(const WorkItem& work_item) {
    if (!work_item.discipline) return std::nullopt;
    const auto label = [](const std::string& code) {
        for (const auto& [known, name] : DISCIPLINE_LABELS) {
            if (known == code) return name;
        }
        return code;
    };
    const std::string cue = core::get_text_truthy(work_item.semantic_normalization, CUE_DISCIPLINE);
    if (!cue.empty() && *work_item.discipline != cue) {
        return "需人工核对：描述的用词指向" + label(cue) + "专业，本项的清单按" + label(*work_item.discipline) +
               "专业选出。";
    }
    const std::vector<std::string> kin = core::get_text_list(work_item.semantic_normalization, KIN_NAMED_DISCIPLINES);
    if (kin.size() < 2 || std::find(kin.begin(), kin.end(), *work_item.discipline) == kin.end()) return std::nullopt;
    std::vector<std::string> labels;
    for (const std::string& code : kin) labels.push_back(label(code));
    return "需人工核对：" + core::join(labels, "、") + "专业都有这类清单，描述未说明所属专业，本项的清单按" +
           label(*work_item.discipline) + "专业选出。";
}

namespace {

// The trades of a word's thesaurus entries (none of all trades), where one
// of them points to its trade: its catalogue word writes a word only that
// trade's bills write (喷泉管 is the garden's 喷泉管道, 雨水篦子 the
// network's 雨水口). Empty where none points.
std::set<std::string> thesaurus_trades(const std::u32string& word, const DisciplineWords& words) {
    std::set<std::string> trades;
    bool points = false;
    for (const LexiconEntry* entry : thesaurus().entries_of(word)) {
        if (entry->trade == "all") continue;
        trades.insert(entry->trade);
        for (const std::u32string& part : span_text(entry->value)->words()) {
            const auto it = words.only.find(part);
            if (it != words.only.end() && it->second == entry->trade) points = true;
        }
    }
    if (!points) trades.clear();
    return trades;
}

// The trade a text's weighted signal words point to, read in its trade
// reading as every other comparison is: 砼 is 混凝土, so "C15砼垫层" writes
// the building cushion's signal as "C15混凝土垫层" does. A signal word
// written only inside a thesaurus word that points to other trades speaks
// for the thesaurus: the reviewed table says what the word is.
std::optional<std::string> signal_discipline(std::string_view text, const DisciplineWords* words) {
    std::vector<TradeWord> owned;
    if (words) {
        // A thesaurus word may span the dictionary's words (雨水|篦子); it
        // counts where it begins and ends on their bounds.
        const SpanText reading(text);
        for (const std::u32string& word : thesaurus().readings()) {
            if (word.size() < 2 || reading.find_word(word) == SpanText::npos) continue;
            std::set<std::string> trades = thesaurus_trades(word, *words);
            if (!trades.empty()) owned.push_back({core::from_u32(word), std::move(trades)});
        }
    }
    return infer_discipline(normalized_trade_text(text), owned);
}

}  // namespace

std::optional<std::string> written_setting_trade(std::string_view text) {
    if (auto trade = setting_trade(text)) return trade;
    // The dictionary cuts some settings as one word with the word after
    // them (桥梁工程, 园林绿化); the setting counts where what follows it in
    // that word is a plain word or a place of its own.
    const auto known = [](const std::u32string& rest) {
        const std::string word = core::from_u32(rest);
        return plain_words().holds(word) || place_words().holds(word);
    };
    std::set<std::string> trades;
    for (const std::u32string& word : SpanText(text).words()) {
        for (const std::u32string& setting : place_words().readings()) {
            if (setting.size() >= word.size() || word.compare(0, setting.size(), setting) != 0 ||
                !known(word.substr(setting.size()))) {
                continue;
            }
            for (const LexiconEntry* entry : place_words().entries_of(setting)) {
                if (entry->value == "setting" && entry->trade != "all") trades.insert(entry->trade);
            }
        }
    }
    if (trades.size() != 1) return std::nullopt;
    return *trades.begin();
}

std::optional<std::string> description_discipline(std::string_view description, const DisciplineWords* words) {
    std::optional<std::string> discipline = signal_discipline(description, words);
    // A landscape or municipal setting outweighs a building word that may
    // only be the place of the work there.
    if (const auto setting = written_setting_trade(description);
        setting && discipline.value_or("building") == "building") {
        return setting;
    }
    if (!discipline) discipline = lexicon_trade(description);
    return discipline;
}

std::string heading_phrase(std::string_view description) {
    static const core::Regex HEADING(R"(^\s*([^：:，,；;。\n]{1,12})[：:])");
    const auto m = HEADING.search(description);
    return m ? m->str(1) : std::string();
}

std::optional<std::string> heading_setting_trade(std::string_view description) {
    const std::string heading = heading_phrase(description);
    if (heading.empty()) return std::nullopt;
    return written_setting_trade(heading);
}

HeadedDiscipline under_heading(const WorkItem& work_item, const std::optional<std::string>& heading_trade,
                               const catalogue::NameIndex* index) {
    const std::optional<std::string>& own = work_item.discipline;
    if (!heading_trade || own == heading_trade || (own && *own != "building")) return {own, false};
    if (written_setting_trade(work_item.source_span)) return {own, false};
    if (!own) return {heading_trade, false};
    if (index) {
        // A name the item's own words write whole in both trades
        // (挖沟槽土方) is the heading's; one written only in its own trade
        // stands.
        const std::vector<std::string> named = whole_named_disciplines(work_item, *index);
        const bool heading_named = std::find(named.begin(), named.end(), *heading_trade) != named.end();
        if (heading_named) return {heading_trade, false};
        if (std::find(named.begin(), named.end(), *own) != named.end()) {
            // Unless the heading's trade bills the thing with only a
            // material before its name (混凝土垫层 for 垫层 under 桥台：).
            const std::u32string item = item_text(work_item)->own.chars();
            for (const catalogue::BillName* bill : whole_named_bills(work_item, *index)) {
                if (bill->discipline != *own) continue;
                const std::u32string name = SpanText(bill->title).chars();
                for (const catalogue::BillName& there : index->bills) {
                    if (there.discipline == *heading_trade && name_is_head(there.title, name, item)) {
                        return {heading_trade, true};
                    }
                }
            }
            return {own, false};
        }
    }
    return {heading_trade, true};
}

namespace {

// The disciplines of the bills a bill form names, those whose feature
// columns print most of its headings first, in the fixed order.
std::vector<std::string> form_disciplines(const BillForm& form, const BillForms& forms, bool as_written) {
    double best = -1.0;
    std::set<std::string> found;
    const std::size_t first = as_written && form.named_as_written > 0 ? form.named_as_written : form.bills.size();
    for (std::size_t k = 0; k < first; ++k) {
        const std::size_t bill = form.bills[k];
        const double share = forms.printed_share(form, bill);
        const std::string& discipline = forms.index().bills[bill].discipline;
        if (discipline.empty()) continue;
        if (share > best) {
            best = share;
            found.clear();
        }
        if (share == best) found.insert(discipline);
    }
    std::vector<std::string> ordered;
    for (const auto& [code, label] : DISCIPLINE_LABELS) {
        if (found.count(code)) ordered.emplace_back(code);
    }
    return ordered;
}

}  // namespace

namespace {

bool cjk_word(const std::u32string& word) {
    return word.size() >= 2 && std::all_of(word.begin(), word.end(), [](char32_t c) { return core::is_cjk(c); });
}

}  // namespace

std::shared_ptr<const DisciplineWords> discipline_words(const std::shared_ptr<const catalogue::NameIndex>& index) {
    if (!index) return nullptr;
    static std::mutex mutex;
    static std::vector<std::pair<std::shared_ptr<const catalogue::NameIndex>, std::shared_ptr<const DisciplineWords>>>
        built;
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [known, words] : built) {
        if (known == index) return words;
    }
    std::unordered_map<std::u32string, std::set<std::string>> seen;
    for (const catalogue::BillName& bill : index->bills) {
        if (bill.discipline.empty()) continue;
        for (const std::u32string& word : SpanText(bill.title).words()) {
            if (cjk_word(word)) seen[word].insert(bill.discipline);
        }
    }
    auto words = std::make_shared<DisciplineWords>();
    for (const auto& [word, disciplines] : seen) {
        if (disciplines.size() == 1) words->only.emplace(word, *disciplines.begin());
    }
    // An index is kept per catalogue file and edition; a few at most.
    if (built.size() >= 8) built.erase(built.begin());
    built.emplace_back(index, std::move(words));
    return built.back().second;
}

std::vector<std::string> own_word_disciplines(const WorkItem& work_item, const DisciplineWords& words) {
    const auto reading = item_text(work_item);
    std::set<std::string> pointed;
    for (const SpanText* text : {&reading->own, &reading->text}) {
        for (const std::u32string& word : text->words()) {
            if (const auto it = words.only.find(word); it != words.only.end()) pointed.insert(it->second);
        }
    }
    // A word of one trade's thesaurus points to that trade where its
    // catalogue word writes a word only that trade's bills write (喷泉管 is
    // the garden's 喷泉管道), whatever trade the item is read in.
    for (const std::u32string& word : reading->own.words()) {
        for (const LexiconEntry* entry : thesaurus().entries_of(word)) {
            if (entry->trade == "all" || pointed.count(entry->trade)) continue;
            for (const std::u32string& part : span_text(entry->value)->words()) {
                const auto it = words.only.find(part);
                if (it != words.only.end() && it->second == entry->trade) pointed.insert(entry->trade);
            }
        }
    }
    return {pointed.begin(), pointed.end()};
}

std::optional<std::string> own_word_discipline(const WorkItem& work_item, const DisciplineWords& words) {
    const std::vector<std::string> pointed = own_word_disciplines(work_item, words);
    if (pointed.size() != 1) return std::nullopt;
    return pointed.front();
}

namespace {

// Whether a text copies a quota title: it writes every run of two CJK
// characters or more of the title, band labels too (外径 of "外径≤32mm"), and
// no more CJK characters than the title has. A text that leaves out the
// band's label names the thing, not the quota.
bool copies_title(const SpanText& text, std::size_t text_cjk, const MarkedTitle& title) {
    for (const TitleRun& run : title.runs) {
        if (!text.contains(std::u32string_view(title.chars).substr(run.start, run.length))) return false;
    }
    return title.cjk > 0 && text_cjk <= title.cjk;
}

}  // namespace

std::optional<std::string> copied_quota_discipline(const WorkItem& work_item, const catalogue::NameIndex& index) {
    const SpanText& text = item_text(work_item)->own;
    const std::size_t text_cjk = text.cjk_count();
    if (text_cjk < 2) return std::nullopt;
    std::set<std::string> found;
    const auto titles = marked_quota_titles(index);
    MarkedQuotaTitles::Scratch scratch;
    for (std::size_t at = 0; at < index.linked_quotas.size(); ++at) {
        const catalogue::LinkedQuotaName& link = index.linked_quotas[at];
        if (!link.bill_discipline.empty() && copies_title(text, text_cjk, titles->of(at, link.quota_title, scratch))) {
            found.insert(link.bill_discipline);
        }
    }
    if (found.size() != 1) return std::nullopt;
    return *found.begin();
}

std::optional<std::string> discipline_from_words(const WorkItem& work_item, const catalogue::NameIndex* index,
                                                 const BillForms* forms, const DisciplineWords* words) {
    if (forms) {
        if (const std::optional<BillForm> form = forms->read(work_item)) {
            // The words' discipline stands where the form names a bill of it;
            // else the bills named as written speak first (混凝土垫层 is the
            // municipal bill's name, 垫层 only past its material).
            const std::vector<std::string> named = form_disciplines(*form, *forms, false);
            const std::optional<std::string> by_words = discipline_from_words(work_item, index, nullptr);
            if (by_words && std::find(named.begin(), named.end(), *by_words) != named.end()) return by_words;
            const std::vector<std::string> written = form_disciplines(*form, *forms, true);
            if (!written.empty()) return written.front();
            return named.empty() ? by_words : named.front();
        }
    }
    std::optional<std::string> discipline = signal_discipline(work_item.source_span, words);
    bool from_setting = false;
    if (const auto setting = written_setting_trade(work_item.source_span);
        setting && discipline.value_or("building") == "building") {
        discipline = setting;
        from_setting = true;
    }
    // The work's own words of another trade outweigh a building word, and a
    // setting, which is only where the work is done (栽植 by a 道路). A
    // setting that one of the work's own words confirms (喷泉 in a 游园) is
    // the work's trade: a whole name of another trade the item writes is
    // only what the work is made of there (镀锌钢管 of a fountain pipe).
    bool setting_confirmed = false;
    if (words && (discipline == "building" || from_setting)) {
        const std::vector<std::string> pointed = own_word_disciplines(work_item, *words);
        if (from_setting) {
            setting_confirmed = std::find(pointed.begin(), pointed.end(), *discipline) != pointed.end();
        }
        if (const auto own = own_word_discipline(work_item, *words); own && *own != "building") discipline = own;
    }
    if (!discipline) {
        // A trade's own word marks the trade only where no bill of another
        // trade writes it.
        const auto elsewhere = [index](const std::u32string& word, const std::string& trade) {
            if (!index) return false;
            return std::any_of(index->bills.begin(), index->bills.end(), [&](const catalogue::BillName& bill) {
                return bill.discipline != trade && span_text(bill.title)->contains(std::u32string_view(word));
            });
        };
        discipline = lexicon_trade(work_item.source_span, elsewhere);
    }
    if (index) {
        WorkItem own = work_item;
        own.discipline = discipline;
        if (auto named = whole_named_discipline(own, *index); named && !setting_confirmed) discipline = named;
        // A copied quota title is the catalogue's own words for the work.
        if (auto copied = copied_quota_discipline(work_item, *index)) discipline = copied;
    }
    return discipline;
}

std::optional<std::string> discipline_from_candidates(const WorkItem& work_item, const Json& search_result,
                                                      const std::optional<std::string>& inferred,
                                                      std::vector<std::string>* tied, bool* by_fit) {
    if (by_fit) *by_fit = false;
    const Json& bills = core::get_list(search_result, "bills");
    std::vector<std::string> named = named_bill_disciplines(work_item, bills);
    std::optional<std::string> discipline = preferred_discipline(named, inferred);
    if (!discipline) discipline = inferred;
    if (!discipline) discipline = lexicon_trade(work_item.source_span);
    if (!discipline) {
        if (const auto bill = choose_proposal_bill_on_copy(work_item, search_result)) {
            const std::string chosen = core::get_text_truthy(*bill, "discipline");
            if (!chosen.empty()) discipline = chosen;
            if (by_fit && !chosen.empty()) *by_fit = true;
            // The bill chosen by fit alone ties with its namesakes of
            // other disciplines.
            const std::string title = core::get_text_truthy(*bill, "title");
            std::set<std::string> alike;
            for (const Json& other : bills.is_array() ? bills : Json::array()) {
                if (core::get_text_truthy(other, "title") == title)
                    alike.insert(core::get_text_truthy(other, "discipline"));
            }
            alike.erase("");
            if (alike.size() > 1) named.assign(alike.begin(), alike.end());
        }
    }
    if (tied) *tied = std::move(named);
    return discipline;
}

namespace {

// What the bands of one size say of the item's discipline: nothing where
// no quota linked to the bills it names prints a band of the kind; else
// the one discipline, other than the item's own, whose quotas take the size
// where none of its own do (none where its own take it or several others
// would). A title with the size past its band rules that quota out.
struct SizeVerdict {
    bool says_nothing = true;
    std::optional<std::string> discipline;
};

SizeVerdict discipline_taking(const WorkItem& work_item, const catalogue::NameIndex& index,
                              const std::vector<const catalogue::BillName*>& named,
                              const catalogue::QueryConditions& conditions) {
    struct Fit {
        int inside = 0;
        int outside = 0;
    };
    std::map<std::string, Fit> fits;
    for (const catalogue::BillName* bill : named) {
        const auto links = index.links_of_bill.find(bill->code);
        if (links == index.links_of_bill.end()) continue;
        Fit& fit = fits[bill->discipline];
        for (const std::size_t at : links->second) {
            const catalogue::LinkedQuotaName& quota = index.linked_quotas[at];
            const catalogue::ConditionRanking ranking =
                catalogue::rank_title_conditions(quota.quota_title, quota.condition, conditions);
            // Only the size is asked, so a reason is the band that takes it.
            bool banded = std::any_of(ranking.reasons.begin(), ranking.reasons.end(),
                                      [](const std::string& r) { return core::contains(r, "≤"); });
            bool past = !ranking.conflicts.empty();
            // The diameters the query conditions leave unread (桩径≤1200mm,
            // 孔径, DN) are read as the title's own bands.
            if (!banded && !past && conditions.diameter_mm) {
                for (const TitleSize& band : title_sizes(quota.quota_title)) {
                    if (band.kind != "diameter") continue;
                    const double size = *conditions.diameter_mm;
                    const bool takes = band.bound == TitleSize::Bound::AT_MOST    ? size <= band.value
                                       : band.bound == TitleSize::Bound::BELOW    ? size < band.value
                                       : band.bound == TitleSize::Bound::AT_LEAST ? size >= band.value
                                                                                  : size > band.value;
                    (takes ? banded : past) = true;
                }
            }
            if (past) {
                ++fit.outside;
            } else if (banded) {
                ++fit.inside;
            }
        }
    }
    SizeVerdict verdict;
    verdict.says_nothing = std::all_of(fits.begin(), fits.end(),
                                       [](const auto& fit) { return fit.second.inside + fit.second.outside == 0; });
    const Fit own = fits[*work_item.discipline];
    if (verdict.says_nothing || own.inside > 0 || own.outside == 0) return verdict;
    for (const auto& [discipline, fit] : fits) {
        if (discipline == *work_item.discipline || fit.inside == 0) continue;
        if (verdict.discipline) return {false, std::nullopt};
        verdict.discipline = discipline;
    }
    return verdict;
}

}  // namespace

std::optional<std::string> discipline_by_size(const WorkItem& work_item, const catalogue::NameIndex& index) {
    if (!work_item.discipline) return std::nullopt;
    const catalogue::QueryConditions read = catalogue::parse_query_conditions(work_item.source_span);
    std::vector<catalogue::QueryConditions> sizes;
    if (const std::optional<ItemSize> diameter = item_size(work_item, "diameter")) {
        sizes.emplace_back().diameter_mm = diameter->value;
    }
    if (read.depth_m) sizes.emplace_back().depth_m = read.depth_m;
    if (sizes.empty()) return std::nullopt;
    const std::vector<const catalogue::BillName*> named = whole_named_bills(work_item, index, true);
    // Every size whose bands say something must point the same way.
    std::optional<std::string> taking;
    for (const catalogue::QueryConditions& size : sizes) {
        const SizeVerdict one = discipline_taking(work_item, index, named, size);
        if (one.says_nothing) continue;
        if (!one.discipline || (taking && *taking != *one.discipline)) return std::nullopt;
        taking = one.discipline;
    }
    return taking;
}

namespace {

// The material words of a text (its trade reading), each the longest the
// materials list reads where it starts (HDPE, not its PE).
std::set<std::u32string> written_materials(const std::u32string& chars) {
    std::set<std::u32string> found;
    const std::vector<std::u32string>& readings = material_words().readings();
    for (std::size_t at = 0; at < chars.size();) {
        std::size_t step = 1;
        for (const std::u32string& reading : readings) {
            if (!reading.empty() && std::u32string_view(chars).substr(at, reading.size()) == reading) {
                found.insert(reading);
                step = reading.size();
                break;
            }
        }
        at += step;
    }
    return found;
}

std::u32string material_group(const std::u32string& material) {
    const std::vector<const LexiconEntry*> entries = material_words().entries_of(material);
    return entries.empty() ? std::u32string() : SpanText(entries.front()->value).chars();
}

// A bill name written alike in several disciplines that begins with a
// material (塑料管, 铸铁管, 钢管), with the materials the quota titles linked
// to each discipline's bill of the name write.
struct MaterialNamesake {
    std::u32string material;
    std::map<std::string, std::set<std::u32string>> priced;
};

std::shared_ptr<const std::vector<MaterialNamesake>> material_namesakes(const catalogue::NameIndex& index) {
    static std::mutex mutex;
    static std::vector<std::pair<const catalogue::NameIndex*, std::shared_ptr<const std::vector<MaterialNamesake>>>>
        built;
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [known, namesakes] : built) {
        if (known == &index) return namesakes;
    }
    std::map<std::string, std::set<std::string>> disciplines;
    for (const catalogue::BillName& bill : index.bills) {
        if (!bill.discipline.empty()) disciplines[bill.title].insert(bill.discipline);
    }
    std::map<std::string, MaterialNamesake> by_name;
    for (const catalogue::BillName& bill : index.bills) {
        if (disciplines[bill.title].size() < 2) continue;
        const std::u32string name = SpanText(bill.title).chars();
        std::u32string leading;
        for (const std::u32string& reading : material_words().readings()) {
            if (!reading.empty() && name.size() > reading.size() && name.compare(0, reading.size(), reading) == 0) {
                leading = reading;
                break;
            }
        }
        if (leading.empty()) continue;
        MaterialNamesake& namesake = by_name[bill.title];
        namesake.material = leading;
        std::set<std::u32string>& priced = namesake.priced[bill.discipline];
        const auto links = index.links_of_bill.find(bill.code);
        if (links == index.links_of_bill.end()) continue;
        for (const std::size_t at : links->second) {
            const std::set<std::u32string> written =
                written_materials(SpanText(index.linked_quotas[at].quota_title).chars());
            priced.insert(written.begin(), written.end());
        }
    }
    auto namesakes = std::make_shared<std::vector<MaterialNamesake>>();
    for (auto& [name, namesake] : by_name) namesakes->push_back(std::move(namesake));
    if (built.size() >= 8) built.erase(built.begin());
    built.emplace_back(&index, std::move(namesakes));
    return built.back().second;
}

}  // namespace

std::optional<std::string> discipline_by_material(const WorkItem& work_item, const catalogue::NameIndex& index) {
    if (!work_item.discipline) return std::nullopt;
    const std::set<std::u32string> own = written_materials(item_text(work_item)->own.chars());
    if (own.empty()) return std::nullopt;
    std::optional<std::string> taking;
    for (const MaterialNamesake& namesake : *material_namesakes(index)) {
        const auto here = namesake.priced.find(*work_item.discipline);
        if (here == namesake.priced.end()) continue;
        // The item's materials of the kind the name begins with: 球墨铸铁 for
        // 铸铁管, PE (filed as 塑料) for 塑料管.
        std::set<std::u32string> kind;
        for (const std::u32string& material : own) {
            if (material.find(namesake.material) != std::u32string::npos ||
                material_group(material) == namesake.material) {
                kind.insert(material);
            }
        }
        if (kind.empty()) continue;
        const auto prices = [&kind](const std::set<std::u32string>& priced) {
            return std::any_of(kind.begin(), kind.end(), [&priced](const auto& m) { return priced.count(m) > 0; });
        };
        // The item's own discipline prices it, or its quotas name no
        // material of the kind: they say nothing against it.
        if (prices(here->second)) return std::nullopt;
        const std::u32string group = material_group(*kind.begin());
        const bool says = std::any_of(here->second.begin(), here->second.end(), [&](const std::u32string& m) {
            return m == namesake.material || material_group(m) == group || material_group(m) == namesake.material;
        });
        if (!says) continue;
        std::optional<std::string> other;
        for (const auto& [discipline, priced] : namesake.priced) {
            if (discipline == *work_item.discipline || !prices(priced)) continue;
            if (other) return std::nullopt;
            other = discipline;
        }
        if (!other) continue;
        if (taking && *taking != *other) return std::nullopt;
        taking = other;
    }
    return taking;
}

namespace {

constexpr std::size_t MIN_QUOTA_RUN = 3;
constexpr std::size_t MIN_QUOTED_RUNS = 2;

// The runs of CJK characters, three or more, of a title in its trade reading.
std::set<std::u32string> title_runs(std::string_view title) {
    const std::u32string chars = core::to_u32(normalized_trade_text(title));
    std::set<std::u32string> runs;
    for (std::size_t i = 0; i < chars.size();) {
        if (!core::is_cjk(chars[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < chars.size() && core::is_cjk(chars[end])) ++end;
        if (end - i >= MIN_QUOTA_RUN) runs.insert(chars.substr(i, end - i));
        i = end;
    }
    return runs;
}

}  // namespace

std::optional<std::string> discipline_by_quota_runs(const WorkItem& work_item, const catalogue::NameIndex& index) {
    if (!work_item.discipline) return std::nullopt;
    const SpanText& text = item_text(work_item)->text;
    std::map<std::string, std::set<std::u32string>> written;
    std::set<std::string> named_in;
    for (const catalogue::BillName* bill : whole_named_bills(work_item, index, true)) {
        std::set<std::string> alike_in;
        for (const catalogue::BillName& alike : index.bills) {
            if (alike.title == bill->title && !alike.discipline.empty()) alike_in.insert(alike.discipline);
        }
        if (alike_in.size() < 2) continue;
        named_in.insert(alike_in.begin(), alike_in.end());
        for (const catalogue::BillName& alike : index.bills) {
            if (alike.title != bill->title || alike.discipline.empty()) continue;
            const auto links = index.links_of_bill.find(alike.code);
            if (links == index.links_of_bill.end()) continue;
            for (const std::size_t at : links->second) {
                for (const std::u32string& run : title_runs(index.linked_quotas[at].quota_title)) {
                    if (text.contains(std::u32string_view(run))) written[alike.discipline].insert(run);
                }
            }
        }
    }
    if (named_in.size() < 2 || !named_in.count(*work_item.discipline)) return std::nullopt;
    if (written.count(*work_item.discipline)) return std::nullopt;
    std::optional<std::string> taking;
    std::size_t most = 0;
    bool tie = false;
    for (const auto& [discipline, runs] : written) {
        if (runs.size() > most) {
            most = runs.size();
            taking = discipline;
            tie = false;
        } else if (runs.size() == most) {
            tie = true;
        }
    }
    // One run may be a size class or material any trade writes (三类土).
    if (tie || most < MIN_QUOTED_RUNS) return std::nullopt;
    return taking;
}

std::vector<std::string> chosen_bill_namesakes(const WorkItem& work_item, const Json& search_result,
                                               const catalogue::NameIndex& index) {
    const auto bill = choose_proposal_bill_on_copy(work_item, search_result);
    if (!bill) return {};
    const std::string title = core::get_text_truthy(*bill, "title");
    std::set<std::string> alike;
    for (const catalogue::BillName& other : index.bills) {
        if (other.title == title && !other.discipline.empty()) alike.insert(other.discipline);
    }
    std::vector<std::string> ordered;
    if (alike.size() < 2) return ordered;
    for (const auto& [code, label] : DISCIPLINE_LABELS) {
        if (alike.count(code)) ordered.emplace_back(code);
    }
    return ordered;
}

namespace {

// The material a bill's name opens with, the longest the materials list
// reads there, where a head of two characters or more follows it; empty
// otherwise.
std::u32string opening_material(const std::u32string& name) {
    for (const std::u32string& reading : material_words().readings()) {
        if (!reading.empty() && name.size() >= reading.size() + 2 && name.compare(0, reading.size(), reading) == 0) {
            return reading;
        }
    }
    return {};
}

// The disciplines other than the bill's own whose bills name kinds of the
// head after the bill name's opening material (带形基础 of 基础), their own
// names or linked quota titles laying that material. A bill named by the
// head alone (垫层 of 混凝土垫层) is a name the item writes whole, and the
// namesakes of the bill tie with it already: neither counts here.
std::set<std::string> disciplines_billing_alike(const catalogue::BillName& named, const catalogue::NameIndex& index) {
    std::set<std::string> alike;
    const std::u32string name = SpanText(named.title).chars();
    const std::u32string material = opening_material(name);
    if (material.empty()) return alike;
    const std::u32string head = name.substr(material.size());
    for (const catalogue::BillName& bill : index.bills) {
        if (bill.discipline.empty() || bill.discipline == named.discipline || bill.title == named.title) continue;
        const std::u32string title = compact_text(bill.title);
        if (title.size() <= head.size() || title.compare(title.size() - head.size(), head.size(), head) != 0) continue;
        bool lays = title.find(material) != std::u32string::npos;
        if (const auto links = index.links_of_bill.find(bill.code); !lays && links != index.links_of_bill.end()) {
            lays = std::any_of(links->second.begin(), links->second.end(), [&](std::size_t at) {
                return compact_text(index.linked_quotas[at].quota_title).find(material) != std::u32string::npos;
            });
        }
        if (lays) alike.insert(bill.discipline);
    }
    return alike;
}

// Whether the item says which bill it is priced by (按…计列, an answer to
// which bill it is).
bool states_its_bill(const WorkItem& work_item, const catalogue::NameIndex& index) {
    if (!core::contains(work_item.source_span, "计列")) return false;
    return std::any_of(index.bills.begin(), index.bills.end(),
                       [&](const catalogue::BillName& bill) { return bill_stated(work_item, bill.title); });
}

}  // namespace

std::vector<std::string> kin_named_disciplines(const WorkItem& work_item, const catalogue::NameIndex& index,
                                               const DisciplineWords* words,
                                               const std::optional<std::string>& heading_trade) {
    if (!work_item.discipline || heading_trade == work_item.discipline) return {};
    const std::string& own = *work_item.discipline;
    // A bill the item says it is priced by is the engineer's choice.
    if (states_its_bill(work_item, index)) return {};
    std::set<std::string> kin;
    for (const catalogue::BillName* bill : whole_named_bills(work_item, index)) {
        if (bill->discipline != own) continue;
        const std::set<std::string> alike = disciplines_billing_alike(*bill, index);
        // A name of its discipline that no other bills alike decides.
        if (alike.empty()) return {};
        kin.insert(alike.begin(), alike.end());
    }
    if (kin.empty()) return {};
    // The item's words without the catalogue's names: a trade word, a
    // setting or a word only the discipline's bills write.
    if (discipline_from_words(work_item, nullptr, nullptr, words) == own) return {};
    kin.insert(own);
    std::vector<std::string> ordered;
    for (const auto& [code, label] : DISCIPLINE_LABELS) {
        if (kin.count(code)) ordered.emplace_back(code);
    }
    return ordered;
}

std::vector<std::string> tie_told_by_place(const WorkItem& work_item, const std::vector<std::string>& tied,
                                           const catalogue::NameIndex& index) {
    if (tied.size() < 2) return tied;
    const SpanText& text = item_text(work_item)->own;
    std::vector<std::u32string> places;
    for (const std::u32string& place : place_words().readings()) {
        if (place.size() >= 2 && text.find_word(place) != SpanText::npos) places.push_back(place);
    }
    if (places.empty()) return tied;
    // The places each tied discipline's quotas of the named bills write.
    std::map<std::string, std::set<std::u32string>> written;
    for (const catalogue::BillName* bill : whole_named_bills(work_item, index, true)) {
        if (std::find(tied.begin(), tied.end(), bill->discipline) == tied.end()) continue;
        std::set<std::u32string>& here = written[bill->discipline];
        const auto links = index.links_of_bill.find(bill->code);
        if (links == index.links_of_bill.end()) continue;
        for (const std::size_t at : links->second) {
            const auto title = span_text(index.linked_quotas[at].quota_title);
            for (const std::u32string& place : places) {
                if (title->find_word(place) != SpanText::npos) here.insert(place);
            }
        }
    }
    // Every tied discipline must name a bill the item writes.
    if (written.size() != tied.size()) return tied;
    std::set<std::string> told;
    for (const std::u32string& place : places) {
        std::vector<std::string> writing;
        for (const auto& [discipline, seen] : written) {
            if (seen.count(place)) writing.push_back(discipline);
        }
        if (writing.size() == 1) told.insert(writing.front());
    }
    if (told.size() != 1) return tied;
    return {*told.begin()};
}

std::vector<std::size_t> follow_the_other_items(std::vector<WorkItem>& items,
                                                const std::vector<std::vector<std::string>>& tied) {
    std::set<std::string> held;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].discipline && (i >= tied.size() || tied[i].size() < 2)) held.insert(*items[i].discipline);
    }
    std::vector<std::size_t> changed;
    if (held.size() != 1) return changed;
    const std::string& trade = *held.begin();
    for (std::size_t i = 0; i < items.size() && i < tied.size(); ++i) {
        if (tied[i].size() < 2 || items[i].discipline == trade) continue;
        if (std::find(tied[i].begin(), tied[i].end(), trade) == tied[i].end()) continue;
        items[i].discipline = trade;
        changed.push_back(i);
    }
    return changed;
}

}  // namespace yh::pipeline::detail
