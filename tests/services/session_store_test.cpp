#include "services/session_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <limits>

#include "foundation/logging.h"
#include "foundation/paths.h"
#include "services/fake_ai_runtime.h"
#include "services/session_records.h"
#include "support/support.h"

namespace yh::services {
namespace {

namespace fs = std::filesystem;
using core::Json;
using testing::ElementsAre;
using testing::HasSubstr;

class SessionStoreTest : public testing::Test {
  protected:
    void SetUp() override {
        foundation::set_log_sink_for_testing(
            [this](foundation::LogLevel level, const std::string&, const std::string& message) {
                if (level == foundation::LogLevel::WARNING) warnings_.push_back(message);
            });
    }
    void TearDown() override { foundation::set_log_sink_for_testing(nullptr); }

    fs::path folder() const { return foundation::sessions_dir(); }
    fs::path file(const std::string& name) const { return folder() / name; }

    // A saved session with one local turn.
    Json saved_session(const std::string& title = "试算") {
        Json session = create_session(title);
        const std::string turn_id = create_turn(session, "演示基础构件浇筑", "2025", "2024")["turn_id"];
        set_turn_local_result(session, turn_id, Json{{"query", "演示基础构件浇筑"}}, false);
        save_session(session);
        return session;
    }

    std::vector<std::string> listed_ids() const {
        std::vector<std::string> ids;
        for (const auto& summary : list_sessions()) ids.push_back(summary.id);
        return ids;
    }

    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder()))
            if (core::ends_with(entry.path().filename().string(), ".tmp")) out.push_back(entry.path().string());
        return out;
    }

    test::ScopedAppData appdata_;
    std::vector<std::string> warnings_;
};

