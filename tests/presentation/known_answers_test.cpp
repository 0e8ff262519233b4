/*
 * Checks which clarification questions the user has already answered. An answer is looked up by
 * field name in the user's own query, or, when there are several work items, in the span of the
 * item the question belongs to. A span counts only if the query contains it; otherwise the answer
 * is empty.
 */
#include "presentation/known_answers.h"

#include <gtest/gtest.h>

#include "presentation/presentation_test_support.h"

namespace yh::presentation {
namespace {

using test::parse;

Json one_item_result(const char* user_text) {
    // The span differs from the query on purpose: with a single work item the answers must come
    // from the query, not from this rewritten text.
    Json result = parse(R"({"work_items": [{"id": "W1", "source_span": "扩写后的片段"}]})");
    result["query"] = user_text;
    return result;
}

TEST(KnownAnswers, ReadFromTheUsersOwnText) {
    struct Case {
        const char* text;
        const char* field;
        const char* answer;
    };
    // A bare distance is not enough: "外运3km" gives no answer, while "运距5km" does. The layer count
    // is returned without its inner space, but the trunk diameter keeps the one the user typed.
    const Case cases[] = {
        {"屋面卷材热熔施工", "method", "热熔法"},
        {"摊铺机摊铺沥青", "paving_method", "摊铺机摊铺"},
        {"防水做两 道", "layers", "两道"},
        {"4mm厚SBS卷材", "thickness", "4mm厚"},
        {"4mm厚SBS卷材", "material", "SBS卷材"},
        {"薄壁不锈钢管", "material", "薄壁不锈钢"},
        {"不锈钢管", "material", "不锈钢管"},
        {"pvc 管 dn25", "diameter", "dn25"},
        {"管径其他规格DN25", "diameter", "DN25"},  // the placeholder word goes first
        {"外运3km", "distance", ""},
        {"运距5km", "distance", "运距5km"},
        {"沟槽开挖 槽深2.5m", "depth", "槽深2.5m"},
        {"三类土 开挖", "soil_type", "三类土"},
        {"室内消火栓系统", "fire_subsystem", "消火栓"},
        {"地下室外墙防水", "location", "地下室外墙"},
        {"更换吸顶灯", "fixture_type", "吸顶灯"},
        {"胸径 8cm 国槐", "plant_spec", "胸径 8cm"},
        {"更换卫生间给水管", "system_scope", "给水"},
        {"更换卫生间给水管", "material", ""},
        {"更换卫生间给水管", "transport_distance", ""},  // never known
        {"更换卫生间给水管", "critical_condition", ""},
        {"只做篦子 不确定", "drain_grate_scope", "只做篦子"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(known_clarification_answer(c.field, one_item_result(c.text)), c.answer) << c.text << " " << c.field;
    }
    EXPECT_EQ(known_clarification_answer("method", nullptr), "");
}

TEST(KnownAnswers, SeveralWorkItemsReadOnlyTheQuestionsSpan) {
    // W2's span matches the query although its spaces differ. W3's span adds "防滑", which the user
    // never wrote, so it cannot be found there.
    const Json result = parse(R"({"query": "客厅刷漆，卫生间地面贴砖", "work_items": [
        {"id": "W1", "source_span": "客厅刷漆"},
        {"id": "W2", "source_span": " 卫生间地面 贴砖 "},
        {"id": "W3", "source_span": "卫生间地面贴防滑砖"}]})");
    const Json second = parse(R"({"work_item_id": "W2"})");
    EXPECT_EQ(known_clarification_source(second, result), "卫生间地面 贴砖");
    EXPECT_EQ(known_clarification_answer("location", result, second), "卫生间");
    EXPECT_EQ(known_clarification_answer("wall_process", result, second), "贴砖");
    // The same field gives a different answer for the other item, so the wall work of one room is
    // not taken for that of another.
    EXPECT_EQ(known_clarification_answer("wall_process", result, parse(R"({"work_item_id": "W1"})")), "刷漆");

    // A rewritten span, or no work item named, states nothing.
    EXPECT_EQ(known_clarification_answer("location", result, parse(R"({"work_item_id": "W3"})")), "");
    EXPECT_EQ(known_clarification_answer("location", result, parse(R"({})")), "");
    EXPECT_EQ(known_clarification_answer("location", result), "");
}

}  // namespace
}  // namespace yh::presentation
