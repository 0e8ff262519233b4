/*
 * Turns a pricing result, the AI's answer text and an optional revision into the one view a
 * suggestion card shows: headline, reasons, current question, bill line, quota lines and whether
 * the user may confirm. build works on a display copy of the result and takes the first visible
 * proposal as its subject. Questions and review are worked out before the state, because state,
 * headline and confirmability depend on them. Helpers pass around pointers into that copy, so it
 * has to stay alive and unchanged until the view is complete. The two text helpers in detail
 * reduce work content and the AI answer to one plain sentence.
 */
#include "presentation/suggestion_view_model.h"

#include <optional>
#include <utility>
#include <vector>

#include "catalogue/vocabulary.h"
#include "core/regex.h"
#include "core/text.h"
#include "pipeline/confirmation_gate.h"
#include "presentation/clarification_view_model.h"
#include "presentation/clarification_wording.h"
#include "presentation/clipboard_rows.h"
#include "presentation/display_codes.h"
#include "presentation/display_safety.h"
#include "presentation/display_text.h"
#include "presentation/presentation_questions.h"
#include "presentation/result_view_models.h"

namespace yh::presentation {

using core::Regex;

namespace {

struct AttributeLabel {
    std::string_view key;
    std::string_view label;
};

// Attribute keys that may become a reason row; a key missing here gives no row. Several keys share
// 施工方式 on purpose: ReasonRows compares label and value, so the same wording arriving under two of
// them shows once.
constexpr AttributeLabel ATTRIBUTE_LABELS[] = {
    {"thickness", "材料厚度"}, {"diameter", "管径"},          {"strength_grade", "强度等级"},
    {"method", "施工方式"},    {"pump", "混凝土输送"},        {"cast_in_place", "构件做法"},
    {"hot_melt", "施工方式"},  {"self_adhesive", "施工方式"},
};

// Keys whose attribute can name the work method in the headline. The order here has no effect:
// work_method walks the item's attributes and stops at the first one whose key is listed.
constexpr std::string_view METHOD_ATTRIBUTE_KEYS[] = {"pump", "method", "hot_melt", "cast_in_place", "self_adhesive"};

std::string_view attribute_label(std::string_view key) {
    for (const AttributeLabel& row : ATTRIBUTE_LABELS) {
        if (row.key == key) return row.label;
    }
    // The empty label means "do not show"; reason_rows tests for it before adding a row.
    return {};
}

// Prefers the wording of the source text and falls back to the normalised value field when the
// source is blank.
std::string attribute_wording(const Json& attribute) {
    std::string source = field_trimmed(attribute, "source");
    return source.empty() ? field_trimmed(attribute, "value") : source;
}

// ---- headline -----------------------------------------------------------------------

std::string work_method(const Json& display, const std::vector<const Json*>& attributes) {
    // The method in the result's conditions wins over the work item's attributes. An empty return
    // is normal and makes the headline leave out its "按…施工" part.
    std::string method = field_trimmed(core::get_map(display, "conditions"), "method");
    if (method.empty()) {
        for (const Json* attribute : attributes) {
            const std::string key = field_text(*attribute, "key");
            if (std::find(std::begin(METHOD_ATTRIBUTE_KEYS), std::end(METHOD_ATTRIBUTE_KEYS), key) ==
                std::end(METHOD_ATTRIBUTE_KEYS)) {
                continue;
            }
            // Takes the source wording without falling back to value, unlike attribute_wording,
            // and stops at this attribute even if its source is blank.
            method = field_trimmed(*attribute, "source");
            break;
        }
    }
    // The two short forms get the suffix 法 so that they read well in "按热熔法施工"; other wordings pass
    // through unchanged.
    if (method == "热熔") return "热熔法";
    if (method == "自粘") return "自粘法";
    return method;
}

// Builds one sentence from a base and an ending. With location 屋面, thickness 3mm, material 卷材 and
// method 热熔, the phrase is "3mm 卷材" and a settled result reads "推荐屋面采用 3mm 卷材，按热熔法施工。". If
// confirmation is needed or the line is only a candidate, the base becomes "当前识别为屋面 3mm 卷材", so
// that nothing open is worded as a recommendation.
std::string recommendation_headline(const Json& display, const std::string& fallback_name, bool needs_confirmation,
                                    const Json* question, bool candidate_only) {
    const std::vector<const Json*> items = maps_at(display, "work_items");
    // The headline speaks about the first work item; without one, the empty map leaves the fields
    // blank and the wording falls back to fallback_name.
    const Json& item = items.empty() ? core::json_empty_map() : *items.front();
    const std::string location = field_trimmed(item, "location");
    const std::string object = field_trimmed(item, "object");
    const std::string material = field_trimmed(item, "material");
    const std::vector<const Json*> attributes = maps_at(item, "attributes");
    std::string thickness;
    for (const Json* attribute : attributes) {
        if (field_text(*attribute, "key") == "thickness") {
            thickness = attribute_wording(*attribute);
            break;
        }
    }
    const std::string method = work_method(display, attributes);

    std::vector<std::string> pieces;
    if (!thickness.empty()) pieces.push_back(thickness);
    if (!material.empty()) pieces.push_back(material);
    std::string phrase = core::join(pieces, " ");
    // The object stands in for a missing location. It is skipped when the phrase already contains
    // it, so that a material which names the object is not followed by the same word again.
    if (location.empty() && !object.empty() && !core::contains(phrase, object)) phrase += object;

    // Both flags soften the base in the same way; they differ in the ending chosen below, where
    // needs_confirmation is tested first.
    const bool tentative = needs_confirmation || candidate_only;
    std::string base;
    if (!location.empty() && !phrase.empty()) {
        base = tentative ? "当前识别为" + location + " " + phrase : "推荐" + location + "采用 " + phrase;
    } else if (!phrase.empty()) {
        base = tentative ? "当前识别为" + phrase : "推荐采用 " + phrase;
    } else if (!location.empty()) {
        base = "已找到" + location + "对应的“" + fallback_name + "”候选";
    } else {
        base = "已找到“" + fallback_name + "”候选";
    }

    // The order of these endings matters. A recorded answer is reported as recorded even when a
    // known answer exists too. A known answer is worked into the sentence for a method question,
    // for example "，按热熔施工；资料仍需确认对应定额。". Otherwise the user is asked for the question's label, or
    // for 关键信息 when there is no question.
    if (needs_confirmation) {
        const std::string label = question ? question_label(*question) : "关键信息";
        const Json& q = question ? *question : core::json_empty_map();
        const std::string known = field_trimmed(q, "known_answer");
        if (field_text(q, "answer_status") == "recorded") return base + "；已记录" + label + "，当前资料仍需人工复核。";
        if (!known.empty() && question_field(q) == "method")
            return base + "，按" + known + "施工；资料仍需确认对应定额。";
        return base + "；还需要确认" + label + "。";
    }
    if (candidate_only) return base + (method.empty() ? "" : "，按" + method + "施工") + "；定额组合仍待核对。";
    return method.empty() ? base + "。" : base + "，按" + method + "施工。";
}

// ---- reason rows ------------------------------------------------------------------------

class ReasonRows {
  public:
    // Drops blank values and exact repeats of label and value. Two different values under one
    // label both stay, so two work items with different materials give two 材料类型 rows.
    void add(std::string_view label, const std::string& value, std::string_view status) {
        const std::string text = core::strip(value);
        if (text.empty() || find(label, text)) return;
        rows_.push_back(Json{{"label", std::string(label)}, {"value", text}, {"status", std::string(status)}});
    }
    // The pointer leads into rows_, so a later add may invalidate it. Change the row through it
    // before adding another.
    Json* first_with_label(std::string_view label) {
        for (Json& row : rows_) {
            if (core::get_text(row, "label") == label) return &row;
        }
        return nullptr;
    }
    // Moves the rows out in the order they were added, so this has to be the last call on the
    // object.
    Json take(std::size_t limit) {
        Json out = Json::array();
        for (std::size_t i = 0; i < rows_.size() && i < limit; ++i) out.push_back(std::move(rows_[i]));
        return out;
    }

