/*
 * Drives the HTTP client against fake servers on the local machine, which serve scripted replies
 * and record what they received. Tests of http_exchange look at the complete response, and those
 * of http_stream at the callbacks that get the head, the data and the progress. Both report
 * failures as an HttpError whose kind is compared through error_kind, while an HTTP error status
 * is returned as a normal result. Several cases also check the server's record, since what must
 * not be sent, such as credentials to another origin, can't be seen in the response. The last part
 * covers resolving addresses and comparing origins.
 */
#include "foundation/http_exchange.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_chat_server.h"
#include "support/support.h"

namespace yh::foundation {
namespace {

using std::chrono::milliseconds;
using test::FakeChatServer;
using test::ScriptedReply;
using Kind = HttpError::Kind;

// Redirects are refused when a request has no check, so tests that follow them have to install
// this one.
RedirectCheck allow_all() {
    return [](const std::string&, const std::string&) { return true; };
}

// The 20-second limit turns a hang into a failure; tests about time limits and cancelling set
// their own.
HttpRequest get(const std::string& url) {
    HttpRequest request;
    request.url = url;
    request.timeout = milliseconds(20000);
    return request;
}

// The kind of the HttpError a call throws; fails the test when none is thrown.
template <typename F>
Kind error_kind(F&& call) {
    try {
        call();
    } catch (const HttpError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no HttpError";
    // Needed only to return something. ADD_FAILURE has already failed the test, even where the
    // caller expects Stopped.
    return Kind::Stopped;
}

TEST(HttpExchange, PostSendsHeadersInOrderAndNeverWaitsForContinue) {
    FakeChatServer server;
    server.push("/echo", ScriptedReply::text("done", 200, "text/plain; charset=utf-8"));
    HttpRequest request = get(server.url("/echo"));
    request.method = "POST";
    request.headers = {{"Content-Type", "application/json"}, {"X-First", "1"}, {"X-Second", "2"}};
    // Above 1 MiB libcurl would ask for 100-continue unless told otherwise.
    request.body = std::string(1536 * 1024, 'x');
    const HttpResponse response = http_exchange(request);

    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "done");
    EXPECT_EQ(response.content_type, "text/plain; charset=utf-8");
    // The length comes from the reply's header: "done" has four bytes.
    EXPECT_EQ(response.content_length, 4);
    EXPECT_EQ(response.final_url, server.url("/echo"));
    const auto received = server.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].body.size(), request.body.size());
    EXPECT_FALSE(received[0].has_header("Expect"));
    // No compressed form is asked for, so the announced length and the received bytes can be
    // compared.
    EXPECT_FALSE(received[0].has_header("Accept-Encoding"));
    // The client adds headers of its own, so just the two custom ones are collected, in the order
    // they arrived.
    std::vector<std::string> custom;
    for (const auto& [name, value] : received[0].headers)
        if (name == "X-First" || name == "X-Second") custom.push_back(name);
    EXPECT_EQ(custom, (std::vector<std::string>{"X-First", "X-Second"}));
}

TEST(HttpExchange, ErrorStatusIsReturnedWithRetryAfterAndWithoutBody) {
    FakeChatServer server;
    ScriptedReply busy = ScriptedReply::text("slow down", 429);
    busy.headers.emplace_back("Retry-After", "7");
    server.push("/a", busy);
    ScriptedReply dated = ScriptedReply::text("gone", 503);
    dated.headers.emplace_back("Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT");
    server.push("/b", dated);
    server.push("/c", ScriptedReply::text("nothing", 500));

    const HttpResponse a = http_exchange(get(server.url("/a")));
    EXPECT_EQ(a.status, 429);
    EXPECT_EQ(a.retry_after_seconds, 7.0);
    // The server did send "slow down", but the text of an error reply is not handed to the caller.
    EXPECT_EQ(a.body, "");
    // A date in the past means "now".
    EXPECT_EQ(http_exchange(get(server.url("/b"))).retry_after_seconds, 0.0);
    // Without the header there is no value at all, which callers can tell from 0.0, meaning "retry
    // now".
    EXPECT_FALSE(http_exchange(get(server.url("/c"))).retry_after_seconds.has_value());
}

