/*
 * Shows one clarification question as a frame with option buttons and passes the user's answer on
 * through answer_submitted. A picked choice is first held in pending_answer_ and previewed, typed
 * text comes from the editor, and both end in submit, which turns away a repeat of the revision
 * answer and asks back when the answer differs from the known one. The constructor builds the
 * preview, editor, conflict and state areas hidden, and the handlers toggle them. The outcome
 * comes back through set_revision_pending, show_refusal or set_stale; once lock has set final_,
 * the panel takes no more answers.
 */
#include "components/clarification_panel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "components/widget_text.h"
#include "core/text.h"
#include "presentation/clarification_view_model.h"
#include "presentation/clarification_wording.h"
#include "presentation/display_text.h"

namespace yh::components {

namespace {

using presentation::field_text;
using presentation::field_trimmed;

// A minimum_height of 0 keeps the height Qt chooses, as for the conflict buttons. The button has
// no parent until a layout takes it in.
QPushButton* action_button(const char* text, const char* object_name, int minimum_height) {
    auto* button = new QPushButton(QString::fromUtf8(text));
    button->setObjectName(QString::fromUtf8(object_name));
    if (minimum_height > 0) button->setMinimumHeight(minimum_height);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

// Builds the panel from view_, which later handlers read again for the revision answer and the
// known answer. The child widgets start without a parent and come to belong to this panel through
// its layouts.
ClarificationPanel::ClarificationPanel(const Json& question, const Json& result, int position, int total,
                                       const Json& revision, QWidget* parent)
    : QFrame(parent), view_(presentation::build_clarification_view_model(question, result, revision)) {
    setObjectName(QStringLiteral("clarificationSection"));
    question_id_ = qs(field_text(view_, "id"));
    const std::string label = field_text(view_, "label");

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 11, 14, 13);
    column->setSpacing(6);

    // The total is raised to at least 1, so position 1 with a total of 0 reads "1 / 1"; the
    // position itself is printed as passed.
    const std::string kicker = "还需确认  ·  " + std::to_string(position) + " / " + std::to_string(std::max(1, total));
    column->addWidget(plain_label(kicker, "clarificationKicker"));
    const std::string prompt = or_default(field_text(view_, "prompt"), "请补充施工条件。");
    column->addWidget(plain_label(prompt, "clarificationTitle", true));
    const std::string hint = field_text(view_, "hint");
    column->addWidget(plain_label(hint, "clarificationHint", true));

    auto* context_panel = new QFrame();
    context_panel->setObjectName(QStringLiteral("clarificationContextPanel"));
    auto* context = new QVBoxLayout(context_panel);
    context->setContentsMargins(10, 7, 10, 7);
    context->setSpacing(2);
    const std::string work_line =
        "对应施工事项  ·  " + or_default(field_trimmed(view_, "work_item_context"), "当前施工事项");
    const std::string bill_line = "当前候选  ·  " + or_default(field_text(view_, "bill_context"), "清单尚待确定");
    const std::string impact_line = "本题影响  ·  " + or_default(field_text(view_, "impact"), "会影响清单或定额匹配");
    context->addWidget(plain_label(work_line, "clarificationContext", true));
    context->addWidget(plain_label(bill_line, "clarificationBillContext", true));
    context->addWidget(plain_label(impact_line, "clarificationImpact", true));
    column->addWidget(context_panel);

    // The list holds pointers and is used just within this constructor; the click handlers capture
    // a copied QString instead.
    const std::vector<const Json*> options = presentation::maps_at(view_, "options");
    // An option without a kind counts as a choice, so the heading also appears when the options
    // name no kinds.
    const bool has_choices = std::any_of(options.begin(), options.end(), [](const Json* option) {
        const std::string kind = field_text(*option, "kind");
        return kind.empty() || kind == "choice" || kind == "suggested";
    });
    if (has_choices) {
        column->addWidget(plain_label("请选择" + or_default(label, "现场条件"), "clarificationChoiceHeading"));
    }

    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(7);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    // Serves the custom button and the editor; the heading above has a different fallback for an
    // empty label.
    const std::string custom_label = or_default(label, "施工条件");
    for (std::size_t i = 0; i < options.size(); ++i) {
        const Json& option = *options[i];
        const std::string kind = field_text(option, "kind");
        const std::string display = or_default(field_text(option, "display"), "请选择");
        const QString value = qs(field_text(option, "value"));
        auto* button = new QPushButton(button_text(display));
        button->setMinimumHeight(42);
        button->setCursor(Qt::PointingHandCursor);
        // A recorded option keeps its place in the grid but is disabled and gets no click handler.
        if (kind == "recorded") {
            button->setObjectName(QStringLiteral("clarificationRecordedButton"));
            button->setEnabled(false);
            button->setAccessibleName(qs(or_default(field_text(option, "display"), "已记录的补充条件")));
            button->setToolTip(QStringLiteral("这条条件已用于当前结果，不能重复提交"));
        } else if (kind == "custom") {
            button->setObjectName(QStringLiteral("clarificationCustomButton"));
            button->setAccessibleName(qs("自行填写" + custom_label));
            button->setToolTip(tooltip_text("先填写" + custom_label + "，确认后再重新分析"));
            connect(button, &QPushButton::clicked, this, [this] { open_editor(); });
        } else if (kind == "defer") {
            button->setObjectName(QStringLiteral("clarificationDeferButton"));
            button->setAccessibleName(QStringLiteral("暂不确定，保留当前草案"));
            button->setToolTip(QStringLiteral("暂不提交答案，保留当前本地草案"));
            connect(button, &QPushButton::clicked, this, [this] { defer(); });
        } else {
            // Kinds other than the three above, an empty one included, become checkable choices.
            // Qt flips such a button before its click handler runs, so select has to put the
            // checked state right itself.
            button->setObjectName(QStringLiteral("choiceButton"));
            button->setCheckable(true);
            button->setProperty("suggested", kind == "suggested");
            button->setAccessibleName(QStringLiteral("补充条件：") + value);
            button->setToolTip(
                tooltip_text(QStringLiteral("先选择“") + value + QStringLiteral("”，确认后重新分析当前施工事项")));
            // choice_buttons_ holds the checkable buttons whose marks a selection resets;
            // option_buttons_ below takes in the other kinds too, so that lock can disable the
            // whole grid.
            choice_buttons_.push_back(button);
            // The button and value are captured by copy because they are locals of this loop pass
            // and the handler runs later.
            connect(button, &QPushButton::clicked, this, [this, button, value] { select(button, value); });
        }
        option_buttons_.push_back(button);
        // Fills two columns from left to right: the option at index 3 goes to row 1, column 1.
        grid->addWidget(button, static_cast<int>(i / 2), static_cast<int>(i % 2));
    }
    column->addLayout(grid);

    preview_ = new QFrame();
    preview_->setObjectName(QStringLiteral("clarificationSelectionPreview"));
    auto* preview_column = new QVBoxLayout(preview_);
    preview_column->setContentsMargins(10, 8, 10, 9);
    preview_column->setSpacing(6);
    selected_ = plain_label(QString(), "clarificationSelected", true);
    preview_column->addWidget(selected_);
    auto* preview_row = new QHBoxLayout();
    preview_row->setSpacing(7);
    preview_confirm_ = action_button("确认并重新分析", "clarificationChoiceSubmitButton", 38);
    preview_change_ = action_button("改选", "clarificationChoiceChangeButton", 38);
    connect(preview_confirm_, &QPushButton::clicked, this, [this] { confirm_selected(); });
    connect(preview_change_, &QPushButton::clicked, this, [this] { clear_selection(); });
    preview_row->addWidget(preview_confirm_);
    preview_row->addWidget(preview_change_);
    preview_row->addStretch(1);
    preview_column->addLayout(preview_row);
    // Hidden explicitly, so that showing the panel doesn't bring it up; select reveals it. The
    // editor, conflict and state areas follow the same pattern.
    preview_->hide();
    column->addWidget(preview_);

    editor_ = new QFrame();
    editor_->setObjectName(QStringLiteral("clarificationEditor"));
    auto* editor_column = new QVBoxLayout(editor_);
    editor_column->setContentsMargins(0, 5, 0, 0);
    editor_column->setSpacing(6);
    const std::string input_label = "填写" + custom_label;
    editor_column->addWidget(plain_label(input_label, "clarificationInputLabel"));
    auto* editor_row = new QHBoxLayout();
    editor_row->setSpacing(7);
    input_ = new QLineEdit();
    input_->setObjectName(QStringLiteral("clarificationInput"));
    input_->setPlaceholderText(qs(or_default(field_text(view_, "placeholder"), "请填写具体施工条件")));
    // The field itself cuts longer text at 80 characters; submit does not check the length.
    input_->setMaxLength(80);
    input_->setMinimumHeight(42);
    input_->setAccessibleName(qs(input_label));
    // Enter and the button both go through submit_custom, so they share its check for empty text.
    connect(input_, &QLineEdit::returnPressed, this, [this] { submit_custom(); });
    editor_row->addWidget(input_, 1);
    editor_submit_ = action_button("确认并重新分析", "clarificationSubmitButton", 42);
    connect(editor_submit_, &QPushButton::clicked, this, [this] { submit_custom(); });
    editor_row->addWidget(editor_submit_);
    editor_column->addLayout(editor_row);
    input_error_ = plain_label(std::string_view("请输入具体施工条件后再继续。"), "clarificationInputError", true);
    input_error_->hide();
    editor_column->addWidget(input_error_);
    editor_->hide();
    column->addWidget(editor_);

    conflict_ = new QFrame();
    conflict_->setObjectName(QStringLiteral("clarificationConflict"));
    auto* conflict_column = new QVBoxLayout(conflict_);
    conflict_column->setContentsMargins(10, 9, 10, 10);
    conflict_column->setSpacing(6);
    conflict_column->addWidget(plain_label(std::string_view("补充内容与原描述不同"), "clarificationConflictTitle"));
    conflict_detail_ = plain_label(QString(), "clarificationConflictDetail", true);
    conflict_column->addWidget(conflict_detail_);
    auto* conflict_row = new QHBoxLayout();
    conflict_row->setSpacing(7);
    QPushButton* conflict_confirm = action_button("以补充内容为准", "clarificationConflictConfirm", 0);
    QPushButton* conflict_cancel = action_button("返回修改", "clarificationConflictCancel", 0);
    connect(conflict_confirm, &QPushButton::clicked, this, [this] { confirm_conflict(); });
    connect(conflict_cancel, &QPushButton::clicked, this, [this] { cancel_conflict(); });
    conflict_row->addWidget(conflict_confirm);
    conflict_row->addWidget(conflict_cancel);
    conflict_row->addStretch(1);
    conflict_column->addLayout(conflict_row);
    conflict_->hide();
    column->addWidget(conflict_);

    state_ = plain_label(QString(), "clarificationState", true);
    state_->hide();
    column->addWidget(state_);

    // Gives a screen reader the whole question as one name. It also carries action_notice and
    // quota_context, which have no label of their own in the panel.
    setAccessibleName(
        qs(join_nonempty({kicker, prompt, hint, or_default(field_text(view_, "action_notice"), "请选择现场实际条件。"),
                          work_line, bill_line, field_text(view_, "quota_context"), impact_line})));
}

// Without a revision answer nothing counts as a repeat. The comparison goes through
// clarification_answers_match rather than plain string equality, the same test submit uses for the
// known answer.
bool ClarificationPanel::repeats_revision_answer(const QString& value) const {
    const std::string revision_answer = field_text(view_, "revision_answer");
    return !revision_answer.empty() &&
           presentation::clarification_answers_match(Json(revision_answer), Json(utf8(value)));
}

// Doesn't look at final_, since set_revision_pending and set_stale write their message after lock.
void ClarificationPanel::show_state(const QString& text) {
    state_->setText(text);
    state_->show();
}

// Stores the choice and opens the preview without sending anything. A refused click leaves the
// earlier pending answer and preview as they were. setChecked emits no clicked signal, so the
// changes made here don't call select again.
void ClarificationPanel::select(QPushButton* clicked, const QString& raw_value) {
    const QString value = raw_value.trimmed();
    if (final_ || value.isEmpty()) {
        // A checkable button toggles on click; keep it as the selection says.
        clicked->setChecked(clicked->property("selected").toBool());
        return;
    }
    // Caught here so that a repeat doesn't reach the preview; submit tests again because typed
    // answers don't pass through this method.
    if (repeats_revision_answer(value)) {
        clicked->setChecked(clicked->property("selected").toBool());
        show_state(QStringLiteral("“") + value +
                   QStringLiteral("”已经用于当前结果，重复提交不会改变匹配。请改选其他条件，或暂不确定保留草案。"));
        return;
    }
    pending_answer_ = value;
    // Clicking the chosen button a second time unchecks it in Qt; this loop checks it again, so
    // the choice holds until it is changed or cleared.
    for (QPushButton* button : choice_buttons_) {
        const bool chosen = button == clicked;
        button->setChecked(chosen);
        set_style_property(button, "selected", chosen);
    }
    selected_->setText(QStringLiteral("已选择：") + value + QStringLiteral("。确认后才会开始重新分析。"));
    preview_->show();
    state_->hide();
    // An open conflict question belongs to an earlier answer; hiding it takes its confirm button
    // out of reach.
    conflict_->hide();
    preview_confirm_->setFocus();
    // Emitted after the preview is shown, so a listener finds the new area already in place.
    emit action_area_revealed();
}

// The pending answer is kept after submit, so the same choice can be confirmed again after a
// refusal or a cancelled conflict.
void ClarificationPanel::confirm_selected() {
    if (final_ || pending_answer_.isEmpty()) return;
    submit(pending_answer_);
}

// The stored answer and the button marks have to be cleared together, because select restores the
// checked state from `selected`.
void ClarificationPanel::clear_selection() {
    pending_answer_.clear();
    preview_->hide();
    for (QPushButton* button : choice_buttons_) {
        button->setChecked(false);
        set_style_property(button, "selected", false);
    }
}

// Drops a pending choice before the editor opens. Text typed earlier stays in the input, as
// nothing here clears it.
void ClarificationPanel::open_editor() {
    if (final_) return;
    clear_selection();
    conflict_->hide();
    editor_->show();
    state_->hide();
    input_error_->hide();
    input_->setFocus();
    emit action_area_revealed();
}

// Sends nothing: it drops the choice, closes the open areas and explains the result. The panel
// isn't locked, so the user can still pick or type afterwards.
void ClarificationPanel::defer() {
    if (final_) return;
    clear_selection();
    editor_->hide();
    conflict_->hide();
    show_state(QStringLiteral("当前结果保持待补充，不会重新分析。确定现场条件后可继续选择或填写。"));
}

// The trimmed text is tested, so blanks alone bring up the error and return the focus to the
// input. The error goes away with the next non-empty attempt or when the editor is opened again.
void ClarificationPanel::submit_custom() {
    if (final_) return;
    const QString answer = input_->text().trimmed();
    if (answer.isEmpty()) {
        input_error_->show();
        input_->setFocus();
        return;
    }
    input_error_->hide();
    submit(answer);
}

// Common end of the choice, editor and conflict paths. The checks run in order: locked or empty,
// repeat of the revision answer, difference from the known answer, then the signal.
// conflict_confirmed skips just the third, so a confirmed answer is still tested for a repeat.
void ClarificationPanel::submit(const QString& raw_answer, bool conflict_confirmed) {
    const QString answer = raw_answer.trimmed();
    if (final_ || answer.isEmpty()) return;
    if (repeats_revision_answer(answer)) {
        show_state(QStringLiteral("“") + answer +
                   QStringLiteral("”已经用于当前结果，重复提交不会改变匹配。请改填其他条件，或暂不确定保留草案。"));
        return;
    }
    const std::string known = field_text(view_, "known_answer");
    // Say the known answer is "A" and the new one "B", and they don't match: the first call stores
    // "B", shows the question and returns without a signal. confirm_conflict then calls again with
    // true and gets past this test. With no known answer there is nothing to ask.
    if (!known.empty() && !conflict_confirmed &&
        !presentation::clarification_answers_match(Json(utf8(answer)), Json(known))) {
        pending_conflict_answer_ = answer;
        conflict_detail_->setText(QStringLiteral("原描述为“") + qs(known) + QStringLiteral("”，本次补充为“") + answer +
                                  QStringLiteral("”。两者可能对应不同定额，请确认是否以补充内容为准。"));
        conflict_->show();
        state_->hide();
        return;
    }
    conflict_->hide();
    // Stops a second signal if a handler calls back into submit, or runs an event loop in which
    // the user clicks again, before it returns.
    if (submitting_) return;
    submitting_ = true;
    // Whoever takes the answer locks this panel before the signal returns;
    // otherwise it stays answerable, with the reason shown if one was given.
    emit answer_submitted(question_id_, answer);
    // Cleared once the handlers are done, so a refused answer can be sent again. A directly
    // connected handler must not delete this panel on the spot, as this write still needs it.
    submitting_ = false;
}

// Copies the stored answer and clears it before submitting, so a second click finds it empty and
// does nothing.
void ClarificationPanel::confirm_conflict() {
    if (final_) return;
    const QString answer = pending_conflict_answer_;
    pending_conflict_answer_.clear();
    if (!answer.isEmpty()) submit(answer, true);
}

// The preview or editor the answer came from stays as it was, so the answer can be changed there.
// The input gets the focus when the editor is open.
void ClarificationPanel::cancel_conflict() {
    pending_conflict_answer_.clear();
    conflict_->hide();
    if (editor_->isVisible()) input_->setFocus();
}

// Works one way: no method here resets final_. The state line is left alone so that callers can
// write their message afterwards. The conflict buttons stay enabled, but their frame is hidden and
// confirm_conflict checks final_.
void ClarificationPanel::lock() {
    final_ = true;
    for (QPushButton* button : option_buttons_) button->setEnabled(false);
    input_->setEnabled(false);
    editor_submit_->setEnabled(false);
    preview_confirm_->setEnabled(false);
    preview_change_->setEnabled(false);
    editor_->hide();
    conflict_->hide();
    preview_->hide();
}

// The id names the question that was answered, which may belong to another panel. This panel locks
// either way, and the id just decides the message: after an answer to "q1", the panel of "q1"
// repeats that answer, while the panel of "q2" says another item was submitted.
void ClarificationPanel::set_revision_pending(const QString& selected_question_id, const QString& answer) {
    lock();
    if (question_id_ == selected_question_id) {
        show_state(QStringLiteral("已补充：") + answer.trimmed() +
                   QStringLiteral("。正在重新分析；新结果生成后请重新核对其余问题。"));
    } else {
        show_state(QStringLiteral("另一项补充已提交。新结果生成后再重新核对本项，避免把回答写入旧草案。"));
    }
}

// Does nothing once the panel is locked, so a late refusal can't overwrite the message written
// there. Before that, the panel stays open for another try.
void ClarificationPanel::show_refusal(const QString& reason) {
    if (final_) return;
    show_state(reason);
}

// May follow set_revision_pending; locking again changes nothing and the new message replaces the
// earlier one.
void ClarificationPanel::set_stale(const QString& message) {
    stale_ = true;
    lock();
    show_state(message);
    // Setting a dynamic property doesn't make Qt apply style rules that depend on it again, so the
    // label and the panel are each repolished after the change.
    state_->setProperty("stale", true);
    repolish(state_);
    setProperty("stale", true);
    repolish(this);
}

}  // namespace yh::components
