// The update flow of the main window: the daily and the manual release
// check, the offer, the verified download behind a progress dialog and the
// hand-over to the update helper, after which the window closes.

#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <filesystem>

#include "app/main_window.h"
#include "app/main_window_support.h"
#include "app/update_job.h"
#include "components/themed_controls.h"
#include "components/widget_text.h"
#include "core/number_format.h"
#include "core/text.h"
#include "foundation/paths.h"

namespace yh::app {

using components::qs;
namespace fs = std::filesystem;

// The window's update state; touched on the GUI thread only.
struct UpdateFlow {
    UpdateServices services = default_update_services();
    // Set from the start of a check until its result or error arrives; together with
    // download_running it keeps a second job from starting.
    bool check_running = false;
    bool download_running = false;
    // Whether the user asked for the running check. It decides later if "nothing new" and failures
    // are told or passed over in silence.
    bool interactive = false;
    // The release last found or being downloaded; on_update_download_finished takes the checksum
    // for the helper from here.
    std::optional<services::ReleaseInfo> release;
    // Becomes null by itself when the dialog is destroyed, so a late progress report can test it.
    QPointer<QProgressDialog> progress;
    // The holder of the last job's signals, gone once the job has ended and
    // its signals were delivered.
    QPointer<UpdateSignals> job;
};

namespace {

// The first automatic check waits 2.2 seconds after init_update_flow.
constexpr int AUTO_CHECK_DELAY_MS = 2200;

std::string offer_text(const services::ReleaseInfo& release) {
    // Ten characters are the date part of an ISO 8601 timestamp; the time is left off.
    const std::string published = release.published_at.empty() ? "未提供" : core::prefix(release.published_at, 10);
    std::string text = "发现新版本 v" + release.version + "\n发布时间：" + published + "\n下载大小：" +
                       update_size_label(release.size) + "\n\n更新内容：\n";
    // A release without notes gets one general line, so the heading never stands over an empty
    // list.
    if (release.notes.empty()) {
        text += "• 常规稳定性和兼容性改进\n";
    } else {
        for (const std::string& note : release.notes) text += "• " + note + "\n";
    }
    return text + "\n下载前会校验 SHA-256；更新失败会自动恢复旧版本。";
}

// The offer of a found release; true for "下载并更新".
bool ask_download(QWidget* parent, const services::ReleaseInfo& release) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("发现新版本"), qs(offer_text(release)),
                    QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDetailedText(
        qs("SHA-256：" + release.sha256 + "\n来源：" + release.source + "\n地址：" + release.download_url));
    QPushButton* accept = box.addButton(QStringLiteral("下载并更新"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("稍后"), QMessageBox::RejectRole);
    box.setDefaultButton(accept);
    box.exec();
    // Closing the box or choosing the other button both count as a refusal, since only the accept
    // button is compared.
    return box.clickedButton() == accept;
}

bool ask_restart(QWidget* parent, const services::ReleaseInfo& release) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("准备重启更新"),
                    qs("v" + release.version +
                       " 已通过 SHA-256 校验。\n软件将关闭并自动更新，完成后重新启动；原版本会保留到启动自检成功。"),
                    QMessageBox::Ok | QMessageBox::Cancel, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Ok);
    return box.exec() == QMessageBox::Ok;
}

}  // namespace

std::string update_size_label(long long size) {
    // Zero or a negative size means it is not known. From 1048576 bytes on the size is given in MB
    // with one decimal, so 5767168 becomes 5.5 MB; below that in whole KB, so 204800 becomes 200
    // KB.
    if (size <= 0) return "大小未知";
    const double bytes = static_cast<double>(size);
    if (size >= 1048576) return "约 " + core::fmt_fixed(bytes / 1024 / 1024, 1) + " MB";
    return "约 " + core::fmt_fixed(bytes / 1024, 0) + " KB";
}

void QuotaQtApp::init_update_flow() {
    // Must run before the other update methods, which use update_ without testing it.
    update_ = std::make_shared<UpdateFlow>();
    QTimer::singleShot(AUTO_CHECK_DELAY_MS, this, [this] {
        // The last argument keeps a failed automatic check out of the feed; it is only logged, as
        // the user did not ask for it.
        guarded(
            this, "qt automatic update check failed", [&] { auto_check_updates(); }, false);
    });
}

