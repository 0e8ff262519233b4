#include "app/update_job.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "app/background_tasks.h"
#include "app/main_window.h"
#include "core/clock.h"
#include "foundation/paths.h"
#include "foundation/settings.h"
#include "support/support.h"

namespace yh::app {
namespace {

namespace fs = std::filesystem;
using services::ReleaseInfo;

constexpr double NOW = 1'750'000'000;
constexpr double HOUR = 3600;

// What the fake update services were asked and are to answer. The check and
// the download run on a pool thread; the test reads this after the pool is
// done.
struct FakeUpdate {
    std::mutex mutex;
    std::optional<ReleaseInfo> found;
    std::string check_failure;
    int checks = 0;
    std::string manifest_asked;
    std::atomic<bool> download_gate{true};  // a closed gate holds the download
    std::vector<int> progress = {0, 50, 99};
    std::string download_failure;
    bool write_archive = true;
    int downloads = 0;
    fs::path archive;
    std::string launch_failure;
    std::vector<std::string> launched;
    bool packaged = true;
};

ReleaseInfo release_with(long long size = 2411724) {
    ReleaseInfo release;
    release.version = "1.2.0";
    release.published_at = "2025-03-01T08:30:00Z";
    release.size = size;
    release.notes = {"更快的检索", "修复复制"};
    release.download_url = "https://127.0.0.1/yanheng-1.2.0.zip";
    release.sha256 = std::string(64, 'a');
    release.source = "官方更新源";
    return release;
}

UpdateServices fake_services(const std::shared_ptr<FakeUpdate>& fake, const fs::path& downloads,
                             const fs::path& installation) {
    UpdateServices services;
    services.check_latest = [fake](const std::string&, double, const std::string& manifest, const std::string&) {
        std::lock_guard lock(fake->mutex);
        ++fake->checks;
        fake->manifest_asked = manifest;
        if (!fake->check_failure.empty()) throw core::RuntimeError(fake->check_failure);
        return fake->found;
    };
    services.download_release = [fake](const ReleaseInfo& release, const fs::path& destination,
                                       const services::DownloadProgress& progress, double) {
        while (!fake->download_gate.load()) QThread::yieldCurrentThread();
        std::lock_guard lock(fake->mutex);
        ++fake->downloads;
        for (const int value : fake->progress) progress(value);
        if (!fake->download_failure.empty()) throw services::UpdateError(fake->download_failure);
        fake->archive = destination / services::update_archive_name(release.version);
        if (fake->write_archive) test::write_text(fake->archive, "zip");
        progress(100);
        return fake->archive;
    };
    services.launch_update_helper = [fake](const fs::path& archive, const fs::path& target, const std::string& sha256) {
        if (!fake->launch_failure.empty()) throw services::UpdateError(fake->launch_failure);
        fake->launched = {archive.string(), target.string(), sha256};
    };
    services.packaged_build = [fake] { return fake->packaged; };
    services.download_dir = [downloads] { return downloads; };
    services.installation_dir = [installation] { return installation; };
    services.wall_clock = [] { return NOW; };
    return services;
}

// One message box as the user saw it.
struct SeenBox {
    std::string title;
    std::string text;
    std::string detail;
    std::vector<std::string> buttons;
};

// Answers every message box that opens: with the next queued button text,
// else by closing it (Escape).
class BoxAnswerer {
  public:
    BoxAnswerer() {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this] { answer(); });
        timer_.start();
    }
    std::deque<std::string> answers;
    std::vector<SeenBox> seen;

  private:
    void answer() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        SeenBox record{
            box->windowTitle().toStdString(), box->text().toStdString(), box->detailedText().toStdString(), {}};
        QAbstractButton* chosen = nullptr;
        for (QAbstractButton* button : box->buttons()) {
            record.buttons.push_back(button->text().remove('&').toStdString());
            if (!answers.empty() && record.buttons.back() == answers.front()) chosen = button;
        }
        seen.push_back(record);
        if (!answers.empty()) answers.pop_front();
        if (chosen != nullptr) {
            chosen->click();
        } else {
            box->reject();
        }
    }
    QTimer timer_;
};

class UpdateFlowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        window = std::make_unique<QuotaQtApp>([](const JobSpec&, WorkerSignals*) {});
        // The check 2200 ms after start stays out of the way of slow runs.
        window->settings()["update_check_enabled"] = false;
        window->set_update_services(fake_services(fake, downloads.path(), installation.path()));
    }
    void TearDown() override {
        fake->download_gate = true;
        settle();
        window.reset();
        wait_for_background_work(60000);
        settle();
    }
    // Runs the jobs and delivers their signals until nothing is left.
    void settle() {
        for (int round = 0; round < 6; ++round) {
            QThreadPool::globalInstance()->waitForDone();
            for (int i = 0; i < 5; ++i) QApplication::processEvents();
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto& box : boxes.seen) out.push_back(box.title);
        return out;
    }
    void check_and_accept_offer() {
        fake->found = release_with();
        boxes.answers = {"下载并更新"};
        window->start_update_check(true);
        settle();
    }

    test::ScopedAppData app_data;
    test::ScopedEnv catalogue{"HENGLAN_QUOTA_DB", "/nonexistent/henglan_quota.sqlite"};
    test::ScopedEnv manifest{"HENGLAN_UPDATE_MANIFEST_URL", std::nullopt};
    test::TempDir downloads;
    test::TempDir installation;
    std::shared_ptr<FakeUpdate> fake = std::make_shared<FakeUpdate>();
    BoxAnswerer boxes;
    std::unique_ptr<QuotaQtApp> window;
};

TEST(UpdateSizeLabel, KilobytesBelowOneMebibyteAndMegabytesFromIt) {
    const std::vector<std::pair<long long, std::string>> cases = {
        {0, "大小未知"},     {-5, "大小未知"}, {1048576, "约 1.0 MB"}, {1048575, "约 1024 KB"},
        {10240, "约 10 KB"}, {1, "约 0 KB"},   {2411724, "约 2.3 MB"}, {1073741824, "约 1024.0 MB"},
    };
    for (const auto& [size, text] : cases) EXPECT_EQ(update_size_label(size), text) << size;
}

TEST_F(UpdateFlowTest, AutomaticCheckIsDueAfterTwentyFourHoursAndWritesTheTimeAtOnce) {
    struct Case {
        Json last_checked;
        bool enabled;
        bool due;
    };
    const std::vector<Case> cases = {
        {0.0, true, true},
        {NOW - 23 * HOUR, true, false},
        {NOW - 24 * HOUR, true, true},
        {NOW - 30 * HOUR, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last_checked.dump() + (c.enabled ? " enabled" : " disabled"));
        window->settings()["update_last_checked"] = c.last_checked;
        window->settings()["update_check_enabled"] = c.enabled;
        fake->checks = 0;
        window->auto_check_updates();
        EXPECT_EQ(window->update_check_running(), c.due);
        EXPECT_EQ(core::get_real(foundation::load_settings(), "update_last_checked"),
                  c.due ? NOW : 0.0);  // saved before the query runs
        settle();
        EXPECT_EQ(fake->checks, c.due ? 1 : 0);
        EXPECT_FALSE(window->update_check_running());
        foundation::save_settings(foundation::default_settings());
    }
    // The button checks even with the automatic check switched off.
    window->start_update_check(true);
    settle();
    EXPECT_EQ(fake->checks, 1);
    EXPECT_TRUE(boxes.seen.size() == 1 && boxes.seen[0].title == "检查更新");  // nothing found
    EXPECT_EQ(fake->manifest_asked, services::DEFAULT_UPDATE_MANIFEST_URL);
}

TEST_F(UpdateFlowTest, OnlyAManualCheckReportsNothingFoundAnUnsafeReleaseOrAFailure) {
    ReleaseInfo unsafe = release_with();
    unsafe.sha256.clear();
    struct Case {
        std::optional<ReleaseInfo> found;
        std::string failure;
        std::string title;
        std::string text;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "", "检查更新",
         "当前已是最新版本 v" + std::string(foundation::APP_VERSION) + "，或暂时无法连接更新服务器。"},
        {unsafe, "", "更新暂不可用",
         "检测到 v1.2.0，但发布清单缺少安全下载信息（HTTPS 地址或 SHA-256）。\n请稍后重试。"},
        {std::nullopt, "更新服务器回复不完整。", "检查更新失败", "暂时无法连接更新服务器。\n更新服务器回复不完整。"},
        // A library's English never reaches the box.
        {std::nullopt, "filesystem error: cannot create directories: Read-only file system", "检查更新失败",
         "暂时无法连接更新服务器。\n更新失败：发生意外错误，详情已写入更新日志。"},
    };
    test::ScopedEnv env("HENGLAN_UPDATE_MANIFEST_URL", " https://127.0.0.1:9/latest.json ");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        fake->found = c.found;
        fake->check_failure = c.failure;
        for (const bool interactive : {false, true}) {
            boxes.seen.clear();
            window->start_update_check(interactive);
            EXPECT_FALSE(window->update_button()->isEnabled());
            EXPECT_EQ(window->update_button()->toolTip().toStdString(), "正在检查更新…");
            settle();
            EXPECT_TRUE(window->update_button()->isEnabled());
            EXPECT_EQ(window->update_button()->toolTip().toStdString(), "检查更新");
            if (!interactive) {
                EXPECT_TRUE(boxes.seen.empty());
                continue;
            }
            ASSERT_EQ(boxes.seen.size(), 1u);
            EXPECT_EQ(boxes.seen[0].title, c.title);
            EXPECT_EQ(boxes.seen[0].text, c.text);
        }
    }
    EXPECT_EQ(fake->manifest_asked, "https://127.0.0.1:9/latest.json");
    EXPECT_EQ(fake->downloads, 0);
}

