/*
 * Decides which questions to ask about a work item and with which options, and records why others
 * are dropped. run_question_stage drives it: questions_for_item turns hints into questions through
 * an ordered pattern table, drops those whose field is known or does not tell the candidates
 * apart, and offers values the candidates' titles print. The stage then removes questions the
 * source or the attribute bus answers, falls back to deciding hints when nothing is left, adds the
 * cement questions and keeps one per field. Ids are provisional until the final renumbering, and
 * the search result is updated last.
 */
#include "pipeline/clarification.h"

#include <algorithm>
#include <set>
#include <utility>

#include "catalogue/assessment.h"
#include "core/regex.h"
#include "core/text.h"
#include "pipeline/attribute_bus.h"
#include "pipeline/quota_roles.h"
#include "pipeline/trade_vocabulary.h"

namespace yh::pipeline {

using core::Regex;

namespace {

// The field of a question whose hint matched no row of the table.
constexpr std::string_view GENERIC_FIELD = "critical_condition";
constexpr std::string_view GENERIC_QUESTION = "请补充候选所需的关键施工条件。";

// One row of the hint table. A row with a facet offers the facet's options
// when there are any, else its own.
struct QuestionRow {
    // Several rows may share a field (diameter, material, installation_method). Later steps
    // compare fields, not rows, so two such rows still lead to one question.
    std::string_view field;
    std::string_view pattern;
    std::string_view question;
    std::vector<std::string_view> options;
    // A key of the `facets` object built in questions_for_item; empty when the row has no facet to
    // offer.
    std::string_view facet;
};

// Tested in order; the first row whose pattern occurs in the hint decides.
const std::vector<QuestionRow>& question_rows() {
    // clang-format off
    static const std::vector<QuestionRow> ROWS = {
        {"discipline", R"(多个专业均有相近子目)", "请确认施工描述所属的专业。", {"建筑", "安装", "市政", "园林", "不确定"}, ""},  // the whole result's discipline
        {"drain_grate_scope", R"(排水篦子.*(?:范围|主体)|篦子.*(?:单独|雨水口|排水沟))", "这项是只做篦子，还是连雨水口或排水沟主体一起做？", {"仅制作或安装成品篦子", "新做完整雨水口（含井体）", "新做排水沟并安装篦子", "其他或不确定"}, ""},  // 1
        {"construction_method", R"(桩基或锚杆施工工艺|构件部位和施工做法)", "请确认施工工艺和主体做法。", {"按现场实际填写", "提供图纸或标准图", "不确定"}, ""},  // 2
        {"diameter", R"(补充桩径/孔径|补充直径|植筋直径|规格、数量口径)", "请补充直径、规格和数量口径。", {"按图纸填写", "现场复核", "不确定"}, ""},  // 3
        {"component_type", R"(混凝土构件主体类型|施工对象和工序边界)", "请确认本项的主体构件和工序边界。", {"基础", "梁板柱墙", "其他或不确定"}, ""},  // 4
        {"quantity", R"(可计量工程量|计量单位|完整长宽高或截面)", "请补充可计量工程量和计量单位。", {"按图纸计算", "提供工程量", "不确定"}, ""},  // 5
        {"work_scope", R"(模板体系|基材|基层、垫层、安装或栽植工作范围|配套基础/立柱)", "请确认本项包含的工作范围和配套工程。", {"仅主体", "主体及辅项", "不确定"}, ""},  // 6
        {"material", R"(设备或管线的材质|材料品种|材料类型)", "请补充实际材料品种。", {"钢材", "塑料/复合材料", "其他或不确定"}, ""},  // 7
        {"installation_method", R"(连接方式和安装部位|安装形式和数量单位|保温、防腐、支吊架及调试|条板.*(?:安装|工艺|节点)|隔墙.*(?:工艺|做法))", "请补充连接方式、安装形式及配套工作。", {"按图纸填写", "现场做法", "不确定"}, ""},  // 8
        {"specification", R"(规格尺寸|厚度、压实方式|规格、数量单位)", "请补充规格尺寸和分档条件。", {"按图纸填写", "现场复核", "不确定"}, ""},  // 9
        {"scaffold_spec", R"(脚手架.*(?:类型|单双排|高度|搭设))", "请选择脚手架类型和搭设高度。", {"落地双排6m以内", "落地双排15m以内", "型钢外挑脚手架", "不确定"}, ""},  // 10
        {"cushion_location", R"(垫层.*(?:部位|位置|用途)|用于哪个部位)", "该垫层用于哪个部位？", {"基础垫层", "楼地面垫层", "其他部位", "不确定"}, ""},  // 11
        {"material_application", R"(未明确体现|按回填土还是|材料处理口径)", "资料中的关联项未体现该材料，应按哪种做法处理？", {"按主体项目处理", "拆成独立材料做法", "不确定"}, ""},  // 12
        {"soil_type", R"(土类|土类别)", "本项土类别是哪一类？", {"一二类土", "三类土", "四类土", "不确定"}, ""},  // 13
        {"depth", R"(深度|挖深|槽深|坑深)", "本项施工深度是多少？", {"2m以内", "2~4m", "4m以上", "不确定"}, ""},  // 14
        {"connection_method", R"(连接方式|连接方法)", "本项采用哪种连接方式？", {"热熔连接", "粘接", "承插连接", "其他或不确定"}, ""},  // 15
        {"installation_method", R"(暗装.*壁挂|壁挂.*暗装|安装方式互相冲突)", "请确认本项是嵌入式暗装还是壁挂明装。", {"嵌入式暗装", "壁挂明装", "其他或不确定"}, ""},  // 16
        {"equipment_capacity", R"(斗容量|机械设备规格|风机类型|风量|风压|设备参数)", "请补充设备类型、风量、风压等设备参数。", {"按设备铭牌填写", "按设计参数填写", "不确定"}, ""},  // 17
        {"setting_layer_thickness", R"(砂浆(?:结合层|垫层)厚度|结合层厚度)", "请补充砂浆结合层设计厚度。", {"20mm", "30mm", "其他厚度", "不确定"}, ""},  // 18
        {"source_evidence", R"(本地.*(?:缺少|没有|未检出).*(?:定额|子目)|人工提供定额)", "请补充可核验的定额子目或原书页。", {"提供定额编码", "提供原书页", "转人工检索", "暂不确定"}, ""},  // 19
        {"method", R"(人工|机械|施工方法)", "本项采用哪种施工方式？", {"人工", "机械", "人工配合机械", "不确定"}, "method"},  // 20
        {"distance", R"(运距|运输距离)", "本项运输距离是多少？", {"不外运", "1km以内", "1km以上", "不确定"}, ""},  // 21
        {"material", R"(材料|防水类型|卷材|砂浆类型|管材)", "本项使用的材料类型是什么？", {"钢管", "塑料管", "复合管", "不确定"}, "material"},  // 22
        {"thickness", R"(厚度|厚)", "本项设计厚度属于哪个分档？", {"10mm以内", "10~30mm", "30mm以上", "不确定"}, "thickness"},  // 23
        {"plant_spec", R"(土球|胸径|苗木规格)", "该苗木采用哪个土球或胸径规格？", {"土球20cm以内", "土球20~40cm", "土球40cm以上", "不确定"}, "plant_spec"},  // 24
        {"hydrant_spec", R"(消火栓.*(?:明装|暗装).*(?:单栓|双栓))", "请选择消火栓箱安装方式和栓口配置。", {"明装单栓", "暗装单栓", "明装双栓", "其他或不确定"}, ""},  // 25
        {"bridge_spec", R"(桥架.*材质.*结构类型)", "请选择桥架材质和结构类型。", {"钢制槽式", "钢制梯式", "钢制托盘式", "其他或不确定"}, ""},  // 26
        {"half_perimeter", R"(半周长|箱体尺寸)", "请补充箱体宽度和高度以确定半周长分档。", {"补充宽×高尺寸", "现场复核尺寸", "不确定"}, ""},  // 27
        {"sleeve_type", R"(传力杆.*套筒|是否带套筒)", "传力杆是否带套筒？", {"带套筒", "不带套筒", "不确定"}, ""},  // 28
        {"rain_inlet_type", R"(雨水口.*(?:型式|形式|平箅|联合式))", "请选择雨水口型式。", {"平箅式", "联合式", "其他或不确定"}, ""},  // 29
        {"transplant_scope", R"(移植.*(?:起挖|运输|栽植|工作范围))", "本项移植包含哪些工作阶段？", {"起挖+运输+栽植", "仅起挖", "仅运输", "仅栽植"}, ""},  // 30
        {"diameter", R"(直径|管径|DN)", "本项规格或直径属于哪个分档？", {"DN25以内", "DN25~50", "DN50以上", "不确定"}, "diameter"},  // 31
        {"layer_combination", R"(层数|遍数|每增一遍|增减层)", "本项设计遍数如何组合？", {"主项已含设计遍数", "主项加每增一遍", "按定额说明人工确认", "不确定"}, ""},  // 32
        {"cross_section", R"(电缆截面|截面分档)", "本项电缆截面是多少？", {"10mm2以内", "10~50mm2", "50mm2以上", "不确定"}, ""},  // 33
        {"location", R"(部位|位置|室内|室外)", "本项施工部位在哪里？", {"室内", "室外", "地下或埋地", "不确定"}, ""},  // 34
    };
    // clang-format on
    return ROWS;
}

// Holds one pattern per row at the same index as question_rows(); question_from_hint relies on
// that pairing. Built once, on first use.
const std::vector<Regex>& compiled_question_rows() {
    static const std::vector<Regex> COMPILED = [] {
        std::vector<Regex> out;
        for (const auto& row : question_rows()) out.emplace_back(row.pattern);
        return out;
    }();
    return COMPILED;
}

// These lists are compared with the item's whole object name, not searched for inside it, so 乔木 is
// a plant here but a longer name containing it is not.
const std::vector<std::string> PLANT_OBJECTS = {"乔木", "灌木", "香樟", "红叶石楠球"};
const std::vector<std::string> EARTHWORK_OBJECTS = {"土方", "接地极", "沟槽回填", "沟槽土方"};
const std::vector<std::string> LINEAR_SERVICE_OBJECTS = {"管道", "电缆", "配管", "风管", "排水管道", "给水管道"};

// The wording must go on matching the drain_grate_scope row, which it does through 排水篦子 followed
// by 范围; otherwise the question would take another field.
constexpr std::string_view DRAIN_GRATE_HINT =
    "请确认排水篦子工作范围：是单独制作或安装成品篦子，还是包含完整雨水口或排水沟主体。";
// Worded to reach the cushion_location row through 垫层 followed by 用途 or 部位, with no earlier row
// matching it.
constexpr std::string_view CUSHION_HINT = "垫层用途部位未明确，会改变清单及定额选择";

bool one_of(const std::string& value, const std::vector<std::string>& words) {
    return std::find(words.begin(), words.end(), value) != words.end();
}

bool is_plant(const WorkItem& item) { return one_of(item.object, PLANT_OBJECTS); }

std::vector<std::string> to_strings(const std::vector<std::string_view>& views) { return {views.begin(), views.end()}; }

// The span already settles the grate scope (仅安装, 成品篦子, ...).
const Regex& drain_grate_scope_stated() {
    static const Regex RE(
        R"(仅(?:制作|安装)|只做篦子|成品篦子|完整雨水口|雨水口[^，,；;。]{0,8}(?:井体|主体)|排水沟[^，,；;。]{0,8}(?:安装)?篦子)");
    return RE;
}

// The span already names the rain inlet type.
const Regex& rain_inlet_type_stated() {
    static const Regex RE(R"(平箅式|联合式|平箅|联合箅|单箅(?:式)?|双箅(?:式)?)");
    return RE;
}

// A single one of these words in the text is enough to take the cushion's place as known.
const Regex& cushion_location_stated() {
    static const Regex RE(R"(基础|楼地面|屋面|道路|路面|车行道|园路|地坪)");
    return RE;
}

// The record shape {field, reason} is the same one the cement field policy writes, so both kinds
// can share one list and be compared for repeats.
Json suppression(const std::string& field, std::string_view reason) {
    Json record = Json::object();
    record["field"] = field;
    record["reason"] = std::string(reason);
    return record;
}

// Options that fit any trade, for a question whose fixed list belongs to another one.
const std::vector<std::string> GENERIC_OPTIONS = {"按图纸填写", "现场复核", "不确定"};

// A hint about the material of a pipe or conduit.
bool pipe_material_hint(std::string_view hint) {
    // Decides whether the steel, plastic and composite pipe options make sense for a material
    // hint.
    static const Regex PIPE_MATERIAL(R"(管材|钢管|塑料管|复合管|导管)");
    return PIPE_MATERIAL.test(hint);
}

// The disciplines a multiple-discipline hint names in its brackets.
std::vector<std::string> discipline_options(std::string_view hint) {
    // Reads the first pair of full-width brackets and splits it at 、. A hint ending in （建筑、市政）
    // gives 建筑, 市政 and 不确定; without brackets the four fixed disciplines are offered.
    static const Regex NAMED(R"(（([^（）]+)）)");
    std::vector<std::string> options;
    if (const auto m = NAMED.search(hint)) {
        for (const std::string& label : core::split(m->str(1), "、")) {
            if (!label.empty()) options.push_back(label);
        }
    }
    if (options.empty()) options = {"建筑", "安装", "市政", "园林"};
    options.emplace_back("不确定");
    return options;
}

// The options of a method question. A membrane's methods are offered only
// where the hint is about them, the manual/machine list only where the hint
// names manual or machine work; a hint that names other printed methods
// offers those.
std::vector<std::string> method_options(std::string_view hint, const std::vector<std::string>& facets,
                                        std::vector<std::string> defaults) {
    static const Regex MEMBRANE_HINT(R"(热熔|冷粘|自粘)");
    static const Regex MANUAL_OR_MACHINE_HINT(R"(人工|机械)");
    static const std::vector<std::string> MEMBRANE_METHODS = {"热熔法", "冷粘法", "自粘法", "热风焊接法"};
    static const std::vector<std::string> PRINTED_METHODS = {"机械摊铺", "人工摊铺", "干铺", "砂垫", "浆垫",
                                                             "座浆",     "明配",     "暗配", "粘接", "法兰"};
    auto is_membrane = [](const std::string& value) {
        return std::find(MEMBRANE_METHODS.begin(), MEMBRANE_METHODS.end(), value) != MEMBRANE_METHODS.end();
    };
    const std::vector<std::string> membrane_list = {"热熔法", "冷粘法", "自粘法", "其他或不确定"};
    // A membrane hint gets the fixed membrane list when the candidates print at least one membrane
    // method or nothing; only facets made up wholly of other methods replace it.
    if (MEMBRANE_HINT.test(hint)) {
        if (std::any_of(facets.begin(), facets.end(), is_membrane)) return membrane_list;
        return facets.empty() ? membrane_list : facets;
    }
    // From here on the hint is not about membranes, so membrane methods printed by the candidates
    // are filtered out before the rest are offered.
    std::vector<std::string> others;
    for (const auto& value : facets) {
        if (!is_membrane(value)) others.push_back(value);
    }
    if (!others.empty()) return others;
    // With no usable facet, the methods the hint itself names are offered, in the order of
    // PRINTED_METHODS: 施工方法：明配或暗配 gives 明配, 暗配 and 其他或不确定.
    std::vector<std::string> named;
    for (const auto& method : PRINTED_METHODS) {
        if (core::contains(hint, method)) named.push_back(method);
    }
    if (!named.empty()) {
        named.emplace_back("其他或不确定");
        return named;
    }
    // The row's own list is about manual and machine work, so it suits only a hint that mentions
    // one of them.
    if (MANUAL_OR_MACHINE_HINT.test(hint)) return defaults;
    return GENERIC_OPTIONS;
}

// Overwrites the ids in list order. It is needed after questions are removed or merged, since the
// earlier ids may then have gaps or repeats.
void renumber(std::vector<ClarificationQuestion>& questions, int start) {
    int number = start;
    for (auto& question : questions) question.id = "Q" + std::to_string(number++);
}

// The facets a hint names as those the candidates differ by ("候选区分钢管/
// 钢导管材料类型"), in its order.
std::vector<std::string> listed_facets(std::string_view hint) {
    // The capture is lazy and ends at the first 材料类型 or 施工方法. Blank parts between slashes are
    // dropped, and a hint without this phrase gives an empty list.
    static const Regex LISTED(R"(候选区分(.+?)(?:材料类型|施工方法))");
    std::vector<std::string> facets;
    if (const auto m = LISTED.search(hint)) {
        for (const std::string& facet : core::split(m->str(1), "/")) {
            if (!core::is_blank(facet)) facets.push_back(core::strip(facet));
        }
    }
    return facets;
}

}  // namespace

// An empty reason is replaced by the question text, so a caller that passes none still gets a
// filled `reason`.
ClarificationQuestion generic_fallback_question(std::string_view work_item_id, int index, std::string_view reason) {
    ClarificationQuestion question;
    question.id = "Q" + std::to_string(index);
    question.work_item_id = std::string(work_item_id);
    question.field = std::string(GENERIC_FIELD);
    question.question = std::string(GENERIC_QUESTION);
    question.options = {"人工输入规格", "不确定"};
    question.reason = reason.empty() ? std::string(GENERIC_QUESTION) : std::string(reason);
    return question;
}

namespace detail {

// The first matching row sets field and wording; the hint itself becomes the reason. Row order
// therefore carries meaning: narrow patterns such as 砂浆结合层厚度 stand before broad ones such as 厚度,
// and moving a row can change the field a hint leads to.
ClarificationQuestion question_from_hint(std::string_view work_item_id, std::string_view hint, int index,
                                         const Json& facets) {
    const auto& rows = question_rows();
    const auto& compiled = compiled_question_rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!compiled[i].test(hint)) continue;
        const QuestionRow& row = rows[i];
        ClarificationQuestion question;
        question.id = "Q" + std::to_string(index);
        question.work_item_id = std::string(work_item_id);
        question.field = std::string(row.field);
        question.question = std::string(row.question);
        question.reason = std::string(hint);
        const std::vector<std::string> facet =
            row.facet.empty() ? std::vector<std::string>{} : core::get_text_list(facets, row.facet);
        // The branches run from special to general. Materials listed by the hint are tested by
        // field, not by facet, so they also serve the earlier material row that has no facet.
        if (row.field == "discipline") {
            question.options = discipline_options(hint);
        } else if (row.facet == "method") {
            question.options = method_options(hint, facet, to_strings(row.options));
        } else if (row.field == "material" && !listed_facets(hint).empty()) {
            // The materials the candidates differ by, as the hint names them.
            question.options = listed_facets(hint);
            question.options.emplace_back("其他或不确定");
        } else if (row.facet == "material" && !pipe_material_hint(hint)) {
            // Pipe materials are no answer for a membrane, a stone or a board.
            question.options = GENERIC_OPTIONS;
        } else {
            // Facet values found among the candidates take the place of the row's fixed list; an
            // empty facet leaves that list in use.
            question.options = facet.empty() ? to_strings(row.options) : facet;
        }
        // Facets and fixed lists can word one answer in two ways, so repeats are removed whichever
        // branch filled the options.
        question.options = distinct_options(question.options);
        return question;
    }
    ClarificationQuestion question = generic_fallback_question(work_item_id, index, hint);
    // Set again because the fallback replaces an empty reason with its own text; here the reason
    // stays exactly the hint, as it does for a matched row.
    question.reason = std::string(hint);
    return question;
}

