/*
 * Turns a description and the model's reading of it into a CompiledIntent, then runs the local
 * retrieval with that intent. Compilation settles the discipline first, takes the reading's work
 * items or cuts its own, folds repeats, hands process mentions to the folded items, and builds the
 * query from the compiled labels and attributes. Retrieval takes back out of the query what it
 * adds to the description, passes that on as search help, and writes the plan, query, filter and
 * discipline check into the result. The trace is built from those written fields, so they have to
 * be in place before it.
 */
#include "ai/semantic_compiler.h"

#include <algorithm>
#include <optional>
#include <tuple>

#include "ai/semantic_fields.h"
#include "catalogue/search.h"
#include "catalogue/semantic_normalization.h"
#include "core/text.h"
#include "pipeline/driver.h"
#include "pipeline/segmentation.h"

namespace yh::ai {

namespace {

// The two states of a mention's "status": add_mention starts it as unassigned, group_processes
// switches it to assigned, and compile_construction_intent lists whatever is still unassigned.
constexpr std::string_view UNASSIGNED = "UNASSIGNED_PROCESS_MENTION";
constexpr std::string_view ASSIGNED = "ASSIGNED_TO_WORK_ITEM";

// ---- process mentions ------------------------------------------------------------

struct Range {
    // Half-open and counted in characters of the UTF-32 text, not in bytes: `end` is the first
    // position after the phrase.
    std::size_t start;
    std::size_t end;
};

// Collects action phrases found in one text. Callers ask overlaps() before add(), so the phrase
// offered first keeps its place and later ones that touch any of its characters are dropped; add()
// itself does not check.
class MentionScan {
  public:
    explicit MentionScan(std::string_view text) : text_(text), text32_(core::to_u32(text)) {}

    // Ranges that merely touch do not overlap: [0,2) and [2,4) can both be kept, while [0,2) and
    // [1,3) cannot.
    bool overlaps(const Range& r) const {
        return std::any_of(occupied_.begin(), occupied_.end(),
                           [&](const Range& o) { return r.start < o.end && o.start < r.end; });
    }

    // Every occurrence of `phrase`, left to right, each search resuming after
    // the previous occurrence.
    std::vector<Range> occurrences(std::string_view phrase) const {
        std::vector<Range> out;
        const std::u32string needle = core::to_u32(phrase);
        // An empty needle is found at every position and would advance the search by zero, so the
        // loop below would never end.
        if (needle.empty()) return out;
        for (std::size_t at = text32_.find(needle); at != std::u32string::npos;
             at = text32_.find(needle, at + needle.size())) {
            out.push_back({at, at + needle.size()});
        }
        return out;
    }

    void add(const Range& r, std::string_view phrase, std::string_view concept_id) {
        occupied_.push_back(r);
        // The window quotes up to 14 characters before the phrase and 18 after it, clipped to the
        // text. In a text of 30 characters, a phrase at [20,22) gives positions 6 to 30. The test
        // before the subtraction keeps the unsigned start from wrapping round.
        const std::size_t from = r.start >= 14 ? r.start - 14 : 0;
        const std::size_t to = std::min(text32_.size(), r.end + 18);
        add_mention(phrase, concept_id, core::from_u32(text32_.substr(from, to - from)));
    }

    // Records a mention without claiming any range, which suits phrases that come from a work item
    // and need not occur in the text. The id follows the count so far, so it tells the order of
    // discovery, not the position.
    void add_mention(std::string_view phrase, std::string_view concept_id, std::string window) {
        Json mention = Json::object();
        mention["id"] = "P" + std::to_string(mentions_.size() + 1);
        mention["action_phrase"] = std::string(phrase);
        mention["action_concept_id"] = std::string(concept_id);
        mention["source_span"] = std::move(window);
        mention["status"] = std::string(UNASSIGNED);
        mentions_.push_back(std::move(mention));
    }

    // Containment in either direction counts as related, so a longer or shorter form of a phrase
    // already recorded does not become a second mention.
    bool has_related_phrase(const std::string& compact_phrase) const {
        return std::any_of(mentions_.begin(), mentions_.end(), [&](const Json& m) {
            const std::string other = compact_text(core::get_text(m, "action_phrase"));
            return core::contains(other, compact_phrase) || core::contains(compact_phrase, other);
        });
    }

