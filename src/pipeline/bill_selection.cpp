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
#include "pipeline/recognition.h"
#include "pipeline/segmentation.h"
#include "pipeline/trade_vocabulary.h"

namespace yh::pipeline {

using core::Json;
using core::Regex;

namespace detail {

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

constexpr double SELECTION_THRESHOLD = 60.0;
constexpr double LOOKALIKE_WEIGHT = 100.0;
constexpr double OTHER_SURFACE_PENALTY = 100.0;
constexpr double LINKED_QUOTA_NAMED = 120.0;
constexpr double LINKED_QUOTA_COVERAGE = 200.0;
constexpr double BEST_QUOTA_BACKING = 150.0;
constexpr double SHARED_WORD = 45.0;
constexpr double MATERIAL_OBJECT = 80.0;
constexpr double OWN_NAME = 200.0;
constexpr std::string_view SEMANTIC_MATCH_REASON = "施工事项语义与清单名称一致";
constexpr std::string_view RELATED_BILL_REASON = "相关清单候选，仅供所属专业人员判断；未形成清单-定额确认关系";

bool has(std::string_view text, std::string_view word) { return core::contains(text, word); }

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

double retrieval_score(const Json& bill) { return core::get_real(bill, "score", 0.0); }

struct ScoredBill {
    Json bill;
    double relevance;
    std::size_t facts_linked = 0;   // see linked_fact_fit
    std::size_t absent_places = 0;  // see places_not_written
};

// How many places (基础, 屋面, 外墙 ...) a bill's title names that the work
// item does not: among bills tied on everything else (基础梁 / 矩形梁 for
// "框架梁 C30") the one that puts the work in a place the description never
// names is the less likely.
std::size_t places_not_written(std::string_view where, std::string_view title) {
    static const std::vector<std::string> PLACES = [] {
        std::vector<std::string> out;
        for (const std::string& place : location_terms()) out.push_back(detail::normalized_trade_text(place));
        return out;
    }();
    const std::string named = detail::normalized_trade_text(title);
    std::size_t count = 0;
    for (const std::string& word : PLACES) {
        if (!word.empty() && core::contains(named, word) && !core::contains(where, word)) ++count;
    }
    return count;
}

// The figures the span writes (240, M7.5, DN25, C30 …), each once.
std::vector<std::string> span_figures(std::string_view span) {
    static const Regex FIGURE(R"((?<![A-Za-z0-9.])[A-Za-z]{0,3}\d+(?:\.\d+)?)");
    return core::dedupe(FIGURE.findall(core::to_upper(span)));
}

// How many of the span's figures the best fitting of a bill's linked quota
// titles writes, each as a figure of its own: among bills tied on
// everything else (实心 / 多孔 / 空心砖墙 for "M7.5砂浆砌筑砖墙 240厚") the one
// whose own quotas print what the description gives is the work described.
std::size_t linked_fact_fit(const std::vector<std::string>& figures, const std::vector<std::string>& titles) {
    const auto digit_or_point = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; };
    const auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
    std::size_t best = 0;
    for (const std::string& title : titles) {
        const std::string upper = core::to_upper(title);
        std::size_t fit = 0;
        for (const std::string& figure : figures) {
            for (std::size_t at = upper.find(figure); at != std::string::npos; at = upper.find(figure, at + 1)) {
                // 240 must not be read inside 1240 or 24.0, nor M5 inside CM5.
                const bool joined_before =
                    at > 0 && (digit_or_point(upper[at - 1]) || (letter(figure[0]) && letter(upper[at - 1])));
                const std::size_t end = at + figure.size();
                const bool joined_after = end < upper.size() && digit_or_point(upper[end]);
                if (!joined_before && !joined_after) {
                    ++fit;
                    break;
                }
            }
        }
        best = std::max(best, fit);
    }
    return best;
}

bool admissible(const ScoredBill& scored) {
    return scored.relevance >= SELECTION_THRESHOLD && !core::truthy_at(scored.bill, "hard_conflicts");
}

}  // namespace

