/*
 * Drives the Regex wrapper from compiling through searching, anchored matching, iteration,
 * substitution and splitting, and holds it to the results of Python's re on UTF-8 text. A match
 * reports both byte and code-point offsets into the caller's own subject, which it views and does
 * not own, so subjects here outlive their matches. The later tests cover bad patterns, broken
 * UTF-8, runaway backtracking, escaping, the pattern cache and one Regex shared between threads.
 */
#include "core/regex.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/text.h"

namespace yh::core {
namespace {

using Strings = std::vector<std::string>;

TEST(RegexUnicode, WordBoundaryTreatsCjkAndDigitsAsWordCharacters) {
    struct Case {
        const char* pattern;
        const char* subject;
        bool found;
    };
    // A boundary needs a word character on one side only. In "浇筑 C30，" the space and the
    // full-width comma are not word characters, so C30 has a boundary at both ends; in "C30混凝土"
    // the 混 removes the second one.
    const Case cases[] = {
        {R"(\bJDG)", "穿20的JDG管", false},  // 的 is a word character
        {R"(\b20)", "穿20的", false},       {R"(\bC30\b)", "C30混凝土", false}, {R"(\bC30\b)", "浇筑 C30，", true},
        {R"(\bJDG\b)", "穿 JDG 管", true},  {R"(\w+)", "混凝土", true},
    };
    for (const auto& c : cases) EXPECT_EQ(Regex(c.pattern).test(c.subject), c.found) << c.pattern << " " << c.subject;
}

TEST(RegexUnicode, DigitsAreUnicodeDecimalDigits) {
    // One run may mix scripts: two Arabic-Indic digits and an ASCII 4 come back as a single match.
    EXPECT_EQ(Regex(R"(\d+)").findall("长１２米，\u0663\u06644"), (Strings{"１２", "\u0663\u06644"}));
    // A superscript two, 十 and 〇 have numeric meaning but are not decimal digits.
    EXPECT_FALSE(Regex(R"(\d)").test("²十〇"));
}

TEST(RegexUnicode, SpaceClassIsTheTextWhiteSpaceSet) {
    const Regex space(R"(\s)");
    const Regex nonspace(R"(\S)");
    const Regex in_class(R"([\s])");
    const Regex negated_class(R"([^\s])");
    const Regex nonspace_in_class(R"([\S])");
    // Takes is_space as the reference, so the regex classes and the text helpers cannot drift
    // apart unnoticed. The range ends past U+3000, the highest white space character, and below
    // the surrogates, so each code point can be encoded.
    for (char32_t c = 1; c < 0x3100; ++c) {
        const std::string ch = utf8_char(c);
        const bool sp = is_space(c);
        // ASSERT ends the sweep at the first mismatch; a broken class could otherwise report
        // thousands of code points.
        ASSERT_EQ(space.fullmatch(ch).has_value(), sp) << std::hex << unsigned(c);
        ASSERT_EQ(nonspace.fullmatch(ch).has_value(), !sp) << std::hex << unsigned(c);
        ASSERT_EQ(in_class.fullmatch(ch).has_value(), sp) << std::hex << unsigned(c);
        ASSERT_EQ(negated_class.fullmatch(ch).has_value(), !sp) << std::hex << unsigned(c);
        ASSERT_EQ(nonspace_in_class.fullmatch(ch).has_value(), !sp) << std::hex << unsigned(c);
    }
    EXPECT_TRUE(space.test("\u3000"));
    // Zero-width space and the byte order mark are invisible but do not count as white space.
    EXPECT_FALSE(space.test("\u200b"));
    EXPECT_FALSE(space.test("\ufeff"));
}

TEST(RegexUnicode, SpaceEscapesInsideClassesAndEscapedBackslashes) {
    struct Case {
        const char* pattern;
        std::string subject;
        Strings expected;
    };
    // Several rows turn on the role of one character: a doubled backslash before s is a literal
    // backslash and then the letter, a caret that is not first in a class is a plain member, and a
    // bracket that comes first in a class does not close it. U+200B stays inside its token in the
    // first two rows because it is not white space.
    const Case cases[] = {
        {R"([\s,]+)", "a, b\u3000c\u200bd", {", ", "\u3000"}},
        {R"([^\s,]+)", "a, b\u3000c\u200bd", {"a", "b", "c\u200bd"}},
        {R"([^\S\n]+)", "a \t\nb\u3000", {" \t", "\u3000"}},  // white space except a line break
        {R"([\S\d]+)", "ab 12", {"ab", "12"}},
        {R"([\S^]+)", "a^ b", {"a^", "b"}},
        {R"(\\s)", "a\\sb s", {"\\s"}},
        {R"([\\s]+)", "\\ss x", {"\\ss"}},
        {R"([\u3400-\u9fff]+|[A-Za-z0-9]+(?:[.-][A-Za-z0-9]+)*)",
         "C30混凝土 厚100mm、DN25",
         {"C30", "混凝土", "厚", "100mm", "DN25"}},
        {R"(\U0001F600|\u00e9)", "é😀", {"é", "😀"}},
        {R"([]a]+)", "]a]b", {"]a]"}},
        {R"([[:digit:]\s]+)", "12 3x", {"12 3"}},
        {R"(\v)", "a\x0b\nb", {"\x0b"}},  // a vertical tab, not a class of line breaks
    };
    for (const auto& c : cases) EXPECT_EQ(Regex(c.pattern).findall(c.subject), c.expected) << c.pattern;
}

TEST(RegexUnicode, CaselessIsUnicodeAware) {
    EXPECT_TRUE(Regex("ⅱ", Regex::CASELESS).test("第Ⅱ段"));
    EXPECT_FALSE(Regex("ⅱ").test("第Ⅱ段"));
    // Capital, small and final sigma all fold together, so one small sigma finds the three of
    // them.
    EXPECT_EQ(Regex("σ", Regex::CASELESS).findall("ΣσςA"), (Strings{"Σ", "σ", "ς"}));
    EXPECT_TRUE(Regex("dn(\\d+)", Regex::CASELESS).test("DN25"));
    EXPECT_FALSE(Regex("straße", Regex::CASELESS).test("STRASSE"));  // simple folding, as Python
}

TEST(RegexAnchors, EndOfTextAndLineModes) {
    // \Z holds at the very end only, as in Python, whereas $ also holds before a final line break;
    // hence the opposite results for "a\n".
    EXPECT_FALSE(Regex(R"(a\Z)").test("a\n"));
    EXPECT_TRUE(Regex(R"(a\Z)").test("ba"));
    EXPECT_TRUE(Regex(R"(a$)").test("a\n"));
    EXPECT_EQ(Regex("^\\w", Regex::MULTILINE).findall("a\nb\r\nc"), (Strings{"a", "b", "c"}));
    EXPECT_EQ(Regex("^", Regex::MULTILINE).findall("a\n").size(), 2u);  // also after a final line break
    EXPECT_FALSE(Regex("a.b").test("a\nb"));
    EXPECT_TRUE(Regex("a.b").test("a\rb"));  // only LF breaks a line
    EXPECT_TRUE(Regex("a.b", Regex::DOTALL).test("a\nb"));
    EXPECT_TRUE(Regex("(?s)a.b").test("a\nb"));
}

TEST(RegexAnchors, VerboseIgnoresLayoutAndComments) {
    // The unmatched bracket sits in a verbose comment. Code that scans the pattern must skip
    // comments, or it would take the rest for an open character class.
    const Regex re(R"(
        (\d+)      # number [with a bracket
        \s* mm     # unit
    )",
                   Regex::VERBOSE);
    // With one capturing group, findall returns the group's text, so the unit is missing from the
    // results.
    EXPECT_EQ(re.findall("12 mm, 3mm"), (Strings{"12", "3"}));
    // The inline flag must have the same effect on comment scanning as the VERBOSE option.
    EXPECT_TRUE(Regex("(?x) a # [unclosed\n b").test("ab"));
    EXPECT_TRUE(Regex("a(?#[comment)b").test("ab"));
}

TEST(RegexMatching, SearchMatchFullmatchAndOffsets) {
    const Regex re("abc");
    const std::string s = "中文abc";
    auto m = re.search(s);
    ASSERT_TRUE(m);
    // 中 and 文 take three bytes each, so the match starts at byte 6 but at code point 2.
    EXPECT_EQ(m->start(), 6u);
    EXPECT_EQ(m->end(), 9u);
    EXPECT_EQ(m->cp_start(), 2u);
    EXPECT_EQ(m->cp_end(), 5u);
    // Same address, not just equal text: the match refers to the caller's buffer.
    EXPECT_EQ(m->subject().data(), s.data());

    // Offsets count from the beginning of the subject, not from the start argument.
    EXPECT_EQ(Regex("a").search("aXa", 1)->start(), 2u);
    EXPECT_EQ(Regex(".").search("中文", 1)->str(), "文");  // a start inside a character moves to the next one
    EXPECT_FALSE(Regex("a").search("a", 5));
    // A start past the end is pulled back to the end, where an empty pattern still matches, at 3;
    // a pattern that needs a character finds nothing.
    EXPECT_EQ(Regex("").search("abc", 10)->start(), 3u);

    EXPECT_EQ(Regex(R"(\d+)").match("12ab")->str(), "12");
    EXPECT_FALSE(Regex(R"(\d+)").match("a12"));
    // match() is anchored at the given start, not at offset 0.
    EXPECT_EQ(Regex(R"(\d+)").match("a12", 1)->str(), "12");
    // The first alternative matches just "a"; fullmatch must go on to the second to cover the
    // whole subject.
    EXPECT_EQ(Regex("a|ab").fullmatch("ab")->str(), "ab");
    EXPECT_FALSE(Regex(R"(\d+)").fullmatch("12a"));
}

// Anchored matching runs on the pattern compiled anchored and on one match
// block per thread, which patterns of other widths shared before: every group
// a match reports is its own.
TEST(RegexMatching, AnchoredMatchesKeepTheirOwnGroups) {
    struct Case {
        const char* pattern;
        const char* subject;
        std::size_t start;
        std::optional<std::string> matched;  // by match() at start
        std::optional<std::string> full;     // by fullmatch()
    };
    // The start is a byte offset, so 3 is the position just after 墙. Text before the start stays
    // visible to a lookbehind: b+ at 1 still sees the a at 0.
    const std::vector<Case> cases = {
        {"a|ab", "ab", 0, "a", "ab"},
        {R"((a+)(a*)b?)", "aaab", 0, "aaab", "aaab"},
        {R"((?<=a)b+)", "abb", 1, "bb", std::nullopt},
        {R"(\d+)", "x12", 1, "12", std::nullopt},
        {R"(^\d+$)", "12", 0, "12", "12"},
        {R"(厚\s*\d+)", "墙厚 20", 3, "厚 20", std::nullopt},
        {"", "", 0, "", ""},
    };
    for (const Case& c : cases) {
        const Regex re(c.pattern);
        for (int round = 0; round < 2; ++round) {  // the second from the kept anchored program
            const auto m = re.match(c.subject, c.start);
            EXPECT_EQ(m ? std::optional<std::string>(m->str()) : std::nullopt, c.matched) << c.pattern;
            const auto f = re.fullmatch(c.subject);
            EXPECT_EQ(f ? std::optional<std::string>(f->str()) : std::nullopt, c.full) << c.pattern;
        }
    }
    // A wide pattern, then a narrow one whose first group takes no part.
    std::string wide;
    // Fills twenty groups. Should any of them leak into the narrow match that follows, its group
    // 1, or a group 3 it does not have, would wrongly report text.
    for (int g = 0; g < 20; ++g) wide += "(x)";
    const std::string xs(20, 'x');  // a match views its subject: it must outlive the match
    // The Regex is a temporary and gone after this statement, yet the match must still serve its
    // groups.
    const auto all = Regex(wide).fullmatch(xs);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->str(20), "x");
    const auto narrow = Regex("(x)?(y)").fullmatch("y");
    ASSERT_TRUE(narrow);
    EXPECT_FALSE(narrow->matched(1));
    EXPECT_EQ(narrow->str(2), "y");
    EXPECT_FALSE(narrow->matched(3));
    // The same pattern through the unanchored path; y sits at byte 1 and group 1 again takes no
    // part.
    const auto searched = Regex("(x)?(y)").search("zy");
    ASSERT_TRUE(searched);
    EXPECT_FALSE(searched->matched(1));
    EXPECT_EQ(searched->start(2), 1u);
}