TEST_F(SessionStoreTest, SavesRaiseTheRevisionAndKeepTheLastVersionAsBackup) {
    Json session = create_session("新的检索");
    EXPECT_EQ(session["revision"], 1);
    const std::string id = session["id"];
    const fs::path path = file(id + ".json");
    const std::string first = test::read_text(path);
    EXPECT_TRUE(
        core::starts_with(first, R"({"schema_version":2,"id":")" + id + R"(","title":"新的检索","created_at":)"));
    EXPECT_FALSE(fs::exists(file(id + ".bak")));

    const double updated = session["updated_at"];
    struct stat before {};
    ::stat(path.c_str(), &before);
    save_session(session);
    EXPECT_EQ(session["revision"], 2);
    EXPECT_GT(session["updated_at"].get<double>(), updated);
    EXPECT_EQ(test::read_text(file(id + ".bak")), first);
    struct stat backup {};
    ::stat(file(id + ".bak").c_str(), &backup);
    EXPECT_EQ(backup.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(backup.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(load_session(id), session);
    EXPECT_TRUE(leftovers().empty());

    // A record without an id gets a new one before it is written.
    Json anonymous = detail::new_session_data("x");
    anonymous["id"] = "";
    save_session(anonymous);
    EXPECT_EQ(anonymous["id"].get<std::string>().size(), 12u);
    EXPECT_TRUE(fs::exists(file(anonymous["id"].get<std::string>() + ".json")));
}

TEST_F(SessionStoreTest, RefusedSavesLeaveTheFileAsItWas) {
    Json session = saved_session();
    const std::string id = session["id"];
    const std::string on_disk = test::read_text(file(id + ".json"));

    Json broken = session;
    broken["turns"][0].erase("query");
    EXPECT_THROW(
        {
            try {
                save_session(broken);
            } catch (const core::ValueError& e) {
                EXPECT_STREQ(e.what(), "invalid V2 session structure");
                throw;
            }
        },
        core::ValueError);
    EXPECT_EQ(broken["revision"], session["revision"].get<long long>() + 1);

    // An id of nothing but foreign characters names no file at all.
    Json foreign = detail::new_session_data("x", "../..");
    EXPECT_THROW(save_session(foreign), core::ValueError);

    // A record beyond what a reader accepts is not written either.
    Json huge = session;
    huge["turns"][0]["query"] = std::string(SESSION_FILE_LIMIT, 'x');
    EXPECT_THROW(save_session(huge), core::ValueError);
    EXPECT_EQ(test::read_text(file(id + ".json")), on_disk);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(SessionStoreTest, DeletedSessionsStayDeleted) {
    Json session = saved_session();
    const std::string id = session["id"];
    EXPECT_TRUE(delete_session(id));
    EXPECT_FALSE(fs::exists(file(id + ".json")));
    const std::string mark = test::read_text(file(id + ".tombstone"));
    EXPECT_FALSE(mark.empty());
    EXPECT_TRUE(std::all_of(mark.begin(), mark.end(), [](char c) { return c >= '0' && c <= '9'; }));
    EXPECT_TRUE(fs::exists(folder() / "trash" / (id + "-" + mark + ".json")));
    EXPECT_TRUE(fs::exists(file(id + ".bak")));

    try {
        save_session(session);
        ADD_FAILURE() << "saved a deleted session";
    } catch (const SessionDeletedError& e) {
        EXPECT_EQ(std::string(e.what()), "session was deleted: " + id);
    }
    EXPECT_EQ(load_session(id), std::nullopt);
    EXPECT_EQ(load_session_detailed(id).reason, "会话已删除");
    EXPECT_THAT(listed_ids(), testing::Not(testing::Contains(id)));
    EXPECT_FALSE(delete_session(id));
    EXPECT_FALSE(delete_session("0123456789ab"));
}

TEST_F(SessionStoreTest, AFailedDeleteChangesNothing) {
    Json session = saved_session();
    const std::string id = session["id"];
    const std::string content = test::read_text(file(id + ".json"));
    // The tombstone's temporary file cannot be made.
    fs::create_directories(file(id + ".tmp") / "occupied");
    EXPECT_FALSE(delete_session(id));
    EXPECT_EQ(test::read_text(file(id + ".json")), content);
    EXPECT_FALSE(fs::exists(file(id + ".tombstone")));
    EXPECT_TRUE(fs::is_empty(folder() / "trash"));
    EXPECT_TRUE(load_session(id).has_value());
}

TEST_F(SessionStoreTest, UnreadableFilesFallBackToTheBackup) {
    Json session = saved_session();
    const std::string id = session["id"];
    const fs::path path = file(id + ".json");
    const std::string good = test::read_text(path);
    save_session(session);  // the backup now holds `good`
    const Json backup = core::parse_json(good);

    const std::pair<const char*, std::string> cases[] = {
        {"cut short", good.substr(0, good.size() / 2)},
        {"byte order mark", "\xEF\xBB\xBF" + good},
        {"trailing data", good + " {}"},
        {"NaN literal", R"({"schema_version":2,"id":")" + id + R"(","title":"t","updated_at":NaN,"turns":[]})"},
        {"not UTF-8", R"({"schema_version":2,"id":")" + id + "\",\"title\":\"\xC3\x28\",\"turns\":[]}"},
        {"not an object", "[1, 2]"},
    };
    for (const auto& [why, text] : cases) {
        warnings_.clear();
        test::write_text(path, text);
        EXPECT_EQ(load_session(id), backup) << why;
        ASSERT_EQ(warnings_.size(), 1u) << why;
        EXPECT_THAT(warnings_[0], HasSubstr(path.string())) << why;
    }

    // Without the backup nothing loads, and the reason says why.
    fs::remove(file(id + ".bak"));
    test::write_text(path, "{\"schema_version\":2,\"id\":\"" + id + "\",\"title\":\"坏\",\"updated_at\":5.0,");
    const SessionLoadResult nothing = load_session_detailed(id);
    EXPECT_EQ(nothing.session, std::nullopt);
    EXPECT_THAT(nothing.reason, HasSubstr("会话文件不是有效的 JSON"));
    // The header is still readable, so the listing shows it.
    const auto summaries = list_sessions();
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].title, "坏");
    EXPECT_EQ(summaries[0].updated_at, 5.0);

    // Bytes that are not UTF-8 inside the header: neither listed nor loaded.
    test::write_text(path, "{\"schema_version\":2,\"id\":\"" + id + "\",\"title\":\"\xFF\",\"updated_at\":5.0,");
    EXPECT_TRUE(list_sessions().empty());
}