namespace detail {

double bill_relevance(Json& bill, const WorkItem& work_item) {
    const std::string title = normalized_trade_text(core::get_text_truthy(bill, "title"));
    const std::string source = normalized_trade_text(work_item.search_text());
    const std::string& span = work_item.source_span;
    const std::string code = core::get_text_truthy(bill, "code");

    // A bill code written in the description decides alone.
    static const Regex CODE(R"((?<!\d)(\d{9,12})(?:-\d{3})?(?!\d))");
    const std::string compact_span = core::remove_spaces(span);
    if (const auto m = CODE.search(compact_span); m && core::starts_with(code, m->view(1))) {
        return 1000.0;
    }

    double score = 0.0;
    bool hit = false;

    if (core::truthy_at(bill, "relation_preferred")) score += 40;

    static const Regex BOARD_FINISH(R"(吊顶|矿棉板|铝扣板|石膏板|地砖|花岗(?:岩|石)板|人行道板)");
    static const Regex STONE_BOARD(R"(花岗(?:岩|石)板|石材板|人行道板)");
    static const Regex PIPE(R"((?:^|[^风])管(?:道)?)");
    std::set<std::string> source_families = family_hits(source, OBJECT_FAMILIES);
    if (BOARD_FINISH.test(source) || STONE_BOARD.test(source)) source_families.erase("板构件");
    const std::set<std::string> title_families = family_hits(title, OBJECT_FAMILIES);
    const bool pipe_source = source_families.count("给水管道") > 0 || source_families.count("排水管道") > 0;
    // A family the title shows only by one character inside a word of its
    // own (门 of 阀门) is not the span's.
    const auto shows_family = [&](const std::string& label) {
        if (title_families.count(label) == 0) return false;
        for (const FamilyGroup& group : OBJECT_FAMILIES) {
            if (group.label != label) continue;
            for (const std::string& alias : group.aliases) {
                const std::string word = normalized_trade_text(alias);
                if (word.empty() || !has(title, word)) continue;
                if (core::length(word) > 1 || !char_only_in_other_words(title, word, source)) return true;
            }
            return false;
        }
        return true;
    };
    const bool shared_family = std::any_of(source_families.begin(), source_families.end(), shows_family);
    if (shared_family) {
        score += 90;
        hit = true;
    } else if (pipe_source && PIPE.test(title)) {
        score += 72;
        hit = true;
    }

    // A material word read as the object (混凝土 of "细石混凝土刚性层") says
    // what the work is made of more than which work it is.
    const std::string object = normalized_trade_text(work_item.object);
    const bool object_hit = !object.empty() && has(title, object) &&
                            !(core::length(object) == 1 && char_only_in_other_words(title, object, source));
    if (object_hit) {
        score += is_material_word(work_item.object) ? MATERIAL_OBJECT : 150;
        hit = true;
    }

    // A bill whose name the description writes is the work it names, whether
    // or not the vocabulary knows the word; a longer name says more.
    // A part of a title that is a material word (水泥砂浆 of "喷射混凝土、
    // 水泥砂浆") names what the work is made of, not the work.
    const std::string normalized_span = normalized_trade_text(span);
    if (const auto mention = title_mention(normalized_span, core::get_text_truthy(bill, "title"));
        mention && (mention->whole || !is_material_word(mention->name))) {
        score += object_hit ? 50 : 150;
        score += std::min(30.0, 3.0 * static_cast<double>(core::length(mention->name)));
        // The description is this bill's own name, and says nothing else.
        if (mention->whole && mention_is_everything(normalized_span, *mention)) score += OWN_NAME;
        hit = true;
    }
    // Words of the title the description writes as words of its own, when
    // nothing stronger ties it to the bill.
    // A shared place (屋面, 墙面) supports them; alone it says where the work
    // is, not what it is (屋面光伏组件安装 is no roofing bill).
    if (!hit) {
        const std::vector<std::string> words = shared_title_words(work_item, core::get_text_truthy(bill, "title"));
        const auto& places = location_terms();
        const bool only_places = std::all_of(words.begin(), words.end(), [&places](const std::string& word) {
            return std::find(places.begin(), places.end(), word) != places.end();
        });
        const std::size_t shared = only_places ? 0 : words.size();
        if (shared > 0) {
            score += SHARED_WORD * static_cast<double>(std::min<std::size_t>(shared, 2));
            hit = true;
        }
    }

    // A quota title the description writes links to this bill; or the
    // quota its words rank first does.
    if (core::truthy_at(bill, NAMED_BY_LINKED_QUOTA)) {
        // The more of the description the quota's title writes, the surer.
        score +=
            LINKED_QUOTA_NAMED + LINKED_QUOTA_COVERAGE * std::min(1.0, core::get_real(bill, NAMED_BY_LINKED_QUOTA));
        hit = true;
    } else if (core::truthy_at(bill, BACKED_BY_BEST_QUOTA)) {
        score += BEST_QUOTA_BACKING;
        hit = true;
    }

    if (const auto* row = preference_for(work_item.object)) {
        if (has(title, row->preferred)) {
            score += 120;
            hit = true;
        }
        for (const auto& word : row->avoided) {
            if (has(title, word) && !has(source, word)) score -= 100;
        }
    }

    // A shared verb (安装, 敷设) supports a bill the item's other words point
    // to; alone it is no evidence of what the work is.
    const std::string action = normalized_trade_text(work_item.action);
    if (!action.empty() && has(title, action)) score += 70;

    const std::string material = normalized_trade_text(work_item.material);
    if (!material.empty() && has(title, material)) {
        score += core::length(material) >= 5 ? 75 : 55;
        hit = true;
    }

    static const Regex GRANITE_TITLE(R"(花岗(?:岩|石)|石材|块料|硬质地面|园路|人行道)", Regex::CASELESS);
    if (work_item.material == "花岗岩板" && GRANITE_TITLE.test(title)) {
        score += 120;
        hit = true;
    }

    const std::set<std::string> source_materials = family_hits(source, MATERIAL_GROUPS);
    if (pipe_source && source_materials.count("塑料管材") > 0 &&
        (has(title, "塑料管") || core::starts_with(code, "031001008"))) {
        score += 180;
        hit = true;
    }

    static const Regex CONCRETE_ROAD(R"(水泥混凝土(?:路面)?)");
    static const Regex BASE_COURSE(R"(基层|水稳|水泥稳定|稳定碎|稳定砾)");
    if (source_families.count("道路路面") > 0 && CONCRETE_ROAD.fullmatch(title) && core::starts_with(code, "040203") &&
        !BASE_COURSE.test(source)) {
        score += 180;
        hit = true;
    }

    if (BASE_COURSE.test(source)) {
        static const Regex BASE_OR_STABLE(R"(基层|稳定)");
        static const Regex STABILISED(R"(稳定|碎|砾)");
        static const Regex CONCRETE(R"(混凝土)");
        if (BASE_OR_STABLE.test(title) && STABILISED.test(title)) {
            score += 220;
            hit = true;
        } else if (CONCRETE.test(title) && !BASE_OR_STABLE.test(title)) {
            score -= 240;
        }
    }

    if (has(source, "消火栓") && has(title, "消火栓")) {
        static const Regex OUTDOOR(R"(室外|地上式|地下式)");
        const bool outdoor = OUTDOOR.test(source);
        if (has(source, "箱") && !outdoor) {
            if (has(title, "室内消火栓")) {
                score += 120;
                hit = true;
            } else if (has(title, "室外消火栓")) {
                score -= 180;
            }
        } else if (outdoor) {
            if (has(title, "室外消火栓")) {
                score += 120;
                hit = true;
            } else if (has(title, "室内消火栓")) {
                score -= 180;
            }
        }
    }

    if (unit_dimension(core::get(bill, "unit")) == "mass" && has(title, "钢筋") && !has(source, "钢筋")) score -= 220;

    for (const char* word : {"劲性", "钢管"}) {
        if (has(title, word) && !has(source, word)) score -= 70;
    }

    const std::string& location = work_item.location;
    if (!location.empty()) {
        const std::string normalized_location = normalized_trade_text(location);
        if (has(location, "墙") && has(title, "墙")) {
            score += 32;
        } else if (has(location, "屋面") && has(title, "屋面")) {
            score += 32;
        } else if (!normalized_location.empty() && has(title, normalized_location)) {
            score += 24;
        }
    }

    // Work on another part of the building than the one described.
    if (names_other_surface(work_item, core::get_text_truthy(bill, "title"))) score -= OTHER_SURFACE_PENALTY;

    if (has(title, "单独") && !has(span, "单独")) score -= 18;

    if (core::truthy_at(bill, "conflicts")) score -= 100;

    const std::vector<std::string> hard = semantic_conflicts(work_item, bill, false);
    if (!hard.empty()) {
        bill["hard_conflicts"] = core::to_json_list(hard);
        merge_texts(bill, "conflicts", hard);
        score -= 500;
    }

    return hit ? score : score - 120;
}

}  // namespace detail

