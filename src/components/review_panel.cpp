/*
 * Lays a review view model out as one framed column: header, summary, the first two issues, the
 * boundary line and, from the third issue on, a toggle with the remaining rows.
 * result_review_panel builds the view and passes it to review_panel_of_view, which does all the
 * layout work. Both row loops call issue_row, which also appends the text of its row to a shared
 * vector. That vector goes into the panel's accessible name, so the name has to be set after the
 * last row is built.
 */
#include "components/review_panel.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <string>
#include <vector>

#include "components/fonts.h"
#include "components/widget_text.h"
#include "core/text.h"
#include "presentation/display_text.h"
#include "presentation/result_view_models.h"

namespace yh::components {

namespace {

using presentation::field_text;

// Returns a row without a parent; adding it to a layout installed on a widget hands over
// ownership. As a side effect it appends "label：detail" to issue_texts, so the order of calls
// becomes the order in which the accessible name lists the issues.
QFrame* issue_row(const Json& issue, std::vector<std::string>& issue_texts) {
    const std::string label = or_default(field_text(issue, "label"), "待核对");
    const std::string detail = field_text(issue, "detail");
    const QString severity = qs(or_default(field_text(issue, "severity"), "warning"));
    auto* row = new QFrame();
    row->setObjectName(QStringLiteral("resultReviewIssue"));
    // Row and label both carry the severity, because a style sheet property selector tests the
    // properties of the widget it matches, not those of its parent.
    row->setProperty("severity", severity);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 3, 0, 3);
    layout->setSpacing(8);
    QLabel* label_widget = plain_label(label, "resultReviewIssueLabel");
    label_widget->setProperty("severity", severity);
    label_widget->setFixedWidth(128);
    layout->addWidget(label_widget, 0, Qt::AlignTop);
    QLabel* detail_widget = plain_label(detail, "resultReviewIssueDetail", true);
    detail_widget->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(detail_widget, 1);
    issue_texts.push_back(label + "：" + detail);
    return row;
}

}  // namespace

QFrame* result_review_panel(const Json& result) {
    return review_panel_of_view(presentation::build_result_review_view_model(result));
}

// The pointers in `issues` refer to elements of the view, so they are valid only during this call.
// Anything the toggle needs later has to be copied into its lambda.
QFrame* review_panel_of_view(const Json& view_in) {
    const Json& view = presentation::map_or_empty(view_in);
    // A view without a state is shown as "blocked", the cautious reading, just as a missing status
    // label becomes "待复核".
    const QString state = qs(or_default(field_text(view, "state"), "blocked"));
    const std::vector<const Json*> issues = presentation::maps_at(view, "issues");
    const std::string next_action = field_text(view, "next_action");

    auto* panel = new QFrame();
    panel->setObjectName(QStringLiteral("resultReviewPanel"));
    panel->setProperty("state", state);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(12, 9, 12, 10);
    column->setSpacing(5);

    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    const std::string title = issues.empty() ? "本轮复核" : "复核提醒";
    QLabel* title_label = plain_label(title, "resultReviewTitle", true);
    title_label->setFont(text_font(12, QFont::DemiBold));
    header->addWidget(title_label, 1);
    const std::string status = or_default(field_text(view, "status_label"), "待复核");
    QLabel* state_label = plain_label(status, "resultReviewState");
    state_label->setProperty("state", state);
    header->addWidget(state_label, 0, Qt::AlignTop);
    column->addLayout(header);

    // The count covers all issues while only the first two are named. With five issues the
    // sentence says 5, names issues 0 and 1, and the toggle below offers the other 3.
    if (!issues.empty()) {
        std::vector<std::string> labels;
        for (std::size_t i = 0; i < issues.size() && i < 2; ++i)
            labels.push_back(or_default(field_text(*issues[i], "label"), "待核对"));
        column->addWidget(plain_label(
            "当前候选有 " + std::to_string(issues.size()) + " 项需要核对，先处理" + core::join(labels, "、") + "。",
            "resultReviewSummary", true));
    }
    // Declared outside both loops, since the visible rows here and the collapsed rows further down
    // add to the same list.
    std::vector<std::string> issue_texts;
    for (std::size_t i = 0; i < issues.size() && i < 2; ++i) column->addWidget(issue_row(*issues[i], issue_texts));

    const std::string boundary = "成果边界  ·  " + field_text(view, "boundary");
    column->addWidget(plain_label(boundary, "resultBoundary", true));

    // The suggested next step has a label only inside these details. With two issues or fewer
    // there is no button and no such label, and the step appears only in the accessible name.
    if (issues.size() > 2) {
        // The enclosing check keeps this unsigned subtraction from wrapping around; three issues
        // give 1.
        const std::size_t hidden = issues.size() - 2;
        const QString closed_text = qs("查看另外 " + std::to_string(hidden) + " 项复核提醒");
        auto* button = new QPushButton(closed_text);
        button->setObjectName(QStringLiteral("resultReviewDetailsButton"));
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setAccessibleName(QStringLiteral("展开其余复核提醒"));
        auto* details = new QFrame();
        details->setObjectName(QStringLiteral("resultReviewDetails"));
        auto* lines = new QVBoxLayout(details);
        lines->setContentsMargins(0, 2, 0, 0);
        lines->setSpacing(4);
        for (std::size_t i = 2; i < issues.size(); ++i) lines->addWidget(issue_row(*issues[i], issue_texts));
        lines->addWidget(plain_label("建议下一步  ·  " + next_action, "resultReviewNextAction", true));
        // An explicit hide keeps the details closed when the panel is shown later, which matches
        // the button's initial unchecked state.
        details->hide();
        column->addWidget(button, 0, Qt::AlignLeft);
        column->addWidget(details);
        // The captures are copies because the function has returned by the time the user toggles.
        // With `details` as context object, Qt drops the connection when that frame is destroyed.
        QObject::connect(button, &QPushButton::toggled, details, [button, details, closed_text](bool open) {
            details->setVisible(open);
            button->setText(open ? QStringLiteral("收起复核详情") : closed_text);
            button->setAccessibleName(open ? QStringLiteral("收起其余复核提醒") : QStringLiteral("展开其余复核提醒"));
        });
    }

    // Follows the reading order of the panel. The collapsed issues are included too, so assistive
    // technology gets their text without opening the toggle.
    std::vector<std::string> accessible = {title, status};
    accessible.insert(accessible.end(), issue_texts.begin(), issue_texts.end());
    accessible.push_back(boundary);
    accessible.push_back(next_action);
    panel->setAccessibleName(qs(join_nonempty(accessible)));
    return panel;
}

}  // namespace yh::components
