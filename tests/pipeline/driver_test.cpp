/*
 * Runs analyze_pricing_description on construction descriptions and checks the JSON it returns,
 * from splitting into work items through search, proposals, questions and validation. The first
 * tests pass in a substituted search, so they can count calls and see the query and discipline of
 * each one without a catalogue. The later ones use real catalogue searches, first on a fixture
 * catalogue and then on a demo catalogue built inside the test. Complete results go through
 * expect_sound_result, which holds them to shared rules on references, question ids, validation
 * and timing. Two test switches, for parallel item search and for the number of worker helpers,
 * act beyond a single call, so the test that sets them controls their order.
 */
#include "pipeline/driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "catalogue/demo_catalog.h"
#include "catalogue/knowledge.h"
#include "catalogue/search.h"
#include "catalogue/store.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/workers.h"
#include "fixtures/fixture_catalog.h"
#include "fixtures/fixture_knowledge.h"
#include "foundation/paths.h"
#include "pipeline/conflict_gate.h"
#include "pipeline/result_assembly.h"
#include "pipeline/segmentation.h"
#include "support/support.h"

namespace yh::pipeline {
namespace {

using core::Json;
using testing::ElementsAre;
using testing::HasSubstr;

// List keys that occur both at the top level of a result and inside each entry of
// work_item_results, so one walk can serve both.
constexpr const char* GROUPS[] = {"bills", "quotas", "links", "guidance", "semantic_candidates"};

// Prefers record_id and falls back to chunk_id. An item with neither gives an empty string, which
// the reference check treats as a failure rather than as an id.
std::string id_of(const Json& item) {
    std::string id = core::get_text_truthy(item, "record_id");
    return id.empty() ? core::get_text_truthy(item, "chunk_id") : id;
}

// Every record carries one reference, each reference names one record, and
// the references run R1, R2, ... without gaps; the proposals cite only them.
void expect_references_renumbered(const Json& result) {
    // Two maps, one for each direction, are needed to prove a one-to-one pairing. If record A
    // appears as R1 and later as R2, the first map catches it; if record B also appears as R1,
    // only the second does.
    std::map<std::string, std::string> reference_of;
    std::map<std::string, std::string> record_of;
    // The maps are captured by reference, so pairings found in one pass bind the next. The ASSERT
    // inside returns from the lambda only: it ends that pass, and the function goes on with the
    // others.
    auto check = [&](const Json& groups) {
        for (const char* group : GROUPS) {
            for (const Json& item : core::get_list(groups, group)) {
                const std::string id = id_of(item);
                const std::string reference = core::get_text(item, "reference");
                ASSERT_FALSE(id.empty()) << group;
                // emplace leaves an existing entry alone, so the comparison below is with the
                // reference first seen for this record. For a new record it compares the value
                // with itself and passes.
                const auto [at, fresh] = reference_of.emplace(id, reference);
                EXPECT_EQ(at->second, reference) << id;
                const auto [back, new_reference] = record_of.emplace(reference, id);
                EXPECT_EQ(back->second, id) << reference;
            }
        }
    };
    // The top level goes first and the per-item results follow against the same maps, so a record
    // listed in both places must carry the same reference in both.
    check(result);
    for (const Json& item_result : core::get_list(result, "work_item_results")) check(item_result);
    std::set<std::string> expected;
    // Builds the expected names from the number of distinct references. With R1, R2 and R4 found,
    // the size is 3, the expected set is R1, R2, R3, and the comparison fails. Using sets on both
    // sides keeps the text order of R10 before R2 from mattering.
    for (std::size_t i = 1; i <= record_of.size(); ++i) expected.insert("R" + std::to_string(i));
    std::set<std::string> found;
    for (const auto& [reference, id] : record_of) found.insert(reference);
    EXPECT_EQ(found, expected);
    for (const Json& proposal : core::get_list(result, "proposals")) {
        for (const std::string& cited : core::get_text_list(proposal, "evidence_refs")) {
            EXPECT_TRUE(record_of.count(cited)) << cited;
        }
    }
}

// Questions Q1, Q2, ... in work-item order, as the proposals list them.
void expect_questions_without_gaps(const Json& result) {
    std::vector<std::string> asked;
    for (const Json& question : core::get_list(result, "clarification_questions")) {
        asked.push_back(core::get_text(question, "id"));
    }
    std::vector<std::string> expected;
    for (std::size_t i = 1; i <= asked.size(); ++i) expected.push_back("Q" + std::to_string(i));
    EXPECT_EQ(asked, expected);
    // Collects the ids over the proposals in their order. Comparing vectors rather than sets means
    // a question that is listed twice, left out or given to a proposal out of turn fails as well.
    std::vector<std::string> open;
    for (const Json& proposal : core::get_list(result, "proposals")) {
        for (const std::string& id : core::get_text_list(proposal, "unresolved_question_ids")) open.push_back(id);
    }
    EXPECT_EQ(open, asked);
}

// Common check for results that are expected to be valid, with one proposal for each work item. A
// result that validation rejects on purpose cannot use it, because it requires the valid flag to
// be true.
void expect_sound_result(const Json& result, std::size_t work_items) {
    EXPECT_EQ(core::get_list(result, "proposals").size(), work_items);
    expect_references_renumbered(result);
    expect_questions_without_gaps(result);
    // Validates the finished result again and compares it with the stored outcome. A change made
    // to the result after validation that affects the outcome would show up here.
    EXPECT_EQ(core::get(result, "validation"), validate_pricing_result(result).to_dict());
    EXPECT_TRUE(core::truthy_at(core::get_map(result, "validation"), "valid"));
    // local_ms must be the sole timing entry and must be stored as a floating-point number; an
    // integer 0 would fail the type check even though it passes the range check.
    EXPECT_THAT(core::get_map(result, "timing").size(), 1u);
    EXPECT_TRUE(core::get(core::get_map(result, "timing"), "local_ms").is_number_float());
    EXPECT_GE(core::get_real(core::get_map(result, "timing"), "local_ms"), 0.0);
}

// A search that answers every call with the same empty result and counts the calls.
struct CountingSearch {
    int calls = 0;
    // Holds the discipline of each call in call order, with an empty optional for a call made
    // without one, so a test can check the order of fallbacks as well as their number.
    std::vector<std::optional<std::string>> disciplines;
    SearchFunction fn() {
        // The function captures this, so it counts into the object it was made from. That object
        // has to outlive the function, and a copy of the struct would not see the calls.
        return [this](std::string_view, std::string_view, const std::optional<std::string>&,
                      const std::optional<std::string>& discipline, int, const core::CancelFlag&) {
            ++calls;
            disciplines.push_back(discipline);
            return Json::parse(R"({"bills": [], "quotas": [], "links": [], "guidance": [], "hints": []})");
        };
    }
};

// ---- without a catalogue ----------------------------------------------------------------

TEST(AnalyzePricingDescription, CapabilityRequestsAreAnsweredWithoutSearching) {
    CountingSearch search;
    const Json answer =
        analyze_pricing_description("比较人工挖沟槽和机械挖沟槽", "2025", "2024", std::nullopt, 6, {}, search.fn());
    EXPECT_EQ(search.calls, 0);
    EXPECT_EQ(answer["decision_status"], "multiple_valid_options");
    // Keys that the work-item analysis adds must be missing altogether, not merely null.
    // contains() tests for that, since [] on a const Json needs the key to exist.
    for (const char* absent : {"timing", "discipline_auto_detected", "business_status"}) {
        EXPECT_FALSE(answer.contains(absent)) << absent;
    }
    EXPECT_EQ(answer["work_items"], Json::array());
}

// An empty text and one of only spaces and a line break must fail alike, and before a search is
// made. An exception of another type is not caught here and fails the test by itself.
TEST(AnalyzePricingDescription, BlankDescriptionIsRefused) {
    for (const char* description : {"", "  \n "}) {
        CountingSearch search;
        try {
            analyze_pricing_description(description, "2025", "2024", std::nullopt, 6, {}, search.fn());
            ADD_FAILURE() << "no error";
        } catch (const core::ValueError& error) {
            EXPECT_STREQ(error.what(), "施工描述不能为空");
        }
        EXPECT_EQ(search.calls, 0);
    }
}

TEST(AnalyzePricingDescription, SubstitutedSearchIsAskedOncePerWorkItem) {
    // The window has retrieval aliases; a substituted search still runs once.
    CountingSearch search;
    const Json result =
        analyze_pricing_description("铝合金推拉窗安装", "2025", "2024", std::string("building"), 6, {}, search.fn());
    // One work item leads to one call although the search found nothing: with a discipline given,
    // the empty answer brings neither a second query nor a change of discipline.
    EXPECT_EQ(search.calls, 1);
    EXPECT_EQ(result["discipline"], "building");
    EXPECT_FALSE(result.contains("discipline_auto_switched"));
}

TEST(AnalyzePricingDescription, SearchTermsHelpEachSearchButMakeNoWorkItem) {
    std::vector<std::string> texts;
    // The query arrives as a view, so its text is copied for use after the call. Nothing guards
    // the vector, which works only as long as the calls of one analysis do not overlap.
    const SearchFunction recording = [&texts](std::string_view query, std::string_view,
                                              const std::optional<std::string>&, const std::optional<std::string>&, int,
                                              const core::CancelFlag&) {
        texts.emplace_back(query);
        return Json::parse(R"({"bills": [], "quotas": [], "links": [], "guidance": [], "hints": []})");
    };
    const Json plain = analyze_pricing_description("C30混凝土矩形柱，泵送；C30矩形梁", "2025", "2024",
                                                   std::string("building"), 6, {}, recording);
    // A copy taken before the list is cleared, so that the second run can be compared with the
    // first, call by call.
    const std::vector<std::string> plain_texts = texts;
    texts.clear();
    // Terms written as a model or the compiler would: separators, tags and all.
    const Json helped =
        analyze_pricing_description("C30混凝土矩形柱，泵送；C30矩形梁", "2025", "2024", std::string("building"), 6, {},
                                    recording, "泵送；混凝土 专业=building 对象=柱/梁");
    // The terms contain the same separator that divides the description into items. Equal work
    // items show that the terms were not split along with it, and the loop below shows that they
    // reach each query whole and unchanged.
    EXPECT_EQ(helped["work_items"], plain["work_items"]);
    ASSERT_EQ(texts.size(), plain_texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(texts[i], plain_texts[i] + " 泵送；混凝土 专业=building 对象=柱/梁");
}

TEST(AnalyzePricingDescription, SearchTermsStayWithinTheSearchLimit) {
    const std::string long_text(495, 'x');
    // Empty terms add no trailing space, and a run of spaces between words shrinks to one.
    const std::pair<std::string_view, std::string> cases[] = {
        {"", "柱"},
        {"泵送  混凝土", "柱 泵送 混凝土"},
        {"四个字的 x", "柱 四个字的 x"},
    };
    for (const auto& [terms, expected] : cases) EXPECT_EQ(detail::with_search_terms("柱", terms, 500), expected);
    // Whole words only, while they fit.
    EXPECT_EQ(detail::with_search_terms(long_text, "abc defg", 500), long_text + " abc");
    // Adding stops at the first word that does not fit: abcdefgh would bring the text to 504. The
    // later ab would fit at 498, yet it is not added either, so the terms kept are a leading run
    // of those given.
    EXPECT_EQ(detail::with_search_terms(long_text, "abcdefgh ab", 500), long_text);
}

TEST(AnalyzePricingDescription, WorkItemsBeyondTheEighthAreReported) {
    CountingSearch search;
    const Json result = analyze_pricing_description(
        "配电箱安装；桥架安装；电力电缆敷设；配管安装；灯具安装；开关安装；插座安装；接地极安装；避雷带安装；线槽安装",
        "2025", "2024", std::string("installation"), 6, {}, search.fn());
    // Ten items are sent and MAX_WORK_ITEMS is 8, so the first eight get proposals and the last
    // two, in the order they were written, are reported as dropped.
    EXPECT_EQ(result["proposals"].size(), MAX_WORK_ITEMS);
    EXPECT_EQ(result["dropped_work_items"], 2);
    const std::vector<std::string> warnings = core::get_text_list(result["validation"], "warnings");
    ASSERT_FALSE(warnings.empty());
    // The items left out are named, so the user knows what to send again.
    EXPECT_EQ(result["dropped_work_item_texts"], Json::array({"避雷带安装", "线槽安装"}));
    EXPECT_EQ(warnings.front(), "本次只分析前 8 个工作项，其余 2 项请分开提交：「避雷带安装」「线槽安装」。");
    // A later validation of the same result keeps the warning.
    EXPECT_EQ(validate_pricing_result(result).warnings.front(), warnings.front());
}

TEST(AnalyzePricingDescription, CancelFlagStopsBeforeTheNextWorkItem) {
    // Set while the second work item's search runs: either the search itself
    // notices or the third work item's search is never started.
    for (const bool during : {true, false}) {
        // The test sets the flag through its own handle while the analysis holds what it was
        // passed; both must refer to one state, or the search in the first round would not see it
        // through its flag argument.
        const core::CancelFlag cancel = core::CancelFlag::make();
        int calls = 0;
        SearchFunction search = [&](std::string_view, std::string_view, const std::optional<std::string>&,
                                    const std::optional<std::string>&, int, const core::CancelFlag& flag) {
            ++calls;
            // With during true, the second call throws at the check below. With during false, it
            // returns a normal answer, so the analysis itself has to look at the flag before it
            // starts the third search. Both ways end with two calls.
            if (calls == 2) cancel.set();
            if (during) catalogue::raise_if_cancelled(flag);
            return Json::parse(R"({"bills": [], "quotas": [], "links": []})");
        };
        EXPECT_THROW(analyze_pricing_description("屋面SBS改性沥青防水卷材热熔法一层；C15混凝土垫层厚100mm；回填方夯实",
                                                 "2025", "2024", std::string("building"), 6, cancel, search),
                     catalogue::CatalogSearchCancelled);
        EXPECT_EQ(calls, 2);
    }
}

TEST(AnalyzePricingDescription, FallbackTriesTheOtherDisciplinesInOrder) {
    // Inferred municipal and nothing found anywhere: municipal is not tried
    // twice and its analysis stands, still marked as detected.
    CountingSearch search;
    const Json result = analyze_pricing_description("雨水口 平箅式", "2025", "2024", std::nullopt, 6, {}, search.fn());
    // Four calls for one work item: the inferred discipline first, then the other three in their
    // fixed order, with municipal skipped when its turn would come again.
    EXPECT_THAT(search.disciplines, ElementsAre("municipal", "building", "installation", "landscape"));
    EXPECT_EQ(result["discipline"], "municipal");
    EXPECT_EQ(result["decision_status"], "no_reliable_match");
    EXPECT_EQ(result["discipline_auto_detected"], true);
    EXPECT_EQ(result["discipline_detection_reason"], "已根据施工描述和本地资料匹配自动识别为市政专业。");
}

// Known codes give their Chinese name, an unknown code comes back as it is, and an empty one gives
// a general word, so a sentence built around the name still reads.
TEST(AnalyzePricingDescription, DisciplineNames) {
    EXPECT_EQ(detail::discipline_name("municipal"), "市政");
    EXPECT_EQ(detail::discipline_name("robotics"), "robotics");
    EXPECT_EQ(detail::discipline_name(""), "所选");
}

// ---- on the fixture catalogue ---------------------------------------------------------

class DriverOnFixture : public test::FixtureCatalogueSuite {
  protected:
    // Passes no search, so the default one runs on the fixture catalogue. Leaving out the
    // discipline makes the analysis infer it, while giving one tests how a caller's choice is kept
    // or switched.
    static Json analyze(const std::string& description, const std::optional<std::string>& discipline = std::nullopt) {
        return analyze_pricing_description(description, "2025", "2024", discipline, 6);
    }

    // gtest makes a new fixture object for each test, so this member is set up and torn down
    // around every one of them.
    test::ScopedAppData appdata_;
};

TEST_F(DriverOnFixture, TwoWorkItemsEndToEnd) {
    const Json result = analyze("屋面SBS改性沥青防水卷材热熔法一层；C15混凝土垫层厚100mm");
    expect_sound_result(result, 2);
    EXPECT_EQ(result["discipline"], "building");
    EXPECT_EQ(result["discipline_auto_detected"], true);
    EXPECT_EQ(result["discipline_detection_reason"], "已根据施工描述和本地资料匹配自动识别为建筑专业。");
    EXPECT_EQ(result["proposals"][0]["bill_code"], "010902001");
    EXPECT_EQ(result["proposals"][1]["bill_code"], "010501001");
    EXPECT_EQ(result["work_item_results"][1]["work_item_id"], "W2");

    // Two work items that both ask something: the question ids run on.
    const Json asking = analyze("屋面SBS防水卷材；人工挖沟槽");
    expect_sound_result(asking, 2);
    // With fewer than two questions, the check for ids without gaps would pass without showing
    // that numbering carries on past the first.
    EXPECT_GE(asking["clarification_questions"].size(), 2u);
}

TEST_F(DriverOnFixture, TheLoadedLinksBelongToTheProposalsBill) {
    // Both preferred codes of a levelling layer are present and free of
    // conflicts; the one listed first is the proposal's bill and the only
    // bill whose links are loaded.
    const Json result = analyze("屋面细石混凝土找平层 40mm厚");
    expect_sound_result(result, 1);
    const WorkItem item = WorkItem::from_dict(result["work_items"][0]);
    const Json& bills = result["work_item_results"][0]["bills"];
    std::vector<std::string> preferred;
    // Follows the order of the result's own list, so the front of preferred is the bill listed
    // first, not the one with the smaller code.
    for (const Json& bill : bills) {
        const std::string code = core::get_text(bill, "code");
        if (code != "011101002-000" && code != "050101007-000") continue;
        preferred.push_back(code);
        // Both candidates must be free of conflicts. Otherwise the second could have lost because
        // of a conflict, and the test would not show that list order decides.
        EXPECT_TRUE(semantic_conflicts(item, bill, false).empty()) << code;
    }
    ASSERT_EQ(preferred.size(), 2u);

    const Json& proposal = result["proposals"][0];
    EXPECT_EQ(proposal["bill_code"], preferred.front());
    const Json& links = result["work_item_results"][0]["links"];
    // Stops here if there are no links, because the loop below would pass on an empty list without
    // having compared anything.
    ASSERT_FALSE(links.empty());
    for (const Json& link : links) EXPECT_EQ(link["bill_record_id"], proposal["bill_record_id"]);
    ASSERT_FALSE(proposal["quota_lines"].empty());
    EXPECT_EQ(proposal["quota_lines"][0]["code"], "11-1-2");

    // Points into the const result, which lives to the end of the test, so no copy is needed. It
    // stays null if the proposal names a bill missing from the top-level list, and the ASSERT then
    // stops before it is dereferenced.
    const Json* chosen = nullptr;
    for (const Json& bill : result["bills"]) {
        if (bill["record_id"] == proposal["bill_record_id"]) chosen = &bill;
    }
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ((*chosen)["relation_preferred"], true);
    EXPECT_TRUE((*chosen)["proposal_bill_score"].is_number());
    EXPECT_THAT(core::get_text_list(*chosen, "match_reasons"), testing::Contains("施工事项命中清单代码别名"));
}

TEST_F(DriverOnFixture, DisciplineFallback) {
    // Read as building, but only the landscape book has a rigid waterproofing bill.
    const Json fallen = analyze("墙面防水砂浆 20mm厚");
    expect_sound_result(fallen, 1);
    EXPECT_EQ(fallen["discipline"], "landscape");
    EXPECT_EQ(fallen["proposals"][0]["bill_code"], "050306003");
    // The reason names landscape, where the bill was found, and not building, which was inferred
    // first; it has to be written after the fallback is settled.
    EXPECT_EQ(fallen["discipline_detection_reason"], "已根据施工描述和本地资料匹配自动识别为园林专业。");

    // Given the discipline it is read as: never switched.
    const Json kept = analyze("墙面防水砂浆 20mm厚", std::string("building"));
    EXPECT_EQ(kept["discipline"], "building");
    EXPECT_EQ(kept["decision_status"], "no_reliable_match");
    for (const char* absent : {"requested_discipline", "discipline_auto_switched", "discipline_auto_detected"}) {
        EXPECT_FALSE(kept.contains(absent)) << absent;
    }

    // No discipline fits: the inferred analysis stands, still marked detected.
    const Json none = analyze("雨水口 平箅式");
    EXPECT_EQ(none["discipline"], "municipal");
    EXPECT_EQ(none["decision_status"], "no_reliable_match");
    EXPECT_EQ(none["discipline_detection_reason"], "已根据施工描述和本地资料匹配自动识别为市政专业。");
}

TEST_F(DriverOnFixture, EachItemUnderItsOwnDiscipline) {
    // Two trades in one description: each item is searched and judged under
    // its own discipline, and the result, holding no common one, leaves it open.
    const Json mixed = analyze("C30混凝土矩形柱；JDG25电线管暗配");
    expect_sound_result(mixed, 2);
    // The items disagree, so the result's discipline is present but null, while the mark for
    // detection is left out completely. Code that reads the result has to take the discipline from
    // each work item in this case.
    EXPECT_TRUE(mixed["discipline"].is_null());
    EXPECT_FALSE(mixed.contains("discipline_auto_detected"));
    EXPECT_EQ(mixed["work_items"][0]["discipline"], "building");
    EXPECT_EQ(mixed["work_items"][1]["discipline"], "installation");
    EXPECT_EQ(mixed["proposals"][0]["bill_code"], "010502001");
    EXPECT_EQ(mixed["proposals"][1]["bill_code"], "030411001");
    for (const Json& line : mixed["proposals"][1]["quota_lines"]) {
        EXPECT_TRUE(core::starts_with(core::get_text(line, "record_id"), "quota:25002:")) << line.dump();
    }

    // An item whose words point to no discipline takes that of the bill it
    // names (挖沟槽土方 is building and municipal work: the first in order),
    // so its bill and quotas never come from two books.
    const Json trench = analyze("挖沟槽土方 坚土 深2.5m");
    EXPECT_EQ(trench["discipline"], "building");
    EXPECT_EQ(trench["proposals"][0]["bill_code"], "010101003");
    for (const Json& question : trench["clarification_questions"]) EXPECT_NE(question["field"], "discipline");

    // A discipline the caller gives holds for every item.
    const Json given = analyze("C30混凝土矩形柱；JDG25电线管暗配", std::string("building"));
    // The same second item was read as installation above; the caller's choice overrides what its
    // own words say.
    EXPECT_EQ(given["work_items"][1]["discipline"], "building");
}

// A given discipline gives way only when the inferred one differs from it. Such a result records
// the request and the switch but carries no detection mark, which belongs to results where no
// discipline was given.
TEST_F(DriverOnFixture, GivenDisciplineWithoutBillSwitchesToTheInferredOne) {
    const Json result = analyze("屋面SBS改性沥青防水卷材 热熔法 一层", std::string("installation"));
    expect_sound_result(result, 1);
    EXPECT_EQ(result["discipline"], "building");
    EXPECT_EQ(result["requested_discipline"], "installation");
    EXPECT_EQ(result["discipline_auto_switched"], true);
    EXPECT_EQ(result["discipline_switch_reason"], "当前安装专业没有可靠清单，已按施工描述切换到建筑专业。");
    EXPECT_FALSE(result.contains("discipline_auto_detected"));
}

TEST_F(DriverOnFixture, DescriptionsThatAlsoNameWorkAreAnalysed) {
    // 10 m by 5 m by 200 mm would be enough to work out 10 cubic metres, but the text also names a
    // concrete bedding. It is therefore priced as work, and no quantity calculation is attached.
    const Json volume = analyze("C15混凝土垫层 长10m宽5m厚200mm");
    EXPECT_EQ(volume["search_backend"], "work_item_pipeline");
    EXPECT_EQ(volume["proposals"][0]["bill_code"], "010501001");
    EXPECT_FALSE(volume.contains("quantity_calculation"));

    // Analysed under the editions the description locks.
    const Json locked =
        analyze_pricing_description("按2024清单2025定额套屋面SBS卷材防水", "2020", "2013", std::nullopt, 6);
    EXPECT_EQ(locked["search_backend"], "work_item_pipeline");
    EXPECT_EQ(locked["quota_edition"], "2025");
    EXPECT_EQ(locked["standard_edition"], "2024");
    EXPECT_EQ(locked["proposals"][0]["bill_code"], "010902001");
    EXPECT_FALSE(locked.contains("version_scope"));
}

TEST_F(DriverOnFixture, PlainlyWrongAnswersAreMended) {
    // A road dowel bar is priced under the broad bill its preferred code names.
    EXPECT_EQ(analyze("道路传力杆 圆钢 不带套筒")["proposals"][0]["bill_code"], "040901001-000");
    // A brick foundation is masonry.
    EXPECT_EQ(analyze("M10水泥砂浆砌筑砖基础")["proposals"][0]["bill_code"], "010401001");
    // The 钢筋 of 钢筋混凝土 does not refuse a column's concrete.
    const Json column = analyze("C25混凝土构造柱");
    EXPECT_EQ(column["proposals"][0]["bill_code"], "010502002");
    ASSERT_FALSE(column["proposals"][0]["quota_lines"].empty());
    EXPECT_EQ(column["proposals"][0]["quota_lines"][0]["code"], "5-2-5");
    // A column's formwork that a relation calls main is no main line of the
    // column, and asks for no thickness.
    const Json rectangular = analyze("C30混凝土矩形柱");
    expect_sound_result(rectangular, 1);
    const Json& lines = rectangular["proposals"][0]["quota_lines"];
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0]["code"], "5-2-1");
    // The formwork line must be absent from the whole list, not just from first place, so all
    // lines are checked.
    for (const Json& line : lines) EXPECT_NE(line["code"], "17-2-1");
    for (const Json& question : rectangular["clarification_questions"]) EXPECT_NE(question["field"], "thickness");
}

TEST_F(DriverOnFixture, OneItemsConflictDoesNotDowngradeAnother) {
    // Both items read the roof membrane link; only the second refuses it.
    const Json result = analyze("屋面SBS改性沥青防水卷材热熔法一层；屋面SBS改性沥青防水卷材自粘法一层");
    expect_sound_result(result, 2);
    // Only the first proposal is checked, as it is the one that would change if the second item's
    // refusal were written to a link record shared by both.
    EXPECT_EQ(result["proposals"][0]["status"], "ready_for_review");
    EXPECT_EQ(result["proposals"][0]["quota_lines"][0]["code"], "9-2-1");
}

TEST_F(DriverOnFixture, InvalidResultIsDowngradedAndItsOverallKeysFollow) {
    // Links of another quota edition make the ready proposal invalid.
    SearchFunction search = [](std::string_view query, std::string_view quota_edition,
                               const std::optional<std::string>& standard, const std::optional<std::string>& discipline,
                               int limit, const core::CancelFlag& cancel) {
        Json result = catalogue::search_catalog(query, quota_edition, standard, discipline, limit, cancel);
        for (Json& link : result["links"]) link["quota_edition"] = "2016";
        return result;
    };
    const Json result = analyze_pricing_description("屋面SBS改性沥青防水卷材 热熔法 一层", "2025", "2024",
                                                    std::string("building"), 6, {}, search);
    EXPECT_EQ(result["validation"]["valid"], false);
    EXPECT_THAT(core::get_text_list(result["validation"], "errors"), testing::Contains("W1 的定额版本越界"));
    // Validation finds the error after the proposal was made, so the status is lowered first and
    // the overall keys have to be derived again from it. Left as they were, they would still count
    // one ready item of one instead of none. The business status keeps the bill as confirmed,
    // since only the quota side failed.
    EXPECT_EQ(result["proposals"][0]["status"], "no_reliable_match");
    EXPECT_EQ(result["decision_status"], "no_reliable_match");
    EXPECT_EQ(result["match_level"], "low");
    EXPECT_EQ(result["progress"], Json::parse(R"({"ready": 0, "total": 1})"));
    EXPECT_EQ(result["business_status"], "BILL_CONFIRMED_QUOTA_UNRESOLVED");
}

TEST_F(DriverOnFixture, CancelFlagStopsTheCatalogueSearch) {
    const core::CancelFlag cancel = core::CancelFlag::make();
    int calls = 0;
    SearchFunction search = [&](std::string_view query, std::string_view quota_edition,
                                const std::optional<std::string>& standard,
                                const std::optional<std::string>& discipline, int limit, const core::CancelFlag& flag) {
        // Sets the flag just before the second real search begins, so that search starts already
        // cancelled. The cancellation must also not be taken for an empty answer: a retry under
        // another discipline would raise the count above two.
        if (++calls == 2) cancel.set();
        return catalogue::search_catalog(query, quota_edition, standard, discipline, limit, flag);
    };
    EXPECT_THROW(analyze_pricing_description("屋面SBS改性沥青防水卷材热熔法一层；C15混凝土垫层厚100mm；回填方夯实",
                                             "2025", "2024", std::nullopt, 6, cancel, search),
                 catalogue::CatalogSearchCancelled);
    EXPECT_EQ(calls, 2);
}

// Every "timing" key removed at any depth: no two runs take the same time.
Json without_timings(Json value) {
    if (value.is_object()) {
        // Erased before the loop, since removing a key while iterating over the same object would
        // invalidate the iteration. Each child is then moved out, cleaned by the same function and
        // put back, which covers any depth.
        value.erase("timing");
        for (auto& [key, child] : value.items()) child = without_timings(std::move(child));
    } else if (value.is_array()) {
        for (Json& child : value) child = without_timings(std::move(child));
    }
    return value;
}

TEST_F(DriverOnFixture, ItemsSearchedSideBySideOnAnyNumberOfWorkersGiveTheResultOfOneAfterAnother) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"屋面SBS改性沥青防水卷材热熔法一层；C15混凝土垫层厚100mm；回填方夯实；JDG20电气配管暗配", std::nullopt},
        {"屋面SBS防水卷材；配电箱安装；细石混凝土找平层 40mm厚；人工挖沟槽 坚土 槽深3m", std::string("building")},
        {"PPR给水管 DN32 热熔；UPVC排水管 DN110 粘接；电缆桥架安装 200x100", std::nullopt},
    };
    // Items assembled side by side number their questions after those of
    // the items before them: some case must ask about two items.
    bool questions_of_two_items = false;
    for (const auto& [description, discipline] : cases) {
        // The sequential run comes first and serves as the reference for all the worker counts
        // that follow.
        detail::use_parallel_item_search_for_testing(false);
        const Json one_after_another = without_timings(analyze(description, discipline));
        detail::use_parallel_item_search_for_testing(true);
        Json side_by_side;
        // However many workers the process has, the outcome is the same.
        for (const std::size_t workers : {1u, 2u, 8u}) {
            // The calling thread counts as a worker, so the number of helpers is one less: 1
            // worker means 0 helpers and 8 workers mean 7.
            core::set_worker_helpers_for_testing(workers - 1);
            side_by_side = without_timings(analyze(description, discipline));
            EXPECT_EQ(side_by_side, one_after_another) << description << ", " << workers << " workers";
        }
        // Drops the override before the next case, so its sequential run is not made under the
        // helper count set last.
        core::set_worker_helpers_for_testing(std::nullopt);
        // A set of work item ids, so several questions on one item count once. It reads the last
        // parallel run, which the comparisons above hold equal to the others.
        std::set<std::string> asked;
        for (const Json& question : core::get_list(side_by_side, "clarification_questions")) {
            asked.insert(core::get_text(question, "work_item_id"));
        }
        questions_of_two_items = questions_of_two_items || asked.size() >= 2;
    }
    EXPECT_TRUE(questions_of_two_items);

    // A failure is the one the first item meets, however the items are searched.
    const std::string description = "屋面SBS改性沥青防水卷材热熔法一层；C15混凝土垫层厚100mm；回填方夯实";
    const core::CancelFlag cancel = core::CancelFlag::make();
    // Set before the analysis starts, so the call has to throw without any search having to finish
    // first.
    cancel.set();
    EXPECT_THROW(analyze_pricing_description(description, "2025", "2024", std::nullopt, 6, cancel),
                 catalogue::CatalogSearchCancelled);
    test::TempDir empty;
    // Points the catalogue setting at a file that does not exist in a fresh directory. Declared
    // after the directory, it is also destroyed before it.
    test::ScopedEnv missing("HENGLAN_QUOTA_DB", (empty / "absent.sqlite").string());
    std::string messages[2];
    for (const bool parallel : {false, true}) {
        detail::use_parallel_item_search_for_testing(parallel);
        try {
            analyze(description);
            ADD_FAILURE() << "a missing catalogue is refused";
        } catch (const std::exception& e) {
            // The bool serves as the index: 0 holds the sequential message and 1 the parallel one.
            // If neither run threw, both would be empty and equal, which is why the missing error
            // is reported separately above.
            messages[parallel] = e.what();
        }
    }
    EXPECT_EQ(messages[0], messages[1]);
}

