/*
 * Works out where the program reads and writes: its own folder, the per-user data folder, the
 * catalogue and a private temporary folder. Most paths are built from program_dir or app_data_dir,
 * so the test override and the environment variables take effect through those two. The data
 * folder is the first base that the environment offers, with a folder beside the program as the
 * fallback. Wherever a folder would stand in the shared temporary location, ensure_private_folder
 * creates or checks it.
 */
#include "foundation/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <system_error>

#include "core/errors.h"
#include "core/posix_file.h"
#include "foundation/logging.h"

namespace yh::foundation {

namespace fs = std::filesystem;

namespace {

std::mutex g_override_mutex;
std::optional<fs::path> g_program_dir_override;

std::optional<std::string> env_value(const char* name) {
    const char* v = std::getenv(name);
    // A variable set to nothing counts as unset, so the callers move on to their next choice.
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

fs::path join(fs::path base, std::initializer_list<std::string_view> parts) {
    // Appending an absolute part replaces everything before it, so the parts must be relative. An
    // empty list gives the base unchanged.
    for (auto part : parts) base /= fs::path(std::string(part));
    return base;
}

std::optional<fs::path> home_dir() {
    if (auto home = env_value("HOME")) return fs::path(*home);
    // Without HOME the user database is asked. The record belongs to the C library and may be
    // overwritten by a later call, so the folder is copied out at once.
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0')
        return fs::path(pw->pw_dir);
    return std::nullopt;
}

// The first variable that is set wins. With only HOME=/home/u the result is /home/u/.local/share,
// and app_data_dir adds its own folder name to it.
fs::path base_folder() {
    if (auto appdata = env_value("APPDATA")) return fs::path(*appdata);
    if (auto profile = env_value("USERPROFILE")) return fs::path(*profile) / "AppData" / "Roaming";
    // This platform keeps per-user application data under the XDG data folder.
    if (auto xdg = env_value("XDG_DATA_HOME")) return fs::path(*xdg);
    if (auto home = home_dir()) return *home / ".local" / "share";
    std::error_code ec;
    auto tmp = fs::temp_directory_path(ec);
    if (ec) return fs::path("/tmp");
    return tmp;
}

bool same_folder(const fs::path& a, const fs::path& b) {
    std::error_code ec1, ec2;
    // Resolves links and dot parts, also for a path whose tail does not exist yet, so a link to
    // the temporary folder compares equal to it. A failure on either side counts as different.
    auto ca = fs::weakly_canonical(a, ec1);
    auto cb = fs::weakly_canonical(b, ec2);
    if (ec1 || ec2) return false;
    return ca == cb;
}

// Looks at the folder itself and not at how it was chosen, since XDG_DATA_HOME or APPDATA may also
// point at the temporary folder.
bool in_shared_temp(const fs::path& base) {
    std::error_code ec;
    auto tmp = fs::temp_directory_path(ec);
    if (ec) return false;
    return same_folder(base, tmp);
}

fs::path ensure_dir(const fs::path& dir) {
    fs::create_directories(dir);
    return dir;
}

}  // namespace

fs::path program_dir() {
    {
        // The override is read on each call, ahead of the stored folder, so a test can set or
        // remove it at any time.
        std::lock_guard<std::mutex> lock(g_override_mutex);
        if (g_program_dir_override) return *g_program_dir_override;
    }
    // The program's own file does not move while it runs; asked for on every
    // catalogue link, it is read once.
    static const fs::path exe_dir = [] {
        std::error_code ec;
        const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        // An unreadable link leaves the path empty, and each call then answers with the current
        // working folder.
        return ec || exe.empty() ? fs::path() : exe.parent_path();
    }();
    if (exe_dir.empty()) return fs::current_path();
    return exe_dir;
}

fs::path resource_root() { return program_dir(); }

fs::path resource_path(std::initializer_list<std::string_view> parts) { return join(resource_root(), parts); }

fs::path writable_path(std::initializer_list<std::string_view> parts) { return join(program_dir(), parts); }

fs::path app_data_dir() {
    const fs::path base = base_folder();
    const fs::path target = base / APP_DIR_NAME;
    bool created = false;
    try {
        // Other users can write to the shared temporary folder, so there an existing target must
        // pass the owner and link checks; elsewhere plain creation is enough.
        if (in_shared_temp(base))
            ensure_private_folder(target);
        else
            fs::create_directories(target);
        created = true;
    } catch (const fs::filesystem_error&) {
    } catch (const core::OsError&) {
    }
    // Either kind of failure above, from the file system or from the private folder checks, leads
    // to the folder beside the program.
    if (created) return target;
    const fs::path fallback = writable_path({"userdata"});
    try {
        fs::create_directories(fallback);
    } catch (const fs::filesystem_error& e) {
        throw core::OsError(std::string("无法创建用户数据目录：") + fallback.string() + "（" + e.what() + "）");
    }
    return fallback;
}

// Each of these goes through app_data_dir, so a data folder removed while the program runs is
// created again.
fs::path logs_dir() { return ensure_dir(app_data_dir() / "logs"); }
fs::path sessions_dir() { return ensure_dir(app_data_dir() / "sessions"); }
fs::path exports_dir() { return ensure_dir(app_data_dir() / "exports"); }
// Creates the data folder but not the file, which may be absent.
fs::path settings_path() { return app_data_dir() / "settings.json"; }
fs::path credentials_path() { return app_data_dir() / "credentials.json"; }

namespace {

// Where a catalogue shipped with the program can stand.
std::vector<fs::path> bundled_catalogue_candidates() {
    // For a program in /a/b/c the places are /a/b/c/data, /a/data and the resource root's data
    // folder. The last equals the first as long as resource_root returns program_dir.
    return {writable_path({"data", CATALOG_FILE_NAME}),
            program_dir().parent_path().parent_path() / "data" / CATALOG_FILE_NAME,
            resource_path({"data", CATALOG_FILE_NAME})};
}

}  // namespace

fs::path database_path() {
    if (auto named = env_value("HENGLAN_QUOTA_DB")) {
        fs::path p(*named);
        std::error_code ec;
        if (fs::exists(p, ec)) return p;
        // Passed over, but a maintainer should learn why the variable had no
        // effect; once per value keeps repeated searches from flooding the log.
        static std::mutex warned_mutex;
        static std::set<std::string> warned;
        bool first = false;
        {
            std::lock_guard<std::mutex> lock(warned_mutex);
            // insert reports true only for a value not seen before, so a changed variable gets a
            // warning of its own.
            first = warned.insert(*named).second;
        }
        if (first) Logger("paths").warning("HENGLAN_QUOTA_DB names a missing file and is ignored: " + *named);
    }
    for (const auto& c : bundled_catalogue_candidates()) {
        std::error_code ec;
        if (fs::exists(c, ec)) return c;
    }
    throw core::FileNotFoundError(MISSING_CATALOG_MESSAGE);
}

// Lists the places without testing them, so it also works when database_path throws. A named file
// that is missing still appears.
std::vector<fs::path> database_candidates() {
    std::vector<fs::path> candidates;
    if (auto named = env_value("HENGLAN_QUOTA_DB")) candidates.emplace_back(*named);
    for (auto& c : bundled_catalogue_candidates()) candidates.push_back(std::move(c));
    return candidates;
}

std::optional<fs::path> catalog_manifest_path() {
    for (const auto& c : {writable_path({"manifests", "catalog-baseline.json"}),
                          resource_path({"manifests", "catalog-baseline.json"})}) {
        std::error_code ec;
        if (fs::exists(c, ec)) return c;
    }
    return std::nullopt;
}

fs::path manifests_dir() { return writable_path({"manifests"}); }

// A folder in a shared temporary location could be planted by another user.
void ensure_private_folder(const fs::path& target) {
    auto fail = [&](int err) { core::throw_os_error(err, target); };
    // An existing entry is no error yet; the checks below decide whether it can be used.
    if (::mkdir(target.c_str(), 0700) != 0 && errno != EEXIST) fail(errno);
    struct stat st {};
    // lstat looks at the entry itself, so a link, even one to a folder, fails the folder test
    // below.
    if (::lstat(target.c_str(), &st) != 0) fail(errno);
    if (!S_ISDIR(st.st_mode)) fail(ENOTDIR);
    // Must come before the chmod: a process running as root could otherwise narrow and then use
    // another user's folder.
    if (st.st_uid != ::getuid()) fail(EACCES);
    // Any group or other permission bit counts: 0755 & 077 leaves 055 and is narrowed, while 0700
    // leaves 0 and is not touched.
    if ((st.st_mode & 077) != 0 && ::chmod(target.c_str(), 0700) != 0) fail(errno);
}

fs::path user_temp_path() {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    // The user id keeps users apart: id 1000 under /tmp gives /tmp/yanheng-1000.
    return tmp / ("yanheng-" + std::to_string(::getuid()));
}

fs::path user_temp_dir() {
    const fs::path dir = user_temp_path();
    ensure_private_folder(dir);
    return dir;
}

void set_program_dir_for_testing(std::optional<fs::path> dir) {
    std::lock_guard<std::mutex> lock(g_override_mutex);
    g_program_dir_override = std::move(dir);
}

}  // namespace yh::foundation
