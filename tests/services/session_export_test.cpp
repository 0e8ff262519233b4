#include "services/session_export.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "core/clock.h"
#include "core/text.h"
#include "services/fake_ai_runtime.h"
#include "services/session_records.h"
#include "support/support.h"

namespace yh::services {
namespace {

using core::Json;
using testing::ElementsAre;

const char* CLOSING =
    "本记录由砚衡-衡岚篇导出；候选和 AI "
    "解释不等于正式计价成果。普通套项以本地结构化资料为依据，换算、系数或争议项建议结合原书和项目条件复核。";

// Exports at 2024-05-06 14:03:09 in UTC.
class SessionExportTest : public testing::Test {
  protected:
    void SetUp() override {
        ::tzset();
        core::set_wall_clock_for_testing([] { return std::chrono::system_clock::from_time_t(1715004189); });
    }
    void TearDown() override {
        core::set_wall_clock_for_testing(nullptr);
        tz_.reset();
        ::tzset();
    }
    std::vector<std::string> lines(const Json& session) {
        return core::split(export_session_markdown(session, port_), "\n");
    }

    std::unique_ptr<test::ScopedEnv> tz_ = std::make_unique<test::ScopedEnv>("TZ", "UTC");
    std::shared_ptr<test::FakeRuntime> runtime_ = std::make_shared<test::FakeRuntime>();
    AiRuntimePort port_ = test::fake_port(runtime_);
};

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

Json attempt(const Json& response, const Json& validation) {
    return Json{{"request_id", 1}, {"status", "completed"}, {"response", response}, {"validation", validation}};
}

TEST_F(SessionExportTest, SessionWithoutTurns) {
    EXPECT_THAT(
        lines(Json{{"title", ""}, {"schema_version", 0}}),
        ElementsAre("# 本地检索记录", "", "- 导出时间：2024-05-06 14:03:09", "- 会话格式：V1", "", "---", CLOSING));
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

    EXPECT_THAT(lines(session),
                ElementsAre("# 墙面 抹灰", "", "- 导出时间：2024-05-06 14:03:09", "- 会话格式：V2",  //
                            "", "## 第 1 轮", "", "- 查询：第一行 第二行",
                            "- 定额版本：衡岚 2025 · 清单依据：衡岚 2024", "- 专业：全部专业", "- 候选快照：未生成", "",
                            "### 已暂存候选", "- 清单： 演示基础构件 [bill:2024:9001]", "- 条目：1-25-1  [无记录ID]",
                            "", "### AI 辅助解释（本地结构化资料已校验，原书页可查看）", "", "## 结论",
                            "- 已形成可复核的清单与定额组合建议。",  //
                            "", "## 第 2 轮", "", "- 查询：演示基础构件浇筑", "- 定额版本：衡岚 - · 清单依据：衡岚 -",
                            "- 专业：building", "- 候选快照：ABC123",  //
                            "", "> 迁移提示：V1 只保存最后一份候选", "", "---", CLOSING));
    // A stored validation with evidence counts is not checked again.
    EXPECT_TRUE(runtime_->validated_results.empty());
}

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
        runtime_->validated_results.clear();
        Json session = Json{
            {"turns",
             Json::array({turn(Json::object(), Json{{"final_result", final_result},
                                                    {"retrieval_snapshot", snapshot},
                                                    {"ai_attempts", Json::array({attempt("答复", c.stored)})}})})}};
        const auto out = lines(session);
        EXPECT_THAT(out, testing::Contains(std::string("### AI 辅助解释（") + c.label + "）")) << c.stored.dump();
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
    lines(session);
    EXPECT_EQ(runtime_->validated_results.at(0), snapshot);
    port_.validate_ai_answer = [](const std::string&, const Json&) -> Json {
        throw core::OsError("[Errno 2] No such file or directory: 'book.pdf'");
    };
    EXPECT_THAT(lines(session), testing::Contains("### AI 辅助解释（本地候选待确认）"));
    EXPECT_THAT(export_session_markdown(session, AiRuntimePort{}), testing::HasSubstr("（本地候选待确认）"));
}

}  // namespace
}  // namespace yh::services
