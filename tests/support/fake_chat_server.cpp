/*
 * Runs a real HTTP or HTTPS server on a loopback port and answers from replies that a test has
 * queued. The accept loop has its own thread and requests are handled on the server library's
 * threads, while the test thread fills the queues and reads the records, so both sides meet at one
 * mutex and one condition variable. A request is recorded first, then matched to a reply, then
 * sent whole or streamed piece by piece. Stalled replies sleep on that condition variable until
 * they are released or the server stops. The last part builds a self-signed certificate with
 * OpenSSL for the HTTPS constructor.
 */
#include "support/fake_chat_server.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/text.h"

namespace yh::test {

namespace fs = std::filesystem;
using core::Json;

namespace {

// Names the server library adds to every request for its handlers.
bool is_pseudo_header(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

}  // namespace

// ---- records and replies ----------------------------------------------------------

std::string RecordedRequest::header(std::string_view name) const {
    // Both sides are lowered because header names are case-insensitive in HTTP, while the record
    // keeps them as sent.
    const std::string wanted = core::ascii_lower(name);
    for (const auto& [key, value] : headers)
        if (core::ascii_lower(key) == wanted) return value;
    // An absent header and one with an empty value look the same here; has_header() tells them
    // apart.
    return {};
}

bool RecordedRequest::has_header(std::string_view name) const {
    const std::string wanted = core::ascii_lower(name);
    for (const auto& header : headers)
        if (core::ascii_lower(header.first) == wanted) return true;
    return false;
}

Json RecordedRequest::json() const { return core::parse_json(body); }

// The content type stays at the struct's default, application/json. chat(), messages(), models()
// and stalled() all build on this.
ScriptedReply ScriptedReply::json(const Json& body, int status) {
    ScriptedReply reply;
    reply.status = status;
    reply.body = core::dumps_compact(body);
    return reply;
}

ScriptedReply ScriptedReply::text(std::string body, int status, std::string content_type) {
    ScriptedReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.content_type = std::move(content_type);
    return reply;
}

// chat("hi") gives {"id", "object", "choices": [{"index": 0, "message": {...}, "finish_reason":
// "stop"}]} with no "model" member, as the default model is empty.
ScriptedReply ScriptedReply::chat(std::string_view content, std::string_view model, std::string_view finish_reason) {
    Json choice = Json::object();
    choice["index"] = 0;
    choice["message"] = Json{{"role", "assistant"}, {"content", std::string(content)}};
    if (!finish_reason.empty()) choice["finish_reason"] = std::string(finish_reason);
    Json body = Json::object();
    body["id"] = "chatcmpl-test";
    body["object"] = "chat.completion";
    if (!model.empty()) body["model"] = std::string(model);
    body["choices"] = Json::array({choice});
    return json(body);
}

// Unlike chat(), the stop reason sits at the top level and the text is wrapped in an array of one
// typed block.
ScriptedReply ScriptedReply::messages(std::string_view text, std::string_view model, std::string_view stop_reason) {
    Json body = Json::object();
    body["id"] = "msg-test";
    body["type"] = "message";
    if (!model.empty()) body["model"] = std::string(model);
    body["content"] = Json::array({Json{{"type", "text"}, {"text", std::string(text)}}});
    if (!stop_reason.empty()) body["stop_reason"] = std::string(stop_reason);
    return json(body);
}

ScriptedReply ScriptedReply::models(const std::vector<std::string>& ids) {
    Json data = Json::array();
    for (const auto& id : ids) data.push_back(Json{{"id", id}, {"object", "model"}});
    return json(Json{{"object", "list"}, {"data", data}});
}

ScriptedReply ScriptedReply::redirect(int status, std::string location) {
    ScriptedReply reply;
    reply.status = status;
    reply.headers.emplace_back("Location", std::move(location));
    reply.content_type = "text/plain";
    return reply;
}

// Once released, it answers 200 with an empty JSON object.
ScriptedReply ScriptedReply::stalled() {
    ScriptedReply reply = json(Json::object());
    reply.stall = true;
    return reply;
}

// ---- the server -------------------------------------------------------------------

struct FakeChatServer::Impl {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    std::string scheme = "http";
    int port = 0;
    // Set when the accept loop returns, so that start() does not spin forever if the loop fails
    // before it is seen running.
    std::atomic<bool> loop_ended{false};

    // Guards the queues, defaults, requests and both flags below. The port and scheme need no
    // lock, as they are set while the constructor runs.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::map<std::string, std::deque<ScriptedReply>> queues;
    std::map<std::string, ScriptedReply> defaults;
    std::vector<RecordedRequest> requests;
    bool released = false;
    bool stopping = false;

