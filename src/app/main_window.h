#pragma once
// The program's one main window: sidebar (brand, new analysis, examples,
// practice, history, catalogue counts, version), header (title, the two
// edition selectors, the AI status pill, four icon buttons), the
// conversation column and the composer.
//
// One class whose methods are spread by topic over main_window*.cpp:
// construction, layout, theme and closing (main_window.cpp), sending and
// waiting progress (_requests), clarification answers (_clarification),
// outcome slots, stop and scrolling (_results), history (_history), the
// pill, welcome, first-use guide, examples, practice and help (_guidance).
//
// Everything here runs on the GUI thread. Analysis jobs reach the window
// only through queued signals of `signals()`; the per-request cancel flag is
// the one object a job shares with the window. Jobs start through an
// injectable starter, so tests drive every outcome with fake jobs.

#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/worker_signals.h"
#include "controllers/task_registry.h"
#include "core/errors.h"
#include "core/json.h"
#include "foundation/logging.h"
#include "platform/window_frame.h"
#include "scenarios/practice_scenarios.h"
#include "services/release_check.h"
#include "services/session_store.h"
#include "themes/theme_tokens.h"

class QGridLayout;
class QHBoxLayout;
class QVBoxLayout;
class QPushButton;
class QShortcut;
class QListWidgetItem;
class QFrame;
class QSpacerItem;
class QProgressDialog;
class QDialog;

namespace yh::components {
class ChevronComboBox;
class Composer;
class MessageFeed;
class SessionList;
class SmoothScrollArea;
class SvgIconButton;
}  // namespace yh::components

namespace yh::app {

using core::Json;
using SessionPtr = std::shared_ptr<Json>;

// What the window hands a job: the request id, the effective query, a copy
// of the settings and the request's cancel flag.
struct JobSpec {
    long long request_id = 0;
    std::string description;
    Json settings;
    core::CancelFlag cancel;
};

// Starts one analysis job whose outcomes reach `window_signals` (queued).
using JobStarter = std::function<void(const JobSpec& spec, WorkerSignals* window_signals)>;

// The API key the AI road of these settings uses (stored, else from the
// environment), or empty; failure texts are masked with it.
std::string api_key_in_use(const Json& settings);

// The real starter: an AnalysisJob on the global thread pool.
void start_analysis_job(const JobSpec& spec, WorkerSignals* window_signals);

// A request in flight. `session` is the record the turn was added to; the
// window's open session is the same object while that session is shown.
struct PendingRequest {
    SessionPtr session;
    std::string turn_id;
    std::string description;
    bool ai_enabled = false;
    std::string replace_turn_id;
    Json revision = Json::object();
    core::CancelFlag cancel;
    bool superseded = false;
};

// One row of the waiting table.
struct WaitingPhase {
    int start_second = 0;
    std::string title;
    std::string detail;
    std::string activity;
};

// The waiting table for AI on or off, the discipline (empty: none inferred)
// and both editions.
std::vector<WaitingPhase> waiting_progress_phases(bool ai_enabled, const std::string& discipline,
                                                  const std::string& quota_edition,
                                                  const std::string& standard_edition);

// The update flow's size text: "大小未知", "约 N KB" below 1 MiB, else "约 N.N MB".
std::string update_size_label(long long size);

// The first size of the window on a screen whose available area is
// `available`: the preferred 1280 × 820 where it fits with the frame,
// smaller where it does not, never below `minimum`.
QSize initial_window_size(const QSize& available, const QSize& minimum);

// The sentence that refuses a request for editions the catalogue does not
// hold (`editions` as the history loader reads them; unknown lists refuse
// nothing), or empty. The labels name the editions as the selectors do.
std::string missing_edition_text(const Json& editions, const std::string& quota_edition, const std::string& quota_label,
                                 const std::string& standard_edition, const std::string& standard_label);
// The notice of a missing catalogue: where the program looks for one.
std::string missing_catalogue_text(const std::vector<std::string>& places);

struct UpdateServices;
struct UpdateFlow;

// The cards of one turn in the feed.
struct TurnWidgets {
    QPointer<QWidget> user;
    QPointer<QWidget> result;
    std::vector<QPointer<QWidget>> ai;
};

// Chain helpers of clarification answers (pure).
// A copy of the newest "clarification_response" human edit of a turn, or {}.
Json clarification_revision(const Json& turn);
// The chain root first up to the turn; a cycle ends the walk.
std::vector<Json> turn_lineage(const Json& turns, const std::string& turn_id);
// The root's request text and one supplement line per answered question.
std::pair<std::string, std::vector<std::string>> analysis_request_display(const Json& turns,
                                                                          const std::string& turn_id);
// The root request with every answer of the chain, then the new one.
std::string effective_clarification_query(const Json& turns, const std::string& turn_id, const std::string& answer,
                                          const std::string& replaced_answer = "");
// Whether an answer binds to the selected question of the answered result.
bool merge_selected_clarification(const Json& result, const std::string& answer, const std::string& question_id);
// The turns a stored session draws, in stored order: those that no answer
// replaced (maps only).
std::vector<std::string> leaf_turn_ids(const Json& turns);

class QuotaQtApp : public QMainWindow {
    Q_OBJECT
  public:
    static constexpr int ONBOARDING_VERSION = 2;
    // A stored session opens with its newest turns drawn; the earlier ones
    // are drawn on demand, this many at a time.
    static constexpr int NEWEST_TURNS_SHOWN = 3;
    static constexpr int EARLIER_TURNS_BATCH = 10;

