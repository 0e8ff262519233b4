/*
 * Checks how sessions live on disk: saving, loading, listing, deleting, migrating and rebuilding,
 * together with the background writer and the notice for a failed save. A session is a JSON file
 * of turn stubs beside a folder that holds the turns themselves, with a backup, a tombstone or
 * files set aside next to it. The tests act through the public calls, then inspect the raw files
 * or damage them by hand and load again. A save also changes the object passed to it, raising its
 * revision and stamp and noting where its turns are stored, so a loaded session is compared with
 * the object as it stands after the save.
 */
#include "services/session_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <set>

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

// Gives each test its own application data and gathers the logged warnings. The log sink captures
// this object, so TearDown has to remove it: a sink left in place would append to a vector that no
// longer exists.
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
        // create_session already writes revision 1, so the save below makes revision 2 and leaves
        // a backup behind. Tests that need the session file alone have to remove the .bak
        // themselves.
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

    // Temporary files end in .tmp, so a name found here means a write that was neither finished
    // nor cleaned up. The turn folders are not searched.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder()))
            if (core::ends_with(entry.path().filename().string(), ".tmp")) out.push_back(entry.path().string());
        return out;
    }

    // The names in the session's folder of turn files.
    std::set<std::string> turn_files(const std::string& id) const {
        std::set<std::string> names;
        const fs::path turns = file(id + TURNS_FOLDER_SUFFIX);
        // A session without stored turns may have no folder, and directory_iterator throws on a
        // missing path.
        if (!fs::exists(turns)) return names;
        for (const auto& entry : fs::directory_iterator(turns)) names.insert(entry.path().filename().string());
        return names;
    }

    test::ScopedAppData appdata_;
    std::vector<std::string> warnings_;
};

// A local result whose candidates weigh about `kib` KiB in the snapshot.
Json weighty_result(const std::string& query, int kib) {
    // One bill weighs about 1 KiB: 960 letters, and some 65 bytes for the id, the code and the key
    // names. The number of bills is therefore the size in KiB.
    Json bills = Json::array();
    for (int i = 0; i < kib; ++i) {
        bills.push_back(Json{{"record_id", "bill:2024:" + std::to_string(i)},
                             {"code", "010101001" + std::to_string(i)},
                             {"characteristics", std::string(960, 'c')}});
    }
    return Json{{"query", query},
                {"proposals", Json::array({Json{{"work_item_id", "W1"}, {"status", "ready_for_review"}}})},
                {"validation", Json{{"valid", true}}},
                {"bills", bills}};
}

TEST_F(SessionStoreTest, SavesRaiseTheRevisionAndKeepTheLastVersionAsBackup) {
    Json session = create_session("新的检索");
    EXPECT_EQ(session["revision"], 1);
    const std::string id = session["id"];
    const fs::path path = file(id + ".json");
    const std::string first = test::read_text(path);
    // The keys at the start of the file have a fixed order, ahead of the turns. That lets the
    // listing take title and time from the beginning of a file without reading the rest.
    EXPECT_TRUE(
        core::starts_with(first, R"({"schema_version":2,"id":")" + id + R"(","title":"新的检索","created_at":)"));
    EXPECT_FALSE(fs::exists(file(id + ".bak")));

    const double updated = session["updated_at"];
    // The file's times are noted before the save because the backup must show the same ones, down
    // to the nanosecond. A backup written as a fresh copy would carry the time of the save.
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
    // The new id is also set in the caller's object; without that, a second save would not find
    // the same file.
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
    // A turn without its query breaks the required structure, and the whole record is refused for
    // it.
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
    // The revision rises before the structure is checked, so a refused save still moves the
    // caller's object on by one while the file keeps its old number.
    EXPECT_EQ(broken["revision"], session["revision"].get<long long>() + 1);

    // An id of nothing but foreign characters names no file at all.
    Json foreign = detail::new_session_data("x", "../..");
    EXPECT_THROW(save_session(foreign), core::ValueError);

    // A record beyond what a reader accepts is not written either.
    Json huge = session;
    // The text alone is as long as the limit, so the JSON around it puts the record over.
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
    // The tombstone holds a run of digits, and the same digits go into the name of the file in the
    // trash, which ties the two together.
    const std::string mark = test::read_text(file(id + ".tombstone"));
    EXPECT_FALSE(mark.empty());
    EXPECT_TRUE(std::all_of(mark.begin(), mark.end(), [](char c) { return c >= '0' && c <= '9'; }));
    EXPECT_TRUE(fs::exists(folder() / "trash" / (id + "-" + mark + ".json")));
    // The backup stays where it was. Loading must therefore look at the tombstone first, or the
    // fallback to the backup would bring the deleted session back.
    EXPECT_TRUE(fs::exists(file(id + ".bak")));

    try {
        // The copy in memory is still complete, as it would be in a window left open. Saving it
        // must throw, and the ADD_FAILURE line is reached only if it does not.
        save_session(session);
        ADD_FAILURE() << "saved a deleted session";
    } catch (const SessionDeletedError& e) {
        EXPECT_EQ(std::string(e.what()), "session was deleted: " + id);
    }
    EXPECT_EQ(load_session(id), std::nullopt);
    EXPECT_EQ(load_session_detailed(id).reason, "会话已删除");
    EXPECT_THAT(listed_ids(), testing::Not(testing::Contains(id)));
    // A second delete and a delete of an unknown id both report false, since neither removed
    // anything.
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
    // The empty trash shows that the session file did not stay there: a delete that cannot leave
    // its mark must not leave the session moved either.
    EXPECT_TRUE(fs::is_empty(folder() / "trash"));
    EXPECT_TRUE(load_session(id).has_value());
}