TEST(HttpExchange, BodyCapReadsTheCapAndRefusesOneByteMore) {
    FakeChatServer server;
    server.push("/exact", ScriptedReply::text(std::string(1000, 'a')));
    // Without an announced length the body is cut at the cap plus one byte.
    ScriptedReply over = ScriptedReply::text(std::string(200000, 'a'));
    over.chunked = true;
    server.push("/over", over);
    ScriptedReply exact_chunked = ScriptedReply::text(std::string(1000, 'a'));
    exact_chunked.chunked = true;
    server.push("/exact-chunked", exact_chunked);
    // Announced as too long, then silent: refused on its length alone.
    ScriptedReply announced = ScriptedReply::text(std::string(5000, 'a'));
    // The head promises 5000 bytes and none follow. A client that waited for the body would run
    // into the 20-second limit and report Timeout instead of BodyTooLarge.
    announced.stall_after_bytes = 0;
    server.push("/announced", announced);

    HttpRequest request = get(server.url("/exact"));
    request.max_body_bytes = 1000;
    // The cap is inclusive: 1000 bytes pass with a limit of 1000.
    EXPECT_EQ(http_exchange(request).body.size(), 1000u);
    request.url = server.url("/exact-chunked");
    const HttpResponse chunked = http_exchange(request);
    EXPECT_EQ(chunked.body.size(), 1000u);
    // A chunked reply announces no length, so here the cap can be enforced only by counting the
    // bytes as they arrive.
    EXPECT_FALSE(chunked.content_length.has_value());
    request.url = server.url("/over");
    EXPECT_EQ(error_kind([&] { http_exchange(request); }), Kind::BodyTooLarge);
    request.url = server.url("/announced");
    EXPECT_EQ(error_kind([&] { http_exchange(request); }), Kind::BodyTooLarge);
    server.release_stalled();
}

TEST(HttpExchange, RedirectsKeepOrDropMethodAndBodyByStatus) {
    FakeChatServer server;
    server.push("/keep", ScriptedReply::redirect(307, "/kept"));
    server.push("/kept", ScriptedReply::text("kept"));
    server.push("/drop", ScriptedReply::redirect(303, server.url("/dropped")));
    server.push("/dropped", ScriptedReply::text("dropped"));

    HttpRequest request = get(server.url("/keep"));
    request.method = "POST";
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer k"}};
    request.body = R"({"a":1})";
    request.redirect_allowed = allow_all();
    const HttpResponse kept = http_exchange(request);
    EXPECT_EQ(kept.body, "kept");
    EXPECT_EQ(kept.final_url, server.url("/kept"));
    request.url = server.url("/drop");
    EXPECT_EQ(http_exchange(request).body, "dropped");

    const auto received = server.requests();
    // Two calls with one redirect each make four requests: index 1 is the target of the 307 and
    // index 3 that of the 303.
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[1].method, "POST");
    EXPECT_EQ(received[1].body, R"({"a":1})");
    EXPECT_EQ(received[1].header("Authorization"), "Bearer k");
    // A 303 turns the POST into a GET, so the body goes and Content-Type, which described it, goes
    // too. Authorization stays because the target has the same origin.
    EXPECT_EQ(received[3].method, "GET");
    EXPECT_EQ(received[3].body, "");
    EXPECT_FALSE(received[3].has_header("Content-Type"));
    EXPECT_EQ(received[3].header("Authorization"), "Bearer k");
}

TEST(HttpExchange, RefusedRedirectSendsNothingToTheTarget) {
    FakeChatServer first;
    FakeChatServer second;
    // A standing reply, because this address is requested twice below.
    first.set_default("/go", ScriptedReply::redirect(302, second.url("/x")));
    std::vector<std::pair<std::string, std::string>> asked;
    HttpRequest request = get(first.url("/go"));
    request.redirect_allowed = [&](const std::string& from, const std::string& to) {
        asked.emplace_back(from, to);
        return false;
    };
    EXPECT_EQ(error_kind([&] { http_exchange(request); }), Kind::RedirectRefused);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, first.url("/go"));
    // The check receives complete addresses for both ends of the hop, which lets it decide by
    // host.
    EXPECT_EQ(asked[0].second, second.url("/x"));
    // Without a check no redirect is followed either.
    request.redirect_allowed = nullptr;
    EXPECT_EQ(error_kind([&] { http_exchange(request); }), Kind::RedirectRefused);
    // Counts over both attempts, the one refused by the check and the one without a check.
    EXPECT_EQ(second.request_count(), 0u);
}

