/*
 * Checks how gaps in a bill description become numbered questions for the user. A hint text is
 * first turned into one question with a field and options; the item level then drops what the
 * description already states or what the candidates do not differ in, and numbers the remainder
 * from a given start. The stage on top merges hints, fallback rules and a callback's questions,
 * then writes its outcome back into the search result it was handed. Option wording is checked at
 * each level, since an answer has to fit the trade and the candidates' titles.
 */
#include "pipeline/clarification.h"

#include <gtest/gtest.h>

#include "pipeline/test_items.h"

namespace yh::pipeline {
namespace {

using namespace detail;

// Carries hints and no links, so a test that passes it unchanged sees the hints judged without
// candidate titles to compare.
Json hints_result(std::vector<std::string> hints) { return Json{{"hints", core::to_json_list(hints)}}; }

// Keeps the order of the questions, so a comparison against a list checks the sequence as well as
// the set of fields.
std::vector<std::string> fields_of(const std::vector<ClarificationQuestion>& questions) {
    std::vector<std::string> out;
    for (const auto& q : questions) out.push_back(q.field);
    return out;
}

std::vector<std::string> ids_of(const std::vector<ClarificationQuestion>& questions) {
    std::vector<std::string> out;
    for (const auto& q : questions) out.push_back(q.id);
    return out;
}

// Rows are tried in order and one hint gives one question, even when it names several facts: the
// scaffold hint mentions type, rows and height, yet yields the single field scaffold_spec.
TEST(QuestionFromHint, FirstMatchingRowDecides) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        // The material row (卷材) comes before the layer row.
        {"候选区分防水层数，请补充卷材设计层数", "material"},
        {"清单候选与施工对象不一致，已安全隐藏：标题不符", "critical_condition"},
        {"本地2025定额目录未检出室内消火栓箱安装主子目，请人工提供定额编码或原书页", "source_evidence"},
        {"雨水口型式未明确，请补充平箅式或联合式", "rain_inlet_type"},
        {"候选涉及电缆截面分档，请补充电缆截面", "cross_section"},
        {"脚手架类型、单双排和搭设高度未明确", "scaffold_spec"},
        {"施工部位未明确", "location"},
    };
    for (const auto& [hint, field] : cases) EXPECT_EQ(question_from_hint("W1", hint, 1).field, field) << hint;

    // A hint that no row matches is not lost: it becomes the reason, word for word, of a
    // critical_condition question, and the number 7 turns into the id Q7. Comparing the compact
    // dump also pins the key names and their order.
    const ClarificationQuestion fallback = question_from_hint("W3", "与任何规则都无关", 7);
    EXPECT_EQ(
        core::dumps_compact(fallback.to_dict()),
        R"({"id":"Q7","work_item_id":"W3","field":"critical_condition","question":"请补充候选所需的关键施工条件。",)"
        R"("options":["人工输入规格","不确定"],"reason":"与任何规则都无关","impact":"changes_top_candidate"})");

    // The hint speaks of 设计遍数, so both the question and its options are about combining coats,
    // with 不确定 kept as the last way out.
    const ClarificationQuestion layers = question_from_hint("W1", "候选未形成层数增减项，请确认设计遍数如何组合", 2);
    EXPECT_EQ(layers.question, "本项设计遍数如何组合？");
    EXPECT_EQ(layers.options,
              (std::vector<std::string>{"主项已含设计遍数", "主项加每增一遍", "按定额说明人工确认", "不确定"}));
}

TEST(QuestionFromHint, OptionsFromFacets) {
    const std::string hint = "候选区分施工方法，请补充热熔法、冷粘法、自粘法或其他实际做法";
    auto options = [&](Json facets) { return question_from_hint("W1", hint, 1, facets).options; };
    // One membrane method among the facets brings the whole membrane set plus an escape option,
    // and the unrelated 明配 is dropped.
    EXPECT_EQ(options(Json{{"method", {"热熔法", "明配"}}}),
              (std::vector<std::string>{"热熔法", "冷粘法", "自粘法", "其他或不确定"}));
    // Neither facet is a membrane method here, so the two are offered as found, without an escape
    // option.
    EXPECT_EQ(options(Json{{"method", {"明配", "暗配"}}}), (std::vector<std::string>{"明配", "暗配"}));
    // A membrane's method question offers the membrane's methods, not manual and machine work.
    EXPECT_EQ(options(Json()), (std::vector<std::string>{"热熔法", "冷粘法", "自粘法", "其他或不确定"}));
    EXPECT_EQ(question_from_hint("W1", "管材未明确", 1, Json{{"material", {"钢管", "铜管"}}}).options,
              (std::vector<std::string>{"钢管", "铜管"}));
}

