#include "app/entry.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "app/background_tasks.h"
#include "app/main_window.h"
#include "app/single_instance.h"
#include "app/ui_script.h"
#include "catalogue/demo_catalog.h"
#include "catalogue/knowledge.h"
#include "catalogue/segmenter.h"
#include "components/fonts.h"
#include "core/errors.h"
#include "core/text.h"
#include "foundation/logging.h"
#include "foundation/paths.h"

namespace yh::app {

namespace {

constexpr const char* USAGE = "usage: 砚衡-衡岚篇 [-h] [--demo]";

std::string help_text() {
    return std::string(USAGE) +
           "\n\n砚衡-衡岚篇\n\noptions:\n"
           "  -h, --help  显示本帮助并退出\n"
           "  --demo      使用无版权合成演示资料库\n";
}

int usage_error(const std::string& message) {
    std::cerr << USAGE << "\n砚衡-衡岚篇: error: " << message << std::endl;
    return 2;
}

// A unique abbreviation of one long option counts as that option.
bool abbreviates(const std::string& arg, const std::string& option) {
    return arg.size() > 2 && option.compare(0, arg.size(), arg) == 0;
}

// Whether a window can be shown at all: a display to show it on, and not
// the offscreen platform of tests and scripted runs, where nobody sees one.
bool can_show_windows() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && std::string(platform) == "offscreen") return false;
    if (platform != nullptr && *platform != '\0') return true;
    return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
}

// The failure on standard error, in the log when there is one, and in a
// message box where one can be shown.
void report_startup_failure(int argc, char** argv, const EntryHooks& hooks, const std::string& text,
                            const QString& title = QString::fromUtf8(foundation::APP_NAME) + QStringLiteral("无法启动"),
                            QMessageBox::Icon icon = QMessageBox::Critical) {
    std::cerr << text << std::endl;
    try {
        foundation::Logger("app").error(text);
    } catch (...) {
    }
    if (hooks.show_startup_failure) {
        hooks.show_startup_failure(text);
        return;
    }
    if (!can_show_windows()) return;
    try {
        std::unique_ptr<QApplication> own;
        if (QApplication::instance() == nullptr) own = std::make_unique<QApplication>(argc, argv);
        // Before the window exists the program's fonts and Qt's Chinese
        // button texts are not set up: the box says it in Chinese all the same.
        components::install_font_substitutions();
        QMessageBox box(icon, title, QString::fromStdString(text), QMessageBox::Ok);
        box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
        box.setTextFormat(Qt::PlainText);
        box.exec();
    } catch (...) {
    }
}

}  // namespace

std::string instance_not_answering_text(long long pid) {
    const std::string name = foundation::APP_NAME;
    const std::string process = pid > 0 ? "（进程号 " + std::to_string(pid) + "）" : std::string();
    return name + "已经在运行" + process + "，但它没有响应，无法切换到它的窗口。\n\n" +
           "请先在任务栏中找到已打开的窗口；它可能正在关闭或忙于处理，稍等片刻后再打开。" +
           "如果它一直没有响应，请在系统的进程列表中结束“" + name + "”" + process + "，然后重新打开。";
}

std::string startup_failure_text(const std::exception& error) {
    const std::string detail = error.what();
    if (dynamic_cast<const core::OsError*>(&error) != nullptr ||
        dynamic_cast<const std::filesystem::filesystem_error*>(&error) != nullptr) {
        if (core::contains_cjk(detail)) return "程序无法启动：" + detail;
        return "程序无法启动：用户数据文件夹或其中的文件无法创建或写入（" + detail +
               "）。请检查该位置的写入权限和剩余空间，或把 APPDATA 指向可写的文件夹后再启动。";
    }
    if (core::contains_cjk(detail)) return "程序无法启动：" + detail;
    return "程序无法启动：启动时发生意外错误（" + detail + "）。";
}

std::optional<int> prepare_runtime(const std::vector<std::string>& args, std::string* failure) {
    bool demo = false;
    std::vector<std::string> unknown;
    for (const std::string& arg : args) {
        if (arg == "-h" || (arg.rfind("--", 0) == 0 && abbreviates(arg, "--help"))) {
            std::cout << help_text();
            return 0;
        }
        if (arg.rfind("--", 0) == 0 && abbreviates(arg, "--demo")) {
            demo = true;
        } else {
            unknown.push_back(arg);
        }
    }
    if (!unknown.empty()) {
        std::string joined;
        for (const auto& arg : unknown) joined += (joined.empty() ? "" : " ") + arg;
        return usage_error("unrecognized arguments: " + joined);
    }
    if (!demo) return std::nullopt;
    try {
        std::filesystem::path path = catalogue::default_demo_path();
        if (!std::filesystem::exists(path)) path = catalogue::build_demo_catalog(path);
        ::setenv("HENGLAN_QUOTA_DB", path.string().c_str(), 1);
        ::setenv("HENGLAN_DEMO_MODE", "1", 1);
    } catch (const std::exception& e) {
        const std::string text = "无法生成演示资料库：" + std::string(e.what());
        if (failure != nullptr)
            *failure = text;
        else
            std::cerr << text << std::endl;
        return 1;
    }
    return std::nullopt;
}

