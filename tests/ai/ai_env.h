#pragma once
// A private per-user folder and an environment without any AI variable, for
// tests of the chat client and the runtime built on it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/support.h"

namespace yh::ai::testing {

class CleanAiEnvironment {
  public:
    CleanAiEnvironment() {
        for (const char* name : {"AI_PROVIDER", "AI_BASE_URL", "AI_MODEL", "AI_TIMEOUT", "AI_API_KEY", "AI_MAX_TOKENS",
                                 "CCSWITCH_BASE_URL", "CCSWITCH_MODEL", "CCSWITCH_TIMEOUT", "CCSWITCH_API_KEY",
                                 "CCSWITCH_API_FORMAT", "CCSWITCH_MAX_TOKENS", "DEEPSEEK_API_KEY", "ZHIPU_API_KEY"})
            cleared_.push_back(std::make_unique<test::ScopedEnv>(name, std::nullopt));
    }
    // Sets a variable for the rest of this object's life.
    void set(const std::string& name, const std::string& value) {
        set_.push_back(std::make_unique<test::ScopedEnv>(name, value));
    }

  private:
    test::ScopedAppData app_data_;
    std::vector<std::unique_ptr<test::ScopedEnv>> cleared_;
    std::vector<std::unique_ptr<test::ScopedEnv>> set_;
};

}  // namespace yh::ai::testing
