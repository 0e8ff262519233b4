/*
 * Checks how the outcomes of an analysis job travel from a pool thread to a window's signals
 * object on the thread that owns it. record() attaches listeners that log each signal with its
 * thread, and run_on_pool() links the job's own signals object to the window's, runs the job to
 * its end and delivers the posted events by hand. The tests enter no event loop themselves, so a
 * queued signal arrives only when sendPostedEvents is called. The last test covers emit_if_alive,
 * which posts straight to an object that may be destroyed in the meantime.
 */
#include "app/worker_signals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QThread>
#include <QThreadPool>
#include <QVariant>
#include <memory>
#include <thread>
#include <vector>

#include "catalogue/demo_catalog.h"
#include "services/fake_ai_runtime.h"
#include "support/support.h"

namespace yh::app {
namespace {

using testing::ElementsAre;

// What reached the window's signals object, and on which thread.
struct Received {
    // Grows in step with threads: note() appends to both, so one index describes one signal in
    // each.
    std::vector<std::string> kinds;
    std::vector<QThread*> threads;
    // Overwritten by the latest local result, validation or sidebar summaries; the error and skip
    // signals leave it alone.
    Json last;
    std::string text;
};

// The listeners keep a reference to received, so it must outlive the last emit. They are connected
// without a context object and therefore run directly on the emitting thread, which is what makes
// the recorded thread meaningful.
void record(WorkerSignals& window, Received& received) {
    auto note = [&received](const char* kind) {
        received.kinds.push_back(kind);
        received.threads.push_back(QThread::currentThread());
    };
    QObject::connect(&window, &WorkerSignals::local_result, [&received, note](long long, const Json& result) {
        note("local_result");
        received.last = result;
    });
    QObject::connect(&window, &WorkerSignals::ai_answer,
                     [&received, note](long long, const std::string& text, const Json& validation) {
                         note("ai_answer");
                         received.text = text;
                         received.last = validation;
                     });
    QObject::connect(&window, &WorkerSignals::ai_error,
                     [note](long long, const std::string&, const Json&) { note("ai_error"); });
    QObject::connect(&window, &WorkerSignals::ai_skipped, [note](long long) { note("ai_skipped"); });
    QObject::connect(&window, &WorkerSignals::search_error,
                     [note](long long, const std::string&) { note("search_error"); });
    QObject::connect(&window, &WorkerSignals::sidebar_data, [&received, note](const Json& summaries, const Json&) {
        note("sidebar_data");
        received.last = summaries;
    });
}

// Runs a job on the global pool and delivers what it queued; returns whether
// its signals object was deleted, and on the GUI thread.
bool run_on_pool(AnalysisJob* job, WorkerSignals& window) {
    // Linked before the job starts, since a signal emitted earlier would find no receiver.
    relay_outcomes(job->outcome_signals(), &window);
    // The pool may delete the job after running it, so its signals object is tracked from here;
    // the QPointer turns null when that object is destroyed.
    QPointer<WorkerSignals> job_signals(job->outcome_signals());
    QThread* deleted_on = nullptr;
    QObject::connect(job->outcome_signals(), &QObject::destroyed, [&deleted_on] { deleted_on = QThread::currentThread(); });
    QThreadPool::globalInstance()->start(job);
    QThreadPool::globalInstance()->waitForDone();
    // waitForDone has returned, so what the job posted is already in the queue. Outside an event
    // loop a plain sendPostedEvents leaves deferred deletes waiting, hence the second call that
    // asks for them by type.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return job_signals.isNull() && deleted_on == QThread::currentThread();
}

TEST(WorkerSignals, JsonTravelsAsAMetatype) {
    WorkerSignals relay;
    const Json value = Json{{"a", Json::array({1, 2.5, "三"})}};
    // The lookup by name succeeds only for a registered type, and a queued connection needs that
    // registration to copy its arguments.
    EXPECT_TRUE(QMetaType::fromName("yh::core::Json").isValid());
    EXPECT_EQ(QVariant::fromValue(value).value<Json>(), value);
}

TEST(WorkerSignals, AiOffJobRelaysTheLocalResultThenTheSkip) {
    test::ScopedAppData appdata;
    test::TempDir dir;
    test::ScopedEnv catalogue("HENGLAN_QUOTA_DB", catalogue::build_demo_catalog(dir / "demo.sqlite").string());
    auto runtime = std::make_shared<test::FakeRuntime>();
    const services::AiRuntimePort port = test::fake_port(runtime);

    WorkerSignals window;
    Received received;
    record(window, received);
    auto* job = new AnalysisJob(4, "演示基础构件浇筑", Json{{"ai_enabled", false}}, core::CancelFlag::make(), port);
    // Read before run_on_pool, because the job may no longer exist afterwards.
    EXPECT_EQ(job->request().request_id, 4);
    EXPECT_TRUE(run_on_pool(job, window));
    EXPECT_THAT(received.kinds, ElementsAre("local_result", "ai_skipped"));
    // The job ran on a pool thread, so arrival on this one shows that the relay queues the signal
    // instead of calling across threads.
    EXPECT_EQ(received.threads[0], QThread::currentThread());
    EXPECT_EQ(received.last["runtime_mode"], "LOCAL_ONLY");
}

TEST(WorkerSignals, AiOnJobRelaysTheAnswer) {
    auto runtime = std::make_shared<test::FakeRuntime>();
    runtime->runner = [](const std::string&, const core::CancelFlag&) { return test::adopted_outcome(); };
    const services::AiRuntimePort port = test::fake_port(runtime);
    WorkerSignals window;
    Received received;
    record(window, received);
    EXPECT_TRUE(run_on_pool(
        new AnalysisJob(5, "演示基础构件浇筑", Json{{"ai_enabled", true}}, core::CancelFlag::make(), port), window));
    // With AI on, the answer is the one signal: neither a local result nor a skip comes with it.
    EXPECT_THAT(received.kinds, ElementsAre("ai_answer"));
    EXPECT_EQ(received.text, runtime->answer_text);
    EXPECT_EQ(received.last["runtime_label"], "deepseek / deepseek-chat-0324");
}

TEST(EmitIfAlive, EmitsOnTheObjectsThreadOnlyWhileItLives) {
    auto window = std::make_unique<WorkerSignals>();
    Received received;
    record(*window, received);
    const QPointer<WorkerSignals> target(window.get());
    const Json summaries = Json::array({Json{{"id", "0a1b2c3d4e5f"}}});

    bool sent = false;
    // join() ends the thread before sent is read, so the flag needs no lock and the event is
    // already posted.
    std::thread([&] { sent = emit_if_alive(target, &WorkerSignals::sidebar_data, summaries, Json::object()); }).join();
    EXPECT_TRUE(sent);
    EXPECT_TRUE(received.kinds.empty());  // queued, not emitted on the calling thread
    QCoreApplication::sendPostedEvents();
    ASSERT_THAT(received.kinds, ElementsAre("sidebar_data"));
    EXPECT_EQ(received.threads[0], QThread::currentThread());
    EXPECT_EQ(received.last, summaries);

    // Queued while alive, destroyed before delivery: the queued emit sees it gone.
    std::thread([&] { sent = emit_if_alive(target, &WorkerSignals::sidebar_data, summaries, Json::object()); }).join();
    EXPECT_TRUE(sent);
    window.reset();
    QCoreApplication::sendPostedEvents();
    // The count is still that of the first round: a true return means the emit was queued, not
    // that it was delivered.
    EXPECT_EQ(received.kinds.size(), 1u);

    // Already gone: nothing is queued at all.
    std::thread([&] { sent = emit_if_alive(target, &WorkerSignals::sidebar_data, summaries, Json::object()); }).join();
    EXPECT_FALSE(sent);
}

}  // namespace
}  // namespace yh::app
