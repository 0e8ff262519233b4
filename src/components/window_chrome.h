#pragma once
// The native window frame in the theme's colours: rounded corners, the
// caption in the sidebar colour with the text colour, the border in the
// border colour and, for the theme "dark" only, the dark-mode frame. The
// main window calls it after it is built and after every theme change.
//
// Off Windows there are no native calls and the function does nothing, not
// even asking the window for a native handle.

#include <QWidget>

#include "platform/window_frame.h"
#include "themes/theme_tokens.h"

namespace yh::components {

// Hands the five attributes to the platform's frame calls, in order: round
// corners first, then, when all three colours convert, dark mode, border,
// caption and caption text. A malformed colour leaves only the corners set.
// Never raises, reports nothing.
void apply_window_chrome(QWidget* window, const themes::ThemeTokens& tokens,
                         platform::WindowFrameCalls* calls = platform::native_window_frame_calls()) noexcept;

}  // namespace yh::components
