/*
 * Lets the user edit appearance, AI connection and sending consent, and tests the connection
 * before saving. The widgets hold the state: build fills them from the given settings and values
 * reads them back, while the key goes separately through the store. A test runs on a background
 * thread with copies of the fields and returns through a signal, so widgets are touched on the GUI
 * thread only. accept checks the form, stores a newly typed key and only then closes; a refusal
 * leaves the dialog open with its reason in the status line.
 */
#include "app/settings_dialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QEasingCurve>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "ai/chat_config.h"
#include "ai/chat_wire.h"
#include "app/background_tasks.h"
#include "app/main_window.h"
#include "app/worker_signals.h"
#include "components/themed_controls.h"
#include "components/widget_text.h"
#include "core/errors.h"
#include "core/text.h"
#include "foundation/credentials.h"
#include "foundation/logging.h"
#include "foundation/providers.h"
#include "foundation/settings.h"
#include "themes/theme_tokens.h"

namespace yh::app {

using components::qs;
using components::utf8;

namespace {

constexpr const char* DEFAULT_FONT = "Source Han Serif SC";
constexpr const char* CONNECT_TEXT = "测试连接并读取模型";
constexpr const char* NO_MODEL_MESSAGE = "尚未选择模型；模型目录为空，无法进行身份探测。";
constexpr const char* STORED_KEY_PLACEHOLDER = "已安全保存在本机；留空继续使用";
// Passed to the model listing and to the probe separately, so a test may wait for each in turn.
constexpr long long TEST_TIMEOUT_SECONDS = 12;

// The text is what the list shows; the key is stored as the item's data and is what the settings
// and the provider lookup use.
struct ProviderItem {
    const char* text;
    const char* key;
};
constexpr ProviderItem PROVIDER_ITEMS[] = {{"ccSwitch", "ccswitch"}, {"DeepSeek", "deepseek"}, {"智谱 GLM", "zhipu"}};

QString swatch_style(const themes::Colors& c) {
    const QString css = QStringLiteral(
        "QPushButton#themeSwatch { color: %1; background: %2; border: 1px solid %3; border-left: 7px solid %4;"
        " border-radius: 8px; padding: 7px 8px; text-align: left; font-size: 12px; font-weight: 500; }"
        "QPushButton#themeSwatch:hover { border-color: %4; background: %5; }"
        "QPushButton#themeSwatch:checked { color: %1; background: %6; border: 2px solid %4; border-left-width: 7px; }"
        "QPushButton#themeSwatch:focus { border: 2px solid %7; border-left-width: 7px; }");
    // The arguments fill %1 to %7 by position in one pass, so their order must match the template.
    // A placeholder used several times, such as %4 for the accent, gets the same colour
    // everywhere. The focus rule stands last in the template so that its border wins over the
    // checked one when both apply.
    return css.arg(qs(c.text), qs(c.surface), qs(c.border), qs(c.accent), qs(c.elevated), qs(c.accent_soft),
                   qs(c.focus));
}

// A field row: the caption (minimum width 72) and the field with stretch 1.
// The field's accessible name is its caption.
QHBoxLayout* field_row(const char* caption, QWidget* field) {
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* label = components::plain_label(std::string_view(caption), "fieldLabel");
    label->setMinimumWidth(72);
    row->addWidget(label);
    field->setAccessibleName(qs(caption));
    row->addWidget(field, 1);
    return row;
}

QLabel* section_label(const char* text) {
    return components::plain_label(std::string_view(text), "settingsSectionLabel");
}

QFrame* rule() {
    auto* frame = new QFrame;
    frame->setObjectName("settingsRule");
    return frame;
}

// The message text of a failure of the test thread.
std::string failure_text() {
    try {
        // Rethrows the exception that the caller's catch block is handling. Called outside such a
        // block, it would end the program.
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "未知错误";
    }
}

// Runs on the test thread; touches no widget.
Json run_connection_test(const std::string& provider, const std::string& endpoint, const std::string& key,
                         std::string model, bool& success) {
    // Lists the provider's models, picks one, sends it a probe and assesses its identity. Failures
    // other than an empty list leave as exceptions, which the caller turns into an error detail.
    std::vector<std::string> models;
    std::string catalog_error;
    try {
        models = ai::fetch_models(provider, endpoint, key, TEST_TIMEOUT_SECONDS);
    } catch (const ai::EmptyModelListError&) {
        // An empty catalogue does not fail the test. A typed model stands in as the sole entry,
        // and the reason is passed on so that connection_finished can mention it.
        models.clear();
        if (!model.empty()) models.push_back(model);
        catalog_error = "EmptyModelListError";
    }
    // A typed name wins over the catalogue. With nothing typed and a list of "a" and "b", "a" is
    // tested; with nothing typed and nothing listed, there is no model to probe and the test stops
    // here.
    if (model.empty() && !models.empty()) model = models.front();
    if (model.empty()) throw core::RuntimeError(NO_MODEL_MESSAGE);
    const ai::CompletionMetadata completion =
        ai::probe_ccswitch_detailed(endpoint, model, TEST_TIMEOUT_SECONDS, provider, key);
    Json identity = ai::assess_model_identity(provider, endpoint, model, true, completion, models,
                                              provider == "ccswitch" ? model : "");
    // Set only after listing, probe and assessment have returned, so a throw from one of them
    // leaves it false.
    success = true;
    Json detail = Json::object();
    detail["models"] = core::to_json_list(models);
    // The model that was really probed, which may be the first of the list rather than what the
    // user typed.
    detail["model"] = model;
    detail["identity"] = std::move(identity);
    detail["catalog_error"] = catalog_error;
    return detail;
}

}  // namespace

// Binds the dialog's two key operations to the stored credentials. Either function may be left
// empty in another store: stored_key then finds no key, and accept reports that saving failed.
ApiKeyStore user_api_key_store() {
    return ApiKeyStore{
        [](const std::string& provider) { return foundation::load_api_key(provider); },
        [](const std::string& provider, const std::string& key) { foundation::save_api_key(provider, key); }};
}

bool is_dark_theme(std::string_view theme) {
    // Darkness follows from position: the entries from index 10 on are the dark themes. Adding or
    // moving an entry before that point shifts the boundary, so this number must change with the
    // table. An unknown key counts as light.
    for (std::size_t i = 10; i < themes::THEME_LABELS.size(); ++i) {
        if (themes::THEME_LABELS[i].key == theme) return true;
    }
    return false;
}

// Switches between the two basic themes: a dark variant leads to "light", and a light or unknown
// one to "dark". The particular variant used before is not remembered.
std::string toggled_theme(std::string_view theme) { return is_dark_theme(theme) ? "light" : "dark"; }

// ---- Construction ---------------------------------------------------------

SettingsDialog::SettingsDialog(const Json& settings, QWidget* parent, ApiKeyStore store)
    : QDialog(parent), store_(std::move(store)) {
    setObjectName("settingsDialog");
    setWindowTitle(QStringLiteral("设置"));
    setMinimumWidth(610);
    // The fields must exist before the calls below, since provider_changed reads the provider list
    // and writes to the key field and the status line.
    build(settings);
    // Emitted from the test thread; with this dialog as the receiver, Qt delivers it on the
    // dialog's own thread, where widgets may be changed.
    connect(this, &SettingsDialog::connection_result, this,
            [this](bool success, const Json& detail) { connection_finished(success, detail); });
    // Fills the key's placeholder and the hint for the saved provider. Passing false keeps the
    // saved address, which true would replace with the provider's default.
    provider_changed(false);
}

SettingsDialog::~SettingsDialog() = default;

// Fills each field before connecting its change signal, so loading saved values does not look like
// an edit by the user.
void SettingsDialog::build(const Json& settings) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(18, 16, 18, 14);
    outer->setSpacing(10);
    auto* scroll = new QScrollArea;
    scroll->setObjectName("settingsScroll");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setObjectName("settingsViewport");
    scroll->viewport()->setAutoFillBackground(true);
    auto* body = new QWidget;
    body->setObjectName("settingsBody");
    body->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(30, 27, 30, 24);
    layout->setSpacing(9);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    layout->addWidget(components::plain_label(std::string_view("AI 与模型"), "dialogTitle"));
    layout->addWidget(components::plain_label(
        std::string_view("API 是连接 AI 服务的钥匙；只想查本地衡岚资料时不需要 API。填写后只保存在本机。"),
        "secondaryText", true));

