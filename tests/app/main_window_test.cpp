/*
 * Drives the quota window in-process and checks both what it draws and what it writes to disk.
 * Most tests build a window whose job starter merely records requests; the test then plays the
 * worker by calling the window's result slots with the recorded request id. Session reading and
 * saving happen in the background, so a test settles the window before it looks at stored sessions
 * or at a freshly opened one. Time comes from a test-controlled clock, and data lives in a
 * per-test folder, so the order of setup and teardown matters. Small builders supply one canned
 * analysis result and ready-made stored sessions.
 */
#include "app/main_window.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRunnable>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "app/background_tasks.h"
#include "app/main_window_support.h"
#include "app/window_test_support.h"
#include "catalogue/demo_catalog.h"
#include "catalogue/store.h"
#include "components/clarification_panel.h"
#include "components/composer.h"
#include "components/message_feed.h"
#include "components/session_list.h"
#include "components/widget_text.h"
#include "core/clock.h"
#include "core/text.h"
#include "foundation/paths.h"
#include "foundation/settings.h"
#include "services/session_export.h"
#include "services/session_records.h"
#include "services/session_store.h"
#include "support/support.h"

namespace yh::app {
namespace {

using components::qs;

// Fake jobs: the window's starter records each request; the test answers,
// fails, blocks or answers late through the window's signals.
struct FakeJobs {
    // Kept in the order of sending, so at(0) is the first request and back() the latest. Tests
    // read request_id to answer a request, description to see what was asked, and cancel to see
    // whether it was stopped.
    std::vector<JobSpec> started;
    JobStarter starter() {
        // The returned function holds a pointer to this object, so the FakeJobs must outlive every
        // window that was given the starter. The signals argument is unused because answers are
        // delivered by calling the window's slots directly.
        return [this](const JobSpec& spec, WorkerSignals*) { started.push_back(spec); };
    }
};

// The texts of every visible label under `root`.
std::vector<std::string> label_texts(QWidget* root) {
    // findChildren walks the whole subtree but leaves out root itself: when root is a QLabel, its
    // own text has to be added by the caller. There is no check of visibility, so hidden labels
    // count too.
    std::vector<std::string> out;
    // The feed's transient card may be absent; an empty list then makes a following any_contains
    // false instead of dereferencing null.
    if (root == nullptr) return out;
    for (QLabel* label : root->findChildren<QLabel*>()) out.push_back(label->text().toStdString());
    return out;
}

// A substring match on UTF-8 bytes, so a label may carry more text around the needle. Used with
// EXPECT_FALSE it demands that not one of the labels holds the needle.
bool any_contains(const std::vector<std::string>& texts, const std::string& needle) {
    for (const auto& text : texts) {
        if (text.find(needle) != std::string::npos) return true;
    }
    return false;
}

// A local result of 挖沟槽土方 that asks which soil class.
Json trench_result(const std::string& query = "挖沟槽土方") {
    // The id ties the parts together: the proposal and the question below both point to W1 through
    // work_item_id.
    Json item = {{"id", "W1"},
                 {"source_span", "挖沟槽土方"},
                 {"raw_span", "挖沟槽土方"},
                 {"object", "沟槽土方"},
                 {"attributes", Json::array()}};
    // Tests answer this question as Q1, and the options are the exact button texts that
    // answer_in_panel looks for.
    Json question = {{"id", "Q1"},
                     {"work_item_id", "W1"},
                     {"field", "soil_type"},
                     {"question", "请确认土类别。"},
                     {"options", Json::array({"三类土", "四类土"})},
                     {"reason", "soil_type"},
                     {"impact", "changes_quota_selection"}};
    // The query argument reaches just these two fields; the work item keeps its trench text
    // whatever was asked. The proposal has no bill and no quota lines and still needs
    // clarification, which is why its confirmation is refused until a test replaces these parts.
    return Json{{"original_query", query},
                {"query", query},
                {"work_items", Json::array({item})},
                {"proposals", Json::array({Json{{"work_item_id", "W1"},
                                                {"status", "needs_clarification"},
                                                {"bill_record_id", ""},
                                                {"quota_lines", Json::array()}}})},
                {"clarification_questions", Json::array({question})},
                {"bills", Json::array()},
                {"quotas", Json::array()},
                {"links", Json::array()},
                {"guidance", Json::array()},
                {"discipline", "municipal"},
                {"quota_edition", "2025"},
                {"standard_edition", "2024"}};
}

// Gives each test its own data folder, clock, job recorder and window. Members are destroyed in
// reverse order of declaration, so the window goes before the recorder its starter points to, and
// the data folder goes last.
class MainWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Installed before the window is made, so times taken during its construction come from
        // now_ms as well.
        core::set_monotonic_clock_for_testing([this] { return now_ms; });
        window = std::make_unique<QuotaQtApp>(jobs.starter());
    }
    void TearDown() override {
        // The window goes first, while its recorder, the test clock and the data folder still
        // exist. A test that already reset it is fine, since resetting an empty unique_ptr does
        // nothing.
        window.reset();
        // The history loader must be done before the data folder goes.
        wait_for_background_work(60000);
        drain();
        // The installed clock captures this fixture, so it has to be taken out before the fixture
        // is destroyed; otherwise the next reading of the time would go through a dangling
        // pointer.
        core::set_monotonic_clock_for_testing(nullptr);
    }
    void type_and_send(const std::string& text) {
        // Goes through the composer and the window's own send, so length checks, busy checks and
        // hints run as they do for typed text.
        window->composer()->set_text(qs(text));
        window->send();
    }
    // Needs an open session with more than index turns, since the optional is dereferenced
    // unchecked. The result is a reference into session data: copy out ids and texts before a call
    // that adds turns or changes the session.
    const Json& stored_turn(std::size_t index = 0) { return (*window->session())["turns"][index]; }

    test::ScopedAppData app_data;
    // A path that names no file, so the window does not pick up a catalogue that happens to be
    // configured on the machine running the tests.
    test::ScopedEnv catalogue{"HENGLAN_QUOTA_DB", "/nonexistent/henglan_quota.sqlite"};
    // In milliseconds, and it stands still unless a test adds to it, so displayed waiting times
    // are exact.
    double now_ms = 1000.0;
    // Declared before the window on purpose of lifetime: the window's starter writes into this
    // object.
    FakeJobs jobs;
    std::unique_ptr<QuotaQtApp> window;
};

TEST_F(MainWindowTest, SendsUpToFiveHundredCharactersAndRefusesMore) {
    // Spaces and a line break alone count as nothing entered, so no job starts and the hint beside
    // the input speaks up.
    type_and_send("   \n ");
    EXPECT_TRUE(jobs.started.empty());
    // An empty send says what is missing beside the input.
    EXPECT_TRUE(window->composer()->hint_line()->text().startsWith(QStringLiteral("还没有输入施工描述")));

    std::string too_long;
    // One 土 takes three bytes in UTF-8, so this text is 501 characters but 1503 bytes. A limit
    // that counted bytes would already refuse the 500-character text further down.
    for (int i = 0; i < 501; ++i) too_long += "土";
    type_and_send(too_long);
    EXPECT_TRUE(jobs.started.empty());
    // The refusal comes before a session is created, so an overlong first message leaves no empty
    // conversation behind.
    EXPECT_FALSE(window->session());
    // The refused text stays in the input in full, so the user can shorten it.
    EXPECT_EQ(core::length(window->composer()->text().toStdString()), 501u);
    EXPECT_TRUE(any_contains(label_texts(window->feed()), "施工描述请控制在 500 字以内（当前 501 字）"));
    EXPECT_TRUE(window->composer()->hint_line()->text().startsWith(QStringLiteral("已超过 500 字")));

    std::string exactly;
    for (int i = 0; i < 500; ++i) exactly += "土";
    type_and_send(exactly);
    // Exactly one job after three sends: the blank and the 501-character text started none, and
    // 500 characters is still allowed.
    ASSERT_EQ(jobs.started.size(), 1u);
    EXPECT_EQ(jobs.started[0].description, exactly);
    EXPECT_TRUE(window->busy());
    EXPECT_TRUE(window->composer()->is_busy());
}

TEST_F(MainWindowTest, FirstSendTitlesAndSavesTheSessionAndBusySendChangesNothing) {
    // The line break becomes a space in the title. The expected title is the first 25 characters
    // of the text followed by an ellipsis, ending just after 运距.
    type_and_send("挖沟槽土方，三类土\n深度 2.5m，机械开挖，运距 5km，人工配合修整边坡底面");
    ASSERT_EQ(jobs.started.size(), 1u);
    ASSERT_TRUE(window->session());
    const std::string id = core::get_text(*window->session(), "id");
    ASSERT_TRUE(settle(*window));
    // Read back from disk rather than from the window, which is why the settle above has to come
    // first.
    const std::optional<Json> saved = services::load_session(id);
    ASSERT_TRUE(saved);
    // Cut before "5km", not inside it.
    EXPECT_EQ(core::get_text(*saved, "title"), "挖沟槽土方，三类土 深度 2.5m，机械开挖，运距…");
    // The turn is part of the session while its request still runs; no answer has been delivered
    // at this point.
    EXPECT_EQ(core::get_text(stored_turn(), "status"), "searching");
    EXPECT_EQ(core::get_text(foundation::load_settings(), "quota_edition"), "2025");

    // With the first request unanswered, a second send starts nothing, adds nothing to the pending
    // requests, and leaves the typed text in the composer.
    type_and_send("第二条");
    EXPECT_EQ(jobs.started.size(), 1u);
    EXPECT_EQ(window->pending().size(), 1u);
    EXPECT_EQ(window->composer()->text(), QStringLiteral("第二条"));
}

