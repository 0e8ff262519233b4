/*
 * Builds one text line per record and writes it to a size-limited log file, or to standard error
 * when no file is in use. Logger methods and both log_exception forms end in emit, which formats
 * the line outside the lock and then, under the one mutex of the shared LogState, picks the target
 * and rotates the file when it is full. setup_logging opens the file and must run before records
 * can reach it; until then only warnings and errors are shown.
 */
#include "foundation/logging.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <fstream>
#include <iostream>
#include <mutex>
#include <system_error>

#include "core/errors.h"
#include "foundation/paths.h"

namespace yh::foundation {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t MAX_BYTES = 1000000;
constexpr int BACKUP_COUNT = 3;

struct LogState {
    // Guards the fields below. It is not recursive, so code holding it must not log.
    std::mutex mutex;
    bool configured = false;
    bool to_file = false;
    fs::path path;
    std::ofstream stream;
    // Bytes in the open file, counted here so that emit need not ask the file system for each
    // record.
    std::uintmax_t size = 0;
    LogSink sink;
};

// Built on first use, so a record logged while other static objects are being constructed still
// finds it ready.
LogState& state() {
    static LogState s;
    return s;
}

std::string timestamp() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::time_t t = system_clock::to_time_t(now);
    // emit calls this before taking the mutex, so several threads may be here at once; localtime_r
    // fills this local tm instead of a shared one.
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buf[64];
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 print as 2026-12.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d,%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return buf;
}

// Shifts app.log -> app.log.1 -> ... -> app.log.3 (the oldest is dropped) and
// opens a fresh app.log. Caller holds the mutex.
void rotate(LogState& s) {
    s.stream.close();
    std::error_code ec;
    auto numbered = [&](int i) { return fs::path(s.path.string() + "." + std::to_string(i)); };
    fs::remove(numbered(BACKUP_COUNT), ec);
    // Runs from the highest number down so that no backup lands on one not yet moved: .2 becomes
    // .3, then .1 becomes .2, and the live file takes .1 afterwards.
    for (int i = BACKUP_COUNT - 1; i >= 1; --i) {
        if (fs::exists(numbered(i), ec)) fs::rename(numbered(i), numbered(i + 1), ec);
    }
    if (fs::exists(s.path, ec)) fs::rename(s.path, numbered(1), ec);
    s.stream.open(s.path, std::ios::binary | std::ios::trunc);
    s.size = 0;
    if (!s.stream) {
        s.to_file = false;
        std::cerr << "logging: cannot reopen " << s.path.string() << ", writing to standard error\n";
    }
}

void emit(LogLevel level, const std::string& logger, std::string_view message) {
    auto& s = state();
    std::string line = timestamp();
    line += ' ';
    line += level_name(level);
    line += ' ';
    line += logger;
    line += ": ";
    line.append(message.data(), message.size());
    line += '\n';

    std::lock_guard<std::mutex> lock(s.mutex);
    // The sink runs with the mutex held, so it must not log or replace itself.
    if (s.sink) s.sink(level, logger, std::string(message));
    if (s.configured && s.to_file) {
        // Rotates before the write that would reach the limit: at 999,950 bytes a 50-byte line
        // already goes into a fresh file. A single line above the limit is still written whole.
        if (s.size + line.size() >= MAX_BYTES) rotate(s);
        // Asked again because rotate clears to_file when it cannot reopen the file; the record
        // then falls through to standard error.
        if (s.to_file) {
            s.stream << line;
            s.stream.flush();
            s.size += line.size();
            return;
        }
    }
    if (s.configured || level >= LogLevel::WARNING) std::cerr << line;
}

}  // namespace

std::string_view level_name(LogLevel level) {
    switch (level) {
        case LogLevel::INFO:
            return "INFO";
        case LogLevel::WARNING:
            return "WARNING";
        case LogLevel::ERROR:
            return "ERROR";
    }
    return "INFO";
}

void Logger::log(LogLevel level, std::string_view message) const { emit(level, name_, message); }

fs::path setup_logging() { return setup_logging("app.log"); }

fs::path setup_logging(std::string_view file_name) {
    const fs::path path = logs_dir() / std::string(file_name);
    auto& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Later calls change nothing and return the path chosen first, even when they name another
        // file.
        if (s.configured) return s.path.empty() ? path : s.path;
        s.path = path;
        s.stream.open(path, std::ios::binary | std::ios::app);
        s.configured = true;
        if (s.stream) {
            s.to_file = true;
            std::error_code ec;
            auto size = fs::file_size(path, ec);
            // Appending continues an earlier run's file, so its present length counts towards the
            // limit. On failure file_size returns the largest uintmax_t, which must not enter the
            // sum.
            s.size = ec ? 0 : size;
        } else {
            s.to_file = false;
        }
    }
    // Logged after the block above has released the mutex, because emit takes it again.
    if (!s.to_file)
        Logger("logging").warning("cannot open log file " + path.string() + "; logging to standard error");
    Logger("logging").info(std::string("logging ready, version=") + APP_VERSION);
    return path;
}

bool logging_configured() {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.configured;
}

void log_exception(std::string_view context) {
    std::string text(context);
    text += '\n';
    // Rethrowing is the way to get at the type and text of an exception_ptr; the inner handlers
    // catch it again, so nothing leaves this function.
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            text += core::exception_name(e);
            text += ": ";
            text += e.what();
        } catch (...) {
            text += "unknown exception";
        }
    } else {
        text += "no exception is being handled";
    }
    Logger("app").error(text);
}

void log_exception(std::string_view context, const std::exception& e, std::string_view logger) {
    std::string text(context);
    text += '\n';
    text += core::exception_name(e);
    text += ": ";
    text += e.what();
    Logger(std::string(logger)).error(text);
}

void set_log_sink_for_testing(LogSink sink) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sink = std::move(sink);
}

// Forgets the file but leaves an installed sink in place.
void reset_logging_for_testing() {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stream.close();
    s.configured = false;
    s.to_file = false;
    s.path.clear();
    s.size = 0;
}

}  // namespace yh::foundation
