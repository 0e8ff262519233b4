/*
 * Checks how release announcements are read, judged and fetched. The table tests call the version,
 * interval, address and payload functions directly, without a server. The ReleaseCheckTest cases
 * queue replies per path on a loopback HTTPS server, run a check against it, then compare both the
 * release chosen and the paths requested, because which source gets asked, and when, is part of
 * the behaviour. Replies have to be pushed before the check that uses them, and recorded requests
 * pile up over a test, so later expectations still list the earlier calls.
 */
#include "services/release_check.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "services/loopback_https.h"
#include "support/fake_chat_server.h"
#include "support/support.h"

namespace yh::services {
namespace {

using Key = std::vector<long long>;
// Has the accepted form of a digest: 64 lowercase hex characters. A test that needs a bad digest
// changes either the length or a character.
const std::string SHA = std::string(64, 'a');

// The key is built from the dot-separated parts. The digits inside one part are joined, so
// "1.2rc3" gives {1, 23}, and the first part without a digit ends the key, so "1.x.3" gives {1}
// and drops the 3. If nothing was collected the key is {0}, not an empty vector. Full-width digits
// count as digits, and a number too large for long long is held at its maximum instead of
// wrapping.
TEST(VersionKey, Table) {
    const std::vector<std::pair<std::string, Key>> cases = {
        {"v1.2.3", {1, 2, 3}},
        {"V1.2.3", {1, 2, 3}},
        {"  1.2.3 \t", {1, 2, 3}},
        {"1.2.3", {1, 2, 3}},
        {"1.2rc3", {1, 23}},
        {"1.x.3", {1}},
        {"1..2", {1}},
        {"", {0}},
        {"abc", {0}},
        {"0", {0}},
        {"0.0", {0, 0}},
        {"vv2", {2}},
        {"１.２", {1, 2}},
        {"1.2-beta", {1, 2}},
        {"99999999999999999999", {9223372036854775807LL}},
    };
    for (const auto& [text, key] : cases) EXPECT_EQ(version_key(text), key) << "'" << text << "'";
}

// Parts compare as numbers, so 1.10 is above 1.9 although it sorts lower as text. When one key is
// a prefix of the other the longer one is newer, which makes 1.2.0 newer than 1.2. A "-beta"
// suffix adds no digits, so 1.2-beta and 1.2 have equal keys and neither is newer.
TEST(IsNewer, ComparesElementByElementWithPrefixSmaller) {
    struct Case {
        const char* candidate;
        const char* current;
        bool newer;
    };
    const Case cases[] = {
        {"1.10", "1.9", true},       {"1.9", "1.10", false},      {"1.2.0", "1.2", true},
        {"1.2", "1.2.0", false},     {"1.2-beta", "1.2", false},  {"1.2", "1.2-beta", false},
        {"v0.9.14", "0.9.13", true}, {"0.9.13", "0.9.13", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_newer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
}

// A last-check time that is missing, zero, negative, NaN or of an unusable type makes the check
// due, so a damaged setting cannot switch checks off. The limit itself is included: exactly 86400
// seconds ago is due, 86399 is not.
TEST(ShouldCheck, Table) {
    const double now = 1'700'000'000;
    struct Case {
        Json last;
        long long interval;
        bool due;
    };
    const Case cases[] = {
        {Json(), CHECK_INTERVAL_SECONDS, true},
        {0, CHECK_INTERVAL_SECONDS, true},
        {-5.0, CHECK_INTERVAL_SECONDS, true},
        {now - 86400, CHECK_INTERVAL_SECONDS, true},
        {now - 86399, CHECK_INTERVAL_SECONDS, false},
        {now - 23 * 3600, CHECK_INTERVAL_SECONDS, false},
        {std::to_string(static_cast<long long>(now - 86400)), CHECK_INTERVAL_SECONDS, true},
        {"not a number", CHECK_INTERVAL_SECONDS, true},
        {Json::array({1}), CHECK_INTERVAL_SECONDS, true},
        {now - 59, 10, false},  // an interval below a minute counts as one minute
        {now - 60, 10, true},
        {std::numeric_limits<double>::quiet_NaN(), CHECK_INTERVAL_SECONDS, true},
    };
    for (const auto& c : cases) EXPECT_EQ(should_check(c.last, now, c.interval), c.due) << c.last.dump();
}

TEST(SafeHttpsUrl, NeedsHttpsAHostAndNoAccount) {
    for (const char* good : {"https://example.test/a.zip", "HTTPS://example.test:8443/x?y=1", "https://127.0.0.1/p"})
        EXPECT_TRUE(is_safe_https_url(good)) << good;
    for (const char* bad :
         {"", "http://example.test/a.zip", "ftp://example.test/a", "https://user@example.test/a",
          "https://:pw@example.test/a", "https://user:pw@example.test/a", "https:///a.zip", "https:/example.test/a",
          "https://exa mple.test/", "//example.test/a", "example.test/a.zip"})
        EXPECT_FALSE(is_safe_https_url(bad)) << bad;
}

// Starts from the smallest payload the parser accepts, a lone version, so that a refusal can only
// come from the fields in `extra`. A key in `extra` replaces the default of the same name.
Json manifest(Json extra) {
    Json p = {{"version", "1.0.0"}};
    for (auto& [k, v] : extra.items()) p[k] = v;
    return p;
}

// Several fields have alternative names, and a blank or zero value passes the search on: the empty
// tag_name gives way to tag, size 0 to bytes, and null notes to release_notes. Values are
// normalised on the way: the digest loses its "SHA256:" prefix and becomes lowercase, "12345"
// becomes a number, "yes" becomes true and the channel is trimmed and lowercased.
TEST(ParseReleasePayload, ReadsTheManifestFields) {
    const Json payload = {
        {"version", " 2.1.0 "},
        {"tag_name", ""},
        {"tag", "release-2.1"},
        {"size", 0},
        {"bytes", "12345"},
        {"download_url", " https://dl.example.test/p.zip "},
        {"sha256", "SHA256:" + std::string(64, 'A')},
        {"release_url", "https://example.test/r"},
        {"created_at", "2026-05-01T08:00:00Z"},
        {"notes", Json()},
        {"release_notes", "- 修复导入\n\n* 更快的检索  \n---\n  plain  "},
        {"body", "ignored"},
        {"required", "yes"},
        {"channel", " Beta "},
    };
    const ReleaseInfo info = parse_release_payload(payload, OFFICIAL_SOURCE_LABEL, "https://fallback.test/");
    // In the notes the blank line is dropped, but "---" consists only of bullet characters and
    // stays as an empty entry once they are stripped. The text in `body` is not used, since
    // release_notes comes first.
    EXPECT_EQ(info.to_dict(), Json({{"version", "2.1.0"},
                                    {"tag", "release-2.1"},
                                    {"url", "https://example.test/r"},
                                    {"source", "官方更新源"},
                                    {"published_at", "2026-05-01T08:00:00Z"},
                                    {"notes", {"修复导入", "更快的检索", "", "plain"}},
                                    {"download_url", "https://dl.example.test/p.zip"},
                                    {"sha256", std::string(64, 'a')},
                                    {"size", 12345},
                                    {"mandatory", true},
                                    {"channel", "beta"}}));
    // With only a version given, the tag is built by putting "v" in front of it, the page address
    // falls back to the third argument and the channel becomes "stable".
    const ReleaseInfo bare = parse_release_payload(manifest({}), OFFICIAL_SOURCE_LABEL, "https://fallback.test/");
    EXPECT_EQ(bare.tag, "v1.0.0");
    EXPECT_EQ(bare.url, "https://fallback.test/");
    EXPECT_EQ(bare.channel, "stable");
    EXPECT_TRUE(bare.notes.empty() && bare.download_url.empty() && bare.sha256.empty());
    EXPECT_EQ(bare.size, 0);
    EXPECT_FALSE(bare.mandatory);
}

// A version taken from a tag loses its leading v or V, while the tag keeps its spelling. A size
// that is text without a number, negative or boolean counts as unknown, which is 0, and 2.9 is cut
// to 2.
TEST(ParseReleasePayload, VersionTagSizeAndNotesTable) {
    struct Case {
        Json payload;
        std::string version, tag;
        long long size;
        std::vector<std::string> notes;
    };
    // Empty notes text is still an answer: with notes "" the body "x" is not consulted, unlike
    // null notes, which pass on to the next name. In a list, blank and null entries are dropped
    // and the number 3 becomes "3". The size 1073741824 is the largest accepted; the refusal table
    // holds the next value. Version "0.0" is usable because its key is {0, 0}, not the {0} that
    // also stands for no version.
    const Case cases[] = {
        {{{"tag_name", "v2.0.1"}}, "2.0.1", "v2.0.1", 0, {}},
        {{{"tag", "V3"}}, "3", "V3", 0, {}},
        {{{"version", "2.0.1"}}, "2.0.1", "v2.0.1", 0, {}},
        {manifest({{"size", 1073741824}}), "1.0.0", "v1.0.0", 1073741824, {}},
        {manifest({{"size", 2.9}}), "1.0.0", "v1.0.0", 2, {}},
        {manifest({{"size", "abc"}}), "1.0.0", "v1.0.0", 0, {}},
        {manifest({{"size", -3}}), "1.0.0", "v1.0.0", 0, {}},
        {manifest({{"size", true}}), "1.0.0", "v1.0.0", 0, {}},
        {manifest({{"notes", {" a ", "", 3, Json()}}}), "1.0.0", "v1.0.0", 0, {"a", "3"}},
        {manifest({{"notes", ""}, {"body", "x"}}), "1.0.0", "v1.0.0", 0, {}},
        {manifest({{"notes", Json::object()}}), "1.0.0", "v1.0.0", 0, {}},
        {{{"version", "0.0"}}, "0.0", "v0.0", 0, {}},
    };
    for (const auto& c : cases) {
        const ReleaseInfo info = parse_release_payload(c.payload, OFFICIAL_SOURCE_LABEL, "");
        EXPECT_EQ(info.version, c.version) << c.payload.dump();
        EXPECT_EQ(info.tag, c.tag) << c.payload.dump();
        EXPECT_EQ(info.size, c.size) << c.payload.dump();
        EXPECT_EQ(info.notes, c.notes) << c.payload.dump();
    }
}

// Each row breaks one rule and pins the exact message. "abc" and "0" both give the key {0}, so
// they share the message about the version. The oversized text and 1e300 do not fit in a long long
// and have to be refused as too large, not wrapped into a small number that passes.
TEST(ParseReleasePayload, RefusedPayloadsTable) {
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json::array({1}), "release response must be an object"},
        {"text", "release response must be an object"},
        {Json::object(), "release response has no usable version"},
        {{{"version", "abc"}}, "release response has no usable version"},
        {{{"version", "0"}}, "release response has no usable version"},
        {{{"version", 0}, {"tag", "v"}}, "release response has no usable version"},
        {manifest({{"size", 1073741825}}), "release package is too large"},
        {manifest({{"size", "99999999999999999999999"}}), "release package is too large"},
        {manifest({{"size", 1e300}}), "release package is too large"},
        {manifest({{"download_url", "http://example.test/p.zip"}}), "release response has an unsafe download_url"},
        {manifest({{"url", "https://user@example.test/p.zip"}}), "release response has an unsafe download_url"},
        {manifest({{"package_url", "https:///p.zip"}}), "release response has an unsafe download_url"},
        {manifest({{"sha256", std::string(63, 'a')}}), "release response has invalid sha256"},
        {manifest({{"hash", std::string(64, 'g')}}), "release response has invalid sha256"},
    };
    for (const auto& [payload, message] : cases) {
        // Only core::ValueError is caught. Any other exception type leaves the test body and fails
        // the test, so the type is checked along with the message.
        try {
            parse_release_payload(payload, OFFICIAL_SOURCE_LABEL, "");
            ADD_FAILURE() << "accepted " << payload.dump();
        } catch (const core::ValueError& e) {
            EXPECT_EQ(std::string(e.what()), message) << payload.dump();
        }
    }
}

// Assets are searched in order and the first one with an address wins. Here the text entry and the
// asset without an address are skipped, and the third has an empty browser_download_url, so its
// download_url a.zip is taken together with its size, read from "2048". The release page comes
// from html_url, because `url` here is an API address.
TEST(ParseReleasePayload, PublicFeedsTakeTheArchiveFromTheAssetsBeforeUrl) {
    const Json feed = {
        {"tag_name", "v1.4.0"},
        {"url", "https://api.example.test/repos/o/r/releases/1"},
        {"html_url", "https://example.test/o/r/releases/tag/v1.4.0"},
        {"assets",
         {"not a map",
          {{"name", "notes.txt"}},
          {{"browser_download_url", ""}, {"download_url", "https://dl.example.test/a.zip"}, {"size", "2048"}},
          {{"browser_download_url", "https://dl.example.test/b.zip"}, {"size", 1}}}},
        {"sha256", SHA},
    };
    for (const char* label : {GITHUB_SOURCE_LABEL, GITEE_SOURCE_LABEL}) {
        const ReleaseInfo info = parse_release_payload(feed, label, "https://example.test/o/r/releases");
        EXPECT_EQ(info.download_url, "https://dl.example.test/a.zip") << label;
        EXPECT_EQ(info.size, 2048) << label;
        EXPECT_EQ(info.url, "https://example.test/o/r/releases/tag/v1.4.0");
    }
    // The manifest's own `url` is its archive address.
    EXPECT_EQ(parse_release_payload(feed, OFFICIAL_SOURCE_LABEL, "").download_url,
              "https://api.example.test/repos/o/r/releases/1");
    // Without assets a public feed still falls back to `url`; a given size is kept.
    Json no_assets = feed;
    no_assets.erase("assets");
    no_assets["size"] = 7;
    EXPECT_EQ(parse_release_payload(no_assets, GITHUB_SOURCE_LABEL, "").download_url,
              "https://api.example.test/repos/o/r/releases/1");
    // The asset offers 2048, but the feed's own size of 99 comes first.
    Json sized = feed;
    sized["size"] = 99;
    EXPECT_EQ(parse_release_payload(sized, GITHUB_SOURCE_LABEL, "").size, 99);
    // An asset's size is not held to the cap here; the download refuses it.
    Json huge = feed;
    // The value is above the 1073741824 that a payload's own size may reach, and also above 32
    // bits, so the size must stay a 64-bit number all the way.
    huge["assets"] = {{{"browser_download_url", "https://dl.example.test/h.zip"}, {"size", 5000000000LL}}};
    EXPECT_EQ(parse_release_payload(huge, GITEE_SOURCE_LABEL, "").size, 5000000000LL);
}

TEST(ReleaseSources, ManifestFromArgumentOrEnvironmentOnlyWhenSafe) {
    test::ScopedEnv env("HENGLAN_UPDATE_MANIFEST_URL", "  https://env.example.test/updates/latest.json ");
    // Gives an empty string for an empty list, so a missing source shows up as a failed comparison
    // and not as an index past the end.
    auto first = [](const std::vector<ReleaseSource>& s) { return s.empty() ? std::string() : s[0].url; };
    const auto from_env = release_sources();
    ASSERT_FALSE(from_env.empty());
    EXPECT_EQ(from_env[0].label, "官方更新源");
    EXPECT_EQ(from_env[0].url, "https://env.example.test/updates/latest.json");
    EXPECT_EQ(from_env[0].release_page, from_env[0].url);
    EXPECT_EQ(first(release_sources("https://given.example.test/l.json")), "https://given.example.test/l.json");
    // The environment still holds a usable address in this loop, yet no official source appears.
    // An unusable argument therefore does not fall back to the environment.
    for (const char* bad : {"   ", "http://plain.example.test/l.json", "https://user@example.test/l.json"}) {
        for (const auto& s : release_sources(std::string(bad))) EXPECT_NE(s.label, "官方更新源") << bad;
    }
    // This build names no public repository and no manifest host: nothing
    // else is ever asked, so tests and development runs stay off the network.
    test::ScopedEnv none("HENGLAN_UPDATE_MANIFEST_URL", std::nullopt);
    EXPECT_TRUE(release_sources().empty());
    EXPECT_STREQ(DEFAULT_UPDATE_MANIFEST_URL, "");
}

// ---- asking the sources --------------------------------------------------------------

using test::FakeChatServer;
using test::ScriptedReply;

// Gives a complete release that the parser accepts, so a case only names the field it wants to
// change. There is no release_url in it, so the page address comes from the source.
Json release_json(const std::string& version, Json extra = Json::object()) {
    Json p = {{"version", version}, {"download_url", "https://dl.example.test/p.zip"}, {"sha256", SHA}};
    for (auto& [k, v] : extra.items()) p[k] = v;
    return p;
}

// The members initialise in the order they are declared, and `server` is created from `tls`, so
// `tls` has to stay first. It is also destroyed last.
class ReleaseCheckTest : public ::testing::Test {
  protected:
    static constexpr double TIMEOUT = 20;
    fixtures::LoopbackHttps tls;
    std::unique_ptr<FakeChatServer> server = tls.server();

