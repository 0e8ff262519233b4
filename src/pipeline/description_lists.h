#pragma once
// Lists as engineers write them: the marks that number works (1、 1. 1)
// (1) ① 一、), the numbered works of a text, and the sentences that name no
// work (本工程为…, a bare section label), and the works of a request to
// split a description.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/regex.h"

namespace yh::pipeline::detail {

// The marks that number the works of a list: 1、 1. 1) (1) （1） ① 一、. A
// figure that goes on (1.5厚) is no mark, nor a numeral another numeral
// follows (一、二类土 is a soil class); a figure may follow 1、 (1、4cm AC-13C).
// A list also takes a figure with a point before a figure (2.10kV…) where
// it numbers on from the mark before it.
const core::Regex& list_mark_pattern();

// A sentence that names no work: a statement about the project (本工程为…)
// or a bare section label (措施项目：). It takes no item's place.
bool states_no_work(std::string_view text);

// How many bytes of a text a statement that only leads in to a list of its
// works takes ("本系统包括：", "本段道路路面结构："), 0 when none does.
std::size_t statement_lead_in(std::string_view text);

// The numbered works of a text and the text before the first mark, when it
// numbers two or more.
struct NumberedList {
    std::string preamble;
    std::vector<std::string> works;
};
std::optional<NumberedList> numbered_list(const std::string& text);

// The fragments of an explicit request to split the description (…拆成…,
// 分别匹配), or none.
std::vector<std::string> explicit_split_fragments(const std::string& text);

// The pieces of a containment list (包含A、B、C，请拆成...) when there are
// three or more.
std::vector<std::string> containment_pieces(const std::string& text);

}  // namespace yh::pipeline::detail
