#include "pipeline/link_relevance.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string_view>

#include "catalogue/query_conditions.h"
#include "catalogue/segmenter.h"
#include "core/regex.h"
#include "core/text.h"
#include "pipeline/catalogue_names.h"
#include "pipeline/conflict_gate.h"
#include "pipeline/quota_roles.h"
#include "pipeline/retrieval_aliases.h"
#include "pipeline/site_parts.h"
#include "pipeline/size_bands.h"
#include "pipeline/trade_vocabulary.h"

namespace yh::pipeline::detail {

using core::Json;
using core::Regex;

const std::vector<ObjectPreference> LINK_OBJECT_PREFERENCES = {
    {"有梁板", "有梁板", {"梁板", "板"}},
    {"楼梯", "楼梯", {"现浇楼梯"}},
    {"过梁", "过梁", {"预制过梁"}},
    {"加气混凝土砌块墙", "加气混凝土砌块墙", {"砌块墙", "墙"}},
    {"砖墙", "砖墙", {"砌体", "墙"}},
    {"砖基础", "砖基础", {}},
    {"保温屋面", "保温隔热", {"屋面保温", "保温"}},
    {"保温墙面", "保温隔热", {"保温墙面", "外墙保温"}},
    {"找平层", "找平", {"柱", "墙"}},
    {"垫层", "垫层", {"柱", "墙"}},
    {"防水层", "防水", {"柱", "钢筋"}},
    {"内墙抹灰", "内墙", {"外墙", "天棚"}},
    {"外墙抹灰", "外墙", {"内墙", "天棚"}},
    {"铝合金窗", "铝合金", {"门", "管"}},
    {"防火门", "防火门", {"防火窗", "监控"}},
    {"吊顶", "天棚", {"吊顶", "空调"}},
    {"乳胶漆", "乳胶漆", {"涂料", "防水"}},
    {"开关", "开关", {"柜", "地灯"}},
    {"插座", "插座", {"柜", "地灯"}},
    {"接地极", "接地极", {"母线", "接地装置"}},
    {"地漏", "地漏", {"管", "阀门"}},
    {"侧石", "侧", {"路牙", "花岗岩"}},
    {"路灯杆", "照明灯", {"路灯", "控制柜"}},
    {"草坪", "草皮", {"草坪", "绿化"}},
    {"草籽", "草籽", {"播植草", "草皮"}},
    {"园路", "园路", {"石材路面", "人行道"}},
    {"绿化用地", "整理绿化用地", {"绿化", "基地整理"}},
    {"水稳基层", "水泥稳定", {"稳定碎", "基层"}},
    {"沥青路面", "沥青混凝土", {"沥青路面"}},
    {"传力杆", "传力杆", {"钢筋", "路面"}},
    {"雨水检查井", "雨水检查井", {"检查井", "井室"}},
    {"雨水口", "雨水口", {}},
    {"雨水管", "雨水管", {"混凝土管", "雨水"}},
    {"污水管", "污水管", {"HDPE", "聚乙烯"}},
    {"路灯基础", "混凝土基础", {"设备基础", "路灯基础"}},
    {"配电柜", "配电柜", {"动力配电柜", "配电箱"}},
    {"电力电缆", "电力电缆", {"电缆"}},
    {"电线", "绝缘导线", {"电线", "导线"}},
    {"种植土", "栽植土回填", {"种植土", "土回填"}},
    {"香樟", "栽植乔木", {"移植乔木", "香樟"}},
    {"红叶石楠球", "栽植灌木", {"灌木球", "红叶石楠"}},
    {"绿篱", "栽植绿篱", {"绿篱"}},
    {"水池防水", "防水", {"水池", "涂膜"}},
};

namespace {

// The weights of the link relevance, in the order its steps add them.
struct LinkWeights {
    double thickness_fit;           // a thickness stated in the title: at most this ...
    double thickness_mm_per_point;  // ... less one point per this many mm of difference
    double exact_thickness;         // the very thickness the item gives
    double mortar_ratio;            // the item's mortar ratio in the text
    double shared_family;           // an object family of the item in the text
    double preferred_word;          // the per-object preferred word in the text
    double avoided_word;            // a word to avoid for the object, not in the item
    double shared_material;         // a material group of the item in the text
    double other_conduit;           // another conduit material than the item's
    double own_object_word;         // the item's object or material word in the text
    double own_other_word;          // the item's action or location word in the text
    double decisive_token;          // a word that decides the method (明配, 热熔 ...)
    double token_per_character;     // any other shared word, per character ...
    double token_cap;               // ... at most this
    double unasked_specialisation;  // 防爆, 耐火 ... the item does not ask for
    double laying_method;           // the item's laying method in the text
    double opposite_laying_method;  // its opposite in the text
    double concealed_in_wall;       // concealed work for a run inside a wall
    double structure_named;         // 砖混凝土结构 in item and text
    double structure_missing;       // ... in the item only
    double named_aggregate;         // an aggregate or binder of the title the item asks for
    double unasked_aggregate;       // ... that the item does not ask for
    double plain_concrete;          // plain concrete for an item without reinforcement
    double plain_for_reinforced;    // plain concrete for a reinforced item
    double any_conflict;            // the link carries any conflict
    double other_surface;           // a quota for another part of the building
};

// clang-format off
constexpr LinkWeights LINK_WEIGHTS = {
    .thickness_fit          =  24.0,
    .thickness_mm_per_point =   5.0,
    .exact_thickness        =  20.0,
    .mortar_ratio           =  32.0,
    .shared_family          =  54.0,
    .preferred_word         = 125.0,
    .avoided_word           = -75.0,
    .shared_material        =  64.0,
    .other_conduit          = -85.0,
    .own_object_word        =  28.0,
    .own_other_word         =  12.0,
    .decisive_token         =  70.0,
    .token_per_character    =   3.0,
    .token_cap              =  20.0,
    .unasked_specialisation = -36.0,
    .laying_method          =  82.0,
    .opposite_laying_method = -72.0,
    .concealed_in_wall      =  38.0,
    .structure_named        =  34.0,
    .structure_missing      = -20.0,
    .named_aggregate        =  24.0,
    .unasked_aggregate      = -90.0,
    .plain_concrete         =  36.0,
    .plain_for_reinforced   = -60.0,
    .any_conflict           = -80.0,
    .other_surface          = -60.0,
};
// clang-format on

constexpr std::string_view DEFAULT_REASON = "清单关联规则召回";

bool shares(const std::set<std::string>& a, const std::set<std::string>& b) {
    return std::any_of(a.begin(), a.end(), [&](const std::string& x) { return b.count(x) > 0; });
}

// A pattern for a mortar ratio such as 1:3 that accepts an ASCII or
// full-width colon with blanks around it.
std::string ratio_pattern(std::string_view ratio) {
    std::string pattern;
    std::size_t pos = 0;
    while (pos < ratio.size()) {
        const std::size_t start = pos;
        const char32_t cp = core::next_code_point(ratio, pos);
        if (cp == U':' || cp == U'\uFF1A') {
            pattern += R"(\s*[:：]\s*)";
        } else {
            pattern += Regex::escape(ratio.substr(start, pos - start));
        }
    }
    return pattern;
}

// The description's words, lower-cased.
std::vector<std::string> source_words(const std::string& source) {
    std::vector<std::string> words;
    for (const std::string& word : catalogue::segment_words(source)) words.push_back(core::to_lower(word));
    return words;
}

// Whether the link is the quota that one of the item's retrieval aliases
// names by its code ("8-1-121 设备基础").
bool named_by_alias(const Json& link, const WorkItem& work_item) {
    const std::string code = core::get_text_truthy(link, "code");
    if (code.empty()) return false;
    for (const std::string& alias : retrieval_aliases(work_item)) {
        if (core::starts_with(alias, code + " ")) return true;
    }
    return false;
}

std::vector<std::string> merged(std::vector<std::string> first, const std::vector<std::string>& second,
                                const std::vector<std::string>& third = {}) {
    first.insert(first.end(), second.begin(), second.end());
    first.insert(first.end(), third.begin(), third.end());
    return core::dedupe(first);
}

}  // namespace

double link_relevance(Json& link, const WorkItem& work_item) {
    const std::string text = normalized_trade_text(core::get_text_truthy(link, "title")) + " " +
                             normalized_trade_text(core::get_text_truthy(link, "condition_text"));
    const std::string source = normalized_trade_text(work_item.search_text());
    const Json attributes = attribute_values(work_item);
    double score = 0.0;

    // 1. Thickness.
    if (const Json& thickness = core::get(attributes, "thickness"); thickness.is_number()) {
        if (const auto stated = title_measurement_mm(text, "厚度|厚")) {
            const double gap = std::abs(core::to_real(thickness) - *stated);
            score += std::max(0.0, LINK_WEIGHTS.thickness_fit - gap / LINK_WEIGHTS.thickness_mm_per_point);
            if (gap < 0.01) score += LINK_WEIGHTS.exact_thickness;
        }
    }

    // 2. Mortar ratio.
    if (const Json& ratio = core::get(attributes, "mortar_ratio"); core::truthy(ratio)) {
        if (core::cached_regex(ratio_pattern(core::as_text(ratio)), Regex::CASELESS)->test(text)) {
            score += LINK_WEIGHTS.mortar_ratio;
        }
    }

    // 3. Families.
    if (shares(family_hits(source, OBJECT_FAMILIES), family_hits(text, OBJECT_FAMILIES))) {
        score += LINK_WEIGHTS.shared_family;
    }

    // 4. Object preference. The quota a retrieval alias of the item names
    // (8-1-121 设备基础 for a lamp-post foundation) is not avoided.
    for (const auto& row : LINK_OBJECT_PREFERENCES) {
        if (row.object != work_item.object) continue;
        if (core::contains(text, row.preferred)) score += LINK_WEIGHTS.preferred_word;
        std::optional<bool> named;
        for (const auto& word : row.avoided) {
            if (!core::contains(text, word) || core::contains(source, word)) continue;
            if (!named) named = named_by_alias(link, work_item);
            if (!*named) score += LINK_WEIGHTS.avoided_word;
        }
        break;
    }

    // 5. Material groups.
    const std::set<std::string> source_materials = family_hits(source, MATERIAL_GROUPS);
    const std::set<std::string> text_materials = family_hits(text, MATERIAL_GROUPS);
    if (shares(source_materials, text_materials)) {
        score += LINK_WEIGHTS.shared_material;
    } else {
        const std::set<std::string> conduits = {"钢导管", "塑料导管", "镀锌钢管"};
        if (shares(source_materials, conduits) && shares(text_materials, conduits)) {
            score += LINK_WEIGHTS.other_conduit;
        }
    }

    // 6. The item's own words.
    for (const std::string* word : {&work_item.action, &work_item.object, &work_item.material, &work_item.location}) {
        if (word->empty()) continue;
        const std::string normalized = normalized_trade_text(*word);
        if (normalized.empty() || !core::contains(text, normalized)) continue;
        score += (*word == work_item.object || *word == work_item.material) ? LINK_WEIGHTS.own_object_word
                                                                            : LINK_WEIGHTS.own_other_word;
    }

    // 7. Source tokens, then the description's own words inside the runs the
    // text does not hold whole, so a variant it names (推拉窗, 单管, 2.5mm)
    // decides a tie before the code order does.
    static const Regex TOKEN(R"([\x{3400}-\x{9FFF}]{2,}|[A-Za-z]+\d*)");
    static const std::set<std::string> DECISIVE_TOKENS = {"埋地", "架空", "冷粘", "明配", "暗配", "热熔", "自粘"};
    auto token_score = [](const std::string& token) {
        if (DECISIVE_TOKENS.count(token) > 0) return LINK_WEIGHTS.decisive_token;
        return std::min<double>(LINK_WEIGHTS.token_cap,
                                LINK_WEIGHTS.token_per_character * static_cast<double>(core::length(token)));
    };
    std::vector<std::string> found_whole;
    for (const auto& match : TOKEN.finditer(source)) {
        const std::string token = core::to_lower(match.view());
        if (!core::contains(text, token)) continue;
        score += token_score(token);
        found_whole.push_back(token);
    }
    static const Regex WORD_CONTENT(R"([\x{3400}-\x{9FFF}\d])");
    for (const std::string& word : source_words(source)) {
        if (core::length(word) < 2 || !WORD_CONTENT.test(word) || !core::contains(text, word)) continue;
        const bool counted = std::any_of(found_whole.begin(), found_whole.end(),
                                         [&](const std::string& token) { return core::contains(token, word); });
        if (!counted) score += token_score(word);
    }

    // 8. Specialisations the item does not ask for.
    for (const char* word : {"防爆", "钢结构", "热缩管", "矿物绝缘", "耐火", "阻燃"}) {
        if (core::contains(text, word) && !core::contains(source, word)) score += LINK_WEIGHTS.unasked_specialisation;
    }

    // 9. Laying methods.
    struct LayingMethod {
        const char* method;
        std::vector<const char*> opposites;
    };
    static const std::vector<LayingMethod> METHODS = {
        {"暗配", {"明配", "吊顶内敷设", "钢结构支架配管", "钢索配管"}},
        {"明配", {"暗配"}},
        {"暗装", {"明装", "落地式"}},
    };
    for (const auto& row : METHODS) {
        if (!core::contains(source, row.method)) continue;
        const bool present = core::contains(text, row.method) ||
                             (std::string_view(row.method) == "暗装" && core::contains(text, "嵌入式"));
        if (present) {
            score += LINK_WEIGHTS.laying_method;
        } else if (std::any_of(row.opposites.begin(), row.opposites.end(),
                               [&](const char* o) { return core::contains(text, o); })) {
            score += LINK_WEIGHTS.opposite_laying_method;
        }
    }

    // 10. Concealed work inside a wall; 11. the structure the run is laid in.
    if (core::contains(source, "墙内") && core::contains(text, "暗配")) score += LINK_WEIGHTS.concealed_in_wall;
    if (core::contains(source, "砖混凝土结构")) {
        score += core::contains(text, "砖混凝土结构") ? LINK_WEIGHTS.structure_named : LINK_WEIGHTS.structure_missing;
    }

    // 12. Aggregates and binders named by the title.
    struct NamedMaterial {
        const char* word;
        std::vector<const char*> source_words;
    };
    static const std::vector<NamedMaterial> NAMED = {
        {"轻骨料", {"轻骨料", "陶粒"}},
        {"毛石", {"毛石"}},
        {"沥青", {"沥青"}},
    };
    for (const auto& row : NAMED) {
        if (!core::contains(text, row.word)) continue;
        const bool asked = std::any_of(row.source_words.begin(), row.source_words.end(),
                                       [&](const char* w) { return core::contains(source, w); });
        score += asked ? LINK_WEIGHTS.named_aggregate : LINK_WEIGHTS.unasked_aggregate;
    }

    // 13. Plain concrete.
    if (core::contains(text, "无筋")) {
        static const Regex REINFORCED(R"(钢筋|有筋)");
        score += REINFORCED.test(source) ? LINK_WEIGHTS.plain_for_reinforced : LINK_WEIGHTS.plain_concrete;
    }

    // 14. Conditions, and the sizes the title prints as its bands, held
    // against the item's sizes as the conditions are.
    const auto ranking = catalogue::rank_conditions(link, catalogue::parse_query_conditions(work_item.search_text()));
    const SizeFit sizes = size_fit(core::get_text_truthy(link, "title"), work_item);
    std::vector<std::string> reasons =
        merged(core::get_text_list(link, "match_reasons"), ranking.reasons, sizes.reasons);
    if (reasons.empty()) reasons.emplace_back(DEFAULT_REASON);
    link["match_reasons"] = core::to_json_list(reasons);
    link["missing_conditions"] =
        core::to_json_list(merged(core::get_text_list(link, "missing_conditions"), ranking.missing, sizes.missing));

    // 15. The conflict gate, judging a main link as the main line.
    const bool main = quota_role_for_link(link, work_item) == "main";
    const std::vector<std::string> hard = semantic_conflicts(work_item, link, main);
    const std::vector<std::string> conflicts = merged(core::get_text_list(link, "conflicts"), ranking.conflicts, hard);
    // A size outside the title's band rules the quota out of the
    // combination, but the quota still names the work the item describes:
    // it is a conflict of the link, not a lower relevance.
    link["conflicts"] = core::to_json_list(merged(conflicts, sizes.conflicts));
    if (!sizes.conflicts.empty()) {
        link[SIZE_CONFLICTS] = core::to_json_list(merged(core::get_text_list(link, SIZE_CONFLICTS), sizes.conflicts));
    }
    if (!hard.empty()) link["hard_conflicts"] = core::to_json_list(hard);

    // 16. What the conditions and the title's sizes add; any conflict, and
    // a quota for another part of the building than the one described, cost.
    score += ranking.score + sizes.score;
    if (!conflicts.empty()) score += LINK_WEIGHTS.any_conflict;
    if (names_other_surface(work_item, detail::title_of(link))) score += LINK_WEIGHTS.other_surface;
    return score;
}

}  // namespace yh::pipeline::detail
