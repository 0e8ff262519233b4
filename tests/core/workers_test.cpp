/*
 * Exercises the worker pool through its two entrances: run_side_by_side for a batch, and TaskGroup
 * for tasks that are waited for by number. The helper count is process-wide state, so a scoped
 * seam sets it and resets it at the end of the block. Counts from 0 to 7 show that the calling
 * thread also carries out tasks, which keeps nested batches from waiting on helpers that are all
 * busy.
 */
#include "core/workers.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace yh::core {
namespace {

// Runs `body` on its own thread and tells whether it ended within the bound;
// a pool that deadlocks fails the test instead of hanging it.
bool finishes_within(std::chrono::seconds bound, std::function<void()> body) {
    // The detached thread holds its own share of the promise, because it may still be running
    // after a timed-out wait has returned. A future from std::async would block in its destructor
    // instead.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    std::thread([body = std::move(body), done] {
        body();
        done->set_value();
    }).detach();
    return ended.wait_for(bound) == std::future_status::ready;
}

struct HelpersSeam {
    explicit HelpersSeam(std::size_t helpers) { set_worker_helpers_for_testing(helpers); }
    ~HelpersSeam() { set_worker_helpers_for_testing(std::nullopt); }
};

TEST(Workers, AllowedCoresFollowTheAffinityNotTheMachine) {
    cpu_set_t own;
    ASSERT_EQ(::sched_getaffinity(0, sizeof(own), &own), 0);
    EXPECT_EQ(allowed_cores(), static_cast<std::size_t>(CPU_COUNT(&own)));

    // A thread narrowed to one core sees one, whatever the machine has.
    std::size_t seen = 0;
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &own)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        // Pid 0 means the calling thread, so the narrowing ends with this thread and leaves the
        // test's own affinity alone.
        if (::sched_setaffinity(0, sizeof(one), &one) == 0) seen = allowed_cores();
    }).join();
    EXPECT_EQ(seen, 1u);

    set_worker_helpers_for_testing(std::nullopt);
    EXPECT_EQ(worker_helpers(), allowed_cores() - 1);
}

TEST(Workers, EveryTaskRunsOnceAlsoNestedAndWithAllHelpersBusy) {
    for (const std::size_t helpers : {0u, 1u, 3u, 7u}) {
        const HelpersSeam seam(helpers);
        EXPECT_EQ(worker_helpers(), helpers);
        std::vector<std::atomic<int>> runs(64 * 8);
        const bool finished = finishes_within(std::chrono::seconds(60), [&] {
            // Outer tasks each run an inner side-by-side batch: more nested
            // work than helpers, so callers must take their own tasks back.
            run_side_by_side(8, 8, [&](std::size_t outer) {
                // Gives each pair its own counter: outer 7 with inner 63 lands on 7 * 64 + 63 =
                // 511, the last of the 512.
                run_side_by_side(64, 64, [&](std::size_t inner) { ++runs[outer * 64 + inner]; });
            });
        });
        ASSERT_TRUE(finished) << helpers << " helpers";
        for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << i << ", " << helpers;
    }
}

TEST(Workers, WidthBoundsTheThreadsAtWork) {
    const HelpersSeam seam(7);
    std::atomic<int> at_work{0}, most{0};
    run_side_by_side(2, 40, [&](std::size_t) {
        const int now = ++at_work;
        // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends once
        // another thread has stored a value at least as high.
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::yield();
        --at_work;
    });
    // An upper bound rather than equality, since the scheduler may never let two tasks overlap.
    EXPECT_LE(most.load(), 2);
}

TEST(Workers, FailuresComeBackInTaskOrderAfterEveryTaskRan) {
    for (const std::size_t helpers : {0u, 3u}) {
        const HelpersSeam seam(helpers);
        std::atomic<int> ran{0};
        try {
            run_side_by_side(4, 20, [&](std::size_t i) {
                ++ran;
                if (i == 5 || i == 11) throw std::runtime_error("task " + std::to_string(i));
            });
            ADD_FAILURE() << "a failed task is reported";
        } catch (const std::runtime_error& e) {
            // Task 11 may fail before task 5 does, yet the lower index is the one reported.
            EXPECT_STREQ(e.what(), "task 5");
        }
        EXPECT_EQ(ran.load(), 20);

        TaskGroup group;
        std::atomic<bool> second{false};
        const std::size_t failing = group.run([] { throw std::runtime_error("group task"); });
        const std::size_t fine = group.run([&] { second = true; });
        EXPECT_THROW(group.wait(failing), std::runtime_error);
        group.wait(fine);
        EXPECT_TRUE(second.load());
    }
}

TEST(Workers, GroupTaskRunsOnItsWaiterWithoutHelpers) {
    const HelpersSeam seam(0);
    std::thread::id ran_on;
    {
        TaskGroup group;
        group.run([&] { ran_on = std::this_thread::get_id(); });
    }  // the group waits for what it holds when it goes
    // A default thread id matches no running thread, so this also fails if the task never ran.
    EXPECT_EQ(ran_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace yh::core
