#pragma once
// The trade vocabulary that user wording and catalogue titles are compared
// through: object families, action families and material groups (each a label
// with the words that show it), the non-main action terms, and the four
// disciplines with their weighted signal patterns.
//
// Every comparison runs on `detail::normalized_trade_text`, so site shorthand
// (砼, sbs, 三七灰土 ...) and catalogue wording meet in one form.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace yh::pipeline {

// A discipline code when the description points clearly to one, else none.
std::optional<std::string> infer_discipline(std::string_view description);

// A word the text writes that a reviewed word list gives to some trades (the
// thesaurus's 雨水篦子 is the municipal 雨水口), in its trade reading.
struct TradeWord {
    std::string word;
    std::set<std::string> trades;
};
// The same, where a signal word written only inside such a word speaks for
// none of the other trades: 篦子 of 雨水篦子 is no services' grate, 雨水管
// of the building's roof drain no sewer.
std::optional<std::string> infer_discipline(std::string_view description, const std::vector<TradeWord>& owned);

namespace detail {

// One family or group: its label and the aliases that show it.
struct FamilyGroup {
    std::string label;
    std::vector<std::string> aliases;
};
using FamilyTable = std::vector<FamilyGroup>;

// One weighted discipline signal (searched case-insensitively).
struct DisciplineSignal {
    std::string discipline;
    int weight;
    std::string pattern;
};

// Discipline codes with their Chinese labels, in the order the driver tries them.
extern const std::vector<std::pair<std::string, std::string>> DISCIPLINE_LABELS;
extern const std::vector<DisciplineSignal> DISCIPLINE_SIGNALS;
extern const FamilyTable OBJECT_FAMILIES;
extern const FamilyTable ACTION_FAMILIES;
extern const FamilyTable MATERIAL_GROUPS;
// Words that mark a test, removal or site move rather than the work itself.
extern const std::vector<std::string> NON_MAIN_ACTION_TERMS;

// The normalised comparison text of any value (text, number, ...).
std::string normalized_trade_text(std::string_view value);
std::string normalized_trade_text(const core::Json& value);
inline std::string normalized_trade_text(const std::string& value) {
    return normalized_trade_text(std::string_view(value));
}
inline std::string normalized_trade_text(const char* value) { return normalized_trade_text(std::string_view(value)); }

// Labels of the rows of `groups` whose aliases the text contains.
std::set<std::string> family_hits(std::string_view text, const FamilyTable& groups);

// Test seam: remember the answers of family_hits for the fixed tables (true,
// the default) or work every one out again (false).
void use_family_memo_for_testing(bool enabled);

// Labels found when overlapping alias occurrences are resolved longest first.
std::set<std::string> longest_entity_hits(std::string_view text, const FamilyTable& groups);

}  // namespace detail

}  // namespace yh::pipeline
