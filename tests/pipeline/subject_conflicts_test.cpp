/*
 * Pins down the conflict texts that specific_subject_conflicts returns when a work item is held
 * against a candidate bill or quota. Items are written by hand with a span and an object, and
 * candidates are small JSON objects, so each case isolates a few rules. An empty list means no
 * objection. Where whole lists are compared, wording and order both count, so rewording a message
 * or moving a rule breaks these tests. The third argument tells whether the candidate stands as
 * the main line, and some rules depend on it.
 */
#include "pipeline/subject_conflicts.h"

#include <gtest/gtest.h>

#include "pipeline/test_items.h"

namespace yh::pipeline {
namespace {

using core::Json;
using detail::specific_subject_conflicts;
using Texts = std::vector<std::string>;

// The type decides which subject pattern applies, so the same title can pass as a quota and fail
// as a bill.
Json subject_quota(std::string title) { return Json{{"type", "quota_item"}, {"title", std::move(title)}}; }
Json bill(std::string title) { return Json{{"type", "bill_item"}, {"title", std::move(title)}}; }

TEST(SubjectConflicts, RequiredSubjectOpensTheListForAnEmptyCandidate) {
    for (const char* object : {"独立基础", "有梁板", "楼梯", "过梁", "砖基础", "防盗安全门", "电线", "线槽", "接地干线",
                               "避雷带", "喷淋喷头", "沟槽回填", "传力杆", "检查井盖板", "排水篦子"}) {
        for (const Json& candidate : {Json::object(), Json{{"entity_type", "bill_item"}}}) {
            // The candidates carry no title at all, so nothing in them can show the subject.
            const Texts texts = specific_subject_conflicts(work_item(object, object), candidate, true);
            ASSERT_FALSE(texts.empty()) << object;
            // Only the first text is compared, which leaves room for other rules to add theirs
            // after it.
            EXPECT_EQ(texts.front(), std::string("主体对象冲突：描述为") + object + "，候选未体现该主体") << object;
        }
    }
}

TEST(SubjectConflicts, RequiredSubjectReadsContextAndUsesTheBillOrQuotaPattern) {
    // The quota pattern of 电线 accepts 管内穿线; the bill pattern does not.
    const WorkItem wire = work_item("BV-2.5绝缘导线", "电线");
    EXPECT_TRUE(specific_subject_conflicts(wire, subject_quota("管内穿线 照明线路"), true).empty());
    EXPECT_EQ(specific_subject_conflicts(wire, bill("管内穿线 照明线路")),
              Texts{"主体对象冲突：描述为电线，候选未体现该主体"});
    // The subject may stand in the work content rather than the title.
    Json by_content = subject_quota("铜芯 截面2.5");
    // 电线 is shown here by 穿导线 alone; the title has only core and section.
    by_content["work_content"] = "穿导线、接头";
    EXPECT_TRUE(specific_subject_conflicts(wire, by_content, true).empty());
}

TEST(SubjectConflicts, ABillThatTheItemsPreferredCodeNamesIsItsSubject) {
    // Road dowel bars are priced under the broad bill 构件钢筋, whose text never says 传力杆.
    const WorkItem dowel = work_item("道路传力杆 圆钢 不带套筒", "传力杆");
    // The title stays the same throughout this test, so the code and the type alone decide the
    // outcome.
    Json named = bill("构件钢筋");
    named["code"] = "040901001-000";
    EXPECT_TRUE(specific_subject_conflicts(dowel, named).empty());
    named["code"] = "040901001";  // the short code form names it too
    EXPECT_TRUE(specific_subject_conflicts(dowel, named).empty());
    // Another bill under the same name, and a quota, still have to show the subject.
    Json other = bill("构件钢筋");
    other["code"] = "040901002-000";
    EXPECT_EQ(specific_subject_conflicts(dowel, other), Texts{"主体对象冲突：描述为传力杆，候选未体现该主体"});
    Json rebar = subject_quota("构件钢筋");
    rebar["code"] = "040901001-000";
    // The code is the one accepted above, but on a quota it does not stand in for the subject.
    EXPECT_EQ(specific_subject_conflicts(dowel, rebar, true), Texts{"主体对象冲突：描述为传力杆，候选未体现该主体"});
}

TEST(SubjectConflicts, DoorTextsComeInRuleOrder) {
    const WorkItem door = work_item("防盗安全门安装", "防盗安全门");
    // A grille door breaks both the rule for that door and the wider one for other door kinds; the
    // narrower text comes first.
    EXPECT_EQ(specific_subject_conflicts(door, bill("金属格栅门")),
              (Texts{"门类型冲突：防盗安全门不得套用金属格栅门清单", "门类型冲突：防盗安全门不得套用其他门类清单"}));
    // 防盗门 does name the subject, yet 门锁安装 makes the line one for door hardware.
    EXPECT_EQ(specific_subject_conflicts(door, subject_quota("防盗门 门锁安装"), true),
              Texts{"门主体冲突：门五金附件不得作为防盗门主体"});
}

TEST(SubjectConflicts, StormPipeMainLineMustBeTheLayingItself) {
    const WorkItem pipe = work_item("DN600钢筋混凝土雨水管", "雨水管");
    // The title names a pipe, but its work is a water test (闭水试验) with no laying.
    EXPECT_EQ(specific_subject_conflicts(pipe, subject_quota("混凝土管道 闭水试验"), true),
              Texts{"管道工序冲突：接口、管基础或试验不得作为雨水管铺设主体"});
    EXPECT_EQ(specific_subject_conflicts(pipe, subject_quota("雨水进水井"), true),
              Texts{"管道主体冲突：雨水管主项必须体现管道安装或铺设"});
    // 铺设 in the title makes it a laying item, even though 闭水 is still there.
    EXPECT_TRUE(specific_subject_conflicts(pipe, subject_quota("混凝土管道铺设 闭水"), true).empty());
    // Only the main line is held to it.
    EXPECT_TRUE(specific_subject_conflicts(pipe, subject_quota("混凝土管道 闭水试验"), false).empty());
}

TEST(SubjectConflicts, FacesOfRoofsAndWalls) {
    EXPECT_EQ(specific_subject_conflicts(work_item("屋面卷材防水", "防水层"), subject_quota("卷材防水 立面"), true),
              Texts{"施工部位冲突：屋面或平面做法不得套用立面子目"});
    EXPECT_EQ(specific_subject_conflicts(work_item("外墙涂膜防水", "防水层"), subject_quota("涂膜防水 平面"), true),
              Texts{"施工部位冲突：墙面或立面做法不得套用平面子目"});
    // The span names a roof as well as a wall face, so a flat candidate suits part of the work and
    // is no conflict.
    EXPECT_TRUE(
        specific_subject_conflicts(work_item("屋面及女儿墙墙面防水", "防水层"), subject_quota("涂膜防水 平面"), true).empty());
}

TEST(SubjectConflicts, FixedRulesOnTitles) {
    struct Case {
        WorkItem work;
        Json candidate;
        // Passed as the third argument; the stair pair below appears twice, with a conflict when
        // true and none when false.
        bool main;
        Texts expected;
    };
    // Near pairs show what trips a rule: sand backfill conflicts with a 土 title but not with the
    // same title reading 砂. The last case expects two texts, the missing subject before the well
    // chamber rule.
    const std::vector<Case> cases = {
        {work_item("C30圆形柱", "柱"), subject_quota("矩形柱"), true, {"柱截面冲突：圆形柱不得套用矩形柱子目"}},
        {work_item("现浇有梁板", "有梁板"),
         subject_quota("有梁板 GBF空心管"),
         true,
         {"板型冲突：普通有梁板不得套用空心板或内置箱体子目"}},
        {work_item("现浇混凝土楼梯", "楼梯"),
         subject_quota("楼梯 石材面层"),
         true,
         {"楼梯主体冲突：现浇混凝土楼梯不得套用楼梯装饰或面层子目"}},
        {work_item("现浇混凝土楼梯", "楼梯"), subject_quota("楼梯 石材面层"), false, {}},
        {work_item("屋面20mm水泥砂浆找平层", "找平层"),
         bill("屋面防水"),
         false,
         {"施工对象冲突：屋面找平层不得套用其他屋面构造层清单"}},
        {work_item("镀锌线槽安装", "线槽"),
         subject_quota("塑料线槽"),
         true,
         {"线槽材质冲突：镀锌或金属线槽不得套用塑料线槽子目"}},
        {work_item("五孔插座", "插座"), subject_quota("信息插座"), true, {"插座用途冲突：电源插座不得套用信息或通信插座子目"}},
        {work_item("沟槽回填砂", "沟槽回填"),
         subject_quota("槽坑回填夯实 土 人工"),
         true,
         {"回填材料冲突：回填砂不得套用土、石或砂砾石子目"}},
        {work_item("沟槽回填砂", "沟槽回填"), subject_quota("槽坑回填夯实 砂 人工"), true, {}},
        {work_item("不锈钢排水篦子", "排水篦子"),
         subject_quota("篦子安装 花岗岩地面"),
         true,
         {"主体对象冲突：排水篦子不得套用石材或地面铺装候选"}},
        {work_item("检查井盖板", "检查井盖板"),
         subject_quota("检查井井室"),
         true,
         {"主体对象冲突：描述为检查井盖板，候选未体现该主体", "井室部件冲突：完整井室不得作为检查井盖板主体"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(specific_subject_conflicts(c.work, c.candidate, c.main), c.expected)
            << c.work.source_span << " / " << c.candidate.dump();
    }
}

}  // namespace
}  // namespace yh::pipeline
