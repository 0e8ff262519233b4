#pragma once
// The three OpenAI-compatible chat services the program can talk to, and the
// rules that turn any user or file value into a provider key and build
// service addresses and endpoint URLs.

#include <concepts>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json.h"

namespace yh::foundation {

using core::Json;

struct ProviderConfig {
    std::string key;  // lower case
    std::string label;
    std::string default_base_url;
    std::string chat_path;
    std::string models_path;
    bool requires_api_key = false;
    std::string key_hint;
    std::vector<std::string> fallback_models;
    std::string novice_hint;
    std::string key_url;

    Json to_dict() const;
};

namespace detail {
const std::vector<ProviderConfig>& provider_table();
const std::vector<std::string>& provider_labels();
const std::map<std::string, std::string, std::less<>>& provider_label_to_key();
}  // namespace detail

// In menu order: "ccswitch", "deepseek", "zhipu".
inline const std::vector<ProviderConfig>& PROVIDERS = detail::provider_table();
// The three labels in table order.
inline const std::vector<std::string>& PROVIDER_LABELS = detail::provider_labels();
// Label to provider key.
inline const std::map<std::string, std::string, std::less<>>& PROVIDER_LABEL_TO_KEY = detail::provider_label_to_key();

inline constexpr const char* DEFAULT_PROVIDER = "ccswitch";

// Overloads for JSON values match only a Json itself, so texts of every kind
// ("...", std::string, std::string_view) take the text overloads.
template <typename T>
concept JsonValue = std::same_as<std::remove_cvref_t<T>, Json>;

// One of the three provider keys: the trimmed, lower-cased value when it is a
// key, else the key of an exact (trimmed) label, else "ccswitch".
std::string normalize_provider(std::string_view value);
// Null counts as empty text; other values are taken as text.
template <JsonValue T>
std::string normalize_provider(const T& value) {
    return normalize_provider(std::string_view(core::as_text(value)));
}

const ProviderConfig& provider_config(std::string_view value);
template <JsonValue T>
const ProviderConfig& provider_config(const T& value) {
    return provider_config(std::string_view(core::as_text(value)));
}

// The key of an exact label, else normalize_provider of the value.
std::string provider_key_from_label(std::string_view value);

// The configured address trimmed, or the provider's default when empty;
// trailing "/" removed in both cases.
std::string effective_base_url(std::string_view provider, std::string_view configured = "");

// The address to show after the provider selection changed: a different
// provider drops a custom address for its own default.
std::string endpoint_after_provider_switch(std::string_view previous, std::string_view selected,
                                           std::string_view current = "");

// The full URL of a call: base and path joined with one "/", without doubling
// a path the base already ends with or a "/v1" the base already carries.
std::string endpoint_url(std::string_view base, std::string_view path);

}  // namespace yh::foundation
