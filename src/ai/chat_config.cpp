/*
 * Resolves where one chat request goes and turns its failures into sentences for the user. Each
 * value falls through an ordered list of sources, and the first non-empty one wins:
 * build_ai_request_config starts from the settings map and the key store, while the functions in
 * detail start from their arguments and fall back to the environment. Both paths end at the same
 * endpoint check, which throws on an unacceptable address. assess_model_identity grades a finished
 * or failed call by comparing model names, and friendly_ai_error maps a failure text to its
 * sentence through ordered text tests. No state is kept, so environment variables are read anew on
 * each call.
 */
#include "ai/chat_config.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>

#include "core/number_format.h"
#include "core/regex.h"
#include "core/text.h"
#include "foundation/credentials.h"
#include "foundation/paths.h"
#include "foundation/providers.h"
#include "foundation/settings.h"

namespace yh::ai {

namespace {

using foundation::normalize_provider;

// The trimmed variable; empty when unset.
std::string env_text(const char* name) {
    const char* value = std::getenv(name);
    // The null test must stay: getenv returns null for an unset variable, and a string must not be
    // built from null.
    return value ? core::strip(value) : std::string();
}

// Trimming makes a setting of blanks count as empty, so first_nonempty moves on to the next
// source.
std::string setting_text(const Json& settings, std::string_view key) {
    return core::strip(core::get_text_truthy(settings, key));
}

// A whole decimal number written as text (blanks around, an optional sign).
std::optional<long long> parse_whole(std::string_view text) { return core::parse_int(text); }

// A settings value read as a whole number: numbers are cut to their whole
// part, texts parsed; anything else is 0.
long long whole_value(const Json& value) {
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number_float()) {
        const double real = value.get<double>();
        // Casting a NaN, an infinity or a value beyond the integer range is undefined behaviour,
        // so these are turned into 0 first. 35.9 gives 35; 1e20 gives 0, which the timeout lookup
        // then treats as no value.
        return std::isfinite(real) && std::fabs(real) < 1e15 ? static_cast<long long>(real) : 0;
    }
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_string()) return parse_whole(value.get<std::string>()).value_or(0);
    return 0;
}

// std::clamp needs low <= high; the callers here pass constant bounds.
long long hold(long long value, long long low, long long high) { return std::clamp(value, low, high); }

// The environment's provider: AI_PROVIDER normalised, else "ccswitch".
std::string env_provider() {
    const std::string value = env_text("AI_PROVIDER");
    return value.empty() ? std::string(foundation::DEFAULT_PROVIDER) : normalize_provider(value);
}

// Never null, so the result can go straight to env_text. Anything other than the two named
// providers gets the local proxy's variable, so a new provider needs its own line here.
const char* provider_key_variable(std::string_view provider) {
    if (provider == "deepseek") return "DEEPSEEK_API_KEY";
    if (provider == "zhipu") return "ZHIPU_API_KEY";
    return "CCSWITCH_API_KEY";
}

std::string default_ccswitch_model() {
    const std::string value = env_text("CCSWITCH_MODEL");
    return value.empty() ? std::string(DEFAULT_CCSWITCH_MODEL) : value;
}

// The order of the list is the precedence. The arguments are all evaluated before the call, so
// lookups further down the list run even when the first one already has a value. Empty when no
// source has one.
std::string first_nonempty(std::initializer_list<std::string> values) {
    for (const auto& value : values)
        if (!value.empty()) return value;
    return {};
}

// Trimmed like the other sources, so a stored key of blanks also lets the environment's keys take
// over.
std::string stored_api_key(std::string_view provider) {
    try {
        return core::strip(foundation::load_api_key(provider));
    } catch (const std::exception&) {
        // An unreadable store counts as no stored key.
        return {};
    }
}

}  // namespace

// ---- records --------------------------------------------------------------------------