// Takes effect for checks and downloads started afterwards; update_ must already exist.
void QuotaQtApp::set_update_services(const UpdateServices& services) { update_->services = services; }
bool QuotaQtApp::update_check_running() const { return update_->check_running; }
bool QuotaQtApp::update_download_running() const { return update_->download_running; }
QProgressDialog* QuotaQtApp::update_progress() const { return update_->progress.data(); }
QWidget* QuotaQtApp::update_button() const { return update_button_; }

void QuotaQtApp::auto_check_updates() {
    if (!core::truthy(core::get(settings_, "update_check_enabled"))) return;
    // The clock comes from the services, the same one that start_update_check uses to write the
    // time, so both sides of the interval agree.
    if (services::should_check(core::get(settings_, "update_last_checked"), update_->services.wall_clock())) {
        start_update_check(false);
    }
}

void QuotaQtApp::start_update_check(bool interactive) {
    UpdateFlow& flow = *update_;
    // A check and a download exclude each other, and so do two of the same kind. This also covers
    // a manual check while the automatic one is still running.
    if (flow.check_running || flow.download_running) return;
    // Without a source there is nothing to ask, and "no newer version" would
    // claim what nobody checked.
    if (flow.services.source_configured && !flow.services.source_configured()) {
        if (interactive) {
            show_information(
                this, "检查更新",
                "当前版本 v" + std::string(foundation::APP_VERSION) +
                    "。这个版本没有设置更新来源，无法在线检查更新；需要新版本时，请向提供本程序的人员索取安装包。");
        }
        return;
    }
    flow.check_running = true;
    flow.interactive = interactive;
    update_button_->setEnabled(false);
    update_button_->setToolTip(QStringLiteral("正在检查更新…"));
    // A check that fails or finds nothing counts too: the next automatic one
    // waits its full interval.
    settings_["update_last_checked"] = flow.services.wall_clock();
    write_settings();

    auto* job = new UpdateJob("check", flow.services);
    // The signals holder is noted and connected before the job is started. Once started, the pool
    // may finish and delete the job at any moment, so it is not touched again.
    flow.job = job->update_signals();
    connect(job->update_signals(), &UpdateSignals::check_finished, this,
            [this](const std::optional<services::ReleaseInfo>& release) {
                guarded(this, "qt update check result failed", [&] { on_update_check_finished(release); });
            });
    connect(job->update_signals(), &UpdateSignals::check_error, this, [this](const std::string& message) {
        guarded(this, "qt update check error failed", [&] { on_update_check_error(message); });
    });
    QThreadPool::globalInstance()->start(job);
}

void QuotaQtApp::reset_update_button() {
    update_->check_running = false;
    // The button stays disabled while a download runs. Handlers that end a download must therefore
    // clear download_running before calling this.
    update_button_->setEnabled(!update_->download_running);
    update_button_->setToolTip(QStringLiteral("检查更新"));
}

void QuotaQtApp::on_update_check_finished(const std::optional<services::ReleaseInfo>& release) {
    const bool interactive = update_->interactive;
    reset_update_button();
    // An empty result cannot tell "up to date" from "not reachable", which is why the message
    // names both.
    if (!release) {
        if (interactive) {
            show_information(
                this, "检查更新",
                "当前已是最新版本 v" + std::string(foundation::APP_VERSION) + "，或暂时无法连接更新服务器。");
        }
        return;
    }
    update_->release = release;
    // Without an address there is nothing to fetch, and without a checksum nothing to verify it
    // against, so such a release is reported but never offered.
    if (release->download_url.empty() || release->sha256.empty()) {
        if (interactive) {
            show_warning(
                this, "更新暂不可用",
                "检测到 v" + release->version + "，但发布清单缺少安全下载信息（HTTPS 地址或 SHA-256）。\n请稍后重试。");
        }
        return;
    }
    // The offer appears after an automatic check too; only the messages above depend on
    // interactive.
    if (ask_download(this, *release)) start_update_download(*release);
}

// Silent for an automatic check: the button is freed and nothing is shown.
void QuotaQtApp::on_update_check_error(const std::string& message) {
    const bool interactive = update_->interactive;
    reset_update_button();
    if (interactive) show_warning(this, "检查更新失败", "暂时无法连接更新服务器。\n" + message);
}

