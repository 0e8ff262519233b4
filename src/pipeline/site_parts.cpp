#include "pipeline/site_parts.h"

#include <algorithm>

#include "core/text.h"
#include "pipeline/catalogue_names.h"
#include "pipeline/lexicon.h"
#include "pipeline/segmentation.h"
#include "pipeline/span_text.h"
#include "pipeline/title_spellings.h"
#include "pipeline/trade_vocabulary.h"

namespace yh::pipeline::detail {

namespace {

// The parts of a building a surface word names; 外墙 and 内墙 are walls, told
// apart by the look-alike contrast where both stand. Stairs, steps and
// skirtings are parts of their own: a floor's finish is none of theirs.
enum Surface : unsigned { ROOF = 1, WALL = 2, FLOOR = 4, CEILING = 8, STAIR = 16, STEP = 32, SKIRTING = 64 };
struct SurfaceWord {
    const char32_t* word;
    unsigned surface;
};
// 立面 is a wall's face; 平面 lies flat, as floors and roofs do.
constexpr SurfaceWord SURFACE_WORDS[] = {
    {U"屋面", ROOF},    {U"墙面", WALL},         {U"外墙", WALL},    {U"内墙", WALL},
    {U"柱面", WALL},    {U"立面", WALL},         {U"楼面", FLOOR},   {U"地面", FLOOR},
    {U"楼地面", FLOOR}, {U"平面", FLOOR | ROOF}, {U"天棚", CEILING}, {U"顶棚", CEILING},
    {U"楼梯", STAIR},   {U"踏步", STAIR},        {U"台阶", STEP},    {U"踢脚", SKIRTING},
};

unsigned surfaces_in(const std::u32string& text) {
    // 楼梯间 is a room, not the stair itself: its work names its own surface.
    std::u32string read = text;
    for (std::size_t at = read.find(U"楼梯间"); at != std::u32string::npos; at = read.find(U"楼梯间", at)) {
        read.replace(at, 3, U"|");
    }
    unsigned found = 0;
    for (const auto& w : SURFACE_WORDS) {
        if (read.find(w.word) != std::u32string::npos) found |= w.surface;
    }
    return found;
}

}  // namespace

bool names_other_surface(const WorkItem& work_item, std::string_view title) {
    unsigned in_title = 0;
    for (const auto& spelling : bracket_spellings(compact_text(title))) in_title |= surfaces_in(spelling);
    if (in_title == 0) return false;
    // The span and the place it works in (a heading or the clause before).
    const std::u32string span = item_text(work_item)->text.chars() + compact_text(work_item.location);
    unsigned in_span = surfaces_in(span);
    // A room's work that names no surface is work on its floor.
    if (in_span == 0 && std::any_of(room_words().begin(), room_words().end(), [&span](const std::string& word) {
            return span.find(core::to_u32(word)) != std::u32string::npos;
        })) {
        in_span = FLOOR;
    }
    return in_span != 0 && (in_span & in_title) == 0;
}

bool works_on_item_surface(const WorkItem& work_item, const std::vector<std::string>& texts) {
    // The faces of the building only: a stair or a step may be the thing a
    // coat is put on (钢楼梯刷防锈漆 is metal painting).
    constexpr unsigned FACES = ROOF | WALL | FLOOR | CEILING;
    const unsigned in_span = surfaces_in(item_text(work_item)->text.chars() + compact_text(work_item.location)) & FACES;
    if (in_span == 0) return true;
    return std::any_of(texts.begin(), texts.end(), [in_span](const std::string& text) {
        unsigned in_text = 0;
        for (const auto& spelling : bracket_spellings(compact_text(text))) in_text |= surfaces_in(spelling);
        return (in_text & in_span) != 0;
    });
}

std::string names_other_setting(const WorkItem& work_item, std::string_view title) {
    const auto item_reading = item_text(work_item);
    const SpanText& item = item_reading->text;
    const SpanText& own = item_reading->own;
    const auto title_reading = span_text(normalized_trade_text(title));
    // The settings each writes, longest first and not inside a longer one.
    const auto settings_of = [](const SpanText& text) {
        std::vector<const LexiconEntry*> found;
        std::vector<bool> taken(text.size(), false);
        for (const std::u32string& word : place_words().readings()) {
            for (const LexiconEntry* entry : place_words().entries_of(word)) {
                if (entry->value != "setting" || entry->trade == "all") continue;
                for (std::size_t at = text.find(word); at != SpanText::npos; at = text.find(word, at + 1)) {
                    const auto from = taken.begin() + static_cast<long>(at);
                    const auto to = from + static_cast<long>(word.size());
                    if (std::find(from, to, true) != to) continue;
                    std::fill(from, to, true);
                    found.push_back(entry);
                }
                break;
            }
        }
        return found;
    };
    const auto written = [](const std::vector<const LexiconEntry*>& list, const LexiconEntry* entry) {
        return std::any_of(list.begin(), list.end(), [entry](const LexiconEntry* e) { return e->word == entry->word; });
    };
    std::vector<const LexiconEntry*> in_item = settings_of(item);
    for (const LexiconEntry* e : settings_of(own)) in_item.push_back(e);
    const std::vector<const LexiconEntry*> in_title = settings_of(*title_reading);
    for (const LexiconEntry* named : in_title) {
        if (written(in_item, named)) continue;
        const bool other = std::any_of(in_item.begin(), in_item.end(), [&](const LexiconEntry* e) {
            return e->trade == named->trade && !written(in_title, e);
        });
        if (other) return named->word;
    }
    return {};
}

std::string roofless_setting(const WorkItem& work_item, std::string_view title) {
    unsigned in_title = 0;
    for (const auto& spelling : bracket_spellings(compact_text(title))) in_title |= surfaces_in(spelling);
    if ((in_title & (ROOF | WALL | FLOOR | CEILING)) == 0) return {};
    const auto reading = item_text(work_item);
    if (surfaces_in(reading->text.chars() + compact_text(work_item.location)) != 0) return {};
    for (const std::u32string& word : place_words().readings()) {
        if (!reading->own.contains(std::u32string_view(word))) continue;
        for (const LexiconEntry* entry : place_words().entries_of(word)) {
            if (entry->value == "setting" && entry->trade == "municipal") return entry->word;
        }
    }
    return {};
}

}  // namespace yh::pipeline::detail
