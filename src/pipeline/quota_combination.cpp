#include "pipeline/quota_combination.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <iterator>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "catalogue/knowledge.h"
#include "catalogue/parameter_routing.h"
#include "core/number_format.h"
#include "core/regex.h"
#include "core/text.h"
#include "pipeline/clarification.h"
#include "pipeline/conflict_gate.h"
#include "pipeline/lexicon.h"
#include "pipeline/link_relevance.h"
#include "pipeline/machine_links.h"
#include "pipeline/quota_roles.h"
#include "pipeline/size_bands.h"
#include "pipeline/catalogue_names.h"
#include "pipeline/trade_vocabulary.h"

namespace yh::pipeline {

using core::Regex;

const std::vector<Json>& QuotaCombination::role(std::string_view name) const {
    static const std::vector<Json> NONE;
    const auto found = role_links.find(std::string(name));
    return found == role_links.end() ? NONE : found->second;
}

namespace detail {

namespace {

constexpr std::size_t MAX_CONTRASTED_LINKS = 40;
constexpr double LINK_LOOKALIKE_WEIGHT = 100.0;

std::string code_of(const Json& link) { return core::get_text(link, "code"); }

// Quota codes in book order: numeric segments compare as numbers, so 8-2-9
// comes before 8-2-10; other segments compare as text.
bool code_less(const Json& a, const Json& b) {
    const std::vector<std::string> left = core::split(code_of(a), "-");
    const std::vector<std::string> right = core::split(code_of(b), "-");
    for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
        if (left[i] == right[i]) continue;
        const auto x = core::is_digit_text(left[i]) ? core::parse_int(left[i]) : std::nullopt;
        const auto y = core::is_digit_text(right[i]) ? core::parse_int(right[i]) : std::nullopt;
        if (x && y && *x != *y) return *x < *y;
        return left[i] < right[i];
    }
    return left.size() < right.size();
}

// The words the router's missing fields are asked with. `membrane_item`:
// the item is waterproofing, whose 热熔 is a way of laying a membrane; for
// any other trade it is how its parts are joined.
std::string router_field_hint(const std::string& field, const std::vector<std::string>& methods,
                              bool membrane_item) {
    if (field == "construction_method") {
        // Name the methods the routed links were printed for; a membrane's
        // methods keep the membrane wording.
        const bool membrane_methods = std::all_of(methods.begin(), methods.end(), [](const std::string& m) {
            return m == "热熔" || m == "冷粘" || m == "自粘";
        });
        if (membrane_item && membrane_methods) return "候选区分施工方法，请补充热熔法、冷粘法、自粘法或其他实际做法";
        const bool joints = !methods.empty() && std::all_of(methods.begin(), methods.end(), [](const std::string& m) {
            const LexiconEntry* entry = method_words().find(m);
            return entry && entry->value == "connection";
        });
        if (!membrane_item && joints) return "候选区分连接方式，请补充" + core::join(methods, "、") + "或其他连接方法";
        if (methods.empty()) {
            return membrane_item ? "候选区分施工方法，请补充热熔法、冷粘法、自粘法或其他实际做法"
                                 : "候选区分施工方法，请补充实际施工方法";
        }
        return "候选区分施工方法，请补充" + core::join(methods, "、") + "或其他实际做法";
    }
    if (field == "layer_count") return "候选区分防水层数，请补充卷材设计层数";
    if (field == "diameter") return "候选涉及直径分档，请补充公称直径或外径";
    if (field == "height") return "候选涉及高度分档，请补充设计高度";
    if (field == "thickness") return "候选涉及厚度分档，请补充设计厚度";
    if (field == "depth") return "候选涉及深度分档，请补充施工深度";
    if (field == "root_type") return "候选区分带土球或裸根，请补充苗木规格";
    return "PDF关系需要补充参数：" + field;
}

// The construction methods that the routed links ask for and the span does not name.
std::vector<std::string> missing_methods(const std::vector<Json>& links, const std::string& span) {
    std::vector<std::string> methods;
    for (const auto& link : links) {
        for (const auto& condition : core::get_list(link, "parameter_conditions")) {
            if (core::get_text(condition, "field") != "construction_method") continue;
            const std::string method = core::as_text(core::get(condition, "value"));
            if (!method.empty() && !core::contains(span, method)) methods.push_back(method);
        }
    }
    return core::dedupe(methods);
}

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> options) {
    return std::find(options.begin(), options.end(), value) != options.end();
}

bool any_title(const std::vector<Json>& links, const Regex& pattern, std::size_t first = 0) {
    const std::size_t n = first == 0 ? links.size() : std::min(first, links.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (pattern.test(title_of(links[i]))) return true;
    }
    return false;
}

bool any_title_contains(const std::vector<Json>& links, std::string_view word, std::size_t first = 0) {
    const std::size_t n = first == 0 ? links.size() : std::min(first, links.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (core::contains(title_of(links[i]), word)) return true;
    }
    return false;
}

std::string joined_titles(const std::vector<Json>& links) {
    std::vector<std::string> titles;
    titles.reserve(links.size());
    for (const auto& link : links) titles.push_back(title_of(link));
    return core::join(titles, " ");
}

// A whole number from a count attribute (2.0 and "2" read as 2); none when
// the value is no number.
std::optional<long long> whole_number(const Json& value) {
    const auto real = core::to_opt_real(value);
    if (!real || !std::isfinite(*real)) return std::nullopt;
    return static_cast<long long>(std::trunc(*real));
}

bool present(const Json& attributes, std::string_view key) { return !core::get(attributes, key).is_null(); }

// The id a routed link is matched by: its record id, else its quota's.
std::string route_key(const Json& link) {
    std::string key = core::get_text_truthy(link, "record_id");
    if (key.empty()) key = core::get_text_truthy(link, "quota_record_id");
    return key;
}

// Titles that add one layer to a main quota.
const Regex& layer_step() {
    static const Regex LAYER_STEP(R"(每增(?:加)?\s*(?:一|1)\s*(?:层|遍|道)|增加一层|第二层)");
    return LAYER_STEP;
}

// The cement content a title was compiled for, when it states one.
std::optional<double> title_cement_content(std::string_view text, unsigned flags) {
    static const Regex AS_WRITTEN(R"(水泥含量\s*(\d+(?:\.\d+)?)\s*%)");
    static const Regex ANY_CASE(R"(水泥含量\s*(\d+(?:\.\d+)?)\s*%)", Regex::CASELESS);
    const auto m = (flags & Regex::CASELESS ? ANY_CASE : AS_WRITTEN).search(text);
    if (!m) return std::nullopt;
    return core::parse_real(m->str(1));
}

void reorder_links(const WorkItem& item, RoleLinks& role_links) {
    const std::string search_text = item.search_text();
    static const Regex WALL(R"(墙|立面)");
    if (core::contains(search_text, "防水") && WALL.test(search_text)) {
        // A wall membrane is priced by the facade (立面) quotas first.
        for (const char* role : {"main", "adjustment"}) {
            auto found = role_links.find(role);
            if (found == role_links.end()) continue;
            std::stable_sort(found->second.begin(), found->second.end(), [](const Json& a, const Json& b) {
                const bool a_facade = core::contains(title_of(a), "立面");
                const bool b_facade = core::contains(title_of(b), "立面");
                if (a_facade != b_facade) return a_facade;
                return code_less(a, b);
            });
        }
    }
    const auto depth = core::to_opt_real(core::get(attribute_values(item), "depth"));
    if (core::contains(search_text, "沟槽") && depth) {
        // Trench bands that reach the dug depth first, shallowest first; a
        // title without a depth counts as infinitely deep.
        auto found = role_links.find("main");
        if (found != role_links.end()) {
            const double target = *depth * 1000.0;
            auto title_depth = [](const Json& link) {
                return title_measurement_mm(title_of(link), "深度").value_or(std::numeric_limits<double>::infinity());
            };
            std::stable_sort(found->second.begin(), found->second.end(), [&](const Json& a, const Json& b) {
                const double da = title_depth(a);
                const double db = title_depth(b);
                const bool a_short = da < target;
                const bool b_short = db < target;
                if (a_short != b_short) return !a_short;
                return da < db;
            });
        }
    }
}

// One link per role for any item but a cement-stabilised base course.
std::vector<Json> select_by_role(const WorkItem& item, const QuotaCombination& combination) {
    std::vector<Json> selected;
    const std::string& span = item.source_span;
    const Json attributes = attribute_values(item);
    const auto& mains = combination.role("main");
    const auto& adjustments = combination.role("adjustment");

    const Json* main = mains.empty() ? nullptr : &mains.front();
    if (main) selected.push_back(*main);
    const Json no_main;
    const Json& main_quota = main ? *main : no_main;

    const auto layers = whole_number(core::get(attributes, "layers"));
    if (layers && *layers > 1 && !adjustments.empty()) {
        for (const auto& adjustment : adjustments) {
            if (layer_step().test(title_of(adjustment)) && adjustment_matches_main(item, main_quota, adjustment)) {
                Json chosen = adjustment;
                chosen["computed_factor"] = *layers - 1;
                selected.push_back(std::move(chosen));
                break;
            }
        }
    } else if (thickness_mm(item) && !adjustments.empty()) {
        static const Regex THICKNESS_STEP(R"(厚度|厚|增减\s*\d+(?:\.\d+)?\s*(?:mm|毫米|cm|厘米))", Regex::CASELESS);
        for (const auto& adjustment : adjustments) {
            if (!THICKNESS_STEP.test(title_of(adjustment)) || !adjustment_matches_main(item, main_quota, adjustment)) {
                continue;
            }
            const auto factor = thickness_adjustment_factor(item, main_quota, adjustment);
            if (!factor) {
                selected.push_back(adjustment);
            } else if (std::fabs(*factor) > 1e-9) {
                Json chosen = adjustment;
                chosen["computed_factor"] = *factor;
                selected.push_back(std::move(chosen));
            }
            break;
        }
    }

    const auto& transports = combination.role("transport");
    if (present(attributes, "distance") && !transports.empty()) selected.push_back(transports.front());
    const auto& conversions = combination.role("conversion");
    if (core::contains(span, "换算") && !conversions.empty()) selected.push_back(conversions.front());
    const auto& supplements = combination.role("supplement");
    if (core::contains_any(span, {"保护层", "基层处理", "泵送", "模板", "脚手"}) && !supplements.empty()) {
        selected.push_back(supplements.front());
    }
    return selected;
}

// The workflow lines of a cement-stabilised base course and which of its
// missing facts block the proposal.
void select_water_stabilized_base(const WorkItem& item, QuotaCombination& combination) {
    WorkflowSelection selection = water_stabilized_base_selection(item, combination.role_links);
    WorkflowFieldPolicy policy = water_stabilized_base_field_policy(selection.missing_fields, combination.role_links);
    combination.selected = std::move(selection.selected);
    combination.blocking_fields = std::move(policy.blocking_fields);
    combination.suppressed = std::move(policy.suppressed);
    combination.review_notes = std::move(policy.review_notes);

    // A design cement content other than the one the quotas were compiled
    // for changes the mix: then no missing fact may be waved through.
    const Json attributes = attribute_values(item);
    const Json& content = core::get(attributes, "cement_content");
    if (content.is_null()) return;
    const auto quota_content = title_cement_content(joined_titles(combination.role("main")), Regex::NONE);
    const auto input_content = core::to_opt_real(content);
    if (!quota_content || !input_content || std::fabs(*quota_content - *input_content) < 0.01) return;
    std::vector<std::string> blocking = combination.blocking_fields;
    for (const auto& field : selection.missing_fields) blocking.push_back(field);
    combination.blocking_fields = core::dedupe(blocking);
    const auto& missing = selection.missing_fields;
    std::erase_if(combination.suppressed, [&](const Json& record) {
        return std::find(missing.begin(), missing.end(), core::get_text(record, "field")) != missing.end();
    });
}

// The quotas a machine link may be made of: those of the books and chapters
// the bill's own links are drawn from, so the item keeps its trade and its
// work (a water pipe's bill never takes a conduit of the electrical volume, a
// wall tile's never a floor tile or a plaster). A bill without links, or
// links whose codes name no chapter, leaves every quota.
Json quotas_of_books(const std::vector<Json>& bill_links, const Json& quotas) {
    std::set<std::string> books;
    for (const auto& link : bill_links) {
        const std::string book = quota_chapter(link, "quota_record_id");
        if (book.empty()) return quotas;
        books.insert(book);
    }
    if (books.empty()) return quotas;
    Json kept = Json::array();
    for (const auto& quota : quotas) {
        if (quota.is_object() && books.count(quota_chapter(quota, "record_id")) > 0) kept.push_back(quota);
    }
    return kept;
}

Json& hint_list(Json& search_result) {
    Json& hints = search_result["hints"];
    if (!hints.is_array()) hints = Json::array();
    return hints;
}

}  // namespace