    // In text order of each phrase's first occurrence (absent ones first),
    // ties by id as text; ids stay as discovered.
    Json sorted() const {
        std::vector<std::tuple<long long, std::string, std::size_t>> keys;
        for (std::size_t i = 0; i < mentions_.size(); ++i) {
            // Repeats of one phrase all get the position of its first occurrence, so they tie and
            // fall back to the id. That comparison is textual: "P10" comes before "P2".
            const std::size_t at = core::cp_find(text_, core::get_text(mentions_[i], "action_phrase"));
            keys.emplace_back(at == core::npos ? -1 : static_cast<long long>(at), core::get_text(mentions_[i], "id"),
                              i);
        }
        std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
            return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
        });
        Json out = Json::array();
        for (const auto& key : keys) out.push_back(mentions_[std::get<2>(key)]);
        return out;
    }

  private:
    // Only a view: the string given to the constructor must outlive the scan, as the local `text`
    // in extract_process_mentions does.
    std::string_view text_;
    std::u32string text32_;
    // Ranges claimed through add(); mentions added directly through add_mention() leave no entry
    // here.
    std::vector<Range> occupied_;
    std::vector<Json> mentions_;
};

// Mentions go to the work items by position: the i-th to the i-th item, all
// beyond the last item to the last one.
Json group_processes(Json& mentions, const Json& work_items) {
    // Changes the mentions in place as well as returning the groups. With no work items nothing is
    // touched and the mentions stay unassigned.
    Json groups = Json::array();
    if (work_items.empty()) return groups;
    std::size_t position = 0;
    for (const Json& item : work_items) {
        ++position;
        std::string id = value_text(core::get(item, "id"));
        if (id.empty()) id = "W" + std::to_string(position);
        groups.push_back(Json{{"id", id}, {"process_ids", Json::array()}, {"grouping_basis", "AI work item"}});
    }
    for (std::size_t i = 0; i < mentions.size(); ++i) {
        // With five mentions and three items the groups get the first, the second, and then the
        // third, fourth and fifth together. With fewer mentions than items, the later groups keep
        // an empty list.
        Json& group = groups[std::min(i, groups.size() - 1)];
        Json& mention = mentions[i];
        group["process_ids"].push_back(core::get(mention, "id"));
        mention["status"] = std::string(ASSIGNED);
        mention["assigned_work_item_id"] = group["id"];
    }
    return groups;
}

// ---- folding repeated work items ----------------------------------------------------

std::string signature(const Json& item, std::string_view field) {
    return compact_text(first_text(core::get(item, field), {"raw", "canonical", "meaning", "label", "phrase"}));
}

// The source_span wins and raw_span stands in when it is missing or empty; the text is compacted
// so that it can be compared with the compacted description.
std::string item_source(const Json& item) {
    const Json& span =
        core::truthy_at(item, "source_span") ? core::get(item, "source_span") : core::get(item, "raw_span");
    return compact_text(value_text(span));
}

// A missing value matches anything, so a field that one item leaves out does not keep two items
// apart.
bool nested(const std::string& a, const std::string& b) {
    return a.empty() || b.empty() || a == b || core::contains(a, b) || core::contains(b, a);
}

// Materials that do not contain one another still agree when both hold a term of the same family:
// "镀锌钢管" and "不锈钢板" both contain "钢". "钢管" and "塑料管" share no family and stay apart.
bool materials_compatible(const std::string& a, const std::string& b) {
    if (nested(a, b)) return true;
    static const std::vector<std::vector<std::string_view>> groups = {
        {"钢", "钢材", "钢管", "不锈钢", "薄壁不锈钢", "镀锌钢"},
        {"塑料", "塑料管", "PPR", "PVC", "PE", "UPVC"},
        {"混凝土", "商品混凝土", "水泥混凝土", "砼"},
    };
    for (const auto& group : groups) {
        // The terms are lower-cased because they are searched in compacted signatures; any one
        // term found inside the text is enough.
        auto hit = [&](const std::string& text) {
            return std::any_of(group.begin(), group.end(),
                               [&](std::string_view term) { return core::contains(text, core::to_lower(term)); });
        };
        if (hit(a) && hit(b)) return true;
    }
    return false;
}