TEST(RegexMatching, NamedAndOptionalGroups) {
    const Regex re(R"((?:(?<!\d)厚)\s*(?P<value>\d+(?:\.\d+)?)\s*(?P<unit>mm|毫米)?)");
    auto m = re.search("墙厚 12.5 mm");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->str("value"), "12.5");
    EXPECT_EQ(m->str("unit"), "mm");
    // The non-capturing groups and the lookbehind do not count, so value is group 1 and unit is
    // group 2.
    EXPECT_EQ(re.group_count(), 2);
    EXPECT_EQ(re.group_index("unit"), 2);
    EXPECT_EQ(re.group_index("nope"), -1);

    m = re.search("厚20");
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->matched("value"));
    EXPECT_FALSE(m->matched("unit"));
    // An unmatched group and an unknown name both read as empty text. To tell an absent group from
    // one that matched nothing, use matched() or look for a start of npos.
    EXPECT_EQ(m->str("unit"), "");
    EXPECT_EQ(m->start(2), npos);
    EXPECT_EQ(m->str("nope"), "");
    // An index beyond the last group is simply unmatched, not an error.
    EXPECT_FALSE(m->matched(7));
    EXPECT_FALSE(re.test("3厚20"));  // lookbehind

    std::optional<Match> kept;
    // Must live outside the inner block, because the match views this string after the Regex is
    // gone.
    const std::string subject = "x=42";
    {
        const Regex local(R"((?P<num>\d+))");
        kept = local.search(subject);
    }
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->str("num"), "42");  // the match keeps the group names alive
}