    // Lists the official source, GitHub and Gitee in the order they are asked, all pointing at the
    // loopback server. A non-empty `manifest_url` replaces only the first address, which lets a
    // case aim it at a port nobody serves.
    std::vector<ReleaseSource> sources(std::string manifest_url = "") const {
        if (manifest_url.empty()) manifest_url = server->url("/latest.json");
        return {{OFFICIAL_SOURCE_LABEL, manifest_url, manifest_url},
                {GITHUB_SOURCE_LABEL, server->url("/github"), "https://github.example.test/o/r/releases/latest"},
                {GITEE_SOURCE_LABEL, server->url("/gitee"), "https://gitee.example.test/o/r/releases"}};
    }
    // Returns the paths in request order since the server started, not since the last check.
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& r : server->requests()) out.push_back(r.path);
        return out;
    }
};

// The first check stops at the manifest because 2.0.0 is above 1.9.9, so the other two sources are
// not asked. The notes text also shows that the bullet is stripped on this route.
TEST_F(ReleaseCheckTest, AsksTheSourcesInOrderWithTheUpdaterHeaders) {
    server->push("/latest.json", ScriptedReply::json(release_json("2.0.0", {{"notes", "- 新功能"}})));
    auto release = check_latest_from(sources(), "1.9.9", TIMEOUT);
    ASSERT_TRUE(release);
    EXPECT_EQ(release->source, "官方更新源");
    EXPECT_EQ(release->notes, std::vector<std::string>{"新功能"});
    EXPECT_EQ(paths(), std::vector<std::string>{"/latest.json"});
    const auto request = server->requests()[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.header("Accept"), "application/vnd.github+json");
    EXPECT_EQ(request.header("User-Agent"), "Yanheng-updater");

    // The current version on the manifest and an error on GitHub pass the
    // question on; a redirect to a safe address is followed.
    server->push("/latest.json", ScriptedReply::json(release_json("1.9.9")));
    server->push("/github", ScriptedReply::json(Json::object(), 404));
    server->push("/gitee", ScriptedReply::redirect(302, "/gitee-moved"));
    server->push("/gitee-moved", ScriptedReply::json(release_json("2.0.0")));
    release = check_latest_from(sources(), "1.9.9", TIMEOUT);
    ASSERT_TRUE(release);
    // The label and the page address belong to the source that was asked, not to the place it
    // redirected to.
    EXPECT_EQ(release->source, "Gitee");
    EXPECT_EQ(release->url, "https://gitee.example.test/o/r/releases");
    EXPECT_EQ(paths(), (std::vector<std::string>{"/latest.json", "/latest.json", "/github", "/gitee", "/gitee-moved"}));

    // Nobody answers: none.
    EXPECT_FALSE(check_latest_from(sources(), "1.9.9", TIMEOUT));
    EXPECT_FALSE(check_latest_from({}, "1.9.9", TIMEOUT));
}

