// The result card: a bill-of-quantities draft with one block per visible
// proposal, framed by the task state, the open questions, the review and
// where the result came from. It reads only the display copy of the result.

#include "components/result_card.h"

#include <QHBoxLayout>
#include <QPointer>
#include <functional>
#include <set>

#include "catalogue/vocabulary.h"
#include "components/bill_sheet.h"
#include "components/copy_buttons.h"
#include "components/evidence_buttons.h"
#include "components/fonts.h"
#include "components/message_feed.h"
#include "components/review_panel.h"
#include "components/task_strips.h"
#include "components/themed_controls.h"
#include "components/widget_text.h"
#include "core/text.h"
#include "pipeline/confirmation_gate.h"
#include "presentation/clipboard_rows.h"
#include "presentation/display_codes.h"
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

// The mode is compared in upper case, so its spelling in the result may vary in case. A missing or
// unknown mode gets the cautious local wording, which claims no AI analysis.
std::string eyebrow_text(const Json& display) {
    const std::string mode = core::to_upper(field_text(display, "runtime_mode"));
    if (mode == "AI_THROUGHOUT") return "AI 主分析结果  /  待人工确认";
    if (mode == "LOCAL_SAFE_FALLBACK") return "本地资料参考  /  AI 主分析未完成";
    return "本地资料匹配  /  待复核底稿";
}

// An empty code reads as undecided, while an unknown code passes through unchanged, so a new
// discipline shows its raw code instead of vanishing.
std::string discipline_word(std::string_view code) {
    if (code == "building") return "建筑";
    if (code == "installation") return "安装";
    if (code == "municipal") return "市政";
    if (code == "landscape") return "园林";
    if (code.empty()) return "待判断";
    return std::string(code);
}

using presentation::QuotaRecords;

// Merges a quota line with its catalogue record into the item that the rows are built from. Code,
// title, unit, factor and reason come from the line alone; work content prefers the line and falls
// back to the record; edition and discipline prefer the record and fall back to the whole result;
// page, path and reference come only from the record. A line whose record id is unknown gets an
// empty record, so it still makes a row.
Json quota_row_item(const Json& line, const Json& display, const QuotaRecords& records, std::string_view default_role,
                    bool candidate) {
    const auto found = records.find(field_text(line, "record_id"));
    const Json& record = found == records.end() ? core::json_empty_map() : *found->second;
    std::string role = field_text(line, "role");
    // A line without a role takes the caller's default: "main" in the quota combination,
    // "alternative" among the review candidates.
    if (role.empty()) role = default_role;
    std::string work_content = field_text(line, "work_content");
    if (work_content.empty()) work_content = field_text(record, "work_content");
    Json item{{"record_id", field_text(line, "record_id")},
              {"code", field_text(line, "code")},
              {"name", field_text(line, "title")},
              {"unit", or_default(field_text(line, "unit"), catalogue::MISSING_UNIT_LABEL)},
              {"role_label", catalogue::role_label(Json(role))},
              {"factor", core::get(line, "factor")},
              {"reason", presentation::readable_text(field_text(line, "reason"))},
              {"work_content", work_content},
              {"version", or_default(field_text(record, "edition"), field_text(display, "quota_edition"))},
              {"discipline", or_default(field_text(record, "discipline"), field_text(display, "discipline"))},
              {"pdf_page", core::get(record, "pdf_page")},
              {"source_path", core::get(record, "source_path")},
              {"reference", core::get(record, "reference")}};
    // The key is added only for candidates, so chosen lines carry no such field at all.
    if (candidate) item["is_candidate"] = true;
    return item;
}

