/*
 * Checks how a typed request is shaped before analysis. clean_analysis_query cuts a closing help
 * question, is_contextual_followup recognises text that leans on an earlier turn, and
 * build_contextual_query joins such text to the newest usable turn.
 */
#include "services/request_orchestration.h"

#include <gtest/gtest.h>

namespace yh::services {
namespace {

using core::Json;

// Only the last tail goes, so "怎么计算，怎么套定额" keeps its first question. The text stays whole when
// punctuation follows the tail or when too little would remain, as with "A".
TEST(RequestShaping, HelpTailsAreCutOnce) {
    const std::pair<const char*, const char*> cases[] = {
        {"挖沟槽土方，三类土，帮我看看套什么定额", "挖沟槽土方，三类土"},
        {"  怎么套定额  ", "怎么套定额"},  // nothing would be left
        {"墙面抹灰如何计算", "墙面抹灰"},
        {"卫生间防水怎么计算，怎么套定额", "卫生间防水怎么计算"},
        {"电气配管 DN20，这个怎么套衡岚清单。", "电气配管 DN20，这个怎么套衡岚清单。"},
        {"电气配管 DN20，这个怎么套衡岚清单", "电气配管 DN20"},
        {"该项应该套哪个项目：", "该项应该套哪个项目："},
        {"砖墙砌筑；该项应该套哪个项目", "砖墙砌筑"},
        {"土方外运 5km 按哪项定额算", "土方外运 5km"},
        {"屋面防水：需要哪些参数才能确定", "屋面防水"},
        {"混凝土垫层 有没有对应的定额", "混凝土垫层"},
        {"路缘石安装，一般怎么列清单", "路缘石安装"},
        {"管道 DN100 怎么匹配", "管道 DN100"},
        {"砂浆找平每米多少钱", "砂浆找平每米多少钱"},
        {"垫层要怎么算", "垫层要怎么算"},
        {"A怎么套定额", "A怎么套定额"},
        {"   ", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(clean_analysis_query(text), expected) << text;
}

// The marker alone is not enough: "继续挖土" names new work and stands by itself.
TEST(RequestShaping, FollowUpsReferBack) {
    for (const char* text : {"继续", "继续。", "同样", "按之前那个做法", "照上面方案", "按原方案继续",
                             "按之前那个做法，改成 DN32", "同样做法，加厚"}) {
        EXPECT_TRUE(is_contextual_followup(text)) << text;
    }
    for (const char* text : {"", "，。", "继续挖土", "按图纸施工", "墙面抹灰"}) {
        EXPECT_FALSE(is_contextual_followup(text)) << text;
    }
}

// Seen from the newest turn, the cancelled and failed ones are passed over, whatever the case of
// the status, and so is "继续", which is itself a follow-up. The next has an empty query, so its
// original_query is used. Any change typed after the marker is appended to that text.
TEST(RequestShaping, FollowUpsTakeTheNewestUsableTurn) {
    const Json turns = Json::array({
        Json{{"query", "砖墙砌筑，怎么套定额"}, {"status", "completed"}},
        "not a map",
        Json{{"query", ""}, {"original_query", "墙面抹灰 20mm"}, {"status", "local_ready"}},
        Json{{"query", "继续"}, {"status", "completed"}},
        Json{{"query", "屋面防水"}, {"status", "ERROR"}},
        Json{{"query", "电气配管"}, {"status", "cancelled"}},
    });
    const std::pair<const char*, const char*> cases[] = {
        {"继续", "墙面抹灰 20mm"},
        {" 同样 ", "墙面抹灰 20mm"},
        {"按之前那个做法", "墙面抹灰 20mm"},
        {"按之前那个做法，改成 DN32", "墙面抹灰 20mm，改成 DN32"},
        {"同样做法，加厚", "墙面抹灰 20mm，做法，加厚"},
        {"  新的描述  ", "新的描述"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(build_contextual_query(turns, text), expected) << text;

    // The older turn's help tail is cut when it becomes the previous request.
    EXPECT_EQ(build_contextual_query(Json::array({turns[0]}), "继续"), "砖墙砌筑");
    // No usable turn: sent as typed.
    EXPECT_EQ(build_contextual_query(Json::array({turns[4], turns[5]}), " 继续 "), "继续");
    EXPECT_EQ(build_contextual_query(Json(), "继续"), "继续");
}

}  // namespace
}  // namespace yh::services
