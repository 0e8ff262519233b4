/*
 * Wraps the POSIX calls behind durable file writing and turns a failed write into an exception
 * that carries the errno, its text and the path.
 */
#include "core/posix_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/errors.h"

namespace yh::core {

namespace fs = std::filesystem;

std::string errno_text(int err) {
    const char* d = strerrordesc_np(err);
    return d ? d : "Unknown error " + std::to_string(err);
}

[[noreturn]] void throw_os_error(int err, const fs::path& path) {
    std::string message = "[Errno " + std::to_string(err) + "] " + errno_text(err) + ": '" + path.string() + "'";
    if (err == ENOENT) throw FileNotFoundError(message, err, path.string());
    throw OsError(message, err, path.string());
}

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

int Fd::close() {
    const int rc = ::close(fd_);
    // Stops the destructor from closing the number again, when it may already belong to another
    // open file.
    fd_ = -1;
    return rc;
}

void write_all(int fd, std::string_view data, const fs::path& path) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_os_error(errno, path);
        }
        // write may take only part of the data, so the loop goes on with the rest.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

void fsync_directory(const fs::path& dir) {
    // An empty path, as a bare file name's parent, means the current folder.
    const fs::path d = dir.empty() ? fs::path(".") : dir;
    Fd fd(::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

}  // namespace yh::core
