/*
 * Turns a result into the short texts and counts shown around its cards, and session summaries
 * into history entries. The functions that take a stored result first pass it through
 * sanitize_result_for_display, while their twins in `detail` take a copy the caller has already
 * made; both then run the same helper. Summary and completion counts reach the proposals through
 * visible_proposals, so their totals agree. These functions and the history list run inside
 * guarded with a fallback of the same shape, whereas the small label functions run without it.
 */
#include "presentation/result_summaries.h"

#include <algorithm>
#include <vector>

#include "catalogue/evidence.h"
#include "catalogue/vocabulary.h"
#include "core/text.h"
#include "pipeline/confirmation_gate.h"
#include "pipeline/result_assembly.h"
#include "presentation/display_safety.h"
#include "presentation/display_text.h"

namespace yh::presentation {

namespace {

// A code outside the four listed reads as 建筑, unknown codes included, so a new discipline needs
// its own row here to be shown under its own name.
std::string word_of_discipline(const std::string& code) {
    if (code == "decoration") return "装饰";
    if (code == "installation") return "安装";
    if (code == "municipal") return "市政";
    if (code == "landscape") return "园林";
    return "建筑";
}

// The result's own code wins, then the requested one, and only then the items. Items of
// decoration, installation and decoration give "装饰、安装". Duplicates are dropped by word and not by
// code, so two unknown codes share a single 建筑.
std::string discipline_word(const Json& result) {
    std::string code = field_trimmed(result, "discipline");
    if (code.empty()) code = field_trimmed(result, "requested_discipline");
    if (!code.empty()) return word_of_discipline(code);
    // A result whose items are of several trades has no one discipline: it
    // names each of its items' trades, in their order.
    std::vector<std::string> words;
    for (const Json& item : core::get_list(result, "work_items")) {
        // An entry that is not an object is treated as one without a discipline and skipped.
        const std::string item_code = item.is_object() ? field_trimmed(item, "discipline") : std::string();
        if (item_code.empty()) continue;
        const std::string word = word_of_discipline(item_code);
        if (std::find(words.begin(), words.end(), word) == words.end()) words.push_back(word);
    }
    // The default keeps the summary from opening with a bare 专业, since the caller appends that
    // word.
    return words.empty() ? "建筑" : core::join(words, "、");
}

// True when neither the result nor any of its items names a discipline.
bool no_discipline_named(const Json& result) {
    if (!field_trimmed(result, "discipline").empty() || !field_trimmed(result, "requested_discipline").empty())
        return false;
    for (const Json& item : core::get_list(result, "work_items")) {
        if (item.is_object() && !field_trimmed(item, "discipline").empty()) return false;
    }
    return true;
}

std::string summary_text_of(const Json& display) {
    // Work of no trade the catalogue holds anything for is no trade's
    // proposal: the summary says what was found instead.
    const std::vector<const Json*> shown = visible_proposals(display);
    // The emptiness test is needed because all_of is true for an empty list: without it a result
    // with no proposals would claim that the catalogue lacks an entry. A named discipline keeps
    // the usual wording even when nothing was found.
    if (no_discipline_named(display) && !shown.empty() &&
        std::all_of(shown.begin(), shown.end(), [](const Json* p) { return catalogue_holds_nothing_for(*p); })) {
        return "识别 " + std::to_string(core::get_list(display, "work_items").size()) +
               " 个工作项，资料库中没有对应的清单或定额";
    }
    // Work items are counted from the whole list but proposals only when visible: 3 items with 2
    // proposals, one of them hidden, read "识别 3 个工作项，形成 1 个候选方案".
    return discipline_word(display) + "专业，识别 " + std::to_string(core::get_list(display, "work_items").size()) +
           " 个工作项，形成 " + std::to_string(visible_proposals(display).size()) + " 个候选方案";
}

// The fallback text, a constant so that a failed summary does not have to read the result again.
constexpr const char* EMPTY_SUMMARY = "建筑专业，识别 0 个工作项，形成 0 个候选方案";

// Two proposals with a bill title, one holding 3 quota lines and the other none, give bill 2,
// quota 3, quota_ready 1 and total 2. `quota` sums lines and may exceed `total`; the other counts
// cannot.
Json completion_counts_of(const Json& display) {
    long long bill = 0, feature = 0, rule = 0, quota = 0, quota_ready = 0, total = 0, ready = 0;
    for (const Json* proposal : visible_proposals(display)) {
        ++total;
        bill += core::is_blank(field_text(*proposal, "bill_title")) ? 0 : 1;
        feature += core::is_blank(field_text(*proposal, "bill_feature_description")) ? 0 : 1;
        rule += core::is_blank(field_text(*proposal, "bill_calculation_rule")) ? 0 : 1;
        const std::size_t lines = core::get_list(*proposal, "quota_lines").size();
        quota += static_cast<long long>(lines);
        quota_ready += lines > 0 ? 1 : 0;
        // The stored status is not enough, the confirmation gate has to agree. proposal_status
        // applies the same pair of tests, so a proposal counted here does not carry the
        // not-confirmable label.
        ready += field_text(*proposal, "status") == "ready_for_review" && pipeline::proposal_confirmable(*proposal);
    }
    return Json{{"bill", bill},   {"feature", feature}, {"rule", rule}, {"quota", quota}, {"quota_ready", quota_ready},
                {"total", total}, {"ready", ready}};
}

}  // namespace

std::string result_summary(const Json& result) {
    return guarded(
        "result_summary", [&] { return summary_text_of(sanitize_result_for_display(result)); },
        [] { return std::string(EMPTY_SUMMARY); });
}

// The fallback counts an empty object instead of returning an empty map, so callers still find
// each key.
Json result_completion(const Json& result) {
    return guarded(
        "result_completion", [&] { return completion_counts_of(sanitize_result_for_display(result)); },
        [&] { return completion_counts_of(Json::object()); });
}

// `display` must already be sanitized, as nothing here does it; a stored result passed in would
// skip that step.
std::string detail::result_summary_of_display_copy(const Json& display) {
    return guarded(
        "result_summary", [&] { return summary_text_of(display); }, [] { return std::string(EMPTY_SUMMARY); });
}

Json detail::result_completion_of_display_copy(const Json& display) {
    return guarded(
        "result_completion", [&] { return completion_counts_of(display); },
        [&] { return completion_counts_of(Json::object()); });
}

std::string dropped_items_notice(const Json& display) {
    // The stored count, not the number of texts, decides whether there is a notice. Entries that
    // are not strings are skipped, so `texts` can be shorter than `dropped`.
    const long long dropped = core::get_int(display, "dropped_work_items");
    if (dropped <= 0) return {};
    std::vector<std::string> texts;
    for (const Json& text : core::get_list(display, "dropped_work_item_texts")) {
        if (text.is_string()) texts.push_back(core::as_text(text));
    }
    return pipeline::dropped_work_items_warning(dropped, texts);
}

std::string completion_label(std::string_view label, long long value, long long total, bool singular) {
    std::string text = std::string(label) + " " + std::to_string(value);
    return singular ? text + "条" : text + "/" + std::to_string(total);
}

std::string proposal_status(const Json& proposal) {
    if (field_text(proposal, "status") == "ready_for_review" && !pipeline::proposal_confirmable(proposal)) {
        return std::string(NOT_CONFIRMABLE_STATUS);
    }
    return catalogue::status_label(core::get(proposal, "status"));
}

std::string proposal_title(const Json& result, const Json& proposal) {
    if (std::string title = field_trimmed(proposal, "bill_title"); !title.empty()) return title;
    std::string span = core::collapse_spaces(field_text(work_item_of(result, proposal), "source_span"));
    if (span.empty()) return "未命名工作项";
    // A span of 41 is cut to 39 plus the ellipsis, so the heading stays within the limit of 40.
    // Spaces are collapsed first, so they do not use up that length.
    if (core::length(span) > PROPOSAL_TITLE_CHARS) span = core::prefix(span, PROPOSAL_TITLE_CHARS - 1) + "…";
    return span;
}

std::string source_label(std::string_view kind, const Json& edition, const Json& page) {
    const std::string year = core::strip(text_of(edition));
    const std::optional<long long> number = catalogue::positive_page(page);
    // Either part is enough for a label: a blank edition with page 93 gives "定额 · 第 93 页".
    if (year.empty() && !number) return {};
    std::string text(kind);
    if (!year.empty()) text += " " + year;
    if (number) text += " · 第 " + std::to_string(*number) + " 页";
    return text;
}

std::string proposal_meta(const Json& proposal) {
    std::vector<std::string> parts;
    if (std::string unit = field_trimmed(proposal, "bill_unit"); !unit.empty()) parts.push_back(unit);
    if (std::string status = proposal_status(proposal); !status.empty()) parts.push_back(status);
    return core::join(parts, " · ");
}

Json session_list_entries(const Json& summaries) {
    return guarded(
        "session_list_entries",
        [&] {
            Json entries = Json::array();
            for (const Json* summary : maps_in(summaries)) {
                std::string title = field_text(*summary, "title");
                if (core::is_blank(title)) title = "新的检索";
                entries.push_back(Json{
                    {"text", title}, {"id", field_text(*summary, "id")}, {"tooltip", title}, {"selectable", true}});
            }
            // Tested on the entries built and not on the input, so a list that yields no entry
            // also gets the placeholder and the history list is not left empty.
            if (entries.empty()) {
                entries.push_back(Json{{"text", "暂无历史分析"}, {"id", ""}, {"tooltip", ""}, {"selectable", false}});
            }
            return entries;
        },
        [] {
            return Json::array({Json{{"text", "暂无历史分析"}, {"id", ""}, {"tooltip", ""}, {"selectable", false}}});
        });
}

}  // namespace yh::presentation
