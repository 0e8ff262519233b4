/*
 * Turns the item's quota search results into one unreviewed proposal that carries no bill.
 * quota_only_proposal drives the work: it takes ranked probes from quota_only_candidates, drops
 * those with a size conflict, makes the front one the main line and derives the alternatives,
 * questions, layer adjustment and evidence from it. Probes are annotated copies, so the search
 * result stays as it was, and the score and relation id written on a probe are what the later
 * steps read. The questions must be complete before the proposal is filled, because its unresolved
 * ids and its status depend on them.
 */
#include "pipeline/quota_only.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "core/number_format.h"
#include "core/regex.h"
#include "core/text.h"
#include "pipeline/bill_selection.h"
#include "pipeline/clarification.h"
#include "pipeline/conflict_gate.h"
#include "pipeline/link_relevance.h"
#include "pipeline/quota_roles.h"
#include "pipeline/recognition.h"

namespace yh::pipeline::detail {

using core::Regex;

namespace {

// Keeps the unrounded score beside the probe: the sort uses this value, while the probe itself
// carries a score rounded to three decimals.
struct RankedProbe {
    Json probe;
    double score;
};

}  // namespace

std::string reference_of(const Json& references, const Json& record_id) {
    const std::string id = core::as_text(record_id);
    if (id.empty()) return "";
    return core::get_text_truthy(references, id);
}

std::string evidence_page(const Json& record, std::string_view book) {
    if (!core::truthy_at(record, "source_path") || !core::truthy_at(record, "pdf_page")) return "";
    return std::string(book) + "第" + core::get_text(record, "pdf_page") + "页";
}

QuotaSelection machine_candidate_line(const Json& quota, std::string role, double factor, std::string reason,
                                      std::string relation_id, const Json& references) {
    QuotaSelection line;
    line.record_id = core::get_text(quota, "record_id");
    line.code = core::get_text(quota, "code");
    line.title = core::get_text(quota, "title");
    line.unit = core::get_text(quota, "unit");
    line.role = std::move(role);
    line.factor = factor;
    line.reason = std::move(reason);
    // The reference is added only when one is found, so evidence_refs never holds an empty entry
    // from here.
    if (std::string ref = reference_of(references, core::get(quota, "record_id")); !ref.empty()) {
        line.evidence_refs.push_back(std::move(ref));
    }
    line.data_basis = "candidate_relation";
    line.source_status = "machine_candidate";
    line.review_status = "UNREVIEWED";
    line.relation_id = std::move(relation_id);
    return line;
}

// Filters, scores, sorts and then cuts to three, so a quota rejected by a filter never takes one
// of the three places. The printed size band is not tested here; quota_only_proposal does that on
// the returned probes.
std::vector<Json> quota_only_candidates(const WorkItem& work_item, const Json& quotas) {
    // A roof screed in cement mortar is never priced from a quota alone: its
    // catalogue quotas all belong to floor or wall screeds.
    if (work_item.object == "找平层" && work_item.location == "屋面" &&
        core::contains(work_item.search_text(), "水泥砂浆")) {
        return {};
    }
    std::vector<RankedProbe> ranked;
    if (quotas.is_array()) {
        for (const auto& quota : quotas) {
            if (!quota.is_object() || !core::truthy_at(quota, "record_id")) continue;
            // Only a recorded share of zero or less excludes the quota; a quota without the key
            // passes.
            if (quota.contains(CONTENT_SHARE) && core::get_real(quota, CONTENT_SHARE, 1.0) <= 0.0) continue;
            // The presence of the key is enough to exclude the quota, whatever its value.
            if (quota.contains(REMOVAL_MISMATCH)) continue;
            // The copy is given the keys of a catalogue link, because the conflict gate and the
            // relevance score below are handed links. They must be set before both calls.
            Json probe = quota;
            probe["quota_record_id"] = core::get(quota, "record_id");
            probe["review_status"] = "UNREVIEWED";
            probe["source_status"] = "MACHINE_CANDIDATE";
            probe["data_basis"] = "candidate_relation";
            probe["machine_candidate"] = true;
            // The gate is a hard filter here: a single conflict removes the quota, however high it
            // would have scored.
            if (!semantic_conflicts(work_item, probe, true).empty()) continue;
            const double retrieval = core::get_real(quota, "score", 0.0);
            const double semantic = link_relevance(probe, work_item);
            double combined = retrieval + semantic;
            // The item's word 防盗安全门 does not contain the catalogue's 防盗门, so the match is rewarded
            // by hand. The bonus comes before the minimum score is tested and can lift a quota
            // over it: 180 + 55 = 235 would be dropped, with the bonus it is 355 and stays.
            if (work_item.object == "防盗安全门" && core::contains(core::get_text(quota, "title"), "防盗门")) {
                combined += 120.0;
            }
            if (combined < QUOTA_ONLY_MIN_SCORE) continue;
            // Later comparisons read this rounded score, so 300.0001 and 300.0004 both become
            // 300.0 and count as a tie.
            probe["quota_only_score"] = core::round_half_even(combined, 3);
            probe["relation_id"] = std::string(QUOTA_ONLY_RELATION_PREFIX) + core::get_text(quota, "record_id");
            ranked.push_back({std::move(probe), combined});
        }
    }
    // The stable sort leaves equal scores in search order, so among ties the quota the search
    // listed first becomes the main line.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const RankedProbe& a, const RankedProbe& b) { return a.score > b.score; });
    std::vector<Json> candidates;
    for (std::size_t i = 0; i < ranked.size() && i < 3; ++i) candidates.push_back(std::move(ranked[i].probe));
    return candidates;
}

namespace {

// The item's candidate bills that the catalogue links to the quota (by its
// record where the link names one, else by its code), each once, in the
// order of the candidates.
std::vector<const Json*> bills_linked_to(const Json& search_result, const Json& quota) {
    const std::string record = core::get_text(quota, "record_id");
    const std::string quota_code = core::get_text(quota, "code");
    std::set<std::string> codes;
    for (const Json& link : core::get_list(search_result, "links")) {
        if (!link.is_object()) continue;
        const std::string linked = core::get_text(link, "quota_record_id");
        // The condition of the choice is that both sides have a record id. Then the ids alone
        // decide, and a link with the same code but another record does not match; codes are
        // compared only when either id is missing.
        if (!linked.empty() && !record.empty() ? linked == record : core::get_text(link, "code") == quota_code) {
            codes.insert(core::get_text(link, "bill_code"));
        }
    }
    std::vector<const Json*> out;
    for (const Json& bill : core::get_list(search_result, "bills")) {
        if (!bill.is_object()) continue;
        const std::string code = core::get_text(bill, "code");
        // Erasing the code on its first hit keeps a second bill with that code out. The pointers
        // lead into the search result, so they hold only while it lives unchanged.
        if (!code.empty() && codes.erase(code)) out.push_back(&bill);
    }
    return out;
}

ClarificationQuestion linked_bill_question(const WorkItem& work_item, const Json& quota,
                                           const std::vector<const Json*>& bills, int index) {
    ClarificationQuestion question;
    question.id = "Q" + std::to_string(index);
    question.work_item_id = work_item.id;
    question.field = "bill_item";
    question.question = "请确认本项按哪个清单项目计列。";
    std::vector<std::string> named;
    for (const Json* bill : bills) {
        const std::string title = core::get_text(*bill, "title");
        const std::string code = core::get_text(*bill, "code");
        named.push_back(code + " " + title);
        // Namesakes of different chapters are told apart by their codes.
        const bool namesake = std::count_if(bills.begin(), bills.end(), [&](const Json* other) {
                                  return core::get_text(*other, "title") == title;
                              }) > 1;
        // The count includes the bill itself, so a title held by one bill is offered bare, while
        // two bills with the same title are offered as "code title".
        question.options.push_back(namesake ? code + " " + title : title);
    }
    // The closing option lets the answer be none of the linked bills.
    question.options.emplace_back("其他或不确定");
    question.reason = "定额「" + core::get_text(quota, "code") + " " + core::get_text(quota, "title") +
                      "」在目录中关联清单「" + core::join(named, "、") + "」，该清单未按描述选出，需人工核对";
    return question;
}

}  // namespace

std::optional<AssembledProposal> quota_only_proposal(const WorkItem& work_item, const Json& search_result,
                                                     const Json& references, int question_start) {
    // Related bills are worked out first and shown even though none of them
    // becomes the proposal's bill.
    std::vector<Json> related = related_bill_candidates(work_item, core::get_list(search_result, "bills"));
    const Json& quotas = core::get_list(search_result, "quotas");
    std::vector<Json> candidates = quota_only_candidates(work_item, quotas);
    // A quota whose printed size band the item's size falls outside is no line.
    std::erase_if(candidates, [](const Json& probe) { return core::truthy_at(probe, SIZE_CONFLICTS); });
    if (candidates.empty()) return std::nullopt;

    // A reference into `candidates`, which therefore must not be changed from here on.
    const Json& primary = candidates.front();
    const double primary_score = core::get_real(primary, "quota_only_score");
    std::vector<Json> equally_ranked;
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        if (std::fabs(core::get_real(candidates[i], "quota_only_score") - primary_score) < 1e-6) {
            equally_ranked.push_back(candidates[i]);
        }
    }
    std::vector<Json> alternatives = equally_ranked;
    // Near misses are listed only when nothing ties and the item has no object, action or location
    // to tell quotas apart. With a main score of 320 the limit is 260, so 275 is listed and 250 is
    // not.
    if (equally_ranked.empty() && work_item.object.empty() && work_item.action.empty() && work_item.location.empty()) {
        for (std::size_t i = 1; i < candidates.size(); ++i) {
            if (core::get_real(candidates[i], "quota_only_score") >= primary_score - 60.0) {
                alternatives.push_back(candidates[i]);
            }
        }
    }

