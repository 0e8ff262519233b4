#pragma once
// The AI analysis runtime: candidate pool, fact views, semantic compiler,
// contradiction guard, construction context and the local final result.

#include "ai/candidate_pool.h"
#include "ai/construction_context.h"
#include "ai/contradiction_guard.h"
#include "ai/fact_views.h"
#include "ai/final_result.h"
#include "ai/phase_plan.h"
#include "ai/semantic_compiler.h"
#include "ai/semantic_fields.h"
