#include "catalogue/knowledge.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <system_error>

#include "catalogue/source_policy.h"
#include "core/atomic_file.h"
#include "core/digest.h"
#include "core/number_format.h"
#include "core/regex.h"
#include "core/text.h"
#include "foundation/logging.h"
#include "foundation/paths.h"

namespace yh::catalogue {

namespace fs = std::filesystem;

namespace {

const foundation::Logger& logger() {
    static const foundation::Logger log("catalogue.knowledge");
    return log;
}

// ---- owned-PDF digests -------------------------------------------------------------

struct OwnedHashCache {
    std::mutex mutex;
    bool filled = false;
    fs::path path;
    std::map<std::string, std::string> hashes;
};

OwnedHashCache& owned_hash_cache() {
    static OwnedHashCache cache;
    return cache;
}

std::map<std::string, std::string> read_owned_hashes(const fs::path& path) {
    Json registry;
    try {
        core::ParseOptions options;
        options.allow_bom = true;
        registry = core::parse_json(core::read_file(path), options);
    } catch (const std::exception& e) {
        throw PolicyViolation(std::string("cannot read owned PDF source registry: ") + e.what());
    }
    std::map<std::string, std::string> hashes;
    for (const Json& source : core::get_list(registry, "sources")) {
        if (!source.is_object()) continue;
        const std::string digest = core::to_upper(core::get_text(source, "sha256"));
        for (const char* key : {"source_path", "local_relative_path"}) {
            const std::string normalized = normalize_source_path(core::get_text(source, key));
            if (!normalized.empty()) hashes[normalized] = digest;
        }
    }
    return hashes;
}

// ---- warnings for the maintainer ---------------------------------------------------

// The manifest is re-read for every link, so a defect is logged once per
// manifest content rather than once per lookup; a replaced manifest with a
// defect of its own warns again.
void warn_once(const fs::path& manifest, std::string_view content, const std::string& message) {
    static std::mutex mutex;
    static std::set<std::string> seen;
    const std::string key = manifest.string() + '\n' + core::sha256_hex(content) + '\n' + message;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!seen.insert(key).second) return;
    }
    logger().warning("knowledge manifest " + manifest.string() + ": " + message);
}

// Why one relation does not count, or nothing when it is accepted.
std::optional<std::string> rejection(const Json& relation) {
    if (!relation.is_object()) return "not an object";
    if (core::get_text(relation, "review_status") != "VERIFIED" || !core::get(relation, "review_status").is_string()) {
        return "review_status is not VERIFIED";
    }
    const Json& stored = core::get(relation, "production_provenance");
    if (!stored.is_array() || stored.size() != 2) return "production_provenance is not a list of two entries";
    for (const Json& entry : stored) {
        if (!entry.is_object()) continue;
        const std::vector<std::string> errors = validate_production_provenance(entry);
        if (!errors.empty()) return "invalid provenance: " + core::join(errors, "; ");
    }
    if (std::any_of(stored.begin(), stored.end(), [](const Json& entry) { return !entry.is_object(); })) {
        return "provenance entry is not an object";
    }
    Json rebuilt;
    try {
        assert_our_source_only(relation, "BILL_QUOTA_RELATION");
        rebuilt = rebuild_relation_provenance(relation);
    } catch (const PolicyViolation& e) {
        return e.what();
    }
    if (!core::json_equal(stored, rebuilt)) return "production_provenance differs from the owned source registry";
    return std::nullopt;
}

// ---- routing -------------------------------------------------------------------------

constexpr std::array<std::string_view, 8> TEXT_BRANCH_FIELDS = {"root_type",      "grate_type",      "paver_type",
                                                                "text_token",     "height_band",     "bedding_type",
                                                                "action_variant", "material_variant"};

constexpr std::array<std::string_view, 4> NUMERIC_FIELDS = {"thickness_mm", "depth_mm", "diameter_mm", "height_mm"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& set, std::string_view value) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

std::string without_mm(const std::string& field) { return field.substr(0, field.size() - 3); }

// The link's conditions; the older flat form stands in when the list is empty.
std::vector<Json> link_conditions(const Json& link) {
    std::vector<Json> conditions;
    const Json& listed = core::get_list(link, "parameter_conditions");
    if (!listed.empty()) {
        for (const Json& condition : listed) conditions.push_back(condition);
        return conditions;
    }
    const Json& flat = core::get_map(link, "applicability");
    for (const auto& item : flat.items()) {
        Json condition = Json::object();
        condition["field"] = item.key();
        condition["operator"] = core::ends_with(item.key(), "_step_mm") ? "STEP" : "=";
        condition["value"] = item.value();
        condition["unit"] = "mm";
        conditions.push_back(std::move(condition));
    }
    return conditions;
}

}  // namespace

