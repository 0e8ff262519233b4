/*
 * Turns a question, the analysis result and the turn's answer record into the JSON map of one
 * clarification step. build settles the field and the context texts first, then label and default
 * prompt, then whether the answer record already took part in this analysis; that last outcome
 * steers prompt, options, hint and status. Choice values, option wording and answer matching come
 * from the clarification wording functions. Both public functions run through guarded and hand it
 * a second lambda that builds the same map from empty input.
 */
#include "presentation/clarification_view_model.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/text.h"
#include "presentation/clarification_wording.h"
#include "presentation/display_text.h"
#include "presentation/known_answers.h"

namespace yh::presentation {

namespace {

constexpr std::string_view DEFER_DISPLAY = "暂不确定，保留当前草案";

struct Label {
    std::string_view key;
    std::string_view text;
};

constexpr Label IMPACT_TEXTS[] = {
    {"changes_top_candidate", "会影响清单和定额候选"},
    {"changes_bill_selection", "会影响清单选择"},
    {"changes_quota_selection", "会影响定额选择"},
    {"changes_quota_combination", "会影响定额组合及调整项"},
};
// Used for a missing impact as well as an unknown one, since neither matches a row of
// IMPACT_TEXTS.
constexpr std::string_view DEFAULT_IMPACT = "会影响清单或定额匹配";

constexpr Label AFFECT_LABELS[] = {
    {"bill_selection", "清单选择"},
    {"quota_selection", "定额选择"},
    {"quota_combination", "定额组合"},
    {"decision_status", "是否可确认"},
};

// The row count is deduced from the array, so a table can grow without a size to keep in step. A
// key without a row gives the fallback unchanged.
template <std::size_t N>
std::string lookup(const Label (&table)[N], std::string_view key, std::string_view fallback) {
    for (const Label& row : table) {
        if (row.key == key) return std::string(row.text);
    }
    return std::string(fallback);
}

// Drops empty text and exact repeats and keeps first-seen order. The comparison has to finish
// before the text is moved into the list.
void add_unique(std::vector<std::string>& parts, std::string text) {
    if (!text.empty() && std::find(parts.begin(), parts.end(), text) == parts.end()) parts.push_back(std::move(text));
}

// An exact id match wins. Without one, a lone work item is taken as the one meant; with two or
// more the result is null, because picking one would show the wrong context.
const Json* find_work_item(const Json& result, const std::string& work_item_id) {
    const std::vector<const Json*> items = maps_at(result, "work_items");
    for (const Json* item : items) {
        if (field_trimmed(*item, "id") == work_item_id) return item;
    }
    return items.size() == 1 ? items.front() : nullptr;
}

// Follows the same rule as find_work_item, but the lone-entry fallback counts visible proposals
// only.
const Json* find_proposal(const Json& result, const std::string& work_item_id) {
    const std::vector<const Json*> proposals = visible_proposals(result);
    for (const Json* proposal : proposals) {
        if (field_trimmed(*proposal, "work_item_id") == work_item_id) return proposal;
    }
    return proposals.size() == 1 ? proposals.front() : nullptr;
}

std::string work_item_context(const Json* item) {
    std::vector<std::string> parts;
    if (item) {
        // This may push an empty text when neither span is present; the add_unique pass below
        // removes it.
        parts.push_back(first_trimmed(*item, {"source_span", "raw_span"}));
        for (std::string_view key : {"location", "material", "object"}) {
            const std::string value = field_trimmed(*item, key);
            // A value already contained in an earlier part is left out: after the span "屋面防水卷材"
            // the material "防水卷材" adds nothing. The test runs one way, so a longer value following
            // a shorter part is still added.
            const bool known = std::any_of(parts.begin(), parts.end(),
                                           [&](const std::string& part) { return core::contains(part, value); });
            if (!value.empty() && !known) parts.push_back(value);
        }
    }
    std::vector<std::string> shown;
    for (std::string& part : parts) add_unique(shown, std::move(part));
    return shown.empty() ? "当前施工事项" : core::join(shown, " · ");
}

std::string bill_context(const Json* proposal) {
    std::vector<std::string> parts;
    if (proposal) {
        add_unique(parts, field_trimmed(*proposal, "bill_title"));
        add_unique(parts, field_trimmed(*proposal, "bill_code"));
    }
    return parts.empty() ? "清单尚待确定" : core::join(parts, " · ");
}

const Json* quota_record(const Json& result, const std::string& record_id) {
    // Without this check a line with no record id would match the first quota that has none
    // either, and borrow its title and code.
    if (record_id.empty()) return nullptr;
    for (const Json* record : maps_at(result, "quotas")) {
        if (field_trimmed(*record, "record_id") == record_id) return record;
    }
    return nullptr;
}

std::string quota_context(const Json& result, const Json* proposal) {
    std::vector<std::string> labels;
    if (proposal) {
        // The two lists are never mixed: review_candidates counts only when quota_lines has no
        // entries.
        const char* list = has_entries(*proposal, "quota_lines") ? "quota_lines" : "review_candidates";
        const std::vector<const Json*> lines = maps_at(*proposal, list);
        // The limit applies to lines read, not to labels kept, so three lines of which two read
        // alike give two labels.
        for (std::size_t i = 0; i < lines.size() && i < 3; ++i) {
            const Json& line = *lines[i];
            // The line's own title and code win, and the quota record fills only the blank ones.
            // An empty map stands in for a missing record, so the lookups below need no null
            // check.
            const Json* found = quota_record(result, field_trimmed(line, "record_id"));
            const Json& record = found ? *found : core::json_empty_map();
            std::string title = field_trimmed(line, "title");
            if (title.empty()) title = field_trimmed(record, "title");
            std::string code = field_trimmed(line, "code");
            if (code.empty()) code = field_trimmed(record, "code");
            std::vector<std::string> pieces;
            if (!title.empty()) pieces.push_back(title);
            if (!code.empty()) pieces.push_back(code);
            // A line with neither title nor code joins to an empty text, which add_unique drops.
            add_unique(labels, core::join(pieces, " · "));
        }
    }
    return labels.empty() ? "定额尚待确定" : core::join(labels, "；");
}

std::string impact_text(const Json& question) {
    std::string impact = lookup(IMPACT_TEXTS, field_trimmed(question, "impact"), DEFAULT_IMPACT);
    std::vector<std::string> affects;
    for (const Json& entry : core::get_list(question, "affects")) {
        const std::string key = core::strip(text_of(entry));
        // The key is its own fallback, so an entry without a label is shown as written instead of
        // vanishing.
        if (!key.empty()) add_unique(affects, lookup(AFFECT_LABELS, key, key));
    }
    const std::string joined = core::join(affects, "、");
    // The addition is skipped when it would repeat the sentence. "会影响清单选择" already contains
    // "清单选择", so it stays as it is; "会影响清单和定额候选" with both selections affected becomes
    // "会影响清单和定额候选（涉及清单选择、定额选择）".
    if (!joined.empty() && !core::contains(impact, joined)) impact += "（涉及" + joined + "）";
    return impact;
}

// The id returned is the question's own, even when it matched nothing and the texts come from a
// lone work item or proposal.
Json context_of(const Json& question, const Json& result) {
    const std::string work_item_id = field_trimmed(question, "work_item_id");
    const Json* proposal = find_proposal(result, work_item_id);
    return Json{{"work_item_id", work_item_id},
                {"work_item_context", work_item_context(find_work_item(result, work_item_id))},
                {"bill_context", bill_context(proposal)},
                {"quota_context", quota_context(result, proposal)},
                {"impact", impact_text(question)}};
}

// Collects options in display order, holding each pair of kind and value once. Custom and defer
// options carry an empty value, so one of each fits. take moves the list out, so has_kind and
// selectable must be asked before it.
class OptionList {
  public:
    void add(std::string_view kind, const std::string& value, std::string display) {
        // The first add wins, display text included; a later option with the same kind and value
        // is ignored even if worded differently.
        for (const Json& option : options_) {
            if (core::get(option, "kind") == kind && core::get(option, "value") == value) return;
        }
        options_.push_back(Json{{"kind", std::string(kind)}, {"value", value}, {"display", std::move(display)}});
    }
    bool has_kind(std::string_view kind) const {
        return std::any_of(options_.begin(), options_.end(),
                           [&](const Json& o) { return core::get(o, "kind") == kind; });
    }
    // A recorded option is not counted, so a list of recorded, custom and defer gives 0 and build
    // asks for a typed answer.
    std::size_t selectable() const {
        return std::count_if(options_.begin(), options_.end(), [](const Json& o) {
            const Json& kind = core::get(o, "kind");
            return kind == "choice" || kind == "suggested";
        });
    }
    Json take() { return std::move(options_); }

