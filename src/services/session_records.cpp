/*
 * Builds and edits the JSON record of a conversation in memory. A turn is appended empty, then
 * filled by a local result and, when AI is on, by attempts and a final result; each result first
 * passes through one reduction to a fixed set of keys. Operations look the turn up by id, finish
 * their checks, drop the name of its stored file and only then write. That dropped name is how the
 * session store learns which turns need a new file. Time stamps come from one process-wide counter
 * under its own lock.
 */
#include "services/session_records.h"

#include <mutex>

#include "core/atomic_file.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/text.h"
#include "core/uuid.h"
#include "foundation/paths.h"

namespace yh::services {

namespace {

using core::get;
using core::get_list;
using core::get_map;
using core::truthy;

// The keys of a result that its snapshot keeps, in stored order.
constexpr const char* SNAPSHOT_KEYS[] = {
    "analysis_version",
    "query",
    "quota_edition",
    "standard_edition",
    "discipline",
    "discipline_auto_detected",
    "discipline_detection_reason",
    "requested_discipline",
    "discipline_auto_switched",
    "discipline_switch_reason",
    "conditions",
    "timing",
    "search_backend",
    "hints",
    "confidence",
    "match_level",
    "decision_status",
    "business_status",
    "formal_output_allowed",
    "formal_readiness",
    "original_query",
    "canonical_query",
    "semantic_rewrites",
    "progress",
    "resolution_reasons",
    "resolved_attribute_bus",
    "clarification_required",
    "clarification_suppressed",
    "clarification_reason_codes",
    "review_notes",
    "version_scope",
    "quantity_calculation",
    "computed_quantity",
    "quantity_conversion",
    "multiple_valid_options",
    "work_items",
    "clarification_questions",
    "proposals",
    "validation",
    "coverage_matrix",
    "ai_candidate_pool",
    "runtime_mode",
    "decision_source",
    "ai_primary_pipeline",
    "ai_required_stages",
    "ai_completed_stages",
    "ai_main_driver_executed",
    "fallback_reason",
    "fallback_category",
    "fallback_stage",
    "final_source",
    "decision_trace",
    "ai_adoption",
};

// Unlike the keys above, these four are written even when the result lacks them, as empty arrays,
// and their entries lose their bulky or path fields through json_safe_item.
constexpr const char* CANDIDATE_GROUPS[] = {"bills", "quotas", "links", "guidance"};
constexpr const char* FINAL_SOURCES[] = {"AI", "LOCAL", "AI_GUARDED", "LOCAL_FALLBACK"};
constexpr const char* CLOSING_STATUSES[] = {"error", "cancelled", "completed", "local_ready"};

// JSON has no form for binary or discarded values, so json_safe_item leaves them out of what will
// be written as text.
bool plain_value(const Json& value) {
    return value.type() != Json::value_t::binary && value.type() != Json::value_t::discarded;
}

// The turn an operation is about to change: its stored file no longer
// holds what it will hold.
Json& require_turn(Json& session, std::string_view turn_id) {
    // Two different failures: an unknown id is a KeyError, a stub is a ValueError. The stored file
    // name is not dropped here, because callers may still refuse the input; they call mark_changed
    // once their own checks have passed.
    Json* turn = find_turn(session, turn_id);
    if (turn == nullptr) throw core::KeyError("turn not found: " + std::string(turn_id));
    if (is_turn_stub(*turn)) throw core::ValueError("turn content not loaded: " + std::string(turn_id));
    return *turn;
}

// The store's plan_save writes a new file only for a loaded turn without this key. An operation
// that skipped this call would leave the turn pointing at its old file, and the change would be
// gone after the next load.
void mark_changed(Json& turn) { turn.erase(STORED_TURN_KEY); }

// Only a missing or null value takes the fallback; an empty list or map is kept as it is.
// rebuilt_as_local_trace in the session store applies the same null rule, so the two must agree.
Json copy_or(const Json& map, std::string_view key, Json fallback) {
    const Json& value = get(map, key);
    return value.is_null() ? fallback : value;
}

// Characters that belong to one written quantity: digits and Latin letters
// (units), full-width ones too, and the signs written inside sizes.
bool within_quantity(char32_t c) {
    // Neither a space nor a CJK ideograph is listed, so both end a run: in "柱500×500mm" the run
    // starts at the first 5.
    static constexpr std::u32string_view SIGNS = U".×*/~-+%＊·²³°φΦ㎡㎥";
    if (c < 0x80)
        return core::is_ascii_digit(c) || core::is_ascii_letter(c) || SIGNS.find(c) != std::u32string_view::npos;
    if (c >= U'０' && c <= U'９') return true;
    if ((c >= U'Ａ' && c <= U'Ｚ') || (c >= U'ａ' && c <= U'ｚ')) return true;
    return SIGNS.find(c) != std::u32string_view::npos;
}

}  // namespace

// Works on code points rather than bytes, so the limit counts Chinese characters as one each. A
// limit of 0 means no limit.
std::string session_title_from_text(std::string_view text, std::size_t limit) {
    std::u32string line = core::to_u32(core::collapse_spaces(core::strip(text)));
    if (line.size() <= limit || limit == 0) return core::from_u32(line);
    // One character goes to the ellipsis.
    std::size_t cut = limit - 1;
    // Only a cut with quantity characters on both sides splits something. With limit 8,
    // "混凝土柱500×500mm" has its cut at 7, between "0" and "×"; start walks back to 4 and the title
    // becomes "混凝土柱…". With "500×500×1000mm" start reaches 0, so the cut stays at 7 and gives
    // "500×500…".
    if (cut > 0 && within_quantity(line[cut - 1]) && within_quantity(line[cut])) {
        std::size_t start = cut;
        while (start > 0 && within_quantity(line[start - 1])) --start;
        // A run as long as the title itself is cut where it must be.
        if (start > 0) cut = start;
    }
    // Blanks before the cut are dropped so that the ellipsis follows the last visible character;
    // the result may therefore be shorter than the limit.
    std::u32string kept = line.substr(0, cut);
    while (!kept.empty() && core::is_space(kept.back())) kept.pop_back();
    return core::from_u32(kept) + "…";
}

bool is_turn_stub(const Json& turn) { return core::truthy(get(turn, TURN_STUB_KEY)); }

std::string new_session_id() { return core::short_id(); }
std::string new_turn_id() { return core::short_id(); }

std::string current_catalog_build_id() {
    try {
        const auto manifest = foundation::catalog_manifest_path();
        if (!manifest) return CATALOG_BUILD_ID;
        const auto text = core::try_read_file(*manifest, core::READ_FILE_LIMIT);
        if (!text) return CATALOG_BUILD_ID;
        const auto data = core::try_parse_json(*text);
        if (!data || !data->is_object()) return CATALOG_BUILD_ID;
        const std::string id = core::strip(core::get_text(*data, "catalog_build_id"));
        return id.empty() ? CATALOG_BUILD_ID : id;
    } catch (const std::exception&) {
        // A failure while finding or reading the manifest ends in the same placeholder as a
        // missing one, so create_turn can still record a turn.
        return CATALOG_BUILD_ID;
    }
}

Json serialize_result(const Json& result) {
    // Null marks "no result" for the callers: set_turn_final_result refuses it and
    // set_turn_local_result stores no digest for it. A non-empty map without a listed key is not
    // null; it becomes a snapshot of four empty groups.
    if (!result.is_object() || result.empty()) return nullptr;
    Json snapshot = Json::object();
    for (const char* key : SNAPSHOT_KEYS) {
        auto found = result.find(key);
        // Values under the listed keys are copied whole, nested fields included; a key the result
        // lacks stays absent rather than becoming null.
        if (found != result.end()) snapshot[key] = *found;
    }
    for (const char* group : CANDIDATE_GROUPS) {
        Json kept = Json::array();
        for (const Json& entry : get_list(result, group)) {
            // Entries that are not maps are dropped, so a stored group can be shorter than the one
            // in the result.
            if (entry.is_object()) kept.push_back(detail::json_safe_item(entry));
        }
        snapshot[group] = std::move(kept);
    }
    return snapshot;
}

// The store replaces a trace equal to this one by a mark and calls this function on the snapshot
// to get it back. Changing it therefore also changes traces already on disk, and it may read only
// keys that the snapshot keeps, as query, proposals and validation are.
Json local_decision_trace(const Json& result) {
    Json trace = Json::object();
    trace["trace_version"] = 1;
    trace["input"] = core::get_text(result, "query");
    trace["local_proposal"] = copy_or(result, "proposals", Json::array());
    trace["ai_called"] = false;
    trace["ai_raw"] = nullptr;
    trace["validator_result"] = copy_or(result, "validation", Json::object());
    trace["final_proposal"] = copy_or(result, "proposals", Json::array());
    trace["final_source"] = "LOCAL";
    trace["reject_reason"] = Json::array();
    trace["failure_category"] = "NO_AI_REQUIRED";
    return trace;
}

// Every field is set from the start, null or empty where nothing is known yet. The turn has no
// stored file name, so the next save writes it without a call to mark_changed.
Json& create_turn(Json& session, std::string_view query, std::string_view quota_edition,
                  std::string_view standard_edition, const Json& discipline, std::optional<long long> request_id) {
    Json turn = Json::object();
    turn["turn_id"] = new_turn_id();
    turn["query"] = std::string(query);
    Json filters = Json::object();
    filters["quota_edition"] = std::string(quota_edition);
    filters["standard_edition"] = std::string(standard_edition);
    filters["discipline"] = discipline;
    turn["filters"] = std::move(filters);
    turn["parsed_conditions"] = Json::object();
    // Taken when the turn is created, so the turn keeps the catalogue build of that moment even if
    // the manifest changes later.
    turn["catalog_build_id"] = current_catalog_build_id();
    turn["retrieval_snapshot"] = nullptr;
    turn["retrieval_snapshot_sha256"] = nullptr;
    turn["final_result"] = nullptr;
    turn["final_source"] = nullptr;
    turn["decision_trace"] = nullptr;
    turn["ai_attempts"] = Json::array();
    // valid_session requires this and filters to be maps in every turn; with null here the session
    // could not be saved.
    turn["human_selections"] = Json{{"primary", Json::object()}};
    turn["human_edits"] = Json::array();
    turn["exports"] = Json::array();
    turn["request_id"] = request_id ? Json(*request_id) : Json(nullptr);
    turn["status"] = "searching";
    turn["created_at"] = detail::next_updated_at();
    turn["completed_at"] = nullptr;
    Json& turns = session["turns"];
    if (!turns.is_array()) turns = Json::array();
    turns.push_back(std::move(turn));
    return turns.back();
}

Json* find_turn(Json& session, std::string_view turn_id) {
    // The const overload does the search. Casting the result back is sound because the session was
    // passed in as non-const.
    return const_cast<Json*>(find_turn(static_cast<const Json&>(session), turn_id));
}

const Json* find_turn(const Json& session, std::string_view turn_id) {
    // Without this check an empty id would match a turn whose stored id is an empty string.
    if (turn_id.empty()) return nullptr;
    for (const Json& turn : get_list(session, "turns")) {
        const Json& id = get(turn, "turn_id");
        if (id.is_string() && id.get_ref<const std::string&>() == turn_id) return &turn;
    }
    return nullptr;
}

Json& set_turn_local_result(Json& session, std::string_view turn_id, const Json& result, bool ai_enabled) {
    Json& turn = require_turn(session, turn_id);
    Json snapshot = serialize_result(result);
    const Json& stored = get(turn, "retrieval_snapshot");
    // Storing an equal snapshot again is accepted, so a repeated call with the same result
    // succeeds. An empty result after a stored one counts as different and raises.
    if (!stored.is_null() && !core::json_equal(stored, snapshot))
        throw core::ValueError("retrieval snapshot is immutable once stored");
    const Json& conditions = get(result, "conditions");
    // Null, an empty list and other falsy values pass and are stored as an empty map; a filled
    // list or a text is refused.
    if (truthy(conditions) && !conditions.is_object()) throw core::ValueError("result conditions must be a map");

    mark_changed(turn);
    // The digest is taken before the snapshot is moved into the turn below.
    turn["retrieval_snapshot_sha256"] = snapshot.is_null() ? Json(nullptr) : Json(detail::snapshot_hash(snapshot));
    turn["parsed_conditions"] = conditions.is_object() ? conditions : Json::object();
    // With AI on, the turn stops here: final result, source and trace are left for
    // set_turn_final_result.
    if (ai_enabled) {
        turn["retrieval_snapshot"] = std::move(snapshot);
        turn["status"] = "ai_running";
        return turn;
    }
    Json final_result = snapshot;
    // The source goes into the copy only, so the retrieval snapshot stays equal to
    // serialize_result of the same result, which the check above relies on. It also lets the store
    // write this copy as a mark instead of a second full text.
    if (final_result.is_object()) final_result["final_source"] = "LOCAL";
    turn["retrieval_snapshot"] = std::move(snapshot);
    turn["status"] = "local_ready";
    turn["final_result"] = std::move(final_result);
    turn["final_source"] = "LOCAL";
    const Json& own_trace = get(result, "decision_trace");
    turn["decision_trace"] = truthy(own_trace) ? own_trace : local_decision_trace(result);
    turn["completed_at"] = detail::next_updated_at();
    return turn;
}

Json& set_turn_final_result(Json& session, std::string_view turn_id, const Json& result, std::string_view final_source,
                            const Json& decision_trace) {
    bool known = false;
    for (const char* source : FINAL_SOURCES) known = known || final_source == source;
    if (!known) throw core::ValueError("invalid final source: " + std::string(final_source));
    Json& turn = require_turn(session, turn_id);
    // This is not compared with the retrieval snapshot, which stays untouched: a final result may
    // differ from what was retrieved.
    Json snapshot = serialize_result(result);
    if (snapshot.is_null()) throw core::ValueError("final result cannot be empty");
    // Replaces a final_source the result brought along, so the snapshot and the turn's own field
    // agree.
    snapshot["final_source"] = std::string(final_source);
    mark_changed(turn);
    turn["final_result"] = std::move(snapshot);
    turn["final_source"] = std::string(final_source);
    turn["decision_trace"] = detail::json_safe_validation(decision_trace);
    turn["status"] = "completed";
    turn["completed_at"] = detail::next_updated_at();
    return turn;
}

// The request id is not checked for duplicates: a second start with the same id adds a second
// attempt, and finish_ai_attempt closes the later one.
Json& start_ai_attempt(Json& session, std::string_view turn_id, long long request_id, std::string_view model) {
    Json& turn = require_turn(session, turn_id);
    Json attempt = Json::object();
    attempt["request_id"] = request_id;
    attempt["model"] = std::string(model);
    attempt["prompt_version"] = PROMPT_VERSION;
    attempt["status"] = "running";
    attempt["response"] = nullptr;
    attempt["validation"] = nullptr;
    attempt["started_at"] = detail::next_updated_at();
    attempt["completed_at"] = nullptr;
    mark_changed(turn);
    Json& attempts = turn["ai_attempts"];
    if (!attempts.is_array()) attempts = Json::array();
    attempts.push_back(std::move(attempt));
    turn["status"] = "ai_running";
    return attempts.back();
}

Json& finish_ai_attempt(Json& session, std::string_view turn_id, long long request_id, std::string_view status,
                        std::optional<std::string> response, const Json& validation) {
    Json& turn = require_turn(session, turn_id);
    mark_changed(turn);
    Json* attempt = nullptr;
    Json& attempts = turn["ai_attempts"];
    if (attempts.is_array()) {
        // Searched from the back so that the newest attempt of a repeated request id is the one
        // closed.
        for (auto it = attempts.rbegin(); it != attempts.rend(); ++it) {
            const Json& id = get(*it, "request_id");
            // The type test comes first so that an id stored as text is not converted and matched.
            if (id.is_number() && core::to_opt_int(id) == request_id) {
                attempt = &*it;
                break;
            }
        }
    }
    // migrate_v1 takes this path with request id -1, having an answer but no attempt. The call
    // adds to the attempts list, not to the turns, so `turn` stays valid; the "ai_running" it sets
    // is overwritten below.
    if (attempt == nullptr) attempt = &start_ai_attempt(session, turn_id, request_id);
    (*attempt)["status"] = std::string(status);
    (*attempt)["response"] = response ? Json(*response) : Json(nullptr);
    (*attempt)["validation"] = detail::json_safe_validation(validation);
    (*attempt)["completed_at"] = detail::next_updated_at();
    turn["status"] = std::string(status);
    turn["completed_at"] = detail::next_updated_at();
    return turn;
}

void set_turn_status(Json& session, std::string_view turn_id, std::string_view status) {
    Json* turn = find_turn(session, turn_id);
    // A late status for a vanished or unloaded turn is dropped without an error, unlike in the
    // operations that go through require_turn.
    if (turn == nullptr || is_turn_stub(*turn)) return;
    mark_changed(*turn);
    (*turn)["status"] = std::string(status);
    // A status outside the list is still stored, but completed_at then keeps its earlier value:
    // going from "completed" to "searching" leaves the old stamp.
    for (const char* closing : CLOSING_STATUSES) {
        if (status == closing) {
            (*turn)["completed_at"] = detail::next_updated_at();
            break;
        }
    }
}

void set_turn_selection(Json& session, std::string_view turn_id, std::string_view kind, const Json& item) {
    Json& turn = require_turn(session, turn_id);
    const std::string record_id = core::strip(core::get_text(item, "record_id"));
    if (record_id.empty()) throw core::ValueError("selection requires a stable record_id");
    Json entry = Json::object();
    entry["record_id"] = record_id;
    entry["code"] = get(item, "code");
    entry["title"] = get(item, "title");
    entry["unit"] = get(item, "unit");
    // The quota edition wins where both are present; the plain edition is used when it is missing
    // or empty.
    entry["edition"] = truthy(get(item, "quota_edition")) ? get(item, "quota_edition") : get(item, "edition");
    entry["standard_edition"] = get(item, "standard_edition");
    entry["discipline"] = get(item, "discipline");
    entry["kind_label"] = kind == "bill" ? "清单" : "定额";
    mark_changed(turn);
    Json& selections = turn["human_selections"];
    if (!selections.is_object()) selections = Json::object();
    Json& primary = selections["primary"];
    if (!primary.is_object()) primary = Json::object();
    // One selection per kind: a new bill replaces the previous bill and leaves the other kinds
    // alone.
    primary[std::string(kind)] = std::move(entry);
}

void set_turn_proposals(Json& session, std::string_view turn_id, const Json& proposals) {
    Json& turn = require_turn(session, turn_id);
    // Input that is not a list leaves this empty, so such a call clears the stored proposals and
    // is recorded as an edit too.
    Json cleaned = Json::array();
    if (proposals.is_array()) {
        for (const Json& proposal : proposals) {
            if (proposal.is_object()) cleaned.push_back(detail::json_safe_item(proposal));
        }
    }
    mark_changed(turn);
    Json& selections = turn["human_selections"];
    if (!selections.is_object()) selections = Json::object();
    // Selections hold only the latest list, while human_edits below gains one entry per call. The
    // store's stubs carry neither, so both are available only once the turn's file has been
    // loaded.
    selections["proposals"] = cleaned;
    Json edit = Json::object();
    edit["type"] = "proposal_update";
    edit["created_at"] = detail::next_updated_at();
    edit["proposals"] = std::move(cleaned);
    Json& edits = turn["human_edits"];
    if (!edits.is_array()) edits = Json::array();
    edits.push_back(std::move(edit));
}

namespace detail {

double next_updated_at() {
    // Also reached from the history list's thread when a listing migrates an
    // old file, hence its own lock.
    static std::mutex mutex;
    static double previous = 0.0;
    std::lock_guard<std::mutex> lock(mutex);
    const double now = core::unix_time();
    // If the clock steps back from 100.0 to 99.5, the stamp is 100.000001. For present-day epoch
    // seconds a double resolves about a quarter of a microsecond, so the step is not lost in
    // rounding.
    previous = now > previous + 0.000001 ? now : previous + 0.000001;
    return previous;
}

Json new_session_data(std::string_view title, std::string_view id, double created_at) {
    std::string cut = core::prefix(title, SESSION_TITLE_LIMIT);
    if (cut.empty()) cut = DEFAULT_SESSION_TITLE;
    // 0.0 stands for "not given"; migrate_v1 passes it for an old record without a creation time,
    // which then gets a fresh stamp.
    const double created = created_at != 0.0 ? created_at : next_updated_at();
    Json session = Json::object();
    session["schema_version"] = SESSION_SCHEMA_VERSION;
    session["id"] = id.empty() ? new_session_id() : std::string(id);
    session["title"] = cut;
    session["created_at"] = created;
    session["updated_at"] = created;
    // plan_save adds one before writing, so the first saved revision is 1.
    session["revision"] = 0;
    session["turns"] = Json::array();
    return session;
}

std::string snapshot_hash(const Json& snapshot) {
    if (snapshot.is_null()) return {};
    return core::json_fingerprint(snapshot, true);
}

Json json_safe_validation(const Json& value) {
    // Decision traces pass through here as well as validations, and either may be null.
    if (!value.is_object()) return value;
    Json copy = value;
    for (const char* list : {"evidence", "located_references", "unlocated_references"}) {
        auto found = copy.find(list);
        // A list name that is missing or holds something else is left alone; only direct fields of
        // the entries are removed, not deeper ones.
        if (found == copy.end() || !found->is_array()) continue;
        for (Json& entry : *found) {
            if (entry.is_object()) entry.erase("source_path");
        }
    }
    return copy;
}

Json json_safe_item(const Json& item) {
    Json kept = Json::object();
    // A value that is not a map gives an empty map, so callers that must not store one test
    // is_object first.
    if (!item.is_object()) return kept;
    for (auto it = item.begin(); it != item.end(); ++it) {
        const std::string& key = it.key();
        if (key == "text" || key == "metadata" || key == "source_path") continue;
        if (plain_value(*it)) kept[key] = *it;
    }
    return kept;
}

}  // namespace detail

}  // namespace yh::services
