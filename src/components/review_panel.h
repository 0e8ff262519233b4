#pragma once
// The first-pass review of a result inside a card: how many points to check
// before confirming, the two most important in full, the others behind a
// toggle, and the boundary of what the result means. It lays out the
// ResultReviewViewModel of the presentation layer and emits nothing.

#include <QFrame>

#include "core/json.h"

namespace yh::components {

using core::Json;

// The panel of the result's review view model (the result is read through
// its display copy).
QFrame* result_review_panel(const Json& result);
// The panel of a review view model already built.
QFrame* review_panel_of_view(const Json& view);

}  // namespace yh::components
