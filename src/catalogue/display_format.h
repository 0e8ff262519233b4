#pragma once
// Display fields of catalogue records.
//
// Records carry raw text extracted from the printed quota and bill books:
// headed lines, private-use glyphs for square and cubic metres, parameter
// headings inside titles and bookkeeping lines. These functions derive stable
// display fields from them without touching the evidence (code, ids, pages
// and raw text stay as they are). Display code never throws on bad data: any
// value is read as text, a missing one as empty.
//
// `normalize_unit` here is the display form; the quantity engine has its own
// unit normalisation to plain ASCII forms, and the two are not interchangeable.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace yh::catalogue {

using core::Json;

struct DisciplineLabel {
    std::string_view code;
    std::string_view label;
};

inline constexpr std::array<DisciplineLabel, 6> DISCIPLINE_LABELS{{
    {"building", "建筑"},
    {"installation", "安装"},
    {"municipal", "市政"},
    {"landscape", "园林"},
    {"decoration", "装饰"},
    {"", "未标注"},
}};

// The headings of chunk text.
inline constexpr std::array<std::string_view, 11> SECTION_HEADINGS{
    "清单标准", "项目编码",       "项目名称", "定额编号", "定额名称", "单位",
    "项目特征", "工程量计算规则", "工作内容", "备注",     "人材机",
};

// The Chinese label of a discipline code: a known code gives its label, any
// other non-empty code (trimmed) is returned unchanged, empty or null gives
// "未标注".
std::string discipline_label(const Json& code);

// Display unit: "m2" -> "m²", "10M3" -> "10m³", "每1000m3" -> "每1000m³";
// other units unchanged (trimmed); empty stays empty.
std::string normalize_unit(const Json& value);

// Title with white space collapsed and parameter headings rewritten:
// "管径（mm以内）25" -> "管径 25mm以内".
std::string normalize_quota_title(const Json& value);

// The work content proper: after the last "工作内容：" marker, before any
// "计量单位"/"定额编号"/"定额号", on one line.
std::string clean_work_content(const Json& value);

// Raw catalogue text cleaned for display: glyphs replaced, blanks collapsed,
// empty and bookkeeping lines dropped, ends stripped of blanks, line breaks
// and semicolons, at most `limit` characters.
std::string clean_display_text(const Json& value, std::size_t limit = 1200);

// Heading -> cleaned value of chunk text (null or empty gives an empty map);
// "单位" holds the display unit of its first line.
Json parse_sections(const Json& text);

// A new map with the display keys set (the item itself is not changed): for
// quota items and links the rewritten title, then `discipline_label`, `unit`,
// `characteristics`, `calculation_rule`, `work_content`, `remark`,
// `resources`, a cleaned `condition_text` when there is one, and for
// conversion, work-content and chapter-guidance rules `rule_title` and
// `rule_text`. A value that is not a map is read as an empty one.
Json enrich_item(const Json& item);
// The same, made in the item itself: its members keep the room reserved for them.
Json enrich_item(Json&& item);

// The six columns of a candidate row: code, name (else title), display unit,
// edition, discipline label (empty without a discipline), source page (empty
// when missing or zero).
std::vector<std::string> candidate_row_values(const Json& item);
// The six columns joined by a tab, without a line end.
std::string candidate_row_tsv(const Json& item);

}  // namespace yh::catalogue
