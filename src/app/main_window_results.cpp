// What an analysis job reports, the stop button, and following the newest
// card while results arrive.

#include <QScrollBar>
#include <algorithm>

#include "app/main_window.h"
#include "app/main_window_support.h"
#include "app/settings_dialog.h"
#include "components/composer.h"
#include "components/message_feed.h"
#include "components/themed_controls.h"
#include "components/widget_text.h"
#include "core/text.h"
#include "services/ai_runtime_port.h"
#include "services/analysis_job.h"
#include "services/session_records.h"

namespace yh::app {

namespace {

// Shown by both on_local_result and on_ai_skipped, the two handlers that end without a model's
// answer.
constexpr const char* LOCAL_RUN_SUMMARY = "本轮未调用 AI，使用本地资料结果";

// Turns a failure text into a category through the AI runtime port. An exception raised on the way
// becomes PROVIDER_ERROR instead of escaping, so on_ai_error can go on to store the failure and
// finish the job.
std::string classify_failure(const std::string& detail) {
    try {
        return services::bound(services::default_ai_runtime_port().classify_ai_failure, "classify_ai_failure")(detail);
    } catch (...) {
        return "PROVIDER_ERROR";
    }
}

// The pill's "latest run" for an AI answer: how much of the model's own
// choice the final result holds.
std::string ai_run_summary(const Json& final_result) {
    // The adoption state decides first, and final_source is looked at only when the state is none
    // of the three known ones. The source is compared in upper case: "ai_guarded" becomes
    // AI_GUARDED and reads as adopted, while "LOCAL" or a missing source reads as still awaiting
    // confirmation.
    const std::string adoption = core::get_text(core::get_map(final_result, "ai_adoption"), "state");
    if (adoption == "adopted_unaudited") return "AI 的建议已采用，未经最终复核";
    if (adoption == "asked") return "AI 提出了需要确认的问题";
    if (adoption == "not_adopted") return "AI 的建议未采用，显示本地结果";
    const std::string source = core::to_upper(core::get_text(final_result, "final_source"));
    return source == "AI" || source == "AI_GUARDED" ? "AI 主分析已完成并采用" : "AI 主分析已完成，但结果仍待人工确认";
}

// True as soon as one entry is an object. Entries of other types are passed over, so a list
// holding only strings counts as having no questions.
bool has_question_maps(const Json& result) {
    for (const Json& question : core::get_list(result, "clarification_questions")) {
        if (question.is_object()) return true;
    }
    return false;
}

}  // namespace

void QuotaQtApp::finish_job(std::optional<long long> request_id) {
    // A named request may end only the job that is active now. If request 7 reports while 8 is
    // active, this returns and leaves the progress, the flag and the busy state of 8 alone.
    // Without an id, whatever is active is ended.
    if (request_id && active_request_id_ != request_id) return;
    stop_waiting_progress(request_id ? request_id : active_request_id_);
    // A fresh flag replaces the one cancel_active may have set, so the next job does not start out
    // cancelled.
    cancel_ = core::CancelFlag();
    active_request_id_.reset();
    set_composer_busy(false);
    // Held-back notices and became_idle come last, after the active id is cleared and the composer
    // released, so listeners meet a window that is already idle.
    show_deferred_notices();
    emit became_idle();
}

// Takes a turn's result and AI cards out of the feed. The entry stays with its pointers emptied
// when the user's card is kept, so new cards can be registered in it; otherwise the whole entry
// goes. An unknown turn is ignored.
void QuotaQtApp::remove_turn_result_cards(const std::string& turn_id, bool keep_user) {
    const auto found = turn_widgets_.find(turn_id);
    if (found == turn_widgets_.end()) return;
    feed_->remove_widget(found->second.result);
    // Cleared at once so that a second call for the same turn does not hand an already removed
    // card to the feed.
    found->second.result = nullptr;
    for (const auto& card : found->second.ai) feed_->remove_widget(card);
    found->second.ai.clear();
    if (!keep_user) {
        feed_->remove_widget(found->second.user);
        turn_widgets_.erase(found);
    }
}

// Stops the running request in a fixed order: forget it, raise the flag, record the cancellation,
// then finish. Finishing earlier would replace the flag and clear the active id that the later
// steps rely on.
void QuotaQtApp::cancel_active() {
    std::optional<PendingRequest> request;
    if (active_request_id_) {
        const auto found = pending_.find(*active_request_id_);
        if (found != pending_.end()) {
            // Taken out of pending_ before anything else, because the result handlers look their
            // request up there. An answer that still arrives for this id finds no entry and is
            // dropped.
            request = std::move(found->second);
            pending_.erase(found);
        }
    }
    if (!busy()) return;
    cancel_.set();
    std::string typed;
    if (request && request->session) {
        services::set_turn_status(*request->session, request->turn_id, "cancelled");
        // The wording the user saw is preferred for the composer. The request's own description
        // steps in below when the session, the turn or its display_query is missing.
        if (const Json* turn = services::find_turn(static_cast<const Json&>(*request->session), request->turn_id))
            typed = core::strip(core::get_text(*turn, "display_query"));
        save_session(request->session);
    }
    feed_->add_warning(CANCELLED_TURN_TEXT);
    finish_job(active_request_id_);
    // The description comes back for a correction, unless something new was
    // typed meanwhile.
    if (typed.empty() && request) typed = request->description;
    if (composer_->text().isEmpty() && !typed.empty()) composer_->set_text(components::qs(typed));
}

// Stores and shows the result of the local search. The entry in pending_ is left in place here;
// on_ai_skipped erases it when no model is asked.
void QuotaQtApp::on_local_result(long long request_id, const Json& result) {
    const auto found = pending_.find(request_id);
    if (found == pending_.end()) return;
    PendingRequest& request = found->second;
    stop_waiting_progress(request_id);
    last_ai_run_summary_ = LOCAL_RUN_SUMMARY;
    refresh_ai_status();
    if (request.session) {
        // A storing failure is only logged, so the user still gets the card and the job still
        // ends.
        try {
            services::set_turn_local_result(*request.session, request.turn_id, result, request.ai_enabled);
        } catch (...) {
            foundation::log_exception("qt store local result failed");
        }
        save_session(request.session);
    }
    // The session is saved whether or not it is the visible one, but cards are added only when
    // this returns true. Otherwise the result would land in the feed of another session.
    if (adopt_visible_session(request)) {
        // A request that replaces an earlier turn removes that turn's result cards first; its user
        // card stays, since keep_user is left at its default.
        if (!request.replace_turn_id.empty()) remove_turn_result_cards(request.replace_turn_id);
        QWidget* card = feed_->add_result(result, request.turn_id, request.revision);
        turn_widgets_[request.turn_id].result = card;
        // Practice feedback belongs to the one request that started the scenario. Resetting the id
        // afterwards keeps a later result from being compared with it again.
        if (active_scenario_ && scenario_request_id_ == request_id) {
            feed_->add_practice_feedback(*active_scenario_,
                                         scenarios::compare_scenario_result(*active_scenario_, result));
            scenario_request_id_.reset();
        }
    }
    finish_job(request_id);
}

// Only tidies up: it drops the pending entry and leaves finishing the job to on_local_result.
void QuotaQtApp::on_ai_skipped(long long request_id) {
    stop_waiting_progress(request_id);
    last_ai_run_summary_ = LOCAL_RUN_SUMMARY;
    refresh_ai_status();
    pending_.erase(request_id);
}

void QuotaQtApp::on_ai_answer(long long request_id, const std::string& raw_text, const Json& validation) {
    const auto found = pending_.find(request_id);
    if (found == pending_.end()) return;
    PendingRequest request = found->second;
    stop_waiting_progress(request_id);
    ai_connection_state_ = "connected";

    // A provider may echo the key inside the answer: masked before it is
    // shown, stored, exported or logged, like a failure text.
    const std::string key = api_key_in_use(settings_);
    const std::string text = mask_api_key(raw_text, key);
    Json clean = validation.is_object() ? mask_api_key_in(validation, key) : Json::object();
    // The final result and the trace travel inside the validation under underscore names. They are
    // lifted out and erased, so that the stored attempt and the card receive the validation
    // without them. Both are read from the masked copy, so they carry no key either.
    Json final_result = clean.contains("_final_result") ? clean["_final_result"] : Json(nullptr);
    Json trace = clean.contains("_decision_trace") ? clean["_decision_trace"] : Json(nullptr);
    clean.erase("_final_result");
    clean.erase("_decision_trace");

    last_ai_run_summary_ = ai_run_summary(final_result);
    refresh_ai_status();

    if (request.session) {
        try {
            // The turn's final result is replaced only when both parts are objects. An answer
            // without them still completes the attempt, and the turn keeps what it held before.
            if (final_result.is_object() && trace.is_object()) {
                std::string final_source = core::get_text(final_result, "final_source");
                if (final_source.empty()) final_source = "LOCAL";
                services::set_turn_final_result(*request.session, request.turn_id, final_result, final_source, trace);
            }
            services::finish_ai_attempt(*request.session, request.turn_id, request_id, "completed", text, clean);
        } catch (...) {
            foundation::log_exception("qt store ai answer failed");
        }
        save_session(request.session);
    }

    if (adopt_visible_session(request)) {
        // The card shows what the turn now holds rather than the message's own copy: the stored
        // final result if there is one, else the retrieval snapshot.
        Json shown = nullptr;
        if (const Json* turn = services::find_turn(static_cast<const Json&>(*request.session), request.turn_id)) {
            const Json& stored = core::get(*turn, "final_result");
            shown = stored.is_object() ? stored : core::get(*turn, "retrieval_snapshot");
        }
        QScrollBar* bar = scroll_->verticalScrollBar();
        // The position must be read before the cards are exchanged, because that changes the
        // scroll range. The epoch is kept with it, so a later scroll by the user makes the
        // remembered value void.
        const std::optional<std::pair<int, int>> remembered =
            manual_scroll_active_ ? std::optional(std::pair{bar->value(), manual_scroll_epoch_}) : std::nullopt;
        scroll_->cancel_scroll_motion();
        remove_turn_result_cards(request.turn_id);
        QWidget* card = feed_->add_ai(text, shown, request.turn_id, request.revision, clean);
        turn_widgets_[request.turn_id].ai.push_back(card);
        if (remembered) {
            const auto [value, epoch] = *remembered;
            // Restored on the next pass of the event loop and again after 40 ms, since the new
            // card's layout may still change the range after the first attempt.
            QTimer::singleShot(0, this, [this, value, epoch] { restore_manual_scroll_position(value, epoch); });
            QTimer::singleShot(40, this, [this, value, epoch] { restore_manual_scroll_position(value, epoch); });
        }
    }
    pending_.erase(request_id);
    finish_job(request_id);
}

void QuotaQtApp::on_ai_error(long long request_id, const std::string& raw_detail, const Json& raw_metadata) {
    const auto found = pending_.find(request_id);
    if (found == pending_.end()) return;
    // A server may echo the key back: it is masked before anything is shown,
    // stored or logged.
    const std::string key = api_key_in_use(settings_);
    const std::string detail = mask_api_key(raw_detail, key);
    const Json metadata = mask_api_key_in(raw_metadata, key);
    // Moved out and erased at once; the request lives on in this local, and a second report for
    // the same id returns early.
    PendingRequest request = std::move(found->second);
    pending_.erase(found);
    stop_waiting_progress(request_id);

    std::string category = core::get_text(metadata, "failure_category");
    // A category supplied with the failure wins; the text is classified only when none came.
    if (category.empty()) category = classify_failure(detail);
    const std::string provider = core::get_text(settings_, "ai_provider");
    last_ai_run_summary_ = "AI 主分析未完成，以下仅为本地参考";
    refresh_ai_status();

    // A reference into the local metadata, so it stays valid to the end of this method. It is
    // tested with is_object before each use, because a failure may come without a local fallback.
    const Json& fallback = core::get(metadata, "fallback_result");
    // The card and the stored attempt carry the sentence; the cause itself
    // (a code, a path, a provider's text) goes to the log.
    const services::AiErrorPresentation shown = services::ai_error_presentation(
        detail, category, provider, fallback.is_object() && has_question_maps(fallback), fallback.is_object());
    foundation::Logger("qt-app").warning("AI fallback category=" + category +
                                         " stage=" + core::get_text(metadata, "fallback_stage") + " detail=" + detail);
    if (request.session && !request.turn_id.empty()) {
        try {
            if (fallback.is_object()) {
                const Json& trace = core::get(metadata, "decision_trace");
                services::set_turn_final_result(*request.session, request.turn_id, fallback, "LOCAL_FALLBACK",
                                                trace.is_object() ? trace : Json::object());
            }
            Json failure = Json::object();
            failure["error"] = shown.sentence;
            failure["failure_category"] = category;
            // No answer text is stored for a failed attempt, only the sentence and the category.
            services::finish_ai_attempt(*request.session, request.turn_id, request_id, "error", std::nullopt, failure);
        } catch (...) {
            foundation::log_exception("qt store ai error failed");
        }
        save_session(request.session);
    }

    // A failure that is not the service's own still leaves the state at connected: the service was
    // reached, but its answer could not be used.
    ai_connection_state_ = shown.service_error ? "unavailable" : "connected";
    refresh_ai_status();

    if (adopt_visible_session(request)) {
        if (fallback.is_object()) {
            // The cards are exchanged only when a fallback exists. Without one, the cards already
            // shown stay and just the notice is added.
            remove_turn_result_cards(request.turn_id);
            turn_widgets_[request.turn_id].result = feed_->add_result(fallback, request.turn_id, request.revision);
        }
        QWidget* notice =
            feed_->add_next_step(shown.title, shown.guidance, shown.service_error, shown.explanation, request.turn_id);
        if (notice != nullptr) notice->setToolTip(components::tooltip_text(shown.explanation));
    }
    finish_job(request_id);
}

// Ends a request whose local search failed: no result card is added, the turn is marked as an
// error, and the warning appears only if its session can be shown.
void QuotaQtApp::on_search_error(long long request_id, const std::string& message) {
    const auto found = pending_.find(request_id);
    if (found == pending_.end()) return;
    PendingRequest request = std::move(found->second);
    pending_.erase(found);
    stop_waiting_progress(request_id);
    if (request.session) {
        services::set_turn_status(*request.session, request.turn_id, "error");
        // Kept with the turn, so a reopened session says what went wrong.
        if (Json* turn = services::find_turn(*request.session, request.turn_id)) (*turn)["error_message"] = message;
        save_session(request.session);
    }
    if (adopt_visible_session(request)) feed_->add_warning(search_failure_text(message), true);
    finish_job(request_id);
}

// ---- Following the newest card ------------------------------------------

void QuotaQtApp::scroll_to_latest() {
    if (!follow_latest_) return;
    QScrollBar* bar = scroll_->verticalScrollBar();
    // Jumps now and once more from the event loop, because a card added just before may not have
    // been laid out yet and would raise the maximum. The flag is tested again there, as the user
    // may have scrolled away in between.
    bar->setValue(bar->maximum());
    QTimer::singleShot(0, this, [this] {
        if (!follow_latest_) return;
        QScrollBar* later = scroll_->verticalScrollBar();
        later->setValue(later->maximum());
    });
}

// Takes the new maximum as passed in, so the view stays at the end while content grows, unless
// following is paused.
void QuotaQtApp::follow_growing_content(int /*minimum*/, int maximum) {
    if (follow_latest_) scroll_->verticalScrollBar()->setValue(maximum);
}

void QuotaQtApp::pause_follow_latest() {
    // Voids the restores that on_ai_answer has scheduled with the earlier epoch; they would
    // otherwise pull the view back from where the user has just gone.
    ++manual_scroll_epoch_;
    scroll_->cancel_scroll_motion();
    last_scroll_value_ = scroll_->verticalScrollBar()->value();
    manual_scroll_active_ = true;
    follow_latest_ = false;
}

void QuotaQtApp::track_scroll_position(int value) {
    const QScrollBar* bar = scroll_->verticalScrollBar();
    // One unit of slack counts as the end: with a maximum of 1000, 999 is at the latest card and
    // 998 is not.
    const bool at_latest = bar->maximum() - value <= 1;
    const bool toward_latest = value > last_scroll_value_;
    last_scroll_value_ = value;
    if (manual_scroll_active_) {
        // Manual mode ends only when the end is reached by moving down. If the range shrinks from
        // 1000 to 600 and pushes the value from 700 to 600, the bar is at its end, but the value
        // fell, so following stays off.
        if (at_latest && toward_latest) {
            manual_scroll_active_ = false;
            follow_latest_ = true;
        } else {
            follow_latest_ = false;
        }
        return;
    }
    follow_latest_ = at_latest;
}

void QuotaQtApp::restore_manual_scroll_position(int value, int epoch) {
    if (!manual_scroll_active_ || epoch != manual_scroll_epoch_) return;
    scroll_->cancel_scroll_motion();
    QScrollBar* bar = scroll_->verticalScrollBar();
    // The range may have shrunk since the value was noted: 900 in a range of 0 to 700 becomes 700.
    bar->setValue(std::clamp(value, bar->minimum(), bar->maximum()));
    last_scroll_value_ = bar->value();
    // Written again after setValue, because tracking this move could take an arrival at the end
    // for the user's return and switch following back on.
    manual_scroll_active_ = true;
    follow_latest_ = false;
}

}  // namespace yh::app
