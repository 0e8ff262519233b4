#include "foundation/providers.h"

#include <gtest/gtest.h>

#include "core/text.h"

namespace yh::foundation {
namespace {

TEST(Providers, TableOrderAndLabels) {
    ASSERT_EQ(PROVIDERS.size(), 3u);
    EXPECT_EQ(PROVIDERS[0].key, "ccswitch");
    EXPECT_EQ(PROVIDERS[1].key, "deepseek");
    EXPECT_EQ(PROVIDERS[2].key, "zhipu");
    EXPECT_EQ(PROVIDER_LABELS, (std::vector<std::string>{"ccSwitch（本机）", "DeepSeek", "智谱 AI"}));
    EXPECT_EQ(provider_config("zhipu").default_base_url.substr(0, 8), "https://");
    EXPECT_TRUE(core::ends_with(provider_config("zhipu").default_base_url, "/api/paas/v4"));
    EXPECT_FALSE(provider_config("").requires_api_key);
    EXPECT_EQ(provider_config(core::Json(nullptr)).key, "ccswitch");
}

TEST(Providers, NormalizeProvider) {
    const std::pair<const char*, const char*> cases[] = {
        {" DeepSeek ", "deepseek"}, {"智谱 AI", "zhipu"},   {" 智谱 AI ", "zhipu"},           {"ZHIPU", "zhipu"},
        {"", "ccswitch"},           {"openai", "ccswitch"}, {"ccSwitch（本机）", "ccswitch"}, {"智谱ai", "ccswitch"},
        {"deepseek\n", "deepseek"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(normalize_provider(input), expected) << input;
    EXPECT_EQ(normalize_provider(core::Json(nullptr)), "ccswitch");
    EXPECT_EQ(normalize_provider(core::Json(42)), "ccswitch");
    EXPECT_EQ(provider_key_from_label("DeepSeek"), "deepseek");
    EXPECT_EQ(provider_key_from_label("nothing"), "ccswitch");
}

TEST(Providers, EffectiveBaseUrl) {
    const std::string deepseek = provider_config("deepseek").default_base_url;
    const std::tuple<const char*, const char*, std::string> cases[] = {
        {"deepseek", "   ", deepseek},
        {"deepseek", "", deepseek},
        {"ccswitch", "", "http://127.0.0.1:15721"},
        {"ccswitch", " http://127.0.0.1:9000/// ", "http://127.0.0.1:9000"},
        {"智谱 AI", "https://gw.example.com/v4/", "https://gw.example.com/v4"},
    };
    for (const auto& [provider, configured, expected] : cases)
        EXPECT_EQ(effective_base_url(provider, configured), expected) << provider << " " << configured;
}

TEST(Providers, EndpointUrl) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"http://127.0.0.1:15721", "/v1/chat/completions", "http://127.0.0.1:15721/v1/chat/completions"},
        {"http://127.0.0.1:15721/v1", "/v1/models", "http://127.0.0.1:15721/v1/models"},
        {"http://127.0.0.1:15721/V1/", "/v1/models", "http://127.0.0.1:15721/V1/models"},
        {"https://gw.example.com/chat/completions", "/chat/completions", "https://gw.example.com/chat/completions"},
        {"https://gw.example.com/Chat/Completions/", "chat/completions", "https://gw.example.com/Chat/Completions"},
        {" https://gw.example.com/api/paas/v4 ", " /chat/completions ",
         "https://gw.example.com/api/paas/v4/chat/completions"},
        {"https://gw.example.com", "models", "https://gw.example.com/models"},
        {"https://gw.example.com/v1", "/chat/completions", "https://gw.example.com/v1/chat/completions"},
    };
    for (const auto& [base, path, expected] : cases)
        EXPECT_EQ(endpoint_url(base, path), expected) << base << " " << path;
}

TEST(Providers, EndpointAfterProviderSwitch) {
    const std::string zhipu = provider_config("zhipu").default_base_url;
    const std::tuple<const char*, const char*, const char*, std::string> cases[] = {
        {"ccswitch", "zhipu", "https://my-gateway.example.com", zhipu},
        {"ccswitch", "智谱 AI", "", zhipu},
        {"zhipu", "zhipu", "https://my-gateway.example.com/", "https://my-gateway.example.com"},
        {"ZHIPU", "智谱 AI", "", zhipu},
        {"deepseek", "ccswitch", "https://x.example.com", "http://127.0.0.1:15721"},
    };
    for (const auto& [previous, selected, current, expected] : cases)
        EXPECT_EQ(endpoint_after_provider_switch(previous, selected, current), expected) << previous << " " << selected;
}

}  // namespace
}  // namespace yh::foundation
