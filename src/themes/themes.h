#pragma once
// Theme tokens: colours, type scale, geometry and font families; the
// application style sheet and the window-frame colours made from them.

#include "themes/frame_colors.h"
#include "themes/style_sheet.h"
#include "themes/theme_tokens.h"
