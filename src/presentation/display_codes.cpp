#include "presentation/display_codes.h"

#include "core/regex.h"
#include "core/text.h"

namespace yh::presentation {

namespace {

struct CodeSentence {
    std::string_view code;
    std::string_view sentence;
};

// Relation statuses, source-review reasons, business and readiness states
// that proposals and results carry, and the one Chinese reason whose wording
// claimed more than it knows (the main quota's page may well be known; what
// is missing is a check against that page).
// clang-format off
constexpr CodeSentence CODE_SENTENCES[] = {
    {"NO_BILL_RECORD", "清单目录中没有对应的清单行，定额只作为候选"},
    {"MACHINE_RELATION_CANDIDATE", "清单与定额的对应关系由软件推断，尚未经原书核验"},
    {"MACHINE_CANDIDATE", "该定额由软件推断，尚未经原书核验"},
    {"QUOTA_IN_POOL_BUT_NOT_VERIFIED", "已找到候选定额，但它与清单的对应关系尚未经原书核验"},
    {"QUOTA_NOT_IN_CANDIDATE_POOL", "已识别清单，但没有找到可用的定额候选"},
    {"NO_RELIABLE_BILL", "没有找到可靠的清单候选"},
    {"RELATION_MISSING", "清单与定额之间缺少已核验的对应关系"},
    {"SOURCE_EVIDENCE_REQUIRED", "需要核对原书资料依据"},
    {"STRUCTURED_RELATION_AVAILABLE", "已有结构化的清单定额对应关系"},
    {"VERIFIED_RELATION_AVAILABLE", "已有经原书核验的清单定额对应关系"},
    {"PDF_EVIDENCE_VERIFIED", "已有原书证据"},
    {"NO_VERIFIED_RELATION_FOR_FIELD", "这项条件没有经核验的对应关系"},
    {"PARAMETER_ROUTE_MISSING", "缺少区分定额子目的施工参数"},
    {"CRITICAL_PARAMETER_MISSING", "缺少关键施工参数"},
    {"CANDIDATE_INSUFFICIENT", "候选不足，不能形成方案"},
    {"QUOTA_CANDIDATE_WITHOUT_BILL", "只有定额候选，没有对应的清单"},
    {"QUOTA_ONLY_NEEDS_REVIEW", "只有定额候选，需要人工复核"},
    {"BASE_REQUIRES_ADJUSTMENT", "基础定额需要配合调整项使用"},
    {"BILL_SELECTED_QUOTA_NEEDS_CLARIFICATION", "清单已选定，定额还需补充条件"},
    {"BILL_CONFIRMED_QUOTA_NEEDS_CLARIFICATION", "清单已确定，定额还需补充条件"},
    {"BILL_CONFIRMED_QUOTA_UNRESOLVED", "清单已确定，定额尚未确定"},
    {"BILL_CONFIRMED_QUOTA_CONFIRMED", "清单与定额均已确定"},
    {"MAIN_SELECTED_ADJUSTMENT_NEEDS_CLARIFICATION", "主定额已选定，调整项还需补充条件"},
    {"BILL_AND_MAIN_QUOTA_CONFIDENT", "清单与主定额都较可靠"},
    {"BILL_ONLY_CONFIDENT", "只有清单较可靠"},
    {"FULL_QUOTA_SET_CONFIDENT", "定额组合较可靠"},
    {"PENDING_HUMAN_REVIEW", "等待人工复核"},
    {"NEEDS_REVIEW", "需要人工复核"},
    {"REVIEW_REQUIRED", "需要人工复核"},
    {"NEEDS_CLARIFICATION", "需要补充施工条件"},
    {"NO_RELIABLE_MATCH", "暂无可靠方案"},
    {"READY_FOR_FORMAL_OUTPUT", "可进入正式成果"},
    {"READY_FOR_INTERNAL_PRICING", "可进入内部计价，但仍缺工程量、价格和取费"},
    {"LOCAL_ONLY", "本轮只使用本地资料"},
    {"LOCAL_FALLBACK", "AI 未完成，当前为本地参考"},
    {"LOCAL_SAFE_FALLBACK", "AI 未完成，当前为本地参考"},
    {"AI_THROUGHOUT", "AI 主分析"},
    {"AI_GUARDED", "AI 结果经确定性校验后采用"},
    {"主定额暂无对应原书页", "主定额尚未与原书页逐条核对"},
};
// clang-format on

// Upper-case letters and digits joined by "_", standing apart from other
// Latin letters, digits and underscores (a CJK neighbour does not join).
const core::Regex& code_pattern() {
    static const core::Regex PATTERN(R"((?<![A-Za-z0-9_])[A-Z0-9]+(?:_[A-Z0-9]+)+(?![A-Za-z0-9_]))");
    return PATTERN;
}

bool enough_letters(std::string_view word) {
    int letters = 0;
    for (const char c : word) letters += c >= 'A' && c <= 'Z' ? 1 : 0;
    return letters >= 3;
}

}  // namespace

std::optional<std::string_view> code_sentence(std::string_view code) {
    for (const CodeSentence& row : CODE_SENTENCES) {
        if (row.code == code) return row.sentence;
    }
    return std::nullopt;
}

bool holds_internal_code(std::string_view text) {
    for (const core::Match& match : code_pattern().finditer(text)) {
        if (enough_letters(match.view())) return true;
    }
    return false;
}

std::string readable_text(std::string_view text) {
    if (const std::optional<std::string_view> whole = code_sentence(core::strip(text))) return std::string(*whole);
    return code_pattern().sub(text, [](const core::Match& match) {
        const std::string_view word = match.view();
        if (!enough_letters(word)) return std::string(word);
        return std::string(code_sentence(word).value_or(UNKNOWN_CODE_SENTENCE));
    });
}

}  // namespace yh::presentation
