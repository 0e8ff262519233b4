#pragma once
// The provider-neutral contract of the three-phase AI chain: the phases, the
// authority each has, and the auditable phase plan that fingerprints what
// each phase took in and gave out without calling any provider. Also a
// bounded query-rewrite loop, a classification of knowledge gaps and a chain
// audit of a result's record ids against its candidate pool. None of them
// may create a fact.

#include <array>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace yh::ai {

using Json = core::Json;

inline constexpr std::array<std::string_view, 3> PHASES = {"UNDERSTAND", "PROFESSIONAL_REVIEW", "FINAL_AUDIT"};
inline constexpr int MAX_RETRIEVAL_ROUNDS = 2;

// The authority of a phase ("" for an unknown phase).
std::string_view phase_authority(std::string_view phase);

// Three PhasePlanEntry rows {phase, authority, input_hash, output_hash,
// fact_creation_allowed}. A null or empty final result counts as the local one.
Json build_phase_plan(std::string_view raw_input, const Json& local_result, const Json& final_result = nullptr);

namespace detail {

// The canonical JSON of each member of one result map, made at its first use
// and kept: the construction context and the phase plan of one decision trace
// fingerprint the same members of the local result, and the final result
// shares most of them. With a base (the local result's texts), a member equal
// to the base's member of that key takes the base's text; members the caller
// knows to be copies of the base's (`copies`) take it without being compared.
// The result (and the base) must outlive this object and stay unchanged.
class MemberTexts {
  public:
    explicit MemberTexts(const Json& result, const MemberTexts* base = nullptr, std::set<std::string> copies = {})
        : result_(result), base_(base), copies_(std::move(copies)) {}
    MemberTexts(const MemberTexts&) = delete;
    MemberTexts& operator=(const MemberTexts&) = delete;

    // The canonical JSON of the member (of null when the result lacks it).
    const std::string& of(const std::string& key) const;
    // The canonical JSON of the member read as a list: an empty list unless it is one.
    std::string_view list_of(const std::string& key) const;
    // The fingerprint of the whole result (canonical JSON of a value that is no map).
    std::string fingerprint() const;

  private:
    const Json& result_;
    const MemberTexts* base_;
    std::set<std::string> copies_;
    mutable std::map<std::string, std::string> own_;
    mutable std::map<std::string, const std::string*> texts_;
};

// The phase plan with the texts of the local and the final result (built on
// the local one's).
Json build_phase_plan(std::string_view raw_input, const MemberTexts& local_texts, const MemberTexts& final_texts);

}  // namespace detail

// At most `max_rounds` non-empty query rewrites.
class RetrievalFeedbackLoop {
  public:
    RetrievalFeedbackLoop(std::string raw_input, std::string canonical_query, int max_rounds = MAX_RETRIEVAL_ROUNDS)
        : raw_input(std::move(raw_input)), canonical_query(std::move(canonical_query)), max_rounds(max_rounds) {}

    // The trimmed query. Throws RuntimeError "AI_QUERY_REWRITE_LIMIT_REACHED"
    // once the rounds are used up, ValueError "query rewrite cannot be empty"
    // for a blank query (which does not count).
    std::string next_query(std::string_view query);
    bool exhausted() const { return round_index >= max_rounds; }

    std::string raw_input;
    std::string canonical_query;
    std::vector<std::string> rewrites;
    int round_index = 0;
    int max_rounds;
};

// At most one gap {type, status "REVIEW_QUEUE"} per type: "missing_relation",
// "missing_pdf_evidence", "missing_parameter_rule".
Json classify_knowledge_gaps(const Json& result);

// The chain audit verdict {decision, errors, knowledge_gaps, can_create_fact,
// input_hash}: ids outside the pool, unverified quotas promoted to review and
// semantic contradictions block.
Json final_audit(const Json& result, const std::set<std::string>& allowed_bill_ids,
                 const std::set<std::string>& allowed_quota_ids);

namespace detail {

// The lower-case SHA-256 of the canonical JSON of a map put together from
// its keys and the canonical JSON of each value (the members in any order),
// hashed piece by piece rather than written out whole.
std::string canonical_object_fingerprint(std::vector<std::pair<std::string_view, std::string_view>> members);

// True when both values have the same types, values and key order, so their
// canonical JSON is the same text.
bool same_json(const Json& a, const Json& b);

}  // namespace detail

}  // namespace yh::ai
