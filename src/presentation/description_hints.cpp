/*
 * Checks a free-text work description for four kinds of information by plain word and digit
 * search, and words the outcome for the user. The table in elements() drives everything: status_of
 * gives one flag per entry in table order, and the three public functions turn those flags into a
 * map, a short hint or a full checklist. Each strips the text first and stores nothing between
 * calls.
 */
#include "presentation/description_hints.h"

#include <vector>

#include "catalogue/search.h"
#include "core/text.h"
#include "presentation/display_text.h"

namespace yh::presentation {

namespace {

// `name` is the key in the status map while `shown` goes into the hint and checklist, so the
// wording can change without touching the keys. They differ for "施工方式", shown as "施工内容（可选）".
struct Element {
    std::string_view name;
    std::string_view shown;  // how the element is named to the user
    std::vector<std::string_view> words;
    bool any_digit = false;  // present when the text holds any decimal digit
};

// A word may serve several elements: "管" counts as both location and material, "安装" as both
// location and method. The order here is also the order in which missing elements are suggested.
const std::vector<Element>& elements() {
    static const std::vector<Element> ELEMENTS = {
        {"施工部位",
         "施工部位",
         {"地下", "地上", "室内", "室外", "屋面", "墙", "柱", "梁", "板", "基础", "道路", "沟槽", "管", "桥架", "园路",
          "绿化", "栽植", "安装"}},
        {"材料或施工对象",
         "材料或施工对象",
         {"混凝土", "砂浆", "卷材", "防水", "钢", "管", "线", "砖", "石", "土", "乔木", "灌木", "草坪", "桥架", "灯",
          "箱", "苗"}},
        {"规格或尺寸", "规格或尺寸", {}, true},
        {"施工方式",
         "施工内容（可选）",
         {"现浇", "预制", "泵送", "热熔", "粘接", "自粘", "冷粘", "明配", "暗配", "铺", "挖", "填", "夯", "摊铺",
          "栽植", "养护", "安装", "拆除"}},
    };
    return ELEMENTS;
}

bool has_digit(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // next_code_point advances `pos`, which is what ends the loop. Whole code points are read
        // because a digit outside ASCII takes several bytes.
        if (core::is_unicode_digit(core::next_code_point(text, pos))) return true;
    }
    return false;
}

// A digit element returns before the word list, which is empty for it. Words match inside longer
// ones, so "钢" is found in "钢筋".
bool holds(const Element& element, std::string_view text) {
    if (element.any_digit) return has_digit(text);
    for (std::string_view word : element.words) {
        if (core::contains(text, word)) return true;
    }
    return false;
}

std::vector<bool> status_of(const std::string& text) {
    std::vector<bool> out;
    for (const Element& element : elements()) out.push_back(holds(element, text));
    return out;
}

}  // namespace

Json description_element_status(const Json& text) {
    return guarded(
        "description_element_status",
        [&] {
            const std::string description = core::strip(text_of(text));
            const std::vector<bool> present = status_of(description);
            Json out = Json::object();
            // Flags and elements are paired by index. An empty description still yields all four
            // keys, each false; the fallback yields none.
            for (std::size_t i = 0; i < elements().size(); ++i) out[std::string(elements()[i].name)] = present[i];
            return out;
        },
        [] { return Json::object(); });
}

// Tests run from empty to too long to incomplete, and the first that applies gives the hint.
// "DN25钢管" has a location ("管"), a material ("钢") and a digit, so it gives "还可补充：施工内容（可选）".
std::string description_input_hint(const Json& text) {
    return guarded(
        "description_input_hint",
        [&]() -> std::string {
            const std::string description = core::strip(text_of(text));
            if (description.empty()) return "先输入材料/对象和规格即可分析 · 有具体施工内容时再补充，结果会更精准";
            // What the send refuses is never called ready.
            if (const std::size_t length = core::length(description); length > catalogue::MAX_QUERY_CHARS) {
                return std::string(OVER_LIMIT_HINT_START) + " " + std::to_string(catalogue::MAX_QUERY_CHARS) +
                       " 字（当前 " + std::to_string(length) + " 字），请删减或分开提交后再分析";
            }
            const std::vector<bool> present = status_of(description);
            std::vector<std::string> missing;
            for (std::size_t i = 0; i < present.size(); ++i) {
                // At most three suggestions: when all four elements are missing, the last in the
                // table is left out.
                if (!present[i] && missing.size() < 3) missing.emplace_back(elements()[i].shown);
            }
            if (!missing.empty()) return "还可补充：" + core::join(missing, "、");
            return "描述要素较完整，可以开始分析";
        },
        [] { return std::string("先输入材料/对象和规格即可分析 · 有具体施工内容时再补充，结果会更精准"); });
}

// Lists all the elements, found or not, without the cap or the length test of the hint.
std::string description_checklist(const Json& text) {
    return guarded(
        "description_checklist",
        [&]() -> std::string {
            const std::string description = core::strip(text_of(text));
            if (description.empty()) return "建议包含：材料或对象、规格或尺寸；施工部位和具体施工内容均可后补";
            const std::vector<bool> present = status_of(description);
            std::vector<std::string> parts;
            for (std::size_t i = 0; i < present.size(); ++i) {
                parts.push_back(std::string(elements()[i].shown) + (present[i] ? "已识别" : "可补充"));
            }
            return "输入检查：" + core::join(parts, "  ");
        },
        [] { return std::string("建议包含：材料或对象、规格或尺寸；施工部位和具体施工内容均可后补"); });
}

}  // namespace yh::presentation
