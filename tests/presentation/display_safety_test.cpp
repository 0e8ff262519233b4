/*
 * Checks the copy of a result that is made for display, in which doubtful proposals are emptied
 * and unsupported work item facts are blanked. A proposal is judged by its status and evidence and
 * by whether its candidates bring in things the user did not write. The user's text comes from the
 * query fields; without it, scope and facts are not compared. The input stays unchanged, and a
 * summary in the copy records how many proposals were hidden and why.
 */
#include "presentation/display_safety.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presentation/presentation_test_support.h"

namespace yh::presentation {
namespace {

using test::parse;

// A result of one work item and one proposal whose first quota line has the title.
Json result_with_quota(const std::string& user_text, const std::string& quota_title) {
    // The proposal is ready for review and has located evidence, so neither its status nor weak
    // evidence can hide it. A hidden result therefore comes from the clash between the user's text
    // and the quota title.
    Json result = parse(R"({"work_items": [{"id": "W1"}],
        "proposals": [{"work_item_id": "W1", "status": "ready_for_review", "bill_record_id": "bill:1",
                       "bill_code": "011102001", "bill_title": "地面铺装", "evidence_located": true,
                       "evidence_refs": ["R1"], "quota_lines": [{"title": "", "role": "main"}]}]})");
    result["original_query"] = user_text;
    result["proposals"][0]["quota_lines"][0]["title"] = quota_title;
    return result;
}

// Looks at the first proposal only. The default is needed because a proposal that is shown does
// not carry the flag.
bool suppressed(const Json& display) { return display["proposals"][0].value("_display_suppressed", false); }

TEST(DisplayCopy, NoResultGivesOnlyTheSafetySummary) {
    // Anything that is not an object, such as null or a list, gives this summary and no proposals.
    const Json expected = parse(R"({"display_safety": {"candidates_suppressed": false,
        "suppressed_proposal_count": 0, "reason": ""}})");
    EXPECT_EQ(sanitize_result_for_display(nullptr), expected);
    EXPECT_EQ(sanitize_result_for_display(Json::array({1, 2})), expected);
}

TEST(DisplayCopy, SuppressedProposalHoldsNothingAndTheCopyIsIdempotent) {
    // The user wrote of outdoor paving without naming a stone, so the granite in the quota title
    // gets the proposal hidden.
    Json result = result_with_quota("室外地面铺装", "花岗岩板铺装");
    result["proposals"][0]["risks"] = "not a list";
    result["proposals"][0]["evidence_pages"] = Json::array({12});
    // An entry that is not an object must come through as it is and must not be counted as hidden.
    result["proposals"].push_back("not a proposal");
    const Json before = result;

    const Json display = sanitize_result_for_display(result);
    EXPECT_EQ(result, before);
    const Json& hidden = display["proposals"][0];
    EXPECT_EQ(hidden["_display_suppressed"], true);
    EXPECT_EQ(hidden["status"], "no_reliable_match");
    // The emptied fields are present as empty strings even where the fixture never set them, as
    // with bill_unit, so a reader of the copy finds the same keys in a hidden proposal.
    for (const char* key : {"bill_record_id", "bill_code", "bill_title", "bill_unit", "bill_characteristics",
                            "bill_feature_description", "bill_calculation_rule", "bill_work_content"}) {
        EXPECT_EQ(hidden[key], "") << key;
    }
    for (const char* key : {"quota_lines", "review_candidates", "evidence_refs", "evidence_pages"}) {
        EXPECT_EQ(hidden[key], Json::array()) << key;
    }
    // The malformed string in "risks" is replaced by a list holding the one standard sentence.
    EXPECT_EQ(hidden["risks"], Json::array({std::string(SUPPRESSED_PROPOSAL_RISK)}));
    EXPECT_EQ(display["proposals"][1], "not a proposal");
    EXPECT_EQ(display["display_safety"], parse(R"({"candidates_suppressed": true, "suppressed_proposal_count": 1,
        "reason": "AI/本地结果未形成可展示的可靠候选"})"));

    // The second pass finds the proposal already hidden and adds 0 to the stored count of 1;
    // counting it again would give 2.
    const Json again = sanitize_result_for_display(display);
    EXPECT_EQ(again, display);

    // An earlier reason is carried over, and the count adds this pass's.
    Json stored = result;
    // Stored count 2 plus the one hidden in this pass gives 3, and the stored reason takes the
    // place of the standard one.
    stored["display_safety"] = parse(R"({"suppressed_proposal_count": 2, "reason": "模型未给出可靠候选"})");
    const Json carried = sanitize_result_for_display(stored);
    EXPECT_EQ(carried["display_safety"]["suppressed_proposal_count"], 3);
    EXPECT_EQ(carried["display_safety"]["reason"], "模型未给出可靠候选");
}

