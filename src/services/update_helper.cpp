#include "services/update_helper.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/atomic_file.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/text.h"
#include "core/uuid.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "services/update_download_detail.h"

namespace yh::services {

namespace fs = std::filesystem;

namespace {

const foundation::Logger& log() {
    static const foundation::Logger logger("update");
    return logger;
}

// The seams with the real system filled in where a member is empty.
class System {
  public:
    explicit System(const HelperSeams& seams) : seams_(seams) {}
    double now() const { return seams_.now ? seams_.now() : core::monotonic_ms() / 1000.0; }
    void sleep(double seconds) const {
        if (seams_.sleep)
            seams_.sleep(seconds);
        else
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
    void rename(const fs::path& from, const fs::path& to) const {
        if (seams_.rename)
            seams_.rename(from, to);
        else
            fs::rename(from, to);
    }
    // Swaps two existing folders in one step; false when the file system
    // cannot (the caller then renames in two steps).
    bool exchange(const fs::path& a, const fs::path& b) const {
        if (seams_.exchange) return seams_.exchange(a, b);
        if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return true;
        const int err = errno;
        if (err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP) return false;
        throw fs::filesystem_error("rename", a, b, std::error_code(err, std::generic_category()));
    }
    platform::Processes& processes() const {
        return seams_.processes ? *seams_.processes : platform::system_processes();
    }

  private:
    const HelperSeams& seams_;
};

std::string hex_name(std::string_view prefix) { return std::string(prefix) + core::uuid4_hex(); }

// Why a step failed, in Chinese (to follow a sentence's own beginning); the
// English of the library that failed goes to the log.
std::string reason_of(const std::exception& error) {
    log().warning(std::string("update step failed: ") + error.what());
    std::string text = update_failure_text(error);
    if (core::starts_with(text, "更新失败：")) text.erase(0, std::string_view("更新失败：").size());
    return text;
}

bool exists_entry(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// Parts of the installation the helper copy leaves out: the catalogue and
// the documents are large and the helper needs none of them, and the user's
// data (credentials among it) has no place in a temporary folder.
bool left_out_of_copy(const std::string& name) {
    for (const char* skipped : {"data", "manifests", "legal", "sources", "userdata"})
        if (name == skipped) return true;
    for (const char* suffix : {".sqlite", ".sqlite-shm", ".sqlite-wal"})
        if (core::ends_with(name, suffix)) return true;
    return false;
}

void copy_installation(const fs::path& from, const fs::path& to) {
    fs::create_directory(to, from);
    for (const auto& item : fs::directory_iterator(from)) {
        const std::string name = item.path().filename().string();
        if (left_out_of_copy(name)) continue;
        const fs::path target = to / item.path().filename();
        if (item.is_symlink())
            fs::copy_symlink(item.path(), target);
        else if (item.is_directory())
            copy_installation(item.path(), target);
        else if (item.is_regular_file())
            fs::copy_file(item.path(), target);
    }
}

platform::ProcessSpec build_spec(const fs::path& program, std::vector<std::string> arguments, std::string_view variable,
                                 const std::string& value, const fs::path& working_dir) {
    platform::ProcessSpec spec;
    spec.program = program;
    spec.arguments = std::move(arguments);
    spec.environment = platform::environment_with(platform::child_environment(), variable, value);
    spec.working_dir = working_dir;
    return spec;
}

// Asks a build that failed its start check to end, then makes it end.
void stop_process(int pid, const System& system) {
    platform::Processes& processes = system.processes();
    auto wait_end = [&](double limit) {
        const double start = system.now();
        while (processes.is_running(pid)) {
            if (system.now() - start >= limit) return false;
            system.sleep(STARTUP_POLL_SECONDS);
        }
        return true;
    };
    if (!processes.is_running(pid)) return;
    log().warning("new build still running without a start marker; terminating pid " + std::to_string(pid));
    processes.terminate(pid);
    if (wait_end(TERMINATE_GRACE_SECONDS)) return;
    log().warning("new build ignored the request to terminate; killing pid " + std::to_string(pid));
    processes.kill(pid);
    wait_end(TERMINATE_GRACE_SECONDS);
}

std::string program_stem(std::string_view exe_name) {
    std::string stem(exe_name);
    if (core::ends_with(core::ascii_lower(stem), ".exe")) stem.resize(stem.size() - 4);
    return stem;
}

// Held by the helper for its whole transaction, on the folder that holds the
// installation: a recovery leaves alone what a running transaction owns. The
// lock goes with the process, however it ends.
class TransactionLock {
  public:
    explicit TransactionLock(const fs::path& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    }
    ~TransactionLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    TransactionLock(const TransactionLock&) = delete;
    TransactionLock& operator=(const TransactionLock&) = delete;
    bool held() const { return held_; }

  private:
    int fd_;
    bool held_ = false;
};

void write_carry_journal(const fs::path& backup, const std::vector<std::string>& planned) {
    core::AtomicWriteOptions options;
    options.fsync = true;
    core::write_file_atomic(backup / CARRY_JOURNAL, core::dumps(core::to_json_list(planned)), options);
}

std::vector<std::string> read_carry_journal(const fs::path& backup) {
    const std::optional<std::string> text = core::try_read_file(backup / CARRY_JOURNAL, core::READ_FILE_LIMIT);
    const std::optional<Json> list = text ? core::try_parse_json(*text) : std::nullopt;
    std::vector<std::string> names;
    if (!list || !list->is_array()) return names;
    for (const Json& name : *list) {
        // Only the paths a journal can hold: a user folder or one entry of one.
        const std::string text_name = core::as_text(name);
        const std::string top = text_name.substr(0, text_name.find('/'));
        const bool known =
            top == ALWAYS_CARRIED || std::find(CARRIED_UNLESS_SHIPPED.begin(), CARRIED_UNLESS_SHIPPED.end(), top) !=
                                         CARRIED_UNLESS_SHIPPED.end();
        if (known && text_name.find("..") == std::string::npos && core::count(text_name, "/") <= 1)
            names.push_back(text_name);
    }
    return names;
}

// Whether a name is one a start marker gets: only such a file is removed as
// an interrupted update's marker.
bool marker_name(const fs::path& marker) {
    const std::string name = marker.filename().string();
    return core::starts_with(name, MARKER_PREFIX) || core::starts_with(name, SIDE_MARKER_PREFIX);
}

void write_unconfirmed_mark(const fs::path& build, const fs::path& marker) {
    Json mark = Json::object();
    mark["marker"] = marker.string();
    core::AtomicWriteOptions options;
    options.fsync = true;
    core::write_file_atomic(build / UNCONFIRMED_MARK, core::dumps(mark), options);
}

bool has_unconfirmed_mark(const fs::path& build) { return exists_entry(build / UNCONFIRMED_MARK); }

// The marker a mark names, when it is one (an unreadable mark names none).
std::optional<fs::path> marker_of(const fs::path& build) {
    const std::optional<std::string> text = core::try_read_file(build / UNCONFIRMED_MARK, 64 * 1024);
    const std::optional<Json> mark = text ? core::try_parse_json(*text) : std::nullopt;
    const std::string path = mark ? core::get_text(*mark, "marker") : std::string();
    if (path.empty() || !marker_name(path)) return std::nullopt;
    return fs::path(path);
}

void remove_unconfirmed_mark(const fs::path& build) {
    std::error_code ec;
    fs::remove(build / UNCONFIRMED_MARK, ec);
}

UpdateRecovery recover_locked(const fs::path& target, const HelperSeams& seams);

fs::path checked_target(const fs::path& target_dir, std::string_view exe_name) {
    std::error_code ec;
    const fs::path target = fs::canonical(target_dir, ec);
    const std::string name = ec ? std::string() : target.filename().string();
    const bool named = name == PACKAGED_FOLDER_NAME || core::starts_with(name, program_stem(exe_name));
    if (ec || !fs::is_directory(target, ec) || target == target.root_path() || !named ||
        !detail::holds_program(target, exe_name)) {
        // The log says what the user is told, with the folder it concerns.
        const std::string message = "更新目标目录与砚衡主程序不匹配。";
        log().error(message + "目标目录：" + target_dir.string());
        throw UpdateError(message);
    }
    return target;
}

}  // namespace

bool is_development_run(const fs::path& program_dir) {
    std::error_code ec;
    return fs::exists(program_dir / "CMakeCache.txt", ec) ||
           fs::exists(program_dir.parent_path() / "CMakeCache.txt", ec);
}

LaunchedHelper launch_update_helper(const fs::path& package_path, const fs::path& target_dir, std::string_view sha256,
                                    const LaunchOptions& options) {
    const System system(options.seams);
    fs::path program_file = options.program_file;
    if (program_file.empty()) {
        std::error_code ec;
        program_file = fs::read_symlink("/proc/self/exe", ec);
        if (ec) throw UpdateError("独立更新程序无法启动：" + reason_of(fs::filesystem_error("/proc/self/exe", ec)));
    }
    if (is_development_run(program_file.parent_path()))
        throw UpdateError("开发环境不能自动替换当前源码目录，请使用打包后的程序测试更新。");

    LaunchedHelper helper;
    fs::path target;
    try {
        target = fs::weakly_canonical(fs::absolute(target_dir));
        helper.helper_dir = foundation::user_temp_dir() / hex_name(HELPER_DIR_PREFIX);
        fs::create_directory(helper.helper_dir);
        copy_installation(target, helper.helper_dir / target.filename());
    } catch (const std::exception& e) {
        std::error_code ec;
        if (!helper.helper_dir.empty()) fs::remove_all(helper.helper_dir, ec);
        throw UpdateError("无法准备独立更新程序：" + reason_of(e));
    }
    const fs::path helper_program = helper.helper_dir / target.filename() / program_file.filename();
    if (!detail::holds_program(helper_program.parent_path(), helper_program.filename().string())) {
        std::error_code ec;
        fs::remove_all(helper.helper_dir, ec);
        throw UpdateError("独立更新程序复制不完整。");
    }
    try {
        helper.success_file = foundation::user_temp_dir() / (hex_name("henglan-update-success-") + ".json");
        const std::vector<std::string> arguments = {"--apply-update", fs::absolute(package_path).string(),
                                                    "--parent-pid",   std::to_string(::getpid()),
                                                    "--target-dir",   target.string(),
                                                    "--success-file", helper.success_file.string(),
                                                    "--sha256",       core::ascii_lower(core::strip(sha256))};
        helper.pid = system.processes().start_detached(
            build_spec(helper_program, arguments, ENV_HELPER_DIR, helper.helper_dir.string(), helper.helper_dir));
    } catch (const std::exception& e) {
        std::error_code ec;
        fs::remove_all(helper.helper_dir, ec);
        const auto* os = dynamic_cast<const core::OsError*>(&e);
        const int err = os != nullptr ? os->errno_value() : 0;
        if (err == EACCES || err == EPERM || err == ENOEXEC) {
            log().warning(std::string("update helper not started: ") + e.what());
            throw UpdateError("独立更新程序无法启动：复制出的程序没有执行权限或无法执行。");
        }
        throw UpdateError("独立更新程序无法启动：" + reason_of(e));
    }
    log().info("update helper started: pid " + std::to_string(helper.pid) + ", folder " + helper.helper_dir.string());
    return helper;
}

void wait_for_exit(int pid, double timeout, const HelperSeams& seams) {
    if (pid <= 0) return;
    const System system(seams);
    const double start = system.now();
    while (system.processes().is_running(pid)) {
        if (system.now() - start >= timeout) {
            log().warning("program pid " + std::to_string(pid) + " still runs; going on regardless");
            return;
        }
        system.sleep(PARENT_POLL_SECONDS);
    }
}

void remove_tree(const fs::path& path) {
    if (exists_entry(path)) fs::remove_all(path);
}

InstallationSwap replace_installation(const fs::path& staged_app, const fs::path& target_dir, const HelperSeams& seams,
                                      const fs::path& marker) {
    const System system(seams);
    if (!detail::holds_program(staged_app, PROGRAM_FILE_NAME)) throw UpdateError("暂存目录缺少主程序，已拒绝替换。");
    InstallationSwap swap;
    swap.backup = target_dir.parent_path() / hex_name(".update-rollback-");
    // The new build says it is one until its start is confirmed: whatever
    // an interruption leaves, the folder with the mark is the new build.
    try {
        write_unconfirmed_mark(staged_app, marker);
    } catch (const std::exception& e) {
        throw UpdateError("更新替换失败，已恢复原版本：" + reason_of(e));
    }
    bool exchanged = false;
    bool moved_aside = false;
    try {
        // One step: the installation's path never stands empty. The old
        // installation, now where the staged build was, goes beside it.
        exchanged = system.exchange(staged_app, target_dir);
        if (exchanged) {
            system.rename(staged_app, swap.backup);
        } else {
            system.rename(target_dir, swap.backup);
            moved_aside = true;
            system.rename(staged_app, target_dir);
        }
    } catch (const std::exception& e) {
        try {
            if (exchanged && !exists_entry(swap.backup)) {
                system.exchange(staged_app, target_dir);
            } else if (moved_aside && !exists_entry(target_dir)) {
                system.rename(swap.backup, target_dir);
            }
        } catch (const std::exception& again) {
            throw UpdateError("更新替换失败，且回滚也失败：" + reason_of(again));
        }
        throw UpdateError("更新替换失败，已恢复原版本：" + reason_of(e));
    }

    // The user's folders move across: renames on one volume, so nothing is
    // copied and nothing is lost half-way. What is to move is written down
    // in the old installation first, so that an interrupted update can put
    // every part of it back (recover_interrupted_update).
    try {
        const std::vector<std::string> planned = planned_carry(swap.backup, target_dir);
        write_carry_journal(swap.backup, planned);
        for (const auto& name : planned) {
            const fs::path from = swap.backup / name;
            const fs::path to = target_dir / name;
            if (name == ALWAYS_CARRIED && exists_entry(to))
                fs::remove_all(to);  // never a release's copy over the user's data
            system.rename(from, to);
            swap.carried.push_back(name);
        }
    } catch (const std::exception& e) {
        try {
            rollback_installation(swap.backup, target_dir, swap.carried, seams);
        } catch (const std::exception& again) {
            throw UpdateError("更新替换失败，且回滚也失败：" + reason_of(again));
        }
        throw UpdateError("更新替换失败，已恢复原版本：" + reason_of(e));
    }
    return swap;
}

std::vector<std::string> planned_carry(const fs::path& old_install, const fs::path& new_install) {
    std::vector<std::string> planned;
    std::vector<std::string> names = {ALWAYS_CARRIED};
    names.insert(names.end(), CARRIED_UNLESS_SHIPPED.begin(), CARRIED_UNLESS_SHIPPED.end());
    for (const auto& name : names) {
        const fs::path from = old_install / name;
        if (!exists_entry(from)) continue;
        const fs::path to = new_install / name;
        if (name == ALWAYS_CARRIED || !exists_entry(to)) {
            planned.push_back(name);
            continue;
        }
        // The release brings a folder of this name: its own files win, and
        // every entry of the user's it does not bring (the installed
        // catalogue beside a release's own data) comes along.
        std::error_code ec;
        if (!fs::is_directory(fs::symlink_status(from, ec)) || !fs::is_directory(fs::symlink_status(to, ec))) continue;
        std::vector<std::string> entries;
        for (const auto& item : fs::directory_iterator(from)) {
            const std::string entry = item.path().filename().string();
            if (!exists_entry(to / entry)) entries.push_back(name + "/" + entry);
        }
        std::sort(entries.begin(), entries.end());
        planned.insert(planned.end(), entries.begin(), entries.end());
    }
    return planned;
}

void rollback_installation(const fs::path& backup, const fs::path& target_dir, const std::vector<std::string>& carried,
                           const HelperSeams& seams) {
    const System system(seams);
    if (!exists_entry(backup)) throw UpdateError("找不到回滚备份。");
    std::error_code ec;
    if (!exists_entry(target_dir)) {
        system.rename(backup, target_dir);
        fs::remove(target_dir / CARRY_JOURNAL, ec);
        log().info("old installation restored: " + target_dir.string());
        return;
    }
    // The user's folders go back into the old installation first, while the
    // failed build still stands in place; then one swap puts the old
    // installation back.
    bool keep_failed = false;
    for (const auto& name : carried) {
        if (!exists_entry(target_dir / name)) continue;
        try {
            system.rename(target_dir / name, backup / name);
        } catch (const std::exception& e) {
            // The failed build now holds the user's data: keep it.
            keep_failed = true;
            log().error("could not move " + name + " back into the old installation: " + e.what());
        }
    }
    fs::path failed;
    if (system.exchange(backup, target_dir)) {
        // The failed build (still marked unconfirmed) is where the backup was.
        failed = backup;
    } else {
        failed = target_dir.parent_path() / hex_name(".update-failed-");
        system.rename(target_dir, failed);
        system.rename(backup, target_dir);
    }
    fs::remove(target_dir / CARRY_JOURNAL, ec);
    if (keep_failed) {
        // A name of its own says plainly what it is.
        fs::path aside = failed;
        if (failed == backup) {
            aside = target_dir.parent_path() / hex_name(".update-failed-");
            fs::rename(failed, aside, ec);
            if (ec) aside = failed;
        }
        log().error("the failed build keeps user folders: " + aside.string());
    } else {
        fs::remove_all(failed, ec);
    }
    log().info("old installation restored: " + target_dir.string());
}

void apply_update_package(const fs::path& package_path, const fs::path& target_dir, const ApplyOptions& options,
                          const HelperSeams& seams) {
    const System system(seams);
    log().info("update requested: archive " + package_path.string() + ", target " + target_dir.string());
    // One transaction at a time beside an installation; what an earlier one
    // left behind is finished or undone first.
    std::error_code absolute_ec;
    const fs::path requested = fs::absolute(target_dir, absolute_ec);
    const TransactionLock lock(requested.parent_path());
    if (lock.held()) recover_locked(requested, seams);
    const fs::path target = checked_target(target_dir, options.expected_exe_name);
    const fs::path parent = target.parent_path();
    const fs::path program = target / options.expected_exe_name;

    wait_for_exit(options.parent_pid, PARENT_WAIT_SECONDS, seams);

    const fs::path marker = options.success_file && !options.success_file->empty()
                                ? *options.success_file
                                : parent / hex_name(".update-success-");
    std::error_code ec;
    fs::remove(marker, ec);

    std::optional<StagedUpdate> staged;
    std::optional<InstallationSwap> swap;
    bool restored = false;
    auto clean_up = [&] {
        std::error_code ignored;
        fs::remove(marker, ignored);
        if (staged) fs::remove_all(staged->transaction_dir, ignored);
    };
    try {
        log().info("staging the archive");
        staged = stage_update_package(package_path, parent, options.expected_exe_name, options.sha256, options.limits);
        swap = replace_installation(staged->app_dir, target, seams, marker);
        log().info("installation swapped; old one kept as " + swap->backup.string());

        const int pid =
            system.processes().start_child(build_spec(program, {}, ENV_SUCCESS_FILE, marker.string(), parent));
        log().info("new build started: pid " + std::to_string(pid));
        const double limit = std::max(MIN_STARTUP_TIMEOUT_SECONDS, options.startup_timeout);
        const double start = system.now();
        while (!exists_entry(marker) && system.processes().is_running(pid) && system.now() - start < limit)
            system.sleep(STARTUP_POLL_SECONDS);
        if (!exists_entry(marker)) {
            log().warning("no start marker from the new build; rolling back");
            stop_process(pid, system);
            rollback_installation(swap->backup, target, swap->carried, seams);
            restored = true;
            throw UpdateError("新版本启动自检未完成，已自动回滚到原版本。");
        }
        // Confirmed: the old installation is no longer a way back. The
        // rename says so at once, then the new build loses its mark (the
        // marker, deleted last, decides until then); an interrupted removal
        // is finished later.
        const fs::path obsolete = parent / hex_name(OBSOLETE_PREFIX);
        std::error_code ignored;
        fs::rename(swap->backup, obsolete, ignored);
        remove_unconfirmed_mark(target);
        fs::remove_all(ignored ? swap->backup : obsolete, ignored);
        log().info("start marker seen; update complete");
    } catch (const std::exception& e) {
        const std::string message =
            dynamic_cast<const UpdateError*>(&e) ? std::string(e.what()) : "更新失败：" + reason_of(e);
        log().error("update failed: " + message);
        if (swap && !restored) {
            try {
                rollback_installation(swap->backup, target, swap->carried, seams);
            } catch (const std::exception& again) {
                log().error(std::string("rollback failed: ") + again.what());
            }
        }
        bool restarted = false;
        if (detail::holds_program(target, options.expected_exe_name)) {
            try {
                const int pid =
                    system.processes().start_detached(build_spec(program, {}, ENV_FAILURE_MESSAGE, message, parent));
                log().info("old build restarted: pid " + std::to_string(pid));
                restarted = true;
            } catch (const std::exception& again) {
                log().error(std::string("old build could not be restarted: ") + again.what());
            }
        }
        // Without the restart the message would reach no window: the next
        // start the user makes shows it.
        if (!restarted) save_update_notice(message);
        clean_up();
        throw UpdateError(message);
    }
    clean_up();
}

namespace {

// The old installation inside a staging folder: a power loss right after
// the one-step swap leaves it there (it carries no mark).
std::optional<fs::path> old_installation_in(const fs::path& staging) {
    const fs::path extracted = staging / "extracted";
    std::vector<fs::path> places = {extracted};
    std::error_code ec;
    for (fs::directory_iterator it(extracted, ec), end; !ec && it != end; it.increment(ec))
        places.push_back(it->path());
    for (const fs::path& place : places) {
        if (detail::holds_program(place, PROGRAM_FILE_NAME) && !has_unconfirmed_mark(place)) return place;
    }
    return std::nullopt;
}

UpdateRecovery recover_locked(const fs::path& target, const HelperSeams& seams) {
    const System system(seams);
    UpdateRecovery recovery;
    const fs::path parent = target.parent_path();
    std::vector<fs::path> rollbacks, obsolete, staging, failed;
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (core::starts_with(name, ".update-rollback-")) rollbacks.push_back(it->path());
        if (core::starts_with(name, OBSOLETE_PREFIX)) obsolete.push_back(it->path());
        if (core::starts_with(name, ".update-staging-")) staging.push_back(it->path());
        if (core::starts_with(name, ".update-failed-")) failed.push_back(it->path());
    }
    std::sort(rollbacks.begin(), rollbacks.end());
    std::sort(staging.begin(), staging.end());
    const auto remove = [&](const fs::path& path) {
        std::error_code ignored;
        fs::remove_all(path, ignored);
        if (!exists_entry(path)) recovery.removed.push_back(path.filename().string());
    };
    // A confirmed update whose old folder was still being removed.
    for (const fs::path& path : obsolete) remove(path);

