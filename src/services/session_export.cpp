/*
 * Writes a stored session out as one CSV table or as a Markdown document, both returned as text.
 * Both exports walk the session's turns, take each turn's result through turn_result and ask
 * replacements which turns a later answer superseded. The CSV leaves superseded turns out, while
 * the Markdown keeps them under a note naming the newer turn. Only the Markdown export uses the AI
 * port, to validate an answer again when its stored validation is incomplete. Stored fields are
 * flattened or escaped on the way out, so that their content cannot change the structure of the
 * document.
 */
#include "services/session_export.h"

#include <chrono>
#include <ctime>
#include <map>
#include <vector>

#include "catalogue/display_format.h"
#include "core/clock.h"
#include "core/regex.h"
#include "core/text.h"
#include "foundation/logging.h"
#include "presentation/clipboard_rows.h"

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
    // The line feed goes before each line except the first, so the text does not end in one. The
    // flag is needed because an empty first line leaves text_ empty and must still count as a
    // line.
    void push_back(std::string_view line) {
        if (!first_) text_ += '\n';
        first_ = false;
        text_ += line;
    }
    // Moves the text out, so this is the last call on the object.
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

// The fallback replaces only a null value; an empty string stored under the key stays empty.
// Callers that want a placeholder for empty text as well use field_or.
std::string field(const Json& map, std::string_view key, std::string_view fallback) {
    const Json& value = get(map, key);
    return one_line(value.is_null() ? std::string(fallback) : core::as_text(value));
}

std::string field_or(const Json& map, std::string_view key, std::string_view fallback) {
    return one_line(core::get_text_truthy(map, key, fallback));
}

