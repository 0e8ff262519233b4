/*
 * Builds the description input and keeps its three guidance lines in step with the editor and the
 * busy flag. A text change reaches update_description_hint, which recomputes the lines through
 * show_guidance_for_text unless busy_ is set. set_busy writes fixed progress texts instead, and
 * calls the same function on return to idle. The button reaches send_requested through a
 * connection, Return through the event filter on the editor. The hint's needsInput and ready
 * properties are set before the label is repolished, because Qt does not re-evaluate style sheet
 * selectors when a dynamic property changes.
 */
#include "components/composer.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "components/widget_text.h"
#include "core/text.h"
#include "presentation/description_hints.h"

namespace yh::components {

using core::Json;

namespace {

constexpr const char* STEP_EMPTY = "步骤 1/4  ·  输入施工做法";
constexpr const char* STEP_FILLED = "步骤 1/4  ·  已填写施工做法";

}  // namespace

Composer::Composer(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("composer"));
    // With the Maximum policy the size hint is an upper bound for the height, so spare height in
    // the window goes to other widgets.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    setMaximumHeight(146);
    setMaximumWidth(820);
    setMinimumWidth(0);

    auto* status_row = new QFrame();
    status_row->setObjectName(QStringLiteral("composerStatusRow"));
    auto* status_layout = new QHBoxLayout(status_row);
    status_layout->setContentsMargins(2, 0, 2, 0);
    status_layout->setSpacing(8);
    auto* lines = new QVBoxLayout();
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(1);
    // Hint and checklist start from the same functions, called with empty text, that later updates
    // use; the first look therefore equals the one after clear().
    hint_ = plain_label(presentation::description_input_hint(Json("")), "composerStatus");
    hint_->setToolTip(
        QStringLiteral("推荐格式：施工部位 + 材料/对象 + 规格或尺寸 + 施工方式；不完整时软件会继续追问。"));
    hint_->setAccessibleName(QStringLiteral("施工描述提示：部位、材料、规格或尺寸、施工方式"));
    checklist_ = plain_label(presentation::description_checklist(Json("")), "composerChecklist", true);
    checklist_->setAccessibleName(QStringLiteral("施工描述要素检查"));
    step_ = plain_label(std::string_view(STEP_EMPTY), "composerWorkflow");
    step_->setAccessibleName(QStringLiteral("当前步骤：输入施工做法"));
    lines->addWidget(hint_);
    lines->addWidget(checklist_);
    lines->addWidget(step_);
    status_layout->addLayout(lines, 1);
    status_layout->addStretch(1);

    input_shell_ = new QFrame();
    input_shell_->setObjectName(QStringLiteral("composerInputShell"));
    input_shell_->setProperty("focused", false);
    auto* shell = new QHBoxLayout(input_shell_);
    shell->setContentsMargins(7, 6, 7, 6);
    shell->setSpacing(8);
    edit_ = new QPlainTextEdit();
    edit_->setObjectName(QStringLiteral("composerEdit"));
    edit_->setPlaceholderText(QStringLiteral("例如：地下室外墙 4mm 厚 SBS 防水卷材，热熔法施工"));
    edit_->setToolTip(QStringLiteral("建议写清施工部位、材料/对象、规格或尺寸、施工方式；缺少条件时软件会提示补充。"));
    edit_->setAccessibleName(QStringLiteral("施工描述输入框。建议包含施工部位、材料、规格或尺寸、施工方式"));
    edit_->setMinimumHeight(62);
    edit_->setMaximumHeight(84);
    // The event filter sees Tab before the editor does; this setting keeps the editor itself from
    // typing a tab character as well.
    edit_->setTabChangesFocus(true);
    shell->addWidget(edit_, 1);
    send_button_ = new SvgIconButton(QStringLiteral("send"), QStringLiteral("开始分析"), 42, 18);
    send_button_->setObjectName(QStringLiteral("composerAction"));
    send_button_->setAccessibleName(QStringLiteral("开始分析"));
    send_button_->setProperty("busy", false);
    shell->addWidget(send_button_, 0, Qt::AlignBottom);

    // The frames above were created without a parent; adding them to a layout installed on this
    // widget makes the composer their owner.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(7);
    column->addWidget(status_row);
    column->addWidget(input_shell_);

    // Connects signal to signal: the bool argument of clicked is dropped, since send_requested
    // takes none.
    connect(send_button_, &QPushButton::clicked, this, &Composer::send_requested);
    edit_->installEventFilter(this);
    // The slot writes to all three guidance labels, so they must exist before this connection is
    // made.
    connect(edit_, &QPlainTextEdit::textChanged, this, &Composer::update_description_hint);
}

QString Composer::text() const { return qs(core::strip(utf8(edit_->toPlainText()))); }

// QPlainTextEdit::clear also drops the undo history, so the user cannot undo back to the old text.
void Composer::clear() { edit_->clear(); }

