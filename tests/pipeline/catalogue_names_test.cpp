#include "pipeline/catalogue_names.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "pipeline/catalogue_object.h"
#include "pipeline/span_text.h"
#include "pipeline/test_items.h"

namespace yh::pipeline {
namespace {

using core::Json;
using detail::lookalike_contrast;
using detail::title_names;

bool has_name(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

Json named_bill(std::string title, std::string discipline = "building") {
    return Json{{"record_id", "bill:" + title + ":" + discipline},
                {"type", "bill_item"},
                {"title", std::move(title)},
                {"discipline", std::move(discipline)}};
}

TEST(TitleNames, BracketsAndListsAreReadOut) {
    struct Case {
        const char* title;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"楼(地)面卷材防水", {"楼面卷材防水", "地面卷材防水", "楼地面卷材防水"}},
        {"楼（地）面涂膜防水", {"地面涂膜防水", "楼地面涂膜防水"}},
        {"安砌侧(平、缘)石", {"安砌侧石", "安砌平石", "安砌缘石"}},
        {"墙、柱面一般抹灰", {"墙面一般抹灰", "柱面一般抹灰"}},
        {"沟槽、基坑回填方", {"沟槽回填方", "基坑回填方"}},
        {"路床(槽)整形", {"路床整形", "路槽整形"}},
        {"管道支架制作及安装", {"管道支架制作", "安装"}},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> names = title_names(c.title);
        for (const auto& name : c.names) EXPECT_TRUE(has_name(names, name)) << c.title << " / " << name;
        // Longest first, and nothing shorter than two characters.
        for (std::size_t i = 1; i < names.size(); ++i) {
            EXPECT_GE(core::length(names[i - 1]), core::length(names[i])) << c.title;
        }
        for (const auto& name : names) EXPECT_GE(core::length(name), 2u) << c.title;
    }
    // A long bracket explains; it is only dropped.
    const std::vector<std::string> explained = title_names("其他构件(含压顶、扶手)");
    EXPECT_TRUE(has_name(explained, "其他构件"));
    EXPECT_FALSE(has_name(explained, "其他构压顶"));
}

TEST(TitleMention, TheLongestNameTheSpanWrites) {
    const auto whole = detail::title_mention("屋面改性沥青卷材防水，热熔", "卷材防水");
    ASSERT_TRUE(whole);
    EXPECT_TRUE(whole->whole);
    EXPECT_EQ(whole->start, 6u);
    const auto part = detail::title_mention("厨房地面卷材防水两层", "楼(地)面卷材防水");
    ASSERT_TRUE(part);
    EXPECT_EQ(part->name, "地面卷材防水");
    EXPECT_TRUE(part->whole);  // a spelling of the whole title
    const auto listed = detail::title_mention("外墙柱面一般抹灰", "墙、柱面一般抹灰");
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->name, "柱面一般抹灰");
    EXPECT_FALSE(listed->whole);
    EXPECT_FALSE(detail::title_mention("砖基础", "石基础"));
}

TEST(TitleMention, AHeadNounAfterTheNameMakesAnotherThing) {
    // 消火栓箱 is a box, not the hydrant; 雨篷板 still names the title that
    // writes the head 板 itself.
    EXPECT_FALSE(detail::title_mention("室内消火栓箱安装", "室内消火栓"));
    EXPECT_FALSE(detail::title_mention("混凝土管桩 φ400", "混凝土管"));
    const auto canopy = detail::title_mention("现浇雨篷板 C30", "雨篷、悬挑板、阳台板");
    ASSERT_TRUE(canopy);
    EXPECT_EQ(canopy->name, "雨篷板");
}

TEST(QuotaHeadWords, TheFirstRunOfTheTitle) {
    EXPECT_EQ(detail::quota_head_words("人工挖沟槽 普通土 槽深≤2m"), std::vector<std::string>{"人工挖沟槽"});
    EXPECT_EQ(detail::quota_head_words("墙面乳胶漆涂料 两遍"), std::vector<std::string>{"墙面乳胶漆涂料"});
    EXPECT_EQ(detail::quota_head_words("紧定式钢导管敷设 暗配 DN20"),
              (std::vector<std::string>{"紧定式钢导管敷设", "紧定式钢导管"}));
    EXPECT_TRUE(detail::quota_head_words("C30").empty());
}

TEST(CatalogueObject, TheHeadNounTheCatalogueNames) {
    Json result = Json::object();
    result["bills"] = Json::array({named_bill("化粪池"), named_bill("现浇构件钢筋"), named_bill("零星砌砖")});
    // No vocabulary object: the bill's name the span writes.
    WorkItem pit = work_item("砖砌化粪池 2号");
    std::string object;
    EXPECT_TRUE(detail::object_from_catalogue(pit, result, object));
    EXPECT_EQ(object, "化粪池");
    // A material word gives way to the head noun that follows it ...
    WorkItem reinforced = work_item("钢筋混凝土化粪池", "钢筋");
    EXPECT_TRUE(detail::object_from_catalogue(reinforced, result, object));
    EXPECT_EQ(object, "化粪池");
    // ... but not to a name that stands before it.
    WorkItem rebar = work_item("现浇构件钢筋 HRB400", "钢筋");
    EXPECT_FALSE(detail::object_from_catalogue(rebar, result, object));

    // Without a bill name, the head word of a linked quota's title.
    Json quotas_only = Json::object();
    quotas_only["links"] = Json::array({Json{{"quota_record_id", "quota:1:1"}, {"title", "演示基础构件浇筑 一次"}}});
    EXPECT_EQ(detail::catalogue_object(work_item("演示基础构件浇筑"), quotas_only), "演示基础构件浇筑");
    EXPECT_EQ(detail::catalogue_object(work_item("另一件事"), quotas_only), "");
}

TEST(NamedBillDiscipline, TheLongestNameDecides) {
    const Json bills = Json::array({named_bill("挖沟槽土方", "municipal"), named_bill("挖沟槽土方", "building"),
                                    named_bill("配管", "installation"), named_bill("沟槽", "landscape")});
    // Two disciplines share the longest name: the preferred one, else the
    // first in the fixed order.
    EXPECT_EQ(detail::named_bill_discipline(work_item("挖沟槽土方 三类土"), bills), "building");
    EXPECT_EQ(detail::named_bill_discipline(work_item("挖沟槽土方 三类土"), bills, std::string("municipal")),
              "municipal");
    EXPECT_EQ(detail::named_bill_discipline(work_item("JDG20配管 暗敷"), bills), "installation");
    EXPECT_EQ(detail::named_bill_discipline(work_item("栽植乔木"), bills), std::nullopt);
}

TEST(LookalikeContrast, TheWordEachTitleAloneHolds) {
    struct Case {
        const char* span;
        std::vector<std::string> titles;
        std::vector<double> expected;
    };
    const std::vector<Case> cases = {
        // Locations of one waterproofing.
        {"厨房地面聚氨酯涂膜防水1.5厚", {"屋面涂膜防水", "墙面涂膜防水", "楼(地)面涂膜防水"}, {-1, -1, 1}},
        {"屋面涂膜防水 2mm", {"屋面涂膜防水", "墙面涂膜防水", "楼(地)面涂膜防水"}, {1, -1, -1}},
        // Variants of one quota.
        {"JDG20 暗配", {"紧定式钢导管敷设 明配 DN20", "紧定式钢导管敷设 暗配 DN20"}, {-1, 1}},
        {"人工挖沟槽 三类土", {"人工挖沟槽 普通土", "挖掘机挖沟槽 普通土"}, {1, -1}},
        {"防水层 立面", {"聚合物水泥防水涂料 平面", "聚合物水泥防水涂料 立面"}, {-1, 1}},
        // A title that adds a word the span does not write loses.
        {"C30矩形柱", {"矩形柱", "预制矩形柱"}, {0, -1}},
        {"预制矩形柱安装", {"矩形柱", "预制矩形柱"}, {-1, 1}},
        // Neither word written: no side is taken.
        {"涂膜防水 2mm", {"屋面涂膜防水", "墙面涂膜防水"}, {0, 0}},
        // No look-alikes.
        {"砖基础", {"砖基础", "矩形柱"}, {0, 0}},
    };
    for (const auto& c : cases) {
        const std::vector<double> contrast = lookalike_contrast(work_item(c.span), c.titles, 1.0);
        EXPECT_EQ(contrast, c.expected) << c.span;
    }
}

TEST(LookalikeContrast, AWordTheLookalikesQuotasWriteSetsNoneApart) {
    // Tiles laid in cement mortar: 水泥砂浆 is written by the tile bill's own
    // quotas too, so it does not make the work a cement-mortar floor.
    const std::vector<std::string> floors = {"水泥砂浆楼地面", "块料楼地面", "细石混凝土楼地面"};
    const std::vector<std::vector<std::string>> linked = {
        {"水泥砂浆楼地面 1:2.5 厚度20mm"}, {"陶瓷地砖楼地面 干硬性水泥砂浆"}, {"细石混凝土楼地面 C20 厚度40mm"}};
    const WorkItem tiles = work_item("800×800地砖楼面 干硬性水泥砂浆铺贴");
    EXPECT_EQ(lookalike_contrast(tiles, floors, 1.0), (std::vector<double>{1, -1, 0}));
    EXPECT_EQ(lookalike_contrast(tiles, floors, 1.0, &linked), (std::vector<double>{0, 0, 0}));
    // Where no look-alike's quotas write it, the word still decides.
    const std::vector<std::vector<std::string>> glued = {{"水泥砂浆楼地面 1:2.5 厚度20mm"}, {"陶瓷地砖楼地面 粘结剂"}};
    EXPECT_EQ(lookalike_contrast(work_item("20厚水泥砂浆楼地面"), {"水泥砂浆楼地面", "块料楼地面"}, 1.0, &glued),
              (std::vector<double>{1, -1}));
    // A title whose added word the span writes a word of (喷淋 of 水喷淋)
    // does not lose for adding it.
    EXPECT_EQ(lookalike_contrast(work_item("喷淋镀锌钢管 DN32"), {"钢管", "水喷淋钢管"}, 1.0),
              (std::vector<double>{0, 0}));
    EXPECT_EQ(lookalike_contrast(work_item("焊接钢管 DN32"), {"钢管", "水喷淋钢管"}, 1.0),
              (std::vector<double>{0, -1}));
}

TEST(LookalikeContrast, AWayThatGoesWithoutSayingDecidesWhereTheSpanWritesNone) {
    const std::vector<std::string> rebar = {"现浇构件钢筋", "预制构件钢筋"};
    std::vector<std::vector<std::size_t>> undecided;
    std::vector<std::string> by_default;
    // No way of casting written: the cast one, as an engineer reads it.
    EXPECT_EQ(lookalike_contrast(work_item("钢筋HRB400 Φ12"), rebar, 1.0, nullptr, &undecided, &by_default),
              (std::vector<double>{1, -1}));
    EXPECT_EQ(by_default, (std::vector<std::string>{"现浇", ""}));
    EXPECT_TRUE(undecided[0].empty() && undecided[1].empty());
    // Written, the word decides as any word does.
    EXPECT_EQ(lookalike_contrast(work_item("预制过梁钢筋"), rebar, 1.0, nullptr, &undecided, &by_default),
              (std::vector<double>{-1, 1}));
    EXPECT_EQ(by_default, (std::vector<std::string>{"", ""}));
    // Without the caller asking, the pair stays undecided.
    lookalike_contrast(work_item("钢筋HRB400 Φ12"), rebar, 1.0, nullptr, &undecided);
    EXPECT_EQ(undecided[0], std::vector<std::size_t>{1});

    // Between two texts, by the ways each writes.
    const auto between = [](const char* own, const char* other, const char* item) {
        return detail::default_way_between(core::to_u32(own), core::to_u32(other), SpanText(item));
    };
    EXPECT_EQ(between("现浇混凝土 矩形柱 C30", "预制混凝土 矩形柱 制作 C30", "框架柱 C30"), "现浇");
    EXPECT_EQ(between("预制混凝土 矩形柱 制作 C30", "现浇混凝土 矩形柱 C30", "框架柱 C30"), "");
    // The item writes a way of casting: nothing goes without saying.
    EXPECT_EQ(between("现浇混凝土 矩形柱 C30", "预制混凝土 矩形柱 制作 C30", "装配式框架柱"), "");
    // The other writes no other way of casting, or writes the default too.
    EXPECT_EQ(between("现浇混凝土 矩形柱 C30", "矩形柱 复合模板", "框架柱 C30"), "");
    EXPECT_EQ(between("现浇混凝土 矩形柱 C30", "现浇或预制 矩形柱", "框架柱 C30"), "");
}

TEST(HeadNoun, ATitleNamedAfterTheNounTheWordsEndOn) {
    struct Case {
        const char* span;
        const char* object;
        const char* title;
        bool ends_on_head;
    };
    const std::vector<Case> cases = {
        {"Φ8圆钢 HPB300 现浇板钢筋", "板", "现浇构件钢筋", true},
        {"现浇梁钢筋 HRB400", "梁", "现浇构件钢筋 HRB400 直径≤25mm", true},  // a quota names it first
        {"现浇板钢筋", "板", "钢筋网片", false},                             // another head
        {"钢筋 现浇板", "板", "现浇构件钢筋", false},                        // the object does not precede it
        {"有梁板", "板", "有梁板", false},                                   // the head holds the object
        {"现浇板钢筋制作", "板", "现浇构件钢筋", true},                      // the work may follow
        {"照明配电箱安装", "配电箱", "插座安装", false},                     // a work is no head
        {"现浇板钢筋", "", "现浇构件钢筋", false},                           // no object
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::ends_on_head_after_object(work_item(c.span, c.object), c.title), c.ends_on_head) << c.span;
    }
}