TEST_F(SessionStoreTest, OnlyRegularFilesOfBoundedSizeAreRead) {
    Json session = saved_session();
    const std::string id = session["id"];
    const fs::path path = file(id + ".json");
    fs::remove(path);
    fs::remove(file(id + ".bak"));

    // A link to a readable session elsewhere is not followed.
    test::TempDir elsewhere;
    test::write_text(elsewhere / "x.json", core::dumps_compact(session));
    fs::create_symlink(elsewhere / "x.json", path);
    EXPECT_THAT(load_session_detailed(id).reason, HasSubstr("不是普通文件"));
    EXPECT_TRUE(list_sessions().empty());
    fs::remove(path);

    // A file beyond 64 MiB is not read at all.
    test::write_text(path, core::dumps_compact(session));
    fs::resize_file(path, SESSION_FILE_LIMIT + 1);
    EXPECT_THAT(load_session_detailed(id).reason, HasSubstr("64 MiB"));
}

TEST_F(SessionStoreTest, ASaveSetsAnUnreadableFileAsideAndKeepsTheBackup) {
    Json session = saved_session();
    const std::string id = session["id"];
    save_session(session);
    const std::string backup = test::read_text(file(id + ".bak"));
    test::write_text(file(id + ".json"), "garbage");
    save_session(session);
    EXPECT_EQ(test::read_text(file(id + ".bak")), backup);
    EXPECT_EQ(test::read_text(file(id + ".corrupt")), "garbage");
    EXPECT_EQ(load_session(id), session);
}

TEST_F(SessionStoreTest, NonFiniteNumbersAreStoredAsNull) {
    Json session = saved_session();
    session["turns"][0]["final_result"]["confidence"] = std::numeric_limits<double>::quiet_NaN();
    session["turns"][0]["final_result"]["score"] = std::numeric_limits<double>::infinity();
    save_session(session);
    const auto loaded = load_session(session["id"].get<std::string>());
    ASSERT_TRUE(loaded.has_value());
    EXPECT_TRUE((*loaded)["turns"][0]["final_result"]["confidence"].is_null());
    EXPECT_TRUE((*loaded)["turns"][0]["final_result"]["score"].is_null());
}

TEST_F(SessionStoreTest, VersionOneFilesAreMigratedInMemoryAndBackedUpOnce) {
    const std::string id = "0a1b2c3d4e5f";
    const Json messages = Json::array(
        {Json{{"role", "user"}, {"text", "旧的问题"}}, Json{{"role", "ai"}, {"text", "第一次回答"}},
         Json{{"role", "ai"}, {"text", "第二次回答"}, {"validation", Json{{"codes", Json::array()}}}}, "not a map"});
    const Json old =
        Json{{"id", id},
             {"title", "旧会话"},
             {"created_at", 100.0},
             {"updated_at", 200.0},
             {"messages", messages},
             {"result", Json{{"query", "演示基础构件浇筑"}, {"quota_edition", "2016"}, {"discipline", "building"}}},
             {"selections", Json{{"primary", Json{{"bill", Json{{"record_id", "bill:2013:9001"}}}}}}}};
    const std::string old_text = core::dumps(old);
    test::write_text(file(id + ".json"), old_text);

    auto loaded = load_session(id);
    ASSERT_TRUE(loaded.has_value());
    Json& session = *loaded;
    EXPECT_EQ(session["schema_version"], 2);
    EXPECT_EQ(session["title"], "旧会话");
    EXPECT_EQ(session["created_at"], 100.0);
    EXPECT_EQ(session["updated_at"], 200.0);
    EXPECT_EQ(session["migrated_from"], 1);
    ASSERT_EQ(session["turns"].size(), 1u);
    const Json& turn = session["turns"][0];
    EXPECT_EQ(turn["status"], "completed");
    EXPECT_EQ(turn["query"], "演示基础构件浇筑");
    EXPECT_EQ(turn["filters"]["quota_edition"], "2016");
    EXPECT_EQ(turn["filters"]["standard_edition"], "2024");
    EXPECT_EQ(turn["retrieval_snapshot"]["query"], "演示基础构件浇筑");
    ASSERT_EQ(turn["ai_attempts"].size(), 1u);
    EXPECT_EQ(turn["ai_attempts"][0]["request_id"], -1);
    EXPECT_EQ(turn["ai_attempts"][0]["response"], "第二次回答");
    EXPECT_EQ(turn["ai_attempts"][0]["validation"], (Json{{"codes", Json::array()}}));
    EXPECT_EQ(turn["human_selections"], (Json{{"primary", old["selections"]["primary"]}}));
    EXPECT_EQ(session["migration_warnings"].size(), 1u);
    EXPECT_EQ(session["legacy_unpaired_messages"].size(), 3u);
    // Still version 1 on disk, listed from its header.
    EXPECT_EQ(test::read_text(file(id + ".json")), old_text);
    EXPECT_THAT(listed_ids(), ElementsAre(id));

    save_session(session);
    EXPECT_EQ(test::read_text(file(id + ".v1.bak")), old_text);
    save_session(session);
    EXPECT_EQ(test::read_text(file(id + ".v1.bak")), old_text);
    EXPECT_EQ(core::parse_json(test::read_text(file(id + ".json")))["schema_version"], 2);
}

