/*
 * Works out which field a question asks about, which answers can be offered for it, how they are
 * worded, and whether two answers mean the same. question_field comes first:
 * clarification_choice_values compares the field it is given with the resolved field of the
 * result's other questions, so callers should pass a resolved name. The field "method" gets extra
 * treatment, with spellings folded together, further words gathered from reasons and titles, and
 * wording adapted to paving work. The two patterns are function-local statics, built on first use
 * and then shared.
 */
#include "presentation/clarification_wording.h"

#include <algorithm>
#include <set>

#include "catalogue/vocabulary.h"
#include "core/regex.h"
#include "core/text.h"
#include "presentation/display_text.h"

namespace yh::presentation {

using core::Regex;

namespace {

constexpr std::string_view GENERIC_LABEL = "关键信息";
constexpr std::string_view PLAIN_OPTION_DESCRIPTION = "选择后会重新匹配对应的清单与定额。";

template <std::size_t N>
bool in_words(const std::array<std::string_view, N>& words, std::string_view text) {
    return std::find(words.begin(), words.end(), text) != words.end();
}

// A name without an alias is returned as it is, so unknown fields pass through.
std::string resolve_alias(std::string_view field) {
    for (const FieldAlias& alias : QUESTION_FIELD_ALIASES) {
        if (alias.field == field) return std::string(alias.alias);
    }
    return std::string(field);
}

// The word boundaries make whole names match: the underscore counts as a word character, so
// "method" is not found inside "construction_method". The order of the alternatives therefore does
// not decide between a short name and a longer one ending in it.
const Regex& reason_field_pattern() {
    static const Regex RE = caseless(
        R"(\b(?:construction_method|connection_method|installation_method|paving_method|curing_method|)"
        R"(transport_distance|layering_plan|cement_content|layer_count|method|layers|thickness|diameter|location|)"
        R"(depth|distance|masonry_type|wall_process|fixture_type|equipment_type|electrical_scope|road_material|)"
        R"(pavement_material|fire_subsystem|concrete_member|system_scope|inspection_well_scope|drain_grate_scope|)"
        R"(project_type)\b)");
    return RE;
}

const Regex& method_pattern() {
    static const Regex RE = caseless(METHOD_CLARIFICATION_PATTERN);
    return RE;
}

// Null means the name has no special wording, and option_presentation then keeps its plain title
// and description.
const MethodOption* method_option(std::string_view name) {
    for (const MethodOption& option : METHOD_OPTIONS) {
        if (option.method == name) return &option;
    }
    return nullptr;
}

bool context_is_paving(std::string_view context) {
    return core::contains_any(context, {"道路", "路面", "沥青", "摊铺"});
}

// Every way an answer may be written: each method word it holds (or the whole
// text), without blanks, with and without "施工", "连接" and "法".
std::set<std::string> answer_variants(const Json& answer) {
    // Blank input returns an empty set, so a blank answer matches nothing, not even another blank.
    std::set<std::string> out;
    const std::string text = core::to_lower(core::strip(text_of(answer)));
    if (text.empty()) return out;
    std::vector<std::string> tokens = method_pattern().findall(text);
    // Text without a method word is compared as a whole, which lets the same matching serve other
    // fields, such as a thickness.
    if (tokens.empty()) tokens.push_back(text);
    for (const std::string& token : tokens) {
        const std::string compact = core::remove_spaces(token);
        if (compact.empty()) continue;
        const std::string no_work = core::replace_all(compact, "施工", "");
        const std::string no_joint = core::replace_all(compact, "连接", "");
        const std::string no_method = core::replace_all(compact, "法", "");
        // Taken as one token, "热熔法施工" gives itself, "热熔法" without "施工", "热熔施工" without "法", and
        // the bare "热熔". That last form lets it meet an answer written in the short way.
        const std::string bare = core::replace_all(core::replace_all(no_work, "连接", ""), "法", "");
        for (const std::string& variant : {compact, no_work, no_joint, no_method, bare}) {
            // A word such as "施工" alone would leave nothing and match any
            // other such word; an empty variant names no fact.
            if (!variant.empty()) out.insert(variant);
        }
    }
    return out;
}

}  // namespace

const QuestionCopy* question_copy(std::string_view field) {
    for (const QuestionCopy& copy : QUESTION_COPY) {
        if (copy.field == field) return &copy;
    }
    return nullptr;
}

std::string_view question_field_label(std::string_view field) {
    for (const QuestionLabel& label : QUESTION_LABELS) {
        if (label.field == field) return label.label;
    }
    return {};
}

// An explicit field wins unless it is blank or the generic one; then the first field name found in
// the reason is used, and failing that the generic field. Aliases are resolved on both paths, so
// questions naming one field differently compare equal.
std::string question_field(const Json& question) {
    return guarded(
        "question_field",
        [&] {
            const std::string raw = field_trimmed(question, "field");
            if (!raw.empty() && raw != GENERIC_FIELD) return resolve_alias(raw);
            const std::string reason = field_text(question, "reason");
            // The search ignores case, but the alias comparison is exact, so the match is lowered
            // first.
            if (auto match = reason_field_pattern().search(reason)) return resolve_alias(core::to_lower(match->str()));
            return std::string(GENERIC_FIELD);
        },
        [] { return std::string(GENERIC_FIELD); });
}

std::string question_label(const Json& question) {
    const std::string_view label = question_field_label(question_field(question));
    return std::string(label.empty() ? GENERIC_LABEL : label);
}

bool is_custom_word(std::string_view text) { return in_words(CUSTOM_CLARIFICATION_OPTIONS, text); }
bool is_defer_word(std::string_view text) { return in_words(DEFER_CLARIFICATION_OPTIONS, text); }
// Covers custom words, defer words and the combined "other or unsure" option: entries that offer
// an action and no fact about the work.
bool is_placeholder_word(std::string_view text) {
    return is_custom_word(text) || is_defer_word(text) || text == OTHER_OR_UNSURE_OPTION;
}

// Wraps one value for display. A blank value is shown under the empty-value label, and a name with
// its own row in the method table gets that title and description.
Json option_presentation(const Json& value) {
    std::string name = core::strip(text_of(value));
    if (name.empty()) name = std::string(catalogue::EMPTY_VALUE_LABEL);
    std::string title = name;
    std::string description(PLAIN_OPTION_DESCRIPTION);
    if (const MethodOption* row = method_option(name)) {
        title = std::string(row->title);
        description = std::string(row->description);
    }
    // The name is appended only where the title differs, so a plain option is not shown twice.
    // This line must precede the return, which moves title away.
    std::string display = title == name ? title : title + "  ·  " + name;
    return Json{{"value", name},
                {"title", std::move(title)},
                {"professional_name", name},
                {"description", std::move(description)},
                {"display", std::move(display)}};
}

// Folds a few spellings into one form, so "热熔" and "热熔法" become a single choice. Blank and
// placeholder words give an empty text, which clarification_choice_values discards; other text is
// only stripped.
std::string normalise_method_choice(const Json& value) {
    const std::string text = core::strip(text_of(value));
    if (text.empty() || is_placeholder_word(text)) return {};
    if (text == "机械施工") return "机械";
    if (text == "人工施工") return "人工";
    if (text == "热熔") return "热熔法";
    if (text == "冷粘") return "冷粘法";
    if (text == "自粘") return "自粘法";
    return text;
}

// Gathers choices in a fixed order, the question's own options, then those of related questions,
// then method words from the texts, and the first occurrence sets the position. Fields other than
// "method" stop after the options.
std::vector<std::string> clarification_choice_values(const Json& question, const Json& result, std::string_view field) {
    std::vector<std::string> values;
    const bool method = field == "method";
    auto add = [&](const Json& value) {
        std::string cleaned = method ? normalise_method_choice(value) : core::strip(text_of(value));
        // Placeholders are checked again because only the method path has filtered them so far.
        if (cleaned.empty() || is_placeholder_word(cleaned)) return;
        if (std::find(values.begin(), values.end(), cleaned) != values.end()) return;
        values.push_back(std::move(cleaned));
    };
    auto add_options = [&](const Json& q) {
        for (const Json& option : core::get_list(q, "options")) add(option);
    };

    const std::string work_item = field_trimmed(question, "work_item_id");
    auto same_item = [&](const Json& other) {
        const std::string other_item = field_trimmed(other, "work_item_id");
        // A missing id on either side counts as the same item; only two different ids keep
        // questions apart.
        return work_item.empty() || other_item.empty() || other_item == work_item;
    };

    add_options(question);
    std::vector<const Json*> related;
    for (const Json* other : maps_at(result, "clarification_questions")) {
        if (question_field(*other) == field && same_item(*other)) related.push_back(other);
    }
    for (const Json* other : related) add_options(*other);
    if (!method) return values;

    // From here on method words are read from running text: the reasons of this question and its
    // related ones, and the titles of quota lines and review candidates.
    std::vector<std::string> parts = {field_text(question, "reason")};
    for (const Json* other : related) parts.push_back(field_text(*other, "reason"));
    for (const Json* proposal : visible_proposals(result)) {
        // Uses the same rule as same_item: a proposal is skipped only when both ids are present
        // and differ.
        if (!work_item.empty() && !field_trimmed(*proposal, "work_item_id").empty() &&
            field_trimmed(*proposal, "work_item_id") != work_item) {
            continue;
        }
        for (std::string_view list : {"quota_lines", "review_candidates"}) {
            for (const Json* line : maps_at(*proposal, list)) parts.push_back(field_text(*line, "title"));
        }
    }
    // Words found in the texts go through add as well, so they are folded and checked for repeats
    // like the listed options.
    for (const std::string& word : method_pattern().findall(core::join(parts, " "))) add(word);

    auto has = [&](std::string_view word) { return std::find(values.begin(), values.end(), word) != values.end(); };
    const bool mechanical_paving = has("机械摊铺") || has("机械铺筑");
    const bool manual_paving = has("人工摊铺") || has("人工铺筑");
    // A precise paving word makes the general one redundant. From "机械", "机械摊铺" and "人工" only "机械"
    // is removed; "人工" stays, because no manual paving word is present.
    std::erase_if(values, [&](const std::string& value) {
        return (mechanical_paving && (value == "机械" || value == "机械施工")) ||
               (manual_paving && (value == "人工" || value == "人工施工"));
    });
    return values;
}

Json contextual_method_option(const Json& value, std::string_view context) {
    Json option = option_presentation(value);
    const std::string method = core::strip(text_of(value));
    // Only title, display and description change. The value stays "人工" or "机械", so the submitted
    // answer does not depend on the context.
    if (context_is_paving(context) && (method == "人工" || method == "机械")) {
        const char* title = method == "人工" ? "人工铺筑" : "机械摊铺";
        option["title"] = title;
        option["display"] = title;
        option["description"] = "按现场实际使用的铺筑方式重新核对对应定额。";
    }
    return option;
}

// The first fitting case wins: a general manual or mechanical choice, or a paving context, comes
// before wiring and pipe or membrane joints. With "明配" and "人工" both on offer, the paving example
// is returned.
std::string method_placeholder(const std::vector<std::string>& choices, std::string_view context,
                               std::string_view fallback) {
    auto any_choice = [&](auto&& test) { return std::any_of(choices.begin(), choices.end(), test); };
    if (any_choice([](const std::string& c) { return c == "人工" || c == "机械"; }) || context_is_paving(context)) {
        return "例如：机械摊铺或人工铺筑";
    }
    if (any_choice([](const std::string& c) { return c == "明配" || c == "暗配"; })) return "例如：明配或暗配";
    if (any_choice([](const std::string& c) { return core::contains_any(c, {"熔", "粘", "承插", "焊接"}); })) {
        return "例如：热熔连接、粘接或承插连接";
    }
    return std::string(fallback);
}

bool clarification_answer_is_placeholder(const Json& answer) {
    const std::string text = core::strip(text_of(answer));
    return text.empty() || is_placeholder_word(text);
}

// One shared variant is enough, and the order of the arguments does not matter. "机械施工" matches
// "机械" through the form without "施工"; an answer naming several methods matches if one of them
// agrees.
bool clarification_answers_match(const Json& first, const Json& second) {
    return guarded(
        "clarification_answers_match",
        [&] {
            const std::set<std::string> a = answer_variants(first);
            const std::set<std::string> b = answer_variants(second);
            return std::any_of(a.begin(), a.end(), [&](const std::string& v) { return b.count(v) > 0; });
        },
        [] { return false; });
}

}  // namespace yh::presentation
