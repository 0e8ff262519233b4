#pragma once
// Clarification questions. Every question starts as a hint, a Chinese sentence
// naming the missing fact; a fixed table turns a hint into a question with a
// field, a question text and answer options, some of which come from facets
// found in the candidates' titles. Per work item at most three questions come
// from hints, a field is asked once, and a fact the item already states is
// never asked. The question stage of proposal assembly then drops questions
// that the source text or the resolved-attribute bus already answers, records
// why, and numbers what is left.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "pipeline/records.h"

namespace yh::pipeline {

// The question asked when no hint row fits: field "critical_condition". A
// proposal that waits for clarification but holds no question gets this one.
// An empty reason gives the question text as its reason.
ClarificationQuestion generic_fallback_question(std::string_view work_item_id, int index, std::string_view reason = "");

// What the question stage hands back to proposal assembly.
struct QuestionStage {
    std::vector<ClarificationQuestion> questions;  // numbered from question_start
    Json resolved_attribute_bus;                   // with its question events
    std::vector<Json> clarification_suppressed;    // {field, reason}
    std::vector<Json> clarification_required;      // {field, reason, reason_code}
    std::vector<std::string> clarification_reason_codes;
    std::vector<std::string> review_notes;  // distinct
};

// Cement-stabilised base questions, numbered from the given start.
using CementQuestions = std::function<std::vector<ClarificationQuestion>(int start)>;

// The question stage of one work item. `extra_hints` are the hints of the
// selection checks; `selected_links` and `viable_links` lists of link maps;
// `parameter_router` the router's answer; `earlier_suppressed` and
// `review_notes` those of the cement-stabilised workflow (empty otherwise);
// `cement_questions` is given for a cement-stabilised base item only;
// `clearing_hints` are the hints of the checks that cleared the selection.
// Writes resolved_attribute_bus, clarification_suppressed,
// clarification_required, clarification_reason_codes and review_notes into
// `search_result`.
QuestionStage run_question_stage(const WorkItem& work_item, Json& search_result,
                                 const std::vector<std::string>& extra_hints, const Json& selected_links,
                                 const Json& viable_links, const Json& parameter_router, int question_start,
                                 const std::vector<Json>& earlier_suppressed = {},
                                 const std::vector<std::string>& review_notes = {},
                                 const CementQuestions& cement_questions = {},
                                 const std::vector<std::string>& clearing_hints = {});

namespace detail {

// One question from a hint, id "Q" + index. `facets` maps a facet name
// (material, plant_spec, method, thickness, diameter) to a list of options.
ClarificationQuestion question_from_hint(std::string_view work_item_id, std::string_view hint, int index,
                                         const Json& facets = Json());

// At most three questions of one item, numbered start, start + 1, ...
std::vector<ClarificationQuestion> questions_for_item(const WorkItem& work_item, const Json& search_result,
                                                      const Json& selected_links, int start);

// At most three hints for an item without a safe proposal.
std::vector<std::string> fallback_clarification_hints(const WorkItem& work_item);
// The fallback hints that ask a deciding fact of an object the vocabulary
// knows (a rain inlet's type, a drain grate's scope), or none when the item's
// object has no such rule: the other fallback hints only ask for more words.
std::optional<std::vector<std::string>> object_fallback_hints(const WorkItem& work_item);

// What an item ends with when no bill or quota of the catalogue fits it,
// naming the work in the item's own words.
std::string nothing_in_catalogue(const WorkItem& work_item);

// The options without near-duplicates (承插 / 承插连接, 热熔 / 热熔法,
// 外径≤20mm / 公称直径≤20mm), first kept.
std::vector<std::string> distinct_options(const std::vector<std::string>& options);

// The main quota titles an item chooses among, normalised: the search
// result's links of the main role that no hard conflict shuts out, else its
// quotas that share a trade family with the item (all of them when none does).
// With `shut_out_too`, also the links a hard conflict shuts out.
std::vector<std::string> trade_titles(const WorkItem& work_item, const Json& search_result, bool shut_out_too = false);

// Offers what the titles print for the question's field as its options
// (when they print at least `offered_from` and at most six values, eight
// for ways of working, and the field's options are its printed values).
// False when the field is one the titles print and they print fewer than
// `least` values of it: the answer would change nothing.
bool offer_printed_options(ClarificationQuestion& question, const std::vector<std::string>& titles,
                           std::size_t least, std::size_t offered_from);

// The values that occur, ignoring case, in a title of the first 60 links.
std::vector<std::string> facet_values(const Json& links, const std::vector<std::string>& values);
// Pipe material labels found in the titles of the first 80 links.
std::vector<std::string> material_facets(const Json& links);

}  // namespace detail

}  // namespace yh::pipeline
