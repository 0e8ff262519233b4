/*
 * Decides whether a proposal may be confirmed through a chain of checks on its JSON form, the
 * first failure answering no; the typed overload serialises and runs the same chain.
 */
#include "pipeline/confirmation_gate.h"

#include "core/text.h"

namespace yh::pipeline {

using core::Json;

bool proposal_confirmable(const Json& proposal) {
    if (!proposal.is_object()) return false;
    if (core::get_text(proposal, "status") != "ready_for_review") return false;
    if (core::strip(core::get_text_truthy(proposal, "bill_record_id")).empty()) return false;
    if (core::strip(core::get_text_truthy(proposal, "bill_code")).empty()) return false;
    const Json& lines = core::get_list(proposal, "quota_lines");
    const Json* main_line = nullptr;
    int main_lines = 0;
    for (const auto& line : lines) {
        if (!line.is_object()) continue;
        if (core::get_text(line, "role") == "main") {
            ++main_lines;
            main_line = &line;
        }
        // Tested on lines of any role, so one machine candidate blocks the proposal even beside a
        // good main line.
        if (core::casefold(core::get_text_truthy(line, "source_status")) == "machine_candidate") return false;
    }
    // The count comes first: with no main line the pointer is still null, and the short circuit
    // keeps it from being dereferenced.
    if (main_lines != 1 || core::strip(core::get_text_truthy(*main_line, "record_id")).empty()) return false;
    if (core::truthy_at(proposal, "hard_conflicts") || core::truthy_at(proposal, "unresolved_question_ids")) {
        return false;
    }
    return true;
}

bool proposal_confirmable(const PricingProposal& proposal) { return proposal_confirmable(proposal.to_dict()); }

}  // namespace yh::pipeline