TEST_F(SessionStoreTest, UnreadableFilesFallBackToTheBackup) {
    Json session = saved_session();
    const std::string id = session["id"];
    const fs::path path = file(id + ".json");
    const std::string good = test::read_text(path);
    // Loaded before the next save, so it has the same revision as `good`, the text that the save
    // turns into the backup.
    const Json backup = *load_session(id);
    save_session(session);  // the backup now holds `good`

    const std::pair<const char*, std::string> cases[] = {
        {"cut short", good.substr(0, good.size() / 2)},
        {"byte order mark", "\xEF\xBB\xBF" + good},
        {"trailing data", good + " {}"},
        {"NaN literal", R"({"schema_version":2,"id":")" + id + R"(","title":"t","updated_at":NaN,"turns":[]})"},
        {"not UTF-8", R"({"schema_version":2,"id":")" + id + "\",\"title\":\"\xC3\x28\",\"turns\":[]}"},
        {"not an object", "[1, 2]"},
    };
    for (const auto& [why, text] : cases) {
        // Cleared for each case, so that the count below belongs to a single load.
        warnings_.clear();
        test::write_text(path, text);
        EXPECT_EQ(load_session(id), backup) << why;
        // Two of the cases wrap the good text itself, and a lenient parser would return the very
        // value expected. The one warning is what proves that the file was refused and the backup
        // used.
        ASSERT_EQ(warnings_.size(), 1u) << why;
        EXPECT_THAT(warnings_[0], HasSubstr(path.string())) << why;
    }

    // Without the backup nothing loads, and the reason says why.
    fs::remove(file(id + ".bak"));
    // The text breaks off after updated_at: too short to load, but long enough for the fields that
    // a listing shows.
    test::write_text(path, "{\"schema_version\":2,\"id\":\"" + id + "\",\"title\":\"坏\",\"updated_at\":5.0,");
    const SessionLoadResult nothing = load_session_detailed(id);
    EXPECT_EQ(nothing.session, std::nullopt);
    EXPECT_THAT(nothing.reason, HasSubstr("会话文件内容已损坏"));
    // The reason is meant for the user and leaves out the parser's terms, which the next check
    // finds in the log instead.
    EXPECT_THAT(nothing.reason, testing::Not(HasSubstr("JSON")));
    EXPECT_THAT(warnings_.back(), HasSubstr("不是有效的 JSON：")) << "the parser's words go to the log";
    // The header is still readable, so the listing shows it.
    const auto summaries = list_sessions();
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].title, "坏");
    EXPECT_EQ(summaries[0].updated_at, 5.0);

    // Bytes that are not UTF-8 inside the header: not loaded, and listed as
    // damaged, so that its turn files stay within reach.
    test::write_text(path, "{\"schema_version\":2,\"id\":\"" + id + "\",\"title\":\"\xFF\",\"updated_at\":5.0,");
    ASSERT_EQ(list_sessions().size(), 1u);
    EXPECT_TRUE(list_sessions()[0].damaged);
    // With no usable title in the file, the listing borrows the query of the first turn from its
    // turn file and puts the damage mark in front.
    EXPECT_EQ(list_sessions()[0].title, "（已损坏）演示基础构件浇筑");
}

TEST_F(SessionStoreTest, OnlyRegularFilesOfBoundedSizeAreRead) {
    Json session = saved_session();
    const std::string id = session["id"];
    const fs::path path = file(id + ".json");
    // Both files go, because a readable backup would answer in place of the path under test.
    fs::remove(path);
    fs::remove(file(id + ".bak"));

    // A link to a readable session elsewhere is not followed.
    test::TempDir elsewhere;
    test::write_text(elsewhere / "x.json", core::dumps_compact(session));
    fs::create_symlink(elsewhere / "x.json", path);
    // The target is a complete, valid session, so a reader that followed the link would load it
    // without complaint.
    EXPECT_THAT(load_session_detailed(id).reason, HasSubstr("不是普通文件"));
    ASSERT_EQ(list_sessions().size(), 1u);
    EXPECT_TRUE(list_sessions()[0].damaged) << "listed, never read through the link";
    fs::remove(path);

    // A file beyond 64 MiB is not read at all.
    test::write_text(path, core::dumps_compact(session));
    // Growing the file pads it with zero bytes to one byte past the limit. The size has to be
    // checked before the content, or the reason would speak of damaged text instead.
    fs::resize_file(path, SESSION_FILE_LIMIT + 1);
    EXPECT_THAT(load_session_detailed(id).reason, HasSubstr("64 MiB"));
}

