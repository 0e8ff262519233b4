/*
 * Tests the registry that tracks analysis tasks by request id and derives from their phases what
 * the user may do. A task enters through start(), changes phase through transition() or cancel(),
 * and leaves through finish(), close_session() or close_all(). Each task shares a cancel flag with
 * its caller, and accepts() uses the flag and the full token to decide whether a result may still
 * be used. Cancelling does not remove a task; that takes finish() or a close.
 */
#include "controllers/task_registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace yh::controllers {
namespace {

using core::CancelFlag;

// Returns the message of a ValueError, or an empty string when the call throws nothing. Other
// exception types pass through and fail the test.
std::string message_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const core::ValueError& e) {
        return e.what();
    }
    return "";
}

TEST(TaskRegistry, CapabilitiesPerPhase) {
    ASSERT_EQ(CAPABILITIES.size(), 7u);
    // new, switch, rename, delete, send, cancel, export
    EXPECT_EQ(CAPABILITIES.at("idle"), (Capabilities{true, true, true, true, true, false, true}));
    EXPECT_EQ(CAPABILITIES.at("searching"), (Capabilities{false, false, false, false, false, true, true}));
    EXPECT_EQ(CAPABILITIES.at("ai_running"), (Capabilities{true, true, true, true, true, true, true}));
    EXPECT_EQ(CAPABILITIES.at("closed"), (Capabilities{false, false, false, false, false, false, false}));
    // These three and the four phases above make up the seven entries.
    for (const char* phase : {"local_ready", "cancelling", "error"})
        EXPECT_EQ(CAPABILITIES.at(phase), CAPABILITIES.at("idle")) << phase;
}

TEST(TaskRegistry, StartRefusesBadPhasesDuplicatesAndMissingFlags) {
    AnalysisTaskRegistry registry;
    const TaskPtr first = registry.start("s1", "t1", 1, 0, CancelFlag::make());
    EXPECT_EQ(first->phase(), "searching");
    // Request ids are unique across the whole registry: another session and turn do not make 1
    // available again, and the first task stays in place.
    EXPECT_EQ(message_of([&] { registry.start("s2", "t2", 1, 5, CancelFlag::make(), "ai_running"); }),
              "duplicate request_id: 1");
    EXPECT_EQ(registry.get(1), first);
    EXPECT_EQ(registry.get(1)->token(), (TaskToken{"s1", "t1", 1, 0}));
    EXPECT_EQ(message_of([&] { registry.start("s", "t", 2, 0, CancelFlag::make(), "idle"); }),
              "invalid task start phase: idle");
    // A default-made flag is refused, unlike one from CancelFlag::make().
    EXPECT_FALSE(message_of([&] { registry.start("s", "t", 3, 0, CancelFlag()); }).empty());
    EXPECT_EQ(registry.get(2), nullptr);
    EXPECT_EQ(registry.get(3), nullptr);
    EXPECT_EQ(registry.start("s", "t", 4, 0, CancelFlag::make(), "ai_running")->phase(), "ai_running");
}

TEST(TaskRegistry, CancelledTasksStayCancelledAndRefuseLateResults) {
    AnalysisTaskRegistry registry;
    const CancelFlag flag = CancelFlag::make();
    registry.start("s1", "t1", 1, 3, flag);
    const TaskToken token{"s1", "t1", 1, 3};
    EXPECT_NE(registry.accepts(token), nullptr);
    EXPECT_EQ(registry.accepts(TaskToken{"s1", "t1", 1, 4}), nullptr);
    EXPECT_EQ(registry.transition(1, "ai_running")->phase(), "ai_running");
    EXPECT_FALSE(message_of([&] { registry.transition(1, "paused"); }).empty());

    EXPECT_EQ(registry.cancel(1)->phase(), "cancelling");
    EXPECT_TRUE(flag.is_set());
    // A late transition is ignored without an error: the task comes back still cancelling.
    EXPECT_EQ(registry.transition(1, "local_ready")->phase(), "cancelling");
    EXPECT_EQ(registry.accepts(token), nullptr);
    EXPECT_NE(registry.get(1), nullptr);

    // A flag set from outside closes the gate as well.
    const CancelFlag other = CancelFlag::make();
    registry.start("s1", "t2", 2, 0, other);
    // The flag held by the test and the one in the task share their state. The gate closes
    // although cancel() was not called.
    other.set();
    EXPECT_EQ(registry.accepts(TaskToken{"s1", "t2", 2, 0}), nullptr);
    EXPECT_EQ(registry.cancel(99), nullptr);
    EXPECT_EQ(registry.transition(99, "error"), nullptr);
}

