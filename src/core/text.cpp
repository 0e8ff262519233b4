/*
 * Treats UTF-8 byte strings as sequences of code points and builds measuring, slicing, trimming,
 * searching and case mapping on that. Walks over the text go through decode(), mostly by way of
 * next_code_point() or advance(), so a malformed sequence weighs the same in a length, a slice or
 * a strip. Strings carry no index of their characters, so a position is found by walking from the
 * start and costs time in proportion to the text. Plain searches compare raw bytes, since a
 * well-formed needle cannot match in the middle of a well-formed character. No state is kept
 * between calls.
 */
#include "core/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_set>

#include "core/errors.h"

namespace yh::core {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes one code point at `pos` (which must be < s.size()). Invalid input
// follows the "maximal subpart" rule (as Python, ICU and browsers do): the
// longest prefix of a well-formed sequence becomes one U+FFFD, a byte that
// cannot start one becomes one U+FFFD. Returns the bytes consumed (>= 1).
std::size_t decode(std::string_view s, std::size_t pos, char32_t& cp, bool& ok) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        cp = b0;
        ok = true;
        return 1;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    char32_t value = 0;
    // C0 and C1 are left out because they could only encode values below 0x80 in two bytes, and F5
    // and up would pass U+10FFFF. They fall to the last branch together with stray continuation
    // bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        value = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        value = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;  // no overlong forms
        if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        cp = REPLACEMENT;
        ok = false;
        return 1;
    }
    std::size_t i = 1;
    // Each accepted byte adds six bits: for E4 B8 AD the value goes 0x4, 0x138, 0x4E2D. Only the
    // second byte has the narrowed range lo..hi; later ones accept 0x80..0xBF.
    for (; i <= need; ++i) {
        if (pos + i >= s.size()) break;
        const auto b = static_cast<unsigned char>(s[pos + i]);
        const unsigned char l = i == 1 ? lo : 0x80;
        const unsigned char h = i == 1 ? hi : 0xBF;
        if (b < l || b > h) break;
        value = (value << 6) | (b & 0x3F);
    }
    // Stopping early leaves i at the number of good bytes, and the offending byte is not consumed.
    // E2 82 41 gives one U+FFFD for two bytes, and the next call reads 'A' on its own.
    if (i <= need) {
        cp = REPLACEMENT;
        ok = false;
        return i;
    }
    cp = value;
    ok = true;
    return need + 1;
}

// Steps over one character or one malformed part and drops its value. Like decode() it needs pos <
// s.size(), which the callers test in their loops.
inline std::size_t advance(std::string_view s, std::size_t pos) {
    char32_t cp;
    bool ok;
    return pos + decode(s, pos, cp, ok);
}

// Guards the fast paths of map_case() and to_ascii_digits(). The cast is needed because a signed
// char holds bytes from 0x80 up as negative numbers, which would fail the comparison. Empty text
// counts as ASCII.
bool all_ascii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// Byte offset of code point `n` (clamped to the end).
std::size_t byte_of_cp(std::string_view s, std::size_t n) {
    std::size_t pos = 0;
    while (n > 0 && pos < s.size()) {
        pos = advance(s, pos);
        --n;
    }
    return pos;
}

// Python's index normalisation for slices.
std::size_t clamp_index(long long i, std::size_t n) {
    const auto len = static_cast<long long>(n);
    // The length is added once, and what is still negative becomes 0. With n = 5, -2 becomes 3, -9
    // becomes -4 and then 0, and 9 becomes 5.
    if (i < 0) i += len;
    if (i < 0) i = 0;
    if (i > len) i = len;
    return static_cast<std::size_t>(i);
}

// ICU's numeric type separates decimal digits, other digits such as superscripts, and remaining
// numerics such as fractions; is_alnum() and is_digit_text() draw their lines between these.
int numeric_type(char32_t c) { return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE); }

// Returns the byte offset of the first code point that pred rejects, or s.size() when all are
// accepted, which is_blank() relies on. The trial position p is committed to pos only after a
// match, so the rejected character stays in the text.
template <typename Pred>
std::size_t lstrip_end(std::string_view s, Pred pred) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t p = pos;
        if (!pred(next_code_point(s, p))) break;
        pos = p;
    }
    return pos;
}

