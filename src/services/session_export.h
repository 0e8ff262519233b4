#pragma once
// A stored session as documents for the user to keep or pass on.
//
// The Markdown document: title and export time, then one section per turn
// with the question as the user typed it, the answers given to the
// program's questions, editions and discipline, and the bill and quota lines
// of its result under the text of their work item, in the columns every copy
// of lines uses (code, name, unit, role, factor, edition, page, confirmation
// and review state among them); a draft that a later answer replaced is
// marked as such. Staged selections and the last AI answer (with how well
// its evidence was verified) follow, then migration notes and a closing
// statement that this is no formal pricing result; the footer keeps each
// turn's snapshot id for tracing the lines back to the stored result.
//
// The CSV document: the same lines as one table (the header of "复制全部",
// then the lines of every turn that no later answer replaced), UTF-8 with a
// byte-order mark so that spreadsheets read the Chinese text right.
//
// Neither writes a file.

#include <string>

#include "core/json.h"
#include "services/ai_runtime_port.h"

namespace yh::services {

// Lines joined by a line feed, no final line feed. The current local time is
// the only other input. A stored answer without evidence counts is checked
// again through the port; any failure of that check leaves an empty
// validation (logged). Never fails on a well-formed record.
std::string export_session_markdown(const Json& session, const AiRuntimePort& port = default_ai_runtime_port());

// A byte-order mark, then one record per row, each ended by CR LF; a field
// holding a comma, a quote, a line break or surrounding blanks is quoted
// (quotes doubled). A cell that a spreadsheet would run as a formula
// (beginning "=", "+", "-" or "@" without being a number) starts with "'".
std::string export_session_csv(const Json& session);

}  // namespace yh::services