TEST(QuestionFromHint, OptionsFitTheTradeTheHintIsAbout) {
    using Options = std::vector<std::string>;
    // Expected where neither the facets nor the hint supply a fitting answer: pipe materials found
    // for an insulation question, or a layer count asked under the material field.
    const Options generic = {"按图纸填写", "现场复核", "不确定"};
    struct Case {
        const char* hint;
        // A null value stands for no facets at all, which leaves the options to the hint's own
        // words and the built-in sets.
        Json facets;
        const char* field;
        Options options;
    };
    const std::vector<Case> cases = {
        // Methods the quota book prints for the trade, named by the router's hint.
        {"候选区分施工方法，请补充干铺、浆垫或其他实际做法", Json(), "method", {"干铺", "浆垫", "其他或不确定"}},
        {"候选区分施工方法，请补充机械摊铺或其他实际做法", Json(), "method", {"机械摊铺", "其他或不确定"}},
        // A membrane's methods found among unrelated titles are no answer to manual or machine work.
        {"候选区分人工/机械施工方法，请补充施工方法",
         Json{{"method", {"热熔法", "人工", "机械"}}},
         "method",
         {"人工", "机械"}},
        {"候选区分人工/机械施工方法，请补充施工方法", Json(), "method", {"人工", "机械", "人工配合机械", "不确定"}},
        {"防水卷材施工方法未明确，请补充热熔法、冷粘法或自粘法",
         Json(),
         "method",
         {"热熔法", "冷粘法", "自粘法", "其他或不确定"}},
        // Pipe materials answer a pipe's material question only.
        {"外墙保温材料和系统做法未明确，请补充保温材料及粘贴、锚固做法", Json{{"material", {"钢管", "塑料管"}}},
         "material", generic},
        {"候选区分防水层数，请补充卷材设计层数", Json(), "material", generic},
        {"给排水管材未明确，请补充钢管、塑料管或复合管等真实管材",
         Json(),
         "material",
         {"钢管", "塑料管", "复合管", "不确定"}},
        // The router's fields are asked in words, never by their internal names.
        {"候选涉及厚度分档，请补充设计厚度", Json(), "thickness", {"10mm以内", "10~30mm", "30mm以上", "不确定"}},
    };
    for (const auto& c : cases) {
        const ClarificationQuestion question = question_from_hint("W1", c.hint, 1, c.facets);
        EXPECT_EQ(question.field, c.field) << c.hint;
        EXPECT_EQ(question.options, c.options) << c.hint;
    }
}

// The choices are read out of the brackets in the hint: （安装、建筑） gives 安装 and 建筑 in that order,
// followed by 不确定.
TEST(QuestionFromHint, TheDisciplineIsAskedWithTheDisciplinesNamed) {
    const ClarificationQuestion question =
        question_from_hint("W1", "多个专业均有相近子目（安装、建筑），请在顶部确认专业，避免错套。", 4);
    EXPECT_EQ(question.field, "discipline");
    EXPECT_EQ(question.question, "请确认施工描述所属的专业。");
    EXPECT_EQ(question.options, (std::vector<std::string>{"安装", "建筑", "不确定"}));
}

TEST(Facets, TitlesOfTheCandidates) {
    // The last element is a plain string, so reading titles has to skip entries that are not
    // objects. 铸铁管 is a proper title but adds no facet to the materials expected below.
    const Json links = Json::array({Json{{"title", "PPR给水管 热熔连接"}}, Json{{"title", "镀锌钢管 螺纹连接"}},
                                    Json{{"title", "铸铁管"}}, Json("not a map")});
    // PPR counts as 塑料管 and 镀锌钢管 as 钢管. The result does not follow the links: the PPR title comes
    // first, yet 钢管 leads.
    EXPECT_EQ(material_facets(links), (std::vector<std::string>{"钢管", "塑料管"}));
    // Values come back in the order of the words asked for, not of the titles: 螺纹 leads although
    // only the second title has it. 法兰 is in no title and drops out.
    EXPECT_EQ(facet_values(links, {"螺纹", "热熔", "法兰"}), (std::vector<std::string>{"螺纹", "热熔"}));
    // Matching ignores letter case, and the spelling returned is that of the word asked for, not
    // the title's lower-case one.
    EXPECT_EQ(facet_values(Json::array({Json{{"title", "ppr管"}}}), {"PPR"}), (std::vector<std::string>{"PPR"}));
}

