/*
 * Checks the three view models that tell the user how far a result can be relied on: where it came
 * from (provenance), what to do next (task state) and what stands in the way of confirming it
 * (review). Small results go in, and the states, labels and Chinese texts that come out are
 * compared exactly. The road tests share confirmable_proposal and road_result and change one fact
 * at a time, so a different state can be traced to that fact. Task state and review are often
 * built from the same result, because the two must not contradict each other on screen.
 */
#include "presentation/result_view_models.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presentation/presentation_test_support.h"

namespace yh::presentation {
namespace {

using test::parse;

// A proposal that passes the confirmation gate.
Json confirmable_proposal(const char* quota_title) {
    // The gate needs the ready status, a bill record with its code, and a main quota line with a
    // record id. Tests that want a failing proposal blank one of these.
    Json proposal = parse(R"({"work_item_id": "W1", "status": "ready_for_review", "bill_record_id": "bill:9",
        "bill_code": "040203006", "bill_title": "沥青混凝土面层",
        "quota_lines": [{"record_id": "q:1", "code": "2-2-1", "role": "main", "title": ""}]})");
    // The quota title is left to the caller because the review compares its wording with the
    // user's text: a mix type that the text does not mention raises an issue.
    proposal["quota_lines"][0]["title"] = quota_title;
    return proposal;
}

Json road_result(const Json& proposal) {
    // The text names only the laying of a road surface course and no asphalt mix, so a quota title
    // with 中粒式 goes beyond what the user said.
    Json result = parse(R"({"original_query": "道路面层摊铺", "work_items": [{"id": "W1"}]})");
    result["proposals"] = Json::array({proposal});
    return result;
}

std::vector<std::string> issue_labels(const Json& review) {
    std::vector<std::string> out;
    for (const Json& issue : review["issues"]) out.push_back(issue["label"]);
    return out;
}

TEST(Provenance, StatesFromSourcesAndTrace) {
    struct Case {
        const char* result;
        const char* state;
        const char* label;
    };
    // ai_called separates a fallback without a call (local_fallback) from one after a failed call
    // (called_failed). Case does not matter: local_only and timeout are read like their upper-case
    // forms. Sources missing at the top level are taken from decision_trace. AI_GUARDED alone,
    // with neither a trace nor an adoption state, is not taken as proof of a run and gives
    // not_recorded.
    const Case cases[] = {
        {R"({"decision_trace": {"ai_called": false, "failure_category": "NO_AI_REQUIRED"}})", "not_enabled",
         "AI 未启用 · 本轮未调用 · 当前使用本地资料匹配"},
        {R"({"runtime_mode": "local_only"})", "not_enabled", "AI 未启用 · 本轮未调用 · 当前使用本地资料匹配"},
        {R"({"runtime_mode": "LOCAL_SAFE_FALLBACK", "decision_trace": {"ai_called": false}})", "local_fallback",
         "AI 主分析未完成 · 当前仅显示本地参考"},
        {R"({"final_source": "LOCAL_FALLBACK", "decision_trace": {"ai_called": true, "failure_category": "timeout"}})",
         "called_failed", "AI 已调用 · 主分析未完成"},
        // A fallback never claims the run completed: the validator refused the
        // model's choice, for want of a reviewed relation when it says so.
        {R"({"final_source": "LOCAL_FALLBACK", "fallback_category": "VALIDATION_REJECT",
             "decision_trace": {"ai_called": true, "failure_category": "TIMEOUT"}})",
         "called_not_adopted", "AI 的建议未采用，显示本地结果：AI 的选择没有通过软件的校验。"},
        {R"({"final_source": "LOCAL_FALLBACK", "fallback_category": "VALIDATION_REJECT",
             "decision_trace": {"ai_called": true, "reject_reason": ["W1 的定额关系不是 VERIFIED，不得进入可复核状态：q"]}})",
         "called_not_adopted", "AI 的建议未采用，显示本地结果：资料库中没有经过复核的清单定额关系可供 AI 确认。"},
        {R"({"final_source": "LOCAL_FALLBACK", "fallback_category": "STRUCTURED_VALIDATION",
             "decision_trace": {"ai_called": true}})",
         "called_failed", "AI 已调用 · 主分析未完成"},
        // A completed run: only the model's own choice accepted by its audit
        // is labelled its checked conclusion.
        {R"({"final_source": "AI_GUARDED", "decision_source": "AI", "ai_adoption": {"state": "adopted_audited"}})",
         "adopted", "AI 主分析已完成 · 已通过最终校验"},
        {R"({"final_source": "AI_GUARDED", "decision_source": "AI", "ai_adoption": {"state": "adopted_unaudited"}})",
         "adopted_unaudited", "AI 的建议已采用 · 未经最终复核"},
        {R"({"final_source": "AI_GUARDED", "decision_source": "AI", "ai_adoption": {"state": "asked"}})", "asked",
         "AI 提出了需要确认的问题 · 未经最终复核"},
        {R"({"final_source": "LOCAL", "decision_source": "LOCAL", "runtime_mode": "AI_THROUGHOUT",
             "ai_adoption": {"state": "not_adopted", "reason": "AI 未认可本地套项"}})",
         "called_not_adopted", "AI 的建议未采用，显示本地结果：AI 未认可本地套项。"},
        {R"({"final_source": "LOCAL", "runtime_mode": "AI_THROUGHOUT", "ai_adoption": {"state": "not_adopted"}})",
         "called_not_adopted", "AI 的建议未采用，显示本地结果。"},
        {R"({"decision_trace": {"final_source": "AI", "decision_source": "AI"}})", "adopted",
         "AI 主分析已完成 · 已通过最终校验"},
        {R"({"final_source": "AI_GUARDED"})", "not_recorded", "AI 状态未记录"},
        {"{}", "not_recorded", "AI 状态未记录"},
        {"null", "not_recorded", "AI 状态未记录"},
    };
    for (const Case& c : cases) {
        const Json view = build_ai_provenance_view_model(parse(c.result));
        EXPECT_EQ(view["state"], c.state) << c.result;
        EXPECT_EQ(view["label"], c.label) << c.result;
    }

    // A completed run whose stored question is still open. The state stays adopted, but the label
    // must not speak of a passed final check while the pricing waits for an answer.
    const Json open = build_ai_provenance_view_model(parse(R"({"final_source": "AI_GUARDED",
        "original_query": "屋面卷材", "work_items": [{"id": "W1"}],
        "clarification_questions": [{"id": "R12-W1-method", "work_item_id": "W1", "field": "method",
                                     "question": "请确认铺贴方式。"}],
        "decision_trace": {"ai_called": true}})"));
    EXPECT_EQ(open["state"], "adopted");
    EXPECT_EQ(open["label"], "AI 主分析已完成 · 套价仍待确认");
}

