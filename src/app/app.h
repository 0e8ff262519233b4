#pragma once
// The desktop program: entry and start-up with the update-helper mode, the
// single-instance guard, the main window with its requests, clarification
// answers, results, history, settings dialog and update flow, the background
// threads, the analysis and update jobs and the test hook.

#include "app/background_tasks.h"
#include "app/entry.h"
#include "app/main_window.h"
#include "app/settings_dialog.h"
#include "app/single_instance.h"
#include "app/ui_script.h"
#include "app/update_entry.h"
#include "app/update_job.h"
#include "app/worker_signals.h"