void QuotaQtApp::start_update_download(const services::ReleaseInfo& release) {
    UpdateFlow& flow = *update_;
    if (flow.download_running) return;
    // Running from source ends here, before any state is changed, so neither the flag nor the
    // button needs undoing.
    if (!flow.services.packaged_build()) {
        show_information(this, "开发环境提示", "更新包下载功能只在打包后的便携版中执行，源码环境不会替换项目目录。");
        return;
    }
    flow.download_running = true;
    flow.release = release;
    update_button_->setEnabled(false);
    update_button_->setToolTip(QStringLiteral("正在准备更新…"));

    auto* dialog = new QProgressDialog(QStringLiteral("正在下载更新包…"), QString(), 0, 100, this);
    dialog->setWindowTitle(QStringLiteral("下载更新"));
    dialog->setCancelButton(nullptr);
    // With the automatic close and reset left on, the dialog would vanish on reaching 100 although
    // the result has not been handled yet. close_update_progress takes it down instead.
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    // Zero removes Qt's usual delay before a progress dialog shows itself.
    dialog->setMinimumDuration(0);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setValue(0);
    dialog->show();
    flow.progress = dialog;

    auto* job = new UpdateJob("download", flow.services, release, flow.services.download_dir());
    flow.job = job->update_signals();
    UpdateSignals* holder = job->update_signals();
    connect(holder, &UpdateSignals::download_progress, this, [this](int value) {
        // Progress arrives many times, so a failure here is logged without adding a warning line
        // to the feed for each report.
        guarded(
            this, "qt update progress failed", [&] { on_update_download_progress(value); }, false);
    });
    connect(holder, &UpdateSignals::download_finished, this, [this](const std::string& path) {
        guarded(this, "qt update download result failed", [&] { on_update_download_finished(path); });
    });
    connect(holder, &UpdateSignals::download_error, this, [this](const std::string& message) {
        guarded(this, "qt update download error failed", [&] { on_update_download_error(message); });
    });
    QThreadPool::globalInstance()->start(job);
}

void QuotaQtApp::on_update_download_progress(int value) {
    QProgressDialog* dialog = update_->progress.data();
    if (dialog == nullptr) return;
    // A negative value means the total is unknown; the range 0 to 0 turns the bar into a busy
    // indicator. The next known value finds a maximum of 0 and brings the 0 to 100 range back.
    if (value < 0) {
        dialog->setRange(0, 0);
        return;
    }
    if (dialog->maximum() == 0) dialog->setRange(0, 100);
    const int shown = std::clamp(value, 0, 100);
    dialog->setLabelText(QStringLiteral("正在下载更新包… ") + QString::number(shown) + QStringLiteral("%"));
    // A modal progress dialog handles pending events in setValue, which may
    // end the download and close the dialog: nothing touches it afterwards.
    dialog->setValue(shown);
}

void QuotaQtApp::close_update_progress() {
    if (QProgressDialog* dialog = update_->progress.data()) {
        dialog->close();
        // Deletion is deferred because this can run from within the dialog's own setValue, which
        // handles pending events; deleting it directly would destroy an object still in use
        // further up the stack.
        dialog->deleteLater();
    }
    update_->progress.clear();
}

void QuotaQtApp::on_update_download_finished(const std::string& archive_path) {
    close_update_progress();
    // Cleared before reset_update_button, which would otherwise keep the button disabled.
    update_->download_running = false;
    reset_update_button();
    std::error_code ec;
    // The form with an error code does not throw: a path that cannot be examined is treated like a
    // missing file.
    if (!update_->release || archive_path.empty() || !fs::is_regular_file(fs::path(archive_path), ec)) {
        show_warning(this, "更新失败", "更新包下载完成但文件不存在，未进行安装。");
        return;
    }
    // A copy, because the confirmation box runs its own event loop, and a check finishing
    // meanwhile could replace the stored release.
    const services::ReleaseInfo release = *update_->release;
    const fs::path installation = update_->services.installation_dir();
    // Cancelling keeps the verified archive in the download folder.
    if (!ask_restart(this, release)) return;
    // The window closes only after the helper has been started. If that throws, the user is told
    // why and the program goes on running.
    try {
        update_->services.launch_update_helper(fs::path(archive_path), installation, release.sha256);
    } catch (const std::exception& e) {
        foundation::log_exception("update helper not started", e);
        show_warning(this, "更新未启动", e.what());
        return;
    }
    // Saved before closing, while the window still holds the session.
    save_session();
    close();
}

void QuotaQtApp::on_update_download_error(const std::string& message) {
    close_update_progress();
    update_->download_running = false;
    reset_update_button();
    show_warning(this, "更新失败", message);
}

}  // namespace yh::app