    void start() {
        server->Get(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
        server->Post(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
        port = server->bind_to_any_port("127.0.0.1");
        // Thrown before the thread exists; destroying a joinable std::thread while unwinding would
        // end the program.
        if (port <= 0) throw std::runtime_error("the fake chat server cannot bind to 127.0.0.1");
        // The socket already listens: connections wait in its backlog until
        // the accept loop runs.
        thread = std::thread([this] {
            server->listen_after_bind();
            loop_ended = true;
        });
        // stop() only reaches a loop that runs, so wait for it to start; it
        // begins at once, so this spins only briefly.
        while (!server->is_running() && !loop_ended) std::this_thread::yield();
    }

    // Waits for release_stalled() or stop(); true when released.
    bool wait_for_release() {
        // Takes the mutex itself, so a caller must not hold it. `released` is never reset, so
        // after one release later stalls pass straight through; when both flags are set, stopping
        // wins.
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return released || stopping; });
        return !stopping;
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        RecordedRequest record;
        record.method = req.method;
        record.path = req.path;
        for (const auto& [name, value] : req.headers)
            if (!is_pseudo_header(name)) record.headers.emplace_back(name, value);
        record.body = req.body;

        // The fallback when the path has neither a queued reply nor a default.
        ScriptedReply reply = ScriptedReply::json(Json::object(), 404);
        {
            // Recording and choosing the reply happen under one lock, so simultaneous requests
            // cannot take the same queued reply. The lock ends before any stall, which leaves
            // push() and release_stalled() free to run meanwhile.
            std::lock_guard<std::mutex> lock(mutex);
            requests.push_back(std::move(record));
            auto& queue = queues[req.path];
            if (!queue.empty()) {
                reply = std::move(queue.front());
                queue.pop_front();
            } else if (auto it = defaults.find(req.path); it != defaults.end()) {
                // Copied, not moved, because a default serves any number of requests.
                reply = it->second;
            }
        }
        // Wakes wait_for_requests() before a possible stall, so a test can wait for the request to
        // arrive and then cancel or release it.
        changed.notify_all();

        if (reply.stall && !wait_for_release()) {
            res.status = 503;
            return;
        }
        res.status = reply.status;
        for (const auto& [name, value] : reply.headers) res.set_header(name, value);
        // The optionals are tested for presence, so a stall or cut after 0 bytes still counts and
        // acts right after the head.
        const bool streamed = reply.chunked || reply.stall_after_bytes || reply.cut_after_bytes || reply.piece_bytes;
        if (!streamed) {
            res.set_content(reply.body, reply.content_type);
            return;
        }
        // The largest std::size_t: no offset reaches it, so an unset stall or cut needs no branch
        // of its own.
        constexpr std::size_t NEVER = std::string::npos;
        // The library calls the provider after handle() has returned, when `reply` is gone; the
        // shared pointer keeps the body alive until then.
        auto body = std::make_shared<std::string>(std::move(reply.body));
        const std::size_t stall_at = reply.stall_after_bytes.value_or(NEVER);
        const std::size_t cut_at = reply.cut_after_bytes.value_or(NEVER);
        const std::size_t piece = reply.piece_bytes > 0 ? reply.piece_bytes : 64 * 1024;
        const bool chunked = reply.chunked;
        // Writes the next piece from `offset`; false closes the connection.
        auto provide = [this, body, stall_at, cut_at, piece, chunked](std::size_t offset, httplib::DataSink& sink) {
            // Tested before the stall, so a cut at the same offset closes the connection without
            // waiting.
            if (offset >= cut_at) return false;
            if (offset == stall_at && !wait_for_release()) return false;
            // With chunked encoding the end must be marked by done(); otherwise the announced
            // length tells the library when to finish.
            if (offset >= body->size()) {
                if (chunked) sink.done();
                return true;
            }
            // A piece is shortened to end exactly on the stall or cut point, which the equality
            // test above relies on. With 10 bytes, pieces of 3, a stall at 4 and a cut at 8, the
            // offsets are 0, 3, 4 (wait), 7, 8 (close).
            std::size_t end = std::min(body->size(), offset + piece);
            if (stall_at > offset) end = std::min(end, stall_at);
            if (cut_at > offset) end = std::min(end, cut_at);
            return sink.write(body->data() + offset, end - offset);
        };
        if (chunked) {
            res.set_chunked_content_provider(
                reply.content_type,
                [provide](std::size_t offset, httplib::DataSink& sink) { return provide(offset, sink); });
        } else {
            res.set_content_provider(
                body->size(), reply.content_type,
                [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) { return provide(offset, sink); });
        }
    }
};

FakeChatServer::FakeChatServer() : impl_(std::make_unique<Impl>()) {
    impl_->server = std::make_unique<httplib::Server>();
    impl_->start();
}

FakeChatServer::FakeChatServer(const fs::path& cert_pem, const fs::path& key_pem) : impl_(std::make_unique<Impl>()) {
    // Checked before start(), so a bad certificate or key fails in the constructor and not at the
    // first connection.
    auto server = std::make_unique<httplib::SSLServer>(cert_pem.c_str(), key_pem.c_str());
    if (!server->is_valid()) throw std::runtime_error("the fake chat server cannot load its certificate");
    impl_->server = std::move(server);
    impl_->scheme = "https";
    impl_->start();
}

FakeChatServer::~FakeChatServer() { stop(); }

int FakeChatServer::port() const { return impl_->port; }

std::string FakeChatServer::base_url() const { return impl_->scheme + "://127.0.0.1:" + std::to_string(impl_->port); }

// Nothing is put between the two parts, so `path` must begin with a slash.
std::string FakeChatServer::url(std::string_view path) const { return base_url() + std::string(path); }

void FakeChatServer::push(std::string path, ScriptedReply reply) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->queues[path].push_back(std::move(reply));
}

void FakeChatServer::set_default(std::string path, ScriptedReply reply) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->defaults[path] = std::move(reply);
}

