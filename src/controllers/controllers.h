#pragma once
// Controllers of the application shell: the per-request task registry.

#include "controllers/task_registry.h"
