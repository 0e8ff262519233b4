/*
 * Chooses which bills and quotas of a result may be offered as candidates, gives each a uniform
 * view, and reports how far proposals cover their work items. The pool is filled in order of
 * priority: retrieved records, semantic hits, and records the proposals already selected, with
 * quotas also drawn from links of the selected bills. A shared set of seen ids makes the first
 * view of a record the one that stays. Padding and diagnostic items are screened out by one
 * admission test, and the id lists in the pool are taken from the finished views. The coverage
 * matrix works separately, from the result's records and the proposals' lines.
 */
#include "ai/candidate_pool.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/regex.h"
#include "core/text.h"

namespace yh::ai {

namespace {

using core::Regex;

// Compared with upper-cased values, so new entries in this list and the next must be upper case.
constexpr std::string_view RUNTIME_PADDING_CLASSES[] = {"CHANNEL_BACKFILL", "DEFAULT_DB_ORDER", "FALLBACK_CANDIDATE",
                                                        "ZERO_SCORE_PADDING", "LEXICOGRAPHIC_ID_ORDER"};
constexpr std::string_view DIAGNOSTIC_ONLY_LAYERS[] = {"DIAGNOSTIC_FALLBACK", "FALLBACK_DIAGNOSTIC",
                                                       "LEGACY_DIAGNOSTIC_FALLBACK"};

template <std::size_t N>
bool listed(const std::string_view (&list)[N], std::string_view value) {
    return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

// True only for a real boolean of that value. A missing key, null or a number is no match, so an
// item that says nothing about positive_evidence is still admitted.
bool exactly(const Json& map, std::string_view key, bool value) {
    const Json& v = core::get(map, key);
    return v.is_boolean() && v.get<bool>() == value;
}

// Padding, fallback and diagnostic-only records never reach a model.
bool runtime_candidate_allowed(const Json& item) {
    if (!item.is_object()) return false;
    if (exactly(item, "positive_evidence", false)) return false;
    if (listed(RUNTIME_PADDING_CLASSES, core::to_upper(core::get_text_truthy(item, "padding_classification")))) {
        return false;
    }
    // The first of these fields that is set decides the layer; the ones after it are not
    // consulted.
    std::string layer;
    for (std::string_view key : {"candidate_layer", "pool_layer", "runtime_layer", "source_layer"}) {
        layer = core::get_text_truthy(item, key);
        if (!layer.empty()) break;
    }
    if (listed(DIAGNOSTIC_ONLY_LAYERS, core::to_upper(layer))) return false;
    return !exactly(item, "diagnostic_fallback", true) && !exactly(item, "legacy_diagnostic_fallback", true);
}

// Record ids the proposals already use, without repeats and in order of first appearance.
struct SelectedIds {
    std::vector<std::string> bills;
    std::vector<std::string> quotas;
};

void add_once(std::vector<std::string>& list, const std::string& id) {
    if (!id.empty() && std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
}

// Review candidates count as selected too, so a quota that is only up for review can still enter
// the pool past the limits.
SelectedIds selected_ids(const Json& result) {
    SelectedIds out;
    for (const Json& proposal : core::get_list(result, "proposals")) {
        add_once(out.bills, core::get_text_truthy(proposal, "bill_record_id"));
        for (std::string_view group : {"quota_lines", "review_candidates"}) {
            for (const Json& line : core::get_list(proposal, group)) {
                if (line.is_object()) add_once(out.quotas, core::get_text_truthy(line, "record_id"));
            }
        }
    }
    return out;
}

const Json& value_or_null(const Json& item, std::string_view key) { return core::get(item, key); }

// Returns a copy, so a temporary is fine as the fallback. The fallback replaces any falsy value,
// not just a missing key.
Json truthy_or(const Json& item, std::string_view key, Json fallback) {
    const Json& value = core::get(item, key);
    return core::truthy(value) ? value : fallback;
}

Json map_or_empty(const Json& item, std::string_view key) { return core::get_map(item, key); }
Json list_or_empty(const Json& item, std::string_view key) { return core::get_list(item, key); }

// The fixed view of one candidate. `source` is "bill", "retrieval" or "relation".
Json candidate_view(const Json& item, const std::string& record_id, std::string_view source) {
    // The three sources differ in which field holds the edition, in the default channel and in
    // whether roles apply; the rest of the view is filled alike.
    const bool bill = source == "bill";
    const bool relation = source == "relation";
    Json out = Json::object();
    out["record_id"] = record_id;
    out["code"] = value_or_null(item, "code");
    out["title"] = value_or_null(item, "title");
    out["unit"] = value_or_null(item, "unit");
    out["discipline"] = value_or_null(item, "discipline");
    // On a link the quota's edition stands under quota_edition, whereas bills and quotas use
    // edition.
    out["edition"] = value_or_null(item, relation ? "quota_edition" : "edition");
    if (core::truthy_at(item, "standard_edition")) {
        out["standard_edition"] = core::get(item, "standard_edition");
    } else {
        // A bill's own edition is its standard edition. For a quota or link the standard edition
        // stays null rather than borrowing the quota's edition.
        out["standard_edition"] = bill ? value_or_null(item, "edition") : Json(nullptr);
    }
    if (core::truthy_at(item, "quota_edition")) {
        out["quota_edition"] = core::get(item, "quota_edition");
    } else {
        // The mirror case: a bill has no quota edition, while a quota's own edition serves as one.
        out["quota_edition"] = bill ? Json(nullptr) : value_or_null(item, "edition");
    }
    out["chapter"] = truthy_or(item, "chapter", truthy_or(core::get(item, "metadata"), "chapter", nullptr));
    out["characteristics"] = truthy_or(item, "characteristics", "");
    out["work_content"] = truthy_or(item, "work_content", "");
    // The remark is preferred, then the condition text, then an empty string; condition_text is
    // also kept under its own key below.
    out["description"] = truthy_or(item, "remark", truthy_or(item, "condition_text", ""));
    out["condition_text"] = truthy_or(item, "condition_text", "");
    out["reference"] = truthy_or(item, "reference", nullptr);
    out["pdf_page"] = value_or_null(item, "pdf_page");
    out["data_basis"] = truthy_or(item, "data_basis", "structured_catalog");
    out["candidate_source"] = std::string(source);

    std::vector<std::string> channels;
    for (const Json& channel : core::get_list(item, "retrieval_channels")) {
        if (core::truthy(channel)) channels.push_back(core::as_text(channel));
    }
    channels = core::dedupe(channels);
    // The channel list is never left empty: a link falls back to "Relation", a bill or retrieved
    // quota to "FTS".
    if (channels.empty()) channels.push_back(relation ? "Relation" : "FTS");
    out["retrieval_channels"] = core::to_json_list(channels);

    const std::vector<std::string> roles =
        bill ? std::vector<std::string>() : quota_role_candidates(core::get_text(item, "title"));
    out["role_candidates"] = core::to_json_list(roles);
    if (bill) {
        out["role"] = "";
    } else {
        const std::string role = core::get_text_truthy(item, "role");
        // Without a stated role the first role derived from the title is used. front() relies on
        // quota_role_candidates returning at least one role, so a new branch there must not return
        // an empty list.
        out["role"] = role.empty() ? roles.front() : role;
    }
    out["applicability"] = map_or_empty(item, "applicability");
    out["exclusions"] = map_or_empty(item, "exclusions");
    // An item without a status is shown as pending and its relation as unverified, so silence is
    // not read as approval.
    out["review_status"] = truthy_or(item, "review_status", "PENDING_HUMAN_REVIEW");
    out["relation_evidence_status"] = truthy_or(item, "relation_evidence_status", "UNVERIFIED");
    out["source_pdf"] = list_or_empty(item, "source_pdf");
    out["source_pages"] = list_or_empty(item, "source_pages");
    out["evidence_hash"] = truthy_or(item, "evidence_hash", "");
    out["conflicts"] = list_or_empty(item, "conflicts");
    return out;
}

std::string record_id_of(const Json& item) { return core::get_text_truthy(item, "record_id"); }

// An empty wanted value matches everything, so a result without a discipline or edition is not
// filtered by it.
bool matches(const Json& item, std::string_view key, const std::string& wanted) {
    return wanted.empty() || core::get_text(item, key) == wanted;
}

// entity_type wins over type when both are set.
std::string semantic_type(const Json& item) {
    const std::string type = core::get_text_truthy(item, "entity_type");
    return type.empty() ? core::get_text_truthy(item, "type") : type;
}

// The first `cap` admitted items that pass `keep`, as pointers.
template <typename Keep>
void take_admitted(const Json& items, int cap, std::vector<const Json*>& out, Keep keep) {
    // Counts only the items taken, so rejected ones use up no room. Each call has its own count:
    // two calls with a cap of 10 on the same vector can leave 20 entries. The pointers lead into
    // items, which must not change while they are in use.
    int taken = 0;
    for (const Json& item : items) {
        if (taken >= cap) break;
        if (!runtime_candidate_allowed(item) || !keep(item)) continue;
        out.push_back(&item);
        ++taken;
    }
}

// Builds the views of the first item per non-empty record id.
void append_unique_views(const std::vector<const Json*>& items, std::string_view source, Json& views,
                         std::set<std::string>& seen) {
    // The earliest item of an id supplies the view, so the order in which callers fill the vector
    // is the order of preference. Items without an id are skipped, and seen carries the ids on to
    // later steps.
    for (const Json* item : items) {
        const std::string id = record_id_of(*item);
        if (id.empty() || !seen.insert(id).second) continue;
        views.push_back(candidate_view(*item, id, source));
    }
}

Json ids_of(const Json& views) {
    Json ids = Json::array();
    for (const Json& view : views) ids.push_back(core::get(view, "record_id"));
    return ids;
}

}  // namespace

// Reads the possible roles of a quota from words in its title, the first being the default. The
// tests run from narrow to broad and the first hit returns, so their order is part of the result:
// a title with both 运输 and 摊铺 is transport, and 养护 with 每增加 is curing, not adjustment.
std::vector<std::string> quota_role_candidates(std::string_view title_in) {
    const std::string title(title_in);
    // Needs 运输 together with an increment word, in either order. "运输每增运1km" is a
    // transport_adjustment, while "每增运1km" alone falls through to plain transport.
    static const Regex transport_adjustment("运输.*(?:每增|增运)|(?:每增|增运).*运输");
    static const Regex transport("每增运|增运|运距|运输|装运");
    static const Regex increment("每增减|每增加|每减少|每增|增减");
    static const Regex curing("养生|养护");
    static const Regex adjustment("每增减|每增加|每减少|每增|增减|增加一层|第二层");
    static const Regex supplement("附加|保护层|基层处理|泵送|脚手|模板");
    if (transport_adjustment.test(title)) return {"transport_adjustment"};
    if (transport.test(title)) return {"transport"};
    const bool paving = core::contains(title, "摊铺");
    // "摊铺每增减1cm" becomes paving_adjustment, but "摊铺第二层" stays paving with main as second choice,
    // because the layer words belong only to the later adjustment pattern.
    if (paving && increment.test(title)) return {"paving_adjustment"};
    if (paving) return {"paving", "main"};
    if (curing.test(title)) return {"curing", "supplement"};
    if (adjustment.test(title)) return {"adjustment"};
    if (core::contains(title, "换算")) return {"conversion"};
    if (supplement.test(title)) return {"supplement", "main"};
    return {"main"};
}

// Assembles the pool in stages. The limits bound each retrieval stage, not the total: selected
// records and quotas linked to selected bills are added on top, so the lists can be longer than
// the limits. Everything is held as pointers into the result until the views are built.
Json build_ai_candidate_pool(const Json& result, int bill_limit, int quota_limit) {
    const std::string discipline = core::get_text(result, "discipline");
    const std::string standard_edition = core::get_text(result, "standard_edition");
    const std::string quota_edition = core::get_text(result, "quota_edition");
    const Json& bills = core::get_list(result, "bills");
    const Json& quotas = core::get_list(result, "quotas");
    const Json& links = core::get_list(result, "links");
    const Json& semantic = core::get_list(result, "semantic_candidates");

    std::map<std::string, const Json*> bill_index;
    std::map<std::string, const Json*> quota_index;
    std::map<std::string, const Json*> link_index;
    for (const Json& bill : bills) {
        if (bill.is_object()) bill_index[core::get_text(bill, "record_id")] = &bill;
    }
    for (const Json& quota : quotas) {
        if (quota.is_object()) quota_index[core::get_text(quota, "record_id")] = &quota;
    }
    for (const Json& link : links) {
        // emplace keeps the first link of a quota, whereas the assignments for bills and quotas
        // above keep the last record of an id.
        if (link.is_object()) link_index.emplace(core::get_text(link, "quota_record_id"), &link);
    }
    const SelectedIds selected = selected_ids(result);
    // A limit of zero or less works as one, though the pool reports the value that was passed in.
    const int bill_cap = std::max(1, bill_limit);
    const int quota_cap = std::max(1, quota_limit);

    std::vector<const Json*> bill_items;
    take_admitted(bills, bill_cap, bill_items, [&](const Json& bill) {
        return matches(bill, "discipline", discipline) && matches(bill, "edition", standard_edition);
    });
    // Semantic hits are picked by their type and have a cap of their own. They come after the
    // direct matches, so a bill found both ways keeps its direct view.
    take_admitted(semantic, bill_cap, bill_items, [](const Json& item) { return semantic_type(item) == "bill_item"; });
    // Selected bills ignore the cap but still have to pass the admission test. One already present
    // is dropped when the views are built.
    for (const std::string& id : selected.bills) {
        const auto at = bill_index.find(id);
        if (at != bill_index.end() && runtime_candidate_allowed(*at->second)) bill_items.push_back(at->second);
    }
    Json bill_views = Json::array();
    std::set<std::string> seen_bills;
    append_unique_views(bill_items, "bill", bill_views, seen_bills);

    std::vector<const Json*> quota_items;
    take_admitted(quotas, quota_cap, quota_items, [&](const Json& quota) {
        return matches(quota, "discipline", discipline) && matches(quota, "edition", quota_edition);
    });
    take_admitted(semantic, quota_cap, quota_items,
                  [](const Json& item) { return semantic_type(item) == "quota_item"; });
    Json quota_views = Json::array();
    std::set<std::string> seen_quotas;
    append_unique_views(quota_items, "retrieval", quota_views, seen_quotas);

    // Compares a link by its quota edition, not its edition; shared by the two link stages below.
    auto link_in_scope = [&](const Json& link) {
        return matches(link, "discipline", discipline) && matches(link, "quota_edition", quota_edition);
    };
    const std::set<std::string> selected_bills(selected.bills.begin(), selected.bills.end());
    // Adds the quotas linked to selected bills, so the pool holds alternatives for a chosen bill
    // even if retrieval did not return them.
    for (const Json& link : links) {
        if (!runtime_candidate_allowed(link)) continue;
        const std::string quota_id = core::get_text_truthy(link, "quota_record_id");
        if (quota_id.empty() || seen_quotas.count(quota_id)) continue;
        if (!selected_bills.count(core::get_text_truthy(link, "bill_record_id")) || !link_in_scope(link)) continue;
        seen_quotas.insert(quota_id);
        const auto own = quota_index.find(quota_id);
        // The quota's own record is shown when the result holds one; otherwise the link itself
        // supplies the fields and the view is marked as a relation.
        if (own != quota_index.end()) {
            quota_views.push_back(candidate_view(*own->second, quota_id, "retrieval"));
        } else {
            quota_views.push_back(candidate_view(link, quota_id, "relation"));
        }
    }
    // Runs last, so it only adds selected quotas that no earlier stage brought in.
    for (const std::string& quota_id : selected.quotas) {
        if (seen_quotas.count(quota_id)) continue;
        const auto own = quota_index.find(quota_id);
        if (own != quota_index.end() && runtime_candidate_allowed(*own->second)) {
            seen_quotas.insert(quota_id);
            quota_views.push_back(candidate_view(*own->second, quota_id, "retrieval"));
            continue;
        }
        // A selected quota without a record of its own stays citable through
        // its link, when the link is admitted and in scope.
        const auto link = link_index.find(quota_id);
        if (link != link_index.end() && runtime_candidate_allowed(*link->second) && link_in_scope(*link->second)) {
            seen_quotas.insert(quota_id);
            quota_views.push_back(candidate_view(*link->second, quota_id, "relation"));
        }
    }

    Json pool = Json::object();
    pool["version"] = std::string(AI_CANDIDATE_POOL_VERSION);
    pool["bill_limit"] = bill_limit;
    pool["quota_limit"] = quota_limit;
    pool["discipline"] = core::get(result, "discipline");
    pool["standard_edition"] = core::get(result, "standard_edition");
    pool["quota_edition"] = core::get(result, "quota_edition");
    // The ids are read before the views are moved into the pool; the moved-from arrays could not
    // supply them afterwards.
    Json bill_ids = ids_of(bill_views);
    Json quota_ids = ids_of(quota_views);
    pool["bills"] = std::move(bill_views);
    pool["quotas"] = std::move(quota_views);
    pool["allowed_bill_record_ids"] = std::move(bill_ids);
    pool["allowed_quota_record_ids"] = std::move(quota_ids);
    Json queries = Json::object();
    queries["original_query"] =
        core::truthy_at(result, "original_query") ? core::get(result, "original_query") : core::get(result, "query");
    queries["canonical_query"] = core::get(result, "canonical_query");
    queries["semantic_rewrites"] = core::get_list(result, "semantic_rewrites");
    pool["retrieval_queries"] = std::move(queries);
    return pool;
}

// Reuses the pool stored in the result, so its ids stay as they were first offered. An empty one
// is replaced by a fresh build with the default limits, which is returned but not written back.
Json pool_of(const Json& result) {
    const Json& pool = core::get_map(result, "ai_candidate_pool");
    return pool.empty() ? build_ai_candidate_pool(result) : pool;
}

// ---- coverage -------------------------------------------------------------------------

Json build_coverage_matrix(const Json& result, const Json& proposals) {
    // The first record to claim an id keeps it, in the order bills, quotas, links. A link is thus
    // found under its quota's id only when no quota record holds that id.
    std::map<std::string, const Json*> records;
    for (std::string_view group : {"bills", "quotas", "links"}) {
        for (const Json& entry : core::get_list(result, group)) {
            if (!entry.is_object()) continue;
            for (std::string_view key : {"record_id", "quota_record_id"}) {
                const std::string id = core::get_text_truthy(entry, key);
                if (!id.empty()) records.emplace(id, &entry);
            }
        }
    }
    // Work items with an open question; an uncovered requirement of theirs is waiting for an
    // answer rather than missing.
    std::set<std::string> asked;
    for (const Json& question : core::get_list(result, "clarification_questions")) {
        asked.insert(core::get_text(question, "work_item_id"));
    }

    static const Regex needs_adjustment("两层|二层|双层|每增|增厚");
    static const Regex needs_transport("运输|运距");
    static const Regex curing_words("养生|养护");
    static const Regex paving_words("摊铺");

    Json rows = Json::array();
    if (!proposals.is_array()) return rows;
    for (const Json& proposal : proposals) {
        const std::string work_item_id = core::get_text(proposal, "work_item_id");
        std::vector<const Json*> lines;
        for (const Json& line : core::get_list(proposal, "quota_lines")) {
            if (line.is_object()) lines.push_back(&line);
        }
        // Stays empty when no work item has this id, and the proposal is then checked for a main
        // quota only.
        std::string span;
        for (const Json& item : core::get_list(result, "work_items")) {
            if (item.is_object() && core::get_text(item, "id") == work_item_id) {
                span = core::get_text(item, "source_span");
                break;
            }
        }
        // A main quota is required of each proposal; the other requirements follow from words in
        // the source span. A span with 运输 and 摊铺 gives main, transport and paving, so three rows.
        std::vector<std::string_view> requirements = {"main"};
        if (needs_adjustment.test(span)) requirements.push_back("adjustment");
        if (needs_transport.test(span)) requirements.push_back("transport");
        if (core::contains(span, "摊铺")) requirements.push_back("paving");
        if (curing_words.test(span)) requirements.push_back("curing");

        // A line's text, each part from its catalogue record where that has one.
        auto line_text = [&](const Json& line) {
            const auto at = records.find(core::get_text_truthy(line, "record_id"));
            std::vector<std::string> parts;
            for (std::string_view key : {"title", "work_content", "description"}) {
                // The fallback works field by field: a record with a title but no work content
                // supplies the title, and the line supplies the rest.
                std::string text = at != records.end() ? core::get_text_truthy(*at->second, key) : std::string();
                parts.push_back(text.empty() ? core::get_text(line, key) : text);
            }
            return core::join(parts, " ");
        };

        for (std::string_view requirement : requirements) {
            Json direct = Json::array();
            Json by_content = Json::array();
            for (const Json* line : lines) {
                const std::string role = core::get_text(*line, "role");
                // A paving adjustment also meets the general adjustment requirement.
                if (role == requirement || (requirement == "adjustment" && role == "paving_adjustment")) {
                    // Only paving and curing can be met through the text of a main line, because
                    // one main quota may include that work. Adjustment and transport need a line
                    // with the role itself.
                    direct.push_back(core::get(*line, "record_id"));
                } else if (role == "main" && ((requirement == "paving" && paving_words.test(line_text(*line))) ||
                                              (requirement == "curing" && curing_words.test(line_text(*line))))) {
                    by_content.push_back(core::get(*line, "record_id"));
                }
            }
            Json row = Json::object();
            row["work_item_id"] = work_item_id;
            row["work_requirement"] = std::string(requirement);
            const bool explicit_role = !direct.empty();
            const bool covered = explicit_role || !by_content.empty();
            // Lines with the explicit role take precedence; those matched by content are listed
            // only when there are none.
            row["covered_by"] = explicit_role ? direct : by_content;
            row["coverage_basis"] = explicit_role ? "explicit_role" : covered ? "main_work_content" : "none";
            // For example, a curing requirement with no matching line is "needs_clarification" if
            // its work item has a question open, otherwise "missing".
            row["status"] = covered ? "covered" : asked.count(work_item_id) ? "needs_clarification" : "missing";
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

}  // namespace yh::ai