TEST_F(SessionStoreTest, ASaveSetsAnUnreadableFileAsideAndKeepsTheBackup) {
    Json session = saved_session();
    const std::string id = session["id"];
    save_session(session);
    const std::string backup = test::read_text(file(id + ".bak"));
    test::write_text(file(id + ".json"), "garbage");
    // The unreadable file must not take the usual path into the backup, which would replace the
    // last readable version with garbage. It gets a name of its own instead.
    save_session(session);
    EXPECT_EQ(test::read_text(file(id + ".bak")), backup);
    EXPECT_EQ(test::contents_of_files_named(folder(), id + ".json.corrupt-"), std::vector<std::string>{"garbage"});
    EXPECT_EQ(load_session(id), session);

    // A second damage is kept beside the first.
    test::write_text(file(id + ".json"), "more garbage");
    // The second set-aside file needs a different name from the first, or it would overwrite it.
    save_session(session);
    EXPECT_EQ(test::contents_of_files_named(folder(), id + ".json.corrupt-"),
              (std::vector<std::string>{"garbage", "more garbage"}));
    EXPECT_EQ(load_session(id), session);
}

TEST_F(SessionStoreTest, NonFiniteNumbersAreStoredAsNull) {
    Json session = saved_session();
    const std::string turn_id = create_turn(session, "演示基础构件浇筑", "2025", "2024")["turn_id"];
    // JSON has no form for NaN or infinity, and the reader refuses a NaN literal. Written as they
    // are, these numbers would make the whole file unreadable at the next load.
    set_turn_local_result(session, turn_id,
                          Json{{"query", "演示基础构件浇筑"},
                               {"confidence", std::numeric_limits<double>::quiet_NaN()},
                               {"timing", Json{{"score", std::numeric_limits<double>::infinity()}}}},
                          false);
    save_session(session);
    const auto loaded = load_session(session["id"].get<std::string>());
    ASSERT_TRUE(loaded.has_value());
    // Index 1, because saved_session already put a turn at index 0.
    EXPECT_TRUE((*loaded)["turns"][1]["final_result"]["confidence"].is_null());
    EXPECT_TRUE((*loaded)["turns"][1]["final_result"]["timing"]["score"].is_null());
}

TEST_F(SessionStoreTest, VersionOneFilesAreMigratedInMemoryAndBackedUpOnce) {
    const std::string id = "0a1b2c3d4e5f";
    // One question with two answers, and an entry that is not a map. The later answer becomes the
    // turn's single attempt, and the three maps are also kept as unpaired messages; the string is
    // dropped.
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
    // The old result names no standard edition, so 2024 is filled in. The 2013 inside the selected
    // bill's id is not consulted.
    EXPECT_EQ(turn["filters"]["standard_edition"], "2024");
    EXPECT_EQ(turn["retrieval_snapshot"]["query"], "演示基础构件浇筑");
    ASSERT_EQ(turn["ai_attempts"].size(), 1u);
    // Version 1 messages carry no request id, so the migrated attempt gets -1.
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
    // The ordinary backup holds just the previous version, so .v1.bak is where the old text lasts.
    // A second save must not overwrite it with version 2 data.
    save_session(session);
    EXPECT_EQ(test::read_text(file(id + ".v1.bak")), old_text);
    EXPECT_EQ(core::parse_json(test::read_text(file(id + ".json")))["schema_version"], 2);
}

