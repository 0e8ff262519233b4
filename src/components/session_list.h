#pragma once
// The history list of the sidebar: one entry per stored conversation
// (newest first, as the session store lists them) and a signal when the
// user picks one. With no session it shows one disabled entry
// "暂无历史分析" that opens nothing.

#include <QListWidget>

#include "core/json.h"

namespace yh::components {

using core::Json;

class SessionList : public QListWidget {
    Q_OBJECT
  public:
    explicit SessionList(QWidget* parent = nullptr);
    // Replaces the whole list with these SessionSummary maps (`id`, `title`).
    void set_sessions(const Json& summaries);
    // The session id stored on an item, or a null QVariant for the empty-list entry.
    static QVariant session_id_of(const QListWidgetItem* item);
    // Makes the entry of that session the current one (none for an id not
    // listed or empty) without reporting a pick.
    void show_current(const QString& session_id);

  signals:
    // An entry was clicked or activated (double click, Enter).
    void session_selected(const QString& session_id);

  private:
    void pick(QListWidgetItem* item);
};

}  // namespace yh::components
