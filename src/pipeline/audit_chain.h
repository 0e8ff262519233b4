#pragma once
// Audit chains for internal pricing outputs. Every calculation step becomes
// an audit record naming its inputs, outputs, versions and references, with a
// SHA-256 fingerprint of its own content and the fingerprint of the record
// before it, so any change to a record or any reordering shows up, by
// position, when the chain is verified.

#include <string>
#include <vector>

#include "core/decimal.h"
#include "core/json.h"

namespace yh::pipeline {

using Json = core::Json;

// The fields of an audit record that the caller supplies.
struct AuditRecordArgs {
    std::string event;  // what happened (a step name)
    std::string project_id;
    std::string actor = "system";
    std::string software_version;
    std::string data_version;
    std::string rules_version;
    std::string price_version;
    Json inputs;                       // map; null: none
    Json outputs;                      // map; null: none
    Json source_refs = Json::array();  // references, written as text; empty ones dropped
    Json rule_refs = Json::array();
    Json price_refs = Json::array();
    std::string parent_fingerprint;  // set by append_record
    bool test_only = false;          // must not support a formal output
    bool manual_override = false;
    std::string override_reason;
};

struct ChainVerification {
    bool valid = true;
    long long count = 0;
    std::vector<std::string> errors;  // in record order
    std::string head;                 // the fingerprint stated by the last record

    Json to_dict() const;
};

// Keys sorted, separators "," and ":", non-ASCII kept.
std::string canonical_json(const Json& value);
// 64 lower-case hex digits: SHA-256 of the UTF-8 canonical JSON.
std::string fingerprint(const Json& value);

// A new record stamped with the current UTC time and its fingerprint.
// Throws core::ValueError for a manual override without a reason.
Json build_audit_record(const AuditRecordArgs& args);
// Builds a record whose parent is the chain's last fingerprint, appends it
// and returns it (`args.parent_fingerprint` is replaced).
Json append_record(std::vector<Json>& chain, AuditRecordArgs args);

ChainVerification verify_chain(const std::vector<Json>& records);
// The same for a JSON list (anything else is an empty chain).
ChainVerification verify_chain(const Json& records);

// The records whose outputs hold the amount as a value: numbers and numeric
// texts compared by value (12 matches 12.0 and "12.00", not 120), anywhere in
// the outputs' maps and lists. Result keys: amount (as text), matched_nodes,
// trace_complete.
Json trace_amount(const std::vector<Json>& records, const Json& amount);
Json trace_amount(const std::vector<Json>& records, const core::Decimal& amount);

}  // namespace yh::pipeline
