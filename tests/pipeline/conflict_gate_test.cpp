#include "pipeline/conflict_gate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text.h"
#include "pipeline/test_items.h"

namespace yh::pipeline {
namespace {

using core::Json;
using testing::Contains;
using testing::Not;
using Texts = std::vector<std::string>;

Json gate_quota(std::string title, std::string work_content = "") {
    return Json{{"type", "quota_item"}, {"title", std::move(title)}, {"work_content", std::move(work_content)}};
}

bool any_holds(const Texts& texts, std::string_view word) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return core::contains(t, word); });
}

TEST(ConflictGate, MethodIsReadFromTheWholeCandidateText) {
    const Texts texts =
        semantic_conflicts(work_item("人工挖沟槽土方", "沟槽土方"), gate_quota("挖沟槽土方 普通土", "机械挖土、装车"));
    EXPECT_THAT(texts, Contains("施工方式冲突：描述为人工，候选为机械"));
    // Both directions may fire.
    const Texts both = semantic_conflicts(work_item("人工配合机械挖土"), gate_quota("挖土方", "人工清底 机械装车"));
    EXPECT_THAT(both, Contains("施工方式冲突：描述为人工，候选为机械"));
    EXPECT_THAT(both, Contains("施工方式冲突：描述为机械，候选为人工"));
    // A name that joins a pair, written on both sides, is one method; the
    // pair's words apart still contradict it.
    EXPECT_FALSE(any_holds(semantic_conflicts(work_item("焊接法兰阀门"), gate_quota("焊接法兰阀门安装 公称直径≤100mm")),
                           "施工方式冲突"));
    EXPECT_THAT(semantic_conflicts(work_item("焊接钢管 DN100"), gate_quota("焊接法兰阀门安装 公称直径≤100mm")),
                Contains("施工方式冲突：描述为焊接，候选为法兰"));
    // The joined name is a flange: a flanged valve written without the weld
    // is that work.
    EXPECT_FALSE(any_holds(semantic_conflicts(work_item("法兰闸阀DN150"), gate_quota("焊接法兰阀门安装 公称直径≤150mm")),
                           "施工方式冲突"));
    // A method is a word of its own: 机械 of 机械设备 is machinery.
    EXPECT_FALSE(any_holds(
        semantic_conflicts(work_item("大型机械设备进出场及安拆"), gate_quota("大型机械设备进出场及安拆", "人工装卸、运输")),
        "施工方式冲突"));
}

TEST(ConflictGate, OppositeActionsAreNamedInCodePointOrder) {
    const Texts texts = semantic_conflicts(work_item("旧门窗拆除"), gate_quota("门窗安装 新建"));
    EXPECT_THAT(texts, Contains("施工动作冲突：描述为拆除，候选为安装/新建"));
    // Transplanting against a balled planting title is no contradiction.
    EXPECT_FALSE(any_holds(semantic_conflicts(work_item("香樟移植"), gate_quota("栽植乔木 带土球")), "施工动作冲突"));
    EXPECT_THAT(semantic_conflicts(work_item("香樟移植"), gate_quota("栽植灌木")),
                Contains("施工动作冲突：描述为移植，候选为栽植"));
}

TEST(ConflictGate, SubjectRulesOpenTheList) {
    const Texts texts = semantic_conflicts(work_item("现浇混凝土楼梯", "楼梯"), Json::object(), true);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "主体对象冲突：描述为楼梯，候选未体现该主体");
}

TEST(ConflictGate, DecisiveObjectMustBeShown) {
    const WorkItem box = work_item("照明配电箱安装", "配电箱");
    EXPECT_THAT(semantic_conflicts(box, gate_quota("插座安装"), true),
                Contains("作业对象不一致：施工描述为配电箱，候选未体现该对象"));
    // An abbreviated quota title of the box passes.
    EXPECT_FALSE(any_holds(semantic_conflicts(box, gate_quota("嵌入式 半周长1.0m以下"), true), "作业对象不一致"));
    // Several decisive families are named in code-point order.
    EXPECT_THAT(semantic_conflicts(work_item("桥架内敷设电缆"), gate_quota("接地母线")),
                Contains("作业对象不一致：施工描述为桥架/电缆，候选未体现该对象"));
    // A word of the plain list (the 板 of 老板) names no member; a slab does.
    EXPECT_FALSE(any_holds(semantic_conflicts(work_item("老板让我把草坪报个价，草卷满铺", "草坪"),
                                              gate_quota("铺种草皮 满铺"), true),
                           "作业对象不一致"));
    EXPECT_TRUE(any_holds(semantic_conflicts(work_item("楼板浇筑C30", "板"), gate_quota("铺种草皮 满铺"), true),
                          "作业对象不一致"));
}

