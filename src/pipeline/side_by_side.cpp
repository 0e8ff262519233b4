/*
 * Hands batches of tasks to the core workers, with one process-wide switch that narrows them to a
 * single lane.
 */
#include "pipeline/side_by_side.h"

#include <atomic>

#include "core/workers.h"

namespace yh::pipeline::detail {

namespace {
std::atomic<bool> g_parallel_items{true};
}  // namespace

// The switch is read once per call, so flipping it mid-batch affects only later batches.
void run_side_by_side(std::size_t tasks_in_parallel, std::size_t count, const std::function<void(std::size_t)>& task) {
    core::run_side_by_side(side_by_side_enabled() ? tasks_in_parallel : 1, count, task);
}

// Relaxed order is enough because the flag publishes no other data.
bool side_by_side_enabled() { return g_parallel_items.load(std::memory_order_relaxed); }

void use_parallel_item_search_for_testing(bool enabled) { g_parallel_items.store(enabled); }

}  // namespace yh::pipeline::detail
