/*
 * Checks how an AI answer, a result and an optional recorded revision become the suggestion card:
 * state, headline, note, reason rows, bill, quotas and the reason that blocks confirmation. Most
 * cases parse a small result, pass it to build_ai_suggestion_view_model and compare the displayed
 * Chinese text exactly, so a change of wording has to be made here too. Variants are usually made
 * by editing one key of a fixture, which ties the changed output to that key. The work summary and
 * the note also have table tests that call their detail functions directly.
 */
#include "presentation/suggestion_view_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presentation/presentation_test_support.h"

namespace yh::presentation {
namespace {

using test::parse;

// The conclusion holds two bullets and ends at the next heading. The expected note is the first
// bullet only, with both reference markers and the space before them removed: "推荐采用热熔法。".
constexpr const char* ANSWER = "## 结论\n\n- 推荐采用热熔法 [R1] [R3]。\n- 第二条\n\n## 依据\n- 其他";

// A ready, confirmable waterproofing proposal on the user's own words.
Json membrane_result() {
    // The bill record carries edition 2013 while the result says 2024, so the tests can tell which
    // one wins. It has no discipline, and q:1 has no catalogue record at all, so those fields have
    // to come from the result.
    return parse(R"({"original_query": "地下室外墙 SBS改性沥青防水卷材 4mm 热熔", "conditions": {"method": "热熔"},
        "standard_edition": "2024", "quota_edition": "2025", "discipline": "building",
        "work_items": [{"id": "W1", "location": "地下室外墙", "material": "SBS改性沥青防水卷材",
                        "attributes": [{"key": "thickness", "source": "4mm", "value": 4}]}],
        "bills": [{"record_id": "bill:1", "edition": "2013", "pdf_page": 88}],
        "proposals": [{"work_item_id": "W1", "status": "ready_for_review", "bill_record_id": "bill:1",
                       "bill_code": "010903001", "bill_title": "墙面卷材防水", "bill_unit": "m2",
                       "match_level": "high", "evidence_refs": ["[R1]"],
                       "quota_lines": [{"record_id": "q:1", "code": "9-2-1", "title": "卷材防水 热熔法",
                                        "role": "main"}]}]})");
}

// Keeps the row order, since the comparisons below check order as well as content. The conversion
// to std::string throws if a label is not text.
std::vector<std::string> reason_labels(const Json& view) {
    std::vector<std::string> out;
    for (const Json& row : view["reasons"]) out.push_back(row["label"]);
    return out;
}

TEST(Suggestion, NoResultIsEmpty) {
    // With no data at all, each displayed field still needs a value: names and codes get a
    // placeholder, lists are empty, and the question is null. Callers can read the keys without
    // testing for them first.
    const Json view = build_ai_suggestion_view_model("", nullptr, nullptr);
    EXPECT_EQ(view["state"], "empty");
    EXPECT_EQ(view["state_label"], "暂无可靠方案");
    EXPECT_EQ(view["headline"], "当前描述中还缺少可用于确定套价方案的信息。");
    EXPECT_EQ(view["note"], "已基于本地清单与定额候选完成复核。");
    EXPECT_EQ(view["quotas"], Json::array());
    EXPECT_EQ(view["quota_count"], 0);
    EXPECT_EQ(view["bill"]["name"], "未提供");
    EXPECT_EQ(view["bill"]["code"], "未提供");
    EXPECT_EQ(view["bill"]["unit"], "单位待补");
    EXPECT_EQ(view["has_details"], false);
    EXPECT_EQ(view["confirmable"], false);
    // Both missing parts are reported, the bill first and then the main quota, joined by a
    // full-width semicolon.
    EXPECT_EQ(view["block_reason"], "尚未确定可用的清单项目；尚未确定唯一的主定额");
    EXPECT_EQ(view["match_level"], "low");
    EXPECT_EQ(view["match_level_label"], "条件吻合度低");
    EXPECT_TRUE(view["question"].is_null());
    EXPECT_EQ(view["summary_title"], "当前候选 · 待人工复核");

    // Work the catalogue holds nothing for says so, and asks nothing.
    const Json nothing = parse(R"({"query": "电梯安装", "work_items": [{"id": "W1", "source_span": "电梯安装"}],
        "proposals": [{"work_item_id": "W1", "status": "no_reliable_match", "resolution_reason": "NO_CATALOGUE_MATCH",
                       "assumptions": ["资料库中没有与电梯安装对应的清单或定额。"]}]})");
    // The headline is the proposal's own assumption, word for word, in place of the general text
    // about missing information checked above.
    const Json said = build_ai_suggestion_view_model("", nothing, nullptr);
    EXPECT_EQ(said["state"], "empty");
    EXPECT_EQ(said["headline"], "资料库中没有与电梯安装对应的清单或定额。");
    EXPECT_TRUE(said["question"].is_null());
}

