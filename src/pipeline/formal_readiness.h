#pragma once
// How far one pricing result is from internal pricing and from a formal
// output. The local pipeline computes no prices: quantities, prices, fee and
// tax rules, computed lines, totals and the audit chain come from a pricing
// context that the caller supplies. Only what the result and the context hold
// counts: a missing quantity, price or rule is a failed check, never a
// default. Given the result alone the report never allows a formal output.
//
// The report is a map: `status`, `checks` (16 named booleans in a fixed
// order), `evidence_coverage` (nine counts), `blocking_reasons`, `warnings`,
// `next_actions` (Chinese texts, each once), `formal_output_allowed` and
// `internal_pricing_allowed`.

#include <string_view>

#include "core/errors.h"
#include "core/json.h"

namespace yh::pipeline {

inline constexpr std::string_view BLOCKED = "BLOCKED";
inline constexpr std::string_view READY_FOR_INTERNAL_PRICING = "READY_FOR_INTERNAL_PRICING";
inline constexpr std::string_view READY_FOR_FORMAL_OUTPUT = "READY_FOR_FORMAL_OUTPUT";

// Raised by require_formal_output; carries a copy of the report. The message
// is the blocking reasons joined by "; ", or a fixed text when there are none.
class FormalOutputBlocked : public core::ValueError {
  public:
    explicit FormalOutputBlocked(core::Json report);
    std::string name() const override { return "FormalOutputBlocked"; }
    const core::Json& report() const { return report_; }

  private:
    core::Json report_;
};

// The readiness report of a result (any value; not a map reads as empty)
// under a pricing context (null or not a map reads as empty). Changes
// nothing and never throws on missing or malformed data.
core::Json build_formal_readiness_report(const core::Json& result, const core::Json& pricing_context = nullptr);

// The report when it allows a formal output; FormalOutputBlocked otherwise.
core::Json require_formal_output(const core::Json& result, const core::Json& pricing_context = nullptr);

}  // namespace yh::pipeline
