#include "catalogue/knowledge_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <shared_mutex>
#include <unordered_map>

#include "catalogue/knowledge_owned_pdfs.h"
#include "catalogue/knowledge_provenance.h"
#include "catalogue/knowledge_reading.h"
#include "catalogue/knowledge_scopes.h"
#include "catalogue/source_policy.h"
#include "core/posix_file.h"

namespace yh::catalogue {

namespace fs = std::filesystem;

namespace knowledge_detail {

namespace {

long long ns_of(const struct timespec& t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

long long wall_clock_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

FileState state_of(const fs::path& path, const struct stat& st) {
    FileState state;
    state.path = path.string();
    state.size = static_cast<long long>(st.st_size);
    state.mtime_ns = ns_of(st.st_mtim);
    state.ctime_ns = ns_of(st.st_ctim);
    state.inode = static_cast<unsigned long long>(st.st_ino);
    state.device = static_cast<unsigned long long>(st.st_dev);
    state.regular = S_ISREG(st.st_mode);
    return state;
}

}  // namespace

std::optional<FileState> file_state(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return state_of(path, st);
}

namespace {

// File times come from a coarse clock, so a file written twice within one tick
// can keep its state. A reading is trusted on the state alone only when the
// file was last changed well before it was read; until then each lookup
// compares the content's digest as well.
constexpr long long SETTLED_MARGIN_NS = 2000000000LL;
std::atomic<bool> g_all_settled{false};

std::optional<std::string> text_field(const Json& relation, std::string_view key) {
    const Json& value = core::get(relation, key);
    if (!value.is_string()) return std::nullopt;
    return core::as_text(value);
}

std::string codes_key_of(const Json& relation) {
    return codes_key(normalize_code(core::get(relation, "bill_code")),
                     normalize_code(core::get(relation, "quota_code")));
}

}  // namespace

// One accepted relation of a kept reading: where its text lies and what a
// lookup filters on (absent where the field is not text).
struct KeptRelation {
    std::size_t begin = 0;
    std::size_t size = 0;
    std::optional<std::string> discipline;
    std::optional<std::string> quota_edition;
    std::optional<std::string> bill_edition;
};

using ByCodes = std::unordered_map<std::string, std::vector<std::size_t>>;  // codes -> positions, file order

// Takes into a reading what it keeps of each accepted relation.
struct KeptSink {
    std::vector<KeptRelation>& relations;
    ByCodes& by_codes;

    // The fields a reading keeps of a relation.
    static Json reduced(const Json& relation) {
        Json kept = Json::object();
        core::reserve_members(kept, 5);
        for (const char* key : {"bill_code", "quota_code", "discipline", "quota_edition", "bill_edition"}) {
            kept[key] = core::get(relation, key);
        }
        return kept;
    }

    AcceptedSink sink() {
        return {[this](Json&& relation, std::size_t begin, std::size_t end) {
                    by_codes[codes_key_of(relation)].push_back(relations.size());
                    relations.push_back({begin, end - begin, text_field(relation, "discipline"),
                                         text_field(relation, "quota_edition"), text_field(relation, "bill_edition")});
                },
                [this] {
                    relations.clear();
                    by_codes.clear();
                },
                reduced};
    }
};

// A reading of one manifest state: the whole file read and checked at once,
// or (where the manifest has a current index by scope) the scopes' relations
// taken from the index as lookups first ask for them, each read, parsed and
// checked when a lookup first meets it. A relation that is not what the
// index says it is turns the reading into a whole one, so a reading by scope
// finds exactly what a whole reading finds.
class KnowledgeIndex {
  public:
    KnowledgeIndex() : whole_(true) {}
    // A whole reading; `file`: the descriptor the relations were read through.
    KnowledgeIndex(std::unique_ptr<core::Fd> file, std::vector<KeptRelation> relations, ByCodes by_codes)
        : relations_(std::move(relations)), by_codes_(std::move(by_codes)), file_(std::move(file)), whole_(true) {}
    // A reading by scope of the manifest open on `file` in a state of `size`
    // bytes, nothing read yet.
    KnowledgeIndex(std::unique_ptr<core::Fd> file, fs::path path, long long size, ScopeTable scopes,
                   RegistryView registry)
        : file_(std::move(file)),
          whole_(false),
          path_(std::move(path)),
          size_(size),
          scopes_(std::move(scopes)),
          taken_(scopes_.scopes.size(), false),
          registry_(std::move(registry)) {}

