/*
 * Fills a list widget from session summaries and turns a click or an activation into a session id.
 * The id in an item's Qt::UserRole links the parts: set_sessions stores it on selectable entries
 * only, show_current searches by it, and pick emits only when it is present.
 */
#include "components/session_list.h"

#include "components/widget_text.h"
#include "presentation/display_text.h"
#include "presentation/result_summaries.h"

namespace yh::components {

SessionList::SessionList(QWidget* parent) : QListWidget(parent) {
    setObjectName(QStringLiteral("sessionList"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Neither signal fires on setCurrentItem, which is why show_current can move the highlight
    // without reporting a pick.
    connect(this, &QListWidget::itemClicked, this, &SessionList::pick);
    connect(this, &QListWidget::itemActivated, this, &SessionList::pick);
}

// clear() deletes the old items, so item pointers kept from before are invalid and the current
// entry is lost; call show_current afterwards to mark it again.
void SessionList::set_sessions(const Json& summaries) {
    clear();
    // Kept in a named variable because the loop walks pointers into it.
    const Json entries = presentation::session_list_entries(summaries);
    for (const Json* entry : presentation::maps_in(entries)) {
        auto* item = new QListWidgetItem(qs(presentation::field_text(*entry, "text")));
        if (core::truthy_at(*entry, "selectable")) {
            item->setData(Qt::UserRole, qs(presentation::field_text(*entry, "id")));
            item->setToolTip(tooltip_text(presentation::field_text(*entry, "tooltip")));
        } else {
            // Without an id in its user role this entry yields an invalid QVariant, which is how
            // pick tells it apart.
            item->setFlags(Qt::NoItemFlags);
        }
        addItem(item);
    }
}

QVariant SessionList::session_id_of(const QListWidgetItem* item) {
    return item == nullptr ? QVariant() : item->data(Qt::UserRole);
}

void SessionList::show_current(const QString& session_id) {
    for (int row = 0; row < count(); ++row) {
        QListWidgetItem* entry = item(row);
        // An entry without an id converts to an empty string, so an empty session_id would match
        // it if it were not excluded first.
        if (!session_id.isEmpty() && session_id_of(entry).toString() == session_id) {
            setCurrentItem(entry);
            return;
        }
    }
    setCurrentItem(nullptr);
    clearSelection();
}

void SessionList::pick(QListWidgetItem* item) {
    const QVariant id = session_id_of(item);
    if (id.isValid()) emit session_selected(id.toString());
}

}  // namespace yh::components
