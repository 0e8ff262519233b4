#include "pipeline/result_assembly.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalogue/assessment.h"
#include "core/number_format.h"
#include "core/regex.h"
#include "core/text.h"
#include "pipeline/confirmation_gate.h"
#include "pipeline/conflict_gate.h"
#include "pipeline/proposal_assembly.h"
#include "pipeline/quota_roles.h"
#include "pipeline/segmentation.h"
#include "pipeline/side_by_side.h"

namespace yh::pipeline {

namespace {

using core::Regex;

// Whether a bill's calculation rule offers a measure of the given dimension
// ("1.以樘计量… 2.以平方米计量…" offers count and area).
bool rule_allows_dimension(std::string_view rule, std::string_view dimension) {
    static const Regex MEASURE(R"(以\s*([^\s，,；;。、计]{1,4})\s*计量)");
    for (const std::string& unit : MEASURE.findall(rule)) {
        if (detail::unit_dimension(Json(unit)) == dimension) return true;
    }
    return false;
}

// The candidate groups that carry referenced catalogue records, in the order
// references are handed out.
constexpr const char* RECORD_GROUPS[] = {"bills", "quotas", "links", "guidance", "semantic_candidates"};

// An item's record id: its record id, else its chunk id, as text.
std::string record_id_of(const Json& item) {
    if (!item.is_object()) return {};
    std::string id = core::get_text_truthy(item, "record_id");
    if (id.empty()) id = core::get_text_truthy(item, "chunk_id");
    return id;
}

// Texts without repeats, first occurrence kept.
class OrderedTexts {
  public:
    void add(const std::string& text) {
        if (seen_.insert(text).second) items_.push_back(text);
    }
    const std::vector<std::string>& items() const { return items_; }
    Json to_json() const { return core::to_json_list(items_); }

