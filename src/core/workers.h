#pragma once
// One pool of helper threads for the whole process, sized by the cores the
// process may run on (its CPU affinity, not the machine's core count): every
// stage that works side by side shares it, so the process never runs more
// busy threads than it has cores, however the stages nest.
//
// A caller always works on its own tasks too, and takes back any task no
// helper has started yet when it waits; so work nested inside a task, or
// given while every helper is busy, still finishes (on the caller's thread),
// and one core means no helper at all.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace yh::core {

// The cores this process may run on, at least 1.
std::size_t allowed_cores();

// The helpers of the pool: one fewer than the allowed cores (the caller is
// the other worker), unless the test seam set another count.
std::size_t worker_helpers();

// Runs task(0) to task(count - 1), each exactly once, on the calling thread
// and on up to width - 1 helpers of the pool, and returns when all have run.
// A task that throws does not stop the others; the first exception in task
// order is rethrown once all have run.
void run_side_by_side(std::size_t width, std::size_t count, const std::function<void(std::size_t)>& task);

// Tasks given to the pool one by one, each waited for by the group's owner
// (a task's exception is rethrown by its wait). The group waits for every
// task it still holds when it goes.
class TaskGroup {
  public:
    TaskGroup();
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Queues the task; returns its number in this group (from 0).
    std::size_t run(std::function<void()> task);
    // Waits for task `number`: runs it here when no helper has started it.
    void wait(std::size_t number);
    // Waits for every task of the group, in order.
    void wait_all();

    struct Job;

  private:
    std::vector<std::shared_ptr<Job>> jobs_;
};

// Test seam: the pool's helper count (0: none, the callers do all the work;
// nullopt: one fewer than the allowed cores again); the pool is made again
// with it. Only while no work is running.
void set_worker_helpers_for_testing(std::optional<std::size_t> helpers);

}  // namespace yh::core
