#pragma once
// The deterministic checks every model answer passes before it may touch a
// result: the strict reading of a reply, the schema check for the subset of
// JSON Schema the role schemas use, and the semantic check of each role that
// ties the answer to what was offered.
//
// An error text is a path ("$" the root, ".key" into an object, "[i]" into an
// array), a colon and an upper-case code, sometimes followed by a colon and
// a value. Errors stand in the order the rules find them; the role checks
// drop repeats. A malformed answer never makes a check throw. A value the
// model wrote is quoted with at most its first 200 characters.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace yh::ai {

using core::Json;

// The reply as a map. A reply wrapped whole in one ``` fence (optionally
// ```json) is unwrapped. Throws core::ValueError "STRICT_JSON_PARSE_FAILED"
// for anything but one JSON document (NaN, Infinity and numbers beyond a
// double's range included), or "JSON_ROOT_MUST_BE_OBJECT".
Json parse_strict_json(std::string_view text);

// The errors of `value` against `schema` at `path`.
std::vector<std::string> validate_json_schema(const Json& value, const Json& schema, std::string_view path = "$");

std::vector<std::string> validate_understand_payload(const Json& payload, std::string_view raw_input);

// `candidate_facts` maps record ids to the fact views offered to the model.
std::vector<std::string> validate_review_payload(const Json& payload, const std::set<std::string>& allowed_bill_ids,
                                                 const std::set<std::string>& allowed_quota_ids,
                                                 const std::set<std::string>& work_item_ids,
                                                 const Json& candidate_facts);

std::vector<std::string> validate_final_audit_payload(const Json& payload,
                                                      const std::set<std::string>& selected_record_ids,
                                                      const std::set<std::string>& work_item_ids);

// The record ids a result's proposals select: bills and quota lines.
std::set<std::string> selected_record_ids(const Json& result);

namespace detail {
// Whether a search plan or re-retrieval request names a bill, quota or
// record id, or holds a number that looks like a catalogue code.
bool query_plan_has_answer_id(const Json& plan);
}  // namespace detail

}  // namespace yh::ai
