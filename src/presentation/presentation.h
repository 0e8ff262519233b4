#pragma once
// The presentation layer: pure view-model builders and texts that turn
// results, AI answers and clarification questions into what the cards show.

#include "presentation/clarification_view_model.h"
#include "presentation/clarification_wording.h"
#include "presentation/clipboard_rows.h"
#include "presentation/description_hints.h"
#include "presentation/display_codes.h"
#include "presentation/display_safety.h"
#include "presentation/display_text.h"
#include "presentation/evidence_notice.h"
#include "presentation/followup_guidance.h"
#include "presentation/known_answers.h"
#include "presentation/presentation_questions.h"
#include "presentation/result_summaries.h"
#include "presentation/result_view_models.h"
#include "presentation/suggestion_view_model.h"
#include "presentation/task_strip_texts.h"