TEST(HttpExchange, HopsBeyondTheLimitAreRefusedAndCredentialsStayWithTheirOrigin) {
    FakeChatServer first;
    FakeChatServer second;
    first.set_default("/loop", ScriptedReply::redirect(302, "/loop"));
    HttpRequest loop = get(first.url("/loop"));
    loop.redirect_allowed = allow_all();
    EXPECT_EQ(error_kind([&] { http_exchange(loop); }), Kind::RedirectRefused);
    // The fourth redirect answer would need a fourth hop and ends the call, although the check
    // allows everything.
    EXPECT_EQ(first.request_count(), 4u);  // the request and three hops

    first.push("/away", ScriptedReply::redirect(307, second.url("/there")));
    second.push("/there", ScriptedReply::text("there"));
    HttpRequest away = get(first.url("/away"));
    // The second server listens on another port and so is another origin. Both credential headers
    // must be dropped there, while the harmless Accept travels on.
    away.headers = {{"Authorization", "Bearer k"}, {"x-api-key", "k"}, {"Accept", "text/plain"}};
    away.redirect_allowed = allow_all();
    EXPECT_EQ(http_exchange(away).body, "there");
    const auto received = second.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_FALSE(received[0].has_header("Authorization"));
    EXPECT_FALSE(received[0].has_header("x-api-key"));
    EXPECT_EQ(received[0].header("Accept"), "text/plain");
}

TEST(HttpExchange, TimeLimitEndsAStalledReply) {
    FakeChatServer server;
    server.push("/slow", ScriptedReply::stalled());
    HttpRequest request = get(server.url("/slow"));
    // Well below the 20 seconds set by get, so the stalled reply ends the call quickly.
    request.timeout = milliseconds(300);
    EXPECT_EQ(error_kind([&] { http_exchange(request); }), Kind::Timeout);
    server.release_stalled();
}

TEST(HttpExchange, CancelFlagStopsAStalledReply) {
    FakeChatServer server;
    server.push("/slow", ScriptedReply::stalled());
    HttpRequest request = get(server.url("/slow"));
    // Two minutes is long enough that the time limit can't be what ends the call before the flag
    // does.
    request.timeout = milliseconds(120000);
    request.cancel = core::CancelFlag::make();
    // The exchange blocks its thread, so it runs on another one while this thread sets the flag.
    auto call = std::async(std::launch::async, [&] { return error_kind([&] { http_exchange(request); }); });
    // Waits until the request has reached the server; otherwise the flag might be set before the
    // exchange started, and no running transfer would be interrupted.
    ASSERT_TRUE(server.wait_for_requests(1));
    request.cancel.set();
    EXPECT_EQ(call.get(), Kind::Cancelled);
    server.release_stalled();
}

TEST(HttpExchange, FailuresToConnectOrToReadTheAddressAreTyped) {
    std::string closed;
    {
        // The server exists just long enough to obtain a port. Once it is gone nothing listens
        // there, so the connection is refused.
        FakeChatServer server;
        closed = server.url("/x");
    }
    EXPECT_EQ(error_kind([&] { http_exchange(get(closed)); }), Kind::Transport);
    // A well-formed address with an unsupported scheme is reported like an unreadable one, not as
    // a failed connection.
    EXPECT_EQ(error_kind([&] { http_exchange(get("ftp://127.0.0.1/x")); }), Kind::BadAddress);
    EXPECT_EQ(error_kind([&] { http_exchange(get("not an address")); }), Kind::BadAddress);
}

TEST(HttpExchange, TlsPeerIsVerifiedAndTheTestSeamTrustsAnExtraCertificate) {
    test::TempDir dir;
    // The certificate is made for this test, so no system trust store knows it and the first
    // attempt has to fail.
    const auto certificate = test::make_test_certificate(dir.path());
    FakeChatServer server(certificate.cert_pem, certificate.key_pem);
    server.set_default("/x", ScriptedReply::text("secure"));
    // Told apart from a connection that failed: the user reads its own cause.
    EXPECT_EQ(error_kind([&] { http_exchange(get(server.url("/x"))); }), Kind::Untrusted);
    // The handshake fails before any HTTP is sent, so the server has no request to record.
    EXPECT_EQ(server.request_count(), 0u);

    set_extra_ca_file_for_testing(certificate.cert_pem);
    EXPECT_EQ(http_exchange(get(server.url("/x"))).body, "secure");
    // The extra certificate is process-wide state; left in place, it would affect later tests.
    set_extra_ca_file_for_testing(std::nullopt);
}

