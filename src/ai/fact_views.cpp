/*
 * Turns candidate records and results into bounded JSON inputs for a review and a final audit.
 * bounded_candidate_pool cuts the pool and lists the allowed record ids; build_candidate_fact_pack
 * turns the kept records into views of a common shape and measures them; build_review_input and
 * build_final_audit_input join that pack with work items, relations and parameters. Both builders
 * read the allowed id lists from the pool they are given, so bounding comes first.
 * understand_to_semantic stands apart and reshapes a reading's work items into another layout. No
 * state is kept between calls.
 */
#include "ai/fact_views.h"

#include <algorithm>
#include <set>
#include <vector>

#include "ai/answer_checks.h"
#include "ai/semantic_fields.h"
#include "core/text.h"

namespace yh::ai {

namespace detail {

// The text is stripped before it is cut, so leading blanks do not use up the limit. A value that
// core::truthy rejects gives an empty text, which callers here treat as missing.
std::string trim_text(const Json& value, std::size_t limit) {
    if (!core::truthy(value)) return {};
    return core::prefix(core::strip(core::as_text(value)), limit);
}

}  // namespace detail

namespace {

using detail::trim_text;

constexpr std::string_view FACT_AUTHORITY = "LOCAL_PRODUCTION_DB";
// The audit reports a field as lost when a view lacks its key. candidate_fact_view writes all of
// these, so a name added here must be added there too, or every view will count as lacking it.
constexpr std::string_view CRITICAL_FIELDS[] = {"work_content", "catalog_path", "parameter_constraints",
                                                "project_characteristics", "application_scope"};

// The result is a text whatever the record held, so view fields made through this helper keep one
// type and are empty when there is no value.
std::string capped(const Json& map, std::initializer_list<std::string_view> keys, std::size_t limit) {
    return trim_text(first_filled(map, keys), limit);
}

// Where a record comes from, with only the file names of its source PDFs.
Json source_provenance(const Json& record) {
    Json files = Json::array();
    for (const Json& entry : core::get_list(record, "source_pdf")) {
        // Backslashes become slashes first, so one search finds the last separator in either path
        // style: docs\norms\a.pdf becomes docs/norms/a.pdf and leaves a.pdf.
        const std::string path = core::replace_all(trim_text(entry, 200), "\\", "/");
        const std::size_t slash = path.rfind('/');
        std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        // A path that ends in a separator leaves no name and is dropped.
        if (!name.empty()) files.push_back(std::move(name));
    }
    Json out = Json::object();
    out["authority"] = std::string(FACT_AUTHORITY);
    const std::string basis = trim_text(core::get(record, "data_basis"), 100);
    out["data_basis"] = basis.empty() ? "structured_catalog" : basis;
    out["source_pdf"] = std::move(files);
    out["source_pages"] = core::get_list(record, "source_pages");
    out["evidence_hash"] = trim_text(core::get(record, "evidence_hash"), 128);
    return out;
}

std::string selected_bill_id(const Json& proposal) { return core::get_text_truthy(proposal, "bill_record_id"); }

// Copies of the pool's map entries: the first `limit`, then every selected
// one beyond the cut, each id once.
Json bounded(const Json& entries, int limit, const std::set<std::string>& selected) {
    Json kept = Json::array();
    std::set<std::string> kept_ids;
    std::vector<const Json*> maps;
    for (const Json& entry : entries) {
        if (entry.is_object()) maps.push_back(&entry);
    }
    // A negative limit counts as zero, which leaves just the selected entries.
    const std::size_t cut = static_cast<std::size_t>(std::max(0, limit));
    for (std::size_t i = 0; i < maps.size() && i < cut; ++i) {
        kept.push_back(*maps[i]);
        kept_ids.insert(core::get_text(*maps[i], "record_id"));
    }
    // Selected entries beyond the cut are added in pool order: with entries A, B, C, D, limit 2
    // and D selected, the result is A, B, D. The limit is therefore not a hard maximum. A selected
    // id that the pool does not hold adds nothing.
    for (const Json* entry : maps) {
        const std::string id = core::get_text(*entry, "record_id");
        if (!selected.count(id) || kept_ids.count(id)) continue;
        kept.push_back(*entry);
        kept_ids.insert(id);
    }
    return kept;
}

Json ids_of(const Json& entries) {
    Json ids = Json::array();
    for (const Json& entry : entries) ids.push_back(core::get_text(entry, "record_id"));
    return ids;
}

// Entries that are not maps give no view, so the counts taken from these lists may be lower than
// the length of the pool's lists.
Json views_of(const Json& entries, bool bill) {
    Json views = Json::array();
    for (const Json& entry : entries) {
        if (entry.is_object()) views.push_back(candidate_fact_view(entry, bill));
    }
    return views;
}

std::string joined(const Json& map, std::string_view key) { return core::join(core::get_text_list(map, key), " "); }

// Sorting makes the list independent of the order of the work items; items with an empty id are
// left out.
Json sorted_work_item_ids(const Json& result) {
    std::vector<std::string> ids;
    for (const Json& item : core::get_list(result, "work_items")) {
        const std::string id = core::get_text_truthy(item, "id");
        if (!id.empty()) ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    return core::to_json_list(ids);
}

Json parameter_state(const Json& result) {
    Json out = Json::array();
    for (const Json& item : core::get_list(result, "work_items")) {
        if (!item.is_object()) continue;
        out.push_back(
            Json{{"work_item_id", core::get(item, "id")}, {"attributes", core::get_list(item, "attributes")}});
    }
    return out;
}

// Lists every parameter fact in the pack as a pair of record id and key, bills before quotas. It
// reads the finished views and not the pool, so a pair always points at something the pack
// contains.
Json parameter_fact_refs(const Json& pack) {
    Json refs = Json::array();
    for (std::string_view group : {"bill_candidates", "quota_candidates"}) {
        for (const Json& view : core::get_list(pack, group)) {
            const Json& constraints = core::get(view, "parameter_constraints");
            if (!constraints.is_object()) continue;
            std::vector<std::string> keys;
            for (const auto& [key, value] : constraints.items()) keys.push_back(key);
            // Sorted so that the order does not depend on how the map stores its keys: a view Q1
            // with constraints b and a gives (Q1, a), then (Q1, b).
            std::sort(keys.begin(), keys.end());
            for (const std::string& key : keys) {
                refs.push_back(Json{{"record_id", core::get(view, "record_id")}, {"fact_key", key}});
            }
        }
    }
    return refs;
}

// Sums up all proposals together: one selected bill and one quota line anywhere are enough for the
// first two flags, and one line that is not VERIFIED clears the third. With no lines at all
// `verified` stays true, but `quota` is false, so information_sufficiency still reports the full
// set as not identifiable.
Json local_sufficiency(const Json& result) {
    bool bill = false;
    bool quota = false;
    bool verified = true;
    for (const Json& proposal : core::get_list(result, "proposals")) {
        bill = bill || !selected_bill_id(proposal).empty();
        const Json& lines = core::get_list(proposal, "quota_lines");
        quota = quota || !lines.empty();
        for (const Json& line : lines) verified = verified && core::get_text(line, "review_status") == "VERIFIED";
    }
    return information_sufficiency(bill, quota, verified);
}

}  // namespace

// ---- bounding and views -----------------------------------------------------------------

Json bounded_candidate_pool(const Json& pool, const Json& local_result, int bill_limit, int quota_limit) {
    // The ids the local result already uses are collected first, so that bounding cannot drop a
    // candidate that a proposal depends on.
    std::set<std::string> bill_ids;
    std::set<std::string> quota_ids;
    for (const Json& proposal : core::get_list(local_result, "proposals")) {
        const std::string bill = selected_bill_id(proposal);
        if (!bill.empty()) bill_ids.insert(bill);
        for (const Json& line : core::get_list(proposal, "quota_lines")) {
            const std::string quota = core::get_text_truthy(line, "record_id");
            if (!quota.empty()) quota_ids.insert(quota);
        }
    }
    // Other members of the pool are carried over; the lists below are read from the untouched
    // argument and replace their namesakes in the copy.
    Json out = pool.is_object() ? pool : Json::object();
    const Json bills = bounded(core::get_list(pool, "bills"), bill_limit, bill_ids);
    const Json quotas = bounded(core::get_list(pool, "quotas"), quota_limit, quota_ids);
    out["retrieval_ceiling"] = Json{{"bill", RETRIEVAL_BILL_LIMIT}, {"quota", RETRIEVAL_QUOTA_LIMIT}};
    // Records the limits as passed in. The lists may be longer, because selected records beyond
    // the cut are kept as well.
    out["ai_fact_limits"] = Json{{"bill", bill_limit}, {"quota", quota_limit}};
    out["bills"] = bills;
    out["quotas"] = quotas;
    // The allowed ids come from the bounded lists, so a record that was cut is not allowed either.
    // relation_rows and the review input rely on this match between lists and ids.
    out["allowed_bill_record_ids"] = ids_of(bills);
    out["allowed_quota_record_ids"] = ids_of(quotas);
    return out;
}

// Maps the differing key names of bill and quota records to one set of view keys, each text with
// its own length cap. A missing value becomes an empty text instead of a missing key, which keeps
// the audit's key test meaningful.
Json candidate_fact_view(const Json& candidate, bool bill) {
    Json view = Json::object();
    view["record_id"] = capped(candidate, {"record_id"}, 200);
    view["code"] = capped(candidate, {"code"}, 100);
    view["edition"] = capped(candidate, {"quota_edition", "edition"}, 40);
    view["title"] = capped(candidate, {"title"}, 700);
    view["unit"] = capped(candidate, {"unit"}, 80);
    const std::string catalog_path = capped(candidate, {"chapter", "catalog_path"}, 1200);
    view["catalog_path"] = catalog_path;
    view["project_characteristics"] = capped(candidate, {"characteristics", "project_characteristics"}, 1800);
    view["work_content"] = capped(candidate, {"work_content"}, 1800);
    view["work_family"] = capped(candidate, {"work_family", "family"}, 300);
    const std::string target = capped(candidate, {"target", "target_object"}, 500);
    view["target_object"] = target;
    view["target_element"] = capped(candidate, {"target_element"}, 500);
    view["action"] = capped(candidate, {"action"}, 300);
    view["material"] = capped(candidate, {"material"}, 500);
    view["method"] = capped(candidate, {"method", "construction_method"}, 500);
    // The candidate's own application_scope feeds `location`; the view's application_scope is
    // taken from the description or the condition text. Keep the two apart when renaming keys.
    view["location"] = capped(candidate, {"location", "application_scope"}, 900);
    view["application_scope"] = capped(candidate, {"description", "condition_text"}, 1800);
    const Json& constraints = first_filled(candidate, {"applicability", "parameter_constraints"});
    // An absent value becomes an empty map, so the key is present and parameter_fact_refs simply
    // finds nothing in it. This value is passed on without a length cap.
    view["parameter_constraints"] = constraints.is_null() ? Json::object() : constraints;
    view["possible_roles"] =
        bill ? Json::array() : core::to_json_list(core::get_text_list(candidate, "role_candidates"));
    view["source_provenance"] = source_provenance(candidate);
    // The last key differs by kind and repeats a value already in the view: bills get `target`
    // beside target_object, quotas get book_chapter_catalog beside catalog_path.
    if (bill) {
        view["target"] = target;
    } else {
        view["book_chapter_catalog"] = catalog_path;
    }
    return view;
}

// Measures a pack without changing it. Only the two candidate lists are serialized for the size,
// so counts and other members of the pack are not included in the figure.
Json audit_candidate_fact_pack(const Json& pack) {
    const Json& bills = core::get_list(pack, "bill_candidates");
    const Json& quotas = core::get_list(pack, "quota_candidates");
    Json facts = Json::object();
    facts["bill_candidates"] = bills;
    facts["quota_candidates"] = quotas;
    const std::size_t chars = core::length(core::canonical_json(facts));

    std::vector<const Json*> views;
    for (const Json* group : {&bills, &quotas}) {
        for (const Json& view : *group) views.push_back(&view);
    }
    std::vector<std::string> lost;
    for (std::string_view field : CRITICAL_FIELDS) {
        // One view without the key is enough to list the field as lost. An empty pack loses
        // nothing, since there is no view to test.
        const bool missing =
            std::any_of(views.begin(), views.end(), [&](const Json* v) { return !core::has_key(*v, field); });
        if (missing) lost.emplace_back(field);
    }
    std::sort(lost.begin(), lost.end());
    auto every = [&](auto test) { return std::all_of(views.begin(), views.end(), test); };

    Json audit = Json::object();
    audit["bill_candidate_count"] = bills.size();
    audit["quota_candidate_count"] = quotas.size();
    audit["candidate_fact_count"] = bills.size() + quotas.size();
    audit["serialized_chars"] = chars;
    // Four characters are taken as one token, rounded up: 10 characters give (10 + 3) / 4 = 3.
    audit["prompt_tokens_estimate"] = std::max<std::size_t>(1, (chars + 3) / 4);
    audit["truncated"] = false;
    audit["removed_fields"] = Json::array();
    audit["critical_fields"] = Json::array();
    for (std::string_view field : CRITICAL_FIELDS) audit["critical_fields"].push_back(std::string(field));
    audit["critical_field_loss"] = core::to_json_list(lost);
    audit["critical_field_loss_count"] = lost.size();
    // These two tests look at the value, while the loss list looks at the key. A view with an
    // empty catalog_path therefore causes no loss but makes catalog_path_present false. For a pack
    // without views all three flags are true.
    audit["catalog_path_present"] = every([](const Json* v) { return core::truthy_at(*v, "catalog_path"); });
    audit["work_content_present"] = every([](const Json* v) { return core::truthy_at(*v, "work_content"); });
    audit["parameter_constraints_present"] =
        every([](const Json* v) { return core::has_key(*v, "parameter_constraints"); });
    return audit;
}

Json build_candidate_fact_pack(const Json& pool) {
    Json pack = Json::object();
    pack["bill_candidates"] = views_of(core::get_list(pool, "bills"), true);
    pack["quota_candidates"] = views_of(core::get_list(pool, "quotas"), false);
    pack["bill_count"] = pack["bill_candidates"].size();
    pack["quota_count"] = pack["quota_candidates"].size();
    pack["fact_authority"] = std::string(FACT_AUTHORITY);
    // Comes after the candidate lists are in place, because the audit reads them from the pack.
    pack["context_budget_audit"] = audit_candidate_fact_pack(pack);
    return pack;
}

// An override, when given, replaces the matching flag, including with false. Each of the three
// answers is written under two names, which must stay equal.
Json information_sufficiency(bool bill_selected, bool quota_selected, bool fullset_verified,
                             std::optional<bool> bill_override, std::optional<bool> quota_override,
                             std::optional<bool> fullset_override) {
    const bool bill = bill_override.value_or(bill_selected);
    const bool quota = quota_override.value_or(quota_selected);
    // The default builds on the values after overriding: with all three inputs true and
    // bill_override false, the full set is false too. A fullset_override wins over the other
    // flags.
    const bool fullset = fullset_override.value_or(bill && quota && fullset_verified);
    Json out = Json::object();
    out["BILL_IDENTIFIABLE"] = bill;
    out["QUOTA_IDENTIFIABLE"] = quota;
    out["FULLSET_IDENTIFIABLE"] = fullset;
    out["bill_information_sufficient"] = bill;
    out["quota_information_sufficient"] = quota;
    out["fullset_information_sufficient"] = fullset;
    return out;
}

// ---- role inputs ----------------------------------------------------------------------------

Json build_work_signature(std::string_view raw_input, const Json& understand) {
    Json items = Json::array();
    for (const Json& entry : core::get_list(understand, "work_items")) {
        if (!entry.is_object()) continue;
        Json item = Json::object();
        for (std::string_view key :
             {"work_item_id", "work_family", "target_object", "target_element", "action", "material"}) {
            item[std::string(key)] = core::get_text(entry, key);
        }
        // The lists of methods and locations are flattened into one text each, joined by a space;
        // parameters stay a list.
        item["method"] = joined(entry, "methods");
        item["location"] = joined(entry, "locations");
        item["parameters"] = core::get_list(entry, "parameters");
        item["source_span"] = core::get_text(entry, "source_span");
        items.push_back(std::move(item));
    }
    return Json{{"raw_input", std::string(raw_input)}, {"work_items", std::move(items)}};
}

namespace detail {

// Keeps the links whose bill and quota are both allowed in the pool, so no row refers to a
// candidate that bounding removed. A link with just one allowed end is dropped. The provenance is
// that of the link, not of the two records.
Json relation_rows(const Json& result, const Json& pool) {
    const std::vector<std::string> bill_list = core::get_text_list(pool, "allowed_bill_record_ids");
    const std::vector<std::string> quota_list = core::get_text_list(pool, "allowed_quota_record_ids");
    const std::set<std::string> bills(bill_list.begin(), bill_list.end());
    const std::set<std::string> quotas(quota_list.begin(), quota_list.end());
    Json rows = Json::array();
    for (const Json& link : core::get_list(result, "links")) {
        if (!link.is_object()) continue;
        const std::string bill = core::get_text(link, "bill_record_id");
        const std::string quota = core::get_text(link, "quota_record_id");
        if (!bills.count(bill) || !quotas.count(quota)) continue;
        Json row = Json::object();
        row["bill_record_id"] = bill;
        row["quota_record_id"] = quota;
        row["review_status"] = core::get_text(link, "review_status");
        row["relation_evidence_status"] = core::get_text(link, "relation_evidence_status");
        row["role"] = core::get_text(link, "role");
        row["source_provenance"] = source_provenance(link);
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace detail

// Assembles the review input from three sources: the reading, the local result and the bounded
// pool. The pack is built once and also supplies the parameter references and the budget audit, so
// these describe exactly the candidates being sent.
Json build_review_input(std::string_view raw_input, const Json& understand, const Json& local_result,
                        const Json& bounded_pool) {
    const Json pack = build_candidate_fact_pack(bounded_pool);

    Json local_context = Json::object();
    local_context["work_items"] = core::get_list(local_result, "work_items");
    local_context["clarification_questions"] = core::get_list(local_result, "clarification_questions");
    for (std::string_view key : {"decision_status", "discipline", "actual_retrieval_query"}) {
        local_context[std::string(key)] = core::get_text(local_result, key);
    }

    Json input = Json::object();
    input["raw_input"] = std::string(raw_input);
    input["ai_construction_context"] = understand;
    input["local_construction_context"] = std::move(local_context);
    input["candidate_fact_pack"] = pack;
    input["work_signature"] = build_work_signature(raw_input, understand);
    input["context_budget_audit"] = core::get(pack, "context_budget_audit");
    input["allowed_bill_record_ids"] = core::get_list(bounded_pool, "allowed_bill_record_ids");
    input["allowed_quota_record_ids"] = core::get_list(bounded_pool, "allowed_quota_record_ids");
    // Work item ids, like parameter_state, come from the local result and not from the reading,
    // whose own ids appear in work_signature.
    input["allowed_work_item_ids"] = sorted_work_item_ids(local_result);
    input["allowed_parameter_fact_refs"] = parameter_fact_refs(pack);
    input["parameter_state"] = parameter_state(local_result);
    input["edition_context"] = Json{{"standard_edition", core::get(local_result, "standard_edition")},
                                    {"quota_edition", core::get(local_result, "quota_edition")}};
    input["relation_status"] = detail::relation_rows(local_result, bounded_pool);
    input["information_sufficiency"] = local_sufficiency(local_result);
    return input;
}

// Narrows the pack to the records that the reviewed result selects, and adds the proposals, roles
// and relation rows to judge them by.
Json build_final_audit_input(std::string_view raw_input, const Json& reviewed_result, const Json& bounded_pool) {
    const Json pack = build_candidate_fact_pack(bounded_pool);
    const std::set<std::string> selected = selected_record_ids(reviewed_result);

    Json facts = Json::array();
    // Facts follow the order of the id set. Bills are searched before quotas and the search stops
    // at the first match, so an id yields at most one fact. An id without a view yields none, yet
    // stays in selected_record_ids, so the two lists may differ in length.
    for (const std::string& id : selected) {
        for (std::string_view group : {"bill_candidates", "quota_candidates"}) {
            const Json& views = core::get_list(pack, group);
            const auto view = std::find_if(views.begin(), views.end(),
                                           [&](const Json& v) { return core::get_text(v, "record_id") == id; });
            if (view == views.end()) continue;
            facts.push_back(*view);
            break;
        }
    }
    Json roles = Json::array();
    // Roles are gathered from all proposals in one flat list; a record used in two of them appears
    // twice.
    for (const Json& proposal : core::get_list(reviewed_result, "proposals")) {
        for (const Json& line : core::get_list(proposal, "quota_lines")) {
            if (!line.is_object()) continue;
            roles.push_back(
                Json{{"record_id", core::get_text(line, "record_id")}, {"role", core::get_text(line, "role")}});
        }
    }

    Json input = Json::object();
    input["raw_input"] = std::string(raw_input);
    input["selected_proposals"] = core::get_list(reviewed_result, "proposals");
    input["selected_candidate_facts"] = std::move(facts);
    input["parameters"] = parameter_state(reviewed_result);
    input["roles"] = std::move(roles);
    input["evidence"] = detail::relation_rows(reviewed_result, bounded_pool);
    input["unresolved_items"] = core::get_list(reviewed_result, "clarification_questions");
    // A std::set of UTF-8 texts runs in code-point order.
    input["selected_record_ids"] = core::to_json_list(std::vector<std::string>(selected.begin(), selected.end()));
    input["allowed_work_item_ids"] = sorted_work_item_ids(reviewed_result);
    return input;
}

// Converts the reading's flat work items into nested ones, where action, object and material pass
// through raw_and_canonical. Texts the reading left empty get a fallback where one exists: the
// position for the id, the raw input for the span, the target element for the object.
Json understand_to_semantic(const Json& understand) {
    const std::string raw_input = core::get_text(understand, "raw_input");
    Json items = Json::array();
    std::size_t count = 0;
    for (const Json& entry : core::get_list(understand, "work_items")) {
        // Counted before the map test, so a generated id reflects the position in the source list:
        // if the first entry is not a map and the second has no id, the second becomes W2.
        ++count;
        if (!entry.is_object()) continue;
        Json item = Json::object();
        const std::string id = core::get_text_truthy(entry, "work_item_id");
        item["id"] = id.empty() ? "W" + std::to_string(count) : id;
        std::string span = core::get_text_truthy(entry, "source_span");
        // Without a span of its own, an item is taken to come from the whole description.
        item["source_span"] = span.empty() ? raw_input : span;
        item["action"] = raw_and_canonical(core::get_text(entry, "action"));
        std::string object = core::get_text_truthy(entry, "target_object");
        if (object.empty()) object = core::get_text(entry, "target_element");
        item["object"] = raw_and_canonical(object);
        item["material"] = raw_and_canonical(core::get_text(entry, "material"));
        item["location"] = Json{{"raw", joined(entry, "locations")}};
        Json attributes = Json::array();
        for (const Json& parameter : core::get_list(entry, "parameters")) {
            if (!parameter.is_object()) continue;
            Json attribute = Json::object();
            attribute["name"] = core::get(parameter, "name");
            attribute["value"] = core::get(parameter, "value");
            attribute["unit"] = core::get(parameter, "unit");
            attribute["raw"] = core::get(parameter, "source_span");
            // A LOW confidence marks the attribute as inferred; any other value, including none,
            // leaves it as stated.
            attribute["inferred"] = core::get_text(parameter, "confidence") == "LOW";
            attributes.push_back(std::move(attribute));
        }
        item["attributes"] = std::move(attributes);
        item["semantic_ambiguities"] = core::get_list(entry, "ambiguities");
        items.push_back(std::move(item));
    }
    Json reading = Json::object();
    reading["discipline"] = core::get(understand, "discipline");
    reading["work_items"] = std::move(items);
    reading["query_plan"] = core::get_map(understand, "query_plan");
    return reading;
}

}  // namespace yh::ai