TEST(ConflictGate, DisciplineOnlyForBills) {
    WorkItem work = work_item("屋面卷材防水", "防水层");
    work.discipline = "building";
    const Json bill = {{"type", "bill_item"}, {"title", "屋面卷材防水"}, {"discipline", "installation"}};
    EXPECT_THAT(semantic_conflicts(work, bill), Contains("专业冲突：清单候选与当前施工事项专业不一致"));
    Json as_quota = bill;
    as_quota["type"] = "quota_item";
    EXPECT_THAT(semantic_conflicts(work, as_quota), Not(Contains("专业冲突：清单候选与当前施工事项专业不一致")));
}

// A rock class the item names is dug under the rock bills: a 土方 bill
// conflicts, a 石方 one does not, and soil classes say nothing of rock.
TEST(ConflictGate, RockIsNoEarthwork) {
    const std::string rule = "岩土类别冲突：描述为岩石，候选为土方";
    const Json earth = {{"type", "bill_item"}, {"title", "挖基坑土方"}};
    const Json rock = {{"type", "bill_item"}, {"title", "挖一般石方"}};
    EXPECT_THAT(semantic_conflicts(work_item("基坑开挖 较硬岩 深3m", "挖基坑土方"), earth), Contains(rule));
    EXPECT_THAT(semantic_conflicts(work_item("大开挖，下部为软岩"), earth), Contains(rule));
    EXPECT_THAT(semantic_conflicts(work_item("大开挖，下部为软岩"), rock), Not(Contains(rule)));
    EXPECT_THAT(semantic_conflicts(work_item("基坑开挖 三类土 深3m"), earth), Not(Contains(rule)));
    // As a quota line the rule does not judge.
    Json as_quota = earth;
    as_quota["type"] = "quota_item";
    EXPECT_THAT(semantic_conflicts(work_item("基坑开挖 较硬岩"), as_quota), Not(Contains(rule)));
}

// Walls and stairs are billed apart by their plan shape: a bill that names
// one is no bill for a member of the other; one that names none judges none.
TEST(ConflictGate, APlanShapeIsNoBillOfTheOther) {
    const auto conflicts = [](const char* text, const char* title, const char* type = "bill_item") {
        return semantic_conflicts(work_item(text), Json{{"type", type}, {"title", title}});
    };
    EXPECT_THAT(conflicts("弧形楼梯 C30", "直形楼梯"), Contains("平面形状冲突：描述为弧形，候选为直形"));
    EXPECT_THAT(conflicts("螺旋楼梯 现浇", "直形楼梯"), Contains("平面形状冲突：描述为弧形，候选为直形"));
    EXPECT_THAT(conflicts("直形墙 C35", "弧形墙"), Contains("平面形状冲突：描述为直形，候选为弧形"));
    for (const auto& [text, title] : std::vector<std::pair<const char*, const char*>>{
             {"板式楼梯 C30", "直形楼梯"}, {"弧形楼梯 C30", "块料楼梯面层"}, {"圆柱 直径600", "异形柱"}}) {
        EXPECT_THAT(conflicts(text, title), Not(Contains(testing::HasSubstr("平面形状冲突")))) << text;
    }
    // A quota line's title is not judged by it.
    EXPECT_THAT(conflicts("弧形楼梯 C30", "直形楼梯", "quota_item"), Not(Contains(testing::HasSubstr("平面形状"))));
}

