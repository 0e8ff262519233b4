/*
 * Splits Chinese text into words by a frequency dictionary, or by a regular expression when no
 * dictionary can be used. Segmenter::load reads the file into one buffer and parse indexes it; cut
 * then separates blocks of word characters from the rest, and cut_block finds the most probable
 * split of each block. One process-wide segmenter sits behind a mutex and is loaded on first use;
 * the free functions reach it through loaded, which needs that mutex held. The setters and the
 * scoped guards change this shared state for all threads, so nested guards must end in the reverse
 * order of their creation.
 */
#include "catalogue/segmenter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "core/errors.h"
#include "core/regex.h"
#include "core/text.h"
#include "foundation/logging.h"

namespace yh::catalogue {

namespace fs = std::filesystem;

// Every key views into `buffer`: a prefix of a word is a prefix of its
// dictionary line, so the whole prefix dictionary needs no allocation per key.
struct Segmenter::Impl {
    // Must not change once parse has run, since the map keys point into it. Impl lives behind a
    // unique_ptr, so moving a Segmenter leaves this string, and with it the keys, where it is.
    std::string buffer;
    // Holds the listed words with their counts, and also the shorter beginnings of those words,
    // with 0 unless they are listed themselves.
    std::unordered_map<std::string_view, long long> freq;
    // The class of the listed words whose tag names no noun; a listed word
    // absent here is a noun.
    std::unordered_map<std::string_view, WordClass> other_classes;
    // Sum of the counts read, the divisor that turns a count into a probability; log_total is its
    // logarithm, set at the end of parse.
    long long total = 0;
    double log_total = 0.0;

    void parse(const std::string& source_name);
    void cut_block(std::string_view block, std::vector<std::string>& out) const;
};

namespace {

const foundation::Logger& segmenter_log() {
    static const foundation::Logger log("catalogue.segmenter");
    return log;
}

constexpr std::string_view ASCII_SPACE = " \t\n\v\f\r";

// The class of a part-of-speech tag of the dictionary: n… (nouns and names),
// vn (verbal nouns such as 调试), i, j and l (set phrases and abbreviations)
// name things; v… are verbs, a… adjectives; the rest (adverbs, numerals,
// measure words, pronouns, particles…) other words.
WordClass class_of_tag(std::string_view tag) {
    // vn has to be tested before the general v rule below, which would make it a verb. A missing
    // tag counts as a noun.
    if (tag.empty() || tag.front() == 'n' || tag == "vn" || tag == "i" || tag == "j" || tag == "l") {
        return WordClass::NOUN;
    }
    if (tag.front() == 'v') return WordClass::VERB;
    if (tag.front() == 'a') return WordClass::ADJECTIVE;
    return WordClass::OTHER;
}

std::string_view trim_ascii(std::string_view s) {
    const auto first = s.find_first_not_of(ASCII_SPACE);
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(ASCII_SPACE);
    return s.substr(first, last - first + 1);
}

bool is_single_ascii_alnum(std::string_view piece) {
    // One byte of valid UTF-8 is one ASCII character, so the length test already rules out Chinese
    // characters.
    if (piece.size() != 1) return false;
    const auto c = static_cast<char32_t>(static_cast<unsigned char>(piece[0]));
    return core::is_ascii_letter(c) || core::is_ascii_digit(c);
}

// Text outside the blocks: a run of white space is one piece, every other
// character a piece of its own.
void cut_outside(std::string_view text, std::vector<std::string>& out) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const bool blank = core::is_space(core::next_code_point(text, pos));
        if (blank) {
            // next reads one character ahead while pos moves only past white space, so the
            // character that ends the run is left for the next round.
            std::size_t next = pos;
            while (next < text.size() && core::is_space(core::next_code_point(text, next))) pos = next;
        }
        out.emplace_back(text.substr(start, pos - start));
    }
}

}  // namespace

