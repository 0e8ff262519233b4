#pragma once
// What the benchmarks' --verify modes share: switching the in-memory help
// of the catalogue search off and on, and where two results differ.

#include <algorithm>
#include <string>
#include <vector>

#include "catalogue/chunk_rows.h"
#include "catalogue/code_scan.h"
#include "catalogue/fts_scan.h"
#include "catalogue/like_scan.h"
#include "catalogue/link_scan.h"
#include "catalogue/ranking.h"
#include "core/json.h"

namespace yh::bench {

// Switches every in-memory help of the catalogue search on or off together.
inline void use_catalogue_speedups(bool enabled) {
    catalogue::detail::use_fulltext_scan_for_testing(enabled);
    catalogue::detail::use_link_scan_for_testing(enabled);
    catalogue::detail::use_like_masks_for_testing(enabled);
    catalogue::detail::use_code_scan_for_testing(enabled);
    catalogue::detail::use_rank_memo_for_testing(enabled);
    catalogue::detail::use_kept_chunk_rows_for_testing(enabled);
    catalogue::detail::use_kept_work_content_rules_for_testing(enabled);
    catalogue::detail::use_kept_fulltext_hits_for_testing(enabled);
}

// Every difference of two results as key paths; "timing" keys are left out
// at any depth, since no two runs take the same time.
inline void differences(const core::Json& a, const core::Json& b, const std::string& path,
                        std::vector<std::string>& out) {
    if (a.type() != b.type()) {
        out.push_back(path + " (type)");
    } else if (a.is_object()) {
        std::vector<std::string> keys_a, keys_b;
        for (auto it = a.begin(); it != a.end(); ++it) keys_a.push_back(it.key());
        for (auto it = b.begin(); it != b.end(); ++it) keys_b.push_back(it.key());
        if (keys_a != keys_b) out.push_back(path + " (keys)");
        for (const std::string& key : keys_a) {
            if (key == "timing") continue;
            if (b.contains(key)) differences(a[key], b[key], path + "/" + key, out);
        }
    } else if (a.is_array()) {
        if (a.size() != b.size()) out.push_back(path + " (size)");
        for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
            differences(a[i], b[i], path + "/" + std::to_string(i), out);
    } else if (a != b) {
        out.push_back(path);
    }
}

}  // namespace yh::bench