// Returns those of `values` that occur in at least one title, in the order of `values`, not of the
// titles. Case is folded on both sides, and only the first 60 links are read.
std::vector<std::string> facet_values(const Json& links, const std::vector<std::string>& values) {
    std::vector<std::string> titles;
    if (links.is_array()) {
        for (std::size_t i = 0; i < links.size() && i < 60; ++i)
            titles.push_back(core::casefold(detail::title_of(links[i])));
    }
    std::vector<std::string> found;
    for (const auto& value : values) {
        const std::string folded = core::casefold(value);
        if (std::any_of(titles.begin(), titles.end(),
                        [&](const std::string& title) { return core::contains(title, folded); })) {
            found.push_back(value);
        }
    }
    return found;
}

// Reports fixed labels rather than printed words, so a title with 钢导管 counts as 钢管. The labels
// come out in table order, each at most once, from the first 80 links.
std::vector<std::string> material_facets(const Json& links) {
    static const std::vector<std::pair<std::string, Regex>> LABELS = [] {
        std::vector<std::pair<std::string, Regex>> out;
        out.emplace_back("钢管", Regex(R"(钢管|钢导管)", Regex::CASELESS));
        out.emplace_back("塑料管", Regex(R"(塑料[^ ]{0,6}管|PVC|PPR|PE管)", Regex::CASELESS));
        out.emplace_back("复合管", Regex(R"(复合管)", Regex::CASELESS));
        out.emplace_back("铜管", Regex(R"(铜管)", Regex::CASELESS));
        return out;
    }();
    std::vector<std::string> titles;
    if (links.is_array()) {
        for (std::size_t i = 0; i < links.size() && i < 80; ++i) titles.push_back(detail::title_of(links[i]));
    }
    // Joined with a space because the plastic pattern excludes spaces between 塑料 and 管: it cannot
    // take 塑料 from one title and 管 from the next.
    const std::string text = core::join(titles, " ");
    std::vector<std::string> found;
    for (const auto& [label, pattern] : LABELS) {
        if (pattern.test(text)) found.push_back(label);
    }
    return found;
}

