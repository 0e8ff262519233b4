#include "foundation/settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/text.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "support/support.h"

namespace yh::foundation {
namespace {

namespace fs = std::filesystem;
using core::Json;

Json parse(const std::string& text) { return core::parse_json(text); }

// The value a key gets from an input holding only that key, as JSON text so
// that 35 and 35.0 or 1 and true are told apart.
std::string cleaned(const char* key, const Json& value) {
    Json input = Json::object();
    input[key] = value;
    return core::dumps_compact(core::get(sanitize_settings(input), key));
}

const char* const DEFAULT_FILE = R"({
  "quota_edition": "2025",
  "standard_edition": "2024",
  "discipline": "建筑",
  "ai_enabled": false,
  "ai_consent_version": 0,
  "ai_catalog_consent_version": 0,
  "theme": "light",
  "font_family": "Source Han Serif SC",
  "enter_send": false,
  "ai_provider": "ccswitch",
  "ai_base_url": "",
  "ai_model": "",
  "ai_timeout": 0,
  "update_last_checked": 0.0,
  "update_check_enabled": true,
  "update_channel": "stable",
  "update_ignore_version": "",
  "onboarding_version": 0,
  "ccswitch_base_url": "",
  "ccswitch_model": "",
  "ccswitch_timeout": 0
})";

TEST(Settings, EmptyOrForeignInputGivesExactlyTheDefaults) {
    EXPECT_EQ(core::dumps_pretty(sanitize_settings(Json::object())), DEFAULT_FILE);
    EXPECT_EQ(core::dumps_pretty(sanitize_settings(parse("[1, 2]"))), DEFAULT_FILE);
    EXPECT_EQ(core::dumps_pretty(sanitize_settings(parse(R"({"unknown": 1, "theme": "dark"})"))),
              core::replace_all(DEFAULT_FILE, R"("theme": "light")", R"("theme": "dark")"));
}

