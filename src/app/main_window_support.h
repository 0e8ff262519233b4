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
// The line of a stopped request, also when its session is opened again.
inline constexpr const char* CANCELLED_TURN_TEXT = "本轮分析已取消，本地资料不会被修改。";
// The line of a turn that never got its outcome (the program ended first).
// Said once a save succeeds after a failed one was told.
inline constexpr const char* SESSION_SAVED_AGAIN_TEXT = "会话记录已恢复保存：之前未能保存的内容已经写入。";
// Said when a description is sent while a picked history session is read.
inline constexpr const char* SEND_AFTER_LOAD_TEXT = "正在打开历史记录，打开后会把这条描述发送到该记录中。";
inline constexpr const char* HISTORY_LOADING_TITLE = "正在打开历史记录";
inline constexpr const char* UNFINISHED_TURN_TEXT = "本轮分析没有完成（程序当时已关闭）；可重新发送。";
// The error line of a failed catalogue search.
inline std::string search_failure_text(const std::string& message) { return "本地资料检索失败：" + message; }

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
