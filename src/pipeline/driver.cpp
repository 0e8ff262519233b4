#include "pipeline/driver.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <future>
#include <iterator>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "catalogue/knowledge.h"
#include "catalogue/links.h"
#include "catalogue/search.h"
#include "catalogue/store.h"
#include "core/clock.h"
#include "core/number_format.h"
#include "core/text.h"
#include "pipeline/bill_selection.h"
#include "pipeline/capability.h"
#include "pipeline/proposal_assembly.h"
#include "pipeline/result_assembly.h"
#include "pipeline/retrieval_aliases.h"
#include "pipeline/segmentation.h"
#include "pipeline/trade_vocabulary.h"

namespace yh::pipeline {

namespace {

constexpr int MIN_ALIAS_LIMIT = 8;
constexpr const char* LEVELLING_LAYER_QUERY = "细石混凝土找平层 40mm厚";
constexpr const char* ALIAS_CODE_REASON = "施工事项命中清单代码别名";

bool has_bill(const Json& analysis) {
    const Json& proposals = core::get_list(analysis, "proposals");
    return std::any_of(proposals.begin(), proposals.end(),
                       [](const Json& p) { return !core::get_text_truthy(p, "bill_record_id").empty(); });
}

bool no_reliable_match(const Json& analysis) {
    return core::get_text(analysis, "decision_status") == STATUS_NO_RELIABLE_MATCH;
}

// One analysis of the description's work items under one discipline.
class DisciplineAnalysis {
  public:
    DisciplineAnalysis(std::string_view description, std::string quota_edition, std::string standard_edition, int limit,
                       const core::CancelFlag& cancel_event, const SearchFunction& search_fn)
        : description_(description),
          quota_edition_(std::move(quota_edition)),
          standard_edition_(std::move(standard_edition)),
          limit_(limit),
          cancel_(cancel_event),
          search_fn_(search_fn) {}

    Json run(const std::optional<std::string>& discipline) const {
        Segmentation segmentation = segment_description_report(description_, discipline);
        std::vector<ItemSearchResult> pairs = search_items(segmentation.work_items, discipline);
        Json analysis =
            assemble_pricing_result(description_, std::move(pairs), quota_edition_, standard_edition_, discipline);
        if (segmentation.dropped_work_items > 0) {
            const auto dropped = static_cast<long long>(segmentation.dropped_work_items);
            analysis["dropped_work_items"] = dropped;
            Json warnings = Json::array();
            warnings.push_back(dropped_work_items_warning(dropped));
            for (const Json& warning : core::get_list(core::get_map(analysis, "validation"), "warnings")) {
                if (warning != warnings.front()) warnings.push_back(warning);
            }
            analysis["validation"]["warnings"] = std::move(warnings);
        }
        return analysis;
    }

  private:
    // One catalogue search of a work item: its own text first, then its
    // retrieval aliases in order.
    struct ItemQuery {
        std::size_t item;
        std::string text;
        std::optional<std::string> discipline;
        int limit;
    };

    std::vector<ItemQuery> queries_of(std::size_t index, WorkItem& item,
                                      const std::optional<std::string>& discipline) const {
        std::vector<ItemQuery> queries;
        const std::string search_text = item.search_text();
        queries.push_back({index, search_text, discipline, limit_});
        if (search_fn_) return queries;
        const int alias_limit = std::max(limit_, MIN_ALIAS_LIMIT);
        for (const std::string& alias : detail::retrieval_aliases(item)) {
            if (alias != search_text) queries.push_back({index, alias, discipline, alias_limit});
        }
        if (item.object == "找平层" && discipline.value_or("") == "building") {
            queries.push_back({index, LEVELLING_LAYER_QUERY, std::nullopt, alias_limit});
        }
        return queries;
    }

    // The item's searches merged in order, the bill chosen for it and that
    // bill's links.
    Json finish_item(WorkItem& item, std::vector<Json>& searches, const std::optional<std::string>& discipline) const {
        Json result = std::move(searches.front());
        for (std::size_t q = 1; q < searches.size(); ++q) detail::merge_search_results(result, std::move(searches[q]));
        const std::optional<Json> bill = detail::choose_item_bill(item, result);
        if (!search_fn_ && bill) {
            result["links"] = Json(catalogue::load_bill_links({*bill}, quota_edition_, standard_edition_, discipline));
        }
        return result;
    }

