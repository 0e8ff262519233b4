#include "pipeline/recognition.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>

#include "catalogue/links.h"
#include "catalogue/search.h"
#include "catalogue/segmenter.h"
#include "core/number_format.h"
#include "core/regex.h"
#include "core/text.h"
#include "pipeline/bill_selection.h"
#include "pipeline/catalogue_head.h"
#include "pipeline/catalogue_names.h"
#include "pipeline/catalogue_object.h"
#include "pipeline/clause_reading.h"
#include "pipeline/item_discipline.h"
#include "pipeline/lexicon.h"
#include "pipeline/material_signals.h"
#include "pipeline/proposal_assembly.h"
#include "pipeline/quota_only.h"
#include "pipeline/retrieval_aliases.h"
#include "pipeline/segmentation.h"
#include "pipeline/shape_signals.h"
#include "pipeline/site_parts.h"
#include "pipeline/span_text.h"
#include "pipeline/title_spellings.h"
#include "pipeline/trade_vocabulary.h"
#include "pipeline/work_head.h"

namespace yh::pipeline::detail {

using core::Json;
using core::Regex;

namespace {

// Words of any work (制作, 安装 ...) and of any title (工程, 项目) tell
// nothing of which work it is: a title's words are compared without them.
bool is_place_term(const std::string& word) {
    const auto& places = location_terms();
    return std::find(places.begin(), places.end(), word) != places.end();
}

// Whether a family the title shares with the span shows in the title by a
// word of its own: a one-character alias inside a longer word of the title
// that the span does not write (门 of 阀门) is not the span's family.
bool family_shows(const std::string& label, const SpanText& title, const SpanText& source) {
    for (const FamilyGroup& group : OBJECT_FAMILIES) {
        if (group.label != label) continue;
        for (const std::string& alias : group.aliases) {
            const std::u32string word = SpanText(alias).chars();
            if (word.empty() || !title.contains(std::u32string_view(word))) continue;
            if (word.size() > 1 || !title.only_inside_other_words(word, source)) return true;
        }
        return false;
    }
    return true;
}

// The places a title names that the item does not.
std::size_t places_not_written(const SpanText& where, const SpanText& title) {
    std::size_t count = 0;
    for (const std::string& place : location_terms()) {
        const std::u32string word = SpanText(place).chars();
        if (!word.empty() && title.contains(std::u32string_view(word)) && !where.contains(std::u32string_view(word))) {
            ++count;
        }
    }
    return count;
}

// How many of the span's figures the best fitting of a bill's linked quota
// titles writes, each as a figure of its own: among bills tied on
// everything else (实心 / 多孔 / 空心砖墙 for "M7.5砂浆砌筑砖墙 240厚") the one
// whose own quotas print what the description gives is the work described.
std::size_t linked_fact_fit(const std::vector<std::string>& figures, const std::vector<std::string>& titles) {
    std::size_t best = 0;
    for (const std::string& title : titles) {
        const std::string upper = core::to_upper(title);
        std::size_t fit = 0;
        for (const std::string& figure : figures) {
            for (std::size_t at = upper.find(figure); at != std::string::npos; at = upper.find(figure, at + 1)) {
                if (figure_stands_alone(upper, at, figure)) {
                    ++fit;
                    break;
                }
            }
        }
        best = std::max(best, fit);
    }
    return best;
}

void weigh_shared_family(const std::string& title, const std::string& source, const SpanText& title_reading,
                         const SpanText& source_reading, BillScore& score) {
    // A family the title shows only inside a longer word of its own is not
    // the span's; the pipe rule then speaks as it would have.
    if (!score.has(SignalKind::SHARED_FAMILY)) return;
    std::set<std::string> source_families = family_hits(source, OBJECT_FAMILIES);
    static const Regex BOARD_FINISH(R"(吊顶|矿棉板|铝扣板|石膏板|地砖|花岗(?:岩|石)板|人行道板|石材板)");
    if (BOARD_FINISH.test(source)) source_families.erase("板构件");
    const std::set<std::string> title_families = family_hits(title, OBJECT_FAMILIES);
    const bool shows = std::any_of(source_families.begin(), source_families.end(), [&](const std::string& label) {
        return title_families.count(label) && family_shows(label, title_reading, source_reading);
    });
    if (!shows) {
        score.override_fixed(SignalKind::SHARED_FAMILY);
        score.add(SignalKind::WORD_INSIDE_OTHER_WORD, "类别词只是标题中另一个词的一部分");
        static const Regex PIPE(R"((?:^|[^风])管(?:道)?)");
        const bool pipe_source = source_families.count("给水管道") > 0 || source_families.count("排水管道") > 0;
        if (pipe_source && PIPE.test(title)) score.add_for_model(SignalKind::PIPE_TITLE);
    }
}

constexpr double LOOKALIKE_WEIGHT = 100.0;
constexpr std::size_t MAX_NAMED_BILLS = 4;
// Quota titles kept with a candidate bill for telling look-alikes apart.
constexpr std::size_t MAX_LINKED_TITLES = 12;
// How far the linked quota titles must lead the best-ranked quota in shared
// word pairs, and which share of the item's pairs they must write, to speak
// for the bill instead of it.
constexpr std::size_t MIN_PAIR_LEAD = 3;
constexpr double CLEAR_PAIR_SHARE = 0.7;
// The share of the item a linked quota title must write for the item to
// name that quota.
constexpr double NAMED_QUOTA_COVERAGE = 0.8;
constexpr const char* ALIAS_CODE_REASON = "施工事项命中清单代码别名";

// The bills of the quota the item's words rank first, or of the linked
// quota titles that share most of its word pairs.
std::vector<std::string> best_quota_bills(const WorkItem& item, const Json& result, const catalogue::NameIndex& index) {
    std::vector<std::string> codes;
    // A quota for another surface than the one described (立面… for floor
    // work) speaks for no bill.
    std::vector<Json> ranked = detail::quota_only_candidates(item, core::get_list(result, "quotas"));
    // ... nor one that removes what the item builds, or builds what it removes.
    const auto reading = item_text(item);
    const bool removes = writes_removal(reading->own.str()) || writes_removal(reading->text.str());
    std::erase_if(ranked, [&item, removes](const Json& quota) {
        return detail::names_other_surface(item, detail::title_of(quota)) ||
               writes_removal(detail::title_of(quota)) != removes;
    });
    const std::size_t ranked_pairs = ranked.empty() ? 0 : detail::shared_pairs(item, detail::title_of(ranked.front()));
    if (!ranked.empty()) codes = detail::bills_linked_to_quota(index, ranked.front(), item.discipline);
    WorkItem in_book = item;
    if (!in_book.discipline && !ranked.empty()) in_book.discipline = core::get_text(ranked.front(), "discipline");
    detail::SimilarQuotaBills similar = detail::similar_quota_bill_codes(in_book, index, MAX_NAMED_BILLS);
    if (!similar.codes.empty() && (codes.empty() || (similar.shared_pairs >= ranked_pairs + MIN_PAIR_LEAD &&
                                                     similar.share >= CLEAR_PAIR_SHARE))) {
        codes = std::move(similar.codes);
    }
    return codes;
}

}  // namespace

void add_catalogue_signals(const Json& bill, const WorkItem& work_item, BillScore& score) {
    const std::string raw_title = core::get_text_truthy(bill, "title");
    const std::string title = normalized_trade_text(raw_title);
    const std::string source = normalized_trade_text(work_item.search_text());
    // Kept alive here: the remembered readings may be let go meanwhile.
    const auto title_text = span_text(title);
    const auto source_text = span_text(source);
    const SpanText& title_reading = *title_text;
    const SpanText& source_reading = *source_text;

    weigh_shared_family(title, source, title_reading, source_reading, score);

    // A one-character object inside a longer word of the title is no hit; a
    // material word read as the object (混凝土 of "细石混凝土刚性层") says what
    // the work is made of more than which work it is.
    const std::string object = normalized_trade_text(work_item.object);
    bool object_hit = false;
    if (core::truthy_at(bill, HOST_OF_FINISH)) {
        // The object is what the finish is put on: no evidence of this work.
        for (const SignalKind kind :
             {SignalKind::OBJECT_IN_TITLE, SignalKind::OBJECT_PREFERENCE, SignalKind::SHARED_FAMILY}) {
            score.override_fixed(kind);
        }
    }
    if (score.counts(SignalKind::OBJECT_IN_TITLE)) {
        if (core::length(object) == 1 && title_reading.only_inside_other_words(core::to_u32(object), source_reading)) {
            score.override_fixed(SignalKind::OBJECT_IN_TITLE);
            score.add(SignalKind::WORD_INSIDE_OTHER_WORD, work_item.object + "只是标题中另一个词的一部分");
        } else if (is_material_word(work_item.object) &&
                   !(core::truthy_at(bill, NAME_ENDS_ON_HEAD) && core::ends_with(title, object))) {
            // (Unless the bill names that material as its thing: the item
            // builds it, 承台钢筋 is rebar work.)
            score.override_fixed(SignalKind::OBJECT_IN_TITLE);
            score.add(SignalKind::MATERIAL_AS_OBJECT, work_item.object);
            object_hit = true;
        } else {
            object_hit = true;
        }
    }
    // The object written in a title whose standard bracket reads it out
    // (路床整形 of 路床（槽）整形) is in the title as much as a literal one.
    if (!score.has(SignalKind::OBJECT_IN_TITLE) && core::length(object) >= 2 && !is_material_word(work_item.object) &&
        !core::truthy_at(bill, HOST_OF_FINISH) && title_spelling_writes(raw_title, object)) {
        score.add_for_model(SignalKind::OBJECT_IN_TITLE, work_item.object);
        object_hit = true;
    }
    bool hit = object_hit || score.counts(SignalKind::SHARED_FAMILY) || score.counts(SignalKind::PIPE_TITLE);

    // A word the object's table row says to avoid does not count against a
    // bill whose own linked quotas write the object (天棚喷刷涂料 linked to
    // 天棚面 乳胶漆 for "天棚乳胶漆"): the catalogue says it prices that work.
    if (score.has(SignalKind::AVOIDED_WORD) && !object.empty()) {
        const std::vector<std::string> linked = core::get_text_list(bill, LINKED_QUOTA_TITLES);
        if (std::any_of(linked.begin(), linked.end(), [&object](const std::string& title) {
                return core::contains(normalized_trade_text(title), object);
            })) {
            score.override_fixed(SignalKind::AVOIDED_WORD);
            score.add(SignalKind::LINKS_PRICE_OBJECT, work_item.object);
        }
    }

    if (bill_stated(work_item, raw_title)) {
        score.add(SignalKind::BILL_STATED, raw_title);
        hit = true;
    }

    // A bill whose name the description writes is the work it names, whether
    // or not the vocabulary knows the word; a longer name says more. A part
    // of a title that is a material word (水泥砂浆 of "喷射混凝土、水泥砂浆")
    // names what the work is made of, not the work.
    // A name the item writes of a bill of another thing than its head is the
    // member the work goes into or a modifier (承台 of 承台钢筋): it names no
    // work of the item.
    // (Nor is the name of the member the work is done at or put on.)
    const bool of_another_thing = core::get_text(bill, HEAD_FIT) == "other" || core::truthy_at(bill, HOST_OF_FINISH);
    if (core::truthy_at(bill, WORK_AT_HOST)) {
        score.add(SignalKind::WORK_AT_HOST, core::get_text_truthy(bill, WORK_AT_HOST));
        hit = true;
    }
    if (const auto mention = item_title_mention(work_item, raw_title);
        mention && !of_another_thing && (mention->whole || !is_material_word(mention->name))) {
        // A whole title that is a material word (钢管 of 焊接钢管) beside an
        // object of another thing (配管) names what that work is made of.
        const bool material_name = !object_hit && is_material_word(mention->name) && !object.empty() &&
                                   !is_material_word(work_item.object) &&
                                   !core::contains(normalized_trade_text(mention->name), object);
        score.add(object_hit      ? SignalKind::NAME_BESIDE_OBJECT
                  : material_name ? SignalKind::MATERIAL_NAME
                                  : SignalKind::NAME_WRITTEN,
                  mention->name);
        score.add(SignalKind::NAME_LENGTH, {},
                  std::min(NAME_LENGTH_CAP / signal_weight(SignalKind::NAME_LENGTH).weight,
                           static_cast<double>(core::length(mention->name))));
        const auto reading = item_text(work_item);
        const std::size_t named = mention->end - mention->start;
        if (mention->whole && (named == reading->own.cjk_count() || named == reading->text.cjk_count())) {
            score.add(SignalKind::OWN_NAME);
        }
        hit = true;
    } else if (core::truthy_at(bill, LAYS_ITEM_MATERIAL) && (!object_hit || is_place_term(work_item.object))) {
        // The catalogue lays that material in this bill's work: it prices
        // the finish the item names by its material (a surface read as the
        // object only says where it is laid), the likelier where its quotas
        // name the thing it is put on.
        score.add(SignalKind::LAYS_MATERIAL, core::get_text_truthy(bill, LAYS_ITEM_MATERIAL));
        if (core::truthy_at(bill, FINISH_HOST_WRITTEN)) {
            score.add(SignalKind::FINISH_HOST_WRITTEN, core::get_text_truthy(bill, FINISH_HOST_WRITTEN));
        }
        hit = true;
    } else if (core::truthy_at(bill, NAME_IS_HEAD) && !of_another_thing) {
        // The item names the thing by its head alone (承台 for 混凝土承台):
        // what the name adds is only what it is made of or how it is cast.
        score.add(SignalKind::HEAD_NAMED, core::get_text_truthy(bill, NAME_IS_HEAD));
        hit = true;
    }

    add_material_signals(bill, title_reading, source_reading, source, score);

    // Words of the title the description writes as words of its own, when
    // nothing stronger ties it to the bill. A shared place (屋面, 墙面)
    // supports them; alone it says where the work is, not what it is
    // (屋面光伏组件安装 is no roofing bill).
    const bool host = core::truthy_at(bill, HOST_OF_FINISH);
    if (!hit && !host) {
        const std::vector<std::string> words = shared_title_words(work_item, raw_title);
        const bool only_places = std::all_of(words.begin(), words.end(), is_place_term);
        if (!words.empty() && !only_places) {
            score.add(SignalKind::SHARED_TITLE_WORDS, core::join(words, "、"),
                      static_cast<double>(std::min(words.size(), SHARED_TITLE_WORDS_COUNTED)));
        }
    }

    // Where nothing names the work, a bill whose own catalogue texts (its
    // features, work content, linked quota titles and conditions) write
    // every pair of words that says what the work is (刚竹 of 栽植竹类, 双排
    // 外架 of 外脚手架) is the catalogue's own account of it.
    if (!hit && !host && core::truthy_at(bill, WRITES_ALL_THE_WORK)) {
        score.add(SignalKind::TEXTS_WRITE_THE_WORK);
        hit = true;
    }

    // A quota title the description writes links to this bill (the more of
    // the description it writes, the surer); or the quota its words rank
    // first does.
    if (core::truthy_at(bill, NAMED_BY_LINKED_QUOTA) && !host) {
        score.add(SignalKind::LINKED_QUOTA_NAMED, "关联定额");
        score.add(SignalKind::LINKED_QUOTA_COVERAGE, {}, std::min(1.0, core::get_real(bill, NAMED_BY_LINKED_QUOTA)));
    } else if (core::truthy_at(bill, BACKED_BY_BEST_QUOTA) && !host) {
        score.add(SignalKind::BEST_QUOTA_BACKING, "首选定额");
    }

    // Work on another part of the building, or of the site, than the one
    // described.
    if (names_other_surface(work_item, raw_title)) score.add(SignalKind::OTHER_SURFACE);
    if (const std::string setting = names_other_setting(work_item, raw_title); !setting.empty()) {
        score.add(SignalKind::OTHER_SETTING, setting);
    }

    // Size decides between look-alike members.
    add_shape_signals(title_reading, raw_title, work_item, score);

    // The bill whose own texts write more of what the item says is the
    // likelier (of two 矩形柱, the cast one for "框架柱浇混凝土").
    if (bill.contains(EXPLAINED_SHARE)) {
        score.add(SignalKind::WORDS_ACCOUNTED_FOR, {}, core::get_real(bill, EXPLAINED_SHARE, 0.0));
    }

    // Removing a thing is other work than building it.
    if (bill.contains(REMOVAL_MISMATCH))
        score.add(SignalKind::REMOVAL_MISMATCH, core::get_text(bill, REMOVAL_MISMATCH));

    // A bill that never writes the thing the item builds builds another
    // (有梁板 for "板式橡胶支座").
    if (core::get_text(bill, HEAD_FIT) == "other") score.add(SignalKind::HEAD_OF_ANOTHER_THING);

    // Written as a bill is, its name first: the features after it narrow
    // its quotas and name no other work ("块料楼地面 1.找平层厚度…").
    if (opens_with_whole_name(work_item, raw_title) || core::truthy_at(bill, NAMED_BY_FORM)) {
        score.add(SignalKind::OPENS_WITH_NAME, raw_title);
    }
    // The headings the text writes are those the bill prints: the engineer
    // copied this bill's feature column.
    if (const double printed = core::get_real(bill, PRINTED_HEADINGS, 0.0); printed > 0.0) {
        score.add(SignalKind::HEADINGS_PRINTED, {}, printed);
    }
}

bool copied_with_its_features(const Json& bill) {
    return core::truthy_at(bill, NAMED_BY_FORM) && core::get_real(bill, PRINTED_HEADINGS, 0.0) >= COPIED_HEADINGS_SHARE;
}

bool names_none_of_the_work(const Json& bill, const WorkItem& work_item) {
    // A thing the catalogue writes nowhere (卷帘门, 母线槽) has no bill in it.
    if (core::get_text(bill, HEAD_FIT) == "unknown") return true;
    // Building a thing is no work of removing it, and the other way round.
    if (bill.contains(REMOVAL_MISMATCH)) return true;
    if (!bill.contains(CONTENT_SHARE) || core::get_real(bill, CONTENT_SHARE, 1.0) > 0.0) return false;
    if (core::truthy_at(bill, NAMED_BY_LINKED_QUOTA)) return false;
    // The item's object word in the title ties the bill to the work.
    const std::string object = normalized_trade_text(work_item.object);
    return object.empty() || !core::contains(normalized_trade_text(core::get_text_truthy(bill, "title")), object);
}

namespace {

bool names_the_work(const BillScore& score) {
    return score.decisive() || score.counts(SignalKind::OPENS_WITH_NAME) || score.counts(SignalKind::NAME_WRITTEN) ||
           score.counts(SignalKind::NAME_BESIDE_OBJECT) || score.counts(SignalKind::OWN_NAME) ||
           score.counts(SignalKind::LINKED_QUOTA_NAMED) || score.counts(SignalKind::OBJECT_IN_TITLE) ||
           score.counts(SignalKind::OBJECT_PREFERENCE);
}

bool has_signal_against(const BillScore& score) {
    return std::any_of(score.signals().begin(), score.signals().end(),
                       [](const Signal& s) { return !s.overridden && s.weight < 0.0; });
}

// A rival the choice has not beaten on the item's words, of the same
// discipline: a namesake (two 矩形柱 of different chapters) nothing speaks
// against; one whose title holds the item's object word where the choice's
// does not (the fixed reading of the work overridden); or one the item
// names too, within the margin.
bool contested_by(const RankedBill& chosen, const RankedBill& rival) {
    if (core::get_text_truthy(chosen.bill, "code") == core::get_text_truthy(rival.bill, "code")) return false;
    if (core::get_text_truthy(chosen.bill, "discipline") != core::get_text_truthy(rival.bill, "discipline"))
        return false;
    if (has_signal_against(rival.score)) return false;
    if (core::get_text_truthy(chosen.bill, "title") == core::get_text_truthy(rival.bill, "title")) {
        return core::get_real(rival.bill, EXPLAINED_SHARE, 0.0) >= core::get_real(chosen.bill, EXPLAINED_SHARE, 0.0);
    }
    if (rival.score.counts(SignalKind::OBJECT_IN_TITLE) && !chosen.score.counts(SignalKind::OBJECT_IN_TITLE))
        return true;
    // A look-alike the item's words do not tell apart from the choice (it
    // writes neither 现浇 nor 预制 of …构件钢筋), whatever the margin: what
    // set them apart is no word of the item's.
    const std::string rival_code = core::get_text_truthy(rival.bill, "code");
    if (names_the_work(rival.score) && std::find(chosen.undecided_lookalikes.begin(), chosen.undecided_lookalikes.end(),
                                                 rival_code) != chosen.undecided_lookalikes.end()) {
        return true;
    }
    return chosen.total - rival.total < CONTEST_MARGIN && names_the_work(rival.score);
}

}  // namespace

std::string bill_confidence(const RankedBill& chosen, const WorkItem& work_item,
                            const std::vector<RankedBill>& rivals) {
    const BillScore& score = chosen.score;
    if (score.decisive() || score.counts(SignalKind::BILL_STATED)) return FIRM;
    // A bill of another discipline than the item's words give is a guess
    // whatever it scores: those words found nothing reliable under theirs.
    if (cue_discipline_note(work_item)) return TENTATIVE;
    // So is one for a thing the item names by its size alone (PPR De25).
    if (core::truthy_at(work_item.semantic_normalization, OBJECT_FROM_SIZE)) return TENTATIVE;
    // A bill written with its own feature column accounts for the item
    // though the values under its headings are the engineer's own words.
    if (core::get_real(chosen.bill, EXPLAINED_SHARE, 1.0) < FIRM_EXPLAINED_SHARE &&
        !copied_with_its_features(chosen.bill)) {
        return TENTATIVE;
    }
    // A bill whose texts do not write the thing the item builds is at best
    // a kin thing (卷帘门 against 钢质防火门).
    if (chosen.bill.contains(HEAD_FIT) && core::get_text(chosen.bill, HEAD_FIT) != "written") return TENTATIVE;
    if (!names_the_work(score)) return TENTATIVE;
    // A bill whose name writes only other materials than the item is made
    // of, and whose quotas lay none of it, prices another make (金属栏杆 for
    // 木制栏杆): at best the nearest the catalogue has.
    if (score.counts(SignalKind::OTHER_MATERIAL)) return TENTATIVE;
    // A way of working taken for granted is no fact the item wrote.
    if (score.counts(SignalKind::LOOKALIKE_DEFAULT)) return TENTATIVE;
    for (const RankedBill& rival : rivals) {
        if (contested_by(chosen, rival)) return TENTATIVE;
    }
    return FIRM;
}

bool ranks_before(const RankedBill& a, const RankedBill& b) {
    for (const TieBreak key : BILL_TIE_BREAKS) {
        switch (key) {
            case TieBreak::SCORE:
                if (a.total != b.total) return a.total > b.total;
                break;
            case TieBreak::FACTS_LINKED:
                if (a.facts_linked != b.facts_linked) return a.facts_linked > b.facts_linked;
                break;
            case TieBreak::ABSENT_PLACES:
                if (a.absent_places != b.absent_places) return a.absent_places < b.absent_places;
                break;
            case TieBreak::RETRIEVAL_SCORE: {
                const double sa = core::get_real(a.bill, "score", 0.0);
                const double sb = core::get_real(b.bill, "score", 0.0);
                if (sa != sb) return sa > sb;
                break;
            }
            case TieBreak::CODE: {
                const std::string ca = core::get_text_truthy(a.bill, "code");
                const std::string cb = core::get_text_truthy(b.bill, "code");
                if (ca != cb) return ca < cb;
                break;
            }
        }
    }
    return false;
}

void finish_ranking(const WorkItem& work_item, std::vector<RankedBill>& ranked) {
    std::vector<std::string> titles;
    std::vector<std::vector<std::string>> linked;
    for (const RankedBill& entry : ranked) {
        titles.push_back(core::get_text_truthy(entry.bill, "title"));
        linked.push_back(core::get_text_list(entry.bill, LINKED_QUOTA_TITLES));
    }
    // Look-alike bills (屋面 / 墙面 / 楼(地)面 …卷材防水) are told apart by the
    // word each alone holds: the one whose word the description writes wins.
    std::vector<std::vector<std::size_t>> undecided;
    std::vector<std::string> by_default;
    const std::vector<double> contrast =
        lookalike_contrast(work_item, titles, LOOKALIKE_WEIGHT, &linked, &undecided, &by_default);
    // Namesakes of one discipline (the cast and the precast 矩形柱) are told
    // apart by what their linked quotas write: a way of working that goes
    // without saying there decides for an item that writes none of its kind.
    const auto item_reading = item_text(work_item);
    const SpanText& item = item_reading->text;
    std::vector<bool> beaten(ranked.size(), false);
    std::vector<std::string> namesake_default(ranked.size());
    // A long list holds many namesakes: each bill's linked titles are joined
    // once, and a bill is only held against the bills of its own title.
    std::vector<std::string> disciplines;
    std::unordered_map<std::string_view, std::vector<std::size_t>> by_title;
    for (std::size_t i = 0; i < ranked.size(); ++i) {
        disciplines.push_back(core::get_text_truthy(ranked[i].bill, "discipline"));
        by_title[titles[i]].push_back(i);
    }
    std::vector<std::optional<std::u32string>> joined_links(ranked.size());
    const auto joined = [&](std::size_t k) -> const std::u32string& {
        if (!joined_links[k]) {
            std::u32string out;
            for (const std::string& t : linked[k]) out += compact_text(t) + U'|';
            joined_links[k] = std::move(out);
        }
        return *joined_links[k];
    };
    for (std::size_t i = 0; i < ranked.size(); ++i) {
        for (const std::size_t j : by_title[titles[i]]) {
            if (i == j || !namesake_default[i].empty() || disciplines[i] != disciplines[j]) continue;
            namesake_default[i] = default_way_between(joined(i), joined(j), item);
            if (!namesake_default[i].empty()) beaten[j] = true;
        }
    }
    // Where a bill writes the item's thing, what a bill of another thing
    // shares with the item is only what both are made of or the family
    // both belong to: modifiers narrow among bills of the item's thing and
    // choose none of another (水泥混凝土 for a 混凝土路牙 beside 安砌侧石).
    const bool thing_written = std::any_of(ranked.begin(), ranked.end(), [](const RankedBill& entry) {
        return core::get_text(entry.bill, HEAD_FIT) == "written";
    });
    for (RankedBill& entry : ranked) {
        if (!thing_written || core::get_text(entry.bill, HEAD_FIT) != "other") continue;
        entry.score.override_fixed(SignalKind::MATERIAL_IN_TITLE);
        entry.score.override_fixed(SignalKind::LONG_MATERIAL);
        entry.score.override_fixed(SignalKind::CONCRETE_ROAD);
    }
    const std::vector<std::string> figures = span_text(work_item.source_span)->figures();
    const SpanText where(item_text(work_item)->text.str() + " " + work_item.location);
    for (std::size_t i = 0; i < ranked.size(); ++i) {
        // (A look-alike won by default shows as such; a namesake's default
        // comes on top of what its title wins against the others.)
        // (The host of the work wins nothing by the words that name it.)
        const bool host = core::truthy_at(ranked[i].bill, HOST_OF_FINISH);
        if (!host && contrast[i] > 0 && !by_default[i].empty()) {
            ranked[i].score.add(SignalKind::LOOKALIKE_DEFAULT, by_default[i], contrast[i] / LOOKALIKE_WEIGHT);
        } else if (!host && contrast[i] > 0) {
            ranked[i].score.add(SignalKind::LOOKALIKE_WORD_HELD, {}, contrast[i] / LOOKALIKE_WEIGHT);
        }
        if (!namesake_default[i].empty()) ranked[i].score.add(SignalKind::LOOKALIKE_DEFAULT, namesake_default[i]);
        if (contrast[i] < 0) {
            ranked[i].score.add(SignalKind::LOOKALIKE_WORD_MISSING, {}, -contrast[i] / LOOKALIKE_WEIGHT);
        } else if (beaten[i]) {
            ranked[i].score.add(SignalKind::LOOKALIKE_WORD_MISSING);
        }
        ranked[i].total = ranked[i].score.total();
        if (!figures.empty()) ranked[i].facts_linked = linked_fact_fit(figures, linked[i]);
        ranked[i].absent_places = places_not_written(where, *span_text(titles[i]));
        for (const std::size_t other : undecided[i]) {
            ranked[i].undecided_lookalikes.push_back(core::get_text_truthy(ranked[other].bill, "code"));
        }
    }
    std::stable_sort(ranked.begin(), ranked.end(), ranks_before);
}

namespace {
std::atomic<RankingObserver> ranking_observer{nullptr};
}  // namespace

void set_ranking_observer(RankingObserver observer) { ranking_observer.store(observer); }

void observe_ranking(const WorkItem& work_item, const std::vector<RankedBill>& ranked) {
    if (const RankingObserver observer = ranking_observer.load()) observer(work_item, ranked);
}

bool read_bill_form(WorkItem& work_item, const BillForms& forms) {
    const std::optional<BillForm> form = forms.read(work_item);
    if (!form) return false;
    if (!form->headings.empty()) {
        Json headings = Json::array();
        for (const std::u32string& heading : form->headings) headings.push_back(core::from_u32(heading));
        work_item.semantic_normalization[FEATURE_HEADINGS] = std::move(headings);
    }
    work_item.semantic_normalization[FORM_NAME] = core::from_u32(form->name);
    // An object the first phrase writes stands (人行道 of 人行道块料铺设).
    if (!work_item.object.empty()) {
        const auto own_reading = item_text(work_item);
        const SpanText& own = own_reading->own;
        const std::size_t named_at = own.find(form->name);
        const std::size_t object_at = own.find(compact_text(work_item.object));
        if (named_at != SpanText::npos && object_at != SpanText::npos && object_at >= named_at &&
            object_at < named_at + form->name.size()) {
            return true;
        }
    }
    work_item.object = core::from_u32(form->name);
    return true;
}

std::string thesaurus_query(const WorkItem& work_item) {
    const auto reading = item_text(work_item);
    if (reading->steps.empty()) return {};
    std::vector<std::string> values;
    for (const ThesaurusStep& step : reading->steps) values.push_back(step.value);
    std::string text = core::join(core::dedupe(values), " ");
    const std::string own = work_item.search_text();
    if (core::length(text) + 1 + core::length(own) <= catalogue::MAX_QUERY_CHARS) text += " " + own;
    return core::prefix(text, catalogue::MAX_QUERY_CHARS);
}

NamedBills bills_the_item_names(const WorkItem& work_item, const Json& search_result, const catalogue::NameIndex& index,
                                const BillForms* forms) {
    NamedBills named;
    if (forms) {
        if (const std::optional<BillForm> form = forms->read(work_item)) {
            for (const std::size_t bill : form->bills) {
                const catalogue::BillName& name = forms->index().bills[bill];
                if (work_item.discipline && name.discipline != *work_item.discipline) continue;
                named.by_form.emplace_back(name.code, forms->printed_share(*form, bill));
                if (std::find(named.codes.begin(), named.codes.end(), name.code) == named.codes.end()) {
                    named.codes.push_back(name.code);
                }
            }
        }
    }
    named.by_quota = quota_named_bill_codes(work_item, index, MAX_NAMED_BILLS);
    for (std::string& code : named_bill_codes(work_item, index, MAX_NAMED_BILLS)) {
        if (std::find(named.codes.begin(), named.codes.end(), code) == named.codes.end()) {
            named.codes.push_back(std::move(code));
        }
    }
    for (const auto& by_quota : named.by_quota) {
        if (std::find(named.codes.begin(), named.codes.end(), by_quota.code) == named.codes.end()) {
            named.codes.push_back(by_quota.code);
        }
    }
    // The quota the item's own words rank first among the quotas found (as
    // an item without a bill would price it) speaks for the bills the
    // catalogue links to it; so do the linked quota titles that write most of
    // the item's word pairs, where that quota links to no bill or where they
    // write clearly more of them than it does in its own book. Neither speaks
    // where the item writes most of a linked quota's title: that quota's
    // bills are named already.
    const bool quota_named = std::any_of(named.by_quota.begin(), named.by_quota.end(),
                                         [](const QuotaNamedBill& q) { return q.coverage >= NAMED_QUOTA_COVERAGE; });
    if (!quota_named) named.by_best_quota = best_quota_bills(work_item, search_result, index);
    for (const std::string& code : named.by_best_quota) {
        if (std::find(named.codes.begin(), named.codes.end(), code) == named.codes.end()) named.codes.push_back(code);
    }
    named.head = item_head(work_item, index);
    // An item written as a bill is printed is that bill's thing, whatever
    // its features name after the name.
    if (const std::string form = core::get_text(work_item.semantic_normalization, FORM_NAME); !form.empty()) {
        named.head = compact_text(form);
    }
    for (std::string& code : head_named_bill_codes(work_item, named.head, search_result, index, MAX_NAMED_BILLS)) {
        if (std::find(named.codes.begin(), named.codes.end(), code) == named.codes.end()) {
            named.codes.push_back(std::move(code));
        }
    }
    return named;
}

namespace {

// The share of `pairs` that `corpus` writes.
double share_in(const std::u32string& corpus, const std::set<std::u32string>& pairs) {
    if (pairs.empty()) return 0.0;
    const auto explained = static_cast<double>(std::count_if(
        pairs.begin(), pairs.end(), [&corpus](const std::u32string& p) { return corpus.find(p) != corpus.npos; }));
    return explained / static_cast<double>(pairs.size());
}

// Marks the bills that build the member an item's work is done at or put
// on (HOST_OF_FINISH), and those that do earthwork there (WORK_AT_HOST).
void mark_hosts(Json& search_result, const WorkItem& work_item, const catalogue::NameIndex& index) {
    const auto reading = item_text(work_item);
    // Where a bill lays the finish, the thing it is put on (an object that
    // is no surface) is its host: the bills that build that thing do not
    // price the work.
    const bool finish_laid = std::any_of(search_result["bills"].begin(), search_result["bills"].end(),
                                         [](const Json& bill) { return core::truthy_at(bill, LAYS_ITEM_MATERIAL); });
    // (The object in the item's own words, or in the catalogue's: 支吊架 is
    // read 管道支架; where the vocabulary read none, the one the catalogue
    // reads.)
    const std::string object =
        work_item.object.empty() && finish_laid ? catalogue_object(work_item, search_result) : work_item.object;
    const auto put_on = [&object](const SpanText& text) {
        const std::size_t at = object.empty() ? SpanText::npos : text.find(compact_text(object));
        return at != SpanText::npos && finishing_verb_at(text, at + 1) != SpanText::npos;
    };
    const bool put_on_object = put_on(reading->own) || put_on(reading->text);
    if (finish_laid && put_on_object && !is_place_term(object) && !place_words().holds(object)) {
        // The host as the item writes it and as the catalogue does (支吊架,
        // 管道支架): a bill laying the finish whose linked quotas write it
        // names the thing the finish is put on (金属结构刷油 … 支吊架).
        std::vector<std::u32string> host_words = {compact_text(object)};
        for (const ThesaurusStep& step : reading->steps) {
            if (step.value == object) host_words.push_back(compact_text(step.word));
        }
        for (Json& bill : search_result["bills"]) {
            if (!core::truthy_at(bill, LAYS_ITEM_MATERIAL)) {
                bill[HOST_OF_FINISH] = object;
                continue;
            }
            const auto it = index.links_of_bill.find(core::get_text_truthy(bill, "code"));
            if (it == index.links_of_bill.end()) continue;
            for (const std::size_t at : it->second) {
                const std::u32string linked =
                    compact_text(index.linked_quotas[at].quota_title + "|" + index.linked_quotas[at].condition);
                const auto written = std::find_if(host_words.begin(), host_words.end(), [&linked](const auto& w) {
                    return linked.find(w) != std::u32string::npos;
                });
                if (written != host_words.end()) {
                    bill[FINISH_HOST_WRITTEN] = core::from_u32(*written);
                    break;
                }
            }
        }
    }
    // Earth dug or filled at a member: the bills whose title or linked
    // quotas write earthwork do the work there, the others build the host.
    if (const std::string member = earthwork_host(work_item, search_result); !member.empty()) {
        for (Json& bill : search_result["bills"]) {
            std::string texts = core::get_text_truthy(bill, "title");
            for (const std::string& linked : core::get_text_list(bill, LINKED_QUOTA_TITLES)) texts += "|" + linked;
            bill[writes_earthwork(texts) ? WORK_AT_HOST : HOST_OF_FINISH] = member;
        }
    }
}

}  // namespace

void mark_named_bills(Json& search_result, const NamedBills& named, const catalogue::NameIndex& index,
                      const WorkItem& work_item) {
    if (!search_result.contains("bills") || !search_result["bills"].is_array()) return;
    // The item's words in its own reading and through the thesaurus: a bill
    // accounts for the item when its texts write either.
    const auto reading = item_text(work_item);
    const auto written_pairs = [&index](const std::u32string& chars) {
        std::set<std::u32string> pairs;
        for (std::size_t i = 0; i + 1 < chars.size(); ++i) {
            if (!core::is_cjk(chars[i]) || !core::is_cjk(chars[i + 1])) continue;
            std::u32string pair = chars.substr(i, 2);
            if (index.written_pairs.count(pair)) pairs.insert(std::move(pair));
        }
        return pairs;
    };
    const std::set<std::u32string> own = written_pairs(reading->own.chars());
    const std::set<std::u32string> read = written_pairs(reading->text.chars());
    // The pairs that say what the work is: none inside a word that only says
    // how, where or that something is done (安装, 屋面, 热熔).
    const auto content_pairs = [&index](const SpanText& text, bool written_only) {
        const std::u32string& chars = text.chars();
        const std::vector<bool> plain = covered_by_words(text, {&plain_words(), &method_words(), &place_words()});
        std::set<std::u32string> pairs;
        for (std::size_t i = 0; i + 1 < chars.size(); ++i) {
            if (plain[i] && plain[i + 1]) continue;
            if (!core::is_cjk(chars[i]) || !core::is_cjk(chars[i + 1])) continue;
            std::u32string pair = chars.substr(i, 2);
            if (!written_only || index.written_pairs.count(pair)) pairs.insert(std::move(pair));
        }
        return pairs;
    };
    const std::set<std::u32string> own_content = content_pairs(reading->own, true);
    const std::set<std::u32string> read_content = content_pairs(reading->text, true);
    // Every pair that says what the work is, written in the catalogue or not.
    const std::set<std::u32string> all_own_content = content_pairs(reading->own, false);
    const std::set<std::u32string> all_read_content = content_pairs(reading->text, false);
    // What the item says the work is, in words the catalogue writes nowhere
    // (电梯): no bill of it names that work.
    // An object word of the vocabulary (柱, 梁, 板) is work the catalogue
    // knows, pairs or none.
    // A thing the catalogue writes nowhere (its head's pairs written by no
    // bill name, linked quota title or condition) is work it holds nothing for.
    const auto written = [&index](const std::u32string& word) { return writes_all_pairs(index, word); };
    const std::optional<std::u32string>& head = named.head;
    // ... where no candidate is even of its kind (its title writes the head's
    // last character), or the head names its kind in words no list knows
    // and no catalogue text writes: a 卷帘门 is no 钢质防火门, though a
    // 塑钢平开窗 is a 金属窗.
    const bool unknown_thing =
        head && head->size() >= 2 && !written(*head) && head_is_a_thing(*head) &&
        (head_names_an_unknown_kind(reading->own, *head, index.written_pairs) ||
         std::none_of(search_result["bills"].begin(), search_result["bills"].end(), [&head](const Json& bill) {
             return core::to_u32(core::get_text_truthy(bill, "title")).find(head->back()) != std::u32string::npos;
         }));
    const bool unknown_work = (work_item.object.empty() && own_content.empty() && read_content.empty() &&
                               !content_pairs(reading->own, false).empty()) ||
                              unknown_thing;
    const bool removes = writes_removal(reading->own.str()) || writes_removal(reading->text.str());
    if (head) search_result[ITEM_HEAD] = core::from_u32(*head);
    // A word the catalogue writes nowhere right before the head names a kind
    // of the thing no bill is known to hold.
    const std::u32string kind = head ? unwritten_kind(reading->own, *head, index.written_pairs) : std::u32string();
    const bool material_head = head && is_material_word(core::from_u32(*head));
    // An item that names no thing lays a finish of its first material,
    // where it writes no name of a bill of it.
    const std::string laid = head || !(writes_a_finish(reading->own) || writes_a_finish(SpanText(work_item.location)))
                                 ? std::string()
                                 : first_material_group(reading->own);
    // A name written whole says more than a head: the head alone names a
    // bill only where the item writes no candidate's whole name.
    // (A name a finishing verb follows is the thing the finish is put on:
    // 钢梯 of 钢梯刷防锈漆.)
    const bool writes_a_name = std::any_of(
        search_result["bills"].begin(), search_result["bills"].end(), [&work_item, &reading](const Json& bill) {
            const auto mention = item_title_mention(work_item, core::get_text_truthy(bill, "title"));
            return mention && mention->whole && finishing_verb_at(reading->own, mention->end) == SpanText::npos;
        });
    for (Json& bill : search_result["bills"]) {
        const std::string code = core::get_text_truthy(bill, "code");
        if (material_head) {
            const std::u32string title = compact_text(core::get_text_truthy(bill, "title"));
            if (title.size() > head->size() && title.compare(title.size() - head->size(), head->size(), *head) == 0) {
                bill[NAME_ENDS_ON_HEAD] = true;
            }
        } else if (head && head->size() >= 2 && !writes_a_name &&
                   (name_is_head(core::get_text_truthy(bill, "title"), *head, reading->own.chars()) ||
                    material_names_head(core::get_text_truthy(bill, "title"), *head, reading->own.chars()))) {
            bill[NAME_IS_HEAD] = core::from_u32(*head);
        } else if (head && head->size() == 1 && !writes_a_name &&
                   group_names_head(core::get_text_truthy(bill, "title"), head->front(), reading->own.chars())) {
            bill[NAME_IS_HEAD] = core::from_u32(*head);
        }
        // What a bill does to its thing, as its title and linked quota titles
        // write it (its work content names the removal of props and shoring).
        std::string what_it_does = core::get_text_truthy(bill, "title");
        if (const auto it = index.links_of_bill.find(code); it != index.links_of_bill.end()) {
            for (const std::size_t at : it->second) what_it_does += "|" + index.linked_quotas[at].quota_title;
        }
        if (const bool bill_removes = writes_removal(what_it_does); bill_removes != removes) {
            bill[REMOVAL_MISMATCH] = bill_removes ? "removes" : "builds";
        }
        for (const auto& by_quota : named.by_quota) {
            if (by_quota.code == code) bill[NAMED_BY_LINKED_QUOTA] = core::round_half_even(by_quota.coverage, 3);
        }
        if (std::find(named.by_best_quota.begin(), named.by_best_quota.end(), code) != named.by_best_quota.end()) {
            bill[BACKED_BY_BEST_QUOTA] = true;
        }
        for (const auto& [form_code, printed] : named.by_form) {
            if (form_code != code) continue;
            bill[NAMED_BY_FORM] = true;
            if (printed > 0.0) bill[PRINTED_HEADINGS] = core::round_half_even(printed, 3);
        }
        if (!code.empty()) {
            bill[LINKED_QUOTA_TITLES] =
                core::to_json_list(catalogue::linked_quota_titles(index, code, MAX_LINKED_TITLES));
        }
        if (!laid.empty() && !writes_a_name) {
            std::vector<std::string> texts = core::get_text_list(bill, LINKED_QUOTA_TITLES);
            texts.push_back(core::get_text_truthy(bill, "title"));
            // ... laid where the item lays it (a road's 标线 lays no coat on a
            // wall).
            if (std::any_of(texts.begin(), texts.end(),
                            [&laid](const std::string& text) { return material_groups(SpanText(text)).count(laid); }) &&
                works_on_item_surface(work_item, texts)) {
                bill[LAYS_ITEM_MATERIAL] = laid;
            }
        }
        if (!own.empty() || !read.empty() || unknown_work || head) {
            const std::u32string title = SpanText(core::get_text_truthy(bill, "title")).chars();
            std::u32string corpus = title;
            for (const char* key : {"characteristics", "work_content"}) {
                corpus += U'|' + SpanText(core::get_text_truthy(bill, key)).chars();
            }
            if (const auto it = index.links_of_bill.find(code); it != index.links_of_bill.end()) {
                for (const std::size_t at : it->second) {
                    corpus += U'|' + SpanText(index.linked_quotas[at].quota_title).chars();
                    corpus += U'|' + SpanText(index.linked_quotas[at].condition).chars();
                }
            }
            if (unknown_thing) {
                bill[HEAD_FIT] = "unknown";
            } else if (head) {
                static constexpr const char* FITS[] = {"written", "kin", "other"};
                HeadFit fit = head_fit(*head, title, corpus);
                if (fit == HeadFit::WRITTEN && names_another_kind(core::get_text_truthy(bill, "title"), *head, kind)) {
                    fit = HeadFit::KIN;
                }
                bill[HEAD_FIT] = FITS[static_cast<int>(fit)];
            }
            const auto share = [&corpus](const std::set<std::u32string>& pairs) { return share_in(corpus, pairs); };
            bill[EXPLAINED_SHARE] = core::round_half_even(std::max(share(own), share(read)), 3);
            if (unknown_work) {
                bill[CONTENT_SHARE] = 0.0;
            } else if (!own_content.empty() || !read_content.empty()) {
                bill[CONTENT_SHARE] = core::round_half_even(std::max(share(own_content), share(read_content)), 3);
                const auto whole = [&share](const std::set<std::u32string>& pairs) {
                    return !pairs.empty() && share(pairs) >= 1.0;
                };
                if (whole(all_own_content) || whole(all_read_content)) bill[WRITES_ALL_THE_WORK] = true;
            }
        }
    }
    mark_hosts(search_result, work_item, index);
    // A quota found for the item is held to the same account by its title:
    // one that writes none of what the work is (天棚抹灰 for a ceiling-type
    // air conditioner) prices no work of the item on its own.
    if (!search_result.contains("quotas") || !search_result["quotas"].is_array()) return;
    for (Json& quota : search_result["quotas"]) {
        if (!quota.is_object()) continue;
        if (const bool quota_removes = writes_removal(core::get_text_truthy(quota, "title"));
            quota_removes != removes) {
            quota[REMOVAL_MISMATCH] = quota_removes ? "removes" : "builds";
        }
    }
    if (own_content.empty() && read_content.empty() && !unknown_work) return;
    for (Json& quota : search_result["quotas"]) {
        if (!quota.is_object()) continue;
        const std::u32string title = SpanText(core::get_text_truthy(quota, "title")).chars();
        quota[CONTENT_SHARE] =
            unknown_work
                ? 0.0
                : core::round_half_even(std::max(share_in(title, own_content), share_in(title, read_content)), 3);
    }
}

std::optional<Json> choose_item_bill(const WorkItem& work_item, Json& search_result) {
    // Proposal assembly makes this very choice again on its own copy of the
    // result; asking it here (on a scratch copy, so its hints are written
    // once) keeps the bill whose links are loaded and the proposal's bill one.
    std::optional<Json> chosen = choose_proposal_bill_on_copy(work_item, search_result);
    if (!chosen || !search_result.contains("bills") || !search_result["bills"].is_array()) return chosen;

    const std::string id = core::get_text(*chosen, "record_id");
    Json* entry = nullptr;
    for (Json& bill : search_result["bills"]) {
        if (bill.is_object() && core::get_text(bill, "record_id") == id) {
            entry = &bill;
            break;
        }
    }
    if (!entry) return chosen;

    const std::vector<std::string> codes = preferred_bill_codes(work_item);
    const bool preferred = std::find(codes.begin(), codes.end(), core::get_text(*entry, "code")) != codes.end();
    const Json& links = core::get_list(search_result, "links");
    const bool linked = std::any_of(links.begin(), links.end(), [&id](const Json& link) {
        return core::get_text(link, "bill_record_id") == id && !core::get_text_truthy(link, "quota_record_id").empty();
    });
    const bool related = core::truthy_at(*entry, "relation_preferred");

    if (preferred) {
        Json probe = *entry;
        (*entry)["proposal_bill_score"] = core::round_half_even(bill_relevance(probe, work_item), 3);
        Json& reasons = (*entry)["match_reasons"];
        if (!reasons.is_array()) reasons = Json::array();
        if (std::find(reasons.begin(), reasons.end(), Json(ALIAS_CODE_REASON)) == reasons.end()) {
            reasons.push_back(ALIAS_CODE_REASON);
        }
    }
    if (preferred || linked || related) (*entry)["relation_preferred"] = true;

    // The copy handed back carries the driver's marks too.
    if (preferred) {
        (*chosen)["proposal_bill_score"] = (*entry)["proposal_bill_score"];
        (*chosen)["match_reasons"] = (*entry)["match_reasons"];
    }
    if (entry->contains("relation_preferred")) (*chosen)["relation_preferred"] = (*entry)["relation_preferred"];
    return chosen;
}

}  // namespace yh::pipeline::detail
