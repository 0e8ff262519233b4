/*
 * Rates how well a quota fits a bill as a weighted sum of simple signals, less a fixed penalty per
 * conflict, and keeps the reasons beside the number. Ranking scores the bill against each quota in
 * turn, copies the score parts into a flat record, then sorts and cuts the list. Validation and
 * coverage work on finished records and read the same keys, so a renamed key has to change in all
 * of these places. Nothing is kept between calls except two constant patterns.
 */
#include "pipeline/relation_candidates.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "core/number_format.h"
#include "core/regex.h"
#include "core/text.h"
#include "pipeline/quantities.h"

namespace yh::pipeline {

namespace {

// Shared by the status choice in score_relation and the count in relation_coverage; moving it
// shifts both.
constexpr double HIGH_CONFIDENCE = 0.86;
constexpr double NEEDS_REVIEW = 0.5;
// Subtracted once per conflict. Only discipline and unit can conflict, so the penalty is at most
// 0.5.
constexpr double CONFLICT_PENALTY = 0.25;

std::string text_at(const Json& map, std::string_view key) { return core::get_text_truthy(map, key); }

// An empty text under the first key counts as absent and lets the fallback key answer.
std::string first_text(const Json& map, std::string_view key, std::string_view fallback_key) {
    std::string text = text_at(map, key);
    return text.empty() ? text_at(map, fallback_key) : text;
}

// The cast cuts decimals instead of rounding: an overlap of 1/3 shows as 33%, and one of 0.005 as
// 0% although it is above zero.
std::string whole_percent(double overlap) { return core::int_text(static_cast<long long>(overlap * 100)) + "%"; }

struct UnitScore {
    double score;
    const char* text;
};

// The score also decides where the text goes: score_relation files a 0 under conflicts and
// anything above it under reasons. A missing unit therefore counts as a conflict, while a unit the
// table does not know gets half the score and no penalty.
UnitScore unit_score(const Json& bill_unit, const Json& quota_unit) {
    const std::string bill = normalize_unit(bill_unit);
    const std::string quota = normalize_unit(quota_unit);
    if (bill.empty() || quota.empty()) return {0.0, "单位缺失"};
    const UnitDimension* bill_row = find_unit(bill);
    const UnitDimension* quota_row = find_unit(quota);
    if (bill_row != nullptr && quota_row != nullptr && bill_row->dimension == quota_row->dimension) {
        return {1.0, "单位维度兼容"};
    }
    if (bill_row == nullptr || quota_row == nullptr) return {0.5, "单位待标准化"};
    return {0.0, "单位维度冲突"};
}

// A score that is not a number counts as 0.
double score_of(const Json& record) {
    const auto score = core::to_opt_real(core::get(record, "score"));
    // Infinity is dropped too; it would otherwise pass the high confidence test.
    return score && std::isfinite(*score) ? *score : 0.0;
}

}  // namespace

namespace detail {

std::set<std::string> relation_tokens(const Json& value) {
    static const core::Regex ascii_run(R"([a-z0-9]+)");
    static const core::Regex cjk_run(R"([\u4e00-\u9fff]{2,8})");
    // Lower case comes first because the ASCII pattern has no capitals. Removing spaces lets pairs
    // span former word gaps: "PE 管 20" becomes "pe管20" and gives pe, e管, 管2 and 20.
    const std::string text = core::remove_spaces(core::to_lower(core::as_text(value)));
    std::set<std::string> tokens;
    const std::u32string chars = core::to_u32(text);
    // Pairs are cut from code points, so no UTF-8 character is split. Writing the bound as i + 1
    // avoids the unsigned wrap that size() - 1 would have on an empty text.
    for (std::size_t i = 0; i + 1 < chars.size(); ++i) tokens.insert(core::from_u32(chars.substr(i, 2)));
    for (std::string& run : ascii_run.findall(text)) tokens.insert(std::move(run));
    // Matches are greedy and do not overlap: a run of ten characters gives a piece of eight and
    // one of two, and with nine the last character gives no piece of its own. Where a phrase is
    // cut depends on what precedes it, but its pairs still match.
    for (std::string& run : cjk_run.findall(text)) tokens.insert(std::move(run));
    return tokens;
}

double relation_overlap(const Json& a, const Json& b) {
    const std::set<std::string> left = relation_tokens(a);
    const std::set<std::string> right = relation_tokens(b);
    std::size_t common = 0;
    for (const std::string& token : left) common += right.count(token);
    // Shared tokens sit in both sizes, so they are taken off once: 4 and 5 tokens with 3 shared
    // make 6, an overlap of 0.5.
    const std::size_t all = left.size() + right.size() - common;
    return static_cast<double>(common) / static_cast<double>(all == 0 ? 1 : all);
}

}  // namespace detail

// A conflict does not end the scoring: the remaining parts are still worked out, so a conflicted
// pair shows what speaks for it as well.
Json score_relation(const Json& bill, const Json& quota) {
    std::vector<std::string> reasons;
    std::vector<std::string> conflicts;

    // The joining spaces vanish again in relation_tokens, so the end of one field forms a pair
    // with the start of the next.
    const std::string bill_text = core::join({text_at(bill, "title"), text_at(bill, "characteristics"),
                                              text_at(bill, "calculation_rule"), text_at(bill, "work_content")},
                                             " ");
    const std::string quota_text = core::join({text_at(quota, "title"), text_at(quota, "work_content"),
                                               text_at(quota, "condition_text"), text_at(quota, "remark")},
                                              " ");
    const double text = detail::relation_overlap(bill_text, quota_text);
    if (text > 0) reasons.push_back("文本覆盖" + whole_percent(text));

    double discipline = 0.0;
    const std::string bill_discipline = text_at(bill, "discipline");
    const std::string quota_discipline = text_at(quota, "discipline");
    if (!bill_discipline.empty() && bill_discipline == quota_discipline) {
        discipline = 1.0;
        reasons.emplace_back("专业一致");
    } else if (!bill_discipline.empty() && !quota_discipline.empty()) {
        // Reached only when both disciplines are given and differ; a missing one earns nothing but
        // costs no penalty.
        conflicts.emplace_back("专业冲突");
    }

    const UnitScore unit = unit_score(core::get(bill, "unit"), core::get(quota, "unit"));
    (unit.score > 0 ? reasons : conflicts).emplace_back(unit.text);

    const std::string quota_work = text_at(quota, "work_content");
    const double work = detail::relation_overlap(text_at(bill, "work_content"),
                                                 quota_work.empty() ? text_at(quota, "title") : quota_work);
    if (work > 0) reasons.push_back("工作内容覆盖" + whole_percent(work));

    double chapter = 0.0;
    const std::string bill_chapter = core::prefix(text_at(bill, "code"), 4);
    // The empty test keeps two records without codes from counting as the same chapter.
    if (!bill_chapter.empty() && bill_chapter == core::prefix(text_at(quota, "code"), 4)) {
        chapter = 1.0;
        reasons.emplace_back("章节前缀一致");
    }

    double editions = 0.0;
    // Only the presence of both editions counts; their values are not compared here.
    if (!text_at(bill, "standard_edition").empty() && !text_at(quota, "quota_edition").empty()) {
        editions = 1.0;
        reasons.emplace_back("版本字段均已标注");
    }

    const double penalty = CONFLICT_PENALTY * static_cast<double>(conflicts.size());
    // The weights add up to 1. With text 0.4, work 0.5, same discipline, compatible units, both
    // editions and different chapters, the sum is 0.14 + 0.1 + 0.15 + 0.15 + 0.07 = 0.61, which is
    // NEEDS_REVIEW. If the units clashed instead, it would be 0.61 - 0.15 - 0.25 = 0.21.
    const double raw =
        0.35 * text + 0.15 * discipline + 0.15 * unit.score + 0.2 * work + 0.08 * chapter + 0.07 * editions - penalty;
    // Penalties can push the sum below 0, hence the clamp. Rounding comes before the thresholds,
    // so the status always agrees with the stored score.
    const double score = core::round_half_even(std::clamp(raw, 0.0, 1.0), 6);
    std::string status = "CANDIDATE";
    // Tested before the thresholds, because a pair with one conflict can still reach 0.6 and would
    // otherwise pass as NEEDS_REVIEW.
    if (!conflicts.empty()) {
        status = "CONFLICTED";
    } else if (score >= HIGH_CONFIDENCE) {
        status = "AUTO_HIGH_CONFIDENCE";
    } else if (score >= NEEDS_REVIEW) {
        status = "NEEDS_REVIEW";
    }

    Json parts = Json::object();
    parts["text_match_score"] = core::round_half_even(text, 6);
    parts["discipline_score"] = discipline;
    parts["unit_compatibility_score"] = unit.score;
    parts["work_content_score"] = core::round_half_even(work, 6);
    parts["consumption_feature_score"] = 0.0;
    parts["chapter_distance_score"] = chapter;
    parts["version_compatibility_score"] = editions;
    parts["rule_hit_score"] = 0.0;
    parts["conflict_penalty"] = core::round_half_even(penalty, 6);
    parts["score"] = score;
    parts["confidence"] = score;
    parts["status"] = status;
    parts["reasons"] = core::to_json_list(reasons);
    parts["conflicts"] = core::to_json_list(conflicts);
    return parts;
}

std::vector<Json> generate_relation_candidates(const Json& bill, const std::vector<Json>& quotas, long long limit) {
    std::vector<Json> records;
    records.reserve(quotas.size());
    for (const Json& quota : quotas) {
        Json record = Json::object();
        record["relation_id"] =
            "candidate:" + first_text(bill, "record_id", "code") + ":" + first_text(quota, "record_id", "code");
        // No fallback to the code here, unlike in the relation id: a bill without a record id
        // leaves this empty, and validate_relation_candidate then reports it.
        record["bill_record_id"] = text_at(bill, "record_id");
        record["quota_record_id"] = text_at(quota, "record_id");
        record["bill_code"] = text_at(bill, "code");
        record["quota_code"] = text_at(quota, "code");
        record["standard_edition"] = first_text(bill, "standard_edition", "edition");
        record["quota_edition"] = first_text(quota, "quota_edition", "edition");
        const std::string quota_discipline = text_at(quota, "discipline");
        // The quota's discipline wins where the two differ; the bill's only fills a gap.
        record["discipline"] = quota_discipline.empty() ? text_at(bill, "discipline") : quota_discipline;
        const Json parts = score_relation(bill, quota);
        for (const auto& [key, value] : parts.items()) record[key] = value;
        // With this mark, validate_relation_candidate rejects the record should its status be set
        // to VERIFIED.
        record["source_status"] = "MACHINE_CANDIDATE";
        record["review_status"] = "UNREVIEWED";
        record["created_by"] = "relation_candidate_engine";
        records.push_back(std::move(record));
    }
    // The penalty mostly separates pairs clamped to the same 0. Codes compare as text, so "10"
    // comes before "9", and full ties keep the order of the input.
    std::stable_sort(records.begin(), records.end(), [](const Json& a, const Json& b) {
        const double score_a = core::get_real(a, "score");
        const double score_b = core::get_real(b, "score");
        if (score_a != score_b) return score_a > score_b;
        const double penalty_a = core::get_real(a, "conflict_penalty");
        const double penalty_b = core::get_real(b, "conflict_penalty");
        if (penalty_a != penalty_b) return penalty_a < penalty_b;
        return core::get_text(a, "quota_code") < core::get_text(b, "quota_code");
    });
    // Raising the limit to 1 before the cast also stops a negative value from turning into a huge
    // unsigned one.
    const auto keep = static_cast<std::size_t>(std::max(1LL, limit));
    if (records.size() > keep) records.resize(keep);
    return records;
}

// The checks do not stop at the first problem, so one record can return several messages.
std::vector<std::string> validate_relation_candidate(const Json& record) {
    std::vector<std::string> errors;
    const std::string status = core::get_text(record, "status");
    if (std::find(RELATION_STATUSES.begin(), RELATION_STATUSES.end(), status) == RELATION_STATUSES.end()) {
        errors.emplace_back("关系状态不支持");
    }
    // The status must match exactly, whereas the review status may be in any letter case.
    if (status == "VERIFIED" && core::to_upper(core::get_text(record, "review_status")) != "VERIFIED") {
        errors.emplace_back("VERIFIED关系必须有人工审核状态");
    }
    if (core::get_text(record, "source_status") == "MACHINE_CANDIDATE" && status == "VERIFIED") {
        errors.emplace_back("机器候选不得直接标记VERIFIED");
    }
    if (core::is_blank(core::get_text(record, "bill_record_id"))) errors.emplace_back("关系缺少清单记录");
    if (core::is_blank(core::get_text(record, "quota_record_id"))) errors.emplace_back("关系缺少定额记录");
    const Json& raw_score = core::get(record, "score");
    // A null score passes as 0, but a value that cannot be read as a number is an error. NaN needs
    // its own test below, since it compares false with both bounds.
    const auto score = raw_score.is_null() ? std::optional<double>(0.0) : core::to_opt_real(raw_score);
    if (!score || std::isnan(*score) || *score < 0 || *score > 1) errors.emplace_back("关系评分必须在0到1之间");
    return errors;
}

Json relation_coverage(const std::vector<Json>& bills, const std::vector<Json>& relations) {
    std::map<std::string, std::vector<const Json*>> groups;
    Json status_counts = Json::object();
    long long conflicted = 0;
    for (const Json& relation : relations) {
        // The key must be built the same way as the bill lookup below, record id first and code
        // second, or covered bills would not be found. The groups hold pointers into relations,
        // which stays unchanged during the call.
        groups[first_text(relation, "bill_record_id", "bill_code")].push_back(&relation);
        const std::string status = core::get_text(relation, "status");
        status_counts[status] = core::get_int(status_counts, status) + 1;
        if (status == "CONFLICTED") ++conflicted;
    }

    long long covered = 0;
    for (const Json& bill : bills) {
        const auto group = groups.find(first_text(bill, "record_id", "code"));
        // Any relation covers its bill, whatever its status, even a conflicted one.
        if (group != groups.end() && !group->second.empty()) ++covered;
    }
    long long high_confidence = 0;
    long long verified = 0;
    // Runs over the relation groups, not over the bills passed in. One strong or verified relation
    // is enough, and each group counts once however many it has.
    for (const auto& [key, members] : groups) {
        const auto high = [](const Json* r) { return score_of(*r) >= HIGH_CONFIDENCE; };
        const auto is_verified = [](const Json* r) { return core::get_text(*r, "status") == "VERIFIED"; };
        if (std::any_of(members.begin(), members.end(), high)) ++high_confidence;
        if (std::any_of(members.begin(), members.end(), is_verified)) ++verified;
    }

    const auto bill_count = static_cast<long long>(bills.size());
    Json summary = Json::object();
    summary["bill_count"] = bill_count;
    summary["candidate_count"] = static_cast<long long>(relations.size());
    summary["covered_bill_count"] = covered;
    // No bills gives 0 instead of a division by zero; 3 covered bills of 4 give 0.75 and leave 1
    // unresolved.
    summary["coverage_ratio"] = bill_count == 0 ? 0.0 : static_cast<double>(covered) / static_cast<double>(bill_count);
    summary["high_confidence_bill_count"] = high_confidence;
    summary["verified_bill_count"] = verified;
    summary["status_counts"] = std::move(status_counts);
    summary["conflicted_count"] = conflicted;
    summary["unresolved_bill_count"] = bill_count - covered;
    return summary;
}

}  // namespace yh::pipeline