std::set<std::string> pipe_families(const WorkItem& work_item) {
    std::set<std::string> pipes;
    for (const auto& family : family_hits(work_item.search_text(), OBJECT_FAMILIES)) {
        if (family == "给水管道" || family == "排水管道") pipes.insert(family);
    }
    return pipes;
}

bool names_pipe_material(const WorkItem& work_item) {
    static const Regex NAMED_PIPE(R"(钢管|塑料管|复合管|铜管|铸铁管|铸铁排水管|柔性铸铁|PPR|PVC|PE管|聚乙烯|HDPE)",
                                  Regex::CASELESS);
    // Material codes are written with or without their hyphen (PP-R, PPR).
    static const Regex CODE_HYPHEN(R"((?<=[A-Za-z])-(?=[A-Za-z]))");
    const std::string span = CODE_HYPHEN.sub(work_item.source_span, "");
    if (NAMED_PIPE.test(span)) return true;
    const std::string folded = core::to_lower(work_item.source_span) + " " + core::to_lower(span);
    for (const LexiconEntry& entry : material_words().entries()) {
        if (entry.value != "塑料" && entry.value != "金属" && entry.value != "复合材料") continue;
        if (core::contains(folded, core::to_lower(entry.word))) return true;
    }
    // Concrete makes a pipe only where the words it opens end on the pipe
    // (钢筋混凝土排水管, 钢筋砼承插管), not where it is a pipe's bed (混凝土管基).
    const std::u32string text = core::to_u32(normalized_trade_text(work_item.source_span));
    for (const LexiconEntry& entry : material_words().entries()) {
        if (entry.value != "混凝土") continue;
        const std::u32string word = core::to_u32(entry.word);
        for (std::size_t at = text.find(word); at != std::u32string::npos; at = text.find(word, at + 1)) {
            std::size_t end = at + word.size();
            while (end < text.size() && core::is_cjk(text[end])) ++end;
            const std::u32string run = text.substr(at + word.size(), end - at - word.size());
            if (run.ends_with(U"管") || run.ends_with(U"管道")) return true;
        }
    }
    return false;
}