// Returns the byte offset just past the last code point that pred rejects. It scans forward from
// `from`, so characters are decoded exactly as elsewhere, and moves keep after each rejected one:
// "ab  " with white space gives 2. If everything matches, the result is `from`, which makes the
// remaining length zero.
template <typename Pred>
std::size_t rstrip_end(std::string_view s, std::size_t from, Pred pred) {
    std::size_t keep = from;
    std::size_t pos = from;
    while (pos < s.size()) {
        if (!pred(next_code_point(s, pos))) keep = pos;
    }
    return keep;
}

enum class CaseOp { lower, upper, fold };

// ASCII text skips ICU, and folding it is the same as lowering it. Other text is repaired first,
// so malformed bytes come out as U+FFFD. The root locale keeps the result independent of the
// host's language settings. Full mappings can change the length: upper-casing "ß" gives "SS", so
// offsets taken before the call may not fit the result.
std::string map_case(std::string_view s, CaseOp op) {
    if (all_ascii(s)) return op == CaseOp::upper ? ascii_upper(s) : ascii_lower(s);
    const std::string clean = sanitize_utf8(s);
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(clean.data(), static_cast<int32_t>(clean.size())));
    switch (op) {
        case CaseOp::lower:
            u.toLower(icu::Locale::getRoot());
            break;
        case CaseOp::upper:
            u.toUpper(icu::Locale::getRoot());
            break;
        case CaseOp::fold:
            u.foldCase(U_FOLD_CASE_DEFAULT);
            break;
    }
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace

// ---- encoding -------------------------------------------------------------

bool is_valid_utf8(std::string_view s) {
    std::size_t pos = 0;
    const std::size_t n = s.size();
    while (pos < n) {
        // Skip ASCII runs eight bytes at a time.
        while (pos + 8 <= n) {
            // The mask picks the top bit of each byte, so the test works in any byte order. memcpy
            // is used because s.data() + pos may not be aligned for a 64-bit read. On a hit the
            // code below steps on until this loop can resume.
            std::uint64_t chunk;
            std::memcpy(&chunk, s.data() + pos, 8);
            if (chunk & 0x8080808080808080ULL) break;
            pos += 8;
        }
        if (pos >= n) break;
        // Most text here is CJK: three-byte sequences whose lead byte puts
        // no bound of its own on the second byte are checked in place.
        const auto lead = static_cast<unsigned char>(s[pos]);
        if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
            // The length test comes first so that a sequence cut off by the end of the text fails
            // before its missing bytes are read.
            if (pos + 2 >= n || (static_cast<unsigned char>(s[pos + 1]) & 0xC0) != 0x80 ||
                (static_cast<unsigned char>(s[pos + 2]) & 0xC0) != 0x80) {
                return false;
            }
            pos += 3;
            continue;
        }
        char32_t cp;
        bool ok;
        // Handles ASCII bytes before the next wide character, two- and four-byte sequences, and
        // leads E0 and ED with their narrower second byte.
        pos += decode(s, pos, cp, ok);
        if (!ok) return false;
    }
    return true;
}

std::string sanitize_utf8(std::string_view s) {
    // Well-formed text is copied in one piece; only damaged text pays for the rebuild below.
    if (is_valid_utf8(s)) return std::string(s);
    std::string out;
    // Only an estimate: one bad byte turns into the three bytes of U+FFFD, so the output can
    // outgrow it.
    out.reserve(s.size() + 8);
    std::size_t pos = 0;
    while (pos < s.size()) {
        char32_t cp;
        bool ok;
        const std::size_t len = decode(s, pos, cp, ok);
        if (ok) {
            out.append(s.data() + pos, len);
        } else {
            append_utf8(out, REPLACEMENT);
        }
        pos += len;
    }
    return out;
}

std::u32string to_u32(std::string_view s) {
    std::u32string out;
    // A code point takes at least one byte, so this is enough and the loop never reallocates.
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size()) out.push_back(next_code_point(s, pos));
    return out;
}

std::string from_u32(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) append_utf8(out, c);
    return out;
}

// Surrogates and values above U+10FFFF are replaced before the size is chosen, so the appended
// bytes are well-formed for any cp. The lead byte carries the high bits and each further byte six
// more: U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = REPLACEMENT;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string utf8_char(char32_t cp) {
    std::string out;
    append_utf8(out, cp);
    return out;
}