// Sums up how many proposals have each part filled and names the overall state. The two flags come
// from the caller because the counts alone do not show whether an answer was given or a question
// is still open.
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
        // Without the test on `total`, an empty result would compare 0 with 0 and be styled as
        // complete.
        label->setProperty("complete", total > 0 && count == total);
        layout->addWidget(label);
    }
    QLabel* quotas = plain_label(presentation::completion_label("定额", core::get_int(counts, "quota"), total, true),
                                 "resultCompletionItem");
    // The label counts "quota" but completeness is judged by "quota_ready". With total 3, quota 3
    // and quota_ready 2, the label is given 3 while the item stays incomplete.
    quotas->setProperty("complete", total > 0 && core::get_int(counts, "quota_ready") == total);
    layout->addWidget(quotas);
    layout->addStretch(1);
    const bool ready = total > 0 && core::get_int(counts, "ready") == total;
    std::string state;
    // The order of the branches matters: an answered revision with questions left is reported as
    // awaiting data review even when all proposals count as ready. The catalogue-gap state needs
    // both an unready result and no open question; otherwise readiness alone decides between the
    // last two labels.
    if (revision_answered && questions_remain) {
        state = "待资料复核";
    } else if (!ready && !questions_remain && presentation::only_catalogue_gaps_open(display)) {
        // Nothing waits for an answer: the catalogue holds nothing for it.
        state = catalogue::status_label(Json("no_reliable_match"));
    } else {
        state = catalogue::status_label(Json(ready ? "ready_for_review" : "needs_clarification"));
    }
    QLabel* state_label = plain_label(state, "resultCompletionState");
    state_label->setProperty("ready", ready);
    layout->addWidget(state_label);
    return row;
}

void add_pricing_rows(QVBoxLayout* column, const std::vector<Json>& items, const QString& kind) {
    column->addWidget(pricing_header_row());
    for (const Json& item : items) column->addWidget(pricing_summary_row(kind, item));
}

// The bill line's place in its book with its evidence button, or nullptr
// when the proposal names no catalogue bill.
QLayout* bill_source_row(const Json& proposal, const Json& display) {
    const Json& record = presentation::bill_record_of(display, proposal);
    if (record.empty()) return nullptr;
    // A copy, because the record is a read-only reference and the row needs a `version` field
    // added. The edition of the record wins over that of the result.
    Json item = record;
    item["version"] = or_default(field_text(record, "edition"), field_text(display, "standard_edition"));
    return line_source_row(QStringLiteral("清单"), item);
}

