#pragma once
// The live hints of the description composer: which of four description
// elements the text already holds, a one-line hint and a checklist line. The
// hints are advice and block nothing; the method element is shown as
// optional ("施工内容（可选）").

#include <array>
#include <string>
#include <string_view>

#include "core/json.h"

namespace yh::presentation {

using core::Json;

// The font families of the cards: display titles, and all other text. The
// first is the font's family, the others its fallbacks in order.
inline constexpr std::array<std::string_view, 4> DISPLAY_FONT_FAMILIES{"Source Han Serif SC", "Noto Serif CJK SC",
                                                                       "SimSun", "serif"};
inline constexpr std::array<std::string_view, 4> TEXT_FONT_FAMILIES{"Source Han Sans SC", "Noto Sans CJK SC",
                                                                    "Microsoft YaHei UI", "sans-serif"};

// The four elements in order ("施工部位", "材料或施工对象", "规格或尺寸",
// "施工方式"), each mapped to whether the text holds it. Any text value; a
// non-text reads as empty.
Json description_element_status(const Json& text);
// How the hint of a text longer than a send accepts begins.
inline constexpr std::string_view OVER_LIMIT_HINT_START = "已超过";
// "还可补充：…" naming at most three missing elements, or a fixed line; a
// text longer than a send accepts (catalogue::MAX_QUERY_CHARS, trimmed, in
// characters) is told so instead, with its length.
std::string description_input_hint(const Json& text);
// "输入检查：" and per element "已识别" or "可补充", or a fixed line.
std::string description_checklist(const Json& text);

}  // namespace yh::presentation