TEST_F(MainWindowTest, WaitingCardShowsTheLastPhaseAndFourNewestActivitiesAtFortyFiveSeconds) {
    type_and_send("演示基础构件浇筑");
    // The clock jumps by 45000 ms, shown as 45 秒. Nothing repaints the card by itself here, so the
    // update is called by hand.
    now_ms += 45000.0;
    window->update_waiting_progress();
    const auto texts = label_texts(window->feed()->transient_card());
    EXPECT_TRUE(any_contains(texts, "正在整理最终结果"));
    EXPECT_TRUE(any_contains(texts, "45 秒"));
    EXPECT_TRUE(any_contains(texts, "检查需要补充的施工条件"));
    EXPECT_TRUE(any_contains(texts, "整理可查看的结果与待确认项"));
    // The card keeps the four newest activities; the receipt of the description is the oldest of
    // them and has dropped off by now.
    EXPECT_FALSE(any_contains(texts, "施工描述已接收"));

    // Needs no window. An empty discipline is worded as 未标注专业, and the editions are passed quota
    // first, then standard: "2025", "2024" reads 清单 2024 / 定额 2025.
    const auto phases = waiting_progress_phases(false, "", "2025", "2024");
    EXPECT_EQ(phases[1].title, "正在按未标注专业分析");
    EXPECT_EQ(phases[2].activity, "查询清单 2024 / 定额 2025");
    EXPECT_EQ(waiting_progress_phases(true, "municipal", "2020", "2013")[2].detail,
              "生成清单项目与定额 2020 的检索方向（清单 2013）");
}

TEST_F(MainWindowTest, StopCancelsTheTurnAndDropsLateSignals) {
    type_and_send("挖沟槽土方");
    // Id and cancel flag are taken before the stop. The flag is a copy, so the check below also
    // shows that copies share one state: a worker holding its own copy sees the stop.
    const long long id = jobs.started.at(0).request_id;
    const core::CancelFlag cancel = jobs.started[0].cancel;
    window->cancel_active();
    EXPECT_TRUE(cancel.is_set());
    EXPECT_FALSE(window->busy());
    EXPECT_EQ(core::get_text(stored_turn(), "status"), "cancelled");
    EXPECT_TRUE(any_contains(label_texts(window->feed()), "本轮分析已取消，本地资料不会被修改。"));

    // A worker may already have queued its signals when the user stops. All three kinds arrive
    // here with the old id and must change neither the status, nor the stored result, nor the
    // cards.
    window->on_local_result(id, trench_result());
    window->on_ai_skipped(id);
    window->on_search_error(id, "late");
    EXPECT_EQ(core::get_text(stored_turn(), "status"), "cancelled");
    EXPECT_TRUE(core::get(stored_turn(), "retrieval_snapshot").is_null());
    EXPECT_FALSE(window->turn_widgets().begin()->second.result);
}

