#pragma once
// Where everything lives: version constants, the program's two roots, the
// per-user data folder and its fixed entries, and the lookup order of the
// catalogue file and the catalogue manifest. Nothing is cached: every call
// re-reads the environment and re-checks the file system.

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yh::foundation {

inline constexpr const char* APP_VERSION = "0.9.13";
inline constexpr const char* APP_NAME = "砚衡-衡岚篇";
inline constexpr const char* APP_DIR_NAME = "Yanheng";
inline constexpr int CATALOG_SCHEMA_VERSION = 3;
inline constexpr const char* CATALOG_FILE_NAME = "henglan_quota.sqlite";
inline constexpr const char* MISSING_CATALOG_MESSAGE =
    "未找到 henglan_quota.sqlite；请放到 data 目录或设置 HENGLAN_QUOTA_DB。";

// The folder of the running executable.
std::filesystem::path program_dir();
// The folder of the read-only resources shipped with the program. The build
// copies resources/ beside the executables, so this is the program folder.
std::filesystem::path resource_root();

// Root joined with the parts; no existence check.
std::filesystem::path resource_path(std::initializer_list<std::string_view> parts = {});
std::filesystem::path writable_path(std::initializer_list<std::string_view> parts = {});

// The per-user data folder ("Yanheng" under the base folder), created when
// missing; falls back to "userdata" beside the program. Throws OsError when
// neither can be created.
std::filesystem::path app_data_dir();
std::filesystem::path logs_dir();      // created on every call
std::filesystem::path sessions_dir();  // created on every call
std::filesystem::path exports_dir();   // created on every call
std::filesystem::path settings_path();
std::filesystem::path credentials_path();

// The catalogue file: HENGLAN_QUOTA_DB, else data/henglan_quota.sqlite beside
// the program, else two folders above the program, else under the resources.
// Throws core::FileNotFoundError(MISSING_CATALOG_MESSAGE) when none exists.
std::filesystem::path database_path();
// The places database_path looks, in its order (HENGLAN_QUOTA_DB first when
// it is set), for telling the user where a catalogue is expected.
std::vector<std::filesystem::path> database_candidates();
// manifests/catalog-baseline.json beside the program, else under the resources.
std::optional<std::filesystem::path> catalog_manifest_path();
// The "manifests" folder beside the program (knowledge manifest, source registry).
std::filesystem::path manifests_dir();

// The per-user temporary folder: "yanheng-" + the user id inside the system
// temporary folder (TMPDIR when set). The system folder is shared by all
// users, so ours is created private (0700) and refused when it is a link or
// belongs to someone else; throws core::OsError then. The update's download
// folder, helper copy and start marker live here.
std::filesystem::path user_temp_dir();
// The same path, neither created nor checked.
std::filesystem::path user_temp_path();

// Creates `target` with mode 0700 when missing; refuses (OsError) a link, a
// non-folder or a folder owned by another user, and narrows a wider mode.
void ensure_private_folder(const std::filesystem::path& target);

// Test seam: replaces the program folder (and with it the resource root).
void set_program_dir_for_testing(std::optional<std::filesystem::path> dir);

}  // namespace yh::foundation
