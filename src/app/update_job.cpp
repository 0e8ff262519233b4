/*
 * Performs one release check or one archive download away from the GUI thread and reports the
 * outcome as signals. A job carries its own copy of the service functions, picks the branch from
 * its mode string, and ends in a finished signal or, through the catch blocks, an error signal of
 * the same kind. The real functions come from default_update_services, which reads the manifest
 * address anew at each call that needs it. The signal holder is made with the job but outlives it,
 * because its deletion is handed to its own thread.
 */
#include "app/update_job.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdlib>
#include <ctime>

#include "app/worker_signals.h"
#include "core/text.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "services/update_helper.h"

namespace yh::app {

namespace fs = std::filesystem;

std::string update_manifest_url() {
    // A variable holding only blanks is stripped to nothing and falls through to the default, just
    // like an unset one.
    if (const char* env = std::getenv("HENGLAN_UPDATE_MANIFEST_URL")) {
        const std::string value = core::strip(env);
        if (!value.empty()) return value;
    }
    return services::DEFAULT_UPDATE_MANIFEST_URL;
}

UpdateServices default_update_services() {
    UpdateServices out;
    out.check_latest = [](const std::string& version, double timeout, const std::string& manifest,
                          const std::string& channel) {
        return services::check_latest(version, timeout, manifest, channel);
    };
    out.download_release = [](const services::ReleaseInfo& release, const fs::path& destination,
                              const services::DownloadProgress& progress, double timeout) {
        return services::download_release(release, destination, progress, timeout);
    };
    out.launch_update_helper = [](const fs::path& archive, const fs::path& target, const std::string& sha256) {
        services::launch_update_helper(archive, target, sha256);
    };
    out.installation_dir = [] {
        // canonicalPath resolves links and drops the file name, so a program started through a
        // link still yields the folder that really holds it.
        const QString dir = QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath();
        return fs::path(QDir::toNativeSeparators(dir).toStdString());
    };
    // Captures a copy of the function, since `out` is gone once this returns. Replacing
    // installation_dir in the returned struct therefore does not change what packaged_build asks.
    out.packaged_build = [installation = out.installation_dir] {
        return !services::is_development_run(installation());
    };
    out.download_dir = [] { return services::update_download_dir(); };
    out.wall_clock = [] { return static_cast<double>(std::time(nullptr)); };
    out.source_configured = [] { return !services::release_sources(update_manifest_url()).empty(); };
    return out;
}

UpdateSignals::UpdateSignals(QObject* parent) : QObject(parent) {
    // The static runs the registration once, on the first construction. Queued connections copy
    // their arguments and need the metatypes by then; the shared call covers std::string, the
    // other the optional release.
    static const bool registered = [] {
        register_worker_metatypes();
        qRegisterMetaType<std::optional<services::ReleaseInfo>>();
        return true;
    }();
    (void)registered;
}

UpdateJob::UpdateJob(std::string mode, UpdateServices services, std::optional<services::ReleaseInfo> release,
                     fs::path destination)
    : signals_(new UpdateSignals),
      mode_(std::move(mode)),
      services_(std::move(services)),
      release_(std::move(release)),
      destination_(std::move(destination)) {}

// The destructor may run on a pool thread, where deleting the holder directly could collide with
// its own thread using it.
UpdateJob::~UpdateJob() { signals_->deleteLater(); }

void UpdateJob::run() {
    try {
        if (mode_ == "check") {
            emit signals_->check_finished(services_.check_latest(foundation::APP_VERSION, UPDATE_CHECK_TIMEOUT_SECONDS,
                                                                 update_manifest_url(), UPDATE_CHANNEL));
            return;
        }
        // The throw lands in the catch below. As only "check" selects check_error, an unknown mode
        // is reported through download_error too.
        if (mode_ != "download" || !release_ || destination_.empty())
            throw services::UpdateError(UPDATE_JOB_INCOMPLETE);
        // The callback captures the holder and not the job; emitting from the pool thread is what
        // makes the window's slots queued.
        UpdateSignals* holder = signals_;
        const fs::path archive = services_.download_release(
            *release_, destination_, [holder](int percent) { emit holder->download_progress(percent); },
            UPDATE_DOWNLOAD_TIMEOUT_SECONDS);
        emit signals_->download_finished(archive.string());
    } catch (const std::exception& e) {
        foundation::log_exception("update job failed", e);
        // The user reads Chinese; the library's own words are in the log now.
        const std::string message = services::update_failure_text(e);
        if (mode_ == "check") {
            emit signals_->check_error(message);
        } else {
            emit signals_->download_error(message);
        }
    } catch (...) {
        // Reached by a throw that is no std::exception, so there is no text to translate. Nothing
        // may escape run, because the pool does not handle exceptions.
        foundation::log_exception("update job failed");
        const std::string message = "更新失败：未知错误。";
        if (mode_ == "check") {
            emit signals_->check_error(message);
        } else {
            emit signals_->download_error(message);
        }
    }
}

}  // namespace yh::app
