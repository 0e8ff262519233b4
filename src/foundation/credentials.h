#pragma once
// The sealed API-key store "credentials.json": one flat JSON object from
// provider key to "dpapi:" followed by the Base64 of the sealed key. Written
// compactly, every non-ASCII character escaped, keys in first-stored order;
// entries under other names survive every write unchanged. Keys are never
// stored, logged or returned in clear text anywhere else.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/json.h"
#include "platform/sealer.h"

namespace yh::foundation {

inline constexpr const char* SEALED_PREFIX = "dpapi:";
// Names the store the key really goes to: the Windows data protection there,
// elsewhere the sealed key file of the per-user folder.
#ifdef _WIN32
inline constexpr const char* SAVE_API_KEY_FAILED_MESSAGE = "API Key 无法写入 Windows 凭据区。";
#else
inline constexpr const char* SAVE_API_KEY_FAILED_MESSAGE = "API Key 无法写入本机加密的密钥文件。";
#endif

// The per-user sealing key file beside the store.
std::filesystem::path sealing_key_path();

// One store file with the sealer that opens its entries. Every operation
// reads the file afresh; all stores of the process share one reentrant lock
// around their read-modify-write.
class CredentialStore {
  public:
    CredentialStore(std::filesystem::path file, std::shared_ptr<const platform::Sealer> sealer);

    // Seals the trimmed key and stores it under normalize_provider(provider);
    // a blank key changes nothing. Sealing and file errors reach the caller.
    void save_api_key(std::string_view provider, std::string_view api_key) const;
    // The stored key, or empty text when there is none or it cannot be
    // decoded or unsealed (another user's key file, a damaged entry, a
    // missing key file). Never throws for the file's content.
    std::string load_api_key(std::string_view provider) const;
    // Removes the provider's entry; without one the file is not rewritten.
    void delete_api_key(std::string_view provider) const;

    const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path file_;
    std::shared_ptr<const platform::Sealer> sealer_;
};

// The store of the per-user folder ("credentials.json", sealed with
// sealing_key_path()), resolved afresh on every call.
CredentialStore user_credential_store();

void save_api_key(std::string_view provider, std::string_view api_key);
std::string load_api_key(std::string_view provider);
void delete_api_key(std::string_view provider);

// The shortest run of a key's characters that is masked, and the mask.
inline constexpr std::size_t MIN_MASKED_KEY_RUN = 6;
inline constexpr const char* KEY_MASK = "******";

// `text` with every run of at least MIN_MASKED_KEY_RUN consecutive
// characters that also stands in `key` (the whole key among them) replaced
// by KEY_MASK, the longest run at each place first. A key shorter than the
// run masks nothing: it would mask ordinary text.
std::string mask_api_key(std::string_view text, std::string_view key);
// The same for every text of a JSON value, member names included.
core::Json mask_api_key_in(const core::Json& value, std::string_view key);

}  // namespace yh::foundation