TEST_F(MainWindowTest, ResultOfAnotherSessionIsStoredNotDrawnAndShownWhenReopened) {
    type_and_send("挖沟槽土方");
    const long long id = jobs.started.at(0).request_id;
    const std::string first_id = core::get_text(*window->session(), "id");
    // Leaving the conversation frees the new view from the busy state but does not drop the
    // request: its answer still finds its way into the first session below.
    window->new_session();
    EXPECT_FALSE(window->busy());
    EXPECT_FALSE(window->session());

    window->on_local_result(id, trench_result());
    window->on_ai_skipped(id);
    // The answer belongs to a session that is not on screen, so drawing it would put a card into
    // an unrelated conversation.
    EXPECT_TRUE(window->turn_widgets().empty());
    ASSERT_TRUE(settle(*window));
    const std::optional<Json> saved = services::load_session(first_id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(core::get_text((*saved)["turns"][0], "status"), "local_ready");

    // Reopening reads the session in the background, hence the settle before the cards are
    // counted.
    window->select_session(qs(first_id));
    ASSERT_TRUE(settle(*window));
    ASSERT_EQ(window->turn_widgets().size(), 1u);
    EXPECT_TRUE(window->turn_widgets().begin()->second.result);
}

TEST_F(MainWindowTest, OpeningAHistorySessionKeepsItsPlaceInTheList) {
    // Runs one request from sending to saved result and returns the session's id. It uses
    // EXPECT_TRUE because the ASSERT macros return without a value and cannot stand in a lambda
    // that returns a string.
    const auto analysed = [this](const std::string& text) {
        type_and_send(text);
        window->on_local_result(jobs.started.back().request_id, trench_result());
        window->on_ai_skipped(jobs.started.back().request_id);
        EXPECT_TRUE(settle(*window));
        return core::get_text(*window->session(), "id");
    };
    const std::string older = analysed("挖沟槽土方");
    window->new_session();
    const std::string newer = analysed("挖基坑土方");
    // Reads the list from storage each time it is called, so the comparison does not depend on
    // what the sidebar currently shows.
    const auto order = [] {
        std::vector<std::string> ids;
        for (const auto& summary : services::list_sessions()) ids.push_back(summary.id);
        return ids;
    };
    // The session analysed last stands first. If opening the older one rewrote it, the order would
    // turn round.
    ASSERT_EQ(order(), (std::vector<std::string>{newer, older}));
    // Kept for an exact comparison at the end: an untouched session keeps the very same value.
    const double stamp = core::get_real(*services::load_session(older), "updated_at");

    // Opened, then left by a new conversation, by another session and by
    // closing the window: nothing changed, so nothing is written.
    window->select_session(qs(older));
    ASSERT_TRUE(settle(*window));
    window->new_session();
    window->select_session(qs(older));
    ASSERT_TRUE(settle(*window));
    window->select_session(qs(newer));
    ASSERT_TRUE(settle(*window));
    window->select_session(qs(older));
    ASSERT_TRUE(settle(*window));
    // Closes the window but keeps the object, so it can still be settled and destroyed by the
    // fixture later.
    window->close();
    ASSERT_TRUE(settle(*window));
    EXPECT_EQ(order(), (std::vector<std::string>{newer, older}));
    EXPECT_EQ(core::get_real(*services::load_session(older), "updated_at"), stamp);
}

TEST_F(MainWindowTest, ClarificationAnswerReplacesTheTurnAndChainsItsQuery) {
    type_and_send("挖沟槽土方");
    window->on_local_result(jobs.started.at(0).request_id, trench_result());
    window->on_ai_skipped(jobs.started[0].request_id);
    const std::string root_turn = core::get_text(stored_turn(0), "turn_id");

    // The answer is sent as a new request whose description is the original query, a space and the
    // answer: 挖沟槽土方 plus 三类土.
    window->answer_clarification(qs(root_turn), "Q1", "三类土");
    ASSERT_EQ(jobs.started.size(), 2u);
    EXPECT_EQ(jobs.started[1].description, "挖沟槽土方 三类土");
    const Json revision = clarification_revision(stored_turn(1));
    EXPECT_EQ(core::get_text(revision, "replaces_turn_id"), root_turn);
    EXPECT_EQ(core::get_text(revision, "answer"), "三类土");
    // The answered turn stays in the stored session but loses its cards, since the new turn stands
    // for it on screen.
    EXPECT_EQ(window->turn_widgets().count(root_turn), 0u);

    // The new turn still asks the same question.
    window->on_local_result(jobs.started[1].request_id, trench_result());
    window->on_ai_skipped(jobs.started[1].request_id);
    const std::string second_turn = core::get_text(stored_turn(1), "turn_id");

    // The same answer again only says that it was submitted.
    window->answer_clarification(qs(second_turn), "Q1", "三类土");
    EXPECT_EQ(jobs.started.size(), 2u);
    EXPECT_TRUE(any_contains(label_texts(window->feed()), "这项补充已经提交"));

    // A changed answer takes the place of the old one instead of being added after it: the third
    // description is 挖沟槽土方 四类土, not one that names both soil classes. The old answer is kept as
    // previous_answer.
    window->answer_clarification(qs(second_turn), "Q1", "四类土");
    ASSERT_EQ(jobs.started.size(), 3u);
    EXPECT_EQ(jobs.started[2].description, "挖沟槽土方 四类土");
    EXPECT_EQ(core::get_text(clarification_revision(stored_turn(2)), "previous_answer"), "三类土");

    // The chain is drawn as one request with one supplement line.
    window->on_local_result(jobs.started[2].request_id, trench_result());
    window->on_ai_skipped(jobs.started[2].request_id);
    // Selecting the session that is already open draws it again, which checks the folding of
    // stored turns and not only the cards replaced live.
    window->select_session(qs(core::get_text(*window->session(), "id")));
    // Three stored turns, linked by replaces_turn_id, end up as one set of cards.
    ASSERT_EQ(window->turn_widgets().size(), 1u);
    const TurnWidgets& cards = window->turn_widgets().begin()->second;
    EXPECT_TRUE(cards.result);
    const auto user_texts = label_texts(cards.user);
    EXPECT_TRUE(any_contains(user_texts, "挖沟槽土方"));
    EXPECT_FALSE(any_contains(user_texts, "三类土"));
    EXPECT_TRUE(any_contains(user_texts, "四类土"));
}

// A stored session of `turns` local turns, saved the way the window saves.
std::string stored_session(int turns) {
    // The session is built by the storage functions alone, so no window and no job is involved and
    // jobs.started stays empty.
    Json session = services::detail::new_session_data("长会话");
    for (int i = 0; i < turns; ++i) {
        const std::string query = "挖沟槽土方 第" + std::to_string(i) + "轮";
        // The id returned for the new turn is what attaches the result to it on the next line.
        // Queries are numbered from 0, so the newest of n turns is named n - 1.
        const std::string turn_id = services::create_turn(session, query, "2025", "2024")["turn_id"];
        services::set_turn_local_result(session, turn_id, trench_result(query), false);
    }
    services::save_session(session);
    return core::get_text(session, "id");
}

std::string current_history_id(QuotaQtApp& window) {
    // No current row yields an empty string, which cannot equal the id of a stored session.
    const QListWidgetItem* item = window.sessions()->currentItem();
    return item == nullptr ? std::string() : components::SessionList::session_id_of(item).toString().toStdString();
}

// Opening a long session reads it off the GUI thread, draws its newest
// turns and leaves the earlier ones to be drawn on demand, a batch at a time.
TEST_F(MainWindowTest, ALongSessionOpensWithItsNewestTurnsAndDrawsEarlierOnesOnDemand) {
    // After the newest turns are drawn, a batch plus 4 remain, so a single batch cannot finish the
    // job and the loop below has to run more than once.
    const int turns = QuotaQtApp::NEWEST_TURNS_SHOWN + QuotaQtApp::EARLIER_TURNS_BATCH + 4;
    const std::string id = stored_session(turns);
    window->select_session(qs(id));
    // select_session only starts the reading. Until the result is handled the window keeps what it
    // had, here no session at all.
    EXPECT_FALSE(window->session()) << "nothing changes before the reading is done";
    ASSERT_TRUE(settle(*window));
    ASSERT_TRUE(window->session());
    EXPECT_EQ(window->turn_widgets().size(), static_cast<std::size_t>(QuotaQtApp::NEWEST_TURNS_SHOWN));
    EXPECT_EQ(window->undrawn_turns().size(), static_cast<std::size_t>(turns - QuotaQtApp::NEWEST_TURNS_SHOWN));
    // Held as a reference across the following batches, so the last loop sees the stubs replaced
    // by full turns in the window's own session.
    const Json& all = (*window->session())["turns"];
    EXPECT_TRUE(services::is_turn_stub(all[0])) << "earlier turns stay in their files until drawn";
    EXPECT_FALSE(services::is_turn_stub(all[turns - 1]));
    const std::string newest = core::get_text(all[turns - 1], "turn_id");
    EXPECT_TRUE(window->turn_widgets().at(newest).result);
    EXPECT_TRUE(any_contains(label_texts(window->feed()), "挖沟槽土方 第" + std::to_string(turns - 1) + "轮"));

    // The count must grow on each pass. ASSERT_GT therefore ends the test if a batch draws
    // nothing, instead of letting the while loop run forever.
    std::size_t drawn = window->turn_widgets().size();
    while (!window->undrawn_turns().empty()) {
        window->show_earlier_turns();
        ASSERT_TRUE(settle(*window));
        ASSERT_GT(window->turn_widgets().size(), drawn);
        drawn = window->turn_widgets().size();
    }
    EXPECT_EQ(drawn, static_cast<std::size_t>(turns));
    EXPECT_TRUE(window->turn_widgets().at(core::get_text(all[0], "turn_id")).result);
    // Once all turns are drawn, none may be left as a stub in the session held in memory.
    for (const Json& turn : all) EXPECT_FALSE(services::is_turn_stub(turn));

    // A new turn in the reopened session is saved with every earlier one kept.
    type_and_send("挖沟槽土方，四类土");
    // The stored turns never went through the starter, so this is the first recorded request of
    // the test.
    window->on_local_result(jobs.started.at(0).request_id, trench_result("挖沟槽土方，四类土"));
    ASSERT_TRUE(settle(*window));
    const std::optional<Json> saved = services::load_session(id);
    ASSERT_TRUE(saved);
    // All earlier turns plus the new one. The oldest turn is checked for its full result, because
    // saving a stub in its place would lose the analysis while the count stayed right.
    ASSERT_EQ((*saved)["turns"].size(), static_cast<std::size_t>(turns + 1));
    EXPECT_TRUE((*saved)["turns"][0]["final_result"].is_object());
}

// A session that cannot be opened leaves what is shown, highlight included,
// and says so.
TEST_F(MainWindowTest, ASessionThatCannotBeOpenedLeavesTheViewAndSaysWhy) {
    const std::string shown = stored_session(1);
    const std::string broken = stored_session(1);
    // JSON cut off in the middle, as an interrupted write would leave it. With the backup and the
    // turn files removed as well, no source is left to read the session from.
    test::write_text(foundation::sessions_dir() / (broken + ".json"), "{\"schema_version\":2,\"id\":");
    std::filesystem::remove(foundation::sessions_dir() / (broken + ".bak"));
    // Nothing to rebuild it from either.
    std::filesystem::remove_all(foundation::sessions_dir() / (broken + services::TURNS_FOLDER_SUFFIX));
    window->refresh_sessions();
    ASSERT_TRUE(settle(*window));
    window->select_session(qs(shown));
    ASSERT_TRUE(settle(*window));
    ASSERT_EQ(window->turn_widgets().size(), 1u);
    // A copy of the map, so the card pointers from before can be compared with those afterwards.
    const auto cards = window->turn_widgets();

    window->sessions()->show_current(qs(broken));  // the click's highlight
    window->select_session(qs(broken));
    ASSERT_TRUE(settle(*window));
    EXPECT_EQ(core::get_text(*window->session(), "id"), shown);
    // The same pointer means the card was left standing, not deleted and drawn again with equal
    // content.
    EXPECT_EQ(window->turn_widgets().begin()->second.result, cards.begin()->second.result);
    // A click moves the highlight before the reading is done, so a failed opening has to move it
    // back to the session still shown.
    EXPECT_EQ(current_history_id(*window), shown);
    EXPECT_TRUE(any_contains(label_texts(window->feed()), "这条历史记录无法打开"));
    EXPECT_TRUE(any_contains(label_texts(window->feed()), "没有可以用来恢复的轮次记录"));
    // The message is meant for users, so the parser's own wording must not show through.
    EXPECT_FALSE(any_contains(label_texts(window->feed()), "JSON"));

    // A request running in what is shown keeps its waiting card.
    type_and_send("配电箱安装");
    // Kept for a comparison by identity: the error notice for the broken session must not take the
    // place of this card while the request runs.
    QWidget* waiting = window->feed()->transient_card();
    ASSERT_NE(waiting, nullptr);
    window->select_session(qs(broken));
    ASSERT_TRUE(settle(*window));
    EXPECT_EQ(window->feed()->transient_card(), waiting);
}

// A sessions folder that cannot be written stops nothing: the analysis runs
// and the notice names what is in the way and what to do. Once the way is
// free the next save writes what was not saved, without a restart, and the
// notice gives way to one that says so.
TEST_F(MainWindowTest, AnUnwritableSessionsFolderStillAnalysesAndSaysWhenItIsSavedAgain) {
    const std::filesystem::path sessions = foundation::app_data_dir() / "sessions";
    std::filesystem::remove_all(sessions);
    // A plain file where a folder is expected makes writing below it fail whoever runs the tests;
    // permission bits alone would not stop a privileged user.
    test::write_text(sessions, "a file where the folder belongs");
    type_and_send("挖沟槽土方");
    ASSERT_EQ(jobs.started.size(), 1u);
    ASSERT_TRUE(settle(*window));  // the failed save is reported while the analysis runs
    EXPECT_NE(window->feed()->transient_card(), nullptr) << "the waiting card stays";
    // The failure is held back while the request runs and comes out with its result, so the
    // waiting card is not replaced.
    EXPECT_FALSE(any_contains(label_texts(window->feed()), "会话记录未能保存"));
    window->on_local_result(jobs.started[0].request_id, trench_result());
    ASSERT_TRUE(settle(*window));
    EXPECT_TRUE(window->turn_widgets().begin()->second.result);
    auto texts = label_texts(window->feed());
    // The notice names the path itself, so the user can see which file is in the way.
    EXPECT_TRUE(any_contains(texts, "会话记录未能保存：" + sessions.string() + " 是一个文件"));
    EXPECT_TRUE(any_contains(texts, "无需重新打开程序"));
    EXPECT_FALSE(any_contains(texts, "稍后会再次保存"));

    std::filesystem::remove(sessions);
    // Nothing changed in the conversation since the failed save, yet this call must still write. A
    // save that skips sessions it takes for unchanged would leave the turn unwritten.
    window->save_session();
    ASSERT_TRUE(settle(*window));
    texts = label_texts(window->feed());
    EXPECT_FALSE(any_contains(texts, "会话记录未能保存")) << "the failure notice is gone";
    EXPECT_TRUE(any_contains(texts, SESSION_SAVED_AGAIN_TEXT));
    const std::optional<Json> saved = services::load_session(core::get_text(*window->session(), "id"));
    ASSERT_TRUE(saved);
    // One turn, not two: the retry writes the same session again without repeating the turn.
    ASSERT_EQ((*saved)["turns"].size(), 1u);
    EXPECT_TRUE((*saved)["turns"][0]["final_result"].is_object()) << "the turn that failed is written now";
}

// A session whose file and backup are both unreadable stays in the history,
// marked damaged; opening it rebuilds what its turn files hold, says so and
// writes it anew. One without readable turn files says it cannot be opened.
TEST_F(MainWindowTest, ASessionWithBothFilesDamagedIsListedAndRebuiltFromItsTurns) {
    // Two sessions with the same damage to file and backup. The first keeps its turn files and can
    // be rebuilt; the second loses them too and cannot.
    const std::string id = stored_session(3);
    const std::string lost = stored_session(1);
    for (const std::string& which : {id, lost}) {
        for (const char* suffix : {".json", ".bak"})
            test::write_text(foundation::sessions_dir() / (which + suffix), "{\"schema_version\":2,\"id\":\"" + which);
    }
    std::filesystem::remove_all(foundation::sessions_dir() / (lost + services::TURNS_FOLDER_SUFFIX));
    window->refresh_sessions();
    ASSERT_TRUE(settle(*window));
    // Maps each session id to its row text, so the checks do not depend on the order of the rows.
    std::map<std::string, std::string> listed;
    for (int i = 0; i < window->sessions()->count(); ++i) {
        const QListWidgetItem* item = window->sessions()->item(i);
        listed[components::SessionList::session_id_of(item).toString().toStdString()] = item->text().toStdString();
    }
    // With the session file unreadable, the title comes from what the turn files hold: the query
    // of the first turn, after the damaged mark.
    EXPECT_EQ(listed[id], "（已损坏）挖沟槽土方 第0轮");
    EXPECT_EQ(listed[lost], "（已损坏）无法读取的记录");

    window->select_session(qs(id));
    ASSERT_TRUE(settle(*window));
    ASSERT_TRUE(window->session());
    EXPECT_EQ(core::get_text(*window->session(), "id"), id);
    EXPECT_EQ(window->turn_widgets().size(), 3u);
    for (const auto& [turn_id, cards] : window->turn_widgets()) EXPECT_TRUE(cards.result) << turn_id;
    EXPECT_TRUE(any_contains(label_texts(window->feed()), "已根据保存的 3 轮分析记录重建"));
    // The rebuilt session's save is queued when the read's result is
    // handled, which the last settle may only just have done: wait for it.
    ASSERT_TRUE(settle(*window));
    const std::optional<Json> rewritten = services::load_session(id);
    ASSERT_TRUE(rewritten) << "written anew at once";
    EXPECT_EQ((*rewritten)["turns"].size(), 3u);
    // Repeated because work queued while a result is handled can outlast the settle that handled
    // it; the list has to catch up with the rewritten session before its row is read.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(settle(*window));
    for (int i = 0; i < window->sessions()->count(); ++i) {
        const QListWidgetItem* item = window->sessions()->item(i);
        // Found by id, since saving may have moved the row.
        if (components::SessionList::session_id_of(item).toString().toStdString() == id) {
            EXPECT_EQ(item->text().toStdString(), "挖沟槽土方 第0轮") << "no longer listed as damaged";
        }
    }

    window->select_session(qs(lost));
    ASSERT_TRUE(settle(*window));
    // The failed opening leaves the rebuilt session in place.
    EXPECT_EQ(core::get_text(*window->session(), "id"), id);
    EXPECT_TRUE(any_contains(label_texts(window->feed()), "没有可以用来恢复的轮次记录"));
}

// A description sent while a picked history session is still being read
// waits for it (the reading is shown) and goes into that session; a new
// conversation started meanwhile drops the reading.
TEST_F(MainWindowTest, ASendDuringAHistoryLoadWaitsForItAndGoesIntoIt) {
    const std::string id = stored_session(2);
    window->refresh_sessions();
    ASSERT_TRUE(settle(*window));
    // No settle follows, so the reading is still under way when the description is sent below.
    window->select_session(qs(id));
    EXPECT_TRUE(window->history_loading());
    EXPECT_NE(window->feed()->transient_card(), nullptr) << "the reading is shown";
    type_and_send("配电箱安装");
    EXPECT_TRUE(jobs.started.empty());
    // The text stays in the input until it is really sent, so a failed reading cannot lose it.
    EXPECT_EQ(window->composer()->text(), QStringLiteral("配电箱安装"));
    EXPECT_TRUE(any_contains(label_texts(window->feed()), SEND_AFTER_LOAD_TEXT));
    // Once the reading is in, the waiting send goes out by itself; the test does not call send
    // again.
    ASSERT_TRUE(settle(*window));
    ASSERT_EQ(jobs.started.size(), 1u);
    ASSERT_TRUE(window->session());
    EXPECT_EQ(core::get_text(*window->session(), "id"), id);
    const Json& turns = (*window->session())["turns"];
    // Two stored turns plus the one just sent. Had the send not waited, it would have opened a
    // conversation of its own.
    ASSERT_EQ(turns.size(), 3u);
    EXPECT_EQ(core::get_text(turns[2], "display_query"), "配电箱安装");
    EXPECT_EQ(window->turn_widgets().size(), 3u);
    // Ends the running request so that the next part starts from an idle window.
    window->on_local_result(jobs.started[0].request_id, trench_result());
    ASSERT_TRUE(settle(*window));

    const std::string other = stored_session(1);
    window->select_session(qs(other));
    // Called before the reading is handled. When its result arrives, it must not replace the new
    // conversation.
    window->new_session();
    ASSERT_TRUE(settle(*window));
    EXPECT_FALSE(window->session()) << "the new conversation stays";
    EXPECT_FALSE(window->history_loading());

    // A pick that cannot be opened sends nothing: the text stays for the
    // user to send where they choose.
    const std::string broken = stored_session(1);
    test::write_text(foundation::sessions_dir() / (broken + ".json"), "garbage");
    std::filesystem::remove(foundation::sessions_dir() / (broken + ".bak"));
    std::filesystem::remove_all(foundation::sessions_dir() / (broken + services::TURNS_FOLDER_SUFFIX));
    window->select_session(qs(broken));
    type_and_send("配电箱安装");
    ASSERT_TRUE(settle(*window));
    // Still the one job from the first part: the send that waited for the broken session is
    // dropped rather than sent elsewhere.
    EXPECT_EQ(jobs.started.size(), 1u);
    EXPECT_EQ(window->composer()->text(), QStringLiteral("配电箱安装"));
    EXPECT_FALSE(window->history_loading());
}

// A follow-up folded into a long earlier request can pass 500 characters:
// the window says so before sending, and nothing is stored.
TEST_F(MainWindowTest, AFollowUpThatFoldsPastTheLimitIsRefusedBeforeSending) {
    // The base has 5 characters and each round of the loop adds 7, so 70 rounds give 5 + 490 =
    // 495. The prefix call then cuts this to exactly 490, ten below the limit.
    std::string earlier = "挖沟槽土方";
    while (core::length(earlier) < 490) earlier += "，人工配合清底";
    earlier = core::prefix(earlier, 490);
    type_and_send(earlier);
    window->on_local_result(jobs.started.at(0).request_id, trench_result(earlier));
    const std::size_t turns = (*window->session())["turns"].size();

    // On its own this follow-up has 21 characters and would pass. What is measured is the request
    // it forms together with the earlier 490 characters, which goes past 500.
    type_and_send("按之前那个做法，改成四类土并且外运十五公里");
    EXPECT_EQ(jobs.started.size(), 1u);
    // The count is compared with the one taken before the send, so a refused follow-up may not
    // leave a turn without a request.
    EXPECT_EQ((*window->session())["turns"].size(), turns);
    EXPECT_EQ(window->composer()->text(), QStringLiteral("按之前那个做法，改成四类土并且外运十五公里"));
    EXPECT_TRUE(any_contains(label_texts(window->feed()), "补充后的完整描述超过 500 字"));
}

// Closing while the last save is still being written loses nothing.
TEST_F(MainWindowTest, ClosingRightAfterAResultKeepsIt) {
    type_and_send("挖沟槽土方");
    const std::string id = core::get_text(*window->session(), "id");
    // No settle from here to the read below: closing and destroying the window has to finish the
    // save that this result started.
    window->on_local_result(jobs.started.at(0).request_id, trench_result());
    window->close();
    // The session is read only after the window is gone, so nothing can still be written on its
    // behalf by a later event.
    window.reset();
    const std::optional<Json> saved = services::load_session(id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(core::get_text((*saved)["turns"][0], "status"), "local_ready");
    EXPECT_TRUE((*saved)["turns"][0]["final_result"].is_object());
}

TEST_F(MainWindowTest, TheCatalogueCountsAreGroupedByThousands) {
    struct Case {
        long long quotas;
        long long bills;
        const char* label;
    };
    // Covers two, one and no separators: 1234567 becomes 1,234,567, 6000 becomes 6,000, and 12 and
    // 100 stay as they are.
    for (const Case& c :
         {Case{37988, 6000, "定额 37,988 条\n清单 6,000 条"}, Case{1234567, 12, "定额 1,234,567 条\n清单 12 条"},
          Case{100, 999999, "定额 100 条\n清单 999,999 条"}}) {
        // Delivers the counts through the slot the background load uses, so no catalogue file is
        // needed.
        window->on_sidebar_data(Json::array(), Json{{"quotas", c.quotas}, {"bills", c.bills}, {"resources", nullptr}});
        EXPECT_EQ(window->library_label()->text().toStdString(), c.label);
    }
}

// Whatever stands in the catalogue's place, the sidebar says what every
// analysis meets: the same check, its Chinese sentence, never "built in" and
// never the check's technical words. A pipe or a device does not block it.
TEST_F(MainWindowTest, TheSidebarStateComesFromTheCheckTheAnalysisMakes) {
    test::TempDir dir;
    const std::filesystem::path file = dir / "henglan_quota.sqlite";
    // Builds a real SQLite file with the given user_version and tables, so a case can vary the
    // version mark and the table set separately. A previous file is removed first, since creating
    // a table that already exists would fail.
    const auto catalogue_of = [&](const char* version, const char* tables) {
        std::filesystem::remove_all(file);
        catalogue::Connection db = catalogue::open_for_writing(file);
        db.exec(std::string("PRAGMA user_version = ") + version);
        db.exec(tables);
    };
    struct Case {
        const char* what;
        // Puts the case's object at the shared path and expects the path to be free. An ASSERT
        // inside it leaves only this function, not the test.
        std::function<void()> make;
    };
    const Case cases[] = {
        {"an older schema", [&] { catalogue_of("2", "CREATE TABLE chunks(chunk_id TEXT)"); }},
        {"no schema mark", [&] { catalogue_of("0", "CREATE TABLE other(x)"); }},
        {"missing tables", [&] { catalogue_of("3", "CREATE TABLE chunks(chunk_id TEXT)"); }},
        {"a folder", [&] { std::filesystem::create_directories(file / "inside"); }},
        {"a text file", [&] { test::write_text(file, std::string(4096, 't')); }},
        {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", file); }},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
    };
    // Takes the place of the fixture's path for this test. It is declared after the folder, so it
    // is undone before the folder is removed.
    test::ScopedEnv use("HENGLAN_QUOTA_DB", file.string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Handles whatever the last case left: a file, a folder with contents, a pipe, or a link,
        // which is removed itself without touching its target.
        std::filesystem::remove_all(file);
        c.make();
        // Every case uses the same path, so what was remembered about the previous object there
        // must not answer for the new one.
        catalogue::reset_schema_signature_for_testing();
        std::string analysis_meets;
        // The expected sentence is not written out here: it is taken from the failure an analysis
        // would hit, so sidebar and analysis cannot drift apart unnoticed. A case that connects
        // without a failure is an error in itself.
        try {
            catalogue::connect_database();
            ADD_FAILURE() << "the catalogue passed";
        } catch (const std::exception& e) {
            analysis_meets = catalogue::catalogue_failure_text(e);
        }
        window->refresh_sessions();
        // A load still running when this one was asked for is followed by
        // another: settled until the last one is in.
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(settle(*window));
        const std::string label = window->library_label()->text().toStdString();
        EXPECT_EQ(label, "资料库无法使用：" + analysis_meets);
        EXPECT_EQ(label.find("已内置"), std::string::npos);
        for (const char* technical : {"schema", "quota_items", "chunks", "database"})
            EXPECT_EQ(label.find(technical), std::string::npos) << label;
    }
    // The last case leaves a pipe at the path; it is taken away before the fixture destroys the
    // window.
    std::filesystem::remove_all(file);
}

TEST(ClarificationChain, AnswersBindOnlyWhenShortAndTheWalkEndsAtACycle) {
    EXPECT_TRUE(merge_selected_clarification(trench_result(), "三类土", "Q1"));
    std::string long_answer;
    // 81 characters is refused as an answer to a question, while the three characters of 三类土 bind.
    // An unknown question id and a missing result bind nothing either.
    for (int i = 0; i < 81; ++i) long_answer += "土";
    EXPECT_FALSE(merge_selected_clarification(trench_result(), long_answer, "Q1"));
    EXPECT_FALSE(merge_selected_clarification(trench_result(), "三类土", "Q9"));
    EXPECT_FALSE(merge_selected_clarification(nullptr, "三类土", "Q1"));

    // Builds the few fields the chain functions are given here. An empty replaces makes a root
    // turn without edits; otherwise the edit links the turn to the one it replaces.
    auto turn = [](const char* id, const char* query, const char* replaces, const char* answer) {
        Json edits = Json::array();
        if (*replaces != '\0') {
            edits.push_back(Json{{"type", "clarification_response"},
                                 {"question_id", "Q1"},
                                 {"label", "土类别"},
                                 {"answer", answer},
                                 {"replaces_turn_id", replaces}});
        }
        return Json{{"turn_id", id}, {"query", query}, {"human_edits", edits}};
    };
    // Here a replaces b and b replaces a. Each turn is taken once, giving 2, and the walk stops
    // instead of going round for good.
    const Json cycle = Json::array({turn("a", "甲", "b", "x"), turn("b", "乙", "a", "y")});
    EXPECT_EQ(turn_lineage(cycle, "a").size(), 2u);

    // The chain is c to b to a, with the same answer given twice.
    const Json chain = Json::array({turn("a", "挖沟槽土方", "", ""), turn("b", "挖沟槽土方 三类土", "a", "三类土"),
                                    turn("c", "挖沟槽土方 三类土", "b", "三类土")});
    // The result is the root query with the answer once, though b and c both carry it.
    EXPECT_EQ(effective_clarification_query(chain, "c", "三类土"), "挖沟槽土方 三类土");
    // With 三类土 named as the previous answer, 四类土 takes its place: the query does not grow with
    // each correction.
    EXPECT_EQ(effective_clarification_query(chain, "c", "四类土", "三类土"), "挖沟槽土方 四类土");
    const auto [text, lines] = analysis_request_display(chain, "c");
    // The text shown is that of the root turn; the answers become separate lines, and two equal
    // answers to Q1 give one line.
    EXPECT_EQ(text, "挖沟槽土方");
    EXPECT_EQ(lines, std::vector<std::string>{"土类别：三类土"});
}

TEST_F(MainWindowTest, RefusedConfirmationStaysUnconfirmedAndWritesNothing) {
    type_and_send("挖沟槽土方");
    window->on_local_result(jobs.started.at(0).request_id, trench_result());
    const std::string turn_id = core::get_text(stored_turn(), "turn_id");
    // Taken before the attempt: an equal revision afterwards shows that the refusal did not count
    // as a change to the session.
    const long long revision = core::get_int(*window->session(), "revision");
    // The canned proposal still waits for an answer and names no bill, so asking for confirmation
    // must leave it as it was.
    window->set_proposal_confirmation(qs(turn_id), 0, true);
    EXPECT_FALSE(core::truthy(stored_turn()["final_result"]["proposals"][0]["confirmed"]));
    EXPECT_EQ(core::get_int(*window->session(), "revision"), revision);
    // The result holds one proposal, so index 7 points past its end and must do no harm.
    window->set_proposal_confirmation(qs(turn_id), 7, true);  // out of range: ignored
}

TEST_F(MainWindowTest, ALocalResultThatPassesTheGateIsConfirmedOnItsCard) {
    // Starts from the canned result and changes what blocks confirmation: the question goes, the
    // proposal becomes ready_for_review, it names a record that bills really holds, and it gets a
    // main quota line.
    Json result = trench_result();
    result["clarification_questions"] = Json::array();
    result["bills"] = Json::array({Json{{"record_id", "bill:2024:3"}, {"code", "010101003"}, {"title", "挖沟槽土方"}}});
    result["proposals"] = Json::array(
        {Json{{"work_item_id", "W1"},
              {"status", "ready_for_review"},
              {"bill_record_id", "bill:2024:3"},
              {"bill_code", "010101003"},
              {"bill_title", "挖沟槽土方"},
              {"bill_unit", "m3"},
              {"quota_lines",
               Json::array({Json{
                   {"record_id", "quota:25001:9"}, {"code", "1-1-9"}, {"title", "人工挖沟槽"}, {"role", "main"}}})}}});
    type_and_send("挖沟槽土方");
    window->on_local_result(jobs.started.at(0).request_id, result);
    window->on_ai_skipped(jobs.started[0].request_id);
    QWidget* card = window->turn_widgets().begin()->second.result;
    ASSERT_NE(card, nullptr);
    // Looked up by object name and clicked, so the path from the card's button to the stored
    // session is covered, not only the window's method.
    auto* confirm = card->findChild<QPushButton*>(QStringLiteral("confirmButton"));
    ASSERT_NE(confirm, nullptr);
    confirm->click();
    EXPECT_TRUE(core::truthy(stored_turn()["final_result"]["proposals"][0]["confirmed"]));
    ASSERT_TRUE(settle(*window));
    // Checks the file too, because a confirmation kept only in memory would be lost with the
    // window.
    const std::optional<Json> saved = services::load_session(core::get_text(*window->session(), "id"));
    ASSERT_TRUE(saved);
    ASSERT_EQ(core::get_list(*saved, "turns").size(), 1u);
    EXPECT_TRUE(core::truthy(saved->at("turns")[0]["final_result"]["proposals"][0]["confirmed"]));
}

TEST_F(MainWindowTest, DeletingTheOpenSessionStopsItsRequestAndShowsTheWelcome) {
    type_and_send("挖沟槽土方");
    const core::CancelFlag cancel = jobs.started.at(0).cancel;
    // Hands the sidebar one row carrying the open session's id, so selecting row 0 selects that
    // session without waiting for a background load.
    window->on_sidebar_data(
        Json::array({services::SessionSummary{core::get_text(*window->session(), "id"), "挖沟槽土方", 1.0}.to_dict()}),
        Json::object());
    window->sessions()->setCurrentRow(0);
    QString asked;
    // Replaces the question to the user, which would otherwise need somebody to answer it, and
    // notes the title it was asked with.
    window->confirm_delete = [&asked](const QString& title) {
        asked = title;
        return true;
    };
    window->delete_selected_session();
    EXPECT_EQ(asked, QStringLiteral("挖沟槽土方"));
    EXPECT_TRUE(cancel.is_set());
    // The request has to leave the pending ones together with its session; otherwise a late answer
    // could bring back a conversation that was just deleted.
    EXPECT_TRUE(window->pending().empty());
    EXPECT_FALSE(window->busy());
    EXPECT_FALSE(window->session());
    EXPECT_TRUE(window->turn_widgets().empty());
    EXPECT_TRUE(services::list_sessions().empty());

    // Would decline if it were asked. With no row selected the call has to return without effect.
    window->confirm_delete = [](const QString&) { return false; };
    window->delete_selected_session();  // nothing selected any more
}

TEST_F(MainWindowTest, LayoutFollowsTheWidthAndTheCollapsedSidebar) {
    window->show();
    struct Case {
        int width;
        bool collapsed;
        int sidebar;
        int margin;
        int composer;
    };
    // 1160 is the first width with the wide layout. At 980 the open sidebar leaves 980 - 224 =
    // 756, too little for a composer of 760, so 696 is expected. Collapsed to 72 it leaves 908,
    // and the composer is back at 760.
    for (const Case& c : {Case{1280, false, 252, 32, 760}, Case{1160, false, 252, 32, 760},
                          Case{980, false, 224, 20, 696}, Case{980, true, 72, 20, 760}}) {
        // State and size are set first and the geometry is applied last, since the result depends
        // on both of them.
        window->set_sidebar_collapsed(c.collapsed);
        window->resize(c.width, 820);
        window->apply_sidebar_geometry();
        SCOPED_TRACE(c.width);
        EXPECT_EQ(window->sidebar()->width(), c.sidebar);
        EXPECT_EQ(window->content_layout()->contentsMargins().left(), c.margin);
        EXPECT_EQ(window->composer()->minimumWidth(), c.composer);
        EXPECT_EQ(window->ai_status()->maximumWidth(), c.width < 1160 ? 100 : 112);
        // Compact puts the filter bar on a second header row.
        int row = 0, column = 0, row_span = 0, column_span = 0;
        // Qt reports the cell through the four output variables; only the row matters here.
        window->header_grid()->getItemPosition(window->header_grid()->indexOf(window->filter_bar()), &row, &column,
                                               &row_span, &column_span);
        EXPECT_EQ(row, c.width < 1160 ? 1 : 0);
    }
    // The last case left the sidebar collapsed. Opening it must bring the session list back.
    window->set_sidebar_collapsed(false);
    EXPECT_FALSE(window->sessions()->isHidden());
}

TEST_F(MainWindowTest, PillFollowsTheConnectionState) {
    struct Case {
        bool enabled;
        const char* model;
        const char* state;
        const char* text;
    };
    // The pill needs both the switch and a model name. The last two rows get a good AI answer and
    // still read 未启用, one for lack of a model, the other because AI is off.
    for (const Case& c :
         {Case{true, "m", "connected", "●  AI 已连接"}, Case{true, "m", "unavailable", "○  AI 暂不可用"},
          Case{true, "m", "configured", "○  AI 已配置"}, Case{true, "", "connected", "○  AI 未启用"},
          Case{false, "m", "connected", "○  AI 未启用"}}) {
        window->settings()["ai_enabled"] = c.enabled;
        window->settings()["ai_model"] = c.model;
        window->settings()["ai_provider"] = "deepseek";
        // Drive the state through the slots that set it.
        type_and_send("挖沟槽土方");
        const long long id = jobs.started.back().request_id;
        // One request per row, ended in the way that leads to the wanted state. The row for the
        // configured state comes right after a failed one, so the pill must not hang on to 暂不可用
        // there.
        if (std::string(c.state) == "connected") {
            window->on_ai_answer(id, "## 结论\n- 已形成可复核的清单与定额组合建议。", Json::object());
        } else if (std::string(c.state) == "unavailable") {
            window->on_ai_error(id, "HTTP 503", Json{{"failure_category", "HTTP_ERROR"}});
        } else {
            window->cancel_active();
            window->new_session();
        }
        SCOPED_TRACE(c.text);
        EXPECT_EQ(window->ai_status()->text(), qs(c.text));
    }
    // The summary of the latest run ends the tooltip.
    window->settings()["ai_enabled"] = true;
    window->settings()["ai_model"] = "m";
    type_and_send("挖沟槽土方");
    window->on_ai_answer(jobs.started.back().request_id, "## 结论", Json::object());
    EXPECT_TRUE(
        window->ai_status()->toolTip().contains(QStringLiteral("；最近一轮：AI 主分析已完成，但结果仍待人工确认")));
    EXPECT_TRUE(window->ai_status()->accessibleName().startsWith(QStringLiteral("AI 已连接。DeepSeek")));
}

TEST_F(MainWindowTest, FirstUseGuideOpensBelowItsVersionAndAcceptingStoresIt) {
    test::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");  // the guide skips only the offscreen platform
    // Versions 0 and 1 are below the current guide and open it; 2 does not.
    for (const int version : {0, 1, 2}) {
        // Changes only the window's settings in memory. For version 2 the settings on disk
        // therefore still give 0, as no guide was accepted to store anything.
        window->settings()["onboarding_version"] = version;
        bool shown = false;
        // Accepts every guide as soon as its loop runs, a guide opened inside
        // another one included, so the call below always returns; the timer
        // stops once it has, so a version that shows nothing leaves it unused.
        QTimer accept;
        // The guide is looked for by name: which window is active depends on
        // what earlier tests of the process left open.
        QObject::connect(&accept, &QTimer::timeout, [&shown] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QDialog*>(top);
                if (!dialog || !dialog->isVisible() || dialog->objectName() != QStringLiteral("onboardingDialog")) {
                    continue;
                }
                shown = true;
                dialog->accept();
                return;
            }
        });
        // An interval of 0 fires as soon as an event loop runs. It must be started before the next
        // call, because an open guide blocks that call in a loop of its own.
        accept.start(0);
        window->maybe_show_onboarding();
        accept.stop();
        drain();
        SCOPED_TRACE(version);
        EXPECT_EQ(shown, version < 2);
        EXPECT_EQ(core::get_int(foundation::load_settings(), "onboarding_version"), version < 2 ? 2 : 0);
        // Puts the stored version back, so a 2 saved in this round cannot pass for the outcome of
        // the next one.
        foundation::save_settings(foundation::default_settings());
    }
}

// The clarification panels a card of the feed holds.
std::vector<components::ClarificationPanel*> panels_of(QWidget* card) {
    std::vector<components::ClarificationPanel*> out;
    // A turn without a result card has no panels; the caller checks the size before taking the
    // first.
    if (card == nullptr) return out;
    for (auto* panel : card->findChildren<components::ClarificationPanel*>()) out.push_back(panel);
    return out;
}

// Chooses the option and confirms it, as the user does.
void answer_in_panel(components::ClarificationPanel* panel, const QString& option) {
    // Two passes, because choosing and submitting are separate steps. The option must equal the
    // button's text exactly, and the buttons are looked up anew for the submit, after the choice
    // has had its effect.
    for (QPushButton* button : panel->findChildren<QPushButton*>()) {
        if (button->objectName() == QStringLiteral("choiceButton") && button->text() == option) button->click();
    }
    for (QPushButton* button : panel->findChildren<QPushButton*>()) {
        if (button->objectName() == QStringLiteral("clarificationChoiceSubmitButton")) button->click();
    }
}

TEST_F(MainWindowTest, AnAnswerGivenWhileAnotherRequestRunsStaysAnswerable) {
    type_and_send("挖沟槽土方");
    window->on_local_result(jobs.started.at(0).request_id, trench_result());
    window->on_ai_skipped(jobs.started[0].request_id);
    const std::string answered = core::get_text(stored_turn(0), "turn_id");
    // An unrelated request occupies the window, while the card of the first turn with its open
    // question stays on screen.
    type_and_send("配电箱安装");
    ASSERT_TRUE(window->busy());
    // AI is off: the waiting composer speaks of the local analysis.
    EXPECT_EQ(window->composer()->step_line()->text(), QStringLiteral("步骤 2-3/4  ·  正在进行本地分析"));

    auto panels = panels_of(window->turn_widgets().at(answered).result);
    ASSERT_EQ(panels.size(), 1u);
    answer_in_panel(panels[0], QStringLiteral("三类土"));
    // Still the two requests from before: the answer is turned away, the panel is not final, and
    // its state line tells the user to wait.
    EXPECT_EQ(jobs.started.size(), 2u);
    EXPECT_FALSE(panels[0]->is_final());
    EXPECT_EQ(panels[0]->state_line()->text(), QStringLiteral("请等待当前分析结束后再提交"));

    // Once the other request is done the same panel takes the answer.
    window->on_local_result(jobs.started[1].request_id, trench_result("配电箱安装"));
    window->on_ai_skipped(jobs.started[1].request_id);
    // Uses the same panel pointer as before, so the panel must have survived the other request and
    // accept a submit after the refused one.
    answer_in_panel(panels[0], QStringLiteral("三类土"));
    ASSERT_EQ(jobs.started.size(), 3u);
    EXPECT_EQ(jobs.started[2].description, "挖沟槽土方 三类土");
    EXPECT_EQ(window->turn_widgets().count(answered), 0u);
}

TEST_F(MainWindowTest, StoppingGivesTheTextBackAndReopenedTurnsSayHowTheyEnded) {
    window->settings()["ai_provider"] = "ccswitch";
    type_and_send("挖沟槽土方");
    // The stopped request's text returns to the composer, so it can be corrected and sent again
    // without typing.
    window->cancel_active();
    EXPECT_EQ(window->composer()->text(), QStringLiteral("挖沟槽土方"));
    EXPECT_FALSE(window->composer()->is_busy());

    // The session collects four turns with four endings: stopped, failed in the local search,
    // failed in the AI call, and still running.
    type_and_send("配电箱安装");
    window->on_search_error(jobs.started.at(1).request_id, "资料库文件损坏");
    type_and_send("屋面防水");
    window->on_ai_error(jobs.started.at(2).request_id, "ccSwitch（本机） HTTP 503",
                        Json{{"failure_category", "HTTP_ERROR"}});
    // The texts shown live are kept, so the reopened turn can be held against them word for word.
    const auto live_notice = label_texts(window->feed()->transient_card());
    ASSERT_FALSE(live_notice.empty());
    type_and_send("外墙涂料");  // still running when the session is reopened
    const std::string session_id = core::get_text(*window->session(), "id");

    window->new_session();
    window->select_session(qs(session_id));
    // There is no settle since the selection, so the session with its running request has to be on
    // screen at once, not after a background read.
    window->show_earlier_turns();  // the oldest turn is drawn on demand
    ASSERT_EQ(window->turn_widgets().size(), 4u);
    std::vector<std::vector<std::string>> notices;
    for (const Json& turn : core::get_list(*window->session(), "turns")) {
        const TurnWidgets& cards = window->turn_widgets().at(core::get_text(turn, "turn_id"));
        std::vector<std::string> texts;
        for (const auto& card : cards.ai) {
            // label_texts gives only labels inside a card. A notice that is itself a label is
            // added by the cast that follows.
            for (const std::string& text : label_texts(card)) texts.push_back(text);
            if (auto* label = qobject_cast<QLabel*>(card.data())) texts.push_back(label->text().toStdString());
        }
        notices.push_back(texts);
    }
    // Compares the whole list, so a second notice on the same turn would fail as well.
    EXPECT_EQ(notices[0], std::vector<std::string>{"本轮分析已取消，本地资料不会被修改。"});
    EXPECT_EQ(notices[1], std::vector<std::string>{"本地资料检索失败：资料库文件损坏"});
    EXPECT_EQ(notices[2], live_notice);
    EXPECT_TRUE(notices[3].empty());  // its request still runs in this window

    // In a later run nothing answers the fourth turn any more.
    ASSERT_TRUE(settle(*window));
    // A second window on the same data folder stands for a later start of the program: it has no
    // pending requests, so the unfinished turn in the file belongs to nobody. The settle above
    // makes sure that the file is complete.
    auto later = std::make_unique<QuotaQtApp>(jobs.starter());
    later->select_session(qs(session_id));
    ASSERT_TRUE(settle(*later));
    ASSERT_TRUE(later->session());
    const TurnWidgets& unfinished =
        later->turn_widgets().at(core::get_text(core::get_list(*later->session(), "turns")[3], "turn_id"));
    // Exactly one notice, and it is itself a QLabel, so the text is read from it directly.
    ASSERT_EQ(unfinished.ai.size(), 1u);
    EXPECT_EQ(qobject_cast<QLabel*>(unfinished.ai[0].data())->text(),
              QStringLiteral("本轮分析没有完成（程序当时已关闭）；可重新发送。"));
}

TEST_F(MainWindowTest, AFailedSaveLeavesTheWaitingCardOfTheRunningRequest) {
    type_and_send("挖沟槽土方");
    const std::string id = core::get_text(*window->session(), "id");
    // The session was deleted meanwhile (its tombstone stands): the save fails.
    const std::filesystem::path tombstone = foundation::sessions_dir() / (id + ".tombstone");
    // An empty file is enough: its name, built from the session id, marks the session as deleted
    // and makes the next save fail.
    test::write_text(tombstone, "");
    QWidget* waiting = window->feed()->transient_card();
    ASSERT_NE(waiting, nullptr);
    window->save_session();
    ASSERT_TRUE(settle(*window));
    // The same card object is still there, so the failed save neither replaced it nor redrew it.
    EXPECT_EQ(window->feed()->transient_card(), waiting);
    EXPECT_TRUE(window->waiting());
    // 3000 ms after the send, shown as 3 秒: the failed save did not restart or stop the count
    // either.
    now_ms += 3000.0;
    window->update_waiting_progress();
    EXPECT_TRUE(any_contains(label_texts(window->feed()->transient_card()), "3 秒"));
    // The notice follows the outcome.
    window->on_local_result(jobs.started.at(0).request_id, trench_result());
    window->on_ai_skipped(jobs.started[0].request_id);
    // The notice about the deleted session is expected only now, after the request has ended and
    // the queued work is done.
    ASSERT_TRUE(settle(*window));
    EXPECT_TRUE(any_contains(label_texts(window->feed()), "这条会话已从历史中删除"));
    std::filesystem::remove(tombstone);
}

TEST_F(MainWindowTest, ExportWritesTheSessionWhereTheUserChooses) {
    std::vector<std::string> told;
    // Takes the place of message boxes and records each one as title and text joined by a bar,
    // with a prefix for warnings.
    window->notify = [&told](bool warning, const std::string& title, const std::string& text) {
        told.push_back(std::string(warning ? "warning " : "") + title + "|" + text);
    };
    int asked = 0;
    test::TempDir folder;
    // Given without a suffix: the export adds .md to it, as the written path below shows.
    std::filesystem::path answer = folder / "底稿";
    // Captures answer by reference, so each later assignment to it changes where the next export
    // goes.
    window->choose_export_path = [&](const QString& suggested) {
        ++asked;
        EXPECT_TRUE(suggested.endsWith(QStringLiteral("挖沟槽土方.md"))) << suggested.toStdString();
        return QString::fromStdString(answer.string());
    };

    // Without an open session the user is told so and is not asked for a place first.
    window->export_session();  // nothing to export yet
    EXPECT_EQ(asked, 0);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].rfind("导出|当前没有可导出的分析记录", 0), 0u);

    type_and_send("挖沟槽土方");
    window->on_local_result(jobs.started.at(0).request_id, trench_result());
    window->on_ai_skipped(jobs.started[0].request_id);
    window->export_session();
    const std::filesystem::path written = folder / "底稿.md";
    ASSERT_TRUE(std::filesystem::exists(written));
    // The document is the session's export; only the time of export may differ.
    auto without_time = [](const std::string& text) {
        std::string out;
        for (const std::string& line : core::split(text, "\n"))
            if (line.rfind("- 导出时间：", 0) != 0) out += line + "\n";
        return out;
    };
    EXPECT_EQ(without_time(test::read_text(written)),
              without_time(services::export_session_markdown(*window->session())));
    EXPECT_NE(test::read_text(written).find("## 第 1 轮"), std::string::npos);
    EXPECT_EQ(told.back(), "导出 Markdown|已导出到 " + written.string());

    // The CSV table: the rows of "复制全部", with the byte-order mark.
    answer = folder / "底稿.csv";
    window->export_session();
    const std::string csv = test::read_text(folder / "底稿.csv");
    EXPECT_EQ(csv, services::export_session_csv(*window->session()));
    // The file begins with the three bytes of the UTF-8 byte-order mark, directly followed by the
    // header row.
    EXPECT_EQ(csv.rfind("\xEF\xBB\xBF序号,施工事项,类型,编码", 0), 0u);
    EXPECT_EQ(told.back(), "导出 CSV 表格|已导出到 " + (folder / "底稿.csv").string());

    // A place that cannot be written: a Chinese message, nothing else.
    test::write_text(folder / "文件", "x");
    answer = folder / "文件" / "底稿.md";
    window->export_session();
    EXPECT_EQ(told.back().rfind("warning 导出失败|会话未能导出到 " + answer.string(), 0), 0u) << told.back();

    // Cancelled in the dialog: nothing is written or said.
    const std::size_t said = told.size();
    // An empty path is how the chooser reports that the user cancelled.
    answer.clear();
    window->export_session();
    EXPECT_EQ(told.size(), said);
}

