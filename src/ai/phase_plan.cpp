/*
 * Computes the audit records of the AI chain locally from JSON results, without calling a model.
 * The phase plan hashes the raw input, the local result and the final result, then links those
 * hashes across the phases. Member texts are serialized once and reused, so a final result that
 * shares members with the local one costs little extra. The result audit gathers id, promotion and
 * contradiction errors first, then derives one decision from them and attaches the knowledge gaps.
 * The rewrite loop stands apart and keeps its own round counter.
 */
#include "ai/phase_plan.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "ai/contradiction_guard.h"
#include "core/digest.h"
#include "core/errors.h"
#include "core/text.h"

namespace yh::ai {

std::string_view phase_authority(std::string_view phase) {
    if (phase == "UNDERSTAND") return "SEMANTIC_AUTHORITY";
    if (phase == "PROFESSIONAL_REVIEW") return "RANKING_AND_PLANNING_AUTHORITY";
    if (phase == "FINAL_AUDIT") return "REVIEW_AND_EXPLANATION_AUTHORITY";
    return {};
}

namespace detail {

// Only the keys are serialized here; each value must already be canonical JSON, since its bytes go
// into the hash unchanged. The views must stay valid until the digest is taken. Members b:2 and
// a:1 are hashed as {"a":1,"b":2}.
std::string canonical_object_fingerprint(std::vector<std::pair<std::string_view, std::string_view>> members) {
    // Byte order of UTF-8 keys is their code-point order, as the serializer sorts them.
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    core::Sha256Stream hash;
    hash.update("{");
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0) hash.update(",");
        hash.update(core::canonical_json(Json(std::string(members[i].first))));
        hash.update(":");
        hash.update(members[i].second);
    }
    hash.update("}");
    return hash.hex_digest();
}

bool same_json(const Json& a, const Json& b) {
    // Stricter than JSON equality: an integer 1 and a float 1.0 compare equal with == but may
    // serialize differently, so they count as different here. A false result only costs the caller
    // a fresh serialization.
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case Json::value_t::object: {
            // Equal sizes let both iterators advance in step without the second running past its
            // end.
            if (a.size() != b.size()) return false;
            auto ib = b.begin();
            for (auto ia = a.begin(); ia != a.end(); ++ia, ++ib) {
                if (ia.key() != ib.key() || !same_json(*ia, *ib)) return false;
            }
            return true;
        }
        case Json::value_t::array: {
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (!same_json(a[i], b[i])) return false;
            }
            return true;
        }
        case Json::value_t::number_float: {
            const double x = a.get<double>();
            const double y = b.get<double>();
            // 0.0 == -0.0 holds although their texts can differ, hence the sign check. NaN never
            // equals itself, so it is always reported as different.
            return x == y && std::signbit(x) == std::signbit(y);
        }
        default:
            return a == b;
    }
}

const std::string& MemberTexts::of(const std::string& key) const {
    if (const auto found = texts_.find(key); found != texts_.end()) return *found->second;
    const Json& value = core::get(result_, key);
    const std::string* text = nullptr;
    // The key must exist on both sides before the base's text is borrowed. A key listed in the
    // copies skips the comparison, so a wrong entry there would put the base's text into this
    // result's fingerprint.
    if (base_ && core::has_key(base_->result_, key) && core::has_key(result_, key) &&
        (copies_.count(key) > 0 || same_json(value, core::get(base_->result_, key)))) {
        text = &base_->of(key);
    } else {
        // Pointers and references to std::map elements survive later insertions, so the stored
        // pointer and the returned reference stay valid while other members are added.
        text = &own_.emplace(key, core::canonical_json(value)).first->second;
    }
    texts_.emplace(key, text);
    return *text;
}

std::string_view MemberTexts::list_of(const std::string& key) const {
    if (!core::get(result_, key).is_array()) return "[]";
    return of(key);
}

std::string MemberTexts::fingerprint() const {
    if (!result_.is_object()) return core::json_fingerprint(result_);
    std::vector<std::pair<std::string_view, std::string_view>> members;
    members.reserve(result_.size());
    // The views point into the result's own keys and the cached texts, neither of which moves
    // while the digest is computed.
    for (auto it = result_.begin(); it != result_.end(); ++it) members.emplace_back(it.key(), of(it.key()));
    return canonical_object_fingerprint(std::move(members));
}

