/*
 * Feeds questions, analysis results and recorded answers as JSON into the view-model builder and
 * compares the texts and buttons it returns. The result supplies the answer already present in the
 * description and the names of the work item, bill and quotas, while the recorded answer decides
 * the status and may reword the first button. Two helpers reduce a view to its keys or to its
 * options, in order, so the comparisons cover sequence as well as content. The last test calls the
 * context function directly.
 */
#include "presentation/clarification_view_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presentation/presentation_test_support.h"

namespace yh::presentation {
namespace {

using test::parse;

// The part of an option that these tests compare. The defaulted equality lets whole vectors be
// compared, including their order.
struct Option {
    std::string kind;
    std::string value;
    std::string display;
    bool operator==(const Option&) const = default;
};

std::vector<Option> options_of(const Json& view) {
    std::vector<Option> out;
    for (const Json& option : view["options"]) {
        out.push_back({option["kind"], option["value"], option["display"]});
    }
    return out;
}

// Keeps the order in which the JSON object yields its keys. The expected list starts with id,
// field, label, which is not alphabetical, so the view has to keep the order of insertion.
std::vector<std::string> keys_of(const Json& map) {
    std::vector<std::string> out;
    for (const auto& [key, value] : map.items()) out.push_back(key);
    return out;
}

TEST(ClarificationView, KeysAndDefaultsOfAnEmptyQuestion) {
    // A null question is treated like one without any fields: each of the keys is present and the
    // texts fall back to defaults.
    const Json view = build_clarification_view_model(nullptr);
    EXPECT_EQ(keys_of(view),
              (std::vector<std::string>{"id", "field", "label", "work_item_id", "work_item_context", "bill_context",
                                        "quota_context", "impact", "prompt", "hint", "action_notice", "placeholder",
                                        "known_answer", "revision_answer", "answer_status", "options"}));
    EXPECT_EQ(view["field"], "critical_condition");
    EXPECT_EQ(view["label"], "关键施工条件");
    EXPECT_EQ(view["prompt"], "请填写会影响清单或定额选择的施工条件。");
    EXPECT_EQ(view["work_item_context"], "当前施工事项");
    EXPECT_EQ(view["bill_context"], "清单尚待确定");
    EXPECT_EQ(view["quota_context"], "定额尚待确定");
    EXPECT_EQ(view["impact"], "会影响清单或定额匹配");
    EXPECT_EQ(view["hint"], "当前资料没有给出可直接点选的做法，请自行填写现场实际条件。");
    EXPECT_EQ(view["action_notice"], "请填写现场实际条件；不知道时可以保留草案，软件不会自行猜测。");
    // Even without options there are two buttons, one to type an answer and one to leave the draft
    // as it is, so the user is not forced to answer.
    EXPECT_EQ(options_of(view),
              (std::vector<Option>{{"custom", "", "自行填写关键施工条件"}, {"defer", "", "暂不确定，保留当前草案"}}));

    // A field with a short label but no copy row.
    const Json material = build_clarification_view_model(parse(R"({"field": "material_application"})"));
    EXPECT_EQ(material["label"], "材料处理方式");
    // Label and copy come from separate lookups, so a field can have the one without the other.
    // The fallback prompt is not the text that critical_condition gets above.
    EXPECT_EQ(material["prompt"], "请补充会影响清单或定额选择的施工条件。");
    EXPECT_EQ(material["placeholder"], "请填写具体施工条件");
}

TEST(ClarificationView, WaterproofingLayersAreNamedSo) {
    // The question text is a single blank, which counts as absent, so the prompt is built from the
    // label. The word 防水 in the query is what turns the plain layer count into a waterproofing
    // one.
    const Json view = build_clarification_view_model(parse(R"({"field": "layers", "question": " "})"),
                                                     parse(R"({"query": "屋面防水"})"));
    EXPECT_EQ(view["label"], "防水层数");
    EXPECT_EQ(view["prompt"], "请确认本项防水层数。");
}

TEST(ClarificationView, KnownAnswerIsSuggestedFirst) {
    const Json result = parse(R"({"query": "屋面SBS卷材4mm厚", "work_items": [{"id": "W1"}]})");
    const Json question = parse(R"({"id": "Q1", "work_item_id": "W1", "field": "thickness",
        "options": ["4mm厚", "3mm", "其他厚度", "不确定"]})");
    const Json view = build_clarification_view_model(question, result);
    EXPECT_EQ(view["known_answer"], "4mm厚");
    EXPECT_EQ(view["prompt"],
              "原描述已写明材料厚度“4mm厚”，但当前资料仍需确认对应候选。请确认现场做法，或暂不确定保留草案。");
    // The four options are sorted into kinds: 4mm厚 also stands in the query and becomes the
    // suggestion, 3mm stays a plain choice, 其他厚度 becomes the custom button and 不确定 the defer
    // button.
    EXPECT_EQ(options_of(view), (std::vector<Option>{{"suggested", "4mm厚", "沿用原描述：4mm厚"},
                                                     {"choice", "3mm", "3mm"},
                                                     {"custom", "", "自行填写材料厚度"},
                                                     {"defer", "", "暂不确定，保留当前草案"}}));
    EXPECT_EQ(view["hint"], "从下方点选现场实际做法；没有合适选项时再自行填写。选择后再确认提交。");
    EXPECT_EQ(view["action_notice"], "请选择一种现场实际做法。点选只会暂存，确认后才会重新分析。");
    EXPECT_EQ(view["answer_status"], "");

