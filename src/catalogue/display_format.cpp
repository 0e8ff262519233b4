/*
 * Turns the raw text of catalogue records into fields fit for display. Values are read as text and
 * pass through small cleaners for glyphs, units, titles and blanks; parse_sections cuts headed
 * chunk text into named parts with their help. enrich_item brings these together: it computes the
 * display values from the item, its sections and its metadata, and then writes them into the item.
 * candidate_row_values and candidate_row_tsv make a flat table row and work on items that were
 * enriched or not.
 */
#include "catalogue/display_format.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "core/number_format.h"
#include "core/regex.h"
#include "core/text.h"

namespace yh::catalogue {

namespace {

// Unit display forms, looked up with the unit's compact lower-case form.
const std::vector<std::pair<std::string_view, std::string_view>> UNIT_DISPLAY = {
    {"m2", "m²"},   {"m²", "m²"},   {"m3", "m³"},     {"m³", "m³"},     {"cm2", "cm²"},     {"cm3", "cm³"},
    {"mm2", "mm²"}, {"mm3", "mm³"}, {"10m2", "10m²"}, {"10m3", "10m³"}, {"100m2", "100m²"}, {"100m3", "100m³"},
};

constexpr std::string_view END_CHARS = " \n;；";  // stripped from both ends of cleaned texts

// The book extraction writes square and cubic metres as two private-use glyphs.
std::string replace_glyphs(std::string_view text) {
    return core::replace_all(core::replace_all(text, "\uE015", "m³"), "\uE016", "m²");
}

// The text of a value with carriage returns removed and the glyphs replaced.
std::string raw_text(const Json& value) { return replace_glyphs(core::replace_all(core::as_text(value), "\r", "")); }

// White space alone counts as blank, and so does a value whose text is empty.
bool blank(const Json& value) { return core::is_blank(core::as_text(value)); }

// The first of the keys whose value is not blank, trimmed; empty when none.
std::string first_text(const Json& map, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys) {
        std::string text = core::strip(core::as_text(core::get(map, key)));
        if (!text.empty()) return text;
    }
    return {};
}

// These types carry their title and text in the metadata's `rule` map, so only they get
// `rule_title` and `rule_text`.
bool is_rule_type(std::string_view type) {
    return type == "conversion" || type == "work_content" || type == "chapter_guidance";
}

// The resource lines of an item: its own list, else the metadata's resource
// entries, else the lines of the "人材机" section.
Json resource_texts(const Json& item, const Json& metadata, const Json& sections) {
    constexpr std::size_t MAX_RESOURCES = 8;
    const Json& own = core::get(item, "resources");
    // The item's own list is passed on as it is, neither reformatted nor held to MAX_RESOURCES.
    if (own.is_array() && !own.empty()) return own;

    Json out = Json::array();
    for (const Json& entry : core::get_list(metadata, "resources")) {
        if (out.size() >= MAX_RESOURCES) break;
        if (!entry.is_object() || blank(core::get(entry, "name"))) continue;
        const Json& quantity = core::get(entry, "quantity");
        // An entry without a quantity is skipped and does not count towards the limit; a quantity
        // of zero is kept.
        if (quantity.is_null()) continue;
        std::string text = core::as_text(core::get(entry, "name"));
        const std::string specification = core::strip(core::get_text(entry, "specification"));
        if (!specification.empty()) text += " " + specification;
        text += " ";
        // Numbers are formatted compactly, while a quantity given as text is shown as written. An
        // entry with name "水泥", specification "42.5", quantity 3 and unit "m3" becomes "水泥 42.5 3
        // m³".
        text += quantity.is_number() ? core::fmt_g(core::to_real(quantity)) : core::as_text(quantity);
        text += " " + normalize_unit(core::get(entry, "unit"));
        out.push_back(core::strip(text));
    }
    if (!out.empty()) return out;

    for (const std::string& line : core::split(core::get_text(sections, "人材机"), "\n")) {
        if (out.size() >= MAX_RESOURCES) break;
        std::string text = core::strip(line);
        if (!text.empty()) out.push_back(std::move(text));
    }
    return out;
}

}  // namespace

std::string discipline_label(const Json& code) {
    const std::string text = core::strip(core::as_text(code));
    // The table's last row has an empty code, so a missing or blank discipline also finds its
    // label here and does not reach the final return.
    for (const DisciplineLabel& row : DISCIPLINE_LABELS) {
        if (row.code == text) return std::string(row.label);
    }
    return text;
}

