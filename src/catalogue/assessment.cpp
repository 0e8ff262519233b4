/*
 * Filters a search result by discipline, derives hints on missing facts, and grades the candidates
 * and the result as a whole. All steps share one JSON map: enforce_discipline_scope and
 * attach_references change it in place, while missing_info_hints only reads it. The order matters,
 * because hints should describe the candidates that survive the scope, and attach_references
 * lowers the overall confidence when it finds `hints` already stored. The overall grade comes from
 * the first bill and the first quota, so those groups are expected best first.
 */
#include "catalogue/assessment.h"

#include <algorithm>
#include <set>

#include "core/number_format.h"
#include "core/regex.h"
#include "core/text.h"

namespace yh::catalogue {

namespace {

constexpr std::array<const char*, 5> SCOPED_GROUPS = {"quotas", "bills", "links", "guidance", "semantic_candidates"};
// The order here is the order of the reference numbers. Semantic candidates are scoped above but
// get no reference or confidence.
constexpr std::array<const char*, 4> REFERENCED_GROUPS = {"bills", "quotas", "links", "guidance"};

constexpr const char* NO_HIT_HINT =
    "本地库没有可靠命中，请补充做法关键词（如“沟槽/垫层/配管”）、规格或施工方法后重试。";
constexpr const char* SOIL_HINT = "候选涉及土类分档（普通土/坚土等），请补充土类别（如“三类土”）。";
constexpr const char* DEPTH_HINT = "候选涉及深度分档，请补充开挖深度（如“深度2.5m”）。";
constexpr const char* METHOD_HINT = "候选区分人工/机械施工，请补充施工方法。";

// Confidence of the result above which a search needs no further facts, and
// at which a code lookup counts as an exact match.
constexpr double HIGH_CONFIDENCE = 0.72;
constexpr double MEDIUM_CONFIDENCE = 0.5;
constexpr double EXACT_CONFIDENCE = 0.95;
// Without a discipline, or while facts are missing, a result never reads as
// reliable.
constexpr double UNSCOPED_CAP = 0.64;

bool has_discipline(const Json& result) { return core::truthy(core::get(result, "discipline")); }

// A scored candidate's confidence: its score mapped onto 0.2..0.93, held down
// when the leader of its group barely leads, when facts are missing or when
// the ranking found a conflict.
double scored_confidence(const Json& item, bool leader_is_close) {
    // A score of 70 gives 0.45, 120 gives 0.65 and 145 gives 0.75; the clamp takes hold below 7.5
    // and above 190.
    double confidence = 0.45 + (core::get_real(item, "score") - 70.0) / 250.0;
    confidence = std::clamp(confidence, 0.2, 0.93);
    // Each cap lies below HIGH_CONFIDENCE, so any one of them rules out "high"; a conflict forces
    // "low". As every step takes the minimum, the strictest cap wins whatever the order.
    if (leader_is_close) confidence = std::min(confidence, 0.68);
    if (core::truthy(core::get(item, "missing_conditions"))) confidence = std::min(confidence, 0.64);
    if (core::truthy(core::get(item, "conflicts"))) confidence = std::min(confidence, 0.34);
    return confidence;
}

// True when a group of two or more items has its two highest scores less
// than five points apart.
bool close_leaders(const Json& group) {
    // Also guards the partial sort, which needs two elements to exist.
    if (group.size() < 2) return false;
    std::vector<double> scores;
    scores.reserve(group.size());
    for (const Json& item : group) scores.push_back(core::get_real(item, "score"));
    // Only the top two need ordering. Scores 120, 118 and 90 differ by 2 at the top and count as
    // close; a gap of exactly 5 does not.
    std::partial_sort(scores.begin(), scores.begin() + 2, scores.end(), std::greater<>());
    return scores[0] - scores[1] < 5.0;
}

const Json* first_item(const Json& result, std::string_view group) {
    const Json& items = core::get_list(result, group);
    return items.empty() ? nullptr : &items.front();
}

}  // namespace

std::string match_level(double confidence) {
    if (confidence >= HIGH_CONFIDENCE) return "high";
    if (confidence >= MEDIUM_CONFIDENCE) return "medium";
    return "low";
}

std::vector<std::string> missing_info_hints(const Json& result) {
    const Json& quotas = core::get_list(result, "quotas");
    const Json& bills = core::get_list(result, "bills");
    // With nothing found, the other hints would have no candidate to refer to, so this one stands
    // alone.
    if (quotas.empty() && bills.empty()) return {NO_HIT_HINT};

    std::vector<const Json*> candidates;
    for (const Json& item : quotas) candidates.push_back(&item);
    for (const Json& item : bills) candidates.push_back(&item);
    std::vector<std::string> titles;
    for (const Json* item : candidates) titles.push_back(core::get_text(*item, "title"));
    // The checks below search all titles at once, so a single candidate with a matching word is
    // enough to raise a hint.
    const std::string joined = core::join(titles, " ");

    const Json& conditions = core::get_map(result, "conditions");
    std::vector<std::string> hints;
    if (!core::truthy(core::get(conditions, "soil_type")) && core::contains_any(joined, {"普通土", "坚土", "砂砾坚土"}))
        hints.emplace_back(SOIL_HINT);
    // Matches the depth sign followed, spaces aside, by an upper-limit sign, as in "深≤2m".
    // Compiled once and reused.
    static const core::Regex depth_band(R"(深\s*[≤<])");
    if (!core::truthy(core::get(conditions, "depth_m")) && depth_band.test(joined)) hints.emplace_back(DEPTH_HINT);
    if (!core::truthy(core::get(conditions, "method")) && core::contains_any(joined, {"人工", "机械"}))
        hints.emplace_back(METHOD_HINT);
    if (!has_discipline(result)) {
        std::set<std::string> labels;  // code-point order
        for (const Json* item : candidates) {
            // The readable label is preferred, with the discipline value as fallback. Unlabelled
            // items do not count as a discipline of their own, and the set merges duplicates.
            std::string label = core::get_text_truthy(*item, "discipline_label");
            if (label.empty()) label = core::get_text_truthy(*item, "discipline");
            if (!label.empty() && label != "未标注") labels.insert(std::move(label));
        }
        if (labels.size() > 1) {
            std::vector<std::string> first(labels.begin(), labels.end());
            // Names at most three: with five labels the first three in set order appear, not the
            // three most frequent.
            first.resize(std::min<std::size_t>(first.size(), 3));
            hints.push_back(std::string(MULTIPLE_DISCIPLINES_HINT_PREFIX) + core::join(first, "、") +
                            "），请在顶部确认专业，避免错套。");
        } else {
            hints.emplace_back(ALL_DISCIPLINES_HINT);
        }
    }
    // The checks above add at most one hint each, four in all. Should another be added, the cut
    // drops the hints appended last.
    if (hints.size() > MAX_HINTS) hints.resize(MAX_HINTS);
    return hints;
}

namespace detail {

Json& enforce_discipline_scope(Json& result) {
    if (!result.is_object() || !has_discipline(result)) return result;
    // A copy, so that writing groups into the map below cannot disturb the value being compared.
    const Json discipline = core::get(result, "discipline");
    for (const char* group : SCOPED_GROUPS) {
        Json kept = Json::array();
        if (result.contains(group) && result[group].is_array()) {
            for (Json& item : result[group]) {
                // The discipline is known to be truthy here, so an item without one never matches
                // and is dropped.
                if (core::get(item, "discipline") == discipline) kept.push_back(std::move(item));
            }
        }
        // Also replaces a group that was no list. The old items were moved from, so they must not
        // be read after this.
        result[group] = std::move(kept);
    }
    return result;
}

Json& attach_references(Json& result) {
    if (!result.is_object()) return result;
    const bool code_form = core::get_text(result, "search_backend") == "code";
    // Runs on across the groups: two bills and three quotas become R1 to R2 and R3 to R5, and the
    // links start at R6.
    long long number = 0;
    for (const char* name : REFERENCED_GROUPS) {
        if (!core::get(result, name).is_array()) continue;
        Json& group = result[name];
        const bool is_link = std::string_view(name) == "links";
        const bool is_guidance = std::string_view(name) == "guidance";
        const bool leaders_close = !is_link && !is_guidance && close_leaders(group);
        for (std::size_t i = 0; i < group.size(); ++i) {
            Json& item = group[i];
            // Skipped before the counter moves, so the numbering has no gaps.
            if (!item.is_object()) continue;
            item["reference"] = "R" + std::to_string(++number);
            // Reasons, conditions and conflicts set earlier are kept; only absent keys get
            // defaults. The empty lists are not truthy and so trigger no cap.
            if (!core::has_key(item, "match_reasons"))
                item["match_reasons"] = Json::array({is_link ? "清单关联候选" : "本地资料召回"});
            if (!core::has_key(item, "missing_conditions")) item["missing_conditions"] = Json::array();
            if (!core::has_key(item, "conflicts")) item["conflicts"] = Json::array();
            // In a code-form result this stands for every group, links and guidance included.
            // Otherwise links get a fixed "medium" and guidance a fixed "low", whatever their
            // score.
            double confidence = 1.0;
            if (!code_form) {
                if (is_link) {
                    confidence = 0.62;
                } else if (is_guidance) {
                    confidence = 0.45;
                } else {
                    // Only the first item is held down for a close lead, as it is the one that
                    // feeds the overall confidence. With scores 150 and 148 it drops from 0.77 to
                    // 0.68.
                    confidence = scored_confidence(item, i == 0 && leaders_close);
                }
            }
            // Rounded before the level is chosen, so the stored number and level agree: a score of
            // 137.4 gives 0.7196, stored as 0.72 and graded "high".
            confidence = core::round_half_even(confidence, 3);
            item["confidence"] = confidence;
            item["match_level"] = match_level(confidence);
        }
    }

    // Fetched after the loop, because the confidences read below are stored there.
    const Json* bill = first_item(result, "bills");
    const Json* quota = first_item(result, "quotas");
    double confidence = 0.0;
    if (bill != nullptr) confidence = std::max(confidence, core::get_real(*bill, "confidence"));
    if (quota != nullptr) confidence = std::max(confidence, core::get_real(*quota, "confidence"));
    // Applies to code lookups too: a hit at 1.0 without a discipline falls to 0.64 and ends as
    // "needs_more_conditions".
    if (!has_discipline(result)) confidence = std::min(confidence, UNSCOPED_CAP);
    if (core::truthy(core::get(result, "hints"))) confidence = std::min(confidence, UNSCOPED_CAP);
    confidence = core::round_half_even(confidence, 3);

    std::string status;
    // Tested from the most specific case down. An exact match needs both a code lookup and an
    // uncapped confidence; a text search reaches "candidate_review" at best.
    if (bill == nullptr && quota == nullptr) {
        status = "no_reliable_candidate";
    } else if (code_form && confidence >= EXACT_CONFIDENCE) {
        status = "exact_match";
    } else if (confidence >= HIGH_CONFIDENCE) {
        status = "candidate_review";
    } else {
        status = "needs_more_conditions";
    }
    result["confidence"] = confidence;
    result["match_level"] = match_level(confidence);
    result["decision_status"] = std::move(status);
    return result;
}

}  // namespace detail

}  // namespace yh::catalogue
