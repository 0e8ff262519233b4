#pragma once
// The application style sheet: one Qt style-sheet text made from a theme's
// colours and font family. Widgets never pick colours themselves; they carry
// object names and dynamic properties, and this sheet selects them.
//
// The rules are written in a fixed order (twenty blocks: base and window,
// sidebar, welcome panel, inputs, the conversation cards, composer, command
// buttons, icon buttons, history list, scroll bars, dialogs, settings form).
// The order matters wherever two rules of equal specificity compete: a
// state rule follows the hover rule of its name, and the few rules that must
// win over their neighbours (a suggested option, the busy stop button, the
// provenance colours of an AI state chip) stand last of their group.
//
// Every length, weight and radius is a fixed number; two themes give sheets
// that differ only in colour values and the font family.

#include <string>

#include "themes/theme_tokens.h"

namespace yh::themes {

// The sheet of `tokens` (its `colors` and `font_family`; nothing else is read).
// Pure: no state, no cache, the same tokens always give the same text.
std::string build_qss(const ThemeTokens& tokens);

// The colour of the token `name` ("background", "text_muted", ...) in
// `colors`, or nullptr for a name that is no colour token.
const std::string* color_token(const Colors& colors, std::string_view name);

}  // namespace yh::themes