  private:
    bool find(std::string_view label, const std::string& value) const {
        for (const Json& row : rows_) {
            if (core::get_text(row, "label") == label && core::get_text(row, "value") == value) return true;
        }
        return false;
    }
    std::vector<Json> rows_;
};

// Collects the recognised facts as confirmed rows, then lets the question correct the row that
// carries its label. The facts must come first, since the question looks for an existing row to
// downgrade before it adds one of its own.
Json reason_rows(const Json& display, const Json* question) {
    ReasonRows rows;
    for (const Json* item : maps_at(display, "work_items")) {
        rows.add("使用部位", field_text(*item, "location"), "confirmed");
        rows.add("材料类型", field_text(*item, "material"), "confirmed");
        for (const Json* attribute : maps_at(*item, "attributes")) {
            const std::string_view label = attribute_label(field_text(*attribute, "key"));
            if (!label.empty()) rows.add(label, attribute_wording(*attribute), "confirmed");
        }
    }
    // Added after the attributes, so a method they already gave in the same words is not listed
    // twice.
    rows.add("施工方式", field_text(core::get_map(display, "conditions"), "method"), "confirmed");

    if (question) {
        const std::string label = question_label(*question);
        const std::string answer = field_trimmed(*question, "revision_answer");
        const std::string known = field_trimmed(*question, "known_answer");
        // The first row with the question's label is the one rewritten; further rows with that
        // label keep their value and status.
        Json* existing = rows.first_with_label(label);
        // A given answer replaces the row's value, or adds a row, with status review rather than
        // confirmed. With no answer, a missing row is added as missing, and an existing row with a
        // known answer 热熔 becomes "已识别：热熔（待确认）" with status review.
        if (!answer.empty()) {
            const std::string value = "已记录：" + answer + "（待资料复核）";
            if (existing) {
                (*existing)["value"] = value;
                (*existing)["status"] = "review";
            } else {
                rows.add(label, value, "review");
            }
        } else if (!existing) {
            rows.add(label, std::string(catalogue::UNCONFIRMED_VALUE_LABEL), "missing");
        } else if (!known.empty()) {
            (*existing)["value"] = "已识别：" + known + "（待确认）";
            (*existing)["status"] = "review";
        }
    }
    return rows.take(6);
}

// ---- pricing rows -----------------------------------------------------------------------

// Record id to catalogue record: the quotas, then the links under their quota
// id where that id is not yet present; a later quota record replaces an
// earlier one in its place.
class QuotaIndex {
  public:
    // Quotas go in before links because of the replace flag: a link can fill a gap but not
    // displace a quota. The entries point into display, which must outlive the index.
    explicit QuotaIndex(const Json& display) {
        for (const Json* record : maps_at(display, "quotas")) put(field_trimmed(*record, "record_id"), record, true);
        for (const Json* link : maps_at(display, "links")) put(field_trimmed(*link, "quota_record_id"), link, false);
    }
    // Looks for the record id first and falls back to the code when the id is blank or unknown.
    // With several records under one code, the earliest entry is returned. Null means that the row
    // has to describe itself.
    const Json* find(const Json& row) const {
        const std::string id = field_trimmed(row, "record_id");
        for (const auto& [key, record] : entries_) {
            if (!id.empty() && key == id) return record;
        }
        const std::string code = field_trimmed(row, "code");
        if (code.empty()) return nullptr;
        for (const auto& [key, record] : entries_) {
            if (field_trimmed(*record, "code") == code) return record;
        }
        return nullptr;
    }

