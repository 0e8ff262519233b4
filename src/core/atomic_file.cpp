#include "core/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/clock.h"
#include "core/errors.h"
#include "core/posix_file.h"

namespace yh::core {

namespace fs = std::filesystem;

namespace {

// Copies `from` to `to` with its permission bits and file times.
void copy_with_times(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) throw_os_error(ec.value(), to);
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0) throw_os_error(errno, from);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0) throw_os_error(errno, to);
}

// "20261215T080041.123Z": the wall clock, without the separators a file
// name should not carry.
std::string utc_file_stamp() {
    std::string stamp;
    for (const char c : utc_now_iso_millis())
        if (c != '-' && c != ':') stamp += c;
    return stamp;
}

void write_temp(const fs::path& temp, std::string_view data, const AtomicWriteOptions& options) {
    // A leftover temporary file (or a link planted in its place) is removed
    // and the file created afresh, so the data never goes anywhere else.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) throw_os_error(errno, temp);
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode & 07777));
    if (fd.get() < 0) throw_os_error(errno, temp);
    if (::fchmod(fd.get(), static_cast<mode_t>(options.mode & 07777)) != 0) throw_os_error(errno, temp);
    write_all(fd.get(), data, temp);
    if (options.fsync && ::fsync(fd.get()) != 0) throw_os_error(errno, temp);
    if (fd.close() != 0) throw_os_error(errno, temp);
}

}  // namespace

void write_file_atomic(const fs::path& target, std::string_view data, const AtomicWriteOptions& options) {
    fs::path temp = options.temp_path ? *options.temp_path : fs::path(target.string() + ".tmp");
    if (options.create_parents && target.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec) throw_os_error(ec.value(), target.parent_path());
    }
    try {
        write_temp(temp, data, options);
        if (options.backup) {
            std::error_code ec;
            if (fs::exists(target, ec)) copy_with_times(target, fs::path(target.string() + ".bak"));
        }
        if (::rename(temp.c_str(), target.c_str()) != 0) throw_os_error(errno, target);
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    if (options.fsync) fsync_directory(target.parent_path());
}

fs::path replace_extension(const fs::path& target, std::string_view ext) {
    fs::path out = target;
    out.replace_extension(fs::path(std::string(ext)));
    return out;
}

std::string read_file(const fs::path& path, std::size_t limit) {
    // O_NONBLOCK: opening a pipe for reading must not wait for a writer.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) throw_os_error(errno, path);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw_os_error(errno, path);
    if (S_ISDIR(st.st_mode)) throw_os_error(EISDIR, path);
    if (!S_ISREG(st.st_mode)) throw OsError("not a regular file: '" + path.string() + "'", EINVAL);
    const auto too_large = [&] {
        return OsError("file larger than " + std::to_string(limit) + " bytes: '" + path.string() + "'", EFBIG);
    };
    if (static_cast<unsigned long long>(st.st_size) > limit) throw too_large();
    // Read straight into the result; the size is only a first guess (the
    // file may grow while it is read), and never more than the limit.
    const std::size_t room = limit == NO_READ_LIMIT ? limit : limit + 1;
    std::string out(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), limit) + 1, '\0');
    std::size_t used = 0;
    for (;;) {
        if (used == out.size()) {
            if (used > limit) throw too_large();
            out.resize(std::min(out.size() * 2, room));
        }
        ssize_t n = ::read(fd.get(), out.data() + used, out.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_os_error(errno, path);
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    if (used > limit) throw too_large();
    out.resize(used);
    return out;
}

std::optional<std::string> try_read_file(const fs::path& path, std::size_t limit) {
    try {
        return read_file(path, limit);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

fs::path set_aside_damaged(const fs::path& file) {
    const std::string base = file.string() + ".corrupt-" + utc_file_stamp();
    for (int n = 1;; ++n) {
        const fs::path aside = n == 1 ? fs::path(base) : fs::path(base + "-" + std::to_string(n));
        // link() refuses an existing name, so no earlier copy is ever replaced;
        // file systems without hard links get the plain rename instead.
        if (::link(file.c_str(), aside.c_str()) == 0) {
            if (::unlink(file.c_str()) != 0) throw_os_error(errno, file);
            return aside;
        }
        if (errno == EEXIST) continue;
        if (errno == ENOENT) throw_os_error(ENOENT, file);
        struct stat st {};
        if (::lstat(aside.c_str(), &st) == 0) continue;
        if (::rename(file.c_str(), aside.c_str()) != 0) throw_os_error(errno, file);
        return aside;
    }
}

}  // namespace yh::core
