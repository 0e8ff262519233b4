#include "catalogue/recall.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "catalogue/ranking.h"
#include "catalogue/scans/file_stamp.h"
#include "catalogue/scans/fts_scan.h"
#include "catalogue/scans/like_scan.h"
#include "catalogue/segmenter.h"
#include "core/number_format.h"
#include "core/regex.h"
#include "core/text.h"
#include "foundation/logging.h"

namespace yh::catalogue {

namespace {

const foundation::Logger& recall_log() {
    static const foundation::Logger log("catalogue.recall");
    return log;
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

bool is_short_trade_term(std::string_view word) {
    return listed(DECISIVE_TITLE_TERMS, word) || listed(SHORT_TRADE_TERMS, word);
}

// ---- search terms and their cache ----------------------------------------------

struct QueryAnalysis {
    std::string normalized;  // normalize_query form
    std::vector<std::string> terms;
};

std::vector<std::string> compute_terms(const std::string& normalized) {
    std::vector<std::string> terms;
    for (const std::string& piece : segment_words(normalized)) {
        std::string segment = core::strip(piece);
        if (segment.empty() || listed(STOP_TERMS, segment)) continue;
        const std::size_t n = core::length(segment);
        if (n < 2) continue;
        if (detail::is_cjk_only(segment)) {
            terms.push_back(segment);
            if (n > 2) {
                for (std::size_t i = 0; i + 1 < n; ++i)
                    terms.push_back(core::slice(segment, static_cast<long long>(i), static_cast<long long>(i + 2)));
            }
        } else {
            terms.push_back(std::move(segment));
        }
    }
    for (const std::string& run : detail::cjk_runs(normalized)) {
        const std::size_t n = core::length(run);
        for (std::size_t i = 0; n >= 2 && i + 1 < n; ++i)
            terms.push_back(core::slice(run, static_cast<long long>(i), static_cast<long long>(i + 2)));
    }
    // A blank text has no terms at all: an empty term would match every row.
    if (terms.empty() && !normalized.empty()) terms.push_back(normalized);
    terms = core::dedupe(terms);
    if (terms.size() > MAX_QUERY_TERMS) terms.resize(MAX_QUERY_TERMS);
    return terms;
}

class TermCache {
  public:
    std::shared_ptr<const QueryAnalysis> get(std::string_view text) {
        // The cut depends on the segmenter in use, so the key names it too
        // (it only changes when the dictionary is missing or switched off).
        const auto segmenter = process_segmenter();
        std::string key = std::to_string(reinterpret_cast<std::uintptr_t>(segmenter.get()));
        key += '\0';
        key += text;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (auto it = index_.find(key); it != index_.end()) {
                order_.splice(order_.begin(), order_, it->second);
                return it->second->second;
            }
        }
        auto analysis = std::make_shared<QueryAnalysis>();
        analysis->normalized = normalize_query(text);
        analysis->terms = compute_terms(analysis->normalized);
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto it = index_.find(key); it != index_.end()) {
            order_.splice(order_.begin(), order_, it->second);
            return it->second->second;
        }
        order_.emplace_front(key, analysis);
        index_.emplace(std::move(key), order_.begin());
        while (order_.size() > TERM_CACHE_SIZE) {
            index_.erase(order_.back().first);
            order_.pop_back();
        }
        return analysis;
    }

    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        index_.clear();
        order_.clear();
    }

  private:
    using Entry = std::pair<std::string, std::shared_ptr<const QueryAnalysis>>;
    std::mutex mutex_;
    std::list<Entry> order_;  // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

TermCache& term_cache() {
    static TermCache cache;
    return cache;
}

std::shared_ptr<const QueryAnalysis> analyse(std::string_view text) { return term_cache().get(text); }

// ---- SQL pieces ---------------------------------------------------------------------

using Value = std::variant<std::string, long long>;

// A statement built from fixed fragments, with its values in order.
struct Query {
    std::string sql;
    std::vector<Value> values;

