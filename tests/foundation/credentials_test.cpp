/*
 * Covers saving, loading and deleting provider keys in a JSON file whose values are sealed with a
 * key kept in a second file. Most cases use a fixture with a temporary folder and look at the raw
 * file as well as at what the store returns, because the file's format, permissions and foreign
 * entries are part of the contract. Loading answers with empty text when an entry can't be opened,
 * while saving sets a malformed file aside before writing a new one. The last test covers masking
 * a key in texts and JSON.
 */
#include "foundation/credentials.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "core/digest.h"
#include "core/json.h"
#include "core/text.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "platform/sealer_linux.h"
#include "support/support.h"

namespace yh::foundation {
namespace {

namespace fs = std::filesystem;
using core::Json;

// The member order matters: file and store are initialised from dir, and on destruction the folder
// goes last.
class CredentialStoreTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    fs::path file = dir / "credentials.json";
    CredentialStore store{file, std::make_shared<platform::LinuxSealer>(dir / "credentials.key")};

    Json stored() const { return core::parse_json(test::read_text(file)); }
    std::string entry(const char* name) const { return core::get_text(stored(), name); }
};

TEST_F(CredentialStoreTest, RoundTripTrimsBlanksAndNeverStoresClearText) {
    store.save_api_key("deepseek", "  sk-deep-123 \n");
    EXPECT_EQ(store.load_api_key("deepseek"), "sk-deep-123");
    // Provider names are matched without regard to case, so both spellings reach one entry.
    EXPECT_EQ(store.load_api_key("DeepSeek"), "sk-deep-123");
    EXPECT_EQ(store.load_api_key("zhipu"), "");
    const std::string text = test::read_text(file);
    EXPECT_EQ(text.find("sk-deep"), std::string::npos);
    ASSERT_TRUE(core::starts_with(entry("deepseek"), "dpapi:"));
    // The prefix "dpapi:" is six characters long; what follows it must decode as base64.
    EXPECT_TRUE(core::base64_decode(entry("deepseek").substr(6)).has_value());
}

TEST_F(CredentialStoreTest, BlankKeyKeepsTheEntryAndCreatesNoFile) {
    // Blank input means "no change", not "clear the key"; removing one takes delete_api_key.
    store.save_api_key("zhipu", "   ");
    EXPECT_FALSE(fs::exists(file));
    store.save_api_key("zhipu", "zk-1");
    const std::string before = test::read_text(file);
    store.save_api_key("zhipu", "");
    store.save_api_key("zhipu", " \t ");
    EXPECT_EQ(test::read_text(file), before);
    EXPECT_EQ(store.load_api_key("zhipu"), "zk-1");
}

TEST_F(CredentialStoreTest, LabelAddressesTheProviderKey) {
    store.save_api_key("智谱 AI", "zk-label");
    EXPECT_EQ(store.load_api_key("zhipu"), "zk-label");
    EXPECT_EQ(store.load_api_key("智谱 AI"), "zk-label");
    EXPECT_TRUE(stored().contains("zhipu"));
    store.save_api_key("something else", "cc-key");  // unknown names address the local proxy
    EXPECT_EQ(store.load_api_key("ccswitch"), "cc-key");
}

TEST_F(CredentialStoreTest, EntriesThatCannotBeOpenedLoadEmpty) {
    store.save_api_key("deepseek", "sk-real");
    std::string body = entry("deepseek").substr(6);
    auto raw = *core::base64_decode(body);
    // Flips one bit in the middle of the blob. Its length and base64 form stay valid, so decoding
    // can't catch the damage and opening the blob has to.
    raw[raw.size() / 2] = static_cast<char>(raw[raw.size() / 2] ^ 0x20);
    // The values fail at different stages: the missing prefix, the decoding, or the opening of the
    // blob. The case with a blank holds an otherwise good body, which shows that decoding doesn't
    // skip spaces.
    const std::pair<const char*, std::string> cases[] = {
        {"clear text", "sk-plain"},
        {"prefix only", "dpapi:"},
        {"not base64", "dpapi:!!not base64!!"},
        {"base64 with blanks", "dpapi: " + body},
        {"damaged blob", "dpapi:" + core::base64_encode(raw)},
        {"not sealed", "dpapi:" + core::base64_encode("sk-plain")},
    };
    for (const auto& [what, value] : cases) {
        Json j = Json::object();
        j["deepseek"] = value;
        test::write_text(file, core::dumps_compact(j));
        EXPECT_EQ(store.load_api_key("deepseek"), "") << what;
    }
    // A number in place of text must also load as empty rather than raise a type error.
    test::write_text(file, R"({"deepseek":12})");
    EXPECT_EQ(store.load_api_key("deepseek"), "");
}

TEST_F(CredentialStoreTest, BlobFromAnotherKeyFileOrWithoutKeyFileLoadsEmpty) {
    store.save_api_key("deepseek", "sk-a");
    // Shares the JSON file with store but seals with a different key file, so each can open just
    // the entries it wrote.
    CredentialStore other(file, std::make_shared<platform::LinuxSealer>(dir / "other.key"));
    EXPECT_EQ(other.load_api_key("deepseek"), "");
    other.save_api_key("zhipu", "zk-b");  // creates other.key; the first entry stays
    // The other store rewrote the whole file without being able to open this entry, so sealed
    // values it doesn't own must pass through unchanged.
    EXPECT_EQ(store.load_api_key("deepseek"), "sk-a");
    EXPECT_EQ(store.load_api_key("zhipu"), "");
    fs::remove(dir / "credentials.key");
    EXPECT_EQ(store.load_api_key("deepseek"), "");
    // Loading must not create a missing key file; a fresh key couldn't open the existing entries
    // anyway.
    EXPECT_FALSE(fs::exists(dir / "credentials.key"));
}

TEST_F(CredentialStoreTest, ExactFileFormat) {
    test::write_text(file, R"({"other": {"x": [1, 2.5]}, "note": "中文"})");
    store.save_api_key("zhipu", "z1");
    store.save_api_key("deepseek", "d1");
    store.save_api_key("zhipu", "z2");  // overwriting keeps the first-stored position
    const Json j = stored();
    const std::string expected = R"({"other":{"x":[1,2.5]},"note":"\u4e2d\u6587","zhipu":")" +
                                 core::get_text(j, "zhipu") + R"(","deepseek":")" + core::get_text(j, "deepseek") +
                                 R"("})";
    EXPECT_EQ(test::read_text(file), expected);
    EXPECT_EQ(store.load_api_key("zhipu"), "z2");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(dir / "credentials.tmp"));
    EXPECT_FALSE(fs::exists(dir / "credentials.json.corrupt"));
}

