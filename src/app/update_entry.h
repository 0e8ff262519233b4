#pragma once
// The self-update's part of the entry: the update-helper mode, in which a
// copy of the program applies a downloaded archive to the installation and
// exits, and the hand-over after the desktop window is shown (start-up
// marker, removal of the previous helper's folder, the warning of a
// rolled-back update).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/entry.h"
#include "platform/processes.h"
#include "services/update_helper.h"

namespace yh::app {

inline constexpr int UPDATE_FAILURE_NOTICE_DELAY_MS = 300;

// The helper's command line, read leniently: unknown arguments are ignored.
struct UpdateHelperCommand {
    std::string archive;
    std::string target_dir;
    int parent_pid = 0;
    std::string success_file;
    std::string sha256;
};

// Whether the arguments ask for the helper mode: one is exactly
// "--apply-update".
bool wants_update_helper(const std::vector<std::string>& args);

// The command, or the usage error's message (missing required option, a
// parent pid that is no integer).
std::optional<UpdateHelperCommand> parse_update_helper_command(const std::vector<std::string>& args,
                                                               std::string* error);

// The helper mode: nothing when the arguments do not ask for it, else the
// exit code (0 applied, 2 on a usage error or a failed update, whose message
// goes to standard error). Logs to the helper's own file. Without the helper
// mode, an interrupted update of this installation is finished or undone
// first (recover_interrupted_update_at_start).
std::optional<int> run_update_helper(const std::vector<std::string>& args);

// The notice of the old build that an interrupted update was undone.
inline constexpr const char* INTERRUPTED_UPDATE_TEXT = "上次更新没有完成，已恢复到更新前的版本，您的数据没有改动。";

// What the start's recovery needs of the system; empty members mean the
// real ones (this program's folder and file name, the system's processes).
struct RestartHooks {
    std::filesystem::path program_dir;
    std::string program_name;
    platform::Processes* processes = nullptr;
    services::HelperSeams seams;
};

// This program's file name, without the " (deleted)" the system adds once
// the running file is removed; the program's own name when unknown.
std::string own_program_name();

// At the start of a packaged program: an update of its installation that did
// not end is finished or undone. When the old installation was put back in
// place of the one this program runs from, the notice above is kept in the
// per-user folder until a window shows it, the old build is started from the
// installation's own path (read before anything moved) and the exit code 0
// comes back; otherwise nothing.
std::optional<int> recover_interrupted_update_at_start(const std::vector<std::string>& args, const RestartHooks& hooks);

// After the window is shown: writes the start-up marker when asked, starts
// the removal of the old helper folder and shows a handed-over failure, and a
// kept notice, 300 ms later (the kept one is removed once it is shown).
void complete_update_handover(QuotaQtApp& window);

// Both of the above as the entry's hooks.
EntryHooks update_entry_hooks();

}  // namespace yh::app
