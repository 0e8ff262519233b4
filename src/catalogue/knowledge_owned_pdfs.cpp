/*
 * Turns the source registry's JSON into a map from normalised path to upper-case digest and shares
 * it read-only between readings. owned_hash_snapshot looks up and, if need be, fills the cache
 * under one mutex; callers hold the map by shared_ptr, so a reset or refill leaves theirs intact.
 * RegistryView::current wraps that call for readings that must go on without a registry.
 */
#include "catalogue/knowledge_owned_pdfs.h"

#include <exception>
#include <filesystem>
#include <mutex>

#include "catalogue/knowledge.h"
#include "catalogue/source_policy.h"
#include "core/atomic_file.h"
#include "core/json.h"
#include "core/text.h"

namespace yh::catalogue {

namespace fs = std::filesystem;

namespace knowledge_detail {

namespace {

struct OwnedHashCache {
    std::mutex mutex;
    bool filled = false;
    fs::path path;
    std::shared_ptr<const std::map<std::string, std::string>> hashes;
    // Counts every fill and reset, so that relations accepted under one set
    // of digests are never served under another.
    std::uint64_t generation = 0;
};

OwnedHashCache& owned_hash_cache() {
    static OwnedHashCache cache;
    return cache;
}

std::map<std::string, std::string> read_owned_hashes(const fs::path& path) {
    Json registry;
    try {
        core::ParseOptions options;
        options.allow_bom = true;
        registry = core::parse_json(core::read_file(path, core::READ_FILE_LIMIT), options);
    } catch (const std::exception& e) {
        throw PolicyViolation(std::string("cannot read owned PDF source registry: ") + e.what());
    }
    std::map<std::string, std::string> hashes;
    for (const Json& source : core::get_list(registry, "sources")) {
        if (!source.is_object()) continue;
        const std::string digest = core::to_upper(core::get_text(source, "sha256"));
        for (const char* key : {"source_path", "local_relative_path"}) {
            const std::string normalized = normalize_source_path(core::get_text(source, key));
            // One source can file its digest under two paths; where two sources share a normalised
            // path, the later one wins.
            if (!normalized.empty()) hashes[normalized] = digest;
        }
    }
    return hashes;
}

}  // namespace

OwnedHashes owned_hash_snapshot() {
    OwnedHashCache& cache = owned_hash_cache();
    const fs::path path = source_registry_path();
    std::lock_guard<std::mutex> lock(cache.mutex);
    // A changed registry path forces a refill too. The read comes before any field is set, so when
    // it throws the cache stays as it was and the next call tries again. From the start, a fill, a
    // reset and another fill give generations 1, 2 and 3.
    if (!cache.filled || cache.path != path) {
        cache.hashes = std::make_shared<const std::map<std::string, std::string>>(read_owned_hashes(path));
        cache.path = path;
        cache.filled = true;
        ++cache.generation;
    }
    return {cache.hashes, cache.generation};
}

// On failure hashes stays null, which is what rebuild_provenance tests before it reports the
// error.
RegistryView RegistryView::current() {
    RegistryView view;
    try {
        OwnedHashes owned = owned_hash_snapshot();
        view.hashes = std::move(owned.hashes);
        view.generation = owned.generation;
    } catch (const PolicyViolation& e) {
        view.error = e.what();
    }
    return view;
}

}  // namespace knowledge_detail

std::map<std::string, std::string> owned_pdf_hashes() { return *knowledge_detail::owned_hash_snapshot().hashes; }

void reset_owned_pdf_hashes_for_testing() {
    knowledge_detail::OwnedHashCache& cache = knowledge_detail::owned_hash_cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.filled = false;
    cache.hashes.reset();
    ++cache.generation;
}

}  // namespace yh::catalogue
