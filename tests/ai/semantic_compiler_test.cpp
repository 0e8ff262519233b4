/*
 * Checks how a construction description in Chinese becomes a compiled intent and how that intent
 * drives a catalogue search. Text goes through mention extraction and work item compilation, which
 * fill the query plan; tags are then appended to the description to form the retrieval query. The
 * first tests call these steps directly on literal text and hand-written model readings. Those on
 * CompiledRetrieval run the search on a fixture catalogue and compare it with plain analysis of
 * the same description. The rule they guard is that added tags may help the search but must not
 * change the work items.
 */
#include "ai/semantic_compiler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/search.h"
#include "core/text.h"
#include "fixtures/fixture_knowledge.h"
#include "pipeline/driver.h"
#include "support/support.h"

namespace yh::ai {
namespace {

// Pulls one text field out of each entry in list order, so a single comparison checks values,
// order and count together.
std::vector<std::string> ids_of(const Json& list, const char* key = "id") {
    std::vector<std::string> out;
    for (const Json& entry : list) out.push_back(core::get_text(entry, key));
    return out;
}

// Ids are handed out while aliases are matched, and sorting by text position comes afterwards. 拆除
// therefore stands first but carries P2, because 安装管道 was found before it. Code that joins on ids
// must not take P1 to be the first mention in the text.
TEST(SemanticCompiler, MentionsInTextOrderKeepTheirDiscoveryIds) {
    const Json mentions = extract_process_mentions("拆除旧管道，安装管道");
    ASSERT_EQ(mentions.size(), 2u);
    EXPECT_EQ(ids_of(mentions), (std::vector<std::string>{"P2", "P1"}));
    EXPECT_EQ(mentions[0]["action_concept_id"], "demolish");
    EXPECT_EQ(mentions[1]["action_phrase"], "安装管道");
    EXPECT_EQ(mentions[1]["action_concept_id"], "pipe_install");
    // The span runs across the comma: it is the surrounding text, not the matched phrase, which
    // sits in action_phrase.
    EXPECT_EQ(mentions[1]["source_span"], "拆除旧管道，安装管道");
    // Extraction leaves mentions unassigned; compile_construction_intent changes the status once
    // it has work items to attach them to.
    EXPECT_EQ(mentions[1]["status"], "UNASSIGNED_PROCESS_MENTION");

    // A generic verb counts only where the whole text gives it a concept; an
    // item's own phrase is added unless a mention already covers it.
    const Json items = Json::parse(R"([{"action": "支模", "source_span": "梁支模"}, {"action": {"raw": "浇筑"}}])");
    // 支模 comes from the first item and does not occur in the text. The second item's 浇筑 is already
    // a mention, so it adds no fourth entry.
    const Json more = extract_process_mentions("混凝土浇筑施工", items);
    // A phrase absent from the text sorts first.
    EXPECT_EQ(ids_of(more, "action_phrase"), (std::vector<std::string>{"支模", "浇筑", "施工"}));
    // 支模 sorts first yet has the last id, which shows that item phrases are added after the text
    // has been scanned.
    EXPECT_EQ(ids_of(more), (std::vector<std::string>{"P3", "P1", "P2"}));
    // With no position in the text to quote, the mention borrows the span of the item that
    // supplied it.
    EXPECT_EQ(more[0]["source_span"], "梁支模");
    EXPECT_EQ(more[2]["action_concept_id"], "concrete_cast");
    // Here 施工 stands beside no words that give it a concept, so it is dropped rather than reported
    // as unknown.
    EXPECT_TRUE(extract_process_mentions("门窗施工").empty());
}

TEST(SemanticCompiler, MentionsGoToWorkItemsByPosition) {
    const Json reading =
        Json::parse(R"({"work_items": [{"id": "A", "action": "开挖"}, {"id": "B", "action": "回填"}]})");
    // In text order the mentions are 开挖 P2, 回填 P1 and 压实 P3. Pairing by position gives W1 the id
    // P2 and W2 the id P1; pairing by id order would swap them.
    const CompiledIntent intent = compile_construction_intent("开挖沟槽，回填土，压实", reading);
    ASSERT_EQ(intent.cost_work_items.size(), 2u);
    // Items are renumbered after folding; the third mention joins the last item.
    EXPECT_EQ(intent.cost_work_items[0],
              Json::parse(R"({"id":"W1","process_ids":["P2"],"grouping_basis":"AI work item"})"));
    EXPECT_EQ(intent.cost_work_items[1]["process_ids"], Json::parse(R"(["P1","P3"])"));
    // Index 2 is the third mention in the text, 压实. It must point to the renumbered W2, since the
    // input id B no longer exists after compilation.
    EXPECT_EQ(intent.process_mentions[2]["assigned_work_item_id"], "W2");
    EXPECT_EQ(intent.process_mentions[2]["status"], "ASSIGNED_TO_WORK_ITEM");
    EXPECT_TRUE(intent.unassigned_process_mentions.empty());
    // Each item's action is compiled against the whole description, which names 开挖.
    EXPECT_EQ(intent.query_plan["required_concepts"], Json::parse(R"(["excavate","excavate"])"));
}

TEST(SemanticCompiler, EmptyDescriptionNeedsReview) {
    const CompiledIntent intent = compile_construction_intent("");
    // One placeholder item is produced even for empty text, so the unknown action has an item id
    // to be reported under.
    ASSERT_EQ(intent.work_items.size(), 1u);
    EXPECT_EQ(intent.work_items[0]["id"], "W1");
    EXPECT_EQ(intent.work_items[0]["action"]["concept_id"], "ACTION_UNKNOWN");
    EXPECT_EQ(intent.compiler_status, "REVIEW_REQUIRED");
    // Despite its name, the list holds the id of the item that could not be resolved; the reason
    // goes into compiler_warnings.
    EXPECT_EQ(intent.unresolved_fields, std::vector<std::string>{"W1"});
    EXPECT_EQ(intent.compiler_warnings, std::vector<std::string>{"ACTION_UNKNOWN"});
    EXPECT_EQ(intent.discipline, "unknown");
    // Nothing is appended to an empty description: the analysis would see tags only.
    EXPECT_EQ(intent.query_plan["actual_retrieval_query"], "");
    // The token list keeps an empty first entry, so reading index 0 works for an empty description
    // too.
    EXPECT_EQ(intent.query_plan["query_tokens"][0], "");
}

TEST(SemanticCompiler, RepeatedItemsFold) {
    struct Case {
        const char* raw;
        const char* items;
        // Number of items left after folding, not the number merged away.
        std::size_t folded;
    };
    // The first row shows that different spans alone do not keep items apart. In the last row
    // action and object are equal as well, so 室内 against 室外 is what leaves two. PPR and PVC still
    // fold, so materials are compared for compatibility and not for equal names.
    const Case cases[] = {
        // Two pipe runs of the same object, no material or location: one item.
        {"给水管道安装；排水管道安装",
         R"([{"action":"安装","object":"管道","source_span":"给水管道安装"},
             {"action":"安装","object":"管道","source_span":"排水管道安装"}])",
         1},
        // Installing and laying join; incompatible materials keep them apart.
        {"PPR管道安装；钢管敷设",
         R"([{"action":"安装","object":"管道","material":"PPR","source_span":"PPR管道安装"},
             {"action":"敷设","object":"管道","material":"钢管","source_span":"钢管敷设"}])",
         2},
        {"PPR管道安装；PVC管道敷设",
         R"([{"action":"安装","object":"管道","material":"PPR","source_span":"PPR管道安装"},
             {"action":"敷设","object":"管道","material":"PVC","source_span":"PVC管道敷设"}])",
         1},
        {"墙面抹灰；地面抹灰",
         R"([{"action":"抹灰","object":"墙面","location":"室内","source_span":"墙面抹灰"},
             {"action":"抹灰","object":"墙面","location":"室外","source_span":"地面抹灰"}])",
         2},
    };
    for (const Case& c : cases) {
        const CompiledIntent intent = compile_construction_intent(c.raw, Json{{"work_items", Json::parse(c.items)}});
        EXPECT_EQ(intent.work_items.size(), c.folded) << c.raw;
    }

    // The merged item keeps the literal span and gains the other's attributes.
    const Json reading = Json::parse(R"({"work_items": [
        {"id": "X", "action": "安装", "object": "管道", "source_span": "管道安装（改写）",
         "attributes": [{"name": "直径", "value": "DN25"}]},
        {"id": "Y", "action": "安装", "object": "给水管道", "source_span": "给水管道安装",
         "attributes": [{"name": "高度", "value": "3m"}]}]})");
    // Both items describe one pipe installation under different object names, and they must come
    // out as a single W1.
    const CompiledIntent merged = compile_construction_intent("给水管道安装", reading);
    ASSERT_EQ(merged.work_items.size(), 1u);
    EXPECT_EQ(merged.work_items[0]["id"], "W1");
    // X comes first, but its span is not found in the description, whereas Y's is. The choice goes
    // by that, not by item order.
    EXPECT_EQ(merged.work_items[0]["source_span"], "给水管道安装");
    // Height comes from Y, with 3m converted to 3000 millimetres, and diameter from X, with DN25
    // read as 25. Losing either one would mean the merge had replaced attributes instead of
    // joining them.
    EXPECT_EQ(merged.work_items[0]["attributes"]["height"]["value"], 3000.0);
    EXPECT_EQ(merged.work_items[0]["attributes"]["diameter"]["value"], 25.0);
}