TEST(Provenance, ReasonIsTheFirstRecordedOne) {
    const Json traced = build_ai_provenance_view_model(parse(R"({"fallback_reason": "本地兜底",
        "decision_trace": {"ai_called": true, "reject_reason": ["  ", "RuntimeError", "超时"]}})"));
    // The blank first entry is skipped, and a reason from the trace goes before the
    // fallback_reason of the result.
    EXPECT_EQ(traced["reason"], "RuntimeError");
    // The raw reason stays in its own field; the detail shown to the user is a fixed sentence
    // without the technical name.
    EXPECT_EQ(traced["detail"], "AI 的选择没有被采用；下方是与未启用 AI 时相同的本地资料结果。");
    // reject_reason is read only as a list. A plain string there is ignored, and the trimmed
    // fallback_reason is used instead.
    EXPECT_EQ(build_ai_provenance_view_model(parse(R"({"fallback_reason": " 本地兜底 ",
        "decision_trace": {"reject_reason": "not a list"}})"))["reason"],
              "本地兜底");
}

TEST(TaskState, OpenPointsNeedInput) {
    // Only a waiting proposal, and no question left to show.
    const Json waiting = build_task_state_view_model(parse(R"({"proposals": [{"status": "needs_clarification",
        "bill_title": "屋面卷材防水"}]})"));
    EXPECT_EQ(waiting["state"], "needs_input");
    EXPECT_EQ(waiting["detail"], "还缺少关键信息，补充后软件会重新匹配清单与定额。当前结果仅供参考。");
    // No question could be listed, yet the waiting proposal counts as one open point, so the card
    // does not ask for input and show zero beside it.
    EXPECT_EQ(waiting["question_count"], 1);
    EXPECT_EQ(waiting["tone"], "warning");
    EXPECT_EQ(waiting["next_action"], "补充并重新分析");
    EXPECT_FALSE(waiting.contains("followup_guidance"));

    // Five questions: the task names three, the review counts five and names four.
    Json result = parse(R"({"original_query": "做防水卷材", "work_items": [{"id": "W1"}], "clarification_questions": [
        {"id": "Q1", "work_item_id": "W1", "field": "diameter", "question": "规格？"},
        {"id": "Q2", "work_item_id": "W1", "field": "layer_count", "question": "层数？"},
        {"id": "Q3", "work_item_id": "W1", "field": "method", "question": "做法？"},
        {"id": "Q4", "work_item_id": "W1", "field": "thickness", "question": "厚度？"},
        {"id": "Q5", "work_item_id": "W1", "field": "material", "question": "材料？"}]})");
    const Json task = build_task_state_view_model(result);
    EXPECT_EQ(task["question_count"], 5);
    // Only the first three of the five fields are named, in stored order, which keeps the sentence
    // short; question_count still gives the full number.
    EXPECT_EQ(task["detail"],
              "还缺少规格或直径、层数或遍数、施工方式，补充后软件会重新匹配清单与定额。当前结果仅供参考。");
    const Json review = build_result_review_view_model(result);
    // All five questions form a single issue, which is why the title below speaks of one point and
    // not five.
    ASSERT_EQ(issue_labels(review), std::vector<std::string>{"关键信息未闭环"});
    // The review gives the full count of 5 but names four fields. Its field names differ from
    // those of the task: diameter is 管径 here and 规格或直径 there.
    EXPECT_EQ(review["issues"][0]["detail"],
              "结果仍记录 5 项待确认条件：管径、施工层数/遍数、施工方式、材料厚度。在这些条件解"
              "决前，候选不能作为最终方案。");
    EXPECT_EQ(review["issues"][0]["severity"], "blocking");
    EXPECT_EQ(review["state"], "blocked");
    EXPECT_EQ(review["title"], "本轮复核发现 1 项需处理");
}

