#pragma once
// What is made of a name index's linked quotas once and kept for the
// process: the items searched side by side, and every other discipline
// tried, read the same index again and again. At most a few indexes are
// kept (one per catalogue file and edition); an index at the address of one
// gone, with another number of links, gets its own. A kept value that must
// serve an index built anew at the same address with as many links checks
// each entry against its link itself.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "catalogue/scans/name_index.h"

namespace yh::pipeline::detail {

// The `Kept` of the index (built from it, with a `size()` of one entry per
// linked quota), made on first request.
template <class Kept>
std::shared_ptr<const Kept> kept_per_index(const catalogue::NameIndex& index) {
    static std::mutex mutex;
    static std::vector<std::pair<const catalogue::NameIndex*, std::shared_ptr<const Kept>>> kept;
    // Held while the value is made: the items searched side by side ask at
    // once, and each would make it whole.
    const std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [address, value] : kept) {
        if (address == &index && value->size() == index.linked_quotas.size()) return value;
    }
    std::erase_if(kept, [&index](const auto& entry) { return entry.first == &index; });
    constexpr std::size_t MAX_KEPT_INDEXES = 8;
    if (kept.size() >= MAX_KEPT_INDEXES) kept.erase(kept.begin());
    kept.emplace_back(&index, std::make_shared<const Kept>(index));
    return kept.back().second;
}

}  // namespace yh::pipeline::detail