TEST_F(UpdateFlowTest, WithoutAnUpdateSourceTheCheckSaysSoAndAsksNobody) {
    UpdateServices services = fake_services(fake, downloads.path(), installation.path());
    services.source_configured = [] { return false; };
    window->set_update_services(services);
    window->start_update_check(true);
    settle();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title, "检查更新");
    EXPECT_EQ(boxes.seen[0].text, "当前版本 v" + std::string(foundation::APP_VERSION) +
                                      "。这个版本没有设置更新来源，无法在线检查更新；需要新版本时，请向提供本程序的人员"
                                      "索取安装包。");
    EXPECT_EQ(boxes.seen[0].text.find("最新版本"), std::string::npos);
    // The automatic check stays silent.
    window->settings()["update_check_enabled"] = true;
    window->auto_check_updates();
    settle();
    EXPECT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(fake->checks, 0);
    EXPECT_TRUE(window->update_button()->isEnabled());
    // The real services know whether the build or the environment names a source.
    {
        test::ScopedEnv set("HENGLAN_UPDATE_MANIFEST_URL", "https://updates.invalid/latest.json");
        EXPECT_TRUE(default_update_services().source_configured());
    }
    if (std::string(services::DEFAULT_UPDATE_MANIFEST_URL).empty() && services::release_sources("").empty()) {
        EXPECT_FALSE(default_update_services().source_configured());
    }
}

TEST_F(UpdateFlowTest, OfferShowsTheReleaseAndLaterDownloadsNothing) {
    ReleaseInfo release = release_with();
    fake->found = release;
    for (const bool interactive : {false, true}) {  // an automatic check offers it too
        boxes.seen.clear();
        boxes.answers = {"稍后"};
        window->start_update_check(interactive);
        settle();
        ASSERT_EQ(boxes.seen.size(), 1u);
        const SeenBox& box = boxes.seen[0];
        EXPECT_EQ(box.title, "发现新版本");
        EXPECT_EQ(box.text,
                  "发现新版本 v1.2.0\n发布时间：2025-03-01\n下载大小：约 2.3 MB\n\n更新内容：\n• 更快的检索\n"
                  "• 修复复制\n\n下载前会校验 SHA-256；更新失败会自动恢复旧版本。");
        EXPECT_EQ(box.detail,
                  "SHA-256：" + release.sha256 + "\n来源：官方更新源\n地址：https://127.0.0.1/yanheng-1.2.0.zip");
        EXPECT_NE(std::find(box.buttons.begin(), box.buttons.end(), "下载并更新"), box.buttons.end());
        EXPECT_NE(std::find(box.buttons.begin(), box.buttons.end(), "稍后"), box.buttons.end());
    }
    // Without notes, date or size.
    fake->found = release_with(0);
    fake->found->notes.clear();
    fake->found->published_at.clear();
    boxes.seen.clear();
    window->start_update_check(true);  // closed without an answer
    settle();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_NE(boxes.seen[0].text.find("发布时间：未提供\n下载大小：大小未知\n\n更新内容：\n• 常规稳定性和兼容性改进\n"),
              std::string::npos);
    EXPECT_EQ(fake->downloads, 0);
    EXPECT_FALSE(window->update_download_running());
}

TEST_F(UpdateFlowTest, DevelopmentRunDownloadsNothing) {
    fake->packaged = false;
    check_and_accept_offer();
    EXPECT_EQ(titles(), (std::vector<std::string>{"发现新版本", "开发环境提示"}));
    EXPECT_EQ(boxes.seen[1].text, "更新包下载功能只在打包后的便携版中执行，源码环境不会替换项目目录。");
    EXPECT_EQ(fake->downloads, 0);
    EXPECT_FALSE(window->update_download_running());
    EXPECT_TRUE(window->update_button()->isEnabled());
}