    // The same answer recorded for this question.
    const Json recorded =
        build_clarification_view_model(question, result, parse(R"({"question_id": "Q1", "answer": " 4mm厚 "})"));
    // The answer belongs to this question by its id and equals the known one once its blanks are
    // trimmed, so it counts as recorded.
    EXPECT_EQ(recorded["answer_status"], "recorded");
    EXPECT_EQ(recorded["revision_answer"], "4mm厚");
    // The recorded answer takes the place of the suggestion instead of adding a button, and the
    // other choices stay so that it can still be changed.
    EXPECT_EQ(options_of(recorded), (std::vector<Option>{{"recorded", "4mm厚", "已记录：4mm厚（当前资料仍需复核）"},
                                                         {"choice", "3mm", "3mm"},
                                                         {"custom", "", "自行填写材料厚度"},
                                                         {"defer", "", "暂不确定，保留当前草案"}}));
    EXPECT_EQ(recorded["hint"], "这项条件已经用于本轮分析；重复选择相同答案不会再次提交。");
    EXPECT_EQ(recorded["prompt"],
              "已记录材料厚度“4mm厚”，但资料中仍有多个可能的定额，暂时无法自动确认。请改填其他条件，或"
              "暂不确定保留草案。");

    // A different answer, or the same answer to another question, only counts as changed.
    EXPECT_EQ(build_clarification_view_model(question, result,
                                             parse(R"({"question_id": "Q1", "answer": "3mm"})"))["answer_status"],
              "changed");
    const Json other =
        build_clarification_view_model(question, result, parse(R"({"question_id": "Q9", "answer": "4mm"})"));
    EXPECT_EQ(other["answer_status"], "changed");
    // An answer to Q9 affects only the status here: the buttons and the prompt of Q1 are the same
    // as with no answer at all.
    EXPECT_EQ(other["options"], view["options"]);
    EXPECT_EQ(other["prompt"], view["prompt"]);
}

TEST(ClarificationView, CustomAndDeferButtonsFollowTheQuestionsOwnOrder) {
    // One option that says both other and unsure yields both buttons, with the custom one first.
    const Json unsure = build_clarification_view_model(parse(R"({"field": "distance", "options": ["其他或不确定"]})"));
    EXPECT_EQ(options_of(unsure),
              (std::vector<Option>{{"custom", "", "填写其他运输距离"}, {"defer", "", "暂不确定，保留当前草案"}}));
    // Here the unsure option stands before the other one, so the defer button comes first too.
    const Json defer_first =
        build_clarification_view_model(parse(R"({"field": "thickness", "options": ["不确定", "其他厚度"]})"));
    EXPECT_EQ(options_of(defer_first),
              (std::vector<Option>{{"defer", "", "暂不确定，保留当前草案"}, {"custom", "", "自行填写材料厚度"}}));
}

TEST(ClarificationView, MethodButtonsAreWordedForPaving) {
    const Json result = parse(R"({"query": "道路", "work_items": [{"id": "W1", "source_span": "水稳基层摊铺"}]})");
    const Json view =
        build_clarification_view_model(parse(R"({"field": "method", "options": ["人工", "机械"]})"), result);
    // Only the displayed words change for paving. The values stay 人工 and 机械, so the answer that is
    // sent back is the option's own term.
    EXPECT_EQ(options_of(view), (std::vector<Option>{{"choice", "人工", "人工铺筑"},
                                                     {"choice", "机械", "机械摊铺"},
                                                     {"custom", "", "自行填写施工方式"},
                                                     {"defer", "", "暂不确定，保留当前草案"}}));
    EXPECT_EQ(view["placeholder"], "例如：机械摊铺或人工铺筑");
    // The question names no work item, but the result holds just one, so that one is used.
    EXPECT_EQ(view["work_item_context"], "水稳基层摊铺");

    const Json membrane = build_clarification_view_model(parse(R"({"field": "method", "options": ["热熔"]})"));
    // Without a result nothing points to paving, so the general wording applies. The short form 热熔
    // is brought to the full term 热熔法, which is also the value.
    EXPECT_EQ(options_of(membrane).front(), (Option{"choice", "热熔法", "使用喷灯加热粘贴  ·  热熔法"}));
    EXPECT_EQ(membrane["placeholder"], "例如：热熔连接、粘接或承插连接");
}

TEST(ClarificationView, ContextNamesTheWorkItemBillAndQuotas) {
    // W1 has an empty source_span, so its raw_span has to serve. Its first proposal is hidden, and
    // the visible one mixes a line known only by record_id, a stray string, a repeated line and
    // further titles.
    const Json result = parse(R"({
        "work_items": [{"id": "W1", "source_span": "", "raw_span": " 地下室外墙防水 ", "location": "地下室外墙",
                        "material": "SBS卷材", "object": "卷材"},
                       {"id": "W2", "source_span": "屋面找平"}],
        "quotas": [{"record_id": "q:7", "title": "卷材防水 热熔法", "code": "9-2-1"}],
        "proposals": [
            {"work_item_id": "W1", "_display_suppressed": true, "bill_title": "隐藏的清单"},
            {"work_item_id": "W1", "bill_title": "墙面卷材防水", "bill_code": "010903001",
             "quota_lines": [{"record_id": "q:7"}, {"title": "附加层", "code": "9-2-9"}, "stray",
                             {"title": "附加层", "code": "9-2-9"}, {"title": "第四条"}, {"title": "第五条"}]}]})");
    const Json context = clarification_context(
        parse(R"({"work_item_id": "W1", "impact": "changes_bill_selection", "affects": ["bill_selection",
                 "decision_status", " ", "site_check"]})"),
        result);
    // The location already stands in the span and the object in the material, so neither is
    // repeated. Record q:7 gets its title and code from the quotas list; the stray string, the
    // repeated line and the last two lines add nothing. In the impact the blank entry is dropped,
    // known names are translated and site_check, which has no translation, is shown as it is.
    EXPECT_EQ(context, parse(R"({"work_item_id": "W1", "work_item_context": "地下室外墙防水 · SBS卷材",
        "bill_context": "墙面卷材防水 · 010903001", "quota_context": "卷材防水 热熔法 · 9-2-1；附加层 · 9-2-9",
        "impact": "会影响清单选择（涉及清单选择、是否可确认、site_check）"})"));

    // The only affected item says the same as the impact itself, so the bracketed list is left
    // out.
    EXPECT_EQ(clarification_context(parse(R"({"impact": "changes_bill_selection", "affects": ["bill_selection"]})"),
                                    result)["impact"],
              "会影响清单选择");

    // Two work items and no work item named: nothing is guessed.
    const Json unnamed = clarification_context(parse("{}"), result);
    // W1 and W2 are equally possible here, so the neutral text is used, unlike the case with a
    // single work item.
    EXPECT_EQ(unnamed["work_item_context"], "当前施工事项");
    EXPECT_EQ(unnamed["bill_context"], "墙面卷材防水 · 010903001");  // the only visible proposal

    // Works on a copy with the visible proposal erased. The hidden one that remains belongs to W1,
    // yet it must not supply a bill title.
    Json hidden_only = result;
    hidden_only["proposals"].erase(1);
    const Json none = clarification_context(parse(R"({"work_item_id": "W1"})"), hidden_only);
    EXPECT_EQ(none["bill_context"], "清单尚待确定");
    EXPECT_EQ(none["quota_context"], "定额尚待确定");
}

}  // namespace
}  // namespace yh::presentation