TEST(TaskState, ConfirmationAndReviewDecideTheState) {
    struct Case {
        Json proposal;
        const char* state;
        const char* label;
        const char* tone;
        bool usable;
    };
    Json confirmed = confirmable_proposal("沥青混凝土面层 摊铺");
    confirmed["confirmed"] = true;
    // Confirmed by the user, but the quota title still claims a medium-grained mix that the text
    // does not mention.
    Json confirmed_medium = confirmable_proposal("中粒式沥青混凝土面层");
    confirmed_medium["confirmed"] = true;
    Json source = confirmable_proposal("沥青混凝土面层 摊铺");
    source["source_review_required"] = true;
    // The status still says ready, but without a bill code the confirmation gate fails, so this
    // must end as a draft.
    Json no_code = confirmable_proposal("沥青混凝土面层 摊铺");
    no_code["bill_code"] = "";
    // A confirmation does not outrank an open review point: confirmed_medium stays review_required
    // and is not usable. Only the first row, confirmed and without issues, may serve as a pricing
    // draft. The last row shows that a stored ready status is not taken at its word.
    const std::vector<Case> cases = {
        {confirmed, "confirmed", "已人工确认，可作为计价底稿", "success", true},
        {confirmed_medium, "review_required", "已确认，但仍需重点复核", "warning", false},
        {source, "source_review", "需要核对资料依据", "warning", false},
        {confirmable_proposal("中粒式沥青混凝土面层"), "review_required", "结果已生成，需重点复核", "warning", false},
        {confirmable_proposal("沥青混凝土面层 摊铺"), "ready_to_review", "结果已生成，等待人工确认", "accent", false},
        {no_code, "draft", "已生成本地匹配草案", "warning", false},
    };
    for (const Case& c : cases) {
        const Json view = build_task_state_view_model(road_result(c.proposal));
        EXPECT_EQ(view["state"], c.state) << c.label;
        EXPECT_EQ(view["label"], c.label);
        EXPECT_EQ(view["tone"], c.tone) << c.label;
        EXPECT_EQ(view["usable"], c.usable) << c.label;
        // None of these results has a question left open; otherwise needs_input would hide the
        // state each row is meant to show.
        EXPECT_EQ(view["question_count"], 0);
        EXPECT_TRUE(view["formal_readiness"].is_object());
    }
    // The same proposal that gives ready_to_review above. With no issue the review is clear and
    // confirmable, yet its labels still ask for a person to check it.
    const Json clear = build_result_review_view_model(road_result(confirmable_proposal("沥青混凝土面层 摊铺")));
    EXPECT_EQ(clear["state"], "clear");
    EXPECT_EQ(clear["status_label"], "等待人工复核");
    EXPECT_EQ(clear["title"], "当前结果可进入人工复核");
    EXPECT_EQ(clear["confirmable"], true);
    EXPECT_EQ(clear["boundary"], PRICING_RESULT_BOUNDARY);
    // Here only the quota title differs. That gives the review state and not blocked, since a mix
    // type without support in the text calls for checking but leaves no input missing.
    const Json medium = build_result_review_view_model(road_result(confirmable_proposal("中粒式沥青混凝土面层")));
    EXPECT_EQ(medium["state"], "review");
    EXPECT_EQ(medium["issues"][0]["detail"],
              "候选定额包含“中粒式沥青混合料”，但施工描述没有明确这些类型或级配。请先核对设计"
              "做法，不能按候选名称自动补全。");
}

