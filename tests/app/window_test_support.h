#pragma once
// Event helpers of the window tests.

#include <QApplication>
#include <QEvent>

#include "app/background_tasks.h"
#include "app/main_window.h"

namespace yh::app {

// Runs what the event loop has queued, deferred deletes included.
inline void drain() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Lets the window's own background work end, each wait bounded: queued
// session saves written, session reads done, and what they report handled.
inline bool settle(QuotaQtApp& window) {
    const bool saved = window.wait_for_session_saves(30000);
    const bool read = wait_for_background_work(30000);
    drain();
    return saved && read;
}

}  // namespace yh::app
