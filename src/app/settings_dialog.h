#pragma once
// The settings dialog: theme palette and font, the AI provider with its
// sealed API key, address, model and timeout, the connection test, the AI
// switch and the two send consents. It hands its values back to the window
// and stores only an entered API key (in the sealed credential store).
//
// A key is never shown, logged or kept: the key field uses password echo and
// starts empty, a stored key is never read back into it, and the connection
// test receives the key by value and drops it when done. The test runs on a
// background thread and reports through a relay that drops the result when
// the dialog is gone.

#include <QDialog>
#include <QPointer>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/json.h"
#include "foundation/credentials.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPropertyAnimation;
class QPushButton;

namespace yh::components {
class CheckRow;
class ChevronComboBox;
class NoWheelSpinBox;
}  // namespace yh::components

namespace yh::app {

using core::Json;

// The sealed key store as the dialog uses it. `load` and `save` may throw
// (an operating-system or runtime failure of the store).
struct ApiKeyStore {
    std::function<std::string(const std::string& provider)> load;
    std::function<void(const std::string& provider, const std::string& key)> save;
};

// The per-user store (foundation/credentials.h).
ApiKeyStore user_api_key_store();

// Dark themes: "dark" and the last ten keys of THEME_LABELS.
bool is_dark_theme(std::string_view theme);
// The theme button's target: a dark theme goes to "light", every other to "dark".
std::string toggled_theme(std::string_view theme);

// The key in use and every run of six or more of its characters masked in a
// text, or in every text of a JSON value (foundation/credentials.h).
using foundation::mask_api_key;
using foundation::mask_api_key_in;

class SettingsDialog : public QDialog {
    Q_OBJECT
  public:
    SettingsDialog(const Json& settings, QWidget* parent = nullptr, ApiKeyStore store = user_api_key_store());
    ~SettingsDialog() override;

    // The nine keys handed back to the window; never the API key.
    Json values() const;
    void accept() override;

    // Widgets (tests and the UI script reach them by accessible name too).
    components::ChevronComboBox* theme() const { return theme_; }
    const std::map<std::string, QPushButton*>& theme_buttons() const { return theme_buttons_; }
    components::ChevronComboBox* font_family() const { return font_family_; }
    components::ChevronComboBox* provider() const { return provider_; }
    QLineEdit* api_key() const { return api_key_; }
    QLineEdit* base_url() const { return base_url_; }
    components::ChevronComboBox* model() const { return model_; }
    components::NoWheelSpinBox* ai_timeout() const { return ai_timeout_; }
    QPushButton* connect_button() const { return connect_button_; }
    QLabel* connection_status() const { return connection_status_; }
    components::CheckRow* ai_enabled() const { return ai_enabled_; }
    components::CheckRow* description_consent() const { return description_consent_; }
    components::CheckRow* catalog_consent() const { return catalog_consent_; }

    void connect_ai();

  signals:
    // A ConnectionTestResult from the test thread (delivered on the GUI thread).
    void connection_result(bool success, const core::Json& detail);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void build(const Json& settings);
    QWidget* build_theme_palette();
    void set_theme_key(const std::string& key);
    void sync_theme_palette();
    void provider_changed(bool replace_address);
    void set_connection_message(const std::string& text, const char* tone);
    std::string current_key() const;
    std::string stored_key(const std::string& provider) const;
    void connection_finished(bool success, const Json& detail);

    ApiKeyStore store_;
    components::ChevronComboBox* theme_ = nullptr;
    std::map<std::string, QPushButton*> theme_buttons_;
    QButtonGroup* theme_group_ = nullptr;
    components::ChevronComboBox* font_family_ = nullptr;
    components::ChevronComboBox* provider_ = nullptr;
    QLineEdit* api_key_ = nullptr;
    QLineEdit* base_url_ = nullptr;
    components::ChevronComboBox* model_ = nullptr;
    components::NoWheelSpinBox* ai_timeout_ = nullptr;
    QPushButton* connect_button_ = nullptr;
    QLabel* connection_status_ = nullptr;
    components::CheckRow* ai_enabled_ = nullptr;
    components::CheckRow* description_consent_ = nullptr;
    components::CheckRow* catalog_consent_ = nullptr;
    QPointer<QPropertyAnimation> open_animation_;
    bool animated_once_ = false;
};

}  // namespace yh::app
