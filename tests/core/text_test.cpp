/*
 * Checks the UTF-8 text helpers, which count in code points and largely follow Python's string
 * methods: encoding repair, slices and offsets, white space, case mapping, character classes, and
 * splitting and joining. Broken UTF-8 is not an error: each ill-formed piece counts as one
 * character, and length, conversion and slicing have to agree on that. The last block covers
 * percent-encoding of paths.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include "core/errors.h"

namespace yh::core {
namespace {

using Strings = std::vector<std::string>;

// U+FFFD, the replacement character, in UTF-8. Being a std::string, it can be joined to literals
// with + in the tables.
const std::string FFFD = "\xEF\xBF\xBD";

TEST(TextEncoding, SanitizeReplacesEachMaximalBadSubpart) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Bytes that begin a valid character and then stop collapse into one replacement, as E4 B8
    // does. In the surrogate row ED may not be followed by A0, so no valid beginning exists and
    // each of the three bytes is replaced by itself.
    const Case cases[] = {
        {"abc 中文", "abc 中文"},
        {"\xFF", FFFD},
        {"a\xC3", "a" + FFFD},
        {"\xE4\xB8", FFFD},                               // truncated three-byte character: one replacement
        {"\xF0\x9F\x98", FFFD},                           // truncated four-byte character
        {"\xED\xA0\x80", FFFD + FFFD + FFFD},             // surrogate
        {"\xC0\xAF", FFFD + FFFD},                        // overlong
        {"\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},  // above U+10FFFF
        {"中\x80文", "中" + FFFD + "文"},
        {"中\xE4\x41\x80", "中" + FFFD + "A" + FFFD},              // a lead byte without its continuation
        {"\xE4\xB8\x41文", FFFD + "A文"},                          // two bytes of a three-byte character
        {"\xEF\xBF\xBF\xEE\x80\x80", "\xEF\xBF\xBF\xEE\x80\x80"},  // U+FFFF and U+E000 stand
        {std::string(20, 'a') + "\xFE" + "b", std::string(20, 'a') + FFFD + "b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitize_utf8(c.in), c.out) << c.in;
        // Text is valid exactly when sanitising leaves it unchanged, so one table serves both
        // functions.
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
        // Every code-point function sees the same characters as the sanitised text.
        EXPECT_EQ(length(c.in), length(c.out)) << c.in;
        EXPECT_EQ(to_u32(c.in), to_u32(c.out)) << c.in;
    }
}

TEST(TextEncoding, CodePointRoundTrip) {
    const std::string s = "a中😀";
    EXPECT_EQ(to_u32(s), U"a中😀");
    EXPECT_EQ(from_u32(U"a中😀"), s);
    // A lone surrogate and a value above U+10FFFF cannot be encoded, so each turns into a
    // replacement character.
    EXPECT_EQ(from_u32(std::u32string{0xD800, 0x110000}), FFFD + FFFD);
    EXPECT_EQ(utf8_char(0x1F600), "😀");

    std::size_t pos = 0;
    EXPECT_EQ(next_code_point(s, pos), U'a');
    EXPECT_EQ(next_code_point(s, pos), U'中');
    // One byte for a and three for 中.
    EXPECT_EQ(pos, 4u);
    EXPECT_EQ(next_code_point(s, pos), U'😀');
    EXPECT_EQ(next_code_point(s, pos), U'\0');  // at the end: nothing, pos unchanged
    EXPECT_EQ(pos, s.size());
}

TEST(TextSlices, PythonSliceSemantics) {
    const std::string s = "ab中文cd";
    struct Case {
        long long start;
        std::optional<long long> end;
        std::string expected;
    };
    // Negative bounds count from the end: with six characters, -3 to -1 means 3 to 5, "文c". Bounds
    // outside the text are clamped, and a start at or past the end bound gives an empty string.
    const Case cases[] = {
        {0, std::nullopt, "ab中文cd"},
        {2, 4, "中文"},
        {-2, std::nullopt, "cd"},
        {-100, 2, "ab"},
        {1, -1, "b中文c"},
        {4, 2, ""},
        {3, 100, "文cd"},
        {-3, -1, "文c"},
        {6, std::nullopt, ""},
        {0, -100, ""},
        {100, std::nullopt, ""},
        {-1, std::nullopt, "d"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(slice(s, c.start, c.end), c.expected) << c.start << ":" << (c.end ? std::to_string(*c.end) : "");
    }
    // The result holds the original byte FE, not a replacement character. The literals are split
    // because a and b would otherwise be read as part of the hex escape.
    EXPECT_EQ(slice("\xFF\xFE"
                    "ab",
                    1, 3),
              "\xFE"
              "a");  // bad bytes count as one character each, no crash
}

TEST(TextSlices, PrefixSuffixAndCharAt) {
    EXPECT_EQ(prefix("中文ab", 3), "中文a");
    EXPECT_EQ(prefix("中文ab", 100), "中文ab");
    EXPECT_EQ(suffix("中文ab", 3), "文ab");
    EXPECT_EQ(suffix("中文ab", 0), "");
    // Asking for more characters than there are returns the whole text.
    EXPECT_EQ(suffix("中文ab", 9), "中文ab");
    EXPECT_EQ(length("中文ab"), 4u);

    const std::string s = "a中b😀c";
    EXPECT_EQ(char_at(s, 1), U'中');
    EXPECT_EQ(char_at(s, -2), U'😀');
    // The five characters take indexes -5 to 4; outside them the result is a zero character, not
    // an exception.
    EXPECT_EQ(char_at(s, 5), U'\0');
    EXPECT_EQ(char_at(s, -6), U'\0');
}

TEST(TextSlices, ByteAndCodePointOffsets) {
    const std::string s = "a中b😀c";  // bytes: a 0, 中 1-3, b 4, 😀 5-8, c 9
    // An offset inside a character maps to the next one: byte 2 lies within 中 and gives 2, the
    // index of b. Offsets past the end give the length, 5.
    const std::pair<std::size_t, std::size_t> byte_to_cp[] = {{0, 0}, {1, 1}, {2, 2},  {4, 2},
                                                              {5, 3}, {9, 4}, {10, 5}, {100, 5}};
    for (const auto& [b, cp] : byte_to_cp) EXPECT_EQ(byte_to_cp_offset(s, b), cp) << b;
    const std::pair<std::size_t, std::size_t> cp_to_byte[] = {{0, 0}, {1, 1},  {2, 4},  {3, 5},
                                                              {4, 9}, {5, 10}, {99, 10}};
    for (const auto& [cp, b] : cp_to_byte) EXPECT_EQ(cp_to_byte_offset(s, cp), b) << cp;

    EXPECT_EQ(cp_find("中文中文", "文"), 1u);
    // Both the start and the result are code-point indexes.
    EXPECT_EQ(cp_find("中文中文", "文", 2), 3u);
    EXPECT_EQ(cp_find("中文中文", "文", 4), npos);
    // An empty needle is found at any start up to and including the length, so 4 works and 5 does
    // not.
    EXPECT_EQ(cp_find("中文中文", "", 4), 4u);
    EXPECT_EQ(cp_find("中文中文", "", 5), npos);
    EXPECT_EQ(cp_find("中文", "x"), npos);
    // "\x96" is the tail of 文 (E6 96 87): never found inside a character.
    EXPECT_EQ(cp_find("文", "\x96"), npos);
}

TEST(TextSpace, SetIsExactlyTheDocumentedOne) {
    // Written out apart from is_space, so a change to the set has to be made here too.
    const auto expected = [](char32_t c) {
        return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
               (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
    };
    for (char32_t c = 0; c < 0x3100; ++c) EXPECT_EQ(is_space(c), expected(c)) << std::hex << unsigned(c);
    // The first four look blank but are not in the set; the last lies far above the range swept
    // before.
    for (char32_t c : {0x180E, 0x200B, 0x2060, 0xFEFF, 0x1F600}) EXPECT_FALSE(is_space(c)) << std::hex << unsigned(c);
}

TEST(TextSpace, StripCollapseRemoveSplit) {
    // Mixes real white space, such as the no-break space, with U+200B, which is not in the set and
    // must survive each call.
    const std::string s = "\u3000\t a\u00a0\u200bb \n c\u2028\u0085";
    EXPECT_EQ(strip(s), "a\u00a0\u200bb \n c");
    EXPECT_EQ(lstrip(s), "a\u00a0\u200bb \n c\u2028\u0085");
    EXPECT_EQ(rstrip(s), "\u3000\t a\u00a0\u200bb \n c");
    // Each run becomes one plain space and the runs at both ends vanish, so the no-break space
    // turns into an ordinary one.
    EXPECT_EQ(collapse_spaces(s), "a \u200bb c");
    EXPECT_EQ(remove_spaces(s), "a\u200bbc");
    EXPECT_EQ(split_whitespace(s), (Strings{"a", "\u200bb", "c"}));
    // Blank text gives no pieces at all, unlike split() on a separator, which gives one empty
    // piece for empty text.
    EXPECT_EQ(split_whitespace(" \u3000 "), Strings{});
    EXPECT_EQ(strip("\u3000\u1680"), "");
    EXPECT_TRUE(is_blank(""));
    EXPECT_TRUE(is_blank("\u3000\t\u202f"));
    EXPECT_FALSE(is_blank("\u200b"));
}

TEST(TextSpace, StripChars) {
    EXPECT_EQ(strip_chars("【钢筋】", "【】"), "钢筋");
    // The second argument is a set of characters, not a prefix: x, y and x are all removed in
    // whatever order they come.
    EXPECT_EQ(strip_chars("xyx中yx", "xy"), "中");
    EXPECT_EQ(lstrip_chars("xyx中yx", "xy"), "中yx");
    EXPECT_EQ(rstrip_chars("xyx中yx", "xy"), "xyx中");
    EXPECT_EQ(strip_chars(" a ", ""), " a ");
    EXPECT_EQ(strip_chars("xxx", "x"), "");
}

TEST(TextCase, IcuFullMappings) {
    struct Case {
        std::string in, lower, upper, folded;
    };
    // Full mappings can change the number of characters: ß becomes SS, the ligature becomes two
    // letters, and İ in lower case is i plus a combining dot.
    const Case cases[] = {
        {"ABC中文", "abc中文", "ABC中文", "abc中文"},
        {"straße", "straße", "STRASSE", "strasse"},
        {"ΣΑΣ", "σας", "ΣΑΣ", "σασ"},  // final sigma in lower case, plain sigma when folded
        {"Ⅱ号", "ⅱ号", "Ⅱ号", "ⅱ号"},
        {"ﬁ", "ﬁ", "FI", "fi"},
        {"İ", "i\u0307", "İ", "i\u0307"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_lower(c.in), c.lower) << c.in;
        EXPECT_EQ(to_upper(c.in), c.upper) << c.in;
        EXPECT_EQ(casefold(c.in), c.folded) << c.in;
    }
    // Case mapping also repairs broken bytes, so its output is valid UTF-8 here.
    EXPECT_EQ(to_lower("A\xFF"), "a" + FFFD);
    // The ASCII versions leave À and à as they are and change just A to Z or a to z.
    EXPECT_EQ(ascii_lower("ÀBC"), "Àbc");
    EXPECT_EQ(ascii_upper("àbc"), "àBC");
}

TEST(TextClasses, DigitsAndLetters) {
    EXPECT_EQ(to_ascii_digits("１２.５"), "12.5");
    EXPECT_EQ(to_ascii_digits("\u0663\u0664 \u06f5"), "34 5");  // Arabic-Indic and extended Arabic-Indic
    EXPECT_EQ(to_ascii_digits("²〇十"), "²〇十");               // not decimal digits
    EXPECT_EQ(to_ascii_digits("C30"), "C30");
    EXPECT_EQ(to_ascii_digits("１\xFF"), "1" + FFFD);

    struct Case {
        char32_t c;
        bool unicode_digit, alnum, alpha;
    };
    // The three classes differ on numerals: ² and Ⅻ are alphanumeric but neither decimal digits
    // nor letters, while 中 counts as a letter.
    const Case cases[] = {
        {U'7', true, true, false},  {U'７', true, true, false},  {U'\u0663', true, true, false},
        {U'²', false, true, false}, {U'Ⅻ', false, true, false},  {U'中', false, true, true},
        {U'a', false, true, true},  {U'_', false, false, false}, {U'，', false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_unicode_digit(c.c), c.unicode_digit) << std::hex << unsigned(c.c);
        EXPECT_EQ(is_alnum(c.c), c.alnum) << std::hex << unsigned(c.c);
        EXPECT_EQ(is_alpha(c.c), c.alpha) << std::hex << unsigned(c.c);
    }
    EXPECT_TRUE(is_digit_text("１２3"));
    // Wider than is_unicode_digit, which refuses ². Text that passes is therefore not sure to
    // convert with to_ascii_digits, which leaves ² alone.
    EXPECT_TRUE(is_digit_text("²3"));  // Python isdigit() accepts superscripts
    EXPECT_FALSE(is_digit_text(""));
    EXPECT_FALSE(is_digit_text("1.5"));
    EXPECT_FALSE(is_digit_text("十"));
    EXPECT_TRUE(is_ascii_digit(U'0'));
    EXPECT_FALSE(is_ascii_digit(U'０'));
    EXPECT_TRUE(is_ascii_letter(U'Z'));
    EXPECT_FALSE(is_ascii_letter(U'é'));
}

TEST(TextClasses, CjkRanges) {
    EXPECT_TRUE(is_cjk(0x4E00));
    EXPECT_TRUE(is_cjk(0x9FFF));
    // The narrow range runs from U+4E00 to U+9FFF; the wide one already begins at U+3400.
    EXPECT_FALSE(is_cjk(0x3400));
    EXPECT_FALSE(is_cjk(0xA000));
    EXPECT_TRUE(is_cjk_wide(0x3400));
    EXPECT_FALSE(is_cjk_wide(0x33FF));
    EXPECT_TRUE(contains_cjk("C30混凝土"));
    // Uses the narrow range, so U+3400 does not count, nor does a full-width digit.
    EXPECT_FALSE(contains_cjk("abc\u3400１"));
}

TEST(TextBuilding, PythonStringMethods) {
    EXPECT_EQ(replace_all("a-b-c", "-", "—"), "a—b—c");
    // An empty needle matches before each character and at the end, never inside the bytes of 中.
    EXPECT_EQ(replace_all("中a", "", "|"), "|中|a|");
    // Matches are taken from the left without overlap: the first two a's become b and the third
    // stays.
    EXPECT_EQ(replace_all("aaa", "aa", "b"), "ba");
    EXPECT_EQ(count("aaaa", "aa"), 2u);
    // One more than the number of characters, in line with the places where replace_all inserts.
    EXPECT_EQ(count("中文", ""), 3u);
    EXPECT_EQ(split("a,,b", ","), (Strings{"a", "", "b"}));
    EXPECT_EQ(split("", ","), (Strings{""}));
    EXPECT_EQ(split("a--b", "--"), (Strings{"a", "b"}));
    EXPECT_THROW(split("a", ""), ValueError);
    // CR LF is a single break, and a final break adds no empty line. So "\n" is one empty line and
    // empty text is none.
    EXPECT_EQ(split_lines("a\r\nb\rc\n\nd\n"), (Strings{"a", "b", "c", "", "d"}));
    EXPECT_EQ(split_lines(""), Strings{});
    EXPECT_EQ(split_lines("\n"), (Strings{""}));
    EXPECT_EQ(join({"a", "b", "c"}, "、"), "a、b、c");
    EXPECT_EQ(join({}, ","), "");
    // The first occurrence keeps its place, and one empty string is kept as a value like the
    // others.
    EXPECT_EQ(dedupe({"b", "a", "b", "", ""}), (Strings{"b", "a", ""}));
    // Items are stripped before they are compared, so " a " and "a" are the same, and those left
    // empty are dropped.
    EXPECT_EQ(dedupe_nonempty({" a ", "a", "\u3000", "b\t", ""}), (Strings{"a", "b"}));
    EXPECT_EQ(repeat("ab", 3), "ababab");
    EXPECT_TRUE(contains_any("C30混凝土", {"x", "混凝"}));
    EXPECT_FALSE(contains_any("abc", std::vector<std::string>{}));
    EXPECT_TRUE(contains_any("abc", Strings{"z", "bc"}));
    EXPECT_TRUE(starts_with("中文", "中"));
    EXPECT_TRUE(ends_with("中文", "文"));
}

}  // namespace
}  // namespace yh::core

namespace yh::core {
namespace {

TEST(PercentEncodePath, KeepsUnreservedAndSlashEscapesTheRest) {
    // Escapes work byte by byte, so 资 becomes three of them, %E8%B5%84. The percent sign is
    // escaped as well, so encoding a path twice changes it again.
    EXPECT_EQ(percent_encode_path("/tmp/a b?c#d%e/资料.sqlite"), "/tmp/a%20b%3Fc%23d%25e/%E8%B5%84%E6%96%99.sqlite");
    EXPECT_EQ(percent_encode_path("A-z_0.9~/"), "A-z_0.9~/");
}

}  // namespace
}  // namespace yh::core
