#include "pipeline/description_lists.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>

#include "core/text.h"

namespace yh::pipeline::detail {

using core::Regex;

namespace {

std::vector<std::string> split_list(std::string_view body, std::string_view strip_set) {
    static const Regex LIST_SEPARATOR(R"([、，,；;和及])");
    std::vector<std::string> pieces;
    for (const auto& piece : LIST_SEPARATOR.split(body)) {
        std::string stripped = core::strip_chars(piece, strip_set);
        if (!stripped.empty()) pieces.push_back(std::move(stripped));
    }
    return pieces;
}

}  // namespace

const Regex& list_mark_pattern() {
    static const Regex re(
        R"((?:^|(?<=[\s，,；;。：:]))(?:\d{1,2}\s*(?:[、)）]|[.．](?![\d.]))|[(（]\s*\d{1,2}\s*[)）]|[一二三四五六七八九十]{1,2}\s*[、．](?![一二三四五六七八九十]))|[①②③④⑤⑥⑦⑧⑨⑩⑪⑫⑬⑭⑮⑯⑰⑱⑲⑳])");
    return re;
}

namespace {

// The number a mark writes in figures (2 of "2." and of "(2)"), or none.
std::optional<int> mark_number(std::string_view mark) {
    int value = -1;
    for (const char c : mark) {
        if (c >= '0' && c <= '9') value = (value < 0 ? 0 : value * 10) + (c - '0');
    }
    return value < 0 ? std::nullopt : std::optional<int>(value);
}

bool has_point(const core::Match& mark) { return core::contains(mark.str(), ".") || core::contains(mark.str(), "．"); }

// The marks of a text: those of the pattern, and a figure with a point
// before a figure ("2.10kV…") where it stands after a blank or a separator
// and goes on from the mark before it (2 after 1.), or leads in turn, from
// 1, to a mark of the pattern ("1.20厚… 2.50厚… 3.真石漆"): a list numbers
// its works in turn, and 1.5厚 after 1. goes on from nothing. One figure
// alone before 2. leads to it only where two figures or more follow its
// point (1.20厚 is 20厚; 1.5厚 may be a thickness of its own).
std::vector<core::Match> list_marks(const std::string& text) {
    // (A colon after a figure is a ratio's: 2.5 of 1:2.5 is no mark.)
    static const Regex POINT_BEFORE_FIGURE(R"((?:^|(?<=[\s，,；;。：])|(?<=\D:))\d{1,2}\s*[.．](?=\d))");
    std::vector<core::Match> marks;
    for (const core::Match& m : list_mark_pattern().finditer(text)) marks.push_back(m);
    const std::vector<core::Match> figures = POINT_BEFORE_FIGURE.finditer(text);
    // Read back from the first mark with a point: the figures before it
    // that count down to 1 are the list's first marks.
    if (!marks.empty() && has_point(marks.front())) {
        std::vector<core::Match> lead;
        std::optional<int> wanted = mark_number(marks.front().str());
        for (auto f = figures.rbegin(); f != figures.rend() && wanted && *wanted > 1; ++f) {
            if (f->start() >= marks.front().start()) continue;
            if (mark_number(f->str()) != *wanted - 1) break;
            lead.push_back(*f);
            wanted = *wanted - 1;
        }
        const auto figures_after = [&text](const core::Match& m) {
            std::size_t at = m.end();
            while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
            return at - m.end();
        };
        if (wanted == 1 && (lead.size() >= 2 || (lead.size() == 1 && figures_after(lead.front()) >= 2))) {
            marks.insert(marks.begin(), lead.rbegin(), lead.rend());
        }
    }
    for (const core::Match& m : figures) {
        if (std::any_of(marks.begin(), marks.end(), [&m](const core::Match& k) { return k.start() == m.start(); })) {
            continue;
        }
        auto after =
            std::find_if(marks.begin(), marks.end(), [&m](const core::Match& k) { return k.start() > m.start(); });
        if (after == marks.begin()) continue;
        const core::Match& before = *std::prev(after);
        const auto number = mark_number(m.str());
        const auto previous = mark_number(before.str());
        if (!number || !previous || *number != *previous + 1 || !has_point(before)) {
            continue;
        }
        marks.insert(after, m);
    }
    return marks;
}

}  // namespace

bool states_no_work(std::string_view text) {
    // A statement about the whole project, building, system or stretch of
    // road ("本工程为…", "本系统为照明系统", "本段道路全长800m") or a note.
    static const Regex PROJECT(
        R"(^(?:本|该|此)(?:段|标段|路段|期)?(?:工程|项目|系统|楼|栋|道路|区域|小区|场地|单体|子项|段|标段|路段)(?:为|是|位于|共|总|全长|长|宽|红线|建筑面积|占地|地上|地下|结构|层数|设计)|^(?:工程概况|工程说明|另需说明|另外说明|说明|备注|注)(?:[：:]|$))");
    static const Regex LABEL(R"(^[^，,；;。\d]{1,12}[：:]$)");
    const std::string compact = core::remove_spaces(text);
    return PROJECT.test(compact) || LABEL.test(compact);
}

std::size_t statement_lead_in(std::string_view text) {
    static const Regex LEAD_IN(
        R"(^\s*(?:本|该|此)[^：:，,。；;\n\d]{0,14}(?:包括|包含|含|有|如下|内容|组成|结构|做法)\s*[：:])");
    const auto m = LEAD_IN.search(text);
    return m ? m->end() : 0;
}

std::optional<NumberedList> numbered_list(const std::string& text) {
    const std::vector<core::Match> marks = list_marks(text);
    if (marks.size() < 2) return std::nullopt;
    NumberedList out;
    out.preamble = core::strip_chars(text.substr(0, marks.front().start()), " ，,；;。\n");
    for (std::size_t k = 0; k < marks.size(); ++k) {
        const std::size_t end = k + 1 < marks.size() ? marks[k + 1].start() : text.size();
        std::string work = core::strip_chars(text.substr(marks[k].end(), end - marks[k].end()), " ，,；;。\n");
        if (!work.empty()) out.works.push_back(std::move(work));
    }
    if (out.works.size() < 2) return std::nullopt;
    return out;
}

std::vector<std::string> explicit_split_fragments(const std::string& text) {
    // 拆除原地砖后铺新地砖: removal and new finish share the stated quantity.
    static const Regex TILE_REPLACEMENT(R"(拆除\s*(?:原有?\s*)?地砖.*?(?:后|再)\s*(?:铺|铺设|做)\s*(?:新|新的)?地砖)",
                                        Regex::CASELESS);
    static const Regex SHARED_QUANTITY(R"((?:工程量|面积)\s*(?:都?\s*)?(?:按|为|是)?\s*\d)", Regex::CASELESS);
    static const Regex QUANTITY_PHRASE(R"((?:工程量|面积)[^，,；;。]*)");
    if (TILE_REPLACEMENT.test(text) && SHARED_QUANTITY.test(text)) {
        const auto m = QUANTITY_PHRASE.search(text);
        const std::string quantity = m ? core::strip(m->str()) : std::string();
        return {"拆除原地砖，" + quantity, "铺新地砖，" + quantity};
    }

    static const Regex REQUEST(R"(拆成|拆分|拆开|分成|分项|别合|不要合并|按系统拆开|分别匹配)");
    static const Regex LAYERED_POUR(R"((?:再浇|再做|分别浇筑).*(?:垫层|基层))");
    if (!REQUEST.test(text) || LAYERED_POUR.test(text)) return {};

    static const Regex BODY_END(
        R"((?:请|帮我|要求|按施工先后|按规则判断|分别找定额|分别匹配|不要合并|别合|拆成|拆分|拆开|分成|分项|按系统拆开))");
    static const Regex LEAD_IN(R"(^(?:先把|把|同一个[^，,；;。]{0,12}有|[^，,；;。]{0,12}里有|[^，,；;。]{0,12}包含))");
    static constexpr std::string_view SECONDARY_STRUCTURE = "构造柱、圈梁、过梁这三种二次结构混凝土混在一张签证里";
    const auto end = BODY_END.search(text);
    std::string body = end ? text.substr(0, end->start()) : text;
    body = LEAD_IN.sub(body, "", 1);
    if (core::starts_with(body, SECONDARY_STRUCTURE)) {
        body = "构造柱、圈梁、过梁" + body.substr(SECONDARY_STRUCTURE.size());
    }
    body = core::strip_chars(body, " ，,、；;。\"“”");

    if (core::contains(text, "另外") && core::contains(text, "别合")) {
        static const Regex BEFORE_ANOTHER(R"((?:，|,\s*)(?=另外))");
        const auto pieces = BEFORE_ANOTHER.split(text);
        if (pieces.size() >= 2) {
            std::string second = pieces[1];
            const std::size_t at = second.find("另外");
            if (at != std::string::npos) second.erase(at, std::string_view("另外").size());
            return {core::strip_chars(pieces[0], " ，,。"), core::strip_chars(second, " ，,。别合在一项里")};
        }
    }

    static const Regex NOT_WORK(R"(帮我|请|分成|拆成|事项|类别|匹配)");
    std::vector<std::string> fragments;
    for (auto& piece : split_list(body, " ，,、及和；;。\"“”")) {
        if (!NOT_WORK.test(piece)) fragments.push_back(std::move(piece));
    }
    if (fragments.size() < 2) return {};
    return fragments;
}

std::vector<std::string> containment_pieces(const std::string& text) {
    static const Regex CONTAINMENT(R"((?:包含|包括).*(?:拆成|拆分|分别匹配))");
    static const Regex BODY(R"((?:包含|包括)\s*(?P<body>.+?)(?:[，,。；;]?\s*(?:请|要求).*(?:拆成|拆分|分别匹配)|$))");
    if (!CONTAINMENT.test(text)) return {};
    const auto m = BODY.search(text);
    if (!m) return {};
    auto pieces = split_list(m->str("body"), " ，,、和及");
    if (pieces.size() < 3) return {};
    return pieces;
}

}  // namespace yh::pipeline::detail
