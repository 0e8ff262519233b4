/*
 * Checks a reply, finds the question it answers and rebuilds the description from the source spans
 * of the previous work items, adding the reply to the span the question points to. A failed check
 * returns nothing, and the previous result is only read.
 */
#include "pipeline/answer_folding.h"

#include <vector>

#include "core/text.h"

namespace yh::pipeline {

std::optional<std::pair<std::string, std::string>> merge_clarification_context(
    const Json& previous_result, std::string_view answer, const std::optional<std::string>& question_id) {
    if (!previous_result.is_object()) return std::nullopt;
    const std::string reply = core::strip(answer);
    const std::size_t length = core::length(reply);
    // "；" also joins the spans below, so a reply containing it would read as further work items.
    if (length < 1 || length > 80 || core::contains_any(reply, {"；", ";", "。", "\n"})) return std::nullopt;

    const Json* answered = nullptr;
    for (const auto& question : core::get_list(previous_result, "clarification_questions")) {
        if (!question.is_object()) continue;
        if (!question_id || core::get_text(question, "id") == *question_id) {
            answered = &question;
            break;
        }
    }
    if (!answered) return std::nullopt;
    const std::string target = core::get_text(*answered, "work_item_id");
    // A bill named in answer is stated as the bill the work is priced by.
    const std::string added = core::get_text(*answered, "field") == "bill_item" && reply != "其他或不确定"
                                  ? "按" + reply + "计列"
                                  : reply;

    // Spans "A" and "B" with the reply "C" to the second item give "A；B C".
    std::vector<std::string> spans;
    bool found = false;
    for (const auto& item : core::get_list(previous_result, "work_items")) {
        if (!item.is_object()) continue;
        std::string span = core::strip(core::get_text(item, "source_span"));
        if (core::get_text(item, "id") == target) {
            span += std::string(ANSWER_JOINER) + added;
            found = true;
        }
        if (!span.empty()) spans.push_back(std::move(span));
    }
    // Without the item the question refers to, the reply would be lost unnoticed in an otherwise
    // valid description.
    if (!found) return std::nullopt;
    return std::make_pair(core::join(spans, "；"), core::get_text(*answered, "id"));
}

}  // namespace yh::pipeline
