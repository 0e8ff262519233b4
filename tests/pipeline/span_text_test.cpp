#include "pipeline/span_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yh::pipeline {
namespace {

TEST(SpanText, ReadsTheNormalisedTextWithoutBlanks) {
    const SpanText text("屋面 SBS卷材  C20细石砼");
    EXPECT_TRUE(text.contains(std::string_view("屋面改性沥青卷材")));
    EXPECT_TRUE(text.contains(std::string_view("细石混凝土")));
    EXPECT_FALSE(text.contains(std::string_view("")));
    EXPECT_EQ(text.str().find(' '), std::string::npos);
}

TEST(SpanText, WordsAsTheSegmenterCutsThem) {
    // A match that begins or ends inside a word is no word of the text:
    // the words of 女儿墙压顶 are 女儿墙 and 压顶.
    const SpanText coping("女儿墙压顶");
    EXPECT_TRUE(coping.contains(std::string_view("墙压顶")));
    EXPECT_FALSE(coping.holds(std::string_view("墙压顶")));
    EXPECT_TRUE(coping.holds(std::string_view("压顶")));
    EXPECT_EQ(coping.find_word(U"压顶"), 3U);

    // A rule's word fires on that word, not on a longer word it begins.
    EXPECT_TRUE(SpanText("单联单控开关").holds_as_word("开关"));
    EXPECT_FALSE(SpanText("开关柜安装").holds_as_word("开关"));
    EXPECT_FALSE(SpanText("插座").holds_as_word("开关"));

    // 门 of 碳钢阀门 is a valve's: a part of a longer word the other text
    // does not write.
    const SpanText shutter("卷帘门安装");
    EXPECT_TRUE(SpanText("碳钢阀门").only_inside_other_words(U"门", shutter));
    EXPECT_FALSE(SpanText("木质门").only_inside_other_words(U"门", shutter));
    EXPECT_FALSE(SpanText("木质窗").only_inside_other_words(U"门", shutter));
    EXPECT_FALSE(SpanText("碳钢阀门").only_inside_other_words(U"门", SpanText("碳钢阀门安装")));

    // Joined again, the words give the text back.
    const SpanText pipe("给水管道安装");
    std::u32string joined;
    for (const std::u32string& word : pipe.words()) joined += word;
    EXPECT_EQ(joined, pipe.chars());
}

TEST(SpanText, TradeWordsTheDictionaryCutsAcrossStayWhole) {
    // The general dictionary reads 钢筋混凝|土墙, 承|插管 and 双|排外|架; the
    // trade's words stand as words of their own.
    EXPECT_NE(SpanText("钢筋混凝土墙").find_word(U"混凝土墙"), SpanText::npos);
    const SpanText socket("钢筋砼承插管DN600");
    EXPECT_TRUE(socket.holds(std::string_view("承插")));
    EXPECT_TRUE(socket.holds(std::string_view("管")));
    EXPECT_TRUE(SpanText("双排外架").holds(std::string_view("外架")));
    // A common word or a trade word the cut keeps is not read across: 照明
    // 配电箱 holds no 明配, 地下室外墙 no 室外.
    const SpanText board("照明配电箱");
    EXPECT_TRUE(board.holds(std::string_view("配电箱")));
    EXPECT_FALSE(board.holds(std::string_view("明配")));
    const SpanText wall("地下室外墙");
    EXPECT_TRUE(wall.holds(std::string_view("外墙")));
    EXPECT_FALSE(wall.holds(std::string_view("室外")));
}

TEST(SpanText, Marks) {
    const SpanText tray("电缆桥架内敷设");
    const std::size_t at = tray.find(U"桥架");
    ASSERT_NE(at, SpanText::npos);
    EXPECT_TRUE(tray.locative_after(at + 2));
    EXPECT_FALSE(tray.locative_after(tray.find(U"电缆") + 2));

    // The place word that covers a part of it (墙 of 外墙).
    const SpanText wall("外墙LED灯带安装");
    EXPECT_EQ(wall.place_end(1, 2), 2U);
    EXPECT_EQ(SpanText("灯带安装").place_end(0, 1), SpanText::npos);

    // Figures as figures of their own.
    const std::vector<std::string> figures = SpanText("M7.5砂浆砌筑240厚 DN25 C30").figures();
    EXPECT_EQ(figures, (std::vector<std::string>{"M7.5", "240", "DN25", "C30"}));
    EXPECT_TRUE(figure_stands_alone("240厚", 0, "240"));
    EXPECT_FALSE(figure_stands_alone("1240厚", 1, "240"));
    EXPECT_FALSE(figure_stands_alone("24.0", 0, "24"));
    EXPECT_FALSE(figure_stands_alone("CM5", 1, "M5"));

    // Sizes and brands inside a name (嵌入式LED筒灯 writes 嵌入式筒灯).
    EXPECT_TRUE(SpanText("嵌入式LED筒灯").holds_around_sizes(U"嵌入式筒灯"));
    EXPECT_FALSE(SpanText("嵌入式灯带筒灯").holds_around_sizes(U"嵌入式筒灯"));

    // Where the text turns to what the work holds: 含 and 包括 as words of
    // their own and the lexicon's part leads, never 含 inside 含量.
    const SpanText duct("矩形风管 咬口连接 含法兰、支吊架");
    EXPECT_EQ(duct.parts_from(), duct.find(U"含"));
    const SpanText wall_mesh("C20细石混凝土，内配钢筋网片");
    EXPECT_EQ(wall_mesh.parts_from(), wall_mesh.find(U"内配"));
    EXPECT_EQ(SpanText("水泥稳定碎石 水泥含量5%").parts_from(), SpanText::npos);
    const SpanText two("给水管，包括阀门，含套管");
    EXPECT_EQ(two.parts_from(), two.find(U"包括"));
    EXPECT_EQ(two.parts_from(two.find(U"包括") + 1), two.find(U"含"));
}

}  // namespace
}  // namespace yh::pipeline
