// What explains the program to a beginner: the AI status pill, the welcome
// card, the first-use guide, the examples, the practice exercises and help.

#include <QDialog>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cstdlib>

#include "app/main_window.h"
#include "app/main_window_support.h"
#include "catalogue/demo_catalog.h"
#include "components/composer.h"
#include "components/message_feed.h"
#include "components/widget_text.h"
#include "core/text.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "foundation/providers.h"
#include "foundation/settings.h"

namespace yh::app {

using components::qs;

namespace {

// One sample description with the discipline it belongs to. The group only labels the button in
// the examples dialog; the text is put into the composer exactly as written, so it must read as a
// complete request by itself.
struct Example {
    const char* group;
    const char* text;
};

// Order matters: show_welcome takes the first four entries, here two 建筑 and two 安装, while
// show_examples lists the whole table in this order. The table must keep at least four entries.
constexpr Example EXAMPLE_DESCRIPTIONS[] = {
    {"建筑", "地下室外墙外侧做 4mm SBS 防水卷材两道，热熔法施工"},
    {"建筑", "现浇 C30 混凝土柱，泵送施工，截面 500×500mm"},
    {"安装", "室内给水 PPR 管 DN25，热熔连接，暗装"},
    {"安装", "卫生间 PVC 排水管 DN110，承插粘接"},
    {"市政", "市政道路 18cm 厚 5% 水泥稳定碎石基层"},
    {"市政", "挖沟槽土方，三类土，深度 2.5m，机械开挖"},
    {"园林", "栽植胸径 12cm 乔木，带土球，养护一年"},
    {"园林", "铺种冷季型草坪，满铺，含一年养护"},
};

// One step of the first-use guide; show_onboarding joins heading and body with a line break into a
// single label.
struct OnboardingStep {
    const char* heading;
    const char* body;
};

// Adjacent literals join without a break, so the line ends inside a body do not show in the guide.
// A user who has accepted the guide sees changed steps at start-up only if ONBOARDING_VERSION is
// raised as well.
constexpr OnboardingStep ONBOARDING_STEPS[] = {
    {"01  先核对版本",
     "看顶部两个下拉框：左边是定额年份，右边是清单年份。当前软件不要求先手动选专业，会根据施工描述识别建筑、安装、市政"
     "或园林。"},
    {"02  先写对象和规格",
     "先输入材料或对象、规格/"
     "尺寸即可开始分析；有具体施工内容、部位或做法时再补充，软件会据此缩小清单定额候选。不会写时，可从左侧“查看输入示例"
     "”或“场景练习”开始。"},
    {"03  决定要不要用 AI",
     "不配置 AI 也能查本地衡岚清单和定额；AI 主要负责理解长句、拆分事项、提出补充问题和整理候选。"},
    {"04  API 是什么，怎么填",
     "点右上角设置 → 选择服务商 → 粘贴自己的 API Key → 测试连接并读取模型 → 勾选发送许可 → 保存。ccSwitch 通常不用 "
     "Key；DeepSeek 和智谱需要各自平台的 Key。"},
    {"05  核对结果再使用",
     "先看清单、定额、单位、系数和证据；黄色问题按真实条件回答。不确定就暂缓，当前结果是可复核底稿，不是自动生成的正式"
     "总价。"},
};

// Stands in for the help text in open_help when the help file cannot be opened or is not valid
// UTF-8.
constexpr const char* HELP_FALLBACK =
    "选择专业和版本，输入施工部位、材料、规格、厚度与施工方式，再核对清单、定额、单位和换算系数。";

// Building the layout with the dialog as parent installs it there, and widgets added to it become
// the dialog's children. They are therefore destroyed with the dialog, which the callers keep on
// the stack.
QVBoxLayout* dialog_layout(QDialog* dialog, int left, int top, int right, int bottom, int spacing) {
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(left, top, right, bottom);
    layout->setSpacing(spacing);
    return layout;
}

// The button has no parent until the caller adds it to a dialog's layout, which then takes it
// over. Without an accessible name of its own, the visible text is used for it.
QPushButton* dialog_button(const char* text, const char* object_name, const char* accessible_name = nullptr) {
    auto* button = new QPushButton(components::button_text(std::string_view(text)));
    button->setObjectName(QString::fromLatin1(object_name));
    button->setAccessibleName(qs(accessible_name != nullptr ? accessible_name : text));
    return button;
}

std::string path_text(const std::filesystem::path& path) { return path.string(); }

}  // namespace

// Returns the pill's text but also changes the pill: its style properties, tooltip and accessible
// name are set here, and only the text is left to refresh_ai_status.
std::string QuotaQtApp::ai_status_text() {
    // Both are needed: AI switched on with no model chosen still shows as not enabled, whatever
    // ai_connection_state_ holds.
    const bool configured =
        core::truthy(core::get(settings_, "ai_enabled")) && !core::get_text(settings_, "ai_model").empty();
    // "disabled" matches none of the three states tested below and so reaches the last branch.
    // Another unknown state would end there too, though the "state" property would carry its own
    // name.
    const std::string state = configured ? ai_connection_state_ : "disabled";
    components::set_style_property(ai_status_, "connected", state == "connected");
    components::set_style_property(ai_status_, "state", qs(state));
    const std::string provider = foundation::provider_config(core::get_text(settings_, "ai_provider")).label;
    // The last run is told only in the tooltip and the accessible name, so the pill stays short.
    // With no run yet, nothing is appended.
    const std::string recent = last_ai_run_summary_.empty() ? "" : "；最近一轮：" + last_ai_run_summary_;
    std::string text, tooltip, accessible;
    if (state == "connected") {
        text = "●  AI 已连接";
        tooltip = provider + " 已连接，AI 主分析可用；本地资料只作为证据来源" + recent;
        accessible = "AI 已连接。" + provider + " 可进行主分析；本地资料只作为证据来源" + recent;
    } else if (state == "unavailable") {
        text = "○  AI 暂不可用";
        tooltip = provider + " 暂不可用，本地资料检索仍可继续" + recent;
        accessible = "AI 暂不可用。" + provider + " 当前不可用，本地检索不受影响" + recent;
    } else if (state == "configured") {
        text = "○  AI 已配置";
        tooltip = provider + " 已配置，首次主分析时建立连接" + recent;
        accessible = "AI 已配置。提供方为 " + provider + recent;
    } else {
        text = "○  AI 未启用";
        tooltip = "AI 未启用，本地资料检索可独立使用" + recent;
        accessible = "AI 未启用。本地资料检索可独立使用" + recent;
    }
    ai_status_->setToolTip(components::tooltip_text(tooltip));
    ai_status_->setAccessibleName(qs(accessible));
    return text;
}

// Call this after changing the AI settings, ai_connection_state_ or last_ai_run_summary_, as
// new_session does; the pill does not follow them by itself.
void QuotaQtApp::refresh_ai_status() { ai_status_->setText(qs(ai_status_text())); }

void QuotaQtApp::show_welcome() {
    // The demo catalogue holds none of the real examples' work: its own
    // descriptions show a whole result from the first click.
    std::vector<std::string> examples;
    if (demo_mode_) {
        examples = catalogue::demo_example_descriptions();
    } else {
        // Only the opening entries are offered here; show_examples has the full list.
        for (std::size_t i = 0; i < 4; ++i) examples.emplace_back(EXAMPLE_DESCRIPTIONS[i].text);
    }
    // The card's callback holds a guarded pointer that turns null when the composer is destroyed,
    // so a late click does nothing. A click only fills in the text; sending stays with the user.
    const QPointer<components::Composer> composer(composer_);
    feed_->add_welcome(examples, [composer](const std::string& text) {
        if (composer) composer->set_text(qs(text));
    });
}

void QuotaQtApp::maybe_show_onboarding() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // The guide is modal, and on the offscreen platform there is nobody to click it closed, so
    // exec() would hold up the program.
    if (platform != nullptr && std::string(platform) == "offscreen") return;
    // A missing setting counts as 0, below any positive version, so a new user gets the guide.
    // Passing true lets acceptance be remembered.
    if (core::get_int(settings_, "onboarding_version", 0) < ONBOARDING_VERSION) show_onboarding(true);
}

