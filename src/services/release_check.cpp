/*
 * Looks for a newer release by asking a list of sources in order and taking the first that fits.
 * The sources come from a manifest address and from the repositories set at build time; each
 * answer is fetched under limits of time, size and redirects and then parsed into a ReleaseInfo,
 * with its download address and hash checked. A source that fails is passed over with a log line,
 * except that an answer cut short ends the whole check. Nothing is downloaded beyond the release
 * descriptions.
 */
#include "services/release_check.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <memory>

#include "core/clock.h"
#include "core/text.h"
#include "foundation/http_exchange.h"
#include "foundation/logging.h"

// Values of the build (CMake cache values), empty by default so that tests,
// CI and development builds never ask a public host.
#ifndef YH_UPDATE_MANIFEST_HOST
#define YH_UPDATE_MANIFEST_HOST ""
#endif
#ifndef YH_UPDATE_GITHUB_REPOSITORY
#define YH_UPDATE_GITHUB_REPOSITORY ""
#endif
#ifndef YH_UPDATE_GITEE_REPOSITORY
#define YH_UPDATE_GITEE_REPOSITORY ""
#endif

namespace yh::services {

namespace {

// Views of string literals, which live as long as the program; an empty one switches its source
// off.
constexpr std::string_view MANIFEST_HOST = YH_UPDATE_MANIFEST_HOST;
constexpr std::string_view GITHUB_REPOSITORY = YH_UPDATE_GITHUB_REPOSITORY;  // "owner/name"
constexpr std::string_view GITEE_REPOSITORY = YH_UPDATE_GITEE_REPOSITORY;

// The first of `keys` whose value is present and not empty, zero, false or null.
const Json* first_truthy(const Json& payload, std::initializer_list<std::string_view> keys) {
    // The order of the keys is the order of preference. The returned pointer leads into the
    // payload and is valid only as long as that is.
    for (auto key : keys) {
        const Json& v = core::get(payload, key);
        if (core::truthy(v)) return &v;
    }
    return nullptr;
}

// Numbers are turned into text too, so a manifest may give its version as a JSON number.
std::string first_text(const Json& payload, std::initializer_list<std::string_view> keys) {
    const Json* v = first_truthy(payload, keys);
    return v ? core::strip(core::as_text(*v)) : std::string();
}

// A whole number of bytes: a JSON number truncated, a text holding a whole
// number; anything else, and anything below 0, is 0. Values beyond the
// range of the type saturate, so they are still refused as too large.
long long read_size(const Json* value) {
    constexpr long long MAX = std::numeric_limits<long long>::max();
    if (value == nullptr) return 0;
    // Must come before the integer test, which is also true for unsigned numbers; read as signed,
    // a value above MAX would not keep its size.
    if (value->is_number_unsigned()) {
        const auto u = value->get<Json::number_unsigned_t>();
        return u > static_cast<Json::number_unsigned_t>(MAX) ? MAX : static_cast<long long>(u);
    }
    if (value->is_number_integer()) return std::max<long long>(0, value->get<Json::number_integer_t>());
    if (value->is_number_float()) {
        // Truncation comes before the sign test, so -0.5 counts as 0 and 1048576.9 as 1048576.
        const double d = std::trunc(value->get<Json::number_float_t>());
        if (!std::isfinite(d) || d < 0) return 0;
        // Casting a double beyond the range of long long is undefined. The bound 9.2e18 lies just
        // below the maximum of about 9.223e18, so the cast is only reached with values that fit.
        return d >= 9.2e18 ? MAX : static_cast<long long>(d);
    }
    if (!value->is_string()) return 0;
    const std::string text = core::to_ascii_digits(core::strip(value->get_ref<const std::string&>()));
    std::size_t i = 0;
    bool negative = false;
    // Takes at most one sign; in "+-5" the second one then fails the digit test and gives 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Covers an empty text as well as a lone sign.
    if (i == text.size()) return 0;
    long long n = 0;
    for (; i < text.size(); ++i) {
        // One foreign character spoils the whole text: "12 MB" and "1.5" both give 0, not 12 or 1.
        if (text[i] < '0' || text[i] > '9') return 0;
        const int digit = text[i] - '0';
        // The test comes before the multiplication, so the product cannot overflow. With n at
        // 922337203685477580 a digit 7 still gives exactly MAX, while a digit 8 saturates. Once at
        // MAX, the value stays there for further digits.
        n = n > (MAX - digit) / 10 ? MAX : n * 10 + digit;
    }
    return negative ? 0 : n;
}

// The label of a source thus does more than name it: it decides how parse_release_payload reads
// the key "url".
bool is_public_feed(std::string_view source) { return source == GITHUB_SOURCE_LABEL || source == GITEE_SOURCE_LABEL; }

// The archive address of the first asset that names one.
const Json* asset_with_address(const Json& payload, std::string& address) {
    // Returns the asset so that the caller can read its size, and writes its address to the second
    // parameter. The caller passes an empty text, which a missing asset list leaves untouched.
    const Json& assets = core::get(payload, "assets");
    if (!assets.is_array()) return nullptr;
    for (const Json& asset : assets) {
        if (!asset.is_object()) continue;
        address = first_text(asset, {"browser_download_url", "download_url"});
        if (!address.empty()) return &asset;
    }
    address.clear();
    return nullptr;
}

// Lines (or list entries) of release notes, Markdown bullets removed.
std::vector<std::string> notes_from_payload(const Json& value) {
    std::vector<std::string> notes;
    if (value.is_string()) {
        for (const auto& line : core::split_lines(value.get_ref<const std::string&>())) {
            // Blank lines are dropped, so paragraphs of the notes follow each other directly.
            if (core::is_blank(line)) continue;
            notes.push_back(core::strip_chars(line, " \t-*"));
        }
    } else if (value.is_array()) {
        // Entries of a list are taken as finished notes: only surrounding blanks are removed, not
        // bullets.
        for (const Json& entry : value) {
            std::string text = core::strip(core::as_text(entry));
            if (!text.empty()) notes.push_back(std::move(text));
        }
    }
    return notes;
}

// Lets a unique_ptr own the libcurl handle, so it is released on every return of the address
// check.
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// A part the address does not have is reported by libcurl as an error and becomes an empty
// optional, which is how a missing user or password is recognised.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string out(value);
    // The text belongs to libcurl's allocator, so it is copied first and then released with
    // curl_free.
    curl_free(value);
    return out;
}

// The repository is appended directly, so the base has to end with a slash.
std::string repository_api(std::string_view base, std::string_view repository) {
    return std::string(base) + std::string(repository) + "/releases/latest";
}

}  // namespace

