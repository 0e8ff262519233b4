/*
 * Checks the in-memory side of session records: building a session, adding turns, and taking a
 * turn through local result, AI attempts, final result, status and selections. The functions under
 * test change the session passed to them and find the turn by its id, so a test takes both from
 * one helper and reads the turn back through a returned reference or a lookup. The wall clock and
 * the program folder are process-wide settings that two tests replace, and each puts its own back
 * before it ends.
 */
#include "services/session_records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "core/clock.h"
#include "foundation/paths.h"
#include "services/fake_ai_runtime.h"
#include "support/support.h"

namespace yh::services {
namespace {

using core::Json;
using test::keys_of;
using testing::ElementsAre;

// A local result as the pipeline hands it over, with what a snapshot drops.
Json local_result() {
    // The odd entries each have a check later on: unlisted_key, text, metadata and source_path
    // must vanish, and the string among the bills must be skipped. links and guidance are missing
    // here so that the snapshot has to supply them.
    return Json{
        {"query", "演示基础构件浇筑"},
        {"quota_edition", "2025"},
        {"conditions", Json{{"method", "现浇"}}},
        {"unlisted_key", "not stored"},
        {"proposals", Json::array({Json{{"bill_code", "901240001-000"}}})},
        {"validation", Json{{"valid", true}}},
        {"bills", Json::array({Json{{"record_id", "bill:2024:9001"},
                                    {"code", "901240001-000"},
                                    {"text", "full text"},
                                    {"metadata", Json::object()},
                                    {"source_path", "/home/user/book.pdf"},
                                    {"pdf_page", 3}},
                               "not a map"})},
        {"quotas", Json::array({Json{{"record_id", "quota:20251:1"}, {"code", "1-25-1"}}})},
    };
}

// Passes out the id, not the turn: create_turn returns a reference into the session, which is a
// local object here.
Json session_with_turn(std::string& turn_id) {
    Json session = detail::new_session_data("试算");
    turn_id = create_turn(session, "演示基础构件浇筑", "2025", "2024", nullptr, 3)["turn_id"];
    return session;
}

// Freezes the wall clock for the life of the object; the destructor takes the replacement out so
// that later tests do not run on a frozen clock. Each set captures its seconds by value, so the
// installed function holds no pointer to this object.
class ScopedWallClock {
  public:
    explicit ScopedWallClock(double seconds) { set(seconds); }
    ~ScopedWallClock() { core::set_wall_clock_for_testing(nullptr); }
    void set(double seconds) {
        // A duration in floating seconds does not convert implicitly to the clock's own duration
        // type, hence the explicit cast.
        core::set_wall_clock_for_testing([seconds] {
            return std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::duration<double>(seconds)));
        });
    }
};

TEST(SessionStamps, RiseStrictlyWithinOneTickAndAfterTheClockGoesBack) {
    // The stamps remember the last one handed out across the process. A frozen time a million
    // seconds ahead lies beyond the stamps of tests that ran on the real clock, so the first stamp
    // equals the clock's value.
    const double future = core::unix_time() + 1e6;
    ScopedWallClock clock(future);
    const double first = detail::next_updated_at();
    const double second = detail::next_updated_at();
    EXPECT_DOUBLE_EQ(first, future);
    EXPECT_GT(second, first);
    // The step is one microsecond, but doubles between 2^30 and 2^31 seconds lie about 2.4e-7
    // apart. The nearest storable step is four of those, about 9.5e-7, and the tolerance of 1e-7
    // lets that rounding pass.
    EXPECT_NEAR(second - first, 0.000001, 1e-7);
    // The clock falls back by 100 seconds, yet the third stamp must follow the second one and not
    // the clock.
    clock.set(future - 100);
    const double third = detail::next_updated_at();
    EXPECT_GT(third, second);
    EXPECT_NEAR(third - second, 0.000001, 1e-7);
}