void Composer::set_text(const QString& text) {
    edit_->setPlainText(text);
    edit_->setFocus();
}

void Composer::focus_input() { edit_->setFocus(); }

// While busy the progress text stays and only the focus moves. When idle, the notice replaces just
// the hint line; checklist and step already describe the empty text.
void Composer::show_empty_send_notice() {
    if (!busy_) {
        hint_->setText(
            QStringLiteral("还没有输入施工描述：先写材料/对象和规格再发送，例如“屋面 4mm SBS 防水卷材 热熔”"));
        hint_->setProperty("needsInput", true);
        hint_->setProperty("ready", false);
        repolish(hint_);
    }
    edit_->setFocus();
}

bool Composer::eventFilter(QObject* watched, QEvent* event) {
    if (watched != edit_) return QFrame::eventFilter(watched, event);
    switch (event->type()) {
        // Focus changes are only observed: the event goes on to the editor, which needs it for its
        // cursor.
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            set_style_property(input_shell_, "focused", event->type() == QEvent::FocusIn);
            break;
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            const bool shift = key->modifiers().testFlag(Qt::ShiftModifier);
            // Qt usually reports Shift+Tab as Key_Backtab; the Shift test also covers Key_Tab
            // arriving with the modifier.
            if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
                if (shift || key->key() == Qt::Key_Backtab) {
                    focusNextPrevChild(false);
                } else {
                    send_button_->setFocus(Qt::TabFocusReason);
                }
                return true;
            }
            // Returning true keeps the line break out of the text; with Shift held the event falls
            // through and the editor inserts it.
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !shift) {
                emit send_requested();
                return true;
            }
            break;
        }
        default:
            break;
    }
    return QFrame::eventFilter(watched, event);
}

// The hint function gets the raw text, while the checklist, the step and both flags use the
// trimmed one. Text of spaces alone thus counts as empty, with both flags false whatever the hint
// says.
void Composer::show_guidance_for_text() {
    const std::string raw = utf8(edit_->toPlainText());
    const std::string trimmed = core::strip(raw);
    const std::string hint = presentation::description_input_hint(Json(raw));
    hint_->setText(qs(hint));
    checklist_->setText(qs(presentation::description_checklist(Json(trimmed))));
    step_->setText(QString::fromUtf8(trimmed.empty() ? STEP_EMPTY : STEP_FILLED));
    step_->setAccessibleName(trimmed.empty() ? QStringLiteral("当前步骤：输入施工做法")
                                             : QStringLiteral("当前步骤：已填写施工做法"));
    // The flags are read from the hint's opening words, so a change of wording in the presentation
    // layer must be repeated here. A hint starting with "还可补充" gives needsInput; one with none of
    // the tested openings leaves both flags false.
    hint_->setProperty("needsInput",
                       !trimmed.empty() && (core::starts_with(hint, "还可补充") ||
                                            core::starts_with(hint, presentation::OVER_LIMIT_HINT_START)));
    hint_->setProperty("ready", !trimmed.empty() && core::starts_with(hint, "描述要素较完整"));
}

void Composer::update_description_hint() {
    if (busy_) return;
    show_guidance_for_text();
    repolish(hint_);
}

void Composer::set_busy(bool busy, bool ai_enabled) {
    busy_ = busy;
    send_button_->icon_name = busy ? QStringLiteral("x") : QStringLiteral("send");
    if (busy && ai_enabled) {
        hint_->setText(QStringLiteral("AI 正在理解、检索、选择并校验…"));
        checklist_->setText(QStringLiteral("AI 主分析完成后才发布结论，本地资料只作为证据"));
        step_->setText(QStringLiteral("步骤 2-3/4  ·  AI 正在主导分析"));
        step_->setAccessibleName(QStringLiteral("当前步骤：AI 正在主导分析"));
    } else if (busy) {
        hint_->setText(QStringLiteral("正在本地资料中拆分事项、检索并整理候选…"));
        checklist_->setText(QStringLiteral("本轮只使用本地资料，完成后显示匹配结果并标出需要确认的条件"));
        step_->setText(QStringLiteral("步骤 2-3/4  ·  正在进行本地分析"));
        step_->setAccessibleName(QStringLiteral("当前步骤：正在进行本地分析"));
    }
    if (busy) {
        hint_->setProperty("needsInput", false);
        hint_->setProperty("ready", false);
    } else {
        // Picks up edits made while busy, which update_description_hint ignored.
        show_guidance_for_text();
    }
    repolish(hint_);
    send_button_->setAccessibleName(busy ? QStringLiteral("停止当前分析") : QStringLiteral("开始分析"));
    set_style_property(send_button_, "busy", busy);
}

// Reads the button's busy property, which set_busy changes last; call this after set_busy to get
// the colour of the new state.
void Composer::apply_icon_color(const QString& color, const QString& busy_color) {
    send_button_->set_icon_color(send_button_->property("busy").toBool() ? busy_color : color);
}

}  // namespace yh::components
