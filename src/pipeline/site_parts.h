#pragma once
// The parts of the building and of the site that titles and work items
// name: the faces and parts of a building (roof, wall, floor, ceiling,
// stair, step, skirting) and the settings of the places list (车行道,
// 人行道). A title for another part than the item's is for other work.

#include <string>
#include <string_view>
#include <vector>

#include "pipeline/records.h"

namespace yh::pipeline::detail {

// Whether a title names a part of the building (roof, wall, floor, ceiling,
// stair, step, skirting) other than the one the span writes: 屋面 for "厨房地面…防水涂料" (rooms
// count as lying under the roof). A title that names none, or a span that
// names none, is no contradiction.
bool names_other_surface(const WorkItem& work_item, std::string_view title);
// Whether one of the texts names a face of the building (roof, wall, floor,
// ceiling) the item's words name (墙面喷刷涂料 for 外墙涂料), or the item names
// none: a material laid on a wall is laid by a bill that works on walls, not
// by a road's 标线.
bool works_on_item_surface(const WorkItem& work_item, const std::vector<std::string>& texts);
// The setting a title names (a setting word of the places list, 人行道 of
// 人行道整形碾压) where the item names another setting of the same trade
// (车行道) and not the title's: the bill is for another part of the site.
// Empty where there is no such contradiction.
std::string names_other_setting(const WorkItem& work_item, std::string_view title);

// The setting of the network and the road (a municipal setting of the
// places list: 桥梁, 桥面, 道路) the item writes where a title names a face
// of a building (roof, wall, floor, ceiling) and the item names none: a
// bridge or a road has no such face, and the title is for a building's work.
// Empty otherwise.
std::string roofless_setting(const WorkItem& work_item, std::string_view title);

}  // namespace yh::pipeline::detail