Json CompletionMetadata::to_dict() const {
    // from_dict and assess_model_identity read these same key names. A renamed key must change in
    // all three places.
    Json out = Json::object();
    out["provider"] = provider;
    out["endpoint"] = endpoint;
    out["requested_model"] = requested_model;
    out["response_model"] = response_model;
    out["response_id"] = response_id;
    out["finish_reason"] = finish_reason;
    out["completion_endpoint_working"] = completion_endpoint_working;
    return out;
}

CompletionMetadata CompletionMetadata::from_dict(const Json& map) {
    CompletionMetadata out;
    out.provider = core::get_text(map, "provider");
    out.endpoint = core::get_text(map, "endpoint");
    out.requested_model = core::get_text(map, "requested_model");
    out.response_model = core::get_text(map, "response_model");
    out.response_id = core::get_text(map, "response_id");
    out.finish_reason = core::get_text(map, "finish_reason");
    out.completion_endpoint_working = core::truthy_at(map, "completion_endpoint_working");
    return out;
}

// ---- configuration ----------------------------------------------------------------------

AIRequestConfig build_ai_request_config(const Json& settings) {
    AIRequestConfig config;
    const std::string env_provider_text = env_text("AI_PROVIDER");
    config.provider = normalize_provider(first_nonempty(
        {setting_text(settings, "ai_provider"), env_provider_text, std::string(foundation::DEFAULT_PROVIDER)}));
    // The general AI_* variables belong to the provider that AI_PROVIDER names. With
    // AI_PROVIDER=zhipu and a settings choice of deepseek, AI_BASE_URL, AI_MODEL, AI_TIMEOUT and
    // AI_API_KEY are all ignored, so one provider's key is not sent to another. With AI_PROVIDER
    // unset they apply to whichever provider was chosen.
    const bool env_applies = env_provider_text.empty() || normalize_provider(env_provider_text) == config.provider;
    const bool local_proxy = config.provider == "ccswitch";

    // Settings come before the environment, and within each the general name comes before the
    // local proxy's own. The address may still be empty here and is passed on that way together
    // with the provider.
    const std::string address = first_nonempty({
        setting_text(settings, "ai_base_url"),
        local_proxy ? setting_text(settings, "ccswitch_base_url") : "",
        env_applies ? env_text("AI_BASE_URL") : "",
        local_proxy ? env_text("CCSWITCH_BASE_URL") : "",
    });
    config.base_url = foundation::effective_base_url(config.provider, address);

    // Only the local proxy has a built-in default. For the other providers the model can stay
    // empty, where detail::selected_model would throw instead.
    config.model = first_nonempty({
        setting_text(settings, "ai_model"),
        local_proxy ? setting_text(settings, "ccswitch_model") : "",
        env_applies ? env_text("AI_MODEL") : "",
        local_proxy ? default_ccswitch_model() : "",
    });

    // Here 0 means "not given", so a missing, unreadable or zero value falls through to the next
    // source. The limits are applied only after the last source: 5 becomes 8, 300 becomes 180, a
    // negative value becomes 8, and 0 from every source becomes 35.
    long long timeout = whole_value(core::get(settings, "ai_timeout"));
    if (timeout == 0 && local_proxy) timeout = whole_value(core::get(settings, "ccswitch_timeout"));
    if (timeout == 0 && env_applies) timeout = parse_whole(env_text("AI_TIMEOUT")).value_or(0);
    if (timeout == 0 && local_proxy) timeout = parse_whole(env_text("CCSWITCH_TIMEOUT")).value_or(0);
    config.timeout = hold(timeout == 0 ? 35 : timeout, 8, 180);

    // The stored key wins over the environment. The provider's own variable needs no env_applies
    // test, because it is picked by the resolved provider.
    config.api_key = first_nonempty({
        stored_api_key(config.provider),
        env_applies ? env_text("AI_API_KEY") : "",
        env_text(provider_key_variable(config.provider)),
    });

    // Throws when the address is refused, so no caller receives a configuration with an unchecked
    // address.
    config.base_url = detail::checked_endpoint(config.base_url);
    config.api_format = detail::api_format();
    return config;
}

