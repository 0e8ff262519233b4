/*
 * Downloads update packages from scripted loopback servers and checks the saved archive, the
 * progress reports and the error texts. Tests queue a reply, build a ReleaseInfo whose address and
 * digest fit the body, and then alter the reply or the release to provoke an outcome. Expected
 * errors go through failure(), which also demands that neither a partial file nor a finished
 * archive is in dest. A test that has already downloaded successfully must therefore clear the
 * archive before calling it.
 */
#include "services/update_download.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/digest.h"
#include "services/loopback_https.h"
#include "support/fake_chat_server.h"
#include "support/support.h"

namespace yh::services {
namespace {

namespace fs = std::filesystem;
using test::FakeChatServer;
using test::ScriptedReply;

constexpr double TIMEOUT = 20;
// Follows from the version set in release(); the two must change together, or the checks for
// leftover files would look at the wrong name.
const std::string ARCHIVE_NAME = "henglan-quota-update-2.0.0.zip";

// The letters run from A to W and repeat every 23 bytes. A block of 100 is no multiple of that, so
// the second block starts with I, and swapped or repeated blocks would change the text and its
// digest.
std::string body_of(std::size_t size) {
    std::string body;
    for (std::size_t i = 0; i < size; ++i) body.push_back(static_cast<char>('A' + i % 23));
    return body;
}

ScriptedReply archive_reply(const std::string& body, std::string content_type = "application/zip") {
    return ScriptedReply::text(body, 200, std::move(content_type));
}

class DownloadTest : public ::testing::Test {
  protected:
    // Declared before server, which is created from it and is destroyed before it.
    fixtures::LoopbackHttps tls;
    std::unique_ptr<FakeChatServer> server = tls.server();
    test::TempDir dir;
    // Neither folder level exists at the start, so a successful download has to create both.
    fs::path dest = dir.path() / "updates" / "nested";

    // The digest always fits the body, but the size is passed separately so that it can be wrong,
    // or 0 for a release that announces none.
    ReleaseInfo release(const std::string& body, long long size) const {
        ReleaseInfo r;
        r.version = "2.0.0";
        r.tag = "v2.0.0";
        r.download_url = server->url("/p.zip");
        r.sha256 = core::sha256_hex(body);
        r.size = size;
        return r;
    }