// Decides whether two source texts can speak of the same work. A missing source, or one inside the
// other, is enough; so is either one quoted literally in the description, in which case the other
// tests of same_work decide.
bool sources_overlap(const std::string& a, const std::string& b, const std::string& compact_raw) {
    if (a.empty() || b.empty() || core::contains(a, b) || core::contains(b, a)) return true;
    static constexpr std::string_view TERMS[] = {"给水", "排水", "雨水",   "消防",   "管道", "管",   "墙",  "砖",
                                                 "灯",   "乔木", "人行道", "混凝土", "道路", "电缆", "桥架"};
    // Terms are counted separately even when one lies inside another: two sources that both say
    // "管道" share "管道" and "管", which already makes two.
    const auto shared = std::count_if(std::begin(TERMS), std::end(TERMS), [&](std::string_view term) {
        return core::contains(a, term) && core::contains(b, term);
    });
    return shared >= 2 || core::contains(compact_raw, a) || core::contains(compact_raw, b);
}

// Two items are one piece of work only if object, material, location, action and source all agree.
// Locations must be equal when both are given, with no containment allowed. Different actions
// agree only when both are in the joinable set: "安装" and "敷设" can fold, "安装" and "拆除" cannot.
bool same_work(const Json& kept, const Json& item, const std::string& compact_raw) {
    const std::string action_a = signature(kept, "action");
    const std::string action_b = signature(item, "action");
    auto joinable = [](const std::string& action) { return action == "安装" || action == "敷设" || action == "连接"; };
    const std::string location_a = signature(kept, "location");
    const std::string location_b = signature(item, "location");
    return nested(signature(kept, "object"), signature(item, "object")) &&
           materials_compatible(signature(kept, "material"), signature(item, "material")) &&
           (location_a.empty() || location_b.empty() || location_a == location_b) &&
           (action_a.empty() || action_b.empty() || action_a == action_b ||
            (joinable(action_a) && joinable(action_b))) &&
           sources_overlap(item_source(kept), item_source(item), compact_raw);
}

// Prefers a span that the description literally contains, trying the kept item's first. Failing
// that, the shorter non-empty span is taken, a tie going to the kept item, and the whole
// description is the last resort.
std::string merged_source_span(const Json& kept, const Json& item, std::string_view raw_input,
                               const std::string& compact_raw) {
    const std::string a = value_text(core::get(kept, "source_span"));
    const std::string b = value_text(core::get(item, "source_span"));
    for (const std::string* span : {&a, &b}) {
        const std::string compact = compact_text(*span);
        if (!compact.empty() && core::contains(compact_raw, compact)) return *span;
    }
    if (!a.empty() && (b.empty() || core::length(a) <= core::length(b))) return a;
    if (!b.empty()) return b;
    return std::string(raw_input);
}

// Merges two items into one without losing a filled field of the primary. The kept item is primary
// unless only the newcomer's source is quoted in the description; the other item merely fills
// gaps.
Json absorb(const Json& kept, const Json& item, std::string_view raw_input, const std::string& compact_raw) {
    const std::string kept_source = item_source(kept);
    const std::string item_source_text = item_source(item);
    auto literal = [&](const std::string& source) { return !source.empty() && core::contains(compact_raw, source); };
    const bool newcomer_primary = literal(item_source_text) && !literal(kept_source);
    const Json& primary = newcomer_primary ? item : kept;
    const Json& other = newcomer_primary ? kept : item;

    // A copy, since `kept` is the very element that dedupe_semantic_items overwrites with the
    // return value.
    Json merged = primary;
    for (const auto& [key, value] : other.items()) {
        // Identity and spans are not filled from the other item: source_span is set at the end by
        // merged_source_span, and the id is renumbered by dedupe_semantic_items.
        if (key == "id" || key == "raw_span" || key == "source_span" || is_empty_value(value)) continue;
        if (!merged.contains(key) || is_empty_value(merged[key])) {
            merged[key] = value;
        } else if (merged[key].is_object() && value.is_object()) {
            // Two objects are merged entry by entry, and again only empty entries are filled. If
            // the primary has a raw action but no canonical one, it keeps its raw and takes the
            // other's canonical.
            for (const auto& [entry_key, entry] : value.items()) {
                if (!is_empty_value(entry) && is_empty_value(core::get(merged[key], entry_key))) {
                    merged[key][entry_key] = entry;
                }
            }
        } else if (key == "attributes" && merged[key].is_array() && value.is_array()) {
            // Attribute lists are united; an attribute is dropped only when an equal one is
            // already present, so two different values of the same kind both survive.
            for (const Json& attribute : value) {
                const bool present = std::any_of(merged[key].begin(), merged[key].end(),
                                                 [&](const Json& a) { return core::json_equal(a, attribute); });
                if (!present) merged[key].push_back(attribute);
            }
        }
    }
    merged["source_span"] = merged_source_span(kept, item, raw_input, compact_raw);
    return merged;
}