TEST_F(SessionStoreTest, VersionOneEdgeCases) {
    // Nothing to pair: a session without turns.
    test::write_text(file("00000000aaaa.json"), R"({"id": "00000000aaaa", "result": {}, "messages": []})");
    // A file with neither a result nor messages still loads. It gets a default title of its own,
    // and no warnings key, since nothing was left unpaired.
    auto empty = load_session("00000000aaaa");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE((*empty)["turns"].empty());
    EXPECT_EQ((*empty)["title"], "旧版检索记录");
    EXPECT_FALSE(empty->contains("migration_warnings"));

    // Data that the migration cannot carry is passed over.
    for (const char* text : {R"({"id": 5, "result": {}})", R"({"id": "00000000bbbb", "created_at": "soon"})",
                             R"({"id": "00000000bbbb", "result": {"query": "q", "conditions": ["wall"]}})"}) {
        test::write_text(file("00000000bbbb.json"), text);
        // A number as id, a word as creation time and a list as conditions each make the load
        // answer with nothing. An exception leaving load_session would fail the test as well.
        EXPECT_EQ(load_session("00000000bbbb"), std::nullopt) << text;
    }

    // A version-2 file of the wrong shape is not replaced by its backup.
    Json session = saved_session();
    const std::string id = session["id"];
    // This save makes sure that a readable backup exists. The missing result below is thus a
    // decision: the fallback is for text that cannot be parsed, not for parsed data of the wrong
    // shape.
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
    // Each save takes a newer stamp. b keeps the one from its creation, then c and a are saved in
    // turn, so newest first gives a, c, b.
    save_session(c);
    save_session(a);
    auto summaries = list_sessions();
    ASSERT_EQ(summaries.size(), 3u);
    EXPECT_EQ(summaries[0].id, a["id"]);
    EXPECT_EQ(summaries[0].title, std::string(60, 'a'));
    EXPECT_EQ(summaries[0].updated_at, a["updated_at"].get<double>());
    // The empty title stays empty in the file; the listing supplies this text when it shows the
    // session.
    EXPECT_EQ(summaries[1].title, "未命名检索");
    EXPECT_EQ(summaries[2].id, b["id"]);
    EXPECT_THAT(summaries[0].to_dict().dump(), HasSubstr("\"updated_at\""));

    // Ids the header read refuses are listed through a full load.
    for (const char* id : {"abcdef1", "ABCDEF12"}) {
        // One id has seven characters and the other has upper-case letters. The header read
        // returns nothing for both, yet they must not disappear from the listing.
        Json odd = detail::new_session_data("odd", id, 10.0);
        test::write_text(file(std::string(id) + ".json"), core::dumps_compact(odd));
        EXPECT_FALSE(detail::read_session_summary(file(std::string(id) + ".json").string(), id).has_value());
    }
    // A name that is not its own reduced id is not a stored session.
    test::write_text(file("x y.json"), core::dumps_compact(detail::new_session_data("odd", "x y", 10.0)));
    summaries = list_sessions();
    // Three sessions from before and the two odd ids; "x y" is not counted. The odd ones come last
    // because their stamp of 10.0 is far older than the others.
    ASSERT_EQ(summaries.size(), 5u);
    EXPECT_EQ(summaries[3].title, "odd");
    EXPECT_EQ(summaries[4].title, "odd");
    EXPECT_EQ(summaries[4].updated_at, 10.0);
}

TEST_F(SessionStoreTest, RenameLoadsRetitlesAndSaves) {
    Json session = create_session("旧标题");
    const std::string id = session["id"];
    // The blanks are trimmed before the title is cut to 60, so they take up none of its length.
    EXPECT_TRUE(rename_session(id, "  " + std::string(70, 'n') + "  "));
    EXPECT_EQ((*load_session(id))["title"], std::string(60, 'n'));
    EXPECT_EQ((*load_session(id))["revision"], 2);
    // A blank title is no error: the call reports success and the earlier title stays.
    EXPECT_TRUE(rename_session(id, "   "));
    EXPECT_EQ((*load_session(id))["title"], std::string(60, 'n'));
    EXPECT_FALSE(rename_session("0123456789ab", "x"));
    ASSERT_TRUE(delete_session(id));
    EXPECT_FALSE(rename_session(id, "x"));
}

// Each save writes the turns that changed, under new names, and nothing of
// the others; a turn's earlier file lives as long as the backup names it.
TEST_F(SessionStoreTest, ASaveWritesOnlyTheTurnsThatChanged) {
    Json session = create_session("三轮");
    const std::string id = session["id"];
    std::vector<std::string> turn_ids;
    for (const char* query : {"一", "二", "三"}) {
        turn_ids.push_back(create_turn(session, query, "2025", "2024")["turn_id"]);
        set_turn_local_result(session, turn_ids.back(), weighty_result(query, 4), false);
    }
    save_session(session);
    const std::set<std::string> first = turn_files(id);
    ASSERT_EQ(first.size(), 3u);
    std::map<std::string, struct stat> before;
    // Inode and modification time are noted for each file. A file replaced by a new one changes
    // the first, and one rewritten in place changes the second.
    for (const auto& name : first) ::stat((file(id + TURNS_FOLDER_SUFFIX) / name).c_str(), &before[name]);

    // The change touches one turn of three, so the next save adds one file to the three that
    // exist.
    set_turn_status(session, turn_ids[1], "cancelled");
    save_session(session);
    std::set<std::string> second = turn_files(id);
    ASSERT_EQ(second.size(), 4u) << "the second turn's old file stays while the backup names it";
    for (const auto& [name, st] : before) {
        struct stat now {};
        ::stat((file(id + TURNS_FOLDER_SUFFIX) / name).c_str(), &now);
        EXPECT_EQ(now.st_ino, st.st_ino) << name;
        EXPECT_EQ(now.st_mtim.tv_nsec, st.st_mtim.tv_nsec) << name;
    }
    EXPECT_EQ(load_session(id), session);

    save_session(session);  // nothing changed: no turn file written, the replaced one goes
    // The backup is now the session file of the save before, which already names the new version
    // of the second turn. Nothing names the old version any more, so the count goes from four back
    // to three.
    EXPECT_EQ(turn_files(id).size(), 3u);
    EXPECT_EQ(load_session(id), session);
    EXPECT_EQ((*load_session(id))["turns"][1]["status"], "cancelled");
}

