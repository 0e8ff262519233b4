/*
 * Turns a local pricing result into a final one without asking a model, and writes the trace that
 * explains the decision. build_local_final copies the result, marks its source, adds the coverage
 * matrix, runs the semantic guard, settles which validator verdict describes the guarded copy, and
 * then has the trace built from all of that. The trace ends up both inside the result and beside
 * it in the returned pair, and add_to_decision_trace keeps the two equal afterwards. The failure
 * classifier at the end stands apart and works on message text alone.
 */
#include "ai/final_result.h"

#include "ai/candidate_pool.h"
#include "ai/construction_context.h"
#include "ai/contradiction_guard.h"
#include "core/regex.h"
#include "core/text.h"
#include "pipeline/result_assembly.h"

namespace yh::ai {

namespace {

// Keeps just the verdict and the two message lists; whatever else the validation record holds
// stays out of the trace.
Json validator_view(const Json& validation) {
    Json out = Json::object();
    out["valid"] = core::truthy_at(validation, "valid");
    out["errors"] = core::to_json_list(core::get_text_list(validation, "errors"));
    out["warnings"] = core::to_json_list(core::get_text_list(validation, "warnings"));
    return out;
}

}  // namespace

namespace detail {

std::string hash_payload(const Json& value) { return core::json_fingerprint(value); }

Json decision_trace(const Json& local_result, const std::optional<Json>& raw_payload, const Json& validator_result,
                    const Json& final_result, std::string_view final_source,
                    const std::vector<std::string>& reject_reasons, std::string_view failure_category,
                    const Json& arbiter, const std::set<std::string>& copied_from_local) {
    const Json pool = pool_of(local_result);
    Json normalizations = Json::array();
    for (const Json& item : core::get_list(local_result, "work_items")) {
        // Items that are not objects are skipped, so positions in this list need not match
        // positions in work_items.
        if (item.is_object()) normalizations.push_back(core::get(item, "semantic_normalization"));
    }

    Json trace = Json::object();
    core::reserve_members(trace, 24);  // with the keys a fallback adds
    trace["trace_version"] = 2;
    trace["input"] = core::get_text(local_result, "query");
    trace["semantic_normalization"] = std::move(normalizations);
    trace["candidate_pool_version"] = core::get(pool, "version");
    trace["local_bill_candidates"] = core::get_list(pool, "allowed_bill_record_ids");
    trace["local_quota_candidates"] = core::get_list(pool, "allowed_quota_record_ids");
    trace["local_proposal"] = core::get_list(local_result, "proposals");
    // The presence of a payload decides this, not its content: an empty object counts as a call
    // and is hashed, while no payload gives a null ai_raw and an empty hash.
    trace["ai_called"] = raw_payload.has_value();
    trace["ai_raw"] = raw_payload ? *raw_payload : Json(nullptr);
    trace["ai_raw_sha256"] = raw_payload ? hash_payload(*raw_payload) : std::string();
    trace["validator_result"] = validator_view(validator_result);
    trace["final_proposal"] = core::get_list(final_result, "proposals");
    trace["final_source"] = std::string(final_source);
    trace["reject_reason"] = core::to_json_list(reject_reasons);
    trace["failure_category"] = std::string(failure_category);
    // build_local_final passes null here, which is stored as an empty object so that a reader
    // finds a map either way.
    trace["arbiter"] = arbiter.is_object() ? arbiter : Json::object();
    trace["construction_context"] =
        detail::context_from_results(local_result, raw_payload, final_result, copied_from_local);
    return trace;
}

}  // namespace detail

LocalFinal build_local_final(const Json& local_result, bool fallback, const std::vector<std::string>& reject_reason,
                             std::string_view failure_category, const std::optional<Json>& raw_payload,
                             std::optional<bool> ai_attempted) {
    // Room for the keys added here: a growth of the map would copy the result again.
    Json final_result = local_result.is_object() ? core::copy_with_room(local_result, 8) : Json::object();
    final_result["ai_candidate_pool"] = pool_of(local_result);
    const std::string final_source = fallback ? "LOCAL_FALLBACK" : "LOCAL";
    final_result["final_source"] = final_source;
    // In the normal form these two members keep whatever the local result had, or stay absent.
    if (fallback) {
        final_result["runtime_mode"] = "LOCAL_SAFE_FALLBACK";
        final_result["decision_source"] = "LOCAL";
    }
    // Works on the proposals as the local result brought them, since the guard has not run yet.
    final_result["coverage_matrix"] = build_coverage_matrix(final_result, core::get_list(final_result, "proposals"));

    // The guard takes the copy over by move, so final_result must not be read after this line.
    Json guarded = apply_semantic_guard(std::move(final_result));
    const bool blocked = core::get_text(core::get(guarded, "semantic_guard"), "status") == "BLOCK";
    Json validator;
    if (blocked) {
        // The guard changed proposals: the verdict must describe the stored result.
        validator = pipeline::validate_pricing_result(guarded).to_dict();
        // A result that came without a validation object does not gain one here; its verdict then
        // goes to the trace alone.
        if (core::get(guarded, "validation").is_object()) guarded["validation"] = validator;
    } else if (core::get(guarded, "validation").is_object()) {
        validator = guarded["validation"];
    } else {
        validator = pipeline::validate_pricing_result(guarded).to_dict();
    }

    std::optional<Json> payload;
    // An unset ai_attempted counts as an attempt, so build_local_final(result, true) records
    // ai_called as true with an empty object as ai_raw.
    if (fallback && ai_attempted.value_or(true)) payload = raw_payload.value_or(Json::object());

    // Unless the guard blocked (and changed proposals and statuses), every
    // member not set above is the local result's own, unchanged.
    std::set<std::string> copied;
    if (!blocked && local_result.is_object()) {
        // Has to name each member that is written above or by the guard when it does not block;
        // one left out would be reported as copied although it may differ.
        static const std::set<std::string, std::less<>> SET_HERE = {"ai_candidate_pool", "final_source",
                                                                    "runtime_mode",      "decision_source",
                                                                    "coverage_matrix",   "semantic_guard"};
        for (auto it = local_result.begin(); it != local_result.end(); ++it) {
            if (!SET_HERE.count(it.key())) copied.insert(it.key());
        }
    }
    Json trace = detail::decision_trace(local_result, payload, validator, guarded, final_source, reject_reason,
                                        failure_category, nullptr, copied);
    // A copy goes into the result and the original into the pair, so from here on the two are
    // separate values.
    guarded["decision_trace"] = trace;
    return {std::move(guarded), std::move(trace)};
}

// Writes each key twice because the pair holds two separate traces. An existing key is
// overwritten, and anything but an object is ignored.
void add_to_decision_trace(LocalFinal& local_final, const Json& keys) {
    if (!keys.is_object()) return;
    Json& stored = local_final.first["decision_trace"];
    for (const auto& [key, value] : keys.items()) {
        local_final.second[key] = value;
        stored[key] = value;
    }
}

// The first matching rule wins, so the order settles messages with several keywords: "HTTP 504
// timeout" gives TIMEOUT, and "JSON validation failed" gives JSON_SCHEMA_ERROR. The keywords must
// be lower case, as the text is lowered first.
std::string classify_ai_failure(std::string_view detail) {
    const std::string text = core::to_lower(detail);
    // Matches "http" followed by three digits, or a number from 400 to 599 standing alone: "got
    // 503" matches, "1503" does not.
    static const core::Regex http_status(R"(\bhttp\s*\d{3}\b|\b[45]\d{2}\b)");
    if (core::contains_any(text, {"json", "schema"})) return "JSON_SCHEMA_ERROR";
    if (core::contains_any(text, {"结构化", "校验", "validation", "白名单"})) return "VALIDATION_REJECT";
    if (core::contains_any(text, {"timeout", "timed out", "超时"})) return "TIMEOUT";
    if (http_status.test(text)) return "HTTP_ERROR";
    if (core::contains_any(text, {"network", "connection", "连接", "网络", "dns"})) return "NETWORK_FAILURE";
    return "PROVIDER_ERROR";
}

std::string classify_ai_failure(const std::exception& error) { return classify_ai_failure(error.what()); }

}  // namespace yh::ai
