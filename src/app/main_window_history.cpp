// The sidebar's history list and catalogue counts, a new conversation,
// opening a stored session with its turns redrawn, and deletion.

#include <QListWidgetItem>
#include <QPushButton>
#include <set>

#include "app/background_tasks.h"
#include "app/main_window.h"
#include "app/main_window_support.h"
#include "catalogue/store.h"
#include "components/composer.h"
#include "components/message_feed.h"
#include "components/session_list.h"
#include "components/themed_controls.h"
#include "components/widget_text.h"
#include "core/text.h"
#include "services/session_store.h"

namespace yh::app {

using components::qs;
using components::utf8;

namespace {

// The count with a comma between groups of three digits; absent is 0.
std::string grouped_count(const Json& value) {
    const std::string digits = std::to_string(std::max(0LL, core::to_int(value, 0)));
    std::string out;
    const std::size_t lead = digits.size() % 3;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (i - lead) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

Json summaries_json(const std::vector<services::SessionSummary>& summaries) {
    Json list = Json::array();
    for (const auto& summary : summaries) list.push_back(summary.to_dict());
    return list;
}

Json stats_or_empty() {
    try {
        Json stats = catalogue::library_stats();
        return stats.is_object() ? stats : Json::object();
    } catch (...) {
        return Json::object();
    }
}

}  // namespace

Json QuotaQtApp::safe_library_stats() { return stats_or_empty(); }

void QuotaQtApp::refresh_sessions() {
    if (sidebar_loading_) {
        sidebar_reload_pending_ = true;
        return;
    }
    sidebar_loading_ = true;
    const QPointer<WorkerSignals> target(signals_);
    start_background_thread("qt-sidebar-data", [target] {
        Json summaries = Json::array();
        Json counts = Json::object();
        try {
            summaries = summaries_json(services::list_sessions());
            counts = stats_or_empty();
        } catch (...) {
            foundation::log_exception("qt sidebar data failed");
            summaries = Json::array();
            counts = Json::object();
        }
        emit_if_alive(target, &WorkerSignals::sidebar_data, summaries, counts);
    });
}

void QuotaQtApp::on_sidebar_data(const Json& summaries, const Json& counts) {
    sidebar_loading_ = false;
    sessions_->set_sessions(summaries);
    update_history_delete_action();
    if (counts.is_object() && !counts.empty()) {
        library_label_->setText(qs("定额 " + grouped_count(core::get(counts, "quotas")) + " 条\n清单 " +
                                   grouped_count(core::get(counts, "bills")) + " 条"));
    } else {
        library_label_->setText(QStringLiteral("衡岚资料库已内置"));
    }
    emit history_filled();
    if (std::exchange(sidebar_reload_pending_, false)) refresh_sessions();
}

void QuotaQtApp::reset_view_state() {
    turn_widgets_.clear();
    clarification_turn_id_.clear();
    clarification_question_id_.clear();
    clarification_context_ = Json::object();
    follow_latest_ = true;
    manual_scroll_active_ = false;
}

void QuotaQtApp::new_session() {
    save_session();
    detach_active_view();
    session_.reset();
    reset_view_state();
    active_scenario_.reset();
    scenario_request_id_.reset();
    last_ai_run_summary_.clear();
    ai_connection_state_ = initial_ai_connection_state(settings_);
    refresh_ai_status();
    feed_->clear_feed();
    show_welcome();
    composer_->focus_input();
}

void QuotaQtApp::select_session(const QString& session_id_text) {
    const std::string session_id = utf8(session_id_text);
    if (session_id.empty()) return;
    SessionPtr session;
    for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) {
        if (it->second.session && core::get_text(*it->second.session, "id") == session_id) {
            session = it->second.session;
            break;
        }
    }
    if (!session) {
        std::optional<Json> loaded = services::load_session(session_id);
        if (!loaded) return;
        session = std::make_shared<Json>(std::move(*loaded));
    }
    detach_active_view();
    session_ = session;
    reset_view_state();
    feed_->clear_feed();