// A bill whose name says its thing's make is none for a thing the item makes
// of another material only; what binds or coats it says no make, an item
// that opens with the bill's whole name names its make too, and a pipe's
// make is judged by the pipe rules.
TEST(ConflictGate, ABillNameOfAnotherMakeIsNoBill) {
    struct Case {
        const char* text;
        const char* title;
        bool conflict;
    };
    for (const Case& c :
         {Case{"木制栏杆 高1.1m", "金属扶手、栏杆、栏板", true},
          Case{"不锈钢栏杆 高1.1m", "金属扶手、栏杆、栏板", false},
          // A concrete's strength grade is its make, though no word says so;
          // an AC-13 asphalt grade is none.
          Case{"楼梯栏板 现浇C20", "金属扶手、栏杆、栏板", true},
          Case{"不锈钢栏杆 C25混凝土基础", "金属扶手、栏杆、栏板", false},
          Case{"AC-13 4cm", "金属扶手、栏杆、栏板", false},
          // A pipe's make is left to the pipe rules.
          Case{"球墨铸铁给水管 DN300 承插", "塑料管", false}, Case{"加气块墙 M5砂浆 200厚", "砌块墙", false},
          Case{"喷射混凝土、水泥砂浆，材料种类：Φ6.5钢筋网", "喷射混凝土、水泥砂浆", false}}) {
        const Json bill = {{"type", "bill_item"}, {"title", c.title}};
        const auto texts = semantic_conflicts(work_item(c.text), bill);
        const bool found = std::any_of(texts.begin(), texts.end(),
                                       [](const std::string& t) { return t.find("清单名称为") != std::string::npos; });
        EXPECT_EQ(found, c.conflict) << c.text << " / " << c.title;
    }
}

// A bridge or a road has no face of a building: a bill for a roof, wall,
// floor or ceiling is none for work set there, unless the item names that
// face itself.
TEST(ConflictGate, ABridgeOrARoadHasNoFaceOfABuilding) {
    const auto conflicts = [](const char* text, const char* title) {
        return semantic_conflicts(work_item(text), Json{{"type", "bill_item"}, {"title", title}});
    };
    const auto faces = testing::HasSubstr("候选为房屋的屋面、墙面、楼地面或天棚");
    EXPECT_THAT(conflicts("桥梁伸缩缝 80型", "屋面变形缝"), Contains(faces));
    EXPECT_THAT(conflicts("桥面防水 SBS卷材", "墙面卷材防水"), Contains(faces));
    EXPECT_THAT(conflicts("桥面防水 SBS卷材", "楼（地）面卷材防水"), Contains(faces));
    EXPECT_THAT(conflicts("屋面变形缝 镀锌铁皮盖缝", "屋面变形缝"), Not(Contains(faces)));
    EXPECT_THAT(conflicts("道路旁泵房屋面防水", "屋面卷材防水"), Not(Contains(faces)));
    EXPECT_THAT(conflicts("桥梁伸缩缝 80型", "混凝土墩（台）身"), Not(Contains(faces)));
}

// A road surface must take a municipal bill; a road read only where a
// modifier runs into the item's own thing (混凝土路 of 混凝土路牙) is no road.
TEST(ConflictGate, ARoadReadIntoTheItemsThingIsNoRoad) {
    const Json kerb = {{"type", "bill_item"}, {"title", "路牙铺设"}, {"discipline", "landscape"}};
    const std::string road_rule = "专业冲突：道路路面主体项目必须使用市政专业候选";
    EXPECT_THAT(semantic_conflicts(work_item("混凝土路牙", "路牙"), kerb), Not(Contains(road_rule)));
    EXPECT_THAT(semantic_conflicts(work_item("混凝土路面 C30", "路面"), kerb), Contains(road_rule));
    // The thing's word elsewhere does not hide a road the text writes.
    EXPECT_THAT(semantic_conflicts(work_item("混凝土路，两侧路牙", "路牙"), kerb), Contains(road_rule));
}

// A pavement's material is read as a material: asphalt that seals a
// concrete pavement's joints lays no asphalt.
TEST(ConflictGate, AJointSealantIsNoPavementsMaterial) {
    const auto conflicts = [](const char* text, const char* title) {
        return semantic_conflicts(work_item(text, "路面"),
                                  Json{{"type", "bill_item"}, {"title", title}, {"discipline", "municipal"}});
    };
    const auto concrete_refused = testing::HasSubstr("描述为沥青混凝土，不得套用水泥混凝土路面");
    const auto asphalt_refused = testing::HasSubstr("描述为水泥混凝土，不得套用沥青混凝土路面");
    EXPECT_THAT(conflicts("混凝土路面 C35 22cm，沥青玛蹄脂嵌缝", "水泥混凝土"), Not(Contains(concrete_refused)));
    EXPECT_THAT(conflicts("混凝土路面 C35 22cm，沥青玛蹄脂嵌缝", "沥青混凝土"), Contains(asphalt_refused));
    EXPECT_THAT(conflicts("沥青混凝土路面 AC-13 4cm", "水泥混凝土"), Contains(concrete_refused));
    EXPECT_THAT(conflicts("改性沥青路面 4cm", "水泥混凝土"), Contains(concrete_refused));
}