// The host macro is joined to its neighbours as adjacent literals at compile time; without a host
// the address is empty instead of half built.
const char* const DEFAULT_UPDATE_MANIFEST_URL =
    MANIFEST_HOST.empty() ? "" : "https://" YH_UPDATE_MANIFEST_HOST "/updates/latest.json";

Json ReleaseInfo::to_dict() const {
    Json d = Json::object();
    d["version"] = version;
    d["tag"] = tag;
    d["url"] = url;
    d["source"] = source;
    d["published_at"] = published_at;
    d["notes"] = core::to_json_list(notes);
    d["download_url"] = download_url;
    d["sha256"] = sha256;
    d["size"] = size;
    d["mandatory"] = mandatory;
    d["channel"] = channel;
    return d;
}

// Makes versions comparable as numbers. "V1.10.2-beta" is lowered, loses its "v" and gives {1, 10,
// 2}; the digits within a part are joined and other characters ignored.
std::vector<long long> version_key(std::string_view value) {
    std::string text = core::to_ascii_digits(core::to_lower(core::strip(value)));
    if (!text.empty() && text[0] == 'v') text.erase(0, 1);
    std::vector<long long> key;
    for (const auto& part : core::split(text, ".")) {
        bool any = false;
        long long n = 0;
        for (char c : part) {
            if (c < '0' || c > '9') continue;
            any = true;
            const int digit = c - '0';
            constexpr long long MAX = std::numeric_limits<long long>::max();
            n = n > (MAX - digit) / 10 ? MAX : n * 10 + digit;
        }
        // The first part without a digit ends the key, so "2.0.rc.5" gives {2, 0}.
        if (!any) break;
        key.push_back(n);
    }
    // The key is never empty; a text without a usable number gives {0}, which
    // parse_release_payload recognises as no version.
    if (key.empty()) key.push_back(0);
    return key;
}

bool is_newer(std::string_view candidate, std::string_view current) {
    // Vectors compare element by element, so 1.10 is above 1.9, which a comparison of texts would
    // get wrong. If one key is the beginning of the other, the longer one is greater.
    return version_key(candidate) > version_key(current);
}

bool should_check(const Json& last_checked, std::optional<double> now, long long interval) {
    const std::optional<double> last = core::to_opt_real(last_checked);
    // A missing, unreadable or non-positive time counts as never checked, so a check is due.
    if (!last || !std::isfinite(*last) || *last <= 0) return true;
    const double current = now.value_or(core::unix_time());
    // The interval is held to at least 60 seconds: with an interval of 10, a last check at 1000
    // and now at 1030, the difference of 30 is not enough.
    return current - *last >= static_cast<double>(std::max<long long>(60, interval));
}