    // Manual against machine work among the equally good candidates.
    Json method_options = Json::array();
    method_options.push_back(primary);
    for (const auto& candidate : equally_ranked) method_options.push_back(candidate);
    auto some_title = [&method_options](std::string_view word) {
        return std::any_of(method_options.begin(), method_options.end(),
                           [&](const Json& option) { return core::contains(core::get_text(option, "title"), word); });
    };
    const std::string& span = work_item.source_span;
    Json hints = Json::array();
    // Asks only when the tied titles show both methods and the description names neither. 人工挖土 and
    // 机械挖土 tied for the text 挖土 raise the hint; for 机械挖土 they do not.
    if (some_title("人工") && some_title("机械") && !core::contains(span, "人工") && !core::contains(span, "机械")) {
        hints.push_back("候选区分人工/机械施工方法，请补充施工方法");
    }
    // The questions are built from a copy whose hints are replaced, so hints already on the search
    // result raise no question here and only the method hint counts.
    Json question_source = search_result;
    question_source["hints"] = std::move(hints);
    std::vector<ClarificationQuestion> questions =
        questions_for_item(work_item, question_source, method_options, question_start);
    // A quota the catalogue links to bills the analysis did not choose: the
    // catalogue does hold a bill for this work, so which one is asked.
    const std::vector<const Json*> linked = bills_linked_to(search_result, primary);
    // Skipped when a bill question was already raised, so the estimator is not asked twice. The
    // number continues the sequence: starting at 5 with two questions raised, this one is Q7.
    if (!linked.empty() && std::none_of(questions.begin(), questions.end(), [](const ClarificationQuestion& q) {
            return q.field == "bill_item";
        })) {
        questions.push_back(linked_bill_question(work_item, primary, linked,
                                                 question_start + static_cast<int>(questions.size())));
    }