// Folds each item into the first earlier one that same_work accepts. The comparison is with the
// merged form, which may have gained fields since, so the order of the items can affect the
// result.
Json dedupe_semantic_items(const Json& items, std::string_view raw_input) {
    const std::string compact_raw = compact_text(raw_input);
    Json kept = Json::array();
    for (const Json& item : items) {
        bool absorbed = false;
        for (Json& candidate : kept) {
            if (!same_work(candidate, item, compact_raw)) continue;
            candidate = absorb(candidate, item, raw_input, compact_raw);
            absorbed = true;
            break;
        }
        if (!absorbed) kept.push_back(item);
    }
    // Renumbers without gaps after folding: if the second of three items went into the first, the
    // former third becomes "W2". Process groups and compiled items both take their ids from this
    // list, so they agree.
    for (std::size_t i = 0; i < kept.size(); ++i) kept[i]["id"] = "W" + std::to_string(i + 1);
    return kept;
}

// ---- input items -------------------------------------------------------------------

Json local_items(std::string_view raw_input, const std::string& discipline) {
    // Builds items from the description alone, for a reading that offers none. The single item
    // from the normalisation is prepared first, so there is something to return whether the
    // segmentation throws or finds nothing.
    const catalogue::SemanticNormalization reading = catalogue::normalize_pre_retrieval(raw_input);
    Json item = Json::object();
    item["id"] = "W1";
    item["source_span"] = std::string(raw_input);
    item["action"] = raw_and_canonical(reading.action);
    item["object"] = raw_and_canonical(reading.object);
    item["material"] = raw_and_canonical(reading.material);
    Json items = Json::array({item});

    std::vector<pipeline::WorkItem> segmented;
    try {
        segmented = pipeline::segment_description(raw_input, discipline);
    } catch (const std::exception&) {
        // The normalisation's single item stands when the text cannot be cut.
        return items;
    }
    // An empty segmentation also leaves the single item standing, which keeps the returned list
    // from being empty.
    if (segmented.empty()) return items;
    items = Json::array();
    for (const pipeline::WorkItem& work_item : segmented) {
        Json entry = Json::object();
        entry["id"] = work_item.id;
        entry["source_span"] = work_item.source_span;
        entry["action"] = raw_and_canonical(work_item.action);
        entry["object"] = raw_and_canonical(work_item.object);
        entry["material"] = raw_and_canonical(work_item.material);
        entry["location"] = raw_and_canonical(work_item.location);
        Json attributes = Json::array();
        for (const auto& attribute : work_item.attributes) attributes.push_back(attribute.to_dict());
        entry["attributes"] = std::move(attributes);
        items.push_back(std::move(entry));
    }
    return items;
}

// Turns one folded item into the compiled form that the query, the warnings and the status are
// read from. Each of the three main fields may come under several keys, and the first filled one
// is taken in the order listed.
Json compile_work_item(const Json& item, std::size_t position, std::string_view raw_input) {
    const Json& action = first_filled(item, {"action", "action_phrase", "action_meaning"});
    const Json& object = first_filled(item, {"object", "object_phrase", "object_meaning"});
    const Json& material = first_filled(item, {"material", "material_phrase", "material_meaning"});

    Json out = Json::object();
    std::string id = value_text(core::get(item, "id"));
    out["id"] = id.empty() ? "W" + std::to_string(position) : id;
    std::string span = value_text(core::get(item, "source_span"));
    // An item without a span of its own is traced back to the whole description.
    out["source_span"] = span.empty() ? std::string(raw_input) : span;
    out["action"] = compile_action(action, raw_input, field_text(object));
    out["object"] = compile_object(object, raw_input);
    out["material"] = compile_material(material, raw_input);
    out["location"] = first_text(core::get(item, "location"), {"raw", "canonical", "value"});
    out["attributes"] = typed_attributes(raw_input, item);
    out["negative_constraints"] = core::get_list(item, "negative_constraints");
    out["semantic_ambiguities"] = core::get_list(item, "semantic_ambiguities");
    return out;
}

// Tested by concept id, not by label, because an action that was not recognised may still carry a
// label.
bool action_known(const Json& compiled_item) {
    return core::get_text(core::get(compiled_item, "action"), "concept_id") != "ACTION_UNKNOWN";
}

