/*
 * Pins the wording that catalogue values turn into, and the sentence saying why a proposal cannot
 * be confirmed. The lookup tests pass known, unknown and non-string values and expect a fallback
 * text instead of a failure. The block reason tests copy one ready proposal and change the fields
 * under test, so an expected sentence can be traced to its cause.
 */
#include "catalogue/vocabulary.h"

#include <gtest/gtest.h>

namespace yh::catalogue {
namespace {

using core::Json;

TEST(Vocabulary, StatusLookupsFallBackForUnknownValues) {
    EXPECT_EQ(status_label("ready_for_review"), "可复核");
    EXPECT_EQ(status_tone("no_reliable_match"), "danger");
    EXPECT_EQ(status_action("needs_clarification"), "补充关键施工条件后重新匹配。");
    EXPECT_EQ(status_label("multiple_valid_options"), "待选方案");
    // Null, a known status in the wrong case and a number share one fallback, so matching is case
    // sensitive and a non-string must not throw.
    for (const Json& other : {Json(), Json("READY_FOR_REVIEW"), Json(3)}) {
        EXPECT_EQ(status_label(other), "本地候选");
        EXPECT_EQ(status_tone(other), "neutral");
        EXPECT_EQ(status_action(other), "请人工复核。");
    }
}

TEST(Vocabulary, MatchLevelRoleAndTermLabels) {
    EXPECT_EQ(match_level_label("high"), "条件吻合度高");
    EXPECT_EQ(match_level_label("medium"), "条件吻合度中");
    EXPECT_EQ(match_level_label(Json()), "条件吻合度低");
    EXPECT_EQ(match_level_label("unknown"), "条件吻合度低");

    EXPECT_EQ(role_label("main"), "主项");
    EXPECT_EQ(role_label("transport_adjustment"), "增运");
    EXPECT_EQ(role_label("paving_adjustment"), "摊铺调整");
    EXPECT_EQ(role_label(""), "未分类");
    EXPECT_EQ(role_label(Json()), "未分类");
    // An unknown role comes back unchanged; only empty and null become 未分类.
    EXPECT_EQ(role_label("additional"), "additional");

    EXPECT_EQ(term_help("土类别"), "土壤施工难度分类，会影响挖土定额。例如一二类土与三类土通常对应不同子目。");
    EXPECT_EQ(term_help("综合单价"), "该术语会影响清单或定额的选择，请结合现场做法核对。");
}

Json main_line(Json record_id = "quota:1") { return Json{{"role", "main"}, {"record_id", std::move(record_id)}}; }

Json ready_proposal() {
    return Json{
        {"bill_record_id", "bill:1"}, {"status", "ready_for_review"}, {"quota_lines", Json::array({main_line()})}};
}

TEST(ProposalBlockReason, NamesEachBlockingField) {
    // Even a ready proposal yields a sentence, so a non-empty reason does not by itself mean that
    // a field is wrong.
    EXPECT_EQ(proposal_block_reason(ready_proposal()), "当前方案需人工复核后才能确认。");

    Json two_mains = ready_proposal();
    two_mains["quota_lines"].push_back(main_line("quota:2"));
    EXPECT_EQ(proposal_block_reason(two_mains), "尚未确定唯一的主定额");

    Json main_without_id = ready_proposal();
    // A main line with an empty record id does not count, so zero usable mains reads the same as
    // two.
    main_without_id["quota_lines"] = Json::array({main_line("")});
    EXPECT_EQ(proposal_block_reason(main_without_id), "尚未确定唯一的主定额");

    Json conflicts = ready_proposal();
    // Trimming and dropping the blank leaves five conflicts, of which the first three are named.
    conflicts["hard_conflicts"] = Json::array({" 甲 ", "", "乙", "丙", "丁", "戊"});
    EXPECT_EQ(proposal_block_reason(conflicts), "施工描述与候选清单或定额存在冲突：甲；乙；丙");

    Json open = ready_proposal();
    // The blank id is not counted: three entries give 2 项.
    open["unresolved_question_ids"] = Json::array({"Q1", " ", "Q2"});
    open["status"] = "needs_clarification";
    // The status reason only stands when nothing more specific does.
    EXPECT_EQ(proposal_block_reason(open), "仍有会改变套价结果的关键信息未确认（2 项）");

    Json not_ready = ready_proposal();
    not_ready["status"] = "no_reliable_match";
    EXPECT_EQ(proposal_block_reason(not_ready), "当前方案还没有达到可复核状态");

    // Both gaps are reported together, bill first, and a value that is not an object behaves like
    // an empty one.
    EXPECT_EQ(proposal_block_reason(Json::object()), "尚未确定可用的清单项目；尚未确定唯一的主定额");
    EXPECT_EQ(proposal_block_reason(Json("not a map")), "尚未确定可用的清单项目；尚未确定唯一的主定额");
}

}  // namespace
}  // namespace yh::catalogue