TEST(Suggestion, ReadyProposalIsRecommended) {
    const Json result = membrane_result();
    const Json before = result;
    const Json view = build_ai_suggestion_view_model(ANSWER, result, nullptr);
    EXPECT_EQ(result, before);
    EXPECT_EQ(view["state"], "ready");
    EXPECT_EQ(view["state_label"], "可复核");
    // Built from the location, the thickness as the user wrote it ("4mm", the attribute's source,
    // not the bare value 4), the material and the method, where 热熔 becomes 热熔法.
    EXPECT_EQ(view["headline"], "推荐地下室外墙采用 4mm SBS改性沥青防水卷材，按热熔法施工。");
    EXPECT_EQ(view["note"], "推荐采用热熔法。");
    EXPECT_EQ(view["summary_title"], "建议套用");
    EXPECT_EQ(view["confirmable"], true);
    EXPECT_EQ(view["block_reason"], "");
    EXPECT_EQ(view["has_details"], true);
    EXPECT_EQ(view["match_level_label"], "条件吻合度高");
    EXPECT_EQ(view["status_action"], "请核对项目特征、单位和定额后人工确认。");
    // The thickness is the only attribute of the work item. The method row comes last although no
    // attribute holds it; the fixture states it in the conditions and in the query.
    EXPECT_EQ(reason_labels(view), (std::vector<std::string>{"使用部位", "材料类型", "材料厚度", "施工方式"}));
    EXPECT_EQ(view["reasons"][3], parse(R"({"label": "施工方式", "value": "热熔", "status": "confirmed"})"));
    // The whole object is compared, so a key added to or removed from the bill view fails here.
    // Version 2013 and page 88 come from the record matched by bill:1, and the discipline falls
    // back to the result's.
    EXPECT_EQ(view["bill"], parse(R"({"record_id": "bill:1", "name": "墙面卷材防水", "code": "010903001",
        "unit": "m2", "characteristics": "", "feature_description": "", "calculation_rule": "", "work_content": "",
        "version": "2013", "discipline": "building", "pdf_page": 88, "source_path": null, "reference": null,
        "sources": "本地结构化清单资料 · 第 88 页", "serial": "01", "work_item": "", "confirmation": "未确认",
        "kind": "清单", "review": "可复核"})"));
    ASSERT_EQ(view["quotas"].size(), 1u);
    // No catalogue record matches q:1, so the source text has no page number and the version is
    // the result's quota edition, 2025.
    EXPECT_EQ(view["quotas"][0]["sources"], "本地结构化定额资料");
    EXPECT_EQ(view["quotas"][0]["role_label"], "主项");
    EXPECT_EQ(view["quotas"][0]["version"], "2025");
    EXPECT_EQ(view["quotas"][0]["work_summary"],
              "这项定额按“卷材防水 热熔法”计取；当前摘要未列出完整工序，请结合定额名称和资料依据复核。");

    // A review finding makes it a candidate to check.
    Json checked = result;
    // The proposal status stays ready_for_review; this one entry alone changes the headline from a
    // recommendation to a candidate and changes the summary title.
    checked["proposals"][0]["source_review_reasons"] = Json::array({"原书页未定位"});
    const Json review = build_ai_suggestion_view_model(ANSWER, checked, nullptr);
    EXPECT_EQ(review["headline"], "当前识别为地下室外墙 4mm SBS改性沥青防水卷材，按热熔法施工；定额组合仍待核对。");
    EXPECT_EQ(review["summary_title"], "当前候选 · 重点复核");
    EXPECT_EQ(review["source_review_reasons"], Json::array({"原书页未定位"}));
}

