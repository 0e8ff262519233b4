/*
 * Builds, writes and reads back a text index that groups a manifest's relations by scope, with
 * their byte ranges and normalised codes. Writing starts at write_knowledge_scopes: the open file
 * is scanned in blocks, its relations are parsed in parallel batches, then grouped in file order
 * into a ScopeTable whose text goes to the index path. Reading runs through parse_scope_table,
 * which refuses the whole text at the first thing out of place, and then compares size and
 * modification time with the caller's file state. The text writer and the parser must change
 * together, as the parser takes only the exact line layout the writer gives.
 */
#include "catalogue/knowledge_scopes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <exception>
#include <map>
#include <tuple>

#include "catalogue/knowledge.h"
#include "catalogue/knowledge_index.h"
#include "catalogue/knowledge_reading.h"
#include "core/atomic_file.h"
#include "core/digest.h"
#include "core/posix_file.h"
#include "core/workers.h"

namespace yh::catalogue {

namespace fs = std::filesystem;

namespace knowledge_detail {

namespace {

// The parser compares this first line whole, so a new line layout needs a new text here; otherwise
// an index in the old layout would still pass this test.
constexpr std::string_view SCOPES_HEADER = "yh-knowledge-scopes 1";
// An index is a few bytes per relation; anything far larger is not one.
constexpr std::size_t SCOPES_READ_LIMIT = 256u << 20;

// read_scope_table and write_knowledge_scopes do not look at this flag; a caller has to ask
// uses_knowledge_scopes before it reads an index.
std::atomic<bool> g_use_scopes{true};

// The index's own check, on its last line: an index cut short or changed is not used.
std::uint64_t text_check(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    // Mixing in the length makes the result depend on the byte count as well as on the bytes.
    return hash ^ bytes.size();
}

std::optional<std::string> scope_text_field(const core::Json& relation, std::string_view key) {
    const core::Json& value = core::get(relation, key);
    // Anything but a string counts as absent, which stays distinct from a string that is empty.
    if (!value.is_string()) return std::nullopt;
    return core::as_text(value);
}

// A field as one word: "-" when absent, ":" and the text when it is plain
// printable ASCII, else "=" and its bytes in hex.
std::string field_text(const std::optional<std::string>& value) {
    if (!value) return "-";
    // A space must go to hex because words_of splits on it. Bytes from 0x80 up fail one of the two
    // tests whether char is signed or not.
    const bool plain = std::all_of(value->begin(), value->end(), [](char c) { return c > ' ' && c < 0x7f; });
    return plain ? ":" + *value : "=" + core::hex_encode(*value);
}

// The outer optional is empty for a malformed word, the inner one for a field that is absent
// ("-"). So ":" alone is a present, empty text.
std::optional<std::optional<std::string>> field_of(std::string_view text) {
    if (text == "-") return std::optional<std::string>();
    if (!text.empty() && text.front() == ':') return std::optional<std::string>(std::string(text.substr(1)));
    // The "=" and two digits per byte make an odd length: "=c3a9" has five characters and gives
    // two bytes, while "=c3a" is refused.
    if (text.empty() || text.front() != '=' || text.size() % 2 == 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 1; i + 1 < text.size(); i += 2) {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
        // Both digits must be consumed, or a pair such as "4g" would pass as 4.
        if (ec != std::errc() || end != text.data() + i + 2) return std::nullopt;
        out.push_back(static_cast<char>(value));
    }
    return std::optional<std::string>(std::move(out));
}

std::string hex64(std::uint64_t value) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out(16, '0');
    // Fills from the right, one hex digit for every four bits, so small values keep their leading
    // zeros and the width is always 16.
    for (int i = 15; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = DIGITS[value & 15];
    return out;
}

// The next line of the text (without its newline) from `at`; none at the end
// or for a last line without its newline.
std::optional<std::string_view> next_line(std::string_view text, std::size_t& at) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    return line;
}

std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    // The test is <= so that a line ending in a space yields a last empty word. Doubled spaces
    // give empty words too, which changes the word count the parser checks.
    while (at <= line.size()) {
        const std::size_t space = line.find(' ', at);
        const std::size_t end = space == std::string_view::npos ? line.size() : space;
        words.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

template <typename Number>
std::optional<Number> number_of(std::string_view word, int base = 10) {
    Number value{};
    if (word.empty()) return std::nullopt;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, base);
    // The whole word must be the number: "12x" stops early and is refused, as is a value too large
    // for the type.
    if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
    return value;
}

}  // namespace

bool ScopeEntry::may_hold(std::string_view wanted_discipline, std::string_view wanted_quota_edition,
                          std::string_view wanted_bill_edition) const {
    const auto matches = [](const std::optional<std::string>& value, std::string_view wanted) {
        // A scope whose field is absent matches only an empty filter, never a named one.
        return wanted.empty() || (value && *value == wanted);
    };
    return matches(discipline, wanted_discipline) && matches(quota_edition, wanted_quota_edition) &&
           matches(bill_edition, wanted_bill_edition);
}

fs::path scopes_path(const fs::path& manifest_path) {
    fs::path out = manifest_path;
    // Appends to the file name itself; the / operator would make ".scopes" an entry below the
    // manifest path.
    out += ".scopes";
    return out;
}

std::string scope_table_text(const ScopeTable& table) {
    std::string out;
    out += SCOPES_HEADER;
    out += "\nmanifest " + std::to_string(table.size) + " " + std::to_string(table.mtime_ns) + "\n";
    out += "scopes " + std::to_string(table.scopes.size()) + "\n";
    for (const ScopeEntry& scope : table.scopes) {
        // The relation count comes first so that the parser knows how many of the following lines
        // belong to this scope. A scope with two relations and only a discipline "x" reads "scope
        // 2 :x - -".
        out += "scope " + std::to_string(scope.relations.size()) + " " + field_text(scope.discipline) + " " +
               field_text(scope.quota_edition) + " " + field_text(scope.bill_edition) + "\n";
        for (const IndexedRelation& r : scope.relations) {
            out += std::to_string(r.begin) + " " + std::to_string(r.end) + " " + field_text(r.bill_code) + " " +
                   field_text(r.quota_code) + "\n";
        }
    }
    // The check is worked out before this line is appended, so it covers everything up to and
    // including the previous newline; parse_scope_table cuts the body at the same place.
    out += "end " + hex64(text_check(out)) + "\n";
    return out;
}

std::optional<ScopeTable> parse_scope_table(std::string_view text) {
    const std::size_t last = text.rfind("\nend ");
    if (last == std::string_view::npos) return std::nullopt;
    const std::string_view body = text.substr(0, last + 1);
    // Comparing the entire rest of the text also refuses anything that follows the end line.
    if (text.substr(last + 1) != "end " + hex64(text_check(body)) + "\n") return std::nullopt;
    std::size_t at = 0;
    if (next_line(body, at) != SCOPES_HEADER) return std::nullopt;
    ScopeTable table;
    {
        const auto line = next_line(body, at);
        if (!line) return std::nullopt;
        const std::vector<std::string_view> words = words_of(*line);
        if (words.size() != 3 || words[0] != "manifest") return std::nullopt;
        const auto size = number_of<long long>(words[1]);
        const auto mtime = number_of<long long>(words[2]);
        // A negative size has to be refused here, because it is cast to an unsigned limit for the
        // byte ranges below.
        if (!size || !mtime || *size < 0) return std::nullopt;
        table.size = *size;
        table.mtime_ns = *mtime;
    }
    const auto count_line = next_line(body, at);
    if (!count_line) return std::nullopt;
    const std::vector<std::string_view> count_words = words_of(*count_line);
    if (count_words.size() != 2 || count_words[0] != "scopes") return std::nullopt;
    const auto scopes = number_of<std::size_t>(count_words[1]);
    if (!scopes) return std::nullopt;
    const auto limit = static_cast<std::size_t>(table.size);
    for (std::size_t s = 0; s < *scopes; ++s) {
        const auto line = next_line(body, at);
        if (!line) return std::nullopt;
        const std::vector<std::string_view> words = words_of(*line);
        if (words.size() != 5 || words[0] != "scope") return std::nullopt;
        const auto count = number_of<std::size_t>(words[1]);
        const auto discipline = field_of(words[2]);
        const auto quota_edition = field_of(words[3]);
        const auto bill_edition = field_of(words[4]);
        if (!count || !discipline || !quota_edition || !bill_edition) return std::nullopt;
        // Tested before the reserve below, so that an absurd count cannot ask for a huge
        // allocation.
        if (*count > body.size()) return std::nullopt;  // each relation takes a line
        ScopeEntry entry{*discipline, *quota_edition, *bill_edition, {}};
        entry.relations.reserve(*count);
        // Starts afresh for each scope, since ranges of different scopes may interleave in the
        // file. After a range 10 to 50, a begin of 50 is accepted and 49 is refused.
        std::size_t previous_end = 0;
        for (std::size_t r = 0; r < *count; ++r) {
            const auto relation_line = next_line(body, at);
            if (!relation_line) return std::nullopt;
            const std::vector<std::string_view> parts = words_of(*relation_line);
            if (parts.size() != 4) return std::nullopt;
            const auto begin = number_of<std::size_t>(parts[0]);
            const auto end = number_of<std::size_t>(parts[1]);
            const auto bill = field_of(parts[2]);
            const auto quota = field_of(parts[3]);
            // Relations of one scope lie in file order, apart, within the file.
            if (!begin || !end || *begin < previous_end || *end <= *begin || *end > limit) return std::nullopt;
            // A code may be empty (":") but not absent ("-"), although field_of takes both.
            if (!bill || !*bill || !quota || !*quota) return std::nullopt;
            entry.relations.push_back({*begin, *end, std::move(**bill), std::move(**quota)});
            previous_end = *end;
        }
        table.scopes.push_back(std::move(entry));
    }
    // Lines left over after the announced number of scopes mean that the counts and the content
    // disagree.
    if (at != body.size()) return std::nullopt;
    return table;
}

std::optional<ScopeTable> read_scope_table(const fs::path& manifest_path, const FileState& state) {
    const std::optional<std::string> text = core::try_read_file(scopes_path(manifest_path), SCOPES_READ_LIMIT);
    if (!text) return std::nullopt;
    std::optional<ScopeTable> table = parse_scope_table(*text);
    // A well-formed index still counts for nothing when the manifest has another size or time than
    // the one it was made from.
    if (!table || table->size != state.size || table->mtime_ns != state.mtime_ns) return std::nullopt;
    return table;
}

ScopeEntry scope_of(const core::Json& relation) {
    return {scope_text_field(relation, "discipline"), scope_text_field(relation, "quota_edition"),
            scope_text_field(relation, "bill_edition"), {}};
}

void use_knowledge_scopes_for_testing(bool enabled) { g_use_scopes.store(enabled, std::memory_order_relaxed); }
bool uses_knowledge_scopes() { return g_use_scopes.load(std::memory_order_relaxed); }

namespace {

// The index of the manifest open on `fd` in `state`; none when its text is
// not valid JSON of the shape the quick scan takes, or has no relation.
std::optional<ScopeTable> scope_table_of_file(int fd, const FileState& state) {
    core::ArrayLayoutScanner scanner("relations");
    std::string block(1 << 20, '\0');
    long long offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, block.data(), block.size(), static_cast<off_t>(offset));
        // The offset has not moved, so an interrupted read is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        offset += n;
        if (!scanner.feed(std::string_view(block.data(), static_cast<std::size_t>(n)))) return std::nullopt;
    }
    // A different byte total means that the file grew or shrank after its state was taken.
    if (offset != state.size) return std::nullopt;
    const std::optional<core::ArrayLayout> layout = scanner.finish();
    if (!layout || layout->elements.empty() || !core::try_parse_json(layout->skeleton)) return std::nullopt;

