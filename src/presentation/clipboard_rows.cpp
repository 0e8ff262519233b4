#include "presentation/clipboard_rows.h"

#include "catalogue/display_format.h"
#include "core/text.h"
#include "presentation/display_text.h"

namespace yh::presentation {

namespace {

constexpr std::size_t COLUMN_COUNT = 6;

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
    return core::strip(core::replace_all(text, "\n", "；"));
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

std::string tab_row(const std::vector<std::string>& values, bool line_breaks) {
    std::vector<std::string> cells;
    for (std::size_t i = 0; i < COLUMN_COUNT; ++i) {
        cells.push_back(tab_cell(i < values.size() ? values[i] : std::string(), line_breaks));
    }
    return core::join(cells, "\t");
}

std::vector<std::string> candidate_values(const Json& item) {
    return catalogue::candidate_row_values(map_or_empty(item));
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
        [] { return std::vector<std::string>(COLUMN_COUNT); });
}

std::string bill_row_text(const Json& item) { return tab_row(bill_row_values(item), false); }

std::string bill_row_html(const Json& item) { return row_table_html(bill_row_values(item)); }

std::string candidate_row_text(const Json& item) {
    return guarded(
        "candidate_row_text", [&] { return tab_row(candidate_values(item), true); }, [] { return tab_row({}, true); });
}

std::string candidate_row_html(const Json& item) {
    return guarded(
        "candidate_row_html", [&] { return row_table_html(candidate_values(item)); },
        [] { return row_table_html(std::vector<std::string>(COLUMN_COUNT)); });
}

std::string row_table_html(const std::vector<std::string>& values) {
    std::string out = "<table><tr>";
    for (const std::string& value : values) {
        out += R"(<td style="mso-number-format:'\@';">)";
        out += html_escape(value);
        out += "</td>";
    }
    return out + "</tr></table>";
}

}  // namespace yh::presentation
