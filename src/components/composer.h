#pragma once
// The description input under the conversation: three guidance lines (a
// live hint, a checklist of the description's elements, the current step)
// above a plain-text editor and a round icon button that sends or, while a
// request runs, stops.
//
// The composer only emits `send_requested`; the window reads the text,
// clears or fills it, switches the busy look and decides what the button
// does. While busy, the window disconnects every receiver of the button's
// `clicked` and connects its cancel slot (reconnecting its send slot when
// the request ends); Return in the editor keeps emitting `send_requested`.
//
// Keys in the editor: Return or Enter without Shift sends (Ctrl or Alt do
// not stop it), Shift+Return breaks the line, Tab moves the focus to the
// send button and Shift+Tab backwards; no tab character is ever typed.

#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>

#include "components/themed_controls.h"

namespace yh::components {

class Composer : public QFrame {
    Q_OBJECT
  public:
    explicit Composer(QWidget* parent = nullptr);

    // The editor's text without surrounding white space.
    QString text() const;
    // Empties the editor (the guidance follows).
    void clear();
    // Replaces the text and gives the editor the focus.
    void set_text(const QString& text);
    void focus_input();
    // What a send of an empty text says: the hint line asks for a
    // description (until the text changes) and the editor gets the focus.
    void show_empty_send_notice();
    // Idle or busy look: busy shows the progress texts and the stop ("x")
    // icon; the texts speak of the AI analysis with `ai_enabled`, else of the
    // local one.
    void set_busy(bool busy, bool ai_enabled = true);
    bool is_busy() const { return busy_; }
    // Draws the button's icon in `busy_color` while busy, else in `color`.
    void apply_icon_color(const QString& color, const QString& busy_color);

    QPlainTextEdit* edit() const { return edit_; }
    SvgIconButton* send_button() const { return send_button_; }
    QLabel* hint_line() const { return hint_; }
    QLabel* checklist_line() const { return checklist_; }
    QLabel* step_line() const { return step_; }

  signals:
    void send_requested();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void update_description_hint();
    void show_guidance_for_text();

    bool busy_ = false;
    QFrame* input_shell_;
    QLabel* hint_;
    QLabel* checklist_;
    QLabel* step_;
    QPlainTextEdit* edit_;
    SvgIconButton* send_button_;
};

}  // namespace yh::components