// Reads lines of the form "word count tag", where the tag may be absent. Expects a filled buffer
// and empty maps; a bad line throws, and load then discards the half-filled Impl.
void Segmenter::Impl::parse(const std::string& source_name) {
    if (!core::is_valid_utf8(buffer)) throw core::ValueError("word dictionary is not UTF-8: " + source_name);
    const std::string_view all(buffer);
    freq.reserve(static_cast<std::size_t>(std::count(all.begin(), all.end(), '\n')) * 3 / 2 + 16);
    std::size_t pos = 0;
    std::size_t line_no = 0;
    while (pos < all.size()) {
        std::size_t eol = all.find('\n', pos);
        if (eol == std::string_view::npos) eol = all.size();
        const std::string_view raw = all.substr(pos, eol - pos);
        pos = eol + 1;
        // Blank lines are counted too, so the number in an error message matches the file.
        ++line_no;
        const std::string_view line = trim_ascii(raw);
        if (line.empty()) continue;

        const auto bad_entry = [&]() {
            return core::ValueError("invalid dictionary entry in " + source_name + " at line " +
                                    std::to_string(line_no) + ": " + std::string(line));
        };
        const std::size_t sp1 = line.find(' ');
        if (sp1 == std::string_view::npos || sp1 == 0) throw bad_entry();
        const std::string_view word = line.substr(0, sp1);
        const std::size_t sp2 = line.find(' ', sp1 + 1);
        const std::string_view count_text =
            line.substr(sp1 + 1, sp2 == std::string_view::npos ? std::string_view::npos : sp2 - sp1 - 1);
        unsigned long long count = 0;
        const auto [end, ec] = std::from_chars(count_text.data(), count_text.data() + count_text.size(), count);
        // The number must fill its whole field: 12a, -3 and the empty field between two adjacent
        // spaces are refused. Counts up to 2^52 convert to double without rounding.
        if (count_text.empty() || ec != std::errc() || end != count_text.data() + count_text.size() ||
            count > static_cast<unsigned long long>(1) << 52) {
            throw bad_entry();
        }

        // Overwrites on purpose: the word may already be present with 0 as the beginning of an
        // earlier word. Of two listings of one word, the later count stays.
        freq.insert_or_assign(word, static_cast<long long>(count));
        total += static_cast<long long>(count);
        const WordClass word_class =
            sp2 == std::string_view::npos ? WordClass::NOUN : class_of_tag(trim_ascii(line.substr(sp2 + 1)));
        if (word_class != WordClass::NOUN) {
            other_classes.insert_or_assign(word, word_class);
        } else {
            // A later listing as a noun must clear the class that an earlier listing stored.
            other_classes.erase(word);
        }
        std::size_t cut = 0;
        while (cut < word.size()) {
            core::next_code_point(word, cut);
            // For a word ABC this adds A and AB with 0. cut_block stops at the first piece it does
            // not find, so without these entries it could miss ABC. try_emplace leaves a count
            // that is already there untouched.
            if (cut < word.size()) freq.try_emplace(word.substr(0, cut), 0);
        }
    }
    // The route takes the log of the total: without counted words it has none.
    if (total <= 0) throw core::ValueError("word dictionary has no counted words: " + source_name);
    log_total = std::log(static_cast<double>(total));
}

// The word graph of the block (from each character, the ends of the listed
// words that start there, or the character alone), the most probable route
// taken from the end, then the pieces of that route, with consecutive single
// ASCII letters and digits joined.
void Segmenter::Impl::cut_block(std::string_view block, std::vector<std::string>& out) const {
    std::vector<std::size_t> offsets;  // byte offset of each character, then the block's size
    for (std::size_t pos = 0; pos < block.size();) {
        offsets.push_back(pos);
        core::next_code_point(block, pos);
    }
    const std::size_t n = offsets.size();
    // The extra offset lets piece work out the end of the last character like that of the others.
    offsets.push_back(block.size());
    const auto piece = [&](std::size_t from, std::size_t to) {  // characters from..to inclusive
        return block.substr(offsets[from], offsets[to + 1] - offsets[from]);
    };

    struct Edge {
        std::size_t end;
        long long freq;
    };
    std::vector<std::vector<Edge>> graph(n);
    for (std::size_t k = 0; k < n; ++k) {
        for (std::size_t i = k; i < n; ++i) {
            const auto it = freq.find(piece(k, i));
            // No listed word continues past a missing piece, because parse stored the beginnings
            // of each one. A piece found with 0 adds no edge, but the search goes on to longer
            // ones.
            if (it == freq.end()) break;
            if (it->second != 0) graph[k].push_back({i, it->second});
        }
        // Each character needs at least one edge, or no route could pass through it. The count of
        // 0 given here is scored as 1 below.
        if (graph[k].empty()) {
            const auto it = freq.find(piece(k, k));
            graph[k].push_back({k, it == freq.end() ? 0 : it->second});
        }
    }

    // route[i]: best log probability of the rest from character i, and the end
    // of the first word; an exact tie goes to the larger end.
    std::vector<std::pair<double, std::size_t>> route(n + 1, {0.0, 0});
    // Runs backwards because a score needs route[e.end + 1]; route[n] stays 0 for the empty rest.
    // With a total of 1000, AB counted 100 times scores ln(0.1) = -2.30, while A and B counted 10
    // times each score 2 × ln(0.01) = -9.21 together, so AB stays whole.
    for (std::size_t idx = n; idx-- > 0;) {
        bool first = true;
        for (const Edge& e : graph[idx]) {
            const double score =
                std::log(static_cast<double>(e.freq != 0 ? e.freq : 1)) - log_total + route[e.end + 1].first;
            // Scores are not above 0, so the initial 0.0 in route would win against a real,
            // negative score; first makes the first edge replace it.
            if (first || score > route[idx].first || (score == route[idx].first && e.end > route[idx].second)) {
                route[idx] = {score, e.end};
                first = false;
            }
        }
    }

    // If C30 and its parts are not listed, the route yields C, 3 and 0, which are joined here to
    // C30 again. Any other kind of piece ends the run and is written after it, which keeps the
    // text order.
    std::string ascii_run;
    for (std::size_t x = 0; x < n;) {
        const std::size_t y = route[x].second + 1;
        const std::string_view word = piece(x, y - 1);
        if (is_single_ascii_alnum(word)) {
            ascii_run.append(word);
        } else {
            if (!ascii_run.empty()) out.push_back(std::exchange(ascii_run, {}));
            out.emplace_back(word);
        }
        x = y;
    }
    if (!ascii_run.empty()) out.push_back(std::move(ascii_run));
}

