#include "pipeline/side_by_side.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace yh::pipeline::detail {

namespace {
std::atomic<bool> g_parallel_items{true};
}  // namespace

void run_side_by_side(std::size_t tasks_in_parallel, std::size_t count, const std::function<void(std::size_t)>& task) {
    std::size_t helpers = 0;
    if (tasks_in_parallel >= 2 && side_by_side_enabled()) {
        const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
        helpers = std::min(tasks_in_parallel, cores) - 1;  // the calling thread works too
    }
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < count; i = next++) task(i);
    };
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    for (std::size_t t = 0; t < helpers; ++t) threads.emplace_back(work);
    work();
    for (std::thread& thread : threads) thread.join();
}

bool side_by_side_enabled() { return g_parallel_items.load(std::memory_order_relaxed); }

void use_parallel_item_search_for_testing(bool enabled) { g_parallel_items.store(enabled); }

}  // namespace yh::pipeline::detail
