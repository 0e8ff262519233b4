/*
 * Checks the Markdown and CSV exports of a stored session. Sessions are built as JSON by small
 * helpers, exported under a fixed clock and time zone, and compared line by line or as whole text,
 * so wording, order and blank lines are all pinned. A fake AI runtime behind the port supplies
 * validation results and records which result it was asked to check. The CSV is read back by
 * Python's csv module and compared with the rows that the copy command produces, so the two
 * outputs cannot drift apart.
 */
#include "services/session_export.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "core/clock.h"
#include "core/text.h"
#include "presentation/clipboard_rows.h"
#include "services/fake_ai_runtime.h"
#include "services/session_records.h"
#include "support/support.h"

namespace yh::services {
namespace {

using core::Json;
using testing::ElementsAre;

// Ends the Markdown body after the "---" line. Only the list of snapshot digests may follow it.
const char* CLOSING =
    "本记录由砚衡-衡岚篇导出；候选和 AI "
    "解释不等于正式计价成果。普通套项以本地结构化资料为依据，换算、系数或争议项建议结合原书和项目条件复核。";

// Exports at 2024-05-06 14:03:09 in UTC.
class SessionExportTest : public testing::Test {
  protected:
    // The TZ variable is already set here, because `tz_` is initialised when the fixture is
    // constructed. tzset makes the C library read it, and without that the local time in the
    // header could follow the zone of the machine.
    void SetUp() override {
        ::tzset();
        core::set_wall_clock_for_testing([] { return std::chrono::system_clock::from_time_t(1715004189); });
    }
    void TearDown() override {
        // The order matters: `tz_` has to be released before tzset runs, or the C library would
        // read the test's zone again and carry it into later tests.
        core::set_wall_clock_for_testing(nullptr);
        tz_.reset();
        ::tzset();
    }
    // Blank lines stay in the result as empty strings, so the expectations cover the spacing too.
    std::vector<std::string> lines(const Json& session) {
        return core::split(export_session_markdown(session, port_), "\n");
    }

