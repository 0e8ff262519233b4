#include "services/session_store.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include "core/atomic_file.h"
#include "core/clock.h"
#include "core/number_format.h"
#include "core/posix_file.h"
#include "core/regex.h"
#include "core/text.h"
#include "core/uuid.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "services/session_records.h"

namespace yh::services {

namespace fs = std::filesystem;

namespace {

using core::get;
using core::get_list;
using core::truthy;

constexpr const char* INVALID_STRUCTURE = "invalid V2 session structure";

const foundation::Logger& store_log() {
    static const foundation::Logger logger("session-store");
    return logger;
}

std::recursive_mutex& write_lock() {
    static std::recursive_mutex lock;
    return lock;
}

core::ParseOptions strict_json() {
    core::ParseOptions options;
    options.allow_bom = false;
    options.allow_trailing = false;
    options.allow_nan = false;
    return options;
}

std::string session_json(const Json& session) {
    core::DumpOptions options;
    options.ensure_ascii = false;
    options.item_separator = ",";
    options.key_separator = ":";
    options.nonfinite_as_null = true;
    return core::dumps(session, options);
}

bool has_schema_2(const Json& data) {
    const Json& version = get(data, "schema_version");
    return version.is_number() && core::to_real(version) == SESSION_SCHEMA_VERSION;
}

bool present(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// ---- reading files that anyone could have put there ------------------------------------

struct FileRead {
    enum Status { ABSENT, UNREADABLE, READ } status = ABSENT;
    std::string bytes;
    std::string reason;  // for the user
    std::string detail;  // the system's words, for the log
    struct stat info {};
};

// Why a file could not be read, as the user reads it (the system's own
// words go to the log with the file's name).
std::string unreadable_reason(int err) {
    switch (err) {
        case ELOOP:
            return "不是普通文件";
        case EACCES:
        case EPERM:
            return "没有读取权限";
        case EIO:
            return "读取时磁盘出错";
        default:
            return "无法读取";
    }
}

// Opens a regular file without following a link or blocking on a pipe.
int open_regular(const fs::path& path, FileRead& read) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        read.status = err == ENOENT ? FileRead::ABSENT : FileRead::UNREADABLE;
        read.reason = unreadable_reason(err);
        read.detail = core::errno_text(err);
        return -1;
    }
    if (::fstat(fd, &read.info) != 0 || !S_ISREG(read.info.st_mode)) {
        ::close(fd);
        read.status = FileRead::UNREADABLE;
        read.reason = "不是普通文件";
        return -1;
    }
    return fd;
}

// At most `limit` bytes; `whole` refuses a longer file instead of cutting it.
FileRead read_untrusted(const fs::path& path, std::size_t limit, bool whole) {
    FileRead read;
    core::Fd fd(open_regular(path, read));
    if (fd.get() < 0) return read;
    if (whole && static_cast<unsigned long long>(read.info.st_size) > limit) {
        read.status = FileRead::UNREADABLE;
        read.reason = "文件超过 64 MiB";
        return read;
    }
    char block[1 << 16];
    while (read.bytes.size() < limit + (whole ? 1 : 0)) {
        const std::size_t want = std::min(sizeof block, limit + (whole ? 1 : 0) - read.bytes.size());
        const ssize_t n = ::read(fd.get(), block, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            read.status = FileRead::UNREADABLE;
            read.reason = unreadable_reason(err);
            read.detail = core::errno_text(err);
            return read;
        }
        if (n == 0) break;
        read.bytes.append(block, static_cast<std::size_t>(n));
    }
    if (whole && read.bytes.size() > limit) {
        read.status = FileRead::UNREADABLE;
        read.reason = "文件超过 64 MiB";
        return read;
    }
    read.status = FileRead::READ;
    return read;
}

// The parsed content, or the reason it is none: a phrase for the user, and
// the parser's own words for the log.
std::optional<Json> parse_strict(const std::string& bytes, std::string& reason, std::string* detail = nullptr) {
    try {
        return core::parse_json(bytes, strict_json());
    } catch (const core::JsonParseError& error) {
        reason = "内容已损坏（不是完整的记录）";
        if (detail != nullptr) *detail = std::string("不是有效的 JSON：") + error.what();
        return std::nullopt;
    }
}

void warn_passed_over(const fs::path& path, const std::string& reason, const std::string& detail = {}) {
    store_log().warning("跳过会话文件 " + path.string() + "：" + reason + (detail.empty() ? "" : "（" + detail + "）"));
}

// ---- writing ------------------------------------------------------------------------------

std::string temp_suffix() { return "." + std::to_string(::getpid()) + "." + std::to_string(::gettid()) + ".tmp"; }

void write_synced(const fs::path& path, std::string_view data, mode_t mode) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) core::throw_os_error(errno, path);
    core::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd.get() < 0) core::throw_os_error(errno, path);
    core::write_all(fd.get(), data, path);
    if (::fsync(fd.get()) != 0) core::throw_os_error(errno, path);
    if (fd.close() != 0) core::throw_os_error(errno, path);
}

void rename_or_throw(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) core::throw_os_error(errno, to);
}

void remove_quietly(const fs::path& path) { ::unlink(path.c_str()); }

// A copy of a file already read, with its file times, written beside the
// target and renamed over it, so a backup is never seen half written.
void copy_through_temp(const FileRead& source, const fs::path& target) {
    const fs::path temp(target.string() + temp_suffix());
    try {
        write_synced(temp, source.bytes, source.info.st_mode & 0777);
        const struct timespec times[2] = {source.info.st_atim, source.info.st_mtim};
        if (::utimensat(AT_FDCWD, temp.c_str(), times, 0) != 0) core::throw_os_error(errno, temp);
        rename_or_throw(temp, target);
    } catch (...) {
        remove_quietly(temp);
        throw;
    }
}