    // The accepted relations in file order.
    std::vector<Json> all() const {
        make_whole();
        std::vector<Json> out;
        out.reserve(relations_.size());
        for (const KeptRelation& r : relations_) out.push_back(found_at(r.begin, r.size)->relation());
        return out;
    }

    Found first(const std::string& key, std::string_view discipline, std::string_view quota_edition,
                std::string_view bill_edition) const {
        take_scopes(discipline, quota_edition, bill_edition);
        const auto matches = [](const std::optional<std::string>& value, std::string_view wanted) {
            return wanted.empty() || (value && *value == wanted);
        };
        std::vector<std::pair<std::size_t, std::size_t>> candidates;  // begin, size
        bool whole = false;
        {
            std::shared_lock<std::shared_mutex> lock(data_lock_);
            whole = whole_.load(std::memory_order_relaxed);
            const auto found = by_codes_.find(key);
            if (found == by_codes_.end()) return nullptr;
            for (const std::size_t position : found->second) {
                const KeptRelation& r = relations_[position];
                if (matches(r.discipline, discipline) && matches(r.quota_edition, quota_edition) &&
                    matches(r.bill_edition, bill_edition)) {
                    candidates.emplace_back(r.begin, r.size);
                    if (whole) break;  // in file order, all accepted
                }
            }
        }
        if (whole) return candidates.empty() ? nullptr : found_at(candidates[0].first, candidates[0].second);
        // Scopes read one after another are not in file order.
        std::sort(candidates.begin(), candidates.end());
        for (const auto& [begin, size] : candidates) {
            switch (verdict_of(begin, size, key)) {
                case Verdict::ACCEPTED:
                    return found_at(begin, size);
                case Verdict::REFUSED:
                    continue;
                case Verdict::NOT_AS_INDEXED:
                    make_whole();
                    return first(key, discipline, quota_edition, bill_edition);
            }
        }
        return nullptr;
    }

  private:
    // The relations an analysis asks for recur from item to item and from one
    // analysis to the next, and reading one back costs a system call and a
    // parse; those read lately are kept, within a bound: the current
    // generation, and the one before it, from which a relation asked for
    // again moves up.
    static constexpr std::size_t PARSED_KEPT = 2048;

    Found found_at(std::size_t begin, std::size_t size) const {
        {
            std::lock_guard<std::mutex> lock(parsed_lock_);
            if (const auto found = parsed_.find(begin); found != parsed_.end()) return found->second;
            if (const auto found = older_.find(begin); found != older_.end()) return keep(begin, found->second);
        }
        std::string bytes(size, '\0');
        read_range(file_->get(), begin, bytes);
        auto relation = std::make_shared<const FoundRelation>(core::parse_json_nested(bytes, 2));
        std::lock_guard<std::mutex> lock(parsed_lock_);
        return keep(begin, std::move(relation));
    }

    // Called with parsed_lock_ held.
    Found keep(std::size_t begin, Found relation) const {
        if (parsed_.size() >= PARSED_KEPT) {
            older_ = std::move(parsed_);
            parsed_.clear();
        }
        parsed_.emplace(begin, relation);
        return relation;
    }

    enum class Verdict { ACCEPTED, REFUSED, NOT_AS_INDEXED };

