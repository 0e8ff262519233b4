// Construction, widget tree, responsive layout, theme and closing of the
// main window.

#include "app/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QThreadPool>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>

#include "app/main_window_support.h"
#include "app/settings_dialog.h"
#include "components/composer.h"
#include "components/message_feed.h"
#include "components/session_list.h"
#include "components/svg_icons.h"
#include "components/themed_controls.h"
#include "components/widget_text.h"
#include "components/window_chrome.h"
#include "core/text.h"
#include "foundation/paths.h"
#include "foundation/settings.h"
#include "themes/style_sheet.h"

namespace yh::app {

using components::qs;

// Default starter of the window: builds the job from the spec, links its outcomes to the window's
// signals and hands it to Qt's global thread pool. The constructor uses it when the caller passes
// an empty starter.
void start_analysis_job(const JobSpec& spec, WorkerSignals* window_signals) {
    auto* job = new AnalysisJob(spec.request_id, spec.description, spec.settings, spec.cancel);
    // Linked before start(), since a pool thread may run the job at once and an outcome emitted
    // before the link would be lost. After start() the job pointer must not be used here: by
    // QRunnable's default the pool deletes a job once it has run.
    relay_outcomes(job->outcome_signals(), window_signals);
    QThreadPool::globalInstance()->start(job);
}

namespace {

// An upper bound for initial_window_size, and the size taken as it stands when no screen is known.
const QSize PREFERRED_WINDOW_SIZE(1280, 820);
// Room for the title bar and borders the window manager adds.
constexpr int WINDOW_FRAME_WIDTH = 16;
// Also counted in build() when the window is centred vertically, because resize() sets the size
// without the frame.
constexpr int WINDOW_FRAME_HEIGHT = 40;

// Both parts are needed: the switch turned on and a model name that is not empty. A model name
// left in the settings with the switch off counts as not configured.
bool ai_configured(const Json& settings) {
    return core::truthy(core::get(settings, "ai_enabled")) && !core::get_text(settings, "ai_model").empty();
}

// The button is returned without a parent; the sidebar layout it is added to gives it one, and
// with that an owner.
QPushButton* sidebar_text_button(const char* text, const char* object_name, const char* accessible_name) {
    auto* button = new QPushButton(components::button_text(std::string_view(text)));
    button->setObjectName(QString::fromLatin1(object_name));
    button->setAccessibleName(qs(accessible_name));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

// Takes the preferred size, cut down to the screen less the frame, but never below the minimum.
// With 1366x728 available and a minimum of 980x680, the width is min(1280, 1350) = 1280 and the
// height min(820, 688) = 688. With 1024x600 the height comes to 560, so the minimum of 680 wins
// and the window is taller than the screen.
QSize initial_window_size(const QSize& available, const QSize& minimum) {
    const int width = std::min(PREFERRED_WINDOW_SIZE.width(), available.width() - WINDOW_FRAME_WIDTH);
    const int height = std::min(PREFERRED_WINDOW_SIZE.height(), available.height() - WINDOW_FRAME_HEIGHT);
    return {std::max(minimum.width(), width), std::max(minimum.height(), height)};
}

// Judged from the settings alone: "configured" means that the switch and the model are set, not
// that a connection has been tried.
std::string initial_ai_connection_state(const Json& settings) {
    return ai_configured(settings) ? "configured" : "disabled";
}

// The order of the steps matters. The settings give the theme name, the theme gives tokens_, and
// build() reads tokens_ for its widths. signals_ must exist before the writer's callback takes it.
// build() creates the widgets that connect_signals() and apply_theme() then use without null
// checks.
QuotaQtApp::QuotaQtApp(JobStarter starter, QWidget* parent)
    : QMainWindow(parent), starter_(starter ? std::move(starter) : JobStarter(start_analysis_job)) {
    foundation::setup_logging();
    const char* demo = std::getenv("HENGLAN_DEMO_MODE");
    // Only the exact value "1" turns the demo mode on; an unset variable or another text leaves it
    // off. build() uses the flag for the title, the banner and a property of the feed.
    demo_mode_ = demo != nullptr && std::string(demo) == "1";
    settings_ = foundation::load_settings();
    ai_connection_state_ = initial_ai_connection_state(settings_);
    theme_name_ = core::get_text(settings_, "theme");
    if (theme_name_.empty()) theme_name_ = "light";
    tokens_ = themes::get_theme(theme_name_, core::get_text(settings_, "font_family"));
    // A child of the window, so it is deleted with it. The writer's callback therefore holds it
    // through a QPointer, which turns null on deletion, and not as a bare pointer.
    signals_ = new WorkerSignals(this);
    // Saves are written on the writer's thread; each outcome comes back to
    // the GUI thread as session_saved.
    writer_ = std::make_unique<services::SessionWriter>(
        [target = QPointer<WorkerSignals>(signals_)](const std::string& id, std::exception_ptr error) {
            // Stays empty when the save worked; on_session_saved gets the text together with the
            // session id and so needs no separate success flag.
            std::string failure;
            // An exception_ptr can only be read by rethrowing it. The second handler takes
            // whatever does not derive from std::exception, so neither kind leaves the callback on
            // the writer's thread.
            if (error) {
                try {
                    std::rethrow_exception(error);
                } catch (const std::exception& e) {
                    failure = services::session_save_failure_text(e);
                } catch (...) {
                    failure = services::SESSION_SAVE_FAILED_TEXT;
                }
            }
            emit_if_alive(target, &WorkerSignals::session_saved, id, failure);
        });
    // One tick a second, sent to update_waiting_progress() by connect_signals(). The timer is only
    // set up here, not started.
    waiting_timer_ = new QTimer(this);
    waiting_timer_->setInterval(1000);
    confirm_delete = [this](const QString& title) { return ask_delete_confirmation(this, title); };
    // Asks for the export file. An empty string means that the user cancelled or that no file was
    // selected, so the caller has to check for it before writing.
    choose_export_path = [this](const QString& suggested) {
        const QString markdown = QStringLiteral("Markdown 文档 (*.md)");
        const QString csv = QStringLiteral("CSV 表格（Excel 可打开） (*.csv)");
        QFileDialog dialog(this, QStringLiteral("导出会话"), suggested, markdown + QStringLiteral(";;") + csv);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // Qt's own dialog names its inputs for screen readers.
        if (auto* name = dialog.findChild<QWidget*>(QStringLiteral("fileNameEdit")))
            name->setAccessibleName(QStringLiteral("导出文件名"));
        // findChild gives null when the dialog has no child of that name, hence the check on both
        // lookups; the dialog then works without these accessible names.
        if (auto* type = dialog.findChild<QWidget*>(QStringLiteral("fileTypeCombo")))
            type->setAccessibleName(QStringLiteral("导出文件类型"));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
        // The dialog accepts a single name, so the first entry is the choice. A name typed as
        // "report" becomes "report.csv" under the CSV filter and "report.md" under the other one,
        // while "report.csv" keeps its own ending whatever the filter says.
        QString chosen = dialog.selectedFiles().constFirst();
        // The type chosen in the dialog decides a name given without one.
        if (QFileInfo(chosen).suffix().isEmpty())
            chosen += dialog.selectedNameFilter() == csv ? QStringLiteral(".csv") : QStringLiteral(".md");
        return chosen;
    };
    notify = [this](bool warning, const std::string& title, const std::string& text) {
        if (warning) {
            show_warning(this, title, text);
        } else {
            show_information(this, title, text);
        }
    };

    build();
    connect_signals();
    apply_theme();

    // These timers fire only once the event loop runs, so the constructor returns first: the
    // window chrome at 50 ms, the session list at 120 ms, the onboarding at 260 ms. With the
    // window as context object, a timer still waiting when the window is destroyed does not call
    // into it. show_welcome() and init_update_flow() run at once, before all three.
    QTimer::singleShot(50, this, [this] { components::apply_window_chrome(this, tokens_); });
    QTimer::singleShot(120, this, [this] { guarded(this, "qt refresh sessions failed", [&] { refresh_sessions(); }); });
    show_welcome();
    QTimer::singleShot(260, this, [this] { guarded(this, "qt onboarding failed", [&] { maybe_show_onboarding(); }); });
    init_update_flow();
}

// Defined here and not inline, because the unique_ptr in writer_ needs the complete SessionWriter
// type at the place where its destructor is generated.
QuotaQtApp::~QuotaQtApp() = default;

// Builds the whole tree once: the sidebar on the left, and on the right a column of header, demo
// banner, rule, feed and composer. Signals, colours and icons follow later in connect_signals()
// and apply_theme().
void QuotaQtApp::build() {
    QString title = qs(foundation::APP_NAME);
    if (demo_mode_) title += QStringLiteral("（演示资料）");
    setWindowTitle(title);
    // Has to come before the size is worked out, as minimumSize() is read back below as the lower
    // bound.
    setMinimumSize(980, 680);
    // The first window fits the screen it opens on, send button included.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        const QSize size = initial_window_size(available.size(), minimumSize());
        // The window must still be hidden here. Qt holds back the resize event of a hidden widget
        // until it is shown, and resizeEvent() uses sidebar_, content_layout_ and composer_, which
        // are created further down.
        resize(size);
        // Centres the window with its frame height. On 1920x1040 a window of 1280x820 goes to x =
        // 640 / 2 = 320 and y = (1040 - 820 - 40) / 2 = 90, each added to the origin of the
        // available area. The max with 0 keeps the top left corner on the screen when the window
        // is larger than the area: 600 pixels of height against 680 would give -60.
        move(available.x() + std::max(0, (available.width() - size.width()) / 2),
             available.y() + std::max(0, (available.height() - size.height() - WINDOW_FRAME_HEIGHT) / 2));
    } else {
        resize(PREFERRED_WINDOW_SIZE);
    }
    const auto icon = foundation::resource_path({"assets", "images", "app.ico"});
    if (QFileInfo::exists(QString::fromStdString(icon.string()))) {
        setWindowIcon(QIcon(QString::fromStdString(icon.string())));
    }

    // Has no parent until setCentralWidget() at the end of build() passes it to the window.
    auto* root = new QWidget;
    root->setObjectName("root");
    outer_layout_ = new QHBoxLayout(root);
    outer_layout_->setContentsMargins(0, 0, 0, 0);
    outer_layout_->setSpacing(0);
    outer_layout_->addWidget(build_sidebar());

    content_ = new QWidget;
    content_layout_ = new QVBoxLayout(content_);
    content_layout_->setContentsMargins(32, 18, 32, 18);
    content_layout_->setSpacing(8);
    outer_layout_->addWidget(content_, 1);

    // Header: title panel, filter bar, utility bar.
    auto* header = new QWidget;
    header->setObjectName("headerArea");
    header_grid_ = new QGridLayout(header);
    header_grid_->setContentsMargins(0, 0, 0, 0);
    header_grid_->setHorizontalSpacing(8);
    header_grid_->setVerticalSpacing(7);

    title_panel_ = new QWidget;
    auto* title_layout = new QVBoxLayout(title_panel_);
    title_layout->setContentsMargins(0, 0, 0, 0);
    title_layout->setSpacing(1);
    title_layout->addWidget(components::plain_label(std::string_view("套价分析"), "pageTitle"));
    title_layout->addWidget(
        components::plain_label(std::string_view("把施工描述整理成可复核的清单与定额成果"), "pageSubtitle"));

    filter_bar_ = new QFrame;
    filter_bar_->setObjectName("filterBar");
    auto* filter_layout = new QHBoxLayout(filter_bar_);
    filter_layout->setContentsMargins(3, 3, 3, 3);
    filter_layout->setSpacing(5);
    // Each item pairs a label with the edition code as its data. set_controls_from_settings()
    // finds the item by that code, so a label can change freely while a changed code would no
    // longer match stored settings.
    edition_ = new components::ChevronComboBox;
    edition_->addItem(QStringLiteral("定额 2025"), QStringLiteral("2025"));
    edition_->addItem(QStringLiteral("修缮 2020"), QStringLiteral("2020"));
    edition_->addItem(QStringLiteral("定额 2016"), QStringLiteral("2016"));
    edition_->setAccessibleName(QStringLiteral("定额版本"));
    standard_ = new components::ChevronComboBox;
    standard_->addItem(QStringLiteral("清单 2024"), QStringLiteral("2024"));
    standard_->addItem(QStringLiteral("清单 2013"), QStringLiteral("2013"));
    standard_->setAccessibleName(QStringLiteral("清单版本"));
    for (auto* selector : {edition_, standard_}) {
        selector->setProperty("headerContext", true);
        selector->setMinimumWidth(104);
        filter_layout->addWidget(selector);
    }

    utility_bar_ = new QWidget;
    auto* utility_layout = new QHBoxLayout(utility_bar_);
    utility_layout->setContentsMargins(0, 0, 0, 0);
    utility_layout->setSpacing(8);
    ai_status_ = new QLabel;
    ai_status_->setObjectName("statusPill");
    ai_status_->setTextFormat(Qt::PlainText);
    ai_status_->setMaximumWidth(112);
    utility_layout->addWidget(ai_status_);
    // Makes one icon button and appends it to the utility bar, so the order of the calls below is
    // the order on the screen. The tip serves as the accessible name too.
    auto icon_button = [&](const char* icon_name, const char* tip) {
        auto* button = new components::SvgIconButton(QString::fromLatin1(icon_name), qs(tip), 36, 17);
        button->setObjectName("iconButton");
        button->setAccessibleName(qs(tip));
        utility_layout->addWidget(button);
        return button;
    };
    theme_button_ = icon_button("moon", "切换外观");
    help_button_ = icon_button("info", "帮助与使用说明");
    settings_button_ = icon_button("settings", "设置 AI 与偏好");
    update_button_ = icon_button("check", "检查更新");
    export_button_ = icon_button("download", "导出 Markdown");
    export_button_->setToolTip(QStringLiteral("把当前会话的清单与定额行导出为 Markdown 文档或 CSV 表格"));
    // Gives the three header parts their first cells, in the wide form. apply_sidebar_geometry()
    // places them again for the real width at each resize.
    arrange_header(false);
    content_layout_->addWidget(header);

    demo_banner_ = components::plain_label(
        std::string_view("当前使用完全合成的演示资料，只用于体验流程，不可用于真实工程。"), "demoBanner", true);
    demo_banner_->setAccessibleName(QStringLiteral("演示资料安全提示"));
    // The banner is built in both modes and only hidden outside the demo mode, so demo_banner_ is
    // never null after build().
    demo_banner_->setVisible(demo_mode_);
    content_layout_->addWidget(demo_banner_);

    rule_ = new QFrame;
    rule_->setObjectName("rule");
    rule_->setFrameShape(QFrame::HLine);
    content_layout_->addWidget(rule_);

    scroll_ = new components::SmoothScrollArea;
    scroll_->setObjectName("feedScroll");
    // The feed follows the width of the viewport up to the maximum set below; on a wider viewport
    // the alignment centres it and keeps it at the top. With no horizontal scroll bar, content has
    // to fit that width.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setObjectName("feedViewport");
    scroll_->viewport()->setAutoFillBackground(true);
    feed_ = new components::MessageFeed;
    feed_->setProperty("demoMode", demo_mode_);
    feed_->setMaximumWidth(tokens_.content_max_width);
    scroll_->setWidget(feed_);
    content_layout_->addWidget(scroll_, 1);

    composer_ = new components::Composer;
    // With an alignment flag the layout does not stretch the composer over the full width. The
    // minimum width set in apply_sidebar_geometry() is what widens it.
    content_layout_->addWidget(composer_, 0, Qt::AlignHCenter);

    focus_shortcut_ = new QShortcut(QKeySequence(QStringLiteral("Ctrl+K")), this);
    new_shortcut_ = new QShortcut(QKeySequence(QStringLiteral("Ctrl+N")), this);

    setCentralWidget(root);
    // Comes last because it needs both combo boxes with their items in place.
    set_controls_from_settings();
}

// Fills the sidebar from top to bottom and notes on the way what collapsing needs later: the texts
// of the three buttons and the layout positions of the spacer and the history list. The returned
// widget gets its parent from the outer layout in build().
QWidget* QuotaQtApp::build_sidebar() {
    sidebar_ = new QFrame;
    sidebar_->setObjectName("sidebar");
    sidebar_->setFixedWidth(tokens_.sidebar_width);
    sidebar_layout_ = new QVBoxLayout(sidebar_);
    sidebar_layout_->setContentsMargins(16, 18, 16, 14);
    sidebar_layout_->setSpacing(8);

    brand_row_ = new QHBoxLayout;
    brand_row_->setSpacing(10);
    brand_text_ = new QWidget;
    auto* brand_layout = new QVBoxLayout(brand_text_);
    brand_layout->setContentsMargins(0, 0, 0, 0);
    brand_layout->setSpacing(0);
    brand_layout->addWidget(components::plain_label(std::string_view("砚衡"), "brand"));
    brand_layout->addWidget(components::plain_label(std::string_view("衡岚篇 · AI 套价"), "brandSubtitle"));
    brand_row_->addWidget(brand_text_, 1);
    sidebar_toggle_button_ =
        new components::SvgIconButton(QStringLiteral("chevron-left"), QStringLiteral("收起侧边栏"), 30, 16);
    sidebar_toggle_button_->setObjectName("sidebarToggleButton");
    brand_row_->addWidget(sidebar_toggle_button_, 0, Qt::AlignTop);
    sidebar_layout_->addLayout(brand_row_);
    sidebar_layout_->addSpacing(9);

    new_button_ = sidebar_text_button("新建分析", "newButton", "新建分析");
    examples_button_ = sidebar_text_button("查看输入示例", "examplesButton", "查看四个专业的施工描述示例");
    practice_button_ = sidebar_text_button("场景练习", "practiceButton", "打开四个专业的真实资料场景练习");
    for (auto* button : {new_button_, examples_button_, practice_button_}) {
        sidebar_layout_->addWidget(button);
        // Collapsing empties the button's text, so the full label and the accessible name are kept
        // here for apply_sidebar_collapsed_visuals() to put back.
        sidebar_text_buttons_.push_back({button, button->text(), button->accessibleName()});
    }

    // The count before adding is the index the next item will get. The brand row, the spacing and
    // three buttons fill 0 to 4, so the spacer is at 5 and, after the history header at 6, the
    // list is at 7. Items inserted above them later would make both stored indices wrong.
    collapse_spacer_index_ = sidebar_layout_->count();
    sidebar_layout_->addStretch(0);

    history_header_ = new QWidget;
    auto* history_layout = new QHBoxLayout(history_header_);
    history_layout->setContentsMargins(0, 0, 0, 0);
    history_layout->setSpacing(6);
    history_layout->addWidget(components::plain_label(std::string_view("最近分析"), "sectionLabel"));
    history_layout->addStretch(1);
    delete_history_button_ =
        new components::SvgIconButton(QStringLiteral("trash"), QStringLiteral("删除选中的历史记录"), 28, 14);
    delete_history_button_->setAccessibleName(QStringLiteral("删除选中的历史记录"));
    // Starts disabled, which also makes apply_theme() choose the muted colour for it. A change of
    // the current history entry runs update_history_delete_action().
    delete_history_button_->setEnabled(false);
    history_layout->addWidget(delete_history_button_);
    sidebar_layout_->addWidget(history_header_);

    sessions_ = new components::SessionList;
    history_list_index_ = sidebar_layout_->count();
    sidebar_layout_->addWidget(sessions_, 1);

    library_panel_ = new QFrame;
    library_panel_->setObjectName("libraryPanel");
    auto* library_layout = new QVBoxLayout(library_panel_);
    library_layout->setContentsMargins(11, 10, 11, 10);
    library_layout->setSpacing(2);
    library_layout->addWidget(components::plain_label(std::string_view("本地资料"), "libraryTitle"));
    library_label_ = components::plain_label(std::string_view("正在读取资料索引…"), "secondaryText", true);
    library_layout->addWidget(library_label_);
    sidebar_layout_->addWidget(library_panel_);

    version_label_ =
        components::plain_label("衡岚定额 · v" + std::string(foundation::APP_VERSION), "versionText", true);
    version_label_->setToolTip(qs("软件版本 " + std::string(foundation::APP_VERSION)));
    version_label_->setAlignment(Qt::AlignHCenter);
    sidebar_layout_->addWidget(version_label_);

    sidebar_->setProperty("collapsed", false);
    // Runs the same code that a later toggle runs, so stretch factors, tooltips and the toggle
    // icon have a single source. It needs both indices and the list of buttons filled above.
    apply_sidebar_collapsed_visuals();
    return sidebar_;
}

// Wires the widgets and worker signals to the window's methods, once, after build(). The window is
// the context object of each connection, so a signal raised on another thread is delivered on the
// window's thread, and the connections end with the window. Handlers that do real work go through
// guarded() with a label naming the action.
void QuotaQtApp::connect_signals() {
    using components::Composer;
    using components::MessageFeed;
    connect(composer_, &Composer::send_requested, this, [this] { guarded(this, "qt send failed", [&] { send(); }); });
    connect(feed_, &MessageFeed::clarification_context_selected, this,
            [this](const QString& turn, const QString& question, const QString& answer) {
                guarded(this, "qt clarification failed", [&] { answer_clarification(turn, question, answer); });
            });
    connect(feed_, &MessageFeed::confirmation_changed, this, [this](const QString& turn, int index, bool confirmed) {
        guarded(this, "qt confirmation failed", [&] { set_proposal_confirmation(turn, index, confirmed); });
    });
    connect(feed_, &MessageFeed::content_added, this, [this] { scroll_to_latest(); });
    connect(feed_, &MessageFeed::interaction_started, this, [this] { pause_follow_latest(); });
    // The scroll bar's valueChanged also fires when the program itself scrolls, so it cannot tell
    // who moved the view. Wheel or touch scrolling, a pressed slider and a click in the feed are
    // therefore reported by signals of their own, and each of them pauses the following.
    connect(scroll_, &components::SmoothScrollArea::user_scroll_started, this, [this] { pause_follow_latest(); });
    QScrollBar* bar = scroll_->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this](int value) { track_scroll_position(value); });
    // The range changes when the layout gives the feed its new height, which can be later than
    // content_added; this second hook catches that growth.
    connect(bar, &QScrollBar::rangeChanged, this, [this](int low, int high) { follow_growing_content(low, high); });
    connect(bar, &QScrollBar::sliderPressed, this, [this] { pause_follow_latest(); });

