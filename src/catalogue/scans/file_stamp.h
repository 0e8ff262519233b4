#pragma once
// Which state of a catalogue file an in-memory copy was read from.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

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

// Values read from one state of a catalogue file, kept by key for the
// process: a value is found only for the state it was kept for, a new state
// forgets them all, and so does reaching `limit` values. Safe to share
// between threads.
template <typename Value>
class FileStateMemo {
  public:
    explicit FileStateMemo(std::size_t limit) : limit_(limit) {}

    std::optional<Value> find(const FileStamp& file, const std::string& key) const {
        std::lock_guard<std::mutex> guard(lock_);
        if (!(file_ == file)) return std::nullopt;
        const auto it = values_.find(key);
        if (it == values_.end()) return std::nullopt;
        return it->second;
    }

    void keep(const FileStamp& file, const std::string& key, Value value) {
        std::lock_guard<std::mutex> guard(lock_);
        if (!(file_ == file)) {
            values_.clear();
            file_ = file;
        }
        if (values_.size() >= limit_) values_.clear();
        values_.insert_or_assign(key, std::move(value));
    }

    // Forgets every value and the state they were read from.
    void forget() {
        std::lock_guard<std::mutex> guard(lock_);
        values_.clear();
        file_ = FileStamp();
    }

  private:
    mutable std::mutex lock_;
    FileStamp file_;
    std::unordered_map<std::string, Value> values_;
    std::size_t limit_;
};

}  // namespace yh::catalogue::detail