TEST_F(CredentialStoreTest, DeleteRemovesOnlyAnExistingEntry) {
    // The uneven spacing reveals a rewrite: any save would turn it into compact JSON, as the
    // deletion below does. The entry is removed by name and need not be openable.
    const std::string odd = "{ \"deepseek\" : \"dpapi:AAAA\",\n \"zz\": 1 }";
    test::write_text(file, odd);
    store.delete_api_key("zhipu");
    EXPECT_EQ(test::read_text(file), odd) << "no entry: the file is not rewritten";
    store.delete_api_key("DeepSeek");
    EXPECT_EQ(test::read_text(file), R"({"zz":1})");
    store.delete_api_key("deepseek");
    fs::remove(file);
    store.delete_api_key("deepseek");
    // Deleting from an absent file must not create one.
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(CredentialStoreTest, MalformedFileIsKeptAsideNotOverwritten) {
    std::vector<std::string> logged;
    set_log_sink_for_testing([&](LogLevel, const std::string&, const std::string& m) { logged.push_back(m); });
    // Covers an array, cut-off JSON, invalid UTF-8, an empty file and a bare string. The first and
    // last are valid JSON but not objects, and count as malformed too.
    const std::string cases[] = {"[1, 2]", "{\"deepseek\": \"dpapi:", "\xff\xfe{}", "", "\"text\""};
    std::vector<std::string> kept;
    for (const auto& content : cases) {
        test::write_text(file, content);
        EXPECT_EQ(store.load_api_key("deepseek"), "");
        EXPECT_EQ(test::read_text(file), content) << "loading never touches the file";
        store.save_api_key("deepseek", "sk-new");
        // Every damaged copy stays, each under a name of its own.
        kept.push_back(content);
        // The copies are compared by content, so the expected list is sorted and doesn't depend on
        // the order in which they were made.
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(test::contents_of_files_named(dir.path(), "credentials.json.corrupt-"), kept);
        const Json j = stored();
        EXPECT_EQ(j.size(), 1u);
        EXPECT_EQ(store.load_api_key("deepseek"), "sk-new");
        fs::remove(file);
    }
    // The sink refers to the local vector and has to be removed before that goes out of scope.
    set_log_sink_for_testing(nullptr);
    // One message per damaged file, although each round loads twice and saves once.
    ASSERT_EQ(logged.size(), std::size(cases));
    EXPECT_NE(logged.front().find("credentials.json.corrupt-"), std::string::npos);
    for (const auto& m : logged) EXPECT_EQ(m.find("sk-new"), std::string::npos);
}

TEST(CredentialStoreConcurrency, ParallelSavesLoseNoEntry) {
    const char* providers[] = {"ccswitch", "deepseek", "zhipu"};
    // A lost update depends on timing, so the race is repeated. The new folder in each round makes
    // the threads compete for creating the key file again.
    for (int round = 0; round < 10; ++round) {
        test::TempDir dir;
        const fs::path file = dir / "credentials.json";
        // Holds the three threads until all have built their stores, so that the saves start close
        // together.
        std::latch start(3);
        std::vector<std::thread> threads;
        for (int i = 0; i < 3; ++i)
            threads.emplace_back([&, i] {
                // Each thread has its own store object and sealer (all racing
                // to create the first key): only the process-wide lock keeps
                // the read-modify-writes apart.
                CredentialStore s(file, std::make_shared<platform::LinuxSealer>(dir / "credentials.key"));
                start.arrive_and_wait();
                s.save_api_key(providers[i], "key-" + std::to_string(i));
            });
        for (auto& t : threads) t.join();
        CredentialStore reader(file, std::make_shared<platform::LinuxSealer>(dir / "credentials.key"));
        for (int i = 0; i < 3; ++i) EXPECT_EQ(reader.load_api_key(providers[i]), "key-" + std::to_string(i));
    }
}

TEST(UserCredentialStore, UsesThePerUserFolder) {
    test::ScopedAppData appdata;
    save_api_key("zhipu", " zk-user ");
    EXPECT_EQ(load_api_key("智谱 AI"), "zk-user");
    EXPECT_EQ(credentials_path(), app_data_dir() / "credentials.json");
    EXPECT_TRUE(fs::exists(credentials_path()));
    EXPECT_EQ(fs::file_size(sealing_key_path()), platform::SEALING_KEY_BYTES);
    EXPECT_EQ(sealing_key_path().parent_path(), appdata.base() / "Yanheng");
    delete_api_key("zhipu");
    EXPECT_EQ(load_api_key("zhipu"), "");
    // Deleting the last entry leaves an empty object, not a missing file.
    EXPECT_EQ(test::read_text(credentials_path()), "{}");
}

// The key and every run of six or more of its characters, wherever a text
// holds them; shorter runs and ordinary text stay.
TEST(KeyMasking, TheKeyAndEveryLongRunOfItAreMasked) {
    const std::string key = "sk-4b7e204918375562a9c1f0d3e8b6a7c5";
    struct Case {
        const char* text;
        const char* masked;
    };
    // A run is replaced by six asterisks whatever its length. In the fourth case the whole key is
    // followed directly by its own first nine characters; these are two runs, hence twelve
    // asterisks.
    const Case cases[] = {
        {"密钥 sk-4b7e204918375562a9c1f0d3e8b6a7c5 可用吗？", "密钥 ****** 可用吗？"},
        {"编号 204918375562 对吗", "编号 ****** 对吗"},          // a digit run of the key
        {"前缀sk-4b7e2和尾巴b6a7c5", "前缀******和尾巴******"},  // two runs, next to CJK
        {"sk-4b7e204918375562a9c1f0d3e8b6a7c5sk-4b7e20", "************"},
        {"20491 与 b6a7c 太短", "20491 与 b6a7c 太短"},  // five characters are no run
        {"C30 混凝土 200mm 厚，编码 010101001", "C30 混凝土 200mm 厚，编码 010101001"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(mask_api_key(c.text, key), c.masked) << c.text;
    EXPECT_EQ(mask_api_key("bad sk-secret-42 and sk-secret-42.", "sk-secret-42"), "bad ****** and ******.");
    // A key shorter than six characters can't contain a long enough run, so it stays even when it
    // appears whole.
    EXPECT_EQ(mask_api_key("short keys stay: abcde", "abcde"), "short keys stay: abcde");

    // Masking reaches nested objects, arrays and member names as well as values. In "x9c1f0d3e8"
    // the x isn't part of the run and stays, and the number 1 is left as it is.
    const Json masked = mask_api_key_in(
        Json{{"error", "echo " + key}, {"codes", {{"204918375562", "unverified"}}}, {"list", {1, "x9c1f0d3e8"}}}, key);
    EXPECT_EQ(masked,
              (Json{{"error", "echo ******"}, {"codes", {{"******", "unverified"}}}, {"list", {1, "x******"}}}));
}

}  // namespace
}  // namespace yh::foundation