    // Every relation parsed (a text one of them breaks yields nothing at all)
    // and its scope and codes taken, side by side in batches.
    struct Seen {
        ScopeEntry scope;
        std::string bill_code, quota_code;
    };
    const std::vector<std::pair<std::size_t, std::size_t>>& elements = layout->elements;
    // Sized in advance so that each worker writes only the slots of its own batch and needs no
    // lock.
    std::vector<Seen> seen(elements.size());
    constexpr std::size_t BATCH = 256;
    // Rounds up: 600 relations give 855 / 256 = 3 batches, the last one holding 512 to 599.
    const std::size_t batches = (elements.size() + BATCH - 1) / BATCH;
    std::atomic<bool> failed{false};
    core::run_side_by_side(core::allowed_cores(), batches, [&](std::size_t b) {
        std::string bytes;
        for (std::size_t i = b * BATCH; i < std::min(elements.size(), (b + 1) * BATCH) && !failed; ++i) {
            try {
                bytes.resize(elements[i].second - elements[i].first);
                // Positioned reads let the workers share one descriptor.
                read_range(fd, elements[i].first, bytes);
                const core::Json relation = core::parse_json_nested(bytes, 2);
                seen[i].scope = scope_of(relation);
                seen[i].bill_code = normalize_code(core::get(relation, "bill_code"));
                seen[i].quota_code = normalize_code(core::get(relation, "quota_code"));
            } catch (const std::exception&) {
                // The exception ends here rather than leaving the worker; the flag makes the other
                // batches stop before their next relation.
                failed = true;
            }
        }
    });
    if (failed) return std::nullopt;

