#include "catalogue/knowledge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "catalogue/source_policy.h"
#include "core/atomic_file.h"
#include "core/digest.h"
#include "core/number_format.h"
#include "core/posix_file.h"
#include "core/regex.h"
#include "core/text.h"
#include "foundation/logging.h"
#include "foundation/paths.h"

namespace yh::catalogue {

namespace fs = std::filesystem;

namespace {

const foundation::Logger& knowledge_log() {
    static const foundation::Logger log("catalogue.knowledge");
    return log;
}

// ---- owned-PDF digests -------------------------------------------------------------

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
            if (!normalized.empty()) hashes[normalized] = digest;
        }
    }
    return hashes;
}

// The owned-PDF digests of this process and the generation they belong to;
// throws PolicyViolation when the registry cannot be read (not kept).
struct OwnedHashes {
    std::shared_ptr<const std::map<std::string, std::string>> hashes;
    std::uint64_t generation = 0;
};

OwnedHashes owned_hash_snapshot() {
    OwnedHashCache& cache = owned_hash_cache();
    const fs::path path = source_registry_path();
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (!cache.filled || cache.path != path) {
        cache.hashes = std::make_shared<const std::map<std::string, std::string>>(read_owned_hashes(path));
        cache.path = path;
        cache.filled = true;
        ++cache.generation;
    }
    return {cache.hashes, cache.generation};
}

// The digests one manifest reading validates against: taken once per reading
// rather than once per relation. A registry that cannot be read leaves its
// error, which every relation that gets as far as its provenance reports.
struct RegistryView {
    std::shared_ptr<const std::map<std::string, std::string>> hashes;
    std::uint64_t generation = 0;
    std::string error;

    static RegistryView current() {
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
};

Json rebuild_provenance(const Json& relation, const RegistryView& registry);

// ---- warnings for the maintainer ---------------------------------------------------

// The text of one manifest reading; its digest (which tells two contents
// apart in the warnings) is worked out only when a warning needs it.
struct ManifestText {
    const fs::path& path;
    std::string content;
    mutable std::optional<std::string> digest;
    int fd = -1;  // when the text was read in blocks and is not held: the file it came from

    const std::string& content_digest() const {
        if (!digest) digest = fd >= 0 ? digest_of_file(fd) : core::sha256_hex(content);
        return *digest;
    }

    // Reads the file through its descriptor from the start.
    static std::string digest_of_file(int fd) {
        core::Sha256Stream stream;
        std::string block(1 << 20, '\0');
        off_t offset = 0;
        for (;;) {
            const ssize_t n = ::pread(fd, block.data(), block.size(), offset);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            stream.update(std::string_view(block.data(), static_cast<std::size_t>(n)));
            offset += n;
        }
        return stream.hex_digest();
    }
};

// A defect is logged once per manifest content rather than once per reading;
// a replaced manifest with a defect of its own warns again.
void warn_once(const ManifestText& manifest, const std::string& message) {
    static std::mutex mutex;
    static std::set<std::string> seen;
    const std::string key = manifest.path.string() + '\n' + manifest.content_digest() + '\n' + message;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!seen.insert(key).second) return;
    }
    knowledge_log().warning("knowledge manifest " + manifest.path.string() + ": " + message);
}

// Why one relation does not count, or nothing when it is accepted.
std::optional<std::string> rejection(const Json& relation, const RegistryView& registry) {
    if (!relation.is_object()) return "not an object";
    if (core::get_text(relation, "review_status") != "VERIFIED" || !core::get(relation, "review_status").is_string()) {
        return "review_status is not VERIFIED";
    }
    const Json& stored = core::get(relation, "production_provenance");
    if (!stored.is_array() || stored.size() != 2) return "production_provenance is not a list of two entries";
    for (const Json& entry : stored) {
        if (!entry.is_object()) continue;
        const std::vector<std::string> errors = validate_production_provenance(entry);
        if (!errors.empty()) return "invalid provenance: " + core::join(errors, "; ");
    }
    if (std::any_of(stored.begin(), stored.end(), [](const Json& entry) { return !entry.is_object(); })) {
        return "provenance entry is not an object";
    }
    Json rebuilt;
    try {
        assert_our_source_only(relation, "BILL_QUOTA_RELATION");
        rebuilt = rebuild_provenance(relation, registry);
    } catch (const PolicyViolation& e) {
        return e.what();
    }
    if (!core::json_equal(stored, rebuilt)) return "production_provenance differs from the owned source registry";
    return std::nullopt;
}

// ---- routing -------------------------------------------------------------------------

constexpr std::array<std::string_view, 8> TEXT_BRANCH_FIELDS = {"root_type",      "grate_type",      "paver_type",
                                                                "text_token",     "height_band",     "bedding_type",
                                                                "action_variant", "material_variant"};

constexpr std::array<std::string_view, 4> NUMERIC_FIELDS = {"thickness_mm", "depth_mm", "diameter_mm", "height_mm"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& set, std::string_view value) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

std::string without_mm(const std::string& field) { return field.substr(0, field.size() - 3); }

