#pragma once
// SHA-256 and Base64 (OpenSSL libcrypto).

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace yh::core {

// Raw 32-byte digest.
std::string sha256_bytes(std::string_view data);
// Hex digest, lower case by default.
std::string sha256_hex(std::string_view data, bool upper_case = false);
// SHA-256 hex of a file's content streamed in blocks; absent when unreadable.
std::optional<std::string> sha256_file_hex(const std::string& path, bool upper_case = false);

// SHA-256 of data that arrives in pieces (a download, a file read block by
// block). `hex_digest` finishes the digest; the object is spent afterwards.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;
    void update(std::string_view data);
    std::string hex_digest(bool upper_case = false);

private:
    struct Context;
    std::unique_ptr<Context> ctx_;
};

// Standard alphabet with padding.
std::string base64_encode(std::string_view bytes);
// Strict: standard alphabet only, correct padding, no white space or other
// characters; absent when the text is not valid Base64.
std::optional<std::string> base64_decode(std::string_view text);

std::string hex_encode(std::string_view bytes, bool upper_case = false);

}  // namespace yh::core
