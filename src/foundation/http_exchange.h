#pragma once
// The program's one HTTP(S) client, on libcurl. Two entries share one set of
// rules:
//
//   http_exchange  one request and its whole answer in memory, under one time
//                  limit for the whole exchange and a byte cap on the body
//                  (the AI chat calls and model lists);
//   http_stream    the body handed to the caller chunk by chunk, under a time
//                  limit for each network wait (the update download).
//
// Rules common to both:
// - Redirects are never followed by libcurl. At most `max_redirects` hops are
//   followed by hand; each target, resolved against the current address, is
//   first shown to the caller's `redirect_allowed` check and nothing is sent to
//   a refused one. 307 and 308 repeat the method and body; 301, 302 and 303 go
//   on as a GET without body (and without the Content-Type header). A hop that
//   changes the origin drops the Authorization, x-api-key and Cookie headers.
// - Only a 2xx answer's body is read. Any other status ends the transfer once
//   its headers are in and is returned to the caller (not thrown).
// - TLS peer and host verification are always on. Loopback addresses never go
//   through a proxy. Only http and https are spoken. An empty "Expect:" header
//   is sent, so a large body never waits for 100-continue.
// - No transfer tracing; error messages never hold an address, a header or a
//   body (they may hold libcurl's own description of the failure).
// - A set cancel flag stops the transfer within a fraction of a second with
//   HttpError::Kind::Cancelled.
//
// Calls are blocking and independent; any number may run at once on
// different threads.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.h"

namespace yh::foundation {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

class HttpError : public core::RuntimeError {
  public:
    enum class Kind {
        Transport,        // no connection, name lookup, TLS, reset, any other input or output failure
        Untrusted,        // the server's certificate (or its name or pinned key) failed verification
        Timeout,          // the time limit passed
        Cancelled,        // the cancel flag was set
        BadAddress,       // the address cannot be parsed or is not http(s)
        RedirectRefused,  // a redirect without a usable target, refused by the check, or one hop too many
        BodyTooLarge,     // the body (or its announced length) is above the cap
        Stopped,          // the caller's callback ended the transfer (http_stream only)
        Truncated,        // the connection closed before the body's announced end
    };
    HttpError(Kind kind, const std::string& message) : core::RuntimeError(message), kind_(kind) {}
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

// Decides whether a redirect from `from` to `to` (absolute) may be followed.
using RedirectCheck = std::function<bool(const std::string& from, const std::string& to)>;

struct HttpRequest {
    std::string method = "GET";  // "GET" or "POST"
    std::string url;
    HttpHeaders headers;  // sent in this order
    std::string body;     // sent with POST
    // The whole exchange, redirects and body included; connecting is bounded
    // by `connect_timeout` when given, else by what remains of this limit.
    std::chrono::milliseconds timeout{30000};
    std::optional<std::chrono::milliseconds> connect_timeout;
    // A body longer than this is refused (HttpError::Kind::BodyTooLarge): at
    // most cap + 1 bytes are read, and an announced Content-Length above the
    // cap is refused before reading.
    std::size_t max_body_bytes = 4194304;
    int max_redirects = 3;
    // Without a check every redirect is refused.
    RedirectCheck redirect_allowed;
    core::CancelFlag cancel;
};

struct HttpResponse {
    long status = 0;
    std::string final_url;     // the address that gave this answer
    HttpHeaders headers;       // of the final answer, names as received
    std::string body;          // empty unless the status is 2xx
    std::string content_type;  // trimmed; empty when absent
    std::optional<long long> content_length;
    // Retry-After as seconds (delta seconds, or an HTTP date counted from now,
    // never below 0); absent when missing or unreadable.
    std::optional<double> retry_after_seconds;

    // First header of that name (ASCII case-insensitive), empty when absent.
    std::string header(std::string_view name) const;
};

HttpResponse http_exchange(const HttpRequest& request);

// ---- streaming ---------------------------------------------------------------------

// What is known once the final answer's headers are in.
struct HttpStreamHead {
    long status = 0;
    std::string final_url;
    HttpHeaders headers;
    std::string content_type;
    std::optional<long long> content_length;
    std::optional<double> retry_after_seconds;
};

struct HttpStreamRequest {
    std::string url;  // always a GET
    HttpHeaders headers;
    // Bounds connecting and each wait for data: the transfer fails with
    // Kind::Timeout when no byte arrives for this long. A slow but steady
    // transfer may take as long as it needs.
    std::chrono::milliseconds idle_timeout{30000};
    int max_redirects = 3;
    RedirectCheck redirect_allowed;
    core::CancelFlag cancel;
    // Called once with the final answer's head, before any body byte (for a
    // 2xx status only). Returning false ends the transfer (Kind::Stopped).
    std::function<bool(const HttpStreamHead&)> on_head;
    // Each piece of the body in order; returning false ends the transfer
    // (Kind::Stopped). An exception thrown here ends the transfer and reaches
    // the caller of http_stream unchanged, as do those of on_head.
    std::function<bool(std::string_view chunk)> on_data;
    // After each piece: bytes received so far and the announced total (absent
    // when the server announced none).
    std::function<void(long long received, std::optional<long long> total)> on_progress;
};

// Returns the final head (for a non-2xx status right after its headers; the
// body was not read) once the body has been delivered completely.
HttpStreamHead http_stream(const HttpStreamRequest& request);

// ---- addresses ----------------------------------------------------------------------

struct UrlOrigin {
    std::string scheme;  // lower case
    std::string host;    // lower case, IPv6 without brackets
    long port = 0;       // the scheme's default when not written
    bool operator==(const UrlOrigin&) const = default;
};

// Absent when the text is no absolute http(s) address.
std::optional<UrlOrigin> url_origin(std::string_view url);
bool same_origin(std::string_view a, std::string_view b);
// `reference` (absolute or relative) resolved against `base`; absent when
// either cannot be read.
std::optional<std::string> resolve_url(std::string_view base, std::string_view reference);

// Test seam: trust the certificates of this PEM file instead of the system's
// bundle (verification stays on). nullopt restores the system bundle.
void set_extra_ca_file_for_testing(std::optional<std::filesystem::path> pem_file);

}  // namespace yh::foundation
