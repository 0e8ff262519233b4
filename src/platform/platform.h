#pragma once
// Stand-ins for the operating-system services the program relies on.

#include "platform/processes.h"
#include "platform/sealer.h"
#include "platform/sealer_linux.h"
#include "platform/window_frame.h"
