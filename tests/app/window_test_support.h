#pragma once
// Event helpers of the window tests.

#include <QApplication>
#include <QEvent>

namespace yh::app {

// Runs what the event loop has queued, deferred deletes included.
inline void drain() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace yh::app
