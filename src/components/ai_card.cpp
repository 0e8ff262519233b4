// The AI suggestion card: a headline and a short note instead of the model's
// Markdown, the state of the suggestion, where it came from, the open
// questions, the proposed bill with its quota lines, the one action of
// confirming it, the assumptions and reasons, and collapsible professional
// details. The answer is read only through the suggestion view model and the
// result only through its display copy.

#include <QHBoxLayout>
#include <QPushButton>

#include "ai/answer_validation.h"
#include "catalogue/vocabulary.h"
#include "components/bill_sheet.h"
#include "components/fonts.h"
#include "components/message_feed.h"
#include "components/result_card.h"
#include "components/review_panel.h"
#include "components/task_strips.h"
#include "components/themed_controls.h"
#include "components/widget_text.h"
#include "core/number_format.h"
#include "core/text.h"
#include "presentation/display_safety.h"
#include "presentation/display_text.h"
#include "presentation/presentation_questions.h"
#include "presentation/result_view_models.h"
#include "presentation/suggestion_view_model.h"

namespace yh::components {

namespace {

using presentation::field_text;

QLabel* section_title(std::string_view text) { return plain_label(text, "aiSectionTitle"); }

// An empty value shows the placeholder instead of a bare label. The text can be selected with the
// mouse, so codes and names can be copied out.
QLabel* detail_line(std::string_view label, const std::string& value) {
    QLabel* line = plain_label(std::string(label) + "  ·  " + or_default(value, catalogue::EMPTY_VALUE_LABEL),
                               "aiDetailLine", true);
    line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return line;
}

// Five lines for the bill, then seven for each quota. The bill lines are added even when the view
// has no bill, and then show placeholders. The frame has no parent here; the layout it is later
// added to gives it one.
QFrame* details_frame(const Json& view) {
    auto* frame = new QFrame();
    frame->setObjectName(QStringLiteral("aiDetails"));
    frame->setAccessibleName(QStringLiteral("专业套价明细"));
    auto* lines = new QVBoxLayout(frame);
    lines->setContentsMargins(12, 9, 12, 9);
    lines->setSpacing(6);
    const Json& bill = core::get_map(view, "bill");
    lines->addWidget(detail_line("清单名称", field_text(bill, "name")));
    lines->addWidget(detail_line("清单编码", field_text(bill, "code")));
    lines->addWidget(detail_line("清单单位", field_text(bill, "unit")));
    lines->addWidget(detail_line("工作内容", field_text(bill, "work_content")));
    lines->addWidget(detail_line("资料依据", field_text(bill, "sources")));
    // Counts quotas from 1 for display. Only the name line carries the number, as in "定额 2 名称",
    // and so marks where each quota's group of seven lines begins.
    int n = 0;
    for (const Json* quota : presentation::maps_at(view, "quotas")) {
        ++n;
        lines->addWidget(detail_line("定额 " + std::to_string(n) + " 名称", field_text(*quota, "name")));
        lines->addWidget(detail_line("定额编号", field_text(*quota, "code")));
        lines->addWidget(detail_line("定额角色", field_text(*quota, "role_label")));
        lines->addWidget(detail_line("定额单位", field_text(*quota, "unit")));
        // The "×" in front keeps this value from being empty, so the placeholder of detail_line
        // cannot appear here; a missing factor shows whatever quota_factor makes of it.
        lines->addWidget(detail_line("换算系数", "×" + core::fmt_g(quota_factor(core::get(*quota, "factor")))));
        lines->addWidget(detail_line("选用理由", field_text(*quota, "reason")));
        lines->addWidget(detail_line("资料依据", field_text(*quota, "sources")));
    }
    // Hidden explicitly, because Qt shows child widgets along with their parent unless they were
    // hidden themselves. This matches the unchecked state in which the details button starts.
    frame->hide();
    return frame;
}

// One row per reason: marker, label, value. Each row has its own layout, so the fixed widths of
// marker and label are what line the values up from row to row; the value takes the remaining
// width.
QFrame* reason_panel(const Json& view) {
    auto* panel = new QFrame();
    panel->setObjectName(QStringLiteral("aiReasonPanel"));
    auto* rows = new QVBoxLayout(panel);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(1);
    for (const Json* reason : presentation::maps_at(view, "reasons")) {
        auto* row = new QFrame();
        row->setObjectName(QStringLiteral("aiReasonRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 5, 0, 5);
        line->setSpacing(8);
        // Only the exact status "missing" gets the question mark. Any other status, an absent one
        // included, gets the tick.
        const bool missing = field_text(*reason, "status") == "missing";
        QLabel* marker = plain_label(std::string_view(missing ? "?" : "✓"), "aiReasonMarker");
        marker->setProperty("missing", missing);
        marker->setFixedWidth(16);
        line->addWidget(marker);
        QLabel* label = plain_label(or_default(field_text(*reason, "label"), "信息"), "aiReasonLabel");
        label->setFixedWidth(76);
        line->addWidget(label);
        line->addWidget(
            plain_label(or_default(field_text(*reason, "value"), catalogue::EMPTY_VALUE_LABEL), "aiReasonValue", true),
            1);
        rows->addWidget(row);
    }
    return panel;
}

// What the answer check found wrong with the model's text (codes it could
// not verify, references to nothing), one line each; the warning about
// uncited conclusions is never shown.
std::vector<std::string> shown_warnings(const Json& validation) {
    std::vector<std::string> out;
    // The phrase is matched anywhere in a warning, so a longer warning that contains it is dropped
    // whole. A validation that is not a map yields no warnings.
    for (const std::string& warning :
         presentation::trimmed_texts_at(presentation::map_or_empty(validation), "warnings"))
        if (!core::contains(warning, ai::UNCITED_CONCLUSIONS_PHRASE)) out.push_back(warning);
    return core::dedupe(out);
}

}  // namespace

// Builds the card from top to bottom in reading order and inserts it when finished. The answer
// text, the display copy and the revision are merged into one view, from which most sections are
// read; the questions, task strip and review panel work from the display copy, and the warnings
// from the validation. Sections without content are mostly left out rather than shown empty.
QFrame* MessageFeed::add_ai(const std::string& text, const Json& result, const std::string& context_id,
                            const Json& revision_in, const Json& validation) {
    clear_transient();
    // An empty object counts as no result, just like null. The card is then still built from the
    // text alone, but without the task strip and the review panel.
    const bool has_result = result.is_object() && !result.empty();
    // From here on only this copy is used. Reading the original result further down would bypass
    // the clean-up for display.
    const Json display = presentation::sanitize_result_for_display(has_result ? result : Json());
    const Json& revision = presentation::map_or_empty(revision_in);

    auto* card = new PanelCard();
    card->setObjectName(QStringLiteral("aiSuggestionCard"));
    card->setAccessibleName(QStringLiteral("AI 套价建议"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(28, 24, 28, 26);
    column->setSpacing(10);

    const Json view = presentation::build_ai_suggestion_view_model(text, display, revision);
    const std::string provenance_state = field_text(core::get_map(view, "provenance"), "state");
    const std::string view_state = field_text(view, "state");

    auto* header = new QHBoxLayout();
    header->setSpacing(10);
    // Only the model's own choice, adopted and accepted by its final audit,
    // is headed as its conclusion.
    const bool recorded_only = provenance_state == "called_failed" || provenance_state == "local_fallback" ||
                               provenance_state == "called_not_adopted" || provenance_state == "asked" ||
                               provenance_state == "adopted_unaudited";
    // A provenance state that is not in the list above, an empty one included, is headed as a
    // conclusion. A new state that should count as a mere record has to be added there.
    QLabel* kicker = plain_label(std::string_view(recorded_only ? "AI 主分析记录" : "AI 主分析结论"), "aiKicker");
    kicker->setFont(text_font(13, QFont::DemiBold));
    header->addWidget(kicker);
    header->addStretch(1);
    QLabel* state = plain_label(field_text(view, "state_label"), "aiState");
    // Two separate properties for style sheet selectors: the state of the suggestion and the state
    // of its source. They are set before the label is first shown; Qt does not restyle a widget by
    // itself when a property changes later.
    state->setProperty("state", qs(view_state));
    state->setProperty("sourceState", qs(provenance_state));
    header->addWidget(state);
    column->addLayout(header);

    QLabel* headline = plain_label(field_text(view, "headline"), "aiHeadline", true);
    headline->setFont(display_font(20, QFont::DemiBold));
    headline->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(headline);
    column->addWidget(plain_label(field_text(view, "note"), "aiNote", true));
    if (!revision.empty()) column->addWidget(revision_notice(revision));

    const std::string match_label = field_text(view, "match_level_label");
    const std::string disclaimer =
        or_default(field_text(view, "match_level_disclaimer"), catalogue::MATCH_LEVEL_DISCLAIMER);
    QLabel* match = plain_label(match_label, "aiMatchLevel");
    match->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    match->setToolTip(tooltip_text(disclaimer));
    // The disclaimer is repeated in the accessible name because the tooltip appears only on
    // hovering. A high level reads as "条件吻合度高。" followed by the disclaimer.
    match->setAccessibleName(qs(match_label + "。" + disclaimer));
    // With an alignment the label keeps its natural width; without one the column would stretch it
    // across the card.
    column->addWidget(match, 0, Qt::AlignLeft);

    if (QLabel* line = provenance_line(display)) column->addWidget(line);
    // What the model said about candidates it did not change, and what the
    // check of its text found: plain lines, never candidate rows.
    const std::vector<std::string> notes = presentation::trimmed_texts_at(view, "ai_review_notes");
    // The heading belongs to the notes and is left out with them, whereas the warnings that follow
    // stand without a heading.
    if (!notes.empty()) {
        column->addWidget(section_title("AI 复核意见"));
        for (const std::string& note : notes) {
            QLabel* line = plain_label(note, "aiReviewNote", true);
            line->setAccessibleName(qs(note));
            column->addWidget(line);
        }
    }
    for (const std::string& warning : shown_warnings(validation)) {
        QLabel* line = plain_label(warning, "aiValidationWarning", true);
        line->setAccessibleName(qs(warning));
        column->addWidget(line);
    }
    // This one list serves three places: the clarification panels, the review panel and the test
    // below that decides whether a candidate may be summarised. Building it once keeps them in
    // agreement.
    const Json questions = presentation::build_presentation_clarification_questions(display);
    if (has_result) column->addWidget(task_state_strip(display));
    add_clarification_panels(column, questions, display, revision, context_id);
    if (has_result)
        column->addWidget(
            review_panel_of_view(presentation::detail::result_review_of_display_copy(display, questions)));

    // An open question hides the whole pricing block, so neither the confirm button nor a block
    // reason appears until the list is empty. The same holds for view states other than "ready"
    // and "partial".
    if (questions.empty() && (view_state == "ready" || view_state == "partial")) {
        column->addSpacing(8);
        column->addWidget(section_title(or_default(field_text(view, "summary_title"), "当前候选")));
        auto* summary = new QFrame();
        summary->setObjectName(QStringLiteral("aiPricingSummary"));
        auto* rows = new QVBoxLayout(summary);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        rows->addWidget(pricing_summary_row(QStringLiteral("清单"), core::get_map(view, "bill")));
        const std::vector<const Json*> quotas = presentation::maps_at(view, "quotas");
        for (const Json* quota : quotas) rows->addWidget(pricing_summary_row(QStringLiteral("定额"), *quota));
        // Without quotas a single row is made from an empty map, so the summary still has a quota
        // line under the bill.
        if (quotas.empty()) rows->addWidget(pricing_summary_row(QStringLiteral("定额"), Json::object()));
        column->addWidget(summary);
        column->addSpacing(7);
        if (core::truthy_at(view, "confirmable")) {
            // The button receives its stored state before the signal is connected, so restoring an
            // earlier confirmation does not emit confirmation_changed.
            QPushButton* confirm = confirm_toggle(core::truthy_at(view, "confirmed"));
            const QString context = qs(context_id);
            // The context id is captured as a copy, since the parameter is a reference that need
            // not outlive this call while the button does. Each toggle reports the new state, so
            // releasing the button withdraws the confirmation.
            connect(confirm, &QPushButton::toggled, this,
                    [this, context](bool on) { emit confirmation_changed(context, 0, on); });
            column->addWidget(confirm, 0, Qt::AlignLeft);
        } else {
            // The block reason takes the place of the button, so a shown candidate has either a
            // way to confirm it or an explanation. The fallback text covers a view that gives no
            // reason.
            const std::string reason =
                "当前候选不能确认：" + or_default(field_text(view, "block_reason"), "请补充关键信息后重新匹配。");
            QLabel* block = plain_label(reason, "aiBlockReason", true);
            block->setAccessibleName(qs(reason));
            column->addWidget(block);
        }
    }

    // All assumptions share one label, joined by "；", unlike the review notes, which get a label
    // each.
    if (const std::vector<std::string> assumptions = presentation::trimmed_texts_at(view, "assumptions");
        !assumptions.empty()) {
        column->addSpacing(8);
        column->addWidget(section_title("软件替你假定"));
        QLabel* line = plain_label(core::join(assumptions, "；"), "aiAssumptions", true);
        line->setAccessibleName(QStringLiteral("软件自动假定的条件"));
        column->addWidget(line);
    }
    if (presentation::has_entries(view, "reasons")) {
        column->addSpacing(8);
        column->addWidget(section_title("匹配依据"));
        column->addWidget(reason_panel(view));
    }
    if (core::truthy_at(view, "has_details")) {
        auto* button = new QPushButton(QStringLiteral("查看专业明细"));
        button->setObjectName(QStringLiteral("aiDetailsButton"));
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setAccessibleName(QStringLiteral("展开专业套价明细"));
        QFrame* details = details_frame(view);
        // The raw pointers stay valid because button and details become children of the same card
        // and go with it. The signal is emitted before the frame changes, so directly connected
        // listeners run while the card still has its old height.
        connect(button, &QPushButton::toggled, this, [this, button, details](bool open) {
            emit interaction_started();
            details->setVisible(open);
            // Both texts name what the next click will do, not the present state: once opened, the
            // button offers to collapse. The accessible name has to change along with the visible
            // text.
            button->setText(open ? QStringLiteral("收起专业明细") : QStringLiteral("查看专业明细"));
            button->setAccessibleName(open ? QStringLiteral("收起专业套价明细") : QStringLiteral("展开专业套价明细"));
        });
        column->addWidget(button, 0, Qt::AlignLeft);
        // The frame is added right below its button, so it unfolds there. While hidden it takes no
        // room in the layout.
        column->addWidget(details);
    }
    // Insertion comes last, so the feed receives a card whose sections and connections are
    // complete.
    insert(card, {}, false);
    return card;
}

}  // namespace yh::components