// The clock value is converted to the machine's time zone. localtime_r fills the caller's struct
// instead of a shared one, and the format needs 19 characters plus the terminator for a four-digit
// year.
std::string local_time_text() {
    const std::time_t now = std::chrono::system_clock::to_time_t(core::utc_now());
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// Returns the validation that evidence_label reads. A stored one counts as complete when it has
// "evidence_total"; otherwise the answer is checked against the final result or, failing that, the
// retrieval snapshot. With neither at hand the stored object is returned as it is.
Json answer_validation(const Json& turn, const Json& attempt, const std::string& response, const AiRuntimePort& port) {
    const Json& stored = get(attempt, "validation");
    Json validation = stored.is_object() ? stored : Json::object();
    if (validation.contains("evidence_total")) return validation;
    const Json& final_result = get(turn, "final_result");
    const Json& snapshot = get(turn, "retrieval_snapshot");
    const Json* result = final_result.is_object() ? &final_result : snapshot.is_object() ? &snapshot : nullptr;
    if (result == nullptr) return validation;
    // Validation only affects a label, so a failure is logged and must not abort the export. The
    // empty object returned then leads to the most cautious label, "本地候选待确认".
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

// The order matters: a required review outranks evidence that was located. With
// source_review_required true and evidence_located 3, the label still recommends a review. An
// empty validation falls through to the last line.
std::string evidence_label(const Json& validation) {
    if (get(validation, "source_review_required") == true) return "本地结构化资料已校验，建议重点复核";
    if (core::get_int(validation, "evidence_located") > 0) return "本地结构化资料已校验，原书页可查看";
    if (get(validation, "catalog_verified") == true || get(validation, "structured_valid") == true)
        return "本地结构化资料已校验";
    return "本地候选待确认";
}

// The newest answer to a question of the program that a turn holds.
const Json& turn_revision(const Json& turn) {
    // Walked from the back, so the latest clarification wins. The reference returned points into
    // the turn, or to an empty map that callers recognise with empty().
    const Json& edits = core::get_list(turn, "human_edits");
    for (auto it = edits.rbegin(); it != edits.rend(); ++it) {
        if (it->is_object() && core::get_text(*it, "type") == "clarification_response") return *it;
    }
    return core::json_empty_map();
}

// The turn's result: its final result, else its snapshot; null for none.
const Json* turn_result(const Json& turn) {
    for (const char* key : {"final_result", "retrieval_snapshot"}) {
        const Json& value = get(turn, key);
        // An empty object counts as no result, so an empty final result still lets the snapshot be
        // used. The pointer is valid only as long as the turn.
        if (value.is_object() && !value.empty()) return &value;
    }
    return nullptr;
}

// Turn id -> the number of the turn that replaced it with an answer.
std::map<std::string, std::size_t> replacements(const Json& turns) {
    std::map<std::string, std::size_t> replaced;
    std::size_t number = 0;
    for (const Json& turn : turns) {
        // Counts every entry, even one that replaces nothing, because export_session_markdown
        // numbers its headings the same way and the note quotes this number.
        ++number;
        const std::string id = core::strip(core::get_text(turn_revision(turn), "replaces_turn_id"));
        // Empty ids are not stored, so a turn without an id is never taken for a replaced one. If
        // two turns replace the same one, the earlier is kept. When turn 2 replaces A and turn 3
        // replaces B, the map holds A: 2 and B: 3.
        if (!id.empty() && !replaced.count(id)) replaced[id] = number;
    }
    return replaced;
}

// The discipline found in the result goes before the one requested, and the turn's filter comes
// last. Blank codes are passed over at each step, and with none left the text stands for all
// disciplines.
std::string discipline_text(const Json& turn, const Json* result) {
    std::string code;
    if (result != nullptr) code = core::strip(core::get_text(*result, "discipline"));
    if (code.empty() && result != nullptr) code = core::strip(core::get_text(*result, "requested_discipline"));
    if (code.empty()) code = core::strip(core::get_text(get_map(turn, "filters"), "discipline"));
    return code.empty() ? "全部专业" : catalogue::discipline_label(Json(code));
}

// What a turn without a result came to.
std::string unfinished_text(const Json& turn) {
    const std::string status = core::get_text(turn, "status");
    if (status == "cancelled") return "本轮分析已停止，没有结果。";
    if (status == "error") return "本轮分析没有完成，没有结果。";
    if (status == "searching" || status == "ai_running") return "导出时本轮仍在分析，尚无结果。";
    return "本轮没有保存结果。";
}

// Backslashes are doubled before pipes are escaped; the other way round, the backslash added for a
// pipe would be doubled too. "a|b" becomes "a\|b". Line breaks turn into spaces because a table
// row must stay on one line.
std::string markdown_cell(const std::string& value) {
    std::string out = core::replace_all(value, "\\", "\\\\");
    out = core::replace_all(out, "|", "\\|");
    out = one_line(core::replace_all(out, "\t", " "));
    return out;
}

// Skips the cells before `from`: with four cells and `from` 2, only the last two are written.
std::string markdown_row(const std::vector<std::string>& cells, std::size_t from) {
    std::string out = "|";
    for (std::size_t i = from; i < cells.size(); ++i) out += " " + markdown_cell(cells[i]) + " |";
    return out;
}

void append_lines(Lines& lines, const Json& result) {
    const std::vector<presentation::ItemLines> items = presentation::result_item_lines(result);
    lines.push_back("");
    lines.push_back("### 清单与定额");
    if (items.empty()) {
        lines.push_back("");
        lines.push_back("本轮没有形成清单与定额行。");
        return;
    }
    const std::vector<std::string> header(presentation::LINE_COLUMNS.begin(), presentation::LINE_COLUMNS.end());
    std::string rule = "|";
    // The rule needs exactly as many columns as the header row, or Markdown does not recognise the
    // table. Both therefore start at LINE_ITEM_COLUMNS; the item's serial and work name stand in
    // the heading above the table instead.
    for (std::size_t i = presentation::LINE_ITEM_COLUMNS; i < header.size(); ++i) rule += " --- |";
    for (const presentation::ItemLines& item : items) {
        lines.push_back("");
        const std::string work = item.work_item.empty() ? "未命名工作项" : item.work_item;
        lines.push_back("#### " + item.serial + " " + one_line(work));
        lines.push_back("");
        lines.push_back(markdown_row(header, presentation::LINE_ITEM_COLUMNS));
        lines.push_back(rule);
        for (const std::vector<std::string>& row : item.rows) {
            lines.push_back(markdown_row(row, presentation::LINE_ITEM_COLUMNS));
        }
    }
}

// Writes one turn: heading, note on a replacement, question, editions, result, staged candidates
// and AI answer. `number` must come from the same count as the numbers in `replaced`.
void append_turn(Lines& lines, const Json& turn, std::size_t number, const std::map<std::string, std::size_t>& replaced,
                 const AiRuntimePort& port) {
    const Json& filters = get_map(turn, "filters");
    const Json* result = turn_result(turn);
    lines.push_back("");
    lines.push_back("## 第 " + std::to_string(number) + " 轮");
    lines.push_back("");
    if (const auto found = replaced.find(core::get_text(turn, "turn_id")); found != replaced.end()) {
        lines.push_back("> 上一版草案：第 " + std::to_string(found->second) +
                        " 轮按补充的回答重新分析后替代了本轮，以下内容仅供对照。");
        lines.push_back("");
    }
    const Json& revision = turn_revision(turn);
    const std::string typed = core::strip(field(turn, "display_query", ""));
    const std::string query = core::strip(field(turn, "query", ""));
    if (!revision.empty()) {
        const std::string label = core::strip(field_or(revision, "label", "补充条件"));
        // An answer missing from the revision is filled with the text typed for the turn.
        const std::string answer = core::strip(field_or(revision, "answer", typed));
        lines.push_back("- 补充回答：" + label + "：" + answer);
    } else {
        lines.push_back("- 提问：" + (typed.empty() ? query : typed));
    }
    // Shown only where it adds something. If "继续" was typed and "DN25钢管安装" analysed, both lines
    // appear; if nothing was typed, the query already stands as the question. After a
    // clarification it is shown whenever there is one.
    if (!query.empty() && (!revision.empty() || (!typed.empty() && typed != query))) {
        lines.push_back("- 分析文本：" + query);
    }
    lines.push_back("- 定额版本：衡岚 " + field_or(filters, "quota_edition", "-") + " · 清单依据：衡岚 " +
                    field_or(filters, "standard_edition", "-"));
    lines.push_back("- 专业：" + discipline_text(turn, result));

    if (result != nullptr) {
        append_lines(lines, *result);
    } else {
        lines.push_back("");
        lines.push_back(unfinished_text(turn));
    }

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
    // Only the last attempt is considered. If its response is empty the section is dropped, even
    // when an earlier attempt had text.
    if (attempts.empty()) return;
    const Json& last = attempts.back();
    const Json& response_value = get(last, "response");
    const std::string response = response_value.is_null() ? std::string() : core::as_text(response_value);
    if (response.empty()) return;
    lines.push_back("");
    lines.push_back("### AI 辅助解释（" + evidence_label(answer_validation(turn, last, response, port)) + "）");
    lines.push_back("");
    // Written without one_line, so the answer keeps its own paragraphs and lists.
    lines.push_back(response);
}

// A CSV field: quoted where a reader would split or trim it.
std::string csv_field(const std::string& value) {
    // Signed numbers are exempt from the formula rule: "-12.5" stays a number, while "-12.5m" and
    // "=A1" get a leading apostrophe.
    static const core::Regex FORMULA_START(R"(^[=+\-@])");
    static const core::Regex PLAIN_NUMBER(R"(^[+-]?[0-9]+(\.[0-9]+)?$)");
    std::string text = value;
    // A spreadsheet runs such a cell as a formula: it stays text.
    if (FORMULA_START.search(text) && !PLAIN_NUMBER.fullmatch(text)) text = "'" + text;
    // Outer white space also forces quotes, since some readers trim bare fields. Inner quotes are
    // doubled, so 6", 8" is written as "6"", 8""".
    const bool quote =
        text.find_first_of(",\"\r\n") != std::string::npos || (!text.empty() && (core::strip(text) != text));
    if (!quote) return text;
    return "\"" + core::replace_all(text, "\"", "\"\"") + "\"";
}

}  // namespace

std::string export_session_csv(const Json& session) {
    const Json& turns = core::get_list(session, "turns");
    const std::map<std::string, std::size_t> replaced = replacements(turns);
    std::vector<std::vector<std::string>> rows;
    rows.emplace_back(presentation::LINE_COLUMNS.begin(), presentation::LINE_COLUMNS.end());
    for (const Json& turn : turns) {
        // Superseded turns are left out so that the same work is not listed twice. If turn 2
        // replaces turn 1 and turn 3 replaces turn 2, only the rows of turn 3 remain.
        if (!turn.is_object() || replaced.count(core::get_text(turn, "turn_id"))) continue;
        const Json* result = turn_result(turn);
        if (result == nullptr) continue;
        std::vector<std::vector<std::string>> table = presentation::result_table_rows(*result);
        // Row 0 of each table is skipped because the column names were already written once above.
        // An empty table adds nothing.
        for (std::size_t i = 1; i < table.size(); ++i) rows.push_back(std::move(table[i]));
    }
    // The UTF-8 byte order mark lets spreadsheet programs recognise the encoding; without it
    // Chinese text may be garbled.
    std::string out = "\xEF\xBB\xBF";
    for (const std::vector<std::string>& row : rows) {
        std::vector<std::string> fields;
        for (const std::string& cell : row) fields.push_back(csv_field(cell));
        out += core::join(fields, ",") + "\r\n";
    }
    return out;
}

std::string export_session_markdown(const Json& session, const AiRuntimePort& port) {
    Lines lines;
    lines.push_back("# " + field_or(session, "title", "本地检索记录"));
    lines.push_back("");
    lines.push_back("- 导出时间：" + local_time_text());
    const Json& turns = core::get_list(session, "turns");
    const std::map<std::string, std::size_t> replaced = replacements(turns);
    std::vector<std::string> snapshots;
    std::size_t number = 0;
    for (const Json& turn : turns) {
        // The number is raised before use, so the first turn is 1, as in replacements.
        append_turn(lines, turn, ++number, replaced, port);
        const std::string digest = core::strip(field(turn, "retrieval_snapshot_sha256", ""));
        // Digests are collected during the walk and printed after the closing line, each with the
        // number of its turn.
        if (!digest.empty()) snapshots.push_back("第 " + std::to_string(number) + " 轮 " + digest);
    }
    for (const Json& warning : core::get_list(session, "migration_warnings")) {
        lines.push_back("");
        lines.push_back("> 迁移提示：" + one_line(core::as_text(warning)));
    }
    lines.push_back("");
    lines.push_back("---");
    lines.push_back(CLOSING_LINE);
    if (!snapshots.empty()) {
        lines.push_back("");
        lines.push_back("候选快照编号（用于追溯）：" + core::join(snapshots, "；"));
    }
    return lines.take();
}

}  // namespace yh::services