namespace {

// The fields whose answer the candidates' titles print, with the pattern of
// that answer in a title (挖掘机 is 机械 work).
struct PrintedField {
    std::string_view field;
    std::string_view pattern;
    bool own_options;  // the printed values become the question's options
};
// A field missing from this table is never judged by the titles: offer_printed_options lets its
// question through unchanged. Method is listed with `own_options` false, so the titles can show
// that it matters without replacing the options method_options chose.
const std::vector<PrintedField>& printed_fields() {
    static const std::vector<PrintedField> FIELDS = {
        {"soil_type", R"(一二类土|三类土|四类土|[一二三四]类土|普通土|砂砾坚土|坚土)", true},
        {"depth", R"((?:槽深|坑深|挖深|深度|深)\s*(?:≤|<=|<)?\s*\d+(?:\.\d+)?\s*m(?:以内)?)", true},
        {"thickness",
         R"((?:厚度|厚|δ)\s*(?:\((?:mm|cm)\))?\s*(?:≤|<=|=)?\s*\d+(?:\.\d+)?\s*(?:mm|cm)?(?:以内)?)", true},
        {"diameter",
         R"((?:DN|De|公称直径|直径|外径|管径)\s*(?:\(mm以内\))?\s*(?:≤|<=)?\s*\d+(?:\.\d+)?\s*(?:mm)?(?:以内)?)", true},
        {"cross_section", R"(截面\s*(?:≤|<=)?\s*\d+(?:\.\d+)?\s*(?:mm2|mm²)?)", true},
        {"plant_spec",
         R"((?:土球|胸径|地径|干径|冠径|蓬径)(?:直径)?\s*(?:≤|<=)?\s*\d+(?:\.\d+)?\s*(?:cm|mm)?(?:以内)?|裸根)", true},
        {"method", R"(人工|机械|挖掘机|热熔|冷粘|自粘|热风焊接|明配|暗配|明装|暗装)", false},
        {"connection_method", R"((?:热熔|电熔|粘接|承插|卡箍|卡套|卡压|沟槽|螺纹|法兰|焊接)(?:连接)?)", true},
        {"specification", R"((?:灯罩周长|断面周长|周长|长边长|长边)\s*(?:≤|<=|<)?\s*\d+(?:\.\d+)?\s*(?:mm|m)?)", true},
        {"half_perimeter", R"((?:半周长|宽\s*\+\s*高|高\s*\+\s*宽)\s*(?:≤|<=|<)?\s*\d+(?:\.\d+)?\s*(?:mm|m)?)", true},
        {"rain_inlet_type", R"(单箅|双箅|多箅|平箅式?|联合式)", true},
    };
    return FIELDS;
}

// The values of a printed field over the titles, in first-occurrence order.
std::vector<std::string> printed_values(const PrintedField& field, const std::vector<std::string>& titles) {
    const auto re = core::cached_regex(std::string(field.pattern), Regex::CASELESS);
    std::vector<std::string> values;
    for (const auto& title : titles) {
        // A title may print several values of a field ("人工配合机械").
        for (const std::string& found : re->findall(title)) {
            // Spaces go before repeats are removed, so "DN 25" and "DN25" count as one value.
            std::string value = core::remove_spaces(found);
            if (value == "挖掘机") value = "机械";
            values.push_back(std::move(value));
        }
    }
    return core::dedupe(values);
}

// Null for a field whose answer titles are not searched for, such as location or quantity.
const PrintedField* printed_field(std::string_view field) {
    for (const auto& printed : printed_fields()) {
        if (printed.field == field) return &printed;
    }
    return nullptr;
}

}  // namespace