TEST(SemanticCompiler, CompiledQueryOfAMembrane) {
    const CompiledIntent intent = compile_construction_intent("铺设防水卷材", Json{{"discipline", "building"}});
    EXPECT_EQ(intent.discipline, "building");
    EXPECT_EQ(intent.compiler_status, "COMPILED");
    const Json& item = intent.work_items[0];
    EXPECT_EQ(item["action"]["concept_id"], "membrane_lay");
    // Tags follow the description in a fixed order, each after one space. The object and material
    // labels are read from the compiled item, so rewording a label does not break this check.
    const std::string expected =
        "铺设防水卷材 专业=building 动作=铺设防水卷材 对象=" + core::get_text(item["object"], "label") +
        " 材料=" + core::get_text(item["material"], "label");
    // Compares the beginning only, which leaves room for further tags after the material.
    EXPECT_TRUE(core::starts_with(core::get_text(intent.query_plan, "actual_retrieval_query"), expected))
        << intent.query_plan["actual_retrieval_query"];
    EXPECT_EQ(intent.query_plan["raw_query_sufficient"], false);

    // Attribute tags: fractions with a decimal, whole numbers without.
    const CompiledIntent thick =
        compile_construction_intent("屋面SBS防水卷材 一层 4厚", Json{{"discipline", "building"}});
    const std::string query = core::get_text(thick.query_plan, "actual_retrieval_query");
    // 4厚 gives the value 4.0 and the unit mm, written together without a space; 一层 gives 1 and
    // layer.
    EXPECT_NE(query.find("thickness=4.0mm"), std::string::npos) << query;
    EXPECT_NE(query.find("layer_count=1layer"), std::string::npos) << query;
    // A value that to_dict writes but from_dict fails to read would be lost on the second pass and
    // make the two differ.
    EXPECT_EQ(CompiledIntent::from_dict(thick.to_dict()).to_dict(), thick.to_dict());
}