// Most manifest replies announce 9.0, far above the 1.1 on GitHub. If the check wrongly accepted
// one, the source and version below would show it.
TEST_F(ReleaseCheckTest, FailingSourcesArePassedOver) {
    FakeChatServer plain;
    plain.set_default("/latest.json", ScriptedReply::json(release_json("9.0")));
    std::string closed;
    {
        // The server lives only inside this block, so afterwards `closed` names an address where
        // nothing listens any more.
        FakeChatServer gone;
        closed = gone.url("/latest.json");
    }
    // The notes alone fill the limit, so the JSON around them takes the reply over it.
    std::string huge_notes(MAX_RELEASE_RESPONSE_BYTES, 'x');
    struct Case {
        const char* what;
        std::optional<ScriptedReply> manifest;
        std::string manifest_url;
    };
    const Case cases[] = {
        {"error status", ScriptedReply::json(release_json("9.0"), 503), ""},
        {"not JSON", ScriptedReply::text("<html></html>", 200, "text/html"), ""},
        {"not UTF-8", ScriptedReply::text("{\"version\": \"9.0\xff\"}", 200, "application/json"), ""},
        {"not an object", ScriptedReply::json(Json::array({release_json("9.0")})), ""},
        {"above 1 MiB", ScriptedReply::json(release_json("9.0", {{"notes", huge_notes}})), ""},
        {"unsafe download_url", ScriptedReply::json(release_json("9.0", {{"download_url", "http://dl.test/p"}})), ""},
        {"invalid sha256", ScriptedReply::json(release_json("9.0", {{"sha256", "abc"}})), ""},
        {"not newer", ScriptedReply::json(release_json("1.0")), ""},
        {"other channel", ScriptedReply::json(release_json("9.0", {{"channel", "beta"}})), ""},
        {"plain-HTTP redirect", ScriptedReply::redirect(302, plain.url("/latest.json")), ""},
        {"no connection", std::nullopt, closed},
    };
    for (const auto& c : cases) {
        // The case without a connection has no reply to queue. Its request goes to `closed` and
        // does not reach this server.
        if (c.manifest) server->push("/latest.json", *c.manifest);
        server->push("/github", ScriptedReply::json(release_json("1.1")));
        const auto release = check_latest_from(sources(c.manifest_url), "1.0", TIMEOUT);
        ASSERT_TRUE(release) << c.what;
        EXPECT_EQ(release->source, "GitHub") << c.what;
        EXPECT_EQ(release->version, "1.1") << c.what;
    }
    // The redirect target offers a good 9.0 over plain HTTP. A count of zero shows that the
    // address was refused before any connection, not after reading the answer.
    EXPECT_EQ(plain.request_count(), 0u);
}

