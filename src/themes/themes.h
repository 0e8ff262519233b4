#pragma once
// Theme tokens: colours, type scale, geometry and font families.

#include "themes/theme_tokens.h"