// Examines the address twice, first as written and then as libcurl parses it; both views have to
// agree on https, a host and no credentials.
bool is_safe_https_url(std::string_view text) {
    // The text itself must name the host: libcurl would read "https:///x"
    // as the host "x", and an address means what it says to a reader too.
    constexpr std::string_view PREFIX = "https://";
    if (text.size() < PREFIX.size() || core::ascii_lower(text.substr(0, PREFIX.size())) != PREFIX) return false;
    const std::string_view rest = text.substr(PREFIX.size());
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
    if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) return false;
    const std::string value(text);
    // The flag lets libcurl accept schemes it has no support for, so the scheme is compared
    // explicitly below.
    if (curl_url_set(url.get(), CURLUPART_URL, value.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
    const auto scheme = url_part(url.get(), CURLUPART_SCHEME);
    const auto host = url_part(url.get(), CURLUPART_HOST);
    if (!scheme || core::ascii_lower(*scheme) != "https" || !host || host->empty()) return false;
    return !url_part(url.get(), CURLUPART_USER) && !url_part(url.get(), CURLUPART_PASSWORD);
}

// Capital letters are refused, so callers have to lower the text first, as parse_release_payload
// does.
bool is_sha256_hex(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Throws a ValueError for a payload it cannot use, and read_release turns that into passing over
// the source. Values are checked before the ReleaseInfo is filled, so no half-checked one is
// returned.
ReleaseInfo parse_release_payload(const Json& payload, std::string_view source, std::string_view fallback_url) {
    if (!payload.is_object()) throw core::ValueError("release response must be an object");

    const std::string tag = first_text(payload, {"tag_name", "tag"});
    std::string version = first_text(payload, {"version"});
    // An explicit version wins; otherwise the tag serves without its leading letter, "v1.4.0"
    // giving "1.4.0".
    if (version.empty()) version = (!tag.empty() && (tag[0] == 'v' || tag[0] == 'V')) ? tag.substr(1) : tag;
    if (version.empty() || version_key(version) == std::vector<long long>{0})
        throw core::ValueError("release response has no usable version");

    long long size = read_size(first_truthy(payload, {"size", "bytes"}));
    if (size > MAX_UPDATE_BYTES) throw core::ValueError("release package is too large");

    const bool public_feed = is_public_feed(source);
    // For the public feeds "url" is held back until the assets have been searched, because in a
    // GitHub release answer it is the address of the API record and not of a package.
    std::string download_url = public_feed ? first_text(payload, {"download_url", "package_url"})
                                           : first_text(payload, {"download_url", "package_url", "url"});
    if (download_url.empty()) {
        // The download refuses an asset's size above the cap; it is not held here.
        if (const Json* asset = asset_with_address(payload, download_url); asset && size == 0)
            size = read_size(&core::get(*asset, "size"));
    }
    if (download_url.empty() && public_feed) download_url = first_text(payload, {"url"});
    // An empty address is accepted: a release can be announced without a package to fetch.
    if (!download_url.empty() && !is_safe_https_url(download_url))
        throw core::ValueError("release response has an unsafe download_url");

    std::string sha256 = core::to_lower(first_text(payload, {"sha256", "sha-256", "hash"}));
    // Some feeds write the algorithm in front of the hash; the seven characters of "sha256:" are
    // cut so that 64 digits remain.
    if (core::starts_with(sha256, "sha256:")) sha256.erase(0, 7);
    if (!sha256.empty() && !is_sha256_hex(sha256)) throw core::ValueError("release response has invalid sha256");

    ReleaseInfo info;
    info.version = version;
    info.tag = tag.empty() ? "v" + version : tag;
    info.url = first_text(payload, {"html_url", "release_url"});
    // Without a page of its own, the release points to the page of its source.
    if (info.url.empty()) info.url = std::string(fallback_url);
    info.source = std::string(source);
    if (const Json* published = first_truthy(payload, {"published_at", "created_at"}))
        info.published_at = core::as_text(*published);
    // The first key that is present and not null decides, even if it yields no notes; later keys
    // are not merged in.
    for (auto key : {"notes", "release_notes", "body"}) {
        const Json& v = core::get(payload, key);
        if (v.is_null()) continue;
        info.notes = notes_from_payload(v);
        break;
    }
    info.download_url = download_url;
    info.sha256 = sha256;
    info.size = size;
    info.mandatory = core::truthy_at(payload, "mandatory") || core::truthy_at(payload, "required");
    info.channel = first_text(payload, {"channel"});
    info.channel = core::to_lower(info.channel);
    // The same default as in check_latest_from, so a payload without a channel matches a caller
    // who names none.
    if (info.channel.empty()) info.channel = "stable";
    return info;
}

std::vector<ReleaseSource> release_sources(const std::optional<std::string>& manifest_url) {
    std::string manifest;
    // A given address, even an empty one, keeps the environment variable from being read, so an
    // empty text switches the manifest off.
    if (manifest_url) {
        manifest = core::strip(*manifest_url);
    } else if (const char* env = std::getenv("HENGLAN_UPDATE_MANIFEST_URL")) {
        manifest = core::strip(env);
    }
    std::vector<ReleaseSource> sources;
    // An address that fails the check adds no source and raises no error. The order of the
    // insertions here is the order in which the sources are asked.
    if (is_safe_https_url(manifest)) sources.push_back({OFFICIAL_SOURCE_LABEL, manifest, manifest});
    if (!GITHUB_REPOSITORY.empty())
        sources.push_back({GITHUB_SOURCE_LABEL, repository_api("https://api.github.com/repos/", GITHUB_REPOSITORY),
                           "https://github.com/" + std::string(GITHUB_REPOSITORY) + "/releases/latest"});
    if (!GITEE_REPOSITORY.empty())
        sources.push_back({GITEE_SOURCE_LABEL, repository_api("https://gitee.com/api/v5/repos/", GITEE_REPOSITORY),
                           "https://gitee.com/" + std::string(GITEE_REPOSITORY) + "/releases"});
    return sources;
}

namespace {

const foundation::Logger& release_check_log() {
    static const foundation::Logger log("update");
    return log;
}

// One source's release, or none when the source is passed over.
std::optional<ReleaseInfo> read_release(const ReleaseSource& source, double timeout_seconds) {
    foundation::HttpRequest request;
    request.url = source.url;
    request.headers = {{"Accept", "application/vnd.github+json"}, {"User-Agent", "Yanheng-updater"}};
    // The floor of 0.001 keeps a zero or negative timeout at 1 millisecond; 1.5 seconds become
    // 1500.
    request.timeout = std::chrono::milliseconds(static_cast<long long>(std::max(0.001, timeout_seconds) * 1000));
    request.max_body_bytes = MAX_RELEASE_RESPONSE_BYTES;
    request.max_redirects = MAX_UPDATE_REDIRECTS;
    // The target of a redirect must pass the same https check as a download address, so a redirect
    // cannot lead down to plain http.
    request.redirect_allowed = [](const std::string&, const std::string& to) { return is_safe_https_url(to); };

    foundation::HttpResponse response;
    try {
        response = foundation::http_exchange(request);
    } catch (const foundation::HttpError& e) {
        // An answer cut short is no ordinary failure of a source: the check
        // stops with it (the window shows it for a check the user asked for)
        // rather than asking the next source.
        if (e.kind() == foundation::HttpError::Kind::Truncated)
            throw core::RuntimeError("更新源“" + source.label + "”的应答在传完前中断。");
        // No connection, time-out, refused redirect, answer above the cap.
        release_check_log().info(source.label + " passed over: " + e.what());
        return std::nullopt;
    }
    if (response.status < 200 || response.status >= 300) {
        release_check_log().info(source.label + " passed over: HTTP " + std::to_string(response.status));
        return std::nullopt;
    }
    try {
        // Reading the JSON and checking it share one try block, so a ValueError from either costs
        // only this source.
        return parse_release_payload(core::parse_json(response.body), source.label, source.release_page);
    } catch (const core::ValueError& e) {
        release_check_log().info(source.label + " passed over: " + e.what());
        return std::nullopt;
    }
}

}  // namespace

std::optional<ReleaseInfo> check_latest_from(const std::vector<ReleaseSource>& sources,
                                             std::string_view current_version, double timeout_seconds,
                                             std::string_view channel) {
    std::string wanted = core::to_lower(core::strip(channel));
    if (wanted.empty()) wanted = "stable";
    for (const auto& source : sources) {
        std::optional<ReleaseInfo> release = read_release(source, timeout_seconds);
        if (!release) continue;
        // A release marked "all" suits whatever channel is wanted; one from another channel sends
        // the search on to the next source.
        if (release->channel != wanted && release->channel != "all") continue;
        // A release that is not newer does not end the search. The first newer one does, without
        // comparing it with what later sources offer.
        if (is_newer(release->version, current_version)) return release;
    }
    return std::nullopt;
}

std::optional<ReleaseInfo> check_latest(std::string_view current_version, double timeout_seconds,
                                        const std::optional<std::string>& manifest_url, std::string_view channel) {
    // The source list is built afresh for each check, so a changed manifest address takes effect
    // without a restart.
    return check_latest_from(release_sources(manifest_url), current_version, timeout_seconds, channel);
}

}  // namespace yh::services