TEST(QuestionsForItem, KnownFieldsAndLimits) {
    // The thickness attribute and the material set below answer the first two hints in advance, so
    // neither may come up as a question.
    WorkItem item = work_item("找平层", "找平层", {attribute("thickness", 20.0, "mm")});
    item.material = "水泥砂浆";
    const auto questions =
        questions_for_item(item,
                           hints_result({"厚度未明确", "材料类型未明确", "土类别未明确", "运距未明确", "部位未明确",
                                         "层数未明确", "截面分档未明确"}),
                           Json::array(), 4);
    // Thickness and material are stated, soil type is no question for this object;
    // three questions stand, the rest are not looked at.
    EXPECT_EQ(fields_of(questions), (std::vector<std::string>{"distance", "location", "layer_combination"}));
    // Numbers go to the questions that stand, not to hints. 运距未明确 is the fourth hint, but the
    // three before it were dropped, so it takes the start number 4 itself.
    EXPECT_EQ(ids_of(questions), (std::vector<std::string>{"Q4", "Q5", "Q6"}));

    // 挖深 and 槽深 both lead to the field depth, so the second is folded into the first and uses no
    // number: three hints give Q1 and Q2. For earthwork the soil type is a valid question, unlike
    // for the levelling layer above.
    const auto earthwork = questions_for_item(
        work_item("挖土方", "土方"), hints_result({"挖深未明确", "槽深未明确", "土类别未明确"}), Json::array(), 1);
    EXPECT_EQ(fields_of(earthwork), (std::vector<std::string>{"depth", "soil_type"}));
    EXPECT_EQ(ids_of(earthwork), (std::vector<std::string>{"Q1", "Q2"}));
}

