// The smaller cards of the message feed: welcome, the user's request, the two
// practice cards, the status card, warnings and the next-step notice.

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPushButton>
#include <algorithm>

#include "components/fonts.h"
#include "components/message_feed.h"
#include "components/themed_controls.h"
#include "components/widget_text.h"
#include "core/text.h"

namespace yh::components {

namespace {

// An empty list becomes "无", so a reference line always has something after its colon; two codes A
// and B give "A、B".
std::string code_list(const std::vector<std::string>& codes) {
    return codes.empty() ? std::string("无") : core::join(codes, "、");
}

// The given activities that are not blank, trimmed.
std::vector<std::string> nonblank_activities(const std::vector<std::string>& activities) {
    std::vector<std::string> kept;
    for (const std::string& activity : activities) {
        std::string text = core::strip(activity);
        if (!text.empty()) kept.push_back(std::move(text));
    }
    return kept;
}

// Of those, the newest four: what the four activity rows show.
std::vector<std::string> shown_activities(const std::vector<std::string>& activities) {
    std::vector<std::string> kept = nonblank_activities(activities);
    // The size test must come first, because end() - 4 is undefined on a shorter list. With six
    // entries the first two are erased and the last four keep their order, oldest first.
    if (kept.size() > 4) kept.erase(kept.begin(), kept.end() - 4);
    return kept;
}

// Used by both add_status and update_status, so the spoken name has the same order after every
// refresh. Both pass all nonblank activities, not just the four that are shown.
std::string status_accessible_name(const std::string& title, const std::string& detail, const std::string& promise,
                                   const std::vector<std::string>& activities, const std::string& elapsed) {
    std::vector<std::string> parts = {title, detail, promise};
    parts.insert(parts.end(), activities.begin(), activities.end());
    parts.push_back(elapsed);
    return join_nonempty(parts);
}

}  // namespace

// Unlike add_status and add_warning, this does not call clear_transient, so a current transient
// card is left alone.
QFrame* MessageFeed::add_welcome(const std::vector<std::string>& examples,
                                 std::function<void(const std::string&)> on_example) {
    auto* card = new QFrame();
    card->setObjectName(QStringLiteral("welcomePanel"));
    card->setMinimumWidth(560);
    card->setMaximumWidth(720);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(18, 30, 18, 32);
    column->setSpacing(10);

    QLabel* kicker = plain_label(std::string_view("砚衡-衡岚篇 · AI 套价"), "kicker");
    kicker->setFont(text_font(12, QFont::DemiBold));
    column->addWidget(kicker, 0, Qt::AlignHCenter);
    QLabel* title = plain_label(std::string_view("把施工做法交给我"), "welcomeTitle", true);
    title->setFont(display_font(27, QFont::DemiBold));
    column->addWidget(title, 0, Qt::AlignHCenter);
    QLabel* detail = plain_label(
        std::string_view("AI 会理解施工做法、规划检索并组织套价建议；衡岚清单与定额资料负责提供可核对的事实依据。"),
        "secondaryText", true);
    detail->setMinimumHeight(42);
    detail->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    column->addWidget(detail);
    QLabel* workflow = plain_label(
        std::string_view("工作流  ·  1 输入施工做法  →  2 AI 理解与规划  →  3 AI 选择并校验  →  4 人工确认"),
        "welcomeWorkflow", true);
    workflow->setAlignment(Qt::AlignCenter);
    workflow->setAccessibleName(QStringLiteral("工作流：输入施工做法，AI 理解与规划，AI 选择并校验，最后人工确认"));
    column->addWidget(workflow);
    QLabel* boundary = plain_label(
        std::string_view("先得到可核对的清单与定额底稿；这不是最终总价，也不自动计算工程量、材料价格或取费。"),
        "welcomeBoundary", true);
    boundary->setAlignment(Qt::AlignCenter);
    boundary->setAccessibleName(QStringLiteral("成果边界：当前是可核对底稿，不是最终总价"));
    column->addWidget(boundary);
    column->addSpacing(10);
    column->addWidget(plain_label(std::string_view("可以这样问"), "sectionLabel"));
    for (const std::string& example : examples) {
        auto* button = new QPushButton(button_text(example));
        button->setObjectName(QStringLiteral("exampleButton"));
        button->setCursor(Qt::PointingHandCursor);
        button->setMinimumHeight(42);
        // The lambda captures the callback and the example by value, because the click comes long
        // after the caller's arguments are gone. It passes on the example itself, not the button's
        // caption, which went through button_text. An empty callback makes the click do nothing.
        connect(button, &QPushButton::clicked, this, [on_example, example] {
            if (on_example) on_example(example);
        });
        column->addWidget(button);
    }
    insert(card, Qt::AlignHCenter);
    return card;
}

// The bubble shows the text as given, while the accessible name uses the trimmed text followed by
// the nonblank supplements.
PanelCard* MessageFeed::add_user(const std::string& text, const std::vector<std::string>& supplements) {
    auto* card = new PanelCard();
    card->setObjectName(QStringLiteral("userMessage"));
    card->setMaximumWidth(620);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(18, 13, 18, 13);
    column->setSpacing(6);

    QLabel* message = selectable(plain_label(text, nullptr, true));
    const QFont font = text_font(14);
    message->setFont(font);
    // The bubble is as wide as the longest line (by characters), so a short
    // request keeps a compact bubble and a long one wraps.
    std::string longest;
    std::size_t longest_length = 0;
    for (const std::string& line : core::split(text, "\n")) {
        // Only a strictly longer line replaces the current one, so the first of equal lines is
        // kept. Empty text leaves `longest` empty, and the minimum width below then falls to its
        // lower bound.
        if (const std::size_t length = core::length(line); length > longest_length) {
            longest = line;
            longest_length = length;
        }
    }
    // The line is measured with the same font that the label was given above; a different font
    // there would make the width wrong. The 8 pixels are slack added to the measured advance.
    const int advance = QFontMetrics(font).horizontalAdvance(qs(longest)) + 8;
    // The upper bound is the card's maximum width less its side margins: 620 - 2 * 18 = 584. An
    // advance of 50 gives 96, 300 stays 300, and 900 gives 584, where the label wraps.
    message->setMinimumWidth(std::clamp(advance, 96, 584));
    column->addWidget(message);

    std::vector<std::string> accessible = {core::strip(text)};
    for (const std::string& supplement : supplements) {
        // A blank supplement gets neither a row nor a place in the accessible name. The prefix
        // "已补充 · " is for the visible row only; the accessible name takes the bare text.
        const std::string kept = core::strip(supplement);
        if (kept.empty()) continue;
        column->addWidget(selectable(plain_label("已补充 · " + kept, "userMessageSupplement", true)));
        accessible.push_back(kept);
    }
    card->setAccessibleName(qs(join_nonempty(accessible)));
    insert(card, Qt::AlignRight);
    return card;
}

// First half of the practice pair; add_practice_feedback makes the second from the same scenario.
// Everything shown here comes from the scenario, and an empty list of teaching points simply adds
// no rows.
PanelCard* MessageFeed::add_practice_intro(const scenarios::PracticeScenario& scenario) {
    auto* card = new PanelCard();
    card->setObjectName(QStringLiteral("practiceCard"));
    card->setAccessibleName(qs("练习场景：" + scenario.title));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(22, 18, 22, 19);
    column->setSpacing(8);
    column->addWidget(plain_label(std::string_view("练习 1/2 · 先观察软件如何判断"), "practiceStep"));
    QLabel* title = plain_label(scenario.discipline + " · " + scenario.title, "practiceTitle", true);
    title->setFont(display_font(16, QFont::DemiBold));
    column->addWidget(title);
    column->addWidget(plain_label(scenario.brief, "secondaryText", true));
    for (const std::string& point : scenario.teaching_points)
        column->addWidget(plain_label("· " + point, "practicePoint", true));
    insert(card);
    return card;
}

// The expected codes come from the scenario and the actual ones from the comparison. `passed` is
// taken as given: it selects the verdict, the style property and the note, and the codes are not
// compared again here.
PanelCard* MessageFeed::add_practice_feedback(const scenarios::PracticeScenario& scenario,
                                              const scenarios::ScenarioComparison& comparison) {
    auto* card = new PanelCard();
    card->setObjectName(QStringLiteral("practiceFeedback"));
    card->setAccessibleName(qs("练习结果对照：" + scenario.title));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(22, 18, 22, 19);
    column->setSpacing(7);
    column->addWidget(plain_label(std::string_view("练习 2/2 · 与参考结果对照"), "practiceStep"));
    QLabel* verdict = plain_label(std::string_view(comparison.passed ? "参考关键项已命中" : "结果与参考关键项有差异"),
                                  "practiceResult");
    // Set before the card enters the feed, so a style rule on this property can match when the
    // label is first shown.
    verdict->setProperty("passed", comparison.passed);
    verdict->setFont(text_font(15, QFont::DemiBold));
    column->addWidget(verdict);
    column->addWidget(selectable(plain_label(
        "参考清单：" + code_list(scenario.expected_bills) + "\n参考定额：" + code_list(scenario.expected_quotas),
        "practiceReference", true)));
    column->addWidget(selectable(plain_label(
        "本次清单：" + code_list(comparison.actual_bills) + "\n本次定额/候选：" + code_list(comparison.actual_quotas),
        "secondaryText", true)));
    std::string note;
    if (comparison.passed) {
        note = "关键参考项均已出现，仍需核对项目特征、单位、系数和现场条件。";
    } else {
        // Missing bills, quotas and questions are joined into one list in that order: bill A and
        // question Q give "A、Q". If a failed comparison names nothing missing, code_list puts "无"
        // in the note.
        std::vector<std::string> missing = comparison.missing_bills;
        missing.insert(missing.end(), comparison.missing_quotas.begin(), comparison.missing_quotas.end());
        missing.insert(missing.end(), comparison.missing_questions.begin(), comparison.missing_questions.end());
        note = "未出现的参考项：" + code_list(missing) + "。这不等于软件结果必错，请结合现场条件和原资料复核。";
    }
    column->addWidget(plain_label(note, "practiceNote", true));
    insert(card);
    return card;
}

PanelCard* MessageFeed::add_status(const std::string& title, const std::string& detail, const std::string& elapsed,
                                   const std::vector<std::string>& activities, const std::string& promise) {
    // Must run before transient_ is overwritten below; update_status reaches a card only through
    // that pointer, so an earlier status card could no longer be refreshed.
    clear_transient();
    auto* card = new PanelCard();
    card->setObjectName(QStringLiteral("statusCard"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(5);

    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    header->addWidget(new LoadingSpinner(), 0, Qt::AlignVCenter);
    QLabel* title_label = plain_label(title, "statusTitle");
    title_label->setFont(text_font(14, QFont::DemiBold));
    header->addWidget(title_label);
    header->addStretch(1);
    // The label is created even for an empty time and then only hidden, because update_status
    // needs the title, detail and elapsed labels and gives up if one is absent.
    QLabel* elapsed_label = plain_label(elapsed, "statusElapsed");
    elapsed_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    elapsed_label->setMinimumWidth(68);
    elapsed_label->setVisible(!elapsed.empty());
    header->addWidget(elapsed_label);
    column->addLayout(header);

    QLabel* detail_label = plain_label(detail, "statusDetail", true);
    detail_label->setVisible(!detail.empty());
    column->addWidget(detail_label);
    // Unlike the detail, the promise gets a label only when there is text. update_status has no
    // promise parameter, so a card built without one stays without one.
    if (!promise.empty()) column->addWidget(plain_label(promise, "statusPromise", true));

    auto* list = new QFrame();
    list->setObjectName(QStringLiteral("statusActivityList"));
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 4, 0, 0);
    rows->setSpacing(3);
    rows->addWidget(plain_label(std::string_view("处理动态"), "statusActivityCaption"));
    // All four rows are built up front and later only filled, shown or hidden, so a refresh never
    // changes the card's layout structure. The count must match the loop in set_status_activities
    // and the limit in shown_activities.
    for (int k = 0; k < 4; ++k) {
        auto* row = new QFrame();
        row->setObjectName(QStringLiteral("statusActivityRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(7);
        QLabel* marker = plain_label(QString(), nullptr);
        // The index in the object name lets set_status_activities find each label. As the names
        // differ, the shared property below gives style rules one selector for all four markers.
        marker->setObjectName(QStringLiteral("statusActivityMarker%1").arg(k));
        marker->setProperty("statusActivityMarker", true);
        marker->setFixedWidth(10);
        line->addWidget(marker, 0, Qt::AlignTop);
        QLabel* text = plain_label(QString(), nullptr, true);
        text->setObjectName(QStringLiteral("statusActivity%1").arg(k));
        text->setProperty("statusActivity", true);
        line->addWidget(text, 1);
        rows->addWidget(row);
    }
    column->addWidget(list);
    // Has to follow the adding of the rows: the function looks the labels up as descendants of the
    // card, and they become that only through the layouts.
    set_status_activities(card, activities);
    card->setAccessibleName(
        qs(status_accessible_name(title, detail, promise, nonblank_activities(activities), elapsed)));
    transient_ = card;
    insert(card);
    return card;
}

// Fills the prebuilt rows by object name, from the top. Five activities a to e show b, c, d and e;
// two show in rows 0 and 1 while rows 2 and 3 are hidden. With no nonblank activity the whole list
// goes, caption included.
void MessageFeed::set_status_activities(QWidget* card, const std::vector<std::string>& activities) {
    const std::vector<std::string> kept = shown_activities(activities);
    if (auto* list = card->findChild<QFrame*>(QStringLiteral("statusActivityList"))) list->setVisible(!kept.empty());
    for (int k = 0; k < 4; ++k) {
        auto* marker = card->findChild<QLabel*>(QStringLiteral("statusActivityMarker%1").arg(k));
        auto* text = card->findChild<QLabel*>(QStringLiteral("statusActivity%1").arg(k));
        if (marker == nullptr || text == nullptr) continue;
        const bool visible = static_cast<std::size_t>(k) < kept.size();
        // The last filled row is the newest activity. With two kept entries, k = 1 is current
        // because 1 + 1 == 2; with four it is k = 3.
        const bool current = visible && static_cast<std::size_t>(k) + 1 == kept.size();
        // Hiding the row frame, not just the text, also removes the marker and the spacing around
        // the row.
        if (QWidget* row = text->parentWidget()) row->setVisible(visible);
        if (visible) {
            text->setText(qs(kept[static_cast<std::size_t>(k)]));
            marker->setText(current ? QStringLiteral("●") : QStringLiteral("•"));
        }
        // Also runs for hidden rows, so a row that was current earlier does not keep its highlight
        // when the list gets shorter.
        set_style_property(marker, "current", current);
        set_style_property(text, "current", current);
    }
}

// Refreshes the current status card in place. It returns false, with nothing changed, when there
// is no transient card, when that card is something else such as a next-step notice, or when a
// required label is missing.
bool MessageFeed::update_status(const std::string& title, const std::string& detail, const std::string& elapsed,
                                const std::vector<std::string>& activities) {
    QWidget* card = transient_.data();
    if (card == nullptr || card->objectName() != QLatin1String("statusCard")) return false;
    auto* title_label = card->findChild<QLabel*>(QStringLiteral("statusTitle"));
    auto* detail_label = card->findChild<QLabel*>(QStringLiteral("statusDetail"));
    auto* elapsed_label = card->findChild<QLabel*>(QStringLiteral("statusElapsed"));
    if (title_label == nullptr || detail_label == nullptr || elapsed_label == nullptr) return false;
    title_label->setText(qs(title));
    detail_label->setText(qs(detail));
    detail_label->setVisible(!detail.empty());
    elapsed_label->setText(qs(elapsed));
    elapsed_label->setVisible(!elapsed.empty());
    set_status_activities(card, activities);
    // The promise is fixed when the card is built, so its text is read back from the label;
    // otherwise the new accessible name would lose it.
    std::string promise;
    if (auto* promise_label = card->findChild<QLabel*>(QStringLiteral("statusPromise")))
        promise = utf8(promise_label->text());
    card->setAccessibleName(
        qs(status_accessible_name(title, detail, promise, nonblank_activities(activities), elapsed)));
    return true;
}

// Ends the current transient card first; use add_warning_keeping_transient when a running status
// must stay. `error` changes only the object name, by which the label is styled.
QLabel* MessageFeed::add_warning(const std::string& text, bool error) {
    clear_transient();
    QLabel* label = plain_label(text, error ? "errorText" : "warningText", true);
    insert(label);
    return label;
}

QLabel* MessageFeed::add_warning_keeping_transient(const std::string& text, bool error) {
    QLabel* label = plain_label(text, error ? "errorText" : "warningText", true);
    // Passes the transient card's own index, so the warning takes its place and the card stays
    // below it. Without a transient card the index is -1.
    insert(label, {}, true, transient_ ? layout_->indexOf(transient_.data()) : -1);
    return label;
}

// With `transient` set, the notice takes over transient_ and the next call that clears it, such as
// add_status, ends the notice too. Otherwise it is an ordinary entry of the feed.
QFrame* MessageFeed::add_next_step(const std::string& title, const std::string& detail, bool warning,
                                   const std::string& explanation, const std::string& context_id, bool transient) {
    clear_transient();
    auto* notice = new QFrame();
    notice->setObjectName(QStringLiteral("nextStepNotice"));
    notice->setProperty("warning", warning);
    notice->setProperty("contextId", qs(context_id));
    auto* column = new QVBoxLayout(notice);
    column->setContentsMargins(16, 12, 16, 13);
    column->setSpacing(4);
    column->addWidget(plain_label(title, "nextStepTitle", true));
    column->addWidget(plain_label(detail, "nextStepDetail", true));
    if (!explanation.empty()) column->addWidget(plain_label(explanation, "nextStepExplanation", true));
    // The accessible name repeats the visible parts joined by "。": title A, detail B and
    // explanation C give "A。B。C", and without an explanation "A。B".
    std::string accessible = title + "。" + detail;
    if (!explanation.empty()) accessible += "。" + explanation;
    notice->setAccessibleName(qs(accessible));
    if (transient) transient_ = notice;
    insert(notice);
    return notice;
}

}  // namespace yh::components