TEST(Suggestion, HeadlinePhraseAndMethod) {
    Json pipe = parse(R"({"query": "更换PVC排水管", "work_items": [{"object": "排水管", "material": "PVC"}],
        "proposals": [{"status": "ready_for_review", "bill_title": "PVC排水管"}]})");
    // Material and object are joined into one phrase, PVC plus 排水管.
    EXPECT_EQ(build_ai_suggestion_view_model("", pipe)["headline"], "推荐采用 PVC排水管。");

    // The material SBS卷材 already contains the object 卷材, so the phrase does not repeat it. Neither
    // attribute puts a method into the headline: hot_melt has only a value, and the source under
    // the key method is not used there.
    Json roll = parse(R"({"work_items": [{"object": "卷材", "material": "SBS卷材", "attributes": [
            {"key": "hot_melt", "value": "热熔"}, {"key": "method", "source": "冷粘"}]}],
        "proposals": [{"status": "multiple_valid_options", "bill_title": "屋面卷材防水"}]})");
    const Json view = build_ai_suggestion_view_model("", roll);
    EXPECT_EQ(view["state"], "partial");
    EXPECT_EQ(view["state_label"], "待选方案");
    EXPECT_EQ(view["headline"], "当前识别为SBS卷材；定额组合仍待核对。");

    // Once hot_melt has a source, that text supplies the method, giving 按自粘法施工. The attribute's
    // value still says 热熔, which shows that the source is what the headline reads.
    roll["work_items"][0]["attributes"][0]["source"] = "自粘";
    roll["proposals"][0]["status"] = "";
    const Json sourced = build_ai_suggestion_view_model("", roll);
    EXPECT_EQ(sourced["headline"], "当前识别为SBS卷材，按自粘法施工；定额组合仍待核对。");
    // An empty status gets the same label as multiple_valid_options.
    EXPECT_EQ(sourced["state_label"], "待选方案");

    // With a location but no material or object there is nothing to recommend by name, so the
    // headline quotes the bill title as a candidate even though the status is ready_for_review.
    const Json located = build_ai_suggestion_view_model(
        "", parse(R"({"work_items": [{"location": "屋面"}], "proposals": [{"status": "ready_for_review",
                     "bill_title": "屋面卷材防水"}]})"));
    EXPECT_EQ(located["headline"], "已找到屋面对应的“屋面卷材防水”候选。");
}

