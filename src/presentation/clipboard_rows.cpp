/*
 * Turns proposals, or a single bill or quota line, into fixed-width rows of strings and writes
 * those rows as TAB-separated text or as an HTML table. For a whole result the path is
 * sanitize_result_for_display, visible_proposals, proposal_line_items, which builds one flat map
 * per line, then line_values, which flattens that map into LINE_COLUMNS order. The copy of one row
 * enters at line_row_values and so shares the same cell rules. tab_row and cells_html are the two
 * writers at the end of both paths. Nothing is kept between calls; what ties the steps together is
 * the key names of the line maps and the column order.
 */
#include "presentation/clipboard_rows.h"

#include <algorithm>
#include <iterator>

#include "catalogue/display_format.h"
#include "catalogue/evidence.h"
#include "catalogue/vocabulary.h"
#include "core/number_format.h"
#include "core/text.h"
#include "presentation/display_safety.h"
#include "presentation/display_text.h"

namespace yh::presentation {

namespace {

// What the cards show in place of a missing value.
constexpr std::string_view PLACEHOLDERS[] = {
    catalogue::EMPTY_VALUE_LABEL,
    catalogue::MISSING_UNIT_LABEL,
    catalogue::UNCLASSIFIED_ROLE_LABEL,
    catalogue::UNCONFIRMED_VALUE_LABEL,
    "未明确",
    "待确认清单",
    "未命名工作项",
    "未命名清单",
};

// Compares the stripped text but returns the original one, so surrounding blanks survive here
// unless the caller strips them. Only a whole-cell match is dropped: a longer text that merely
// contains "未明确" is kept.
std::string without_placeholder(std::string text) {
    const std::string trimmed = core::strip(text);
    if (std::find(std::begin(PLACEHOLDERS), std::end(PLACEHOLDERS), trimmed) != std::end(PLACEHOLDERS)) return {};
    return text;
}

// Works in one pass over the input, so the "&" of an entity just written is not escaped again. The
// bytes of a multi-byte UTF-8 character match none of the cases and pass through unchanged.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#x27;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string one_line_cell(const Json& value) {
    // Carriage returns go first, so a Windows line end gives a single separator: "a\r\nb" becomes
    // "a；b".
    std::string text = core::replace_all(text_of(value), "\r", "");
    return without_placeholder(core::strip(core::replace_all(text, "\n", "；")));
}

// One blank for a character that would split the pasted row.
std::string tab_cell(std::string text) {
    text = core::replace_all(text, "\t", " ");
    // The pair must be replaced before the single characters, otherwise "\r\n" would leave two
    // blanks instead of one.
    text = core::replace_all(text, "\r\n", " ");
    return core::replace_all(core::replace_all(text, "\r", " "), "\n", " ");
}

// Pads a short row with empty cells and drops values beyond the last column, so the text has 15
// cells and 14 TABs whatever the length of `values`.
std::string tab_row(const std::vector<std::string>& values) {
    std::vector<std::string> cells;
    for (std::size_t i = 0; i < LINE_COLUMNS.size(); ++i) {
        cells.push_back(tab_cell(i < values.size() ? values[i] : std::string()));
    }
    return core::join(cells, "\t");
}

// Unlike tab_row this neither pads nor cuts: the row gets as many cells as there are values, so
// the caller must pass a full row.
std::string cells_html(const std::vector<std::string>& values) {
    std::string out = "<tr>";
    for (const std::string& value : values) {
        // The "@" number format tells Excel to keep the cell as text; without it a serial such as
        // "01" would paste as the number 1 and a long numeric code could lose digits.
        out += R"(<td style="mso-number-format:'\@';">)";
        out += html_escape(value);
        out += "</td>";
    }
    return out + "</tr>";
}

// A factor as the cards write it; empty for none or a value that is no number.
std::string factor_text(const Json& value) {
    const std::optional<double> factor = core::to_opt_real(value);
    return factor ? core::fmt_g(*factor) : std::string();
}

// A value that positive_page does not accept as a page gives an empty cell rather than a zero.
std::string page_text(const Json& value) {
    const std::optional<long long> page = catalogue::positive_page(value);
    return page ? std::to_string(*page) : std::string();
}

// Builds the cells by position, so the initialiser below must stay in step with LINE_COLUMNS: a
// column added, removed or moved there needs the same change here, and item_lines reads cells 0
// and 1 as serial and work item.
std::vector<std::string> line_values(const Json& item, std::string_view default_kind) {
    std::string kind = field_trimmed(item, "kind");
    if (kind.empty()) kind = std::string(default_kind);
    std::string role = field_trimmed(item, "role_label");
    // An explicit `role_label` wins. The `role` code is translated only when it is filled, so a
    // line without either keeps an empty role cell.
    if (role.empty() && !field_trimmed(item, "role").empty()) role = catalogue::role_label(core::get(item, "role"));
    const Json& name = field_text(item, "name").empty() ? core::get(item, "title") : core::get(item, "name");
    std::vector<std::string> values = {
        field_trimmed(item, "serial"),
        core::collapse_spaces(field_text(item, "work_item")),
        kind,
        one_line_cell(core::get(item, "code")),
        one_line_cell(name),
        one_line_cell(core::get(item, "feature_description")),
        catalogue::normalize_unit(core::get(item, "unit")),
        one_line_cell(core::get(item, "calculation_rule")),
        one_line_cell(core::get(item, "work_content")),
        role,
        factor_text(core::get(item, "factor")),
        first_trimmed(item, {"version", "quota_edition", "standard_edition", "edition"}),
        page_text(core::get(item, "pdf_page")),
        field_trimmed(item, "confirmation"),
        field_trimmed(item, "review"),
    };
    // A second pass over all the cells, because those that did not go through one_line_cell, such
    // as the unit and the role, can hold a placeholder too.
    for (std::string& value : values) value = without_placeholder(std::move(value));
    return values;
}

// Serials count the visible proposals from 1, whether or not a proposal ends up with rows.
std::vector<ItemLines> item_lines(const Json& display) {
    std::vector<ItemLines> out;
    const std::vector<const Json*> proposals = visible_proposals(display);
    for (std::size_t i = 0; i < proposals.size(); ++i) {
        ItemLines item;
        for (const Json& line : proposal_line_items(display, *proposals[i], i + 1)) {
            item.rows.push_back(line_values(line, "定额"));
        }
        // A completed proposal_line_items list holds at least the bill line, so an empty one is
        // its fallback. Skipping it keeps front() below valid and leaves a gap in the numbering:
        // if the second of three is skipped, the serials read 01 and 03.
        if (item.rows.empty()) continue;
        item.serial = item.rows.front()[0];
        item.work_item = item.rows.front()[1];
        out.push_back(std::move(item));
    }
    return out;
}

// The header row is added before any proposal is read, so a display with no visible proposals
// still gives a table of one row.
std::vector<std::vector<std::string>> table_rows(const Json& display) {
    std::vector<std::vector<std::string>> rows;
    rows.emplace_back(LINE_COLUMNS.begin(), LINE_COLUMNS.end());
    for (ItemLines& item : item_lines(display)) {
        // item_lines returns fresh lists owned by this loop, so the rows can be moved out instead
        // of copied.
        for (std::vector<std::string>& row : item.rows) rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

std::vector<std::string> line_row_values(const Json& item, std::string_view default_kind) {
    // The fallback has one empty cell per column, so the writers still get a row of full width;
    // even `kind` is blank in it.
    return guarded(
        "line_row_values", [&] { return line_values(map_or_empty(item), default_kind); },
        [] { return std::vector<std::string>(LINE_COLUMNS.size()); });
}

std::vector<std::string> bill_row_values(const Json& item) { return line_row_values(item, "清单"); }

std::string bill_row_text(const Json& item) { return tab_row(bill_row_values(item)); }

std::string bill_row_html(const Json& item) { return row_table_html(bill_row_values(item)); }

std::vector<std::string> quota_row_values(const Json& item) { return line_row_values(item, "定额"); }

std::string candidate_row_text(const Json& item) { return tab_row(quota_row_values(item)); }

std::string candidate_row_html(const Json& item) { return row_table_html(quota_row_values(item)); }

// The serial is padded to two digits but not cut: 3 gives "03", 12 gives "12" and 100 gives "100".
// The fallback is an empty map, with which as_line_item adds no context keys.
Json line_context(const Json& display, const Json& proposal, std::size_t serial) {
    return guarded(
        "line_context",
        [&] {
            return Json{
                {"serial", (serial < 10 ? "0" : "") + std::to_string(serial)},
                {"work_item", core::collapse_spaces(field_text(work_item_of(display, proposal), "source_span"))},
                {"confirmation", core::truthy_at(proposal, "confirmed") ? "已确认" : "未确认"}};
        },
        [] { return Json::object(); });
}

std::string bill_line_review(const Json& proposal) {
    std::string text = catalogue::status_label(core::get(proposal, "status"));
    if (core::truthy_at(proposal, "source_review_required")) text += "；需对照原书复核";
    return text;
}

// The order of the tests decides. A candidate reads as such whatever its statuses say, and a
// verified relation outranks the machine origin: `review_status` "verified" with `source_status`
// "machine_candidate" gives "关系已核验". Both statuses are compared without regard to letter case.
std::string quota_line_review(const Json& line, bool candidate) {
    if (candidate) return "候选，需人工选定";
    if (core::to_upper(field_trimmed(line, "review_status")) == "VERIFIED") return "关系已核验";
    if (core::to_lower(field_trimmed(line, "source_status")) == "machine_candidate") return "机器候选，需复核";
    return "待人工复核";
}

// Later writes win: a context key replaces the same key of the item, and `kind` and `review`
// replace both. An item that is not a map is discarded and only the added keys remain.
Json as_line_item(Json item, const Json& context, std::string_view kind, std::string review) {
    if (!item.is_object()) item = Json::object();
    if (context.is_object()) {
        for (auto it = context.begin(); it != context.end(); ++it) item[it.key()] = it.value();
    }
    item["kind"] = std::string(kind);
    item["review"] = std::move(review);
    return item;
}

std::vector<Json> proposal_line_items(const Json& display, const Json& proposal, std::size_t serial) {
    return guarded(
        "proposal_line_items",
        [&] {
            const Json context = line_context(display, proposal, serial);
            std::vector<Json> items;
            const Json& bill = bill_record_of(display, proposal);
            // Either a code or a title counts as a bill. Without one the bill line is still
            // written, but it does not borrow the display's standard edition, which would give a
            // version to a bill that is not there.
            const bool has_bill =
                !field_trimmed(proposal, "bill_code").empty() || !field_trimmed(proposal, "bill_title").empty();
            std::string bill_edition = field_trimmed(bill, "edition");
            if (bill_edition.empty() && has_bill) bill_edition = field_trimmed(display, "standard_edition");
            items.push_back(as_line_item(Json{{"code", field_text(proposal, "bill_code")},
                                              {"name", field_text(proposal, "bill_title")},
                                              {"feature_description", field_text(proposal, "bill_feature_description")},
                                              {"unit", field_text(proposal, "bill_unit")},
                                              {"calculation_rule", field_text(proposal, "bill_calculation_rule")},
                                              {"work_content", field_text(proposal, "bill_work_content")},
                                              {"version", bill_edition},
                                              {"pdf_page", core::get(bill, "pdf_page")}},
                                         context, "清单", bill_line_review(proposal)));
            const QuotaRecords records = quota_records_by_id(display);
            for (const Json* line : maps_at(proposal, "quota_lines")) {
                const auto found = records.find(field_text(*line, "record_id"));
                // A quota line whose record is not found reads from an empty map: its page stays
                // empty, its edition comes from the display and its work content from the line
                // alone.
                const Json& record = found == records.end() ? core::json_empty_map() : *found->second;
                std::string edition = field_trimmed(record, "edition");
                if (edition.empty()) edition = field_trimmed(display, "quota_edition");
                // The line's own work content takes precedence; the record's text only fills a
                // gap.
                std::string work = field_trimmed(*line, "work_content");
                if (work.empty()) work = field_trimmed(record, "work_content");
                const std::string role = field_trimmed(*line, "role");
                items.push_back(
                    as_line_item(Json{{"code", field_trimmed(*line, "code")},
                                      {"name", field_trimmed(*line, "title")},
                                      {"unit", core::get(*line, "unit")},
                                      {"work_content", work},
                                      {"role_label", catalogue::role_label(Json(role.empty() ? "main" : role))},
                                      {"factor", core::get(*line, "factor")},
                                      {"version", edition},
                                      {"pdf_page", core::get(record, "pdf_page")}},
                                 context, "定额", quota_line_review(*line, false)));
            }
            return items;
        },
        [] { return std::vector<Json>(); });
}

std::vector<ItemLines> result_item_lines(const Json& result) {
    return guarded(
        "result_item_lines", [&] { return item_lines(sanitize_result_for_display(result)); },
        [] { return std::vector<ItemLines>(); });
}

// The fallback builds the table of an empty display instead of returning no rows, so the text and
// HTML copies still start with the column names.
std::vector<std::vector<std::string>> result_table_rows(const Json& result) {
    return guarded(
        "result_table_rows", [&] { return table_rows(sanitize_result_for_display(result)); },
        [] { return table_rows(Json::object()); });
}

std::string result_table_text(const Json& result) {
    std::vector<std::string> lines;
    // tab_row has already removed line breaks from the cells, so each "\n" of the joined text
    // separates two rows.
    for (const std::vector<std::string>& row : result_table_rows(result)) lines.push_back(tab_row(row));
    return core::join(lines, "\n");
}

std::string result_table_html(const Json& result) {
    std::string out = "<table>";
    // The header goes through the same writer as the data, so its cells are plain text-formatted
    // cells as well.
    for (const std::vector<std::string>& row : result_table_rows(result)) out += cells_html(row);
    return out + "</table>";
}

std::string row_table_html(const std::vector<std::string>& values) {
    return "<table>" + cells_html(values) + "</table>";
}

}  // namespace yh::presentation