QuotaCombination combine_quota_links(const WorkItem& work_item, Json& search_result, const Json& bill,
                                     std::string_view bill_id) {
    QuotaCombination combination;
    const std::string& span = work_item.source_span;
    // A copy: keys written into the search result below may move its members.
    const Json quotas = core::get_list(search_result, "quotas");

    // 1. The bill's links, scored on this work item's own copies.
    std::vector<std::size_t> bill_link_positions;
    std::vector<Json> bill_links;
    if (search_result.is_object() && core::get(search_result, "links").is_array()) {
        Json& links = search_result["links"];
        for (std::size_t i = 0; i < links.size(); ++i) {
            Json& link = links[i];
            if (!link.is_object() || core::as_text(core::get(link, "bill_record_id")) != bill_id) continue;
            link["proposal_score"] = core::round_half_even(link_relevance(link, work_item), 3);
            bill_link_positions.push_back(i);
            bill_links.push_back(link);
        }
    }
    const auto by_score = [](const Json& a, const Json& b) {
        const double sa = core::get_real(a, "proposal_score");
        const double sb = core::get_real(b, "proposal_score");
        if (sa != sb) return sa > sb;
        return code_less(a, b);
    };
    std::stable_sort(bill_links.begin(), bill_links.end(), by_score);
    // Look-alike quotas (…明配… / …暗配…, 平面 / 立面, 人工 / 机械) are told
    // apart by the word each alone holds: one whose word the description
    // writes comes before one whose word it contradicts. Among the best
    // links only, where the choice is made.
    {
        const std::size_t compared = std::min<std::size_t>(bill_links.size(), MAX_CONTRASTED_LINKS);
        std::vector<std::string> titles;
        for (std::size_t i = 0; i < compared; ++i) titles.push_back(detail::title_of(bill_links[i]));
        const std::vector<double> contrast = lookalike_contrast(work_item, titles, LINK_LOOKALIKE_WEIGHT);
        bool changed = false;
        for (std::size_t i = 0; i < compared; ++i) {
            if (contrast[i] == 0.0) continue;
            const double score = core::get_real(bill_links[i], "proposal_score") + contrast[i];
            bill_links[i]["proposal_score"] = core::round_half_even(score, 3);
            // The result's own copy of the link shows the same score.
            const Json& id = core::get(bill_links[i], "record_id");
            for (const std::size_t position : bill_link_positions) {
                Json& original = search_result["links"][position];
                if (core::get(original, "record_id") == id)
                    original["proposal_score"] = bill_links[i]["proposal_score"];
            }
            changed = true;
        }
        if (changed) std::stable_sort(bill_links.begin(), bill_links.end(), by_score);
    }

    // 2. Reviewed, conflict-free links with a quota.
    std::vector<Json> viable;
    for (const auto& link : bill_links) {
        if (core::truthy_at(link, "conflicts") || !core::truthy_at(link, "quota_record_id")) continue;
        if (core::get(link, "review_status") != "VERIFIED") continue;
        viable.push_back(link);
    }

    // 3-4. Machine links: forced for trades whose catalogue links mislead,
    // otherwise only when no reviewed main link serves.
    static const Regex PIPE_MATERIAL(R"(PPR|PVC|PE管|HDPE|聚乙烯|铸铁排水管|柔性铸铁|镀锌钢管)", Regex::CASELESS);
    const bool forced_pipes = !pipe_families(work_item).empty() && PIPE_MATERIAL.test(span);
    const bool forced_special =
        is_one_of(work_item.object, {"桥架", "线槽", "坐便器", "雨水口", "沥青路面", "红叶石楠球"}) ||
        core::contains(span, "透水砖");
    const bool forced = forced_pipes || forced_special;
    const bool has_main = std::any_of(viable.begin(), viable.end(),
                                      [&](const Json& link) { return quota_role_for_link(link, work_item) == "main"; });
    if (forced || !has_main) {
        // Where the trade is not one whose catalogue links mislead, the
        // quotas the catalogue links to the bill, though unreviewed, lead.
        std::set<std::string> own_links;
        if (!forced) {
            for (const auto& link : bill_links) {
                if (core::truthy_at(link, "conflicts")) continue;
                if (const std::string id = core::get_text_truthy(link, "quota_record_id"); !id.empty()) {
                    own_links.insert(id);
                }
            }
        }
        MachineLinks machine = machine_relation_links(work_item, bill, quotas_of_books(bill_links, quotas), own_links);
        if (!machine.links.empty()) {
            search_result["relation_candidates"] = Json(machine.candidates);
            search_result["machine_relation_candidates"] = Json(machine.links);
            std::vector<Json> next = std::move(machine.links);
            if (forced) {
                for (const auto& link : viable) {
                    if (quota_role_for_link(link, work_item) != "main") next.push_back(link);
                }
            }
            viable = std::move(next);
        }
    }

    // 5. The parameter router keeps the links whose printed conditions the
    // item meets; the bill's links show how they were routed.
    Json candidates = Json::array();
    for (const auto& link : viable) candidates.push_back(link);
    const catalogue::ParameterRoute route = catalogue::route_parameter_candidates(work_item.to_dict(), candidates);
    viable = route.allowed;
    std::map<std::string, const Json*> routed;
    for (const auto& link : route.allowed) {
        if (const std::string key = route_key(link); !key.empty()) routed[key] = &link;
    }
    for (const auto& link : route.excluded) {
        if (const std::string key = route_key(link); !key.empty()) routed[key] = &link;
    }
    for (const std::size_t position : bill_link_positions) {
        Json& link = search_result["links"][position];
        const auto found = routed.find(route_key(link));
        if (found == routed.end()) continue;
        const Json& routed_link = *found->second;
        link["parameter_route_status"] = core::get(routed_link, "parameter_route_status");
        link["parameter_route_missing_fields"] = core::get_list(routed_link, "parameter_route_missing_fields");
        link["parameter_route_conflicts"] = core::get_list(routed_link, "parameter_route_conflicts");
    }
    combination.parameter_router = route.to_dict();
    search_result["parameter_router"] = combination.parameter_router;

    // 6. Staging links of the cement-stabilised base workflow.
    MachineLinks staging = water_machine_relation_links(work_item, bill, quotas, viable);
    if (!staging.links.empty()) {
        Json& relation_candidates = search_result["relation_candidates"];
        if (!relation_candidates.is_array()) relation_candidates = Json::array();
        for (auto& candidate : staging.candidates) relation_candidates.push_back(std::move(candidate));
        search_result["machine_relation_candidates"] = Json(staging.links);
        for (auto& link : staging.links) viable.push_back(std::move(link));
    }

    // 7-8. Role lists, re-ordered where the trade needs it.
    for (const auto& link : viable) combination.role_links[quota_role_for_link(link, work_item)].push_back(link);
    reorder_links(work_item, combination.role_links);
    combination.viable_links = std::move(viable);

    // 9-10. One line per role, or the workflow lines.
    if (is_water_stabilized_base(work_item)) {
        select_water_stabilized_base(work_item, combination);
    } else {
        combination.selected = select_by_role(work_item, combination);
    }
    if (combination.role("main").empty()) {
        for (const auto& link : bill_links) {
            const std::vector<std::string> sizes = core::get_text_list(link, SIZE_CONFLICTS);
            if (sizes.empty()) continue;
            combination.size_note = "所选清单的定额均按规格分档，本项不在其分档内（" + sizes.front() +
                                    "），未给出定额，请人工确定。";
            break;
        }
    }
    return combination;
}

