#pragma once
// The program's log: one rotating UTF-8 file "app.log" in the per-user logs
// folder (1,000,000 bytes, backups app.log.1 .. app.log.3, level INFO).
// Line format: "2026-12-15 08:00:41,123 INFO name: message".
//
// Library code logs only through this header and never prints. Before
// setup_logging runs, WARNING and ERROR records go to standard error and INFO
// records are dropped.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace yh::foundation {

enum class LogLevel { INFO = 20, WARNING = 30, ERROR = 40 };
std::string_view level_name(LogLevel level);

class Logger {
public:
    explicit Logger(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }
    void log(LogLevel level, std::string_view message) const;
    void info(std::string_view message) const { log(LogLevel::INFO, message); }
    void warning(std::string_view message) const { log(LogLevel::WARNING, message); }
    void error(std::string_view message) const { log(LogLevel::ERROR, message); }

private:
    std::string name_;
};

// Configures logging once per process and returns the path of "app.log".
// A log file that cannot be opened does not stop the program: records go to
// standard error, with one warning.
std::filesystem::path setup_logging();
// The same with another file in the logs folder: the update helper runs
// detached, so nobody sees its standard error; it keeps a log of its own.
std::filesystem::path setup_logging(std::string_view file_name);
bool logging_configured();

// One ERROR record on the logger "app": the context, a line break and the
// exception currently being handled (call it inside a catch block).
void log_exception(std::string_view context);
// The same for an exception object in hand.
void log_exception(std::string_view context, const std::exception& e, std::string_view logger = "app");

// Test seam: every record (after level filtering) is also passed to the sink.
// nullptr removes it.
using LogSink = std::function<void(LogLevel, const std::string& logger, const std::string& message)>;
void set_log_sink_for_testing(LogSink sink);
// Test seam: forget the configured state so setup_logging can run again.
void reset_logging_for_testing();

}  // namespace yh::foundation
