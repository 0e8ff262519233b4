#pragma once
// The recognition model: how a bill of the catalogue is scored for a work
// item beyond the fixed steps of the bill relevance, how the bills are
// ranked, and in which order ties are broken.
//
// The model reads the names the catalogue gives its work (catalogue_names.h)
// through one reading of the span (span_text.h) and adds typed signals
// (recognition_signals.h) to a bill's score: a name of the bill written in
// the description, a linked quota's title written, the quota the words rank
// first, words of the title written as words, a title naming another part of
// the building, and the word by which look-alike titles differ. Where a
// fixed step is wrong for the item (a one-character family word inside a
// longer word, a material word read as the object), it overrides that step
// and says so.

#include <optional>
#include <string>
#include <vector>

#include "catalogue/scans/name_index.h"
#include "core/json.h"
#include "pipeline/bill_form.h"
#include "pipeline/catalogue_names.h"
#include "pipeline/recognition_signals.h"
#include "pipeline/records.h"

namespace yh::pipeline::detail {

// The key of a chosen bill's list of why the model chose it ("名称命中：…",
// "部位：…"): the evidence of the signals that counted.
inline constexpr const char* RECOGNITION_REASONS = "recognition_reasons";
// ... and how sure the choice is ("firm" or "tentative").
inline constexpr const char* RECOGNITION_CONFIDENCE = "recognition_confidence";
inline constexpr const char* FIRM = "firm";
inline constexpr const char* TENTATIVE = "tentative";

// Adds the model's signals for one bill to a score that holds its fixed
// steps. `bill` is a bill map of a search result (with the driver's marks).
void add_catalogue_signals(const core::Json& bill, const WorkItem& work_item, BillScore& score);

// One bill of a ranking: its annotated copy, its score and the keys of the
// tie-break order.
struct RankedBill {
    core::Json bill;
    BillScore score;
    double total = 0.0;
    std::size_t facts_linked = 0;   // figures of the span its linked quotas print
    std::size_t absent_places = 0;  // places its title names that the span does not
    // The codes of look-alikes the span does not tell it apart from.
    std::vector<std::string> undecided_lookalikes = {};
};

// Scores every bill map of `bills` (on copies: the conflict gate's verdict is
// written onto them) with `score_one`, adds the look-alike contrast, and
// sorts them in the declared tie-break order (BILL_TIE_BREAKS), stably.
template <typename ScoreOne>
std::vector<RankedBill> rank_bills(const WorkItem& work_item, const core::Json& bills, ScoreOne&& score_one);

// The comparison of two ranked bills in the declared tie-break order.
bool ranks_before(const RankedBill& a, const RankedBill& b);

// How sure the choice of a ranked bill is: firm when the description names
// the bill's work (its code, its name or a name of it, a linked quota's
// title, the item's own object word), tentative when it rests only on words
// that narrow a choice (a family, a material, a place, a shared word, the
// best-ranked quota's link). A choice is never firm while a rival of the
// same discipline nothing speaks against is a namesake (two 矩形柱 of
// different chapters) whose texts account for more of the item's words,
// holds the item's object word where the choice does
// not, or is named by the item too within `CONTEST_MARGIN`.
std::string bill_confidence(const RankedBill& chosen, const WorkItem& work_item,
                            const std::vector<RankedBill>& rivals = {});
inline constexpr double CONTEST_MARGIN = 100.0;

// Adds the look-alike contrast and the tie-break keys to scored bills.
void finish_ranking(const WorkItem& work_item, std::vector<RankedBill>& ranked);

// A watcher of every ranking the bill selection makes, for the maintainers'
// command line that prints why a bill won (none by default). It is called
// from the analysis threads, so it must guard what it writes.
using RankingObserver = void (*)(const WorkItem& work_item, const std::vector<RankedBill>& ranked);
void set_ranking_observer(RankingObserver observer);
void observe_ranking(const WorkItem& work_item, const std::vector<RankedBill>& ranked);

template <typename ScoreOne>
std::vector<RankedBill> rank_bills(const WorkItem& work_item, const core::Json& bills, ScoreOne&& score_one) {
    std::vector<RankedBill> ranked;
    if (!bills.is_array()) return ranked;
    for (const auto& bill : bills) {
        if (!bill.is_object()) continue;
        RankedBill entry{bill, {}};
        entry.score = score_one(entry.bill, work_item);
        ranked.push_back(std::move(entry));
    }
    finish_ranking(work_item, ranked);
    return ranked;
}

// ---- the choices for one work item ----

// A text written as a bill is about the thing its first phrase names: an
// object the vocabulary read in its features (垫层 of 垫层材料种类) gives way
// to that name, and the headings it copies are noted in its semantic
// reading (FEATURE_HEADINGS). Returns whether it is written as a bill.
bool read_bill_form(WorkItem& work_item, const BillForms& forms);

// The bills an item names that its search may not have brought: by their
// own names, by a linked quota title it writes, by the quota its words rank
// first (or the linked quota titles that share most of its word pairs), and
// by the head of the thing it builds.
struct NamedBills {
    std::vector<std::string> codes;  // all of them, in that order, each once
    std::vector<QuotaNamedBill> by_quota;
    std::vector<std::string> by_best_quota;
    // The bills a text written as a bill names by its first phrase (of the
    // item's discipline when it has one), each with the share of its
    // headings the bill's feature column prints.
    std::vector<std::pair<std::string, double>> by_form;
    // The head noun of the thing the item builds (catalogue_head.h), read
    // once for the naming and the marking of its bills.
    std::optional<std::u32string> head;
};
NamedBills bills_the_item_names(const WorkItem& work_item, const core::Json& search_result,
                                const catalogue::NameIndex& index, const BillForms* forms = nullptr);

// Marks the bills of a search result with what named them, with the quota
// titles the catalogue links to them (for telling look-alikes apart) and
// with the share of the item's words their catalogue texts account for.
void mark_named_bills(core::Json& search_result, const NamedBills& named, const catalogue::NameIndex& index,
                      const WorkItem& work_item);

// The key of that share on a bill: of the pairs of neighbouring characters
// the item writes and the catalogue writes somewhere, how many the bill's
// own texts (title, linked quota titles and conditions, features, work
// content) write too. An item whose words its bill does not account for
// (天棚乳胶漆 against 天棚抹灰, 母线槽 against 线槽) is another work than it.
inline constexpr const char* EXPLAINED_SHARE = "explained_share";
// The share below which a choice is never firm.
inline constexpr double FIRM_EXPLAINED_SHARE = 0.75;
// The same share over the pairs that say what the work is (none inside a
// word that only says how, where or that something is done: 安装, 屋面,
// 热熔). A bill that accounts for none of them is no evidence of the work
// (喷灌管线安装 for "电梯安装"): the catalogue holds nothing for the item.
inline constexpr const char* CONTENT_SHARE = "content_share";
// The key of a bill whose texts write every one of those pairs, whether or
// not the catalogue writes them elsewhere too: its texts describe the work
// in full (刚竹 of 栽植竹类).
inline constexpr const char* WRITES_ALL_THE_WORK = "writes_all_the_work";

// The key of how a bill's catalogue texts meet the head noun of the thing
// the item builds (work_head.h): "written", "kin" (its title writes the
// head's last character: a kin thing, never a firm choice), "other" (another
// thing) or "unknown" (the catalogue writes that thing nowhere and no
// candidate is of its kind: it holds no bill for it). Absent where the item
// names no thing.
inline constexpr const char* HEAD_FIT = "head_fit";

// The key of a bill whose work is the opposite of the item's: it builds the
// thing the item removes (拆除砖墙 against 实心砖墙), or removes the thing the
// item builds (水泥混凝土路面 against 拆除路面). Such a bill prices other
// work: "builds" or "removes", as the bill does.
inline constexpr const char* REMOVAL_MISMATCH = "removal_mismatch";

// The keys of a bill that a text written as a bill names by its first
// phrase, and of the share of the text's feature headings its own feature
// column prints.
inline constexpr const char* NAMED_BY_FORM = "named_by_bill_form";
inline constexpr const char* PRINTED_HEADINGS = "printed_headings_share";
// The share of its headings a bill must print to be copied with them.
inline constexpr double COPIED_HEADINGS_SHARE = 0.5;

// Whether the text names the bill by its first phrase and follows it with
// the headings of its own feature column: the engineer copied the bill, and
// the values under its headings are their own words.
bool copied_with_its_features(const core::Json& bill);

// Whether the model refuses a bill as evidence of the work.
bool names_none_of_the_work(const core::Json& bill, const WorkItem& work_item);

// The search text of an item's catalogue words: the values of the
// thesaurus steps its reading took, then its own search text, within the
// catalogue's query length; empty when it took none.
std::string thesaurus_query(const WorkItem& work_item);

// The bill of the work item whose links are loaded, as an annotated copy, or
// none: the bill proposal assembly builds the item's proposal on. Marks the
// chosen bill's entry in `search_result` (relation_preferred; for a bill of
// the item's preferred codes also proposal_bill_score and the alias reason).
std::optional<core::Json> choose_item_bill(const WorkItem& work_item, core::Json& search_result);

}  // namespace yh::pipeline::detail
