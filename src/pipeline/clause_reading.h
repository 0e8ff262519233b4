#pragma once
// What one clause of a description says, read by the words engineers list
// works in: a feature of the work before it as a bill prints features
// ("混凝土强度等级：C30"), what that work is for ("收集路面雨水"), or a piece
// of work of its own ("铺地砖", "断桥铝窗", "外墙涂料"). Segmentation asks
// these to tell two works written side by side from one work and its
// property; they read the reviewed word lists, never the catalogue.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace yh::pipeline::detail {

// A clause that states one feature of the work before it the way a bill's
// feature column does: a label ending on a heading word of that column
// (种类, 强度等级, 类别, 规格 …), a colon, a value.
bool is_feature_clause(std::string_view text);

// A clause that writes a feature's label straight before its figure or
// code (挖土深度4.5m, 强度等级C35, 材质PVC): what the label writes before its
// heading word (挖土 of 挖土深度), empty for a bare heading; none when the
// clause is not written so. Whether that prefix names work of its own is the
// caller's question.
std::optional<std::string> sized_feature_prefix(std::string_view text);

// A clause that opens with what the work before it is for or must prevent
// (收集…, 用于…, 防止…): no work of its own.
bool is_purpose_clause(std::string_view text);

// A clause that opens with what the work before it uses or runs along
// (用JDG管, 采用…, 沿墙明敷): no work of its own.
bool is_instrument_clause(std::string_view text);

// A clause that opens with what the work before it holds (内配钢筋网,
// 含…): no work of its own.
bool is_part_clause(std::string_view text);

// The label of a clause written "label：value" (a label of at most sixteen
// characters and no figures), and the value after it.
std::optional<std::string> clause_label(std::string_view text);
std::string after_label(std::string_view text);
// Whether a label names a place, room or setting (外墙：, 卫生间：).
bool is_place_label(std::string_view label);

// A text less the headings of a bill sheet's columns (项目名称：, 项目特征：,
// 特征描述：): the name and the features they head stay, the features after
// a comma.
std::string without_sheet_headings(std::string_view text);

// The rows of a text copied from a bill sheet with both its headings
// ("项目名称：拆除沥青路面；项目特征：厚度10cm，铣刨"): one row a name, each the
// name with every feature under it (a bill's features are that bill's,
// however they are listed), without the headings. Empty when the text
// writes no feature heading or does not open with a name heading.
std::vector<std::string> sheet_rows(std::string_view text);

// A clause less the joining word it opens with (及, 以及, 并, 另): the
// clause itself when it opens with none.
std::string after_joining_word(std::string_view text);

// Whether a text writes a material word of the lexicon; whether it writes a
// thickness (20厚, 4cm, 厚度20mm); whether two texts write materials of a
// group in common (腻子 and 乳胶漆 are both 涂料).
bool writes_material(std::string_view text);
bool writes_thickness(std::string_view text);
bool shares_material_group(std::string_view a, std::string_view b);

// Whether a text writes a verb of removal of two characters or more (拆除,
// 凿除, 铣刨, 破掉): the work removes its thing. 拆 alone (安拆, 拆模) is a
// step of other work.
bool writes_removal(std::string_view text);

// Whether a text names a piece of work by its words alone: an object word
// of two characters or more that lies inside no material word (桩承台,
// 洗脸盆); a compound ending on a head noun of one character that is no
// place or material (断桥铝窗, 钢质门, 砖墙); a material beside a verb that
// makes work of it (铺地砖, 刷防锈漆, 透水砖铺设); a material written on the
// surface it finishes (墙面瓷砖, 外墙涂料).
bool names_work_by_words(std::string_view text);

// Whether a text opens with work by its words: an object word of two
// characters or more, a verb with a material after it (铺地砖) or a material
// with a verb after it (透水砖铺设), or a surface with its finish (墙面瓷砖).
bool opens_with_work_by_words(std::string_view text);
// The word that opens that work (the object, the compound, the verb or the
// finish), or none.
std::optional<std::u32string> opening_work(std::string_view text);

// The byte ranges of the features a text writes as a bill prints them, each
// label with its value ("砖品种、规格、强度等级：MU10砖、M5砂浆"): a join inside
// one cuts nothing.
std::vector<std::pair<std::size_t, std::size_t>> feature_spans(std::string_view text);

// Where the parts of a clause begin (含…, 包括…): what follows is what the
// work holds, not work of its own. The byte offset, or npos.
std::size_t parts_start(std::string_view clause);

// Whether a text (past its label) ends on a thing no list of the lexicon
// reads as a place, material, way, verb or plain word, nor the trade words
// as a system (给水): a thing the vocabulary does not know (抗倍特隔断).
bool ends_on_unlisted_thing(std::string_view text);

// Whether a text writes a place of its own: a surface, part or room of the
// places list (天棚 of 天棚刮腻子).
bool writes_own_place(std::string_view text);

// The pipe a text names without an object word of its own: a supply or a
// drain pipe (给水PPR管, 排水管), or a plastic pipe where a plastic is written
// with an outer diameter and no pipe word (PPR De25), which sets
// `from_size`: the text did not write that thing. Empty where it names none.
std::string pipe_object(std::string_view text, bool& from_size);

}  // namespace yh::pipeline::detail
