#pragma once
// The Qt relay of the analysis job (QtCore only): the signals that carry a
// job's outcomes to the window, the runnable that runs a job on the global
// thread pool, and the emit guard of the window's background threads.
//
// A job's signals are relayed to the window's signal object, which lives on
// the GUI thread, so every outcome handler runs there in arrival order. The
// texts are UTF-8 std::string; maps travel whole as Json values.

#include <QCoreApplication>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QRunnable>
#include <string>
#include <utility>

#include "core/json.h"
#include "services/analysis_job.h"

Q_DECLARE_METATYPE(yh::core::Json)
Q_DECLARE_METATYPE(std::string)

namespace yh::app {

using core::Json;

class WorkerSignals : public QObject {
    Q_OBJECT
  public:
    explicit WorkerSignals(QObject* parent = nullptr);

  signals:
    void local_result(long long request_id, const yh::core::Json& result);
    void ai_answer(long long request_id, const std::string& text, const yh::core::Json& validation);
    void ai_error(long long request_id, const std::string& detail, const yh::core::Json& metadata);
    void ai_skipped(long long request_id);
    void search_error(long long request_id, const std::string& message);
    // History list data: the session summaries (list) and the catalogue counts (map).
    void sidebar_data(const yh::core::Json& summaries, const yh::core::Json& counts);
    // A stored session read for the window (`load` tells one pick from the
    // next): the record with its newest turns read, or null and the reason.
    void session_loaded(long long load, const std::string& session_id, const yh::core::Json& session,
                        const std::string& reason);
    // Older turns of a shown session read on demand: stored file name to turn.
    void turns_loaded(long long load, const std::string& session_id, const yh::core::Json& turns);
    // The outcome of one session save: empty on success, else the notice.
    void session_saved(const std::string& session_id, const std::string& failure);
};

// Registers the metatypes of the signals for queued connections; called by
// every WorkerSignals constructor, safe to call again.
void register_worker_metatypes();

// Relays the five outcome signals of a job to the window's signals of the
// same names (queued when the two live on different threads).
void relay_outcomes(const WorkerSignals* job_signals, WorkerSignals* window_signals);

// One analysis request on the thread pool. Built on the GUI thread, which
// owns its signals object; the pool deletes the job when `run` returns, and
// the signals object is then deleted on the GUI thread, after the outcomes
// it sent.
class AnalysisJob : public QRunnable {
  public:
    AnalysisJob(long long request_id, std::string description, Json settings, core::CancelFlag cancel,
                const services::AiRuntimePort& port = services::default_ai_runtime_port());
    ~AnalysisJob() override;
    AnalysisJob(const AnalysisJob&) = delete;
    AnalysisJob& operator=(const AnalysisJob&) = delete;

    WorkerSignals* outcome_signals() const { return signals_; }
    const services::AnalysisRequest& request() const { return request_; }
    // Runs the job once; never raises.
    void run() override;

  private:
    services::AnalysisRequest request_;
    const services::AiRuntimePort& port_;
    WorkerSignals* signals_;
};

// Emits `signal` of `target` with `args` on the application's (GUI) thread,
// where the target lives: the emit is queued there and the target is tested
// there, so an object destroyed in the meantime is never touched. False when
// the target is already gone (or there is no application); nothing is
// emitted then.
template <typename Target, typename... Params, typename... Args>
bool emit_if_alive(const QPointer<Target>& target, void (Target::*signal)(Params...), Args&&... args) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || target.isNull()) return false;
    QMetaObject::invokeMethod(
        app,
        [target, signal, ... values = std::decay_t<Args>(std::forward<Args>(args))]() {
            if (Target* alive = target.data()) (alive->*signal)(values...);
        },
        Qt::QueuedConnection);
    return true;
}

}  // namespace yh::app
