#pragma once
// The conversation widgets (Qt Widgets): the message feed with all its cards,
// the composer, the history list, the clarification panel, strips, panels,
// the bill sheet and pricing rows, copy buttons, the themed controls and
// icons, the fonts and the window frame. Every text they show is computed
// by the presentation layer; user, model, file and catalogue text is shown
// as plain text. The public widgets the window drives are MessageFeed,
// Composer, SessionList and SmoothScrollArea.

#include "components/bill_sheet.h"
#include "components/clarification_panel.h"
#include "components/composer.h"
#include "components/copy_buttons.h"
#include "components/fonts.h"
#include "components/message_feed.h"
#include "components/result_card.h"
#include "components/review_panel.h"
#include "components/session_list.h"
#include "components/svg_icons.h"
#include "components/task_strips.h"
#include "components/themed_controls.h"
#include "components/widget_dump.h"
#include "components/widget_text.h"
#include "components/window_chrome.h"