TEST(DisplayCopy, WithoutUserTextOnlyEvidenceDecides) {
    // With no query there is nothing to hold the work item facts against, so material and
    // thickness stay. The first proposal is hidden because it has a candidate without a reliable
    // match or evidence. The second is shown although a column quota hardly fits a bedding bill.
    const Json result = parse(R"({
        "work_items": [{"id": "W1", "material": "防水卷材", "attributes": [{"key": "thickness", "source": "3mm"}]}],
        "proposals": [
            {"status": "no_reliable_match", "bill_title": "屋面卷材防水"},
            {"status": "ready_for_review", "bill_title": "混凝土垫层", "quota_lines": [{"title": "矩形柱"}]}]})");
    const Json display = sanitize_result_for_display(result);
    EXPECT_EQ(display["work_items"], result["work_items"]);
    EXPECT_TRUE(suppressed(display));
    EXPECT_FALSE(display["proposals"][1].contains("_display_suppressed"));
}

// A fallback is the analysis with AI off: it shows exactly what that shows,
// however weak; a proposal without a reliable match is hidden unless it has
// reliable evidence, fallback or not.
TEST(DisplayCopy, AFallbackShowsWhatAiOffShows) {
    // The weakest case that is still shown: no bill, and a single quota that is only a machine
    // candidate.
    const Json quota_only = parse(R"({"query": "管道安装", "proposals": [{
        "status": "ready_for_review", "business_status": "QUOTA_ONLY_NEEDS_REVIEW", "bill_record_id": "",
        "quota_lines": [{"title": "管道安装", "role": "main", "source_status": "Machine_Candidate"}]}]})");
    Json two_mains = quota_only;
    two_mains["proposals"][0]["quota_lines"].push_back(parse(R"({"title": "管道安装", "role": "main"})"));
    // Copied from the result with two main quotas, so the changed status alone accounts for the
    // different outcome below.
    Json unmatched = two_mains;
    unmatched["proposals"][0]["status"] = "no_reliable_match";
    for (const Json& ai_off : {quota_only, two_mains, unmatched}) {
        // Either key marks a result as a fallback. Three results with two markings give six
        // comparisons, limited to the proposals.
        for (const auto& [key, value] :
             {std::pair{"final_source", "local_fallback"}, std::pair{"runtime_mode", "LOCAL_SAFE_FALLBACK"}}) {
            Json fallback = ai_off;
            fallback[key] = value;
            EXPECT_EQ(sanitize_result_for_display(fallback)["proposals"],
                      sanitize_result_for_display(ai_off)["proposals"])
                << key << " " << ai_off.dump();
        }
    }
    EXPECT_FALSE(suppressed(sanitize_result_for_display(two_mains)));
    EXPECT_TRUE(suppressed(sanitize_result_for_display(unmatched)));

    Json located = unmatched;
    located["proposals"][0]["evidence_located"] = true;
    located["proposals"][0]["evidence_refs"] = Json::array({"R2"});
    EXPECT_FALSE(suppressed(sanitize_result_for_display(located)));
    // The located flag does not count as reliable evidence once the list of references is empty.
    located["proposals"][0]["evidence_refs"] = Json::array();
    EXPECT_TRUE(suppressed(sanitize_result_for_display(located)));
    // The data basis is enough by itself, even with the empty references, and is compared without
    // regard to case or outer spaces.
    located["proposals"][0]["data_basis"] = " PDF_Verified_Relation ";
    EXPECT_FALSE(suppressed(sanitize_result_for_display(located)));
}

TEST(DisplayCopy, WeakProposalWithoutCandidateIsLeftAlone) {
    // With neither a bill nor a quota there is no candidate to hide, so the risks and the feature
    // text must stay and the count remains 0.
    const Json result = parse(R"({"query": "屋面防水", "proposals": [{"status": "no_reliable_match",
        "risks": ["没有候选"], "bill_feature_description": "特征"}]})");
    const Json display = sanitize_result_for_display(result);
    EXPECT_EQ(display["proposals"], result["proposals"]);
    EXPECT_EQ(display["display_safety"]["suppressed_proposal_count"], 0);
}

