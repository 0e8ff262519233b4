/*
 * Drives the main window with AI on and off and checks what the user sees against what the
 * session, its files and the log keep. One fixture covers settings and themes without running
 * jobs, two run the real analysis job against a fake chat server and a small catalogue, and the
 * last records jobs so that a test can report their outcome itself. Settings are saved before a
 * window is built, replies are queued before a description is sent, and a test waits until the
 * window is idle before it reads cards or turns. On teardown the window goes first, then
 * background work is waited for.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "ai/ai_env.h"
#include "app/background_tasks.h"
#include "app/main_window.h"
#include "app/settings_dialog.h"
#include "app/window_test_support.h"
#include "components/composer.h"
#include "components/message_feed.h"
#include "components/svg_icons.h"
#include "components/themed_controls.h"
#include "components/widget_text.h"
#include "core/text.h"
#include "fixtures/fixture_knowledge.h"
#include "fixtures/fixture_role_answers.h"
#include "foundation/credentials.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "foundation/settings.h"
#include "services/session_export.h"
#include "services/session_store.h"
#include "support/fake_chat_server.h"
#include "support/support.h"
#include "themes/frame_colors.h"

namespace yh::app {
namespace {

using components::qs;
using components::utf8;
using test::FakeChatServer;
using test::ScriptedReply;

// Finds the button by its accessible name at any depth and returns the first match, or null.
// with_settings_dialog uses the result without a check, so renaming that button breaks the tests
// built on it.
QPushButton* button_named(QWidget* root, const QString& accessible_name) {
    for (QPushButton* button : root->findChildren<QPushButton*>())
        if (button->accessibleName() == accessible_name) return button;
    return nullptr;
}

// Every label text under `root`, joined.
std::string texts_of(QWidget* root) {
    std::string out;
    if (root == nullptr) return out;
    // Hidden labels are included, so a check that some text is absent also covers labels that are
    // not on screen. The line break keeps the end of one label and the start of the next from
    // forming a match.
    for (QLabel* label : root->findChildren<QLabel*>()) out += utf8(label->text()) + "\n";
    return out;
}

// Picks the last notice that is visible within the feed, or the first one found if none is. With a
// hidden, a visible and another hidden notice it returns the second. isVisibleTo is asked about
// the feed, so the window itself need not be shown. Null means no notice at all.
QWidget* next_step_notice(components::MessageFeed* feed) {
    QWidget* found = nullptr;
    for (QWidget* child : feed->findChildren<QWidget*>(QStringLiteral("nextStepNotice")))
        if (child->isVisibleTo(feed) || found == nullptr) found = child;
    return found;
}

// Records frame attributes in place of the platform's calls, in the order they are set, so a test
// can compare the whole sequence.
class RecordingFrameCalls : public platform::WindowFrameCalls {
  public:
    std::uintptr_t get_parent(std::uintptr_t) override { return 0; }
    long set_window_attribute(std::uintptr_t, std::uint32_t attribute, const void* value, std::uint32_t) override {
        // The value is read as 32 bits and the size argument is ignored, so an attribute passed
        // here must point to at least four bytes.
        calls.emplace_back(attribute, *static_cast<const std::uint32_t*>(value));
        return 0;
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;
};

// Opens the window's settings, lets `edit` change the dialog, then saves
// (or cancels) it.
void with_settings_dialog(QuotaQtApp& window, const std::function<void(SettingsDialog&)>& edit, bool save = true) {
    bool seen = false;
    // Acts as soon as the dialog's own loop runs.
    QTimer act;
    // A zero interval repeats on each pass of the event loop. While the dialog is not yet the
    // active modal widget the handler returns and simply tries again.
    QObject::connect(&act, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<SettingsDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        // Stopped before edit runs, so events handled inside edit cannot start a second round on
        // the same dialog.
        act.stop();
        seen = true;
        edit(*dialog);
        // This ends the dialog's loop. A test whose accept is refused must pass save as false,
        // since a second refusal would leave the loop running and the click below would not
        // return.
        if (save)
            dialog->accept();
        else
            dialog->reject();
    });
    act.start(0);
    // The click does not return until the dialog has closed, which is why the timer has to be
    // running already.
    button_named(&window, QStringLiteral("设置 AI 与偏好"))->click();
    // Needed when no dialog appeared: the timer would still be firing during the drain. In that
    // case seen stays false and the check below reports it.
    act.stop();
    drain();
    EXPECT_TRUE(seen);
}

// ---- Settings and theme from the window -----------------------------------

class WindowSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The job starter does nothing, so no analysis runs in these tests.
        window = std::make_unique<QuotaQtApp>([](const JobSpec&, WorkerSignals*) {});
        // Set after construction, so frame calls made by the constructor are not recorded. The
        // window keeps the address of the member, which therefore has to outlive it.
        window->frame_calls = &frame;
    }
    void TearDown() override {
        // The window is destroyed first, while frame still exists; background work and queued
        // events are then finished before the next test starts.
        window.reset();
        wait_for_background_work(60000);
        drain();
    }
    // Members are constructed before SetUp runs, so both environment changes are in place by the
    // time the window is built.
    ai::testing::CleanAiEnvironment env;
    test::ScopedEnv catalogue{"HENGLAN_QUOTA_DB", "/nonexistent/henglan_quota.sqlite"};
    RecordingFrameCalls frame;
    std::unique_ptr<QuotaQtApp> window;
};

TEST_F(WindowSettingsTest, ARefusedAddressKeepsTheDialogOpenAndChangesNothing) {
    with_settings_dialog(
        *window,
        [](SettingsDialog& dialog) {
            // A plain http address outside the local machine, which the dialog answers with its
            // message about HTTPS. The rest of the form is filled in and both consents are given,
            // so the address is the one thing left to refuse.
            dialog.base_url()->setText(QStringLiteral("http://10.1.2.3:8080"));
            dialog.model()->setEditText(QStringLiteral("m1"));
            dialog.ai_enabled()->setChecked(true);
            dialog.description_consent()->setChecked(true);
            dialog.catalog_consent()->setChecked(true);
            // Accepting inside the edit step lets the test look at the dialog after the refusal
            // and before it is closed by the reject that follows.
            dialog.accept();
            // Still open, with what was typed and why it is refused.
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_NE(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(utf8(dialog.base_url()->text()), "http://10.1.2.3:8080");
            EXPECT_EQ(utf8(dialog.connection_status()->text()), foundation::ENDPOINT_HTTPS_MESSAGE);
            EXPECT_TRUE(dialog.ai_enabled()->isChecked());
        },
        false);
    // Both copies are checked, the saved settings and those the window holds, since either could
    // have been changed alone.
    const Json saved = foundation::load_settings();
    EXPECT_EQ(saved["ai_enabled"], false);
    EXPECT_EQ(saved["ai_model"], "");
    EXPECT_EQ(window->settings()["ai_model"], "");
    EXPECT_EQ(window->ai_connection_state(), "disabled");
}

TEST_F(WindowSettingsTest, OceanSwatchGivesTheOceanThemeAndItsFrame) {
    with_settings_dialog(*window, [](SettingsDialog& dialog) { dialog.theme_buttons().at("ocean")->click(); });
    EXPECT_EQ(window->tokens().name, "ocean");
    EXPECT_EQ(foundation::load_settings()["theme"], "ocean");
    ASSERT_FALSE(frame.calls.empty());
    // The rounded-corner attribute comes first, then the colours of the theme. The comparison is
    // for the full list, so applying the theme twice or in another order fails too.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
        {themes::corner_attribute().attribute, themes::corner_attribute().value}};
    for (const auto& attribute : themes::frame_color_attributes(themes::get_theme("ocean")))
        expected.emplace_back(attribute.attribute, attribute.value);
    EXPECT_EQ(frame.calls, expected);

    // Cancelling changes nothing, even after a swatch was clicked.
    frame.calls.clear();
    // The swatch is clicked and the dialog then cancelled. No frame call may be recorded, so a
    // click in the dialog must not reach the window's frame before saving.
    with_settings_dialog(
        *window, [](SettingsDialog& dialog) { dialog.theme_buttons().at("night")->click(); }, false);
    EXPECT_EQ(window->tokens().name, "ocean");
    EXPECT_TRUE(frame.calls.empty());
}

TEST_F(WindowSettingsTest, ThemeButtonAnnouncesAndTogglesTheLook) {
    QPushButton* button = button_named(window.get(), QStringLiteral("切换外观"));
    ASSERT_NE(button, nullptr);
    // The tooltip names the look the button leads to, not the current one, so a light window
    // announces the dark look.
    EXPECT_EQ(button->toolTip(), QStringLiteral("切换到深色外观"));
    button->click();
    EXPECT_EQ(window->tokens().name, "dark");
    EXPECT_EQ(foundation::load_settings()["theme"], "dark");
    EXPECT_EQ(button->toolTip(), QStringLiteral("切换到浅色外观"));
    button->click();
    EXPECT_EQ(window->tokens().name, "light");
    EXPECT_EQ(foundation::load_settings()["theme"], "light");

    // A dark variant announces the light look and goes there; a light one the dark.
    with_settings_dialog(*window, [](SettingsDialog& dialog) { dialog.theme_buttons().at("navy")->click(); });
    auto* icon = qobject_cast<components::SvgIconButton*>(button);
    ASSERT_NE(icon, nullptr);
    // Navy counts as a dark look, so the button offers the sun. The click leads to the plain light
    // theme, and from celadon, a light variant, to plain dark: the variant chosen earlier is not
    // returned to.
    EXPECT_EQ(icon->icon_name, QStringLiteral("sun"));
    EXPECT_EQ(button->toolTip(), QStringLiteral("切换到浅色外观"));
    button->click();
    EXPECT_EQ(window->tokens().name, "light");
    with_settings_dialog(*window, [](SettingsDialog& dialog) { dialog.theme_buttons().at("celadon")->click(); });
    EXPECT_EQ(icon->icon_name, QStringLiteral("moon"));
    button->click();
    EXPECT_EQ(window->tokens().name, "dark");
}

// ---- AI outcomes in the window ---------------------------------------------

// Settings with the fake provider as the local proxy, AI on or off.
void save_ai_settings(const FakeChatServer& server, bool ai) {
    // Starts from the stored settings so that those not listed here keep their values. The window
    // is built after this call in both fixtures that use it.
    Json settings = foundation::load_settings();
    settings["ai_enabled"] = ai;
    settings["ai_provider"] = "ccswitch";
    settings["ai_base_url"] = server.base_url();
    // The same name has to appear in the server's model list, or the run stops before a chat
    // request, as one test below relies on.
    settings["ai_model"] = "m1";
    settings["ai_timeout"] = 20;
    settings["ai_consent_version"] = 1;
    settings["ai_catalog_consent_version"] = 1;
    foundation::save_settings(settings);
}

// AI on against the fake provider, with the real analysis job.
class WindowAiTest : public test::FixtureCatalogueSuite {
  protected:
    void SetUp() override {
        // The catalogue is set up first and the settings are saved before the window is built.
        // TearDown goes the other way, so the catalogue stays in place until running jobs have
        // ended.
        test::FixtureCatalogueSuite::SetUp();
        save_ai_settings(server, true);
        window = std::make_unique<QuotaQtApp>(starter());
    }
    void TearDown() override {
        window.reset();
        wait_for_background_work(60000);
        drain();
        test::FixtureCatalogueSuite::TearDown();
    }
    // Virtual so that a derived fixture can replace the job. This works because SetUp makes the
    // call when the object is complete; from the base constructor the override would not be
    // reached.
    virtual JobStarter starter() { return start_analysis_job; }
    void send(const std::string& text) {
        window->composer()->set_text(qs(text));
        window->send();
    }
    // Events are processed inside the condition because a job's results reach the window through
    // the event loop. The ASSERT leaves just this helper, so after a timeout the calling test
    // still goes on to its own checks.
    void wait_idle() {
        ASSERT_TRUE(test::wait_until([&] {
            QApplication::processEvents();
            return !window->busy() && window->pending().empty();
        }));
        drain();
    }
    // Gives the first turn, whichever was sent last. Tests that send more than one description
    // read the turns list themselves.
    const Json& turn() const { return (*window->session())["turns"][0]; }
    // Queues one chat answer. Answers are used in the order they are pushed, so a test pushes
    // understanding, review and audit in the order the job asks for them.
    void reply(const Json& answer) { server.push_chat(ScriptedReply::chat(core::dumps_compact(answer), "m1")); }

    ai::testing::CleanAiEnvironment env;
    FakeChatServer server;
    std::unique_ptr<QuotaQtApp> window;
};

// A review that selects the same bill and main quota as the verified local line. Tests copy it and
// change single fields, so its one decision must stay at index 0.
Json roof_review() {
    Json decision = {{"work_item_id", "W1"},
                     {"action", "SELECT_EXISTING_QUOTA_SET"},
                     {"bill_record_ids", {test::ROOF_BILL}},
                     {"quota_selections", {Json{{"record_id", test::ROOF_MAIN_QUOTA}, {"role", "main"}}}},
                     {"parameter_fact_refs", Json::array()},
                     {"clarification", nullptr},
                     {"reretrieval_request", nullptr},
                     {"reasons", {"依据本地候选"}}};
    return Json{{"schema_version", "round12_professional_review_v2"},
                {"decisions", {decision}},
                {"global_risks", Json::array()}};
}

// Accepts the review above: the work item and the two candidate ids must be the ones the review
// used. Empty lists are written as Json::array() because empty braces would give null.
Json roof_audit() {
    return Json{{"schema_version", "round12_final_audit_v2"},
                {"decision", "ACCEPT"},
                {"reviewed_work_item_ids", {"W1"}},
                {"candidate_record_ids", {test::ROOF_BILL, test::ROOF_MAIN_QUOTA}},
                {"unresolved_item_ids", Json::array()},
                {"reasons", Json::array()},
                {"reretrieval_request", nullptr}};
}

TEST_F(WindowAiTest, AnAiAnswerGivesTheAiCardAndAConnectedPill) {
    server.push_models(ScriptedReply::models({"m1"}));
    reply(test::roof_understanding());
    reply(roof_review());
    reply(roof_audit());
    send(test::ROOF_DESCRIPTION);
    // Read straight after sending, before events are processed; once the run ends the card
    // replaces this progress text.
    EXPECT_NE(texts_of(window->feed()).find("AI 正在理解施工描述"), std::string::npos);
    wait_idle();

    const std::string turn_id = core::get_text(turn(), "turn_id");
    const TurnWidgets& cards = window->turn_widgets().at(turn_id);
    // One AI card and no local card: an adopted answer is shown in place of the local result, not
    // beside it.
    EXPECT_EQ(cards.ai.size(), 1u);
    EXPECT_TRUE(cards.result.isNull());
    EXPECT_EQ(turn()["status"], "completed");
    EXPECT_EQ(turn()["final_source"], "AI_GUARDED");
    ASSERT_EQ(turn()["ai_attempts"].size(), 1u);
    EXPECT_EQ(turn()["ai_attempts"][0]["status"], "completed");
    EXPECT_EQ(window->ai_status()->text(), QStringLiteral("●  AI 已连接"));
    EXPECT_TRUE(window->ai_status()->toolTip().contains(QStringLiteral("最近一轮：AI 主分析已完成并采用")));
    // The stored session holds the same turn.
    ASSERT_TRUE(settle(*window));
    // Read back through the session store, so the check covers what was saved and not just what
    // the window holds in memory.
    const auto stored = services::load_session(core::get_text(*window->session(), "id"));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ((*stored)["turns"][0]["status"], "completed");
}

// A model that picks a record that does not fit, or only asks a question:
// the card never heads it as the AI's checked conclusion, says in one line
// what happened, and the log names the local result as the decision.
TEST_F(WindowAiTest, AnAnswerTheModelDidNotDecideIsNotLabelledItsConclusion) {
    std::vector<std::string> logged;
    foundation::set_log_sink_for_testing(
        [&logged](foundation::LogLevel, const std::string&, const std::string& message) { logged.push_back(message); });
    // Names a quota of the catalogue that is not the verified one for this item, so the answer is
    // well formed but disagrees with the local line.
    Json other = roof_review();
    other["decisions"][0]["quota_selections"][0]["record_id"] = test::ROOF_PENDING_QUOTA;
    // The same review with its selection emptied and a question in its place. No audit is queued
    // for it, and the expected provenance line says there was no final check.
    Json asks = roof_review();
    asks["decisions"][0]["action"] = "REQUEST_CLARIFICATION";
    asks["decisions"][0]["quota_selections"] = Json::array();
    asks["decisions"][0]["clarification"] =
        Json{{"missing_fact", "thickness"}, {"question", "卷材厚度是多少？"}, {"impact", "换定额"}};
    struct Case {
        Json review;
        bool audited;
        const char* provenance;
        const char* pill;
    };
    // Neither answer may be headed as the AI's finished analysis. The first says why the
    // suggestion was not used, the second that a question is open.
    const Case cases[] = {
        {other, true, "AI 的建议未采用，显示本地结果：AI 建议的套项与本地已核实的套项不一致。",
         "最近一轮：AI 的建议未采用，显示本地结果"},
        {asks, false, "AI 提出了需要确认的问题 · 未经最终复核", "最近一轮：AI 提出了需要确认的问题"},
    };
    for (const Case& c : cases) {
        server.push_models(ScriptedReply::models({"m1"}));
        reply(test::roof_understanding());
        reply(c.review);
        if (c.audited) reply(roof_audit());
        // Cleared just before sending, so the log lines examined below belong to this run and not
        // to the previous case.
        logged.clear();
        send(test::ROOF_DESCRIPTION);
        wait_idle();
        // Both cases share one window, so the second run adds a second turn and the last one is
        // the one to check.
        const Json& turns = (*window->session())["turns"];
        const TurnWidgets& cards = window->turn_widgets().at(core::get_text(turns.back(), "turn_id"));
        ASSERT_EQ(cards.ai.size(), 1u) << c.provenance;
        QWidget* card = cards.ai[0];
        EXPECT_EQ(utf8(card->findChild<QLabel*>(QStringLiteral("aiKicker"))->text()), "AI 主分析记录");
        EXPECT_EQ(utf8(card->findChild<QLabel*>(QStringLiteral("aiProvenanceLabel"))->text()), c.provenance);
        EXPECT_EQ(texts_of(card).find("AI 主分析已完成"), std::string::npos) << texts_of(card);
        EXPECT_TRUE(window->ai_status()->toolTip().contains(QString::fromUtf8(c.pill))) << c.pill;
        EXPECT_EQ(turns.back()["final_source"], "LOCAL");
        // Both fragments have to be found in the same log line; two separate lines holding one
        // each would not do.
        bool logged_local = false;
        for (const std::string& line : logged)
            logged_local = logged_local || (core::contains(line, "AI runtime mode=AI_THROUGHOUT") &&
                                            core::contains(line, "decision_source=LOCAL"));
        EXPECT_TRUE(logged_local) << c.provenance;
    }
    // The sink holds a reference to the local vector and has to be removed before the test
    // returns.
    foundation::set_log_sink_for_testing(nullptr);
}

TEST_F(WindowAiTest, AModelMissingFromTheFreshListFallsBackWithAWarningNotice) {
    // The settings ask for m1, which this list does not offer.
    server.push_models(ScriptedReply::models({"another-model"}));
    send(test::ROOF_DESCRIPTION);
    wait_idle();
    const std::string turn_id = core::get_text(turn(), "turn_id");
    const TurnWidgets& cards = window->turn_widgets().at(turn_id);
    // The reverse of an adopted answer: the local card is shown and there is no AI card, while the
    // turn itself counts as an error.
    EXPECT_FALSE(cards.result.isNull());
    EXPECT_TRUE(cards.ai.empty());
    QWidget* notice = next_step_notice(window->feed());
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->property("warning").toBool(), true);
    EXPECT_EQ(utf8(notice->property("contextId").toString()), turn_id);
    EXPECT_EQ(turn()["status"], "error");
    EXPECT_EQ(turn()["final_source"], "LOCAL_FALLBACK");
    EXPECT_EQ(turn()["ai_attempts"][0]["status"], "error");
    EXPECT_EQ(window->ai_status()->text(), QStringLiteral("○  AI 暂不可用"));
    // One request in total, the one for the model list. No description is sent to a model that is
    // not offered.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(WindowAiTest, AKeyEchoedInsideAnAnswerIsMaskedEverywhereItGoes) {
    // A realistic key holds a run of twelve digits, which the answer check
    // would otherwise take for a bill code.
    const std::string canary = "sk-4b7e204918375562a9c1f0d3e8b6a7c5";
    // The first six of the twelve digits. Searching for this shorter piece also catches a key that
    // was masked only in part.
    const std::string digits = "204918";
    env.set("CCSWITCH_API_KEY", canary);
    std::vector<std::string> logged;
    foundation::set_log_sink_for_testing(
        [&logged](foundation::LogLevel, const std::string&, const std::string& message) { logged.push_back(message); });
    // The review asks about a detail the verified line does not depend on,
    // echoing the key; the audit is skipped.
    Json review = roof_review();
    review["decisions"][0]["action"] = "REQUEST_CLARIFICATION";
    review["decisions"][0]["bill_record_ids"] = Json::array();
    review["decisions"][0]["quota_selections"] = Json::array();
    // The full key stands in the question and the impact, and the bare digit run appears in the
    // impact and in the reasons. Masking the whole key alone would leave the digits readable.
    review["decisions"][0]["clarification"] = Json{{"missing_fact", "thickness"},
                                                   {"question", "密钥 " + canary + " 可用吗？卷材厚度是多少？"},
                                                   {"impact", "编号 204918375562 与 " + canary}};
    review["decisions"][0]["reasons"] = Json::array({"依据 204918375562"});
    for (int round = 0; round < 2; ++round) {  // a second turn leaves the first one's file as .bak
        server.push_models(ScriptedReply::models({"m1"}));
        reply(test::roof_understanding());
        reply(review);
        send(test::ROOF_DESCRIPTION);
        wait_idle();
    }
    foundation::set_log_sink_for_testing(nullptr);

    const Json& turns = (*window->session())["turns"];
    ASSERT_EQ(turns.size(), 2u);
    EXPECT_EQ(turns[1]["ai_attempts"][0]["status"], "completed");
    const std::string shown = texts_of(window->feed());
    // Just the key is replaced; the sentence around it must still reach the user, question
    // included.
    EXPECT_NE(shown.find("AI 建议补充：密钥 ****** 可用吗？卷材厚度是多少？"), std::string::npos) << shown;
    EXPECT_EQ(shown.find(canary), std::string::npos);
    EXPECT_EQ(shown.find(digits), std::string::npos) << shown;
    // Masked before the answer check read it: no code was taken from the key.
    EXPECT_EQ(shown.find("未能在本轮结构化资料中核验的编号"), std::string::npos) << shown;
    // The row of asterisks must not be taken for a code either, now that it stands where the key
    // was.
    EXPECT_FALSE(core::get_map(turns[1]["ai_attempts"][0]["validation"], "codes").contains("******"));
    // The dump covers the entire session, including attempts and validation details that no card
    // shows.
    EXPECT_EQ(window->session()->dump().find(canary), std::string::npos);
    EXPECT_EQ(window->session()->dump().find(digits), std::string::npos) << window->session()->dump();
    ASSERT_TRUE(settle(*window));
    std::string files;
    bool backup = false;
    // Goes through the whole sessions folder, backups included, because the file kept from the
    // earlier save holds an answer that echoed the key as well.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(foundation::sessions_dir())) {
        if (!entry.is_regular_file()) continue;
        backup = backup || entry.path().extension() == ".bak";
        files += test::read_text(entry.path());
    }
    EXPECT_TRUE(backup);
    EXPECT_EQ(files.find(canary), std::string::npos);
    EXPECT_EQ(files.find(digits), std::string::npos);
    // Shows that the files searched do hold the masked answer. Without it the two checks above
    // would also pass on empty files.
    EXPECT_NE(files.find("******"), std::string::npos);
    const std::string exported = services::export_session_markdown(*window->session());
    EXPECT_EQ(exported.find(canary), std::string::npos);
    EXPECT_EQ(exported.find(digits), std::string::npos);
    // Log lines are a further way out for the key, so they are held to the same two searches as
    // the cards, the files and the export.
    for (const std::string& line : logged) {
        EXPECT_EQ(line.find(canary), std::string::npos) << line;
        EXPECT_EQ(line.find(digits), std::string::npos) << line;
    }
}

TEST_F(WindowAiTest, AnUnusableAnswerIsNoOutageAndTheNoticePointsAtTheLocalResult) {
    // The service answered, twice, with nothing usable: AI stays connected.
    server.push_models(ScriptedReply::models({"m1"}));
    // Two replies in plain prose, because the job asks once more after an answer it cannot read.
    server.push_chat(ScriptedReply::chat("我先想一想。", "m1"));
    server.push_chat(ScriptedReply::chat("好的。", "m1"));
    send(test::ROOF_DESCRIPTION);
    wait_idle();
    const std::string first_turn = core::get_text(turn(), "turn_id");
    EXPECT_FALSE(window->turn_widgets().at(first_turn).result.isNull());
    EXPECT_EQ(window->ai_connection_state(), "connected");
    QWidget* notice = next_step_notice(window->feed());
    ASSERT_NE(notice, nullptr);
    // The service did answer, so the notice is not a warning and the connection still counts as
    // up; the advice is to run again or to choose another model.
    EXPECT_EQ(notice->property("warning").toBool(), false);
    const std::string stored = core::get_text(turn()["ai_attempts"][0]["validation"], "error");
    EXPECT_EQ(stored, "AI 的回答无法使用，本轮未采用。可以重新分析一次，或在设置中换用其他模型。");

    // The service failed: AI is unavailable, and the notice says the local
    // result above is only a reference.
    server.push_models(ScriptedReply::models({"m1"}));
    // Set as the default answer for the chat path, so the failure does not depend on how often the
    // job tries.
    server.set_default(FakeChatServer::CHAT_PATH, ScriptedReply::text("busy", 503));
    send(test::ROOF_DESCRIPTION);
    wait_idle();
    EXPECT_EQ(window->ai_connection_state(), "unavailable");
    EXPECT_EQ(window->ai_status()->text(), QStringLiteral("○  AI 暂不可用"));
    // Looked up again, since the second turn brings its own notice and the earlier pointer belongs
    // to the first.
    notice = next_step_notice(window->feed());
    ASSERT_NE(notice, nullptr);
    EXPECT_NE(texts_of(notice).find("上方的本地参考"), std::string::npos) << texts_of(notice);
    EXPECT_NE(texts_of(notice).find("没有可用上游模型（HTTP 503）"), std::string::npos) << texts_of(notice);
    const Json& second = (*window->session())["turns"][1];
    EXPECT_EQ(core::get_text(second["ai_attempts"][0]["validation"], "error"),
              "ccSwitch（本机）已启动，但当前没有可用上游模型（HTTP 503）。请先在 ccSwitch "
              "中启用或登录一个模型，再重新连接。");
}

// The demo catalogue holds no reviewed relation. With AI on the user sees
// what AI off shows: an endorsing model gives an AI card of the same lines,
// still waiting for review; a failing one gives the AI-off card and a calm
// notice that asks for nothing the user could add.
class WindowDemoAiTest : public test::DemoCatalogueSuite {
  protected:
    void TearDown() override {
        window.reset();
        wait_for_background_work(60000);
        drain();
    }
    // The old window is closed before the settings change and the new one is built afterwards, so
    // it starts with AI on or off as asked. Widgets and references taken from the old window are
    // invalid from here on.
    void open(bool ai) {
        window.reset();
        save_ai_settings(server, ai);
        window = std::make_unique<QuotaQtApp>(start_analysis_job);
    }
    // Sends the fixed description, waits and returns the widgets of the newest turn. The reference
    // points into the window, so a test has to copy what it needs before calling open again.
    const TurnWidgets& analyse() {
        window->composer()->set_text(qs(RAW));
        window->send();
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(test::wait_until([&] {
            QApplication::processEvents();
            return !window->busy() && window->pending().empty();
        }));
        drain();
        const Json& turns = (*window->session())["turns"];
        return window->turn_widgets().at(core::get_text(turns.back(), "turn_id"));
    }
    // Every text of a card but the lines that say where the result came from.
    static std::vector<std::string> content_of(QWidget* card) {
        std::vector<std::string> out;
        for (QLabel* label : card->findChildren<QLabel*>()) {
            const QString name = label->objectName();
            // These two labels name the source of a result and may differ between an AI-off card
            // and a fallback card; what is left should be identical.
            if (name == QStringLiteral("resultEyebrow") || name == QStringLiteral("aiProvenanceLabel")) continue;
            out.push_back(utf8(label->text()));
        }
        return out;
    }
    // Collects the codes in the order their labels appear in the card, which the test compares as
    // bill first, then quota.
    static std::vector<std::string> codes_of(QWidget* card) {
        std::vector<std::string> out;
        for (QLabel* label : card->findChildren<QLabel*>())
            if (label->objectName() == QStringLiteral("aiPricingCode")) out.push_back(utf8(label->text()));
        return out;
    }
    void reply(const Json& answer) { server.push_chat(ScriptedReply::chat(core::dumps_compact(answer), "m1")); }

    static constexpr const char* RAW = "演示基础构件浇筑 12m3";
    ai::testing::CleanAiEnvironment env;
    FakeChatServer server;
    std::unique_ptr<QuotaQtApp> window;
};

TEST_F(WindowDemoAiTest, AiOnNeverShowsLessThanAiOff) {
    // The AI-off run is the yardstick. Its card texts and its proposal are copied out, because
    // opening the AI-on window destroys the one they came from.
    open(false);
    const TurnWidgets& off = analyse();
    ASSERT_FALSE(off.result.isNull());
    const std::vector<std::string> local_card = content_of(off.result);
    const Json proposal = (*window->session())["turns"].back()["retrieval_snapshot"]["proposals"][0];
    const std::string bill = core::get_text(proposal, "bill_record_id");
    const std::string quota = core::get_text(proposal["quota_lines"][0], "record_id");

    // A model that cannot answer usably: the same card, and a calm notice.
    open(true);
    server.push_models(ScriptedReply::models({"m1"}));
    server.push_chat(ScriptedReply::chat("我先想一想。", "m1"));
    server.push_chat(ScriptedReply::chat("好的。", "m1"));
    const TurnWidgets& failed = analyse();
    ASSERT_FALSE(failed.result.isNull());
    // Same texts in the same order, so a fallback card that drops, adds or rewords a line fails.
    EXPECT_EQ(content_of(failed.result), local_card);
    QWidget* notice = next_step_notice(window->feed());
    ASSERT_NE(notice, nullptr);
    const std::string said = texts_of(notice);
    EXPECT_NE(said.find("换用其他模型"), std::string::npos) << said;
    // Notice and card are searched together. None of these phrases may appear: a request for more
    // details, word of hidden candidates, a count of zero, or a claim that the AI finished.
    for (const char* absent : {"补充", "候选已隐藏", "形成 0 个候选方案", "AI 主分析已完成"})
        EXPECT_EQ((said + texts_of(failed.result)).find(absent), std::string::npos) << absent;

    // A model that endorses the local lines: an AI answer of the same lines.
    server.push_models(ScriptedReply::models({"m1"}));
    reply(test::understanding_of(RAW, {RAW}, "building", "", ""));
    // The ids come from the AI-off run, so the model endorses exactly the lines the user would
    // have seen without it.
    reply(Json{{"schema_version", "round12_professional_review_v2"},
               {"decisions",
                Json::array({Json{{"work_item_id", "W1"},
                                  {"action", "SELECT_EXISTING_QUOTA_SET"},
                                  {"bill_record_ids", Json::array({bill})},
                                  {"quota_selections", Json::array({Json{{"record_id", quota}, {"role", "main"}}})},
                                  {"parameter_fact_refs", Json::array()},
                                  {"clarification", nullptr},
                                  {"reretrieval_request", nullptr},
                                  {"reasons", Json::array({"依据本地候选"})}}})},
               {"global_risks", Json::array()}});
    reply(Json{{"schema_version", "round12_final_audit_v2"},
               {"decision", "ACCEPT"},
               {"reviewed_work_item_ids", Json::array({"W1"})},
               {"candidate_record_ids", Json::array({bill, quota})},
               {"unresolved_item_ids", Json::array()},
               {"reasons", Json::array()},
               {"reretrieval_request", nullptr}});
    const TurnWidgets& endorsed = analyse();
    ASSERT_EQ(endorsed.ai.size(), 1u);
    const Json& turn = (*window->session())["turns"].back();
    EXPECT_EQ(turn["final_result"]["runtime_mode"], "AI_THROUGHOUT");
    const Json& line = turn["final_result"]["proposals"][0]["quota_lines"][0];
    EXPECT_EQ(line["record_id"], quota);
    // Being endorsed by the model does not raise the line's standing: it stays a machine
    // candidate.
    EXPECT_EQ(line["source_status"], "machine_candidate");
    EXPECT_EQ(codes_of(endorsed.ai[0]), (std::vector<std::string>{core::get_text(proposal, "bill_code"),
                                                                  core::get_text(proposal["quota_lines"][0], "code")}));
    EXPECT_EQ(texts_of(endorsed.ai[0]).find("候选已隐藏"), std::string::npos);
}

// The same window with fake jobs: the test reports each outcome.
class WindowAiOutcomeTest : public WindowAiTest {
  protected:
    // Keeps the job's description and starts nothing, so the window stays busy until the test
    // calls one of its outcome handlers.
    JobStarter starter() override {
        return [this](const JobSpec& spec, WorkerSignals*) { started.push_back(spec); };
    }
    // The outcome handlers take a request id, so the test needs the one the window gave its job.
    // It is read right after sending, which relies on the starter being called within send.
    long long send_and_id() {
        send("挖沟槽土方");
        return started.back().request_id;
    }
    std::vector<JobSpec> started;
};

// A fallback with one open question and no proposals, so a test can see whether the notice points
// at the question. The two soil types in braces become a list.
Json question_fallback() {
    Json question = {{"id", "Q1"},
                     {"work_item_id", "W1"},
                     {"field", "soil_type"},
                     {"question", "请确认土类别。"},
                     {"options", {"三类土", "四类土"}},
                     {"reason", "soil_type"},
                     {"impact", "changes_quota_selection"}};
    return Json{{"original_query", "挖沟槽土方"},
                {"query", "挖沟槽土方"},
                {"final_source", "LOCAL_FALLBACK"},
                {"work_items", {Json{{"id", "W1"}, {"source_span", "挖沟槽土方"}, {"object", "沟槽土方"}}}},
                {"proposals", Json::array()},
                {"clarification_questions", {question}}};
}

TEST_F(WindowAiOutcomeTest, SchemaFailureAskingAQuestionIsNoWarning) {
    const long long id = send_and_id();
    // The failure lies in the form of the answer and the fallback still has a question to offer.
    // So the notice refers to that question, is not a warning, and the connection stays up,
    // although the turn is stored as an error.
    window->on_ai_error(id, "structured output invalid",
                        Json{{"failure_category", "SCHEMA_PARSE"}, {"fallback_result", question_fallback()}});
    QWidget* notice = next_step_notice(window->feed());
    ASSERT_NE(notice, nullptr);
    EXPECT_NE(texts_of(notice).find("当前结果可以先看，请回答上方问题"), std::string::npos);
    EXPECT_EQ(notice->property("warning").toBool(), false);
    EXPECT_EQ(window->ai_connection_state(), "connected");
    EXPECT_EQ(turn()["final_source"], "LOCAL_FALLBACK");
    EXPECT_EQ(turn()["status"], "error");
    EXPECT_FALSE(window->busy());
}

TEST_F(WindowAiOutcomeTest, FailedFallbackStoresNoResultAndShowsOnlyTheNotice) {
    const long long id = send_and_id();
    // The details hold no fallback_result, so there is nothing to draw a card from: the notice
    // appears alone and final_result stays null.
    window->on_ai_error(id, "connection refused",
                        Json{{"failure_category", "PROVIDER_ERROR"}, {"fallback_stage", "RUNTIME"}});
    const std::string turn_id = core::get_text(turn(), "turn_id");
    EXPECT_TRUE(window->turn_widgets().at(turn_id).result.isNull());
    EXPECT_NE(next_step_notice(window->feed()), nullptr);
    EXPECT_TRUE(core::get(turn(), "final_result").is_null());
    EXPECT_EQ(turn()["status"], "error");
    EXPECT_EQ(turn()["ai_attempts"][0]["status"], "error");
}

TEST_F(WindowAiOutcomeTest, StopDuringTheAiRunStoresAndDrawsNothing) {
    const long long id = send_and_id();
    window->cancel_active();
    // Delivers a complete answer under the id of the request just stopped. It must leave no
    // attempt, no result and no card, and the turn keeps its cancelled status.
    window->on_ai_answer(id, "## 结论",
                         Json{{"_final_result", question_fallback()}, {"_decision_trace", Json::object()}});
    drain();
    EXPECT_EQ(turn()["status"], "cancelled");
    EXPECT_TRUE(core::get_list(turn(), "ai_attempts").empty());
    EXPECT_TRUE(core::get(turn(), "final_result").is_null());
    const std::string turn_id = core::get_text(turn(), "turn_id");
    EXPECT_TRUE(window->turn_widgets().at(turn_id).ai.empty());
}

TEST_F(WindowAiOutcomeTest, AnEchoedKeyIsMaskedBeforeItIsShownOrStored) {
    const std::string canary = "sk-canary-55aa77bb99";
    // The key is stored under the provider that the next line selects, which makes it the active
    // key when the error arrives.
    foundation::save_api_key("deepseek", canary);
    window->settings()["ai_provider"] = "deepseek";
    const long long id = send_and_id();
    // The key is in two places, the message itself and the reject_reason inside the decision
    // trace, so masking the message alone would still let it into the session.
    window->on_ai_error(id, "HTTP 401: invalid key " + canary,
                        Json{{"failure_category", "HTTP_ERROR"},
                             {"fallback_result", question_fallback()},
                             {"decision_trace", Json{{"reject_reason", {"AIHttpError", "invalid key " + canary}}}}});
    EXPECT_EQ(window->session()->dump().find(canary), std::string::npos);
    EXPECT_EQ(texts_of(window->feed()).find(canary), std::string::npos);
    // The tooltip is no label, so texts_of does not see it and it needs a check of its own.
    EXPECT_EQ(utf8(next_step_notice(window->feed())->toolTip()).find(canary), std::string::npos);
    ASSERT_TRUE(settle(*window));
    std::string file;  // every file the sessions hold, turn files included
    for (const auto& entry : std::filesystem::recursive_directory_iterator(foundation::sessions_dir()))
        if (entry.is_regular_file()) file += test::read_text(entry.path());
    EXPECT_EQ(file.find(canary), std::string::npos);
    // Proves that the masked error was written at all; otherwise the search for the key could pass
    // because nothing was stored.
    EXPECT_NE(file.find("******"), std::string::npos);
}

}  // namespace
}  // namespace yh::app