TEST_F(MainWindowTest, CatalogueFactsArriveWithTheHistoryAndRefuseMissingEditions) {
    // The slot brings the sessions and the catalogue facts together. The editions listed here are
    // what the following sends are checked against.
    window->on_sidebar_data(
        Json::array(),
        Json{{"quotas", 68},
             {"bills", 1234567},
             {"catalogue_found", true},
             {"editions", Json{{"quota", Json::array({"2020", "2025"})}, {"standard", Json::array({"2024"})}}}});
    EXPECT_EQ(window->library_label()->text(), QStringLiteral("定额 68 条\n清单 1,234,567 条"));

    struct Case {
        const char* quota;
        const char* standard;
        const char* refusal;  // empty: sent
    };
    // Each refusal names the missing edition and the ones available. With both missing, the two
    // parts are joined into one sentence. The accepted pair stands last, because its request keeps
    // running and would hold up further sends.
    const Case cases[] = {
        {"2016", "2024", "当前资料库没有定额 2016 的资料（资料库中有：定额 2020、2025）。请在顶部改选版本后再分析。"},
        {"2025", "2013", "当前资料库没有清单 2013 的资料（资料库中有：清单 2024）。请在顶部改选版本后再分析。"},
        {"2016", "2013",
         "当前资料库没有定额 2016、清单 2013 的资料（资料库中有：定额 2020、2025；清单 "
         "2024）。请在顶部改选版本后再分析。"},
        {"2020", "2024", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.quota) + " " + c.standard);
        // Chosen by the item's stored data, the bare year, and not by the text shown in the box.
        window->edition()->setCurrentIndex(window->edition()->findData(QString::fromLatin1(c.quota)));
        window->standard()->setCurrentIndex(window->standard()->findData(QString::fromLatin1(c.standard)));
        const std::size_t started = jobs.started.size();
        type_and_send("挖沟槽土方");
        if (*c.refusal != '\0') {
            EXPECT_EQ(jobs.started.size(), started);
            EXPECT_TRUE(any_contains(label_texts(window->feed()), c.refusal));
            // A refused description stays in the input, ready to be sent again after another
            // edition is chosen.
            EXPECT_EQ(window->composer()->text(), QStringLiteral("挖沟槽土方"));
        } else {
            EXPECT_EQ(jobs.started.size(), started + 1);
        }
    }
    // Lists not read yet refuse nothing.
    EXPECT_EQ(missing_edition_text(Json::object(), "2016", "定额 2016", "2013", "清单 2013"), "");
}