// The link's conditions; the older flat form stands in when the list is empty.
std::vector<Json> link_conditions(const Json& link) {
    std::vector<Json> conditions;
    const Json& listed = core::get_list(link, "parameter_conditions");
    if (!listed.empty()) {
        for (const Json& condition : listed) conditions.push_back(condition);
        return conditions;
    }
    const Json& flat = core::get_map(link, "applicability");
    for (const auto& item : flat.items()) {
        Json condition = Json::object();
        condition["field"] = item.key();
        condition["operator"] = core::ends_with(item.key(), "_step_mm") ? "STEP" : "=";
        condition["value"] = item.value();
        condition["unit"] = "mm";
        conditions.push_back(std::move(condition));
    }
    return conditions;
}

}  // namespace

fs::path knowledge_manifest_path() { return foundation::manifests_dir() / "bill-quota-knowledge.json"; }

Json RelationDiagnostic::to_dict() const {
    Json out = Json::object();
    out["status"] = status;
    out["reason"] = reason;
    if (verified_relation_count) out["verified_relation_count"] = *verified_relation_count;
    if (candidate_quota_count) out["candidate_quota_count"] = *candidate_quota_count;
    return out;
}

Json ParameterRoute::to_dict() const {
    Json out = Json::object();
    out["allowed"] = Json(allowed);
    out["excluded"] = Json(excluded);
    out["missing_fields"] = core::to_json_list(missing_fields);
    out["accuracy_basis"] = accuracy_basis;
    return out;
}

std::string normalize_code(const Json& value) {
    std::string code = core::strip(core::as_text(value));
    if (core::ends_with(code, "-000")) code.erase(code.size() - 4);
    return code;
}

std::map<std::string, std::string> owned_pdf_hashes() { return *owned_hash_snapshot().hashes; }

void reset_owned_pdf_hashes_for_testing() {
    OwnedHashCache& cache = owned_hash_cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.filled = false;
    cache.hashes.reset();
    ++cache.generation;
}

Json rebuild_relation_provenance(const Json& relation) {
    RegistryView registry;
    OwnedHashes owned = owned_hash_snapshot();  // a failure reaches the caller
    registry.hashes = std::move(owned.hashes);
    return rebuild_provenance(relation, registry);
}

namespace {

// normalize_source_path of a path: a manifest names the same few hundred books
// in tens of thousands of relations, and case folding goes through ICU, so
// each thread keeps the paths it has folded (within a bound).
const std::string& normalized_source(const std::string& path) {
    thread_local std::unordered_map<std::string, std::string> folded;
    if (const auto found = folded.find(path); found != folded.end()) return found->second;
    if (folded.size() >= 4096) folded.clear();
    return folded.emplace(path, normalize_source_path(path)).first->second;
}

Json rebuild_provenance(const Json& relation, const RegistryView& registry) {
    const Json& pdfs = core::get(relation, "source_pdf");
    const Json& pages = core::get(relation, "source_pages");
    if (!pdfs.is_array() || pdfs.size() != 2 || !pages.is_array() || pages.size() != 2) {
        throw PolicyViolation("BILL_QUOTA_RELATION requires bill and quota PDF evidence");
    }
    if (!registry.hashes) throw PolicyViolation(registry.error);
    const std::map<std::string, std::string>& hashes = *registry.hashes;
    const std::string status = core::get_text(relation, "review_status");
    Json entries = Json::array();
    std::vector<std::string> errors;
    for (int end = 0; end < 2; ++end) {
        const auto owned = hashes.find(normalized_source(core::as_text(pdfs[static_cast<std::size_t>(end)])));
        Json entry = detail::provenance_entry(relation, end, owned == hashes.end() ? "" : owned->second, status);
        for (std::string& error : validate_production_provenance(entry)) errors.push_back(std::move(error));
        entries.push_back(std::move(entry));
    }
    if (!errors.empty()) throw PolicyViolation("invalid relation provenance: " + core::join(errors, "; "));
    return entries;
}

}  // namespace

namespace detail {
std::optional<std::string> relation_rejection(const Json& relation) {
    return rejection(relation, RegistryView::current());
}
}  // namespace detail

namespace {

// ---- reading the manifest -------------------------------------------------------------

// Takes the accepted relations in file order, each with the byte range of its
// text in the manifest; `restart` drops what was taken so far (a manifest
// giving `relations` twice counts only the later list).
struct AcceptedSink {
    std::function<void(Json&& relation, std::size_t begin, std::size_t end)> accept;
    std::function<void()> restart;
    // What of a relation `accept` takes, made where the relation was checked
    // (null: all of it): the parsed relations are then freed there too.
    std::function<Json(const Json&)> reduce = nullptr;
};

// Reads `size` bytes at `offset` into `out`; throws when the file ends first.
void read_range(int fd, std::size_t offset, char* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) core::throw_os_error(errno, "knowledge manifest");
        if (n == 0)
            throw core::OsError("the file ends at byte " + std::to_string(offset + done) + ", before the " +
                                std::to_string(offset + size) +
                                " bytes it had when it was opened (cut short or changed while it was read)");
        done += static_cast<std::size_t>(n);
    }
}

// Reads bytes.size() bytes at `offset`; throws when the file ends first.
void read_range(int fd, std::size_t offset, std::string& bytes) { read_range(fd, offset, bytes.data(), bytes.size()); }

// Checks relations on helper threads while the parser reads on, and hands
// the outcomes back on the parser's thread in file order. Checking (the
// data-source scan and the rebuilt provenance) costs more than parsing, and a
// production manifest holds tens of thousands of relations. At most a few
// batches are in flight, so memory does not grow with the manifest.
class RelationChecks {
  public:
    struct Outcome {
        Json relation;
        std::string_view text;  // when not empty: the relation's text, still to be parsed
        std::size_t begin = 0, end = 0;
        std::optional<std::string> rejection;
        std::exception_ptr error;  // a parse or a check that failed outright
        bool parsed = false;       // the relation came parsed: nothing to read
    };
    using Deliver = std::function<void(Outcome&&)>;