    explicit QuotaQtApp(JobStarter starter = start_analysis_job, QWidget* parent = nullptr);
    ~QuotaQtApp() override;

    WorkerSignals* worker_signals() const { return signals_; }
    components::MessageFeed* feed() const { return feed_; }
    components::Composer* composer() const { return composer_; }
    components::SessionList* sessions() const { return sessions_; }
    components::SmoothScrollArea* scroll() const { return scroll_; }
    QWidget* sidebar() const { return sidebar_; }
    QLabel* ai_status() const { return ai_status_; }
    QLabel* library_label() const { return library_label_; }
    components::ChevronComboBox* edition() const { return edition_; }
    components::ChevronComboBox* standard() const { return standard_; }
    QWidget* filter_bar() const { return filter_bar_; }
    QGridLayout* header_grid() const { return header_grid_; }
    QVBoxLayout* content_layout() const { return content_layout_; }
    const Json& settings() const { return settings_; }
    Json& settings() { return settings_; }
    const SessionPtr& session() const { return session_; }
    const std::map<long long, PendingRequest>& pending() const { return pending_; }
    const std::map<std::string, TurnWidgets>& turn_widgets() const { return turn_widgets_; }
    bool busy() const { return cancel_.present(); }
    std::optional<long long> active_request_id() const { return active_request_id_; }
    std::string ai_connection_state() const { return ai_connection_state_; }
    bool sidebar_collapsed() const { return sidebar_collapsed_; }
    bool follow_latest() const { return follow_latest_; }
    bool manual_scroll_active() const { return manual_scroll_active_; }
    const themes::ThemeTokens& tokens() const { return tokens_; }

    // Requests (main_window_requests.cpp).
    void send();
    void start_waiting_progress(long long request_id, bool ai_enabled, const std::string& discipline,
                                const std::string& quota_edition, const std::string& standard_edition);
    void update_waiting_progress();
    void stop_waiting_progress(std::optional<long long> request_id = std::nullopt);
    bool waiting() const { return waiting_request_id_.has_value(); }
    // Hands the session (the open one when null) to the session writer; the
    // outcome comes back as on_session_saved. False when the record itself
    // was refused (logged and told).
    bool save_session(const SessionPtr& session = nullptr);
    // Saves the open session only when it holds a change not yet handed to
    // the writer (a turn still being analysed) or its last save failed: a
    // session merely opened keeps its time stamp, so its place in the history.
    void save_session_if_unsaved();
    // Waits at most `bound_ms` for the saves handed to the writer; true when
    // every one is written (or has failed and been told).
    bool wait_for_session_saves(int bound_ms);
    void on_session_saved(const std::string& session_id, const std::string& failure);
    // Save notices that waited for the outcome of the request in front.
    void show_deferred_notices();

