#pragma once
// The program's one settings record: 21 fixed keys with fixed defaults,
// stored as "settings.json" in the per-user folder. Every value is forced
// into its allowed set or range on each load and each save, so readers never
// check a value again. Also the rule that decides which AI service addresses
// are acceptable.

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.h"
#include "foundation/providers.h"

namespace yh::foundation {

using core::Json;

// A JSON map with exactly the 21 keys of default_settings(), in that order.
using AppSettings = Json;

// The defaults, in the order of the saved file.
const AppSettings& default_settings();

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> DISCIPLINE_LABEL_TO_CODE = {{
    {"建筑", "building"},
    {"安装", "installation"},
    {"市政", "municipal"},
    {"园林", "landscape"},
}};
inline constexpr std::array<std::string_view, 4> DISCIPLINE_OPTIONS = {"建筑", "安装", "市政", "园林"};
// The consent version that AI use requires.
inline constexpr long long AI_CONSENT_VERSION = 1;

inline constexpr const char* ENDPOINT_CREDENTIALS_MESSAGE =
    "AI 服务地址不得包含账号、密码、query 或 fragment；密钥请使用受控环境配置。";
inline constexpr const char* ENDPOINT_HTTPS_MESSAGE = "远程 AI 服务必须使用 HTTPS；仅本机 loopback 可使用 HTTP。";
inline constexpr const char* ENDPOINT_INVALID_MESSAGE = "AI 服务地址必须是完整的 HTTPS 地址或本机 loopback 地址。";

// The cleaned settings read from "settings.json"; a missing or malformed file
// gives the defaults. Never throws for a bad file.
AppSettings load_settings();
// A new cleaned record from any map (a value that is not a map counts as an
// empty one). Never throws.
AppSettings sanitize_settings(const Json& settings);
// Writes the cleaned form (two-space indent, non-ASCII kept, no final line
// break) through "settings.tmp". A malformed "settings.json" is first kept as
// "settings.json.corrupt-<time stamp>", a name of its own for every damaged
// copy. File errors reach the caller.
void save_settings(const Json& settings);

// The acceptable address (trimmed, trailing slashes removed) or empty text
// when none is given. HTTPS with a host is accepted; plain HTTP only to
// "::1", "127.0.0.1" or "localhost". Throws core::ValueError with one of the
// three messages above.
std::string validate_ai_endpoint(std::string_view value);
// Null counts as empty text; other values are taken as text.
template <JsonValue T>
std::string validate_ai_endpoint(const T& value) {
    return validate_ai_endpoint(std::string_view(core::as_text(value)));
}

// Exports the cleaned connection settings to the process environment
// (AI_PROVIDER, AI_BASE_URL, AI_MODEL, AI_TIMEOUT and, for the local proxy,
// the CCSWITCH_ counterparts). API keys are never placed in the environment,
// where child processes would inherit them: AI_API_KEY and CCSWITCH_API_KEY
// are removed instead.
void apply_ccswitch_overrides(const Json& settings);

}  // namespace yh::foundation
