/*
 * Pins down when a pricing proposal may be confirmed. The tests start from one proposal that
 * passes and break a single condition at a time, so each refusal can be traced to that condition.
 * Proposals are given as JSON, and once as the typed struct.
 */
#include "pipeline/confirmation_gate.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace yh::pipeline {
namespace {

using core::Json;

// The smallest proposal the tests treat as confirmable. It returns a fresh value on each call, so
// a change made for one case does not leak into the next.
Json ready_proposal() {
    return Json{{"status", "ready_for_review"},
                {"bill_record_id", "bill:2024:1"},
                {"bill_code", "010807001-000"},
                {"quota_lines",
                 Json::array({{{"role", "main"}, {"record_id", "quota:1:2"}, {"source_status", "structured_only"}}})},
                {"hard_conflicts", Json::array()},
                {"unresolved_question_ids", Json::array()}};
}

TEST(ProposalConfirmable, TheOneGate) {
    EXPECT_TRUE(proposal_confirmable(ready_proposal()));

    Json with_adjustment = ready_proposal();
    // Adjustment lines do not count towards the single main line, and this one passes without a
    // source_status.
    with_adjustment["quota_lines"].push_back({{"role", "adjustment"}, {"record_id", "quota:1:3"}});
    EXPECT_TRUE(proposal_confirmable(with_adjustment));

    struct Case {
        std::string name;
        std::function<void(Json&)> change;
    };
    // Blank text and null count as missing, and both no main line and two main lines are refused:
    // exactly one is needed.
    const std::vector<Case> refused = {
        {"status", [](Json& p) { p["status"] = "needs_clarification"; }},
        {"blank bill id", [](Json& p) { p["bill_record_id"] = "  "; }},
        {"null bill id", [](Json& p) { p["bill_record_id"] = nullptr; }},
        {"no bill code", [](Json& p) { p.erase("bill_code"); }},
        {"two main lines",
         [](Json& p) {
             p["quota_lines"].push_back({{"role", "main"}, {"record_id", "quota:1:4"}});
         }},
        {"no main line", [](Json& p) { p["quota_lines"][0]["role"] = "adjustment"; }},
        {"main without record", [](Json& p) { p["quota_lines"][0]["record_id"] = " "; }},
        {"hard conflict", [](Json& p) { p["hard_conflicts"].push_back("专业冲突：清单候选与当前施工事项专业不一致"); }},
        {"open question", [](Json& p) { p["unresolved_question_ids"].push_back("Q1"); }},
        {"machine line", [](Json& p) { p["quota_lines"][0]["source_status"] = "MACHINE_CANDIDATE"; }},
        {"quota lines not a list", [](Json& p) { p["quota_lines"] = "main"; }},
    };
    for (const auto& c : refused) {
        Json proposal = ready_proposal();
        c.change(proposal);
        EXPECT_FALSE(proposal_confirmable(proposal)) << c.name;
    }
    EXPECT_FALSE(proposal_confirmable(Json::array()));
    // A default-constructed proposal has nothing filled in and must be refused as well.
    EXPECT_FALSE(proposal_confirmable(PricingProposal{}));
}

}  // namespace
}  // namespace yh::pipeline
