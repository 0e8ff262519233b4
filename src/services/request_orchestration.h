#pragma once
// Request shaping: before typed text becomes an analysis query, a trailing
// request for help ("这个怎么套定额") is cut off, and a text that only refers
// back to an earlier request ("继续", "按之前那个做法，改成 DN32") is
// resolved against the newest usable turn of the conversation. Works on text
// alone, keeps no state and never interprets construction content.

#include <string>
#include <string_view>

#include "core/json.h"

namespace yh::services {

// The text, trimmed, without one trailing help request; unchanged when fewer
// than two characters would remain.
std::string clean_analysis_query(std::string_view text);

// Whether the text only refers back to an earlier request.
bool is_contextual_followup(std::string_view text);

// The query to analyse: the trimmed text, or for a follow-up the previous
// usable request of the turns (oldest first; any JSON value) with the
// follow-up's remainder appended after "，".
std::string build_contextual_query(const core::Json& turns, std::string_view text);

}  // namespace yh::services