// Builds one query tag from a field of all items: labels "安装" and "拆除" give "动作=安装/拆除". Empty
// labels and those of unknown actions are left out, and "未知" is written when nothing remains.
// Repeated labels are not folded.
std::string labels_tag(std::string_view tag, const Json& items, std::string_view field) {
    std::vector<std::string> labels;
    for (const Json& item : items) {
        if (field == "action" && !action_known(item)) continue;
        std::string label = core::get_text(core::get(item, field), "label");
        if (!label.empty()) labels.push_back(std::move(label));
    }
    return std::string(tag) + (labels.empty() ? std::string("未知") : core::join(labels, "/"));
}

// Covers the full-width and the ASCII marks. append_query_parts trims them from the end of the
// description and blanks them inside added parts.
bool is_separator(char32_t c) {
    return c == U'，' || c == U',' || c == U'；' || c == U';' || c == U'。' || c == U'、' || c == U'\n' || c == U'\r';
}

}  // namespace

// ---- CompiledIntent ---------------------------------------------------------------------

Json CompiledIntent::to_dict() const {
    // The keys are the ones from_dict reads back; a field added to one has to be added to the
    // other or it is lost on the way.
    Json out = Json::object();
    out["schema_version"] = schema_version;
    out["raw_input"] = raw_input;
    out["discipline"] = discipline;
    out["domain_hint"] = domain_hint;
    out["discipline_compilation"] = discipline_compilation;
    out["work_items"] = work_items;
    out["process_mentions"] = process_mentions;
    out["cost_work_items"] = cost_work_items;
    out["unassigned_process_mentions"] = core::to_json_list(unassigned_process_mentions);
    out["query_plan"] = query_plan;
    out["unresolved_fields"] = core::to_json_list(unresolved_fields);
    out["compiler_status"] = compiler_status;
    out["compiler_warnings"] = core::to_json_list(compiler_warnings);
    return out;
}

// The inverse of to_dict. A map without a schema version is read as version 1.
CompiledIntent CompiledIntent::from_dict(const Json& map) {
    CompiledIntent out;
    out.schema_version = static_cast<int>(core::get_int(map, "schema_version", 1));
    out.raw_input = core::get_text(map, "raw_input");
    out.discipline = core::get_text(map, "discipline");
    out.domain_hint = core::get_text(map, "domain_hint");
    out.discipline_compilation = core::get_map(map, "discipline_compilation");
    out.work_items = core::get_list(map, "work_items");
    out.process_mentions = core::get_list(map, "process_mentions");
    out.cost_work_items = core::get_list(map, "cost_work_items");
    out.unassigned_process_mentions = core::get_text_list(map, "unassigned_process_mentions");
    out.query_plan = core::get_map(map, "query_plan");
    out.unresolved_fields = core::get_text_list(map, "unresolved_fields");
    out.compiler_status = core::get_text(map, "compiler_status");
    out.compiler_warnings = core::get_text_list(map, "compiler_warnings");
    return out;
}

// ---- the query text ------------------------------------------------------------------------

std::string append_query_parts(std::string_view raw_input, const std::vector<std::string>& parts,
                               std::size_t max_chars) {
    // Trailing blanks and separators go, so the added parts follow the description after a single
    // space. query_search_terms finds the same base again by the same trimming, so the two must
    // not drift apart.
    std::u32string base = core::to_u32(raw_input);
    while (!base.empty() && (core::is_space(base.back()) || is_separator(base.back()))) base.pop_back();
    std::string text = core::from_u32(base);
    // Parts are not sent without a description: a text made only of blanks and separators gives an
    // empty query.
    if (base.empty()) return text;
    std::size_t length = base.size();
    for (const std::string& part : parts) {
        std::u32string piece = core::to_u32(part);
        // Separators inside a part become spaces, so a tag cannot bring a clause boundary into the
        // query.
        std::replace_if(piece.begin(), piece.end(), is_separator, U' ');
        const std::string cleaned = core::strip(core::from_u32(piece));
        if (cleaned.empty()) continue;
        // Counted in characters, with one for the joining space: "安装水泵" (4) plus "专业=给排水" (6)
        // makes 11.
        const std::size_t grown = length + 1 + core::length(cleaned);
        // Stops at the first part that does not fit instead of trying shorter ones behind it, so
        // earlier parts take precedence. The description itself is not cut, even when it alone
        // exceeds the limit.
        if (grown > max_chars) break;
        text += " " + cleaned;
        length = grown;
    }
    return text;
}