TEST(TaskRegistry, FinishAndCloseRemoveTasks) {
    AnalysisTaskRegistry registry;
    registry.start("s1", "t1", 1, 0, CancelFlag::make());
    // The phase is checked before anything is removed, so a refused finish() leaves the task
    // registered and unchanged.
    EXPECT_EQ(message_of([&] { registry.finish(1, "searching"); }), "invalid terminal phase: searching");
    ASSERT_NE(registry.get(1), nullptr);
    EXPECT_EQ(registry.get(1)->phase(), "searching");
    const TaskPtr done = registry.finish(1, "error");
    EXPECT_EQ(done->phase(), "error");
    EXPECT_EQ(registry.get(1), nullptr);
    EXPECT_EQ(registry.finish(1), nullptr);

    const CancelFlag a = CancelFlag::make(), b = CancelFlag::make(), c = CancelFlag::make();
    registry.start("s1", "t1", 3, 0, a);
    registry.start("s2", "t1", 4, 0, b);
    registry.start("s1", "t2", 5, 0, c, "ai_running");
    EXPECT_TRUE(registry.close_session("nobody").empty());
    const auto closed = registry.close_session("s1");
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_EQ(closed[0]->token().request_id, 3);
    EXPECT_EQ(closed[1]->token().request_id, 5);
    EXPECT_EQ(closed[1]->phase(), "closed");
    EXPECT_TRUE(a.is_set() && c.is_set());
    // Task 4 has the same turn id, t1, but another session, so its flag must stay unset.
    EXPECT_FALSE(b.is_set());
    EXPECT_NE(registry.get(4), nullptr);
    const auto rest = registry.close_all();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_TRUE(b.is_set());
    EXPECT_EQ(registry.get(4), nullptr);
}

TEST(TaskRegistry, LookupsAndCapabilities) {
    AnalysisTaskRegistry registry;
    registry.start("other", "t9", 9, 0, CancelFlag::make(), "ai_running");
    registry.start("mine", "t1", 2, 0, CancelFlag::make(), "ai_running");
    registry.start("mine", "t2", 3, 0, CancelFlag::make(), "ai_running");
    EXPECT_EQ(registry.searching(), nullptr);
    // The latest task is the one with the highest request id, not the one started last, which is
    // 3.
    EXPECT_EQ(registry.latest_ai()->token().request_id, 9);
    EXPECT_EQ(registry.latest_ai(std::string("mine"))->token().request_id, 3);
    EXPECT_EQ(registry.for_turn("mine", "t1")->token().request_id, 2);
    EXPECT_EQ(registry.for_turn("mine", "t9"), nullptr);
    EXPECT_EQ(registry.capabilities(std::string("mine")), CAPABILITIES.at("ai_running"));
    EXPECT_EQ(registry.capabilities(std::string("idle-session")), CAPABILITIES.at("idle"));
    // Without a session, running AI tasks do not count, but a search does, as the check after the
    // next start shows.
    EXPECT_EQ(registry.capabilities(), CAPABILITIES.at("idle"));

    registry.start("other", "t8", 8, 0, CancelFlag::make());
    EXPECT_EQ(registry.searching()->token().request_id, 8);
    // The search belongs to the other session, yet it restricts this one too and outranks its AI
    // tasks.
    EXPECT_EQ(registry.capabilities(std::string("mine")), CAPABILITIES.at("searching"));
    EXPECT_EQ(registry.capabilities(), CAPABILITIES.at("searching"));
    registry.transition(8, "local_ready");
    EXPECT_EQ(registry.for_turn("other", "t8"), nullptr);
}

TEST(TaskRegistry, PhasesAreReadWhileOtherThreadsChangeThem) {
    AnalysisTaskRegistry registry;
    const TaskPtr task = registry.start("s", "t", 1, 0, CancelFlag::make());
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) registry.transition(1, i % 2 ? "ai_running" : "searching");
        registry.cancel(1);
    });
    for (int i = 0; i < 2000; ++i) {
        // Reads the phase once, because three separate reads could straddle a change by the writer
        // and match none of the names.
        const std::string phase = task->phase();
        EXPECT_TRUE(phase == "searching" || phase == "ai_running" || phase == "cancelling") << phase;
        registry.capabilities(std::string("s"));
    }
    // The writer cancels last, so the final phase is certain only after the join.
    writer.join();
    EXPECT_EQ(task->phase(), "cancelling");
}

}  // namespace
}  // namespace yh::controllers
