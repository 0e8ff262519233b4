#pragma once
// Domain-free utilities shared by every layer.

#include "core/atomic_file.h"
#include "core/clock.h"
#include "core/decimal.h"
#include "core/digest.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/number_format.h"
#include "core/regex.h"
#include "core/text.h"
#include "core/uuid.h"
