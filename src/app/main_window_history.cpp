// The sidebar's history list and catalogue counts, a new conversation,
// opening a stored session with its turns redrawn, and deletion.

#include <QListWidgetItem>
#include <QPushButton>
#include <QTimer>
#include <map>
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
#include "core/atomic_file.h"
#include "core/text.h"
#include "foundation/paths.h"
#include "services/analysis_job.h"
#include "services/session_export.h"
#include "services/session_store.h"

namespace yh::app {

using components::qs;
using components::utf8;

namespace {

// The count with a comma between groups of three digits; absent is 0.
std::string grouped_count(const Json& value) {
    const std::string digits = std::to_string(std::max(0LL, core::to_int(value, 0)));
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma wherever a whole number of groups of three is left.
        if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

bool catalogue_exists() {
    try {
        foundation::database_path();
        return true;
    } catch (...) {
        return false;
    }
}

// A file name for the export: the session's title without the characters a
// file name cannot hold.
std::string export_file_name(const Json& session) {
    std::string title = core::strip(core::get_text(session, "title"));
    for (const char* bad : {"/", "\\", ":", "*", "?", "\"", "<", ">", "|", "\n", "\r", "\t"})
        title = core::replace_all(title, bad, " ");
    title = core::collapse_spaces(title);
    if (title.empty()) title = services::DEFAULT_SESSION_TITLE;
    return core::prefix(title, 40) + ".md";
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

// The counts for the sidebar; a catalogue that cannot be used gives the
// reason under "unusable" instead. The sidebar says what an analysis would
// meet: the same connection with its file and schema checks comes first (a
// folder, a device, a pipe or a text file in the catalogue's place fails it
// as every analysis would), and only a catalogue that passes is counted. A
// missing file is told by catalogue_found.
Json sidebar_counts() {
    try {
        catalogue::connect_database();
    } catch (const core::FileNotFoundError&) {
        // told by catalogue_found
    } catch (const std::exception& error) {
        foundation::log_exception("qt catalogue unusable", error);
        return Json{{"unusable", catalogue::catalogue_failure_text(error)}};
    }
    try {
        Json stats = catalogue::library_stats();
        return stats.is_object() ? stats : Json::object();
    } catch (const std::exception& error) {
        return Json{{"unusable", catalogue::catalogue_failure_text(error)}};
    }
}

}  // namespace

std::string missing_catalogue_text(const std::vector<std::string>& places) {
    std::string text = "当前没有可用的清单与定额资料库，分析无法给出清单和定额。软件依次在这些位置查找 " +
                       std::string(foundation::CATALOG_FILE_NAME) + "：";
    for (std::size_t i = 0; i < places.size(); ++i) text += "\n" + std::to_string(i + 1) + ". " + places[i];
    return text;
}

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
        try {
            summaries = summaries_json(services::list_sessions());
        } catch (...) {
            foundation::log_exception("qt sidebar data failed");
            summaries = Json::array();
        }
        // The counts do not depend on the sessions folder. Beside them:
        // whether a catalogue was found at all, and the editions a request
        // may ask for.
        Json counts = sidebar_counts();
        counts["catalogue_found"] = catalogue_exists();
        try {
            counts["editions"] = catalogue::library_editions();
        } catch (...) {
            foundation::log_exception("qt sidebar editions failed");
        }
        emit_if_alive(target, &WorkerSignals::sidebar_data, summaries, counts);
    });
}

void QuotaQtApp::on_sidebar_data(const Json& summaries, const Json& counts) {
    sidebar_loading_ = false;
    sessions_->set_sessions(summaries);
    keep_history_highlight();
    update_history_delete_action();
    const Json& found = core::get(counts, "catalogue_found");
    if (found.is_boolean()) catalogue_found_ = found.get<bool>();
    catalogue_editions_ = core::get_map(counts, "editions");
    const std::string unusable = core::get_text(counts, "unusable");
    if (catalogue_found_ == false) {
        library_label_->setText(QStringLiteral("未找到资料库\n清单与定额暂不可用"));
        show_missing_catalogue_notice();
    } else if (!unusable.empty()) {
        library_label_->setText(qs("资料库无法使用：" + unusable));
    } else if (core::get(counts, "quotas").is_number()) {
        library_label_->setText(qs("定额 " + grouped_count(core::get(counts, "quotas")) + " 条\n清单 " +
                                   grouped_count(core::get(counts, "bills")) + " 条"));
    } else {
        library_label_->setText(QStringLiteral("衡岚资料库已内置"));
    }
    library_label_->setToolTip(components::tooltip_text(unusable));
    emit history_filled();
    if (std::exchange(sidebar_reload_pending_, false)) refresh_sessions();
}