std::optional<Json> select_bill_candidate(const WorkItem& work_item, const Json& bills) {
    if (!bills.is_array()) return std::nullopt;
    std::vector<ScoredBill> ranked;
    std::vector<std::string> titles;
    std::vector<std::vector<std::string>> linked;
    for (const auto& bill : bills) {
        if (!bill.is_object()) continue;
        Json copy = bill;
        const double relevance = detail::bill_relevance(copy, work_item);
        titles.push_back(core::get_text_truthy(copy, "title"));
        linked.push_back(core::get_text_list(copy, detail::LINKED_QUOTA_TITLES));
        ranked.push_back({std::move(copy), relevance});
    }
    // Look-alike bills (屋面 / 墙面 / 楼(地)面 …卷材防水) are told apart by the
    // word each alone holds: the one whose word the description writes wins.
    const std::vector<double> contrast = detail::lookalike_contrast(work_item, titles, LOOKALIKE_WEIGHT, &linked);
    const std::vector<std::string> figures = span_figures(work_item.source_span);
    const std::string where = detail::normalized_trade_text(work_item.source_span + " " + work_item.location);
    for (std::size_t i = 0; i < ranked.size(); ++i) {
        ranked[i].relevance += contrast[i];
        if (!figures.empty()) ranked[i].facts_linked = linked_fact_fit(figures, linked[i]);
        ranked[i].absent_places = places_not_written(where, titles[i]);
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const ScoredBill& a, const ScoredBill& b) {
        if (a.relevance != b.relevance) return a.relevance > b.relevance;
        if (a.facts_linked != b.facts_linked) return a.facts_linked > b.facts_linked;
        if (a.absent_places != b.absent_places) return a.absent_places < b.absent_places;
        const double sa = retrieval_score(a.bill);
        const double sb = retrieval_score(b.bill);
        if (sa != sb) return sa > sb;
        return core::get_text_truthy(a.bill, "code") < core::get_text_truthy(b.bill, "code");
    });
    if (ranked.empty() || !admissible(ranked.front())) return std::nullopt;

    // Distribution boxes and common lamps have many lexical neighbours; a bill
    // that names them wins, but only when it is itself admissible.
    const std::string source = detail::normalized_trade_text(work_item.search_text());
    static const Regex COMMON_LAMP(R"(普通灯具|吸顶灯|照明灯)", Regex::CASELESS);
    std::vector<const ScoredBill*> preferred;
    const bool boxes = has(source, "配电箱");
    const bool lamps = !boxes && detail::family_hits(source, detail::OBJECT_FAMILIES).count("灯具") > 0;
    if (boxes || lamps) {
        for (const auto& scored : ranked) {
            const std::string title = detail::normalized_trade_text(core::get_text_truthy(scored.bill, "title"));
            if (boxes ? has(title, "配电箱") : COMMON_LAMP.test(title)) preferred.push_back(&scored);
        }
        std::stable_sort(preferred.begin(), preferred.end(), [](const ScoredBill* a, const ScoredBill* b) {
            if (a->relevance != b->relevance) return a->relevance > b->relevance;
            return core::get_text_truthy(a->bill, "code") < core::get_text_truthy(b->bill, "code");
        });
    }
    const ScoredBill& chosen =
        (!preferred.empty() && admissible(*preferred.front())) ? *preferred.front() : ranked.front();

    Json result = chosen.bill;
    result["proposal_bill_score"] = core::round_half_even(chosen.relevance, 3);
    merge_texts(result, "match_reasons", {std::string(SEMANTIC_MATCH_REASON)});
    return result;
}

