#pragma once

#include "pipeline/quota_roles.h"
#include "pipeline/records.h"
#include "pipeline/segmentation.h"
#include "pipeline/trade_vocabulary.h"
