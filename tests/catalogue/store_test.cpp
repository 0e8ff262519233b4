#include "catalogue/store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "catalogue/demo_catalog.h"
#include "core/errors.h"
#include "core/text.h"
#include "foundation/paths.h"
#include "support/support.h"

namespace yh::catalogue {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

void make_db(const fs::path& path, int version, const std::string& schema) {
    fs::remove(path);
    Connection db = open_for_writing(path);
    db.exec("PRAGMA user_version = " + std::to_string(version));
    if (!schema.empty()) db.exec(schema);
}

const char* FULL_SCHEMA =
    "CREATE TABLE chunks (chunk_id TEXT PRIMARY KEY, text TEXT);"
    "CREATE TABLE bill_items (item_id INTEGER);"
    "CREATE TABLE quota_items (quota_kind_id INTEGER, edition TEXT, discipline TEXT);"
    "CREATE TABLE bill_quota_links (link_id INTEGER);";

// Moves the modification time so a rewritten file has a new signature even
// within the file system's time resolution.
void touch_forward(const fs::path& path, int seconds) {
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(seconds));
}

std::string connect_error() {
    try {
        connect_database();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override { reset_schema_signature_for_testing(); }
    TempDir tmp_;
    fs::path db_ = tmp_ / "catalog.sqlite";
    ScopedEnv env_{"HENGLAN_QUOTA_DB", db_.string()};
};

TEST_F(StoreTest, WrongVersionFailsUntilTheFileIsReplaced) {
    make_db(db_, 2, FULL_SCHEMA);
    EXPECT_EQ(connect_error(), "资料库 schema 不兼容：需要 3，实际 2");
    EXPECT_EQ(connect_error(), "资料库 schema 不兼容：需要 3，实际 2");
    make_db(db_, 3, FULL_SCHEMA);
    touch_forward(db_, 5);
    EXPECT_EQ(connect_error(), "");
}

TEST_F(StoreTest, MissingObjectsAreListedInCodePointOrder) {
    make_db(db_, 3, "CREATE TABLE bill_items (item_id INTEGER); CREATE TABLE quota_items (x INTEGER);");
    EXPECT_EQ(connect_error(), "资料库缺少必需对象：bill_quota_links、chunks");
}

TEST_F(StoreTest, ViewsSatisfyAndFullTextIsOptional) {
    make_db(db_, 3,
            "CREATE TABLE raw (chunk_id TEXT); CREATE VIEW chunks AS SELECT * FROM raw;"
            "CREATE TABLE bill_items (a); CREATE TABLE quota_items (a); CREATE TABLE bill_quota_links (a);");
    EXPECT_EQ(connect_error(), "");
}

TEST_F(StoreTest, UnchangedFileIsCheckedOnce) {
    make_db(db_, 3, FULL_SCHEMA);
    const int before = schema_check_count_for_testing();
    { Connection a = connect_database(); }
    { Connection b = connect_database(); }
    EXPECT_EQ(schema_check_count_for_testing() - before, 1);
}

TEST_F(StoreTest, NotADatabaseRaisesDatabaseError) {
    test::write_text(db_, std::string(4096, 'z'));
    EXPECT_THROW(connect_database(), DatabaseError);
}

TEST_F(StoreTest, ConnectionIsReadOnlyWhateverThePathHolds) {
    const fs::path odd = tmp_ / "a?mode=rwc#frag%41.sqlite";
    make_db(odd, 3, FULL_SCHEMA);
    ScopedEnv env("HENGLAN_QUOTA_DB", odd.string());
    EXPECT_EQ(readonly_uri(odd).find('?'), readonly_uri(odd).size() - 8);  // only "?mode=ro"
    Connection c = connect_database();
    EXPECT_THROW(c.exec("INSERT INTO bill_items VALUES (1)"), OperationalError);
}

// A catalogue in write-ahead mode needs an index beside it that a reader
// creates; where it cannot be made, the catalogue is still read.
TEST_F(StoreTest, AWriteAheadCatalogueWhoseIndexCannotBeMadeIsStillRead) {
    make_db(db_, 3, std::string(FULL_SCHEMA) + "INSERT INTO bill_items VALUES (7);");
    {
        Connection db = open_for_writing(db_);
        db.exec("PRAGMA journal_mode=WAL");
    }
    // The index's place is taken by a link to nowhere: it cannot be created.
    fs::create_symlink(tmp_ / "no-such-folder" / "index", fs::path(db_.string() + "-shm"));
    Connection c = connect_database();
    EXPECT_EQ(c.scalar("SELECT item_id FROM bill_items"), Json(7));
    EXPECT_EQ(library_stats()["bills"], 1);
}

TEST_F(StoreTest, ALockedCatalogueIsWaitedForBriefly) {
    make_db(db_, 3, FULL_SCHEMA);
    EXPECT_EQ(connect_database().scalar("PRAGMA busy_timeout"), Json(CATALOGUE_BUSY_TIMEOUT_MS));
}

// A catalogue path that is a pipe fails at once instead of waiting for a
// writer that never comes. The open runs on its own thread so that the old
// fault shows as a failure, not as a test that never ends.
TEST_F(StoreTest, APipeInPlaceOfTheCatalogueIsRefusedAtOnce) {
    fs::remove(db_);
    ASSERT_EQ(::mkfifo(db_.c_str(), 0600), 0);
    auto error = std::make_shared<std::string>();
    const fs::path pipe = db_;
    const bool ended = test::ends_within(
        20, [error] { *error = connect_error(); },
        [pipe] {
            // A writer that comes and goes lets a blocked open through.
            const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        });
    ASSERT_TRUE(ended) << "opening a pipe blocked";
    EXPECT_NE(error->find("不是普通文件"), std::string::npos);
}

// What the user reads about a failing catalogue is a Chinese sentence that
// says what is wrong and what to do; SQLite's English stays in the log.
TEST(CatalogueFailureText, EveryCauseIsToldInChinese) {
    struct Case {
        int code;
        const char* sqlite_text;
        const char* expected;
    };
    const Case cases[] = {
        {SQLITE_NOTADB, "file is not a database", "不是有效的资料库"},
        {SQLITE_CORRUPT, "database disk image is malformed", "已损坏"},
        {SQLITE_IOERR | (10 << 8), "disk I/O error", "磁盘出错"},
        {SQLITE_BUSY, "database is locked", "正被其他程序占用"},
        {SQLITE_READONLY, "attempt to write a readonly database", "只能读取"},
        {SQLITE_ERROR, "no such column: quota_kind_id", "结构与本程序不符"},
        {SQLITE_ERROR, "no such table: chunks_fts", "结构与本程序不符"},
        {SQLITE_CANTOPEN, "unable to open database file", "无法打开资料库文件"},
        {SQLITE_ERROR, "near \"x\": syntax error", "详情已写入日志"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sqlite_text);
        const std::string text = catalogue_failure_text(OperationalError(c.sqlite_text, c.code));
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        EXPECT_EQ(text.find(c.sqlite_text), std::string::npos);
        EXPECT_TRUE(core::contains_cjk(text));
    }
    // The schema check keeps its fixed texts; the user reads what they mean
    // and what to do, without versions' jargon or table names.
    struct SchemaCase {
        CatalogSchemaError error;
        const char* expected;
    };
    const SchemaCase schema_cases[] = {
        {{"资料库 schema 不兼容：需要 3，实际 0", 0, {}}, "不是本程序的资料库"},
        {{"资料库 schema 不兼容：需要 3，实际 2", 2, {}}, "本程序需要第 3 版，这个文件是第 2 版"},
        {{"资料库缺少必需对象：quota_items", 3, {"quota_items"}}, "缺少本程序需要的数据"},
    };
    for (const SchemaCase& c : schema_cases) {
        SCOPED_TRACE(c.error.what());
        const std::string text = catalogue_failure_text(c.error);
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        EXPECT_NE(text.find("请换用"), std::string::npos) << text;
        for (const char* technical : {"schema", "quota_items", "实际"})
            EXPECT_EQ(text.find(technical), std::string::npos) << text;
    }
    // Other texts of our own are Chinese already and stay; others get a Chinese one.
    EXPECT_EQ(catalogue_failure_text(core::OsError("资料库路径不是普通文件：/x")), "资料库路径不是普通文件：/x");
    EXPECT_TRUE(core::contains_cjk(catalogue_failure_text(std::runtime_error("std::bad_alloc"))));
}

TEST_F(StoreTest, LibraryStats) {
    {
        ScopedEnv none("HENGLAN_QUOTA_DB", (tmp_ / "none.sqlite").string());
        foundation::set_program_dir_for_testing(tmp_.path() / "a" / "b" / "c");
        const Json stats = library_stats();
        foundation::set_program_dir_for_testing(std::nullopt);
        EXPECT_EQ(stats.dump(), R"({"quotas":null,"bills":null,"resources":null})");
    }
    make_db(db_, 3, std::string(FULL_SCHEMA) + "INSERT INTO bill_items VALUES (1),(2);");
    EXPECT_EQ(library_stats().dump(), R"({"quotas":0,"bills":2,"resources":null})");
    make_db(db_, 2, FULL_SCHEMA);
    touch_forward(db_, 10);
    EXPECT_THROW(library_stats(), core::RuntimeError);
}

TEST_F(StoreTest, CapabilitiesOfTheDemoCatalogue) {
    build_demo_catalog(db_);
    const Json caps = catalog_capabilities();
    EXPECT_EQ(caps["quota_editions"].dump(), R"(["2016","2025"])");
    EXPECT_EQ(caps["bill_editions"].dump(), R"({"2013":4,"2024":4})");
    EXPECT_EQ(caps["link_editions"].dump(), R"({"2013":4,"2024":4})");
    EXPECT_EQ(caps["quota_scopes"].size(), 8u);
    EXPECT_EQ(caps["quota_scopes"][0].dump(), R"({"edition":"2016","discipline":"building","count":1})");
    EXPECT_FALSE(caps["has_repair_2020"].get<bool>());
    EXPECT_FALSE(caps["has_independent_metadata"].get<bool>());
    EXPECT_EQ(caps["catalog_flavor"], "reference_compatible");
}

// ---- the pool and the kept statements ------------------------------------------------

// Writes a catalogue holding one bill item id beside `path` and renames it
// over `path`, as an update installs a catalogue.
void install_db(const fs::path& path, int item_id) {
    const fs::path next = path.string() + ".next";
    make_db(next, 3, std::string(FULL_SCHEMA) + "INSERT INTO bill_items VALUES (" + std::to_string(item_id) + ");");
    fs::rename(next, path);
}

TEST_F(StoreTest, PooledConnectionsAreReusedOneHolderAtATimeUntilTheFileIsReplaced) {
    clear_connection_pool_for_testing();
    install_db(db_, 7);
    {
        Connection a = connect_database();
        Connection b = connect_database();
        EXPECT_NE(a.handle(), b.handle());  // never two holders of one
        EXPECT_EQ(a.scalar("SELECT item_id FROM bill_items"), Json(7));
    }
    const int opened = pooled_opens_for_testing();
    {
        Connection again = connect_database();
        EXPECT_EQ(pooled_opens_for_testing(), opened);
        EXPECT_TRUE(again.handle() != nullptr);
    }
    // Same size, and within the clock's resolution perhaps the same time:
    // the new file is still never read through a connection to the old one.
    install_db(db_, 8);
    Connection fresh = connect_database();
    EXPECT_EQ(fresh.scalar("SELECT item_id FROM bill_items"), Json(8));
    EXPECT_EQ(pooled_opens_for_testing(), opened + 1);
    fresh.close();
    clear_connection_pool_for_testing();
}

// Regions of this process's address space that map `path`.
int maps_of(const fs::path& path) {
    const std::string target = fs::canonical(path).string();
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    for (std::string line; std::getline(maps, line);) {
        if (line.size() >= target.size() && line.compare(line.size() - target.size(), target.size(), target) == 0)
            ++count;
    }
    return count;
}

// Each map counts the pages it touched in the resident size: no connection,
// leased or idle in the pool, maps the file.
TEST_F(StoreTest, NoConnectionMapsTheFile) {
    clear_connection_pool_for_testing();
    install_db(db_, 7);
    for (int lease = 0; lease < 2; ++lease) {
        {
            Connection c = connect_database();
            EXPECT_EQ(c.scalar("SELECT item_id FROM bill_items"), Json(7));
            EXPECT_EQ(maps_of(db_), 0);
        }
        EXPECT_EQ(maps_of(db_), 0);
    }
    clear_connection_pool_for_testing();
}

// A pooled connection keeps the pages it cached; a file rewritten in place
// with its size and modification time unchanged is still read afresh.
TEST_F(StoreTest, APooledConnectionsCachedPagesAreNotReadAfterTheFileChanged) {
    clear_connection_pool_for_testing();
    install_db(db_, 7);
    const auto written = fs::last_write_time(db_);
    sqlite3* handle = nullptr;
    {
        Connection c = connect_database();
        handle = c.handle();
        EXPECT_EQ(c.scalar("SELECT item_id FROM bill_items"), Json(7));
    }
    {
        Connection writer = open_for_writing(db_);
        writer.exec("UPDATE bill_items SET item_id = 9");
    }
    fs::last_write_time(db_, written);
    Connection again = connect_database();
    ASSERT_EQ(again.handle(), handle);  // the same pooled connection, its cache kept
    EXPECT_EQ(again.scalar("SELECT item_id FROM bill_items"), Json(9));
    again.close();
    clear_connection_pool_for_testing();
}

// The statements of one lease see the file in one state: a change
// committed meanwhile is read by the next lease, not half-way through.
TEST_F(StoreTest, ALeaseReadsOneStateOfTheFile) {
    clear_connection_pool_for_testing();
    install_db(db_, 7);
    Connection writer = open_for_writing(db_);
    writer.exec("PRAGMA journal_mode=WAL");
    {
        Connection c = connect_database();
        EXPECT_EQ(c.scalar("SELECT item_id FROM bill_items"), Json(7));
        writer.exec("UPDATE bill_items SET item_id = 9");
        EXPECT_EQ(c.scalar("SELECT item_id FROM bill_items"), Json(7));
    }
    Connection again = connect_database();
    EXPECT_EQ(again.scalar("SELECT item_id FROM bill_items"), Json(9));
    again.close();
    writer.close();
    clear_connection_pool_for_testing();
}

TEST_F(StoreTest, AKeptStatementRunsAsAFreshOne) {
    make_db(db_, 3, std::string(FULL_SCHEMA) + "INSERT INTO bill_items VALUES (1), (2);");
    Connection c = open_readonly(db_);
    const char* sql = "SELECT item_id, ? FROM bill_items ORDER BY item_id";
    {
        Statement st = c.prepare(sql);
        st.bind(1, 5);
        ASSERT_TRUE(st.step());
        EXPECT_EQ(st.integer(0), 1);
        // The same text while the first is out is a statement of its own.
        Statement other = c.prepare(sql);
        ASSERT_TRUE(other.step());
        EXPECT_EQ(other.integer(0), 1);
        ASSERT_TRUE(st.step());
        EXPECT_EQ(st.integer(0), 2);
    }
    // Given back half-way and bound: taken again it starts over, unbound.
    Statement again = c.prepare(sql);
    ASSERT_TRUE(again.step());
    EXPECT_EQ(again.integer(0), 1);
    EXPECT_TRUE(again.is_null(1));
    again = c.prepare("SELECT 1");
    EXPECT_EQ(c.kept_statements_for_testing(), 1u);
    // Texts with their own numbers of values are kept up to a bound.
    for (int n = 0; n < 400; ++n) (void)c.scalar("SELECT " + std::to_string(n));
    EXPECT_LE(c.kept_statements_for_testing(), 200u);
    EXPECT_GE(c.kept_statements_for_testing(), 100u);
}

TEST(StoreCancel, LongQueryInterruptedFromAnotherThread) {
    TempDir tmp;
    make_db(tmp / "c.sqlite", 3, FULL_SCHEMA);
    Connection c = open_readonly(tmp / "c.sqlite");
    core::CancelFlag flag = core::CancelFlag::make();
    std::promise<void> started;
    auto started_future = started.get_future();
    // A scalar function that reports the first row, so the other thread
    // cancels while the statement is really running.
    struct Ctx {
        std::promise<void>* p;
        bool fired = false;
    } ctx{&started};
    sqlite3_create_function(
        c.handle(), "started", 1, SQLITE_UTF8, &ctx,
        [](sqlite3_context* context, int, sqlite3_value** argv) {
            auto* cx = static_cast<Ctx*>(sqlite3_user_data(context));
            if (!cx->fired) {
                cx->fired = true;
                cx->p->set_value();
            }
            sqlite3_result_value(context, argv[0]);
        },
        nullptr, nullptr);
    std::thread canceller([&] {
        started_future.wait();
        flag.set();
    });
    bool cancelled = false;
    {
        CancelScope scope(c, flag);
        try {
            c.scalar(
                "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n LIMIT 100000000000) "
                "SELECT count(started(x)) FROM n");
        } catch (const DatabaseError& e) {
            cancelled = is_cancellation(e, flag);
        }
    }
    canceller.join();
    EXPECT_TRUE(cancelled);
    EXPECT_THROW(raise_if_cancelled(flag), CatalogSearchCancelled);
    EXPECT_NO_THROW(raise_if_cancelled(core::CancelFlag()));
    // The handler is gone once the scope ends: the connection works again.
    EXPECT_EQ(core::to_int(*c.scalar("SELECT 41 + 1")), 42);
    try {
        raise_if_cancelled(flag);
    } catch (const CatalogSearchCancelled& e) {
        EXPECT_STREQ(e.what(), "catalogue search cancelled");
    }
}

}  // namespace
}  // namespace yh::catalogue