    // Old installations (no mark) kept beside the installation; a marked
    // one is a failed build whose removal was cut short.
    std::vector<fs::path> old_ones;
    for (const fs::path& backup : rollbacks) {
        if (!detail::holds_program(backup, PROGRAM_FILE_NAME)) continue;
        (has_unconfirmed_mark(backup) ? failed : old_ones).push_back(backup);
    }

    std::vector<std::string> carried;
    const auto undo = [&](const fs::path& old) {
        carried = read_carry_journal(old);
        try {
            if (exists_entry(target)) {
                rollback_installation(old, target, carried, seams);
            } else {
                // The failed build was set aside already: the user's folders
                // it took along come back from there.
                for (const fs::path& aside : failed) {
                    for (const auto& name : carried) {
                        if (exists_entry(aside / name) && !exists_entry(old / name))
                            system.rename(aside / name, old / name);
                    }
                }
                system.rename(old, target);
                fs::remove(target / CARRY_JOURNAL, ec);
            }
            recovery.restored = true;
            log().warning("an interrupted update was undone; the old installation is back: " + target.string());
        } catch (const std::exception& e) {
            log().error("an interrupted update could not be undone: " + old.string() + ": " + e.what());
        }
    };

    if (exists_entry(target) && has_unconfirmed_mark(target)) {
        const std::optional<fs::path> marker = marker_of(target);
        if (marker && exists_entry(*marker)) {
            // The new build reported its start: the marker is the decision,
            // whatever was left undone after it. The update stands.
            remove_unconfirmed_mark(target);
            std::error_code ignored;
            fs::remove(*marker, ignored);
            for (const fs::path& old : old_ones) remove(old);
            log().warning("an update interrupted after its start was confirmed stands: " + target.string());
        } else {
            // Never confirmed (killed during the start check, or during the
            // swap itself): the old installation goes back.
            std::optional<fs::path> old;
            if (!old_ones.empty()) old = old_ones.front();
            for (std::size_t i = 0; !old && i < staging.size(); ++i) old = old_installation_in(staging[i]);
            if (old) {
                undo(*old);
            } else {
                // Nothing to go back to: the new build is the one installation.
                remove_unconfirmed_mark(target);
                log().error("an unconfirmed update has no old installation to go back to; kept: " + target.string());
            }
        }
    } else if (!old_ones.empty()) {
        // The installation is away (a power loss between two renames, or
        // during a rollback), or an unmarked build stands over a backup.
        undo(old_ones.front());
    }
    // A staging folder is never installed without its start check.
    for (const fs::path& path : staging) remove(path);
    // An old installation back in place keeps no journal of what it lent.
    if (exists_entry(target) && !has_unconfirmed_mark(target)) fs::remove(target / CARRY_JOURNAL, ec);
    // A set-aside build is removed unless it still holds something of the
    // user's (what it had carried, or a user data folder of its own).
    for (const fs::path& aside : failed) {
        if (!exists_entry(aside)) continue;
        bool holds_user_data = exists_entry(aside / ALWAYS_CARRIED);
        for (const auto& name : carried) holds_user_data = holds_user_data || exists_entry(aside / name);
        if (holds_user_data)
            log().warning("a set-aside build still holds user folders, kept: " + aside.string());
        else
            remove(aside);
    }
    return recovery;
}

}  // namespace

UpdateRecovery recover_interrupted_update(const fs::path& target_dir, const HelperSeams& seams) {
    std::error_code ec;
    const fs::path target = fs::absolute(target_dir, ec);
    const TransactionLock lock(target.parent_path());
    if (!lock.held()) return {};  // a transaction runs: what it has is its own
    return recover_locked(target, seams);
}

bool mark_startup_success() {
    const char* value = std::getenv(ENV_SUCCESS_FILE);
    const std::string path = value ? core::strip(value) : std::string();
    if (path.empty()) return false;
    Json marker = Json::object();
    marker["pid"] = static_cast<long long>(::getpid());
    marker["started_at"] = core::unix_time();
    core::AtomicWriteOptions write;
    write.temp_path = fs::path(path + ".tmp");
    try {
        core::write_file_atomic(path, core::dumps(marker), write);
        return true;
    } catch (const core::OsError&) {
        return false;
    } catch (const fs::filesystem_error&) {
        return false;
    }
}

std::string consume_update_failure() {
    const char* value = std::getenv(ENV_FAILURE_MESSAGE);
    std::string message = value ? core::strip(value) : std::string();
    ::unsetenv(ENV_FAILURE_MESSAGE);
    return message;
}

namespace {

constexpr const char* UPDATE_NOTICE_FILE = "update-notice.json";

}  // namespace

bool save_update_notice(const std::string& text) {
    try {
        Json notice = Json::object();
        notice["text"] = text;
        notice["saved_at"] = core::unix_time();
        core::AtomicWriteOptions options;
        options.fsync = true;
        core::write_file_atomic(foundation::app_data_dir() / UPDATE_NOTICE_FILE, core::dumps(notice), options);
        return true;
    } catch (const std::exception& e) {
        log().error(std::string("update notice not kept: ") + e.what());
        return false;
    }
}

std::string pending_update_notice() {
    try {
        const std::optional<std::string> text =
            core::try_read_file(foundation::app_data_dir() / UPDATE_NOTICE_FILE, 64 * 1024);
        const std::optional<Json> notice = text ? core::try_parse_json(*text) : std::nullopt;
        return notice ? core::strip(core::get_text(*notice, "text")) : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

void clear_update_notice() {
    try {
        std::error_code ec;
        fs::remove(foundation::app_data_dir() / UPDATE_NOTICE_FILE, ec);
    } catch (const std::exception&) {
    }
}

bool cleanup_update_helper_async(const HelperSeams& seams) {
    const char* value = std::getenv(ENV_HELPER_DIR);
    const std::string named = value ? core::strip(value) : std::string();
    ::unsetenv(ENV_HELPER_DIR);
    if (named.empty()) return false;
    std::error_code ec1, ec2;
    const fs::path dir = fs::weakly_canonical(fs::absolute(named), ec1);
    const fs::path temp = fs::weakly_canonical(foundation::user_temp_path(), ec2);
    if (ec1 || ec2 || dir == temp || !detail::is_within(temp, dir) ||
        !core::starts_with(dir.filename().string(), HELPER_DIR_PREFIX)) {
        log().warning("helper folder left alone: " + named);
        return false;
    }
    std::function<void(double)> sleep = seams.sleep;
    std::thread([dir, sleep] {
        ::pthread_setname_np(::pthread_self(), "update-cleanup");
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (sleep)
                sleep(1.0);
            else
                std::this_thread::sleep_for(std::chrono::seconds(1));
            std::error_code ec;
            fs::remove_all(dir, ec);
            if (!ec) return;
        }
        log().warning("helper folder could not be removed: " + dir.string());
    }).detach();
    return true;
}

}  // namespace yh::services
