#pragma once
// A session in memory: the record of one conversation with its turns, the
// stored form of a result (the retrieval snapshot) with its digest, the
// version-1 decision trace of a local result stored without AI, ids, time
// stamps, and the turn operations that write results, AI attempts, statuses
// and human choices into a record. Writing to disk is the session store's.
//
// Turn operations change the record in place. Where a turn must exist, a
// missing one raises core::KeyError("turn not found: <id>"); every check
// comes before any change, so a failed call leaves the record as it was.
//
// A stored turn carries the name of the file that holds exactly its content
// (STORED_TURN_KEY); every turn operation drops the name, so the next save
// writes the turns that changed and no other. A turn read without its
// content (a stub, TURN_STUB_KEY) is refused by every operation (a
// core::ValueError), since writing it would replace its content by the stub.
// A returned `Json&` refers into the record and is valid until the record's
// turns (or the turn's attempts) are next added to.

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace yh::services {

using core::Json;

inline constexpr int SESSION_SCHEMA_VERSION = 2;
inline constexpr const char* CATALOG_BUILD_ID = "unregistered-catalog";
inline constexpr const char* PROMPT_VERSION = "pricing-json-v1";
inline constexpr const char* DEFAULT_SESSION_TITLE = "新的检索";
inline constexpr int SESSION_TITLE_LIMIT = 60;
inline constexpr const char* STORED_TURN_KEY = "stored_turn";
inline constexpr const char* TURN_STUB_KEY = "turn_stub";

// The history title of a description: on one line, at most `limit`
// characters. A longer text is cut where no number, size or unit is split
// ("500×500mm" stays whole or goes whole) and ends in "…".
std::string session_title_from_text(std::string_view text, std::size_t limit);

// True for a turn whose content was left in its file.
bool is_turn_stub(const Json& turn);

// The first 12 lower-case hex digits of a random UUID.
std::string new_session_id();
std::string new_turn_id();

// The catalogue build id of the catalogue manifest, trimmed; CATALOG_BUILD_ID
// when there is no manifest, it cannot be read or parsed, or the value is
// blank. Read on every call; never fails.
std::string current_catalog_build_id();

// The RetrievalSnapshot of a PricingResult or FinalResult: the listed keys
// that the result holds plus the four candidate groups, as copies; null for
// an absent or empty result.
Json serialize_result(const Json& result);

// The version-1 DecisionTrace of a local result stored without AI.
Json local_decision_trace(const Json& result);

Json& create_turn(Json& session, std::string_view query, std::string_view quota_edition,
                  std::string_view standard_edition, const Json& discipline = nullptr,
                  std::optional<long long> request_id = std::nullopt);
// The first turn with that id; nullptr when the id is empty or no turn matches.
Json* find_turn(Json& session, std::string_view turn_id);
const Json* find_turn(const Json& session, std::string_view turn_id);

// Stores a local result (snapshot, digest, conditions); without AI also its
// final result, "local_ready" and the trace. A different snapshot over a
// stored one raises core::ValueError("retrieval snapshot is immutable once stored").
Json& set_turn_local_result(Json& session, std::string_view turn_id, const Json& result, bool ai_enabled);
// Stores the final result of a turn ("completed"). Raises core::ValueError for
// an unknown final source or an empty result.
Json& set_turn_final_result(Json& session, std::string_view turn_id, const Json& result, std::string_view final_source,
                            const Json& decision_trace);
// Appends a running AI attempt; the turn becomes "ai_running". Returns the attempt.
Json& start_ai_attempt(Json& session, std::string_view turn_id, long long request_id, std::string_view model = "");
// Closes the newest attempt of the request (made when missing) and gives the
// turn that status.
Json& finish_ai_attempt(Json& session, std::string_view turn_id, long long request_id, std::string_view status,
                        std::optional<std::string> response = std::nullopt, const Json& validation = nullptr);
// Sets the status (stamping completed_at for a closing one); a missing turn
// (or one whose content was not read) is ignored.
void set_turn_status(Json& session, std::string_view turn_id, std::string_view status);
// Stages a selected bill ("bill") or quota (any other kind). Raises
// core::ValueError("selection requires a stable record_id") without a record id.
void set_turn_selection(Json& session, std::string_view turn_id, std::string_view kind, const Json& item);
// Stores the edited proposals and records the edit.
void set_turn_proposals(Json& session, std::string_view turn_id, const Json& proposals);

namespace detail {

// Seconds since the epoch, strictly rising within the process: the larger of
// the wall clock and the previous stamp plus one microsecond.
double next_updated_at();

// A new record: the title cut to 60 characters ("新的检索" when that leaves
// nothing), the given id or a new one, the given creation time or a stamp.
Json new_session_data(std::string_view title, std::string_view id = "", double created_at = 0.0);

// SHA-256 (upper-case hex) of the snapshot's canonical JSON; empty for null.
std::string snapshot_hash(const Json& snapshot);

// A deep copy without the source_path of the entries of evidence,
// located_references and unlocated_references; a non-map is returned as it is.
Json json_safe_validation(const Json& value);

// The map without text, metadata and source_path (top level only).
Json json_safe_item(const Json& item);

}  // namespace detail

}  // namespace yh::services
