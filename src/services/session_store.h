#pragma once
// The session files: one JSON file per session in the per-user sessions
// folder, written atomically with a backup of the previous version, marked
// deleted by a tombstone with the file moved to a trash folder, version-1
// files migrated in memory when read, and a quick listing from the head of
// each file.
//
// Files of a session, for its id reduced to 0-9 A-Z a-z "_" "-":
//   id.json       the session (compact UTF-8 JSON, header keys first), whose
//                 turns are stubs naming their own files
//   id.turns/     one file per stored version of a turn, "<turn id>-<token>.json",
//                 written once and never replaced; a save writes only the
//                 turns that changed, so its cost does not grow with the session
//   id.bak        the previous version, copied before every replacement
//   id.v1.bak     a copy of a version-1 file, made once by the first save over it
//   id.json.corrupt-<time>  an unreadable session file that a save found in its place
//   id.tombstone  deletion mark (milliseconds since the epoch); never removed
//   trash/id-<ms>.json, trash/id-<ms>.turns  the files of a deleted session
//
// Session files written before turns had files of their own hold the turns
// whole; they load as they are, and their next save moves the turns out.
// A turn file holds a local result once: the final result that only repeats
// the snapshot, and the trace rebuilt from it, are written as marks.
//
// Files read are untrusted: only regular files of at most 64 MiB holding
// strict JSON (no BOM, no trailing data, no NaN or Infinity) are read; every
// file passed over leaves one warning naming it and why.
//
// Saving and deleting run under one process-wide re-entrant lock; loading and
// listing take none and rely on atomic renames. The store swallows no
// failure of a save: the caller learns of it and tells the user
// (SESSION_SAVE_FAILED_TEXT).

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/json.h"

namespace yh::services {

using core::Json;

inline constexpr std::size_t SESSION_FILE_LIMIT = 64u * 1024u * 1024u;
inline constexpr std::size_t SESSION_HEADER_CHARS = 4096;
inline constexpr const char* UNTITLED_SESSION_TITLE = "未命名检索";
inline constexpr const char* MIGRATED_SESSION_TITLE = "旧版检索记录";
inline constexpr const char* TURNS_FOLDER_SUFFIX = ".turns";
// The window's notice when a save failed for a passing reason.
inline constexpr const char* SESSION_SAVE_FAILED_TEXT = "会话记录未能保存；本轮内容仍在窗口中，稍后会再次保存。";

// What the window tells the user about a failed save: a later save is
// promised only where one can succeed; otherwise the sentence says what is
// wrong and what the user can do.
std::string session_save_failure_text(const std::exception& error);

// Raised by save_session for a session that has a tombstone.
class SessionDeletedError : public core::RuntimeError {
  public:
    explicit SessionDeletedError(const std::string& session_id)
        : core::RuntimeError("session was deleted: " + session_id) {}
    std::string name() const override { return "SessionDeletedError"; }
};

// The title of a damaged session in the history begins with this.
inline constexpr const char* DAMAGED_TITLE_PREFIX = "（已损坏）";

struct SessionSummary {
    std::string id;
    std::string title;  // at most 60 characters
    double updated_at = 0.0;
    // Its file and backup cannot be read: the title says so, and opening it
    // rebuilds what its turn files hold. "damaged": true in to_dict.
    bool damaged = false;
    Json to_dict() const;
};

struct SessionLoadResult {
    std::optional<Json> session;
    std::string reason;    // why nothing was loaded (Chinese); empty on success
    bool damaged = false;  // its files are there, none of them readable
    bool rebuilt = false;  // the session comes from its turn files alone
};

// A new record saved at once (revision 1). Fails as save_session fails.
Json create_session(std::string_view title = "新的检索");
// Gives the record a new revision and time stamp (before any check, so a
// refused save leaves them advanced) and writes it. Raises core::ValueError
// ("invalid V2 session structure", an id that reduces to nothing, a record
// over 64 MiB), SessionDeletedError, or core::OsError.
void save_session(Json& session);
// The record, or none when it is deleted, has no file, or no readable
// version passes the checks. A version-1 file comes back migrated, in memory.
std::optional<Json> load_session(std::string_view session_id);
SessionLoadResult load_session_detailed(std::string_view session_id);
// The record with every turn stored in a file of its own left there as a
// stub (is_turn_stub): what the window reads first to draw the newest turns.
SessionLoadResult load_session_head(std::string_view session_id);
// The content of the given stubs (others are skipped), by the name of their
// file; a turn file that cannot be read is left out (and logged).
std::map<std::string, Json> load_stored_turns(std::string_view session_id, const Json& stubs);
// Puts the loaded turns in place of their stubs (taken out of `turns`);
// a stub whose file name is not among them stays. How many were put in.
int attach_stored_turns(Json& session, std::map<std::string, Json>& turns);
// A session whose file and backup are both unreadable, rebuilt from its turn
// files: the newest version of each turn, oldest turn first, titled by its
// first request. Nothing is written (the caller's next save writes the
// session file anew and sets the unreadable one aside). Without a readable
// turn file, none with the reason, `damaged` set.
SessionLoadResult rebuild_session_from_turns(std::string_view session_id);
// Every live session, newest updated_at first; one whose files cannot be
// read is listed as damaged.
std::vector<SessionSummary> list_sessions();
// True when the session was loaded, retitled and saved.
bool rename_session(std::string_view session_id, std::string_view title);
// True when the session was moved to the trash and its tombstone written;
// false means nothing changed.
bool delete_session(std::string_view session_id);

// Saves off the caller's thread. `save` does on the caller's thread what
// needs the record (revision, time stamp, checks, copies of the turns that
// changed: little for a long session) and leaves the writing to the writer's
// own thread, in order. A save that fails keeps its changed turns with the
// writer, which writes them with the next save of that session; every
// outcome is reported (on the writer's thread) to `report`, with the error
// or null. The destructor writes whatever is queued before it returns.
class SessionWriter {
  public:
    using Report = std::function<void(const std::string& session_id, std::exception_ptr error)>;
    explicit SessionWriter(Report report = {});
    ~SessionWriter();
    SessionWriter(const SessionWriter&) = delete;
    SessionWriter& operator=(const SessionWriter&) = delete;

    // Raises core::ValueError at once for what is wrong with the record
    // itself ("invalid V2 session structure", an id that reduces to nothing).
    void save(Json& session);
    // Waits until every queued save is written, at most `bound`; true when done.
    bool wait_idle(std::chrono::milliseconds bound);

  private:
    struct State;
    std::shared_ptr<State> state_;
};

namespace detail {

// The id reduced to 0-9, A-Z, a-z, "_" and "-".
std::string safe_id(std::string_view session_id);
// The structure test of a version-2 record.
bool valid_session(const Json& data);
// A version-1 object as a version-2 record; throws when it cannot be migrated.
Json migrate_v1(const Json& data);
// The summary from the first 4096 characters of a session file, or none.
std::optional<SessionSummary> read_session_summary(const std::string& path, std::string_view session_id);

}  // namespace detail

}  // namespace yh::services