namespace detail {

// A blank argument means the environment's provider. The result is normalised either way, so the
// functions below can compare it directly with env_provider().
std::string provider(std::string_view value) {
    const std::string text = core::strip(value);
    if (!text.empty()) return normalize_provider(text);
    return env_provider();
}

std::string base_url(std::string_view provider_value, std::string_view configured) {
    const std::string key = provider(provider_value);
    // env_provider() falls back to the default provider, so with AI_PROVIDER unset the general
    // variables count only for that default. This is narrower than env_applies in
    // build_ai_request_config.
    const bool env_matches = key == env_provider();
    const std::string address = first_nonempty({
        core::strip(configured),
        env_matches ? env_text("AI_BASE_URL") : "",
        key == "ccswitch" ? env_text("CCSWITCH_BASE_URL") : "",
    });
    return checked_endpoint(foundation::effective_base_url(key, address));
}

// The key store is not consulted here; a caller that wants the stored key must pass it in. Without
// one, AI_API_KEY counts only for the environment's own provider, then the provider's own variable
// is read.
std::string api_key(std::string_view provider_value, std::string_view explicit_key) {
    // A given key wins even when it is only blanks (which makes it empty).
    if (!explicit_key.empty()) return core::strip(explicit_key);
    const std::string key = provider(provider_value);
    if (key == env_provider()) {
        const std::string value = env_text("AI_API_KEY");
        if (!value.empty()) return value;
    }
    return env_text(provider_key_variable(key));
}

// The local proxy always ends with a model through its default, so the throw is reached only for
// the other providers.
std::string selected_model(std::string_view provider_value, std::string_view model) {
    const std::string given = core::strip(model);
    if (!given.empty()) return given;
    const std::string key = provider(provider_value);
    if (key == env_provider()) {
        const std::string value = env_text("AI_MODEL");
        if (!value.empty()) return value;
    }
    if (key == "ccswitch") return default_ccswitch_model();
    throw core::RuntimeError(NO_MODEL_SELECTED_MESSAGE);
}

long long read_timeout() {
    // The first non-empty text is the only one parsed: an unreadable AI_TIMEOUT gives 35 even when
    // CCSWITCH_TIMEOUT holds a number. A "0" is raised to 8 here, while build_ai_request_config
    // treats it as not given.
    const std::string value = first_nonempty({env_text("AI_TIMEOUT"), env_text("CCSWITCH_TIMEOUT")});
    if (value.empty()) return 35;
    return hold(parse_whole(value).value_or(35), 8, 180);
}

std::string api_format() {
    const std::string value = env_text("CCSWITCH_API_FORMAT");
    return value.empty() ? std::string("openai") : core::to_lower(value);
}

std::string checked_endpoint(std::string_view address) {
    try {
        return foundation::validate_ai_endpoint(address);
    } catch (const core::ValueError&) {
        // Must be called inside the handler, since it captures the exception being handled as the
        // nested cause. Only a ValueError is converted; other exceptions pass through unchanged.
        std::throw_with_nested(core::RuntimeError(UNSAFE_ENDPOINT_MESSAGE));
    }
}

foundation::HttpHeaders headers(std::string_view provider_value, std::string_view key_value) {
    foundation::HttpHeaders out = {
        {"Content-Type", "application/json"},
        {"Accept", "application/json"},
        {"User-Agent", std::string("Yanheng/") + foundation::APP_VERSION},
    };
    const std::string key = provider(provider_value);
    // An empty key_value falls back to the environment, but one of blanks yields an empty key. The
    // request then carries no key header at all rather than a bare "Bearer ".
    const std::string secret = api_key(key, key_value);
    if (!secret.empty()) {
        out.emplace_back("Authorization", "Bearer " + secret);
        if (key == "ccswitch") out.emplace_back("x-api-key", secret);
    }
    return out;
}

long long read_max_tokens(std::string_view provider_value, std::string_view model) {
    const std::string key = provider(provider_value);
    const std::string lowered = core::to_lower(model);
    // The model name is tested as well as the provider, so a deepseek model served through the
    // local proxy also gets the larger default.
    const bool reasoning =
        key == "deepseek" || core::contains(lowered, "deepseek") || core::contains(lowered, "reasoner");
    const long long fallback = reasoning ? 3200 : 2400;
    const std::string value = first_nonempty({env_text("AI_MAX_TOKENS"), env_text("CCSWITCH_MAX_TOKENS")});
    // An unreadable value gives the default, while a readable one is held to the limits: 100
    // becomes 600 and 20000 becomes 8192.
    return hold(value.empty() ? fallback : parse_whole(value).value_or(fallback), 600, 8192);
}

}  // namespace detail

