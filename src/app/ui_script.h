#pragma once
// The test hook of the desktop program: YH_UI_SCRIPT names a JSON file with
// a list of steps, read once at start and run on the GUI thread after the
// window is shown. Each step is an object with one step key:
//
//   {"send": "text"}                         type the text and send it
//   {"wait": "idle"|"history", "count": n, "timeout_ms": 60000}
//   {"wait_for": "objectName or window title", "text": "...", "timeout_ms": n}
//   {"pause": ms}
//   {"click": "accessible name or button text (& ignored)"}
//   {"type": {"target": "accessible name", "text": "..."}}   replaces the text
//                                            (of an editable combo box: its line edit)
//   {"choose": {"target": "accessible name", "text"|"data": "..."}}
//   {"scroll_to": "accessible name or objectName"}   into view in its scroll area
//   {"pick_history": index}
//   {"resize": [width, height]}
//   {"screenshot": "file.png"}               PNG of the active window
//   {"dump": "file.json"}                    the window's state as JSON
//   {"mark": "file"}                         writes the file (for an outside screenshot)
//   {"wait_file": "file", "timeout_ms": n}
//   {"elapsed": "file"}                      once the request of the last send has left the foreground:
//                                            writes {"send_to_idle_ms", "send_to_shown_ms"} (JSON)
//   {"quit": code}                           closes the window; the exit code
//
// The steps are driven by a timer, so they go on inside modal dialogs. A
// failing step writes one line to standard error and ends the program with
// exit code 3.

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <optional>
#include <string>

#include "core/json.h"

namespace yh::app {

class QuotaQtApp;

inline constexpr int UI_SCRIPT_FAILURE_EXIT = 3;

// The window's state as the dump step writes it: `window_title`, `pill`
// {`text`, `state`}, `composer` {`busy`, `text`}, `history` [{`title`,
// `session_id`}], `library_label`, `cards` (per feed card in order: object
// name, accessible name, its own text, dynamic properties, visible labels
// and buttons), `dialogs` (open dialogs likewise, with titles).
core::Json dump_window_state(QuotaQtApp& window);

class UiScript : public QObject {
    Q_OBJECT
  public:
    UiScript(QuotaQtApp* window, core::Json steps, QObject* parent = nullptr);
    // Reads the file named by YH_UI_SCRIPT (none when unset); a file that
    // cannot be read or is no JSON list is a failing script.
    static std::optional<core::Json> read_from_environment(std::string* error);
    void start();
    bool finished() const { return finished_; }

  private:
    void tick();
    // One step: true when it is done, false to be tried again next tick.
    bool run_step(const core::Json& step);
    void fail(const std::string& reason);

    QPointer<QuotaQtApp> window_;
    core::Json steps_;
    // Monotonic times of the last send step, of the window's next idle
    // moment after it and of the loop turn after that (the card laid out and
    // painted); negative while not reached.
    double sent_at_ = -1.0;
    double idle_at_ = -1.0;
    double shown_at_ = -1.0;
    std::size_t index_ = 0;
    double step_started_ = 0.0;
    bool finished_ = false;
    QTimer timer_;
};

}  // namespace yh::app