namespace detail {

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
            const std::size_t here = position++;
            if (!bill.is_object() || !core::truthy_at(bill, "record_id")) continue;
            Json copy = bill;
            if (!semantic_conflicts(work_item, copy, false).empty()) continue;
            double score = bill_relevance(copy, work_item);
            const std::string title = core::get_text_truthy(copy, "title");
            if (work_item.object == "防水" && MORTAR.test(source)) {
                if (RIGID_PROOFING.test(title)) {
                    score += 90;
                } else if (PROOFING.test(title)) {
                    score += 20;
                } else {
                    continue;
                }
            }
            if (work_item.material == "花岗岩板") {
                if (!STONE_TITLE.test(title)) continue;
                score += 120;
                if (NOT_PAVING.test(title)) score -= 90;
            }
            if (score < 40) continue;
            copy["candidate_score"] = core::round_half_even(score, 3);
            copy["candidate_reason"] = std::string(RELATED_BILL_REASON);
            related.push_back({std::move(copy), score, here});
        }
    }
    std::stable_sort(related.begin(), related.end(), [](const Related& a, const Related& b) {
        if (a.score != b.score) return a.score > b.score;
        const double sa = retrieval_score(a.bill);
        const double sb = retrieval_score(b.bill);
        if (sa != sb) return sa > sb;
        if (a.position != b.position) return a.position < b.position;
        return core::get_text_truthy(a.bill, "code") < core::get_text_truthy(b.bill, "code");
    });
    const std::size_t cap = static_cast<std::size_t>(std::max<long long>(1, limit));
    std::vector<Json> out;
    std::set<std::string> seen;
    for (auto& entry : related) {
        if (out.size() >= cap) break;
        if (!seen.insert(core::get_text_truthy(entry.bill, "record_id")).second) continue;
        out.push_back(std::move(entry.bill));
    }
    return out;
}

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

bool proposal_confirmable(const Json& proposal) {
    if (!proposal.is_object()) return false;
    if (core::get_text(proposal, "status") != "ready_for_review") return false;
    if (core::strip(core::get_text_truthy(proposal, "bill_record_id")).empty()) return false;
    if (core::strip(core::get_text_truthy(proposal, "bill_code")).empty()) return false;
    const Json& lines = core::get_list(proposal, "quota_lines");
    const Json* main_line = nullptr;
    int main_lines = 0;
    for (const auto& line : lines) {
        if (!line.is_object()) continue;
        if (core::get_text(line, "role") == "main") {
            ++main_lines;
            main_line = &line;
        }
        if (core::casefold(core::get_text_truthy(line, "source_status")) == "machine_candidate") return false;
    }
    if (main_lines != 1 || core::strip(core::get_text_truthy(*main_line, "record_id")).empty()) return false;
    if (core::truthy_at(proposal, "hard_conflicts") || core::truthy_at(proposal, "unresolved_question_ids")) {
        return false;
    }
    return true;
}

bool proposal_confirmable(const PricingProposal& proposal) { return proposal_confirmable(proposal.to_dict()); }

}  // namespace yh::pipeline