std::string normalize_unit(const Json& value) {
    const std::string trimmed = core::strip(core::as_text(value));
    if (trimmed.empty()) return {};
    const std::string text = replace_glyphs(trimmed);
    // Only the lookup key loses its spaces and capitals: "10 M3" is looked up as "10m3" and shown
    // as "10m³". A unit not in the table keeps its own spelling.
    const std::string key = core::to_lower(core::remove_spaces(text));
    for (const auto& [compact, display] : UNIT_DISPLAY) {
        if (key == compact) return std::string(display);
    }
    // Handles numbers the table does not list, also inside longer text. The look-behind makes a
    // match begin at the start of a number that does not follow a Latin letter, and the closing \b
    // leaves "5m25" alone.
    static const core::Regex number_unit(R"((?<![A-Za-z\d])(\d+(?:\.\d+)?) *[mM]([23])\b)");
    return number_unit.sub(text, [](const core::Match& m) { return m.str(1) + (m.str(2) == "2" ? "m²" : "m³"); });
}

std::string normalize_quota_title(const Json& value) {
    const std::string text = core::collapse_spaces(core::as_text(value));
    // The groups are unit, limit word and number, and the replacement puts the number first. The
    // unit is lower-cased because the pattern ignores case, so "（MM以内）25" also gives " 25mm以内".
    static const core::Regex heading(R"([(（] *(mm|cm|m|t) *(以内|以下) *[)）] *(\d+(?:\.\d+)?)\b)",
                                     core::Regex::CASELESS);
    return heading.sub(text,
                       [](const core::Match& m) { return " " + m.str(3) + core::ascii_lower(m.str(1)) + m.str(2); });
}

std::string clean_work_content(const Json& value) {
    std::string text = raw_text(value);
    static const core::Regex marker(R"(工作内容 *[:：])");
    const auto markers = marker.finditer(text);
    if (!markers.empty()) {
        // Cutting at the last marker comes before the search for a stop word, so a "计量单位" that
        // stands ahead of the work content does not empty the result.
        const std::size_t after = markers.back().end();
        text = text.substr(after);
    }
    static const core::Regex stop(R"( *(?:计量单位|定额编号|定额号))");
    // The pattern takes in the blanks before the stop word: "挖土、运土 计量单位：m3" leaves "挖土、运土".
    if (const auto m = stop.search(text)) text.resize(m->start());
    return core::strip_chars(core::collapse_spaces(text), END_CHARS);
}

std::string clean_display_text(const Json& value, std::size_t limit) {
    static const core::Regex blanks(R"([ \t]+)");
    static const core::Regex noise(
        R"((?:nVolumn|nChapter|nIndex|nItemStart|nItemEnd|DeCodeOld|DECode|Type|Temp|xhlNumber) *:)",
        core::Regex::CASELESS);
    // Line breaks are left out of the blanks pattern, because the lines are still needed to drop
    // bookkeeping entries one by one.
    const std::string text = blanks.sub(raw_text(value), " ");
    std::vector<std::string> kept;
    for (const std::string& line : core::split(text, "\n")) {
        std::string trimmed = core::strip_chars(line, " \t");
        if (trimmed.empty() || noise.match(trimmed)) continue;
        kept.push_back(std::move(trimmed));
    }
    // The limit applies last, so dropped lines and stripped ends do not use up its characters.
    return core::prefix(core::strip_chars(core::join(kept, "\n"), END_CHARS), limit);
}

Json parse_sections(const Json& text) {
    // A heading counts only at the start of a line, but its colon is optional. White space after
    // it may include a line break, so a value may begin on the next line.
    static const core::Regex heading(
        R"(^(清单标准|项目编码|项目名称|定额编号|定额名称|单位|项目特征|工程量计算规则|工作内容|备注|人材机)\s*[:：]?\s*)",
        core::Regex::MULTILINE);
    // Carriage returns become line breaks first, so that a heading after a lone "\r" also starts a
    // line.
    const std::string body = core::replace_all(core::replace_all(core::as_text(text), "\r\n", "\n"), "\r", "\n");
    Json sections = Json::object();
    const auto headings = heading.finditer(body);
    for (std::size_t i = 0; i < headings.size(); ++i) {
        const std::size_t from = headings[i].end();
        // A value runs up to the next heading or the end of the text; whatever stands before the
        // first heading is dropped.
        const std::size_t to = i + 1 < headings.size() ? headings[i + 1].start() : body.size();
        std::string value = clean_display_text(body.substr(from, to - from));
        // An empty section leaves no key, and a repeated heading with a value replaces the earlier
        // one.
        if (value.empty()) continue;
        const std::string name = headings[i].str(1);
        if (name == "单位") value = normalize_unit(core::split(value, "\n").front());
        sections[name] = std::move(value);
    }
    return sections;
}