TEST(RegexIteration, EmptyMatchesFollowPythonRules) {
    const Regex re("x*");
    // The matches are empty at 0 and 1, "x" at 2, then empty at 3 and 4. The empty match directly
    // after "x" counts, which gives the double dash.
    EXPECT_EQ(re.sub("abxd", "-"), "-a-b--d-");
    EXPECT_EQ(re.findall("abxd"), (Strings{"", "", "x", "", ""}));
    EXPECT_EQ(Regex("").sub("中文", "-"), "-中-文-");  // never splits a character
    // Empty matches split too: boundaries at 0, 1, 2 and 3 give five pieces, the outer two empty.
    EXPECT_EQ(Regex(R"(\b)").split("a b"), (Strings{"", "a", " ", "b", ""}));
    EXPECT_EQ(Regex("").findall(""), (Strings{""}));

    std::vector<std::size_t> starts;
    // Counts in code points: an empty match before 中, x at 1 although it is at byte 3, and an
    // empty match at the end.
    for (const auto& m : Regex("x*").finditer("中x")) starts.push_back(m.cp_start());
    EXPECT_EQ(starts, (std::vector<std::size_t>{0, 1, 2}));
}

TEST(RegexIteration, SubTemplatesInPythonSyntax) {
    struct Case {
        const char* pattern;
        const char* repl;
        const char* subject;
        std::size_t count;
        const char* expected;
    };
    // A count of 0 means no limit, while 2 stops after two replacements. Two digits are read as
    // one group number, so \11\10 picks k and then j. A backslash before punctuation such as & is
    // kept, whereas \q, a letter with no meaning, throws.
    const Case cases[] = {
        {R"((\d+)(mm|米))", R"(\2:\1)", "10mm 20米", 0, "mm:10 米:20"},
        {R"((?P<n>\d+))", R"(<\g<n>|\g<1>|\g<0>>)", "a7", 0, "a<7|7|7>"},
        {R"((a)|b)", R"([\1])", "ab", 0, "[a][]"},  // an unmatched group inserts nothing
        {"a", R"(\n\t\\\&)", "a", 0, "\n\t\\\\&"},
        {"a", "b", "aaa", 2, "bba"},
        {R"(\s+)", " ", "a \u3000\tb", 0, "a b"},
        {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)", R"(\11\10)", "abcdefghijk", 0, "kj"},
    };
    for (const auto& c : cases) EXPECT_EQ(Regex(c.pattern).sub(c.subject, c.repl, c.count), c.expected) << c.pattern;

    // A missing group number, a missing name, an unknown letter escape and a trailing backslash
    // each throw instead of ending up in the output.
    EXPECT_THROW(Regex("(a)").sub("a", R"(\2)"), ValueError);
    EXPECT_THROW(Regex("(a)").sub("a", R"(\g<nope>)"), ValueError);
    EXPECT_THROW(Regex("(a)").sub("a", R"(\q)"), ValueError);
    EXPECT_THROW(Regex("(a)").sub("a", "\\"), ValueError);

    const std::string out =
        Regex(R"(\d+)").sub("3 and 40", [](const Match& m) { return std::to_string(std::stoi(m.str()) * 2); });
    EXPECT_EQ(out, "6 and 80");
}