void drop_conflicting_links(const WorkItem& work_item, Json& search_result, QuotaCombination& combination) {
    std::vector<Json> kept;
    for (auto& link : combination.selected) {
        const bool main = quota_role_for_link(link, work_item) == "main";
        const auto conflicts = semantic_conflicts(work_item, link, main);
        if (conflicts.empty()) {
            kept.push_back(std::move(link));
            continue;
        }
        Json& hints = hint_list(search_result);
        for (std::size_t i = 0; i < conflicts.size() && i < 2; ++i) {
            hints.push_back("定额候选与施工对象不一致，已安全隐藏：" + conflicts[i]);
        }
    }
    combination.selected = std::move(kept);
}

namespace {

// What a selection check reads of the item and the combination, and the
// hints the checks have written so far.
struct CheckState {
    const WorkItem& item;
    const Json& search_result;
    const Json& bill;
    QuotaCombination& combination;
    const std::string& span;
    const std::string& object;
    std::set<std::string> families;
    Json attributes;
    bool base;       // the cement-stabilised base workflow, which asks its own facts
    bool transport;  // the transport of that workflow's mix
    const std::vector<Json>& mains;
    std::vector<Json>& selected;
    std::vector<std::string> hints;

    bool has_family(std::string_view family) const { return families.count(std::string(family)) > 0; }
    void add(std::string text) { hints.push_back(std::move(text)); }
    // A check that clears the selection has just added the fact it misses.
    void clear() {
        if (!hints.empty()) combination.clearing_hints.push_back(hints.back());
        selected.clear();
    }
};

// A check of the common shape. It applies to an item of one of `objects`
// (any object when none is given), of `family` when one is given and not of
// `not_family`, whose text writes every `triggers` pattern; with
// `main_titles`, only where a main quota's title matches it, and with
// `needs_main`, only where there is a main quota at all. It then asks with
// `hint` unless the text writes every `answers` pattern. `clears` empties the
// selection: no quota is proposed until the fact is known. Patterns are read
// without regard to letter case (SBS, sbs).
struct TextCheck {
    std::array<std::string_view, 4> objects{};
    std::string_view family{};
    std::string_view not_family{};
    std::array<std::string_view, 2> triggers{};
    std::array<std::string_view, 2> answers{};
    std::string_view main_titles{};
    bool needs_main = false;
    std::string_view hint{};
    bool clears = false;
};

// A check of its own shape.
using CheckProcedure = void (*)(CheckState&);

// One selection check: a row of the common shape or a procedure.
struct SelectionCheck {
    TextCheck text{};
    CheckProcedure procedure = nullptr;
};

// The fields the published relations need and the item does not give.
void missing_relation_fields(CheckState& state) {
    for (const auto& field : core::get_text_list(state.combination.parameter_router, "missing_fields")) {
        if (state.base &&
            is_one_of(field, {"thickness", "curing_method", "paving_method", "cement_content", "transport_distance"})) {
            continue;  // the workflow asks these itself
        }
        state.add(router_field_hint(field,
                                    field == "construction_method"
                                        ? missing_methods(state.combination.viable_links, state.span)
                                        : std::vector<std::string>{},
                                    state.has_family("防水")));
    }
}

// The text gives only a bill code.
void only_bill_code(CheckState& state) {
    static const Regex WHOLE_CODE(R"(\s*\d{9,12}(?:-\d{3})?\s*)");
    static const Regex SOME_CODE(R"((?<!\d)\d{9,12}(?:-\d{3})?(?!\d))");
    const WorkItem& item = state.item;
    if (WHOLE_CODE.fullmatch(state.span) ||
        (SOME_CODE.test(state.span) && item.object.empty() && item.action.empty() && item.material.empty())) {
        state.add("只提供了清单编码，请补充会影响定额组合的施工做法和规格");
    }
}

// Machine excavation: the selection keeps only excavator lines, and the
// bucket size is asked.
void machine_excavation(CheckState& state) {
    if (!is_one_of(state.object, {"土方", "沟槽土方"}) || !core::contains(state.span, "机械")) return;
    static const Regex EXCAVATOR(R"(挖掘机|机械挖)");
    if (!state.selected.empty() && !any_title(state.selected, EXCAVATOR)) state.selected.clear();
    static const Regex BUCKET(R"(斗容量\s*\d)");
    if (!BUCKET.test(state.span)) state.add("机械设备规格未明确，请补充挖掘机斗容量");
}

void pipe_material(CheckState& state) {
    if ((state.has_family("给水管道") || state.has_family("排水管道")) && !names_pipe_material(state.item)) {
        state.add("给排水管材未明确，请补充钢管、塑料管或复合管等真实管材");
    }
}

// Layers the selection gives no increment line for.
void layers_without_increment(CheckState& state) {
    const long long count = whole_number(core::get(state.attributes, "layers")).value_or(1);
    static const Regex TWO_LAYERS(R"([二两2]\s*(?:层|遍|道))");
    static const Regex THREE_LAYERS(R"([三3]\s*(?:层|遍|道))");
    const std::string titles = joined_titles(state.selected);
    const bool covered = (count == 2 && TWO_LAYERS.test(titles)) || (count == 3 && THREE_LAYERS.test(titles));
    if (count > 1 && !covered && !any_title(state.selected, layer_step()) &&
        !is_one_of(state.object, {"防水", "防水层", "水池防水"}) && !state.base) {
        state.add("候选未形成层数增减项，请确认设计遍数如何组合");
    }
}

void road_slab_thickness(CheckState& state) {
    static const Regex THICK(R"(厚度|厚)");
    if (state.has_family("道路路面") && !state.transport && !thickness_mm(state.item) &&
        any_title(state.mains, THICK)) {
        state.add("水泥混凝土路面厚度未明确，会影响厚度增减定额组合");
    }
}

// A main quota priced at a stated thickness beside a per-thickness increment
// linked to the same bill: without the design thickness the combination
// would assume the main's, so it is asked.
void thickness_steps_unknown(CheckState& state) {
    static const Regex MAIN_THICKNESS(R"(厚度?\s*\d+(?:\.\d+)?\s*(?:mm|cm|毫米|厘米))", Regex::CASELESS);
    static const Regex THICKNESS_STEP(R"(厚度?每增减|每增减\s*\d+(?:\.\d+)?\s*(?:mm|cm|毫米|厘米))", Regex::CASELESS);
    if (state.base || state.transport || thickness_mm(state.item) || !any_title(state.mains, MAIN_THICKNESS)) return;
    if (std::any_of(state.hints.begin(), state.hints.end(),
                    [](const std::string& hint) { return core::contains(hint, "厚度"); })) {
        return;
    }
    const std::string code = core::get_text(state.bill, "code");
    const Json& links = core::get_list(state.search_result, "links");
    const bool steps = std::any_of(links.begin(), links.end(), [&](const Json& link) {
        return link.is_object() && core::get_text(link, "bill_code") == code &&
               (THICKNESS_STEP.test(core::get_text(link, "title")) ||
                THICKNESS_STEP.test(core::get_text(link, "condition_text")));
    });
    if (steps) state.add("设计厚度未明确，会影响厚度增减定额组合，请补充设计厚度");
}

// Methods and materials the main options differ by: the facet words among
// the first main titles, asked where the text writes none of them.
void facets_the_mains_differ_by(CheckState& state, std::initializer_list<const char*> words, std::size_t first,
                                const std::string& what) {
    std::vector<std::string> found;
    for (const char* word : words) {
        if (any_title_contains(state.mains, word, first)) found.emplace_back(word);
    }
    if (found.size() < 2 || core::contains_any(state.span, found)) return;
    const std::vector<std::string> shown(found.begin(), found.begin() + std::min<std::size_t>(4, found.size()));
    state.add("候选区分" + core::join(shown, "/") + what + "，请补充" + what);
}

void methods_the_mains_differ_by(CheckState& state) {
    facets_the_mains_differ_by(state, {"热熔", "冷粘", "自粘", "明配", "暗配", "人工", "机械"}, 12, "施工方法");
}

void materials_the_mains_differ_by(CheckState& state) {
    facets_the_mains_differ_by(state, {"钢管", "钢导管", "塑料管", "铜芯", "铝芯"}, 30, "材料类型");
}

void cable_section(CheckState& state) {
    if (core::contains(state.object, "电缆") && !core::contains(state.span, "截面") &&
        any_title_contains(state.mains, "截面", 30)) {
        state.add("候选涉及电缆截面分档，请补充电缆截面");
    }
}

// A lighting distribution box's half-perimeter: from its two sides, or as a
// band the text names.
void lighting_box_size(CheckState& state) {
    static const Regex LIGHTING_BOX(R"(户内照明配电箱|照明配电箱.*回路)");
    if (state.object == "配电箱" && LIGHTING_BOX.test(state.span) && !item_size(state.item, "half_perimeter") &&
        any_title_contains(state.mains, "半周长")) {
        state.add("配电箱半周长分档需要箱体尺寸，请补充箱体宽度和高度");
        state.clear();
    }
}

// A rain inlet's type, asked in the words the main quotas are printed by:
// where they are printed by their grates (单箅, 双箅) and the text names
// them, the type is given.
void rain_inlet_type(CheckState& state) {
    static const Regex INLET_RAISE(R"(升高|抬高|提高|加固)");
    static const Regex GRATE_COUNT(R"(单箅|双箅|多箅)");
    static const Regex INLET_TYPE(R"(平箅式|联合式)");
    const std::vector<Json>& mains = state.mains;
    const bool by_grates = !mains.empty() && std::all_of(mains.begin(), mains.end(), [](const Json& link) {
        const std::string title = detail::title_of(link);
        return GRATE_COUNT.test(title) && !INLET_TYPE.test(title);
    });
    const bool type_given = by_grates ? GRATE_COUNT.test(state.span) : INLET_TYPE.test(state.span);
    if (state.object == "雨水口" && !INLET_RAISE.test(state.span) && !type_given) {
        state.add("雨水口型式未明确，请补充平箅式或联合式");
        state.clear();
    }
}

// A root ball's size, which the quotas of balled plants are banded by.
constexpr std::string_view ROOT_BALL_PATTERN = R"(土球(?:直径)?\s*\d|土坨\s*\d|根坨(?:直径)?\s*\d)";

// Transplanting a tree: the stages of the work, and the root ball its
// quotas are banded by.
void transplanting(CheckState& state) {
    static const Regex TRANSPLANT(R"(移植|移栽|移乔)");
    static const Regex ROOT_BALL(ROOT_BALL_PATTERN);
    if ((state.item.action == "移栽" || TRANSPLANT.test(state.span)) && is_one_of(state.object, {"乔木", "香樟"})) {
        state.add("移植工作范围需明确起挖、运输和栽植阶段");
        if (!ROOT_BALL.test(state.span)) state.add("移植乔木候选按土球直径分档，请补充土球规格");
        state.clear();
    }
}

void beam_slab_without_main(CheckState& state) {
    if (state.object == "有梁板" && state.selected.empty()) {
        state.add("当前目录未检出普通有梁板主体定额，请确认是否为普通实心板或带空心管、叠合箱等特殊构造");
    }
}

// A storm manhole for which only depth increments were found.
void storm_manhole_without_main(CheckState& state) {
    if (state.object == "雨水检查井" && state.combination.role("main").empty()) {
        state.add("当前仅检出井深增减项，不能作为主项；请补充检查井型式或标准图号以检索基础井室");
    }
}

// Indoor hydrant boxes the quota book of the request lacks.
void hydrant_without_main(CheckState& state) {
    if (core::contains(state.span, "消火栓") && state.mains.empty()) {
        const std::string edition = core::get_text_truthy(state.search_result, "quota_edition", "2025");
        state.add("本地" + edition + "定额目录未检出室内消火栓箱安装主子目，请人工提供定额编码或原书页");
    }
}

void electrofusion_sewer_without_line(CheckState& state) {
    static const Regex ELECTROFUSION(R"(电熔)");
    if (state.object != "污水管" || !ELECTROFUSION.test(state.span) || any_title_contains(state.selected, "电熔")) {
        return;
    }
    std::string discipline = "市政";
    for (const auto& [code, label] : DISCIPLINE_LABELS) {
        if (state.item.discipline && *state.item.discipline == code) discipline = label;
    }
    const auto diameter = core::to_opt_real(core::get(state.attributes, "diameter"));
    const std::string size = diameter ? "DN" + core::fmt_g(*diameter) : "";
    state.add("本地" + discipline + "定额目录未检出" + size + "电熔污水管安装主子目，请人工提供定额编码或原书页");
    state.clear();
}

// The material the item names shows in no selected line.
void material_not_shown(CheckState& state) {
    const WorkItem& item = state.item;
    if (item.material.empty() || item.material == "涂料" || state.selected.empty()) return;
    const std::string material = normalized_trade_text(item.material);
    const std::set<std::string> groups = family_hits(material, MATERIAL_GROUPS);
    const bool shown = std::any_of(state.selected.begin(), state.selected.end(), [&](const Json& link) {
        const std::string text = normalized_trade_text(core::join(
            {title_of(link), core::get_text(link, "bill_title"), core::get_text(link, "work_content")}, " "));
        if (core::contains(text, material)) return true;
        for (const auto& group : family_hits(text, MATERIAL_GROUPS)) {
            if (groups.count(group)) return true;
        }
        return false;
    });
    if (!shown) state.add("定额标题未重复材料“" + item.material + "”，请结合清单特征与工作内容复核");
}

// An area bill against a volume quota (or back) without a thickness.
void thickness_conversion(CheckState& state) {
    const auto selected_main = std::find_if(state.selected.begin(), state.selected.end(), [&](const Json& link) {
        return quota_role_for_link(link, state.item) == "main";
    });
    if (selected_main != state.selected.end() && !state.transport &&
        requires_thickness_conversion(core::get(state.bill, "unit"), core::get(*selected_main, "unit")) &&
        !thickness_mm(state.item)) {
        state.add("清单与定额计量维度需按厚度换算，请补充设计厚度");
    }
}

// The selection checks in the order they are tried: the hints keep this order.
const SelectionCheck SELECTION_CHECKS[] = {
    {.procedure = missing_relation_fields},
    {.procedure = only_bill_code},
    {.text = {.triggers = {R"(材料(?:还没定|没定|未定|不确定|待定)|不知道.*材料)"},
              .hint = "防水材料尚未确定，请补充卷材、涂膜或砂浆防水类型"}},
    {.text = {.objects = {"脚手架"},
              .answers = {R"(单排|双排|外挑|悬挑|满堂|高度|\d+(?:\.\d+)?\s*m)"},
              .hint = "脚手架类型、单双排和搭设高度未明确"}},
    {.procedure = machine_excavation},
    // A lamp's size, or a twin-tube fitting, which its quotas need no size for.
    {.text = {.family = "灯具",
              .answers = {R"(直径|规格|250|300|350|方形|矩形|圆球|半圆球|双管.*(?:荧光灯|LED)|(?:荧光灯|LED).*双管)"},
              .needs_main = true,
              .hint = "灯具灯罩直径或外形规格未明确，请补充灯具规格"}},
    {.text = {.family = "防水",
              .triggers = {R"(卷材|SBS|改性沥青)"},
              .answers = {R"(热熔|冷粘|自粘|热风焊接)"},
              .main_titles = R"(热熔|冷粘|自粘|热风焊接)",
              .hint = "防水卷材施工方法未明确，请补充热熔法、冷粘法或自粘法"}},
    {.text = {.objects = {"乔木", "灌木"},
              .answers = {R"(胸径|地径|冠幅|土球|裸根)"},
              .hint = "候选涉及苗木土球或胸径规格，请补充苗木规格"}},
    {.procedure = pipe_material},
    {.procedure = layers_without_increment},
    {.procedure = road_slab_thickness},
    {.procedure = thickness_steps_unknown},
    {.text = {.family = "桥架",
              .not_family = "电力电缆",
              .answers = {R"(钢制|铝合金|玻璃钢|不锈钢)", R"(槽式|梯式|托盘式|组合式)"},
              .hint = "桥架材质和结构类型未明确，请补充钢制、铝合金、玻璃钢以及槽式、梯式或托盘式做法",
              .clears = true}},
    {.text = {.triggers = {"消火栓"},
              .answers = {R"(明装|暗装|半暗装)", R"(单栓|双栓|双阀)"},
              .hint = "消火栓明装或暗装以及单栓或双栓配置未明确"}},
    {.procedure = methods_the_mains_differ_by},
    {.procedure = materials_the_mains_differ_by},
    {.procedure = cable_section},
    {.procedure = lighting_box_size},
    {.text = {.objects = {"配电箱"},
              .triggers = {R"(暗装.*壁挂|壁挂.*暗装)"},
              .hint = "暗装与壁挂明装安装方式互相冲突，请确认真实安装方式",
              .clears = true}},
    // A soil class (一二类土, 三类土) answers it as much as the books' 普通土 / 坚土.
    {.text = {.objects = {"接地极"},
              .answers = {R"(普通土|坚土|土质|土类别|[一二三四]类土)"},
              .hint = "候选按普通土或坚土分档，请补充接地极施工土类别",
              .clears = true}},
    {.text = {.objects = {"传力杆"},
              .answers = {R"(带套筒|不带套筒)"},
              .hint = "传力杆是否带套筒会改变主定额，请确认是否带套筒"}},
    {.procedure = rain_inlet_type},
    {.text = {.objects = {"人行道"},
              .triggers = {"花岗岩"},
              .answers = {R"(干硬性砂浆|水泥砂浆|砂浆垫层|砂浆结合层|浆垫|干铺)"},
              .hint = "花岗岩人行道铺装和结合层做法未明确，请补充砂浆、干铺或其他实际做法",
              .clears = true}},
    {.text = {.objects = {"人行道"},
              .triggers = {"花岗岩", "干硬性砂浆"},
              .answers = {R"((?:垫层|结合层|砂浆)厚(?:度)?\s*\d)"},
              .hint = "石材板厚不等于铺装结构总厚度，请补充砂浆结合层厚度",
              .clears = true}},
    {.text = {.objects = {"人行道"},
              .triggers = {"透水砖"},
              .answers = {R"(砂垫|水泥砂浆|干硬性砂浆|座浆)"},
              .hint = "透水砖基层不能替代结合层，请补充砂垫或水泥砂浆等铺装做法",
              .clears = true}},
    {.text = {.objects = {"防水", "防水层", "水池防水"},
              .triggers = {R"(涂料|涂膜)"},
              .answers = {R"(厚(?:度)?\s*\d|\d+(?:\.\d+)?\s*(?:mm|毫米)厚)"},
              .main_titles = R"(厚\s*\d|\d+(?:\.\d+)?\s*mm厚)",
              .hint = "防水涂层遍数不能替代设计厚度，请补充涂膜设计厚度",
              .clears = true}},
    {.text = {.objects = {"土方", "沟槽土方"},
              .answers = {R"(一二类土|三类土|四类土|普通土|坚土)"},
              .hint = "候选涉及土类分档，请补充土类别"}},
    {.procedure = transplanting},
    {.text = {.objects = {"乔木", "灌木", "香樟", "红叶石楠球"},
              .triggers = {R"(带土球|石楠球|香樟)"},
              .answers = {ROOT_BALL_PATTERN},
              .hint = "候选按苗木土球直径分档，请补充土球规格",
              .clears = true}},
    {.procedure = beam_slab_without_main},
    {.procedure = storm_manhole_without_main},
    {.procedure = hydrant_without_main},
    {.procedure = electrofusion_sewer_without_line},
    {.procedure = material_not_shown},
    {.procedure = thickness_conversion},
};

constexpr std::size_t CHECK_COUNT = std::size(SELECTION_CHECKS);

// The patterns of one text check, compiled.
struct CompiledCheck {
    std::vector<Regex> triggers;
    std::vector<Regex> answers;
    std::optional<Regex> main_titles;
};

const std::vector<CompiledCheck>& compiled_checks() {
    static const std::vector<CompiledCheck> compiled = [] {
        std::vector<CompiledCheck> out(CHECK_COUNT);
        for (std::size_t i = 0; i < CHECK_COUNT; ++i) {
            const TextCheck& check = SELECTION_CHECKS[i].text;
            for (std::string_view pattern : check.triggers) {
                if (!pattern.empty()) out[i].triggers.emplace_back(pattern, Regex::CASELESS);
            }
            for (std::string_view pattern : check.answers) {
                if (!pattern.empty()) out[i].answers.emplace_back(pattern, Regex::CASELESS);
            }
            if (!check.main_titles.empty()) out[i].main_titles.emplace(check.main_titles, Regex::CASELESS);
        }
        return out;
    }();
    return compiled;
}

void run_text_check(const TextCheck& check, const CompiledCheck& patterns, CheckState& state) {
    // The unused places of `objects` are empty and name no object.
    const bool object_named =
        check.objects.front().empty() ||
        (!state.object.empty() &&
         std::find(check.objects.begin(), check.objects.end(), state.object) != check.objects.end());
    if (!object_named) return;
    if (!check.family.empty() && !state.has_family(check.family)) return;
    if (!check.not_family.empty() && state.has_family(check.not_family)) return;
    for (const Regex& trigger : patterns.triggers) {
        if (!trigger.test(state.span)) return;
    }
    if (check.needs_main && state.mains.empty()) return;
    if (patterns.main_titles && !any_title(state.mains, *patterns.main_titles)) return;
    // A check with no answers asks wherever it applies (a clash the text writes).
    const bool answered =
        !patterns.answers.empty() && std::all_of(patterns.answers.begin(), patterns.answers.end(),
                                                 [&](const Regex& answer) { return answer.test(state.span); });
    if (answered) return;
    state.add(std::string(check.hint));
    if (check.clears) state.clear();
}

}  // namespace

std::vector<std::string> selection_check_hints(const WorkItem& work_item, const Json& search_result, const Json& bill,
                                               QuotaCombination& combination) {
    combination.clearing_hints.clear();
    CheckState state{.item = work_item,
                     .search_result = search_result,
                     .bill = bill,
                     .combination = combination,
                     .span = work_item.source_span,
                     .object = work_item.object,
                     .families = family_hits(work_item.search_text(), OBJECT_FAMILIES),
                     .attributes = attribute_values(work_item),
                     .base = is_water_stabilized_base(work_item),
                     .transport = is_water_stabilized_transport(work_item),
                     .mains = combination.role("main"),
                     .selected = combination.selected,
                     .hints = {}};
    const std::vector<CompiledCheck>& compiled = compiled_checks();
    for (std::size_t i = 0; i < CHECK_COUNT; ++i) {
        const SelectionCheck& check = SELECTION_CHECKS[i];
        if (check.procedure != nullptr) {
            check.procedure(state);
        } else {
            run_text_check(check.text, compiled[i], state);
        }
    }
    return std::move(state.hints);
}

}  // namespace detail

}  // namespace yh::pipeline
