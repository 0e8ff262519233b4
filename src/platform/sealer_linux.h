#pragma once
// The Linux stand-in for the user's data-protection service: AES-256-GCM
// (OpenSSL) under a random 256-bit key kept in its own file, mode 0600, in the
// per-user folder. No key is built into the program.
//
// Blob layout: one format byte (1), a 12-byte random nonce, the cipher text
// and the 16-byte tag. The format byte and the entropy text are authenticated
// as additional data, so a blob only opens with the same key and entropy.
//
// Key file: exactly 32 raw bytes. It is created on the first seal: written to
// a private temporary file (O_CREAT|O_EXCL, mode 0600), synced, then linked
// into place, which fails when another thread or process got there first — the
// winner's key is then used, so concurrent first uses agree on one key and no
// reader ever sees a half-written key. Unsealing never creates a key.
//
// A key file of the wrong size is never used: unsealing gives absent, and the
// next seal moves it aside to "<name>.corrupt-<time stamp>" (a name of its
// own, so an earlier damaged copy stays) and creates a fresh key. Nothing sealed under the damaged file could be opened
// anyway; keeping it aside loses nothing.

#include <filesystem>

#include "platform/sealer.h"

namespace yh::platform {

inline constexpr std::size_t SEALING_KEY_BYTES = 32;

class LinuxSealer final : public Sealer {
  public:
    explicit LinuxSealer(std::filesystem::path key_file, SealerNotice notice = {});
    std::string seal(std::string_view data, std::string_view entropy, std::string_view description) const override;
    std::optional<std::string> unseal(std::string_view blob, std::string_view entropy) const override;
    const std::filesystem::path& key_file() const { return key_file_; }

  private:
    std::filesystem::path key_file_;
    SealerNotice notice_;
};

}  // namespace yh::platform
