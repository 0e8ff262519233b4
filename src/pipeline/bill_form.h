#pragma once
// A work item written the way the bill standard prints a bill: its name as
// the whole first phrase, then its features under the headings of the
// bill's feature column ("散水 1.垫层材料种类、厚度：150厚碎石 2.面层厚度：60mm",
// "挖沟槽土方 土壤类别三类土 挖土深度3.5m"). Such a text says which bill it is
// by its first phrase; the words of its features (垫层, 混凝土, 基础) say of
// what and how, never which work. The headings it writes tell namesakes of
// several trades apart: the bill whose own feature column prints them is the
// one the engineer copied.
//
// Everything here reads the catalogue's own names and feature columns.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "catalogue/scans/name_index.h"
#include "pipeline/records.h"
#include "pipeline/span_text.h"

namespace yh::pipeline::detail {

// The headings a feature column prints ("1.块料品种、规格 2.基础、垫层：材料品种、
// 厚度"): each entry, each side of a colon in it, and the parts of those at
// 、 (块料品种, 规格, 基础, 垫层 …), in their reading, each once.
std::vector<std::u32string> feature_headings(std::string_view features);

// The bill form of one item: the name its first phrase is, the bills of that
// name (their positions in the index's bills) and the headings of a feature
// column it writes after it, in order, each once.
struct BillForm {
    std::u32string name;
    std::vector<std::size_t> bills;
    std::vector<std::u32string> headings;
    // How many of `bills` (the first ones) the phrase names as written; the
    // others it names past the casting and material it opens with (垫层 of
    // C15混凝土垫层, where 混凝土垫层 is a bill's name too).
    std::size_t named_as_written = 0;
};

// The catalogue's names and feature headings as bill forms are read against
// them. Built once per index.
class BillForms {
  public:
    explicit BillForms(std::shared_ptr<const catalogue::NameIndex> index);

    const catalogue::NameIndex& index() const { return *index_; }

    // The item's bill form, or none when its first phrase is no name of a
    // bill (a name with other words after it in the phrase qualifies another
    // thing: 园路路牙, 基础回填). The phrase may open with the casting and the
    // material of the work (现浇混凝土, C25). A material's name (钢管) is a
    // bill form only where headings follow it or nothing but figures does.
    std::optional<BillForm> read(const WorkItem& work_item) const;
    // The same for a text in its own words (no thesaurus).
    std::optional<BillForm> read_text(std::string_view text) const;

    // The share of the form's headings that the feature column of the bill
    // at `bill` prints; 0 when the form writes none.
    double printed_share(const BillForm& form, std::size_t bill) const;

    // Whether a label is a heading some bill prints. With `names_too`
    // false, a part of a heading that is a bill's own name (垫层 of 基础、
    // 垫层) does not count: alone it may be work of its own.
    bool is_heading(std::u32string_view label, bool names_too) const;
    // Whether a label is what a heading some bill prints describes, the
    // heading less its feature words (嵌缝 of 嵌缝材料种类, 面层 of 面层材料品种),
    // and no bill's own name.
    bool is_subject(std::u32string_view label) const;

  private:
    std::optional<BillForm> read_reading(const SpanText& own) const;
    std::optional<BillForm> read_phrase(const std::u32string& chars, std::size_t start, std::size_t end,
                                        const std::vector<bool>& breaks) const;
    std::vector<std::u32string> headings_after(const std::u32string& chars, std::size_t from,
                                               const std::vector<bool>& breaks) const;

    std::shared_ptr<const catalogue::NameIndex> index_;
    // Every name of every bill (whole spellings and parts, two characters or
    // more), with the bills of each.
    std::unordered_map<std::u32string, std::vector<std::size_t>> bills_by_name_;
    // Per bill, the headings its feature column prints.
    std::vector<std::unordered_set<std::u32string>> headings_of_bill_;
    std::unordered_set<std::u32string> headings_;
    std::unordered_set<std::u32string> heading_names_;  // headings that are bills' names too
    std::unordered_set<std::u32string> subjects_;       // what headings describe (嵌缝 of 嵌缝材料种类)
    std::size_t longest_heading_ = 0;
};

std::shared_ptr<const BillForms> bill_forms(const std::shared_ptr<const catalogue::NameIndex>& index);

}  // namespace yh::pipeline::detail