// ---- process mentions -------------------------------------------------------------------------

Json extract_process_mentions(std::string_view raw_input, const Json& work_items) {
    const std::string text = core::strip(raw_input);
    MentionScan scan(text);

    // The scan order decides between overlapping aliases: once "拆除" holds [0,2), a later alias "拆"
    // at [0,1) is dropped.
    for (const ActionAlias& alias : action_alias_scan_order()) {
        for (const Range& r : scan.occurrences(alias.alias)) {
            if (!scan.overlaps(r)) scan.add(r, alias.alias, alias.action->concept_id);
        }
    }
    // These general verbs come after the aliases and get only the places left free. The concept is
    // worked out once per verb against the whole text, and a verb that stays unknown there adds no
    // mention.
    for (std::string_view verb : {"施工", "做", "处理", "搞"}) {
        const std::vector<Range> found = scan.occurrences(verb);
        if (found.empty()) continue;
        const std::string concept_id = core::get_text(compile_action(std::string(verb), text), "concept_id");
        if (concept_id == "ACTION_UNKNOWN") continue;
        for (const Range& r : found) {
            if (!scan.overlaps(r)) scan.add(r, verb, concept_id);
        }
    }
    // Actions that only the work items name are added last, unless a related phrase is already
    // recorded. They have no place in the text to quote, so the item's source span, or else the
    // phrase itself, serves as the window.
    if (work_items.is_array()) {
        for (const Json& item : work_items) {
            if (!item.is_object()) continue;
            const Json& action = core::get(item, "action");
            const std::string phrase = first_text(action, {"raw", "canonical", "action_phrase", "action_meaning"});
            if (phrase.empty() || scan.has_related_phrase(compact_text(phrase))) continue;
            const std::string concept_id = core::get_text(compile_action(action, raw_input), "concept_id");
            std::string window = value_text(core::get(item, "source_span"));
            scan.add_mention(phrase, concept_id, window.empty() ? phrase : window);
        }
    }
    return scan.sorted();
}

// ---- compilation ---------------------------------------------------------------------------------

CompiledIntent compile_construction_intent(std::string_view raw_input, const Json& semantic) {
    // Anything but an object is read as an empty answer, so compilation goes on from the
    // description alone.
    const Json reading = semantic.is_object() ? semantic : Json::object();
    CompiledIntent intent;
    intent.raw_input = std::string(raw_input);
    // Has to come before the items, because local_items hands the discipline to the segmentation.
    intent.discipline_compilation = compile_discipline(raw_input, reading);
    intent.discipline = core::get_text(intent.discipline_compilation, "value");
    intent.domain_hint = core::get_text(intent.discipline_compilation, "domain_hint");

    Json input_items = Json::array();
    for (const Json& item : core::get_list(reading, "work_items")) {
        if (item.is_object()) input_items.push_back(item);
    }
    // Entries that are not objects were skipped above, so a list holding nothing else also ends up
    // here.
    if (input_items.empty()) input_items = local_items(raw_input, intent.discipline);

    const Json folded = dedupe_semantic_items(input_items, raw_input);
    intent.process_mentions = extract_process_mentions(raw_input, folded);
    // Updates the status of the mentions it is given, which is why the unassigned ones are
    // gathered only afterwards.
    intent.cost_work_items = group_processes(intent.process_mentions, folded);
    for (const Json& mention : intent.process_mentions) {
        if (core::get_text(mention, "status") == UNASSIGNED) {
            intent.unassigned_process_mentions.push_back(core::get_text(mention, "id"));
        }
    }

    for (std::size_t i = 0; i < folded.size(); ++i) {
        intent.work_items.push_back(compile_work_item(folded[i], i + 1, raw_input));
    }

    // The order is also the priority: when the query reaches its limit, the attributes, added
    // last, are the first to go.
    std::vector<std::string> parts = {
        std::string(raw_input), "专业=" + intent.discipline, labels_tag("动作=", intent.work_items, "action"),
        labels_tag("对象=", intent.work_items, "object"), labels_tag("材料=", intent.work_items, "material")};
    Json required_concepts = Json::array();
    for (const Json& item : intent.work_items) {
        const std::string id = core::get_text(item, "id");
        const bool known = action_known(item);
        if (known) required_concepts.push_back(core::get(core::get(item, "action"), "concept_id"));
        // An item's id is listed once, whether its action, its object or both are unresolved. One
        // such item is enough to turn the status into "REVIEW_REQUIRED".
        if (!known || core::get_text(core::get(item, "object"), "family") == "OBJECT_CLASS_UNRESOLVED") {
            intent.unresolved_fields.push_back(id);
        }
        if (!known) intent.compiler_warnings.push_back("ACTION_UNKNOWN");
        for (const auto& [key, attribute] : core::get_map(item, "attributes").items()) {
            const Json& value = core::get(attribute, "value");
            if (is_empty_value(value)) continue;
            // A value of 100 with the unit mm under the key K becomes "K=100mm"; attributes
            // without a value were skipped above.
            parts.push_back(key + "=" + core::as_text(value) + core::as_text(core::get(attribute, "unit")));
        }
    }
    intent.compiler_status =
        intent.unresolved_fields.empty() && intent.unassigned_process_mentions.empty() ? "COMPILED" : "REVIEW_REQUIRED";

    // Leaves out the first part, the description, because append_query_parts already starts from
    // it and would otherwise repeat it. The query_tokens keep the full list, including tags that
    // the limit cuts from the query.
    const std::vector<std::string> tags(parts.begin() + 1, parts.end());
    intent.query_plan["required_concepts"] = std::move(required_concepts);
    intent.query_plan["query_tokens"] = core::to_json_list(parts);
    intent.query_plan["actual_retrieval_query"] = append_query_parts(raw_input, tags, catalogue::MAX_QUERY_CHARS);
    intent.query_plan["raw_query_sufficient"] = false;
    return intent;
}