    connect(signals_, &WorkerSignals::local_result, this, [this](long long id, const Json& result) {
        guarded(this, "qt local result failed", [&] { on_local_result(id, result); });
    });
    connect(signals_, &WorkerSignals::ai_answer, this,
            [this](long long id, const std::string& text, const Json& validation) {
                guarded(this, "qt ai answer failed", [&] { on_ai_answer(id, text, validation); });
            });
    connect(signals_, &WorkerSignals::ai_error, this,
            [this](long long id, const std::string& detail, const Json& metadata) {
                guarded(this, "qt ai error failed", [&] { on_ai_error(id, detail, metadata); });
            });
    connect(signals_, &WorkerSignals::ai_skipped, this,
            [this](long long id) { guarded(this, "qt ai skipped failed", [&] { on_ai_skipped(id); }); });
    connect(signals_, &WorkerSignals::search_error, this, [this](long long id, const std::string& message) {
        guarded(this, "qt search error failed", [&] { on_search_error(id, message); });
    });
    connect(signals_, &WorkerSignals::sidebar_data, this, [this](const Json& summaries, const Json& counts) {
        guarded(
            this, "qt sidebar data failed", [&] { on_sidebar_data(summaries, counts); }, false);
    });
    connect(signals_, &WorkerSignals::session_loaded, this,
            [this](long long load, const std::string& id, const Json& session, const std::string& reason) {
                guarded(this, "qt open session failed", [&] { on_session_loaded(load, id, session, reason); });
            });
    connect(signals_, &WorkerSignals::turns_loaded, this,
            [this](long long load, const std::string& id, const Json& turns) {
                guarded(this, "qt earlier turns failed", [&] { on_turns_loaded(load, id, turns); });
            });
    // Sent by the writer's callback from the constructor; an empty failure text means that the
    // session was saved.
    connect(signals_, &WorkerSignals::session_saved, this, [this](const std::string& id, const std::string& failure) {
        guarded(
            this, "qt session saved failed", [&] { on_session_saved(id, failure); }, false);
    });
    // Opening a session and updating the delete button hang on different signals: session_selected
    // loads the session, while currentItemChanged below only refreshes the delete action.
    connect(sessions_, &components::SessionList::session_selected, this,
            [this](const QString& id) { guarded(this, "qt open session failed", [&] { select_session(id); }); });
    connect(sessions_, &QListWidget::currentItemChanged, this, [this] { update_history_delete_action(); });