// ---- on the demo catalogue -------------------------------------------------------------

TEST(DriverOnDemo, TwoWorkItemsEndToEnd) {
    test::ScopedAppData appdata;
    test::TempDir dir;
    const std::filesystem::path demo = catalogue::build_demo_catalog(dir / "demo_catalog.sqlite");
    // Takes effect before the first analysis, which passes no search and so reads the catalogue
    // named here. The calls also give no editions, so the quota edition 2025 checked below is the
    // default.
    test::ScopedEnv catalogue_env("HENGLAN_QUOTA_DB", demo.string());
    const Json result = analyze_pricing_description("演示基础构件浇筑；演示低压线管敷设");
    expect_sound_result(result, 2);
    EXPECT_EQ(result["search_backend"], "work_item_pipeline");
    EXPECT_EQ(result["quota_edition"], "2025");

    // The demo's own names, which no word list knows, give its bills and
    // quotas without a question.
    const std::vector<std::tuple<std::string, std::string, std::string>> names = {
        {"演示基础构件浇筑", "901240001-000", "1-25-1"}, {"演示低压线管敷设", "902240001-000", "2-25-1"},
        {"演示园区路基铺筑", "903240001-000", "3-25-1"}, {"演示庭院苗木栽植", "904240001-000", "4-25-1"},
        {"演示基础构件", "901240001-000", "1-25-1"},     {"演示庭院苗木", "904240001-000", "4-25-1"},
    };
    for (const auto& [description, bill, quota] : names) {
        const Json named = analyze_pricing_description(description);
        expect_sound_result(named, 1);
        EXPECT_EQ(named["proposals"][0]["bill_code"], bill) << description;
        // Guards the index on the next line. It ends the whole test, so entries after a failing
        // one are not tried.
        ASSERT_FALSE(named["proposals"][0]["quota_lines"].empty()) << description;
        EXPECT_EQ(named["proposals"][0]["quota_lines"][0]["code"], quota) << description;
        EXPECT_TRUE(named["clarification_questions"].empty()) << description;
    }
}

}  // namespace
}  // namespace yh::pipeline