TEST(SessionRecord, NewRecordAndTurnHaveTheirKeysInOrder) {
    Json session = detail::new_session_data(std::string(70, 'a'), "", 0.0);
    // ElementsAre compares in order, so moving a key fails here even if the set of keys is
    // unchanged.
    EXPECT_THAT(keys_of(session),
                ElementsAre("schema_version", "id", "title", "created_at", "updated_at", "revision", "turns"));
    EXPECT_EQ(core::length(session["title"].get<std::string>()), 60u);
    EXPECT_EQ(session["id"].get<std::string>().size(), 12u);
    EXPECT_EQ(session["created_at"], session["updated_at"]);
    // An empty title gets the default text, and a creation time that is given, 12.5, is stored as
    // it is.
    EXPECT_EQ(detail::new_session_data("", "fixed", 12.5)["title"], "新的检索");
    EXPECT_EQ(detail::new_session_data("", "fixed", 12.5)["created_at"], 12.5);

    // The reference points into the session's turns; adding another turn may move them, so it must
    // not be used after that.
    Json& turn = create_turn(session, "q", "2025", "2024", "building");
    EXPECT_THAT(keys_of(turn),
                ElementsAre("turn_id", "query", "filters", "parsed_conditions", "catalog_build_id",
                            "retrieval_snapshot", "retrieval_snapshot_sha256", "final_result", "final_source",
                            "decision_trace", "ai_attempts", "human_selections", "human_edits", "exports", "request_id",
                            "status", "created_at", "completed_at"));
    EXPECT_EQ(turn["filters"],
              (Json{{"quota_edition", "2025"}, {"standard_edition", "2024"}, {"discipline", "building"}}));
    EXPECT_EQ(turn["status"], "searching");
    EXPECT_EQ(turn["request_id"], nullptr);
    EXPECT_EQ(turn["human_selections"], (Json{{"primary", Json::object()}}));
}

TEST(SessionRecord, SnapshotKeepsListedKeysAndCleanCandidates) {
    // An empty result or null gives null, not an empty snapshot, while a single key is enough to
    // get the four candidate keys filled in.
    EXPECT_TRUE(serialize_result(Json::object()).is_null());
    EXPECT_TRUE(serialize_result(nullptr).is_null());
    EXPECT_THAT(keys_of(serialize_result(Json{{"query", "x"}})),
                ElementsAre("query", "bills", "quotas", "links", "guidance"));

    Json result = local_result();
    const Json snapshot = serialize_result(result);
    EXPECT_THAT(keys_of(snapshot), ElementsAre("query", "quota_edition", "conditions", "proposals", "validation",
                                               "bills", "quotas", "links", "guidance"));
    // Three of the bill's six fields remain, and the string entry is left out altogether, without
    // a null in its place.
    EXPECT_EQ(snapshot["bills"],
              Json::array({Json{{"record_id", "bill:2024:9001"}, {"code", "901240001-000"}, {"pdf_page", 3}}}));
    EXPECT_EQ(snapshot["links"], Json::array());
    // The snapshot must own its values: if this edit reached it, a digest taken earlier would no
    // longer match.
    result["proposals"][0]["bill_code"] = "changed";
    EXPECT_EQ(snapshot["proposals"][0]["bill_code"], "901240001-000");

    // Digests ignore key order and are upper-case hex.
    const std::string digest = detail::snapshot_hash(snapshot);
    EXPECT_EQ(digest.size(), 64u);
    EXPECT_EQ(digest, core::to_upper(digest));
    // Builds the same top-level keys back to front. The Json type keeps insertion order, so the
    // two texts differ and equal digests mean that the hash sorts out the order itself.
    Json reordered = Json::object();
    for (auto it = snapshot.crbegin(); it != snapshot.crend(); ++it) reordered[it.key()] = it.value();
    EXPECT_EQ(detail::snapshot_hash(reordered), digest);
    // No snapshot gives an empty digest instead of the digest of the word null.
    EXPECT_EQ(detail::snapshot_hash(nullptr), "");
}