// Compares options by a reduced key but keeps their wording; of several with one key the first
// survives, so the input order decides which text the user sees.
std::vector<std::string> distinct_options(const std::vector<std::string>& options) {
    // 承插 and 承插连接, 热熔 and 热熔法, 外径≤20mm and 公称直径≤20mm are one
    // answer: the words of a kind ("连接", "法", "式") and the label before
    // a size do not tell them apart.
    static const Regex KIND_WORDS(R"(连接|法|式|\s)");
    static const Regex SIZE_LABEL(R"(^(?:公称直径|直径|外径|管径|DN|De|dn)(?=\s*(?:≤|<=|<)?\s*\d))");
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& option : options) {
        // 热熔连接 and 热熔法 both reduce to 热熔; 外径≤20mm and 公称直径≤20mm both reduce to ≤20mm. The label is
        // cut only where a size follows, so the bare option 直径 stays whole.
        std::string key = core::to_lower(KIND_WORDS.sub(SIZE_LABEL.sub(option, ""), ""));
        // An option made up only of kind words, such as 连接, would get an empty key and merge with
        // others like it, so it stands for itself.
        if (key.empty()) key = option;
        if (seen.insert(key).second) out.push_back(option);
    }
    return out;
}

// Collects the normalised titles the item could still choose among, from links if there are any
// and from quotas otherwise. With `shut_out_too`, links with hard conflicts are mixed in as well,
// in link order.
std::vector<std::string> trade_titles(const WorkItem& work_item, const Json& search_result, bool shut_out_too) {
    std::vector<std::string> titles;
    const Json& links = core::get_list(search_result, "links");
    if (!links.empty()) {
        // A link the conflict gate shuts out (a drainage pipe's quota for a
        // water-supply pipe) is no choice of the item's: what it prints is
        // not offered. When it shuts out every one, what they print is still
        // all there is to read.
        std::vector<std::string> shut_out;
        for (const auto& link : links) {
            // Adjustment and other side lines are passed over: what they print does not tell the
            // main quotas apart.
            if (!link.is_object() || quota_role_for_link(link, work_item) != "main") continue;
            const bool open = core::get_list(link, "hard_conflicts").empty();
            (open || shut_out_too ? titles : shut_out).push_back(normalized_trade_text(title_of(link)));
        }
        return titles.empty() ? shut_out : titles;
    }
    // Without links, the quotas found in the chapters of those that share a
    // trade family with the item (a water pipe's chapter, not a conduit's),
    // else all of them.
    const std::set<std::string> families = family_hits(work_item.search_text(), OBJECT_FAMILIES);
    const Json& quotas = core::get_list(search_result, "quotas");
    // Two passes are needed. The first marks each chapter in which at least one quota shares a
    // trade family with the item; the second takes all the titles of those chapters, including
    // ones that show no family themselves.
    std::set<std::string> chapters;
    for (const auto& quota : quotas) {
        for (const auto& family : family_hits(normalized_trade_text(title_of(quota)), OBJECT_FAMILIES)) {
            if (families.count(family)) chapters.insert(quota_chapter(quota, "record_id"));
        }
    }
    for (const auto& quota : quotas) {
        if (!quota.is_object()) continue;
        // An empty set means no quota shared a family, so the chapter filter is lifted and all
        // quotas are read.
        if (chapters.empty() || chapters.count(quota_chapter(quota, "record_id"))) {
            titles.push_back(normalized_trade_text(title_of(quota)));
        }
    }
    return titles;
}