void QuotaQtApp::reset_view_state() {
    // A cleared feed shows no notice any more: the next failure is told again.
    save_failures_.clear();
    save_failure_cards_.clear();
    turn_widgets_.clear();
    clarification_turn_id_.clear();
    clarification_question_id_.clear();
    clarification_context_ = Json::object();
    follow_latest_ = true;
    manual_scroll_active_ = false;
}

void QuotaQtApp::new_session() {
    save_session_if_unsaved();
    detach_active_view();
    // A history pick still being read is dropped: the new conversation stays.
    ++session_load_;
    end_history_loading();
    pending_draw_ = {};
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

std::vector<std::string> leaf_turn_ids(const Json& turns) {
    if (!turns.is_array()) return {};
    std::set<std::string> replaced;
    for (const Json& turn : turns) {
        if (!turn.is_object()) continue;
        const std::string id = core::get_text(clarification_revision(turn), "replaces_turn_id");
        if (!id.empty()) replaced.insert(id);
    }
    std::vector<std::string> leaves;
    for (const Json& turn : turns) {
        if (!turn.is_object()) continue;
        const std::string turn_id = core::get_text(turn, "turn_id");
        if (!replaced.count(turn_id)) leaves.push_back(turn_id);
    }
    return leaves;
}

namespace {

// The stubs among the given turns of a session (what must be read before
// they can be drawn).
Json stubs_of(const Json& session, const std::vector<std::string>& turn_ids) {
    const std::set<std::string> wanted(turn_ids.begin(), turn_ids.end());
    Json stubs = Json::array();
    for (const Json& turn : core::get_list(session, "turns")) {
        if (services::is_turn_stub(turn) && wanted.count(core::get_text(turn, "turn_id"))) stubs.push_back(turn);
    }
    return stubs;
}

// Every turn id of a session, in stored order.
std::vector<std::string> all_turn_ids(const Json& session) {
    std::vector<std::string> ids;
    for (const Json& turn : core::get_list(session, "turns")) ids.push_back(core::get_text(turn, "turn_id"));
    return ids;
}

std::vector<std::string> newest(const std::vector<std::string>& ids, std::size_t count) {
    return {ids.end() - static_cast<std::ptrdiff_t>(std::min(count, ids.size())), ids.end()};
}

}  // namespace

void QuotaQtApp::select_session(const QString& session_id_text) {
    const std::string session_id = utf8(session_id_text);
    if (session_id.empty()) return;
    const long long load = ++session_load_;
    // A record in memory is shown at once (an earlier pick still being read
    // is dropped by the new load number).
    const auto show_at_once = [&](const SessionPtr& record) {
        const bool send_waits = send_after_load_;
        end_history_loading();
        show_session(record);
        send_after_load_ = send_waits;
        send_waiting_for_load();
    };
    for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) {
        if (it->second.session && core::get_text(*it->second.session, "id") == session_id) {
            show_at_once(it->second.session);
            return;
        }
    }
    // The record of this run wins over a file that a queued save has not
    // reached yet (or could not reach).
    if (session_ && core::get_text(*session_, "id") == session_id) {
        show_at_once(session_);
        return;
    }
    if (const auto found = unsaved_.find(session_id); found != unsaved_.end()) {
        show_at_once(found->second.session);
        return;
    }
    // Reading and decoding run off the GUI thread: the session file, then
    // the newest turns only. Until they arrive the view stays as it is, and
    // says that the pick is being read.
    begin_history_loading(session_id);
    const QPointer<WorkerSignals> target(signals_);
    start_background_thread("qt-session-load", [target, load, session_id] {
        services::SessionLoadResult loaded = services::load_session_head(session_id);
        if (!loaded.session && loaded.damaged) {
            // Its file and backup cannot be read: what its turn files hold
            // is rebuilt (and said so), else why nothing can be.
            services::SessionLoadResult rebuilt = services::rebuild_session_from_turns(session_id);
            if (rebuilt.session) {
                const std::size_t count = core::get_list(*rebuilt.session, "turns").size();
                loaded = std::move(rebuilt);
                loaded.reason = "这条历史记录的会话文件和备份都已损坏，已根据保存的 " + std::to_string(count) +
                                " 轮分析记录重建，并重新保存。未能读取的轮次不在其中。";
            } else {
                loaded.reason = rebuilt.reason + "；文件仍保留在会话文件夹中，不再需要时可在历史列表中删除这条记录";
            }
        }
        Json session = nullptr;
        if (loaded.session) {
            session = std::move(*loaded.session);
            std::map<std::string, Json> turns = services::load_stored_turns(
                session_id,
                stubs_of(session, newest(leaf_turn_ids(core::get_list(session, "turns")), NEWEST_TURNS_SHOWN)));
            services::attach_stored_turns(session, turns);
        }
        emit_if_alive(target, &WorkerSignals::session_loaded, load, session_id, session, loaded.reason);
    });
}