TEST(SemanticCompiler, AppendedPartsNeverStartAWorkItemNorOverrunTheLimit) {
    // The closing mark and the whitespace after it are cut before appending, and the ， and ；
    // inside a part turn into spaces. Otherwise a tag could be split off as a clause of its own.
    EXPECT_EQ(append_query_parts("屋面防水。\n ", {"专业=building", "对象=管道，线缆；b"}, 500),
              "屋面防水 专业=building 对象=管道 线缆 b");
    // Punctuation alone counts as an empty description, so the part is left out as well.
    EXPECT_EQ(append_query_parts("，。", {"专业=building"}, 500), "");
    // Parts are appended whole and in order while the text stays within the limit.
    EXPECT_EQ(append_query_parts("一二三", {"四五", "六七八九", "十"}, 7), "一二三 四五");
    // 3 + 1 + 2 + 1 + 1 is exactly 8, so the limit is inclusive. It counts characters, not UTF-8
    // bytes.
    EXPECT_EQ(append_query_parts("一二三", {"四五", "六"}, 8), "一二三 四五 六");
    const std::string long_clause = core::repeat("甲", 495);
    // The tag needs 12 more characters with its space, which would make 507, so the clause comes
    // back unchanged instead of with a shortened tag.
    EXPECT_EQ(append_query_parts(long_clause, {"专业=building"}, 500), long_clause);
}

