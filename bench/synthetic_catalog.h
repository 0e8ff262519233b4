#pragma once
// A synthetic schema-3 catalogue of realistic size for benchmarks.
//
// Every record is generated: titles are composed from the wording of the
// quota and bill books (work words, members, materials, soil classes, depth
// and diameter bands, thicknesses) with deterministic pseudo-random choices,
// so two builds with the same options are identical. The shape follows the
// real catalogue: quota chunks of several books per discipline and edition,
// work-content rule chunks per chapter, conversion and chapter-guidance
// chunks, bill chunks of both standard editions with links to quotas of the
// same work, the trigram full-text index and consumptions.

#include <cstddef>
#include <filesystem>

namespace yh::bench {

struct SyntheticOptions {
    std::size_t chunks = 50000;  // total chunks, about
    unsigned seed = 20241215;
};

struct SyntheticStats {
    std::size_t quotas = 0;
    std::size_t bills = 0;
    std::size_t rules = 0;
    std::size_t guidance = 0;
    std::size_t links = 0;
    std::size_t chunks() const { return quotas + bills + rules + guidance; }
};

// Writes the catalogue to `path` (replacing a file there) in one transaction.
SyntheticStats build_synthetic_catalog(const std::filesystem::path& path, const SyntheticOptions& options = {});

}  // namespace yh::bench