    ScopeTable table;
    table.size = state.size;
    table.mtime_ns = state.mtime_ns;
    using Key = std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<std::string>>;
    std::map<Key, std::size_t> position;  // scope -> place in the table, in order of first appearance
    // Runs on one thread in element order, which keeps each scope's relations in the file order
    // that parse_scope_table insists on.
    for (std::size_t i = 0; i < elements.size(); ++i) {
        Seen& s = seen[i];
        // The offered place is the index the next new scope will get. For scopes A, B, A the
        // places are 0, 1 and again 0, and the third adds no scope.
        const auto [found, fresh] = position.try_emplace(
            Key{s.scope.discipline, s.scope.quota_edition, s.scope.bill_edition}, table.scopes.size());
        // The key above holds copies of the three fields, so the scope can be moved from here.
        if (fresh) table.scopes.push_back(std::move(s.scope));
        table.scopes[found->second].relations.push_back(
            {elements[i].first, elements[i].second, std::move(s.bill_code), std::move(s.quota_code)});
    }
    return table;
}

}  // namespace

}  // namespace knowledge_detail

bool write_knowledge_scopes(const fs::path& manifest_path) {
    const fs::path index_path = knowledge_detail::scopes_path(manifest_path);
    std::optional<knowledge_detail::ScopeTable> table;
    // O_NONBLOCK keeps the open from waiting on a FIFO with no writer; the S_ISREG test then turns
    // down whatever is not a regular file.
    const core::Fd file(::open(manifest_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (file.get() >= 0 && ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode)) {
        // This state is looked up by path, so the inode and device are compared with the
        // descriptor's to be sure both mean the same file.
        const std::optional<knowledge_detail::FileState> state = knowledge_detail::file_state(manifest_path);
        // The index describes the file whose bytes were scanned: one changed
        // or replaced meanwhile gets none.
        if (state && state->inode == static_cast<unsigned long long>(st.st_ino) &&
            state->device == static_cast<unsigned long long>(st.st_dev)) {
            table = knowledge_detail::scope_table_of_file(file.get(), *state);
            // Looked up again after the scan, as the manifest may have been rewritten or replaced
            // while it was being read.
            if (table && !(knowledge_detail::file_state(manifest_path) == state)) table.reset();
        }
    }
    if (!table) {
        // An index left from an earlier manifest is removed as well; a failed removal is ignored,
        // since the stored size and time still guard the reader.
        std::error_code ec;
        fs::remove(index_path, ec);
        return false;
    }
    core::write_file_atomic(index_path, knowledge_detail::scope_table_text(*table));
    return true;
}

}  // namespace yh::catalogue
