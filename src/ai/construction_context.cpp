/*
 * Keeps the record of one construction query as it passes through named stages. The raw text never
 * changes, while the other fields are merged by append(), which adds a trace entry with a hash of
 * the resulting state. The canonical text of each field is cached for that hash, so later writes
 * go through slot(), which drops the cached text. Status, audit and contract are derived from the
 * fields on demand. from_semantic() fills a record from a compiled intent, and
 * context_from_results() replays finished results as stages and moves the record out as a
 * snapshot.
 */
#include "ai/construction_context.h"

#include <algorithm>

#include "ai/phase_plan.h"
#include "ai/semantic_compiler.h"
#include "ai/semantic_fields.h"
#include "core/clock.h"
#include "core/digest.h"
#include "core/errors.h"
#include "core/number_format.h"
#include "core/text.h"

namespace yh::ai {

namespace {

// Judges the text form of the value, so a string of spaces does not count as a name.
bool non_blank(const Json& value) { return !core::is_blank(core::as_text(value)); }

// Returns CONTEXT_FIELDS.size() for an unknown name. That is no valid index, so it must be tested
// before it reaches slot().
std::size_t field_index(std::string_view name) {
    const auto at = std::find(CONTEXT_FIELDS.begin(), CONTEXT_FIELDS.end(), name);
    return at == CONTEXT_FIELDS.end() ? CONTEXT_FIELDS.size() : static_cast<std::size_t>(at - CONTEXT_FIELDS.begin());
}

// The kind of the default decides how append() merges later: objects merge by member, lists gain
// new items and null gives way to the first value.
Json default_value(std::string_view name) {
    if (name == "semantic_intent" || name == "normalized_attributes" || name == "resolved_attributes") {
        return Json::object();
    }
    if (name == "selected_bill" || name == "final_proposal") return nullptr;
    return Json::array();
}

// Both values are copied, so the entry stays whole after append() has moved the update into the
// field.
Json replacement_repair(std::string_view field, const Json& previous, const Json& replacement) {
    Json out = Json::object();
    out["field"] = std::string(field);
    out["previous"] = previous;
    out["replacement"] = replacement;
    return out;
}

// Records an update that was turned down: the field keeps "previous", and "incoming" shows what
// was offered.
Json preserved_repair(std::string_view field, const Json& previous, const Json& incoming) {
    Json out = Json::object();
    out["field"] = std::string(field);
    out["previous"] = previous;
    out["incoming"] = incoming;
    out["action"] = "PRESERVED";
    return out;
}

// Attribute types that from_semantic() accepts as naming a method; they are compared exactly, case
// included.
constexpr std::string_view METHOD_TYPES[] = {"method", "CONNECTION_METHOD", "CONSTRUCTION_METHOD"};

}  // namespace

// The loop starts at 1 because entry 0 is raw_input, which lives in raw_input_ and not in fields_.
// canonical_ still has a place for it, so one index serves both the names and the cached texts.
ConstructionContext::ConstructionContext(std::string raw_input)
    : raw_input_(std::move(raw_input)), fields_(Json::object()), canonical_(CONTEXT_FIELDS.size()) {
    for (std::size_t i = 1; i < CONTEXT_FIELDS.size(); ++i) {
        fields_[std::string(CONTEXT_FIELDS[i])] = default_value(CONTEXT_FIELDS[i]);
    }
}

ConstructionContext ConstructionContext::from_raw(std::string raw_input) {
    return ConstructionContext(std::move(raw_input));
}

// Looks in fields_ alone, which does not hold raw_input.
const Json& ConstructionContext::field(std::string_view name) const { return core::get(fields_, name); }

// Drops the cached text before handing out the field for writing. Write through the reference
// before the next fingerprint(): a later write through a kept reference would leave an outdated
// text in the cache. Index 0 must not be passed, as it would create a second raw_input inside
// fields_.
Json& ConstructionContext::slot(std::size_t index) {
    canonical_[index].reset();
    return fields_[std::string(CONTEXT_FIELDS[index])];
}

// Fills canonical_ although it is const, so concurrent calls on one context need a lock. Only
// fields touched since the last call are written out again, which keeps a hash per stage
// affordable when the candidate lists are long.
std::string ConstructionContext::fingerprint() const {
    // Equal to the fingerprint of to_dict(false), put together from the
    // canonical text of each field.
    const std::string status = core::canonical_json(Json(semantic_status()));
    // Status and mentions are derived from several fields, so they are worked out on each call and
    // not cached.
    const std::string mentions =
        core::canonical_json(core::get_list(core::get(fields_, "semantic_intent"), "process_mentions"));
    // Holds views into canonical_ and the two local strings. canonical_ is not resized here, so
    // the views stay valid until the call returns.
    std::vector<std::pair<std::string_view, std::string_view>> members;
    for (std::size_t i = 0; i < CONTEXT_FIELDS.size(); ++i) {
        if (!canonical_[i]) {
            canonical_[i] = core::canonical_json(i == 0 ? Json(raw_input_) : core::get(fields_, CONTEXT_FIELDS[i]));
        }
        members.emplace_back(CONTEXT_FIELDS[i], *canonical_[i]);
    }
    members.emplace_back("status", status);
    members.emplace_back("process_mentions", mentions);
    return detail::canonical_object_fingerprint(std::move(members));
}

Json ConstructionContext::append(std::string_view stage, Json updates, const StageNote& note) {
    return append(stage, std::move(updates), note, {});
}

// Merges the updates and records the stage. A value already present wins unless the note lists the
// field for replacement. update_texts must hold the exact canonical text of the matching update:
// it enters the cache unchecked, and a different text would falsify this and later hashes.
Json ConstructionContext::append(std::string_view stage, Json updates, const StageNote& note,
                                 const std::map<std::string, std::string_view, std::less<>>& update_texts) {
    // An update that is not an object changes no field, but the stage still gets its trace entry.
    if (!updates.is_object()) updates = Json::object();
    // Repeating the same raw text is allowed. It is removed afterwards because its name is a known
    // field, and the loop would otherwise write it into fields_.
    if (updates.contains("raw_input")) {
        if (core::as_text(updates["raw_input"]) != raw_input_) {
            throw core::ValueError("ConstructionContext.raw_input is immutable");
        }
        updates.erase("raw_input");
    }

    Json repairs = Json::array();
    for (auto& [name, incoming] : updates.items()) {
        const std::size_t index = field_index(name);
        if (index == CONTEXT_FIELDS.size()) throw core::ValueError("unknown ConstructionContext field: " + name);
        const Json& current = core::get(fields_, name);
        // The field becomes the update itself: its given text stands for it.
        const auto take_whole = [&] {
            slot(index) = std::move(incoming);
            // Has to follow the assignment, since slot() has just cleared this entry. Merged
            // fields do not come this way, because the given text would cover only the update and
            // not the result.
            if (const auto text = update_texts.find(name); text != update_texts.end()) {
                canonical_[index] = std::string(text->second);
            }
        };

        if (note.replace_fields.count(name)) {
            // Compared and recorded before take_whole(), which overwrites current and empties
            // incoming.
            if (!core::json_equal(current, incoming)) repairs.push_back(replacement_repair(name, current, incoming));
            take_whole();
        } else if (current.is_object() && incoming.is_object()) {
            if (current.empty()) {
                take_whole();
            } else {
                // Merges the top level only: {"a":1,"b":2} with {"b":3} gives {"a":1,"b":3}. A
                // nested value is replaced as a whole, and no repair is recorded.
                slot(index).update(incoming);
            }
        } else if (current.is_array() && incoming.is_array()) {
            if (current.empty()) {
                // Nothing to compare against: every new item is appended.
                if (!incoming.empty()) take_whole();
                continue;
            }
            // Items are compared by fingerprint with those present before this stage, not with
            // each other, so [A] with [A,B,B] becomes [A,B,B].
            std::set<std::string> present;
            for (const Json& item : current) present.insert(core::json_fingerprint(item));
            // Pointers into incoming, which does not change size; the items are moved only once
            // the comparison is over.
            std::vector<Json*> fresh;
            for (Json& item : incoming) {
                if (!present.count(core::json_fingerprint(item))) fresh.push_back(&item);
            }
            // Without new items slot() is not called, so the cached text survives.
            if (!fresh.empty()) {
                Json& list = slot(index);
                for (Json* item : fresh) list.push_back(std::move(*item));
            }
        } else if (is_empty_value(current)) {
            // An empty field accepts a value of another kind, as when selected_bill goes from null
            // to an id.
            take_whole();
        } else if (!core::json_equal(current, incoming)) {
            // The earlier value stands: a field holding 7 that is offered 9 keeps 7 and gets a
            // repair entry. Equal values leave no entry.
            repairs.push_back(preserved_repair(name, current, incoming));
        }
    }

    Json entry = Json::object();
    entry["stage"] = std::string(stage);
    // The same in each entry of one context, because the raw text does not change.
    entry["input_hash"] = core::json_fingerprint(Json(raw_input_));
    // Taken after the merge, so it identifies the state this stage left behind.
    entry["output_hash"] = fingerprint();
    entry["decision"] = note.decision;
    entry["confidence"] = note.confidence;
    entry["evidence_refs"] = core::to_json_list(note.evidence_refs);
    // Null means that no time was given, which differs from a measured zero.
    entry["latency_ms"] = note.latency_ms ? Json(*note.latency_ms) : Json(nullptr);
    entry["repairs"] = std::move(repairs);
    entry["authority"] = std::string(REVIEW_AUTHORITY);
    // Copied, because the caller receives the entry as well.
    decision_trace_.push_back(entry);
    return entry;
}

// The order of the tests is the order of precedence: a hard conflict outweighs everything else,
// and an open question outweighs any number of known values.
std::string ConstructionContext::semantic_status() const {
    const Json& intent = core::get_map(fields_, "semantic_intent");
    const Json* items = &core::get_list(fields_, "work_items");
    // The field's own list goes first; the list nested in the intent serves only while that one is
    // empty.
    if (items->empty()) items = &core::get_list(intent, "work_items");

    if (!core::get_list(fields_, "hard_conflicts").empty()) return "CONTRADICTORY";
    constexpr std::string_view KEYS[] = {"action", "object", "material", "method"};
    // Counts how many of the four members the intent itself fills, giving 0 to 4.
    const auto named = std::count_if(std::begin(KEYS), std::end(KEYS),
                                     [&](std::string_view key) { return non_blank(core::get(intent, key)); });
    // Comes before the look at ambiguities and work items, so a bare discipline is reported as
    // such whatever the items hold.
    if (named == 0 && core::truthy_at(intent, "discipline")) return "DISCIPLINE_ONLY";
    const bool ambiguous_item = std::any_of(items->begin(), items->end(), [](const Json& item) {
        return item.is_object() && core::truthy_at(item, "ambiguities");
    });
    // One ambiguous item is enough, and so is a single unresolved attribute or clarification.
    if (ambiguous_item || !core::get_list(fields_, "unresolved_attributes").empty() ||
        !core::get_list(fields_, "clarifications").empty()) {
        return "AMBIGUOUS";
    }
    // The work items are counted only when the intent names nothing. Their values add up across
    // items, so two items with one value each reach 2 and count as resolved.
    long long count = named;
    if (count == 0) {
        for (const Json& item : *items) {
            if (!item.is_object()) continue;
            for (std::string_view key : KEYS) count += non_blank(core::get(item, key)) ? 1 : 0;
        }
    }
    return count >= 2 ? "RESOLVED" : "PARTIAL";
}

// Room for the map form and the keys a snapshot adds: a growth of the map
// would copy every field.
constexpr std::size_t MAP_FORM_ROOM = CONTEXT_FIELDS.size() + 12;

// Copies the fields, so the context stays usable. Status and mentions are added as derived
// members, the same two that fingerprint() adds.
Json ConstructionContext::to_dict(bool include_trace) const {
    Json out = Json::object();
    core::reserve_members(out, MAP_FORM_ROOM);
    out["raw_input"] = raw_input_;
    for (const auto& [name, value] : fields_.items()) out[name] = value;
    out["status"] = semantic_status();
    out["process_mentions"] = core::get_list(core::get(fields_, "semantic_intent"), "process_mentions");
    // Left out on request, because the fingerprint corresponds to the form without the trace.
    if (include_trace) out["decision_trace"] = decision_trace_;
    return out;
}

// The moving form of to_dict(true) for a context that is no longer needed; the candidate lists go
// out without a copy.
Json ConstructionContext::take_dict() && {
    Json out = Json::object();
    core::reserve_members(out, MAP_FORM_ROOM);
    out["raw_input"] = raw_input_;
    // Status and mentions are read before the loop moves the fields away; afterwards both would be
    // drawn from emptied values.
    const std::string status = semantic_status();
    Json mentions = core::get_list(core::get(fields_, "semantic_intent"), "process_mentions");
    for (auto& [name, value] : fields_.items()) out[name] = std::move(value);
    out["status"] = status;
    out["process_mentions"] = std::move(mentions);
    out["decision_trace"] = std::move(decision_trace_);
    // Leaves plain empty containers behind instead of moved-from values. The cached texts go too,
    // since they describe fields that are no longer here.
    fields_ = Json::object();
    decision_trace_ = Json::array();
    canonical_.assign(CONTEXT_FIELDS.size(), std::nullopt);
    return out;
}

Json ConstructionContext::semantic_contract() const {
    const Json& intent = core::get_map(fields_, "semantic_intent");
    Json out = Json::object();
    out["status"] = semantic_status();
    // A missing or empty discipline is given as an empty string, so readers find text where no
    // discipline is known.
    out["discipline"] = core::truthy_at(intent, "discipline") ? core::get(intent, "discipline") : Json("");
    out["work_items"] = core::get(fields_, "work_items");
    out["process_mentions"] = core::get_list(intent, "process_mentions");
    out["unresolved"] = core::get(fields_, "unresolved_attributes");
    out["hard_conflicts"] = core::get(fields_, "hard_conflicts");
    return out;
}

// Reports a change only where both sides have text: "A" against "B" for the action gives
// "action:A->B", while a value that was added or dropped is not drift. The method is not compared.
std::vector<std::string> ConstructionContext::semantic_drift(const Json& other_intent) const {
    const Json& intent = core::get_map(fields_, "semantic_intent");
    std::vector<std::string> drift;
    for (std::string_view key : {"action", "object", "material", "discipline"}) {
        const std::string old_text = core::strip(core::as_text(core::get(intent, key)));
        const std::string new_text = core::strip(core::as_text(core::get(other_intent, key)));
        if (!old_text.empty() && !new_text.empty() && old_text != new_text) {
            drift.push_back(std::string(key) + ":" + old_text + "->" + new_text);
        }
    }
    return drift;
}

// Conflicts block before unresolved attributes are looked at, and the risks listed are those that
// led to the decision. The "risks" field itself is reported only on a pass.
Json ConstructionContext::final_audit() const {
    const Json& conflicts = core::get_list(fields_, "hard_conflicts");
    const Json& unresolved = core::get_list(fields_, "unresolved_attributes");
    if (!conflicts.empty()) return Json{{"decision", "BLOCK"}, {"risks", conflicts}};
    if (!unresolved.empty()) return Json{{"decision", "REVIEW_REQUIRED"}, {"risks", unresolved}};
    return Json{{"decision", "PASS"}, {"risks", core::get_list(fields_, "risks")}};
}

// Writes the compiled intent straight into the slots and then runs two stages, so that the trace
// shows where the values came from.
ConstructionContext ConstructionContext::from_semantic(std::string_view raw_input, const Json& semantic) {
    const CompiledIntent compiled = compile_construction_intent(raw_input, semantic);

    // Takes the label of the first item whose record is not marked as unresolved. If the first
    // item's action is ACTION_UNKNOWN and the second's is known, the second one's label is used.
    auto first_label = [&](std::string_view field, std::string_view unresolved_key, std::string_view unresolved) {
        for (const Json& item : compiled.work_items) {
            const Json& record = core::get(item, field);
            if (core::get_text(record, unresolved_key) != unresolved) return core::get(record, "label");
        }
        return Json("");
    };
    Json method = "";
    for (const Json& item : compiled.work_items) {
        for (const auto& [key, attribute] : core::get_map(item, "attributes").items()) {
            const std::string type = core::get_text(attribute, "type");
            if (std::find(std::begin(METHOD_TYPES), std::end(METHOD_TYPES), type) != std::end(METHOD_TYPES)) {
                method = core::get(attribute, "value");
                // Leaves only the attributes of this item; the test after the loop decides whether
                // the items go on.
                break;
            }
        }
        // A match with an empty string as its value does not end the search, so the next item gets
        // its turn.
        if (method != "") break;
    }

    Json intent = Json::object();
    intent["action"] = first_label("action", "concept_id", "ACTION_UNKNOWN");
    intent["object"] = first_label("object", "family", "OBJECT_CLASS_UNRESOLVED");
    intent["material"] = first_label("material", "family", "MATERIAL_FAMILY_UNRESOLVED");
    intent["method"] = method;
    intent["discipline"] = compiled.discipline.empty() ? "unknown" : compiled.discipline;
    intent["work_items"] = compiled.work_items;

    ConstructionContext context{std::string(raw_input)};
    context.slot(field_index("semantic_intent")) = intent;
    context.slot(field_index("work_items")) = compiled.work_items;
    context.slot(field_index("normalized_attributes")) = compiled.query_plan;
    context.slot(field_index("unresolved_attributes")) = core::to_json_list(compiled.unresolved_fields);

    // The slots already hold these values, so the merge alters nothing and the call serves to add
    // the trace entry with its hash.
    context.append("SEMANTIC_COMPILER", Json{{"semantic_intent", intent}, {"work_items", compiled.work_items}},
                   {"COMPILED", "DETERMINISTIC", {}, std::nullopt, {}});
    // The intent is an object with members by now, so the mentions are merged in beside them
    // instead of replacing it.
    context.append("PROCESS_MENTIONS", Json{{"semantic_intent", Json{{"process_mentions", compiled.process_mentions}}}},
                   {"PRESERVED", "DETERMINISTIC", {}, std::nullopt, {}});
    context.slot(field_index("semantic_intent"))["process_mentions"] = compiled.process_mentions;
    return context;
}

// ---- the snapshot of a decision trace ------------------------------------------------

Json context_from_results(const Json& local_result, const std::optional<Json>& raw_payload, const Json& final_result) {
    return detail::context_from_results(local_result, raw_payload, final_result, {});
}

// Replays finished results as ten stages in a fixed order, each adding one trace entry, and
// returns the record as a snapshot. Texts already written for the members are handed to append(),
// which spares writing the long lists again for each hash.
Json detail::context_from_results(const Json& local_result, const std::optional<Json>& raw_payload,
                                  const Json& final_result, const std::set<std::string>& copied_from_local) {
    const double start = core::monotonic_ms();
    // "query" goes first and "original_query" stands in when it gives no text. The result stays
    // fixed for the whole context.
    std::string raw_input = core::get_text_truthy(local_result, "query");
    if (raw_input.empty()) raw_input = core::get_text_truthy(local_result, "original_query");
    ConstructionContext context = ConstructionContext::from_raw(raw_input);

    const Json& local_items = core::get_list(local_result, "work_items");
    const Json& final_proposals = core::get_list(final_result, "proposals");
    const std::string final_status = core::get_text(final_result, "decision_status");
    auto note = [](std::string decision, std::string confidence) {
        StageNote n;
        n.decision = std::move(decision);
        n.confidence = std::move(confidence);
        return n;
    };

    // The local result's members are written once for the stages and the
    // phase plan alike; the final result shares most of them.
    const detail::MemberTexts local_texts(local_result);
    const detail::MemberTexts final_texts(core::truthy(final_result) ? final_result : local_result, &local_texts,
                                          copied_from_local);
    // Canonical text built by hand for the intent of the next stage. It must match that object
    // exactly, with one member and no blanks, or the stage's hash would differ from a computed
    // one.
    const std::string intent_text = "{\"work_items\":" + std::string(local_texts.list_of("work_items")) + "}";

    // The intent is still empty here, so the update is taken whole and its given text can stand
    // for the field.
    context.append("AI_SEMANTIC", Json{{"semantic_intent", Json{{"work_items", local_items}}}},
                   note("UNDERSTOOD", "LOCAL"), {{"semantic_intent", intent_text}});
    context.append("AI_WORK_ITEM", Json{{"work_items", local_items}}, note("PLANNED", "LOCAL"),
                   {{"work_items", local_texts.list_of("work_items")}});
    // No text is passed for this small object; fingerprint() writes it out itself.
    Json normalized = Json::object();
    normalized["canonical_query"] = core::get(local_result, "canonical_query");
    normalized["semantic_rewrites"] = core::get_list(local_result, "semantic_rewrites");
    context.append("AI_QUERY_PLAN", Json{{"normalized_attributes", std::move(normalized)}},
                   note("QUERY_READY", "LOCAL"));
    Json bill_review = Json::object();
    bill_review["bill_candidates"] = core::get_list(local_result, "bills");
    // The bill of the first proposal counts as the selected one; without proposals it stays null.
    bill_review["selected_bill"] =
        final_proposals.empty() ? Json(nullptr) : core::get(final_proposals.front(), "bill_record_id");
    context.append("AI_BILL_REVIEW", std::move(bill_review), note("REVIEWED", "CANDIDATE_ONLY"),
                   {{"bill_candidates", local_texts.list_of("bills")}});
    Json quota_review = Json::object();
    quota_review["quota_candidates"] = core::get_list(local_result, "quotas");
    quota_review["verified_relations"] = core::get_list(local_result, "links");
    context.append(
        "AI_QUOTA_REVIEW", std::move(quota_review), note("REVIEWED", "PDF_BOUND"),
        {{"quota_candidates", local_texts.list_of("quotas")}, {"verified_relations", local_texts.list_of("links")}});
    context.append("AI_PARAMETER_REVIEW",
                   Json{{"parameter_routes", core::get_map(final_result, "resolved_attribute_bus")}},
                   note("ROUTED", "PROGRAM_CHECKED"));
    context.append("AI_ROLE_PLAN", Json{{"quota_plan", final_proposals}}, note("PLANNED", "VERIFIED_ONLY"),
                   {{"quota_plan", final_texts.list_of("proposals")}});
    Json clarification = Json::object();
    const Json& questions = core::get_list(final_result, "clarification_questions");
    clarification["clarifications"] = questions;
    Json fields = Json::array();
    for (const Json& question : questions) {
        // Only questions that are objects name a field, so this list can be shorter than the list
        // of clarifications.
        if (question.is_object()) fields.push_back(core::get_text(question, "field"));
    }
    clarification["unresolved_attributes"] = std::move(fields);
    // The final result's own status serves as the decision of this stage.
    context.append("AI_CLARIFICATION", std::move(clarification), note(final_status, "CONTEXTUAL"),
                   {{"clarifications", final_texts.list_of("clarification_questions")}});
    Json audit = Json::object();
    audit["final_proposal"] = final_proposals;
    audit["hard_conflicts"] = core::get_list(final_result, "hard_conflicts");
    // Only the exact status "ready_for_review" passes; any other, an empty one included, asks for
    // a review.
    context.append("AI_FINAL_AUDIT", std::move(audit),
                   note(final_status == "ready_for_review" ? "PASS" : "REVIEW_REQUIRED", "DETERMINISTIC_GATE"),
                   {{"final_proposal", final_texts.list_of("proposals")}});
    // The audit stage has already stored these proposals, so this one adds a trace entry but no
    // data.
    context.append("AI_EXPLANATION", Json{{"final_proposal", final_proposals}}, note("EXPLAIN", "RESULT_ONLY"));

    // Built while the context is still whole, since take_dict() empties it two steps later.
    Json phase_plan = detail::build_phase_plan(context.raw_input(), local_texts, final_texts);
    // Counted before take_dict() moves the trace out; the stages above make it 10.
    const std::size_t phase_count = context.decision_trace().size();
    Json snapshot = std::move(context).take_dict();
    snapshot["phase_count"] = phase_count;
    // Milliseconds to three decimals, covering the replay and the phase plan.
    snapshot["elapsed_ms"] = core::round_half_even(core::monotonic_ms() - start, 3);
    // Only the presence of the payload is noted; its content does not enter the snapshot.
    snapshot["ai_raw_present"] = raw_payload.has_value();
    snapshot["phase_plan"] = std::move(phase_plan);
    // States which authority each kind of decision rests on, for readers of the snapshot; nothing
    // in this function acts on it.
    Json policy = Json::object();
    policy["semantic"] = std::string(SEMANTIC_AUTHORITY);
    policy["ranking"] = std::string(RANKING_AUTHORITY);
    policy["planning"] = std::string(PLANNING_AUTHORITY);
    policy["review"] = std::string(REVIEW_AUTHORITY);
    policy["explanation"] = std::string(EXPLANATION_AUTHORITY);
    policy["fact_creation"] = "DENIED";
    snapshot["authority_policy"] = std::move(policy);
    return snapshot;
}

}  // namespace yh::ai