  private:
    void put(const std::string& id, const Json* record, bool replace) {
        // Records without an id are left out, so the search by code cannot reach them either.
        if (id.empty()) return;
        for (auto& entry : entries_) {
            if (entry.first == id) {
                if (replace) entry.second = record;
                return;
            }
        }
        entries_.emplace_back(id, record);
    }
    std::vector<std::pair<std::string, const Json*>> entries_;
};

// Strips spaces and square brackets from the references and joins what is left: "[R1]" and " R2 "
// become "R1 / R2". Blank entries disappear.
std::string reference_list(const Json& map) {
    std::vector<std::string> refs;
    for (const Json& entry : core::get_list(map, "evidence_refs")) {
        std::string ref = core::strip(core::strip_chars(core::strip(text_of(entry)), "[]"));
        if (!ref.empty()) refs.push_back(std::move(ref));
    }
    return core::join(refs, " / ");
}

// Names the source with the most exact position at hand. A page wins, as in "本地结构化定额资料 · 第 12 页";
// the reference list is used when there is no page, and with neither the base stands alone. The
// two holders differ because the page belongs to the catalogue record and the references to the
// proposal or row.
std::string sources_text(std::string_view base, const Json& page_holder, const Json& ref_holder) {
    std::string out(base);
    const std::string page = field_trimmed(page_holder, "pdf_page");
    const std::string refs = reference_list(ref_holder);
    if (!page.empty()) {
        out += " · 第 " + page + " 页";
    } else if (!refs.empty()) {
        out += " · 索引 " + refs;
    }
    return out;
}

// The page as the record holds it (a number or a text), or the empty text.
Json page_of(const Json& record) {
    // The value keeps its type, so a numeric page stays a number in the view, while null, a list
    // or a map gives the empty text.
    const Json& page = core::get(record, "pdf_page");
    if ((page.is_string() || page.is_number()) && !text_of(page).empty()) return page;
    return "";
}

// Reads key_first from the first map and, if that is blank, key_second from the second. Callers
// use it to put a record's own edition or discipline before that of the whole result.
std::string first_or(const Json& first, const Json& second, std::string_view key_first, std::string_view key_second) {
    std::string text = field_trimmed(first, key_first);
    return text.empty() ? field_trimmed(second, key_second) : text;
}

// Name, code, unit and descriptive texts come from the proposal; edition, page and source come
// from the catalogue bill with the same record id. If no bill matches, the empty map stands in,
// and edition and discipline fall back to the display copy.
Json bill_row(const Json& display, const Json& proposal, const std::string& shown_title) {
    const std::string record_id = field_trimmed(proposal, "bill_record_id");
    const Json* record = nullptr;
    if (!record_id.empty()) {
        for (const Json* bill : maps_at(display, "bills")) {
            if (field_trimmed(*bill, "record_id") == record_id) {
                record = bill;
                break;
            }
        }
    }
    const Json& bill = record ? *record : core::json_empty_map();
    // The record id, source file and reference restore the line's evidence
    // as the result card's bill line does.
    return Json{{"record_id", record_id},
                {"name", shown_title},
                {"code", text_or(proposal, "bill_code")},
                {"unit", text_or(proposal, "bill_unit", catalogue::MISSING_UNIT_LABEL)},
                {"characteristics", field_text(proposal, "bill_characteristics")},
                {"feature_description", field_text(proposal, "bill_feature_description")},
                {"calculation_rule", field_text(proposal, "bill_calculation_rule")},
                {"work_content", field_text(proposal, "bill_work_content")},
                {"version", first_or(bill, display, "edition", "standard_edition")},
                {"discipline", first_or(bill, display, "discipline", "discipline")},
                {"pdf_page", page_of(bill)},
                {"source_path", core::get(bill, "source_path")},
                {"reference", core::get(bill, "reference")},
                {"sources", sources_text("本地结构化清单资料", bill, proposal)}};
}

// What was proposed (title, code, unit, factor, reason) is read from the row, and the evidence
// from the indexed record. When the index finds nothing, base is the row itself, so any evidence
// it carries is still shown.
Json quota_row(const Json& display, const QuotaIndex& index, const Json& row, bool candidates) {
    const Json* record = index.find(row);
    const Json& base = record ? *record : row;
    const std::string name = text_or(row, "title");
    std::string role = field_trimmed(row, "role");
    // A missing role depends on where the row came from: a review candidate counts as an
    // alternative, a chosen quota line as the main one.
    if (role.empty()) role = candidates ? "alternative" : "main";
    return Json{{"record_id", first_or(row, base, "record_id", "record_id")},
                {"name", name},
                {"code", text_or(row, "code")},
                {"unit", text_or(row, "unit", catalogue::MISSING_UNIT_LABEL)},
                {"sources", sources_text("本地结构化定额资料", base, row)},
                {"is_candidate", candidates},
                {"role", role},
                {"role_label", catalogue::role_label(role)},
                {"factor", core::get(row, "factor")},
                {"reason", readable_text(field_trimmed(row, "reason"))},
                {"version", first_or(base, display, "edition", "quota_edition")},
                {"discipline", first_or(base, display, "discipline", "discipline")},
                {"pdf_page", page_of(base)},
                {"source_path", core::get(base, "source_path")},
                {"reference", core::get(base, "reference")},
                {"work_summary", detail::plain_work_summary(core::get(base, "work_content"), name)}};
}

// ---- the view model ---------------------------------------------------------------------

std::string block_reason_of(const Json& proposal, const Json& review, const std::vector<const Json*>& visible) {
    // Explains why confirming is blocked, from the nearest cause outwards: this proposal's own
    // gate, then the blocking issues of the review joined with "；", then another visible proposal
    // that fails the gate. Warnings are not given as a reason. The last return covers a block that
    // none of these explains.
    if (!pipeline::proposal_confirmable(proposal)) return catalogue::proposal_block_reason(proposal);
    std::vector<std::string> details;
    for (const Json* issue : maps_at(review, "issues")) {
        if (field_text(*issue, "severity") == "blocking") details.push_back(field_trimmed(*issue, "detail"));
    }
    if (!details.empty()) return core::join(details, "；");
    for (const Json* other : visible) {
        if (!pipeline::proposal_confirmable(*other)) return catalogue::proposal_block_reason(*other);
    }
    return catalogue::proposal_block_reason(proposal);
}

Json build(std::string_view answer_text, const Json& result, const Json& revision_in) {
    const Json& revision = map_or_empty(revision_in);
    // proposal, visible, the rows and the index all refer into this copy, so it is const and lives
    // until build returns.
    const Json display = sanitize_result_for_display(result);
    const std::vector<const Json*> visible = visible_proposals(display);
    const Json& proposal = visible.empty() ? core::json_empty_map() : *visible.front();
    const Json questions = build_presentation_clarification_questions(display);
    const Json* first_question = questions.empty() ? nullptr : &questions.front();

    // The question the revision answers is looked up in the result's own list, since it may no
    // longer be among the questions still to be asked. It stays empty if the revision names no
    // question or an unknown one.
    std::optional<Json> recorded;
    const std::string revision_question = field_text(revision, "question_id");
    if (!revision_question.empty()) {
        for (const Json* question : maps_at(display, "clarification_questions")) {
            if (field_text(*question, "id") == revision_question) {
                recorded = build_clarification_view_model(*question, display, revision);
                break;
            }
        }
    }
    std::optional<Json> current;
    if (first_question) current = build_clarification_view_model(*first_question, display, revision);

    const std::vector<const Json*> lines = maps_at(proposal, "quota_lines");
    // Chosen quota lines take precedence. Review candidates are shown when there are no lines, and
    // the flag then marks the rows as candidates in quota_row and quota_line_review.
    const bool candidates = lines.empty();
    const std::vector<const Json*> rows = candidates ? maps_at(proposal, "review_candidates") : lines;

    std::string status = field_text(proposal, "status");
    if (status.empty()) status = field_text(display, "decision_status");
    // Either sign is enough: an open question holds the result back even if its status says ready,
    // and the status does so even if no question is left to show.
    const bool needs_confirmation = first_question || status == "needs_clarification";
    const std::string bill_title = field_trimmed(proposal, "bill_title");
    const std::string shown_title = bill_title.empty() ? std::string(catalogue::EMPTY_VALUE_LABEL) : bill_title;

    const Json provenance = build_ai_provenance_view_model(display);
    const Json review = detail::result_review_of_display_copy(display, questions);
    const bool review_has_issues = !core::get_list(review, "issues").empty();
    // Two gates must agree: the proposal's own and the review of the whole result. A sound first
    // proposal therefore stays unconfirmable while the review says no.
    const bool confirmable = pipeline::proposal_confirmable(proposal) && core::truthy_at(review, "confirmable");

    const std::string question_count = std::to_string(questions.size());
    const Json* headline_question = current ? &*current : first_question;
    const auto answer_recorded = [](const std::optional<Json>& view) {
        return view && field_text(*view, "answer_status") == "recorded";
    };
    std::string state;
    std::string state_label;
    std::string headline;
    // Confirmation is tested before the status, so an open question outranks ready_for_review.
    // Within this branch, having no candidate comes first, because the other headlines describe a
    // candidate.
    if (needs_confirmation) {
        state = "needs_confirmation";
        const std::string waiting = catalogue::status_label("needs_clarification");
        if (visible.empty()) {
            state_label = "等待补充 · " + question_count + " 项";
            std::string label = current ? field_trimmed(*current, "label") : std::string();
            if (label.empty()) label = first_question ? question_label(*first_question) : "关键信息";
            // With no question left and an answer recorded, the headline repeats that answer
            // instead of asking again. The state remains needs_confirmation, because the candidate
            // still has to be checked against the source material.
            headline = "当前还没有可靠候选，请先确认" + label + "。";
        } else if (!first_question && answer_recorded(recorded)) {
            state_label = "待资料复核";
            std::string label = field_trimmed(*recorded, "label");
            if (label.empty()) label = "补充条件";
            headline = "已记录" + label + "“" + field_text(*recorded, "revision_answer") + "”；当前候选仍需资料复核。";
        } else {
            if (answer_recorded(current)) {
                state_label = "待资料复核 · " + question_count + " 项";
            } else if (!questions.empty()) {
                state_label = waiting + " · " + question_count + " 项";
            } else {
                state_label = waiting;
            }
            headline = recommendation_headline(display, bill_title.empty() ? "待确认清单" : bill_title, true,
                                               headline_question, false);
        }
    } else if (status == "ready_for_review") {
        state = "ready";
        state_label = catalogue::status_label("ready_for_review");
        // Review issues are passed as candidate_only, so a ready result with open issues reads
        // "当前识别为…" and not "推荐…".
        headline = recommendation_headline(display, shown_title, false, nullptr, review_has_issues);
    } else if (!bill_title.empty() || !lines.empty()) {
        state = "partial";
        state_label = catalogue::status_label(status.empty() ? "multiple_valid_options" : status);
        headline = recommendation_headline(display, shown_title, false, nullptr, true);
    } else {
        state = "empty";
        state_label = catalogue::status_label("no_reliable_match");
        const std::vector<std::string> said = trimmed_texts_at(proposal, "assumptions");
        // If the catalogue has nothing for this proposal, its first assumption serves as the
        // headline; the general sentence about missing information is for the other cases.
        headline = catalogue_holds_nothing_for(proposal) && !said.empty()
                       ? said.front()
                       : "当前描述中还缺少可用于确定套价方案的信息。";
    }

    // "建议套用" needs a ready state, both gates open and no issue, not even a warning. A ready result
    // that has no issues but cannot be confirmed keeps this neutral title.
    std::string summary_title = "当前候选 · 待人工复核";
    if (state == "ready" && confirmable && !review_has_issues) {
        summary_title = "建议套用";
    } else if (state == "ready" && review_has_issues) {
        summary_title = "当前候选 · 重点复核";
    }

    // The open question shapes the reasons first, then the one the revision answered, so a
    // recorded answer still shows as a review row after its question has gone.
    const Json* reason_question = current ? &*current : (recorded ? &*recorded : first_question);
    const QuotaIndex index(display);
    Json quotas = Json::array();
    // The rows copy into the columns of the result's whole table: they carry
    // their work item and its confirmation, as the first proposal's lines.
    const Json context = line_context(display, proposal, 1);
    for (const Json* row : rows) {
        quotas.push_back(as_line_item(quota_row(display, index, *row, candidates), context, "定额",
                                      quota_line_review(*row, candidates)));
    }
    std::string match_level = field_trimmed(proposal, "match_level");
    if (match_level.empty()) match_level = "low";

    Json view = Json::object();
    view["state"] = state;
    view["state_label"] = state_label;
    view["provenance"] = provenance;
    view["headline"] = headline;
    // The AI's conclusion is held back while information is missing, so that it does not read as
    // final next to an open question.
    view["note"] = needs_confirmation ? "确认缺少的信息后，我会重新生成对应的套价方案。" : detail::ai_note(answer_text);
    view["summary_title"] = summary_title;
    view["reasons"] = reason_rows(display, reason_question);
    view["question"] = current ? *current : Json();
    view["bill"] = as_line_item(bill_row(display, proposal, shown_title), context, "清单", bill_line_review(proposal));
    // The count has to be read before the next statement moves the array away.
    view["quota_count"] = quotas.size();
    view["quotas"] = std::move(quotas);
    view["quota_truncated"] = false;
    view["has_details"] = !visible.empty();
    view["confirmable"] = confirmable;
    view["block_reason"] = confirmable ? std::string() : block_reason_of(proposal, review, visible);
    view["status_action"] = catalogue::status_action(status);
    view["match_level"] = match_level;
    view["match_level_label"] = catalogue::match_level_label(match_level);
    view["match_level_disclaimer"] = std::string(catalogue::MATCH_LEVEL_DISCLAIMER);
    view["assumptions"] = core::to_json_list(trimmed_texts_at(proposal, "assumptions"));
    std::vector<std::string> review_reasons;
    // Made readable before dedupe, since two different raw reasons can end up as the same
    // sentence.
    for (const std::string& reason : trimmed_texts_at(proposal, "source_review_reasons"))
        review_reasons.push_back(readable_text(reason));
    view["source_review_reasons"] = core::to_json_list(core::dedupe(review_reasons));
    view["source_review_required"] = core::truthy_at(proposal, "source_review_required");
    view["confirmed"] = core::truthy_at(proposal, "confirmed");
    view["review"] = review;
    std::vector<std::string> notes;
    // Notes are gathered from every visible proposal, unlike the fields above that describe the
    // first. The strings can be moved because the loop owns the temporary list.
    for (const Json* shown : visible)
        for (std::string& note : trimmed_texts_at(*shown, "ai_review_notes")) notes.push_back(std::move(note));
    view["ai_review_notes"] = core::to_json_list(core::dedupe(notes));
    return view;
}

}  // namespace

namespace detail {

// Reduces raw work content to one sentence. For example "工作内容：清理基层，铺贴卷材；收头 计量单位：m²" loses its
// label, is cut before 计量单位 and gets uniform separators, giving "简单说，这项定额已经包括：清理基层、铺贴卷材、收头。". If
// nothing is left, the title is used, and without a usable title a general hint to check the
// source.
std::string plain_work_summary(const Json& work_content, std::string_view title) {
    static const Regex LEADING_LABEL(R"(^\s*工作内容\s*[:：]\s*)");
    static const Regex MARKER(R"(\s*(?:计量单位|定\s*额\s*编\s*号|项\s*目\s*名\s*称|人\s*材\s*机)[:：]?)");
    static const Regex SEPARATORS("[,，;；]+");
    std::string text = core::replace_all(core::replace_all(text_of(work_content), "\r", " "), "\n", " ");
    // Characters from Unicode's private use area have no standard meaning and may not display, so
    // these are replaced by the unit text.
    text = core::replace_all(text, "\uE015", "m³");
    text = core::replace_all(core::replace_all(text, "\uE016", "m²"), "\uE01B", "m²");
    text = LEADING_LABEL.sub(text, "", 1);
    // Everything from the first table heading onwards belongs to other columns. The pattern allows
    // spaces inside the headings, so they are found even when the extracted text is spaced out.
    if (auto marker = MARKER.search(text)) text = text.substr(0, marker->start());
    text = core::strip_chars(core::remove_spaces(text), "，,、；;。 ");
    text = SEPARATORS.sub(text, "、");
    // The longer phrase must go first; the shorter replacement would otherwise turn it into
    // "等全部操作" and this one would no longer match.
    text = core::replace_all(text, "等全部操作过程", "等操作");
    text = core::replace_all(text, "全部操作过程", "全部操作");
    if (!text.empty()) return "简单说，这项定额已经包括：" + text + "。";
    if (!title.empty() && title != catalogue::EMPTY_VALUE_LABEL) {
        return "这项定额按“" + std::string(title) + "”计取；当前摘要未列出完整工序，请结合定额名称和资料依据复核。";
    }
    return "当前资料没有提取到可读的工作内容，请结合资料依据人工复核。";
}

// Takes the first non-blank line under the 结论 heading of the answer. The section ends at the next
// heading of one to three # signs or at the end of the text; a deeper heading does not end it. "-
// 推荐采用卷材。[R2]" becomes "推荐采用卷材。". Without such a section, the fixed sentence at the end is
// returned.
std::string ai_note(std::string_view answer_text) {
    static const Regex SECTION(R"((?:^|\n)#{1,3}[ \t]*结论[ \t]*\r?\n([\s\S]*?)(?=\n#{1,3}\s|\Z))");
    static const Regex REFERENCE(R"(\[R\d+\])");
    if (auto section = SECTION.search(answer_text)) {
        for (const std::string& line : core::split_lines(section->str(1))) {
            if (core::is_blank(line)) continue;
            std::string text = core::lstrip_chars(core::strip(line), "-• \t");
            text = REFERENCE.sub(text, "");
            std::string previous;
            // Repeats until nothing changes, because removing a full stop can uncover a space and
            // the reverse: "卷材。 。" needs two rounds to become "卷材". One full stop is then added
            // back.
            while (previous != text) {
                previous = text;
                text = core::strip_chars(core::strip(text), "。");
            }
            if (!text.empty()) return text + "。";
            // Later lines are not tried. If the first one holds nothing but bullets and
            // references, the fixed sentence is used.
            break;
        }
    }
    return "已基于本地清单与定额候选完成复核。";
}

}  // namespace detail

// Hands guarded two builders, the second running build on an empty answer and null inputs. build
// sets the same keys on every path, so both give a view of the same shape.
Json build_ai_suggestion_view_model(std::string_view answer_text, const Json& result, const Json& revision) {
    return guarded(
        "build_ai_suggestion_view_model", [&] { return build(answer_text, result, revision); },
        [] { return build("", Json(), Json()); });
}

}  // namespace yh::presentation
