/*
 * Turns one work item and its search result into a pricing proposal plus the clarification
 * questions that go with it. An early exit may answer before a bill is chosen; otherwise a bill is
 * picked and checked, its quota links are combined, the question stage runs, and the proposal's
 * lines, statuses, evidence and review reasons are filled from those results. Without a bill, the
 * scaffold, quota-only and fallback proposals are tried in that order. The search result is shared
 * and modified on the way: the bill choice writes judgements and hints into it that later steps
 * read. Statuses depend on the lines and questions, so both must be complete before any status is
 * set.
 */
#include "pipeline/proposal_assembly.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "catalogue/knowledge.h"
#include "core/number_format.h"
#include "core/regex.h"
#include "core/text.h"
#include "pipeline/bill_feature_text.h"
#include "pipeline/bill_selection.h"
#include "pipeline/cement_workflow.h"
#include "pipeline/clarification.h"
#include "pipeline/conflict_gate.h"
#include "pipeline/item_discipline.h"
#include "pipeline/quota_combination.h"
#include "pipeline/quota_roles.h"
#include "pipeline/recognition.h"
#include "pipeline/retrieval_aliases.h"

namespace yh::pipeline::detail {

using core::Regex;

namespace {

// The status is lowercased first, so a link that spells it in capitals counts as well.
bool is_machine_line(const QuotaSelection& line) { return core::to_lower(line.source_status) == "machine_candidate"; }

// Lets an optional field stay unset where the link has no text, instead of holding an empty
// string.
std::optional<std::string> non_empty(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

// The fields a line copies from its link, whatever its role and reason.
QuotaSelection line_from_link(const Json& link, const Json& references) {
    // Role, reason and data basis are left for the caller: quota_line and review_candidate set
    // them differently.
    QuotaSelection line;
    line.record_id = core::get_text(link, "quota_record_id");
    line.code = core::get_text(link, "code");
    line.title = core::get_text(link, "title");
    line.unit = core::get_text(link, "unit");
    // The link's own factor is a starting value; quota_line may replace it once the role is known.
    line.factor = core::get_opt_number(link, "factor");
    // A link whose record id has no entry among the references adds no evidence reference, so the
    // list holds no blanks from here.
    if (std::string ref = reference_of(references, core::get(link, "record_id")); !ref.empty()) {
        line.evidence_refs.push_back(std::move(ref));
    }
    line.source_link_record_id = core::as_text(core::get(link, "record_id"));
    line.source_status = source_status(link);
    line.review_status = core::get_text(link, "review_status");
    line.relation_id = non_empty(core::get_text_truthy(link, "relation_id"));
    line.candidate_confidence = core::get_opt_number(link, "candidate_confidence");
    return line;
}

// One quota line of the combination.
QuotaSelection quota_line(const Json& link, const WorkItem& item, const Json& bill, const Json& references) {
    QuotaSelection line = line_from_link(link, references);
    // The role decides which factor applies below, so it has to be known first.
    line.role = quota_role_for_link(link, item);
    if (line.role == "adjustment" || line.role == "paving_adjustment" || line.role == "transport_adjustment") {
        // An adjustment prefers the factor computed for this item; where the link carries none,
        // the link's plain factor stays.
        if (const auto computed = core::get_opt_number(link, "computed_factor")) line.factor = computed;
    } else if (line.role == "main") {
        // The main quota may be measured in another unit than the bill, and the item's thickness
        // bridges the two. Without a conversion the link's factor stands.
        if (const auto conversion =
                thickness_conversion_factor(core::get(bill, "unit"), core::get(link, "unit"), item)) {
            line.factor = conversion;
        }
    }
    std::vector<std::string> reasons = core::get_text_list(link, "match_reasons");
    // At most two reasons reach the line: A, B and C become "A；B".
    if (reasons.size() > 2) reasons.resize(2);
    line.reason = reasons.empty() ? "由所选清单的本地关联表召回" : core::join(reasons, "；");
    // A verified review outranks whatever data basis the link itself states; the link's value, or
    // structured_catalog by default, is used for the rest.
    if (core::to_upper(line.review_status) == "VERIFIED") {
        line.data_basis = "pdf_verified_relation";
    } else {
        line.data_basis = core::get_text_truthy(link, "data_basis", "structured_catalog");
    }
    return line;
}

// A viable link offered for review when the combination names no line.
QuotaSelection review_candidate(const Json& link, const Json& references) {
    QuotaSelection line = line_from_link(link, references);
    // The role is fixed rather than derived, so a link that would be a main quota by its content
    // is not shown as one. These entries go to review_candidates and do not count as quota lines.
    line.role = "alternative";
    line.reason = "候选已由清单关联召回，但未通过主方案组合门槛";
    line.data_basis = "structured_catalog";
    return line;
}

// Shared by the solar lamp exit and the main path, so both show the bill the same way. Apart from
// the feature description, which also draws on the work item, the fields are taken from the bill
// map.
void fill_bill_fields(PricingProposal& proposal, const WorkItem& item, const Json& bill, const std::string& bill_id) {
    proposal.bill_record_id = bill_id;
    proposal.bill_code = core::get_text(bill, "code");
    proposal.bill_title = core::get_text(bill, "title");
    proposal.bill_unit = core::get_text(bill, "unit");
    proposal.bill_characteristics = core::get_text(bill, "characteristics");
    proposal.bill_feature_description = bill_feature_description(item, core::get(bill, "characteristics"));
    proposal.bill_calculation_rule = core::get_text(bill, "calculation_rule");
    proposal.bill_work_content = core::get_text(bill, "work_content");
    proposal.bill_match_reasons = core::get_text_list(bill, RECOGNITION_REASONS);
    // The main path tests this same key to decide whether the choice is tentative.
    proposal.bill_match_confidence = core::get_text(bill, RECOGNITION_CONFIDENCE);
}

// The catalogue has a bill for a municipal solar garden lamp but no quota
// that can safely price it.
AssembledProposal solar_lamp_exit(const WorkItem& item, const Json& bill, const std::string& bill_id,
                                  const Json& references, int question_start) {
    AssembledProposal out;
    PricingProposal& proposal = out.proposal;
    proposal.work_item_id = item.id;
    fill_bill_fields(proposal, item, bill, bill_id);
    // The question takes the first free number, and its id is repeated in the proposal so that the
    // two can be matched.
    out.questions.push_back(question_from_hint(
        item.id, "本地市政专业目录未检出太阳能庭院灯可靠主定额，请人工提供定额编码或原书页", question_start));
    proposal.unresolved_question_ids.push_back(out.questions.front().id);
    if (std::string ref = reference_of(references, core::get(bill, "record_id")); !ref.empty()) {
        proposal.evidence_refs.push_back(std::move(ref));
    }
    if (std::string page = evidence_page(bill, "清单"); !page.empty()) proposal.evidence_pages.push_back(page);
    proposal.data_basis = "structured_catalog";
    proposal.source_review_required = true;
    proposal.source_review_reasons = {"SOURCE_EVIDENCE_REQUIRED"};
    proposal.status = std::string(STATUS_NEEDS_CLARIFICATION);
    // The bill itself stands; what is open is the quota. That is why the business status names a
    // confirmed bill while the match level is low.
    proposal.business_status = std::string(BILL_CONFIRMED_QUOTA_NEEDS_CLARIFICATION);
    proposal.match_level = "low";
    proposal.resolution_reason = "SOURCE_EVIDENCE_REQUIRED";
    return out;
}

// Used when cue_discipline_note has no more specific note for the item.
constexpr std::string_view TENTATIVE_BILL_NOTE =
    "需人工核对：描述中的部分用词未见于所选清单及其定额，清单仅按相近用词选出。";
// With the chosen bill and the closing "其他或不确定" this allows at most four options.
constexpr std::size_t BILL_QUESTION_NEIGHBOURS = 2;

// The question that asks which bill a tentative choice should be: the chosen
// bill's title first, then the titles of its nearest neighbours among the
// item's candidates, then "其他或不确定". Namesakes (two 矩形柱 of
// different chapters) are told apart by their codes; any other title is
// offered once.
ClarificationQuestion bill_question(const WorkItem& item, const Json& bill, const Json& bills, int index) {
    ClarificationQuestion question;
    // The caller passes a number that follows the questions already asked; an index of 6 gives
    // "Q6".
    question.id = "Q" + std::to_string(index);
    question.work_item_id = item.id;
    question.field = "bill_item";
    question.question = "请确认本项按哪个清单项目计列。";
    const std::string title = core::get_text(bill, "title");
    question.reason = "清单「" + core::get_text(bill, "code") + " " + title + "」仅按相近用词选出，需人工核对";
    // Seeding the list with the chosen bill makes it the first option and lets the code comparison
    // below drop it when it turns up among its own neighbours.
    std::vector<std::pair<std::string, std::string>> offered = {{core::get_text(bill, "code"), title}};
    // More candidates are requested than can be offered, because the checks below may skip some of
    // them.
    for (const Json& other : related_bill_candidates(item, bills, 6)) {
        // Stops at three entries: the chosen bill and two neighbours.
        if (offered.size() > BILL_QUESTION_NEIGHBOURS) break;
        const std::string code = core::get_text(other, "code");
        const std::string other_title = core::get_text(other, "title");
        // A candidate without a title cannot be offered, and a code already listed would repeat a
        // choice. The same title under a different code passes when the listed one has a code,
        // since the two are separate bills.
        if (other_title.empty() || std::any_of(offered.begin(), offered.end(), [&](const auto& o) {
                return o.first == code || (o.second == other_title && o.first.empty());
            })) {
            continue;
        }
        offered.emplace_back(code, other_title);
    }
    for (const auto& [code, option_title] : offered) {
        // The count includes the entry itself, so more than one means a shared title. Two entries
        // titled 矩形柱 are each shown as code plus title, while a unique title stands alone.
        const bool namesake = std::count_if(offered.begin(), offered.end(),
                                            [&](const auto& o) { return o.second == option_title; }) > 1;
        question.options.push_back(namesake && !code.empty() ? code + " " + option_title : option_title);
    }
    question.options.emplace_back("其他或不确定");
    return question;
}

// The pointer refers into the given vector and holds only while that vector is unchanged; null
// means no selected link has the main role.
const Json* first_main(const std::vector<Json>& selected, const WorkItem& item) {
    for (const auto& link : selected) {
        if (quota_role_for_link(link, item) == "main") return &link;
    }
    return nullptr;
}

// Collects the sentences a reviewer must know before relying on the proposal. Any sentence here
// also makes the proposal require a source review, so adding one changes more than the displayed
// text.
std::vector<std::string> main_path_assumptions(const WorkItem& item, const Json& bill,
                                               const QuotaCombination& combination,
                                               const std::vector<QuotaSelection>& lines,
                                               const catalogue::RelationDiagnostic& diagnostic, bool available) {
    std::vector<std::string> assumptions;
    if (combination.viable_links.empty()) {
        assumptions.emplace_back("本地没有可进入生产的 PDF 证据化定额关系，未将全文候选直接拼入方案。");
    }
    if (std::any_of(lines.begin(), lines.end(),
                    [](const QuotaSelection& l) { return l.source_status == "machine_candidate"; })) {
        assumptions.emplace_back("方案包含机器关系候选，候选仅用于内部复核，未进入正式清单-定额关系。");
    }
    // The diagnostic's own reason is preferred; the fixed sentence covers a diagnostic that gives
    // none.
    if (!available) assumptions.push_back(diagnostic.reason.empty() ? "定额关系尚未完成证据化审核" : diagnostic.reason);
    const auto thickness = thickness_mm(item);
    if (is_water_stabilized_base(item)) {
        assumptions.emplace_back("路床整形碾压是否另计取决于工作范围，本方案未自动并入2-1-1。");
        assumptions.emplace_back("基层养生期按7天考虑；多层铺筑时各层均需养生。");
        // The thickness is in millimetres and the limit is inclusive: 180 and 200 add the note,
        // 250 does not, and an unknown thickness adds nothing.
        if (thickness && *thickness <= 200.0) {
            assumptions.emplace_back("压实厚度在20cm以内，按章节说明使用“每增减1cm”子目组合。");
        }
    }
    // Without a main quota there is nothing to compare units or cement content with, so both
    // checks are skipped.
    const Json* main = first_main(combination.selected, item);
    if (main) {
        const Json& bill_unit = core::get(bill, "unit");
        const Json& main_unit = core::get(*main, "unit");
        const auto factor = thickness_conversion_factor(bill_unit, main_unit, item);
        // The conversion is mentioned when the units call for one and both the thickness and the
        // factor are known, because the sentence quotes both figures.
        if (requires_thickness_conversion(bill_unit, main_unit) && thickness && factor) {
            const std::string bill_text = core::get_text_truthy(bill, "unit", "-");
            const std::string main_text = core::get_text_truthy(*main, "unit", "-");
            assumptions.push_back("清单按" + bill_text + "、定额按" + main_text + "计量，已按" +
                                  core::fmt_g(*thickness) + "mm厚度换算，定额系数为" + core::fmt_g(*factor) + "。");
        }
        // Captures the figure from the quota title: "水泥含量5.5%" yields 5.5, with or without spaces
        // around the number.
        static const Regex CEMENT_CONTENT(R"(水泥含量\s*(\d+(?:\.\d+)?)\s*%)", Regex::CASELESS);
        const auto input = core::to_opt_real(core::get(attribute_values(item), "cement_content"));
        const std::string main_title = core::get_text(*main, "title");
        if (input) {
            if (const auto m = CEMENT_CONTENT.search(main_title)) {
                const auto quota_content = core::parse_real(m->str(1));
                // The tolerance absorbs rounding: 5 against 5.0 says nothing, while a quota at 5
                // and an input of 6 adds the note.
                if (quota_content && std::fabs(*quota_content - *input) >= 0.01) {
                    assumptions.push_back("定额按水泥含量" + core::fmt_g(*quota_content) + "%编制，输入为" +
                                          core::fmt_g(*input) + "%，需按定额规则换算水泥用量并复核。");
                }
            }
        }
    }
    return assumptions;
}

// The conflict gate's verdict on each bill, written onto the work item's own
// view of its bills (the bill selection judges copies), so the result shows
// why a bill was refused.
void note_refused_bills(const WorkItem& work_item, Json& search_result) {
    // A result without a bill list has nothing to annotate and is left as it is.
    if (!search_result.contains("bills") || !search_result["bills"].is_array()) return;
    for (Json& bill : search_result["bills"]) {
        if (!bill.is_object()) continue;
        const std::vector<std::string> hard = semantic_conflicts(work_item, bill, false);
        // A bill without conflicts is not touched, so hard conflicts the search had already
        // recorded on it remain.
        if (hard.empty()) continue;
        bill["hard_conflicts"] = core::to_json_list(hard);
        // The hard conflicts replace the bill's hard list but are merged into its general one:
        // with A already there and A and B found now, the general list holds each once.
        std::vector<std::string> conflicts = core::get_text_list(bill, "conflicts");
        conflicts.insert(conflicts.end(), hard.begin(), hard.end());
        bill["conflicts"] = core::to_json_list(core::dedupe(conflicts));
    }
}

}  // namespace

// Picks a bill, then lets the later rules withdraw it; a withdrawn bill is not replaced by another
// candidate. The returned bill is a copy, while search_result receives the selection's judgement,
// hints about a refusal and the conflicts of each refused bill.
std::optional<Json> choose_proposal_bill(const WorkItem& work_item, Json& search_result) {
    const Json& bills = core::get_list(search_result, "bills");
    const std::string& span = work_item.source_span;

    // 1. A bill of the item's preferred codes, in list order; else the
    // bill selection.
    std::optional<Json> bill;
    // The loop runs over the bills, so their order decides and not the order of the codes: with
    // codes B, A and bills A, B, bill A is taken if it has no conflicts.
    const std::vector<std::string> codes = preferred_bill_codes(work_item);
    if (!codes.empty()) {
        for (const auto& candidate : bills) {
            if (!candidate.is_object()) continue;
            const std::string code = core::get_text(candidate, "code");
            if (std::find(codes.begin(), codes.end(), code) == codes.end()) continue;
            // Conflicts already recorded by the search refuse the bill before the gate is asked
            // again for this item.
            if (core::truthy_at(candidate, "hard_conflicts")) continue;
            if (!semantic_conflicts(work_item, candidate, false).empty()) continue;
            bill = candidate;
            break;
        }
    }
    // Also reached when preferred codes exist but none of their bills is present and free of
    // conflicts.
    if (!bill) {
        bill = select_bill_candidate(work_item, bills);
        if (bill) {
            // The bill selection judged its own copy; this work item's view
            // of the bill shows the judgement.
            const std::string id = core::get_text(*bill, "record_id");
            // Replaces the first entry with the same record id. This has to precede
            // note_refused_bills, or the replacement would wipe the conflicts noted there.
            for (auto& entry : search_result["bills"]) {
                if (entry.is_object() && core::get_text(entry, "record_id") == id) {
                    entry = *bill;
                    break;
                }
            }
        }
    }

    // 2. Granite slabs named without any place or work.
    static const Regex PAVED_PLACE(R"(园路|人行道|步道|铺装|地面|路面|墙面|台阶)", Regex::CASELESS);
    // Every condition must hold. One place word in the source text, such as 园路, is enough to keep
    // the bill, as is any object, action or location.
    if (work_item.material == "花岗岩板" && work_item.object.empty() && work_item.action.empty() &&
        work_item.location.empty() && !PAVED_PLACE.test(span)) {
        bill = std::nullopt;
    }

    // 3. Waterproof mortar against a membrane or coating bill.
    static const Regex MORTAR(R"(防水砂浆|砂浆)", Regex::CASELESS);
    static const Regex MEMBRANE_OR_COATING(R"(卷材|SBS|聚氨酯|涂膜)", Regex::CASELESS);
    static const Regex RIGID_BILL(R"(刚性防水|防水砂浆|砂浆防水)", Regex::CASELESS);
    // For an item of 防水 described as "防水砂浆", a bill titled 卷材防水 is dropped and one titled 砂浆防水
    // stays. If the description also mentions 聚氨酯, the rule does not apply.
    if (bill && work_item.object == "防水" && MORTAR.test(span) && !MEMBRANE_OR_COATING.test(span) &&
        !RIGID_BILL.test(core::get_text(*bill, "title"))) {
        bill = std::nullopt;
    }

    // 4. The conflict gate once more.
    if (bill) {
        // Preferred bills have passed this gate already; a bill from the bill selection meets it
        // here for the first time in this function.
        const auto conflicts = semantic_conflicts(work_item, *bill, false);
        if (!conflicts.empty()) {
            Json& hints = search_result["hints"];
            // A missing or malformed hints entry becomes an empty list, so that the refusal can be
            // appended.
            if (!hints.is_array()) hints = Json::array();
            // At most two conflicts are turned into hints; the full list is noted on the bill
            // below.
            for (std::size_t i = 0; i < conflicts.size() && i < 2; ++i) {
                hints.push_back("清单候选与施工对象不一致，已安全隐藏：" + conflicts[i]);
            }
            bill = std::nullopt;
        }
    }
    // Runs even when no bill is left, since that is when the reasons for refusal matter most to
    // the reader.
    note_refused_bills(work_item, search_result);
    return bill;
}

// Gives the same choice without side effects on the caller: the bills are copied, and hints and
// conflict notes land on the temporary object. A result that is not an object is treated as having
// no bills.
std::optional<Json> choose_proposal_bill_on_copy(const WorkItem& work_item, const Json& search_result) {
    Json bills_only = Json::object();
    if (search_result.is_object()) {
        if (const auto bills = search_result.find("bills"); bills != search_result.end()) bills_only["bills"] = *bills;
    }
    return choose_proposal_bill(work_item, bills_only);
}

// Question numbering begins at question_start, so a caller that handles several items must pass
// the next free number. The search result is modified and should be shown after this call, not
// before.
AssembledProposal assemble_proposal(const WorkItem& work_item, Json& search_result, const Json& references,
                                    int question_start) {
    // The steps below index the result by key, which requires an object.
    if (!search_result.is_object()) search_result = Json::object();
    if (auto exit = pre_bill_exit(work_item, search_result, references, question_start)) return std::move(*exit);

    const std::optional<Json> chosen = choose_proposal_bill(work_item, search_result);
    if (!chosen) {
        // Each attempt may decline by returning nothing; the fallback is unconditional, so the
        // caller gets a proposal in every case. The hints written by the bill choice are already
        // in the result at this point.
        if (auto scaffold = scaffold_proposal(work_item, search_result, references, question_start)) {
            return std::move(*scaffold);
        }
        if (auto quota_only = quota_only_proposal(work_item, search_result, references, question_start)) {
            return std::move(*quota_only);
        }
        return fallback_proposal(work_item, question_start);
    }
    const Json& bill = *chosen;
    const std::string bill_id = core::as_text(core::get(bill, "record_id"));
    const std::string& span = work_item.source_span;
    // Leaves before any quota is combined, so no lamp quota is put forward. An unset discipline
    // does not count as municipal.
    if (work_item.discipline.value_or("") == "municipal" && core::contains(span, "太阳能庭院灯")) {
        return solar_lamp_exit(work_item, bill, bill_id, references, question_start);
    }

    // Quota combination, selection checks and the question stage.
    QuotaCombination combination = combine_quota_links(work_item, search_result, bill, bill_id);
    // Must come before the selected and viable links are copied below, so that the question stage
    // and the quota lines work from the same combination.
    drop_conflicting_links(work_item, search_result, combination);
    const std::vector<std::string> extra_hints = selection_check_hints(work_item, search_result, bill, combination);
    CementQuestions cement_questions;
    if (is_water_stabilized_base(work_item)) {
        // The callback takes the first question number from its caller. It holds references to the
        // item and the combination, so it must not outlive this function; for other items it stays
        // empty.
        cement_questions = [&work_item, &combination](int start) {
            return water_stabilized_base_questions(work_item, combination.blocking_fields, start);
        };
    }
    Json selected = Json::array();
    for (const auto& link : combination.selected) selected.push_back(link);
    Json viable = Json::array();
    for (const auto& link : combination.viable_links) viable.push_back(link);
    QuestionStage stage = run_question_stage(work_item, search_result, extra_hints, selected, viable,
                                             combination.parameter_router, question_start, combination.suppressed,
                                             combination.review_notes, cement_questions, combination.clearing_hints);
    // A bill chosen only on words that narrow a choice is never offered as
    // ready: the question names it and its nearest neighbours, and the
    // answer names the bill (the work then reads as firm).
    const bool tentative = core::get_text(bill, RECOGNITION_CONFIDENCE) == TENTATIVE;
    if (tentative) {
        // Numbered after the stage's own questions: a start of 4 with two questions already asked
        // gives Q6. Adding it before the statuses are set is what keeps a tentative bill from
        // being ready for review.
        stage.questions.push_back(bill_question(
            work_item, bill, core::get_list(search_result, "bills"),
            question_start + static_cast<int>(stage.questions.size())));
    }

    AssembledProposal out;
    PricingProposal& proposal = out.proposal;
    proposal.work_item_id = work_item.id;
    fill_bill_fields(proposal, work_item, bill, bill_id);

    // Lines, or review candidates when the combination names none.
    for (const auto& link : combination.selected) {
        proposal.quota_lines.push_back(quota_line(link, work_item, bill, references));
    }
    // A reference, so the checks below see the proposal's own lines; their order follows the
    // selected links.
    const auto& lines = proposal.quota_lines;
    if (lines.empty()) {
        // Up to three viable links are shown for information. They leave the lines empty, so the
        // statuses still report that no quota was settled.
        for (std::size_t i = 0; i < combination.viable_links.size() && i < 3; ++i) {
            proposal.review_candidates.push_back(review_candidate(combination.viable_links[i], references));
        }
    }

    const catalogue::RelationDiagnostic diagnostic =
        catalogue::relation_diagnostic(search_result, core::get_text(bill, "code"));
    // Either status counts as a usable relation; any other one later adds an assumption and a
    // review reason.
    const bool available =
        diagnostic.status == "VERIFIED_RELATION_AVAILABLE" || diagnostic.status == "STRUCTURED_RELATION_AVAILABLE";

    // Statuses.
    const bool has_lines = !lines.empty();
    const bool has_questions = !stage.questions.empty();
    // The order matters: a description that says 不确定 and has lines is reported as several valid
    // options even when questions are open. Open questions come next, then missing lines.
    if (core::contains(span, "不确定") && has_lines) {
        proposal.status = std::string(STATUS_MULTIPLE_VALID_OPTIONS);
    } else if (has_questions) {
        proposal.status = std::string(STATUS_NEEDS_CLARIFICATION);
    } else if (!has_lines) {
        proposal.status = std::string(STATUS_NO_RELIABLE_MATCH);
    } else {
        proposal.status = std::string(STATUS_READY_FOR_REVIEW);
    }
    // Judged separately from the status above: an item marked 不确定 with lines and an open question
    // has several valid options there but needs clarification here. A bill without a record id
    // counts as no reliable bill.
    if (!bill_id.empty() && has_lines && !has_questions) {
        proposal.business_status = std::string(BILL_CONFIRMED_QUOTA_CONFIRMED);
    } else if (!bill_id.empty() && has_questions) {
        proposal.business_status = std::string(BILL_CONFIRMED_QUOTA_NEEDS_CLARIFICATION);
    } else if (!bill_id.empty()) {
        proposal.business_status = std::string(BILL_CONFIRMED_QUOTA_UNRESOLVED);
    } else {
        proposal.business_status = std::string(NO_RELIABLE_BILL);
    }
    // High requires the ready status, so lines with open questions reach medium at best.
    if (proposal.status == STATUS_READY_FOR_REVIEW && has_lines) {
        proposal.match_level = "high";
    } else if (has_lines) {
        proposal.match_level = "medium";
    } else {
        proposal.match_level = "low";
    }

    // Evidence: references, then the pages of the bill and the lines' links.
    std::vector<std::string> refs = {reference_of(references, core::get(bill, "record_id"))};
    for (const auto& line : lines) refs.insert(refs.end(), line.evidence_refs.begin(), line.evidence_refs.end());
    // The bill may have no reference, which leaves a blank first entry; blanks and repeats are
    // removed here.
    proposal.evidence_refs = core::dedupe_nonempty(refs);
    std::vector<std::string> pages = {evidence_page(bill, "清单")};
    for (const auto& link : combination.selected) pages.push_back(evidence_page(link, "定额"));
    proposal.evidence_pages = core::dedupe_nonempty(pages);
    // Blanks and repeats are already gone, so at least two different pages are needed; a single
    // page shared by bill and quota is not enough.
    proposal.evidence_located = has_lines && proposal.evidence_pages.size() >= 2;

    proposal.assumptions = main_path_assumptions(work_item, bill, combination, lines, diagnostic, available);
    // The size note explains why no quota was taken, so it is left out once there are lines.
    if (lines.empty() && !combination.size_note.empty()) proposal.assumptions.push_back(combination.size_note);
    if (tentative) {
        // Placed first, ahead of the other assumptions; the discipline note is preferred over the
        // general one.
        proposal.assumptions.insert(proposal.assumptions.begin(),
                                    cue_discipline_note(work_item).value_or(std::string(TENTATIVE_BILL_NOTE)));
    }

    // Gathers the conflicts recorded on the chosen bill and on each selected link, with repeats
    // removed afterwards.
    std::vector<std::string> hard_conflicts = core::get_text_list(bill, "hard_conflicts");
    for (const auto& link : combination.selected) {
        for (auto& text : core::get_text_list(link, "hard_conflicts")) hard_conflicts.push_back(std::move(text));
    }
    proposal.hard_conflicts = core::dedupe(hard_conflicts);

    // Why the sources need a review.
    std::vector<std::string> review_reasons;
    const bool has_machine_line = std::any_of(lines.begin(), lines.end(), is_machine_line);
    if (!available) review_reasons.push_back(diagnostic.status.empty() ? "RELATION_MISSING" : diagnostic.status);
    if (has_machine_line) review_reasons.emplace_back("MACHINE_RELATION_CANDIDATE");
    const auto main_line =
        std::find_if(lines.begin(), lines.end(), [](const QuotaSelection& line) { return line.role == "main"; });
    // Looks at the first main line; a proposal without one gives no such reason.
    if (main_line != lines.end() && main_line->source_status == "structured_only") {
        review_reasons.emplace_back("主定额暂无对应原书页");
    }
    // Depends on the assumptions being complete, including the tentative note and the size note
    // added above.
    if (!proposal.assumptions.empty()) review_reasons.emplace_back("方案包含假设或换算");
    // An absent factor is not a conversion. The tolerance lets 1.0 pass despite rounding, while
    // 0.18 asks for a review.
    if (std::any_of(lines.begin(), lines.end(),
                    [](const QuotaSelection& line) { return line.factor && std::fabs(*line.factor - 1.0) > 1e-9; })) {
        review_reasons.emplace_back("方案包含非 1.0 系数");
    }
    proposal.source_review_reasons = core::dedupe(review_reasons);
    // Derived from the list, so the flag and the reasons cannot disagree; a new reason must be
    // added before this point.
    proposal.source_review_required = !proposal.source_review_reasons.empty();

    if (!bill_id.empty() && has_lines) {
        // The weakest source decides: one machine line makes the whole proposal mixed, even beside
        // verified links. Without lines the field keeps its initial value.
        if (has_machine_line) {
            proposal.data_basis = "mixed_relation_candidates";
        } else if (std::any_of(combination.selected.begin(), combination.selected.end(),
                               [](const Json& link) { return core::get(link, "review_status") == "VERIFIED"; })) {
            proposal.data_basis = "pdf_verified_relation";
        } else {
            proposal.data_basis = "structured_catalog";
        }
    }

    for (const auto& question : stage.questions) proposal.unresolved_question_ids.push_back(question.id);
    proposal.resolution_reason = diagnostic.status;
    proposal.resolved_attributes = stage.resolved_attribute_bus;
    proposal.clarification_suppressed = stage.clarification_suppressed;
    proposal.clarification_required = stage.clarification_required;
    proposal.clarification_reason_codes = stage.clarification_reason_codes;
    proposal.review_notes = stage.review_notes;
    // Moved last because the statuses and the question ids above still read the stage's list.
    out.questions = std::move(stage.questions);
    return out;
}

}  // namespace yh::pipeline::detail
