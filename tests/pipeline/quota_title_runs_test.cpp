#include "pipeline/quota_title_runs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.h"

namespace yh::pipeline {
namespace {

// The length a marked title (blanks written as '|') names in the span, read
// through its runs as the kept titles of an index are.
std::size_t named(const std::string& title, const std::string& span) {
    const std::u32string chars = core::to_u32(title);
    std::vector<detail::TitleRun> runs;
    detail::add_title_runs(chars, runs);
    return detail::named_quota_length(SpanText(span), chars, runs);
}

TEST(QuotaTitleRuns, NameATitleWhenTheSpanWritesEveryRun) {
    struct Case {
        const char* title;
        const char* span;
        std::size_t length;
    };
    const std::vector<Case> cases = {
        // Every run written, word by word.
        {"镀锌钢管|螺纹连接", "镀锌钢管 螺纹连接 DN25", 8},
        // One run the span does not write: the title names nothing.
        {"镀锌钢管|螺纹连接", "镀锌钢管 沟槽连接", 0},
        // The head without the action that ends it, and a size band's label
        // the span need not write; what is counted is what it wrote.
        {"防火阀安装|周长≤2200mm", "防火阀 500×400", 3},
        {"防火阀安装|周长≤2200mm", "排烟阀 500×400", 0},
        // A word before a grade or a size code is no label: it must be written.
        {"混凝土垫层|厚度|C15", "混凝土垫层 C15", 0},
        {"混凝土垫层|厚度|C15", "混凝土垫层 厚度100 C15", 7},
        // Fewer than three characters name nothing.
        {"钢管", "钢管", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(named(c.title, c.span), c.length) << c.title << " / " << c.span;
}

TEST(QuotaTitleRuns, OnlyTheHeadRunIsCut) {
    std::vector<detail::TitleRun> runs;
    detail::add_title_runs(core::to_u32("防火阀安装|阀门安装|周长≤2200mm"), runs);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].cuts[0], 3u);
    EXPECT_EQ(runs[1].cuts[0], 0u);
    EXPECT_FALSE(runs[1].label);
    EXPECT_TRUE(runs[2].label);
}

}  // namespace
}  // namespace yh::pipeline
