/*
 * Turns a click on a line's evidence button into a catalogue lookup, an optional launch of the PDF
 * and one message to the user. The constructor only stores the line and wires the click;
 * show_evidence does the rest afresh on each click. The launcher and the message display come from
 * one shared seam object, where an empty member selects the real function.
 */
#include "components/evidence_buttons.h"

#include <QMessageBox>

#include "components/widget_text.h"
#include "core/text.h"
#include "foundation/logging.h"
#include "presentation/display_text.h"
#include "presentation/evidence_notice.h"

namespace yh::components {

namespace {

// Built on first use and shared by the buttons; both members start out empty.
EvidenceSeams& seams() {
    static EvidenceSeams current;
    return current;
}

void show_message(QWidget* parent, const std::string& title, const std::string& text) {
    QMessageBox box(QMessageBox::Information, qs(title), qs(text), QMessageBox::Ok,
                    parent != nullptr ? parent->window() : nullptr);
    // Left to itself the box detects rich text, so markup-like characters in a code or title would
    // be rendered instead of shown.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace

bool offers_evidence(const Json& candidate) {
    return !presentation::field_trimmed(candidate, "record_id").empty() ||
           catalogue::positive_page(core::get(candidate, "pdf_page")).has_value();
}

void set_evidence_seams_for_testing(EvidenceSeams replacement) { seams() = std::move(replacement); }

EvidenceButton::EvidenceButton(QString kind, Json candidate, QWidget* parent)
    : QPushButton(QStringLiteral("查看依据"), parent), kind_(std::move(kind)), candidate_(std::move(candidate)) {
    setObjectName(QStringLiteral("evidenceButton"));
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("查看这一行的原书依据"));
    setToolTip(QStringLiteral("打开原书 PDF 的对应页，或说明原书依据为何暂不能打开"));
    connect(this, &QPushButton::clicked, this, &EvidenceButton::show_evidence);
}

void EvidenceButton::show_evidence() {
    using presentation::field_trimmed;
    std::string text;
    try {
        // A stored result keeps no source paths: the catalogue restores them
        // by record id, the page too when the line has none.
        const Json hydrated = catalogue::hydrate_result_sources(Json{{"quotas", Json::array({candidate_})}});
        // These references can point into `hydrated`, so it must stay a named local. An empty list
        // or a non-object entry falls back to the line as given.
        const Json& restored = core::get_list(hydrated, "quotas");
        const Json& record = !restored.empty() && restored[0].is_object() ? restored[0] : candidate_;
        catalogue::SourceLookup lookup;
        const catalogue::EvidenceEntry entry =
            catalogue::reference_evidence(core::get(record, "reference"), record, std::nullopt, &lookup);
        // Stays empty unless a launch was tried, so the notice can tell "not tried" from an
        // attempt that failed.
        std::optional<bool> opened;
        if (entry.located && lookup.file) {
            const catalogue::ProcessLauncher& launcher =
                seams().launcher ? seams().launcher : catalogue::ProcessLauncher(catalogue::launch_detached);
            opened = catalogue::open_source_file(*lookup.file, Json(entry.pdf_page.value_or(0)), launcher);
        }
        const std::string line = core::collapse_spaces(utf8(kind_) + " " + field_trimmed(candidate_, "code") + " " +
                                                       presentation::first_trimmed(candidate_, {"title", "name"}));
        text = presentation::evidence_notice_text(entry.to_dict(), line, opened, lookup.to_dict());
    } catch (const std::exception& error) {
        // A failure anywhere from the lookup to the wording lands here, and the user still gets a
        // message.
        foundation::log_exception("qt evidence lookup failed", error);
        text = "原书依据暂时无法读取，详情已写入日志。";
    }
    const std::string title(presentation::EVIDENCE_NOTICE_TITLE);
    if (seams().notify) {
        seams().notify(this, title, text);
    } else {
        show_message(this, title, text);
    }
}

}  // namespace yh::components