TEST(RegexIteration, SplitIncludesGroups) {
    // The text of each capturing group is placed between the pieces, so the separators appear
    // without the space that follows them.
    EXPECT_EQ(Regex(R"(([,;])\s*)").split("a, b;c"), (Strings{"a", ",", "b", ";", "c"}));
    // Each separator adds an entry for both groups, with "" for the one that took no part, so the
    // list keeps a fixed stride of three.
    EXPECT_EQ(Regex(R"((-)|(\+))").split("a-b+c"), (Strings{"a", "-", "", "b", "", "+", "c"}));
    // The limit counts splits, not pieces: one split leaves "b,c" whole.
    EXPECT_EQ(Regex(",").split("a,b,c", 1), (Strings{"a", "b,c"}));
    EXPECT_EQ(Regex(",").split(""), (Strings{""}));
    EXPECT_EQ(Regex("[，、]").split("甲，乙、丙"), (Strings{"甲", "乙", "丙"}));
}

TEST(RegexIteration, FindallShapes) {
    EXPECT_EQ(Regex(R"(\d+)").findall("a1b22"), (Strings{"1", "22"}));
    EXPECT_EQ(Regex(R"(([a-z])\d)").findall("a1b2"), (Strings{"a", "b"}));
    // One row per match and one column per group, so b without a digit still has an empty second
    // column.
    EXPECT_EQ(Regex(R"(([a-z])(\d)?)").findall_groups("a1b"), (std::vector<Strings>{{"a", "1"}, {"b", ""}}));
}

