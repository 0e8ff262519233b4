/*
 * Checks which clarification questions reach the user: stored ones are filtered against the user's
 * text, duplicates are merged, and a question is generated when a needed fact is still open. The
 * list tests feed small results made by result_for through
 * build_presentation_clarification_questions and compare ids or fields. Generated questions are
 * told apart by the PRESENTATION- prefix of their id, stored ones by ids such as Q1. The merge
 * tests call dedupe_clarification_questions directly, so no text or generated question plays a
 * part there.
 */
#include "presentation/presentation_questions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presentation/presentation_test_support.h"

namespace yh::presentation {
namespace {

using test::parse;

// Builds a result around the user's text. Work items given in rest are kept, otherwise a single W1
// without a source_span is added, which is why generated questions in most tests belong to W1.
Json result_for(const char* user_text, const char* rest = "{}") {
    Json result = parse(rest);
    result["original_query"] = user_text;
    if (!result.contains("work_items")) result["work_items"] = parse(R"([{"id": "W1"}])");
    return result;
}

// A question without an id gives an empty string, so it still shows up in the comparison instead
// of vanishing from the list.
std::vector<std::string> ids(const Json& questions) {
    std::vector<std::string> out;
    for (const Json& question : questions) out.push_back(question.value("id", ""));
    return out;
}

TEST(QuestionList, EmptyWithoutResultOrUserText) {
    EXPECT_EQ(build_presentation_clarification_questions(nullptr), Json::array());
    // A weak proposal and a work item are not enough: without original_query there is no text from
    // which a missing fact could be told.
    EXPECT_EQ(build_presentation_clarification_questions(parse(R"({"proposals": [{"status": "no_reliable_match"}],
        "work_items": [{"id": "W1"}]})")),
              Json::array());
}

TEST(QuestionList, GeneratesTheMissingPipeFact) {
    const Json questions = build_presentation_clarification_questions(result_for("更换卫生间给水管"));
    ASSERT_EQ(questions.size(), 1u);
    // The whole object is compared, so a new or missing key fails too. The _presentation_only mark
    // sets a generated question apart from a stored one.
    EXPECT_EQ(questions[0], parse(R"({"id": "PRESENTATION-material", "field": "material", "work_item_id": "W1",
        "question": "请填写本项实际使用的材料。", "options": ["塑料管", "钢管", "不锈钢管", "铸铁管"],
        "impact": "changes_top_candidate", "affects": ["bill_selection", "quota_selection", "decision_status"],
        "_presentation_only": true})"));

    // The same text with two work items that carry no source_span asks first how the work is to be
    // grouped, and the material question is not asked alongside it.
    const Json split = build_presentation_clarification_questions(
        result_for("更换卫生间给水管", R"({"work_items": [{"id": "W1"}, {"id": "W2"}]})"));
    ASSERT_EQ(split.size(), 1u);
    EXPECT_EQ(split[0]["field"], "work_item_grouping");
    EXPECT_EQ(split[0]["options"], parse(R"(["按一个完整施工事项分析", "按多个事项分别分析"])"));
}

TEST(QuestionList, GeneratedQuestionFollowsTheKindOfWork) {
    struct Case {
        const char* text;
        const char* id;  // empty: none generated
    };
    // Rows come in near pairs that differ by one stated fact. 贴瓷砖 lacks a place and asks for
    // location, while 卫生间贴瓷砖 names it and asks nothing; 土方开挖 三类土 has its soil class, so depth is
    // the next open point. The last two rows name no kind of work and get the broad questions on
    // project type or scope.
    const Case cases[] = {
        {"楼板开洞后恢复", "PRESENTATION-opening_repair_scope"},
        {"做消防", "PRESENTATION-fire_subsystem"},
        {"室内消火栓安装", ""},  // the subsystem is stated, and no later branch asks
        {"雨水篦子安装", "PRESENTATION-drain_grate_scope"},
        {"只做篦子", ""},
        {"雨水口 平箅式", ""},
        {"移植乔木 胸径10cm", "PRESENTATION-soil_ball"},  // the girth states spec and size
        {"电缆敷设", "PRESENTATION-laying_method"},
        {"浇筑混凝土", "PRESENTATION-concrete_member"},
        {"墙面翻新", "PRESENTATION-wall_process"},
        {"贴瓷砖", "PRESENTATION-location"},
        {"卫生间贴瓷砖", ""},  // place and material stated
        {"道路基层施工", "PRESENTATION-road_material"},
        {"室外给水管 PPR DN25 热熔 埋地", ""},
        {"土方开挖 三类土", "PRESENTATION-depth"},
        {"帮我看看这个项目", "PRESENTATION-project_type"},
        {"120", "PRESENTATION-construction_scope"},
    };
    for (const Case& c : cases) {
        const Json questions = build_presentation_clarification_questions(result_for(c.text));
        // An empty id needs its own branch, because there is no questions[0] to read when nothing
        // is generated.
        if (std::string(c.id).empty()) {
            EXPECT_TRUE(questions.empty()) << c.text;
        } else {
            ASSERT_EQ(questions.size(), 1u) << c.text;
            EXPECT_EQ(questions[0]["id"], c.id) << c.text;
        }
    }
    // Both texts concern roads, but the options follow the layer: 路基 ends with an asphalt base
    // course and 路面 with an asphalt surface course.
    const Json base = build_presentation_clarification_questions(result_for("做路基"));
    ASSERT_EQ(base.size(), 1u);
    EXPECT_EQ(base[0]["options"].back(), "沥青混凝土基层");
    EXPECT_EQ(build_presentation_clarification_questions(result_for("路面施工"))[0]["options"].back(),
              "沥青混凝土面层");
}

TEST(QuestionList, AGeneratedQuestionBelongsToTheItemWhoseTextAsksIt) {
    // The trench is the second item: its soil question is its own, and a
    // fact that item states answers it.
    struct Case {
        const char* trench;
        const char* field;  // empty: nothing to ask
    };
    // Facts are asked one at a time. With nothing stated the soil type comes first, 三类土 moves on
    // to depth, and 深2m closes the last gap.
    for (const Case& c :
         {Case{"挖沟槽土方", "soil_type"}, Case{"挖沟槽土方 三类土", "depth"}, Case{"挖沟槽土方 三类土 深2m", ""}}) {
        SCOPED_TRACE(c.trench);
        const std::string text = std::string("屋面SBS防水卷材；") + c.trench;
        Json result = result_for(text.c_str());
        // Replaces the default W1 of result_for. Each source_span repeats its half of the text,
        // which lets the question be tied to W2 instead of asking how to group the items.
        result["work_items"] = Json::array(
            {Json{{"id", "W1"}, {"source_span", "屋面SBS防水卷材"}}, Json{{"id", "W2"}, {"source_span", c.trench}}});
        const Json questions = build_presentation_clarification_questions(result);
        // Compares the first character, since field is a C string and == on it would compare
        // pointers.
        if (*c.field == '\0') {
            EXPECT_TRUE(questions.empty()) << questions.dump();
            continue;
        }
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_EQ(questions[0]["field"], c.field);
        EXPECT_EQ(questions[0]["work_item_id"], "W2");
    }
}

TEST(QuestionList, UsableProposalsNeedNoGeneratedQuestion) {
    // The proposal is ready and Q1 asks about the water supply that the text already names. The
    // empty list expected below means that Q1 is dropped and that no material question takes its
    // place.
    const char* ready = R"({"work_items": [{"id": "W1"}],
        "proposals": [{"work_item_id": "W1", "status": "ready_for_review", "bill_title": "给水管道"}],
        "clarification_questions": [{"id": "Q1", "work_item_id": "W1", "field": "system_scope", "options": ["给水"]}]})";
    EXPECT_EQ(build_presentation_clarification_questions(result_for("更换卫生间给水管", ready)), Json::array());

