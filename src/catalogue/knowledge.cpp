/*
 * Looks up the reviewed relation between a bill code and a quota code in a manifest, writes its
 * evidence into link objects, and sums up a search result's relations as one status. Codes are
 * normalised into a key, which a view of the manifest resolves together with discipline and
 * editions; when that view fails, the manifest is read afresh. A lookup object takes its view
 * once, at construction, and uses it for every later search, while the free functions build a
 * lookup for a single call. Attaching adds a check that the relation still belongs to the link's
 * records.
 */
#include "catalogue/knowledge.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <set>

#include "catalogue/knowledge_index.h"
#include "catalogue/knowledge_owned_pdfs.h"
#include "catalogue/knowledge_warnings.h"
#include "core/text.h"
#include "foundation/paths.h"

namespace yh::catalogue {

namespace fs = std::filesystem;

fs::path knowledge_manifest_path() { return foundation::manifests_dir() / "bill-quota-knowledge.json"; }

// The counts are written only when set, so a missing count stays distinct from zero: an empty
// quota pool yields `candidate_quota_count` 0, while NO_RELIABLE_BILL yields neither count.
Json RelationDiagnostic::to_dict() const {
    Json out = Json::object();
    out["status"] = status;
    out["reason"] = reason;
    if (verified_relation_count) out["verified_relation_count"] = *verified_relation_count;
    if (candidate_quota_count) out["candidate_quota_count"] = *candidate_quota_count;
    return out;
}

// Strips the text, then drops one trailing "-000", so " 010101001-000 " and "010101001" give the
// same key. Other suffixes, such as "-001", stay part of the code.
std::string normalize_code(const Json& value) {
    std::string code = core::strip(core::as_text(value));
    if (core::ends_with(code, "-000")) code.erase(code.size() - 4);
    return code;
}

// A kept relation that cannot be read back (the file failed underneath the
// descriptor) is looked up in a fresh reading instead.
std::vector<Json> load_knowledge(const fs::path& manifest_path) {
    try {
        return knowledge_detail::knowledge_view(manifest_path).all();
    } catch (const std::exception&) {
        // This second reading is not guarded: if it throws as well, the exception reaches the
        // caller.
        return knowledge_detail::read_fresh(manifest_path).all();
    }
}

// Matches by codes, discipline and editions alone; the comparison of record ids that attach()
// makes is not applied here.
std::optional<Json> relation_for(const Json& bill_code, const Json& quota_code, std::string_view discipline,
                                 std::string_view quota_edition, std::string_view bill_edition,
                                 const fs::path& manifest_path) {
    const knowledge_detail::Found found =
        KnowledgeLookup(manifest_path).find(bill_code, quota_code, discipline, quota_edition, bill_edition);
    if (!found) return std::nullopt;
    return found->relation();
}

// Reads the view ahead of the first lookup and discards the result, so it returns early unless
// knowledge is kept, the manifest is a regular file and the current registry view has hashes. A
// failed reading is swallowed.
void prepare_knowledge(const fs::path& manifest_path) {
    const std::optional<knowledge_detail::FileState> state = knowledge_detail::file_state(manifest_path);
    if (!knowledge_detail::keeps_knowledge() || !state || !state->regular) return;
    if (!knowledge_detail::RegistryView::current().hashes) return;
    try {
        knowledge_detail::knowledge_view(manifest_path);
    } catch (const std::exception&) {
        // The lookup that needs the relation reads it again and says why.
    }
}

struct KnowledgeLookup::Reading {
    knowledge_detail::KnowledgeView view;
};

// A failed reading does not stop construction: `reading_` stays empty and find() goes straight to
// the fresh reading. The view is read from `path_` because the parameter has already been moved
// from.
KnowledgeLookup::KnowledgeLookup(fs::path manifest_path) : path_(std::move(manifest_path)) {
    try {
        reading_ = std::make_unique<const Reading>(Reading{knowledge_detail::knowledge_view(path_)});
    } catch (const std::exception&) {
        // Each lookup reads the manifest afresh instead.
    }
}

KnowledgeLookup::~KnowledgeLookup() = default;

// A kept relation that cannot be read back (the file failed underneath the
// descriptor) is looked up in a fresh reading instead.
std::shared_ptr<const detail::FoundRelation> KnowledgeLookup::find(const Json& bill_code, const Json& quota_code,
                                                                   std::string_view discipline,
                                                                   std::string_view quota_edition,
                                                                   std::string_view bill_edition) const {
    // Both codes are normalised before they are joined, so a caller may pass them with or without
    // "-000".
    const std::string key = knowledge_detail::codes_key(normalize_code(bill_code), normalize_code(quota_code));
    if (reading_) {
        try {
            return reading_->view.first(key, discipline, quota_edition, bill_edition);
        } catch (const std::exception&) {
        }
    }
    return knowledge_detail::read_fresh(path_).first(key, discipline, quota_edition, bill_edition);
}

namespace {

// A relation counts when its codes are those of the records its ids name:
// one whose codes were changed after review (so that they lead to another
// record) is no evidence for the record found under them.
bool names_link_records(const Json& relation, const Json& link, const RecordCodes& record_codes) {
    // True when the relation and the link name different records and the relation's code is not
    // that of the record it names. With relation id Q1, link id Q2 and code "A-1", a stored code
    // "A-1-000" for Q1 still agrees. Without `record_codes`, or when it knows no such id,
    // differing ids count as disagreement.
    const auto codes_disagree = [&](const char* id_key, const char* code_key) {
        const std::string named = core::get_text(relation, id_key);
        const std::string here = core::get_text(link, id_key);
        if (here.empty() || named == here) return false;  // the link is the record it names
        const std::optional<std::string> stored = record_codes ? record_codes(named) : std::nullopt;
        return !stored || normalize_code(Json(*stored)) != normalize_code(core::get(relation, code_key));
    };
    if (!codes_disagree("quota_record_id", "quota_code") && !codes_disagree("bill_record_id", "bill_code")) return true;
    // Shared by all lookups and threads, so the same mismatch is logged once per process. The lock
    // covers only the insertion and is released before logging.
    static std::mutex warned_lock;
    static std::set<std::string> warned;
    const std::string what = core::get_text(relation, "bill_code") + "->" + core::get_text(relation, "quota_code") +
                             " names " + core::get_text(relation, "bill_record_id") + " and " +
                             core::get_text(relation, "quota_record_id") + ", the catalogue's records are " +
                             core::get_text(link, "bill_record_id") + " and " + core::get_text(link, "quota_record_id");
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(warned_lock);
        first = warned.insert(what).second;
    }
    if (first) knowledge_detail::knowledge_log().warning("relation " + what + "; not counted");
    return false;
}

}  // namespace

