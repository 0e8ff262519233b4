#include "pipeline/driver.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <iterator>
#include <set>
#include <utility>
#include <vector>

#include "catalogue/knowledge.h"
#include "catalogue/links.h"
#include "catalogue/scans/name_index.h"
#include "catalogue/search.h"
#include "catalogue/store.h"
#include "core/clock.h"
#include "core/number_format.h"
#include "core/text.h"
#include "core/workers.h"
#include "pipeline/capability.h"
#include "pipeline/catalogue_object.h"
#include "pipeline/catalogue_work_names.h"
#include "pipeline/item_discipline.h"
#include "pipeline/recognition.h"
#include "pipeline/result_assembly.h"
#include "pipeline/retrieval_aliases.h"
#include "pipeline/segmentation.h"
#include "pipeline/trade_vocabulary.h"

namespace yh::pipeline {

namespace {

constexpr int MIN_ALIAS_LIMIT = 8;
constexpr const char* LEVELLING_LAYER_QUERY = "细石混凝土找平层 40mm厚";

bool has_bill(const Json& analysis) {
    const Json& proposals = core::get_list(analysis, "proposals");
    return std::any_of(proposals.begin(), proposals.end(),
                       [](const Json& p) { return !core::get_text_truthy(p, "bill_record_id").empty(); });
}

bool no_reliable_match(const Json& analysis) {
    return core::get_text(analysis, "decision_status") == STATUS_NO_RELIABLE_MATCH;
}

// Each work item is searched and judged under its own discipline: a
// description may mix trades ("…矩形柱；…电线管暗配"). A discipline given
// by the caller holds for every item. Otherwise an item takes the discipline
// its own words point to; failing that, the one discipline of the bills whose
// names it writes (found by a search over every discipline); failing that,
// the description's.
class ItemAnalysis {
  public:
    ItemAnalysis(std::string_view description, std::string quota_edition, std::string standard_edition, int limit,
                 const core::CancelFlag& cancel_event, const SearchFunction& search_fn, std::string_view search_terms)
        : description_(description),
          quota_edition_(std::move(quota_edition)),
          standard_edition_(std::move(standard_edition)),
          limit_(limit),
          cancel_(cancel_event),
          search_fn_(search_fn),
          search_terms_(search_terms) {}