    connect(waiting_timer_, &QTimer::timeout, this, [this] {
        guarded(
            this, "qt waiting progress failed", [&] { update_waiting_progress(); }, false);
    });
    connect(sidebar_toggle_button_, &QPushButton::clicked, this, [this] { toggle_sidebar(); });
    connect(new_button_, &QPushButton::clicked, this,
            [this] { guarded(this, "qt new session failed", [&] { new_session(); }); });
    connect(examples_button_, &QPushButton::clicked, this,
            [this] { guarded(this, "qt examples failed", [&] { show_examples(); }); });
    connect(practice_button_, &QPushButton::clicked, this,
            [this] { guarded(this, "qt practice failed", [&] { show_practice_scenarios(); }); });
    connect(delete_history_button_, &QPushButton::clicked, this,
            [this] { guarded(this, "qt delete session failed", [&] { delete_selected_session(); }); });
    connect(theme_button_, &QPushButton::clicked, this,
            [this] { guarded(this, "qt theme toggle failed", [&] { toggle_theme(); }); });
    connect(help_button_, &QPushButton::clicked, this,
            [this] { guarded(this, "qt help failed", [&] { open_help(); }); });
    connect(settings_button_, &QPushButton::clicked, this,
            [this] { guarded(this, "qt settings failed", [&] { open_settings(); }); });
    connect(update_button_, &QPushButton::clicked, this,
            [this] { guarded(this, "qt update check failed", [&] { start_update_check(true); }); });
    connect(export_button_, &QPushButton::clicked, this,
            [this] { guarded(this, "qt export failed", [&] { export_session(); }); });
    connect(focus_shortcut_, &QShortcut::activated, this, [this] { composer_->focus_input(); });
    connect(new_shortcut_, &QShortcut::activated, this,
            [this] { guarded(this, "qt new session failed", [&] { new_session(); }); });
}

