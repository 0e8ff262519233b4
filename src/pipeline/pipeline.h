#pragma once
// The local pricing pipeline: work items, records, proposals, quantities and audit.

#include "pipeline/audit_chain.h"
#include "pipeline/quantities.h"
#include "pipeline/quota_roles.h"
#include "pipeline/records.h"
#include "pipeline/relation_candidates.h"
#include "pipeline/segmentation.h"
#include "pipeline/trade_vocabulary.h"