    // What of an accepted relation is handed back, made on the checking
    // thread (null: all of it).
    using Reduce = std::function<Json(const Json&)>;

    // `fd`: the file that relations added by range are read from.
    RelationChecks(const RegistryView& registry, Deliver deliver, int fd = -1, Reduce reduce = nullptr)
        : registry_(registry), deliver_(std::move(deliver)), fd_(fd), reduce_(std::move(reduce)) {
        const unsigned cores = std::thread::hardware_concurrency();
        const unsigned helpers = cores > 1 ? std::min(cores - 1, 7u) : 0u;
        for (unsigned i = 0; i < helpers; ++i) workers_.emplace_back([this] { work(); });
    }

    ~RelationChecks() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            todo_.clear();  // after a failure nothing more is wanted
        }
        work_cv_.notify_all();
        for (std::thread& worker : workers_) worker.join();
    }

    RelationChecks(const RelationChecks&) = delete;
    RelationChecks& operator=(const RelationChecks&) = delete;

    void add(Json&& relation, std::size_t begin, std::size_t end) {
        if (!batch_) batch_ = std::make_shared<Batch>();
        batch_->items.push_back({std::move(relation), {}, begin, end, std::nullopt, nullptr, true});
        if (batch_->items.size() >= BATCH_SIZE) submit();
    }

    // A relation whose text the helper parses first (at the depth of a
    // manifest's relation) and then checks; with empty text it is read from
    // the file first.
    void add_text(std::string_view text, std::size_t begin, std::size_t end) {
        if (!batch_) batch_ = std::make_shared<Batch>();
        batch_->items.push_back({Json(), text, begin, end, std::nullopt, nullptr, false});
        if (batch_->items.size() >= BATCH_SIZE) submit();
    }

    // Every relation added so far checked and handed back; rethrows the
    // first check that failed outright.
    void finish() {
        submit();
        while (!in_order_.empty()) hand_over_front();
    }

  private:
    static constexpr std::size_t BATCH_SIZE = 64;

    struct Batch {
        std::vector<Outcome> items;
        bool done = false;  // guarded by mutex_
    };

    static void check(Batch& batch, const RegistryView& registry, int fd, const Reduce& reduce) {
        std::string bytes;
        for (Outcome& item : batch.items) {
            try {
                if (item.parsed) {
                    // Parsed by the reader already (the reading one relation
                    // after another): nothing to read again.
                } else if (item.text.empty() && item.end > item.begin) {
                    // The buffer only grows, so it is not filled anew for every relation.
                    const std::size_t size = item.end - item.begin;
                    if (bytes.size() < size) bytes.resize(std::max(size, 2 * bytes.size()));
                    read_range(fd, item.begin, bytes.data(), size);
                    item.relation = core::parse_json_nested(std::string_view(bytes.data(), size), 2);
                } else if (!item.text.empty()) {
                    item.relation = core::parse_json_nested(item.text, 2);
                }
                item.rejection = rejection(item.relation, registry);
                if (!item.rejection && reduce) item.relation = reduce(item.relation);
            } catch (...) {
                item.error = std::current_exception();
            }
        }
    }

    void submit() {
        if (!batch_) return;
        std::shared_ptr<Batch> batch = std::move(batch_);
        batch_.reset();
        in_order_.push_back(batch);
        if (workers_.empty()) {
            check(*batch, registry_, fd_, reduce_);
            batch->done = true;
        } else {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                todo_.push_back(batch);
            }
            work_cv_.notify_one();
        }
        // Hand back what is ready, and hold the parser when too much is waiting.
        while (!in_order_.empty() && (ready(*in_order_.front()) || in_order_.size() > 4 * workers_.size() + 2)) {
            hand_over_front();
        }
    }

    bool ready(const Batch& batch) {
        std::lock_guard<std::mutex> lock(mutex_);
        return batch.done;
    }

    void hand_over_front() {
        std::shared_ptr<Batch> batch = in_order_.front();
        {
            std::unique_lock<std::mutex> lock(mutex_);
            done_cv_.wait(lock, [&] { return batch->done; });
        }
        in_order_.pop_front();
        for (Outcome& item : batch->items) {
            if (item.error) std::rethrow_exception(item.error);
            deliver_(std::move(item));
        }
    }

    void work() {
        for (;;) {
            std::shared_ptr<Batch> batch;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                work_cv_.wait(lock, [&] { return stop_ || !todo_.empty(); });
                if (todo_.empty()) return;
                batch = todo_.front();
                todo_.pop_front();
            }
            check(*batch, registry_, fd_, reduce_);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                batch->done = true;
            }
            done_cv_.notify_all();
        }
    }

    const RegistryView& registry_;
    Deliver deliver_;
    int fd_;
    Reduce reduce_;
    std::shared_ptr<Batch> batch_;                 // being filled (parser thread)
    std::deque<std::shared_ptr<Batch>> in_order_;  // submitted, not handed back (parser thread)
    std::mutex mutex_;
    std::condition_variable work_cv_, done_cv_;
    std::deque<std::shared_ptr<Batch>> todo_;  // guarded by mutex_
    bool stop_ = false;                        // guarded by mutex_
    std::vector<std::thread> workers_;
};

