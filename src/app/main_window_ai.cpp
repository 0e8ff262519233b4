// The settings dialog and the theme button as the window runs them, and the
// key in use that the AI failure road masks before it shows, stores or logs
// a failure text.

#include <QPointer>

#include "ai/chat_config.h"
#include "app/main_window.h"
#include "app/main_window_support.h"
#include "app/settings_dialog.h"
#include "components/window_chrome.h"
#include "core/text.h"
#include "foundation/credentials.h"
#include "foundation/settings.h"

namespace yh::app {

std::string api_key_in_use(const Json& settings) {
    try {
        const std::string provider = core::get_text(settings, "ai_provider");
        std::string stored;
        try {
            stored = foundation::load_api_key(provider);
        } catch (...) {
            // An unreadable store: the environment may still hold the key.
        }
        return ai::detail::api_key(provider, stored);
    } catch (...) {
        return {};
    }
}

void QuotaQtApp::open_settings() {
    const std::string old_theme = theme_name_;
    const std::string old_font = tokens_.font_family;
    QPointer<SettingsDialog> dialog = new SettingsDialog(settings_, this);
    const int result = dialog->exec();
    if (dialog.isNull()) return;
    const Json values = dialog->values();
    // Deleted at once: a connection test still running then finds no
    // dialog and its result is dropped.
    delete dialog.data();
    if (result != QDialog::Accepted) return;

    Json merged = settings_;
    for (const auto& [key, value] : values.items()) merged[key] = value;
    settings_ = foundation::sanitize_settings(merged);
    ai_connection_state_ = initial_ai_connection_state(settings_);
    write_settings();
    theme_name_ = core::get_text(settings_, "theme");
    if (theme_name_.empty()) theme_name_ = "light";
    tokens_ = themes::get_theme(theme_name_, core::get_text(settings_, "font_family"));
    if (theme_name_ != old_theme || tokens_.font_family != old_font) {
        apply_theme();
        components::apply_window_chrome(this, tokens_, frame_calls);
    }
    refresh_ai_status();
}

void QuotaQtApp::toggle_theme() {
    theme_name_ = toggled_theme(theme_name_);
    settings_["theme"] = theme_name_;
    write_settings();
    tokens_ = themes::get_theme(theme_name_, core::get_text(settings_, "font_family"));
    apply_theme();
    components::apply_window_chrome(this, tokens_, frame_calls);
}

}  // namespace yh::app
