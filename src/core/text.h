#pragma once
// UTF-8 text helpers. Every length, limit, slice and offset given in
// characters is counted in code points; never use size()/substr() on user
// text for that.
//
// White space is one fixed set everywhere (trim, collapse, remove, split):
// U+0009-000D, U+001C-001F, U+0020, U+0085, U+00A0, U+1680, U+2000-200A,
// U+2028, U+2029, U+202F, U+205F, U+3000.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yh::core {

// ---- encoding -------------------------------------------------------------

bool is_valid_utf8(std::string_view s);
// Invalid sequences become U+FFFD; valid text is returned unchanged.
std::string sanitize_utf8(std::string_view s);

std::u32string to_u32(std::string_view s);  // invalid bytes decode as U+FFFD
std::string from_u32(std::u32string_view s);
void append_utf8(std::string& out, char32_t cp);
std::string utf8_char(char32_t cp);

// Decodes the code point starting at byte `pos`, advancing `pos` past it.
char32_t next_code_point(std::string_view s, std::size_t& pos);

// ---- lengths, slices, offsets (code points) -------------------------------

std::size_t length(std::string_view s);
// First `n` code points.
std::string prefix(std::string_view s, std::size_t n);
// Last `n` code points.
std::string suffix(std::string_view s, std::size_t n);
// Python-style slice s[start:end] in code points; negative values count from
// the end, out-of-range values are clamped. `end` absent means to the end.
std::string slice(std::string_view s, long long start, std::optional<long long> end = std::nullopt);
// The code point at index i (negative counts from the end); U+0000 when out of range.
char32_t char_at(std::string_view s, long long i);
std::size_t byte_to_cp_offset(std::string_view s, std::size_t byte_offset);
std::size_t cp_to_byte_offset(std::string_view s, std::size_t cp_offset);
// Code-point index of the first occurrence of `needle` at or after code point
// `from`, or npos.
std::size_t cp_find(std::string_view hay, std::string_view needle, std::size_t from = 0);
inline constexpr std::size_t npos = static_cast<std::size_t>(-1);

// ---- white space ------------------------------------------------------------

bool is_space(char32_t c);
std::string strip(std::string_view s);
std::string lstrip(std::string_view s);
std::string rstrip(std::string_view s);
// Strips any of the code points of `chars` from both ends (Python str.strip(chars)).
std::string strip_chars(std::string_view s, std::string_view chars);
std::string lstrip_chars(std::string_view s, std::string_view chars);
std::string rstrip_chars(std::string_view s, std::string_view chars);
// Runs of white space become one blank and the ends are trimmed (" ".join(s.split())).
std::string collapse_spaces(std::string_view s);
// Every white-space code point removed.
std::string remove_spaces(std::string_view s);
// Split on runs of white space, dropping empty pieces (Python str.split()).
std::vector<std::string> split_whitespace(std::string_view s);
bool is_blank(std::string_view s);  // empty or only white space

// ---- case (ICU root locale, full mappings) ----------------------------------

std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);
std::string casefold(std::string_view s);
// ASCII-only lower case (SQLite LIKE folding, identifiers).
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);

// ---- character classes -----------------------------------------------------

// U+4E00-U+9FFF.
bool is_cjk(char32_t c);
// U+3400-U+9FFF (extension A and the unified block).
bool is_cjk_wide(char32_t c);
bool contains_cjk(std::string_view s);
bool is_ascii_digit(char32_t c);
bool is_ascii_letter(char32_t c);
// Unicode decimal digit (general category Nd).
bool is_unicode_digit(char32_t c);
// Python str.isalnum()/isalpha() per code point.
bool is_alnum(char32_t c);
bool is_alpha(char32_t c);
// Python str.isdigit() on a whole text: non-empty and every code point a digit.
bool is_digit_text(std::string_view s);
// Every Unicode decimal digit replaced by its ASCII digit (full-width "１２" -> "12").
std::string to_ascii_digits(std::string_view s);

// ---- searching and building ------------------------------------------------

bool contains(std::string_view hay, std::string_view needle);
bool starts_with(std::string_view s, std::string_view p);
bool ends_with(std::string_view s, std::string_view p);
// True when `hay` contains any of the words.
bool contains_any(std::string_view hay, const std::vector<std::string>& words);
bool contains_any(std::string_view hay, std::initializer_list<std::string_view> words);
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);
// Number of non-overlapping occurrences (Python str.count).
std::size_t count(std::string_view hay, std::string_view needle);
// Split on a literal separator, keeping empty pieces (Python str.split(sep)).
std::vector<std::string> split(std::string_view s, std::string_view sep);
std::vector<std::string> split_lines(std::string_view s);  // on \n, \r\n, \r; no final empty piece
std::string join(const std::vector<std::string>& parts, std::string_view sep);
// First-occurrence de-duplication, order kept.
std::vector<std::string> dedupe(const std::vector<std::string>& items);
// De-duplicates and drops empty (after trimming) items; items are trimmed.
std::vector<std::string> dedupe_nonempty(const std::vector<std::string>& items);
std::string repeat(std::string_view s, std::size_t n);
// Percent-encodes every byte except ASCII letters, digits, "-._~" and "/"
// (upper-case hex), for paths placed in URIs.
std::string percent_encode_path(std::string_view s);

}  // namespace yh::core
