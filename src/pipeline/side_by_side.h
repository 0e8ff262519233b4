#pragma once
// Independent pieces of one analysis (the searches of the work items, the
// assembly of their proposals) run side by side on the process's shared
// workers.

#include <cstddef>
#include <functional>

namespace yh::pipeline::detail {

// Runs task(0) to task(count - 1), each exactly once: with `tasks_in_parallel`
// below 2 one after another on the calling thread, else side by side on up
// to that many of the shared workers (the caller among them).
// The tasks must not throw.
void run_side_by_side(std::size_t tasks_in_parallel, std::size_t count, const std::function<void(std::size_t)>& task);

// False while the test seam below has switched side-by-side work off.
bool side_by_side_enabled();

// Test seam: with false the work items are searched and assembled one after
// another.
void use_parallel_item_search_for_testing(bool enabled);

}  // namespace yh::pipeline::detail