// The file about to be replaced becomes the backup: a second name for it
// costs no copy and keeps its times; a file system without hard links gets
// the copy.
void keep_as_backup(const fs::path& path, const FileRead& read, const fs::path& backup) {
    const fs::path temp(backup.string() + temp_suffix());
    remove_quietly(temp);
    if (::link(path.c_str(), temp.c_str()) == 0) {
        try {
            rename_or_throw(temp, backup);
            return;
        } catch (...) {
            remove_quietly(temp);
            throw;
        }
    }
    copy_through_temp(read, backup);
}

struct SessionFiles {
    fs::path folder;
    std::string id;
    fs::path file(std::string_view suffix) const { return folder / (id + std::string(suffix)); }
    // The folder of the session's turn files.
    fs::path turns() const { return file(TURNS_FOLDER_SUFFIX); }
};

// ---- turns stored one file each ------------------------------------------------------
//
// A session file holds the header and, per turn, a stub: the few keys that
// the history, the request shaping and the chain of answers read, and the
// name of the turn's own file. The turn files are written once under a new
// name whenever a turn changed, before the session file that names them, so
// every version of the session file finds its turns complete; a turn file
// that neither the session file nor its backup names is removed.

constexpr const char* STUB_KEYS[] = {
    "turn_id",      "query",      "display_query", "filters",    "catalog_build_id", "retrieval_snapshot_sha256",
    "final_source", "request_id", "status",        "created_at", "completed_at"};

Json stub_of(const Json& turn) {
    Json stub = Json::object();
    for (const char* key : STUB_KEYS) {
        const auto found = turn.find(key);
        if (found != turn.end()) stub[key] = *found;
    }
    stub["human_selections"] = Json{{"primary", core::get_map(core::get_map(turn, "human_selections"), "primary")}};
    // The answers of a clarification chain are small and drawn with every
    // request; the other edits (edited proposals) stay in the turn file.
    Json answers = Json::array();
    for (const Json& edit : get_list(turn, "human_edits")) {
        if (edit.is_object() && core::get_text(edit, "type") == "clarification_response") answers.push_back(edit);
    }
    stub["human_edits"] = std::move(answers);
    stub[STORED_TURN_KEY] = get(turn, STORED_TURN_KEY);
    stub[TURN_STUB_KEY] = true;
    return stub;
}

// What a turn file holds of results that repeat one another: a local result
// stored without AI is its snapshot twice (the final result only adds its
// source) and a version-1 trace that is rebuilt from it. Such copies are
// written as a mark and rebuilt when read, exactly as they were.
constexpr const char* SAME_AS_SNAPSHOT = "$same_as_retrieval_snapshot";
constexpr const char* LOCAL_TRACE = "$local_decision_trace";

Json final_result_from_snapshot(const Json& snapshot, const Json& final_source) {
    Json rebuilt = snapshot;
    rebuilt["final_source"] = final_source;
    return rebuilt;
}

// Whether final_result_from_snapshot gives back exactly this final result
// (keys in their order), compared in place: a production-size result is
// megabytes, and a copy of it for the comparison would cost more than the
// comparison itself.
bool rebuilt_by_final_source(const Json& snapshot, const Json& final_result) {
    if (!final_result.is_object() || !final_result.contains("final_source")) return false;
    const bool appended = !snapshot.contains("final_source");
    if (final_result.size() != snapshot.size() + (appended ? 1 : 0)) return false;
    auto f = final_result.begin();
    for (auto s = snapshot.begin(); s != snapshot.end(); ++s, ++f) {
        if (f.key() != s.key()) return false;
        if (s.key() != "final_source" && !(f.value() == s.value())) return false;
    }
    return !appended || f.key() == "final_source";
}

// Whether local_decision_trace of the snapshot gives back exactly this trace.
// Its shape and fixed values come from that function run on the query alone;
// what it copies of the result (the proposals, the validation) is compared
// with the snapshot's own, without copying.
bool rebuilt_as_local_trace(const Json& snapshot, const Json& trace) {
    Json query_only = Json::object();
    if (snapshot.contains("query")) query_only["query"] = get(snapshot, "query");
    const Json shape = local_decision_trace(query_only);
    if (!trace.is_object() || trace.size() != shape.size()) return false;
    const auto copied = [&](std::string_view from, const Json& fallback) -> const Json& {
        const Json& value = get(snapshot, from);
        return value.is_null() ? fallback : value;
    };
    auto t = trace.begin();
    for (auto s = shape.begin(); s != shape.end(); ++s, ++t) {
        if (t.key() != s.key()) return false;
        const Json* expected = &s.value();
        if (s.key() == "local_proposal" || s.key() == "final_proposal") expected = &copied("proposals", s.value());
        if (s.key() == "validator_result") expected = &copied("validation", s.value());
        if (!(t.value() == *expected)) return false;
    }
    return true;
}

// The text of a turn's file, written key by key from the turn itself.
std::string stored_turn_text(const Json& turn) {
    const Json& snapshot = get(turn, "retrieval_snapshot");
    std::string text = "{";
    for (auto it = turn.begin(); it != turn.end(); ++it) {
        if (it.key() == STORED_TURN_KEY) continue;
        if (text.size() > 1) text += ',';
        text += session_json(Json(it.key()));
        text += ':';
        if (snapshot.is_object() && it.key() == "final_result" && rebuilt_by_final_source(snapshot, *it)) {
            text += session_json(Json{{SAME_AS_SNAPSHOT, true}, {"final_source", get(*it, "final_source")}});
        } else if (snapshot.is_object() && it.key() == "decision_trace" && rebuilt_as_local_trace(snapshot, *it)) {
            text += session_json(Json{{LOCAL_TRACE, true}});
        } else {
            text += session_json(*it);
        }
    }
    return text + "}";
}

