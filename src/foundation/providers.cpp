/*
 * Holds the fixed table of AI chat providers and turns loose user input into a provider key, a
 * settings record and a request address. normalize_provider is the common step: it maps a key or a
 * label to a key and anything else to the default, so the lookups built on it always have an
 * answer. effective_base_url picks the configured or the default address, and endpoint_url joins a
 * base address and a path without doubling what the user already typed.
 */
#include "foundation/providers.h"

#include "core/text.h"

namespace yh::foundation {

namespace {

std::string trim_trailing_slashes(std::string_view s) { return core::rstrip_chars(s, "/"); }

}  // namespace

namespace detail {

const std::vector<ProviderConfig>& provider_table() {
    // Built once on first use, so the lists derived from it below can rely on it whatever the
    // order of static initialization. Entries are filled by position and must follow the member
    // order of ProviderConfig.
    static const std::vector<ProviderConfig> table = {
        {"ccswitch",
         "ccSwitch（本机）",
         "http://127.0.0.1:15721",
         "/v1/chat/completions",
         "/v1/models",
         false,
         "通常不用填；ccSwitch 开启鉴权时再填写",
         {"gpt-5.6-sol", "gpt-5.6-terra"},
         "电脑上的 ccSwitch 已启动即可，通常不需要 API Key。",
         ""},
        {"deepseek",
         "DeepSeek",
         "https://api.deepseek.com",
         "/chat/completions",
         "/models",
         true,
         "粘贴 DeepSeek 控制台创建的 API Key",
         {},
         "在 DeepSeek 控制台创建 Key，粘贴到这里即可。",
         "https://platform.deepseek.com/api_keys"},
        {"zhipu",
         "智谱 AI",
         "https://open.bigmodel.cn/api/paas/v4",
         "/chat/completions",
         "/models",
         true,
         "粘贴智谱开放平台创建的 API Key",
         {},
         "在智谱开放平台创建 Key，粘贴到这里即可。",
         "https://open.bigmodel.cn/usercenter/apikeys"},
    };
    return table;
}

const std::vector<std::string>& provider_labels() {
    static const std::vector<std::string> labels = [] {
        std::vector<std::string> out;
        // Keeps the order of the table.
        for (const auto& p : provider_table()) out.push_back(p.label);
        return out;
    }();
    return labels;
}

const std::map<std::string, std::string, std::less<>>& provider_label_to_key() {
    static const std::map<std::string, std::string, std::less<>> map = [] {
        std::map<std::string, std::string, std::less<>> out;
        // emplace keeps the first entry when two labels are equal, so labels must be unique. The
        // std::less<> comparison allows lookup by string_view without building a string.
        for (const auto& p : provider_table()) out.emplace(p.label, p.key);
        return out;
    }();
    return map;
}

}  // namespace detail

Json ProviderConfig::to_dict() const {
    Json out = Json::object();
    out["key"] = key;
    out["label"] = label;
    out["default_base_url"] = default_base_url;
    out["chat_path"] = chat_path;
    out["models_path"] = models_path;
    out["requires_api_key"] = requires_api_key;
    out["key_hint"] = key_hint;
    out["fallback_models"] = core::to_json_list(fallback_models);
    out["novice_hint"] = novice_hint;
    out["key_url"] = key_url;
    return out;
}

// Keys are compared in lower case, so " ZHIPU " is looked up as "zhipu"; labels must match in case
// once the outer blanks are gone. Empty or unknown text gives the default.
std::string normalize_provider(std::string_view value) {
    const std::string trimmed = core::strip(value);
    const std::string lowered = core::to_lower(trimmed);
    for (const auto& p : PROVIDERS)
        if (p.key == lowered) return p.key;
    const auto& labels = PROVIDER_LABEL_TO_KEY;
    if (auto it = labels.find(trimmed); it != labels.end()) return it->second;
    return DEFAULT_PROVIDER;
}

const ProviderConfig& provider_config(std::string_view value) {
    const std::string key = normalize_provider(value);
    for (const auto& p : PROVIDERS)
        if (p.key == key) return p;
    // Reached only if the default key itself is not in the list, which must therefore never be
    // empty.
    return PROVIDERS.front();
}

std::string provider_key_from_label(std::string_view value) {
    const auto& labels = PROVIDER_LABEL_TO_KEY;
    // Tries the text exactly as given; normalize_provider then covers extra blanks, keys and
    // unknown text.
    if (auto it = labels.find(value); it != labels.end()) return it->second;
    return normalize_provider(value);
}

std::string effective_base_url(std::string_view provider, std::string_view configured) {
    std::string address = core::strip(configured);
    // A blank setting means the provider's own address, so the default need not be stored.
    if (address.empty()) address = provider_config(provider).default_base_url;
    return trim_trailing_slashes(address);
}

std::string endpoint_after_provider_switch(std::string_view previous, std::string_view selected,
                                           std::string_view current) {
    // A custom address belongs to the old provider and is dropped on a real switch. Both sides are
    // normalized first, so a key and the label of the same provider count as no change.
    if (normalize_provider(previous) != normalize_provider(selected)) return provider_config(selected).default_base_url;
    return effective_base_url(selected, current);
}

std::string endpoint_url(std::string_view base, std::string_view path) {
    const std::string root = trim_trailing_slashes(core::strip(base));
    // Exactly one slash joins the two parts, however many either side had there.
    std::string suffix = "/" + core::lstrip_chars(core::strip(path), "/");
    // The lower-case copies serve only the comparisons; the result keeps the user's spelling.
    const std::string root_lower = core::to_lower(root);
    const std::string suffix_lower = core::to_lower(suffix);
    // The user already entered the full endpoint.
    if (core::ends_with(root_lower, suffix_lower)) return root;
    if (core::ends_with(root_lower, "/v1") && core::starts_with(suffix_lower, "/v1/")) suffix = suffix.substr(3);
    return root + suffix;
}

}  // namespace yh::foundation