TEST(Settings, EveryKeyIsCleanedFromEveryJsonType) {
    const std::string nan_text = cleaned("update_last_checked", Json(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_EQ(nan_text, "0.0");
    struct Case {
        const char* key;
        const char* input;  // JSON
        const char* expected;
    };
    const Case cases[] = {
        {"quota_edition", R"("2016")", R"("2016")"},
        {"quota_edition", R"("2020")", R"("2020")"},
        {"quota_edition", R"("2019")", R"("2025")"},
        {"quota_edition", "2016", R"("2025")"},
        {"quota_edition", "null", R"("2025")"},
        {"standard_edition", R"("2013")", R"("2013")"},
        {"standard_edition", R"(" 2013")", R"("2024")"},
        {"standard_edition", "2013", R"("2024")"},
        {"discipline", R"("市政")", R"("市政")"},
        {"discipline", R"("全部专业")", R"("建筑")"},
        {"discipline", R"("自动判断")", R"("建筑")"},
        {"discipline", "3", R"("建筑")"},
        // integers: false values 0, true 1, reals truncated toward zero, texts of integers
        {"ai_consent_version", "true", "1"},
        {"ai_consent_version", "false", "0"},
        {"ai_consent_version", "null", "0"},
        {"ai_consent_version", "2.9", "2"},
        {"ai_consent_version", "-2.5", "-2"},
        {"ai_consent_version", R"(" 3 ")", "3"},
        {"ai_consent_version", R"("-4")", "-4"},
        {"ai_consent_version", R"("3.5")", "0"},
        {"ai_consent_version", R"("abc")", "0"},
        {"ai_consent_version", R"("")", "0"},
        {"ai_consent_version", "[]", "0"},
        {"ai_consent_version", "[1]", "0"},
        {"ai_consent_version", R"({"a": 1})", "0"},
        {"ai_consent_version", "1e300", "0"},
        {"ai_catalog_consent_version", "7", "7"},
        // truth values: the text "false" is true
        {"enter_send", R"("false")", "true"},
        {"enter_send", R"("")", "false"},
        {"enter_send", "0", "false"},
        {"enter_send", "0.0", "false"},
        {"enter_send", "[]", "false"},
        {"enter_send", "{}", "false"},
        {"enter_send", "[0]", "true"},
        {"enter_send", "0.5", "true"},
        {"update_check_enabled", "null", "false"},
        {"update_check_enabled", R"({"a": 1})", "true"},
        // numbers
        {"update_last_checked", "-5", "0.0"},
        {"update_last_checked", "1700000000", "1700000000.0"},
        {"update_last_checked", "12.25", "12.25"},
        {"update_last_checked", R"(" 1.5e3 ")", "1500.0"},
        {"update_last_checked", R"("x")", "0.0"},
        {"update_last_checked", R"("inf")", "0.0"},
        {"update_last_checked", "true", "1.0"},
        {"update_last_checked", "[1]", "0.0"},
        {"update_channel", R"("beta")", R"("stable")"},
        {"update_channel", "null", R"("stable")"},
        {"update_ignore_version", R"("  v1.2.3  ")", R"("v1.2.3")"},
        {"update_ignore_version", R"("0123456789012345678901234567890123456789")",
         R"("01234567890123456789012345678901")"},
        {"update_ignore_version", "5", R"("5")"},
        {"update_ignore_version", "false", R"("")"},
        {"onboarding_version", "-3", "0"},
        {"onboarding_version", "2.7", "2"},
        {"onboarding_version", R"("2")", "2"},
        {"onboarding_version", R"("two")", "0"},
        {"theme", R"("navy")", R"("navy")"},
        {"theme", R"("Navy")", R"("light")"},
        {"theme", "1", R"("light")"},
        {"font_family", R"("SimSun")", R"("SimSun")"},
        {"font_family", R"("Arial")", R"("Source Han Serif SC")"},
        {"ai_provider", R"("DeepSeek")", R"("deepseek")"},
        {"ai_provider", R"(" 智谱 AI ")", R"("zhipu")"},
        {"ai_provider", R"("openai")", R"("ccswitch")"},
        {"ai_provider", "null", R"("ccswitch")"},
        {"ai_provider", "7", R"("ccswitch")"},
        {"ai_timeout", "7", "0"},
        {"ai_timeout", "8", "8"},
        {"ai_timeout", "180", "180"},
        {"ai_timeout", "181", "0"},
        {"ai_timeout", R"("35")", "35"},
        {"ai_timeout", R"(" 35 ")", "35"},
        {"ai_timeout", "35.9", "35"},
        {"ai_timeout", R"("35.5")", "0"},
        {"ai_timeout", "true", "0"},
        {"ai_timeout", "[30]", "0"},
        {"ai_model", R"("  deepseek-chat  ")", R"("deepseek-chat")"},
        {"ai_model", "false", R"("")"},
        {"ai_base_url", R"(" https://gw.example.com/v1/ ")", R"("https://gw.example.com/v1")"},
        {"ai_base_url", R"("http://10.0.0.5:8080")", R"("")"},
        {"ccswitch_timeout", "30", "30"},  // the local proxy takes it when ai_timeout is false
    };
    for (const auto& c : cases) EXPECT_EQ(cleaned(c.key, parse(c.input)), c.expected) << c.key << " = " << c.input;

    // Limits count characters, not bytes.
    EXPECT_EQ(cleaned("update_ignore_version", Json(core::repeat("版", 40))), "\"" + core::repeat("版", 32) + "\"");
    EXPECT_EQ(cleaned("ai_model", Json(" " + core::repeat("模", 250))), "\"" + core::repeat("模", 200) + "\"");
    const std::string long_url = "https://gw.example.com/" + std::string(400, 'a');
    EXPECT_EQ(cleaned("ai_base_url", Json(long_url)), "\"" + long_url.substr(0, 300) + "\"");
}

TEST(Settings, AiUseNeedsBothConsentsAndAnAcceptedAddress) {
    struct Case {
        const char* input;
        bool enabled;
    };
    const Case cases[] = {
        {R"({"ai_enabled": true, "ai_consent_version": 1})", false},
        {R"({"ai_enabled": true, "ai_catalog_consent_version": 1})", false},
        {R"({"ai_enabled": true, "ai_consent_version": 1, "ai_catalog_consent_version": 1})", true},
        {R"({"ai_enabled": "yes", "ai_consent_version": "2", "ai_catalog_consent_version": 1.5})", true},
        {R"({"ai_enabled": 0, "ai_consent_version": 1, "ai_catalog_consent_version": 1})", false},
        {R"({"ai_enabled": true, "ai_consent_version": 1, "ai_catalog_consent_version": 1,
             "ai_provider": "deepseek", "ai_base_url": "http://192.168.1.20:8000"})",
         false},
        {R"({"ai_enabled": true, "ai_consent_version": 1, "ai_catalog_consent_version": 1,
             "ai_base_url": "HTTP://LOCALHOST:15721/"})",
         true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::get(sanitize_settings(parse(c.input)), "ai_enabled"), c.enabled) << c.input;
}

TEST(Settings, ConnectionValuesMirrorOnlyForTheLocalProxy) {
    const Json local = sanitize_settings(parse(R"({"ai_provider": "ccswitch", "ai_base_url": " ",
        "ccswitch_base_url": "http://127.0.0.1:15721/", "ccswitch_model": " gpt-5.6-sol ", "ai_timeout": 0,
        "ccswitch_timeout": "30"})"));
    EXPECT_EQ(core::get(local, "ai_base_url"), "http://127.0.0.1:15721");
    EXPECT_EQ(core::get(local, "ccswitch_base_url"), "http://127.0.0.1:15721");
    EXPECT_EQ(core::get(local, "ai_model"), "gpt-5.6-sol");
    EXPECT_EQ(core::get(local, "ccswitch_model"), "gpt-5.6-sol");
    EXPECT_EQ(core::dumps(core::get(local, "ai_timeout")), "30");
    EXPECT_EQ(core::dumps(core::get(local, "ccswitch_timeout")), "30");

    // The settings' own values win over the mirrors.
    const Json own = sanitize_settings(parse(R"({"ai_base_url": "http://localhost:9000", "ai_model": "m1",
        "ai_timeout": 20, "ccswitch_base_url": "http://127.0.0.1:15721", "ccswitch_model": "m2",
        "ccswitch_timeout": 30})"));
    EXPECT_EQ(core::get(own, "ccswitch_base_url"), "http://localhost:9000");
    EXPECT_EQ(core::get(own, "ccswitch_model"), "m1");
    EXPECT_EQ(core::get(own, "ccswitch_timeout"), 20);

    const Json remote = sanitize_settings(parse(R"({"ai_provider": "DeepSeek", "ai_base_url": "",
        "ccswitch_base_url": "http://127.0.0.1:15721", "ccswitch_model": "x", "ccswitch_timeout": 30,
        "ai_model": "deepseek-chat", "ai_timeout": 60})"));
    EXPECT_EQ(core::get(remote, "ai_provider"), "deepseek");
    EXPECT_EQ(core::get(remote, "ai_base_url"), "");
    EXPECT_EQ(core::get(remote, "ai_model"), "deepseek-chat");
    EXPECT_EQ(core::get(remote, "ai_timeout"), 60);
    EXPECT_EQ(core::get(remote, "ccswitch_base_url"), "");
    EXPECT_EQ(core::get(remote, "ccswitch_model"), "");
    EXPECT_EQ(core::dumps(core::get(remote, "ccswitch_timeout")), "0");
}

TEST(Settings, ValidateAiEndpoint) {
    const std::string account = ENDPOINT_CREDENTIALS_MESSAGE;
    const std::string https = ENDPOINT_HTTPS_MESSAGE;
    const std::string invalid = ENDPOINT_INVALID_MESSAGE;
    struct Case {
        const char* input;
        std::string accepted;  // when error is empty
        std::string error;
    };
    const Case cases[] = {
        {"", "", ""},
        {"  ///  ", "", ""},
        {"https://api.example.com/v1/", "https://api.example.com/v1", ""},
        {" HTTPS://Api.Example.com// ", "HTTPS://Api.Example.com", ""},
        {"https://例子.example.cn/api", "https://例子.example.cn/api", ""},
        {"http://127.0.0.1:15721/", "http://127.0.0.1:15721", ""},
        {"HTTP://LOCALHOST:15721/", "HTTP://LOCALHOST:15721", ""},
        {"http://localhost", "http://localhost", ""},
        {"http://[::1]:15721/v1", "http://[::1]:15721/v1", ""},
        {"https://[2001:db8::1]:443", "https://[2001:db8::1]:443", ""},
        {"http://192.168.1.10:8080", "", https},
        {"http://10.0.0.5", "", https},
        {"http://example.com/v1", "", https},
        {"http://127.0.0.2", "", https},
        {"http://localhost.example.com", "", https},
        {"https://user:pass@api.example.com", "", account},
        {"https://user@api.example.com", "", account},
        {"https://:secret@api.example.com", "", account},
        {"http://user:pw@127.0.0.1:15721", "", account},
        {"https://api.example.com/v1?key=abc", "", account},
        {"https://api.example.com/v1?", "", account},
        {"https://api.example.com/#part", "", account},
        {"ftp://files.example.com", "", invalid},
        {"file:///etc/passwd", "", invalid},
        {"api.example.com", "", invalid},
        {"127.0.0.1:15721", "", invalid},
        {"localhost:15721", "", invalid},
        {"https://", "", invalid},
        {"https:api.example.com", "", invalid},
        {"https:///v1", "", invalid},
        {"http://[::1:15721", "", invalid},
        {"http://::1]:15721", "", invalid},
        {"http://[not-an-address]/", "", invalid},
        {"https://api.exa mple.com", "", invalid},
        {"https://api.example.com/v1\r\nX-Injected: 1", "", invalid},
    };
    for (const auto& c : cases) {
        if (c.error.empty()) {
            EXPECT_EQ(validate_ai_endpoint(c.input), c.accepted) << c.input;
            continue;
        }
        try {
            validate_ai_endpoint(c.input);
            ADD_FAILURE() << "accepted: " << c.input;
        } catch (const core::ValueError& e) {
            EXPECT_EQ(e.what(), c.error) << c.input;
        }
    }
    EXPECT_EQ(validate_ai_endpoint(Json(nullptr)), "");
    EXPECT_THROW(validate_ai_endpoint(Json(12)), core::ValueError);
}

class SettingsFileTest : public ::testing::Test {
  protected:
    test::ScopedAppData appdata;
    fs::path file = settings_path();
};

TEST_F(SettingsFileTest, SavedFileFormatIsExact) {
    Json s = sanitize_settings(Json::object());
    s["discipline"] = "园林";
    s["update_last_checked"] = 1700000000.5;
    s["ai_timeout"] = 30.0;
    s["extra"] = "dropped";
    save_settings(s);
    const std::string expected = core::replace_all(
        core::replace_all(core::replace_all(DEFAULT_FILE, R"("discipline": "建筑")", R"("discipline": "园林")"),
                          R"("update_last_checked": 0.0)", R"("update_last_checked": 1700000000.5)"),
        "\"ai_timeout\": 0,", "\"ai_timeout\": 30,");
    EXPECT_EQ(test::read_text(file),
              core::replace_all(expected, "\"ccswitch_timeout\": 0", "\"ccswitch_timeout\": 30"));
    EXPECT_FALSE(fs::exists(core::replace_extension(file, "tmp")));
    EXPECT_EQ(load_settings(), sanitize_settings(s));
}

TEST_F(SettingsFileTest, BadFilesLoadAsDefaults) {
    EXPECT_EQ(load_settings(), sanitize_settings(Json::object()));
    const std::string cases[] = {"[1, 2]", "{\"theme\": \"dark\"", "\xff\xfe", "", "\"dark\"", "\xef\xbb\xbf{}"};
    for (const auto& content : cases) {
        test::write_text(file, content);
        EXPECT_EQ(load_settings(), sanitize_settings(Json::object())) << content;
    }
    test::write_text(file, R"({"ai_enabled": true, "ai_consent_version": 1, "theme": "ink", "ai_timeout": "35"})");
    const Json loaded = load_settings();
    EXPECT_EQ(core::get(loaded, "ai_enabled"), false);
    EXPECT_EQ(core::get(loaded, "theme"), "ink");
    EXPECT_EQ(core::dumps(core::get(loaded, "ai_timeout")), "35");
}

// Whatever stands where the settings file belongs, the start goes on with
// the defaults at once: a pipe is not waited on, a link to an endless device
// and a file far too large are not read into memory. A save replaces them.
TEST_F(SettingsFileTest, APipeADeviceOrAHugeFileInPlaceOfTheSettingsLoadsTheDefaults) {
    struct Case {
        const char* what;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }},
        {"a file above the cap",
         [&] {
             test::write_text(file, "{}");
             fs::resize_file(file, core::READ_FILE_LIMIT + 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(file);
        c.plant();
        auto loaded = std::make_shared<Json>();
        const fs::path path = file;
        const bool ended = test::ends_within(
            20, [loaded] { *loaded = load_settings(); },
            [path] {
                // A writer that comes and goes lets a blocked open of the pipe through.
                const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) ::close(fd);
            });
        ASSERT_TRUE(ended) << "loading the settings blocked";
        EXPECT_EQ(*loaded, sanitize_settings(Json::object()));
        save_settings(Json{{"theme", "dark"}});
        EXPECT_EQ(core::get(load_settings(), "theme"), "dark");
    }
}

TEST_F(SettingsFileTest, MalformedFileIsKeptBeforeTheNextSave) {
    std::vector<std::string> logged;
    set_log_sink_for_testing([&](LogLevel, const std::string&, const std::string& m) { logged.push_back(m); });
    test::write_text(file, "{\"theme\": \"dark\",,}");
    save_settings(parse(R"({"theme": "navy"})"));
    auto kept_copies = [&] { return test::contents_of_files_named(file.parent_path(), "settings.json.corrupt-"); };
    EXPECT_EQ(kept_copies(), std::vector<std::string>{"{\"theme\": \"dark\",,}"});
    EXPECT_EQ(core::get(load_settings(), "theme"), "navy");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("settings.json.corrupt-"), std::string::npos);

    // A later malformed file is kept beside the first; a good file is never kept.
    test::write_text(file, "[]");
    save_settings(Json::object());
    save_settings(Json::object());
    EXPECT_EQ(kept_copies(), (std::vector<std::string>{"[]", "{\"theme\": \"dark\",,}"}));
    set_log_sink_for_testing(nullptr);
    EXPECT_EQ(logged.size(), 2u);
}