TEST(ConflictGate, MaterialTextAndItsWithdrawal) {
    // A main quota that names no material of the description is refused ...
    const WorkItem beam = work_item("不锈钢压条 过梁", "过梁");
    EXPECT_THAT(semantic_conflicts(beam, gate_quota("矩形梁"), true), Contains("材料不一致：候选未体现“不锈钢材”"));
    // ... but a lintel's own main quota keeps no material text.
    EXPECT_FALSE(any_holds(semantic_conflicts(beam, gate_quota("过梁"), true), "材料不一致"));
    // Only main lines are held to the material.
    EXPECT_FALSE(any_holds(semantic_conflicts(beam, gate_quota("矩形梁"), false), "材料不一致"));
    // A reviewed link named after the object that writes no material at all
    // is the object's own work; unreviewed, or writing another material, it
    // is held to the description's material still.
    const WorkItem busbar = work_item("镀锌扁钢 -40×4 接地母线", "接地母线");
    Json reviewed = gate_quota("户内接地母线敷设");
    reviewed["review_status"] = "VERIFIED";
    EXPECT_FALSE(any_holds(semantic_conflicts(busbar, reviewed, true), "材料不一致"));
    EXPECT_TRUE(any_holds(semantic_conflicts(busbar, gate_quota("户内接地母线敷设"), true), "材料不一致"));
    Json other_material = gate_quota("不锈钢接地母线敷设");
    other_material["review_status"] = "VERIFIED";
    EXPECT_TRUE(any_holds(semantic_conflicts(busbar, other_material, true), "材料不一致"));
}

TEST(ConflictGate, FineAsphaltWithdrawsPorousAsphaltTexts) {
    const Texts texts = semantic_conflicts(work_item("道路 细粒式沥青混凝土面层 AC-13", "沥青路面"),
                                           gate_quota("细粒式 透水沥青 OCFG-13"), true);
    EXPECT_FALSE(any_holds(texts, "透水沥青"));
    // Without the fine grade in the title the speciality stays refused.
    EXPECT_THAT(semantic_conflicts(work_item("道路 沥青混凝土面层", "沥青路面"), gate_quota("透水沥青混凝土路面"), true),
                Contains("沥青类型冲突：候选为透水沥青专用子目，施工描述未说明该材料"));
}

TEST(ConflictGate, ExcavationDepthAgainstTheTitleLimit) {
    struct Case {
        double depth_m;
        std::string title;
        bool refused;
    };
    const std::vector<Case> cases = {
        {3.0, "挖土深度2m以内", true},
        {3.0, "挖土深度4m以内", false},
        {2.0, "挖土深度2m以内", false},
    };
    for (const auto& c : cases) {
        const WorkItem dig = work_item("挖土方", "土方", {attribute("depth", c.depth_m, "m")});
        const Texts texts = semantic_conflicts(dig, gate_quota(c.title), true);
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "开挖深度冲突：输入深度超过候选子目上限"), c.refused ? 1 : 0)
            << c.depth_m << " " << c.title;
    }
    // Only the main line, and only with a numeric depth.
    EXPECT_FALSE(any_holds(
        semantic_conflicts(work_item("挖土方", "土方", {attribute("depth", 3.0, "m")}), gate_quota("挖土深度2m以内"), false),
        "开挖深度冲突"));
    EXPECT_FALSE(any_holds(semantic_conflicts(work_item("挖土方", "土方", {attribute("depth", "三米", "m")}),
                                              gate_quota("挖土深度2m以内"), true),
                           "开挖深度冲突"));
}

TEST(ConflictGate, MainLineRulesAndCompatibleCandidates) {
    const WorkItem proofing = work_item("屋面SBS改性沥青卷材防水 热熔", "防水层");
    EXPECT_THAT(semantic_conflicts(proofing, gate_quota("改性沥青卷材 每增一层"), true),
                Contains("候选为增减调整项，不得单独作为施工主体"));
    EXPECT_THAT(semantic_conflicts(proofing, gate_quota("改性沥青卷材 自粘法"), true),
                Contains("防水做法冲突：热熔法不得套用自粘、冷粘或热风焊接子目"));
    EXPECT_TRUE(semantic_conflicts(proofing, gate_quota("改性沥青卷材 热熔法 平面"), true).empty());
}