// The release is always newer than 1.0 and only one source is asked, so the channel alone decides.
// The wanted channel is trimmed and lowercased, an empty one accepts "stable", and a release
// marked "all" suits a "stable" user.
TEST_F(ReleaseCheckTest, ChannelMustMatchOrBeAll) {
    struct Case {
        const char* wanted;
        const char* channel;
        bool accepted;
    };
    const Case cases[] = {
        {"stable", "stable", true}, {"stable", "all", true}, {"stable", "beta", false},
        {" Beta ", "beta", true},   {"", "stable", true},    {"beta", "stable", false},
    };
    for (const auto& c : cases) {
        server->push("/latest.json", ScriptedReply::json(release_json("2.0", {{"channel", c.channel}})));
        const auto release = check_latest_from({sources()[0]}, "1.0", TIMEOUT, c.wanted);
        EXPECT_EQ(release.has_value(), c.accepted) << c.wanted << " / " << c.channel;
    }
}

// The body is over 5000 bytes and the connection ends after 100. Unlike a refused connection or an
// error status, this raises an error naming the source, and GitHub is not asked although a good
// reply is waiting there.
TEST_F(ReleaseCheckTest, AnswerCutShortEndsTheWholeCheck) {
    ScriptedReply cut = ScriptedReply::json(release_json("2.0", {{"notes", std::string(5000, 'n')}}));
    cut.cut_after_bytes = 100;
    server->push("/latest.json", cut);
    server->push("/github", ScriptedReply::json(release_json("2.0")));
    try {
        check_latest_from(sources(), "1.0", TIMEOUT);
        ADD_FAILURE() << "no error";
    } catch (const core::RuntimeError& e) {
        EXPECT_STREQ(e.what(), "更新源“官方更新源”的应答在传完前中断。");
    }
    EXPECT_EQ(paths(), std::vector<std::string>{"/latest.json"});
}

// The environment variable is cleared so that only the argument can supply a manifest. A blank
// argument gives no release, and the count staying at 1 proves that it sent nothing.
TEST_F(ReleaseCheckTest, CheckLatestAsksTheGivenManifestOnly) {
    test::ScopedEnv env("HENGLAN_UPDATE_MANIFEST_URL", std::nullopt);
    server->push("/latest.json", ScriptedReply::json(release_json("3.0")));
    const auto release = check_latest("2.9", TIMEOUT, server->url("/latest.json"));
    ASSERT_TRUE(release);
    EXPECT_EQ(release->version, "3.0");
    EXPECT_FALSE(check_latest("2.9", TIMEOUT, std::string("   ")));
    EXPECT_EQ(server->request_count(), 1u);
}

}  // namespace
}  // namespace yh::services