// Hands the outcomes of the checks to the sink in file order, keeping the
// rejections for the warnings.
struct Tally {
    const AcceptedSink& sink;
    std::vector<std::string> rejected;
    std::size_t index = 0;

    void operator()(RelationChecks::Outcome&& outcome) {
        if (outcome.rejection) {
            rejected.push_back("relation[" + std::to_string(index) + "] rejected: " + *outcome.rejection);
        } else {
            sink.accept(std::move(outcome.relation), outcome.begin, outcome.end);
        }
        ++index;
    }
    void restart() {
        rejected.clear();
        index = 0;
    }
};

// The relations of a manifest whose list plainly lies where the quick scan
// found it, parsed and checked on several threads: the text is valid exactly
// when its skeleton and every relation parse. Absent when anything fails to
// parse or a check fails outright; the reading one relation after another
// then tells exactly what went wrong.
std::optional<bool> accepted_in_parallel(const ManifestText& manifest, const core::ArrayLayout& layout,
                                         const RegistryView& registry, const AcceptedSink& sink, int fd = -1) {
    if (!core::try_parse_json(layout.skeleton)) return std::nullopt;
    if (layout.elements.empty()) {
        warn_once(manifest, "yields no relation: relations is empty");
        return false;
    }
    Tally tally{sink, {}, 0};
    try {
        RelationChecks checks(
            registry, [&](RelationChecks::Outcome&& outcome) { tally(std::move(outcome)); }, fd, sink.reduce);
        const std::string_view text = manifest.content;
        for (const auto& [begin, end] : layout.elements) {
            checks.add_text(fd >= 0 ? std::string_view() : text.substr(begin, end - begin), begin, end);
        }
        checks.finish();
    } catch (...) {
        return std::nullopt;
    }
    for (const std::string& message : tally.rejected) warn_once(manifest, message);
    return true;
}

// Checks one manifest text relation by relation, without holding the whole
// list. Warnings wait until the text has parsed to its end, since a manifest
// that is not valid JSON as a whole yields nothing; false tells the sink to
// drop what it took.
bool accepted_relations(const ManifestText& manifest, const RegistryView& registry, const AcceptedSink& sink) {
    if (const std::optional<core::ArrayLayout> layout = core::layout_member_array(manifest.content, "relations")) {
        if (const std::optional<bool> accepted = accepted_in_parallel(manifest, *layout, registry, sink)) {
            return *accepted;
        }
        sink.restart();
    }
    Tally tally{sink, {}, 0};
    int current = -1;
    RelationChecks checks(
        registry, [&](RelationChecks::Outcome&& outcome) { tally(std::move(outcome)); }, -1, sink.reduce);
    const core::ElementSink element = [&](Json&& relation, std::size_t begin, std::size_t end, int occurrence) {
        if (occurrence != current) {
            // Only the later of two lists counts.
            checks.finish();
            if (current >= 0) sink.restart();
            tally.restart();
            current = occurrence;
        }
        checks.add(std::move(relation), begin, end);
    };
    Json parsed;
    try {
        try {
            parsed = core::parse_json_streaming(manifest.content, "relations", element);
        } catch (...) {
            // A check of an earlier relation that failed outright is what a
            // reading one relation after another would have met first.
            checks.finish();
            throw;
        }
        checks.finish();
    } catch (const core::JsonParseError& e) {
        // A text that stops before its last brace was cut short (a copy or a
        // write that did not finish), which says more than where parsing stopped.
        const std::string& text = manifest.content;
        const std::size_t last = text.find_last_not_of(" \t\r\n");
        const bool cut_short = last != std::string::npos && text[last] != '}';
        warn_once(manifest, std::string("yields no relation: ") +
                                (cut_short ? "the file is cut short, its JSON ends before it is complete: "
                                           : "cannot be read: ") +
                                e.what());
        return false;
    } catch (const std::exception& e) {
        warn_once(manifest, std::string("yields no relation: cannot be read: ") + e.what());
        return false;
    }
    const auto nothing = [&](const char* why) {
        warn_once(manifest, std::string("yields no relation: ") + why);
        return false;
    };
    if (!parsed.is_object()) return nothing("not a JSON object");
    if (!core::get(parsed, "relations").is_array()) return nothing("relations is not a list");
    if (current < 0) return nothing("relations is empty");
    for (const std::string& message : tally.rejected) warn_once(manifest, message);
    return true;
}

// Reads and checks the manifest as it is on disk now: no file gives nothing
// (the owned-PDF registry is not even looked at), a file that cannot be read
// gives nothing with a warning.
void read_knowledge(const fs::path& path, ManifestText& text, const AcceptedSink& sink) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return;
    text.digest.reset();
    // Only a regular file is read: a pipe would wait for a writer for ever.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        text.content.clear();
        warn_once(text, S_ISDIR(st.st_mode) ? "yields no relation: it is a folder, not a file"
                                            : "yields no relation: it is not a regular file (a pipe or a device)");
        return;
    }
    const RegistryView registry = RegistryView::current();
    try {
        text.content = core::read_file(path);
    } catch (const std::exception& e) {
        text.content.clear();
        warn_once(text, std::string("yields no relation: cannot be read: ") + e.what());
        return;
    }
    if (!accepted_relations(text, registry, sink)) sink.restart();
}