    // Every work item's results, in item order. The items and their alias
    // searches are independent, so on the catalogue every search of every
    // item runs side by side (each on its own read-only connection), then each
    // item's searches are merged in their order. The outcome is the one of
    // working through the items one after another, a failure included: the
    // error raised is the one met first in that order, and the cancel flag is
    // tested before each search.
    std::vector<ItemSearchResult> search_items(std::vector<WorkItem>& items,
                                               const std::optional<std::string>& discipline) const {
        std::vector<ItemQuery> queries;
        std::vector<std::size_t> first_query(items.size() + 1, 0);
        for (std::size_t i = 0; i < items.size(); ++i) {
            first_query[i] = queries.size();
            for (ItemQuery& q : queries_of(i, items[i], discipline)) queries.push_back(std::move(q));
        }
        first_query[items.size()] = queries.size();

        std::vector<Json> searched(queries.size());
        std::vector<std::exception_ptr> search_errors(queries.size());
        // After a failure no search of a later item is started: one item
        // after another, none would have been.
        std::atomic<std::size_t> failed_item{items.size()};
        const auto run_query = [&](std::size_t q) {
            if (queries[q].item > failed_item.load()) return;
            try {
                catalogue::raise_if_cancelled(cancel_);
                searched[q] = search(queries[q].text, queries[q].discipline, queries[q].limit);
            } catch (...) {
                search_errors[q] = std::current_exception();
                std::size_t seen = failed_item.load();
                while (queries[q].item < seen && !failed_item.compare_exchange_weak(seen, queries[q].item)) {
                }
            }
        };
        detail::run_side_by_side(search_fn_ ? 0 : queries.size(), queries.size(), run_query);

        // The first item whose searches failed: one item after another, no
        // later item would have been searched.
        std::size_t reached = items.size();
        std::exception_ptr search_error;
        for (std::size_t q = 0; q < queries.size(); ++q) {
            if (search_errors[q]) {
                reached = queries[q].item;
                search_error = search_errors[q];
                break;
            }
        }

        std::vector<Json> results(reached);
        std::vector<std::exception_ptr> finish_errors(reached);
        const auto run_item = [&](std::size_t i) {
            try {
                std::vector<Json> searches(std::make_move_iterator(searched.begin() + first_query[i]),
                                           std::make_move_iterator(searched.begin() + first_query[i + 1]));
                results[i] = finish_item(items[i], searches, discipline);
            } catch (...) {
                finish_errors[i] = std::current_exception();
            }
        };
        detail::run_side_by_side(search_fn_ ? 0 : reached, reached, run_item);
        for (const std::exception_ptr& error : finish_errors) {
            if (error) std::rethrow_exception(error);
        }
        if (search_error) std::rethrow_exception(search_error);

        std::vector<ItemSearchResult> pairs;
        pairs.reserve(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) pairs.emplace_back(std::move(items[i]), std::move(results[i]));
        return pairs;
    }

    Json search(const std::string& text, const std::optional<std::string>& discipline, int limit) const {
        const std::optional<std::string> standard(standard_edition_);
        if (search_fn_) return search_fn_(text, quota_edition_, standard, discipline, limit, cancel_);
        return catalogue::search_catalog(text, quota_edition_, standard, discipline, limit, cancel_);
    }