void expand_stored_turn(Json& turn) {
    const Json& snapshot = get(turn, "retrieval_snapshot");
    if (!snapshot.is_object()) return;
    const Json& final_result = get(turn, "final_result");
    if (truthy(get(final_result, SAME_AS_SNAPSHOT)))
        turn["final_result"] = final_result_from_snapshot(snapshot, get(final_result, "final_source"));
    if (truthy(get(get(turn, "decision_trace"), LOCAL_TRACE))) turn["decision_trace"] = local_decision_trace(snapshot);
}

// The name of a new file for a turn: its id and a token that no earlier
// version of it had.
std::string new_turn_file_name(const Json& turn) {
    std::string id = detail::safe_id(core::get_text(turn, "turn_id"));
    if (id.empty()) id = "turn";
    return id + "-" + core::short_id() + ".json";
}

// A file name the store could have written (no folder, no link out).
bool plain_turn_file_name(const std::string& name) {
    return !name.empty() && core::ends_with(name, ".json") &&
           detail::safe_id(name.substr(0, name.size() - 5)) == name.substr(0, name.size() - 5);
}

// The turn files a version of the session file names.
std::set<std::string> named_turn_files(const Json& session) {
    std::set<std::string> names;
    for (const Json& turn : get_list(session, "turns")) {
        const Json& name = get(turn, STORED_TURN_KEY);
        if (name.is_string()) names.insert(name.get<std::string>());
    }
    return names;
}

// Reads one turn file; none (with the reason) when it cannot be read or
// holds another turn.
std::optional<Json> read_turn_file(const SessionFiles& files, const Json& stub, std::string& reason) {
    const std::string name = core::get_text(stub, STORED_TURN_KEY);
    if (!plain_turn_file_name(name)) {
        reason = "轮次文件名无效";
        return std::nullopt;
    }
    const fs::path path = files.turns() / name;
    const FileRead read = read_untrusted(path, SESSION_FILE_LIMIT, true);
    if (read.status != FileRead::READ) {
        reason = read.status == FileRead::ABSENT ? "轮次文件不存在" : read.reason;
        warn_passed_over(path, reason, read.detail);
        return std::nullopt;
    }
    std::string detail;
    std::optional<Json> turn = parse_strict(read.bytes, reason, &detail);
    if (turn && (!turn->is_object() || core::get_text(*turn, "turn_id") != core::get_text(stub, "turn_id") ||
                 !get(*turn, "turn_id").is_string() || !get(*turn, "query").is_string() ||
                 !get(*turn, "filters").is_object() || !get(*turn, "human_selections").is_object())) {
        reason = "轮次文件内容不符";
        turn.reset();
    }
    if (!turn) {
        warn_passed_over(path, reason, detail);
        return std::nullopt;
    }
    expand_stored_turn(*turn);
    (*turn)[STORED_TURN_KEY] = name;
    return turn;
}

// ---- migration -----------------------------------------------------------------------------

std::optional<double> old_time(const Json& data, std::string_view key) {
    const Json& value = get(data, key);
    if (value.is_null()) return 0.0;
    return core::to_opt_real(value);
}

std::string text_of(const Json& message) {
    const Json& text = get(message, "text");
    return text.is_null() ? std::string() : core::as_text(text);
}

// A session whose file and backup are both unreadable stays in the history,
// marked damaged, so that what its turn files hold can still be reached.
// Its title is the first request its turn files name (read from their heads
// only), the time that of its file.
SessionSummary damaged_summary(const SessionFiles& files) {
    SessionSummary summary;
    summary.id = files.id;
    summary.damaged = true;
    struct stat st {};
    if (::stat(files.file(".json").c_str(), &st) == 0) summary.updated_at = static_cast<double>(st.st_mtime);
    static const core::Regex QUERY(R"re("query"\s*:\s*("(?:[^"\\]|\\.)*"))re");
    static const core::Regex CREATED(R"re("created_at"\s*:\s*([0-9+\-.eE]+))re");
    std::string first;
    double first_at = 0.0;
    std::error_code ec;
    for (fs::directory_iterator it(files.turns(), ec), end; !ec && it != end; it.increment(ec)) {
        const FileRead read = read_untrusted(it->path(), SESSION_HEADER_CHARS * 4, false);
        if (read.status != FileRead::READ || !core::is_valid_utf8(core::prefix(read.bytes, SESSION_HEADER_CHARS)))
            continue;
        const std::string head = core::prefix(read.bytes, SESSION_HEADER_CHARS);
        const auto query = QUERY.search(head);
        const auto created = CREATED.search(head);
        const auto text = query ? core::try_parse_json(query->view(1), strict_json()) : std::nullopt;
        if (!text || !text->is_string() || core::strip(text->get<std::string>()).empty()) continue;
        const double at = created ? core::parse_real(created->view(1)).value_or(0.0) : 0.0;
        if (first.empty() || at < first_at) {
            first = core::strip(text->get<std::string>());
            first_at = at;
        }
    }
    std::replace(first.begin(), first.end(), '\n', ' ');
    summary.title = core::prefix(DAMAGED_TITLE_PREFIX + (first.empty() ? std::string("无法读取的记录") : first),
                                 SESSION_TITLE_LIMIT);
    return summary;
}

SessionSummary summary_of(const Json& session) {
    SessionSummary summary;
    summary.id = core::get_text(session, "id");
    summary.title = core::prefix(core::get_text_truthy(session, "title", UNTITLED_SESSION_TITLE), SESSION_TITLE_LIMIT);
    const Json& updated = get(session, "updated_at");
    summary.updated_at = updated.is_number() ? core::to_real(updated) : 0.0;
    return summary;
}

}  // namespace

Json SessionSummary::to_dict() const {
    Json out = Json::object();
    out["id"] = id;
    out["title"] = title;
    out["updated_at"] = updated_at;
    if (damaged) out["damaged"] = true;
    return out;
}

