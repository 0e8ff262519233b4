#pragma once
// HTTPS servers on 127.0.0.1 for the update tests: a throwaway certificate
// for 127.0.0.1, trusted by the program's HTTP client (verification stays on)
// while the object lives.

#include <memory>
#include <optional>

#include "foundation/http_exchange.h"
#include "support/fake_chat_server.h"
#include "support/support.h"

namespace yh::services::fixtures {

class LoopbackHttps {
  public:
    LoopbackHttps() : certificate_(test::make_test_certificate(dir_.path())) {
        foundation::set_extra_ca_file_for_testing(certificate_.cert_pem);
    }
    ~LoopbackHttps() { foundation::set_extra_ca_file_for_testing(std::nullopt); }
    LoopbackHttps(const LoopbackHttps&) = delete;
    LoopbackHttps& operator=(const LoopbackHttps&) = delete;

    std::unique_ptr<test::FakeChatServer> server() const {
        return std::make_unique<test::FakeChatServer>(certificate_.cert_pem, certificate_.key_pem);
    }

  private:
    test::TempDir dir_;
    test::TestCertificate certificate_;
};

}  // namespace yh::services::fixtures
