#pragma once
// The AI analysis runtime: the chat client, the role contract and its checks,
// the candidate pool, fact views, semantic compiler, contradiction guard,
// construction context, the local final result, the review and audit under
// the hard gate, the guarded runtime itself, the answer text with its
// validation, and the single-call structured review.

#include "ai/answer_checks.h"
#include "ai/answer_text.h"
#include "ai/answer_validation.h"
#include "ai/candidate_pool.h"
#include "ai/chat_config.h"
#include "ai/chat_wire.h"
#include "ai/construction_context.h"
#include "ai/contradiction_guard.h"
#include "ai/fact_views.h"
#include "ai/final_result.h"
#include "ai/live_client.h"
#include "ai/phase_plan.h"
#include "ai/review_audit.h"
#include "ai/role_contract.h"
#include "ai/runtime.h"
#include "ai/semantic_compiler.h"
#include "ai/semantic_fields.h"
#include "ai/structured_review.h"