TEST_F(MainWindowTest, AMissingCatalogueIsSaidOnceWithWhereItIsLookedFor) {
    const Json missing = Json{{"quotas", nullptr}, {"bills", nullptr}, {"catalogue_found", false}};
    // Delivered twice, as happens when the sidebar is loaded again; the second delivery must not
    // add a second notice.
    window->on_sidebar_data(Json::array(), missing);
    window->on_sidebar_data(Json::array(), missing);
    EXPECT_EQ(window->library_label()->text(), QStringLiteral("未找到资料库\n清单与定额暂不可用"));
    int notices = 0;
    for (QFrame* notice : window->feed()->findChildren<QFrame*>(QStringLiteral("nextStepNotice"))) {
        const std::string name = notice->accessibleName().toStdString();
        // Other notices may share the object name, so only those that open with the
        // missing-catalogue sentence are counted.
        if (name.rfind("未找到资料库。", 0) != 0) continue;
        ++notices;
        // The places in the lookup order, the variable's file first.
        const std::size_t named = name.find("1. /nonexistent/henglan_quota.sqlite");
        EXPECT_NE(named, std::string::npos) << name;
        // Position in the text stands for priority: the file named by the environment variable
        // must come before the second place searched.
        EXPECT_LT(named, name.find("2. "));
        EXPECT_NE(name.find("--demo"), std::string::npos);
    }
    EXPECT_EQ(notices, 1);
    // The welcome card stays: the notice is no transient card.
    EXPECT_EQ(window->feed()->transient_card(), nullptr);
}

