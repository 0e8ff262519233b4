#include "catalogue/scans/like_scan.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "catalogue/scans/file_stamp.h"
#include "catalogue/scans/pair_mask.h"
#include "core/text.h"
#include "core/workers.h"

namespace yh::catalogue::detail {

namespace {

constexpr std::uint8_t NULL_TITLE = 1;
constexpr std::uint8_t NULL_TEXT = 2;
constexpr std::uint8_t NULL_CODE = 4;

std::atomic<bool> g_use_masks{true};
// The test seam's count of rowid ranges for reading the copy (0: as the cores allow).
std::atomic<std::size_t> g_ranges_for_testing{0};

// The texts of the copy live in large blocks of their own, not in one
// string each: on a catalogue of 200k chunks the headers and the allocator's
// share of five strings per chunk were more than the texts themselves.
class TextStore {
  public:
    std::string_view keep(std::string_view text) {
        char* at = room(text.size());
        std::copy(text.begin(), text.end(), at);
        return {at, text.size()};
    }

    // The text with ASCII capitals made small, as core::ascii_lower spells
    // it, written straight into the store.
    std::string_view keep_ascii_lower(std::string_view text) {
        char* at = room(text.size());
        std::transform(text.begin(), text.end(), at,
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        return {at, text.size()};
    }

    // Takes over the other store's blocks: the texts it handed out stay where
    // they are.
    void absorb(TextStore&& other) {
        if (!other.blocks_.empty()) used_ = other.used_;
        for (auto& block : other.blocks_) blocks_.push_back(std::move(block));
        for (auto& block : other.large_) large_.push_back(std::move(block));
        other.blocks_.clear();
        other.large_.clear();
    }

  private:
    // Room for `size` bytes. The blocks are not cleared first: every byte
    // handed out is written before it is read.
    char* room(std::size_t size) {
        if (size == 0) return nullptr;
        if (size > BLOCK / 4) {
            // A long text has a block of its own.
            large_.push_back(std::make_unique_for_overwrite<char[]>(size));
            return large_.back().get();
        }
        if (blocks_.empty() || BLOCK - used_ < size) {
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(BLOCK));
            used_ = 0;
        }
        char* at = blocks_.back().get() + used_;
        used_ += size;
        return at;
    }

    static constexpr std::size_t BLOCK = std::size_t{1} << 20;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::vector<std::unique_ptr<char[]>> large_;
    std::size_t used_ = 0;
};

struct Entry {
    std::string_view chunk_id;
    std::uint32_t type = 0;
    std::uint32_t edition = 0;
    std::uint32_t discipline = 0;
    std::string_view title;          // ASCII lower case
    std::string_view compact_title;  // the same without U+0020 (the same bytes when it has none)
    std::string_view text;
    std::string_view code;
    std::size_t title_chars = 0;
    std::uint8_t nulls = 0;
    TitleMask title_mask;
    TextMask text_mask;
    CodeMask code_mask;
};

// The entries of one scope, in scan order.
using ScopeEntries = std::vector<const Entry*>;

struct ChunkTexts {
    std::vector<std::string> names;  // interned types, editions and disciplines
    TextStore store;                 // the entries' texts
    std::vector<Entry> entries;      // scan order
    // The entries of each scope met so far: a recall walks only its scope's
    // entries instead of testing every chunk of the catalogue.
    mutable std::mutex scopes_lock;
    mutable std::vector<std::pair<std::string, std::shared_ptr<const ScopeEntries>>> scopes;