    // Appearance.
    layout->addSpacing(7);
    layout->addWidget(section_label("外观"));
    // Holds the chosen theme but is never shown; the swatches below are its visible face. It is in
    // no layout, so the dialog is given as its parent to own it.
    theme_ = new components::ChevronComboBox(this);
    for (const auto& entry : themes::THEME_LABELS) theme_->addItem(qs(entry.text), qs(entry.key));
    theme_->hide();
    layout->addWidget(build_theme_palette());
    std::string theme_key = core::get_text(settings, "theme");
    if (theme_key.empty()) theme_key = "light";
    {
        const int index = theme_->findData(qs(theme_key));
        // A saved key that no longer exists gives index -1 and falls back to "light".
        theme_->setCurrentIndex(index >= 0 ? index : theme_->findData(QStringLiteral("light")));
    }
    connect(theme_, &QComboBox::currentIndexChanged, this, [this] { sync_theme_palette(); });
    // Called by hand because the index was set before the signal was connected, so no swatch would
    // be checked yet.
    sync_theme_palette();

    font_family_ = new components::ChevronComboBox;
    for (const auto& option : themes::FONT_OPTIONS) font_family_->addItem(qs(option.label), qs(option.family));
    std::string family = core::get_text(settings, "font_family");
    if (family.empty()) family = DEFAULT_FONT;
    // findData returns -1 for an unknown font, and the maximum with 0 then selects the first
    // option.
    font_family_->setCurrentIndex(std::max(0, font_family_->findData(qs(family))));
    layout->addLayout(field_row("字体", font_family_));