Json create_session(std::string_view title) {
    Json session = detail::new_session_data(title);
    save_session(session);
    return session;
}

// Not in an anonymous namespace: the writer's state holds plans.
namespace saving {

// A save prepared on the thread that owns the record: the header with the
// stubs, and the turns that changed (copies), named by their new files.
struct SavePlan {
    std::string id;
    std::string safe;
    Json head;
    std::vector<std::pair<std::string, Json>> turns;
};

// Gives the record its new revision and time stamp, checks it and names a new
// file for every turn that has none; the names are kept on the record's turns.
SavePlan plan_save(Json& session) {
    if (!session.is_object()) throw core::ValueError(INVALID_STRUCTURE);
    if (!truthy(get(session, "id"))) session["id"] = new_session_id();
    session["schema_version"] = SESSION_SCHEMA_VERSION;
    session["updated_at"] = detail::next_updated_at();
    session["revision"] = core::to_int(get(session, "revision"), 0) + 1;
    if (!detail::valid_session(session)) throw core::ValueError(INVALID_STRUCTURE);
    const std::string& id = session["id"].get_ref<const std::string&>();
    SavePlan plan;
    plan.id = id;
    plan.safe = detail::safe_id(id);
    if (plan.safe.empty()) throw core::ValueError("invalid session id: " + id);
    for (const Json& turn : session["turns"]) {
        // A stub without a file would lose its turn for good.
        if (is_turn_stub(turn) && !get(turn, STORED_TURN_KEY).is_string()) throw core::ValueError(INVALID_STRUCTURE);
    }
    plan.head = Json::object();
    for (auto it = session.begin(); it != session.end(); ++it) {
        if (it.key() != "turns")
            plan.head[it.key()] = *it;
        else
            plan.head["turns"] = Json::array();
    }
    Json& stubs = plan.head["turns"];
    for (Json& turn : session["turns"]) {
        if (!is_turn_stub(turn) && !get(turn, STORED_TURN_KEY).is_string()) {
            const std::string name = new_turn_file_name(turn);
            plan.turns.emplace_back(name, turn);
            turn[STORED_TURN_KEY] = name;
        }
        stubs.push_back(is_turn_stub(turn) ? turn : stub_of(turn));
    }
    return plan;
}

// The turns of a plan that failed are named on the record already: they stay
// to be written by the next save of that session.
void forget_planned_names(Json& session, const SavePlan& plan) {
    std::set<std::string> names;
    for (const auto& [name, turn] : plan.turns) names.insert(name);
    for (Json& turn : session["turns"]) {
        const Json& name = get(turn, STORED_TURN_KEY);
        if (name.is_string() && names.count(name.get<std::string>()) && !is_turn_stub(turn))
            turn.erase(STORED_TURN_KEY);
    }
}

void remove_unnamed_turn_files(const SessionFiles& files, const std::set<std::string>& keep) {
    std::error_code ec;
    for (fs::directory_iterator it(files.turns(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!keep.count(name)) remove_quietly(it->path());
    }
}

// Writes what a plan holds: every text is made and measured first, so a
// refused save writes nothing; then the turn files, synced, and last the
// session file over the previous one, which becomes the backup.
void write_plan(const SavePlan& plan) {
    std::vector<std::pair<std::string, std::string>> turn_texts;
    for (const auto& [name, turn] : plan.turns) {
        std::string text = stored_turn_text(turn);
        if (text.size() > SESSION_FILE_LIMIT)
            throw core::ValueError("stored turn exceeds 64 MiB: " + std::to_string(text.size()) + " bytes");
        turn_texts.emplace_back(name, std::move(text));
    }
    const std::string head_text = session_json(plan.head);
    if (head_text.size() > SESSION_FILE_LIMIT)
        throw core::ValueError("session record exceeds 64 MiB: " + std::to_string(head_text.size()) + " bytes");

    std::lock_guard<std::recursive_mutex> lock(write_lock());
    const SessionFiles files{foundation::sessions_dir(), plan.safe};
    const fs::path path = files.file(".json");
    if (present(files.file(".tombstone"))) throw SessionDeletedError(plan.id);

    const FileRead existing = read_untrusted(path, SESSION_FILE_LIMIT, true);
    std::optional<Json> old_content;
    std::string reason = existing.reason;
    if (existing.status == FileRead::READ) old_content = parse_strict(existing.bytes, reason);
    if (old_content && old_content->is_object() && !has_schema_2(*old_content) && !present(files.file(".v1.bak")))
        copy_through_temp(existing, files.file(".v1.bak"));

    if (!turn_texts.empty()) {
        if (::mkdir(files.turns().c_str(), 0755) != 0 && errno != EEXIST) core::throw_os_error(errno, files.turns());
        for (const auto& [name, text] : turn_texts) {
            const fs::path target = files.turns() / name;
            const fs::path temp(target.string() + temp_suffix());
            try {
                write_synced(temp, text, 0644);
                rename_or_throw(temp, target);
            } catch (...) {
                remove_quietly(temp);
                throw;
            }
        }
        core::fsync_directory(files.turns());
    }

    const fs::path temp(path.string() + temp_suffix());
    try {
        write_synced(temp, head_text, 0644);
        if (existing.status != FileRead::ABSENT) {
            if (old_content) {
                keep_as_backup(path, existing, files.file(".bak"));
            } else {
                // A good backup is worth more than an unreadable file: set
                // the unreadable one aside instead of copying it over ".bak".
                const fs::path aside = core::set_aside_damaged(path);
                warn_passed_over(path, reason + "；已移到 " + aside.filename().string());
            }
        }
        rename_or_throw(temp, path);
    } catch (...) {
        remove_quietly(temp);
        throw;
    }
    core::fsync_directory(files.folder);

    // The backup is the version just replaced (or an older one when that was
    // unreadable): the turn files of both stay.
    std::set<std::string> keep = named_turn_files(plan.head);
    if (old_content) {
        keep.merge(named_turn_files(*old_content));
    } else if (const FileRead backup = read_untrusted(files.file(".bak"), SESSION_FILE_LIMIT, true);
               backup.status == FileRead::READ) {
        std::string ignored;
        if (const std::optional<Json> content = parse_strict(backup.bytes, ignored))
            keep.merge(named_turn_files(*content));
    }
    remove_unnamed_turn_files(files, keep);
}

}  // namespace saving

using saving::SavePlan;

void save_session(Json& session) {
    SavePlan plan = saving::plan_save(session);
    try {
        saving::write_plan(plan);
    } catch (...) {
        saving::forget_planned_names(session, plan);
        throw;
    }
}

namespace {

SessionLoadResult load_record(std::string_view session_id, bool with_turns);

}  // namespace

namespace {

// The path a failed save names: the file or folder the system refused.
std::string failed_path(const std::exception& error) {
    if (const auto* os = dynamic_cast<const core::OsError*>(&error)) return os->path();
    if (const auto* fs_error = dynamic_cast<const fs::filesystem_error*>(&error)) return fs_error->path1().string();
    return {};
}

// What stands in the way of a path that "is not a folder": the nearest of
// its folders that exists and is no folder (a plain file in a folder's place).
std::string blocking_entry(const std::string& path) {
    std::error_code ec;
    for (fs::path p(path); !p.empty() && p != p.parent_path(); p = p.parent_path()) {
        const fs::file_status status = fs::symlink_status(p, ec);
        if (fs::exists(status) && !fs::is_directory(status)) return p.string();
    }
    return path;
}

}  // namespace

std::string session_save_failure_text(const std::exception& error) {
    if (dynamic_cast<const SessionDeletedError*>(&error) != nullptr)
        return "这条会话已从历史中删除，之后的内容不再保存；本轮结果仍在窗口中。";
    if (dynamic_cast<const core::ValueError*>(&error) != nullptr)
        return "本轮结果无法写入会话记录（内容超出会话文件的上限或结构无效）；结果仍在窗口中，需要时请复制保存。";
    int err = 0;
    if (const auto* os = dynamic_cast<const core::OsError*>(&error)) err = os->errno_value();
    if (const auto* fs_error = dynamic_cast<const fs::filesystem_error*>(&error)) err = fs_error->code().value();
    std::string path = failed_path(error);
    if (path.empty()) {
        try {
            path = (foundation::app_data_dir() / "sessions").string();
        } catch (const std::exception&) {
            path = "sessions";
        }
    }
    // The writer keeps what failed and writes it with the next save of the
    // session: once the cause is gone, nothing is lost and no restart is needed.
    const std::string later = "本轮内容仍在窗口中；问题解决后，下一次保存会把未保存的内容一并写入，无需重新打开程序。";
    switch (err) {
        case EACCES:
        case EPERM:
        case EROFS:
            return "会话记录未能保存：没有写入 " + path + " 的权限（或该位置只读）。请允许写入该文件夹。" + later;
        case ENOTDIR:
        case EEXIST:
            return "会话记录未能保存：" + blocking_entry(path) + " 是一个文件，占用了会话记录所需文件夹的位置。" +
                   "请移走或改名这个文件。" + later;
        case ENOSPC:
        case EDQUOT:
            return "会话记录未能保存：磁盘空间已满（" + path + "）。请腾出空间。" + later;
        default:
            return SESSION_SAVE_FAILED_TEXT;
    }
}

// ---- the writer's thread ------------------------------------------------------------------

struct SessionWriter::State {
    Report report;
    std::mutex mutex;
    std::condition_variable wake, idle;
    std::deque<SavePlan> queue;
    // Turns of failed saves, by session id: written with its next save.
    std::map<std::string, std::vector<std::pair<std::string, Json>>> carried;
    bool busy = false;
    bool stopping = false;
    bool ended = false;

    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stopping || !queue.empty(); });
            if (queue.empty()) break;
            SavePlan plan = std::move(queue.front());
            queue.pop_front();
            busy = true;
            if (auto found = carried.find(plan.id); found != carried.end()) {
                for (auto& turn : found->second) plan.turns.push_back(std::move(turn));
                carried.erase(found);
            }
            lock.unlock();
            std::exception_ptr error;
            bool deleted = false;  // nothing of a deleted session is ever written again
            try {
                saving::write_plan(plan);
            } catch (const SessionDeletedError&) {
                error = std::current_exception();
                deleted = true;
            } catch (const std::exception& e) {
                error = std::current_exception();
                foundation::log_exception("session save failed", e, "session-store");
            } catch (...) {
                error = std::current_exception();
            }
            if (report) {
                try {
                    report(plan.id, error);
                } catch (...) {
                }
            }
            lock.lock();
            if (error && !deleted) {
                auto& kept = carried[plan.id];
                for (auto& turn : plan.turns) kept.push_back(std::move(turn));
            }
            busy = false;
            if (queue.empty()) idle.notify_all();
            // The copies are freed outside the lock: a waiter hears of the
            // save as soon as it is on disk.
            lock.unlock();
            plan = SavePlan();
            lock.lock();
        }
        ended = true;
        idle.notify_all();
    }
};

