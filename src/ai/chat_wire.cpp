/*
 * Sends prompts to a chat endpoint over HTTP and turns the JSON answers into text with metadata.
 * The public calls settle provider, model, address, key and time limit first, and a sender then
 * builds the body for one of two wire formats. send_completion posts it through request_json,
 * which maps transport failures to labelled errors, and parse_completion reduces either answer
 * shape to a TextResponse. A prompt whose answer looks cut off is asked once more with a larger
 * token limit, while the model list and the probe make a single exchange. No state passes from one
 * call to the next.
 */
#include "ai/chat_wire.h"

#include <algorithm>
#include <chrono>

#include "core/regex.h"
#include "core/text.h"
#include "foundation/http_exchange.h"
#include "foundation/providers.h"
#include "foundation/settings.h"

namespace yh::ai {

namespace {

using foundation::HttpError;
using foundation::HttpHeaders;

// One parsed answer.
struct TextResponse {
    std::string text;  // trimmed; empty only after a token-limit stop
    // Kept as the server sent it; is_truncation_reason trims and lowercases its own copy.
    std::string finish_reason;
    // The name the server gives, which may differ from the model asked for and is empty when the
    // answer names none.
    std::string model;
    std::string response_id;
};

// Selects only how parse_completion reads the answer; the sender has already fixed the body and
// the path.
enum class WireFormat { ChatCompletions, Messages };

// Hands out a reference into the provider's row without a copy, so the row has to outlive the use
// of the label.
const std::string& label_of(std::string_view provider) { return foundation::provider_config(provider).label; }

// Being noreturn, it lets the switch cases in request_json stand without a break and
// parse_completion go on without an else.
[[noreturn]] void fail(const std::string& label, std::string_view text) {
    throw core::RuntimeError(label + " " + std::string(text));
}

// Tolerates case and surrounding blanks, so " Length " matches "length". An empty reason matches
// none of the listed ones.
bool is_truncation_reason(std::string_view finish_reason) {
    const std::string reason = core::to_lower(core::strip(finish_reason));
    return std::any_of(std::begin(TRUNCATION_FINISH_REASONS), std::end(TRUNCATION_FINISH_REASONS),
                       [&](const char* r) { return reason == r; });
}

// `a or b or ...` over the members of a map, as text.
std::string first_text(std::initializer_list<std::pair<const Json*, const char*>> sources) {
    // The order of the list is the order of precedence: a member that is not truthy is passed over
    // and the next one tried. The pairs hold pointers, so no map is copied.
    for (const auto& [map, key] : sources) {
        const Json& value = core::get(*map, key);
        if (core::truthy(value)) return core::as_text(value);
    }
    return {};
}

// A redirect may only stay on the first address's scheme, host and port and
// must itself be an acceptable endpoint; otherwise the key, the headers and
// the prompt would reach another server.
foundation::RedirectCheck same_endpoint_origin(const std::string& first) {
    // The address is captured by value because the check lives on in the request. Each target is
    // compared with the first address and not with the previous hop, so a chain of redirects
    // cannot drift away step by step.
    return [first](const std::string&, const std::string& to) {
        try {
            foundation::validate_ai_endpoint(to);
        } catch (const core::ValueError&) {
            // A bad target becomes a refusal here, so that the ValueError does not escape through
            // the exchange that runs this callback.
            return false;
        }
        return foundation::same_origin(first, to);
    };
}

// One HTTP exchange whose answer must be a JSON object.
Json request_json(const char* method, const std::string& url, const HttpHeaders& headers, std::string body,
                  long long timeout_seconds, const std::string& label, const core::CancelFlag& cancel) {
    // Runs before the request is built, so nothing goes out to an unacceptable address. The
    // ValueError is turned into the labelled runtime error that callers expect.
    try {
        foundation::validate_ai_endpoint(url);
    } catch (const core::ValueError&) {
        fail(label, "服务地址或返回格式无效");
    }
    foundation::HttpRequest request;
    request.method = method;
    request.url = url;
    request.headers = headers;
    request.body = std::move(body);
    // A limit of zero or less stands for the configured read timeout, not for an immediate expiry.
    request.timeout = std::chrono::seconds(timeout_seconds > 0 ? timeout_seconds : detail::read_timeout());
    request.max_body_bytes = MAX_RESPONSE_BYTES;
    request.max_redirects = 3;
    // Bound to the same url that was validated above, which makes it the reference for the
    // redirects of this exchange.
    request.redirect_allowed = same_endpoint_origin(url);
    request.cancel = cancel;

    foundation::HttpResponse response;
    try {
        response = foundation::http_exchange(request);
    } catch (const HttpError& e) {
        // Every branch leaves by an exception, so the code below sees a response only after a
        // finished exchange.
        switch (e.kind()) {
            case HttpError::Kind::Cancelled:
                // Cancellation has a type of its own and carries no label, which lets callers tell
                // it from a provider's failure.
                throw AICallCancelled();
            case HttpError::Kind::BadAddress:
            case HttpError::Kind::RedirectRefused:
                fail(label, "服务地址或返回格式无效");
            case HttpError::Kind::BodyTooLarge:
                fail(label, "返回内容过大");
            case HttpError::Kind::Timeout:
                // Told apart from a refused connection: the notice then
                // speaks of the time limit, not of the address.
                fail(label, "请求超时");
            case HttpError::Kind::Untrusted:
                fail(label, std::string(UNTRUSTED_CERTIFICATE_TEXT));
            default:
                fail(label, "请求失败");
        }
    }
    // A status outside 200..299, a leftover 3xx included, is raised with its number and the retry
    // delay, so that a caller can decide on them without reading the message.
    if (response.status < 200 || response.status >= 300)
        throw AIHttpError(label + " HTTP " + std::to_string(response.status), response.status,
                          response.retry_after_seconds);
    // Text that is not JSON and JSON of another kind get different notices: "[1]" parses, but
    // fails the object test on its own.
    auto payload = core::try_parse_json(response.body);
    if (!payload) fail(label, "服务地址或返回格式无效");
    if (!payload->is_object()) fail(label, "返回格式无效");
    // Moved out because returning the dereferenced value would copy the whole answer.
    return std::move(*payload);
}

// A content list gives the "text" members of its object elements.
std::string content_text(const Json& content, const Json& payload) {
    // A list is final, even an empty one: the fallbacks below are not tried for it. Each object
    // element adds a part, so [{"text":"a"},{"text":"b"}] gives "a" and "b" on two lines, while
    // elements that are not objects are skipped.
    if (content.is_array()) {
        std::vector<std::string> parts;
        for (const auto& part : content)
            if (part.is_object()) parts.push_back(core::get_text_truthy(part, "text"));
        return core::join(parts, "\n");
    }
    if (core::truthy(content)) return core::as_text(content);
    // Reached without usable content; some answers carry their text at the top level instead.
    return first_text({{&payload, "output_text"}, {&payload, "text"}});
}

// Brings both answer shapes to one record. Missing ids, models and reasons are tolerated; only
// missing text is an error, and only when the finish reason does not explain it by a token limit.
TextResponse parse_completion(const Json& payload, const std::string& label, WireFormat format) {
    TextResponse out;
    std::string text;
    out.response_id = core::strip(first_text({{&payload, "id"}, {&payload, "response_id"}}));
    if (format == WireFormat::ChatCompletions) {
        const Json& choices = core::get(payload, "choices");
        // Only the first choice is read. An absent or malformed one is replaced by an empty map,
        // so the lookups below need no further tests and fall through to the top-level members.
        const Json& choice = choices.is_array() && !choices.empty() && choices.front().is_object()
                                 ? choices.front()
                                 : core::json_empty_map();
        out.finish_reason = first_text({{&choice, "finish_reason"}, {&payload, "finish_reason"}});
        out.model = core::strip(first_text({{&payload, "model"}, {&choice, "model"}, {&payload, "model_id"}}));
        const Json& message = core::get(choice, "message");
        // A message that is not an object passes null on, which sends content_text to the
        // top-level text members.
        text = content_text(message.is_object() ? core::get(message, "content") : core::json_null(), payload);
    } else {
        out.finish_reason = first_text({{&payload, "stop_reason"}, {&payload, "finish_reason"}});
        out.model = core::strip(first_text({{&payload, "model"}, {&payload, "model_id"}}));
        const Json& content = core::get(payload, "content");
        // In this format only a list counts as content; with anything else the text comes from the
        // top-level members.
        text = content.is_array() ? content_text(content, payload)
                                  : first_text({{&payload, "output_text"}, {&payload, "text"}});
    }
    // Trimmed before the test, so an answer of blanks counts as empty. With the reason "length"
    // the empty text is still returned, because the sender can then repeat with more tokens
    // instead of failing.
    out.text = core::strip(text);
    if (out.text.empty() && !is_truncation_reason(out.finish_reason)) fail(label, "返回了空内容");
    return out;
}

// Either sign is enough: an answer that ends in "包括：" counts as incomplete even when the server
// reports a normal stop.
bool response_is_incomplete(const TextResponse& response) {
    return is_truncation_reason(response.finish_reason) || detail::looks_incomplete(response.text);
}

Json message(const char* role, std::string_view content) {
    return Json{{"role", role}, {"content", std::string(content)}};
}

// Works on a copy, so the first body stays as it was. The partial answer goes in as the
// assistant's turn and the request for a full rewrite as the user's, which keeps the roles
// alternating: user, assistant, user.
Json complete_retry_messages(const Json& messages, std::string_view partial) {
    Json out = messages;
    out.push_back(message("assistant", partial));
    out.push_back(message("user", RETRY_COMPLETE_PROMPT));
    return out;
}

TextResponse send_completion(const std::string& url, const Json& body, const HttpHeaders& headers, long long timeout,
                             const std::string& label, WireFormat format, const core::CancelFlag& cancel) {
    core::DumpOptions options;
    options.ensure_ascii = false;
    const Json payload = request_json("POST", url, headers, core::dumps(body, options), timeout, label, cancel);
    return parse_completion(payload, label, format);
}

// True means the member is left out of the body altogether, so the server's own default applies.
// The provider is compared exactly and must be normalized already; the model name is matched in
// any case.
bool omits_temperature(std::string_view provider, std::string_view model) {
    return provider == "deepseek" || core::contains(core::to_lower(model), "reasoner");
}

// The settled values of one prompt. call_ccswitch_detailed fills them from one source or the
// other, and both senders only read them.
struct CallValues {
    std::string provider;
    std::string model;
    std::string base_url;
    // May be empty when the provider's row does not require a key; require_key has ruled on that
    // before a sender runs.
    std::string api_key;
    // In seconds; the default is overwritten on both paths of call_ccswitch_detailed.
    long long timeout = 35;
};

// Makes at most two exchanges. The caller gets a complete answer or an exception; a partial text
// is never returned.
TextResponse send_openai_response(std::string_view prompt, const CallValues& call, const Json& extra_body,
                                  const core::CancelFlag& cancel) {
    const std::string provider = detail::provider(call.provider);
    const auto& row = foundation::provider_config(provider);
    const std::string& label = row.label;
    const long long first_limit = detail::read_max_tokens(provider, call.model);

    Json body = Json::object();
    body["model"] = call.model;
    body["max_tokens"] = first_limit;
    body["messages"] = Json::array({message("system", SYSTEM_PROMPT), message("user", prompt)});
    if (!omits_temperature(provider, call.model)) body["temperature"] = 0.1;
    // Anything but an object is ignored. The name is tested before the assignment because
    // body[name] = value would otherwise let an option replace "model", "messages" or the token
    // limit.
    if (extra_body.is_object()) {
        for (const auto& [name, value] : extra_body.items()) {
            const bool allowed =
                std::any_of(std::begin(ALLOWED_EXTRA_BODY_MEMBERS), std::end(ALLOWED_EXTRA_BODY_MEMBERS),
                            [&](const char* allowed_name) { return name == allowed_name; });
            if (!allowed) throw core::ValueError("unsupported AI request option: " + name);
            body[name] = value;
        }
    }
    const std::string url = foundation::endpoint_url(detail::base_url(provider, call.base_url), row.chat_path);
    const HttpHeaders headers = detail::headers(provider, call.api_key);

    TextResponse first = send_completion(url, body, headers, call.timeout, label, WireFormat::ChatCompletions, cancel);
    if (!response_is_incomplete(first)) return first;
    // Starts from the full first body, so the temperature and the extra options hold for the
    // repeat too.
    Json retry = body;
    // An empty text gets this far only after a token-limit stop. There is no partial answer to
    // quote back, so the same messages go out again with the top limit.
    if (first.text.empty()) {
        retry["max_tokens"] = 8192;
    } else {
        retry["max_tokens"] = detail::retry_max_tokens(first_limit);
        retry["messages"] = complete_retry_messages(body["messages"], first.text);
    }
    TextResponse second =
        send_completion(url, retry, headers, call.timeout, label, WireFormat::ChatCompletions, cancel);
    // The repeat is judged by the same test as the first answer, and there is no third attempt.
    if (response_is_incomplete(second)) throw IncompleteAIResponseError(label + " 连续两次返回了不完整内容");
    return second;
}

// Follows the same two-step course as send_openai_response, with the body laid out for the
// messages format.
TextResponse send_anthropic_response(std::string_view prompt, const CallValues& call, const core::CancelFlag& cancel) {
    const std::string provider = detail::provider(call.provider);
    const std::string& label = label_of(provider);
    const long long first_limit = detail::read_max_tokens(provider, call.model);

    Json body = Json::object();
    body["model"] = call.model;
    body["max_tokens"] = first_limit;
    body["temperature"] = 0.1;
    // The messages format takes the system text as a member of its own, so the message list holds
    // the user's turn alone.
    body["system"] = SYSTEM_PROMPT;
    body["messages"] = Json::array({message("user", prompt)});
    const std::string url = foundation::endpoint_url(detail::base_url(provider, call.base_url), "/v1/messages");
    const HttpHeaders headers = detail::headers(provider, call.api_key);

    TextResponse first = send_completion(url, body, headers, call.timeout, label, WireFormat::Messages, cancel);
    if (!response_is_incomplete(first)) return first;
    Json retry = body;
    retry["max_tokens"] = detail::retry_max_tokens(first_limit);
    retry["messages"] = complete_retry_messages(body["messages"], first.text);
    TextResponse second = send_completion(url, retry, headers, call.timeout, label, WireFormat::Messages, cancel);
    if (response_is_incomplete(second)) throw IncompleteAIResponseError(label + " 连续两次返回了不完整内容");
    return second;
}

// An empty key is acceptable when the provider's row does not ask for one. Callers run this before
// the first exchange, so a missing key costs no request.
void require_key(std::string_view provider, std::string_view key) {
    const auto& row = foundation::provider_config(provider);
    if (row.requires_api_key && key.empty()) fail(row.label, "需要 API Key");
}

// Keeps the requested model beside the one the server named, so a substitution stays visible.
CompletionMetadata metadata_of(const std::string& provider, const std::string& endpoint, const std::string& model,
                               const TextResponse& response) {
    CompletionMetadata out;
    out.provider = provider;
    out.endpoint = endpoint;
    out.requested_model = model;
    out.response_model = response.model;
    out.response_id = response.response_id;
    out.finish_reason = response.finish_reason;
    // False can only come from a probe stopped by its token limit, since the prompt path rejects
    // empty answers before it gets here.
    out.completion_endpoint_working = !response.text.empty();
    return out;
}

// Carries the settled values with the answer, because the metadata has to name what was used and
// not the possibly blank arguments.
struct ProbeReply {
    TextResponse response;
    std::string base_url;
    std::string model;
    std::string provider;
};

ProbeReply probe(std::string_view base_url, std::string_view model, long long timeout, std::string_view provider,
                 std::string_view api_key, const core::CancelFlag& cancel) {
    ProbeReply out;
    out.provider = detail::provider(provider);
    const auto& row = foundation::provider_config(out.provider);
    const std::string key = detail::api_key(out.provider, api_key);
    require_key(out.provider, key);
    out.model = detail::selected_model(out.provider, model);
    out.base_url = detail::base_url(out.provider, base_url);

    Json body = Json::object();
    body["model"] = out.model;
    // The limit is small because only a sign of life is wanted. A reply that uses it up without
    // any text still passes parse_completion and is reported as not working.
    body["max_tokens"] = out.provider == "deepseek" ? 96 : 32;
    body["messages"] = Json::array({message("user", PROBE_MESSAGE)});
    if (!omits_temperature(out.provider, out.model)) body["temperature"] = 0;
    // Goes straight to send_completion, so a cut reply is neither repeated nor refused. The time
    // limit is clamped: 1 becomes 3 and 60 becomes 30.
    out.response =
        send_completion(foundation::endpoint_url(out.base_url, row.chat_path), body, detail::headers(out.provider, key),
                        std::clamp(timeout, 3LL, 30LL), row.label, WireFormat::ChatCompletions, cancel);
    return out;
}

}  // namespace

namespace detail {

// A first limit of 1500 gives 4096, 3000 gives 6000 and 5000 gives 8192.
long long retry_max_tokens(long long first) { return std::clamp(first * 2, 4096LL, 8192LL); }

// Judges by the end of the text alone, without the server's reason. The tests run in order, and
// the first that applies decides.
bool looks_incomplete(std::string_view text) {
    const std::string trimmed = core::strip(text);
    if (trimmed.empty()) return true;
    // A reply that reads as one whole JSON value is complete, whatever its
    // strings hold (a fence, a trailing colon, a connective).
    if (core::try_parse_json(trimmed)) return false;
    // Fences come in pairs, so an odd count means that a code block was opened and not closed.
    if (core::count(trimmed, "```") % 2 == 1) return true;
    // Takes citation tags such as "[R1] [R2]" off the end, so the tests below see the sentence
    // before them. "单价，[R3]" becomes "单价，" and is then caught by its comma.
    static const core::Regex citation_tags(R"((?:\s*\[R\d+\])+\s*$)", core::Regex::CASELESS);
    const std::string rest = core::rstrip(citation_tags.sub(trimmed, ""));
    // Nothing but citation tags was left, which does not count as cut off.
    if (rest.empty()) return false;
    static const char* const open_endings[] = {"，", "、", "：", "；", "（", "(", "[", "【", "/"};
    for (const char* ending : open_endings)
        if (core::ends_with(rest, ending)) return true;
    // A last line that is only a heading, such as "## 结论", means that the section under it was
    // never written.
    const auto lines = core::split_lines(rest);
    static const core::Regex bare_heading(R"(#{1,6}\s*[^#]+)");
    if (!lines.empty() && bare_heading.fullmatch(core::strip(lines.back()))) return true;
    // Looks for a closing word that demands a continuation: a text ending in "因为" or "如果" stops in
    // mid-sentence.
    static const core::Regex connective("(?:与|和|及|或|但|且|而|因为|由于|如果|若|则|需|应|按|由|将|对|为)$");
    return connective.test(rest);
}

}  // namespace detail

bool is_complete_ai_text(std::string_view text) { return !detail::looks_incomplete(text); }

// Settings come either from the record or from the environment, and the two branches do not mix
// them. The key check and the choice of format then apply to both alike.
DetailedCompletion call_ccswitch_detailed(std::string_view prompt, std::string_view model,
                                          const std::optional<AIRequestConfig>& config, const Json& extra_body,
                                          core::CancelFlag cancel) {
    CallValues call;
    std::string format;
    if (config) {
        call.provider = foundation::normalize_provider(config->provider);
        // A model passed as an argument goes before the one in the record; a blank argument counts
        // as not given.
        call.model = detail::selected_model(call.provider, core::strip(model).empty() ? config->model : model);
        call.base_url = detail::checked_endpoint(foundation::effective_base_url(call.provider, config->base_url));
        call.api_key = core::strip(config->api_key);
        // A limit of 5 is raised to 8 and one of 600 is lowered to 180.
        call.timeout = std::clamp(config->timeout, 8LL, 180LL);
        format = core::to_lower(core::strip(config->api_format));
        if (format.empty()) format = "openai";
    } else {
        call.provider = detail::provider();
        call.model = detail::selected_model(call.provider, model);
        call.base_url = detail::base_url(call.provider);
        call.api_key = detail::api_key(call.provider);
        call.timeout = detail::read_timeout();
        format = detail::api_format();
    }
    require_key(call.provider, call.api_key);

    // Only "ccswitch" can use the messages format, and does so for any format name outside these
    // three. For another provider the format is disregarded and chat completions are used.
    const bool messages_format =
        call.provider == "ccswitch" && format != "chat" && format != "openai" && format != "chat_completions";
    const TextResponse response = messages_format ? send_anthropic_response(prompt, call, cancel)
                                                  : send_openai_response(prompt, call, extra_body, cancel);
    return {response.text, metadata_of(call.provider, call.base_url, call.model, response)};
}

std::string call_ccswitch(std::string_view prompt, std::string_view model, const std::optional<AIRequestConfig>& config,
                          const Json& extra_body, core::CancelFlag cancel) {
    return call_ccswitch_detailed(prompt, model, config, extra_body, std::move(cancel)).text;
}

std::vector<std::string> fetch_models(std::string_view provider, std::string_view base_url, std::string_view api_key,
                                      long long timeout, core::CancelFlag cancel) {
    const std::string key = detail::provider(provider);
    const auto& row = foundation::provider_config(key);
    const std::string secret = detail::api_key(key, api_key);
    require_key(key, secret);
    const std::string url = foundation::endpoint_url(detail::base_url(key, base_url), row.models_path);
    const Json payload = request_json("GET", url, detail::headers(key, secret), std::string(),
                                      std::clamp(timeout, 3LL, 30LL), row.label, cancel);

    // A pointer, because it is aimed anew below. It starts at a null value, so the type tests
    // simply fail when neither name is found. It points into payload, which therefore has to stay
    // alive until the end.
    const Json* items = &core::json_null();
    for (const char* name : {"data", "models"})
        if (core::truthy(core::get(payload, name))) {
            items = &core::get(payload, name);
            break;
        }
    // Allows one more level of nesting, so {"data":{"models":[...]}} leads to the inner list.
    if (items->is_object()) {
        const Json* inner = &core::json_null();
        for (const char* name : {"data", "models"})
            if (core::truthy(core::get(*items, name))) {
                inner = &core::get(*items, name);
                break;
            }
        items = inner;
    }
    std::vector<std::string> ids;
    if (items->is_array()) {
        for (const auto& item : *items) {
            std::string id;
            if (item.is_string())
                id = item.get<std::string>();
            else if (item.is_object())
                id = first_text({{&item, "id"}, {&item, "model"}, {&item, "name"}});
            id = core::strip(id);
            // The linear search keeps the provider's order, which a set would lose. From "a", " a
            // " and "" only one "a" remains, because the trimming comes first.
            if (!id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
        }
    }
    // A well-formed answer without models has its own error type, apart from transport and format
    // failures.
    if (ids.empty()) throw EmptyModelListError(row.label + " 没有返回可用模型");
    return ids;
}

CompletionMetadata probe_ccswitch_detailed(std::string_view base_url, std::string_view model, long long timeout,
                                           std::string_view provider, std::string_view api_key,
                                           core::CancelFlag cancel) {
    const ProbeReply reply = probe(base_url, model, timeout, provider, api_key, cancel);
    return metadata_of(reply.provider, reply.base_url, reply.model, reply.response);
}

// The returned text is empty when the token limit stopped the reply before any text came.
std::string probe_ccswitch(std::string_view base_url, std::string_view model, long long timeout,
                           std::string_view provider, std::string_view api_key, core::CancelFlag cancel) {
    return probe(base_url, model, timeout, provider, api_key, cancel).response.text;
}

}  // namespace yh::ai
