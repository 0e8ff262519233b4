#pragma once
// Cutting a free-text construction description into at most eight work items
// (W1 to W8), each filled from its own text: canonical action, object,
// location and material words, typed attributes, excluded scopes and a
// confidence level. Reads no catalogue and keeps no state.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/records.h"

namespace yh::pipeline {

// The most work items one description is cut into.
inline constexpr std::size_t MAX_WORK_ITEMS = 8;

// The work items of a description, and how many further items were found
// beyond MAX_WORK_ITEMS and dropped (so callers can warn about them).
struct Segmentation {
    std::vector<WorkItem> work_items;
    std::size_t dropped_work_items = 0;
    std::vector<std::string> dropped_work_item_texts;  // their cleaned texts, in order
};

// What segmentation may ask of the names the catalogue gives its work, to
// tell two works written side by side ("墙面涂膜防水和楼地面涂膜防水",
// "人工挖孔桩、桩承台") from one work and its property ("C30和P6抗渗混凝土").
// Segmentation itself reads no catalogue: its caller hands it this.
class WorkNames {
  public:
    virtual ~WorkNames() = default;
    // Whether a text names a piece of work of its own.
    virtual bool names_work(std::string_view text) const = 0;
    // Whether one name of the catalogue runs across the joining word
    // between the end of `left` and the start of `right` (进出场及安拆 of
    // 大型机械设备进出场及安拆): the join is then inside a name.
    virtual bool joins_one_name(std::string_view left, std::string_view joining, std::string_view right) const = 0;
    // Whether `fragment` goes on describing the bill that `current` opens
    // with by its whole name (实心砖墙，…: a bill's name, then its features):
    // it opens with no work of its own, or with the bill's own head word, or
    // with a word of a quota the catalogue links to that bill. Where
    // `current` opens with no bill's name, the bill it names by its head
    // (景墙砖砌, 楼梯不锈钢栏杆扶手) is asked more strictly: the fragment names
    // no thing, or a thing that bill's feature column prints, or the
    // span's own thing again (unless each writes sizes or ways of its
    // own). False when it names no bill.
    virtual bool continues_bill(std::string_view, std::string_view) const { return false; }
    // Whether a clause's label is a heading some bill of the catalogue
    // prints in its feature column (基础、垫层; 块料品种、规格; 名称), or what
    // such a heading describes (嵌缝 of 嵌缝材料种类): the clause
    // "label：value" then states a feature of the work before it, whatever
    // its value names. A bill's own name is no such heading.
    virtual bool prints_feature_label(std::string_view) const { return false; }
    // Whether a text is written as a bill is printed: its first phrase is a
    // bill's name (散水, 挖沟槽土方, C15混凝土垫层) followed by a mark, a blank, a
    // figure or nothing.
    virtual bool opens_bill_form(std::string_view) const { return false; }
    // Whether `fragment` only says more of the thing of the bill `current`
    // opens with by its name: its kind (实木复合门 after 木质门), or, naming
    // no work of its own, what the thing is for or where it is (雨水管道沟槽
    // after 挖沟槽土方).
    virtual bool says_more_of_bill(std::string_view, std::string_view) const { return false; }
    // Whether a text names a bill of its own: it is written as a bill, or
    // writes a bill's whole name as a word of its own that is no material's
    // name (碎石 of 碎石最大粒径 is what a base is made of).
    virtual bool names_a_bill(std::string_view) const { return false; }
    // Whether `fragment` names work of its own by its head (钢管 of
    // 钢管DN200, a material's name as much as a bill's) after `current`
    // named a bill by its head (铸铁管 of 球墨铸铁管DN300): a thing that bill
    // does not take as a part of it (above) is another work.
    virtual bool names_other_bill(std::string_view, std::string_view) const { return false; }
    // Whether the thing a text names last, read through the thesaurus, ends
    // on a bill's name (石灰土 is the bill 石灰稳定土, DN200球墨铸铁管 ends on
    // 铸铁管), though that name is a material's too.
    virtual bool heads_on_bill(std::string_view) const { return false; }
    // Whether the thing `fragment` names is a part the feature column of
    // the bill `current` names by its own name prints (雨水斗 of 屋面排水管's
    // 雨水斗、山墙出水口品种、规格): a join of the two joins one work's parts
    // where the part is no bill of its own (草花 beside 色带 is 栽植花卉).
    virtual bool prints_as_part(std::string_view, std::string_view) const { return false; }
    // Whether the thing `left` names last and the thing `right` opens with
    // are two names one bill lists as its own (挑檐 and 天沟 of 天沟（檐沟）、
    // 挑檐板): a join of the two writes one work of that bill.
    virtual bool names_one_bill(std::string_view, std::string_view) const { return false; }
    // Whether a text is only a verb some bill's name opens with (回填 of
    // 回填方, 栽植 of 栽植乔木): in a list of works it is a work of its own,
    // the catalogue's name cut short.
    virtual bool opens_bill_name_alone(std::string_view) const { return false; }
};

// `names` (may be null) lets lists of works be cut where each side names its
// own work; without it, the vocabulary's object words stand in.
Segmentation segment_description_report(std::string_view description,
                                        const std::optional<std::string>& discipline = std::nullopt,
                                        const WorkNames* names = nullptr);

// The work items of a description, in order; empty for a blank description.
// Every item carries the given discipline.
std::vector<WorkItem> segment_description(std::string_view description,
                                          const std::optional<std::string>& discipline = std::nullopt,
                                          const WorkNames* names = nullptr);

// Whether a word is one of the material terms, or one of the action terms, of
// the work-item vocabulary (white space ignored, Latin letters in any case).
bool is_material_term(std::string_view word);
bool is_action_term(std::string_view word);
// The location terms of the work-item vocabulary (屋面, 墙面, 外墙 ...).
const std::vector<std::string>& location_terms();
// The object terms of the work-item vocabulary, in their order.
const std::vector<std::string>& object_terms();

// The rooms a description may name (卫生间, 厨房 ...): work in a room that
// names no surface is work on its floor.
const std::vector<std::string>& room_words();

// The place a description is headed by ("卫生间：…" gives 卫生间; "屋面：…"
// gives 屋面), or empty: a location term or a room before a colon at its start.
std::string place_heading(std::string_view description);

// Builds one work item from one span under the given id.
WorkItem extract_work_item(std::string_view source_span, std::string_view item_id,
                           const std::optional<std::string>& discipline = std::nullopt);

}  // namespace yh::pipeline
