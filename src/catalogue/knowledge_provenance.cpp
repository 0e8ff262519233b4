/*
 * Decides whether a relation counts, going from its status and the shape of its stored provenance
 * to a rebuild of both entries from its own fields and the owned digests. rejection returns the
 * first reason found as text, while rebuild_provenance throws. Both take the digests as a const
 * view, and the cache of folded paths belongs to one thread, so checks can run on several threads
 * at once.
 */
#include "catalogue/knowledge_provenance.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <vector>

#include "catalogue/knowledge.h"
#include "catalogue/source_policy.h"
#include "core/text.h"

namespace yh::catalogue {

namespace knowledge_detail {

namespace {

// normalize_source_path of a path: a manifest names the same few hundred books
// in tens of thousands of relations, and case folding goes through ICU, so
// each thread keeps the paths it has folded (within a bound).
const std::string& normalized_source(const std::string& path) {
    thread_local std::unordered_map<std::string, std::string> folded;
    if (const auto found = folded.find(path); found != folded.end()) return found->second;
    // At 4096 paths the whole map is emptied, which ends every reference handed out earlier on
    // this thread; a result must be used before the next call.
    if (folded.size() >= 4096) folded.clear();
    return folded.emplace(path, normalize_source_path(path)).first->second;
}

}  // namespace

Json rebuild_provenance(const Json& relation, const RegistryView& registry) {
    const Json& pdfs = core::get(relation, "source_pdf");
    const Json& pages = core::get(relation, "source_pages");
    if (!pdfs.is_array() || pdfs.size() != 2 || !pages.is_array() || pages.size() != 2) {
        throw PolicyViolation("BILL_QUOTA_RELATION requires bill and quota PDF evidence");
    }
    // Tested after the shape of the PDF and page lists, so a malformed relation reports its own
    // fault even when the registry cannot be read.
    if (!registry.hashes) throw PolicyViolation(registry.error);
    const std::map<std::string, std::string>& hashes = *registry.hashes;
    const std::string status = core::get_text(relation, "review_status");
    Json entries = Json::array();
    std::vector<std::string> errors;
    for (int end = 0; end < 2; ++end) {
        // A PDF the registry does not list gives an empty digest, and the entry is still built and
        // validated. Errors of both ends are gathered before the throw, so one message covers
        // them.
        const auto owned = hashes.find(normalized_source(core::as_text(pdfs[static_cast<std::size_t>(end)])));
        Json entry = detail::provenance_entry(relation, end, owned == hashes.end() ? "" : owned->second, status);
        for (std::string& error : validate_production_provenance(entry)) errors.push_back(std::move(error));
        entries.push_back(std::move(entry));
    }
    if (!errors.empty()) throw PolicyViolation("invalid relation provenance: " + core::join(errors, "; "));
    return entries;
}

std::optional<std::string> rejection(const Json& relation, const RegistryView& registry) {
    if (!relation.is_object()) return "not an object";
    if (core::get_text(relation, "review_status") != "VERIFIED" || !core::get(relation, "review_status").is_string()) {
        return "review_status is not VERIFIED";
    }
    const Json& stored = core::get(relation, "production_provenance");
    if (!stored.is_array() || stored.size() != 2) return "production_provenance is not a list of two entries";
    for (const Json& entry : stored) {
        // Skipped here and rejected below, so an invalid object is reported first: [5, invalid
        // object] gives its validation errors, [5, valid object] gives "provenance entry is not an
        // object".
        if (!entry.is_object()) continue;
        const std::vector<std::string> errors = validate_production_provenance(entry);
        if (!errors.empty()) return "invalid provenance: " + core::join(errors, "; ");
    }
    if (std::any_of(stored.begin(), stored.end(), [](const Json& entry) { return !entry.is_object(); })) {
        return "provenance entry is not an object";
    }
    Json rebuilt;
    // Only a PolicyViolation becomes a reason; any other exception passes to the caller.
    try {
        assert_our_source_only(relation, "BILL_QUOTA_RELATION");
        rebuilt = rebuild_provenance(relation, registry);
    } catch (const PolicyViolation& e) {
        return e.what();
    }
    if (!core::json_equal(stored, rebuilt)) return "production_provenance differs from the owned source registry";
    return std::nullopt;
}

}  // namespace knowledge_detail

Json rebuild_relation_provenance(const Json& relation) {
    knowledge_detail::RegistryView registry;
    // The generation stays 0 in this view, since the rebuild reads only the hashes and the error.
    knowledge_detail::OwnedHashes owned = knowledge_detail::owned_hash_snapshot();  // a failure reaches the caller
    registry.hashes = std::move(owned.hashes);
    return knowledge_detail::rebuild_provenance(relation, registry);
}

namespace detail {
std::optional<std::string> relation_rejection(const Json& relation) {
    return knowledge_detail::rejection(relation, knowledge_detail::RegistryView::current());
}
}  // namespace detail

}  // namespace yh::catalogue