TEST(MaterialGroups, WrittenInFullOrAbbreviated) {
    EXPECT_TRUE(detail::writes_material_group("屋面保温 挤塑聚苯板 厚度50mm", "挤塑板"));
    EXPECT_TRUE(detail::writes_material_group("挤塑板", "挤塑板"));
    // The characters between name another material.
    EXPECT_FALSE(detail::writes_material_group("水泥混合砂浆 M5", "水泥砂浆"));
    // Too far apart.
    EXPECT_FALSE(detail::writes_material_group("挤出成型塑料管件保温板", "挤塑板"));
    EXPECT_FALSE(detail::writes_material_group("挤塑聚苯板", "no such group"));
}

catalogue::NameIndex sample_index() {
    catalogue::NameIndex index;
    index.bills = {{"010401012", "零星砌砖", "building"},    {"010502001", "矩形柱", "building"},
                   {"010902003", "屋面刚性层", "building"},  {"040501001", "混凝土管", "municipal"},
                   {"050307016", "花池", "landscape"},       {"010202009", "喷射混凝土、水泥砂浆", "building"},
                   {"031004006", "大便器", "installation"},  {"030901001", "水喷淋钢管", "installation"},
                   {"031001001", "镀锌钢管", "installation"}};
    index.linked_quotas = {
        {"050307016", "landscape", 25004, "3-6-20", "砖砌花池 水泥砂浆M5"},
        {"031004006", "installation", 25002, "10-4-12", "蹲式大便器安装 感应式冲洗阀"},
        {"030901001", "installation", 25002, "9-1-1", "水喷淋镀锌钢管 螺纹连接 公称直径≤25mm"},
        {"031001001", "installation", 25002, "10-1-3", "镀锌钢管 螺纹连接 公称直径≤25mm"},
        {"010902003", "building", 25001, "9-2-30", "屋面 细石混凝土刚性防水层 厚度40mm"},
        {"030703001", "installation", 25002, "7-3-5", "防火阀安装 周长≤2200mm"},
        {"011204003", "building", 25001, "12-4-2", "墙面 陶瓷面砖 粘结剂粘贴 周长≤1200mm", "瓷砖胶"},
        {"010903002", "building", 25001, "9-2-20", "墙面 聚氨酯防水涂膜 厚度1.5mm", "立面涂刷"},
    };
    for (std::size_t at = 0; at < index.linked_quotas.size(); ++at) {
        index.links_of_bill[index.linked_quotas[at].bill_code].push_back(at);
    }
    return index;
}