// Shows the stored editions in the header. A code that no item carries makes findData return -1,
// and the first item is taken: "2018" would show 定额 2025. The defaults 2025 and 2024 are the first
// items too, so a missing and an unknown value end the same way.
void QuotaQtApp::set_controls_from_settings() {
    auto select = [](QComboBox* combo, const std::string& value) {
        const int index = combo->findData(qs(value));
        combo->setCurrentIndex(index >= 0 ? index : 0);
    };
    select(edition_, core::get_text(settings_, "quota_edition", "2025"));
    select(standard_, core::get_text(settings_, "standard_edition", "2024"));
}

// Writes settings_ as it stands at the call, so a change must be made in memory first. The caller
// gets no result; a failure appears only in the log.
void QuotaQtApp::write_settings() {
    try {
        foundation::save_settings(settings_);
    } catch (...) {
        // The program runs on with the settings in memory.
        foundation::log_exception("qt settings save failed");
    }
}

// Puts the warning into the feed; with feed_ still null the text is dropped.
void QuotaQtApp::warn_user(const std::string& text) {
    if (feed_ != nullptr) feed_->add_warning(text, true);
}

// ---- Responsive geometry -------------------------------------------------

void QuotaQtApp::resizeEvent(QResizeEvent* event) {
    // The base class goes first; width() already gives the new size at this point, and the
    // geometry below is worked out from it.
    QMainWindow::resizeEvent(event);
    apply_sidebar_geometry();
}

