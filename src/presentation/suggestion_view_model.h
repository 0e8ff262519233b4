#pragma once
// The AI answer shown as a suggestion a beginner can follow.
//
// SuggestionViewModel, keys in this order: `state` ("needs_confirmation",
// "ready", "partial" or "empty"), `state_label`, `provenance`
// (ProvenanceViewModel), `headline`, `note`, `summary_title`, `reasons` (at
// most six ReasonRow {`label`, `value`, `status` "confirmed"/"review"/
// "missing"}), `question` (the ClarificationViewModel of the first shown
// question, or null), `bill` (PricingRowItem), `quotas` (PricingRowItem
// list), `quota_count`, `quota_truncated` (always false), `has_details`,
// `confirmable`, `block_reason`, `status_action`, `match_level`,
// `match_level_label`, `match_level_disclaimer`, `assumptions`,
// `source_review_reasons`, `source_review_required`, `confirmed`, `review`
// (ResultReviewViewModel).
//
// PricingRowItem of the bill: `record_id`, `name`, `code`, `unit`,
// `characteristics`, `feature_description`, `calculation_rule`,
// `work_content`, `version`, `discipline`, `pdf_page`, `source_path`,
// `reference`, `sources`. Of a quota: `record_id`, `name`, `code`, `unit`,
// `sources`, `is_candidate`, `role`, `role_label`, `factor` (as stored),
// `reason`, `version`, `discipline`, `pdf_page`, `source_path`, `reference`,
// `work_summary`. The record id, source path and reference are the line's
// evidence, as the result card's lines carry it.
//
// Every text is plain text taken as it stands; the cards show it as plain
// text. It speaks about the first visible proposal and the first shown
// question only.

#include <string>
#include <string_view>

#include "core/json.h"

namespace yh::presentation {

using core::Json;

// `answer_text` is the Markdown answer (only its "## 结论" section is read),
// `result` the turn's result in any form (or null), `revision` the turn's
// answer record (or null).
Json build_ai_suggestion_view_model(std::string_view answer_text, const Json& result = nullptr,
                                    const Json& revision = nullptr);

namespace detail {
// "简单说，这项定额已经包括：…。" from a work-content text, or a fallback
// sentence naming the quota title.
std::string plain_work_summary(const Json& work_content, std::string_view title);
// The note: the first line of the answer's conclusion section, without list
// marks and reference markers, or a fixed sentence.
std::string ai_note(std::string_view answer_text);
}  // namespace detail

}  // namespace yh::presentation
