/*
 * Pins down how settings, environment variables, stored keys and built-in defaults become one
 * AIRequestConfig, and how the values around a request are derived: headers, token limits, the
 * model identity verdict, the sentences shown to the user and the metadata map. Most tests are
 * tables whose rows run through one loop. Where configuration is read, a CleanAiEnvironment is
 * created first, variables are set on it, and the function under test is called last, because the
 * functions look the variables up when called. The detail functions are tested directly for the
 * rules that the merged result alone would not show.
 */
#include "ai/chat_config.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ai/ai_env.h"
#include "core/json.h"
#include "foundation/credentials.h"
#include "foundation/settings.h"

namespace yh::ai {
namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

// One row of the merge table. The whole resulting configuration is spelled out, so a row also
// checks the members its inputs do not mention; the first row, with no inputs at all, fixes the
// defaults that way.
struct ConfigCase {
    const char* name;
    const char* settings;  // JSON
    Vars vars;
    const char* stored_key;  // for the settings' provider; "" for none
    // Filled by position: provider, base_url, model, timeout, api_key, api_format. Reordering the
    // members of AIRequestConfig would silently change what the rows mean wherever the types still
    // fit.
    AIRequestConfig expected;
};

// A setting comes before a variable, an AI_ variable before the provider's own, and the default
// last; for the key, a stored one comes first. The AI_ variables are skipped when AI_PROVIDER
// names another provider: with deepseek in the settings and zhipu in AI_PROVIDER, AI_TIMEOUT 60 is
// ignored and 35 stays, while DEEPSEEK_API_KEY still supplies sk-deep.
TEST(ChatConfig, RequestConfigurationTakesTheFirstNonEmptySource) {
    // The rows also show the clean-up of values: a trailing slash is cut from the address, "
    // Anthropic " becomes anthropic and " zk " becomes zk. An unreadable setting is passed over,
    // so ai_timeout "abc" lets CCSWITCH_TIMEOUT 5 through, which is then raised to 8. A readable
    // one is clamped instead: 500 becomes 180 and -3 becomes 8.
    const ConfigCase cases[] = {
        {"local proxy defaults", "{}", {}, "", {"ccswitch", "http://127.0.0.1:15721", "gpt-5.6-sol", 35, "", "openai"}},
        {"environment of another provider is ignored",
         R"({"ai_provider": "deepseek"})",
         {{"AI_PROVIDER", "zhipu"},
          {"AI_BASE_URL", "https://other.example"},
          {"AI_MODEL", "glm-4"},
          {"AI_TIMEOUT", "60"},
          {"AI_API_KEY", "sk-ai"},
          {"DEEPSEEK_API_KEY", "sk-deep"}},
         "",
         {"deepseek", "https://api.deepseek.com", "", 35, "sk-deep", "openai"}},
        {"without AI_PROVIDER the AI variables apply",
         R"({"ai_provider": "deepseek"})",
         {{"AI_BASE_URL", "https://proxy.example/v1/"},
          {"AI_MODEL", "deepseek-chat"},
          {"AI_TIMEOUT", "60"},
          {"AI_API_KEY", "sk-ai"},
          {"DEEPSEEK_API_KEY", "sk-deep"}},
         "",
         {"deepseek", "https://proxy.example/v1", "deepseek-chat", 60, "sk-ai", "openai"}},
        {"a stored key wins over every variable",
         R"({"ai_provider": "deepseek"})",
         {{"AI_API_KEY", "sk-ai"}, {"DEEPSEEK_API_KEY", "sk-deep"}},
         "sk-stored",
         {"deepseek", "https://api.deepseek.com", "", 35, "sk-stored", "openai"}},
        {"local proxy settings and variables",
         R"({"ccswitch_base_url": "http://localhost:9000/", "ccswitch_model": "m1", "ccswitch_timeout": 40})",
         {{"CCSWITCH_API_FORMAT", " Anthropic "}, {"CCSWITCH_API_KEY", "cc-key"}, {"AI_TIMEOUT", "90"}},
         "",
         {"ccswitch", "http://localhost:9000", "m1", 40, "cc-key", "anthropic"}},
        {"local proxy variables after the AI ones",
         R"({"ai_timeout": "abc"})",
         {{"CCSWITCH_BASE_URL", "http://127.0.0.1:1"}, {"CCSWITCH_MODEL", "cc-model"}, {"CCSWITCH_TIMEOUT", "5"}},
         "",
         {"ccswitch", "http://127.0.0.1:1", "cc-model", 8, "", "openai"}},
        {"settings before variables",
         R"({"ai_provider": "zhipu", "ai_base_url": "https://z.example", "ai_model": "glm", "ai_timeout": 500})",
         {{"AI_MODEL", "other"}, {"ZHIPU_API_KEY", " zk "}},
         "",
         {"zhipu", "https://z.example", "glm", 180, "zk", "openai"}},
        {"a negative time limit is held to the minimum",
         R"({"ai_timeout": -3})",
         {},
         "",
         {"ccswitch", "http://127.0.0.1:15721", "gpt-5.6-sol", 8, "", "openai"}},
        {"AI_PROVIDER chooses when the settings name none",
         R"({"ai_provider": ""})",
         {{"AI_PROVIDER", "DeepSeek"}},
         "",
         {"deepseek", "https://api.deepseek.com", "", 35, "", "openai"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew for each row so that nothing carries over. One row stores sk-stored for
        // deepseek, and the last row expects an empty key for the same provider.
        testing::CleanAiEnvironment env;
        for (const auto& [name, value] : c.vars) env.set(name, value);
        const Json settings = core::parse_json(c.settings);
        // Saved under the expected provider, since the settings may leave the provider out or
        // blank. It has to come before the build, which looks the key up.
        if (*c.stored_key) foundation::save_api_key(c.expected.provider, c.stored_key);
        const AIRequestConfig got = build_ai_request_config(settings);
        // Compared member by member, so that a failure names the wrong member as well as the row
        // given by the trace.
        EXPECT_EQ(got.provider, c.expected.provider);
        EXPECT_EQ(got.base_url, c.expected.base_url);
        EXPECT_EQ(got.model, c.expected.model);
        EXPECT_EQ(got.timeout, c.expected.timeout);
        EXPECT_EQ(got.api_key, c.expected.api_key);
        EXPECT_EQ(got.api_format, c.expected.api_format);
    }
}

// The caller sees one fixed sentence for each refusal, and the particular reason travels along as
// the nested exception.
TEST(ChatConfig, UnsafeAddressesAreRefusedWithTheCheckAsCause) {
    struct Case {
        const char* settings;
        Vars vars;
    };
    // The refused forms are plain http to a remote host, a query string, and a user name with
    // password before the host. The first arrives through a variable and the other two through
    // settings, so both sources are shown to pass the check.
    const Case cases[] = {
        {"{}", {{"AI_BASE_URL", "http://example.com/v1"}}},
        {R"({"ai_provider": "zhipu", "ai_base_url": "https://z.example/v1?token=1"})", {}},
        {R"({"ai_base_url": "https://user:pw@z.example"})", {}},
    };
    for (const auto& c : cases) {
        testing::CleanAiEnvironment env;
        for (const auto& [name, value] : c.vars) env.set(name, value);
        try {
            build_ai_request_config(core::parse_json(c.settings));
            // Reached when the build accepted the address. The settings text stands in for a row
            // name.
            ADD_FAILURE() << c.settings;
        } catch (const core::RuntimeError& e) {
            EXPECT_STREQ(e.what(), UNSAFE_ENDPOINT_MESSAGE);
            try {
                // Throws the nested ValueError into the inner catch. It returns normally when
                // there is nothing nested, and then the next line reports the lost cause.
                std::rethrow_if_nested(e);
                ADD_FAILURE() << "no cause";
            } catch (const core::ValueError& cause) {
                EXPECT_NE(std::string(cause.what()), "");
            }
        }
    }
}

// The detail functions get no settings, so whether an AI_ value applies depends on comparing the
// provider asked for with the one the environment stands for.
TEST(ChatConfig, EnvironmentFallbacksApplyOnlyToTheEnvironmentsProvider) {
    testing::CleanAiEnvironment env;
    env.set("AI_BASE_URL", "https://proxy.example");
    env.set("AI_MODEL", "env-model");
    env.set("AI_API_KEY", "sk-env");
    env.set("DEEPSEEK_API_KEY", "sk-deep");
    // Without AI_PROVIDER the environment's provider is the local proxy.
    EXPECT_EQ(detail::provider(), "ccswitch");
    EXPECT_EQ(detail::base_url("ccswitch"), "https://proxy.example");
    EXPECT_EQ(detail::base_url("deepseek"), "https://api.deepseek.com");
    // The general key belongs to the proxy here, so deepseek gets its own variable. Handing out
    // sk-env instead would send one service's key to another.
    EXPECT_EQ(detail::api_key("deepseek"), "sk-deep");
    EXPECT_EQ(detail::api_key("ccswitch"), "sk-env");
    // A key passed in replaces the lookup even when it is blank: two spaces give an empty key and
    // not sk-env. The next check shows that a passed key is trimmed.
    EXPECT_EQ(detail::api_key("ccswitch", "  "), "");
    EXPECT_EQ(detail::api_key("ccswitch", " given "), "given");
    EXPECT_EQ(detail::selected_model("ccswitch"), "env-model");
    EXPECT_EQ(detail::selected_model("zhipu", " chosen "), "chosen");
    try {
        // AI_MODEL counts for the proxy at this point and deepseek has no default model, so no
        // source is left and the call throws.
        detail::selected_model("deepseek");
        ADD_FAILURE();
    } catch (const core::RuntimeError& e) {
        EXPECT_STREQ(e.what(), NO_MODEL_SELECTED_MESSAGE);
    }
    // Naming deepseek moves the AI_ values over to it: it now gets env-model, which it was refused
    // above, and the proxy drops back to its default model.
    env.set("AI_PROVIDER", "deepseek");
    EXPECT_EQ(detail::selected_model("deepseek"), "env-model");
    EXPECT_EQ(detail::selected_model("ccswitch"), "gpt-5.6-sol");
    // With deepseek as the environment's provider this address applies to it, so the lookup itself
    // refuses plain http to a remote host.
    env.set("AI_BASE_URL", "http://remote.example");
    EXPECT_THROW(detail::base_url("deepseek"), core::RuntimeError);
}

// The value is trimmed and held between 8 and 180: "0" and "5" give 8, "500" gives 180, " 42 "
// gives 42. Text that is not a number gives the default 35.
TEST(ChatConfig, EnvironmentTimeLimit) {
    const std::pair<const char*, long long> cases[] = {{"", 35},    {"5", 8}, {"500", 180},
                                                       {"abc", 35}, {"0", 8}, {" 42 ", 42}};
    for (const auto& [value, expected] : cases) {
        testing::CleanAiEnvironment env;
        if (*value) env.set("AI_TIMEOUT", value);
        // Set for each row to show that it counts just when AI_TIMEOUT is absent: "abc" ends at
        // 35, not at 77.
        env.set("CCSWITCH_TIMEOUT", "77");
        // The blank row leaves AI_TIMEOUT unset, so 77 is expected there in place of the table's
        // 35.
        EXPECT_EQ(detail::read_timeout(), *value ? expected : 77) << value;
    }
}

// The default is 2400, or 3200 for the deepseek provider and for model names such as glm-reasoner
// and DeepSeek-V3. AI_MAX_TOKENS comes before CCSWITCH_MAX_TOKENS, which applies to zhipu as well.
// A number is held between 600 and 8192, so 100 gives 600 and 9000 gives 8192; "abc" returns to
// the default of that provider and model.
TEST(ChatConfig, CompletionTokenLimits) {
    struct Case {
        const char* provider;
        const char* model;
        const char* ai_max;
        const char* ccswitch_max;
        long long expected;
    };
    const Case cases[] = {
        {"ccswitch", "gpt", "", "", 2400},       {"deepseek", "", "", "", 3200},
        {"zhipu", "glm-reasoner", "", "", 3200}, {"ccswitch", "DeepSeek-V3", "", "", 3200},
        {"zhipu", "glm", "100", "", 600},        {"zhipu", "glm", "9000", "", 8192},
        {"zhipu", "glm", "abc", "", 2400},       {"deepseek", "", "abc", "", 3200},
        {"zhipu", "glm", "", "5000", 5000},      {"zhipu", "glm", "1000", "5000", 1000},
    };
    for (const auto& c : cases) {
        testing::CleanAiEnvironment env;
        if (*c.ai_max) env.set("AI_MAX_TOKENS", c.ai_max);
        if (*c.ccswitch_max) env.set("CCSWITCH_MAX_TOKENS", c.ccswitch_max);
        EXPECT_EQ(detail::read_max_tokens(c.provider, c.model), c.expected) << c.provider << " " << c.model;
    }
    testing::CleanAiEnvironment env;
    // A blank provider is filled in from AI_PROVIDER, so deepseek's 3200 comes out and not the
    // general 2400.
    env.set("AI_PROVIDER", "deepseek");
    EXPECT_EQ(detail::read_max_tokens("", "x"), 3200);
}

// Whole header lists are compared, so an extra header fails the test just as a missing one does.
TEST(ChatConfig, HeadersCarryTheKeyOnlyWhereItBelongs) {
    testing::CleanAiEnvironment env;
    const foundation::HttpHeaders base = {
        {"Content-Type", "application/json"}, {"Accept", "application/json"}, {"User-Agent", "Yanheng/0.9.13"}};
    // The local proxy gets the key twice, as a bearer token and as x-api-key; the remote providers
    // below get the bearer token alone.
    foundation::HttpHeaders local = base;
    local.emplace_back("Authorization", "Bearer k1");
    local.emplace_back("x-api-key", "k1");
    EXPECT_EQ(detail::headers("ccswitch", "k1"), local);
    foundation::HttpHeaders remote = base;
    remote.emplace_back("Authorization", "Bearer k2");
    EXPECT_EQ(detail::headers("deepseek", "k2"), remote);
    EXPECT_EQ(detail::headers("zhipu", "k2"), remote);
    // With no key passed and none in the environment, the Authorization header is left out and not
    // sent empty.
    EXPECT_EQ(detail::headers("zhipu"), base);
    // The same call without a key argument now finds one, so the lookup happens inside headers at
    // each call.
    env.set("ZHIPU_API_KEY", "k2");
    EXPECT_EQ(detail::headers("zhipu"), remote);
}

// A verified identity takes a reachable endpoint, a working completion and agreement with the
// requested name by the completion and one more source, either the catalogue or the configured
// route.
TEST(ChatConfig, IdentityStatuses) {
    // Fills in just the two members that vary between the rows; the others keep their defaults.
    auto completion = [](const char* model, bool working) {
        CompletionMetadata m;
        m.response_model = model;
        m.completion_endpoint_working = working;
        return m;
    };
    struct Case {
        const char* name;
        bool reachable;
        CompletionMetadata completion;
        const char* requested;
        std::vector<std::string> catalog;
        const char* route;
        const char* status;
        // Counts completion, catalogue and route, but not the endpoint's reachability. It is
        // counted whatever the status: the unreachable row still has 3. Blank names do not match
        // each other, so the row without a requested model has 0.
        int matches;
    };
    // Names are trimmed but compared with regard to letter case: " m1" agrees with "m1 ", while M1
    // does not agree with m1 and leaves the catalogue as the single match.
    const Case cases[] = {
        {"completion and catalogue agree",
         true,
         completion("m1", true),
         "m1",
         {"m0", " m1 "},
         "",
         "MODEL_IDENTITY_VERIFIED",
         2},
        {"completion and route agree", true, completion(" m1", true), "m1 ", {}, "m1", "MODEL_IDENTITY_VERIFIED", 2},
        {"the completion in another letter case",
         true,
         completion("M1", true),
         "m1",
         {"m1"},
         "",
         "COMPLETION_AVAILABLE_MODEL_IDENTITY_UNVERIFIED",
         1},
        {"the completion alone",
         true,
         completion("m1", true),
         "m1",
         {},
         "",
         "COMPLETION_AVAILABLE_MODEL_IDENTITY_UNVERIFIED",
         1},
        {"unreachable wins", false, completion("m1", true), "m1", {"m1"}, "m1", "PROVIDER_ENDPOINT_UNREACHABLE", 3},
        {"no working completion", true, completion("m1", false), "m1", {"m1"}, "", "COMPLETION_ENDPOINT_FAILED", 2},
        {"no requested model", true, completion("", true), "", {""}, "", "REQUESTED_MODEL_ID_UNRESOLVED", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Json verdict = assess_model_identity("ccswitch", "http://127.0.0.1:1", c.requested, c.reachable,
                                                   c.completion, c.catalog, c.route);
        EXPECT_EQ(core::get_text(verdict, "status"), c.status);
        EXPECT_EQ(core::get_int(verdict, "matching_source_count"), c.matches);
        EXPECT_EQ(core::get_bool(verdict, "identity_verified"), std::string(c.status) == "MODEL_IDENTITY_VERIFIED");
    }
    const Json verdict = assess_model_identity("deepseek", "https://api.deepseek.com", " m1 ", true,
                                               completion("m1", true), {" m1 ", "", "m1"}, "");
    // Collected in iteration order, so the check covers the order of the members as well as their
    // names.
    std::vector<std::string> keys;
    for (const auto& item : verdict.items()) keys.push_back(item.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{
                  "provider", "endpoint", "requested_model", "provider_endpoint_reachable",
                  "completion_endpoint_working", "model_catalog_resolved", "requested_model_id_resolved",
                  "completion_response_model", "configured_route_model", "catalog_model_ids", "independent_sources",
                  "matching_source_count", "status", "identity_verified", "api_secrets_recorded"}));
    // Entries are trimmed and blank ones dropped, but a repeated name stays: " m1 ", "" and "m1"
    // give two entries.
    EXPECT_EQ(core::dumps_compact(verdict["catalog_model_ids"]), R"(["m1","m1"])");
    EXPECT_EQ(core::dumps_compact(verdict["independent_sources"]),
              R"({"endpoint":true,"completion_model":true,"catalog_model":true,"configured_route":false})");
    // Without completion metadata the default counts as not working, so a reachable endpoint alone
    // gives the failed status.
    EXPECT_EQ(core::get_text(assess_model_identity("ccswitch", "e", "m", true), "status"),
              "COMPLETION_ENDPOINT_FAILED");
}

// Raw error texts go in and the sentence for the user comes out. The provider argument supplies
// the name in most sentences and decides between the proxy's wording and the general one.
TEST(ChatConfig, UserSentences) {
    struct Case {
        const char* detail;
        const char* provider;
        const char* expected;
    };
    // Matching ignores letter case, as "http 502" and "Read Timed Out" show, and a blank provider
    // is named as the local proxy. AI_STAGE_FAILED followed by details means a rejected answer,
    // while the bare code falls through to the general sentence. A blank text has its own
    // sentence, apart from that for an unknown one.
    const Case cases[] = {
        {"ccSwitch（本机） HTTP 503", "ccswitch",
         "ccSwitch（本机）已启动，但当前没有可用上游模型（HTTP 503）。请先在 ccSwitch "
         "中启用或登录一个模型，再重新连接。"},
        // The proxy's own sentence is for the proxy; elsewhere a 5xx is the service's failure.
        {"ccSwitch（本机） HTTP 503", "deepseek", "DeepSeek服务出错（HTTP 503），这是服务方的故障。请稍后重试。"},
        {"x http 502 y", "", "ccSwitch（本机）上游网关暂不可用（HTTP 502）。请检查 ccSwitch 的上游连接后重试。"},
        {"DeepSeek HTTP 500", "deepseek", "DeepSeek服务出错（HTTP 500），这是服务方的故障。请稍后重试。"},
        {"DeepSeek HTTP 401", "deepseek", "DeepSeek拒绝了请求（HTTP 401）。请检查 API Key 和权限。"},
        {"智谱 AI HTTP 403 Forbidden", "zhipu", "智谱 AI拒绝了请求（403 Forbidden）。请检查 API Key 和权限。"},
        {"error: http 401", "zhipu", "智谱 AI拒绝了请求（鉴权失败）。请检查 API Key 和权限。"},
        {"DeepSeek HTTP 404", "deepseek", "DeepSeek找不到所请求的地址或模型（HTTP 404）。请检查服务地址和模型名称。"},
        {"DeepSeek HTTP 429", "deepseek", "DeepSeek请求过于频繁或额度已用完（HTTP 429）。请稍等片刻后再试。"},
        {"DeepSeek HTTP 400", "deepseek", "DeepSeek拒绝了请求（HTTP 400）。请检查服务地址、模型名称和 API Key。"},
        {"DeepSeek 请求失败", "deepseek", "DeepSeek连接超时或不可达。请检查服务是否运行、地址是否正确后重试。"},
        {"DeepSeek 请求超时", "deepseek", "DeepSeek在设定的时限内没有回应。请稍后重试，或在设置中调长超时时间。"},
        {"Read Timed Out", "DeepSeek", "DeepSeek在设定的时限内没有回应。请稍后重试，或在设置中调长超时时间。"},
        {"DeepSeek 需要 API Key", "deepseek", "DeepSeek需要 API Key。请在设置中填写后重试。"},
        {"DeepSeek 服务器证书不受信任", "deepseek",
         "DeepSeek的服务器证书不受信任，已中止连接，没有发送任何内容。请确认服务地址正确；"
         "自签名或过期的证书需要换成受信任的证书。"},
        {"ccSwitch（本机） 服务地址或返回格式无效", "ccswitch",
         "ccSwitch（本机）的应答无法读取：地址可能没有指向 AI 接口，或被转到了不允许的地址。请检查服务地址。"},
        {"ccSwitch（本机） 返回了空内容", "ccswitch", "ccSwitch（本机）返回了空内容。请稍后重试，或换用其他模型。"},
        {"ccSwitch（本机） 连续两次返回了不完整内容", "ccswitch",
         "ccSwitch（本机）两次返回的内容都不完整。请稍后重试，或换用其他模型。"},
        {"LIVE_PROVIDER_UNAVAILABLE:REQUESTED_MODEL_NOT_IN_FRESH_CATALOG", "zhipu",
         "智谱 AI的模型列表中没有所选模型。请在设置中点击“获取模型”后重新选择。"},
        // The model list's own failure, carried with the refusal, speaks first.
        {"LIVE_PROVIDER_UNAVAILABLE:REQUESTED_MODEL_NOT_IN_FRESH_CATALOG:DeepSeek HTTP 401", "deepseek",
         "DeepSeek拒绝了请求（HTTP 401）。请检查 API Key 和权限。"},
        {"AI_STAGE_FAILED:PROFESSIONAL_REVIEW:$.decisions[0].x:ADDITIONAL_PROPERTY", "deepseek",
         "AI 的回答没有通过软件的检查，本轮未采用。"},
        {"STRICT_JSON_PARSE_FAILED", "ccswitch", "AI 的回答没有通过软件的检查，本轮未采用。"},
        {"AI_RUN_DEADLINE_EXCEEDED", "ccswitch",
         "AI 分析超过了本轮的总时限，已停止等待。请稍后重试，或在设置中调长超时时间。"},
        {"AI 服务地址不符合安全要求", "deepseek",
         "AI 服务地址不符合安全要求：远程服务须使用 HTTPS，本机服务只能使用 127.0.0.1 "
         "或 localhost。请在设置中修改地址。"},
        // A plain Chinese sentence is kept; codes and type names never reach the user.
        {"尚未选择 AI 模型，请在设置中点击“获取模型”后选择。", "zhipu",
         "尚未选择 AI 模型，请在设置中点击“获取模型”后选择。"},
        {"RuntimeError", "zhipu", "AI 分析本轮出错，未能完成。请稍后重试；如反复出现，请查看日志。"},
        {"  something else  ", "zhipu", "AI 分析本轮出错，未能完成。请稍后重试；如反复出现，请查看日志。"},
        {"AI_STAGE_FAILED", "zhipu", "AI 分析本轮出错，未能完成。请稍后重试；如反复出现，请查看日志。"},
        {"   ", "zhipu", "智谱 AI连接失败，请稍后重试。"},
    };
    for (const auto& c : cases) EXPECT_EQ(friendly_ai_error(c.detail, c.provider), c.expected) << c.detail;
    // The overload for exceptions must give the same sentence as the plain text that the exception
    // carries.
    EXPECT_EQ(friendly_ai_error(core::RuntimeError("DeepSeek HTTP 401"), "deepseek"),
              "DeepSeek拒绝了请求（HTTP 401）。请检查 API Key 和权限。");
}

TEST(ChatConfig, MetadataMapHasItsSevenKeysInOrder) {
    // Filled by position in the order of the map below, with the working flag last.
    CompletionMetadata m{"deepseek", "https://api.deepseek.com", "deepseek-chat", "deepseek-chat", "id-1", "stop",
                         true};
    EXPECT_EQ(core::dumps_compact(m.to_dict()),
              R"({"provider":"deepseek","endpoint":"https://api.deepseek.com","requested_model":"deepseek-chat",)"
              R"("response_model":"deepseek-chat","response_id":"id-1","finish_reason":"stop",)"
              R"("completion_endpoint_working":true})");
    // The round trip is compared through the maps, so each of the seven members has to survive
    // from_dict.
    const CompletionMetadata back = CompletionMetadata::from_dict(m.to_dict());
    EXPECT_EQ(back.to_dict(), m.to_dict());
}

}  // namespace
}  // namespace yh::ai