    // Connection.
    layout->addSpacing(7);
    layout->addWidget(section_label("连接配置"));
    provider_ = new components::ChevronComboBox;
    for (const auto& item : PROVIDER_ITEMS) provider_->addItem(qs(item.text), qs(item.key));
    // Normalised before the search, and an unknown provider still ends on the first item, so the
    // list always has a current entry for the lookups that follow.
    provider_->setCurrentIndex(
        std::max(0, provider_->findData(qs(foundation::normalize_provider(core::get_text(settings, "ai_provider"))))));
    api_key_ = new QLineEdit;
    api_key_->setEchoMode(QLineEdit::Password);
    // Keeps input methods away from the key field, so a key is typed directly and not composed by
    // them.
    api_key_->setAttribute(Qt::WA_InputMethodEnabled, false);
    base_url_ = new QLineEdit;
    {
        std::string address = core::get_text(settings, "ai_base_url");
        // An empty address shows the default of the provider selected above, which is why
        // provider_ has to be filled first.
        if (address.empty())
            address = foundation::provider_config(utf8(provider_->currentData().toString())).default_base_url;
        base_url_->setText(qs(address));
    }
    model_ = new components::ChevronComboBox;
    model_->setEditable(true);
    {
        const std::string model = core::get_text(settings, "ai_model");
        // The saved model is offered even though no catalogue has been read yet; the list is
        // editable, so a name can also be typed.
        if (!model.empty()) model_->addItem(qs(model));
        model_->setEditText(qs(model));
    }
    ai_timeout_ = new components::NoWheelSpinBox;
    ai_timeout_->setRange(8, 180);
    ai_timeout_->setSingleStep(5);
    ai_timeout_->setSuffix(QStringLiteral(" 秒"));
    ai_timeout_->setToolTip(QStringLiteral("每个 AI 角色请求的最长等待时间"));
    {
        const long long timeout = core::get_int(settings, "ai_timeout");
        // Clamped as a long long before it is narrowed to int: 3 becomes 8 and 500 becomes 180.
        // Zero or a negative number, as opposed to a small one, selects 35.
        ai_timeout_->setValue(timeout > 0 ? static_cast<int>(std::clamp<long long>(timeout, 8, 180)) : 35);
    }
    layout->addLayout(field_row("服务商", provider_));
    layout->addLayout(field_row("API Key", api_key_));
    layout->addLayout(field_row("服务地址", base_url_));
    layout->addLayout(field_row("模型", model_));
    layout->addLayout(field_row("单次超时", ai_timeout_));
    // Connected only now, because selecting the saved provider above would otherwise overwrite the
    // saved address with the default.
    connect(provider_, &QComboBox::currentIndexChanged, this, [this] { provider_changed(true); });