TEST(Suggestion, OpenQuestionAsksForConfirmation) {
    const Json result = parse(R"({"work_items": [{"id": "W1", "location": "屋面", "material": "SBS卷材"}],
        "clarification_questions": [{"id": "Q1", "work_item_id": "W1", "field": "method",
                                     "question": "请确认铺贴方式。", "options": ["热熔法", "冷粘法"]}],
        "proposals": [{"work_item_id": "W1", "status": "needs_clarification", "bill_title": "屋面卷材防水"}]})");
    const Json view = build_ai_suggestion_view_model(ANSWER, result);
    EXPECT_EQ(view["state"], "needs_confirmation");
    EXPECT_EQ(view["state_label"], "待补信息 · 1 项");
    EXPECT_EQ(view["headline"], "当前识别为屋面 SBS卷材；还需要确认施工方式。");
    // While a question is open, the note is a fixed sentence; the conclusion in ANSWER is not
    // shown.
    EXPECT_EQ(view["note"], "确认缺少的信息后，我会重新生成对应的套价方案。");
    EXPECT_EQ(view["question"]["id"], "Q1");
    // The open question adds its own row at the end, labelled by its field: method becomes 施工方式.
    EXPECT_EQ(view["reasons"].back(), parse(R"({"label": "施工方式", "value": "尚待确认", "status": "missing"})"));

    // An answer already given to it is recorded in rows, label and headline.
    const Json answered = build_ai_suggestion_view_model(ANSWER, result, parse(R"({"question_id": "Q1",
        "answer": "热熔法"})"));
    // The count stays at one item, because recording an answer does not settle the question. The
    // row moves from missing to review, not to confirmed.
    EXPECT_EQ(answered["state_label"], "待补信息 · 1 项");
    EXPECT_EQ(answered["reasons"].back(),
              parse(R"({"label": "施工方式", "value": "已记录：热熔法（待资料复核）", "status": "review"})"));

    // Without a proposal there is no candidate to describe, so both the label and the headline
    // switch to asking for the method first.
    Json nothing = result;
    nothing["proposals"] = Json::array();
    const Json waiting = build_ai_suggestion_view_model(ANSWER, nothing);
    EXPECT_EQ(waiting["state_label"], "等待补充 · 1 项");
    EXPECT_EQ(waiting["headline"], "当前还没有可靠候选，请先确认施工方式。");
}

TEST(Suggestion, RecordedRevisionWithoutShownQuestion) {
    const Json result = parse(R"({"original_query": "室内消火栓安装", "work_items": [{"id": "W1"}],
        "clarification_questions": [{"id": "Q1", "work_item_id": "W1", "field": "fire_subsystem",
                                     "question": "本项属于哪个消防子系统？"}],
        "proposals": [{"work_item_id": "W1", "status": "needs_clarification", "bill_title": "消火栓钢管"}]})");
    // The view shows no question here, so the label drops its item count and the headline quotes
    // the recorded answer. The answer is still kept as the last reason row.
    const Json view = build_ai_suggestion_view_model("", result, parse(R"({"question_id": "Q1", "answer": "消火栓"})"));
    EXPECT_TRUE(view["question"].is_null());
    EXPECT_EQ(view["state_label"], "待资料复核");
    EXPECT_EQ(view["headline"], "已记录消防系统范围“消火栓”；当前候选仍需资料复核。");
    EXPECT_EQ(view["reasons"].back()["value"], "已记录：消火栓（待资料复核）");
}

TEST(Suggestion, ReasonRowsEndAfterTheSixth) {
    // Location, material and the first four attributes fill the six rows, so the open question
    // about layers finds no room.
    Json result = parse(R"({"work_items": [{"id": "W1", "location": "屋面", "material": "C30混凝土", "attributes": [
            {"key": "thickness", "source": "100mm"}, {"key": "diameter", "value": "DN25"},
            {"key": "strength_grade", "value": "C30"}, {"key": "pump", "source": "泵送"},
            {"key": "unknown", "value": "x"}, {"key": "thickness", "source": "100mm"}]}],
        "clarification_questions": [{"id": "Q1", "work_item_id": "W1", "field": "layers", "question": "层数？"}]})");
    const Json six = build_ai_suggestion_view_model("", result);
    EXPECT_EQ(reason_labels(six),
              (std::vector<std::string>{"使用部位", "材料类型", "材料厚度", "管径", "强度等级", "混凝土输送"}));
    // Without the pump attribute five rows remain and the question takes the sixth place. This
    // works only because the unknown key gets no row and the second thickness is not repeated;
    // either one would push the question out.
    result["work_items"][0]["attributes"].erase(3);
    const Json five = build_ai_suggestion_view_model("", result);
    EXPECT_EQ(five["reasons"].back(), parse(R"({"label": "施工层数/遍数", "value": "尚待确认", "status": "missing"})"));
}

