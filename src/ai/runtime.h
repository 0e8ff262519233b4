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

#include "ai/chat_config.h"
#include "ai/semantic_compiler.h"
#include "core/errors.h"
#include "core/json.h"

namespace yh::ai {

using Json = core::Json;

class LiveAIClient;

// The candidate limit of the local analysis with AI off.
inline constexpr int LOCAL_ANALYSIS_LIMIT = 20;

// The local analysis of the user's description exactly as AI off gives it
// (the discipline left to inference, LOCAL_ANALYSIS_LIMIT). It is the
// baseline of every AI run and every local fallback, so a failed AI run is
// exactly as good as AI off.
Json analyze_without_ai(std::string_view description, std::string_view quota_edition = "2025",
                        std::string_view standard_edition = "2024", const core::CancelFlag& cancel_event = {});

// The time budget of a run whose requests have the given time limit
// (seconds): three times it, at least 60 seconds.
double run_deadline_seconds(long long request_timeout);

// The local result retrieved with an understanding answer's search plan, and
// the intent it was retrieved with. The work items are the description's
// own; the model's search terms help each one's search. The description's
// own analysis (`baseline`, computed with analyze_without_ai when null) is
// kept instead ("LOCAL_RAW_INPUT") when it holds a protected quota-only
// candidate, or when the terms change the number of work items or lose a
// line it had verified.
std::pair<Json, CompiledIntent> retrieve_from_understanding(std::string_view raw_input, const Json& understand,
                                                            std::string_view quota_edition = "2025",
                                                            std::string_view standard_edition = "2024",
                                                            const core::CancelFlag& cancel_event = {},
                                                            const Json& baseline = nullptr);

// Runs the three roles over local retrievals. `frozen_local_result` replaces
// the retrieval (and denies re-retrieval); the cancel flag is checked before
// each role call and retrieval and handed on; `deadline_seconds` is a budget
// counted from the start of the run on the monotonic clock: no role call or
// attempt starts after it, and each attempt's time limit is cut to what
// remains. Every fallback shows the description's analysis as AI off gives it
// (a frozen result stands for it); its decision trace records what the
// compiled retrieval found.
Json run_ai_throughout(std::string_view raw_input, LiveAIClient& client, std::string_view quota_edition = "2025",
                       std::string_view standard_edition = "2024",
                       const std::optional<Json>& frozen_local_result = std::nullopt, bool allow_reretrieval = true,
                       const core::CancelFlag& cancel_event = {},
                       std::optional<double> deadline_seconds = std::nullopt);

// The runtime's self-description.
Json runtime_architecture_manifest();

}  // namespace yh::ai
