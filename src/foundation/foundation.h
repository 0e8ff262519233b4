#pragma once
// Per-user paths, logging, settings, the sealed API-key store and the AI
// provider table.

#include "foundation/credentials.h"
#include "foundation/http_exchange.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "foundation/providers.h"
#include "foundation/settings.h"
