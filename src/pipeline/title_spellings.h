#pragma once
// How a catalogue title may be spelled in a description: compacted, with its
// bracketed alternatives read out and its listed parts taken apart. Every
// reading of titles against spans starts from these spellings.

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace yh::pipeline::detail {

// A normalised text without white space: titles and spans are compared in
// this form, so "屋面 卷材防水" and "屋面卷材防水" meet.
std::u32string compact_text(std::string_view text);

// The spellings of a compact title with its brackets read out, the first
// with every bracket dropped ("楼(地)面" also 楼面, 地面 and 楼地面).
std::vector<std::u32string> bracket_spellings(const std::u32string& title);

// The parts of a spelling at "、", "及", "和", "与"; a part shorter than the
// next takes the rest of it ("墙、柱面一般抹灰" gives "墙面一般抹灰"). Empty
// for a spelling of one part.
std::vector<std::u32string> list_parts(const std::u32string& spelling);

// A title's names as code points, longest first (as `title_names` gives
// them), and the spellings of the whole title. Remembered.
struct Names {
    std::vector<std::u32string> names;
    std::set<std::u32string> whole;
};
std::shared_ptr<const Names> names_of(std::string_view title);

// Whether a whole spelling of a title writes a word: 路床 is written in
// 路床（槽）整形 once its bracket is read out.
bool title_spelling_writes(std::string_view title, std::string_view word);

// The names a description may write a catalogue title by, normalised and
// without repeats, longest first: the title with each bracketed alternative
// read out ("楼(地)面卷材防水" is also "楼面…", "地面…" and "楼地面…";
// "安砌侧(平、缘)石" also "安砌平石" and "安砌缘石"), and its parts at "、",
// "及", "和" and "与" (a short first part takes the rest of the next one:
// "墙、柱面一般抹灰" gives "墙面一般抹灰"). Names of fewer than two
// characters are left out.
std::vector<std::string> title_names(std::string_view title);

}  // namespace yh::pipeline::detail
