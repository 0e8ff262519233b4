#pragma once
// Unicode regular expressions on PCRE2 (UTF + UCP, JIT, newline LF).
//
// Patterns are written in the familiar Perl/Python dialect. Before compiling,
// a few spellings are translated so rules read the same as their written form:
//   \uXXXX and \UXXXXXXXX    -> \x{...}
//   \Z                       -> \z (the very end of the text)
//   \s / \S (also inside [...]) -> the project's white-space set (see text.h),
//                                because PCRE2's \s is a different set.
//   \v                       -> U+000B (PCRE2 would read a class of line breaks)
// With UCP, \w, \d and \b are Unicode-aware: CJK ideographs and digits are
// word characters, so there is no word boundary between "2" and "米" or
// between "管" and "JDG".
//
// A compiled Regex is immutable and safe to share between threads. Compile
// fixed patterns once: `static const Regex re(R"(...)");`.
// Invalid patterns throw ValueError.
//
// All offsets in Match are byte offsets into the subject unless named cp_*.
// A Match refers to the subject text: keep the subject alive while using it.
//
// A subject that is not valid UTF-8 is matched as its sanitize_utf8() form
// (each bad sequence one U+FFFD). Match offsets and views still refer to the
// caller's bytes; texts built by findall, sub and split come from the
// sanitised form. A search that exceeds PCRE2's backtracking limits counts as
// no match.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yh::core {

class Regex;
namespace detail {
struct RegexCode;
}

class Match {
public:
    // Whole match (group 0) or a numbered/named group; empty when the group
    // did not take part in the match.
    std::string str(int group = 0) const;
    std::string str(std::string_view name) const;
    std::string_view view(int group = 0) const;
    // True when the group took part in the match (Python: group(n) is not None).
    bool matched(int group) const;
    bool matched(std::string_view name) const;
    std::size_t start(int group = 0) const;  // byte offset, npos when unmatched
    std::size_t end(int group = 0) const;
    std::size_t cp_start(int group = 0) const;  // code-point offsets
    std::size_t cp_end(int group = 0) const;
    int group_count() const;  // number of capturing groups (not counting 0)
    int group_index(std::string_view name) const;  // -1 when no such name
    std::string_view subject() const { return subject_; }

private:
    friend class Regex;
    std::string_view subject_;
    std::vector<std::size_t> ovector_;  // pairs of byte offsets; npos for unset
    // The compiled pattern, shared so group names outlive the Regex.
    std::shared_ptr<const detail::RegexCode> code_;
};

class Regex {
public:
    enum Flag : unsigned {
        NONE = 0,
        CASELESS = 1u << 0,   // Unicode case-insensitive
        MULTILINE = 1u << 1,  // ^ and $ at line breaks
        DOTALL = 1u << 2,     // . matches line breaks too
        VERBOSE = 1u << 3,    // extended syntax (white space and # comments ignored)
    };

    explicit Regex(std::string_view pattern, unsigned flags = NONE);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    const std::string& pattern() const { return pattern_; }

    // First match at or after byte `start` (Python re.search).
    std::optional<Match> search(std::string_view subject, std::size_t start = 0) const;
    // Match anchored at byte `start` (Python re.match).
    std::optional<Match> match(std::string_view subject, std::size_t start = 0) const;
    // Match of the whole subject (Python re.fullmatch).
    std::optional<Match> fullmatch(std::string_view subject) const;
    // True when the pattern occurs anywhere.
    bool test(std::string_view subject) const;

    // All non-overlapping matches, left to right; after an empty match the
    // next attempt may not be empty at the same position (Python 3.7+ rules).
    std::vector<Match> finditer(std::string_view subject) const;
    // Python re.findall for patterns with zero or one group: the whole match,
    // or group 1.
    std::vector<std::string> findall(std::string_view subject) const;
    // Python re.findall for several groups: one vector of group texts per match.
    std::vector<std::vector<std::string>> findall_groups(std::string_view subject) const;

    // Replacement template in Python syntax: \1..\99, \g<n>, \g<name>, and the
    // escapes \n \t \r \\ ; unmatched groups insert nothing. count 0 = all.
    std::string sub(std::string_view subject, std::string_view replacement, std::size_t count = 0) const;
    std::string sub(std::string_view subject, const std::function<std::string(const Match&)>& fn,
                    std::size_t count = 0) const;
    // Python re.split: captured groups are included in the result (an
    // unmatched group yields an empty string); maxsplit 0 = all.
    std::vector<std::string> split(std::string_view subject, std::size_t maxsplit = 0) const;

    int group_count() const;
    int group_index(std::string_view name) const;

    // Escape text so it matches literally (Python re.escape).
    static std::string escape(std::string_view text);

private:
    friend class Match;
    std::optional<Match> run(std::string_view subject, std::size_t start, unsigned options) const;
    // Successive matches over valid UTF-8 `text`; at most `limit` (0 = all).
    std::vector<Match> iterate(std::string_view text, std::size_t limit) const;
    struct Impl;
    std::string pattern_;
    std::unique_ptr<Impl> impl_;
};

// A compiled pattern from a process-wide cache, for patterns built at run
// time from table words. Thread-safe. Do not feed it raw user input as a
// pattern: escape user text with Regex::escape first.
std::shared_ptr<const Regex> cached_regex(std::string_view pattern, unsigned flags = Regex::NONE);

// Shorthands for one-off tests with a cached pattern.
bool re_search(std::string_view pattern, std::string_view subject, unsigned flags = Regex::NONE);

}  // namespace yh::core