    const Json turns = core::get_list(*session_, "turns");
    std::set<std::string> replaced;
    for (const Json& turn : turns) {
        if (!turn.is_object()) continue;
        const std::string id = core::get_text(clarification_revision(turn), "replaces_turn_id");
        if (!id.empty()) replaced.insert(id);
    }
    for (const Json& turn : turns) {
        if (!turn.is_object()) continue;
        const std::string turn_id = core::get_text(turn, "turn_id");
        if (replaced.count(turn_id)) continue;
        TurnWidgets cards;
        auto [text, lines] = analysis_request_display(turns, turn_id);
        if (text.empty()) text = core::get_text(turn, "query");
        cards.user = feed_->add_user(text, lines);

        Json result = nullptr;
        const Json& final_result = core::get(turn, "final_result");
        const Json& stored = final_result.is_object() ? final_result : core::get(turn, "retrieval_snapshot");
        if (stored.is_object()) {
            result = stored;
            const std::string source = core::strip(core::get_text(turn, "final_source"));
            if (!source.empty() && !result.contains("final_source")) result["final_source"] = source;
            if (!core::get(result, "decision_trace").is_object() && core::get(turn, "decision_trace").is_object()) {
                result["decision_trace"] = core::get(turn, "decision_trace");
            }
        }
        const Json revision = clarification_revision(turn);
        const Json* answer = nullptr;
        for (const Json& attempt : core::get_list(turn, "ai_attempts")) {
            if (attempt.is_object() && core::get_text(attempt, "status") == "completed" &&
                !core::get_text(attempt, "response").empty()) {
                answer = &attempt;
            }
        }
        if (answer != nullptr) {
            cards.ai.push_back(feed_->add_ai(core::get_text(*answer, "response"), result, turn_id, revision,
                                             core::get(*answer, "validation")));
        } else if (result.is_object()) {
            cards.result = feed_->add_result(result, turn_id, revision);
        }
        turn_widgets_[turn_id] = cards;
    }
}

void QuotaQtApp::update_history_delete_action() {
    const bool selected = !selected_history_record().first.isEmpty();
    delete_history_button_->setEnabled(selected);
    delete_history_button_->set_icon_color(qs(selected ? tokens_.colors.danger : tokens_.colors.text_muted));
}

std::pair<QString, QString> QuotaQtApp::selected_history_record() const {
    const QListWidgetItem* item = sessions_->currentItem();
    if (item == nullptr || !(item->flags() & Qt::ItemIsEnabled)) return {};
    const QVariant id = components::SessionList::session_id_of(item);
    if (id.isNull()) return {};
    return {id.toString(), item->text().trimmed()};
}

void QuotaQtApp::delete_selected_session() {
    const auto [session_id, title] = selected_history_record();
    if (session_id.isEmpty()) return;
    if (!confirm_delete || !confirm_delete(title)) return;
    const std::string id = utf8(session_id);
    if (!services::delete_session(id)) {
        show_warning(this, "删除失败", "未能删除这条历史记录，请稍后重试。");
        return;
    }
    bool active_was_deleted = false;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.session && core::get_text(*it->second.session, "id") == id) {
            if (it->second.cancel.present()) it->second.cancel.set();
            if (active_request_id_ == it->first) active_was_deleted = true;
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    tasks_.close_session(id);
    if (active_was_deleted) finish_job(active_request_id_);
    if (session_ && core::get_text(*session_, "id") == id) {
        session_.reset();
        reset_view_state();
        active_scenario_.reset();
        scenario_request_id_.reset();
        feed_->clear_feed();
        show_welcome();
        composer_->focus_input();
    }
    fill_sessions_now();
}

void QuotaQtApp::fill_sessions_now() {
    try {
        sessions_->set_sessions(summaries_json(services::list_sessions()));
    } catch (...) {
        foundation::log_exception("qt list sessions failed");
        sessions_->set_sessions(Json::array());
    }
    update_history_delete_action();
    emit history_filled();
}

}  // namespace yh::app