SessionWriter::SessionWriter(Report report) : state_(std::make_shared<State>()) {
    state_->report = std::move(report);
    std::thread([state = state_] {
        ::pthread_setname_np(::pthread_self(), "session-writer");
        state->run();
    }).detach();
}

SessionWriter::~SessionWriter() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    // Everything queued is written before the window is gone; a disk that
    // never answers is left to the end of the process (the thread holds its
    // own share of the state).
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (!state_->idle.wait_for(lock, std::chrono::seconds(60), [&] { return state_->ended; }))
        store_log().error("session writer still busy at exit; queued saves may be lost");
}

void SessionWriter::save(Json& session) {
    SavePlan plan = saving::plan_save(session);
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->queue.push_back(std::move(plan));
    }
    state_->wake.notify_one();
}

bool SessionWriter::wait_idle(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->idle.wait_for(lock, bound, [&] { return state_->queue.empty() && !state_->busy; });
}

SessionLoadResult load_session_detailed(std::string_view session_id) { return load_record(session_id, true); }

SessionLoadResult load_session_head(std::string_view session_id) { return load_record(session_id, false); }

std::map<std::string, Json> load_stored_turns(std::string_view session_id, const Json& stubs) {
    std::map<std::string, Json> turns;
    const std::string safe = detail::safe_id(session_id);
    if (safe.empty() || !stubs.is_array()) return turns;
    const SessionFiles files{foundation::sessions_dir(), safe};
    for (const Json& stub : stubs) {
        if (!is_turn_stub(stub)) continue;
        std::string reason;
        if (std::optional<Json> turn = read_turn_file(files, stub, reason))
            turns.emplace(core::get_text(stub, STORED_TURN_KEY), std::move(*turn));
    }
    return turns;
}

