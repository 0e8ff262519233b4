#pragma once
// Helpers shared by the main window's topic files: the guard that keeps
// exceptions inside slots and timers, and the window's message boxes (plain
// text, Chinese titles).

#include <QString>
#include <QWidget>
#include <functional>
#include <string>

#include "core/json.h"

namespace yh::app {

class QuotaQtApp;

// The user's line when an action failed unexpectedly.
inline constexpr const char* UNEXPECTED_FAILURE_TEXT = "操作未能完成，详情已写入日志。";

// Runs `body`; an exception is logged under `context` and, with `warn`,
// shown as a warning line in the window's feed. Never raises.
void guarded(QuotaQtApp* window, const char* context, const std::function<void()>& body, bool warn = true) noexcept;

void show_information(QWidget* parent, const std::string& title, const std::string& text);
void show_warning(QWidget* parent, const std::string& title, const std::string& text);
// The question box of a history deletion; true for Yes.
bool ask_delete_confirmation(QWidget* parent, const QString& title);

// "configured" when AI is enabled with a model, else "disabled".
std::string initial_ai_connection_state(const core::Json& settings);

}  // namespace yh::app
