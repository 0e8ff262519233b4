#include "pipeline/recognition.h"

#include <algorithm>
#include <set>

#include "core/regex.h"
#include "core/text.h"
#include "pipeline/catalogue_names.h"
#include "pipeline/segmentation.h"
#include "pipeline/span_text.h"
#include "pipeline/trade_vocabulary.h"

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

constexpr double LOOKALIKE_WEIGHT = 100.0;

}  // namespace

void add_catalogue_signals(const Json& bill, const WorkItem& work_item, BillScore& score) {
    const std::string raw_title = core::get_text_truthy(bill, "title");
    const std::string title = normalized_trade_text(raw_title);
    const std::string source = normalized_trade_text(work_item.search_text());
    const SpanText& title_reading = *span_text(title);
    const SpanText& source_reading = *span_text(source);

    // A family the title shows only inside a longer word of its own is not
    // the span's; the pipe rule then speaks as it would have.
    if (score.has(SignalKind::SHARED_FAMILY)) {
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

    // A one-character object inside a longer word of the title is no hit; a
    // material word read as the object (混凝土 of "细石混凝土刚性层") says what
    // the work is made of more than which work it is.
    const std::string object = normalized_trade_text(work_item.object);
    bool object_hit = false;
    if (score.has(SignalKind::OBJECT_IN_TITLE)) {
        if (core::length(object) == 1 && title_reading.only_inside_other_words(core::to_u32(object), source_reading)) {
            score.override_fixed(SignalKind::OBJECT_IN_TITLE);
            score.add(SignalKind::WORD_INSIDE_OTHER_WORD, work_item.object + "只是标题中另一个词的一部分");
        } else if (is_material_word(work_item.object)) {
            score.override_fixed(SignalKind::OBJECT_IN_TITLE);
            score.add(SignalKind::MATERIAL_AS_OBJECT, work_item.object);
            object_hit = true;
        } else {
            object_hit = true;
        }
    }
    bool hit = object_hit || score.counts(SignalKind::SHARED_FAMILY) || score.counts(SignalKind::PIPE_TITLE);

    // A bill whose name the description writes is the work it names, whether
    // or not the vocabulary knows the word; a longer name says more. A part
    // of a title that is a material word (水泥砂浆 of "喷射混凝土、水泥砂浆")
    // names what the work is made of, not the work.
    const std::string normalized_span = normalized_trade_text(work_item.source_span);
    if (const auto mention = title_mention(normalized_span, raw_title);
        mention && (mention->whole || !is_material_word(mention->name))) {
        score.add(object_hit ? SignalKind::NAME_BESIDE_OBJECT : SignalKind::NAME_WRITTEN, mention->name);
        score.add(SignalKind::NAME_LENGTH, {},
                  std::min(NAME_LENGTH_CAP / signal_weight(SignalKind::NAME_LENGTH).weight,
                           static_cast<double>(core::length(mention->name))));
        if (mention->whole && mention_is_everything(normalized_span, *mention)) score.add(SignalKind::OWN_NAME);
        hit = true;
    }

    // Words of the title the description writes as words of its own, when
    // nothing stronger ties it to the bill. A shared place (屋面, 墙面)
    // supports them; alone it says where the work is, not what it is
    // (屋面光伏组件安装 is no roofing bill).
    if (!hit) {
        const std::vector<std::string> words = shared_title_words(work_item, raw_title);
        const bool only_places = std::all_of(words.begin(), words.end(), is_place_term);
        if (!words.empty() && !only_places) {
            score.add(SignalKind::SHARED_TITLE_WORDS, core::join(words, "、"),
                      static_cast<double>(std::min(words.size(), SHARED_TITLE_WORDS_COUNTED)));
        }
    }

    // A quota title the description writes links to this bill (the more of
    // the description it writes, the surer); or the quota its words rank
    // first does.
    if (core::truthy_at(bill, NAMED_BY_LINKED_QUOTA)) {
        score.add(SignalKind::LINKED_QUOTA_NAMED, "关联定额");
        score.add(SignalKind::LINKED_QUOTA_COVERAGE, {},
                  std::min(1.0, core::get_real(bill, NAMED_BY_LINKED_QUOTA)));
    } else if (core::truthy_at(bill, BACKED_BY_BEST_QUOTA)) {
        score.add(SignalKind::BEST_QUOTA_BACKING, "首选定额");
    }

    // Work on another part of the building than the one described.
    if (names_other_surface(work_item, raw_title)) score.add(SignalKind::OTHER_SURFACE);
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
    const std::vector<double> contrast = lookalike_contrast(work_item, titles, LOOKALIKE_WEIGHT, &linked);
    const std::vector<std::string> figures = span_text(work_item.source_span)->figures();
    const SpanText where(work_item.source_span + " " + work_item.location);
    for (std::size_t i = 0; i < ranked.size(); ++i) {
        if (contrast[i] > 0) ranked[i].score.add(SignalKind::LOOKALIKE_WORD_HELD, {}, contrast[i] / LOOKALIKE_WEIGHT);
        if (contrast[i] < 0) ranked[i].score.add(SignalKind::LOOKALIKE_WORD_MISSING, {}, -contrast[i] / LOOKALIKE_WEIGHT);
        ranked[i].total = ranked[i].score.total();
        if (!figures.empty()) ranked[i].facts_linked = linked_fact_fit(figures, linked[i]);
        ranked[i].absent_places = places_not_written(where, *span_text(titles[i]));
    }
    std::stable_sort(ranked.begin(), ranked.end(), ranks_before);
}

}  // namespace yh::pipeline::detail
