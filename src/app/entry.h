#pragma once
// The entry of the program: the mode choice, the demo-catalogue switch, the
// single-instance guard, the Qt application with its fonts, the main window,
// the test hook and the bounded wait for running work at exit.
//
// The update-helper mode and the hand-over of a just-installed update plug
// in through EntryHooks; without them every argument goes to the desktop
// parser.

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QTranslator;

namespace yh::app {

class QuotaQtApp;

inline constexpr int EXIT_WAIT_MS = 3000;

struct EntryHooks {
    // The update-helper mode: an exit code when the arguments ask for it
    // (the process then ends at once), nothing otherwise.
    std::function<std::optional<int>(const std::vector<std::string>& args)> run_update_helper;
    // After the window is shown: the start-up marker, the removal of the old
    // helper folder and the warning of a rolled-back update.
    std::function<void(QuotaQtApp& window)> after_window_shown;
    // Tells the user why the program cannot start, or that a running
    // instance does not answer (a Chinese text); empty: a message box,
    // besides the line on standard error.
    std::function<void(const std::string& text)> show_startup_failure;
};

// How long a second start waits for the running instance to answer.
inline constexpr int ACTIVATE_TIMEOUT_MS = 3000;

// What a second start says when the running instance (process `pid`, 0 when
// unknown) does not answer: that it runs, and what to do.
std::string instance_not_answering_text(long long pid);

// The Chinese sentence of a failure that ends the start.
std::string startup_failure_text(const std::exception& error);

// The desktop command line: only --demo (or a unique abbreviation) and the
// help option. An exit code when the start ends here (help 0, usage error
// 2, demo catalogue not buildable 1); with --demo, HENGLAN_QUOTA_DB and
// HENGLAN_DEMO_MODE are set for the rest of the run.
// A failure to build the demo catalogue goes to `failure` when given, else
// to standard error.
std::optional<int> prepare_runtime(const std::vector<std::string>& args, std::string* failure = nullptr);

// Registers the program's own font files of assets/fonts that exist.
void load_qt_fonts();

// Installs Qt's own Chinese texts (qtbase_zh_CN: "确定", "取消", "是" ... of
// the standard dialogs), from "translations" beside the program, else from
// Qt's translations folder. The installed translator (a child of the
// application), or nullptr, logged, when neither folder holds them.
QTranslator* install_qt_translations();

// The whole program; the process exit code.
int run_program(int argc, char** argv, const EntryHooks& hooks = {});

}  // namespace yh::app
