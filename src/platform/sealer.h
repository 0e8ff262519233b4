#pragma once
// Sealing secrets for the current user, so that API keys are never stored in
// clear text. The interface mirrors the operating system's data-protection
// call: bytes in, an opaque blob out, and the same "entropy" text is needed
// again to open the blob.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace yh::platform {

class Sealer {
  public:
    virtual ~Sealer() = default;
    // Seals `data` under the current user's secret. `entropy` is bound to the
    // blob and must be given again to unseal it; `description` is a label a
    // platform may store beside the blob (never secret). Throws
    // core::RuntimeError or core::OsError when sealing is impossible.
    virtual std::string seal(std::string_view data, std::string_view entropy, std::string_view description) const = 0;
    // The sealed bytes, or absent when the blob was sealed under another
    // secret or other entropy, is damaged, or the user's secret is missing.
    // Never throws.
    virtual std::optional<std::string> unseal(std::string_view blob, std::string_view entropy) const = 0;
};

// Receives one line for the log when a sealer had to repair its own state
// (for example a damaged key file moved aside). Never carries a secret.
using SealerNotice = std::function<void(const std::string& message)>;

// The sealer of this platform for the current user. On Linux: AES-256-GCM
// under a random key kept in `key_file` (created on first use, mode 0600).
std::unique_ptr<Sealer> make_user_sealer(const std::filesystem::path& key_file, SealerNotice notice = {});

}  // namespace yh::platform
