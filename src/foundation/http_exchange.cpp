/*
 * Sends HTTP GET and POST requests through libcurl, following redirects itself so that each new
 * address can be checked first. Both entry functions turn their request into a Plan and pass it to
 * run_plan, which uses a new handle and a new HopState for each hop. The libcurl callbacks fill
 * that state and pass the body of a 2xx answer to the plan's sink. Exceptions raised in a callback
 * are stored and rethrown once libcurl has returned, since they must not pass through C code. The
 * hops work on the caller's thread; they share only the one-time libcurl set-up and the CA file
 * setting.
 */
#include "foundation/http_exchange.h"

#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>

#include "core/clock.h"
#include "core/text.h"

namespace yh::foundation {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often a running transfer looks at its cancel flag and its limits.
constexpr milliseconds POLL_INTERVAL{50};
// A server that never ends its headers is cut off here.
constexpr std::size_t MAX_HEADER_BYTES = 256 * 1024;

// Concurrent first requests wait here until the single set-up has finished; run_plan calls this
// before it makes a handle.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The mutex guards file, which one thread may set while another configures a transfer.
struct CaSeam {
    std::mutex mutex;
    std::optional<fs::path> file;
};

CaSeam& ca_seam() {
    static CaSeam seam;
    return seam;
}

// Returns a copy, so the caller can use the path after the lock is released.
std::optional<fs::path> extra_ca_file() {
    std::lock_guard<std::mutex> lock(ca_seam().mutex);
    return ca_seam().file;
}

bool iequals(std::string_view a, std::string_view b) { return core::ascii_lower(a) == core::ascii_lower(b); }

// The first header of that name wins, whatever its case. A missing header and an empty one both
// give empty text.
std::string header_value(const HttpHeaders& headers, std::string_view name) {
    for (const auto& [key, value] : headers)
        if (iequals(key, name)) return value;
    return {};
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_loopback(std::string_view host) {
    return host == "localhost" || host == "::1" || core::starts_with(host, "127.");
}

// Accepts digits only, so signs and decimals are refused. At most 18 digits are taken: the
// largest, 999999999999999999, still fits a long long, so stoll cannot overflow.
std::optional<long long> parse_length(std::string_view text) {
    const std::string value = core::strip(text);
    if (value.empty() || value.size() > 18) return std::nullopt;
    for (char c : value)
        if (c < '0' || c > '9') return std::nullopt;
    return std::stoll(value);
}

// Takes both forms of Retry-After: "120" gives 120.0, and an HTTP date gives the seconds from now
// until then, or 0 when it has passed.
std::optional<double> parse_retry_after(std::string_view text) {
    const std::string value = core::strip(text);
    if (value.empty()) return std::nullopt;
    if (const auto seconds = parse_length(value)) return static_cast<double>(*seconds);
    const time_t when = curl_getdate(value.c_str(), nullptr);
    if (when == -1) return std::nullopt;
    return std::max(0.0, static_cast<double>(when) - core::unix_time());
}

// ---- one hop --------------------------------------------------------------------------

struct CurlEasy {
    // Owns the handle and the header list. libcurl does not copy the list, so it has to live as
    // long as the transfer; both are released together here.
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    ~CurlEasy() {
        if (headers) curl_slist_free_all(headers);
        if (handle) curl_easy_cleanup(handle);
    }
};

struct CurlUrl {
    CURLU* handle = curl_url();
    ~CurlUrl() {
        if (handle) curl_url_cleanup(handle);
    }
    // libcurl allocates the text, so it is copied and then released with curl_free. A part that
    // the address lacks gives nullopt.
    std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
        char* out = nullptr;
        if (curl_url_get(handle, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
        std::string text(out);
        curl_free(out);
        return text;
    }
};

// What a hop needs besides the address: everything in these fields is what
// the two entries configure differently.
struct Plan {
    std::string method;
    HttpHeaders headers;
    // Points into the caller's request, as redirect_allowed does. That is enough because run_plan
    // returns before the request goes away.
    const std::string* body = nullptr;
    // A point in time and not a duration, so redirects share one limit and do not start it again.
    std::optional<Clock::time_point> deadline;
    std::optional<milliseconds> connect_timeout;
    // The longest gap without header or body bytes; a transfer that keeps receiving may run on.
    std::optional<milliseconds> idle_timeout;
    int max_redirects = 3;
    const RedirectCheck* redirect_allowed = nullptr;
    core::CancelFlag cancel;
    // Called for a 2xx head before the body; may throw to refuse it.
    std::function<void(const HttpStreamHead&)> on_head;
    // Receives the body; throws to stop.
    std::function<void(std::string_view)> sink;
};

// The callbacks get the address of this object, so it must stay in place until the transfer ends.
struct HopState {
    Plan* plan = nullptr;
    std::string url;
    HttpStreamHead head;
    std::size_t header_bytes = 0;
    bool head_complete = false;
    bool stopped_after_head = false;  // a non-2xx answer: its head is all we need
    Clock::time_point last_activity = Clock::now();
    std::exception_ptr failure;  // thrown inside a callback, rethrown after the transfer
};

// Runs at the blank line, when the headers are all in, so that on_head already sees the parsed
// length and type.
void finish_head(HopState& state) {
    auto& head = state.head;
    head.final_url = state.url;
    head.content_type = core::strip(header_value(head.headers, "Content-Type"));
    head.content_length = parse_length(header_value(head.headers, "Content-Length"));
    head.retry_after_seconds = parse_retry_after(header_value(head.headers, "Retry-After"));
}

// Gets one header line per call. Returning anything but the full size makes libcurl abort with
// CURLE_WRITE_ERROR; run_transfer then tells from the state why it stopped.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
    auto& state = *static_cast<HopState*>(user);
    const size_t total = size * count;
    state.last_activity = Clock::now();
    // Counted over the whole hop, so a series of interim answers cannot get past the limit.
    state.header_bytes += total;
    if (state.header_bytes > MAX_HEADER_BYTES) {
        state.failure = std::make_exception_ptr(HttpError(HttpError::Kind::Transport, "response headers too large"));
        return 0;
    }
    std::string_view line(data, total);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (core::starts_with(line, "HTTP/")) {
        // A new answer (an interim 1xx answer may come first).
        state.head = HttpStreamHead{};
        // In "HTTP/1.1 200 OK" the blank is at 8, so the three characters from 9 give 200. A code
        // that is no number gives 0, which is handled below as a non-2xx answer.
        const auto blank = line.find(' ');
        if (blank != std::string_view::npos) {
            const auto code = parse_length(line.substr(blank + 1, 3));
            state.head.status = code ? static_cast<long>(*code) : 0;
        }
        return total;
    }
    if (!line.empty()) {
        // Split at the first colon, so a value such as an address keeps its own colons. A line
        // without one is skipped.
        const auto colon = line.find(':');
        if (colon != std::string_view::npos)
            state.head.headers.emplace_back(core::strip(line.substr(0, colon)), core::strip(line.substr(colon + 1)));
        return total;
    }
    // The blank line that ends one answer's head.
    if (state.head.status >= 100 && state.head.status < 200) return total;
    finish_head(state);
    state.head_complete = true;
    // Stops on purpose: redirects and error answers are judged by their head alone, so their body
    // is not read and does not reach the sink.
    if (state.head.status < 200 || state.head.status >= 300) {
        state.stopped_after_head = true;
        return 0;
    }
    if (state.plan->on_head) {
        try {
            state.plan->on_head(state.head);
        } catch (...) {
            // Kept for run_transfer, which rethrows it in place of libcurl's general write error.
            state.failure = std::current_exception();
            return 0;
        }
    }
    return total;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& state = *static_cast<HopState*>(user);
    const size_t total = size * count;
    state.last_activity = Clock::now();
    // The sink gets bytes only after a complete 2xx head.
    if (!state.head_complete || state.stopped_after_head) return 0;
    try {
        state.plan->sink(std::string_view(data, total));
    } catch (...) {
        state.failure = std::current_exception();
        return 0;
    }
    return total;
}

void set_headers(CurlEasy& easy, const HttpHeaders& headers) {
    for (const auto& [name, value] : headers) {
        const std::string line = name + ": " + value;
        // libcurl copies the line into the list, so the local string may go.
        easy.headers = curl_slist_append(easy.headers, line.c_str());
    }
    // An empty Expect header: libcurl would otherwise wait for 100-continue
    // before sending a body above 1 MiB.
    easy.headers = curl_slist_append(easy.headers, "Expect:");
    curl_easy_setopt(easy.handle, CURLOPT_HTTPHEADER, easy.headers);
}

// At least 1 ms, because libcurl takes a timeout of 0 as no limit. A deadline passed 5 ms ago
// gives 1, not -5.
milliseconds remaining(Clock::time_point deadline) {
    return std::max(milliseconds(1), std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
}

void configure(CurlEasy& easy, const std::string& method, const HopState& state, const UrlOrigin& origin) {
    CURL* h = easy.handle;
    const Plan& plan = *state.plan;
    curl_easy_setopt(h, CURLOPT_URL, state.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are left to run_plan; libcurl following them would skip the caller's check and the
    // removal of credentials.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to match the host name, besides the chain check above.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // libcurl copies the path, so the local optional may end with this statement.
    if (const auto ca = extra_ca_file()) curl_easy_setopt(h, CURLOPT_CAINFO, ca->c_str());
    // The pattern "*" turns off proxies for this transfer, among them one named by environment
    // variables; a proxy on another machine would look for the loopback address on itself.
    if (is_loopback(origin.host)) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    if (method == "POST") {
        // libcurl reads the body from the caller's string, which outlives the transfer.
        static const std::string no_body;
        const std::string& body = plan.body ? *plan.body : no_body;
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // The explicit size lets the body contain zero bytes; without it libcurl would measure the
        // text with strlen.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    if (plan.deadline) {
        const milliseconds left = remaining(*plan.deadline);
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        // The connection gets no more than what is left in total: with a limit of 10 s and 4 s
        // left, it gets 4 s.
        const milliseconds connect = plan.connect_timeout ? std::min(*plan.connect_timeout, left) : left;
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
    } else if (plan.idle_timeout) {
        // No total limit is set here, so a long stream is not cut off; only connecting is bounded,
        // by the idle limit.
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(plan.idle_timeout->count()));
    }
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header_line);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
}

// Drives one transfer, looking at the cancel flag and the limits between
// network waits.
void run_transfer(CURL* easy, HopState& state) {
    const Plan& plan = *state.plan;
    CURLM* multi = curl_multi_init();
    if (!multi) throw HttpError(HttpError::Kind::Transport, "cannot start an HTTP transfer");
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> guard(multi, &curl_multi_cleanup);
    curl_multi_add_handle(multi, easy);
    // Declared after guard, so it is destroyed first: the easy handle leaves the multi handle
    // before that is cleaned up, also when an exception is thrown. The easy handle itself stays
    // with the caller.
    struct Detach {
        CURLM* multi;
        CURL* easy;
        ~Detach() { curl_multi_remove_handle(multi, easy); }
    } detach{multi, easy};

    // The idle time counts from here, so setting up the hop does not use any of it.
    state.last_activity = Clock::now();
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK)
            throw HttpError(HttpError::Kind::Transport, "HTTP transfer failed");
        bool done = false;
        int queued = 0;
        // The transfer's own result comes only through this queue; curl_multi_perform reports just
        // errors of the multi handle.
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE) {
                result = message->data.result;
                done = true;
            }
        }
        // Comes before the cancel and time checks, so a transfer that has just finished is not
        // reported as cancelled or late.
        if (done || running == 0) break;
        if (plan.cancel.is_set()) throw HttpError(HttpError::Kind::Cancelled, "HTTP transfer cancelled");
        const auto now = Clock::now();
        // The wait shrinks to the nearest limit: with 20 ms left before the deadline it is 20 ms,
        // not 50, so a limit is noticed on time.
        milliseconds wait = POLL_INTERVAL;
        if (plan.deadline) {
            if (now >= *plan.deadline) throw HttpError(HttpError::Kind::Timeout, "HTTP time limit passed");
            wait = std::min(wait, remaining(*plan.deadline));
        }
        if (plan.idle_timeout) {
            const auto idle = std::chrono::duration_cast<milliseconds>(now - state.last_activity);
            if (idle >= *plan.idle_timeout) throw HttpError(HttpError::Kind::Timeout, "no data within the time limit");
            wait = std::min(wait, std::max(milliseconds(1), *plan.idle_timeout - idle));
        }
        // Returns early when the network has something to do, so the 50 ms delay only how soon a
        // cancel is seen, not the data.
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
    // Checked first, because the code libcurl returns after a refused callback says nothing of the
    // real cause.
    if (state.failure) std::rethrow_exception(state.failure);
    // The write error that on_header_line caused for a non-2xx answer is the expected end, so it
    // counts as success.
    if (state.stopped_after_head && result == CURLE_WRITE_ERROR) return;
    if (result == CURLE_OK) return;
    if (plan.cancel.is_set()) throw HttpError(HttpError::Kind::Cancelled, "HTTP transfer cancelled");
    // libcurl's own timers for the total and the connection can fire before the loop's checks do;
    // both give the same kind of error.
    if (result == CURLE_OPERATION_TIMEDOUT) throw HttpError(HttpError::Kind::Timeout, "HTTP time limit passed");
    if (result == CURLE_PARTIAL_FILE)
        throw HttpError(HttpError::Kind::Truncated, "the connection closed before the end of the body");
    // Kept apart from other transport errors, so a caller can tell a refused certificate from a
    // broken connection.
    if (result == CURLE_PEER_FAILED_VERIFICATION || result == CURLE_SSL_ISSUER_ERROR ||
        result == CURLE_SSL_PINNEDPUBKEYNOTMATCH)
        throw HttpError(HttpError::Kind::Untrusted,
                        std::string("the server's certificate is not trusted: ") + curl_easy_strerror(result));
    throw HttpError(HttpError::Kind::Transport, std::string("HTTP transfer failed: ") + curl_easy_strerror(result));
}