// Derives every width that depends on the window from its current width and the collapsed state.
// It runs on each resize and on each toggle of the sidebar, so it may be repeated freely. The
// limit is strict: 1159 is compact, 1160 is not.
void QuotaQtApp::apply_sidebar_geometry() {
    const int width = this->width();
    const bool compact = width < 1160;
    // The collapsed state goes before the compact one, so a collapsed sidebar has the same width
    // in narrow and wide windows.
    const int sidebar_width = sidebar_collapsed_ ? sidebar_collapsed_width_ : (compact ? 224 : tokens_.sidebar_width);
    sidebar_->setFixedWidth(sidebar_width);
    const int margin = compact ? 20 : 32;
    content_layout_->setContentsMargins(margin, 18, margin, 18);
    // The composer gets the room left beside the sidebar, at most main_min_width and at least 560.
    // A window of 1100 with the sidebar open leaves 1100 - 224 - 40 - 20 = 816; at the minimum
    // width of 980 it is 696.
    composer_->setMinimumWidth(
        std::max(560, std::min(tokens_.main_min_width, width - sidebar_width - 2 * margin - 20)));
    // Replaces the 104 given in build() from the first resize on.
    edition_->setMinimumWidth(120);
    standard_->setMinimumWidth(120);
    ai_status_->setMaximumWidth(compact ? 100 : 112);
    arrange_header(compact);
}

