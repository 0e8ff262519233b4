// From the composer's send to a running analysis job: refusals, query
// shaping, the new turn, the pending table, the waiting card and the job.

#include <QPushButton>
#include <algorithm>
#include <chrono>

#include "app/main_window.h"
#include "app/main_window_support.h"
#include "catalogue/display_format.h"
#include "catalogue/search.h"
#include "components/composer.h"
#include "components/message_feed.h"
#include "components/widget_text.h"
#include "core/clock.h"
#include "core/text.h"
#include "foundation/settings.h"
#include "pipeline/trade_vocabulary.h"
#include "services/request_orchestration.h"
#include "services/session_records.h"
#include "services/session_store.h"

namespace yh::app {

using components::qs;
using components::utf8;

namespace {

// Checks a typed description, stores it as a turn and hands it to starter_ under a fresh request
// id, then keeps a card of elapsed-time phases on screen while the job runs. send() drives this:
// its refusals come before the session, pending_ or the turn cards change, and the job starts
// last, once its pending entry, waiting card and cancel button are in place. Requests are keyed by
// id in pending_ and count as visible only while session_ has the same session id. Saves are
// queued on writer_ and answered through on_session_saved, which keeps unsaved_, the failure
// notices and the history list in step.
constexpr std::size_t DESCRIPTION_LIMIT = catalogue::MAX_QUERY_CHARS;
constexpr std::size_t SESSION_TITLE_CHARS = 28;

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// expanded again: replacing "a" with "aa" in "aba" gives "aabaa" and ends.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// One step of the waiting card, reached once start seconds have passed. The three texts may hold
// {profession}, {quota_edition} and {standard_edition}, which waiting_progress_phases fills in;
// any other placeholder would be shown as it stands.
struct PhaseRow {
    int start;
    const char* title;
    const char* detail;
    const char* activity;
};

// Steps are picked by elapsed seconds alone, not by reports from the job. The first row has to
// start at 0, because the card shows it at once, and rows stay in ascending order so that the
// activity lines read from oldest to newest.
constexpr PhaseRow AI_PHASES[] = {
    {0, "AI 正在理解施工描述", "识别部位、材料、规格和施工方式", "AI 已接收施工描述"},
    {3, "AI 正在拆分{profession}施工事项", "把一段描述拆成可分别判断的工作项", "AI 正在拆分{profession}事项"},
    {7, "AI 正在规划资料检索", "生成清单项目与定额 {quota_edition} 的检索方向（清单 {standard_edition}）",
     "AI 正在规划检索"},
    {12, "正在查询本地专业资料", "本地资料库只提供可验证的清单、定额和关系证据", "查询专业资料证据"},
    {18, "AI 正在筛选清单与定额候选", "根据施工语义和资料证据形成候选判断", "AI 正在筛选候选"},
    {28, "AI 正在判断缺失条件", "决定是否需要继续询问规格或施工方式", "AI 正在判断补充条件"},
    {42, "AI 正在形成套价方案", "组合主项、附加项和必要的换算关系", "AI 正在形成方案"},
    {58, "AI 正在进行专业校验", "用确定性校验检查 AI 选择是否越过资料边界", "AI 方案正在校验"},
    {72, "AI 正在完成最终审计", "完成主分析后才发布最终结果", "AI 正在完成最终审计"},
};

constexpr PhaseRow LOCAL_PHASES[] = {
    {0, "正在理解施工描述", "核对部位、材料、规格和施工方式", "施工描述已接收"},
    {2, "正在按{profession}专业分析", "把施工事项分开整理，避免漏项", "按{profession}专业开始分析"},
    {5, "正在查找本地资料", "查询清单 {standard_edition} 与定额 {quota_edition}",
     "查询清单 {standard_edition} / 定额 {quota_edition}"},
    {9, "正在整理候选方案", "对齐清单项目、定额子目和工作内容", "整理清单与定额候选"},
    {14, "正在检查缺失条件", "找出仍需你确认的规格或施工做法", "检查需要补充的施工条件"},
    {24, "正在核对事项完整性", "检查每个施工事项是否都有对应结果", "复查施工事项与候选结果的对应关系"},
    {40, "正在整理最终结果", "保留有资料依据的内容，并标出需要确认的条件", "整理可查看的结果与待确认项"},
};

constexpr const char* AI_PROMISE = "AI 完成主分析后才发布结论；本地资料只作为可验证的证据来源。";
constexpr const char* LOCAL_PROMISE = "完成后会显示当前匹配结果，并标出需要你确认的条件。";

// Reads the item's data, not its visible label. With nothing selected, or an item without data,
// the fallback is used, so the caller gets a non-empty edition as long as the fallback is one.
std::string selector_value(const QComboBox* combo, const char* fallback) {
    const QString data = combo->currentData().toString();
    return data.isEmpty() ? std::string(fallback) : utf8(data);
}

}  // namespace

// Returns an empty string when both editions can be served, otherwise the full refusal. With quota
// holding only "2020" and "2025" wanted, the quota label goes into the first list and "定额 2020"
// into the second; if the standard fails too, both land in the same sentence. Entries that are not
// strings are skipped, so a list made up only of those counts as unknown.
std::string missing_edition_text(const Json& editions, const std::string& quota_edition, const std::string& quota_label,
                                 const std::string& standard_edition, const std::string& standard_label) {
    std::vector<std::string> missing;
    std::vector<std::string> held;
    auto check = [&](const char* key, const char* kind, const std::string& wanted, const std::string& label) {
        std::vector<std::string> present;
        for (const Json& entry : core::get_list(editions, key)) {
            if (entry.is_string()) present.push_back(entry.get<std::string>());
        }
        // An unknown list refuses nothing.
        if (present.empty() || std::find(present.begin(), present.end(), wanted) != present.end()) return;
        missing.push_back(label);
        held.push_back(std::string(kind) + " " + core::join(present, "、"));
    };
    check("quota", "定额", quota_edition, quota_label);
    check("standard", "清单", standard_edition, standard_label);
    if (missing.empty()) return {};
    return "当前资料库没有" + core::join(missing, "、") + " 的资料（资料库中有：" + core::join(held, "；") +
           "）。请在顶部改选版本后再分析。";
}

// Copies the static rows into owned strings with the placeholders filled. An empty discipline is
// passed to discipline_label as null, so the wording for an unknown profession is decided there.
std::vector<WaitingPhase> waiting_progress_phases(bool ai_enabled, const std::string& discipline,
                                                  const std::string& quota_edition,
                                                  const std::string& standard_edition) {
    const std::string profession = catalogue::discipline_label(discipline.empty() ? Json(nullptr) : Json(discipline));
    auto fill = [&](const char* text) {
        std::string out = replace_all(text, "{profession}", profession);
        out = replace_all(out, "{quota_edition}", quota_edition);
        return replace_all(out, "{standard_edition}", standard_edition);
    };
    std::vector<WaitingPhase> phases;
    auto add = [&](const auto& rows) {
        for (const PhaseRow& row : rows)
            phases.push_back({row.start, fill(row.title), fill(row.detail), fill(row.activity)});
    };
    if (ai_enabled) {
        add(AI_PHASES);
    } else {
        add(LOCAL_PHASES);
    }
    return phases;
}

// Runs as a chain of early returns followed by a part that commits. The composer is cleared only
// after the last refusal, so a refused text is still there to edit. The commit order matters: the
// session must exist before the turn, the turn before its cards, and the pending entry before the
// job.
void QuotaQtApp::send() {
    if (busy()) return;
    if (history_loading()) {
        // The text stays in the composer and goes out once the session the
        // user opened is shown: never into the view that is about to go.
        if (core::strip(utf8(composer_->text())).empty()) return;
        // The warning appears once, however often send is pressed during the load; the flag then
        // marks that a send is owed.
        if (!send_after_load_) feed_->add_warning_keeping_transient(SEND_AFTER_LOAD_TEXT);
        send_after_load_ = true;
        return;
    }
    const std::string description = core::strip(utf8(composer_->text()));
    // A refused text keeps the question it may answer.
    if (description.empty()) {
        composer_->show_empty_send_notice();
        return;
    }
    // The length is taken from the stripped text, so surrounding blanks do not count. The 500 in
    // the notice is written out rather than derived from DESCRIPTION_LIMIT, so the two have to be
    // changed together.
    if (core::length(description) > DESCRIPTION_LIMIT) {
        feed_->add_warning("施工描述请控制在 500 字以内（当前 " + std::to_string(core::length(description)) +
                               " 字）。内容已保留在输入框，请删减后再发送。",
                           true);
        return;
    }
    const std::string selected_turn_id = std::exchange(clarification_turn_id_, std::string());
    const std::string selected_question_id = std::exchange(clarification_question_id_, std::string());
    Json prepared = std::exchange(clarification_context_, Json::object());
    const std::string quota_edition = selector_value(edition_, "2025");
    const std::string standard_edition = selector_value(standard_, "2024");
    // A request for an edition the catalogue lacks would only come back
    // empty: it is refused with what the catalogue holds, the text kept.
    if (const std::string refused =
            missing_edition_text(catalogue_editions_, quota_edition, utf8(edition_->currentText()), standard_edition,
                                 utf8(standard_->currentText()));
        !refused.empty()) {
        feed_->add_warning(refused, true);
        return;
    }
    // Has to run before ensure_session, which sets session_ and would make this call do nothing.
    clear_welcome_for_first_turn();

    // turns is a copy for building the query, while previous points into the live session. That
    // pointer is not used after create_turn, which adds to the same session.
    Json turns = session_ ? core::get_list(*session_, "turns") : Json::array();
    const Json* previous = nullptr;
    if (!selected_turn_id.empty() && session_) {
        previous = services::find_turn(static_cast<const Json&>(*session_), selected_turn_id);
    } else if (!turns.empty()) {
        previous = &core::get_list(*session_, "turns").back();
    }
    Json previous_result = nullptr;
    if (previous != nullptr) {
        const Json& final_result = core::get(*previous, "final_result");
        // A turn without a finished result still offers its retrieval snapshot as the ground for
        // matching an answer.
        previous_result = final_result.is_object() ? final_result : core::get(*previous, "retrieval_snapshot");
    }

    bool bound = false;
    std::string replace_turn_id;
    std::string replaced_answer;
    std::string effective;
    // The text counts as an answer only if merge_selected_clarification accepts it for the chosen
    // question. Otherwise bound stays false and the text is treated as an ordinary follow-up,
    // which replaces no turn.
    if (!selected_question_id.empty() && previous != nullptr) {
        bound = merge_selected_clarification(previous_result, description, selected_question_id);
    }
    if (bound) {
        replace_turn_id = core::get_text(*previous, "turn_id");
        const Json revision = clarification_revision(*previous);
        // An earlier answer is carried over only when it was given to this same question; an
        // answer to another question must not be taken for the one being replaced.
        if (core::get_text(revision, "question_id") == selected_question_id) {
            replaced_answer = core::strip(core::get_text(revision, "answer"));
        }
        effective = effective_clarification_query(turns, replace_turn_id, description, replaced_answer);
    } else {
        effective = services::build_contextual_query(turns, services::clean_analysis_query(description));
    }
    // Folding an answer or a follow-up into the earlier request can take it
    // past what an analysis accepts: said here, before anything is stored.
    if (core::length(effective) > DESCRIPTION_LIMIT) {
        feed_->add_warning("补充后的完整描述超过 500 字（" + std::to_string(core::length(effective)) +
                               " 字），本轮没有发送；请精简补充内容，或点“新建分析”后重新描述。",
                           true);
        return;
    }

    // The replaced turn's requests stay in pending_ and are only flagged. pending_is_visible then
    // reports false for them, so a late result is not taken as belonging to the view.
    if (!replace_turn_id.empty()) {
        for (auto& [id, request] : pending_) {
            if (request.turn_id == replace_turn_id) request.superseded = true;
        }
        forget_turn_cards(replace_turn_id);
    }

    composer_->clear();
    follow_latest_ = true;
    manual_scroll_active_ = false;

    // The title comes from the text just typed, not from the merged query, and matters only when a
    // session has to be created.
    SessionPtr session = ensure_session(services::session_title_from_text(description, SESSION_TITLE_CHARS));

    const long long request_id = ++request_id_;
    if (active_scenario_) scenario_request_id_ = request_id;

    const std::optional<std::string> discipline = pipeline::infer_discipline(effective);
    // Stored before the job is built, because JobSpec is given settings_ and must carry the
    // editions chosen for this request.
    settings_["quota_edition"] = quota_edition;
    settings_["standard_edition"] = standard_edition;
    write_settings();

    // turn refers to an element inside the session, so its id is copied out below for use as a
    // key. The turn stores the merged query, while display_query keeps what the user typed.
    Json& turn = services::create_turn(*session, effective, quota_edition, standard_edition,
                                       discipline ? Json(*discipline) : Json(nullptr), request_id);
    turn["display_query"] = description;
    // The turn is written with its outcome, or when the session is left.
    changed_since_save_.insert(core::get_text(*session, "id"));
    const std::string turn_id = core::get_text(turn, "turn_id");
    Json revision = Json::object();
    // A bound answer is recorded on the new turn together with the turn it replaces and, if there
    // was one, the earlier answer. The same object goes into the pending request as its revision.
    if (bound) {
        prepared["replaces_turn_id"] = replace_turn_id;
        if (!replaced_answer.empty()) prepared["previous_answer"] = replaced_answer;
        turn["human_edits"].push_back(prepared);
        revision = prepared;
    }

    PendingRequest request;
    request.session = session;
    request.turn_id = turn_id;
    request.description = effective;
    request.ai_enabled = core::truthy(core::get(settings_, "ai_enabled"));
    request.replace_turn_id = replace_turn_id;
    request.revision = revision;

    last_ai_run_summary_ = request.ai_enabled ? "AI 正在主导分析，完成后发布结论" : "正在处理；本轮只使用本地资料";
    refresh_ai_status();

    TurnWidgets cards;
    if (bound) {
        auto [text, lines] = analysis_request_display(core::get_list(*session, "turns"), turn_id);
        cards.user = feed_->add_user(text, lines);
    } else {
        cards.user = feed_->add_user(description);
    }
    turn_widgets_[turn_id] = cards;

    // One flag goes to cancel_, the pending entry and the job, tying the cancel button to this
    // run.
    request.cancel = core::CancelFlag::make();
    cancel_ = request.cancel;
    active_request_id_ = request_id;
    // Copied out first, since the request is moved into pending_ two lines on and must not be read
    // afterwards.
    const bool ai_enabled = request.ai_enabled;
    const core::CancelFlag cancel = request.cancel;
    pending_[request_id] = std::move(request);

    start_waiting_progress(request_id, ai_enabled, discipline.value_or(""), quota_edition, standard_edition);
    set_composer_busy(true, ai_enabled);
    // Started last, so a job that reports at once already finds its pending entry and waiting
    // card.
    starter_(JobSpec{request_id, effective, settings_, cancel}, signals_);
}

// Returns the open session unchanged and ignores the title then. A title that is blank after
// cutting is replaced by the default. list_once_saved_ is set before the save is queued, so the
// writer's report finds the id to match.
SessionPtr QuotaQtApp::ensure_session(const std::string& title) {
    if (session_) return session_;
    std::string cut = core::prefix(title, services::SESSION_TITLE_LIMIT);
    if (core::strip(cut).empty()) cut = services::DEFAULT_SESSION_TITLE;
    // The session exists at once; its first save runs on the writer. Where
    // the sessions folder cannot be written the analysis runs all the same,
    // and the writer's report says that (and why) nothing is saved.
    session_ = std::make_shared<Json>(services::detail::new_session_data(cut));
    list_once_saved_ = core::get_text(*session_, "id");
    save_session(session_);
    return session_;
}

// A null argument means the current session, and having none at all counts as success. True means
// that the save was queued, not that it was written; a failure while writing arrives later through
// on_session_saved.
bool QuotaQtApp::save_session(const SessionPtr& session) {
    const SessionPtr target = session ? session : session_;
    if (!target) return true;
    try {
        writer_->save(*target);
        // The change mark goes as soon as the save is queued. From here unsaved_ follows the
        // session, keeps it alive and counts the saves still to be answered.
        changed_since_save_.erase(core::get_text(*target, "id"));
        UnsavedSession& unsaved = unsaved_[core::get_text(*target, "id")];
        unsaved.session = target;
        ++unsaved.in_flight;
    } catch (const std::exception& error) {
        foundation::log_exception("qt session save failed", error);
        if (feed_ != nullptr) feed_->add_warning_keeping_transient(services::session_save_failure_text(error), true);
        return false;
    }
    return true;
}

// Saves for either of two reasons: changes made since the last queued save, or a last report that
// was a failure. A session whose save is merely in flight is not queued again.
void QuotaQtApp::save_session_if_unsaved() {
    if (!session_) return;
    const std::string id = core::get_text(*session_, "id");
    const auto found = unsaved_.find(id);
    if (changed_since_save_.count(id) || (found != unsaved_.end() && found->second.failed)) save_session();
}

bool QuotaQtApp::wait_for_session_saves(int bound_ms) {
    return writer_->wait_idle(std::chrono::milliseconds(bound_ms));
}

// Takes the writer's answer for one save; an empty failure means success. With two saves in
// flight, the first success leaves the count at 1 and keeps the entry, and the second brings it to
// 0 and drops it. After a failure the entry stays, so save_session_if_unsaved tries again.
void QuotaQtApp::on_session_saved(const std::string& session_id, const std::string& failure) {
    if (const auto found = unsaved_.find(session_id); found != unsaved_.end()) {
        found->second.in_flight = std::max(0, found->second.in_flight - 1);
        found->second.failed = !failure.empty();
        if (found->second.in_flight == 0 && !found->second.failed) unsaved_.erase(found);
    }
    if (failure.empty()) {
        if (const auto failed = save_failures_.find(session_id); failed != save_failures_.end()) {
            // What was not saved is written now: the notice that said
            // otherwise goes, and the feed says so.
            const auto deferred = std::find(deferred_notices_.begin(), deferred_notices_.end(), failed->second);
            QPointer<QWidget> card = save_failure_cards_[session_id];
            save_failure_cards_.erase(session_id);
            save_failures_.erase(failed);
            // If the failure notice was still waiting to be shown, it is dropped without a word,
            // since the user never saw it. Only a notice already on screen is answered with the
            // saved-again message.
            if (deferred != deferred_notices_.end()) {
                deferred_notices_.erase(deferred);
            } else if (feed_ != nullptr) {
                feed_->remove_widget(card);
                feed_->add_warning_keeping_transient(SESSION_SAVED_AGAIN_TEXT);
            }
        }
        // A conversation begun in this run shows in the history once written.
        if (session_id == list_once_saved_) {
            // Cleared so that later saves of the same session do not reload the history list.
            list_once_saved_.clear();
            refresh_sessions();
        }
        return;
    }
    // One notice per cause, not one per save of a session that keeps failing.
    std::string& shown = save_failures_[session_id];
    if (shown == failure) return;
    shown = failure;
    // A notice would take the place of the waiting card: it follows the
    // outcome instead.
    if (waiting()) {
        deferred_notices_.push_back(failure);
        return;
    }
    // A session has at most one failure card recorded, so a new cause takes the place of the old
    // card.
    feed_->remove_widget(save_failure_cards_[session_id]);
    save_failure_cards_[session_id] = feed_->add_warning(failure, true);
}

// The list is emptied before the loop starts. Each card is recorded for the sessions whose current
// failure has the same text, which lets a later successful save remove it.
void QuotaQtApp::show_deferred_notices() {
    for (const std::string& notice : std::exchange(deferred_notices_, {})) {
        QLabel* card = feed_->add_warning(notice, true);
        for (const auto& [id, shown] : save_failures_)
            if (shown == notice) save_failure_cards_[id] = card;
    }
    if (catalogue_found_ == false) show_missing_catalogue_notice();
}

void QuotaQtApp::detach_active_view() { finish_job(std::nullopt); }

// Compares ids rather than pointers, so a session loaded again as another object still matches. An
// empty id matches nothing, not even another empty one.
bool QuotaQtApp::pending_is_visible(const PendingRequest& request) const {
    if (request.superseded || !request.session || !session_) return false;
    if (!request.session->is_object() || !session_->is_object()) return false;
    const std::string id = core::get_text(*request.session, "id");
    return !id.empty() && id == core::get_text(*session_, "id");
}

// Makes the request's own session object the current one, so that what is written to the request's
// turn and what is on screen are the same data.
bool QuotaQtApp::adopt_visible_session(const PendingRequest& request) {
    if (!pending_is_visible(request)) return false;
    session_ = request.session;
    return true;
}

void QuotaQtApp::clear_welcome_for_first_turn() {
    if (!session_ && !active_scenario_) feed_->clear_feed();
}

// One button serves both sending and cancelling. All handlers of its clicked signal are removed
// before the new one is connected; otherwise repeated calls would pile up and one click could both
// cancel and send.
void QuotaQtApp::set_composer_busy(bool busy, bool ai_enabled) {
    composer_->set_busy(busy, ai_enabled);
    composer_->apply_icon_color(qs(tokens_.colors.on_accent), qs(tokens_.colors.danger));
    QPushButton* button = composer_->send_button();
    QObject::disconnect(button, &QPushButton::clicked, nullptr, nullptr);
    if (busy) {
        connect(button, &QPushButton::clicked, this,
                [this] { guarded(this, "qt cancel failed", [&] { cancel_active(); }); });
    } else {
        connect(button, &QPushButton::clicked, this, [this] { guarded(this, "qt send failed", [&] { send(); }); });
    }
}

// Does nothing for a turn without cards. The entry is erased last, because found is still read
// while its widgets are removed.
void QuotaQtApp::forget_turn_cards(const std::string& turn_id) {
    const auto found = turn_widgets_.find(turn_id);
    if (found == turn_widgets_.end()) return;
    feed_->remove_widget(found->second.user);
    feed_->remove_widget(found->second.result);
    for (const auto& card : found->second.ai) feed_->remove_widget(card);
    turn_widgets_.erase(found);
}

// ---- Waiting progress ----------------------------------------------------

void QuotaQtApp::start_waiting_progress(long long request_id, bool ai_enabled, const std::string& discipline,
                                        const std::string& quota_edition, const std::string& standard_edition) {
    waiting_request_id_ = request_id;
    waiting_started_at_ = core::monotonic_ms();
    waiting_ai_enabled_ = ai_enabled;
    waiting_phases_ = waiting_progress_phases(ai_enabled, discipline, quota_edition, standard_edition);
    const WaitingPhase& first = waiting_phases_.front();
    feed_->add_status(first.title, first.detail, "0 秒", {first.activity}, ai_enabled ? AI_PROMISE : LOCAL_PROMISE);
    waiting_timer_->start();
}

// Shows the latest phase whose start has passed, with up to four recent activities. In the AI
// table at 20 seconds, the rows from 0, 3, 7, 12 and 18 qualify: the title comes from 18, and the
// activity from 0 is dropped.
void QuotaQtApp::update_waiting_progress() {
    if (!waiting_request_id_ || !waiting_started_at_ || waiting_phases_.empty()) {
        waiting_timer_->stop();
        return;
    }
    // Whole seconds, rounded down and never negative: 3900 ms shows as 3.
    const long long elapsed =
        std::max(0LL, static_cast<long long>((core::monotonic_ms() - *waiting_started_at_) / 1000.0));
    const WaitingPhase* current = &waiting_phases_.front();
    std::vector<std::string> activities;
    for (const WaitingPhase& phase : waiting_phases_) {
        if (phase.start_second > elapsed) continue;
        if (phase.start_second >= current->start_second) current = &phase;
        activities.push_back(phase.activity);
    }
    if (activities.size() > 4) activities.erase(activities.begin(), activities.end() - 4);
    // A false return means the status was not updated, so the timer and its state are ended
    // instead of ticking on.
    if (!feed_->update_status(current->title, current->detail, std::to_string(elapsed) + " 秒", activities)) {
        stop_waiting_progress(waiting_request_id_);
    }
}

// A request id other than the one being waited for is ignored, so an older job that ends late
// cannot stop the newer card. No id stops whichever is running. The argument is taken by value, so
// resetting waiting_request_id_ does not disturb it.
void QuotaQtApp::stop_waiting_progress(std::optional<long long> request_id) {
    if (request_id && waiting_request_id_ && *waiting_request_id_ != *request_id) return;
    waiting_timer_->stop();
    waiting_request_id_.reset();
    waiting_started_at_.reset();
    waiting_ai_enabled_ = false;
    waiting_phases_.clear();
}

}  // namespace yh::app
