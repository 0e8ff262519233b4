#pragma once
// The semantic compiler: a reading of a construction description (the
// model's understanding, or none at all) becomes a fixed retrieval protocol,
// the CompiledIntent: an allowed discipline, per work item an action concept,
// object and material families and typed attributes in millimetres, the
// action phrases found in the text, and one retrieval query. It creates no
// fact: it never names a bill, a quota or a relation.
//
// A second operation runs the local pricing analysis on the compiled query
// and records which candidates came back and whether they belong to the
// compiled discipline.

#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/json.h"

namespace yh::ai {

using Json = core::Json;

// A description compiled into the retrieval protocol. The runtime adds
// `ai_retrieval_queries` to the query plan and may overwrite its
// `actual_retrieval_query`.
struct CompiledIntent {
    int schema_version = 1;
    std::string raw_input;
    std::string discipline;  // the compiled discipline's value
    std::string domain_hint;
    Json discipline_compilation = Json::object();
    Json work_items = Json::array();        // compiled work items
    Json process_mentions = Json::array();  // ProcessMention maps
    Json cost_work_items = Json::array();   // one group per work item
    std::vector<std::string> unassigned_process_mentions;
    // {required_concepts, query_tokens, actual_retrieval_query, raw_query_sufficient}
    Json query_plan = Json::object();
    std::vector<std::string> unresolved_fields;
    std::string compiler_status;  // "COMPILED" or "REVIEW_REQUIRED"
    std::vector<std::string> compiler_warnings;

    Json to_dict() const;
    static CompiledIntent from_dict(const Json& map);
};

// Compiles a description with a reading (null or any non-map counts as an
// empty reading). The reading is never changed. Raises nothing of its own.
CompiledIntent compile_construction_intent(std::string_view raw_input, const Json& semantic = nullptr);

// The text handed to the local analysis: the raw input followed by parts
// (the compiler's tags, the model's search terms) that never start a work
// item of their own and never lengthen the text past `max_chars`. Trailing
// clause separators and blanks of the raw input are dropped; inside a part
// the separators of segmentation become blanks; parts are appended whole, in
// order, with single blanks, as long as the text stays within `max_chars`.
// Nothing is appended to a raw input that is empty once its trailing
// separators are gone.
std::string append_query_parts(std::string_view raw_input, const std::vector<std::string>& parts,
                               std::size_t max_chars);

// The action phrases of the description, in text order (ids in order of discovery).
Json extract_process_mentions(std::string_view raw_input, const Json& work_items = Json::array());

// What a retrieval query adds to the raw input it starts with (the words
// after it); empty when the query does not start with the raw input.
std::string query_search_terms(std::string_view raw_input, std::string_view query);

// Runs the local pricing analysis of the raw input under the compiled
// discipline ("unknown" lets the pipeline infer one), each work item searched
// with what the plan's retrieval query adds to the raw input: the tags and
// terms help the search and never become a work item, a span or a proposal
// of their own. Returns {result, candidate_trace}; the result carries
// compiled_query_plan, actual_retrieval_query, discipline_filter,
// candidate_trace and retrieval_wiring_assertion. Every failure of the
// analysis passes through unchanged.
Json run_compiled_retrieval(const CompiledIntent& intent, std::string_view quota_edition = "2025",
                            std::string_view standard_edition = "2024", int limit = 20,
                            const core::CancelFlag& cancel_event = {});

// Sets on a result of the local analysis what a compiled retrieval records:
// compiled_query_plan, actual_retrieval_query, discipline_filter,
// candidate_trace and retrieval_wiring_assertion. Returns the trace.
Json record_compiled_retrieval(Json& result, const CompiledIntent& intent, std::string_view query,
                               std::string_view discipline_filter);

// The candidates of a result as a RetrievalTrace: the first `bill_limit`
// bills and `quota_limit` quotas with their record ids, and the plan,
// query, assertion and discipline filter the result carries.
Json candidate_trace(const Json& result, int bill_limit = 10, int quota_limit = 20, std::string_view raw_input = {});

// Whether the first ten bills of the result leak out of the compiled discipline.
Json retrieval_wiring_assertion(const CompiledIntent& compiled, const Json& result);

}  // namespace yh::ai