// One proposal of the card. `index` counts the visible ones from 1;
// `stored_index` is its place in the result's proposal list (what a
// confirmation names); `add_questions` adds the panels of its own work item.
QFrame* proposal_block(MessageFeed* feed, const Json& proposal, int index, int stored_index, const Json& display,
                       const QuotaRecords& records, const std::string& context_id,
                       const std::function<void(QVBoxLayout*)>& add_questions) {
    auto* block = new QFrame();
    // The first visible proposal gets its own object name, so a style sheet can set it apart from
    // those after it.
    block->setObjectName(index == 1 ? QStringLiteral("primaryProposal") : QStringLiteral("proposalRow"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(14, 14, 14, 12);
    column->setSpacing(8);
    // What the catalogue gave; the placeholders are for the eye only and are
    // never copied or shown as filled.
    const std::string code = field_trimmed(proposal, "bill_code");
    const std::string bill_title = field_trimmed(proposal, "bill_title");
    const std::string title = presentation::proposal_title(display, proposal);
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
    // The row copies are the lines of "复制全部", so a row pasted under the
    // whole table lands in its columns.
    const std::vector<Json> lines_of_item =
        presentation::proposal_line_items(display, proposal, static_cast<std::size_t>(index));
    // The first line item stands for the bill row itself. With no line items the button holds an
    // empty object, so it is still built.
    title_row->addWidget(copy_bill_row_button(lines_of_item.empty() ? Json::object() : lines_of_item.front()));
    // Built once and passed to the related bills, quota lines and candidates below, so their rows
    // share the same bill context.
    const Json context = presentation::line_context(display, proposal, static_cast<std::size_t>(index));
    column->addLayout(title_row);

    column->addWidget(plain_label("项目编码  " + or_default(code, "待确认清单") + "     计量单位  " +
                                      or_default(unit, catalogue::MISSING_UNIT_LABEL),
                                  "proposalMeta", true));
    if (QLayout* source = bill_source_row(proposal, display)) column->addLayout(source);
    std::vector<std::string> refs = presentation::trimmed_texts_at(proposal, "evidence_refs");
    if (!refs.empty()) {
        // The line is kept short by showing at most four references: of six, the first four appear
        // and the rest are dropped without a note.
        if (refs.size() > 4) refs.resize(4);
        column->addWidget(plain_label("资料依据 · " + core::join(refs, " / "), "proposalEvidence", true));
    }
    // The caller's panels land here, between the source details and the bill sheet, so a question
    // is read before the draft it affects.
    add_questions(column);

    const bool confirmed = core::truthy_at(proposal, "confirmed");
    QFrame* sheet = bill_sheet(Json{{"serial", two_digits(index)},
                                    {"code", code},
                                    {"name", bill_title},
                                    {"unit", unit},
                                    {"feature_description", field_text(proposal, "bill_feature_description")},
                                    {"calculation_rule", field_text(proposal, "bill_calculation_rule")},
                                    {"work_content", field_text(proposal, "bill_work_content")}},
                               confirmed ? QStringLiteral("已确认清单底稿") : QStringLiteral("工程量清单候选"));
    column->addWidget(sheet);
    // A proposal that fails the gate gets no toggle, so its block has no way to send
    // confirmation_changed.
    if (pipeline::proposal_confirmable(proposal)) {
        // The same toggle as the AI card, for every proposal that passes the gate.
        QPushButton* confirm = confirm_toggle(confirmed);
        // The connection below uses the feed as its context, not the sheet, so the caption is held
        // weakly and tested before use.
        QPointer<QLabel> caption = sheet->findChild<QLabel*>(QStringLiteral("billSheetCaption"));
        const QString context = qs(context_id);
        QObject::connect(confirm, &QPushButton::toggled, feed, [feed, caption, context, stored_index](bool on) {
            if (caption) caption->setText(on ? QStringLiteral("已确认清单底稿") : QStringLiteral("工程量清单候选"));
            // `stored_index` is sent because the badge number skips hidden proposals. If entry 0
            // of three is hidden, the block numbered 01 is entry 1 and the block numbered 02 is
            // entry 2.
            emit feed->confirmation_changed(context, stored_index, on);
        });
        column->addWidget(confirm, 0, Qt::AlignLeft);
    }

    if (const std::vector<const Json*> related = presentation::maps_at(proposal, "related_bill_candidates");
        !related.empty()) {
        column->addWidget(plain_label(std::string_view("相关清单候选，供专业人员判断"), "candidateHeading", true));
        std::vector<Json> items;
        for (const Json* candidate : related) {
            std::string name = or_default(field_text(*candidate, "title"), "未命名清单");
            // The two-character break is replaced first: "a\r\nb" becomes "a b", whereas replacing
            // "\n" first would leave a stray "\r" in the name. A title with line breaks therefore
            // stays on one line in the row.
            name = core::replace_all(core::replace_all(name, "\r\n", " "), "\n", " ");
            items.push_back(
                Json{{"code", field_text(*candidate, "code")},
                     {"name", name + " · " + discipline_word(field_trimmed(*candidate, "discipline")) + "专业"},
                     {"unit", or_default(field_text(*candidate, "unit"), catalogue::MISSING_UNIT_LABEL)},
                     {"feature_description", presentation::readable_text(field_text(*candidate, "candidate_reason"))},
                     {"calculation_rule", field_text(*candidate, "calculation_rule")},
                     {"work_content", field_text(*candidate, "work_content")},
                     {"is_candidate", true}});
            items.back() = presentation::as_line_item(std::move(items.back()), context, "清单", "候选，需人工选定");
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
        for (const Json* line : lines) {
            // The false flags mark these as chosen lines: no candidate key in the item, and the
            // review text is asked for on that basis. The candidates below pass true in both
            // places.
            items.push_back(presentation::as_line_item(quota_row_item(*line, display, records, "main", false), context,
                                                       "定额", presentation::quota_line_review(*line, false)));
        }
        add_pricing_rows(column, items, QStringLiteral("定额"));
    }

    if (const std::vector<const Json*> candidates = presentation::maps_at(proposal, "review_candidates");
        !candidates.empty()) {
        // The heading depends on whether a quota combination was shown: without one these
        // candidates are the only quotas and wait for more conditions; with one they are merely
        // alternatives to it.
        column->addWidget(
            plain_label(std::string_view(lines.empty() ? "候选定额，补充条件后确定" : "其他相关候选，供专业人员判断"),
                        "candidateHeading"));
        std::vector<Json> items;
        for (const Json* line : candidates) {
            items.push_back(presentation::as_line_item(quota_row_item(*line, display, records, "alternative", true),
                                                       context, "定额", presentation::quota_line_review(*line, true)));
        }
        add_pricing_rows(column, items, QStringLiteral("定额"));
    }
    return block;
}

}  // namespace

// Pads a single digit for the badges: 7 gives "07" and 0 gives "00", while 12, 104 and negative
// numbers are printed as they are.
std::string two_digits(long long number) {
    std::string digits = std::to_string(number);
    return number >= 0 && number < 10 ? "0" + digits : digits;
}

// Makes a checkable button whose wording follows its state. The caller connects its own handler to
// `toggled` after this returns, so setting the initial state is not mistaken for a click by the
// user.
QPushButton* confirm_toggle(bool confirmed) {
    auto* confirm = new QPushButton();
    confirm->setObjectName(QStringLiteral("confirmButton"));
    confirm->setCheckable(true);
    confirm->setCursor(Qt::PointingHandCursor);
    auto show_state = [confirm](bool on) {
        confirm->setText(on ? QStringLiteral("已人工确认") : QStringLiteral("人工确认"));
        // The visible text names the current state but the accessible name tells what a click will
        // do, so a checked button announces the cancelling of the confirmation.
        confirm->setAccessibleName(on ? QStringLiteral("取消人工确认") : QStringLiteral("人工确认当前套价方案"));
    };
    confirm->setChecked(confirmed);
    // Called by hand because the signal is connected only afterwards, and setChecked(false) on a
    // new button would emit nothing anyway.
    show_state(confirmed);
    QObject::connect(confirm, &QPushButton::toggled, confirm, show_state);
    return confirm;
}

// Says which answer led to this version of the result. Values are trimmed before the test for
// emptiness, so a field of blanks gets its default wording just like a missing one.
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
    // A revision that names a replaced turn is described as superseding the earlier draft;
    // otherwise it is said to form the current result.
    const std::string replacement = core::truthy_at(revision, "replaces_turn_id") ? "替代上一版草案" : "形成当前结果";
    column->addWidget(plain_label(context + " · " + label + "：" + answer + " · " + replacement + "。",
                                  "resultRevisionDetail", true));
    return notice;
}

// Returns null when the result records no provenance, and the caller then adds no line. Otherwise
// `state` is also set as a property, so a style sheet can tell the cases apart.
QLabel* provenance_line(const Json& display) {
    const Json view = presentation::build_ai_provenance_view_model(display);
    const std::string state = field_text(view, "state");
    if (state == "not_recorded") return nullptr;
    QLabel* line = plain_label(field_text(view, "label"), "aiProvenanceLabel", true);
    line->setProperty("state", qs(state));
    line->setToolTip(tooltip_text(field_text(view, "detail")));
    // The reason is given only here; the label and the tooltip leave it out.
    line->setAccessibleName(
        qs(join_nonempty({field_text(view, "label"), field_text(view, "detail"), field_text(view, "reason")})));
    return line;
}

QFrame* MessageFeed::add_result(const Json& result, const std::string& context_id, const Json& revision_in,
                                bool ai_pending) {
    // Done before the new card is built, so the waiting card and the result never stand in the
    // column together.
    clear_transient();
    // `proposals`, `records` and `shown` below hold pointers taken from this copy or from
    // `questions`. Both must stay alive and unchanged until the last block is built.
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
    // Read once while building, so a later change of the property leaves cards already shown as
    // they are.
    if (property("demoMode").toBool()) {
        QLabel* badge = plain_label(std::string_view("演示资料"), "demoBadge");
        badge->setAccessibleName(QStringLiteral("当前结果来自演示资料，不可用于真实工程"));
        header->addWidget(badge);
    }
    const std::string count = !proposals.empty() ? "方案 " + two_digits(static_cast<long long>(proposals.size()))
                              : capability       ? "专项结果"
                                                 : "等待补充";
    header->addWidget(plain_label(count, "countBadge"));
    if (!proposals.empty()) header->addWidget(copy_all_button(display));
    column->addLayout(header);

    std::string summary = presentation::capability_summary(display);
    // The capability summary takes precedence; the general one is worked out only when that is
    // empty.
    if (summary.empty()) summary = presentation::detail::result_summary_of_display_copy(display);
    column->addWidget(plain_label(summary, "resultSummary", true));
    if (const std::string dropped = presentation::dropped_items_notice(display); !dropped.empty()) {
        column->addWidget(plain_label(dropped, "warningText", true));
    }

    Json questions = presentation::build_presentation_clarification_questions(display);
    // For a capability answer, the generated questions count only if the result itself lists
    // clarification questions. This has to be settled before `shown` takes pointers into the list.
    if (capability && !presentation::has_entries(display, "clarification_questions")) questions = Json::array();
    // A capability answer with nothing left to ask gets its own state strip and no review panel;
    // with open questions it is framed like an ordinary result.
    const bool capability_only = capability && questions.empty();

    column->addWidget(capability_only ? capability_state_strip(display) : task_state_strip(display));
    if (QFrame* panel = capability_result_panel(display)) column->addWidget(panel);

    // A question of a work item that has a block goes with that block, so a
    // result of several items reads item by item; the others stay here. The
    // numbering runs over all of them in their order.
    const std::vector<const Json*> shown = presentation::maps_in(questions);
    // A proposal without a work item puts an empty id into this set. The emptiness test in
    // `in_block` keeps questions without an item from matching it, which would hide them from the
    // general list.
    std::set<std::string> items_with_block;
    for (const Json* proposal : proposals) items_with_block.insert(field_trimmed(*proposal, "work_item_id"));
    auto in_block = [&](const Json& question) {
        const std::string item = field_trimmed(question, "work_item_id");
        return !item.empty() && items_with_block.count(item) > 0;
    };
    const int total = static_cast<int>(shown.size());
    // Filters the full list but numbers by place in it. If the second of three questions belongs
    // to a block, the general area shows 1 of 3 and 3 of 3, and the block shows 2 of 3.
    auto add_questions_where = [&](QVBoxLayout* target, const std::function<bool(const Json&)>& wanted) {
        for (int i = 0; i < total; ++i) {
            const Json& question = *shown[static_cast<std::size_t>(i)];
            if (wanted(question))
                add_clarification_panel(target, question, display, i + 1, total, revision, context_id);
        }
    };
    if (total > 0) {
        // The heading counts all questions of the card, including those whose panels appear
        // further down inside a block.
        add_clarification_heading(column, shown.size());
        add_questions_where(column, [&](const Json& question) { return !in_block(question); });
    }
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
        // A revision counts as answered only when its trimmed answer has text; the mere presence
        // of a revision is not enough.
        column->addWidget(completion_row(display, !field_trimmed(revision, "answer").empty(), !questions.empty()));
        const QuotaRecords records = presentation::quota_records_by_id(display);
        const Json& stored = core::get_list(display, "proposals");
        int index = 0;
        for (const Json* proposal : proposals) {
            // The distance between the pointers is the place in the stored list. This relies on
            // visible_proposals returning pointers into this same array; pointers to copies would
            // yield a meaningless index.
            const int stored_index = static_cast<int>(proposal - &stored[0]);
            const std::string item = field_trimmed(*proposal, "work_item_id");
            column->addWidget(proposal_block(
                this, *proposal, ++index, stored_index, display, records, context_id, [&](QVBoxLayout* target) {
                    // The lambdas capture by reference, which works because proposal_block calls
                    // them before it returns and does not keep them. Two proposals of one work
                    // item each receive its panels, and lock_clarifications then locks both sets
                    // by their shared context id.
                    add_questions_where(target, [&](const Json& question) {
                        return !item.empty() && field_trimmed(question, "work_item_id") == item;
                    });
                }));
        }
    }
    // Reached only when the card has neither a proposal, a question nor a capability answer; the
    // text then tells the user what to add, so the card is not left without a next step.
    if (proposals.empty() && questions.empty() && !capability) {
        column->addWidget(
            plain_label(std::string_view("当前没有可靠候选。请补充实际施工对象、材料、规格或做法后重新分析。"),
                        "secondaryText", true));
    }
    // The card joins the feed only once it is complete. Until then its panels are not children of
    // the feed, so the searches by context id cannot find them.
    insert(card, {}, false);
    return card;
}

}  // namespace yh::components