TEST(NameIndexReading, TheBillsADescriptionNames) {
    const catalogue::NameIndex index = sample_index();
    // A bill's whole name; a part that is a material word names none.
    EXPECT_EQ(detail::named_bill_codes(work_item("砖砌花池 M5水泥砂浆"), index, 4),
              std::vector<std::string>{"050307016"});
    WorkItem in_building = work_item("砖砌花池 M5水泥砂浆");
    in_building.discipline = "building";
    EXPECT_TRUE(detail::named_bill_codes(in_building, index, 4).empty());
    // The whole name of three characters or more decides the discipline.
    EXPECT_EQ(detail::whole_named_discipline(work_item("钢筋混凝土管 d600 承插"), index), "municipal");
    EXPECT_EQ(detail::whole_named_discipline(work_item("花池"), index), std::nullopt);  // two characters

    // A linked quota the span names: only the one it names most fully, with
    // the share of the span it names.
    const auto sprinkler = detail::quota_named_bill_codes(work_item("水喷淋镀锌钢管 螺纹连接 公称直径≤25mm"), index, 4);
    ASSERT_EQ(sprinkler.size(), 1u);
    EXPECT_EQ(sprinkler.front().code, "030901001");
    EXPECT_DOUBLE_EQ(sprinkler.front().coverage, 1.0);
    EXPECT_TRUE(detail::quota_named_bill_codes(work_item("屋面40厚C20细石混凝土刚性层"), index, 4).empty());
    // A size band's label need not be written, nor the action that ends the
    // head word.
    const auto damper = detail::quota_named_bill_codes(work_item("防火阀 500×400"), index, 4);
    ASSERT_EQ(damper.size(), 1u);
    EXPECT_EQ(damper.front().code, "030703001");

    // Word pairs shared with a linked quota title.
    const auto toilet = detail::similar_quota_bill_codes(work_item("蹲便器 感应冲洗阀"), index, 4);
    EXPECT_EQ(toilet.codes, std::vector<std::string>{"031004006"});
    EXPECT_EQ(toilet.shared_pairs, 4u);  // 便器, 感应, 冲洗, 洗阀
    EXPECT_EQ(detail::similar_quota_bill_codes(work_item("屋面40厚C20细石混凝土刚性层"), index, 4).codes,
              std::vector<std::string>{"010902003"});
    EXPECT_TRUE(detail::similar_quota_bill_codes(work_item("栽植乔木"), index, 4).codes.empty());
    // A link's condition counts where the span writes it whole: 瓷砖胶 for
    // the tile quota, but not 立面涂刷 for the "面涂" of 楼（地）面涂膜.
    WorkItem tiles = work_item("墙面瓷砖 瓷砖胶粘贴");
    tiles.discipline = "building";
    EXPECT_EQ(detail::similar_quota_bill_codes(tiles, index, 4).codes, std::vector<std::string>{"011204003"});
    WorkItem floor = work_item("楼（地）面涂膜");
    floor.discipline = "building";
    EXPECT_TRUE(detail::similar_quota_bill_codes(floor, index, 4).codes.empty());
    // Only pairs the catalogue writes somewhere count against a title.
    catalogue::NameIndex written = sample_index();
    written.written_pairs = {U"墙面", U"瓷砖", U"粘贴", U"砖胶"};
    WorkItem room = work_item("卫生间墙面瓷砖 瓷砖胶粘贴");
    room.discipline = "building";
    EXPECT_TRUE(detail::similar_quota_bill_codes(room, index, 4).codes.empty());
    EXPECT_EQ(detail::similar_quota_bill_codes(room, written, 4).codes, std::vector<std::string>{"011204003"});

    // A bill's linked quota titles, each once.
    EXPECT_EQ(catalogue::linked_quota_titles(index, "011204003", 4),
              std::vector<std::string>{"墙面 陶瓷面砖 粘结剂粘贴 周长≤1200mm"});
    EXPECT_TRUE(catalogue::linked_quota_titles(index, "000000000", 4).empty());

    // The bills the catalogue links to a quota record.
    const Json quota = Json{{"record_id", "quota:25002:40"}, {"code", "10-4-12"}};
    EXPECT_EQ(detail::bills_linked_to_quota(index, quota, std::nullopt), std::vector<std::string>{"031004006"});
    EXPECT_TRUE(detail::bills_linked_to_quota(index, quota, std::string("building")).empty());
    EXPECT_TRUE(detail::bills_linked_to_quota(index, Json{{"record_id", "bill:2024:1"}}, std::nullopt).empty());
}

