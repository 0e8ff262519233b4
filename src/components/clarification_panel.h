#pragma once
// One clarification question of a result put to the user, collecting one
// answer: a choice among the offered options, a short typed answer, or an
// explicit "not yet". The panel never starts an analysis; it emits the
// answer, and the window decides: when it takes the answer it has the feed
// lock the panels of the same card (set_revision_pending), so an answer is
// taken at most once; when it cannot take it now the panel stays answerable
// and shows why (show_refusal).
//
// Built once from the ClarificationViewModel of the presentation layer (the
// question, the display copy of the result, the revision that produced it).
// States: idle, choosing (preview shown), editing (editor shown), conflict
// (the answer differs from what the description states; waits for
// confirmation), deferred, repeated (the answer is the one already used),
// and the three final states submitted, locked (another answer of the card
// is being re-analysed) and stale (superseded by a newer result), in which
// every control is disabled and nothing is emitted again.

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <vector>

#include "core/json.h"

namespace yh::components {

using core::Json;

class ClarificationPanel : public QFrame {
    Q_OBJECT
  public:
    static constexpr const char* DEFAULT_STALE_MESSAGE = "这项问题已由更新后的结果替代，不能重复提交。";

    // `question`: a ClarificationQuestion or PresentationQuestion map;
    // `result`: the display copy (may be null); `position` counts from 1 of
    // `total`; `revision`: the ClarificationResponse that produced the result
    // (may be null).
    explicit ClarificationPanel(const Json& question, const Json& result = nullptr, int position = 1, int total = 1,
                                const Json& revision = nullptr, QWidget* parent = nullptr);

    // The view's id as text.
    QString question_id() const { return question_id_; }
    bool is_stale() const { return stale_; }
    // Submitted, locked or stale: the panel takes no answer any more.
    bool is_final() const { return final_; }
    // The two action areas the feed scrolls into view.
    QFrame* selection_preview() const { return preview_; }
    QFrame* editor() const { return editor_; }
    QLabel* state_line() const { return state_; }

    // Locks the panel while the answer given in one panel of the same card
    // is re-analysed; the state line says whether it was this panel's.
    void set_revision_pending(const QString& selected_question_id, const QString& answer);
    // The answer was not taken: the state line says why and every control
    // stays as it was, so the answer can be given again.
    void show_refusal(const QString& reason);
    // Retires the panel for good.
    void set_stale(const QString& message = QString::fromUtf8(DEFAULT_STALE_MESSAGE));

  signals:
    void answer_submitted(const QString& question_id, const QString& answer);
    void action_area_revealed();

  private:
    void select(QPushButton* button, const QString& value);
    void confirm_selected();
    void clear_selection();
    void open_editor();
    void defer();
    void submit_custom();
    void submit(const QString& answer, bool conflict_confirmed = false);
    void confirm_conflict();
    void cancel_conflict();
    void lock();
    void show_state(const QString& text);
    bool repeats_revision_answer(const QString& value) const;

    Json view_;
    QString question_id_;
    bool stale_ = false;
    // Submitted, locked or stale: every handler does nothing any more.
    bool final_ = false;
    // While the answer is being handed on: a second submit does nothing.
    bool submitting_ = false;
    QString pending_answer_;
    QString pending_conflict_answer_;

    std::vector<QPushButton*> option_buttons_;
    std::vector<QPushButton*> choice_buttons_;
    QFrame* preview_ = nullptr;
    QLabel* selected_ = nullptr;
    QPushButton* preview_confirm_ = nullptr;
    QPushButton* preview_change_ = nullptr;
    QFrame* editor_ = nullptr;
    QLineEdit* input_ = nullptr;
    QPushButton* editor_submit_ = nullptr;
    QLabel* input_error_ = nullptr;
    QFrame* conflict_ = nullptr;
    QLabel* conflict_detail_ = nullptr;
    QLabel* state_ = nullptr;
};

}  // namespace yh::components
