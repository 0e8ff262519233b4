/*
 * Takes a construction description through understanding, local retrieval, professional review and
 * final audit, and turns a failed role, a blocked gate or a spent deadline into a local result.
 * The Run class carries one such pass: local_ holds the current candidates, baseline_ the analysis
 * made without the model, and ending_ the finished outcome when a stage could not go on. The order
 * matters, because the review is checked against the pool built from local_ and the audit against
 * what the review selected. Normal endings and fallbacks meet in outcome(), which builds the
 * report, while a cancellation leaves as an exception.
 */
#include "ai/runtime.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ai/answer_checks.h"
#include "ai/candidate_pool.h"
#include "ai/chat_config.h"
#include "ai/fact_views.h"
#include "ai/final_result.h"
#include "ai/live_client.h"
#include "ai/review_audit.h"
#include "ai/role_contract.h"
#include "catalogue/search.h"
#include "catalogue/source_policy.h"
#include "core/clock.h"
#include "core/number_format.h"
#include "core/text.h"
#include "pipeline/driver.h"

namespace yh::ai {

namespace {

using core::get;
using core::get_list;
using core::get_text;
using core::get_text_truthy;

// Bounds the error message kept in a failure and the published fallback_reason, so a long provider
// message cannot swell the trace.
constexpr std::size_t REASON_CHARS = 300;
// Bounds the query list kept in the plan. It applies after duplicates are removed, so repeated
// terms do not use up places.
constexpr std::size_t MAX_AI_RETRIEVAL_QUERIES = 6;
// The first review plus the permitted repeats: 2 + 1 = 3.
constexpr int REVIEW_ROUNDS = MAX_RERETRIEVAL_ROUNDS + 1;

// Called before costly steps. The exception is deliberately of the cancellation type, which call()
// passes on, so stopping a run does not produce a fallback result.
void check_cancel(const core::CancelFlag& cancel) {
    if (cancel.is_set()) throw AICallCancelled();
}

// Falsy entries such as null become empty text and are dropped, and entries of blanks are dropped
// after stripping. For example, [" a ", null, "", "b"] gives "a", "b". Order and duplicates are
// kept, so callers have to remove repeats themselves.
std::vector<std::string> trimmed_texts(const Json& list) {
    std::vector<std::string> out;
    for (const Json& entry : list) {
        std::string text = core::strip(core::truthy(entry) ? core::as_text(entry) : "");
        if (!text.empty()) out.push_back(std::move(text));
    }
    return out;
}

// The model's search terms of an understanding: bill query, quota query and
// retrieval queries, trimmed, empty ones left out.
std::vector<std::string> search_additions(const Json& understand) {
    // The order of collection is a ranking: bill query, quota query, then retrieval queries. When
    // the list is later cut to six, the ones at the end go first.
    const Json& plan = core::get_map(understand, "query_plan");
    std::vector<std::string> out;
    for (const char* key : {"bill_query", "quota_query"}) {
        std::string text = core::strip(core::truthy_at(plan, key) ? get_text(plan, key) : "");
        if (!text.empty()) out.push_back(std::move(text));
    }
    for (std::string& text : trimmed_texts(get_list(plan, "retrieval_queries"))) out.push_back(std::move(text));
    return out;
}

// Takes the list by value, so the caller's copy is untouched. A list of n or fewer items comes
// back unchanged.
std::vector<std::string> first_n(std::vector<std::string> items, std::size_t n) {
    if (items.size() > n) items.resize(n);
    return items;
}

// Hands on just the "result" part of the compiled retrieval. The cancel flag is looked at before
// the search starts and is also passed into it.
Json retrieve(const CompiledIntent& intent, std::string_view quota_edition, std::string_view standard_edition,
              const core::CancelFlag& cancel) {
    check_cancel(cancel);
    Json out = run_compiled_retrieval(intent, quota_edition, standard_edition, RETRIEVAL_QUOTA_LIMIT, cancel);
    return std::move(out["result"]);
}

// Whether the raw input's own result holds a protected quota-only candidate.
bool anchored_to_raw_input(const Json& result) {
    // Work items with an open clarification question; whether one is open is part of the test for
    // each proposal below.
    std::set<std::string> asked;
    for (const Json& question : get_list(result, "clarification_questions"))
        asked.insert(get_text(question, "work_item_id"));
    for (const Json& proposal : get_list(result, "proposals")) {
        if (!proposal.is_object()) continue;
        // One such proposal is enough to anchor the whole description, even when other work items
        // have none, because the model's terms apply to the query as a whole.
        if (is_ready_quota_only_review_candidate(proposal, asked.count(get_text(proposal, "work_item_id")) > 0))
            return true;
    }
    return false;
}

// Whether a retrieval lost what the raw input's own result shows: a work
// item whose bill and quota lines (verified or machine candidates) are not
// all proposed again under its bill. The model's terms may help an item the
// description's own analysis left empty, never take away what it found.
bool loses_a_shown_line(const Json& baseline, const Json& retrieved) {
    // The pointers refer into `retrieved`, which must stay unchanged while the map is in use. If
    // two proposals share a work item id, the later one counts.
    std::map<std::string, const Json*> proposals;
    for (const Json& proposal : get_list(retrieved, "proposals"))
        if (proposal.is_object()) proposals[get_text(proposal, "work_item_id")] = &proposal;
    auto line_ids = [](const Json& proposal) {
        std::vector<std::string> ids;
        for (const Json& line : get_list(proposal, "quota_lines"))
            if (line.is_object()) ids.push_back(get_text(line, "record_id"));
        return ids;
    };
    for (const Json& before : get_list(baseline, "proposals")) {
        // Items without a bill, or marked as having no reliable match, have nothing to protect, so
        // the retrieval may change them freely.
        if (!before.is_object() || get_text_truthy(before, "bill_record_id").empty() ||
            get_text(before, "status") == "no_reliable_match")
            continue;
        const std::vector<std::string> shown = line_ids(before);
        // With no quota lines shown there is no line to lose, so even a different bill is accepted
        // for this item.
        if (shown.empty()) continue;
        const auto after = proposals.find(get_text(before, "work_item_id"));
        // A vanished item or a changed bill counts as a loss even if the same quota lines appear
        // again, since they would stand under another bill.
        if (after == proposals.end() ||
            get_text(*after->second, "bill_record_id") != get_text(before, "bill_record_id"))
            return true;
        const std::vector<std::string> kept = line_ids(*after->second);
        // Additions are allowed, removals are not. If the baseline shows Q1 and Q2, a retrieval
        // with Q1, Q2 and Q3 passes, while one with Q2 and Q3 loses Q1 and gives true. The order
        // of the lines does not matter.
        for (const std::string& id : shown)
            if (std::find(kept.begin(), kept.end(), id) == kept.end()) return true;
    }
    return false;
}

// What a compiled retrieval found, as a fallback's trace records it.
Json compiled_retrieval_record(const Json& result) {
    // Reduces each proposal to its ids and status, so the trace does not carry the full fact texts
    // a second time.
    Json proposals = Json::array();
    for (const Json& proposal : get_list(result, "proposals")) {
        if (!proposal.is_object()) continue;
        Json quotas = Json::array();
        for (const Json& line : get_list(proposal, "quota_lines")) quotas.push_back(get(line, "record_id"));
        proposals.push_back(Json{{"work_item_id", get(proposal, "work_item_id")},
                                 {"bill_record_id", get(proposal, "bill_record_id")},
                                 {"quota_record_ids", std::move(quotas)},
                                 {"status", get(proposal, "status")}});
    }
    Json out = Json::object();
    out["retrieval_anchor"] = get(result, "retrieval_anchor");
    out["actual_retrieval_query"] = get(result, "actual_retrieval_query");
    out["candidate_trace"] = get(result, "candidate_trace");
    out["proposals"] = std::move(proposals);
    return out;
}

// Record ids to the fact views the review was offered.
Json facts_by_record_id(const Json& review_input) {
    // Gives the review check a direct lookup from a cited record to the view the model saw. Bills
    // are entered first, so if a bill and a quota shared an id, the quota's view would remain.
    Json facts = Json::object();
    const Json& pack = get(review_input, "candidate_fact_pack");
    for (const char* group : {"bill_candidates", "quota_candidates"})
        for (const Json& view : get_list(pack, group)) facts[get_text(view, "record_id")] = view;
    return facts;
}

// Turns an id list of the pool into a set for membership checks, which also merges duplicates.
std::set<std::string> text_set(const Json& list) {
    const std::vector<std::string> items = core::text_list(list);
    return {items.begin(), items.end()};
}

// Compares whole strings, case included.
bool in_list(std::string_view value, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Derives eight flat keys from a failure. For example, category "TIMEOUT" with an empty stage
// gives fallback_stage "RUNTIME" and provider_failure true, with the other four flags false.
Json fallback_audit_keys(const std::vector<std::string>& reasons, const std::string& category,
                         const std::string& stage) {
    Json keys = Json::object();
    std::string reason = reasons.empty() ? "" : core::prefix(reasons.front(), REASON_CHARS);
    // A missing reason falls back to the category and then to a fixed word, so the published
    // reason is not empty. With neither given, the reason is "UNSPECIFIED" and the category
    // "OTHER_EXPLICIT".
    if (reason.empty()) reason = category.empty() ? "UNSPECIFIED" : category;
    const std::string named = category.empty() ? "OTHER_EXPLICIT" : category;
    keys["fallback_reason"] = reason;
    keys["fallback_category"] = named;
    keys["fallback_stage"] = stage.empty() ? "RUNTIME" : stage;
    // The five lists share no name, so at most one flag is true, and a category found in none of
    // them leaves them all false. TIMEOUT also covers the run's own deadline, not just a slow
    // provider.
    keys["provider_failure"] =
        in_list(named, {"TIMEOUT", "CONNECTION", "HTTP_ERROR", "RATE_LIMIT", "PROVIDER_ERROR", "AI_STAGE_FAILED"});
    keys["schema_failure"] = in_list(named, {"SCHEMA_PARSE", "JSON_SCHEMA_ERROR", "SCHEMA_VALIDATION_ERROR"});
    keys["validator_reject"] = in_list(named, {"VALIDATION_REJECT", "STRUCTURED_VALIDATION"});
    keys["candidate_insufficient"] = in_list(named, {"NO_RELIABLE_MATCH", "CANDIDATE_INSUFFICIENT"});
    keys["intentional_safe_abstain"] = in_list(named, {"SAFE_ABSTAIN", "INTENTIONAL_SAFE_ABSTAIN"});
    return keys;
}

// outcome() copies exactly these keys into fallback_audit. They must match the keys written by
// fallback_audit_keys; one added there but not here would reach the final result and be absent
// from that summary.
constexpr const char* FALLBACK_AUDIT_KEYS[] = {"fallback_reason",        "fallback_category",       "fallback_stage",
                                               "provider_failure",       "schema_failure",          "validator_reject",
                                               "candidate_insufficient", "intentional_safe_abstain"};

// Why a role gave no usable answer. The order of the reasons matters: the first one becomes the
// published fallback_reason.
struct RoleFailure {
    std::string category;
    std::vector<std::string> reasons;
};

// The deadline is tested before the general classification, so it keeps its fixed reason text. For
// other errors the exception's name comes first and its shortened message second, which makes the
// name the published reason.
RoleFailure failure_of(const std::exception& error) {
    if (dynamic_cast<const AIRunDeadlineExceeded*>(&error)) return {"TIMEOUT", {AI_RUN_DEADLINE_EXCEEDED}};
    std::vector<std::string> reasons = {core::exception_name(error), core::prefix(error.what(), REASON_CHARS)};
    // A reply that arrived but could not be used is the answer's fault, not
    // the provider's: its errors make it a schema or validation failure.
    if (const auto* stage = dynamic_cast<const AIStageFailed*>(&error); stage && stage->unusable_answer())
        return {classify_live_failure(error, stage->errors()), std::move(reasons)};
    return {classify_live_failure(error), std::move(reasons)};
}

// One run of the three roles.
class Run {
  public:
    // Copies the texts but keeps a reference to the client, which must outlive the run. The clock
    // starts here, and the trace count is taken so that calls from an earlier use of the same
    // client are not mistaken for this run's.
    Run(std::string_view raw_input, LiveAIClient& client, std::string_view quota_edition,
        std::string_view standard_edition, const std::optional<Json>& frozen, bool allow_reretrieval,
        const core::CancelFlag& cancel, std::optional<double> deadline_seconds)
        : raw_input_(raw_input),
          client_(client),
          quota_edition_(quota_edition),
          standard_edition_(standard_edition),
          frozen_(frozen.has_value()),
          allow_reretrieval_(allow_reretrieval),
          cancel_(cancel),
          deadline_seconds_(deadline_seconds),
          start_ms_(core::monotonic_ms()),
          traces_before_(client.traces().size()) {
        for (auto role : ROLES) role_status_[std::string(role)] = "NOT_RUN";
        // A frozen value that is not an object becomes an empty object; the run still counts as
        // frozen and will not search.
        if (frozen) local_ = frozen->is_object() ? *frozen : Json::object();
        // The client wants a point in time, not a duration. With 90 seconds the deadline lies
        // 90000 ms after start_ms_ on the monotonic clock, so a change of the system time does not
        // move it.
        if (deadline_seconds_) client_.set_deadline(start_ms_ + *deadline_seconds_ * 1000.0);
    }
    // The client outlives the run, and a deadline left behind would cut short its next use. Doing
    // this in the destructor covers the exit by a cancellation exception too.
    ~Run() { client_.set_deadline(std::nullopt); }
    // A copy would clear the client's deadline when destroyed, while the first run was still
    // relying on it.
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // Each stage either supplies what the next one needs or returns a finished outcome. Both gates
    // are stored in members before they are tested, so a blocked run still reports the gate that
    // stopped it.
    Json execute() {
        const std::optional<Json> understand = understand_description();
        // An empty optional means understand_description() has filled ending_ first;
        // review_rounds() below follows the same rule, which makes the dereference valid.
        if (!understand) return *ending_;

        if (!frozen_) {
            local_ = retrieve_from_understanding(raw_input_, *understand, quota_edition_, standard_edition_, cancel_,
                                                 baseline())
                         .first;
        } else {
            // A frozen result keeps its own candidates and just receives the query texts and the
            // two contexts. No search runs here, so later stages judge exactly the records that
            // were handed in.
            local_["original_query"] = raw_input_;
            local_["query"] = raw_input_;
            local_["ai_construction_context"] = *understand;
            local_["local_construction_context"] =
                compile_construction_intent(raw_input_, understand_to_semantic(*understand)).to_dict();
        }
        // Runs on both paths, fresh and frozen, before a candidate is put in front of the model.
        // It stands outside call(), so an exception from it leaves the run instead of becoming a
        // fallback.
        catalogue::assert_our_source_only(local_, "ROUND12_RUNTIME_AI_CONTEXT");

        const std::optional<Json> review = review_rounds(*understand);
        if (!review) return *ending_;

        // The review, local_ and bounded_pool_ belong to the same round here, because the loop
        // stops right after an accepted review without searching again.
        auto [reviewed, review_gate] = apply_professional_review(local_, *review, bounded_pool_);
        review_gate_ = review_gate;
        if (get_text(review_gate_, "hard_gate") == "BLOCK")
            return fallback("VALIDATION_REJECT", core::get_text_list(review_gate_, "validator_errors"),
                            PROFESSIONAL_REVIEW);

        // Nothing was selected, so there is nothing to audit. The final gate stays an empty
        // object, and the status set here lets outcome() count the stage as completed.
        if (safely_abstains(*review)) {
            role_status_[FINAL_AUDIT] = "SKIPPED_SAFE_ABSTAIN";
            record_ai_adoption(reviewed, "");
            return outcome(reviewed, Json{{"review_gate", review_gate_}});
        }

        // Checked before the audit input is built, so a run out of time does not start its last
        // call.
        if (deadline_passed()) return deadline_fallback(FINAL_AUDIT);
        const Json audit_input = build_final_audit_input(raw_input_, reviewed, bounded_pool_);
        // Taken from the reviewed result and not from the pool. A record that was offered but not
        // selected is thus unknown to the audit check.
        const std::set<std::string> selected = selected_record_ids(reviewed);
        const std::set<std::string> work_items = work_item_ids(reviewed);
        Json audit;
        if (const auto failure = call(
                FINAL_AUDIT, audit_input,
                [&](const Json& answer) { return validate_final_audit_payload(answer, selected, work_items); }, audit))
            return fallback(failure->category, failure->reasons, FINAL_AUDIT);

        auto [audited, final_gate] = apply_final_audit(reviewed, audit, local_);
        final_gate_ = final_gate;
        if (get_text(final_gate_, "hard_gate") == "BLOCK")
            return fallback("VALIDATION_REJECT", core::get_text_list(final_gate_, "validator_errors"), FINAL_AUDIT);
        std::string audit_decision = get_text_truthy(audit, "decision");
        // An audit without a decision is recorded as a rejection, so a gap in the answer is not
        // read as approval.
        record_ai_adoption(audited, audit_decision.empty() ? "REJECT" : audit_decision);
        return outcome(audited, Json{{"review_gate", review_gate_}, {"final_gate", final_gate_}});
    }

  private:
    // Without a deadline this is false for the whole run. A deadline of zero seconds has passed at
    // once, because the comparison includes equality; the run then ends before its first call.
    bool deadline_passed() const {
        return deadline_seconds_ && core::monotonic_ms() - start_ms_ >= *deadline_seconds_ * 1000.0;
    }

    Json deadline_fallback(const char* stage) { return fallback("TIMEOUT", {AI_RUN_DEADLINE_EXCEEDED}, stage); }

    // The description's analysis as AI off gives it, made once per run.
    const Json& baseline() {
        // Null marks an analysis not made yet. Retrieval after the understanding, further rounds
        // and a fallback all share the one result, so three searches and a fallback cost one
        // analysis.
        if (baseline_.is_null()) {
            check_cancel(cancel_);
            baseline_ = analyze_without_ai(raw_input_, quota_edition_, standard_edition_, cancel_);
        }
        return baseline_;
    }

    // What every fallback shows: the baseline with its bounded pool (a
    // frozen result stands for it).
    Json fallback_base() {
        // Works on a copy, so the added pool does not get into the cached baseline that later
        // comparisons use.
        Json base = frozen_ ? local_ : baseline();
        base["ai_candidate_pool"] =
            bounded_candidate_pool(build_ai_candidate_pool(base, RETRIEVAL_BILL_LIMIT, RETRIEVAL_QUOTA_LIMIT), base);
        return base;
    }

    // One role call after a last look at the cancel flag. Gives the failure
    // that sends the run to its fallback, or none with the accepted answer
    // recorded; a cancellation leaves the run.
    std::optional<RoleFailure> call(const char* role, const Json& payload, const SemanticCheck& check, Json& answer) {
        // Looks at the flag before the call and again when it fails, because a cancelled request
        // may surface as an ordinary connection error. The second look keeps that from being
        // reported as a provider failure.
        check_cancel(cancel_);
        try {
            answer = client_.call_role(role, payload, check, cancel_);
        } catch (const AICallCancelled&) {
            // This handler stands before the general one so that a cancellation is passed on and
            // not turned into a RoleFailure.
            throw;
        } catch (const std::exception& error) {
            check_cancel(cancel_);
            return failure_of(error);
        }
        // Reached after an accepted answer only. A role that failed keeps the status NOT_RUN and
        // has no entry in the outputs.
        role_status_[role] = "LIVE";
        role_outputs_[role] = answer;
        return std::nullopt;
    }

    // The accepted understanding; without one the run has already ended in
    // the fallback of the raw input's retrieval (`ending_`).
    std::optional<Json> understand_description() {
        // Starts as the deadline failure, which stands if time ran out before the call. A failed
        // call replaces it with its own reasons.
        RoleFailure failure{"TIMEOUT", {AI_RUN_DEADLINE_EXCEEDED}};
        if (!deadline_passed()) {
            // The check captures this string by reference, so it has to live until call() returns.
            const std::string raw(raw_input_);
            Json answer;
            const auto failed = call(
                UNDERSTAND, Json{{"raw_input", raw}},
                [&raw](const Json& a) { return validate_understand_payload(a, raw); }, answer);
            if (!failed) return answer;
            failure = *failed;
        }
        // Set before fallback() runs, because both fallback() and outcome() read the candidates
        // from local_.
        local_ = fallback_base();
        ending_ = fallback(failure.category, failure.reasons, UNDERSTAND);
        return std::nullopt;
    }

    // The last accepted review, after at most two re-retrievals; without one
    // the run has ended in a fallback (`ending_`).
    std::optional<Json> review_rounds(const Json& understand) {
        std::optional<Json> review;
        for (int round = 1; round <= REVIEW_ROUNDS; ++round) {
            // Rebuilt in each round, since a further search replaces local_ as a whole, including
            // the pool and the budget audit stored in it.
            const Json pool = build_ai_candidate_pool(local_, RETRIEVAL_BILL_LIMIT, RETRIEVAL_QUOTA_LIMIT);
            bounded_pool_ = bounded_candidate_pool(pool, local_);
            local_["ai_candidate_pool"] = bounded_pool_;
            const Json input = build_review_input(raw_input_, understand, local_, bounded_pool_);
            local_["ai_context_budget_audit"] = get(input, "context_budget_audit");

            // An expired deadline ends the run even in a later round; a review accepted in an
            // earlier round is then not used, because its candidates have been replaced by a new
            // search.
            if (deadline_passed()) {
                ending_ = deadline_fallback(PROFESSIONAL_REVIEW);
                return std::nullopt;
            }
            // The permitted ids come from the bounded pool, so an answer can be checked against
            // what this round offered and not against all that was retrieved.
            const std::set<std::string> bills = text_set(get(bounded_pool_, "allowed_bill_record_ids"));
            const std::set<std::string> quotas = text_set(get(bounded_pool_, "allowed_quota_record_ids"));
            const std::set<std::string> work_items = work_item_ids(local_);
            const Json facts = facts_by_record_id(input);
            Json answer;
            if (const auto failure = call(
                    PROFESSIONAL_REVIEW, input,
                    [&](const Json& a) { return validate_review_payload(a, bills, quotas, work_items, facts); },
                    answer)) {
                ending_ = fallback(failure->category, failure->reasons, PROFESSIONAL_REVIEW);
                return std::nullopt;
            }
            // Overwrites the review of the round before, which judged candidates that are no
            // longer current.
            review = std::move(answer);

            Json requests = Json::array();
            for (const Json& decision : get_list(*review, "decisions")) {
                // A request in one decision is enough to repeat the whole review, even if other
                // decisions selected something. A request action without a request object is
                // passed over.
                if (!decision.is_object() || get_text(decision, "action") != "REQUEST_RERETRIEVAL") continue;
                const Json& request = get(decision, "reretrieval_request");
                if (request.is_object()) requests.push_back(request);
            }
            if (requests.empty()) break;
            // The review is kept and goes on to its gate; just the search it asked for is refused
            // and noted in the trace.
            if (!allow_reretrieval_ || frozen_) {
                trace_round(round, "FROZEN_POOL_RERETRIEVAL_DENIED", std::move(requests));
                break;
            }
            // In round 3 a new search would have no review left to judge it, so the loop stops
            // with this review and the candidates it saw.
            if (round == REVIEW_ROUNDS) {
                trace_round(round, "RERETRIEVAL_LIMIT_REACHED", std::move(requests));
                break;
            }
            std::vector<std::string> terms;
            for (const Json& request : requests)
                for (std::string& term : trimmed_texts(get_list(request, "proposed_query_terms")))
                    terms.push_back(std::move(term));
            // Always the accepted understanding, revised with this round's terms only.
            Json revised = understand;
            Json& plan = revised["query_plan"];
            // A plan that is missing or not an object is replaced, so that the query list below
            // can be written into it.
            if (!plan.is_object()) plan = Json::object();
            // The new terms go after the understanding's own queries, and the cut to six takes
            // from the end. With four queries and three new, distinct terms, seven become six and
            // the last term drops out.
            std::vector<std::string> queries = core::text_list(get_list(plan, "retrieval_queries"));
            queries.insert(queries.end(), terms.begin(), terms.end());
            plan["retrieval_queries"] = core::to_json_list(first_n(core::dedupe(queries), MAX_AI_RETRIEVAL_QUERIES));
            local_ =
                retrieve_from_understanding(raw_input_, revised, quota_edition_, standard_edition_, cancel_, baseline())
                    .first;
            // The trace lists the terms as the review proposed them, before duplicates are removed
            // and the list is cut.
            trace_round(round, "EXECUTED", std::move(requests), core::to_json_list(terms));
        }
        return review;
    }

    // query_terms appears just for a search that was carried out; for the two refusals the key is
    // absent, not empty.
    void trace_round(int round, const char* status, Json requests, std::optional<Json> terms = std::nullopt) {
        Json entry = Json{{"round", round}, {"status", status}, {"requests", std::move(requests)}};
        if (terms) entry["query_terms"] = std::move(*terms);
        reretrieval_trace_.push_back(std::move(entry));
    }

    // True if there is at least one decision and none selects something or assigns a role.
    // REJECT_ALL with REQUEST_CLARIFICATION gives true, REJECT_ALL with SELECT_EXISTING_BILL gives
    // false. An empty list gives false, so the run goes on to the audit instead of passing for an
    // abstention.
    static bool safely_abstains(const Json& review) {
        bool any = false;
        for (const Json& decision : get_list(review, "decisions")) {
            if (!decision.is_object()) continue;
            any = true;
            if (!in_list(get_text(decision, "action"), {"REJECT_ALL", "REQUEST_RERETRIEVAL", "REQUEST_CLARIFICATION"}))
                return false;
        }
        return any;
    }

    // The local final result of the description's own analysis; the trace
    // also records what the compiled retrieval found, when one ran.
    Json fallback(const std::string& category, const std::vector<std::string>& reasons, const std::string& stage) {
        // No completion request went out in this run (a spent budget before
        // the first call): the trace must not claim a model call.
        const std::optional<bool> attempted =
            client_.traces().size() > traces_before_ ? std::nullopt : std::optional<bool>(false);
        // retrieve_from_understanding() writes this key, so its presence tells that local_ may
        // contain candidates found with the model's terms. The fallback then returns to the
        // baseline and keeps the compiled result for the trace alone.
        const bool retrieved = core::has_key(local_, "retrieval_anchor");
        const Json base = retrieved ? fallback_base() : local_;
        LocalFinal local_final = build_local_final(base, true, reasons, category, std::nullopt, attempted);
        if (retrieved)
            add_to_decision_trace(local_final, Json{{"compiled_retrieval", compiled_retrieval_record(local_)}});
        // A reference into local_final, so the keys written below are part of what outcome()
        // receives at the end.
        Json& result = local_final.first;
        // outcome() recognizes a fallback by the mode or the final source in the result, so these
        // must be set before it is called.
        result["runtime_mode"] = LOCAL_SAFE_FALLBACK;
        result["decision_source"] = "LOCAL";
        result["final_source"] = "LOCAL_FALLBACK";
        const Json audit = fallback_audit_keys(reasons, category, stage);
        for (const auto& [key, value] : audit.items()) result[key] = value;
        add_to_decision_trace(local_final, Json{{"fallback_reason", audit["fallback_reason"]},
                                                {"fallback_category", audit["fallback_category"]},
                                                {"fallback_stage", audit["fallback_stage"]}});
        return outcome(local_final.first, local_final.second);
    }

    Json outcome(const Json& final_result, const Json& decision_trace) const {
        // Builds the report from the client's records, the role statuses and the final result. It
        // changes no member, so the statuses must be complete before it is called.
        const Json summary = client_.live_status();
        const ProviderCatalog& catalog = client_.catalog();
        // A completed run whose local result stayed final (the model's choice
        // not taken) is no fallback: its decision source says so instead.
        const bool is_fallback = get_text(final_result, "runtime_mode") == LOCAL_SAFE_FALLBACK ||
                                 get_text(final_result, "final_source") == "LOCAL_FALLBACK";
        const bool live = core::truthy_at(summary, "live_ai");
        auto status = [&](std::string_view role) { return get_text(role_status_, role); };
        // Needs live calls reported by the client, two live roles, an audit that ran or was
        // skipped by abstention, and no fallback. A run with all three roles live whose final
        // result is marked LOCAL_FALLBACK is therefore not counted as executed.
        const bool executed = live && status(UNDERSTAND) == "LIVE" && status(PROFESSIONAL_REVIEW) == "LIVE" &&
                              (status(FINAL_AUDIT) == "LIVE" || status(FINAL_AUDIT) == "SKIPPED_SAFE_ABSTAIN") &&
                              !is_fallback;
        Json required = Json::array();
        Json completed = Json::array();
        for (auto role : ROLES) {
            required.push_back(role);
            const std::string s = status(role);
            // A skipped audit counts as completed, since the run had nothing for it to judge.
            if (s == "LIVE" || s == "SKIPPED_SAFE_ABSTAIN") completed.push_back(role);
        }
        std::string final_source = get_text_truthy(final_result, "final_source");
        if (final_source.empty()) final_source = is_fallback ? "LOCAL_FALLBACK" : "AI_GUARDED";
        const Json& pool = get(local_, "ai_candidate_pool");
        Json fallback_audit = Json::object();
        for (const char* key : FALLBACK_AUDIT_KEYS)
            if (core::has_key(final_result, key)) fallback_audit[key] = get(final_result, key);
        // Prefers the budget audit of the last review round, then the one inside the final
        // result's pool, then an empty object, so the key is present even if no review input was
        // built.
        Json budget = get(local_, "ai_context_budget_audit");
        if (!core::truthy(budget)) {
            const Json& final_pool = get(final_result, "ai_candidate_pool");
            budget = core::has_key(final_pool, "context_budget_audit") ? get(final_pool, "context_budget_audit")
                                                                       : Json::object();
        }

        Json out = Json::object();
        out["schema_version"] = "round12_ai_runtime_outcome_v1";
        out["runtime_version"] = RUNTIME_VERSION;
        out["raw_input"] = raw_input_;
        out["runtime_mode"] = is_fallback ? LOCAL_SAFE_FALLBACK : AI_THROUGHOUT;
        out["decision_source"] = is_fallback ? "LOCAL" : get_text_truthy(final_result, "decision_source", "AI");
        out["final_source"] = final_source;
        out["live_ai"] = live;
        out["ai_main_driver_executed"] = executed;
        // FAILED is reserved for fallbacks. INCOMPLETE covers the rest, for instance when the
        // roles have answered but the client's summary does not report live AI.
        out["ai_primary_pipeline"] = executed ? "COMPLETE" : is_fallback ? "FAILED" : "INCOMPLETE";
        out["ai_required_stages"] = std::move(required);
        out["ai_completed_stages"] = std::move(completed);
        out["fact_creation_authority"] = false;
        out["provider"] = client_.config().provider;
        out["requested_model"] = client_.config().model;
        out["resolved_model"] = get_text_truthy(summary, "resolved_model");
        out["provider_catalog"] = catalog.to_dict();
        out["call_summary"] = summary;
        // Combines whether a base address is configured, whether at least one call succeeded,
        // whether the model catalogue is known and whether the requested model is both listed and
        // confirmed by a reply.
        out["provider_health_state"] = provider_health_state(
            !client_.config().base_url.empty(), core::get_int(summary, "success_count") >= 1,
            catalog.catalog_resolved || !catalog.available_model_ids.empty(),
            core::truthy_at(summary, "actual_requested_model_resolved") && catalog.requested_model_available);
        out["model_identity_evidence"] = catalog.identity_evidence;
        out["role_status"] = role_status_;
        out["role_outputs"] = role_outputs_;
        out["call_traces"] = client_.traces();
        out["reretrieval_trace"] = reretrieval_trace_;
        out["review_gate"] = review_gate_;
        out["final_gate"] = final_gate_;
        out["decision_trace"] = decision_trace;
        // A missing pool is hashed as an empty object, so the field holds a fingerprint in either
        // case.
        out["candidate_pool_sha256"] = sha256_json(pool.is_null() ? Json::object() : pool);
        out["local_result"] = local_.is_object() ? local_ : Json::object();
        out["final_result"] = final_result;
        out["fallback_audit"] = std::move(fallback_audit);
        out["context_budget_audit"] = std::move(budget);
        // Measured from the construction of the run, so it includes local analysis and searches as
        // well as the model calls.
        out["elapsed_ms"] = core::round_half_even(core::monotonic_ms() - start_ms_, 3);
        return out;
    }

    // An owned copy, because the constructor receives a view whose text might not last as long as
    // the run.
    const std::string raw_input_;
    LiveAIClient& client_;
    const std::string quota_edition_;
    const std::string standard_edition_;
    const bool frozen_;
    const bool allow_reretrieval_;
    const core::CancelFlag cancel_;
    const std::optional<double> deadline_seconds_;
    const double start_ms_;
    // Compared with the current count in fallback(): no growth means this run sent no request.
    const std::size_t traces_before_;

    Json local_;     // null until there is a local result
    Json baseline_;  // null until the description's own analysis is made
    Json bounded_pool_ = Json::object();
    Json role_status_ = Json::object();
    Json role_outputs_ = Json::object();
    Json reretrieval_trace_ = Json::array();
    Json review_gate_ = Json::object();
    Json final_gate_ = Json::object();
    // Filled by understand_description() or review_rounds() just before they return nothing, and
    // read by execute() right after.
    std::optional<Json> ending_;
};

}  // namespace

// Gives the yardstick for the model's contribution: retrieval is compared with it, and a fallback
// of a run that is not frozen is built on it.
Json analyze_without_ai(std::string_view description, std::string_view quota_edition, std::string_view standard_edition,
                        const core::CancelFlag& cancel_event) {
    return pipeline::analyze_pricing_description(description, quota_edition, standard_edition, std::nullopt,
                                                 LOCAL_ANALYSIS_LIMIT, cancel_event);
}

// Allows three request timeouts, but at least a minute: 10 gives 60, 45 gives 135. Zero or a
// negative timeout also gives 60. The conversion to double comes before the multiplication, so a
// very large value does not overflow an integer.
double run_deadline_seconds(long long request_timeout) {
    return std::max(60.0, 3.0 * static_cast<double>(request_timeout));
}

// Tries a search with the model's terms and keeps it if it has as many work items as the baseline
// and loses none of its lines; otherwise the baseline itself is returned. The model can thus add
// to the local analysis but not push it aside.
std::pair<Json, CompiledIntent> retrieve_from_understanding(std::string_view raw_input, const Json& understand,
                                                            std::string_view quota_edition,
                                                            std::string_view standard_edition,
                                                            const core::CancelFlag& cancel_event,
                                                            const Json& given_baseline) {
    const std::vector<std::string> additions = search_additions(understand);
    const Json ai_queries = core::to_json_list(first_n(core::dedupe(additions), MAX_AI_RETRIEVAL_QUERIES));

    check_cancel(cancel_event);
    // Anything but an object counts as no baseline given. A given one is copied, because this copy
    // may be extended and moved into the return value below.
    Json baseline = given_baseline.is_object()
                        ? given_baseline
                        : analyze_without_ai(raw_input, quota_edition, standard_edition, cancel_event);

    std::optional<std::pair<Json, CompiledIntent>> augmented;
    // An anchored description skips the augmented search altogether, which saves a retrieval whose
    // result would not be used.
    if (!anchored_to_raw_input(baseline)) {
        CompiledIntent intent = compile_construction_intent(raw_input, understand_to_semantic(understand));
        std::vector<std::string> parts = {std::string(raw_input)};
        parts.insert(parts.end(), additions.begin(), additions.end());
        parts = core::dedupe(parts);
        // The raw input was put in front so that removing duplicates also drops additions equal to
        // it; now it is taken out again because it is passed separately. With raw input "A" and
        // additions "A", "B", "B", only "B" remains.
        parts.erase(parts.begin());
        // The recorded list stops at six queries, while the search text below draws on all
        // distinct additions and is bounded by its length instead.
        intent.query_plan["ai_retrieval_queries"] = ai_queries;
        intent.query_plan["actual_retrieval_query"] = append_query_parts(raw_input, parts, catalogue::MAX_QUERY_CHARS);
        Json result = retrieve(intent, quota_edition, standard_edition, cancel_event);
        // Terms that still change the number of work items would change what
        // is being priced, and terms that lose a line the description's own
        // analysis shows make the answer worse than AI off: it decides then.
        if (get_list(result, "work_items").size() == get_list(baseline, "work_items").size() &&
            !loses_a_shown_line(baseline, result))
            augmented.emplace(std::move(result), std::move(intent));
    }

    // Covers two cases: the augmented search was not tried, or its result was turned down.
    const bool anchored = !augmented;
    if (anchored) {
        // Compiled without the understanding, so the recorded intent matches the baseline, which
        // was also found from the raw input alone.
        CompiledIntent baseline_intent = compile_construction_intent(raw_input);
        baseline_intent.query_plan["ai_retrieval_queries"] = ai_queries;
        baseline_intent.query_plan["actual_retrieval_query"] = std::string(raw_input);
        // Must come before the baseline is moved away in the next statement.
        record_compiled_retrieval(baseline, baseline_intent, raw_input, "unknown");
        augmented.emplace(std::move(baseline), std::move(baseline_intent));
    }
    // References into the pair, so the edits below are made on the value that is returned.
    auto& [result, intent] = *augmented;
    result["original_query"] = std::string(raw_input);
    result["query"] = std::string(raw_input);
    result["ai_construction_context"] = understand;
    result["local_construction_context"] = intent.to_dict();
    // Tells a reader whose search supplied the candidates. fallback() relies on this key being
    // present to know that a compiled retrieval took place.
    result["retrieval_anchor"] = anchored ? "LOCAL_RAW_INPUT" : "AI_AUGMENTED";
    return std::move(*augmented);
}

Json run_ai_throughout(std::string_view raw_input, LiveAIClient& client, std::string_view quota_edition,
                       std::string_view standard_edition, const std::optional<Json>& frozen_local_result,
                       bool allow_reretrieval, const core::CancelFlag& cancel_event,
                       std::optional<double> deadline_seconds) {
    // The run is a local object, so its destructor clears the client's deadline both after a
    // normal return and when a cancellation passes through.
    Run run(raw_input, client, quota_edition, standard_edition, frozen_local_result, allow_reretrieval, cancel_event,
            deadline_seconds);
    return run.execute();
}

// Describes the design from the constants and not from a particular run, so it needs neither a
// client nor a description. Values taken from constants follow them by themselves; the phase list
// is written out and has to be kept in step with execute() by hand.
Json runtime_architecture_manifest() {
    Json out = Json::object();
    out["schema_version"] = "round12_ai_runtime_architecture_v1";
    out["runtime_version"] = RUNTIME_VERSION;
    out["phase_order"] =
        Json::array({"RAW_INPUT", "UNDERSTAND", "LOCAL_COMPILED_RETRIEVAL", "PROFESSIONAL_REVIEW",
                     "DETERMINISTIC_REVIEW_VALIDATOR", "FINAL_AUDIT", "DETERMINISTIC_FINAL_VALIDATOR", "HARD_GATE"});
    out["roles"] = Json{{UNDERSTAND, "SEMANTIC_AND_QUERY_PLANNING"},
                        {PROFESSIONAL_REVIEW, "CANDIDATE_SELECTION_AND_ROLE_PLANNING"},
                        {FINAL_AUDIT, "VETO_OR_ACCEPT_ONLY"}};
    out["fact_authority"] = "LOCAL_PRODUCTION_DB";
    out["fact_creation_authority"] = false;
    out["raw_input_preserved"] = true;
    out["retrieval_ceiling"] = Json{{"bill", RETRIEVAL_BILL_LIMIT}, {"quota", RETRIEVAL_QUOTA_LIMIT}};
    out["ai_candidate_fact_limits"] = Json{{"bill", AI_BILL_FACT_LIMIT}, {"quota", AI_QUOTA_FACT_LIMIT}};
    out["schema_repair_retries"] = MAX_SCHEMA_REPAIRS;
    out["reretrieval_round_limit"] = MAX_RERETRIEVAL_ROUNDS;
    out["provider_failure_mode"] = LOCAL_SAFE_FALLBACK;
    out["provider_failure_final_source"] = "LOCAL_FALLBACK";
    out["no_silent_model_substitution"] = true;
    // Ties this description to the prompt manifest, so a change in that manifest's fingerprint
    // shows here too.
    out["prompt_manifest_sha256"] = get(prompt_manifest(), "manifest_sha256");
    return out;
}

}  // namespace yh::ai