    Query& add(std::string_view fragment) {
        sql += fragment;
        return *this;
    }
    Query& bind(Value value) {
        values.push_back(std::move(value));
        return *this;
    }
};

void bind_values(Statement& st, const std::vector<Value>& values, int first = 1) {
    int i = first;
    for (const Value& v : values) {
        if (const auto* s = std::get_if<std::string>(&v)) {
            st.bind(i++, *s);
        } else {
            st.bind(i++, std::get<long long>(v));
        }
    }
}

// Rows gathered from several statements, one per chunk id.
class RowSet {
  public:
    // The first row of a chunk id keeps its position; with `keep_last` a
    // later row of the same id replaces its values.
    void add(Json row, bool keep_last) {
        std::string id = core::get_text(row, "chunk_id");
        auto [it, inserted] = position_.try_emplace(std::move(id), rows_.size());
        if (inserted) {
            rows_.push_back(std::move(row));
        } else if (keep_last) {
            rows_[it->second] = std::move(row);
        }
    }
    bool contains(const std::string& id) const { return position_.count(id) > 0; }
    std::size_t size() const { return rows_.size(); }
    const std::vector<Json>& rows() const { return rows_; }

  private:
    std::vector<Json> rows_;
    std::unordered_map<std::string, std::size_t> position_;
};

// The LIKE recall's rows, one per chunk id, held by the search's chunk row
// cache: the rows are not copied. A later row of an id takes the place of
// the earlier one, as with RowSet::add(row, true).
class RowRefs {
  public:
    void add(const Json& row) {
        auto [it, inserted] = position_.try_emplace(core::get_text(row, "chunk_id"), rows_.size());
        if (inserted) {
            rows_.push_back(&row);
        } else {
            rows_[it->second] = &row;
        }
    }
    const std::vector<const Json*>& rows() const { return rows_; }

