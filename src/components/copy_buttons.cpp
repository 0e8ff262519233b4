/*
 * Puts candidate rows, bill rows or a whole result on the clipboard, as plain text and HTML
 * together so that the paste target can take either. The factory functions pair the JSON with its
 * builder in a CopyFeedbackButton. The builder runs only on a click; then a one-shot timer ends
 * the "copied" look.
 */
#include "components/copy_buttons.h"

#include <QClipboard>
#include <QGuiApplication>

#include "components/widget_text.h"
#include "presentation/clipboard_rows.h"

namespace yh::components {

namespace {

// The object has no parent, so the caller owns it until the clipboard takes it over.
QMimeData* mime_of(const std::string& text, const std::string& html) {
    auto* mime = new QMimeData();
    mime->setText(qs(text));
    mime->setHtml(qs(html));
    return mime;
}

}  // namespace

QMimeData* candidate_row_mime(const Json& item) {
    return mime_of(presentation::candidate_row_text(item), presentation::candidate_row_html(item));
}

QMimeData* bill_result_mime(const Json& item) {
    return mime_of(presentation::bill_row_text(item), presentation::bill_row_html(item));
}

QMimeData* result_table_mime(const Json& result) {
    return mime_of(presentation::result_table_text(result), presentation::result_table_html(result));
}

// The base class is initialised first and reads `label` before it is moved into label_, which
// end_feedback needs to restore the caption.
CopyFeedbackButton::CopyFeedbackButton(Json item, MimeBuilder builder, QWidget* parent, QString label,
                                       const QString& accessible_name)
    : QPushButton(label, parent),
      item_(std::move(item)),
      builder_(std::move(builder)),
      label_(std::move(label)),
      timer_(new QTimer(this)) {
    setObjectName(QStringLiteral("copyRowButton"));
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(accessible_name);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &CopyFeedbackButton::end_feedback);
    connect(this, &QPushButton::clicked, this, &CopyFeedbackButton::copy_row);
}

void CopyFeedbackButton::copy_row() {
    // An exception from the builder must not leave a slot, since Qt does not support that.
    try {
        if (QClipboard* clipboard = QGuiApplication::clipboard(); clipboard != nullptr && builder_) {
            clipboard->setMimeData(builder_(item_));
        }
    } catch (...) {
        // The clipboard reports nothing; the feedback still shows.
    }
    setText(QStringLiteral("已复制"));
    // While disabled, the button takes no second click, so the timer is not restarted.
    setEnabled(false);
    timer_->start(FEEDBACK_MS);
}

void CopyFeedbackButton::end_feedback() {
    setText(label_);
    setEnabled(true);
}

CopyFeedbackButton* copy_row_button(const Json& item, QWidget* parent) {
    return new CopyFeedbackButton(item, candidate_row_mime, parent);
}

CopyFeedbackButton* copy_bill_row_button(const Json& item, QWidget* parent) {
    return new CopyFeedbackButton(item, bill_result_mime, parent);
}

CopyFeedbackButton* copy_all_button(const Json& display, QWidget* parent) {
    auto* button = new CopyFeedbackButton(display, result_table_mime, parent, QStringLiteral("复制全部"),
                                          QStringLiteral("把全部清单与定额行复制到剪贴板"));
    // Replaces the name set by the constructor, so this button can be styled apart from the row
    // buttons.
    button->setObjectName(QStringLiteral("copyAllButton"));
    return button;
}

}  // namespace yh::components