void QuotaQtApp::keep_history_highlight() {
    sessions_->show_current(session_ ? qs(core::get_text(*session_, "id")) : QString());
}

bool QuotaQtApp::history_loading() const {
    return !loading_session_id_.empty() ||
           (pending_draw_.load != 0 && pending_draw_.load == session_load_ && !pending_draw_.above);
}

void QuotaQtApp::begin_history_loading(const std::string& session_id) {
    loading_session_id_ = session_id;
    if (loading_card_) return;
    // A request running in what is shown keeps its waiting card.
    if (waiting())
        loading_card_ = feed_->add_warning_keeping_transient(std::string(HISTORY_LOADING_TITLE) + "…");
    else
        loading_card_ = feed_->add_status(HISTORY_LOADING_TITLE, "正在读取这条记录，完成后显示在这里");
}

void QuotaQtApp::end_history_loading() {
    loading_session_id_.clear();
    feed_->remove_widget(loading_card_);
    loading_card_ = nullptr;
    send_after_load_ = false;
}

void QuotaQtApp::send_waiting_for_load() {
    if (!send_after_load_ || history_loading()) return;
    send_after_load_ = false;
    send();
}

void QuotaQtApp::on_session_loaded(long long load, const std::string& session_id, const Json& session,
                                   const std::string& reason) {
    if (load != session_load_) return;  // a later pick counts
    const bool send_waits = send_after_load_;
    end_history_loading();
    send_after_load_ = send_waits;
    if (!session.is_object()) {
        // What is shown stays shown, and so does its highlight.
        keep_history_highlight();
        update_history_delete_action();
        // A request running in what is shown keeps its waiting card.
        feed_->add_warning_keeping_transient("这条历史记录无法打开" +
                                                 (reason.empty() ? std::string("。") : "：" + reason + "。") +
                                                 "当前显示的内容没有变化。",
                                             true);
        foundation::Logger("qt-app").warning("session " + session_id + " not opened: " + reason);
        // A text that waited stays in the composer: where it goes is the
        // user's choice now.
        send_after_load_ = false;
        return;
    }
    show_session(std::make_shared<Json>(session));
    if (!reason.empty()) {
        // Rebuilt from its turn files: said, and written anew at once; the
        // history shows it undamaged once that is written.
        feed_->add_warning_keeping_transient(reason);
        list_once_saved_ = session_id;
        save_session();
    }
    send_waiting_for_load();
}

void QuotaQtApp::show_session(const SessionPtr& session) {
    detach_active_view();
    pending_draw_ = {};
    session_ = session;
    keep_history_highlight();
    reset_view_state();
    feed_->clear_feed();
    earlier_button_ = nullptr;
    undrawn_turns_ = leaf_turn_ids(core::get_list(*session_, "turns"));
    const std::vector<std::string> shown = newest(undrawn_turns_, NEWEST_TURNS_SHOWN);
    undrawn_turns_.resize(undrawn_turns_.size() - shown.size());
    refresh_earlier_button();
    load_and_draw(shown, false);
}

void QuotaQtApp::refresh_earlier_button() {
    if (undrawn_turns_.empty()) {
        feed_->remove_widget(earlier_button_);
        earlier_button_ = nullptr;
        return;
    }
    const std::string text = "显示更早的 " + std::to_string(undrawn_turns_.size()) + " 轮对话";
    if (auto* button = qobject_cast<QPushButton*>(earlier_button_.data())) {
        button->setText(qs(text));
        button->setAccessibleName(qs(text));
        button->setEnabled(true);
        return;
    }
    QPushButton* button = feed_->add_more_button(text);
    connect(button, &QPushButton::clicked, this,
            [this] { guarded(this, "qt earlier turns failed", [&] { show_earlier_turns(); }); });
    earlier_button_ = button;
}

