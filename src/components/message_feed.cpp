/*
 * Keeps a vertical stack of cards above a trailing stretch and routes clarification answers
 * between the panels in those cards and the window. Cards enter through insert, which picks the
 * slot, starts the fade and posts content_added; they leave through detach or clear_feed, which
 * defer the deletion. At most one card is remembered as transient, and the steps that replace it
 * clear it first. Panels are found by searching the child tree for their `contextId` property, so
 * a panel answers to its turn only after bind_clarification and while its card is in the feed.
 */
#include "components/message_feed.h"

#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QScrollArea>
#include <QTimer>

#include "components/clarification_panel.h"
#include "components/themed_controls.h"
#include "components/widget_text.h"
#include "presentation/display_text.h"

namespace yh::components {

MessageFeed::MessageFeed(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("messageFeed"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    // The layout imposes its own minimum size on the feed, so a surrounding scroll area scrolls
    // rather than squeezing the cards.
    layout_->setSizeConstraint(QLayout::SetMinimumSize);
    layout_->setContentsMargins(0, 28, 0, 26);
    layout_->setSpacing(15);
    layout_->addStretch(1);
}

QWidget* MessageFeed::insert(QWidget* card, Qt::Alignment alignment, bool animate, int at) {
    // indexOf gives -1 for a widget that is not in the layout, so an anchor that was taken out
    // behaves like no anchor.
    const int anchor = insert_before_ ? layout_->indexOf(insert_before_.data()) : -1;
    // An explicit `at` wins, then the anchor, then the slot of the stretch. With three cards the
    // layout counts four items, so a new card goes to index 3 and pushes the stretch to 4.
    layout_->insertWidget(at >= 0 ? at : anchor >= 0 ? anchor : layout_->count() - 1, card, 0, alignment);
    if (animate) fade_in(card);
    // Posted, so the caller can finish with the card before receivers react; the feed as context
    // cancels the post if it is destroyed first.
    QTimer::singleShot(0, this, [this] { emit content_added(); });
    return card;
}

void MessageFeed::set_insert_before(QWidget* anchor) { insert_before_ = anchor; }

QPushButton* MessageFeed::add_more_button(const std::string& text) {
    auto* button = new QPushButton(qs(text));
    button->setObjectName(QStringLiteral("historyMoreButton"));
    button->setAccessibleName(qs(text));
    button->setCursor(Qt::PointingHandCursor);
    insert(button, Qt::AlignHCenter, false);
    return button;
}

int MessageFeed::running_fades() const {
    int running = 0;
    for (const QPointer<QPropertyAnimation>& fade : fades_) {
        if (!fade.isNull()) ++running;
    }
    return running;
}

void MessageFeed::fade_in(QWidget* card) {
    // Returning here leaves the card without an effect, so it is fully opaque at once.
    if (QCoreApplication::instance() == nullptr || reduced_motion()) return;
    // Fades of cards deleted meanwhile died with them.
    fades_.removeIf([](const QPointer<QPropertyAnimation>& fade) { return fade.isNull(); });
    auto* effect = new QGraphicsOpacityEffect(card);
    effect->setOpacity(0.0);
    card->setGraphicsEffect(effect);
    auto* animation = new QPropertyAnimation(effect, "opacity", card);
    animation->setDuration(150);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    fades_.append(QPointer<QPropertyAnimation>(animation));
    // Dropping the entry on completion is what lets running_fades fall back to zero: the animation
    // is a child of the card and would otherwise keep its pointer non-null until the card dies.
    connect(animation, &QPropertyAnimation::finished, this, [this, animation] {
        fades_.removeIf([animation](const QPointer<QPropertyAnimation>& fade) {
            return fade.isNull() || fade.data() == animation;
        });
    });
    animation->start();
}

// Hiding comes before the loss of the parent because a parentless widget is a window of its own.
// Deletion is deferred since the call may come from a signal of a control inside this card.
void MessageFeed::detach(QWidget* card) {
    layout_->removeWidget(card);
    card->hide();
    card->setParent(nullptr);
    card->deleteLater();
}

void MessageFeed::clear_transient() {
    QWidget* card = transient_.data();
    transient_ = nullptr;
    if (card != nullptr) detach(card);
}

void MessageFeed::remove_widget(QWidget* card) {
    if (card == nullptr) return;
    // Forgetting the card here keeps a later clear_transient from detaching it a second time.
    if (transient_.data() == card) transient_ = nullptr;
    detach(card);
}

void MessageFeed::clear_feed() {
    transient_ = nullptr;
    // The stretch is the last item, so taking from the front until one item is left removes the
    // cards and keeps it.
    while (layout_->count() > 1) {
        QLayoutItem* item = layout_->takeAt(0);
        if (QWidget* card = item->widget()) {
            card->hide();
            card->setParent(nullptr);
            card->deleteLater();
        }
        // takeAt hands over the layout item but not the widget, so the two are released
        // separately.
        delete item;
    }
}

void MessageFeed::invalidate_clarifications(const std::string& keep_context_id) {
    const QString keep = qs(keep_context_id);
    for (ClarificationPanel* panel : findChildren<ClarificationPanel*>()) {
        // An empty `keep` must not match a panel whose own context is empty; without that test
        // such panels would stay answerable.
        if (!keep.isEmpty() && panel->property("contextId").toString() == keep) continue;
        panel->set_stale();
    }
}

void MessageFeed::bind_clarification(ClarificationPanel* panel, const std::string& context_id) {
    const QString context = qs(context_id);
    panel->setProperty("contextId", context);
    connect(panel, &ClarificationPanel::answer_submitted, this,
            [this, context](const QString& question_id, const QString& answer) {
                submit_clarification(context, question_id, answer);
            });
    connect(panel, &ClarificationPanel::action_area_revealed, this,
            [this, panel] { reveal_clarification_action(panel); });
}

void MessageFeed::reveal_clarification_action(ClarificationPanel* panel) {
    emit interaction_started();
    // Bound to the panel: a panel deleted before the next turn is never
    // touched; and a panel taken out of the feed can outlive the feed.
    const QPointer<MessageFeed> feed(this);
    // The scroll waits one event-loop turn, so that the layout can take in the newly revealed
    // controls.
    QTimer::singleShot(0, panel, [feed, panel] {
        if (!feed) return;
        QScrollArea* area = nullptr;
        for (QWidget* ancestor = feed->parentWidget(); ancestor != nullptr; ancestor = ancestor->parentWidget()) {
            if ((area = qobject_cast<QScrollArea*>(ancestor)) != nullptr) break;
        }
        if (area == nullptr) return;
        // isHidden reports an explicit hide only, so a preview inside a card that is not on screen
        // yet still counts as shown.
        QWidget* target = !panel->selection_preview()->isHidden() ? panel->selection_preview() : panel->editor();
        area->ensureWidgetVisible(target, 12, 18);
    });
}

// One answer raises both signals, the second also naming the turn; a receiver connected to both
// would handle it twice.
void MessageFeed::submit_clarification(const QString& context_id, const QString& question_id, const QString& answer) {
    emit clarification_selected(question_id, answer);
    emit clarification_context_selected(context_id, question_id, answer);
}

std::vector<ClarificationPanel*> MessageFeed::clarification_panels(const QString& context_id) const {
    std::vector<ClarificationPanel*> panels;
    for (ClarificationPanel* panel : findChildren<ClarificationPanel*>()) {
        if (panel->property("contextId").toString() == context_id) panels.push_back(panel);
    }
    return panels;
}

void MessageFeed::lock_clarifications(const std::string& context_id, const QString& question_id,
                                      const QString& answer) {
    for (ClarificationPanel* panel : clarification_panels(qs(context_id)))
        panel->set_revision_pending(question_id, answer);
}

void MessageFeed::refuse_clarification(const std::string& context_id, const QString& question_id,
                                       const QString& reason) {
    for (ClarificationPanel* panel : clarification_panels(qs(context_id))) {
        // The other panels of the turn are left as they are, unlike in lock_clarifications, which
        // tells each panel about the answer.
        if (panel->question_id() == question_id) panel->show_refusal(reason);
    }
}

void MessageFeed::add_clarification_heading(QVBoxLayout* column, std::size_t count) {
    column->addWidget(
        plain_label("请先补充关键信息  ·  " + std::to_string(count) + " 项", "clarificationHeading", true));
}

void MessageFeed::add_clarification_panel(QVBoxLayout* column, const Json& question, const Json& display, int position,
                                          int total, const Json& revision, const std::string& context_id) {
    auto* panel = new ClarificationPanel(question, display, position, total, revision);
    bind_clarification(panel, context_id);
    column->addWidget(panel);
}

void MessageFeed::add_clarification_panels(QVBoxLayout* column, const Json& questions, const Json& display,
                                           const Json& revision, const std::string& context_id) {
    const std::vector<const Json*> shown = presentation::maps_in(questions);
    if (shown.empty()) return;
    add_clarification_heading(column, shown.size());
    const int total = static_cast<int>(shown.size());
    // Positions count from 1 for the reader: two questions become 1 of 2 and 2 of 2.
    for (int i = 0; i < total; ++i)
        add_clarification_panel(column, *shown[static_cast<std::size_t>(i)], display, i + 1, total, revision,
                                context_id);
}

}  // namespace yh::components
