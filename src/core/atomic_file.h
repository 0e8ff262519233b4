#pragma once
// Writing stored files so a crash never leaves a half-written file: the data
// goes to a temporary file beside the target, is flushed (and synced when
// asked), and is then renamed over the target.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace yh::core {

struct AtomicWriteOptions {
    // Temporary file; default: the target with ".tmp" appended.
    std::optional<std::filesystem::path> temp_path;
    bool fsync = false;        // sync the file (and its folder) before/after the rename
    bool backup = false;       // copy an existing target to target + ".bak" first
    int mode = 0644;           // permission bits of the new file (e.g. 0600 for secrets)
    bool create_parents = true;
};

// Throws OsError with the failing path when any step fails; the temporary file
// is removed on failure and the target is left as it was.
void write_file_atomic(const std::filesystem::path& target, std::string_view data,
                       const AtomicWriteOptions& options = {});

// The target with its extension replaced ("settings.json" -> "settings.tmp").
std::filesystem::path replace_extension(const std::filesystem::path& target, std::string_view ext);

// Whole file as bytes; throws FileNotFoundError / OsError.
std::string read_file(const std::filesystem::path& path);
// Whole file as bytes, absent when it cannot be read.
std::optional<std::string> try_read_file(const std::filesystem::path& path);

}  // namespace yh::core
