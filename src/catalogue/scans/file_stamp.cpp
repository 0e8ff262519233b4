/*
 * Stamps a connection's main database file with its path, size and modification time in
 * nanoseconds.
 */
#include "catalogue/scans/file_stamp.h"

#include <sys/stat.h>

namespace yh::catalogue::detail {

FileStamp file_stamp(const Connection& connection) {
    FileStamp stamp;
    const char* name = sqlite3_db_filename(connection.handle(), "main");
    if (name == nullptr || *name == '\0') return stamp;
    stamp.path = name;
    struct stat st {};
    // A failed stat leaves size and time at -1, keeping the path.
    if (::stat(name, &st) == 0) {
        stamp.size = static_cast<long long>(st.st_size);
        stamp.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    }
    return stamp;
}

}  // namespace yh::catalogue::detail
