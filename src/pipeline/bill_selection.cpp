/*
 * Scores catalogue bills against one work item and turns the scores into either one chosen bill or
 * a short list of related ones. The fixed signals compare normalized title, code and unit with the
 * item; a score that is already decisive stops there, and otherwise the catalogue signals and the
 * conflict gate follow. Choosing ranks all bills with this scoring, tests the leader for admission
 * and then lets boxes and common lamps claim a bill that names them. The related list reuses the
 * same relevance, adds weights of its own and applies a lower bar. Both work on copies, because
 * scoring writes annotations into the bill it is given.
 */
#include "pipeline/bill_selection.h"

#include <algorithm>
#include <numeric>
#include <set>
#include <string_view>

#include "catalogue/query_conditions.h"
#include "core/number_format.h"
#include "core/regex.h"
#include "core/text.h"
#include "pipeline/conflict_gate.h"
#include "pipeline/quota_roles.h"
#include "pipeline/catalogue_names.h"
#include "pipeline/recognition.h"
#include "pipeline/span_text.h"
#include "pipeline/segmentation.h"
#include "pipeline/trade_vocabulary.h"

namespace yh::pipeline {

using core::Json;
using core::Regex;

namespace detail {

// Rows are found by the exact object text, and the first match wins. The preferred and avoided
// words are looked for as they stand in the normalized title, so they have to be written in that
// form. An avoided word counts only when the item's own text lacks it: for 有梁板 the words 梁板 and 板
// add nothing while the item's text holds 有梁板, since it then holds them too. An empty avoided list
// leaves only the preferred word to judge by.
const std::vector<ObjectPreference> BILL_OBJECT_PREFERENCES = {
    {"有梁板", "有梁板", {"梁板", "板"}},
    {"楼梯", "楼梯", {"现浇楼梯"}},
    {"过梁", "过梁", {"预制过梁"}},
    {"加气混凝土砌块墙", "加气混凝土砌块墙", {"砌块墙", "墙"}},
    {"砖墙", "砖墙", {"砌体", "墙"}},
    {"砖基础", "砖基础", {}},
    {"保温屋面", "保温隔热", {"屋面保温", "保温"}},
    {"保温墙面", "保温隔热", {"保温墙面", "外墙保温"}},
    {"找平层", "找平", {"柱", "楼地面"}},
    {"垫层", "垫层", {"柱", "墙"}},
    {"防水层", "防水", {"柱", "钢筋"}},
    {"内墙抹灰", "墙、柱面一般抹灰", {"外墙", "天棚"}},
    {"外墙抹灰", "墙、柱面一般抹灰", {"内墙", "天棚"}},
    {"铝合金窗", "金属", {"窗", "管"}},
    {"防火门", "防火门", {"防火窗", "监控"}},
    {"吊顶", "天棚", {"吊顶", "空调"}},
    {"乳胶漆", "天棚", {"乳胶漆", "涂料"}},
    {"开关", "照明开关", {"低压电气", "开关柜"}},
    {"插座", "插座", {"开关柜", "地灯"}},
    {"接地极", "接地极", {"接地母线", "接地装置"}},
    {"地漏", "地漏", {"排水", "管"}},
    {"排水篦子", "给、排水附件", {"排水附件", "雨水口", "排水沟"}},
    {"侧石", "安砌侧", {"侧", "路牙"}},
    {"路灯杆", "常规照明灯", {"照明灯", "路灯控制柜"}},
    {"草坪", "铺种草皮", {"草坪", "绿化"}},
    {"草籽", "播植草", {"草籽", "草皮"}},
    {"园路", "园路面层", {"园路", "人行道"}},
    {"绿化用地", "整理绿化用地", {"绿化", "基地整理"}},
    {"水稳基层", "水泥稳定", {"稳定碎", "基层"}},
    {"沥青路面", "沥青混凝土", {"沥青路面"}},
    {"传力杆", "传力杆", {"钢筋", "路面"}},
    {"雨水检查井", "雨水检查井", {"检查井", "井室"}},
    {"雨水口", "雨水口", {}},
    {"排水沟", "排水沟", {"截水沟"}},
    {"雨水管", "雨水管", {"混凝土管", "雨水"}},
    {"污水管", "污水管", {"HDPE", "聚乙烯"}},
    {"路灯基础", "混凝土基础", {"设备基础", "路灯基础"}},
    {"配电柜", "配电柜", {"动力配电柜", "配电箱"}},
    {"电力电缆", "电力电缆", {"电缆"}},
    {"电线", "绝缘导线", {"电线", "导线"}},
    {"种植土", "栽植土回填", {"种植土", "土回填"}},
    {"香樟", "栽植乔木", {"移植乔木", "香樟"}},
    {"红叶石楠球", "栽植灌木", {"灌木球", "红叶石楠"}},
    {"绿篱", "栽植绿篱", {"绿篱"}},
    {"水池防水", "防水", {"水池", "涂膜"}},
};

}  // namespace detail

namespace {

// Inclusive and compared with the unrounded total: 60.0 is admitted, 59.9996 is not, although it
// would be shown as 60.0.
constexpr double SELECTION_THRESHOLD = 60.0;

// What a related bill's relevance gains or loses beside the bill relevance,
// and the least relevance a related bill is shown with.
struct RelatedBillWeights {
    double rigid_proofing;  // a mortar damp course and a rigid or mortar waterproofing title
    double other_proofing;  // ... and another waterproofing title
    double stone_title;     // granite slabs and a stone or paving title
    double not_paving;      // ... that names milling, demolition, casting or bedding
    double least_shown;
};

constexpr RelatedBillWeights RELATED_BILL_WEIGHTS = {
    .rigid_proofing = 90.0,
    .other_proofing = 20.0,
    .stone_title = 120.0,
    .not_paving = -90.0,
    .least_shown = 40.0,
};
constexpr std::string_view SEMANTIC_MATCH_REASON = "施工事项语义与清单名称一致";
constexpr std::string_view RELATED_BILL_REASON = "相关清单候选，仅供所属专业人员判断；未形成清单-定额确认关系";


// The result points into the static table, so it stays valid and nobody owns it. Null means the
// object has no row, and the caller then adds neither a preference nor an avoided-word signal.
const detail::ObjectPreference* preference_for(std::string_view object) {
    for (const auto& row : detail::BILL_OBJECT_PREFERENCES) {
        if (row.object == object) return &row;
    }
    return nullptr;
}

// Appends texts to the list at `key`, keeping the earlier entries first and
// every text once.
void merge_texts(Json& record, std::string_view key, const std::vector<std::string>& extra) {
    std::vector<std::string> texts = core::get_text_list(record, key);
    texts.insert(texts.end(), extra.begin(), extra.end());
    record[std::string(key)] = core::to_json_list(core::dedupe(texts));
}

// Breaks ties between related bills of equal relevance; it is not part of the relevance itself. A
// bill without a score counts as 0.
double retrieval_score(const Json& bill) { return core::get_real(bill, "score", 0.0); }

// Whether a bill is of another make than the item (its name writes only
// other materials, its quotas lay none of the item's) and its texts write
// none of the item's words: the object word its title shares (墙 of 实心砖墙
// for a wall of 浆砌片石) is then all that ties it to the work, and it is no
// bill for it.
bool another_make_in_name_only(const detail::RankedBill& ranked) {
    // The share has to be present before it can count against the bill: a missing share means it
    // was not worked out, not that nothing was explained. Both conditions are needed, so a bill of
    // another material that still explains some of the item's words stays eligible.
    return ranked.score.counts(SignalKind::OTHER_MATERIAL) && ranked.bill.contains(detail::EXPLAINED_SHARE) &&
           core::get_real(ranked.bill, detail::EXPLAINED_SHARE, 1.0) <= 0.0;
}

// The threshold and the absence of hard conflicts bind every bill. A decisive score waives only
// the two checks on whether the bill names the work, since a written code may well belong to a
// bill whose title shares no word with the item.
bool admissible(const detail::RankedBill& ranked, const WorkItem& work_item) {
    return ranked.total >= SELECTION_THRESHOLD && !core::truthy_at(ranked.bill, "hard_conflicts") &&
           (ranked.score.decisive() ||
            (!detail::names_none_of_the_work(ranked.bill, work_item) && !another_make_in_name_only(ranked)));
}

}  // namespace

namespace detail {

// Only reads the bill and adds to the score. Title and search text are normalized alike before
// they are compared, while code and source span are taken as written. The code test has to come
// first because it returns at once and keeps every later signal, for or against, out of the score.
void add_fixed_bill_signals(const Json& bill, const WorkItem& work_item, BillScore& score) {
    const std::string title = normalized_trade_text(core::get_text_truthy(bill, "title"));
    const std::string source = normalized_trade_text(work_item.search_text());
    const std::string& span = work_item.source_span;
    const std::string code = core::get_text_truthy(bill, "code");

    // A bill code written in the description decides alone.
    static const Regex CODE(R"((?<!\d)(\d{9,12})(?:-\d{3})?(?!\d))");
    // Spaces are removed so that a code typed in groups is still one run of digits. The first code
    // found is the one tested, and the bill's code must begin with it: a written 031001008 fits
    // that code and longer ones that start with it. A suffix of a hyphen and three digits is
    // allowed but not compared.
    const std::string compact_span = core::remove_spaces(span);
    if (const auto m = CODE.search(compact_span); m && core::starts_with(code, m->view(1))) {
        score.add(SignalKind::CODE_WRITTEN, m->str(1));
        return;
    }

    if (core::truthy_at(bill, "relation_preferred")) score.add(SignalKind::RELATION_PREFERRED);

    static const Regex BOARD_FINISH(R"(吊顶|矿棉板|铝扣板|石膏板|地砖|花岗(?:岩|石)板|人行道板)");
    static const Regex STONE_BOARD(R"(花岗(?:岩|石)板|石材板|人行道板)");
    // 管 preceded by 风 does not match, so an air duct title (风管) is not taken for a water pipe,
    // while 钢管 or a title starting with 管 is.
    static const Regex PIPE(R"((?:^|[^风])管(?:道)?)");
    std::set<std::string> source_families = family_hits(source, OBJECT_FAMILIES);
    // 石膏板 or 花岗岩板 end in 板 without being a structural slab. Taking 板构件 out of the item's families
    // keeps such a finish from sharing a family with slab bills; erasing a label that is not there
    // does nothing.
    if (BOARD_FINISH.test(source) || STONE_BOARD.test(source)) source_families.erase("板构件");
    const std::set<std::string> title_families = family_hits(title, OBJECT_FAMILIES);
    const bool pipe_source = source_families.count("给水管道") > 0 || source_families.count("排水管道") > 0;
    std::vector<std::string> shared;
    for (const std::string& label : source_families) {
        if (title_families.count(label)) shared.push_back(label);
    }
    // Several shared families still make one signal, with the labels joined in its text. The pipe
    // title is a fallback for a water or drain pipe item whose families do not meet the title's,
    // so the two signals never add up.
    if (!shared.empty()) {
        score.add(SignalKind::SHARED_FAMILY, core::join(shared, "、"));
    } else if (pipe_source && PIPE.test(title)) {
        score.add(SignalKind::PIPE_TITLE);
    }

    const std::string object = normalized_trade_text(work_item.object);
    // The empty check matters: an empty text is a substring of every title, so an item without an
    // object would otherwise match all bills. The action and the material below are guarded for
    // the same reason.
    if (!object.empty() && core::contains(title, object)) score.add(SignalKind::OBJECT_IN_TITLE, work_item.object);

    // Looked up with the object as written, not its normalized form, because the table is keyed by
    // the plain object words. Each avoided word found in the title adds a signal of its own, so a
    // title can be marked more than once.
    if (const auto* row = preference_for(work_item.object)) {
        if (core::contains(title, row->preferred)) score.add(SignalKind::OBJECT_PREFERENCE, row->preferred);
        for (const auto& word : row->avoided) {
            if (core::contains(title, word) && !core::contains(source, word)) score.add(SignalKind::AVOIDED_WORD, word);
        }
    }

    const std::string action = normalized_trade_text(work_item.action);
    if (!action.empty() && core::contains(title, action)) score.add(SignalKind::ACTION_IN_TITLE, work_item.action);

    const std::string material = normalized_trade_text(work_item.material);
    if (!material.empty() && core::contains(title, material)) {
        // One of the two signals is added, never both: a material of length 5 or more counts as
        // long, because a long name found whole in a title is much less likely to be there by
        // chance than a short one.
        score.add(core::length(material) >= 5 ? SignalKind::LONG_MATERIAL : SignalKind::MATERIAL_IN_TITLE,
                  work_item.material);
    }

    static const Regex GRANITE_TITLE(R"(花岗(?:岩|石)|石材|块料|硬质地面|园路|人行道)", Regex::CASELESS);
    // Paving titles often say 块料 or 园路 instead of granite, so the plain material test above would
    // miss them. The material must be exactly 花岗岩板.
    if (work_item.material == "花岗岩板" && GRANITE_TITLE.test(title)) score.add(SignalKind::GRANITE, "花岗岩板");

    const std::set<std::string> source_materials = family_hits(source, MATERIAL_GROUPS);
    // The item must be a water or drain pipe and of a plastic pipe material. The bill may show its
    // side through the title or the code prefix, so a title that does not write 塑料管 can still
    // match.
    if (pipe_source && source_materials.count("塑料管材") > 0 &&
        (core::contains(title, "塑料管") || core::starts_with(code, "031001008"))) {
        score.add(SignalKind::PLASTIC_PIPE, "塑料管");
    }

    static const Regex CONCRETE_ROAD(R"(水泥混凝土(?:路面)?)");
    static const Regex BASE_COURSE(R"(基层|水稳|水泥稳定|稳定碎|稳定砾)");
    // The whole title must be 水泥混凝土, with or without 路面. A longer title that merely contains the
    // words, such as one for a base course, does not count, and neither does an item whose own
    // text speaks of a base.
    if (source_families.count("道路路面") > 0 && CONCRETE_ROAD.fullmatch(title) && core::starts_with(code, "040203") &&
        !BASE_COURSE.test(source)) {
        score.add(SignalKind::CONCRETE_ROAD, "水泥混凝土路面");
    }

    // Judged only when the item itself is a base course. A title with 稳定 passes both title tests
    // at once. 混凝土基层 names a base but nothing stabilised, so it gets neither signal, while a title
    // with 混凝土 and no base word is marked as not a base.
    if (BASE_COURSE.test(source)) {
        static const Regex BASE_OR_STABLE(R"(基层|稳定)");
        static const Regex STABILISED(R"(稳定|碎|砾)");
        static const Regex CONCRETE(R"(混凝土)");
        if (BASE_OR_STABLE.test(title) && STABILISED.test(title)) {
            score.add(SignalKind::STABILISED_BASE, "稳定基层");
        } else if (CONCRETE.test(title) && !BASE_OR_STABLE.test(title)) {
            score.add(SignalKind::NOT_A_BASE);
        }
    }

    // The item's side is read first and the title is then compared with it. An outdoor word
    // outweighs 箱, so 室外消火栓箱 counts as outdoor. With neither 箱 nor an outdoor word the side is
    // unknown, and no signal is added in either direction.
    if (core::contains(source, "消火栓") && core::contains(title, "消火栓")) {
        static const Regex OUTDOOR(R"(室外|地上式|地下式)");
        const bool outdoor = OUTDOOR.test(source);
        if (core::contains(source, "箱") && !outdoor) {
            if (core::contains(title, "室内消火栓")) {
                score.add(SignalKind::HYDRANT_FITS, "室内消火栓");
            } else if (core::contains(title, "室外消火栓")) {
                score.add(SignalKind::HYDRANT_OTHER_SIDE);
            }
        } else if (outdoor) {
            if (core::contains(title, "室外消火栓")) {
                score.add(SignalKind::HYDRANT_FITS, "室外消火栓");
            } else if (core::contains(title, "室内消火栓")) {
                score.add(SignalKind::HYDRANT_OTHER_SIDE);
            }
        }
    }

    // A 钢筋 bill measured by mass pays for the bars, not for the member they lie in, so it is
    // marked unless the item's text speaks of 钢筋.
    if (unit_dimension(core::get(bill, "unit")) == "mass" && core::contains(title, "钢筋") && !core::contains(source, "钢筋")) {
        score.add(SignalKind::REBAR_BY_MASS);
    }

    // These words narrow a bill to a special kind of work. Each is tested alone, so a title with
    // both adds two signals when the item writes neither.
    for (const char* word : {"劲性", "钢管"}) {
        if (core::contains(title, word) && !core::contains(source, word)) score.add(SignalKind::SPECIALISATION, word);
    }

    const std::string& location = work_item.location;
    if (!location.empty()) {
        const std::string normalized_location = normalized_trade_text(location);
        // At most one location signal is added, and the order decides which. 墙 and 屋面 are matched
        // by the shared word alone, so 外墙 as location fits any title with 墙. Only when both fail
        // is the whole normalized location looked for in the title.
        if (core::contains(location, "墙") && core::contains(title, "墙")) {
            score.add(SignalKind::LOCATION_IN_TITLE, "墙");
        } else if (core::contains(location, "屋面") && core::contains(title, "屋面")) {
            score.add(SignalKind::LOCATION_IN_TITLE, "屋面");
        } else if (!normalized_location.empty() && core::contains(title, normalized_location)) {
            score.add(SignalKind::OTHER_LOCATION_WORD, location);
        }
    }

    // Checked against the source span instead of the search text, so the restriction is lifted
    // only when the description itself writes 单独.
    if (core::contains(title, "单独") && !core::contains(span, "单独")) score.add(SignalKind::SEPARATE_ONLY);

    // Must be read before the conflict gate runs, since score_bill merges the gate's findings into
    // the same key afterwards. Scoring the same copy a second time would therefore count its own
    // findings as earlier conflicts; score a fresh copy each time.
    if (core::truthy_at(bill, "conflicts")) score.add(SignalKind::EARLIER_CONFLICT);
}

BillScore score_bill(Json& bill, const WorkItem& work_item) {
    BillScore score;
    add_fixed_bill_signals(bill, work_item, score);
    // A decisive bill skips both the catalogue signals and the conflict gate, so no hard_conflicts
    // are written for it here.
    if (score.decisive()) return score;
    add_catalogue_signals(bill, work_item, score);
    const std::vector<std::string> hard = semantic_conflicts(work_item, bill, false);
    if (!hard.empty()) {
        // The hard conflicts are replaced, while the general conflicts keep what the record
        // already had and gain the new ones. However many conflicts there are, one signal is
        // added, and it carries the first of them as its text.
        bill["hard_conflicts"] = core::to_json_list(hard);
        merge_texts(bill, "conflicts", hard);
        score.add(SignalKind::HARD_CONFLICT, hard.front());
    }
    return score;
}

// The number is not the only effect: the bill passed in keeps the conflict annotations that
// score_bill writes.
double bill_relevance(Json& bill, const WorkItem& work_item) { return score_bill(bill, work_item).total(); }

}  // namespace detail

std::optional<Json> select_bill_candidate(const WorkItem& work_item, const Json& bills) {
    if (!bills.is_array()) return std::nullopt;
    std::vector<detail::RankedBill> ranked = detail::rank_bills(work_item, bills, detail::score_bill);
    // Runs before the admission test, so a ranking that ends without a chosen bill is observed as
    // well.
    detail::observe_ranking(work_item, ranked);
    // The leader has to pass before any preference is considered. A box or lamp bill can take the
    // place of an admissible leader, but it cannot rescue an item whose leader was turned down.
    if (ranked.empty() || !admissible(ranked.front(), work_item)) return std::nullopt;

    // Distribution boxes and common lamps have many lexical neighbours; a bill
    // that names them wins, but only when it is itself admissible.
    const std::string source = detail::normalized_trade_text(work_item.search_text());
    static const Regex COMMON_LAMP(R"(普通灯具|吸顶灯|照明灯)", Regex::CASELESS);
    // Holds pointers into the ranked list, which must therefore not be resized or reordered from
    // here until the result has been copied.
    std::vector<const detail::RankedBill*> preferred;
    const bool boxes = core::contains(source, "配电箱");
    // Boxes go first: an item that mentions both a 配电箱 and a lamp is handled as a box only.
    const bool lamps = !boxes && detail::family_hits(source, detail::OBJECT_FAMILIES).count("灯具") > 0;
    if (boxes || lamps) {
        for (const auto& scored : ranked) {
            const std::string title = detail::normalized_trade_text(core::get_text_truthy(scored.bill, "title"));
            if (boxes ? core::contains(title, "配电箱") : COMMON_LAMP.test(title)) preferred.push_back(&scored);
        }
        // Best total first, with the code settling equal totals so that the choice does not hang
        // on retrieval order.
        std::stable_sort(preferred.begin(), preferred.end(), [](const detail::RankedBill* a, const detail::RankedBill* b) {
            if (a->total != b->total) return a->total > b->total;
            return core::get_text_truthy(a->bill, "code") < core::get_text_truthy(b->bill, "code");
        });
    }
    // Unless the item names the lamp or box the ranking chose (水晶吊灯, read
    // 装饰灯, is that bill's thing, not a common lamp's): the ranking then
    // overrides the preference, and the choice is to be checked.
    const bool named_other = !preferred.empty() && ranked.front().score.counts(SignalKind::OBJECT_IN_TITLE) &&
                             !preferred.front()->score.counts(SignalKind::OBJECT_IN_TITLE);
    // If the preferred bill is overridden or not admissible itself, the leader stands, which has
    // already passed the admission test above.
    const detail::RankedBill& chosen = (!preferred.empty() && !named_other && admissible(*preferred.front(), work_item))
                                           ? *preferred.front()
                                           : ranked.front();

    Json result = chosen.bill;
    // The rounding comes after all comparisons and affects only the stored figure.
    result["proposal_bill_score"] = core::round_half_even(chosen.total, 3);
    merge_texts(result, "match_reasons", {std::string(SEMANTIC_MATCH_REASON)});
    result[detail::RECOGNITION_REASONS] = core::to_json_list(chosen.score.reasons());
    result[detail::RECOGNITION_CONFIDENCE] =
        named_other ? std::string(detail::TENTATIVE) : detail::bill_confidence(chosen, work_item, ranked);
    return result;
}

namespace detail {

// Unlike the selection, this needs no admissible leader. Each bill is copied, dropped if it
// conflicts, scored, adjusted for waterproofing and granite, and held against the lower bar;
// sorting and removal of repeated records follow.
std::vector<Json> related_bill_candidates(const WorkItem& work_item, const Json& bills, long long limit) {
    struct Related {
        Json bill;
        double score;
        std::size_t position;
    };
    const std::string source = catalogue::normalize_trade_description(work_item.source_span);
    static const Regex MORTAR(R"(防水砂浆|砂浆)", Regex::CASELESS);
    static const Regex RIGID_PROOFING(R"(刚性防水|防水层|砂浆防水)", Regex::CASELESS);
    static const Regex PROOFING(R"(防水)");
    static const Regex STONE_TITLE(R"(花岗|石材|块料|硬质地面|园路|人行道)", Regex::CASELESS);
    static const Regex NOT_PAVING(R"(铣刨|拆除|现浇|垫层)", Regex::CASELESS);

    std::vector<Related> related;
    if (bills.is_array()) {
        std::size_t position = 0;
        for (const auto& bill : bills) {
            // The position is counted before any entry is skipped, so it is the bill's place in
            // the input list.
            const std::size_t here = position++;
            // Without a record id a bill could not be told from its repeats when the list is
            // thinned out below.
            if (!bill.is_object() || !core::truthy_at(bill, "record_id")) continue;
            Json copy = bill;
            // The gate is asked here directly because score_bill does not reach it for a decisive
            // score. A bill whose code is written in the description is thus still left out when
            // it conflicts.
            if (!semantic_conflicts(work_item, copy, false).empty()) continue;
            double score = bill_relevance(copy, work_item);
            const std::string title = core::get_text_truthy(copy, "title");
            if (work_item.object == "防水" && MORTAR.test(source)) {
                // The rigid test goes first because its titles may also contain 防水: a 防水层 title
                // gains 90, a 涂膜防水 title 20. For mortar waterproofing a title with neither is
                // dropped outright, whatever its relevance.
                if (RIGID_PROOFING.test(title)) {
                    score += RELATED_BILL_WEIGHTS.rigid_proofing;
                } else if (PROOFING.test(title)) {
                    score += RELATED_BILL_WEIGHTS.other_proofing;
                } else {
                    continue;
                }
            }
            if (work_item.material == "花岗岩板") {
                if (!STONE_TITLE.test(title)) continue;
                score += RELATED_BILL_WEIGHTS.stone_title;
                // The two weights add up: a stone or paving title that also names 拆除 gains 120 -
                // 90 = 30, so it needs a relevance of at least 10 to be shown.
                if (NOT_PAVING.test(title)) score += RELATED_BILL_WEIGHTS.not_paving;
            }
            if (score < RELATED_BILL_WEIGHTS.least_shown) continue;
            copy["candidate_score"] = core::round_half_even(score, 3);
            copy["candidate_reason"] = std::string(RELATED_BILL_REASON);
            related.push_back({std::move(copy), score, here});
        }
    }
    // Sorted by unrounded score, then by retrieval score, then by place in the input list, so
    // equal input gives equal order.
    std::stable_sort(related.begin(), related.end(), [](const Related& a, const Related& b) {
        if (a.score != b.score) return a.score > b.score;
        const double sa = retrieval_score(a.bill);
        const double sb = retrieval_score(b.bill);
        if (sa != sb) return sa > sb;
        if (a.position != b.position) return a.position < b.position;
        return core::get_text_truthy(a.bill, "code") < core::get_text_truthy(b.bill, "code");
    });
    // A limit of zero or below still allows one bill. The lower bound is applied before the cast,
    // since a negative number would turn into a huge unsigned one.
    const std::size_t cap = static_cast<std::size_t>(std::max<long long>(1, limit));
    std::vector<Json> out;
    std::set<std::string> seen;
    for (auto& entry : related) {
        if (out.size() >= cap) break;
        // Repeats are dropped after sorting, so the best-scored copy of a record is the one kept.
        // The id is read before the bill is moved out of its entry.
        if (!seen.insert(core::get_text_truthy(entry.bill, "record_id")).second) continue;
        out.push_back(std::move(entry.bill));
    }
    return out;
}

// A machine status outranks everything else, whatever its letter case. Next comes the alignment,
// taken from the metadata when the item has none of its own. master_only settles the answer even
// if a path and page are present; for other values besides master_pdf both path and page are
// needed to count as linked.
std::string source_status(const Json& item) {
    const std::string status = core::to_upper(core::get_text_truthy(item, "source_status"));
    if (status == "MACHINE_CANDIDATE" || status == "MACHINE_RELATION_CANDIDATE") return "machine_candidate";
    std::string alignment = core::get_text_truthy(item, "alignment_status");
    if (alignment.empty()) alignment = core::get_text_truthy(core::get_map(item, "metadata"), "alignment");
    if (alignment == "master_only") return "structured_only";
    if (alignment == "master_pdf" || (core::truthy_at(item, "source_path") && core::truthy_at(item, "pdf_page"))) {
        return "source_page_linked";
    }
    return "structured_only";
}

}  // namespace detail
}  // namespace yh::pipeline
