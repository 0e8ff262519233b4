/*
 * Compares the kinds of work named in a result's description with those named in each ready
 * proposal, and blocks the result when a listed pair clashes. Both texts go through hits_of, which
 * turns them into sets of family names; detect_semantic_contradictions checks the sets against
 * NEGATIVE_CONSTRAINTS, and apply_semantic_guard writes the verdict and withdraws readiness. Apply
 * the guard once per result: a blocked result has no ready proposal left, so a second pass would
 * find no conflict and write PASS over the BLOCK verdict.
 */
#include "ai/contradiction_guard.h"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"

namespace yh::ai {

namespace {

// The guard's own families. Some names match those of the compiler's action
// ontology, but the terms are the guard's and the tables stay apart.
struct Family {
    std::string_view name;
    std::vector<std::string_view> terms;
};

// Built on first use and kept for the life of the program, so the name views collected in Hits
// stay valid. Terms match as substrings: 带土移植 already matches through 移植.
const std::vector<Family>& action_families() {
    static const std::vector<Family> rows = {
        {"transplant", {"移栽", "移植", "带土移植"}},
        {"plant", {"新栽", "栽植", "栽种", "种植"}},
        {"demolish", {"凿除", "拆卸", "拆换", "拆除"}},
        {"install", {"安装", "敷设", "新装", "配管", "铺设"}},
        {"fell", {"伐除", "清除", "砍伐"}},
        {"excavate", {"开挖", "挖土", "挖基坑", "挖沟槽", "机械挖"}},
        {"backfill", {"回填", "夯填", "换填"}},
        {"jacking", {"顶管", "顶进", "顶管施工"}},
        {"water_supply", {"给水", "供水"}},
        {"drainage", {"排水", "污水", "雨水"}},
        {"road_marking", {"划线", "施划标线", "热熔标线", "道路标线"}},
        {"asphalt_paving", {"摊铺沥青", "沥青混凝土路面", "沥青路面"}},
        {"masonry", {"砌筑", "加气块墙", "砌块墙"}},
        {"plaster", {"抹灰", "墙面抹灰", "砂浆抹面"}},
        {"concrete_cast", {"浇筑", "现浇", "混凝土浇筑"}},
    };
    return rows;
}

// Terms overlap, so one word can hit several families: 矩形柱 gives both column and concrete_column,
// and 排水管 gives pipe here and drainage among the actions.
const std::vector<Family>& object_families() {
    static const std::vector<Family> rows = {
        {"tree", {"乔木", "树木", "灌木", "苗木"}},
        {"pipe", {"管", "管道", "排水管", "给水管", "雨水管"}},
        {"column", {"柱", "构造柱", "矩形柱"}},
        {"wall", {"墙体", "外墙", "砌块墙"}},
        {"roof_protection", {"屋面保护层", "细石混凝土保护层"}},
        {"road_marking", {"标线", "热熔线", "道路标线"}},
        {"road_surface", {"路面铺筑", "道路混凝土", "水泥混凝土路面", "沥青路面"}},
        {"concrete_column", {"钢筋混凝土柱", "构造柱", "矩形柱"}},
        {"excavation", {"土方", "基坑", "沟槽"}},
    };
    return rows;
}

// Both family names must be spelled as in the tables above; a row with a name found in neither
// table has no effect.
struct NegativeConstraint {
    std::string_view source;
    std::string_view forbidden;
    std::string_view reason;
};

// Rows work in one direction: a described demolition forbids an installation, but not the reverse,
// which would need its own row. 沥青路面 is a term of both asphalt_paving and road_surface, so for the
// description 道路标线 a proposal with that text breaks two rows and yields two conflicts.
constexpr NegativeConstraint NEGATIVE_CONSTRAINTS[] = {
    {"transplant", "plant", "移植不得解释为新栽植"},
    {"demolish", "install", "拆除/拆换不得解释为安装/新装"},
    {"fell", "plant", "砍伐不得解释为栽植"},
    {"jacking", "column", "顶管不得解释为混凝土柱"},
    {"road_marking", "asphalt_paving", "道路标线不得解释为沥青路面铺筑"},
    {"excavate", "concrete_cast", "基坑开挖不得解释为混凝土浇筑"},
    {"masonry", "plaster", "砌筑不得解释为墙面抹灰"},
    {"roof_protection", "concrete_column", "屋面保护层不得解释为钢筋混凝土柱"},
    {"excavation", "concrete_column", "基坑开挖不得解释为钢筋混凝土柱"},
    {"pipe", "concrete_column", "管道施工不得解释为钢筋混凝土柱"},
    {"road_marking", "road_surface", "道路标线不得解释为道路混凝土路面"},
    {"water_supply", "drainage", "给水不得解释为排水"},
    {"excavate", "backfill", "开挖不得解释为回填"},
};

using Hits = std::set<std::string_view>;

// Expects text that is already lower case and free of spaces, as hits_of prepares it. One matching
// term is enough for a family.
Hits family_hits(const std::vector<Family>& families, const std::string& compact) {
    Hits hits;
    for (const Family& family : families) {
        const bool hit = std::any_of(family.terms.begin(), family.terms.end(), [&](std::string_view term) {
            return core::contains(compact, core::to_lower(term));
        });
        if (hit) hits.insert(family.name);
    }
    return hits;
}

struct TextHits {
    Hits actions;
    Hits objects;
    // Looks in both sets because a forbidden family may be an action (plant) or an object
    // (road_surface).
    bool has(std::string_view family) const { return actions.count(family) || objects.count(family); }
};

// Removing spaces lets a broken-up term match: 移 栽 乔木 becomes 移栽乔木 and gives the action transplant
// and the object tree.
TextHits hits_of(std::string_view text) {
    const std::string compact = core::to_lower(core::remove_spaces(text));
    return {family_hits(action_families(), compact), family_hits(object_families(), compact)};
}

// Decides which hits of the description a constraint's source is looked up in. A name in both
// tables, such as road_marking, counts as an action.
bool is_action_family(std::string_view name) {
    const auto& rows = action_families();
    return std::any_of(rows.begin(), rows.end(), [&](const Family& f) { return f.name == name; });
}

std::string proposal_text(const Json& proposal) {
    std::vector<std::string> parts;
    for (std::string_view key :
         {"bill_title", "bill_feature_description", "bill_work_content", "bill_characteristics", "bill_code"}) {
        parts.push_back(core::get_text(proposal, key));
    }
    for (const Json& line : core::get_list(proposal, "quota_lines")) {
        if (!line.is_object()) continue;
        for (std::string_view key : {"title", "description", "work_content", "condition_text", "code"}) {
            parts.push_back(core::get_text(line, key));
        }
    }
    return core::join(parts, " ");
}

bool is_ready(const Json& proposal) {
    return proposal.is_object() && core::get_text(proposal, "status") == "ready_for_review";
}

Json conflict(std::string_view type, std::string_view source, std::string_view proposal, std::string_view reason) {
    Json out = Json::object();
    out["type"] = std::string(type);
    out["source_family"] = std::string(source);
    out["proposal_family"] = std::string(proposal);
    out["reason"] = std::string(reason);
    return out;
}

}  // namespace

Json detect_semantic_contradictions(const Json& result) {
    Json conflicts = Json::array();
    std::string description = core::get_text_truthy(result, "query");
    if (description.empty()) description = core::get_text_truthy(result, "original_query");
    if (description.empty()) return conflicts;
    const TextHits described = hits_of(description);

    for (const Json& proposal : core::get_list(result, "proposals")) {
        if (!is_ready(proposal)) continue;
        const TextHits proposed = hits_of(proposal_text(proposal));
        for (const NegativeConstraint& row : NEGATIVE_CONSTRAINTS) {
            const Hits& source_hits = is_action_family(row.source) ? described.actions : described.objects;
            // A row is passed over when the description names the forbidden kind too: 移植乔木,种植灌木
            // hits both transplant and plant, so planting in a proposal is no contradiction.
            if (!source_hits.count(row.source) || described.has(row.forbidden)) continue;
            if (proposed.has(row.forbidden)) {
                conflicts.push_back(conflict("ACTION_OBJECT_CONTRADICTION", row.source, row.forbidden, row.reason));
            }
        }
        // Unlike the table row for this pair, this test fires even if the description also names
        // drainage. For 给水排水 a drainage proposal gives this conflict without the table's; for 给水
        // it gives both, with the same reason twice.
        if (described.actions.count("water_supply") && proposed.actions.count("drainage")) {
            conflicts.push_back(
                conflict("DISCIPLINE_ACTION_CONTRADICTION", "water_supply", "drainage", "给水不得解释为排水"));
        }
    }
    return conflicts;
}

Json apply_semantic_guard(Json guarded) {
    Json conflicts = detect_semantic_contradictions(guarded);
    // The flag and the reasons are taken before the conflicts are moved into the verdict, since
    // the list can't be relied on afterwards.
    const bool block = !conflicts.empty();
    std::vector<std::string> reasons;
    for (const Json& c : conflicts) reasons.push_back(core::get_text(c, "reason"));
    if (!guarded.is_object()) guarded = Json::object();
    guarded["semantic_guard"] = Json{{"status", block ? "BLOCK" : "PASS"}, {"conflicts", std::move(conflicts)}};
    if (!block) return guarded;

    if (guarded.contains("proposals") && guarded["proposals"].is_array()) {
        // Readiness is withdrawn from the whole set: with two ready proposals and one conflict,
        // both get that conflict's reason, whichever of them caused it.
        for (Json& proposal : guarded["proposals"]) {
            if (!is_ready(proposal)) continue;
            proposal["status"] = "needs_clarification";
            proposal["confirmed"] = false;
            if (!proposal.contains("hard_conflicts") || !proposal["hard_conflicts"].is_array()) {
                proposal["hard_conflicts"] = Json::array();
            }
            for (const std::string& reason : reasons) proposal["hard_conflicts"].push_back(reason);
            proposal["resolution_reason"] = "SEMANTIC_CONTRADICTION_GUARD";
            proposal["business_status"] = "BILL_CONFIRMED_QUOTA_NEEDS_CLARIFICATION";
        }
    }
    guarded["decision_status"] = "needs_clarification";
    guarded["match_level"] = "medium";
    std::vector<std::string> resolution = core::get_text_list(guarded, "resolution_reasons");
    resolution.push_back("SEMANTIC_CONTRADICTION_GUARD");
    guarded["resolution_reasons"] = core::to_json_list(core::dedupe(resolution));
    return guarded;
}

}  // namespace yh::ai