// At the end of the text this returns 0 and leaves pos alone. U+0000 inside the text also returns
// 0, so loops must test pos against the size and not the result.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
    if (pos >= s.size()) return 0;
    char32_t cp;
    bool ok;
    pos += decode(s, pos, cp, ok);
    return cp;
}

// ---- lengths, slices, offsets (code points) -------------------------------

std::size_t length(std::string_view s) {
    std::size_t n = 0;
    std::size_t pos = 0;
    while (pos < s.size()) {
        pos = advance(s, pos);
        ++n;
    }
    return n;
}

std::string prefix(std::string_view s, std::size_t n) { return std::string(s.substr(0, byte_of_cp(s, n))); }

std::string suffix(std::string_view s, std::size_t n) {
    const std::size_t len = length(s);
    // This test also keeps len - n below from wrapping around, as both are unsigned.
    if (n >= len) return std::string(s);
    return std::string(s.substr(byte_of_cp(s, len - n)));
}

std::string slice(std::string_view s, long long start, std::optional<long long> end) {
    const std::size_t len = length(s);
    // Both ends are clamped against the same length, so "hello" with -3 and -1 gives a = 2 and b =
    // 4, hence "ll". An end at or before the start gives an empty string.
    const std::size_t a = clamp_index(start, len);
    const std::size_t b = end ? clamp_index(*end, len) : len;
    if (a >= b) return {};
    const std::size_t ba = byte_of_cp(s, a);
    // The second walk starts at ba and counts only b - a characters, which saves walking the
    // prefix again.
    const std::size_t bb = ba + byte_of_cp(s.substr(ba), b - a);
    return std::string(s.substr(ba, bb - ba));
}

char32_t char_at(std::string_view s, long long i) {
    if (i < 0) {
        i += static_cast<long long>(length(s));
        if (i < 0) return 0;
    }
    // An index past the end stops at s.size(), where next_code_point() answers 0.
    std::size_t pos = byte_of_cp(s, static_cast<std::size_t>(i));
    return next_code_point(s, pos);
}

std::size_t byte_to_cp_offset(std::string_view s, std::size_t byte_offset) {
    // An offset inside a character counts that character.
    const std::size_t limit = std::min(byte_offset, s.size());
    std::size_t n = 0;
    std::size_t pos = 0;
    // For "中a", offsets 1 to 3 all give 1 and offset 4 gives 2; larger offsets are cut to the size
    // first.
    while (pos < limit) {
        pos = advance(s, pos);
        ++n;
    }
    return n;
}

std::size_t cp_to_byte_offset(std::string_view s, std::size_t cp_offset) { return byte_of_cp(s, cp_offset); }

std::size_t cp_find(std::string_view hay, std::string_view needle, std::size_t from) {
    // Walk code points so that a hit inside a character is never reported.
    std::size_t pos = 0;
    // index is the number of characters before byte pos. The two must advance together, as index
    // is what gets returned.
    std::size_t index = 0;
    while (index < from && pos < hay.size()) {
        pos = advance(hay, pos);
        ++index;
    }
    // `from` equal to the length passes this test, so an empty needle is found there.
    if (index < from) return npos;  // `from` lies beyond the end
    std::size_t hit = hay.find(needle, pos);
    while (hit != std::string_view::npos) {
        // Brings pos up to the byte hit. A needle made of the lone byte B8 hits "中" at byte 1, but
        // pos jumps from 0 to 3, so the hit is refused and the search goes on from byte 2. pos
        // never moves back, which keeps the counting linear.
        while (pos < hit) {
            pos = advance(hay, pos);
            ++index;
        }
        if (pos == hit) return index;
        hit = hay.find(needle, hit + 1);
    }
    return npos;
}

// ---- white space ------------------------------------------------------------

