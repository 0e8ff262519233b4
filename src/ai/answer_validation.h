#pragma once
// The check of an answer text against the one final result it was written
// for: which bill and quota codes the text names and whether each is a
// candidate of this result in its editions and discipline, cited with a
// matching [R#] reference; which references point to nothing in the result;
// which key conclusions carry no reference; where the source pages of the
// cited records stand; and whether the proposals ask for a review against the
// printed books. Codes are matched only against the records the result holds;
// the catalogue is read only to refresh the source paths and pages of those
// records.
//
// Nothing here raises on bad data; the inputs are never changed.

#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace yh::ai {

using Json = core::Json;

// The words of the warning about key conclusions without a reference; the
// window never shows that warning.
inline constexpr const char* UNCITED_CONCLUSIONS_PHRASE = "部分关键结论未标注本地候选编号";

// The AnswerValidation of `text` against the final result (null: every code
// unverified, every reference invalid). Against a result, only lines that
// hold a sentence the model wrote (model_written_texts) count as unbacked
// key conclusions; without one, every line does.
Json validate_ai_answer(std::string_view text, const Json& final_result);

// The texts of a final result that a model wrote, each as its answer line
// shows it: the questions the review asked (`written_by_model`), the
// optional clarifications it proposed and the arbiter's advisory risks.
std::vector<std::string> model_written_texts(const Json& final_result);

// Quota-shaped codes first, then bill codes (with a three-digit suffix read
// as the bare code), each in text order, without repeats; year-like numbers
// are not codes.
std::vector<std::string> extract_codes(std::string_view text);

// Up to five key-conclusion lines without an [R#] reference, each cut to 80
// characters.
std::vector<std::string> find_uncited_lines(std::string_view text);

// Each code to "candidate" when exactly one record of the result is in scope
// for it, else "unverified".
Json verify_codes(const std::vector<std::string>& codes, const Json& result);

}  // namespace yh::ai