// With persist set, only 开始使用 stores the version. 稍后再说, Escape or closing the window rejects the
// dialog, and the guide comes back at the next start. The help passes false, so rereading leaves
// the setting alone.
void QuotaQtApp::show_onboarding(bool persist) {
    // One guide at a time: the start-up timer can fire inside the loop of a
    // guide already open (one opened from the help, or the timer's own on a
    // slow start), and a second guide would stack over the first.
    if (onboarding_dialog_) {
        onboarding_dialog_->raise();
        onboarding_dialog_->activateWindow();
        return;
    }
    QDialog dialog(this);
    // Set before exec(), so that a call arriving inside this dialog's event loop finds the open
    // guide and raises it.
    onboarding_dialog_ = &dialog;
    dialog.setObjectName("onboardingDialog");
    dialog.setWindowTitle(QStringLiteral("第一次使用"));
    dialog.setMinimumWidth(560);
    QVBoxLayout* layout = dialog_layout(&dialog, 28, 25, 28, 24, 11);
    layout->addWidget(components::plain_label(std::string_view("第一次使用：五步开始砚衡-衡岚篇"), "dialogTitle"));
    for (const auto& step : ONBOARDING_STEPS) {
        layout->addWidget(
            components::plain_label(std::string(step.heading) + "\n" + step.body, "onboardingStep", true));
    }
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    QPushButton* later = dialog_button("稍后再说", "dialogCancel", "稍后再看新手引导");
    QPushButton* start = dialog_button("开始使用", "primaryButton", "完成新手引导并开始使用");
    row->addWidget(later);
    row->addWidget(start);
    layout->addLayout(row);
    connect(later, &QPushButton::clicked, &dialog, &QDialog::reject);
    connect(start, &QPushButton::clicked, &dialog, &QDialog::accept);
    if (dialog.exec() == QDialog::Accepted && persist) {
        settings_["onboarding_version"] = ONBOARDING_VERSION;
        write_settings();
    }
}