fs::path knowledge_manifest_path() { return foundation::manifests_dir() / "bill-quota-knowledge.json"; }

Json RelationDiagnostic::to_dict() const {
    Json out = Json::object();
    out["status"] = status;
    out["reason"] = reason;
    if (verified_relation_count) out["verified_relation_count"] = *verified_relation_count;
    if (candidate_quota_count) out["candidate_quota_count"] = *candidate_quota_count;
    return out;
}

Json ParameterRoute::to_dict() const {
    Json out = Json::object();
    out["allowed"] = Json(allowed);
    out["excluded"] = Json(excluded);
    out["missing_fields"] = core::to_json_list(missing_fields);
    out["accuracy_basis"] = accuracy_basis;
    return out;
}

std::string normalize_code(const Json& value) {
    std::string code = core::strip(core::as_text(value));
    if (core::ends_with(code, "-000")) code.erase(code.size() - 4);
    return code;
}

std::map<std::string, std::string> owned_pdf_hashes() {
    OwnedHashCache& cache = owned_hash_cache();
    const fs::path path = source_registry_path();
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (!cache.filled || cache.path != path) {
        cache.hashes = read_owned_hashes(path);
        cache.path = path;
        cache.filled = true;
    }
    return cache.hashes;
}

void reset_owned_pdf_hashes_for_testing() {
    OwnedHashCache& cache = owned_hash_cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.filled = false;
    cache.hashes.clear();
}

Json rebuild_relation_provenance(const Json& relation) {
    const Json& pdfs = core::get(relation, "source_pdf");
    const Json& pages = core::get(relation, "source_pages");
    if (!pdfs.is_array() || pdfs.size() != 2 || !pages.is_array() || pages.size() != 2) {
        throw PolicyViolation("BILL_QUOTA_RELATION requires bill and quota PDF evidence");
    }
    const std::map<std::string, std::string> hashes = owned_pdf_hashes();
    const std::string status = core::get_text(relation, "review_status");
    Json entries = Json::array();
    std::vector<std::string> errors;
    for (int end = 0; end < 2; ++end) {
        const auto owned = hashes.find(normalize_source_path(core::as_text(pdfs[static_cast<std::size_t>(end)])));
        Json entry = detail::provenance_entry(relation, end, owned == hashes.end() ? "" : owned->second, status);
        for (std::string& error : validate_production_provenance(entry)) errors.push_back(std::move(error));
        entries.push_back(std::move(entry));
    }
    if (!errors.empty()) throw PolicyViolation("invalid relation provenance: " + core::join(errors, "; "));
    return entries;
}

namespace detail {
std::optional<std::string> relation_rejection(const Json& relation) { return rejection(relation); }
}  // namespace detail

std::vector<Json> load_knowledge(const fs::path& manifest_path) {
    std::error_code ec;
    if (!fs::exists(manifest_path, ec)) return {};
    std::string content;
    Json manifest;
    try {
        content = core::read_file(manifest_path);
        manifest = core::parse_json(content);
    } catch (const std::exception& e) {
        warn_once(manifest_path, content, std::string("yields no relation: cannot be read: ") + e.what());
        return {};
    }
    const auto nothing = [&](const char* why) {
        warn_once(manifest_path, content, std::string("yields no relation: ") + why);
        return std::vector<Json>{};
    };
    if (!manifest.is_object()) return nothing("not a JSON object");
    if (!core::get(manifest, "relations").is_array()) return nothing("relations is not a list");
    const Json& relations = core::get_list(manifest, "relations");
    if (relations.empty()) return nothing("relations is empty");

    std::vector<Json> accepted;
    std::size_t index = 0;
    for (const Json& relation : relations) {
        if (const auto reason = rejection(relation)) {
            warn_once(manifest_path, content, "relation[" + std::to_string(index) + "] rejected: " + *reason);
        } else {
            accepted.push_back(relation);
        }
        ++index;
    }
    return accepted;
}

std::optional<Json> relation_for(const Json& bill_code, const Json& quota_code, std::string_view discipline,
                                 std::string_view quota_edition, std::string_view bill_edition,
                                 const fs::path& manifest_path) {
    const std::string bill = normalize_code(bill_code);
    const std::string quota = normalize_code(quota_code);
    const auto matches = [](const Json& relation, std::string_view key, std::string_view wanted) {
        if (wanted.empty()) return true;
        const Json& value = core::get(relation, key);
        return value.is_string() && core::as_text(value) == wanted;
    };
    for (Json& relation : load_knowledge(manifest_path)) {
        if (normalize_code(core::get(relation, "bill_code")) != bill) continue;
        if (normalize_code(core::get(relation, "quota_code")) != quota) continue;
        if (!matches(relation, "discipline", discipline) || !matches(relation, "quota_edition", quota_edition) ||
            !matches(relation, "bill_edition", bill_edition)) {
            continue;
        }
        return std::move(relation);
    }
    return std::nullopt;
}

