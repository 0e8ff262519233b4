#pragma once
// Typed errors with fixed message texts, and the shared cancellation flag.
//
// The hierarchy mirrors the kinds the rest of the program distinguishes:
// a value error (bad input), a runtime error (a failed operation), an OS error
// (file system) and its file-not-found refinement. `name()` is the type's name
// where a rule puts it into a text ("ValueError: ...").

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace yh::core {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
    virtual std::string name() const { return "Exception"; }
};

class ValueError : public Error {
public:
    using Error::Error;
    std::string name() const override { return "ValueError"; }
};

class TypeError : public Error {
public:
    using Error::Error;
    std::string name() const override { return "TypeError"; }
};

class KeyError : public Error {
public:
    using Error::Error;
    std::string name() const override { return "KeyError"; }
};

class RuntimeError : public Error {
public:
    using Error::Error;
    std::string name() const override { return "RuntimeError"; }
};

class OsError : public Error {
public:
    // `errno_value`: the system's error number when one caused it, else 0;
    // `path`: the file or folder it concerns, when one is known.
    explicit OsError(const std::string& message, int errno_value = 0, std::string path = {})
        : Error(message), errno_(errno_value), path_(std::move(path)) {}
    std::string name() const override { return "OSError"; }
    int errno_value() const { return errno_; }
    const std::string& path() const { return path_; }

  private:
    int errno_;
    std::string path_;
};

class FileNotFoundError : public OsError {
public:
    using OsError::OsError;
    std::string name() const override { return "FileNotFoundError"; }
};

class TimeoutError : public OsError {
public:
    using OsError::OsError;
    std::string name() const override { return "TimeoutError"; }
};

// The type name of any exception: `name()` for ours, a fixed word otherwise.
std::string exception_name(const std::exception& e);

// A cancellation flag shared between the thread that asks to stop and the
// thread that checks. A default-constructed flag is "absent": it is never set
// and `present()` is false, so functions can take it by value like an optional.
class CancelFlag {
public:
    CancelFlag() = default;
    static CancelFlag make() {
        CancelFlag f;
        f.state_ = std::make_shared<std::atomic<bool>>(false);
        return f;
    }
    bool present() const { return static_cast<bool>(state_); }
    explicit operator bool() const { return present(); }
    bool is_set() const { return state_ && state_->load(std::memory_order_acquire); }
    void set() const {
        if (state_) state_->store(true, std::memory_order_release);
    }
    void clear() const {
        if (state_) state_->store(false, std::memory_order_release);
    }

private:
    std::shared_ptr<std::atomic<bool>> state_;
};

}  // namespace yh::core