  private:
    std::set<std::string> seen_;
    std::vector<std::string> items_;
};

// ---- reference numbering ---------------------------------------------------------

struct Numbering {
    Json groups = Json::object();      // group -> records, each once, first seen first
    Json references = Json::object();  // record id -> "R<n>"
    // group -> record id -> position in `groups[group]`
    std::map<std::string, std::unordered_map<std::string, std::size_t>> positions;
};

// Numbers the records of every search result (changed in place) and
// collects the result-level groups.
Numbering renumber(std::vector<Json>& results) {
    Numbering numbering;
    for (const char* group : RECORD_GROUPS) numbering.groups[group] = Json::array();
    long long counter = 0;
    for (Json& result : results) {
        for (const char* group : RECORD_GROUPS) {
            if (!result.contains(group)) continue;
            Json& items = result[group];
            if (!items.is_array()) continue;
            auto& positions = numbering.positions[group];
            Json& shared = numbering.groups[group];
            Json kept = Json::array();
            for (Json& item : items) {
                const std::string id = record_id_of(item);
                if (id.empty()) continue;
                if (!numbering.references.contains(id)) numbering.references[id] = "R" + std::to_string(++counter);
                item["reference"] = numbering.references[id];
                // A record met again keeps its number, and each work item
                // keeps its own copy: the marks the recognition wrote for one
                // item (what named the bill, how much of the item it accounts
                // for) are no facts of another's.
                if (positions.count(id)) {
                    kept.push_back(std::move(item));
                    continue;
                }
                positions.emplace(id, shared.size());
                shared.push_back(item);
                kept.push_back(std::move(item));
            }
            items = std::move(kept);
        }
    }
    return numbering;
}

// Brings the annotations that proposal assembly wrote onto each work item's
// copies of the records (scores, reasons, conflicts) onto the result-level
// records, later work items last, so the groups show what was judged. Only
// keys a work item changed are taken over. The changes are all found against
// the groups as numbered before they are applied, so the groups need no copy.
void gather_annotations(Numbering& numbering, const std::vector<Json>& results) {
    struct Change {
        Json* target;
        const std::string* key;
        const Json* value;
    };
    std::vector<Change> changes;
    for (const Json& result : results) {
        for (const char* group : RECORD_GROUPS) {
            const auto& positions = numbering.positions[group];
            Json& shared = numbering.groups[group];
            for (const Json& item : core::get_list(result, group)) {
                if (!item.is_object()) continue;
                const auto found = positions.find(record_id_of(item));
                if (found == positions.end()) continue;
                Json& target = shared[found->second];
                for (auto it = item.begin(); it != item.end(); ++it) {
                    const Json& value = *it;
                    if (!core::has_key(target, it.key()) || core::get(target, it.key()) != value) {
                        changes.push_back({&target, &it.key(), &value});
                    }
                }
            }
        }
    }
    for (const Change& change : changes) (*change.target)[*change.key] = *change.value;
}

// ---- grate scope -------------------------------------------------------------------

void apply_grate_scope(std::string_view description, std::vector<WorkItem>& items) {
    static const Regex SCOPE(
        R"((?:仅(?:制作|安装)|只做篦子|成品篦子|新做完整雨水口[^，,；;。]*|新做排水沟[^，,；;。]*篦子))");
    static const Regex SPAN_SCOPE(R"(仅(?:制作|安装)|只做篦子|成品篦子|完整雨水口|排水沟[^，,；;。]{0,12}篦子)");
    const auto scope = SCOPE.search(description);
    if (!scope) return;
    for (WorkItem& item : items) {
        if (item.object == "排水篦子" && !SPAN_SCOPE.test(item.source_span)) {
            item.source_span += "，" + scope->str();
        }
    }
}

// ---- overall statuses --------------------------------------------------------------

bool some_has(const Json& proposals, std::string_view key, std::string_view value) {
    return std::any_of(proposals.begin(), proposals.end(),
                       [&](const Json& p) { return core::get_text(p, key) == value; });
}

bool confirmed_proposal(const Json& proposal) {
    return core::get_text(proposal, "business_status") == BILL_CONFIRMED_QUOTA_CONFIRMED &&
           core::get_text(proposal, "status") != STATUS_NO_RELIABLE_MATCH;
}

// ---- the discipline question --------------------------------------------------------

// Where several disciplines hold close items, the discipline is asked once for
// the whole result: the items after the one that asked it do not see the
// catalogue's hint while their questions are made. The hint stays in their
// search results.
bool is_discipline_hint(const Json& hint) {
    return hint.is_string() &&
           core::starts_with(hint.get_ref<const std::string&>(), catalogue::MULTIPLE_DISCIPLINES_HINT_PREFIX);
}

struct HiddenHints {
    std::vector<std::pair<std::size_t, Json>> taken;  // position in the hint list, hint
};

HiddenHints hide_discipline_hints(Json& search_result) {
    HiddenHints hidden;
    if (!search_result.is_object() || !core::get(search_result, "hints").is_array()) return hidden;
    Json& hints = search_result["hints"];
    Json kept = Json::array();
    for (std::size_t i = 0; i < hints.size(); ++i) {
        if (is_discipline_hint(hints[i])) {
            hidden.taken.emplace_back(i, hints[i]);
        } else {
            kept.push_back(hints[i]);
        }
    }
    if (!hidden.taken.empty()) hints = std::move(kept);
    return hidden;
}

// Puts the hidden hints back where they stood; assembly only appends hints.
void restore_hints(Json& search_result, const HiddenHints& hidden) {
    if (hidden.taken.empty()) return;
    Json& hints = search_result["hints"];
    if (!hints.is_array()) hints = Json::array();
    for (const auto& [position, hint] : hidden.taken) {
        hints.insert(hints.begin() + static_cast<std::ptrdiff_t>(std::min(position, hints.size())), hint);
    }
}

bool asks_discipline(const AssembledProposal& assembled) {
    return std::any_of(assembled.questions.begin(), assembled.questions.end(),
                       [](const ClarificationQuestion& q) { return q.field == "discipline"; });
}

bool has_discipline_hint(const Json& search_result) {
    const Json& hints = core::get(search_result, "hints");
    return hints.is_array() && std::any_of(hints.begin(), hints.end(), is_discipline_hint);
}

// Moves the numbers of an item's questions, assembled from 1, up by
// `offset` ("Q1" becomes "Q4" after three earlier questions).
void shift_question_numbers(AssembledProposal& out, int offset) {
    if (offset == 0) return;
    const auto shift = [offset](std::string& id) {
        int number = 0;
        const char* end = id.data() + id.size();
        if (id.size() < 2 || id.front() != 'Q') return;
        const auto [at, error] = std::from_chars(id.data() + 1, end, number);
        if (error == std::errc() && at == end) id = "Q" + std::to_string(number + offset);
    };
    for (ClarificationQuestion& question : out.questions) shift(question.id);
    for (std::string& id : out.proposal.unresolved_question_ids) shift(id);
}

// The proposals of the work items, in item order, as if assembled one after
// another: an item's questions are numbered after those of the items before
// it, and once one item has asked for the discipline, later items do not ask
// again (their search's discipline hints are hidden while they are
// assembled). An item without such a hint is assembled the same whatever
// came before it except for those numbers, so these items are assembled side
// by side, numbered from 1 and renumbered in item order; an item with a
// discipline hint waits for the items before it. A failure is the one met
// first in item order.
std::vector<AssembledProposal> assemble_proposals(const std::vector<WorkItem>& items, std::vector<Json>& results,
                                                  const Json& references) {
    const std::size_t count = items.size();
    std::vector<char> independent(count);
    std::size_t independents = 0;
    if (detail::side_by_side_enabled()) {
        for (std::size_t i = 0; i < count; ++i) {
            independent[i] = !has_discipline_hint(results[i]);
            independents += independent[i] ? 1 : 0;
        }
    }
    std::vector<std::optional<AssembledProposal>> early(count);
    std::vector<std::exception_ptr> errors(count);
    detail::run_side_by_side(independents, independents >= 2 ? count : 0, [&](std::size_t i) {
        if (!independent[i]) return;
        try {
            early[i] = detail::assemble_proposal(items[i], results[i], references, 1);
        } catch (...) {
            errors[i] = std::current_exception();
        }
    });

    std::vector<AssembledProposal> assembled;
    assembled.reserve(count);
    int next_question = 1;
    bool discipline_asked = false;
    for (std::size_t i = 0; i < count; ++i) {
        if (errors[i]) std::rethrow_exception(errors[i]);
        if (early[i]) {
            shift_question_numbers(*early[i], next_question - 1);
            assembled.push_back(std::move(*early[i]));
        } else {
            const HiddenHints hidden = discipline_asked ? hide_discipline_hints(results[i]) : HiddenHints{};
            assembled.push_back(detail::assemble_proposal(items[i], results[i], references, next_question));
            restore_hints(results[i], hidden);
        }
        discipline_asked = discipline_asked || asks_discipline(assembled.back());
        next_question += static_cast<int>(assembled.back().questions.size());
    }
    return assembled;
}

// The result of the items and their search results, which it takes over.
Json assemble_result(std::string_view description, std::vector<WorkItem> items, std::vector<Json> results,
                     std::string_view quota_edition, std::string_view standard_edition,
                     const std::optional<std::string>& discipline, std::optional<double> elapsed_ms);

}  // namespace

// ---- ValidationReport ----------------------------------------------------------------

Json ValidationReport::to_dict() const {
    Json out = Json::object();
    out["valid"] = valid;
    out["errors"] = core::to_json_list(errors);
    out["warnings"] = core::to_json_list(warnings);
    return out;
}

std::string dropped_work_items_warning(long long dropped, const std::vector<std::string>& texts) {
    std::string out = "本次只分析前 " + std::to_string(MAX_WORK_ITEMS) + " 个工作项，其余 " + std::to_string(dropped) +
                      " 项请分开提交";
    std::string named;
    for (const std::string& text : texts) {
        const std::string shown = core::collapse_spaces(core::strip(text));
        if (shown.empty()) continue;
        // A long item is named by its beginning.
        named += "「" + (core::length(shown) > 30 ? core::prefix(shown, 29) + "…" : shown) + "」";
    }
    return out + (named.empty() ? "。" : "：" + named + "。");
}

namespace detail {

void apply_overall_statuses(Json& result) {
    const Json& proposals = core::get_list(result, "proposals");
    const bool none = proposals.empty();

    std::string decision;
    if (none || some_has(proposals, "status", STATUS_NO_RELIABLE_MATCH)) {
        decision = STATUS_NO_RELIABLE_MATCH;
    } else if (some_has(proposals, "status", STATUS_NEEDS_CLARIFICATION)) {
        decision = STATUS_NEEDS_CLARIFICATION;
    } else if (some_has(proposals, "status", STATUS_MULTIPLE_VALID_OPTIONS)) {
        decision = STATUS_MULTIPLE_VALID_OPTIONS;
    } else {
        decision = STATUS_READY_FOR_REVIEW;
    }

    std::string business;
    const bool all_without_bill = std::all_of(proposals.begin(), proposals.end(), [](const Json& p) {
        return core::get_text(p, "business_status") == NO_RELIABLE_BILL;
    });
    if (none || all_without_bill) {
        business = NO_RELIABLE_BILL;
    } else if (some_has(proposals, "business_status", QUOTA_ONLY_NEEDS_REVIEW)) {
        business = QUOTA_ONLY_NEEDS_REVIEW;
    } else if (some_has(proposals, "business_status", BILL_CONFIRMED_QUOTA_UNRESOLVED)) {
        business = BILL_CONFIRMED_QUOTA_UNRESOLVED;
    } else if (some_has(proposals, "business_status", BILL_CONFIRMED_QUOTA_NEEDS_CLARIFICATION)) {
        business = BILL_CONFIRMED_QUOTA_NEEDS_CLARIFICATION;
    } else if (std::all_of(proposals.begin(), proposals.end(), confirmed_proposal)) {
        business = BILL_CONFIRMED_QUOTA_CONFIRMED;
    } else {
        // Some item without a bill, or one whose combination failed
        // validation, next to confirmed ones: the quotas are not settled.
        business = BILL_CONFIRMED_QUOTA_UNRESOLVED;
    }

    std::string level = "low";
    if (decision == STATUS_READY_FOR_REVIEW) {
        level = "high";
    } else if (!none && decision != STATUS_NO_RELIABLE_MATCH) {
        level = "medium";
    }

    const auto ready = std::count_if(proposals.begin(), proposals.end(), [](const Json& p) {
        return core::get_text(p, "status") == STATUS_READY_FOR_REVIEW;
    });
    Json progress = Json::object();
    progress["ready"] = static_cast<long long>(ready);
    progress["total"] = static_cast<long long>(proposals.size());

    result["decision_status"] = decision;
    result["business_status"] = business;
    result["match_level"] = level;
    result["progress"] = std::move(progress);
}

}  // namespace detail

// ---- assembly ------------------------------------------------------------------------

Json assemble_pricing_result(std::string_view description, const std::vector<ItemSearchResult>& item_results,
                             std::string_view quota_edition, std::string_view standard_edition,
                             const std::optional<std::string>& discipline, std::optional<double> elapsed_ms) {
    // A copy: the caller's search results stay as they were.
    std::vector<ItemSearchResult> copy = item_results;
    return assemble_pricing_result(description, std::move(copy), quota_edition, standard_edition, discipline,
                                   elapsed_ms);
}

Json assemble_pricing_result(std::string_view description, std::vector<ItemSearchResult>&& item_results,
                             std::string_view quota_edition, std::string_view standard_edition,
                             const std::optional<std::string>& discipline, std::optional<double> elapsed_ms) {
    std::vector<WorkItem> items;
    std::vector<Json> results;
    items.reserve(item_results.size());
    results.reserve(item_results.size());
    for (auto& [item, result] : item_results) {
        items.push_back(std::move(item));
        results.push_back(result.is_object() ? std::move(result) : Json::object());
    }
    item_results.clear();
    return assemble_result(description, std::move(items), std::move(results), quota_edition, standard_edition,
                           discipline, elapsed_ms);
}

namespace {

Json assemble_result(std::string_view description, std::vector<WorkItem> items, std::vector<Json> results,
                     std::string_view quota_edition, std::string_view standard_edition,
                     const std::optional<std::string>& discipline, std::optional<double> elapsed_ms) {
    Numbering numbering = renumber(results);
    apply_grate_scope(description, items);
    std::vector<AssembledProposal> assembled = assemble_proposals(items, results, numbering.references);
    gather_annotations(numbering, results);

    Json work_items = Json::array();
    for (const WorkItem& item : items) work_items.push_back(item.to_dict());
    Json work_item_results = Json::array();
    for (std::size_t i = 0; i < items.size(); ++i) {
        Json entry = Json::object();
        core::reserve_members(entry, results[i].size() + 1);
        entry["work_item_id"] = items[i].id;
        for (auto& [key, value] : results[i].items()) {
            if (key != "work_item_id") entry[key] = std::move(value);
        }
        work_item_results.push_back(std::move(entry));
    }
    Json questions = Json::array();
    OrderedTexts hints;
    Json proposals = Json::array();
    OrderedTexts resolution_reasons;
    Json suppressed = Json::array();
    Json required = Json::array();
    OrderedTexts reason_codes;
    OrderedTexts review_notes;
    for (const AssembledProposal& out : assembled) {
        for (const ClarificationQuestion& question : out.questions) {
            questions.push_back(question.to_dict());
            hints.add(question.reason);
        }
        const PricingProposal& proposal = out.proposal;
        proposals.push_back(proposal.to_dict());
        if (!proposal.resolution_reason.empty()) resolution_reasons.add(proposal.resolution_reason);
        for (const Json& entry : proposal.clarification_suppressed) suppressed.push_back(entry);
        for (const Json& entry : proposal.clarification_required) required.push_back(entry);
        for (const std::string& code : proposal.clarification_reason_codes) reason_codes.add(code);
        for (const std::string& note : proposal.review_notes) review_notes.add(note);
    }

    // With exactly one work item its search's reading of the description is the result's.
    const bool single = items.size() == 1;
    Json conditions = Json::object();
    Json canonical_query = nullptr;
    Json semantic_rewrites = Json::array();
    if (single) {
        const Json& only = work_item_results[0];
        conditions = core::get(only, "conditions");
        canonical_query = core::get(only, "canonical_query");
        if (core::get(only, "semantic_rewrites").is_array()) semantic_rewrites = core::get(only, "semantic_rewrites");
    }

    // Room for the keys below and those the driver, the analysis job and a
    // final result add: a growth of the map would copy every member.
    Json result = Json::object();
    core::reserve_members(result, 64);
    result["analysis_version"] = "1";
    result["query"] = std::string(description);
    result["quota_edition"] = std::string(quota_edition);
    result["standard_edition"] = std::string(standard_edition);
    result["discipline"] = discipline ? Json(*discipline) : Json(nullptr);
    result["work_items"] = std::move(work_items);
    result["work_item_results"] = std::move(work_item_results);
    result["clarification_questions"] = std::move(questions);
    result["proposals"] = std::move(proposals);
    result["decision_status"] = nullptr;
    result["business_status"] = nullptr;
    result["resolution_reasons"] = resolution_reasons.to_json();
    result["match_level"] = nullptr;
    result["progress"] = nullptr;
    detail::apply_overall_statuses(result);
    result["conditions"] = std::move(conditions);
    result["original_query"] = std::string(description);
    result["canonical_query"] = std::move(canonical_query);
    result["semantic_rewrites"] = std::move(semantic_rewrites);
    Json timing = Json::object();
    if (elapsed_ms) timing["local_ms"] = core::round_half_even(*elapsed_ms, 1);
    result["timing"] = std::move(timing);
    result["search_backend"] = "work_item_pipeline";
    result["hints"] = hints.to_json();
    result["formal_output_allowed"] = false;
    for (const char* group : RECORD_GROUPS) result[group] = std::move(numbering.groups[group]);
    if (assembled.size() == 1) {
        const Json& bus = assembled.front().proposal.resolved_attributes;
        result["resolved_attribute_bus"] = bus.is_object() ? bus : Json::object();
    } else {
        Json bus = Json::object();
        for (const AssembledProposal& out : assembled) {
            const Json& attributes = out.proposal.resolved_attributes;
            bus[out.proposal.work_item_id] = attributes.is_object() ? attributes : Json::object();
        }
        result["resolved_attribute_bus"] = std::move(bus);
    }
    result["clarification_suppressed"] = std::move(suppressed);
    result["clarification_required"] = std::move(required);
    result["clarification_reason_codes"] = reason_codes.to_json();
    result["review_notes"] = review_notes.to_json();

    const ValidationReport report = validate_pricing_result(result);
    result["validation"] = report.to_dict();
    if (!report.valid) {
        for (Json& proposal : result["proposals"]) {
            if (core::get_text(proposal, "status") == STATUS_READY_FOR_REVIEW) {
                proposal["status"] = STATUS_NO_RELIABLE_MATCH;
            }
        }
        // The overall keys follow the proposals as they leave.
        detail::apply_overall_statuses(result);
    }
    return result;
}

}  // namespace

// ---- validation ----------------------------------------------------------------------

namespace {

class Messages {
  public:
    void error(const std::string& text) { errors_.add(text); }
    void warning(const std::string& text) { warnings_.add(text); }
    ValidationReport report() const {
        ValidationReport out;
        out.errors = errors_.items();
        out.warnings = warnings_.items();
        out.valid = out.errors.empty();
        return out;
    }

