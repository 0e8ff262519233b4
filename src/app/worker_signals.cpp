/*
 * Carries the outcomes of an analysis job from a pool thread to the window. AnalysisJob::run hands
 * a sink to the analysis service; the sink turns each callback into a signal of the job's own
 * WorkerSignals, and relay_outcomes forwards those to the window's object. The relay has to be
 * connected before the job starts, or early outcomes reach nobody.
 */
#include "app/worker_signals.h"

namespace yh::app {

namespace {

// The job's outcomes, emitted by the job's own signals object.
class SignalSink : public services::AnalysisSink {
  public:
    // Borrows the target without owning it; the job deletes it later.
    explicit SignalSink(WorkerSignals* target) : signals_(target) {}
    void local_result(long long request_id, const Json& result) override {
        emit signals_->local_result(request_id, result);
    }
    void ai_answer(long long request_id, const std::string& text, const Json& validation) override {
        emit signals_->ai_answer(request_id, text, validation);
    }
    void ai_error(long long request_id, const std::string& detail, const Json& metadata) override {
        emit signals_->ai_error(request_id, detail, metadata);
    }
    void ai_skipped(long long request_id) override { emit signals_->ai_skipped(request_id); }
    void search_error(long long request_id, const std::string& message) override {
        emit signals_->search_error(request_id, message);
    }

  private:
    WorkerSignals* signals_;
};

}  // namespace

// The static makes repeated calls harmless and, being initialised under the language's own lock,
// lets constructors on several threads meet here.
void register_worker_metatypes() {
    static const bool registered = [] {
        qRegisterMetaType<yh::core::Json>("yh::core::Json");
        qRegisterMetaType<std::string>("std::string");
        return true;
    }();
    (void)registered;
}

WorkerSignals::WorkerSignals(QObject* parent) : QObject(parent) { register_worker_metatypes(); }

// Connects signal to signal, so the window's object re-emits with the same arguments. Qt chooses
// at each emit: one from the pool thread is queued to the window's thread. Calling this twice for
// the same pair would deliver every outcome twice.
void relay_outcomes(const WorkerSignals* job_signals, WorkerSignals* window_signals) {
    QObject::connect(job_signals, &WorkerSignals::local_result, window_signals, &WorkerSignals::local_result);
    QObject::connect(job_signals, &WorkerSignals::ai_answer, window_signals, &WorkerSignals::ai_answer);
    QObject::connect(job_signals, &WorkerSignals::ai_error, window_signals, &WorkerSignals::ai_error);
    QObject::connect(job_signals, &WorkerSignals::ai_skipped, window_signals, &WorkerSignals::ai_skipped);
    QObject::connect(job_signals, &WorkerSignals::search_error, window_signals, &WorkerSignals::search_error);
}

// The port is kept as a reference, so it must outlive the job.
AnalysisJob::AnalysisJob(long long request_id, std::string description, Json settings, core::CancelFlag cancel,
                         const services::AiRuntimePort& port)
    : request_{request_id, std::move(description), std::move(settings), std::move(cancel)},
      port_(port),
      signals_(new WorkerSignals()) {
    // Once the pool has run the job the pointer to it is dead, so take outcome_signals before
    // starting it.
    setAutoDelete(true);
}

AnalysisJob::~AnalysisJob() {
    // The pool deletes a finished job on its own thread; the signals object
    // belongs to the GUI thread and goes there, behind the queued outcomes.
    signals_->deleteLater();
}

void AnalysisJob::run() {
    // The sink lives on this stack frame and is valid only until run_analysis_job returns.
    SignalSink sink(signals_);
    services::run_analysis_job(request_, sink, port_);
}

}  // namespace yh::app