// With the demo catalogue in use the welcome card offers the demo's own
// descriptions, which it answers whole.
TEST_F(MainWindowTest, TheDemoWelcomeCardOffersTheDemoDescriptions) {
    std::vector<std::string> shown;
    {
        test::ScopedEnv demo("HENGLAN_DEMO_MODE", "1");
        // The variable is set only while the window is built, so the card's texts are settled
        // during construction. The new window is complete before the assignment destroys the one
        // made in SetUp.
        window = std::make_unique<QuotaQtApp>(jobs.starter());
    }
    // These are the example buttons of the welcome card; their texts are compared in order with
    // the demo's own list.
    for (QPushButton* button : window->feed()->findChildren<QPushButton*>(QStringLiteral("exampleButton")))
        shown.push_back(button->text().toStdString());
    EXPECT_EQ(shown, catalogue::demo_example_descriptions());
}

// Told while a request runs, the notice waits for its outcome instead of
// taking the waiting card's place.
TEST_F(MainWindowTest, AMissingCatalogueToldDuringARequestLeavesItsWaitingCard) {
    type_and_send("挖沟槽土方");
    QWidget* waiting = window->feed()->transient_card();
    ASSERT_NE(waiting, nullptr);
    window->on_sidebar_data(Json::array(), Json{{"catalogue_found", false}});
    EXPECT_EQ(window->feed()->transient_card(), waiting);
    // Searches the feed at each call, so the same check serves before and after the request's
    // outcome.
    const auto told = [&] {
        return !window->feed()->findChildren<QFrame*>(QStringLiteral("nextStepNotice")).isEmpty();
    };
    EXPECT_FALSE(told());
    // Ending the request is what lets the held-back notice appear; no second delivery of the
    // catalogue facts is needed.
    window->on_local_result(jobs.started.at(0).request_id, trench_result());
    window->on_ai_skipped(jobs.started[0].request_id);
    EXPECT_TRUE(told());
}

