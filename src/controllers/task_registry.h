#pragma once
// The analysis requests in flight, keyed by request id: each with its
// identity (session, turn, request id, revision), its cancel flag and its
// phase, and which user actions are allowed while they run.
//
// Jobs on pool threads and the GUI thread may call the registry at once; one
// re-entrant lock serialises every operation. Returned tasks are shared:
// their phase can change through later calls and is safe to read from any
// thread.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace yh::controllers {

// The task phases by name: "idle", "searching", "local_ready", "ai_running",
// "cancelling", "error", "closed".
inline constexpr const char* TASK_PHASES[] = {"idle",       "searching", "local_ready", "ai_running",
                                              "cancelling", "error",     "closed"};

// The actions allowed in one phase.
struct Capabilities {
    bool new_ = false;
    bool switch_ = false;
    bool rename = false;
    bool delete_ = false;
    bool send = false;
    bool cancel = false;
    bool export_ = true;
    bool operator==(const Capabilities&) const = default;
};

// The capabilities of each phase.
extern const std::map<std::string, Capabilities, std::less<>> CAPABILITIES;

struct TaskToken {
    std::string session_id;
    std::string turn_id;
    long long request_id = 0;
    long long revision = 0;
    bool operator==(const TaskToken&) const = default;
};

class AnalysisTask {
  public:
    AnalysisTask(TaskToken token, core::CancelFlag cancel_event, int phase)
        : token_(std::move(token)), cancel_event_(std::move(cancel_event)), phase_(phase) {}
    const TaskToken& token() const { return token_; }
    const core::CancelFlag& cancel_event() const { return cancel_event_; }
    std::string phase() const;

  private:
    friend class AnalysisTaskRegistry;
    TaskToken token_;
    core::CancelFlag cancel_event_;
    std::atomic<int> phase_;  // index into TASK_PHASES
};

using TaskPtr = std::shared_ptr<AnalysisTask>;

class AnalysisTaskRegistry {
  public:
    // Registers a task in "searching" or "ai_running". Raises core::ValueError
    // for another phase, a request id already registered, or an absent flag.
    TaskPtr start(std::string_view session_id, std::string_view turn_id, long long request_id, long long revision,
                  const core::CancelFlag& cancel_event, std::string_view phase = "searching");
    TaskPtr get(long long request_id) const;
    // The task when its token equals the given one, it is neither cancelling
    // nor closed and its flag is not set: the gate for a job's late result.
    TaskPtr accepts(const TaskToken& token) const;
    // A cancelling or closed task keeps its phase. Raises core::ValueError for
    // an unknown phase.
    TaskPtr transition(long long request_id, std::string_view phase);
    // Sets the flag and the phase "cancelling"; the task stays registered.
    TaskPtr cancel(long long request_id);
    // Removes the task with "local_ready", "error" or "closed" (else
    // core::ValueError before anything changes).
    TaskPtr finish(long long request_id, std::string_view phase = "local_ready");
    // Closes and removes the tasks of the session (registration order).
    std::vector<TaskPtr> close_session(std::string_view session_id);
    std::vector<TaskPtr> close_all();
    TaskPtr searching() const;
    // Among tasks in "ai_running" (of the session, when given), the largest request id.
    TaskPtr latest_ai(const std::optional<std::string>& session_id = std::nullopt) const;
    TaskPtr for_turn(std::string_view session_id, std::string_view turn_id) const;
    Capabilities capabilities(const std::optional<std::string>& session_id = std::nullopt) const;

  private:
    TaskPtr find(long long request_id) const;
    TaskPtr latest_ai_locked(const std::optional<std::string>& session_id) const;
    TaskPtr searching_locked() const;

    mutable std::recursive_mutex mutex_;
    std::vector<TaskPtr> tasks_;  // registration order
};

}  // namespace yh::controllers