// Returns false when the question should be dropped because the titles print fewer than `least`
// distinct values. On true the options may have been replaced, if at least `offered_from` values
// were found and the list is short enough.
bool offer_printed_options(ClarificationQuestion& question, const std::vector<std::string>& titles,
                           std::size_t least, std::size_t offered_from) {
    const PrintedField* field = printed_field(question.field);
    // Without a printed pattern or a title there is no evidence against the question, so it stays
    // as it was built.
    if (!field || titles.empty()) return true;
    const std::vector<std::string> values = distinct_options(printed_values(*field, titles));
    // Counted after distinct_options, so 热熔 and 热熔连接 are one value and do not make a difference
    // between candidates.
    if (values.size() < least) return false;
    // A long list of sizes is better typed; ways of working are few.
    const bool sizes = field->field != "connection_method" && field->field != "rain_inlet_type";
    // Seven diameters keep the row's own bands, while seven connection methods are offered as
    // printed. 不确定 is added after the limit is checked and does not count towards it.
    if (field->own_options && !values.empty() && values.size() >= offered_from &&
        values.size() <= (sizes ? 6U : 8U)) {
        question.options = values;
        question.options.emplace_back("不确定");
    }
    return true;
}

// Gathers hints, works out what the item already states, builds facets from the candidates, then
// turns hints into questions in order. At most three come back, one per field, with ids counted
// from `start`.
std::vector<ClarificationQuestion> questions_for_item(const WorkItem& work_item, const Json& search_result,
                                                      const Json& selected_links, int start) {
    const std::string& span = work_item.source_span;
    const std::string& object = work_item.object;

    static const Regex GRATE_SCOPE_IN_SPAN(
        R"(仅(?:制作|安装)|成品篦子|完整雨水口|雨水口.*井体|排水沟.*(?:主体|并安装))");
    // The scope of a grate decides what kind of work it is, so while it is open this is the only
    // question, and the hints are not looked at.
    if (object == "排水篦子" && !GRATE_SCOPE_IN_SPAN.test(span)) {
        return {question_from_hint(work_item.id, DRAIN_GRATE_HINT, start)};
    }

    // Hints: the selected links' missing conditions, then the search's own.
    std::vector<std::string> hints;
    // Conditions missing on the selected links come before the search's hints; as the list is cut
    // at three questions, this order gives them priority.
    if (selected_links.is_array()) {
        for (const auto& link : selected_links) {
            for (const auto& condition : core::get_list(link, "missing_conditions")) {
                hints.push_back(core::as_text(condition));
            }
        }
    }
    for (const auto& hint : core::get_list(search_result, "hints")) hints.push_back(core::as_text(hint));

    // Fields the item already states.
    const std::string search_text = work_item.search_text();
    // Holds field names of the question table. Attribute keys are added as they are, so an
    // attribute keeps its question away only where its key equals the field name.
    std::set<std::string> known;
    for (const auto& attribute : work_item.attributes) known.insert(attribute.key);
    if (!work_item.material.empty()) known.insert("material");
    if (!work_item.location.empty()) known.insert("location");
    static const Regex METHOD_WORDS(R"(热熔|冷粘|自粘|明配|暗配|明敷|暗敷|人工|机械)");
    static const Regex CONNECTION_WORDS(R"(热熔|粘接|承插|卡箍|螺纹|法兰|焊接)");
    if (METHOD_WORDS.test(search_text)) known.insert("method");
    if (CONNECTION_WORDS.test(search_text)) known.insert("connection_method");
    if (drain_grate_scope_stated().test(search_text)) known.insert("drain_grate_scope");
    if (rain_inlet_type_stated().test(search_text)) known.insert("rain_inlet_type");
    if (object == "垫层" && cushion_location_stated().test(span)) known.insert("cushion_location");
    // A plant's diameter is its trunk or root ball size, so stating it also answers the plant_spec
    // question.
    if (is_plant(work_item) && known.count("diameter")) known.insert("plant_spec");

    // Candidates whose titles give the facets.
    Json candidates = Json::array();
    const Json& links = core::get_list(search_result, "links");
    // The search's links come first, and the selected links stand in only when the search has
    // none; the quotas are added in both cases.
    const Json& facet_links = !links.empty() ? links : (selected_links.is_array() ? selected_links : links);
    for (const auto& link : facet_links) candidates.push_back(link);
    for (const auto& quota : core::get_list(search_result, "quotas")) candidates.push_back(quota);

    const std::set<std::string> families = family_hits(search_text, OBJECT_FAMILIES);
    // An empty list under a key means the row's own options are used. The keys must equal the
    // `facet` names in question_rows().
    Json facets = Json::object();
    facets["material"] = core::to_json_list(material_facets(candidates));
    facets["plant_spec"] = core::to_json_list(
        facet_values(candidates, {"土球直径20cm以内", "土球直径40cm以内", "土球直径60cm以内", "裸根"}));
    facets["method"] = core::to_json_list(
        facet_values(candidates, {"热熔法", "冷粘法", "自粘法", "热风焊接法", "明配", "暗配", "人工", "机械"}));
    // Road surfaces are laid in centimetres, so the row's bands of 10 to 30 mm would not fit them.
    facets["thickness"] =
        families.count("道路路面") ? core::to_json_list({"20cm", "25cm", "30cm", "其他厚度"}) : Json::array();
    // One kind of object sets the sizes, in this order: lamps by shade diameter, then hydrants,
    // then sprinkler heads. For other items the empty list leaves the row's bands.
    if (families.count("灯具")) {
        facets["diameter"] =
            core::to_json_list({"灯罩直径250mm以内", "灯罩直径300mm以内", "灯罩直径350mm以内", "其他规格"});
    } else if (core::contains(span, "消火栓")) {
        facets["diameter"] = core::to_json_list({"DN50以内", "DN65以内", "DN80以内", "其他规格"});
    } else if (families.count("消防喷头")) {
        facets["diameter"] = core::to_json_list({"DN15以内", "DN20以内", "DN25以内", "其他规格"});
    } else {
        facets["diameter"] = Json::array();
    }

    // The main quotas the item chooses among: the bill's links, else the
    // quotas found in its trade. A question about a field in which they do
    // not differ would change nothing, and one about a field they print
    // offers what they print.
    const std::vector<std::string> main_titles = trade_titles(work_item, search_result);
    const std::vector<std::string> all_main_titles = trade_titles(work_item, search_result, true);
    const auto printed = [&](ClarificationQuestion& question) {
        if (offer_printed_options(question, main_titles, 2, 2)) return true;
        // A size still decides where the links the gate shut out print other
        // bands (a conduit of 25 is outside the only JDG band ≤20, a base
        // thickness comes with its adjustment): it is asked as they print it.
        static const std::set<std::string_view> SIZES = {
            "depth", "thickness", "diameter", "cross_section", "specification", "plant_spec", "half_perimeter"};
        // If the open titles print only 外径≤20 the first test fails with one value; if the shut-out
        // ones add 外径≤32 there are two, and the question is asked with both. For a field that is
        // not a size the first test is final.
        return SIZES.count(question.field) != 0 && offer_printed_options(question, all_main_titles, 2, 2);
    };

    std::vector<ClarificationQuestion> questions;
    std::set<std::string> asked;
    // Asked ahead of the hints, so it takes one of the three places, and marking the field keeps a
    // hint from asking it again. The titles do not have to show a difference for it.
    if (object == "垫层" && !cushion_location_stated().test(span)) {
        ClarificationQuestion question = question_from_hint(work_item.id, CUSHION_HINT, start, facets);
        asked.insert(question.field);
        questions.push_back(std::move(question));
    }

    static const Regex PIPE_SIZE(R"(管径|直径)");
    static const Regex PLANT_SIZE(R"(土球|胸径)");
    static const Regex MANUAL_OR_MACHINE(R"(人工|机械)");
    static const Regex NAMED_METHOD(R"(明配|暗配|热熔|冷粘|自粘)");
    // Looks at the selected links only; a choice between manual and machine work is worth asking
    // just when one of them has that in its title.
    const bool selected_title_names_method = [&] {
        if (!selected_links.is_array()) return false;
        return std::any_of(selected_links.begin(), selected_links.end(),
                           [](const Json& link) { return MANUAL_OR_MACHINE.test(detail::title_of(link)); });
    }();

    // Filters run from cheap text checks to the title comparison. A hint dropped on the way uses
    // up no place among the three and does not mark its field as asked.
    for (const auto& hint : core::dedupe(hints)) {
        if (questions.size() >= 3) break;
        // A note that every discipline was searched asks nothing.
        if (hint.empty() || hint == catalogue::ALL_DISCIPLINES_HINT) continue;
        // A hint on 管径 or 直径 that mentions neither 土球 nor 胸径 is about pipes and has no answer for
        // a plant.
        if (is_plant(work_item) && PIPE_SIZE.test(hint) && !PLANT_SIZE.test(hint)) continue;
        // The table has to be consulted before the next checks, because they depend on the field
        // the hint leads to.
        ClarificationQuestion question =
            question_from_hint(work_item.id, hint, start + static_cast<int>(questions.size()), facets);
        const std::string& field = question.field;
        const bool names_manual_or_machine = MANUAL_OR_MACHINE.test(hint);
        // A rain inlet is not chosen by pipe diameter, so a size hint is dropped for it.
        if (object == "雨水口" && field == "diameter") continue;
        // Depth and soil class matter only for digging and backfilling; other objects can meet
        // such a hint without being able to use the answer.
        if ((field == "depth" || field == "soil_type") && !one_of(object, EARTHWORK_OBJECTS)) continue;
        if (field == "plant_spec" && !is_plant(work_item)) continue;
        if (field == "method" && names_manual_or_machine && !selected_title_names_method) continue;
        // For pipes, cables and ducts a method hint must name a way of laying or joining, such as
        // 明配 or 热熔; plain 人工 or 机械 is not enough.
        if (one_of(object, LINEAR_SERVICE_OBJECTS) && field == "method" && names_manual_or_machine &&
            !NAMED_METHOD.test(hint)) {
            continue;
        }
        if (asked.count(field) || known.count(field)) continue;
        // Comes last among the checks because it may replace the question's options, not just
        // refuse it.
        if (!printed(question)) continue;
        asked.insert(field);
        questions.push_back(std::move(question));
    }
    return questions;
}