TEST(WindowSize, TheFirstWindowFitsTheAvailableScreen) {
    const QSize minimum(980, 680);
    struct Case {
        QSize available;
        QSize expected;
    };
    // The expected sizes leave 16 in width and 40 in height free, go no further than 1280 by 820
    // and no lower than the minimum. For 1366 by 728 that is 1350, cut to 1280, and 688. For 1024
    // by 700 it is 1008 and 660, raised to 680. At 800 by 560 the minimum wins both ways, although
    // it is larger than the screen.
    for (const Case& c :
         {Case{{1920, 1040}, {1280, 820}}, Case{{1366, 728}, {1280, 688}}, Case{{1280, 984}, {1264, 820}},
          Case{{1024, 700}, {1008, 680}}, Case{{800, 560}, {980, 680}}}) {
        EXPECT_EQ(initial_window_size(c.available, minimum), c.expected)
            << c.available.width() << "x" << c.available.height();
    }
}

// Finds guides by object name and visibility, as closed dialogs may still exist as objects. The
// order of top-level widgets says nothing about which was opened last.
std::vector<QDialog*> open_guides() {
    std::vector<QDialog*> out;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(top);
        if (dialog && dialog->isVisible() && dialog->objectName() == QStringLiteral("onboardingDialog")) {
            out.push_back(dialog);
        }
    }
    return out;
}