// The spellings of the linked quota titles are made once per index: another
// index, or the same one whose titles changed (an index built anew where an
// old one stood), reads its own titles.
TEST(NameIndexReading, EachIndexReadsItsOwnQuotaTitles) {
    const WorkItem damper = work_item("防火阀 500×400");
    const WorkItem smoke = work_item("排烟阀 500×400");
    const auto codes = [](const WorkItem& item, const catalogue::NameIndex& index) {
        std::vector<std::string> out;
        for (const auto& named : detail::quota_named_bill_codes(item, index, 4)) out.push_back(named.code);
        return out;
    };
    catalogue::NameIndex first = sample_index();
    catalogue::NameIndex second = sample_index();
    for (catalogue::LinkedQuotaName& link : second.linked_quotas) {
        if (link.bill_code != "030703001") continue;
        link.bill_code = "030703005";
        link.quota_title = "排烟阀安装 周长≤2200mm";
    }
    const std::vector<std::string> none;
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(codes(damper, first), std::vector<std::string>{"030703001"}) << round;
        EXPECT_EQ(codes(smoke, first), none) << round;
        EXPECT_EQ(codes(damper, second), none) << round;
        EXPECT_EQ(codes(smoke, second), std::vector<std::string>{"030703005"}) << round;
    }
    // The same index with other titles of the same number of links.
    first.linked_quotas = second.linked_quotas;
    EXPECT_EQ(codes(damper, first), none);
    EXPECT_EQ(codes(smoke, first), std::vector<std::string>{"030703005"});
}

