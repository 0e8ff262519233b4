#pragma once
// The manifest kept in memory. Every link of every search asks for a
// relation, so a reading of the manifest is kept per state of its file (and
// of the owned-PDF digests): for each accepted relation its place in the
// file, the fields a lookup filters on, and an index by its two codes. A
// relation's text is read back through a descriptor kept open on the very
// file that was checked, so the memory does not grow with the manifest. The
// state is looked at again for every lookup: a manifest replaced, removed or
// made unreadable takes effect at the next link, exactly as if it were read
// anew. Where the manifest has a current index by scope (knowledge_scopes.h)
// a reading takes only the scopes its lookups ask for. Part of the verified
// knowledge (knowledge.h); only its modules use this header.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/knowledge.h"
#include "catalogue/source_policy.h"
#include "core/json.h"

namespace yh::catalogue {

namespace detail {

// A relation as a lookup hands it out: shared rather than copied, with the
// outcome of its final-answer evidence check worked out at its first use.
class FoundRelation {
  public:
    explicit FoundRelation(Json relation) : relation_(std::move(relation)) {}
    const Json& relation() const { return relation_; }

    // Throws PolicyViolation when the relation's provenance fails the
    // final-answer evidence check.
    void check_evidence() const {
        std::call_once(checked_, [this] {
            try {
                validate_final_answer_evidence(core::get(relation_, "production_provenance"));
            } catch (const PolicyViolation& e) {
                evidence_error_ = e.what();
            }
        });
        if (evidence_error_) throw PolicyViolation(*evidence_error_);
    }

  private:
    Json relation_;
    mutable std::once_flag checked_;
    mutable std::optional<std::string> evidence_error_;
};

}  // namespace detail

namespace knowledge_detail {

using core::Json;
using detail::FoundRelation;
using Found = std::shared_ptr<const FoundRelation>;

// Which state of a file a reading belongs to. The change time moves with
// every write, rename over the file and change of its permissions.
struct FileState {
    std::string path;
    long long size = -1;
    long long mtime_ns = -1;
    long long ctime_ns = -1;
    unsigned long long inode = 0;
    unsigned long long device = 0;
    bool regular = false;
    bool operator==(const FileState&) const = default;
};

// The state of the file now; none when it cannot be looked at.
std::optional<FileState> file_state(const std::filesystem::path& path);

// The key of a relation by its two normalised codes.
inline std::string codes_key(const std::string& bill, const std::string& quota) { return bill + '\n' + quota; }

class KnowledgeIndex;

// What the lookups of one moment see: a kept reading, or (when nothing may be
// kept) the relations read just now.
struct KnowledgeView {
    std::shared_ptr<const KnowledgeIndex> index;
    std::vector<Json> fresh;  // when index is null

    std::vector<Json> all() const;

    Found first(const std::string& key, std::string_view discipline, std::string_view quota_edition,
                std::string_view bill_edition) const;
};

// The relations read just now, kept nowhere.
KnowledgeView read_fresh(const std::filesystem::path& path);

// The reading lookups see now: the kept one when the file and the digests are
// as they were, else one made now (and kept, when keeping is on).
KnowledgeView knowledge_view(const std::filesystem::path& path);

// Whether readings are kept (off only in tests).
bool keeps_knowledge();

}  // namespace knowledge_detail

}  // namespace yh::catalogue