Segmenter::Segmenter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Segmenter::Segmenter(Segmenter&&) noexcept = default;
Segmenter& Segmenter::operator=(Segmenter&&) noexcept = default;
Segmenter::~Segmenter() = default;

Segmenter Segmenter::load(const fs::path& path) {
    std::error_code ec;
    // With the error code overload, a path that cannot be examined counts as not found instead of
    // raising a file-system exception.
    if (!fs::is_regular_file(path, ec)) throw core::FileNotFoundError("word dictionary not found: " + path.string());
    std::ifstream in(path, std::ios::binary);
    if (!in) throw core::OsError("cannot read word dictionary: " + path.string());
    auto impl = std::make_unique<Impl>();
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) throw core::OsError("cannot read word dictionary: " + path.string());
    // The bytes must be in their final place before parse takes views of them. An empty file gets
    // this far and is then refused by parse for having no counted words.
    impl->buffer = std::move(content).str();
    impl->parse(path.string());
    return Segmenter(std::move(impl));
}

// Nothing is dropped: the pieces joined in order give the sanitised input again, with its white
// space and punctuation.
std::vector<std::string> Segmenter::cut(std::string_view input) const {
    static const core::Regex block_re(R"([\u4E00-\u9FD5a-zA-Z0-9+#&._%]+)");
    const std::string text = core::sanitize_utf8(input);
    std::vector<std::string> out;
    std::size_t pos = 0;
    for (const core::Match& m : block_re.finditer(text)) {
        cut_outside(std::string_view(text).substr(pos, m.start() - pos), out);
        impl_->cut_block(m.view(), out);
        pos = m.end();
    }
    cut_outside(std::string_view(text).substr(pos), out);
    return out;
}

// A result of 0 means the text is known only as the beginning of a word, or is listed with a count
// of 0; nullopt means it is not in the index at all.
std::optional<long long> Segmenter::frequency(std::string_view word) const {
    const auto it = impl_->freq.find(word);
    if (it == impl_->freq.end()) return std::nullopt;
    return it->second;
}

// Looks for a stored class first, since a word absent there is a noun only if it has a count above
// 0. A mere beginning of a word is therefore UNKNOWN.
WordClass Segmenter::word_class(std::string_view word) const {
    if (const auto it = impl_->other_classes.find(word); it != impl_->other_classes.end()) return it->second;
    const auto it = impl_->freq.find(word);
    return it != impl_->freq.end() && it->second > 0 ? WordClass::NOUN : WordClass::UNKNOWN;
}

long long Segmenter::total() const { return impl_->total; }

// Includes the beginnings added by parse, so it can exceed the number of dictionary lines.
std::size_t Segmenter::size() const { return impl_->freq.size(); }

// Unlike cut, this drops white space and punctuation and keeps a run of Chinese characters whole.
// Inner dots and hyphens hold a code together: 2-1-24 is one piece here, but five from cut, whose
// blocks exclude the hyphen.
std::vector<std::string> regex_split(std::string_view text) {
    static const core::Regex re(R"([\u3400-\u9fff]+|[A-Za-z0-9]+(?:[.-][A-Za-z0-9]+)*)");
    return re.findall(text);
}