    PricingProposal proposal;
    proposal.work_item_id = work_item.id;
    proposal.bill_record_id = std::nullopt;
    proposal.related_bill_candidates = std::move(related);
    proposal.quota_lines.push_back(
        machine_candidate_line(primary, "main", 1.0,
                               linked.empty() ? "机器候选：施工主体与定额目录语义一致，但当前清单目录无对应清单行"
                                              : "机器候选：施工主体与定额目录语义一致，目录关联的清单未按描述选出",
                               core::get_text(primary, "relation_id"), references));

    // A multi-layer design adds the same material's per-layer increment.
    const auto layers = core::to_opt_real(core::get(attribute_values(work_item), "layers"));
    // The main line covers the first layer, so the factor is the whole layers minus one: 3 gives
    // 2, and 2.7 is cut to 2 and gives 1. At 1.9 no line is added. The finiteness test keeps an
    // infinite factor out.
    if (layers && std::isfinite(*layers) && std::trunc(*layers) > 1) {
        static const Regex LAYER_STEP(R"(每增(?:加)?\s*(?:一|1)\s*(?:层|遍|道)|每增一层)");
        // The whole quota list is searched, not just the candidates, since an increment need not
        // have cleared the main line's bar. The first match in search order is taken, so at most
        // one adjustment is added.
        for (const auto& quota : quotas) {
            if (!quota.is_object() || !core::truthy_at(quota, "record_id")) continue;
            if (!LAYER_STEP.test(core::get_text(quota, "title")) ||
                !adjustment_matches_main(work_item, primary, quota)) {
                continue;
            }
            proposal.quota_lines.push_back(machine_candidate_line(
                quota, "adjustment", std::trunc(*layers) - 1.0, "机器候选：设计层数需要同材料、同部位的每增一层子目",
                std::string(QUOTA_ONLY_RELATION_PREFIX) + core::get_text(quota, "record_id"), references));
            break;
        }
    }