TEST(SessionRecord, LocalResultWithoutAiCompletesTheTurn) {
    std::string id;
    Json session = session_with_turn(id);
    const Json& turn = set_turn_local_result(session, id, local_result(), false);
    EXPECT_EQ(turn["status"], "local_ready");
    EXPECT_EQ(turn["final_source"], "LOCAL");
    EXPECT_EQ(turn["final_result"]["final_source"], "LOCAL");
    // The source is added to the final result alone; inside the snapshot it would become part of
    // the hashed content.
    EXPECT_FALSE(turn["retrieval_snapshot"].contains("final_source"));
    EXPECT_EQ(turn["retrieval_snapshot_sha256"], detail::snapshot_hash(turn["retrieval_snapshot"]));
    EXPECT_EQ(turn["parsed_conditions"], (Json{{"method", "现浇"}}));
    EXPECT_TRUE(turn["completed_at"].is_number());
    const Json& trace = turn["decision_trace"];
    EXPECT_THAT(keys_of(trace),
                ElementsAre("trace_version", "input", "local_proposal", "ai_called", "ai_raw", "validator_result",
                            "final_proposal", "final_source", "reject_reason", "failure_category"));
    EXPECT_EQ(trace["failure_category"], "NO_AI_REQUIRED");
    EXPECT_EQ(trace["input"], "演示基础构件浇筑");

    // The same result again is accepted; another one is refused untouched.
    EXPECT_NO_THROW(set_turn_local_result(session, id, local_result(), false));
    const Json before = session;
    Json other = local_result();
    other["query"] = "另一个";
    // The inner handler checks the message and throws again, because EXPECT_THROW has to see the
    // exception itself.
    EXPECT_THROW(
        {
            try {
                set_turn_local_result(session, id, other, false);
            } catch (const core::ValueError& e) {
                EXPECT_STREQ(e.what(), "retrieval snapshot is immutable once stored");
                throw;
            }
        },
        core::ValueError);
    EXPECT_EQ(session, before);

    // A result's own trace is kept as it is.
    Json traced = local_result();
    traced["decision_trace"] = Json{{"trace_version", 2}, {"ai_called", false}};
    std::string second;
    Json other_session = session_with_turn(second);
    EXPECT_EQ(set_turn_local_result(other_session, second, traced, false)["decision_trace"], traced["decision_trace"]);
}

TEST(SessionRecord, LocalResultWithAiWaitsForTheAnswer) {
    std::string id;
    Json session = session_with_turn(id);
    // With true as the last argument the snapshot is stored at once, but the final result and the
    // completion time stay null until an answer arrives.
    const Json& turn = set_turn_local_result(session, id, local_result(), true);
    EXPECT_EQ(turn["status"], "ai_running");
    EXPECT_TRUE(turn["final_result"].is_null());
    EXPECT_TRUE(turn["completed_at"].is_null());
    EXPECT_FALSE(turn["retrieval_snapshot"].is_null());
}

TEST(SessionRecord, FinalResultChecksBeforeItChanges) {
    std::string id;
    Json session = session_with_turn(id);
    // An unknown source, an empty result and an unknown turn are each refused, the last with a
    // KeyError instead of a ValueError.
    EXPECT_THROW(set_turn_final_result(session, id, local_result(), "MODEL", nullptr), core::ValueError);
    EXPECT_THROW(set_turn_final_result(session, id, Json::object(), "AI", nullptr), core::ValueError);
    EXPECT_THROW(set_turn_final_result(session, "nope", local_result(), "AI", nullptr), core::KeyError);
    try {
        set_turn_final_result(session, "nope", local_result(), "AI", nullptr);
    } catch (const core::KeyError& e) {
        EXPECT_STREQ(e.what(), "turn not found: nope");
    }
    // The same key stands at two depths: source_path is removed from the evidence entries but kept
    // at the top of the trace.
    const Json trace = Json{{"evidence", Json::array({Json{{"reference", "R1"}, {"source_path", "/private/a.pdf"}}})},
                            {"source_path", "kept at the top"}};
    const Json& turn = set_turn_final_result(session, id, local_result(), "AI_GUARDED", trace);
    EXPECT_EQ(turn["status"], "completed");
    EXPECT_EQ(turn["final_source"], "AI_GUARDED");
    EXPECT_EQ(turn["final_result"]["final_source"], "AI_GUARDED");
    EXPECT_EQ(turn["decision_trace"]["evidence"][0], (Json{{"reference", "R1"}}));
    EXPECT_EQ(turn["decision_trace"]["source_path"], "kept at the top");
    // A final result does not need a local one before it. The snapshot and its digest then stay
    // null and are not made up from the final result.
    EXPECT_TRUE(turn["retrieval_snapshot"].is_null());
    EXPECT_TRUE(turn["retrieval_snapshot_sha256"].is_null());
}

