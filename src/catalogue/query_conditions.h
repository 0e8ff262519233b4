#pragma once
// Site shorthand into trade wording, the ten structured conditions of a
// description, and the scoring of a candidate's text against them.
//
// Cost engineers write "水稳", "公分" or "20的JDG" and bury the facts that
// decide a quota (soil class, depth, haul distance, manual or machine work,
// thickness, diameter, grade, cement content, mortar ratio). These are pure
// text functions: they never throw on odd input and never touch the catalogue.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace yh::catalogue {

using Json = core::Json;

struct QueryConditions {
    std::optional<std::string> object_type;  // first object term found
    std::optional<std::string> soil_type;    // "普通土", "坚土" or "砂砾坚土"
    std::optional<double> depth_m;           // excavation depth
    std::optional<double> distance_m;        // haul distance
    std::optional<std::string> method;       // "人工" or "机械"
    std::optional<double> thickness_mm;
    std::optional<double> diameter_mm;
    std::optional<std::string> strength_grade;  // C30, M10, HRB400 (upper case, no blanks)
    std::optional<double> cement_content_percent;
    std::optional<std::string> mortar_ratio;  // "1:3"

    // The ten keys in their fixed order; absent values are null.
    Json to_dict() const;
};

// The score change of one candidate against the conditions, with Chinese
// reasons, missing facts and conflicts (the last two without repeats, first
// occurrence kept). Usable with structured bindings.
struct ConditionRanking {
    double score = 0.0;
    std::vector<std::string> reasons;
    std::vector<std::string> missing;
    std::vector<std::string> conflicts;
};

// Rewrites shorthand into trade wording (屋顶 -> 屋面, 公分 -> cm, a bare size
// on a layer -> its thickness); empty for a blank input. Words keep their
// places, so the result can be compared with a title word for word.
std::string respell_trade_description(std::string_view text);

// The respelling with the trade phrases it implies appended (a cast column
// is also searched as 钢筋混凝土柱, a tree species as 乔木): a search text,
// not a text to compare names in.
std::string normalize_trade_description(std::string_view text);

// The conditions of a description (read on its trade wording, white space removed).
QueryConditions parse_query_conditions(std::string_view description);

// Scores a candidate map (`title`, optional `condition_text`) against the conditions.
ConditionRanking rank_conditions(const Json& candidate, const QueryConditions& conditions);
// The same for a candidate given by its title and condition text (each as
// the map's member would give it: empty when absent).
ConditionRanking rank_title_conditions(std::string_view candidate_title, std::string_view condition_text,
                                       const QueryConditions& conditions);

}  // namespace yh::catalogue