    // A dropped generic question asks for the generated one all the same.
    Json generic = result_for("更换卫生间给水管", ready);
    // Q2 has no work_item_id and offers only 不确定, so there is nothing a user could pick to move
    // the analysis on. It lands at index 1, which the edit further down relies on.
    generic["clarification_questions"].push_back(
        parse(R"({"id": "Q2", "field": "critical_condition", "question": "请补充候选所需的关键施工条件。",
                  "options": ["不确定"]})"));
    EXPECT_EQ(ids(build_presentation_clarification_questions(generic)),
              std::vector<std::string>{"PRESENTATION-material"});

    // The same question offering "其他或不确定" is actionable and kept.
    generic["clarification_questions"][1]["options"] = parse(R"(["其他或不确定"])");
    EXPECT_EQ(ids(build_presentation_clarification_questions(generic)), std::vector<std::string>{"Q2"});

    // A waiting proposal keeps the generated question.
    Json waiting = result_for("更换卫生间给水管", ready);
    // Only the status differs from the first case, so the material question that returns is due to
    // the waiting proposal alone.
    waiting["proposals"][0]["status"] = "needs_clarification";
    EXPECT_EQ(ids(build_presentation_clarification_questions(waiting)),
              std::vector<std::string>{"PRESENTATION-material"});
}