TEST(QuestionsForItem, OnlyWhatTheCandidatesDifferInWithWhatTheyPrint) {
    // Joins two fixed hints, soil class and depth, with links that differ in nothing but their
    // titles. An empty list of titles gives an empty links array, the case where there is nothing
    // to compare.
    const auto result_with = [](std::vector<std::string> titles) {
        Json result = hints_result({"候选涉及土类分档，请补充土类别", "候选涉及深度分档，请补充开挖深度"});
        Json links = Json::array();
        for (auto& title : titles) links.push_back(Json{{"title", title}, {"quota_record_id", "q"}});
        result["links"] = std::move(links);
        return result;
    };
    const WorkItem trench = work_item("挖沟槽土方", "沟槽土方");
    // The main quotas differ in soil and depth: both are asked, with the
    // values the titles print.
    const auto both = questions_for_item(
        trench, result_with({"人工挖沟槽 普通土 槽深≤2m", "人工挖沟槽 坚土 槽深≤2m", "人工挖沟槽 坚土 槽深≤4m"}),
        Json::array(), 1);
    // A fatal check, because the lines below index both questions and would read past the end if
    // one were missing.
    ASSERT_EQ(fields_of(both), (std::vector<std::string>{"soil_type", "depth"}));
    // 坚土 stands in two of the three titles and 槽深≤2m likewise, yet each is offered once, in the
    // order the titles first show it.
    EXPECT_EQ(both[0].options, (std::vector<std::string>{"普通土", "坚土", "不确定"}));
    EXPECT_EQ(both[1].options, (std::vector<std::string>{"槽深≤2m", "槽深≤4m", "不确定"}));
    EXPECT_EQ(ids_of(both), (std::vector<std::string>{"Q1", "Q2"}));
    // One soil in every title: its answer would change nothing.
    const auto depth_only = questions_for_item(
        trench, result_with({"人工挖沟槽 坚土 槽深≤2m", "人工挖沟槽 坚土 槽深≤4m"}), Json::array(), 1);
    EXPECT_EQ(fields_of(depth_only), (std::vector<std::string>{"depth"}));
    // Without candidates to read, the hints alone decide.
    EXPECT_EQ(fields_of(questions_for_item(trench, result_with({}), Json::array(), 1)),
              (std::vector<std::string>{"soil_type", "depth"}));

    // A link the conflict gate shuts out (a drainage pipe's quota for a water
    // pipe) is no choice of the item's: it neither offers its size nor makes
    // a field differ.
    const WorkItem pipe = work_item("室内给水管 塑料管", "给水管道");
    // Two hints go in, joint and diameter. The two water pipe titles both print 热熔连接, so only the
    // diameter is left to ask.
    Json pipe_result = hints_result(
        {"连接方式未明确，请补充热熔、粘接、承插或其他连接方法", "候选涉及直径分档，请补充公称直径或外径"});
    // This title differs in both respects, 粘接 and 外径≤110mm. If it were read, the joint would
    // appear to vary and a third size would be offered.
    Json drainage{{"title", "室内 排水塑料管 PVC-U 粘接 外径≤110mm"}, {"quota_record_id", "q3"}};
    // A text in hard_conflicts is what marks the link as shut out; the title and record id stay as
    // for any other link.
    drainage["hard_conflicts"] = Json::array({"作业对象不一致：施工描述为给水管道，候选未体现该对象"});
    pipe_result["links"] =
        Json::array({Json{{"title", "室内 给水塑料管 PP-R 热熔连接 外径≤25mm"}, {"quota_record_id", "q1"}},
                     Json{{"title", "室内 给水塑料管 PP-R 热熔连接 外径≤32mm"}, {"quota_record_id", "q2"}}, drainage});
    const auto pipe_questions = questions_for_item(pipe, pipe_result, Json::array(), 1);
    ASSERT_EQ(fields_of(pipe_questions), (std::vector<std::string>{"diameter"}));
    EXPECT_EQ(pipe_questions[0].options, (std::vector<std::string>{"外径≤25mm", "外径≤32mm", "不确定"}));
}

TEST(QuestionsForItem, ObjectRules) {
    const auto cushion =
        questions_for_item(work_item("C15混凝土垫层", "垫层"),
                           hints_result({"运距未明确", "挖深未明确", "层数未明确", "部位未明确"}), Json::array(), 2);
    // The cushion's own location question opens the list although 部位未明确 is the last of the hints.
    // 挖深未明确 brings no question for this object.
    EXPECT_EQ(cushion.front().question, "该垫层用于哪个部位？");
    EXPECT_EQ(fields_of(cushion), (std::vector<std::string>{"cushion_location", "distance", "layer_combination"}));

    const auto tree =
        questions_for_item(work_item("栽植乔木", "乔木"), hints_result({"管径未明确", "胸径未明确"}), Json::array(), 1);
    // Two diameter hints end in one plant_spec question, so a tree is never asked for a pipe
    // diameter here.
    EXPECT_EQ(fields_of(tree), (std::vector<std::string>{"plant_spec"}));

    const auto grate =
        questions_for_item(work_item("排水篦子", "排水篦子"), hints_result({"运距未明确"}), Json::array(), 3);
    // The scope question does not come from the hint, which speaks of 运距 and is not asked. It
    // still takes the caller's start number, hence Q3.
    ASSERT_EQ(grate.size(), 1u);
    EXPECT_EQ(grate[0].field, "drain_grate_scope");
    EXPECT_EQ(grate[0].id, "Q3");

    // A manual/machine hint needs a selected title that names one of them.
    const Json hint = hints_result({"候选区分人工或机械施工方法"});
    EXPECT_TRUE(questions_for_item(work_item("砌墙", "砖墙"), hint, Json::array({Json{{"title", "砖墙"}}}), 1).empty());
    EXPECT_EQ(
        fields_of(questions_for_item(work_item("砌墙", "砖墙"), hint, Json::array({Json{{"title", "人工砌砖墙"}}}), 1)),
        (std::vector<std::string>{"method"}));
}