// ---- identity -----------------------------------------------------------------------------

Json assess_model_identity(std::string_view provider, std::string_view endpoint, std::string_view requested_model,
                           bool endpoint_reachable, const Json& completion,
                           const std::vector<std::string>& catalog_model_ids, std::string_view configured_route_model) {
    const std::string requested = core::strip(requested_model);
    const std::string response_model = core::strip(core::get_text_truthy(completion, "response_model"));
    const std::string route = core::strip(configured_route_model);
    const bool completion_working = core::truthy_at(completion, "completion_endpoint_working");
    std::vector<std::string> catalog;
    for (const auto& id : catalog_model_ids)
        if (std::string trimmed = core::strip(id); !trimmed.empty()) catalog.push_back(std::move(trimmed));

    // Names are compared exactly, including case. The test for a non-empty request keeps a missing
    // model name from matching a missing response or route name.
    const bool catalog_match =
        !requested.empty() && std::find(catalog.begin(), catalog.end(), requested) != catalog.end();
    const bool completion_match = !requested.empty() && requested == response_model;
    const bool route_match = !requested.empty() && requested == route;
    const int matches = int(catalog_match) + int(completion_match) + int(route_match);

    // The first failing condition decides, so an unreachable endpoint hides everything after it.
    // Verification needs the model named in the response plus one more source. If the catalogue
    // and the route both match but the response names another model, matches is 2 and the status
    // still stays unverified.
    const char* status = "COMPLETION_AVAILABLE_MODEL_IDENTITY_UNVERIFIED";
    if (!endpoint_reachable)
        status = "PROVIDER_ENDPOINT_UNREACHABLE";
    else if (!completion_working)
        status = "COMPLETION_ENDPOINT_FAILED";
    else if (matches == 0)
        status = "REQUESTED_MODEL_ID_UNRESOLVED";
    else if (completion_match && (catalog_match || route_match))
        status = "MODEL_IDENTITY_VERIFIED";

    Json out = Json::object();
    out["provider"] = std::string(provider);
    out["endpoint"] = std::string(endpoint);
    out["requested_model"] = requested;
    out["provider_endpoint_reachable"] = endpoint_reachable;
    out["completion_endpoint_working"] = completion_working;
    out["model_catalog_resolved"] = !catalog.empty();
    out["requested_model_id_resolved"] = matches > 0;
    out["completion_response_model"] = response_model;
    out["configured_route_model"] = route;
    out["catalog_model_ids"] = core::to_json_list(catalog);
    // The endpoint flag is listed here but not counted, so matching_source_count runs from 0 to 3.
    out["independent_sources"] = Json{{"endpoint", endpoint_reachable},
                                      {"completion_model", completion_match},
                                      {"catalog_model", catalog_match},
                                      {"configured_route", route_match}};
    out["matching_source_count"] = matches;
    out["status"] = status;
    // The string_view makes this a comparison of the text; comparing the two char pointers would
    // not be reliable.
    out["identity_verified"] = std::string_view(status) == "MODEL_IDENTITY_VERIFIED";
    out["api_secrets_recorded"] = false;
    return out;
}