// ---- compiled retrieval ----------------------------------------------------------------------------

Json retrieval_wiring_assertion(const CompiledIntent& compiled, const Json& result) {
    // Checks whether the leading bills belong to the compiled discipline. Entries that are not
    // objects are passed over without using up one of the ten places.
    std::vector<const Json*> examined;
    for (const Json& bill : core::get_list(result, "bills")) {
        if (!bill.is_object()) continue;
        if (examined.size() == 10) break;
        examined.push_back(&bill);
    }
    const std::string& discipline = compiled.discipline;
    Json wrong_ids = Json::array();
    // With no known discipline there is nothing to compare, so no bill counts as wrong and the
    // status is "OK".
    if (!discipline.empty() && discipline != "unknown") {
        for (const Json* bill : examined) {
            if (core::get_text(*bill, "discipline") != discipline) wrong_ids.push_back(core::get(*bill, "record_id"));
        }
    }
    // Half of the examined bills, rounded down, but at least one: ten bills need five wrong ones
    // for a leak, three need one, and a single bill needs itself. With no bills the wrong count is
    // zero, which gives "OK".
    const std::size_t threshold = std::max<std::size_t>(1, examined.size() / 2);
    Json out = Json::object();
    out["compiled_discipline"] = discipline;
    out["top10_bill_count"] = examined.size();
    out["wrong_discipline_count"] = wrong_ids.size();
    out["status"] = !wrong_ids.empty() && wrong_ids.size() >= threshold ? "DISCIPLINE_RETRIEVAL_LEAK" : "OK";
    out["wrong_discipline_ids"] = std::move(wrong_ids);
    return out;
}