    // Clarification answers (main_window_clarification.cpp).
    void answer_clarification(const QString& turn_id, const QString& question_id, const QString& answer);
    void set_proposal_confirmation(const QString& turn_id, int index, bool confirmed);

    // Outcomes, stop and scrolling (main_window_results.cpp).
    void cancel_active();
    void on_local_result(long long request_id, const Json& result);
    void on_ai_answer(long long request_id, const std::string& text, const Json& validation);
    void on_ai_error(long long request_id, const std::string& detail, const Json& metadata);
    void on_ai_skipped(long long request_id);
    void on_search_error(long long request_id, const std::string& message);

    // History (main_window_history.cpp).
    void refresh_sessions();
    void on_sidebar_data(const Json& summaries, const Json& counts);
    void new_session();
    void select_session(const QString& session_id);
    void on_session_loaded(long long load, const std::string& session_id, const Json& session,
                           const std::string& reason);
    // Draws the next earlier turns of the open session above those shown.
    void show_earlier_turns();
    void on_turns_loaded(long long load, const std::string& session_id, const Json& turns);
    // Leaf turns of the open session not drawn yet (oldest first).
    const std::vector<std::string>& undrawn_turns() const { return undrawn_turns_; }
    // A picked history session (or its newest turns) is still being read: a
    // send waits for it, so that it goes into the session the user opened.
    bool history_loading() const;
    void delete_selected_session();
    // Seam: the question box of a deletion (Yes gives true).
    std::function<bool(const QString& title)> confirm_delete;
    // Writes the open session's Markdown export to a file the user chooses.
    void export_session();
    // Seam: the save dialog of the export, given the suggested path; an
    // empty result means the user cancelled.
    std::function<QString(const QString& suggested)> choose_export_path;
    // Seam: the message boxes that report an outcome (warning: a failure).
    std::function<void(bool warning, const std::string& title, const std::string& text)> notify;
    // Seam: the frame calls that the settings and the theme button recolour.
    platform::WindowFrameCalls* frame_calls = platform::native_window_frame_calls();

    // Guidance (main_window_guidance.cpp).
    std::string ai_status_text();
    void refresh_ai_status();
    void show_welcome();
    void maybe_show_onboarding();
    void show_onboarding(bool persist = false);
    void show_examples();
    void show_practice_scenarios();
    void start_practice(const scenarios::PracticeScenario& scenario);
    void open_help();

    // Update flow (main_window_update.cpp). The services default to the
    // real ones; tests replace them before a check starts.
    void set_update_services(const UpdateServices& services);
    void auto_check_updates();
    void start_update_check(bool interactive);
    void start_update_download(const services::ReleaseInfo& release);
    void on_update_check_finished(const std::optional<services::ReleaseInfo>& release);
    void on_update_check_error(const std::string& message);
    void on_update_download_progress(int value);
    void on_update_download_finished(const std::string& archive_path);
    void on_update_download_error(const std::string& message);
    bool update_check_running() const;
    bool update_download_running() const;
    QProgressDialog* update_progress() const;
    QWidget* update_button() const;
    QWidget* export_button() const;

    // Layout (main_window.cpp).
    void apply_sidebar_geometry();
    void set_sidebar_collapsed(bool collapsed);
    void toggle_sidebar();
    void apply_theme();

