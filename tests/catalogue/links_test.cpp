/*
 * Exercises load_bill_links, which takes bill records and returns the quota links stored for them
 * in a SQLite catalogue. The fixture tests share one catalogue built once for the suite, while the
 * plain tests make their own temporary directory. Both kinds choose the catalogue through the
 * HENGLAN_QUOTA_DB variable, which has to be set before the load. The expected ids, counts and
 * factors are rows of the fixture and demo catalogues, so changing those builders changes the
 * numbers here.
 */
#include "catalogue/links.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/demo_catalog.h"
#include "catalogue/knowledge.h"
#include "catalogue/store.h"
#include "core/json.h"
#include "fixtures/fixture_catalog.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "support/support.h"

namespace yh::catalogue {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Keeps one entry per item in the given order, so comparing the result checks count and order
// together. Numbers come out as text, for example a factor of 0.001 as "0.001".
Strings texts(const std::vector<Json>& items, std::string_view key) {
    Strings out;
    for (const Json& item : items) out.push_back(core::get_text(item, key));
    return out;
}

Json bill(std::string chunk_id, std::string code, std::string title = "") {
    Json b = Json::object();
    b["chunk_id"] = chunk_id;
    b["record_id"] = chunk_id;
    b["code"] = std::move(code);
    b["title"] = std::move(title);
    return b;
}

// The fixture catalogue, no knowledge manifest (every link lacks a verified
// relation), warnings of the link loader collected.
class LinksTest : public ::testing::Test {
  protected:
    // Runs once before the first test; the tests share this catalogue, so none of them may modify
    // it.
    static void SetUpTestSuite() {
        dir_ = new test::TempDir();
        catalog_ = new fs::path(test::build_fixture_catalog(*dir_ / "fixture.sqlite"));
    }
    static void TearDownTestSuite() {
        delete catalog_;
        delete dir_;
    }
    void SetUp() override {
        foundation::set_program_dir_for_testing(dir_->path());
        foundation::set_log_sink_for_testing(
            [this](foundation::LogLevel level, const std::string& logger, const std::string& message) {
                // Only warnings from this one logger are kept, so messages from other code can't
                // disturb the counts the tests check.
                if (level == foundation::LogLevel::WARNING && logger == "catalogue.links") warnings_.push_back(message);
            });
    }
    void TearDown() override {
        // The sink captures this fixture object, so it has to be removed before the object is
        // destroyed.
        foundation::set_log_sink_for_testing(nullptr);
        foundation::set_program_dir_for_testing(std::nullopt);
    }

