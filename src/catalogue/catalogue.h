#pragma once
// The read-only catalogue and everything that reads it.

#include "catalogue/demo_catalog.h"
#include "catalogue/display_format.h"
#include "catalogue/evidence.h"
#include "catalogue/knowledge.h"
#include "catalogue/knowledge_builder.h"
#include "catalogue/query_conditions.h"
#include "catalogue/ranking.h"
#include "catalogue/recall.h"
#include "catalogue/search_context.h"
#include "catalogue/segmenter.h"
#include "catalogue/semantic_normalization.h"
#include "catalogue/source_policy.h"
#include "catalogue/store.h"
#include "catalogue/vocabulary.h"
