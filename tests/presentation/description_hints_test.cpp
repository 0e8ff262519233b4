/*
 * Checks the hint and the checklist shown for a description while it is being typed. Both depend
 * on which of four elements the text holds: location, material or object, size, and work method.
 * The hint names the missing ones, but a text over the length limit gets the limit message
 * instead.
 */
#include "presentation/description_hints.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "presentation/presentation_test_support.h"

namespace yh::presentation {
namespace {

using test::parse;

TEST(DescriptionHints, HintAndChecklistFollowTheElements) {
    struct Case {
        Json text;
        const char* hint;
        const char* checklist;
    };
    // Blank and null texts read alike. Full-width letters and digits count like ASCII ones, so
    // "４ｍｍ" is a size. The bare word "安装" ticks both location and method.
    const Case cases[] = {
        {"   ", "先输入材料/对象和规格即可分析 · 有具体施工内容时再补充，结果会更精准",
         "建议包含：材料或对象、规格或尺寸；施工部位和具体施工内容均可后补"},
        {nullptr, "先输入材料/对象和规格即可分析 · 有具体施工内容时再补充，结果会更精准",
         "建议包含：材料或对象、规格或尺寸；施工部位和具体施工内容均可后补"},
        {"abc", "还可补充：施工部位、材料或施工对象、规格或尺寸",
         "输入检查：施工部位可补充  材料或施工对象可补充  规格或尺寸可补充  施工内容（可选）可补充"},
        {"屋面卷材防水 4mm 热熔", "描述要素较完整，可以开始分析",
         "输入检查：施工部位已识别  材料或施工对象已识别  规格或尺寸已识别  施工内容（可选）已识别"},
        {"地下室外墙防水卷材 4mm", "还可补充：施工内容（可选）",
         "输入检查：施工部位已识别  材料或施工对象已识别  规格或尺寸已识别  施工内容（可选）可补充"},
        {"ＳＢＳ卷材 ４ｍｍ", "还可补充：施工部位、施工内容（可选）",
         "输入检查：施工部位可补充  材料或施工对象已识别  规格或尺寸已识别  施工内容（可选）可补充"},
        {"安装", "还可补充：材料或施工对象、规格或尺寸",
         "输入检查：施工部位已识别  材料或施工对象可补充  规格或尺寸可补充  施工内容（可选）已识别"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(description_input_hint(c.text), c.hint) << c.text;
        EXPECT_EQ(description_checklist(c.text), c.checklist) << c.text;
    }
    // The status key is "施工方式", while the checklist labels the same element "施工内容（可选）".
    EXPECT_EQ(description_element_status("安装"), parse(R"({"施工部位": true, "材料或施工对象": false,
        "规格或尺寸": false, "施工方式": true})"));
}

TEST(DescriptionHints, ATextTheSendRefusesIsNeverCalledReady) {
    // Complete in every element, but one character over what a send takes.
    const std::string complete = "屋面卷材防水 4mm 热熔";
    std::string text = complete;
    while (core::length(text) < 500) text += "土";
    // The spaces and the line break around the text are not counted, so it still measures 500.
    EXPECT_EQ(description_input_hint(Json("  " + text + "\n")), "描述要素较完整，可以开始分析") << "500 fit";
    text += "土";
    EXPECT_EQ(description_input_hint(Json(text)), "已超过 500 字（当前 501 字），请删减或分开提交后再分析");
    // This text names no element, yet the limit message comes before the hint about what is
    // missing.
    EXPECT_EQ(description_input_hint(Json(std::string(700, 'a'))),
              "已超过 500 字（当前 700 字），请删减或分开提交后再分析");
}

}  // namespace
}  // namespace yh::presentation
