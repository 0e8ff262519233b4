/*
 * Runs the real request code against a scripted HTTP server on this machine and checks both sides:
 * the bytes the server received, and the result or error the caller got. A test queues replies for
 * a path, makes the call, then reads the recorded requests; replies are taken in the order queued,
 * so a call that repeats itself uses up two. The tests cover the two request formats, the single
 * repeat after a cut-off answer, redirects, certificates, cancellation, the size cap, model lists
 * and the probe. The last two tests check the cut-off rules and the repeat limit without a server.
 */
#include "ai/chat_wire.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "ai/ai_env.h"
#include "core/json.h"
#include "core/text.h"
#include "foundation/logging.h"
#include "support/fake_chat_server.h"
#include "support/support.h"

namespace yh::ai {
namespace {

using test::FakeChatServer;
using test::ScriptedReply;

// Each test gets its own environment and its own server, so queued replies and request counts
// start from nothing. The clean environment matters for the exact bodies too: a token limit set on
// the machine would change the 2400 they contain.
class ChatWireTest : public ::testing::Test {
  protected:
    testing::CleanAiEnvironment env;
    FakeChatServer server;

    // Points at the fake server whichever provider is named. A loopback address passes the address
    // check for the remote providers as well, so their headers and bodies can be tested without
    // leaving the machine.
    AIRequestConfig config(const std::string& provider = "ccswitch", const std::string& model = "m1",
                           const std::string& key = "", const std::string& format = "openai") const {
        return AIRequestConfig{provider, server.base_url(), model, 20, key, format};
    }

    // The message text of the runtime error that `call` throws.
    template <typename F>
    static std::string failure(F&& call) {
        // Catches the common base, so ValueError and the AI error types yield their text as well.
        // If the call succeeds, the placeholder comes back and fails the comparison with the
        // expected text.
        try {
            call();
        } catch (const core::Error& e) {
            return e.what();
        }
        return "(no error)";
    }
};

// The body is compared as text, which fixes the order of the members and the spaces after commas
// and colons, and not just the parsed content.
TEST_F(ChatWireTest, ChatRequestBodyAndHeadersAsSent) {
    server.push_chat(ScriptedReply::chat("完整的回答。", "m1-2024"));
    // The reply names the model m1-2024 while m1 was asked for, so the metadata shows that the two
    // are kept apart.
    const auto result = call_ccswitch_detailed("请给出定额", "", config("ccswitch", "m1", "cc-key"));
    EXPECT_EQ(result.text, "完整的回答。");
    EXPECT_EQ(core::dumps_compact(result.metadata.to_dict()),
              R"({"provider":"ccswitch","endpoint":")" + server.base_url() +
                  R"(","requested_model":"m1","response_model":"m1-2024","response_id":"chatcmpl-test",)"
                  R"("finish_reason":"stop","completion_endpoint_working":true})");

    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].path, FakeChatServer::CHAT_PATH);
    EXPECT_EQ(sent[0].body, R"({"model": "m1", "max_tokens": 2400, "messages": [{"role": "system", "content": ")"
                            "你是一个严谨的衡岚工程造价定额助手。"
                            R"("}, {"role": "user", "content": "请给出定额"}], "temperature": 0.1})");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].header("Accept"), "application/json");
    EXPECT_EQ(sent[0].header("User-Agent"), "Yanheng/0.9.13");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer cc-key");
    EXPECT_EQ(sent[0].header("x-api-key"), "cc-key");
}