Json assess_model_identity(std::string_view provider, std::string_view endpoint, std::string_view requested_model,
                           bool endpoint_reachable, const CompletionMetadata& completion,
                           const std::vector<std::string>& catalog_model_ids, std::string_view configured_route_model) {
    // Goes through the map form so that both overloads share one set of grading rules.
    return assess_model_identity(provider, endpoint, requested_model, endpoint_reachable, completion.to_dict(),
                                 catalog_model_ids, configured_route_model);
}

// ---- user sentences -----------------------------------------------------------------------

namespace {

// A text the user must not read as it is: type names, the program's codes
// (upper case with underscores), answer paths, or no Chinese at all.
bool reads_as_code(std::string_view text) {
    // Matches for example "ValueError", "JSON_ROOT" and "$.items" or "$[0]". A plain "API" or
    // "HTTP" does not match, because an upper-case code needs an underscore.
    static const core::Regex technical(R"([A-Za-z]+(?:Error|Exception)\b|[A-Z][A-Z0-9]*_[A-Z0-9_]+|\$[.:\[])");
    static const core::Regex chinese(R"(\p{Han})");
    return technical.test(text) || !chinese.test(text);
}

// An answer that arrived but failed its reading or its checks.
bool names_unusable_answer(std::string_view text) {
    // A path counts only at the start of the text or after a blank, comma or colon: "错误: $.items"
    // matches, "a$.items" does not.
    static const core::Regex answer_error(R"((?:^|[\s,:])\$[.:\[]|STRICT_JSON_PARSE_FAILED|JSON_ROOT_MUST_BE_OBJECT)");
    return answer_error.test(text);
}

// The proxy's own 503 and 502 sentences must come before the general one for 500 and above, which
// would otherwise take them. For other providers these two statuses do get the general sentence.
std::string http_status_sentence(const std::string& label, const std::string& key, const std::string& text,
                                 int status) {
    const std::string code = "（HTTP " + std::to_string(status) + "）";
    if (status == 503 && key == "ccswitch")
        return label + "已启动，但当前没有可用上游模型（HTTP 503）。请先在 ccSwitch 中启用或登录一个模型，再重新连接。";
    if (status == 502 && key == "ccswitch")
        return label + "上游网关暂不可用（HTTP 502）。请检查 ccSwitch 的上游连接后重试。";
    if (status == 401 || status == 403) {
        std::string shown = "鉴权失败";
        // Shows what follows "HTTP" in the original text: "HTTP 401" leaves "401", which is all
        // digits and gets its prefix back, while a longer remainder is shown as it stands. The
        // caller matched in lower case, so a text with "http 401" finds nothing here and keeps the
        // general wording.
        if (const auto at = text.find("HTTP"); at != std::string::npos) {
            shown = core::strip(std::string_view(text).substr(at + 4));
            if (core::is_digit_text(shown)) shown = "HTTP " + shown;
        }
        return label + "拒绝了请求（" + shown + "）。请检查 API Key 和权限。";
    }
    if (status == 404) return label + "找不到所请求的地址或模型" + code + "。请检查服务地址和模型名称。";
    if (status == 408) return label + "在时限内没有完成请求" + code + "。请稍后重试，或在设置中调长超时时间。";
    if (status == 429) return label + "请求过于频繁或额度已用完" + code + "。请稍等片刻后再试。";
    if (status >= 500) return label + "服务出错" + code + "，这是服务方的故障。请稍后重试。";
    // Takes the statuses below 500 that have no sentence of their own, such as 400.
    return label + "拒绝了请求" + code + "。请检查服务地址、模型名称和 API Key。";
}

}  // namespace

