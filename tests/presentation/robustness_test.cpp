// Every public builder on results whose keys hold values of every JSON type:
// none throws, none needs its safety net, none changes what it was given.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presentation/presentation.h"
#include "presentation/presentation_test_support.h"

namespace yh::presentation {
namespace {

using test::parse;

// One record per list, joined by shared ids: W1 ties the work item, proposal and question
// together, q:1 ties the quota line to its catalogue record, and q:2 ties the review candidate to
// a link. Keep those ids matching when editing, because they let a builder get from one record to
// the next, and keep one entry per list, because paths() adds index 1 as the place just past the
// end.
const char* const BASE = R"({
    "original_query": "地下室外墙 SBS改性沥青防水卷材 4mm 热熔 更换给水管", "query": "地下室外墙防水",
    "conditions": {"method": "热熔"}, "discipline": "building", "requested_discipline": "building",
    "standard_edition": "2024", "quota_edition": "2025", "decision_status": "ready_for_review",
    "final_source": "AI_GUARDED", "runtime_mode": "AI_THROUGHOUT", "decision_source": "AI",
    "fallback_category": "", "fallback_reason": "", "validation": {"valid": true},
    "decision_trace": {"ai_called": true, "final_source": "AI", "failure_category": "", "reject_reason": ["x"]},
    "display_safety": {"candidates_suppressed": false, "suppressed_proposal_count": 0, "reason": ""},
    "work_items": [{"id": "W1", "source_span": "地下室外墙防水", "raw_span": "地下室外墙防水", "object": "卷材",
        "material": "SBS改性沥青防水卷材", "location": "地下室外墙",
        "attributes": [{"key": "thickness", "value": 4, "source": "4mm"}]}],
    "proposals": [{"work_item_id": "W1", "status": "ready_for_review", "business_status": "", "data_basis": "",
        "evidence_located": true, "evidence_refs": ["R1"], "evidence_pages": [3], "hard_conflicts": [],
        "unresolved_question_ids": [], "bill_record_id": "bill:1", "bill_code": "010903001",
        "bill_title": "墙面卷材防水", "bill_unit": "m2", "bill_characteristics": "", "bill_feature_description": "卷材",
        "bill_calculation_rule": "按面积", "bill_work_content": "铺贴", "related_bill_candidates": [],
        "quota_lines": [{"record_id": "q:1", "code": "9-2-1", "title": "卷材防水 热熔法", "unit": "100m2",
            "role": "main", "factor": 1, "reason": "主项", "evidence_refs": ["R1"], "source_status": "",
            "work_content": "铺贴卷材"}],
        "review_candidates": [{"record_id": "q:2", "code": "9-2-2", "title": "卷材防水 冷粘法", "role": "alternative"}],
        "assumptions": ["按图"], "risks": [], "match_level": "high", "confirmed": false,
        "source_review_required": false, "source_review_reasons": ["复核"]}],
    "clarification_questions": [{"id": "Q1", "work_item_id": "W1", "field": "layers", "question": "层数？",
        "options": ["一层", "不确定"], "reason": "layers", "impact": "changes_top_candidate",
        "affects": ["bill_selection"], "possible_outcomes": [{}]}],
    "bills": [{"record_id": "bill:1", "code": "010903001", "edition": "2024", "discipline": "building", "pdf_page": 5}],
    "quotas": [{"record_id": "q:1", "code": "9-2-1", "edition": "2025", "discipline": "building", "pdf_page": 7,
        "work_content": "工作内容：清理基层。"}],
    "links": [{"quota_record_id": "q:2", "code": "9-2-2", "edition": "2025", "discipline": "building", "pdf_page": 8}],
    "guidance": [],
    "version_scope": {"standard_edition": "2024", "quota_edition": "2025", "relation_policy": "仅复核"},
    "quantity_calculation": {"formula": "长 × 宽 × 厚", "length_m": 2, "width_m": 3, "thickness_m": 0.1,
        "volume_m3": 0.6, "unit_conversion": ""},
    "quantity_conversion": {"thickness_mm": 50, "quota_quantity_per_m2": 0.005, "formula": "", "unit_conversion": ""},
    "multiple_valid_options": [{"method": "manual", "label": "人工施工", "main_quota_impact": "x",
        "required_conditions": ["a"]}]
})";