  private:
    std::vector<const Json*> rows_;
    std::unordered_map<std::string, std::size_t> position_;
};

std::string quoted_phrase(std::string_view text) { return "\"" + std::string(text) + "\""; }

bool backend_is_like() {
    const char* value = std::getenv("SEARCH_BACKEND");
    return value != nullptr && core::ascii_lower(value) == "like";
}

// A missing full-text table, a MATCH expression FTS5 rejects and an
// interrupt are the expected ways of having no full-text answer; anything
// else is worth a log line before the LIKE recall takes over.
void note_fulltext_failure(const DatabaseError& error) {
    const int primary = error.code() & 0xff;
    if (primary == SQLITE_INTERRUPT) return;
    const std::string message = core::ascii_lower(error.what());
    const bool expected = primary == SQLITE_ERROR &&
                          (core::contains(message, "no such table") || core::contains(message, "fts5") ||
                           core::contains(message, "syntax error") || core::contains(message, "unterminated string") ||
                           core::contains(message, "no such column"));
    if (!expected) recall_log().warning(std::string("full-text recall failed, using LIKE recall: ") + error.what());
}

bool only_type(const std::vector<std::string>& chunk_types, std::string_view type) {
    return chunk_types.size() == 1 && chunk_types.front() == type;
}

// ---- semantic signatures -------------------------------------------------------------

// Elements of up to seven bytes (every two-character slice, short words and
// numbers) are packed exactly into one integer; longer words stay text.
struct Signature {
    std::vector<std::uint64_t> packed;
    std::vector<std::string> words;
    std::size_t size() const { return packed.size() + words.size(); }
};

std::vector<std::string> signature_elements(std::string_view text) {
    const std::string lowered = core::to_lower(normalize_query(text));
    std::u32string kept;
    std::size_t pos = 0;
    while (pos < lowered.size()) {
        const char32_t c = core::next_code_point(lowered, pos);
        if ((c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || core::is_cjk_wide(c)) kept.push_back(c);
    }
    std::vector<std::string> out;
    for (std::size_t i = 0; i + 1 < kept.size(); ++i) out.push_back(core::from_u32(kept.substr(i, 2)));
    static const core::Regex words(R"([a-z]+|\d+(?:\.\d+)?)");
    for (std::string& word : words.findall(core::to_lower(text))) out.push_back(std::move(word));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

Signature make_signature(std::string_view text) {
    Signature sig;
    for (std::string& element : signature_elements(text)) {
        if (element.size() <= 7) {
            std::uint64_t key = static_cast<std::uint64_t>(element.size()) << 56;
            for (std::size_t i = 0; i < element.size(); ++i)
                key |= static_cast<std::uint64_t>(static_cast<unsigned char>(element[i])) << (8 * (6 - i));
            sig.packed.push_back(key);
        } else {
            sig.words.push_back(std::move(element));
        }
    }
    std::sort(sig.packed.begin(), sig.packed.end());
    return sig;  // words are already sorted
}

template <typename T>
std::size_t shared_count(const std::vector<T>& a, const std::vector<T>& b) {
    std::size_t n = 0;
    auto i = a.begin();
    auto j = b.begin();
    while (i != a.end() && j != b.end()) {
        if (*i < *j) {
            ++i;
        } else if (*j < *i) {
            ++j;
        } else {
            ++n;
            ++i;
            ++j;
        }
    }
    return n;
}

std::size_t overlap(const Signature& a, const Signature& b) {
    return shared_count(a.packed, b.packed) + shared_count(a.words, b.words);
}

// ---- the names that hold a short term ---------------------------------------------

// The ids of the quota or bill items of a scope whose names hold a short
// term, as the name statement gives them. No index serves LIKE '%term%', so
// each is a walk through the scope's items, and the searches of one analysis
// (an item, its aliases and the channels of each) ask for the same short
// terms again and again: the answers are kept per state of the catalogue file,
// by statement, values, term and limit (bounded: all forgotten when full).
using NamedIds = std::shared_ptr<const std::vector<std::string>>;

detail::FileStateMemo<NamedIds> g_named_ids(4096);

std::string named_key(const Query& names, const std::string& term, long long limit) {
    std::string key = names.sql;
    for (const Value& v : names.values) {
        key += '\0';
        if (const auto* text = std::get_if<std::string>(&v)) {
            key += 's';
            key += *text;
        } else {
            key += 'i' + std::to_string(std::get<long long>(v));
        }
    }
    key += '\0';
    key += term;
    key += '\0';
    key += std::to_string(limit);
    return key;
}

NamedIds kept_named_ids(const detail::FileStamp& file, const std::string& key) {
    if (file.path.empty() || file.size < 0) return nullptr;
    return g_named_ids.find(file, key).value_or(nullptr);
}

void keep_named_ids(const detail::FileStamp& file, const std::string& key, const NamedIds& ids) {
    if (file.path.empty() || file.size < 0) return;
    g_named_ids.keep(file, key, ids);
}

// ---- the semantic title index ------------------------------------------------------

// Every chunk's scope columns, page and title signature, read once per state
// of a catalogue file: a scope's index is cut from this one reading. Reading
// the chunks of each scope with its own statement walked the whole table
// again for every scope (its filter has no index to use), and the first
// search of a scope waited for two such walks. Titles repeat (the same
// quota title under many codes), so each distinct title's signature is made
// once and shared by its rows.
struct TitleTable {
    struct Row {
        std::uint32_t id_end = 0;  // end of the chunk id in `ids`
        std::uint32_t type = 0, edition = 0, discipline = 0;
        std::uint32_t signature = 0;  // in `signatures`
        long long page = 0;
    };
    std::vector<Row> rows;              // scan order
    std::string ids;                    // the chunk ids, one after another
    std::vector<std::string> values;    // interned scope values
    std::vector<Signature> signatures;  // one per distinct title

    std::string_view chunk_id(std::size_t row) const {
        const std::uint32_t begin = row == 0 ? 0 : rows[row - 1].id_end;
        return std::string_view(ids).substr(begin, rows[row].id_end - begin);
    }
    std::optional<std::uint32_t> find(const std::string& value) const {
        const auto it = std::find(values.begin(), values.end(), value);
        if (it == values.end()) return std::nullopt;
        return static_cast<std::uint32_t>(it - values.begin());
    }
};

std::shared_ptr<const TitleTable> read_title_table(const Connection& connection) {
    auto table = std::make_shared<TitleTable>();
    std::unordered_map<std::string, std::uint32_t> interned;
    const auto intern = [&](std::string value) {
        const auto [found, fresh] =
            interned.emplace(std::move(value), static_cast<std::uint32_t>(table->values.size()));
        if (fresh) table->values.push_back(found->first);
        return found->second;
    };
    std::unordered_map<std::string, std::uint32_t> by_title;
    Statement st = connection.prepare("SELECT chunk_id, chunk_type, edition, discipline, title, pdf_page FROM chunks");
    while (st.step()) {
        TitleTable::Row row;
        table->ids += st.text(0);
        row.id_end = static_cast<std::uint32_t>(table->ids.size());
        row.type = intern(st.text(1));
        row.edition = intern(st.text(2));
        row.discipline = intern(st.text(3));
        std::string title = st.text(4);
        const auto [found, fresh] =
            by_title.try_emplace(std::move(title), static_cast<std::uint32_t>(table->signatures.size()));
        if (fresh) table->signatures.push_back(make_signature(found->first));
        row.signature = found->second;
        const auto page = core::to_opt_int(st.value(5));
        row.page = !page || *page == 0 ? 1000000000LL : *page;
        table->rows.push_back(row);
    }
    return table;
}

struct IndexedTitle {
    std::string_view chunk_id;  // in the table's ids
    long long page = 0;
    std::uint32_t signature = 0;  // in the index's signatures
};

// The titles of one scope in scan order, with the distinct signatures they
// use, so that a recall measures each distinct signature once.
struct TitleIndex {
    std::shared_ptr<const TitleTable> table;  // holds the ids and signatures
    std::vector<const Signature*> signatures;
    std::vector<IndexedTitle> titles;
};

std::shared_ptr<TitleIndex> cut_title_index(std::shared_ptr<const TitleTable> table,
                                            const std::optional<std::string>& edition,
                                            const std::optional<std::string>& discipline,
                                            const std::vector<std::string>& chunk_types) {
    auto index = std::make_shared<TitleIndex>();
    std::vector<std::uint32_t> types;
    for (const std::string& type : chunk_types) {
        if (const auto id = table->find(type)) types.push_back(*id);
    }
    const std::optional<std::uint32_t> edition_id = edition ? table->find(*edition) : std::nullopt;
    const std::optional<std::uint32_t> discipline_id = discipline ? table->find(*discipline) : std::nullopt;
    const bool empty = types.empty() || (edition && !edition_id) || (discipline && !discipline_id);
    if (!empty) {
        std::unordered_map<std::uint32_t, std::uint32_t> local;
        for (std::size_t i = 0; i < table->rows.size(); ++i) {
            const TitleTable::Row& row = table->rows[i];
            if (std::find(types.begin(), types.end(), row.type) == types.end()) continue;
            if (edition_id && row.edition != *edition_id) continue;
            if (discipline_id && row.discipline != *discipline_id) continue;
            const auto [found, fresh] =
                local.try_emplace(row.signature, static_cast<std::uint32_t>(index->signatures.size()));
            if (fresh) index->signatures.push_back(&table->signatures[row.signature]);
            index->titles.push_back({table->chunk_id(i), row.page, found->second});
        }
    }
    index->table = std::move(table);
    return index;
}

// A replaced catalogue file (new size or modification time) gets a fresh index.
struct IndexSlot {
    detail::FileStamp file;
    std::string scope;
    std::shared_ptr<const TitleIndex> index;
};

struct TableSlot {
    detail::FileStamp file;
    std::shared_ptr<const TitleTable> table;
};

std::mutex g_semantic_index_lock;
std::vector<IndexSlot> g_title_indexes;
// Held while the table of a file is read, so that searches of several
// scopes at once wait for one reading instead of each making its own; the
// indexes of scopes already cut stay available meanwhile.
std::mutex g_title_table_lock;
std::vector<TableSlot> g_title_tables;
std::atomic<int> g_index_builds{0};

std::shared_ptr<const TitleTable> title_table(const Connection& connection, const detail::FileStamp& file) {
    if (file.path.empty()) return read_title_table(connection);
    std::lock_guard<std::mutex> lock(g_title_table_lock);
    for (const TableSlot& slot : g_title_tables) {
        if (slot.file == file) return slot.table;
    }
    std::shared_ptr<const TitleTable> table = read_title_table(connection);
    // The table of an earlier state of the same file can never be used again.
    std::erase_if(g_title_tables, [&](const TableSlot& slot) { return slot.file.path == file.path; });
    g_title_tables.push_back({file, table});
    return table;
}

std::shared_ptr<const TitleIndex> title_index(const Connection& connection, const std::optional<std::string>& edition,
                                              const std::optional<std::string>& discipline,
                                              const std::vector<std::string>& chunk_types) {
    const detail::FileStamp file = detail::file_stamp(connection);
    const std::string scope = detail::scope_key(detail::LikeScope{edition, discipline, chunk_types});
    // An in-memory database has no file state to key an index by: every
    // such connection may hold other rows, so its index is never kept.
    const bool keep = !file.path.empty();
    if (keep) {
        std::lock_guard<std::mutex> lock(g_semantic_index_lock);
        for (const IndexSlot& slot : g_title_indexes) {
            if (slot.file == file && slot.scope == scope) return slot.index;
        }
    }
    std::shared_ptr<const TitleIndex> index =
        cut_title_index(title_table(connection, file), edition, discipline, chunk_types);
    ++g_index_builds;
    if (!keep) return index;
    std::lock_guard<std::mutex> lock(g_semantic_index_lock);
    for (const IndexSlot& slot : g_title_indexes) {
        if (slot.file == file && slot.scope == scope) return slot.index;  // cut meanwhile by another search
    }
    // Indexes of an earlier state of the same file can never be used again.
    std::erase_if(g_title_indexes,
                  [&](const IndexSlot& slot) { return slot.file.path == file.path && !(slot.file == file); });
    g_title_indexes.push_back({file, scope, index});
    return index;
}

}  // namespace

std::vector<std::string> query_terms(std::string_view text) { return analyse(text)->terms; }

namespace detail {

std::string like_pattern(std::string_view term) {
    std::string out = "%";
    for (char c : term) {
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    out += '%';
    return out;
}

std::optional<std::vector<Json>> search_chunks_fts(const Connection& connection, std::string_view text,
                                                   const std::optional<std::string>& edition,
                                                   const std::optional<std::string>& discipline,
                                                   const std::vector<std::string>& chunk_types, int limit,
                                                   bool title_only, ChunkRowCache* given_rows) {
    const auto analysis = analyse(text);
    const std::vector<std::string>& terms = analysis->terms;
    const std::string& normalized = analysis->normalized;

    std::vector<std::string> phrase_items;
    for (const std::string& phrase : phrase_variants(normalized)) phrase_items.push_back(quoted_phrase(phrase));
    phrase_items = core::dedupe(phrase_items);
    const std::vector<std::string> runs = cjk_runs(normalized);
    std::vector<std::string> broad_items = phrase_items;
    for (const std::string& term : terms) {
        const std::string cleaned = core::replace_all(core::strip(term), "\"", " ");
        if (core::length(cleaned) < 3) continue;
        if (is_cjk_only(term) && std::find(runs.begin(), runs.end(), term) != runs.end()) continue;
        broad_items.push_back(quoted_phrase(cleaned));
    }
    broad_items = core::dedupe(broad_items);
    if (broad_items.empty()) return std::nullopt;
    const std::string phrase_expression = core::join(phrase_items, " OR ");
    const std::string broad_expression = core::join(broad_items, " OR ");

    const long long row_limit = std::max(6LL * limit, 30LL);
    const long long name_limit = std::max(12LL * limit, 80LL);
    RowSet rows;
    std::optional<ChunkRowCache> local_rows;
    try {
        ChunkRowCache& chunk_rows = chunk_rows_for(connection, given_rows, local_rows);
        FulltextScan scan(connection, LikeScope{edition, discipline, chunk_types});
        raise_if_cancelled(connection.cancel_flag());
        // A row already collected keeps its first position, so it is not read again.
        const auto wanted = [&](const std::string& id) { return !rows.contains(id); };
        auto run = [&](const std::string& expression) {
            for (Json& row :
                 scan.rows(title_only ? "title : (" + expression + ")" : expression, row_limit, wanted, &chunk_rows))
                rows.add(std::move(row), false);
        };

        if (!phrase_expression.empty()) run(phrase_expression);
        if (rows.size() < static_cast<std::size_t>(std::max(limit, 0)) && broad_expression != phrase_expression)
            run(broad_expression);

        std::vector<std::string> focused;
        for (std::string_view term : DECISIVE_TITLE_TERMS) {
            if (core::length(term) >= 3 && core::contains(normalized, term)) focused.emplace_back(term);
        }
        for (const std::string& term : terms) {
            if (is_cjk_only(term) && core::length(term) >= 3) focused.push_back(term);
        }
        focused = core::dedupe(focused);
        if (focused.size() > 4) focused.resize(4);
        for (const std::string& term : focused) run(quoted_phrase(term));

        std::vector<std::string> short_terms;
        for (const std::string& term : terms) {
            if (core::length(term) == 2 && is_cjk_only(term) && !listed(STOP_TERMS, term) && is_short_trade_term(term))
                short_terms.push_back(term);
        }
        short_terms = core::dedupe(short_terms);
        if (short_terms.size() > 6) short_terms.resize(6);

        const bool quotas = only_type(chunk_types, "quota_item");
        const bool bills = only_type(chunk_types, "bill_item");
        if (!short_terms.empty() && (quotas || bills)) {
            Query names;
            if (quotas) {
                names.add("SELECT quota_kind_id, ordinal FROM quota_items WHERE 1 = 1");
                if (edition) names.add(" AND edition = ?").bind(*edition);
            } else {
                names.add("SELECT standard_edition, item_id FROM bill_items WHERE 1 = 1");
                if (edition) names.add(" AND standard_edition = ?").bind(*edition);
            }
            if (discipline) names.add(" AND discipline = ?").bind(*discipline);
            names.add(" AND name LIKE ? ESCAPE '\\' LIMIT ?");
            const FileStamp file = file_stamp(connection);
            std::optional<Statement> lookup;
            std::vector<std::string> ids;
            for (const std::string& term : short_terms) {
                const std::string key = named_key(names, term, name_limit);
                std::shared_ptr<const std::vector<std::string>> found = kept_named_ids(file, key);
                if (!found) {
                    if (!lookup) lookup.emplace(connection.prepare(names.sql));
                    lookup->reset();
                    bind_values(*lookup, names.values);
                    const int next = static_cast<int>(names.values.size()) + 1;
                    lookup->bind(next, like_pattern(term));
                    lookup->bind(next + 1, name_limit);
                    auto read = std::make_shared<std::vector<std::string>>();
                    while (lookup->step()) {
                        read->push_back((quotas ? "quota:" : "bill:") + core::as_text(lookup->value(0)) + ":" +
                                        core::as_text(lookup->value(1)));
                    }
                    found = read;
                    keep_named_ids(file, key, found);
                }
                ids.insert(ids.end(), found->begin(), found->end());
            }
            for (const std::string& id : core::dedupe(ids)) {
                if (rows.contains(id)) continue;  // the first position wins anyway
                for (const Json& row : chunk_rows.rows(id)) rows.add(row, false);
            }
        }
    } catch (const DatabaseError& error) {
        note_fulltext_failure(error);
        return std::nullopt;
    }
    return rank_rows(rows.rows(), terms, text, limit);
}

std::vector<Json> search_chunks(const Connection& connection, std::string_view text,
                                const std::optional<std::string>& edition, const std::optional<std::string>& discipline,
                                const std::vector<std::string>& chunk_types, int limit, bool title_only,
                                ChunkRowCache* given_rows) {
    const auto analysis = analyse(text);
    const std::vector<std::string>& terms = analysis->terms;
    const std::string& normalized = analysis->normalized;

    std::optional<std::vector<Json>> fulltext;
    if (!backend_is_like()) {
        fulltext = search_chunks_fts(connection, text, edition, discipline, chunk_types, limit, title_only, given_rows);
        // An interrupted full-text statement means the search was cancelled.
        raise_if_cancelled(connection.cancel_flag());
        if (fulltext && !fulltext->empty()) {
            if (title_only) return std::move(*fulltext);
        } else {
            fulltext.reset();
        }
    }
    if (terms.empty()) return fulltext ? std::move(*fulltext) : std::vector<Json>();

    // The three LIKE recalls read an in-memory copy of the chunk columns
    // (scans/like_scan.h): the same rows in the same order as the statements, without
    // a scan of the whole table for each of them.
    const LikeScope scope{edition, discipline, chunk_types};
    std::optional<ChunkRowCache> local_rows;
    ChunkRowCache& chunk_rows = chunk_rows_for(connection, given_rows, local_rows);
    auto collect_ids = [&](const std::vector<std::string>& ids, RowRefs& set) {
        for (const std::string& id : ids) {
            for (const Json& row : chunk_rows.rows(id)) set.add(row);
        }
    };

    RowRefs rows;
    // Title recall: the whole description in the title first, then the
    // number of terms the title holds, then shorter titles.
    raise_if_cancelled(connection.cancel_flag());
    collect_ids(
        like_title_ids(connection, scope, core::remove_spaces(normalized), terms, std::max(40LL * limit, 320LL)), rows);
    if (title_only) return rank_row_refs(rows.rows(), terms, text, limit);

    std::vector<std::string> candidates;
    for (const std::string& term : terms) {
        if (is_cjk_only(term) && core::length(term) >= 3 && !listed(UNFOCUSED_LIKE_TERMS, term))
            candidates.push_back(term);
    }
    std::vector<std::string> focused;
    for (const std::string& term : candidates) {
        const bool inside_another = std::any_of(candidates.begin(), candidates.end(), [&](const std::string& other) {
            return other != term && core::contains(other, term);
        });
        if (!inside_another) focused.push_back(term);
        if (focused.size() == 3) break;
    }
    if (!focused.empty()) {
        raise_if_cancelled(connection.cancel_flag());
        collect_ids(like_every_term_ids(connection, scope, focused, std::max(12LL * limit, 120LL)), rows);
    }
    raise_if_cancelled(connection.cancel_flag());
    collect_ids(like_any_term_ids(connection, scope, terms, std::max(12LL * limit, 80LL)), rows);

    std::vector<Json> ranked = rank_row_refs(rows.rows(), terms, text, limit);
    if (!fulltext) return ranked;

    // A record found both ways keeps the LIKE item at the full-text position.
    std::vector<Json> combined = std::move(*fulltext);
    std::unordered_map<std::string, std::size_t> position;
    for (std::size_t i = 0; i < combined.size(); ++i) position.try_emplace(core::get_text(combined[i], "record_id"), i);
    for (Json& item : ranked) {
        const std::string id = core::get_text(item, "record_id");
        if (const auto it = position.find(id); it != position.end()) {
            combined[it->second] = std::move(item);
        } else {
            position.emplace(id, combined.size());
            combined.push_back(std::move(item));
        }
    }
    sort_ranked(combined);
    if (combined.size() > static_cast<std::size_t>(std::max(limit, 0))) combined.resize(std::max(limit, 0));
    return combined;
}

std::vector<Json> merge_retrieval_items(std::vector<RetrievalChannel> channels, int limit) {
    std::vector<Json> merged;
    std::unordered_map<std::string, std::size_t> position;
    for (auto& [channel, items] : channels) {
        for (Json& item : items) {
            std::string id = core::get_text_truthy(item, "record_id");
            if (id.empty()) continue;
            auto [it, inserted] = position.try_emplace(std::move(id), merged.size());
            if (inserted) {
                merged.push_back(std::move(item));
            } else {
                Json& kept = merged[it->second];
                if (core::get_real(item, "score") > core::get_real(kept, "score"))
                    kept["score"] = core::get(item, "score");
            }
            Json& kept = merged[it->second];
            if (!core::get(kept, "retrieval_channels").is_array()) kept["retrieval_channels"] = Json::array();
            Json& names = kept["retrieval_channels"];
            if (std::find(names.begin(), names.end(), Json(channel)) == names.end()) names.push_back(channel);
        }
    }
    sort_ranked(merged);
    if (merged.size() > static_cast<std::size_t>(std::max(limit, 0))) merged.resize(std::max(limit, 0));
    return merged;
}

std::vector<std::string> semantic_signature(std::string_view text) { return signature_elements(text); }

std::vector<Json> semantic_vector_recall(const Connection& connection, std::string_view text,
                                         const std::optional<std::string>& edition,
                                         const std::optional<std::string>& discipline,
                                         const std::vector<std::string>& chunk_types, int limit,
                                         ChunkRowCache* given_rows) {
    const Signature query = make_signature(text);
    if (query.size() == 0 || limit <= 0) return {};
    const std::shared_ptr<const TitleIndex> index = title_index(connection, edition, discipline, chunk_types);

    struct Hit {
        const IndexedTitle* title;
        double similarity;
    };
    // The similarity of each distinct signature of the scope, negative
    // where it is no hit; the titles then share their signature's.
    std::vector<double> similarity_of;
    similarity_of.reserve(index->signatures.size());
    for (const Signature* signature : index->signatures) {
        const std::size_t size = signature->size();
        const std::size_t shared = size == 0 ? 0 : overlap(query, *signature);
        if (shared < 2) {
            similarity_of.push_back(-1.0);
            continue;
        }
        const double similarity =
            static_cast<double>(shared) / std::sqrt(static_cast<double>(query.size()) * static_cast<double>(size));
        similarity_of.push_back(similarity >= 0.16 ? similarity : -1.0);
    }
    std::vector<Hit> hits;
    for (const IndexedTitle& title : index->titles) {
        const double similarity = similarity_of[title.signature];
        if (similarity >= 0.0) hits.push_back({&title, similarity});
    }
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        if (a.similarity != b.similarity) return a.similarity > b.similarity;
        if (a.title->page != b.title->page) return a.title->page < b.title->page;
        return a.title->chunk_id < b.title->chunk_id;
    });
    if (hits.size() > static_cast<std::size_t>(limit)) hits.resize(static_cast<std::size_t>(limit));

    std::vector<Json> out;
    out.reserve(hits.size());
    std::optional<ChunkRowCache> local_rows;
    ChunkRowCache& chunk_rows = chunk_rows_for(connection, given_rows, local_rows);
    for (const Hit& hit : hits) {
        const std::vector<Json>& rows = chunk_rows.rows(std::string(hit.title->chunk_id));
        if (rows.empty()) continue;
        Json item = row_to_item(rows.front(), core::round_half_even(100.0 * hit.similarity, 3));
        item["semantic_similarity"] = core::round_half_even(hit.similarity, 4);
        item["retrieval_channels"] = Json::array({"SEMANTIC_VECTOR"});
        out.push_back(std::move(item));
    }
    return out;
}

}  // namespace detail

void clear_recall_caches_for_testing() {
    term_cache().clear();
    {
        std::lock_guard<std::mutex> lock(g_title_table_lock);
        g_title_tables.clear();
    }
    std::lock_guard<std::mutex> lock(g_semantic_index_lock);
    g_title_indexes.clear();
}

int semantic_index_builds_for_testing() { return g_index_builds.load(); }

}  // namespace yh::catalogue
