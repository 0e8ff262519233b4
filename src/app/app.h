#pragma once
// The desktop program: entry and start-up, the single-instance guard, the
// main window with its requests, clarification answers, results and
// history, the settings dialog, the background threads, the analysis job's Qt relay and the test
// hook.

#include "app/background_tasks.h"
#include "app/entry.h"
#include "app/main_window.h"
#include "app/settings_dialog.h"
#include "app/single_instance.h"
#include "app/ui_script.h"
#include "app/worker_signals.h"
