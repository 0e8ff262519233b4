// The result card: a bill-of-quantities draft with one block per visible
// proposal, framed by the task state, the open questions, the review and
// where the result came from. It reads only the display copy of the result.

#include "components/result_card.h"

#include <QHBoxLayout>
#include <unordered_map>

#include "catalogue/vocabulary.h"
#include "components/bill_sheet.h"
#include "components/copy_buttons.h"
#include "components/fonts.h"
#include "components/message_feed.h"
#include "components/review_panel.h"
#include "components/task_strips.h"
#include "components/themed_controls.h"
#include "components/widget_text.h"
#include "core/text.h"
#include "presentation/display_safety.h"
#include "presentation/display_text.h"
#include "presentation/presentation_questions.h"
#include "presentation/result_summaries.h"
#include "presentation/result_view_models.h"
#include "presentation/task_strip_texts.h"

namespace yh::components {

namespace {

using presentation::field_text;
using presentation::field_trimmed;

std::string eyebrow_text(const Json& display) {
    const std::string mode = core::to_upper(field_text(display, "runtime_mode"));
    if (mode == "AI_THROUGHOUT") return "AI 主分析结果  /  待人工确认";
    if (mode == "LOCAL_SAFE_FALLBACK") return "本地资料参考  /  AI 主分析未完成";
    return "本地资料匹配  /  待复核底稿";
}

std::string discipline_word(std::string_view code) {
    if (code == "building") return "建筑";
    if (code == "installation") return "安装";
    if (code == "municipal") return "市政";
    if (code == "landscape") return "园林";
    if (code.empty()) return "待判断";
    return std::string(code);
}

// Record id to catalogue record: the quotas first (a later entry replacing
// an earlier one), then the links' quotas where the id is not yet present.
using QuotaRecords = std::unordered_map<std::string, const Json*>;

QuotaRecords quota_records(const Json& display) {
    QuotaRecords records;
    for (const Json* quota : presentation::maps_at(display, "quotas")) {
        if (std::string id = field_text(*quota, "record_id"); !id.empty()) records[id] = quota;
    }
    for (const Json* link : presentation::maps_at(display, "links")) {
        if (std::string id = field_text(*link, "quota_record_id"); !id.empty()) records.emplace(id, link);
    }
    return records;
}

Json quota_row_item(const Json& line, const Json& display, const QuotaRecords& records, std::string_view default_role,
                    bool candidate) {
    const auto found = records.find(field_text(line, "record_id"));
    const Json& record = found == records.end() ? core::json_empty_map() : *found->second;
    std::string role = field_text(line, "role");
    if (role.empty()) role = default_role;
    std::string work_content = field_text(line, "work_content");
    if (work_content.empty()) work_content = field_text(record, "work_content");
    Json item{{"code", field_text(line, "code")},
              {"name", field_text(line, "title")},
              {"unit", or_default(field_text(line, "unit"), catalogue::MISSING_UNIT_LABEL)},
              {"role_label", catalogue::role_label(Json(role))},
              {"factor", core::get(line, "factor")},
              {"reason", field_text(line, "reason")},
              {"work_content", work_content},
              {"version", or_default(field_text(record, "edition"), field_text(display, "quota_edition"))},
              {"discipline", or_default(field_text(record, "discipline"), field_text(display, "discipline"))},
              {"pdf_page", core::get(record, "pdf_page")}};
    if (candidate) item["is_candidate"] = true;
    return item;
}

QFrame* completion_row(const Json& display, bool revision_answered, bool questions_remain) {
    const Json counts = presentation::detail::result_completion_of_display_copy(display);
    const long long total = core::get_int(counts, "total");
    auto* row = new QFrame();
    row->setObjectName(QStringLiteral("resultCompletion"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 7, 10, 7);
    layout->setSpacing(12);
    struct Item {
        const char* label;
        const char* key;
    };
    for (const Item& item : {Item{"清单描述", "bill"}, Item{"项目特征", "feature"}, Item{"计算规则", "rule"}}) {
        const long long count = core::get_int(counts, item.key);
        QLabel* label = plain_label(presentation::completion_label(item.label, count, total), "resultCompletionItem");
        label->setProperty("complete", total > 0 && count == total);
        layout->addWidget(label);
    }
    QLabel* quotas = plain_label(presentation::completion_label("定额", core::get_int(counts, "quota"), total, true),
                                 "resultCompletionItem");
    quotas->setProperty("complete", total > 0 && core::get_int(counts, "quota_ready") == total);
    layout->addWidget(quotas);
    layout->addStretch(1);
    const bool ready = total > 0 && core::get_int(counts, "ready") == total;
    std::string state;
    if (revision_answered && questions_remain)
        state = "待资料复核";
    else
        state = catalogue::status_label(Json(ready ? "ready_for_review" : "needs_clarification"));
    QLabel* state_label = plain_label(state, "resultCompletionState");
    state_label->setProperty("ready", ready);
    layout->addWidget(state_label);
    return row;
}

void add_pricing_rows(QVBoxLayout* column, const std::vector<Json>& items, const QString& kind) {
    column->addWidget(pricing_header_row());
    for (const Json& item : items) column->addWidget(pricing_summary_row(kind, item));
}

QFrame* proposal_block(const Json& proposal, int index, const Json& display, const QuotaRecords& records) {
    auto* block = new QFrame();
    block->setObjectName(index == 1 ? QStringLiteral("primaryProposal") : QStringLiteral("proposalRow"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(14, 14, 14, 12);
    column->setSpacing(8);
    const std::string code = or_default(field_text(proposal, "bill_code"), "待确认清单");
    const std::string title = or_default(field_text(proposal, "bill_title"), "未命名工作项");
    const std::string unit = field_text(proposal, "bill_unit");

    auto* title_row = new QHBoxLayout();
    QLabel* rank = plain_label(two_digits(index), "rankBadge");
    rank->setAlignment(Qt::AlignCenter);
    rank->setFixedSize(28, 24);
    title_row->addWidget(rank);
    QLabel* title_label = plain_label(title, "proposalTitle", true);
    title_label->setFont(text_font(14, QFont::DemiBold));
    title_row->addWidget(title_label, 1);
    title_row->addWidget(plain_label(presentation::proposal_status(proposal), "proposalStatus"));
    const Json bill_row{{"code", code},
                        {"name", title},
                        {"feature_description", field_text(proposal, "bill_feature_description")},
                        {"unit", unit},
                        {"calculation_rule", field_text(proposal, "bill_calculation_rule")},
                        {"work_content", field_text(proposal, "bill_work_content")}};
    title_row->addWidget(copy_bill_row_button(bill_row));
    column->addLayout(title_row);

    column->addWidget(
        plain_label("项目编码  " + code + "     计量单位  " + or_default(unit, catalogue::MISSING_UNIT_LABEL),
                    "proposalMeta", true));
    std::vector<std::string> refs = presentation::trimmed_texts_at(proposal, "evidence_refs");
    if (!refs.empty()) {
        if (refs.size() > 4) refs.resize(4);
        column->addWidget(plain_label("资料依据 · " + core::join(refs, " / "), "proposalEvidence", true));
    }

    const Json sheet{{"serial", two_digits(index)},
                     {"code", code},
                     {"name", title},
                     {"unit", unit},
                     {"feature_description", field_text(proposal, "bill_feature_description")},
                     {"calculation_rule", field_text(proposal, "bill_calculation_rule")},
                     {"work_content", field_text(proposal, "bill_work_content")}};
    column->addWidget(bill_sheet(sheet, core::truthy_at(proposal, "confirmed") ? QStringLiteral("已确认清单底稿")
                                                                               : QStringLiteral("工程量清单候选")));

    if (const std::vector<const Json*> related = presentation::maps_at(proposal, "related_bill_candidates");
        !related.empty()) {
        column->addWidget(plain_label(std::string_view("相关清单候选，供专业人员判断"), "candidateHeading", true));
        std::vector<Json> items;
        for (const Json* candidate : related) {
            std::string name = or_default(field_text(*candidate, "title"), "未命名清单");
            name = core::replace_all(core::replace_all(name, "\r\n", " "), "\n", " ");
            items.push_back(
                Json{{"code", field_text(*candidate, "code")},
                     {"name", name + " · " + discipline_word(field_trimmed(*candidate, "discipline")) + "专业"},
                     {"unit", or_default(field_text(*candidate, "unit"), catalogue::MISSING_UNIT_LABEL)},
                     {"feature_description", field_text(*candidate, "candidate_reason")},
                     {"calculation_rule", field_text(*candidate, "calculation_rule")},
                     {"work_content", field_text(*candidate, "work_content")},
                     {"is_candidate", true}});
        }
        add_pricing_rows(column, items, QStringLiteral("清单"));
    }

    const std::vector<const Json*> lines = presentation::maps_at(proposal, "quota_lines");
    if (!lines.empty()) {
        auto* heading = new QHBoxLayout();
        heading->addWidget(plain_label(std::string_view("定额组合"), "quotaSectionTitle"));
        heading->addStretch(1);
        heading->addWidget(plain_label(std::to_string(lines.size()) + " 条", "quotaSectionCount"));
        column->addLayout(heading);
        std::vector<Json> items;
        for (const Json* line : lines) items.push_back(quota_row_item(*line, display, records, "main", false));
        add_pricing_rows(column, items, QStringLiteral("定额"));
    }

    if (const std::vector<const Json*> candidates = presentation::maps_at(proposal, "review_candidates");
        !candidates.empty()) {
        column->addWidget(
            plain_label(std::string_view(lines.empty() ? "候选定额，补充条件后确定" : "其他相关候选，供专业人员判断"),
                        "candidateHeading"));
        std::vector<Json> items;
        for (const Json* line : candidates)
            items.push_back(quota_row_item(*line, display, records, "alternative", true));
        add_pricing_rows(column, items, QStringLiteral("定额"));
    }
    return block;
}

}  // namespace

std::string two_digits(long long number) {
    std::string digits = std::to_string(number);
    return number >= 0 && number < 10 ? "0" + digits : digits;
}

QFrame* revision_notice(const Json& revision_in) {
    const Json& revision = presentation::map_or_empty(revision_in);
    auto* notice = new QFrame();
    notice->setObjectName(QStringLiteral("resultRevisionNotice"));
    auto* column = new QVBoxLayout(notice);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(3);
    column->addWidget(plain_label(std::string_view("已根据补充信息更新"), "resultRevisionTitle"));
    const std::string label = or_default(field_trimmed(revision, "label"), "补充条件");
    const std::string answer = or_default(field_trimmed(revision, "answer"), "已补充");
    const std::string context = or_default(field_trimmed(revision, "work_item_context"), "当前施工事项");
    const std::string replacement = core::truthy_at(revision, "replaces_turn_id") ? "替代上一版草案" : "形成当前结果";
    column->addWidget(plain_label(context + " · " + label + "：" + answer + " · " + replacement + "。",
                                  "resultRevisionDetail", true));
    return notice;
}

QLabel* provenance_line(const Json& display) {
    const Json view = presentation::build_ai_provenance_view_model(display);
    const std::string state = field_text(view, "state");
    if (state == "not_recorded") return nullptr;
    QLabel* line = plain_label(field_text(view, "label"), "aiProvenanceLabel", true);
    line->setProperty("state", qs(state));
    line->setToolTip(tooltip_text(field_text(view, "detail")));
    line->setAccessibleName(
        qs(join_nonempty({field_text(view, "label"), field_text(view, "detail"), field_text(view, "reason")})));
    return line;
}

QFrame* MessageFeed::add_result(const Json& result, const std::string& context_id, const Json& revision_in,
                                bool ai_pending) {
    clear_transient();
    const Json display = presentation::sanitize_result_for_display(result);
    const Json& revision = presentation::map_or_empty(revision_in);

    auto* card = new PanelCard();
    card->setObjectName(QStringLiteral("resultCard"));
    card->setAccessibleName(QStringLiteral("工程量清单与定额匹配底稿"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(26, 22, 26, 24);
    column->setSpacing(11);

    column->addWidget(plain_label(eyebrow_text(display), "resultEyebrow"));

    const std::vector<const Json*> proposals = presentation::visible_proposals(display);
    const bool capability = presentation::has_capability_answer(display);
    auto* header = new QHBoxLayout();
    header->setSpacing(10);
    QLabel* title = plain_label(std::string_view("清单与定额匹配结果"), "resultTitle");
    title->setFont(display_font(19, QFont::DemiBold));
    header->addWidget(title);
    header->addStretch(1);
    if (property("demoMode").toBool()) {
        QLabel* badge = plain_label(std::string_view("演示资料"), "demoBadge");
        badge->setAccessibleName(QStringLiteral("当前结果来自演示资料，不可用于真实工程"));
        header->addWidget(badge);
    }
    const std::string count = !proposals.empty() ? "方案 " + two_digits(static_cast<long long>(proposals.size()))
                              : capability       ? "专项结果"
                                                 : "等待补充";
    header->addWidget(plain_label(count, "countBadge"));
    column->addLayout(header);

    std::string summary = presentation::capability_summary(display);
    if (summary.empty()) summary = presentation::detail::result_summary_of_display_copy(display);
    column->addWidget(plain_label(summary, "resultSummary", true));

    Json questions = presentation::build_presentation_clarification_questions(display);
    if (capability && !presentation::has_entries(display, "clarification_questions")) questions = Json::array();
    const bool capability_only = capability && questions.empty();

    column->addWidget(capability_only ? capability_state_strip(display) : task_state_strip(display));
    if (QFrame* panel = capability_result_panel(display)) column->addWidget(panel);
    add_clarification_panels(card, column, questions, display, revision, context_id);
    if (!capability_only)
        column->addWidget(
            review_panel_of_view(presentation::detail::result_review_of_display_copy(display, questions)));

    if (ai_pending) {
        auto* notice = new QFrame();
        notice->setObjectName(QStringLiteral("resultRuntimeNotice"));
        auto* lines = new QVBoxLayout(notice);
        lines->setContentsMargins(10, 8, 10, 8);
        lines->setSpacing(2);
        lines->addWidget(plain_label(std::string_view("AI 主分析进行中 · 暂不发布结论"), "resultRuntimeTitle"));
        lines->addWidget(
            plain_label(std::string_view("本地资料正在作为证据整理；AI 完成理解、选择和校验后才会发布结果。"),
                        "resultRuntimeDetail", true));
        column->addWidget(notice);
    }
    if (!revision.empty()) column->addWidget(revision_notice(revision));
    if (QLabel* line = provenance_line(display)) column->addWidget(line);

    if (!proposals.empty()) {
        column->addWidget(completion_row(display, !field_trimmed(revision, "answer").empty(), !questions.empty()));
        const QuotaRecords records = quota_records(display);
        int index = 0;
        for (const Json* proposal : proposals) column->addWidget(proposal_block(*proposal, ++index, display, records));
    }
    if (proposals.empty() && questions.empty() && !capability) {
        column->addWidget(
            plain_label(std::string_view("当前没有可靠候选。请补充实际施工对象、材料、规格或做法后重新分析。"),
                        "secondaryText", true));
    }
    insert(card, {}, false);
    return card;
}

}  // namespace yh::components