// A session file holds stubs: the keys that the history, request shaping
// and the chain of answers read, not the results.
TEST_F(SessionStoreTest, TheHeadHoldsStubsAndTheTurnsLoadOnDemand) {
    Json session = create_session("分步读取");
    const std::string id = session["id"];
    const std::string root = create_turn(session, "挖沟槽土方", "2025", "2024")["turn_id"];
    // 64 KiB of candidates, sixteen times the size allowed for the session file below, so a result
    // that slipped into the stub could not go unnoticed.
    set_turn_local_result(session, root, weighty_result("挖沟槽土方", 64), false);
    Json& answer = create_turn(session, "挖沟槽土方，三类土", "2025", "2024", "municipal", 7);
    answer["display_query"] = "三类土";
    answer["human_edits"].push_back(
        Json{{"type", "clarification_response"}, {"answer", "三类土"}, {"replaces_turn_id", root}});
    const std::string second = answer["turn_id"];
    // Besides the selection this adds a proposal_update entry to the turn's edits. The full turn
    // now has two edits, of which the stub must carry only the clarification.
    set_turn_proposals(session, second, Json::array({Json{{"confirmed", true}}}));
    save_session(session);
    EXPECT_LT(fs::file_size(file(id + ".json")), 4096u) << "results stay out of the session file";

    const SessionLoadResult head = load_session_head(id);
    ASSERT_TRUE(head.session) << head.reason;
    const Json& stubs = (*head.session)["turns"];
    ASSERT_EQ(stubs.size(), 2u);
    for (const Json& stub : stubs) {
        EXPECT_TRUE(is_turn_stub(stub));
        EXPECT_FALSE(stub.contains("retrieval_snapshot"));
    }
    EXPECT_EQ(stubs[1]["query"], "挖沟槽土方，三类土");
    EXPECT_EQ(stubs[1]["display_query"], "三类土");
    EXPECT_EQ(stubs[1]["filters"]["discipline"], "municipal");
    ASSERT_EQ(stubs[1]["human_edits"].size(), 1u) << "only the answers travel with the stub";
    EXPECT_EQ(stubs[1]["human_edits"][0]["answer"], "三类土");

    // A stub refuses every change: saving it would put the stub in place of the turn.
    Json stubbed = *head.session;
    EXPECT_THROW(set_turn_local_result(stubbed, root, weighty_result("x", 1), false), core::ValueError);
    // Unlike the result above, a status for a stub is ignored without an exception, so the caller
    // has to attach the turn first for the change to take effect.
    set_turn_status(stubbed, root, "error");
    EXPECT_EQ(stubbed["turns"][0]["status"], "local_ready");
    // A session made of stubs can be saved without loading its turns: each stub goes on naming the
    // file that already holds its turn.
    save_session(stubbed);  // the stubs keep their files
    EXPECT_EQ((*load_session(id))["turns"][0]["final_result"], session["turns"][0]["final_result"]);

    // Only the asked-for turns are read, and they take their stubs' places.
    Json shown = *load_session_head(id).session;
    std::map<std::string, Json> newest = load_stored_turns(id, Json::array({shown["turns"][1]}));
    ASSERT_EQ(newest.size(), 1u);
    // The return value counts the stubs that were replaced: one stub was asked for, so the other
    // one stays as it is.
    EXPECT_EQ(attach_stored_turns(shown, newest), 1);
    EXPECT_TRUE(is_turn_stub(shown["turns"][0]));
    EXPECT_EQ(shown["turns"][1]["human_selections"], session["turns"][1]["human_selections"]);
    std::map<std::string, Json> rest = load_stored_turns(id, shown["turns"]);
    attach_stored_turns(shown, rest);
    Json expected = session;
    // `session` was last saved before the stubbed copy was, so its revision and stamp are one save
    // behind. Apart from these two the content must match exactly.
    expected["revision"] = shown["revision"];
    expected["updated_at"] = shown["updated_at"];
    EXPECT_EQ(shown, expected);

    // A turn file that is gone leaves its stub: the rest of the session opens.
    for (const auto& name : turn_files(id)) fs::remove(file(id + TURNS_FOLDER_SUFFIX) / name);
    // The missing files do not make the load fail. Callers must therefore expect stubs even from a
    // full load and test for them before reading results.
    const auto partial = load_session(id);
    ASSERT_TRUE(partial);
    EXPECT_TRUE(is_turn_stub((*partial)["turns"][0]));
}