void QuotaQtApp::show_earlier_turns() {
    if (undrawn_turns_.empty() || !session_) return;
    const std::vector<std::string> batch = newest(undrawn_turns_, EARLIER_TURNS_BATCH);
    undrawn_turns_.resize(undrawn_turns_.size() - batch.size());
    if (auto* button = qobject_cast<QPushButton*>(earlier_button_.data())) button->setEnabled(false);
    load_and_draw(batch, true);
}

void QuotaQtApp::load_and_draw(std::vector<std::string> turn_ids, bool above) {
    const Json stubs = stubs_of(*session_, turn_ids);
    if (stubs.empty()) {
        draw_turns(turn_ids, above);
        return;
    }
    const long long load = ++session_load_;
    const std::string session_id = core::get_text(*session_, "id");
    pending_draw_ = {load, std::move(turn_ids), above};
    const QPointer<WorkerSignals> target(signals_);
    start_background_thread("qt-turns-load", [target, load, session_id, stubs] {
        std::map<std::string, Json> turns = services::load_stored_turns(session_id, stubs);
        Json loaded = Json::object();
        for (auto& [name, turn] : turns) loaded[name] = std::move(turn);
        emit_if_alive(target, &WorkerSignals::turns_loaded, load, session_id, loaded);
    });
}

void QuotaQtApp::on_turns_loaded(long long load, const std::string& session_id, const Json& turns) {
    if (load != session_load_ || !session_ || core::get_text(*session_, "id") != session_id) return;
    if (load != pending_draw_.load) return;
    std::map<std::string, Json> loaded;
    for (const auto& [name, turn] : turns.items()) loaded.emplace(name, turn);
    services::attach_stored_turns(*session_, loaded);
    const std::vector<std::string> ids = std::move(pending_draw_.turn_ids);
    const bool above = pending_draw_.above;
    pending_draw_ = {};
    draw_turns(ids, above);
    send_waiting_for_load();
}