bool is_space(char32_t c) {
    // In this branch c is at most 0x20, so c >= 0x1C means U+001C to U+0020.
    if (c <= 0x20) return (c >= 0x09 && c <= 0x0D) || c >= 0x1C;
    if (c < 0x85) return false;
    switch (c) {
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// The right scan starts where the left one ended. For all-blank text both offsets equal the size
// and the result is empty.
std::string strip(std::string_view s) {
    const std::size_t a = lstrip_end(s, is_space);
    return std::string(s.substr(a, rstrip_end(s, a, is_space) - a));
}

std::string lstrip(std::string_view s) { return std::string(s.substr(lstrip_end(s, is_space))); }

std::string rstrip(std::string_view s) { return std::string(s.substr(0, rstrip_end(s, 0, is_space))); }

// The characters are decoded once up front, so a multi-byte one is matched whole and not by its
// bytes. Their order and repeats do not matter, and an empty `chars` strips nothing.
std::string strip_chars(std::string_view s, std::string_view chars) {
    const std::u32string set = to_u32(chars);
    const auto in_set = [&](char32_t c) { return set.find(c) != std::u32string::npos; };
    const std::size_t a = lstrip_end(s, in_set);
    return std::string(s.substr(a, rstrip_end(s, a, in_set) - a));
}

std::string lstrip_chars(std::string_view s, std::string_view chars) {
    const std::u32string set = to_u32(chars);
    return std::string(s.substr(lstrip_end(s, [&](char32_t c) { return set.find(c) != std::u32string::npos; })));
}

std::string rstrip_chars(std::string_view s, std::string_view chars) {
    const std::u32string set = to_u32(chars);
    return std::string(s.substr(0, rstrip_end(s, 0, [&](char32_t c) { return set.find(c) != std::u32string::npos; })));
}

std::string collapse_spaces(std::string_view s) { return join(split_whitespace(s), " "); }

std::string remove_spaces(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size()) {
        const std::size_t start = pos;
        // Copies the original bytes from start to pos without encoding again, so malformed bytes
        // that are kept stay as they were.
        if (!is_space(next_code_point(s, pos))) out.append(s.data() + start, pos - start);
    }
    return out;
}

std::vector<std::string> split_whitespace(std::string_view s) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    std::size_t word = npos;  // start of the current piece
    while (pos < s.size()) {
        const std::size_t start = pos;
        // start is the byte before the decoded character and pos the one after, so a piece ends at
        // start and excludes the blank. For "  ab c" the leading blanks find no open piece, "ab"
        // is cut at byte 4, and "c" is added after the loop.
        if (is_space(next_code_point(s, pos))) {
            if (word != npos) out.emplace_back(s.substr(word, start - word));
            word = npos;
        } else if (word == npos) {
            word = start;
        }
    }
    if (word != npos) out.emplace_back(s.substr(word));
    return out;
}

bool is_blank(std::string_view s) { return lstrip_end(s, is_space) == s.size(); }

// ---- case ------------------------------------------------------------------

std::string to_lower(std::string_view s) { return map_case(s, CaseOp::lower); }
std::string to_upper(std::string_view s) { return map_case(s, CaseOp::upper); }
std::string casefold(std::string_view s) { return map_case(s, CaseOp::fold); }

// Bytes of multi-byte characters lie outside A to Z and pass through unchanged, so this can run on
// UTF-8 without decoding.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// ---- character classes -----------------------------------------------------

bool is_cjk(char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }
bool is_cjk_wide(char32_t c) { return c >= 0x3400 && c <= 0x9FFF; }

bool contains_cjk(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        if (is_cjk(next_code_point(s, pos))) return true;
    }
    return false;
}

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_unicode_digit(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER; }

bool is_alpha(char32_t c) {
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_UPPERCASE_LETTER:
        case U_LOWERCASE_LETTER:
        case U_TITLECASE_LETTER:
        case U_MODIFIER_LETTER:
        case U_OTHER_LETTER:
            return true;
        default:
            return false;
    }
}

// isalnum() is isalpha() or any numeric character (decimal, digit, numeric).
bool is_alnum(char32_t c) { return is_alpha(c) || numeric_type(c) != U_NT_NONE; }

// Superscript digits pass here although to_ascii_digits() leaves them alone, as they are not
// decimal digits. Fractions are refused.
bool is_digit_text(std::string_view s) {
    if (s.empty()) return false;
    std::size_t pos = 0;
    while (pos < s.size()) {
        const int t = numeric_type(next_code_point(s, pos));
        if (t != U_NT_DECIMAL && t != U_NT_DIGIT) return false;
    }
    return true;
}

std::string to_ascii_digits(std::string_view s) {
    if (all_ascii(s)) return std::string(s);
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size()) {
        const char32_t c = next_code_point(s, pos);
        if (c >= 0x80 && is_unicode_digit(c)) {
            // Decimal digits have values 0 to 9, so the sum is one ASCII character. U+FF11 has
            // value 1 and becomes '1'.
            out.push_back(static_cast<char>('0' + u_charDigitValue(static_cast<UChar32>(c))));
        } else {
            append_utf8(out, c);
        }
    }
    return out;
}

