/*
 * Decides at program start whether this process applies an update, hands over to a restored build
 * or goes on as a normal start, and finishes the handover once the window is up.
 * run_update_helper() gives an exit code when the process has done its work, or no value when the
 * start should go on. A recovery leaves a notice that complete_update_handover() shows in a later
 * start, so the two halves usually run in different processes. update_entry_hooks() ties both into
 * the program's entry.
 */
#include "app/update_entry.h"

#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <limits>

#include "app/main_window.h"
#include "components/widget_text.h"
#include "core/number_format.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "platform/processes.h"
#include "services/update_helper.h"

namespace yh::app {

namespace {

constexpr const char* HELPER_USAGE =
    "usage: 砚衡-衡岚篇 [--apply-update APPLY_UPDATE] [--target-dir TARGET_DIR] [--parent-pid PARENT_PID] "
    "[--success-file SUCCESS_FILE] [--sha256 SHA256]";

// The names helper_option() matches against. An option added here also needs a branch in the
// parser and a place in the usage text.
constexpr const char* HELPER_OPTIONS[] = {"--apply-update", "--target-dir", "--parent-pid", "--success-file",
                                          "--sha256"};

// The option a (possibly abbreviated) long option names, or empty when it
// names none or several.
std::string helper_option(const std::string& name) {
    // An exact name wins at once; otherwise a prefix must fit one option only. "--t" gives
    // --target-dir, while "--s" fits both --success-file and --sha256 and gives nothing. A bare
    // "--" would fit them all and is excluded by the length test.
    std::string found;
    for (const char* option : HELPER_OPTIONS) {
        const std::string full(option);
        if (full == name) return full;
        if (name.size() > 2 && full.compare(0, name.size(), name) == 0) {
            if (!found.empty()) return {};
            found = full;
        }
    }
    return found;
}

}  // namespace

// Looks for the exact word, so a shortened or "=" form, which the parser below would accept, does
// not select the helper by itself.
bool wants_update_helper(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), "--apply-update") != args.end();
}

// Accepts "--name value" and "--name=value". Words it does not know are skipped without an error,
// and a repeated option takes its last value.
std::optional<UpdateHelperCommand> parse_update_helper_command(const std::vector<std::string>& args,
                                                               std::string* error) {
    UpdateHelperCommand command;
    bool have_archive = false;
    bool have_target = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.rfind("--", 0) != 0) continue;
        // Splits at the first equals sign, so "--target-dir=/a=b" keeps "/a=b" as its value.
        // Without one, substr() takes the whole argument.
        const std::size_t equals = arg.find('=');
        const std::string option = helper_option(arg.substr(0, equals));
        if (option.empty()) continue;
        std::string value;
        if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
            // Steps over the value as well. A following word that begins with two dashes is not
            // taken as a value; the "=" form is the way to pass one.
            value = args[++i];
        } else {
            if (error) *error = "argument " + option + ": expected one argument";
            return std::nullopt;
        }
        if (option == "--apply-update") {
            command.archive = value;
            have_archive = true;
        } else if (option == "--target-dir") {
            command.target_dir = value;
            have_target = true;
        } else if (option == "--parent-pid") {
            const std::optional<long long> pid = core::parse_int(value);
            // The range is tested before the cast: 3000000000 parses as a long long but is above
            // the int limit of 2147483647, and the cast would make another process id of it.
            if (!pid || *pid < std::numeric_limits<int>::min() || *pid > std::numeric_limits<int>::max()) {
                if (error) *error = "argument --parent-pid: invalid int value: '" + value + "'";
                return std::nullopt;
            }
            command.parent_pid = static_cast<int>(*pid);
        } else if (option == "--success-file") {
            command.success_file = value;
        } else {
            // Only --sha256 is left here, as helper_option() returns nothing outside its list.
            command.sha256 = value;
        }
    }
    std::vector<std::string> missing;
    // The flags record that an option was given, not that it had content, so "--target-dir="
    // passes this test with an empty folder.
    if (!have_archive) missing.push_back("--apply-update");
    if (!have_target) missing.push_back("--target-dir");
    if (!missing.empty()) {
        std::string joined;
        for (const auto& name : missing) joined += (joined.empty() ? "" : ", ") + name;
        if (error) *error = "the following arguments are required: " + joined;
        return std::nullopt;
    }
    return command;
}

// Reads the running file's name from the proc link; the error code overload keeps a failed read
// from throwing and leads to the fixed name below.
std::string own_program_name() {
    std::error_code ec;
    std::string name = std::filesystem::read_symlink("/proc/self/exe", ec).filename().string();
    // A file removed while it runs is named with this ending.
    constexpr std::string_view DELETED = " (deleted)";
    // For "app (deleted)", 13 characters, the 10 of the ending are cut and "app" remains. The
    // strict size test leaves a name consisting of the ending alone as it is.
    if (name.size() > DELETED.size() && name.compare(name.size() - DELETED.size(), DELETED.size(), DELETED) == 0)
        name.resize(name.size() - DELETED.size());
    return ec || name.empty() ? std::string(services::PROGRAM_FILE_NAME) : name;
}