Json build_phase_plan(std::string_view raw_input, const MemberTexts& local_texts, const MemberTexts& final_texts) {
    const std::string local_hash = local_texts.fingerprint();
    const std::string final_hash = final_texts.fingerprint();
    // The input is hashed as a JSON string, quotes and escapes included, not as bare bytes.
    const std::string raw_hash = core::json_fingerprint(Json(std::string(raw_input)));

    Json rows = Json::array();
    for (std::string_view phase : PHASES) {
        Json row = Json::object();
        row["phase"] = std::string(phase);
        row["authority"] = std::string(phase_authority(phase));
        // The rows form a chain: UNDERSTAND goes from raw to local, PROFESSIONAL_REVIEW from local
        // to local, and FINAL_AUDIT from local to final.
        row["input_hash"] = phase == "UNDERSTAND" ? raw_hash : local_hash;
        row["output_hash"] = phase == "FINAL_AUDIT" ? final_hash : local_hash;
        row["fact_creation_allowed"] = false;
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace detail

Json build_phase_plan(std::string_view raw_input, const Json& local_result, const Json& final_result) {
    const detail::MemberTexts local_texts(local_result);
    // The local texts are declared first because the final ones borrow from them. Without a final
    // result both wrap the same value, so the last row's input and output hashes are equal.
    const detail::MemberTexts final_texts(core::truthy(final_result) ? final_result : local_result, &local_texts);
    return detail::build_phase_plan(raw_input, local_texts, final_texts);
}

std::string RetrievalFeedbackLoop::next_query(std::string_view query) {
    // The limit is tested before the text, so a blank query after the last round reports the
    // limit.
    if (round_index >= max_rounds) throw core::RuntimeError("AI_QUERY_REWRITE_LIMIT_REACHED");
    std::string trimmed = core::strip(query);
    if (trimmed.empty()) throw core::ValueError("query rewrite cannot be empty");
    ++round_index;
    // A repeated query still uses up a round but is stored once: with two rounds, "a" and "a"
    // leave one rewrite and a third call throws.
    if (std::find(rewrites.begin(), rewrites.end(), trimmed) == rewrites.end()) rewrites.push_back(trimmed);
    return trimmed;
}

Json classify_knowledge_gaps(const Json& result) {
    bool missing_relation = false;
    bool missing_pdf = false;
    bool missing_rule = false;
    for (const Json& proposal : core::get_list(result, "proposals")) {
        if (!proposal.is_object()) continue;
        // Needs a bill id without quota lines; a proposal lacking both does not raise this gap.
        missing_relation = missing_relation ||
                           (core::truthy_at(proposal, "bill_record_id") && !core::truthy_at(proposal, "quota_lines"));
        missing_pdf = missing_pdf || core::truthy_at(proposal, "source_review_required");
        missing_rule = missing_rule || core::truthy_at(proposal, "clarification_required");
    }
    Json gaps = Json::array();
    auto gap = [&](std::string_view type) { gaps.push_back(Json{{"type", type}, {"status", "REVIEW_QUEUE"}}); };
    // The flags span all proposals, so several with the same lack yield one gap, and the gaps keep
    // this fixed order.
    if (missing_relation) gap("missing_relation");
    if (missing_pdf) gap("missing_pdf_evidence");
    if (missing_rule) gap("missing_parameter_rule");
    return gaps;
}

Json final_audit(const Json& result, const std::set<std::string>& allowed_bill_ids,
                 const std::set<std::string>& allowed_quota_ids) {
    Json errors = Json::array();
    for (const Json& proposal : core::get_list(result, "proposals")) {
        if (!proposal.is_object()) continue;
        const std::string bill_id = core::get_text_truthy(proposal, "bill_record_id");
        // A missing id is no error here; only an id that is present must belong to the pool.
        if (!bill_id.empty() && !allowed_bill_ids.count(bill_id)) {
            errors.push_back("BILL_ID_NOT_IN_CANDIDATE_POOL:" + bill_id);
        }
        const bool ready = core::get_text(proposal, "status") == "ready_for_review";
        for (const Json& line : core::get_list(proposal, "quota_lines")) {
            if (!line.is_object()) continue;
            const std::string quota_id = core::get_text_truthy(line, "record_id");
            if (!quota_id.empty() && !allowed_quota_ids.count(quota_id)) {
                errors.push_back("QUOTA_ID_NOT_IN_CANDIDATE_POOL:" + quota_id);
            }
            // Either field alone marks the line as unverified, in any letter case. It becomes an
            // error only when the proposal itself is ready_for_review.
            const bool unverified = core::to_upper(core::get_text(line, "relation_evidence_status")) == "UNVERIFIED" ||
                                    core::to_upper(core::get_text(line, "review_status")) == "PENDING_HUMAN_REVIEW";
            if (ready && unverified) errors.push_back("NON_VERIFIED_QUOTA_PROMOTION:" + quota_id);
        }
    }
    for (const Json& conflict : detect_semantic_contradictions(result)) {
        errors.push_back("SEMANTIC_CONFLICT:" + core::get_text(conflict, "reason"));
    }

    std::string query = core::get_text_truthy(result, "query");
    if (query.empty()) query = core::get_text_truthy(result, "original_query");
    Json verdict = Json::object();
    // Errors outrank the result's own status: ready_for_review with one error gives BLOCK, without
    // errors PASS, and any other status without errors REVIEW_REQUIRED. This must be decided
    // before the errors are moved into the verdict.
    verdict["decision"] = !errors.empty()                                                   ? "BLOCK"
                          : core::get_text(result, "decision_status") == "ready_for_review" ? "PASS"
                                                                                            : "REVIEW_REQUIRED";
    verdict["errors"] = std::move(errors);
    verdict["knowledge_gaps"] = classify_knowledge_gaps(result);
    verdict["can_create_fact"] = false;
    verdict["input_hash"] = core::json_fingerprint(Json(query));
    return verdict;
}

}  // namespace yh::ai
