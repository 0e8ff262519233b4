/*
 * Checks the functions that turn a clarification question into plain wording and that compare
 * answers. A question's field is first resolved from aliases or from its reason text, and the
 * label follows from it. The possible choices are gathered from the question, from related
 * questions and from quota titles, then brought to common terms so that variants appear once. The
 * last test decides when two differently written answers state the same fact.
 */
#include "presentation/clarification_wording.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presentation/presentation_test_support.h"

namespace yh::presentation {
namespace {

using test::parse;
using Values = std::vector<std::string>;

TEST(ClarificationTables, LabelsAndCopyShareTheirFields) {
    for (const QuestionCopy& copy : QUESTION_COPY) {
        // The generic row is exempt from the rule that a field with copy also has a short label.
        if (copy.field == GENERIC_FIELD) continue;
        EXPECT_FALSE(question_field_label(copy.field).empty()) << copy.field;
    }
    // One field can carry two labels: the copy row has the longer one and the short table its own.
    EXPECT_EQ(question_copy("diameter")->label, "规格或直径");
    EXPECT_EQ(question_field_label("diameter"), "管径");
    // An alias has no copy row and yields a null pointer, so a field should be resolved with
    // question_field before its copy is looked up.
    EXPECT_EQ(question_copy("construction_method"), nullptr);
}

TEST(QuestionField, ResolvesFieldAliasesAndReasons) {
    struct Case {
        const char* question;
        const char* field;
    };
    // A given field is trimmed and mapped from its alias, and a specific one wins over the reason.
    // If it is empty, missing or generic, the reason is searched without regard to case for whole
    // names: Paving_Method is found as such and not as method, while thickness_mm holds no match
    // because the underscore continues the word. A number is taken as its text.
    const Case cases[] = {
        {R"({"field": " layer_count "})", "layers"},
        {R"({"field": "installation_method"})", "method"},
        {R"({"field": "soil_type", "reason": "method"})", "soil_type"},
        {R"({"field": "critical_condition", "reason": "缺少参数：Paving_Method"})", "paving_method"},
        {R"({"field": "", "reason": "参数:construction_method 未定"})", "method"},
        {R"({"reason": "施工method"})", "critical_condition"},  // no word boundary before the name
        {R"({"reason": "thickness_mm"})", "critical_condition"},
        {R"({"reason": "depth 与 thickness"})", "depth"},  // the leftmost name wins
        {R"({"field": 5})", "5"},
        {"null", "critical_condition"},
    };
    for (const Case& c : cases) EXPECT_EQ(question_field(parse(c.question)), c.field) << c.question;
    EXPECT_EQ(question_label(parse(R"({"field": "diameter"})")), "管径");
    EXPECT_EQ(question_label(parse(R"({"field": "critical_condition"})")), "关键信息");
    // A field that no table knows gets the same label as the generic one, so the raw name is not
    // shown.
    EXPECT_EQ(question_label(parse(R"({"field": "unknown_field"})")), "关键信息");
}

TEST(OptionWording, MethodWordsGetPlainTitles) {
    EXPECT_EQ(option_presentation(nullptr), parse(R"({"value": "未提供", "title": "未提供",
        "professional_name": "未提供", "description": "选择后会重新匹配对应的清单与定额。", "display": "未提供"})"));
    const Json hot = option_presentation(" 热熔法 ");
    EXPECT_EQ(hot["title"], "使用喷灯加热粘贴");
    // The display joins the plain title and the trade term. When both are the same, as with C30
    // below, the word is shown once.
    EXPECT_EQ(hot["display"], "使用喷灯加热粘贴  ·  热熔法");
    EXPECT_EQ(hot["value"], "热熔法");
    EXPECT_EQ(option_presentation("C30")["display"], "C30");

    const Json paving = contextual_method_option("机械", "道路基层 · 摊铺");
    EXPECT_EQ(paving["title"], "机械摊铺");
    // In a paving context the title stands alone, without the trade term, while value and
    // professional name keep the original word.
    EXPECT_EQ(paving["display"], "机械摊铺");
    EXPECT_EQ(paving["value"], "机械");
    EXPECT_EQ(paving["professional_name"], "机械");
    EXPECT_EQ(paving["description"], "按现场实际使用的铺筑方式重新核对对应定额。");
    EXPECT_EQ(contextual_method_option("人工", "沥青面层")["display"], "人工铺筑");
    // Nothing in this context speaks of paving, so the same word gets its ordinary title.
    EXPECT_EQ(contextual_method_option("人工", "墙面抹灰")["display"], "主要由人工完成施工  ·  人工");
}

TEST(OptionWording, MethodChoicesAndPlaceholders) {
    EXPECT_EQ(normalise_method_choice("热熔"), "热熔法");
    EXPECT_EQ(normalise_method_choice(" 人工施工 "), "人工");
    for (const char* placeholder : {"其他或不确定", "不确定", "其他规格", ""}) {
        // Both functions must agree on placeholders: what normalises to nothing is no answer, and
        // the empty string counts as one of them.
        EXPECT_EQ(normalise_method_choice(placeholder), "") << placeholder;
        EXPECT_TRUE(clarification_answer_is_placeholder(placeholder)) << placeholder;
    }
    EXPECT_FALSE(clarification_answer_is_placeholder("热熔法"));

    // The arguments are the choices, the context and a fallback. Paving is recognised in a choice
    // or in the context, and the context 路面 outweighs the choice 热熔法. After that 明配 wins over 热熔法,
    // and choices without a known example, such as 卡压, give the fallback.
    EXPECT_EQ(method_placeholder({"人工", "机械摊铺"}, "", "x"), "例如：机械摊铺或人工铺筑");
    EXPECT_EQ(method_placeholder({"热熔法"}, "路面", "x"), "例如：机械摊铺或人工铺筑");
    EXPECT_EQ(method_placeholder({"明配", "热熔法"}, "", "x"), "例如：明配或暗配");
    EXPECT_EQ(method_placeholder({"承插连接"}, "", "x"), "例如：热熔连接、粘接或承插连接");
    EXPECT_EQ(method_placeholder({"卡压"}, "", "例如：热熔法"), "例如：热熔法");
}

TEST(ChoiceValues, CollectOptionsRelatedQuestionsAndQuotaTitles) {
    const Json question = parse(R"({"field": "method", "options": ["热熔", "热熔法", "不确定"],
        "reason": "卷材可采用冷粘法"})");
    // 热熔 and 热熔法 become one value, the unsure option is dropped, and 冷粘法 is picked out of the
    // reason text.
    EXPECT_EQ(clarification_choice_values(question, Json::object(), "method"), (Values{"热熔法", "冷粘法"}));

