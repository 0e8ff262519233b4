#pragma once
// A stored session as a Markdown document for the user to keep or pass on:
// title, export time and format version, one section per turn (query,
// editions, discipline, snapshot digest, staged selections, the last AI
// answer with how well its evidence was verified), migration notes and a
// closing statement that this is no formal pricing result. Writes no file.

#include <string>

#include "core/json.h"
#include "services/ai_runtime_port.h"

namespace yh::services {

// Lines joined by a line feed, no final line feed. The current local time is
// the only other input. A stored answer without evidence counts is checked
// again through the port; any failure of that check leaves an empty
// validation (logged). Never fails on a well-formed record.
std::string export_session_markdown(const Json& session, const AiRuntimePort& port = default_ai_runtime_port());

}  // namespace yh::services
