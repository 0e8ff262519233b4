/*
 * Turns a model's review of a locally computed pricing result into a gated result, then applies a
 * final audit to it and sums up whether the model's choices were adopted.
 * apply_professional_review builds one proposal per model decision: ReviewApplication::decide
 * either takes the model's choice or keeps the local lines annotated with what the model said.
 * apply_final_audit runs on that result and needs the original local result too, so that a refused
 * replacement can fall back to it. Both end in run_hard_gate, which validates the result and
 * writes its source labels. The steps communicate through fields on each proposal, chiefly
 * `ai_review_disposition`, `local_lines_kept` and `local_verified_line_ids`; record_ai_adoption
 * reads the disposition and therefore comes last.
 */
#include "ai/review_audit.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "ai/answer_text.h"
#include "ai/contradiction_guard.h"
#include "ai/fact_views.h"
#include "ai/role_contract.h"
#include "core/text.h"
#include "pipeline/result_assembly.h"

namespace yh::ai {

namespace {

using core::get;
using core::get_list;
using core::get_text;
using core::get_text_truthy;

// The *_REASON codes go into the `reason` of `ai_review_disposition`. This first one is also
// written by the optional-clarification branch of decide, so it does not prove that
// `local_review_candidate_protected` is set on the proposal.
constexpr const char* PROTECTED_REASON = "LOCAL_REVIEW_CANDIDATE_PROTECTED";
constexpr const char* VERIFIED_KEPT_REASON = "LOCAL_VERIFIED_LINES_KEPT";
constexpr const char* LOCAL_KEPT_REASON = "LOCAL_RESULT_KEPT";
constexpr const char* ENDORSED_REASON = "LOCAL_RESULT_ENDORSED";
constexpr const char* AUDIT_REJECTED_REASON = "FINAL_AUDIT_REJECTED";
// Serves both as a business status and as a marker: selection_proposal compares against it to
// decide whether the layering question has to be added.
constexpr const char* ADJUSTMENT = "MAIN_SELECTED_ADJUSTMENT_NEEDS_CLARIFICATION";
// The *_NOTE texts are shown as review notes. With the exception of LOCAL_PARTIAL_NOTE they are
// also added to the proposal's `risks`.
constexpr const char* VERIFIED_REJECTED_NOTE = "AI 未认可本地已核实的套项，仍保留本地结果供人工判断。";
constexpr const char* VERIFIED_OTHER_CHOICE_NOTE = "AI 建议了其他清单或定额，未替换本地已核实的套项，供人工判断。";
constexpr const char* LOCAL_REJECTED_NOTE = "AI 未认可本地套项，仍保留本地结果供人工判断。";
constexpr const char* LOCAL_OTHER_CHOICE_NOTE =
    "AI 另选的清单或定额在资料库中没有经过复核的对应关系，未替换本地结果，供人工判断。";
constexpr const char* LOCAL_PARTIAL_NOTE = "AI 没有形成比本地结果更完整的套项，仍保留本地结果。";
constexpr const char* AUDIT_REJECTED_NOTE = "AI最终复核未采纳，仍保留本地定额候选供人工判断。";

// Why the model's choice did not become the result, as the card's one line
// ends: "AI 的建议未采用，显示本地结果：" and this clause.
constexpr const char* PROTECTED_WHY = "本地的跨专业定额候选保持不变，AI 的意见只作记录";
constexpr const char* VERIFIED_REJECTED_WHY = "AI 未认可本地已核实的套项";
constexpr const char* VERIFIED_OTHER_CHOICE_WHY = "AI 建议的套项与本地已核实的套项不一致";
constexpr const char* LOCAL_REJECTED_WHY = "AI 未认可本地套项";
constexpr const char* LOCAL_OTHER_CHOICE_WHY = "资料库中没有经过复核的清单定额关系支持 AI 的另选";
constexpr const char* LOCAL_PARTIAL_WHY = "AI 没有形成比本地结果更完整的套项";
constexpr const char* AUDIT_REJECTED_WHY = "AI 最终复核未认可所选套项";

template <std::size_t N>
bool one_of(std::string_view value, const std::array<std::string_view, N>& set) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

// Returns pointers into the list inside `map`, so that document must outlive the result and its
// list must not change meanwhile. Entries that are not objects are dropped, so callers can read
// fields without checking the type.
std::vector<const Json*> object_entries(const Json& map, std::string_view key) {
    std::vector<const Json*> out;
    for (const Json& entry : get_list(map, key))
        if (entry.is_object()) out.push_back(&entry);
    return out;
}

Json texts(const std::vector<std::string>& items) { return core::to_json_list(items); }

// Catalogue records by record id; the first record seen for an id wins.
class CandidateMap {
  public:
    // Entries without a usable `record_id` are skipped. Because the first record wins, the order
    // of the calls sets the priority: the constructor adds the local result before the pool, so a
    // local record hides a pool record with the same id.
    void add_all(const Json& entries) {
        for (const Json& entry : entries) {
            if (!entry.is_object()) continue;
            const std::string id = get_text_truthy(entry, "record_id");
            if (id.empty() || index_.count(id)) continue;
            // Stores a position and not a pointer, because push_back may move the records to new
            // memory.
            index_[id] = records_.size();
            records_.push_back(entry);
        }
    }
    // The returned pointer is good only until the next add_all, which may reallocate the records.
    // ReviewApplication does its adding in the constructor and its lookups afterwards.
    const Json* find(const std::string& id) const {
        const auto it = index_.find(id);
        return it == index_.end() ? nullptr : &records_[it->second];
    }
    Json records() const {
        Json out = Json::array();
        for (const Json& record : records_) out.push_back(record);
        return out;
    }