  private:
    Json options_ = Json::array();
};

Json build(const Json& question_in, const Json& result_in, const Json& revision_in) {
    const Json& question = map_or_empty(question_in);
    const Json& result = map_or_empty(result_in);
    const Json& revision = map_or_empty(revision_in);

    const std::string field = question_field(question);
    const Json context = context_of(question, result);

    std::string label;
    std::string default_prompt;
    std::string placeholder;
    if (const QuestionCopy* copy = question_copy(field)) {
        label = copy->label;
        default_prompt = copy->prompt;
        placeholder = copy->placeholder;
    } else {
        // A field without full copy can still have a short label; only the prompt and placeholder
        // are then general.
        const std::string_view short_label = question_field_label(field);
        label = short_label.empty() ? "关键施工条件" : std::string(short_label);
        default_prompt = "请补充会影响清单或定额选择的施工条件。";
        placeholder = "请填写具体施工条件";
    }
    // Only label and default prompt change here; the placeholder stays. It must run before the
    // prompts and options below, which build their text from the label.
    if (field == "layers" &&
        core::contains(field_text(result, "original_query") + " " + field_text(result, "query"), "防水")) {
        label = "防水层数";
        default_prompt = "请确认本项防水层数。";
    }

    const std::string known = known_clarification_answer(field, result, question);
    const std::string revision_answer = field_trimmed(revision, "answer");
    // An answer counts as recorded only if it belongs to this very question and the result
    // reflects it, either as the known answer or in the known source. An answer that fails one of
    // these tests ends up as "changed" below.
    const bool recorded = !revision_answer.empty() &&
                          field_text(revision, "question_id") == field_text(question, "id") &&
                          (clarification_answers_match(revision_answer, known) ||
                           clarification_answers_match(revision_answer, known_clarification_source(question, result)));

    std::string prompt = field_trimmed(question, "question");
    // The generic prompt is treated like a missing one, so the field's more precise wording
    // replaces it.
    if (prompt.empty() || prompt == GENERIC_QUESTION_PROMPT) prompt = default_prompt;
    // Both branches override even a specific prompt from the question, because the user must learn
    // why something already answered is asked again. recorded is tested first, as known may be set
    // too.
    if (recorded) {
        prompt = "已记录" + label + "“" + revision_answer +
                 "”，但资料中仍有多个可能的定额，暂时无法自动确认。请改填其他条件，或暂不确定保留草案。";
    } else if (!known.empty()) {
        prompt = "原描述已写明" + label + "“" + known +
                 "”，但当前资料仍需确认对应候选。请确认现场做法，或暂不确定保留草案。";
    }

    OptionList options;
    // One branch at most runs, and before other options are added, which keeps the recorded or
    // suggested option first and single.
    if (recorded) {
        options.add("recorded", revision_answer, "已记录：" + revision_answer + "（当前资料仍需复核）");
    } else if (!known.empty()) {
        options.add("suggested", known, "沿用原描述：" + known);
    }
    const std::string context_text =
        core::join({core::get_text(context, "work_item_context"), core::get_text(context, "bill_context"),
                    core::get_text(context, "quota_context")},
                   " ");
    const std::vector<std::string> choices = clarification_choice_values(question, result, field);
    for (const std::string& value : choices) {
        // The known answer is already covered above. The match is loose: with "热熔" known, the
        // choice "热熔法" is skipped because both share the variant "热熔".
        if (!known.empty() && clarification_answers_match(value, known)) continue;
        // Only the shown text depends on the context. In a paving context the choice "机械" reads
        // "机械摊铺", while its stored value remains "机械".
        const Json shown =
            field == "method" ? contextual_method_option(value, context_text) : option_presentation(value);
        options.add("choice", value, core::get_text(shown, "display"));
    }
    // This second pass over the question's options picks up just the words that stand for no
    // concrete answer; clarification_choice_values has filtered those out of choices.
    for (const Json& option : core::get_list(question, "options")) {
        const std::string text = core::strip(text_of(option));
        if (is_custom_word(text)) {
            options.add("custom", "", "自行填写" + label);
        } else if (text == OTHER_OR_UNSURE_OPTION) {
            // One combined entry is split in two, since filling in another answer and deferring
            // are separate actions.
            options.add("custom", "", "填写其他" + label);
            options.add("defer", "", std::string(DEFER_DISPLAY));
        } else if (is_defer_word(text)) {
            options.add("defer", "", std::string(DEFER_DISPLAY));
        }
    }
    // These fallbacks guarantee both ways out, even for a question without options. They come last
    // so that wording derived from the question's own options is kept.
    if (!options.has_kind("custom")) options.add("custom", "", "自行填写" + label);
    if (!options.has_kind("defer")) options.add("defer", "", std::string(DEFER_DISPLAY));

    const bool selectable = options.selectable() > 0;
    std::string hint;
    if (recorded) {
        hint = "这项条件已经用于本轮分析；重复选择相同答案不会再次提交。";
    } else if (selectable) {
        hint = "从下方点选现场实际做法；没有合适选项时再自行填写。选择后再确认提交。";
    } else {
        hint = "当前资料没有给出可直接点选的做法，请自行填写现场实际条件。";
    }
    // This follows selectable alone: a recorded answer with nothing else to pick still gets the
    // notice asking for typed input.
    const std::string action_notice = selectable ? "请选择一种现场实际做法。点选只会暂存，确认后才会重新分析。"
                                                 : "请填写现场实际条件；不知道时可以保留草案，软件不会自行猜测。";
    // choices still holds a value that was skipped above for matching the known answer, so the
    // example text can draw on it.
    if (field == "method") placeholder = method_placeholder(choices, context_text, placeholder);
    // Empty means no answer was given; "changed" means there is one, but it did not pass the
    // recorded test.
    const std::string answer_status = recorded ? "recorded" : (revision_answer.empty() ? "" : "changed");

    Json view = Json::object();
    view["id"] = field_text(question, "id");
    view["field"] = field;
    view["label"] = label;
    // The context keys are inserted here because the documented key order places them between
    // label and prompt.
    for (const auto& [key, value] : context.items()) view[key] = value;
    view["prompt"] = prompt;
    view["hint"] = hint;
    view["action_notice"] = action_notice;
    view["placeholder"] = placeholder;
    view["known_answer"] = known;
    view["revision_answer"] = revision_answer;
    view["answer_status"] = answer_status;
    view["options"] = options.take();
    return view;
}

}  // namespace

Json clarification_context(const Json& question, const Json& result) {
    return guarded(
        "clarification_context", [&] { return context_of(map_or_empty(question), map_or_empty(result)); },
        [] { return context_of(Json::object(), Json::object()); });
}

// Null arguments are fine, since build turns each into an empty map. The second lambda relies on
// that and yields a view with every key, offering only the custom and defer options.
Json build_clarification_view_model(const Json& question, const Json& result, const Json& revision) {
    return guarded(
        "build_clarification_view_model", [&] { return build(question, result, revision); },
        [] { return build(Json(), Json(), Json()); });
}

}  // namespace yh::presentation
