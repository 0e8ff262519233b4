#pragma once
// The one entry of the guarded AI runtime. A run asks the model to understand
// the description, retrieves local candidates with the model's search plan,
// asks for a professional review of a bounded pool (with at most two guided
// re-retrievals), applies it under the hard gate, asks for a final audit
// unless the review safely abstained, applies that under the hard gate too,
// and packs everything into one AIRuntimeOutcome. A failed role call, a
// blocked gate or a spent time budget ends the run in the local fallback with
// its reason, category and stage, never in an error; the model never decides
// a fact.
//
// Errors that do leave a run: the cancellation error once the cancel flag is
// set, the data-source policy's refusal, and any error of the local
// retrievals themselves.

#include <optional>
#include <string_view>
#include <utility>

#include "ai/semantic_compiler.h"
#include "core/errors.h"
#include "core/json.h"

namespace yh::ai {

using Json = core::Json;

class LiveAIClient;

// The category and the reason of a run that ran out of its time budget.
inline constexpr const char* AI_RUN_DEADLINE_EXCEEDED = "AI_RUN_DEADLINE_EXCEEDED";

// The local result retrieved with an understanding answer's search plan, and
// the intent it was retrieved with. The model's search terms are appended to
// the description whole, within the catalogue's length, without starting a
// work item of their own; when they still change the number of work items,
// or the raw input's result holds a protected quota-only candidate, the
// description alone is used ("LOCAL_RAW_INPUT").
std::pair<Json, CompiledIntent> retrieve_from_understanding(std::string_view raw_input, const Json& understand,
                                                            std::string_view quota_edition = "2025",
                                                            std::string_view standard_edition = "2024",
                                                            const core::CancelFlag& cancel_event = {});

// Runs the three roles over local retrievals. `frozen_local_result` replaces
// the retrieval (and denies re-retrieval); the cancel flag is checked before
// each role call and retrieval and handed on; `deadline_seconds` is a budget
// counted from the start of the run on the monotonic clock, checked before
// each role call.
Json run_ai_throughout(std::string_view raw_input, LiveAIClient& client, std::string_view quota_edition = "2025",
                       std::string_view standard_edition = "2024",
                       const std::optional<Json>& frozen_local_result = std::nullopt, bool allow_reretrieval = true,
                       const core::CancelFlag& cancel_event = {},
                       std::optional<double> deadline_seconds = std::nullopt);

// The runtime's self-description.
Json runtime_architecture_manifest();

}  // namespace yh::ai
