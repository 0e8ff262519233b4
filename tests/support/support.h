#pragma once
// Helpers shared by all tests: private temporary folders and scoped
// environment changes. Tests never touch the real per-user folder.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace yh::test {

// A fresh folder under the system temporary folder, removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& part) const { return path_ / part; }

private:
    std::filesystem::path path_;
};

// Sets (or unsets, with nullopt) an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Points APPDATA at a private temporary folder for the scope (and unsets
// USERPROFILE), so the per-user folder is "<tmp>/Yanheng".
class ScopedAppData {
public:
    ScopedAppData();
    const std::filesystem::path& base() const { return dir_.path(); }

private:
    TempDir dir_;
    ScopedEnv appdata_;
    ScopedEnv profile_;
};

// Writes text to a file, creating parent folders.
void write_text(const std::filesystem::path& path, const std::string& text);
std::string read_text(const std::filesystem::path& path);
// The contents of the files in `dir` whose names begin with `prefix`, sorted
// by content (for copies kept aside under time-stamped names).
std::vector<std::string> contents_of_files_named(const std::filesystem::path& dir, const std::string& prefix);

// The source tree's root (YH_SOURCE_DIR, set by ctest).
std::filesystem::path source_dir();

// Runs `work` on a thread of its own and waits for it at most
// `bound_seconds`. When it has not ended by then, `unblock` is called to let
// it end (and waited for as long again) and the answer is false. For work
// that a fault would block for ever, such as opening a pipe.
bool ends_within(double bound_seconds, const std::function<void()>& work, const std::function<void()>& unblock);

// Polls `done` (yielding between polls, never sleeping) until it holds or
// `bound_seconds` of real time have passed; returns its last answer. For
// events of another process, such as a started program writing its file.
bool wait_until(const std::function<bool()>& done, double bound_seconds = 30);

}  // namespace yh::test