    std::uint32_t intern(const std::string& value) {
        const auto it = std::find(names.begin(), names.end(), value);
        if (it != names.end()) return static_cast<std::uint32_t>(it - names.begin());
        names.push_back(value);
        return static_cast<std::uint32_t>(names.size() - 1);
    }
    std::optional<std::uint32_t> find(const std::string& value) const {
        const auto it = std::find(names.begin(), names.end(), value);
        if (it == names.end()) return std::nullopt;
        return static_cast<std::uint32_t>(it - names.begin());
    }
};

constexpr const char* CHUNK_TEXTS_SQL =
    "SELECT chunk_id, chunk_type, edition, discipline, title, text, code FROM chunks";

// Appends the rows the statement gives to the copy, in its order.
void read_rows(Statement& st, ChunkTexts& texts) {
    // A column's text as Statement::text gives it, without a copy when it
    // is valid UTF-8 (nearly always); `spare` holds the mended text else.
    std::string spare;
    const auto column = [&](int i) -> std::string_view {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.handle(), i));
        if (p == nullptr) return {};
        const std::string_view raw(p, static_cast<std::size_t>(sqlite3_column_bytes(st.handle(), i)));
        if (core::is_valid_utf8(raw)) return raw;
        spare = core::sanitize_utf8(raw);
        return spare;
    };
    while (st.step()) {
        Entry e;
        e.chunk_id = texts.store.keep(column(0));
        e.type = texts.intern(st.text(1));
        e.edition = texts.intern(st.text(2));
        e.discipline = texts.intern(st.text(3));
        if (st.is_null(4)) {
            e.nulls |= NULL_TITLE;
        } else {
            const std::string_view title = column(4);
            e.title_chars = core::length(title);
            e.title = texts.store.keep_ascii_lower(title);
            e.compact_title = e.title.find(' ') == std::string_view::npos
                                  ? e.title
                                  : texts.store.keep(core::replace_all(e.title, " ", ""));
        }
        if (st.is_null(5)) {
            e.nulls |= NULL_TEXT;
        } else {
            e.text = texts.store.keep_ascii_lower(column(5));
        }
        if (st.is_null(6)) {
            e.nulls |= NULL_CODE;
        } else {
            e.code = texts.store.keep_ascii_lower(column(6));
        }
        e.title_mask = TitleMask::of(e.title);
        e.text_mask = TextMask::of(e.text);
        e.code_mask = CodeMask::of(e.code);
        texts.entries.push_back(std::move(e));
    }
}

// The copy read in rowid ranges side by side, each on a connection of its
// own, and joined in range order: the same entries in the same order as one
// walk of the table (which goes in rowid order), in a fraction of the time
// on a catalogue of 200k chunks. Absent when the ranges cannot be read (the
// caller then reads the table in one walk).
std::shared_ptr<ChunkTexts> read_chunk_texts_in_ranges(const Connection& connection, const FileStamp& file) {
    const std::size_t forced = g_ranges_for_testing.load(std::memory_order_relaxed);
    const long long MIN_ROWS_PER_RANGE = forced > 0 ? 1 : 4096;
    const std::size_t ranges = forced > 0 ? forced : std::min<std::size_t>(core::allowed_cores(), 4);
    if (file.path.empty() || ranges < 2) return nullptr;
    long long low = 0;
    long long high = 0;
    try {
        Statement bounds = connection.prepare("SELECT min(rowid), max(rowid) FROM chunks");
        if (!bounds.step() || bounds.is_null(0) || bounds.is_null(1)) return nullptr;
        low = bounds.integer(0);
        high = bounds.integer(1);
    } catch (const DatabaseError&) {
        return nullptr;  // a table without rowids, for one
    }
    if (high - low + 1 < MIN_ROWS_PER_RANGE * static_cast<long long>(ranges)) return nullptr;
    const long long step = (high - low + 1) / static_cast<long long>(ranges);

    std::vector<std::unique_ptr<ChunkTexts>> parts(ranges);
    std::atomic<bool> failed{false};
    core::run_side_by_side(ranges, ranges, [&](std::size_t i) {
        try {
            const long long first = low + static_cast<long long>(i) * step;
            const long long last = i + 1 == ranges ? high : first + step - 1;
            Connection own = lease_readonly(file.path);
            Statement st = own.prepare(std::string(CHUNK_TEXTS_SQL) + " WHERE rowid >= ? AND rowid <= ?");
            st.bind(1, first).bind(2, last);
            auto part = std::make_unique<ChunkTexts>();
            read_rows(st, *part);
            parts[i] = std::move(part);
        } catch (...) {
            failed = true;
        }
    });
    if (failed) return nullptr;

    auto texts = std::make_shared<ChunkTexts>();
    std::size_t count = 0;
    for (const auto& part : parts) count += part->entries.size();
    texts->entries.reserve(count);
    for (auto& part : parts) {
        std::vector<std::uint32_t> ids;
        ids.reserve(part->names.size());
        for (const std::string& name : part->names) ids.push_back(texts->intern(name));
        for (Entry& e : part->entries) {
            e.type = ids[e.type];
            e.edition = ids[e.edition];
            e.discipline = ids[e.discipline];
            texts->entries.push_back(e);
        }
        texts->store.absorb(std::move(part->store));
        part.reset();
    }
    return texts;
}

std::shared_ptr<const ChunkTexts> read_chunk_texts(const Connection& connection, const FileStamp& file) {
    if (std::shared_ptr<ChunkTexts> texts = read_chunk_texts_in_ranges(connection, file)) return texts;
    auto texts = std::make_shared<ChunkTexts>();
    Statement st = connection.prepare(CHUNK_TEXTS_SQL);
    read_rows(st, *texts);
    return texts;
}