Json& attach_relation_evidence(Json& link, const Json& bill_code, const fs::path& manifest_path) {
    const std::string quota_edition = core::get_text_truthy(link, "quota_edition", core::get_text(link, "edition"));
    const std::string bill_edition = core::get_text_truthy(link, "standard_edition", core::get_text(link, "edition"));
    const std::optional<Json> relation =
        relation_for(bill_code, core::get(link, "code"), core::get_text(link, "discipline"), quota_edition,
                     bill_edition, manifest_path);
    if (!relation) {
        link["review_status"] = "PENDING_HUMAN_REVIEW";
        link["relation_evidence_status"] = "RELATION_MISSING";
        return link;
    }
    validate_final_answer_evidence(core::get(*relation, "production_provenance"));
    for (const char* key : {"role", "parameter_conditions", "applicability", "exclusions", "source_pdf", "source_pages",
                            "production_provenance", "evidence", "evidence_hash", "review_note", "review_status"}) {
        link[key] = core::get(*relation, key);
    }
    link["relation_evidence_status"] = "VERIFIED";
    return link;
}

RelationDiagnostic relation_diagnostic(const Json& search_result, std::string_view bill_code) {
    std::vector<const Json*> links;
    for (const Json& link : core::get_list(search_result, "links")) {
        if (link.is_object()) links.push_back(&link);
    }
    long long quota_count = 0;
    for (const Json& quota : core::get_list(search_result, "quotas")) {
        if (quota.is_object()) ++quota_count;
    }
    RelationDiagnostic diagnostic;
    const bool none_reviewed = std::none_of(links.begin(), links.end(),
                                            [](const Json* link) { return core::has_key(*link, "review_status"); });
    const auto verified = std::count_if(links.begin(), links.end(), [](const Json* link) {
        return core::get(*link, "review_status") == Json("VERIFIED");
    });
    if (!links.empty() && none_reviewed) {
        diagnostic.status = "STRUCTURED_RELATION_AVAILABLE";
        diagnostic.reason = "测试或调用方已提供结构化清单定额关系";
        diagnostic.verified_relation_count = static_cast<long long>(links.size());
    } else if (verified > 0) {
        diagnostic.status = "VERIFIED_RELATION_AVAILABLE";
        diagnostic.reason = "已存在 PDF 证据化清单定额关系";
        diagnostic.verified_relation_count = static_cast<long long>(verified);
    } else if (quota_count > 0) {
        diagnostic.status = "QUOTA_IN_POOL_BUT_NOT_VERIFIED";
        diagnostic.reason = "候选定额已进入池，但没有通过 PDF 证据化关系审核";
        diagnostic.candidate_quota_count = quota_count;
    } else if (!bill_code.empty()) {
        diagnostic.status = "QUOTA_NOT_IN_CANDIDATE_POOL";
        diagnostic.reason = "已识别清单，但当前定额候选池为空";
        diagnostic.candidate_quota_count = 0;
    } else {
        diagnostic.status = "NO_RELIABLE_BILL";
        diagnostic.reason = "没有可靠清单候选";
    }
    return diagnostic;
}