Json& KnowledgeLookup::attach(Json& link, const Json& bill_code, const RecordCodes& record_codes) const {
    // The link's plain `edition` stands in for whichever of the two specific editions it lacks.
    const std::string quota_edition = core::get_text_truthy(link, "quota_edition", core::get_text(link, "edition"));
    const std::string bill_edition = core::get_text_truthy(link, "standard_edition", core::get_text(link, "edition"));
    knowledge_detail::Found found =
        find(bill_code, core::get(link, "code"), core::get_text(link, "discipline"), quota_edition, bill_edition);
    // A relation that fails the record check is dropped here and then treated exactly like one
    // that was not found.
    if (found && !names_link_records(found->relation(), link, record_codes)) found.reset();
    if (!found) {
        link["review_status"] = "PENDING_HUMAN_REVIEW";
        link["relation_evidence_status"] = "RELATION_MISSING";
        return link;
    }
    // Runs before the first write to the link, so an exception from here or from the lookup leaves
    // the link unchanged.
    found->check_evidence();
    const Json& relation = found->relation();
    for (const char* key : {"role", "parameter_conditions", "applicability", "exclusions", "source_pdf", "source_pages",
                            "production_provenance", "evidence", "evidence_hash", "review_note", "review_status"}) {
        link[key] = core::get(relation, key);
    }
    link["relation_evidence_status"] = "VERIFIED";
    return link;
}

Json& attach_relation_evidence(Json& link, const Json& bill_code, const fs::path& manifest_path,
                               const RecordCodes& record_codes) {
    return KnowledgeLookup(manifest_path).attach(link, bill_code, record_codes);
}

// The first case that fits wins, so the order matters. Two links, one VERIFIED and one pending,
// give a verified count of 1; if both are pending and four quotas are present, the result is
// QUOTA_IN_POOL_BUT_NOT_VERIFIED with 4. The bill code matters only once links and quotas have
// settled nothing.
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
    // Also true for an empty list, which is why the first case tests for links as well. A single
    // link carrying `review_status` rules that case out for the whole result.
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

// Both fields must match exactly: a VERIFIED relation with an absent or unknown method still ranks
// as PENDING_HUMAN_REVIEW.
std::string knowledge_trust_level(const Json& relation) {
    if (core::get_text(relation, "review_status") != "VERIFIED") return "PENDING_HUMAN_REVIEW";
    const std::string method = core::get_text(relation, "verification_method");
    if (method == "HUMAN_PDF_REVIEW") return "HUMAN_PROFESSIONAL_VERIFIED";
    if (method == "AUTOMATED_PDF_EVIDENCE") return "PDF_EVIDENCE_VERIFIED";
    return "PENDING_HUMAN_REVIEW";
}

}  // namespace yh::catalogue
