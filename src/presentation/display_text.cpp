/*
 * Reads loosely typed result maps for the presentation code, turning missing or mistyped members
 * into empty texts, lists or maps instead of errors. Field readers build on text_of and list
 * readers on maps_in; the proposal and record lookups combine the two. Much of what is returned
 * points into the caller's result, so that result must outlive it and stay unchanged meanwhile.
 */
#include "presentation/display_text.h"

#include "core/text.h"
#include "foundation/logging.h"

namespace yh::presentation {

// Booleans, null, lists and maps read as empty, so a stray "false" or raw JSON does not reach a
// card.
std::string text_of(const Json& value) {
    if (value.is_string() || value.is_number()) return core::as_text(value);
    return {};
}

std::string field_text(const Json& map, std::string_view key) { return text_of(core::get(map, key)); }

std::string field_trimmed(const Json& map, std::string_view key) { return core::strip(field_text(map, key)); }

std::string text_or(const Json& map, std::string_view key, std::string_view fallback) {
    std::string text = field_trimmed(map, key);
    return text.empty() ? std::string(fallback) : text;
}

std::string first_trimmed(const Json& map, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys) {
        std::string text = field_trimmed(map, key);
        if (!text.empty()) return text;
    }
    return {};
}

// The pointers refer to entries of the given list; do not pass a temporary, and do not add or
// remove entries while they are in use.
std::vector<const Json*> maps_in(const Json& list) {
    std::vector<const Json*> out;
    if (!list.is_array()) return out;
    for (const Json& entry : list) {
        if (entry.is_object()) out.push_back(&entry);
    }
    return out;
}

std::vector<const Json*> maps_at(const Json& map, std::string_view key) { return maps_in(core::get(map, key)); }

std::vector<std::string> trimmed_texts_at(const Json& map, std::string_view key) {
    std::vector<std::string> out;
    for (const Json& entry : core::get_list(map, key)) {
        std::string text = core::strip(text_of(entry));
        if (!text.empty()) out.push_back(std::move(text));
    }
    return out;
}

bool has_entries(const Json& map, std::string_view key) { return !core::get_list(map, key).empty(); }

bool is_suppressed(const Json& proposal) { return core::truthy_at(proposal, "_display_suppressed"); }

std::vector<const Json*> visible_proposals(const Json& result) {
    std::vector<const Json*> out;
    for (const Json* proposal : maps_at(result, "proposals")) {
        if (!is_suppressed(*proposal)) out.push_back(proposal);
    }
    return out;
}

bool catalogue_holds_nothing_for(const Json& proposal) {
    return field_text(proposal, "resolution_reason") == "NO_CATALOGUE_MATCH";
}

// True needs at least one gap and every other visible proposal ready for review. One gap beside a
// ready proposal gives true; no visible proposals, or only ready ones, give false.
bool only_catalogue_gaps_open(const Json& result) {
    const std::vector<const Json*> proposals = visible_proposals(result);
    bool any_gap = false;
    for (const Json* proposal : proposals) {
        if (catalogue_holds_nothing_for(*proposal)) {
            any_gap = true;
        } else if (field_text(*proposal, "status") != "ready_for_review") {
            return false;
        }
    }
    return any_gap;
}

QuotaRecords quota_records_by_id(const Json& result) {
    QuotaRecords records;
    for (const Json* quota : maps_at(result, "quotas")) {
        // Assignment lets a later quota with the same id replace an earlier one.
        if (std::string id = field_text(*quota, "record_id"); !id.empty()) records[id] = quota;
    }
    for (const Json* link : maps_at(result, "links")) {
        // emplace does not overwrite, so a link only fills in for an id that no quota record
        // holds, and the first such link stays.
        if (std::string id = field_text(*link, "quota_record_id"); !id.empty()) records.emplace(id, link);
    }
    return records;
}

namespace {

const Json& map_with(const Json& result, std::string_view list, std::string_view key, const std::string& wanted) {
    // Without this check an empty id would match the first entry that lacks the key, since that
    // also reads as empty.
    if (wanted.empty()) return core::json_empty_map();
    for (const Json* entry : maps_at(result, list)) {
        if (field_trimmed(*entry, key) == wanted) return *entry;
    }
    return core::json_empty_map();
}

}  // namespace

const Json& bill_record_of(const Json& result, const Json& proposal) {
    return map_with(result, "bills", "record_id", field_trimmed(proposal, "bill_record_id"));
}

const Json& work_item_of(const Json& result, const Json& proposal) {
    return map_with(result, "work_items", "id", field_trimmed(proposal, "work_item_id"));
}

const Json& map_or_empty(const Json& value) { return value.is_object() ? value : core::json_empty_map(); }

core::Regex caseless(std::string_view pattern) { return core::Regex(pattern, core::Regex::CASELESS); }

namespace detail {

// Runs while a failure is already being handled, so an exception from building the message or
// logging is swallowed; leaving a noexcept function, it would end the program.
void log_builder_failure(std::string_view builder, const char* what) noexcept {
    try {
        static const foundation::Logger LOG("presentation");
        LOG.warning(std::string(builder) + " fell back to its empty view: " + (what ? what : ""));
    } catch (...) {
    }
}

}  // namespace detail

}  // namespace yh::presentation
