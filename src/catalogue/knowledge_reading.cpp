#include "catalogue/knowledge_reading.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "catalogue/knowledge_provenance.h"
#include "core/atomic_file.h"
#include "core/posix_file.h"
#include "core/workers.h"

namespace yh::catalogue::knowledge_detail {

namespace fs = std::filesystem;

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

void read_range(int fd, std::size_t offset, std::string& bytes) { read_range(fd, offset, bytes.data(), bytes.size()); }

namespace {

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
        // One checker per core the process may run on (the parser is one).
        const std::size_t helpers = std::min<std::size_t>(core::allowed_cores() - 1, 7);
        for (std::size_t i = 0; i < helpers; ++i) workers_.emplace_back([this] { work(); });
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

}  // namespace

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

}  // namespace yh::catalogue::knowledge_detail
