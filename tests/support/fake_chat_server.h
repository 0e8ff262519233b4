#pragma once
// A scripted HTTP(S) server on 127.0.0.1 for tests of the program's HTTP
// clients: the AI chat calls, model lists and downloads.
//
// Each test starts its own server (a free port is chosen) and it stops when
// the object goes. Replies are queued per request path and taken in order;
// a path without a queued reply answers with its default reply, or 404 with
// an empty JSON object. Every request is recorded. A reply may stall before
// its first byte, or after part of its body, until release_stalled() (or the
// server stops), so tests of time limits and cancellation never sleep.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace yh::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string method;
    std::string path;
    Headers headers;  // names as sent
    std::string body;

    // The first header of that name (case-insensitive), empty when absent.
    std::string header(std::string_view name) const;
    bool has_header(std::string_view name) const;
    // The body as JSON (throws when it is none).
    core::Json json() const;
};

struct ScriptedReply {
    int status = 200;
    Headers headers;
    std::string content_type = "application/json";
    std::string body;
    // Wait for release_stalled() before sending anything.
    bool stall = false;
    // Send the head and this many body bytes, then wait for release_stalled()
    // before the rest (the announced Content-Length is the whole body).
    std::optional<std::size_t> stall_after_bytes;
    // Send the body in chunked transfer encoding, without a Content-Length.
    bool chunked = false;
    // Announce the whole body (its Content-Length, or chunked), send this
    // many bytes of it and close the connection: a body cut short.
    std::optional<std::size_t> cut_after_bytes;
    // Write the body in pieces of at most this many bytes (0: as one piece,
    // or 64 KiB pieces when streamed).
    std::size_t piece_bytes = 0;

    static ScriptedReply json(const core::Json& body, int status = 200);
    static ScriptedReply text(std::string body, int status = 200, std::string content_type = "text/plain");
    // A chat-completions answer; an empty model or finish reason leaves the
    // member out.
    static ScriptedReply chat(std::string_view content, std::string_view model = "",
                              std::string_view finish_reason = "stop");
    // A messages-format answer.
    static ScriptedReply messages(std::string_view text, std::string_view model = "",
                                  std::string_view stop_reason = "end_turn");
    // A model list {"data": [{"id": ...}, ...]}.
    static ScriptedReply models(const std::vector<std::string>& ids);
    static ScriptedReply redirect(int status, std::string location);
    static ScriptedReply stalled();
};

class FakeChatServer {
  public:
    // The request paths of the local chat proxy.
    static constexpr const char* CHAT_PATH = "/v1/chat/completions";
    static constexpr const char* MESSAGES_PATH = "/v1/messages";
    static constexpr const char* MODELS_PATH = "/v1/models";

    // Plain HTTP.
    FakeChatServer();
    // HTTPS with the certificate and key of these PEM files.
    FakeChatServer(const std::filesystem::path& cert_pem, const std::filesystem::path& key_pem);
    ~FakeChatServer();
    FakeChatServer(const FakeChatServer&) = delete;
    FakeChatServer& operator=(const FakeChatServer&) = delete;

    int port() const;
    // "http://127.0.0.1:<port>" (or https).
    std::string base_url() const;
    std::string url(std::string_view path) const;

    void push(std::string path, ScriptedReply reply);
    void push_chat(ScriptedReply reply) { push(CHAT_PATH, std::move(reply)); }
    void push_messages(ScriptedReply reply) { push(MESSAGES_PATH, std::move(reply)); }
    void push_models(ScriptedReply reply) { push(MODELS_PATH, std::move(reply)); }
    // The reply of a path whose queue is empty.
    void set_default(std::string path, ScriptedReply reply);

    std::vector<RecordedRequest> requests() const;
    std::size_t request_count() const;
    // Blocks until at least `count` requests arrived; false after 20 seconds.
    bool wait_for_requests(std::size_t count) const;
    // Lets every stalled reply (present and future ones already queued) go on.
    void release_stalled();
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A throwaway self-signed certificate for 127.0.0.1 (and localhost), with its
// key, written as PEM files into `folder`.
struct TestCertificate {
    std::filesystem::path cert_pem;
    std::filesystem::path key_pem;
};
TestCertificate make_test_certificate(const std::filesystem::path& folder);

}  // namespace yh::test
