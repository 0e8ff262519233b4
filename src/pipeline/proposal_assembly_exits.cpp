// The exits of proposal assembly: items answered with questions, or with a
// quota proposed without a bill, before or instead of the main path.

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "core/regex.h"
#include "core/text.h"
#include "pipeline/catalogue_names.h"
#include "pipeline/cement_workflow.h"
#include "pipeline/clarification.h"
#include "pipeline/lexicon.h"
#include "pipeline/proposal_assembly.h"
#include "pipeline/quota_combination.h"
#include "pipeline/quota_roles.h"
#include "pipeline/span_text.h"

namespace yh::pipeline::detail {

using core::Regex;

namespace {

// Serves scaffold_proposal twice: as the hint its questions are built from, and as the condition
// named by the generic question when none come out, so both ask about the same gap.
constexpr std::string_view SCAFFOLD_HINT = "脚手架类型、单双排和搭设高度未明确";

// A proposal that only asks: no bill, no line.
AssembledProposal question_exit(const WorkItem& item, std::vector<ClarificationQuestion> questions,
                                std::string resolution_reason) {
    // The shared shape of the exits that propose no line. It sets the clarification status even
    // when the list passed in is empty, so a caller that may have no questions has to settle or
    // overwrite the status afterwards.
    AssembledProposal out;
    out.proposal.work_item_id = item.id;
    out.proposal.bill_record_id = std::nullopt;
    out.proposal.resolution_reason = std::move(resolution_reason);
    out.proposal.status = std::string(STATUS_NEEDS_CLARIFICATION);
    out.proposal.business_status = std::string(NO_RELIABLE_BILL);
    out.proposal.match_level = "low";
    out.questions = std::move(questions);
    // Ids are read from `out.questions`, because the parameter has already been moved from. They
    // keep the order of the questions.
    for (const auto& question : out.questions) out.proposal.unresolved_question_ids.push_back(question.id);
    return out;
}

// An exit that waits for clarification but found nothing to ask: it asks for
// the critical condition named by `reason`, or, without one, reports that
// nothing reliable was found.
void settle_without_questions(AssembledProposal& out, const WorkItem& item, int question_start,
                              std::string_view reason) {
    // Acts only on a proposal that waits and has no question yet. A proposal with another status
    // or with questions passes through unchanged, so callers can run this last without testing
    // first.
    if (out.proposal.status != STATUS_NEEDS_CLARIFICATION || !out.questions.empty()) return;
    if (reason.empty()) {
        out.proposal.status = std::string(STATUS_NO_RELIABLE_MATCH);
        return;
    }
    // `question_start` is still free here, because the question list is known to be empty. The id
    // is recorded as well, so that the proposal's unresolved ids keep matching the questions.
    out.questions.push_back(generic_fallback_question(item.id, question_start, reason));
    out.proposal.unresolved_question_ids.push_back(out.questions.back().id);
}

// Questions follow the order of the hints and take consecutive numbers: three hints from 5 are
// numbered 5, 6 and 7. No hints give an empty list, and a repeated hint would be asked twice.
std::vector<ClarificationQuestion> one_question_per_hint(const WorkItem& item, const std::vector<std::string>& hints,
                                                         int question_start) {
    std::vector<ClarificationQuestion> questions;
    int number = question_start;
    for (const auto& hint : hints) questions.push_back(question_from_hint(item.id, hint, number++));
    return questions;
}

std::optional<AssembledProposal> structural_variant_exit(const WorkItem& item, int question_start) {
    static const Regex SLOPED_ROOF_SLAB(R"((?:斜|坡)屋面板)");
    static const Regex KNOWN_VARIANT(R"(空心|内置箱体|叠合|后浇)");
    const std::string& span = item.source_span;
    // All the conditions have to hold: a slab object, the roof as location, a sloped slab in the
    // text and no variant word. A text with 坡屋面板 alone is asked about, while 叠合坡屋面板 names its
    // variant and goes on to the next exit.
    if ((item.object != "板" && item.object != "板构件") || item.location != "屋面" || !SLOPED_ROOF_SLAB.test(span) ||
        KNOWN_VARIANT.test(span)) {
        return std::nullopt;
    }
    return question_exit(
        item,
        {question_from_hint(item.id,
                            "斜屋面板构造类型未明确（现浇实心、空心板或叠合板），当前目录没有可安全确认的普通主项",
                            question_start)},
        "STRUCTURAL_VARIANT_REQUIRED");
}

// Stops an item that belongs to a pipe family but names no material. The material is always asked
// for; diameter and joint are added only where the item leaves them open.
std::optional<AssembledProposal> pipe_material_exit(const WorkItem& item, const Json& search_result,
                                                    int question_start) {
    static const Regex JOINT(R"(热熔|粘接|承插|卡箍|螺纹|法兰|焊接)", Regex::CASELESS);
    const std::string& span = item.source_span;
    if (pipe_families(item).empty() || names_pipe_material(item)) return std::nullopt;
    std::vector<std::string> hints = {"给排水管材未明确，请补充钢管、塑料管或复合管等真实管材"};
    // The diameter is looked up among the item's parsed attributes, whereas the joint is searched
    // for in the text itself.
    if (core::get(attribute_values(item), "diameter").is_null()) hints.emplace_back("管径未明确，请补充直径或DN规格");
    if (!JOINT.test(span)) hints.emplace_back("连接方式未明确，请补充热熔、粘接、承插或其他连接方法");
    // The question builder gets an object holding just these hints and an empty link list instead
    // of the search result, so nothing else from the search reaches it through this argument.
    Json source = Json::object();
    source["hints"] = core::to_json_list(hints);
    source["links"] = Json::array();
    std::vector<ClarificationQuestion> questions = questions_for_item(item, source, Json::array(), question_start);
    // Where the quotas found in the item's trade print two or more answers
    // (the joints of its pipes), those are the options. No bill is chosen,
    // so the links of the bills found speak for none.
    const std::vector<std::string> titles =
        trade_titles(item, Json{{"quotas", core::get_list(search_result, "quotas")}});
    for (auto& question : questions) offer_printed_options(question, titles, 0, 2);
    AssembledProposal out = question_exit(item, std::move(questions), "PARAMETER_ROUTE_MISSING");
    // Runs after question_exit, since it needs the status set there. `hints.front()` exists in
    // every case because the material hint is put in unconditionally, so an empty question list
    // still ends in a question about the material.
    settle_without_questions(out, item, question_start, hints.front());
    return out;
}

std::optional<AssembledProposal> power_cabinet_exit(const WorkItem& item, int question_start) {
    // A missing discipline is read as an empty text and does not match. The search result is not
    // consulted, so the item is asked for a quota code whatever quotas were found.
    if (item.discipline.value_or("") != "installation" || item.object != "配电柜") return std::nullopt;
    return question_exit(
        item,
        {question_from_hint(item.id, "本地安装专业目录未检出普通动力配电柜可靠主定额，请人工提供定额编码或原书页",
                            question_start)},
        "SOURCE_EVIDENCE_REQUIRED");
}

std::optional<AssembledProposal> preflight_exit(const WorkItem& item, const Json& search_result, int question_start) {
    const std::vector<std::string> hints = preflight_hints(item);
    // An empty list is the sign that nothing critical is missing, and the item moves on to the
    // next exit.
    if (hints.empty()) return std::nullopt;
    // Asked with what the quotas found in the item's trade print (a duct's
    // δ=1.2mm以内), so that the answer settles it.
    std::vector<ClarificationQuestion> questions = one_question_per_hint(item, hints, question_start);
    const std::vector<std::string> titles =
        trade_titles(item, Json{{"quotas", core::get_list(search_result, "quotas")}});
    for (auto& question : questions) offer_printed_options(question, titles, 0, 1);
    return question_exit(item, std::move(questions), "CRITICAL_PARAMETER_MISSING");
}

// Transport of the base mix alone: the haul quota and its per-kilometre
// increments, without a bill.
std::optional<AssembledProposal> water_transport_exit(const WorkItem& item, const Json& search_result,
                                                      const Json& references, int question_start) {
    if (!is_water_stabilized_transport(item)) return std::nullopt;
    // Indexed by code so that the haul quota and its increment can be looked up directly. If two
    // quotas carry the same code, the later one replaces the earlier.
    std::map<std::string, Json> by_code;
    for (const auto& quota : core::get_list(search_result, "quotas")) {
        if (quota.is_object()) by_code[core::get_text(quota, "code")] = quota;
    }
    // Kept in a named variable because `distance` is a reference to what is looked up in it and is
    // read again further down.
    const Json attributes = attribute_values(item);
    const Json& distance = core::get(attributes, "distance");
    const auto haul = by_code.find(std::string(WATER_TRANSPORT_CODE));
    // Without the haul quota or a numeric distance there is nothing to compute from, so the item
    // is left to the main path instead of being answered here.
    if (haul == by_code.end() || !distance.is_number()) return std::nullopt;
    const double metres = core::to_real(distance);

    AssembledProposal out;
    PricingProposal& proposal = out.proposal;
    proposal.work_item_id = item.id;
    proposal.bill_record_id = std::nullopt;
    proposal.quota_lines.push_back(machine_candidate_line(
        haul->second, "main", 1.0, "机器候选：描述仅包含水稳材料运输，未伪造基层面积清单关系",
        std::string(QUOTA_ONLY_RELATION_PREFIX) + core::get_text(haul->second, "record_id"), references));
    // The distance is in metres. Exactly 25000 is still priced, with 25 - 1 = 24 increments; 25001
    // takes the question branch, where the haul line added above stays but gets no increments.
    if (metres > 25000.0) {
        // Beyond the 25 km the chapter allows, the haul is asked about
        // instead of being priced by increments.
        out.questions = water_stabilized_base_questions(item, {"transport_scope"}, question_start);
    } else {
        // The haul quota covers the first kilometre and each further one begun counts in full:
        // 3200 m gives ceil(3.2) - 1 = 3, and 1000 m gives 0. The lower bound matters for a
        // distance of 0, which would otherwise give -1.
        const double increments = std::max(0.0, std::ceil(metres / 1000.0) - 1.0);
        const auto increment = by_code.find(std::string(WATER_TRANSPORT_INCREMENT_CODE));
        // With zero increments no adjustment line is written, so a haul within the first kilometre
        // consists of the main line alone.
        if (increment != by_code.end() && increments > 0) {
            proposal.quota_lines.push_back(machine_candidate_line(
                increment->second, "adjustment", increments, "机器候选：按平均运距计算每增1km次数",
                std::string(QUOTA_ONLY_RELATION_PREFIX) + core::get_text(increment->second, "record_id"), references));
        }
    }
    proposal.assumptions.push_back("本项仅描述材料运输，定额以机器候选进入内部复核，未拼接基层面积清单。");
    for (const auto& question : out.questions) proposal.unresolved_question_ids.push_back(question.id);
    proposal.data_basis = "candidate_relation";
    proposal.source_review_required = true;
    proposal.source_review_reasons = {"NO_BILL_RECORD", "MACHINE_RELATION_CANDIDATE"};
    proposal.match_level = "medium";
    // The status follows from the questions, so it has to be set after the distance branch. Unlike
    // the question-only exits, this one can leave ready for review.
    proposal.status = std::string(out.questions.empty() ? STATUS_READY_FOR_REVIEW : STATUS_NEEDS_CLARIFICATION);
    proposal.business_status = std::string(QUOTA_ONLY_NEEDS_REVIEW);
    proposal.resolution_reason = "QUOTA_CANDIDATE_WITHOUT_BILL";
    return out;
}

}  // namespace

// Each rule pairs the item's object with a fact its text has to state, and adds a hint when the
// fact is absent. The order of the hints becomes the order of the questions in preflight_exit, and
// an object no rule names yields an empty list.
std::vector<std::string> preflight_hints(const WorkItem& item) {
    std::vector<std::string> hints;
    const std::string& span = item.source_span;
    const std::string& object = item.object;

    static const Regex STRIP_PANEL(R"(陶粒|轻质.*条板|条板)");
    static const Regex PANEL_FIXING(R"(轻钢龙骨|自攻钉|粘结|胶粘|干挂|机械吊装|起重机)");
    if (object == "隔墙" && STRIP_PANEL.test(span) && !PANEL_FIXING.test(span)) {
        hints.emplace_back("轻质隔墙条板的安装工艺和节点做法未明确，请补充粘结、龙骨、吊装或其他实际做法");
    }

    static const Regex CONDUIT_MATERIAL(R"(镀锌钢管|JDG|KBG|PVC|钢导管|焊接钢管|塑料管)", Regex::CASELESS);
    // Matched without regard to case, so `jdg` or `pvc` in the text counts as a stated material.
    if (item.discipline.value_or("") == "installation" && object == "配管" && !CONDUIT_MATERIAL.test(span)) {
        hints.emplace_back("电气配管材质未明确，请补充镀锌钢管、JDG/KBG、PVC或其他实际管材");
    }

    static const Regex DUCT_WITH_FAN(R"(风管.*风机|风机.*风管)");
    static const Regex DUCT_SHEET(R"(镀锌钢板|不锈钢|铝板)");
    // Kept as a flag because the thickness rule below is skipped when it holds; its second hint
    // already asks for the plate thickness. Once the text names a sheet such as 镀锌钢板 the flag is
    // false, and the same duct is checked for thickness instead.
    const bool duct_with_fan = object == "通风风管" && DUCT_WITH_FAN.test(span) && !DUCT_SHEET.test(span);
    if (duct_with_fan) {
        hints.emplace_back("风管材质未明确，请补充镀锌钢板、不锈钢或其他实际材质");
        hints.emplace_back("风管规格或截面积未明确，请补充边长、截面积和板厚分档");
        hints.emplace_back("风机类型、风量、风压及设备参数未明确，请补充设备参数");
    }

    // A thickness counts only with a figure: 板厚1.2, δ=1.2 and 0.75mm厚 match, while 厚度 without a
    // number after it does not.
    static const Regex SHEET_THICKNESS(R"((?:板厚|壁厚|厚度|厚|δ\s*=?)\s*\d|\d+(?:\.\d+)?\s*(?:mm|毫米)\s*厚)",
                                       Regex::CASELESS);
    static const Regex DUCT_SIZE(R"(展开面积|截面积|长度)");
    // The text pattern and the thickness read from the item are alternatives; either one is enough
    // to drop the question.
    if (!duct_with_fan && (object == "风管" || object == "通风风管") && !SHEET_THICKNESS.test(span) &&
        !thickness_mm(item)) {
        hints.emplace_back("风管板材厚度未明确，不得默认12mm，请补充设计厚度分档");
        // Asked only together with the thickness, when the text gives an area or a length that
        // could be mistaken for enough to derive the duct's unfolded area.
        if (DUCT_SIZE.test(span))
            hints.emplace_back("截面积和长度不能唯一确定风管展开面积，请补充截面形状、周长或展开系数");
    }

    static const Regex INSULATION(R"(岩棉|挤塑|聚苯|保温砂浆|颗粒)");
    if (object == "保温墙面" && !INSULATION.test(span)) {
        hints.emplace_back("外墙保温材料和系统做法未明确，请补充保温材料及粘贴、锚固做法");
    }

    static const Regex PAINT_KIND(R"(乳胶漆|丙烯酸|真石漆|氟碳|弹性涂料)");
    // The object's own word, 涂料 or 涂饰, does not count as a kind; the text has to contain one of
    // the listed paints.
    if ((object == "涂料" || object == "涂饰") && !PAINT_KIND.test(span)) {
        hints.emplace_back("外墙涂料品种未明确，请补充实际涂料体系");
    }

    // A coating (涂料, 涂膜), a mortar (砂浆) or a rigid layer (刚性) is a
    // kind as much as a membrane, and so is any waterproofing material the
    // materials list knows (JS, TPO).
    static const Regex WATERPROOFING_KIND(R"(卷材|SBS|聚氨酯|聚合物水泥|防水砂浆|自粘|热熔|涂料|涂膜|砂浆|刚性)",
                                          Regex::CASELESS);
    if ((object == "防水" || object == "防水层") && !WATERPROOFING_KIND.test(span) &&
        !material_groups(SpanText(span)).count("防水材料")) {
        hints.emplace_back("屋面防水材料和施工方法未明确，请补充卷材或涂膜类型及做法");
    }
    return hints;
}

std::optional<AssembledProposal> pre_bill_exit(const WorkItem& work_item, const Json& search_result,
                                               const Json& references, int question_start) {
    // The first exit that answers wins, so the order decides which question an item gets. This one
    // and the power cabinet exit stand outside the `named` condition: a text that writes a bill's
    // whole name can still be stopped by them.
    if (auto out = structural_variant_exit(work_item, question_start)) return out;
    // A description that writes a bill's whole name says what the work is:
    // the questions about the kind of pipe or membrane these exits ask in
    // its place are left to what that bill's quotas differ in.
    const bool named = names_a_bill(work_item, search_result);
    if (!named) {
        if (auto out = pipe_material_exit(work_item, search_result, question_start)) return out;
    }
    if (auto out = power_cabinet_exit(work_item, question_start)) return out;
    // Tested a second time, not merged with the block above, so that the cabinet exit keeps its
    // place between the pipe and preflight exits.
    if (!named) {
        if (auto out = preflight_exit(work_item, search_result, question_start)) return out;
    }
    return water_transport_exit(work_item, search_result, references, question_start);
}

// Proposes one scaffold quota as the main line and always leaves waiting for clarification, since
// the type, rows and height of the scaffold remain to be confirmed.
std::optional<AssembledProposal> scaffold_proposal(const WorkItem& work_item, const Json& search_result,
                                                   const Json& references, int question_start) {
    const Json& quotas = core::get_list(search_result, "quotas");
    if (work_item.object != "脚手架" || quotas.empty()) return std::nullopt;
    std::vector<Json> pool;
    for (const auto& quota : quotas) {
        if (quota.is_object() && core::contains(core::get_text(quota, "title"), "脚手架")) pool.push_back(quota);
    }
    if (pool.empty()) return std::nullopt;
    // The common external scaffolds first, then by code.
    std::stable_sort(pool.begin(), pool.end(), [](const Json& a, const Json& b) {
        const std::string ca = core::get_text(a, "code");
        const std::string cb = core::get_text(b, "code");
        const bool a_common = ca == "17-1-1" || ca == "17-1-3";
        const bool b_common = cb == "17-1-1" || cb == "17-1-3";
        if (a_common != b_common) return a_common;
        // Codes are compared as text, not as numbers: 17-1-10, 17-1-3 and 17-1-2 end up as 17-1-3,
        // 17-1-10, 17-1-2. Quotas with equal codes keep their search order.
        return ca < cb;
    });
    // Refers into `pool`, which must not be changed or reordered until the line and the evidence
    // page below have been built.
    const Json& quota = pool.front();
    // A copy of the quota dressed as a machine candidate link, because the question builder is
    // given links and no bill supplies one. The quota itself stays without these marks for the
    // proposal line.
    Json probe = quota;
    probe["quota_record_id"] = core::get(quota, "record_id");
    probe["review_status"] = "UNREVIEWED";
    probe["source_status"] = "MACHINE_CANDIDATE";
    probe["data_basis"] = "candidate_relation";
    probe["machine_candidate"] = true;
    // The search result is read-only here, so the hint goes into a copy. It replaces any hints
    // already present rather than joining them.
    Json source = search_result;
    source["hints"] = Json::array({SCAFFOLD_HINT});

    AssembledProposal out;
    out.questions = questions_for_item(work_item, source, Json::array({probe}), question_start);
    PricingProposal& proposal = out.proposal;
    proposal.work_item_id = work_item.id;
    proposal.bill_record_id = std::nullopt;
    proposal.quota_lines.push_back(machine_candidate_line(
        quota, "main", 1.0, "机器候选：脚手架语义与定额标题匹配，待来源审核",
        std::string(QUOTA_ONLY_RELATION_PREFIX) + core::get_text(quota, "record_id"), references));
    proposal.assumptions.push_back("当前清单目录未提供脚手架清单行，定额为机器候选，待人工确认。");
    // Has to run before settle_without_questions, which records the id of the question it adds
    // itself; in the reverse order that id would be listed twice.
    for (const auto& question : out.questions) proposal.unresolved_question_ids.push_back(question.id);
    proposal.evidence_refs = proposal.quota_lines.front().evidence_refs;
    if (std::string page = evidence_page(quota, "定额"); !page.empty()) proposal.evidence_pages.push_back(page);
    proposal.data_basis = "candidate_relation";
    proposal.source_review_required = true;
    proposal.source_review_reasons = {"NO_BILL_RECORD", "MACHINE_RELATION_CANDIDATE"};
    proposal.match_level = "medium";
    // Set before the call below, which acts only on this status. If the builder returned no
    // question, the generic one is added and the status stays as it is.
    proposal.status = std::string(STATUS_NEEDS_CLARIFICATION);
    proposal.business_status = std::string(QUOTA_ONLY_NEEDS_REVIEW);
    proposal.resolution_reason = "QUOTA_CANDIDATE_WITHOUT_BILL";
    settle_without_questions(out, work_item, question_start, SCAFFOLD_HINT);
    return out;
}

AssembledProposal fallback_proposal(const WorkItem& work_item, int question_start) {
    // Two kinds of nothing are kept apart: no value means that nothing in the catalogue fits,
    // while an empty list means that the rules found no fact left to ask for.
    const std::optional<std::vector<std::string>> hints = object_fallback_hints(work_item);
    if (!hints) {
        // No bill and no quota of the catalogue fits the item: say so plainly
        // instead of asking for words that would not change what it holds.
        AssembledProposal out = question_exit(work_item, {}, "NO_CATALOGUE_MATCH");
        // Replaces the clarification status set by question_exit, because this proposal carries no
        // question to wait for. The low match level and the missing bill stay.
        out.proposal.status = std::string(STATUS_NO_RELIABLE_MATCH);
        out.proposal.assumptions.push_back(nothing_in_catalogue(work_item));
        return out;
    }
    AssembledProposal out = question_exit(work_item, one_question_per_hint(work_item, *hints, question_start),
                                          "CRITICAL_PARAMETER_MISSING");
    // No hint means the item already states what the fallback rules would
    // ask: there is nothing to ask, only nothing reliable to propose.
    settle_without_questions(out, work_item, question_start, "");
    return out;
}

}  // namespace yh::pipeline::detail