    std::string_view description_;
    std::string quota_edition_;
    std::string standard_edition_;
    int limit_;
    const core::CancelFlag& cancel_;
    const SearchFunction& search_fn_;
};

}  // namespace

namespace detail {

std::string discipline_name(std::string_view code) {
    if (code.empty()) return "所选";
    for (const auto& [known, label] : DISCIPLINE_LABELS) {
        if (known == code) return label;
    }
    return std::string(code);
}

std::optional<Json> choose_item_bill(const WorkItem& work_item, Json& search_result) {
    // Proposal assembly makes this very choice again on its own copy of the
    // result; asking it here (on a scratch copy, so its hints are written
    // once) keeps the bill whose links are loaded and the proposal's bill one.
    Json scratch = search_result;
    std::optional<Json> chosen = choose_proposal_bill(work_item, scratch);
    if (!chosen || !search_result.contains("bills") || !search_result["bills"].is_array()) return chosen;

    const std::string id = core::get_text(*chosen, "record_id");
    Json* entry = nullptr;
    for (Json& bill : search_result["bills"]) {
        if (bill.is_object() && core::get_text(bill, "record_id") == id) {
            entry = &bill;
            break;
        }
    }
    if (!entry) return chosen;

    const std::vector<std::string> codes = preferred_bill_codes(work_item);
    const bool preferred = std::find(codes.begin(), codes.end(), core::get_text(*entry, "code")) != codes.end();
    const Json& links = core::get_list(search_result, "links");
    const bool linked = std::any_of(links.begin(), links.end(), [&id](const Json& link) {
        return core::get_text(link, "bill_record_id") == id && !core::get_text_truthy(link, "quota_record_id").empty();
    });
    const bool related = core::truthy_at(*entry, "relation_preferred");

    if (preferred) {
        Json probe = *entry;
        (*entry)["proposal_bill_score"] = core::round_half_even(bill_relevance(probe, work_item), 3);
        Json& reasons = (*entry)["match_reasons"];
        if (!reasons.is_array()) reasons = Json::array();
        if (std::find(reasons.begin(), reasons.end(), Json(ALIAS_CODE_REASON)) == reasons.end()) {
            reasons.push_back(ALIAS_CODE_REASON);
        }
    }
    if (preferred || linked || related) (*entry)["relation_preferred"] = true;

    // The copy handed back carries the driver's marks too.
    if (preferred) {
        (*chosen)["proposal_bill_score"] = (*entry)["proposal_bill_score"];
        (*chosen)["match_reasons"] = (*entry)["match_reasons"];
    }
    if (entry->contains("relation_preferred")) (*chosen)["relation_preferred"] = (*entry)["relation_preferred"];
    return chosen;
}

}  // namespace detail

Json analyze_pricing_description(std::string_view description, std::string_view quota_edition,
                                 std::string_view standard_edition, const std::optional<std::string>& discipline,
                                 int limit, const core::CancelFlag& cancel_event, const SearchFunction& search_fn) {
    const CapabilityCheck capability =
        check_capability_request(description, quota_edition, standard_edition, discipline);
    if (capability.answer) return *capability.answer;
    // An edition lock that also names work is analysed under the editions it names.
    const std::string quotas = capability.quota_edition.value_or(std::string(quota_edition));
    const std::string standard = capability.standard_edition.value_or(std::string(standard_edition));

    if (segment_description(description, discipline).empty()) throw core::ValueError("施工描述不能为空");
    const double started = core::monotonic_ms();
    // The first lookup of a verified relation reads the whole knowledge
    // manifest; having it read while the items are searched takes that
    // reading off the first analysis's path. The future waits for it on
    // every way out. Without a thread for it the first lookup reads it.
    std::future<void> knowledge;
    try {
        if (!search_fn) knowledge = std::async(std::launch::async, [] { catalogue::prepare_knowledge(); });
    } catch (const std::system_error&) {
    }
    const std::optional<std::string> inferred = infer_discipline(description);

    const DisciplineAnalysis analysis_of(description, quotas, standard, limit, cancel_event, search_fn);
    const std::optional<std::string> initial = discipline ? discipline : inferred;
    Json analysis = analysis_of.run(initial);

    if (!discipline) {
        std::optional<std::string> detected = inferred;
        if (no_reliable_match(analysis) && !has_bill(analysis)) {
            for (const auto& [code, label] : detail::DISCIPLINE_LABELS) {
                if (initial && *initial == code) continue;
                Json fallback = analysis_of.run(code);
                if (!no_reliable_match(fallback) && core::truthy_at(core::get_map(fallback, "validation"), "valid") &&
                    has_bill(fallback)) {
                    analysis = std::move(fallback);
                    detected = code;
                    break;
                }
            }
        }
        if (detected) {
            analysis["discipline_auto_detected"] = true;
            analysis["discipline_detection_reason"] =
                "已根据施工描述和本地资料匹配自动识别为" + detail::discipline_name(*detected) + "专业。";
        }
    } else if (!has_bill(analysis) && inferred && *inferred != *discipline) {
        Json switched = analysis_of.run(inferred);
        if (!no_reliable_match(switched) && has_bill(switched)) {
            switched["requested_discipline"] = *discipline;
            switched["discipline_auto_switched"] = true;
            switched["discipline_switch_reason"] = "当前" + detail::discipline_name(*discipline) +
                                                   "专业没有可靠清单，已按施工描述切换到" +
                                                   detail::discipline_name(*inferred) + "专业。";
            analysis = std::move(switched);
        }
    }

    Json timing = Json::object();
    timing["local_ms"] = core::round_half_even(core::monotonic_ms() - started, 1);
    analysis["timing"] = std::move(timing);
    return analysis;
}

}  // namespace yh::pipeline