// Has three outcomes that callers must tell apart: no value means the object has no rule here, an
// empty list means its deciding fact is settled and there is nothing to ask, and a filled list
// holds what to ask.
std::optional<std::vector<std::string>> object_fallback_hints(const WorkItem& work_item) {
    const std::string& object = work_item.object;
    const std::string& span = work_item.source_span;
    if (object == "排水沟" && core::re_search(R"((?:安装|设置|含有?)篦子)", span)) return std::vector<std::string>{};
    if (object == "雨水口") {
        if (rain_inlet_type_stated().test(span)) return std::vector<std::string>{};
        return std::vector<std::string>{"雨水口型式未明确，请补充平箅式或联合式"};
    }
    if (object == "防水" && core::re_search(R"(防水砂浆|砂浆)", span, Regex::CASELESS)) {
        return std::vector<std::string>{};
    }
    if (object == "排水篦子") {
        if (drain_grate_scope_stated().test(span)) return std::vector<std::string>{};
        return std::vector<std::string>{std::string(DRAIN_GRATE_HINT)};
    }
    return std::nullopt;
}

std::string nothing_in_catalogue(const WorkItem& work_item) {
    // The span's own words, without the marks that end a clause.
    static const Regex EDGE_MARKS(R"(^[\s，,；;。、]+|[\s，,；;。、]+$)");
    // Marks are cut at both ends only: "，安装水表；" becomes 安装水表, while a comma inside the text stays.
    const std::string work = EDGE_MARKS.sub(work_item.source_span, "");
    return "资料库中没有与" + (work.empty() ? std::string("该工作项") : work) + "对应的清单或定额。";
}