  private:
    OrderedTexts errors_;
    OrderedTexts warnings_;
};

std::string or_empty_mark(const std::string& text) { return text.empty() ? "空" : text; }

// The work item of the result with this id, rebuilt from its map with the
// fields the conflict gate reads; empty when the result has none.
WorkItem semantic_work_item(const Json& map) {
    WorkItem item;
    if (!map.is_object()) return item;
    item.id = core::get_text(map, "id");
    item.source_span = core::get_text(map, "source_span");
    const Json& discipline = core::get(map, "discipline");
    if (!discipline.is_null()) item.discipline = core::as_text(discipline);
    item.action = core::get_text(map, "action");
    item.object = core::get_text(map, "object");
    item.location = core::get_text(map, "location");
    item.material = core::get_text(map, "material");
    // The headings of a bill's feature column the item copies name no work
    // of it (the gate reads past them).
    const Json& headings = core::get(core::get_map(map, "semantic_normalization"), FEATURE_HEADINGS);
    if (headings.is_array()) item.semantic_normalization[FEATURE_HEADINGS] = headings;
    // The trade the item's own words give tells the gate which settings are
    // only where the work is (the 梁 of 桥梁 is no beam of a bridge work):
    // judged without it, a line the gate let through would fail here.
    const std::string cue = core::get_text(core::get_map(map, "semantic_normalization"), CUE_DISCIPLINE);
    if (!cue.empty()) item.semantic_normalization[CUE_DISCIPLINE] = cue;
    return item;
}

struct Lookup {
    std::unordered_map<std::string, const Json*> bills;
    std::unordered_map<std::string, const Json*> quotas;
    std::map<std::pair<std::string, std::string>, const Json*> links;
};

// The records of one set of groups (a result's, or one work item's view).
Lookup build_lookup(const Json& groups) {
    Lookup lookup;
    for (const Json& bill : core::get_list(groups, "bills")) {
        const std::string id = core::as_text(core::get(bill, "record_id"));
        if (bill.is_object() && !id.empty()) lookup.bills[id] = &bill;
    }
    for (const Json& quota : core::get_list(groups, "quotas")) {
        const std::string id = core::as_text(core::get(quota, "record_id"));
        if (quota.is_object() && !id.empty()) lookup.quotas[id] = &quota;
    }
    for (const Json& link : core::get_list(groups, "links")) {
        if (!link.is_object()) continue;
        const std::string bill_id = core::get_text_truthy(link, "bill_record_id");
        const std::string quota_id = core::get_text_truthy(link, "quota_record_id");
        if (bill_id.empty() || quota_id.empty()) continue;
        lookup.links[{bill_id, quota_id}] = &link;
    }
    for (const Json& link : core::get_list(groups, "links")) {
        if (!link.is_object()) continue;
        const std::string quota_id = core::get_text_truthy(link, "quota_record_id");
        if (!quota_id.empty() && !lookup.quotas.count(quota_id)) lookup.quotas[quota_id] = &link;
    }
    return lookup;
}

// A work item's own view of the records: its search result in the result.
// Two items whose results share a record judge it by their own annotations
// (the result-level record carries the last item's).
Lookup item_view(const Json& result, const std::string& work_item_id) {
    for (const Json& entry : core::get_list(result, "work_item_results")) {
        if (entry.is_object() && core::get_text(entry, "work_item_id") == work_item_id) return build_lookup(entry);
    }
    return {};
}

// The item's copy of a record when its view holds one, else the shared record.
template <typename Map>
const Json* own_copy(const Map& own, const typename Map::key_type& key, const Json* shared) {
    const auto found = own.find(key);
    return found == own.end() ? shared : found->second;
}

bool asks_thickness(const Json& result, const std::string& work_item_id) {
    for (const Json& question : core::get_list(result, "clarification_questions")) {
        if (core::get_text(question, "work_item_id") == work_item_id &&
            core::get_text(question, "field") == "thickness") {
            return true;
        }
    }
    return false;
}

void validate_proposal(const Json& result, const Json& proposal, const Lookup& lookup, Messages& messages) {
    const std::string w = core::as_text(core::get(proposal, "work_item_id"));
    const Lookup own = item_view(result, w);
    const std::string quota_edition = core::get_text_truthy(result, "quota_edition");
    const std::string standard_edition = core::get_text_truthy(result, "standard_edition");
    std::string discipline = core::get_text_truthy(result, "discipline");

    // 1. The work item.
    const Json* work_item_map = nullptr;
    for (const Json& map : core::get_list(result, "work_items")) {
        if (map.is_object() && core::get_text(map, "id") == w) {
            work_item_map = &map;
            break;
        }
    }
    if (!work_item_map) messages.error("方案引用了不存在的施工事项：" + or_empty_mark(w));
    const WorkItem item = semantic_work_item(work_item_map ? *work_item_map : core::json_empty_map());
    // Each item is judged under its own discipline; the result's holds for
    // an item that has none.
    if (item.discipline && !item.discipline->empty()) discipline = *item.discipline;

    // 2. The confirmation gate.
    if (core::truthy_at(proposal, "confirmed") && !proposal_confirmable(proposal)) {
        messages.error(w + " 未通过统一确认门禁");
    }

    // 3. The status.
    const std::string status = core::get_text(proposal, "status");
    if (!is_valid_proposal_status(status)) messages.error(w + " 的方案状态不合法：" + or_empty_mark(status));
    const bool ready = status == STATUS_READY_FOR_REVIEW;

    // 4-5. The bill.
    const std::string bill_id = core::get_text_truthy(proposal, "bill_record_id");
    const Json* bill = nullptr;
    if (!bill_id.empty()) {
        const auto found = lookup.bills.find(bill_id);
        if (found == lookup.bills.end()) {
            messages.error(w + " 的清单记录不在本轮白名单：" + bill_id);
        } else {
            bill = found->second;
        }
    }
    if (bill) {
        for (const std::string& conflict : semantic_conflicts(item, *bill, false)) {
            messages.error(w + " 的清单语义冲突：" + conflict);
        }
        if (!standard_edition.empty() && core::get_text(*bill, "edition") != standard_edition) {
            messages.error(w + " 的清单版本越界");
        }
        if (!discipline.empty() && core::get_text(*bill, "discipline") != discipline) {
            messages.error(w + " 的清单专业越界");
        }
    }
    const Json& bill_unit = bill ? core::get(*bill, "unit") : core::get(proposal, "bill_unit");

    // 6. The quota lines.
    const Json& lines = core::get_list(proposal, "quota_lines");
    std::set<std::string> seen;
    std::size_t main_lines = 0;
    bool has_machine = false;
    for (const Json& line : lines) {
        const bool machine = core::to_lower(core::get_text(line, "source_status")) == "machine_candidate";
        has_machine = has_machine || machine;
        const std::string role = core::get_text(line, "role");
        if (role == "main") ++main_lines;

        const std::string r = core::as_text(core::get(line, "record_id"));
        const auto quota = lookup.quotas.find(r);
        if (r.empty() || quota == lookup.quotas.end()) {
            messages.error(w + " 的定额记录不在本轮白名单：" + or_empty_mark(r));
            continue;
        }
        if (!seen.insert(r).second) messages.error(w + " 重复加入定额：" + r);
        if (!is_valid_quota_role(role)) messages.error(w + " 的定额角色不合法：" + or_empty_mark(role));

        // The whitelist is the result's; the annotations judged are the item's own.
        const Json* link = nullptr;
        if (!bill_id.empty()) {
            const std::pair<std::string, std::string> key{bill_id, r};
            const auto found = lookup.links.find(key);
            if (found != lookup.links.end()) link = own_copy(own.links, key, found->second);
        }
        const Json& candidate = link ? *link : *own_copy(own.quotas, r, quota->second);

        if (!bill_id.empty() && !link) {
            if (ready && !machine) {
                messages.error(w + " 的可复核定额缺少明确 VERIFIED 清单关系：" + r);
            } else {
                messages.warning(w + " 的定额来自机器关系候选，未使用 VERIFIED 清单关系：" + r);
            }
        }
        if (link && core::get_text(*link, "review_status") != "VERIFIED") {
            if (machine) {
                messages.warning(w + " 的定额关系为机器候选，待人工核验：" + r);
            } else {
                messages.error(w + " 的定额关系不是 VERIFIED，不得进入可复核状态：" + r);
            }
        }

        for (const std::string& conflict : semantic_conflicts(item, candidate, role == "main")) {
            messages.error(w + " 的主定额语义冲突：" + conflict);
        }
        std::string candidate_edition = core::get_text_truthy(candidate, "quota_edition");
        if (candidate_edition.empty()) candidate_edition = core::get_text(candidate, "edition");
        if (!quota_edition.empty() && candidate_edition != quota_edition) messages.error(w + " 的定额版本越界");
        if (link && !standard_edition.empty()) {
            std::string link_edition = core::get_text_truthy(*link, "standard_edition");
            if (link_edition.empty()) link_edition = core::get_text(*link, "edition");
            if (link_edition != standard_edition) messages.error(w + " 的关联清单版本越界");
        }
        const std::string candidate_discipline = core::get_text(candidate, "discipline");
        const bool robot_exception = machine && candidate_discipline == "building-robot" && discipline == "building";
        if (!discipline.empty() && candidate_discipline != discipline && !robot_exception) {
            messages.error(w + " 的定额专业越界");
        }
        if (core::truthy_at(candidate, "conflicts")) messages.error(w + " 含有条件冲突定额：" + r);

        if (role != "main") continue;
        const Json& quota_unit = core::get(candidate, "unit");
        const std::string bill_dimension = detail::unit_dimension(bill_unit);
        const std::string quota_dimension = detail::unit_dimension(quota_unit);
        if (bill_dimension.empty() || quota_dimension.empty() || bill_dimension == quota_dimension) continue;
        if (detail::requires_thickness_conversion(bill_unit, quota_unit)) {
            if (const auto thickness = detail::result_thickness_mm(result, w)) {
                messages.warning(w + " 的清单与主定额已按" + core::fmt_g(*thickness) + "mm厚度换算");
            } else if (asks_thickness(result, w)) {
                messages.warning(w + " 的清单与主定额需在补充厚度后换算");
            } else {
                messages.error(w + " 的清单与主定额单位维度不一致，且缺少厚度换算依据");
            }
        } else if (machine) {
            messages.warning(w + " 的机器候选单位维度为" + quota_dimension + "，与清单" + bill_dimension +
                             "不同，需人工核验计量口径");
        } else if (bill_dimension == "lump_sum") {
            messages.warning(w + " 的清单按项计量，定额工程量需按项目实际数量复核");
        } else if (rule_allows_dimension(
                       core::get_text(bill ? *bill : proposal, bill ? "calculation_rule" : "bill_calculation_rule"),
                       quota_dimension)) {
            // The standard measures many bills either way (门 by 樘 or by 平方米).
            messages.warning(w + " 的清单可按主定额的计量方式计列，请按所选计量单位复核工程量");
        } else {
            messages.error(w + " 的清单与主定额单位维度不一致");
        }
    }

    // 7. Exactly one main line.
    if (!lines.empty() && main_lines != 1) messages.error(w + " 的定额组合必须且只能有一个主项");

    // 8-11. What a ready proposal needs.
    const bool open_questions = core::truthy_at(proposal, "unresolved_question_ids");
    const bool quota_only_review = bill_id.empty() &&
                                   core::get_text(proposal, "business_status") == QUOTA_ONLY_NEEDS_REVIEW &&
                                   has_machine && main_lines == 1 && !open_questions;
    if (ready && !(!lines.empty() && (!bill_id.empty() || quota_only_review))) {
        messages.error(w + " 缺少进入可复核状态所需的清单或主定额");
    }
    if (ready) {
        if (core::get_text(proposal, "data_basis") != "pdf_verified_relation" && !has_machine) {
            messages.error(w + " 缺少 PDF-backed VERIFIED 关系证据，不得进入可复核状态");
        }
        if (has_machine) messages.warning(w + " 含机器关系候选，仅可用于内部复核，不得正式输出");
    }
    if (ready && core::truthy_at(proposal, "hard_conflicts")) {
        messages.error(w + " 存在语义硬冲突，不得进入可复核状态");
    }

    // 12. Waiting for an answer without a question.
    if (status == STATUS_NEEDS_CLARIFICATION && !open_questions) {
        messages.warning(w + " 标记待补信息，但没有结构化问题");
    }
}

}  // namespace

ValidationReport validate_pricing_result(const Json& result) {
    Messages messages;
    const long long dropped = core::get_int(result, "dropped_work_items");
    if (dropped > 0) {
        std::vector<std::string> texts;
        for (const Json& text : core::get_list(result, "dropped_work_item_texts")) {
            if (text.is_string()) texts.push_back(core::as_text(text));
        }
        messages.warning(dropped_work_items_warning(dropped, texts));
    }
    const Lookup lookup = build_lookup(result);
    for (const Json& proposal : core::get_list(result, "proposals")) {
        validate_proposal(result, proposal, lookup, messages);
    }
    return messages.report();
}

}  // namespace yh::pipeline