// Wide form: title, filters and utilities in one row. Compact form: title and utilities in the
// first row, the filters below across both columns. Each part leaves its old cell first, so that
// it is in the grid only once; removeWidget() does not delete it, and on the first call there is
// nothing to remove.
void QuotaQtApp::arrange_header(bool compact) {
    for (QWidget* piece : {title_panel_, static_cast<QWidget*>(filter_bar_), utility_bar_})
        header_grid_->removeWidget(piece);
    // Stretch factors belong to the column and not to the widget, so they survive the removal and
    // are cleared before the new form sets its own.
    for (int column = 0; column < 3; ++column) header_grid_->setColumnStretch(column, 0);
    header_grid_->addWidget(title_panel_, 0, 0);
    if (compact) {
        header_grid_->addWidget(utility_bar_, 0, 1, Qt::AlignRight);
        header_grid_->addWidget(filter_bar_, 1, 0, 1, 2, Qt::AlignRight);
        header_grid_->setColumnStretch(0, 1);
    } else {
        header_grid_->addWidget(filter_bar_, 0, 1, Qt::AlignRight);
        header_grid_->addWidget(utility_bar_, 0, 2, Qt::AlignRight);
        header_grid_->setColumnStretch(0, 1);
    }
}

void QuotaQtApp::toggle_sidebar() { set_sidebar_collapsed(!sidebar_collapsed_); }