// Returns a copy, since handlers may append to the list as soon as the lock is gone.
std::vector<RecordedRequest> FakeChatServer::requests() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->requests;
}

std::size_t FakeChatServer::request_count() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->requests.size();
}

// The count is the total since the start over all paths: after two requests, waiting for one more
// means passing 3.
bool FakeChatServer::wait_for_requests(std::size_t count) const {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->changed.wait_for(lock, std::chrono::seconds(20), [&] { return impl_->requests.size() >= count; });
}

void FakeChatServer::release_stalled() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->released = true;
    }
    impl_->changed.notify_all();
}

// The order matters: stalled handlers are woken first, because the accept loop waits for its
// workers before it returns and the join would hang. A repeated call, such as the destructor's
// after an explicit stop(), finds no thread left to join.
void FakeChatServer::stop() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->changed.notify_all();
    if (impl_->server) impl_->server->stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

// ---- a throwaway certificate --------------------------------------------------------

namespace {

// Frees an OpenSSL object at scope end, also when a later step throws. A null pointer throws at
// once, so `ptr` is never null afterwards.
template <typename T, void (*Free)(T*)>
struct Owned {
    T* ptr;
    explicit Owned(T* p) : ptr(p) {
        if (!ptr) throw std::runtime_error("OpenSSL could not create a test certificate object");
    }
    ~Owned() { Free(ptr); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
};

void add_extension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is passed as both issuer and subject because it signs itself.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    Owned<X509_EXTENSION, X509_EXTENSION_free> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    // X509_add_ext stores a copy, so `ext` is still ours to free; -1 appends at the end.
    X509_add_ext(cert, ext.ptr, -1);
}

// `write` must return 1 on success, as OpenSSL's PEM writers do. The file is closed before that
// result is checked, so a failure does not leak it.
void write_pem(const fs::path& path, const std::function<int(FILE*)>& write) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) throw std::runtime_error("cannot write " + path.string());
    const int ok = write(file);
    std::fclose(file);
    if (ok != 1) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

TestCertificate make_test_certificate(const fs::path& folder) {
    Owned<EVP_PKEY, EVP_PKEY_free> key(EVP_EC_gen("P-256"));
    Owned<X509, X509_free> cert(X509_new());
    // Versions count from zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(cert.ptr, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.ptr), 1);
    // Valid from an hour ago until a day ahead, so a small clock difference does not reject it.
    X509_gmtime_adj(X509_getm_notBefore(cert.ptr), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.ptr), 86400);
    X509_set_pubkey(cert.ptr, key.ptr);
    // This points into the certificate, so it must not be freed.
    X509_NAME* name = X509_get_subject_name(cert.ptr);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // The same name as issuer and subject makes it self-signed; with CA:TRUE below, a client can
    // be given this certificate as its own trust root.
    X509_set_issuer_name(cert.ptr, name);
    add_extension(cert.ptr, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.ptr, NID_key_usage, "critical,digitalSignature,keyCertSign");
    // Clients check an address against the IP entries, so a DNS entry alone would not match
    // 127.0.0.1.
    add_extension(cert.ptr, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    // Signing comes last because the signature covers all the fields set above.
    if (X509_sign(cert.ptr, key.ptr, EVP_sha256()) == 0) throw std::runtime_error("cannot sign the test certificate");

    TestCertificate out{folder / "test-cert.pem", folder / "test-key.pem"};
    write_pem(out.cert_pem, [&](FILE* f) { return PEM_write_X509(f, cert.ptr); });
    // No cipher is given, so the key is written unencrypted and loads without a passphrase.
    write_pem(out.key_pem,
              [&](FILE* f) { return PEM_write_PrivateKey(f, key.ptr, nullptr, nullptr, 0, nullptr, nullptr); });
    return out;
}

}  // namespace yh::test
