#pragma once
// SHA-256 and Base64 (OpenSSL libcrypto).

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

// Standard alphabet with padding.
std::string base64_encode(std::string_view bytes);
// Strict: standard alphabet only, correct padding, no white space or other
// characters; absent when the text is not valid Base64.
std::optional<std::string> base64_decode(std::string_view text);

std::string hex_encode(std::string_view bytes, bool upper_case = false);

}  // namespace yh::core
