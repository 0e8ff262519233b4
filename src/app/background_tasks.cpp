/*
 * Counts detached threads under one mutex, from before launch until their work returns or throws,
 * so that the exit wait can sleep until the count is zero.
 */
#include "app/background_tasks.h"

#include <pthread.h>

#include <QThreadPool>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "foundation/logging.h"

namespace yh::app {

namespace {

std::mutex& count_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::condition_variable& count_changed() {
    static std::condition_variable changed;
    return changed;
}
int running = 0;

}  // namespace

void start_background_thread(const std::string& name, std::function<void()> work) {
    {
        std::lock_guard lock(count_mutex());
        // Raised before the thread exists, so a wait that follows cannot miss it; the outer catch
        // takes it back if the launch throws.
        ++running;
    }
    try {
        std::thread([name, work = std::move(work)] {
            pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            try {
                work();
            } catch (...) {
                foundation::log_exception(name);
            }
            // Notifying under the lock keeps a waiter from returning before notify_all is done.
            std::lock_guard lock(count_mutex());
            --running;
            count_changed().notify_all();
        }).detach();
    } catch (...) {
        std::lock_guard lock(count_mutex());
        --running;
        throw;
    }
}

int running_background_threads() {
    std::lock_guard lock(count_mutex());
    return running;
}

bool wait_for_background_work(int bound_ms) {
    // One deadline covers both waits: with 3000 ms, a pool that takes 2000 leaves the threads
    // 1000.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
    if (!QThreadPool::globalInstance()->waitForDone(bound_ms)) return false;
    std::unique_lock lock(count_mutex());
    return count_changed().wait_until(lock, deadline, [] { return running == 0; });
}

}  // namespace yh::app
