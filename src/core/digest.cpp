/*
 * Hashes bytes with SHA-256 through OpenSSL's EVP calls and converts bytes to and from text as hex
 * and Base64. Data held in memory goes through one call, while a stream object owns an OpenSSL
 * context that is set up on construction, fed in pieces and finished once. The file digest is
 * built on that stream, so its memory use does not grow with the file. Hash failures are thrown as
 * RuntimeError, which the file function turns into an absent result; bad Base64 input gives an
 * absent result too.
 */
#include "core/digest.h"

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <memory>

#include "core/errors.h"

namespace yh::core {

// Outside the anonymous namespace: the stream's context, a class of the
// header, holds one.
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

namespace {

constexpr char BASE64_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives the six-bit value of a Base64 character, for example 'b' is 1 + 26 = 27. The padding sign
// yields -1 like other foreign bytes, so the decoder has to handle it before calling this.
int base64_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Lets a unique_ptr own the file, so it is closed on the early returns and when hashing throws.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::string hex_encode(std::string_view bytes, bool upper_case) {
    const char* digits = upper_case ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // The bytes are read as unsigned: a negative char would index before the digit table. 0xAF
    // gives "af".
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0x0F]);
    }
    return out;
}

std::string sha256_bytes(std::string_view data) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), md.data(), &len, EVP_sha256(), nullptr) != 1)
        throw RuntimeError("SHA-256 digest failed");
    // The buffer has room for the largest digest OpenSSL knows; `len` cuts the result to the bytes
    // really written.
    return std::string(reinterpret_cast<const char*>(md.data()), len);
}

std::string sha256_hex(std::string_view data, bool upper_case) { return hex_encode(sha256_bytes(data), upper_case); }

struct Sha256Stream::Context {
    MdCtx md;
};

Sha256Stream::Sha256Stream() : ctx_(std::make_unique<Context>()) {
    ctx_->md.reset(EVP_MD_CTX_new());
    // If this throws, the members are already built, so the context is still released.
    if (!ctx_->md || EVP_DigestInit_ex(ctx_->md.get(), EVP_sha256(), nullptr) != 1)
        throw RuntimeError("SHA-256 digest failed");
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::string_view data) {
    if (!data.empty() && EVP_DigestUpdate(ctx_->md.get(), data.data(), data.size()) != 1)
        throw RuntimeError("SHA-256 digest failed");
}

std::string Sha256Stream::hex_digest(bool upper_case) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx_->md.get(), md.data(), &len) != 1) throw RuntimeError("SHA-256 digest failed");
    return hex_encode(std::string_view(reinterpret_cast<const char*>(md.data()), len), upper_case);
}

std::optional<std::string> sha256_file_hex(const std::string& path, bool upper_case) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return std::nullopt;
    try {
        Sha256Stream digest;
        std::array<char, 1 << 16> block{};
        for (;;) {
            std::size_t n = std::fread(block.data(), 1, block.size(), file.get());
            digest.update(std::string_view(block.data(), n));
            // A short read means the end or an error. The bytes read are already hashed, and only
            // ferror tells whether the digest would cover the whole file.
            if (n < block.size()) {
                if (std::ferror(file.get())) return std::nullopt;
                break;
            }
        }
        return digest.hex_digest(upper_case);
    } catch (const RuntimeError&) {
        return std::nullopt;
    }
}

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto byte = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
    // Three bytes form 24 bits, cut into four groups of six: "Man" becomes "TWFu".
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out.push_back(BASE64_ALPHABET[(v >> 18) & 63]);
        out.push_back(BASE64_ALPHABET[(v >> 12) & 63]);
        out.push_back(BASE64_ALPHABET[(v >> 6) & 63]);
        out.push_back(BASE64_ALPHABET[v & 63]);
    }
    std::size_t rest = bytes.size() - i;
    // One byte left fills two characters, the missing low bits being zero: "M" becomes "TQ==".
    if (rest == 1) {
        unsigned v = byte(i) << 16;
        out.push_back(BASE64_ALPHABET[(v >> 18) & 63]);
        out.push_back(BASE64_ALPHABET[(v >> 12) & 63]);
        out += "==";
    } else if (rest == 2) {
        unsigned v = (byte(i) << 16) | (byte(i + 1) << 8);
        out.push_back(BASE64_ALPHABET[(v >> 18) & 63]);
        out.push_back(BASE64_ALPHABET[(v >> 12) & 63]);
        out.push_back(BASE64_ALPHABET[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    // Empty text passes and decodes to an empty string, which differs from an absent result.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            auto c = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if (c == '=') {
                // Padding only at the end of the last group, at most two.
                if (!last || k < 2) return std::nullopt;
                ++pad;
                v[k] = 0;
                continue;
            }
            if (pad > 0) return std::nullopt;  // data after padding
            v[k] = base64_value(c);
            if (v[k] < 0) return std::nullopt;
        }
        unsigned bits = (static_cast<unsigned>(v[0]) << 18) | (static_cast<unsigned>(v[1]) << 12) |
                        (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
        out.push_back(static_cast<char>((bits >> 16) & 0xFF));
        // Each padding sign stands for one byte fewer: "TWE=" has one and yields the two bytes
        // "Ma".
        if (pad < 2) out.push_back(static_cast<char>((bits >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<char>(bits & 0xFF));
    }
    return out;
}

}  // namespace yh::core
