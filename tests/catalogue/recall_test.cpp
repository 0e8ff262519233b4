/*
 * Checks how a free-text description is turned into ranked catalogue records. The text is first
 * cut into search terms; those drive the full-text and LIKE recalls, whose answers search_chunks
 * joins or chooses between, while a separate recall compares character pairs for similarity. The
 * merge tests feed hand-made channel lists, and the others run against a shared read-only fixture,
 * a private copy of it or an in-memory database. Environment settings, the segmenter switch, the
 * log sink and the index build counter reach beyond a single call, so tests set them through
 * scoped guards, put them back or compare differences.
 */
#include "catalogue/recall.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <string>
#include <vector>

#include "catalogue/segmenter.h"
#include "catalogue/store.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/number_format.h"
#include "core/text.h"
#include "fixtures/fixture_catalog.h"
#include "foundation/logging.h"
#include "support/support.h"

namespace yh::catalogue {
namespace {

namespace fs = std::filesystem;
using core::Json;
using Types = std::vector<std::string>;

const Types QUOTAS = {"quota_item"};
const Types BILLS = {"bill_item"};

// Order and duplicates are kept, so comparing two extracted lists also compares the ranking of the
// results.
std::vector<std::string> field(const std::vector<Json>& items, const char* key) {
    std::vector<std::string> out;
    for (const Json& item : items) out.push_back(core::get_text(item, key));
    return out;
}

// The null test has to come first, because building a std::string from a null pointer is undefined
// behaviour. A null stands for a search without that filter.
std::optional<std::string> opt(const char* text) {
    return text == nullptr ? std::nullopt : std::optional<std::string>(text);
}

TEST(QueryTermsTest, RegexSplitTermsInOrder) {
    // Forces the regular-expression split, so the expected list is the same whether or not a word
    // dictionary is installed.
    ScopedSegmenterDisabled regex_split_only;
    // The five-character run gives itself and then its four overlapping pairs. The lone 厚 after
    // 100 yields no term, since a single character is too short.
    EXPECT_EQ(query_terms("C30混凝土垫层 100厚"),
              (std::vector<std::string>{"C30", "混凝土垫层", "混凝", "凝土", "土垫", "垫层", "100"}));
    // A stop word that is the whole text still comes back from its bigram.
    EXPECT_EQ(query_terms("清单"), (std::vector<std::string>{"清单"}));
    EXPECT_TRUE(query_terms("  ").empty());
    // One unbroken run of 31 characters has 30 pairs, enough to reach the limit, so the size must
    // equal the cap exactly.
    const auto many = query_terms("人工挖沟槽三类土深度二点五米土方外运一千米以内回填夯实场地平整");
    EXPECT_EQ(many.size(), MAX_QUERY_TERMS);
}

TEST(QueryTermsTest, SegmentedWordsWithoutStopWords) {
    // The expected list depends on the dictionary's word boundaries, so without it the test is
    // skipped rather than failed.
    if (!segmenter_available()) GTEST_SKIP() << "word dictionary not installed";
    const auto terms = query_terms("帮我套定额 屋面卷材防水热熔");
    // The cut is 帮/我/套/定额/ /屋面/卷材/防水/热熔: the stop word 定额 and the
    // single characters give no segment term; the bigrams of the runs follow.
    EXPECT_EQ(terms, (std::vector<std::string>{"屋面", "卷材", "防水", "热熔", "帮我", "我套", "套定", "定额", "面卷",
                                               "材防", "水热"}));
    // Cached per text, so the second call gives the same list.
    EXPECT_EQ(query_terms("帮我套定额 屋面卷材防水热熔"), terms);
}

// One search and the code its first hit must have. The types pointer refers to the namespace-level
// lists above, which outlive the table.
struct TopCase {
    const char* description;
    const char* discipline;
    const Types* types;
    bool title_only;
    const char* edition;
    const char* first_code;
};

// Realistic descriptions against the fixture: the right record comes first
// with the full-text recall and with the LIKE recall alike, and also when the
// regular-expression split stands in for the word segmenter.
TEST(RecallTest, RightRecordFirstForRealisticDescriptions) {
    // Quota rows search the 2025 edition over full text, and bill rows search the 2024 edition by
    // title alone. Two descriptions appear in both groups, so the type filter has to decide which
    // record wins.
    const std::vector<TopCase> cases = {
        {"人工挖沟槽 三类土 深度2.5m", "building", &QUOTAS, false, "2025", "1-1-10"},
        {"C30混凝土垫层 100厚", "building", &QUOTAS, false, "2025", "5-1-1"},
        {"屋面卷材防水 SBS 热熔", "building", &QUOTAS, false, "2025", "9-2-1"},
        {"铝合金推拉窗安装", "building", &QUOTAS, false, "2025", "8-7-1"},
        {"JDG20电气配管暗配", "installation", &QUOTAS, false, "2025", "4-11-2"},
        {"给水镀锌钢管 DN25 螺纹连接", "installation", &QUOTAS, false, "2025", "10-1-3"},
        {"PPR给水管 热熔 DN32", "installation", &QUOTAS, false, "2025", "10-1-22"},
        {"水泥稳定碎石基层 厚度20cm 水泥含量5%", "municipal", &QUOTAS, false, "2025", "2-1-20"},
        {"雨水管 闭水试验 DN400", "municipal", &QUOTAS, false, "2025", "5-3-1"},
        {"现浇混凝土矩形柱 C30", "building", &BILLS, true, "2024", "010502001"},
        {"C30混凝土垫层 100厚", "building", &BILLS, true, "2024", "010501001"},
        {"屋面卷材防水 SBS 热熔", "building", &BILLS, true, "2024", "010902001"},
        {"种一棵香樟", "landscape", &BILLS, true, "2024", "050102001"},
    };
    Connection db = open_readonly(test::shared_fixture_catalog());
    for (const char* mode : {"fts", "like", "fts without the word dictionary"}) {
        // Set inside the loop so that the setting is in place before this mode's searches. The
        // third mode also runs with fts and differs only in the segmenter.
        test::ScopedEnv env("SEARCH_BACKEND", std::string(mode) == "like" ? "like" : "fts");
        // The optional lets the guard be created for one mode yet live to the end of the loop
        // body. A guard declared inside the if would end before the searches began.
        std::optional<ScopedSegmenterDisabled> regex_split_only;
        if (core::contains(mode, "without")) regex_split_only.emplace();
        for (const TopCase& c : cases) {
            SCOPED_TRACE(std::string(mode) + ": " + c.description);
            const auto items =
                detail::search_chunks(db, c.description, opt(c.edition), opt(c.discipline), *c.types, 5, c.title_only);
            // A fatal check, because items[0] below would be undefined on an empty result.
            ASSERT_FALSE(items.empty());
            EXPECT_EQ(core::get_text(items[0], "code"), c.first_code);
            EXPECT_LE(items.size(), 5u);
            // The filters must hold for the lower ranks too, not just for the first hit.
            for (const Json& item : items) {
                EXPECT_EQ(core::get_text(item, "discipline"), c.discipline);
                EXPECT_EQ(core::get_text(item, "edition"), c.edition);
            }
        }
    }
}

TEST(RecallTest, RecalledItemsCarryCleanedDisplayFields) {
    Connection db = open_readonly(test::shared_fixture_catalog());
    const auto cushions =
        detail::search_chunks(db, "混凝土垫层 厚度100mm", std::string("2025"), std::string("building"), QUOTAS, 3);
    ASSERT_FALSE(cushions.empty());
    EXPECT_EQ(core::get_text(cushions[0], "record_id"), "quota:25001:19");
    EXPECT_EQ(core::get_text(cushions[0], "unit"), "10m³");
    const auto pipes = detail::search_chunks(db, "室内给水镀锌钢管 螺纹连接 DN25", std::string("2025"),
                                             std::string("installation"), QUOTAS, 3);
    ASSERT_FALSE(pipes.empty());
    EXPECT_EQ(core::get_text(pipes[0], "title"), "室内给水 镀锌钢管 螺纹连接 公称直径 25mm以内");
    // Rounding a second time must change nothing, which shows that the score was already delivered
    // with three decimals.
    EXPECT_DOUBLE_EQ(core::get_real(pipes[0], "score"), core::round_half_even(core::get_real(pipes[0], "score"), 3));
}

TEST(RecallTest, WithoutFullTextTableTheLikeRecallAnswersAlone) {
    test::TempDir tmp;
    const fs::path copy = tmp / "no_fts.sqlite";
    // The table is dropped from a private copy, since other tests read the shared fixture.
    fs::copy_file(test::shared_fixture_catalog(), copy);
    // The writing connection is a temporary that ends with this statement, so it is gone before
    // the read-only connections open.
    open_for_writing(copy).exec("DROP TABLE chunks_fts");

    std::vector<std::string> warnings;
    // The sink holds a reference to the local vector, so it must be removed before the test
    // returns. The checks up to that point are EXPECTs, which carry on after a failure; an ASSERT
    // would return early and leave the sink pointing at a dead vector.
    foundation::set_log_sink_for_testing([&](foundation::LogLevel level, const std::string&, const std::string& msg) {
        if (level != foundation::LogLevel::INFO) warnings.push_back(msg);
    });
    Connection without = open_readonly(copy);
    Connection with = open_readonly(test::shared_fixture_catalog());
    for (const char* text : {"屋面卷材防水 SBS 热熔", "人工挖沟槽 三类土 深度2.5m", "栽植乔木"}) {
        SCOPED_TRACE(text);
        // A missing table gives an empty optional, which differs from an optional holding an empty
        // list: that would mean the search ran and found nothing.
        EXPECT_FALSE(detail::search_chunks_fts(without, text, std::string("2025"), std::nullopt, QUOTAS, 8));
        const auto fallback = detail::search_chunks(without, text, std::string("2025"), std::nullopt, QUOTAS, 8);
        // Set after the fallback search, so that one turns to LIKE because of the missing table
        // and not because of this setting. The guard ends with the loop body, which keeps the next
        // text's fallback search free of it as well.
        test::ScopedEnv like("SEARCH_BACKEND", "LIKE");
        const auto like_only = detail::search_chunks(with, text, std::string("2025"), std::nullopt, QUOTAS, 8);
        EXPECT_EQ(field(fallback, "record_id"), field(like_only, "record_id"));
        EXPECT_EQ(field(fallback, "score"), field(like_only, "score"));
    }
    foundation::set_log_sink_for_testing(nullptr);
    // front() is evaluated only when the check fails, so it is not called on an empty vector.
    EXPECT_TRUE(warnings.empty()) << warnings.front();  // a missing table is an expected fallback
}

TEST(RecallTest, TitleOnlyReturnsTheFullTextAnswerAlone) {
    Connection db = open_readonly(test::shared_fixture_catalog());
    const char* text = "种一棵香樟";
    const auto fulltext = detail::search_chunks_fts(db, text, std::string("2024"), std::nullopt, BILLS, 10, true);
    // The optional is tested before it is dereferenced. An empty answer is ruled out too, since
    // comparing two empty lists would prove nothing.
    ASSERT_TRUE(fulltext && !fulltext->empty());
    const auto items = detail::search_chunks(db, text, std::string("2024"), std::nullopt, BILLS, 10, true);
    EXPECT_EQ(field(items, "record_id"), field(*fulltext, "record_id"));
    // The LIKE title recall would also have found the other planting bills.
    test::ScopedEnv like("SEARCH_BACKEND", "like");
    const auto like_items = detail::search_chunks(db, text, std::string("2024"), std::nullopt, BILLS, 10, true);
    // Both searches allow ten items, so a strictly longer LIKE answer means the full-text one had
    // free places. LIKE hits would have shown up there if the two had been combined.
    EXPECT_GT(like_items.size(), items.size());
}

TEST(RecallTest, FullTextAndLikeAnswersAreCombinedByRecord) {
    Connection db = open_readonly(test::shared_fixture_catalog());
    const char* text = "屋面卷材防水 SBS 热熔";
    const auto fulltext = detail::search_chunks_fts(db, text, std::string("2025"), std::string("building"), QUOTAS, 4);
    ASSERT_TRUE(fulltext);
    const auto combined = detail::search_chunks(db, text, std::string("2025"), std::string("building"), QUOTAS, 4);
    // The answer fills the limit of four exactly, so joining two recalls does not exceed what was
    // asked for.
    ASSERT_EQ(combined.size(), 4u);
    // Every full-text record is still there (each once), ranked together.
    for (const Json& item : *fulltext) {
        // Whole items are compared, so a record must keep its score and display fields from the
        // full-text answer, not just its id.
        EXPECT_EQ(std::count(combined.begin(), combined.end(), item), 1) << core::get_text(item, "record_id");
    }
    // Starts at 1 because each item is compared with the one before it. Equal neighbouring scores
    // are allowed.
    for (std::size_t i = 1; i < combined.size(); ++i)
        EXPECT_GE(core::get_real(combined[i - 1], "score"), core::get_real(combined[i], "score"));
}

TEST(RecallTest, LikePatternsTreatWildcardsLiterally) {
    // Without the C++ escapes, 50%_a\b becomes %50\%\_a\\b%. Both wildcards and the backslash
    // itself gain a backslash, while the outer percent signs stay active to match the text
    // anywhere.
    EXPECT_EQ(detail::like_pattern("50%_a\\b"), "%50\\%\\_a\\\\b%");
    Connection db = open_readonly(test::shared_fixture_catalog());
    test::ScopedEnv like("SEARCH_BACKEND", "like");
    // Unescaped, "%%" and "__" would match every row of the scope.
    EXPECT_TRUE(detail::search_chunks(db, "%%", std::string("2025"), std::nullopt, QUOTAS, 5).empty());
    EXPECT_TRUE(detail::search_chunks(db, "__", std::string("2025"), std::nullopt, QUOTAS, 5).empty());
}

TEST(RecallTest, CancelledFlagEndsTheRecall) {
    Connection db = open_readonly(test::shared_fixture_catalog());
    core::CancelFlag flag = core::CancelFlag::make();
    // Set before the search begins, so the outcome does not depend on timing: the recall must
    // throw instead of returning a partial or empty list.
    flag.set();
    // Declared after the connection it refers to, so it is destroyed first.
    CancelScope scope(db, flag);
    EXPECT_THROW(detail::search_chunks(db, "人工挖沟槽 三类土", std::string("2025"), std::nullopt, QUOTAS, 8),
                 CatalogSearchCancelled);
}

TEST(RecallTest, ConcurrentSearchesAgree) {
    const char* text = "JDG20电气配管暗配";
    auto run = [&] {
        // Each run opens its own connection, so the threads share no handle, only what the process
        // keeps between searches.
        Connection db = open_readonly(test::shared_fixture_catalog());
        std::vector<std::string> ids;
        for (int i = 0; i < 5; ++i) {
            // The assignment discards the previous pass, so the returned list holds the ids of the
            // fifth pass, with the semantic ids appended after the recalled ones.
            ids = field(detail::search_chunks(db, text, std::string("2025"), std::nullopt, QUOTAS, 8), "record_id");
            const auto sem = detail::semantic_vector_recall(db, text, std::string("2025"), std::nullopt, QUOTAS, 8);
            for (const std::string& id : field(sem, "record_id")) ids.push_back(id);
        }
        return ids;
    };
    const auto expected = run();
    std::vector<std::future<std::vector<std::string>>> jobs;
    // The async policy forces real threads. The default policy may defer a job until get(), which
    // would run the searches one after another.
    for (int i = 0; i < 4; ++i) jobs.push_back(std::async(std::launch::async, run));
    for (auto& job : jobs) EXPECT_EQ(job.get(), expected);
}

TEST(MergeTest, OneItemPerRecordWithHighestScoreAndChannels) {
    auto item = [](const char* id, double score, const char* title) {
        Json j = Json::object();
        j["record_id"] = id;
        j["title"] = title;
        j["score"] = score;
        j["pdf_page"] = 10;
        return j;
    };
    // With 500 points this item would lead the result if it were kept, so its absence shows that
    // items without a record id are dropped.
    Json no_id = item("", 500, "无编号");
    std::vector<detail::RetrievalChannel> channels = {
        {"FTS_LIKE", {item("quota:1:1", 90, "甲"), item("quota:1:2", 100, "乙"), no_id}},
        {"STRUCTURED_CONCEPT", {item("quota:1:1", 120, "甲（改写）"), item("quota:1:3", 95, "丙")}},
        {"QUERY_REWRITE", {item("quota:1:1", 80, "甲"), item("quota:1:4", 10, "丁")}},
    };
    // Four distinct ids remain for three places. Their best scores are 120, 100, 95 and 10, so
    // quota:1:4 is cut.
    const auto merged = detail::merge_retrieval_items(channels, 3);
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(field(merged, "record_id"), (std::vector<std::string>{"quota:1:1", "quota:1:2", "quota:1:3"}));
    // The highest of 90, 120 and 80 wins, although the title comes from the item that scored 90.
    EXPECT_DOUBLE_EQ(core::get_real(merged[0], "score"), 120.0);
    EXPECT_EQ(core::get_text(merged[0], "title"), "甲");  // the first occurrence is kept
    EXPECT_EQ(core::get_text_list(merged[0], "retrieval_channels"),
              (std::vector<std::string>{"FTS_LIKE", "STRUCTURED_CONCEPT", "QUERY_REWRITE"}));
    EXPECT_EQ(core::get_text_list(merged[1], "retrieval_channels"), (std::vector<std::string>{"FTS_LIKE"}));
    EXPECT_EQ(core::get_text_list(merged[2], "retrieval_channels"), (std::vector<std::string>{"STRUCTURED_CONCEPT"}));

    // The same record twice in one channel names the channel once.
    const auto twice = detail::merge_retrieval_items({{"A", {item("x", 1, "x"), item("x", 2, "x")}}}, 5);
    ASSERT_EQ(twice.size(), 1u);
    EXPECT_EQ(core::get_text_list(twice[0], "retrieval_channels"), (std::vector<std::string>{"A"}));
    // The higher score also wins when both items come from the same channel.
    EXPECT_DOUBLE_EQ(core::get_real(twice[0], "score"), 2.0);
}

// Semantic recall on probe titles added to a copy of the fixture.
class SemanticTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // GoogleTest builds a new fixture object for each test, so rows added by one test do not
        // reach another.
        fs::copy_file(test::shared_fixture_catalog(), path_);
        // The query 甲乙丙丁 has the signature {甲乙, 乙丙, 丙丁}.
        add("probe:one", "甲乙");                        // one shared element: never a candidate
        // The title has 3 + 50 characters and therefore 52 pairs, of which 甲乙 and 乙丙 are shared.
        // One more character, as in the next row, is enough to fall below the threshold.
        add("probe:near", "甲乙丙" + distinct_run(50));  // 2 shared of 52: 2/sqrt(3 x 52) = 0.1601
        add("probe:far", "甲乙丙" + distinct_run(51));   // 2 shared of 53: 0.1586, below 0.16
        add("probe:best", "乙丙丁戊");                   // 2 shared of 3: 0.6667
    }
    // n CJK characters that share nothing with the query.
    static std::string distinct_run(int n) {
        std::string out;
        // Consecutive code points keep the pairs distinct, so a title with n added characters has
        // exactly n + 2 of them. A repeated pair would upset the counts the thresholds rely on.
        for (int i = 0; i < n; ++i) out += core::utf8_char(static_cast<char32_t>(0x5600 + i));
        return out;
    }
    void add(const std::string& id, const std::string& title, int page = 3) {
        // The fixed edition, discipline and chunk type in the insert must match the filters in
        // recall(), or the probe rows would not be found.
        Connection db = open_for_writing(path_);
        Statement st = db.prepare(
            "INSERT INTO chunks (chunk_id, chunk_type, edition, discipline, code, title, source_path, pdf_page, "
            "text, metadata_json) VALUES (?, 'chapter_guidance', '2025', 'probe', '', ?, '', ?, '', '{}')");
        st.bind_all(id, title, page);
        st.step();
    }
    std::vector<Json> recall(const std::string& text) {
        // A new connection is opened for each call, so an index reused between two calls cannot
        // belong to the connection.
        Connection db = open_readonly(path_);
        return detail::semantic_vector_recall(db, text, std::string("2025"), std::string("probe"), {"chapter_guidance"},
                                              10);
    }
    // Must stay above path_, whose initialiser uses it: members are initialised in the order of
    // their declaration.
    test::TempDir tmp_;
    fs::path path_ = tmp_ / "semantic.sqlite";
};

