/*
 * Builds the task strip, the capability strip and the capability result panel from text maps
 * prepared by the presentation layer. Both strips go through strip_of and differ only in the
 * function that supplies their texts; the panel has its own layout of sections and options.
 * Wording is decided before it gets here: this code reads fields, places labels and leaves out
 * optional lines whose text is empty.
 */
#include "components/task_strips.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "components/fonts.h"
#include "components/widget_text.h"
#include "core/json.h"
#include "presentation/display_text.h"
#include "presentation/task_strip_texts.h"

namespace yh::components {

namespace {

using presentation::field_text;

// Skipping an empty text avoids more than a blank label: an empty widget would still take a row
// and the layout spacing around it.
void add_if(QVBoxLayout* column, const std::string& text, const char* object_name) {
    if (!text.empty()) column->addWidget(plain_label(text, object_name, true));
}

// Three columns side by side: a fixed-width marker, the text column and the action. The returned
// frame has no parent, so the caller takes ownership by placing it in a layout.
QFrame* strip_of(const Json& texts) {
    const std::string state = field_text(texts, "state");
    auto* strip = new QFrame();
    strip->setObjectName(QStringLiteral("taskStateStrip"));
    strip->setProperty("state", qs(state));
    strip->setProperty("tone", qs(field_text(texts, "tone")));
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(11, 9, 11, 9);
    row->setSpacing(9);

    QLabel* marker = plain_label(field_text(texts, "marker"), "taskStateMarker");
    // The marker repeats the strip's state so that a style sheet can colour it by its own
    // property.
    marker->setProperty("state", qs(state));
    marker->setFixedWidth(18);
    marker->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    row->addWidget(marker, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout();
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    // Title and detail get a label even when their text is empty; the lines after them appear only
    // when they have content.
    QLabel* title = plain_label(field_text(texts, "title"), "taskStateLabel", true);
    title->setFont(text_font(12, QFont::DemiBold));
    column->addWidget(title);
    column->addWidget(plain_label(field_text(texts, "detail"), "taskStateDetail", true));
    add_if(column, field_text(texts, "formal_readiness"), "taskFormalReadiness");
    // Written out instead of using add_if because this label also needs a tooltip. Without
    // coverage text the tooltip text is not used at all.
    if (const std::string coverage = field_text(texts, "coverage"); !coverage.empty()) {
        QLabel* line = plain_label(coverage, "taskFormalReadinessCoverage", true);
        line->setToolTip(tooltip_text(field_text(texts, "coverage_tooltip")));
        column->addWidget(line);
    }
    // Any value that is not an object, including a missing one, means no guidance box. Inside the
    // box only the title is unconditional.
    if (const Json& followup = core::get(texts, "followup"); followup.is_object()) {
        auto* box = new QFrame();
        box->setObjectName(QStringLiteral("taskFollowupGuidance"));
        auto* lines = new QVBoxLayout(box);
        lines->setContentsMargins(8, 6, 8, 6);
        lines->setSpacing(2);
        lines->addWidget(plain_label(field_text(followup, "title"), "taskFollowupTitle", true));
        add_if(lines, field_text(followup, "fields"), "taskFollowupFields");
        add_if(lines, field_text(followup, "example"), "taskFollowupExample");
        add_if(lines, field_text(followup, "note"), "taskFollowupNote");
        column->addWidget(box);
    }
    // The stretch of 1 gives spare width to the text column, while the marker and the action have
    // a stretch of 0.
    row->addLayout(column, 1);

    QLabel* action = plain_label(field_text(texts, "action"), "taskStateAction", true);
    action->setAlignment(Qt::AlignRight | Qt::AlignTop);
    row->addWidget(action, 0, Qt::AlignTop);
    strip->setAccessibleName(qs(field_text(texts, "accessible_name")));
    return strip;
}

}  // namespace

QFrame* task_state_strip(const Json& result) {
    return strip_of(presentation::detail::task_state_strip_of_display_copy(result));
}

// Shares the object names of the task strip, so a style rule for "taskStateStrip" applies to both.
QFrame* capability_state_strip(const Json& result) { return strip_of(presentation::build_capability_strip(result)); }

// Returns nullptr when the presentation layer yields no object for this result, so callers must
// check before adding the panel to a layout.
QFrame* capability_result_panel(const Json& result) {
    // Held by value for the whole function, since the section and option pointers below point into
    // it.
    const Json texts = presentation::build_capability_panel(result);
    if (!texts.is_object()) return nullptr;
    auto* panel = new QFrame();
    panel->setObjectName(QStringLiteral("capabilityResultPanel"));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(12, 10, 12, 11);
    column->setSpacing(7);
    column->addWidget(plain_label(field_text(texts, "title"), "capabilityResultTitle"));
    for (const Json* section : presentation::maps_at(texts, "sections")) {
        auto* frame = new QFrame();
        frame->setObjectName(QStringLiteral("capabilityResultSection"));
        auto* lines = new QVBoxLayout(frame);
        lines->setContentsMargins(0, 4, 0, 4);
        lines->setSpacing(2);
        lines->addWidget(plain_label(field_text(*section, "title"), "capabilityResultSectionTitle", true));
        QLabel* value = plain_label(field_text(*section, "value"), "capabilityResultValue", true);
        // Makes the value selectable with the mouse so the user can copy it; the other labels of
        // the panel are not set up this way.
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        lines->addWidget(value);
        add_if(lines, field_text(*section, "detail"), "capabilityResultDetail");
        column->addWidget(frame);
    }
    // The heading depends on its own text, not on the number of options, so the presentation layer
    // has to leave it empty when no options follow. It reuses the section title's object name and
    // therefore its styling.
    add_if(column, field_text(texts, "options_heading"), "capabilityResultSectionTitle");
    for (const Json* option : presentation::maps_at(texts, "options")) {
        auto* frame = new QFrame();
        frame->setObjectName(QStringLiteral("capabilityOptionRow"));
        auto* lines = new QVBoxLayout(frame);
        lines->setContentsMargins(9, 7, 9, 7);
        lines->setSpacing(2);
        lines->addWidget(plain_label(field_text(*option, "title"), "capabilityOptionTitle", true));
        add_if(lines, field_text(*option, "impact"), "capabilityOptionImpact");
        add_if(lines, field_text(*option, "conditions"), "capabilityOptionConditions");
        column->addWidget(frame);
    }
    // Added unconditionally as the last line, below any sections and options.
    column->addWidget(plain_label(field_text(texts, "boundary"), "capabilityResultBoundary", true));
    panel->setAccessibleName(qs(field_text(texts, "accessible_name")));
    return panel;
}

}  // namespace yh::components