// ---- searching and building ------------------------------------------------

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }
bool starts_with(std::string_view s, std::string_view p) { return s.starts_with(p); }
bool ends_with(std::string_view s, std::string_view p) { return s.ends_with(p); }

bool contains_any(std::string_view hay, const std::vector<std::string>& words) {
    return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return contains(hay, w); });
}

bool contains_any(std::string_view hay, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return contains(hay, w); });
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
    std::string out;
    if (from.empty()) {
        // Python inserts the replacement at every character boundary.
        std::size_t pos = 0;
        // One copy goes in front and one after each character: "ab" with "-" gives "-a-b-".
        out.append(to);
        while (pos < s.size()) {
            const std::size_t start = pos;
            pos = advance(s, pos);
            out.append(s.data() + start, pos - start);
            out.append(to);
        }
        return out;
    }
    out.reserve(s.size());
    std::size_t pos = 0;
    for (std::size_t hit = s.find(from); hit != std::string_view::npos; hit = s.find(from, pos)) {
        out.append(s.data() + pos, hit - pos);
        out.append(to);
        // The search resumes after the match in s, never in out, so replaced text is not searched
        // again and a `to` that contains `from` still ends. "aaa" with "aa" to "b" gives "ba".
        pos = hit + from.size();
    }
    out.append(s.data() + pos, s.size() - pos);
    return out;
}

std::size_t count(std::string_view hay, std::string_view needle) {
    // An empty needle counts the character boundaries, the same places where replace_all()
    // inserts: 3 for "ab".
    if (needle.empty()) return length(hay) + 1;
    std::size_t n = 0;
    for (std::size_t hit = hay.find(needle); hit != std::string_view::npos; hit = hay.find(needle, hit + needle.size()))
        ++n;
    return n;
}

std::vector<std::string> split(std::string_view s, std::string_view sep) {
    // An empty separator would match at pos each time without moving it, so the loop would not
    // end.
    if (sep.empty()) throw ValueError("empty separator");
    std::vector<std::string> out;
    std::size_t pos = 0;
    for (std::size_t hit = s.find(sep); hit != std::string_view::npos; hit = s.find(sep, pos)) {
        out.emplace_back(s.substr(pos, hit - pos));
        pos = hit + sep.size();
    }
    // The tail is added even when empty, so there is always at least one piece; "a," gives "a" and
    // "".
    out.emplace_back(s.substr(pos));
    return out;
}

std::vector<std::string> split_lines(std::string_view s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] == '\n' || s[i] == '\r') {
            out.emplace_back(s.substr(start, i - start));
            // Steps onto the \n of a \r\n pair so that it ends one line and not two. "a\r\nb\n"
            // gives "a" and "b", while "\n\n" gives two empty lines.
            if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    if (start < s.size()) out.emplace_back(s.substr(start));
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out.append(sep);
        out.append(parts[i]);
    }
    return out;
}

std::vector<std::string> dedupe(const std::vector<std::string>& items) {
    std::vector<std::string> out;
    // The views point into items, which stays unchanged during the call. Views into out would
    // break when it reallocates.
    std::unordered_set<std::string_view> seen;
    for (const auto& item : items) {
        if (seen.insert(item).second) out.push_back(item);
    }
    return out;
}

std::vector<std::string> dedupe_nonempty(const std::vector<std::string>& items) {
    std::vector<std::string> trimmed;
    trimmed.reserve(items.size());
    for (const auto& item : items) {
        // Trimming comes before the comparison, so " a" and "a " count as one item.
        std::string t = strip(item);
        if (!t.empty()) trimmed.push_back(std::move(t));
    }
    return dedupe(trimmed);
}

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out.append(s);
    return out;
}

std::string percent_encode_path(std::string_view s) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    // Working on unsigned bytes keeps c >> 4 within 0 to 15. Multi-byte characters are encoded
    // byte by byte, so "é" becomes "%C3%A9". A '%' is encoded too, so text that is already encoded
    // gets encoded twice.
    for (unsigned char c : s) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0xf];
        }
    }
    return out;
}

}  // namespace yh::core
