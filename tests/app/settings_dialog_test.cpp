#include "app/settings_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWheelEvent>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "ai/ai_env.h"
#include "app/background_tasks.h"
#include "components/themed_controls.h"
#include "components/widget_text.h"
#include "core/errors.h"
#include "foundation/credentials.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "foundation/settings.h"
#include "support/fake_chat_server.h"
#include "support/support.h"
#include "themes/theme_tokens.h"

namespace yh::app {
namespace {

using components::qs;
using components::utf8;
using test::FakeChatServer;
using test::ScriptedReply;

// A key store in memory; `fail` makes saving throw as a broken sealer does.
struct MemoryKeys {
    std::map<std::string, std::string> keys;
    bool fail = false;
    ApiKeyStore store() {
        return ApiKeyStore{[this](const std::string& provider) {
                               const auto found = keys.find(provider);
                               return found == keys.end() ? std::string() : found->second;
                           },
                           [this](const std::string& provider, const std::string& key) {
                               if (fail) throw core::OsError("sealing failed");
                               keys[provider] = key;
                           }};
    }
};

std::string status_of(const SettingsDialog& dialog) { return utf8(dialog.connection_status()->text()); }
std::string tone_of(const SettingsDialog& dialog) {
    return utf8(dialog.connection_status()->property("tone").toString());
}

void choose_provider(SettingsDialog& dialog, const char* key) {
    dialog.provider()->setCurrentIndex(dialog.provider()->findData(QString::fromLatin1(key)));
}

// Runs the connection test and waits for its result on the GUI thread.
void run_test(SettingsDialog& dialog) {
    dialog.connect_ai();
    ASSERT_TRUE(test::wait_until([&] {
        QApplication::processEvents();
        return dialog.connect_button()->isEnabled();
    }));
}

class SettingsDialogTest : public ::testing::Test {
  protected:
    void TearDown() override { EXPECT_TRUE(wait_for_background_work(60000)); }
    Json settings(const std::string& provider, const std::string& base_url = "", const std::string& model = "") {
        return Json{{"ai_provider", provider}, {"ai_base_url", base_url}, {"ai_model", model}};
    }
    ai::testing::CleanAiEnvironment env;
    MemoryKeys keys;
    FakeChatServer server;
};

TEST_F(SettingsDialogTest, OpensFromTheSettingsWithAnEmptySealedKeyField) {
    keys.keys["deepseek"] = "sk-stored-0123456789";
    const Json opened = {
        {"theme", "ocean"}, {"font_family", "SimSun"}, {"ai_provider", "deepseek"}, {"ai_model", "deepseek-chat"},
        {"ai_timeout", 0},  {"ai_enabled", true},      {"ai_consent_version", 1},   {"ai_catalog_consent_version", 0}};
    SettingsDialog dialog(opened, nullptr, keys.store());
    EXPECT_EQ(dialog.ai_timeout()->value(), 35);
    QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(dialog.ai_timeout(), &wheel);
    EXPECT_EQ(dialog.ai_timeout()->value(), 35);

    EXPECT_EQ(dialog.api_key()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(dialog.api_key()->text().isEmpty());
    EXPECT_EQ(utf8(dialog.api_key()->placeholderText()), "已安全保存在本机；留空继续使用");
    EXPECT_EQ(utf8(dialog.base_url()->text()), "https://api.deepseek.com");
    for (const char* caption : {"服务商", "API Key", "服务地址", "模型", "单次超时", "字体"}) {
        bool found = false;
        for (QWidget* child : dialog.findChildren<QWidget*>()) found = found || child->accessibleName() == qs(caption);
        EXPECT_TRUE(found) << caption;
    }
    for (const auto& [key, button] : dialog.theme_buttons()) EXPECT_EQ(button->isChecked(), key == "ocean") << key;

    const Json values = dialog.values();
    EXPECT_EQ(values, (Json{{"theme", "ocean"},
                            {"font_family", "SimSun"},
                            {"ai_provider", "deepseek"},
                            {"ai_base_url", "https://api.deepseek.com"},
                            {"ai_model", "deepseek-chat"},
                            {"ai_timeout", 35},
                            {"ai_enabled", true},
                            {"ai_consent_version", 1},
                            {"ai_catalog_consent_version", 0}}));
    EXPECT_EQ(values.dump().find("sk-stored"), std::string::npos);
}

TEST_F(SettingsDialogTest, SwatchAndProviderChanges) {
    SettingsDialog dialog(settings("ccswitch", "http://127.0.0.1:9999", "my-model"), nullptr, keys.store());
    dialog.theme_buttons().at("ocean")->click();
    int checked = 0;
    for (const auto& [key, button] : dialog.theme_buttons()) checked += button->isChecked() ? 1 : 0;
    EXPECT_EQ(checked, 1);
    EXPECT_TRUE(dialog.theme_buttons().at("ocean")->isChecked());
    EXPECT_EQ(dialog.values()["theme"], "ocean");
    EXPECT_EQ(utf8(dialog.theme_buttons().at("ocean")->accessibleName()), "主题：远洋，海风午后");

    dialog.api_key()->setText(QStringLiteral("typed-key-000000"));
    choose_provider(dialog, "zhipu");
    EXPECT_EQ(utf8(dialog.base_url()->text()), "https://open.bigmodel.cn/api/paas/v4");
    EXPECT_TRUE(dialog.api_key()->text().isEmpty());
    EXPECT_EQ(utf8(dialog.api_key()->placeholderText()), "粘贴智谱开放平台创建的 API Key");
    EXPECT_EQ(utf8(dialog.model()->currentText()), "my-model");
    EXPECT_EQ(status_of(dialog), "在智谱开放平台创建 Key，粘贴到这里即可。");
    EXPECT_EQ(tone_of(dialog), "neutral");
}

TEST_F(SettingsDialogTest, SavingChecksInOrderAndAFailingStoreKeepsItOpen) {
    SettingsDialog dialog(settings("deepseek"), nullptr, keys.store());
    dialog.ai_enabled()->setChecked(true);
    dialog.accept();
    EXPECT_EQ(status_of(dialog), "启用 DeepSeek 前需填写 API Key。");
    EXPECT_EQ(tone_of(dialog), "error");
    dialog.api_key()->setText(QStringLiteral("  sk-typed-123456  "));
    dialog.accept();
    EXPECT_EQ(status_of(dialog), "请先连接并选择模型。");
    dialog.model()->setEditText(QStringLiteral("deepseek-chat"));
    dialog.description_consent()->setChecked(true);
    dialog.accept();
    EXPECT_EQ(status_of(dialog), "启用 AI 前，请勾选两项发送许可。");
    dialog.catalog_consent()->setChecked(true);
    keys.fail = true;
    dialog.accept();
    EXPECT_EQ(status_of(dialog), "API Key 无法写入本机加密的密钥文件。");
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(keys.keys.empty());
    keys.fail = false;
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(keys.keys["deepseek"], "sk-typed-123456");
    EXPECT_TRUE(dialog.api_key()->text().isEmpty());

    // A stored key satisfies the check; AI off saves a typed key as well.
    SettingsDialog stored(settings("deepseek", "", "deepseek-chat"), nullptr, keys.store());
    stored.ai_enabled()->setChecked(true);
    stored.description_consent()->setChecked(true);
    stored.catalog_consent()->setChecked(true);
    stored.accept();
    EXPECT_EQ(stored.result(), QDialog::Accepted);
    SettingsDialog off(settings("zhipu"), nullptr, keys.store());
    off.api_key()->setText(QStringLiteral("zhipu-key-abcdef"));
    off.accept();
    EXPECT_EQ(off.result(), QDialog::Accepted);
    EXPECT_EQ(keys.keys["zhipu"], "zhipu-key-abcdef");
}

// An address the settings would drop is refused on saving, AI on or off:
// the dialog stays open with the input and the reason, and stores nothing.
TEST_F(SettingsDialogTest, ARefusedAddressKeepsTheDialogOpenWithWhatWasTyped) {
    struct Case {
        const char* address;
        const char* reason;
    };
    const Case cases[] = {
        {"http://10.1.2.3:8080", foundation::ENDPOINT_HTTPS_MESSAGE},
        {"https://user:secret@api.example.com", foundation::ENDPOINT_CREDENTIALS_MESSAGE},
        {"https://api.example.com/v1?token=1", foundation::ENDPOINT_CREDENTIALS_MESSAGE},
        {"ftp://api.example.com", foundation::ENDPOINT_INVALID_MESSAGE},
        {"file:///etc/passwd", foundation::ENDPOINT_INVALID_MESSAGE},
    };
    for (const Case& c : cases) {
        for (const bool ai : {true, false}) {
            SCOPED_TRACE(std::string(c.address) + (ai ? " (AI on)" : " (AI off)"));
            SettingsDialog dialog(settings("deepseek", "", "deepseek-chat"), nullptr, keys.store());
            dialog.base_url()->setText(qs(c.address));
            dialog.api_key()->setText(QStringLiteral("sk-typed-123456"));
            dialog.ai_enabled()->setChecked(ai);
            dialog.description_consent()->setChecked(true);
            dialog.catalog_consent()->setChecked(true);
            dialog.accept();
            EXPECT_NE(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(status_of(dialog), c.reason);
            EXPECT_EQ(tone_of(dialog), "error");
            EXPECT_EQ(utf8(dialog.base_url()->text()), c.address);
            EXPECT_EQ(utf8(dialog.api_key()->text()), "sk-typed-123456");
            EXPECT_TRUE(keys.keys.empty());
        }
    }
    // Corrected, it saves.
    SettingsDialog dialog(settings("deepseek", "", "deepseek-chat"), nullptr, keys.store());
    dialog.base_url()->setText(QStringLiteral("http://10.1.2.3:8080"));
    dialog.accept();
    dialog.base_url()->setText(QStringLiteral("https://api.example.com"));
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(SettingsDialogTest, ConnectionTestOutcomes) {
    struct Case {
        const char* name;
        std::vector<ScriptedReply> models;
        std::optional<ScriptedReply> probe;
        const char* typed_model;
        const char* status;
        const char* tone;
        std::vector<std::string> list;
    };
    const std::vector<Case> cases = {
        {"verified",
         {ScriptedReply::models({"m1", "m2"})},
         ScriptedReply::chat("OK", "m1"),
         "",
         "连接在线，模型身份已验证：m1。",
         "success",
         {"m1", "m2"}},
        {"probe names another model",
         {ScriptedReply::models({"m1"})},
         ScriptedReply::chat("OK", "other-model"),
         "m1",
         "连接在线，但模型身份未验证：m1。",
         "warning",
         {"m1"}},
        {"empty catalogue",
         {ScriptedReply::models({})},
         ScriptedReply::chat("OK", "other-model"),
         "typed",
         "连接在线，但模型身份未验证：typed。 ccSwitch 模型目录为空，未把 completion 成功当作身份凭证。",
         "warning",
         {"typed"}},
        {"empty catalogue, nothing typed",
         {ScriptedReply::models({})},
         std::nullopt,
         "",
         "连接失败：尚未选择模型；模型目录为空，无法进行身份探测。",
         "error",
         {"before"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeChatServer fake;
        for (const auto& reply : c.models) fake.push_models(reply);
        if (c.probe) fake.push_chat(*c.probe);
        SettingsDialog dialog(settings("ccswitch", fake.base_url(), "before"), nullptr, keys.store());
        dialog.model()->setEditText(qs(c.typed_model));
        run_test(dialog);
        EXPECT_EQ(status_of(dialog), c.status);
        EXPECT_EQ(tone_of(dialog), c.tone);
        std::vector<std::string> list;
        for (int i = 0; i < dialog.model()->count(); ++i) list.push_back(utf8(dialog.model()->itemText(i)));
        EXPECT_EQ(list, c.list);
        EXPECT_EQ(utf8(dialog.connect_button()->text()), "测试连接并读取模型");
        // ccSwitch without any key is tested without one.
        for (const auto& request : fake.requests()) EXPECT_FALSE(request.has_header("Authorization"));
    }

    // Failures of the service, each told as its own cause, and the checks
    // before any request.
    for (const auto& [status, says] : {std::pair{401, "请检查 API Key"}, std::pair{503, "没有可用上游模型"}}) {
        FakeChatServer fake;
        fake.push_models(ScriptedReply::json(Json{{"error", "nope"}}, status));
        SettingsDialog dialog(settings("ccswitch", fake.base_url()), nullptr, keys.store());
        run_test(dialog);
        EXPECT_EQ(status_of(dialog).rfind("连接失败：", 0), 0u) << status_of(dialog);
        EXPECT_NE(status_of(dialog).find(says), std::string::npos) << status_of(dialog);
        EXPECT_EQ(tone_of(dialog), "error");
    }
    {
        test::TempDir dir;
        const auto certificate = test::make_test_certificate(dir.path());
        FakeChatServer secure(certificate.cert_pem, certificate.key_pem);
        SettingsDialog dialog(settings("ccswitch", secure.base_url()), nullptr, keys.store());
        run_test(dialog);
        EXPECT_EQ(status_of(dialog).rfind("连接失败：ccSwitch（本机）的服务器证书不受信任", 0), 0u)
            << status_of(dialog);
        EXPECT_EQ(secure.request_count(), 0u);
    }
    {
        std::string gone;
        {
            FakeChatServer closed;
            gone = closed.base_url();
        }
        SettingsDialog dialog(settings("ccswitch", gone), nullptr, keys.store());
        run_test(dialog);
        EXPECT_NE(status_of(dialog).find("连接超时或不可达"), std::string::npos) << status_of(dialog);
        EXPECT_EQ(status_of(dialog).find("证书"), std::string::npos) << status_of(dialog);
    }
    SettingsDialog needs_key(settings("deepseek", server.base_url()), nullptr, keys.store());
    needs_key.connect_ai();
    EXPECT_EQ(status_of(needs_key), "请先填写 DeepSeek API Key。");
    SettingsDialog remote(settings("ccswitch", "http://example.com:8080"), nullptr, keys.store());
    remote.connect_ai();
    EXPECT_EQ(status_of(remote), "远程 AI 服务必须使用 HTTPS；仅本机 loopback 可使用 HTTP。");
    EXPECT_EQ(tone_of(remote), "error");
    EXPECT_TRUE(remote.connect_button()->isEnabled());
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(SettingsDialogTest, StoredKeyIsUsedAndACanaryKeyLeavesNoTrace) {
    std::vector<std::string> logged;
    foundation::set_log_sink_for_testing([&logged](foundation::LogLevel, const std::string& name,
                                                   const std::string& message) { logged.push_back(name + message); });
    const std::string canary = "sk-canary-7f3a9c1e5b2d";
    // The stored key goes out when the field is empty.
    foundation::save_api_key("deepseek", "sk-stored-0123456789");
    server.push_models(ScriptedReply::models({"deepseek-chat"}));
    server.push_chat(ScriptedReply::chat("OK", "deepseek-chat"));
    {
        SettingsDialog dialog(settings("deepseek", server.base_url() + "/v1"), nullptr);
        EXPECT_EQ(utf8(dialog.api_key()->placeholderText()), "已安全保存在本机；留空继续使用");
        run_test(dialog);
        EXPECT_EQ(status_of(dialog), "连接在线，模型身份已验证：deepseek-chat。");
    }
    ASSERT_EQ(server.request_count(), 2u);
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer sk-stored-0123456789");

    // A typed canary key reaches the provider, which echoes it back.
    server.push_models(ScriptedReply::text("invalid api key " + canary, 401));
    SettingsDialog dialog(settings("deepseek", server.base_url() + "/v1"), nullptr);
    dialog.api_key()->setText(qs(canary));
    run_test(dialog);
    EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer " + canary);
    EXPECT_EQ(tone_of(dialog), "error");
    EXPECT_EQ(status_of(dialog).find(canary), std::string::npos) << status_of(dialog);
    dialog.accept();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(foundation::load_api_key("deepseek"), canary);
    EXPECT_EQ(dialog.values().dump().find(canary), std::string::npos);
    foundation::set_log_sink_for_testing(nullptr);

    for (const auto& line : logged) EXPECT_EQ(line.find(canary), std::string::npos) << line;
    const auto root = foundation::app_data_dir();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        EXPECT_EQ(content.str().find(canary), std::string::npos) << entry.path();
        EXPECT_EQ(content.str().find("sk-canary"), std::string::npos) << entry.path();
    }
}

TEST_F(SettingsDialogTest, ALateResultOfADeletedDialogIsDropped) {
    server.push_models(ScriptedReply::stalled());
    auto dialog = std::make_unique<SettingsDialog>(settings("ccswitch", server.base_url()), nullptr, keys.store());
    dialog->connect_ai();
    EXPECT_FALSE(dialog->connect_button()->isEnabled());
    ASSERT_TRUE(server.wait_for_requests(1));
    dialog.reset();
    server.release_stalled();
    EXPECT_TRUE(wait_for_background_work(60000));
    QApplication::processEvents();
}

TEST(ThemeButtonRule, DarkVariantsGoToLightAndTheRestToDark) {
    for (std::size_t i = 0; i < themes::THEME_LABELS.size(); ++i) {
        const std::string key(themes::THEME_LABELS[i].key);
        EXPECT_EQ(is_dark_theme(key), i >= 10) << key;
        EXPECT_EQ(toggled_theme(key), i >= 10 ? "light" : "dark") << key;
    }
    EXPECT_EQ(toggled_theme("unknown"), "dark");
}

}  // namespace
}  // namespace yh::app
