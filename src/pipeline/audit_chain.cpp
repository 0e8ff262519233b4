/*
 * Builds audit records that are linked by fingerprints, checks such a chain and finds the records
 * whose outputs contain an amount. Each record carries a fingerprint of its own content, which
 * includes the fingerprint of the record before it; changing a record breaks its own fingerprint,
 * and computing that anew breaks the link from the next one. append_record sets the link, and
 * verify_chain repeats the computation on the same fields. The chain itself belongs to the caller.
 */
#include "pipeline/audit_chain.h"

#include <cmath>
#include <optional>

#include "core/clock.h"
#include "core/errors.h"
#include "core/number_format.h"

namespace yh::pipeline {

namespace {

using core::Decimal;

// Anything but a list gives an empty list; items are turned into text and empty ones left out.
Json reference_texts(const Json& refs) {
    Json out = Json::array();
    if (!refs.is_array()) return out;
    for (const Json& ref : refs) {
        std::string text = core::as_text(ref);
        if (!text.empty()) out.push_back(std::move(text));
    }
    return out;
}

Json map_copy(const Json& value) { return value.is_object() ? value : Json::object(); }

// The exact value of a number or of a text that is a decimal number.
std::optional<Decimal> numeric_value(const Json& value) {
    // Tested first because is_number_integer is also true for unsigned values, and one above
    // 9223372036854775807 does not fit a long long.
    if (value.is_number_unsigned()) return Decimal(value.get<unsigned long long>());
    if (value.is_number_integer()) return Decimal(value.get<long long>());
    if (value.is_number_float()) {
        const double real = value.get<double>();
        if (!std::isfinite(real)) return std::nullopt;
        return Decimal::from_real(real);
    }
    if (value.is_string()) return Decimal::try_from_text(value.get_ref<const std::string&>());
    return std::nullopt;
}

// Searches maps and lists to any depth, looking at values and not at keys, and compares decimals
// without a tolerance: {"total": {"items": [10, 25.5]}} holds 25.5.
bool holds_amount(const Json& value, const Decimal& amount) {
    if (value.is_object() || value.is_array()) {
        for (const Json& item : value) {
            if (holds_amount(item, amount)) return true;
        }
        return false;
    }
    const auto number = numeric_value(value);
    return number && *number == amount;
}

// An amount that is not a number matches nothing. The trace counts as complete as soon as one
// record matches; only outputs are searched, so an amount found in the inputs alone does not
// count.
Json trace(const std::vector<Json>& records, std::string amount_text, const std::optional<Decimal>& amount) {
    Json matched = Json::array();
    if (amount) {
        for (const Json& record : records) {
            if (holds_amount(core::get_map(record, "outputs"), *amount)) matched.push_back(record);
        }
    }
    const bool complete = !matched.empty();
    Json result = Json::object();
    result["amount"] = std::move(amount_text);
    result["matched_nodes"] = std::move(matched);
    result["trace_complete"] = complete;
    return result;
}

}  // namespace

Json ChainVerification::to_dict() const {
    Json map = Json::object();
    map["valid"] = valid;
    map["count"] = count;
    map["errors"] = core::to_json_list(errors);
    map["head"] = head;
    return map;
}

std::string canonical_json(const Json& value) { return core::canonical_json(value); }

std::string fingerprint(const Json& value) { return core::json_fingerprint(value); }

Json build_audit_record(const AuditRecordArgs& args) {
    if (args.manual_override && args.override_reason.empty()) {
        throw core::ValueError("人工覆盖审计记录必须填写原因");
    }
    Json record = Json::object();
    record["event"] = args.event;
    record["project_id"] = args.project_id;
    record["actor"] = args.actor;
    // Part of the fingerprinted content, so equal arguments at different times give different
    // fingerprints.
    record["timestamp"] = core::utc_now_iso(true);
    record["software_version"] = args.software_version;
    record["data_version"] = args.data_version;
    record["rules_version"] = args.rules_version;
    record["price_version"] = args.price_version;
    record["inputs"] = map_copy(args.inputs);
    record["outputs"] = map_copy(args.outputs);
    record["source_refs"] = reference_texts(args.source_refs);
    record["rule_refs"] = reference_texts(args.rule_refs);
    record["price_refs"] = reference_texts(args.price_refs);
    record["parent_fingerprint"] = args.parent_fingerprint;
    record["test_only"] = args.test_only;
    record["manual_override"] = args.manual_override;
    record["override_reason"] = args.override_reason;
    // Must stay the last step before the fingerprint is stored: verify_chain removes only that
    // key, so a field added later would make the record fail its check.
    const std::string digest = fingerprint(record);
    record["fingerprint"] = digest;
    return record;
}

Json append_record(std::vector<Json>& chain, AuditRecordArgs args) {
    // Replaces whatever parent the caller set; the first record gets an empty one. The chain grows
    // only after the build succeeds, so a missing override reason leaves it unchanged.
    args.parent_fingerprint = chain.empty() ? "" : core::get_text(chain.back(), "fingerprint");
    Json record = build_audit_record(args);
    chain.push_back(record);
    return record;
}

ChainVerification verify_chain(const std::vector<Json>& records) {
    ChainVerification result;
    std::string expected_parent;
    long long position = 0;
    for (const Json& record : records) {
        ++position;
        const std::string n = core::int_text(position);
        // A mismatch is noted and the loop goes on, so one pass reports the errors of the whole
        // chain.
        if (core::get_text(record, "parent_fingerprint") != expected_parent) {
            result.errors.push_back("第" + n + "个审计节点父指纹不匹配");
        }
        Json body = record;
        // Erasing by key is only valid on a map; other values are fingerprinted as they are.
        if (body.is_object()) body.erase("fingerprint");
        const std::string stated = core::get_text(record, "fingerprint");
        if (fingerprint(body) != stated) result.errors.push_back("第" + n + "个审计节点指纹不匹配");
        // Carries on the stated fingerprint, not the computed one. If only the outputs of record 2
        // of 3 were changed, the error appears at 2 and not again as a broken parent at 3.
        expected_parent = stated;
    }
    // An empty chain is valid, with count 0 and an empty head.
    result.count = position;
    result.valid = result.errors.empty();
    result.head = records.empty() ? "" : core::get_text(records.back(), "fingerprint");
    return result;
}

ChainVerification verify_chain(const Json& records) {
    // Anything but a list is checked as an empty chain.
    if (!records.is_array()) return verify_chain(std::vector<Json>{});
    return verify_chain(std::vector<Json>(records.begin(), records.end()));
}

Json trace_amount(const std::vector<Json>& records, const Json& amount) {
    // The amount is returned as its own text even when it is not a number, with no matches.
    return trace(records, core::as_text(amount), numeric_value(amount));
}

Json trace_amount(const std::vector<Json>& records, const Decimal& amount) {
    return trace(records, amount.str(), amount);
}

}  // namespace yh::pipeline