// One value of each JSON type; the text is long, holds line breaks, tabs,
// reference markers and a bad byte; the list and the map hold stray entries.
std::vector<Json> hostile_values() {
    // The bytes 0xFF and 0xFE never occur in UTF-8, so a strict Json dump() of this text throws.
    // That is why the test below dumps values with the replace handler.
    std::string long_text = "\xff\xfe ";
    for (int i = 0; i < 300; ++i) long_text += "管道更换 DN25 热熔\t\n[R1] ## 结论\n- ";
    // The order decides which type a path receives in the one-at-a-time sweep, since that sweep
    // picks by position modulo the size of this list. Adding a value here shifts the pairing for
    // the paths after it.
    return {nullptr,
            true,
            -7,
            1.5e300,
            long_text,
            parse(R"([1, "x", null, [[]], {}, {"id": "W1", "title": ["t"]}])"),
            parse(R"({"a": [{"b": {}}], "status": 3})")};
}

// The places a builder reads: every key of the base, and every key of each
// nested record, plus extra entries in each list.
std::vector<std::string> paths(const Json& base) {
    std::vector<std::string> out;
    // flatten() maps a pointer to each leaf value. Empty lists and maps come out as null leaves,
    // so keys such as hard_conflicts, which is [] in the base, are still visited.
    const Json flat = base.flatten();
    for (const auto& [pointer, value] : flat.items()) {
        std::string path = pointer;
        // Each prefix of a leaf is itself a place a value may replace.
        for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            // The search starts at index 1 to step over the leading slash. For "/bills/0/code"
            // this adds "/bills" and "/bills/0", and the full path follows after the loop.
            out.push_back(path.substr(0, slash));
        }
        out.push_back(path);
    }
    // Each list in the base holds exactly one entry, so index 1 is one past its end. Assigning
    // through a JSON pointer there appends an entry, and "/missing_key" adds a new key to the
    // top-level object.
    for (const char* list : {"/work_items/1", "/proposals/1", "/clarification_questions/1", "/bills/1", "/quotas/1",
                             "/links/1", "/multiple_valid_options/1", "/proposals/0/quota_lines/1",
                             "/proposals/0/review_candidates/1", "/work_items/0/attributes/1", "/missing_key"}) {
        out.push_back(list);
    }
    // Sibling leaves produce the same prefixes again and again. unique() drops only neighbouring
    // duplicates, so the sort has to come first; it also fixes the order in which the types are
    // dealt out.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Only an escaping exception matters here, so return values are discarded. Builders that take a
// whole result get result, while helpers that take a question, option, answer or number get the
// bare value. A new public builder is covered only once it is called here.
void run_every_builder(const Json& result, const Json& value) {
    // Uses the first question of the result while there is one, so that the question and the
    // result belong together; otherwise the replacement value stands in for the question.
    const Json question = core::get_list(result, "clarification_questions").empty()
                              ? value
                              : core::get_list(result, "clarification_questions").front();
    const Json revision = Json{{"question_id", value}, {"answer", value}};
    // The answer parameter is plain text, and get<std::string>() throws on other JSON types, so
    // those types are swapped for a short Markdown answer.
    const std::string answer = value.is_string() ? value.get<std::string>() : "## 结论\n- 推荐";
    (void)sanitize_result_for_display(result);
    (void)trusted_user_text(result);
    (void)result_source_text(result);
    (void)build_presentation_clarification_questions(result);
    (void)dedupe_clarification_questions(core::get(result, "clarification_questions"));
    (void)build_clarification_view_model(question, result, revision);
    (void)build_clarification_view_model(value, value, value);
    (void)known_clarification_answer("material", result, question);
    (void)build_followup_guidance(result);
    (void)build_ai_provenance_view_model(result);
    (void)build_task_state_view_model(result);
    (void)build_result_review_view_model(result);
    (void)build_ai_suggestion_view_model(answer, result, revision);
    (void)build_ai_suggestion_view_model(answer, value, value);
    (void)result_summary(result);
    (void)result_completion(result);
    (void)build_task_state_strip(result);
    (void)task_state_strip_texts(value, result);
    (void)build_capability_strip(result);
    (void)capability_summary(result);
    (void)build_capability_panel(result);
    (void)session_list_entries(value);
    (void)question_field(value);
    (void)question_label(value);
    (void)option_presentation(value);
    (void)clarification_answers_match(value, value);
    (void)clarification_answer_is_placeholder(value);
    (void)description_input_hint(value);
    (void)description_checklist(value);
    (void)description_element_status(value);
    (void)display_number(value);
    // The row builders run on the bare value and then on the first quota. The emptiness check must
    // stay ahead of the subscript, because a const Json may not be indexed by a missing key.
    for (const Json& item : {value, core::get_list(result, "quotas").empty() ? value : result["quotas"][0]}) {
        (void)bill_row_text(item);
        (void)bill_row_html(item);
        (void)candidate_row_text(item);
        (void)candidate_row_html(item);
    }
}