// These headers carry credentials meant for the first server, so they must not follow a redirect
// to another origin.
bool drops_on_new_origin(std::string_view name) {
    return iequals(name, "Authorization") || iequals(name, "Proxy-Authorization") || iequals(name, "x-api-key") ||
           iequals(name, "Cookie");
}

// They describe a body that is no longer sent once a redirect has turned the request into a GET.
bool drops_with_body(std::string_view name) { return iequals(name, "Content-Type") || iequals(name, "Content-Length"); }

// Follows the plan from `url` over at most max_redirects hops; returns the
// final answer's head.
HttpStreamHead run_plan(Plan& plan, std::string url) {
    global_init();
    // A local copy, since a redirect can change the method for the hops that follow.
    std::string method = plan.method;
    for (int hop = 0;; ++hop) {
        if (plan.cancel.is_set()) throw HttpError(HttpError::Kind::Cancelled, "HTTP transfer cancelled");
        const auto origin = url_origin(url);
        if (!origin) throw HttpError(HttpError::Kind::BadAddress, "not an http(s) address");
        // A new handle for each hop, so no option of the previous one, such as its body or proxy
        // setting, carries over.
        CurlEasy easy;
        if (!easy.handle) throw HttpError(HttpError::Kind::Transport, "cannot start an HTTP transfer");
        HopState state;
        state.plan = &plan;
        state.url = url;
        set_headers(easy, plan.headers);
        configure(easy, method, state, *origin);
        run_transfer(easy.handle, state);

        const std::string location = header_value(state.head.headers, "Location");
        // A redirect status without a Location is returned as the final answer.
        if (!is_redirect(state.head.status) || location.empty()) return state.head;
        // Location may be relative, so it is resolved against the address of this hop, not the
        // first one.
        const auto next = resolve_url(url, location);
        if (!next || !url_origin(*next)) throw HttpError(HttpError::Kind::RedirectRefused, "unusable redirect target");
        // With max_redirects 3, hops 0, 1 and 2 may each redirect; hop 3 gives 4 > 3 and throws,
        // so at most four requests are sent.
        if (hop + 1 > plan.max_redirects) throw HttpError(HttpError::Kind::RedirectRefused, "too many redirects");
        // A missing or empty check refuses, so redirects are followed only where the caller has
        // given a rule for them.
        if (!plan.redirect_allowed || !*plan.redirect_allowed || !(*plan.redirect_allowed)(url, *next))
            throw HttpError(HttpError::Kind::RedirectRefused, "redirect refused");
        // Removed from the plan itself, so the headers stay away even if a later hop leads back to
        // the first origin.
        if (!same_origin(url, *next))
            std::erase_if(plan.headers, [](const auto& header) { return drops_on_new_origin(header.first); });
        const long status = state.head.status;
        // 307 and 308 repeat the request with its method and body. After 301, 302 or 303 a POST
        // goes on as a GET, and configure then no longer reads plan.body.
        if (status != 307 && status != 308 && method != "GET") {
            method = "GET";
            std::erase_if(plan.headers, [](const auto& header) { return drops_with_body(header.first); });
        }
        url = *next;
    }
}

}  // namespace

