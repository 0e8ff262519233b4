#include "pipeline/lexicon.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/text.h"
#include "pipeline/span_text.h"

namespace yh::pipeline {
namespace {

TEST(Lexicon, EveryCompiledListIsSound) {
    for (const WordList* list : all_word_lists()) {
        EXPECT_FALSE(list->entries().empty()) << list->name();
        const std::vector<std::string> problems = word_list_problems(*list);
        EXPECT_TRUE(problems.empty()) << core::join(problems, "\n");
    }
}

TEST(Lexicon, ReadsRowsAndLooksWordsUpInTheirTradeReading) {
    const WordList list = parse_word_list("thesaurus",
                                          "# word\tvalue\ttrade\tnote\n"
                                          "\n"
                                          "坐厕\t大便器\tinstallation\t俗称\r\n"
                                          "丝扣\t螺纹\tall\t\n"
                                          "丝扣\t螺纹连接\tinstallation\t管道\n");
    ASSERT_EQ(list.entries().size(), 3U);
    EXPECT_EQ(list.entries()[0].line, 3U);
    EXPECT_EQ(list.find("坐厕")->value, "大便器");
    EXPECT_EQ(list.find(" 坐 厕 ")->value, "大便器");
    EXPECT_EQ(list.find("丝扣", "installation")->value, "螺纹连接");
    EXPECT_EQ(list.find("丝扣", "building")->value, "螺纹");
    EXPECT_EQ(list.find("坐厕", "building"), nullptr);
    EXPECT_EQ(list.find("面盆"), nullptr);
    EXPECT_TRUE(word_list_problems(list).empty());
}

TEST(Lexicon, MalformedRowsAreRefusedWithTheirLine) {
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"三列\t值\tall\n", "第 1 行"},
        {"# c\n词\t值\tsomewhere\t说明\n", "第 2 行"},
        {"\t值\tall\t说明\n", "第 1 行"},
    };
    for (const auto& [text, line] : bad) {
        try {
            parse_word_list("places", text);
            ADD_FAILURE() << text;
        } catch (const core::ValueError& e) {
            EXPECT_NE(std::string(e.what()).find(line), std::string::npos) << e.what();
        }
    }
}

TEST(Lexicon, DuplicatesSelfMapsAndChainsAreProblems) {
    const WordList list = parse_word_list("thesaurus",
                                          "面盆\t洗脸盆\tinstallation\t\n"
                                          "面盆\t台盆\tinstallation\t\n"
                                          "砼\t混凝土\tall\t\n"
                                          "台盆\t洗脸盆\tinstallation\t\n");
    const std::string problems = core::join(word_list_problems(list), "\n");
    EXPECT_NE(problems.find("第 2 行「面盆」 与第 1 行重复"), std::string::npos) << problems;
    EXPECT_NE(problems.find("「砼」 规范化后与其对应词相同"), std::string::npos) << problems;
    EXPECT_NE(problems.find("「面盆」 的对应词「台盆」又是第 4 行的同义词"), std::string::npos) << problems;
    // The same word for two trades is no duplicate.
    EXPECT_TRUE(
        word_list_problems(parse_word_list("places", "机房\troom\tbuilding\t\n机房\troom\tinstallation\t\n")).empty());
}

}  // namespace
}  // namespace yh::pipeline

namespace yh::pipeline {
namespace {

// A material stands where no longer material word holds it (玻璃 of 玻璃棉
// is no glass); the first one written is the one a finish lays.
TEST(Lexicon, MaterialGroupsReadTheLongestWord) {
    EXPECT_EQ(material_groups(SpanText("玻璃棉管壳 50厚")), std::set<std::string>{"保温材料"});
    EXPECT_EQ(first_material_group(SpanText("墙面 陶瓷面砖 水泥砂浆粘贴")), "陶瓷砖");
    EXPECT_EQ(first_material_group(SpanText("墙面一般抹灰")), "");
    const std::set<std::string> both = material_groups(SpanText("花岗岩 水泥砂浆粘贴"));
    EXPECT_TRUE(both.count("石材") && both.count("砂浆"));
}

TEST(ThesaurusReading, EngineersWordsReadAsTheCatalogues) {
    struct Case {
        const char* text;
        const char* trade;  // "" for none
        const char* reads;  // a word the reading must hold
        const char* never;  // a word it must not hold, or ""
    };
    const Case cases[] = {
        // A trade's own word, only under that trade.
        {"坐厕安装", "installation", "坐式大便器", ""},
        {"坐厕安装", "", "坐厕", "大便器"},
        // A Latin code where no other letter joins it (KL2 is a beam's mark).
        {"KL2 C30", "building", "矩形梁", ""},
        // The text already writes the catalogue's word around it.
        {"预制钢筋混凝土方桩", "building", "预制钢筋混凝土方桩", "预制钢筋混凝土预制"},
        // Words of every trade apply without one.
        {"余土外运 5km", "", "余方弃置", "余土外运"},
        // A compound ends on its head in one character: it reads with the
        // catalogue's whole head word, once.
        {"截止阀DN20", "", "截止阀门", ""},
        {"闸阀 DN100 法兰连接", "installation", "闸阀门", ""},
        {"给水管上装止回阀", "", "止回阀门", ""},
        {"螺纹阀门DN25", "", "螺纹阀门", "阀门门"},
        {"阀门井", "", "阀门井", "阀门门"},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> trade = *c.trade ? std::optional<std::string>(c.trade) : std::nullopt;
        const ThesaurusReading reading = read_through_thesaurus(c.text, trade);
        EXPECT_NE(reading.text.find(SpanText(c.reads).str()), std::string::npos) << c.text << " → " << reading.text;
        if (*c.never) {
            EXPECT_EQ(reading.text.find(SpanText(c.never).str()), std::string::npos) << c.text << " → " << reading.text;
        }
    }
    // Each step says where the word stood in the text's own reading.
    const ThesaurusReading closet = read_through_thesaurus("安装坐厕", std::string("installation"));
    ASSERT_EQ(closet.steps.size(), 1U);
    EXPECT_EQ(closet.steps[0].at, 2U);
    EXPECT_EQ(closet.steps[0].length, 2U);
    EXPECT_EQ(closet.steps[0].value, "坐式大便器");
}

TEST(Lexicon, ADefaultWayIsAMethodOfItsDimensionAndTheOnlyOneOfIt) {
    std::set<std::pair<std::string, std::string>> dimensions;
    for (const LexiconEntry& entry : default_words().entries()) {
        const LexiconEntry* method = method_words().find(entry.word, entry.trade);
        ASSERT_NE(method, nullptr) << entry.word;
        EXPECT_EQ(method->value, entry.value) << entry.word;
        EXPECT_TRUE(dimensions.emplace(entry.value, entry.trade).second) << entry.value << " " << entry.trade;
    }
}

TEST(Lexicon, AFinishIsPutOnByAVerbOrByACountOfCoats) {
    struct Case {
        const char* text;
        std::size_t from;
        std::size_t at;
    };
    for (const Case& c : {Case{"钢梯刷防锈漆", 0, 2}, Case{"支吊架防锈漆2遍调和漆2遍", 0, 3},
                          Case{"墙面乳胶漆两遍", 0, 2}, Case{"支吊架防锈漆2遍调和漆2遍", 4, 8},
                          // a material without a count of coats, or a count of something else
                          Case{"钢管防锈漆", 0, SpanText::npos}, Case{"防水卷材两层", 0, SpanText::npos}}) {
        EXPECT_EQ(finishing_verb_at(SpanText(c.text), c.from), c.at) << c.text;
    }
}

}  // namespace
}  // namespace yh::pipeline
