#pragma once
// The "复制整行" buttons of bill and quota rows and the "复制全部" button of a
// result card: a click puts the row (or every line of the result) on the
// clipboard as TAB-separated columns and as an HTML table (cells marked as
// text for spreadsheets), then shows "已复制" for 1.5 s, disabled so a second
// click does nothing meanwhile. The rows themselves are the presentation
// layer's; the MIME data is built only on click.

#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "core/json.h"

namespace yh::components {

using core::Json;

// Plain text: the quota row in the columns of every copy of lines; HTML: the
// row table of them.
QMimeData* candidate_row_mime(const Json& item);
// Plain text: the bill row in the same columns; HTML: the row table of them.
QMimeData* bill_result_mime(const Json& item);
// Plain text and HTML table of every line of a result (its display copy).
QMimeData* result_table_mime(const Json& result);

using MimeBuilder = std::function<QMimeData*(const Json& item)>;

class CopyFeedbackButton : public QPushButton {
    Q_OBJECT
  public:
    static constexpr int FEEDBACK_MS = 1500;
    CopyFeedbackButton(Json item, MimeBuilder builder, QWidget* parent = nullptr,
                       QString label = QStringLiteral("复制整行"),
                       const QString& accessible_name = QStringLiteral("复制整行到剪贴板"));
    // The row the next click copies.
    const Json& item() const { return item_; }
    void set_item(Json item) { item_ = std::move(item); }
    QTimer* feedback_timer() const { return timer_; }

  private:
    void copy_row();
    void end_feedback();

    Json item_;
    MimeBuilder builder_;
    QString label_;
    // A child: it dies with the button and never fires on a destroyed one.
    QTimer* timer_;
};

// The copy button of a quota row and of a bill row.
CopyFeedbackButton* copy_row_button(const Json& item, QWidget* parent = nullptr);
CopyFeedbackButton* copy_bill_row_button(const Json& item, QWidget* parent = nullptr);
// "复制全部" ("copyAllButton") of a result card over its display copy.
CopyFeedbackButton* copy_all_button(const Json& display, QWidget* parent = nullptr);

}  // namespace yh::components
