#pragma once
// The read-only catalogue and everything that reads it.

#include "catalogue/demo_catalog.h"
#include "catalogue/store.h"