// Tries the trades in order and returns the hints of the first whose object list or pattern fits
// the item. The patterns overlap, so order decides: 混凝土模板 gets the formwork hints because that
// test stands before the concrete one.
std::vector<std::string> fallback_clarification_hints(const WorkItem& work_item) {
    const std::string& object = work_item.object;
    const std::string& span = work_item.source_span;
    auto matches = [&](std::string_view pattern) { return core::re_search(pattern, span); };
    // Removes repeats first and cuts to three afterwards, so a repeated hint does not push out a
    // different one.
    auto finish = [](std::vector<std::string> hints) {
        hints = core::dedupe(hints);
        if (hints.size() > 3) hints.resize(3);
        return hints;
    };

    // An empty list is returned as it is: for these objects it means nothing is open, and the
    // general hints below must not be added.
    if (auto hints = object_fallback_hints(work_item)) return *hints;
    if (one_of(object, {"CFG桩", "凿桩头", "土钉墙", "灌注桩", "抗浮锚杆", "人工挖孔桩", "旋挖钻孔桩", "预应力管桩",
                        "水泥土搅拌桩"}) ||
        matches(R"(桩|锚杆|土钉)")) {
        return finish({"请确认桩基或锚杆施工工艺及主体类型（预制、静压、柴油锤、灌注、旋挖等）。",
                       "请补充桩径/孔径、有效长度（或锚固段）以及是否入岩。"});
    }
    if (one_of(object, {"植筋", "模板", "钢筋接头"}) || matches(R"(模板|钢筋|植筋|支模)")) {
        return finish({"请补充构件部位和施工做法（模板体系、钢筋连接或植筋基材）。",
                       "请补充直径、规格、数量口径及是否另计辅材。"});
    }
    if (one_of(object, {"圈梁", "平板", "箱涵", "构造柱", "框架梁", "集水坑", "雨篷板", "无梁楼盖", "条形基础",
                        "设备基础", "喷射混凝土支护"}) ||
        matches(R"(混凝土|基础|梁|板|柱|箱涵)")) {
        return finish({"请确认混凝土构件主体类型、施工部位和是否包含模板/钢筋工作内容。",
                       "请补充可计量工程量及计量单位；仅有尺寸时请提供完整长宽高或截面。"});
    }
    // Stands before the landscape test, so 花岗岩路面 is asked about as road work through 路面.
    if (one_of(object, {"清表", "强夯地基", "换填地基"}) || matches(R"(清表|换填|强夯|路面|道路)")) {
        return finish({"请确认施工对象和工序边界（清表、挖除、换填、压实或道路结构层）。",
                       "请补充厚度、压实方式、材料来源及运输距离等影响主定额的条件。"});
    }
    // 管 alone is enough to match, so this test catches whatever names a pipe and was not taken by
    // a trade above.
    if (one_of(object, {"风机", "散热器", "电力排管", "空调水管", "通信排管", "通风风管"}) ||
        matches(R"(管|风管|风机|电缆|桥架|配电|散热器|冷却塔)")) {
        return finish(
            {"请补充设备或管线的材质、规格、连接方式和安装部位。", "请确认保温、防腐、支吊架及调试是否另列。"});
    }
    if (one_of(object, {"信号灯", "盆式支座", "交通标志牌"}) || matches(R"(标志|信号灯|支座|桥涵)")) {
        return finish(
            {"请确认构件类型、安装形式和配套基础/立柱是否单独计取。", "请补充规格尺寸、数量单位及运输吊装范围。"});
    }
    if (matches(R"(园路|树池|坐凳|庭院灯|花岗|草坪|苗木|绿篱|景观)")) {
        return finish(
            {"请补充材料品种、规格尺寸和施工部位。", "请确认基层、垫层、安装或栽植工作范围是否包含在本项内。"});
    }
    // Reached when neither the object nor the text points to a trade, so the hint asks for the
    // basic description.
    return {"当前描述缺少可验证的主体对象或定额关系，请补充施工对象、材料、规格和施工方法。"};
}

}  // namespace detail

