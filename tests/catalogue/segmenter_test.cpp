/*
 * Tests text segmentation on three levels: cutting with a loaded dictionary (Segmenter), the
 * dictionary-free regex_split, and the process-wide segment_words that picks between them. The
 * small-dictionary tests write a word list into a temporary directory, load it and compare cuts
 * with routes worked out by hand, while the reference test compares against recorded cuts made
 * with the installed dictionary. The process-wide tests share a dictionary path, an on/off switch
 * and a loaded dictionary, so they change these under scoped objects that must outlive the calls
 * being checked.
 */
#include "catalogue/segmenter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/json.h"
#include "support/support.h"

namespace yh::catalogue {
namespace {

namespace fs = std::filesystem;
using core::Json;
using Pieces = std::vector<std::string>;

// The dictionary installed by python3-jieba; ctest names it in YH_JIEBA_DICT.
// Returns false (after failing the test when ctest named a missing file)
// when it is not there.
bool installed_dictionary(fs::path& path) {
    const char* named = std::getenv("YH_JIEBA_DICT");
    // An empty variable counts as unset. The path is filled in even when the function goes on to
    // return false.
    path = named && *named ? fs::path(named) : fs::path(std::string(DEFAULT_SEGMENTER_DICTIONARY));
    if (fs::exists(path)) return true;
    if (named && *named) ADD_FAILURE() << "YH_JIEBA_DICT names a missing file: " << path;
    return false;
}

std::string joined(const Pieces& pieces) {
    std::string out;
    for (const auto& p : pieces) out += p;
    return out;
}

// A small dictionary whose routes are easy to follow by hand.
constexpr const char* SMALL_DICTIONARY =
    "研究 1000 n\n"
    "研究生 10 n\n"
    "生命 1000 n\n"
    "命 1 n\n"
    "起源 1000 n\n"
    "混凝土 500 n\n"
    "垫层 300 n\n"
    "AB 5 eng\n"
    "甲 1 x\n"
    "丙 1 x\n"
    "甲乙 5 x\n"
    "乙丙 5 x\n";

class SegmenterSmallDictionary : public ::testing::Test {
  protected:
    void SetUp() override { test::write_text(path(), SMALL_DICTIONARY); }
    fs::path path() const { return dir_ / "dict.txt"; }
    test::TempDir dir_;
};

TEST(SegmenterReference, InstalledDictionaryReproducesEveryReferenceCut) {
    fs::path dictionary;
    // If the variable named a missing file, the failure is already recorded and the skip does not
    // hide it.
    if (!installed_dictionary(dictionary)) GTEST_SKIP() << "python3-jieba dictionary not installed";
    const fs::path fixture = test::source_dir() / "tests/fixtures/jieba_exact_mode.json";
    ASSERT_TRUE(fs::exists(fixture)) << fixture << " is missing (YH_SOURCE_DIR names the source tree)";
    const Json reference = core::parse_json(test::read_text(fixture));
    const Json& cases = core::get_list(reference, "cases");
    // With no cases the loop below would pass without checking anything.
    ASSERT_FALSE(cases.empty());

    ScopedSegmenterDictionary scope(dictionary);
    // Stops here if the dictionary did not load; otherwise segment_words would fall back to
    // regex_split and every mismatch would point at the wrong cause.
    ASSERT_TRUE(segmenter_available());
    for (const Json& item : cases) {
        const std::string text = core::get_text(item, "text");
        SCOPED_TRACE(text);
        const Pieces expected = core::get_text_list(item, "cut_HMM_False");
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(segment_words(text), expected);
    }
}

TEST_F(SegmenterSmallDictionary, FrequenciesPrefixesAndTotal) {
    // Replaces the file from SetUp with one that adds a repeated word, a CRLF line ending and
    // blank lines, which must neither fail the load nor count.
    test::write_text(path(), std::string(SMALL_DICTIONARY) + "\r\n生命 7 n\r\n\n   \n");
    const Segmenter seg = Segmenter::load(path());
    EXPECT_EQ(seg.frequency("生命"), 7);  // a repeated word keeps its last frequency
    // The total sums every line, so 生命 contributes both its 1000 and its later 7, although only
    // the 7 remains as its frequency.
    EXPECT_EQ(seg.total(), 1000 + 10 + 1000 + 1 + 1000 + 500 + 300 + 5 + 1 + 1 + 5 + 5 + 7);
    EXPECT_EQ(seg.frequency("混凝"), 0);  // a mere prefix
    EXPECT_EQ(seg.frequency("混"), 0);
    // Zero means that some listed word starts this way, as 混凝 starts 混凝土; no value means that none
    // does.
    EXPECT_EQ(seg.frequency("凝土"), std::nullopt);
    EXPECT_EQ(seg.frequency("研究生"), 10);
}

// Routes are weighed by the product of their word frequencies over the total. For 研究生命起源 that is
// 1000*1000*1000 against 10*1*1000 for 研究生, 命, 起源, both over the total cubed. For 甲乙丙 it is 5*1
// against 1*5, hence the tie.
TEST_F(SegmenterSmallDictionary, CutsAlongTheMostProbableRoute) {
    const Segmenter seg = Segmenter::load(path());
    const std::vector<std::pair<std::string, Pieces>> cases = {
        // 研究+生命 beats the longer first word 研究生.
        {"研究生命起源", {"研究", "生命", "起源"}},
        // Equal scores either way: the tie goes to the longer first word.
        {"甲乙丙", {"甲乙", "丙"}},
        // A prefix alone is no word: unknown characters come out singly.
        {"混凝", {"混", "凝"}},
        // Single ASCII letters and digits stay together; a listed ASCII word
        // and other block characters end the run.
        {"C30混凝土垫层", {"C30", "混凝土", "垫层"}},
        {"XAB1", {"X", "AB", "1"}},
        {"2.5m", {"2", ".", "5m"}},
        // Outside the blocks: a blank run is one piece, anything else one
        // piece per character.
        {"混凝土  垫层", {"混凝土", "  ", "垫层"}},
        {"（HRB400\t Φ12）", {"（", "HRB400", "\t ", "Φ", "12", "）"}},
        {"垫层\r\n混凝土", {"垫层", "\r\n", "混凝土"}},
        {"ＤＮ１", {"Ｄ", "Ｎ", "１"}},
        {"", {}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        const Pieces got = seg.cut(text);
        EXPECT_EQ(got, expected);
        // No character may be dropped or altered: the pieces, blanks included, join back to the
        // input.
        EXPECT_EQ(joined(got), text);
    }
    // Kept out of the table because an invalid byte comes out as U+FFFD, so the pieces no longer
    // join back to the input.
    EXPECT_EQ(seg.cut("垫\xff层"), (Pieces{"垫", "\uFFFD", "层"}));
}

TEST_F(SegmenterSmallDictionary, LoadErrors) {
    EXPECT_THROW(Segmenter::load(dir_ / "absent.txt"), core::FileNotFoundError);
    // One bad line fails the whole load, even after a good one. The last two entries, an empty
    // file and a lone zero frequency, leave a total of zero.
    const std::vector<std::string> bad = {"研究 n\n", "研究\n",  "研究 1000 n\n 生命  3\n", "研究 -3\n", "\xff\xfe 3\n",
                                          "",         "研究 0\n"};
    for (const std::string& content : bad) {
        SCOPED_TRACE(content);
        test::write_text(path(), content);
        EXPECT_THROW(Segmenter::load(path()), core::ValueError);
    }
    test::write_text(path(), "研究 1000 n\n生命 x n\n");
    try {
        Segmenter::load(path());
        FAIL() << "expected a ValueError";
    } catch (const core::ValueError& e) {
        // Lines are numbered from 1, and the message quotes the offending line.
        EXPECT_NE(std::string(e.what()).find("at line 2: 生命 x n"), std::string::npos) << e.what();
    }
}

// Unlike the dictionary cut, this split drops what it does not match: blanks, φ and full-width
// characters vanish. A single dot or hyphen joins alphanumerics, as in M7.5, but the double dot in
// 3..4 separates them.
TEST(SegmenterRegexSplit, KeepsCjkAndAlphanumericRuns) {
    const std::vector<std::pair<std::string, Pieces>> cases = {
        {"C30混凝土垫层 100厚", {"C30", "混凝土垫层", "100", "厚"}},
        {"M7.5砂浆 DN-100，φ12", {"M7.5", "砂浆", "DN-100", "12"}},
        {"2.5.m 3..4", {"2.5.m", "3", "4"}},
        {"㐀䶵龥", {"㐀䶵龥"}},
        {"ＤＮ１００，：", {}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(regex_split(text), expected) << text;
}

class SegmenterProcessWide : public SegmenterSmallDictionary {};

TEST_F(SegmenterProcessWide, MissingOrUnusableDictionaryFallsBackToRegexSplit) {
    {
        ScopedSegmenterDictionary scope(dir_ / "absent.txt");
        EXPECT_FALSE(segmenter_available());
        EXPECT_EQ(process_segmenter(), nullptr);
        EXPECT_EQ(segment_words("C30混凝土垫层 100厚"), (Pieces{"C30", "混凝土垫层", "100", "厚"}));
    }
    test::write_text(dir_ / "broken.txt", "研究 many\n");
    // Loading this file directly would throw; through the process-wide functions the bad frequency
    // only makes the segmenter unavailable.
    ScopedSegmenterDictionary scope(dir_ / "broken.txt");
    EXPECT_FALSE(segmenter_available());
    EXPECT_EQ(segment_words("研究生命 AB1"), (Pieces{"研究生命", "AB1"}));
}

TEST_F(SegmenterProcessWide, LoadsOnceAndCanBeSwitchedOff) {
    const fs::path before = segmenter_dictionary();
    {
        ScopedSegmenterDictionary scope(path());
        EXPECT_EQ(segmenter_dictionary(), path());
        // This and the next check must run before the file is removed, since they cause the one
        // load that the later cuts rely on.
        ASSERT_TRUE(segmenter_available());
        EXPECT_EQ(segment_words("研究生命起源"), (Pieces{"研究", "生命", "起源"}));

        // Loaded once: later changes to the file are not read again.
        fs::remove(path());
        {
            ScopedSegmenterDisabled off;
            EXPECT_FALSE(segmenter_enabled());
            EXPECT_FALSE(segmenter_available());
            EXPECT_EQ(process_segmenter(), nullptr);
            // 研究生命起源 stays whole and the blank disappears, which shows that the regex split
            // answered.
            EXPECT_EQ(segment_words("研究生命起源 C30"), (Pieces{"研究生命起源", "C30"}));
        }
        EXPECT_TRUE(segmenter_enabled());
        EXPECT_TRUE(segmenter_available());
        EXPECT_EQ(segment_words("甲乙丙"), (Pieces{"甲乙", "丙"}));

        // Another path forgets the loaded dictionary.
        test::write_text(dir_ / "other.txt", "研究生 10 n\n");
        set_segmenter_dictionary(dir_ / "other.txt");
        // The old dictionary would give 研究, 生命; the new one lists only 研究生, leaving 命 as a single
        // character.
        EXPECT_EQ(segment_words("研究生命"), (Pieces{"研究生", "命"}));
    }
    // The scope restores the earlier path even though set_segmenter_dictionary changed it again
    // inside.
    EXPECT_EQ(segmenter_dictionary(), before);
}

TEST_F(SegmenterProcessWide, ConcurrentFirstUseLoadsOneDictionary) {
    ScopedSegmenterDictionary scope(path());
    constexpr int THREADS = 8;
    // Sized up front so that each thread writes only its own element and needs no lock; the
    // results are read after all joins.
    std::vector<Pieces> results(THREADS);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i) {
        threads.emplace_back([&results, i] { results[i] = segment_words("研究生命起源，混凝土垫层"); });
    }
    for (auto& t : threads) t.join();
    // The comma shows that the dictionary was used, because the regex split would drop it.
    const Pieces expected = {"研究", "生命", "起源", "，", "混凝土", "垫层"};
    for (const Pieces& got : results) EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace yh::catalogue
