/*
 * Turns typed text into the query to analyse. clean_analysis_query cuts a closing request for help
 * off a question, and build_contextual_query swaps a text that only points back for an earlier
 * query found in the turns. The second leans on the first, since a stored query is cleaned before
 * it is reused. The regular expressions are built on first use and kept for later calls.
 */
#include "services/request_orchestration.h"

#include <optional>
#include <vector>

#include "core/regex.h"
#include "core/text.h"

namespace yh::services {

namespace {

using core::Regex;

// Separators: white space and , ， 。 ； ; 、 : ：
#define YH_SEPARATORS R"([\s,，。；;、:：])"

// Trailing help requests, tried in this order; the first one found at the
// end of the text decides.
const std::vector<Regex>& help_tails() {
    static const std::vector<Regex> tails = [] {
        const char* patterns[] = {
            R"(帮我看看(?:应该)?套(?:什么|哪个|哪项)?(?:清单|定额|项目)?$)",
            R"((?:这(?:个|项)|该项|应该)?怎么套(?:衡岚)?(?:清单|定额|项目)?$)",
            R"((?:这(?:个|项)|该项)?应该套(?:什么|哪个|哪项)?(?:清单|定额|项目)?$)",
            R"((?:应该)?套(?:什么|哪个|哪项)(?:清单|定额|项目)?$)",
            R"(按(?:什么|哪个|哪项)(?:清单|定额|项目)?算$)",
            R"(怎么匹配(?:清单|定额|项目)?$)",
            R"((?:需要哪些信息|需要哪些参数|需要提供什么|有哪些条件)(?:才能确定|才能算|才能匹配)?$)",
            R"((?:怎么计算|如何计算)$)",
            R"((?:有没有对应(?:的)?定额|有无对应(?:的)?定额)$)",
            R"((?:一般)?怎么列(?:清单|项目)$)",
        };
        std::vector<Regex> out;
        // Every pattern gets the same optional run of separators in front, so a match begins right
        // behind the real request and not after its comma.
        for (const char* pattern : patterns)
            out.emplace_back(std::string("(?:" YH_SEPARATORS "*)") + pattern, Regex::CASELESS);
        return out;
    }();
    return tails;
}

// Whole texts that only refer back.
const std::vector<Regex>& context_patterns() {
    // These are anchored at both ends, so a text with further words fails here and counts as a
    // follow-up only through CONTEXT_PREFIXES.
    static const std::vector<Regex> patterns = [] {
        std::vector<Regex> out;
        out.emplace_back(
            R"(^(?:按|照)(?:以前|之前|刚才|上面|前面)(?:那个|同样的|相同的)?(?:做法|方案|方法)?(?:继续|照做)?$)");
        out.emplace_back(R"(^(?:继续|接着做|接着算|按原方案继续)$)");
        out.emplace_back(R"(^(?:同样(?:做法|方案|方法)?|照上面(?:做法|方案|方法)?)$)");
        return out;
    }();
    return patterns;
}

// Openings that mark a follow-up whatever comes after them. None is the beginning of another, so
// their order does not matter.
constexpr const char* CONTEXT_PREFIXES[] = {"按以前那个", "按之前那个", "按刚才那个", "按上面那个",
                                            "按前面那个", "照上面",     "同样"};

std::string strip_terminal_punctuation(std::string_view text) {
    static const Regex TRAILING(YH_SEPARATORS "+$");
    return TRAILING.sub(core::strip(text), "");
}

// What a follow-up adds to the previous request, or none.
std::optional<std::string> contextual_remainder(std::string_view text) {
    const std::string trimmed = core::strip(text);
    if (trimmed.empty()) return std::nullopt;
    static const Regex LEADING_REFERENCE(
        R"(^(?:按|照)(?:以前|之前|刚才|上面|前面)(?:那个|同样的|相同的)?(?:做法|方案|方法)?(?:继续|照做)?)" YH_SEPARATORS
        "*");
    // "按之前那个做法，改成 DN32" loses the reference together with the comma, which leaves "改成 DN32".
    if (auto match = LEADING_REFERENCE.match(trimmed); match && match->end() > 0)
        return strip_terminal_punctuation(std::string_view(trimmed).substr(match->end()));
    // Only "同样" can still match here, because the expression above already takes texts that open
    // with the other prefixes.
    for (const char* prefix : CONTEXT_PREFIXES) {
        if (core::starts_with(trimmed, prefix))
            return strip_terminal_punctuation(std::string_view(trimmed).substr(std::string_view(prefix).size()));
    }
    // "继续" ends here: a follow-up that adds nothing.
    return std::nullopt;
}

std::string previous_query(const core::Json& turn) {
    std::string query = core::get_text_truthy(turn, "query");
    if (query.empty()) query = core::get_text_truthy(turn, "original_query");
    query = core::strip(query);
    return query.empty() ? std::string() : clean_analysis_query(query);
}

}  // namespace

std::string clean_analysis_query(std::string_view text) {
    const std::string trimmed = core::strip(text);
    if (trimmed.empty()) return {};
    for (const Regex& tail : help_tails()) {
        auto match = tail.search(trimmed);
        if (!match) continue;
        std::string before = strip_terminal_punctuation(std::string_view(trimmed).substr(0, match->start()));
        // "DN25钢管安装，怎么套定额" gives "DN25钢管安装", but "墙怎么套定额" would leave one character and is
        // returned whole. Either way the later tails are not tried.
        return core::length(before) < 2 ? trimmed : before;
    }
    return trimmed;
}

bool is_contextual_followup(std::string_view text) {
    // The closing punctuation has to go first, or "继续。" would miss the anchored patterns.
    const std::string stripped = strip_terminal_punctuation(text);
    if (stripped.empty()) return false;
    for (const Regex& pattern : context_patterns())
        if (pattern.search(stripped)) return true;
    for (const char* prefix : CONTEXT_PREFIXES)
        if (core::starts_with(stripped, prefix)) return true;
    return false;
}

std::string build_contextual_query(const core::Json& turns, std::string_view text) {
    const std::string trimmed = core::strip(text);
    if (!is_contextual_followup(trimmed)) return trimmed;
    std::string previous;
    if (turns.is_array()) {
        // The turns are stored oldest first, so walking backwards finds the newest usable one.
        for (auto turn = turns.rbegin(); turn != turns.rend(); ++turn) {
            if (!turn->is_object()) continue;
            const std::string status = core::to_lower(core::get_text_truthy(*turn, "status"));
            if (status == "error" || status == "cancelled") continue;
            std::string query = previous_query(*turn);
            // A stored query that itself only points back is passed over, so several "继续" in a row
            // still reach the last full request.
            if (!query.empty() && !is_contextual_followup(query)) {
                previous = std::move(query);
                break;
            }
        }
    }
    if (previous.empty()) return trimmed;
    const auto remainder = contextual_remainder(trimmed);
    // With "DN25钢管安装" as the previous query, "按之前那个做法，改成 DN32" becomes "DN25钢管安装，改成 DN32".
    return remainder && !remainder->empty() ? previous + "，" + *remainder : previous;
}

}  // namespace yh::services
