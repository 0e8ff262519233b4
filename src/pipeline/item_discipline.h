#pragma once
// Which discipline a work item is judged under: its own words first (trade
// words, the settings they name, the bills whose whole names they write, the
// bill form they copy), then the heading the item is listed under, then the
// candidates of a search over every discipline, and the other items of the
// description where its name is written alike in several. The discipline the
// words or heading gave stays noted on the item; a bill found under another
// is never firm.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalogue/scans/name_index.h"
#include "core/json.h"
#include "pipeline/bill_form.h"
#include "pipeline/records.h"

namespace yh::pipeline::detail {

// The trade of the settings a text writes (setting_trade), those too that
// the dictionary cuts as one word with a plain word or another place after
// them (桥梁工程, 园林绿化); none where they point to several.
std::optional<std::string> written_setting_trade(std::string_view text);

struct DisciplineWords;

// The discipline a text's words point to: that of its trade words, a
// landscape or municipal setting outweighing a building word. With `words`
// (discipline_words), a trade word written only inside a thesaurus word
// that points to other trades speaks for those (篦子 of 雨水篦子).
std::optional<std::string> description_discipline(std::string_view description, const DisciplineWords* words = nullptr);

// The short first phrase of a description before a colon: the heading of
// the works listed after it, or empty.
std::string heading_phrase(std::string_view description);

// The trade of the setting a description's heading names ("桥梁下部：…",
// "道路结构：…"): the short first phrase before a colon. The works listed
// under it are done there.
std::optional<std::string> heading_setting_trade(std::string_view description);

// Where an item is judged under another discipline than the one its words
// (or its heading) give, because nothing reliable was found under that one,
// or under one of several that bill its name alike (KIN_NAMED_DISCIPLINES):
// the note that says so. Its bill is then never firm.
std::optional<std::string> cue_discipline_note(const WorkItem& work_item);

// An item's discipline once its heading is heard. The heading's setting
// decides for words that give no discipline, or that write a name of its
// bills whole (挖沟槽土方 under 道路工程：); it outweighs a building reading
// of words that write no setting and no whole name of their own (承台 under
// 桥梁下部：), or whose name its trade bills with only a material before it
// (垫层 of 混凝土垫层 under 桥台：), and then `over_words` says so: the choice
// is to be checked.
struct HeadedDiscipline {
    std::optional<std::string> discipline;
    bool over_words = false;
};
HeadedDiscipline under_heading(const WorkItem& work_item, const std::optional<std::string>& heading_trade,
                               const catalogue::NameIndex* index);

// The words (two CJK characters or more, as the dictionary cuts the names)
// that the bill names of one discipline only write (花架, 盖梁, 园路), each
// with that discipline. Built once per index.
struct DisciplineWords {
    std::unordered_map<std::u32string, std::string> only;
};
std::shared_ptr<const DisciplineWords> discipline_words(const std::shared_ptr<const catalogue::NameIndex>& index);

// The disciplines the words of that kind an item writes point to, as its
// own words or through the thesaurus (廊架 is a 花架), sorted; and
// the one of them, or none.
std::vector<std::string> own_word_disciplines(const WorkItem& work_item, const DisciplineWords& words);
std::optional<std::string> own_word_discipline(const WorkItem& work_item, const DisciplineWords& words);

// The discipline an item takes from its own words before any search: the
// one its trade words point to, outweighed by the one discipline of the
// bills whose whole names it writes (with the index, when there is one).
// A text that copies quota titles linked to bills of one discipline only
// (every run of their CJK words, and no more) is of that discipline
// (copied_quota_discipline).
// A text written as a bill (bill_form.h) takes the discipline of the bills
// its first phrase names, those whose feature columns print its headings
// first, where they are of one discipline or the words' is among them.
// A word only another discipline's bill names write outweighs building
// words, as a setting does (花架柱梁 is a landscape pergola's).
std::optional<std::string> discipline_from_words(const WorkItem& work_item, const catalogue::NameIndex* index,
                                                 const BillForms* forms = nullptr,
                                                 const DisciplineWords* words = nullptr);

// The one discipline of the bills whose linked quota titles the item's own
// words copy: every run of two CJK characters or more of the title, a band's
// label too (外径 of "外径≤32mm"), and no more CJK characters than the title
// has. "现浇混凝土 垫层 C15" copies the building quota, "混凝土垫层 C15" the
// municipal one. None where it copies none, or titles of several disciplines.
std::optional<std::string> copied_quota_discipline(const WorkItem& work_item, const catalogue::NameIndex& index);

// The discipline of an item that has none, from the candidates of a search
// over every discipline: that of the bills it names (the description's when
// it is one of them), else the description's, else the one trade of the
// lexicon's trade-specific words it writes, else that of the bill it would
// get (whose book its quotas are then searched in). `tied`, when given,
// receives the disciplines that name or bill ties in (several where bills
// of several disciplines share it). `by_fit`, when given, says whether
// the discipline is only that of the bill it would get.
std::optional<std::string> discipline_from_candidates(const WorkItem& work_item, const core::Json& search_result,
                                                      const std::optional<std::string>& inferred,
                                                      std::vector<std::string>* tied = nullptr, bool* by_fit = nullptr);

// The discipline whose quotas take the item's sizes (its diameter, its
// depth), where its own discipline's do not: a bill name written alike in
// several (钢管, 挖沟槽土方) is told apart by the bands the quotas linked to
// it print. A D426 steel pipe is past every band of the building services'
// 钢管 and within the network pipes'; a trench 3.5m deep is past the
// building trenches' ≤2m. None where the item's own discipline takes a size,
// prints no band for it, or the sizes point to several others.
std::optional<std::string> discipline_by_size(const WorkItem& work_item, const catalogue::NameIndex& index);

// The discipline whose quotas price the item's material, where the bill
// name it falls under begins with a material and is written alike in
// several (塑料管, 铸铁管): the quota titles linked to each discipline's
// bill of the name say which materials it lays. A PE pipe whose own
// discipline's 塑料管 quotas price PP-R and PVC-U only, and the network's
// PE, is the network's; a 球墨铸铁 pipe past the building services' 铸铁
// the same. None where the item's own discipline's quotas price it, name
// no material of its kind, or several others would.
std::optional<std::string> discipline_by_material(const WorkItem& work_item, const catalogue::NameIndex& index);

// The discipline whose quotas the item's words quote, where it names a
// bill written alike in several: the runs of three CJK characters or more
// of the quota titles linked to each discipline's bill of the name that the
// item writes ("用于管道沟槽回填" quotes the network's "沟槽回填 中粗砂").
// One discipline whose runs the item writes, more than any other's, while
// it writes none of its own discipline's, takes it; none otherwise.
std::optional<std::string> discipline_by_quota_runs(const WorkItem& work_item, const catalogue::NameIndex& index);

// The disciplines of the bills written alike with the one the item gets
// from its search result (现浇构件钢筋 is building and municipal work), in
// the fixed order; none where the bill's name is of one discipline only.
std::vector<std::string> chosen_bill_namesakes(const WorkItem& work_item, const core::Json& search_result,
                                               const catalogue::NameIndex& index);

// Where an item's discipline rests on the whole name of one of its bills
// that is only a material before a head other disciplines' bills end on,
// their texts laying that material (the bridges' 混凝土基础 against the
// building's 带形基础, 独立基础, 设备基础, priced as 现浇混凝土 …基础): those
// disciplines bill the thing alike, and the name tells them apart no more
// than its material does. The disciplines, the item's own among them, in
// the fixed order; none where the item writes another name of its
// discipline, or its words (`words` those only one discipline's bills
// write) or the heading's setting point to its discipline too.
inline constexpr const char* KIN_NAMED_DISCIPLINES = "kin_named_disciplines";
std::vector<std::string> kin_named_disciplines(const WorkItem& work_item, const catalogue::NameIndex& index,
                                               const DisciplineWords* words,
                                               const std::optional<std::string>& heading_trade);

// Of the disciplines an item's name ties in, the one whose quotas linked to
// the bills it names write a place the item writes (as words of its own)
// that no other tied discipline's quotas write: the services' 镀锌钢管 and
// 钢管 quotas are written 室内, the network's 钢管 quotas not, so a
// "室内给水镀锌钢管" is the services' wherever its list is. The ties as given
// where no such place, or places of several, say so.
std::vector<std::string> tie_told_by_place(const WorkItem& work_item, const std::vector<std::string>& tied,
                                           const catalogue::NameIndex& index);

// Items whose names are written alike in several disciplines (挖沟槽土方
// is building and municipal work) follow the one discipline the
// description's other items hold: the trench beside a drainage pipe is
// municipal work. `tied` holds, per item, the disciplines its name ties
// in (none or one where it does not tie). Returns the items it changed.
std::vector<std::size_t> follow_the_other_items(std::vector<WorkItem>& items,
                                                const std::vector<std::vector<std::string>>& tied);

}  // namespace yh::pipeline::detail