void QuotaQtApp::draw_turns(const std::vector<std::string>& turn_ids, bool above) {
    const Json& turns = core::get_list(*session_, "turns");
    // Earlier turns go above the earliest one drawn so far.
    QWidget* anchor = nullptr;
    if (above) {
        for (const Json& turn : turns) {
            const auto found = turn_widgets_.find(core::get_text(turn, "turn_id"));
            if (found != turn_widgets_.end() && found->second.user) {
                anchor = found->second.user;
                break;
            }
        }
        // The feed follows the newest card; drawing above must not jump there.
        follow_latest_ = false;
    }
    feed_->set_insert_before(anchor);
    int unreadable = 0;
    for (const std::string& turn_id : turn_ids) {
        const Json* turn = services::find_turn(*session_, turn_id);
        if (turn == nullptr) continue;
        TurnWidgets cards;
        auto [text, lines] = analysis_request_display(turns, turn_id);
        if (text.empty()) text = core::get_text(*turn, "query");
        cards.user = feed_->add_user(text, lines);
        if (services::is_turn_stub(*turn)) {
            // Its file could not be read: the request stands alone.
            ++unreadable;
            turn_widgets_[turn_id] = cards;
            continue;
        }

        Json result = nullptr;
        const Json& final_result = core::get(*turn, "final_result");
        const Json& stored = final_result.is_object() ? final_result : core::get(*turn, "retrieval_snapshot");
        if (stored.is_object()) {
            result = stored;
            const std::string source = core::strip(core::get_text(*turn, "final_source"));
            if (!source.empty() && !result.contains("final_source")) result["final_source"] = source;
            if (!core::get(result, "decision_trace").is_object() && core::get(*turn, "decision_trace").is_object()) {
                result["decision_trace"] = core::get(*turn, "decision_trace");
            }
        }
        const Json revision = clarification_revision(*turn);
        const Json* answer = nullptr;
        for (const Json& attempt : core::get_list(*turn, "ai_attempts")) {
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
        if (QWidget* notice = turn_outcome_notice(*turn, result, session_)) cards.ai.push_back(notice);
        turn_widgets_[turn_id] = cards;
    }
    if (unreadable > 0) {
        feed_->add_warning("有 " + std::to_string(unreadable) + " 轮的结果文件无法读取，只显示了当时的提问。");
    }
    feed_->set_insert_before(nullptr);
    if (above) {
        refresh_earlier_button();
        if (anchor != nullptr) {
            const QPointer<QWidget> kept(anchor);
            QTimer::singleShot(0, this, [this, kept] {
                if (kept) scroll_->ensureWidgetVisible(kept, 0, 80);
            });
        }
    }
}

QWidget* QuotaQtApp::turn_outcome_notice(const Json& turn, const Json& result, const SessionPtr& session) {
    const std::string status = core::get_text(turn, "status");
    const std::string turn_id = core::get_text(turn, "turn_id");
    if (status == "cancelled") return feed_->add_warning(CANCELLED_TURN_TEXT);
    if (status == "error") {
        if (const std::string message = core::strip(core::get_text(turn, "error_message")); !message.empty())
            return feed_->add_warning(search_failure_text(message), true);
        const Json& attempts = core::get_list(turn, "ai_attempts");
        const Json& last = attempts.empty() ? core::json_empty_map() : attempts.back();
        if (core::get_text(last, "status") != "error") return feed_->add_warning(UNEXPECTED_FAILURE_TEXT, true);
        const Json& failure = core::get_map(last, "validation");
        bool asks = false;
        for (const Json& question : core::get_list(result, "clarification_questions"))
            asks = asks || question.is_object();
        // The notice says what it said when the turn ran: whether a local
        // result stands above it is whether the turn kept one.
        const bool result_shown = result.is_object() && !result.empty();
        const services::AiErrorPresentation shown = services::ai_error_presentation(
            core::get_text(failure, "error"), core::get_text(failure, "failure_category"),
            core::get_text(settings_, "ai_provider"), asks, result_shown);
        QWidget* notice =
            feed_->add_next_step(shown.title, shown.guidance, shown.service_error, shown.explanation, turn_id, false);
        if (notice != nullptr) notice->setToolTip(components::tooltip_text(shown.explanation));
        return notice;
    }
    // A turn still searching that no request of this run answers: the
    // program ended before its outcome.
    if (status != "searching" && status != "ai_running") return nullptr;
    for (const auto& [id, request] : pending_) {
        if (request.session == session && request.turn_id == turn_id) return nullptr;
    }
    return feed_->add_warning(UNFINISHED_TURN_TEXT);
}

void QuotaQtApp::show_missing_catalogue_notice() {
    if (missing_catalogue_shown_) return;
    // The notice would take the place of the waiting card of a running
    // request: it follows that request's outcome instead.
    if (waiting()) return;
    missing_catalogue_shown_ = true;
    std::vector<std::string> places;
    for (const auto& place : foundation::database_candidates()) places.push_back(place.lexically_normal().string());
    places = core::dedupe(places);
    feed_->add_next_step("未找到资料库", missing_catalogue_text(places), true,
                         "把资料库文件放到其中一处后重新启动；只想体验流程时，可用 --demo 启动合成演示资料。", {},
                         false);
}

QWidget* QuotaQtApp::export_button() const { return export_button_; }

void QuotaQtApp::export_session() {
    if (!session_ || core::get_list(*session_, "turns").empty()) {
        notify(false, "导出", "当前没有可导出的分析记录。请先完成一次分析，或从左侧打开一条历史记录。");
        return;
    }
    QString suggested = qs(export_file_name(*session_));
    try {
        suggested = qs((foundation::exports_dir() / export_file_name(*session_)).string());
    } catch (...) {
        // No exports folder: the dialog starts in its own folder.
    }
    const QString chosen = choose_export_path ? choose_export_path(suggested) : QString();
    if (chosen.isEmpty()) return;
    std::filesystem::path target(utf8(chosen));
    if (target.extension().empty()) target += ".md";
    const bool csv = core::casefold(target.extension().string()) == ".csv";
    // The export holds every turn: those still in their files are read first.
    Json session = *session_;
    const Json stubs = stubs_of(session, all_turn_ids(session));
    if (!stubs.empty()) {
        std::map<std::string, Json> turns = services::load_stored_turns(core::get_text(session, "id"), stubs);
        services::attach_stored_turns(session, turns);
    }
    try {
        core::write_file_atomic(
            target, csv ? services::export_session_csv(session) : services::export_session_markdown(session));
    } catch (const std::exception& error) {
        foundation::log_exception("qt export failed", error);
        notify(true, "导出失败", "会话未能导出到 " + target.string() + "。请确认文件夹存在且可以写入后重试。");
        return;
    }
    notify(false, csv ? "导出 CSV 表格" : "导出 Markdown", "已导出到 " + target.string());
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
    // Saves of the session still queued land first, so none of them meets
    // the deletion.
    wait_for_session_saves(5000);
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
    unsaved_.erase(id);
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
    keep_history_highlight();
    update_history_delete_action();
    emit history_filled();
}

}  // namespace yh::app