    auto* connect_row = new QHBoxLayout;
    connect_row->addStretch(1);
    connect_button_ = new QPushButton(qs(CONNECT_TEXT));
    connect_button_->setObjectName("connectButton");
    connect_button_->setCursor(Qt::PointingHandCursor);
    connect_row->addWidget(connect_button_);
    layout->addLayout(connect_row);
    connect(connect_button_, &QPushButton::clicked, this, [this] {
        // An exception must not leave a slot into Qt's event loop, so it ends here in the log.
        try {
            connect_ai();
        } catch (...) {
            foundation::log_exception("qt connection test failed");
        }
    });
    connection_status_ = components::plain_label(std::string_view(""), "connectionStatus", true);
    // The line can carry text that came from a server; as plain text, markup in it is shown and
    // not interpreted.
    connection_status_->setTextFormat(Qt::PlainText);
    connection_status_->setProperty("tone", QStringLiteral("neutral"));
    layout->addWidget(connection_status_);

    // What may be sent.
    layout->addSpacing(5);
    layout->addWidget(rule());
    layout->addSpacing(4);
    layout->addWidget(section_label("发送范围"));
    ai_enabled_ =
        new components::CheckRow(QStringLiteral("启用 AI 主分析"), core::truthy(core::get(settings, "ai_enabled")));
    // Version 1 or higher counts as consent given; values writes back 1 or 0 from the box.
    description_consent_ = new components::CheckRow(QStringLiteral("允许发送施工描述"),
                                                    core::get_int(settings, "ai_consent_version") >= 1);
    catalog_consent_ = new components::CheckRow(QStringLiteral("允许发送本地候选摘要"),
                                                core::get_int(settings, "ai_catalog_consent_version") >= 1);
    // The parent may be missing or some other widget; the cast then yields null and the light
    // theme's colours are used.
    const auto* window = qobject_cast<QuotaQtApp*>(parentWidget());
    const themes::Colors& colors = window != nullptr ? window->tokens().colors : themes::LIGHT.colors;
    for (components::CheckRow* row : {ai_enabled_, description_consent_, catalog_consent_}) {
        row->set_icon_color(qs(colors.accent), qs(colors.text_muted));
        row->setAccessibleName(row->text());
        layout->addWidget(row);
    }
    layout->addWidget(components::plain_label(
        std::string_view("只有勾选的内容会发送给所选服务商；本地定额资料库不会上传。"), "privacyNote", true));
    layout->addSpacing(5);
    layout->addWidget(rule());

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("取消"));
    cancel->setObjectName("dialogCancel");
    cancel->setCursor(Qt::PointingHandCursor);
    auto* save = new QPushButton(QStringLiteral("保存"));
    save->setObjectName("primaryButton");
    save->setCursor(Qt::PointingHandCursor);
    // Makes Enter trigger saving, and with it the checks in accept.
    save->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    // Added to the outer layout, not to the scrolled body, so the buttons stay in view when the
    // form is taller than the screen.
    outer->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, &SettingsDialog::accept);
}