TEST(SessionRecord, AiAttemptsCloseTheNewestOfTheirRequest) {
    std::string id;
    Json session = session_with_turn(id);
    // No attempt yet: one is made and closed at once.
    Json& turn =
        finish_ai_attempt(session, id, 9, "error", std::nullopt, Json{{"error", "x"}, {"failure_category", "TIMEOUT"}});
    ASSERT_EQ(turn["ai_attempts"].size(), 1u);
    const Json& made = turn["ai_attempts"][0];
    EXPECT_THAT(keys_of(made), ElementsAre("request_id", "model", "prompt_version", "status", "response", "validation",
                                           "started_at", "completed_at"));
    EXPECT_EQ(made["model"], "");
    EXPECT_EQ(made["prompt_version"], "pricing-json-v1");
    EXPECT_EQ(made["status"], "error");
    EXPECT_EQ(turn["status"], "error");
    // The turn's completion stamp is taken after the attempt's, and stamps rise strictly, so the
    // two are not equal.
    EXPECT_GT(turn["completed_at"].get<double>(), made["completed_at"].get<double>());

    // More attempts may move the array that `made` points into, so from here on the turn is looked
    // up afresh.
    start_ai_attempt(session, id, 11, "m1");
    start_ai_attempt(session, id, 11, "m2");
    EXPECT_EQ(find_turn(session, id)->at("status"), "ai_running");
    // The attempts are now request 9 at index 0, 11 with m1 at index 1 and 11 with m2 at index 2.
    // Request 11 matches twice and index 2 is the one to close.
    finish_ai_attempt(session, id, 11, "completed", "## 结论", nullptr);
    const Json& attempts = find_turn(session, id)->at("ai_attempts");
    EXPECT_EQ(attempts[1]["status"], "running");
    EXPECT_EQ(attempts[2]["status"], "completed");
    EXPECT_EQ(attempts[2]["response"], "## 结论");
    EXPECT_TRUE(attempts[2]["validation"].is_null());
}

TEST(SessionRecord, StatusSelectionsAndProposals) {
    std::string id;
    Json session = session_with_turn(id);
    const Json before = session;
    // A status for an unknown turn is ignored without an exception, unlike a final result.
    set_turn_status(session, "missing", "error");
    EXPECT_EQ(session, before);
    set_turn_status(session, id, "ai_running");
    EXPECT_TRUE(find_turn(session, id)->at("completed_at").is_null());
    set_turn_status(session, id, "cancelled");
    EXPECT_TRUE(find_turn(session, id)->at("completed_at").is_number());

    // The record id is trimmed before it is judged, so one of blanks counts as missing; the next
    // call shows the trimmed id being stored.
    EXPECT_THROW(set_turn_selection(session, id, "bill", Json{{"record_id", "  "}}), core::ValueError);
    set_turn_selection(session, id, "bill",
                       Json{{"record_id", " bill:2024:9001 "}, {"code", "901240001-000"}, {"edition", "2024"}});
    set_turn_selection(session, id, "quota",
                       Json{{"record_id", "quota:20251:1"}, {"quota_edition", "2025"}, {"edition", "2016"}});
    const Json& primary = find_turn(session, id)->at("human_selections")["primary"];
    EXPECT_THAT(keys_of(primary["bill"]), ElementsAre("record_id", "code", "title", "unit", "edition",
                                                      "standard_edition", "discipline", "kind_label"));
    EXPECT_EQ(primary["bill"]["record_id"], "bill:2024:9001");
    EXPECT_EQ(primary["bill"]["kind_label"], "清单");
    EXPECT_EQ(primary["quota"]["kind_label"], "定额");
    // The selection carried both 2025 as quota_edition and 2016 as edition, and the quota's own
    // key wins.
    EXPECT_EQ(primary["quota"]["edition"], "2025");

    // The proposals are cleaned like candidates: the text field goes, and the 5, which is not a
    // map, is skipped. The edit recorded below holds this cleaned list, not the input.
    set_turn_proposals(session, id, Json::array({Json{{"bill_code", "x"}, {"text", "dropped"}}, 5}));
    const Json& turn = *find_turn(session, id);
    EXPECT_EQ(turn["human_selections"]["proposals"], Json::array({Json{{"bill_code", "x"}}}));
    ASSERT_EQ(turn["human_edits"].size(), 1u);
    EXPECT_EQ(turn["human_edits"][0]["type"], "proposal_update");
    EXPECT_EQ(turn["human_edits"][0]["proposals"], turn["human_selections"]["proposals"]);
}