// A local result stored without AI is its snapshot, a final result that
// only adds its source and a trace made from it: the turn file holds it once
// and gives back exactly what was stored.
TEST_F(SessionStoreTest, ATurnFileHoldsALocalResultOnce) {
    Json session = create_session("一次");
    const std::string id = session["id"];
    const Json result = weighty_result("演示基础构件浇筑", 256);
    const std::string turn_id = create_turn(session, "演示基础构件浇筑", "2025", "2024")["turn_id"];
    set_turn_local_result(session, turn_id, result, false);
    save_session(session);
    const std::set<std::string> names = turn_files(id);
    ASSERT_EQ(names.size(), 1u);
    const std::size_t snapshot_bytes = core::dumps_compact(session["turns"][0]["retrieval_snapshot"]).size();
    // The allowance is a quarter on top of the snapshot. With 256 KiB of candidates that is about
    // 320 KiB, while a second copy of the result would bring the file to at least 512 KiB.
    EXPECT_LT(fs::file_size(file(id + TURNS_FOLDER_SUFFIX) / *names.begin()), snapshot_bytes * 5 / 4);
    const auto loaded = load_session(id);
    ASSERT_TRUE(loaded);
    EXPECT_EQ((*loaded)["turns"][0], session["turns"][0]);

    // An AI result differs from its snapshot and is kept whole.
    Json ai = result;
    // One changed field is enough: the final result can no longer be derived from the snapshot, so
    // leaving it out of the file would lose the AI's version.
    ai["query"] = "AI 改写";
    set_turn_final_result(session, turn_id, ai, "AI", Json{{"trace_version", 3}});
    save_session(session);
    EXPECT_EQ((*load_session(id))["turns"][0], session["turns"][0]);
}

// Results far beyond what one file may hold, spread over many turns: every
// turn is saved and the session opens again.
TEST_F(SessionStoreTest, ASessionNeverFillsUp) {
    Json session = create_session("长会话");
    const std::string id = session["id"];
    // The limit of 64 MiB gives 68 turns. At about 1100 KiB each they come to roughly 73 MiB, more
    // than a single file may hold.
    const int turns = static_cast<int>(SESSION_FILE_LIMIT / (1024 * 1024)) + 4;
    for (int i = 0; i < turns; ++i) {
        const std::string turn_id = create_turn(session, "第" + std::to_string(i) + "轮", "2025", "2024")["turn_id"];
        set_turn_local_result(session, turn_id, weighty_result("第" + std::to_string(i) + "轮", 1100), false);
        // Saves after turns 0, 16, 32, 48 and 64 and after the last one, six in all. Saving after
        // each turn would add nothing to what is checked here and take longer.
        if (i % 16 == 0 || i == turns - 1) save_session(session);
    }
    const SessionLoadResult head = load_session_head(id);
    ASSERT_TRUE(head.session) << head.reason;
    ASSERT_EQ((*head.session)["turns"].size(), static_cast<std::size_t>(turns));
    // Exactly one file for each turn: a turn has its result before its first save and does not
    // change later, so no second version arises.
    EXPECT_EQ(turn_files(id).size(), static_cast<std::size_t>(turns));
    // Asks for the last turn alone, which avoids reading the other 67 files back.
    const Json last = Json::array({(*head.session)["turns"].back()});
    std::map<std::string, Json> loaded = load_stored_turns(id, last);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded.begin()->second, session["turns"].back());
}

// A session file of the earlier form holds its turns whole: it opens as it
// is, and its next save gives each turn its own file.
TEST_F(SessionStoreTest, SessionFilesWithTurnsInsideStillOpen) {
    Json session = detail::new_session_data("旧格式");
    const std::string id = session["id"];
    const std::string turn_id = create_turn(session, "演示基础构件浇筑", "2025", "2024")["turn_id"];
    set_turn_local_result(session, turn_id, weighty_result("演示基础构件浇筑", 2), false);
    session["revision"] = 4;
    const std::string old_text = core::dumps_compact(session);
    // Written directly, because save_session would move the turn into its own file and the earlier
    // form would be lost.
    test::write_text(file(id + ".json"), old_text);

    EXPECT_EQ(load_session(id), session);
    const SessionLoadResult head = load_session_head(id);
    ASSERT_TRUE(head.session);
    // A head read does not turn whole turns into stubs, so code that uses it has to cope with both
    // kinds.
    EXPECT_FALSE(is_turn_stub((*head.session)["turns"][0]));
    EXPECT_THAT(listed_ids(), ElementsAre(id));

    Json loaded = *load_session(id);
    save_session(loaded);
    EXPECT_EQ(test::read_text(file(id + ".bak")), old_text);
    EXPECT_EQ(turn_files(id).size(), 1u);
    EXPECT_TRUE(is_turn_stub(core::parse_json(test::read_text(file(id + ".json")))["turns"][0]));
    // Compared with `loaded`, which the save has updated; `session` still has revision 4 and knows
    // nothing of a turn file.
    EXPECT_EQ(load_session(id), loaded);
    EXPECT_EQ(loaded["turns"][0]["final_result"], session["turns"][0]["final_result"]);
}

