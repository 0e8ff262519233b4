/*
 * Builds three view models from a result: how far the AI took part, the review with its issues,
 * and the task state with the next action. The AI part reads the result as given, while the other
 * two work on a display copy, made here or handed in by the caller. The task state runs the review
 * itself to learn whether issues remain, passing on the questions and readiness report it has
 * already computed. Order carries meaning throughout: the first matching provenance or task state
 * wins, and issues appear as they were added. The entry points run inside guarded, with a fallback
 * built from an empty result.
 */
#include "presentation/result_view_models.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/number_format.h"
#include "core/regex.h"
#include "core/text.h"
#include "pipeline/confirmation_gate.h"
#include "pipeline/formal_readiness.h"
#include "presentation/clarification_wording.h"
#include "presentation/display_codes.h"
#include "presentation/display_safety.h"
#include "presentation/display_text.h"
#include "presentation/followup_guidance.h"
#include "presentation/presentation_questions.h"

namespace yh::presentation {

using core::Regex;

namespace {

// ---- provenance -----------------------------------------------------------------

// Failures of the service or of the model's answer: the AI run did not
// complete (an answer naming records it was never offered is one).
constexpr std::string_view SERVICE_FAILURES[] = {
    "TIMEOUT",
    "CONNECTION",
    "HTTP_ERROR",
    "RATE_LIMIT",
    "SCHEMA_PARSE",
    "PROVIDER_ERROR",
    "AI_STAGE_FAILED",
    "NETWORK_FAILURE",
    "JSON_SCHEMA_ERROR",
    "SCHEMA_VALIDATION_ERROR",
    "STRUCTURED_VALIDATION",
};

// Shared by the two not-adopted paths of build_provenance, the recorded adoption state and the
// refused choice near its end. Both append the reason, if there is one, and the full stop.
constexpr std::string_view NOT_ADOPTED_LABEL = "AI 的建议未采用，显示本地结果";
constexpr std::string_view NOT_ADOPTED_DETAIL = "AI 的选择没有被采用；下方是与未启用 AI 时相同的本地资料结果。";
// Why a fallback did not take the model's choice: the validator refused it,
// for want of a reviewed relation when its reason says so.
std::string fallback_why(std::string_view reason) {
    // `reason` arrives trimmed but not upper-cased, unlike the codes compared in build_provenance.
    // An empty reason gets the general wording below.
    if (core::contains(reason, "VERIFIED")) return "资料库中没有经过复核的清单定额关系可供 AI 确认";
    return "AI 的选择没有通过软件的校验";
}

// Each branch of build_provenance returns through here, so the view has the same four keys in
// every state; `reason` may be empty.
Json provenance(std::string_view state, std::string_view label, std::string_view detail, std::string reason) {
    return Json{{"state", std::string(state)},
                {"label", std::string(label)},
                {"detail", std::string(detail)},
                {"reason", std::move(reason)}};
}

// The result's key, else the decision trace's key of the same name, upper-cased.
std::string upper_with_trace(const Json& result, const Json& trace, std::string_view key, std::string_view trace_key) {
    // Upper-casing lets build_provenance compare with its constants whatever the stored case. A
    // value absent from both places becomes "", which equals none of them.
    std::string value = field_text(result, key);
    if (value.empty()) value = field_text(trace, trace_key);
    return core::to_upper(value);
}

// A proposal can stand open with no question left to show, so its status is tested as well as the
// question list.
bool needs_clarification(const Json& result) {
    if (!build_presentation_clarification_questions(result).empty()) return true;
    for (const Json* proposal : maps_at(result, "proposals")) {
        if (field_text(*proposal, "status") == "needs_clarification") return true;
    }
    return false;
}

// The branches run from the most specific record to the least: adoption state, AI as final source,
// AI not enabled, local fallback, failed call, refused choice, nothing recorded. The first match
// returns, so their order matters: a called run with category TIMEOUT would read as a refused
// choice if the plain `called` test came before the one for service failures.
Json build_provenance(const Json& result) {
    const Json& trace = core::get_map(result, "decision_trace");
    const bool called = core::truthy_at(trace, "ai_called");
    const std::string final_source = upper_with_trace(result, trace, "final_source", "final_source");
    const std::string decision_source = upper_with_trace(result, trace, "decision_source", "decision_source");
    const std::string runtime_mode = upper_with_trace(result, trace, "runtime_mode", "runtime_mode");
    // The one value whose key differs between the two places: `fallback_category` in the result,
    // `failure_category` in the trace.
    const std::string category = upper_with_trace(result, trace, "fallback_category", "failure_category");

    // The first reject reason that is not blank wins, so a list of "", " " and "X" gives "X". The
    // result's own fallback_reason is used when the list yields nothing.
    std::string reason;
    for (const Json& entry : core::get_list(trace, "reject_reason")) {
        reason = core::strip(text_of(entry));
        if (!reason.empty()) break;
    }
    if (reason.empty()) reason = field_trimmed(result, "fallback_reason");

    // A completed AI run says how much of the model's own choice it holds;
    // only a choice adopted and accepted by the audit is its checked conclusion.
    const std::string adoption = field_text(core::get_map(result, "ai_adoption"), "state");
    // A local fallback overrides the adoption state, since the AI would otherwise be credited with
    // a result that came from local data. A state not handled inside, such as "adopted", falls
    // through to the tests after this block.
    if (!adoption.empty() && runtime_mode != "LOCAL_SAFE_FALLBACK" && final_source != "LOCAL_FALLBACK") {
        if (adoption == "adopted_unaudited")
            return provenance("adopted_unaudited", "AI 的建议已采用 · 未经最终复核",
                              "AI 完成了理解和候选选择，但本轮没有经过 AI 最终复核认可；请人工核对后再使用。", reason);
        if (adoption == "asked")
            return provenance("asked", "AI 提出了需要确认的问题 · 未经最终复核",
                              "AI 认为还缺少会影响套项的条件，本轮没有形成经最终复核的结论；请先看 AI "
                              "的问题，再核对下方结果。",
                              reason);
        if (adoption == "not_adopted") {
            // The adoption record's own reason takes precedence in both the label and the `reason`
            // key. Without one the label ends after the fixed text, and the reason found in the
            // trace is passed on instead.
            const std::string why = field_trimmed(core::get_map(result, "ai_adoption"), "reason");
            const std::string label = why.empty() ? std::string(NOT_ADOPTED_LABEL) + "。"
                                                  : std::string(NOT_ADOPTED_LABEL) + "：" + why + "。";
            return provenance("called_not_adopted", label, NOT_ADOPTED_DETAIL, why.empty() ? reason : why);
        }
    }
    // The final source alone does not suffice: the decision source must be the AI too, or the
    // trace must record a call.
    if ((final_source == "AI" || final_source == "AI_GUARDED") && (decision_source == "AI" || called)) {
        // Both outcomes carry the state "adopted" and differ in wording alone, so code that tests
        // `state` cannot tell an open result from a finished one.
        if (needs_clarification(result)) {
            return provenance(
                "adopted", "AI 主分析已完成 · 套价仍待确认",
                "AI 已完成理解、候选选择和校验，但当前资料仍不足以锁定最终定额；因此当前卡片保留待确认状态。", reason);
        }
        return provenance("adopted", "AI 主分析已完成 · 已通过最终校验",
                          "AI 已参与理解、检索规划、候选选择和方案组织，最终结果通过了确定性校验。", reason);
    }
    // NO_AI_REQUIRED counts as not enabled whatever the runtime mode, but a recorded call rules
    // this branch out.
    if (!called && (runtime_mode == "LOCAL_ONLY" || category == "NO_AI_REQUIRED")) {
        return provenance("not_enabled", "AI 未启用 · 本轮未调用 · 当前使用本地资料匹配",
                          "当前结果只来自本地资料匹配；启用 AI 后，下一轮才会进行远程复核。", reason);
    }
    if (!called && runtime_mode == "LOCAL_SAFE_FALLBACK") {
        return provenance("local_fallback", "AI 主分析未完成 · 当前仅显示本地参考",
                          "AI 主分析没有完成，软件只保留本地资料参考；这不是 AI 最终结论。", reason);
    }
    // The category must equal a listed code exactly; any other category of a called run goes on to
    // the refused-choice wording below.
    if (called &&
        std::find(std::begin(SERVICE_FAILURES), std::end(SERVICE_FAILURES), category) != std::end(SERVICE_FAILURES)) {
        return provenance("called_failed", "AI 已调用 · 主分析未完成",
                          "AI 请求或结构化处理没有完成，当前只显示本地资料参考。", reason);
    }
    if (called) {
        return provenance("called_not_adopted", std::string(NOT_ADOPTED_LABEL) + "：" + fallback_why(reason) + "。",
                          NOT_ADOPTED_DETAIL, reason);
    }
    // An empty object ends here as well, having neither a call nor a mode on record, so this is
    // the view the guarded fallback shows.
    return provenance("not_recorded", "AI 状态未记录",
                      "当前历史记录没有保存完整的 AI 调用状态，请以本地资料和结果状态为准。", reason);
}

// ---- result review ----------------------------------------------------------------

struct QualifierRule {
    // Shown to the user when the rule fires; it is not used for matching.
    std::string_view label;
    // Pattern sought in the joined titles of quota lines and review candidates.
    std::string_view candidate;
    // Pattern in the user's text that vouches for the candidate. It can be wider than the
    // candidate's: in the first rule 排水沥青 is enough to justify a 透水沥青混凝土 title.
    std::string_view user;
};

// clang-format off
constexpr QualifierRule RESULT_QUALIFIER_RULES[] = {
    {"透水沥青混凝土/OCFG", "透水沥青混凝土|OCFG|OGFC", "透水|排水(?:式)?沥青|OCFG|OGFC"},
    {"中粒式沥青混合料", "中粒式", "中粒式"},
    {"细粒式沥青混合料", "细粒式", "细粒式"},
    {"粗粒式沥青混合料", "粗粒式", "粗粒式"},
    {"SMA 沥青玛蹄脂", R"(\bSMA\b|沥青玛蹄脂)", R"(\bSMA\b|沥青玛蹄脂)"},
};
// clang-format on

constexpr std::string_view ADJUSTMENT_ROLES[] = {"adjustment", "conversion", "paving_adjustment",
                                                 "transport_adjustment"};

// A proposal key and the name shown when its value is blank.
struct MissingBillField {
    std::string_view key;
    std::string_view name;
};

constexpr MissingBillField BILL_FIELD_NAMES[] = {
    {"bill_feature_description", "项目特征"},
    {"bill_calculation_rule", "工程量计算规则"},
    {"bill_work_content", "清单工作内容"},
};

// Collects the issues of one review in the order they are added. Whether one of them blocks
// confirmation is kept as a separate flag, so `size` and `blocking` cover the whole list even
// though `first` hands out a shortened one.
class IssueList {
  public:
    void add(std::string_view label, std::string detail, bool blocking) {
        for (const Json& issue : issues_) {
            // A repeat of the same label and detail is dropped before the flag is touched, so
            // adding it again as blocking would not turn a warning into a blocking issue.
            if (core::get_text(issue, "label") == label && core::get_text(issue, "detail") == detail) return;
        }
        issues_.push_back(Json{{"label", std::string(label)},
                               {"detail", std::move(detail)},
                               {"severity", blocking ? "blocking" : "warning"}});
        blocking_ = blocking_ || blocking;
    }
    std::size_t size() const { return issues_.size(); }
    bool blocking() const { return blocking_; }
    // Copies at most n issues; a shorter list is returned whole, and an empty one gives an empty
    // array.
    Json first(std::size_t n) const {
        Json out = Json::array();
        for (std::size_t i = 0; i < issues_.size() && i < n; ++i) out.push_back(issues_[i]);
        return out;
    }