TEST(FallbackHints, ByObjectAndSpan) {
    // The type written in the span already answers the question, so no hint is made; the same
    // object without 联合式 or 平箅式 gets one.
    EXPECT_TRUE(fallback_clarification_hints(work_item("联合式雨水口", "雨水口")).empty());
    EXPECT_EQ(fallback_clarification_hints(work_item("雨水口", "雨水口")),
              (std::vector<std::string>{"雨水口型式未明确，请补充平箅式或联合式"}));
    EXPECT_TRUE(fallback_clarification_hints(work_item("防水砂浆", "防水")).empty());
    // The object is empty here, so the rule has to match on the span alone.
    EXPECT_EQ(fallback_clarification_hints(work_item("钻孔灌注桩", "")).size(), 2u);
    EXPECT_EQ(fallback_clarification_hints(work_item("绿篱修剪", "")).front(), "请补充材料品种、规格尺寸和施工部位。");
    // The last resort when no rule knows the object or the span: one general request, so the list
    // is not empty for an unrecognised item.
    EXPECT_EQ(
        fallback_clarification_hints(work_item("其他零星工作", "")),
        (std::vector<std::string>{"当前描述缺少可验证的主体对象或定额关系，请补充施工对象、材料、规格和施工方法。"}));
}

TEST(QuestionStage, BusSuppressesResolvedFieldsAndNumbersTheRest) {
    WorkItem item = work_item("找平层施工", "找平层");
    item.id = "W2";
    // A location settled by normalization answers 施工部位未明确, which is why that hint ends up among
    // the suppressed fields as RESOLVED_BY_PARAMETER_ROUTER.
    item.semantic_normalization = Json{{"location", "屋面"}};
    Json search_result = hints_result({"施工部位未明确"});
    const Json selected = Json::array({Json{{"code", "11-1-1"}, {"title", "找平层"}}});
    int cement_start = 0;
    // The callback receives the next free number and returns two questions. The first repeats the
    // field thickness on purpose, to force a collapse after the numbers have been handed out.
    const CementQuestions cement = [&](int start) {
        cement_start = start;
        ClarificationQuestion thickness = question_from_hint("W2", "厚度未明确", start);
        ClarificationQuestion paving = question_from_hint("W2", "摊铺机械未明确", start + 1);
        return std::vector<ClarificationQuestion>{thickness, paving};
    };
    const Json earlier = Json{{"field", "curing_method"}, {"reason", "NO_VERIFIED_RELATION_FOR_FIELD"}};

    // The earlier suppression and the review note are each passed twice, to show that the stage
    // records each once.
    const QuestionStage stage = run_question_stage(item, search_result, {"厚度未明确"}, selected, Json::array(), Json(),
                                                   5, {earlier, earlier}, {"养生另计", "养生另计"}, cement);

    // The start is 5 and one question, thickness, stands by then, because the location hint was
    // suppressed. The callback is therefore told 6.
    EXPECT_EQ(cement_start, 6);
    EXPECT_EQ(fields_of(stage.questions), (std::vector<std::string>{"thickness", "method"}));
    // The callback made the paving question as Q7, but its thickness twin at Q6 was collapsed. The
    // stage renumbers what is left, so the ids stay without a gap.
    EXPECT_EQ(ids_of(stage.questions), (std::vector<std::string>{"Q5", "Q6"}));
    // Order matters: suppressions passed in come first, then the field resolved by the router,
    // then the duplicate found after the callback ran.
    EXPECT_EQ(core::dumps_compact(Json(stage.clarification_suppressed)),
              R"([{"field":"curing_method","reason":"NO_VERIFIED_RELATION_FOR_FIELD"},)"
              R"({"field":"location","reason":"RESOLVED_BY_PARAMETER_ROUTER"},)"
              R"({"field":"thickness","reason":"DUPLICATE_FIELD_COLLAPSED"}])");
    EXPECT_EQ(core::dumps_compact(Json(stage.clarification_required)),
              R"([{"field":"thickness","reason":"厚度未明确","reason_code":"CHANGES_CORE_MATCH"},)"
              R"({"field":"method","reason":"摊铺机械未明确","reason_code":"CHANGES_CORE_MATCH"}])");
    // Both required entries carry the same code, and the summary lists it once.
    EXPECT_EQ(stage.clarification_reason_codes, (std::vector<std::string>{"CHANGES_CORE_MATCH"}));
    EXPECT_EQ(stage.review_notes, (std::vector<std::string>{"养生另计"}));

    const Json& events = core::get_list(stage.resolved_attribute_bus, "events");
    // Five events match three suppressions and two required questions. The size check is fatal
    // because index 4 is read below.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(core::dumps_compact(events[1]),
              R"({"event":"QUESTION_SUPPRESSED","field":"location","reason":"RESOLVED_BY_PARAMETER_ROUTER"})");
    EXPECT_EQ(core::get_text(events[4], "event"), "QUESTION_REQUIRED");
    EXPECT_EQ(core::get_text(events[4], "reason_code"), "CHANGES_CORE_MATCH");

    // The stage reports twice, in its return value and in the search result passed by reference,
    // and the two must agree.
    EXPECT_EQ(core::get(search_result, "resolved_attribute_bus"), stage.resolved_attribute_bus);
    EXPECT_EQ(core::get_list(search_result, "clarification_required").size(), 2u);
    EXPECT_EQ(core::get(search_result, "review_notes"), Json::array({"养生另计"}));
    // The search result's own hints are left as they were.
    EXPECT_EQ(core::get(search_result, "hints"), Json::array({"施工部位未明确"}));
}