  signals:
    // A request has left the foreground and no request is running (tests and
    // the UI script wait for it).
    void became_idle();
    // The history list was filled.
    void history_filled();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    // Construction.
    void build();
    QWidget* build_sidebar();
    void connect_signals();
    void arrange_header(bool compact);
    void apply_sidebar_collapsed_visuals();
    void activate_shell_layouts();
    void settle_sidebar_layout();
    void set_controls_from_settings();
    void write_settings();
    void warn_user(const std::string& text);
    // Seams of later work: theme toggle, settings dialog.
    void toggle_theme();
    void open_settings();
    // Update flow.
    void init_update_flow();
    void reset_update_button();
    void close_update_progress();

    // Requests.
    SessionPtr ensure_session(const std::string& title);
    void detach_active_view();
    bool pending_is_visible(const PendingRequest& request) const;
    bool adopt_visible_session(const PendingRequest& request);
    void clear_welcome_for_first_turn();
    void set_composer_busy(bool busy, bool ai_enabled = false);
    void forget_turn_cards(const std::string& turn_id);
    void reset_view_state();

    // Results.
    void finish_job(std::optional<long long> request_id = std::nullopt);
    void scroll_to_latest();
    void follow_growing_content(int minimum, int maximum);
    void pause_follow_latest();
    void track_scroll_position(int value);
    void restore_manual_scroll_position(int value, int epoch);
    void remove_turn_result_cards(const std::string& turn_id, bool keep_user = true);

    // History.
    void show_session(const SessionPtr& session);
    // Draws the given leaf turns (loaded ones) in order, at the end of the
    // feed or above the earliest one drawn.
    void draw_turns(const std::vector<std::string>& turn_ids, bool above);
    // Reads the stubs among the given turns off the GUI thread, then draws them.
    void load_and_draw(std::vector<std::string> turn_ids, bool above);
    void refresh_earlier_button();
    // A history pick is read: shown in the feed until it arrives (or is dropped).
    void begin_history_loading(const std::string& session_id);
    void end_history_loading();
    // Sends the text that waited for a history pick, once it is shown.
    void send_waiting_for_load();
    // The history's highlight on the open session (none without one).
    void keep_history_highlight();
    Json safe_library_stats();
    // The line or notice that tells how a redrawn turn ended when that was
    // no result (stopped, failed, never finished), or nullptr.
    QWidget* turn_outcome_notice(const Json& turn, const Json& result, const SessionPtr& session);
    // Once per run: where the program looks for a catalogue it did not find.
    void show_missing_catalogue_notice();
    void update_history_delete_action();
    std::pair<QString, QString> selected_history_record() const;
    void fill_sessions_now();