// Switches the sidebar and lays the shell out again in one go. Painting is off meanwhile, so the
// half-changed states in between are not shown.
void QuotaQtApp::set_sidebar_collapsed(bool collapsed) {
    if (collapsed == sidebar_collapsed_) return;
    setUpdatesEnabled(false);
    try {
        // Set before the calls below, as both the geometry and the visuals read this field and not
        // the argument.
        sidebar_collapsed_ = collapsed;
        components::set_style_property(sidebar_, "collapsed", collapsed);
        apply_sidebar_geometry();
        apply_sidebar_collapsed_visuals();
        activate_shell_layouts();
    } catch (...) {
        foundation::log_exception("qt sidebar toggle failed");
    }
    // Reached after an exception as well, since the handler above only logs it. Without this line
    // the window would stay frozen on its last picture.
    setUpdatesEnabled(true);
    update();
    // A second layout pass once control is back in the event loop, for size changes that Qt
    // delivers only through posted events.
    QTimer::singleShot(0, this, [this] { settle_sidebar_layout(); });
    sidebar_toggle_button_->clearFocus();
}

// Brings all parts in line with sidebar_collapsed_, in both directions, without looking at the
// former state. It sets no widths; those come from apply_sidebar_geometry().
void QuotaQtApp::apply_sidebar_collapsed_visuals() {
    const bool collapsed = sidebar_collapsed_;
    // The free height moves between two items: open, the history list takes it; collapsed, the
    // list is hidden and the spacer takes it, which keeps the buttons at the top.
    sidebar_layout_->setStretch(history_list_index_, collapsed ? 0 : 1);
    sidebar_layout_->setStretch(collapse_spacer_index_, collapsed ? 1 : 0);
    for (QWidget* part : {brand_text_, history_header_, static_cast<QWidget*>(sessions_),
                          static_cast<QWidget*>(library_panel_), static_cast<QWidget*>(version_label_)}) {
        part->setVisible(!collapsed);
    }
    for (const auto& entry : sidebar_text_buttons_) {
        // Collapsed buttons show only their icon, so the tooltip and the accessible name carry the
        // label in both states.
        entry.button->setText(collapsed ? QString() : entry.text);
        entry.button->setToolTip(entry.text);
        entry.button->setAccessibleName(entry.accessible_name);
        components::set_style_property(entry.button, "collapsed", collapsed);
        // An empty alignment lets the button fill the width of the sidebar again; centred, it
        // keeps its own size.
        sidebar_layout_->setAlignment(entry.button, collapsed ? Qt::Alignment(Qt::AlignHCenter) : Qt::Alignment());
    }
    sidebar_toggle_button_->icon_name = collapsed ? QStringLiteral("chevron-right") : QStringLiteral("chevron-left");
    sidebar_toggle_button_->set_icon_color(qs(tokens_.colors.text_secondary));
    const QString tip = collapsed ? QStringLiteral("展开侧边栏") : QStringLiteral("收起侧边栏");
    sidebar_toggle_button_->setToolTip(tip);
    sidebar_toggle_button_->setAccessibleName(tip);
    components::set_style_property(sidebar_toggle_button_, "collapsed", collapsed);
    brand_row_->setAlignment(sidebar_toggle_button_, collapsed ? Qt::AlignHCenter : Qt::AlignTop);
}