std::string HttpResponse::header(std::string_view name) const { return header_value(headers, name); }

// Collects a whole answer in memory, within one total time limit. A non-2xx answer is returned
// like any other, with its status and headers but an empty body; failures to get an answer are
// thrown as HttpError.
HttpResponse http_exchange(const HttpRequest& request) {
    HttpResponse response;
    Plan plan;
    // Only the exact text "POST" gives a POST; any other method is sent as GET.
    plan.method = request.method == "POST" ? "POST" : "GET";
    plan.headers = request.headers;
    plan.body = &request.body;
    plan.deadline = Clock::now() + request.timeout;
    plan.connect_timeout = request.connect_timeout;
    plan.max_redirects = request.max_redirects;
    plan.redirect_allowed = &request.redirect_allowed;
    plan.cancel = request.cancel;
    const std::size_t cap = request.max_body_bytes;
    plan.on_head = [cap](const HttpStreamHead& head) {
        // Refuses a declared oversize before any of the body is read. An answer without a length
        // passes here and is limited by the sink.
        if (head.content_length && static_cast<unsigned long long>(*head.content_length) > cap)
            throw HttpError(HttpError::Kind::BodyTooLarge, "response body above the limit");
    };
    plan.sink = [&response, cap](std::string_view chunk) {
        // Keep at most one byte beyond the cap: enough to know it was passed.
        const std::size_t room = cap + 1 - response.body.size();
        response.body.append(chunk.substr(0, std::min(room, chunk.size())));
        if (response.body.size() > cap) throw HttpError(HttpError::Kind::BodyTooLarge, "response body above the limit");
    };
    HttpStreamHead head = run_plan(plan, request.url);
    response.status = head.status;
    response.final_url = std::move(head.final_url);
    response.headers = std::move(head.headers);
    response.content_type = std::move(head.content_type);
    response.content_length = head.content_length;
    response.retry_after_seconds = head.retry_after_seconds;
    return response;
}