TEST(TaskState, HiddenCandidatesLeaveNoMatch) {
    // The text already names the hydrant system, so no question is generated for it. The only
    // proposal has no reliable match and is hidden, which leaves no_match instead of needs_input.
    const Json result = parse(R"({"original_query": "室内消火栓安装", "work_items": [{"id": "W1"}],
        "proposals": [{"status": "no_reliable_match", "bill_title": "消火栓钢管"}]})");
    const Json task = build_task_state_view_model(result);
    EXPECT_EQ(task["state"], "no_match");
    EXPECT_EQ(task["label"], "暂未形成可用方案");
    EXPECT_EQ(task["followup_guidance"]["title"], "先确认消防系统范围");
    const Json review = build_result_review_view_model(result);
    EXPECT_EQ(review["state"], "blocked");
    EXPECT_EQ(review["status_label"], "不可确认");
    // The hidden candidate is reported as an issue of its own, so the user learns that something
    // was found and withheld, not that the search came back empty.
    EXPECT_EQ(issue_labels(review), std::vector<std::string>{"候选已隐藏"});
    EXPECT_EQ(review["next_action"], "先逐项处理上述问题，再重新分析并人工确认。");

    // A null result is handled like one without proposals: the review is blocked and the task
    // state is no_match, with no exception thrown.
    const Json empty = build_result_review_view_model(nullptr);
    EXPECT_EQ(empty["title"], "当前没有可确认的清单与定额方案");
    EXPECT_EQ(empty["state"], "blocked");
    EXPECT_EQ(build_task_state_view_model(nullptr)["state"], "no_match");
}

TEST(ResultReview, EveryKindOfIssueInItsOrder) {
    // One result that sets off each kind of issue at once. The quota lines are chosen around the
    // limit for large adjustments, and the source reasons hold a blank and a duplicate, so the
    // filtering shows in the exact texts below.
    const Json result = parse(R"({"original_query": "道路沥青面层 5cm", "work_items": [{"id": "W1"}],
        "clarification_questions": [{"id": "Q1", "work_item_id": "W1", "field": "paving_method",
                                     "question": "请确认摊铺方式。"}],
        "proposals": [
            {"status": "no_reliable_match", "bill_title": "弱候选"},
            {"work_item_id": "W1", "status": "ready_for_review", "bill_title": "沥青混凝土面层",
             "bill_calculation_rule": " ", "bill_feature_description": "面层",
             "quota_lines": [{"title": "中粒式沥青混凝土面层 厚5cm", "role": "main", "record_id": "q:1"},
                             {"title": "厚度每增减1cm", "role": "adjustment", "factor": 12.0},
                             {"code": "2-2-9", "role": "conversion", "factor": "-10"},
                             {"title": "小调整", "role": "adjustment", "factor": 9.99},
                             {"title": "无系数", "role": "adjustment", "factor": "abc"},
                             {"title": "主项", "role": "main", "factor": 50}],
             "review_candidates": [{"title": "备选", "role": "adjustment", "factor": 99}],
             "source_review_reasons": ["调整系数需复核", " 原书页未定位 ", "", "原书页未定位"]}]})");
    // A deep copy, compared after the build to show that the review only reads the result and
    // leaves its filtering of candidates and reasons out of the stored data.
    const Json before = result;
    const Json review = build_result_review_view_model(result);
    EXPECT_EQ(result, before);
    EXPECT_EQ(issue_labels(review),
              (std::vector<std::string>{"候选已隐藏", "关键信息未闭环", "候选类型未被原描述证明",
                                        "调整幅度需要重点核对", "清单字段不完整", "资料依据仍需复核"}));
    EXPECT_EQ(review["title"], "本轮复核发现 6 项需处理");
    // Factors count by size whatever their sign and may be numeric strings: 12.0 and "-10" are
    // listed, 9.99 is not. The line without a title is named by its code. The unreadable factor
    // abc, the main line with 50 and the review candidate with 99 are left out. The sentence on
    // total thickness fits the 5cm in the text, which may mean the whole road structure.
    EXPECT_EQ(
        review["issues"][3]["detail"],
        "当前包含大幅增减或换算：厚度每增减1cm ×12；2-2-9 ×-10。请核对设计厚度、增减方向、次数及定额说明。输入厚度也"
        "可能是道路结构总厚度，而候选是单层面层；请先确认层位和分层，不能直接把它视为同一层的增减量。");
    // A calculation rule of one space counts as missing. The feature description is filled in, so
    // only the rule is named.
    EXPECT_EQ(review["issues"][4]["detail"], "当前结果缺少工程量计算规则；正式复核时需要回查清单标准或项目资料。");
    // Reasons are trimmed before they are compared, so the padded entry and the last one become
    // the same text and appear once, and the blank one is dropped. The reason about the adjustment
    // factor is not repeated here.
    EXPECT_EQ(review["issues"][5]["detail"], "原书页未定位。");
    // Open source questions are only a warning, whereas missing key facts are blocking, as the
    // five-question test shows.
    EXPECT_EQ(review["issues"][5]["severity"], "warning");
}

}  // namespace
}  // namespace yh::presentation
