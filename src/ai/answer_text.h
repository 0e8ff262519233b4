#pragma once
// The answer a user reads after an AI-assisted analysis: a short Markdown
// text generated from the final result, never free text of the model. A
// conclusion, one line per proposed bill and quota with its role and its [R#]
// references, at most three open questions and three risks. Questions and
// risks that a model may have written are put on one line each, so they
// cannot add headings or candidate lines of their own.
//
// Pure functions; the inputs are never changed.

#include <array>
#include <string>
#include <string_view>

#include "core/json.h"

namespace yh::ai {

using Json = core::Json;

// The three conclusions the renderer writes. They are fixed sentences of the
// system, not conclusions of the model, so the answer check does not ask
// them for a reference.
inline constexpr std::string_view CONCLUSION_NO_MATCH = "暂不能确定，本地资料没有形成通过校验的清单定额组合。";
inline constexpr std::string_view CONCLUSION_NEEDS_FACTS = "需补充关键施工条件后再确定套价组合。";
inline constexpr std::string_view CONCLUSION_READY = "已形成可复核的清单与定额组合建议。";
inline constexpr std::array<std::string_view, 3> RENDERED_CONCLUSIONS = {CONCLUSION_NO_MATCH, CONCLUSION_NEEDS_FACTS,
                                                                         CONCLUSION_READY};

// The marker that stands where a text written by the model held something
// shaped like a candidate line.
inline constexpr std::string_view UNVERIFIED_PART_MARKER = "（未核验内容已略去）";

// A text the model wrote (a question, an impact, a reason), as one line of
// plain text: every line that holds the cell separator of a candidate line
// (｜ or |) has that candidate-shaped run replaced by UNVERIFIED_PART_MARKER,
// citation tags ([R3]) and Markdown markers at line starts are dropped, and
// line breaks and runs of blanks become one blank. Codes left in the text are checked by the answer
// validation like any other.
std::string model_text_line(std::string_view text);

// A copy of the structured answer whose proposals and questions are the final
// result's; the final result's advisory risks join the first proposal's.
Json build_final_display_payload(const Json& structured_answer, const Json& final_result);

// The Markdown answer text: lines joined by "\n", no final line feed.
std::string render_structured_ai_response(const Json& display_payload, const Json& final_result);

}  // namespace yh::ai
