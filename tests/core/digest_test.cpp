/*
 * Checks SHA-256 over text, files and streams, along with hex and strict base64 conversion. Fixed
 * digests anchor the one-shot function, which then serves as the reference for the file and stream
 * variants.
 */
#include "core/digest.h"

#include <gtest/gtest.h>

#include "support/support.h"

namespace yh::core {
namespace {

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex("abc", true), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    EXPECT_EQ(sha256_bytes("abc").size(), 32u);
    // The length is needed because the first byte is zero; without it the string would be empty.
    EXPECT_EQ(hex_encode(std::string("\x00\xff\x1a", 3)), "00ff1a");
}

TEST(Sha256, FileIsStreamedAndMatchesInMemoryDigest) {
    test::TempDir dir;
    std::string big;
    for (int i = 0; i < 100000; ++i) big += "行" + std::to_string(i);  // several read blocks
    test::write_text(dir / "big.bin", big);
    EXPECT_EQ(sha256_file_hex((dir / "big.bin").string()), sha256_hex(big));
    EXPECT_EQ(sha256_file_hex((dir / "big.bin").string(), true), sha256_hex(big, true));
    test::write_text(dir / "empty.bin", "");
    EXPECT_EQ(sha256_file_hex((dir / "empty.bin").string()), sha256_hex(""));
    // A path that cannot be read as a file gives no digest, so callers can tell it from an empty
    // file, which has one.
    EXPECT_FALSE(sha256_file_hex((dir / "missing.bin").string()).has_value());
    EXPECT_FALSE(sha256_file_hex(dir.path().string()).has_value());  // a folder
}

TEST(Sha256, StreamInPiecesEqualsOneShot) {
    const std::string data = "更新包" + std::string(70000, 'x') + "末尾";
    Sha256Stream whole;
    whole.update(data);
    Sha256Stream pieces;
    // 4099 is three more than a multiple of SHA-256's 64-byte block, so the pieces end at shifting
    // places inside a block and the stream has to carry partial blocks over.
    for (std::size_t i = 0; i < data.size(); i += 4099) pieces.update(std::string_view(data).substr(i, 4099));
    // An empty piece must leave the digest unchanged.
    pieces.update("");
    EXPECT_EQ(whole.hex_digest(), sha256_hex(data));
    EXPECT_EQ(pieces.hex_digest(true), sha256_hex(data, true));
}

TEST(Base64, RoundTripsAndRefusesNonStrictText) {
    // These cover the three possible remainders of the input length, and the last pair uses both +
    // and / of the standard alphabet.
    const std::pair<std::string, std::string> known[] = {
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xfb\xff\x00", 3), "+/8A"},
    };
    for (const auto& [bytes, text] : known) {
        EXPECT_EQ(base64_encode(bytes), text);
        EXPECT_EQ(base64_decode(text), bytes) << text;
    }
    // Strict means that padding must be present and in the right amount, only at the end, with no
    // blanks or line breaks and no letters from the URL-safe alphabet.
    for (const char* bad : {"Zg", "Zg=", "Zm9", "Z===", "====", "Zg==Zg==", "Zm=v", "Zm9v\n", " Zm9v", "Zm9-", "Zm9_",
                            "Zm9v====", "Zg\x00="})
        EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
}

}  // namespace
}  // namespace yh::core
