// Clarification answers: the submitted answer, the rules that bind it to its
// question, the chain of answered turns with its next query and display,
// and the proposal confirmation toggle.

#include <map>
#include <set>

#include "app/main_window.h"
#include "app/main_window_support.h"
#include "components/composer.h"
#include "components/message_feed.h"
#include "components/widget_text.h"
#include "core/text.h"
#include "pipeline/answer_folding.h"
#include "pipeline/confirmation_gate.h"
#include "presentation/clarification_view_model.h"
#include "presentation/clarification_wording.h"
#include "presentation/display_safety.h"
#include "presentation/presentation_questions.h"
#include "services/session_records.h"

namespace yh::app {

using components::qs;
using components::utf8;

namespace {

// The limit counts what core::length returns for the stripped answer: 80 still passes in
// merge_selected_clarification, 81 is refused.
constexpr std::size_t ANSWER_LIMIT = 80;
constexpr const char* WAIT_FOR_ANALYSIS_TEXT = "请等待当前分析结束后再提交";

// The final result wins and the retrieval snapshot stands in until there is one. What comes back
// need not be an object, so callers check it first; it is a reference into the turn and must not
// outlive it.
const Json& turn_result(const Json& turn) {
    const Json& final_result = core::get(turn, "final_result");
    return final_result.is_object() ? final_result : core::get(turn, "retrieval_snapshot");
}

// The question of the display copy's presentation list with that id.
std::optional<Json> presentation_question(const Json& display, const std::string& question_id) {
    // The list is rebuilt from the sanitized copy rather than looked up in the stored result, so
    // callers pass the display copy. Only the listed id is stripped; the given id is compared as
    // it stands.
    const Json questions = presentation::build_presentation_clarification_questions(display);
    if (!questions.is_array()) return std::nullopt;
    for (const Json& question : questions) {
        if (core::strip(core::get_text(question, "id")) == question_id) return question;
    }
    return std::nullopt;
}

// Applies one answer to the query: the replaced answer's last occurrence
// becomes the new one, else the new one is appended when not yet there,
// joined as the pipeline joins an answer to its work item (never as a clause
// of its own that could read as another work item).
void apply_answer(std::string& query, const std::string& answer, const std::string& replaced) {
    // Searching from the end leaves an equal phrase earlier in the request alone: with "A B A",
    // replaced "A" and answer "C", the query becomes "A B C". A replaced text that is no longer in
    // the query falls through to the append below.
    if (!replaced.empty()) {
        const std::size_t at = query.rfind(replaced);
        if (at != std::string::npos) {
            query.replace(at, replaced.size(), answer);
            return;
        }
    }
    // The containment test is a plain substring search, so applying the same answer twice adds it
    // once. An empty answer appends nothing.
    if (!answer.empty() && query.find(answer) == std::string::npos) query += std::string(pipeline::ANSWER_JOINER) + answer;
}

}  // namespace

Json clarification_revision(const Json& turn) {
    const Json& edits = core::get_list(turn, "human_edits");
    // Edits are stored oldest first, so the walk runs backwards and the first match is the newest.
    // Edits of other types, such as those not made by a clarification, are passed over.
    for (auto it = edits.rbegin(); it != edits.rend(); ++it) {
        if (it->is_object() && core::get_text(*it, "type") == "clarification_response") return *it;
    }
    return Json::object();
}

std::vector<Json> turn_lineage(const Json& turns, const std::string& turn_id) {
    // The pointers refer into `turns`, which stays unchanged during the walk. When two turns share
    // an id the later one wins, and a turn with an empty id is never reached because the walk
    // stops at an empty id.
    std::map<std::string, const Json*> by_id;
    if (turns.is_array()) {
        for (const Json& turn : turns) {
            if (turn.is_object()) by_id[core::get_text(turn, "turn_id")] = &turn;
        }
    }
    std::vector<Json> chain;
    std::set<std::string> visited;
    std::string current = turn_id;
    // The walk goes from the newest turn back to the request it started from. If C replaces B and
    // B replaces A, it collects C, B, A and returns A, B, C. An id that is not in the list also
    // ends it, so the front is then the oldest turn that could be found, and an unknown start
    // gives an empty chain.
    while (!current.empty() && !visited.count(current)) {
        const auto found = by_id.find(current);
        if (found == by_id.end()) break;
        visited.insert(current);
        chain.push_back(*found->second);
        current = core::get_text(clarification_revision(*found->second), "replaces_turn_id");
    }
    return {chain.rbegin(), chain.rend()};
}

std::pair<std::string, std::vector<std::string>> analysis_request_display(const Json& turns,
                                                                          const std::string& turn_id) {
    const std::vector<Json> chain = turn_lineage(turns, turn_id);
    if (chain.empty()) return {};
    const Json& root = chain.front();
    std::string text = core::strip(core::get_text(root, "display_query"));
    if (text.empty()) text = core::strip(core::get_text(root, "query"));
    std::vector<std::string> keys;
    std::map<std::string, std::string> lines;
    // Starts at 1 because the root supplies the request text; each later turn supplies one answer.
    for (std::size_t i = 1; i < chain.size(); ++i) {
        const Json revision = clarification_revision(chain[i]);
        const std::string answer = core::strip(core::get_text(revision, "answer"));
        if (answer.empty()) continue;
        std::string label = core::get_text(revision, "label");
        if (label.empty()) label = "补充条件";
        std::string key = core::get_text(revision, "question_id");
        if (key.empty()) key = label;
        // A question keeps the place of its first answer but shows its latest one. Answers q1=a,
        // q2=b, q1=c give two lines, q1 with c and then q2 with b. Without a question id the label
        // serves as the key, so unlabelled answers without an id share one line.
        if (!lines.count(key)) keys.push_back(key);
        lines[key] = label + "：" + answer;
    }
    std::vector<std::string> ordered;
    for (const auto& key : keys) ordered.push_back(lines[key]);
    return {text, ordered};
}

std::string effective_clarification_query(const Json& turns, const std::string& turn_id, const std::string& answer,
                                          const std::string& replaced_answer) {
    const std::vector<Json> chain = turn_lineage(turns, turn_id);
    std::string query = chain.empty() ? std::string() : core::strip(core::get_text(chain.front(), "query"));
    // With no root text there is nothing to extend, so the new answer alone becomes the query and
    // earlier answers of the chain are not replayed.
    if (query.empty()) return core::strip(answer);
    // Replays the answers in the order they were given, since a later one may replace text that an
    // earlier one added. Root "Q" with answer "a", then "b" with previous answer "a", gives Q,
    // joiner, "a" and then Q, joiner, "b". The new answer comes last for the same reason.
    for (std::size_t i = 1; i < chain.size(); ++i) {
        const Json revision = clarification_revision(chain[i]);
        apply_answer(query, core::strip(core::get_text(revision, "answer")),
                     core::strip(core::get_text(revision, "previous_answer")));
    }
    apply_answer(query, core::strip(answer), core::strip(replaced_answer));
    return query;
}

bool merge_selected_clarification(const Json& result, const std::string& answer, const std::string& question_id) {
    if (!result.is_object()) return false;
    const std::string trimmed = core::strip(answer);
    const std::string id = core::strip(question_id);
    if (trimmed.empty() || core::length(trimmed) > ANSWER_LIMIT || id.empty()) return false;
    const Json display = presentation::sanitize_result_for_display(result);
    const std::optional<Json> question = presentation_question(display, id);
    if (!question) return false;
    // The question comes from the display copy, but its work item is looked up in the raw result.
    // A match there is enough to bind the answer.
    const std::string work_item_id = core::get_text(*question, "work_item_id");
    for (const Json& item : core::get_list(result, "work_items")) {
        if (item.is_object() && !work_item_id.empty() && core::get_text(item, "id") == work_item_id) return true;
    }
    // A question without a matching work item binds only if it is marked as presentation-only, and
    // then only if the result still carries some request text to attach the answer to: its
    // original query, its query or the source span of a work item.
    if (!core::truthy(core::get(*question, "_presentation_only"))) return false;
    if (!core::strip(core::get_text(result, "original_query")).empty() ||
        !core::strip(core::get_text(result, "query")).empty()) {
        return true;
    }
    for (const Json& item : core::get_list(result, "work_items")) {
        if (item.is_object() && !core::strip(core::get_text(item, "source_span")).empty()) return true;
    }
    return false;
}

void QuotaQtApp::answer_clarification(const QString& turn_id_text, const QString& question_id_text,
                                      const QString& answer_text) {
    const std::string turn_id = utf8(turn_id_text);
    const std::string question_id = utf8(question_id_text);
    if (busy()) {
        // Not taken: the card stays answerable and says why nothing happened.
        feed_->refuse_clarification(turn_id, question_id_text, QString::fromUtf8(WAIT_FOR_ANALYSIS_TEXT));
        return;
    }
    if (!session_) return;
    // The cast selects the read-only lookup; set_proposal_confirmation uses the writable one.
    const Json* turn = services::find_turn(static_cast<const Json&>(*session_), turn_id);
    if (turn == nullptr) return;

    // This turn may itself come from an answer to the same question. Repeating that answer would
    // change nothing, so it is only acknowledged; a different answer goes on.
    const Json revision = clarification_revision(*turn);
    if (core::get_text(revision, "question_id") == question_id &&
        presentation::clarification_answers_match(core::get(revision, "answer"), Json(utf8(answer_text)))) {
        feed_->add_next_step("这项补充已经提交", "当前结果正在使用这条条件重新匹配，不需要再次点击。", false, {},
                             turn_id);
        return;
    }
    // Keeps the chain from forking: once another turn replaces this one, the old card starts
    // nothing more. A cancelled replacement does not count, so a question whose analysis was
    // stopped can be answered again.
    for (const Json& other : core::get_list(*session_, "turns")) {
        if (!other.is_object()) continue;
        if (core::get_text(clarification_revision(other), "replaces_turn_id") != turn_id) continue;
        const std::string status = core::get_text(other, "status");
        if (status == "cancelled") continue;
        const bool running = status == "searching" || status == "ai_running";
        feed_->add_next_step("这项问题已经更新",
                             running ? "请等待当前结果更新完成；旧问题不会再次启动新的分析。"
                                     : "请查看最新结果中的状态；旧问题不会再次启动新的分析。",
                             false, {}, turn_id);
        return;
    }

    const Json& stored = turn_result(*turn);
    const Json result = stored.is_object() ? stored : Json::object();
    const Json display = presentation::sanitize_result_for_display(result);
    const std::optional<Json> question = presentation_question(display, question_id);
    if (!question) return;

    const std::string answer = core::strip(utf8(answer_text));
    // Checked before any member or the composer is touched, so a placeholder choice leaves no
    // half-prepared answer behind.
    if (presentation::clarification_answer_is_placeholder(Json(answer))) {
        feed_->add_next_step("请填写具体施工条件", "“自行填写”和“暂不确定”不是施工参数，不会提交或启动重新分析。", true,
                             {}, turn_id);
        return;
    }

    const Json view = presentation::build_clarification_view_model(*question, display, revision);
    std::string label = core::get_text(view, "label");
    if (label.empty()) label = "补充条件";
    std::string context = core::get_text(view, "work_item_context");
    if (context.empty()) context = "当前施工事项";
    Json response = Json::object();
    response["type"] = "clarification_response";
    response["question_id"] = question_id;
    response["label"] = label;
    response["answer"] = answer;
    response["work_item_context"] = context;
    // This link is what turn_lineage follows from the new turn back to this one, and what the loop
    // above uses to recognise an answered turn.
    response["replaces_turn_id"] = turn_id;

    // send() takes no arguments, so the answer's binding is left in these members and its text in
    // the composer before the call.
    clarification_turn_id_ = turn_id;
    clarification_question_id_ = question_id;
    clarification_context_ = response;
    composer_->set_text(qs(answer));
    // send() returns nothing, so a changed request counter is the sign that a request was started.
    const long long before = request_id_;
    send();
    // Locked only once the answer is really on its way.
    if (request_id_ != before) feed_->lock_clarifications(turn_id, question_id_text, qs(answer));
}

void QuotaQtApp::set_proposal_confirmation(const QString& turn_id_text, int index, bool confirmed) {
    const std::string turn_id = utf8(turn_id_text);
    if (!session_ || turn_id.empty()) return;
    Json* turn = services::find_turn(*session_, turn_id);
    if (turn == nullptr) return;
    Json* result = nullptr;
    // The same preference as turn_result, but here a writable pointer into the session record is
    // needed. The first object found is the only one edited.
    for (const char* key : {"final_result", "retrieval_snapshot"}) {
        const auto found = turn->find(key);
        if (found != turn->end() && found->is_object()) {
            result = &*found;
            break;
        }
    }
    if (result == nullptr) return;
    Json& proposals = (*result)["proposals"];
    // The index comes from the card, so it is checked against the stored list before use; the
    // negative test precedes the cast to an unsigned type.
    if (!proposals.is_array() || index < 0 || static_cast<std::size_t>(index) >= proposals.size()) return;
    Json& proposal = proposals[static_cast<std::size_t>(index)];
    if (!proposal.is_object()) return;
    // The gate overrides the card: a proposal that may not be confirmed is set to false whatever
    // was asked, and the method ends before the save.
    if (!pipeline::proposal_confirmable(proposal)) {
        proposal["confirmed"] = false;
        return;
    }
    proposal["confirmed"] = confirmed;
    const Json edited = proposals;  // the turn operation writes into the turn
    services::set_turn_proposals(*session_, turn_id, edited);
    save_session();
}

}  // namespace yh::app
