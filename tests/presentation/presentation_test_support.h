#pragma once
// Helpers of the presentation tests: maps from JSON text and a recorder of the
// builders' safety-net warnings.

#include <string>
#include <vector>

#include "core/json.h"
#include "foundation/logging.h"

namespace yh::presentation::test {

using core::Json;

inline Json parse(const char* text) { return core::parse_json(text); }

// Collects the warnings the presentation layer logs while it lives.
class WarningRecorder {
  public:
    WarningRecorder() {
        foundation::set_log_sink_for_testing(
            [this](foundation::LogLevel level, const std::string& logger, const std::string& message) {
                if (level == foundation::LogLevel::WARNING && logger == "presentation") warnings_.push_back(message);
            });
    }
    ~WarningRecorder() { foundation::set_log_sink_for_testing(nullptr); }
    WarningRecorder(const WarningRecorder&) = delete;
    WarningRecorder& operator=(const WarningRecorder&) = delete;
    const std::vector<std::string>& warnings() const { return warnings_; }

  private:
    std::vector<std::string> warnings_;
};

}  // namespace yh::presentation::test