TEST(Words, AsTheSegmenterCutsThem) {
    // A name stands as words of its own: 墙压顶 is not in 女儿墙压顶, whose
    // words are 女儿墙 and 压顶.
    EXPECT_FALSE(detail::title_mention("女儿墙压顶", "墙压顶"));
    EXPECT_TRUE(detail::title_mention("女儿墙压顶", "压顶"));
    // Words of a title the span writes as words.
    EXPECT_EQ(detail::shared_title_words(work_item("喷灌PE管 De32"), "喷灌管线安装"), std::vector<std::string>{"喷灌"});
    EXPECT_EQ(detail::shared_title_words(work_item("管线安装"), "喷灌管线安装"), std::vector<std::string>{"管线"});
    EXPECT_TRUE(detail::shared_title_words(work_item("C30混凝土"), "混凝土管").empty());
}

TEST(CatalogueObject, TheClauseEndsOnItsHeadNoun) {
    Json result = Json::object();
    result["bills"] = Json::array({named_bill("扶手、压顶"), named_bill("园路"), named_bill("路牙铺设"),
                                   named_bill("吊顶天棚"), named_bill("天棚抹灰"), named_bill("金属扶手、栏杆、栏板")});
    std::string object;
    // 墙 is a part of 女儿墙; the head noun that follows is the catalogue's.
    EXPECT_TRUE(detail::object_from_catalogue(work_item("女儿墙压顶 C20", "墙"), result, object));
    EXPECT_EQ(object, "压顶");
    // A word of its own yields to a bill name the clause ends on that does
    // not hold it (路牙 of 路牙铺设, named without its work).
    EXPECT_TRUE(detail::object_from_catalogue(work_item("园路花岗岩路牙 100×300", "园路"), result, object));
    EXPECT_EQ(object, "路牙");
    EXPECT_TRUE(detail::object_from_catalogue(work_item("楼梯不锈钢栏杆", "楼梯"), result, object));
    EXPECT_EQ(object, "栏杆");
    // Not when a name that holds the word ends as late: 吊顶天棚 is a ceiling.
    EXPECT_FALSE(detail::object_from_catalogue(work_item("吊顶天棚", "吊顶"), result, object));
    // Nor when nothing follows it.
    EXPECT_FALSE(detail::object_from_catalogue(work_item("花岗岩路牙 园路", "园路"), result, object));
}

