#pragma once
// The user-facing words for pricing statuses, match levels, quota roles and
// the reasons why a proposal cannot be confirmed yet. Result cards, the
// plain-text proposal, the AI answer text and the search context all read
// them from here so they say the same thing. Lookups never fail: an unknown
// key gets a fixed fallback. Every argument is read as text first (null is
// the empty text).

#include <array>
#include <string>
#include <string_view>

#include "core/json.h"

namespace yh::catalogue {

struct StatusLabel {
    std::string_view status;
    std::string_view label;
    std::string_view tone;
    std::string_view action;
};

inline constexpr std::array<StatusLabel, 4> STATUS_LABELS{{
    {"ready_for_review", "可复核", "success", "请核对项目特征、单位和定额后人工确认。"},
    {"needs_clarification", "待补信息", "warning", "补充关键施工条件后重新匹配。"},
    {"multiple_valid_options", "待选方案", "warning", "请根据现场做法选择一个候选方案。"},
    {"no_reliable_match", "暂无可靠方案", "danger", "请补充施工部位、材料、规格或做法。"},
}};
// What any other status shows.
inline constexpr StatusLabel UNKNOWN_STATUS_LABEL{"", "本地候选", "neutral", "请人工复核。"};

struct MatchLevelLabel {
    std::string_view level;
    std::string_view label;
};

// Any other level shows the label of "low".
inline constexpr std::array<MatchLevelLabel, 3> MATCH_LEVEL_LABELS{{
    {"high", "条件吻合度高"},
    {"medium", "条件吻合度中"},
    {"low", "条件吻合度低"},
}};

struct RoleLabel {
    std::string_view role;
    std::string_view label;
};

// Any other non-empty role is shown unchanged, an empty one as UNCLASSIFIED_ROLE_LABEL.
inline constexpr std::array<RoleLabel, 10> ROLE_LABELS{{
    {"main", "主项"},
    {"supplement", "增补"},
    {"adjustment", "调整"},
    {"transport", "运输"},
    {"transport_adjustment", "增运"},
    {"paving", "摊铺"},
    {"paving_adjustment", "摊铺调整"},
    {"curing", "养生"},
    {"conversion", "换算"},
    {"alternative", "备选"},
}};
inline constexpr std::string_view UNCLASSIFIED_ROLE_LABEL = "未分类";

inline constexpr std::string_view MATCH_LEVEL_DISCLAIMER = "这是本地检索的条件吻合度，不代表套对概率。";
inline constexpr std::string_view MATCH_LEVEL_COLUMN_LABEL = "条件吻合度";
inline constexpr std::string_view MISSING_CONDITIONS_COLUMN_LABEL = "待补信息";
inline constexpr std::string_view EMPTY_VALUE_LABEL = "未提供";
inline constexpr std::string_view MISSING_UNIT_LABEL = "单位待补";
inline constexpr std::string_view UNCONFIRMED_VALUE_LABEL = "尚待确认";

struct BlockReason {
    std::string_view key;  // the proposal field that blocks confirmation
    std::string_view text;
};

inline constexpr std::array<BlockReason, 5> BLOCK_REASONS{{
    {"hard_conflicts", "施工描述与候选清单或定额存在冲突"},
    {"unresolved_question_ids", "仍有会改变套价结果的关键信息未确认"},
    {"missing_bill", "尚未确定可用的清单项目"},
    {"missing_main_quota", "尚未确定唯一的主定额"},
    {"status", "当前方案还没有达到可复核状态"},
}};
// The reason given when no field blocks.
inline constexpr std::string_view GENERAL_BLOCK_REASON = "当前方案需人工复核后才能确认。";

struct TermHelp {
    std::string_view term;
    std::string_view help;
};

inline constexpr std::array<TermHelp, 8> TERM_HELP{{
    {"清单", "工程项目要完成的工作名称和计量规则。例如“墙面卷材防水”，通常按平方米计量。"},
    {"定额", "完成某项工作所需人工、材料和机械的计价依据。例如防水卷材热熔法子目。"},
    {"项目特征", "用于限定材料、规格、部位和做法的描述。例如“SBS 卷材，4mm，地下室外墙”。"},
    {"计算规则", "工程量按什么尺寸和口径计算。例如按设计图示面积以平方米计算。"},
    {"工作内容", "定额已包含的施工工序。例如基层处理、铺贴卷材和搭接处理。"},
    {"土类别", "土壤施工难度分类，会影响挖土定额。例如一二类土与三类土通常对应不同子目。"},
    {"章节说明", "定额章节中的适用条件、系数和换算规则，特殊做法需要结合它复核。"},
    {"主项", "完成该工作必须套用的核心定额。增补、调整、运输、换算和备选是附加或替代项。"},
}};
inline constexpr std::string_view UNKNOWN_TERM_HELP = "该术语会影响清单或定额的选择，请结合现场做法核对。";

// Label, tone and suggested action of a proposal status.
std::string status_label(const core::Json& status);
std::string status_tone(const core::Json& status);
std::string status_action(const core::Json& status);
std::string match_level_label(const core::Json& level);
std::string role_label(const core::Json& role);
std::string term_help(const core::Json& term);

// Why a proposal map cannot be confirmed, as one Chinese sentence (never empty).
// Reads only hard_conflicts, unresolved_question_ids, bill_record_id,
// quota_lines and status; any of them may be missing.
std::string proposal_block_reason(const core::Json& proposal);

}  // namespace yh::catalogue