// Hands the body on piece by piece without keeping it. There is no total time limit, only the idle
// one, and a callback that returns false ends the transfer with the kind Stopped.
HttpStreamHead http_stream(const HttpStreamRequest& request) {
    Plan plan;
    plan.method = "GET";
    plan.headers = request.headers;
    plan.idle_timeout = request.idle_timeout;
    plan.max_redirects = request.max_redirects;
    plan.redirect_allowed = &request.redirect_allowed;
    plan.cancel = request.cancel;
    // Stays empty when the server declares no length, and progress is then reported without a
    // total.
    std::optional<long long> total;
    long long received = 0;
    // Captures locals by reference, which holds because run_plan calls it only before returning.
    plan.on_head = [&](const HttpStreamHead& head) {
        total = head.content_length;
        if (request.on_head && !request.on_head(head))
            throw HttpError(HttpError::Kind::Stopped, "transfer stopped by the caller");
    };
    plan.sink = [&](std::string_view chunk) {
        received += static_cast<long long>(chunk.size());
        if (request.on_data && !request.on_data(chunk))
            throw HttpError(HttpError::Kind::Stopped, "transfer stopped by the caller");
        // Reported after on_data has accepted the chunk, so progress does not cover a refused one.
        if (request.on_progress) request.on_progress(received, total);
    };
    return run_plan(plan, request.url);
}

