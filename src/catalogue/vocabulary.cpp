/*
 * Turns loosely typed JSON values into fixed Chinese display texts by reading each argument as
 * text and scanning a small constant table for an exact, case-sensitive match. Nothing is cached
 * or shared between calls, so the functions can be called in any order. The one composed result
 * gathers blocking reasons from a proposal in a fixed order and joins them into a single sentence.
 */
#include "catalogue/vocabulary.h"

#include <algorithm>
#include <vector>

#include "core/text.h"

namespace yh::catalogue {

using core::Json;

namespace {

// Returns a reference into the constant tables, which stays valid for the whole program, so label,
// tone and action of one status come from the same row.
const StatusLabel& status_row(const Json& status) {
    const std::string key = core::as_text(status);
    for (const auto& row : STATUS_LABELS) {
        if (row.status == key) return row;
    }
    return UNKNOWN_STATUS_LABEL;
}

std::string_view block_text(std::string_view key) {
    for (const auto& row : BLOCK_REASONS) {
        if (row.key == key) return row.text;
    }
    return {};
}

// The entries of a list as trimmed texts, blank ones dropped.
std::vector<std::string> nonblank_texts(const Json& list) {
    std::vector<std::string> out;
    if (!list.is_array()) return out;
    for (const auto& entry : list) {
        std::string text = core::strip(core::as_text(entry));
        if (!text.empty()) out.push_back(std::move(text));
    }
    return out;
}

}  // namespace

std::string status_label(const Json& status) { return std::string(status_row(status).label); }
std::string status_tone(const Json& status) { return std::string(status_row(status).tone); }
std::string status_action(const Json& status) { return std::string(status_row(status).action); }

std::string match_level_label(const Json& level) {
    const std::string key = core::as_text(level);
    for (const auto& row : MATCH_LEVEL_LABELS) {
        if (row.level == key) return std::string(row.label);
    }
    // The fallback is whichever row stands last, so a row appended after "low" would change what
    // unknown levels show.
    return std::string(MATCH_LEVEL_LABELS.back().label);
}

std::string role_label(const Json& role) {
    const std::string key = core::as_text(role);
    if (key.empty()) return std::string(UNCLASSIFIED_ROLE_LABEL);
    for (const auto& row : ROLE_LABELS) {
        if (row.role == key) return std::string(row.label);
    }
    return key;
}

std::string term_help(const Json& term) {
    const std::string key = core::as_text(term);
    for (const auto& row : TERM_HELP) {
        if (row.term == key) return std::string(row.help);
    }
    return std::string(UNKNOWN_TERM_HELP);
}

std::string proposal_block_reason(const Json& proposal) {
    std::vector<std::string> reasons;

    const std::vector<std::string> conflicts = nonblank_texts(core::get(proposal, "hard_conflicts"));
    // Only the first three conflicts are quoted: with five, the text names three and does not
    // mention the other two.
    if (!conflicts.empty()) {
        const std::vector<std::string> first(conflicts.begin(),
                                             conflicts.begin() + std::min<std::size_t>(3, conflicts.size()));
        reasons.push_back(std::string(block_text("hard_conflicts")) + "：" + core::join(first, "；"));
    }

    const std::vector<std::string> open = nonblank_texts(core::get(proposal, "unresolved_question_ids"));
    if (!open.empty()) {
        reasons.push_back(std::string(block_text("unresolved_question_ids")) + "（" + std::to_string(open.size()) +
                          " 项）");
    }

    if (core::strip(core::get_text(proposal, "bill_record_id")).empty()) {
        reasons.push_back(std::string(block_text("missing_bill")));
    }

    // Exactly one usable main line is required. Two main lines give 2 and none gives 0, and both
    // lead to the same reason; a main line without a record id is not counted.
    int main_lines = 0;
    for (const auto& line : core::get_list(proposal, "quota_lines")) {
        if (!line.is_object()) continue;
        if (core::get_text(line, "role") == "main" && !core::get_text(line, "record_id").empty()) ++main_lines;
    }
    if (main_lines != 1) reasons.push_back(std::string(block_text("missing_main_quota")));

    // The status is named only when nothing more specific was found, since the earlier reasons
    // already say what is to be settled.
    if (reasons.empty() && core::get_text(proposal, "status") != "ready_for_review") {
        reasons.push_back(std::string(block_text("status")));
    }

    reasons = core::dedupe(reasons);
    if (reasons.empty()) return std::string(GENERAL_BLOCK_REASON);
    return core::join(reasons, "；");
}

}  // namespace yh::catalogue