// ---- streaming ---------------------------------------------------------------------

TEST(HttpStream, DeliversChunksWithProgressAndTheHead) {
    FakeChatServer server;
    std::string payload;
    // A repeating alphabet rather than one letter, so that chunks delivered in the wrong order can
    // show up in the comparison.
    for (int i = 0; i < 200000; ++i) payload.push_back(static_cast<char>('a' + i % 26));
    server.push("/file", ScriptedReply::text(payload, 200, "application/zip"));
    HttpStreamRequest request;
    request.url = server.url("/file");
    std::string received;
    std::vector<long long> progress;
    std::optional<long long> announced;
    HttpStreamHead seen;
    // The return value decides whether the transfer goes on; true lets the body follow.
    request.on_head = [&](const HttpStreamHead& head) {
        seen = head;
        return true;
    };
    request.on_data = [&](std::string_view chunk) {
        received.append(chunk);
        return true;
    };
    request.on_progress = [&](long long got, std::optional<long long> total) {
        progress.push_back(got);
        announced = total;
    };
    const HttpStreamHead head = http_stream(request);
    EXPECT_EQ(received, payload);
    EXPECT_EQ(seen.content_type, "application/zip");
    EXPECT_EQ(head.content_length, 200000);
    EXPECT_EQ(announced, 200000);
    ASSERT_FALSE(progress.empty());
    // Progress is a running total, not the size of each chunk, so the last report equals the full
    // 200000 bytes.
    EXPECT_EQ(progress.back(), 200000);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST(HttpStream, CallerStopsAndErrorStatusesEndBeforeTheBody) {
    FakeChatServer server;
    server.set_default("/file", ScriptedReply::text(std::string(100000, 'z')));
    server.push("/missing", ScriptedReply::text("not here", 404));
    HttpStreamRequest request;
    request.url = server.url("/file");
    request.on_data = [](std::string_view) { return false; };
    EXPECT_EQ(error_kind([&] { http_stream(request); }), Kind::Stopped);
    // Removed so that the next stop can come only from on_head, which rejects the announced 100000
    // bytes before any data is taken.
    request.on_data = nullptr;
    request.on_head = [](const HttpStreamHead& head) { return head.content_length < 1000; };
    EXPECT_EQ(error_kind([&] { http_stream(request); }), Kind::Stopped);

    bool body_seen = false;
    request.url = server.url("/missing");
    request.on_head = nullptr;
    request.on_data = [&](std::string_view) {
        body_seen = true;
        return true;
    };
    // An error status is returned, not thrown, and its text never reaches on_data, so a caller
    // can't store an error page as the file.
    EXPECT_EQ(http_stream(request).status, 404);
    EXPECT_FALSE(body_seen);
}

TEST(HttpStream, IdleLimitEndsAStalledBody) {
    FakeChatServer server;
    ScriptedReply partial = ScriptedReply::text(std::string(4000, 'p'));
    // Sends 1000 of the 4000 bytes and then goes silent while the connection stays open, which is
    // what the idle limit has to notice.
    partial.stall_after_bytes = 1000;
    server.push("/file", partial);
    HttpStreamRequest request;
    request.url = server.url("/file");
    request.idle_timeout = milliseconds(300);
    long long got = 0;
    request.on_data = [&](std::string_view chunk) {
        got += static_cast<long long>(chunk.size());
        return true;
    };
    EXPECT_EQ(error_kind([&] { http_stream(request); }), Kind::Timeout);
    // Bytes that arrived before the silence were already delivered, so a caller must be ready to
    // discard a partial result.
    EXPECT_EQ(got, 1000);
    server.release_stalled();
}

TEST(HttpStream, BodyCutShortIsTruncatedNotATransportFailure) {
    FakeChatServer server;
    for (bool chunked : {false, true}) {
        // The cut shows in two ways: with an announced length, 3800 of the 5000 bytes are missing;
        // in chunked form the closing chunk never comes.
        ScriptedReply cut = ScriptedReply::text(std::string(5000, 'c'));
        cut.cut_after_bytes = 1200;
        cut.chunked = chunked;
        // Queued twice, once for the http_exchange call and once for the http_stream call.
        server.push("/file", cut);
        server.push("/file", cut);
        EXPECT_EQ(error_kind([&] { http_exchange(get(server.url("/file"))); }), Kind::Truncated) << chunked;
        HttpStreamRequest request;
        request.url = server.url("/file");
        long long got = 0;
        request.on_data = [&](std::string_view chunk) {
            got += static_cast<long long>(chunk.size());
            return true;
        };
        EXPECT_EQ(error_kind([&] { http_stream(request); }), Kind::Truncated) << chunked;
        EXPECT_EQ(got, 1200) << chunked;
    }
}

TEST(HttpStream, RedirectCheckSeesEveryHop) {
    FakeChatServer server;
    server.push("/a", ScriptedReply::redirect(302, "/b"));
    server.push("/b", ScriptedReply::redirect(301, "/c"));
    server.push("/c", ScriptedReply::text("end"));
    HttpStreamRequest request;
    request.url = server.url("/a");
    std::vector<std::string> hops;
    request.redirect_allowed = [&](const std::string&, const std::string& to) {
        hops.push_back(to);
        return true;
    };
    std::string body;
    request.on_data = [&](std::string_view chunk) {
        body.append(chunk);
        return true;
    };
    EXPECT_EQ(http_stream(request).final_url, server.url("/c"));
    EXPECT_EQ(body, "end");
    // The relative targets are resolved before the check sees them, and the starting address is
    // not among the hops.
    EXPECT_EQ(hops, (std::vector<std::string>{server.url("/b"), server.url("/c")}));
}

// ---- addresses ----------------------------------------------------------------------

TEST(HttpAddresses, ResolveAndCompareOrigins) {
    struct Case {
        const char* base;
        const char* reference;
        const char* expected;
    };
    // A plain name replaces the last path segment, so "other" takes the place of "chat". A
    // reference starting with "//" keeps just the scheme of the base. For "../c?d=1" the base /a/b
    // first loses b, then moves up from /a/ to the root, giving /c?d=1.
    const Case cases[] = {
        {"http://127.0.0.1:9/v1/chat", "/v2/x", "http://127.0.0.1:9/v2/x"},
        {"http://127.0.0.1:9/v1/chat", "other", "http://127.0.0.1:9/v1/other"},
        {"http://127.0.0.1:9/v1/chat", "https://example.org/y", "https://example.org/y"},
        {"https://h.example/a/b", "//g.example/c", "https://g.example/c"},
        {"https://h.example/a/b", "../c?d=1", "https://h.example/c?d=1"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_url(c.base, c.reference), c.expected) << c.reference;

    // The host is compared without regard to case, and a missing port counts as the scheme's
    // default: 443 for https, 80 for http.
    EXPECT_TRUE(same_origin("https://H.example/a", "https://h.example:443/b"));
    EXPECT_TRUE(same_origin("http://127.0.0.1/a", "http://127.0.0.1:80/b"));
    EXPECT_TRUE(same_origin("http://[::1]:5/a", "http://[::1]:5/b"));
    EXPECT_FALSE(same_origin("https://h.example/a", "http://h.example/a"));
    EXPECT_FALSE(same_origin("http://127.0.0.1:5/a", "http://127.0.0.1:6/a"));
    // Hosts are compared as written, without a name lookup, so two spellings of the local machine
    // are different origins.
    EXPECT_FALSE(same_origin("http://127.0.0.1/a", "http://localhost/a"));
    // The brackets of an IPv6 address belong to the URL syntax and are not part of the host.
    EXPECT_EQ(url_origin("http://[::1]:5/a")->host, "::1");
    // An address without an http or https host has no origin, so url_origin gives no value and
    // callers must test for that.
    EXPECT_FALSE(url_origin("file:///etc/passwd").has_value());
    EXPECT_FALSE(url_origin("/relative").has_value());
}

}  // namespace
}  // namespace yh::foundation