// A click replaces the composer's text and closes the dialog; nothing is sent.
void QuotaQtApp::show_examples() {
    QDialog dialog(this);
    dialog.setObjectName("examplesDialog");
    dialog.setWindowTitle(QStringLiteral("施工描述示例"));
    dialog.setMinimumWidth(640);
    QVBoxLayout* layout = dialog_layout(&dialog, 24, 22, 24, 22, 7);
    layout->addWidget(components::plain_label(std::string_view("不知道怎么描述？点一条示例试试"), "dialogTitle"));
    for (const auto& example : EXAMPLE_DESCRIPTIONS) {
        const std::string group = example.group;
        const std::string text = example.text;
        auto* button = new QPushButton(components::button_text(group + "  ·  " + text));
        button->setObjectName("choiceButton");
        button->setAccessibleName(qs("使用" + group + "专业示例：" + text));
        button->setCursor(Qt::PointingHandCursor);
        layout->addWidget(button);
        // The lambda keeps its own copy of the text. The dialog may be captured by reference
        // because it is also the connection's context and outlives exec().
        connect(button, &QPushButton::clicked, &dialog, [this, &dialog, text] {
            composer_->set_text(qs(text));
            dialog.accept();
        });
    }
    // The result is not needed: the click handler has already filled the composer, and closing the
    // dialog otherwise changes nothing.
    dialog.exec();
}