std::optional<int> recover_interrupted_update_at_start(const std::vector<std::string>& args,
                                                       const RestartHooks& hooks) {
    const std::filesystem::path program = hooks.program_dir.empty() ? foundation::program_dir() : hooks.program_dir;
    // A development run is left alone, before any recovery touches its folder.
    if (services::is_development_run(program)) return std::nullopt;
    // The installation's own program file, named before anything moves: once
    // this build's folder is set aside and removed, the running file's name
    // is that of a deleted file elsewhere.
    const std::filesystem::path restart =
        program / (hooks.program_name.empty() ? own_program_name() : hooks.program_name);
    services::UpdateRecovery recovery;
    try {
        recovery = services::recover_interrupted_update(program, hooks.seams);
    } catch (const std::exception& e) {
        foundation::log_exception("update recovery failed", e, "update");
        // A failed recovery is logged and the start goes on with the build at hand.
        return std::nullopt;
    }
    if (!recovery.restored) return std::nullopt;
    // The folder this very program ran from is the unconfirmed build, now set
    // aside: the old build takes over. What happened is kept for the window
    // of whichever start comes next (this restart, or the user's own).
    const bool kept = services::save_update_notice(INTERRUPTED_UPDATE_TEXT);
    try {
        platform::ProcessSpec spec;
        spec.program = restart;
        spec.arguments = args;
        std::vector<std::string> environment;
        for (const std::string& entry : platform::current_environment()) {
            // This build's start marker is not the old build's to write.
            if (entry.rfind(std::string(services::ENV_SUCCESS_FILE) + "=", 0) != 0) environment.push_back(entry);
        }
        // The environment carries the text only when it could not be saved, so the restored build
        // still has something to show.
        if (!kept)
            environment =
                platform::environment_with(environment, services::ENV_FAILURE_MESSAGE, INTERRUPTED_UPDATE_TEXT);
        spec.environment = std::move(environment);
        spec.working_dir = program.parent_path();
        platform::Processes& processes = hooks.processes ? *hooks.processes : platform::system_processes();
        processes.start_detached(spec);
        foundation::Logger("update").info("restored build started: " + restart.string());
    } catch (const std::exception& e) {
        foundation::log_exception("restored build could not be started", e, "update");
        std::cerr << INTERRUPTED_UPDATE_TEXT << std::endl;
    }
    // Zero even if the restart failed: this process runs from the folder that was set aside and
    // must not go on to open a window. The user's next start then picks up a saved notice.
    return 0;
}

std::optional<int> run_update_helper(const std::vector<std::string>& args) {
    // Without the helper option each start passes through recovery first, and its result decides
    // whether the start goes on.
    if (!wants_update_helper(args)) return recover_interrupted_update_at_start(args, {});
    std::string error;
    const std::optional<UpdateHelperCommand> command = parse_update_helper_command(args, &error);
    if (!command) {
        std::cerr << HELPER_USAGE << "\n砚衡-衡岚篇: error: " << error << std::endl;
        return 2;
    }
    // Nobody sees a detached process's standard error: the helper's steps
    // and failure go to its own log file as well.
    try {
        foundation::setup_logging(services::HELPER_LOG_FILE);
    } catch (const std::exception& e) {
        std::cerr << "update helper log unavailable: " << e.what() << std::endl;
    }
    services::ApplyOptions options;
    options.parent_pid = command->parent_pid;
    // Set only when given, so that the option otherwise keeps its default instead of an empty
    // path.
    if (!command->success_file.empty()) options.success_file = command->success_file;
    options.sha256 = command->sha256;
    try {
        services::apply_update_package(command->archive, command->target_dir, options);
    } catch (const services::UpdateError& e) {
        std::cerr << e.what() << std::endl;
        return 2;
    } catch (const std::exception& e) {
        foundation::log_exception("update helper failed", e, "update");
        std::cerr << "更新失败：" << e.what() << std::endl;
        return 2;
    }
    return 0;
}

// Each step has its own handler, so a failed marker or cleanup does not keep the user from seeing
// the notice.
void complete_update_handover(QuotaQtApp& window) {
    const foundation::Logger log("app");
    try {
        services::mark_startup_success();
    } catch (const std::exception& e) {
        foundation::log_exception("startup marker failed", e);
    }
    try {
        services::cleanup_update_helper_async();
    } catch (const std::exception& e) {
        foundation::log_exception("helper cleanup failed", e);
    }
    const std::string handed = services::consume_update_failure();
    // A notice kept in the per-user folder (an undone update, or a failure
    // whose restart did not come) is shown by whichever start comes first,
    // and goes only once it is shown.
    const std::string kept = services::pending_update_notice();
    std::string message = handed;
    // Handed "A" and kept "B" give "A", a blank line and "B"; equal texts are shown once, and a
    // single one is shown alone.
    if (!kept.empty() && kept != handed) message = handed.empty() ? kept : handed + "\n\n" + kept;
    if (message.empty()) return;
    log.warning("previous update rolled back: " + message);
    QPointer<QuotaQtApp> target(&window);
    // The lambda holds its own copies, as this function has returned by the time it runs. The
    // window is the timer's context, so the call is dropped if the window goes first.
    QTimer::singleShot(UPDATE_FAILURE_NOTICE_DELAY_MS, &window, [target, message, kept] {
        if (target.isNull()) return;
        QMessageBox box(QMessageBox::Warning, QStringLiteral("更新失败，已回滚"), components::qs(message),
                        QMessageBox::Ok, target.data());
        box.setObjectName(QStringLiteral("updateFailureNotice"));
        // Keeps Qt from reading anything in the message as rich text.
        box.setTextFormat(Qt::PlainText);
        // Shown before the stored notice is cleared: a program that ends during the delay keeps
        // the notice for the next start. exec() blocks until the box is closed, so clearing after
        // it would repeat the notice if the program ended with the box open.
        box.show();
        if (!kept.empty()) services::clear_update_notice();
        box.exec();
    });
}

EntryHooks update_entry_hooks() {
    EntryHooks hooks;
    hooks.run_update_helper = run_update_helper;
    hooks.after_window_shown = complete_update_handover;
    return hooks;
}

}  // namespace yh::app
