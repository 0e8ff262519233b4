#pragma once
// The records carry internal status words (relation statuses, review reasons,
// source statuses) that were never meant for the user's eyes. A card shows
// the Chinese sentence of this one table instead; a word the table does not
// know is still not shown as it stands.

#include <optional>
#include <string>
#include <string_view>

namespace yh::presentation {

// Shown for an internal word the table does not hold.
inline constexpr std::string_view UNKNOWN_CODE_SENTENCE = "资料状态待人工核对";

// The sentence of one internal word, or none when the table lacks it.
std::optional<std::string_view> code_sentence(std::string_view code);

// True when the text holds an internal word: upper-case letters and digits
// joined by "_" with at least three letters in all, as NO_BILL_RECORD.
bool holds_internal_code(std::string_view text);

// The text with each internal word replaced by its sentence, and a text that
// is itself a known reason (also a Chinese one that the table rewords) by
// its sentence. Everything else stays as it is.
std::string readable_text(std::string_view text);

}  // namespace yh::presentation