TEST_F(SemanticTest, OverlapAndSimilarityThresholds) {
    const auto items = recall("甲乙丙丁");
    // probe:one would score 1/sqrt(3 x 1) = 0.577, well above the threshold, so it is the rule of
    // at least two shared elements that keeps it out.
    ASSERT_EQ(field(items, "record_id"), (std::vector<std::string>{"probe:best", "probe:near"}));
    const double near = 2.0 / std::sqrt(3.0 * 52.0);
    EXPECT_DOUBLE_EQ(core::get_real(items[1], "semantic_similarity"), core::round_half_even(near, 4));
    // The score comes from the unrounded similarity: 0.160128 gives 16.013, whereas the rounded
    // 0.1601 would give 16.01.
    EXPECT_DOUBLE_EQ(core::get_real(items[1], "score"), core::round_half_even(100 * near, 3));
    EXPECT_DOUBLE_EQ(core::get_real(items[0], "score"), 66.667);
    EXPECT_EQ(core::get_text_list(items[0], "retrieval_channels"), (std::vector<std::string>{"SEMANTIC_VECTOR"}));
    EXPECT_FALSE(core::has_key(items[0], "match_reasons"));  // no ranking
    EXPECT_TRUE(recall("！？").empty());                     // an empty signature recalls nothing
}