    // The alternatives are either all equally ranked or all near misses.
    const bool equal = !equally_ranked.empty();
    // These go to review_candidates, apart from quota_lines, so they are shown for a choice and do
    // not join the proposed lines.
    for (const auto& alternative : alternatives) {
        proposal.review_candidates.push_back(machine_candidate_line(
            alternative, "alternative", 1.0,
            equal ? "与主候选同分，需按施工方法人工选择" : "相近专业/厚度候选，需按施工部位和做法人工选择",
            core::get_text(alternative, "relation_id"), references));
    }

    proposal.assumptions.push_back(linked.empty()
                                       ? "当前清单目录未提供对应清单行；定额仅作为机器候选，须由造价人员复核。"
                                       : "目录中该定额关联的清单未被选用；定额仅作为机器候选，须由造价人员核对清单。");
    for (const auto& question : questions) proposal.unresolved_question_ids.push_back(question.id);
    if (std::string ref = reference_of(references, core::get(primary, "record_id")); !ref.empty()) {
        proposal.evidence_refs.push_back(std::move(ref));
    }
    if (std::string page = evidence_page(primary, "定额"); !page.empty()) {
        proposal.evidence_pages.push_back(std::move(page));
    }
    proposal.data_basis = "candidate_relation";
    proposal.source_review_required = true;
    proposal.source_review_reasons = {"NO_BILL_RECORD", "MACHINE_RELATION_CANDIDATE"};
    proposal.match_level = "medium";
    // Having no open question changes just this status; the business status and the source review
    // flag demand a review either way.
    proposal.status = std::string(questions.empty() ? STATUS_READY_FOR_REVIEW : STATUS_NEEDS_CLARIFICATION);
    proposal.business_status = std::string(QUOTA_ONLY_NEEDS_REVIEW);
    proposal.resolution_reason = "QUOTA_CANDIDATE_WITHOUT_BILL";
    return AssembledProposal{std::move(proposal), std::move(questions)};
}

}  // namespace yh::pipeline::detail
