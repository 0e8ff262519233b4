#pragma once
// Is there a release newer than the running one, and where is its archive?
// The check asks up to three sources in a fixed order (the update manifest,
// then the latest release of the public GitHub and Gitee repositories),
// parses the first usable answer into a ReleaseInfo and orders versions
// numerically. Which sources exist is a value of the build: a source the
// build leaves empty is never asked.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace yh::services {

using core::Json;

inline constexpr long long CHECK_INTERVAL_SECONDS = 86400;
inline constexpr long long MAX_UPDATE_BYTES = 1073741824;  // 1 GiB
// A release answer is a small JSON object; anything larger is refused.
inline constexpr long long MAX_RELEASE_RESPONSE_BYTES = 1048576;
// Redirects followed by the check and the download (each hop to a safe https
// address only), as many as a common HTTP client follows.
inline constexpr int MAX_UPDATE_REDIRECTS = 10;

inline constexpr const char* OFFICIAL_SOURCE_LABEL = "官方更新源";
inline constexpr const char* GITHUB_SOURCE_LABEL = "GitHub";
inline constexpr const char* GITEE_SOURCE_LABEL = "Gitee";

// "https://<host>/updates/latest.json" for the host the build names; empty
// when it names none.
extern const char* const DEFAULT_UPDATE_MANIFEST_URL;

struct ReleaseInfo {
    std::string version;
    std::string tag;
    std::string url;
    std::string source;
    std::string published_at;
    std::vector<std::string> notes;
    std::string download_url;
    std::string sha256;
    long long size = 0;
    bool mandatory = false;
    std::string channel = "stable";

    Json to_dict() const;
};

// The comparable form of a version text: trimmed, lower-cased, one leading
// "v" dropped, split at "."; each part gives the number of the digits it
// holds, and the first part without a digit ends the key. Empty: {0}.
std::vector<long long> version_key(std::string_view value);
bool is_newer(std::string_view candidate, std::string_view current);

// Whether an automatic check is due: never checked (missing, 0 or less), a
// value that is not a finite number, or at least max(60, interval) seconds
// since the last check. `now` defaults to the wall clock.
bool should_check(const Json& last_checked, std::optional<double> now = std::nullopt,
                  long long interval = CHECK_INTERVAL_SECONDS);

// An https address with a host and without user name or password.
bool is_safe_https_url(std::string_view url);
// Exactly 64 lower-case hexadecimal digits.
bool is_sha256_hex(std::string_view text);

// Reads one source's answer. Throws core::ValueError with one of
// "release response must be an object", "release response has no usable
// version", "release package is too large", "release response has an unsafe
// download_url", "release response has invalid sha256". The two public feeds
// (by their labels) take the archive from the assets before `url`, which is
// their own API address there.
ReleaseInfo parse_release_payload(const Json& payload, std::string_view source, std::string_view fallback_url);

// One source of releases: its label, the address asked and the release page
// named when the answer names none.
struct ReleaseSource {
    std::string label;
    std::string url;
    std::string release_page;
};

// The sources in the order asked: the manifest (the given address, else
// HENGLAN_UPDATE_MANIFEST_URL, trimmed; only an https address with a host and
// without user name), then the public feeds the build names.
std::vector<ReleaseSource> release_sources(const std::optional<std::string>& manifest_url = std::nullopt);

inline constexpr double DEFAULT_CHECK_TIMEOUT_SECONDS = 3;

// Asks the sources in order, each with a GET under `timeout_seconds` for the
// whole exchange, and returns the first release on the wanted channel (or on
// "all") that is newer than `current_version`. A source that cannot be
// reached, times out, answers with an error status, redirects anywhere but to
// a safe https address, or gives a refused payload (not UTF-8 or JSON, above
// MAX_RELEASE_RESPONSE_BYTES, or refused by parse_release_payload) is passed
// over, as is a release that is not newer or on another channel. An answer
// cut short by the server ends the whole check: core::RuntimeError with a
// Chinese sentence. None when no source answers.
std::optional<ReleaseInfo> check_latest_from(const std::vector<ReleaseSource>& sources,
                                             std::string_view current_version,
                                             double timeout_seconds = DEFAULT_CHECK_TIMEOUT_SECONDS,
                                             std::string_view channel = "stable");

// The same over release_sources(manifest_url).
std::optional<ReleaseInfo> check_latest(std::string_view current_version,
                                        double timeout_seconds = DEFAULT_CHECK_TIMEOUT_SECONDS,
                                        const std::optional<std::string>& manifest_url = std::nullopt,
                                        std::string_view channel = "stable");

}  // namespace yh::services