// All layouts are invalidated before the first one is activated, so none computes with a cached
// size of another. The list runs from the inner layouts to the outer one. A feed without a layout
// gives null and is passed over.
void QuotaQtApp::activate_shell_layouts() {
    QLayout* layouts[] = {brand_row_, sidebar_layout_, header_grid_, content_layout_, outer_layout_, feed_->layout()};
    for (QLayout* layout : layouts) {
        if (layout != nullptr) layout->invalidate();
    }
    for (QLayout* layout : layouts) {
        if (layout != nullptr) layout->activate();
    }
    for (QWidget* widget :
         {static_cast<QWidget*>(sidebar_), content_, static_cast<QWidget*>(scroll_), static_cast<QWidget*>(feed_)}) {
        widget->updateGeometry();
    }
}

void QuotaQtApp::settle_sidebar_layout() {
    activate_shell_layouts();
    sidebar_->update();
    scroll_->viewport()->update();
}

// ---- Theme -----------------------------------------------------------------

void QuotaQtApp::apply_theme() {
    // Carries tokens_ and theme_name_ over to the widgets. Both must already hold the new theme,
    // since nothing is loaded here.
    const auto& c = tokens_.colors;
    setStyleSheet(qs(themes::build_qss(tokens_)));
    const themes::FontSpec spec = tokens_.font(tokens_.typography.body);
    QFont font(qs(spec.family));
    font.setPixelSize(spec.pixel_size);
    font.setWeight(QFont::Normal);
    setFont(font);
    // The window's own font does not reach other top-level windows such as dialogs; the
    // application font does.
    QApplication::setFont(font);

    // The button shows where a click leads, not the present state: a sun in the dark theme, a moon
    // in the light one.
    const bool dark = is_dark_theme(theme_name_);
    theme_button_->icon_name = dark ? QStringLiteral("sun") : QStringLiteral("moon");
    theme_button_->setToolTip(dark ? QStringLiteral("切换到浅色外观") : QStringLiteral("切换到深色外观"));
    theme_button_->setAccessibleName(QStringLiteral("切换外观"));
    // The icons are drawn in a colour passed from code, which the style sheet does not set, so
    // each one has to be given its colour again after a change of theme.
    for (auto* button :
         {theme_button_, help_button_, settings_button_, update_button_, export_button_, sidebar_toggle_button_}) {
        button->set_icon_color(qs(c.text_secondary));
    }
    // The colour depends on whether the button is enabled at this moment: danger when it can
    // delete, muted otherwise.
    delete_history_button_->set_icon_color(qs(delete_history_button_->isEnabled() ? c.danger : c.text_muted));
    composer_->apply_icon_color(qs(c.on_accent), qs(c.danger));
    edition_->set_icon_color(qs(c.text_secondary));
    standard_->set_icon_color(qs(c.text_secondary));
    new_button_->setIcon(components::svg_icon(QStringLiteral("plus"), qs(c.on_accent), 16));
    examples_button_->setIcon(components::svg_icon(QStringLiteral("info"), qs(c.text_secondary), 16));
    practice_button_->setIcon(components::svg_icon(QStringLiteral("edit"), qs(c.text_secondary), 16));
    for (auto* button : {new_button_, examples_button_, practice_button_}) button->setIconSize(QSize(16, 16));
    refresh_ai_status();
}

// ---- Closing -----------------------------------------------------------

void QuotaQtApp::closeEvent(QCloseEvent* event) {
    try {
        stop_waiting_progress();
        // Only asks the running requests to stop; it does not wait for them. Not every request
        // carries a cancel flag, hence the check.
        for (auto& [id, request] : pending_) {
            if (request.cancel.present()) request.cancel.set();
        }
        save_session_if_unsaved();
    } catch (...) {
        foundation::log_exception("qt close failed");
    }
    // Outside the try block, so the window closes even when cancelling or saving has failed.
    event->accept();
}

}  // namespace yh::app