TEST_F(MainWindowTest, AGuideAskedForWhileOneIsOpenOpensNoSecond) {
    // The window's own start-up call comes on a real timer; left pending, it
    // could fire after the guide below closed and open one nobody shuts. Let
    // it come first, while the offscreen platform still makes it skip.
    QElapsedTimer since_start;
    // Measures real time, since the wait is for a real timer; the fixture's clock would stand
    // still here.
    since_start.start();
    while (since_start.elapsed() < 600) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    test::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");  // the guide skips only the offscreen platform
    window->settings()["onboarding_version"] = 0;
    // Inside the loop of the guide opened from the help, the start-up timer's
    // call and a second request for the guide come in. Broken, each opens a
    // guide of its own whose loop blocks the call; the closer, a timer of its
    // own, then shuts the newest guide, so the test ends either way.
    std::size_t most_open = 0;
    bool asked_again = false;
    bool calls_returned = false;
    const double deadline = core::monotonic_ms() + 5000.0;
    QTimer ask;
    ask.setSingleShot(true);
    // Runs inside the loop of the first guide. calls_returned turns true only if neither request
    // opened a guide of its own, because such a guide would block before the last line is reached.
    QObject::connect(&ask, &QTimer::timeout, [&] {
        asked_again = true;
        window->maybe_show_onboarding();
        window->show_onboarding(true);
        calls_returned = true;
    });
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        const std::vector<QDialog*> guides = open_guides();
        most_open = std::max(most_open, guides.size());
        if (guides.empty()) return;
        // The first time a guide is seen, the extra requests are set off and the guide is left
        // open, so that they meet it. The isActive check keeps a waiting request from being
        // started over.
        if (!asked_again) {
            if (!ask.isActive()) ask.start(0);
            return;
        }
        if (guides.size() > 1 || calls_returned || core::monotonic_ms() > deadline) {
            // The newest guide is the top of the modal stack.
            auto* newest = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            // The active modal widget could be something other than a guide; in that case one from
            // the list is closed instead.
            if (std::find(guides.begin(), guides.end(), newest) == guides.end()) newest = guides.back();
            // Rejected rather than accepted, since accepting would store the guide's version and
            // spoil the last two checks.
            newest->reject();
        }
    });
    // Has to run before the next line, which does not return until the closer has shut the guide.
    closer.start(0);
    window->show_onboarding(false);
    closer.stop();
    drain();
    EXPECT_TRUE(asked_again);
    EXPECT_TRUE(calls_returned);
    EXPECT_EQ(most_open, 1u);
    EXPECT_TRUE(open_guides().empty());
    // Nothing was accepted, so nothing was stored; the guide opens again later.
    EXPECT_EQ(core::get_int(foundation::load_settings(), "onboarding_version"), 0);
    EXPECT_EQ(core::get_int(window->settings(), "onboarding_version"), 0);
}

// A job that ignores its cancel flag until released and then reports to
// signals the window no longer has.
class BlockingJob : public QRunnable {
  public:
    // Both flags are shared with the test: one lets the job go on, the other tells that it came to
    // its end.
    BlockingJob(std::shared_ptr<std::atomic<bool>> release, std::shared_ptr<std::atomic<bool>> ended)
        : release_(std::move(release)), ended_(std::move(ended)) {}
    // Occupies a pool thread until release is set, yielding its time meanwhile. ended is stored
    // last, so seeing it true means the wait is over.
    void run() override {
        while (!release_->load()) QThread::yieldCurrentThread();
        ended_->store(true);
    }

  private:
    // Shared ownership, because the thread pool deletes the job after its run while the test still
    // reads the flags.
    std::shared_ptr<std::atomic<bool>> release_;
    std::shared_ptr<std::atomic<bool>> ended_;
};

TEST_F(MainWindowTest, ClosingWhileAJobBlocksEndsTheWaitAtItsBound) {
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // This starter puts a real job into the global thread pool instead of recording it. The pool
    // takes over the raw pointer, as a QRunnable is deleted automatically by default.
    auto blocking = std::make_unique<QuotaQtApp>(
        [&](const JobSpec&, WorkerSignals*) { QThreadPool::globalInstance()->start(new BlockingJob(release, ended)); });
    blocking->composer()->set_text(QStringLiteral("挖沟槽土方"));
    blocking->send();
    // Copied before closing, because the pending entry it comes from belongs to the window.
    const core::CancelFlag cancel = blocking->pending().begin()->second.cancel;
    blocking->close();
    EXPECT_TRUE(cancel.is_set());
    // The window must be destroyed while the job is still running, so its destructor may not wait
    // for the job without a limit.
    blocking.reset();
    // The job cannot end yet, so the wait gives up after 50 ms and reports false.
    EXPECT_FALSE(wait_for_background_work(50));
    // Has to come before the long wait: an unreleased job would use up the full minute here and
    // hold up the fixture's teardown as well.
    release->store(true);
    EXPECT_TRUE(wait_for_background_work(60000));
    EXPECT_TRUE(ended->load());
}

}  // namespace
}  // namespace yh::app
