#pragma once
// The application shell's services without widgets: the analysis job and its
// port to the AI runtime, session records, files and export, and request
// shaping.

#include "services/ai_runtime_port.h"
#include "services/analysis_job.h"
#include "services/request_orchestration.h"
#include "services/session_export.h"
#include "services/session_records.h"
#include "services/session_store.h"