    std::unique_ptr<test::ScopedEnv> tz_ = std::make_unique<test::ScopedEnv>("TZ", "UTC");
    // Shared with the port built from it on the next line, so it must be declared first. Tests set
    // `validation` on it to choose the answer and read `validated_results` to see what was
    // checked.
    std::shared_ptr<test::FakeRuntime> runtime_ = std::make_shared<test::FakeRuntime>();
    AiRuntimePort port_ = test::fake_port(runtime_);
};

// Gives a turn that has no results, attempts or selections yet. A key in `extra` replaces the
// whole value of that name and is not merged into it, so a test that passes human_selections has
// to give the complete "primary" map.
Json turn(const Json& filters, const Json& extra = Json::object()) {
    Json t = Json{{"turn_id", "t"},
                  {"query", "演示基础构件浇筑"},
                  {"filters", filters},
                  {"retrieval_snapshot", nullptr},
                  {"retrieval_snapshot_sha256", nullptr},
                  {"final_result", nullptr},
                  {"ai_attempts", Json::array()},
                  {"human_selections", Json{{"primary", Json::object()}}}};
    for (auto it = extra.begin(); it != extra.end(); ++it) t[it.key()] = it.value();
    return t;
}

// A null response stands for an attempt that brought no answer.
Json attempt(const Json& response, const Json& validation) {
    return Json{{"request_id", 1}, {"status", "completed"}, {"response", response}, {"validation", validation}};
}

// An empty title is replaced by a general heading. The text ends without a line break, even for a
// session that has no fields at all.
TEST_F(SessionExportTest, SessionWithoutTurns) {
    EXPECT_THAT(lines(Json{{"title", ""}, {"schema_version", 0}}),
                ElementsAre("# 本地检索记录", "", "- 导出时间：2024-05-06 14:03:09", "", "---", CLOSING));
    EXPECT_FALSE(core::ends_with(export_session_markdown(Json::object(), port_), "\n"));
}

TEST_F(SessionExportTest, TurnsLineByLine) {
    Json session = detail::new_session_data("墙面\n抹灰");
    Json& turns = session["turns"];
    // Stored with AI: no snapshot digest, discipline null.
    turns.push_back(
        turn(Json{{"quota_edition", "2025"}, {"standard_edition", "2024"}, {"discipline", nullptr}},
             Json{{"query", "第一行\r\n第二行"},
                  {"human_selections", Json{{"primary", Json{{"bill", Json{{"kind_label", "清单"},
                                                                           {"code", nullptr},
                                                                           {"title", "演示基础构件"},
                                                                           {"record_id", "bill:2024:9001"}}},
                                                             {"quota", Json{{"code", "1-25-1"}}},
                                                             {"odd", "not a map"}}}}},
                  {"ai_attempts", Json::array({attempt("## 结论\n- 已形成可复核的清单与定额组合建议。",
                                                       Json{{"evidence_total", 2}, {"evidence_located", 1}})})}}));
    // A local turn whose last AI attempt failed.
    turns.push_back(turn(Json{{"discipline", "building"}},
                         Json{{"retrieval_snapshot_sha256", "ABC123"},
                              {"ai_attempts", Json::array({attempt("earlier answer", Json::object()),
                                                           attempt(nullptr, Json{{"error", "x"}})})}}));
    session["migration_warnings"] = Json::array({"V1 只保存最后一份候选"});

    // The second turn has no AI section: its last attempt has no response, and the earlier answer
    // is not shown in its place. The closing list names only the second turn, since the first has
    // no digest.
    EXPECT_THAT(
        lines(session),
        ElementsAre("# 墙面 抹灰", "", "- 导出时间：2024-05-06 14:03:09",  //
                    "", "## 第 1 轮", "", "- 提问：第一行 第二行", "- 定额版本：衡岚 2025 · 清单依据：衡岚 2024",
                    "- 专业：全部专业", "", "本轮没有保存结果。", "", "### 已暂存候选",
                    "- 清单： 演示基础构件 [bill:2024:9001]", "- 条目：1-25-1  [无记录ID]", "",
                    "### AI 辅助解释（本地结构化资料已校验，原书页可查看）", "", "## 结论",
                    "- 已形成可复核的清单与定额组合建议。",  //
                    "", "## 第 2 轮", "", "- 提问：演示基础构件浇筑", "- 定额版本：衡岚 - · 清单依据：衡岚 -",
                    "- 专业：建筑", "", "本轮没有保存结果。",  //
                    "", "> 迁移提示：V1 只保存最后一份候选", "", "---", CLOSING, "",
                    "候选快照编号（用于追溯）：第 2 轮 ABC123"));
    // A stored validation with evidence counts is not checked again.
    EXPECT_TRUE(runtime_->validated_results.empty());
}

// Evidence counts stored with an attempt settle the label, even when the total is 0. If they are
// missing, the answer is checked again through the port and the label follows the new result.
TEST_F(SessionExportTest, EvidenceLabels) {
    const Json final_result = Json{{"query", "q"}, {"final_source", "AI"}};
    const Json snapshot = Json{{"query", "snapshot"}};
    struct Case {
        Json stored;
        Json fresh;  // what a new check returns
        const char* label;
    };
    const Case cases[] = {
        {Json{{"evidence_total", 0}, {"source_review_required", true}}, nullptr, "本地结构化资料已校验，建议重点复核"},
        {Json{{"evidence_total", 0}, {"structured_valid", true}}, nullptr, "本地结构化资料已校验"},
        {Json{{"evidence_total", 0}}, nullptr, "本地候选待确认"},
        // A migrated attempt: checked again against the turn's result.
        {Json::object(), Json{{"catalog_verified", true}}, "本地结构化资料已校验"},
        {nullptr, Json{{"evidence_located", 2}}, "本地结构化资料已校验，原书页可查看"},
    };
    for (const Case& c : cases) {
        runtime_->validation = c.fresh;
        // The fake keeps its record between cases, so without this the size check below would also
        // count earlier ones.
        runtime_->validated_results.clear();
        Json session = Json{
            {"turns",
             Json::array({turn(Json::object(), Json{{"final_result", final_result},
                                                    {"retrieval_snapshot", snapshot},
                                                    {"ai_attempts", Json::array({attempt("答复", c.stored)})}})})}};
        const auto out = lines(session);
        EXPECT_THAT(out, testing::Contains(std::string("### AI 辅助解释（") + c.label + "）")) << c.stored.dump();
        // A null `fresh` marks the cases that bring their own counts. In the others exactly one
        // check must have run, on the final result and not on the snapshot, which differs in its
        // query.
        if (!c.fresh.is_null()) {
            ASSERT_EQ(runtime_->validated_results.size(), 1u);
            EXPECT_EQ(runtime_->validated_results[0], final_result);
        }
    }
    // Without a final result the snapshot is checked; a failing check leaves nothing verified.
    runtime_->validated_results.clear();
    runtime_->validation = Json{{"catalog_verified", true}};
    Json session = Json{
        {"turns", Json::array({turn(Json::object(), Json{{"retrieval_snapshot", snapshot},
                                                         {"ai_attempts", Json::array({attempt("答复", nullptr)})}})})}};
    // Called only for its effect on the fake; the returned lines are not needed.
    lines(session);
    EXPECT_EQ(runtime_->validated_results.at(0), snapshot);
    // Replaces the check with one that fails as a missing file would. The export still has to
    // finish and show the weakest label instead of passing the error on.
    port_.validate_ai_answer = [](const std::string&, const Json&) -> Json {
        throw core::OsError("[Errno 2] No such file or directory: 'book.pdf'");
    };
    EXPECT_THAT(lines(session), testing::Contains("### AI 辅助解释（本地候选待确认）"));
    // A port with no functions set gives the same label as a failing check, so an export also
    // works where no AI runtime is connected.
    EXPECT_THAT(export_session_markdown(session, AiRuntimePort{}), testing::HasSubstr("（本地候选待确认）"));
}

// One local result with one work item: a roof membrane, its bill and, when
// `with_quota`, a verified main quota line.
Json roof_result(const char* status, bool confirmed, bool with_quota) {
    // The proposal refers to the other lists by id: W1 in work_items, the bill in bills and each
    // quota line in quotas. Page numbers, editions and the work content are held only there, so
    // the exported row depends on these ids matching.
    Json proposal = Json{{"work_item_id", "W1"},
                         {"status", status},
                         {"bill_record_id", "bill:2024:41"},
                         {"bill_code", "010902001"},
                         {"bill_title", "屋面卷材防水"},
                         {"bill_unit", "m2"},
                         {"bill_feature_description", "1.卷材品种：SBS\n2.防水层数：一层"},
                         {"bill_calculation_rule", "按设计图示尺寸以面积计算"},
                         {"confirmed", confirmed},
                         {"quota_lines", Json::array()}};
    // The quota record below is present in either case. Without a line in the proposal it stays a
    // mere candidate and must not appear as a row.
    if (with_quota) {
        proposal["quota_lines"].push_back(Json{{"record_id", "quota:25001:902"},
                                               {"code", "9-2-11"},
                                               {"title", "改性沥青卷材 热熔法 一层"},
                                               {"unit", "100m2"},
                                               {"role", "main"},
                                               {"factor", 1.0},
                                               {"review_status", "VERIFIED"}});
    }
    return Json{
        {"query", "屋面防水卷材"},
        {"standard_edition", "2024"},
        {"quota_edition", "2025"},
        {"discipline", "building"},
        {"work_items", Json::array({Json{{"id", "W1"}, {"source_span", "屋面防水卷材"}}})},
        {"bills", Json::array({Json{
                      {"record_id", "bill:2024:41"}, {"code", "010902001"}, {"edition", "2024"}, {"pdf_page", 41}}})},
        {"quotas", Json::array({Json{{"record_id", "quota:25001:902"},
                                     {"code", "9-2-11"},
                                     {"edition", "2025"},
                                     {"pdf_page", 233},
                                     {"work_content", "清理基层、熔化卷材、铺贴"}}})},
        {"proposals", Json::array({proposal})}};
}

// Two turns: a draft that asked for the method, and the turn that answered
// it, whose line the user confirmed.
Json answered_session() {
    Json session = detail::new_session_data("屋面防水");
    // The discipline is null here but "building" in the results. The export shows "建筑", so the
    // result's own value is the one printed.
    const Json filters = Json{{"quota_edition", "2025"}, {"standard_edition", "2024"}, {"discipline", nullptr}};
    session["turns"].push_back(
        turn(filters, Json{{"turn_id", "t1"},
                           {"query", "屋面防水卷材"},
                           {"display_query", "屋面防水卷材"},
                           {"status", "local_ready"},
                           {"retrieval_snapshot", roof_result("needs_clarification", false, false)},
                           {"retrieval_snapshot_sha256", std::string(64, 'A')}}));
    // The replaces_turn_id in the edit is what marks t1 as an earlier draft. The query holds the
    // full text that was analysed and display_query only what the user typed, and since they
    // differ the export prints the analysed text on a line of its own.
    session["turns"].push_back(
        turn(filters, Json{{"turn_id", "t2"},
                           {"query", "屋面防水卷材，热熔法"},
                           {"display_query", "热熔法"},
                           {"status", "completed"},
                           {"final_result", roof_result("ready_for_review", true, true)},
                           {"retrieval_snapshot_sha256", std::string(64, 'B')},
                           {"human_edits", Json::array({Json{{"type", "clarification_response"},
                                                             {"question_id", "Q1"},
                                                             {"label", "施工方式"},
                                                             {"answer", "热熔法"},
                                                             {"work_item_context", "屋面防水卷材"},
                                                             {"replaces_turn_id", "t1"}}})}}));
    return session;
}

TEST_F(SessionExportTest, TwoTurnsHoldTheirLinesAndTheDraftIsMarked) {
    const std::string header =
        "| 类型 | 编码 | 名称 | 项目特征描述 | 计量单位 | 工程量计算规则 | 工作内容 | 角色 | 系数 | 版本 | 页码 | "
        "确认 | 复核状态 |";
    const std::string rule = "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |";
    // What both turns write before their lines: editions, discipline and the
    // table head under the one work item.
    const std::vector<std::string> table_head = {"- 定额版本：衡岚 2025 · 清单依据：衡岚 2024",
                                                 "- 专业：建筑",
                                                 "",
                                                 "### 清单与定额",
                                                 "",
                                                 "#### 01 屋面防水卷材",
                                                 "",
                                                 header,
                                                 rule};
    // Both turns share this row up to the page number. The last two cells, confirmation and review
    // status, are appended per turn. A line break inside the feature text becomes "；", since a
    // real one would end the table row, and the unit m2 is written as m².
    const std::string bill =
        "| 清单 | 010902001 | 屋面卷材防水 | 1.卷材品种：SBS；2.防水层数：一层 | m² | "
        "按设计图示尺寸以面积计算 |  |  |  | 2024 | 41 | ";
    std::vector<std::string> lines = {"# 屋面防水",
                                      "",
                                      "- 导出时间：2024-05-06 14:03:09",
                                      "",
                                      "## 第 1 轮",
                                      "",
                                      "> 上一版草案：第 2 轮按补充的回答重新分析后替代了本轮，以下内容仅供对照。",
                                      "",
                                      "- 提问：屋面防水卷材"};
    lines.insert(lines.end(), table_head.begin(), table_head.end());
    // The loop needs one element type to deduce the list, so the literals are wrapped in
    // std::string next to the first, concatenated element.
    for (const std::string& line :
         {bill + "未确认 | 待补信息 |", std::string(), std::string("## 第 2 轮"), std::string(),
          std::string("- 补充回答：施工方式：热熔法"), std::string("- 分析文本：屋面防水卷材，热熔法")}) {
        lines.push_back(line);
    }
    lines.insert(lines.end(), table_head.begin(), table_head.end());
    // The stored codes are turned into words here: role "main" becomes "主项", VERIFIED becomes
    // "关系已核验", and the factor 1.0 is printed as 1. The work content and page 233 come from the
    // quota record.
    for (const std::string& line :
         {bill + "已确认 | 可复核 |",
          std::string(
              "| 定额 | 9-2-11 | 改性沥青卷材 热熔法 一层 |  | 100m² |  | 清理基层、熔化卷材、铺贴 | 主项 | 1 | "
              "2025 | 233 | 已确认 | 关系已核验 |"),
          std::string(), std::string("---"), std::string(CLOSING), std::string(),
          "候选快照编号（用于追溯）：第 1 轮 " + std::string(64, 'A') + "；第 2 轮 " + std::string(64, 'B')}) {
        lines.push_back(line);
    }
    const std::string expected = core::join(lines, "\n");
    // Comparing one joined string also catches an extra line break at the end, which a search for
    // single lines would miss.
    EXPECT_EQ(export_session_markdown(answered_session(), port_), expected);

    // The table under each work item is the one column list of every copy,
    // less the two columns its heading names.
    const std::vector<std::string> columns(presentation::LINE_COLUMNS.begin() + presentation::LINE_ITEM_COLUMNS,
                                           presentation::LINE_COLUMNS.end());
    // Ties the literal header to the shared column list. If a column is added there, the header,
    // the rule and the expected rows in this test have to follow.
    EXPECT_EQ(header, "| " + core::join(columns, " | ") + " |");
}

// A turn without lines gives the reason that fits its state: stopped, still running, or finished
// with nothing usable.
TEST_F(SessionExportTest, TurnsWithoutLinesSayWhy) {
    Json session = detail::new_session_data("x");
    session["turns"].push_back(turn(Json::object(), Json{{"status", "cancelled"}}));
    session["turns"].push_back(turn(Json::object(), Json{{"status", "searching"}}));
    // The proposal still names a bill, just as the draft in answered_session does. There the bill
    // becomes a row; here the status "no_reliable_match" keeps it out.
    Json empty = roof_result("no_reliable_match", false, false);
    session["turns"].push_back(turn(Json::object(), Json{{"retrieval_snapshot", empty}}));
    const std::string text = export_session_markdown(session, port_);
    EXPECT_THAT(text, testing::HasSubstr("本轮分析已停止，没有结果。"));
    EXPECT_THAT(text, testing::HasSubstr("导出时本轮仍在分析，尚无结果。"));
    EXPECT_THAT(text, testing::HasSubstr("本轮没有形成清单与定额行。"));
    // No internal digests or format names in the body.
    EXPECT_THAT(text, testing::Not(testing::HasSubstr("会话格式")));
    // The snapshot holds the raw name "building", so this shows that it was translated and not
    // copied.
    EXPECT_THAT(text, testing::Not(testing::HasSubstr("building")));
}

// The rows Python's csv module reads from the file, as JSON; null when the
// interpreter is missing.
Json rows_read_by_python(const std::filesystem::path& file) {
    // The script is passed inside single quotes, so it may use only double quotes itself, and the
    // file path must not contain a single quote. It first asserts the byte order mark on the raw
    // bytes, then opens the file as utf-8-sig, which removes the mark so that it does not stick to
    // the first header cell. The 2>&1 brings a Python traceback into the captured output, and
    // timeout keeps a stuck interpreter from blocking the test run.
    const std::string command =
        "timeout 60 /usr/bin/python3 -c 'import csv, json, sys\n"
        "data = open(sys.argv[1], \"rb\").read()\n"
        "assert data.startswith(b\"\\xef\\xbb\\xbf\")\n"
        "with open(sys.argv[1], newline=\"\", encoding=\"utf-8-sig\") as f:\n"
        "    print(json.dumps(list(csv.reader(f)), ensure_ascii=True))' '" +
        file.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return nullptr;
    std::string out;
    // The output is read to its end before pclose, so the child is not cut off while still
    // writing.
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    // A failed assertion in the script, a timeout or a missing interpreter all end with a non-zero
    // status. The captured text is then reported as the failure, and the caller's is_array check
    // stops on the null.
    if (::pclose(pipe) != 0) {
        ADD_FAILURE() << out;
        return nullptr;
    }
    return core::parse_json(out);
}

TEST_F(SessionExportTest, CsvReadsAsTheRowsOfCopyAll) {
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is not installed";
    Json session = answered_session();
    // Values a spreadsheet must neither split nor run.
    Json& result = session["turns"][1]["final_result"];
    // The comma and the double quotes force the writer to quote the cell and double the inner
    // quotes. Without that the reader would see more columns or a damaged value.
    result["work_items"][0]["source_span"] = "屋面防水卷材, \"热熔\"";
    result["proposals"][0]["bill_calculation_rule"] = "=SUM(A1:A2)";
    const std::string csv = export_session_csv(session);
    // Searching backwards from position 0 can match only at the start, so this tests for the UTF-8
    // byte order mark as a prefix.
    EXPECT_EQ(csv.rfind("\xEF\xBB\xBF", 0), 0u);

    test::TempDir dir;
    const std::filesystem::path file = dir.path() / "lines.csv";
    test::write_text(file, csv);
    const Json rows = rows_read_by_python(file);
    ASSERT_TRUE(rows.is_array());
    // The draft's lines stay out; the answered turn's are the rows of "复制全部".
    std::vector<std::vector<std::string>> expected = presentation::result_table_rows(result);
    // Row 0 is the header and row 1 the bill. The calculation rule is column 7: two columns for
    // the work item, then five before it in the line columns. Only the CSV puts an apostrophe
    // before the "=", so that a spreadsheet takes the cell as text; the copied rows lack it and it
    // is added here.
    expected[1][7] = "'=SUM(A1:A2)";
    // Has to stop the test on a mismatch, because the loop uses the same index for both tables.
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        std::vector<std::string> row;
        for (const Json& cell : rows[i]) row.push_back(cell.get<std::string>());
        EXPECT_EQ(row, expected[i]) << i;
    }
    // Confirms that the expected rows really contain the awkward text. Otherwise the comparison
    // above could pass without having tested the quoting.
    EXPECT_EQ(expected[1][1], "屋面防水卷材, \"热熔\"");
}

}  // namespace
}  // namespace yh::services