TEST(QuestionStage, FallbackHintsWhenNothingIsSelected) {
    Json search_result = Json::object();
    // The search result, the hints and the selection are all empty, so the question can only come
    // from the fallback rule for the object 雨水口.
    const QuestionStage stage =
        run_question_stage(work_item("雨水口", "雨水口"), search_result, {}, Json::array(), Json::array(), Json(), 3);
    EXPECT_EQ(fields_of(stage.questions), (std::vector<std::string>{"rain_inlet_type"}));
    EXPECT_EQ(ids_of(stage.questions), (std::vector<std::string>{"Q3"}));

    Json answered = Json::object();
    const QuestionStage none =
        run_question_stage(work_item("平箅式雨水口", "雨水口"), answered, {}, Json::array(), Json::array(), Json(), 1);
    EXPECT_TRUE(none.questions.empty());
    EXPECT_TRUE(none.clarification_reason_codes.empty());
    // With nothing to ask, the key is still written, holding an empty array, so a reader of the
    // search result finds a list.
    EXPECT_EQ(core::get(answered, "clarification_reason_codes"), Json::array());
}

TEST(QuestionsForItem, TheAllDisciplinesNoteIsNoQuestion) {
    // The notice mentions 专业, as a genuine discipline hint does, but it only describes how the
    // search was run. It must give neither a discipline question nor a general one.
    const auto questions = questions_for_item(
        work_item("屋面卷材防水", "防水层"),
        hints_result({"当前为“全部专业”检索，锁定专业可减少跨专业干扰。", "施工部位未明确"}), Json::array(), 1);
    EXPECT_EQ(fields_of(questions), (std::vector<std::string>{"location"}));
}

TEST(QuestionStage, ACheckThatClearedTheSelectionAsksItsFact) {
    // 双箅 reads as an inlet type to the question filter, yet the check that
    // cleared the lines found no type (平箅式 or 联合式): the item asks for it.
    const WorkItem inlet = work_item("双箅雨水口 砖砌", "雨水口");
    const std::vector<std::string> cleared = {"雨水口型式未明确，请补充平箅式或联合式"};
    Json search_result = Json::object();
    // The same texts go in twice: as hints, and as the final argument that marks them as the
    // reason the selection was cleared. Only the latter overrides the filter that takes 双箅 for an
    // answer.
    const QuestionStage stage =
        run_question_stage(inlet, search_result, cleared, Json::array(), Json::array(), Json(), 2, {}, {}, {}, cleared);
    EXPECT_EQ(fields_of(stage.questions), (std::vector<std::string>{"rain_inlet_type"}));
    EXPECT_EQ(ids_of(stage.questions), (std::vector<std::string>{"Q2"}));
    EXPECT_EQ(core::get_list(search_result, "clarification_required").size(), 1u);
    // Hints that cleared nothing leave the fallback rules to decide.
    Json plain = Json::object();
    EXPECT_TRUE(run_question_stage(inlet, plain, cleared, Json::array(), Json::array(), Json(), 2).questions.empty());
}