TEST(TitleMention, ANameBeforeInsideIsAPlace) {
    // 桥架 of 桥架内敷设 is where the cable runs: no mention of the tray bill,
    // and no catalogue object that takes the cable's place.
    EXPECT_FALSE(detail::title_mention("YJV电力电缆桥架内敷设", "桥架"));
    EXPECT_TRUE(detail::title_mention("钢制槽式桥架200×100", "桥架"));
    Json result = Json::object();
    result["bills"] = Json::array({named_bill("桥架"), named_bill("电力电缆")});
    std::string object;
    EXPECT_FALSE(detail::object_from_catalogue(work_item("YJV 电力电缆 桥架内敷设", "电力电缆"), result, object));
}

TEST(CatalogueObject, APartOfAWordYieldsToTheNameThatHoldsIt) {
    Json result = Json::object();
    result["bills"] = Json::array({named_bill("螺纹阀门"), named_bill("焊接法兰阀门"), named_bill("扶手、压顶")});
    std::string object;
    // 门 of 阀门 is no door: the catalogue's name for the longer word is.
    EXPECT_TRUE(detail::object_from_catalogue(work_item("螺纹阀门安装 DN32", "门"), result, object));
    EXPECT_EQ(object, "螺纹阀门");
    EXPECT_TRUE(detail::object_from_catalogue(work_item("焊接法兰阀门", "门"), result, object));
    EXPECT_EQ(object, "焊接法兰阀门");
    // Without such a name the part stands (a parapet is a wall).
    EXPECT_FALSE(detail::object_from_catalogue(work_item("女儿墙 砖砌240厚", "墙"), result, object));
}

