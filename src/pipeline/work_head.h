#pragma once
// The head noun of the thing a work item builds: in a Chinese compound the
// last noun is what is built (…卷帘门 is a door after 防火, …止回阀 a valve
// after 铸铁法兰, …支座 a bearing after 板式橡胶); what comes before it only
// narrows the choice. Recognition holds a bill to that head: a bill whose
// texts never write it is another thing, and a thing the catalogue writes
// nowhere has no bill in it.
//
// The head is read from the item's first phrase that names a thing (the
// phrases of a span end at blanks and figures), as its last word that is no
// place, material, way of working, verb, feature or plain word, and no name
// of the place the work sits in (桥架 of 桥架内). A phrase that ends on a
// material laid, coated or hung by a verb (墙面贴瓷砖, 钢楼梯刷防锈漆) names a
// finish, not a thing: it has no head here. The head is read through the
// trade thesaurus (坐厕 is 坐式大便器).

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/json.h"
#include "pipeline/records.h"
#include "pipeline/span_text.h"

namespace yh::pipeline::detail {

// The key of the item's head on its search result, absent where it names no
// thing.
inline constexpr const char* ITEM_HEAD = "item_head";
// The key of a bill whose name ends on the item's head where the head is a
// material the catalogue bills as a thing (现浇构件钢筋 for 承台钢筋): the
// material is then the work, not what it is made of.
inline constexpr const char* NAME_ENDS_ON_HEAD = "name_ends_on_head";
// The key of a bill whose name is the item's head after words that only say
// what it is made of or how it is cast (混凝土承台 for 承台): its value is
// the head.
inline constexpr const char* NAME_IS_HEAD = "name_is_head";
// The key of a bill that prices the finish an item lays: the item names no
// thing and writes no candidate's name, and the bill's title or a linked
// quota title writes a material of the group of the item's first material
// (陶瓷面砖 of "墙面 陶瓷面砖 水泥砂浆粘贴" for 墙面瓷砖). Its value is that group.
inline constexpr const char* LAYS_ITEM_MATERIAL = "lays_item_material";
// The key of a bill that builds the thing a finish is put on (直形楼梯 for
// 钢楼梯刷防锈漆) where another bill lays the finish: the thing is the
// host of the work, not its object. Its value is the object word.
inline constexpr const char* HOST_OF_FINISH = "host_of_finish";
// The key of a bill that does the work an item does at the member its
// object names (挖沟槽土方 for 条形基础挖槽): its value is that member, the
// work's host. The bills that build the member are then its host
// (HOST_OF_FINISH), and the member's word is no subject the bill must show.
inline constexpr const char* WORK_AT_HOST = "work_at_host";
// The key of a bill laying a finish whose linked quota titles or
// conditions write the thing the finish is put on (支吊架 for 金属结构刷油):
// its value is that word.
inline constexpr const char* FINISH_HOST_WRITTEN = "finish_host_written";

// The head noun of the thing the item names, or none: a finish, a material,
// a place or a text whose words name no thing. Of the phrases that name a
// thing, the first whose head `known` accepts (the catalogue writes it:
// "顶板C35有梁板" builds an 有梁板) wins, else the first. A phrase ending on
// a material with no verb to lay it has that material for its head where
// `billed` says the catalogue bills it as a thing (柱子钢筋 builds 钢筋).
std::optional<std::u32string> thing_head(const WorkItem& work_item,
                                         const std::function<bool(const std::u32string&)>& known = {},
                                         const std::function<bool(const std::u32string&)>& billed = {});

// The item's head (ITEM_HEAD of its search result) where it is a material
// the catalogue bills as a thing written after the item's object: that
// object is the member the material goes into (承台钢筋, 预制过梁的钢筋), and
// the material is what the item builds. None otherwise.
std::optional<std::string> head_after_host(const WorkItem& work_item, const core::Json& search_result);

// Whether a title, in one of its spellings, is the head with only material
// and casting words before it (混凝土承台, 现浇混凝土墩身 for 墩身; not
// 桩承台基础, which ends on another word, nor 砖基础 for 基础 where the item
// writes another material).
bool name_is_head(std::string_view title, const std::u32string& head, const std::u32string& item_text);
// Whether a bill's name is the one-character head of the item (管, 窗)
// after the group of the material the item writes just before it: HDPE管
// is a 塑料管, since the materials list files HDPE as 塑料.
bool group_names_head(std::string_view title, char32_t head, const std::u32string& item_text);
// Whether a bill's name is the last character of a longer head (管 of
// 排水管, 井 of 检查井) after the material the item writes just before that
// head, as written or by its group: a 钢筋混凝土排水管 is a 混凝土管, a
// 球墨铸铁给水管 a 铸铁管, a 铝合金推拉窗 a 金属窗. What the head adds
// (排水, 推拉) is what the thing is for or how it works, which the bill's
// features ask.
bool material_names_head(std::string_view title, const std::u32string& head, const std::u32string& item_text);

// Whether a head is a thing by the lexicon's own words: it ends on a head
// noun of one character (卷帘门, 母线槽, 伸缩缝) or is an object word of the
// work-item vocabulary.
bool head_is_a_thing(const std::u32string& head);

// How a bill's catalogue texts meet the item's head (brackets of the
// standard's alternatives read out: 墩（台）身 writes 墩台身).
enum class HeadFit {
    WRITTEN,  // its title, linked quotas, features or work content write it
    KIN,      // they do not, but its title writes the head's last character (门 of 防火门 for 卷帘门)
    OTHER,    // neither: the bill builds another thing
};
HeadFit head_fit(const std::u32string& head, const std::u32string& title, const std::u32string& corpus);

// The word right before the head in the item's own text where it names a
// kind of the thing in words the catalogue writes nowhere (防静电 of
// 防静电地板: a pair of it is none of the pairs catalogue texts write); empty
// where there is none, or the word only says how, where or in general.
std::u32string unwritten_kind(const SpanText& own, const std::u32string& head,
                              const std::unordered_set<std::u32string>& written_pairs);
// Whether the head the item writes names its thing's kind in words the
// catalogue writes nowhere and no list knows, right before the end of it
// the catalogue does write (卷帘 of 卷帘门): a kind of its own, not a modifier
// that narrows the bills of the thing.
bool head_names_an_unknown_kind(const SpanText& own, const std::u32string& head,
                                const std::unordered_set<std::u32string>& written_pairs);
// Whether a bill's name, in every spelling, names a kind of its own of the
// head that is not that one (竹、木（复合）地板 against 防静电): a bill of the
// plain thing is then at best its kin.
bool names_another_kind(std::string_view title, const std::u32string& head, const std::u32string& kind);

}  // namespace yh::pipeline::detail
