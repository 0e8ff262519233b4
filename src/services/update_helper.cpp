#include "services/update_helper.h"

#include <pthread.h>
#include <unistd.h>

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
    platform::Processes& processes() const {
        return seams_.processes ? *seams_.processes : platform::system_processes();
    }

  private:
    const HelperSeams& seams_;
};

std::string hex_name(std::string_view prefix) { return std::string(prefix) + core::uuid4_hex(); }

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
        if (ec) throw UpdateError(std::string("独立更新程序无法启动：") + ec.message());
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
        throw UpdateError(std::string("无法准备独立更新程序：") + e.what());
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
        throw UpdateError(std::string("独立更新程序无法启动：") + e.what());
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

InstallationSwap replace_installation(const fs::path& staged_app, const fs::path& target_dir,
                                      const HelperSeams& seams) {
    const System system(seams);
    if (!detail::holds_program(staged_app, PROGRAM_FILE_NAME)) throw UpdateError("暂存目录缺少主程序，已拒绝替换。");
    InstallationSwap swap;
    swap.backup = target_dir.parent_path() / hex_name(".update-rollback-");
    bool moved_aside = false;
    try {
        system.rename(target_dir, swap.backup);
        moved_aside = true;
        system.rename(staged_app, target_dir);
    } catch (const std::exception& e) {
        if (moved_aside && !exists_entry(target_dir)) {
            try {
                system.rename(swap.backup, target_dir);
            } catch (const std::exception& again) {
                throw UpdateError(std::string("更新替换失败，且回滚也失败：") + again.what());
            }
        }
        throw UpdateError(std::string("更新替换失败，已恢复原版本：") + e.what());
    }

    // The user's folders move across: renames on one volume, so nothing is
    // copied and nothing is lost half-way.
    try {
        std::vector<std::string> names = {ALWAYS_CARRIED};
        names.insert(names.end(), CARRIED_UNLESS_SHIPPED.begin(), CARRIED_UNLESS_SHIPPED.end());
        for (const auto& name : names) {
            const fs::path from = swap.backup / name;
            const fs::path to = target_dir / name;
            if (!exists_entry(from)) continue;
            if (exists_entry(to)) {
                if (name != ALWAYS_CARRIED) continue;  // the release brings its own
                fs::remove_all(to);                    // never a release's copy over the user's data
            }
            system.rename(from, to);
            swap.carried.push_back(name);
        }
    } catch (const std::exception& e) {
        try {
            rollback_installation(swap.backup, target_dir, swap.carried, seams);
        } catch (const std::exception& again) {
            throw UpdateError(std::string("更新替换失败，且回滚也失败：") + again.what());
        }
        throw UpdateError(std::string("更新替换失败，已恢复原版本：") + e.what());
    }
    return swap;
}

void rollback_installation(const fs::path& backup, const fs::path& target_dir, const std::vector<std::string>& carried,
                           const HelperSeams& seams) {
    const System system(seams);
    if (!exists_entry(backup)) throw UpdateError("找不到回滚备份。");
    fs::path aside;
    bool keep_aside = false;
    if (exists_entry(target_dir)) {
        aside = target_dir.parent_path() / hex_name(".update-failed-");
        system.rename(target_dir, aside);
        for (const auto& name : carried) {
            if (!exists_entry(aside / name)) continue;
            try {
                system.rename(aside / name, backup / name);
            } catch (const std::exception& e) {
                // The set-aside folder now holds the user's data: keep it.
                keep_aside = true;
                log().error("could not move " + name + " back into the old installation, kept in " + aside.string() +
                            ": " + e.what());
            }
        }
    }
    system.rename(backup, target_dir);
    if (!aside.empty() && !keep_aside) {
        std::error_code ec;
        fs::remove_all(aside, ec);
    }
    log().info("old installation restored: " + target_dir.string());
}

void apply_update_package(const fs::path& package_path, const fs::path& target_dir, const ApplyOptions& options,
                          const HelperSeams& seams) {
    const System system(seams);
    log().info("update requested: archive " + package_path.string() + ", target " + target_dir.string());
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
        swap = replace_installation(staged->app_dir, target, seams);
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
        std::error_code ignored;
        fs::remove_all(swap->backup, ignored);
        log().info("start marker seen; update complete");
    } catch (const std::exception& e) {
        const std::string message =
            dynamic_cast<const UpdateError*>(&e) ? std::string(e.what()) : std::string("更新失败：") + e.what();
        log().error("update failed: " + message);
        if (swap && !restored) {
            try {
                rollback_installation(swap->backup, target, swap->carried, seams);
            } catch (const std::exception& again) {
                log().error(std::string("rollback failed: ") + again.what());
            }
        }
        if (detail::holds_program(target, options.expected_exe_name)) {
            try {
                const int pid =
                    system.processes().start_detached(build_spec(program, {}, ENV_FAILURE_MESSAGE, message, parent));
                log().info("old build restarted: pid " + std::to_string(pid));
            } catch (const std::exception& again) {
                log().error(std::string("old build could not be restarted: ") + again.what());
            }
        }
        clean_up();
        throw UpdateError(message);
    }
    clean_up();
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