// Works on a copy handed to the rvalue overload, so the caller's item stays unchanged.
Json enrich_item(const Json& item) { return enrich_item(item.is_object() ? Json(item) : Json::object()); }

Json enrich_item(Json&& item) {
    Json out = item.is_object() ? std::move(item) : Json::object();
    const std::string type = core::get_text(out, "type");
    // Every value is worked out before the first key is set: the metadata is
    // read in place, and setting a key may move the item's members.
    std::optional<std::string> quota_title;
    if (type == "quota_item" || type == "bill_quota_link") quota_title = normalize_quota_title(core::get(out, "title"));
    const Json sections = parse_sections(core::get(out, "text"));
    const Json& metadata = core::get_map(out, "metadata");

    std::string label = discipline_label(core::get(out, "discipline"));
    // The item's own unit, else the section's, else the bill metadata's.
    const Json* unit_value = &core::get(out, "unit");
    if (blank(*unit_value)) unit_value = &core::get(sections, "单位");
    if (blank(*unit_value)) unit_value = &core::get(core::get_map(metadata, "bill"), "ItemUnit1");
    std::string unit = normalize_unit(*unit_value);
    Json resources = resource_texts(out, metadata, sections);
    std::optional<std::string> condition;
    // The key is rewritten only when the item has a condition; otherwise it is neither added nor
    // changed.
    if (core::truthy(core::get(out, "condition_text")))
        condition = clean_display_text(core::get(out, "condition_text"), 800);
    std::optional<std::pair<std::string, std::string>> rule_texts;
    if (is_rule_type(type)) {
        const Json& rule = core::get_map(metadata, "rule");
        const Json& name = core::get(rule, "Name");
        // The rule's own name wins over the item's title, but a guidance item titled "header" gets
        // "章节说明" whatever name the rule has.
        std::string rule_title = core::strip_chars(core::as_text(!blank(name) ? name : core::get(out, "title")), " /");
        if (type == "chapter_guidance" && core::strip(core::get_text(out, "title")) == "header") {
            rule_title = "章节说明";
        }
        const Json& tips = core::get(rule, "Tips");
        rule_texts.emplace(std::move(rule_title),
                           clean_display_text(!blank(tips) ? tips : core::get(out, "text"), 800));
    }

    // From here on the `metadata` reference must not be used, as these assignments may move what
    // it points to. `sections` is a separate object and stays valid.
    if (quota_title) out["title"] = std::move(*quota_title);
    out["discipline_label"] = std::move(label);
    out["unit"] = std::move(unit);
    out["characteristics"] = core::get_text(sections, "项目特征");
    out["calculation_rule"] = core::get_text(sections, "工程量计算规则");
    out["work_content"] = clean_work_content(core::get(sections, "工作内容"));
    out["remark"] = core::get_text(sections, "备注");
    out["resources"] = std::move(resources);
    if (condition) out["condition_text"] = std::move(*condition);
    if (rule_texts) {
        out["rule_title"] = std::move(rule_texts->first);
        out["rule_text"] = std::move(rule_texts->second);
    }
    return out;
}

std::vector<std::string> candidate_row_values(const Json& item) {
    const std::string discipline = core::strip(core::get_text(item, "discipline"));
    const Json& page = core::get(item, "pdf_page");
    // The list always has six entries, with empty text for a missing value, so that the columns
    // stay aligned.
    return {
        core::strip(core::get_text(item, "code")),
        first_text(item, {"name", "title"}),
        normalize_unit(core::get(item, "unit")),
        first_text(item, {"version", "quota_edition", "standard_edition", "edition"}),
        discipline.empty() ? std::string() : discipline_label(discipline),
        core::truthy(page) ? core::strip(core::as_text(page)) : std::string(),
    };
}

std::string candidate_row_tsv(const Json& item) { return core::join(candidate_row_values(item), "\t"); }

}  // namespace yh::catalogue
