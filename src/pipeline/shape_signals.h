#pragma once
// Size decides between look-alike members: the section an item writes fits
// a title that names its shape (500×500 is a 矩形柱, 直径600 an 异形柱) and
// contradicts one that names another.

#include <string>

#include "pipeline/recognition_signals.h"
#include "pipeline/records.h"
#include "pipeline/span_text.h"

namespace yh::pipeline::detail {

// Adds SHAPE_FITS or SHAPE_CONTRADICTS for a bill titled `raw_title` (read
// as `title_reading`) when both the title and the item say a shape.
void add_shape_signals(const SpanText& title_reading, const std::string& raw_title, const WorkItem& work_item,
                       BillScore& score);

// The plan shape a text writes of a wall or a stair ("straight" for 直形,
// "curved" for 弧形, 螺旋 …), or empty: bills are listed apart by it.
std::string plan_shape(const SpanText& text);

}  // namespace yh::pipeline::detail