int attach_stored_turns(Json& session, std::map<std::string, Json>& turns) {
    int attached = 0;
    Json& list = session["turns"];
    if (!list.is_array()) return 0;
    for (Json& turn : list) {
        if (!is_turn_stub(turn)) continue;
        const auto found = turns.find(core::get_text(turn, STORED_TURN_KEY));
        if (found == turns.end()) continue;
        turn = std::move(found->second);
        turns.erase(found);
        ++attached;
    }
    return attached;
}

namespace {

SessionLoadResult load_record(std::string_view session_id, bool with_turns) {
    const std::string safe = detail::safe_id(session_id);
    if (safe.empty()) return {std::nullopt, "会话编号无效"};
    const SessionFiles files{foundation::sessions_dir(), safe};
    if (present(files.file(".tombstone"))) return {std::nullopt, "会话已删除"};
    if (!present(files.file(".json"))) return {std::nullopt, "会话文件不存在"};

    std::vector<std::string> reasons;
    for (const char* suffix : {".json", ".bak"}) {
        const fs::path path = files.file(suffix);
        if (!present(path)) continue;
        const std::string label = std::string(suffix) == ".json" ? "会话文件" : "备份文件";
        auto pass_over = [&](const std::string& reason, const std::string& detail = {}) {
            warn_passed_over(path, reason, detail);
            reasons.push_back(label + reason);
        };
        const FileRead read = read_untrusted(path, SESSION_FILE_LIMIT, true);
        if (read.status != FileRead::READ) {
            pass_over(read.reason, read.detail);
            continue;
        }
        std::string reason;
        std::string detail;
        std::optional<Json> data = parse_strict(read.bytes, reason, &detail);
        if (!data) {
            pass_over(reason, detail);
            continue;
        }
        if (!data->is_object()) {
            pass_over("内容不是完整的会话记录");
            continue;
        }
        if (has_schema_2(*data)) {
            if (detail::valid_session(*data)) {
                if (with_turns) {
                    std::map<std::string, Json> turns = load_stored_turns(safe, core::get_list(*data, "turns"));
                    attach_stored_turns(*data, turns);
                }
                return {std::move(*data), ""};
            }
            // A version-2 file of the wrong shape is not papered over with
            // its backup: the session stays closed until someone looks.
            pass_over("会话结构无效");
            return {std::nullopt, core::join(reasons, "；")};
        }
        try {
            Json migrated = detail::migrate_v1(*data);
            if (detail::valid_session(migrated)) return {std::move(migrated), ""};
            pass_over("旧版会话迁移后结构无效");
        } catch (const std::exception& error) {
            pass_over("是无法转换的旧版记录", error.what());
        }
    }
    if (reasons.empty()) return {std::nullopt, "会话文件不存在"};
    // Its files are there and none could be read: its turn files may still
    // hold what it was (rebuild_session_from_turns).
    SessionLoadResult damaged{std::nullopt, core::join(reasons, "；")};
    damaged.damaged = true;
    return damaged;
}

}  // namespace