    const Json paving = parse(R"({"field": "method", "options": ["机械", "人工", "机械摊铺"]})");
    // The bare 机械 gives way to the more precise 机械摊铺, while 人工 stays because nothing more precise
    // is offered for it. A null result is accepted.
    EXPECT_EQ(clarification_choice_values(paving, nullptr, "method"), (Values{"人工", "机械摊铺"}));

    const Json result = parse(R"({
        "clarification_questions": [
            {"work_item_id": "W1", "field": "construction_method", "options": ["自粘法"]},
            {"work_item_id": "W2", "field": "method", "options": ["卡压"]},
            {"field": "thickness", "options": ["4mm"]}],
        "proposals": [
            {"work_item_id": "W1", "quota_lines": [{"title": "PPR管 承插连接"}]},
            {"work_item_id": "W1", "_display_suppressed": true, "quota_lines": [{"title": "电熔连接"}]},
            {"work_item_id": "W2", "review_candidates": [{"title": "法兰连接"}]}]})");
    const Json asked = parse(R"({"work_item_id": "W1", "field": "method"})");
    // 自粘法 comes from a question on the same work item whose field is an alias of method, and 承插连接
    // is read out of a quota title. The hidden proposal and whatever belongs to W2 contribute
    // nothing.
    EXPECT_EQ(clarification_choice_values(asked, result, "method"), (Values{"自粘法", "承插连接"}));
    const Json thickness = parse(R"({"work_item_id": "W1", "field": "thickness", "options": [" 3mm ", 4]})");
    // 4mm comes from a question that names no work item, which therefore counts for W1 too. The
    // number 4 becomes text and stays apart from 4mm.
    EXPECT_EQ(clarification_choice_values(thickness, result, "thickness"), (Values{"3mm", "4", "4mm"}));
}

TEST(AnswerMatch, VariantsOfOneFact) {
    struct Case {
        Json first;
        Json second;
        bool same;
    };
    // Case, blanks and general words such as 施工 or 连接 make no difference, and a term inside a
    // longer sentence is found. Two answers made of general words alone do not match, nor do two
    // empty ones, and sharing 摊铺 does not make 人工 and 机械 the same.
    const std::vector<Case> cases = {
        {"热熔", "热熔法施工", true},
        {"DN25", "dn 25", true},
        {"机械", "机械施工", true},
        {"承插连接", "承插", true},
        {"3km", "5km", false},
        {"", "", false},
        {nullptr, nullptr, false},
        {"施工", "连接", false},
        {"人工摊铺", "机械摊铺", false},
        {"采用热熔连接的做法", "热熔", true},
        {12, "12", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clarification_answers_match(c.first, c.second), c.same) << c.first << " / " << c.second;
    }
}

}  // namespace
}  // namespace yh::presentation