TEST(SessionRecord, CatalogueBuildIdFromTheManifest) {
    test::TempDir program;
    foundation::set_program_dir_for_testing(program.path());
    EXPECT_EQ(current_catalog_build_id(), "unregistered-catalog");
    const auto manifest = program / "manifests" / "catalog-baseline.json";
    // Surrounding blanks are trimmed. A blank id, an array in place of the object and broken JSON
    // end in the same fallback as a missing file, without an exception.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"catalog_build_id": "  build-7  "})", "build-7"},
        {R"({"catalog_build_id": "   "})", "unregistered-catalog"},
        {R"(["catalog_build_id"])", "unregistered-catalog"},
        {"{broken", "unregistered-catalog"},
    };
    for (const auto& [text, expected] : cases) {
        test::write_text(manifest, text);
        EXPECT_EQ(current_catalog_build_id(), expected) << text;
    }
    // The temporary folder is removed when this test ends, so the setting must not go on naming
    // it.
    foundation::set_program_dir_for_testing(std::nullopt);
}

TEST(SessionTitle, LongTextsAreCutBetweenQuantitiesNotInsideThem) {
    const struct {
        const char* text;
        // Counted in characters, with the closing "…" included. For the column text, limit 25
        // leaves 24 characters, which end just after "500×500mm"; limit 24 leaves 23, which would
        // split the "mm", so the size is dropped.
        std::size_t limit;
        const char* title;
    } cases[] = {
        {"现浇混凝土矩形柱", 28, "现浇混凝土矩形柱"},
        {" 屋面\n防水  卷材 ", 28, "屋面 防水 卷材"},
        // The cut would fall inside "500×500mm": the whole size goes.
        {"现浇C30混凝土矩形柱，截面 500×500mm，柱高 3.6m", 17, "现浇C30混凝土矩形柱，截面…"},
        {"现浇C30混凝土矩形柱，截面 500×500mm，柱高 3.6m", 24, "现浇C30混凝土矩形柱，截面…"},
        {"现浇C30混凝土矩形柱，截面 500×500mm，柱高 3.6m", 25, "现浇C30混凝土矩形柱，截面 500×500mm…"},
        {"地下室外墙 4mm 厚 SBS 防水卷材，热熔法施工", 10, "地下室外墙 4mm…"},
        {"地下室外墙 4mm 厚 SBS 防水卷材，热熔法施工", 8, "地下室外墙…"},
        // Full-width digits count as digits.
        {"回填土方 １２０ｍ３ 以内", 7, "回填土方…"},
        // A run as long as the title is cut where it must be.
        {"DN100DN100DN100DN100", 8, "DN100DN…"},
    };
    for (const auto& c : cases) EXPECT_EQ(session_title_from_text(c.text, c.limit), c.title) << c.text;
}

}  // namespace
}  // namespace yh::services