namespace {

struct FoundTurn {
    Json turn;
    std::string name;
    long long mtime_ns = 0;
};

// Every readable turn file of a session, newest version of each turn only,
// oldest turn first.
std::vector<FoundTurn> stored_turn_versions(const SessionFiles& files) {
    std::map<std::string, FoundTurn> newest;
    std::error_code ec;
    for (fs::directory_iterator it(files.turns(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!plain_turn_file_name(name)) continue;
        const FileRead read = read_untrusted(it->path(), SESSION_FILE_LIMIT, true);
        if (read.status != FileRead::READ) continue;
        std::string reason;
        std::optional<Json> turn = parse_strict(read.bytes, reason);
        if (!turn || !turn->is_object() || !get(*turn, "turn_id").is_string() || !get(*turn, "query").is_string() ||
            !get(*turn, "filters").is_object() || !get(*turn, "human_selections").is_object()) {
            warn_passed_over(it->path(), "不是可用的轮次记录");
            continue;
        }
        expand_stored_turn(*turn);
        (*turn)[STORED_TURN_KEY] = name;
        const long long mtime =
            static_cast<long long>(read.info.st_mtim.tv_sec) * 1000000000LL + read.info.st_mtim.tv_nsec;
        const std::string turn_id = core::get_text(*turn, "turn_id");
        // Each save wrote a changed turn under a new name: the latest file
        // is its latest version. Files written within one tick of the clock
        // share a time; then the version that went further wins.
        const auto later = [](const FoundTurn& a, const FoundTurn& b) {
            const auto key = [](const FoundTurn& f) {
                return std::make_tuple(f.mtime_ns, core::to_real(get(f.turn, "completed_at"), 0.0),
                                       get_list(f.turn, "ai_attempts").size() + get_list(f.turn, "human_edits").size(),
                                       f.name);
            };
            return key(a) > key(b);
        };
        FoundTurn candidate{std::move(*turn), name, mtime};
        const auto found = newest.find(turn_id);
        if (found == newest.end() || later(candidate, found->second)) newest[turn_id] = std::move(candidate);
    }
    std::vector<FoundTurn> turns;
    for (auto& [id, found] : newest) turns.push_back(std::move(found));
    std::stable_sort(turns.begin(), turns.end(), [](const FoundTurn& a, const FoundTurn& b) {
        return core::to_real(get(a.turn, "created_at"), 0.0) < core::to_real(get(b.turn, "created_at"), 0.0);
    });
    return turns;
}

std::string rebuilt_title(const std::vector<FoundTurn>& turns) {
    for (const FoundTurn& found : turns) {
        std::string text = core::strip(core::get_text_truthy(found.turn, "display_query"));
        if (text.empty()) text = core::strip(core::get_text(found.turn, "query"));
        std::replace(text.begin(), text.end(), '\n', ' ');
        if (!text.empty()) return core::prefix(text, 28);
    }
    return DEFAULT_SESSION_TITLE;
}

}  // namespace

SessionLoadResult rebuild_session_from_turns(std::string_view session_id) {
    const std::string safe = detail::safe_id(session_id);
    if (safe.empty()) return {std::nullopt, "会话编号无效"};
    const SessionFiles files{foundation::sessions_dir(), safe};
    if (present(files.file(".tombstone"))) return {std::nullopt, "会话已删除"};
    std::vector<FoundTurn> turns = stored_turn_versions(files);
    if (turns.empty()) {
        SessionLoadResult none{std::nullopt, "会话文件和备份都已损坏，也没有可以用来恢复的轮次记录"};
        none.damaged = true;
        return none;
    }
    double created_at = 0.0;
    for (const FoundTurn& found : turns) {
        const double at = core::to_real(get(found.turn, "created_at"), 0.0);
        if (at > 0.0 && (created_at == 0.0 || at < created_at)) created_at = at;
    }
    Json session = detail::new_session_data(rebuilt_title(turns), std::string(session_id), created_at);
    for (FoundTurn& found : turns) session["turns"].push_back(std::move(found.turn));
    if (!detail::valid_session(session)) return {std::nullopt, "恢复出的会话结构无效"};
    store_log().warning("会话 " + safe + " 的会话文件和备份都无法读取，已由 " + std::to_string(turns.size()) +
                        " 个轮次文件重建");
    SessionLoadResult rebuilt{std::move(session), ""};
    rebuilt.rebuilt = true;
    return rebuilt;
}

std::optional<Json> load_session(std::string_view session_id) { return load_session_detailed(session_id).session; }

std::vector<SessionSummary> list_sessions() {
    const fs::path folder = foundation::sessions_dir();
    std::vector<SessionSummary> summaries;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.size() <= 5 || !core::ends_with(name, ".json")) continue;
        const std::string id = name.substr(0, name.size() - 5);
        // A name the store cannot have written would be looked up under
        // another file (its reduced id), listing that session twice.
        if (detail::safe_id(id) != id) continue;
        if (present(folder / (id + ".tombstone"))) continue;
        if (auto summary = detail::read_session_summary(entry.path().string(), id)) {
            summaries.push_back(std::move(*summary));
            continue;
        }
        SessionLoadResult loaded = load_session_detailed(id);
        if (loaded.session) {
            summaries.push_back(summary_of(*loaded.session));
        } else if (loaded.damaged) {
            summaries.push_back(damaged_summary(SessionFiles{folder, id}));
        }
    }
    std::stable_sort(summaries.begin(), summaries.end(),
                     [](const SessionSummary& a, const SessionSummary& b) { return a.updated_at > b.updated_at; });
    return summaries;
}

bool rename_session(std::string_view session_id, std::string_view title) {
    try {
        auto session = load_session(session_id);
        if (!session) return false;
        std::string cut = core::prefix(core::strip(title), SESSION_TITLE_LIMIT);
        if (cut.empty()) cut = core::get_text_truthy(*session, "title", UNTITLED_SESSION_TITLE);
        (*session)["title"] = cut;
        save_session(*session);
        return true;
    } catch (const std::exception& error) {
        foundation::log_exception("session rename failed", error, "session-store");
        return false;
    }
}

bool delete_session(std::string_view session_id) {
    const std::string safe = detail::safe_id(session_id);
    if (safe.empty()) return false;
    try {
        std::lock_guard<std::recursive_mutex> lock(write_lock());
        const SessionFiles files{foundation::sessions_dir(), safe};
        const fs::path path = files.file(".json");
        const fs::path tombstone = files.file(".tombstone");
        if (!present(path) || present(tombstone)) return false;
        const long long ms = static_cast<long long>(core::unix_time() * 1000.0);
        const fs::path trash_folder = files.folder / "trash";
        fs::create_directories(trash_folder);
        const fs::path trashed = trash_folder / (safe + "-" + std::to_string(ms) + ".json");
        // The file goes first: a tombstone without a trashed file would
        // leave a session that counts as deleted but still lies here. Its
        // turn files follow it.
        rename_or_throw(path, trashed);
        const fs::path trashed_turns = trash_folder / (safe + "-" + std::to_string(ms) + TURNS_FOLDER_SUFFIX);
        const bool has_turns = present(files.turns());
        const fs::path temp = files.file(".tmp");
        auto move_back = [&](const fs::path& from, const fs::path& to) {
            if (::rename(from.c_str(), to.c_str()) != 0)
                store_log().error("会话文件未能移回：" + from.string() + " -> " + to.string());
        };
        try {
            if (has_turns) rename_or_throw(files.turns(), trashed_turns);
            try {
                write_synced(temp, std::to_string(ms), 0644);
                rename_or_throw(temp, tombstone);
            } catch (...) {
                if (has_turns) move_back(trashed_turns, files.turns());
                throw;
            }
        } catch (const std::exception& error) {
            remove_quietly(temp);
            move_back(trashed, path);
            foundation::log_exception("session delete failed", error, "session-store");
            return false;
        }
        core::fsync_directory(files.folder);
        core::fsync_directory(trash_folder);
        return true;
    } catch (const std::exception& error) {
        foundation::log_exception("session delete failed", error, "session-store");
        return false;
    }
}