// Reduces an address to scheme, host and port for comparison. Anything but a complete http or
// https address gives nullopt, which run_plan uses as its check for a usable address.
std::optional<UrlOrigin> url_origin(std::string_view url) {
    CurlUrl parsed;
    if (!parsed.handle) return std::nullopt;
    const std::string text(url);
    if (curl_url_set(parsed.handle, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
    UrlOrigin origin;
    const auto scheme = parsed.get(CURLUPART_SCHEME);
    const auto host = parsed.get(CURLUPART_HOST);
    const auto port = parsed.get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    origin.scheme = core::ascii_lower(*scheme);
    if (origin.scheme != "http" && origin.scheme != "https") return std::nullopt;
    origin.host = core::ascii_lower(*host);
    // An IPv6 host comes in brackets: "[::1]" becomes "::1", the form is_loopback compares with.
    if (origin.host.size() >= 2 && origin.host.front() == '[' && origin.host.back() == ']')
        origin.host = origin.host.substr(1, origin.host.size() - 2);
    const auto number = parse_length(*port);
    if (!number || origin.host.empty()) return std::nullopt;
    origin.port = static_cast<long>(*number);
    return origin;
}

// An address that cannot be parsed matches nothing, not even itself, so in doubt the credentials
// are dropped.
bool same_origin(std::string_view a, std::string_view b) {
    const auto x = url_origin(a);
    const auto y = url_origin(b);
    return x && y && *x == *y;
}

std::optional<std::string> resolve_url(std::string_view base, std::string_view reference) {
    CurlUrl parsed;
    if (!parsed.handle) return std::nullopt;
    const std::string base_text(base);
    const std::string reference_text(reference);
    if (curl_url_set(parsed.handle, CURLUPART_URL, base_text.c_str(), 0) != CURLUE_OK) return std::nullopt;
    // With an address already set, a relative one is resolved against it.
    if (curl_url_set(parsed.handle, CURLUPART_URL, reference_text.c_str(), 0) != CURLUE_OK) return std::nullopt;
    return parsed.get(CURLUPART_URL);
}

// Each hop reads the setting when it is configured, so a change reaches the next hop but not a
// running one; nullopt brings back libcurl's default.
void set_extra_ca_file_for_testing(std::optional<fs::path> pem_file) {
    std::lock_guard<std::mutex> lock(ca_seam().mutex);
    ca_seam().file = std::move(pem_file);
}

}  // namespace yh::foundation
