/*
 * Keeps the current analysis tasks in a list and moves them through their phases. start adds a
 * task, transition and cancel change it in place, and finish, close_session and close_all take it
 * out. The list is guarded by one recursive mutex; find and the _locked helpers do not take it and
 * rely on their caller holding it. Tasks are handed out as shared pointers, so a holder still sees
 * the final phase after the task has left the list.
 */
#include "controllers/task_registry.h"

#include <algorithm>

namespace yh::controllers {

namespace {

// Indices into TASK_PHASES.
enum Phase { PHASE_IDLE, SEARCHING, LOCAL_READY, AI_RUNNING, CANCELLING, FAILED, CLOSED };

// The index found is compared with the Phase values, so that enum and TASK_PHASES must keep the
// same order.
std::optional<int> phase_index(std::string_view name) {
    for (int i = 0; i < static_cast<int>(std::size(TASK_PHASES)); ++i)
        if (name == TASK_PHASES[i]) return i;
    return std::nullopt;
}

// The fields are filled by position: `all` goes to the first five, then come cancel and export.
Capabilities allowed(bool all, bool cancel, bool export_ = true) {
    return Capabilities{all, all, all, all, all, cancel, export_};
}

}  // namespace

// capabilities() dereferences the lookups of "searching", "ai_running" and "idle" without a check,
// so these keys must stay. During a search only cancel and export are allowed; a running AI task
// allows everything.
const std::map<std::string, Capabilities, std::less<>> CAPABILITIES = {
    {"idle", allowed(true, false)},           {"searching", allowed(false, true)},
    {"local_ready", allowed(true, false)},    {"ai_running", allowed(true, true)},
    {"cancelling", allowed(true, false)},     {"error", allowed(true, false)},
    {"closed", allowed(false, false, false)},
};

// Reads the atomic without the registry's mutex, so asking for the phase never waits for a
// registry call.
std::string AnalysisTask::phase() const { return TASK_PHASES[phase_.load(std::memory_order_acquire)]; }

TaskPtr AnalysisTaskRegistry::find(long long request_id) const {
    for (const TaskPtr& task : tasks_)
        if (task->token_.request_id == request_id) return task;
    return nullptr;
}

TaskPtr AnalysisTaskRegistry::start(std::string_view session_id, std::string_view turn_id, long long request_id,
                                    long long revision, const core::CancelFlag& cancel_event, std::string_view phase) {
    const auto index = phase_index(phase);
    if (!index || (*index != SEARCHING && *index != AI_RUNNING))
        throw core::ValueError("invalid task start phase: " + std::string(phase));
    // Without a flag nothing could ever stop the job.
    if (!cancel_event.present()) throw core::ValueError("analysis task requires a cancel flag");
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Checked under the same lock as the push below, so two threads cannot both register one id.
    // The id becomes free again once its task leaves the list.
    if (find(request_id)) throw core::ValueError("duplicate request_id: " + std::to_string(request_id));
    auto task = std::make_shared<AnalysisTask>(
        TaskToken{std::string(session_id), std::string(turn_id), request_id, revision}, cancel_event, *index);
    tasks_.push_back(task);
    return task;
}

TaskPtr AnalysisTaskRegistry::get(long long request_id) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return find(request_id);
}

// Tells whether a result carrying this token may still be used. The whole token must match, not
// just the request id. The answer holds for the moment of the call; a cancel may follow right
// after it.
TaskPtr AnalysisTaskRegistry::accepts(const TaskToken& token) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    TaskPtr task = find(token.request_id);
    if (!task || !(task->token_ == token)) return nullptr;
    const int phase = task->phase_.load();
    // A set flag is enough to refuse, even while the phase still says the task is running.
    if (phase == CANCELLING || phase == CLOSED || task->cancel_event_.is_set()) return nullptr;
    return task;
}

TaskPtr AnalysisTaskRegistry::transition(long long request_id, std::string_view phase) {
    const auto index = phase_index(phase);
    if (!index) throw core::ValueError("invalid task phase: " + std::string(phase));
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    TaskPtr task = find(request_id);
    if (!task) return nullptr;
    const int current = task->phase_.load();
    // Cancelling and closed are not left this way: after cancel, a late "ai_running" changes
    // nothing. The task is returned all the same, so a non-null result does not prove that the
    // phase changed.
    if (current != CANCELLING && current != CLOSED) task->phase_.store(*index);
    return task;
}