    // The work items with their disciplines and search results. `given` is
    // the caller's discipline; `inferred` the description's.
    // `by_fit`, when given, receives per item whether its discipline is
    // only that of the bill it fits best over every discipline.
    std::vector<ItemSearchResult> search(const std::optional<std::string>& given,
                                         const std::optional<std::string>& inferred, Segmentation& segmentation,
                                         std::vector<bool>* by_fit = nullptr) const {
        // With the catalogue, its names tell two works written side by side
        // from one work and its property.
        const std::shared_ptr<const WorkNames> names =
            search_fn_ ? nullptr : detail::catalogue_work_names(catalogue::name_index(standard_edition_));
        segmentation = segment_description_report(description_, given, names.get());
        std::vector<WorkItem>& items = segmentation.work_items;
        std::vector<bool> open(items.size(), false);
        // Items whose discipline the quotas' sizes or materials gave.
        std::vector<bool> weighed(items.size(), false);
        const auto index = search_fn_ ? nullptr : catalogue::name_index(standard_edition_);
        const auto forms = detail::bill_forms(index);
        if (forms) {
            for (WorkItem& item : items) detail::read_bill_form(item, *forms);
        }
        // A heading that makes the things listed under it the catalogue's
        // bill of them (镀锌钢管 under 喷淋系统：) stands with each.
        if (const std::string heading = detail::heading_phrase(description_); index && !heading.empty()) {
            for (WorkItem& item : items) {
                if (core::contains(item.source_span, heading)) continue;
                const std::string qualifier = detail::qualifier_the_heading_gives(item, heading, *index);
                if (!qualifier.empty()) item.source_span = qualifier + " " + item.source_span;
            }
        }
        if (!given) {
            const std::optional<std::string> headed = detail::heading_setting_trade(description_);
            const auto words = detail::discipline_words(index);
            for (std::size_t i = 0; i < items.size(); ++i) {
                items[i].discipline = detail::discipline_from_words(items[i], index.get(), forms.get(), words.get());
                // What the words say is the item's cue, heard under its
                // heading; a heading that outweighs them leaves the choice
                // to be checked.
                const std::optional<std::string> own = items[i].discipline;
                const detail::HeadedDiscipline headed_item = detail::under_heading(items[i], headed, index.get());
                items[i].discipline = headed_item.discipline;
                if (const auto cue = headed_item.over_words ? own : items[i].discipline) {
                    items[i].semantic_normalization[CUE_DISCIPLINE] = *cue;
                }
                // A name other disciplines bill alike leaves the choice to be
                // checked, and ties the item with them.
                if (index) {
                    const std::vector<std::string> kin =
                        detail::kin_named_disciplines(items[i], *index, words.get(), headed);
                    if (!kin.empty()) items[i].semantic_normalization[detail::KIN_NAMED_DISCIPLINES] = kin;
                }
                // A substituted search is asked once per item: no search
                // over every discipline to learn one from.
                if (!items[i].discipline && (search_fn_ || items.size() == 1)) items[i].discipline = inferred;
                // A size the quotas of the item's discipline cannot take
                // points to the discipline whose quotas can; what the text
                // says then includes that size.
                if (auto sized = index ? detail::discipline_by_size(items[i], *index) : std::nullopt) {
                    items[i].discipline = sized;
                    weighed[i] = true;
                    if (items[i].semantic_normalization.contains(CUE_DISCIPLINE)) {
                        items[i].semantic_normalization[CUE_DISCIPLINE] = *sized;
                    }
                }
                // So does a material only another discipline's quotas of the
                // bill name price (a PE pipe of the network's 塑料管); the
                // words still say the other, so the choice is to be checked.
                if (auto priced = index ? detail::discipline_by_material(items[i], *index) : std::nullopt) {
                    items[i].discipline = priced;
                    weighed[i] = true;
                }
                if (auto quoted =
                        index && !weighed[i] ? detail::discipline_by_quota_runs(items[i], *index) : std::nullopt) {
                    items[i].discipline = quoted;
                    weighed[i] = true;
                }
                open[i] = !items[i].discipline.has_value();
            }
        }
        std::vector<std::size_t> all(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) all[i] = i;
        std::vector<std::vector<std::string>> tied(items.size());
        // An item its own words decide ties where its name is written alike
        // in several disciplines' bills (挖基坑土方 is building and municipal
        // work): it then follows the one discipline the others hold.
        if (!given && !search_fn_ && items.size() > 1) {
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (open[i]) continue;
                tied[i] = core::get_text_list(items[i].semantic_normalization, detail::KIN_NAMED_DISCIPLINES);
                if (tied[i].empty()) tied[i] = detail::whole_named_disciplines(items[i], *index);
            }
        }
        // The description's discipline speaks for an item with no cue of
        // its own only where an item its words decide holds it; items whose
        // names are written alike in several disciplines hold none.
        std::optional<std::string> context = inferred;
        if (!given && !search_fn_ && items.size() > 1) {
            bool decided = false;
            bool held = false;
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (open[i]) continue;
                decided = true;
                if (tied[i].size() < 2) held = true;
            }
            if (decided && !held) context.reset();
        }
        std::vector<bool> fitted(items.size(), false);
        std::vector<Json> results = search_some(items, all, [&](std::size_t i, Json& merged) {
            if (!open[i]) return true;
            bool fit = false;
            items[i].discipline =
                detail::discipline_from_candidates(items[i], merged, context, context ? nullptr : &tied[i], &fit);
            fitted[i] = fit;
            if (auto sized = index ? detail::discipline_by_size(items[i], *index) : std::nullopt) {
                items[i].discipline = sized;
                tied[i].clear();
                fitted[i] = false;
            }
            return !items[i].discipline.has_value();
        });
        // An item its trade words alone decide ties too where the bill it
        // gets is written alike in several disciplines (钢筋 of 拉杆钢筋 is
        // 现浇构件钢筋, building and municipal work).
        if (!given && !search_fn_ && items.size() > 1 && !detail::heading_setting_trade(description_)) {
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (open[i] || weighed[i] || !tied[i].empty() || detail::written_setting_trade(items[i].source_span))
                    continue;
                tied[i] = detail::chosen_bill_namesakes(items[i], results[i], *index);
            }
        }
        std::vector<std::size_t> followed;
        if (items.size() > 1 && index) {
            for (std::size_t i = 0; i < items.size(); ++i)
                tied[i] = detail::tie_told_by_place(items[i], tied[i], *index);
        }
        if (items.size() > 1) followed = detail::follow_the_other_items(items, tied);
        std::vector<std::size_t> again;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const bool moved = std::find(followed.begin(), followed.end(), i) != followed.end();
            if ((open[i] || moved) && items[i].discipline) again.push_back(i);
            if (moved) fitted[i] = false;
        }
        if (by_fit) *by_fit = std::move(fitted);
        if (!again.empty()) {
            std::vector<Json> second = search_some(items, again, [](std::size_t, Json&) { return true; });
            for (std::size_t k = 0; k < again.size(); ++k) results[again[k]] = std::move(second[k]);
        }
        std::vector<ItemSearchResult> pairs;
        pairs.reserve(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) pairs.emplace_back(items[i], std::move(results[i]));
        return pairs;
    }

    // One work item searched again under another discipline.
    ItemSearchResult search_under(const WorkItem& item, const std::string& discipline) const {
        std::vector<WorkItem> one = {item};
        one.front().discipline = discipline;
        std::vector<Json> results = search_some(one, {0}, [](std::size_t, Json&) { return true; });
        return {std::move(one.front()), std::move(results.front())};
    }

    // Assembly writes its annotations into the search results it is given:
    // a caller that tries the items again afterwards passes a copy, the last
    // assembly of a result its own.
    Json assemble(std::vector<ItemSearchResult>&& pairs, std::string_view description) const {
        std::optional<std::string> common;
        bool mixed = false;
        for (const auto& [item, result] : pairs) {
            if (!item.discipline || (common && *common != *item.discipline)) {
                mixed = true;
            } else {
                common = item.discipline;
            }
        }
        return assemble_pricing_result(description, std::move(pairs), quota_edition_, standard_edition_,
                                       mixed ? std::nullopt : common);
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

    std::vector<ItemQuery> queries_of(std::size_t index, const WorkItem& item) const {
        const std::optional<std::string>& discipline = item.discipline;
        std::vector<ItemQuery> queries;
        const std::string search_text = item.search_text();
        queries.push_back({index, detail::with_search_terms(search_text, search_terms_, catalogue::MAX_QUERY_CHARS),
                           discipline, limit_});
        if (search_fn_) return queries;
        const int alias_limit = std::max(limit_, MIN_ALIAS_LIMIT);
        for (const std::string& alias : detail::retrieval_aliases(item)) {
            if (alias != search_text) queries.push_back({index, alias, discipline, alias_limit});
        }
        if (item.object == "找平层" && discipline.value_or("") == "building") {
            queries.push_back({index, LEVELLING_LAYER_QUERY, std::nullopt, alias_limit});
        }
        // The catalogue's words for what the item writes in the engineers'
        // own (剪力墙 is searched as 直形墙 too).
        if (const std::string reading = detail::thesaurus_query(item); !reading.empty()) {
            queries.push_back({index, reading, discipline, alias_limit});
        }
        return queries;
    }

    // The bills whose names the item writes word for word, and the bills
    // whose linked quota titles it writes, join its candidates, each looked
    // up by its code when the search did not bring it (the full-text recall
    // misses short names and cuts long lists); the latter carry the mark of
    // a quota the description names.
    void add_named_bills(const WorkItem& item, Json& result) const {
        if (search_fn_) return;
        const auto index = catalogue::name_index(standard_edition_);
        const detail::NamedBills named =
            detail::bills_the_item_names(item, result, *index, detail::bill_forms(index).get());
        std::set<std::string> present;
        for (const Json& bill : core::get_list(result, "bills")) present.insert(core::get_text_truthy(bill, "code"));
        std::vector<std::string> missing;
        for (const std::string& code : named.codes) {
            if (!present.count(code)) missing.push_back(code);
        }
        // The lookups are independent: they run side by side and are merged
        // in their order, the first failure in that order raised.
        std::vector<Json> found(missing.size());
        std::vector<std::exception_ptr> errors(missing.size());
        detail::run_side_by_side(missing.size(), missing.size(), [&](std::size_t k) {
            try {
                catalogue::raise_if_cancelled(cancel_);
                found[k] = search(missing[k], item.discipline, limit_);
            } catch (...) {
                errors[k] = std::current_exception();
            }
        });
        // A failure leaves the result unused, so all are merged in one pass.
        for (const std::exception_ptr& error : errors) {
            if (error) std::rethrow_exception(error);
        }
        std::vector<Json*> lookups;
        for (Json& lookup : found) lookups.push_back(&lookup);
        detail::merge_search_results(result, lookups);
        detail::mark_named_bills(result, named, *index, item);
    }

    // The item's searches merged in order, the bill chosen for it and that
    // bill's links.
    Json finish_item(WorkItem& item, Json result) const {
        // Where the vocabulary has no object for the item (or only a material
        // word that a head noun follows), the names of its candidates do.
        if (std::string object; detail::object_from_catalogue(item, result, object)) item.object = std::move(object);
        const std::optional<Json> bill = detail::choose_item_bill(item, result);
        if (!search_fn_ && bill) {
            result["links"] =
                Json(catalogue::load_bill_links({*bill}, quota_edition_, standard_edition_, item.discipline));
        }
        return result;
    }

    // The results of the items at `which`, in that order. The items and their
    // alias searches are independent, so on the catalogue every search of
    // every item runs side by side (each on its own read-only connection),
    // then each item's searches are merged in their order. `merged(i, result)`
    // sees each merged result first; when it answers false the item is left
    // unfinished (it is searched again). The outcome is the one of working
    // through the items one after another, a failure included: the error
    // raised is the one met first in that order, and the cancel flag is
    // tested before each search.
    std::vector<Json> search_some(std::vector<WorkItem>& items, const std::vector<std::size_t>& which,
                                  const std::function<bool(std::size_t, Json&)>& merged) const {
        std::vector<ItemQuery> queries;
        std::vector<std::size_t> first_query(which.size() + 1, 0);
        for (std::size_t k = 0; k < which.size(); ++k) {
            first_query[k] = queries.size();
            for (ItemQuery& q : queries_of(k, items[which[k]])) queries.push_back(std::move(q));
        }
        first_query[which.size()] = queries.size();

        std::vector<Json> searched(queries.size());
        std::vector<std::exception_ptr> search_errors(queries.size());
        // After a failure no search of a later item is started: one item
        // after another, none would have been.
        std::atomic<std::size_t> failed_item{which.size()};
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
        std::size_t reached = which.size();
        std::exception_ptr search_error;
        for (std::size_t q = 0; q < queries.size(); ++q) {
            if (search_errors[q]) {
                reached = queries[q].item;
                search_error = search_errors[q];
                break;
            }
        }

        std::vector<Json> results(which.size());
        std::vector<std::exception_ptr> finish_errors(reached);
        const auto run_item = [&](std::size_t k) {
            try {
                Json result = std::move(searched[first_query[k]]);
                std::vector<Json*> more;
                for (std::size_t q = first_query[k] + 1; q < first_query[k + 1]; ++q) {
                    // A search over another scope (the fixed levelling-layer
                    // text is searched over every discipline) lends its
                    // candidates, not its notes on the discipline.
                    if (queries[q].discipline != items[which[k]].discipline) searched[q].erase("hints");
                    more.push_back(&searched[q]);
                }
                detail::merge_search_results(result, more);
                add_named_bills(items[which[k]], result);
                if (merged(which[k], result)) {
                    results[k] = finish_item(items[which[k]], std::move(result));
                } else {
                    results[k] = std::move(result);
                }
            } catch (...) {
                finish_errors[k] = std::current_exception();
            }
        };
        detail::run_side_by_side(search_fn_ ? 0 : reached, reached, run_item);
        for (const std::exception_ptr& error : finish_errors) {
            if (error) std::rethrow_exception(error);
        }
        if (search_error) std::rethrow_exception(search_error);
        return results;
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
    std::string_view search_terms_;
};

// The share of the item's words that the bill a proposal names accounts
// for, read from the item's search result.
double proposed_share(const Json& proposal, const Json& result) {
    const std::string code = core::get_text_truthy(proposal, "bill_code");
    for (const Json& bill : core::get_list(result, "bills")) {
        if (core::get_text_truthy(bill, "code") == code) return core::get_real(bill, detail::EXPLAINED_SHARE);
    }
    return 0.0;
}

// An item whose discipline is only that of the bill it fits best over
// every discipline follows the one discipline the description's other
// items hold, by their words or the names they write or by a firm bill,
// where a bill of that discipline accounts for the item's words as well: a
// granite floor beside stone skirtings and stair finishes is a floor
// finish, not a garden path. A firm proposal keeps its bill. Returns
// whether any item changed.
bool follow_the_list(std::vector<ItemSearchResult>& pairs, const std::vector<bool>& by_fit, const Json& analysis,
                     const ItemAnalysis& analysis_of) {
    const Json& proposals = core::get_list(analysis, "proposals");
    bool changed = false;
    for (std::size_t i = 0; i < pairs.size() && i < by_fit.size() && i < proposals.size(); ++i) {
        if (!by_fit[i] || core::get_text(proposals[i], "status") == "ready_for_review") continue;
        std::set<std::string> held;
        for (std::size_t j = 0; j < pairs.size() && j < proposals.size(); ++j) {
            const bool firm = core::get_text(proposals[j], "status") == "ready_for_review";
            if (j == i || (j < by_fit.size() && by_fit[j] && !firm) || !pairs[j].first.discipline) continue;
            held.insert(*pairs[j].first.discipline);
        }
        if (held.size() != 1 || pairs[i].first.discipline == *held.begin()) continue;
        ItemSearchResult trial = analysis_of.search_under(pairs[i].first, *held.begin());
        const Json alone = analysis_of.assemble({trial}, trial.first.source_span);
        if (no_reliable_match(alone) || !core::truthy_at(core::get_map(alone, "validation"), "valid") ||
            !has_bill(alone)) {
            continue;
        }
        const Json& found = core::get_list(alone, "proposals");
        if (found.empty() || proposed_share(found[0], trial.second) < proposed_share(proposals[i], pairs[i].second)) {
            continue;
        }
        pairs[i] = std::move(trial);
        changed = true;
    }
    return changed;
}

}  // namespace

