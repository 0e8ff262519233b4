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

#include <string>
#include <vector>

#include "core/json.h"
#include "pipeline/recognition_signals.h"
#include "pipeline/records.h"

namespace yh::pipeline::detail {

// The key of a chosen bill's list of why the model chose it ("名称命中：…",
// "部位：…"): the evidence of the signals that counted.
inline constexpr const char* RECOGNITION_REASONS = "recognition_reasons";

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
};

// Scores every bill map of `bills` (on copies: the conflict gate's verdict is
// written onto them) with `score_one`, adds the look-alike contrast, and
// sorts them in the declared tie-break order (BILL_TIE_BREAKS), stably.
template <typename ScoreOne>
std::vector<RankedBill> rank_bills(const WorkItem& work_item, const core::Json& bills, ScoreOne&& score_one);

// The comparison of two ranked bills in the declared tie-break order.
bool ranks_before(const RankedBill& a, const RankedBill& b);

// Adds the look-alike contrast and the tie-break keys to scored bills.
void finish_ranking(const WorkItem& work_item, std::vector<RankedBill>& ranked);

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

}  // namespace yh::pipeline::detail