// The records of the base result whose keys are replaced together.
constexpr const char* RECORDS[] = {
    "",
    "/conditions",
    "/decision_trace",
    "/display_safety",
    "/validation",
    "/work_items/0",
    "/work_items/0/attributes/0",
    "/proposals/0",
    "/proposals/0/quota_lines/0",
    "/proposals/0/review_candidates/0",
    "/clarification_questions/0",
    "/bills/0",
    "/quotas/0",
    "/links/0",
    "/version_scope",
    "/quantity_calculation",
    "/quantity_conversion",
    "/multiple_valid_options/0",
};

// Runs the builders once and compares both inputs with copies taken beforehand. The checks are
// non-fatal, so one failing case does not hide the later ones, and where names the case that
// failed.
void expect_sound(const Json& result, const Json& value, const std::string& where) {
    const Json before = result;
    const Json value_before = value;
    EXPECT_NO_THROW(run_every_builder(result, value)) << where;
    EXPECT_EQ(result, before) << where;
    EXPECT_EQ(value, value_before) << where;
}

// Two sweeps share one recorder, whose warnings are compared with an empty list at the end. A
// builder that throws inside its safety net returns normally, so EXPECT_NO_THROW alone would miss
// it; the logged warning gives it away.
TEST(Robustness, EveryBuilderTakesEveryShapeOfData) {
    const Json base = parse(BASE);
    const std::vector<Json> values = hostile_values();
    test::WarningRecorder recorder;
    // Every key of a record holding one type at once, for each type.
    for (const char* record : RECORDS) {
        // 18 records times 7 values gives 126 runs, each on a fresh copy of the base.
        for (const Json& value : values) {
            Json result = base;
            // The empty pointer names the whole document, so the first record replaces all
            // top-level keys at once. The reference points into the copy, which leaves base intact
            // for the next round.
            Json& map = result[Json::json_pointer(record)];
            for (auto& [key, entry] : map.items()) entry = value;
            // The label is cut to 40 bytes, because the long text would otherwise flood a failure
            // message.
            expect_sound(
                result, value,
                std::string(record) + " = " + value.dump(-1, ' ', false, Json::error_handler_t::replace).substr(0, 40));
        }
    }
    // One place at a time, so that the rest of the record still leads the
    // builders to it; the types take turns.
    std::size_t turn = 0;
    for (const std::string& path : paths(base)) {
        // Path number i gets value i modulo 7: the first path gets null, the second true, and the
        // eighth null again. Each path therefore meets one type per run of the test, not all
        // seven.
        const Json& value = values[turn++ % values.size()];
        Json result = base;
        result[Json::json_pointer(path)] = value;
        expect_sound(result, value, path);
    }
    EXPECT_EQ(recorder.warnings(), std::vector<std::string>{});
}

TEST(Robustness, SafetyNetLogsOnceAndAnswersAsForNoResult) {
    test::WarningRecorder recorder;
    // The first callable throws and the second supplies the fallback. The explicit Json return
    // type is needed because a lambda that only throws would be deduced to return void.
    const Json view = guarded(
        "test_builder", []() -> Json { throw std::runtime_error("boom"); },
        [] { return build_task_state_view_model(nullptr); });
    EXPECT_EQ(view, build_task_state_view_model(nullptr));
    // A fatal check, because the next line reads the first warning and must not run on an empty
    // list.
    ASSERT_EQ(recorder.warnings().size(), 1u);
    EXPECT_NE(recorder.warnings()[0].find("test_builder"), std::string::npos);
}

}  // namespace
}  // namespace yh::presentation