// Runs the numbered steps in order and returns the questions with their records; `search_result`
// is read throughout and changed only in the last step. Suppression records keep their order:
// `earlier_suppressed` first, then those added here.
QuestionStage run_question_stage(const WorkItem& work_item, Json& search_result,
                                 const std::vector<std::string>& extra_hints, const Json& selected_links,
                                 const Json& viable_links, const Json& parameter_router, int question_start,
                                 const std::vector<Json>& earlier_suppressed,
                                 const std::vector<std::string>& review_notes, const CementQuestions& cement_questions,
                                 const std::vector<std::string>& clearing_hints) {
    const std::string& span = work_item.source_span;
    const bool nothing_selected = !selected_links.is_array() || selected_links.empty();

    // 1-2. Questions from the selection checks' hints followed by the search's own.
    Json source = search_result;
    // The merged hints go into a copy, so the caller's search result keeps its own list. The
    // selection checks' hints stand first and so have the first claim on the three questions.
    Json hints = core::to_json_list(extra_hints);
    for (const auto& hint : core::get_list(search_result, "hints")) hints.push_back(hint);
    source["hints"] = std::move(hints);
    Json question_links = Json::array();
    if (!nothing_selected) {
        question_links = selected_links;
    } else if (viable_links.is_array() && !viable_links.empty()) {
        // With nothing selected, the best viable link stands in, so that its missing conditions
        // are asked. It serves only for the questions: the attribute bus below is built from the
        // links really selected.
        question_links.push_back(viable_links.front());
    }
    std::vector<ClarificationQuestion> candidates =
        detail::questions_for_item(work_item, source, question_links, question_start);

    // 3-4. Questions the source text or the bus already answers leave.
    QuestionStage stage;
    stage.resolved_attribute_bus = build_resolved_attribute_bus(
        work_item, parameter_router, selected_links.is_array() ? selected_links : Json::array());
    std::vector<Json> suppressed = earlier_suppressed;
    std::vector<ClarificationQuestion> questions;
    for (auto& question : candidates) {
        // Tested against the source span alone, whereas questions_for_item tests the wider search
        // text; a match here is recorded as suppressed instead of being dropped without a trace.
        if ((question.field == "drain_grate_scope" && drain_grate_scope_stated().test(span)) ||
            (question.field == "rain_inlet_type" && rain_inlet_type_stated().test(span))) {
            suppressed.push_back(suppression(question.field, "ANSWERED_IN_SOURCE"));
        } else if (bus_has_high(stage.resolved_attribute_bus, question.field)) {
            suppressed.push_back(suppression(question.field, "RESOLVED_BY_PARAMETER_ROUTER"));
        } else {
            questions.push_back(std::move(question));
        }
    }

    // 5. Nothing selected and nothing to ask: the facts for whose lack a
    // check cleared the selection (the span may seem to answer them: 双箅 is
    // no inlet type), else the fallback hints.
    if (nothing_selected && questions.empty()) {
        int number = question_start;
        const std::vector<std::string> cleared = core::dedupe(clearing_hints);
        if (!cleared.empty()) {
            // Asked in the words the candidates print (单箅 / 双箅 where the
            // inlets are printed by their grates), so the answer settles it.
            const std::vector<std::string> titles = detail::trade_titles(work_item, search_result);
            for (std::size_t i = 0; i < cleared.size() && i < 3; ++i) {
                ClarificationQuestion question = detail::question_from_hint(work_item.id, cleared[i], number++);
                // With a least count of 0 the question is never refused, so the result can be
                // ignored; a single printed value is enough to replace the options.
                detail::offer_printed_options(question, titles, 0, 1);
                questions.push_back(std::move(question));
            }
            // A field now being asked must not also be listed as answered: 双箅 in the span gives an
            // ANSWERED_IN_SOURCE record for the inlet type, which is taken back here. Records
            // saying that no relation exists for a field are kept, since asking does not change
            // that.
            std::erase_if(suppressed, [&](const Json& record) {
                return std::any_of(questions.begin(), questions.end(), [&](const ClarificationQuestion& q) {
                    return core::get_text(record, "field") == q.field &&
                           core::get_text(record, "reason") != "NO_VERIFIED_RELATION_FOR_FIELD";
                });
            });
        } else if (const auto hints = detail::object_fallback_hints(work_item)) {
            // A bill was found but no quota line: only a deciding fact of a
            // known object is worth asking; a request for more words about
            // what kind of work this is would ask what the bill answers.
            for (const auto& hint : *hints) {
                questions.push_back(detail::question_from_hint(work_item.id, hint, number++));
            }
        }
    }

    // 6. Cement-stabilised base questions.
    if (cement_questions) {
        for (auto& question : cement_questions(question_start + static_cast<int>(questions.size()))) {
            questions.push_back(std::move(question));
        }
    }

    // 7-8. One question per field, numbered afresh.
    std::set<std::string> fields;
    for (auto& question : questions) {
        // `insert` reports whether the field is new, so the first question for a field stays and
        // later ones become suppression records.
        if (!fields.insert(question.field).second) {
            suppressed.push_back(suppression(question.field, "DUPLICATE_FIELD_COLLAPSED"));
            continue;
        }
        stage.questions.push_back(std::move(question));
    }
    // Has to follow the removal of questions, which leaves gaps: Q1 and Q3 become Q1 and Q2.
    renumber(stage.questions, question_start);

    // 9. Suppression records without repeats.
    for (auto& record : suppressed) {
        // Whole records are compared, so one field may appear twice with different reasons, but
        // not twice with the same.
        const bool seen = std::any_of(stage.clarification_suppressed.begin(), stage.clarification_suppressed.end(),
                                      [&](const Json& earlier) { return core::json_equal(earlier, record); });
        if (!seen) stage.clarification_suppressed.push_back(std::move(record));
    }

    // 10. What each remaining question is asked for.
    for (const auto& question : stage.questions) {
        Json record = Json::object();
        record["field"] = question.field;
        record["reason"] = question.reason;
        record["reason_code"] = "CHANGES_CORE_MATCH";
        stage.clarification_required.push_back(std::move(record));
    }
    if (!stage.clarification_required.empty()) stage.clarification_reason_codes.push_back("CHANGES_CORE_MATCH");

    // 11. The bus's question events.
    Json& events = stage.resolved_attribute_bus["events"];
    // The events are added to the stage's bus before that bus is copied into the search result;
    // copying earlier would leave the result without them.
    for (const auto& record : stage.clarification_suppressed) {
        Json event = Json::object();
        event["event"] = "QUESTION_SUPPRESSED";
        event["field"] = core::get(record, "field");
        event["reason"] = core::get(record, "reason");
        events.push_back(std::move(event));
    }
    for (const auto& record : stage.clarification_required) {
        Json event = Json::object();
        event["event"] = "QUESTION_REQUIRED";
        event["field"] = core::get(record, "field");
        event["reason"] = core::get(record, "reason");
        event["reason_code"] = core::get(record, "reason_code");
        events.push_back(std::move(event));
    }

    // Different fields can bring the same note, so repeats are removed before the notes are stored
    // in both places.
    stage.review_notes = core::dedupe(review_notes);

    // 12. The search result carries the same records.
    search_result["resolved_attribute_bus"] = stage.resolved_attribute_bus;
    // These are copies of what the stage returns; a later change to the stage does not reach the
    // search result.
    search_result["clarification_suppressed"] = Json(stage.clarification_suppressed);
    search_result["clarification_required"] = Json(stage.clarification_required);
    search_result["clarification_reason_codes"] = core::to_json_list(stage.clarification_reason_codes);
    search_result["review_notes"] = core::to_json_list(stage.review_notes);
    return stage;
}

}  // namespace yh::pipeline
