/*
 * Checks the functions that turn raw catalogue values into the text a user reads: labels, units,
 * titles, work content, named sections and candidate rows. The small cleaners come first, run over
 * tables of input and expected text. enrich_item then combines them, adding display keys to a copy
 * of the item, and candidate_row_values and candidate_row_tsv lay an item out as a row. Null,
 * blank and wrongly typed inputs appear throughout, because the functions must answer them with
 * usable text or empty values.
 */
#include "catalogue/display_format.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/text.h"

namespace yh::catalogue {
namespace {

using Cases = std::vector<std::pair<Json, std::string>>;

TEST(DisplayFormat, DisciplineLabel) {
    // Codes are trimmed and matched with regard to case, so Building is not known. An unknown code
    // comes back trimmed as its own label, while an empty, blank or null one reads 未标注.
    const Cases cases = {
        {"building", "建筑"},   {"installation", "安装"}, {" municipal ", "市政"}, {"landscape", "园林"},
        {"decoration", "装饰"}, {"", "未标注"},           {"   ", "未标注"},       {nullptr, "未标注"},
        {" road ", "road"},     {"Building", "Building"},
    };
    for (const auto& [code, label] : cases) EXPECT_EQ(discipline_label(code), label) << code.dump();
}

TEST(DisplayFormat, NormalizeUnit) {
    // Spaces between number, unit and exponent go and the unit becomes lower case: " 100 m3 "
    // gives 100m³. The space after 每 stays, as it stands before the number. The private-use
    // characters U+E015 and U+E016 are read as m³ and m². A unit that runs on into further letters
    // is left alone, and a JSON number is turned into text.
    const Cases cases = {
        {"M 3", "m³"},
        {"10M2", "10m²"},
        {" 100 m3 ", "100m³"},
        {"m²", "m²"},
        {"CM2", "cm²"},
        {"mm3", "mm³"},
        {"\uE015", "m³"},
        {"10\uE016", "10m²"},
        {"每1000m3", "每1000m³"},
        {"每 10 M2", "每 10m²"},
        {"1.5m3/块", "1.5m³/块"},
        {"m2a", "m2a"},
        {"A10m2", "A10m2"},    // the number follows a Latin letter
        {"10m2米", "10m2米"},  // no word boundary after the 2
        {"株", "株"},
        {" t ", "t"},
        {"", ""},
        {nullptr, ""},
        {10, "10"},
    };
    for (const auto& [value, unit] : cases) EXPECT_EQ(normalize_unit(value), unit) << value.dump();
}

TEST(DisplayFormat, NormalizeQuotaTitle) {
    // The bracketed limit moves behind the number that follows it, so 管径（mm以内）25 becomes 管径
    // 25mm以内. Both widths of bracket, inner spaces and capital units are accepted. Without a
    // number after the bracket, or with a unit such as km, the title keeps its form. Runs of white
    // space, line breaks included, shrink to one space.
    const Cases cases = {
        {"管径（mm以内）25", "管径 25mm以内"},
        {"截面周长(M以内) 1.8", "截面周长 1.8m以内"},
        {"设备重量（ t 以下 ）5 安装", "设备重量 5t以下 安装"},
        {"厚度(CM以内)2（mm以内）3", "厚度 2cm以内 3mm以内"},
        {"  挖土方 \n 深度  2m ", "挖土方 深度 2m"},
        {"管径（mm以内）", "管径（mm以内）"},
        {"管径（km以内）25", "管径（km以内）25"},
        {nullptr, ""},
    };
    for (const auto& [value, title] : cases) EXPECT_EQ(normalize_quota_title(value), title) << value.dump();
}

TEST(DisplayFormat, CleanWorkContent) {
    // When the label 工作内容 occurs twice, the text before the last one goes too, which is why 放样
    // disappears. The text also ends where a unit or quota number label begins, with or without a
    // colon. Semicolons at either end are dropped.
    const Cases cases = {
        {"工作内容：清理基层。计量单位：10m2", "清理基层。"},
        {"工作内容: 放样。\n工作内容 ：挖土、装土。  定额编号 1-1", "挖土、装土。"},
        {"；清理、\r\n  运输\t\uE015；", "清理、 运输 m³"},
        {"运输。定额号：2-3", "运输。"},
        {nullptr, ""},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(clean_work_content(value), text) << value.dump();
}

TEST(DisplayFormat, CleanDisplayTextDropsBookkeepingLines) {
    // Bookkeeping keys are matched without regard to case and may have a space before the ASCII
    // colon. Typewriter and Temp 值 stay, so such a colon alone does not remove a line. The blank
    // line and the outer semicolons go as well.
    const std::string raw =
        " ；项目  说明\t\t甲\r\n"
        "nVolumn: 3\n"
        "NCHAPTER :2\n"
        "\txhlNumber:7\n"
        "\n"
        "Typewriter: kept\n"
        "Temp 值: kept\n"
        "DeCodeOld：full-width colon is no bookkeeping\n"
        "尾行；\n";
    EXPECT_EQ(clean_display_text(raw),
              "项目 说明 甲\nTypewriter: kept\nTemp 值: kept\nDeCodeOld：full-width colon is no bookkeeping\n尾行");
    EXPECT_EQ(clean_display_text(std::string(900, 'a') + "混", 800), std::string(800, 'a'));
    // The default limit is 1200 and counts characters, not bytes: 1199 letters leave room for
    // exactly one Chinese character, which is kept whole.
    EXPECT_EQ(clean_display_text(std::string(1199, 'a') + "混凝土"), std::string(1199, 'a') + "混");
}

TEST(DisplayFormat, ParseSections) {
    // A heading may be followed by either width of colon, or stand alone on its line with the
    // value on the next, as 单位 does. Lines without a heading continue the open section, so 2.挖土深度
    // joins 项目特征.
    const std::string text =
        "项目编码：010101001\r\n"
        "项目名称: 挖一般土方\n"
        "项目特征：1.土壤类别\n"
        "nVolumn: 3\n"
        "2.挖土深度\n"
        "单位\n"
        "10m3\n"
        "其他说明\n"
        "备注：\n"
        "工作内容：排地表水\n"
        "说明：单位：m2\n"
        "项目名称：挖基坑土方\n";
    const Json sections = parse_sections(text);
    // The later 项目名称 replaces the earlier one, and 备注 gets no key because it has no value. 单位
    // keeps 10m3 without the line 其他说明 after it. The line 说明：单位：m2 does not begin with a known
    // heading, so it stays in 工作内容 and leaves the unit alone.
    const Json expected = {
        {"项目编码", "010101001"},
        {"项目名称", "挖基坑土方"},
        {"项目特征", "1.土壤类别\n2.挖土深度"},
        {"单位", "10m³"},
        {"工作内容", "排地表水\n说明：单位：m2"},
    };
    EXPECT_EQ(sections, expected);
    // Null, or text without headings, gives an empty object and not null.
    EXPECT_EQ(parse_sections(nullptr), Json::object());
    EXPECT_EQ(parse_sections("无标题的文本"), Json::object());
}

// Built anew on each call, so a test can change its copy and still compare with a fresh one. The
// doubled 工作内容 label and the trailing unit are there to show that the parsed section is cleaned
// once more.
Json quota_item() {
    return {
        {"type", "quota_item"},
        {"code", "1-1"},
        {"title", "管径（mm以内）25"},
        {"discipline", "installation"},
        {"text",
         "定额编号：1-1\n单位：10m3\n项目特征：材质\n工程量计算规则：按设计图示\n"
         "工作内容：工作内容：挖土、装土。计量单位：10m3\n备注：无\n人材机：人工 1工日\n 钢管 2m \n"},
        {"metadata", Json::object()},
    };
}

TEST(DisplayFormat, EnrichQuotaItem) {
    const Json item = quota_item();
    const Json out = enrich_item(item);
    EXPECT_EQ(item, quota_item());  // the input stays as it was
    EXPECT_EQ(core::get_text(out, "title"), "管径 25mm以内");
    EXPECT_EQ(core::get_text(out, "code"), "1-1");
    EXPECT_EQ(core::get_text(out, "text"), core::get_text(item, "text"));
    EXPECT_EQ(core::get_text(out, "discipline_label"), "安装");
    EXPECT_EQ(core::get_text(out, "unit"), "10m³");
    EXPECT_EQ(core::get_text(out, "characteristics"), "材质");
    EXPECT_EQ(core::get_text(out, "calculation_rule"), "按设计图示");
    EXPECT_EQ(core::get_text(out, "work_content"), "挖土、装土。");
    EXPECT_EQ(core::get_text(out, "remark"), "无");
    // The 人材机 section becomes one trimmed entry per line.
    EXPECT_EQ(core::get(out, "resources"), Json::array({"人工 1工日", "钢管 2m"}));
    // These two keys depend on the item: condition_text needs one in the input, and rule_title
    // belongs to the rule types tested further down.
    EXPECT_FALSE(core::has_key(out, "condition_text"));
    EXPECT_FALSE(core::has_key(out, "rule_title"));

    // Without text every display key is present and empty.
    const Json bare = enrich_item({{"type", "bill_item"}, {"title", "管径（mm以内）25"}});
    EXPECT_EQ(core::get_text(bare, "title"), "管径（mm以内）25");  // only quota titles are rewritten
    EXPECT_EQ(bare, Json({{"type", "bill_item"},
                          {"title", "管径（mm以内）25"},
                          {"discipline_label", "未标注"},
                          {"unit", ""},
                          {"characteristics", ""},
                          {"calculation_rule", ""},
                          {"work_content", ""},
                          {"remark", ""},
                          {"resources", Json::array()}}));
    // A value that is not a map still yields an object with display keys.
    EXPECT_EQ(core::get_text(enrich_item("not a map"), "discipline_label"), "未标注");
}

TEST(DisplayFormat, EnrichUnitFallbacks) {
    Json item = quota_item();
    item["unit"] = "M2";
    EXPECT_EQ(core::get_text(enrich_item(item), "unit"), "m²");  // the item's own unit first
    // A blank unit counts as missing, so the search for one goes on.
    item["unit"] = " ";
    EXPECT_EQ(core::get_text(enrich_item(item), "unit"), "10m³");  // then the section
    // The empty text takes the section away, which leaves the metadata as the last source.
    item["text"] = "";
    item["metadata"] = {{"bill", {{"ItemUnit1", "m3"}}}};
    EXPECT_EQ(core::get_text(enrich_item(item), "unit"), "m³");  // then the bill metadata
}

TEST(DisplayFormat, EnrichResourcesFromMetadata) {
    Json item = quota_item();
    // Name, specification, quantity and unit are joined by spaces, with empty parts left out.
    // Entries without a quantity, with a null one, with a blank name or of another type are
    // skipped. Numbers keep six significant digits, so 1234567.0 reads 1.23457e+06.
    Json entries = Json::array({
        {{"name", "水泥"}, {"specification", " P.O42.5 "}, {"quantity", 0.5}, {"unit", "m3"}},
        {{"name", "中砂"}, {"quantity", 2}, {"unit", "t"}},
        {{"name", "水"}, {"specification", ""}, {"quantity", 1234567.0}, {"unit", ""}},
        {{"name", "电"}, {"quantity", "适量"}},
        {{"name", "无数量"}, {"unit", "m3"}},
        {{"name", "空数量"}, {"quantity", nullptr}},
        {{"name", " "}, {"quantity", 1}},
        "not a map",
    });
    // Four of the entries above are usable, and these six make ten; the list stops at eight, so it
    // ends with 材料3.
    for (int i = 0; i < 6; ++i) entries.push_back({{"name", "材料" + std::to_string(i)}, {"quantity", 1.25}});
    item["metadata"] = {{"resources", entries}};
    const Json expected = {"水泥 P.O42.5 0.5 m³", "中砂 2 t",   "水 1.23457e+06", "电 适量",
                           "材料0 1.25",          "材料1 1.25", "材料2 1.25",     "材料3 1.25"};
    EXPECT_EQ(core::get(enrich_item(item), "resources"), expected);

    // The only entry has no quantity, and a metadata list with nothing usable counts as none.
    item["metadata"] = {{"resources", Json::array({{{"name", "无数量"}}})}};
    EXPECT_EQ(core::get(enrich_item(item), "resources"),
              Json::array({"人工 1工日", "钢管 2m"}));  // the section instead

    // The metadata from the step above is still in place but is not consulted.
    item["resources"] = Json::array({"自带资源"});
    EXPECT_EQ(core::get(enrich_item(item), "resources"), Json::array({"自带资源"}));  // the item's own list wins
}

TEST(DisplayFormat, EnrichConditionText) {
    const Json link = {{"type", "bill_quota_link"},
                       {"title", "管径（mm以内）25"},
                       {"condition_text", "适用于\r\nnIndex: 4\n  管径≤25；" + std::string(900, 'x')}};
    // A link shows a quota's title, so its title is rewritten like that of a quota item.
    const Json out = enrich_item(link);
    EXPECT_EQ(core::get_text(out, "title"), "管径 25mm以内");
    const std::string condition = core::get_text(out, "condition_text");
    // The nIndex line is gone, the line break is a plain one and the indent is trimmed, as in
    // other display text.
    EXPECT_EQ(condition.rfind("适用于\n管径≤25；xxx", 0), 0u) << condition;
    // The 900 letters alone exceed the limit, so the result is cut to exactly 800 characters,
    // Chinese ones counted as one each.
    EXPECT_EQ(core::length(condition), 800u);
    EXPECT_EQ(core::get(enrich_item({{"condition_text", ""}}), "condition_text"), "");  // empty stays as it is
}

TEST(DisplayFormat, EnrichRuleItems) {
    const Json header =
        enrich_item({{"type", "chapter_guidance"}, {"title", "header"}, {"text", "本章说明：\nnChapter: 2\n适用范围"}});
    // The literal title header is replaced by a readable one.
    EXPECT_EQ(core::get_text(header, "rule_title"), "章节说明");
    EXPECT_EQ(core::get_text(header, "rule_text"), "本章说明：\n适用范围");

    const Json conversion =
        enrich_item({{"type", "conversion"},
                     {"title", "标题"},
                     {"text", "正文"},
                     {"metadata", {{"rule", {{"Name", " /换算规则/ "}, {"Tips", "系数 1.1；\n"}}}}}});
    // Name and Tips of the metadata rule win over the item's own title and text; slashes and
    // spaces around the name are trimmed.
    EXPECT_EQ(core::get_text(conversion, "rule_title"), "换算规则");
    EXPECT_EQ(core::get_text(conversion, "rule_text"), "系数 1.1");

    const Json work = enrich_item({{"type", "work_content"},
                                   {"title", "/ 挖土、运土 /"},
                                   {"text", "nVolumn: 1\nnChapter: 2\nnIndex: 3"},
                                   {"metadata", {{"rule", "not a map"}}}});
    // The rule is not a map here, so title and text are used instead. The text holds only
    // bookkeeping lines and comes out empty.
    EXPECT_EQ(core::get_text(work, "rule_title"), "挖土、运土");
    EXPECT_EQ(core::get_text(work, "rule_text"), "");
}

TEST(DisplayFormat, CandidateRow) {
    const Json quota = {
        {"code", " 1-1 "},         {"name", ""},        {"title", " 挖土方 "},      {"unit", "10M3"}, {"version", ""},
        {"quota_edition", "2025"}, {"edition", "2013"}, {"discipline", "building"}, {"pdf_page", 12}};
    // The columns are code, name, unit, edition, discipline and page. An empty name gives way to
    // the title, and the empty version to quota_edition, which is taken before edition.
    EXPECT_EQ(candidate_row_values(quota), (std::vector<std::string>{"1-1", "挖土方", "10m³", "2025", "建筑", "12"}));
    EXPECT_EQ(candidate_row_tsv(quota), "1-1\t挖土方\t10m³\t2025\t建筑\t12");

    const Json bill = {{"code", "010101001"}, {"name", "挖一般土方"}, {"standard_edition", "2024"}, {"pdf_page", 0}};
    // Page 0 and a missing discipline leave their cells blank; the row does not show 未标注.
    EXPECT_EQ(candidate_row_values(bill), (std::vector<std::string>{"010101001", "挖一般土方", "", "2024", "", ""}));
    EXPECT_EQ(candidate_row_tsv(bill), "010101001\t挖一般土方\t\t2024\t\t");
    EXPECT_EQ(candidate_row_tsv({{"code", "1"}, {"pdf_page", " 7 "}, {"discipline", "road"}}), "1\t\t\t\troad\t7");
    // Even a value that is not a map gives six empty cells, hence five tabs, so that the columns
    // stay aligned.
    EXPECT_EQ(candidate_row_tsv(Json::array()), "\t\t\t\t\t");
}

}  // namespace
}  // namespace yh::catalogue