TEST_F(ChatWireTest, RemoteProvidersOmitTemperatureWhereAskedAndTakeExtraMembers) {
    // Remote providers are reached at this path under the base address. Two replies are queued for
    // the two calls below.
    server.push("/chat/completions", ScriptedReply::chat("好的。"));
    server.push("/chat/completions", ScriptedReply::chat("好的。"));
    const Json extra = {{"thinking", {{"type", "disabled"}}}, {"response_format", {{"type", "json_object"}}}};
    call_ccswitch("p", "", config("deepseek", "deepseek-chat", "sk-d"), extra);
    call_ccswitch("p", "", config("zhipu", "glm-reasoner", "sk-z"));

    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 2u);
    const Json first = sent[0].json();
    std::vector<std::string> keys;
    for (const auto& item : first.items()) keys.push_back(item.key());
    // The extra members come after the standard ones in the order given, and temperature is
    // absent.
    EXPECT_EQ(keys, (std::vector<std::string>{"model", "max_tokens", "messages", "thinking", "response_format"}));
    // The limit is 3200 and not 2400 because the provider is deepseek.
    EXPECT_EQ(core::get_int(sent[0].json(), "max_tokens"), 3200);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer sk-d");
    EXPECT_FALSE(sent[0].has_header("x-api-key"));
    EXPECT_FALSE(core::has_key(sent[1].json(), "temperature"));
    EXPECT_FALSE(sent[1].has_header("x-api-key"));
}

TEST_F(ChatWireTest, RefusedBeforeSendingAnything) {
    // An extra member outside the accepted set is a ValueError, a mistake by the caller, unlike
    // the texts below, which are meant for the user.
    EXPECT_THROW(call_ccswitch("p", "", config(), Json{{"seed", 1}}), core::ValueError);
    // The clean environment holds no key to fall back on. The local proxy has no such requirement,
    // as the calls with a plain config() show.
    EXPECT_EQ(failure([&] { call_ccswitch("p", "", config("deepseek", "m", "")); }), "DeepSeek 需要 API Key");
    AIRequestConfig unsafe = config();
    unsafe.base_url = "http://example.com";
    EXPECT_EQ(failure([&] { call_ccswitch("p", "", unsafe); }), UNSAFE_ENDPOINT_MESSAGE);
    EXPECT_EQ(failure([&] { call_ccswitch("p", "", config("zhipu", "", "k")); }), NO_MODEL_SELECTED_MESSAGE);
    // Zero requests proves that the four checks come before any connection is made.
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(ChatWireTest, LongPromptIsSentWithoutExpect) {
    server.push_chat(ScriptedReply::chat("收到。"));
    // 1200 * 1024 is 1,228,800 bytes, above one MiB. HTTP clients may announce bodies of such size
    // with an Expect header and wait for an interim answer, which a server that ignores the header
    // would delay.
    const std::string prompt(1200 * 1024, 'a');
    EXPECT_EQ(call_ccswitch(prompt, "", config()), "收到。");
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].has_header("Expect"));
    // Index 1 is the user message, after the system message. Equal sizes show that nothing was cut
    // on the way.
    EXPECT_EQ(core::get_text(core::get_list(sent[0].json(), "messages")[1], "content").size(), prompt.size());
}

TEST_F(ChatWireTest, CutOffAnswerIsRepeatedOnceWithThePartialText) {
    // The finish reason says stop, yet the text ends with a full-width colon and is therefore
    // treated as cut off.
    server.push_chat(ScriptedReply::chat("第一部分：", "m1", "stop"));
    server.push_chat(ScriptedReply::chat("完整答案。", "m1-final", "stop"));
    const auto result = call_ccswitch_detailed("问题", "", config());
    EXPECT_EQ(result.text, "完整答案。");
    // Text and metadata both come from the second reply; the first lives on just as the assistant
    // turn of the repeated request.
    EXPECT_EQ(result.metadata.response_model, "m1-final");

    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 2u);
    const Json retry = sent[1].json();
    // Twice the first limit of 2400. The conversation grows from two messages to four: the partial
    // answer as the assistant's turn, then the request to answer in full.
    EXPECT_EQ(core::get_int(retry, "max_tokens"), 4800);
    EXPECT_EQ(core::dumps_compact(retry["messages"]),
              R"([{"role":"system","content":"你是一个严谨的衡岚工程造价定额助手。"},)"
              R"({"role":"user","content":"问题"},{"role":"assistant","content":"第一部分："},)"
              R"({"role":"user","content":")" +
                  std::string(RETRY_COMPLETE_PROMPT) + R"("}])");
    EXPECT_EQ(retry["temperature"], 0.1);
}

