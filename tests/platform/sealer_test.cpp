/*
 * Seals short secrets with a key kept in a file and checks that they open again only with the same
 * key, the same entropy and an unchanged blob. Sealing creates the key file when it is absent and
 * replaces one of the wrong size, whereas unsealing leaves the file as it is and returns nullopt
 * for a blob it cannot open. The tests work in temporary folders of their own, and the last ones
 * cover threads racing to create the key and the factory function.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "platform/platform.h"
#include "support/support.h"

namespace yh::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view ENTROPY = "entropy.for.tests.v1";

// The mask keeps the nine permission bits and drops the file type, so the result can be compared
// directly with 0600.
int mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return static_cast<int>(st.st_mode & 0777);
}

TEST(LinuxSealer, RoundTripWithAFreshNonceEachTime) {
    test::TempDir dir;
    LinuxSealer sealer(dir / "user.key");
    const std::string secret = "sk-秘密-0123456789";
    const std::string a = sealer.seal(secret, ENTROPY, "Yanheng");
    const std::string b = sealer.seal(secret, ENTROPY, "Yanheng");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find("sk-"), std::string::npos);
    // One format byte, a 12-byte nonce, cipher text as long as the secret and a 16-byte tag. The
    // secret takes 20 bytes in UTF-8, which gives 1 + 12 + 20 + 16 = 49.
    EXPECT_EQ(a.size(), 1 + 12 + secret.size() + 16);
    EXPECT_EQ(sealer.unseal(a, ENTROPY), secret);
    EXPECT_EQ(sealer.unseal(b, ENTROPY), secret);
    // An empty secret still makes a full blob of 29 bytes, and opening it gives an empty string,
    // which is distinct from the nullopt of a refusal.
    EXPECT_EQ(sealer.unseal(sealer.seal("", ENTROPY, ""), ENTROPY), "");
}

TEST(LinuxSealer, KeyFileIsCreatedPrivateOnFirstSealOnly) {
    test::TempDir dir;
    const fs::path key = dir / "user.key";
    LinuxSealer sealer(key);
    // Forty bytes is more than a sealed empty string needs, so length alone does not rule this
    // blob out.
    EXPECT_EQ(sealer.unseal(std::string(40, 'x'), ENTROPY), std::nullopt);
    EXPECT_FALSE(fs::exists(key)) << "unsealing must not create a key";

    // The umask belongs to the whole process, so it is put back right after sealing.
    const mode_t old_mask = ::umask(0);  // the file must be private whatever the umask
    sealer.seal("k", ENTROPY, "");
    ::umask(old_mask);
    ASSERT_TRUE(fs::exists(key));
    EXPECT_EQ(fs::file_size(key), SEALING_KEY_BYTES);
    EXPECT_EQ(mode_of(key), 0600);
    // Only the key file is left behind: no temporary files.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(LinuxSealer, RefusesEveryBlobItDidNotMake) {
    test::TempDir dir;
    LinuxSealer sealer(dir / "a.key");
    LinuxSealer other(dir / "b.key");
    const std::string blob = sealer.seal("secret value", ENTROPY, "");
    // Creates b.key, so that the first case below fails because the key differs and not because
    // the file is absent.
    other.seal("warm up b.key", ENTROPY, "");

    // Flips the lowest bit of one byte in a copy. The blob for this 12-byte secret has 41 bytes:
    // format at 0, nonce at 1 to 12, cipher text at 13 to 24 and tag at 25 to 40. Offsets 0, 5, 14
    // and 40 therefore touch each part once.
    auto flipped = [&](std::size_t at) {
        std::string s = blob;
        s[at] = static_cast<char>(s[at] ^ 0x01);
        return s;
    };
    struct Case {
        const char* what;
        const LinuxSealer* by;
        std::string blob;
        std::string_view entropy;
    };
    const std::vector<Case> cases = {
        {"another key file", &other, blob, ENTROPY},
        {"other entropy", &sealer, blob, "entropy.for.tests.v2"},
        {"format byte", &sealer, flipped(0), ENTROPY},
        {"nonce", &sealer, flipped(5), ENTROPY},
        {"cipher text", &sealer, flipped(14), ENTROPY},
        {"tag", &sealer, flipped(blob.size() - 1), ENTROPY},
        {"truncated", &sealer, blob.substr(0, blob.size() - 1), ENTROPY},
        {"too short", &sealer, blob.substr(0, 28), ENTROPY},
        {"empty", &sealer, "", ENTROPY},
    };
    for (const auto& c : cases) EXPECT_EQ(c.by->unseal(c.blob, c.entropy), std::nullopt) << c.what;
    // The untouched blob still opens, so the refusals above come from the changes made and not
    // from a broken sealer.
    EXPECT_EQ(sealer.unseal(blob, ENTROPY), "secret value");

    fs::remove(dir / "a.key");
    // This sealer has just used the key, so the refusal shows that unsealing depends on the file
    // and not on a copy kept in memory.
    EXPECT_EQ(sealer.unseal(blob, ENTROPY), std::nullopt) << "missing key file";
}

TEST(LinuxSealer, KeyFileOfTheWrongSizeIsKeptAsideAndReplaced) {
    test::TempDir dir;
    const fs::path key = dir / "user.key";
    test::write_text(key, "short");
    std::vector<std::string> notices;
    LinuxSealer sealer(key, [&](const std::string& m) { notices.push_back(m); });

    EXPECT_EQ(sealer.unseal(std::string(40, 'x'), ENTROPY), std::nullopt);
    EXPECT_EQ(test::read_text(key), "short") << "unsealing never repairs";

    const std::string blob = sealer.seal("v", ENTROPY, "");
    EXPECT_EQ(sealer.unseal(blob, ENTROPY), "v");
    EXPECT_EQ(fs::file_size(key), SEALING_KEY_BYTES);
    EXPECT_EQ(test::contents_of_files_named(dir.path(), "user.key.corrupt-"), std::vector<std::string>{"short"});
    ASSERT_FALSE(notices.empty());
    EXPECT_NE(notices.front().find("user.key.corrupt-"), std::string::npos);

    // A second damage keeps its own copy beside the first.
    test::write_text(key, "also short");
    // The sealer has already worked with a good key, yet the next seal notices that the file has
    // changed and replaces it again.
    sealer.seal("w", ENTROPY, "");
    EXPECT_EQ(test::contents_of_files_named(dir.path(), "user.key.corrupt-"),
              (std::vector<std::string>{"also short", "short"}));
}

TEST(LinuxSealer, UnreadableKeyPathFailsToSeal) {
    test::TempDir dir;
    // A folder in the key's place cannot be read as a key, whatever the user's rights. Sealing
    // must report that as an error and not move the folder aside like a damaged key.
    fs::create_directory(dir / "user.key");
    LinuxSealer sealer(dir / "user.key");
    EXPECT_THROW(sealer.seal("v", ENTROPY, ""), core::OsError);
    EXPECT_TRUE(fs::is_directory(dir / "user.key"));
}

TEST(LinuxSealer, ConcurrentFirstUseAgreesOnOneKey) {
    for (int round = 0; round < 5; ++round) {
        test::TempDir dir;
        const fs::path key = dir / "user.key";
        // Sized before the threads start, so each thread writes an element of its own and the
        // vector is not reallocated under them.
        std::vector<std::string> blobs(8);
        std::vector<std::thread> threads;
        // Each thread builds its own sealer, so they can agree only through the file. If two
        // threads kept different keys, the blobs of one would not open below. The race depends on
        // timing, hence the five rounds.
        for (std::size_t i = 0; i < blobs.size(); ++i)
            threads.emplace_back([&, i] { blobs[i] = LinuxSealer(key).seal("k" + std::to_string(i), ENTROPY, ""); });
        for (auto& t : threads) t.join();
        LinuxSealer reader(key);
        for (std::size_t i = 0; i < blobs.size(); ++i)
            EXPECT_EQ(reader.unseal(blobs[i], ENTROPY), "k" + std::to_string(i));
    }
}

TEST(Sealer, UserSealerIsTheLinuxOne) {
    test::TempDir dir;
    auto sealer = make_user_sealer(dir / "user.key");
    EXPECT_EQ(sealer->unseal(sealer->seal("x", ENTROPY, ""), ENTROPY), "x");
}

}  // namespace
}  // namespace yh::platform