TEST_F(SessionStoreTest, DeletingMovesTheTurnFilesToTheTrash) {
    Json session = saved_session();
    const std::string id = session["id"];
    ASSERT_EQ(turn_files(id).size(), 1u);
    ASSERT_TRUE(delete_session(id));
    const std::string mark = test::read_text(file(id + ".tombstone"));
    // The folder is moved, not copied, and its name in the trash carries the tombstone's digits
    // like that of the session file.
    EXPECT_FALSE(fs::exists(file(id + TURNS_FOLDER_SUFFIX)));
    EXPECT_EQ(fs::directory_iterator(folder() / "trash" / (id + "-" + mark + TURNS_FOLDER_SUFFIX))->path().extension(),
              ".json");
}

// The writer writes on its own thread in order; a save that fails keeps its
// turns for the next save of that session, so a passing failure loses nothing.
TEST_F(SessionStoreTest, TheWriterKeepsTheTurnsOfAFailedSaveForTheNextOne) {
    // The callback runs on the writer's thread, so the mutex guards the list. Both are declared
    // before the writer and are therefore destroyed after it, which keeps them valid for a
    // callback that comes late.
    std::mutex mutex;
    std::vector<std::string> outcomes;
    SessionWriter writer([&](const std::string& session_id, std::exception_ptr error) {
        std::string text = session_id + ": ";
        if (error) {
            // An exception_ptr can only be examined by throwing it again. A null one means that
            // the save succeeded.
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                text += session_save_failure_text(e);
            }
        } else {
            text += "ok";
        }
        std::lock_guard<std::mutex> lock(mutex);
        outcomes.push_back(text);
    });
    Json session = detail::new_session_data("后台保存");
    const std::string id = session["id"];
    writer.save(session);
    // The save runs in the background, so files and outcomes may be looked at only once the writer
    // is idle. The time limit turns a hang into a failed test.
    ASSERT_TRUE(writer.wait_idle(std::chrono::seconds(30)));
    ASSERT_TRUE(load_session(id));

    // The turns' folder is taken by a file: the save of the new turn fails.
    test::write_text(file(id + TURNS_FOLDER_SUFFIX), "in the way");
    const std::string turn_id = create_turn(session, "挖沟槽土方", "2025", "2024")["turn_id"];
    set_turn_local_result(session, turn_id, weighty_result("挖沟槽土方", 2), false);
    writer.save(session);
    ASSERT_TRUE(writer.wait_idle(std::chrono::seconds(30)));
    // The session file on disk must not name a turn whose file could not be written, so the
    // earlier version without turns is still the one that loads.
    EXPECT_TRUE((*load_session(id))["turns"].empty());

    fs::remove(file(id + TURNS_FOLDER_SUFFIX));
    writer.save(session);  // the turn is named already; the writer still holds it
    ASSERT_TRUE(writer.wait_idle(std::chrono::seconds(30)));
    const auto loaded = load_session(id);
    ASSERT_TRUE(loaded);
    // The session did not change between the two saves. The turn can reach the disk now only
    // because the writer kept its content after the failure.
    EXPECT_EQ((*loaded)["turns"], session["turns"]);
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[0], id + ": ok");
    // The notice names the plain file in the folder's place.
    EXPECT_THAT(outcomes[1], HasSubstr(file(id + TURNS_FOLDER_SUFFIX).string() + " 是一个文件"));
    EXPECT_THAT(outcomes[1], HasSubstr("无需重新打开程序"));
    EXPECT_EQ(outcomes[2], id + ": ok");
}

// The notice names the file or folder that failed, says what to do, and
// promises the later save that the writer makes once the cause is gone.
TEST(SessionSaveFailureText, NamesWhatFailedAndWhatToDo) {
    test::ScopedAppData appdata;
    // The paths are made up for the table of cases; no turn file is created for them.
    const std::string sessions = (foundation::app_data_dir() / "sessions").string();
    const std::string turn_file = sessions + "/abc.turns/t-1.json.1.2.tmp";
    struct Case {
        std::exception_ptr error;
        std::vector<std::string> expected;
    };
    // The expected words depend on what the user can do. Permissions, a read-only place or a full
    // disk can be put right, so a later save is promised. A deleted session is told that saving
    // has ended, and an oversized record comes with the advice to copy what is needed.
    const Case cases[] = {
        {std::make_exception_ptr(core::OsError("denied", EACCES, turn_file)), {turn_file, "权限", "无需重新打开程序"}},
        {std::make_exception_ptr(core::OsError("read-only", EROFS, sessions)), {sessions, "只读", "无需重新打开程序"}},
        {std::make_exception_ptr(
             fs::filesystem_error("x", fs::path(sessions), std::make_error_code(std::errc::file_exists))),
         {sessions, "请移走或改名这个文件"}},
        {std::make_exception_ptr(core::OsError("full", ENOSPC, turn_file)), {"磁盘空间已满", "下一次保存"}},
        {std::make_exception_ptr(SessionDeletedError("abc")), {"不再保存"}},
        {std::make_exception_ptr(core::ValueError("session record exceeds 64 MiB")), {"需要时请复制保存"}},
        {std::make_exception_ptr(core::OsError("[Errno 5] Input/output error", EIO)), {"稍后会再次保存"}},
    };
    for (const Case& c : cases) {
        try {
            std::rethrow_exception(c.error);
        } catch (const std::exception& e) {
            // Adds the original error text to the output of a failed check, which tells the cases
            // apart.
            SCOPED_TRACE(e.what());
            const std::string text = session_save_failure_text(e);
            for (const std::string& part : c.expected) EXPECT_THAT(text, HasSubstr(part));
            // The last case has this word in its own message, so passing the system's text
            // straight through to the user would fail here.
            EXPECT_THAT(text, testing::Not(HasSubstr("Errno")));
        }
    }
    // A turn folder replaced by a file is named as that file, not as the
    // sessions folder.
    test::write_text(foundation::sessions_dir() / "abc.turns", "in the way");
    const std::string blocked = (foundation::sessions_dir() / "abc.turns").string();
    // The error names a file below abc.turns, but abc.turns is itself a plain file on disk. The
    // notice has to find the part of the path that is in the way instead of repeating the path it
    // was given.
    const std::string text = session_save_failure_text(
        core::OsError("x", ENOTDIR, (foundation::sessions_dir() / "abc.turns" / "t-1.json.tmp").string()));
    EXPECT_THAT(text, HasSubstr(blocked + " 是一个文件"));
}