TEST(CatalogueObject, APlaceBeforeWorkNoCandidateNamesIsNoObject) {
    Json result = Json::object();
    result["bills"] = Json::array({named_bill("瓦屋面"), named_bill("保温隔热墙面"), named_bill("墙面一般抹灰")});
    result["links"] = Json::array({Json{{"quota_record_id", "quota:1:1"}, {"title", "屋面 细石混凝土刚性防水层"}}});
    std::string object = "unchanged";
    // The place only says where unknown work stands: the object goes, also
    // where the vocabulary read the place from a site word (屋顶 is 屋面) or
    // the unknown word comes after letters and is cut into single characters.
    for (const auto& [span, place] : std::vector<std::pair<std::string, std::string>>{
             {"屋顶光伏组件安装", "屋面"}, {"墙面广告牌安装", "墙"}, {"外墙LED灯带安装", "墙"}}) {
        object = "unchanged";
        EXPECT_TRUE(detail::object_from_catalogue(work_item(span, place), result, object)) << span;
        EXPECT_EQ(object, "") << span;
    }
    // Nor does a quota's head word that is that place become the object.
    EXPECT_FALSE(detail::object_from_catalogue(work_item("屋面太阳能热水器安装"), result, object));
    // The place stays when the clause ends on it, or goes on with a word a
    // candidate names.
    EXPECT_FALSE(detail::object_from_catalogue(work_item("彩色水泥瓦 屋面", "屋面"), result, object));
    EXPECT_FALSE(detail::object_from_catalogue(work_item("墙面抹灰 20厚", "墙"), result, object));
}

}  // namespace
}  // namespace yh::pipeline