// Builds one checkable button per theme, each drawn in that theme's own colours whatever theme is
// active. The exclusive group keeps one checked at a time, and theme_buttons_ lets
// sync_theme_palette find them by key.
QWidget* SettingsDialog::build_theme_palette() {
    auto* palette = new QWidget;
    palette->setObjectName("themePalette");
    auto* grid = new QGridLayout(palette);
    grid->setContentsMargins(0, 2, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    theme_group_ = new QButtonGroup(this);
    theme_group_->setExclusive(true);
    for (std::size_t i = 0; i < themes::THEME_LABELS.size(); ++i) {
        const std::string key(themes::THEME_LABELS[i].key);
        const std::string label(themes::THEME_LABELS[i].text);
        const std::string description(themes::theme_description(key));
        auto* swatch = new QPushButton(qs(label + "\n" + description));
        swatch->setObjectName("themeSwatch");
        swatch->setCheckable(true);
        swatch->setFixedSize(101, 66);
        swatch->setCursor(Qt::PointingHandCursor);
        swatch->setAccessibleName(qs("主题：" + label + "，" + description));
        swatch->setToolTip(components::tooltip_text(label + " · " + description));
        swatch->setStyleSheet(swatch_style(themes::get_theme(key).colors));
        theme_group_->addButton(swatch, static_cast<int>(i));
        // Five to a row: index 7 goes to row 1, column 2. The dark themes, starting at index 10,
        // thus begin a row of their own.
        grid->addWidget(swatch, static_cast<int>(i / 5), static_cast<int>(i % 5));
        theme_buttons_[key] = swatch;
        // Uses clicked, which setChecked does not emit, so checking a button in sync_theme_palette
        // does not lead back here.
        connect(swatch, &QPushButton::clicked, this, [this, key] { set_theme_key(key); });
    }
    return palette;
}

void SettingsDialog::set_theme_key(const std::string& key) {
    const int index = theme_->findData(qs(key));
    if (index >= 0 && index != theme_->currentIndex()) theme_->setCurrentIndex(index);
    // Needed even when the index did not change: the click has already checked a button, and for
    // an unknown key this puts the mark back on the current theme.
    sync_theme_palette();
}

void SettingsDialog::sync_theme_palette() {
    std::string current = utf8(theme_->currentData().toString());
    if (current.empty()) current = "light";
    // Qt ignores unchecking the checked button of an exclusive group. The old one goes out when
    // the matching one is checked, so the order of the map does not matter.
    for (const auto& [key, button] : theme_buttons_) button->setChecked(key == current);
}

// ---- Provider and key -----------------------------------------------------

std::string SettingsDialog::stored_key(const std::string& provider) const {
    try {
        // A store without a load function gives an empty key, the same as no key saved.
        return store_.load ? store_.load(provider) : std::string();
    } catch (...) {
        // A store that cannot be read counts as holding no key.
        return {};
    }
}

void SettingsDialog::provider_changed(bool replace_address) {
    const foundation::ProviderConfig& config = foundation::provider_config(utf8(provider_->currentData().toString()));
    if (replace_address) base_url_->setText(qs(config.default_base_url));
    // A typed key belongs to the provider it was entered for; clearing it keeps it from being
    // tested with or saved under the next one.
    api_key_->clear();
    // The placeholder tells only that a key is stored; the key itself is never put into the field.
    api_key_->setPlaceholderText(stored_key(config.key).empty() ? qs(config.key_hint) : qs(STORED_KEY_PLACEHOLDER));
    set_connection_message(config.novice_hint, "neutral");
}

void SettingsDialog::set_connection_message(const std::string& text, const char* tone) {
    connection_status_->setText(qs(text));
    // The tone is a property the stylesheet can select on; the calls here use neutral, success,
    // warning and error. It is converted from Latin-1, so it should stay plain ASCII.
    components::set_style_property(connection_status_, "tone", QString::fromLatin1(tone));
}

std::string SettingsDialog::current_key() const {
    // A typed key takes precedence over the stored one. Spaces alone are stripped to nothing and
    // fall through to the stored key.
    const std::string typed = core::strip(utf8(api_key_->text()));
    if (!typed.empty()) return typed;
    return stored_key(foundation::provider_config(utf8(provider_->currentData().toString())).key);
}

// ---- Connection test ------------------------------------------------------

void SettingsDialog::connect_ai() {
    // The disabled button doubles as the sign of a running test, so a second one cannot start
    // before connection_finished enables it again.
    if (!connect_button_->isEnabled()) return;
    const std::string provider = utf8(provider_->currentData().toString());
    const foundation::ProviderConfig& config = foundation::provider_config(provider);
    std::string key = current_key();
    if (config.requires_api_key && key.empty()) {
        set_connection_message("请先填写 " + config.label + " API Key。", "error");
        api_key_->setFocus();
        return;
    }
    std::string endpoint;
    // The key and the address are checked while the button is still enabled; the early returns
    // therefore need not restore it.
    try {
        endpoint = foundation::validate_ai_endpoint(utf8(base_url_->text()));
    } catch (const core::ValueError& error) {
        set_connection_message(error.what(), "error");
        return;
    }
    // An address left blank is tested against the provider's default, without writing that into
    // the field.
    if (endpoint.empty()) endpoint = config.default_base_url;
    connect_button_->setEnabled(false);
    connect_button_->setText(QStringLiteral("连接中…"));
    set_connection_message("正在读取模型目录并进行连接测试…", "neutral");
    const std::string model = core::strip(utf8(model_->currentText()));

    // The dialog may be closed while the test runs. The guarded pointer notices that, and the
    // thread gets copies of the values so that it never reads a field.
    QPointer<SettingsDialog> relay(this);
    start_background_thread("qt-ai-setup",
                            [relay, provider = config.key, endpoint, key = std::move(key), model]() mutable {
                                bool success = false;
                                Json detail;
                                try {
                                    detail = run_connection_test(provider, endpoint, key, model, success);
                                } catch (...) {
                                    success = false;
                                    // The provider goes along with the error because
                                    // connection_finished needs both to choose a friendly
                                    // sentence.
                                    detail = Json{{"error", failure_text()}, {"provider", provider}};
                                }
                                // A server may echo the key back in an error; it never leaves here.
                                detail = mask_api_key_in(detail, key);
                                // Overwritten before clear, which by itself only resets the
                                // length. This has to follow the masking, which still needs the
                                // key to find it in the detail.
                                std::fill(key.begin(), key.end(), '\0');
                                key.clear();
                                emit_if_alive(relay, &SettingsDialog::connection_result, success, std::move(detail));
                            });
}

void SettingsDialog::connection_finished(bool success, const Json& detail) {
    // Comes first so that a failed test, too, leaves the button ready for another attempt.
    connect_button_->setEnabled(true);
    connect_button_->setText(qs(CONNECT_TEXT));
    if (!success) {
        // The client's words name the cause (a refused key, an untrusted
        // certificate, a time-out); the user reads its sentence.
        set_connection_message(
            "连接失败：" + ai::friendly_ai_error(core::get_text(detail, "error"), core::get_text(detail, "provider")),
            "error");
        return;
    }
    const std::vector<std::string> models = core::text_list(core::get(detail, "models"));
    model_->clear();
    for (const auto& id : models) model_->addItem(qs(id));
    std::string model = core::get_text(detail, "model");
    if (model.empty() && !models.empty()) model = models.front();
    // Adding the first item to an empty list selects it. Setting the text afterwards shows the
    // tested model instead: with "a" and "b" listed and "b" tested, the field reads "b".
    model_->setEditText(qs(model));
    std::string status = core::get_text(core::get(detail, "identity"), "status");
    // An assessment without a status is treated as unverified, so only an explicit confirmation
    // brings the success tone.
    if (status.empty()) status = "ONLINE_MODEL_UNVERIFIED";
    if (status == "MODEL_IDENTITY_VERIFIED") {
        set_connection_message("连接在线，模型身份已验证：" + model + "。", "success");
        return;
    }
    std::string text = "连接在线，但模型身份未验证：" + model + "。";
    // Set when the catalogue came back empty; the user then learns that an answered completion
    // alone is no proof of identity.
    if (!core::get_text(detail, "catalog_error").empty())
        text += " ccSwitch 模型目录为空，未把 completion 成功当作身份凭证。";
    set_connection_message(text, "warning");
}

// ---- Values and saving ----------------------------------------------------

Json SettingsDialog::values() const {
    std::string theme = utf8(theme_->currentData().toString());
    if (theme.empty()) theme = "light";
    std::string family = utf8(font_family_->currentData().toString());
    if (family.empty()) family = DEFAULT_FONT;
    // The API key is deliberately not among the values, as accept hands it to the store. The
    // address is returned as typed, so an empty one stays empty here.
    Json out = Json::object();
    out["theme"] = theme;
    out["font_family"] = family;
    out["ai_provider"] = utf8(provider_->currentData().toString());
    out["ai_base_url"] = core::strip(utf8(base_url_->text()));
    out["ai_model"] = core::strip(utf8(model_->currentText()));
    out["ai_timeout"] = ai_timeout_->value();
    out["ai_enabled"] = ai_enabled_->isChecked();
    out["ai_consent_version"] = description_consent_->isChecked() ? 1 : 0;
    out["ai_catalog_consent_version"] = catalog_consent_->isChecked() ? 1 : 0;
    return out;
}

// The order matters: the form is checked completely before the key is saved, so a refused form
// stores nothing, and the dialog closes only once saving has worked.
void SettingsDialog::accept() {
    const std::string provider = utf8(provider_->currentData().toString());
    const foundation::ProviderConfig& config = foundation::provider_config(provider);
    // An address the settings would drop is refused here, where the user
    // can still correct it: the dialog stays open with what was typed.
    try {
        foundation::validate_ai_endpoint(utf8(base_url_->text()));
    } catch (const core::ValueError& error) {
        set_connection_message(error.what(), "error");
        base_url_->setFocus();
        return;
    }
    // These conditions apply only when AI is switched on. With it off, an incomplete setup can be
    // saved, though the address must still be valid.
    if (ai_enabled_->isChecked()) {
        // A key already in the store satisfies this, so the field may stay blank when nothing is
        // to change.
        if (config.requires_api_key && current_key().empty()) {
            set_connection_message("启用 " + config.label + " 前需填写 API Key。", "error");
            return;
        }
        if (core::strip(utf8(model_->currentText())).empty()) {
            set_connection_message("请先连接并选择模型。", "error");
            return;
        }
        // Both consents are required together; AI cannot be enabled with just one of them.
        if (!description_consent_->isChecked() || !catalog_consent_->isChecked()) {
            set_connection_message("启用 AI 前，请勾选两项发送许可。", "error");
            return;
        }
    }
    const std::string typed = core::strip(utf8(api_key_->text()));
    // A blank field leaves the stored key as it is, which is what the placeholder promises.
    if (!typed.empty()) {
        try {
            // A missing save function is raised into the handler below, so it ends with the same
            // message as a failed save.
            if (!store_.save) throw core::RuntimeError("no key store");
            store_.save(config.key, typed);
        } catch (...) {
            // The reason goes to the log without the key: the store's own
            // messages never carry it.
            foundation::log_exception("qt api key save failed");
            set_connection_message(foundation::SAVE_API_KEY_FAILED_MESSAGE, "error");
            return;
        }
        // Emptied only after a successful save; after a failure the typed key stays for another
        // try.
        api_key_->clear();
    }
    QDialog::accept();
}

// ---- Showing ---------------------------------------------------------------

void SettingsDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    QScreen* screen = this->screen() != nullptr ? this->screen() : QApplication::primaryScreen();
    if (screen != nullptr) {
        const int available = screen->availableGeometry().height();
        // With 800 available, the maximum height is 772. On a very low screen the limit stays at
        // 520, while the resize below still keeps to the available height less 28.
        setMaximumHeight(std::max(520, available - 28));
        const QSize hint = sizeHint();
        // The width follows the hint between the minimum and 720: a hint of 500 gives 610, and one
        // of 900 gives 720.
        resize(std::max(minimumWidth(), std::min(720, hint.width())), std::min(hint.height(), available - 28));
    }
    // A show event also comes when the dialog is shown again; the fade belongs to the first time
    // only.
    if (animated_once_) return;
    animated_once_ = true;
    // With reduced motion the dialog appears at full opacity at once. The flag is already set, so
    // no later showing fades either.
    if (components::reduced_motion()) {
        setWindowOpacity(1.0);
        return;
    }
    setWindowOpacity(0.0);
    auto* animation = new QPropertyAnimation(this, "windowOpacity", this);
    animation->setDuration(180);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation, &QPropertyAnimation::finished, this, [this] { setWindowOpacity(1.0); });
    open_animation_ = animation;
    // The animation deletes itself when it stops. Its finished handler sets full opacity once
    // more, so the dialog does not stay partly transparent.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace yh::app
