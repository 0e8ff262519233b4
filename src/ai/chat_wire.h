#pragma once
// The chat client: one prompt as a chat completion (or, for the local proxy,
// in the messages format) with the one repeat of a cut-off answer, the
// provider's model list and a fixed connection probe.
//
// Every failure is a runtime error "{label} {text}" (see chat_config.h for
// the kinds). Each exchange runs under the call's time limit; every call
// takes an optional cancel flag and then ends with AICallCancelled within a
// fraction of a second. Nothing here keeps or logs a prompt, a body, a header
// or the key.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/chat_config.h"
#include "core/errors.h"
#include "core/json.h"

namespace yh::ai {

inline constexpr std::size_t MAX_RESPONSE_BYTES = 4194304;
inline constexpr const char* SYSTEM_PROMPT = "你是一个严谨的衡岚工程造价定额助手。";
inline constexpr const char* RETRY_COMPLETE_PROMPT =
    "上一版回答在结尾处被截断。请重新输出一份完整答案，不要续写半句；严格保留原要求的标题和引用格式，压缩到 450 "
    "字以内，确保最后一节和最后一句完整结束。";
inline constexpr const char* PROBE_MESSAGE = "Connection probe. Reply only OK.";
inline constexpr const char* TRUNCATION_FINISH_REASONS[] = {"length", "max_tokens", "model_length",
                                                            "max_output_tokens"};
inline constexpr const char* ALLOWED_EXTRA_BODY_MEMBERS[] = {"thinking", "response_format", "reasoning_effort"};

struct DetailedCompletion {
    std::string text;
    CompletionMetadata metadata;
};

// One prompt under the configuration record when given (else the
// environment's values). `extra_body` members go into chat-completions bodies
// only; another name than the allowed three is a core::ValueError before
// anything is sent.
DetailedCompletion call_ccswitch_detailed(std::string_view prompt, std::string_view model = "",
                                          const std::optional<AIRequestConfig>& config = std::nullopt,
                                          const Json& extra_body = Json::object(), core::CancelFlag cancel = {});
std::string call_ccswitch(std::string_view prompt, std::string_view model = "",
                          const std::optional<AIRequestConfig>& config = std::nullopt,
                          const Json& extra_body = Json::object(), core::CancelFlag cancel = {});

// The provider's model ids, first occurrence kept. EmptyModelListError when
// the answer lists none. The time limit is held to 3..30 seconds.
std::vector<std::string> fetch_models(std::string_view provider = "", std::string_view base_url = "",
                                      std::string_view api_key = "", long long timeout = 12,
                                      core::CancelFlag cancel = {});

// One short chat-completions request without repeat; the metadata tells
// whether the endpoint answered with text.
CompletionMetadata probe_ccswitch_detailed(std::string_view base_url = "", std::string_view model = "",
                                           long long timeout = 12, std::string_view provider = "",
                                           std::string_view api_key = "", core::CancelFlag cancel = {});
std::string probe_ccswitch(std::string_view base_url = "", std::string_view model = "", long long timeout = 12,
                           std::string_view provider = "", std::string_view api_key = "", core::CancelFlag cancel = {});

// True when the text does not look cut off.
bool is_complete_ai_text(std::string_view text);

namespace detail {
// The repeat's token limit: twice the first, held to 4096..8192.
long long retry_max_tokens(long long first);
bool looks_incomplete(std::string_view text);
}  // namespace detail

}  // namespace yh::ai