TEST_F(ChatWireTest, WholeJsonHoldingAFenceIsReturnedAtOnce) {
    // Holds an unclosed code fence and a full-width colon, each a sign of a cut-off in plain text.
    // As the whole parses as JSON, it is accepted with a single request.
    const std::string answer = R"({"reason":"示例：```json 片段","question":"厚度是多少："})";
    server.push_chat(ScriptedReply::chat(answer, "m1", "stop"));
    EXPECT_EQ(call_ccswitch("问题", "", config()), answer);
    EXPECT_EQ(server.request_count(), 1u);
}

// With no partial text to show the model, the same messages are sent again and just the limit
// changes. It goes straight to 8192, not to the doubled 4800.
TEST_F(ChatWireTest, EmptyAnswerStoppedByLengthRepeatsTheSameMessages) {
    server.push_chat(ScriptedReply::chat("", "m1", "length"));
    server.push_chat(ScriptedReply::chat("好。", "m1"));
    EXPECT_EQ(call_ccswitch("问", "", config()), "好。");
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(core::get_int(sent[1].json(), "max_tokens"), 8192);
    EXPECT_EQ(sent[1].json()["messages"], sent[0].json()["messages"]);
}

TEST_F(ChatWireTest, EmptyAnswerAndSecondCutOffAreFailures) {
    // A blank answer that ended normally is a failure at once; asking for more room would not
    // help, so there is one request.
    server.push_chat(ScriptedReply::chat("  ", "m1", "stop"));
    EXPECT_EQ(failure([&] { call_ccswitch("q", "", config()); }), "ccSwitch（本机） 返回了空内容");
    EXPECT_EQ(server.request_count(), 1u);

    // The first reply counts as cut off by its finish reason and the second by its closing comma.
    // After the second there is no third attempt.
    server.push_chat(ScriptedReply::chat("答案", "m1", "length"));
    server.push_chat(ScriptedReply::chat("还是没完，", "m1", "stop"));
    // Caught here and not through failure(), because the type and its reported name are part of
    // the check.
    try {
        call_ccswitch("q", "", config());
        ADD_FAILURE();
    } catch (const IncompleteAIResponseError& e) {
        EXPECT_STREQ(e.what(), "ccSwitch（本机） 连续两次返回了不完整内容");
        EXPECT_EQ(core::exception_name(e), "IncompleteAIResponseError");
    }
}

TEST_F(ChatWireTest, MessagesFormatForTheLocalProxy) {
    // An empty first answer with max_tokens as the stop reason leads to a repeat here too.
    server.push_messages(ScriptedReply::messages("", "m1", "max_tokens"));
    server.push_messages(ScriptedReply::messages("全部完成。", "m1"));
    const auto result = call_ccswitch_detailed("问", "", config("ccswitch", "m1", "", "anthropic"));
    EXPECT_EQ(result.text, "全部完成。");
    // The stop reason is passed on as the reply gave it and not turned into the chat format's
    // stop.
    EXPECT_EQ(result.metadata.finish_reason, "end_turn");
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].path, FakeChatServer::MESSAGES_PATH);
    // In this format the system text is a member of its own, so messages starts with the user's
    // turn.
    EXPECT_EQ(sent[0].body, R"({"model": "m1", "max_tokens": 2400, "temperature": 0.1, "system": ")"
                            "你是一个严谨的衡岚工程造价定额助手。"
                            R"(", "messages": [{"role": "user", "content": "问"}]})");
    // Unlike the chat format, an empty cut-off answer doubles the limit to 4800 and is still added
    // as an assistant turn with empty content, at index 1.
    const Json retry = sent[1].json();
    EXPECT_EQ(core::get_int(retry, "max_tokens"), 4800);
    EXPECT_EQ(core::dumps_compact(retry["messages"][1]), R"({"role":"assistant","content":""})");

    // A format name other than anthropic, here chat_completions, goes to the chat path even for
    // the local proxy.
    server.push_chat(ScriptedReply::chat("好。"));
    call_ccswitch("问", "", config("ccswitch", "m1", "", "chat_completions"));
    EXPECT_EQ(server.requests().back().path, FakeChatServer::CHAT_PATH);
}

TEST_F(ChatWireTest, AnswerShapesAreRead) {
    struct Case {
        const char* body;
        const char* text;
        const char* model;
    };
    // Each row removes the usual place for the text. In the first, parts with a text member are
    // joined by a blank line, while the part without one and the bare string "s" are skipped. In
    // the second, empty content leads to output_text; in the third, an empty choices list leads to
    // text. The model name comes from model_id, from the choice or from the top level, and is
    // trimmed.
    const Case cases[] = {
        {R"({"choices":[{"message":{"content":[{"text":"甲"},{"type":"x"},"s",{"text":"乙。"}]}}],"model_id":"mi"})",
         "甲\n\n乙。", "mi"},
        {R"({"choices":[{"message":{"content":""},"model":"cm"}],"output_text":"输出。"})", "输出。", "cm"},
        {R"({"choices":[],"text":" 文本。 ","model":" top "})", "文本。", "top"},
    };
    for (const auto& c : cases) {
        server.push_chat(ScriptedReply::text(c.body, 200, "application/json"));
        const auto result = call_ccswitch_detailed("q", "", config());
        EXPECT_EQ(result.text, c.text);
        EXPECT_EQ(result.metadata.response_model, c.model);
    }
}

TEST_F(ChatWireTest, TransportFailuresCarryTheirTexts) {
    ScriptedReply busy = ScriptedReply::text("busy", 429);
    // The header has to reach the caller as seconds, so that it can tell how long to wait.
    busy.headers.emplace_back("Retry-After", "3");
    server.push_chat(busy);
    try {
        call_ccswitch("q", "", config());
        ADD_FAILURE();
    } catch (const AIHttpError& e) {
        EXPECT_STREQ(e.what(), "ccSwitch（本机） HTTP 429");
        // The C++ type carries status and delay, but the reported name is that of the plain
        // runtime error.
        EXPECT_EQ(core::exception_name(e), "RuntimeError");
        EXPECT_EQ(e.status(), 429);
        EXPECT_EQ(e.retry_after_seconds(), 3.0);
    }
    EXPECT_EQ(server.request_count(), 1u) << "an HTTP error is not repeated";

    // Valid JSON that is not an object has its own text; the HTML reply below, which is no JSON at
    // all, gets the one that also mentions the address.
    server.push_chat(ScriptedReply::text("[1, 2]", 200, "application/json"));
    EXPECT_EQ(failure([&] { call_ccswitch("q", "", config()); }), "ccSwitch（本机） 返回格式无效");
    server.push_chat(ScriptedReply::text("<html>", 200, "text/html"));
    EXPECT_EQ(failure([&] { call_ccswitch("q", "", config()); }), "ccSwitch（本机） 服务地址或返回格式无效");
    std::string closed;
    {
        // Started just to obtain an address and closed at the end of the block, so that nothing
        // listens there when the call is made.
        FakeChatServer gone;
        closed = gone.base_url();
    }
    AIRequestConfig unreachable = config();
    unreachable.base_url = closed;
    EXPECT_EQ(failure([&] { call_ccswitch("q", "", unreachable); }), "ccSwitch（本机） 请求失败");

    // A reply that never comes within the (shortest, three-second) limit.
    server.push_models(ScriptedReply::stalled());
    EXPECT_EQ(failure([&] { fetch_models("ccswitch", server.base_url(), "", 3); }), "ccSwitch（本机） 请求超时");
    // Lets go of the reply that the server is still holding back.
    server.release_stalled();
}

// An origin is scheme, host and port together; a redirect that changes one of them is refused.
TEST_F(ChatWireTest, RedirectsStayOnTheFirstOrigin) {
    server.push_chat(ScriptedReply::redirect(307, "/v2/chat/completions"));
    server.push("/v2/chat/completions", ScriptedReply::chat("转向后。"));
    EXPECT_EQ(call_ccswitch("q", "", config()), "转向后。");
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].method, "POST");
    // The 307 keeps the method and the body, so the second request is the first one at a new path.
    EXPECT_EQ(sent[1].body, sent[0].body);

    FakeChatServer other;
    // A usable answer waits at the other server. If the redirect were followed, the call would
    // succeed and the count at the end would not be zero.
    other.set_default(FakeChatServer::CHAT_PATH, ScriptedReply::chat("别处。"));
    server.push_chat(ScriptedReply::redirect(302, other.url(FakeChatServer::CHAT_PATH)));
    EXPECT_EQ(failure([&] { call_ccswitch("q", "", config("ccswitch", "m1", "secret")); }),
              "ccSwitch（本机） 服务地址或返回格式无效");
    // Host and port are the same and just the scheme differs, which is enough for a refusal.
    server.push_chat(ScriptedReply::redirect(308, "https://127.0.0.1:" + std::to_string(server.port()) + "/x"));
    EXPECT_EQ(failure([&] { call_ccswitch("q", "", config()); }), "ccSwitch（本机） 服务地址或返回格式无效");
    EXPECT_EQ(other.request_count(), 0u);
}

TEST_F(ChatWireTest, SelfSignedCertificateIsRefused) {
    test::TempDir dir;
    const auto certificate = test::make_test_certificate(dir.path());
    FakeChatServer secure(certificate.cert_pem, certificate.key_pem);
    // Ready to answer, so an accepted certificate would show up as a successful call.
    secure.set_default("/chat/completions", ScriptedReply::chat("不应收到。"));
    AIRequestConfig remote{"deepseek", secure.base_url(), "deepseek-chat", 20, "sk-d", "openai"};
    EXPECT_EQ(failure([&] { call_ccswitch("q", "", remote); }), "DeepSeek 服务器证书不受信任");
    // The refusal comes during the handshake, before a request, and with it the key, is sent.
    EXPECT_EQ(secure.request_count(), 0u);
}

TEST_F(ChatWireTest, CancelDuringAStalledReplyEndsTheCall) {
    server.push_chat(ScriptedReply::stalled());
    AIRequestConfig slow = config();
    // Far longer than the test should run, so the call ends through the flag and not through its
    // own time limit.
    slow.timeout = 180;
    const core::CancelFlag cancel = core::CancelFlag::make();
    // The launch policy forces a thread of its own; a deferred call would not start until get(),
    // and the wait below would see no request.
    auto call = std::async(std::launch::async, [&] {
        try {
            call_ccswitch("q", "", slow, Json::object(), cancel);
        } catch (const AICallCancelled& e) {
            return core::exception_name(e);
        } catch (const std::exception& e) {
            return std::string("other: ") + e.what();
        }
        return std::string("no error");
    });
    // Waits until the request has arrived, so that the flag interrupts a running call and not one
    // that has yet to begin.
    ASSERT_TRUE(server.wait_for_requests(1));
    cancel.set();
    // get() returns when the call has ended, which happens while the reply is still held back.
    EXPECT_EQ(call.get(), "AICallCancelled");
    server.release_stalled();
}

TEST_F(ChatWireTest, ResponseCapReadsExactlyTheLimit) {
    // A model list padded to an exact size.
    auto padded = [](std::size_t size) {
        const std::string head = R"({"data":["m1"],"pad":")";
        const std::string tail = "\"}";
        // The head has 22 bytes and the tail 2, so size - 24 bytes of x fill the rest. The size
        // must be at least 24, or the unsigned subtraction wraps around.
        return head + std::string(size - head.size() - tail.size(), 'x') + tail;
    };
    server.push_models(ScriptedReply::text(padded(MAX_RESPONSE_BYTES), 200, "application/json"));
    ScriptedReply over = ScriptedReply::text(padded(MAX_RESPONSE_BYTES + 1), 200, "application/json");
    over.chunked = true;  // no announced length: the cut happens while reading
    server.push_models(over);
    // Takes the reply of exactly the limit, which is accepted; the next call takes the one that is
    // a single byte longer.
    EXPECT_EQ(fetch_models("ccswitch", server.base_url()), std::vector<std::string>{"m1"});
    EXPECT_EQ(failure([&] { fetch_models("ccswitch", server.base_url()); }), "ccSwitch（本机） 返回内容过大");
}

TEST_F(ChatWireTest, ModelListShapes) {
    struct Case {
        const char* body;
        std::vector<std::string> ids;
    };
    // In the first row the second a is dropped as a repeat, the bare 3 is skipped but an id of 7
    // becomes "7", " c " is trimmed and the empty id is left out. The other rows show the nested
    // places, and that an empty data list leads on to models.
    const Case cases[] = {
        {R"({"data":[{"id":"a"},"a",{"name":"b"},3,{"id":7},{"model":" c "},{"id":""}]})", {"a", "b", "7", "c"}},
        {R"({"models":{"data":[{"id":"x"}]}})", {"x"}},
        {R"({"data":[],"models":["y"]})", {"y"}},
        {R"({"data":{"models":["z"]}})", {"z"}},
    };
    for (const auto& c : cases) {
        server.push_models(ScriptedReply::text(c.body, 200, "application/json"));
        EXPECT_EQ(fetch_models("ccswitch", server.base_url(), "k"), c.ids) << c.body;
    }
    // The server keeps its requests across the loop; index 0 belongs to the first row.
    const auto sent = server.requests();
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].path, FakeChatServer::MODELS_PATH);
    EXPECT_EQ(sent[0].body, "");
    EXPECT_EQ(sent[0].header("x-api-key"), "k");

    // An empty list, a data member of the wrong type and a missing list all end in the same error.
    for (const char* body : {R"({"data":[]})", R"({"data":"m"})", "{}"}) {
        server.push_models(ScriptedReply::text(body, 200, "application/json"));
        try {
            fetch_models("ccswitch", server.base_url());
            ADD_FAILURE() << body;
        } catch (const EmptyModelListError& e) {
            EXPECT_STREQ(e.what(), "ccSwitch（本机） 没有返回可用模型");
            EXPECT_EQ(core::exception_name(e), "EmptyModelListError");
        }
    }
    EXPECT_EQ(failure([&] { fetch_models("zhipu", server.base_url()); }), "智谱 AI 需要 API Key");
}

TEST_F(ChatWireTest, ProbeSendsTheFixedMessage) {
    server.push_chat(ScriptedReply::chat("OK", "m1"));
    const CompletionMetadata probe = probe_ccswitch_detailed(server.base_url(), "m1");
    EXPECT_TRUE(probe.completion_endpoint_working);
    EXPECT_EQ(probe.endpoint, server.base_url());
    EXPECT_EQ(probe.response_model, "m1");
    // Empty and stopped by length: a chat call would repeat this, while the probe reports a
    // completion that does not work and throws nothing.
    server.push("/chat/completions", ScriptedReply::chat("", "", "length"));
    const CompletionMetadata cut = probe_ccswitch_detailed(server.base_url(), "deepseek-chat", 12, "deepseek", "sk");
    EXPECT_FALSE(cut.completion_endpoint_working);

    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 2u) << "a probe is never repeated";
    // No system message and a small limit. The local probe has 32 tokens and temperature 0; the
    // deepseek one has 96 and leaves temperature out.
    EXPECT_EQ(sent[0].body, R"({"model": "m1", "max_tokens": 32, "messages": [{"role": "user", "content": )"
                            R"("Connection probe. Reply only OK."}], "temperature": 0})");
    EXPECT_EQ(sent[1].body, R"({"model": "deepseek-chat", "max_tokens": 96, "messages": [{"role": "user", "content": )"
                            R"("Connection probe. Reply only OK."}]})");
}

// Each reply echoes the key, so an error text or log line that quoted the server's answer would
// give it away.
TEST_F(ChatWireTest, KeyAppearsInNoErrorTextAndNoLogLine) {
    const std::string key = "sk-SECRET-7f3a";
    // Guards the list in case a line is logged from another thread.
    std::mutex mutex;
    std::vector<std::string> lines;
    foundation::set_log_sink_for_testing([&](foundation::LogLevel, const std::string&, const std::string& message) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(message);
    });
    server.push("/chat/completions", ScriptedReply::text("denied " + key, 401));
    server.push("/chat/completions", ScriptedReply::text("{\"error\": \"" + key + "\"}", 200, "application/json"));
    // Two replies for the third call: the text ends in a full-width comma, so the call repeats and
    // then fails. Four replies thus serve three calls.
    server.push("/chat/completions", ScriptedReply::chat(key + "，"));
    server.push("/chat/completions", ScriptedReply::chat(key + "，"));
    std::vector<std::string> errors;
    for (int i = 0; i < 3; ++i) errors.push_back(failure([&] { call_ccswitch("q", "", config("zhipu", "glm", key)); }));
    errors.push_back(failure([&] { fetch_models("zhipu", "http://example.com", key); }));
    // Must come before the function ends, because the sink refers to the local list and mutex.
    foundation::set_log_sink_for_testing(nullptr);
    EXPECT_EQ(errors, (std::vector<std::string>{"智谱 AI HTTP 401", "智谱 AI 返回了空内容",
                                                "智谱 AI 连续两次返回了不完整内容", UNSAFE_ENDPOINT_MESSAGE}));
    for (const auto& line : lines) EXPECT_EQ(line.find(key), std::string::npos) << line;
}

TEST(ChatTruncation, LooksIncompleteRules) {
    // Citation marks such as [R3] at the end are set aside before the last character is judged:
    // "结论。 [R3] [R12]" ends in a full stop and is whole, "结论： [r3]" ends in a colon and is not.
    // The full-width colon counts, the ASCII one does not. A heading as last line is a cut-off,
    // unless it is closed with ## or has seven signs, which is one more than Markdown allows.
    const std::pair<const char*, bool> cases[] = {
        {"", true},
        {"   ", true},
        {"答案完整。", false},
        {"代码 ``` 未闭合", true},
        {"代码 ```x``` 已闭合。", false},
        {"结论见下：", true},
        {"结论见下:", false},
        {"列举、", true},
        {"括号（", true},
        {"路径/", true},
        {"结论。 [R3] [R12]", false},
        {"结论： [r3]", true},
        {"[R1] [R2]", false},
        {"正文。\n## 小结", true},
        {"正文。\n## 小结 ##", false},
        {"正文。\n####### 七级", false},
        {"工作内容包括基层处理与", true},
        {"作为", true},
        {"为", true},
        {"完成", false},
        // Whole JSON is never cut off, whatever its strings end with.
        {R"({"note":"示例 ``` 代码","span":"结论："})", false},
        {R"(["与"])", false},
        {R"({"note":"示例 ``` 代码")", true},
    };
    for (const auto& [text, incomplete] : cases) {
        EXPECT_EQ(detail::looks_incomplete(text), incomplete) << text;
        // The public function must be the exact opposite of the internal one for each text.
        EXPECT_EQ(is_complete_ai_text(text), !incomplete) << text;
    }
}

TEST(ChatTruncation, RepeatLimit) {
    // The first limit is doubled and held between 4096 and 8192: 600 gives 1200 and is raised to
    // 4096, 3200 gives 6400, and 8192 gives 16384 and is lowered to 8192.
    const std::pair<long long, long long> cases[] = {
        {600, 4096}, {2400, 4800}, {3200, 6400}, {4096, 8192}, {8192, 8192}};
    for (const auto& [first, repeat] : cases) EXPECT_EQ(detail::retry_max_tokens(first), repeat) << first;
}

}  // namespace
}  // namespace yh::ai
