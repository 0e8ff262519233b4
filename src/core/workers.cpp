/*
 * Spreads tasks over a process-wide pool of helper threads, with the waiting thread doing its
 * share. A group keeps its jobs and also queues them; whoever claims a job first, helper or
 * waiter, runs it once. So progress does not depend on a free helper, and a task may wait for
 * tasks of its own. Errors are stored in the job and rethrown to the waiter.
 */
#include "core/workers.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace yh::core {

struct TaskGroup::Job {
    std::function<void()> task;
    std::atomic<bool> claimed{false};
    std::mutex lock;
    std::condition_variable finished_cv;
    bool finished = false;  // guarded by lock
    std::exception_ptr error;

    // Runs the task unless someone else took it; true when this call ran it.
    bool run_if_unclaimed() {
        // exchange() lets exactly one caller see false, even when a helper and the waiter arrive
        // together.
        if (claimed.exchange(true)) return false;
        try {
            task();
        } catch (...) {
            error = std::current_exception();
        }
        {
            // error is written before finished is set under the lock, so a waiter that sees
            // finished also sees the error.
            std::lock_guard<std::mutex> guard(lock);
            finished = true;
        }
        finished_cv.notify_all();
        return true;
    }

    void wait_finished() {
        std::unique_lock<std::mutex> guard(lock);
        finished_cv.wait(guard, [&] { return finished; });
    }
};

namespace {

using Job = TaskGroup::Job;

class Pool {
  public:
    explicit Pool(std::size_t helpers) {
        try {
            // Threads start in the body because work() uses members declared after threads_, which
            // are all constructed by then.
            for (std::size_t i = 0; i < helpers; ++i) threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // Fewer helpers: the callers do the rest.
        }
    }

    ~Pool() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stop_ = true;
        }
        work_cv_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }

    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    std::size_t helpers() const { return threads_.size(); }

    void give(std::shared_ptr<Job> job) {
        // Without helpers nothing would drain the queue.
        if (threads_.empty()) return;  // the waiter runs it
        {
            std::lock_guard<std::mutex> guard(lock_);
            queue_.push_back(std::move(job));
        }
        work_cv_.notify_one();
    }

  private:
    void work() {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock<std::mutex> guard(lock_);
                work_cv_.wait(guard, [&] { return stop_ || !queue_.empty(); });
                // An empty queue here means stop_ is set. Queued jobs are thus still taken before
                // a helper leaves.
                if (queue_.empty()) return;
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            // The local pointer keeps the job alive even if its group is gone; a job already
            // claimed is skipped.
            job->run_if_unclaimed();
        }
    }

    std::vector<std::thread> threads_;
    std::mutex lock_;
    std::condition_variable work_cv_;
    std::deque<std::shared_ptr<Job>> queue_;  // guarded by lock_
    bool stop_ = false;                       // guarded by lock_
};

std::mutex g_pool_lock;
std::optional<std::size_t> g_helpers_override;  // guarded by g_pool_lock
// Made at first use and never destroyed: a helper may still be finishing a
// task of a thread that outlives the statics at the process's exit.
Pool* g_pool = nullptr;  // guarded by g_pool_lock

Pool& pool() {
    std::lock_guard<std::mutex> guard(g_pool_lock);
    // allowed_cores() is at least 1, so this cannot wrap. One core gives no helpers and the
    // waiters run everything.
    if (!g_pool) g_pool = new Pool(g_helpers_override.value_or(allowed_cores() - 1));
    return *g_pool;
}

}  // namespace

std::size_t allowed_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the cores this thread may run on, which can be fewer than the machine has. The
    // fallback may report 0, hence the minimum of 1.
    if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<std::size_t>(count);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t worker_helpers() { return pool().helpers(); }

TaskGroup::TaskGroup() = default;

// Settles each job before the group goes, as tasks may refer to the caller's locals. Errors not
// waited for are dropped, not thrown.
TaskGroup::~TaskGroup() {
    for (const std::shared_ptr<Job>& job : jobs_) {
        if (!job->run_if_unclaimed()) job->wait_finished();
    }
}

std::size_t TaskGroup::run(std::function<void()> task) {
    auto job = std::make_shared<Job>();
    job->task = std::move(task);
    jobs_.push_back(job);
    pool().give(std::move(job));
    return jobs_.size() - 1;
}

void TaskGroup::wait(std::size_t number) {
    Job& job = *jobs_.at(number);
    // Runs the task here if no helper has begun it. Waiting again returns at once or rethrows the
    // same error.
    if (!job.run_if_unclaimed()) job.wait_finished();
    if (job.error) std::rethrow_exception(job.error);
}

void TaskGroup::wait_all() {
    for (std::size_t i = 0; i < jobs_.size(); ++i) wait(i);
}

void run_side_by_side(std::size_t width, std::size_t count, const std::function<void(std::size_t)>& task) {
    // One slot per index, each written by a single lane, so no lock is needed.
    std::vector<std::exception_ptr> errors(count);
    std::atomic<std::size_t> next{0};
    const auto drain = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            try {
                task(i);
            } catch (...) {
                errors[i] = std::current_exception();
            }
        }
    };
    // The caller is one lane: width 3, count 10 and 7 helpers give 3 lanes, hence 2 helpers. A
    // width of 0 still leaves the caller running everything.
    const std::size_t lanes = std::min({width, count, worker_helpers() + 1});
    const std::size_t helpers = lanes > 1 ? lanes - 1 : 0;
    {
        TaskGroup group;
        // Copies of drain hold references, so the lanes share one counter.
        for (std::size_t h = 0; h < helpers; ++h) group.run(drain);
        drain();
        group.wait_all();
    }
    // Reached after all indexes have run; the error with the lowest index wins, whichever came
    // first in time.
    for (const std::exception_ptr& error : errors) {
        if (error) std::rethrow_exception(error);
    }
}

void set_worker_helpers_for_testing(std::optional<std::size_t> helpers) {
    Pool* old = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_pool_lock);
        g_helpers_override = helpers;
        old = std::exchange(g_pool, nullptr);
    }
    // Deleted outside the lock because the destructor joins helpers, and a running task may need
    // g_pool_lock through pool(). The next use builds a new pool.
    delete old;
}

}  // namespace yh::core