  private:
    std::vector<Json> issues_;
    bool blocking_ = false;
};

// Questions can share a label, so there may be fewer labels than questions: three questions with
// two labels among them are announced as 3 项待确认条件 followed by two names.
std::vector<std::string> distinct_question_labels(const Json& questions) {
    std::vector<std::string> labels;
    for (const Json& question : questions) labels.push_back(question_label(question));
    return core::dedupe(labels);
}

std::string first_joined(const std::vector<std::string>& items, std::size_t n, std::string_view separator) {
    // Taking the smaller of n and the size keeps the end iterator inside the vector: two items
    // with n = 4 give both.
    std::vector<std::string> head(items.begin(), items.begin() + static_cast<long>(std::min(n, items.size())));
    return core::join(head, separator);
}

// One text for the review's patterns to search. Review candidates are included, so a type is
// questioned even when it appears only among them. The space between titles keeps the end of one
// and the start of the next from forming a match together.
std::string quota_title_text(const std::vector<const Json*>& proposals) {
    std::vector<std::string> titles;
    for (const Json* proposal : proposals) {
        for (std::string_view list : {"quota_lines", "review_candidates"}) {
            for (const Json* line : maps_at(*proposal, list)) titles.push_back(field_text(*line, "title"));
        }
    }
    return core::join(titles, " ");
}

// A line with an adjustment role and factor 12 gives its name followed by " ×12". Size counts and
// not sign, so -10 is listed too, while 9.5 is not; lines of other roles are passed over whatever
// their factor.
std::vector<std::string> large_adjustments(const std::vector<const Json*>& proposals) {
    std::vector<std::string> out;
    for (const Json* proposal : proposals) {
        for (const Json* line : maps_at(*proposal, "quota_lines")) {
            const std::string role = field_text(*line, "role");
            if (std::find(std::begin(ADJUSTMENT_ROLES), std::end(ADJUSTMENT_ROLES), role) ==
                std::end(ADJUSTMENT_ROLES)) {
                continue;
            }
            const std::optional<double> factor = core::to_opt_real(core::get(*line, "factor"));
            // Written as a negated >= so that a NaN factor is skipped as well; a plain < 10 test
            // is false for NaN and would let it through.
            if (!factor || !(std::fabs(*factor) >= 10.0)) continue;
            std::string name = first_trimmed(*line, {"title", "code"});
            if (name.empty()) name = "调整项";
            out.push_back(name + " ×" + core::fmt_g(*factor));
        }
    }
    return out;
}

// The review of a display copy, with the questions shown for it and its
// readiness report (both computed once by the caller).
Json review_of(const Json& display, const Json& questions, const Json& readiness) {
    // The checks below run in the order their issues are shown. Hidden candidates, open questions
    // and an unclear component type block confirmation; the four later checks give warnings.
    const std::vector<const Json*> proposals = visible_proposals(display);
    const std::string user_text = trusted_user_text(display);
    const std::string candidates = quota_title_text(proposals);
    IssueList issues;

    if (core::truthy_at(core::get_map(display, "display_safety"), "candidates_suppressed")) {
        issues.add(
            "候选已隐藏",
            "原始候选没有通过展示安全边界，当前不把它当作清单或定额建议。请补充施工对象、材料、规格和做法后重新分析。",
            true);
    }
    if (!questions.empty()) {
        issues.add("关键信息未闭环",
                   "结果仍记录 " + std::to_string(questions.size()) + " 项待确认条件：" +
                       first_joined(distinct_question_labels(questions), 4, "、") +
                       "。在这些条件解决前，候选不能作为最终方案。",
                   true);
    }
    if (is_generic_concrete_scope_conflict(user_text, candidates)) {
        issues.add(
            "构件类型未明确",
            "原描述只说明混凝土浇筑，没有说明柱、梁、板、墙、基础或垫层等构件类型；当前具体构件候选不能进入可复核状"
            "态。请先选择构件类型并补充强度等级、输送方式。",
            true);
    }
    {
        // Compiled once, on the first review, and kept for later ones. The pairs stand in the
        // order of RESULT_QUALIFIER_RULES, because the loop below takes the label from that table
        // by the same index.
        static const std::vector<std::pair<Regex, Regex>> RULES = [] {
            std::vector<std::pair<Regex, Regex>> out;
            for (const QualifierRule& rule : RESULT_QUALIFIER_RULES) {
                out.emplace_back(caseless(rule.candidate), caseless(rule.user));
            }
            return out;
        }();
        std::vector<std::string> labels;
        for (std::size_t i = 0; i < RULES.size(); ++i) {
            // A type is flagged when a candidate title has it and the user's text does not: a 中粒式
            // title for the text 沥青路面 is reported, but not when the user wrote 中粒式 too.
            if (RULES[i].first.test(candidates) && !RULES[i].second.test(user_text)) {
                labels.emplace_back(RESULT_QUALIFIER_RULES[i].label);
            }
        }
        if (!labels.empty()) {
            issues.add("候选类型未被原描述证明",
                       "候选定额包含“" + core::join(labels, "、") +
                           "”，但施工描述没有明确这些类型或级配。请先核对设计做法，不能按候选名称自动补全。",
                       false);
        }
    }
    const std::vector<std::string> adjustments = large_adjustments(proposals);
    if (!adjustments.empty()) {
        static const Regex ROAD = caseless("道路|路面|沥青");
        static const Regex THICKNESS = caseless("厚度|每增减");
        std::string detail = "当前包含大幅增减或换算：" + first_joined(adjustments, 3, "；") +
                             "。请核对设计厚度、增减方向、次数及定额说明。";
        // The extra sentence needs both sides: road work in the user's text and a thickness or 每增减
        // in the candidate titles. It must be appended before `detail` is moved into the issue.
        if (ROAD.test(user_text) && THICKNESS.test(candidates)) {
            detail +=
                "输入厚度也可能是道路结构总厚度，而候选是单层面层；请先确认层位和分层，不能直接把它视为同一层的增减量"
                "。";
        }
        issues.add("调整幅度需要重点核对", std::move(detail), false);
    }
    std::vector<std::string> missing;
    for (const Json* proposal : proposals) {
        for (const MissingBillField& field : BILL_FIELD_NAMES) {
            // A key that is present but blank is reported; a proposal that lacks the key is not
            // taken as incomplete.
            if (core::has_key(*proposal, field.key) && core::is_blank(field_text(*proposal, field.key))) {
                missing.emplace_back(field.name);
            }
        }
    }
    missing = core::dedupe(missing);
    if (!missing.empty()) {
        issues.add("清单字段不完整",
                   "当前结果缺少" + core::join(missing, "、") + "；正式复核时需要回查清单标准或项目资料。", false);
    }
    std::vector<std::string> reasons;
    for (const Json* proposal : proposals) {
        for (std::string& reason : trimmed_texts_at(*proposal, "source_review_reasons")) {
            // With large adjustments listed, the issue above already covers the factor, so a
            // reason that mentions 系数 is left out here. Without them it stays, as nothing else
            // would show it.
            if (!adjustments.empty() && core::contains(reason, "系数")) continue;
            reasons.push_back(readable_text(reason));
        }
    }
    reasons = core::dedupe(reasons);
    if (!reasons.empty()) issues.add("资料依据仍需复核", first_joined(reasons, 4, "；") + "。", false);

    // True for an empty list, which is why the next statement tests for proposals separately.
    const bool all_confirmable = std::all_of(proposals.begin(), proposals.end(),
                                             [](const Json* p) { return pipeline::proposal_confirmable(*p); });
    const bool confirmable = !proposals.empty() && all_confirmable && !issues.blocking();
    // State, label and next action follow the same two tests and have to change together. A
    // blocking issue or a refusal by the gate gives "blocked", a warning alone gives "review" and
    // leaves the result confirmable, and no issue gives "clear".
    const char* state = !confirmable ? "blocked" : (issues.size() > 0 ? "review" : "clear");
    const char* status_label = !confirmable ? "不可确认" : (issues.size() > 0 ? "重点复核" : "等待人工复核");
    const char* next_action = !confirmable        ? "先逐项处理上述问题，再重新分析并人工确认。"
                              : issues.size() > 0 ? "先重点核对上述提醒，再决定是否人工确认。"
                                                  : "核对项目特征、单位、定额组合和资料依据后人工确认。";
    std::string title;
    // Having no proposals sets the title only when there is no issue either; otherwise the number
    // of issues is the more useful heading.
    if (proposals.empty() && issues.size() == 0) {
        title = "当前没有可确认的清单与定额方案";
    } else if (issues.size() > 0) {
        title = "本轮复核发现 " + std::to_string(issues.size()) + " 项需处理";
    } else {
        title = "当前结果可进入人工复核";
    }
    // The title counts every issue while the list stops at six: should all seven checks fire, the
    // title says 7 and the last one, the source reasons, is not listed.
    return Json{{"state", state},
                {"title", title},
                {"status_label", status_label},
                {"issues", issues.first(6)},
                {"boundary", std::string(PRICING_RESULT_BOUNDARY)},
                {"next_action", next_action},
                {"confirmable", confirmable},
                {"formal_readiness", readiness}};
}

// ---- task state -------------------------------------------------------------------

struct TaskRow {
    // Decides `usable` in task_view, which is true for the state of CONFIRMED and no other.
    std::string_view state;
    std::string_view label;
    // Default text, replaced when task_view is given a detail of its own. NEEDS_INPUT leaves it
    // empty, since its text names the missing conditions and is put together in task_state_of.
    std::string_view detail;
    std::string_view next_action;
    std::string_view tone;
};

// clang-format off
constexpr TaskRow NEEDS_INPUT = {"needs_input", "需要补充信息", "", "补充并重新分析", "warning"};
constexpr TaskRow NO_MATCH = {"no_match", "暂未形成可用方案", "当前描述还没有形成可以确认的清单与定额组合，请按下面提示补充后重新分析。", "补充施工描述", "warning"};
// Shares its state with REVIEW_REQUIRED, so a confirmed result that still has issues is not marked
// usable.
constexpr TaskRow CONFIRMED_WITH_ISSUES = {"review_required", "已确认，但仍需重点复核", "清单与定额已被人工确认，但结果复核仍发现需要核对的类型、换算或字段问题；当前不应直接当作正式计价成果。", "查看复核提醒", "warning"};
constexpr TaskRow CONFIRMED = {"confirmed", "已人工确认，可作为计价底稿", "你确认的是清单与定额组合，不代表金额已经计算；工程量、价格、取费和合价仍需在后续计价流程中完成。", "导出底稿或查看依据", "success"};
constexpr TaskRow SOURCE_REVIEW = {"source_review", "需要核对资料依据", "候选方案已经生成，但资料依据仍需人工核对，暂不建议直接作为正式结果。", "查看资料依据", "warning"};
constexpr TaskRow REVIEW_REQUIRED = {"review_required", "结果已生成，需重点复核", "清单与定额候选已经形成，但结果复核发现未被输入证明的类型、较大换算或字段缺口；先核对再人工确认。", "查看复核提醒", "warning"};
constexpr TaskRow READY_TO_REVIEW = {"ready_to_review", "结果已生成，等待人工确认", "清单与定额候选已经形成；确认后可作为后续计价底稿，但当前尚未计算工程量、价格和金额。", "人工确认结果", "accent"};
constexpr TaskRow DRAFT = {"draft", "已生成本地匹配草案", "当前结果可以先查看，但仍有候选或项目特征需要人工复核。", "核对候选与依据", "warning"};
// clang-format on

// The wording the task state uses for a question label.
std::string task_label(const std::string& label) {
    // Labels without a rewording pass through unchanged.
    if (label == "管径") return "规格或直径";
    if (label == "施工层数/遍数") return "层数或遍数";
    return label;
}

// An empty `detail` selects the row's own text. Callers give a question count above 0 for
// NEEDS_INPUT and 0 for the other rows.
Json task_view(const TaskRow& row, std::string detail, long long question_count, const Json& readiness) {
    return Json{{"state", std::string(row.state)},
                {"label", std::string(row.label)},
                {"detail", detail.empty() ? std::string(row.detail) : std::move(detail)},
                {"next_action", std::string(row.next_action)},
                {"tone", std::string(row.tone)},
                {"usable", row.state == CONFIRMED.state},
                {"question_count", question_count},
                {"formal_readiness", readiness}};
}

// Open questions come before everything else, so a proposal already confirmed still reads as
// needing input while a question remains. Catalogue gaps come next, then a result without
// proposals, and only what is left is reviewed and matched to a row.
Json task_state_of(const Json& display) {
    const std::vector<const Json*> proposals = visible_proposals(display);
    const Json questions = build_presentation_clarification_questions(display);
    const Json readiness = pipeline::build_formal_readiness_report(display);
    const bool open_proposal = std::any_of(proposals.begin(), proposals.end(), [](const Json* p) {
        return field_text(*p, "status") == "needs_clarification";
    });
    if (!questions.empty() || open_proposal) {
        std::vector<std::string> labels;
        for (std::size_t i = 0; i < questions.size() && i < 3; ++i)
            labels.push_back(task_label(question_label(questions[i])));
        // Deduplicated after the rewording, because two different labels can become the same
        // words: 管径 turns into 规格或直径, which another question may already carry.
        labels = core::dedupe(labels);
        const std::string missing = labels.empty() ? "关键信息" : core::join(labels, "、");
        // A proposal waiting for clarification without a question to show counts as one, so this
        // state is not reported with 0 open points.
        const long long count = questions.empty() ? 1 : static_cast<long long>(questions.size());
        return task_view(NEEDS_INPUT, "还缺少" + missing + "，补充后软件会重新匹配清单与定额。当前结果仅供参考。",
                         count, readiness);
    }
    if (only_catalogue_gaps_open(display)) {
        // What the catalogue holds nothing for, as the analysis said it.
        std::vector<std::string> statements;
        for (const Json* proposal : proposals) {
            if (!catalogue_holds_nothing_for(*proposal)) continue;
            for (std::string& text : trimmed_texts_at(*proposal, "assumptions")) statements.push_back(std::move(text));
        }
        // When no proposal has a statement, the joined text is empty and the default text of
        // NO_MATCH appears.
        return task_view(NO_MATCH, core::join(core::dedupe(statements), ""), 0, readiness);
    }
    // This return also protects the all_of tests below, which are true for an empty list and would
    // present a result without proposals as confirmed.
    if (proposals.empty()) {
        Json view = task_view(NO_MATCH, "", 0, readiness);
        view["followup_guidance"] = build_followup_guidance(display);
        return view;
    }
    // Reviewed with the same questions and readiness report, so the task state and the review card
    // rest on the same facts. Whether there are issues is all that is taken from it.
    const bool has_issues = !core::get_list(review_of(display, questions, readiness), "issues").empty();
    const bool confirmed =
        std::all_of(proposals.begin(), proposals.end(), [](const Json* p) { return core::truthy_at(*p, "confirmed"); });
    const bool confirmable = std::all_of(proposals.begin(), proposals.end(),
                                         [](const Json* p) { return pipeline::proposal_confirmable(*p); });
    const bool source_review = std::any_of(proposals.begin(), proposals.end(),
                                           [](const Json* p) { return core::truthy_at(*p, "source_review_required"); });
    // Confirmation is tested before the source check, so a confirmed and confirmable result does
    // not fall back to SOURCE_REVIEW. One that was confirmed but no longer passes the gate skips
    // the first two rows and ends as SOURCE_REVIEW or DRAFT.
    const TaskRow* row = &DRAFT;
    if (confirmed && confirmable && has_issues) {
        row = &CONFIRMED_WITH_ISSUES;
    } else if (confirmed && confirmable) {
        row = &CONFIRMED;
    } else if (source_review) {
        row = &SOURCE_REVIEW;
    } else if (confirmable && has_issues) {
        row = &REVIEW_REQUIRED;
    } else if (confirmable) {
        row = &READY_TO_REVIEW;
    }
    return task_view(*row, "", 0, readiness);
}

// For callers without questions at hand: both inputs of the review are built from the same copy.
Json review_of_display(const Json& display) {
    return review_of(display, build_presentation_clarification_questions(display),
                     pipeline::build_formal_readiness_report(display));
}

}  // namespace

Json build_ai_provenance_view_model(const Json& result) {
    return guarded(
        "build_ai_provenance_view_model", [&] { return build_provenance(map_or_empty(result)); },
        [] { return build_provenance(Json::object()); });
}

namespace detail {

// `questions` must be those built for this same `display`, as the review reports them beside the
// copy's proposals without checking that they belong together. The fallback uses neither argument
// and reviews an empty result.
Json result_review_of_display_copy(const Json& display, const Json& questions) {
    return guarded(
        "build_result_review_view_model",
        [&] { return review_of(display, questions, pipeline::build_formal_readiness_report(display)); },
        [] { return review_of_display(sanitize_result_for_display(Json())); });
}

}  // namespace detail

Json build_result_review_view_model(const Json& result) {
    return guarded(
        "build_result_review_view_model", [&] { return review_of_display(sanitize_result_for_display(result)); },
        [] { return review_of_display(sanitize_result_for_display(Json())); });
}

Json build_task_state_view_model(const Json& result) {
    return guarded(
        "build_task_state_view_model", [&] { return task_state_of(sanitize_result_for_display(result)); },
        [] { return task_state_of(sanitize_result_for_display(Json())); });
}

// Builds its questions from `display` itself, unlike result_review_of_display_copy, so the caller
// has no second argument to keep in step.
Json detail::task_state_of_display_copy(const Json& display) {
    return guarded(
        "build_task_state_view_model", [&] { return task_state_of(display); },
        [] { return task_state_of(sanitize_result_for_display(Json())); });
}

}  // namespace yh::presentation
