/*
 * Checks how a short reply to a clarification question is worked into the description. Item spans
 * are trimmed, empty ones are dropped, the rest are joined with "；", and the reply is appended to
 * the item its question points at.
 */
#include "pipeline/answer_folding.h"

#include <gtest/gtest.h>

#include "core/text.h"

namespace yh::pipeline {
namespace {

// The questions point at the items in reverse order, so pairing question and item by position
// instead of by id would fail the tests.
Json two_item_result() {
    return Json{
        {"work_items",
         Json::array({Json{{"id", "W1"}, {"source_span", " 墙面抹灰 "}},
                      Json{{"id", "W2"}, {"source_span", "地面找平"}}, Json{{"id", "W3"}, {"source_span", ""}}})},
        {"clarification_questions",
         Json::array({Json{{"id", "Q1"}, {"work_item_id", "W2"}}, Json{{"id", "Q2"}, {"work_item_id", "W1"}}})}};
}

TEST(MergeClarificationContext, FoldsTheAnswerIntoTheAnsweredItem) {
    const auto first = merge_clarification_context(two_item_result(), " 20mm ");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->first, "墙面抹灰；地面找平 20mm");
    // With no question id given, the first question is taken, and Q1 belongs to W2.
    EXPECT_EQ(first->second, "Q1");

    const auto second = merge_clarification_context(two_item_result(), "室内", std::string("Q2"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->first, "墙面抹灰 室内；地面找平");
    EXPECT_EQ(second->second, "Q2");

    EXPECT_FALSE(merge_clarification_context(two_item_result(), "室内", std::string("Q9")));
}

TEST(MergeClarificationContext, RefusesAnswersThatAreNoShortPhrase) {
    const Json result = two_item_result();
    // The limit counts characters, not bytes: 80 of these take 240 bytes in UTF-8.
    EXPECT_TRUE(merge_clarification_context(result, core::repeat("厚", 80)));
    EXPECT_FALSE(merge_clarification_context(result, core::repeat("厚", 81)));
    for (const char* answer : {"", "  ", "20mm。", "a;b", "a；b", "a\nb"}) {
        EXPECT_FALSE(merge_clarification_context(result, answer)) << answer;
    }
    EXPECT_FALSE(merge_clarification_context(Json::array(), "20mm"));
    Json no_questions = result;
    // A question that is a bare string has no item to lead to.
    no_questions["clarification_questions"] = Json::array({"Q1"});
    EXPECT_FALSE(merge_clarification_context(no_questions, "20mm"));
    Json orphan = result;
    orphan["clarification_questions"] = Json::array({Json{{"id", "Q1"}, {"work_item_id", "W7"}}});
    EXPECT_FALSE(merge_clarification_context(orphan, "20mm"));
}

}  // namespace
}  // namespace yh::pipeline
