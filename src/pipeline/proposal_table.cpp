/*
 * Turns the proposals of a pricing result into tab-separated rows. For each proposal that passes
 * the filter it finds the text of the work item, writes a bill row if a bill record is attached,
 * then a row per quota line, and at the end puts the header on top. Bill and quota rows fill the
 * same ten columns in the header's order, so a cell that a row type lacks must stay as an empty
 * string.
 */
#include "pipeline/proposal_table.h"

#include <vector>

#include "catalogue/vocabulary.h"
#include "core/text.h"
#include "pipeline/confirmation_gate.h"

namespace yh::pipeline {

namespace {

// A cell holds one line: the catalogue's line breaks read as separators.
std::string one_line(const std::string& text) { return core::replace_all(text, "\n", "；"); }

}  // namespace

std::string proposal_plain_text(const Json& result, bool confirmed_only) {
    const Json& work_items = core::get_list(result, "work_items");
    // The first item with the id decides. An unknown id or an empty span gives the id itself, so
    // the row can still be traced.
    auto span_of = [&](const std::string& work_item_id) {
        for (const auto& item : work_items) {
            if (item.is_object() && core::get_text(item, "id") == work_item_id) {
                const std::string span = core::get_text_truthy(item, "source_span");
                if (!span.empty()) return span;
                break;
            }
        }
        return work_item_id;
    };

    std::vector<std::string> rows;
    for (const auto& proposal : core::get_list(result, "proposals")) {
        if (!proposal.is_object()) continue;
        // The stored flag alone is not enough: the gate is asked again at the time of output.
        if (confirmed_only && !(core::truthy_at(proposal, "confirmed") && proposal_confirmable(proposal))) continue;
        const std::string span = span_of(core::get_text(proposal, "work_item_id"));
        const std::string status = catalogue::status_label(core::get(proposal, "status"));
        if (core::truthy_at(proposal, "bill_record_id")) {
            rows.push_back(core::join(
                {span, "清单", "", core::get_text(proposal, "bill_code"), core::get_text(proposal, "bill_title"),
                 one_line(core::get_text(proposal, "bill_feature_description")), core::get_text(proposal, "bill_unit"),
                 one_line(core::get_text(proposal, "bill_calculation_rule")),
                 one_line(core::get_text(proposal, "bill_work_content")), status},
                "\t"));
        }
        // Quota rows do not depend on a bill row; they repeat the span and status of their
        // proposal.
        for (const auto& line : core::get_list(proposal, "quota_lines")) {
            if (!line.is_object()) continue;
            rows.push_back(
                core::join({span, "定额", catalogue::role_label(core::get(line, "role")), core::get_text(line, "code"),
                            core::get_text(line, "title"), "", core::get_text(line, "unit"), "", "", status},
                           "\t"));
        }
    }
    if (rows.empty()) return {};
    return std::string(PROPOSAL_TEXT_HEADER) + "\n" + core::join(rows, "\n");
}

}  // namespace yh::pipeline
