/*
 * Builds the Markdown answer for a final result. build_final_display_payload lays the result's
 * proposals and questions over the structured answer, and render_structured_ai_response prints
 * that payload, fetching codes, titles and units by id from the result's own records. Question and
 * risk texts go through model_text_line, which reduces each to one line without candidate-like
 * parts. Both functions should receive the same final result, since ids in the payload are looked
 * up there.
 */
#include "ai/answer_text.h"

#include <map>
#include <set>
#include <vector>

#include "catalogue/vocabulary.h"
#include "core/regex.h"
#include "core/text.h"

namespace yh::ai {

namespace {

using core::get;
using core::get_list;
using core::get_text;
using core::get_text_truthy;

// Separates the fields of a candidate line. candidate_run in model_text_line searches for this
// same sign, so the two must change together.
constexpr const char* SEP = "｜";

}  // namespace

// Works line by line, then joins what is left with spaces. For "1. see 010｜wall [R2]" the list
// marker goes, "010｜wall" becomes the unverified marker, and the citation is removed, leaving
// "see" and the marker. Lines that end up blank vanish.
std::string model_text_line(std::string_view text) {
    static const core::Regex breaks(R"(\r\n|[\n\r\x{0B}\x{0C}\x{1C}-\x{1E}\x{85}\x{2028}\x{2029}])");
    // List and heading markers, not the digits of a number such as 1.5.
    static const core::Regex line_marker(R"(^\s*(?:#{1,6}\s*|[-*+>•]\s+|\d+(?:[、)）]|\.(?!\d))\s*))");
    // Takes the unspaced words on both sides of each bar. A field with a space inside splits the
    // run: "010｜solid wall｜m3" gives two matches, whose markers are folded into one at the end.
    static const core::Regex candidate_run(R"(\S*(?:\s*[｜|]\s*\S*)+)");
    // The citation tags of the program's own candidate lines.
    static const core::Regex citation(R"(\[R\d+\])", core::Regex::CASELESS);
    // Spells out the marker text, so it must stay in step with UNVERIFIED_PART_MARKER. It runs
    // after the join and therefore also merges markers that came from neighbouring lines.
    static const core::Regex repeated_marker("（未核验内容已略去）(?:\\s*（未核验内容已略去）)+");
    std::vector<std::string> kept;
    for (const std::string& raw : breaks.split(text)) {
        std::string line = line_marker.sub(raw, "", 1);
        line = citation.sub(candidate_run.sub(line, std::string(UNVERIFIED_PART_MARKER)), "");
        if (!core::is_blank(line)) kept.push_back(core::strip(line));
    }
    return core::collapse_spaces(repeated_marker.sub(core::join(kept, " "), std::string(UNVERIFIED_PART_MARKER)));
}

namespace {

// Falsy entries are dropped before conversion, so a null does not turn up as a word in the answer.
std::vector<std::string> nonempty_texts(const Json& list) {
    std::vector<std::string> out;
    for (const Json& entry : list) {
        if (!core::truthy(entry)) continue;
        std::string text = core::as_text(entry);
        if (!text.empty()) out.push_back(std::move(text));
    }
    return out;
}

// Accepts a null record, which gets the same label as a record without a unit.
std::string unit_or_label(const Json* record) {
    std::string unit = record ? get_text_truthy(*record, "unit") : "";
    return unit.empty() ? std::string(catalogue::MISSING_UNIT_LABEL) : unit;
}

// The order of the tests sets the precedence. No proposals, or no_reliable_match on all of them,
// means no match; otherwise a single needs_clarification outweighs the rest. A mix of
// no_reliable_match and other statuses without needs_clarification still counts as ready.
std::string conclusion(const Json& proposals) {
    std::set<std::string> statuses;
    for (const Json& proposal : proposals) statuses.insert(get_text(proposal, "status"));
    if (proposals.empty() || (statuses.size() == 1 && *statuses.begin() == "no_reliable_match"))
        return std::string(CONCLUSION_NO_MATCH);
    if (statuses.count("needs_clarification")) return std::string(CONCLUSION_NEEDS_FACTS);
    return std::string(CONCLUSION_READY);
}

}  // namespace

// Proposals and questions in the structured answer are overwritten even when the final result has
// none, so the model's own versions do not reach the display. Its other keys are kept.
Json build_final_display_payload(const Json& structured_answer, const Json& final_result) {
    Json payload = structured_answer.is_object() ? structured_answer : Json::object();
    payload["proposals"] = get_list(final_result, "proposals");
    payload["clarification_questions"] = get_list(final_result, "clarification_questions");
    // These risks belong to no single proposal, so they are attached to the first; without
    // proposals they are not shown. They go behind the proposal's own risks, which matters because
    // the renderer prints only three.
    const std::vector<std::string> advisory = nonempty_texts(get_list(final_result, "ai_non_blocking_risks"));
    Json& proposals = payload["proposals"];
    if (!advisory.empty() && !proposals.empty() && proposals[0].is_object()) {
        std::vector<std::string> risks = core::text_list(get_list(proposals[0], "risks"));
        risks.insert(risks.end(), advisory.begin(), advisory.end());
        proposals[0]["risks"] = core::to_json_list(core::dedupe(risks));
    }
    return payload;
}

// The maps hold pointers into final_result, which must stay unchanged during the call. Proposals,
// questions and risks come from display_payload.
std::string render_structured_ai_response(const Json& display_payload, const Json& final_result) {
    std::map<std::string, const Json*> work_items;
    for (const Json& item : get_list(final_result, "work_items")) work_items[get_text(item, "id")] = &item;
    // A link that names a quota replaces that quota's own record here.
    std::map<std::string, const Json*> records;
    for (const char* group : {"bills", "quotas", "links"}) {
        for (const Json& entry : get_list(final_result, group)) {
            for (const char* key : {"record_id", "quota_record_id"}) {
                const std::string id = get_text_truthy(entry, key);
                if (!id.empty()) records[id] = &entry;
            }
        }
    }
    // Yields null for an empty or unknown id; callers have to test it.
    auto record = [&](const std::string& id) -> const Json* {
        const auto it = records.find(id);
        return it == records.end() ? nullptr : it->second;
    };

    const Json& proposals = get_list(display_payload, "proposals");
    std::vector<std::string> lines = {"## 结论", "- " + conclusion(proposals)};
    if (!proposals.empty()) {
        lines.emplace_back();
        lines.emplace_back("## 建议候选");
    }
    for (const Json& proposal : proposals) {
        const std::string work_item_id = get_text_truthy(proposal, "work_item_id");
        const auto item = work_items.find(work_item_id);
        // The label falls back from the work item's source span to its id, and then to a generic
        // wording.
        std::string label = item == work_items.end() ? "" : get_text_truthy(*item->second, "source_span");
        if (label.empty()) label = work_item_id.empty() ? "施工事项" : work_item_id;

        // A bill without a record gets no line at all, whereas a quota line below is still
        // printed, with empty code and title.
        if (const Json* bill = record(get_text_truthy(proposal, "bill_record_id"))) {
            std::string line = "- " + label + SEP + "清单 " + get_text_truthy(*bill, "code") + SEP +
                               get_text_truthy(*bill, "title") + SEP + unit_or_label(bill);
            if (const std::string ref = get_text_truthy(*bill, "reference"); !ref.empty()) line += " [" + ref + "]";
            lines.push_back(std::move(line));
        }
        for (const Json& quota_line : get_list(proposal, "quota_lines")) {
            const Json* quota = record(get_text_truthy(quota_line, "record_id"));
            std::string line = "- " + catalogue::role_label(get(quota_line, "role")) + SEP +
                               (quota ? get_text_truthy(*quota, "code") : "") + SEP +
                               (quota ? get_text_truthy(*quota, "title") : "") + SEP + unit_or_label(quota);
            std::vector<std::string> refs = nonempty_texts(get_list(quota_line, "evidence_refs"));
            // A line the review built from a catalogue record carries no
            // references of its own: it cites its record, as a bill line does.
            if (refs.empty() && quota)
                if (std::string ref = get_text_truthy(*quota, "reference"); !ref.empty()) refs.push_back(ref);
            if (!refs.empty()) line += " [" + core::join(refs, "] [") + "]";
            lines.push_back(std::move(line));
        }
    }

    const Json& questions = get_list(display_payload, "clarification_questions");
    if (!questions.empty()) {
        lines.emplace_back();
        lines.emplace_back("## 待确认");
        // At most three questions are shown, in the order of the payload.
        for (std::size_t i = 0; i < questions.size() && i < 3; ++i) {
            std::string text = get_text_truthy(questions[i], "question");
            if (text.empty()) text = "请补充关键条件";
            const std::vector<std::string> options = core::text_list(get_list(questions[i], "options"));
            if (!options.empty()) text += "（" + core::join(options, " / ") + "）";
            // Cleaning happens after the options are added, so line breaks or bars inside an
            // option are handled too.
            lines.push_back("- " + model_text_line(text));
        }
    }

    // Risks of all proposals are pooled in proposal order before the cut to three, so those of
    // later proposals may not appear.
    std::vector<std::string> risks;
    for (const Json& proposal : proposals)
        for (std::string& risk : nonempty_texts(get_list(proposal, "risks"))) risks.push_back(std::move(risk));
    if (!risks.empty()) {
        lines.emplace_back();
        lines.emplace_back("## 风险");
        for (std::size_t i = 0; i < risks.size() && i < 3; ++i) lines.push_back("- " + model_text_line(risks[i]));
    }
    return core::join(lines, "\n");
}

}  // namespace yh::ai