TEST(RegexErrors, InvalidPatternsThrowValueError) {
    for (const char* p : {"(", "[a", "a{2,1}", R"(\u12)", "(?P<n>a)(?P<n>b)", "\xFF", "a\\", R"(\C)"}) {
        // The braces matter: as a statement, Regex(p) would declare a variable named p and compile
        // no pattern.
        EXPECT_THROW(Regex{p}, ValueError) << p;
    }
    EXPECT_THROW(cached_regex("("), ValueError);
}

TEST(RegexErrors, InvalidUtf8SubjectsMatchAsSanitisedText) {
    // The literal is in two parts because a hex escape takes all hex digits that follow it, and b
    // is one.
    const std::string bad =
        "a\xFF"
        "b";
    auto m = Regex("b").search(bad);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->start(), 2u);  // offsets refer to the caller's bytes
    EXPECT_EQ(m->cp_start(), 2u);
    EXPECT_EQ(m->subject().data(), bad.data());

    const auto all = Regex(".").finditer(bad);
    ASSERT_EQ(all.size(), 3u);
    // view() shows the caller's original byte, while findall returns the sanitised text, U+FFFD in
    // its place.
    EXPECT_EQ(all[1].view(), "\xFF");
    EXPECT_EQ(Regex(R"(\W)").sub(bad, "_"), "a_b");
    EXPECT_EQ(Regex(".").findall("\xFF"), (Strings{"\xEF\xBF\xBD"}));
    // Two bytes of a cut-off three-byte character become one replacement, not two.
    EXPECT_EQ(Regex("x").split("\xE4\xB8x"), (Strings{"\xEF\xBF\xBD", ""}));
    // The start is a byte offset in the caller's text. It must be translated, since after
    // sanitising the second bad byte would sit at byte 3, not 1.
    EXPECT_EQ(Regex(".")
                  .search("\xFF\xFE"
                          "ab",
                          1)
                  ->start(),
              1u);
    EXPECT_EQ(Regex("b$")
                  .search("\xC3"
                          "b")
                  ->start(),
              1u);
    EXPECT_TRUE(
        Regex("^.b$").fullmatch("\xC3"
                                "b"));
    EXPECT_FALSE(Regex("z").test("\xF0\x9F"));
}