    static test::TempDir* dir_;
    static fs::path* catalog_;
    // Initialised when each test's fixture object is constructed, which is after SetUpTestSuite,
    // so catalog_ is already set. As a member it holds the variable through SetUp, the test body
    // and TearDown.
    test::ScopedEnv db_{"HENGLAN_QUOTA_DB", catalog_ ? std::optional<std::string>(catalog_->string()) : std::nullopt};
    Strings warnings_;
};

test::TempDir* LinksTest::dir_ = nullptr;
fs::path* LinksTest::catalog_ = nullptr;

TEST_F(LinksTest, LinkRecordJoinsTheQuotaOfTheQuotaEdition) {
    // The quota edition comes before the bill's standard edition in the arguments: "2025" selects
    // the quotas, "2024" the bills.
    const std::vector<Json> links =
        load_bill_links({bill("bill:2024:116", "010902001", "屋面卷材防水")}, "2025", "2024", std::string("building"));
    ASSERT_EQ(links.size(), 6u);
    const Json& first = links[0];
    const Strings head = {"type",           "record_id",        "link_record_id", "edition",         "standard_edition",
                          "quota_edition",  "discipline",       "code",           "title",           "unit",
                          "factor",         "condition_text",   "pdf_page",       "source_path",     "alignment_status",
                          "resource_count", "data_basis",       "bill_record_id", "quota_record_id", "bill_code",
                          "bill_title",     "relation_raw_json"};
    Strings keys;
    for (const auto& [key, value] : first.items()) keys.push_back(key);
    // Guards the iterator arithmetic below. Only the leading 22 keys have a fixed order here;
    // later ones such as discipline_label are checked by name.
    ASSERT_GE(keys.size(), head.size());
    EXPECT_EQ(Strings(keys.begin(), keys.begin() + static_cast<long>(head.size())), head);

    EXPECT_EQ(core::get_text(first, "type"), "bill_quota_link");
    EXPECT_EQ(core::get_text(first, "record_id"), "link:2024:34");
    EXPECT_EQ(core::get_text(first, "quota_edition"), "2025");
    EXPECT_EQ(core::get_text(first, "code"), "9-2-1");
    EXPECT_EQ(core::get_text(first, "unit"), "100m²");
    EXPECT_EQ(core::get(first, "factor"), Json(0.01));
    EXPECT_EQ(core::get_text(first, "quota_record_id"), "quota:25001:38");
    EXPECT_EQ(core::get_text(first, "bill_record_id"), "bill:2024:116");
    EXPECT_EQ(core::get_text(first, "bill_title"), "屋面卷材防水");
    EXPECT_EQ(core::get_text(first, "data_basis"), "structured_catalog");
    EXPECT_EQ(core::get_text(first, "discipline_label"), "建筑");
    const Json raw = core::parse_object_or_empty(core::get_text(first, "relation_raw_json"));
    EXPECT_EQ(core::get_text(raw, "validation_status"), "verified") << "the link's source record is kept as text";
    // The source record says "verified", yet without a manifest the link still comes back as
    // pending review.
    EXPECT_EQ(core::get_text(first, "review_status"), "PENDING_HUMAN_REVIEW");
    EXPECT_EQ(core::get_text(first, "relation_evidence_status"), "RELATION_MISSING");
    EXPECT_FALSE(core::get_text(first, "work_content").empty()) << "from the kind's work-content rules";
    EXPECT_EQ(core::get_text(first, "work_content_source"), "catalog_rule");
    EXPECT_FALSE(core::has_key(first, "score"));
}

TEST_F(LinksTest, OrderLimitsAndDroppedLinks) {
    // Null factors first, then ascending factor, then link id.
    const std::vector<Json> column = load_bill_links({bill("bill:2024:110", "010502001")}, "2025", "2024");
    // As text "17-2-1" also sorts before "5-2-1", so the null check that follows is what ties this
    // order to the factor.
    EXPECT_EQ(texts(column, "code"), (Strings{"17-2-1", "5-2-1"}));
    EXPECT_TRUE(core::get(column[0], "factor").is_null());

    const std::vector<Json> trench = load_bill_links({bill("bill:2024:103", "010101003")}, "2025", "2024");
    EXPECT_EQ(texts(trench, "factor"),
              (Strings{"0.001", "0.001", "0.001", "0.001", "0.1", "0.1", "0.1", "0.1", "0.1"}));
    // Four links tie at 0.001, and the link id decides which of them leads.
    EXPECT_EQ(texts(trench, "record_id")[0], "link:2024:10");

    // A link to a quota code missing from the quota edition is not returned.
    const std::vector<Json> conduit = load_bill_links({bill("bill:2024:204", "030411001")}, "2025", "2024");
    EXPECT_EQ(conduit.size(), 9u);
    const Strings conduit_codes = texts(conduit, "code");
    EXPECT_EQ(std::count(conduit_codes.begin(), conduit_codes.end(), "4-11-99"), 0);

    // Per-bill limits: 0 reads as 1; bills keep their order.
    const std::vector<Json> two_bills = load_bill_links(
        {bill("bill:2024:204", "030411001"), bill("bill:2024:103", "010101003")}, "2025", "2024", std::nullopt, 0);
    // One link per bill remains, and bill 204 stays ahead of bill 103 because the input order
    // counts, not the id.
    EXPECT_EQ(texts(two_bills, "bill_code"), (Strings{"030411001", "010101003"}));
    // A limit far above the number of links gives the same nine as the default.
    EXPECT_EQ(load_bill_links({bill("bill:2024:204", "030411001")}, "2025", "2024", std::nullopt, 1000).size(), 9u);

    // The discipline filters by the quota's discipline; the 2013 links join the 2016 books.
    EXPECT_TRUE(
        load_bill_links({bill("bill:2024:116", "010902001")}, "2025", "2024", std::string("installation")).empty());
    EXPECT_EQ(texts(load_bill_links({bill("bill:2013:1116", "010902001")}, "2016", "2013"), "quota_record_id"),
              Strings{"quota:16001:5"});
    // Neither the dropped quota code nor the discipline that matches nothing is logged as a
    // warning.
    EXPECT_TRUE(warnings_.empty());
}

// Three bills are unusable in different ways: no chunk_id key, a tail that isn't a number, and a
// quota id in place of a bill id. The usable bill comes last, so its six links also show that the
// load carries on after a skip.
TEST_F(LinksTest, BillsWithoutAUsableChunkIdAreSkippedWithALogLine) {
    Json no_id = bill("", "010902001");
    no_id.erase("chunk_id");
    const std::vector<Json> links =
        load_bill_links({no_id, bill("bill:2024:abc", "010902001"), bill("quota:25001:38", "9-2-1"),
                         bill("bill:2024:116", "010902001")},
                        "2025", "2024");
    EXPECT_EQ(links.size(), 6u);
    EXPECT_EQ(warnings_.size(), 3u);
}

TEST(BillLinks, EmptyBillListNeverOpensTheCatalogue) {
    test::TempDir dir;
    test::ScopedEnv db("HENGLAN_QUOTA_DB", (dir / "missing.sqlite").string());
    EXPECT_TRUE(load_bill_links({}, "2025", "2024").empty());
    // The same path does fail once there is a bill to look up, which proves that the empty call
    // above never tried to open it.
    EXPECT_THROW(load_bill_links({bill("bill:2024:1", "x")}, "2025", "2024"), core::FileNotFoundError);
}

TEST(BillLinks, CatalogueWithoutRawJsonColumn) {
    test::TempDir dir;
    const fs::path demo = build_demo_catalog(dir / "demo.sqlite");
    test::ScopedEnv db("HENGLAN_QUOTA_DB", demo.string());
    foundation::set_program_dir_for_testing(dir.path());
    const std::vector<Json> links =
        load_bill_links({bill("bill:2024:9001", "901240001-000", "演示基础构件")}, "2025", "2024");
    // Reset before the assertion, because a failing ASSERT returns from the test at once and would
    // leave the directory set for later tests.
    foundation::set_program_dir_for_testing(std::nullopt);
    ASSERT_EQ(links.size(), 1u);
    // The value is the two-character text "{}", not an empty JSON object, so readers can parse it
    // like a stored record.
    EXPECT_EQ(core::get(links[0], "relation_raw_json"), Json("{}"));
    EXPECT_EQ(core::get(links[0], "factor"), Json(1.0));
    EXPECT_EQ(core::get_text(links[0], "condition_text"), "合成演示关联，必须人工复核");
}

// What the load knows of the link table's shape belongs to one state of the
// file: a catalogue replaced by one whose links carry source records is read
// with them.
TEST(BillLinks, TheShapeOfTheLinkTableIsThatOfTheFileInUse) {
    test::TempDir dir;
    const fs::path demo = build_demo_catalog(dir / "demo.sqlite");
    test::ScopedEnv db("HENGLAN_QUOTA_DB", demo.string());
    foundation::set_program_dir_for_testing(dir.path());
    // Each call loads afresh. An empty result becomes null, so a missing link shows up as a failed
    // comparison instead of an out-of-range access.
    const auto raw_json = [] {
        const std::vector<Json> links =
            load_bill_links({bill("bill:2024:9001", "901240001-000", "演示基础构件")}, "2025", "2024");
        return links.empty() ? Json(nullptr) : core::get(links[0], "relation_raw_json");
    };
    // This first load must come before the swap, so that the loader has already met the table
    // without the column.
    EXPECT_EQ(raw_json(), Json("{}"));
    const fs::path next = dir / "next.sqlite";
    fs::copy_file(demo, next);
    {
        // The inner block ends the writer before the file is given its time and moved.
        Connection writer = open_for_writing(next);
        writer.exec("ALTER TABLE bill_quota_links ADD COLUMN raw_json TEXT");
        writer.exec("UPDATE bill_quota_links SET raw_json = '{\"source\":\"owned\"}'");
    }
    // A copy made within the same clock tick could carry the same time as the original; five
    // seconds keeps the two file states distinct.
    fs::last_write_time(next, fs::last_write_time(demo) + std::chrono::seconds(5));
    // The replacement takes over the old path, so the environment variable stays as it is and only
    // the file behind it changes.
    fs::rename(next, demo);
    EXPECT_EQ(raw_json(), Json("{\"source\":\"owned\"}"));
    foundation::set_program_dir_for_testing(std::nullopt);
}

}  // namespace
}  // namespace yh::catalogue