TEST(QuestionList, DropsQuestionsOfAnotherKindOfWork) {
    const char* depth = R"({"clarification_questions": [{"id": "Q1", "field": "depth", "question": "深度是多少？"}]})";
    // Paint work has no depth to ask for, so Q1 goes and a generated question stands in for it.
    EXPECT_EQ(ids(build_presentation_clarification_questions(result_for("墙面刷乳胶漆", depth))),
              std::vector<std::string>{"PRESENTATION-construction_scope"});
    EXPECT_EQ(ids(build_presentation_clarification_questions(result_for("沟槽开挖", depth))),
              std::vector<std::string>{"Q1"});
    // The text now answers the stored question: 槽深2.5m gives the depth, so Q1 is dropped and the
    // next open fact, the soil type, is asked.
    EXPECT_EQ(ids(build_presentation_clarification_questions(result_for("沟槽开挖 槽深2.5m", depth))),
              std::vector<std::string>{"PRESENTATION-soil_type"});
    // A generic question is dropped on a text that names its own kind of work.
    const char* generic = R"({"clarification_questions": [{"id": "Q1", "field": "critical_condition",
        "reason": "缺少施工做法"}]})";
    EXPECT_EQ(ids(build_presentation_clarification_questions(result_for("墙面翻新", generic))),
              std::vector<std::string>{"PRESENTATION-wall_process"});
    // The same generic question survives on this text, and while a stored question remains no
    // generated one is added.
    EXPECT_EQ(ids(build_presentation_clarification_questions(result_for("屋面卷材", generic))),
              std::vector<std::string>{"Q1"});

    // The field is generic, but the reason names bridge_spec, and that is enough to judge the
    // question as one on cable trays, which does not fit a conduit text.
    EXPECT_FALSE(presentation_question_is_compatible(parse(R"({"field": "critical_condition",
        "reason": "缺少 bridge_spec"})"),
                                                     "配管敷设"));
    EXPECT_TRUE(presentation_question_is_compatible(parse(R"({"field": "bridge_spec"})"), "桥架安装"));
    EXPECT_FALSE(presentation_question_is_compatible(parse(R"({"field": "soil_ball"})"), "管道安装"));
}

TEST(QuestionMerge, SameFactOfOneWorkItemBecomesOneQuestion) {
    // construction_method and method count as the same fact, so Q1 and Q3 merge while Q2 stays
    // apart. Q3 has a question text and a usable option, so it is the one kept. The stray string
    // is dropped, which leaves two entries.
    const Json merged = dedupe_clarification_questions(parse(R"([
        {"id": "Q1", "work_item_id": "W1", "field": "construction_method", "question": "", "options": ["热熔法"]},
        {"id": "Q2", "work_item_id": "W1", "field": "thickness"},
        "stray",
        {"id": "Q3", "work_item_id": "W1", "field": "method", "question": "请确认卷材铺贴方式。",
         "options": ["冷粘法", "不确定"]}])"));
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0]["id"], "Q3");
    EXPECT_EQ(merged[0]["question"], "请确认卷材铺贴方式。");
    // The kept question's own options come first and the merged ones follow: 冷粘法 and 不确定 from Q3,
    // then 热熔法 from Q1.
    EXPECT_EQ(merged[0]["options"], parse(R"(["冷粘法", "不确定", "热熔法"])"));
    EXPECT_EQ(merged[1]["id"], "Q2");

    // A tie keeps the question stored first; affects are merged too.
    const Json tie = dedupe_clarification_questions(parse(R"([
        {"id": "A", "work_item_id": "W1", "field": "depth", "affects": ["bill_selection"]},
        {"id": "B", "work_item_id": "W1", "field": "depth", "options": ["不确定"]}])"));
    ASSERT_EQ(tie.size(), 1u);
    EXPECT_EQ(tie[0]["id"], "A");
    // A had no options of its own, so this one can only have come from B, the question that was
    // merged away.
    EXPECT_EQ(tie[0]["options"], parse(R"(["不确定"])"));
}

TEST(QuestionMerge, QuestionsWithoutWorkItemJoinTheOnlyOneNamed) {
    // W1 is the only work item named, so Q2 is taken to mean W1 as well. Q2 brings the option 2m
    // and therefore wins over Q1, although Q1 is stored first.
    const Json joined = dedupe_clarification_questions(parse(R"([
        {"id": "Q1", "work_item_id": "W1", "field": "depth"},
        {"id": "Q2", "field": "depth", "options": ["2m"]}])"));
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0]["id"], "Q2");

    const Json apart = dedupe_clarification_questions(parse(R"([
        {"id": "Q1", "work_item_id": "W1", "field": "depth"},
        {"id": "Q2", "work_item_id": "W2", "field": "depth"},
        {"id": "Q3", "field": "depth"},
        {"id": "Q4", "field": "depth"},
        {"field": "depth"}, {"field": "depth"}])"));
    // With W1 and W2 both named, a question without a work item could mean either, so it is merged
    // into neither. Such questions are not merged with one another either, with or without an id,
    // so all six stay.
    EXPECT_EQ(apart.size(), 6u);
}

}  // namespace
}  // namespace yh::presentation