TEST_F(SemanticTest, SignatureOfText) {
    // Lower-cased and without the space the text is pe管dn25. Its six overlapping pairs are
    // returned in byte order, not in the order of the text.
    EXPECT_EQ(detail::semantic_signature("PE管 DN25"),
              (std::vector<std::string>{"25", "dn", "e管", "n2", "pe", "管d"}));
}

TEST_F(SemanticTest, ReplacedCatalogueIsIndexedAfresh) {
    ASSERT_EQ(recall("甲乙丙丁").size(), 2u);
    // Taken after the first recall as a baseline, since the counter may already include builds
    // from other tests.
    const int builds = semantic_index_builds_for_testing();
    recall("乙丙丁");  // same file and scope: the index is reused
    EXPECT_EQ(semantic_index_builds_for_testing(), builds);

    add("probe:new", "乙丙丁己", 1);
    // Moves the file time on explicitly, so the change shows even where the file system records
    // times coarsely.
    fs::last_write_time(path_, fs::last_write_time(path_) + std::chrono::seconds(5));
    const auto items = recall("甲乙丙丁");
    EXPECT_EQ(semantic_index_builds_for_testing(), builds + 1);
    const auto ids = field(items, "record_id");
    // probe:new shares two of its three pairs and so ties with probe:best at 0.6667. The test
    // therefore asks whether it is present, not where it ranks.
    EXPECT_NE(std::find(ids.begin(), ids.end(), "probe:new"), ids.end());
}

