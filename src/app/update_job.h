#pragma once
// The update flow's work off the GUI thread: a release check or a verified
// download runs as one job on the global thread pool and reports only
// through its signal holder, which lives on the GUI thread, so the window's
// slots run there queued.
//
// What the job and the window call of the update services goes through
// UpdateServices, so tests run the whole flow with fakes and never reach a
// network or replace an installation.

#include <QMetaType>
#include <QObject>
#include <QRunnable>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "services/release_check.h"
#include "services/update_download.h"

Q_DECLARE_METATYPE(std::optional<yh::services::ReleaseInfo>)

namespace yh::app {

inline constexpr double UPDATE_CHECK_TIMEOUT_SECONDS = 5;
inline constexpr double UPDATE_DOWNLOAD_TIMEOUT_SECONDS = 60;
inline constexpr const char* UPDATE_CHANNEL = "stable";
inline constexpr const char* UPDATE_JOB_INCOMPLETE = "更新任务参数不完整。";

struct UpdateServices {
    // The newest release above `current_version` on the channel, or none.
    std::function<std::optional<services::ReleaseInfo>(const std::string& current_version, double timeout_seconds,
                                                       const std::string& manifest_url, const std::string& channel)>
        check_latest;
    std::function<std::filesystem::path(const services::ReleaseInfo& release, const std::filesystem::path& destination,
                                        const services::DownloadProgress& progress, double timeout_seconds)>
        download_release;
    // Starts the detached helper that replaces `target_dir` once this
    // process has ended; throws services::UpdateError or core::OsError.
    std::function<void(const std::filesystem::path& archive, const std::filesystem::path& target_dir,
                       const std::string& sha256)>
        launch_update_helper;
    // Whether the program runs from its packaged folder (not a build tree).
    std::function<bool()> packaged_build;
    std::function<std::filesystem::path()> download_dir;
    // The folder of the running executable, links resolved.
    std::function<std::filesystem::path()> installation_dir;
    // Wall-clock seconds since the epoch.
    std::function<double()> wall_clock;
    // Whether any update source is set (a manifest address or a release
    // feed of the build); unset counts as set.
    std::function<bool()> source_configured;
};

// The real services of the program.
UpdateServices default_update_services();

// The manifest address a check asks: HENGLAN_UPDATE_MANIFEST_URL when set
// and not blank, else the build's default (empty: not asked).
std::string update_manifest_url();

class UpdateSignals : public QObject {
    Q_OBJECT
  public:
    explicit UpdateSignals(QObject* parent = nullptr);

  signals:
    void check_finished(const std::optional<yh::services::ReleaseInfo>& release);
    void check_error(const std::string& message);
    void download_progress(int percent);
    void download_finished(const std::string& archive_path);
    void download_error(const std::string& message);
};

// One check ("check") or download ("download") of a release into a folder.
// Built on the GUI thread, which owns its signal holder; the pool deletes the job
// when run returns and the holder is then deleted on the GUI thread, after
// the signals it sent.
class UpdateJob : public QRunnable {
  public:
    UpdateJob(std::string mode, UpdateServices services, std::optional<services::ReleaseInfo> release = std::nullopt,
              std::filesystem::path destination = {});
    ~UpdateJob() override;
    UpdateJob(const UpdateJob&) = delete;
    UpdateJob& operator=(const UpdateJob&) = delete;

    void run() override;
    UpdateSignals* update_signals() const { return signals_; }

  private:
    UpdateSignals* signals_;
    std::string mode_;
    UpdateServices services_;
    std::optional<services::ReleaseInfo> release_;
    std::filesystem::path destination_;
};

}  // namespace yh::app