ParameterRoute route_parameter_candidates(const Json& work_item, const Json& links) {
    static const core::Regex layer_count_text(R"((?:[一二两三四五]|\d+)\s*[层道遍])");

    Json attributes = Json::object();
    for (const Json& attribute : core::get_list(work_item, "attributes")) {
        if (attribute.is_object()) attributes[core::get_text(attribute, "key")] = core::get(attribute, "value");
    }
    const std::string text = core::get_text(work_item, "source_span");
    const auto scaled = [&](std::string_view key, double factor) -> std::optional<double> {
        const std::optional<double> value = core::get_opt_real(attributes, key);
        if (!value) return std::nullopt;
        return *value * factor;
    };
    const std::map<std::string, std::optional<double>> actual = {{"thickness_mm", scaled("thickness", 1.0)},
                                                                 {"depth_mm", scaled("depth", 1000.0)},
                                                                 {"diameter_mm", scaled("diameter", 1.0)},
                                                                 {"height_mm", scaled("height", 1.0)}};
    ParameterRoute route;
    if (!links.is_array()) return route;
    const bool has_adjustment = std::any_of(links.begin(), links.end(), [](const Json& link) {
        return link.is_object() && core::get_text(link, "role") == "adjustment";
    });

    std::set<std::string> all_missing;
    for (const Json& link : links) {
        if (!link.is_object()) continue;
        Json routed = link;
        const bool is_adjustment = core::get_text(link, "role") == "adjustment";
        std::vector<std::string> conflicts;
        std::vector<std::string> missing;
        for (const Json& condition : link_conditions(link)) {
            const std::string field = core::get_text(condition, "field");
            const std::string op = core::get_text(condition, "operator");
            const Json& value = core::get(condition, "value");
            if (one_of(TEXT_BRANCH_FIELDS, field)) {
                const std::vector<std::string> tokens =
                    value.is_array() ? core::text_list(value) : std::vector<std::string>{core::as_text(value)};
                if (field == "root_type" && !core::contains_any(text, {"土球", "裸根"})) {
                    missing.emplace_back("root_type");
                    continue;
                }
                if (field == "height_band" &&
                    !core::contains_any(text, {"以内", "以外", "不超过", "超过", "小于等于", "大于"})) {
                    continue;
                }
                if (field == "material_variant" &&
                    !core::contains_any(text, {"中粒式", "细粒式", "粗粒式", "透水", "OCFG"})) {
                    // A permeable or open-graded variant must be named; a plain
                    // grade left unsaid does not exclude the link.
                    if (std::any_of(tokens.begin(), tokens.end(),
                                    [](const std::string& t) { return t == "透水" || t == "OCFG"; })) {
                        conflicts.push_back("PDF文本分支不匹配：" + field);
                    }
                    continue;
                }
                const bool token_found = std::any_of(tokens.begin(), tokens.end(), [&](const std::string& token) {
                    return !token.empty() && core::contains(text, token);
                });
                if (!token_found) conflicts.push_back("PDF文本分支不匹配：" + field);
            } else if (one_of(NUMERIC_FIELDS, field)) {
                const std::string name = without_mm(field);
                const std::optional<double> a = actual.at(field);
                if (!a) {
                    // A step (每增减1cm) only scales a base that asks for the value itself.
                    if (op != "STEP") missing.push_back(name);
                    continue;
                }
                // Verified manifests hold numbers; a condition without one cannot be compared.
                const std::optional<double> e = core::to_opt_real(value);
                if (!e) continue;
                const std::string expected = core::fmt_g(*e);
                const std::string input = core::fmt_g(*a);
                const bool differs = std::abs(*a - *e) > 0.000001;
                if (field == "height_mm" && op == ">" && core::contains_any(text, {"以外", "超过", "大于"})) continue;
                if (op == "STEP") continue;
                if (op == "BASE") {
                    if (differs && !is_adjustment) {
                        if (has_adjustment) {
                            routed["parameter_route_status"] = "BASE_REQUIRES_ADJUSTMENT";
                        } else {
                            conflicts.push_back("PDF基准" + name + "为" + expected + "mm，输入为" + input + "mm");
                        }
                    }
                } else if (op == "<=" && *a > *e) {
                    conflicts.push_back("PDF" + name + "上限为" + expected + "mm，输入为" + input + "mm");
                } else if (op == ">=" && *a < *e) {
                    conflicts.push_back("PDF" + name + "下限为" + expected + "mm，输入为" + input + "mm");
                } else if (op == ">" && *a <= *e) {
                    conflicts.push_back("PDF" + name + "下限（不含）为" + expected + "mm，输入为" + input + "mm");
                } else if (op == "=" && differs) {
                    conflicts.push_back("PDF" + name + "为" + expected + "mm，输入为" + input + "mm");
                }
            } else if (field == "construction_method") {
                if (!core::contains(text, core::as_text(value))) missing.emplace_back("construction_method");
            } else if (field == "layer_count") {
                if (core::get(attributes, "layers").is_null() && !layer_count_text.test(text)) {
                    missing.emplace_back("layer_count");
                }
            }
        }
        if (!conflicts.empty()) {
            routed["parameter_route_status"] = "CONFLICT";
            routed["parameter_route_conflicts"] = core::to_json_list(conflicts);
            route.excluded.push_back(std::move(routed));
            continue;
        }
        if (!core::truthy_at(routed, "parameter_route_status")) {
            routed["parameter_route_status"] = missing.empty() ? "RESOLVED" : "MISSING";
        }
        routed["parameter_route_missing_fields"] = core::to_json_list(missing);
        all_missing.insert(missing.begin(), missing.end());
        route.allowed.push_back(std::move(routed));
    }
    route.missing_fields.assign(all_missing.begin(), all_missing.end());
    return route;
}

std::string knowledge_trust_level(const Json& relation) {
    if (core::get_text(relation, "review_status") != "VERIFIED") return "PENDING_HUMAN_REVIEW";
    const std::string method = core::get_text(relation, "verification_method");
    if (method == "HUMAN_PDF_REVIEW") return "HUMAN_PROFESSIONAL_VERIFIED";
    if (method == "AUTOMATED_PDF_EVIDENCE") return "PDF_EVIDENCE_VERIFIED";
    return "PENDING_HUMAN_REVIEW";
}

}  // namespace yh::catalogue