    // The error text of a download that must fail; no partial file and no
    // archive may be left behind.
    std::string failure(const ReleaseInfo& r, double timeout = TIMEOUT) {
        std::string text = "no error";
        try {
            download_release(r, dest, {}, timeout, 100);
        } catch (const UpdateError& e) {
            text = e.what();
        }
        EXPECT_FALSE(fs::exists(dest / (ARCHIVE_NAME + ".part"))) << text;
        EXPECT_FALSE(fs::exists(dest / ARCHIVE_NAME)) << text;
        return text;
    }
};

TEST_F(DownloadTest, ProgressIsTheSameHoweverTheServerSplitsTheBody) {
    const std::string body = body_of(300);
    struct Case {
        const char* what;
        long long release_size;
        bool chunked;
        std::size_t piece;
        std::string content_type;
        std::vector<int> progress;
    };
    // Counted in steps of 100 bytes, a 300-byte body reports 33, 66 and 99. The value 100 arrives
    // as a separate last report after all bytes are counted.
    const std::vector<int> thirds = {0, 33, 66, 99, 100};
    const Case cases[] = {
        {"one piece", 300, false, 0, "application/zip", thirds},
        {"small pieces", 300, false, 7, "application/octet-stream", thirds},
        {"chunked", 300, true, 150, "application/x-zip-compressed", thirds},
        {"size from the server", 0, false, 33, "Application/ZIP; charset=binary", thirds},
        {"size unknown", 0, true, 40, "", {-1, 100}},
    };
    for (const auto& c : cases) {
        ScriptedReply reply = archive_reply(body, c.content_type);
        reply.chunked = c.chunked;
        // Pieces of 7, 33, 40 or 150 bytes do not line up with the 100-byte steps, so equal
        // progress shows that reports do not depend on how data arrives.
        reply.piece_bytes = c.piece;
        server->push("/p.zip", reply);
        std::vector<int> progress;
        // All rounds share dest, so from the second one on the download also replaces the archive
        // of the round before.
        const fs::path archive = download_release(
            release(body, c.release_size), dest, [&](int p) { progress.push_back(p); }, TIMEOUT, 100);
        EXPECT_EQ(progress, c.progress) << c.what;
        EXPECT_EQ(archive, dest / ARCHIVE_NAME) << c.what;
        EXPECT_EQ(test::read_text(archive), body) << c.what;
        EXPECT_FALSE(fs::exists(dest / (ARCHIVE_NAME + ".part"))) << c.what;
    }
    const auto request = server->requests().front();
    EXPECT_EQ(request.header("Accept"), "application/zip, application/octet-stream");
    EXPECT_EQ(request.header("User-Agent"), "Yanheng-updater");
}

TEST_F(DownloadTest, EarlierArchiveAndStalePartialAreReplaced) {
    const std::string body = body_of(250);
    fs::create_directories(dest);
    test::write_text(dest / ARCHIVE_NAME, "old archive");
    // The leftover is longer than the new body, so appending to it or overwriting it without
    // truncation would leave extra bytes and fail the comparison.
    test::write_text(dest / (ARCHIVE_NAME + ".part"), "left over from a crash, longer than the new body " + body);
    server->push("/p.zip", archive_reply(body));
    EXPECT_EQ(test::read_text(download_release(release(body, 250), dest)), body);
    EXPECT_FALSE(fs::exists(dest / (ARCHIVE_NAME + ".part")));
}

TEST_F(DownloadTest, RefusalsBeforeAnyRequest) {
    const std::string body = body_of(10);
    struct Case {
        ReleaseInfo release;
        const char* text;
    };
    // The copies are taken while plain is still valid. The changes below then give each release
    // exactly one fault, so each text can be tied to its cause.
    ReleaseInfo plain = release(body, 10), account = plain, no_sha = plain, short_sha = plain, negative = plain,
                huge = plain;
    plain.download_url = "http://127.0.0.1:1/p.zip";
    account.download_url = "https://user:pw@127.0.0.1/p.zip";
    no_sha.sha256 = "";
    // One digit short of the 64 that a SHA-256 has in hex.
    short_sha.sha256 = std::string(63, 'a');
    negative.size = -1;
    huge.size = MAX_UPDATE_BYTES + 1;
    const Case cases[] = {
        {plain, "更新包地址必须是不带账号信息的 HTTPS 地址。"},
        {account, "更新包地址必须是不带账号信息的 HTTPS 地址。"},
        {no_sha, "更新清单缺少有效的 SHA-256，已拒绝下载。"},
        {short_sha, "更新清单缺少有效的 SHA-256，已拒绝下载。"},
        {negative, "更新包大小不在允许范围内。"},
        {huge, "更新包大小不在允许范围内。"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(c.release), c.text);
    // Must be checked before the valid download below, which does reach the server.
    EXPECT_EQ(server->request_count(), 0u);
    // A digest in capitals with spaces around it is a valid one.
    ReleaseInfo upper = release(body, 10);
    for (char& ch : upper.sha256) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    upper.sha256 = " " + upper.sha256 + " ";
    server->push("/p.zip", archive_reply(body));
    EXPECT_EQ(test::read_text(download_release(upper, dest)), body);
}

TEST_F(DownloadTest, WhatTheServerSendsIsChecked) {
    const std::string body = body_of(1000);
    ReleaseInfo wrong_digest = release(body, 1000);
    // A well-formed digest of other data: it passes the check made before the request and fails
    // only against the received body.
    wrong_digest.sha256 = core::sha256_hex("something else");
    // This reply is consistent in itself, announcing and sending 999 bytes, so the mismatch with
    // the release's 1000 shows in the announced length.
    ScriptedReply short_length = archive_reply(body.substr(0, 999));
    ScriptedReply short_chunked = short_length;
    // Chunked, the same 999 bytes come without an announced length, so the shortage is noticed
    // only once the body has ended.
    short_chunked.chunked = true;
    ScriptedReply cut = archive_reply(body);
    // Here the full body is scripted but the transfer breaks off one byte early, unlike the short
    // reply above.
    cut.cut_after_bytes = 999;
    ScriptedReply cut_chunked = cut;
    cut_chunked.chunked = true;
    struct Case {
        ScriptedReply reply;
        ReleaseInfo release;
        std::string text;
    };
    const Case cases[] = {
        {archive_reply(body, "text/html"), release(body, 1000), "服务器返回的不是可识别的更新压缩包。"},
        {short_length, release(body, 1000), "服务器返回的更新包大小与清单不一致。"},
        {short_chunked, release(body, 1000), "更新包下载不完整，大小校验失败。"},
        {cut, release(body, 1000), "更新包下载不完整，大小校验失败。"},
        {cut_chunked, release(body, 1000), "更新包下载不完整，大小校验失败。"},
        // Without an announced size a body cut short is caught by its digest.
        {cut, release(body, 0), UPDATE_SHA256_MISMATCH},
        {archive_reply(body), wrong_digest, UPDATE_SHA256_MISMATCH},
        {ScriptedReply::text("missing", 404), release(body, 1000), "更新包下载失败：服务器返回 HTTP 404。"},
    };
    for (const auto& c : cases) {
        server->push("/p.zip", c.reply);
        EXPECT_EQ(failure(c.release), c.text);
    }
}

TEST_F(DownloadTest, RedirectsStayOnHttps) {
    const std::string body = body_of(120);
    // Comes from the same tls helper as the first server, so its certificate is accepted and the
    // redirect can succeed across servers.
    std::unique_ptr<FakeChatServer> mirror = tls.server();
    mirror->set_default("/mirror.zip", archive_reply(body));
    server->push("/p.zip", ScriptedReply::redirect(302, mirror->url("/mirror.zip")));
    EXPECT_EQ(test::read_text(download_release(release(body, 120), dest)), body);

    FakeChatServer plain;
    plain.set_default("/p.zip", archive_reply(body));
    server->push("/p.zip", ScriptedReply::redirect(302, plain.url("/p.zip")));
    // The download above left its archive in dest, and failure() would report it as a leftover.
    fs::remove(dest / ARCHIVE_NAME);
    EXPECT_EQ(failure(release(body, 120)), "更新包下载失败：服务器把下载转向了不安全的地址或转向次数过多。");
    // The plain server holds a correct body, so a count of zero shows that the redirect was
    // refused before it was contacted.
    EXPECT_EQ(plain.request_count(), 0u);
}

TEST_F(DownloadTest, EachNetworkWaitIsBounded) {
    const std::string body = body_of(600);
    ScriptedReply stalled = archive_reply(body);
    // The server falls silent after 200 of 600 bytes, so the 0.3 second limit must also apply to a
    // wait in the middle of the body.
    stalled.stall_after_bytes = 200;
    server->push("/p.zip", stalled);
    EXPECT_EQ(failure(release(body, 600), 0.3), "更新包下载失败：等待更新服务器响应超时，请稍后重试。");
    server->release_stalled();

    std::string closed;
    {
        // Lives only to the end of this block; afterwards its address should have nobody
        // listening.
        FakeChatServer gone;
        closed = gone.url("/p.zip");
    }
    ReleaseInfo unreachable = release(body, 600);
    // The server was created without a certificate, so its address starts with http. Dropping
    // those four letters and putting https in front keeps the host, port and path.
    unreachable.download_url = "https" + closed.substr(4);
    // Said in Chinese: the library's "Couldn't connect to server" is the log's.
    EXPECT_EQ(failure(unreachable), "更新包下载失败：无法连接更新服务器，请检查网络连接后重试。");

    // A server whose certificate nobody trusts is told as such.
    test::TempDir other;
    // Made apart from the tls helper, so nothing here registers this certificate as trusted.
    const test::TestCertificate untrusted = test::make_test_certificate(other.path());
    FakeChatServer stranger(untrusted.cert_pem, untrusted.key_pem);
    ReleaseInfo unknown = release(body, 600);
    unknown.download_url = stranger.url("/p.zip");
    EXPECT_EQ(failure(unknown), "更新包下载失败：更新服务器的证书不受信任，已中止下载。");
    // The TLS handshake fails before any HTTP request is sent, so the server has none to count.
    EXPECT_EQ(stranger.request_count(), 0u);
}

}  // namespace
}  // namespace yh::services