    // A relation of a reading by scope, read, parsed and checked at its first
    // lookup as a whole reading checks it: its codes and scope must be those
    // the index gives it.
    Verdict verdict_of(std::size_t begin, std::size_t size, const std::string& key) const {
        {
            std::lock_guard<std::mutex> lock(verdict_lock_);
            if (const auto found = verdicts_.find(begin); found != verdicts_.end()) return found->second;
        }
        Verdict verdict = Verdict::NOT_AS_INDEXED;
        std::optional<std::string> refusal;
        Json relation;
        try {
            std::string bytes(size, '\0');
            read_range(file_->get(), begin, bytes);
            relation = core::parse_json_nested(bytes, 2);
            const ScopeEntry scope = scope_of(relation);
            if (codes_key_of(relation) == key && indexed_scope(begin, scope)) {
                refusal = rejection(relation, registry_);
                verdict = refusal ? Verdict::REFUSED : Verdict::ACCEPTED;
            }
        } catch (const std::exception&) {
            // Not what the index was made of: the whole file tells.
        }
        if (verdict == Verdict::NOT_AS_INDEXED) return verdict;
        if (refusal) {
            ManifestText text{path_, {}, std::nullopt};
            text.fd = file_->get();
            warn_once(text, "relation at byte " + std::to_string(begin) + " rejected: " + *refusal);
        } else {
            std::lock_guard<std::mutex> lock(parsed_lock_);
            keep(begin, std::make_shared<const FoundRelation>(std::move(relation)));
        }
        std::lock_guard<std::mutex> lock(verdict_lock_);
        verdicts_.emplace(begin, verdict);
        return verdict;
    }

    // Whether the relation at `begin` was taken from a scope with these fields.
    bool indexed_scope(std::size_t begin, const ScopeEntry& scope) const {
        std::shared_lock<std::shared_mutex> lock(data_lock_);
        const auto found = position_of_.find(begin);
        if (found == position_of_.end()) return false;
        const KeptRelation& r = relations_[found->second];
        return r.discipline == scope.discipline && r.quota_edition == scope.quota_edition &&
               r.bill_edition == scope.bill_edition;
    }

    // Takes from the index the relations of the scopes not taken yet in which
    // a lookup filtering on these fields may find one.
    void take_scopes(std::string_view discipline, std::string_view quota_edition,
                     std::string_view bill_edition) const {
        if (whole_.load(std::memory_order_acquire)) return;
        std::lock_guard<std::mutex> reading(reading_lock_);
        if (whole_.load(std::memory_order_relaxed)) return;
        for (std::size_t s = 0; s < scopes_.scopes.size(); ++s) {
            const ScopeEntry& scope = scopes_.scopes[s];
            if (taken_[s] || !scope.may_hold(discipline, quota_edition, bill_edition)) continue;
            std::unique_lock<std::shared_mutex> lock(data_lock_);
            for (const IndexedRelation& r : scope.relations) {
                by_codes_[codes_key(r.bill_code, r.quota_code)].push_back(relations_.size());
                position_of_.emplace(r.begin, relations_.size());
                relations_.push_back(
                    {r.begin, r.end - r.begin, scope.discipline, scope.quota_edition, scope.bill_edition});
            }
            taken_[s] = true;
        }
    }

    // Reads and checks the whole file, in place of what the index gave.
    void make_whole() const {
        if (whole_.load(std::memory_order_acquire)) return;
        std::lock_guard<std::mutex> reading(reading_lock_);
        if (whole_.load(std::memory_order_relaxed)) return;
        std::vector<KeptRelation> relations;
        ByCodes by_codes;
        KeptSink taken{relations, by_codes};
        ManifestText text{path_, {}, std::nullopt};
        read_knowledge_blocks(file_->get(), size_, registry_, text, taken.sink());
        std::unique_lock<std::shared_mutex> lock(data_lock_);
        relations_ = std::move(relations);
        by_codes_ = std::move(by_codes);
        position_of_.clear();
        whole_.store(true, std::memory_order_release);
    }

