#include "pipeline/work_head.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/segmenter.h"
#include "core/text.h"
#include "pipeline/segmentation.h"

namespace yh::pipeline::detail {
namespace {

std::string head_of(const std::string& span, const std::optional<std::string>& discipline = std::nullopt) {
    const std::optional<std::u32string> head = thing_head(extract_work_item(span, "W1", discipline));
    return head ? core::from_u32(*head) : "-";
}

TEST(WorkHead, TheLastNounOfTheFirstPhraseIsWhatIsBuilt) {
    if (!catalogue::segmenter_available()) GTEST_SKIP() << "the head is read with the dictionary's words";
    struct Case {
        const char* span;
        const char* head;
    };
    for (const Case& c : std::vector<Case>{
             {"防火卷帘门 特级", "卷帘门"},
             {"桥梁板式橡胶支座 GYZ 300×52", "支座"},
             {"现浇混凝土基础梁 C30", "基础梁"},
             {"预应力混凝土管桩 PHC-500 AB 125 静压沉桩", "管桩"},
             {"房子四周做一圈砖砌排水明沟", "明沟"},
             {"镀锌钢管DN50", "钢管"},
             // where the work sits, a heading, a feature after the thing
             {"电梯井道C30剪力墙200厚", "剪力墙"},
             {"地基处理：CFG桩Φ400", "桩"},
             {"砖砌明沟 沟宽300 C15混凝土垫层", "明沟"},
             // the catalogue's word for it
             {"坐厕", "坐式大便器"},
             // a finish, a material, work named by what is done: no thing
             {"外墙贴面砖", "-"},
             {"铺地砖", "-"},
             {"钢楼梯刷防锈漆和面漆", "-"},
             // a finish put on the thing in the next phrase, by a verb or
             // by its count of coats; features of the thing between keep it
             {"钢楼梯 刷防锈漆两遍", "-"},
             {"钢梯 防锈漆2遍 调和漆2遍", "-"},
             {"镀锌钢管DN50 螺纹连接 刷防锈漆两遍", "钢管"},
             {"柱子钢筋绑扎", "-"},
             {"管子埋好了要回填", "-"},
             {"垂直运输 现浇框架结构 檐高45m", "-"},
             {"细粒式沥青混凝土 4cm", "-"},
         }) {
        EXPECT_EQ(head_of(c.span, "installation"), c.head) << c.span;
    }
    // A phrase whose head the catalogue writes wins over an earlier one.
    const WorkItem slab = extract_work_item("顶板C35有梁板", "W1");
    const std::optional<std::u32string> head =
        thing_head(slab, [](const std::u32string& word) { return word == U"有梁板"; });
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(*head, U"有梁板");
}

TEST(WorkHead, ABillWritesTheHeadIsOfItsKindOrBuildsAnotherThing) {
    EXPECT_EQ(head_fit(U"明沟", U"砖地沟、明沟", U""), HeadFit::WRITTEN);
    // The standard's bracketed alternatives are read out.
    EXPECT_EQ(head_fit(U"墩台身", U"混凝土墩（台）身", U""), HeadFit::WRITTEN);
    EXPECT_EQ(head_fit(U"路床整形", U"路床（槽）整形", U""), HeadFit::WRITTEN);
    // Linked quota titles and features write it too.
    EXPECT_EQ(head_fit(U"养护", U"栽植乔木", U"栽植乔木|乔木养护 胸径≤10cm"), HeadFit::WRITTEN);
    EXPECT_EQ(head_fit(U"卷帘门", U"钢质防火门", U"钢质防火门"), HeadFit::KIN);
    EXPECT_EQ(head_fit(U"支座", U"有梁板", U"有梁板"), HeadFit::OTHER);
    // A head ending on two head nouns is a thing of the first as well: a
    // 排水管道 is a pipe; a 步道 is no thing of a 步 and stays apart.
    EXPECT_EQ(head_fit(U"排水管道", U"塑料管", U"塑料管"), HeadFit::KIN);
    EXPECT_EQ(head_fit(U"步道", U"塑料管", U"塑料管"), HeadFit::OTHER);

    EXPECT_TRUE(head_is_a_thing(U"卷帘门"));
    EXPECT_TRUE(head_is_a_thing(U"基础梁"));
    EXPECT_FALSE(head_is_a_thing(U"调试"));
    EXPECT_FALSE(head_is_a_thing(U"门"));
}

// A name is the head with only its material or casting before it; a
// material the item writes otherwise keeps that name off.
TEST(WorkHead, ANameIsItsHeadAfterItsMaterialOnly) {
    struct Case {
        std::string title;
        std::string head;
        std::string item;
        bool named;
    };
    const std::vector<Case> cases = {
        {"混凝土承台", "承台", "承台C30", true},
        {"混凝土墩（台）身", "墩身", "墩身", true},
        {"现浇混凝土人行道及进口坡", "人行道", "人行道", false},  // a part of a title is no name of it
        {"桩承台基础", "承台", "承台", false},
        {"砖基础", "基础", "C25混凝土基础", false},
        {"混凝土承台", "混凝土承台", "混凝土承台", false},
        {"实心砖墙", "砖墙", "页岩砖墙", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(name_is_head(c.title, core::to_u32(c.head), core::to_u32(c.item)), c.named)
            << c.title << " / " << c.head;
    }
}

}  // namespace
}  // namespace yh::pipeline::detail