namespace detail {

std::string discipline_name(std::string_view code) {
    if (code.empty()) return "所选";
    for (const auto& [known, label] : DISCIPLINE_LABELS) {
        if (known == code) return label;
    }
    return std::string(code);
}

std::string with_search_terms(const std::string& search_text, std::string_view terms, std::size_t max_chars) {
    std::string text = search_text;
    std::size_t length = core::length(text);
    for (const std::string& word : core::split_whitespace(terms)) {
        const std::size_t grown = length + 1 + core::length(word);
        if (grown > max_chars) break;
        text += " " + word;
        length = grown;
    }
    return text;
}

}  // namespace detail

Json analyze_pricing_description(std::string_view description, std::string_view quota_edition,
                                 std::string_view standard_edition, const std::optional<std::string>& discipline,
                                 int limit, const core::CancelFlag& cancel_event, const SearchFunction& search_fn,
                                 std::string_view search_terms) {
    const CapabilityCheck capability =
        check_capability_request(description, quota_edition, standard_edition, discipline);
    if (capability.answer) return *capability.answer;
    // An edition lock that also names work is analysed under the editions it names.
    const std::string quotas = capability.quota_edition.value_or(std::string(quota_edition));
    const std::string standard = capability.standard_edition.value_or(std::string(standard_edition));

    // What the analysis builds from the catalogue's names before its first
    // search (the name index, and the work names and discipline words made
    // from it, all kept for the process) does not need the description's
    // cut: made beside it, the first analysis does not wait for the word
    // dictionary's load and then for these in turn. Each is built under its
    // own lock, so the analysis takes what is made here (or waits for it);
    // an error is met again where the analysis asks for it.
    core::TaskGroup names;
    if (!search_fn) {
        names.run([standard] {
            try {
                const auto index = catalogue::name_index(standard);
                (void)detail::discipline_words(index);
                (void)detail::catalogue_work_names(index);
            } catch (...) {
            }
        });
    }
    if (segment_description(description, discipline).empty()) throw core::ValueError("施工描述不能为空");
    const double started = core::monotonic_ms();
    // The first lookup of a verified relation reads the knowledge manifest;
    // having it read while the items are searched takes that reading off the
    // first analysis's path. The group waits for it on every way out; with
    // no worker free for it the first lookup reads it.
    core::TaskGroup knowledge;
    if (!search_fn) knowledge.run([] { catalogue::prepare_knowledge(); });
    const auto index = search_fn ? nullptr : catalogue::name_index(standard);
    const std::optional<std::string> inferred =
        detail::description_discipline(description, detail::discipline_words(index).get());

    const ItemAnalysis analysis_of(description, quotas, standard, limit, cancel_event, search_fn, search_terms);
    Segmentation segmentation;
    std::vector<bool> by_fit;
    std::vector<ItemSearchResult> pairs = analysis_of.search(discipline, inferred, segmentation, &by_fit);
    // Without a discipline the items may be searched and assembled again,
    // from the results as they were found.
    Json analysis = discipline ? analysis_of.assemble(std::move(pairs), description)
                               : analysis_of.assemble(std::vector<ItemSearchResult>(pairs), description);

    if (!discipline) {
        // An item that finds nothing reliable without a bill under its
        // discipline tries the others, in their fixed order.
        bool changed = false;
        // The analysis stays as it is until the loop is done.
        const Json& proposals = core::get_list(analysis, "proposals");
        for (std::size_t i = 0; i < pairs.size() && i < proposals.size(); ++i) {
            if (!core::get_text_truthy(proposals[i], "bill_record_id").empty() ||
                core::get_text(proposals[i], "status") != STATUS_NO_RELIABLE_MATCH) {
                continue;
            }
            // A thing the catalogue writes nowhere, in any discipline, is no
            // better known under another.
            const Json& bills = core::get_list(pairs[i].second, "bills");
            if (!bills.empty() && std::all_of(bills.begin(), bills.end(), [](const Json& bill) {
                    return core::get_text(bill, detail::HEAD_FIT) == "unknown";
                })) {
                continue;
            }
            for (const auto& [code, label] : detail::DISCIPLINE_LABELS) {
                if (pairs[i].first.discipline && *pairs[i].first.discipline == code) continue;
                ItemSearchResult trial = analysis_of.search_under(pairs[i].first, code);
                const Json alone = analysis_of.assemble({trial}, trial.first.source_span);
                if (!no_reliable_match(alone) && core::truthy_at(core::get_map(alone, "validation"), "valid") &&
                    has_bill(alone)) {
                    pairs[i] = std::move(trial);
                    changed = true;
                    break;
                }
            }
        }
        if (changed) analysis = analysis_of.assemble(std::vector<ItemSearchResult>(pairs), description);
        if (follow_the_list(pairs, by_fit, analysis, analysis_of)) {
            analysis = analysis_of.assemble(std::move(pairs), description);
        }
        const Json& detected = core::get(analysis, "discipline");
        if (detected.is_string() && !core::get_text(analysis, "discipline").empty()) {
            analysis["discipline_auto_detected"] = true;
            analysis["discipline_detection_reason"] = "已根据施工描述和本地资料匹配自动识别为" +
                                                      detail::discipline_name(core::get_text(analysis, "discipline")) +
                                                      "专业。";
        }
    } else if (!has_bill(analysis) && inferred && *inferred != *discipline) {
        Segmentation switched_segmentation;
        Json switched =
            analysis_of.assemble(analysis_of.search(inferred, inferred, switched_segmentation), description);
        if (!no_reliable_match(switched) && has_bill(switched)) {
            switched["requested_discipline"] = *discipline;
            switched["discipline_auto_switched"] = true;
            switched["discipline_switch_reason"] = "当前" + detail::discipline_name(*discipline) +
                                                   "专业没有可靠清单，已按施工描述切换到" +
                                                   detail::discipline_name(*inferred) + "专业。";
            analysis = std::move(switched);
        }
    }

    if (segmentation.dropped_work_items > 0) {
        const auto dropped = static_cast<long long>(segmentation.dropped_work_items);
        analysis["dropped_work_items"] = dropped;
        analysis["dropped_work_item_texts"] = core::to_json_list(segmentation.dropped_work_item_texts);
        Json warnings = Json::array();
        warnings.push_back(dropped_work_items_warning(dropped, segmentation.dropped_work_item_texts));
        for (const Json& warning : core::get_list(core::get_map(analysis, "validation"), "warnings")) {
            if (warning != warnings.front()) warnings.push_back(warning);
        }
        analysis["validation"]["warnings"] = std::move(warnings);
    }

    Json timing = Json::object();
    timing["local_ms"] = core::round_half_even(core::monotonic_ms() - started, 1);
    analysis["timing"] = std::move(timing);
    return analysis;
}

}  // namespace yh::pipeline