namespace detail {

std::string safe_id(std::string_view session_id) {
    std::string out;
    for (char c : session_id) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-')
            out.push_back(c);
    }
    return out;
}

bool valid_session(const Json& data) {
    if (!data.is_object() || !get(data, "id").is_string() || !has_schema_2(data)) return false;
    const Json& turns = get(data, "turns");
    if (!turns.is_array()) return false;
    return std::all_of(turns.begin(), turns.end(), [](const Json& turn) {
        return turn.is_object() && get(turn, "turn_id").is_string() && get(turn, "query").is_string() &&
               get(turn, "filters").is_object() && get(turn, "human_selections").is_object();
    });
}

Json migrate_v1(const Json& data) {
    const Json& id = get(data, "id");
    if (!id.is_string()) throw core::ValueError("old session id is not text");
    const auto created_at = old_time(data, "created_at");
    const auto updated_at = old_time(data, "updated_at");
    if (!created_at || !updated_at) throw core::ValueError("old session times are not numbers");

    const Json& old_title = get(data, "title");
    Json session = new_session_data(truthy(old_title) ? core::as_text(old_title) : MIGRATED_SESSION_TITLE,
                                    id.get_ref<const std::string&>(), *created_at);
    session["updated_at"] = *updated_at != 0.0 ? *updated_at : core::to_real(session["created_at"]);
    session["migrated_from"] = 1;

    Json messages = Json::array();
    for (const Json& message : get_list(data, "messages"))
        if (message.is_object()) messages.push_back(message);
    const Json& result_value = get(data, "result");
    const Json result = result_value.is_object() ? result_value : Json::object();
    std::vector<std::string> user_texts;
    std::vector<const Json*> ai_messages;
    for (const Json& message : messages) {
        const std::string role = core::get_text(message, "role");
        const std::string text = text_of(message);
        if (text.empty()) continue;
        if (role == "user") user_texts.push_back(text);
        if (role == "ai") ai_messages.push_back(&message);
    }

    if (!result.empty() || !messages.empty()) {
        std::string query = core::get_text_truthy(result, "query");
        if (query.empty()) query = user_texts.empty() ? "旧版未配对查询" : user_texts.back();
        Json& turn = create_turn(session, query, core::get_text_truthy(result, "quota_edition", "2025"),
                                 core::get_text_truthy(result, "standard_edition", "2024"), get(result, "discipline"));
        const std::string turn_id = turn["turn_id"];
        if (!result.empty()) set_turn_local_result(session, turn_id, result, !ai_messages.empty());
        if (!ai_messages.empty()) {
            const Json& last = *ai_messages.back();
            const Json& validation = get(last, "validation");
            finish_ai_attempt(session, turn_id, -1, "completed", text_of(last),
                              validation.is_object() ? validation : Json::object());
        }
        const Json& selections = get(data, "selections");
        const Json& primary = get(selections, "primary");
        Json& stored = *find_turn(session, turn_id);
        stored["human_selections"] = Json{{"primary", primary.is_object() ? primary : Json::object()}};
    }
    if (user_texts.size() > 1 || ai_messages.size() > 1) {
        session["migration_warnings"] = Json::array(
            {"V1 只保存最后一份候选，旧消息无法可靠绑定；原消息保存在 legacy_unpaired_messages，未伪造成检索证据。"});
        session["legacy_unpaired_messages"] = messages;
    }
    return session;
}

std::optional<SessionSummary> read_session_summary(const std::string& path, std::string_view session_id) {
    // 4096 characters are at most four bytes each.
    const FileRead read = read_untrusted(path, SESSION_HEADER_CHARS * 4, false);
    if (read.status != FileRead::READ) return std::nullopt;
    const std::string head = core::prefix(read.bytes, SESSION_HEADER_CHARS);
    if (!core::is_valid_utf8(head)) return std::nullopt;

    static const core::Regex ID(R"re("id"\s*:\s*("(?:[^"\\]|\\.)*"))re");
    static const core::Regex TITLE(R"re("title"\s*:\s*("(?:[^"\\]|\\.)*"))re");
    static const core::Regex UPDATED(R"re("updated_at"\s*:\s*([0-9+\-.eE]+))re");
    const auto id_match = ID.search(head);
    const auto title_match = TITLE.search(head);
    const auto updated_match = UPDATED.search(head);
    if (!id_match || !title_match || !updated_match) return std::nullopt;

    const auto id = core::try_parse_json(id_match->view(1), strict_json());
    const auto title = core::try_parse_json(title_match->view(1), strict_json());
    const auto updated_at = core::parse_real(updated_match->view(1));
    if (!id || !id->is_string() || !title || !title->is_string() || !updated_at) return std::nullopt;
    const std::string& id_text = id->get_ref<const std::string&>();
    if (id_text != session_id || id_text.size() < 8 || id_text.size() > 64) return std::nullopt;
    if (!std::all_of(id_text.begin(), id_text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        return std::nullopt;

    SessionSummary summary;
    summary.id = id_text;
    const std::string& title_text = title->get_ref<const std::string&>();
    summary.title = core::prefix(title_text.empty() ? UNTITLED_SESSION_TITLE : title_text, SESSION_TITLE_LIMIT);
    summary.updated_at = *updated_at;
    return summary;
}

}  // namespace detail

}  // namespace yh::services
