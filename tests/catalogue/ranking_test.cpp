/*
 * Covers how catalogue rows become ranked items and how quota items then get their work content.
 * rank_rows scores rows by type, terms, wording and conditions, sorts them and cuts them to a
 * limit; row_to_item shapes a row into an item, and hydrate_quota_work_content fills items in
 * place from rules in the database. Rows come from a shared fixture catalogue opened read-only or
 * from make_row, and the test that edits a catalogue builds its own copy. The rank memo and the
 * kept rules have switches that outlast a call, so tests that turn them off turn them on again.
 */
#include "catalogue/ranking.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "catalogue/store.h"
#include "core/json.h"
#include "core/text.h"
#include "fixtures/fixture_catalog.h"
#include "support/support.h"

namespace yh::catalogue {
namespace {

namespace fs = std::filesystem;
using core::Json;

// A miss is reported with ADD_FAILURE because the fatal ASSERT macros work just in functions that
// return void. Parameter numbers in bind start at 1, as in SQLite.
Json chunk_row(const Connection& db, const std::string& id) {
    Statement st = db.prepare("SELECT * FROM chunks WHERE chunk_id = ?");
    st.bind(1, id);
    if (!st.step()) ADD_FAILURE() << "no chunk " << id;
    return st.row();
}

// Builds a row in the shape of the chunks table without a database. The id is made from type,
// title and page, so two rows of one test that differ in text or code alone would share an id.
Json make_row(const std::string& type, const std::string& title, const std::string& text = "",
              const std::string& code = "", const Json& page = Json(nullptr)) {
    Json row = Json::object();
    row["chunk_id"] = type + ":" + title + ":" + core::as_text(page);
    row["chunk_type"] = type;
    row["edition"] = "2025";
    row["discipline"] = "building";
    row["code"] = code;
    row["title"] = title;
    row["source_path"] = nullptr;
    row["pdf_page"] = page;
    row["text"] = text;
    row["metadata_json"] = "{}";
    return row;
}

std::vector<std::string> texts(const Json& list) { return core::text_list(list); }

TEST(RankingTest, FixtureRowScoresByTermsWordingAndConditions) {
    Connection db = open_readonly(test::shared_fixture_catalog());
    // 1-1-10 "人工挖沟槽 坚土 槽深≤3m": quota 60, the term in the title 16 and
    // the text 2, the decisive 沟槽 42, the phrase 人工挖沟槽 24, then the
    // conditions 28 (object) + 26 (soil) + 33 (depth 2.5 in ≤3m) + 18 (method).
    const std::vector<Json> rows = {chunk_row(db, "quota:25001:6")};
    const auto items = detail::rank_rows(rows, {"沟槽"}, "人工挖沟槽 三类土 深度2.5m", 5);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_DOUBLE_EQ(core::get_real(items[0], "score"), 249.0);
    EXPECT_EQ(
        texts(core::get(items[0], "match_reasons")),
        (std::vector<std::string>{"核心作业词命中“沟槽”", "施工短语命中“人工挖沟槽”", "作业对象命中“沟槽”",
                                  "土类命中“坚土”（三类土映射）", "深度 2.5m 落在≤3m分档", "施工方法命中“人工”"}));
    EXPECT_TRUE(core::get(items[0], "conflicts").empty());
    EXPECT_TRUE(core::get(items[0], "missing_conditions").empty());

    // A fractional condition score is kept to three decimals: 26 + 8 - 2 x 0.55.
    const auto fractional = detail::rank_rows(rows, {"沟槽"}, "人工挖沟槽 三类土 深度2.45m", 5);
    // The tier's limit is 3m and the depth 2.45m, leaving 0.55m of slack. The depth part is then
    // 32.9 instead of 33, which takes the total from 249 to 248.9.
    EXPECT_DOUBLE_EQ(core::get_real(fractional[0], "score"), 248.9);
}

// Scores are written as sums that begin with the points for the row type: 60 for quota_item, 55
// for bill_item, 10 for page and 0 for an unknown type. The later terms follow the order of the
// bonuses and penalties.
struct ScoreCase {
    const char* name;
    Json row;
    std::vector<std::string> terms;
    const char* description;
    double score;
    std::vector<std::string> reasons;
    std::vector<std::string> conflicts;
};

// The description zzz matches nothing, so the first row shows term points alone: abc earns 16 in
// the title and 2 in the text, X-1 earns 12 in the code and hello 2 in the text. X-1 is also in
// the text in lower case, but the code match replaces those 2 points. Where no other reason
// applies, a general one about keywords is given, even beside a conflict.
TEST(RankingTest, WordingBonusesAndPenalties) {
    // Phrase matches stop at three of 24 points. 屋面卷材防水 counts itself and its two five-character
    // parts, while shorter parts such as 屋面卷材 add nothing more. A further 35 comes when the whole
    // description is found in the title.
    const std::vector<ScoreCase> cases = {
        {"terms: title 16, code 12 instead of text 2, text 2; type page 10",
         make_row("page", "abc 说明", "hello abc x-1", "X-1"),
         {"abc", "X-1", "hello", "zzz"},
         "zzz",
         10 + 18 + 12 + 2,
         {"关键词命中资料标题或正文"},
         {}},
        {"unknown type starts from 0", make_row("scan", "说明"), {}, "zzz", 0, {"关键词命中资料标题或正文"}, {}},
        {"暗配 adds 42 + 28, whole text in title 35",
         make_row("quota_item", "紧定式钢导管敷设 暗配"),
         {},
         "暗配",
         60 + 35 + 70,
         {"核心作业词命中“暗配”"},
         {}},
        {"formwork for a concrete description",
         make_row("quota_item", "矩形柱 复合模板"),
         {},
         "现浇混凝土矩形柱",
         60 + 42 - 50,
         {"核心作业词命中“矩形柱”"},
         {"该候选为模板子目，不是混凝土实体主项"}},
        {"demolition not asked for",
         make_row("quota_item", "拆除屋面卷材防水层"),
         {},
         "屋面卷材防水",
         60 + 35 + 3 * 24 - 70,
         {"施工短语命中“屋面卷材防水”", "施工短语命中“屋面卷材防”", "施工短语命中“面卷材防水”"},
         {"该候选为拆除项目，用户未说明拆除"}},
        {"heat-shrink sleeve is not the conduit",
         make_row("quota_item", "暗配管 热缩管防护"),
         {},
         "电气配管暗配",
         60 + 42 + 70 - 75,
         {"核心作业词命中“配管”", "核心作业词命中“暗配”"},
         {"候选为暗配管防护热缩管，不是配管主体安装"}},
        {"cement-stabilised macadam in the title",
         make_row("quota_item", "水泥稳定碎石基层 摊铺机摊铺"),
         {},
         "水泥稳定碎石",
         60 + 35 + 3 * 24 + 72,
         {"施工短语命中“水泥稳定碎石”", "施工短语命中“水泥稳定碎”", "施工短语命中“泥稳定碎石”",
          "材料做法命中“水泥稳定碎石”"},
         {}},
        {"cement-concrete base instead",
         make_row("quota_item", "水泥混凝土基层"),
         {},
         "水泥稳定碎石",
         60 - 70,
         {"关键词命中资料标题或正文"},
         {"候选为水泥混凝土基层，不是水泥稳定碎石基层"}},
        {"replacement cushion",
         make_row("bill_item", "换填垫层"),
         {},
         "混凝土垫层",
         55 + 42 - 28,
         {"核心作业词命中“垫层”"},
         {"候选为换填垫层，用户未说明换填"}},
        {"pile cushion",
         make_row("bill_item", "褥垫层"),
         {},
         "混凝土垫层",
         55 + 42 - 28,
         {"核心作业词命中“垫层”"},
         {"候选为褥垫层，用户未说明褥垫层"}},
        {"floor cushion",
         make_row("quota_item", "楼地面垫层 混凝土"),
         {},
         "混凝土垫层",
         60 + 42 - 22,
         {"核心作业词命中“垫层”"},
         {"候选为楼地面垫层，用户未说明楼地面部位"}},
        {"foundation cushion bill for concrete",
         make_row("bill_item", "基础垫层"),
         {},
         "混凝土垫层",
         55 + 42 + 18,
         {"核心作业词命中“垫层”", "建筑混凝土垫层优先复核基础垫层清单"},
         {}},
        {"asked-for word is no conflict",
         make_row("bill_item", "换填垫层"),
         {},
         "换填垫层",
         55 + 35 + 42 + 24,
         {"核心作业词命中“垫层”", "施工短语命中“换填垫层”"},
         {}},
    };
    for (const ScoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row is ranked by itself, so order plays no part and the limit of 3 cuts nothing.
        const auto items = detail::rank_rows({c.row}, c.terms, c.description, 3);
        // Guards the index below; being an ASSERT, it ends the whole test and not just this row.
        ASSERT_EQ(items.size(), 1u);
        EXPECT_DOUBLE_EQ(core::get_real(items[0], "score"), c.score);
        EXPECT_EQ(texts(core::get(items[0], "match_reasons")), c.reasons);
        EXPECT_EQ(texts(core::get(items[0], "conflicts")), c.conflicts);
    }
}

TEST(RankingTest, TiesGoByPageWithMissingPagesLastThenTitle) {
    // Page 0 counts as no page, so 甲 joins 乙 behind the numbered pages instead of leading. It
    // comes fifth and falls to the limit of 4.
    const std::vector<Json> rows = {
        make_row("quota_item", "乙 说明", "", "", Json(nullptr)), make_row("quota_item", "甲 说明", "", "", Json(0)),
        make_row("quota_item", "丙 说明", "", "", Json(7)),       make_row("quota_item", "丁 说明", "", "", Json(3)),
        make_row("quota_item", "戊 说明", "", "", Json(3)),
    };
    // 说明 is in all five titles and 无关 in none of them, so the scores are equal and just the tie
    // rules set the order.
    const auto items = detail::rank_rows(rows, {"说明"}, "无关", 4);
    ASSERT_EQ(items.size(), 4u);  // cut to the limit after sorting
    std::vector<std::string> titles;
    for (const Json& item : items) titles.push_back(core::get_text(item, "title"));
    // Equal scores: page 3 (丁 before 戊 by code point), page 7, then the
    // pageless ones by title (乙 U+4E59 before 甲 U+7532).
    EXPECT_EQ(titles, (std::vector<std::string>{"丁 说明", "戊 说明", "丙 说明", "乙 说明"}));

    // Sorting is also called directly on bare items. The higher score puts z first although it has
    // no page, and a goes before b by title since their score and page agree.
    std::vector<Json> ranked = {Json{{"score", 1.0}, {"title", "b"}, {"pdf_page", 5}},
                                Json{{"score", 2.0}, {"title", "z"}, {"pdf_page", nullptr}},
                                Json{{"score", 1.0}, {"title", "a"}, {"pdf_page", 5}}};
    detail::sort_ranked(ranked);
    EXPECT_EQ(core::get_text(ranked[0], "title"), "z");
    EXPECT_EQ(core::get_text(ranked[1], "title"), "a");
}

// Compares a quota, a pipe, a bill and a guide row with the items made from them, then feeds in a
// row with broken metadata.
TEST(RankingTest, RowConversionCleansUnitsAndTitlesAndKeepsEvidence) {
    Connection db = open_readonly(test::shared_fixture_catalog());
    const Json cushion = detail::row_to_item(chunk_row(db, "quota:25001:19"), 12.34567);
    std::vector<std::string> keys;
    for (const auto& [key, value] : cushion.items()) keys.push_back(key);
    // The first thirteen keys are pinned with their order. Keys after them, such as unit or
    // resources, are checked by name since they vary with the kind of row.
    const std::vector<std::string> head(keys.begin(), keys.begin() + 13);
    EXPECT_EQ(head,
              (std::vector<std::string>{"chunk_id", "record_id", "entity_type", "type", "edition", "discipline", "code",
                                        "source_path", "pdf_page", "title", "text", "metadata", "score"}));
    // 12.34567 is rounded to three decimals, not cut, which would give 12.345.
    EXPECT_DOUBLE_EQ(core::get_real(cushion, "score"), 12.346);
    EXPECT_EQ(core::get_text(cushion, "record_id"), "quota:25001:19");
    EXPECT_EQ(core::get_text(cushion, "unit"), "10m³");  // from the book's private-use glyph
    EXPECT_EQ(core::get_text(cushion, "discipline_label"), "建筑");
    EXPECT_EQ(core::get_text(cushion, "data_basis"), "structured_catalog");
    EXPECT_EQ(core::get_text(cushion, "alignment_status"), "master_aligned");
    EXPECT_EQ(core::get_text_list(cushion, "resources"),
              (std::vector<std::string>{"商品混凝土 C15 10.1 m³", "塑料薄膜 4.7 m²", "水 3.9 m³"}));
    EXPECT_TRUE(core::contains(core::get_text(cushion, "text"), "DECode: 5-1-1"));  // raw text stays as evidence

    const Json pipe = detail::row_to_item(chunk_row(db, "quota:25002:26"), 0);
    EXPECT_EQ(core::get_text(pipe, "title"), "室内给水 镀锌钢管 螺纹连接 公称直径 25mm以内");
    EXPECT_EQ(core::get_text(pipe, "unit"), "10m");

    const Json bill = detail::row_to_item(chunk_row(db, "bill:2024:115"), 0);
    EXPECT_EQ(core::get_text(bill, "unit"), "樘");  // the bill metadata's unit
    EXPECT_EQ(core::get_text(bill, "title"), "铝合金推拉窗");
    // The key is absent rather than empty on a bill item, so a reader can tell that no alignment
    // applies to it.
    EXPECT_FALSE(core::has_key(bill, "alignment_status"));

    const Json guide = detail::row_to_item(chunk_row(db, "guide:25003:2-1:header"), 0);
    EXPECT_EQ(core::get_text(guide, "rule_title"), "章节说明");

    Json odd = make_row("quota_item", "", "", "2-1-9");
    // Metadata that does not parse must give an empty object instead of an exception, so one bad
    // row cannot stop a whole ranking.
    odd["metadata_json"] = "{not json";
    const Json converted = detail::row_to_item(odd, 1);
    EXPECT_EQ(core::get_text(converted, "title"), "2-1-9");  // no title: the code
    EXPECT_TRUE(core::get(converted, "metadata").is_object());
    EXPECT_TRUE(core::get(converted, "metadata").empty());
}

// Ranks the same rows with the memo off and on and demands identical output, so the memo may
// change the speed but never a score, a reason or the order.
TEST(RankingTest, RememberedRowFormsRankAlike) {
    Connection db = open_readonly(test::shared_fixture_catalog());
    // A fixed order keeps the input the same from run to run.
    std::vector<Json> rows = db.rows("SELECT * FROM chunks ORDER BY chunk_id");
    // Rows the lower-casing and the byte-pair test must not get wrong: Latin
    // letters in either case and full width, a one-byte term, texts that
    // hold every byte pair of a term but not the term, empty and absent texts.
    rows.push_back(make_row("quota_item", "紧定式钢导管 JDG20 暗配", "ÉMAIL 配管", "4-11-2"));
    // This text holds the byte pairs of the term 土垫 but not the term: 土层 gives E5 9C, 9C 9F and 9F
    // E5, and 垫 gives E5 9E and 9E AB. A pair test can rule a row out but not confirm a match, so
    // the real search must still follow.
    rows.push_back(make_row("quota_item", "ＪＤＧ２０ 全角", "土层 垫土", "A"));
    rows.push_back(make_row("quota_item", "", "", ""));
    Json absent = make_row("bill_item", "混凝土垫层");
    absent["text"] = nullptr;
    // The code is a number here, not a string, so the remembered form has to convert it just as
    // the plain path does.
    absent["code"] = 10501001;
    rows.push_back(absent);
    const std::vector<std::string> texts = {"人工挖沟槽 三类土 深度2.5m",
                                            "JDG20电气配管暗配",
                                            "C30混凝土垫层 100厚",
                                            "émail ｊｄｇ２０",
                                            "土垫 a",
                                            "拆除 模板"};
    for (const std::string& text : texts) {
        // The words of the text serve as terms, followed by three that aim at the odd rows: a
        // single byte that contains no byte pair, the 土垫 case, and a lower-case term for JDG20 and
        // its full-width form.
        std::vector<std::string> terms = core::split(text, " ");
        terms.push_back("a");
        terms.push_back("土垫");
        terms.push_back("jdg20");
        // The run without the memo is the reference. It comes first, and the switch goes back on
        // before the compared runs, so the memo is also left on when the test ends.
        detail::use_rank_memo_for_testing(false);
        const std::vector<Json> plain = detail::rank_rows(rows, terms, text, 400);
        detail::use_rank_memo_for_testing(true);
        for (int round = 0; round < 2; ++round) {  // computed, then remembered
            const std::vector<Json> remembered = detail::rank_rows(rows, terms, text, 400);
            ASSERT_EQ(remembered.size(), plain.size()) << text;
            // Comparing the dumps covers all fields of the item, and comparing index by index
            // covers the order.
            for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(remembered[i].dump(), plain[i].dump()) << text;
        }
    }
}

// Units are respelt where they stand and 水稳 is expanded, but no 厚度 is put before the size. Blank
// input gives an empty string.
TEST(RankingTest, NormalizeQueryRewritesUnits) {
    EXPECT_EQ(normalize_query("钢筋 2吨"), "钢筋 2t");
    EXPECT_EQ(normalize_query("厚3厘米 管径25毫米"), "厚3cm 管径25mm");
    EXPECT_EQ(normalize_query("水稳 20公分"), "水泥稳定碎石 20cm");
    EXPECT_EQ(normalize_query("   "), "");
}

// GoogleTest makes a new fixture object for each test, so each one gets its own connection to the
// shared catalogue.
class WorkContentTest : public ::testing::Test {
  protected:
    // The score is 0 because these tests look at the work content alone.
    Json item(const std::string& id) { return detail::row_to_item(chunk_row(db_, id), 0); }
    Connection db_ = open_readonly(test::shared_fixture_catalog());
};

// The rule that applies is the one with the greatest start index not above the item's own number.
// With starts at 1, 20, 24, 28, 40 and 52, item 30 takes the rule from 28, item 25 the one from 24
// and item 1 the one from 1.
TEST_F(WorkContentTest, RulesOfTheKindApplyFromTheirStartIndex) {
    std::vector<Json> items = {
        item("quota:25003:13"),  // 2-1-30: rules of volume 2 chapter 1 start at 1, 20, 24, 28, 40, 52
        item("quota:25003:10"),  // 2-1-25
        item("quota:25003:5"),   // 2-1-1
        item("quota:25003:22"),  // 2-2-10: chapter 2 has its own rules
        item("quota:25001:26"),  // 5-2-1: a rule without nIndex and one without title are skipped
        item("quota:16001:1"),   // 1-1-9 of the 2016 kind, not the 2025 one
        item("quota:25001:18"),  // 4-1-5: no rule for volume 4
    };
    // One call handles items of several quota kinds and changes them in place, so the results can
    // be compared by index with the expected texts.
    detail::hydrate_quota_work_content(db_, items);
    const std::vector<std::string> expected = {"放样，摊铺，找平，碾压，初期养护",
                                               "装车，运输，卸料，空回",
                                               "放样，清理路床，找平，碾压，检验",
                                               "模板制作安装，混凝土浇筑，振捣，养护，切缝",
                                               "混凝土浇筑、振捣、养护",
                                               "挖土，抛土于槽边，修整底边",
                                               ""};
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(core::get_text(items[i], "record_id"));
        EXPECT_EQ(core::get_text(items[i], "work_content"), expected[i]);
        EXPECT_EQ(core::get_text(items[i], "work_content_source"), expected[i].empty() ? "" : "catalog_rule");
    }
    // Reading a missing key as text also gives an empty string, so the loop cannot tell absent
    // from empty. This check shows that no source is written when no rule applies.
    EXPECT_FALSE(core::has_key(items.back(), "work_content_source"));
}

// Five items cover the sources in turn: printed content, a source already set, content inside the
// text, a link to a quota, and an id that names no kind.
TEST_F(WorkContentTest, OwnTextComesFirstAndLinksUseTheirQuotaRecord) {
    Json printed = item("quota:25001:17");  // 4-1-1 prints its work content
    Json sourced = item("quota:25001:17");
    // A source that is already set must not be overwritten. The otherwise equal item before it has
    // none and receives catalog_rule.
    sourced["work_content_source"] = "manual";
    Json inline_text = Json::object();
    inline_text["record_id"] = "quota:25003:13";
    inline_text["code"] = "2-1-30";
    inline_text["work_content"] = "";
    // The content runs from after the 工作内容 label up to 计量单位, and the line break with its blanks
    // shrinks to one blank. It wins over the rule that the record id and code would also select.
    inline_text["text"] = "附注 工作内容 ： 清理\n  基层，铺设   计量单位：100m2";
    Json link = Json::object();
    link["type"] = "bill_quota_link";
    link["record_id"] = "link:2024:99";
    // A link's own id does not name a quota kind. The kind 25003 comes from quota_record_id, and
    // the code 2-1-30 then selects the rule starting at 28.
    link["quota_record_id"] = "quota:25003:13";
    link["code"] = "2-1-30";
    link["work_content"] = "";
    Json foreign = Json::object();
    // The middle part of this id is not a number, so no kind can be read from it, and the item
    // must be left without a work_content key although its code looks valid.
    foreign["record_id"] = "quota:abc:1";
    foreign["code"] = "2-1-30";

    std::vector<Json> items = {printed, sourced, inline_text, link, foreign};
    detail::hydrate_quota_work_content(db_, items);
    EXPECT_EQ(core::get_text(items[0], "work_content"), "调、运、铺砂浆，运、砌砖，清理基槽坑");
    EXPECT_EQ(core::get_text(items[0], "work_content_source"), "catalog_rule");
    EXPECT_EQ(core::get_text(items[1], "work_content_source"), "manual");
    EXPECT_EQ(core::get_text(items[2], "work_content"), "清理 基层，铺设");
    EXPECT_EQ(core::get_text(items[3], "work_content"), "放样，摊铺，找平，碾压，初期养护");
    EXPECT_EQ(core::get_text(items[3], "work_content_source"), "catalog_rule");
    EXPECT_FALSE(core::has_key(items[4], "work_content"));
}

// Checks that rules kept between calls give the same result as rules read afresh, and that they
// are dropped once the catalogue file changes.
TEST(WorkContentRules, KeptRulesGiveTheReadOnesAndFollowTheFile) {
    // This test writes to the catalogue, so it works on a copy of its own in a temporary
    // directory; changing the shared one would disturb other tests.
    test::TempDir dir;
    const fs::path path = test::build_fixture_catalog(dir / "fixture.sqlite");
    const std::vector<std::string> ids = {"quota:25003:13", "quota:25003:10", "quota:25003:5",  "quota:25003:22",
                                          "quota:25001:26", "quota:16001:1",  "quota:25001:18", "quota:25001:6"};
    // Opens a new connection at each call, so rules that are still known the second time cannot
    // come from the connection. The switch is set back to true before returning, whichever mode
    // was asked for.
    const auto hydrated = [&](bool keep) {
        detail::use_kept_work_content_rules_for_testing(keep);
        const Connection db = open_readonly(path);
        std::vector<Json> items;
        for (const std::string& id : ids) items.push_back(detail::row_to_item(chunk_row(db, id), 0));
        detail::hydrate_quota_work_content(db, items);
        detail::use_kept_work_content_rules_for_testing(true);
        return Json(items).dump();
    };
    const std::string read = hydrated(false);
    EXPECT_EQ(hydrated(true), read);
    detail::use_kept_work_content_rules_for_testing(true);
    {
        // The block closes this connection before the writer opens the file, while the rules it
        // read stay kept beyond it.
        const Connection db = open_readonly(path);
        std::vector<Json> warm = {detail::row_to_item(chunk_row(db, "quota:25003:13"), 0)};
        detail::hydrate_quota_work_content(db, warm);  // keeps the rules of kind 25003
        EXPECT_EQ(core::get_text(warm[0], "work_content"), "放样，摊铺，找平，碾压，初期养护");
    }
    // Rules changed in the file are read again.
    {
        Connection writer = open_for_writing(path);
        // The semicolon follows the colon in ASCII, so the range covers just the ids that begin
        // with rule:25003_NR: and leaves the rules of other kinds alone. All rules of the kind get
        // the same title, so the final check holds whichever start index is chosen.
        writer.exec(
            "UPDATE chunks SET title = '改写后的工作内容' WHERE chunk_type = 'work_content' AND chunk_id >= "
            "'rule:25003_NR:' AND chunk_id < 'rule:25003_NR;'");
    }
    // A write this soon after the first read can land on the same timestamp where a file system
    // keeps coarse times. Moving the time five seconds on makes the change visible to a check by
    // modification time; it must come after the writer has closed, or a late write could set the
    // time again.
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
    const Connection db = open_readonly(path);
    std::vector<Json> items = {detail::row_to_item(chunk_row(db, "quota:25003:13"), 0)};
    detail::hydrate_quota_work_content(db, items);
    // The old text here would mean that the kept rules had outlived the change to the file.
    EXPECT_EQ(core::get_text(items[0], "work_content"), "改写后的工作内容");
}

}  // namespace
}  // namespace yh::catalogue