std::string friendly_ai_error(std::string_view detail, std::string_view provider) {
    // The tests run from specific to general and the first match wins, so their order is part of
    // the behaviour. A text such as "HTTP 408 timeout" is explained by its status, not by the
    // time-out test further down.
    const std::string text = core::strip(detail);
    const std::string lowered = core::to_lower(text);
    const std::string key = normalize_provider(provider);
    const std::string& label = foundation::provider_config(key).label;
    if (text.empty()) return label + "连接失败，请稍后重试。";
    if (core::contains(text, AI_RUN_DEADLINE_EXCEEDED))
        return "AI 分析超过了本轮的总时限，已停止等待。请稍后重试，或在设置中调长超时时间。";
    // Searches the lower-cased text, with or without blanks before the number. The lookahead
    // refuses longer numbers, so "http 4010" is not read as 401.
    static const core::Regex http_status(R"(http\s*([1-5]\d\d)(?!\d))");
    if (const auto m = http_status.search(lowered))
        return http_status_sentence(label, key, text, static_cast<int>(core::parse_int(m->str(1)).value_or(0)));
    if (core::contains(text, "需要 API Key")) return label + "需要 API Key。请在设置中填写后重试。";
    if (core::contains(text, UNTRUSTED_CERTIFICATE_TEXT))
        return label +
               "的服务器证书不受信任，已中止连接，没有发送任何内容。请确认服务地址正确；"
               "自签名或过期的证书需要换成受信任的证书。";
    // Stands before the "请求失败" test so that a text containing both is reported as a time-out.
    if (core::contains_any(text, {"请求超时", "超时"}) || core::contains_any(lowered, {"timed out", "timeout"}))
        return label + "在设定的时限内没有回应。请稍后重试，或在设置中调长超时时间。";
    if (core::contains(text, "请求失败")) return label + "连接超时或不可达。请检查服务是否运行、地址是否正确后重试。";
    if (core::contains(text, "返回格式无效"))
        return label + "的应答无法读取：地址可能没有指向 AI 接口，或被转到了不允许的地址。请检查服务地址。";
    if (core::contains(text, "返回内容过大")) return label + "返回的内容过大，已拒收。请稍后重试。";
    if (core::contains(text, "返回了空内容")) return label + "返回了空内容。请稍后重试，或换用其他模型。";
    if (core::contains(text, "不完整内容")) return label + "两次返回的内容都不完整。请稍后重试，或换用其他模型。";
    if (core::contains(text, "没有返回可用模型")) return label + "没有列出可用的模型。请检查服务中是否已启用模型。";
    // This text is Chinese and would pass the final test unchanged; catching it here adds the
    // advice on which addresses are accepted.
    if (core::contains(text, UNSAFE_ENDPOINT_MESSAGE))
        return "AI 服务地址不符合安全要求：远程服务须使用 HTTPS，本机服务只能使用 127.0.0.1 或 "
               "localhost。请在设置中修改地址。";
    // These codes, like those in the next test, must be recognised before reads_as_code, which
    // would reduce them to the general sentence.
    if (core::contains_any(text, {"REQUESTED_MODEL_NOT_IN_FRESH_CATALOG", "NO_SILENT_MODEL_SUBSTITUTION"}))
        return label + "的模型列表中没有所选模型。请在设置中点击“获取模型”后重新选择。";
    if (names_unusable_answer(text)) return "AI 的回答没有通过软件的检查，本轮未采用。";
    // A Chinese text without codes is shown unchanged. NO_MODEL_SELECTED_MESSAGE, for example,
    // reaches the user this way.
    if (!reads_as_code(text)) return text;
    return "AI 分析本轮出错，未能完成。请稍后重试；如反复出现，请查看日志。";
}

std::string friendly_ai_error(const std::exception& error, std::string_view provider) {
    // Only the outer message is read, not a nested cause. A refused endpoint is therefore
    // recognised by the text that checked_endpoint puts on the outside.
    return friendly_ai_error(std::string_view(error.what()), provider);
}

}  // namespace yh::ai