TEST(SemanticMemory, InMemoryDatabasesNeverShareAnIndex) {
    // Two in-memory databases have no file to tell them apart: each one's
    // recall must come from its own rows.
    const auto memory_db = [](const std::string& id, const std::string& title) {
        // An in-memory database lasts as long as its connection, so the open connection itself is
        // returned.
        Connection db = open_for_writing(":memory:");
        db.exec(
            "CREATE TABLE chunks (chunk_id TEXT, chunk_type TEXT, edition TEXT, discipline TEXT, code TEXT, "
            "title TEXT, source_path TEXT, pdf_page INTEGER, text TEXT, metadata_json TEXT)");
        Statement st =
            db.prepare("INSERT INTO chunks VALUES (?, 'chapter_guidance', '2025', 'probe', '', ?, '', 3, '', '{}')");
        st.bind_all(id, title);
        st.step();
        return db;
    };
    const Connection first = memory_db("probe:first", "乙丙丁戊");
    // Both titles share two of three pairs with the query, so either row would pass in the other's
    // place and only the id reveals a mixed-up index.
    const Connection second = memory_db("probe:second", "乙丙丁己");
    const auto recalled = [](const Connection& db) {
        return field(detail::semantic_vector_recall(db, "甲乙丙丁", std::string("2025"), std::string("probe"),
                                                    {"chapter_guidance"}, 10),
                     "record_id");
    };
    EXPECT_EQ(recalled(first), (std::vector<std::string>{"probe:first"}));
    // Runs while the first database is still open and after its recall, so an index wrongly
    // carried over would return probe:first here.
    EXPECT_EQ(recalled(second), (std::vector<std::string>{"probe:second"}));
}

}  // namespace
}  // namespace yh::catalogue