TEST(ConflictGate, ReinforcedConcreteIsNoRebarItem) {
    // The trade wording appends 钢筋混凝土柱 to a cast-in-place column title;
    // that 钢筋 refuses no concrete quota, and grants no rebar quota either.
    const Texts column =
        semantic_conflicts(work_item("C25混凝土构造柱", "构造柱"), gate_quota("现浇混凝土 构造柱 C25"), true);
    EXPECT_FALSE(any_holds(column, "构件类型冲突")) << core::join(column, " | ");
    EXPECT_THAT(
        semantic_conflicts(work_item("现浇钢筋混凝土柱 C30", "柱"), gate_quota("现浇构件钢筋 HRB400 直径≤25mm"), true),
        Contains("构件类型冲突：描述为混凝土构件，不得套用钢筋制作项目"));
    // Rebar the description names is rebar.
    EXPECT_FALSE(any_holds(
        semantic_conflicts(work_item("现浇柱钢筋 HRB400 绑扎", "柱"), gate_quota("现浇构件钢筋 HRB400 直径≤25mm"), true),
        "构件类型冲突"));
}

TEST(ConflictGate, BrickFoundationsAreMasonry) {
    const WorkItem footing = work_item("M10水泥砂浆砌筑砖基础", "砖基础");
    const Json bill = {{"type", "bill_item"}, {"title", "砖基础"}, {"work_content", "1.砂浆制作、运输 2.砌砖"}};
    EXPECT_TRUE(semantic_conflicts(footing, bill).empty());
    // The mortar a brick foundation quota leaves unsaid is no material conflict.
    EXPECT_TRUE(semantic_conflicts(footing, gate_quota("砖基础"), true).empty());
    // A candidate that is no masonry at all is still refused.
    EXPECT_THAT(semantic_conflicts(footing, gate_quota("混凝土垫层 厚度100mm"), true),
                Contains("作业对象不一致：施工描述为砌筑，候选未体现该对象"));
}

TEST(ConflictGate, TwinTubeFluorescentLampsAreLamps) {
    const WorkItem lamp = work_item("双管荧光灯 吸顶安装");
    EXPECT_THAT(semantic_conflicts(lamp, gate_quota("成套型荧光灯吸顶式 单管"), true),
                Contains("双管灯具不得套用未体现双管规格的子目"));
    EXPECT_TRUE(semantic_conflicts(lamp, gate_quota("成套型荧光灯吸顶式 双管"), true).empty());
}

// A title may spell the mounting short and leave it to the link's
// condition: 跷板明开关 with the condition 明装 is exposed, one whose
// condition admits 暗装 as well is not.
TEST(ConflictGate, AConcealedItemRefusesAnExposedMountingItsConditionWrites) {
    const char* const conflict = "安装方式冲突：暗装或嵌入式设备不得套用落地式、明装子目";
    const auto with_condition = [](const char* title, const char* condition) {
        Json quota = gate_quota(title);
        quota["condition_text"] = condition;
        return quota;
    };
    const WorkItem concealed = work_item("单控开关 暗装", "开关");
    EXPECT_THAT(semantic_conflicts(concealed, with_condition("跷板明开关 单控 单联", "明装"), true),
                Contains(conflict));
    EXPECT_THAT(semantic_conflicts(concealed, with_condition("跷板暗开关 单控 单联", "暗装"), true),
                Not(Contains(conflict)));
    EXPECT_THAT(semantic_conflicts(concealed, with_condition("照明开关 单控 单联", "明装、暗装"), true),
                Not(Contains(conflict)));
    EXPECT_THAT(
        semantic_conflicts(work_item("单控开关 明装", "开关"), with_condition("跷板明开关 单控 单联", "明装"), true),
        Not(Contains(conflict)));
}

