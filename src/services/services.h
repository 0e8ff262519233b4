#pragma once
// The application shell's services without widgets: the analysis job and its
// port to the AI runtime, session records, files and export, request shaping,
// and the self-update (release check, verified download and staging, update
// helper).

#include "services/ai_runtime_port.h"
#include "services/analysis_job.h"
#include "services/release_check.h"
#include "services/request_orchestration.h"
#include "services/session_export.h"
#include "services/session_records.h"
#include "services/session_store.h"
#include "services/update_download.h"
#include "services/update_helper.h"