// Options are the candidates' own words, each answer once.
TEST(QuestionOptions, AreWhatTheCandidatesPrintOnceEach) {
    // The first spelling wins: 承插连接 folds into 承插 and 热熔法 into 热熔. 公称直径≤20mm folds into 外径≤20mm,
    // since both give the same figure.
    EXPECT_EQ(distinct_options({"承插", "承插连接", "热熔", "热熔法", "粘接", "外径≤20mm", "公称直径≤20mm", "不确定"}),
              (std::vector<std::string>{"承插", "热熔", "粘接", "外径≤20mm", "不确定"}));
    // The materials a hint names as those the candidates differ by.
    EXPECT_EQ(question_from_hint("W1", "候选区分钢管/钢导管材料类型，请补充材料类型", 1).options,
              (std::vector<std::string>{"钢管", "钢导管", "其他或不确定"}));

    // Without a bill's links, the quotas of the chapters that share the
    // item's trade: a water pipe's joints, not a conduit's laying.
    const WorkItem pipe = work_item("室内给水管道安装", "给水管道");
    // Two quotas have codes under 10-1 and print different pipe joints. The third, under 4-11,
    // prints 粘接, a word the hint also names, so it would slip into the options if the trade were
    // not checked first.
    const Json found{{"quotas", Json::array({
                                    Json{{"record_id", "quota:25002:86"}, {"code", "10-1-70"},
                                         {"title", "室内 钢塑复合给水管 螺纹连接 公称直径≤25mm"}},
                                    Json{{"record_id", "quota:25002:82"}, {"code", "10-1-50"},
                                         {"title", "室内 给水塑料管 PP-R 热熔连接 外径≤25mm"}},
                                    Json{{"record_id", "quota:25002:31"}, {"code", "4-11-20"},
                                         {"title", "刚性阻燃管敷设 砖、混凝土结构暗配 粘接"}},
                                })}};
    ClarificationQuestion joint = question_from_hint("W1", "连接方式未明确，请补充热熔、粘接、承插或其他连接方法", 1);
    // The question is changed in place, and the return value tells whether printed options were
    // put in.
    EXPECT_TRUE(offer_printed_options(joint, trade_titles(pipe, found), 0, 2));
    // The hint's own 粘接 and 承插 are replaced, not added to: only joints printed by the item's trade
    // remain, plus 不确定.
    EXPECT_EQ(joint.options, (std::vector<std::string>{"螺纹连接", "热熔连接", "不确定"}));
}

// A check that cleared the lines asks in the words its candidates print, so
// that the answer settles it: inlets printed by their grates are asked by them.
TEST(QuestionStage, AClearedFactIsAskedWithWhatTheCandidatesPrint) {
    const WorkItem inlet = work_item("雨水口 砖砌", "雨水口");
    const std::vector<std::string> cleared = {"雨水口型式未明确，请补充平箅式或联合式"};
    // Neither title contains 平箅式 or 联合式, the words of the hint. They differ in 单箅 and 双箅 only,
    // while 井深≤1m is the same in both and offers no choice.
    Json search_result{{"links", Json::array({Json{{"title", "砖砌雨水口 单箅 井深≤1m"}, {"quota_record_id", "q1"}},
                                              Json{{"title", "砖砌雨水口 双箅 井深≤1m"}, {"quota_record_id", "q2"}}})}};
    const QuestionStage stage =
        run_question_stage(inlet, search_result, cleared, Json::array(), Json::array(), Json(), 1, {}, {}, {}, cleared);
    ASSERT_EQ(stage.questions.size(), 1U);
    EXPECT_EQ(stage.questions[0].options, (std::vector<std::string>{"单箅", "双箅", "不确定"}));
}

// Without a hint the reason falls back to the general request, so it is not left blank; a hint
// that is given takes its place unchanged.
TEST(GenericFallbackQuestion, AlwaysCarriesAReason) {
    const ClarificationQuestion question = generic_fallback_question("W4", 9);
    EXPECT_EQ(question.id, "Q9");
    EXPECT_EQ(question.field, "critical_condition");
    EXPECT_EQ(question.reason, "请补充候选所需的关键施工条件。");
    EXPECT_EQ(generic_fallback_question("W4", 1, "脚手架类型未明确").reason, "脚手架类型未明确");
}

}  // namespace
}  // namespace yh::pipeline
