#pragma once
// Writing stored files so a crash never leaves a half-written file: the data
// goes to a temporary file beside the target, is flushed (and synced when
// asked), and is then renamed over the target.

#include <cstddef>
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

// The cap for the small files of the per-user folder and beside the program
// (settings, keys, registries, the catalogue manifest): far above what they
// hold, far below what would hurt the program.
inline constexpr std::size_t READ_FILE_LIMIT = 64u * 1024u * 1024u;
inline constexpr std::size_t NO_READ_LIMIT = static_cast<std::size_t>(-1);

// Whole file as bytes. Only a regular file (a link to one is followed) of at
// most `limit` bytes is read: a folder, a pipe or a device (a settings file
// pointing at /dev/zero) is refused at once, without blocking and without
// reading. Throws FileNotFoundError / OsError.
std::string read_file(const std::filesystem::path& path, std::size_t limit = NO_READ_LIMIT);
// Whole file as bytes, absent when it cannot be read.
std::optional<std::string> try_read_file(const std::filesystem::path& path, std::size_t limit = NO_READ_LIMIT);

// Moves a damaged file out of the way under a name of its own,
// "<name>.corrupt-<UTC time stamp>" (with "-2", "-3", ... when one is taken
// already), so that a later damage never replaces the copy of an earlier one.
// Returns the new path; throws OsError.
std::filesystem::path set_aside_damaged(const std::filesystem::path& file);

}  // namespace yh::core
