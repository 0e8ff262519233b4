#pragma once
// The AI analysis runtime: the chat client and the guarded three-role runtime.

#include "ai/chat_config.h"
#include "ai/chat_wire.h"