// A session whose file and backup are both unreadable is listed as damaged
// (titled by its first request) and rebuilt from its turn files: the newest
// version of each turn, in order; a save then writes it anew.
TEST_F(SessionStoreTest, BothFilesDamagedIsListedAndRebuiltFromTheTurnFiles) {
    Json session = create_session("试算");
    const std::string id = session["id"];
    for (const char* query : {"第一轮 挖沟槽土方", "第二轮 配电箱安装"}) {
        const std::string turn_id = create_turn(session, query, "2025", "2024")["turn_id"];
        set_turn_local_result(session, turn_id, weighty_result(query, 1), false);
        // Saved after each turn, so that the backup also comes to name stored turns.
        save_session(session);
    }
    // A later version of the first turn.
    set_turn_status(session, core::get_text(session["turns"][0], "turn_id"), "completed");
    // Without this key the turn no longer points to a stored file, so the save writes a new one.
    // The backup still names the older file, which leaves two versions of the first turn for the
    // rebuild to choose from.
    session["turns"][0].erase(STORED_TURN_KEY);
    save_session(session);
    const Json expected_turns = session["turns"];
    for (const char* suffix : {".json", ".bak"}) test::write_text(file(id + suffix), "{\"schema_version\":2,\"id\":");

    const SessionLoadResult loaded = load_session_detailed(id);
    // Loading does not rebuild by itself. It reports the damage and leaves it to the caller to ask
    // for the turn files.
    EXPECT_FALSE(loaded.session);
    EXPECT_TRUE(loaded.damaged);
    const auto summaries = list_sessions();
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_TRUE(summaries[0].damaged);
    EXPECT_EQ(summaries[0].title, "（已损坏）第一轮 挖沟槽土方");
    EXPECT_EQ(summaries[0].to_dict()["damaged"], true);

    SessionLoadResult rebuilt = rebuild_session_from_turns(id);
    ASSERT_TRUE(rebuilt.session) << rebuilt.reason;
    EXPECT_TRUE(rebuilt.rebuilt);
    const Json& turns = (*rebuilt.session)["turns"];
    ASSERT_EQ(turns.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        Json got = turns[i];
        Json want = expected_turns[i];
        // This key tells where a turn is stored and is no part of its content, so both copies drop
        // it before they are compared.
        got.erase(STORED_TURN_KEY);
        want.erase(STORED_TURN_KEY);
        EXPECT_EQ(got, want) << i;
    }
    EXPECT_EQ(core::get_text(turns[0], "status"), "completed") << "the newest version";
    save_session(*rebuilt.session);
    const auto reopened = load_session(id);
    ASSERT_TRUE(reopened);
    EXPECT_EQ((*reopened)["turns"].size(), 2u);
    // Once the rebuilt session is saved, the file has a readable header again and the damage mark
    // goes.
    EXPECT_FALSE(list_sessions()[0].damaged);

    // Without a readable turn file nothing can be rebuilt, and it says so.
    for (const char* suffix : {".json", ".bak"}) test::write_text(file(id + suffix), "garbage");
    // With the folder gone there is no query to borrow for a title either. The session is still
    // listed, under a fixed text, so the user can see that it exists.
    fs::remove_all(file(id + TURNS_FOLDER_SUFFIX));
    const SessionLoadResult none = rebuild_session_from_turns(id);
    EXPECT_FALSE(none.session);
    EXPECT_THAT(none.reason, HasSubstr("没有可以用来恢复的轮次记录"));
    EXPECT_EQ(list_sessions()[0].title, "（已损坏）无法读取的记录");
}

}  // namespace
}  // namespace yh::services