TEST(ConflictGate, RowRulesJudgeOnlyWhomTheyName) {
    struct Case {
        WorkItem item;
        Json candidate;
        bool main;
        const char* text;
        bool expected;
    };
    const Json cabinet_bill = {{"type", "bill_item"}, {"title", "成套配电箱"}};
    const std::vector<Case> cases = {
        // A bill rule leaves quotas alone.
        {work_item("落地式动力配电柜安装", "配电柜"), cabinet_bill, false,
         "配电设备冲突：落地动力配电柜不得套用成套配电箱清单", true},
        {work_item("落地式动力配电柜安装", "配电柜"), gate_quota("成套配电箱安装"), false,
         "配电设备冲突：落地动力配电柜不得套用成套配电箱清单", false},
        // A main-line rule asks what the title lacks, and only of the main line.
        {work_item("路灯杆安装", "路灯杆"), gate_quota("照明灯具安装"), true, "路灯杆主体不得只套用灯具或标牌子目",
         true},
        {work_item("路灯杆安装", "路灯杆"), gate_quota("照明灯具安装"), false, "路灯杆主体不得只套用灯具或标牌子目",
         false},
        {work_item("路灯杆安装", "路灯杆"), gate_quota("路灯柱上安装 柱高12m以内"), true,
         "路灯杆主体不得只套用灯具或标牌子目", false},
        // What the description says lifts a rule.
        {work_item("动力配电柜安装", "配电柜"), gate_quota("智能化低压综合配电柜"), false,
         "普通动力配电柜不得套用智能化JP柜子目", true},
        {work_item("智能配电柜安装", "配电柜"), gate_quota("智能化低压综合配电柜"), false,
         "普通动力配电柜不得套用智能化JP柜子目", false},
        // The work content counts as the candidate's text.
        {work_item("电缆沟内电缆敷设"), gate_quota("电缆敷设", "直埋敷设、回填"), false,
         "施工部位冲突：候选为直埋/埋地做法，施工描述未说明直埋或埋地", true},
        {work_item("电缆直埋敷设"), gate_quota("电缆敷设", "直埋敷设、回填"), false,
         "施工部位冲突：候选为直埋/埋地做法，施工描述未说明直埋或埋地", false},
        // An object rule needs the item's object.
        {work_item("单箅雨水口", "雨水口"), gate_quota("双箅雨水口 砖砌"), false,
         "雨水口箅数冲突：单箅与双箅子目不得互套", true},
        {work_item("单箅雨水口"), gate_quota("双箅雨水口 砖砌"), false, "雨水口箅数冲突：单箅与双箅子目不得互套",
         false},
        // A lamp rule for quotas, only where the description is of lamps.
        {work_item("双管LED灯安装", "灯具"), gate_quota("成套型荧光灯 单管"), false,
         "双管灯具不得套用未体现双管规格的子目", true},
        {work_item("双管LED灯安装", "灯具"), Json{{"type", "bill_item"}, {"title", "荧光灯"}}, false,
         "双管灯具不得套用未体现双管规格的子目", false},
    };
    for (const Case& c : cases) {
        const Texts texts = semantic_conflicts(c.item, c.candidate, c.main);
        EXPECT_EQ(std::find(texts.begin(), texts.end(), c.text) != texts.end(), c.expected)
            << c.item.source_span << " / " << core::get_text(c.candidate, "title");
    }
}

TEST(ConflictGate, NeverChangesTheCandidateAndToleratesOddKeys) {
    const Json candidate = {{"title", nullptr}, {"work_content", 12}, {"type", Json::array()}};
    const Json before = candidate;
    EXPECT_NO_THROW(semantic_conflicts(work_item("砖墙砌筑", "砖墙"), candidate, true));
    EXPECT_EQ(candidate, before);
}

TEST(AdjustmentPairing, FirstDecidingRule) {
    const WorkItem proofing = work_item("屋面SBS改性沥青卷材防水", "防水层");
    const Json main_line = gate_quota("改性沥青卷材 热熔法 平面");
    EXPECT_FALSE(detail::adjustment_matches_main(proofing, nullptr, gate_quota("卷材防水 每增一层")));
    EXPECT_FALSE(detail::adjustment_matches_main(proofing, Json::object(), gate_quota("卷材防水 每增一层")));
    EXPECT_TRUE(detail::adjustment_matches_main(proofing, main_line, gate_quota("卷材防水 每增一层")));
    EXPECT_FALSE(detail::adjustment_matches_main(proofing, gate_quota("聚氨酯涂膜"), gate_quota("卷材防水 每增一层")));
    EXPECT_FALSE(detail::adjustment_matches_main(proofing, main_line, gate_quota("墙面 卷材防水 每增一层")));
    EXPECT_FALSE(
        detail::adjustment_matches_main(work_item("石膏板吊顶"), gate_quota("石膏板 吊顶"), gate_quota("天棚 每增一层")));
}

}  // namespace
}  // namespace yh::pipeline
