#pragma once
// Which state of a catalogue file an in-memory copy was read from.

#include <string>

#include "catalogue/store.h"

namespace yh::catalogue::detail {

// The main database file of a connection: path, size and modification time.
// An empty path (an in-memory database) matches nothing.
struct FileStamp {
    std::string path;
    long long size = -1;
    long long mtime_ns = -1;
    bool operator==(const FileStamp& o) const = default;
};

FileStamp file_stamp(const Connection& connection);

}  // namespace yh::catalogue::detail
