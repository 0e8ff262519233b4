/*
 * Turns any JSON value into a complete, bounded settings record and carries that record between
 * the per-user file, the callers and the process environment. Loading, saving and exporting all go
 * through sanitize_settings, which starts from the defaults, takes over the known keys and then
 * forces the values into range. It hands the service address to validate_ai_endpoint, which judges
 * the parts that split_url finds, and it turns a refusal into an empty address. Saving first puts
 * a malformed file aside and only then writes.
 */
#include "foundation/settings.h"

#include <arpa/inet.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/number_format.h"
#include "core/text.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "foundation/providers.h"
#include "themes/theme_tokens.h"

namespace yh::foundation {

namespace fs = std::filesystem;

namespace {

const Logger& settings_log() {
    static const Logger logger("foundation.settings");
    return logger;
}

// ---- value conversions ---------------------------------------------------------

// Integer: a false value gives 0, true 1, an integer itself, a real truncated
// toward zero, a text holding an integer (blanks allowed) that integer;
// anything else is not convertible.
std::optional<long long> to_integer(const Json& value) {
    // This test comes before the type checks, so a value that counts as false gives 0 whatever its
    // type, instead of being reported as not convertible.
    if (!core::truthy(value)) return 0;
    if (value.is_boolean()) return 1;
    if (value.is_number_integer()) return core::to_opt_int(value);
    if (value.is_number_float()) {
        const auto real = core::to_opt_real(value);
        // NaN has to be stopped here: it compares false with both bounds below and would reach the
        // cast.
        if (!real || !std::isfinite(*real)) return std::nullopt;
        // 12.9 becomes 12 and -12.9 becomes -12. The upper bound below is exclusive because 2^63
        // is one more than the largest long long, while -2^63 still fits; casting a double outside
        // that range is undefined behaviour.
        const double whole = std::trunc(*real);
        // Beyond the range of a 64-bit integer: not convertible.
        if (whole < -9.2233720368547758e18 || whole >= 9.2233720368547758e18) return std::nullopt;
        return static_cast<long long>(whole);
    }
    if (value.is_string()) return core::parse_int(core::as_text(value));
    return std::nullopt;
}

// Number: a false value gives 0.0, true 1.0, a number itself, a text holding
// a decimal number that number; anything else is not convertible.
std::optional<double> to_number(const Json& value) {
    if (!core::truthy(value)) return 0.0;
    if (value.is_boolean()) return 1.0;
    if (value.is_number()) return core::to_opt_real(value);
    if (value.is_string()) return core::parse_real(core::as_text(value));
    return std::nullopt;
}

// The match is exact and by type: the number 2025 in a file is not the text "2025", so the caller
// falls back to its default.
bool text_in(const Json& value, std::initializer_list<std::string_view> allowed) {
    if (!value.is_string()) return false;
    const std::string text = core::as_text(value);
    for (auto a : allowed)
        if (text == a) return true;
    return false;
}

// `str(value or "").strip()`.
std::string trimmed_text(const Json& map, std::string_view key) { return core::strip(core::get_text_truthy(map, key)); }

// ---- URL splitting -----------------------------------------------------------------

struct UrlParts {
    // Empty when the text has none. In "example.com:8080/v1" the part before the colon passes as a
    // scheme, and since no "//" follows, the host stays empty and validate_ai_endpoint refuses the
    // address.
    std::string scheme;  // lower case
    std::string host;    // lower case, without IPv6 brackets
    // Set by the mere presence of "@" in the authority, even with nothing before it; the query and
    // fragment flags work the same way with "?" and "#".
    bool user_info = false;
    bool query = false;
    bool fragment = false;
};

bool scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

bool valid_ipv6(std::string_view literal) {
    // inet_pton does not accept a zone id, so "fe80::1%eth0" is tested as "fe80::1". The copy also
    // supplies the terminating zero that a string_view lacks.
    const std::string address(literal.substr(0, literal.find('%')));  // a zone id may follow
    unsigned char buffer[16];
    return ::inet_pton(AF_INET6, address.c_str(), buffer) == 1;
}

// Splits an address the way URL parsers commonly do; absent when it cannot be
// split at all (white space or control characters inside, unbalanced or
// invalid IPv6 brackets).
std::optional<UrlParts> split_url(std::string_view url) {
    // Works on code points, not bytes, so that white space outside ASCII is recognised too.
    for (char32_t c : core::to_u32(url))
        if (c < 0x20 || c == 0x7F || core::is_space(c)) return std::nullopt;
    UrlParts parts;
    std::string_view rest = url;
    const auto colon = url.find(':');
    // A scheme starts with a letter, so the colon in "//host:80" is not taken for the end of one.
    if (colon != std::string_view::npos && colon > 0 && core::is_ascii_letter(static_cast<unsigned char>(url[0]))) {
        bool ok = true;
        for (std::size_t i = 0; i < colon; ++i) ok = ok && scheme_char(url[i]);
        if (ok) {
            parts.scheme = core::ascii_lower(url.substr(0, colon));
            rest = url.substr(colon + 1);
        }
    }
    // Both flags are read from the whole text before the early return below, so they are set even
    // when there is no host. A "?" after "#" belongs to the fragment: "a#b?c" sets fragment only.
    const auto hash = url.find('#');
    parts.fragment = hash != std::string_view::npos;
    parts.query = url.substr(0, hash).find('?') != std::string_view::npos;
    if (rest.substr(0, 2) != "//") return parts;
    rest.remove_prefix(2);
    const std::string_view netloc = rest.substr(0, rest.find_first_of("/?#"));
    const bool open = netloc.find('[') != std::string_view::npos;
    const bool close = netloc.find(']') != std::string_view::npos;
    if (open != close) return std::nullopt;
    // The last "@" separates user information from the host: "u@v@host" gives "host", not
    // "v@host".
    const auto at = netloc.rfind('@');
    parts.user_info = at != std::string_view::npos;
    const std::string_view hostinfo = parts.user_info ? netloc.substr(at + 1) : netloc;
    std::string_view host;
    if (const auto lb = hostinfo.find('['); lb != std::string_view::npos) {
        const std::string_view bracketed = hostinfo.substr(lb + 1);
        const auto rb = bracketed.find(']');
        // Both brackets can be present and still not form a pair, as when "]" comes before "[".
        if (rb == std::string_view::npos) return std::nullopt;
        host = bracketed.substr(0, rb);
        if (!valid_ipv6(host)) return std::nullopt;
    } else {
        host = hostinfo.substr(0, hostinfo.find(':'));
    }
    parts.host = core::to_lower(host);
    return parts;
}

// ---- the stored file ------------------------------------------------------------

// The file's content when it is a JSON map; absent otherwise.
std::optional<Json> read_map(const fs::path& path) {
    // A failed read, a failed parse and JSON that is not a map give the same empty result; callers
    // cannot tell them apart.
    const auto content = core::try_read_file(path, core::READ_FILE_LIMIT);
    if (!content) return std::nullopt;
    auto parsed = core::try_parse_json(*content);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

// A malformed settings file is kept aside before it is overwritten, so a
// hand-edited file with one typo can still be recovered.
void keep_malformed_settings(const fs::path& path) {
    std::error_code ec;
    // With the error code overload a missing file or a failed query gives false instead of
    // throwing, so a first save passes straight through.
    if (!fs::is_regular_file(path, ec)) return;
    if (read_map(path)) return;
    fs::path aside;
    try {
        aside = core::set_aside_damaged(path);
    } catch (const core::OsError& e) {
        // Rethrowing ends save_settings before its write, so the damaged file is not overwritten
        // when no copy of it could be kept.
        throw core::OsError(std::string("cannot keep the malformed settings file aside: ") + e.what(), e.errno_value());
    }
    settings_log().warning(path.filename().string() + " was not a JSON object; kept as " + aside.filename().string());
}

void set_env(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

// An empty value removes the variable, so one left by an earlier export or inherited from the
// parent process does not stay in force.
void set_or_remove(const char* name, const std::string& value) {
    if (value.empty())
        ::unsetenv(name);
    else
        set_env(name, value);
}

}  // namespace

// Built once, on the first call. The keys listed here are also the filter of sanitize_settings: a
// setting without an entry here is dropped on each load and save.
const AppSettings& default_settings() {
    static const AppSettings defaults = [] {
        Json d = Json::object();
        d["quota_edition"] = "2025";
        d["standard_edition"] = "2024";
        d["discipline"] = "建筑";
        d["ai_enabled"] = false;
        d["ai_consent_version"] = 0;
        d["ai_catalog_consent_version"] = 0;
        d["theme"] = "light";
        d["font_family"] = themes::DEFAULT_FONT_FAMILY;
        d["enter_send"] = false;
        d["ai_provider"] = DEFAULT_PROVIDER;
        d["ai_base_url"] = "";
        d["ai_model"] = "";
        d["ai_timeout"] = 0;
        d["update_last_checked"] = 0.0;
        d["update_check_enabled"] = true;
        d["update_channel"] = "stable";
        d["update_ignore_version"] = "";
        d["onboarding_version"] = 0;
        d["ccswitch_base_url"] = "";
        d["ccswitch_model"] = "";
        d["ccswitch_timeout"] = 0;
        return d;
    }();
    return defaults;
}

AppSettings sanitize_settings(const Json& settings) {
    // Works on a copy of the defaults: missing keys keep their default and unknown keys are
    // ignored.
    Json data = default_settings();
    if (settings.is_object())
        for (auto it = settings.begin(); it != settings.end(); ++it)
            if (data.contains(it.key())) data[it.key()] = it.value();

    if (!text_in(data["quota_edition"], {"2016", "2020", "2025"})) data["quota_edition"] = "2025";
    if (!text_in(data["standard_edition"], {"2024", "2013"})) data["standard_edition"] = "2024";
    // "全部专业" and "自动判断" are not disciplines either.
    if (!text_in(data["discipline"], {"建筑", "安装", "市政", "园林"})) data["discipline"] = "建筑";

    // A value that is not convertible counts as 0, which is no consent. AI stays on only if both
    // numbers reach AI_CONSENT_VERSION, so raising that constant switches AI off for records with
    // older consent.
    const long long consent = to_integer(data["ai_consent_version"]).value_or(0);
    const long long catalog_consent = to_integer(data["ai_catalog_consent_version"]).value_or(0);
    data["ai_consent_version"] = consent;
    data["ai_catalog_consent_version"] = catalog_consent;
    data["ai_enabled"] =
        core::truthy(data["ai_enabled"]) && consent >= AI_CONSENT_VERSION && catalog_consent >= AI_CONSENT_VERSION;
    data["enter_send"] = core::truthy(data["enter_send"]);
    data["update_check_enabled"] = core::truthy(data["update_check_enabled"]);

    // Not a number, NaN and infinity give 0.0: an infinite time would stop
    // the update check for good.
    const auto checked = to_number(data["update_last_checked"]);
    data["update_last_checked"] = checked && std::isfinite(*checked) && *checked > 0.0 ? *checked : 0.0;
    data["update_channel"] = "stable";
    // Trimmed before the cut, so that leading blanks do not use up the 32.
    data["update_ignore_version"] = core::prefix(trimmed_text(data, "update_ignore_version"), 32);
    const long long onboarding = to_integer(data["onboarding_version"]).value_or(0);
    data["onboarding_version"] = onboarding > 0 ? onboarding : 0;

    if (!data["theme"].is_string() || !themes::is_theme_key(core::as_text(data["theme"]))) data["theme"] = "light";
    if (!data["font_family"].is_string() || !themes::is_font_family(core::as_text(data["font_family"])))
        data["font_family"] = themes::DEFAULT_FONT_FAMILY;

    // Settled before the address, model and timeout, because the provider decides whether the
    // ccswitch_ keys may fill them.
    const std::string provider = normalize_provider(data["ai_provider"]);
    data["ai_provider"] = provider;

    std::string address = trimmed_text(data, "ai_base_url");
    std::string model = trimmed_text(data, "ai_model");
    Json timeout = data["ai_timeout"];
    // The ccswitch_ values only fill gaps, each field on its own: ai_model "a" wins over
    // ccswitch_model "b", while an empty ai_model takes "b".
    if (provider == "ccswitch") {
        if (address.empty()) address = trimmed_text(data, "ccswitch_base_url");
        if (model.empty()) model = trimmed_text(data, "ccswitch_model");
        if (!core::truthy(timeout)) timeout = data["ccswitch_timeout"];
    }
    // Cut before the check, so the text that is validated is the text that is stored.
    address = core::prefix(address, 300);
    model = core::prefix(model, 200);
    try {
        address = validate_ai_endpoint(std::string_view(address));
    } catch (const core::ValueError&) {
        // AI goes off together with the address: an empty one stands for the provider's default in
        // effective_base_url, and the user would otherwise be moved to a service other than the
        // one entered.
        address.clear();
        data["ai_enabled"] = false;
    }
    // A timeout outside the range is dropped, not clamped: 8 and 180 are kept, 5 and 200 become 0,
    // which apply_ccswitch_overrides treats as not set.
    const long long seconds = to_integer(timeout).value_or(0);
    const long long kept_seconds = seconds >= 8 && seconds <= 180 ? seconds : 0;
    data["ai_base_url"] = address;
    data["ai_model"] = model;
    data["ai_timeout"] = kept_seconds;

    // The ccswitch_ keys mirror the ai_ keys for this provider and are emptied for others;
    // otherwise a later switch back would fill the gaps above with an outdated address.
    const bool local_proxy = provider == "ccswitch";
    data["ccswitch_base_url"] = local_proxy ? address : "";
    data["ccswitch_model"] = local_proxy ? model : "";
    data["ccswitch_timeout"] = local_proxy ? kept_seconds : 0;
    return data;
}

// Only reads: a malformed file stays in place until the next save puts it aside.
AppSettings load_settings() {
    std::optional<Json> stored;
    try {
        stored = read_map(settings_path());
    } catch (const core::OsError&) {
        // No per-user folder at all: the defaults still apply.
    }
    return sanitize_settings(stored ? *stored : Json::object());
}

void save_settings(const Json& settings) {
    // The file on disk is not merged in: a key missing from the argument is saved with its
    // default, so callers must pass the whole record.
    const Json clean = sanitize_settings(settings);
    const fs::path path = settings_path();
    keep_malformed_settings(path);
    core::AtomicWriteOptions options;
    options.temp_path = core::replace_extension(path, "tmp");
    core::write_file_atomic(path, core::dumps_pretty(clean), options);
}

std::string validate_ai_endpoint(std::string_view value) {
    // Blanks go first, since they would hide the trailing slashes and split_url refuses white
    // space.
    const std::string text = core::rstrip_chars(core::strip(value), "/");
    if (text.empty()) return text;
    const auto parts = split_url(text);
    if (!parts) throw core::ValueError(ENDPOINT_INVALID_MESSAGE);
    // Tested before the scheme, so a plain HTTP address with a password reports the credentials,
    // not the missing HTTPS.
    if (parts->user_info || parts->query || parts->fragment) throw core::ValueError(ENDPOINT_CREDENTIALS_MESSAGE);
    if (parts->scheme == "https" && !parts->host.empty()) return text;
    if (parts->scheme == "http" && !parts->host.empty()) {
        if (parts->host == "::1" || parts->host == "127.0.0.1" || parts->host == "localhost") return text;
        throw core::ValueError(ENDPOINT_HTTPS_MESSAGE);
    }
    throw core::ValueError(ENDPOINT_INVALID_MESSAGE);
}

void apply_ccswitch_overrides(const Json& settings) {
    const Json clean = sanitize_settings(settings);
    const std::string provider = core::as_text(core::get(clean, "ai_provider"));
    const std::string address = effective_base_url(provider, core::as_text(core::get(clean, "ai_base_url")));
    const std::string model = core::as_text(core::get(clean, "ai_model"));
    const long long timeout = core::get_int(clean, "ai_timeout");
    const std::string timeout_text = timeout ? core::int_text(timeout) : "";

    // Exported whether or not ai_enabled is set. The address is never blank for want of a setting,
    // because effective_base_url has already put in the provider's default.
    set_env("AI_PROVIDER", provider);
    set_env("AI_BASE_URL", address);
    set_or_remove("AI_MODEL", model);
    set_or_remove("AI_TIMEOUT", timeout_text);
    ::unsetenv("AI_API_KEY");
    // The other branch clears what an earlier export for "ccswitch" left behind after the provider
    // changed.
    if (provider == "ccswitch") {
        set_env("CCSWITCH_BASE_URL", address);
        set_or_remove("CCSWITCH_MODEL", model);
        set_or_remove("CCSWITCH_TIMEOUT", timeout_text);
    } else {
        ::unsetenv("CCSWITCH_BASE_URL");
        ::unsetenv("CCSWITCH_MODEL");
        ::unsetenv("CCSWITCH_TIMEOUT");
    }
    ::unsetenv("CCSWITCH_API_KEY");
}

}  // namespace yh::foundation