TEST(Suggestion, QuotaRowsFindTheirCatalogueRecords) {
    // Three candidates, three ways to a record. The first has no id and is matched by its code
    // after trimming blanks, the second matches the quota_record_id of a link, and the third
    // matches nothing and falls back to the edition and discipline of the result.
    const Json result = parse(R"({"quota_edition": "2025", "discipline": "building",
        "quotas": [{"record_id": "q:1", "code": "9-2-1", "edition": "2016", "pdf_page": "12",
                    "work_content": "工作内容：清理基层，刷底油；铺贴卷材。计量单位：10m²"}],
        "links": [{"quota_record_id": "q:2", "code": "9-2-5", "edition": "2020", "pdf_page": 30,
                   "discipline": "installation"}],
        "proposals": [{"status": "multiple_valid_options", "bill_title": "屋面卷材防水",
                       "review_candidates": [{"code": " 9-2-1 ", "title": "卷材 热熔"},
                                             {"record_id": "q:2", "title": "卷材 冷粘", "role": "supplement",
                                              "factor": 1.05, "evidence_refs": ["R4"]},
                                             {"title": "未登记", "evidence_refs": [" [R7] ", ""]}]}]})");
    const Json quotas = build_ai_suggestion_view_model("", result)["quotas"];
    ASSERT_EQ(quotas.size(), 3u);
    EXPECT_EQ(quotas[0]["version"], "2016");
    // The page is stored as the text "12" in this record and as the number 30 in the link; both
    // are accepted.
    EXPECT_EQ(quotas[0]["sources"], "本地结构化定额资料 · 第 12 页");
    EXPECT_EQ(quotas[0]["work_summary"], "简单说，这项定额已经包括：清理基层、刷底油、铺贴卷材。");
    // A review candidate without a role counts as an alternative, while a given role such as
    // supplement is kept.
    EXPECT_EQ(quotas[0]["role"], "alternative");
    EXPECT_EQ(quotas[0]["is_candidate"], true);
    EXPECT_EQ(quotas[1]["version"], "2020");
    EXPECT_EQ(quotas[1]["pdf_page"], 30);
    EXPECT_EQ(quotas[1]["discipline"], "installation");
    EXPECT_EQ(quotas[1]["role"], "supplement");
    EXPECT_EQ(quotas[1]["role_label"], "增补");
    EXPECT_EQ(quotas[1]["factor"], 1.05);
    // With no page known, the source text names the evidence index instead. " [R7] " loses its
    // blanks and brackets, and the empty reference is dropped.
    EXPECT_EQ(quotas[2]["sources"], "本地结构化定额资料 · 索引 R7");
    EXPECT_EQ(quotas[2]["version"], "2025");
    EXPECT_EQ(quotas[2]["discipline"], "building");
    EXPECT_EQ(quotas[2]["pdf_page"], "");
    EXPECT_EQ(quotas[2]["code"], "未提供");
    EXPECT_EQ(quotas[2]["unit"], "单位待补");
    // An absent factor stays null and is not turned into 1, so a reader can tell it from a stated
    // factor.
    EXPECT_TRUE(quotas[2]["factor"].is_null());
}

TEST(Suggestion, WorkSummaryInPlainWords) {
    struct Case {
        const char* content;
        const char* title;
        const char* summary;
    };
    // The summary drops the heading, cuts the text at the unit or quota number heading, even one
    // written with spaces between its characters, and joins the steps with 、. Doubled commas leave
    // no empty step, and U+E015 is shown as m³. If nothing is left, as with a bare unit, the title
    // is used; the placeholder 未提供 does not count as a title.
    const Case cases[] = {
        {"工作内容：清理基层，刷底油；铺贴卷材。计量单位：10m²", "",
         "简单说，这项定额已经包括：清理基层、刷底油、铺贴卷材。"},
        {" 工作内容:\n放样、挖土,，装车等全部操作过程。 定 额 编 号 1-1", "",
         "简单说，这项定额已经包括：放样、挖土、装车等操作。"},
        {"浇捣\uE015养护全部操作过程", "", "简单说，这项定额已经包括：浇捣m³养护全部操作。"},
        {"计量单位：10m²", "卷材防水",
         "这项定额按“卷材防水”计取；当前摘要未列出完整工序，请结合定额名称和资料依据复核。"},
        {"", "未提供", "当前资料没有提取到可读的工作内容，请结合资料依据人工复核。"},
    };
    for (const Case& c : cases) EXPECT_EQ(detail::plain_work_summary(c.content, c.title), c.summary) << c.content;
}