    foundation::Logger log_{"qt-app"};
    bool demo_mode_ = false;
    Json settings_;
    std::string ai_connection_state_;
    std::string last_ai_run_summary_;
    std::string theme_name_;
    themes::ThemeTokens tokens_;
    WorkerSignals* signals_;
    JobStarter starter_;
    controllers::AnalysisTaskRegistry tasks_;
    core::CancelFlag cancel_;
    long long request_id_ = 0;
    std::optional<long long> active_request_id_;
    SessionPtr session_;
    std::map<long long, PendingRequest> pending_;
    std::map<std::string, TurnWidgets> turn_widgets_;
    std::string clarification_turn_id_;
    std::string clarification_question_id_;
    Json clarification_context_ = Json::object();
    // What the catalogue holds, from the history loader: whether one was
    // found, and its editions ({"quota": [...], "standard": [...]}, empty
    // while unknown).
    std::optional<bool> catalogue_found_;
    Json catalogue_editions_ = Json::object();
    bool missing_catalogue_shown_ = false;
    bool sidebar_loading_ = false;
    bool sidebar_reload_pending_ = false;
    bool sidebar_collapsed_ = false;
    int sidebar_collapsed_width_ = 72;
    QTimer* waiting_timer_;
    std::optional<double> waiting_started_at_;
    std::optional<long long> waiting_request_id_;
    bool waiting_ai_enabled_ = false;
    std::vector<WaitingPhase> waiting_phases_;
    bool follow_latest_ = true;
    bool manual_scroll_active_ = false;
    int manual_scroll_epoch_ = 0;
    int last_scroll_value_ = 0;
    std::optional<scenarios::PracticeScenario> active_scenario_;
    std::optional<long long> scenario_request_id_;
    QPointer<QDialog> onboarding_dialog_;  // the first-use guide while it is open
    std::shared_ptr<UpdateFlow> update_;
    std::unique_ptr<services::SessionWriter> writer_;
    long long session_load_ = 0;                        // the newest pick or on-demand read
    std::vector<std::string> undrawn_turns_;            // earlier leaf turns of the open session
    QPointer<QWidget> earlier_button_;                  // the card that draws them
    std::map<std::string, std::string> save_failures_;  // session id -> the notice shown last
    std::map<std::string, QPointer<QWidget>> save_failure_cards_;  // session id -> that notice in the feed
    std::vector<std::string> deferred_notices_;
    std::string loading_session_id_;  // the pick being read off the GUI thread
    QPointer<QWidget> loading_card_;  // what shows that it is read
    bool send_after_load_ = false;    // a send waits for that read
    // Sessions of this run whose newest state is not (yet) on disk: saves in
    // flight, or a failed last save. Opening one takes this record.
    struct UnsavedSession {
        SessionPtr session;
        int in_flight = 0;
        bool failed = false;
    };
    std::map<std::string, UnsavedSession> unsaved_;
    // Sessions changed since their last save was handed to the writer.
    std::set<std::string> changed_since_save_;
    // The turns a read on demand is to draw.
    struct PendingDraw {
        long long load = 0;
        std::vector<std::string> turn_ids;
        bool above = false;
    };
    PendingDraw pending_draw_;
    std::string list_once_saved_;  // a new session, listed once written

    // Widgets.
    QFrame* sidebar_ = nullptr;
    components::SvgIconButton* sidebar_toggle_button_ = nullptr;
    QPushButton* new_button_ = nullptr;
    QPushButton* examples_button_ = nullptr;
    QPushButton* practice_button_ = nullptr;
    components::SvgIconButton* delete_history_button_ = nullptr;
    components::SessionList* sessions_ = nullptr;
    QFrame* library_panel_ = nullptr;
    QLabel* library_label_ = nullptr;
    QLabel* version_label_ = nullptr;
    components::ChevronComboBox* edition_ = nullptr;
    components::ChevronComboBox* standard_ = nullptr;
    QLabel* ai_status_ = nullptr;
    components::SvgIconButton* theme_button_ = nullptr;
    components::SvgIconButton* help_button_ = nullptr;
    components::SvgIconButton* settings_button_ = nullptr;
    components::SvgIconButton* update_button_ = nullptr;
    components::SvgIconButton* export_button_ = nullptr;
    QLabel* demo_banner_ = nullptr;
    QFrame* rule_ = nullptr;
    components::SmoothScrollArea* scroll_ = nullptr;
    components::MessageFeed* feed_ = nullptr;
    components::Composer* composer_ = nullptr;
    QShortcut* focus_shortcut_ = nullptr;
    QShortcut* new_shortcut_ = nullptr;

    QHBoxLayout* outer_layout_ = nullptr;
    QVBoxLayout* content_layout_ = nullptr;
    QGridLayout* header_grid_ = nullptr;
    QWidget* title_panel_ = nullptr;
    QFrame* filter_bar_ = nullptr;
    QWidget* utility_bar_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* sidebar_layout_ = nullptr;
    QHBoxLayout* brand_row_ = nullptr;
    QWidget* brand_text_ = nullptr;
    QWidget* history_header_ = nullptr;
    int history_list_index_ = -1;
    int collapse_spacer_index_ = -1;
    struct SidebarButton {
        QPushButton* button;
        QString text;
        QString accessible_name;
    };
    std::vector<SidebarButton> sidebar_text_buttons_;
};

}  // namespace yh::app