// Reads a manifest through an open descriptor in blocks, so that a large one
// never sits in memory whole: a quick scan finds the relations, which are
// then read back, parsed and checked side by side. A text the scan cannot
// take is read whole and checked the plain way. The descriptor must stand on
// the file whose state is `size` bytes.
void read_knowledge_blocks(int fd, long long size, const RegistryView& registry, ManifestText& text,
                           const AcceptedSink& sink) {
    core::ArrayLayoutScanner scanner("relations");
    std::string block(1 << 20, '\0');
    long long offset = 0;
    bool shaped = true;
    for (;;) {
        const ssize_t n = ::pread(fd, block.data(), block.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            shaped = false;
            break;
        }
        if (n == 0) break;
        offset += n;
        if (!scanner.feed(std::string_view(block.data(), static_cast<std::size_t>(n)))) {
            shaped = false;
            break;
        }
    }
    std::string().swap(block);
    if (shaped && offset == size) {
        if (const std::optional<core::ArrayLayout> layout = scanner.finish()) {
            text.fd = fd;
            if (const std::optional<bool> accepted = accepted_in_parallel(text, *layout, registry, sink, fd)) {
                if (!*accepted) sink.restart();
                return;
            }
            sink.restart();
        }
    }
    text.fd = -1;
    text.digest.reset();
    text.content.assign(static_cast<std::size_t>(std::max(size, 0LL)), '\0');
    try {
        read_range(fd, 0, text.content);
    } catch (const std::exception& e) {
        text.content.clear();
        warn_once(text, std::string("yields no relation: cannot be read: ") + e.what());
        return;
    }
    if (!accepted_relations(text, registry, sink)) sink.restart();
}

// ---- the manifest kept in memory ------------------------------------------------------------
//
// Every link of every search asks for a relation, so a reading of the
// manifest is kept per state of its file: for each accepted relation its
// place in the file, the fields a lookup filters on, and an index by its two
// codes. A relation's text is read back through a descriptor kept open on the
// very file that was checked, so the memory does not grow with the manifest.
// The state is looked at again for every lookup: a manifest replaced, removed
// or made unreadable takes effect at the next link, exactly as if it were
// read anew.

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

std::optional<FileState> file_state(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return state_of(path, st);
}

// File times come from a coarse clock, so a file written twice within one tick
// can keep its state. A reading is trusted on the state alone only when the
// file was last changed well before it was read; until then each lookup
// compares the content's digest as well.
constexpr long long SETTLED_MARGIN_NS = 2000000000LL;

// One accepted relation of a kept reading: where its text lies and what a
// lookup filters on (absent where the field is not text).
struct KeptRelation {
    std::size_t begin = 0;
    std::size_t size = 0;
    std::optional<std::string> discipline;
    std::optional<std::string> quota_edition;
    std::optional<std::string> bill_edition;
};

std::optional<std::string> text_field(const Json& relation, std::string_view key) {
    const Json& value = core::get(relation, key);
    if (!value.is_string()) return std::nullopt;
    return core::as_text(value);
}

std::string codes_key(const std::string& bill, const std::string& quota) { return bill + '\n' + quota; }

std::string codes_key_of(const Json& relation) {
    return codes_key(normalize_code(core::get(relation, "bill_code")),
                     normalize_code(core::get(relation, "quota_code")));
}

}  // namespace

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

namespace {

using detail::FoundRelation;
using Found = std::shared_ptr<const FoundRelation>;

// A reading of one manifest state.
class KnowledgeIndex {
  public:
    KnowledgeIndex() = default;
    // `file`: the descriptor the relations were read through.
    KnowledgeIndex(std::unique_ptr<core::Fd> file, std::vector<KeptRelation> relations,
                   std::unordered_map<std::string, std::vector<std::size_t>> by_codes)
        : relations_(std::move(relations)), by_codes_(std::move(by_codes)), file_(std::move(file)) {}

    // The accepted relations in file order.
    std::vector<Json> all() const {
        std::vector<Json> out;
        out.reserve(relations_.size());
        for (const KeptRelation& r : relations_) out.push_back(found_at(r)->relation());
        return out;
    }