struct LikeCacheSlot {
    FileStamp file;
    std::shared_ptr<const ChunkTexts> texts;
};

std::mutex g_cache_lock;
std::vector<LikeCacheSlot> g_like_cache;
std::atomic<int> g_like_builds{0};

std::shared_ptr<const ChunkTexts> chunk_texts(const Connection& connection) {
    const FileStamp file = file_stamp(connection);
    std::lock_guard<std::mutex> lock(g_cache_lock);
    for (const LikeCacheSlot& slot : g_like_cache) {
        if (!file.path.empty() && slot.file == file) return slot.texts;
    }
    std::shared_ptr<const ChunkTexts> texts = read_chunk_texts(connection, file);
    ++g_like_builds;
    if (!file.path.empty()) {
        // A replaced file is never read through its old copy again.
        std::erase_if(g_like_cache, [&](const LikeCacheSlot& slot) { return slot.file.path == file.path; });
        g_like_cache.push_back({file, texts});
    }
    return texts;
}

// The scope as interned ids; `empty` when a given value occurs in no chunk.
struct ScopeIds {
    std::vector<std::uint32_t> types;
    std::optional<std::uint32_t> edition;
    std::optional<std::uint32_t> discipline;
    bool empty = false;

    bool holds(const Entry& e) const {
        if (std::find(types.begin(), types.end(), e.type) == types.end()) return false;
        if (edition && e.edition != *edition) return false;
        if (discipline && e.discipline != *discipline) return false;
        return true;
    }
};

ScopeIds scope_ids(const ChunkTexts& texts, const LikeScope& scope) {
    ScopeIds ids;
    for (const std::string& type : scope.chunk_types) {
        if (const auto id = texts.find(type)) ids.types.push_back(*id);
    }
    if (ids.types.empty()) ids.empty = true;
    if (scope.edition) {
        ids.edition = texts.find(*scope.edition);
        if (!ids.edition) ids.empty = true;
    }
    if (scope.discipline) {
        ids.discipline = texts.find(*scope.discipline);
        if (!ids.discipline) ids.empty = true;
    }
    return ids;
}

// The entries of the scope in scan order, gathered on the first use of the
// scope and kept with the copy.
std::shared_ptr<const ScopeEntries> scope_entries(const ChunkTexts& texts, const LikeScope& scope) {
    const std::string key = scope_key(scope);
    std::lock_guard<std::mutex> lock(texts.scopes_lock);
    for (const auto& [known, entries] : texts.scopes) {
        if (known == key) return entries;
    }
    auto entries = std::make_shared<ScopeEntries>();
    const ScopeIds ids = scope_ids(texts, scope);
    if (!ids.empty) {
        for (const Entry& e : texts.entries) {
            if (ids.holds(e)) entries->push_back(&e);
        }
    }
    texts.scopes.emplace_back(key, entries);
    return entries;
}

// A term folded to ASCII lower case: SQLite's LIKE folds nothing else.
class Needle {
  public:
    explicit Needle(const std::string& term)
        : text_(core::ascii_lower(term)),
          masks_(g_use_masks.load(std::memory_order_relaxed)),
          title_mask_(TitleMask::of(text_)),
          text_mask_(TextMask::of(text_)),
          code_mask_(CodeMask::of(text_)) {}
    bool in(std::string_view field) const { return field.find(text_) != std::string_view::npos; }
    bool in_title(const Entry& e) const { return (!masks_ || e.title_mask.may_hold(title_mask_)) && in(e.title); }
    bool in_text(const Entry& e) const { return (!masks_ || e.text_mask.may_hold(text_mask_)) && in(e.text); }
    bool in_code(const Entry& e) const { return (!masks_ || e.code_mask.may_hold(code_mask_)) && in(e.code); }

  private:
    std::string text_;
    bool masks_;
    TitleMask title_mask_;
    TextMask text_mask_;
    CodeMask code_mask_;
};

std::vector<Needle> needles_of(const std::vector<std::string>& terms) {
    std::vector<Needle> out;
    out.reserve(terms.size());
    for (const std::string& term : terms) out.emplace_back(term);
    return out;
}

bool title_holds(const Entry& e, const Needle& n) { return !(e.nulls & NULL_TITLE) && n.in_title(e); }
bool text_holds(const Entry& e, const Needle& n) { return !(e.nulls & NULL_TEXT) && n.in_text(e); }
bool code_holds(const Entry& e, const Needle& n) { return !(e.nulls & NULL_CODE) && n.in_code(e); }

