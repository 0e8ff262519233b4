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

constexpr std::size_t BILL_COLUMNS = 6;
constexpr std::size_t QUOTA_COLUMNS = 8;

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

std::string without_placeholder(std::string text) {
    const std::string trimmed = core::strip(text);
    if (std::find(std::begin(PLACEHOLDERS), std::end(PLACEHOLDERS), trimmed) != std::end(PLACEHOLDERS)) return {};
    return text;
}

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

std::string bill_cell(const Json& value) {
    std::string text = core::replace_all(text_of(value), "\r", "");
    return without_placeholder(core::strip(core::replace_all(text, "\n", "；")));
}

// One blank for a character that would split the pasted row.
std::string tab_cell(std::string text, bool line_breaks) {
    text = core::replace_all(text, "\t", " ");
    if (line_breaks) {
        text = core::replace_all(text, "\r\n", " ");
        text = core::replace_all(core::replace_all(text, "\r", " "), "\n", " ");
    }
    return text;
}

std::string tab_row(const std::vector<std::string>& values, std::size_t columns, bool line_breaks) {
    std::vector<std::string> cells;
    for (std::size_t i = 0; i < columns; ++i) {
        cells.push_back(tab_cell(i < values.size() ? values[i] : std::string(), line_breaks));
    }
    return core::join(cells, "\t");
}

std::string cells_html(const std::vector<std::string>& values) {
    std::string out = "<tr>";
    for (const std::string& value : values) {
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

std::vector<std::string> quota_values(const Json& item) {
    std::vector<std::string> values = catalogue::candidate_row_values(item);
    std::string role = field_trimmed(item, "role_label");
    if (role.empty() && !field_trimmed(item, "role").empty()) role = catalogue::role_label(core::get(item, "role"));
    values.push_back(role);
    values.push_back(factor_text(core::get(item, "factor")));
    for (std::string& value : values) value = without_placeholder(std::move(value));
    return values;
}

// "复制全部" over a display copy.
std::vector<std::vector<std::string>> table_rows(const Json& display) {
    std::vector<std::vector<std::string>> rows;
    rows.emplace_back(std::begin(RESULT_TABLE_HEADER), std::end(RESULT_TABLE_HEADER));
    const QuotaRecords records = quota_records_by_id(display);
    const std::vector<const Json*> proposals = visible_proposals(display);
    for (std::size_t i = 0; i < proposals.size(); ++i) {
        const Json& proposal = *proposals[i];
        const std::string serial = (i < 9 ? "0" : "") + std::to_string(i + 1);
        const std::string item_text = core::collapse_spaces(field_text(work_item_of(display, proposal), "source_span"));
        const Json& bill = bill_record_of(display, proposal);
        const std::vector<std::string> bill_values =
            bill_row_values(Json{{"code", field_text(proposal, "bill_code")},
                                 {"name", field_text(proposal, "bill_title")},
                                 {"feature_description", field_text(proposal, "bill_feature_description")},
                                 {"unit", field_text(proposal, "bill_unit")},
                                 {"calculation_rule", field_text(proposal, "bill_calculation_rule")},
                                 {"work_content", field_text(proposal, "bill_work_content")}});
        const bool has_bill = !bill_values[0].empty() || !bill_values[1].empty();
        std::string bill_edition = field_trimmed(bill, "edition");
        if (bill_edition.empty() && has_bill) bill_edition = field_trimmed(display, "standard_edition");
        const std::optional<long long> bill_page = catalogue::positive_page(core::get(bill, "pdf_page"));
        rows.push_back({serial, item_text, "清单", bill_values[0], bill_values[1], bill_values[2], bill_values[3],
                        bill_values[4], bill_values[5], "", "", bill_edition,
                        bill_page ? std::to_string(*bill_page) : std::string()});
        for (const Json* line : maps_at(proposal, "quota_lines")) {
            const auto found = records.find(field_text(*line, "record_id"));
            const Json& record = found == records.end() ? core::json_empty_map() : *found->second;
            std::string edition = field_trimmed(record, "edition");
            if (edition.empty()) edition = field_trimmed(display, "quota_edition");
            std::string work = field_trimmed(*line, "work_content");
            if (work.empty()) work = field_trimmed(record, "work_content");
            const std::optional<long long> page = catalogue::positive_page(core::get(record, "pdf_page"));
            const std::string role = field_trimmed(*line, "role");
            rows.push_back({serial, item_text, "定额", field_trimmed(*line, "code"), field_trimmed(*line, "title"), "",
                            without_placeholder(catalogue::normalize_unit(core::get(*line, "unit"))), "",
                            bill_cell(Json(work)), catalogue::role_label(Json(role.empty() ? "main" : role)),
                            factor_text(core::get(*line, "factor")), edition,
                            page ? std::to_string(*page) : std::string()});
        }
    }
    return rows;
}

}  // namespace

std::vector<std::string> bill_row_values(const Json& item) {
    return guarded(
        "bill_row_values",
        [&] {
            const Json& row = map_or_empty(item);
            const Json& name = field_text(row, "name").empty() ? core::get(row, "title") : core::get(row, "name");
            return std::vector<std::string>{bill_cell(core::get(row, "code")),
                                            bill_cell(name),
                                            bill_cell(core::get(row, "feature_description")),
                                            bill_cell(core::get(row, "unit")),
                                            bill_cell(core::get(row, "calculation_rule")),
                                            bill_cell(core::get(row, "work_content"))};
        },
        [] { return std::vector<std::string>(BILL_COLUMNS); });
}

std::string bill_row_text(const Json& item) { return tab_row(bill_row_values(item), BILL_COLUMNS, false); }

std::string bill_row_html(const Json& item) { return row_table_html(bill_row_values(item)); }

std::vector<std::string> quota_row_values(const Json& item) {
    return guarded(
        "quota_row_values", [&] { return quota_values(map_or_empty(item)); },
        [] { return std::vector<std::string>(QUOTA_COLUMNS); });
}

std::string candidate_row_text(const Json& item) { return tab_row(quota_row_values(item), QUOTA_COLUMNS, true); }

std::string candidate_row_html(const Json& item) { return row_table_html(quota_row_values(item)); }

std::vector<std::vector<std::string>> result_table_rows(const Json& result) {
    return guarded(
        "result_table_rows", [&] { return table_rows(sanitize_result_for_display(result)); },
        [] { return table_rows(Json::object()); });
}

std::string result_table_text(const Json& result) {
    std::vector<std::string> lines;
    for (const std::vector<std::string>& row : result_table_rows(result)) {
        lines.push_back(tab_row(row, std::size(RESULT_TABLE_HEADER), true));
    }
    return core::join(lines, "\n");
}

std::string result_table_html(const Json& result) {
    std::string out = "<table>";
    for (const std::vector<std::string>& row : result_table_rows(result)) out += cells_html(row);
    return out + "</table>";
}

std::string row_table_html(const std::vector<std::string>& values) {
    return "<table>" + cells_html(values) + "</table>";
}

}  // namespace yh::presentation