TEST(DisplayCopy, ScopeConflictsSuppressOnlyWhatTheUserDidNotWrite) {
    struct Case {
        const char* user;
        const char* quota;
        bool hidden;
    };
    // Most rows come in pairs in which a few more words from the user turn the same quota from
    // hidden to shown. Waterproofing, for instance, is hidden for a tiling request until the user
    // writes "防水层" too.
    const Case cases[] = {
        {"室外地面铺装", "花岗岩板铺装", true},  // the candidate brings in the stone
        {"室外地面铺花岗岩", "花岗岩板铺装", false},
        {"浇筑混凝土", "矩形柱", true},  // no member named
        {"浇筑混凝土柱", "矩形柱", false},
        {"更换配电柜", "成套配电箱安装", true},
        {"卫生间地面贴瓷砖", "卷材防水层", true},
        {"卫生间地面贴瓷砖 含防水层", "卷材防水层", false},
        {"做消防", "消防管道安装", true},  // the user text ends there
        {"做消防工程的报价", "消防管道安装", false},
        {"检查井砌筑", "树池砌筑", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(suppressed(sanitize_result_for_display(result_with_quota(c.user, c.quota))), c.hidden)
            << c.user << " / " << c.quota;
    }
    // The user's text comes first, the candidate second. The rule applies when the user pours
    // concrete without naming a member and the candidate names one. "基础" counts as a member, and
    // "商品混凝土" names none.
    EXPECT_TRUE(is_generic_concrete_scope_conflict("混凝土 浇筑", "有梁板"));
    EXPECT_FALSE(is_generic_concrete_scope_conflict("基础混凝土浇筑", "有梁板"));
    EXPECT_FALSE(is_generic_concrete_scope_conflict("浇筑混凝土", "商品混凝土"));
}

TEST(DisplayCopy, WorkItemFactsNeedTheUsersWords) {
    struct Case {
        const char* field;
        const char* value;
        const char* user;
        bool kept;
    };
    // A material needs its family in the user's words: "SBS" alone does not back modified bitumen,
    // but "SBS 改性沥青" does. Case and inner spaces do not matter, so "c 30" backs "C30". Plain
    // "防水卷材" is dropped even though the user wrote it.
    const Case cases[] = {
        {"material", "SBS 改性沥青防水卷材", "地下室外墙 SBS 卷材 4mm 热熔", false},
        {"material", "SBS 改性沥青防水卷材", "SBS 改性沥青卷材", true},
        {"material", "防水卷材", "防水卷材 4mm", false},  // no material family
        {"material", "PE 给水管", "HDPE管 DN110", true},
        {"material", "C30 混凝土", "c 30 柱", true},
        {"object", "配电柜", "更换配电箱", false},  // the specific row decides alone
        {"object", "配电箱", "更换控制箱", true},
        {"object", "排水管", "卫生间管道更换", false},  // "排水" decides alone
        {"object", "镀锌管", "卫生间水管更换", true},   // a general row
        {"object", "吸顶灯", "更换灯具", false},
        {"location", "屋面", "卫生间地面防水", true},  // any location word backs any location
        {"location", "卫生间", "更换排水管", false},
    };
    for (const Case& c : cases) {
        Json result = parse(R"({"work_items": [{"id": "W1"}]})");
        result["query"] = c.user;
        result["work_items"][0][c.field] = c.value;
        const Json display = sanitize_result_for_display(result);
        // An unsupported fact becomes an empty string and its key remains.
        EXPECT_EQ(display["work_items"][0][c.field], c.kept ? c.value : "") << c.field << " " << c.value;
        EXPECT_EQ(display["work_items"][0]["attributes"], Json::array());
    }
}

TEST(DisplayCopy, MeasuresStayOnlyWhenTheUserWroteThem) {
    // "4 mm" matches the user's "4mm" despite the space, while "3mm" and "两层" are dropped. The
    // method stays without being in the query because it is no measure, and an empty measure has
    // nothing to disprove. The stray string is removed.
    const Json result = parse(R"({"query": "SBS卷材 4mm", "work_items": [{"attributes": [
        {"key": "thickness", "source": "4 mm"}, {"key": "thickness", "source": "3mm"},
        {"key": "layers", "value": "两层"}, {"key": "method", "source": "热熔"}, "stray",
        {"key": "depth", "source": ""}]}]})");
    const Json display = sanitize_result_for_display(result);
    EXPECT_EQ(display["work_items"][0]["attributes"], parse(R"([{"key": "thickness", "source": "4 mm"},
        {"key": "method", "source": "热熔"}, {"key": "depth", "source": ""}])"));
}

TEST(DisplayCopy, TrustedAndSourceTexts) {
    const Json result = parse(R"({"original_query": " 屋面防水 ", "query": "屋面防水",
        "conditions": {"method": "热熔", "thickness_mm": 4.0, "object": null},
        "work_items": [{"source_span": "屋面", "object": "卷材", "attributes": [{"source": "", "value": "4mm"}]}]})");
    EXPECT_EQ(trusted_user_text(result), "屋面防水");
    // The two functions differ: the trusted text is trimmed and a repeated query is dropped, while
    // the source text joins the raw parts, and empty ones keep their separating space. The number
    // is written as 4.0.
    EXPECT_EQ(result_source_text(result), " 屋面防水  屋面防水 热熔 4.0  屋面  卷材   4mm");
    // Only equal texts are merged; one that merely contains the other is kept beside it.
    EXPECT_EQ(trusted_user_text(parse(R"({"original_query": "更换", "query": "更换给水管"})")), "更换 更换给水管");
    // A list is not read as text, but a number is, as its digits.
    EXPECT_EQ(trusted_user_text(parse(R"({"original_query": ["x"], "query": 12})")), "12");
}

}  // namespace
}  // namespace yh::presentation
