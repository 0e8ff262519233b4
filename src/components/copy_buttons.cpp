#include "components/copy_buttons.h"

#include <QClipboard>
#include <QGuiApplication>

#include "components/widget_text.h"
#include "presentation/clipboard_rows.h"

namespace yh::components {

namespace {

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

CopyFeedbackButton::CopyFeedbackButton(Json item, MimeBuilder builder, QWidget* parent)
    : QPushButton(QStringLiteral("复制整行"), parent),
      item_(std::move(item)),
      builder_(std::move(builder)),
      timer_(new QTimer(this)) {
    setObjectName(QStringLiteral("copyRowButton"));
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("复制整行到剪贴板"));
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &CopyFeedbackButton::end_feedback);
    connect(this, &QPushButton::clicked, this, &CopyFeedbackButton::copy_row);
}

void CopyFeedbackButton::copy_row() {
    try {
        if (QClipboard* clipboard = QGuiApplication::clipboard(); clipboard != nullptr && builder_) {
            clipboard->setMimeData(builder_(item_));
        }
    } catch (...) {
        // The clipboard reports nothing; the feedback still shows.
    }
    setText(QStringLiteral("已复制"));
    setEnabled(false);
    timer_->start(FEEDBACK_MS);
}

void CopyFeedbackButton::end_feedback() {
    setText(QStringLiteral("复制整行"));
    setEnabled(true);
}

CopyFeedbackButton* copy_row_button(const Json& item, QWidget* parent) {
    return new CopyFeedbackButton(item, candidate_row_mime, parent);
}

CopyFeedbackButton* copy_bill_row_button(const Json& item, QWidget* parent) {
    return new CopyFeedbackButton(item, bill_result_mime, parent);
}

}  // namespace yh::components
