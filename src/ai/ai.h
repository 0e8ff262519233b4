#pragma once
// The AI analysis runtime: the chat client and the guarded three-role runtime.

#include "ai/answer_checks.h"
#include "ai/chat_config.h"
#include "ai/chat_wire.h"
#include "ai/live_client.h"
#include "ai/role_contract.h"