std::size_t row_limit(long long limit) { return limit <= 0 ? 0 : static_cast<std::size_t>(limit); }

}  // namespace

std::string collation_key(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == ' ') --end;
    std::string key(text.substr(0, end));
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

std::string scope_key(const LikeScope& scope) {
    std::string key;
    for (const std::string& type : scope.chunk_types) {
        key += type;
        key += '\x1f';
    }
    key += '\x1e';
    if (scope.edition) key += "e" + *scope.edition;
    key += '\x1e';
    if (scope.discipline) key += "d" + *scope.discipline;
    return key;
}

std::vector<std::string> like_title_ids(const Connection& connection, const LikeScope& scope, const std::string& whole,
                                        const std::vector<std::string>& terms, long long limit) {
    const std::shared_ptr<const ChunkTexts> texts = chunk_texts(connection);
    const std::shared_ptr<const ScopeEntries> entries = scope_entries(*texts, scope);
    if (entries->empty() || terms.empty()) return {};
    const std::vector<Needle> needles = needles_of(terms);
    const std::string whole_needle = core::ascii_lower(whole);

    struct Hit {
        const Entry* entry;
        int score;
    };
    std::vector<Hit> hits;
    for (const Entry* entry : *entries) {
        const Entry& e = *entry;
        if (e.nulls & NULL_TITLE) continue;
        int matched = 0;
        for (const Needle& needle : needles) matched += needle.in_title(e) ? 1 : 0;
        if (matched == 0) continue;
        const bool whole_hit =
            whole_needle.empty() ? e.compact_title.empty() : e.compact_title.find(whole_needle) != std::string_view::npos;
        hits.push_back({&e, (whole_hit ? 100 : 0) + matched});
    }
    const auto before = [](const Hit& a, const Hit& b) {
        if (a.score != b.score) return a.score > b.score;
        if (a.entry->title_chars != b.entry->title_chars) return a.entry->title_chars < b.entry->title_chars;
        return a.entry->chunk_id < b.entry->chunk_id;
    };
    const std::size_t keep = std::min(hits.size(), row_limit(limit));
    std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(keep), hits.end(), before);
    std::vector<std::string> out;
    out.reserve(keep);
    for (std::size_t i = 0; i < keep; ++i) out.emplace_back(hits[i].entry->chunk_id);
    return out;
}

std::vector<std::string> like_every_term_ids(const Connection& connection, const LikeScope& scope,
                                             const std::vector<std::string>& terms, long long limit) {
    const std::shared_ptr<const ChunkTexts> texts = chunk_texts(connection);
    const std::shared_ptr<const ScopeEntries> entries = scope_entries(*texts, scope);
    const std::size_t keep = row_limit(limit);
    std::vector<std::string> out;
    if (entries->empty() || keep == 0) return out;
    const std::vector<Needle> needles = needles_of(terms);
    for (const Entry* entry : *entries) {
        const Entry& e = *entry;
        const bool every = std::all_of(needles.begin(), needles.end(), [&](const Needle& needle) {
            return title_holds(e, needle) || text_holds(e, needle);
        });
        if (!every) continue;
        out.emplace_back(e.chunk_id);
        if (out.size() == keep) break;
    }
    return out;
}

std::vector<std::string> like_any_term_ids(const Connection& connection, const LikeScope& scope,
                                           const std::vector<std::string>& terms, long long limit) {
    const std::shared_ptr<const ChunkTexts> texts = chunk_texts(connection);
    const std::shared_ptr<const ScopeEntries> entries = scope_entries(*texts, scope);
    const std::size_t keep = row_limit(limit);
    std::vector<std::string> out;
    if (entries->empty() || keep == 0 || terms.empty()) return out;
    const std::vector<Needle> needles = needles_of(terms);
    for (const Entry* entry : *entries) {
        const Entry& e = *entry;
        const bool any = std::any_of(needles.begin(), needles.end(), [&](const Needle& needle) {
            return title_holds(e, needle) || text_holds(e, needle) || code_holds(e, needle);
        });
        if (!any) continue;
        out.emplace_back(e.chunk_id);
        if (out.size() == keep) break;
    }
    return out;
}

void clear_like_scan_cache_for_testing() {
    std::lock_guard<std::mutex> lock(g_cache_lock);
    g_like_cache.clear();
}

int like_scan_builds_for_testing() { return g_like_builds.load(); }

void read_like_copy_in_ranges_for_testing(std::size_t ranges) { g_ranges_for_testing.store(ranges); }

void use_like_masks_for_testing(bool enabled) { g_use_masks.store(enabled, std::memory_order_relaxed); }

}  // namespace yh::catalogue::detail
