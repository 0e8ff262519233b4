#pragma once
// The program replaces its own installation folder as one transaction. It
// copies itself into the per-user temporary folder and starts that copy as
// the update helper, then closes. The helper waits for it to end, stages the
// verified archive, swaps the installation folder with the staged one,
// starts the new build and waits for its start marker; without one it stops
// the new build, puts the old folder back and starts the old build with the
// failure message. The user's data inside the installation ("userdata"
// always; "data", "manifests" and "sources" when the archive brings none)
// moves into the new installation and back again on a rollback.
//
// The next start of the program, old or new, writes the marker when asked,
// removes the helper's folder and shows a handed-over failure message.
//
// Time, process control and renames are reached through HelperSeams, so the
// transaction can be driven by tests without waiting in real time.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/processes.h"
#include "services/update_download.h"

namespace yh::services {

// The program file (on this platform the program's name, without extension).
inline constexpr const char* PROGRAM_FILE_NAME = "砚衡-衡岚篇";
inline constexpr const char* PACKAGED_FOLDER_NAME = "Yanheng";
inline constexpr const char* HELPER_DIR_PREFIX = "Yanheng-update-helper-";
inline constexpr const char* HELPER_LOG_FILE = "update-helper.log";

inline constexpr const char* ENV_HELPER_DIR = "HENGLAN_UPDATE_HELPER_DIR";
inline constexpr const char* ENV_SUCCESS_FILE = "HENGLAN_UPDATE_SUCCESS_FILE";
inline constexpr const char* ENV_FAILURE_MESSAGE = "HENGLAN_UPDATE_FAILURE_MESSAGE";

inline constexpr double PARENT_WAIT_SECONDS = 45;
inline constexpr double PARENT_POLL_SECONDS = 0.2;
inline constexpr double STARTUP_TIMEOUT_SECONDS = 45;
inline constexpr double MIN_STARTUP_TIMEOUT_SECONDS = 5;
inline constexpr double STARTUP_POLL_SECONDS = 0.25;
inline constexpr double TERMINATE_GRACE_SECONDS = 5;

// Folders of the installation that belong to the user, not to a release.
// "userdata" always moves into the new installation; the others only when
// the archive brings none of that name.
inline constexpr const char* ALWAYS_CARRIED = "userdata";
inline const std::vector<std::string> CARRIED_UNLESS_SHIPPED = {"data", "manifests", "sources"};
// The list of what moved from the old installation into the new one, kept in
// the old one (the rollback folder) while the update is not confirmed.
inline constexpr const char* CARRY_JOURNAL = ".update-carried.json";
// The old installation once the new one is confirmed, until it is removed.
inline constexpr const char* OBSOLETE_PREFIX = ".update-obsolete-";
// Kept in a new build from just before it is swapped in until its start is
// confirmed: {"marker": the start marker's path}. Whichever folder carries it
// is the new build; the marker, once present, decides that the update stands.
inline constexpr const char* UNCONFIRMED_MARK = ".update-unconfirmed.json";
// Names a start marker can have (in the temporary folder, or beside the
// installation): an interrupted update's marker is removed only by such a name.
inline constexpr const char* MARKER_PREFIX = "henglan-update-success-";
inline constexpr const char* SIDE_MARKER_PREFIX = ".update-success-";

// What the update code needs of the system; every empty member means the
// real one (monotonic seconds, a real sleep, std::filesystem::rename, the
// system's processes).
struct HelperSeams {
    std::function<double()> now;
    std::function<void(double seconds)> sleep;
    std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
    // Swaps two existing folders in one step; false when the file system
    // cannot (then two renames do it). Empty: renameat2 RENAME_EXCHANGE.
    std::function<bool(const std::filesystem::path& a, const std::filesystem::path& b)> exchange;
    platform::Processes* processes = nullptr;
};

// A development run (left alone by the update): the program folder or its
// parent holds CMakeCache.txt, as a build tree does. `cmake --install`
// writes the packaged folder "Yanheng", which holds none.
bool is_development_run(const std::filesystem::path& program_dir);

// ---- in the running program --------------------------------------------------

struct LaunchedHelper {
    int pid = 0;
    std::filesystem::path helper_dir;
    std::filesystem::path success_file;
};

struct LaunchOptions {
    // The running program file; empty: this process's executable.
    std::filesystem::path program_file;
    HelperSeams seams;
};

// Copies the installation (leaving out "data", "manifests", "legal",
// "sources", "userdata" and catalogue files at every depth) into a new helper
// folder in the per-user temporary folder and starts the copy detached with
// "--apply-update <archive> --parent-pid <pid> --target-dir <folder>
// --success-file <marker> --sha256 <hex>". Throws UpdateError.
LaunchedHelper launch_update_helper(const std::filesystem::path& package_path, const std::filesystem::path& target_dir,
                                    std::string_view sha256, const LaunchOptions& options = {});

// ---- in the helper -------------------------------------------------------------

struct ApplyOptions {
    int parent_pid = 0;
    std::optional<std::filesystem::path> success_file;
    std::string expected_exe_name = PROGRAM_FILE_NAME;
    double startup_timeout = STARTUP_TIMEOUT_SECONDS;
    std::string sha256;  // the archive's SHA-256, checked again before staging
    StagingLimits limits;
};

// The whole transaction. Throws UpdateError; the old build has then been
// restarted with the message, unless the target was refused.
void apply_update_package(const std::filesystem::path& package_path, const std::filesystem::path& target_dir,
                          const ApplyOptions& options = {}, const HelperSeams& seams = {});

struct InstallationSwap {
    std::filesystem::path backup;      // the old installation, ".update-rollback-<hex>"
    std::vector<std::string> carried;  // user folders moved from the old installation into the new
};

// Marks the staged build unconfirmed (naming `marker`), swaps it with the
// installation in one step, so that a complete installation stands at the
// installation's path at every moment, renames the old one to the rollback
// folder, and moves the user's folders across. Where the file system cannot
// swap in one step, two renames do it (an interruption between them is
// repaired by the next start of the program or of a helper). On a failure
// the old installation is put back: "更新替换失败，已恢复原版本：…", or
// "更新替换失败，且回滚也失败：…".
InstallationSwap replace_installation(const std::filesystem::path& staged_app, const std::filesystem::path& target_dir,
                                      const HelperSeams& seams = {}, const std::filesystem::path& marker = {});

// What moves from the old installation into the new one, as paths relative
// to them: "userdata" whole; each other user folder whole when the release
// brings none of that name, else each of its entries the release does not
// bring (the release's own files win; an installed catalogue stays unless the
// release brings its own).
std::vector<std::string> planned_carry(const std::filesystem::path& old_install,
                                       const std::filesystem::path& new_install);

// Moves the carried folders back into the backup, swaps the backup with the
// failed installation in one step (two renames where the file system cannot)
// and then deletes the failed build (errors ignored; kept aside when a user
// folder could not be moved back). Throws UpdateError "找不到回滚备份。"
// without the backup.
void rollback_installation(const std::filesystem::path& backup, const std::filesystem::path& target_dir,
                           const std::vector<std::string>& carried = {}, const HelperSeams& seams = {});

// Returns when the process has ended, or after `timeout` seconds regardless;
// ids of 0 or below mean no wait.
void wait_for_exit(int pid, double timeout = PARENT_WAIT_SECONDS, const HelperSeams& seams = {});

// Removes a folder tree when it exists; errors pass on.
void remove_tree(const std::filesystem::path& path);

// What finishing or undoing an interrupted update did.
struct UpdateRecovery {
    bool restored = false;             // the old installation was put back in place
    std::vector<std::string> removed;  // leftovers removed (names beside the installation)
};

// An update that did not end (killed while staging or during the start
// check, a power loss during the swap, an interrupted rollback or removal)
// is finished or undone, so that exactly one complete installation, with the
// user's folders, is in place. The start marker decides: a new build whose
// marker exists stands (its mark, the marker and the old folder go); one
// without is rolled back (the carried folders return by the journal). Every
// staging folder goes. Nothing is touched while a transaction holds the
// folder beside the installation. The helper runs this before its own
// transaction; the program runs it at start.
UpdateRecovery recover_interrupted_update(const std::filesystem::path& target_dir, const HelperSeams& seams = {});

// ---- in every start of the program ---------------------------------------------

// Writes {"pid": …, "started_at": …} to HENGLAN_UPDATE_SUCCESS_FILE (through
// "<marker>.tmp") when the variable is set and not blank; false on a blank
// variable or a file-system error. The variable stays set.
bool mark_startup_success();

// The handed-over failure message, trimmed, or empty; removed from the
// environment so that it is shown once.
std::string consume_update_failure();

// A notice about an update for the user, kept in the per-user folder until a
// window has shown it: a start that ends before its window (or a restart that
// never comes) loses nothing. False when it could not be written.
bool save_update_notice(const std::string& text);
// The kept notice, or empty; `remove` deletes it (once it is shown).
std::string pending_update_notice();
void clear_update_notice();

// Removes HENGLAN_UPDATE_HELPER_DIR from the environment and, when it names a
// folder beginning "Yanheng-update-helper-" inside the per-user temporary
// folder, starts a background thread that tries up to 20 times, one second
// apart, to remove it. True when that thread was started.
bool cleanup_update_helper_async(const HelperSeams& seams = {});

}  // namespace yh::services
