#pragma once
// The window's own short-lived background threads (the history loader) and
// the bounded wait at exit for them and for the jobs of the global thread
// pool.
//
// A background thread holds what it uses by value and reports only through
// emit_if_alive, so it never touches a window that is gone. At exit the
// program waits a bounded time; work still running then (an AI request that
// cannot be interrupted) is left to the end of the process.

#include <functional>
#include <string>

namespace yh::app {

// Starts `work` on a detached thread named `name` (at most 15 characters
// are kept). An exception of `work` is logged under `name`.
void start_background_thread(const std::string& name, std::function<void()> work);

// Number of background threads still running.
int running_background_threads();

// Waits at most `bound_ms` milliseconds for the global thread pool and the
// background threads; true when all of them have ended.
bool wait_for_background_work(int bound_ms);

}  // namespace yh::app