    mutable std::vector<KeptRelation> relations_;  // guarded by data_lock_ until whole_
    mutable ByCodes by_codes_;                     // codes -> positions in relations_
    std::unique_ptr<core::Fd> file_;
    mutable std::shared_mutex data_lock_;
    mutable std::atomic<bool> whole_;
    // A reading by scope: what it reads from, which scopes it has taken and
    // what its lookups found of their relations.
    fs::path path_;
    long long size_ = 0;
    ScopeTable scopes_;
    mutable std::vector<bool> taken_;  // guarded by reading_lock_
    mutable std::unordered_map<std::size_t, std::size_t> position_of_;  // begin -> position, by data_lock_
    RegistryView registry_;
    mutable std::mutex reading_lock_;
    mutable std::mutex verdict_lock_;
    mutable std::unordered_map<std::size_t, Verdict> verdicts_;  // by begin
    mutable std::mutex parsed_lock_;
    // By the relation's place in the file.
    mutable std::unordered_map<std::size_t, Found> parsed_;
    mutable std::unordered_map<std::size_t, Found> older_;
};

namespace {

struct KeptManifest {
    FileState state;
    std::uint64_t registry_generation = 0;
    std::string digest;    // of the content the relations were read from
    bool settled = false;  // the state alone identifies the content
    std::shared_ptr<const KnowledgeIndex> index;
};

constexpr std::size_t KEPT_MANIFESTS = 4;

struct KnowledgeMemory {
    std::mutex lock;                // the kept list
    std::mutex load_lock;           // one reading at a time: concurrent searches share it
    std::deque<KeptManifest> kept;  // most recently used first
};

KnowledgeMemory& knowledge_memory() {
    static KnowledgeMemory memory;
    return memory;
}

std::atomic<bool> g_keep_knowledge{true};
std::atomic<int> g_knowledge_readings{0};

}  // namespace

std::vector<Json> KnowledgeView::all() const { return index ? index->all() : fresh; }

Found KnowledgeView::first(const std::string& key, std::string_view discipline, std::string_view quota_edition,
                           std::string_view bill_edition) const {
    if (index) return index->first(key, discipline, quota_edition, bill_edition);
    const auto matches = [](const Json& relation, std::string_view field, std::string_view wanted) {
        if (wanted.empty()) return true;
        const Json& value = core::get(relation, field);
        return value.is_string() && core::as_text(value) == wanted;
    };
    for (const Json& relation : fresh) {
        if (codes_key_of(relation) != key) continue;
        if (!matches(relation, "discipline", discipline) || !matches(relation, "quota_edition", quota_edition) ||
            !matches(relation, "bill_edition", bill_edition)) {
            continue;
        }
        return std::make_shared<const FoundRelation>(relation);
    }
    return nullptr;
}

KnowledgeView read_fresh(const fs::path& path) {
    KnowledgeView view;
    ManifestText text{path, {}, std::nullopt};
    ++g_knowledge_readings;
    read_knowledge(path, text,
                   {[&](Json&& relation, std::size_t, std::size_t) { view.fresh.push_back(std::move(relation)); },
                    [&] { view.fresh.clear(); }});
    return view;
}

namespace {

// The kept entry for this state and registry, moved to the front; null when none.
KeptManifest* find_kept(KnowledgeMemory& memory, const FileState& state, std::uint64_t generation) {
    for (auto it = memory.kept.begin(); it != memory.kept.end(); ++it) {
        if (it->state == state && it->registry_generation == generation) {
            if (it != memory.kept.begin()) {
                KeptManifest entry = std::move(*it);
                memory.kept.erase(it);
                memory.kept.push_front(std::move(entry));
            }
            return &memory.kept.front();
        }
    }
    return nullptr;
}

}  // namespace

KnowledgeView knowledge_view(const fs::path& path) {
    if (!g_keep_knowledge.load(std::memory_order_relaxed)) return read_fresh(path);
    const std::optional<FileState> state = file_state(path);
    if (!state || !state->regular) return read_fresh(path);  // reports what a missing or odd file gives
    // A registry that could not be read is tried again at the next lookup,
    // so a reading made without it is never kept.
    const RegistryView registry = RegistryView::current();
    if (!registry.hashes) return read_fresh(path);

    KnowledgeMemory& memory = knowledge_memory();
    std::string unsettled_digest;
    {
        std::lock_guard<std::mutex> lock(memory.lock);
        if (KeptManifest* kept = find_kept(memory, *state, registry.generation)) {
            if (kept->settled) return {kept->index, {}};
            unsettled_digest = kept->digest;
        }
    }

    std::lock_guard<std::mutex> loading(memory.load_lock);
    const long long read_at = wall_clock_ns();
    const bool settles = g_all_settled.load(std::memory_order_relaxed) ||
                         std::max(state->mtime_ns, state->ctime_ns) < read_at - SETTLED_MARGIN_NS;
    ManifestText text{path, {}, std::nullopt};
    if (!unsettled_digest.empty()) {
        // The state matches a reading that is not settled yet: compare contents.
        const core::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (file.get() >= 0) {
            const std::string digest = ManifestText::digest_of_file(file.get());
            std::lock_guard<std::mutex> lock(memory.lock);
            KeptManifest* kept = find_kept(memory, *state, registry.generation);
            if (kept && kept->digest == digest) {
                kept->settled = settles;
                return {kept->index, {}};
            }
        }
    } else {
        // Another search may have read this very state while this one waited.
        std::lock_guard<std::mutex> lock(memory.lock);
        KeptManifest* kept = find_kept(memory, *state, registry.generation);
        if (kept && kept->settled) return {kept->index, {}};
    }

    // The file is read through one descriptor, kept for reading relations
    // back: it must stand on the very file whose state was looked at.
    auto file = std::make_unique<core::Fd>(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat opened {};
    if (file->get() < 0 || ::fstat(file->get(), &opened) != 0 || !(state_of(path, opened) == *state)) {
        return read_fresh(path);
    }
    ++g_knowledge_readings;
    std::shared_ptr<const KnowledgeIndex> index;
    std::string digest;
    // A settled file with a current index by scope is read scope by scope,
    // as lookups ask; the index carries only the file's size and times, and
    // an unsettled file may still change within one tick of the file clock.
    std::optional<ScopeTable> scopes =
        settles && uses_knowledge_scopes() ? read_scope_table(path, *state) : std::nullopt;
    if (scopes) {
        index = std::make_shared<const KnowledgeIndex>(std::move(file), path, state->size, std::move(*scopes),
                                                       registry);
    } else {
        std::vector<KeptRelation> relations;
        ByCodes by_codes;
        KeptSink taken{relations, by_codes};
        read_knowledge_blocks(file->get(), state->size, registry, text, taken.sink());
        // A reading that is not settled is compared by its digest at the next
        // lookups.
        if (!settles) digest = text.content_digest();
        std::string().swap(text.content);
        index = std::make_shared<const KnowledgeIndex>(std::move(file), std::move(relations), std::move(by_codes));
    }
    // A file changed while it was read is not kept.
    const std::optional<FileState> after = file_state(path);
    if (!after || !(*after == *state)) return read_fresh(path);
    KeptManifest entry;
    entry.state = *state;
    entry.registry_generation = registry.generation;
    entry.digest = digest;
    entry.settled = settles;
    entry.index = index;
    std::lock_guard<std::mutex> lock(memory.lock);
    std::erase_if(memory.kept, [&](const KeptManifest& k) { return k.state.path == entry.state.path; });
    memory.kept.push_front(std::move(entry));
    while (memory.kept.size() > KEPT_MANIFESTS) memory.kept.pop_back();
    return {index, {}};
}

bool keeps_knowledge() { return g_keep_knowledge.load(std::memory_order_relaxed); }

}  // namespace knowledge_detail

namespace detail {
void use_kept_knowledge_for_testing(bool enabled) {
    knowledge_detail::g_keep_knowledge.store(enabled, std::memory_order_relaxed);
    knowledge_detail::KnowledgeMemory& memory = knowledge_detail::knowledge_memory();
    std::lock_guard<std::mutex> lock(memory.lock);
    memory.kept.clear();
}
int knowledge_readings_for_testing() { return knowledge_detail::g_knowledge_readings.load(); }
void treat_knowledge_as_settled_for_testing(bool settled) {
    knowledge_detail::g_all_settled.store(settled, std::memory_order_relaxed);
}
}  // namespace detail

}  // namespace yh::catalogue
