#pragma once
// The digests of the owned source PDFs that a relation's provenance is
// checked against, read from the source registry once per process. Every
// fill and reset moves a generation, so relations accepted under one set of
// digests are never served under another. Part of the verified knowledge
// (knowledge.h); only its modules use this header.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace yh::catalogue::knowledge_detail {

// The owned-PDF digests of this process and the generation they belong to.
struct OwnedHashes {
    std::shared_ptr<const std::map<std::string, std::string>> hashes;
    std::uint64_t generation = 0;
};

// The digests as the registry gives them now, read at the first call and
// kept; throws PolicyViolation when the registry cannot be read (not kept).
OwnedHashes owned_hash_snapshot();

// The digests one manifest reading validates against: taken once per reading
// rather than once per relation. A registry that cannot be read leaves its
// error, which every relation that gets as far as its provenance reports.
struct RegistryView {
    std::shared_ptr<const std::map<std::string, std::string>> hashes;
    std::uint64_t generation = 0;
    std::string error;

    static RegistryView current();
};

}  // namespace yh::catalogue::knowledge_detail