TEST(Settings, CcswitchOverridesNeverExportAKey) {
    const char* names[] = {"AI_PROVIDER",       "AI_BASE_URL",    "AI_MODEL",         "AI_TIMEOUT",      "AI_API_KEY",
                           "CCSWITCH_BASE_URL", "CCSWITCH_MODEL", "CCSWITCH_TIMEOUT", "CCSWITCH_API_KEY"};
    std::vector<std::unique_ptr<test::ScopedEnv>> guards;
    for (const char* n : names) guards.push_back(std::make_unique<test::ScopedEnv>(n, "stale"));
    auto env = [](const char* n) -> std::optional<std::string> {
        const char* v = std::getenv(n);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };

    apply_ccswitch_overrides(parse(R"({"ai_model": "gpt-5.6-sol", "ai_timeout": 30})"));
    EXPECT_EQ(env("AI_PROVIDER"), "ccswitch");
    EXPECT_EQ(env("AI_BASE_URL"), "http://127.0.0.1:15721");
    EXPECT_EQ(env("AI_MODEL"), "gpt-5.6-sol");
    EXPECT_EQ(env("AI_TIMEOUT"), "30");
    EXPECT_EQ(env("CCSWITCH_BASE_URL"), "http://127.0.0.1:15721");
    EXPECT_EQ(env("CCSWITCH_MODEL"), "gpt-5.6-sol");
    EXPECT_EQ(env("CCSWITCH_TIMEOUT"), "30");
    EXPECT_EQ(env("AI_API_KEY"), std::nullopt);
    EXPECT_EQ(env("CCSWITCH_API_KEY"), std::nullopt);

    apply_ccswitch_overrides(parse(R"({"ai_provider": "zhipu"})"));
    EXPECT_EQ(env("AI_PROVIDER"), "zhipu");
    EXPECT_EQ(env("AI_BASE_URL"), provider_config("zhipu").default_base_url);
    EXPECT_EQ(env("AI_MODEL"), std::nullopt);
    EXPECT_EQ(env("AI_TIMEOUT"), std::nullopt);
    for (const char* n : {"CCSWITCH_BASE_URL", "CCSWITCH_MODEL", "CCSWITCH_TIMEOUT", "AI_API_KEY"})
        EXPECT_EQ(env(n), std::nullopt) << n;
}

}  // namespace
}  // namespace yh::foundation