// Asks the job to stop but leaves the task in the list, so its id stays taken until finish or one
// of the close methods removes it. Calling it again sets the same flag and phase.
TaskPtr AnalysisTaskRegistry::cancel(long long request_id) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    TaskPtr task = find(request_id);
    if (!task) return nullptr;
    task->cancel_event_.set();
    task->phase_.store(CANCELLING);
    return task;
}

// Removes the task and records how it ended. Unlike transition it also overwrites the cancelling
// phase, so a cancelled task can finish as "error". A second call for the same id finds nothing
// and returns null.
TaskPtr AnalysisTaskRegistry::finish(long long request_id, std::string_view phase) {
    const auto index = phase_index(phase);
    if (!index || (*index != LOCAL_READY && *index != FAILED && *index != CLOSED))
        throw core::ValueError("invalid terminal phase: " + std::string(phase));
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    TaskPtr task = find(request_id);
    if (!task) return nullptr;
    // The search cannot miss, because find returned this pointer under the same lock.
    tasks_.erase(std::find(tasks_.begin(), tasks_.end(), task));
    task->phase_.store(*index);
    return task;
}

std::vector<TaskPtr> AnalysisTaskRegistry::close_session(std::string_view session_id) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<TaskPtr> closed;
    std::vector<TaskPtr> kept;
    // Moves each pointer into one of two lists, both in the old order. The moved-from entries of
    // tasks_ are null until `kept` replaces them, so nothing may search the list in between.
    for (TaskPtr& task : tasks_) {
        if (task->token_.session_id == session_id) {
            task->cancel_event_.set();
            task->phase_.store(CLOSED);
            closed.push_back(std::move(task));
        } else {
            kept.push_back(std::move(task));
        }
    }
    tasks_ = std::move(kept);
    return closed;
}

std::vector<TaskPtr> AnalysisTaskRegistry::close_all() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Takes the whole list at once; the registry is empty while the tasks are being flagged, and
    // the caller receives them all.
    std::vector<TaskPtr> closed = std::move(tasks_);
    tasks_.clear();
    for (const TaskPtr& task : closed) {
        task->cancel_event_.set();
        task->phase_.store(CLOSED);
    }
    return closed;
}

TaskPtr AnalysisTaskRegistry::searching_locked() const {
    for (const TaskPtr& task : tasks_)
        if (task->phase_.load() == SEARCHING) return task;
    return nullptr;
}

TaskPtr AnalysisTaskRegistry::searching() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return searching_locked();
}

// Picks the highest request id, not the last one added: running ids 7, 9, 8 give 9. Without a
// session id the tasks of all sessions compete.
TaskPtr AnalysisTaskRegistry::latest_ai_locked(const std::optional<std::string>& session_id) const {
    TaskPtr latest;
    for (const TaskPtr& task : tasks_) {
        if (task->phase_.load() != AI_RUNNING) continue;
        if (session_id && task->token_.session_id != *session_id) continue;
        if (!latest || task->token_.request_id > latest->token_.request_id) latest = task;
    }
    return latest;
}

TaskPtr AnalysisTaskRegistry::latest_ai(const std::optional<std::string>& session_id) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return latest_ai_locked(session_id);
}

// Tasks being cancelled do not count, so a turn whose only task was cancelled gives null although
// that task is still listed.
TaskPtr AnalysisTaskRegistry::for_turn(std::string_view session_id, std::string_view turn_id) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (const TaskPtr& task : tasks_) {
        const int phase = task->phase_.load();
        if (task->token_.session_id == session_id && task->token_.turn_id == turn_id &&
            (phase == SEARCHING || phase == AI_RUNNING))
            return task;
    }
    return nullptr;
}

Capabilities AnalysisTaskRegistry::capabilities(const std::optional<std::string>& session_id) const {
    // One look at the table, so the answer never mixes two states of it.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // A search in any session decides the answer for every caller, ahead of a running AI task.
    if (searching_locked()) return CAPABILITIES.find("searching")->second;
    // Without a session id, AI tasks are not looked at and the answer is the idle one.
    if (session_id && latest_ai_locked(session_id)) return CAPABILITIES.find("ai_running")->second;
    return CAPABILITIES.find("idle")->second;
}

}  // namespace yh::controllers
