#include "pipeline/bill_form.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/text.h"
#include "pipeline/segmentation.h"

namespace yh::pipeline::detail {
namespace {

std::vector<std::string> texts(const std::vector<std::u32string>& words) {
    std::vector<std::string> out;
    for (const std::u32string& word : words) out.push_back(core::from_u32(word));
    return out;
}

// A few bills of two trades with their printed feature columns: namesakes
// (回填方), a listed name (散水、坡道), a name with its casting (混凝土垫层 and
// 垫层) and one whose column nests a heading (人行道块料铺设).
std::shared_ptr<const BillForms> forms() {
    auto index = std::make_shared<catalogue::NameIndex>();
    index->bills = {
        {"010103001", "回填方", "building", "1.密实度要求 2.填方材料品种 3.填方粒径要求 4.填方来源、运距"},
        {"010501001", "垫层", "building", "1.混凝土种类 2.混凝土强度等级"},
        {"010507001", "散水、坡道", "building", "1.垫层材料种类、厚度 2.面层厚度 3.混凝土种类 4.混凝土强度等级"},
        {"040103001", "回填方", "municipal", "1.密实度要求 2.填方材料品种 3.填方粒径要求 4.填方来源、运距 5.管顶回填"},
        {"040204002", "人行道块料铺设", "municipal", "1.块料品种、规格 2.基础、垫层：材料品种、厚度 3.图形"},
        {"040303001", "混凝土垫层", "municipal", "混凝土强度等级"},
    };
    return std::make_shared<const BillForms>(index);
}

TEST(BillForm, AFeatureColumnPrintsItsEntriesTheirSidesAndTheirParts) {
    EXPECT_EQ(texts(feature_headings("1.块料品种、规格 2.基础、垫层：材料品种、厚度 3.图形")),
              (std::vector<std::string>{"块料品种、规格", "块料品种", "规格", "基础、垫层", "基础", "垫层",
                                        "材料品种、厚度", "材料品种", "厚度", "图形"}));
    EXPECT_EQ(texts(feature_headings("1.土壤类别；2.挖土深度")), (std::vector<std::string>{"土壤类别", "挖土深度"}));
    EXPECT_EQ(texts(feature_headings("混凝土强度等级")), (std::vector<std::string>{"混凝土强度等级"}));
    EXPECT_TRUE(feature_headings("").empty());
    // A heading that is a bill's name counts only where names may.
    const auto known = forms();
    EXPECT_TRUE(known->is_heading(U"基础、垫层", false));
    EXPECT_TRUE(known->is_heading(U"垫层", true));
    EXPECT_FALSE(known->is_heading(U"垫层", false));
    EXPECT_FALSE(known->is_heading(U"楼梯", true));
}

TEST(BillForm, TheFirstPhraseNamesTheBillAndTheHeadingsAfterItTellNamesakesApart) {
    const auto known = forms();
    const auto read = [&known](const char* text) { return known->read(extract_work_item(text, "W1")); };

    const auto listed = read("散水 1.垫层材料种类、厚度：150厚碎石 2.面层厚度：60mm 3.混凝土强度等级：C20");
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(core::from_u32(listed->name), "散水");
    ASSERT_EQ(listed->bills.size(), 1U);
    EXPECT_EQ(texts(listed->headings), (std::vector<std::string>{"垫层材料种类、厚度", "面层厚度", "混凝土强度等级"}));
    EXPECT_DOUBLE_EQ(known->printed_share(*listed, listed->bills.front()), 1.0);

    // Namesakes: the one whose column prints what the text copies prints more.
    const auto backfill = read("回填方，密实度要求：≥93%，管顶回填：中粗砂");
    ASSERT_TRUE(backfill.has_value());
    ASSERT_EQ(backfill->bills.size(), 2U);
    EXPECT_LT(known->printed_share(*backfill, backfill->bills[0]), known->printed_share(*backfill, backfill->bills[1]));

    // Written with its casting: the name as written and past its material.
    const auto bedding = read("C15混凝土垫层 100厚");
    ASSERT_TRUE(bedding.has_value());
    EXPECT_EQ(bedding->bills.size(), 2U);
    EXPECT_EQ(bedding->named_as_written, 1U);

    // A name qualifying another thing, words of no bill, nothing at all.
    EXPECT_FALSE(read("散水坡度调整").has_value());
    EXPECT_FALSE(read("室外台阶，C20混凝土").has_value());
    EXPECT_FALSE(read("").has_value());
    // Without headings after it the share is nothing.
    const auto bare = read("人行道块料铺设");
    ASSERT_TRUE(bare.has_value());
    EXPECT_DOUBLE_EQ(known->printed_share(*bare, bare->bills.front()), 0.0);
}

}  // namespace
}  // namespace yh::pipeline::detail