  private:
    // In insertion order, which records() keeps; `index_` maps each id to its position here, so
    // nothing may be removed or reordered without rebuilding it.
    std::vector<Json> records_;
    std::map<std::string, std::size_t> index_;
};

// The local result's links by (bill, quota); a later link wins.
using RelationMap = std::map<std::pair<std::string, std::string>, Json>;

RelationMap relation_map(const Json& result) {
    RelationMap out;
    for (const Json* link : object_entries(result, "links"))
        out[{get_text(*link, "bill_record_id"), get_text(*link, "quota_record_id")}] = *link;
    return out;
}

// Gives null when the local result has no link for exactly this bill and quota. The same quota
// under another bill is a different pair, so changing the bill can turn a verified line into one
// without a relation.
const Json* relation_of(const RelationMap& relations, const std::string& bill, const std::string& quota) {
    const auto it = relations.find({bill, quota});
    return it == relations.end() ? nullptr : &it->second;
}

// The relation outranks the candidate, and an empty text counts as no answer. For example, a
// relation saying VERIFIED beats a candidate saying PENDING_HUMAN_REVIEW, while a relation with an
// empty status lets the candidate's value through.
std::string first_status(const Json* relation, const Json* candidate, std::string_view key, std::string_view fallback) {
    if (relation) {
        if (std::string value = get_text_truthy(*relation, key); !value.empty()) return value;
    }
    if (candidate) {
        if (std::string value = get_text_truthy(*candidate, key); !value.empty()) return value;
    }
    return std::string(fallback);
}

// Only the first id counts; later ones are ignored. An empty list or an empty first entry gives an
// empty string, which selection_proposal and clarification_proposal take as "use the local bill".
std::string first_bill_id(const Json& decision) {
    const Json& ids = get_list(decision, "bill_record_ids");
    return !ids.empty() && core::truthy(ids[0]) ? core::as_text(ids[0]) : std::string();
}

// Three outcomes: true, false, or nothing when the field is missing or not a boolean. Callers rely
// on telling "the model said no" from "the model did not say".
std::optional<bool> override_of(const Json& decision, std::string_view key) {
    const Json& value = get(decision, key);
    if (value.is_boolean()) return value.get<bool>();
    return std::nullopt;
}

// The model's own statements on whether the information suffices. An explicit false has effects
// beyond the sufficiency flags: it blocks an endorsement in endorses_local, and a false `bill`
// makes clarification_proposal drop the bill.
struct Overrides {
    std::optional<bool> bill;
    std::optional<bool> quota;
    std::optional<bool> fullset;
};

Json sufficiency(bool bill, bool quota, bool verified, const Overrides& o) {
    return information_sufficiency(bill, quota, verified, o.bill, o.quota, o.fullset);
}

// Builds the list anew from the local risks, leaving out empty entries and repeats, and puts the
// advisory last. An empty advisory adds nothing, so callers can pass one without checking.
Json risks_with(const Json& local, const std::string& advisory) {
    std::vector<std::string> risks;
    for (const Json& risk : get_list(local, "risks")) {
        std::string text = core::truthy(risk) ? core::as_text(risk) : "";
        if (!text.empty()) risks.push_back(std::move(text));
    }
    if (!advisory.empty()) risks.push_back(advisory);
    return texts(core::dedupe(risks));
}

Json clarification_note(const std::string& field, const std::string& question, const Json& clarification) {
    return Json::array({Json{{"field", field}, {"question", question}, {"reason", get(clarification, "impact")}}});
}

// What the card tells the user the model said about a proposal it did not
// change (`ai_review_notes`, in order, without repeats).
void add_review_note(Json& proposal, const std::string& note) {
    if (note.empty()) return;
    // operator[] creates a null entry when the key is missing, and the next line turns that, or a
    // value of another type, into an array before it is searched.
    Json& notes = proposal["ai_review_notes"];
    if (!notes.is_array()) notes = Json::array();
    if (std::find(notes.begin(), notes.end(), Json(note)) == notes.end()) notes.push_back(note);
}

// The model's clarification with its texts as plain single lines.
Json plain_clarification(const Json& raw) {
    // Input that is not an object becomes an empty object, so later lookups of the question, the
    // impact and the missing fact find nothing instead of failing. A text that was absent stays
    // absent.
    Json clarification = raw.is_object() ? raw : Json::object();
    for (const char* key : {"question", "impact"})
        if (clarification.contains(key)) clarification[key] = model_text_line(get_text(clarification, key));
    return clarification;
}

// The comparison ignores case, so "verified" counts as well. This is the line's own status;
// whether a pair of bill and quota is verified is looked up separately in the relation map.
bool is_verified_line(const Json& line) {
    return line.is_object() && core::to_upper(get_text(line, "review_status")) == "VERIFIED";
}

// The record ids of a proposal's quota lines.
std::vector<std::string> quota_line_ids(const Json& proposal) {
    std::vector<std::string> ids;
    for (const Json& line : get_list(proposal, "quota_lines"))
        if (line.is_object()) ids.push_back(get_text(line, "record_id"));
    return ids;
}

// A proposal that shows a bill with quota lines, as AI off shows it (a
// proposal without a reliable match shows nothing).
bool shows_lines(const Json& proposal) {
    // The status is tested as well as the lines because a proposal can still carry a bill and
    // lines while its status says there is no reliable match; selection_proposal can produce that
    // combination.
    return !get_text_truthy(proposal, "bill_record_id").empty() && !object_entries(proposal, "quota_lines").empty() &&
           get_text(proposal, "status") != "no_reliable_match";
}

// The (record id, role) of each chosen line, sorted; a line without a role
// counts as the main one.
std::vector<std::pair<std::string, std::string>> line_choices(const std::vector<const Json*>& lines) {
    // Sorting makes two choices comparable whatever order they were listed in: B as "aux" followed
    // by A without a role gives (A, main), (B, aux). Repeats are kept, so choosing A twice does
    // not equal choosing it once.
    std::vector<std::pair<std::string, std::string>> out;
    for (const Json* line : lines) {
        const std::string role = get_text_truthy(*line, "role");
        out.emplace_back(get_text(*line, "record_id"), role.empty() ? "main" : role);
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool all_lines_verified(const Json& proposal) {
    // The check for an empty list below is needed because all_of is true for no elements; without
    // it a proposal with no lines would count as fully verified.
    const std::vector<const Json*> lines = object_entries(proposal, "quota_lines");
    return !lines.empty() &&
           std::all_of(lines.begin(), lines.end(), [](const Json* l) { return is_verified_line(*l); });
}

Json requested_question(const std::string& work_item, const std::string& field, const Json& clarification) {
    Json q = Json::object();
    // The id is built from the item and the field, so asking for the same field of the same item
    // again gives the same id and fold_questions keeps one of them. Item "7" and field "depth"
    // give "R12-7-depth". ai_adoption recognises the model's questions by this prefix, so both
    // places must change together.
    q["id"] = "R12-" + work_item + "-" + field;
    q["work_item_id"] = work_item;
    q["field"] = field;
    q["question"] = get_text(clarification, "question");
    q["reason"] = get_text(clarification, "impact");
    q["impact"] = "changes_top_candidate";
    q["written_by_model"] = true;
    q["answer_can_change_final_result"] = true;
    q["affects"] = Json::array({"bill_selection", "quota_selection", "quota_combination", "decision_status"});
    q["possible_outcomes"] = Json::array({Json{{"answer", "provided"}, {"candidate_ids", Json::array()}},
                                          Json{{"answer", "not_provided"}, {"candidate_ids", Json::array()}}});
    return q;
}

Json adjustment_question(const std::string& work_item) {
    Json q = Json::object();
    // selection_proposal writes the same id into `unresolved_question_ids`, and ai_adoption uses
    // the "-adjustment" ending to avoid counting this fixed question as one the model asked. A
    // change here has to be made in all three places.
    q["id"] = "R12-" + work_item + "-adjustment";
    q["work_item_id"] = work_item;
    q["field"] = "layering_plan";
    q["question"] = "请补充影响附加定额的层数或调整参数。";
    q["reason"] = "主定额已可确定，但附加参数不足。";
    q["impact"] = "changes_quota_combination";
    q["answer_can_change_final_result"] = true;
    q["affects"] = Json::array({"quota_combination", "decision_status"});
    return q;
}

void clear_bill(Json& proposal) {
    // The fields are set to empty text and not erased, so the keys stay present and the bill of
    // the copied local proposal cannot show through.
    for (const char* key : {"bill_record_id", "bill_code", "bill_title", "bill_unit"}) proposal[key] = "";
}

// The id is written even when no record was found; code, title and unit are then empty. A filled
// `bill_record_id` therefore does not prove that the bill is among the known records.
void set_bill(Json& proposal, const std::string& id, const Json* record) {
    proposal["bill_record_id"] = id;
    proposal["bill_code"] = record ? get_text_truthy(*record, "code") : "";
    proposal["bill_title"] = record ? get_text_truthy(*record, "title") : "";
    proposal["bill_unit"] = record ? get_text_truthy(*record, "unit") : "";
}

// The one decision status of a set of proposals.
std::string decision_status_of(const Json& proposals) {
    // One waiting proposal makes the whole set wait. Otherwise the set must agree: two ready
    // proposals give "ready_for_review", while one ready and one without a match give
    // "multiple_valid_options". An empty set also ends there, because `all` refuses an empty list.
    std::vector<std::string> statuses;
    for (const Json& proposal : proposals) statuses.push_back(get_text(proposal, "status"));
    auto all = [&](std::string_view s) {
        return !statuses.empty() &&
               std::all_of(statuses.begin(), statuses.end(), [&](const auto& x) { return x == s; });
    };
    if (std::find(statuses.begin(), statuses.end(), "needs_clarification") != statuses.end())
        return "needs_clarification";
    if (all("ready_for_review")) return "ready_for_review";
    if (all("no_reliable_match")) return "no_reliable_match";
    return "multiple_valid_options";
}

// Questions folded by id: a later question replaces an earlier one with the
// same id at the earlier one's place; one without id is keyed by position.
Json fold_questions(const std::vector<Json>& questions) {
    std::vector<Json> kept;
    // Maps each key to its slot in `kept`. Questions with ids a, b, a leave two entries: the
    // second a in the first slot, then b. A question without an id at position 2 gets the key "2".
    std::map<std::string, std::size_t> at;
    for (std::size_t i = 0; i < questions.size(); ++i) {
        std::string key = get_text_truthy(questions[i], "id");
        if (key.empty()) key = std::to_string(i);
        if (const auto it = at.find(key); it != at.end()) {
            kept[it->second] = questions[i];
        } else {
            at[key] = kept.size();
            kept.push_back(questions[i]);
        }
    }
    Json out = Json::array();
    for (Json& q : kept) out.push_back(std::move(q));
    return out;
}

// The validator and the guard; a blocking guard replaces the result and the
// validator runs again on it.
Json run_hard_gate(Json& result, const char* extra_key, Json extra_value) {
    Json report = pipeline::validate_pricing_result(result).to_dict();
    // The guard's returned document is taken over only when it says BLOCK. The first report
    // describes the result before that swap, so it must be replaced too; otherwise the gate would
    // report on a document that is no longer there.
    Json guarded = apply_semantic_guard(result);
    if (get_text(get(guarded, "semantic_guard"), "status") == "BLOCK") {
        result = std::move(guarded);
        report = pipeline::validate_pricing_result(result).to_dict();
    }
    // Judged on the last report, so after a swap this is the validity of the guarded result. An
    // invalid result is only labelled as a local fallback here; its proposals are not rolled back.
    const bool valid = core::truthy_at(report, "valid");
    const Json& guard = get(result, "semantic_guard");
    Json gate = Json::object();
    gate["validator_ran"] = true;
    gate["validator_valid"] = valid;
    gate["validator_errors"] = get_list(report, "errors");
    gate["validator_warnings"] = get_list(report, "warnings");
    gate["semantic_guard"] = guard.is_object() ? guard : Json::object();
    gate["hard_gate"] = valid ? "PASS" : "BLOCK";
    // Carries what is particular to the stage: the list of changes after the review, the audit's
    // decision after the audit.
    gate[extra_key] = std::move(extra_value);
    result["validation"] = std::move(report);
    // The audit's run overwrites the gate the review stored under this key, so afterwards the
    // review's `decision_changes` are found only in the gate returned by the earlier call.
    result["round12_gate"] = gate;
    result["final_source"] = valid ? "AI_GUARDED" : "LOCAL_FALLBACK";
    result["runtime_mode"] = valid ? AI_THROUGHOUT : LOCAL_SAFE_FALLBACK;
    result["decision_source"] = valid ? "AI" : "LOCAL";
    return gate;
}

// The state one review application works on.
class ReviewApplication {
  public:
    // Keeps references to the local result and the review, so both must outlive this object. The
    // pool's records are copied and the pool itself is not kept, which is why apply takes it
    // again.
    ReviewApplication(const Json& local_result, const Json& review, const Json& pool)
        : local_result_(local_result), review_(review) {
        bills_.add_all(get_list(local_result, "bills"));
        bills_.add_all(get_list(pool, "bills"));
        quotas_.add_all(get_list(local_result, "quotas"));
        quotas_.add_all(get_list(pool, "quotas"));
        // Relations come from the local result alone. A link that appears only in the pool does
        // not make a selection verified.
        relations_ = relation_map(local_result);
        // Copies, keyed by work item; if two local proposals name the same item, the later one is
        // used.
        for (const Json* proposal : object_entries(local_result, "proposals"))
            local_proposals_[get_text(*proposal, "work_item_id")] = *proposal;
        // The local questions come first, so that model questions appended later replace one with
        // the same id when they are folded.
        for (const Json* question : object_entries(local_result, "clarification_questions"))
            questions_.push_back(*question);
    }

    GatedResult apply(const Json& pool) {
        Json proposals = Json::array();
        Json changes = Json::array();
        // The new result holds one proposal for each decision object, in the order of the review.
        for (const Json* decision : object_entries(review_, "decisions")) {
            Json proposal = decide(*decision);
            Json lines = Json::array();
            // The change entry lists the lines the proposal ended up with, not those the model
            // asked for. If the model picked B and the local line A was kept, this records A
            // beside the model's action.
            for (const Json* line : object_entries(proposal, "quota_lines")) lines.push_back(get(*line, "record_id"));
            const std::string bill = get_text_truthy(proposal, "bill_record_id");
            changes.push_back(Json{{"work_item_id", get_text(*decision, "work_item_id")},
                                   {"action", get_text(*decision, "action")},
                                   {"bill_record_ids", bill.empty() ? Json::array() : Json::array({bill})},
                                   {"quota_record_ids", std::move(lines)}});
            proposals.push_back(std::move(proposal));
        }

        // Starting from the local result carries over the fields this function does not write.
        Json result = local_result_.is_object() ? local_result_ : Json::object();
        result["ai_candidate_pool"] = pool;
        result["bills"] = bills_.records();
        result["quotas"] = quotas_.records();
        Json sufficiency_map = Json::object();
        bool assessed = false;
        for (std::size_t i = 0; i < proposals.size(); ++i) {
            std::string key = get_text_truthy(proposals[i], "work_item_id");
            // A proposal without a work item id is filed under its position, so several of them do
            // not overwrite each other under an empty key.
            if (key.empty()) key = std::to_string(i);
            const Json& flags = get(proposals[i], "information_sufficiency");
            sufficiency_map[key] = flags.is_object() ? flags : Json::object();
            assessed = assessed || !get_list(proposals[i], "review_candidates").empty();
        }
        // The status must be taken before the proposals are moved into the result on the next
        // line. The questions are folded only now because deciding on the proposals may have added
        // some.
        result["decision_status"] = decision_status_of(proposals);
        result["proposals"] = std::move(proposals);
        result["clarification_questions"] = fold_questions(questions_);
        result["information_sufficiency"] = std::move(sufficiency_map);
        Json contract = Json::object();
        contract["maximum_supported_answers"] = Json::array();
        for (auto answer : MAXIMUM_SUPPORTED_ANSWERS) contract["maximum_supported_answers"].push_back(answer);
        contract["bill_evidence_axes"] = Json::array();
        for (auto axis : BILL_EVIDENCE_AXES) contract["bill_evidence_axes"].push_back(axis);
        contract["selection_independence"] = true;
        contract["bill_candidate_assessments_present"] = assessed;
        result["review_contract_v2"] = std::move(contract);
        Json gate = run_hard_gate(result, "decision_changes", std::move(changes));
        return {std::move(result), std::move(gate)};
    }

  private:
    // Sees the local questions and those added by decisions already handled, so a second decision
    // for the same item finds it blocked by a question the first one raised.
    bool has_question_for(const std::string& work_item) const {
        return std::any_of(questions_.begin(), questions_.end(),
                           [&](const Json& q) { return get_text(q, "work_item_id") == work_item; });
    }

    // Picks the path for one decision. The order of the tests sets the priority: a protected
    // quota-only candidate first, then an item with verified or shown local lines, then an
    // optional clarification, and after these the model's action taken at its word. The model can
    // therefore empty an item or put a question in place of its lines only when the earlier tests
    // found nothing to keep.
    Json decide(const Json& decision) {
        const std::string work_item = get_text(decision, "work_item_id");
        const std::string action = get_text(decision, "action");
        const auto found = local_proposals_.find(work_item);
        // An item unknown to the local result starts from a stub that holds only its id. `local`
        // has to stay a copy that lives through the whole call, because `local_lines` points into
        // it.
        const Json local = found != local_proposals_.end() ? found->second : Json{{"work_item_id", work_item}};
        const std::vector<const Json*> local_lines = object_entries(local, "quota_lines");

        Json assessments = Json::array();
        for (const Json* entry : object_entries(decision, "bill_candidate_assessments")) assessments.push_back(*entry);
        const Overrides overrides{override_of(decision, "bill_information_sufficient"),
                                  override_of(decision, "quota_information_sufficient"),
                                  override_of(decision, "fullset_information_sufficient")};
        // The decision's own limit wins over the one given for the whole review. It stays empty
        // when neither is set, and the proposal builders then choose their own default.
        std::string maximum = get_text_truthy(decision, "maximum_supported_answer");
        if (maximum.empty()) maximum = get_text_truthy(review_, "maximum_supported_answer");
        const Json clarification = plain_clarification(get(decision, "clarification"));
        std::string field = get_text_truthy(clarification, "missing_fact");
        if (field.empty()) field = "critical_condition";

        // Taken before a branch below can append a question, so it speaks only of questions that
        // were open when this decision began.
        const bool blocking = has_question_for(work_item);
        const bool is_protected = is_ready_quota_only_review_candidate(local, blocking);
        const std::string local_status = get_text(local, "status");
        const bool optional_clarification =
            action == "REQUEST_CLARIFICATION" && !blocking && !local_lines.empty() &&
            (local_status == "ready_for_review" || local_status == "multiple_valid_options") &&
            (one_of(field, OPTIONAL_CONSTRUCTION_DETAIL_FIELDS) || is_protected);

        if (is_protected) return protected_proposal(local, decision, action, field, clarification);
        // Tested separately from shows_lines because the two differ: a bill with a verified line
        // is kept even when the proposal's status is "no_reliable_match", which shows_lines turns
        // down.
        const bool verified_local = holds_verified_line(local);
        if (verified_local || shows_lines(local)) {
            // What AI off shows for the item stays unless the model's choice
            // is at least as sound: the model may endorse it, ask, or decline
            // to endorse it, and the local lines and the item's questions
            // stay as the local analysis left them. Only a selection that
            // ends ready (every line's relation verified, and every verified
            // local line kept) replaces the proposal.
            Json proposal;
            // For the two excluded actions `proposal` stays null, and the test for null below then
            // sends them to local_kept_proposal.
            if (action != "REJECT_ALL" && action != "REQUEST_CLARIFICATION") {
                // Remembers how many questions there were, since selection_proposal may append
                // one. Without the resize further down, a discarded selection would leave its
                // question in the result.
                const std::size_t asked = questions_.size();
                // `assessments` is passed as a copy here because the endorsement below may still
                // need it.
                proposal = selection_proposal(local, local_lines, decision, work_item, action, maximum, overrides,
                                              assessments);
                const bool sound = verified_local ? keeps_verified_lines(local, proposal)
                                                  : get_text(proposal, "status") == "ready_for_review";
                if (!sound) {
                    questions_.resize(asked);  // nothing of the discarded selection stays
                    // Null marks the selection as discarded. An endorsement may fill it again;
                    // otherwise the local proposal is kept with the model's opinion noted on it.
                    proposal = nullptr;
                    if (endorses_local(local, local_lines, decision, action, maximum, overrides))
                        proposal =
                            endorsed_proposal(local, decision, action, maximum, overrides, std::move(assessments));
                }
            }
            if (proposal.is_null())
                proposal = local_kept_proposal(local, decision, action, field, clarification, verified_local);
            // The audit may refuse these lines but never empty them.
            if (verified_local) proposal["local_verified_line_ids"] = texts(verified_line_ids(local));
            return proposal;
        }
        // Reached only by proposals whose lines have no bill, because a bill with lines and one of
        // these statuses was handled above. The question concerns an optional detail, so it is
        // recorded as advice and the item is not made to wait.
        if (optional_clarification) {
            Json proposal = local;
            proposal["confirmed"] = false;
            proposal["unresolved_question_ids"] = Json::array();
            const std::string question = core::strip(get_text(clarification, "question"));
            proposal["risks"] = risks_with(local, question);
            if (!question.empty()) add_review_note(proposal, "AI 建议补充：" + question);
            proposal["ai_optional_clarifications"] = clarification_note(field, question, clarification);
            proposal["ai_review_disposition"] =
                Json{{"action", action}, {"applied", false}, {"reason", PROTECTED_REASON}};
            return proposal;
        }
        // Only items without protected, verified or shown lines get this far, so clearing takes
        // away nothing the local analysis shows. No disposition is written, which ai_adoption
        // reads as the model's decision having been applied.
        if (action == "REJECT_ALL") {
            Json proposal = local;
            clear_bill(proposal);
            proposal["quota_lines"] = Json::array();
            proposal["review_candidates"] = std::move(assessments);
            proposal["status"] = "no_reliable_match";
            proposal["business_status"] = "NO_RELIABLE_BILL";
            proposal["maximum_supported_answer"] = "REJECT_ALL";
            proposal["information_sufficiency"] = information_sufficiency(false, false, false, false, false, false);
            proposal["confirmed"] = false;
            proposal["unresolved_question_ids"] = Json::array();
            proposal["data_basis"] = "structured_catalog";
            return proposal;
        }
        if (action == "REQUEST_CLARIFICATION")
            return clarification_proposal(local, decision, work_item, field, clarification, maximum, overrides,
                                          std::move(assessments));
        return selection_proposal(local, local_lines, decision, work_item, action, maximum, overrides,
                                  std::move(assessments));
    }

    // Keeps the quota lines exactly as they are and records the model's opinion beside them. It is
    // static and does not touch `questions_`, so a clarification asked here becomes a note and not
    // an open question.
    static Json protected_proposal(const Json& local, const Json& decision, const std::string& action,
                                   const std::string& field, const Json& clarification) {
        Json proposal = local;
        proposal["confirmed"] = false;
        proposal["unresolved_question_ids"] = Json::array();
        std::string advisory;
        if (action == "REQUEST_CLARIFICATION") {
            advisory = core::strip(get_text(clarification, "question"));
            if (!advisory.empty())
                proposal["ai_optional_clarifications"] = clarification_note(field, advisory, clarification);
        } else if (action == "REJECT_ALL") {
            advisory = "AI未采纳，现保留本地定额候选供人工判断。";
        } else {
            advisory = "AI建议已记录，未替换本地跨专业定额候选，供人工判断。";
        }
        proposal["risks"] = risks_with(local, advisory);
        // An empty clarification question is passed on as empty text, which add_review_note
        // ignores, so the prefix does not appear without a question behind it.
        add_review_note(proposal,
                        action == "REQUEST_CLARIFICATION" && !advisory.empty() ? "AI 建议补充：" + advisory : advisory);
        proposal["local_review_candidate_protected"] = true;
        proposal["ai_review_disposition"] = Json{
            {"action", action}, {"applied", false}, {"reason", PROTECTED_REASON}, {"ai_reasons", ai_reasons(decision)}};
        // A clarification gets no `why` because ai_adoption counts it as a question asked, not as
        // a choice that was turned down.
        if (action != "REQUEST_CLARIFICATION") proposal["ai_review_disposition"]["why"] = PROTECTED_WHY;
        return proposal;
    }

    // Each reason is reduced to one plain line, and those with no text left are dropped. The
    // result is a list that may be empty.
    static Json ai_reasons(const Json& decision) {
        std::vector<std::string> reasons;
        for (const Json& reason : get_list(decision, "reasons"))
            if (core::truthy(reason))
                if (std::string text = model_text_line(core::as_text(reason)); !text.empty())
                    reasons.push_back(std::move(text));
        return texts(reasons);
    }

    // Whether a selection keeps the bill and every verified line of the
    // local proposal and ends ready (every line's relation verified).
    static bool keeps_verified_lines(const Json& local, const Json& selected) {
        // Extra lines are allowed, lost ones are not: with A and B verified locally, choosing A, B
        // and C can pass but A and C cannot. Requiring the ready status also means that a
        // selection for an item with an open question fails here, since selection_proposal lowers
        // its status.
        if (get_text(selected, "status") != "ready_for_review") return false;
        if (get_text_truthy(selected, "bill_record_id") != get_text_truthy(local, "bill_record_id")) return false;
        const std::vector<std::string> chosen = quota_line_ids(selected);
        for (const std::string& id : verified_line_ids(local))
            if (std::find(chosen.begin(), chosen.end(), id) == chosen.end()) return false;
        return true;
    }

    // Whether the decision chooses exactly what the local proposal shows:
    // its bill and its lines with their roles, at full strength.
    static bool endorses_local(const Json& local, const std::vector<const Json*>& local_lines, const Json& decision,
                               const std::string& action, const std::string& maximum, const Overrides& overrides) {
        if (action != "SELECT_EXISTING_QUOTA_SET" && action != "SELECT_EXISTING_QUOTA" && action != "ASSIGN_ROLE")
            return false;
        // A lower stated limit, such as BILL_ONLY_CONFIDENT, means the model does not stand behind
        // the full set, so the same choice is then no endorsement. An absent limit is accepted.
        if (!maximum.empty() && maximum != "FULL_QUOTA_SET_CONFIDENT") return false;
        // An optional without a value does not equal one holding false, so only an explicit "not
        // sufficient" from the model fails the test; silence passes.
        const std::optional<bool> no(false);
        if (overrides.bill == no || overrides.quota == no || overrides.fullset == no) return false;
        const std::string bill = first_bill_id(decision);
        const std::string local_bill = get_text_truthy(local, "bill_record_id");
        // Leaving out the bill counts as agreeing with the local one, but naming another does not.
        if (local_bill.empty() || (!bill.empty() && bill != local_bill)) return false;
        const std::vector<const Json*> chosen = object_entries(decision, "quota_selections");
        // The lines must be named outright. selection_proposal fills an empty choice from the
        // local lines, but silence does not count as endorsing them.
        return !chosen.empty() && line_choices(chosen) == line_choices(local_lines);
    }

    // The local proposal the model endorsed: its lines keep their relation's
    // provenance (a machine candidate stays one, waiting for review), so the
    // model confirms what the local analysis shows and never more.
    static Json endorsed_proposal(const Json& local, const Json& decision, const std::string& action,
                                  const std::string& maximum, const Overrides& overrides, Json assessments) {
        Json proposal = local;
        proposal["confirmed"] = false;
        // Stored under a key of its own so that the local proposal's `review_candidates` stay as
        // they were.
        if (!assessments.empty()) proposal["ai_bill_candidate_assessments"] = std::move(assessments);
        const std::string own = get_text_truthy(local, "maximum_supported_answer");
        // The model's limit comes first, then the local one, then the full set. endorses_local has
        // already made sure that a limit given by the model is the full set.
        proposal["maximum_supported_answer"] = !maximum.empty() ? maximum
                                               : !own.empty()   ? own
                                                                : "FULL_QUOTA_SET_CONFIDENT";
        // Bill and quota count as selected because endorses_local required both. The third flag
        // depends on the local lines, so endorsing unverified lines does not make them verified.
        proposal["information_sufficiency"] = sufficiency(true, true, all_lines_verified(local), overrides);
        // `applied` is true although the lines are the local ones: ai_adoption then counts the
        // item as adopted, while `local_lines_kept` below stops the audit from replacing or
        // emptying it.
        proposal["ai_review_disposition"] = Json{
            {"action", action}, {"applied", true}, {"reason", ENDORSED_REASON}, {"ai_reasons", ai_reasons(decision)}};
        proposal["local_lines_kept"] = true;
        return proposal;
    }

    // The local proposal kept, annotated with what the model said about it
    // and why its choice was not taken.
    static Json local_kept_proposal(const Json& local, const Json& decision, const std::string& action,
                                    const std::string& field, const Json& clarification, bool verified) {
        // Works from a copy of the local proposal, so status, lines and open questions stay as
        // they were. Only the notes, the risks, the disposition and the confirmation flag tell
        // that a model looked at it.
        Json proposal = local;
        proposal["confirmed"] = false;
        std::string advisory;
        std::string note;
        std::string why;
        if (action == "REQUEST_CLARIFICATION") {
            // Here `why` stays empty, since a question is not a refused choice. A blank question
            // leaves neither a note nor a risk.
            advisory = core::strip(get_text(clarification, "question"));
            if (!advisory.empty()) {
                note = "AI 建议补充：" + advisory;
                proposal["ai_optional_clarifications"] = clarification_note(field, advisory, clarification);
            }
        } else if (action == "REJECT_ALL") {
            advisory = note = verified ? VERIFIED_REJECTED_NOTE : LOCAL_REJECTED_NOTE;
            why = verified ? VERIFIED_REJECTED_WHY : LOCAL_REJECTED_WHY;
        } else {
            const Json& bills = get_list(decision, "bill_record_ids");
            // Tells apart two cases: the model chose something else, or it chose the same without
            // reaching a sound result. Naming no bill or no lines counts as the same. With local
            // lines A, B, a choice of A, C gets the other-choice note and a choice of A, B the
            // partial one. Roles play no part in this comparison.
            std::vector<std::string> chosen;
            for (const Json* selection : object_entries(decision, "quota_selections"))
                chosen.push_back(get_text(*selection, "record_id"));
            const bool same_bill = bills.empty() || get_text(local, "bill_record_id") == core::as_text(bills[0]);
            const bool same_lines = chosen.empty() || chosen == quota_line_ids(local);
            if (!same_bill || !same_lines) {
                advisory = note = verified ? VERIFIED_OTHER_CHOICE_NOTE : LOCAL_OTHER_CHOICE_NOTE;
                why = verified ? VERIFIED_OTHER_CHOICE_WHY : LOCAL_OTHER_CHOICE_WHY;
            } else {
                // `advisory` stays empty on purpose of the flow below: agreement that came out
                // weaker is noted on the card but does not enter the risks.
                note = LOCAL_PARTIAL_NOTE;
                why = LOCAL_PARTIAL_WHY;
            }
        }
        proposal["risks"] = risks_with(local, advisory);
        add_review_note(proposal, note);
        proposal["ai_review_disposition"] = Json{{"action", action},
                                                 {"applied", false},
                                                 {"reason", verified ? VERIFIED_KEPT_REASON : LOCAL_KEPT_REASON},
                                                 {"ai_reasons", ai_reasons(decision)}};
        if (!why.empty()) proposal["ai_review_disposition"]["why"] = why;
        proposal["local_lines_kept"] = true;
        return proposal;
    }

    Json clarification_proposal(const Json& local, const Json& decision, const std::string& work_item,
                                const std::string& field, const Json& clarification, const std::string& maximum,
                                const Overrides& overrides, Json assessments) {
        Json question = requested_question(work_item, field, clarification);
        // Read before the question is moved into `questions_`; after the move the id could no
        // longer be relied on.
        const std::string question_id = get_text(question, "id");
        questions_.push_back(std::move(question));

        // The model's bill is preferred to the local one. It survives only if it is a known
        // record, the model did not call the bill information insufficient, and the limit is not
        // REJECT_ALL.
        std::string hinted = first_bill_id(decision);
        if (hinted.empty()) hinted = get_text_truthy(local, "bill_record_id");
        const Json* record = hinted.empty() ? nullptr : bills_.find(hinted);
        const bool survives =
            record != nullptr && overrides.bill != std::optional<bool>(false) && maximum != "REJECT_ALL";

        Json proposal = local;
        if (survives)
            set_bill(proposal, hinted, record);
        else
            clear_bill(proposal);
        // The lines are emptied even if the bill survives, since they depend on the answer. decide
        // calls this only for items whose local lines it did not have to keep.
        proposal["quota_lines"] = Json::array();
        proposal["review_candidates"] = std::move(assessments);
        proposal["status"] = "needs_clarification";
        proposal["business_status"] = survives ? "BILL_SELECTED_QUOTA_NEEDS_CLARIFICATION" : "NO_RELIABLE_BILL";
        // A limit from the model is taken as it stands; without one the default follows the bill:
        // BILL_ONLY_CONFIDENT if it survived, NEEDS_CLARIFICATION if not.
        proposal["maximum_supported_answer"] = !maximum.empty() ? maximum
                                               : survives       ? "BILL_ONLY_CONFIDENT"
                                                                : "NEEDS_CLARIFICATION";
        proposal["information_sufficiency"] = sufficiency(survives, false, false, overrides);
        proposal["confirmed"] = false;
        // The item's own open questions stay open beside the model's.
        std::vector<std::string> open_ids = core::get_text_list(local, "unresolved_question_ids");
        open_ids.push_back(question_id);
        // Removing repeats matters when the local proposal already lists this question's id, for
        // instance when the same field is asked for again.
        proposal["unresolved_question_ids"] = texts(core::dedupe(open_ids));
        proposal["data_basis"] = "structured_catalog";
        return proposal;
    }

    // Builds the proposal from the model's bill and quota choice and works out how strong it is.
    // It may append to `questions_`, so a caller that discards the proposal must restore the list,
    // as decide does. No disposition is written, so ai_adoption takes the proposal as the model's
    // own decision.
    Json selection_proposal(const Json& local, const std::vector<const Json*>& local_lines, const Json& decision,
                            const std::string& work_item, const std::string& action, const std::string& maximum,
                            const Overrides& overrides, Json assessments) {
        std::string bill = first_bill_id(decision);
        if (bill.empty()) bill = get_text_truthy(local, "bill_record_id");
        const Json* bill_record = bill.empty() ? nullptr : bills_.find(bill);

        std::vector<Json> selections;
        for (const Json* selection : object_entries(decision, "quota_selections")) selections.push_back(*selection);
        // A decision that names no quotas takes over the local lines. They are then checked
        // against the bill chosen above, so under a new bill they may lose their verified
        // relation.
        if (selections.empty()) {
            for (const Json* line : local_lines) {
                const std::string role = get_text_truthy(*line, "role");
                selections.push_back(
                    Json{{"record_id", get(*line, "record_id")}, {"role", role.empty() ? "main" : role}});
            }
        }
        Json lines = Json::array();
        // Starts as false for an empty selection; otherwise a loop that never runs would leave it
        // true.
        bool verified = !selections.empty();
        for (const Json& selection : selections) {
            const std::string id = get_text(selection, "record_id");
            const Json* relation = relation_of(relations_, bill, id);
            // One line without a verified link to this bill makes the whole set unverified. With A
            // verified and B unlinked the result is false, whatever order they come in.
            verified = verified && relation && get_text(*relation, "review_status") == "VERIFIED";
            const auto same = std::find_if(local_lines.begin(), local_lines.end(),
                                           [&](const Json* line) { return get_text(*line, "record_id") == id; });
            const Json* local_line = same == local_lines.end() ? nullptr : *same;
            lines.push_back(
                quota_line(selection, relation, local_line, bill == get_text_truthy(local, "bill_record_id")));
        }
        const bool bill_selected = bill_record != nullptr;
        const bool quota_selected = !lines.empty();
        const bool full_set = verified && quota_selected;

        std::string status;
        std::string business;
        std::string answer;
        // The order of these tests matters. Choosing only a bill waits for a quota even when lines
        // were filled in from the local proposal. A confident main quota with an unverified set
        // waits for an adjustment. A known bill with a fully verified set is ready. The rest has
        // no reliable match, though its lines remain on the proposal with their statuses.
        if (action == "SELECT_EXISTING_BILL" ||
            (bill_selected && !quota_selected &&
             (maximum.empty() || maximum == "BILL_ONLY_CONFIDENT" || maximum == "NEEDS_CLARIFICATION"))) {
            status = "needs_clarification";
            business = "BILL_SELECTED_QUOTA_NEEDS_CLARIFICATION";
            // The model's limit is reported unchanged when there is one; the fallback here and in
            // the branches below only fills a gap.
            answer = maximum.empty() ? "BILL_ONLY_CONFIDENT" : maximum;
        } else if (quota_selected && !full_set && maximum == "BILL_AND_MAIN_QUOTA_CONFIDENT") {
            status = "needs_clarification";
            business = ADJUSTMENT;
            answer = maximum;
        } else if (bill_selected && quota_selected && verified) {
            status = "ready_for_review";
            business = "BILL_CONFIRMED_QUOTA_CONFIRMED";
            answer = maximum.empty() ? "FULL_QUOTA_SET_CONFIDENT" : maximum;
        } else {
            status = "no_reliable_match";
            business = bill_selected ? "BILL_CONFIRMED_QUOTA_UNRESOLVED" : "NO_RELIABLE_BILL";
            answer = maximum.empty() ? "NEEDS_CLARIFICATION" : maximum;
        }

        const bool adjustment = business == ADJUSTMENT;
        std::vector<std::string> open_ids;
        if (adjustment && get_list(local, "unresolved_question_ids").empty())
            open_ids.push_back("R12-" + work_item + "-adjustment");
        // A selection never clears an open question of its item: the item
        // stays waiting for its answer.
        if (has_question_for(work_item)) {
            std::vector<std::string> kept = core::get_text_list(local, "unresolved_question_ids");
            for (const Json& question : questions_)
                if (get_text(question, "work_item_id") == work_item)
                    if (std::string id = get_text_truthy(question, "id"); !id.empty()) kept.push_back(std::move(id));
            // The item's earlier ids come first and the adjustment id last, and dedupe removes ids
            // found both on the proposal and among the questions.
            kept.insert(kept.end(), open_ids.begin(), open_ids.end());
            open_ids = core::dedupe(kept);
            // Only the ready status is lowered. Because decide accepts a replacement for shown or
            // verified lines only when it is ready, an open question also keeps such local lines
            // in place.
            if (status == "ready_for_review") {
                status = "needs_clarification";
                if (bill_selected) business = "BILL_CONFIRMED_QUOTA_NEEDS_CLARIFICATION";
            }
        }

        // Starts from the local proposal so that fields not set below survive; the bill fields,
        // lines and statuses are all overwritten.
        Json proposal = local;
        set_bill(proposal, bill, bill_record);
        proposal["quota_lines"] = std::move(lines);
        proposal["review_candidates"] = std::move(assessments);
        proposal["status"] = status;
        proposal["business_status"] = business;
        proposal["maximum_supported_answer"] = answer;
        proposal["information_sufficiency"] = sufficiency(bill_selected, quota_selected, verified, overrides);
        proposal["confirmed"] = false;
        proposal["data_basis"] = verified ? "pdf_verified_relation" : "structured_catalog";
        proposal["unresolved_question_ids"] = texts(open_ids);
        // Added after the check for open questions above, so that check sees only questions that
        // were there before this selection.
        if (adjustment) questions_.push_back(adjustment_question(work_item));
        return proposal;
    }

    // The quota line of a selection: the candidate's own record with the
    // relation's statuses. The local line of the same relation (its bill and
    // its record) is laid over it whole, with the role chosen: a relation
    // keeps its provenance (a machine candidate, a verified link, a
    // catalogue link) whichever path chose it. A local line of the record
    // under another bill gives only its factors.
    Json quota_line(const Json& selection, const Json* relation, const Json* local_line, bool same_bill) const {
        const std::string id = get_text(selection, "record_id");
        const std::string chosen_role = get_text_truthy(selection, "role");
        const Json* candidate = quotas_.find(id);
        // An unknown id starts from an empty line and is not dropped, so the choice stays visible;
        // its statuses then come from the relation, the local line or the defaults.
        Json line = candidate ? *candidate : Json::object();
        if (local_line && same_bill) {
            // Every local key replaces the catalogue's value. Id, role and both statuses are
            // written afterwards, because the overlay would otherwise bring back the local role
            // and hide a newer status from the relation.
            for (auto it = local_line->begin(); it != local_line->end(); ++it) line[it.key()] = it.value();
            line["record_id"] = id;
            line["role"] = chosen_role.empty() ? "main" : chosen_role;
            line["review_status"] = first_status(relation, local_line, "review_status", "PENDING_HUMAN_REVIEW");
            line["relation_evidence_status"] =
                first_status(relation, local_line, "relation_evidence_status", "UNVERIFIED");
            return line;
        }
        line["record_id"] = id;
        line["role"] = chosen_role.empty() ? "main" : chosen_role;
        // Under another bill the local line's statuses must not carry over, since they speak of a
        // different relation. The fallback here is the catalogue record, and without a status
        // there the line waits for human review.
        line["review_status"] = first_status(relation, candidate, "review_status", "PENDING_HUMAN_REVIEW");
        line["relation_evidence_status"] = first_status(relation, candidate, "relation_evidence_status", "UNVERIFIED");
        if (local_line) {
            for (const char* key : {"factor", "computed_factor", "conversion_factor", "parameter_route"}) {
                const Json& value = get(*local_line, key);
                // Null values are skipped so that a missing local factor does not wipe out the one
                // in the catalogue record.
                if (!value.is_null()) line[key] = value;
            }
        }
        return line;
    }

    // References to the caller's documents, not copies; the object must not outlive them.
    const Json& local_result_;
    const Json& review_;
    CandidateMap bills_;
    CandidateMap quotas_;
    RelationMap relations_;
    std::map<std::string, Json> local_proposals_;
    // Shared by all decisions of one review: the local questions followed by those the decisions
    // add. Its length is used to undo a discarded selection, so new questions must be added at the
    // end.
    std::vector<Json> questions_;
};

bool is_protected(const Json& proposal) { return core::truthy_at(proposal, "local_review_candidate_protected"); }

}  // namespace

std::vector<std::string> verified_line_ids(const Json& proposal) {
    std::vector<std::string> ids;
    // Keeps the order of the lines and takes ids from verified lines only. keeps_verified_lines
    // uses the result as the set a replacement must contain.
    for (const Json& line : get_list(proposal, "quota_lines"))
        if (is_verified_line(line)) ids.push_back(get_text(line, "record_id"));
    return ids;
}

bool holds_verified_line(const Json& proposal) {
    // A verified line needs its bill to count here, so lines without a bill are left to the
    // quota-only rules.
    return !get_text_truthy(proposal, "bill_record_id").empty() && !verified_line_ids(proposal).empty();
}

// True for a proposal that offers quotas without a bill, is ready, has no open question and waits
// for review as quota-only. A single machine candidate among the lines is enough, and the case of
// its source status is ignored. `blocking` lets the caller report questions stored outside the
// proposal.
bool is_ready_quota_only_review_candidate(const Json& proposal, bool blocking) {
    const std::vector<const Json*> lines = object_entries(proposal, "quota_lines");
    if (lines.empty() || blocking) return false;
    if (!get_text_truthy(proposal, "bill_record_id").empty()) return false;
    if (!get_list(proposal, "unresolved_question_ids").empty()) return false;
    if (get_text(proposal, "status") != "ready_for_review") return false;
    if (get_text(proposal, "business_status") != "QUOTA_ONLY_NEEDS_REVIEW") return false;
    return std::any_of(lines.begin(), lines.end(), [](const Json* line) {
        return core::to_lower(get_text(*line, "source_status")) == "machine_candidate";
    });
}

// Items without a usable id are left out and repeated ids collapse into one, so the size may be
// smaller than the number of work items.
std::set<std::string> work_item_ids(const Json& result) {
    std::set<std::string> out;
    for (const Json& item : get_list(result, "work_items"))
        if (std::string id = get_text_truthy(item, "id"); !id.empty()) out.insert(std::move(id));
    return out;
}

// The pool is used twice: its records join the candidate lists in the constructor, and apply
// stores it whole in the result.
GatedResult apply_professional_review(const Json& local_result, const Json& review, const Json& bounded_pool) {
    ReviewApplication application(local_result, review, bounded_pool);
    return application.apply(bounded_pool);
}

GatedResult apply_final_audit(const Json& reviewed_result, const Json& audit, const Json& local_result) {
    Json result = reviewed_result.is_object() ? reviewed_result : Json::object();
    std::string decision = get_text_truthy(audit, "decision");
    // A missing decision counts as a refusal, so an audit without an answer cannot let the model's
    // choice through.
    if (decision.empty()) decision = "REJECT";

    // Pointers into `local_result`, which is not changed here, so they stay valid while the
    // proposals of `result` are rewritten.
    std::map<std::string, const Json*> local_proposals;
    for (const Json* proposal : object_entries(local_result, "proposals"))
        local_proposals[get_text(*proposal, "work_item_id")] = proposal;
    std::vector<Json> question_copies;
    for (const Json* q : object_entries(result, "clarification_questions")) question_copies.push_back(*q);
    Json& proposals = result["proposals"];
    if (!proposals.is_array()) proposals = Json::array();
    for (Json& proposal : proposals) {
        if (!proposal.is_object()) continue;
        // What the local analysis shows is never emptied by the audit
        // either: a refusal is recorded on it and shown.
        const bool kept = is_protected(proposal) || core::truthy_at(proposal, "local_verified_line_ids") ||
                          core::truthy_at(proposal, "local_lines_kept");
        if (decision == "REJECT") {
            // Taken as a copy before the proposal may be overwritten below; read later, it would
            // come from the restored local proposal and the model's action would be lost.
            Json disposition = core::get_map(proposal, "ai_review_disposition");
            // No disposition means that the review took the model's choice over, so a missing one
            // counts as applied.
            const bool was_applied = disposition.empty() || core::truthy_at(disposition, "applied");
            if (!kept) {
                const auto local = local_proposals.find(get_text(proposal, "work_item_id"));
                // Where the local analysis showed a bill with lines, its proposal comes back. With
                // nothing to show, the item is emptied and marked as having no reliable match.
                if (local != local_proposals.end() && shows_lines(*local->second)) {
                    proposal = *local->second;  // the model's replacement is vetoed, not the local result
                    proposal["confirmed"] = false;
                    proposal["local_lines_kept"] = true;
                } else {
                    clear_bill(proposal);
                    proposal["quota_lines"] = Json::array();
                    proposal["review_candidates"] = Json::array();
                    proposal["status"] = "no_reliable_match";
                    proposal["confirmed"] = false;
                    proposal["data_basis"] = "structured_catalog";
                }
            }
            // Tested again after the branch above, because restoring the local proposal has just
            // set the flag. Emptied items get no note about kept lines.
            if (kept || core::truthy_at(proposal, "local_lines_kept")) {
                Json& risks = proposal["risks"];
                if (!risks.is_array()) risks = Json::array();
                risks.push_back(AUDIT_REJECTED_NOTE);
                add_review_note(proposal, AUDIT_REJECTED_NOTE);
            }
            // A choice that was already turned down during the review keeps its original reason
            // and explanation. Only one that had been in force is now recorded as refused by the
            // audit.
            if (was_applied) {
                disposition["action"] = "FINAL_AUDIT_REJECT";
                disposition["applied"] = false;
                disposition["reason"] = AUDIT_REJECTED_REASON;
                disposition["why"] = AUDIT_REJECTED_WHY;
                proposal["ai_review_disposition"] = std::move(disposition);
            }
        } else if (decision == "NEEDS_CLARIFICATION" && !kept) {
            proposal["confirmed"] = false;
            // Waiting makes sense only if there is something to answer. With no question in the
            // whole result, the item is marked as having no reliable match.
            if (question_copies.empty()) {
                proposal["status"] = "no_reliable_match";
                continue;
            }
            proposal["status"] = "needs_clarification";
            const std::string work_item = get_text(proposal, "work_item_id");
            std::vector<std::string> ids;
            for (const Json& q : question_copies)
                if (get_text(q, "work_item_id") == work_item)
                    if (std::string id = get_text_truthy(q, "id"); !id.empty()) ids.push_back(std::move(id));
            // Replaces the earlier list with the ids of this item's questions, which may be none
            // if the questions belong to other items.
            proposal["unresolved_question_ids"] = texts(ids);
        }
    }
    // Counts only when there are no proposals; otherwise the next statement derives the status
    // from them again.
    if (decision == "NEEDS_CLARIFICATION" && !question_copies.empty())
        result["decision_status"] = "needs_clarification";
    if (!proposals.empty()) result["decision_status"] = decision_status_of(proposals);
    // The proposals have changed since the review's gate, so validator and guard run again and the
    // labels are written anew.
    Json gate = run_hard_gate(result, "final_audit_decision", decision);
    result["final_audit"] = audit;
    return {std::move(result), std::move(gate)};
}

// Reduces the dispositions of all proposals to one state for the card. One adopted proposal
// outweighs questions and refusals: with one item adopted, one refused and an ACCEPT the state is
// "adopted_audited" and the reason is empty.
Json ai_adoption(const Json& result, std::string_view audit_decision) {
    bool adopted = false;
    bool asked = false;
    bool decided = false;  // some proposal holds the model's own decision
    std::string why;
    std::size_t count = 0;
    for (const Json* proposal : object_entries(result, "proposals")) {
        ++count;
        const Json& disposition = core::get_map(*proposal, "ai_review_disposition");
        const bool applied = disposition.empty() || core::truthy_at(disposition, "applied");
        const std::string action = get_text(disposition, "action");
        if (!applied) {
            // A clarification that was not applied still counts as asked. For other actions the
            // first explanation found is kept and later ones are ignored.
            if (action == "REQUEST_CLARIFICATION") {
                asked = true;
            } else if (why.empty()) {
                why = get_text(disposition, "why");
            }
            continue;
        }
        decided = true;
        // A question of the model that now holds the item open.
        const std::string own_question = "R12-" + get_text(*proposal, "work_item_id") + "-";
        bool asks = false;
        for (const std::string& id : core::get_text_list(*proposal, "unresolved_question_ids"))
            asks = asks || (core::starts_with(id, own_question) && !core::ends_with(id, "-adjustment"));
        (asks ? asked : adopted) = true;
    }
    std::string state;
    // A result without proposals is treated as adopted unless the audit refused it. An audit
    // decision other than ACCEPT or NEEDS_CLARIFICATION, such as an empty one when no audit ran,
    // gives "adopted_unaudited".
    if (adopted || (count == 0 && audit_decision != "REJECT")) {
        state = audit_decision == "ACCEPT"                ? "adopted_audited"
                : audit_decision == "NEEDS_CLARIFICATION" ? "asked"
                                                          : "adopted_unaudited";
    } else if (asked) {
        state = "asked";
    } else {
        state = "not_adopted";
    }
    // The reason explains why nothing was adopted, so it is dropped as soon as some choice was
    // taken or a question was asked.
    if (state != "not_adopted") why.clear();
    Json out = Json::object();
    out["state"] = state;
    out["reason"] = why;
    out["decision_source"] = decided || count == 0 ? "AI" : "LOCAL";
    return out;
}

void record_ai_adoption(Json& result, std::string_view audit_decision) {
    // A result that failed the gate carries another mode and keeps the local labels it was given
    // there. This must therefore run after run_hard_gate, which would also overwrite the labels
    // set below.
    if (get_text(result, "runtime_mode") != AI_THROUGHOUT) return;
    Json adoption = ai_adoption(result, audit_decision);
    const bool by_model = get_text(adoption, "decision_source") == "AI";
    result["decision_source"] = by_model ? "AI" : "LOCAL";
    // The local result stayed final when none of the model's own choices did.
    result["final_source"] = by_model ? "AI_GUARDED" : "LOCAL";
    // The source has just been written to the result itself, so it is removed here and
    // `ai_adoption` holds only the state and the reason.
    adoption.erase("decision_source");
    result["ai_adoption"] = std::move(adoption);
}

}  // namespace yh::ai