// ---- the process-wide segmenter ---------------------------------------------

namespace {

struct SharedSegmenter {
    std::mutex lock;  // the segmenter lock: the lazy load and every cut
    fs::path path{std::string(DEFAULT_SEGMENTER_DICTIONARY)};
    bool enabled = true;
    bool attempted = false;
    std::shared_ptr<const Segmenter> segmenter;
};

SharedSegmenter& shared() {
    static SharedSegmenter s;
    return s;
}

// Call with the segmenter lock held.
std::shared_ptr<const Segmenter> loaded(SharedSegmenter& s) {
    if (!s.enabled) return nullptr;
    if (!s.attempted) {
        // Set before the load, so a failure is remembered as well and the file is not tried again
        // on each call until the path changes.
        s.attempted = true;
        const std::string where = s.path.string();
        try {
            s.segmenter = std::make_shared<const Segmenter>(Segmenter::load(s.path));
            segmenter_log().info("word dictionary loaded from " + where + ": " + std::to_string(s.segmenter->size()) +
                                 " entries");
        } catch (const core::FileNotFoundError&) {
            segmenter_log().info("word dictionary not found at " + where + "; using the regular-expression split");
        } catch (const std::exception& e) {
            segmenter_log().warning("word dictionary at " + where + " is unusable (" + e.what() +
                                    "); using the regular-expression split");
        }
    }
    return s.segmenter;
}

}  // namespace

// Loads the dictionary if that has not been tried yet, so the first call may read the whole file.
bool segmenter_available() {
    SharedSegmenter& s = shared();
    std::lock_guard guard(s.lock);
    return loaded(s) != nullptr;
}

std::vector<std::string> segment_words(std::string_view text) {
    SharedSegmenter& s = shared();
    {
        // The lock is held for the load and the cut; the regular-expression split runs after this
        // scope has released it.
        std::lock_guard guard(s.lock);
        if (const auto segmenter = loaded(s)) return segmenter->cut(text);
    }
    return regex_split(text);
}

WordClass word_class(std::string_view word) {
    // process_segmenter takes the lock itself, and std::mutex is not recursive, so this must not
    // be called with the lock held. The returned shared_ptr keeps the segmenter alive if another
    // thread changes the dictionary meanwhile.
    const std::shared_ptr<const Segmenter> segmenter = process_segmenter();
    return segmenter ? segmenter->word_class(word) : WordClass::UNKNOWN;
}

std::shared_ptr<const Segmenter> process_segmenter() {
    SharedSegmenter& s = shared();
    std::lock_guard guard(s.lock);
    return loaded(s);
}

void set_segmenter_dictionary(const fs::path& path) {
    SharedSegmenter& s = shared();
    std::lock_guard guard(s.lock);
    // Setting the same path keeps the loaded segmenter, but also a remembered failure, so it does
    // not force a new attempt.
    if (path == s.path) return;
    s.path = path;
    s.attempted = false;
    s.segmenter.reset();
}

fs::path segmenter_dictionary() {
    SharedSegmenter& s = shared();
    std::lock_guard guard(s.lock);
    return s.path;
}

void set_segmenter_enabled(bool enabled) {
    SharedSegmenter& s = shared();
    std::lock_guard guard(s.lock);
    // The loaded segmenter is kept while disabled, so enabling it again reads no file.
    s.enabled = enabled;
}

bool segmenter_enabled() {
    SharedSegmenter& s = shared();
    std::lock_guard guard(s.lock);
    return s.enabled;
}

ScopedSegmenterDisabled::ScopedSegmenterDisabled() : previous_(segmenter_enabled()) { set_segmenter_enabled(false); }

ScopedSegmenterDisabled::~ScopedSegmenterDisabled() { set_segmenter_enabled(previous_); }

ScopedSegmenterDictionary::ScopedSegmenterDictionary(const fs::path& path)
    : previous_path_(segmenter_dictionary()), previous_enabled_(segmenter_enabled()) {
    set_segmenter_dictionary(path);
    set_segmenter_enabled(true);
}

ScopedSegmenterDictionary::~ScopedSegmenterDictionary() {
    // If the former path differs, this drops the temporary segmenter, and the former dictionary is
    // read again at its next use.
    set_segmenter_dictionary(previous_path_);
    set_segmenter_enabled(previous_enabled_);
}

}  // namespace yh::catalogue
