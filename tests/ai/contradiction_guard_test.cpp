/*
 * The guard compares the wording of a query with the titles and work content of its proposals and
 * reports pairs that contradict each other, such as transplanting answered by new planting. The
 * tests first check detection alone, then apply_semantic_guard, which returns a changed copy: a
 * conflict withdraws readiness, a pass adds nothing but the verdict.
 */
#include "ai/contradiction_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yh::ai {
namespace {

using Texts = std::vector<std::string>;

Json ready(const std::string& bill_title, const std::string& quota_title = "", const std::string& work_content = "") {
    Json proposal = Json::object();
    proposal["status"] = "ready_for_review";
    proposal["bill_title"] = bill_title;
    proposal["quota_lines"] = Json::array({Json{{"title", quota_title}, {"work_content", work_content}}});
    return proposal;
}

// The guard's own reason is already listed here, so the blocking test can show that it is not
// added a second time.
Json result_of(const std::string& query, Json proposals) {
    return Json{{"query", query},
                {"proposals", std::move(proposals)},
                {"decision_status", "ready_for_review"},
                {"match_level", "high"},
                {"resolution_reasons", Json::array({"SEMANTIC_CONTRADICTION_GUARD", "X"})}};
}

// Keeps order and duplicates, since one text can raise the same reason under two conflict types.
Texts reasons(const Json& conflicts) {
    Texts out;
    for (const Json& c : conflicts) out.push_back(core::get_text(c, "reason"));
    return out;
}

TEST(ContradictionGuard, FamiliesAndRows) {
    struct Case {
        const char* description;
        Json proposal;
        Texts expected;
    };
    // A query that names the other side itself raises no conflict: 原地栽植 excuses planting, 给排水
    // covers drainage and 构造柱 allows the column. Blanks inside a query do not hide a term, as 开挖
    // 基坑 shows.
    const Case cases[] = {
        {"移植乔木", ready("栽植乔木"), {"移植不得解释为新栽植"}},
        {"移植乔木 原地栽植", ready("栽植乔木"), {}},
        {"拆除旧灯具", ready("灯具安装"), {"拆除/拆换不得解释为安装/新装"}},
        {"给水管道", ready("管道", "排水管道安装"), {"给水不得解释为排水", "给水不得解释为排水"}},
        {"给排水管道", ready("管道", "排水管道安装"), {}},
        {"开挖 基坑", ready("基坑", "", "混凝土浇筑"), {"基坑开挖不得解释为混凝土浇筑"}},
        {"清除 杂草", ready("种植 草坪"), {"砍伐不得解释为栽植"}},
        {"雨水管 安装", ready("构造柱"), {"管道施工不得解释为钢筋混凝土柱"}},
        {"雨水管 构造柱", ready("构造柱"), {}},
        // Terms are found across the border of adjacent texts once blanks go.
        {"道路 划线", ready("沥青", "路面"), {"道路标线不得解释为沥青路面铺筑", "道路标线不得解释为道路混凝土路面"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reasons(detect_semantic_contradictions(result_of(c.description, Json::array({c.proposal})))),
                  c.expected)
            << c.description;
    }
    // The bill title is empty, so the quota title alone triggers both conflicts; they share a
    // reason and differ in type.
    const Json water = detect_semantic_contradictions(result_of("给水管道", Json::array({ready("", "排水")})));
    ASSERT_EQ(water.size(), 2u);
    EXPECT_EQ(water[0]["type"], "ACTION_OBJECT_CONTRADICTION");
    EXPECT_EQ(water[1], Json::parse(R"({"type":"DISCIPLINE_ACTION_CONTRADICTION","source_family":"water_supply",
                                        "proposal_family":"drainage","reason":"给水不得解释为排水"})"));
}

TEST(ContradictionGuard, BlockingWithdrawsReadinessFromEveryReadyProposal) {
    // 乔木养护 contradicts nothing. It loses readiness only because another proposal of the same
    // result does, which is why there is one conflict but two changed proposals.
    Json held = ready("乔木养护");
    held["status"] = "needs_clarification";
    const Json input = result_of("移植乔木", Json::array({ready("乔木养护"), ready("栽植乔木"), held}));
    const Json guarded = apply_semantic_guard(input);

    EXPECT_EQ(guarded["semantic_guard"]["status"], "BLOCK");
    EXPECT_EQ(guarded["semantic_guard"]["conflicts"].size(), 1u);
    for (int i : {0, 1}) {
        const Json& p = guarded["proposals"][i];
        EXPECT_EQ(p["status"], "needs_clarification");
        EXPECT_EQ(p["confirmed"], false);
        EXPECT_EQ(p["hard_conflicts"], Json::parse(R"(["移植不得解释为新栽植"])"));
        EXPECT_EQ(p["resolution_reason"], "SEMANTIC_CONTRADICTION_GUARD");
        EXPECT_EQ(p["business_status"], "BILL_CONFIRMED_QUOTA_NEEDS_CLARIFICATION");
    }
    // A proposal that was not ready stays exactly as it was, without hard_conflicts or other added
    // keys.
    EXPECT_EQ(guarded["proposals"][2], held);
    EXPECT_EQ(guarded["decision_status"], "needs_clarification");
    EXPECT_EQ(guarded["match_level"], "medium");
    EXPECT_EQ(guarded["resolution_reasons"], Json::parse(R"(["SEMANTIC_CONTRADICTION_GUARD","X"])"));
    // The input is never changed.
    EXPECT_EQ(input["proposals"][1]["status"], "ready_for_review");
}

TEST(ContradictionGuard, PassChangesNothingButTheVerdict) {
    Json held = ready("栽植乔木");
    held["status"] = "needs_clarification";
    // Three ways to pass: the contradicting proposal is not ready, the query is empty, or
    // original_query agrees with the bill. The third input has no decision_status or match_level,
    // so the comparison below also shows that a pass does not add them.
    for (const Json& input : {result_of("移植乔木", Json::array({held})), result_of("", Json::array({ready("栽植")})),
                              Json{{"original_query", "树木栽植"}, {"proposals", Json::array({ready("栽植")})}}}) {
        Json guarded = apply_semantic_guard(input);
        EXPECT_EQ(guarded["semantic_guard"], Json::parse(R"({"status":"PASS","conflicts":[]})"));
        guarded.erase("semantic_guard");
        EXPECT_EQ(guarded, input);
    }
}

}  // namespace
}  // namespace yh::ai