TEST(SemanticCompiler, WiringAssertion) {
    // Builds a result with the building bills first and the installation bills after them; the
    // order matters because the check looks at the head of the list.
    auto bills = [](int same, int other) {
        Json list = Json::array();
        for (int i = 0; i < same + other; ++i) {
            list.push_back(Json{{"record_id", "bill:" + std::to_string(i)},
                                {"discipline", i < same ? "building" : "installation"}});
        }
        return Json{{"bills", list}};
    };
    CompiledIntent intent;
    intent.discipline = "building";
    struct Case {
        int same, other;
        const char* status;
        std::size_t wrong;
    };
    // The share of wrong bills does not decide: 1 of 3 is a leak while 4 of 10 passes. The failing
    // rows have 2 and 5 matching bills, the passing ones 6 and 8, and an empty list passes. In the
    // 8 + 4 row only the first ten bills count, hence 2 wrong and not 4.
    for (const Case& c : {Case{2, 1, "DISCIPLINE_RETRIEVAL_LEAK", 1}, Case{6, 4, "OK", 4},
                          Case{5, 5, "DISCIPLINE_RETRIEVAL_LEAK", 5}, Case{8, 4, "OK", 2}, Case{0, 0, "OK", 0}}) {
        const Json verdict = retrieval_wiring_assertion(intent, bills(c.same, c.other));
        EXPECT_EQ(verdict["status"], c.status) << c.same << "+" << c.other;
        EXPECT_EQ(verdict["wrong_discipline_count"], c.wrong) << c.same << "+" << c.other;
    }
    // With an unknown discipline there is nothing to compare against, so even three installation
    // bills are no leak.
    intent.discipline = "unknown";
    EXPECT_EQ(retrieval_wiring_assertion(intent, bills(0, 3))["status"], "OK");
}

// ---- on the fixture catalogue ------------------------------------------------------

class CompiledRetrieval : public test::FixtureCatalogueSuite {
  protected:
    // GoogleTest creates a new fixture object for each test, so this member is set up before and
    // torn down after each test body.
    test::ScopedAppData appdata_;
};

TEST_F(CompiledRetrieval, ResultCarriesItsPlanAndTrace) {
    const CompiledIntent intent = compile_construction_intent("屋面SBS改性沥青防水卷材 热熔法 一层");
    const Json run = run_compiled_retrieval(intent);
    // Both references point into run, which has to stay alive for the rest of the test.
    const Json& result = run["result"];
    const Json& trace = run["candidate_trace"];
    // No reading is passed in, so the filter comes from the discipline derived from the
    // description alone.
    EXPECT_EQ(result["discipline_filter"], "building");
    EXPECT_EQ(result["actual_retrieval_query"], intent.query_plan["actual_retrieval_query"]);
    EXPECT_EQ(result["compiled_query_plan"], intent.query_plan);
    EXPECT_EQ(result["candidate_trace"], trace);
    EXPECT_EQ(trace["record_id_contract"], "FULL_TOP10_TOP20");
    EXPECT_EQ(trace["raw_input"], intent.raw_input);
    EXPECT_LE(trace["bill_top10"].size(), 10u);
    EXPECT_LE(trace["quota_top20"].size(), 20u);
    // Stops the test before the [0] reads below when the search found nothing.
    ASSERT_FALSE(trace["bill_ids"].empty());
    EXPECT_EQ(trace["bill_ids"][0], result["bills"][0]["record_id"]);
    EXPECT_EQ(trace["retrieval_wiring_assertion"], result["retrieval_wiring_assertion"]);
    EXPECT_EQ(result["retrieval_wiring_assertion"]["status"], "OK");
}

