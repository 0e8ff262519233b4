#pragma once
// The names the catalogue gives its work, read against a work item's span.
// The trade vocabulary knows a few hundred words; the catalogue knows every
// bill and quota by name. These readings find what the description actually
// writes of them: a bill whose name stands in the span, the head noun of a
// clause when the vocabulary has none (or only a material word that a head
// noun follows), the discipline of the bills a span names, and the word by
// which look-alike titles differ (屋面 / 墙面 / 楼(地)面, 明配 / 暗配, 人工 /
// 机械). The recognition model (recognition.h) turns them into signals.
//
// Segmentation stays free of the catalogue; everything here runs on a work
// item and the candidates found for it. Texts are read as SpanText does.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/scans/name_index.h"
#include "core/json.h"
#include "pipeline/lexicon.h"
#include "pipeline/records.h"
#include "pipeline/segmentation.h"
#include "pipeline/span_text.h"
#include "pipeline/title_spellings.h"

namespace yh::pipeline::detail {

// A work item's text as recognition reads it: its trade reading through the
// trade thesaurus under the item's discipline (坐厕 is 坐式大便器, 丝扣 is
// 螺纹), with the steps taken. Remembered.
struct ItemText {
    SpanText own;   // the item's own words in their trade reading
    SpanText text;  // the same through the thesaurus
    std::vector<ThesaurusStep> steps;
};
std::shared_ptr<const ItemText> item_text(const WorkItem& work_item);

// Where a normalised text names a title: the longest of its names that the
// text holds, its position (code points) and whether it is the whole title.
struct TitleMention {
    std::string name;
    std::size_t start = 0;
    std::size_t end = 0;
    bool whole = false;
};
std::optional<TitleMention> title_mention(std::string_view normalized_text, std::string_view title);
// The same in a reading, where the mention names the work: a part of the
// title that is a material word (水泥砂浆 of "喷射混凝土、水泥砂浆") names
// what a work is made of, not the work.
std::optional<TitleMention> naming_title_mention(const SpanText& text, std::string_view title);

// Where an item names a title: in its own words first (a catalogue name the
// thesaurus would read otherwise, 演示低压线管, stays itself), else through
// the thesaurus. Positions are those of the reading that named it.
std::optional<TitleMention> item_title_mention(const WorkItem& work_item, std::string_view title);

// Whether the item's own words open with the title's whole name as their
// whole first phrase (past any figures, and the casting or material written
// before a name that is no material: "现浇混凝土矩形柱 C30"), as a bill is
// written: its name, then its features.
bool opens_with_whole_name(const WorkItem& work_item, std::string_view title);

// Whether the item states that its work is priced by the bill of this title
// ("按矩形柱计列", as an answer to which bill it is).
bool bill_stated(const WorkItem& work_item, std::string_view title);

// Whether a mention is all the text says of its work: it holds every CJK
// character of the text (the description is the bill's own name, perhaps with
// sizes beside it).
bool mention_is_everything(std::string_view normalized_text, const TitleMention& mention);

// The words of a quota title that can stand for its work in a description:
// its pieces between blanks, brackets and punctuation that hold at least two
// CJK characters, stripped of figures and units ("人工挖沟槽 普通土 槽深≤2m"
// gives "人工挖沟槽", "普通土", "槽深").
std::vector<std::string> quota_head_words(std::string_view title);

// Whether a word is one of the vocabulary's material words (钢筋, 混凝土,
// 水泥砂浆 ...): such a word names what the work is made of, and is the
// object only when no head noun follows it.
bool is_material_word(std::string_view word);

// The words of a title (as the dictionary segmenter cuts it, two characters
// or more, no action or material word and no word that names no work of its
// own) that stand as words in the span: "喷灌" of 喷灌管线安装 in "喷灌PE管".
std::vector<std::string> shared_title_words(const WorkItem& work_item, std::string_view title);

// Whether the span writes the whole name of one of the search result's
// bills, or a quota title linked to one: the description then says what the
// work is, and what is left to ask is what that bill's quotas differ in.
bool names_a_bill(const WorkItem& work_item, const core::Json& search_result);

// The codes of the bills of the index whose names the span holds, longest
// name first, at most `limit`: the whole title (in any spelling) or a part of
// at least three characters that is no material word. Only bills of the
// item's discipline when it has one.
std::vector<std::string> named_bill_codes(const WorkItem& work_item, const catalogue::NameIndex& index,
                                          std::size_t limit);

// The one discipline of the bills of the index whose whole titles, of three
// characters or more, the span writes ("钢筋混凝土管" writes the municipal
// 混凝土管), or none when they name none or several disciplines. A bill the
// description names outweighs a trade word that points elsewhere (钢筋 is a
// building word). The item's own discipline stands while the span also writes
// the whole name of a bill of it.
std::optional<std::string> whole_named_discipline(const WorkItem& work_item, const catalogue::NameIndex& index);
// The bills whose whole names the item's own words write (two characters
// or more), each as words of its own and not inside a longer such name that
// ends elsewhere, in code order; `read_through`, in the item's reading
// through the thesaurus (沟槽开挖 writes 挖沟槽土方).
std::vector<const catalogue::BillName*> whole_named_bills(const WorkItem& work_item, const catalogue::NameIndex& index,
                                                          bool read_through = false);
// The word a list's heading ("喷淋系统：", "本系统为室内消火栓系统：") gives
// the work under it: a bill of the catalogue joins a word the heading writes
// (through the thesaurus) to the end of a bill name the item writes, so
// 镀锌钢管 under 喷淋系统 is the 钢管 of 水喷淋钢管. Empty where no bill or
// several qualifiers do.
std::string qualifier_the_heading_gives(const WorkItem& work_item, std::string_view heading,
                                        const catalogue::NameIndex& index);
// The disciplines of every bill whose whole name the item's own words write
// (two characters or more), in the fixed order: more than one where the
// item's name is written alike in several (挖基坑土方, 混凝土垫层 and 垫层).
std::vector<std::string> whole_named_disciplines(const WorkItem& work_item, const catalogue::NameIndex& index);

// The bills whose linked quota titles the span names: every run of two or
// more CJK characters of the title stands in the span, three characters at
// least in all (a description that copies "人工挖沟槽 坚土 槽深≤2m" names it,
// and so does "人工挖沟槽，坚土"). Only the quotas named most fully count,
// each bill with the share of the span's CJK characters its quota names; at
// most `limit`, only bills of the item's discipline when it has one. A link
// is the catalogue's own statement that its quota prices its bill.
struct QuotaNamedBill {
    std::string code;
    double coverage = 0.0;
};
std::vector<QuotaNamedBill> quota_named_bill_codes(const WorkItem& work_item, const catalogue::NameIndex& index,
                                                   std::size_t limit);

// The bills whose linked quota titles write most of the span's word pairs
// (pairs of neighbouring CJK characters): "蹲便器 感应冲洗阀" shares 便器,
// 感应, 冲洗 and 洗阀 with "蹲式大便器安装 感应式冲洗阀". Only the best
// titles count, and only when they hold at least half of the span's pairs and
// three in all; at most `limit`, only bills of the item's discipline when it
// has one.
struct SimilarQuotaBills {
    std::vector<std::string> codes;
    std::size_t shared_pairs = 0;  // of the best titles
    double share = 0.0;            // the share of the span's pairs they write
};

// How many of the span's word pairs a title writes.
std::size_t shared_pairs(const WorkItem& work_item, std::string_view title);
SimilarQuotaBills similar_quota_bill_codes(const WorkItem& work_item, const catalogue::NameIndex& index,
                                           std::size_t limit);

// The codes of the bills the catalogue links to a quota record (kind and
// code read from its record id "quota:<kind>:<ordinal>" and its code), only
// bills of `discipline` when one is given.
std::vector<std::string> bills_linked_to_quota(const catalogue::NameIndex& index, const core::Json& quota,
                                               const std::optional<std::string>& discipline);

// The marks a bill carries in a search result when a quota title the span
// names links to it (the share of the span it names), and when the quota the
// item's words rank first among the quotas found links to it.
inline constexpr const char* NAMED_BY_LINKED_QUOTA = "named_by_linked_quota";
inline constexpr const char* BACKED_BY_BEST_QUOTA = "backed_by_best_quota";
// The quota titles the catalogue links to a candidate bill (a few, in link
// order), for telling look-alike bills apart.
inline constexpr const char* LINKED_QUOTA_TITLES = "linked_quota_titles";

// The discipline of the bills whose names the span holds, or none when it
// holds none: that of the longest name; where bills of several disciplines
// share it, `preferred` when it is one of them, else the first of them in
// the fixed order of disciplines.
std::optional<std::string> named_bill_discipline(const WorkItem& work_item, const core::Json& bills,
                                                 const std::optional<std::string>& preferred = std::nullopt);
// The disciplines of that longest name, in the fixed order.
std::vector<std::string> named_bill_disciplines(const WorkItem& work_item, const core::Json& bills);
// Of the disciplines a name ties in (in the fixed order), `preferred` when
// it is one of them, else the first; none when there are none.
std::optional<std::string> preferred_discipline(const std::vector<std::string>& named,
                                                const std::optional<std::string>& preferred);

// Whether a text writes a material group of the trade vocabulary in full or
// as the trade abbreviates it: an alias of three or more characters whose
// characters stand in the text in order, first and last included, with at
// most three others between them (挤塑板 in "挤塑聚苯板"), where those others
// name no material of another group (水泥砂浆 is not in "水泥混合砂浆").
bool writes_material_group(std::string_view text, std::string_view group);
// The same for an object family, whatever the characters between name
// (人工挖孔桩 in "人工挖孔灌注桩").
bool writes_object_family(std::string_view text, std::string_view family);

// Whether a title ends on the head noun a run of the span ends on, after the
// item's object word (现浇构件钢筋 for "现浇板钢筋": the 板 says whose rebar
// it is). The head is the title's last word of two or more characters.
bool ends_on_head_after_object(const WorkItem& work_item, std::string_view title);
// That head noun, when there is one.
std::optional<std::string> head_after_object(const WorkItem& work_item, std::string_view title);

// Look-alike contrast: how much each of the titles gains or loses for the
// item by the words it alone holds among its look-alikes. Two titles are
// look-alikes when they share a core of at least two characters and differ
// in a short word each (屋面卷材防水 / 墙面卷材防水; …暗配… / …明配…). A title
// whose distinguishing word the span holds gains `weight`; a title whose
// distinguishing word the span does not hold, while its look-alike's is held,
// loses `weight`. A title in no such pair scores 0. `titles` are raw titles;
// the result is in their order.
// `linked` (when given, one list per title) holds the quota titles the
// catalogue links to each title's bill: a held word that the look-alike's
// own quotas write too (the 水泥砂浆 a 块料楼地面 is laid in) does not tell
// the two apart.
// `undecided` (when given) receives for each title the look-alikes it is
// not told apart from: each has a word of its own and the span writes
// neither (现浇构件钢筋 / 预制构件钢筋 for "钢筋HRB400").
// `by_default` (when given) receives for each title the way of working that
// goes without saying by which it wins such a pair (现浇 of 现浇构件钢筋),
// empty where none: that pair is then decided, the default gaining and the
// other losing `weight`, not undecided.
std::vector<double> lookalike_contrast(const WorkItem& work_item, const std::vector<std::string>& titles, double weight,
                                       const std::vector<std::vector<std::string>>* linked = nullptr,
                                       std::vector<std::vector<std::size_t>>* undecided = nullptr,
                                       std::vector<std::string>* by_default = nullptr);

// The way of working that goes without saying (default_words(): 现浇) that
// tells `own` from `other` for an item that writes no way of its
// dimension: `own` writes it, `other` writes another way of that dimension
// (预制) and not it. Empty otherwise.
std::string default_way_between(std::u32string_view own, std::u32string_view other, const SpanText& item);

}  // namespace yh::pipeline::detail
