#pragma once
// Small POSIX file primitives shared by the stored-file writers: an owning
// descriptor, a complete write, a folder sync and the OS error in its
// familiar form ("[Errno 2] No such file or directory: '/path'").

#include <filesystem>
#include <string>
#include <string_view>

namespace yh::core {

// The English text of an errno value (strerror follows the C locale).
std::string errno_text(int err);

// Throws FileNotFoundError for ENOENT, otherwise OsError.
[[noreturn]] void throw_os_error(int err, const std::filesystem::path& path);

// Owns a file descriptor; closes it on destruction.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd();
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now and reports the result (a failed close can mean lost data).
    int close();

private:
    int fd_;
};

// Writes all of `data`, retrying on EINTR; throws through throw_os_error.
void write_all(int fd, std::string_view data, const std::filesystem::path& path);

// Makes a rename in the folder durable. Best effort: some file systems refuse
// to sync a folder, and by then the data itself is already on disk.
void fsync_directory(const std::filesystem::path& dir);

}  // namespace yh::core