// One description ends in 。 and the other has a ； in the middle. If the tags were added behind a
// mark left at the end, they would read as an extra clause and raise the item count above that of
// plain analysis.
TEST_F(CompiledRetrieval, TagsStartNoWorkItem) {
    for (const char* description :
         {"屋面SBS改性沥青防水卷材 热熔法 一层。", "屋面SBS改性沥青防水卷材热熔法一层；C15混凝土垫层厚100mm。"}) {
        const Json local = pipeline::analyze_pricing_description(description, "2025", "2024", std::nullopt, 20);
        // Copied by value on purpose: the run is a temporary, and a reference into it would dangle
        // after this statement.
        const Json compiled = run_compiled_retrieval(compile_construction_intent(description))["result"];
        EXPECT_EQ(compiled["work_items"].size(), local["work_items"].size()) << description;
    }
}

TEST_F(CompiledRetrieval, TagsAndTermsNeverReachAWorkItem) {
    // What the compiler and the model add only helps each item's search: the
    // items, their spans and their number stay those of the description.
    for (const char* description :
         {"C30混凝土矩形柱，泵送", "屋面SBS改性沥青防水卷材 热熔法 一层；C15混凝土基础垫层 厚100mm",
          "细粒式沥青混凝土面层 4cm", "PPR给水管 DN25 热熔连接，吸顶灯安装"}) {
        const Json local = pipeline::analyze_pricing_description(description, "2025", "2024", std::nullopt, 20);
        CompiledIntent intent = compile_construction_intent(description);
        const Json compiled = run_compiled_retrieval(intent, "2025", "2024", 60)["result"];
        // Imitates terms added by a model, with tags such as 对象=柱 that do not fit most of these
        // descriptions. Only the query changes; raw_input still holds the description.
        intent.query_plan["actual_retrieval_query"] =
            append_query_parts(description, {"泵送 专业=building 动作=未知 对象=柱", "C30 混凝土"}, 500);
        const Json augmented = run_compiled_retrieval(intent, "2025", "2024", 60)["result"];
        for (const Json* result : {&compiled, &augmented}) {
            // Must be an ASSERT, because the loop below indexes both lists up to the local size.
            ASSERT_EQ((*result)["work_items"].size(), local["work_items"].size()) << description;
            EXPECT_EQ((*result)["proposals"].size(), local["proposals"].size()) << description;
            for (std::size_t i = 0; i < local["work_items"].size(); ++i) {
                EXPECT_EQ((*result)["work_items"][i]["id"], local["work_items"][i]["id"]);
                EXPECT_EQ((*result)["work_items"][i]["source_span"], local["work_items"][i]["source_span"]);
            }
            // Searching the serialised proposals finds a leaked tag in whatever nested field it
            // ends up.
            EXPECT_EQ(core::dumps_compact((*result)["proposals"]).find("专业="), std::string::npos) << description;
        }
        EXPECT_EQ(augmented["actual_retrieval_query"], intent.query_plan["actual_retrieval_query"]);
        // Given the description and the full query, the function returns just what was added, here
        // both parts joined by one space.
        EXPECT_EQ(query_search_terms(description, core::get_text(augmented, "actual_retrieval_query")),
                  "泵送 专业=building 动作=未知 对象=柱 C30 混凝土");
    }
}

TEST_F(CompiledRetrieval, LongClauseStillRuns) {
    const std::string clause = core::repeat("测", 490);
    // Runs the bare clause first, so that a later failure can be put down to what compilation
    // adds.
    ASSERT_NO_THROW(pipeline::analyze_pricing_description(clause, "2025", "2024", std::nullopt, 20));
    const CompiledIntent intent = compile_construction_intent(clause);
    EXPECT_LE(core::length(core::get_text(intent.query_plan, "actual_retrieval_query")), catalogue::MAX_QUERY_CHARS);
    EXPECT_GT(intent.query_plan["query_tokens"].size(), 1u);
    // Declared outside the macro because ASSERT_NO_THROW puts its statement in a block of its own.
    Json run;
    ASSERT_NO_THROW(run = run_compiled_retrieval(intent));
    EXPECT_EQ(run["result"]["work_items"].size(), 1u);
}

}  // namespace
}  // namespace yh::ai
