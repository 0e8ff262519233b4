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

namespace yh::catalogue::detail {

namespace {

constexpr std::uint8_t NULL_TITLE = 1;
constexpr std::uint8_t NULL_TEXT = 2;
constexpr std::uint8_t NULL_CODE = 4;

std::atomic<bool> g_use_masks{true};

// The texts of the copy live in large blocks of their own, not in one
// string each: on a catalogue of 200k chunks the headers and the allocator's
// share of five strings per chunk were more than the texts themselves.
class TextStore {
  public:
    std::string_view keep(std::string_view text) {
        if (text.empty()) return {};
        char* at = nullptr;
        if (text.size() > BLOCK / 4) {
            // A long text has a block of its own.
            large_.push_back(std::make_unique<char[]>(text.size()));
            at = large_.back().get();
        } else {
            if (blocks_.empty() || BLOCK - used_ < text.size()) {
                blocks_.push_back(std::make_unique<char[]>(BLOCK));
                used_ = 0;
            }
            at = blocks_.back().get() + used_;
            used_ += text.size();
        }
        std::copy(text.begin(), text.end(), at);
        return {at, text.size()};
    }

  private:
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

std::shared_ptr<const ChunkTexts> read_chunk_texts(const Connection& connection) {
    auto texts = std::make_shared<ChunkTexts>();
    Statement st =
        connection.prepare("SELECT chunk_id, chunk_type, edition, discipline, title, text, code FROM chunks");
    while (st.step()) {
        Entry e;
        e.chunk_id = texts->store.keep(st.text(0));
        e.type = texts->intern(st.text(1));
        e.edition = texts->intern(st.text(2));
        e.discipline = texts->intern(st.text(3));
        if (st.is_null(4)) {
            e.nulls |= NULL_TITLE;
        } else {
            const std::string title = st.text(4);
            e.title_chars = core::length(title);
            const std::string lower = core::ascii_lower(title);
            e.title = texts->store.keep(lower);
            e.compact_title = lower.find(' ') == std::string::npos
                                  ? e.title
                                  : texts->store.keep(core::replace_all(lower, " ", ""));
        }
        if (st.is_null(5)) {
            e.nulls |= NULL_TEXT;
        } else {
            e.text = texts->store.keep(core::ascii_lower(st.text(5)));
        }
        if (st.is_null(6)) {
            e.nulls |= NULL_CODE;
        } else {
            e.code = texts->store.keep(core::ascii_lower(st.text(6)));
        }
        e.title_mask = TitleMask::of(e.title);
        e.text_mask = TextMask::of(e.text);
        e.code_mask = CodeMask::of(e.code);
        texts->entries.push_back(std::move(e));
    }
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
    std::shared_ptr<const ChunkTexts> texts = read_chunk_texts(connection);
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

void use_like_masks_for_testing(bool enabled) { g_use_masks.store(enabled, std::memory_order_relaxed); }

}  // namespace yh::catalogue::detail
