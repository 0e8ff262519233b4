/*
 * Builds the table-like widgets of the result cards from JSON maps: a four-column sheet for one
 * bill item, and a header plus rows for pricing lines. The functions share no state; they read
 * fields as trimmed text, put a placeholder where one is empty, and return a new frame without a
 * parent, which the caller must place or delete. Header and rows are separate frames that line up
 * because they repeat the same widths, margins and spacing. A pricing row branches on its kind for
 * its details and copy button, and uses the source line and factor parsing defined here.
 */
#include "components/bill_sheet.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <cmath>
#include <string>

#include "catalogue/vocabulary.h"
#include "components/copy_buttons.h"
#include "components/evidence_buttons.h"
#include "components/widget_text.h"
#include "core/number_format.h"
#include "core/text.h"
#include "presentation/display_text.h"
#include "presentation/result_summaries.h"

namespace yh::components {

namespace {

using presentation::field_trimmed;

std::string help_of(std::string_view term) { return catalogue::term_help(Json(std::string(term))); }

// An empty value becomes "未明确", while `filled` comes from the caller, because a cell may show a
// placeholder of its own and still count as unfilled. The serial cell does so: it shows "01" with
// `filled` false.
QLabel* sheet_cell(const std::string& value, const char* object_name, bool wrap, bool filled) {
    QLabel* cell = plain_label(value.empty() ? std::string("未明确") : value, object_name, wrap);
    cell->setProperty("filled", filled);
    cell->setTextInteractionFlags(Qt::TextSelectableByMouse);
    cell->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return cell;
}

}  // namespace

// The returned row has no parent and must be added to a layout, which then takes it over together
// with its widgets. Callers must test for nullptr before adding it.
QHBoxLayout* line_source_row(const QString& kind, const Json& item) {
    const std::string source =
        presentation::source_label(utf8(kind), core::get(item, "version"), core::get(item, "pdf_page"));
    const bool evidence = offers_evidence(item);
    if (source.empty() && !evidence) return nullptr;
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    if (!source.empty()) row->addWidget(plain_label(source, "lineSource"));
    if (evidence) row->addWidget(new EvidenceButton(kind, item));
    // The trailing stretch takes up the spare width, so the label and the button stay together at
    // the left.
    row->addStretch(1);
    return row;
}

// Zero and negative numbers are finite and pass through unchanged, so 1.05 stays 1.05 and 0 stays
// 0, while NaN becomes 1.0, which stands for no conversion.
double quota_factor(const Json& value) {
    const std::optional<double> factor = core::to_opt_real(value);
    if (!factor || !std::isfinite(*factor)) return 1.0;
    return *factor;
}

QFrame* bill_sheet(const Json& bill_in, const QString& caption_text) {
    const Json& bill = presentation::map_or_empty(bill_in);
    auto* sheet = new QFrame();
    sheet->setObjectName(QStringLiteral("billSheet"));
    // Grid rows: 0 holds the caption and the state, 1 the headers, 2 the values, 3 to 5 the long
    // texts. The detail loop below relies on row 3 being the first free one.
    auto* grid = new QGridLayout(sheet);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    // The name column gets 6 of the 10 stretch parts. It has no minimum width of its own; the
    // other three do, so that they don't collapse in a narrow card.
    const int stretches[] = {1, 2, 6, 1};
    for (int column = 0; column < 4; ++column) grid->setColumnStretch(column, stretches[column]);
    grid->setColumnMinimumWidth(0, 64);
    grid->setColumnMinimumWidth(1, 148);
    grid->setColumnMinimumWidth(3, 72);

    const std::string code = field_trimmed(bill, "code");
    const std::string name = presentation::first_trimmed(bill, {"name", "title"});
    const std::string unit = field_trimmed(bill, "unit");
    // The serial and the three long texts don't count here, so the state cell can read as filled
    // while those cells show placeholders.
    const bool fields_filled = !code.empty() && !name.empty() && !unit.empty();

    // The caption is shown as passed, but one made of blanks is marked unfilled.
    QLabel* caption = sheet_cell(utf8(caption_text), "billSheetCaption", false, !caption_text.trimmed().isEmpty());
    grid->addWidget(caption, 0, 0, 1, 3);
    // Says what it shows: "已填字段" only when code, name and unit are there.
    grid->addWidget(sheet_cell(fields_filled ? "已填字段" : "待补字段", "billSheetState", false, fields_filled), 0, 3);

    const char* headers[] = {"序号", "项目编码", "项目名称", "计量单位"};
    for (int column = 0; column < 4; ++column)
        grid->addWidget(sheet_cell(headers[column], "billSheetHeader", false, true), 1, column);

    const std::string serial = field_trimmed(bill, "serial");
    grid->addWidget(sheet_cell(serial.empty() ? std::string("01") : serial, "billSheetValue", false, !serial.empty()),
                    2, 0);
    grid->addWidget(sheet_cell(code, "billSheetValue", true, !code.empty()), 2, 1);
    grid->addWidget(sheet_cell(name, "billSheetValue", true, !name.empty()), 2, 2);
    // The unit brings its own placeholder, so the general one in sheet_cell doesn't apply;
    // `filled` is still judged on the raw field.
    grid->addWidget(sheet_cell(unit.empty() ? std::string(catalogue::MISSING_UNIT_LABEL) : unit, "billSheetValue",
                               false, !unit.empty()),
                    2, 3);

    struct DetailRow {
        const char* label;
        const char* key;
        const char* object_name;
    };
    const DetailRow rows[] = {
        {"项目特征描述", "feature_description", "billFeatureDescription"},
        {"工程量计算规则", "calculation_rule", "billCalculationRule"},
        {"工作内容", "work_content", "billWorkContent"},
    };
    int row = 3;
    for (const DetailRow& detail : rows) {
        const std::string value = field_trimmed(bill, detail.key);
        // The label spans columns 0 and 1 and the text columns 2 and 3, so the long text gets 7 of
        // the 10 stretch parts without a second grid.
        grid->addWidget(sheet_cell(detail.label, "billFieldLabel", false, true), row, 0, 1, 2);
        grid->addWidget(sheet_cell(value, detail.object_name, true, !value.empty()), row, 2, 1, 2);
        ++row;
    }
    return sheet;
}

// The widths 36, 112, 58 and 66 and the spacing of 12 must match those in pricing_summary_row, or
// the headings drift off their columns. They take 272 plus four gaps of 12, together 320, so in a
// row 800 wide the name column gets the remaining 480.
QFrame* pricing_header_row() {
    auto* header = new QFrame();
    header->setObjectName(QStringLiteral("quotaTableHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 5, 0, 5);
    row->setSpacing(12);
    // A width of 0 leaves the label free to grow with its stretch, and empty alignment flags keep
    // the label's default alignment.
    auto add = [&](const char* text, int width, Qt::Alignment alignment, int stretch = 0) {
        QLabel* label = plain_label(std::string_view(text), "quotaTableHeaderText");
        if (width > 0) label->setFixedWidth(width);
        if (alignment) label->setAlignment(alignment);
        row->addWidget(label, stretch);
    };
    add("类型", 36, {});
    add("定额编号", 112, {});
    add("定额名称 / 工作内容", 0, {}, 1);
    add("单位", 58, Qt::AlignRight | Qt::AlignVCenter);
    add("操作", 66, Qt::AlignCenter);
    return header;
}

// Lays out type, code, name column, unit and copy button from left to right. The exact text "清单"
// selects the bill form; a different kind gets the quota form with its badges and the other copy
// button.
QFrame* pricing_summary_row(const QString& kind_text, const Json& item_in) {
    const Json& item = presentation::map_or_empty(item_in);
    const std::string kind = utf8(kind_text);
    const bool bill_row = kind == "清单";
    const bool candidate = core::truthy_at(item, "is_candidate");

    auto* line = new QFrame();
    line->setObjectName(QStringLiteral("aiPricingLine"));
    line->setProperty("candidate", candidate);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(12);

    const std::string kind_help = help_of(kind);
    QLabel* type = plain_label(kind, "aiPricingType");
    type->setFixedWidth(36);
    type->setToolTip(tooltip_text(kind_help));
    // The help text goes into the accessible name as well, so the explanation doesn't depend on
    // hovering.
    type->setAccessibleName(qs(kind + "。" + kind_help));
    row->addWidget(type, 0, Qt::AlignTop);

    const std::string code = field_trimmed(item, "code");
    QLabel* code_label =
        selectable(plain_label(code.empty() ? std::string(catalogue::EMPTY_VALUE_LABEL) : code, "aiPricingCode"));
    code_label->setFixedWidth(112);
    row->addWidget(code_label, 0, Qt::AlignTop);

    auto* name_column = new QVBoxLayout();
    name_column->setContentsMargins(0, 0, 0, 0);
    name_column->setSpacing(3);
    const std::string name = field_trimmed(item, "name");
    name_column->addWidget(selectable(
        plain_label(name.empty() ? std::string(catalogue::EMPTY_VALUE_LABEL) : name, "aiPricingName", true)));

    if (bill_row) {
        struct Detail {
            const char* label;
            const char* key;
            const char* kind;
        };
        const Detail details[] = {{"项目特征", "feature_description", "feature"},
                                  {"计算规则", "calculation_rule", "rule"},
                                  {"工作内容", "work_content", "work"}};
        for (const Detail& detail : details) {
            const std::string value = field_trimmed(item, detail.key);
            // An empty detail is left out here, unlike in bill_sheet, where its cell stays and
            // shows a placeholder.
            if (value.empty()) continue;
            QLabel* label =
                selectable(plain_label(std::string(detail.label) + "：" + value, "aiPricingBillDetail", true));
            // The three detail labels share one object name; this property tells them apart.
            label->setProperty("detailKind", QString::fromLatin1(detail.kind));
            label->setToolTip(tooltip_text(help_of(detail.label)));
            name_column->addWidget(label);
        }
    } else {
        auto* badges = new QHBoxLayout();
        badges->setSpacing(6);
        const std::string role = field_trimmed(item, "role_label");
        QLabel* role_label =
            plain_label(role.empty() ? std::string(catalogue::UNCLASSIFIED_ROLE_LABEL) : role, "aiPricingRole");
        role_label->setToolTip(tooltip_text(help_of("主项")));
        badges->addWidget(role_label);
        const double factor = quota_factor(core::get(item, "factor"));
        // Compared with a tolerance, as a computed or parsed double may miss 1.0 by a rounding
        // error. A factor of 1.0000000001 is off by 1e-10 and gets no badge; 1.05 is off by 0.05
        // and gets one.
        if (std::fabs(factor - 1.0) > 0.000000001) {
            const std::string factor_text = core::fmt_g(factor);
            QLabel* factor_label = plain_label("×" + factor_text + " 换算", "aiPricingFactor");
            factor_label->setAccessibleName(qs("定额换算系数 " + factor_text));
            badges->addWidget(factor_label);
        }
        if (candidate) badges->addWidget(plain_label(std::string_view("候选，需人工选定"), "aiPricingCandidate"));
        badges->addStretch(1);
        name_column->addLayout(badges);

        const std::string work_content = field_trimmed(item, "work_content");
        const std::string work_summary = field_trimmed(item, "work_summary");
        if (!work_content.empty() || !work_summary.empty()) {
            // The full work content wins and gets a prefix; the summary is the fallback and is
            // shown as it stands.
            const std::string text = !work_content.empty() ? "工作内容：" + work_content : work_summary;
            name_column->addWidget(selectable(plain_label(text, "aiPricingWork", true)));
        }
        const std::string reason = field_trimmed(item, "reason");
        if (!reason.empty())
            name_column->addWidget(selectable(plain_label("选用理由：" + reason, "aiPricingReason", true)));
    }
    // Both kinds can have a source line. It must go in before the stretch below, or it would sink
    // to the bottom of a tall row.
    if (QLayout* source = line_source_row(kind_text, item)) name_column->addLayout(source);
    // Keeps the name column at the top when the unit or the button is taller.
    name_column->addStretch(1);
    row->addLayout(name_column, 1);

    const std::string unit = field_trimmed(item, "unit");
    // A unit that already holds the placeholder text counts as missing too, so the property and
    // the accessible name agree with what is shown.
    const bool unit_missing = unit.empty() || unit == catalogue::MISSING_UNIT_LABEL;
    QLabel* unit_label = plain_label(unit_missing ? std::string(catalogue::MISSING_UNIT_LABEL) : unit, "aiPricingUnit");
    unit_label->setProperty("missing", unit_missing);
    unit_label->setFixedWidth(58);
    unit_label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    unit_label->setAccessibleName(unit_missing ? QStringLiteral("计量单位待补") : qs("计量单位 " + unit));
    row->addWidget(unit_label, 0, Qt::AlignTop);

    CopyFeedbackButton* copy = bill_row ? copy_bill_row_button(item) : copy_row_button(item);
    copy->setFixedWidth(66);
    row->addWidget(copy, 0, Qt::AlignTop);
    return line;
}

}  // namespace yh::components