    Found first(const std::string& key, std::string_view discipline, std::string_view quota_edition,
                std::string_view bill_edition) const {
        const auto found = by_codes_.find(key);
        if (found == by_codes_.end()) return nullptr;
        const auto matches = [](const std::optional<std::string>& value, std::string_view wanted) {
            return wanted.empty() || (value && *value == wanted);
        };
        for (const std::size_t position : found->second) {
            const KeptRelation& r = relations_[position];
            if (matches(r.discipline, discipline) && matches(r.quota_edition, quota_edition) &&
                matches(r.bill_edition, bill_edition)) {
                return found_at(r);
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

    Found found_at(const KeptRelation& r) const {
        {
            std::lock_guard<std::mutex> lock(parsed_lock_);
            if (const auto found = parsed_.find(r.begin); found != parsed_.end()) return found->second;
            if (const auto found = older_.find(r.begin); found != older_.end()) return keep(r.begin, found->second);
        }
        std::string bytes(r.size, '\0');
        read_range(file_->get(), r.begin, bytes);
        auto relation = std::make_shared<const FoundRelation>(core::parse_json_nested(bytes, 2));
        std::lock_guard<std::mutex> lock(parsed_lock_);
        return keep(r.begin, std::move(relation));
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

    std::vector<KeptRelation> relations_;
    std::unordered_map<std::string, std::vector<std::size_t>> by_codes_;  // codes -> positions, file order
    std::unique_ptr<core::Fd> file_;
    mutable std::mutex parsed_lock_;
    // By the relation's place in the file.
    mutable std::unordered_map<std::size_t, Found> parsed_;
    mutable std::unordered_map<std::size_t, Found> older_;
};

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

// What the lookups of one moment see: a kept reading, or (when nothing may be
// kept) the relations read just now.
struct KnowledgeView {
    std::shared_ptr<const KnowledgeIndex> index;
    std::vector<Json> fresh;  // when index is null

    std::vector<Json> all() const { return index ? index->all() : fresh; }

    Found first(const std::string& key, std::string_view discipline, std::string_view quota_edition,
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
};

KnowledgeView read_fresh(const fs::path& path) {
    KnowledgeView view;
    ManifestText text{path, {}, std::nullopt};
    ++g_knowledge_readings;
    read_knowledge(path, text,
                   {[&](Json&& relation, std::size_t, std::size_t) { view.fresh.push_back(std::move(relation)); },
                    [&] { view.fresh.clear(); }});
    return view;
}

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
    const bool settles = std::max(state->mtime_ns, state->ctime_ns) < read_at - SETTLED_MARGIN_NS;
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
    std::vector<KeptRelation> relations;
    std::unordered_map<std::string, std::vector<std::size_t>> by_codes;
    read_knowledge_blocks(
        file->get(), state->size, registry, text,
        {[&](Json&& relation, std::size_t begin, std::size_t end) {
             by_codes[codes_key_of(relation)].push_back(relations.size());
             relations.push_back({begin, end - begin, text_field(relation, "discipline"),
                                  text_field(relation, "quota_edition"), text_field(relation, "bill_edition")});
         },
         [&] {
             relations.clear();
             by_codes.clear();
         },
         [](const Json& relation) {
             // The fields this index keeps of a relation.
             Json kept = Json::object();
             core::reserve_members(kept, 5);
             for (const char* key : {"bill_code", "quota_code", "discipline", "quota_edition", "bill_edition"}) {
                 kept[key] = core::get(relation, key);
             }
             return kept;
         }});
    // A reading that is not settled is compared by its digest at the next
    // lookups.
    const std::string digest = settles ? std::string() : text.content_digest();
    std::string().swap(text.content);
    auto index = std::make_shared<const KnowledgeIndex>(std::move(file), std::move(relations), std::move(by_codes));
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

}  // namespace

namespace detail {
void use_kept_knowledge_for_testing(bool enabled) {
    g_keep_knowledge.store(enabled, std::memory_order_relaxed);
    KnowledgeMemory& memory = knowledge_memory();
    std::lock_guard<std::mutex> lock(memory.lock);
    memory.kept.clear();
}
int knowledge_readings_for_testing() { return g_knowledge_readings.load(); }
}  // namespace detail

// A kept relation that cannot be read back (the file failed underneath the
// descriptor) is looked up in a fresh reading instead.
std::vector<Json> load_knowledge(const fs::path& manifest_path) {
    try {
        return knowledge_view(manifest_path).all();
    } catch (const std::exception&) {
        return read_fresh(manifest_path).all();
    }
}

std::optional<Json> relation_for(const Json& bill_code, const Json& quota_code, std::string_view discipline,
                                 std::string_view quota_edition, std::string_view bill_edition,
                                 const fs::path& manifest_path) {
    const Found found =
        KnowledgeLookup(manifest_path).find(bill_code, quota_code, discipline, quota_edition, bill_edition);
    if (!found) return std::nullopt;
    return found->relation();
}

void prepare_knowledge(const fs::path& manifest_path) {
    const std::optional<FileState> state = file_state(manifest_path);
    if (!g_keep_knowledge.load(std::memory_order_relaxed) || !state || !state->regular) return;
    if (!RegistryView::current().hashes) return;
    try {
        knowledge_view(manifest_path);
    } catch (const std::exception&) {
        // The lookup that needs the relation reads it again and says why.
    }
}

struct KnowledgeLookup::Reading {
    KnowledgeView view;
};

KnowledgeLookup::KnowledgeLookup(fs::path manifest_path) : path_(std::move(manifest_path)) {
    try {
        reading_ = std::make_unique<const Reading>(Reading{knowledge_view(path_)});
    } catch (const std::exception&) {
        // Each lookup reads the manifest afresh instead.
    }
}

KnowledgeLookup::~KnowledgeLookup() = default;

// A kept relation that cannot be read back (the file failed underneath the
// descriptor) is looked up in a fresh reading instead.
std::shared_ptr<const FoundRelation> KnowledgeLookup::find(const Json& bill_code, const Json& quota_code,
                                                           std::string_view discipline, std::string_view quota_edition,
                                                           std::string_view bill_edition) const {
    const std::string key = codes_key(normalize_code(bill_code), normalize_code(quota_code));
    if (reading_) {
        try {
            return reading_->view.first(key, discipline, quota_edition, bill_edition);
        } catch (const std::exception&) {
        }
    }
    return read_fresh(path_).first(key, discipline, quota_edition, bill_edition);
}

namespace {

// A relation counts when its codes are those of the records its ids name:
// one whose codes were changed after review (so that they lead to another
// record) is no evidence for the record found under them.
bool names_link_records(const Json& relation, const Json& link, const RecordCodes& record_codes) {
    const auto codes_disagree = [&](const char* id_key, const char* code_key) {
        const std::string named = core::get_text(relation, id_key);
        const std::string here = core::get_text(link, id_key);
        if (here.empty() || named == here) return false;  // the link is the record it names
        const std::optional<std::string> stored = record_codes ? record_codes(named) : std::nullopt;
        return !stored || normalize_code(Json(*stored)) != normalize_code(core::get(relation, code_key));
    };
    if (!codes_disagree("quota_record_id", "quota_code") && !codes_disagree("bill_record_id", "bill_code")) return true;
    static std::mutex warned_lock;
    static std::set<std::string> warned;
    const std::string what = core::get_text(relation, "bill_code") + "->" + core::get_text(relation, "quota_code") +
                             " names " + core::get_text(relation, "bill_record_id") + " and " +
                             core::get_text(relation, "quota_record_id") + ", the catalogue's records are " +
                             core::get_text(link, "bill_record_id") + " and " + core::get_text(link, "quota_record_id");
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(warned_lock);
        first = warned.insert(what).second;
    }
    if (first) knowledge_log().warning("relation " + what + "; not counted");
    return false;
}

}  // namespace

Json& KnowledgeLookup::attach(Json& link, const Json& bill_code, const RecordCodes& record_codes) const {
    const std::string quota_edition = core::get_text_truthy(link, "quota_edition", core::get_text(link, "edition"));
    const std::string bill_edition = core::get_text_truthy(link, "standard_edition", core::get_text(link, "edition"));
    Found found =
        find(bill_code, core::get(link, "code"), core::get_text(link, "discipline"), quota_edition, bill_edition);
    if (found && !names_link_records(found->relation(), link, record_codes)) found.reset();
    if (!found) {
        link["review_status"] = "PENDING_HUMAN_REVIEW";
        link["relation_evidence_status"] = "RELATION_MISSING";
        return link;
    }
    found->check_evidence();
    const Json& relation = found->relation();
    for (const char* key : {"role", "parameter_conditions", "applicability", "exclusions", "source_pdf", "source_pages",
                            "production_provenance", "evidence", "evidence_hash", "review_note", "review_status"}) {
        link[key] = core::get(relation, key);
    }
    link["relation_evidence_status"] = "VERIFIED";
    return link;
}

Json& attach_relation_evidence(Json& link, const Json& bill_code, const fs::path& manifest_path,
                               const RecordCodes& record_codes) {
    return KnowledgeLookup(manifest_path).attach(link, bill_code, record_codes);
}

RelationDiagnostic relation_diagnostic(const Json& search_result, std::string_view bill_code) {
    std::vector<const Json*> links;
    for (const Json& link : core::get_list(search_result, "links")) {
        if (link.is_object()) links.push_back(&link);
    }
    long long quota_count = 0;
    for (const Json& quota : core::get_list(search_result, "quotas")) {
        if (quota.is_object()) ++quota_count;
    }
    RelationDiagnostic diagnostic;
    const bool none_reviewed = std::none_of(links.begin(), links.end(),
                                            [](const Json* link) { return core::has_key(*link, "review_status"); });
    const auto verified = std::count_if(links.begin(), links.end(), [](const Json* link) {
        return core::get(*link, "review_status") == Json("VERIFIED");
    });
    if (!links.empty() && none_reviewed) {
        diagnostic.status = "STRUCTURED_RELATION_AVAILABLE";
        diagnostic.reason = "测试或调用方已提供结构化清单定额关系";
        diagnostic.verified_relation_count = static_cast<long long>(links.size());
    } else if (verified > 0) {
        diagnostic.status = "VERIFIED_RELATION_AVAILABLE";
        diagnostic.reason = "已存在 PDF 证据化清单定额关系";
        diagnostic.verified_relation_count = static_cast<long long>(verified);
    } else if (quota_count > 0) {
        diagnostic.status = "QUOTA_IN_POOL_BUT_NOT_VERIFIED";
        diagnostic.reason = "候选定额已进入池，但没有通过 PDF 证据化关系审核";
        diagnostic.candidate_quota_count = quota_count;
    } else if (!bill_code.empty()) {
        diagnostic.status = "QUOTA_NOT_IN_CANDIDATE_POOL";
        diagnostic.reason = "已识别清单，但当前定额候选池为空";
        diagnostic.candidate_quota_count = 0;
    } else {
        diagnostic.status = "NO_RELIABLE_BILL";
        diagnostic.reason = "没有可靠清单候选";
    }
    return diagnostic;
}

ParameterRoute route_parameter_candidates(const Json& work_item, const Json& links) {
    static const core::Regex layer_count_text(R"((?:[一二两三四五]|\d+)\s*[层道遍])");

    Json attributes = Json::object();
    for (const Json& attribute : core::get_list(work_item, "attributes")) {
        if (attribute.is_object()) attributes[core::get_text(attribute, "key")] = core::get(attribute, "value");
    }
    const std::string text = core::get_text(work_item, "source_span");
    const auto scaled = [&](std::string_view key, double factor) -> std::optional<double> {
        const std::optional<double> value = core::get_opt_real(attributes, key);
        if (!value) return std::nullopt;
        return *value * factor;
    };
    const std::map<std::string, std::optional<double>> actual = {{"thickness_mm", scaled("thickness", 1.0)},
                                                                 {"depth_mm", scaled("depth", 1000.0)},
                                                                 {"diameter_mm", scaled("diameter", 1.0)},
                                                                 {"height_mm", scaled("height", 1.0)}};
    ParameterRoute route;
    if (!links.is_array()) return route;
    const bool has_adjustment = std::any_of(links.begin(), links.end(), [](const Json& link) {
        return link.is_object() && core::get_text(link, "role") == "adjustment";
    });

    std::set<std::string> all_missing;
    for (const Json& link : links) {
        if (!link.is_object()) continue;
        Json routed = link;
        const bool is_adjustment = core::get_text(link, "role") == "adjustment";
        std::vector<std::string> conflicts;
        std::vector<std::string> missing;
        for (const Json& condition : link_conditions(link)) {
            const std::string field = core::get_text(condition, "field");
            const std::string op = core::get_text(condition, "operator");
            const Json& value = core::get(condition, "value");
            if (one_of(TEXT_BRANCH_FIELDS, field)) {
                const std::vector<std::string> tokens =
                    value.is_array() ? core::text_list(value) : std::vector<std::string>{core::as_text(value)};
                if (field == "root_type" && !core::contains_any(text, {"土球", "裸根"})) {
                    missing.emplace_back("root_type");
                    continue;
                }
                if (field == "height_band" &&
                    !core::contains_any(text, {"以内", "以外", "不超过", "超过", "小于等于", "大于"})) {
                    continue;
                }
                if (field == "material_variant" &&
                    !core::contains_any(text, {"中粒式", "细粒式", "粗粒式", "透水", "OCFG"})) {
                    // A permeable or open-graded variant must be named; a plain
                    // grade left unsaid does not exclude the link.
                    if (std::any_of(tokens.begin(), tokens.end(),
                                    [](const std::string& t) { return t == "透水" || t == "OCFG"; })) {
                        conflicts.push_back("PDF文本分支不匹配：" + field);
                    }
                    continue;
                }
                const bool token_found = std::any_of(tokens.begin(), tokens.end(), [&](const std::string& token) {
                    return !token.empty() && core::contains(text, token);
                });
                if (!token_found) conflicts.push_back("PDF文本分支不匹配：" + field);
            } else if (one_of(NUMERIC_FIELDS, field)) {
                const std::string name = without_mm(field);
                const std::optional<double> a = actual.at(field);
                if (!a) {
                    // A step (每增减1cm) only scales a base that asks for the value itself.
                    if (op != "STEP") missing.push_back(name);
                    continue;
                }
                // Verified manifests hold numbers; a condition without one cannot be compared.
                const std::optional<double> e = core::to_opt_real(value);
                if (!e) continue;
                const std::string expected = core::fmt_g(*e);
                const std::string input = core::fmt_g(*a);
                const bool differs = std::abs(*a - *e) > 0.000001;
                if (field == "height_mm" && op == ">" && core::contains_any(text, {"以外", "超过", "大于"})) continue;
                if (op == "STEP") continue;
                if (op == "BASE") {
                    if (differs && !is_adjustment) {
                        if (has_adjustment) {
                            routed["parameter_route_status"] = "BASE_REQUIRES_ADJUSTMENT";
                        } else {
                            conflicts.push_back("PDF基准" + name + "为" + expected + "mm，输入为" + input + "mm");
                        }
                    }
                } else if (op == "<=" && *a > *e) {
                    conflicts.push_back("PDF" + name + "上限为" + expected + "mm，输入为" + input + "mm");
                } else if (op == ">=" && *a < *e) {
                    conflicts.push_back("PDF" + name + "下限为" + expected + "mm，输入为" + input + "mm");
                } else if (op == ">" && *a <= *e) {
                    conflicts.push_back("PDF" + name + "下限（不含）为" + expected + "mm，输入为" + input + "mm");
                } else if (op == "=" && differs) {
                    conflicts.push_back("PDF" + name + "为" + expected + "mm，输入为" + input + "mm");
                }
            } else if (field == "construction_method") {
                if (!core::contains(text, core::as_text(value))) missing.emplace_back("construction_method");
            } else if (field == "layer_count") {
                if (core::get(attributes, "layers").is_null() && !layer_count_text.test(text)) {
                    missing.emplace_back("layer_count");
                }
            }
        }
        if (!conflicts.empty()) {
            routed["parameter_route_status"] = "CONFLICT";
            routed["parameter_route_conflicts"] = core::to_json_list(conflicts);
            route.excluded.push_back(std::move(routed));
            continue;
        }
        if (!core::truthy_at(routed, "parameter_route_status")) {
            routed["parameter_route_status"] = missing.empty() ? "RESOLVED" : "MISSING";
        }
        routed["parameter_route_missing_fields"] = core::to_json_list(missing);
        all_missing.insert(missing.begin(), missing.end());
        route.allowed.push_back(std::move(routed));
    }
    route.missing_fields.assign(all_missing.begin(), all_missing.end());
    return route;
}

std::string knowledge_trust_level(const Json& relation) {
    if (core::get_text(relation, "review_status") != "VERIFIED") return "PENDING_HUMAN_REVIEW";
    const std::string method = core::get_text(relation, "verification_method");
    if (method == "HUMAN_PDF_REVIEW") return "HUMAN_PROFESSIONAL_VERIFIED";
    if (method == "AUTOMATED_PDF_EVIDENCE") return "PDF_EVIDENCE_VERIFIED";
    return "PENDING_HUMAN_REVIEW";
}

}  // namespace yh::catalogue