TEST_F(SessionStoreTest, VersionOneEdgeCases) {
    // Nothing to pair: a session without turns.
    test::write_text(file("00000000aaaa.json"), R"({"id": "00000000aaaa", "result": {}, "messages": []})");
    auto empty = load_session("00000000aaaa");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE((*empty)["turns"].empty());
    EXPECT_EQ((*empty)["title"], "旧版检索记录");
    EXPECT_FALSE(empty->contains("migration_warnings"));

    // Data that the migration cannot carry is passed over.
    for (const char* text : {R"({"id": 5, "result": {}})", R"({"id": "00000000bbbb", "created_at": "soon"})",
                             R"({"id": "00000000bbbb", "result": {"query": "q", "conditions": ["wall"]}})"}) {
        test::write_text(file("00000000bbbb.json"), text);
        EXPECT_EQ(load_session("00000000bbbb"), std::nullopt) << text;
    }

    // A version-2 file of the wrong shape is not replaced by its backup.
    Json session = saved_session();
    const std::string id = session["id"];
    save_session(session);
    Json bad = session;
    bad["turns"] = "none";
    test::write_text(file(id + ".json"), core::dumps_compact(bad));
    EXPECT_EQ(load_session(id), std::nullopt);
}

TEST_F(SessionStoreTest, ListingReadsHeadersAndOrdersByUpdate) {
    Json a = create_session(std::string(80, 'a'));
    Json b = create_session("b");
    Json c = create_session("");
    c["title"] = "";
    save_session(c);
    save_session(a);
    auto summaries = list_sessions();
    ASSERT_EQ(summaries.size(), 3u);
    EXPECT_EQ(summaries[0].id, a["id"]);
    EXPECT_EQ(summaries[0].title, std::string(60, 'a'));
    EXPECT_EQ(summaries[0].updated_at, a["updated_at"].get<double>());
    EXPECT_EQ(summaries[1].title, "未命名检索");
    EXPECT_EQ(summaries[2].id, b["id"]);
    EXPECT_THAT(summaries[0].to_dict().dump(), HasSubstr("\"updated_at\""));

    // Ids the header read refuses are listed through a full load.
    for (const char* id : {"abcdef1", "ABCDEF12"}) {
        Json odd = detail::new_session_data("odd", id, 10.0);
        test::write_text(file(std::string(id) + ".json"), core::dumps_compact(odd));
        EXPECT_FALSE(detail::read_session_summary(file(std::string(id) + ".json").string(), id).has_value());
    }
    // A name that is not its own reduced id is not a stored session.
    test::write_text(file("x y.json"), core::dumps_compact(detail::new_session_data("odd", "x y", 10.0)));
    summaries = list_sessions();
    ASSERT_EQ(summaries.size(), 5u);
    EXPECT_EQ(summaries[3].title, "odd");
    EXPECT_EQ(summaries[4].title, "odd");
    EXPECT_EQ(summaries[4].updated_at, 10.0);
}

TEST_F(SessionStoreTest, RenameLoadsRetitlesAndSaves) {
    Json session = create_session("旧标题");
    const std::string id = session["id"];
    EXPECT_TRUE(rename_session(id, "  " + std::string(70, 'n') + "  "));
    EXPECT_EQ((*load_session(id))["title"], std::string(60, 'n'));
    EXPECT_EQ((*load_session(id))["revision"], 2);
    EXPECT_TRUE(rename_session(id, "   "));
    EXPECT_EQ((*load_session(id))["title"], std::string(60, 'n'));
    EXPECT_FALSE(rename_session("0123456789ab", "x"));
    ASSERT_TRUE(delete_session(id));
    EXPECT_FALSE(rename_session(id, "x"));
}

}  // namespace
}  // namespace yh::services