TEST(RegexErrors, RunawayBacktrackingCountsAsNoMatch) {
    // Forty a's can be divided among the nested repeats in 2 to the power 39 ways, and the final b
    // defeats each of them. The call has to come back with false, neither hanging nor throwing.
    EXPECT_FALSE(Regex("(a+)+$").test(std::string(40, 'a') + "b"));
}

TEST(RegexEscape, EscapedTextMatchesLiterally) {
    EXPECT_EQ(Regex::escape("a.b*c(中)"), R"(a\.b\*c\(中\))");
    for (const std::string s : {"1+1=2", "[^]$", "\\s\\d", "a # b", "{3,}|?", "中文 (2024)"}) {
        EXPECT_TRUE(Regex(Regex::escape(s)).fullmatch(s)) << s;
        // In verbose mode a bare space or # would be dropped as layout, so escape() has to cover
        // those characters too; "a # b" shows it.
        EXPECT_TRUE(Regex(Regex::escape(s), Regex::VERBOSE).fullmatch(s)) << s;
    }
}

TEST(RegexCache, SharesCompiledPatterns) {
    const auto a = cached_regex("ab+");
    // Compares the handles: the same pattern and flags give the same compiled object, and the
    // flags are part of the key.
    EXPECT_EQ(a, cached_regex("ab+"));
    EXPECT_NE(a, cached_regex("ab+", Regex::CASELESS));
    EXPECT_TRUE(re_search("AB+", "xabbb", Regex::CASELESS));
    EXPECT_FALSE(re_search("AB+", "xabbb"));
}

TEST(RegexThreads, OneRegexSharedByManyThreads) {
    // Static, so the thread lambdas can use it without capturing it.
    static const Regex re(R"((?P<value>\d+)\s*(?P<unit>mm|米))");
    std::vector<std::thread> threads;
    // Sized before the threads start, and each thread writes just its own slot, so no lock is
    // needed; the slots are read after the joins.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while the threads run.
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 300; ++i) {
                const std::string n = std::to_string(t * 1000 + i);
                const std::string subject = "厚" + n + "mm，长" + n + " 米";
                const auto all = re.finditer(subject);
                if (all.size() != 2 || all[0].str("value") != n || all[1].str("unit") != "米") ++failures[t];
                // The space in " 米" belongs to the match, so it disappears from the result.
                if (re.sub(subject, R"(\g<unit>\g<value>)") != "厚mm" + n + "，长米" + n) ++failures[t];
                // Only the first digit of n enters the pattern, so the threads ask for ten
                // different patterns in all and keep meeting on the same cache entries.
                if (!cached_regex("长" + n.substr(0, 1) + R"(\d*\s*米)")->test(subject)) ++failures[t];
                const std::string sized = n + "mm";  // a match views its subject
                const auto whole = re.fullmatch(sized);
                if (!whole || whole->str("value") != n || re.fullmatch(subject)) ++failures[t];
                // Byte 3 is just after 厚, where the number begins; at 0 the anchored match must
                // fail.
                const auto at = re.match(subject, 3);
                if (!at || at->str("value") != n || re.match(subject, 0)) ++failures[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace yh::core
