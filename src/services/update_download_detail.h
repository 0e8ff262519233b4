#pragma once
// Internal helpers shared by the download and staging files.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace yh::services::detail {

// SHA-256 (lower-case hex) of what is left to read of an open file.
std::string sha256_fd(int fd, const std::filesystem::path& path, std::size_t block_size);

// Whether `candidate` is `root` or lies below it (both already resolved).
bool is_within(const std::filesystem::path& root, const std::filesystem::path& candidate);

// Whether `dir` holds the program file itself (a regular file, not a link).
bool holds_program(const std::filesystem::path& dir, std::string_view exe_name);

}  // namespace yh::services::detail