TEST_F(UpdateFlowTest, ProgressDialogShowsPercentagesAndABusyIndicatorForAnUnknownSize) {
    fake->download_gate = false;
    window->start_update_download(release_with());
    QProgressDialog* dialog = window->update_progress();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle().toStdString(), "下载更新");
    EXPECT_EQ(dialog->labelText().toStdString(), "正在下载更新包…");
    EXPECT_EQ(dialog->maximum(), 100);
    EXPECT_FALSE(window->update_button()->isEnabled());
    EXPECT_EQ(window->update_button()->toolTip().toStdString(), "正在准备更新…");
    // The button is disabled, and a call while the download runs does nothing.
    window->start_update_check(true);
    EXPECT_FALSE(window->update_check_running());

    window->on_update_download_progress(-1);
    EXPECT_EQ(dialog->minimum(), 0);
    EXPECT_EQ(dialog->maximum(), 0);
    window->on_update_download_progress(100);
    EXPECT_EQ(dialog->maximum(), 100);
    EXPECT_EQ(dialog->value(), 100);
    EXPECT_EQ(dialog->labelText().toStdString(), "正在下载更新包… 100%");
    window->on_update_download_progress(150);
    EXPECT_EQ(dialog->value(), 100);
    window->on_update_download_progress(33);
    EXPECT_EQ(dialog->labelText().toStdString(), "正在下载更新包… 33%");

    fake->download_gate = true;
    settle();  // the download ends; the restart is declined
    EXPECT_EQ(window->update_progress(), nullptr);
    EXPECT_EQ(fake->checks, 0);
    EXPECT_EQ(titles(), std::vector<std::string>{"准备重启更新"});
}

TEST_F(UpdateFlowTest, HandOverStartsTheHelperSavesAndCloses) {
    window->show();
    check_and_accept_offer();
    ASSERT_EQ(titles(), (std::vector<std::string>{"发现新版本", "准备重启更新"}));
    EXPECT_EQ(boxes.seen[1].text,
              "v1.2.0 已通过 SHA-256 校验。\n软件将关闭并自动更新，完成后重新启动；原版本会保留到启动自检成功。");
    EXPECT_TRUE(fs::exists(fake->archive));  // declined: the archive stays for later
    EXPECT_TRUE(fake->launched.empty());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->update_button()->isEnabled());

    boxes.seen.clear();
    boxes.answers = {"下载并更新", "OK"};
    window->start_update_check(true);
    settle();
    EXPECT_EQ(titles(), (std::vector<std::string>{"发现新版本", "准备重启更新"}));
    EXPECT_EQ(fake->launched,
              (std::vector<std::string>{fake->archive.string(), installation.path().string(), std::string(64, 'a')}));
    EXPECT_FALSE(window->isVisible());
}

TEST_F(UpdateFlowTest, FailuresOfTheDownloadAndTheHelperKeepTheWindowOpen) {
    window->show();
    struct Case {
        std::string download_failure;
        bool write_archive;
        std::string launch_failure;
        std::string title;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"更新包 SHA-256 校验失败，文件可能已损坏或被替换。", true, "", "更新失败",
         "更新包 SHA-256 校验失败，文件可能已损坏或被替换。"},
        {"", false, "", "更新失败", "更新包下载完成但文件不存在，未进行安装。"},
        {"", true, "无法准备更新程序：磁盘已满。", "更新未启动", "无法准备更新程序：磁盘已满。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title + " " + c.text);
        fake->download_failure = c.download_failure;
        fake->write_archive = c.write_archive;
        fake->launch_failure = c.launch_failure;
        boxes.seen.clear();
        boxes.answers = {"下载并更新", "OK"};
        fake->found = release_with();
        window->start_update_check(true);
        settle();
        ASSERT_FALSE(boxes.seen.empty());
        EXPECT_EQ(boxes.seen.back().title, c.title);
        EXPECT_EQ(boxes.seen.back().text, c.text);
        EXPECT_EQ(window->update_progress(), nullptr);
        EXPECT_FALSE(window->update_download_running());
        EXPECT_TRUE(window->update_button()->isEnabled());
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(fake->launched.empty());
    }
}

TEST(UpdateJob, IncompleteDownloadReportsItsError) {
    test::ScopedAppData app_data;
    auto fake = std::make_shared<FakeUpdate>();
    UpdateJob job("download", fake_services(fake, "/nonexistent", "/nonexistent"));
    std::vector<std::string> errors;
    QObject::connect(job.update_signals(), &UpdateSignals::download_error,
                     [&](const std::string& message) { errors.push_back(message); });
    job.run();
    EXPECT_EQ(errors, std::vector<std::string>{UPDATE_JOB_INCOMPLETE});
    EXPECT_EQ(fake->downloads, 0);
}

}  // namespace
}  // namespace yh::app
