#pragma once
// The conversation column of the main window: a vertical stack of cards
// (welcome, user request, practice, status, result, AI suggestion, warning,
// next step) that the window adds, removes and clears as requests run. The
// window puts it into a SmoothScrollArea and connects its signals.
//
// Mechanics:
// - Every card goes in just above a trailing stretch, so cards keep the
//   order of insertion; each insertion posts `content_added` to the next
//   event-loop turn. All cards but the result and AI cards fade in (150 ms),
//   except on the offscreen platform or with HENGLAN_REDUCED_MOTION=1.
// - One transient card at most: the status card or a next-step notice. The
//   status, result, AI, warning and next-step operations first remove it, so
//   a status card is replaced in place by whatever ends the wait.
// - A removed card is hidden, detached and deleted on the event loop, never
//   reused. Deferred steps (the `content_added` post, the reveal of a
//   clarification action area, fades, copy feedback) are bound to the object
//   they touch, so a card removed first is never touched.
// - Clarification panels of result and AI cards are bound to their card and
//   turn: an answer leaves as `clarification_selected` and
//   `clarification_context_selected`; the receiver that takes it locks the
//   panels of that turn (lock_clarifications), one that cannot take it now
//   says why on the panel (refuse_clarification), which stays answerable.
//
// Turn ids tie cards to conversation turns: the dynamic property `contextId`
// on every bound clarification panel and every next-step notice. The window
// sets the property `demoMode` (bool) while the demo catalogue is in use;
// the result card shows a demo badge then. GUI thread only; no operation
// raises on missing data.

#include <QFrame>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "core/json.h"
#include "scenarios/practice_scenarios.h"

namespace yh::components {

using core::Json;

class ClarificationPanel;
class PanelCard;

class MessageFeed : public QWidget {
    Q_OBJECT
  public:
    explicit MessageFeed(QWidget* parent = nullptr);

    // layout() is the feed's QVBoxLayout (margins 0, 28, 0, 26; spacing 15),
    // which the window may invalidate and activate with its own.

    // The welcome card of an empty conversation; a click on an example
    // calls `on_example` with its text.
    QFrame* add_welcome(const std::vector<std::string>& examples, std::function<void(const std::string&)> on_example);
    // The user's request, right-aligned, with the answered supplements below it.
    PanelCard* add_user(const std::string& text, const std::vector<std::string>& supplements = {});
    PanelCard* add_practice_intro(const scenarios::PracticeScenario& scenario);
    PanelCard* add_practice_feedback(const scenarios::PracticeScenario& scenario,
                                     const scenarios::ScenarioComparison& comparison);
    // The progress card while a request runs; it becomes the transient card.
    PanelCard* add_status(const std::string& title, const std::string& detail = {}, const std::string& elapsed = {},
                          const std::vector<std::string>& activities = {}, const std::string& promise = {});
    // Updates the standing status card; false (and nothing changed) when the
    // transient card is none or not a status card.
    bool update_status(const std::string& title, const std::string& detail = {}, const std::string& elapsed = {},
                       const std::vector<std::string>& activities = {});
    // A warning line ("warningText"), or an error line ("errorText").
    QLabel* add_warning(const std::string& text, bool error = false);
    // The same line, but the transient card (a request's waiting card) stays:
    // the line goes in above it. For news that concerns no request.
    QLabel* add_warning_keeping_transient(const std::string& text, bool error = false);
    // What to do next after a failure or a refused action; transient unless
    // `transient` is false (a stored turn's notice, redrawn with its session).
    QFrame* add_next_step(const std::string& title, const std::string& detail, bool warning = false,
                          const std::string& explanation = {}, const std::string& context_id = {},
                          bool transient = true);
    // The result card of a pricing result (read through its display copy).
    // `revision`: the ClarificationResponse that produced it, or null;
    // `ai_pending`: the AI analysis of this turn still runs.
    QFrame* add_result(const Json& result, const std::string& context_id = {}, const Json& revision = nullptr,
                       bool ai_pending = false);
    // The AI suggestion card of an answer text and its result (or null);
    // `validation`: the answer's check, whose warnings the card shows.
    QFrame* add_ai(const std::string& text, const Json& result = nullptr, const std::string& context_id = {},
                   const Json& revision = nullptr, const Json& validation = nullptr);

    // While an anchor is set, new cards go in just above it instead of at the
    // end (earlier turns drawn above those shown); null restores the end. An
    // anchor that leaves the feed counts as null.
    void set_insert_before(QWidget* anchor);
    // A card with one button (object name "historyMoreButton"), e.g. to draw
    // earlier turns on demand; the caller connects the button.
    QPushButton* add_more_button(const std::string& text);

    // Takes a card out (nothing for null) and deletes it on the event loop.
    void remove_widget(QWidget* card);
    // Removes every card; the trailing stretch stays.
    void clear_feed();
    // Makes every clarification panel stale, except those whose `contextId`
    // equals a non-empty `keep_context_id`.
    void invalidate_clarifications(const std::string& keep_context_id = {});
    // The answer to `question_id` of turn `context_id` was taken: every panel
    // of that turn is locked, the answered one saying it is re-analysed.
    void lock_clarifications(const std::string& context_id, const QString& question_id, const QString& answer);
    // The answer could not be taken now: the answered panel of that turn
    // shows `reason` and stays answerable.
    void refuse_clarification(const std::string& context_id, const QString& question_id, const QString& reason);

    // The status card or next-step notice standing in the column, or null.
    QWidget* transient_card() const { return transient_; }
    // Number of fade animations still running (for tests).
    int running_fades() const;

  signals:
    void content_added();
    void interaction_started();
    void clarification_selected(const QString& question_id, const QString& answer);
    void clarification_context_selected(const QString& context_id, const QString& question_id, const QString& answer);
    void confirmation_changed(const QString& context_id, int proposal_index, bool confirmed);

  private:
    // At `at` in the layout, or above the trailing stretch when negative.
    QWidget* insert(QWidget* card, Qt::Alignment alignment = {}, bool animate = true, int at = -1);
    void fade_in(QWidget* card);
    void clear_transient();
    void detach(QWidget* card);
    void bind_clarification(ClarificationPanel* panel, const std::string& context_id);
    void reveal_clarification_action(ClarificationPanel* panel);
    void submit_clarification(const QString& context_id, const QString& question_id, const QString& answer);
    // The bound panels of a turn.
    std::vector<ClarificationPanel*> clarification_panels(const QString& context_id) const;
    // The heading and one bound panel per question, added to `column`.
    void add_clarification_panels(QVBoxLayout* column, const Json& questions, const Json& display, const Json& revision,
                                  const std::string& context_id);
    // "请先补充关键信息  ·  N 项".
    static void add_clarification_heading(QVBoxLayout* column, std::size_t count);
    // One bound panel of question `position` (from 1) of `total`.
    void add_clarification_panel(QVBoxLayout* column, const Json& question, const Json& display, int position,
                                 int total, const Json& revision, const std::string& context_id);
    void set_status_activities(QWidget* card, const std::vector<std::string>& activities);

    QVBoxLayout* layout_;
    QPointer<QWidget> insert_before_;
    QPointer<QWidget> transient_;
    QList<QPointer<QPropertyAnimation>> fades_;
};

}  // namespace yh::components