TEST(Suggestion, NoteComesFromTheConclusionSection) {
    struct Case {
        const char* answer;
        const char* note;
    };
    // A conclusion heading may have two or three hash signs and trailing blanks, but four do not
    // open the section. Text before it and blank lines are skipped, and both "-" and "•" bullets
    // are stripped. A bullet holding only a marker and a full stop leaves nothing, so the default
    // note is used.
    const Case cases[] = {
        {ANSWER, "推荐采用热熔法。"},
        {"前言\n### 结论 \n\n • 已形成可复核的清单与定额组合建议。[R2]\n#### 不是标题",
         "已形成可复核的清单与定额组合建议。"},
        {"#### 结论\n- 不读这里", "已基于本地清单与定额候选完成复核。"},
        {"## 结论\n- [R1]。\n## 依据", "已基于本地清单与定额候选完成复核。"},
        {"", "已基于本地清单与定额候选完成复核。"},
    };
    for (const Case& c : cases) EXPECT_EQ(detail::ai_note(c.answer), c.note) << c.answer;
}

TEST(Suggestion, BlockReasonNamesWhatStopsConfirmation) {
    Json hidden = membrane_result();
    // The first proposal is unchanged and could be confirmed by itself. The weak second one still
    // blocks the card, and its reason is the one shown.
    hidden["proposals"].push_back(parse(R"({"status": "no_reliable_match", "bill_title": "弱候选"})"));
    const Json view = build_ai_suggestion_view_model("", hidden);
    EXPECT_EQ(view["confirmable"], false);
    EXPECT_EQ(view["block_reason"],
              "原始候选没有通过展示安全边界，当前不把它当作清单或定额建议。请补充施工对象、材料、规格和做"
              "法后重新分析。");

    Json second = membrane_result();
    // The added proposal is ready, with its own bill, main quota and located evidence, yet a
    // second proposal is enough to stop confirmation. No specific cause applies, so the general
    // text is given.
    second["proposals"].push_back(parse(R"({"status": "ready_for_review", "bill_title": "附加层",
        "bill_record_id": "bill:2", "quota_lines": [{"role": "main", "record_id": "q:9", "title": "附加层 热熔"}],
        "evidence_located": true, "evidence_refs": ["R2"]})"));
    const Json other = build_ai_suggestion_view_model("", second);
    EXPECT_EQ(other["confirmable"], false);
    EXPECT_EQ(other["block_reason"], "当前方案需人工复核后才能确认。");

    Json own = membrane_result();
    own["proposals"][0]["hard_conflicts"] = Json::array({"部位冲突"});
    // The text of the conflict is appended to a fixed sentence, so what is stored in
    // hard_conflicts reaches the user as written.
    EXPECT_EQ(build_ai_suggestion_view_model("", own)["block_reason"], "施工描述与候选清单或定额存在冲突：部位冲突");
}

TEST(Suggestion, TextsArriveAsTheyStand) {
    Json result = membrane_result();
    result["proposals"][0]["bill_title"] = "<b>粗</b>&x";
    const Json view = build_ai_suggestion_view_model("", result);
    // The view model does not escape markup. Code that places this name into HTML has to escape it
    // there.
    EXPECT_EQ(view["bill"]["name"], "<b>粗</b>&x");
}

}  // namespace
}  // namespace yh::presentation
