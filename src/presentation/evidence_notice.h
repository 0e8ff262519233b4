#pragma once
// What the user reads after asking for the printed evidence of a bill or
// quota line: where the evidence lookup found its source PDF and page (and
// whether the file could be checked to be the book), or in plain words why
// it could not, with the exact place the book belongs and the places looked.

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace yh::presentation {

using core::Json;

inline constexpr std::string_view EVIDENCE_NOTICE_TITLE = "原书依据";

// `entry` is an EvidenceEntry map; `line` names the line ("定额 4-11-2 …");
// `opened` says whether the desktop took the request to open a located file
// (none when it was not asked); `lookup` is the SourceLookup map of the file
// search, or null. Lines joined by line feeds.
std::string evidence_notice_text(const Json& entry, std::string_view line, std::optional<bool> opened,
                                 const Json& lookup = nullptr);

}  // namespace yh::presentation