// Three checks come before the dialog is built: a catalogue must be found, the scenarios must
// load, and there must be at least one. Each failure shows its own message and returns, leaving
// the current conversation untouched.
void QuotaQtApp::show_practice_scenarios() {
    try {
        // Called only to see whether it throws; the path is dropped.
        foundation::database_path();
    } catch (...) {
        show_information(this, "需要完整版资料库", "场景练习使用真实结构化资料，请先安装砚衡-衡岚篇完整版。");
        return;
    }
    std::vector<scenarios::PracticeScenario> exercises;
    try {
        exercises = scenarios::load_scenarios();
    } catch (const std::exception& error) {
        foundation::log_exception("qt practice load failed", error);
        show_warning(this, "练习暂不可用", "场景文件无法读取，请重新安装最新版。");
        return;
    }
    if (exercises.empty()) {
        show_warning(this, "练习暂不可用", "未找到场景文件，请重新安装最新版。");
        return;
    }
    QDialog dialog(this);
    dialog.setObjectName("practiceDialog");
    dialog.setWindowTitle(QStringLiteral("真实场景练习"));
    dialog.resize(760, 650);
    QVBoxLayout* layout = dialog_layout(&dialog, 24, 22, 24, 20, 8);
    layout->addWidget(components::plain_label(std::string_view("选择一个场景，亲自走完整套价流程"), "dialogTitle"));
    layout->addWidget(components::plain_label(
        std::string_view("练习使用当前完整版结构化资料。参考编码是教学关键项，不替代造价人员最终复核。"),
        "secondaryText", true));
    auto* area = new QScrollArea;
    area->setObjectName("practiceList");
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget;
    auto* list = new QVBoxLayout(body);
    list->setContentsMargins(0, 4, 0, 0);
    list->setSpacing(5);
    // Filled by the click and read after exec() has returned, so start_practice resets the window
    // outside the dialog's event loop.
    std::optional<scenarios::PracticeScenario> chosen;
    std::string previous_discipline;
    bool first = true;
    for (const auto& exercise : exercises) {
        // A heading appears whenever the discipline changes from the previous exercise, so the
        // exercises must come grouped: the order A, A, B, A would give three headings, with A
        // twice. The first flag gives the opening exercise a heading even if its discipline is
        // empty, which would equal the initial previous_discipline.
        if (first || exercise.discipline != previous_discipline) {
            list->addWidget(components::plain_label(exercise.discipline, "settingsSectionLabel"));
        }
        first = false;
        previous_discipline = exercise.discipline;
        auto* button = new QPushButton(components::button_text(exercise.title + "  ·  " + exercise.brief));
        button->setObjectName("choiceButton");
        button->setAccessibleName(qs("开始" + exercise.discipline + "练习：" + exercise.title));
        button->setCursor(Qt::PointingHandCursor);
        list->addWidget(button);
        connect(button, &QPushButton::clicked, &dialog, [&dialog, &chosen, exercise] {
            chosen = exercise;
            dialog.accept();
        });
    }
    // Takes up spare height below the buttons, so a short list stays packed at the top.
    list->addStretch(1);
    area->setWidget(body);
    layout->addWidget(area, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    QPushButton* close = dialog_button("关闭", "dialogCancel");
    row->addWidget(close);
    layout->addLayout(row);
    connect(close, &QPushButton::clicked, &dialog, &QDialog::reject);
    // Closing or cancelling leaves chosen empty and the current conversation as it was.
    if (dialog.exec() == QDialog::Accepted && chosen) start_practice(*chosen);
}

// Prepares the exercise but does not send it: the user reads the intro and submits the prepared
// text. The argument must not refer to the value inside active_scenario_, because new_session
// resets that before the scenario is read.
void QuotaQtApp::start_practice(const scenarios::PracticeScenario& scenario) {
    // Must come first: it saves unsaved work and clears active_scenario_, so a scenario set
    // earlier would be lost.
    new_session();
    active_scenario_ = scenario;
    // new_session has just put a welcome card in the feed; this removes it so that the practice
    // intro stands alone.
    feed_->clear_feed();
    feed_->add_practice_intro(scenario);
    composer_->set_text(qs(scenario.input));
    composer_->focus_input();
}

// Gathers the paths first, with a substitute text for a missing catalogue, log folder or manifest,
// so the help still opens when the user needs it to find out what is wrong.
void QuotaQtApp::open_help() {
    const std::string root = path_text(foundation::resource_path());
    std::string database;
    try {
        database = path_text(foundation::database_path());
    } catch (...) {
        database = "未找到独立资料库";
    }
    std::string log_file;
    try {
        log_file = path_text(foundation::logs_dir() / "app.log");
    } catch (...) {
        log_file = "app.log";
    }
    const auto manifest = foundation::catalog_manifest_path();
    const std::string manifest_text = manifest ? path_text(*manifest) : "未找到 catalog-baseline.json";

    QDialog dialog(this);
    dialog.setObjectName("helpDialog");
    dialog.setWindowTitle(QStringLiteral("帮助与使用说明"));
    dialog.resize(720, 620);
    QVBoxLayout* layout = dialog_layout(&dialog, 24, 22, 24, 20, 10);
    layout->addWidget(components::plain_label(std::string_view("砚衡-衡岚篇使用说明"), "dialogTitle"));
    QLabel* info = components::plain_label("版本 " + std::string(foundation::APP_VERSION) + "  ·  运行目录 " + root +
                                               "  ·  资料库 " + database + "  ·  日志 " + log_file,
                                           "secondaryText", true);
    // Lets the user select and copy the version and paths with the mouse.
    info->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(info);

    // Replaced only when the file opens and its whole content is valid UTF-8; otherwise the short
    // built-in text stays.
    std::string help_file = HELP_FALLBACK;
    QFile file(QString::fromStdString(path_text(foundation::resource_path({"使用说明.txt"}))));
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        // The size is passed explicitly, so a zero byte in the file does not cut the text short.
        const std::string text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        if (core::is_valid_utf8(text)) help_file = text;
    }
    // The built-in guide always comes before the help file's text, and ends with the paths
    // gathered above and a blank line to separate the two.
    const std::string guide =
        "【当前产品能做什么】\n"
        "把施工描述拆成事项，从本地衡岚清单/"
        "定额资料定位候选，展示项目特征、计算规则、工作内容和定额组合；条件不足时会继续提问。\n\n"
        "【当前产品不能替代什么】\n"
        "这里的结果是可复核底稿，不是自动完成的工程量、材料价格、取费、综合单价、合价或项目总价。正式成果必须由造价人员"
        "结合图纸、合同、现场条件和原资料确认。\n\n"
        "【推荐使用顺序】\n"
        "1. 先核对顶部的定额年份和清单年份；专业会根据施工描述识别。\n"
        "2. 输入：材料/对象 + 规格/尺寸即可开始；施工部位和具体施工内容可选，有则补充。\n"
        "3. 查看：先看清单候选和定额主项，再看风险与证据。\n"
        "4. 补充：黄色问题请点选真实条件；不确定时可暂缓，不要随意猜选。\n"
        "5. 确认：人工确认后再复制或导出。\n\n"
        "【API 是什么，怎么导入】\n"
        "只查本地资料时不需要 API。需要 AI 时，打开右上角“设置 AI 与偏好”，选择服务商；DeepSeek "
        "或智谱用户从对应平台创建自己的 API Key，粘贴到“API "
        "Key”框，点击“测试连接并读取模型”，勾选两项发送许可后保存。ccSwitch 连接本机服务，通常不需要填写 Key。\n\n"
        "【AI 如何参与】\n"
        "启用 AI 后，AI "
        "会先理解施工描述，再规划检索、筛选清单和定额、判断补充条件、组织套价组合并完成最终校验；本地资料只作为事实证据"
        "。AI 主分析未完成时，软件会明确标出本地参考，不会把它伪装成 AI 结论。\n\n"
        "【当前运行信息】\n"
        "运行目录：" +
        root + "\n资料库：" + database + "\n资料清单：" + manifest_text + "\n日志：" + log_file + "\n\n";
    auto* text = new QPlainTextEdit;
    text->setObjectName("helpText");
    text->setReadOnly(true);
    // Set as plain text, so any markup in the help file is shown literally.
    text->setPlainText(qs(guide + help_file));
    layout->addWidget(text, 1);

    auto* row = new QHBoxLayout;
    QPushButton* examples = dialog_button("查看输入示例", "dialogSecondary");
    QPushButton* guide_again = dialog_button("重新查看新手引导", "dialogSecondary");
    QPushButton* close = dialog_button("关闭", "primaryButton");
    row->addWidget(examples);
    row->addWidget(guide_again);
    row->addStretch(1);
    row->addWidget(close);
    layout->addLayout(row);
    // The buttons only note where to go next. The other dialog opens after exec() returns, so it
    // replaces the help instead of stacking over it.
    enum class Next { none, examples, onboarding };
    Next next = Next::none;
    connect(examples, &QPushButton::clicked, &dialog, [&] {
        next = Next::examples;
        dialog.accept();
    });
    connect(guide_again, &QPushButton::clicked, &dialog, [&] {
        next = Next::onboarding;
        dialog.accept();
    });
    // Accepts like the other two buttons, but next stays none, and next alone decides what
    // follows.
    connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    dialog.exec();
    if (next == Next::examples) show_examples();
    if (next == Next::onboarding) show_onboarding(false);
}

}  // namespace yh::app
