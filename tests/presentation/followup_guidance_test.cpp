/*
 * Checks which follow-up questions a result leads to. The user's text picks a branch, which sets
 * the title, the fields still to be filled in, an example and sometimes a note. When a text fits
 * several branches their order decides, and details already written shorten or reword the field
 * list. Without user text, the result's other source texts are read instead.
 */
#include "presentation/followup_guidance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presentation/presentation_test_support.h"

namespace yh::presentation {
namespace {

using test::parse;
using Fields = std::vector<std::string>;

Json guidance_for(const char* text) {
    Json result = Json::object();
    result["query"] = text;
    return build_followup_guidance(result);
}

Fields fields_of(const Json& guidance) { return guidance["fields"].get<Fields>(); }

TEST(FollowupGuidance, DefaultWithoutText) {
    const Json expected = parse(R"({"title": "可选：补充施工内容", "fields": ["施工对象", "施工部位（可选）",
        "材料和规格（可选）"], "example": "已有对象、材料或规格即可先检索；补充具体做法后会进一步缩小候选范围。",
        "note": ""})");
    EXPECT_EQ(build_followup_guidance(nullptr), expected);
    EXPECT_EQ(build_followup_guidance(parse("{}")), expected);
    // A greeting gives no clue to any work and ends in the same default as no text at all.
    EXPECT_EQ(guidance_for("你好"), expected);
}

TEST(FollowupGuidance, BranchOrderDecidesOverlappingTexts) {
    struct Case {
        const char* text;
        const char* title;
    };
    // The first text names both an opening and a hydrant pipe, and the opening wins; sprinkler
    // pipes go to fire protection rather than to plain pipes. Reordering the branches can
    // therefore change the answer for texts like these.
    const Case cases[] = {
        {"楼板开洞 消火栓管道穿越", "先补充开洞恢复的关键条件"},
        {"喷淋管道安装", "先确认消防系统范围"},
        {"移栽香樟", "先补充移植乔木的关键条件"},
        {"栽植乔木", "先补充苗木栽植的关键条件"},
        {"乔木 草坪", "施工内容（可选）"},  // grass keeps planting out; the optional branch takes it
        {"墙面翻新刷漆", "先补充墙面翻新的关键条件"},
        {"墙面处理", "先确认墙面具体施工内容"},
        {"拆除一面砖墙", "先补充砌体墙的关键条件"},  // "一面砖" is no tiling
        {"雨水口安装", "施工内容（可选）"},
        {"管沟开挖", "先补充土方工程的关键条件"},
        {"BV 线穿管", "先补充线路敷设的关键条件"},
        {"配电箱安装", "先确认配电设备类型和安装条件"},
        {"桥架安装", "先补充桥架安装的关键条件"},
        {"更换吸顶灯", "先补充电气安装的关键条件"},
        {"路面破碎", "先补充路面拆除的关键条件"},
        {"水稳基层", "先补充道路基层的关键条件"},
        {"外面的地面铺砖", "先补充铺装工程的关键条件"},
        {"沥青面层", "先补充铺装的关键条件"},
        {"换门", "先补充门拆装的关键条件"},
        {"帮我看看这个项目", "先说明工程类型和实际施工内容"},
        {"120", "施工内容（可选）"},
    };
    for (const Case& c : cases) EXPECT_EQ(guidance_for(c.text)["title"], c.title) << c.text;
}

TEST(FollowupGuidance, PipeFieldsAreWhatTheTextLeavesOpen) {
    // The water supply system is known from the text and not asked for. "更换" brings in removal and
    // restoration, and "多少钱" adds the price field and the note.
    const Json priced = guidance_for("更换给水管多少钱");
    EXPECT_EQ(priced["title"], "先补充管道的关键条件");
    EXPECT_EQ(fields_of(priced),
              (Fields{"管材", "管径", "连接方式", "安装位置（室内/室外、埋地/架空）", "拆除旧管及清运范围",
                      "新管安装、连接和试压", "墙地面或保温恢复范围", "工程量和价格口径"}));
    EXPECT_EQ(priced["note"],
              "当前软件先形成清单与定额匹配底稿，不直接生成每米价格；还需要工程量、材料价格、取费及税金"
              "口径才能计算综合单价。");

    // Place, material, diameter and joint are all given, so a single field about quantity and
    // pricing scope remains.
    const Json complete = guidance_for("室内薄壁不锈钢给水管 DN32 卡压连接");
    EXPECT_EQ(fields_of(complete), Fields{"工程量和计价范围"});
    EXPECT_EQ(complete["note"], "");
    EXPECT_EQ(complete["example"], "例如：室内薄壁不锈钢给水管，DN32，卡压连接，暗装，含试压冲洗");

    // A bare valve names no system, so that is asked first.
    EXPECT_EQ(fields_of(guidance_for("阀门"))[0], "用途/系统");
    const Json rain = guidance_for("雨水管坏了");
    EXPECT_EQ(rain["title"], "先补充雨水管施工的关键条件");
    EXPECT_EQ(fields_of(rain).back(), "拆除、安装、试压和恢复范围");
}

TEST(FollowupGuidance, TileAndElectricalFieldsFollowTheText) {
    // With the size 800x800 written, the field asks for the material alone.
    EXPECT_EQ(fields_of(guidance_for("卫生间地面贴800x800地砖"))[1], "面砖材质");
    EXPECT_EQ(fields_of(guidance_for("卫生间地面贴地砖"))[1], "面砖材质/规格");
    // Replacing a socket asks for three fields more than fitting a new one.
    EXPECT_EQ(fields_of(guidance_for("更换插座")).size(), 8u);
    EXPECT_EQ(fields_of(guidance_for("新装插座")).size(), 5u);
}

TEST(FollowupGuidance, WithoutUserTextTheResultSourceTextIsRead) {
    // A query of blanks counts as no text, so the hydrant in the work item's span picks the
    // branch.
    const Json result = parse(R"({"query": " ", "work_items": [{"source_span": "室内消火栓"}]})");
    EXPECT_EQ(build_followup_guidance(result)["title"], "先确认消防系统范围");
}

}  // namespace
}  // namespace yh::presentation