void load_qt_fonts() {
    for (const char* name : {"SourceHanSerifSC-Regular.otf", "SourceHanSerifSC-SemiBold.otf",
                             "SourceHanSansSC-Regular.otf", "SourceHanSansSC-Medium.otf"}) {
        const QString path = QString::fromStdString(foundation::resource_path({"assets", "fonts", name}).string());
        if (QFileInfo::exists(path)) QFontDatabase::addApplicationFont(path);
    }
}

QTranslator* install_qt_translations() {
    auto* translator = new QTranslator(QCoreApplication::instance());
    const QString bundled = QString::fromStdString(foundation::resource_path({"translations"}).string());
    for (const QString& folder : {bundled, QLibraryInfo::path(QLibraryInfo::TranslationsPath)}) {
        if (translator->load(QStringLiteral("qtbase_zh_CN"), folder) && QCoreApplication::installTranslator(translator))
            return translator;
    }
    delete translator;
    foundation::Logger("app").warning(
        "Qt's Chinese translations (qtbase_zh_CN) not found; standard dialogs stay English");
    return nullptr;
}

namespace {

int desktop_main(int argc, char** argv, const EntryHooks& hooks) {
    SingleInstanceGuard guard;
    switch (guard.acquire()) {
        case SingleInstanceGuard::Acquire::running: {
            {
                // Qt's local socket needs an application object; no window opens.
                std::unique_ptr<QCoreApplication> probe;
                if (QCoreApplication::instance() == nullptr) probe = std::make_unique<QCoreApplication>(argc, argv);
                if (activate_existing_window(foundation::APP_NAME, INSTANCE_MUTEX_NAME, ACTIVATE_TIMEOUT_MS)) return 0;
            }
            // The running instance did not answer (hung, or ending): a start
            // that shows nothing would look like a program that never starts.
            const std::string text = instance_not_answering_text(guard.holder_pid());
            foundation::Logger("app").warning("another instance holds the lock but does not answer (pid " +
                                              std::to_string(guard.holder_pid()) + ")");
            report_startup_failure(argc, argv, hooks, text,
                                   QString::fromUtf8(foundation::APP_NAME) + QStringLiteral("已在运行"),
                                   QMessageBox::Warning);
            return 1;
        }
        case SingleInstanceGuard::Acquire::failed:
            report_startup_failure(argc, argv, hooks, "程序无法启动：" + guard.error());
            return 1;
        case SingleInstanceGuard::Acquire::acquired:
            break;
    }

    int code = 0;
    bool work_ended = true;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QString::fromUtf8(foundation::APP_NAME));
        components::install_font_substitutions();
        load_qt_fonts();
        install_qt_translations();

        std::string script_error;
        const std::optional<core::Json> script = UiScript::read_from_environment(&script_error);
        if (script && script->is_null()) {
            std::cerr << "ui script: " << script_error << std::endl;
            return UI_SCRIPT_FAILURE_EXIT;
        }

        QuotaQtApp window;
        window.show();
        guard.listen(&window);
        // While the user types the first description: the word dictionary
        // and the verified knowledge, which the first analysis needs, are
        // read in the background (a large manifest takes seconds).
        start_background_thread("qt-warm-up", [] {
            catalogue::prepare_knowledge();
            catalogue::segment_words("屋面防水");
        });
        if (hooks.after_window_shown) hooks.after_window_shown(window);
        std::unique_ptr<UiScript> runner;
        if (script) {
            runner = std::make_unique<UiScript>(&window, *script);
            runner->start();
        }
        code = app.exec();
        runner.reset();
        // Closing handed the open session to the writer: it is written before
        // anything below may end the process.
        if (!window.wait_for_session_saves(60000))
            foundation::Logger("app").error("session saves still running at exit");

        // Closing cancelled every request; jobs and the history loader get a
        // bounded time to end before the process does.
        work_ended = wait_for_background_work(EXIT_WAIT_MS);
        if (work_ended) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!work_ended) {
            foundation::Logger("app").warning("exit with background work still running");
            guard.release();
            std::fflush(stdout);
            std::fflush(stderr);
            // Running work holds only shared state and never reports to the
            // window again; ending here keeps the exit within its bound.
            std::_Exit(code);
        }
    }
    return code;
}

}  // namespace

int run_program(int argc, char** argv, const EntryHooks& hooks) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (hooks.run_update_helper) {
        if (const std::optional<int> code = hooks.run_update_helper(args)) return *code;
    }
    std::string failure;
    if (const std::optional<int> code = prepare_runtime(args, &failure)) {
        if (!failure.empty()) report_startup_failure(argc, argv, hooks, failure);
        return *code;
    }
    try {
        return desktop_main(argc, argv, hooks);
    } catch (const std::exception& e) {
        try {
            foundation::log_exception("desktop start failed", e);
        } catch (...) {
        }
        report_startup_failure(argc, argv, hooks, startup_failure_text(e));
        return 1;
    }
}

}  // namespace yh::app
