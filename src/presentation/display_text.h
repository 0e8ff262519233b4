#pragma once
// Shared reading helpers of the view-model builders and their safety net.
//
// Builders read results that come from the pipeline, a model or a stored
// session, so any key may be missing or hold the wrong type. These helpers
// read such maps the one way the cards expect: a text field holding a list,
// a map or null reads as empty, a list field holding anything else reads as
// an empty list, and list entries that are not maps are skipped.
//
// Every public builder of this layer runs its work under `guarded`: anything
// unexpected is caught, logged once as a warning and answered with what the
// builder gives for an absent result, so a card is never lost to bad data.

#include <exception>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalogue/vocabulary.h"
#include "core/json.h"
#include "core/regex.h"

namespace yh::presentation {

using core::Json;

// A text, or a number as the "as text" rule writes it; null, booleans, lists
// and maps are no text and read as the empty text (a card never shows "True").
std::string text_of(const Json& value);
// text_of the value at `key`.
std::string field_text(const Json& map, std::string_view key);
// field_text, trimmed.
std::string field_trimmed(const Json& map, std::string_view key);
// field_trimmed, or the fallback when that is empty.
std::string text_or(const Json& map, std::string_view key, std::string_view fallback = catalogue::EMPTY_VALUE_LABEL);
// The first non-empty of the trimmed texts at the keys, else empty.
std::string first_trimmed(const Json& map, std::initializer_list<std::string_view> keys);
// The entries of the list at `key` that are maps, in order (empty when the
// value is not a list).
std::vector<const Json*> maps_at(const Json& map, std::string_view key);
// The entries of `list` that are maps.
std::vector<const Json*> maps_in(const Json& list);
// The non-blank entries of the list at `key`, each trimmed (text_of).
std::vector<std::string> trimmed_texts_at(const Json& map, std::string_view key);
// True when the value at `key` is a non-empty list.
bool has_entries(const Json& map, std::string_view key);

// True when the display copy marked the proposal as hidden.
bool is_suppressed(const Json& proposal);
// The proposal maps of a result that the display copy did not hide.
std::vector<const Json*> visible_proposals(const Json& result);

// True when the analysis found that the catalogue holds no bill or quota
// for the proposal's work item: there is nothing to ask, only to say so.
bool catalogue_holds_nothing_for(const Json& proposal);
// True when the result shows proposals and each of them that is not ready
// for review is one the catalogue holds nothing for.
bool only_catalogue_gaps_open(const Json& result);

// Record id to the catalogue record of a quota line: every map of `quotas`
// with a record id (a later one replacing an earlier one), then every map of
// `links` under its `quota_record_id` where that id is not yet present.
using QuotaRecords = std::unordered_map<std::string, const Json*>;
QuotaRecords quota_records_by_id(const Json& result);
// The map of `bills` whose record id is the proposal's `bill_record_id`, or
// an empty map.
const Json& bill_record_of(const Json& result, const Json& proposal);
// The work item whose id is the proposal's `work_item_id`, or an empty map.
const Json& work_item_of(const Json& result, const Json& proposal);

// The current map or an empty one: lets builders take "a map or nothing".
const Json& map_or_empty(const Json& value);

// A pattern compiled once with the caseless flag, as every text rule of this
// layer is searched.
core::Regex caseless(std::string_view pattern);

namespace detail {
void log_builder_failure(std::string_view builder, const char* what) noexcept;
}

// Runs `build`; on any exception logs one warning naming `builder` and returns
// `absent()`, the builder's answer for an absent input (an empty value of the
// result type when that fails as well).
template <class Build, class Absent>
auto guarded(std::string_view builder, Build&& build, Absent&& absent) noexcept -> decltype(build()) {
    using Result = decltype(build());
    try {
        return build();
    } catch (const std::exception& error) {
        detail::log_builder_failure(builder, error.what());
    } catch (...) {
        detail::log_builder_failure(builder, "unknown error");
    }
    try {
        return absent();
    } catch (...) {
        return Result{};
    }
}

}  // namespace yh::presentation