namespace {

Json candidate_rows(const Json& items, int limit) {
    Json rows = Json::array();
    // A negative limit is raised to zero first; converted directly to the unsigned type it would
    // become a huge cut.
    const std::size_t cut = static_cast<std::size_t>(std::max(0, limit));
    for (std::size_t i = 0; i < items.size() && i < cut; ++i) {
        const Json& item = items[i];
        // The cut counts positions in the list, so a skipped entry still uses one up and fewer
        // rows than the limit may come back.
        if (!item.is_object()) continue;
        Json row = Json::object();
        row["record_id"] = core::get(item, "record_id");
        row["code"] = core::get(item, "code");
        row["score"] = core::get(item, "score");
        // Falls back to "channels" when "retrieval_channels" is missing or empty; anything that is
        // not an array ends as an empty list, so readers of the row can rely on an array.
        const Json& channels = core::truthy_at(item, "retrieval_channels") ? core::get(item, "retrieval_channels")
                                                                           : core::get(item, "channels");
        row["retrieval_channels"] = channels.is_array() ? channels : Json::array();
        row["discipline"] = core::get(item, "discipline");
        row["title"] = core::get(item, "title");
        row["unit"] = core::get(item, "unit");
        rows.push_back(std::move(row));
    }
    return rows;
}

Json record_ids(const Json& rows) {
    Json ids = Json::array();
    for (const Json& row : rows) ids.push_back(core::get(row, "record_id"));
    return ids;
}

// Reads the plan, the query and the filter from the result, so they must be written there
// beforehand. The assertion is passed in because record_compiled_retrieval stores it in the result
// only after the trace is built.
Json build_trace(const Json& result, int bill_limit, int quota_limit, std::string_view raw_input,
                 const Json& assertion) {
    Json trace = Json::object();
    trace["bill_top10"] = candidate_rows(core::get_list(result, "bills"), bill_limit);
    trace["quota_top20"] = candidate_rows(core::get_list(result, "quotas"), quota_limit);
    // Taken from the rows just cut, so ids and rows match one to one for any limits; the key names
    // stay top10 and top20 whatever limits are given.
    trace["bill_ids"] = record_ids(trace["bill_top10"]);
    trace["quota_ids"] = record_ids(trace["quota_top20"]);
    trace["record_id_contract"] = "FULL_TOP10_TOP20";
    trace["compiled_query_plan"] = core::get_map(result, "compiled_query_plan");
    trace["actual_retrieval_query"] = core::get_text(result, "actual_retrieval_query");
    trace["raw_input"] = std::string(raw_input);
    trace["retrieval_wiring_assertion"] = assertion;
    trace["discipline_filter"] = core::get(result, "discipline_filter");
    return trace;
}

}  // namespace

Json candidate_trace(const Json& result, int bill_limit, int quota_limit, std::string_view raw_input) {
    // Depends on an earlier record_compiled_retrieval for this result, since the assertion is read
    // back and not computed again.
    return build_trace(result, bill_limit, quota_limit, raw_input, core::get(result, "retrieval_wiring_assertion"));
}

std::string query_search_terms(std::string_view raw_input, std::string_view query) {
    // With no parts this gives just the trimmed description. For "安装水泵。" and the query "安装水泵
    // 专业=给排水" the base is "安装水泵" and the terms are "专业=给排水". A query that does not begin with the
    // base gives no terms.
    const std::string base = append_query_parts(raw_input, {}, catalogue::MAX_QUERY_CHARS);
    if (base.empty() || !core::starts_with(query, base)) return {};
    return core::strip(query.substr(base.size()));
}

Json run_compiled_retrieval(const CompiledIntent& intent, std::string_view quota_edition,
                            std::string_view standard_edition, int limit, const core::CancelFlag& cancel_event) {
    // An intent without a planned query, such as one read from an incomplete map, is searched with
    // its description.
    std::string query = core::strip(core::get_text(intent.query_plan, "actual_retrieval_query"));
    if (query.empty()) query = core::strip(intent.raw_input);
    // "unknown" is recorded as the filter in the result, but the analysis gets no discipline at
    // all and is left to infer it.
    const std::string discipline = intent.discipline.empty() ? "unknown" : intent.discipline;

    // The work items are the description's own; what the query adds to it
    // (the compiler's tags, the model's terms) only helps each item's search.
    Json result = pipeline::analyze_pricing_description(
        intent.raw_input, quota_edition, standard_edition,
        discipline == "unknown" ? std::nullopt : std::optional<std::string>(discipline), limit, cancel_event, nullptr,
        query_search_terms(intent.raw_input, query));

    Json out = Json::object();
    // Must precede the move below: it writes into `result` and builds the trace from it.
    out["candidate_trace"] = record_compiled_retrieval(result, intent, query, discipline);
    out["result"] = std::move(result);
    return out;
}

Json record_compiled_retrieval(Json& result, const CompiledIntent& intent, std::string_view query,
                               std::string_view discipline_filter) {
    // These three fields come first because build_trace reads them back from the result; set
    // later, they would be missing from the trace.
    result["compiled_query_plan"] = intent.query_plan;
    result["actual_retrieval_query"] = std::string(query);
    result["discipline_filter"] = std::string(discipline_filter);
    Json assertion = retrieval_wiring_assertion(intent, result);
    Json trace = build_trace(result, 10, 20, intent.raw_input, assertion);
    // The result keeps its own copy and the caller gets the trace as well. The assertion is moved
    // only now, after build_trace has used it.
    result["candidate_trace"] = trace;
    result["retrieval_wiring_assertion"] = std::move(assertion);
    return trace;
}

}  // namespace yh::ai
