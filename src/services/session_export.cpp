#include "services/session_export.h"

#include <chrono>
#include <ctime>

#include "core/clock.h"
#include "core/text.h"
#include "foundation/logging.h"

namespace yh::services {

namespace {

using core::get;
using core::get_map;

constexpr const char* CLOSING_LINE =
    "本记录由砚衡-衡岚篇导出；候选和 AI "
    "解释不等于正式计价成果。普通套项以本地结构化资料为依据，换算、系数或争议项建议结合原书和项目条件复核。";

// The document's lines, joined by line feeds as they come.
class Lines {
  public:
    void push_back(std::string_view line) {
        if (!first_) text_ += '\n';
        first_ = false;
        text_ += line;
    }
    std::string take() { return std::move(text_); }

  private:
    std::string text_;
    bool first_ = true;
};

// A field that stands on one line of the document: a line break stored in
// it would start a heading or a list of its own.
std::string one_line(std::string_view text) {
    std::string out = core::replace_all(text, "\r\n", " ");
    out = core::replace_all(out, "\r", " ");
    return core::replace_all(out, "\n", " ");
}

std::string field(const Json& map, std::string_view key, std::string_view fallback) {
    const Json& value = get(map, key);
    return one_line(value.is_null() ? std::string(fallback) : core::as_text(value));
}

std::string field_or(const Json& map, std::string_view key, std::string_view fallback) {
    return one_line(core::get_text_truthy(map, key, fallback));
}

std::string local_time_text() {
    const std::time_t now = std::chrono::system_clock::to_time_t(core::utc_now());
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

Json answer_validation(const Json& turn, const Json& attempt, const std::string& response, const AiRuntimePort& port) {
    const Json& stored = get(attempt, "validation");
    Json validation = stored.is_object() ? stored : Json::object();
    if (validation.contains("evidence_total")) return validation;
    const Json& final_result = get(turn, "final_result");
    const Json& snapshot = get(turn, "retrieval_snapshot");
    const Json* result = final_result.is_object() ? &final_result : snapshot.is_object() ? &snapshot : nullptr;
    if (result == nullptr) return validation;
    try {
        Json fresh = bound(port.validate_ai_answer, "validate_ai_answer")(response, *result);
        return fresh.is_object() ? fresh : Json::object();
    } catch (const std::exception& error) {
        foundation::log_exception("session export: answer not validated again", error, "session-store");
    } catch (...) {
        foundation::log_exception("session export: answer not validated again");
    }
    return Json::object();
}

std::string evidence_label(const Json& validation) {
    if (get(validation, "source_review_required") == true) return "本地结构化资料已校验，建议重点复核";
    if (core::get_int(validation, "evidence_located") > 0) return "本地结构化资料已校验，原书页可查看";
    if (get(validation, "catalog_verified") == true || get(validation, "structured_valid") == true)
        return "本地结构化资料已校验";
    return "本地候选待确认";
}

void append_turn(Lines& lines, const Json& turn, std::size_t number, const AiRuntimePort& port) {
    const Json& filters = get_map(turn, "filters");
    lines.push_back("");
    lines.push_back("## 第 " + std::to_string(number) + " 轮");
    lines.push_back("");
    lines.push_back("- 查询：" + field(turn, "query", ""));
    lines.push_back("- 定额版本：衡岚 " + field_or(filters, "quota_edition", "-") + " · 清单依据：衡岚 " +
                    field_or(filters, "standard_edition", "-"));
    lines.push_back("- 专业：" + field(filters, "discipline", "全部专业"));
    lines.push_back("- 候选快照：" + field_or(turn, "retrieval_snapshot_sha256", "未生成"));

    const Json& primary = get_map(get_map(turn, "human_selections"), "primary");
    if (!primary.empty()) {
        lines.push_back("");
        lines.push_back("### 已暂存候选");
        for (const Json& entry : primary) {
            if (!entry.is_object()) continue;
            lines.push_back("- " + field(entry, "kind_label", "条目") + "：" + field(entry, "code", "") + " " +
                            field(entry, "title", "") + " [" + field(entry, "record_id", "无记录ID") + "]");
        }
    }

    const Json& attempts = core::get_list(turn, "ai_attempts");
    if (attempts.empty()) return;
    const Json& last = attempts.back();
    const Json& response_value = get(last, "response");
    const std::string response = response_value.is_null() ? std::string() : core::as_text(response_value);
    if (response.empty()) return;
    lines.push_back("");
    lines.push_back("### AI 辅助解释（" + evidence_label(answer_validation(turn, last, response, port)) + "）");
    lines.push_back("");
    lines.push_back(response);
}

}  // namespace

std::string export_session_markdown(const Json& session, const AiRuntimePort& port) {
    Lines lines;
    lines.push_back("# " + field_or(session, "title", "本地检索记录"));
    lines.push_back("");
    lines.push_back("- 导出时间：" + local_time_text());
    lines.push_back("- 会话格式：V" + field_or(session, "schema_version", "1"));
    std::size_t number = 0;
    for (const Json& turn : core::get_list(session, "turns")) append_turn(lines, turn, ++number, port);
    for (const Json& warning : core::get_list(session, "migration_warnings")) {
        lines.push_back("");
        lines.push_back("> 迁移提示：" + one_line(core::as_text(warning)));
    }
    lines.push_back("");
    lines.push_back("---");
    lines.push_back(CLOSING_LINE);
    return lines.take();
}

}  // namespace yh::services
